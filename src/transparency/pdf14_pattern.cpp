// Tiling patterns whose PaintProc uses transparency. The PaintProc paints
// through a compositing device pushed in front of the pattern accumulator;
// at its pop the page buffer of that device (colours and alpha) becomes the
// tile's transparency buffer. A fill with such a tile on a compositing
// device pushes one isolated group over the area, copies (or, for tiles
// whose copies overlap, blends) the tile into the group buffer for every
// rectangle of the clip, and pops the group onto the page with the state's
// blend mode.
#include <algorithm>
#include <cstring>
#include <functional>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "gfx/clip_path.h"
#include "gfx/path_stroke.h"
#include "halftone/pattern_cache.h"
#include "transparency/pdf14.h"
#include "transparency/pdf14trans.h"

namespace {

pdf14_device *p14(qx_device *dev) { return static_cast<pdf14_device *>(dev); }

bool rect_empty(const qm_int_rect &r) { return r.p.x >= r.q.x || r.p.y >= r.q.y; }

}  // namespace

// Describes the top buffer of the device's stack without copying it: transbytes points into the
// buffer and lasts only as long as it does. The code is 0 also when there was nothing to describe
// and transbuff was left untouched, so callers test transbytes.
int pdf14_get_buffer_information(qx_device *dev, qx_pattern_trans *transbuff)
{
    pdf14_device *pdev = p14(dev);
    if (pdev->ctx == nullptr || pdev->ctx->stack == nullptr)
        return 0;
    const pdf14_buf *buf = pdev->ctx->stack;
    // Nothing painted: nothing described. Otherwise the whole buffer: the
    // bytes start at the buffer's first pixel and a tile repeats with the
    // buffer's width, so a tile painted in part keeps its place and period.
    qm_int_rect dirty = buf->dirty;
    // The cut box serves only to learn whether a painted pixel lies inside the buffer. A dirty box
    // that misses the buffer comes out inverted, which rect_empty also counts as empty.
    dirty.p.x = std::max(dirty.p.x, buf->rect.p.x);
    dirty.p.y = std::max(dirty.p.y, buf->rect.p.y);
    dirty.q.x = std::min(dirty.q.x, buf->rect.q.x);
    dirty.q.y = std::min(dirty.q.y, buf->rect.q.y);
    const int width = std::min(buf->rect.q.x - buf->rect.p.x, dev->width);
    const int height = std::min(buf->rect.q.y - buf->rect.p.y, dev->height);
    if (rect_empty(dirty) || width <= 0 || height <= 0 || buf->data == nullptr)
        return 0;
    transbuff->pdev14 = dev;
    transbuff->n_chan = buf->n_chan;
    transbuff->planestride = buf->planestride;
    transbuff->rowstride = buf->rowstride;
    transbuff->transbytes = buf->data;
    transbuff->has_shape = buf->has_shape;
    transbuff->width = width;
    transbuff->height = height;
    transbuff->rect.px = buf->rect.p.x;
    transbuff->rect.py = buf->rect.p.y;
    transbuff->rect.qx = buf->rect.q.x;
    transbuff->rect.qy = buf->rect.q.y;
    return 0;
}

