// CIE-based colour spaces and colour rendering dictionaries from PostScript:
// the space builders, the dictionary readers, and the cache-loading protocol
// through which the interpreter itself samples every PostScript procedure
// of a space or CRD into its 512-entry cache.
#pragma once

#include <cstddef>

#include "color/cie_render.h"
#include "psi/graphics_operands.h"

// Slots of the interpreter graphics state's colour-space parts that keep
// the procedures of a CIE-based space alive while their caches are in use.
enum : int {
    CIE_PROCS_PREDECODE = 1,  // DecodeDEF or DecodeDEFG
    CIE_PROCS_DECODE = 2,     // DecodeA, or the DecodeABC array
    CIE_PROCS_LMN = 3,        // the DecodeLMN array
};

// A heap record that PostScript objects refer to, boxed in VM: the box holds
// one reference to it, dropped when the collector or restore frees the box,
// so a record never goes while an operand or a cache loader names it.
enum cie_box_kind : int { CIE_BOX_SPACE = 0, CIE_BOX_CRD = 1, CIE_BOX_JOINT = 2 };
struct cie_record_box {
    int kind;
    qm_color_space *pcs;       // CIE_BOX_SPACE (counted)
    qm_cie_render *pcrd;       // CIE_BOX_CRD (counted)
    qx_cie_joint_caches *pjc;  // CIE_BOX_JOINT (counted)
    float *tvalues;            // CRD: the RenderTable T samples, 4 × 512
    qm_memory_t *heap;         // where tvalues lives
};
extern const qm_memory_struct_type_t st_cie_record_box;

// A new box in the current VM, taking its own reference to the record, and
// a read-only struct ref to it in *pref. VMerror.
int cie_box_space(i_ctx_t *i_ctx_p, qm_color_space *pcs, ref *pref);
int cie_box_crd(i_ctx_t *i_ctx_p, qm_cie_render *pcrd, ref *pref);
int cie_box_joint(i_ctx_t *i_ctx_p, qx_cie_joint_caches *pjc, ref *pref);
// The box an object refers to, or none.
cie_record_box *cie_box_of(i_ctx_t *i_ctx_p, const ref *r);
// A plain readable array: invalidaccess when unreadable, typecheck for
// anything else.
int check_plain_readable(const ref *r);
// The operator of that name as an object, or null.
ref cie_op_ref(i_ctx_t *i_ctx_p, const char *name);
// The byte offset of the cache of a CRD's RenderTable T procedure j, as the
// cache loaders address it inside a CRD box.
std::size_t cie_box_t_offset(int j);

// ---- Dictionary readers (0 present, 1 absent, or an error) -----------------

// count numbers of any kind of array; absent gives defaults (may be null:
// zeros). typecheck when not an array or an element is not a number,
// rangecheck for another length.
int dict_floats_exact(const qm_memory_t *mem, const ref *pdict, const char *key, int count,
                      float *out, const float *defaults);
int dict_range3_param(const qm_memory_t *mem, const ref *pdict, const char *key,
                      cie_range3 *prange);
int dict_matrix3_param(const qm_memory_t *mem, const ref *pdict, const char *key,
                       cie_matrix3 *pmat);
// A plain array of n procedures with execute access into *parray (null when
// absent).
int dict_proc_array_param(const qm_memory_t *mem, const ref *pdict, const char *key, int n,
                          ref *parray);
// WhitePoint (X > 0, Y = 1, Z > 0) and BlackPoint (each ≥ 0): rangecheck.
int cie_points_param(const qm_memory_t *mem, const ref *pdict, cie_points *pp);
// A plain readable array of exactly count strings, each of size bytes:
// typecheck, invalidaccess, rangecheck. The strings are appended to strings.
int cie_table_strings(const qm_memory_t *mem, const ref *parray, unsigned count, std::size_t size,
                      const ref **strings, unsigned *nstrings);
// The strings copied into one block of mem: the descriptors first, then the
// bytes. VMerror.
int cie_copy_table(qm_memory_t *mem, const ref *const *strings, unsigned n, std::size_t size,
                   qm_const_string **ptable, client_name_t cname);

// ---- Cache loading ----------------------------------------------------------

// Pushes a finish operator with the record box above it: 5, or
// execstackoverflow.
int cie_cache_push_finish(i_ctx_t *i_ctx_p, op_proc_t finish_op, const ref *pbox);
// Lays out the cache over the domain (identity when the procedure is empty)
// and pushes the nine entries that sample proc into it: 5 or
// execstackoverflow. offset is the cache's place in the boxed record.
int cie_prepare_cache(i_ctx_t *i_ctx_p, const cie_range *domain, const ref *proc,
                      cie_float_cache *pcache, const ref *pbox, std::size_t offset,
                      op_proc_t finish_op, client_name_t cname);
// The same for each of n procedures of a procedure array, the caches stride
// bytes apart; the first error ends it.
int cie_prepare_caches(i_ctx_t *i_ctx_p, const cie_range *domains, const ref *procs, int n,
                       cie_float_cache *first, std::size_t stride, const ref *pbox,
                       std::size_t offset, op_proc_t finish_op, client_name_t cname);

// The finishing operators: store 512 samples (both alike), finish a space.
int cie_cache_finish(i_ctx_t *i_ctx_p);
int cie_create_icc(i_ctx_t *i_ctx_p);
int cie_space_finish(i_ctx_t *i_ctx_p);

// ---- Builders -----------------------------------------------------------------

// Read the space dictionary, make the space current and push its cache
// loaders and finish work: 0, 5 when work was pushed, or an error (with the
// previous space and procedures kept).
int cieaspace(i_ctx_t *i_ctx_p, const ref *pdict);
int cieabcspace(i_ctx_t *i_ctx_p, const ref *pdict);
int ciedefspace(i_ctx_t *i_ctx_p, const ref *pdict);
int ciedefgspace(i_ctx_t *i_ctx_p, const ref *pdict);

// The key a completed CIE space is entered under in the profile cache: a
// hash of its type and parameters (sampled procedures and table included).
std::uint64_t cie_space_key(const qm_color_space *pcs);
