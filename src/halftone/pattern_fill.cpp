// Filling with pattern colours: a simple raster tile goes to the device's
// strip tiling in one call; any other tile is drawn copy by copy over the
// copies that meet the rectangle (tile_by_steps), a masked tile through the
// tile clipping device. Everything lives on the stack: a fill allocates
// nothing.
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/utils.h"
#include "device/band_storage.h"
#include "device/clip_device.h"
#include "device/rop.h"
#include "halftone/dc_halftone.h"
#include "halftone/pattern_cache.h"

namespace {

// All bits set; the simple path passes it as both colours of strip_tile_rectangle.
constexpr qx_color_index no_color = ~(qx_color_index)0;

// Remainder that is never negative, unlike the language's own %: for a = -3 and b = 8, r is -3 and
// the result 5. The phases below rely on this, as they are mostly negated offsets. A size of zero
// or less gives 0 instead of a division by zero.
int imod_i(long long a, int b)
{
    if (b <= 0)
        return 0;
    const long long r = a % b;
    return (int)(r < 0 ? r + b : r);
}

// Shared between a fill and the piece function it hands to tile_by_steps. pcdev may point at the
// cdev inside the same object, so a state must not be copied or moved once tile_fill_init has run.
struct tile_fill_state {
    const qx_device_color *pdevc;
    // The whole rectangle being filled, stored by tile_by_steps. Piece functions measure their
    // source offsets from its corner and compare their size with it.
    int x0, y0, w0, h0;
    qm_logical_op_t lop;
    // The caller's source, null when there is none. rop_source below is set even then, so tests
    // for "no source" must use this field.
    const qx_rop_source_t *source;
    qx_device_tile_clip cdev;
    bool clipping;  // cdev is set up and is the current device
    qx_device *pcdev;
    const qx_strip_bitmap *tmask;
    // Phase of the mask when the colour has a mask tile, otherwise the phase of the colour itself.
    qm_int_point phase;
    int (*fill_rectangle)(const qx_device_color *, int, int, int, int, qx_device *, qm_logical_op_t,
                          const qx_rop_source_t *);
    const qx_rop_source_t *rop_source;
    qx_device *orig_dev;
    // Offset into the tile of the current piece's top left pixel; nonzero where the rectangle cuts
    // off the copy's left or top. Rewritten before each piece.
    int xoff, yoff;
    const qx_strip_bitmap *tbits;
    void *ctx;  // the transparent fill's own data
};

// One copy of a command-list tile: the tile's bands played with tile pixel
// (xoff, yoff) at device pixel (x, y), cut to the piece.
int tile_pattern_clist(tile_fill_state *st, int x, int y, int w, int h)
{
    const qx_color_tile *ptile = qx_dc_tile(st->pdevc);
    auto *cdev = static_cast<qx_device_clist *>(ptile->cdev);
    const qx_band_storage_procs *bs = qx_band_storage(cdev->memory);
    if (bs == nullptr)
        return qm_error_here(qm_error_unregistered);
    qx_device_clip clip;
    qx_make_rect_clip_device_on_stack(&clip, {{x, y}, {x + w, y + h}}, st->orig_dev);
    // Devices the playback makes over the clipper count it while they use
    // it; the fill's own reference keeps it from being freed.
    rc_increment(static_cast<qx_device *>(&clip));
    // The offsets turn device pixels into tile pixels: a piece at x = 10 whose copy lost 3 columns
    // on the left passes 3 - 10 = -7, and 10 - 7 is tile column 3.
    const int code = bs->playback_file_bands(cdev, 0, 0, &clip, st->xoff - x, st->yoff - y);
    std::atomic_ref<std::int32_t>(clip.rc.ref_count).fetch_sub(1, std::memory_order_acq_rel);
    return code;
}

// Whether the operation copies the tile where there is no source: the
// texture is opaque and the result is the texture whatever the destination.
bool lop_no_S_is_T(qm_logical_op_t lop) { return (lop & 0x233) == 0x30; }

// Picks the device to draw on: dev itself, or the clipper over it when there is a mask tile. After
// a failure clipping is still false, so callers return without tile_fill_finish; after success
// they must call it on every way out.
int tile_fill_init(tile_fill_state *st, const qx_device_color *pdevc, qx_device *dev,
                   bool set_mask_phase)
{
    st->pdevc = pdevc;
    st->clipping = false;
    const qx_color_tile *m_tile = qx_dc_mask_tile(pdevc);
    if (m_tile == nullptr) {
        st->pcdev = dev;
        st->tmask = nullptr;
        st->phase = pdevc->phase;
        return 0;
    }
    st->tmask = &m_tile->tmask;
    st->phase = {pdevc->mask.m_phase_x, pdevc->mask.m_phase_y};
    int px = 0, py = 0;
    // Only a simple mask has one phase that suits the whole fill. In the other cases the clipper
    // starts at 0, 0 and the phase is set later, per copy in tile_by_steps or by the caller's
    // simple path.
    if (set_mask_phase && m_tile->is_simple) {
        px = imod_i(-(long long)std::floor(m_tile->step_matrix.tx - (float)st->phase.x + 0.5f),
                    st->tmask->rep_width);
        py = imod_i(-(long long)std::floor(m_tile->step_matrix.ty - (float)st->phase.y + 0.5f),
                    st->tmask->rep_height);
    }
    const int code = tile_clip_initialize(&st->cdev, st->tmask, dev, px, py, nullptr);
    if (code < 0)
        return code;
    st->clipping = true;
    st->pcdev = &st->cdev;
    return 0;
}

void tile_fill_finish(tile_fill_state *st)
{
    // The flag makes this harmless for fills without a mask and for a second call.
    if (st->clipping)
        tile_clip_finish(&st->cdev);
    st->clipping = false;
}

using piece_proc = int(tile_fill_state *st, int x, int y, int w, int h);

// Walks the copies of the tile that meet the rectangle.
int tile_by_steps(tile_fill_state *st, int x0, int y0, int w0, int h0, const qx_color_tile *ptile,
                  const qx_strip_bitmap *tbits, piece_proc *fill_proc)
{
    // Kept for the piece functions, which see only their own part of the rectangle.
    st->x0 = x0;
    st->y0 = y0;
    st->w0 = w0;
    st->h0 = h0;
    // Works on a local copy: the phase is taken off the translation here, and the cached tile's
    // matrix stays as it is for other fills.
    qm_matrix step = ptile->step_matrix;
    step.tx = step.tx - (float)st->phase.x;
    step.ty = step.ty - (float)st->phase.y;
    // Taken back through the step matrix, the rectangle is measured in steps, so copy (i, j) sits
    // at whole numbers i and j.
    const qm_rect r = {{(double)x0, (double)y0}, {(double)x0 + w0, (double)y0 + h0}};
    qm_rect b;
    if (qm_bbox_transform_inverse(&r, &step, &b) < 0)
        return 0;  // a singular step matrix has no copies
    const qm_rect &B = ptile->bbox;
    // Range of indexes from the tile's box, with a little slack for rounding. With a box of 0 to 1
    // and a rectangle spanning 2.3 to 4.7 steps, a simple tile gets about 2.3 to 4.7, later
    // rounded out to copies 2, 3 and 4.
    double u0 = b.p.x - (std::max(B.p.x, 0.0) + 1e-6), v0 = b.p.y - (std::max(B.p.y, 0.0) + 1e-6);
    double u1 = b.q.x - (std::min(B.q.x, 0.0) - 1e-6), v1 = b.q.y - (std::min(B.q.y, 0.0) - 1e-6);
    // Boxes of other tiles may overlap their neighbours, so the range grows by a full box on each
    // side: the example above becomes 1.3 to 5.7, copies 1 to 5.
    if (!ptile->is_simple) {
        const double bw = B.q.x - B.p.x, bh = B.q.y - B.p.y;
        u0 -= bw;
        v0 -= bh;
        u1 += bw;
        v1 += bh;
    }
    // Infinities and NaN have to go before the conversions to whole numbers, which are undefined
    // for them.
    if (!(std::isfinite(u0) && std::isfinite(u1) && std::isfinite(v0) && std::isfinite(v1)))
        return 0;
    const int tw = tbits->size.x, th = tbits->size.y;
    // A copy paints its bits' tw x th pixels from where the step puts it:
    // only the copies placed within the rectangle grown by that size (and a
    // pixel for rounding) can meet it. A box far larger than the bits (from
    // band data say) would otherwise walk millions of copies for each row.
    const qm_rect reach = {{(double)x0 - tw - 1, (double)y0 - th - 1},
                           {(double)x0 + w0 + 1, (double)y0 + h0 + 1}};
    qm_rect rb;
    if (qm_bbox_transform_inverse(&reach, &step, &rb) < 0)
        return 0;
    // The copies' indexes, as whole numbers.
    const double fi0 = std::floor(std::max(u0, rb.p.x - 1)),
                 fi1 = std::ceil(std::min(u1, rb.q.x + 1));
    const double fj0 = std::floor(std::max(v0, rb.p.y - 1)),
                 fj1 = std::ceil(std::min(v1, rb.q.y + 1));
    if (!(fi1 > fi0 && fj1 > fj0))
        return 0;
    // Steps far below a pixel would make the walk endless in practice; so
    // would indexes beyond exact whole numbers (a box of a huge size, from
    // band data say).
    constexpr double max_copies = double(1 << 26), max_index = 0x1p52;
    // Checked while the values are still doubles, so neither the product nor the casts can
    // overflow. A grid of 10000 by 10000 copies is over the limit of 67108864 and fails with an
    // error instead of painting part of the area.
    if ((fi1 - fi0) * (fj1 - fj0) > max_copies || std::fabs(fi0) > max_index ||
        std::fabs(fi1) > max_index || std::fabs(fj0) > max_index || std::fabs(fj1) > max_index)
        return qm_error_here(qm_error_limitcheck);
    const long long i0 = (long long)fi0, i1 = (long long)fi1;
    const long long j0 = (long long)fj0, j1 = (long long)fj1;
    // Along a column of copies (i fixed) the placement moves by (yx, yy)
    // for each j: the js placed within the reach, or false for none.
    auto column = [&](long long i, long long *pj0, long long *pj1) {
        // Starts from the full range of j; each axis can only narrow it, so both ends stay inside
        // j0 and j1 when the range is not empty, and the casts below are in range.
        double lo = (double)j0, hi = (double)j1;
        // The placements are summed in floats below: a margin of a step
        // and of the floats' rounding keeps every copy they place within.
        auto within = [&](double ci, double t, double d, double a, double b) {
            // Solves a <= base + d * j <= b for j. With base 5, d = 10 and limits -11 to 101, j
            // runs from -1.6 to 9.6, which the margins widen to -3 up to but not including 12.
            const double base = ci + t, slack = 1e-6 * (std::fabs(ci) + std::fabs(t));
            // This axis does not move with j, so the column is either wholly within the limits or
            // wholly outside.
            if (d == 0)
                return base >= a - slack && base <= b + slack;
            // A negative d turns the two ends round, hence the swap.
            double t0 = (a - slack - base) / d, t1 = (b + slack - base) / d;
            if (t0 > t1)
                std::swap(t0, t1);
            lo = std::max(lo, std::floor(t0) - 1);
            hi = std::min(hi, std::ceil(t1) + 2);
            return true;
        };
        if (!within((double)i * step.xx, step.tx, step.yx, reach.p.x, reach.q.x) ||
            !within((double)i * step.xy, step.ty, step.yy, reach.p.y, reach.q.y) || !(hi > lo))
            return false;
        *pj0 = (long long)lo;
        *pj1 = (long long)hi;
        return true;
    };
    for (long long i = i0; i < i1; ++i) {
        long long cj0, cj1;
        if (!column(i, &cj0, &cj1))
            continue;
        for (long long j = cj0; j < cj1; ++j) {
            const float fx = (float)i * step.xx + (float)j * step.yx + step.tx;
            const float fy = (float)i * step.xy + (float)j * step.yy + step.ty;
            // floor, not a cast: a copy placed at -0.5 belongs to pixel -1, where a cast would
            // give 0 and shift it.
            const double dx = std::floor(fx), dy = std::floor(fy);
            // Keeps the coordinates within int for the casts below. The negated test also skips
            // NaN, for which both comparisons are false.
            if (!(std::fabs(dx) < 1e9 && std::fabs(dy) < 1e9))
                continue;
            long long x = (long long)dx, y = (long long)dy;
            // Cuts the copy to the rectangle in long long, so the sums cannot overflow. For a
            // rectangle from 10 to 30 and 8 pixel tiles, a copy at 6 becomes x = 10, xoff = 4, w =
            // 4; one at 26 keeps xoff = 0 and is cut to w = 4.
            long long w = tw, h = th;
            int xoff = 0, yoff = 0;
            if (x < x0) {
                xoff = (int)(x0 - x);
                w -= xoff;
                x = x0;
            }
            if (x + w > (long long)x0 + w0)
                w = (long long)x0 + w0 - x;
            if (y < y0) {
                yoff = (int)(y0 - y);
                h -= yoff;
                y = y0;
            }
            if (y + h > (long long)y0 + h0)
                h = (long long)y0 + h0 - y;
            // Expected for some copies, since the index ranges were widened on purpose.
            if (w <= 0 || h <= 0)
                continue;
            // The mask has to move with each copy. The phase is chosen so that (x + phase) mod
            // rep_width is xoff: for x = 10, xoff = 4 and a width of 8 it is 2, and 12 mod 8 is 4.
            if (st->clipping)
                tile_clip_set_phase(&st->cdev, imod_i((long long)xoff - x, st->tmask->rep_width),
                                    imod_i((long long)yoff - y, st->tmask->rep_height));
            // Must be set before the call, because the piece functions read them from the state
            // and not from their arguments.
            st->xoff = xoff;
            st->yoff = yoff;
            // The first error ends the walk; pieces already drawn stay drawn.
            const int code = fill_proc(st, (int)x, (int)y, (int)w, (int)h);
            if (code < 0)
                return code;
        }
    }
    return 0;
}

int tile_colored_fill(tile_fill_state *st, int x, int y, int w, int h)
{
    const qx_strip_bitmap *bits = st->tbits;
    const bool whole = w == st->w0 && h == st->h0;
    // A plain copy of tile pixels will do only when there is no source and the operation yields
    // the texture. Anything else needs the raster operation with the tile as its texture.
    if (st->source != nullptr || !lop_no_S_is_T(st->lop)) {
        const qx_rop_source_t *s = st->rop_source;
        // Presents the tile as a texture that is exactly one repeat in size; the phase passed
        // below then lines up the piece's first pixel with (xoff, yoff).
        qx_strip_bitmap tex{};
        tex.data = bits->data;
        tex.raster = bits->raster;
        tex.size.x = bits->rep_width;
        tex.size.y = bits->rep_height;
        tex.id = bits->id;
        tex.rep_width = bits->rep_width;
        tex.rep_height = bits->rep_height;
        // The source follows the piece: for a rectangle at (10, 5) and a piece at (14, 7), the
        // data start 2 rows down and sourcex grows by 4. Null data stay null, with no arithmetic
        // done on them.
        const byte *sdata =
            s->sdata == nullptr ? nullptr : s->sdata + (std::ptrdiff_t)(y - st->y0) * s->sraster;
        return st->orig_dev->procs.strip_copy_rop(
            st->orig_dev, sdata, s->sourcex + (x - st->x0), s->sraster,
            whole ? s->id : qx_no_bitmap_id, s->use_scolor ? s->scolors : nullptr, &tex, nullptr, x,
            y, w, h, imod_i((long long)st->xoff - x, bits->rep_width),
            imod_i((long long)st->yoff - y, bits->rep_height), st->lop);
    }
    qx_device *d = st->pcdev;
    // Rows are skipped through the pointer, but columns through the pixel offset xoff, so no bytes
    // per pixel need to be known here.
    return d->procs.copy_color(d, bits->data + (std::ptrdiff_t)st->yoff * bits->raster, st->xoff,
                               (int)bits->raster, whole ? bits->id : qx_no_bitmap_id, x, y, w, h);
}

int tile_masked_fill(tile_fill_state *st, int x, int y, int w, int h)
{
    const bool whole = w == st->w0 && h == st->h0;
    if (st->source == nullptr)
        return st->fill_rectangle(st->pdevc, x, y, w, h, st->pcdev, st->lop, nullptr);
    // A copy, so that the shifts for this piece do not add up over later pieces or reach the
    // caller's source.
    qx_rop_source_t s = *st->source;
    if (s.sdata != nullptr)
        s.sdata += (std::ptrdiff_t)(y - st->y0) * s.sraster;
    s.sourcex += x - st->x0;
    // The shifted data are no longer the bitmap that the id names.
    if (!whole)
        s.id = qx_no_bitmap_id;
    return st->fill_rectangle(st->pdevc, x, y, w, h, st->pcdev, st->lop, &s);
}

// The masked fills: the base colour's fill through the repeated mask.
int masked_fill_rect(const qx_device_color *pdevc, int x, int y, int w, int h, qx_device *dev,
                     qm_logical_op_t lop, const qx_rop_source_t *source,
                     const qx_device_color_type *base)
{
    tile_fill_state st;
    int code = tile_fill_init(&st, pdevc, dev, true);
    if (code < 0)
        return code;
    // The base type's fill gets a colour tagged with that type, while the caller's colour keeps
    // its masked type.
    qx_device_color b = *pdevc;
    b.type = base;
    const qx_color_tile *m_tile = qx_dc_mask_tile(pdevc);
    // With no mask, pcdev is dev; with a simple one, the clipper already has its phase from
    // tile_fill_init. Either way one call covers the rectangle. Other masks need a walk over their
    // copies.
    if (m_tile == nullptr || m_tile->is_simple) {
        code = base->fill_rectangle(&b, x, y, w, h, st.pcdev, lop, source);
    } else {
        st.lop = lop;
        st.source = source;
        st.fill_rectangle = base->fill_rectangle;
        // Replaces the masked colour set by tile_fill_init, so that each piece is filled with the
        // base colour.
        st.pdevc = &b;
        st.orig_dev = dev;
        code = tile_by_steps(&st, x, y, w, h, m_tile, &m_tile->tmask, tile_masked_fill);
    }
    tile_fill_finish(&st);
    return code;
}

}  // namespace