// Takes what the PaintProc painted on dev into the accumulator's transbuff. It must run while the
// device's buffer still exists, since the bytes are read straight from there.
int pdf14_pattern_tile_capture(qx_device *dev, qx_device *accum)
{
    auto *padev = static_cast<qx_device_pattern_accum *>(accum);
    qx_pattern_trans *tr = padev->transbuff;
    if (tr == nullptr)
        return 0;
    // Zeroed, so that null transbytes after the call means nothing was described.
    qx_pattern_trans info{};
    int code = pdf14_get_buffer_information(dev, &info);
    if (code < 0 || info.transbytes == nullptr)
        return code;
    // The tile keeps a copy of colours and alpha in the cache's memory, so
    // it does not depend on the compositing device, which goes at the pop.
    qm_memory_t *mem = padev->bitmap_memory;
    // The copy is packed, whatever padding the source had: a 300 by 200 tile with 5 channels gets
    // planes of 60000 bytes, 300000 in all.
    const std::size_t w = (std::size_t)info.width, h = (std::size_t)info.height;
    const std::size_t planestride = w * h;
    // Computed in double because the allocator takes a uint: a product past 32 bits would wrap
    // into a block too small for the copy.
    const double bytes = (double)planestride * info.n_chan;
    if (bytes > 4294967295.0)
        qm_return_error(qm_error_VMerror);
    // Allocated before the old bytes are released, so a failure leaves the tile already in tr
    // intact.
    byte *data = qm_alloc_bytes(mem, (uint)bytes, "pdf14_pattern_tile_capture");
    if (data == nullptr)
        qm_return_error(qm_error_VMerror);
    for (int k = 0; k < info.n_chan; ++k)
        for (std::size_t y = 0; y < h; ++y)
            std::memcpy(data + k * planestride + y * w,
                        info.transbytes + (std::size_t)k * info.planestride +
                            y * (std::size_t)info.rowstride,
                        w);
    // A second pop (the PaintProc pushed again) replaces the first tile.
    qm_free_object(mem, tr->transbytes, "pdf14_pattern_tile_capture");
    tr->pdev14 = nullptr;
    tr->transbytes = data;
    tr->fill_trans_buffer = nullptr;
    tr->rect = {0, 0, info.width, info.height};
    tr->rowstride = info.width;
    tr->planestride = (int)planestride;
    tr->n_chan = info.n_chan;
    // Only the n_chan planes of colours and alpha were copied, so a shape plane in the source must
    // not be announced here.
    tr->has_shape = 0;
    tr->width = info.width;
    tr->height = info.height;
    return 0;
}

// Accepts null. A true result guarantees the non-null ttrans that pdf14_pattern_tile_fits and the
// fills dereference without a test.
bool pdf14_is_transparent_tile_color(const qx_device_color *pdcolor)
{
    if (pdcolor == nullptr || !qx_dc_is_pattern1_color(pdcolor))
        return false;
    const qx_color_tile *ptile = qx_dc_tile(pdcolor);
    return ptile != nullptr && ptile->ttrans != nullptr;
}

// An uncoloured tile sits in the mask of a pure masked colour, hence the different accessor.
// pdf14_uncoloured_tile can turn such a colour into a coloured pattern.
bool pdf14_is_uncoloured_transparent_tile(const qx_device_color *pdcolor)
{
    if (pdcolor == nullptr || pdcolor->type != &qx_dc_pure_masked)
        return false;
    const qx_color_tile *mtile = qx_dc_mask_tile(pdcolor);
    return mtile != nullptr && mtile->ttrans != nullptr;
}

// Builds in clip the path cut to pcpath, or to the device's clipping box when pcpath is null, and
// in prect its pixel bounds. A return of 1 means there is something to paint and the caller must
// free clip. With 0 or an error, clip is already freed or was never set up.
int pdf14_pattern_fill_area(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                            const qx_fill_params *params, const qx_clip_path *pcpath,
                            qx_clip_path *clip, qm_int_rect *prect)
{
    if (ppath == nullptr)
        return 0;
    qm_memory_t *mem = pis->memory;
    int code = pcpath != nullptr ? qx_cpath_init_local_shared(clip, pcpath, mem)
                                 : qx_cpath_init_local(clip, mem);
    if (code < 0)
        return code;
    if (pcpath == nullptr) {
        qm_fixed_rect box;
        dev->procs.get_clipping_box(dev, &box);
        code = qx_cpath_from_rectangle(clip, &box);
    }
    if (code >= 0)
        code = qx_cpath_intersect_with_params(clip, ppath, params->rule,
                                              const_cast<qm_imager_state *>(pis), params);
    if (code < 0) {
        qx_cpath_free(clip, "pdf14_tile_pattern_fill");
        return code;
    }
    // The box is rounded outward so that partly covered pixels stay inside: edges at 10.25 and
    // 20.5 become 10 and 21. The exact shape still comes from the clip list.
    qm_fixed_rect obox;
    qx_cpath_outer_box(clip, &obox);
    *prect = {{std::max(fixed2int(obox.p.x), 0), std::max(fixed2int(obox.p.y), 0)},
              {std::min(fixed2int_ceiling(obox.q.x), dev->width),
               std::min(fixed2int_ceiling(obox.q.y), dev->height)}};
    if (rect_empty(*prect) || qx_cpath_list(clip)->count == 0) {
        qx_cpath_free(clip, "pdf14_tile_pattern_fill");
        return 0;
    }
    return 1;
}

