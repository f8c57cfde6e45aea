// The tile clipping device: drawing reaches the target only where the tile's
// mask, repeated across the page with its period and shift, has 1 bits.
// Rectangles become strip tiling with the mask as the tile; bitmaps are
// combined with the mask row by row, or passed on run by run.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "device/clip_device.h"
#include "device/default_draw.h"
#include "halftone/pattern_cache.h"

namespace {

// Draws through a repeated 1-bit mask by wrapping another device. tile_clip_initialize stores the
// tile record, the phase and the target's size and colour data in the clipper, and the drawing
// procedures then work by calling the target. Filled rectangles go to the target's strip tiling in
// one call, monochrome bitmaps are ANDed with the mask in a small buffer, and colour, alpha and
// raster-operation bitmaps pass through source_runs and mask_runs as one-row pieces. The bitmap
// paths share mask_origin, so they agree on where the mask lies.
constexpr qx_color_index no_color = ~(qx_color_index)0;

// The downcast is unchecked, so these procedures belong only in a device that really is a
// qx_device_tile_clip.
qx_device_tile_clip *tcdev(qx_device *dev) { return static_cast<qx_device_tile_clip *>(dev); }

// Rounds towards minus infinity for a positive b, where plain division rounds towards zero: -1
// over 8 gives -1, not 0.
int floor_div(long long a, int b) { return (int)(a >= 0 ? a / b : -((-a + b - 1) / b)); }
// The result lies in 0 .. b - 1 even for a negative a: -3 modulo 16 gives 13, while % alone gives
// -3 and would index before the row.
int mod(long long a, int b)
{
    const long long r = a % b;
    return (int)(r < 0 ? r + b : r);
}
// The most significant bit comes first: i = 10 reads byte 1, shifted right by 5.
inline int bit_at(const byte *row, int i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

// The mask row of device row y and the mask column of device column 0 there.
void mask_origin(const qx_device_tile_clip *c, int y, const byte **prow, int *pcol0)
{
    const qx_strip_bitmap &m = c->tiles;
    const long long yy = (long long)y + c->phase.y;
    // Each whole mask height adds rep_shift to the starting column. With 8 rows, 16 columns, a
    // shift of 3 and no phase, y = -1 gives q = -1, mask row 7 and column -3 modulo 16 = 13.
    const int q = floor_div(yy, m.rep_height);
    *prow = m.data + (std::size_t)mod(yy, m.rep_height) * m.raster;
    *pcol0 = mod((long long)q * m.rep_shift + c->phase.x, m.rep_width);
}

int tile_clip_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_tile_clip *c = tcdev(dev);
    qx_strip_bitmap tiles = c->tiles;
    // The change is made on a copy, so the clipper's own record stays as it was given.
    tiles.shift = tiles.rep_shift;
    qx_device *t = c->target;
    return t->procs.strip_tile_rectangle(t, &tiles, x, y, w, h, no_color, color, c->phase.x,
                                         c->phase.y);
}

int tile_clip_copy_mono(qx_device *dev, const byte *data, int sourcex, int raster, qx_bitmap_id,
                        int x, int y, int w, int h, qx_color_index color0, qx_color_index color1)
{
    qx_device_tile_clip *c = tcdev(dev);
    if (color0 == no_color && color1 == no_color)
        return 0;
    // With color1 absent only the 0 bits are painted. Inverting the source lets the loop below
    // paint 1 bits in either case.
    bool invert = false;
    qx_color_index paint = color1;
    if (color1 == no_color) {
        paint = color0;
        invert = true;
    } else if (color0 != no_color) {
        // With two colours, color0 is laid down first through this device's own fill, hence
        // already masked, and the color1 bits go on top. The reverse order would cover them.
        const int code = dev->procs.fill_rectangle(dev, x, y, w, h, color0);
        if (code < 0)
            return code;
    }
    // Cutting the left edge skips as many source bits as pixels: x = -5, w = 20, sourcex = 3
    // become x = 0, w = 15, sourcex = 8.
    if (x < 0) {
        sourcex -= x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        data -= (std::ptrdiff_t)y * raster;
        h += y;
        y = 0;
    }
    w = std::min(w, dev->width - x);
    h = std::min(h, dev->height - y);
    if (w <= 0 || h <= 0)
        return 0;
    const qx_strip_bitmap &m = c->tiles;
    qx_device *t = c->target;
    // The buffer holds 2048 bits in 256 bytes, so a wider row goes to the target in several calls.
    constexpr int chunk = 2048;
    byte buf[chunk / 8];
    for (int r = 0; r < h; ++r) {
        const byte *mrow;
        int col0;
        mask_origin(c, y + r, &mrow, &col0);
        const byte *srow = data + (std::ptrdiff_t)r * raster;
        for (int c0 = 0; c0 < w; c0 += chunk) {
            const int n = std::min(chunk, w - c0);
            std::memset(buf, 0, (std::size_t)(n + 7) / 8);
            // The mask column is worked out anew for each chunk; within the chunk a counter that
            // wraps at rep_width replaces the division.
            int mc = mod((long long)col0 + x + c0, m.rep_width);
            for (int i = 0; i < n; ++i) {
                const int s = bit_at(srow, sourcex + c0 + i) ^ (invert ? 1 : 0);
                if (s && bit_at(mrow, mc))
                    buf[i >> 3] |= (byte)(0x80 >> (i & 7));
                if (++mc == m.rep_width)
                    mc = 0;
            }
            const int code = t->procs.copy_mono(t, buf, 0, chunk / 8, qx_no_bitmap_id, x + c0,
                                                y + r, n, 1, no_color, paint);
            if (code < 0)
                return code;
        }
    }
    return 0;
}

// Calls run(l, k, row) for every run [l, k) of 1 bits of the repeated mask in
// row j over [x, x + w).
template <class Run>
int mask_runs(const qx_device_tile_clip *c, int x, int w, int j, Run run)
{
    const qx_strip_bitmap &m = c->tiles;
    const byte *mrow;
    int col0;
    mask_origin(c, j, &mrow, &col0);
    int mc = mod((long long)col0 + x, m.rep_width);
    // -1 means that no run is open. This relies on x being cut to 0 or more beforehand, so that a
    // real start is never negative.
    int l = -1;
    for (int i = 0; i < w; ++i) {
        const bool on = bit_at(mrow, mc);
        if (on && l < 0)
            l = x + i;
        else if (!on && l >= 0) {
            const int code = run(l, x + i);
            if (code < 0)
                return code;
            l = -1;
        }
        if (++mc == m.rep_width)
            mc = 0;
    }
    // A run that reaches the right edge has no 0 bit to end it and is reported here.
    return l >= 0 ? run(l, x + w) : 0;
}

// Cuts a bitmap rectangle to the device, advancing its source.
bool clip_source(const qx_device *dev, const byte **data, int *sourcex, int raster, int *x, int *y,
                 int *w, int *h)
{
    if (*x < 0) {
        *sourcex -= *x;
        *w += *x;
        *x = 0;
    }
    // A null source stays null, and only the rectangle is cut.
    if (*y < 0) {
        if (*data != nullptr)
            *data -= (std::ptrdiff_t)*y * raster;
        *h += *y;
        *y = 0;
    }
    *w = std::min(*w, dev->width - *x);
    *h = std::min(*h, dev->height - *y);
    return *w > 0 && *h > 0;
}

// Calls run(row, l, k, j) for each run [l, k) of row j of a bitmap
// rectangle cut to the device (row is the source row, or none).
template <class Run>
int source_runs(qx_device *dev, const byte *data, int *sourcex, int raster, int x, int y, int w,
                int h, Run run)
{
    qx_device_tile_clip *c = tcdev(dev);
    // The callers' lambdas hold the same sourcex by reference, so it has to be advanced here
    // before the first run is reported.
    if (!clip_source(dev, &data, sourcex, raster, &x, &y, &w, &h))
        return 0;
    for (int j = 0; j < h; ++j) {
        const byte *row = data == nullptr ? nullptr : data + (std::ptrdiff_t)j * raster;
        // A run becomes an offset into the source, a start and a length: with x = 10, the run [14,
        // 20) gives 4, 14 and 6.
        const int code = mask_runs(c, x, w, y + j,
                                   [&](int l, int k) { return run(row, l - x, l, k - l, y + j); });
        if (code < 0)
            return code;
    }
    return 0;
}

int tile_clip_copy_color(qx_device *dev, const byte *data, int sourcex, int raster, qx_bitmap_id,
                         int x, int y, int w, int h)
{
    qx_device *t = tcdev(dev)->target;
    return source_runs(
        dev, data, &sourcex, raster, x, y, w, h, [&](const byte *row, int dx, int l, int n, int j) {
            // No bitmap id is passed on, since the target gets a piece of one row and not the
            // bitmap the id stands for.
            return t->procs.copy_color(t, row, sourcex + dx, raster, qx_no_bitmap_id, l, j, n, 1);
        });
}

int tile_clip_copy_alpha(qx_device *dev, const byte *data, int sourcex, int raster, qx_bitmap_id,
                         int x, int y, int w, int h, qx_color_index color, int depth)
{
    qx_device *t = tcdev(dev)->target;
    return source_runs(dev, data, &sourcex, raster, x, y, w, h,
                       [&](const byte *row, int dx, int l, int n, int j) {
                           return t->procs.copy_alpha(t, row, sourcex + dx, raster, qx_no_bitmap_id,
                                                      l, j, n, 1, color, depth);
                       });
}

int tile_clip_strip_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                             qx_bitmap_id, const qx_color_index *scolors,
                             const qx_strip_bitmap *textures, const qx_color_index *tcolors, int x,
                             int y, int w, int h, int phase_x, int phase_y, qm_logical_op_t lop)
{
    qx_device *t = tcdev(dev)->target;
    return source_runs(dev, sdata, &sourcex, (int)sraster, x, y, w, h,
                       [&](const byte *row, int dx, int l, int n, int j) {
                           // The texture phase passes unchanged because l and j are device
                           // coordinates, so cutting into runs does not move the texture.
                           return t->procs.strip_copy_rop(
                               t, row, sourcex + dx, sraster, qx_no_bitmap_id, scolors, textures,
                               tcolors, l, j, n, 1, phase_x, phase_y, lop);
                       });
}

