// The mask clipping device: drawing reaches the target only where the mask
// has 1 bits. Rectangles become copy_mono calls of the mask's rows; 1-bit
// bitmaps are combined with the mask in a band buffer first; colour and
// alpha bitmaps are passed on run by run.
#include "image/image_mask_clip.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "device/default_draw.h"

namespace {

// Given in place of a colour, it makes copy_mono leave the pixels of that source value untouched.
constexpr qx_color_index no_color = ~(qx_color_index)0;

qx_device_mask_clip *mcdev(qx_device *dev) { return static_cast<qx_device_mask_clip *>(dev); }

// The device rectangle in mask coordinates, cut to the mask: false when empty.
bool to_mask(const qx_device_mask_clip *c, int x, int y, int w, int h, int *mx0, int *my0, int *mx1,
             int *my1)
{
    // The sums are 64-bit because x + phase.x or x + w can pass the int range. With phase.x = -20
    // and a mask 100 wide, x = 10 and w = 30 give -10 to 20, cut to mask columns 0 to 20, which
    // are device columns 20 to 40. A negative w or h counts as zero.
    const long long x0 = (long long)x + c->phase.x, y0 = (long long)y + c->phase.y;
    const long long x1 = x0 + std::max(w, 0), y1 = y0 + std::max(h, 0);
    *mx0 = (int)std::max<long long>(x0, 0);
    *my0 = (int)std::max<long long>(y0, 0);
    *mx1 = (int)std::min<long long>(x1, c->tiles.width);
    *my1 = (int)std::min<long long>(y1, c->tiles.height);
    return *mx0 < *mx1 && *my0 < *my1;
}

// The leftmost pixel is a byte's high bit: column 10 is in byte 1 at shift 7 - 2 = 5.
inline int mask_bit(const byte *row, int i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

// The mask itself serves as the source bitmap: its 1 bits paint color and its 0 bits get no_color,
// so target pixels outside the mask keep their value.
int mask_clip_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_mask_clip *c = mcdev(dev);
    int mx0, my0, mx1, my1;
    if (!to_mask(c, x, y, w, h, &mx0, &my0, &mx1, &my1))
        return 0;
    qx_device *t = c->target;
    return t->procs.copy_mono(t, c->tiles.data + (std::size_t)my0 * c->tiles.raster, mx0,
                              (int)c->tiles.raster, c->tiles.id, mx0 - c->phase.x, my0 - c->phase.y,
                              mx1 - mx0, my1 - my0, no_color, color);
}

// Source and mask are ANDed in mdev, one band at a time, and the result goes to the target as a
// transparent bitmap. When both colours are given, color0 is laid down first and color1 painted
// over it.
int mask_clip_copy_mono(qx_device *dev, const byte *data, int sourcex, int raster, qx_bitmap_id id,
                        int x, int y, int w, int h, qx_color_index color0, qx_color_index color1)
{
    qx_device_mask_clip *c = mcdev(dev);
    // A null base is the mark qx_mask_clip_initialize leaves when no band buffer could be set up.
    if (c->mdev.base == nullptr)
        return qx_default_copy_mono(dev, data, sourcex, raster, id, x, y, w, h, color0, color1);
    if (color0 == no_color && color1 == no_color)
        return 0;
    bool invert = false;
    qx_color_index paint = color1;
    if (color1 == no_color) {
        paint = color0;
        invert = true;
    } else if (color0 != no_color) {
        // Calling the device's own procedure holds color0 to the mask as well.
        const int code = dev->procs.fill_rectangle(dev, x, y, w, h, color0);
        if (code < 0)
            return code;
    }
    int mx0, my0, mx1, my1;
    if (!to_mask(c, x, y, w, h, &mx0, &my0, &mx1, &my1))
        return 0;
    // Source pixel of mask column mx0 and mask row my0.
    const int sx = sourcex + (mx0 - (x + c->phase.x));
    const int sy = my0 - (y + c->phase.y);
    qx_device_memory *m = &c->mdev;
    qx_device *t = c->target;
    const int band = m->height;
    // The strides of the mask and the band may differ; the smaller one keeps memcpy inside both
    // rows.
    const std::size_t copy = std::min<std::size_t>(c->tiles.raster, m->raster);
    // With a band of 157 rows, 400 mask rows go out as 157, 157 and 86. The band is refilled from
    // the mask in each pass because the copy_mono into it overwrites the mask bits.
    for (int my = my0; my < my1; my += band) {
        const int n = std::min(band, my1 - my);
        for (int r = 0; r < n; ++r)
            std::memcpy(qdev_mem_scan_line(m, r),
                        c->tiles.data + (std::size_t)(my + r) * c->tiles.raster, copy);
        // This writes just zeros into the copied mask rows: where the source is 0, or where it is
        // 1 when inverted. Mask 1110 with source 1011 leaves 1010, and inverted it leaves 0100.
        int code = m->procs.copy_mono(m, data + (std::ptrdiff_t)(sy + (my - my0)) * raster, sx,
                                      raster, qx_no_bitmap_id, mx0, 0, mx1 - mx0, n,
                                      invert ? no_color : 0, invert ? 0 : no_color);
        if (code < 0)
            return code;
        code = t->procs.copy_mono(t, qdev_mem_scan_line(m, 0), mx0, (int)m->raster, qx_no_bitmap_id,
                                  mx0 - c->phase.x, my - c->phase.y, mx1 - mx0, n, no_color, paint);
        if (code < 0)
            return code;
    }
    return 0;
}

// Carries a bitmap's arguments through clip_runs_enumerate to the callbacks. x and y are the
// device position of the whole bitmap; color and depth serve copy_alpha and are zero for
// copy_color.
struct copy_color_call {
    qx_device *target;
    const byte *data;
    int data_x, raster, x, y;
    qx_color_index color;
    int depth;
};

int call_copy_color(void *ctx, int x, int y, int w, int h)
{
    const copy_color_call *c = static_cast<const copy_color_call *>(ctx);
    // The run lies inside the original rectangle, so neither offset is negative: a run at x = 25
    // of a bitmap placed at x = 20 starts at data_x + 5. A piece is not the whole bitmap, hence no
    // bitmap id.
    return c->target->procs.copy_color(c->target, c->data + (std::ptrdiff_t)(y - c->y) * c->raster,
                                       c->data_x + (x - c->x), c->raster, qx_no_bitmap_id, x, y, w,
                                       h);
}

int call_copy_alpha(void *ctx, int x, int y, int w, int h)
{
    const copy_color_call *c = static_cast<const copy_color_call *>(ctx);
    return c->target->procs.copy_alpha(c->target, c->data + (std::ptrdiff_t)(y - c->y) * c->raster,
                                       c->data_x + (x - c->x), c->raster, qx_no_bitmap_id, x, y, w,
                                       h, c->color, c->depth);
}

int mask_clip_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id,
                         int x, int y, int w, int h)
{
    qx_device_mask_clip *c = mcdev(dev);
    copy_color_call call{c->target, data, data_x, raster, x, y, 0, 0};
    return clip_runs_enumerate(c, x, y, w, h, call_copy_color, &call);
}

