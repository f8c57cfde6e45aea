// The hinter's record, arithmetic, mapping and font set-up, and the calls
// that collect a glyph's outline and hints.
#include "font/t1_hinter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "font/t1_hinter_internal.h"

// ---- Fraction matrices ------------------------------------------------------

void fraction_matrix__drop_bits(fraction_matrix *m, int n)
{
    // Takes n fraction bits off the matrix and keeps its value, since coefficients and denominator
    // shrink by the same factor. Zero or less changes nothing, so callers may pass a computed
    // difference.
    if (n <= 0)
        return;
    // Every 32-bit coefficient rounds to 0 past 32 bits.
    auto drop = [n](std::int32_t c) {
        // Rounds to nearest, with halves going up: for n = 1, 5 becomes (5 + 1) >> 1 = 3 and -5
        // becomes -2.
        return n > 32 ? 0 : (std::int32_t)((((std::int64_t)c >> (n - 1)) + 1) >> 1);
    };
    m->xx = drop(m->xx);
    m->xy = drop(m->xy);
    m->yx = drop(m->yx);
    m->yy = drop(m->yy);
    m->denominator = n >= 63 ? 0 : m->denominator >> n;
    m->bitshift -= n;
}

void fraction_matrix__set(fraction_matrix *m, double xx, double xy, double yx, double yy)
{
    // Picks the shift b so that the larger row sum, and with it every coefficient, fits in 19
    // bits. For xx = yy = 0.012 without skew, frexp gives p = -6, so b is 25, the denominator
    // 33554432 and xx is stored as 402653.
    double s = std::max(std::fabs(xx) + std::fabs(xy), std::fabs(yx) + std::fabs(yy));
    int p = 0;
    if (std::isfinite(s))
        std::frexp(s, &p);
    int b = 19 - p;
    // A sum of 2^19 or more makes b negative, and a nonzero one below 2^-13 makes it exceed 31.
    // These and non-finite input leave denominator 0, which t1_hinter__set_mapping tests for.
    if (!std::isfinite(s) || b < 0 || b > 31) {
        m->xx = m->xy = m->yx = m->yy = 0;
        m->denominator = 0;
        m->bitshift = std::isfinite(s) ? b : -1;
        return;
    }
    double scale = std::ldexp(1.0, b);
    // |c| <= s < 2^p, so |c| 2^b < 2^19 (plus the rounding half).
    m->xx = (std::int32_t)(xx * scale + 0.5);
    m->xy = (std::int32_t)(xy * scale + 0.5);
    m->yx = (std::int32_t)(yx * scale + 0.5);
    m->yy = (std::int32_t)(yy * scale + 0.5);
    m->denominator = (std::int64_t)1 << b;
    m->bitshift = b;
    std::int32_t amax =
        std::max({std::abs(m->xx), std::abs(m->xy), std::abs(m->yx), std::abs(m->yy)});
    int e = 0;
    // Rounding can lift a coefficient to exactly 524288 = 2^19. frexp then gives 20, and one more
    // bit is dropped.
    std::frexp((double)amax, &e);
    if (e > 19)
        fraction_matrix__drop_bits(m, e - 19);
}

// ---- Hinter-space arithmetic -----------------------------------------------

void t1_hinter__g2o(const t1_hinter *h, std::int64_t gx, std::int64_t gy, std::int64_t *ox,
                    std::int64_t *oy)
{
    // Coordinates are row vectors, so gx is weighted by xx and xy, and gy by yx and yy. The origin
    // is not added here; t1_hinter__g2d does that.
    const fraction_matrix &m = h->ctmf;
    *ox = t1_round_product(gx * m.xx) + t1_round_product(gy * m.yx);
    *oy = t1_round_product(gx * m.xy) + t1_round_product(gy * m.yy);
}

void t1_hinter__o2g(const t1_hinter *h, std::int64_t ox, std::int64_t oy, std::int64_t *gx,
                    std::int64_t *gy)
{
    const fraction_matrix &m = h->ctmi;
    // Products to 11 bits fewer, the sum to F + bi - 8 in all, one rounding bit.
    int n = h->g2o_fraction_bits + m.bitshift - 20;
    // With 14 fraction bits and a bitshift of 18, an ox of 16384 (1.0) times an identity
    // coefficient of 262144 is 2^32, and 2^21 after this shift. n is 12, which leaves 512, and the
    // rounding step gives 256, one glyph unit.
    std::int64_t sx = ((ox * m.xx) >> 11) + ((oy * m.yx) >> 11);
    std::int64_t sy = ((ox * m.xy) >> 11) + ((oy * m.yy) >> 11);
    *gx = (t1_shift(sx, n) + 1) >> 1;
    *gy = (t1_shift(sy, n) + 1) >> 1;
}

std::int64_t t1_hinter__o2d(const t1_hinter *h, std::int64_t o)
{
    // Converts to the 8 fraction bits of device coordinates. From 14 bits, 16384 becomes 512 and
    // then 256 with rounding; below 8 bits the shift goes left and loses nothing.
    int f = h->g2o_fraction_bits;
    if (f > 8)
        return (t1_shift(o, f - 9) + 1) >> 1;
    if (f < 8)
        return t1_shift(o, f - 8);
    return o;
}

static fixed clamp_fixed(std::int64_t v)
{
    return (fixed)std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2);
}

void t1_hinter__g2d(const t1_hinter *h, t1_glyph_space_coord gx, t1_glyph_space_coord gy, fixed *dx,
                    fixed *dy)
{
    // This branch serves matrices that the fraction arithmetic cannot hold. The factor 256
    // restores the 8 fraction bits, so both branches deliver the same unit. Clamping precedes the
    // cast, because casting an out-of-range double is undefined.
    if (h->float_pass) {
        double x = gx / 256.0, y = gy / 256.0;
        double fx = (x * h->fm_xx + y * h->fm_yx) * 256.0 + h->orig_dx;
        double fy = (x * h->fm_xy + y * h->fm_yy) * 256.0 + h->orig_dy;
        auto cl = [](double v) {
            v = std::floor(v + 0.5);
            return (fixed)std::clamp(v, (double)(INT32_MIN / 2), (double)(INT32_MAX / 2));
        };
        *dx = std::isfinite(fx) ? cl(fx) : 0;
        *dy = std::isfinite(fy) ? cl(fy) : 0;
        return;
    }
    std::int64_t ox, oy;
    t1_hinter__g2o(h, gx, gy, &ox, &oy);
    *dx = clamp_fixed(t1_hinter__o2d(h, ox) + h->orig_dx);
    *dy = clamp_fixed(t1_hinter__o2d(h, oy) + h->orig_dy);
}

