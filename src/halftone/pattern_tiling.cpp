// PatternType 1 instances: where each copy of the tile goes in device space
// (the step matrix), how big a tile is in pixels, and how the PaintProc's
// drawing lands in it. Pixmap patterns make a tiling pattern of a client
// bitmap.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_space.h"
#include "gfx/rect_ops.h"
#include "halftone/pattern.h"
#include "halftone/pattern_cache.h"

namespace {

// Turns a PatternType 1 template into an instance ready to be drawn as a tile. qm_makepattern
// takes the shared instance from qm_make_pattern_common, adapts its saved state to the PaintType,
// copies the template in and runs make_pattern1. That gets the step matrix and device box from
// compute_inst_matrix, snaps nearly abutting tiles to whole pixels, then shifts and clips the
// saved state to the tile. Pixmap patterns take the same path with a built-in PaintProc, and chain
// their own free procedure onto the instance so that the bitmap's description goes with it.
bool finite_f(double v) { return std::isfinite(v); }

// Fixed coordinates of v rounded to 1/256: limitcheck outside their range.
int to_fixed(double v, fixed *pf)
{
    // The test is negated so that a NaN, for which every comparison is false, is refused as well.
    if (!(std::fabs(v) < 8388607.0))
        return qm_error_here(qm_error_limitcheck);
    *pf = float2fixed_rounded(v);
    return 0;
}

bool pattern1_uses_base_space(const qm_pattern_template_t *ptemp)
{
    return qm_pattern1_uses_base_space(ptemp);
}

const qm_pattern_template_t *pattern1_get_pattern(const qm_pattern_instance_t *pinst)
{
    return &static_cast<const qm_pattern1_instance_t *>(pinst)->templat;
}

int pattern1_make_pattern(qm_client_color *pcc, const qm_pattern_template_t *ptemp,
                          const qm_matrix *pmat, qm_state *pgs, qm_memory_t *mem)
{
    return qm_makepattern(pcc, static_cast<const qm_pattern1_template_t *>(ptemp), pmat, pgs, mem);
}

// The union of the parts of the tile copies that can show on a device of
// width x height; the walk covers, in both directions, the index ranges whose
// copies meet the device.
void visible_part(const qm_pattern1_template_t &t, const qm_matrix &ctm, qm_rect *pbox, int width,
                  int height)
{
    const qm_rect dev = {{0, 0}, {(double)width, (double)height}};
    qm_rect P;
    // A matrix that cannot be inverted yields a one-pixel box instead of an error; as that box is
    // not empty, make_pattern1 still applies its determinant test.
    if (qm_bbox_transform_inverse(&dev, &ctm, &P) < 0) {
        *pbox = {{0, 0}, {1, 1}};
        return;
    }
    const qm_rect box = *pbox;
    // A negative step swaps the two ends, hence the min and max. Rounding outward may add copies
    // that miss the device, which the overlap test in the walk drops.
    auto range = [](double lo_num, double hi_num, double step, double *lo, double *hi) {
        const double a = lo_num / step, b = hi_num / step;
        *lo = std::floor(std::min(a, b));
        *hi = std::ceil(std::max(a, b));
    };
    double i0, i1, j0, j1;
    // Copy i spans BBox.p.x + i * XStep to BBox.q.x + i * XStep. With the device at 0 to 100 in
    // pattern space, a box of 0 to 30 and a step of 20, the ends are -30 / 20 = -1.5 and 100 / 20
    // = 5, so i runs from -2 to 5.
    range(P.p.x - t.BBox.q.x, P.q.x - t.BBox.p.x, t.XStep, &i0, &i1);
    range(P.p.y - t.BBox.q.y, P.q.y - t.BBox.p.y, t.YStep, &j0, &j1);
    // A walk too long to take keeps the whole box (a superset of the union).
    const double walk = (i1 - i0 + 1) * (j1 - j0 + 1);
    if (!(walk <= 4.0e6))
        return;
    // The rectangle starts inside out, so the first visible part replaces it whole. If no copy
    // shows, it stays inverted and the final test falls back to one pixel.
    qm_rect kept = {{box.q.x, box.q.y}, {box.p.x, box.p.y}};
    for (double i = i0; i <= i1; ++i) {
        for (double j = j0; j <= j1; ++j) {
            const double u = i * t.XStep, v = j * t.YStep;
            // (dx, dy) is how far copy (i, j) lies from the first one in device space. Moving the
            // device back by that much gives the visible part in the first copy's coordinates: for
            // a box of 0 to 500, a width of 300 and dx = -200, the part is 200 to 500.
            const double dx = u * ctm.xx + v * ctm.yx, dy = u * ctm.xy + v * ctm.yy;
            const double x0 = std::max(box.p.x, -dx), x1 = std::min(box.q.x, width - dx);
            const double y0 = std::max(box.p.y, -dy), y1 = std::min(box.q.y, height - dy);
            if (x0 < x1 && y0 < y1) {
                kept.p.x = std::min(kept.p.x, x0);
                kept.p.y = std::min(kept.p.y, y0);
                kept.q.x = std::max(kept.q.x, x1);
                kept.q.y = std::max(kept.q.y, y1);
            }
        }
    }
    if (kept.p.x < kept.q.x && kept.p.y < kept.q.y)
        *pbox = kept;
    else
        *pbox = {{0, 0}, {1, 1}};
}

// Returns the tile's device box in pbox, with its lower corner on a whole pixel, and moves the
// saved state's translation to match. The box is still relative to the device here; make_pattern1
// moves the state to the tile's own origin later.
int compute_inst_matrix(qm_pattern1_instance_t *pinst, qm_state *saved, qm_rect *pbox, int width,
                        int height)
{
    const qm_pattern1_template_t &t = pinst->templat;
    // Zero or non-finite steps have no tiling (and would make the walk endless).
    if (!finite_f(t.XStep) || !finite_f(t.YStep) || t.XStep == 0 || t.YStep == 0)
        return qm_error_here(qm_error_rangecheck);
    const qm_matrix &c0 = saved->ctm;
    if (!finite_f(c0.xx) || !finite_f(c0.xy) || !finite_f(c0.yx) || !finite_f(c0.yy) ||
        !finite_f(c0.tx) || !finite_f(c0.ty))
        return qm_error_here(qm_error_rangecheck);
    int code = qm_bbox_transform(&t.BBox, &saved->ctm, pbox);
    if (code < 0)
        return code;
    // The offset from the nearest whole pixel: a corner at 10.3 gives 0.3 and moves to 10, one at
    // 10.7 gives -0.3 and moves to 11. Both corners shift alike, so the size is kept.
    const float dx = (float)(pbox->p.x - std::floor(pbox->p.x + 0.5));
    const float dy = (float)(pbox->p.y - std::floor(pbox->p.y + 0.5));
    pbox->p.x -= dx;
    pbox->p.y -= dy;
    pbox->q.x -= dx;
    pbox->q.y -= dy;
    fixed fx, fy;
    // The state must move by the same offset as the box, or the drawing would no longer line up
    // with the tile.
    if ((code = to_fixed(saved->ctm.tx - dx, &fx)) < 0 ||
        (code = to_fixed(saved->ctm.ty - dy, &fy)) < 0 ||
        (code = qx_translate_to_fixed(saved, fx, fy)) < 0)
        return code;
    const qm_matrix &ctm = saved->ctm;
    // The rows are the device vectors of one XStep and one YStep.
    float Xx = t.XStep * ctm.xx, Xy = t.XStep * ctm.xy;
    float Yx = t.YStep * ctm.yx, Yy = t.YStep * ctm.yy;
    // A quarter turn leaves zeros on the diagonal. With xy = 1, yx = -1 and steps of 10 and 20,
    // the rows (0, 10) and (-20, 0) become (-20, 0) and (0, 10), and the sign change below makes
    // the first (20, 0). Exchanging or negating step vectors leaves the set of tile positions the
    // same.
    if (Xx == 0 || Yy == 0) {
        std::swap(Xx, Yx);
        std::swap(Xy, Yy);
    }
    if (Xx < 0) {
        Xx = -Xx;
        Xy = -Xy;
    }
    if (Yy < 0) {
        Yx = -Yx;
        Yy = -Yy;
    }
    pinst->step_matrix = {Xx, Xy, Yx, Yy, ctm.tx, ctm.ty};
    // A box no larger than the device is kept whole. A larger one is cut to what can show, which
    // keeps the tile bitmap small.
    if (pbox->q.x - pbox->p.x <= width && pbox->q.y - pbox->p.y <= height)
        return 0;
    visible_part(t, ctm, pbox, width, height);
    return 0;
}

// The tile is wider than a snapped step: draw slightly smaller so that the
// PaintProc stays inside the tile.
constexpr double one_256 = 1.0 / 256;

// Fills in the instance's size, step matrix, bounds and flags, and leaves the saved state mapping
// the tile's corner to pixel (0, 0). The template must already be copied in and the pattern matrix
// applied to the state. An error leaves the instance half filled, for the caller to free.
int make_pattern1(qm_pattern1_instance_t *pinst, qm_state *saved, qx_device *dev)
{
    const qm_pattern1_template_t &t = pinst->templat;
    qm_rect box;
    int code = compute_inst_matrix(pinst, saved, &box, dev->width, dev->height);
    if (code < 0)
        return code;
    const float cw = (float)(t.BBox.q.x - t.BBox.p.x), ch = (float)(t.BBox.q.y - t.BBox.p.y);
    // The sizes are compared along the pattern's axes, so any rotation or skew is simply counted
    // as overlap. A box 12 wide with an XStep of 10 overlaps its neighbour by 2.
    pinst->has_overlap = cw > t.XStep || ch > t.YStep || saved->ctm.xy != 0 || saved->ctm.yx != 0;
    // A tile is a device bitmap: its sides must fit the device coordinates.
    const float bw = (float)(box.q.x - box.p.x), bh = (float)(box.q.y - box.p.y);
    // This comes before the conversions to int, which are undefined for values out of range; the
    // negated form also catches NaN.
    if (!(bw >= 0 && bw <= QX_MAX_PAGE_PIXELS && bh >= 0 && bh <= QX_MAX_PAGE_PIXELS))
        return qm_error_here(qm_error_limitcheck);
    pinst->size.x = (int)std::ceil(bw);
    pinst->size.y = (int)std::ceil(bh);
    qm_matrix &step = pinst->step_matrix;
    if (pinst->size.x != 0 && pinst->size.y != 0) {
        const float det = step.xx * step.yy - step.xy * step.yx;
        // A NaN determinant is as singular as a zero one.
        if (!(std::fabs(det) >= 1e-6f))
            return qm_error_here(qm_error_rangecheck);
        const double bw = box.q.x - box.p.x, bh = box.q.y - box.p.y;
        // Snapping is for unskewed tiles whose steps are within half a pixel of their size, those
        // meant to abut. Rounding the steps avoids gaps or seams that would come and go across the
        // page.
        if (step.xy == 0 && step.yx == 0 && std::fabs(std::fabs(step.xx) - bw) < 0.5 &&
            std::fabs(std::fabs(step.yy) - bh) < 0.5) {
            const double sx = pinst->size.x, sy = pinst->size.y;
            double scale_x = 1, scale_y = 1;
            // A step and width of 9.8 give a size of 10 and a step of 10, and the drawing keeps
            // its scale. At exactly 10 the width reaches the step, so the scale becomes (10 -
            // 1/256) / 10, just under 1.
            if (step.xx > 2 || std::isnan(step.xx)) {
                step.xx = std::floor(step.xx + 0.5f);
                if (bw >= step.xx - one_256)
                    scale_x = (std::fabs(sx) - one_256) / std::fabs(sx);
            } else {
                // Small steps are stretched to the tile's size instead, since rounding could bring
                // a step such as 0.4 to zero. A step of 1.4 with size 2 becomes 2, and the drawing
                // is scaled by 2 / 1.4.
                scale_x = std::fabs(sx / step.xx);
                step.xx = (float)sx;
            }
            if (step.yy > 2 || std::isnan(step.yy)) {
                step.yy = std::floor(step.yy + 0.5f);
                if (bh >= step.yy - one_256)
                    scale_y = (std::fabs(sy) - one_256) / std::fabs(sy);
            } else {
                scale_y = std::fabs(sy / step.yy);
                step.yy = (float)sy;
            }
            if ((code = qm_scale(saved, scale_x, scale_y)) < 0)
                return code;
            // Scaling changed where the BBox falls, so the device box is computed again before it
            // is used for the bounds and the origin.
            if ((code = qm_bbox_transform(&t.BBox, &saved->ctm, &box)) < 0)
                return code;
        }
    } else {
        // An empty tile gets an identity step, so that the inverse transform below has a matrix it
        // can invert.
        step = {1, 0, 0, 1, 0, 0};
        box = {{0, 0}, {0, 0}};
    }
    // The bounds are in units of steps: a box from 0 to 20 with a step of 10 and no translation
    // becomes 0 to 2. This needs the pattern's own translation, so it must run before step.tx and
    // step.ty are replaced.
    if ((code = qm_bbox_transform_inverse(&box, &step, &pinst->bbox)) < 0)
        return code;
    // Simple means that the copies abut exactly on whole pixels, with no skew; such a tile needs
    // no clip beyond its own rectangle.
    pinst->is_simple = std::fabs(step.xx) == pinst->size.x && step.xy == 0 && step.yx == 0 &&
                       std::fabs(step.yy) == pinst->size.y;
    pinst->uses_mask = 1;
    pinst->is_clist = 0;
    fixed fx, fy;
    // Puts the box corner at the tile's pixel (0, 0): with step.tx at 110 and the box starting at
    // 100, the state's translation becomes 10. The step matrix takes the corner as its origin only
    // afterwards, since the old value is needed here.
    if ((code = to_fixed(step.tx - box.p.x, &fx)) < 0 ||
        (code = to_fixed(step.ty - box.p.y, &fy)) < 0 ||
        (code = qx_translate_to_fixed(saved, fx, fy)) < 0)
        return code;
    step.tx = (float)box.p.x;
    step.ty = (float)box.p.y;
    // The tile's pixel (0, 0) lies on the device pixel of the tile's origin:
    // halftones painted into the tile take the device's phase there, so a
    // halftoned tile lines up with the page's halftone where it is placed.
    const int ox = (int)std::floor(box.p.x + 0.5), oy = (int)std::floor(box.p.y + 0.5);
    for (qm_int_point &phase : saved->screen_phase) {
        phase.x -= ox;
        phase.y -= oy;
    }
    qm_fixed_rect cbox = {{0, 0}, {int2fixed(pinst->size.x), int2fixed(pinst->size.y)}};
    if ((code = qx_clip_to_rectangle(saved, &cbox)) < 0)
        return code;
    // The tile rectangle can be larger than the BBox, as when the pattern is rotated. These points
    // go through the saved matrix, so the clip follows the transformed BBox itself.
    if (!pinst->is_simple) {
        if ((code = qm_moveto(saved, t.BBox.p.x, t.BBox.p.y)) < 0 ||
            (code = qm_lineto(saved, t.BBox.q.x, t.BBox.p.y)) < 0 ||
            (code = qm_lineto(saved, t.BBox.q.x, t.BBox.q.y)) < 0 ||
            (code = qm_lineto(saved, t.BBox.p.x, t.BBox.q.y)) < 0 || (code = qm_clip(saved)) < 0)
            return code;
    }
    // Drops the path used for clipping, so that the PaintProc starts with none.
    return qm_newpath(saved);
}

}  // namespace

