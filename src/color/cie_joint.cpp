// The joint caches of a CIE space and a CRD, their completion, the
// psconcretize procedures that take a client colour through the space's
// stages, the finishers that end in device fracs or XYZ, and the private
// imager state that converts to XYZ.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "color/cie_render.h"

// Colours of the CIE spaces are turned into device fracs or clipped XYZ through tables that merge
// the stages of the space with those of the rendering. For a graphics state this happens late:
// qm_cie_cs_complete only sets a status, and the first colour that passes check_rendering runs
// qm_cie_jc_complete, which multiplies the matrices together and sets a skip flag for a stage that
// has dropped out. The psconcretize functions do the A, ABC or table stage and hand a vector to
// the remap_finish pointer, which obeys the same flags. Building and finishing must therefore
// change together.
const qm_memory_struct_type_t st_joint_caches =
    qm_st_simple(sizeof(qx_cie_joint_caches), "qx_cie_joint_caches");

namespace {

// Index of the last entry of a cache. Interpolation reads entries i and i + 1, so it is allowed
// only for i below N.
constexpr int N = cie_cache_size - 1;

qx_cie_joint_caches *new_joint_caches(qm_memory_t *mem, client_name_t cname)
{
    auto *pjc = qm_alloc_struct_t<qx_cie_joint_caches>(mem, &st_joint_caches, cname);
    if (pjc == nullptr)
        return nullptr;
    // Zeroing comes before rc_init_free, which sets up the count and the free procedure inside
    // this same block. The caller receives the single reference and stores it in a state.
    std::memset(static_cast<void *>(pjc), 0, sizeof *pjc);
    rc_init_free(pjc, mem, 1, rc_free_struct_only);
    return pjc;
}

const cie_vector3 &column(const cie_matrix3 &m, int j)
{
    return j == 0 ? m.cu : j == 1 ? m.cv : m.cw;
}

// Joint DecodeLMN cache j = the float cache j times column j of the matrix.
void mult_columns(cie_vector_cache3 *pjoint, const cie_float_cache *caches, const cie_matrix3 &mat)
{
    // Each input component gets its own table of vectors, so the sum of one vector from each table
    // is the matrix product. With a decoded value of 0.5 and the column (2, 0, 4), the entry holds
    // (1, 0, 2).
    for (int j = 0; j < 3; ++j)
        cie_cache_mult(&pjoint->caches[j], &column(mat, j), &caches[j], 0.001f);
    cie_cache3_set_interpolation(pjoint);
}

// Common start of psconcretize: 1 when no rendering applies (zeros given),
// 0 when the joint caches are ready, or an error.
int check_rendering(const qm_color_space *pcs, frac *pconc, const qm_imager_state *pis)
{
    // A state that only converts to XYZ works without a rendering, so it must not take this exit.
    if (pis->cie_render == nullptr && !pis->cie_to_xyz_only) {
        pconc[0] = pconc[1] = pconc[2] = frac_0;
        return 1;
    }
    if (pis->cie_joint_caches == nullptr)
        qm_return_error(qm_error_VMerror);
    qx_cie_joint_caches *pjc = qx_jc(pis->cie_joint_caches);
    // Completed caches fit one space only. A colour from another space sends them back to BUILT,
    // so that the points and the PQR samples are made again from that space's white and black
    // points. Where no rendering is set, as an XYZ state may be, that completion returns
    // undefined, so its colours must carry the id of the space it was allocated for.
    if (pjc->status == CIE_JC_STATUS_COMPLETED && pjc->cspace_id != pcs->id)
        pjc->status = CIE_JC_STATUS_BUILT;
    if (pjc->status != CIE_JC_STATUS_COMPLETED) {
        const int code = qm_cie_jc_complete(pis, pcs);
        if (code < 0)
            return code;
    }
    return 0;
}

int finish(cie_vector3 v, frac *pconc, const qm_imager_state *pis, const qm_color_space *pcs)
{
    // A finisher returns the number of components it wrote. The psconcretize functions report 0
    // for success, so the count is dropped here and only errors pass through.
    const int code = qx_jc(pis->cie_joint_caches)->remap_finish(v, pconc, pis, pcs);
    return code < 0 ? code : 0;
}

// The DEF(G) stage: the inputs through their caches into table
// coordinates, the table into three fracs, and those into RangeABC.
// rangecheck when the record has no usable table.
template <int n>
int lookup_table(const qm_client_color *pc, const cie_range *ranges, const cie_float_cache *caches,
                 const color_lookup_table &table, const qm_cie_abc *pabc, cie_vector3 *out)
{
    if (table.table == nullptr || table.m != 3)
        qm_return_error(qm_error_rangecheck);
    for (int k = 0; k < n; ++k)
        if (table.dims[k] < 1)
            qm_return_error(qm_error_rangecheck);
    fixed coords[4];
    for (int k = 0; k < n; ++k) {
        const double v = pc->paint_values[k];
        const cie_float_cache &F = caches[k];
        const double rmin = ranges[k].rmin, rmax = ranges[k].rmax;
        // The negated comparison sends a NaN to 0 together with the values below the range, and
        // std::min holds back those above it. With a range of -1 to 1 and a factor of 50, an input
        // of 0.25 gives x = 62.5, halfway between entries 62 and 63.
        double x = !(v >= rmin) ? 0 : F.params.factor * (std::min(v, rmax) - rmin);
        const int i = cie_clamp_index(x, N);
        double value = F.values[i];
        // Entry i + 1 does not exist at i = N, so the last value is taken without interpolation.
        if (x - i != 0 && i < N)
            value += (x - i) * (F.values[i + 1] - F.values[i]);
        const double tdim = table.dims[k] - 1;
        // The coordinate must stay within 0 to dims - 1, the entries the table has in this
        // direction. A NaN from the cache becomes 0.
        value = !(value > 0) ? 0 : value > tdim ? tdim : value;
        // Table coordinates carry 8 fraction bits: 2.5 becomes 640.
        coords[k] = (fixed)(value * 256);
    }
    frac f[4];
    qx_color_interpolate_linear(coords, &table, f);
    const cie_range *abc = pabc->RangeABC.ranges;
    // The table gives fracs from 0 to frac_1, and the ABC stage that follows works on values in
    // RangeABC. With a range of -1 to 1, half of frac_1 comes out as 0.
    out->u = abc[0].rmin + (abc[0].rmax - abc[0].rmin) * f[0] / frac_1;
    out->v = abc[1].rmin + (abc[1].rmax - abc[1].rmin) * f[1] / frac_1;
    out->w = abc[2].rmin + (abc[2].rmax - abc[2].rmin) * f[2] / frac_1;
    return 0;
}

}  // namespace

