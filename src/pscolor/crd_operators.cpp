// Colour rendering dictionary operators: type 1 CRDs built from PostScript
// with their EncodeLMN, EncodeABC and RenderTable T procedures sampled by
// the interpreter, device CRDs (type 101) read as parameter lists, setting
// and reporting the current CRD, and the TransformPQR loading into the
// joint caches with the von Kries scaling procedures.
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "pscolor/cie_builders.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iestack.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/iparam.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

// Four points of six reals. The X Y Z P Q R order lets one flat array be cut into four sub-arrays,
// each starting at a multiple of 6.
constexpr int tpqr_points = 24;  // ws, bs, wd, bd: X Y Z P Q R each
// One block per PQR component: a four-element procedure body followed by its 24 reals, so 28 refs.
constexpr int tpqr_stride = 4 + tpqr_points;
// Three procedure refs first, then the three blocks, at elements 3, 31 and 59.
constexpr int tpqr_array_size = 3 + 3 * tpqr_stride;  // 87

int cie_render_finish(i_ctx_t *i_ctx_p);
int cie_tpqr_finish(i_ctx_t *i_ctx_p);

// The CRD record of a struct operand, or none.
qm_cie_render *crd_of(i_ctx_t *i_ctx_p, const ref *op)
{
    // The kind is tested as well as the box, because a box may hold a joint-cache record instead
    // of a CRD.
    cie_record_box *box = cie_box_of(i_ctx_p, op);
    return box != nullptr && box->kind == CIE_BOX_CRD ? box->pcrd : nullptr;
}

// The RenderTable value, checked: its size m and, when wanted, its data.
int render_table_param(i_ctx_t *, const ref *pdict, ref *prt, int *pm)
{
    // The result has three outcomes: negative is an error, 1 means the key is absent (prt null, m
    // 0), and 0 means prt and m are filled in. Callers must tell 0 from 1.
    ref *pv = nullptr;
    make_null(prt);
    *pm = 0;
    if (dict_find_string(pdict, "RenderTable", &pv) <= 0)
        return 1;
    int code = check_plain_readable(pv);
    if (code < 0)
        return code;
    const unsigned size = r_size(pv);
    // Elements 0 to 4 must exist before the code below reads the fifth one.
    if (size < 5)
        qm_return_error(qm_error_rangecheck);
    const ref *elts = pv->value.refs;
    for (unsigned i = 5; i < size; ++i) {
        if (!r_is_proc(&elts[i]))
            qm_return_error(qm_error_typecheck);
        if (!r_has_attr(&elts[i], a_execute))
            qm_return_error(qm_error_invalidaccess);
    }
    if (!r_has_type(&elts[4], t_integer))
        qm_return_error(qm_error_typecheck);
    const int m = elts[4].value.intval;
    // The array holds three dimensions, the strings, m and then m procedures. So m = 3 needs
    // exactly 8 elements and m = 4 needs 9.
    if ((m != 3 && m != 4) || size != unsigned(m) + 5)
        qm_return_error(qm_error_rangecheck);
    *prt = *pv;
    *pm = m;
    return 0;
}

// EncodeLMN, EncodeABC, TransformPQR and the RenderTable T procedures (a
// read-only interval of the RenderTable array), null when absent.
int zcrd1_proc_params(i_ctx_t *i_ctx_p, const ref *pdict, ref *procs)
{
    // Fills procs in a fixed order: 0 EncodeLMN, 1 EncodeABC, 2 TransformPQR, 3 the T procedures.
    // The build and set operators rely on these indices.
    const qm_memory_t *mem = imemory;
    int code = dict_proc_array_param(mem, pdict, "EncodeLMN", 3, &procs[0]);
    if (code >= 0)
        code = dict_proc_array_param(mem, pdict, "EncodeABC", 3, &procs[1]);
    if (code < 0)
        return code;
    ref *pv = nullptr;
    // TransformPQR is mandatory: a dictionary without it fails here with undefined, before its
    // elements are examined.
    if (dict_find_string(pdict, "TransformPQR", &pv) <= 0)
        qm_return_error(qm_error_undefined);
    if ((code = dict_proc_array_param(mem, pdict, "TransformPQR", 3, &procs[2])) < 0)
        return code;
    ref rt;
    int m = 0;
    if ((code = render_table_param(i_ctx_p, pdict, &rt, &m)) < 0)
        return code;
    // Stays null when render_table_param returned 1. That is not an error, and the function still
    // returns 0.
    make_null(&procs[3]);
    if (code == 0) {
        procs[3] = rt;
        // Nothing is copied: the interval points into the dictionary's own RenderTable array, past
        // its first five elements. With m = 3 it covers elements 5, 6 and 7. Write access is
        // removed from this ref alone.
        procs[3].value.refs = rt.value.refs + 5;
        r_set_size(&procs[3], unsigned(m));
        r_clear_attrs(&procs[3], a_write);
    }
    return 0;
}

