// The PostScript CIE-based colour spaces (CIEBasedA, ABC, DEF and DEFG):
// their reference-counted parameter records, the 512-entry caches every
// procedure is used through, the matrix operations on them, the colour
// lookup tables of DEF and DEFG spaces, and the ICC equivalents that paint
// their colours.
#pragma once

#include <cstdint>

#include "base/fixed.h"
#include "color/color_space.h"

struct stream;

// ---- Parameter types ---------------------------------------------------------

struct cie_range {
    float rmin, rmax;
};
struct cie_range3 {
    cie_range ranges[3];
};
struct cie_range4 {
    cie_range ranges[4];
};
struct cie_vector3 {
    float u, v, w;
};
// Maps (a, b, c) to a·cu + b·cv + c·cw; is_identity is kept by cie_matrix_init.
struct cie_matrix3 {
    cie_vector3 cu, cv, cw;
    int is_identity;
};
struct cie_points {
    cie_vector3 WhitePoint;
    cie_vector3 BlackPoint;
};

// A table of m-byte entries over n = 3 or 4 inputs. With n = 3 it holds
// dims[0] strings of dims[1]·dims[2]·m bytes; with n = 4 dims[0]·dims[1]
// strings of dims[2]·dims[3]·m bytes (string i0·dims[1] + i1). The strings
// are borrowed; the array of descriptors belongs to the record.
struct color_lookup_table {
    int n;
    int dims[4];
    int m;
    const qm_const_string *table;
};

inline constexpr int cie_cache_size = 512;

// ---- Caches --------------------------------------------------------------------

// Entry i of a cache stands for the input base + i / factor.
struct cie_cache_params {
    int is_identity;
    double base;
    double factor;
    struct {
        int is_linear;
        float scale;
        float origin;
    } linear;
};
struct cie_float_cache {
    cie_cache_params params;
    float values[cie_cache_size];
};
struct cie_frac_cache {
    cie_cache_params params;
    frac values[cie_cache_size];
};
// Table coordinates with 10 fraction bits.
struct cie_index_cache {
    cie_cache_params params;
    std::int32_t values[cie_cache_size];
};
// A sampled procedure times one matrix column, with the input ranges over
// which neighbouring entries differ enough to be interpolated.
struct cie_vector_cache {
    cie_float_cache floats;
    struct {
        float base;
        float factor;
        float limit;  // the input of entry 511
    } vparams;
    cie_range interpolation_ranges[3];
    cie_vector3 vecs[cie_cache_size];
};
struct cie_vector_cache3 {
    cie_vector_cache caches[3];
    cie_range3 interpolation_ranges;
};
// Sample i of N + 1 is taken at ((N − i)·A + i·B) / N, in single precision.
struct cie_sample_loop_params {
    float A;
    float B;
    int N;
};

// ---- Records -------------------------------------------------------------------

struct qm_cie_common;
struct qm_cie_a;
struct qm_cie_abc;
struct qm_cie_def;
struct qm_cie_defg;

struct cie_common_proc3 {
    float (*procs[3])(double in, const qm_cie_common *pcie);
};
struct cie_a_proc {
    float (*proc)(double in, const qm_cie_a *pcie);
};
struct cie_abc_proc3 {
    float (*procs[3])(double in, const qm_cie_abc *pcie);
};
struct cie_def_proc3 {
    float (*procs[3])(double in, const qm_cie_def *pcie);
};
struct cie_defg_proc4 {
    float (*procs[4])(double in, const qm_cie_defg *pcie);
};

// The block every CIE record starts with.
struct qm_cie_common {
    // Samples the record's procedures and marks the joint caches (install_cspace).
    int (*install_cspace)(qm_color_space *pcs, qm_state *pgs);
    void *client_data;
    cie_range3 RangeLMN;
    cie_common_proc3 DecodeLMN;
    cie_matrix3 MatrixLMN;
    cie_points points;
    cie_float_cache caches_DecodeLMN[3];
};
struct qm_cie_common_elements_t : qm_cie_common {
    rc_header rc;
};

