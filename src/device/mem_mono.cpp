// The 1-bit memory device: fills through the word fill, copy_mono and tiling
// through its own raster-operation engine, and colour mapping through the
// polarity of its palette.
#include "base/errors.h"
#include "base/utils.h"
#include "device/bitmap.h"
#include "device/default_draw.h"
#include "device/mem_device_clip.h"
#include "device/rop.h"
#include "device/tile_bitmap.h"

namespace {
// The polarity bit: 1 on an inverted device (index 0 white).
unsigned polarity_bit(const qx_device *dev)
{
    // Bit 0 of the first palette byte decides; a null or empty palette counts as polarity 0.
    const qx_device_memory *mdev = (const qx_device_memory *)dev;
    return (mdev->palette.data != nullptr && mdev->palette.size > 0) ? (mdev->palette.data[0] & 1u)
                                                                     : 0u;
}

// floor(a / b) for b > 0.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-(long long)a + b - 1) / b); }
}  // namespace

qx_color_index mem_mono_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    // The default mapping's index is flipped on an inverted device, then cut to one bit.
    return (qx_default_w_b_map_rgb_color(dev, cv) ^ polarity_bit(dev)) & 1;
}

int mem_mono_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    // The same XOR undoes the flip of mem_mono_map_rgb_color before the default mapping sees the
    // index.
    return qx_default_w_b_map_color_rgb(dev, (color ^ polarity_bit(dev)) & 1, rgb);
}

int mem_mono_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    if (!qdev_mem_fit_fill(dev, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    // Any nonzero colour paints ones, not just 1.
    bits_fill_rectangle(mdev->line_ptrs[y], x, mdev->raster, color ? ~(std::uint32_t)0 : 0, w, h);
    return 0;
}

int mem_mono_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                       int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    // The colours become a raster operation in which S is 0xcc and D is 0xaa. one_part governs the
    // bits where S is 1 and zero_part those where S is 0; a transparent colour keeps D there (0x88
    // or 0x22). Zero 0 with one 1 gives 0xcc, a plain copy; zero transparent with one 1 gives
    // 0xee, S or D.
    const unsigned one_part = one == qx_no_color_index ? 0x88 : one ? 0xcc : 0;
    const unsigned zero_part = zero == qx_no_color_index ? 0x22 : zero ? 0x33 : 0;
    return mem_mono_strip_copy_rop_dev(dev, data, data_x, (uint)raster, id, nullptr, nullptr,
                                       nullptr, x, y, w, h, 0, 0, one_part | zero_part);
}

int mem_mono_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y, int w,
                                  int h, qx_color_index color0, qx_color_index color1, int phase_x,
                                  int phase_y)
{
    // The same construction with the tile as texture T, 0xf0: color0 fills the half where T is 0,
    // color1 the half where it is 1. Colours 0 and 1 give 0xf0; two transparent ones give 0xaa,
    // which is D.
    const unsigned part0 = color0 == qx_no_color_index ? 0x0a : color0 ? 0x0f : 0;
    const unsigned part1 = color1 == qx_no_color_index ? 0xa0 : color1 ? 0xf0 : 0;
    const unsigned lop = part0 | part1;
    if (lop == rop3_D)  // a tile of device pixels
        return qx_default_strip_tile_rectangle(dev, tiles, x, y, w, h, color0, color1, phase_x,
                                               phase_y);
    return mem_mono_strip_copy_rop_dev(dev, nullptr, 0, 0, tiles->id, nullptr, tiles, nullptr, x, y,
                                       w, h, phase_x, phase_y, lop);
}

