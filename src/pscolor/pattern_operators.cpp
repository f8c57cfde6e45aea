// Pattern colour spaces and PatternType 1 patterns from PostScript: the
// Pattern family of the colour operators, .buildpattern1, and the painting of
// a tile by its PaintProc. The library asks for a tile through zPaintProc,
// which answers remap-colour; the interpreter then runs
// %pattern_paint_prepare, the PaintProc into the tile accumulator and
// %pattern_paint_finish, and retries the painting operator.
#include "pscolor/pattern_operators.h"

#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "device/device_holder.h"
#include "halftone/pattern.h"
#include "halftone/pattern_cache.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iestack.h"
#include "psi/iinit.h"
#include "psi/interp.h"
#include "psi/iutil.h"
#include "transparency/pdf14trans.h"

namespace {

// A pattern instance boxed in VM: the box holds one reference, dropped when
// the collector or restore frees it.
struct pattern_instance_box {
    qm_pattern_instance_t *pinst;
};

void box_finalize(void *vbox)
{
    auto *box = static_cast<pattern_instance_box *>(vbox);
    qm_pattern_instance_t *pinst = box->pinst;
    box->pinst = nullptr;
    if (pinst != nullptr && --pinst->rc.ref_count <= 0)
        pinst->rc.free(pinst->rc.memory, pinst, "pattern_instance_box");
}

}  // namespace

const qm_memory_struct_type_t st_pattern_instance_box =
    qm_st_simple(sizeof(pattern_instance_box), "pattern_instance_box", box_finalize);