struct qm_cie_a : qm_cie_common_elements_t {
    cie_range RangeA;
    cie_a_proc DecodeA;
    cie_vector3 MatrixA;
    cie_vector_cache caches_DecodeA;  // DecodeA times MatrixA
};
struct qm_cie_abc : qm_cie_common_elements_t {
    cie_range3 RangeABC;
    cie_abc_proc3 DecodeABC;
    cie_matrix3 MatrixABC;
    int skipABC;  // the whole ABC stage is the identity
    cie_vector_cache3 caches_DecodeABC;
};
struct qm_cie_def : qm_cie_abc {
    cie_range3 RangeDEF;
    cie_def_proc3 DecodeDEF;
    cie_range3 RangeHIJ;
    color_lookup_table Table;
    cie_float_cache caches_DecodeDEF[3];
    // The DecodeDEF caches hold table coordinates: completion scales them
    // once, since the scaling is not idempotent.
    int defx_scaled;
};
struct qm_cie_defg : qm_cie_abc {
    cie_range4 RangeDEFG;
    cie_defg_proc4 DecodeDEFG;
    cie_range4 RangeHIJK;
    color_lookup_table Table;
    cie_float_cache caches_DecodeDEFG[4];
    int defx_scaled;  // as for qm_cie_def
};

extern const qm_memory_struct_type_t st_cie_a;
extern const qm_memory_struct_type_t st_cie_abc;
extern const qm_memory_struct_type_t st_cie_def;
extern const qm_memory_struct_type_t st_cie_defg;

// The record of a space of the family (none for another family).
qm_cie_a *qm_cie_a_of(const qm_color_space *pcs);
qm_cie_abc *qm_cie_abc_of(const qm_color_space *pcs);  // ABC, DEF or DEFG
qm_cie_def *qm_cie_def_of(const qm_color_space *pcs);
qm_cie_defg *qm_cie_defg_of(const qm_color_space *pcs);
// The common block of a CIE-based space, or none.
qm_cie_common *qm_cie_common_of(const qm_color_space *pcs);

// ---- Procedure tables ---------------------------------------------------------

// The identity procedures.
extern const cie_common_proc3 DecodeLMN_default;
extern const cie_a_proc DecodeA_default;
extern const cie_abc_proc3 DecodeABC_default;
extern const cie_def_proc3 DecodeDEF_default;
extern const cie_defg_proc4 DecodeDEFG_default;
// Procedures that look their input up in the record's own caches: a record
// loaded from PostScript procedures uses these.
extern const cie_common_proc3 DecodeLMN_from_cache;
extern const cie_a_proc DecodeA_from_cache;
extern const cie_abc_proc3 DecodeABC_from_cache;
extern const cie_def_proc3 DecodeDEF_from_cache;
extern const cie_defg_proc4 DecodeDEFG_from_cache;

// ---- Space types and constructors ------------------------------------------------

extern const qm_color_space_type qm_color_space_type_CIEA;
extern const qm_color_space_type qm_color_space_type_CIEABC;
extern const qm_color_space_type qm_color_space_type_CIEDEF;
extern const qm_color_space_type qm_color_space_type_CIEDEFG;

// A space of the family with a new record of defaults (both count 1);
// VMerror, with nothing left allocated, when either cannot be had.
int qm_cspace_build_CIEA(qm_color_space **ppcs, void *client_data, qm_memory_t *pmem);
int qm_cspace_build_CIEABC(qm_color_space **ppcs, void *client_data, qm_memory_t *pmem);
int qm_cspace_build_CIEDEF(qm_color_space **ppcs, void *client_data, qm_memory_t *pmem);
int qm_cspace_build_CIEDEFG(qm_color_space **ppcs, void *client_data, qm_memory_t *pmem);
// The space and its record (count 1, freed struct only), or none.
void *qx_build_cie_space(qm_color_space **ppcs, const qm_color_space_type *pcstype,
                         const qm_memory_struct_type_t *stype, qm_memory_t *mem);
void qx_set_common_cie_defaults(qm_cie_common *pcommon, void *client_data);
void set_cie_abc_defaults(qm_cie_abc *pabc, void *client_data);
void set_ctbl_defaults(color_lookup_table *plktbl, int num_inputs);
// Gives a DEF space dims[0..2], a DEFG space dims[0..3], and the table;
// rangecheck for any other space.
int qm_cie_defx_set_lookup_table(qm_color_space *pcs, const int *dims,
                                 const qm_const_string *ptable);

