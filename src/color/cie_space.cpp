// The CIE-based colour-space families: parameter records and their
// defaults, the decode procedure tables, the type records with the
// procedures that do not map colours, serialisation and the range tests.
#include "color/cie_space.h"

#include <cstring>

#include "base/errors.h"
#include "color/cie_render.h"
#include "stream/stream.h"

// These four descriptors are what the builders hand to qx_build_cie_space, which allocates by them
// and clears ssize bytes. Each must therefore name the full derived record, as DEF and DEFG
// records add their own ranges, table and caches after the ABC part.
const qm_memory_struct_type_t st_cie_a = qm_st_simple(sizeof(qm_cie_a), "qm_cie_a");
const qm_memory_struct_type_t st_cie_abc = qm_st_simple(sizeof(qm_cie_abc), "qm_cie_abc");
const qm_memory_struct_type_t st_cie_def = qm_st_simple(sizeof(qm_cie_def), "qm_cie_def");
const qm_memory_struct_type_t st_cie_defg = qm_st_simple(sizeof(qm_cie_defg), "qm_cie_defg");

namespace {

// All four space descriptors have the size of a plain qm_color_space and differ only in name: the
// family's parameters live in a separate record reached through params.family.
const qm_memory_struct_type_t st_color_space_CIEA =
    qm_st_simple(sizeof(qm_color_space), "qm_color_space(CIEA)");
const qm_memory_struct_type_t st_color_space_CIEABC =
    qm_st_simple(sizeof(qm_color_space), "qm_color_space(CIEABC)");
const qm_memory_struct_type_t st_color_space_CIEDEF =
    qm_st_simple(sizeof(qm_color_space), "qm_color_space(CIEDEF)");
const qm_memory_struct_type_t st_color_space_CIEDEFG =
    qm_st_simple(sizeof(qm_color_space), "qm_color_space(CIEDEFG)");

// ---- Decode procedures ----------------------------------------------------------

float common_identity(double in, const qm_cie_common *) { return (float)in; }
float a_identity(double in, const qm_cie_a *) { return (float)in; }
float abc_identity(double in, const qm_cie_abc *) { return (float)in; }
float def_identity(double in, const qm_cie_def *) { return (float)in; }
float defg_identity(double in, const qm_cie_defg *) { return (float)in; }

// A decode procedure receives no component number, so K fixes it at compile time and each
// instantiation is a plain function that fits a procedure table. The cache must already be laid
// out and filled when it is called, because nothing here samples it.
template <int K>
float lmn_from_cache(double in, const qm_cie_common *p)
{
    return qm_cie_cached_value(in, &p->caches_DecodeLMN[K]);
}
float a_from_cache(double in, const qm_cie_a *p)
{
    // Reads the scalar part of the vector cache, that is DecodeA alone, before MatrixA is applied.
    return qm_cie_cached_value(in, &p->caches_DecodeA.floats);
}
template <int K>
float abc_from_cache(double in, const qm_cie_abc *p)
{
    return qm_cie_cached_value(in, &p->caches_DecodeABC.caches[K].floats);
}
template <int K>
float def_from_cache(double in, const qm_cie_def *p)
{
    return qm_cie_cached_value(in, &p->caches_DecodeDEF[K]);
}
template <int K>
float defg_from_cache(double in, const qm_cie_defg *p)
{
    return qm_cie_cached_value(in, &p->caches_DecodeDEFG[K]);
}

// ---- Type procedures ---------------------------------------------------------------

// A value at or below the minimum (or not a number) becomes the minimum, one
// at or above the maximum the maximum.
void restrict_to(float &v, const cie_range &r)
{
    // The test is negated on purpose: every comparison with a NaN is false, so v <= r.rmin would
    // let one pass through both branches. With a range of 0 to 1, -0.5 and NaN become 0, 1.5
    // becomes 1 and 0.3 is left as it is.
    if (!(v > r.rmin))
        v = r.rmin;
    else if (v >= r.rmax)
        v = r.rmax;
}

// The caller's n must not exceed the length of the range array or the number of paint values.
void restrict_n(qm_client_color *pcc, const cie_range *ranges, int n)
{
    for (int k = 0; k < n; ++k)
        restrict_to(pcc->paint_values[k], ranges[k]);
}

// Drops the equivalent (its profile, then the space) and then the record.
template <class Rec>
void final_cie(qm_color_space *pcs, client_name_t cname, client_name_t record_cname)
{
    // A space that was never given an equivalent has a null here and goes straight on to its
    // record.
    if (pcs->icc_equivalent != nullptr) {
        qm_color_space *eq = pcs->icc_equivalent;
        // The field is cleared before the count is dropped, so nothing can reach the equivalent
        // through pcs once it may have been freed.
        pcs->icc_equivalent = nullptr;
        rc_decrement_cs(eq, cname);
    }
    // params.family is an untyped pointer, so Rec must be the exact record type of this family:
    // the cast is how rc_decrement finds the rc header. A record that others still count survives
    // the call.
    Rec *rec = static_cast<Rec *>(pcs->params.family);
    pcs->params.family = nullptr;
    rc_decrement(rec, record_cname);
}

// Folds the stream's result into the convention used by all the writers below: negative is an
// error, anything else becomes 0. Callers need only test for a value below 0.
int put_bytes(stream *s, const void *p, uint n)
{
    uint used = 0;
    const int code = sputs(s, static_cast<const byte *>(p), n, &used);
    return code < 0 ? code : 0;
}

// Writes the four bytes as they lie in memory, so the output follows the byte order of the host.
int put_int(stream *s, std::int32_t v) { return put_bytes(s, &v, sizeof v); }

int put_floats(stream *s, const float *p, int n)
{
    return put_bytes(s, p, (uint)(n * sizeof(float)));
}

// Reads the ranges as one flat run of floats, which relies on cie_range being exactly rmin
// followed by rmax. Three ranges give six floats: rmin0, rmax0, rmin1, rmax1, rmin2, rmax2.
int put_ranges(stream *s, const cie_range *r, int n) { return put_floats(s, &r->rmin, 2 * n); }

int put_matrix(stream *s, const cie_matrix3 &m)
{
    // The elements are copied out column by column, so the order written does not depend on the
    // layout of cie_matrix3; the identity flag follows as an integer.
    const float v[9] = {m.cu.u, m.cu.v, m.cu.w, m.cv.u, m.cv.v, m.cv.w, m.cw.u, m.cw.v, m.cw.w};
    int code = put_floats(s, v, 9);
    return code < 0 ? code : put_int(s, m.is_identity);
}

// The identity flag, then (when clear) the count and the 512 floats.
int put_cache(stream *s, const cie_float_cache &c)
{
    int code = put_int(s, c.params.is_identity);
    // An identity cache ends here with code 0 and takes a single integer. Any other cache takes
    // two integers and 512 floats, so a reader has to look at the flag to know what follows.
    if (code < 0 || c.params.is_identity)
        return code;
    if ((code = put_int(s, cie_cache_size)) < 0)
        return code;
    return put_floats(s, c.values, cie_cache_size);
}

int put_table(stream *s, const color_lookup_table &t)
{
    // The input count goes first because it tells how many dimensions follow: three for a DEF
    // table, whose unused fourth entry is not written, and four for a DEFG table.
    int code = put_int(s, t.n);
    for (int k = 0; k < t.n && code >= 0; ++k)
        code = put_int(s, t.dims[k]);
    if (code >= 0)
        code = put_int(s, t.m);
    const uint size = t.table != nullptr ? t.table[0].size : 0;
    if (code >= 0)
        code = put_int(s, (std::int32_t)size);
    if (code >= 0 && size > 0)
        code = put_bytes(s, t.table[0].data, size);
    return code;
}

// The part shared by all four families. The type goes first, then RangeLMN, the LMN caches,
// MatrixLMN and the two points; client_data and the procedure pointers are left out.
int put_common(const qm_color_space *pcs, const qm_cie_common *p, stream *s)
{
    int code = qx_serialize_cspace_type(pcs, s);
    if (code < 0 || (code = put_ranges(s, p->RangeLMN.ranges, 3)) < 0)
        return code;
    // The sampled caches stand in for the DecodeLMN procedures, which are only pointers. In a
    // newly built record they are still zero from the builder's memset, so the output describes
    // the procedures only once the caches have been filled.
    for (const cie_float_cache &c : p->caches_DecodeLMN)
        if ((code = put_cache(s, c)) < 0)
            return code;
    if ((code = put_matrix(s, p->MatrixLMN)) < 0)
        return code;
    // Six floats starting at WhitePoint.u cover WhitePoint and then BlackPoint, which relies on
    // the two vectors being adjacent in cie_points.
    return put_floats(s, &p->points.WhitePoint.u, 6);
}

}  // namespace

