// Path construction, clipping and painting operators: each reads its
// numbers and calls one library entry on the current graphics state.
#include "gfx/gstate_paint.h"
#include "gfx/imagepath.h"
#include "gfx/path_stroke.h"
#include "psgfx/psgfx.h"

namespace {

// n numbers to a library call taking them in order; popped on success.
template <int N, class F>
int path_op(i_ctx_t *i_ctx_p, F call)
{
    // The operands lie in call order with the last on top, so v[0] is the deepest: for "3 4
    // moveto" num_params reads downwards from op and v becomes {3, 4}.
    os_ptr op = osp;
    double v[N];
    int code = num_params(op, N, v);
    if (code < 0)
        return code;
    // The operands are still on the stack when the call fails, so an error leaves them as the
    // program pushed them; only the success path reaches the pop.
    if ((code = call(igs, v)) < 0)
        return code;
    pop(N);
    return 0;
}

}  // namespace

static int znewpath(i_ctx_t *i_ctx_p) { return qm_newpath(igs); }

// - currentpoint x y
static int zcurrentpoint(i_ctx_t *i_ctx_p)
{
    // Nothing is pushed when there is no current point; the error code goes back with the stack as
    // it was. On success x is pushed first, so y ends on top.
    qm_point pt{};
    const int code = qm_currentpoint(igs, &pt);
    if (code < 0)
        return code;
    const double v[2] = {pt.x, pt.y};
    return push_reals(i_ctx_p, v, 2);
}

static int zmoveto(i_ctx_t *i_ctx_p)
{
    return path_op<2>(i_ctx_p,
                      [](qm_state *pgs, const double *v) { return qm_moveto(pgs, v[0], v[1]); });
}
static int zrmoveto(i_ctx_t *i_ctx_p)
{
    return path_op<2>(i_ctx_p,
                      [](qm_state *pgs, const double *v) { return qm_rmoveto(pgs, v[0], v[1]); });
}
static int zlineto(i_ctx_t *i_ctx_p)
{
    return path_op<2>(i_ctx_p,
                      [](qm_state *pgs, const double *v) { return qm_lineto(pgs, v[0], v[1]); });
}
static int zrlineto(i_ctx_t *i_ctx_p)
{
    return path_op<2>(i_ctx_p,
                      [](qm_state *pgs, const double *v) { return qm_rlineto(pgs, v[0], v[1]); });
}
static int zcurveto(i_ctx_t *i_ctx_p)
{
    // The six numbers are three points in order: the two control points, then the end point.
    return path_op<6>(i_ctx_p, [](qm_state *pgs, const double *v) {
        return qm_curveto(pgs, v[0], v[1], v[2], v[3], v[4], v[5]);
    });
}
static int zrcurveto(i_ctx_t *i_ctx_p)
{
    return path_op<6>(i_ctx_p, [](qm_state *pgs, const double *v) {
        return qm_rcurveto(pgs, v[0], v[1], v[2], v[3], v[4], v[5]);
    });
}
// Operators without operands need no path_op: nothing is read or popped, so the library's code is
// the result as it stands.
static int zclosepath(i_ctx_t *i_ctx_p) { return qm_closepath(igs); }
static int zinitclip(i_ctx_t *i_ctx_p) { return qm_initclip(igs); }
static int zclip(i_ctx_t *i_ctx_p) { return qm_clip(igs); }
static int zeoclip(i_ctx_t *i_ctx_p) { return qm_eoclip(igs); }

static int zfill(i_ctx_t *i_ctx_p) { return qm_fill(igs); }
static int zeofill(i_ctx_t *i_ctx_p) { return qm_eofill(igs); }
static int zstroke(i_ctx_t *i_ctx_p) { return qm_stroke(igs); }
static int zfillpage(i_ctx_t *i_ctx_p) { return qm_fillpage(igs); }

// width height string .imagepath -: the outline of a one-bit bitmap.
static int zimagepath(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // The count must be tested before op[-2] and op[-1] are looked at, since with fewer than three
    // operands they lie below the stack's contents.
    check_op(3);
    check_int(op[-2]);
    check_int(op[-1]);
    check_type(*op, t_string);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    const long width = op[-2].value.intval, height = op[-1].value.intval;
    // A negative size would pass the size test through a negative product.
    if (width < 0 || height < 0)
        qm_return_error(qm_error_rangecheck);
    // Rows are padded to whole bytes, so width 10 takes (10 + 7) >> 3 = 2 bytes a row and height 3
    // needs 6. A 6-byte string passes and a 5-byte one gives rangecheck.
    if (height * ((width + 7) >> 3) > long(r_size(op)))
        qm_return_error(qm_error_rangecheck);
    const int code = qm_imagepath(igs, int(width), int(height), op->value.bytes);
    if (code < 0)
        return code;
    pop(3);
    return 0;
}

// any .pantonecallback any: nothing to do.
static int zpantonecallback(i_ctx_t *) { return 0; }

// The digit before a name is the number of operands its procedure takes, so it must agree with the
// N given to path_op. The null pair ends the table, and extern is needed because a const array
// would otherwise be local to this source file.
extern const op_def zpath_op_defs[] = {
    {"0clip", zclip},         {"0closepath", zclosepath}, {"0currentpoint", zcurrentpoint},
    {"6curveto", zcurveto},   {"0eoclip", zeoclip},       {"0initclip", zinitclip},
    {"2lineto", zlineto},     {"2moveto", zmoveto},       {"0newpath", znewpath},
    {"6rcurveto", zrcurveto}, {"2rlineto", zrlineto},     {"2rmoveto", zrmoveto},
    {nullptr, nullptr}};

extern const op_def zpaint_op_defs[] = {{"0eofill", zeofill},      {"0fill", zfill},
                                        {"0.fillpage", zfillpage}, {"3.imagepath", zimagepath},
                                        {"0stroke", zstroke},      {nullptr, nullptr}};

extern const op_def pantone_op_defs[] = {{"1.pantonecallback", zpantonecallback},
                                         {nullptr, nullptr}};