// Calls fn for the clip rectangles that meet r, in list order, with half-open corners. The first
// negative code stops the walk and is returned.
int pdf14_for_each_clip_rect(const qx_clip_path *clip, const qm_int_rect &r,
                             const std::function<int(int, int, int, int)> &fn)
{
    const clip_list *list = qx_cpath_list(clip);
    // A single rectangle is held in the list itself; otherwise the chain runs from after head to
    // before tail, and those two are not painted.
    const clip_rect *first = list->count == 1 ? &list->single : list->head->next;
    int code = 0;
    for (const clip_rect *cr = first; code >= 0 && cr != nullptr && cr != list->tail;
         cr = list->count == 1 ? nullptr : cr->next) {
        // Rectangles are cut to the area, which lies on the device.
        const int x0 = std::max(cr->xmin, r.p.x), y0 = std::max(cr->ymin, r.p.y);
        const int x1 = std::min(cr->xmax, r.q.x), y1 = std::min(cr->ymax, r.q.y);
        if (x0 < x1 && y0 < y1)
            code = fn(x0, y0, x1, y1);
    }
    return code;
}

// Writes into the tile's ttrans although ptile is const, so it has to run before each fill: an
// earlier one may have left another blend mode there. The channel count includes alpha, so 4
// selects the RGB procedures and 5 the CMYK ones.
void pdf14_pattern_tile_prepare(const qx_color_tile *ptile, qm_blend_mode_t blend_mode)
{
    qx_pattern_trans *tt = ptile->ttrans;
    tt->blending_procs = tt->n_chan - 1 > 3 ? &cmyk_blending_procs : &rgb_blending_procs;
    tt->blending_mode = blend_mode;
    tt->pat_trans_fill = ptile->has_overlap ? tile_rect_trans_blend : tile_rect_trans_simple;
}

// The counts must match because tile and buffer planes are paired one to one, with no colour
// conversion: a tile of 4 channels is refused over a buffer of 5.
bool pdf14_pattern_tile_fits(const qx_color_tile *ptile, int n_chan)
{
    const qx_pattern_trans *tt = ptile->ttrans;
    return tt->transbytes != nullptr && tt->n_chan == n_chan && tt->width > 0 && tt->height > 0;
}

// Builds a temporary coloured tile from an uncoloured one: constant colour planes plus the tile's
// own alpha. color then points to coloured, coloured to tile and tile to trans, all inside this
// object, so it must stay alive and in place while color is in use. For other colours, color
// remains pdcolor.
pdf14_uncoloured_tile::pdf14_uncoloured_tile(qx_device *dev, const qx_device_color *pdcolor,
                                             bool banded)
    : color(pdcolor)
{
    if (!pdf14_is_uncoloured_transparent_tile(pdcolor))
        return;
    const qx_color_tile *mtile = qx_dc_mask_tile(pdcolor);
    const qx_pattern_trans *src = mtile->ttrans;
    pdf14_device *pdev = p14(dev);
    // Banded, the count is the device's components plus alpha, and no buffer is looked at.
    // Otherwise the top buffer decides; without one the count is 0, which the next test rejects.
    const int n_chan = banded ? dev->color_info.num_components + 1
                       : pdev->ctx != nullptr && pdev->ctx->stack != nullptr
                           ? pdev->ctx->stack->n_chan
                           : 0;
    // A tile that painted nothing, or was made for another buffer, paints
    // nothing: the colour stays the masked one, whose mask is empty.
    if (src->transbytes == nullptr || src->n_chan != n_chan || n_chan < 2 ||
        n_chan > PDF14_MAX_CHAN || src->width <= 0 || src->height <= 0)
        return;
    // The colour's components as the buffers hold them: the bytes the
    // colour encodes (ink for subtractive colours).
    const int n = n_chan - 1;
    const qx_color_index index = pdcolor->colors.pure;
    byte comp[PDF14_MAX_CHAN] = {};
    if (banded) {
        // Decoded values have 16 bits and the buffers 8, so the high byte is kept: 0xC8FF gives
        // 0xC8.
        qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
        dev->procs.decode_color(dev, index, cv);
        for (int k = 0; k < n; ++k)
            comp[k] = (byte)(cv[k] >> 8);
    } else {
        pdev->pdf14_procs->unpack_color(n, index, pdev, comp);
        // Buffers that are not additive store the complement of the unpacked value: 55 becomes
        // 200.
        if (!pdev->ctx->additive)
            for (int k = 0; k < n; ++k)
                comp[k] = (byte)(255 - comp[k]);
    }
    const std::size_t ps = (std::size_t)src->planestride;
    const double bytes = (double)ps * n_chan;
    mem = dev->memory->non_gc_memory != nullptr ? dev->memory->non_gc_memory : dev->memory;
    // A constructor returns nothing, so a failure is left in code while color still names the
    // masked colour; the caller has to look at code.
    if (bytes > 4294967295.0 ||
        (data = qm_alloc_bytes(mem, (uint)bytes, "pdf14_uncoloured_tile")) == nullptr) {
        code = qm_error_here(qm_error_VMerror);
        return;
    }
    // The drawing's form lives in the alpha plane alone, copied next. The planes are laid out as
    // in the source, which lets trans inherit its strides and size.
    for (int k = 0; k < n; ++k)
        std::memset(data + k * ps, comp[k], ps);
    std::memcpy(data + n * ps, src->transbytes + n * ps, ps);
    trans = *src;
    trans.pdev14 = nullptr;
    trans.transbytes = data;
    trans.fill_trans_buffer = nullptr;
    trans.has_shape = 0;
    // Changes go into a copy: mtile belongs to the caller's colour and must keep its own ttrans.
    tile = *mtile;
    tile.ttrans = &trans;
    coloured = *pdcolor;
    coloured.type = &qx_dc_pattern;
    coloured.colors.pattern.p_tile = &tile;
    coloured.colors.pattern.id = mtile->id;
    // A masked colour carries its phase in the mask part, while tile_fill_group reads phase;
    // without this the tile would shift.
    coloured.phase = {pdcolor->mask.m_phase_x, pdcolor->mask.m_phase_y};
    coloured.mask.m_tile = nullptr;
    color = &coloured;
}

