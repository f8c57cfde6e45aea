// Graphics-state objects (gstate, setgstate, currentgstate and the gstate
// form of copy), the rectangle operators, setbbox and stroke adjustment.
//
// A gstate object is a VM structure holding one ref: a struct ref to a box,
// also in VM, that owns a library state kept outside the collected VM. The
// box frees its state when it is reclaimed or undone by restore, so that
// overwriting a gstate made before a save swaps in a new box (recorded with
// the save machinery) and restore brings the old one back. The state's
// interpreter record lives in the stable VM of the object's space, which
// restore does not touch, so it needs no save records of its own.
#include <vector>

#include "gfx/rect_ops.h"
#include "psgfx/psgfx.h"
#include "psi/igc.h"
#include "psi/isave.h"

namespace {

struct igstate_obj {
    ref gstate;  // struct ref to a gstate_box
};
const qm_memory_struct_type_t st_igstate_obj = {
    sizeof(igstate_obj),  "gstatetype",          nullptr, ref_struct_clear_marks,
    ref_struct_enum_ptrs, ref_struct_reloc_ptrs, nullptr, nullptr};

struct gstate_box {
    qm_state *pgs;     // outside the collected VM
    uint32_t save_id;  // the save current when the box was made (0: none)
};
void gstate_box_finalize(void *vbox)
{
    auto *box = static_cast<gstate_box *>(vbox);
    if (box->pgs != nullptr)
        qm_state_free(box->pgs);
    box->pgs = nullptr;
}
const qm_memory_struct_type_t st_gstate_box =
    qm_st_simple(sizeof(gstate_box), "gstate_box", gstate_box_finalize);

qm_ref_memory *space_memory(i_ctx_t *i_ctx_p, unsigned space)
{
    return idmemory->spaces.memories.indexed[space >> r_space_shift];
}

// invalidaccess when a global target meets an active save, or when any ref
// of the record lies in a space above the target's.
int gstate_check_space(i_ctx_t *i_ctx_p, const int_gstate *isp, unsigned space)
{
    if (space != avm_local && imemory_save_level(iimemory_global) != 0)
        qm_return_error(qm_error_invalidaccess);
    const ref *refs = &isp->dash_pattern_array;
    for (unsigned i = 0; i < int_gstate_num_refs; ++i)
        if (r_space(refs + i) > space)
            qm_return_error(qm_error_invalidaccess);
    return 0;
}

// A box in imem owning a copy of pgs whose record lives in imem; VMerror.
int new_box(i_ctx_t *i_ctx_p, qm_state *pgs, qm_ref_memory *imem, gstate_box **pbox)
{
    auto *box = static_cast<gstate_box *>(qm_alloc_struct(imem, &st_gstate_box, "gstate"));
    if (box == nullptr)
        qm_return_error(qm_error_VMerror);
    box->pgs = qm_state_copy(pgs, pgs->memory);
    box->save_id = alloc_save_current_id(idmemory);
    int code = box->pgs == nullptr ? qm_error_here(qm_error_VMerror)
                                   : istate_move_to(box->pgs, imem);
    if (code < 0) {
        gstate_box_finalize(box);
        qm_free_object(imem, box, "gstate");
        return code;
    }
    *pbox = box;
    return 0;
}

// The gstate object of an operand: typecheck unless one.
int gstate_operand(i_ctx_t *i_ctx_p, const ref *op, igstate_obj **ppobj)
{
    if (!r_has_type(op, t_astruct) && !r_has_type(op, t_struct))
        return check_type_failed(op);
    void *p = op->value.pstruct;
    if (p == nullptr || qm_object_type(imemory, p) != &st_igstate_obj)
        qm_return_error(qm_error_typecheck);
    *ppobj = static_cast<igstate_obj *>(p);
    return 0;
}

qm_state *gstate_state(const igstate_obj *pobj)
{
    return static_cast<gstate_box *>(pobj->gstate.value.pstruct)->pgs;
}

bool is_gstate(i_ctx_t *i_ctx_p, const ref *op)
{
    igstate_obj *pobj = nullptr;
    return (r_has_type(op, t_astruct) || r_has_type(op, t_struct)) &&
           gstate_operand(i_ctx_p, op, &pobj) >= 0;
}

// Overwrites the state of the object at op with a copy of pfrom (the
// current state when current is set): currentgstate and the gstate copy.
int gstate_overwrite(i_ctx_t *i_ctx_p, ref *op, qm_state *pfrom, bool current)
{
    igstate_obj *pobj = nullptr;
    int code = gstate_operand(i_ctx_p, op, &pobj);
    if (code < 0)
        return code;
    if (!r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    qm_ref_memory *imem = space_memory(i_ctx_p, r_space(op));
    ref cont;
    make_struct(&cont, r_space(op), pobj);
    // Unshare: a box made before the save stays for restore to bring back.
    // The new bits of refs inside structures are not cleared by save, so
    // the box itself says under which save it was made.
    const auto *old_box = static_cast<const gstate_box *>(pobj->gstate.value.pstruct);
    if (old_box->save_id != alloc_save_current_id(idmemory)) {
        gstate_box *box = nullptr;
        if ((code = new_box(i_ctx_p, gstate_state(pobj), imem, &box)) < 0)
            return code;
        if ((code = alloc_save_change_in(imem, &cont, reinterpret_cast<ref_packed *>(&pobj->gstate),
                                         "currentgstate")) < 0) {
            gstate_box_finalize(box);
            qm_free_object(imem, box, "gstate");
            return code;
        }
        make_struct(&pobj->gstate, r_space(op) | imemory_new_mask(imem), box);
    }
    qm_state *pto = gstate_state(pobj);
    if ((code = gstate_check_space(i_ctx_p, istate_of(pfrom), r_space(op))) < 0)
        return code;
    code = current ? qm_currentgstate(pto, pfrom) : qm_copygstate(pto, pfrom);
    return code < 0 ? code : 0;
}

// The rectangles of the operands at op: four numbers, or a number array or
// number string of a multiple of four; the count of operands they take.
int rect_get(i_ctx_t *i_ctx_p, const ref *op, std::vector<qm_rect> &rects, int *pnops)
{
    double v[4];
    if (r_has_type(op, t_invalid))  // below the bottom of the operand stack
        qm_return_error(qm_error_stackunderflow);
    if (r_has_type(op, t_integer) || r_has_type(op, t_real)) {
        const int code = num_params(op, 4, v);
        if (code < 0)
            return code;
        rects.push_back({{v[0], v[1]}, {v[0] + v[2], v[1] + v[3]}});
        *pnops = 4;
        return 0;
    }
    int format = 0;
    const int count = gfx_num_array_count(i_ctx_p, op, &format);
    if (count < 0)
        return count;
    if (count % 4 != 0)
        qm_return_error(qm_error_typecheck);
    try {
        rects.reserve(unsigned(count) / 4);
    } catch (const std::bad_alloc &) {
        qm_return_error(qm_error_VMerror);
    }
    for (int i = 0; i < count; i += 4) {
        for (int j = 0; j < 4; ++j) {
            const int code = gfx_num_array_get(i_ctx_p, op, format, unsigned(i + j), &v[j]);
            if (code < 0)
                return code;
        }
        rects.push_back({{v[0], v[1]}, {v[0] + v[2], v[1] + v[3]}});
    }
    *pnops = 1;
    return 0;
}

template <class F>
int rect_op(i_ctx_t *i_ctx_p, F call)
{
    os_ptr op = osp;
    std::vector<qm_rect> rects;
    int nops = 0;
    int code = rect_get(i_ctx_p, op, rects, &nops);
    if (code < 0)
        return code;
    if ((code = call(igs, rects.data(), uint(rects.size()))) < 0)
        return code;
    pop(nops);
    return 0;
}

}  // namespace

bool is_gstate_object(i_ctx_t *i_ctx_p, const ref *op) { return is_gstate(i_ctx_p, op); }

// bool setstrokeadjust -
static int zsetstrokeadjust(i_ctx_t *i_ctx_p) { return set_bool(i_ctx_p, qm_setstrokeadjust); }
static int zcurrentstrokeadjust(i_ctx_t *i_ctx_p)
{
    return push_bool(i_ctx_p, qm_currentstrokeadjust(igs));
}

qm_state *gstate_object_state(i_ctx_t *i_ctx_p, const ref *op)
{
    igstate_obj *pobj = nullptr;
    if (!r_has_type(op, t_astruct) && !r_has_type(op, t_struct))
        return nullptr;
    return gstate_operand(i_ctx_p, op, &pobj) < 0 ? nullptr : gstate_state(pobj);
}

// - gstate gstate
int zgstate(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_ostack(1);
    int code = gstate_check_space(i_ctx_p, istate, icurrent_space);
    if (code < 0)
        return code;
    qm_ref_memory *imem = iimemory;
    auto *pobj = static_cast<igstate_obj *>(qm_alloc_struct(imem, &st_igstate_obj, "gstate"));
    if (pobj == nullptr)
        qm_return_error(qm_error_VMerror);
    gstate_box *box = nullptr;
    if ((code = new_box(i_ctx_p, igs, imem, &box)) < 0) {
        qm_free_object(imem, pobj, "gstate");
        return code;
    }
    make_struct(&pobj->gstate, icurrent_space | imemory_new_mask(imem), box);
    push(1);
    make_astruct(op, a_all | icurrent_space | imemory_new_mask(imem), pobj);
    return 0;
}

// gstate setgstate -
int zsetgstate(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    igstate_obj *pobj = nullptr;
    int code = gstate_operand(i_ctx_p, op, &pobj);
    if (code < 0)
        return code;
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    if ((code = qm_setgstate(igs, gstate_state(pobj))) < 0)
        return code;
    pop(1);
    return 0;
}

// gstate currentgstate gstate
int zcurrentgstate(i_ctx_t *i_ctx_p) { return gstate_overwrite(i_ctx_p, osp, igs, true); }

// gstate1 gstate2 copy gstate2; anything else is the ordinary copy.
int zcopy_gstate(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (!is_gstate(i_ctx_p, op))
        return language_operators().copy(i_ctx_p);
    check_op(2);
    igstate_obj *pfrom = nullptr;
    int code = gstate_operand(i_ctx_p, op - 1, &pfrom);
    if (code < 0)
        return code;
    if (!r_has_attr(op - 1, a_read))
        qm_return_error(qm_error_invalidaccess);
    if ((code = gstate_overwrite(i_ctx_p, op, gstate_state(pfrom), false)) < 0)
        return code;
    ref_assign(op - 1, op);
    pop(1);
    return 0;
}

static int zrectfill(i_ctx_t *i_ctx_p) { return rect_op(i_ctx_p, qm_rectfill); }
static int zrectclip(i_ctx_t *i_ctx_p) { return rect_op(i_ctx_p, qm_rectclip); }
static int zrectappend(i_ctx_t *i_ctx_p) { return rect_op(i_ctx_p, qm_rectappend); }

// rects [matrix] rectstroke -
static int zrectstroke(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_matrix m;
    const bool with_matrix = read_matrix(imemory, op, &m) >= 0;
    std::vector<qm_rect> rects;
    int nops = 0;
    int code = rect_get(i_ctx_p, with_matrix ? op - 1 : op, rects, &nops);
    if (code < 0)
        return code;
    if ((code = qm_rectstroke(igs, rects.data(), uint(rects.size()), with_matrix ? &m : nullptr)) <
        0)
        return code;
    pop(nops + (with_matrix ? 1 : 0));
    return 0;
}

// llx lly urx ury setbbox -
static int zsetbbox(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double v[4];
    int code = num_params(op, 4, v);
    if (code < 0)
        return code;
    if ((code = qm_setbbox(igs, v[0], v[1], v[2], v[3])) < 0)
        return code;
    pop(4);
    return 0;
}

extern const op_def zdps1_l2_op_defs[] = {
    {"level2dict", nullptr},  {"0currentstrokeadjust", zcurrentstrokeadjust},
    {"1rectfill", zrectfill}, {"1rectstroke", zrectstroke},
    {"1rectclip", zrectclip}, {"1.rectappend", zrectappend},
    {"4setbbox", zsetbbox},   {"1setstrokeadjust", zsetstrokeadjust},
    {nullptr, nullptr}};