// ---- The joint caches of a state -----------------------------------------------------

qx_cie_joint_caches *qx_unshare_cie_caches(qm_state *pgs)
{
    qx_cie_joint_caches_t *old = pgs->cie_joint_caches;
    // The caches may be changed in place only when this state is their one holder and they lie in
    // its own memory. Otherwise a state that shares them would see its status and tables change
    // under it.
    if (old != nullptr && old->rc.ref_count <= 1 && old->rc.memory == pgs->memory)
        return qx_jc(old);
    // The new block is allocated before the old reference is dropped, so a failure leaves the
    // state with the caches it had. Nothing is copied from the old caches.
    qx_cie_joint_caches *pjc = new_joint_caches(pgs->memory, "qx_unshare_cie_caches");
    if (pjc == nullptr)
        return nullptr;
    // The old caches go when nothing else holds them.
    rc_decrement(old, "qx_unshare_cie_caches");
    pgs->cie_joint_caches = pjc;
    return pjc;
}

int qm_cie_cs_complete(qm_state *pgs, bool init)
{
    qx_cie_joint_caches *pjc = qx_unshare_cie_caches(pgs);
    if (pjc == nullptr)
        qm_return_error(qm_error_VMerror);
    // The status decides how much the next completion does. BUILT computes the points and samples
    // TransformPQR again; INITIALIZED goes straight to multiplying the matrices and relies on the
    // PQR samples that are there.
    pjc->status = init ? CIE_JC_STATUS_BUILT : CIE_JC_STATUS_INITIALIZED;
    return 0;
}

qx_cie_joint_caches *qx_currentciecaches(const qm_imager_state *pis)
{
    return pis->cie_joint_caches ? qx_jc(pis->cie_joint_caches) : nullptr;
}