static void compute_rat_transform_coef(t1_hinter *h)
{
    auto rnd = [](double v) {
        return std::isfinite(v) ? (std::int64_t)std::clamp(v + 0.5, -9.0e18, 9.0e18) : 0;
    };
    // The scale factors and their inverses are kept as integers over the denominators of ctmf and
    // ctmi, so they must be computed again whenever a denominator changes. A zero factor gets an
    // inverse of 0 instead of a division by zero.
    h->heigt_transform_coef_rat = rnd((double)h->ctmf.denominator * h->heigt_transform_coef);
    h->width_transform_coef_rat = rnd((double)h->ctmf.denominator * h->width_transform_coef);
    h->heigt_transform_coef_inv = h->heigt_transform_coef != 0
                                      ? rnd((double)h->ctmi.denominator / h->heigt_transform_coef)
                                      : 0;
    h->width_transform_coef_inv = h->width_transform_coef != 0
                                      ? rnd((double)h->ctmi.denominator / h->width_transform_coef)
                                      : 0;
}

void t1_hinter__import(t1_hinter *h, std::int64_t v)
{
    if (v < 0)
        v = -v;
    // Keeps |v| below max_import_coord. Each doubling of the limit costs both matrices and hinter
    // space one bit, so the bound on coordinate times coefficient stays the same. Starting from
    // 2^24, a v of 40000000 takes two rounds and ends at 67108864. Smaller values later do not
    // bring the lost precision back.
    while (v >= h->max_import_coord) {
        h->max_import_coord <<= 1;
        fraction_matrix__drop_bits(&h->ctmf, 1);
        fraction_matrix__drop_bits(&h->ctmi, 1);
        h->g2o_fraction_bits--;
        h->g2o_fraction >>= 1;
        compute_rat_transform_coef(h);
    }
    if (h->ctmf.denominator == 0)
        h->ctmf.denominator = 1;
}

static void import2(t1_hinter *h, std::int64_t a, std::int64_t b)
{
    t1_hinter__import(h, std::max(std::llabs(a), std::llabs(b)));
}

// ---- Arrays -----------------------------------------------------------------

int t1_hinter__grow(t1_hinter *h, void **parray, const void *inrec, int *pmax, int needed, int step,
                    std::size_t elem_size, const char *cname)
{
    // On error neither the pointer nor the size has changed, so the old contents stay usable.
    // Success may move the array, so callers must take references into it after the call.
    if (needed <= *pmax)
        return 0;
    if (h->memory == nullptr)
        qm_return_error(qm_error_VMerror);
    // Grows by two steps, or further when needed asks for it: with a maximum of 8 and step 3, a
    // need of 9 gives 14 and a need of 20 gives 20.
    long long cap = (long long)*pmax + 2LL * step;
    if (cap < needed)
        cap = needed;
    if (cap * (long long)elem_size > INT32_MAX / 2)
        qm_return_error(qm_error_VMerror);
    void *p = qm_alloc_bytes(h->memory, (uint)(cap * elem_size), cname);
    if (p == nullptr)
        qm_return_error(qm_error_VMerror);
    if (*parray != nullptr && *pmax > 0)
        std::memcpy(p, *parray, (std::size_t)*pmax * elem_size);
    if (*parray != nullptr && *parray != inrec)
        qm_free_object(h->memory, *parray, cname);
    *parray = p;
    *pmax = (int)cap;
    return 0;
}

template <class T>
static void release_one(t1_hinter *h, T *&array, const T *inrec, int &max, int &count,
                        const char *cname)
{
    if (array != nullptr && array != inrec && h->memory != nullptr)
        qm_free_object(h->memory, array, cname);
    // The null pointer makes a second release do nothing. It also means t1_hinter__init must run
    // before the record is used again, since reset_outline writes through contour and subglyph.
    array = nullptr;
    max = 0;
    count = 0;
}

void t1_hinter__release(t1_hinter *h)
{
    release_one(h, h->pole, h->pole0, h->max_pole, h->pole_count, "t1_hinter pole array");
    release_one(h, h->hint, h->hint0, h->max_hint, h->hint_count, "t1_hinter hint array");
    release_one(h, h->zone, h->zone0, h->max_zone, h->zone_count, "t1_hinter zone array");
    release_one(h, h->contour, h->contour0, h->max_contour, h->contour_count,
                "t1_hinter contour array");
    release_one(h, h->subglyph, h->subglyph0, h->max_subglyph, h->subglyph_count,
                "t1_hinter subglyph array");
    release_one(h, h->hint_range, h->hint_range0, h->max_hint_range, h->hint_range_count,
                "t1_hinter hint_range array");
    release_one(h, h->hint_applying, h->hint_applying0, h->max_hint_applying,
                h->hint_applying_count, "t1_hinter hint_applying array");
    for (int i = 0; i < 2; i++)
        release_one(h, h->stem_snap[i], h->stem_snap0[i], h->max_stem_snap[i],
                    h->stem_snap_count[i], "t1_hinter stem_snap array");
    release_one(h, h->stem_snap_vote, h->stem_snap_vote0, h->max_stem_snap_vote,
                h->stem_snap_vote_count, "t1_hinter stem_snap_vote array");
}

// ---- Set-up -----------------------------------------------------------------

void t1_hinter__init(t1_hinter *h, qx_path *output_path)
{
    // Clears just the members before pole0; the built-in arrays keep what they held. A new member
    // that must start at zero belongs before pole0.
    std::memset((void *)h, 0, offsetof(t1_hinter, pole0));
    h->pole = h->pole0;
    h->max_pole = T1_MAX_POLES;
    h->hint = h->hint0;
    h->max_hint = T1_MAX_HINTS;
    h->zone = h->zone0;
    h->max_zone = T1_MAX_ZONES;
    h->contour = h->contour0;
    h->max_contour = T1_MAX_CONTOURS;
    h->subglyph = h->subglyph0;
    h->max_subglyph = T1_MAX_SUBGLYPHS;
    h->hint_range = h->hint_range0;
    h->max_hint_range = T1_MAX_HINT_RANGES;
    h->hint_applying = h->hint_applying0;
    h->max_hint_applying = T1_MAX_HINT_APPLYING;
    for (int i = 0; i < 2; i++) {
        h->stem_snap[i] = h->stem_snap0[i];
        h->max_stem_snap[i] = T1_MAX_STEM_SNAPS;
    }
    h->stem_snap_vote = h->stem_snap_vote0;
    h->max_stem_snap_vote = T1_MAX_STEM_SNAPS;
    // The arrays were not cleared, so their first entries are set by hand. contour[contour_count]
    // is the first pole of the open contour, and subglyph indexes contours the same way.
    h->contour[0] = 0;
    h->subglyph[0] = 0;
    h->max_import_coord = (std::int64_t)1 << 24;
    h->font_type = 1;
    h->grid_fit_x = h->grid_fit_y = true;
    h->primary_hint_count = -1;
    h->output_path = output_path;
    h->memory = output_path ? output_path->memory : nullptr;
    // The arrays can grow only with the output path's allocator. Without a path the hinter still
    // follows the current point but draws nothing.
    h->disable_hinting = h->pass_through = (h->memory == nullptr);
    h->ctmf.denominator = 1;
}