// The clipping device's table with the tile clipper's drawing procedures:
// the forwarding rule with the tile clipper's rectangles and bitmaps, and
// the clipper's defaults for paths, masks, images and text, which end in
// them.
constexpr qx_device_procs tile_clip_procs = qx_device_procs_forward([](qx_device_procs &p) {
    // This call has to come first, as the assignments below replace entries of the same table.
    qx_device_procs_draw_by_defaults(p);
    p.sync_output = qx_default_sync_output;
    p.output_page = qx_default_output_page;
    p.fill_rectangle = tile_clip_fill_rectangle;
    p.copy_mono = tile_clip_copy_mono;
    p.copy_color = tile_clip_copy_color;
    p.copy_alpha = tile_clip_copy_alpha;
    p.copy_rop = qx_default_copy_rop;
    p.strip_copy_rop = tile_clip_strip_copy_rop;
    p.fill_linear_color_scanline = qx_default_fill_linear_color_scanline;
    p.fill_linear_color_trapezoid = qx_default_fill_linear_color_trapezoid;
    p.fill_linear_color_triangle = qx_default_fill_linear_color_triangle;
});

constexpr qx_device_tile_clip make_tile_clip_prototype()
{
    qx_device_tile_clip d{};
    // Only the base part is assigned. The procedure table lies in it, so procs must be set
    // afterwards.
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_tile_clip), nullptr,
                                                     "tile clipper", 0, 0, 72.0f, 72.0f,
                                                     qx_dci_black_and_white());
    d.stype = nullptr;
    d.procs = tile_clip_procs;
    return d;
}