const qm_cie_common *cie_cs_common_abc(const qm_color_space *pcs, const qm_cie_abc **ppabc)
{
    *ppabc = nullptr;
    // An Indexed or similar space is resolved through its chain of base spaces, and the first CIE
    // record found wins. For a CIEBasedA record *ppabc stays null, which is how qm_cie_jc_complete
    // tells that there is no ABC stage to merge.
    for (const qm_color_space *p = pcs; p != nullptr; p = p->base_space) {
        if (const qm_cie_abc *abc = qm_cie_abc_of(p)) {
            *ppabc = abc;
            return abc;
        }
        if (const qm_cie_a *a = qm_cie_a_of(p))
            return a;
    }
    return nullptr;
}

const qm_cie_common *qm_cie_cs_common(const qm_state *pgs)
{
    const qm_cie_abc *ignore;
    return cie_cs_common_abc(pgs->color[0].color_space, &ignore);
}

bool qx_color_space_needs_cie_caches(const qm_color_space *pcs)
{
    for (const qm_color_space *p = pcs; p != nullptr; p = p->base_space) {
        switch (p->type->index) {
        case qm_color_space_index_CIEA:
        case qm_color_space_index_CIEABC:
        case qm_color_space_index_CIEDEF:
        case qm_color_space_index_CIEDEFG:
            return true;
        // The continue below belongs to the for loop, so these spaces are judged by their base. An
        // Indexed space over CIEABC gives true, one over a kind not listed here gives false, and
        // so does a chain that ends without an answer.
        case qm_color_space_index_DevicePixel:
        case qm_color_space_index_DeviceN:
        case qm_color_space_index_Separation:
        case qm_color_space_index_Indexed:
        case qm_color_space_index_Pattern:
            continue;
        default:
            return false;
        }
    }
    return false;
}

int qm_cie_compute_points_sd(qx_cie_joint_caches *pjc, const qm_cie_common *pcie,
                             const qm_cie_render *pcrd)
{
    // ws and bs take the white and black points of the space, wd and bd those of the rendering.
    // The PQR forms of the latter are copied from wdpqr and bdpqr, which qm_cie_render_init
    // computes, so the CRD must have passed that step.
    cie_wb_pair &p = pjc->points_sd;
    p.ws.xyz = pcie->points.WhitePoint;
    cie_mult3(&p.ws.xyz, &pcrd->MatrixPQR, &p.ws.pqr);
    p.bs.xyz = pcie->points.BlackPoint;
    cie_mult3(&p.bs.xyz, &pcrd->MatrixPQR, &p.bs.pqr);
    p.wd.xyz = pcrd->points.WhitePoint;
    p.wd.pqr = pcrd->wdpqr;
    p.bd.xyz = pcrd->points.BlackPoint;
    p.bd.pqr = pcrd->bdpqr;
    return 0;
}