const qm_pattern_type qm_pattern1_type = {
    1,
    pattern1_uses_base_space,
    pattern1_make_pattern,
    pattern1_get_pattern,
    qm_pattern1_remap_color,
    qm_pattern1_set_color,
};

const qm_memory_struct_type_t st_pattern1_instance =
    qm_st_simple(sizeof(qm_pattern1_instance_t), "qm_pattern1_instance_t");

// Sets only the common fields and the transparency flag. The caller still has to supply the paint
// and tiling types, box, steps and PaintProc.
void qm_pattern1_init(qm_pattern1_template_t *ptemp)
{
    qm_pattern_common_init(ptemp, &qm_pattern1_type);
    ptemp->uses_transparency = 0;
}

bool qm_pattern1_uses_base_space(const qm_pattern_template_t *ptemp)
{
    return static_cast<const qm_pattern1_template_t *>(ptemp)->PaintType == 2;
}

// An uncoloured pattern (PaintType 2) is painted in a base-space colour, so the base decides about
// overprint. A coloured one turns overprint off. The client colour must hold an instance, as it is
// read without a test.
int qm_pattern1_set_color(const qm_client_color *pcc, qm_state *pgs)
{
    const auto *pinst = static_cast<const qm_pattern1_instance_t *>(pcc->pattern);
    if (pinst->templat.PaintType == 2) {
        const qm_color_space *base = pgs->color[0].color_space->base_space;
        return base != nullptr ? base->type->set_overprint(base, pgs) : 0;
    }
    pgs->effective_overprint_mode = 0;
    qm_overprint_params_t params{};
    params.retain_any_comps = false;
    return qm_state_update_overprint(pgs, &params);
}