// ---- Procedure tables -----------------------------------------------------------------

const cie_common_proc3 DecodeLMN_default = {{common_identity, common_identity, common_identity}};
const cie_a_proc DecodeA_default = {a_identity};
const cie_abc_proc3 DecodeABC_default = {{abc_identity, abc_identity, abc_identity}};
const cie_def_proc3 DecodeDEF_default = {{def_identity, def_identity, def_identity}};
const cie_defg_proc4 DecodeDEFG_default = {
    {defg_identity, defg_identity, defg_identity, defg_identity}};
// Entry k must be the instantiation for k, since that is the cache it reads; swapping two entries
// would swap components without any error.
const cie_common_proc3 DecodeLMN_from_cache = {
    {lmn_from_cache<0>, lmn_from_cache<1>, lmn_from_cache<2>}};
const cie_a_proc DecodeA_from_cache = {a_from_cache};
const cie_abc_proc3 DecodeABC_from_cache = {
    {abc_from_cache<0>, abc_from_cache<1>, abc_from_cache<2>}};
const cie_def_proc3 DecodeDEF_from_cache = {
    {def_from_cache<0>, def_from_cache<1>, def_from_cache<2>}};
const cie_defg_proc4 DecodeDEFG_from_cache = {
    {defg_from_cache<0>, defg_from_cache<1>, defg_from_cache<2>, defg_from_cache<3>}};

