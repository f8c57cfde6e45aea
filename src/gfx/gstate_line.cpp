// Line, dash and curve parameters: range checks, the miter check, dash
// installation with its start state, flatness and fill adjustment.
#include <cmath>

#include "base/errors.h"
#include "gfx/gstate.h"

// ---- On the line-parameter record ----------------------------------------------

int qx_set_miter_limit(qx_line_params *plp, double limit)
{
    // Written this way round, the test refuses a NaN as well.
    if (!(limit >= 1.0))
        qm_return_error(qm_error_rangecheck);
    plp->miter_limit = (float)limit;
    // miter_check is the tangent of the angle whose half has the sine 1 / limit. A limit of 10
    // gives 2 * sqrt(99) / 98, about 0.203, the tangent of 11.5 degrees. At the square root of 2
    // the angle is 90 degrees and the divisor reaches zero, so a large constant is used around it;
    // smaller limits give no positive value.
    const double l2 = limit * limit;
    if (l2 > 1.9999 && l2 < 2.0001)
        plp->miter_check = 1.0e6f;
    else
        plp->miter_check = (float)(2.0 * std::sqrt(l2 - 1.0) / (l2 - 2.0));
    return 0;
}

int qx_set_dot_length(qx_line_params *plp, double length, bool absolute)
{
    if (!(length >= 0))
        qm_return_error(qm_error_rangecheck);
    plp->dot_length = (float)length;
    plp->dot_length_absolute = absolute ? 1 : 0;
    return 0;
}

// Checks the pattern, then walks it from the offset to find the start state: the element, whether
// it is inked, and how much of it is left. For a pattern of 3 and 5 with offset 6, the walk passes
// the 3 and uses 3 of the gap, giving index 1, ink off and 2 left. Whatever can fail comes before
// the first change to the record, so an error keeps the old dash.
int qx_set_dash(qx_dash_params *dash, const float *pattern, uint count, double offset,
                qm_memory_t *mem)
{
    float length = 0;
    for (uint i = 0; i < count; ++i) {
        // A NaN element is no length either.
        if (!(pattern[i] >= 0))
            qm_return_error(qm_error_rangecheck);
        length += pattern[i];
    }
    bool ink = true;
    uint index = 0;
    float dist_left = 0;
    // An empty pattern leaves ink on, index 0 and nothing left over and, given a memory, frees the
    // old array.
    if (count == 0) {
        if (mem && dash->pattern) {
            qm_free_object(mem, dash->pattern, "qx_set_dash(old pattern)");
            dash->pattern = nullptr;
        }
    } else {
        // The sum is used as a divisor below, so a pattern of zeros only cannot be accepted, nor
        // can a sum or offset that is not finite.
        if (!(length > 0) || !std::isfinite(length) || !std::isfinite(offset))
            qm_return_error(qm_error_rangecheck);
        // Without a memory the caller must have supplied the array.
        if (!mem && !dash->pattern)
            qm_return_error(qm_error_VMerror);
        float d;
        if (count & 1) {
            // The ink alternates between repetitions: the period is twice the length.
            const float period = length * 2;
            // With the single element 3 and offset 4 the period is 6. The start lies in the second
            // half, so ink is off, 1 of the element is used and dist_left ends as 2.
            d = (float)offset;
            d = d - std::floor(d / period) * period;
            if (d >= length) {
                d -= length;
                ink = false;
            }
        } else {
            d = (float)offset;
            // Rounding down brings a negative offset into range too: -1 with a length of 8 becomes
            // 7.
            d = d - std::floor(d / length) * length;
        }
        // A start exactly at the end of a non-zero element begins in the next;
        // a zero-length element at the start point is kept.
        d -= pattern[index];
        while (d >= 0 && (d > 0 || pattern[index] != 0) && index + 1 < count) {
            ink = !ink;
            ++index;
            d -= pattern[index];
        }
        if (d > 0) {
            // Only when rounding left the start on the very end of the
            // pattern: begin the next repetition.
            d = -pattern[0];
            index = 0;
            ink = (count & 1) ? !ink : true;
        }
        // d is the start's position relative to the end of its element, zero or negative, so its
        // negation is the length left.
        dist_left = -d;
        if (mem) {
            // An array of the same count is reused. Otherwise the new one is allocated before the
            // old one is freed.
            if (!dash->pattern || count != dash->pattern_size) {
                float *ppat =
                    (float *)qm_alloc_byte_array(mem, count, sizeof(float), "qx_set_dash(pattern)");
                if (!ppat)
                    qm_return_error(qm_error_VMerror);
                if (dash->pattern == pattern) {
                    // The caller handed in the old array itself.
                    for (uint i = 0; i < count; ++i)
                        ppat[i] = pattern[i];
                    // The old array is freed next, so the source must no longer point at it; this
                    // also makes the copy further down unnecessary.
                    pattern = ppat;
                }
                if (dash->pattern)
                    qm_free_object(mem, dash->pattern, "qx_set_dash(old pattern)");
                dash->pattern = ppat;
            }
        }
        if (dash->pattern != pattern)
            for (uint i = 0; i < count; ++i)
                dash->pattern[i] = pattern[i];
    }
    dash->pattern_size = count;
    dash->offset = (float)offset;
    dash->pattern_length = length;
    dash->init_ink_on = ink ? 1 : 0;
    dash->init_index = (int)index;
    dash->init_dist_left = dist_left;
    return 0;
}