int qm_makepattern(qm_client_color *pcc, const qm_pattern1_template_t *ptemp, const qm_matrix *pmat,
                   qm_state *pgs, qm_memory_t *mem)
{
    int code = qm_make_pattern_common(pcc, ptemp, pmat, pgs, mem, &st_pattern1_instance);
    if (code < 0)
        return code;
    auto *pinst = static_cast<qm_pattern1_instance_t *>(pcc->pattern);
    qm_state *saved = pinst->saved;
    // Frees the instance directly, as this function's reference is still the only one. It uses the
    // recorded allocator because mem may be null.
    auto fail = [&](int c) {
        pcc->pattern = nullptr;
        rc_free_pattern_instance(pinst->rc.memory, pinst, "qm_makepattern");
        return c;
    };
    switch (ptemp->PaintType) {
    case 1:
        saved->logical_op = qm_lop_default;
        break;
    case 2:
        qx_set_device_color_1(saved);
        break;
    default:
        return fail(qm_error_here(qm_error_rangecheck));
    }
    // make_pattern1 reads the instance's copy, so this must come first. The copy also lets callers
    // pass a template that lives on their stack.
    pinst->templat = *ptemp;
    code = make_pattern1(pinst, saved, pgs->device);
    if (code < 0)
        return fail(code);
    pinst->id = (std::uint32_t)qm_next_ids(pinst->rc.memory, 1);
    return 0;
}