// The render table's dimensions and strings, copied into the CRD.
int render_table_data(i_ctx_t *i_ctx_p, const ref *prt, int m, qm_cie_render *pcrd)
{
    const ref *elts = prt->value.refs;
    int dims[3];
    for (int i = 0; i < 3; ++i) {
        if (!r_has_type(&elts[i], t_integer))
            qm_return_error(qm_error_typecheck);
        // Each axis needs at least two grid points. The lower bound also keeps zero and negative
        // values out of the size_t conversions below.
        if (elts[i].value.intval < 2 || elts[i].value.intval > 65535)
            qm_return_error(qm_error_rangecheck);
        dims[i] = elts[i].value.intval;
    }
    // Bytes per string: there is one string for each step of the first dimension. With dims 16,
    // 16, 16 and m = 3 that is 16 strings of 768 bytes. The factors are widened before
    // multiplying, since 4 * 65535 * 65535 does not fit in 32 bits.
    const std::size_t size = std::size_t(m) * std::size_t(dims[1]) * std::size_t(dims[2]);
    std::vector<const ref *> strings(static_cast<std::size_t>(dims[0]));
    unsigned got = 0;
    int code = cie_table_strings(imemory, &elts[3], unsigned(dims[0]), size, strings.data(), &got);
    if (code < 0)
        return code;
    qm_const_string *table = nullptr;
    // The copy is made with the CRD's own allocator, so the table does not depend on the
    // PostScript strings it came from.
    if ((code = cie_copy_table(pcrd->rc.memory, strings.data(), got, size, &table,
                               "RenderTable table")) < 0)
        return code;
    qm_cie_render_set_owned(pcrd, 0, table);
    color_lookup_table &lt = pcrd->RenderTable.lookup;
    lt.n = 3;
    lt.m = m;
    for (int k = 0; k < 3; ++k)
        lt.dims[k] = dims[k];
    // The table has three inputs, so the fourth dimension is unused.
    lt.dims[3] = 0;
    lt.table = table;
    return 0;
}

void restore_estack(i_ctx_t *i_ctx_p, unsigned depth)
{
    // Drops whatever was pushed since depth was recorded. A stack already at or below that depth
    // is left alone, which also keeps the unsigned subtraction from wrapping.
    const unsigned now = ref_stack_count(&e_stack);
    if (now > depth)
        ref_stack_pop(&e_stack, now - depth);
}

// The identity samples of an absent procedure array, without running any.
void sample_identity(cie_float_cache *pcache, const cie_range &domain)
{
    // Samples through a C++ function, so nothing is pushed for the interpreter and the values are
    // ready on return.
    cie_sample_cache(pcache, domain, "sample_identity", [](float x) { return x; });
    pcache->params.is_identity = 1;
}