// The lengths change by the same factor, so the start state stays true without a new walk;
// init_index and init_ink_on are not lengths and stay. The pattern array is changed in place. The
// dot length follows only when it is absolute.
void qx_scale_dash(qx_line_params *plp, double factor)
{
    qx_dash_params &d = plp->dash;
    for (uint i = 0; i < d.pattern_size; ++i)
        d.pattern[i] = (float)(d.pattern[i] * factor);
    d.offset = (float)(d.offset * factor);
    d.pattern_length = (float)(d.pattern_length * factor);
    d.init_dist_left = (float)(d.init_dist_left * factor);
    if (plp->dot_length_absolute)
        plp->dot_length = (float)(plp->dot_length * factor);
}

// ---- Through the graphics state ------------------------------------------------

int qm_setlinewidth(qm_state *pgs, double width)
{
    // The sign is dropped: -3 is stored as 1.5, and qm_currentlinewidth returns 3.
    pgs->line_params.half_width = (float)(std::fabs(width) * 0.5);
    return 0;
}

double qm_currentlinewidth(const qm_state *pgs) { return 2.0 * pgs->line_params.half_width; }

// The unsigned comparison also refuses negative values, which turn into very large ones.
static bool cap_ok(int cap) { return (unsigned)cap <= (unsigned)qm_cap_triangle; }

int qm_setlinecap(qm_state *pgs, int cap)
{
    if (!cap_ok(cap))
        qm_return_error(qm_error_rangecheck);
    // Sets all three caps at once. The setters below change one each, and qm_currentlinecap
    // reports the start cap alone.
    pgs->line_params.start_cap = pgs->line_params.end_cap = pgs->line_params.dash_cap = cap;
    return 0;
}

int qm_setlinestartcap(qm_state *pgs, int cap)
{
    if (!cap_ok(cap))
        qm_return_error(qm_error_rangecheck);
    pgs->line_params.start_cap = cap;
    return 0;
}

int qm_setlineendcap(qm_state *pgs, int cap)
{
    if (!cap_ok(cap))
        qm_return_error(qm_error_rangecheck);
    pgs->line_params.end_cap = cap;
    return 0;
}

int qm_setlinedashcap(qm_state *pgs, int cap)
{
    if (!cap_ok(cap))
        qm_return_error(qm_error_rangecheck);
    pgs->line_params.dash_cap = cap;
    return 0;
}

int qm_currentlinecap(const qm_state *pgs) { return pgs->line_params.start_cap; }

int qm_setlinejoin(qm_state *pgs, int join)
{
    if ((unsigned)join > (unsigned)qm_join_triangle)
        qm_return_error(qm_error_rangecheck);
    pgs->line_params.join = join;
    return 0;
}

int qm_currentlinejoin(const qm_state *pgs) { return pgs->line_params.join; }

int qm_setcurvejoin(qm_state *pgs, int join)
{
    // -1 is accepted here besides the join values, so the unsigned comparison of qm_setlinejoin
    // would not do.
    if (join < -1 || join > qm_join_triangle)
        qm_return_error(qm_error_rangecheck);
    pgs->line_params.curve_join = join;
    return 0;
}

int qm_currentcurvejoin(const qm_state *pgs) { return pgs->line_params.curve_join; }

int qm_setmiterlimit(qm_state *pgs, double limit)
{
    return qx_set_miter_limit(&pgs->line_params, limit);
}