void qx_init_CIE(qm_client_color *pcc, const qm_color_space *pcs);
void qx_restrict_CIEA(qm_client_color *pcc, const qm_color_space *pcs);
void qx_restrict_CIEABC(qm_client_color *pcc, const qm_color_space *pcs);
void qx_restrict_CIEDEF(qm_client_color *pcc, const qm_color_space *pcs);
void qx_restrict_CIEDEFG(qm_client_color *pcc, const qm_color_space *pcs);
// DeviceCMYK when the imager state's CRD has a render table of other than
// 3 outputs, else DeviceRGB (the imager state's own spaces).
const qm_color_space *qx_concrete_space_CIE(const qm_color_space *pcs, const qm_imager_state *pis);
int qx_install_CIE(qm_color_space *pcs, qm_state *pgs);
void qx_final_CIEA(qm_color_space *pcs);
void qx_final_CIEABC(qm_color_space *pcs);
void qx_final_CIEDEF(qm_color_space *pcs);
void qx_final_CIEDEFG(qm_color_space *pcs);
int qx_serialize_CIEA(const qm_color_space *pcs, stream *s);
int qx_serialize_CIEABC(const qm_color_space *pcs, stream *s);
int qx_serialize_CIEDEF(const qm_color_space *pcs, stream *s);
int qx_serialize_CIEDEFG(const qm_color_space *pcs, stream *s);

// True when count ≤ 0 or every range is exactly 0 to 1.
bool check_range(const cie_range *prange, int count);
// check_range over the input ranges of a CIE-based space; true for others.
bool check_cie_range(const qm_color_space *pcs);
// The input ranges of a CIE-based space (RangeDEFG, RangeDEF, RangeABC or
// RangeA), or none.
const cie_range *get_cie_range(const qm_color_space *pcs);

// ---- Caches and matrices ---------------------------------------------------------

// A float position as an index 0..hi; not a number gives 0.
inline int cie_clamp_index(double x, int hi)
{
    if (!(x > 0))
        return 0;
    if (x >= hi)
        return hi;
    return (int)x;
}

// Lays out a cache over the domain (0 on an entry when the domain spans it)
// and gives the sample points.
void qm_cie_cache_init(cie_cache_params *pcache, cie_sample_loop_params *pslp,
                       const cie_range *domain, client_name_t cname);
// Lays the cache out over the range and fills it with proc(x) at the sample
// points; proc gives a float.
template <class F>
void cie_sample_cache(cie_float_cache *pcf, const cie_range &range, client_name_t cname, F proc)
{
    cie_sample_loop_params lp;
    qm_cie_cache_init(&pcf->params, &lp, &range, cname);
    for (int i = 0; i <= lp.N; ++i)
        pcf->values[i] = proc(((float)(lp.N - i) * lp.A + (float)i * lp.B) / (float)lp.N);
}
// The entry standing for x: entry 0 below base, 511 at or past the end.
float qm_cie_cached_value(double x, const cie_float_cache *pcache);
// The linear fit, which may find an identity from the values.
void cache_set_linear(cie_float_cache *pcf);
void cache3_set_linear(cie_vector_cache3 *pvc);
// The vector part of a cache from a float cache and a column.
void cie_cache_mult(cie_vector_cache *pcache, const cie_vector3 *pvec, const cie_float_cache *pcf,
                    float threshold);
void cie_cache3_set_interpolation(cie_vector_cache3 *pca);
// The three columns of the matrix folded in; true when the matrix and the
// three float caches are all identities.
bool cie_cache_mult3(cie_vector_cache3 *pc, const cie_matrix3 *pmat, float threshold);
// The sum of the three inputs' entries, written back into the vector.
void cie_lookup_mult3(cie_vector3 *pvec, const cie_vector_cache3 *pc);
// Clamps every value into the range.
void cie_cache_restrict(cie_float_cache *pcache, const cie_range *prange);
// The parameters copied and each value (restricted to 0..1) made a frac.
void qm_cie_cache_to_fracs(const cie_float_cache *pfloats, cie_frac_cache *pfracs);