int t1_hinter__set_mapping(t1_hinter *h, const qm_matrix *ctm, const qm_matrix *FontMatrix,
                           const qm_matrix *baseFontMatrix, int log2_pixels_x, int log2_pixels_y,
                           int log2_subpixels_x, int log2_subpixels_y, fixed origin_x,
                           fixed origin_y, bool align_to_pixels)
{
    (void)FontMatrix;
    (void)baseFontMatrix;
    float scale =
        std::max(std::fabs(ctm->xx) + std::fabs(ctm->xy), std::fabs(ctm->yx) + std::fabs(ctm->yy));
    // The negated range test also catches a NaN scale. The flags are set here and not cleared, so
    // t1_hinter__init has to come first.
    if (!(scale >= 1.0f / 1024 && scale <= 4))
        h->disable_hinting = h->pass_through = true;
    // Logs beyond a byte's worth of shifting serve no device.
    h->log2_pixels_x = std::clamp(log2_pixels_x, -8, 8);
    h->log2_pixels_y = std::clamp(log2_pixels_y, -8, 8);
    h->log2_subpixels_x = std::clamp(log2_subpixels_x, -8, 8);
    h->log2_subpixels_y = std::clamp(log2_subpixels_y, -8, 8);
    h->fm_xx = ctm->xx;
    h->fm_xy = ctm->xy;
    h->fm_yx = ctm->yx;
    h->fm_yy = ctm->yy;

    fraction_matrix__set(&h->ctmf, ctm->xx, ctm->xy, ctm->yx, ctm->yy);
    int b = h->ctmf.bitshift;
    // A zero matrix, or one too large for the fraction arithmetic (shift below
    // 4), is drawn in doubles.
    bool unusable = h->ctmf.denominator == 0 || b < 4;
    // A scale of 0.012 has shift 25 and gets 21 fraction bits. At 0.0003 the shift is 30, which
    // would give 26, so two bits are dropped from the matrix and 24 remain.
    h->g2o_fraction_bits = b - 4;
    if (!unusable && h->g2o_fraction_bits > 24) {
        fraction_matrix__drop_bits(&h->ctmf, b - 28);
        h->g2o_fraction_bits = 24;
    }
    double mxx = 0, mxy = 0, myx = 0, myy = 0, det = 0;
    bool singular = true;
    h->ctmi = fraction_matrix{0, 0, 0, 0, 0, 0};
    if (!unusable) {
        double d = (double)h->ctmf.denominator;
        mxx = h->ctmf.xx / d;
        mxy = h->ctmf.xy / d;
        myx = h->ctmf.yx / d;
        myy = h->ctmf.yy / d;
        det = mxx * myy - mxy * myx;
        // The determinant must not be tiny beside the coefficients. A plain scale of 0.012
        // compares 0.024 with 144 and passes; an all-zero matrix compares 0 with 0 and counts as
        // singular.
        singular = std::fabs(mxx) + std::fabs(mxy) + std::fabs(myx) + std::fabs(myy) >=
                   std::fabs(det) * 1000000;
        if (!singular)
            fraction_matrix__set(&h->ctmi, myy / det, -mxy / det, -myx / det, mxx / det);
    }
    if (unusable || singular || h->ctmi.denominator == 0) {
        // Hinting is off in both cases, but a singular matrix can still be applied in fraction
        // arithmetic, while an unusable one switches to doubles.
        h->disable_hinting = h->pass_through = true;
        h->float_pass = unusable;
        h->ctmf.denominator = 1;
        if (unusable)
            h->g2o_fraction_bits = 8;
    } else {
        h->g2o_fraction = (std::int64_t)1 << h->g2o_fraction_bits;
    }
    // For a quarter turn with xy = 2 and yx = 3 the formulas below give a height factor of 2 and a
    // width factor of 3. The swap makes them 3 and 2, so that height again belongs to glyph y.
    h->transposed = 10LL * std::abs((long long)h->ctmf.xy) > std::abs((long long)h->ctmf.xx);
    double dx = std::hypot(mxx, myx), dy = std::hypot(mxy, myy);
    double skew = std::fabs(mxx * myx + mxy * myy);
    if (det != 0 && dx != 0 && dy != 0) {
        h->heigt_transform_coef = std::fabs(det) / dx;
        h->width_transform_coef = std::fabs(det) / dy;
        if (h->transposed)
            std::swap(h->heigt_transform_coef, h->width_transform_coef);
        compute_rat_transform_coef(h);
        // skew is the dot product of the matrix rows, which is zero when the glyph axes stay at
        // right angles. With xx = yy = 1 and xy = 0, a yx of 0.3 passes and 0.4 does not.
        h->keep_stem_width = skew <= std::fabs(det) / 3;
    }
    long long axx = std::abs((long long)h->ctmf.xx), axy = std::abs((long long)h->ctmf.xy);
    long long ayx = std::abs((long long)h->ctmf.yx), ayy = std::abs((long long)h->ctmf.yy);
    // Fitting y needs glyph x to land close to a device axis, so that horizontal edges stay level
    // or upright. With |xx| = 1000, an |xy| of 99 qualifies and 100 does not. The x test applies
    // the same rule to the other row.
    h->grid_fit_y = 10 * axy < axx || 10 * axx < axy;
    h->grid_fit_x = 10 * ayx < ayy || 10 * ayy < ayx;

    h->align_to_pixels = align_to_pixels;
    int lx = align_to_pixels ? h->log2_pixels_x : h->log2_subpixels_x;
    int ly = align_to_pixels ? h->log2_pixels_y : h->log2_subpixels_y;
    std::int64_t step_x = t1_shift(256, -lx), step_y = t1_shift(256, -ly);
    // The step is a power of two, so -step works as a mask that rounds to the nearest multiple.
    // With a step of 256, an origin of 700 becomes 828 & -256 = 768. Clamping the logs to -8 keeps
    // the step at 1 or more.
    h->orig_dx = clamp_fixed(((std::int64_t)origin_x + step_x / 2) & -step_x);
    h->orig_dy = clamp_fixed(((std::int64_t)origin_y + step_y / 2) & -step_y);
    // This must precede the lines below, because it can lower g2o_fraction_bits and g2o_fraction,
    // from which they compute the origin and pixel sizes.
    import2(h, h->orig_dx, h->orig_dy);
    h->orig_ox = t1_shift(h->orig_dx, 8 - h->g2o_fraction_bits);
    h->orig_oy = t1_shift(h->orig_dy, 8 - h->g2o_fraction_bits);
    h->pixel_o_x = t1_shift(h->g2o_fraction, -lx);
    h->pixel_o_y = t1_shift(h->g2o_fraction, -ly);
    // The product has g2o_fraction_bits + ctmi.bitshift fraction bits and the result needs 8. The
    // 12 in t1_mul_shift, n and the rounding bit add up to that difference. A zero inverse factor
    // gives size 0, and hidden_flex_search then skips the axis.
    int n = h->g2o_fraction_bits + h->ctmi.bitshift - 21;
    auto back = [n](std::int64_t a, std::int64_t b) {
        std::int64_t p = t1_mul_shift(a, b, 12);
        return (t1_glyph_space_coord)t1_clamp_glyph(std::llabs((t1_shift(p, n) + 1) >> 1));
    };
    h->pixel_gh = back(h->pixel_o_x, h->heigt_transform_coef_inv);
    h->pixel_gw = back(h->pixel_o_y, h->width_transform_coef_inv);
    return 0;
}