int mem_mono_strip_copy_rop_dev(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                                qx_bitmap_id, const qx_color_index *scolors,
                                const qx_strip_bitmap *textures, const qx_color_index *tcolors,
                                int x, int y, int w, int h, int phase_x, int phase_y,
                                qm_logical_op_t lop)
{
    qx_device_memory *mdev = qdev_mem(dev);
    // Transparency is folded into the code; at one bit there is no other way.
    unsigned code = qm_transparent_rop(lop);
    // Constant colour pairs reduce the code.
    if (scolors != nullptr) {
        // The pair is read as a two-bit number, each colour being 0 or 1. {0, 1} gives 2 and
        // leaves the code alone, {1, 0} gives 1 and inverts S, and equal colours make S a known
        // constant.
        const unsigned k = (unsigned)(scolors[0] & 0xffffffffu) +
                           2 * (unsigned)(scolors[1] & 0xffffffffu);
        code = k == 1   ? rop3_invert_S(code)
               : k == 3 ? rop3_know_S_1(code)
               : k == 0 ? rop3_know_S_0(code)
                        : code;
    }
    if (tcolors != nullptr) {
        const unsigned k = (unsigned)(tcolors[0] & 0xffffffffu) +
                           2 * (unsigned)(tcolors[1] & 0xffffffffu);
        code = k == 1   ? rop3_invert_T(code)
               : k == 3 ? rop3_know_T_1(code)
               : k == 0 ? rop3_know_T_0(code)
                        : code;
    }
    // Usage is looked up after the reductions, since they can remove an operand: 0xcc with S known
    // to be 1 becomes 0xff, which is a fill with 1.
    const byte usage = rop_usage_table[code];
    if (usage == rop_usage_none)
        return dev->procs.fill_rectangle(dev, x, y, w, h, code & 1);
    if (usage == rop_usage_D && code == rop3_D)
        return 0;
    const bool uses_s = usage & rop_usage_S, uses_t = usage & rop_usage_T;
    // An operand may be null as long as the reduced code does not read it.
    if ((uses_s && sdata == nullptr) || (uses_t && textures == nullptr))
        qm_return_error(qm_error_rangecheck);
    // Zero repeats would divide by zero below, and a bitmap narrower than its repeat could give a
    // piece of no length.
    if (uses_t && (textures->rep_width == 0 || textures->rep_height == 0 ||
                   textures->size.x < (int)textures->rep_width ||
                   textures->size.y < (int)textures->rep_height || textures->data == nullptr))
        qm_return_error(qm_error_rangecheck);

    // Clipping; the source moves with the destination when it is read.
    if (uses_s) {
        if (!qdev_mem_fit_copy(dev, sdata, sourcex, (int)sraster, x, y, w, h))
            return 0;
    } else if (!qdev_mem_fit_fill(dev, x, y, w, h)) {
        return 0;
    }

    rop_run_op op{};
    rop_get_run_op(&op, code, 1, 0);
    if (op.run == nullptr)
        qm_return_error(qm_error_Fatal);
    // The code does not depend on an unused operand, so the constant's value has no effect on the
    // result.
    if (!uses_s)
        rop_set_s_constant(&op, 0);
    if (!uses_t)
        rop_set_t_constant(&op, 0);

    const byte *srow = sdata;
    for (int r = 0; r < h; ++r, srow += sraster) {
        byte *drow = mdev->line_ptrs[y + r];
        const byte *trow = nullptr;
        int offset = 0;
        if (uses_t) {
            // The tile row follows from the device row, so clipping does not shift the pattern: y
            // = 10, phase_y = 3 and a repeat of 8 give 13, tile row 5.
            const int ty = y + phase_y + r;
            const int rh = textures->rep_height;
            trow = textures->data + (size_t)imod(ty, rh) * textures->raster;
            offset = phase_x;
            // Each repeat downwards moves the pattern by rep_shift. The division rounds down, so
            // row -1 belongs to repeat -1 and not to repeat 0.
            if (textures->rep_shift != 0)
                offset += floor_div(ty, rh) * textures->rep_shift;
        }
        int sx = sourcex, dx = x, left = w;
        while (left > 0) {
            int piece = left;
            int tx = 0;
            if (uses_t) {
                tx = imod(dx + offset, textures->rep_width);
                // A piece runs to the end of the bitmap, which may hold several repeats side by
                // side: with rep_width 8, size.x 32 and tx 5 it covers up to 27 pixels. As tx is
                // below rep_width, a piece has at least one pixel and the loop ends.
                piece = std::min(left, textures->size.x - tx);
                rop_set_t_bitmap_subbyte(&op, trow + (tx >> 3), tx & 7);
            }
            if (uses_s)
                rop_set_s_bitmap_subbyte(&op, srow + (sx >> 3), sx & 7);
            rop_run_subbyte(&op, drow + (dx >> 3), dx & 7, piece);
            sx += piece;
            dx += piece;
            left -= piece;
        }
    }
    rop_release_run_op(&op);
    return 0;
}
