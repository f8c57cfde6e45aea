// Function objects: m input numbers to n output numbers. Every kind (sampled,
// exponential, stitching, arrayed output, calculator) is a head of eight
// procedures followed by its parameter record, which opens with the common
// parameters. Functions are evaluated only through the head; the kinds'
// constructors take their parameter records over on success. The folder needs
// only base and stream, so colour spaces (tint transforms), shadings and the
// writers all reach it from above; the data sources that sampled functions read
// serve the mesh shadings too.
#pragma once

#include <cstdint>

#include "base/memory.h"

struct stream;
struct qm_param_list;
struct qx_monitor;

struct qm_function_s;
typedef struct qm_function_s qm_function_t;
struct qm_data_source_s;
typedef struct qm_data_source_s qm_data_source_t;

// ---- Data sources ------------------------------------------------------------

// Reads length bytes at start. With ptr, either points *ptr into the data or
// fills buf and points *ptr at it; without, copies into buf.
typedef int (*data_source_proc_access)(const qm_data_source_t *psrc, unsigned long start,
                                       unsigned length, byte *buf, const byte **ptr);

enum qm_data_source_type_t : int {
    data_source_type_string = 0,
    data_source_type_bytes = 1,
    data_source_type_floats = 2,
    data_source_type_stream = 3,
};

struct qm_data_source_s {
    data_source_proc_access access;
    int type;
    union {
        qm_const_string str;  // string and bytes sources
        struct {
            const void *p;  // floats: the byte array; stream: the stream
            uint unused;
        } strm;
    } data;
};

extern const qm_memory_struct_type_t st_data_source;

// Past the end of the string the bytes read are zero.
int data_source_access_string(const qm_data_source_t *psrc, unsigned long start, unsigned length,
                              byte *buf, const byte **ptr);
// No bounds check: the creator guarantees the size.
int data_source_access_bytes(const qm_data_source_t *psrc, unsigned long start, unsigned length,
                             byte *buf, const byte **ptr);
// Served from the stream's buffer when it holds the range, else seek and read;
// rangecheck when either fails or comes short.
int data_source_access_stream(const qm_data_source_t *psrc, unsigned long start, unsigned length,
                              byte *buf, const byte **ptr);

void data_source_init_string(qm_data_source_t *psrc, const byte *data, uint size);
void data_source_init_bytes(qm_data_source_t *psrc, const byte *data, uint size);
void data_source_init_stream(qm_data_source_t *psrc, stream *s);

// The collector's view of a data source embedded in a record (one pointer).
qm_ptr_type_t fn_enum_data_source(const qm_data_source_t *psrc, enum_ptr_t *pep);
void fn_reloc_data_source(qm_data_source_t *psrc, gc_state_t *gcst);

// ---- The head ----------------------------------------------------------------

enum : int {
    function_type_Sampled = 0,
    function_type_ExponentialInterpolation = 2,
    function_type_1InputStitching = 3,
    function_type_PostScript_Calculator = 4,
    function_type_ArrayedOutput = -1,
};

struct qm_range {
    float rmin, rmax;
};

struct qm_function_info {
    const qm_data_source_t *DataSource;
    unsigned long data_size;
    const qm_function_t *const *Functions;
    int num_Functions;
};

struct qm_function_procs {
    int (*evaluate)(const qm_function_t *pfn, const float *in, float *out);
    // 1 monotonic on the box (mask 0), 0 not (mask: the inputs along which it
    // is not), or an error.
    int (*is_monotonic)(const qm_function_t *pfn, const float *lower, const float *upper,
                        uint32_t *mask);
    void (*get_info)(const qm_function_t *pfn, qm_function_info *pfi);
    int (*get_params)(const qm_function_t *pfn, qm_param_list *plist);
    // Output i of the new function is rmin(i) + v(i) x (rmax(i) - rmin(i)).
    int (*make_scaled)(const qm_function_t *pfn, qm_function_t **ppsfn, const qm_range *pranges,
                       qm_memory_t *mem);
    void (*free_params)(void *params, qm_memory_t *mem);
    void (*free)(qm_function_t *pfn, bool free_params, qm_memory_t *mem);
    int (*serialize)(const qm_function_t *pfn, stream *s);
};

struct qm_function_head {
    int type;
    qm_function_procs procs;
};

struct qm_function_params {
    int m;
    const float *Domain;  // 2m
    int n;
    const float *Range;  // 2n or none
};

struct qm_function_s {
    qm_function_head head;
    qm_function_params params;
};