// Fills three float caches that sit stride bytes apart, because each is embedded in a larger cache
// structure. Null procs are sampled at once; otherwise the work is left to the interpreter, and
// the caches are not yet valid when this returns.
int load_encode(i_ctx_t *i_ctx_p, const ref *procs, const cie_range3 &domain,
                cie_float_cache *first, std::size_t stride, const ref *pbox,
                const qm_cie_render *pcrd, client_name_t cname)
{
    if (r_has_type(procs, t_null)) {
        for (int k = 0; k < 3; ++k)
            sample_identity(
                reinterpret_cast<cie_float_cache *>(reinterpret_cast<byte *>(first) + k * stride),
                domain.ranges[k]);
        return 0;
    }
    // The target is also described as a byte distance from the start of the CRD, to be used
    // together with the box that holds it.
    const std::size_t offset =
        std::size_t(reinterpret_cast<const byte *>(first) - reinterpret_cast<const byte *>(pcrd));
    return cie_prepare_caches(i_ctx_p, domain.ranges, procs, 3, first, stride, pbox, offset,
                              cie_cache_finish, cname);
}

// <dict> .buildcolorrendering1 <crd>
int zbuildcolorrendering1(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_dictionary);
    if (!r_has_attr(&op->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    // Recorded before anything is pushed, so that a failure can unwind to this depth and the final
    // return can tell whether work is pending.
    const unsigned edepth = ref_stack_count(&e_stack);
    qm_cie_render *pcrd = nullptr;
    // The CRD is allocated in stable memory. This function owns the first reference until the
    // rc_decrement near its end.
    int code = qm_cie_render1_build(&pcrd, qm_memory_stable(igs->memory), ".buildcolorrendering1");
    if (code < 0)
        return code;
    const qm_memory_t *mem = imemory;
    ref procs[4];
    int type = 0, m = 0;
    ref rt;
    make_null(&rt);
    // From here code is carried along: after the first negative value the remaining steps are
    // skipped and the cleanup below runs once.
    code = dict_int_param(op, "ColorRenderingType", 1, 1, 0, &type);
    if (code >= 0)
        code = zcrd1_proc_params(i_ctx_p, op, procs);
    if (code >= 0)
        code = dict_matrix3_param(mem, op, "MatrixLMN", &pcrd->MatrixLMN);
    if (code >= 0)
        code = dict_range3_param(mem, op, "RangeLMN", &pcrd->RangeLMN);
    if (code >= 0)
        code = dict_matrix3_param(mem, op, "MatrixABC", &pcrd->MatrixABC);
    if (code >= 0)
        code = dict_range3_param(mem, op, "RangeABC", &pcrd->RangeABC);
    if (code >= 0)
        code = cie_points_param(mem, op, &pcrd->points);
    if (code >= 0)
        code = dict_matrix3_param(mem, op, "MatrixPQR", &pcrd->MatrixPQR);
    if (code >= 0)
        code = dict_range3_param(mem, op, "RangePQR", &pcrd->RangePQR);
    // A result of 1, no RenderTable, is not negative, so building goes on with a null lookup table
    // and m = 0.
    if (code >= 0 && (code = render_table_param(i_ctx_p, op, &rt, &m)) == 0)
        code = render_table_data(i_ctx_p, &rt, m, pcrd);
    ref box;
    cie_record_box *pbox = nullptr;
    if (code >= 0) {
        // Default procedures stand in until sampling is done; cie_render_finish then swaps in the
        // versions that read the caches.
        pcrd->EncodeLMN = Encode_default;
        pcrd->EncodeABC = Encode_default;
        pcrd->TransformPQR = TransformPQR_default;
        pcrd->RenderTable.T = RenderTableT_default;
        code = qm_cie_render_init(pcrd);
    }
    if (code >= 0 && (code = cie_box_crd(i_ctx_p, pcrd, &box)) >= 0)
        pbox = cie_box_of(i_ctx_p, &box);
    // Pushed before any sampling work. The execution stack is last in, first out, so the finish
    // operator runs after all the procedures pushed later.
    if (code >= 0)
        code = cie_cache_push_finish(i_ctx_p, cie_render_finish, &box);
    if (code >= 0)
        code = load_encode(i_ctx_p, &procs[0], pcrd->DomainLMN,
                           &pcrd->caches.EncodeLMN.caches[0].floats, sizeof(cie_vector_cache), &box,
                           pcrd, "EncodeLMN");
    if (code >= 0)
        code = load_encode(i_ctx_p, &procs[1], pcrd->DomainABC, &pcrd->caches.EncodeABC[0].floats,
                           sizeof(cie_encode_abc_cache), &box, pcrd, "EncodeABC");
    // A non-null table means render_table_data succeeded, so m is 3 or 4 and procs[3] is a real
    // array.
    if (code >= 0 && pcrd->RenderTable.lookup.table != nullptr) {
        bool identity = true;
        // An empty procedure leaves its operand unchanged and so counts as identity. One non-empty
        // procedure is enough to have all m of them sampled.
        for (int j = 0; j < m; ++j)
            identity = identity && r_size(procs[3].value.refs + j) == 0;
        pcrd->caches.RenderTableT_is_identity = identity;
        if (!identity) {
            pbox->heap = pcrd->rc.memory;
            // Room for four sets of samples whatever m is, with set j starting at j *
            // cie_cache_size. The box keeps the buffer because the samples must outlive this call.
            pbox->tvalues = reinterpret_cast<float *>(qm_alloc_bytes(
                pbox->heap, uint(4 * cie_cache_size * sizeof(float)), "RenderTable T"));
            if (pbox->tvalues == nullptr)
                code = qm_error_VMerror;
            static const cie_range unit = {0, 1};
            for (int j = 0; j < m && code >= 0; ++j) {
                // This local is gone before the interpreter runs the procedure, so the samples are
                // directed to the box's buffer by the offset for component j.
                cie_float_cache scratch;
                code = cie_prepare_cache(i_ctx_p, &unit, procs[3].value.refs + j, &scratch, &box,
                                         cie_box_t_offset(j), cie_cache_finish, "RenderTable T");
            }
        }
    }
    if (code < 0) {
        // Pending loops and the finish operator refer to the CRD being abandoned, so they are
        // removed before the reference is dropped.
        restore_estack(i_ctx_p, edepth);
        rc_decrement(pcrd, ".buildcolorrendering1");
        return code;
    }
    rc_decrement(pcrd, ".buildcolorrendering1");  // the box holds it now
    // The dictionary has to be saved before the box overwrites its operand slot.
    ref_assign(&istate->colorrendering_dict, op);
    *op = box;
    // A deeper execution stack means procedures are waiting, and o_push_estack makes the
    // interpreter run them. The finish operator is pushed even when both Encode arrays are absent.
    return ref_stack_count(&e_stack) == edepth ? 0 : o_push_estack;
}

// <crd> %cie_render_finish -
int cie_render_finish(i_ctx_t *i_ctx_p)
{
    // Runs once the samples are in place: converts the T samples, switches the CRD from its
    // default procedures to the cached ones and completes it.
    os_ptr op = osp;
    check_op(1);
    cie_record_box *box = cie_box_of(i_ctx_p, op);
    if (box == nullptr || box->kind != CIE_BOX_CRD || box->pcrd == nullptr)
        qm_return_error(qm_error_typecheck);
    qm_cie_render *pcrd = box->pcrd;
    const color_lookup_table &rt = pcrd->RenderTable.lookup;
    // False without a table, with identity T procedures, or without a sample buffer. In those
    // cases RenderTable.T keeps the procedure it already has.
    const bool t_loaded = rt.table != nullptr && !pcrd->caches.RenderTableT_is_identity &&
                          box->tvalues;
    if (t_loaded) {
        static const cie_range unit = {0, 1};
        for (int j = 0; j < rt.m && j < 4; ++j) {
            cie_float_cache floats;
            cie_sample_loop_params lp;
            // The parameters are set up for the same 0 to 1 domain the T procedures were sampled
            // over. The raw values are then copied in and converted to the fraction form used at
            // lookup.
            qm_cie_cache_init(&floats.params, &lp, &unit, "cie_render_finish");
            std::memcpy(floats.values, box->tvalues + j * cie_cache_size, sizeof floats.values);
            qm_cie_cache_to_fracs(&floats, &pcrd->caches.RenderTableT[j]);
        }
    }
    cache3_set_linear(&pcrd->caches.EncodeLMN);
    pcrd->status = CIE_RENDER_STATUS_SAMPLED;
    pcrd->EncodeLMN = EncodeLMN_from_cache;
    pcrd->EncodeABC = EncodeABC_from_cache;
    if (t_loaded)
        pcrd->RenderTable.T = RenderTableT_from_cache;
    int code = qm_cie_render_complete(pcrd);
    if (code < 0)
        return code;
    // The operand is popped on success alone, so an error leaves it on the stack.
    pop(1);
    return 0;
}

// Loads the TransformPQR caches of the joint caches for the current CRD
// and space, or (without procedures) marks them for rebuilding.
int cie_cache_joint(i_ctx_t *i_ctx_p, const ref *tpqr, const qm_cie_common *pcie, qm_state *pgs)
{
    // Without a CRD there is nothing to join with the colour space, which counts as success.
    if (pgs->cie_render == nullptr)
        return 0;
    // Joint caches can be shared between graphics states, so this state gets its own before
    // anything is written to them.
    qx_cie_joint_caches *pjc = qx_unshare_cie_caches(pgs);
    if (pjc == nullptr)
        qm_return_error(qm_error_VMerror);
    // With no procedures to run, completion happens right here and nothing is pushed. The device
    // CRD operator takes this path by passing a null pointer.
    if (tpqr == nullptr || r_has_type(tpqr, t_null))
        return qm_cie_cs_complete(pgs, true);
    qm_cie_render *pcrd = qm_crd(pgs->cie_render);
    // Must come before the arrays are built, since the white and black point reals below are
    // copied from points_sd.
    int code = qm_cie_compute_points_sd(pjc, pcie, pcrd);
    if (code < 0)
        return code;
    // Both operators are found by name, so these strings must match the entries in the table at
    // the end.
    const ref exec_tpqr = cie_op_ref(i_ctx_p, "%cie_exec_tpqr");
    const ref post_tpqr = cie_op_ref(i_ctx_p, "%cie_post_exec_tpqr");
    if (r_has_type(&exec_tpqr, t_null) || r_has_type(&post_tpqr, t_null))
        qm_return_error(qm_error_undefined);
    ref arr;
    // One allocation holds the three procedures, their bodies and the points, so a single ref on
    // the execution stack covers it all.
    code = qm_alloc_ref_array(imemory, &arr, a_readonly, tpqr_array_size, "cie_cache_common");
    if (code < 0)
        return code;
    // Every element is made a valid ref first, because the steps that follow can fail before the
    // array is filled.
    for (unsigned i = 0; i < tpqr_array_size; ++i)
        make_null(arr.value.refs + i);
    ref jbox;
    if ((code = cie_box_joint(i_ctx_p, pjc, &jbox)) < 0)
        return code;
    // Room for the finish operator, the box and the array pushed below.
    check_estack(3);
    ref *elts = arr.value.refs;
    const cie_wb_pair &wb = pjc->points_sd;
    // XYZ and PQR alternate for each point, in the order Ws, Bs, Wd, Bd. cie_exec_tpqr cuts the
    // array by this order, so the two must change together.
    const cie_vector3 *pts[8] = {&wb.ws.xyz, &wb.ws.pqr, &wb.bs.xyz, &wb.bs.pqr,
                                 &wb.wd.xyz, &wb.wd.pqr, &wb.bd.xyz, &wb.bd.pqr};
    for (int i = 0; i < 3; ++i) {
        // For i = 1 the block starts at element 31 and its reals at 35. The reals run to element
        // 58, just before the next block at 59.
        ref *sub = elts + 3 + tpqr_stride * i;
        ref *reals = sub + 4;
        for (int p = 0; p < 8; ++p) {
            make_real(reals + 3 * p, pts[p]->u);
            make_real(reals + 3 * p + 1, pts[p]->v);
            make_real(reals + 3 * p + 2, pts[p]->w);
        }
        make_tasv(sub, t_array, r_space(&arr) | a_readonly, tpqr_points);
        (sub)->value.refs = reals;
        // The body is: points, the user's procedure, exec, post. A procedure met inside a running
        // body is pushed rather than run, so cie_exec_tpqr finds it on top of the operand stack.
        if ((code = array_get(imemory, tpqr, i, sub + 1)) < 0)
            return code;
        sub[2] = exec_tpqr;
        sub[3] = post_tpqr;
        make_tasv(elts + i, t_array, r_space(&arr) | a_readonly | a_executable, 4);
        (elts + i)->value.refs = sub;
    }
    // These entries lie beneath the sampling work. When that is done the array and then the box go
    // to the operand stack, which gives cie_tpqr_finish its operands in order.
    push_op_estack(cie_tpqr_finish);
    ++esp;
    ref_assign(esp, &jbox);
    ++esp;
    ref_assign(esp, &arr);
    ref procs;
    make_tasv(&procs, t_array, r_space(&arr) | a_readonly, 3);
    (&procs)->value.refs = elts;
    // Measured from the start of the joint caches, since jbox holds those and not the CRD.
    const std::size_t offset =
        std::size_t(reinterpret_cast<const byte *>(&pjc->TransformPQR.caches[0].floats) -
                    reinterpret_cast<const byte *>(pjc));
    // The procedures are sampled over the CRD's RangePQR, one range per component.
    return cie_prepare_caches(i_ctx_p, pcrd->RangePQR.ranges, &procs, 3,
                              &pjc->TransformPQR.caches[0].floats, sizeof(cie_vector_cache), &jbox,
                              offset, cie_cache_finish, "TransformPQR");
}

// <v> <points> <proc> %cie_exec_tpqr <mark> <Ws> <Bs> <Wd> <Bd> <v>, then runs proc
int cie_exec_tpqr(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(3);
    if (!r_has_type(op - 1, t_array) || r_size(op - 1) != tpqr_points)
        return check_type_failed(op - 1);
    // Three operands become six, and the new ones are written above the top before push moves it,
    // so room is checked first.
    check_ostack(4);
    check_estack(1);
    // Copied out because the loop below overwrites the slots they occupy.
    const ref v = op[-2], points = op[-1], proc = op[0];
    make_mark(op - 2);
    for (int p = 0; p < 4; ++p) {
        // Each sub-array shares the storage of points. For p = 2, Wd, it goes to op + 1 and starts
        // at real 12.
        ref *dst = op - 1 + p;
        *dst = points;
        dst->value.refs = points.value.refs + 6 * p;
        r_set_size(dst, 6);
    }
    push(3);
    op[0] = v;
    ++esp;
    // Only the user's procedure is pushed. When it ends, the calling body continues with
    // %cie_post_exec_tpqr.
    ref_assign(esp, &proc);
    return o_push_estack;
}

// <mark> ... <v'> %cie_post_exec_tpqr <v'>
int cie_post_exec_tpqr(i_ctx_t *i_ctx_p)
{
    // The count includes the mark, so 2 means a mark with one result, and anything less is an
    // error.
    const unsigned count = ref_stack_counttomark(&o_stack);
    if (count < 2)
        qm_return_error(qm_error_unmatchedmark);
    const ref result = *osp;
    // Leaves the mark's slot on top, and the result overwrites it. With count 2 one entry is
    // popped; extra values left under the result are discarded too.
    ref_stack_pop(&o_stack, count - 1);
    *osp = result;
    return 0;
}

// <array> <record> %cie_tpqr_finish -
int cie_tpqr_finish(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    cie_record_box *box = cie_box_of(i_ctx_p, op);
    if (box == nullptr || box->kind != CIE_BOX_JOINT)
        qm_return_error(qm_error_typecheck);
    int code = 0;
    // The caches loaded are those of this state; a procedure that changed
    // the state leaves the new one alone.
    if (igs->cie_render != nullptr && box->pjc != nullptr && igs->cie_joint_caches == box->pjc) {
        // The box's reference goes first: held, it would make the caches
        // look shared and completion would start from empty ones.
        rc_decrement(box->pjc, "cie_tpqr_finish");
        // Cleared together with the decrement, so the box no longer refers to a reference it has
        // given up.
        box->pjc = nullptr;
        // Set before completion, now that the TransformPQR caches hold their samples.
        qm_crd(igs->cie_render)->TransformPQR = TransformPQR_from_cache;
        code = qm_cie_cs_complete(igs, false);
    }
    if (code < 0)
        return code;
    pop(2);
    return 0;
}

// The checks of both set operators: <dict> <crd>.
int crd_operands(i_ctx_t *i_ctx_p, qm_cie_render **ppcrd)
{
    os_ptr op = osp;
    check_op(2);
    check_type(op[-1], t_dictionary);
    check_type(*op, t_struct);
    // The operands stay on the stack, so callers can still reach the dictionary; save_crd pops
    // them.
    if ((*ppcrd = crd_of(i_ctx_p, op)) == nullptr)
        qm_return_error(qm_error_typecheck);
    return 0;
}

// Keeps the dictionary and its procedures in the interpreter's state and
// pops both operands.
void save_crd(i_ctx_t *i_ctx_p, const ref *pdict, const ref *procs)
{
    int_gstate *isp = istate;
    // pdict points into the operand stack, so it is copied before the pop. The callers come here
    // after their other steps succeeded, which keeps the operands in place on an error.
    ref_assign(&isp->colorrendering_dict, pdict);
    for (int i = 0; i < 4; ++i)
        ref_assign(&isp->colorrendering_procs[i], &procs[i]);
    pop(2);
}

// <dict> <crd> .setcolorrendering1 -
int zsetcolorrendering1(i_ctx_t *i_ctx_p)
{
    qm_cie_render *pcrd = nullptr;
    int code = crd_operands(i_ctx_p, &pcrd);
    if (code < 0)
        return code;
    os_ptr op = osp;
    const unsigned edepth = ref_stack_count(&e_stack);
    ref procs[4];
    // The dictionary is checked before the graphics state is touched, so a bad one leaves the
    // current CRD in force.
    if ((code = zcrd1_proc_params(i_ctx_p, op - 1, procs)) < 0)
        return code;
    if ((code = qm_setcolorrendering(igs, pcrd)) < 0)
        return code;
    // Joint caches combine a CIE-based colour space with the CRD. Without such a space current,
    // there is nothing to load.
    if (const qm_cie_common *pcie = qm_cie_cs_common(igs)) {
        if ((code = cie_cache_joint(i_ctx_p, &procs[2], pcie, igs)) < 0) {
            restore_estack(i_ctx_p, edepth);
            return code;
        }
    }
    save_crd(i_ctx_p, op - 1, procs);
    // Returns 0 when no sampling was pushed, for example when the current space is not CIE-based.
    return ref_stack_count(&e_stack) == edepth ? 0 : o_push_estack;
}

// <dict> <crd> .setdevicecolorrendering1 -
int zsetdevicecolorrendering1(i_ctx_t *i_ctx_p)
{
    qm_cie_render *pcrd = nullptr;
    int code = crd_operands(i_ctx_p, &pcrd);
    if (code < 0)
        return code;
    os_ptr op = osp;
    if ((code = qm_setcolorrendering(igs, pcrd)) < 0)
        return code;
    if (const qm_cie_common *pcie = qm_cie_cs_common(igs))
        if ((code = cie_cache_joint(i_ctx_p, nullptr, pcie, igs)) < 0)
            return code;
    ref procs[4];
    // Nulls replace the procedures saved for an earlier CRD, as a device CRD has none of its own.
    for (auto &p : procs)
        make_null(&p);
    save_crd(i_ctx_p, op - 1, procs);
    return 0;
}

// <dict> .builddevicecolorrendering1 <crd>
int zbuilddevicecolorrendering1(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_dictionary);
    qm_cie_render *pcrd = nullptr;
    int code =
        qm_cie_render1_build(&pcrd, qm_memory_stable(igs->memory), ".builddevicecolorrendering1");
    if (code < 0)
        return code;
    dict_param_list list;
    if ((code = dict_param_list_read(&list, op, nullptr, false, iimemory)) < 0) {
        rc_decrement(pcrd, ".builddevicecolorrendering1");
        return code;
    }
    code = param_get_cie_render1(pcrd, iparam_as_list(&list), igs->device);
    // Released before code is examined, so success and failure both free the list.
    iparam_list_release(&list);
    ref box;
    if (code >= 0)
        code = cie_box_crd(i_ctx_p, pcrd, &box);
    // On success the box keeps the CRD alive; on failure this gives up the reference taken at
    // creation.
    rc_decrement(pcrd, ".builddevicecolorrendering1");
    if (code < 0)
        return code;
    ref_assign(&istate->colorrendering_dict, op);
    *op = box;
    return 0;
}

