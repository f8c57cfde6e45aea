// Colour rendering dictionaries of type 1 (CIE XYZ through PQR, LMN and ABC
// to device values, optionally through a render table) and the joint caches
// that precompute, per pair of CIE space and dictionary, the stages that
// depend on both; the psconcretize procedures and the finishers that end
// the CIE pipeline in device fracs or in XYZ.
#pragma once

#include "base/param_list.h"
#include "color/cie_space.h"

struct qm_cie_render;

// Source and destination white and black points, each XYZ then PQR.
struct cie_wb_pair {
    struct {
        cie_vector3 xyz;
        cie_vector3 pqr;
    } ws, bs, wd, bd;
};

typedef int (*cie_tpqr_proc)(int index, double in, const cie_wb_pair *pwbs,
                             const qm_cie_render *pcrd, float *out);
// A TransformPQR procedure; one given by name is found for the device named
// driver_name (tpqr_lookup).
struct cie_transform_proc3 {
    cie_tpqr_proc proc;
    const char *proc_name;
    qm_const_string proc_data;
    const char *driver_name;
};
struct cie_render_proc3 {
    float (*procs[3])(double in, const qm_cie_render *pcrd);
};
struct cie_render_table_procs {
    frac (*procs[4])(byte in, const qm_cie_render *pcrd);
};
// The render table (no strings: none) and its output procedures.
struct qm_cie_render_table_t {
    color_lookup_table lookup;
    cie_render_table_procs T;
};

// EncodeABC's float samples, then the same storage as table coordinates
// (with a render table) or as fracs (without).
struct cie_encode_abc_cache {
    cie_float_cache floats;
    union {
        cie_index_cache ints;
        cie_frac_cache fracs;
    };
};

enum : int {
    CIE_RENDER_STATUS_BUILT = 0,
    CIE_RENDER_STATUS_INITED = 1,
    CIE_RENDER_STATUS_SAMPLED = 2,
    CIE_RENDER_STATUS_COMPLETED = 3,
};

struct qm_cie_render : qm_cie_render_t {
    int status;
    unsigned long id;
    void *client_data;
    // Blocks of rc.memory freed with the record: [0] the render table's
    // descriptors and bytes, [1] the TransformPQR name, data and driver name.
    void *owned[2];
    cie_points points;
    cie_matrix3 MatrixPQR;
    cie_range3 RangePQR;
    cie_transform_proc3 TransformPQR;
    cie_matrix3 MatrixLMN;
    cie_render_proc3 EncodeLMN;
    cie_range3 RangeLMN;
    cie_matrix3 MatrixABC;
    cie_render_proc3 EncodeABC;
    cie_range3 RangeABC;
    qm_cie_render_table_t RenderTable;
    // Derived by qm_cie_render_init.
    cie_range3 DomainLMN;
    cie_range3 DomainABC;
    cie_matrix3 MatrixABCEncode;
    float EncodeABC_base[3];
    cie_matrix3 MatrixPQR_inverse_LMN;
    cie_vector3 wdpqr;
    cie_vector3 bdpqr;
    struct {
        cie_vector_cache3 EncodeLMN;
        cie_encode_abc_cache EncodeABC[3];
        cie_frac_cache RenderTableT[4];
        int RenderTableT_is_identity;
    } caches;
};

inline qm_cie_render *qm_crd(qm_cie_render_t *p) { return static_cast<qm_cie_render *>(p); }
inline const qm_cie_render *qm_crd(const qm_cie_render_t *p)
{
    return static_cast<const qm_cie_render *>(p);
}

extern const qm_memory_struct_type_t st_cie_render1;

extern const cie_render_proc3 Encode_default;
extern const cie_render_proc3 EncodeLMN_from_cache;
extern const cie_render_proc3 EncodeABC_from_cache;
extern const cie_render_table_procs RenderTableT_default;
extern const cie_render_table_procs RenderTableT_from_cache;
extern const cie_transform_proc3 TransformPQR_default;
extern const cie_transform_proc3 TransformPQR_from_cache;
extern const cie_transform_proc3 TransformPQR_lookup_proc_name;

int tpqr_identity(int index, double in, const cie_wb_pair *pwbs, const qm_cie_render *pcrd,
                  float *out);
int tpqr_from_cache(int index, double in, const cie_wb_pair *pwbs, const qm_cie_render *pcrd,
                    float *out);