double qm_currentmiterlimit(const qm_state *pgs) { return pgs->line_params.miter_limit; }

int qm_setdash(qm_state *pgs, const float *pattern, uint count, double offset)
{
    return qx_set_dash(&pgs->line_params.dash, pattern, count, offset, pgs->memory);
}

uint qm_currentdash_length(const qm_state *pgs) { return pgs->line_params.dash.pattern_size; }

// This is the state's own array, not a copy, so the pointer is good only until qm_setdash replaces
// or frees it.
const float *qm_currentdash_pattern(const qm_state *pgs) { return pgs->line_params.dash.pattern; }

double qm_currentdash_offset(const qm_state *pgs) { return pgs->line_params.dash.offset; }

const qx_line_params *qm_currentlineparams(const qm_imager_state *pis) { return &pis->line_params; }

void qm_setdashadapt(qm_state *pgs, bool adapt) { pgs->line_params.dash.adapt = adapt ? 1 : 0; }

bool qm_currentdashadapt(const qm_state *pgs) { return qm_imager_currentdashadapt(pgs); }

bool qm_imager_currentdashadapt(const qm_imager_state *pis)
{
    return pis->line_params.dash.adapt != 0;
}

int qm_setdotlength(qm_state *pgs, double length, bool absolute)
{
    return qx_set_dot_length(&pgs->line_params, length, absolute);
}

double qm_currentdotlength(const qm_state *pgs) { return pgs->line_params.dot_length; }

bool qm_currentdotlength_absolute(const qm_state *pgs)
{
    return pgs->line_params.dot_length_absolute != 0;
}

int qm_setdotorientation(qm_state *pgs)
{
    const qm_matrix &m = pgs->ctm;
    // Only a CTM that keeps the user axes on the device axes, swapped or not, is taken as an
    // orientation.
    if (!qm_matrix_is_diagonal(&m) && !qm_matrix_is_antidiagonal(&m))
        qm_return_error(qm_error_rangecheck);
    pgs->line_params.dot_orientation = m;
    return 0;
}

int qm_dotorientation(qm_state *pgs)
{
    // This replaces the whole CTM, translation included, and clears both cached matrices through
    // qm_setmatrix.
    return qm_setmatrix(pgs, &pgs->line_params.dot_orientation);
}

int qm_imager_setflat(qm_imager_state *pis, double flat)
{
    // Values outside the range are clamped, not refused: 0 becomes 0.2 and 500 becomes 100.
    if (!(flat > 0.2))
        flat = 0.2;  // a NaN too
    else if (flat > 100)
        flat = 100;
    pis->flatness = (float)flat;
    return 0;
}

int qm_setflat(qm_state *pgs, double flat) { return qm_imager_setflat(pgs, flat); }

double qm_currentflat(const qm_state *pgs) { return pgs->flatness; }

int qm_setstrokeadjust(qm_state *pgs, bool adjust)
{
    pgs->stroke_adjust = adjust ? 1 : 0;
    return 0;
}

bool qm_currentstrokeadjust(const qm_state *pgs) { return pgs->stroke_adjust != 0; }

void qm_setaccuratecurves(qm_state *pgs, bool accurate) { pgs->accurate_curves = accurate ? 1 : 0; }

bool qm_currentaccuratecurves(const qm_state *pgs) { return qm_imager_currentaccuratecurves(pgs); }

bool qm_imager_currentaccuratecurves(const qm_imager_state *pis)
{
    return pis->accurate_curves != 0;
}

// Limits the adjustment to between 0 and half a pixel, in fixed cut toward zero. 0.3 becomes 76,
// which qm_currentfilladjust gives back as 0.296875; a negative value or a NaN becomes 0.
static fixed fill_adjust_of(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 0.5)
        return fixed_half;
    return (fixed)(v * 256.0);
}

int qm_setfilladjust(qm_state *pgs, double adjust_x, double adjust_y)
{
    pgs->fill_adjust.x = fill_adjust_of(adjust_x);
    pgs->fill_adjust.y = fill_adjust_of(adjust_y);
    return 0;
}

int qm_currentfilladjust(const qm_state *pgs, qm_point *adjust)
{
    adjust->x = pgs->fill_adjust.x * 0.00390625;
    adjust->y = pgs->fill_adjust.y * 0.00390625;
    return 0;
}
