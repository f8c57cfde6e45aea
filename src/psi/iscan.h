// The token scanner: PostScript source from a stream becomes objects, one
// token per call, resumably at any byte boundary. When a token runs past the
// end of the stream's buffer and the stream cannot deliver more at once, the
// token in progress is saved in the scanner state and the result is
// scan_Refill; the caller obtains input and calls again with the same state.
#pragma once

#include "base/memory.h"
#include "psi/ivm.h"
#include "psi/ref.h"
#include "stream/filter_a85d.h"
#include "stream/filter_ahx.h"
#include "stream/filter_pssd.h"

struct name_table;
struct stream;
struct scanner_state;
struct qm_scan_context;

// ---- Results of qm_scan_token ------------------------------------------------
inline constexpr int scan_BOS = 1;          // a binary object sequence was read
inline constexpr int scan_EOF = 2;          // end of data before any token
inline constexpr int scan_Refill = 3;       // more input needed; call again
inline constexpr int scan_Comment = 4;      // a comment, returned as a string
inline constexpr int scan_DSC_Comment = 5;  // a DSC comment, returned as a string

// ---- Option bits of the state --------------------------------------------------
inline constexpr unsigned scan_from_string = 1;  // the source is a string
inline constexpr unsigned scan_check_only = 2;   // check procedures and strings, build neither
inline constexpr unsigned scan_process_comments = 4;
inline constexpr unsigned scan_process_dsc_comments = 8;

// ---- What the scanner needs of the interpreter -----------------------------------
// The operand stack, on which procedures are built. Slots are addressed by
// depth (0 the top); pushing may move the elements, so pointers are fetched
// again after every push.
struct scan_stack_procs {
    unsigned (*count)(void *stack);
    ref *(*index)(void *stack, unsigned depth);  // null beyond the count
    int (*push)(void *stack, unsigned n);        // 0, or the stack's overflow error
    void (*pop)(void *stack, unsigned n);
};

// The procedures for an operand stack that is a ref_stack_t (istack.h).
extern const scan_stack_procs scan_ref_stack_procs;

struct qm_scan_context {
    qm_dual_memory_t *dmem;  // new objects: the current allocator and space
    name_table *nt;
    int language_level;
    int binary_object_format;  // binary tokens need this non-zero and level 2
    bool array_packing;        // procedures become packed arrays
    int scanner_options;       // user-parameter bits 0x10, 0x20, 0x40 (iscannum.h)
    void *ostack;
    const scan_stack_procs *ostack_procs;
    // The value of a name on the dictionary stack, or null when undefined.
    const ref *(*lookup_name)(qm_scan_context *ctx, const ref *pname);
    // Hands a stream that reported an interrupt or call-out to the
    // interpreter, with a continuation and one operand (the scanner state);
    // the interpreter's is s_handle_read_exception. Null: the stream's
    // status is returned.
    int (*handle_read_exception)(qm_scan_context *ctx, int status, const ref *fop,
                                 const ref *operand, op_proc_t cont);
    ref *error_object;  // where string scans leave the error object, or null
    void *client;       // for the procedures above
};

// ---- The scanner state ------------------------------------------------------------

// Continuation of a binary token after a refill.
typedef int (*scan_bin_cont_t)(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *pstate);

inline constexpr unsigned scan_buf_size = 1023;

// The collection area: where a token crossing the buffer end is gathered.
// Not dynamic: the state's own buffer. Dynamic: a VM string owned by the
// scanner (client name "scanner").
struct da_t {
    byte *base;
    byte *next;
    byte *limit;
    bool is_dynamic;
    byte buf[scan_buf_size];
    qm_memory_t *memory;
};