int qx_dc_pattern_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h,
                                 qx_device *dev, qm_logical_op_t lop, const qx_rop_source_t *source)
{
    const qx_color_tile *ptile = qx_dc_tile(pdevc);
    // A colour without a tile paints nothing and counts as success.
    if (ptile == nullptr)
        return 0;
    // A tile band data have given only in part (bad band data: the writer
    // sends every part before drawing) has headers not yet checked.
    if (ptile->is_partial)
        return qm_error_here(qm_error_unregistered);
    // Lives in this frame because rop_source may point to it until the last piece is drawn. source
    // itself stays null, which is how the code below still knows that there was none.
    qx_rop_source_t no_source;
    const qx_rop_source_t *rop_source = source;
    if (rop_source == nullptr)
        qx_set_rop_no_source(&rop_source, &no_source, dev);
    tile_fill_state st;
    // The mask's phase is left for later: it is set beside the tile's own on the simple path, and
    // per copy in the walk.
    int code = tile_fill_init(&st, pdevc, dev, false);
    if (code < 0)
        return code;
    const qx_strip_bitmap *bits = &ptile->tbits;
    if (ptile->cdev == nullptr && bits->data == nullptr) {
        // A dummy tile: the device draws the pattern itself.
        tile_fill_finish(&st);
        return 0;
    }
    if (ptile->is_simple && ptile->cdev == nullptr) {
        const int px =
            imod_i(-(long long)std::floor(ptile->step_matrix.tx - (float)st.phase.x + 0.5f),
                   bits->rep_width);
        const int py =
            imod_i(-(long long)std::floor(ptile->step_matrix.ty - (float)st.phase.y + 0.5f),
                   bits->rep_height);
        // Mask and tile must repeat in step, so the clipper takes the same phase as the strip.
        if (st.clipping)
            tile_clip_set_phase(&st.cdev, px, py);
        qx_device *d = st.pcdev;
        // The source must be checked separately, since lop_no_S_is_T looks at the operation alone.
        if (source == nullptr && lop_no_S_is_T(lop)) {
            code = d->procs.strip_tile_rectangle(d, bits, x, y, w, h, no_color, no_color, px, py);
        } else {
            code = d->procs.strip_copy_rop(d, rop_source->sdata, rop_source->sourcex,
                                           rop_source->sraster, rop_source->id,
                                           rop_source->use_scolor ? rop_source->scolors : nullptr,
                                           bits, nullptr, x, y, w, h, px, py, lop);
        }
    } else if (ptile->cdev != nullptr) {
        // The copies' size is the command list's.
        qx_strip_bitmap size = ptile->tbits;
        size.size = {ptile->cdev->width, ptile->cdev->height};
        size.rep_width = (std::uint16_t)ptile->cdev->width;
        size.rep_height = (std::uint16_t)ptile->cdev->height;
        st.lop = lop;
        st.source = source;
        st.rop_source = rop_source;
        st.orig_dev = dev;
        st.tbits = &size;
        code = tile_by_steps(&st, x, y, w, h, ptile, &size, tile_pattern_clist);
    } else {
        st.lop = lop;
        st.source = source;
        st.rop_source = rop_source;
        st.orig_dev = dev;
        st.tbits = bits;
        code = tile_by_steps(&st, x, y, w, h, ptile, bits, tile_colored_fill);
    }
    tile_fill_finish(&st);
    return code;
}