static void reset_outline(t1_hinter *h)
{
    h->pole_count = 0;
    h->contour_count = 0;
    h->contour[0] = 0;
    h->subglyph_count = 0;
    h->subglyph[0] = 0;
    h->hint_count = 0;
    h->hint_range_count = 0;
    h->primary_hint_count = -1;
    h->suppress_overshoots = false;
    h->path_opened = false;
}

static void set_overshoot_rules(t1_hinter *h)
{
    double px = std::ldexp(1.0, h->log2_pixels_y);
    // Uses the height factor, so the mapping must be set before the font data. With blue_scale
    // 0.039625 and log2_pixels_y 0, a factor of 0.03 suppresses overshoots and 0.05 does not. The
    // threshold is half a pixel: for 0.05 it is 128 / 0.05 = 2560, or 10 glyph units.
    h->suppress_overshoots = h->blue_scale > h->heigt_transform_coef / px - 0.00020417;
    double t = h->heigt_transform_coef != 0 ? 128 * px / h->heigt_transform_coef : 0;
    h->overshoot_threshold = std::isfinite(t) ? t1_clamp_glyph((std::int64_t)std::min(t, 1e12)) : 0;
}

static int clamp_count(int count, int max) { return std::clamp(count, 0, max); }

int t1_hinter__set_font_data(t1_hinter *h, int font_type, const qm_type1_data *pdata,
                             bool no_grid_fitting, bool is_resource)
{
    reset_outline(h);
    h->font_type = font_type;
    h->blue_scale = pdata->BlueScale;
    h->blue_fuzz = t1_clamp_glyph((std::int64_t)pdata->BlueFuzz * 256);
    set_overshoot_rules(h);
    h->disable_hinting |= no_grid_fitting;
    h->pass_through |= no_grid_fitting;
    h->fix_contour_sign = !is_resource && h->memory != nullptr;
    // fix_contour_sign needs the collected outline, so poles are gathered even when hinting is
    // disabled; the hint calls still do nothing then.
    if (h->fix_contour_sign)
        h->pass_through = false;
    if (h->pass_through)
        return 0;
    int code;
    int nblue = clamp_count(pdata->BlueValues.count, 14);
    int nfblue = clamp_count(pdata->FamilyBlues.count, 14);
    // Counts are clamped first, so a wrong count cannot lead the calls past the limits given here.
    // The first two BlueValues go in as bottom zones and the rest as top zones, so a count of 8
    // splits into 2 and 6; FamilyBlues split the same way. The chain stops at the first error.
    if ((code = t1_hinter__set_alignment_zones(h, pdata->OtherBlues.values,
                                               clamp_count(pdata->OtherBlues.count, 10),
                                               t1_zone_bottom, false)) < 0 ||
        (code = t1_hinter__set_alignment_zones(h, pdata->BlueValues.values, std::min(nblue, 2),
                                               t1_zone_bottom, false)) < 0 ||
        (nblue > 2 && (code = t1_hinter__set_alignment_zones(h, pdata->BlueValues.values + 2,
                                                             nblue - 2, t1_zone_top, false)) < 0) ||
        (code = t1_hinter__set_alignment_zones(h, pdata->FamilyOtherBlues.values,
                                               clamp_count(pdata->FamilyOtherBlues.count, 10),
                                               t1_zone_bottom, true)) < 0 ||
        (code = t1_hinter__set_alignment_zones(h, pdata->FamilyBlues.values, std::min(nfblue, 2),
                                               t1_zone_bottom, true)) < 0 ||
        (nfblue > 2 &&
         (code = t1_hinter__set_alignment_zones(h, pdata->FamilyBlues.values + 2, nfblue - 2,
                                                t1_zone_top, true)) < 0) ||
        (code = t1_hinter__set_stem_snap(h, pdata->StdHW.values, clamp_count(pdata->StdHW.count, 1),
                                         0)) < 0 ||
        (code = t1_hinter__set_stem_snap(h, pdata->StdVW.values, clamp_count(pdata->StdVW.count, 1),
                                         1)) < 0 ||
        (code = t1_hinter__set_stem_snap(h, pdata->StemSnapH.values,
                                         clamp_count(pdata->StemSnapH.count, 12), 0)) < 0 ||
        (code = t1_hinter__set_stem_snap(h, pdata->StemSnapV.values,
                                         clamp_count(pdata->StemSnapV.count, 12), 1)) < 0)
        return code;
    return 0;
}

int t1_hinter__set_font42_data(t1_hinter *h, int font_type, const void *pdata, bool no_grid_fitting)
{
    (void)pdata;
    reset_outline(h);
    h->font_type = font_type;
    h->blue_scale = 0.039625;
    h->blue_fuzz = 1;
    set_overshoot_rules(h);
    h->disable_hinting |= no_grid_fitting;
    h->pass_through |= no_grid_fitting;
    // Nothing is read from pdata, so no alignment zones or stem widths are set up here;
    // autohinting is turned on instead.
    h->autohinting = true;
    return 0;
}

int t1_hinter__sbw(t1_hinter *h, t1_glyph_space_coord sbx, t1_glyph_space_coord sby,
                   t1_glyph_space_coord wx, t1_glyph_space_coord wy)
{
    // Coordinates are imported before they are stored, so the matrices have given up the needed
    // bits before any later conversion uses them.
    import2(h, sbx, sby);
    import2(h, wx, wy);
    h->cx = h->orig_gx = h->subglyph_orig_gx = t1_clamp_glyph(sbx);
    h->cy = h->orig_gy = h->subglyph_orig_gy = t1_clamp_glyph(sby);
    h->width_gx = t1_clamp_glyph(wx);
    h->width_gy = t1_clamp_glyph(wy);
    return 0;
}