int qm_cie_jc_complete(const qm_imager_state *pis, const qm_color_space *pcs)
{
    const qm_cie_abc *pabc;
    const qm_cie_common *pcie = cie_cs_common_abc(pcs, &pabc);
    const qm_cie_render *pcrd = pis->cie_render ? qm_crd(pis->cie_render) : nullptr;
    if (pis->cie_joint_caches == nullptr)
        qm_return_error(qm_error_VMerror);
    qx_cie_joint_caches *pjc = qx_jc(pis->cie_joint_caches);
    if (pcie == nullptr || pcrd == nullptr)
        qm_return_error(qm_error_undefined);
    // When both ids are those of the last completion, the saved status comes back and nothing is
    // rebuilt, even if qm_cie_cs_complete has lowered the status in the meantime.
    if (pjc->cspace_id == pcs->id && pjc->render_id == pcrd->id)
        pjc->status = pjc->id_status;
    if (pjc->status == CIE_JC_STATUS_COMPLETED)
        return 0;
    if (pjc->status == CIE_JC_STATUS_BUILT) {
        qm_cie_compute_points_sd(pjc, pcie, pcrd);
        // With tpqr_from_cache nothing is sampled, and the values already in the cache are used as
        // they are.
        if (pcrd->TransformPQR.proc != tpqr_from_cache) {
            for (int j = 0; j < 3; ++j) {
                cie_float_cache *pcf = &pjc->TransformPQR.caches[j].floats;
                cie_sample_loop_params lp;
                qm_cie_cache_init(&pcf->params, &lp, &pcrd->RangePQR.ranges[j], "TransformPQR");
                for (int i = 0; i <= lp.N; ++i) {
                    // Weighting both ends, rather than adding a step each time, keeps rounding
                    // errors from building up. With A = -1, B = 1 and N = 4, i = 3 gives (-1 + 3)
                    // / 4 = 0.5.
                    const float x = ((float)(lp.N - i) * lp.A + (float)i * lp.B) / (float)lp.N;
                    float out = 0;
                    // The procedure is read each time: a lookup by name
                    // replaces itself by the procedure it finds.
                    const int code = pcrd->TransformPQR.proc(j, x, &pjc->points_sd, pcrd, &out);
                    if (code < 0)
                        return code;
                    pcf->values[i] = out;
                }
                // This is read after the loop, when a lookup by name has already put the procedure
                // it found into the CRD.
                pcf->params.is_identity = pcrd->TransformPQR.proc == tpqr_identity;
            }
        }
    }
    pjc->remap_finish = qx_cie_real_remap_finish;
    cie_matrix3 E;
    const bool lmn_identity = pcrd->caches.EncodeLMN.caches[0].floats.params.is_identity &&
                              pcrd->caches.EncodeLMN.caches[1].floats.params.is_identity &&
                              pcrd->caches.EncodeLMN.caches[2].floats.params.is_identity;
    // An identity EncodeLMN lets the ABC matrix be multiplied in here, and the finisher leaves out
    // that lookup. MatrixABCEncode already contains the cache factors, so on both paths the
    // finisher ends with positions in the EncodeABC caches.
    if (lmn_identity) {
        cie_matrix_mult3(&pcrd->MatrixABCEncode, &pcrd->MatrixPQR_inverse_LMN, &E);
        pjc->skipEncodeLMN = 1;
    } else {
        E = pcrd->MatrixPQR_inverse_LMN;
        pjc->skipEncodeLMN = 0;
    }
    cache3_set_linear(&pjc->TransformPQR);
    cie_matrix3 M2, M3;
    // The right-hand matrix applies first: M2 takes the decoded LMN of the space to XYZ and from
    // there to PQR.
    cie_matrix_mult3(&pcrd->MatrixPQR, &pcie->MatrixLMN, &M2);
    // Without a PQR curve, everything after DecodeLMN is linear and fits in the one matrix M3.
    // With a curve, M3 has to stop at PQR, and the remainder E goes into the TransformPQR tables.
    if (pjc->TransformPQR.caches[0].floats.params.is_identity &&
        pjc->TransformPQR.caches[1].floats.params.is_identity &&
        pjc->TransformPQR.caches[2].floats.params.is_identity) {
        cie_matrix_mult3(&E, &M2, &M3);
        pjc->skipPQR = 1;
    } else {
        M3 = M2;
        // The samples are held to RangePQR before the multiplication, because afterwards the table
        // entries are no longer PQR values.
        for (int j = 0; j < 3; ++j)
            cie_cache_restrict(&pjc->TransformPQR.caches[j].floats, &pcrd->RangePQR.ranges[j]);
        cie_cache_mult3(&pjc->TransformPQR, &E, 0.001f);
        pjc->skipPQR = 0;
    }
    const bool lmn_decode_identity = pcie->caches_DecodeLMN[0].params.is_identity &&
                                     pcie->caches_DecodeLMN[1].params.is_identity &&
                                     pcie->caches_DecodeLMN[2].params.is_identity;
    // A DecodeLMN curve stands between the ABC matrix and M3, so the two cannot be merged. The ABC
    // stage is then left to the psconcretize functions unless the record itself says that it can
    // be skipped.
    if (!lmn_decode_identity) {
        mult_columns(&pjc->DecodeLMN, pcie->caches_DecodeLMN, M3);
        pjc->skipDecodeLMN = 0;
        pjc->skipDecodeABC = pabc != nullptr && pabc->skipABC;
    } else if (pabc == nullptr) {
        // A CIEBasedA colour still needs its own DecodeA lookup, so that stage stays. What is left
        // is M3 alone, which needs no table when it is the identity.
        pjc->skipDecodeABC = 0;
        pjc->skipDecodeLMN = M3.is_identity;
        if (!M3.is_identity)
            mult_columns(&pjc->DecodeLMN, pcie->caches_DecodeLMN, M3);
    } else {
        // The ABC decoding moves into the joint cache.
        cie_matrix3 M4;
        // With no LMN curve in between, both matrices become one and the DecodeLMN tables take
        // undecoded ABC values. skipDecodeABC must be 1 here, or the psconcretize functions would
        // decode a colour that these tables decode as well.
        cie_matrix_mult3(&M3, &pabc->MatrixABC, &M4);
        for (int j = 0; j < 3; ++j)
            cie_cache_mult(&pjc->DecodeLMN.caches[j], &column(M4, j),
                           &pabc->caches_DecodeABC.caches[j].floats, 0.001f);
        cie_cache3_set_interpolation(&pjc->DecodeLMN);
        pjc->skipDecodeLMN = 0;
        pjc->skipDecodeABC = 1;
    }
    // The ids and the status are set last, so that an error return above does not mark the caches
    // as completed.
    pjc->cspace_id = pcs->id;
    pjc->render_id = pcrd->id;
    pjc->status = pjc->id_status = CIE_JC_STATUS_COMPLETED;
    return 0;
}