// ---- Type records ------------------------------------------------------------------------

const qm_color_space_type qm_color_space_type_CIEA = {
    qm_color_space_index_CIEA,
    true,
    true,
    &st_color_space_CIEA,
    qx_num_components_1,
    qx_init_CIE,
    qx_restrict_CIEA,
    qx_concrete_space_CIE,
    qx_concretize_CIEA,
    nullptr,
    qx_remap_CIEA,
    qx_install_CIE,
    qx_spot_colors_set_overprint,
    qx_final_CIEA,
    qx_no_adjust_color_count,
    qx_serialize_CIEA,
    qx_cspace_is_linear_default,
};
// The initialiser is positional, so its order must follow the fields of qm_color_space_type. The
// address of the record matters too: the qm_cie_*_of functions recognise a family by it.
const qm_color_space_type qm_color_space_type_CIEABC = {
    qm_color_space_index_CIEABC,
    true,
    true,
    &st_color_space_CIEABC,
    qx_num_components_3,
    qx_init_CIE,
    qx_restrict_CIEABC,
    qx_concrete_space_CIE,
    qx_concretize_CIEABC,
    nullptr,
    qx_remap_CIEABC,
    qx_install_CIE,
    qx_spot_colors_set_overprint,
    qx_final_CIEABC,
    qx_no_adjust_color_count,
    qx_serialize_CIEABC,
    qx_cspace_is_linear_default,
};
const qm_color_space_type qm_color_space_type_CIEDEF = {
    qm_color_space_index_CIEDEF,
    true,
    true,
    &st_color_space_CIEDEF,
    qx_num_components_3,
    qx_init_CIE,
    qx_restrict_CIEDEF,
    qx_concrete_space_CIE,
    qx_concretize_CIEDEF,
    nullptr,
    qx_remap_CIEDEF,
    qx_install_CIE,
    qx_spot_colors_set_overprint,
    qx_final_CIEDEF,
    qx_no_adjust_color_count,
    qx_serialize_CIEDEF,
    qx_cspace_is_linear_default,
};
// The component count, four here, is also the number of ranges check_cie_range reads from
// get_cie_range, so it must agree with the length of RangeDEFG.
const qm_color_space_type qm_color_space_type_CIEDEFG = {
    qm_color_space_index_CIEDEFG,
    true,
    true,
    &st_color_space_CIEDEFG,
    qx_num_components_4,
    qx_init_CIE,
    qx_restrict_CIEDEFG,
    qx_concrete_space_CIE,
    qx_concretize_CIEDEFG,
    nullptr,
    qx_remap_CIEDEFG,
    qx_install_CIE,
    qx_spot_colors_set_overprint,
    qx_final_CIEDEFG,
    qx_no_adjust_color_count,
    qx_serialize_CIEDEFG,
    qx_cspace_is_linear_default,
};