int mask_clip_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id,
                         int x, int y, int w, int h, qx_color_index color, int depth)
{
    qx_device_mask_clip *c = mcdev(dev);
    copy_color_call call{c->target, data, data_x, raster, x, y, color, depth};
    return clip_runs_enumerate(c, x, y, w, h, call_copy_alpha, &call);
}

void mask_clip_get_clipping_box(qx_device *dev, qm_fixed_rect *pbox)
{
    qx_device_mask_clip *c = mcdev(dev);
    qx_device *t = c->target;
    qm_fixed_rect tbox;
    t->procs.get_clipping_box(t, &tbox);
    const fixed tx = int2fixed(c->phase.x), ty = int2fixed(c->phase.y);
    auto move = [](fixed v, fixed d) {
        // The two extreme values pass through unmoved. Others are moved in 64 bits and clamped, so
        // a side near the limit cannot wrap around.
        if (v == min_fixed || v == max_fixed)
            return v;
        const long long r = (long long)v - d;
        return (fixed)std::clamp<long long>(r, min_fixed, max_fixed);
    };
    pbox->p.x = move(tbox.p.x, tx);
    pbox->p.y = move(tbox.p.y, ty);
    pbox->q.x = move(tbox.q.x, tx);
    pbox->q.y = move(tbox.q.y, ty);
}

// The forwarding rule with the mask clipper's drawing; painting through
// paths, masks, images and text takes the defaults, which end in the
// clipper's rectangle and bitmap procedures.
constexpr qx_device_procs mask_clip_procs = qx_device_procs_forward([](qx_device_procs &p) {
    // Later assignments win, so the clipper's own procedures must follow this call.
    qx_device_procs_draw_by_defaults(p);
    p.sync_output = qx_default_sync_output;
    p.output_page = qx_default_output_page;
    p.fill_rectangle = mask_clip_fill_rectangle;
    p.copy_mono = mask_clip_copy_mono;
    p.copy_color = mask_clip_copy_color;
    p.copy_alpha = mask_clip_copy_alpha;
    // A raster operation forwarded as it stands would let the target paint outside the mask.
    p.copy_rop = qx_default_copy_rop;
    p.strip_copy_rop = qx_default_strip_copy_rop;
    p.get_clipping_box = mask_clip_get_clipping_box;
    p.fill_linear_color_scanline = qx_default_fill_linear_color_scanline;
    p.fill_linear_color_trapezoid = qx_default_fill_linear_color_trapezoid;
    p.fill_linear_color_triangle = qx_default_fill_linear_color_triangle;
});

constexpr qx_device_mask_clip make_mask_clip_prototype()
{
    qx_device_mask_clip d{};
    // This replaces the whole qx_device part, so procs must be set after it. The zero size, 72 dpi
    // and black-and-white data last until qx_mask_clip_initialize takes the target's.
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_mask_clip), nullptr,
                                                     "mask clipper", 0, 0, 72.0f, 72.0f,
                                                     qx_dci_black_and_white());
    d.stype = &st_device_mask_clip;
    d.procs = mask_clip_procs;
    return d;
}

}  // namespace