// ---- Pixmap patterns -----------------------------------------------------------

namespace {

// Depths of 8 and up read whole bytes, high byte first. Smaller ones are packed from the high bit
// down and must not cross a byte: at 2 bits, x = 5 starts at bit 10, so byte 1 is shifted right by
// 8 - 2 - 2 = 4 and masked with 3.
uint pixel_at(const qm_depth_bitmap &b, int x, int y)
{
    const byte *row = b.data + (std::size_t)y * b.raster;
    const int bits = b.pix_depth;
    if (bits >= 8) {
        uint v = 0;
        for (int k = 0; k < bits / 8; ++k)
            v = (v << 8) | row[(std::size_t)x * (bits / 8) + k];
        return v;
    }
    const std::size_t bit = (std::size_t)x * bits;
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

// Fills the unit cells [x0, x1) x [y, y + 1) of image space; row 0 is the
// top of the bitmap (image space is pattern space with y flipped).
int fill_cells(qm_state *pgs, int x0, int x1, int y, int height)
{
    // In a bitmap 8 rows high, row 0 fills y from 7 to 8 and row 7 fills 0 to 1.
    const qm_rect r = {{(double)x0, (double)(height - 1 - y)}, {(double)x1, (double)(height - y)}};
    return qm_rectfill(pgs, &r, 1);
}

// Draws the pixels that are not white, run by run, each in its own colour.
int image_PaintProc(const qm_client_color *pcc, qm_state *pgs)
{
    const auto *pinst = static_cast<const qm_pattern1_instance_t *>(pcc->pattern);
    const auto *ppmap = static_cast<const qm_pixmap_info *>(pinst->templat.client_data);
    const qm_depth_bitmap &b = ppmap->bitmap;
    int code = qm_gsave(pgs);
    if (code < 0)
        return code;
    qm_color_space *pcs = ppmap->pcspace;
    bool own = false;
    if (pcs == nullptr) {
        if ((pcs = qm_cspace_new_DeviceGray(pgs->memory)) == nullptr) {
            qm_grestore(pgs);
            return qm_error_here(qm_error_VMerror);
        }
        own = true;
    }
    // The state keeps its own hold on the space, so the reference made here is dropped at once,
    // even if setting the space failed.
    code = qm_setcolorspace(pgs, pcs);
    if (own)
        rc_decrement_only_cs(pcs, "image_PaintProc");
    const uint maxv = (1u << std::min(b.pix_depth * b.num_comps, 31)) - 1;
    for (int y = 0; code >= 0 && y < b.size.y; ++y) {
        int x = 0;
        while (code >= 0 && x < b.size.x) {
            const uint v = pixel_at(b, x, y);
            int e = x + 1;
            // Equal neighbours become one rectangle: the row 0 0 1 1 1 0 with white index 0 takes
            // a single fill of [2, 5). Skipped white pixels leave the tile unpainted there.
            while (e < b.size.x && pixel_at(b, e, y) == v)
                ++e;
            if (v != ppmap->white_index) {
                qm_client_color cc{};
                // Without a space 1-bits are black.
                cc.paint_values[0] = own ? (v ? 0.0f : 1.0f) : (float)v;
                if (!own && maxv > 0 && v > maxv)
                    cc.paint_values[0] = (float)maxv;
                code = qm_setcolor(pgs, &cc);
                if (code >= 0)
                    code = fill_cells(pgs, x, e, y, b.size.y);
            }
            x = e;
        }
    }
    // The restore runs after a drawing error too, and the first error is the one returned.
    const int rcode = qm_grestore(pgs);
    return code < 0 ? code : rcode;
}

// Draws the 1-bits in the state's colour.
int mask_PaintProc(const qm_client_color *pcc, qm_state *pgs)
{
    const auto *pinst = static_cast<const qm_pattern1_instance_t *>(pcc->pattern);
    const auto *ppmap = static_cast<const qm_pixmap_info *>(pinst->templat.client_data);
    const qm_depth_bitmap &b = ppmap->bitmap;
    int code = 0;
    for (int y = 0; code >= 0 && y < b.size.y; ++y) {
        int x = 0;
        while (code >= 0 && x < b.size.x) {
            if (!pixel_at(b, x, y)) {
                ++x;
                continue;
            }
            int e = x + 1;
            while (e < b.size.x && pixel_at(b, e, y))
                ++e;
            code = fill_cells(pgs, x, e, y, b.size.y);
            x = e;
        }
    }
    return code;
}

// The info block must be fetched before free_proc runs, because that frees the instance pointing
// to it. The bitmap's data is not freed here: the info only points to it, so it must outlive the
// pattern.
void free_pixmap_pattern(qm_memory_t *mem, void *vinst, client_name_t cname)
{
    auto *pinst = static_cast<qm_pattern1_instance_t *>(vinst);
    auto *ppmap = static_cast<qm_pixmap_info *>(pinst->templat.client_data);
    ppmap->free_proc(mem, vinst, cname);
    qm_free_object(mem, ppmap, cname);
}

}  // namespace

const qm_memory_struct_type_t st_pixmap_info =
    qm_st_simple(sizeof(qm_pixmap_info), "pixmap info. struct");

int qm_makepixmappattern(qm_client_color *pcc, const qm_depth_bitmap *pbitmap, bool mask,
                         const qm_matrix *pmat, long id, qm_color_space *pcspace, uint white_index,
                         qm_state *pgs, qm_memory_t *mem)
{
    // A mask or a bitmap without a space must be 1 bit deep, and any space given with a mask is
    // ignored. Otherwise the space must be Indexed, with 1 to 16 bits per pixel.
    if (mask || pcspace == nullptr) {
        if (pbitmap->pix_depth != 1)
            return qm_error_here(qm_error_rangecheck);
        pcspace = nullptr;
    } else if (pcspace->type->index != qm_color_space_index_Indexed || pbitmap->pix_depth == 0 ||
               pbitmap->pix_depth > 16)
        return qm_error_here(qm_error_rangecheck);
    if (pbitmap->num_comps != 1)
        return qm_error_here(qm_error_rangecheck);
    if (mem == nullptr)
        mem = pgs->memory;
    auto *ppmap = qm_alloc_struct_t<qm_pixmap_info>(mem, &st_pixmap_info, "makepximappattern");
    if (ppmap == nullptr)
        return qm_error_here(qm_error_VMerror);
    ppmap->bitmap = *pbitmap;
    ppmap->pcspace = pcspace;
    ppmap->white_index = white_index;
    ppmap->free_proc = nullptr;
    qm_pattern1_template_t pat{};
    qm_pattern1_init(&pat);
    pat.uid.id = id == no_UniqueID ? (long)qm_next_ids(mem, 1) : id;
    pat.PaintType = mask ? 2 : 1;
    pat.TilingType = 1;
    // One pattern unit per pixel, with steps equal to the box, so the copies abut.
    pat.BBox = {{0, 0}, {(double)pbitmap->size.x, (double)pbitmap->size.y}};
    pat.XStep = (float)pbitmap->size.x;
    pat.YStep = (float)pbitmap->size.y;
    pat.PaintProc = mask ? mask_PaintProc : image_PaintProc;
    pat.client_data = ppmap;
    qm_matrix saved_mat;
    qm_currentmatrix(pgs, &saved_mat);
    static const qm_matrix identity = {1, 0, 0, 1, 0, 0};
    // With an identity matrix in force, pmat alone maps the bitmap to the device. The caller's
    // matrix is put back before the result is tested, so a failure restores it too.
    qm_setmatrix(pgs, &identity);
    int code = qm_makepattern(pcc, &pat, pmat != nullptr ? pmat : &identity, pgs, mem);
    qm_setmatrix(pgs, &saved_mat);
    if (code < 0) {
        // qm_makepattern has already freed its instance, but the chained free procedure was not
        // yet in place, so the info block is freed here.
        qm_free_object(mem, ppmap, "makebitmappattern_xform");
        return code;
    }
    auto *pinst = static_cast<qm_pattern1_instance_t *>(pcc->pattern);
    // No pixel can equal such a white index: at 8 bits the values end at 255, so an index of 256
    // skips nothing. The tile is then fully painted and needs no mask.
    if (!mask && pbitmap->pix_depth < 32 && white_index >= (1u << pbitmap->pix_depth))
        pinst->uses_mask = 0;
    // The instance's own free procedure must be kept before it is replaced, since
    // free_pixmap_pattern calls it to release the instance.
    ppmap->free_proc = pinst->rc.free;
    pinst->rc.free = free_pixmap_pattern;
    return qm_setgray(pinst->saved, 0.0);
}

int qm_makebitmappattern_xform(qm_client_color *pcc, const qm_tile_bitmap *ptile, bool mask,
                               const qm_matrix *pmat, long id, qm_state *pgs, qm_memory_t *mem)
{
    qm_depth_bitmap b{};
    b.data = ptile->data;
    b.raster = ptile->raster;
    // The size is that of one repetition, not of a bitmap that may hold several. With the white
    // index of 0 passed below, 0-bits stay unpainted.
    b.size.x = ptile->rep_width;
    b.size.y = ptile->rep_height;
    b.id = ptile->id;
    b.pix_depth = 1;
    b.num_comps = 1;
    return qm_makepixmappattern(pcc, &b, mask, pmat, id, nullptr, 0, pgs, mem);
}