// ---- Records of a space ---------------------------------------------------------------------

qm_cie_a *qm_cie_a_of(const qm_color_space *pcs)
{
    // The family is told by the address of the type record, not by its index, so a space that uses
    // a copy of the record would not be recognised.
    return pcs->type == &qm_color_space_type_CIEA ? static_cast<qm_cie_a *>(pcs->params.family)
                                                  : nullptr;
}
qm_cie_abc *qm_cie_abc_of(const qm_color_space *pcs)
{
    if (pcs->type == &qm_color_space_type_CIEABC)
        return static_cast<qm_cie_abc *>(pcs->params.family);
    // The untyped pointer is first cast to the type the record was built as, and the conversion to
    // the ABC base is left to the compiler. Casting straight to qm_cie_abc would assume that the
    // base lies at offset 0.
    if (pcs->type == &qm_color_space_type_CIEDEF)
        return static_cast<qm_cie_def *>(pcs->params.family);
    if (pcs->type == &qm_color_space_type_CIEDEFG)
        return static_cast<qm_cie_defg *>(pcs->params.family);
    return nullptr;
}
qm_cie_def *qm_cie_def_of(const qm_color_space *pcs)
{
    return pcs->type == &qm_color_space_type_CIEDEF ? static_cast<qm_cie_def *>(pcs->params.family)
                                                    : nullptr;
}
qm_cie_defg *qm_cie_defg_of(const qm_color_space *pcs)
{
    return pcs->type == &qm_color_space_type_CIEDEFG
               ? static_cast<qm_cie_defg *>(pcs->params.family)
               : nullptr;
}
qm_cie_common *qm_cie_common_of(const qm_color_space *pcs)
{
    // A CIEA record has no ABC part, so it is tried first; qm_cie_abc_of covers the other three
    // families and gives null for any space that is not CIE-based.
    if (qm_cie_a *a = qm_cie_a_of(pcs))
        return a;
    return qm_cie_abc_of(pcs);
}

// ---- Constructors ----------------------------------------------------------------------------

void *qx_build_cie_space(qm_color_space **ppcs, const qm_color_space_type *pcstype,
                         const qm_memory_struct_type_t *stype, qm_memory_t *mem)
{
    qm_color_space *pcs = qm_cspace_alloc(mem, pcstype);
    if (pcs == nullptr)
        return nullptr;
    void *rec = qm_alloc_struct(mem, stype, "qx_build_cie_space(data)");
    if (rec == nullptr) {
        // The space is freed directly, not through its final procedure, because it has no record
        // to release yet. *ppcs is assigned only on success, so a failed call leaves the caller's
        // pointer as it was.
        qm_free_object(mem, pcs, "qx_build_cie_space");
        return nullptr;
    }
    // Later code relies on these zeros: skipABC and defx_scaled start clear, and the caches start
    // empty. The reference count and install_cspace are zero as well, so a caller other than build
    // must set both before the space is installed or released.
    std::memset(rec, 0, stype->ssize);
    pcs->params.family = rec;
    *ppcs = pcs;
    return rec;
}

void qx_set_common_cie_defaults(qm_cie_common *p, void *client_data)
{
    p->client_data = client_data;
    p->RangeLMN = {{{0, 1}, {0, 1}, {0, 1}}};
    p->DecodeLMN = DecodeLMN_default;
    // The final 1 is the is_identity flag. Whoever replaces the columns must bring it up to date,
    // for instance with cie_matrix_init, or the matrix would still be taken for an identity.
    p->MatrixLMN = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1};
    // Zero is only a placeholder for the white point: PostScript requires one with positive X and
    // Z and with Y equal to 1, so the creator of the space has to supply it.
    p->points = {{0, 0, 0}, {0, 0, 0}};
}

// skipABC is not set here; it keeps the zero from qx_build_cie_space, so the ABC stage is not
// skipped until something sets the flag.
void set_cie_abc_defaults(qm_cie_abc *p, void *client_data)
{
    qx_set_common_cie_defaults(p, client_data);
    p->RangeABC = {{{0, 1}, {0, 1}, {0, 1}}};
    p->DecodeABC = DecodeABC_default;
    p->MatrixABC = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1};
}

