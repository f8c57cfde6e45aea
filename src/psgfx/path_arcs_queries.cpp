// Arcs, tangent arcs, the path queries and rewrites, and pathforall.
#include "gfx/path_arc.h"
#include "gfx/path_rewrite.h"
#include "gfx/path_stroke.h"
#include "psgfx/psgfx.h"
#include "psi/iestack.h"
#include "psi/interp.h"

namespace {

// x y r a1 a2 with a library arc call; popped on success.
int arc_op(i_ctx_t *i_ctx_p, bool clockwise)
{
    os_ptr op = osp;
    double v[5];
    int code = num_params(op, 5, v);
    if (code < 0)
        return code;
    code = clockwise ? qm_arcn(igs, v[0], v[1], v[2], v[3], v[4])
                     : qm_arc(igs, v[0], v[1], v[2], v[3], v[4]);
    if (code < 0)
        return code;
    pop(5);
    return 0;
}

// x1 y1 x2 y2 r with the tangent points in retxy when given.
int arcto_op(i_ctx_t *i_ctx_p, float *retxy)
{
    // Leaves the operands in place, since arct drops all five while arcto writes four results over
    // them.
    os_ptr op = osp;
    double v[5];
    const int code = num_params(op, 5, v);
    if (code < 0)
        return code;
    return qm_arcto(igs, v[0], v[1], v[2], v[3], v[4], retxy);
}

}  // namespace

static int zarc(i_ctx_t *i_ctx_p) { return arc_op(i_ctx_p, false); }
static int zarcn(i_ctx_t *i_ctx_p) { return arc_op(i_ctx_p, true); }

// x1 y1 x2 y2 r arct -
static int zarct(i_ctx_t *i_ctx_p)
{
    const int code = arcto_op(i_ctx_p, nullptr);
    if (code < 0)
        return code;
    pop(5);
    return 0;
}

// x1 y1 x2 y2 r arcto xt1 yt1 xt2 yt2
static int zarcto(i_ctx_t *i_ctx_p)
{
    float t[4];
    const int code = arcto_op(i_ctx_p, t);
    if (code < 0)
        return code;
    // Five operands make room for four results, so no stack check is needed: the slots from osp -
    // 4 to osp - 1 are overwritten and the last one is popped.
    os_ptr op = osp - 4;
    for (int i = 0; i < 4; ++i)
        make_real(op + i, t[i]);
    pop(1);
    return 0;
}

static int zclippath(i_ctx_t *i_ctx_p) { return qm_clippath(igs); }
static int zdashpath(i_ctx_t *i_ctx_p) { return qm_dashpath(igs); }
static int zflattenpath(i_ctx_t *i_ctx_p) { return qm_flattenpath(igs); }
static int zreversepath(i_ctx_t *i_ctx_p) { return qm_reversepath(igs); }
static int zstrokepath(i_ctx_t *i_ctx_p) { return qm_strokepath(igs); }

namespace {

int path_bbox_push(i_ctx_t *i_ctx_p, bool include_moveto, int npop)
{
    // The room needed is the net growth: .pathbbox gives up its boolean and needs three more
    // slots, pathbbox needs four. Check and query come before the pop, so a failure leaves the
    // boolean in place.
    check_ostack(4 - npop);
    qm_rect box{};
    const int code = qm_upathbbox(igs, &box, include_moveto);
    if (code < 0)
        return code;
    pop(npop);
    const double v[4] = {box.p.x, box.p.y, box.q.x, box.q.y};
    return push_reals(i_ctx_p, v, 4);
}

}  // namespace

// bool .pathbbox llx lly urx ury
static int zpathbbox_moveto(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    bool include = false;
    const int code = bool_param(op, &include);
    if (code < 0)
        return code;
    return path_bbox_push(i_ctx_p, include, 1);
}

// - pathbbox llx lly urx ury
static int zpathbbox(i_ctx_t *i_ctx_p) { return path_bbox_push(i_ctx_p, false, 0); }

// ---- pathforall ------------------------------------------------------------
//
// The frame on the execution stack, bottom to top: a loop mark (path_cleanup),
// the move, line, curve and close procedures, the enumerator, and
// %path_continue.