// The procedure for a TransformPQR given by name: the device named
// driver_name must exist (else undefined) and the compiled-in registry must
// hold (driver_name, proc_name) (else rangecheck); the registered procedure
// then replaces this one in the CRD and is called.
int tpqr_lookup(int index, double in, const cie_wb_pair *pwbs, const qm_cie_render *pcrd,
                float *out);

// One entry of the TransformPQR registry. No bytes of a parameter list ever
// become code: a device names its procedure and the name is looked up here.
struct cie_tpqr_registration {
    const char *driver_name;
    const char *proc_name;
    cie_tpqr_proc proc;
};
// The registry tpqr_lookup searches; tests and later devices pass their own
// tables to tpqr_find.
cie_tpqr_proc tpqr_find(const cie_tpqr_registration *table, int count, const char *driver_name,
                        const char *proc_name);
// tpqr_lookup over a given registry.
int tpqr_lookup_in(const cie_tpqr_registration *table, int count, int index, double in,
                   const cie_wb_pair *pwbs, const qm_cie_render *pcrd, float *out);

// ---- Building and preparing a CRD ------------------------------------------------

// Frees the record's owned blocks, then the record (its rc free procedure).
void rc_free_cie_render(qm_memory_t *mem, void *obj, client_name_t cname);
// Replaces owned block i (the old one freed).
void qm_cie_render_set_owned(qm_cie_render *pcrd, int i, void *block);

// A new record (count 1, status built, a new id); VMerror.
int qm_cie_render1_build(qm_cie_render **ppcrd, qm_memory_t *mem, client_name_t cname);
// Stores the members (a member given as none takes its default) and a new
// id; caches loaded into from_cache procedures come from pfrom_crd. 0.
int qm_cie_render1_init_from(qm_memory_t *mem, qm_cie_render *pcrd, void *client_data,
                             const qm_cie_render *pfrom_crd, const cie_vector3 *WhitePoint,
                             const cie_vector3 *BlackPoint, const cie_matrix3 *MatrixPQR,
                             const cie_range3 *RangePQR, const cie_transform_proc3 *TransformPQR,
                             const cie_matrix3 *MatrixLMN, const cie_render_proc3 *EncodeLMN,
                             const cie_range3 *RangeLMN, const cie_matrix3 *MatrixABC,
                             const cie_render_proc3 *EncodeABC, const cie_range3 *RangeABC,
                             const qm_cie_render_table_t *RenderTable);
int qm_cie_render1_initialize(qm_memory_t *mem, qm_cie_render *pcrd, void *client_data,
                              const cie_vector3 *WhitePoint, const cie_vector3 *BlackPoint,
                              const cie_matrix3 *MatrixPQR, const cie_range3 *RangePQR,
                              const cie_transform_proc3 *TransformPQR, const cie_matrix3 *MatrixLMN,
                              const cie_render_proc3 *EncodeLMN, const cie_range3 *RangeLMN,
                              const cie_matrix3 *MatrixABC, const cie_render_proc3 *EncodeABC,
                              const cie_range3 *RangeABC, const qm_cie_render_table_t *RenderTable);
// The three preparation steps; each runs the earlier ones it needs and does
// nothing once done. Init refuses a singular MatrixPQR with undefinedresult.
int qm_cie_render_init(qm_cie_render *pcrd);
int qm_cie_render_sample(qm_cie_render *pcrd);
int qm_cie_render_complete(qm_cie_render *pcrd);

// Makes the CRD current (completing it first); the joint caches are marked
// for rebuilding unless the PQR stage stays the same, and the device colour
// is unset unless the CRD is already current.
int qm_setcolorrendering(qm_state *pgs, qm_cie_render *pcrd);
const qm_cie_render *qm_currentcolorrendering(const qm_state *pgs);

// ---- Joint caches ----------------------------------------------------------------

enum : int {
    CIE_JC_STATUS_BUILT = 0,
    CIE_JC_STATUS_INITIALIZED = 1,
    CIE_JC_STATUS_COMPLETED = 2,
};

struct qx_cie_joint_caches : qx_cie_joint_caches_t {
    unsigned long cspace_id;
    unsigned long render_id;
    int id_status;
    int status;
    int (*remap_finish)(cie_vector3 vec3, frac *pconc, const qm_imager_state *pis,
                        const qm_color_space *pcs);
    int skipDecodeABC;
    int skipDecodeLMN;
    cie_vector_cache3 DecodeLMN;  // with the matrix that leads to PQR
    cie_wb_pair points_sd;
    int skipPQR;
    cie_vector_cache3 TransformPQR;  // with the matrix that leads to the encoding
    int skipEncodeLMN;
};