pdf14_uncoloured_tile::~pdf14_uncoloured_tile()
{
    if (data != nullptr)
        qm_free_object(mem, data, "pdf14_uncoloured_tile");
}

namespace {

// Pushes one isolated group over r, fills it from the tile over the
// rectangles each gives, and pops it onto the page.
int tile_fill_group(pdf14_device *pdev, qm_imager_state *pis, const qx_device_color *pdcolor,
                    const qm_int_rect &r, qm_blend_mode_t blend_mode,
                    const std::function<int(const std::function<int(int, int, int, int)> &)> &each)
{
    // pdcolor must hold a tile accepted by pdf14_pattern_tile_fits. each receives the painting
    // callback and decides which clip, mask or coverage rectangles get the tile.
    const qx_color_tile *ptile = qx_dc_tile(pdcolor);
    pdf14_ctx *ctx = pdev->ctx;
    // One isolated group for the whole fill, whatever the number of
    // rectangles: the tile goes into it, the group onto the page.
    int code = pdf14_push_transparency_group(ctx, &r, {.isolated = true, .blend_mode = blend_mode},
                                             ptile->ttrans->n_chan - 1);
    // The one early exit: once the push has succeeded, control has to reach the pop even on an
    // error, or the group would stay on the stack above the page.
    if (code < 0)
        return code;
    // With an empty dirty box pdf14_get_buffer_information would take the new group for unpainted
    // and describe nothing. The box is opened to the whole device, and that function cuts it to
    // the buffer.
    ctx->stack->dirty = {{0, 0}, {pdev->width, pdev->height}};
    qm_memory_t *mem = pdev->memory;
    qx_pattern_trans *fill_trans_buffer = new_pattern_trans_buff(mem);
    if (fill_trans_buffer == nullptr)
        code = qm_error_here(qm_error_VMerror);
    else
        code = pdf14_get_buffer_information(pdev, fill_trans_buffer);
    if (code >= 0 && fill_trans_buffer->transbytes != nullptr) {
        pdf14_pattern_tile_prepare(ptile, blend_mode);
        code = each([&](int x0, int y0, int x1, int y1) {
            return qx_trans_pattern_fill_rect(x0, y0, x1, y1, ptile, fill_trans_buffer,
                                              pdcolor->phase.x, pdcolor->phase.y);
        });
    }
    // Only the descriptor is freed; its transbytes belongs to the group buffer.
    if (fill_trans_buffer != nullptr)
        qm_free_object(mem, fill_trans_buffer, "pdf14_tile_pattern_fill");
    const int pcode = pdf14_pop_transparency_group(pis, ctx, pdev->blend_procs,
                                                   pdev->color_info.num_components, nullptr, pdev);
    return code < 0 ? code : pcode;
}

}  // namespace