// ---- psconcretize ----------------------------------------------------------------------

int qx_cie_check_rendering(const qm_color_space *pcs, frac *pconc, const qm_imager_state *pis)
{
    return check_rendering(pcs, pconc, pis);
}

int qx_psconcretize_CIEA(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                         const qm_imager_state *pis)
{
    int code = check_rendering(pcs, pconc, pis);
    // A code of 1 means that pconc already holds zeros, which counts as success for the caller.
    if (code != 0)
        return code < 0 ? code : 0;
    const qm_cie_a *pcie = qm_cie_a_of(pcs);
    if (pcie == nullptr)
        qm_return_error(qm_error_rangecheck);
    const float a = pc->paint_values[0];
    cie_vector3 v;
    if (qx_jc(pis->cie_joint_caches)->skipDecodeABC) {
        v = {a, a, a};
    } else {
        const cie_vector_cache &c = pcie->caches_DecodeA;
        int j;
        if (!(a > c.vparams.base))
            j = 0;
        else if (a >= c.vparams.limit)
            j = N;
        else
            j = cie_clamp_index((double)(a - c.vparams.base) * c.vparams.factor, N);
        v = c.vecs[j];
    }
    return finish(v, pconc, pis, pcs);
}

int qx_psconcretize_CIEABC(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                           const qm_imager_state *pis)
{
    int code = check_rendering(pcs, pconc, pis);
    if (code != 0)
        return code < 0 ? code : 0;
    const qm_cie_abc *pcie = qm_cie_abc_of(pcs);
    if (pcie == nullptr)
        qm_return_error(qm_error_rangecheck);
    cie_vector3 v = {pc->paint_values[0], pc->paint_values[1], pc->paint_values[2]};
    // The vector goes on undecoded when the flag is set, because the ABC stage is then part of the
    // joint tables or has no effect.
    if (!qx_jc(pis->cie_joint_caches)->skipDecodeABC)
        cie_lookup_mult3(&v, &pcie->caches_DecodeABC);
    return finish(v, pconc, pis, pcs);
}

namespace {

// DEF(G): through the table into ABC, then as CIEBasedABC.
template <int n, class Rec>
int psconcretize_defx(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                      const qm_imager_state *pis, const Rec *pcie, const cie_range *ranges,
                      const cie_float_cache *caches)
{
    int code = check_rendering(pcs, pconc, pis);
    if (code != 0)
        return code < 0 ? code : 0;
    // The callers pass null ranges and caches along with a null record, so this test has to come
    // before lookup_table reads them.
    if (pcie == nullptr)
        qm_return_error(qm_error_rangecheck);
    cie_vector3 v;
    if ((code = lookup_table<n>(pc, ranges, caches, pcie->Table, pcie, &v)) < 0)
        return code;
    if (!qx_jc(pis->cie_joint_caches)->skipDecodeABC)
        cie_lookup_mult3(&v, &pcie->caches_DecodeABC);
    return finish(v, pconc, pis, pcs);
}

}  // namespace