namespace {

const qm_pattern1_instance_t *as_p1(const qm_pattern_instance_t *pinst)
{
    return pinst != nullptr && pinst->type == &qm_pattern1_type
               ? static_cast<const qm_pattern1_instance_t *>(pinst)
               : nullptr;
}

int pattern_paint_prepare(i_ctx_t *i_ctx_p);
int pattern_paint_finish(i_ctx_t *i_ctx_p);

// Tells the library to hand the tile to the interpreter.
int zPaintProc(const qm_client_color *, qm_state *pgs)
{
    int_gstate *isp = istate_of(pgs);
    if (isp == nullptr || !r_has_type(&isp->remap_color_info, t_struct))
        return qm_error_here(qm_error_undefined);
    static_cast<int_remap_color_info_t *>(isp->remap_color_info.value.pstruct)->proc =
        pattern_paint_prepare;
    return qm_error_RemapColor;
}

// Closes the accumulator, which frees it once no state holds it. The tile
// ends here: objects a PaintProc took for the accumulator now refer to no
// device. The references the painting held, on the accumulator and on its
// instance, are dropped.
void close_accum(qx_device *adev)
{
    qm_pattern1_instance_t *pinst = qx_pattern_accum_instance(adev);
    qx_device_revoke_holder(adev);
    qm_closedevice(adev);
    rc_decrement(adev, "pattern_paint_cleanup");
    rc_decrement(pinst, "pattern_paint_cleanup");
}

// Closes the accumulator and restores the state the tile was painted in:
// the states down to the level the painting started at go, the PaintProc's
// own unbalanced gsaves with the two of the painting.
int paint_cleanup(i_ctx_t *i_ctx_p, qx_device *adev, int level)
{
    int fcode = 0;
    if (adev != nullptr) {
        close_accum(adev);
    } else {
        qx_device *dev = igs->device;
        fcode = dev->procs.pattern_manage(dev, qx_no_bitmap_id, nullptr,
                                          QX_PATTERN_MANAGE_FINISH_ACCUM);
    }
    int code = 0;
    // A state saved by a save the PaintProc left in effect is not popped
    // (a grestore there would save instead).
    while (code >= 0 && igs->level > level && qm_state_saved(igs) != nullptr)
        code = qm_grestore(igs);
    qx_unset_dev_color(igs);
    return code < 0 ? code : fcode < 0 ? fcode : 0;
}

// The frame of a PaintProc on the execution stack, bottom to top: the mark
// (pattern_paint_cleanup), the graphics-state level the painting started
// at, the pattern instance's id, the accumulator (or null), the operand
// count, pattern_paint_finish, the PaintProc and the pattern dictionary.

// The mark's clean-up when an error unwinds the PaintProc.
int pattern_paint_cleanup(i_ctx_t *i_ctx_p)
{
    const ref *pdev = esp + 4;
    qx_device *adev = r_has_type(pdev, t_struct) ? static_cast<qx_device *>(pdev->value.pstruct)
                                                 : nullptr;
    return paint_cleanup(i_ctx_p, adev, esp[2].value.intval);
}

int pattern_paint_prepare(i_ctx_t *i_ctx_p)
{
    const qm_client_color *pcc = qm_currentcolor(igs);
    auto *pinst = const_cast<qm_pattern1_instance_t *>(as_p1(pcc->pattern));
    const ref *pdict = &istate->pattern[0];
    qm_pattern_instance_t *dinst = nullptr;
    if (pinst == nullptr || !r_has_type(pdict, t_dictionary) ||
        pattern_instance_of(i_ctx_p, pdict, &dinst) < 0 || dinst != pinst)
        return qm_error_here(qm_error_undefined);
    check_estack(8);
    ref dict = *pdict;
    // A PaintProc that paints with its own pattern (directly, or after
    // grestores that reach the state the painting was asked in) would make
    // the tile again for ever.
    for (long i = 2, n = long(ref_stack_count(&e_stack)); i < n; ++i) {
        const ref *ep = ref_stack_index(&e_stack, i);
        if (r_is_estack_mark(ep) && estack_mark_cleanup(ep) == pattern_paint_cleanup) {
            const ref *fid = ref_stack_index(&e_stack, i - 2);
            if (r_has_type(fid, t_integer) && fid->value.intval == int(pinst->id))
                return qm_error_here(qm_error_limitcheck);
        }
    }
    ref *pproc = nullptr;
    if (dict_find_string(&dict, "PaintProc", &pproc) <= 0)
        return qm_error_here(qm_error_undefined);
    ref proc = *pproc;
    qx_device *cdev = igs->device;
    qx_device *adev = nullptr;
    int code = 0;
    bool device_accum = false;
    if (igs->have_pattern_streams) {
        code = cdev->procs.pattern_manage(cdev, pinst->id, pinst, QX_PATTERN_MANAGE_CAN_ACCUM);
        if (code < 0)
            return code;
        device_accum = code > 0;
    }
    if (device_accum) {
        if ((code = qx_pattern_cache_add_dummy_entry(igs, pinst, cdev->color_info.depth)) < 0)
            return code;
    } else {
        // A coloured tile is rendered for the device the pattern was made
        // on and serves only a device of that depth: painting it on another
        // (a PaintProc that changed the device, then drew with an outer
        // pattern) would make the same tile again for ever.
        const qx_device *made_on = pinst->saved != nullptr ? pinst->saved->device : nullptr;
        if (pinst->templat.PaintType == 1 && made_on != nullptr &&
            made_on->color_info.depth != cdev->color_info.depth)
            return qm_error_here(qm_error_rangecheck);
        if ((code = ensure_pattern_cache(igs)) < 0)
            return code;
        adev = qx_pattern_accum_alloc(igs->memory, igs->pattern_cache->memory, pinst,
                                      "pattern_paint_prepare");
        if (adev == nullptr)
            return qm_error_here(qm_error_VMerror);
        if ((code = qm_opendevice(adev)) < 0) {
            qx_pattern_accum_free_unopened(adev, "pattern_paint_prepare");
            return code;
        }
        // The painting holds the accumulator and its instance until the tile
        // is finished, whatever a restore in the PaintProc frees meanwhile.
        rc_increment(adev);
        rc_increment(pinst);
    }
    const int level = igs->level;
    auto undo = [&](int c) {
        if (adev != nullptr)
            close_accum(adev);
        while (igs->level > level && qm_state_saved(igs) != nullptr)
            qm_grestore(igs);
        return c;
    };
    if ((code = qm_gsave(igs)) < 0) {
        if (adev != nullptr)
            close_accum(adev);
        return code;
    }
    if ((code = qm_setgstate(igs, pinst->saved)) < 0)
        return undo(code);
    if (adev != nullptr) {
        if ((code = qm_setdevice_no_init(igs, adev)) < 0)
            return undo(code);
        if (pinst->templat.uses_transparency) {
            // The PaintProc paints into the transparency compositor's
            // buffer, which is the tile.
            if ((code = qm_push_pdf14trans_device(igs)) < 0)
                return undo(code);
        } else if (pinst->templat.PaintType == 1 && (code = qx_erase_colored_pattern(igs)) < 0) {
            return undo(code);
        }
    } else {
        qm_matrix m;
        qm_deviceinitialmatrix(igs->device, &m);
        qm_rect box;
        qm_fixed_rect fbox;
        if ((code = qm_setmatrix(igs, &m)) < 0 ||
            (code = qm_bbox_transform(&pinst->templat.BBox, &m, &box)) < 0)
            return undo(code);
        fbox.p.x = float2fixed_sat(box.p.x);
        fbox.p.y = float2fixed_sat(box.p.y);
        fbox.q.x = float2fixed_sat(box.q.x);
        fbox.q.y = float2fixed_sat(box.q.y);
        if ((code = qx_clip_to_rectangle(igs, &fbox)) < 0 ||
            (code = igs->device->procs.pattern_manage(igs->device, pinst->id, pinst,
                                                      QX_PATTERN_MANAGE_START_ACCUM)) < 0)
            return undo(code);
    }
    // A second level with the tile's state: a grestore in the PaintProc
    // gets that state back rather than the one the painting was asked in
    // (whose pattern colour would paint the tile again, for ever).
    if ((code = qm_gsave(igs)) < 0)
        return undo(code);
    es_ptr ep = esp;
    make_mark_estack(ep + 1, es_other, pattern_paint_cleanup);
    make_int(ep + 2, level);
    make_int(ep + 3, int(pinst->id));
    if (adev != nullptr)
        make_struct(ep + 4, avm_foreign, adev);
    else
        make_null(ep + 4);
    make_int(ep + 5, int(osp - osbot));
    make_op_estack(ep + 6, pattern_paint_finish);
    ref_assign(ep + 7, &proc);
    ref_assign(ep + 8, &dict);
    r_clear_attrs(ep + 8, a_executable);
    esp = ep + 8;
    return o_push_estack;
}

int pattern_paint_finish(i_ctx_t *i_ctx_p)
{
    const ref *pdev = esp - 1;
    qx_device *adev = r_has_type(pdev, t_struct) ? static_cast<qx_device *>(pdev->value.pstruct)
                                                 : nullptr;
    int code = 0;
    if (adev != nullptr) {
        // A transparent tile: the compositor's pop leaves its buffer in the
        // accumulator's transparency record. (A large coloured tile is
        // recorded by a command-list device instead, never transparent.)
        if (!qx_device_is_pattern_clist(adev) &&
            static_cast<const qx_device_pattern_accum *>(adev)->transbuff != nullptr)
            code = qm_pop_pdf14trans_device(igs);
        qx_color_tile *ctile = nullptr;
        if (code >= 0)
            code = qx_pattern_cache_add_entry(igs, adev, &ctile);
    }
    const int depth = esp->value.intval;
    const int level = esp[-3].value.intval;
    const int extra = int(osp - osbot) - depth;
    if (extra > 0)
        pop(extra);
    esp -= 5;
    const int ccode = paint_cleanup(i_ctx_p, adev, level);
    if (code < 0)
        return code;
    if (ccode < 0)
        return ccode;
    return o_pop_estack;
}

// <dict> <matrix> .buildpattern1 <dict> <instance>
int zbuildpattern1(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    qm_matrix mat;
    int code = read_matrix(imemory, op, &mat);
    if (code < 0)
        return code;
    check_type(*op1, t_dictionary);
    check_dict_read(*op1);
    qm_pattern1_template_t templat{};
    qm_pattern1_init(&templat);
    // The XUID values are only compared, never kept: a UID is accepted and
    // let go once the pattern is made.
    code = dict_uid_param(op1, &templat.uid, 1, igs->memory, i_ctx_p);
    if (code < 0)
        return code;
    auto free_uid = [&]() {
        qm_free_object(igs->memory, templat.uid.xvalues, "zbuildpattern1");
        templat.uid.xvalues = nullptr;
    };
    if (code != 1) {
        free_uid();
        return qm_error_here(qm_error_rangecheck);
    }
    bool trans = false;
    float bbox[4];
    ref *pproc = nullptr;
    if ((code = dict_int_param(op1, "PaintType", 1, 2, 0, &templat.PaintType)) < 0 ||
        (code = dict_int_param(op1, "TilingType", 1, 3, 0, &templat.TilingType)) < 0 ||
        (code = dict_bool_param(op1, ".pattern_uses_transparency", false, &trans)) < 0 ||
        (code = dict_floats_param(imemory, op1, "BBox", 4, bbox, nullptr)) <= 0 ||
        (code = dict_float_param(op1, "XStep", 0.0f, &templat.XStep)) != 0 ||
        (code = dict_float_param(op1, "YStep", 0.0f, &templat.YStep)) != 0) {
        free_uid();
        return code < 0 ? code : qm_error_here(qm_error_undefined);
    }
    if (dict_find_string(op1, "PaintProc", &pproc) <= 0) {
        free_uid();
        return qm_error_here(qm_error_undefined);
    }
    if (!r_is_proc(pproc)) {
        free_uid();
        return check_proc_failed(pproc);
    }
    free_uid();
    if (mat.xx * mat.yy == mat.xy * mat.yx)
        return qm_error_here(qm_error_undefinedresult);
    if (!(bbox[0] < bbox[2]) || !(bbox[1] < bbox[3]))
        return qm_error_here(qm_error_rangecheck);
    templat.uses_transparency = trans;
    templat.BBox = {{bbox[0], bbox[1]}, {bbox[2], bbox[3]}};
    templat.PaintProc = zPaintProc;
    // The dictionary itself stays in the Implementation entry; the instance
    // is found from the current colour's dictionary when its tile is painted.
    templat.client_data = nullptr;
    auto *box = static_cast<pattern_instance_box *>(
        qm_alloc_struct(imemory, &st_pattern_instance_box, "int_pattern"));
    if (box == nullptr)
        return qm_error_here(qm_error_VMerror);
    box->pinst = nullptr;
    qm_client_color cc{};
    code = qm_makepattern(&cc, &templat, &mat, igs, nullptr);
    if (code < 0)
        return code;
    box->pinst = cc.pattern;
    make_struct(op, icurrent_space | imemory_new_mask(iimemory) | a_readonly, box);
    return 0;
}

}  // namespace