const qm_memory_struct_type_t st_device_mask_clip =
    qm_st_simple(sizeof(qx_device_mask_clip), "qx_device_mask_clip");

constinit const qx_device_mask_clip qm_mask_clip_device = make_mask_clip_prototype();

int qx_mask_clip_initialize(qx_device_mask_clip *cdev, const qx_device_mask_clip *proto,
                            const byte *data, uint raster, int width, int height, qx_device *tdev,
                            int tx, int ty, qm_memory_t *mem)
{
    const int rows = qx_mask_clip_band_rows(raster);
    qx_device_init(cdev, proto, mem, true);
    cdev->width = tdev->width;
    cdev->height = tdev->height;
    cdev->color_info = tdev->color_info;
    cdev->HWResolution[0] = tdev->HWResolution[0];
    cdev->HWResolution[1] = tdev->HWResolution[1];
    // Cleared first, so that qx_device_set_target finds no earlier target to release.
    cdev->target = nullptr;
    qx_device_set_target(cdev, tdev);
    cdev->phase = {-tx, -ty};
    // The mask is referenced, not copied, so its memory must stay valid for as long as the clipper
    // draws.
    cdev->tiles.data = data;
    cdev->tiles.raster = raster;
    cdev->tiles.width = width;
    cdev->tiles.height = height;
    cdev->tiles.id = qx_no_bitmap_id;
    cdev->is_open = true;
    qm_make_mem_device(&cdev->mdev, &mem_mono_device, mem, -1, nullptr);
    cdev->mdev.base = nullptr;
    int h = std::min(height, rows);
    // Starts from the estimate and gives up one row at a time until the size reported for the
    // memory device fits. A raster of 100 allows at most 16384 / 104 = 157 rows; one above 16380
    // gives zero rows and ends in VMerror.
    for (; h > 0; --h) {
        std::uint32_t size = 0;
        if (qdev_mem_data_size(&cdev->mdev, width, h, &size) >= 0 &&
            size <= qx_mask_clip_buffer_size)
            break;
    }
    if (h <= 0)
        return qm_error_here(qm_error_VMerror);
    cdev->mdev.width = width;
    cdev->mdev.height = h;
    cdev->mdev.bitmap_memory = nullptr;
    cdev->mdev.base = cdev->buffer;
    const int code = qm_opendevice(&cdev->mdev);
    if (code < 0) {
        cdev->mdev.base = nullptr;
        return code;
    }
    return 0;
}

void qx_mask_clip_finish(qx_device_mask_clip *cdev)
{
    // The band device is open only if initialisation got as far as opening it, so a record that
    // ended in VMerror can be finished too.
    if (cdev->mdev.is_open)
        qm_closedevice(&cdev->mdev);
    // Drops the target and the profile taken from it.
    qx_device_finalize(cdev);
    qx_device_set_target(cdev, nullptr);
}

int clip_runs_enumerate(qx_device_mask_clip *cdev, int x, int y, int w, int h,
                        qx_mask_clip_rect_proc *proc, void *ctx)
{
    int mx0, my0, mx1, my1;
    if (!to_mask(cdev, x, y, w, h, &mx0, &my0, &mx1, &my1))
        return 0;
    // The pending rectangle in mask coordinates.
    int px0 = 0, px1 = 0, py0 = 0, py1 = 0;
    auto flush = [&]() {
        if (px1 <= px0 || py1 <= py0)
            return 0;
        return proc(ctx, px0 - cdev->phase.x, py0 - cdev->phase.y, px1 - px0, py1 - py0);
    };
    for (int my = my0; my < my1; ++my) {
        const byte *row = cdev->tiles.data + (std::size_t)my * cdev->tiles.raster;
        int i = mx0;
        while (i < mx1) {
            // The start of a run: whole 0x00 bytes skipped.
            while (i < mx1) {
                // The shortcut needs a byte-aligned column with eight columns left before mx1.
                // Elsewhere bits are tested singly, so the scan does not pass mx1 even when the
                // mask's last byte goes on.
                if ((i & 7) == 0 && i + 8 <= mx1 && row[i >> 3] == 0x00)
                    i += 8;
                else if (!mask_bit(row, i))
                    ++i;
                else
                    break;
            }
            if (i >= mx1)
                break;
            int j = i;
            while (j < mx1) {
                if ((j & 7) == 0 && j + 8 <= mx1 && row[j >> 3] == 0xff)
                    j += 8;
                else if (mask_bit(row, j))
                    ++j;
                else
                    break;
            }
            // One rectangle is pending at a time, so the very next run found must have the same
            // edges one row down. Three rows with a single run from 2 to 6 give one call of height
            // 3; two rows that both hold runs 2 to 6 and 8 to 10 give four calls.
            if (i == px0 && j == px1 && my == py1) {
                py1 = my + 1;
            } else {
                const int code = flush();
                if (code < 0)
                    return code;
                px0 = i, px1 = j, py0 = my, py1 = my + 1;
            }
            i = j;
        }
    }
    // The last rectangle is still pending when the rows run out.
    return flush();
}
