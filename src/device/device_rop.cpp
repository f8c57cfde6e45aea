// The default copy_rop and the RasterOp alignment adapters.
#include <cstdint>

#include <algorithm>

#include "base/errors.h"
#include "device/device_rop.h"
#include "device/get_bits.h"
#include "device/mem_device.h"
#include "device/rop.h"

int qx_default_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                        qx_bitmap_id id, const qx_color_index *scolors,
                        const qm_tile_bitmap *texture, const qx_color_index *tcolors, int x, int y,
                        int width, int height, int phase_x, int phase_y, qm_logical_op_t lop)
{
    qx_strip_bitmap strip;
    const qx_strip_bitmap *textures = nullptr;
    if (texture != nullptr) {
        strip = qx_strip_of_tile(*texture);
        textures = &strip;
    }
    return dev->procs.strip_copy_rop(dev, sdata, sourcex, sraster, id, scolors, textures, tcolors,
                                     x, y, width, height, phase_x, phase_y, lop);
}

// Any device that can report its pixels: the operation runs on a small
// scratch memory device of the same depth, band by band, and each band is
// copied back.
int qx_default_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS)
{
    (void)id;  // each band takes a part of the source, so the source's id does not apply
    const int depth = dev->color_info.depth;
    const qx_device_memory *proto = qdev_mem_device_for_bits(depth);
    if (proto == nullptr || dev->memory == nullptr)
        qm_return_error(qm_error_rangecheck);
    if (x < 0) {
        width += x;
        if (sdata != nullptr)
            sourcex -= x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        if (sdata != nullptr && height > 0)
            sdata -= (std::ptrdiff_t)y * sraster;
        y = 0;
    }
    width = std::min(width, dev->width - x);
    height = std::min(height, dev->height - y);
    if (width <= 0 || height <= 0)
        return 0;
    const uint draster = (uint)((((std::int64_t)width * depth + 31) >> 5) << 2);
    const int block_height = std::clamp<int>((int)(1000 / draster), 1, height);

    qx_device_memory *pmdev = nullptr;
    int code = qm_make_mem_device_with_copydevice(&pmdev, proto, dev->memory, -1, dev);
    if (code < 0)
        return code;
    pmdev->width = width;
    pmdev->height = block_height;
    pmdev->bitmap_memory = dev->memory;
    pmdev->color_info = dev->color_info;
    byte *row = nullptr;
    code = pmdev->procs.open_device(pmdev);
    if (code >= 0) {
        pmdev->is_open = true;
        const bool uses_d = rop3_uses_D(qm_transparent_rop(lop));
        if (uses_d) {
            row = qm_alloc_bytes(dev->memory, draster * (uint)block_height, "copy_rop row");
            if (row == nullptr)
                code = qm_error_here(qm_error_VMerror);
        }
        for (int py = y; code >= 0 && py < y + height; py += block_height) {
            const int bh = std::min(block_height, y + height - py);
            if (uses_d) {
                const qm_int_rect rect{{x, py}, {x + width, py + bh}};
                qx_get_bits_params params{};
                params.options = 0x15713f11;
                params.data[0] = row;
                params.raster = draster;
                code = dev->procs.get_bits_rectangle(dev, &rect, &params, nullptr);
                if (code < 0)
                    break;
                // A row pointer answer comes with the device's own raster.
                code = pmdev->procs.copy_color(pmdev, params.data[0], params.x_offset,
                                               (int)params.raster, qx_no_bitmap_id, 0, 0, width,
                                               bh);
                if (code < 0)
                    break;
            }
            const byte *band_source = sdata == nullptr ? nullptr
                                                       : sdata + (std::ptrdiff_t)(py - y) * sraster;
            code = pmdev->procs.strip_copy_rop(pmdev, band_source, sourcex, sraster,
                                               qx_no_bitmap_id, scolors, textures, tcolors, 0, 0,
                                               width, bh, phase_x + x, phase_y + py, lop);
            if (code < 0)
                break;
            code = dev->procs.copy_color(dev, qdev_mem_scan_line(pmdev, 0), 0, (int)draster,
                                         qx_no_bitmap_id, x, py, width, bh);
        }
    }
    qm_free_object(dev->memory, row, "copy_rop row");
    qx_device_retain(pmdev, false);
    return code;
}

namespace {

// Bytes to move a source pointer back to a 4-byte boundary by whole pixels
// of step bits: at 24 bits the move is k + 8 (k mod 3) bytes.
inline int realign_bytes(const byte *p, int step)
{
    const int k = (int)((std::uintptr_t)p & 3);
    return step == 24 ? k + 8 * (k % 3) : k;
}

}  // namespace

int qx_strip_copy_rop_unaligned(QX_STRIP_COPY_ROP_ARGS)
{
    const int step = scolors != nullptr ? 1 : dev->color_info.depth;
    if (step < 1)
        qm_return_error(qm_error_rangecheck);
    const bool constant = scolors != nullptr && scolors[0] == scolors[1];
    if (sdata == nullptr || (sraster & 3) == 0 || constant) {
        if (sdata != nullptr) {
            const int back = realign_bytes(sdata, step);
            sdata -= back;
            sourcex += back * 8 / step;
        }
        return dev->procs.strip_copy_rop(dev, sdata, sourcex, sraster, id, scolors, textures,
                                         tcolors, x, y, width, height, phase_x, phase_y, lop);
    }
    int code = 0;
    for (int r = 0; r < height; ++r) {
        const byte *row = sdata + (std::ptrdiff_t)r * sraster;
        const int back = realign_bytes(row, step);
        code = dev->procs.strip_copy_rop(dev, row - back, sourcex + back * 8 / step, sraster,
                                         qx_no_bitmap_id, scolors, textures, tcolors, x, y + r,
                                         width, 1, phase_x, phase_y, lop);
        if (code < 0)
            return code;
    }
    return code;
}

int qx_copy_rop_unaligned(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                          qx_bitmap_id id, const qx_color_index *scolors,
                          const qm_tile_bitmap *texture, const qx_color_index *tcolors, int x,
                          int y, int width, int height, int phase_x, int phase_y,
                          qm_logical_op_t lop)
{
    qx_strip_bitmap strip;
    const qx_strip_bitmap *textures = nullptr;
    if (texture != nullptr) {
        strip = qx_strip_of_tile(*texture);
        textures = &strip;
    }
    return qx_strip_copy_rop_unaligned(dev, sdata, sourcex, sraster, id, scolors, textures, tcolors,
                                       x, y, width, height, phase_x, phase_y, lop);
}