namespace {

void path_enum_free(qm_path_enum *penum)
{
    qm_memory_t *mem = penum->memory;
    qm_path_enum_cleanup(penum);
    qm_free_object(mem, penum, "path_cleanup");
}

int path_cleanup(i_ctx_t *i_ctx_p)
{
    // Runs with esp already below the frame, so esp[1] is the mark, esp[2] to esp[5] the
    // procedures and esp[6] the enumerator.
    auto *penum = static_cast<qm_path_enum *>(esp[6].value.pstruct);
    if (penum != nullptr)
        path_enum_free(penum);
    // Cleared so that a second run finds null instead of freeing twice.
    esp[6].value.pstruct = nullptr;
    return 0;
}

int path_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // Six is the most one segment pushes, for a curve. The check precedes qm_path_enum_next so
    // that a full stack does not lose a segment already stepped over.
    check_ostack(6);
    auto *penum = static_cast<qm_path_enum *>(esp->value.pstruct);
    qm_point pts[3];
    const int code = qm_path_enum_next(penum, pts);
    int proc = 0;
    switch (code) {
    case qs_pe_done:
        // Enumerator, four procedures and mark are dropped by hand, so path_cleanup does not run
        // for them and the enumerator is freed here.
        esp -= 6;
        path_enum_free(penum);
        return o_pop_estack;
    case qs_pe_moveto:
    case qs_pe_lineto:
        push(2);
        make_real(op - 1, float(pts[0].x));
        make_real(op, float(pts[0].y));
        // proc counts down from the enumerator: 1 is close, 2 curve, 3 line, 4 move.
        proc = code == qs_pe_moveto ? 4 : 3;
        break;
    case qs_pe_curveto:
        push(6);
        for (int i = 0; i < 3; ++i) {
            make_real(op - 5 + 2 * i, float(pts[i].x));
            make_real(op - 4 + 2 * i, float(pts[i].y));
        }
        proc = 2;
        break;
    case qs_pe_closepath:
        proc = 1;
        break;
    default:
        return code < 0 ? code : qm_error_here(qm_error_unregistered);
    }
    // The continuation lies under the procedure, so the next segment is fetched when the procedure
    // is done. With both pushed, esp - 2 is the enumerator, and for a curve esp - 4 is the curve
    // procedure.
    push_op_estack(path_continue);
    ++esp;
    ref_assign(esp, esp - 2 - proc);
    return o_push_estack;
}

}  // namespace

// move line curve close pathforall -
static int zpathforall(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(4);
    for (int i = 3; i >= 0; --i)
        check_proc(op[-i]);
    // Eight covers the whole loop: mark, four procedures, enumerator, continuation and the running
    // procedure. path_continue pushes without a check of its own and relies on this.
    check_estack(8);
    qm_memory_t *mem = igs->memory;
    qm_path_enum *penum = qm_path_enum_alloc(mem, "pathforall");
    if (penum == nullptr)
        qm_return_error(qm_error_VMerror);
    const int code = qm_path_enum_copy_init(penum, igs, true);
    if (code < 0) {
        // No mark guards the enumerator yet, so it is freed here.
        qm_free_object(mem, penum, "path_cleanup");
        return code;
    }
    push_mark_estack(es_for, path_cleanup);
    // Pushed from move up to close, the order that the proc numbers in path_continue depend on.
    for (int i = 3; i >= 0; --i) {
        ++esp;
        ref_assign(esp, op - i);
    }
    ++esp;
    make_struct(esp, avm_foreign, penum);
    // The procedures leave the operand stack before the first segment, so its coordinates land
    // directly on the caller's own operands.
    pop(4);
    push_op_estack(path_continue);
    return o_push_estack;
}

extern const op_def zpath1_op_defs[] = {{"5arc", zarc},
                                        {"5arcn", zarcn},
                                        {"5arct", zarct},
                                        {"5arcto", zarcto},
                                        {"0clippath", zclippath},
                                        {"0.dashpath", zdashpath},
                                        {"0flattenpath", zflattenpath},
                                        {"0reversepath", zreversepath},
                                        {"0strokepath", zstrokepath},
                                        {"1.pathbbox", zpathbbox_moveto},
                                        {"0pathbbox", zpathbbox},
                                        {"4pathforall", zpathforall},
                                        {"0%path_continue", path_continue},
                                        {nullptr, nullptr}};