// The tile is checked before any clip is built, so an unusable one ends with 0 and not an error.
// The clip is freed after the pop, also when the fill failed.
int pdf14_tile_pattern_fill(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                            const qx_fill_params *params, const qx_device_color *pdcolor,
                            const qx_clip_path *pcpath)
{
    pdf14_device *pdev = p14(dev);
    pdf14_ctx *ctx = pdev->ctx;
    // A tile that painted nothing, or in other colours than the buffer it
    // would go into (made for another device), paints nothing.
    if (ctx == nullptr || ctx->stack == nullptr ||
        !pdf14_pattern_tile_fits(qx_dc_tile(pdcolor), ctx->stack->n_chan))
        return 0;
    qx_clip_path clip;
    qm_int_rect r;
    int code = pdf14_pattern_fill_area(dev, pis, ppath, params, pcpath, &clip, &r);
    if (code <= 0)
        return code;
    code = tile_fill_group(pdev, const_cast<qm_imager_state *>(pis), pdcolor, r,
                           (qm_blend_mode_t)pis->blend_mode,
                           [&](const std::function<int(int, int, int, int)> &fn) {
                               return pdf14_for_each_clip_rect(&clip, r, fn);
                           });
    qx_cpath_free(&clip, "pdf14_tile_pattern_fill");
    return code;
}

// Turns the stroke into an outline path and hands it to the device's own fill_path with the same
// colour. The outline is freed whether or not that succeeds.
int pdf14_tile_pattern_stroke(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                              const qx_stroke_params *params, const qx_device_color *pdcolor,
                              const qx_clip_path *pcpath)
{
    qx_path outline;
    int code = qx_path_init_local(&outline, pis->memory);
    if (code < 0)
        return code;
    code = qx_imager_stroke_add(ppath, &outline, dev, pis);
    if (code >= 0) {
        // The winding rule keeps places painted where the outline overlaps itself; even-odd would
        // leave holes there.
        const qx_fill_params fp{qx_rule_winding_number, pis->fill_adjust, params->flatness};
        code = dev->procs.fill_path(dev, pis, &outline, &fp, pdcolor, pcpath);
    }
    qx_path_free(&outline, "pdf14_tile_pattern_stroke");
    return code;
}

// Reports the set bits of a mask as runs one pixel high, cut to r and, if given, to pcpath. The
// mask's first pixel lies at (x, y) on the device. Bits 01101 give the runs 1 to 3 and 4 to 5,
// ends excluded.
int pdf14_for_each_mask_run(const byte *data, int data_x, int raster, int x, int y, int w, int h,
                            const qx_clip_path *pcpath, const qm_int_rect &r,
                            const std::function<int(int, int, int, int)> &fn)
{
    int code = 0;
    for (int row = std::max(r.p.y - y, 0); code >= 0 && row < std::min(h, r.q.y - y); ++row) {
        const byte *line = data + (std::ptrdiff_t)row * raster;
        // Bits count from the high end of each byte: with data_x = 3, i = 6 is bit 9, found in
        // byte 1 after a shift by 6.
        auto bit = [&](int i) { return (line[(data_x + i) >> 3] >> (7 - ((data_x + i) & 7))) & 1; };
        for (int i = std::max(r.p.x - x, 0), end = std::min(w, r.q.x - x); code >= 0 && i < end;) {
            if (!bit(i)) {
                ++i;
                continue;
            }
            int e = i + 1;
            while (e < end && bit(e))
                ++e;
            const qm_int_rect run{{x + i, y + row}, {x + e, y + row + 1}};
            code = pcpath != nullptr ? pdf14_for_each_clip_rect(pcpath, run, fn)
                                     : fn(run.p.x, run.p.y, run.q.x, run.q.y);
            i = e;
        }
    }
    return code;
}