int qx_dc_pure_masked_fill_rect(const qx_device_color *pdevc, int x, int y, int w, int h,
                                qx_device *dev, qm_logical_op_t lop, const qx_rop_source_t *source)
{
    return masked_fill_rect(pdevc, x, y, w, h, dev, lop, source, &qx_dc_type_data_pure);
}
int qx_dc_binary_masked_fill_rect(const qx_device_color *pdevc, int x, int y, int w, int h,
                                  qx_device *dev, qm_logical_op_t lop,
                                  const qx_rop_source_t *source)
{
    return masked_fill_rect(pdevc, x, y, w, h, dev, lop, source, &qx_dc_type_data_ht_binary);
}
int qx_dc_colored_masked_fill_rect(const qx_device_color *pdevc, int x, int y, int w, int h,
                                   qx_device *dev, qm_logical_op_t lop,
                                   const qx_rop_source_t *source)
{
    return masked_fill_rect(pdevc, x, y, w, h, dev, lop, source, &qx_dc_type_data_ht_colored);
}

// ---- Transparent tiles ------------------------------------------------------------

int qx_dc_pat_trans_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h,
                                   qx_device *, qm_logical_op_t, const qx_rop_source_t *)
{
    const qx_color_tile *ptile = qx_dc_tile(pdevc);
    if (ptile == nullptr || ptile->ttrans == nullptr)
        return 0;
    // Goes from a corner and size to two corners, the second exclusive. Device, operation and
    // source play no part in this fill.
    return qx_trans_pattern_fill_rect(x, y, x + w, y + h, ptile, ptile->ttrans, pdevc->phase.x,
                                      pdevc->phase.y);
}

