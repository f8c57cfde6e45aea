// Metrics, Metrics2 and CDevProc.
#include "psfont/glyph_metrics.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "font/type1_interp.h"
#include "gfx/gstate.h"
#include "psfont/text_operators.h"
#include "psi/core_operators.h"
#include "psi/graphics_operands.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/iutil.h"

namespace {

// The override dictionary under key: 0 absent, 1 found with the entry.
int find_override(const ref *pfdict, const char *key, const ref *pgref, ref **ppentry)
{
    ref *pmdict = nullptr;
    if (dict_find_string(pfdict, key, &pmdict) <= 0)
        return 0;
    if (!r_has_type(pmdict, t_dictionary))
        qm_return_error(qm_error_typecheck);
    if (!r_has_attr(&pmdict->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    return dict_find(pmdict, pgref, ppentry) > 0 ? 1 : 0;
}

// A plain array with read access: invalidaccess, or typecheck for anything
// else (packed arrays included).
int check_plain_array(const ref *p)
{
    if (!r_has_type(p, t_array))
        qm_return_error(qm_error_typecheck);
    if (!r_has_attr(p, a_read))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

}  // namespace

// An entry takes one of three forms. A number 600 gives psbw[2..3] = 600, 0 and returns 1; [50
// 600] gives 50, 0, 600, 0; [50 10 600 0] is copied as it stands. Both arrays return 2, and an
// array of another length is a rangecheck.
int zchar_get_metrics(qm_font *font, const ref *pgref, double psbw[4])
{
    const ref *pfdict = pfont_dict(qm_font_parent(font));
    ref *pmvalue = nullptr;
    int code = find_override(pfdict, "Metrics", pgref, &pmvalue);
    if (code <= 0)
        return code;
    if (r_is_number(pmvalue)) {
        double w;
        if ((code = real_param(pmvalue, &w)) < 0)
            return code;
        psbw[2] = w;
        psbw[3] = 0;
        return 1;
    }
    if ((code = check_plain_array(pmvalue)) < 0)
        return code;
    const ref *elts = pmvalue->value.refs;
    switch (r_size(pmvalue)) {
    case 2: {
        double v[2];
        // num_params takes the address of the last value, not the first: elts + 1 with 2 reads
        // elements 0 and 1, and elts + 3 with 4 below reads 0 to 3.
        if ((code = num_params(elts + 1, 2, v)) < 0)
            return code;
        psbw[0] = v[0];
        psbw[1] = 0;
        psbw[2] = v[1];
        psbw[3] = 0;
        return 2;
    }
    case 4:
        if ((code = num_params(elts + 3, 4, psbw)) < 0)
            return code;
        return 2;
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

int zchar_get_metrics2(qm_font *font, const ref *pgref, double pwv[4])
{
    const ref *pfdict = pfont_dict(qm_font_parent(font));
    ref *pmvalue = nullptr;
    int code = find_override(pfdict, "Metrics2", pgref, &pmvalue);
    if (code <= 0)
        return code;
    if ((code = check_plain_array(pmvalue)) < 0)
        return code;
    // Unlike in Metrics, an entry of the wrong length is passed over without an error, so the
    // caller falls back as if there were no Metrics2.
    if (r_size(pmvalue) != 4)
        return 0;
    if ((code = num_params(pmvalue->value.refs + 3, 4, pwv)) < 0)
        return code;
    return 1;
}

bool zchar_get_CDevProc(qm_font *font, ref **ppcdevproc)
{
    return dict_find_string(pfont_dict(qm_font_parent(font)), "CDevProc", ppcdevproc) > 0;
}

void zchar_grow_cache_box(double bbox[4], int paint_type, float line_width, float miter_limit)
{
    if (paint_type == 0)
        return;
    // With line width 2 and miter limit 10, d is 2 x 10 x 0.5 = 10 on every side; with miter limit
    // 1 the floor applies and d is 1.415.
    const float d = line_width * std::max(miter_limit, 1.415f) * 0.5f;
    bbox[0] -= d;
    bbox[1] -= d;
    bbox[2] += d;
    bbox[3] += d;
}

void zchar_glyph_key(const qm_memory_t *mem, qm_glyph glyph, ref *pgref)
{
    if (glyph >= qm_min_cid_glyph)
        make_int(pgref, int32_t(glyph - qm_min_cid_glyph));
    else
        names_index_ref(the_name_table(mem), glyph, pgref);
}

int zchar_enumerate_glyph(const qm_memory_t *mem, const ref *prdict, int *pindex, qm_glyph *pglyph)
{
    if (!r_has_type(prdict, t_dictionary))
        qm_return_error(qm_error_typecheck);
    // The caller's index is the position plus one, which leaves 0 free to mean both start and end.
    // After a key at position 7 the caller holds 8, and the next call resumes dict_next from 7.
    int index = *pindex == 0 ? dict_first(prdict) : *pindex - 1;
    ref elt[2];
    for (;;) {
        index = dict_next(prdict, index, elt);
        if (index < 0) {
            *pindex = 0;
            return 0;
        }
        if (r_has_type(&elt[0], t_integer) && elt[0].value.intval >= 0) {
            *pglyph = qm_min_cid_glyph + qm_glyph(elt[0].value.intval);
            break;
        }
        if (r_has_type(&elt[0], t_name)) {
            *pglyph = names_index(the_name_table(mem), &elt[0]);
            break;
        }
    }
    *pindex = index + 1;
    return 0;
}

int z1_glyph_info_generic(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                          qm_glyph_info_t *info, qm_glyph_info_proc proc, int wmode)
{
    ref gref;
    zchar_glyph_key(font->memory, glyph, &gref);
    const ref *pgref = &gref;
    const int width_member = wmode == 0 ? GLYPH_INFO_WIDTH0 : GLYPH_INFO_WIDTH1;
    // Unless the mode's width is asked for, the overrides are not consulted at all, even when a
    // vector is among the members.
    if ((members & width_member) == 0)
        return proc(font, glyph, pmat, members, info);
    int default_members = members &
                          ~(width_member | GLYPH_INFO_OUTLINE_WIDTHS | GLYPH_INFO_VVECTOR0 |
                            GLYPH_INFO_VVECTOR1 | GLYPH_INFO_CDEVPROC);
    int done_members = 0;
    bool width_done = false;
    ref *pcdevproc = nullptr;
    const bool has_cdevproc = zchar_get_CDevProc(font, &pcdevproc);
    // A CDevProc can change the metrics, and it is not run here. A caller that asked for
    // GLYPH_INFO_CDEVPROC gets a rangecheck, with that bit alone in info->members to tell why.
    if ((members & GLYPH_INFO_OUTLINE_WIDTHS) == 0 && has_cdevproc) {
        if ((members & GLYPH_INFO_CDEVPROC) != 0) {
            info->members = GLYPH_INFO_CDEVPROC;
            qm_return_error(qm_error_rangecheck);
        }
        done_members |= GLYPH_INFO_CDEVPROC;
    }
    int code;
    if (wmode == 1) {
        double wv[4];
        if ((code = zchar_get_metrics2(font, pgref, wv)) < 0)
            return code;
        if (code > 0) {
            info->width[1] = {wv[0], wv[1]};
            info->v = {wv[2], wv[3]};
            done_members = GLYPH_INFO_WIDTH1 | GLYPH_INFO_VVECTOR1;
            width_done = true;
        }
    }
    // Writing mode 1 comes here too when Metrics2 has no entry; the Metrics width then goes into
    // width[1].
    if (!width_done) {
        double sbw[4] = {0, 0, 0, 0};
        if ((code = zchar_get_metrics(font, pgref, sbw)) < 0)
            return code;
        if (code > 0) {
            info->width[wmode] = {sbw[2], sbw[3]};
            if (code == 2) {
                info->v = {sbw[0], sbw[1]};
                done_members = width_member | (GLYPH_INFO_VVECTOR0 << wmode);
            } else {
                // The zeroed vector is not marked as done, since a bare number says nothing about
                // the side bearing; only the width bit is reported.
                info->v = {0, 0};
                done_members = width_member;
            }
            width_done = true;
        }
    }
    if ((members & GLYPH_INFO_OUTLINE_WIDTHS) != 0 && (width_done || has_cdevproc)) {
        // The outline's own widths were asked: the overrides do not count.
        default_members |= done_members & ~GLYPH_INFO_CDEVPROC;
        // Everything taken from the overrides has gone back to the list for proc, and clearing
        // width_done adds the width bit below even when only a CDevProc was found.
        done_members = GLYPH_INFO_OUTLINE_WIDTHS;
        width_done = false;
    }
    if (!width_done)
        default_members |= width_member;
    if (default_members != 0) {
        // proc works on a copy: an error leaves *info without proc's partial results, and the
        // override values in *info are still there to be put over proc's.
        qm_glyph_info_t own = *info;
        if ((code = proc(font, glyph, pmat, default_members, &own)) < 0)
            return code;
        // What the overrides supplied stays.
        if ((done_members & width_member) != 0)
            own.width[wmode] = info->width[wmode];
        if ((done_members & (GLYPH_INFO_VVECTOR0 | GLYPH_INFO_VVECTOR1)) != 0)
            own.v = info->v;
        *info = own;
    } else {
        info->members = 0;
    }
    info->members |= done_members;
    return 0;
}

int zchar_set_cache(i_ctx_t *i_ctx_p, qm_font *font, const ref *pgref, const double psb[2],
                    const double pwidth[2], const double pbbox[4], op_proc_t cont,
                    op_proc_t *exec_cont, const double psbw_default[4])
{
    qm_text_enum_t *penum = op_show_find(i_ctx_p);
    if (penum == nullptr)
        qm_return_error(qm_error_undefined);
    const ref *pfdict = pfont_dict(qm_font_parent(font));
    // The order is that of the setcachedevice2 operands: width, box, then the mode 1 width and the
    // vector. The first six alone are the setcachedevice operands, so one array serves both
    // operators.
    double w2[10] = {pwidth[0], pwidth[1], pbbox[0], pbbox[1], pbbox[2], pbbox[3], 0, 0, 0, 0};
    zchar_grow_cache_box(w2 + 2, static_cast<qm_font_base *>(font)->PaintType,
                         float(qm_currentlinewidth(igs)), float(qm_currentmiterlimit(igs)));
    double wv[4];
    int code = zchar_get_metrics2(font, pgref, wv);
    if (code < 0)
        return code;
    bool metrics2 = code > 0;
    bool metrics2_default = false;
    if (metrics2) {
        w2[6] = wv[0], w2[7] = wv[1], w2[8] = wv[2], w2[9] = wv[3];
    } else if (psbw_default != nullptr) {
        // psbw_default has the side bearing first and then the width, while w2 wants the width
        // first and then the vector; hence the crossed indexes.
        w2[6] = psbw_default[2], w2[7] = psbw_default[3], w2[8] = psbw_default[0],
        w2[9] = psbw_default[1];
        metrics2 = metrics2_default = true;
    }
    ref *pcdevproc = nullptr;
    bool have_cdevproc = zchar_get_CDevProc(font, &pcdevproc);
    if (have_cdevproc && font->FontType == ft_CID_TrueType) {
        // A CIDFontType 2 font read from a file under another name keeps
        // the file's metrics.
        ref *pfile = nullptr;
        if (dict_find_string(pfdict, "File", &pfile) > 0 &&
            (font->key_name.size != font->font_name.size ||
             std::memcmp(font->key_name.chars, font->font_name.chars, font->font_name.size) != 0))
            have_cdevproc = false;
    }
    int nparams;
    if (!have_cdevproc) {
        // In a width-only operation the direct calls are skipped. The operands go through the
        // cache operator on the execution stack, which hands over the width and abandons the rest
        // of the glyph, cont included.
        if (!zchar_show_width_only(penum)) {
            code = metrics2 ? qm_text_setcachedevice2(penum, w2)
                            : qm_text_setcachedevice(penum, w2);
            if (code < 0)
                return code;
            if (psb != nullptr) {
                os_ptr op = osp;
                push(2);
                make_real(op - 1, float(psb[0]));
                make_real(op, float(psb[1]));
            }
            *exec_cont = cont;
            return 0;
        }
        nparams = metrics2 ? 10 : 6;
    } else {
        if (!r_is_proc(pcdevproc))
            return check_proc_failed(pcdevproc);
        const qm_font *show_font = qm_text_current_font(penum);
        // CDevProc is given ten values, so without a Metrics2 entry the mode 1 width is made equal
        // to the mode 0 width and the vector zero. For a ft_CID_encrypted show font the
        // psbw_default values are replaced in the same way.
        if (!metrics2 ||
            (show_font != nullptr && show_font->FontType == ft_CID_encrypted && metrics2_default)) {
            w2[6] = w2[0], w2[7] = w2[1], w2[8] = 0, w2[9] = 0;
        }
        metrics2 = true;
        nparams = 10;
    }
    check_estack(3);
    const int nsb = psb != nullptr ? 2 : 0;
    os_ptr op = osp;
    push(nsb + nparams + 1);
    // From the bottom up the operands are psb if given, the metrics, and the glyph key on top.
    // With psb and six metrics that is nine slots, and p starts at op - 8.
    os_ptr p = op - (nsb + nparams);
    if (psb != nullptr) {
        make_real(p++, float(psb[0]));
        make_real(p++, float(psb[1]));
    }
    for (int i = 0; i < nparams; ++i)
        make_real(p++, float(w2[i]));
    *p = *pgref;
    // The execution stack runs from the top, so the pushes are in reverse: CDevProc runs first, or
    // a pop that drops the glyph key, then the cache operator, then cont with psb left as its
    // operands.
    push_op_estack(cont);
    push_op_estack(metrics2 ? zsetcachedevice2 : zsetcachedevice);
    if (have_cdevproc)
        *++esp = *pcdevproc;
    else
        push_op_estack(zpop);
    return o_push_estack;
}

int zchar_exec_char_proc(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(4);
    check_estack(5);
    // Both are copied before their slots are overwritten: font, code, glyph name, procedure become
    // code, font, systemdict. The first begin takes systemdict and the second the font, so the
    // font dictionary is searched first and the code is left for the procedure.
    const ref proc = *op;
    const ref font = op[-3];
    op[-3] = op[-2];
    op[-2] = font;
    op[-1] = *systemdict;
    pop(1);
    push_op_estack(zend);
    push_op_estack(zend);
    *++esp = proc;
    push_op_estack(zbegin);
    push_op_estack(zbegin);
    return o_push_estack;
}

int z1_set_cache(i_ctx_t *i_ctx_p, qm_font *font, const ref *pgref, qm_glyph glyph, op_proc_t cont,
                 op_proc_t *exec_cont)
{
    const int wmode = qm_rootfont(igs)->WMode ? 1 : 0;
    qm_glyph_info_t info;
    std::memset(static_cast<void *>(&info), 0, sizeof(info));
    // Shifting by wmode turns the mode 0 bits into the mode 1 bits, so only the current writing
    // mode's width and vector are asked for.
    const int members = (GLYPH_INFO_WIDTH0 << wmode) | (GLYPH_INFO_VVECTOR0 << wmode) |
                        GLYPH_INFO_BBOX;
    int code = qm_default_glyph_info(font, glyph, nullptr, members, &info);
    if (code < 0)
        return code;
    const double wxy[2] = {info.width[wmode].x, info.width[wmode].y};
    const double bbox[4] = {info.bbox.p.x, info.bbox.p.y, info.bbox.q.x, info.bbox.q.y};
    const double sbw[4] = {info.v.x, info.v.y, wxy[0], wxy[1]};
    // In writing mode 0 no default is passed, so only a Metrics2 entry or a CDevProc leads to
    // setcachedevice2; in mode 1 the values in sbw stand in for a missing Metrics2 entry.
    return zchar_set_cache(i_ctx_p, font, pgref, nullptr, wxy, bbox, cont, exec_cont,
                           wmode ? sbw : nullptr);
}