int t1_hinter__sbw_seac(t1_hinter *h, t1_glyph_space_coord adx, t1_glyph_space_coord ady)
{
    // The offset counts from the glyph's origin, not from the current point: 50 units plus an adx
    // of 120 gives 170. Stem hints are measured from subglyph_orig_gx and subglyph_orig_gy, so
    // they move along with the outline.
    t1_glyph_space_coord x = t1_clamp_glyph((std::int64_t)h->orig_gx + adx);
    t1_glyph_space_coord y = t1_clamp_glyph((std::int64_t)h->orig_gy + ady);
    import2(h, x, y);
    h->subglyph_orig_gx = h->cx = x;
    h->subglyph_orig_gy = h->cy = y;
    return 0;
}

int t1_hinter__setcurrentpoint(t1_hinter *h, t1_glyph_space_coord x, t1_glyph_space_coord y)
{
    import2(h, x, y);
    h->cx = t1_clamp_glyph(x);
    h->cy = t1_clamp_glyph(y);
    return 0;
}

bool t1_hinter__is_x_fitting(const t1_hinter *h) { return h->grid_fit_x; }

// ---- Poles ------------------------------------------------------------------

static int add_pole(t1_hinter *h, t1_glyph_space_coord x, t1_glyph_space_coord y, int type)
{
    // Growth may move the array, so the reference is taken afterwards. The pole gets contour_count
    // as its contour, the index of the one still being built.
    int code = t1_hinter__ensure(h, &h->pole, h->pole0, &h->max_pole, h->pole_count + 1,
                                 T1_MAX_POLES, "t1_hinter pole array");
    if (code < 0)
        return code;
    t1_pole &p = h->pole[h->pole_count++];
    p = t1_pole{x, y, x, y, type, h->contour_count, unaligned, unaligned, 0, 0};
    return 0;
}

static int path_point(t1_hinter *h, t1_glyph_space_coord x, t1_glyph_space_coord y, int op,
                      const t1_pole *c = nullptr)
{
    // op 0 moves, 1 draws a line and any other value draws a curve. A curve needs c to point to
    // two control poles; the null default serves the other two.
    fixed dx, dy;
    t1_hinter__g2d(h, x, y, &dx, &dy);
    if (op == 0)
        return qx_path_add_point(h->output_path, dx, dy);
    if (op == 1)
        return qx_path_add_line_notes(h->output_path, dx, dy, 0);
    fixed x1, y1, x2, y2;
    t1_hinter__g2d(h, c[0].gx, c[0].gy, &x1, &y1);
    t1_hinter__g2d(h, c[1].gx, c[1].gy, &x2, &y2);
    return qx_path_add_curve_notes(h->output_path, x1, y1, x2, y2, dx, dy, 0);
}

// Relative coordinates added to the current point, kept in range.
static void advance(t1_hinter *h, std::int64_t dx, std::int64_t dy)
{
    t1_glyph_space_coord x = t1_clamp_glyph(h->cx + dx), y = t1_clamp_glyph(h->cy + dy);
    import2(h, x, y);
    h->cx = x;
    h->cy = y;
}

static void hidden_flex_search(t1_hinter *h, int ci);

int t1_hinter__closepath(t1_hinter *h)
{
    if (h->pass_through) {
        h->path_opened = false;
        return h->output_path ? qx_path_close_subpath_notes(h->output_path, 0) : 0;
    }
    int first = h->contour[h->contour_count];
    if (h->pole_count <= first)
        return 0;
    int code;
    // A finished contour ends in a closepath pole at its starting point. If the outline is already
    // back there, the last pole is retyped, which avoids a closing line of zero length.
    if (h->cx == h->bx && h->cy == h->by)
        h->pole[h->pole_count - 1].type = closepath;
    else if ((code = add_pole(h, h->bx, h->by, closepath)) < 0)
        return code;
    code = t1_hinter__ensure(h, &h->contour, h->contour0, &h->max_contour, h->contour_count + 2,
                             T1_MAX_CONTOURS, "t1_hinter contour array");
    if (code < 0)
        return code;
    h->contour_count++;
    h->contour[h->contour_count] = h->pole_count;
    return 0;
}

int t1_hinter__rmoveto(t1_hinter *h, t1_glyph_space_coord dx, t1_glyph_space_coord dy)
{
    // Inside a flex a move delivers a flex point and starts no contour. It is stored as a pole
    // even in pass-through mode, for t1_hinter__flex_end to pick up.
    if (h->flex_count != 0) {
        advance(h, dx, dy);
        return add_pole(h, h->cx, h->cy, moveto);
    }
    if (h->pass_through) {
        advance(h, dx, dy);
        if (h->output_path == nullptr)
            return 0;
        // Lines, curves and flexes set path_opened, so a second move in a row closes nothing.
        if (h->path_opened) {
            h->path_opened = false;
            int code = qx_path_close_subpath_notes(h->output_path, 0);
            if (code < 0)
                return code;
        }
        return path_point(h, h->cx, h->cy, 0);
    }
    // Of two moves in a row the later one counts. The earlier pole goes, but its offset stays in
    // the current point.
    if (h->pole_count > 0 && h->pole[h->pole_count - 1].type == moveto)
        h->pole_count--;
    if (h->pole_count > 0 && h->pole[h->pole_count - 1].type != closepath) {
        int code = t1_hinter__closepath(h);
        if (code < 0)
            return code;
    }
    // The contour just finished is searched for shallow bumps drawn as ordinary curves, unless a
    // real flex has been seen. This happens before the new moveto is added, while that contour's
    // poles are still the last in the array.
    if (!h->flex_seen && !h->disable_hinting && h->contour_count > 0 &&
        h->pole_count == h->contour[h->contour_count])
        hidden_flex_search(h, h->contour_count - 1);
    advance(h, dx, dy);
    h->bx = h->cx;
    h->by = h->cy;
    return add_pole(h, h->cx, h->cy, moveto);
}

int t1_hinter__rlineto(t1_hinter *h, t1_glyph_space_coord dx, t1_glyph_space_coord dy)
{
    advance(h, dx, dy);
    if (h->pass_through) {
        if (h->output_path == nullptr)
            return 0;
        h->path_opened = true;
        return path_point(h, h->cx, h->cy, 1);
    }
    int code = add_pole(h, h->cx, h->cy, oncurve);
    if (code < 0)
        return code;
    int n = h->pole_count;
    // Takes back a line of zero length. The index test keeps the comparison inside the open
    // contour.
    if (n - 2 >= h->contour[h->contour_count] && h->pole[n - 2].gx == h->cx &&
        h->pole[n - 2].gy == h->cy)
        h->pole_count--;
    return 0;
}