// State of a binary token or binary object sequence in progress.
struct scan_binary_state {
    scan_bin_cont_t cont;       // called after a refill
    int token_type;             // the type byte
    int num_format;             // number format of the token
    ref bin_array;              // the string, number array or object array being filled
    unsigned index;             // element (or byte) index reached
    unsigned max_array_index;   // objects below this index are decoded
    unsigned min_string_index;  // lowest string offset seen (initially size)
    unsigned top_size;          // N: top-level objects
    unsigned long size;         // L minus the header length
    unsigned long lsize;        // L
    byte *str_base;             // string area of a sequence, from min_string_index on
    unsigned long str_cap;      // its allocated size
    bool has_dicts;             // a dictionary marker was decoded
};

struct scan_name_state {
    int name_type;    // 0 executable, 1 literal, 2 immediately evaluated
    bool try_number;  // the text may be a number
    bool complete;    // the terminator has been handled; only entering remains
};

struct scan_string_state {
    const stream_template *templat;  // which decoder
    union {
        stream_state st;
        stream_PSSD_state pssd;
        stream_AXD_state axd;
        stream_A85D_state a85d;
    } u;
};

enum : int {
    scanning_none = 0,
    scanning_binary = 1,
    scanning_comment = 2,
    scanning_name = 3,
    scanning_string = 4,
};

struct scanner_state {
    ref s_file;         // the file being read
    unsigned s_pstack;  // 0 outside a procedure, else the stack depth of the innermost placeholder
    unsigned s_pdepth;  // stack depth of the outermost placeholder
    unsigned s_options;
    int s_scan_type;  // what is suspended
    da_t s_da;
    union {
        scan_binary_state binary;
        scan_name_state s_name;
        scan_string_state string;
    } s_ss;
    ref s_error_object;      // reported with an error, or null
    bool s_error_is_name;    // the error text is reported as a name
    char s_error_text[121];  // text for the error when there is no object
    qm_memory_t *s_memory;   // set in a copy made by qm_scan_handle_refill
};

extern const qm_memory_struct_type_t st_scanner_state_dynamic;

// ---- Interfaces ------------------------------------------------------------------------

// A fresh state: source, no open procedure, nothing suspended, no error.
void qm_scanner_init_options(scanner_state *sstate, const ref *fop, unsigned options);
// The same for a stream, wrapped in a file ref with read access.
void qm_scanner_init_stream_options(scanner_state *sstate, stream *s, unsigned options);

// Scans one token into *pref: 0 a token, scan_BOS, scan_EOF, scan_Refill,
// scan_Comment, scan_DSC_Comment, or a negative error. Elements of open
// procedures live on the operand stack between calls.
int qm_scan_token(qm_scan_context *ctx, ref *pref, scanner_state *sstate);

// Buffer refills shared by the text and binary readers. scan_fill_buffer reads
// more into the stream's buffer: 0 when bytes were added, else the stream's
// status (EOFC, ERRC, INTC, CALLC). scan_ensure_buffer wants n bytes buffered.
int scan_fill_buffer(stream *s);
int scan_ensure_buffer(stream *s, unsigned n);

// After scan_Refill: syntaxerror at end of data; 0 when the refill made bytes
// available (scan again); on an interrupt or call-out, the result of handing
// the stream over with the continuation and the state (copied into VM when
// save is set; VMerror when that fails); ioerror on a read error.
int qm_scan_handle_refill(qm_scan_context *ctx, scanner_state *sstate, bool save, op_proc_t cont);

// The object to report with a scanning error: the error object, or a new
// name or string holding the error text; -1 when there is neither.
int qm_scanner_error_object(qm_scan_context *ctx, const scanner_state *sstate, ref *pseo);

// One token from a readable string (invalidaccess otherwise). After a token
// the string is advanced past the bytes used; scan_Refill becomes
// syntaxerror; on an error the error object goes to ctx->error_object.
int qm_scan_string_token_options(qm_scan_context *ctx, ref *pstr, ref *pref, unsigned options);

// Collection-area procedures.
int dynamic_grow(da_t *pda, byte *next, unsigned max_size);
int dynamic_resize(da_t *pda, unsigned new_size);
void dynamic_save(da_t *pda);
void dynamic_free(da_t *pda);