int qx_trans_pattern_fill_rect(int x0, int y0, int x1, int y1, const qx_color_tile *ptile,
                               qx_pattern_trans *fill_trans_buffer, int px, int py)
{
    if (ptile == nullptr || ptile->ttrans == nullptr)
        return 0;
    // Only the near corner is moved, so a rectangle wholly at negative coordinates ends up empty
    // or reversed and paints nothing through the default fill.
    if (x0 < 0)
        x0 = 0;
    if (y0 < 0)
        y0 = 0;
    if (ptile->cdev != nullptr)
        return qm_error_here(qm_error_unregistered);
    const qx_pattern_trans *tt = ptile->ttrans;
    // A tile may bring its own fill function; tile_rect_trans_simple is the default, and both
    // kinds are called with the same arguments.
    auto fill = tt->pat_trans_fill != nullptr ? tt->pat_trans_fill : tile_rect_trans_simple;
    if (ptile->is_simple) {
        // Example: with tx = 10, px = 3 and a width of 16, floor(7.5) is 7 and the phase is -7 mod
        // 16 = 9. At device column 7, 7 + 9 wraps to 0, the tile's first column.
        const int tpx =
            imod_i(-(long long)std::floor(ptile->step_matrix.tx - (float)px + 0.5f), tt->width);
        const int tpy =
            imod_i(-(long long)std::floor(ptile->step_matrix.ty - (float)py + 0.5f), tt->height);
        return fill(x0, y0, x1, y1, tpx, tpy, ptile, fill_trans_buffer);
    }
    // The zeroed state matters: tile_fill_init is not called here, and clipping must be false for
    // tile_by_steps to leave the clipper alone.
    tile_fill_state st{};
    st.phase = {px, py};
    qx_strip_bitmap size{};
    size.size.x = tt->width;
    size.size.y = tt->height;
    // Carries the fill's data through st.ctx, because piece_proc is a plain function type and the
    // lambda passed for it cannot capture anything.
    struct ctx_t {
        decltype(fill) f;
        const qx_color_tile *ptile;
        qx_pattern_trans *buf;
        int w, h;
    };
    ctx_t ctx{fill, ptile, fill_trans_buffer, tt->width, tt->height};
    st.ctx = &ctx;
    return tile_by_steps(&st, x0, y0, x1 - x0, y1 - y0, ptile, &size,
                         [](tile_fill_state *s, int x, int y, int w, int h) {
                             const ctx_t *c = static_cast<const ctx_t *>(s->ctx);
                             return c->f(x, y, x + w, y + h, imod_i((long long)s->xoff - x, c->w),
                                         imod_i((long long)s->yoff - y, c->h), c->ptile, c->buf);
                         });
}