// Here a run joins neighbours of equal value, and zero samples are passed over. depth has to be 1,
// 2, 4 or 8, because a sample is read from a single byte. fn gets the coverage, scaled to at most
// 255, as its last argument.
int pdf14_for_each_alpha_run(const byte *data, int data_x, int raster, int depth, int x, int y,
                             int w, int h, const qx_clip_path *pcpath, const qm_int_rect &r,
                             const std::function<int(int, int, int, int, int)> &fn)
{
    const int max = (1 << depth) - 1;
    int code = 0;
    for (int row = std::max(r.p.y - y, 0); code >= 0 && row < std::min(h, r.q.y - y); ++row) {
        const byte *line = data + (std::ptrdiff_t)row * raster;
        auto value = [&](int i) {
            const long bit = (long)(data_x + i) * depth;
            return (line[bit >> 3] >> (8 - depth - (bit & 7))) & max;
        };
        for (int i = std::max(r.p.x - x, 0), end = std::min(w, r.q.x - x); code >= 0 && i < end;) {
            const int v = value(i);
            int e = i + 1;
            while (e < end && value(e) == v)
                ++e;
            if (v != 0) {
                // Rounds to the nearest step: at depth 4 a sample of 7 becomes (1785 + 7) / 15 =
                // 119, and 15 becomes 255.
                const int alpha = (v * 255 + max / 2) / max;
                const qm_int_rect run{{x + i, y + row}, {x + e, y + row + 1}};
                auto one = [&](int x0, int y0, int x1, int y1) {
                    return fn(x0, y0, x1, y1, alpha);
                };
                code = pcpath != nullptr ? pdf14_for_each_clip_rect(pcpath, run, one)
                                         : one(run.p.x, run.p.y, run.q.x, run.q.y);
            }
            i = e;
        }
    }
    return code;
}

// Multiplies in place, so a pixel should pass through here only once per fill. The rectangle must
// lie inside at, whose corner is the buffer's first pixel.
void pdf14_scale_alpha(byte *data, int rowstride, std::size_t planestride, int n_chan,
                       bool has_shape, const qm_int_rect &at, int x0, int y0, int x1, int y1,
                       int alpha)
{
    if (alpha >= 255)
        return;
    // The alpha plane, and the shape plane after it when there is one.
    for (int k = n_chan - 1; k < n_chan + (has_shape ? 1 : 0); ++k)
        for (int yy = y0; yy < y1; ++yy) {
            byte *p = data + (std::size_t)k * planestride + (std::size_t)(yy - at.p.y) * rowstride +
                      (x0 - at.p.x);
            for (int xx = x0; xx < x1; ++xx, ++p) {
                // Divides by 255 with rounding but no division: 200 at alpha 128 gives t = 25728,
                // then (25728 + 100) >> 8 = 100.
                const int t = *p * alpha + 0x80;
                *p = (byte)((t + (t >> 8)) >> 8);
            }
        }
}

// Paints the tile through a mask of depth bits per pixel. No imager state is passed in, so
// marking_pis supplies it, and a device without one paints nothing.
int pdf14_tile_pattern_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, int x,
                                 int y, int w, int h, const qx_device_color *pdcolor, int depth,
                                 const qx_clip_path *pcpath)
{
    pdf14_device *pdev = p14(dev);
    pdf14_ctx *ctx = pdev->ctx;
    qm_imager_state *pis = pdev->marking_pis;
    if (ctx == nullptr || ctx->stack == nullptr || pis == nullptr ||
        !pdf14_pattern_tile_fits(qx_dc_tile(pdcolor), ctx->stack->n_chan))
        return 0;
    // The mask's rectangle on the device; nothing when it is empty.
    const qm_int_rect r{{std::max(x, 0), std::max(y, 0)},
                        {(int)std::min<long long>((long long)x + w, dev->width),
                         (int)std::min<long long>((long long)y + h, dev->height)}};
    // The far corner was summed in long long, so that a large x + w cannot wrap before it is cut
    // to the device.
    if (w < 1 || h < 1 || rect_empty(r))
        return 0;
    if (pdev->marking_depth == 0)
        pdev->blend_mode = (qm_blend_mode_t)pis->blend_mode;
    if (depth == 1)
        return tile_fill_group(pdev, pis, pdcolor, r, pdev->blend_mode,
                               [&](const std::function<int(int, int, int, int)> &fn) {
                                   return pdf14_for_each_mask_run(data, data_x, raster, x, y, w, h,
                                                                  pcpath, r, fn);
                               });
    // An alpha mask: each run of equal coverage gets the tile, its alpha
    // (and shape) scaled by the coverage in the group, which starts empty.
    return tile_fill_group(
        pdev, pis, pdcolor, r, pdev->blend_mode,
        [&](const std::function<int(int, int, int, int)> &fn) {
            return pdf14_for_each_alpha_run(
                data, data_x, raster, depth, x, y, w, h, pcpath, r,
                [&](int x0, int y0, int x1, int y1, int alpha) {
                    const int code = fn(x0, y0, x1, y1);
                    // During the callback the top of the stack is the group pushed by
                    // tile_fill_group, not the page below it. The tile is already in it, so there
                    // is alpha to scale.
                    const pdf14_buf *buf = pdev->ctx->stack;
                    if (code >= 0)
                        pdf14_scale_alpha(buf->data, buf->rowstride, buf->planestride, buf->n_chan,
                                          buf->has_shape, buf->rect, x0, y0, x1, y1, alpha);
                    return code;
                });
        });
}