// - currentcolorrendering <dict>
int zcurrentcolorrendering(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    *op = istate->colorrendering_dict;
    return 0;
}

// Ws Bs Wd Bd v: bd + (wd − bd)·(v − b)/(w − b) over element index of each.
int ztpqr_scale_wb_common(i_ctx_t *i_ctx_p, int index)
{
    // Maps the source range linearly onto the destination range: v = w gives wd and v = b gives
    // bd. With w = 100, b = 0, wd = 80, bd = 10 and v = 50 the result is 10 + 70 * 0.5 = 45.
    os_ptr op = osp;
    check_op(5);
    double v = 0;
    int code = real_param(op, &v);
    if (code < 0)
        return code;
    double e[4];
    for (int i = 0; i < 4; ++i) {
        // For i = 0 to 3 this is Ws, Bs, Wd and Bd; v is on top.
        const ref *arr = op - 4 + i;
        if (!r_is_array(arr))
            return check_type_failed(arr);
        ref elt;
        if ((code = array_get(imemory, arr, index, &elt)) < 0)
            return code;
        if ((code = real_param(&elt, &e[i])) < 0)
            return code;
    }
    const double w = e[0], b = e[1], wd = e[2], bd = e[3];
    // Equal source white and black would make the divisor zero.
    if (w == b)
        qm_return_error(qm_error_undefinedresult);
    // The result goes into the lowest operand slot, so popping the four above leaves it on top.
    make_real(op - 4, float(bd + (wd - bd) * (v - b) / (w - b)));
    pop(4);
    return 0;
}
// Indices 3, 4 and 5 pick P, Q and R, which follow X, Y and Z in the six-element point arrays.
int ztpqr_scale_wb0(i_ctx_t *i_ctx_p) { return ztpqr_scale_wb_common(i_ctx_p, 3); }
int ztpqr_scale_wb1(i_ctx_t *i_ctx_p) { return ztpqr_scale_wb_common(i_ctx_p, 4); }
int ztpqr_scale_wb2(i_ctx_t *i_ctx_p) { return ztpqr_scale_wb_common(i_ctx_p, 5); }

}  // namespace