int pattern_instance_of(i_ctx_t *i_ctx_p, const ref *pdict, qm_pattern_instance_t **ppinst)
{
    ref *pimpl = nullptr;
    int code = dict_find_string(pdict, "Implementation", &pimpl);
    if (code < 0)
        return code;
    if (code == 0)
        return qm_error_here(qm_error_undefined);
    if (!r_is_array(pimpl) || r_size(pimpl) < 1)
        return qm_error_here(qm_error_typecheck);
    ref elt;
    if ((code = array_get(imemory, pimpl, 0, &elt)) < 0)
        return code;
    if (!r_has_type(&elt, t_struct) || elt.value.pstruct == nullptr ||
        r_space(&elt) == avm_foreign ||
        qm_object_type(imemory, elt.value.pstruct) != &st_pattern_instance_box)
        return qm_error_here(qm_error_typecheck);
    qm_pattern_instance_t *pinst = static_cast<pattern_instance_box *>(elt.value.pstruct)->pinst;
    if (pinst == nullptr)
        return qm_error_here(qm_error_typecheck);
    *ppinst = pinst;
    return 0;
}

int pattern_instance_to_ref(i_ctx_t *i_ctx_p, qm_pattern_instance_t *pinst, ref *pref)
{
    auto *box = static_cast<pattern_instance_box *>(
        qm_alloc_struct(imemory, &st_pattern_instance_box, "int_pattern"));
    if (box == nullptr) {
        if (--pinst->rc.ref_count <= 0)
            pinst->rc.free(pinst->rc.memory, pinst, "int_pattern");
        return qm_error_here(qm_error_VMerror);
    }
    box->pinst = pinst;
    make_struct(pref, icurrent_space | imemory_new_mask(iimemory) | a_readonly, box);
    return 0;
}

int setpatternspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int)
{
    if (!qm_have_level2())
        return qm_error_here(qm_error_undefined);
    *cont = 0;
    qm_color_space *base = nullptr;
    if (r_is_array(space)) {
        if (!r_has_attr(space, a_read))
            return qm_error_here(qm_error_invalidaccess);
        if (r_size(space) == 2) {
            base = qm_currentcolorspace(igs);
            if (qm_color_space_num_components(base) < 0)
                return qm_error_here(qm_error_rangecheck);
        } else if (r_size(space) != 1) {
            return qm_error_here(qm_error_rangecheck);
        }
    }
    qm_color_space *pcs = qm_cspace_alloc(igs->memory, &qm_color_space_type_Pattern);
    if (pcs == nullptr)
        return qm_error_here(qm_error_VMerror);
    if (base != nullptr)
        rc_increment_cs(base);
    pcs->base_space = base;
    pcs->params.pattern_has_base = base != nullptr;
    const int code = qm_setcolorspace(igs, pcs);
    rc_decrement_only_cs(pcs, "zsetpatternspace");
    if (code < 0)
        return code;
    make_null(&istate->pattern[0]);
    *stage = 0;
    return 0;
}

int validatepatternspace(i_ctx_t *i_ctx_p, ref *space, bool *more)
{
    if (r_has_type(space, t_name)) {
        *more = false;
        return 0;
    }
    if (!r_is_array(space))
        return qm_error_here(qm_error_typecheck);
    // Checked here as well as at installation, so that a wrong length never
    // leaves its base space installed.
    if (r_size(space) > 2)
        return qm_error_here(qm_error_rangecheck);
    if (r_size(space) > 1) {
        ref next;
        const int code = array_get(imemory, space, 1, &next);
        if (code < 0)
            return code;
        *space = next;
        *more = true;
        return 0;
    }
    *more = false;
    return 0;
}