// Composites the repeating tile over what dst already holds. The rectangle is in device pixels and
// must lie inside dst->rect; px and py shift the tile. The early return for empty sizes also keeps
// the remainders below from dividing by 0.
int tile_rect_trans_blend(int xmin, int ymin, int xmax, int ymax, int px, int py,
                          const qx_color_tile *ptile, qx_pattern_trans *dst)
{
    const qx_pattern_trans *src = ptile->ttrans;
    const int h = ymax - ymin, w = xmax - xmin;
    if (h <= 0 || w <= 0 || src->width <= 0 || src->height <= 0 || src->transbytes == nullptr ||
        dst->transbytes == nullptr)
        return 0;
    // The buffers hold ink for subtractive colours; the arithmetic works on
    // light.
    const bool additive = dst->pdev14 == nullptr ||
                          dst->pdev14->color_info.polarity != QX_CINFO_POLARITY_SUBTRACTIVE;
    const int n = src->n_chan - 1;
    const auto *procs = static_cast<const pdf14_blending_procs_t *>(src->blending_procs);
    if (procs == nullptr)
        procs = n > 3 ? &cmyk_blending_procs : &rgb_blending_procs;
    const std::size_t sps = (std::size_t)src->planestride, dps = (std::size_t)dst->planestride;
    byte dpx[PDF14_MAX_CHAN], spx[PDF14_MAX_CHAN];
    for (int r = 0; r < h; ++r) {
        // The second remainder brings negative positions into range: -3 with a tile height of 10
        // gives -3 first and then row 7.
        const int ty = (int)(((long long)ymin + py + r) % src->height + src->height) % src->height;
        const byte *srow = src->transbytes + (std::size_t)ty * src->rowstride;
        byte *drow = dst->transbytes + (std::size_t)(ymin + r - dst->rect.py) * dst->rowstride +
                     (xmin - dst->rect.px);
        for (int c = 0; c < w; ++c) {
            const int tx = (int)(((long long)xmin + px + c) % src->width + src->width) % src->width;
            const byte *sp = srow + tx;
            byte *dp = drow + c;
            for (int k = 0; k <= n; ++k) {
                spx[k] = sp[k * sps];
                dpx[k] = dp[k * dps];
            }
            // Only the colours are complemented, here and on the way back; alpha means the same in
            // both forms.
            if (!additive)
                for (int k = 0; k < n; ++k) {
                    spx[k] = (byte)(255 - spx[k]);
                    dpx[k] = (byte)(255 - dpx[k]);
                }
            art_pdf_composite_pixel_alpha_8(dpx, spx, n, (qm_blend_mode_t)src->blending_mode,
                                            procs);
            for (int k = 0; k < n; ++k)
                dp[k * dps] = additive ? dpx[k] : (byte)(255 - dpx[k]);
            dp[n * dps] = dpx[n];
            if (dst->has_shape)
                dp[(n + 1) * dps] = 0xff;
        }
    }
    return 0;
}

// ---- the pattern loader's push and pop ---------------------------------------------------

namespace {

const qx_pattern_trans_procs pattern_trans_procs = {qm_push_pdf14trans_device,
                                                    qm_pop_pdf14trans_device};

}  // namespace

// Registers the push and pop pair in the pattern_trans slot of the library context and passes on
// the registration's code.
int pdf14_pattern_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::pattern_trans, &pattern_trans_procs);
}