// A namespace-scope const has internal linkage in C++ by default; extern makes the table visible
// to other source files. The null pair marks its end.
extern const op_def zcrd_l2_op_defs[] = {
    {"0currentcolorrendering", zcurrentcolorrendering},
    {"2.setcolorrendering1", zsetcolorrendering1},
    {"2.setdevicecolorrendering1", zsetdevicecolorrendering1},
    {"1.buildcolorrendering1", zbuildcolorrendering1},
    {"1.builddevicecolorrendering1", zbuilddevicecolorrendering1},
    {"1%cie_render_finish", cie_render_finish},
    {"3%cie_exec_tpqr", cie_exec_tpqr},
    {"2%cie_post_exec_tpqr", cie_post_exec_tpqr},
    {"1%cie_tpqr_finish", cie_tpqr_finish},
    {"5.TransformPQR_scale_WB0", ztpqr_scale_wb0},
    {"5.TransformPQR_scale_WB1", ztpqr_scale_wb1},
    {"5.TransformPQR_scale_WB2", ztpqr_scale_wb2},
    // The cache loaders of the CIE-based spaces.
    {"0%cie_cache_finish", cie_cache_finish},
    {"0%cie_create_icc", cie_create_icc},
    {"1%cie_space_finish", cie_space_finish},
    {nullptr, nullptr}};