int t1_hinter__rcurveto(t1_hinter *h, t1_glyph_space_coord dx1, t1_glyph_space_coord dy1,
                        t1_glyph_space_coord dx2, t1_glyph_space_coord dy2,
                        t1_glyph_space_coord dx3, t1_glyph_space_coord dy3)
{
    t1_pole c[2];
    // Offsets chain from point to point: from (0, 0), the pairs (1, 2), (3, 4) and (5, 6) give (1,
    // 2), (4, 6) and (9, 12).
    advance(h, dx1, dy1);
    c[0].gx = h->cx;
    c[0].gy = h->cy;
    advance(h, dx2, dy2);
    c[1].gx = h->cx;
    c[1].gy = h->cy;
    advance(h, dx3, dy3);
    if (h->pass_through) {
        if (h->output_path == nullptr)
            return 0;
        h->path_opened = true;
        return path_point(h, h->cx, h->cy, 2, c);
    }
    int code;
    if ((code = add_pole(h, c[0].gx, c[0].gy, offcurve)) < 0 ||
        (code = add_pole(h, c[1].gx, c[1].gy, offcurve)) < 0 ||
        (code = add_pole(h, h->cx, h->cy, oncurve)) < 0)
        return code;
    int n = h->pole_count;
    // If the three new poles all coincide with the curve's start, the curve is a single point and
    // is taken back.
    if (n - 4 >= h->contour[h->contour_count]) {
        const t1_pole &s = h->pole[n - 4];
        bool same = true;
        for (int i = n - 3; i < n; i++)
            same = same && h->pole[i].gx == s.gx && h->pole[i].gy == s.gy;
        if (same)
            h->pole_count -= 3;
    }
    return 0;
}

int t1_hinter__end_subglyph(t1_hinter *h)
{
    if (h->pass_through)
        return 0;
    int code = t1_hinter__ensure(h, &h->subglyph, h->subglyph0, &h->max_subglyph,
                                 h->subglyph_count + 2, 3, "t1_hinter subglyph array");
    if (code < 0)
        return code;
    h->subglyph_count++;
    h->subglyph[h->subglyph_count] = h->contour_count;
    return 0;
}

// ---- Flex -------------------------------------------------------------------

int t1_hinter__flex_beg(t1_hinter *h)
{
    if (h->flex_count != 0)
        qm_return_error(qm_error_invalidfont);
    h->flex_count = 1;
    h->flex_seen = true;
    // Pass-through otherwise keeps no poles, so the starting point is stored here. flex_count is
    // already set, which makes t1_hinter__rmoveto add a pole instead of moving the output path.
    if (h->pass_through)
        return t1_hinter__rmoveto(h, 0, 0);
    return 0;
}

int t1_hinter__flex_point(t1_hinter *h)
{
    if (h->flex_count == 0)
        qm_return_error(qm_error_invalidfont);
    h->flex_count++;
    return 0;
}

int t1_hinter__flex_end(t1_hinter *h, t1_glyph_space_coord flex_height)
{
    // flex_beg counts 1, so 8 means seven flex_point calls. Of the last seven poles, p[0] is the
    // reference point, p[1] to p[3] the first curve and p[4] to p[6] the second.
    if (h->flex_count != 8 || h->pole_count < 7)
        qm_return_error(qm_error_invalidfont);
    h->flex_count = 0;
    int n = h->pole_count;
    t1_pole *p = &h->pole[n - 7];
    std::int64_t ox, oy;
    t1_hinter__g2o(h, (std::int64_t)p[3].gx - p[0].gx, (std::int64_t)p[3].gy - p[0].gy, &ox, &oy);
    std::int64_t px = t1_shift(h->g2o_fraction, -h->log2_pixels_x);
    std::int64_t py = t1_shift(h->g2o_fraction, -h->log2_pixels_y);
    // The flex is flat when the joint p[3] lies within flex_height hundredths of a pixel of the
    // reference point on both axes. flex_height has 8 fraction bits: 50 arrives as 12800, and
    // 12800 / 25600 is half a pixel.
    bool flat = std::llabs(ox) <= px * flex_height / 25600 &&
                std::llabs(oy) <= py * flex_height / 25600;
    if (h->float_pass) {
        // The fraction matrix is unusable: the same test in device units.
        double jx = ((double)p[3].gx - p[0].gx) / 256, jy = ((double)p[3].gy - p[0].gy) / 256;
        double lim = flex_height / 25600.0;
        flat = std::fabs(jx * h->fm_xx + jy * h->fm_yx) <= std::ldexp(lim, h->log2_pixels_x) &&
               std::fabs(jx * h->fm_xy + jy * h->fm_yy) <= std::ldexp(lim, h->log2_pixels_y);
    }
    if (h->pass_through) {
        h->pole_count = 0;
        if (h->output_path == nullptr)
            return 0;
        h->path_opened = true;
        if (flat)
            return path_point(h, p[6].gx, p[6].gy, 1);
        int code = path_point(h, p[3].gx, p[3].gy, 2, &p[1]);
        return code < 0 ? code : path_point(h, p[6].gx, p[6].gy, 2, &p[4]);
    }
    // A flat flex becomes one line: its end replaces the reference pole and six poles go.
    // Otherwise the six curve poles slide down over the reference point, which is not part of the
    // outline, and get curve types in place of moveto.
    if (flat) {
        p[0] = p[6];
        p[0].type = oncurve;
        h->pole_count = n - 6;
    } else {
        static const int types[6] = {offcurve, offcurve, oncurve, offcurve, offcurve, oncurve};
        for (int i = 0; i < 6; i++) {
            p[i] = p[i + 1];
            p[i].type = types[i];
        }
        h->pole_count = n - 1;
    }
    return 0;
}

// ---- Hidden flex ------------------------------------------------------------

// Shifts hint-range indices after poles lo..hi were removed; indices inside
// move to `to`.
static void renumber_after_removal(t1_hinter *h, int lo, int hi, int to)
{
    int c = hi - lo + 1;
    // With poles 5 to 8 removed, index 12 becomes 8 and index 6 becomes the replacement. An
    // end_pole of -1 marks an open range and must not be touched.
    auto fix = [&](int &v) {
        if (v > hi)
            v -= c;
        else if (v >= lo)
            v = to;
    };
    for (int i = 0; i < h->hint_range_count; i++) {
        fix(h->hint_range[i].beg_pole);
        if (h->hint_range[i].end_pole >= 0)
            fix(h->hint_range[i].end_pole);
    }
    for (int i = 0; i <= h->contour_count; i++)
        if (h->contour[i] > hi)
            h->contour[i] -= c;
}