constinit const qx_device_tile_clip tile_clip_prototype = make_tile_clip_prototype();

}  // namespace

const qx_device_tile_clip &qm_tile_clip_device() { return tile_clip_prototype; }

int tile_clip_initialize(qx_device_tile_clip *cdev, const qx_strip_bitmap *tiles, qx_device *tdev,
                         int px, int py, qm_memory_t *mem)
{
    // Checked before cdev is touched: a zero period would become a division by zero in
    // mask_origin.
    if (tiles->rep_width == 0 || tiles->rep_height == 0 || tiles->data == nullptr)
        return qm_error_here(qm_error_rangecheck);
    qx_device_init(cdev, &qm_tile_clip_device(), mem != nullptr ? mem : tdev->memory, true);
    cdev->width = tdev->width;
    cdev->height = tdev->height;
    cdev->color_info = tdev->color_info;
    cdev->HWResolution[0] = tdev->HWResolution[0];
    cdev->HWResolution[1] = tdev->HWResolution[1];
    cdev->device_icc_profile = nullptr;
    cdev->target = nullptr;
    qx_device_set_target(cdev, tdev);
    // The record is copied but not the mask bits, which must stay valid for as long as the clipper
    // draws.
    cdev->tiles = *tiles;
    cdev->phase = {px, py};
    cdev->is_open = true;
    return 0;
}

// Takes effect with the next drawing call, since the phase is read anew each time.
void tile_clip_set_phase(qx_device_tile_clip *cdev, int px, int py) { cdev->phase = {px, py}; }

void tile_clip_finish(qx_device_tile_clip *cdev)
{
    // Drops the target and the profile taken from it.
    qx_device_finalize(cdev);
    // The target is cleared last, so it is still set when qx_device_finalize starts.
    qx_device_set_target(cdev, nullptr);
}