int patternalternatespace(i_ctx_t *i_ctx_p, ref *space, ref *r, int *)
{
    bool more = false;
    ref s = *space;
    const int code = validatepatternspace(i_ctx_p, &s, &more);
    if (code < 0)
        return code;
    *r = more ? s : *space;
    return 0;
}

int patterncomponent(i_ctx_t *i_ctx_p, ref *, int *n)
{
    const qm_color_space *pcs = qm_currentcolorspace(igs);
    const int c = qm_color_space_num_components(pcs);
    if (c >= 0)
        return qm_error_here(qm_error_typecheck);
    os_ptr op = osp;
    *n = 1;
    if (op >= osbot && r_has_type(op, t_dictionary)) {
        qm_pattern_instance_t *pinst = nullptr;
        const int code = pattern_instance_of(i_ctx_p, op, &pinst);
        if (code < 0)
            return code;
        if (pinst->type->uses_base_space(pinst->type->get_pattern(pinst)))
            *n = -c;
    }
    return 0;
}

int dummyrange(i_ctx_t *, ref *, float *) { return 0; }

int patternbasecolor(i_ctx_t *i_ctx_p, ref *, int base, int *stage, int *cont, int *)
{
    const qm_color_space *pcs = qm_currentcolorspace(igs);
    const qm_pattern_instance_t *pinst = qm_currentcolor(igs)->pattern;
    if (osp < osbot)
        return qm_error_here(qm_error_stackunderflow);
    *stage = 0;
    if (pcs->params.pattern_has_base && pinst != nullptr &&
        pinst->type->uses_base_space(pinst->type->get_pattern(pinst))) {
        pop(1);
        *cont = 1;
        return 0;
    }
    pop(1);
    *cont = 0;
    static const float black[4] = {0, 0, 0, 1};
    static const float zero[3] = {0, 0, 0};
    const float *v = zero;
    int n = 1;
    switch (base) {
    case CURRENT_GRAY:
        n = 1;
        break;
    case CURRENT_HSB:
    case CURRENT_RGB:
        n = 3;
        break;
    case CURRENT_CMYK:
        v = black;
        n = 4;
        break;
    default:
        return qm_error_here(qm_error_undefined);
    }
    os_ptr op = osp;
    push(n);
    for (int i = 0; i < n; ++i)
        make_real(op - n + 1 + i, v[i]);
    return 0;
}

int patternvalidate(i_ctx_t *i_ctx_p, ref *, float *, int)
{
    os_ptr op = osp;
    if (op < osbot)
        return qm_error_here(qm_error_stackunderflow);
    if (!r_has_type(op, t_dictionary) && !r_has_type(op, t_null))
        return qm_error_here(qm_error_typecheck);
    return 0;
}

int pattern_setcolor(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    int n = 0;
    int code = patterncomponent(i_ctx_p, nullptr, &n);
    if (code < 0)
        return code;
    if (!r_has_type(op, t_dictionary) && !r_has_type(op, t_null))
        return check_type_failed(op);
    if (op - osbot + 1 < n)
        return qm_error_here(qm_error_stackunderflow);
    qm_client_color cc{};
    if (r_has_type(op, t_dictionary)) {
        if ((code = pattern_instance_of(i_ctx_p, op, &cc.pattern)) < 0)
            return code;
        if (n > 1 && (code = float_params(op - 1, n - 1, cc.paint_values)) < 0)
            return code;
    }
    ref dict = *op;
    if ((code = qm_setcolor(igs, &cc)) < 0)
        return code;
    ref_assign(&istate->pattern[0], &dict);
    return n;
}

namespace {

int zpcolor_init(i_ctx_t *i_ctx_p)
{
    qx_pattern_cache *pcache = qx_pattern_alloc_cache(igs->memory, qx_pat_cache_default_tiles(),
                                                      qx_pat_cache_default_bits());
    if (pcache == nullptr)
        return qm_error_here(qm_error_VMerror);
    gstate_set_pattern_cache(igs, pcache);
    return 0;
}

}  // namespace

extern const op_def zpcolor_l2_op_defs[] = {{"level2dict", nullptr},
                                            {"2.buildpattern1", zbuildpattern1},
                                            {"0%pattern_paint_prepare", pattern_paint_prepare},
                                            {"0%pattern_paint_finish", pattern_paint_finish},
                                            {nullptr, zpcolor_init}};
