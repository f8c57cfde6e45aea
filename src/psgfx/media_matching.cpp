// Media matching for setpagedevice: .matchmedia scores the entries of an
// InputAttributes or OutputAttributes dictionary against a request, and
// .matchpagesize fits one page size to one media size.
#include <cmath>
#include <initializer_list>

#include "base/matrix.h"
#include "psgfx/psgfx.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iname.h"
#include "psi/iutil.h"

namespace {

// Both operators start from this mismatch, so under policies 3 and 5 the first media qualifies if
// its area difference is below 2^31.
constexpr double max_mismatch = 2147483648.0;  // 2^31
// Slack on each side of a match, bounds included: a request of 612 matches fixed media from 607 to
// 617.
constexpr double tolerance = 5;                // 1/72 inch units
constexpr int orient_none = -1;

// A number array of 2 or 4 elements as [min-w min-h max-w max-h].
int read_size_array(i_ctx_t *i_ctx_p, const ref *parr, double v[4], unsigned *pcount)
{
    if (!r_is_array(parr))
        return check_type_failed(parr);
    const unsigned n = r_size(parr);
    if (n != 2 && n != 4)
        qm_return_error(qm_error_rangecheck);
    for (unsigned i = 0; i < n; ++i) {
        ref elt;
        array_get(imemory, parr, long(i), &elt);
        int code = real_param(&elt, &v[i]);
        if (code < 0)
            return code;
    }
    // A fixed size becomes a range whose ends coincide, so [612 792] gives 612 792 612 792, while
    // *pcount keeps the 2 that request_size compares.
    if (n == 2) {
        v[2] = v[0];
        v[3] = v[1];
    }
    *pcount = n;
    return 0;
}

// Fits the page to the media with the given scaling and quarter turns.
void make_adjustment_matrix(const double request[2], const double media[4], qm_matrix *pmat,
                            bool scale, int rotate)
{
    double rw = request[0], rh = request[1];
    // An odd number of quarter turns swaps the page's sides, so rw and rh run along the media's
    // own axes from here on.
    if (rotate & 1) {
        const double t = rw;
        rw = rh;
        rh = t;
    }
    double mw = media[2], mh = media[3];
    // A ranged side takes the page's length, held within the range: with 500 to 1000, 612 stays
    // 612 and 400 becomes 500.
    if (media[2] > media[0])
        mw = rw < media[0] ? media[0] : rw > media[2] ? media[2] : rw;
    if (media[3] > media[1])
        mh = rh < media[1] ? media[1] : rh > media[3] ? media[3] : rh;
    // Built in double precision with exact quarter turns, then stored.
    double a = 1, b = 0, c = 0, d = 1, tx = mw / 2, ty = mh / 2;
    // Cosine and sine as integers keep the zeros exact, which zmatch_page_size relies on when it
    // tests xx == 0 for swapped sides.
    static const int cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const int co = cs[rotate & 3][0], si = cs[rotate & 3][1];
    const double na = co * a + si * c, nb = co * b + si * d;
    const double nc = -si * a + co * c, nd = -si * b + co * d;
    a = na, b = nb, c = nc, d = nd;
    if (scale) {
        // The smaller ratio serves both axes, so proportions are kept and both sides fit. A 1000
        // by 1000 page on 500 by 800 media shrinks by 0.5; nothing is ever enlarged.
        const double sx = mw / rw, sy = mh / rh, s = sx < sy ? sx : sy;
        if (s < 1)
            a *= s, b *= s, c *= s, d *= s;
    }
    // Carries the page's centre to the media's centre. The unswapped request is right here because
    // a to d already hold the turn: 612 by 792 on 792 by 612 with one turn gives [0 1 -1 0 792 0].
    const double dx = -request[0] / 2, dy = -request[1] / 2;
    tx += dx * a + dy * c;
    ty += dx * b + dy * d;
    pmat->xx = float(a), pmat->xy = float(b), pmat->yx = float(c), pmat->yy = float(d);
    pmat->tx = float(tx), pmat->ty = float(ty);
}

// One page size against one media size: 1 and the matrix and media size for
// a candidate, 0 otherwise; *pbest holds the running mismatch.
int zmatch_page_size(const double request[2], const double media[4], int policy, int orient,
                     double *pbest, qm_matrix *pmat, double msize[2])
{
    const double rx = request[0], ry = request[1];
    const double m0 = media[0], m1 = media[1], m2 = media[2], m3 = media[3];
    if (policy == 7) {
        *pbest = 0;
        qm_make_identity(pmat);
        msize[0] = rx;
        msize[1] = ry;
        return 1;
    }
    const bool portrait = rx - m0 >= -tolerance && rx - m2 <= tolerance && ry - m1 >= -tolerance &&
                          ry - m3 <= tolerance;
    const bool landscape = rx - m1 >= -tolerance && rx - m3 <= tolerance && ry - m0 >= -tolerance &&
                           ry - m2 <= tolerance;
    const int o = orient == orient_none ? 0 : orient;
    double mismatch;
    // Both ways round fit, so the asked orientation stands. Ranged media score a flat 0.001; fixed
    // media score squared distances, so 612 by 612 on 610 by 610 gives 4 + 4 = 8.
    if (portrait && landscape) {
        make_adjustment_matrix(request, media, pmat, false, o);
        if (m0 < m2 || m1 < m3)
            mismatch = 0.001;
        else
            mismatch = std::fabs((rx - m0) * (m2 - rx)) + std::fabs((ry - m1) * (m3 - ry));
    } else if (portrait) {
        // Only an even turn suits this case, so orientations 0 and 3 give 0, and 1 and 2 give 2.
        const int rotate = (o + 1) & 2;
        make_adjustment_matrix(request, media, pmat, false, rotate);
        mismatch = std::fabs((m0 - rx) * (m2 - rx)) + std::fabs((m1 - ry) * (m3 - ry));
        if ((o & 1) != 0 || pmat->xx == 0)
            mismatch += 0.01;
    } else if (landscape) {
        // The turn has to be odd here, so 0 becomes 1 and 2 becomes 3.
        const int rotate = orient == orient_none ? 1 : (o | 1);
        make_adjustment_matrix(request, media, pmat, false, rotate);
        // The extra 0.01 settles ties: with no orientation asked, an exact upright size scores 0
        // and an exact turned one 0.01.
        mismatch = std::fabs((m1 - rx) * (m3 - rx)) + std::fabs((m0 - ry) * (m2 - ry)) + 0.01;
    } else {
        int oo = orient;
        // With no orientation asked, the page is turned when it and the media are longer along
        // different sides: 1000 by 700 on 612 by 792 gets one turn.
        if (oo == orient_none)
            oo = ((m2 < m3) != (rx < ry)) ? 1 : 0;
        const bool fits = (oo & 1) == 0 ? (rx <= m2 && ry <= m3) : (rx <= m3 && ry <= m2);
        // Signed area difference, positive when the media is larger. For a 600 by 800 page on 612
        // by 792 media it is 484704 - 480000 = 4704.
        const float d = float(m3) * float(m2) - float(ry) * float(rx);
        const double running = *pbest;
        bool scaling;
        switch (policy) {
        case 3:
        case 5:
            // Policies 3 and 5 take the nearest area, larger or smaller, and need a strict
            // improvement; a refusal leaves *pbest as it was.
            if (std::fabs(running) <= std::fabs(d))
                return 0;
            scaling = policy == 3;
            break;
        case 4:
        case 6:
            // Policies 4 and 6 want media the page fits on, with no tolerance: 612 by 792 refuses
            // a 600 by 800 page.
            if (!fits || running <= d)
                return 0;
            scaling = policy == 4;
            break;
        default:
            return 0;
        }
        if (scaling) {
            make_adjustment_matrix(request, media, pmat, !fits, oo);
        } else {
            double exact[4] = {rx, ry, rx, ry};
            // Passing the page's own turned size as the media puts the turned page's corner at the
            // origin instead of centring it on the real media.
            if (oo & 1) {
                exact[0] = exact[2] = ry;
                exact[1] = exact[3] = rx;
            }
            make_adjustment_matrix(request, exact, pmat, false, oo);
        }
        mismatch = std::fabs(d);
    }
    *pbest = mismatch;
    double w = rx, h = ry;
    // An odd turn leaves xx at 0, so the sides are swapped before clamping. Upright, a 610 by 790
    // request on 612 by 792 media reports 612 by 792.
    if (pmat->xx == 0) {
        w = ry;
        h = rx;
    }
    msize[0] = w < m0 ? m0 : w > m2 ? m2 : w;
    msize[1] = h < m1 ? m1 : h > m3 ? m3 : h;
    return 1;
}

// An optional orientation: null or absent is none; 0 to 3 (rangecheck).
int orientation_param(const ref *porient, int *po)
{
    if (porient == nullptr || r_has_type(porient, t_null)) {
        *po = orient_none;
        return 0;
    }
    if (!r_has_type(porient, t_integer))
        return check_type_failed(porient);
    if (porient->value.intval < 0 || porient->value.intval > 3)
        qm_return_error(qm_error_rangecheck);
    *po = porient->value.intval;
    return 0;
}

// The requested page size: 2 elements, or as many as the media's; only the
// first two count, and both must be positive.
int request_size(i_ctx_t *i_ctx_p, const ref *preq, unsigned media_count, double req[2])
{
    double v[4];
    unsigned n = 0;
    int code = read_size_array(i_ctx_p, preq, v, &n);
    if (code < 0)
        return code;
    if (n != 2 && n != media_count)
        qm_return_error(qm_error_rangecheck);
    // Positive sides also keep the ratios in make_adjustment_matrix clear of a division by zero.
    if (v[0] <= 0 || v[1] <= 0)
        qm_return_error(qm_error_rangecheck);
    req[0] = v[0];
    req[1] = v[1];
    return 0;
}

// <request> <media> <policy> <orient|null> <roll_fed> <matrix|null> .matchpagesize
//   <matrix|null> <width> <height> true | false
int zmatchpagesize(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(6);
    check_int(op[-3]);
    int orient = orient_none;
    int code = orientation_param(op - 2, &orient);
    if (code < 0)
        return code;
    bool roll_fed = false;
    if ((code = bool_param(op - 1, &roll_fed)) < 0)
        return code;
    double media[4];
    unsigned mcount = 0;
    if ((code = read_size_array(i_ctx_p, op - 4, media, &mcount)) < 0)
        return code;
    double req[2];
    if ((code = request_size(i_ctx_p, op - 5, mcount, req)) < 0)
        return code;
    double best = max_mismatch;
    qm_matrix mat;
    double msize[2];
    if (!zmatch_page_size(req, media, op[-3].value.intval, orient, &best, &mat, msize)) {
        make_false(op - 5);
        pop(5);
        return 0;
    }
    // The matrix is written before any operand is overwritten, so a failure leaves all six in
    // place.
    if (!r_has_type(op, t_null) && (code = write_matrix_in(op, &mat, idmemory, nullptr)) < 0)
        return code;
    op[-5] = *op;
    make_real(op - 4, float(msize[0]));
    make_real(op - 3, float(msize[1]));
    make_true(op - 2);
    pop(2);
    return 0;
}

// An optional integer entry in 0..max: absent or null gives dflt.
int dict_opt_int(const ref *pdict, const char *key, int max, int dflt, int *pv, i_ctx_t *i_ctx_p)
{
    ref *pval = nullptr;
    if (dict_find_string(pdict, key, &pval) <= 0 || r_has_type(pval, t_null)) {
        *pv = dflt;
        return 0;
    }
    (void)i_ctx_p;
    if (!r_has_type(pval, t_integer))
        return check_type_failed(pval);
    if (pval->value.intval < 0 || pval->value.intval > max)
        qm_return_error(qm_error_rangecheck);
    *pv = pval->value.intval;
    return 0;
}

// <request> <attributes> <policies> <keys> .matchmedia <key> true | false | null true
int zmatchmedia(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const ref *preq = op - 3, *pattr = op - 2, *ppol = op - 1, *pkeys = op;
    // The operand count is not checked yet, so the stack bottom is compared before pattr is read.
    // Null attributes accept any request.
    if (op - 2 >= osbot && r_has_type(pattr, t_null)) {
        check_op(4);
        make_null(op - 3);
        make_true(op - 2);
        pop(2);
        return 0;
    }
    check_op(4);
    for (const ref *d : {preq, pattr, ppol}) {
        if (!r_has_type(d, t_dictionary))
            return check_type_failed(d);
        if (!r_has_attr(&d->value.pdict->values, a_read))
            qm_return_error(qm_error_invalidaccess);
    }
    if (!r_has_type(pkeys, t_array))
        return check_type_failed(pkeys);
    if (!r_has_attr(pkeys, a_read))
        qm_return_error(qm_error_invalidaccess);
    int media_position = -1, orient = orient_none, policy_not_found = 0;
    int code = dict_opt_int(preq, "MediaPosition", 32767, -1, &media_position, i_ctx_p);
    if (code < 0)
        return code;
    if ((code = dict_opt_int(preq, "Orientation", 3, orient_none, &orient, i_ctx_p)) < 0)
        return code;
    bool roll_fed = false;
    if ((code = dict_bool_param(preq, "RollFedMedia", false, &roll_fed)) < 0)
        return code;
    if ((code = dict_opt_int(ppol, "PolicyNotFound", 7, 0, &policy_not_found, i_ctx_p)) < 0)
        return code;
    ref priority;
    ref *ppri = nullptr;
    if (dict_find_string(pattr, "Priority", &ppri) > 0) {
        if (!r_is_array(ppri))
            return check_type_failed(ppri);
        if (!r_has_attr(ppri, a_read))
            qm_return_error(qm_error_invalidaccess);
        priority = *ppri;
    } else {
        make_array(&priority, a_readonly, 0, nullptr);
    }
    ref page_size_name;
    if ((code = names_enter_string(the_name_table(imemory), "PageSize", &page_size_name)) < 0)
        return code;

    // best is the lowest score with its penalty, running what zmatch_page_size last stored. They
    // are separate because a match within tolerance overwrites running even with a higher value.
    double best = max_mismatch, running = max_mismatch;
    ref priority_choice, fallback_choice;
    make_null(&priority_choice);
    make_null(&fallback_choice);
    unsigned priority_limit = r_size(&priority);
    bool any = false;

    int index = dict_first(pattr);
    ref entry[2];
    while ((index = dict_next(pattr, index, entry)) >= 0) {
        const ref &key = entry[0];
        const ref &media = entry[1];
        // Entries with other keys, such as Priority itself, are not media and are passed over.
        if (!r_has_type(&key, t_integer) || !r_has_type(&media, t_dictionary) ||
            !r_has_attr(&media.value.pdict->values, a_read))
            continue;
        bool match_all = false;
        if (dict_bool_param(&media, "MatchAll", false, &match_all) < 0)
            match_all = false;
        bool ok = true;
        for (unsigned ki = 0; ok && ki < r_size(pkeys); ++ki) {
            ref k;
            array_get(imemory, pkeys, long(ki), &k);
            ref *mval = nullptr;
            if (dict_find(&media, &k, &mval) <= 0)
                continue;
            ref *rval = nullptr;
            if (dict_find(preq, &k, &rval) <= 0 || r_has_type(rval, t_null)) {
                if (match_all)
                    ok = false;
                continue;
            }
            if (obj_eq(imemory, &k, &page_size_name)) {
                int policy = policy_not_found;
                ref *ppolicy = nullptr;
                if (dict_find(ppol, &k, &ppolicy) > 0) {
                    if (!r_has_type(ppolicy, t_integer))
                        return check_type_failed(ppolicy);
                    // A value outside 3 to 7 makes zmatch_page_size accept only sizes within
                    // tolerance.
                    policy = ppolicy->value.intval;
                }
                double mdim[4], req[2];
                unsigned mcount = 0;
                qm_matrix mat;
                double msize[2];
                // A malformed size only rules out this entry and raises no error, and && stops
                // before unfilled arrays are read.
                ok = read_size_array(i_ctx_p, mval, mdim, &mcount) >= 0 &&
                     request_size(i_ctx_p, rval, mcount, req) >= 0 &&
                     zmatch_page_size(req, mdim, policy, orient, &running, &mat, msize) == 1;
            } else {
                ok = obj_eq(imemory, mval, rval);
            }
        }
        if (!ok)
            continue;
        any = true;
        // 0.001 is less than the 0.01 for a turn, so an exact upright size in another position
        // beats an exact turned one in the asked position.
        const double penalty = media_position < 0 || media_position == key.value.intval ? 0 : 0.001;
        if (r_has_type(&fallback_choice, t_null))
            fallback_choice = key;
        // With equal scores under keys 2 and 0, key 0 becomes the fallback in either order. Each
        // takeover drops the earlier priority choice and reopens the whole Priority array.
        if (penalty + running < best ||
            (penalty + running == best && r_has_type(&fallback_choice, t_integer) &&
             fallback_choice.value.intval > key.value.intval)) {
            make_null(&priority_choice);
            priority_limit = r_size(&priority);
            fallback_choice = key;
            best = penalty + running;
        }
        // Searching only below priority_limit means that, until the next reset, a later entry
        // takes over only from an earlier place: with [4 7 2], finding 2 lowers the limit to 2,
        // and 7 can then replace it.
        for (unsigned i = priority_limit; i-- > 0;) {
            ref pe;
            array_get(imemory, &priority, long(i), &pe);
            if (obj_eq(imemory, &pe, &key)) {
                priority_choice = key;
                priority_limit = i;
                break;
            }
        }
    }
    if (!any) {
        make_false(op - 3);
        pop(3);
        return 0;
    }
    // The first match sets fallback_choice, so a key comes out even if Priority names none of the
    // matches.
    op[-3] = r_has_type(&priority_choice, t_null) ? fallback_choice : priority_choice;
    make_true(op - 2);
    pop(2);
    return 0;
}

}  // namespace

extern const op_def zmedia2_l2_op_defs[] = {
    {"level2dict", nullptr},
    {"4.matchmedia", zmatchmedia},
    {"6.matchpagesize", zmatchpagesize},
    {nullptr, nullptr},
};