static void remove_poles(t1_hinter *h, int lo, int hi, int to)
{
    if (hi < lo)
        return;
    std::memmove(&h->pole[lo], &h->pole[hi + 1],
                 (std::size_t)(h->pole_count - hi - 1) * sizeof(t1_pole));
    h->pole_count -= hi - lo + 1;
    renumber_after_removal(h, lo, hi, to);
}

int t1_hinter__compact_flex(t1_hinter *h, int contour_beg, int contour_end, int pole_beg,
                            int pole_end)
{
    if (pole_beg < pole_end) {
        remove_poles(h, pole_beg + 1, pole_end - 1, pole_beg);
        return 0;
    }
    // The run wraps over the contour's end: the poles after pole_beg, then
    // those before pole_end; pole_end becomes the first pole and the closing
    // pole moves to it.
    remove_poles(h, pole_beg + 1, contour_end - 1, pole_beg);
    // This removal comes second: the poles removed above have higher indices, so contour_beg and
    // pole_end still point to the right poles.
    remove_poles(h, contour_beg, pole_end - 1, contour_beg);
    t1_pole &first = h->pole[contour_beg];
    int ci = first.contour_index;
    t1_pole &close = h->pole[h->contour[ci + 1] - 1];
    first.type = moveto;
    close.gx = close.ax = first.gx;
    close.gy = close.ay = first.gy;
    return 0;
}

// Tries to flatten one hidden flex starting at cyclic position k of contour
// ci on the axis (0 x, 1 y); true when it removed poles.
static bool hidden_flex_at(t1_hinter *h, int ci, int axis, int k, t1_glyph_space_coord P)
{
    int first = t1_contour_first(h, ci), end = t1_contour_end(h, ci), n = end - first;
    // Positions are cyclic and may be negative: with n = 9, position -1 maps to 8. A reads the
    // coordinate across the flex and O the one along it.
    auto at = [&](int j) -> const t1_pole & { return h->pole[first + ((j % n) + n) % n]; };
    auto A = [&](int j) { return (std::int64_t)(axis == 0 ? at(j).gx : at(j).gy); };
    auto O = [&](int j) { return (std::int64_t)(axis == 0 ? at(j).gy : at(j).gx); };
    std::int64_t hh = P / 2;
    if (at(k).type != oncurve && at(k).type != moveto)
        return false;
    std::int64_t E = A(k), F = O(k);
    int j = k;
    // The run goes on while on-curve poles stay within half of P of the starting level; off-curve
    // poles are let through. The bound keeps it within one turn of the contour.
    while (j + 1 < k + n && (at(j + 1).type == offcurve || std::llabs(A(j + 1) - E) <= hh))
        j++;
    if (j - k + 1 <= 5)
        return false;
    // The longest run is tried first. Its end must be on the curve, exactly on the starting level
    // and at least 4 * P away along the other axis.
    for (int e = j; e - k + 1 > 5; e--) {
        if (at(e).type != oncurve || A(e) != E || std::llabs(O(e) - F) < 4LL * P)
            continue;
        int changes = 0, dir = 0, side = 0;
        bool two_sides = false;
        std::int64_t dev = 0, dev_a = E;
        double area = 0;
        for (int i = k; i <= e; i++) {
            std::int64_t d = A(i) - E;
            if (std::llabs(d) > dev) {
                dev = std::llabs(d);
                dev_a = A(i);
            }
            int sd = d > 0 ? 1 : d < 0 ? -1 : 0;
            if (sd != 0) {
                if (side != 0 && sd != side)
                    two_sides = true;
                side = sd;
            }
            if (i < e) {
                std::int64_t step = A(i + 1) - A(i);
                int sdir = step > 0 ? 1 : step < 0 ? -1 : 0;
                if (sdir != 0) {
                    if (dir != 0 && sdir != dir)
                        changes++;
                    dir = sdir;
                }
                double pa = (double)(A(i) - E), po = (double)(O(i) - F);
                double qa = (double)(A(i + 1) - A(i)), qo = (double)(O(i + 1) - O(i));
                // Adds up twice the signed area between the run and its base line. Both ends are
                // on the same level, so the closing edge would add nothing.
                area += pa * qo - po * qa;
            }
        }
        double span = (double)(O(e) - F);
        // Accepts one shallow bump on one side of the level. Over a span of 100 with height 2, a
        // triangle covers 100 and stays within the limit of 150, while a box covers 200 and fails.
        // The poles next to the run must not lie on the side opposite the bump.
        if (changes > 1 || dev > hh || dev == 0 || two_sides ||
            std::fabs(area) / 2 > 0.75 * std::fabs(span * (double)dev) ||
            (A(k - 1) - E) * side < 0 || (A(e + 1) - E) * side < 0)
            continue;
        int s_index = first + ((k % n) + n) % n, e_index = first + ((e % n) + n) % n;
        std::int64_t lo = std::min(E, dev_a), hi = std::max(E, dev_a);
        for (int i = 0; i < h->hint_count; i++) {
            t1_hint &ht = h->hint[i];
            bool on_axis = axis == 0 ? (ht.type == vstem || ht.type == dot) : ht.type == hstem;
            if (!on_axis)
                continue;
            // Hint edges on the bump move to the level of its ends, since the poles there are
            // about to go: with E at 100 and the peak at 103, an edge at 102 becomes 100.
            if (ht.g0 >= lo && ht.g0 <= hi)
                ht.g0 = ht.ag0 = (t1_glyph_space_coord)E;
            if (ht.g1 >= lo && ht.g1 <= hi)
                ht.g1 = ht.ag1 = (t1_glyph_space_coord)E;
        }
        t1_hinter__compact_flex(h, first, end, s_index, e_index);
        return true;
    }
    return false;
}

static void hidden_flex_search(t1_hinter *h, int ci)
{
    for (int axis = 0; axis < 2; axis++) {
        t1_glyph_space_coord P = axis == 0 ? h->pixel_gw : h->pixel_gh;
        if (P <= 0)
            continue;
        // Every flattening removes at least four poles, so this ends.
        for (bool again = true; again;) {
            again = false;
            // The bounds are read again in each round, because a flattening shortens the contour.
            int first = t1_contour_first(h, ci), end = t1_contour_end(h, ci), n = end - first;
            if (end - first <= 8)
                break;
            // Start at the earliest pole of the stretch that wraps over the end.
            auto A = [&](int j) {
                const t1_pole &p = h->pole[first + ((j % n) + n) % n];
                return (std::int64_t)(axis == 0 ? p.gx : p.gy);
            };
            int k0 = 0;
            while (k0 > -(n - 1)) {
                const t1_pole &p = h->pole[first + ((k0 - 1) % n + n) % n];
                if (p.type != offcurve && std::llabs(A(k0 - 1) - A(0)) > P / 2)
                    break;
                k0--;
            }
            for (int k = k0; k < k0 + n && !again; k++)
                again = hidden_flex_at(h, ci, axis, k, P);
        }
    }
}