void cie_matrix_init(cie_matrix3 *mat);
void cie_mult3(const cie_vector3 *in, const cie_matrix3 *mat, cie_vector3 *out);
// out = ma · mb (out may be ma or mb).
void cie_matrix_mult3(const cie_matrix3 *ma, const cie_matrix3 *mb, cie_matrix3 *pmc);
void cie_matrix_transpose3(const cie_matrix3 *in, float *out9);
// The box the matrix maps the input ranges into.
void cie_transform_range3(const cie_range3 *in, const cie_matrix3 *mat, cie_range3 *out);

// Samples the DecodeLMN procedures over RangeLMN.
int qx_cie_load_common_cache(qm_cie_common *pcie);
void qx_cie_common_complete(qm_cie_common *pcie);
// Completion: the flags and vector parts derived from the float caches.
void qm_cie_a_complete(qm_cie_a *pcie);
void qm_cie_abc_complete(qm_cie_abc *pcie);
void qm_cie_def_complete(qm_cie_def *pcie);
void qm_cie_defg_complete(qm_cie_defg *pcie);
// 512 decoded values to table coordinates 0..dim − 1, in place.
void qm_cie_defx_scale(float *values, const cie_range *range, int dim);

// The install procedures of the records: sample, complete, and mark the
// joint caches of pgs for rebuilding.
int qx_install_cie_abc(qm_cie_abc *pcie, qm_state *pgs);
int qx_install_CIEA(qm_color_space *pcs, qm_state *pgs);
int qx_install_CIEABC(qm_color_space *pcs, qm_state *pgs);
int qx_install_CIEDEF(qm_color_space *pcs, qm_state *pgs);
int qx_install_CIEDEFG(qm_color_space *pcs, qm_state *pgs);

// ---- Colour lookup tables --------------------------------------------------------

// Multilinear interpolation of the table at n fixed-point coordinates
// (integer part an index, 8 fraction bits) into m fracs.
void qx_color_interpolate_linear(const fixed *pi, const color_lookup_table *pclt, frac *pv);
// The worker: weight 256 stores, a lower weight blends into pv.
void interpolate_accum(const fixed *pi, const color_lookup_table *pclt, frac *pv, fixed weight);
// The entry nearest to the point.
void qx_color_interpolate_nearest(const fixed *pi, const color_lookup_table *pclt, frac *pv);
// An entry byte as a frac (255 gives 32760).
inline frac qx_byte2frac(byte b) { return (frac)(b * 128 + b / 2 - b / 32); }

// ---- ICC equivalents -------------------------------------------------------------

// Build the ICC-based equivalent of the space in mem (0, or the builder's
// error with nothing stored).
int qx_ciea_to_icc(qm_color_space **ppcs_icc, qm_color_space *pcs, qm_memory_t *memory);
int qx_cieabc_to_icc(qm_color_space **ppcs_icc, qm_color_space *pcs, bool *islab,
                     qm_memory_t *memory);
int qx_ciedef_to_icc(qm_color_space **ppcs_icc, qm_color_space *pcs, qm_memory_t *memory);
int qx_ciedefg_to_icc(qm_color_space **ppcs_icc, qm_color_space *pcs, qm_memory_t *memory);
// Gives a PostScript CIE-based space without one its equivalent (in mem's
// stable memory); other spaces are left alone. 0 or the builder's error.
int qm_colorspace_set_icc_equivalent(qm_color_space *pcs, bool *islab, qm_memory_t *memory);
int qx_remap_CIEA(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                  const qm_imager_state *pis, qx_device *dev, int select);
int qx_remap_CIEABC(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                    const qm_imager_state *pis, qx_device *dev, int select);
int qx_remap_CIEDEF(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                    const qm_imager_state *pis, qx_device *dev, int select);
int qx_remap_CIEDEFG(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                     const qm_imager_state *pis, qx_device *dev, int select);
int qx_concretize_CIEA(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                       const qm_imager_state *pis, qx_device *dev);
int qx_concretize_CIEABC(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                         const qm_imager_state *pis, qx_device *dev);
int qx_concretize_CIEDEF(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                         const qm_imager_state *pis, qx_device *dev);
int qx_concretize_CIEDEFG(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                          const qm_imager_state *pis, qx_device *dev);
// Component k of out = (v_k − rmin_k) / (rmax_k − rmin_k), k < n.
void rescale_input_color(const cie_range *ranges, int n, const qm_client_color *src,
                         qm_client_color *des);