// All four dimensions are cleared even for three inputs. The table has three outputs per entry and
// holds no data until qm_cie_defx_set_lookup_table supplies it.
void set_ctbl_defaults(color_lookup_table *plktbl, int num_inputs)
{
    plktbl->n = num_inputs;
    plktbl->dims[0] = plktbl->dims[1] = plktbl->dims[2] = plktbl->dims[3] = 0;
    plktbl->m = 3;
    plktbl->table = nullptr;
}

namespace {

// Rec, type and stype must describe the same family: the memory is allocated by the size in stype
// and then used as a Rec. A null result means that nothing is left allocated.
template <class Rec>
Rec *build(qm_color_space **ppcs, const qm_color_space_type *type,
           const qm_memory_struct_type_t *stype, qm_memory_t *mem,
           int (*install)(qm_color_space *, qm_state *))
{
    Rec *rec = static_cast<Rec *>(qx_build_cie_space(ppcs, type, stype, mem));
    if (rec != nullptr) {
        // The single count belongs to the new space, and final_cie gives it up. When it reaches 0
        // only the record itself is freed, so client_data remains the caller's concern.
        rc_init_free(rec, mem, 1, rc_free_struct_only);
        // This is the pointer through which qx_install_CIE reaches the family's own install
        // procedure.
        rec->install_cspace = install;
    }
    return rec;
}

}  // namespace

int qm_cspace_build_CIEA(qm_color_space **ppcs, void *client_data, qm_memory_t *pmem)
{
    qm_cie_a *p =
        build<qm_cie_a>(ppcs, &qm_color_space_type_CIEA, &st_cie_a, pmem, qx_install_CIEA);
    if (p == nullptr)
        qm_return_error(qm_error_VMerror);
    qx_set_common_cie_defaults(p, client_data);
    p->RangeA = {0, 1};
    p->DecodeA = DecodeA_default;
    // With all three factors 1, the decoded A value goes equally to L, M and N: 0.5 gives (0.5,
    // 0.5, 0.5).
    p->MatrixA = {1, 1, 1};
    return 0;
}

int qm_cspace_build_CIEABC(qm_color_space **ppcs, void *client_data, qm_memory_t *pmem)
{
    qm_cie_abc *p =
        build<qm_cie_abc>(ppcs, &qm_color_space_type_CIEABC, &st_cie_abc, pmem, qx_install_CIEABC);
    if (p == nullptr)
        qm_return_error(qm_error_VMerror);
    set_cie_abc_defaults(p, client_data);
    return 0;
}

int qm_cspace_build_CIEDEF(qm_color_space **ppcs, void *client_data, qm_memory_t *pmem)
{
    qm_cie_def *p =
        build<qm_cie_def>(ppcs, &qm_color_space_type_CIEDEF, &st_cie_def, pmem, qx_install_CIEDEF);
    if (p == nullptr)
        qm_return_error(qm_error_VMerror);
    // A DEF record derives from the ABC record, so the same call fills its inherited part; only
    // the DEF stage in front of it is set here.
    set_cie_abc_defaults(p, client_data);
    p->RangeDEF = {{{0, 1}, {0, 1}, {0, 1}}};
    p->DecodeDEF = DecodeDEF_default;
    p->RangeHIJ = {{{0, 1}, {0, 1}, {0, 1}}};
    // The table still has zero dimensions and no strings, so the space cannot map colours until
    // qm_cie_defx_set_lookup_table has been called.
    set_ctbl_defaults(&p->Table, 3);
    return 0;
}

int qm_cspace_build_CIEDEFG(qm_color_space **ppcs, void *client_data, qm_memory_t *pmem)
{
    qm_cie_defg *p = build<qm_cie_defg>(ppcs, &qm_color_space_type_CIEDEFG, &st_cie_defg, pmem,
                                        qx_install_CIEDEFG);
    if (p == nullptr)
        qm_return_error(qm_error_VMerror);
    set_cie_abc_defaults(p, client_data);
    p->RangeDEFG = {{{0, 1}, {0, 1}, {0, 1}, {0, 1}}};
    p->DecodeDEFG = DecodeDEFG_default;
    p->RangeHIJK = {{{0, 1}, {0, 1}, {0, 1}, {0, 1}}};
    set_ctbl_defaults(&p->Table, 4);
    return 0;
}