int tile_rect_trans_simple(int xmin, int ymin, int xmax, int ymax, int px, int py,
                           const qx_color_tile *ptile, qx_pattern_trans *dst)
{
    const qx_pattern_trans *src = ptile->ttrans;
    const int h = ymax - ymin, w = xmax - xmin;
    // Empty rectangles, empty tiles and missing buffers are treated as nothing to do, not as
    // errors. This also keeps zero out of the modulo by src->height below.
    if (h <= 0 || w <= 0 || src->width <= 0 || src->height <= 0 || dst->transbytes == nullptr)
        return 0;
    const byte *sbuf = src->transbytes;
    if (sbuf == nullptr)
        return 0;
    const int dx = imod_i((long long)xmin + px, src->width),
              dy = imod_i((long long)ymin + py, src->height);
    // The buffer's first byte stands for the corner of dst->rect, with one byte per sample: if
    // rect.px is 100, column 105 is 5 bytes into its row.
    byte *dbuf = dst->transbytes + (std::ptrdiff_t)(ymin - dst->rect.py) * dst->rowstride +
                 (xmin - dst->rect.px);
    for (int k = 0; k < dst->n_chan; ++k) {
        for (int r = 0; r < h; ++r) {
            // Rows wrap round the tile: with dy = 6 and a height of 8, r = 3 reads row 1.
            const byte *srow = sbuf + (std::ptrdiff_t)k * src->planestride +
                               (std::ptrdiff_t)((dy + r) % src->height) * src->rowstride;
            byte *drow = dbuf + (std::ptrdiff_t)k * dst->planestride +
                         (std::ptrdiff_t)r * dst->rowstride;
            // Each row is copied as the rest of the first repeat, then whole repeats, then a tail.
            // For a tile 8 wide, dx = 5 and w = 20, that is 3 + 8 + 8 + 1 bytes. The min covers a
            // rectangle that ends inside the first repeat.
            int left = std::min(src->width - dx, w);
            std::memcpy(drow, srow + dx, (std::size_t)left);
            int done = left;
            while (w - done >= src->width) {
                std::memcpy(drow + done, srow, (std::size_t)src->width);
                done += src->width;
            }
            if (done < w)
                std::memcpy(drow + done, srow, (std::size_t)(w - done));
        }
    }
    // The shape plane comes straight after the n_chan planes written above. It is set to full for
    // the whole rectangle, whatever the tile's samples are.
    if (dst->has_shape) {
        for (int r = 0; r < h; ++r)
            std::memset(dbuf + (std::ptrdiff_t)dst->n_chan * dst->planestride +
                            (std::ptrdiff_t)r * dst->rowstride,
                        0xff, (std::size_t)w);
    }
    return 0;
}