int qx_psconcretize_CIEDEF(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                           const qm_imager_state *pis)
{
    const qm_cie_def *p = qm_cie_def_of(pcs);
    return psconcretize_defx<3>(pc, pcs, pconc, pis, p, p ? p->RangeDEF.ranges : nullptr,
                                p ? p->caches_DecodeDEF : nullptr);
}

int qx_psconcretize_CIE(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                        const qm_imager_state *pis)
{
    switch (pcs->type->index) {
    case qm_color_space_index_CIEA:
        return qx_psconcretize_CIEA(pc, pcs, pconc, pis);
    case qm_color_space_index_CIEABC:
        return qx_psconcretize_CIEABC(pc, pcs, pconc, pis);
    case qm_color_space_index_CIEDEF:
        return qx_psconcretize_CIEDEF(pc, pcs, pconc, pis);
    default:
        // Any other space also arrives here and gets a rangecheck if qm_cie_defg_of finds no
        // record for it.
        return qx_psconcretize_CIEDEFG(pc, pcs, pconc, pis);
    }
}

int qx_psconcretize_CIEDEFG(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                            const qm_imager_state *pis)
{
    const qm_cie_defg *p = qm_cie_defg_of(pcs);
    return psconcretize_defx<4>(pc, pcs, pconc, pis, p, p ? p->RangeDEFG.ranges : nullptr,
                                p ? p->caches_DecodeDEFG : nullptr);
}

// ---- Finishers ---------------------------------------------------------------------------

int qx_cie_remap_finish(cie_vector3 vec3, frac *pconc, const qm_imager_state *pis,
                        const qm_color_space *pcs)
{
    return qx_jc(pis->cie_joint_caches)->remap_finish(vec3, pconc, pis, pcs);
}

int qx_cie_real_remap_finish(cie_vector3 vec3, frac *pconc, const qm_imager_state *pis,
                             const qm_color_space *)
{
    const qm_cie_render *pcrd = qm_crd(pis->cie_render);
    const qx_cie_joint_caches *pjc = qx_jc(pis->cie_joint_caches);
    // The tables have to be applied in this order, since each one contains the matrix that leads
    // to the input of the next. A skipped stage has had its matrix merged into an earlier table.
    if (!pjc->skipDecodeLMN)
        cie_lookup_mult3(&vec3, &pjc->DecodeLMN);
    if (!pjc->skipPQR)
        cie_lookup_mult3(&vec3, &pjc->TransformPQR);
    if (!pjc->skipEncodeLMN)
        cie_lookup_mult3(&vec3, &pcrd->caches.EncodeLMN);
    const float v[3] = {vec3.u, vec3.v, vec3.w};
    int pos[3];
    // The matrices already contain the cache factor, so the value less EncodeABC_base is a cache
    // position, kept here with 10 fraction bits. A position of 100.5 becomes 102912, which splits
    // into entry 100 and fraction 512, halfway to entry 101.
    for (int j = 0; j < 3; ++j)
        pos[j] = cie_clamp_index(((double)v[j] - pcrd->EncodeABC_base[j]) * 1024, N * 1024);
    const color_lookup_table &table = pcrd->RenderTable.lookup;
    if (table.table == nullptr) {
        for (int j = 0; j < 3; ++j) {
            const frac *f = pcrd->caches.EncodeABC[j].fracs.values;
            const int i = pos[j] >> 10, fr = pos[j] & 1023;
            // At the top position f[i + 1] would lie past the end of the cache, so the last entry
            // is used alone.
            pconc[j] = pos[j] >= N * 1024 ? f[N] : (frac)(f[i] + (((f[i + 1] - f[i]) * fr) >> 10));
        }
        return 3;
    }
    fixed t[3];
    for (int j = 0; j < 3; ++j) {
        const std::int32_t *ix = pcrd->caches.EncodeABC[j].ints.values;
        const int i = pos[j] >> 10, fr = pos[j] & 1023;
        if (pos[j] >= N * 1024) {
            // The ints have 10 fraction bits and table coordinates have 8, hence the shift by 2:
            // 4096 becomes 1024, which is entry 4 in both forms.
            t[j] = ix[N] >> 2;
        } else {
            // The product is formed in 64 bits, because a difference above about 2.1 million times
            // a fraction of 1023 does not fit in 32.
            const std::int64_t step = ((std::int64_t)(ix[i + 1] - ix[i]) * fr) >> 10;
            t[j] = (std::int32_t)((ix[i] + step) >> 2);
        }
    }
    qx_color_interpolate_linear(t, &table, pconc);
    const int m = table.m;
    if (!pcrd->caches.RenderTableT_is_identity) {
        for (int k = 0; k < 3 || (k == 3 && m >= 4); ++k) {
            // The clamp bounds the index computed on the next line. A frac of 4096 gives (1 +
            // 4096) >> 6 = 64.
            const int f = std::clamp<int>(pconc[k], 0, frac_1);
            pconc[k] = pcrd->caches.RenderTableT[k].values[((f >> 12) + f) >> 6];
        }
    }
    return m;
}