inline int function_evaluate(const qm_function_t *pfn, const float *in, float *out)
{
    return pfn->head.procs.evaluate(pfn, in, out);
}
inline int function_is_monotonic(const qm_function_t *pfn, const float *lo, const float *hi,
                                 uint32_t *mask)
{
    return pfn->head.procs.is_monotonic(pfn, lo, hi, mask);
}
inline void function_get_info(const qm_function_t *pfn, qm_function_info *pfi)
{
    pfn->head.procs.get_info(pfn, pfi);
}
inline int function_get_params(const qm_function_t *pfn, qm_param_list *plist)
{
    return pfn->head.procs.get_params(pfn, plist);
}
inline int function_make_scaled(const qm_function_t *pfn, qm_function_t **ppsfn, const qm_range *pr,
                                qm_memory_t *mem)
{
    return pfn->head.procs.make_scaled(pfn, ppsfn, pr, mem);
}
inline void function_free(qm_function_t *pfn, bool free_params, qm_memory_t *mem)
{
    pfn->head.procs.free(pfn, free_params, mem);
}
inline int function_serialize(const qm_function_t *pfn, stream *s)
{
    return pfn->head.procs.serialize(pfn, s);
}

extern const qm_memory_struct_type_t st_function;
extern const qm_memory_struct_type_t st_function_ptr;
extern const qm_memory_struct_type_t st_function_ptr_element;

// 1 when the object is one of the function kinds' structures.
bool qm_is_function_type(qm_memory_type_ptr_t t);

// A copy of the function owning all it reads (sub-functions, sample data read
// through the original's source, calculator code), allocated in mem; free it
// with function_free_copy. rangecheck for an unknown kind, VMerror, or the
// error reading the samples.
int function_copy(const qm_function_t *pfn, qm_function_t **ppcopy, qm_memory_t *mem);
void function_free_copy(qm_function_t *pfn, qm_memory_t *mem);

// ---- Shared by the kinds -------------------------------------------------------

// rangecheck for m or n <= 0 or a pair with lower > upper.
int fn_check_mnDR(const qm_function_params *params, int m, int n);
int fn_common_get_params(const qm_function_t *pfn, qm_param_list *plist);
void qm_function_get_info_default(const qm_function_t *pfn, qm_function_info *pfi);
// A copy of count x size bytes, or none (also when values is none).
void *fn_copy_values(const void *values, int count, int size, qm_memory_t *mem);
// Pairs scaled by the ranges (copied when pranges is none); none stays none.
int fn_scale_pairs(const float **ppvalues, const float *values, int npairs, const qm_range *pranges,
                   qm_memory_t *mem);
int fn_common_scale(qm_function_t *psfn, const qm_function_t *pfn, const qm_range *pranges,
                    qm_memory_t *mem);
void fn_common_free_params(qm_function_params *params, qm_memory_t *mem);
void fn_common_free(qm_function_t *pfn, bool free_params, qm_memory_t *mem);
int fn_common_serialize(const qm_function_t *pfn, stream *s);
// An array of count sub-function pointers, all none; rangecheck for 0.
int alloc_function_array(unsigned count, qm_function_t ***pFunctions, qm_memory_t *mem);
void fn_free_functions(qm_function_t **Functions, int count, qm_memory_t *mem);
int fn_scale_functions(qm_function_t ***ppsfns, const qm_function_t *const *pfns, int count,
                       const qm_range *pranges, bool step_ranges, qm_memory_t *mem);

// ---- Sampled (type 0) -------------------------------------------------------------

inline constexpr int max_sampled_m = 16;
inline constexpr int max_sampled_n = 16;

struct qm_function_sampled_params : qm_function_params {
    int Order;
    qm_data_source_t DataSource;
    int BitsPerSample;
    const float *Encode;  // 2m or none
    const float *Decode;  // 2n or none
    const int *Size;      // m
    double *pole;         // the pole cache or none
    int *array_step;      // 16 or none
    int *stream_step;     // 16 or none
    int pole_size;
    qx_monitor *lock;  // guards the pole cache (outside collected memory)
};
struct qm_function_sampled_t {
    qm_function_head head;
    qm_function_sampled_params params;
};
extern const qm_memory_struct_type_t st_function_sampled;

int qm_function_sampled_init(qm_function_t **ppfn, const qm_function_sampled_params *params,
                             qm_memory_t *mem);