// Sets only the dimensions and the table pointer; n and m keep their values from
// set_ctbl_defaults. Nothing compares dims with the strings, so the caller must make them agree.
// For a DEFG space with dims 5, 6, 7, 8 and three outputs, that means 5·6 = 30 strings of 7·8·3 =
// 168 bytes.
int qm_cie_defx_set_lookup_table(qm_color_space *pcs, const int *dims,
                                 const qm_const_string *ptable)
{
    if (qm_cie_defg *p = qm_cie_defg_of(pcs)) {
        for (int k = 0; k < 4; ++k)
            p->Table.dims[k] = dims[k];
        // The pointer is stored, not copied, so the descriptors and their strings must remain
        // valid for as long as the record uses them.
        p->Table.table = ptable;
        return 0;
    }
    if (qm_cie_def *p = qm_cie_def_of(pcs)) {
        for (int k = 0; k < 3; ++k)
            p->Table.dims[k] = dims[k];
        // As for DEFG, but dims[3] is neither read nor changed, so the caller may pass an array of
        // three.
        p->Table.table = ptable;
        return 0;
    }
    qm_return_error(qm_error_rangecheck);
}

// ---- Type procedures ----------------------------------------------------------------------------

void qx_init_CIE(qm_client_color *pcc, const qm_color_space *pcs)
{
    qx_init_paint_4(pcc, pcs);
    // The initial values may lie outside the space's own range, so they are restricted at once: a
    // starting 0 with a range of 0.2 to 1 becomes 0.2. Going through pcs->type lets one function
    // serve all four families.
    pcs->type->restrict_color(pcc, pcs);
}

void qx_restrict_CIEA(qm_client_color *pcc, const qm_color_space *pcs)
{
    // The record is used without a null test, here and in the three functions below, so each may
    // be called only for a space of its own family. RangeA is a single range, passed as an array
    // of one.
    restrict_n(pcc, &qm_cie_a_of(pcs)->RangeA, 1);
}
void qx_restrict_CIEABC(qm_client_color *pcc, const qm_color_space *pcs)
{
    restrict_n(pcc, qm_cie_abc_of(pcs)->RangeABC.ranges, 3);
}
void qx_restrict_CIEDEF(qm_client_color *pcc, const qm_color_space *pcs)
{
    restrict_n(pcc, qm_cie_def_of(pcs)->RangeDEF.ranges, 3);
}
void qx_restrict_CIEDEFG(qm_client_color *pcc, const qm_color_space *pcs)
{
    restrict_n(pcc, qm_cie_defg_of(pcs)->RangeDEFG.ranges, 4);
}

const qm_color_space *qx_concrete_space_CIE(const qm_color_space *, const qm_imager_state *pis)
{
    // Without a rendering dictionary, or with one that has no render table, the result is the RGB
    // space. The returned space belongs to the imager state and no count is taken on it.
    if (pis->cie_render != nullptr) {
        const qm_cie_render *pcrd = qm_crd(pis->cie_render);
        if (pcrd->RenderTable.lookup.table != nullptr && pcrd->RenderTable.lookup.m != 3)
            return pis->devicecmyk_cs;
    }
    return pis->devicergb_cs;
}

int qx_install_CIE(qm_color_space *pcs, qm_state *pgs)
{
    // Calls the pointer stored by build, so the space must be CIE-based and its record must have
    // install_cspace set.
    return qm_cie_common_of(pcs)->install_cspace(pcs, pgs);
}

void qx_final_CIEA(qm_color_space *pcs)
{
    final_cie<qm_cie_a>(pcs, "qx_final_CIEA", "qx_adjust_cspace_CIEA");
}
void qx_final_CIEABC(qm_color_space *pcs)
{
    final_cie<qm_cie_abc>(pcs, "qx_final_CIEABC", "qx_adjust_cspace_CIEABC");
}
void qx_final_CIEDEF(qm_color_space *pcs)
{
    final_cie<qm_cie_def>(pcs, "qx_final_CIEDEF", "qx_adjust_cspace_CIEDEF");
}
void qx_final_CIEDEFG(qm_color_space *pcs)
{
    final_cie<qm_cie_defg>(pcs, "qx_final_CIEDEFG", "qx_adjust_cspace_CIEDEFG");
}

