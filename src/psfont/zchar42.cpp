// Glyph execution of TrueType fonts: .type42execchar sets the cache device
// from the glyph's metrics and box, appends the glyph's outline and fills or
// strokes it. Its operands, from the bottom: the font dictionary, the code
// or name the show asked for, the glyph name and the glyph index.
#include <cstring>

#include "base/errors.h"
#include "font/char_cache.h"
#include "font/show.h"
#include "gfx/gstate.h"
#include "gfx/gstate_paint.h"
#include "gfx/path.h"
#include "gfx/path_stroke.h"
#include "psfont/font_operators.h"
#include "psfont/glyph_metrics.h"
#include "psfont/text_operators.h"
#include "psfont/type42_fonts.h"
#include "psi/icontext.h"
#include "psi/iestack.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/iutil.h"

namespace {

bool is_tt_font(const qm_font *font)
{
    return font->FontType == ft_TrueType || font->FontType == ft_CID_TrueType;
}

// Shared start of the operator and its continuations: the font operand is turned into its font
// object and the running show is found. Without a show, or for a font that is not TrueType, the
// result is undefined.
int exec_font(i_ctx_t *i_ctx_p, const ref *pfdict, qm_font **ppfont, qm_text_enum_t **ppenum)
{
    int code = font_param(i_ctx_p, pfdict, ppfont);
    if (code < 0)
        return code;
    *ppenum = op_show_find(i_ctx_p);
    if (*ppenum == nullptr || !is_tt_font(*ppfont))
        qm_return_error(qm_error_undefined);
    return 0;
}

bool is_notdef_name(i_ctx_t *i_ctx_p, const ref *pname)
{
    if (!r_has_type(pname, t_name))
        return false;
    ref sref;
    names_string_ref(the_name_table(imemory), pname, &sref);
    const uint n = r_size(&sref);
    const byte *s = sref.value.const_bytes;
    // The second test takes names that merely begin with .notdef~QM, whatever follows.
    return (n == 7 && std::memcmp(s, ".notdef", 7) == 0) ||
           (n >= 10 && std::memcmp(s, ".notdef~QM", 10) == 0);
}

// Continuation run once the cache device is set. It expects the four operands of .type42execchar
// still in place and pops them after the outline is in the path, so an error before that leaves
// them on the stack.
int type42_finish(i_ctx_t *i_ctx_p, bool stroke)
{
    os_ptr op = osp;
    check_op(4);
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    qm_font *font;
    qm_text_enum_t *penum;
    int code = exec_font(i_ctx_p, op - 3, &font, &penum);
    if (code < 0)
        return code;
    auto *f42 = static_cast<qm_font_type42 *>(font);
    // A suppressed .notdef adds no outline but still goes on to the fill or stroke below.
    if (!i_ctx_p->RenderTTNotdef && is_notdef_name(i_ctx_p, op - 1)) {
        pop(4);
    } else {
        const uint gi = zchar42_vertical_glyph_index(f42, penum, (uint)op->value.intval, i_ctx_p);
        const bool charpath = (penum->text.operation & 0xF800) != 0;
        // A Metrics side bearing places the glyph's left edge (as the cache
        // box of zchar42_set_cache has it): the outline moves by the
        // difference, as the font renderer moves it.
        double dx = 0;
        const qm_font *root = qm_rootfont(igs);
        if (root == nullptr || root->WMode == 0) {
            double sbw[4] = {0, 0, 0, 0};
            const int present = zchar_get_metrics(f42, op - 1, sbw);
            if (present < 0)
                return present;
            float hm[8];
            // Just a Metrics entry giving both side bearing and advance (2) moves the outline.
            // With a side bearing of 0.10 and a glyph box starting at 0.06 the outline moves right
            // by 0.04.
            if (present == 2 && f42->data.get_metrics(f42, gi, qm_type42_metrics_box, hm) >= 0)
                dx = sbw[0] - hm[4];
        }
        qm_matrix saved_ctm;
        if (dx != 0 && ((code = qm_currentmatrix(igs, &saved_ctm)) < 0 ||
                        (code = qm_translate(igs, dx, 0)) < 0))
            return code;
        code = qm_type42_append(gi, igs, qx_current_path(igs), penum, font, charpath);
        if (dx != 0) {
            // The matrix is put back even when the append failed, and the first error wins.
            const int mcode = qm_setmatrix(igs, &saved_ctm);
            if (code >= 0)
                code = mcode;
        }
        if (code < 0)
            return code;
        pop(4);
    }
    if (stroke)
        return qm_stroke(igs);
    qm_point adjust;
    qm_currentfilladjust(igs, &adjust);
    // The fill adjustment is changed just for this fill and restored whether or not the fill
    // worked.
    qm_setfilladjust(igs, -1.0 / 256, -1.0 / 256);
    code = qm_fill(igs);
    qm_setfilladjust(igs, adjust.x, adjust.y);
    return code;
}

int type42_fill(i_ctx_t *i_ctx_p) { return type42_finish(i_ctx_p, false); }
int type42_stroke(i_ctx_t *i_ctx_p) { return type42_finish(i_ctx_p, true); }

// <font> <code|name> <name> <glyph_index> .type42execchar -
int ztype42execchar(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(4);
    qm_font *font;
    qm_text_enum_t *penum;
    int code = exec_font(i_ctx_p, op - 3, &font, &penum);
    if (code < 0)
        return code;
    auto *f42 = static_cast<qm_font_type42 *>(font);
    const bool stroke = font->PaintType != 0;
    // The line width goes in now because the stroking continuation takes it from the graphics
    // state.
    if (stroke && (code = qm_setlinewidth(igs, f42->StrokeWidth)) < 0)
        return code;
    check_estack(3);
    if (r_is_proc(op))
        return zchar_exec_char_proc(i_ctx_p);
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    if (ostop - op < 3) {
        o_stack.requested = 3;
        qm_return_error(qm_error_stackoverflow);
    }
    if ((code = qm_moveto(igs, 0, 0)) < 0)
        return code;
    const uint gi = zchar42_vertical_glyph_index(f42, penum, (uint)op->value.intval, i_ctx_p);
    // The continuation reads the glyph index from this slot, so the vertical form must be written
    // back before the cache is set up.
    make_int(op, (int32_t)gi);
    op_proc_t exec_cont = nullptr;
    code = zchar42_set_cache(i_ctx_p, f42, op - 1, gi, stroke ? type42_stroke : type42_fill,
                             &exec_cont);
    // A continuation handed back here has to be run by this operator; without one the result of
    // the cache set-up stands.
    if (code >= 0 && exec_cont != nullptr)
        return exec_cont(i_ctx_p);
    return code;
}

}  // namespace