frac float2frac_clamp(double x)
{
    // Written as a negation so that a NaN becomes frac_0 too, instead of reaching the conversion
    // to an integer.
    if (!(x > 0))
        return frac_0;
    if (x >= 1)
        return frac_1;
    // Adding half a step before the conversion rounds to the nearest frac; the conversion alone
    // would round down.
    return (frac)((x + 0.5 / frac_1) * frac_1);
}

int qx_cie_xyz_remap_finish(cie_vector3 vec3, frac *pconc, const qm_imager_state *pis,
                            const qm_color_space *)
{
    const qx_cie_joint_caches *pjc = qx_jc(pis->cie_joint_caches);
    // In a state from qx_cie_to_xyz_alloc these tables contain only the space's own MatrixLMN, so
    // the result is XYZ. A frac cannot hold less than 0 or more than 1, so an X of 1.2 is stored
    // as frac_1.
    if (!pjc->skipDecodeLMN)
        cie_lookup_mult3(&vec3, &pjc->DecodeLMN);
    pconc[0] = float2frac_clamp(vec3.u);
    pconc[1] = float2frac_clamp(vec3.v);
    pconc[2] = float2frac_clamp(vec3.w);
    return 3;
}

// ---- The XYZ imager state -------------------------------------------------------------------

int qx_cie_to_xyz_alloc(qm_imager_state **ppis, const qm_color_space *pcs, qm_memory_t *mem)
{
    auto *pis = qm_alloc_struct_t<qm_imager_state>(mem, &st_imager_state,
                                                   "qx_cie_to_xyz_alloc(imager state)");
    if (pis == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(pis), 0, sizeof *pis);
    if (qm_imager_state_initialize(pis, mem) < 0) {
        qm_free_object(mem, pis, "qx_cie_to_xyz_alloc(imager state)");
        qm_return_error(qm_error_VMerror);
    }
    qx_cie_joint_caches *pjc = new_joint_caches(mem, "qx_cie_to_xyz_free(joint caches)");
    if (pjc == nullptr) {
        // From here on the state has been initialised and may hold counted parts, so it is
        // released before its block is freed.
        qm_imager_state_release(pis);
        qm_free_object(mem, pis, "qx_cie_to_xyz_alloc(imager state)");
        qm_return_error(qm_error_VMerror);
    }
    const qm_cie_abc *pabc;
    const qm_cie_common *pcie = cie_cs_common_abc(pcs, &pabc);
    if (pcie != nullptr)
        mult_columns(&pjc->DecodeLMN, pcie->caches_DecodeLMN, pcie->MatrixLMN);
    pjc->skipDecodeLMN = 0;
    pjc->skipDecodeABC = pabc != nullptr && pabc->skipABC;
    pjc->remap_finish = qx_cie_xyz_remap_finish;
    // The matching id and the COMPLETED status keep check_rendering from calling
    // qm_cie_jc_complete, which needs a rendering and would replace remap_finish with the device
    // finisher.
    pjc->cspace_id = pcs->id;
    pjc->status = CIE_JC_STATUS_COMPLETED;
    pis->cie_joint_caches = pjc;
    pis->cie_to_xyz_only = 1;
    *ppis = pis;
    return 0;
}

void qx_cie_to_xyz_free(qm_imager_state *pis)
{
    // The allocator is read before the release because it is still needed to free the block
    // itself.
    qm_memory_t *mem = pis->memory;
    // Every counted part, the joint caches included, is dropped with the state.
    qm_imager_state_release(pis);
    qm_free_object(mem, pis, "qx_cie_to_xyz_free(imager state)");
}