// ---- Serialisation ------------------------------------------------------------------------------

int qx_serialize_CIEA(const qm_color_space *pcs, stream *s)
{
    const qm_cie_a *p = qm_cie_a_of(pcs);
    int code;
    // Each step runs only if the one before succeeded, and code keeps the first error. The order
    // written is the common part, RangeA, the A cache and MatrixA.
    if ((code = put_common(pcs, p, s)) < 0 || (code = put_ranges(s, &p->RangeA, 1)) < 0 ||
        (code = put_cache(s, p->caches_DecodeA.floats)) < 0)
        return code;
    return put_floats(s, &p->MatrixA.u, 3);
}

namespace {

int put_abc(const qm_cie_abc *p, stream *s)
{
    int code;
    // The flag is written before it is tested, so the output shows whether the rest follows. When
    // it is set the function returns 0 here, leaving out the caches and the matrix of an identity
    // stage.
    if ((code = put_ranges(s, p->RangeABC.ranges, 3)) < 0 || (code = put_int(s, p->skipABC)) < 0 ||
        p->skipABC)
        return code;
    for (const cie_vector_cache &c : p->caches_DecodeABC.caches)
        if ((code = put_cache(s, c.floats)) < 0)
            return code;
    return put_matrix(s, p->MatrixABC);
}

}  // namespace

int qx_serialize_CIEABC(const qm_color_space *pcs, stream *s)
{
    const qm_cie_abc *p = qm_cie_abc_of(pcs);
    const int code = put_common(pcs, p, s);
    return code < 0 ? code : put_abc(p, s);
}

int qx_serialize_CIEDEF(const qm_color_space *pcs, stream *s)
{
    const qm_cie_def *p = qm_cie_def_of(pcs);
    int code;
    if ((code = put_common(pcs, p, s)) < 0 || (code = put_ranges(s, p->RangeDEF.ranges, 3)) < 0)
        return code;
    // Once the space has been completed these caches hold table coordinates, not plain decoded
    // values, so what is written depends on the table's dimensions too.
    for (const cie_float_cache &c : p->caches_DecodeDEF)
        if ((code = put_cache(s, c)) < 0)
            return code;
    if ((code = put_ranges(s, p->RangeHIJ.ranges, 3)) < 0)
        return code;
    return put_table(s, p->Table);
}

int qx_serialize_CIEDEFG(const qm_color_space *pcs, stream *s)
{
    const qm_cie_defg *p = qm_cie_defg_of(pcs);
    int code;
    if ((code = put_common(pcs, p, s)) < 0 || (code = put_ranges(s, p->RangeDEFG.ranges, 4)) < 0)
        return code;
    for (const cie_float_cache &c : p->caches_DecodeDEFG)
        if ((code = put_cache(s, c)) < 0)
            return code;
    if ((code = put_ranges(s, p->RangeHIJK.ranges, 4)) < 0)
        return code;
    return put_table(s, p->Table);
}

// ---- Ranges -------------------------------------------------------------------------------------

bool check_range(const cie_range *prange, int count)
{
    // The comparison is exact: 0 to 0.999 fails, and so does a range with a NaN at either end.
    for (int k = 0; k < count; ++k)
        if (prange[k].rmin != 0 || prange[k].rmax != 1)
            return false;
    return true;
}

const cie_range *get_cie_range(const qm_color_space *pcs)
{
    // DEFG and DEF must be tested before ABC, because qm_cie_abc_of accepts their records too and
    // would give RangeABC, which bounds a later stage and not the inputs of the space.
    if (const qm_cie_defg *p = qm_cie_defg_of(pcs))
        return p->RangeDEFG.ranges;
    if (const qm_cie_def *p = qm_cie_def_of(pcs))
        return p->RangeDEF.ranges;
    if (const qm_cie_a *p = qm_cie_a_of(pcs))
        return &p->RangeA;
    if (const qm_cie_abc *p = qm_cie_abc_of(pcs))
        return p->RangeABC.ranges;
    return nullptr;
}

bool check_cie_range(const qm_color_space *pcs)
{
    const cie_range *r = get_cie_range(pcs);
    // The null test comes first, so the component count is asked for only when there are ranges.
    // It matches the array returned: one for A, three for ABC and DEF, four for DEFG.
    return r == nullptr || check_range(r, pcs->type->num_components(pcs));
}