void qm_function_sampled_free_params(void *params, qm_memory_t *mem);
// Bytes of sample data: (product of Size x n x BitsPerSample + 7) / 8.
unsigned long fn_sampled_data_size(const qm_function_sampled_params *params);
// n samples of the grid point at bit offset; for testing and monotonicity.
int fn_sampled_get_samples(const qm_function_sampled_t *pfn, unsigned long offset,
                           uint32_t *samples);

// ---- Exponential (type 2), stitching (type 3), arrayed output (-1) -------------------

struct qm_function_exponential_params : qm_function_params {
    const float *C0;  // n or none (all 0)
    const float *C1;  // n or none (all 1)
    float N;
};
struct qm_function_exponential_t {
    qm_function_head head;
    qm_function_exponential_params params;
};
extern const qm_memory_struct_type_t st_function_exponential;
int qm_function_exponential_init(qm_function_t **ppfn, const qm_function_exponential_params *params,
                                 qm_memory_t *mem);
void qm_function_exponential_free_params(void *params, qm_memory_t *mem);

struct qm_function_stitching_params : qm_function_params {
    int k;
    qm_function_t **Functions;  // k, owned
    const float *Bounds;        // k - 1
    const float *Encode;        // 2k
};
struct qm_function_stitching_t {
    qm_function_head head;
    qm_function_stitching_params params;
};
extern const qm_memory_struct_type_t st_function_stitching;
int qm_function_stitching_init(qm_function_t **ppfn, const qm_function_stitching_params *params,
                               qm_memory_t *mem);
void qm_function_stitching_free_params(void *params, qm_memory_t *mem);

struct qm_function_arrayed_output_params : qm_function_params {
    qm_function_t **Functions;  // n, owned
};
struct qm_function_arrayed_output_t {
    qm_function_head head;
    qm_function_arrayed_output_params params;
};
extern const qm_memory_struct_type_t st_function_arrayed_output;
int qm_function_arrayed_output_init(qm_function_t **ppfn,
                                    const qm_function_arrayed_output_params *params,
                                    qm_memory_t *mem);
void qm_function_arrayed_output_free_params(void *params, qm_memory_t *mem);

// ---- Calculator (type 4) ------------------------------------------------------------

// The opcodes: the 38 operators, then the others.
enum qm_calc_opcode : byte {
    calc_op_abs,
    calc_op_add,
    calc_op_and,
    calc_op_atan,
    calc_op_bitshift,
    calc_op_ceiling,
    calc_op_cos,
    calc_op_cvi,
    calc_op_cvr,
    calc_op_div,
    calc_op_exp,
    calc_op_floor,
    calc_op_idiv,
    calc_op_ln,
    calc_op_log,
    calc_op_mod,
    calc_op_mul,
    calc_op_neg,
    calc_op_not,
    calc_op_or,
    calc_op_round,
    calc_op_sin,
    calc_op_sqrt,
    calc_op_sub,
    calc_op_truncate,
    calc_op_xor,
    calc_op_eq,
    calc_op_ge,
    calc_op_gt,
    calc_op_le,
    calc_op_lt,
    calc_op_ne,
    calc_op_copy,
    calc_op_dup,
    calc_op_exch,
    calc_op_index,
    calc_op_pop,
    calc_op_roll,
    calc_op_byte,
    calc_op_int,
    calc_op_float,
    calc_op_true,
    calc_op_false,
    calc_op_if,
    calc_op_else,
    calc_op_return,
    calc_op_repeat,
    calc_op_repeat_end,
    calc_op_count
};
// The operator names of opcodes 0 to 37.
extern const char *const calc_op_names[calc_op_byte];

inline constexpr int max_calc_values = 256;
// Instructions one evaluation may run before limitcheck (repeat loops).
inline constexpr long max_calc_steps = 1000000;

struct qm_function_calculator_params : qm_function_params {
    qm_const_string ops;  // the program, its return opcode last (a string)
};
struct qm_function_calculator_t {
    qm_function_head head;
    qm_function_calculator_params params;
    qm_data_source_t data_source;  // yields the program's PostScript text
};
extern const qm_memory_struct_type_t st_function_calculator;
int qm_function_calculator_init(qm_function_t **ppfn, const qm_function_calculator_params *params,
                                qm_memory_t *mem);
void qm_function_calculator_free_params(void *params, qm_memory_t *mem);
int fn_calculator_evaluate(const qm_function_t *pfn, const float *in, float *out);
// Writes the program as PostScript text; rangecheck for loops.
int calc_put(stream *s, const qm_function_calculator_t *pfn);
int calc_access(const qm_data_source_t *psrc, unsigned long start, unsigned length, byte *buf,
                const byte **ptr);