// ---- Hints ------------------------------------------------------------------

static int open_range(t1_hinter *h, int hint_index)
{
    int code = t1_hinter__ensure(h, &h->hint_range, h->hint_range0, &h->max_hint_range,
                                 h->hint_range_count + 1, T1_MAX_HINT_RANGES,
                                 "t1_hinter hint_range array");
    if (code < 0)
        return code;
    t1_hint &ht = h->hint[hint_index];
    // The ranges of one hint form a chain: the new range stores the previous index, and the hint
    // then points to the new one. An end_pole of -1 keeps it open until t1_hinter__hint_mask
    // closes it.
    h->hint_range[h->hint_range_count] = t1_hint_range{h->pole_count, -1, ht.range_index};
    ht.range_index = h->hint_range_count++;
    return 0;
}

static int add_hint(t1_hinter *h, int type, std::int64_t g0, std::int64_t g1, int side_mask,
                    int stem3)
{
    t1_glyph_space_coord a = t1_clamp_glyph(g0), b = t1_clamp_glyph(g1);
    import2(h, a, b);
    int i = 0;
    for (; i < h->hint_count; i++) {
        const t1_hint &ht = h->hint[i];
        // A stem declared again with the same edges and sides reuses its record and gets a further
        // pole range.
        if (ht.type == type && ht.g0 == a && ht.g1 == b && ht.side_mask == side_mask)
            break;
    }
    if (i == h->hint_count) {
        int code = t1_hinter__ensure(h, &h->hint, h->hint0, &h->max_hint, h->hint_count + 1,
                                     T1_MAX_HINTS, "t1_hinter hint array");
        if (code < 0)
            return code;
        h->hint[i] = t1_hint{type,  a,         b,         a,       b,       false,
                             false, unaligned, unaligned, INT_MAX, INT_MAX, stem3,
                             -1,    side_mask, 0,         0,       0,       0};
        h->hint_count++;
    }
    return open_range(h, i);
}

int t1_hinter__hstem(t1_hinter *h, t1_glyph_space_coord y0, t1_glyph_space_coord dy)
{
    if (h->disable_hinting)
        return 0;
    // Stems arrive relative to the subglyph's origin, but hints are stored in the same glyph
    // coordinates as the poles.
    std::int64_t y = (std::int64_t)h->subglyph_orig_gy + y0;
    return add_hint(h, hstem, y, y + dy, 3, 0);
}

int t1_hinter__overall_hstem(t1_hinter *h, t1_glyph_space_coord y0, t1_glyph_space_coord dy,
                             int side_mask)
{
    if (h->disable_hinting)
        return 0;
    std::int64_t y = (std::int64_t)h->subglyph_orig_gy + y0;
    return add_hint(h, hstem, y, y + dy, side_mask, 0);
}

int t1_hinter__vstem(t1_hinter *h, t1_glyph_space_coord x0, t1_glyph_space_coord dx)
{
    if (h->disable_hinting)
        return 0;
    std::int64_t x = (std::int64_t)h->subglyph_orig_gx + x0;
    return add_hint(h, vstem, x, x + dx, 3, 0);
}

static int stem3(t1_hinter *h, int type, const t1_glyph_space_coord v[6])
{
    if (h->disable_hinting)
        return 0;
    std::int64_t o = type == hstem ? h->subglyph_orig_gy : h->subglyph_orig_gx;
    // v holds three pairs of start and width, with each start counted from the origin, not from
    // the previous stem. The last argument numbers the stems 1 to 3; other hints pass 0.
    for (int i = 0; i < 3; i++) {
        std::int64_t e = o + v[2 * i];
        int code = add_hint(h, type, e, e + v[2 * i + 1], 3, i + 1);
        if (code < 0)
            return code;
    }
    return 0;
}

int t1_hinter__hstem3(t1_hinter *h, t1_glyph_space_coord y0, t1_glyph_space_coord dy0,
                      t1_glyph_space_coord y1, t1_glyph_space_coord dy1, t1_glyph_space_coord y2,
                      t1_glyph_space_coord dy2)
{
    const t1_glyph_space_coord v[6] = {y0, dy0, y1, dy1, y2, dy2};
    return stem3(h, hstem, v);
}

int t1_hinter__vstem3(t1_hinter *h, t1_glyph_space_coord x0, t1_glyph_space_coord dx0,
                      t1_glyph_space_coord x1, t1_glyph_space_coord dx1, t1_glyph_space_coord x2,
                      t1_glyph_space_coord dx2)
{
    const t1_glyph_space_coord v[6] = {x0, dx0, x1, dx1, x2, dx2};
    return stem3(h, vstem, v);
}

int t1_hinter__dotsection(t1_hinter *h)
{
    // The hint is recorded only when the last pole is a moveto; elsewhere the call does nothing.
    if (h->disable_hinting || h->pole_count == 0 || h->pole[h->pole_count - 1].type != moveto)
        return 0;
    return add_hint(h, dot, h->subglyph_orig_gx, h->subglyph_orig_gx, 0, 0);
}

int t1_hinter__hint_mask(t1_hinter *h, const std::uint8_t *mask, int mask_bytes)
{
    if (h->disable_hinting)
        return 0;
    for (int i = 0; i < h->hint_count; i++) {
        // Bits run from the high end: hint 10 is bit 0x20 of byte 1. Hints beyond the mask, and
        // all hints when it is null, count as inactive.
        bool active = mask != nullptr && (i >> 3) < mask_bytes &&
                      (mask[i >> 3] & (0x80 >> (i & 7)));
        int r = h->hint[i].range_index;
        t1_hint_range *range = r >= 0 ? &h->hint_range[r] : nullptr;
        if (!active) {
            if (range && range->end_pole == -1)
                range->end_pole = h->pole_count;
        } else if (range && (range->end_pole == -1 || range->end_pole == h->pole_count)) {
            // The range is still open or was closed at this same pole count, so it simply
            // continues.
            range->end_pole = -1;
        } else {
            // Poles were added since the old range ended, so it cannot be extended over them.
            // open_range may move the array, which is why range is fetched anew for each hint.
            int code = open_range(h, i);
            if (code < 0)
                return code;
        }
    }
    return 0;
}

int t1_hinter__drop_hints(t1_hinter *h)
{
    if (h->disable_hinting)
        return 0;
    // The first call fixes this at the number of ranges opened so far, and later calls leave it
    // alone. The null mask below then closes the ranges that are still open.
    if (h->primary_hint_count == -1)
        h->primary_hint_count = h->hint_range_count;
    return t1_hinter__hint_mask(h, nullptr, 0);
}