inline qx_cie_joint_caches *qx_jc(qx_cie_joint_caches_t *p)
{
    return static_cast<qx_cie_joint_caches *>(p);
}

extern const qm_memory_struct_type_t st_joint_caches;

// The state's joint caches, made its own (count 1) first; none on failure.
qx_cie_joint_caches *qx_unshare_cie_caches(qm_state *pgs);
// Unshares (VMerror) and sets status 0 (rebuild) or 1.
int qm_cie_cs_complete(qm_state *pgs, bool init);
qx_cie_joint_caches *qx_currentciecaches(const qm_imager_state *pis);
// The common block of the current space or of the first CIE-based base
// space; *ppabc the ABC record (none for CIEBasedA).
const qm_cie_common *cie_cs_common_abc(const qm_color_space *pcs, const qm_cie_abc **ppabc);
const qm_cie_common *qm_cie_cs_common(const qm_state *pgs);
bool qx_color_space_needs_cie_caches(const qm_color_space *pcs);
int qm_cie_compute_points_sd(qx_cie_joint_caches *pjc, const qm_cie_common *pcie,
                             const qm_cie_render *pcrd);
int qm_cie_jc_complete(const qm_imager_state *pis, const qm_color_space *pcs);

// A client colour through the space's stages and the finisher: 0 or an error.
int qx_psconcretize_CIEA(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                         const qm_imager_state *pis);
int qx_psconcretize_CIEABC(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                           const qm_imager_state *pis);
int qx_psconcretize_CIEDEF(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                           const qm_imager_state *pis);
int qx_psconcretize_CIEDEFG(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                            const qm_imager_state *pis);
// The same for any of the four CIE-based space types.
int qx_psconcretize_CIE(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                        const qm_imager_state *pis);
// 1 when psconcretize would give zeros (no CRD, no XYZ state), 0 when the
// caches are ready, or an error.
int qx_cie_check_rendering(const qm_color_space *pcs, frac *pconc, const qm_imager_state *pis);
int qx_cie_remap_finish(cie_vector3 vec3, frac *pconc, const qm_imager_state *pis,
                        const qm_color_space *pcs);
// Through the CRD: the number of components written (3 or 4).
int qx_cie_real_remap_finish(cie_vector3 vec3, frac *pconc, const qm_imager_state *pis,
                             const qm_color_space *pcs);
// To XYZ fracs: 3.
int qx_cie_xyz_remap_finish(cie_vector3 vec3, frac *pconc, const qm_imager_state *pis,
                            const qm_color_space *pcs);
frac float2frac_clamp(double x);

// An imager state that converts colours of the space to XYZ; VMerror.
int qx_cie_to_xyz_alloc(qm_imager_state **ppis, const qm_color_space *pcs, qm_memory_t *mem);
void qx_cie_to_xyz_free(qm_imager_state *pis);

// ---- CRDs as parameter lists (ColorRenderingType 101) ----------------------------

struct qx_device;

// Writes the CRD as a dictionary collection under key: the writing error
// first, else the closing one.
int param_write_cie_render1(qm_param_list *plist, qm_param_name key, qm_cie_render *pcrd,
                            qm_memory_t *mem);
// Samples the CRD and writes its members, skipping those at their defaults.
int param_put_cie_render1(qm_param_list *plist, qm_cie_render *pcrd, qm_memory_t *mem);
// Reads a CRD from the list and prepares it (init, sample, complete): 1 when
// the list has no ColorRenderingType, 0 when it is not 101 (nothing read),
// else the first error or the completion's result. A TransformPQR comes
// back by name only, found for dev's name in the registry (tpqr_lookup).
int param_get_cie_render1(qm_cie_render *pcrd, qm_param_list *plist, const qx_device *dev);
// The same from a dictionary collection under key.
int qm_cie_render1_param_initialize(qm_cie_render *pcrd, qm_param_list *plist, qm_param_name key,
                                    const qx_device *dev);

// The table-driven procedures of a CRD read from a list; client_data
// points to 1536 EncodeLMN, 1536 EncodeABC and m · 512 RenderTable T values.
extern const cie_render_proc3 EncodeLMN_from_data;
extern const cie_render_proc3 EncodeABC_from_data;
extern const cie_render_table_procs RenderTableT_from_data;
