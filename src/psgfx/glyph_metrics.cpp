// Metrics, Metrics2 and CDevProc.
#include "psgfx/glyph_metrics.h"

#include <algorithm>

#include "base/errors.h"
#include "font/type1_interp.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/iutil.h"

namespace {

// The override dictionary under key: 0 absent, 1 found with the entry.
int find_override(const ref *pfdict, const char *key, const ref *pgref, ref **ppentry)
{
    ref *pmdict = nullptr;
    // A lookup that fails counts the same as a missing key; errors come only from an entry that
    // exists but cannot be used.
    if (dict_find_string(pfdict, key, &pmdict) <= 0)
        return 0;
    if (!r_has_type(pmdict, t_dictionary))
        qm_return_error(qm_error_typecheck);
    // Access rights of a dictionary sit on its values ref, not on the ref that points to it, so
    // pmdict itself is not tested.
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

} // namespace

int zchar_get_metrics(const ref *pfdict, const ref *pgref, double psbw[4])
{
    ref *pmvalue = nullptr;
    int code = find_override(pfdict, "Metrics", pgref, &pmvalue);
    if (code <= 0)
        return code;
    // A bare number such as 500 sets psbw[2] to 500 and psbw[3] to 0 and returns 1, so the caller
    // knows psbw[0..1] are still its own.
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
    // Two elements are the x parts only: [50 600] becomes {50, 0, 600, 0}. They pass through v
    // because they land in slots 0 and 2.
    case 2: {
        double v[2];
        if ((code = num_params(elts + 1, 2, v)) < 0)
            return code;
        psbw[0] = v[0];
        psbw[1] = 0;
        psbw[2] = v[1];
        psbw[3] = 0;
        return 2;
    }
    case 4:
        // num_params takes the address of the last number and fills the result in array order,
        // hence elts + 3 for four elements.
        if ((code = num_params(elts + 3, 4, psbw)) < 0)
            return code;
        return 2;
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

int zchar_get_metrics2(const ref *pfdict, const ref *pgref, double pwv[4])
{
    ref *pmvalue = nullptr;
    int code = find_override(pfdict, "Metrics2", pgref, &pmvalue);
    if (code <= 0)
        return code;
    if ((code = check_plain_array(pmvalue)) < 0)
        return code;
    // A wrong length counts as no entry here, where Metrics raises rangecheck;
    // z1_glyph_info_generic then goes on to try Metrics.
    if (r_size(pmvalue) != 4)
        return 0;
    if ((code = num_params(pmvalue->value.refs + 3, 4, pwv)) < 0)
        return code;
    return 1;
}

bool zchar_get_CDevProc(const ref *pfdict, ref **ppcdevproc)
{
    return dict_find_string(pfdict, "CDevProc", ppcdevproc) > 0;
}

void zchar_grow_cache_box(double bbox[4], int paint_type, float line_width, float miter_limit)
{
    if (paint_type == 0)
        return;
    // With line width 2, a miter limit of 10 gives d = 10, while a limit of 1 is raised to 1.415
    // and gives d = 1.415.
    const float d = line_width * std::max(miter_limit, 1.415f) * 0.5f;
    bbox[0] -= d;
    bbox[1] -= d;
    bbox[2] += d;
    bbox[3] += d;
}

int zchar_enumerate_glyph(const qm_memory_t *mem, const ref *prdict, int *pindex, qm_glyph *pglyph)
{
    if (!r_has_type(prdict, t_dictionary))
        qm_return_error(qm_error_typecheck);
    // The stored value is one more than the position, which keeps 0 free to mean start and end. A
    // key found at position 7 stores 8; the next call resumes from 7 and dict_next steps past it.
    int index = *pindex == 0 ? dict_first(prdict) : *pindex - 1;
    ref elt[2];
    for (;;) {
        index = dict_next(prdict, index, elt);
        if (index < 0) {
            *pindex = 0;
            return 0;
        }
        // A negative integer key fails both tests, so the loop moves on to the next entry.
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

int z1_glyph_info_generic(const ref *pfdict, const ref *pgref, qm_font *font, qm_glyph glyph,
                          const qm_matrix *pmat, int members, qm_glyph_info_t *info,
                          qm_glyph_info_proc proc, int wmode)
{
    // wmode must be 0 or 1, since it also indexes info->width and shifts the vector flag below.
    const int width_member = wmode == 0 ? GLYPH_INFO_WIDTH0 : GLYPH_INFO_WIDTH1;
    if ((members & width_member) == 0)
        return proc(font, glyph, pmat, members, info);
    // These members are held back from the font's procedure until it is known which of them the
    // overrides supply.
    int default_members = members & ~(width_member | GLYPH_INFO_OUTLINE_WIDTHS | GLYPH_INFO_VVECTOR0 |
                                      GLYPH_INFO_VVECTOR1 | GLYPH_INFO_CDEVPROC);
    int done_members = 0;
    bool width_done = false;
    ref *pcdevproc = nullptr;
    const bool has_cdevproc = zchar_get_CDevProc(pfdict, &pcdevproc);
    if ((members & GLYPH_INFO_OUTLINE_WIDTHS) == 0 && has_cdevproc) {
        if ((members & GLYPH_INFO_CDEVPROC) != 0) {
            // The members field names CDevProc alone, which tells the caller why the rangecheck
            // came back.
            info->members = GLYPH_INFO_CDEVPROC;
            qm_return_error(qm_error_rangecheck);
        }
        done_members |= GLYPH_INFO_CDEVPROC;
    }
    int code;
    if (wmode == 1) {
        double wv[4];
        if ((code = zchar_get_metrics2(pfdict, pgref, wv)) < 0)
            return code;
        if (code > 0) {
            info->width[1] = {wv[0], wv[1]};
            info->v = {wv[2], wv[3]};
            done_members = GLYPH_INFO_WIDTH1 | GLYPH_INFO_VVECTOR1;
            width_done = true;
        }
    }
    // Reached in mode 0, and in mode 1 when Metrics2 had nothing; the Metrics width then goes into
    // the slot of the current mode.
    if (!width_done) {
        double sbw[4] = {0, 0, 0, 0};
        if ((code = zchar_get_metrics(pfdict, pgref, sbw)) < 0)
            return code;
        if (code > 0) {
            info->width[wmode] = {sbw[2], sbw[3]};
            if (code == 2) {
                info->v = {sbw[0], sbw[1]};
                // The shift relies on the mode 1 vector flag being the next bit above the mode 0
                // one.
                done_members = width_member | (GLYPH_INFO_VVECTOR0 << wmode);
            } else {
                info->v = {0, 0};
                done_members = width_member;
            }
            width_done = true;
        }
    }
    if ((members & GLYPH_INFO_OUTLINE_WIDTHS) != 0 && (width_done || has_cdevproc)) {
        // The outline's own widths were asked: the overrides do not count.
        default_members |= done_members & ~GLYPH_INFO_CDEVPROC;
        done_members = GLYPH_INFO_OUTLINE_WIDTHS;
        // Clearing this makes the test below request the width from the procedure, even when only
        // a CDevProc was found.
        width_done = false;
    }
    if (!width_done)
        default_members |= width_member;
    if (default_members != 0) {
        // The procedure fills a copy, so it can overwrite the width or vector there without losing
        // the override values still held in info.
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
        // The overrides covered the whole request, so the procedure is not called and the flags
        // start from zero before the merge below.
        info->members = 0;
    }
    info->members |= done_members;
    return 0;
}