uint zchar42_vertical_glyph_index(qm_font_type42 *font, qm_text_enum_t *penum, uint gi,
                                  i_ctx_t *i_ctx_p)
{
    if (!font->data.gsub_size)
        return gi;
    const qm_font *root = qm_rootfont(igs);
    const int wmode = root ? root->WMode : 0;
    const qm_glyph glyph = penum->returned.current_glyph;
    return font->data.substitute_glyph_index_vertical
               ? font->data.substitute_glyph_index_vertical(font, gi, wmode, glyph)
               : qm_type42_substitute_glyph_index_vertical(font, gi, wmode, glyph);
}

int zchar42_set_cache(i_ctx_t *i_ctx_p, qm_font_base *pbfont, const ref *cnref, uint gi,
                      op_proc_t cont, op_proc_t *exec_cont)
{
    auto *font = static_cast<qm_font_type42 *>(pbfont);
    double sbw[4] = {0, 0, 0, 0};
    // present says what Metrics supplied: 0 nothing, 1 the advance, 2 side bearing and advance.
    // What is missing comes from the font's own metrics below.
    int present = zchar_get_metrics(font, cnref, sbw);
    if (present < 0)
        return present;
    const qm_font *root = qm_rootfont(igs);
    const int wmode = root ? root->WMode : 0;
    float hm[8];
    int code = font->data.get_metrics(font, gi, qm_type42_metrics_box, hm);
    if (code < 0)
        return code;
    double box[4] = {hm[4], hm[5], hm[6], hm[7]};
    double sb[2], w[2];
    double sbw_v[4];
    const double *pv = nullptr;
    if (wmode == 0) {
        sb[0] = present == 2 ? sbw[0] : hm[0];
        sb[1] = present == 2 ? sbw[1] : hm[1];
        w[0] = present >= 1 ? sbw[2] : hm[2];
        w[1] = present >= 1 ? sbw[3] : hm[3];
        // The right edge must be computed first, while box[0] still holds the glyph's own left
        // edge. A box from 50 to 450 placed at side bearing 70 becomes 70 to 470, keeping its
        // width.
        box[2] = box[2] - box[0] + sb[0];
        box[0] = sb[0];
    } else {
        float vm[8];
        double vsb_y, vadv_y;
        if (font->data.get_metrics(font, gi, qm_type42_metrics_box | qm_type42_metrics_vertical,
                                   vm) < 0) {
            // Without vertical metrics these defaults make the difference below equal to the
            // FontBBox top: with a top of 0.9 it is -0.1 - (-1) = 0.9, and the advance is one em
            // down.
            vsb_y = font->FontBBox[3] - 1;
            vadv_y = -1;
        } else {
            vsb_y = vm[1];
            vadv_y = vm[3];
        }
        // The vertical origin lies half the horizontal advance across.
        sb[0] = present == 2 ? sbw[0] : hm[2] / 2;
        sb[1] = present == 2 ? sbw[1] : vsb_y - vadv_y;
        w[0] = present >= 1 ? sbw[2] : 0;
        w[1] = present >= 1 ? sbw[3] : vadv_y;
        sbw_v[0] = sb[0], sbw_v[1] = sb[1], sbw_v[2] = w[0], sbw_v[3] = w[1];
        pv = sbw_v;
    }
    const double *fbb = font->FontBBox;
    // The union with the FontBBox can enlarge the cache box but not shrink it.
    box[0] = std::min(box[0], fbb[0]);
    box[1] = std::min(box[1], fbb[1]);
    box[2] = std::max(box[2], fbb[2]);
    box[3] = std::max(box[3], fbb[3]);
    return zchar_set_cache(i_ctx_p, font, cnref, nullptr, w, box, cont, exec_cont, pv);
}

extern const op_def zchar42_op_defs[] = {
    {"4.type42execchar", ztype42execchar},
    {"4%type42_fill", type42_fill},
    {"4%type42_stroke", type42_stroke},
    {nullptr, nullptr},
};
