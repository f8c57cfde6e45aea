// RasterOp of the memory devices: the 1-bit device through the packed-bit
// engine, the 2- and 4-bit gray devices through the same engine where the
// operands are black and white, the 8- and 24-bit devices pixel by pixel,
// and every other case through the standard-depth path, which converts
// destination, source and texture to 8-bit gray or 24-bit RGB, runs the
// operation there and converts the result back.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "device/bitmap.h"
#include "device/device_rop.h"
#include "device/get_bits.h"
#include "device/mem_device.h"
#include "device/mem_device_clip.h"
#include "device/rop.h"

namespace {

// stored_native describes operand rows as the caller stored them. The other two name the converted
// form asked for, and must be chosen by the same test as std_depth, since the buffers are sized
// from that depth.
inline constexpr qx_get_bits_options_t stored_native = 0x15713f11;
inline constexpr qx_get_bits_options_t std_gray8 = 0x11510812;
inline constexpr qx_get_bits_options_t std_rgb24 = 0x11510814;

// The % operator gives the remainder the sign of v, so a negative one is lifted by m: -3 over 8
// gives -3, then 5. m must be positive; callers reject zero tile sizes before they get here.
inline int floor_mod(std::int64_t v, std::int64_t m)
{
    const std::int64_t r = v % m;
    return (int)(r < 0 ? r + m : r);
}
// Rounds toward minus infinity, to agree with floor_mod: -3 over 8 gives -((3 + 7) / 8) = -1, and
// -1 * 8 + 5 is -3 again. Plain division would give 0 and lose the shift of the tile strip just
// before the origin.
inline std::int64_t floor_div(std::int64_t v, std::int64_t m)
{
    return v >= 0 ? v / m : -((-v + m - 1) / m);
}

// A row of the device; for a planar device, row y of plane i.
inline byte *mem_row(qx_device *dev, int y, int plane = 0)
{
    qx_device_memory *mdev = qdev_mem(dev);
    // The table holds one run of dev->height pointers per plane: with a height of 100, row 5 of
    // plane 2 is entry 205. The cast keeps the product out of int range limits.
    return mdev->line_ptrs[(std::ptrdiff_t)plane * dev->height + y];
}

// Clipping of the RasterOp arguments: the fill rule, and with a source
// bitmap the copy rule.
bool clip_rop(const qx_device *dev, const byte *&sdata, int &sourcex, uint sraster, int &x, int &y,
              int &w, int &h)
{
    // sdata, sourcex and the rectangle are references, so the caller goes on with the clipped
    // values. Callers take false to mean that nothing is left to draw and return 0.
    if (sdata != nullptr)
        return qdev_mem_fit_copy(dev, sdata, sourcex, (int)sraster, x, y, w, h);
    return qdev_mem_fit_fill(dev, x, y, w, h);
}

}  // namespace

// ------------------------------------------------------------- conversions

void unpack_colors_to_standard(qx_device *dev, qx_color_index out[2], const qx_color_index in[2],
                               int std_depth)
{
    // Each 16-bit component keeps its high byte. For depth 8 the first component alone stands for
    // the gray level; for 24 bits, 0xffff, 0x8000, 0 becomes 0xff8000.
    for (int i = 0; i < 2; ++i) {
        qx_color_value rgb[3] = {0, 0, 0};
        dev->procs.map_color_rgb(dev, in[i], rgb);
        out[i] = std_depth == 8 ? (qx_color_index)(rgb[0] >> 8)
                                : ((qx_color_index)(rgb[0] >> 8) << 16) |
                                      ((qx_color_index)(rgb[1] >> 8) << 8) | (rgb[2] >> 8);
    }
}

qx_color_index map_rgb_to_color_via_cmyk(qx_device *dev, const qx_color_value rgb[3])
{
    qx_color_value cmyk[4];
    cmyk[0] = (qx_color_value)(qx_max_color_value - rgb[0]);
    cmyk[1] = (qx_color_value)(qx_max_color_value - rgb[1]);
    cmyk[2] = (qx_color_value)(qx_max_color_value - rgb[2]);
    // Black is the part common to all three inks and must be taken before the subtractions change
    // them. As the minimum it cannot make any of them go below zero. For rgb 0x8000, 0x4000, 0
    // with a maximum of 0xffff, the inks 0x7fff, 0xbfff, 0xffff give black 0x7fff and leave 0,
    // 0x4000, 0x8000.
    cmyk[3] = std::min({cmyk[0], cmyk[1], cmyk[2]});
    cmyk[0] = (qx_color_value)(cmyk[0] - cmyk[3]);
    cmyk[1] = (qx_color_value)(cmyk[1] - cmyk[3]);
    cmyk[2] = (qx_color_value)(cmyk[2] - cmyk[3]);
    return dev->procs.map_cmyk_color(dev, cmyk);
}

namespace {

// Standard pixel k of a row: 8-bit gray or 24-bit RGB, as R, G, B bytes.
inline void std_pixel(const byte *src, int k, int src_depth, int rgb[3])
{
    if (src_depth == 8) {
        rgb[0] = rgb[1] = rgb[2] = src[k];
    } else {
        const byte *p = src + 3 * (std::ptrdiff_t)k;
        rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
    }
}

// The device colour of a standard pixel; components the device cannot
// represent are pushed, one low bit at a time, towards their extremes.
qx_color_index map_standard(qx_device *dev, int rgb[3])
{
    // Both candidates share one signature, so the loop below need not know which is in use. A
    // four-component device goes through map_cmyk_color by way of the helper above.
    auto map = dev->color_info.num_components == 4 ? map_rgb_to_color_via_cmyk
                                                   : dev->procs.map_rgb_color;
    // Pass n alters bit n of each component and tries again, with rgb changed in place. 200 goes
    // 201, 203, 207, 223, 255, while 100 goes down through 96 and 64 to 0. A component never
    // crosses 128, so it keeps the side it started on.
    for (int bit = 0;; ++bit) {
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 exactly and 128
        // becomes 0x8080.
        const qx_color_value cv[3] = {(qx_color_value)(rgb[0] * 257),
                                      (qx_color_value)(rgb[1] * 257),
                                      (qx_color_value)(rgb[2] * 257)};
        const qx_color_index c = map(dev, cv);
        if (c != qx_no_color_index)
            return c;
        if (bit == 8)
            break;
        for (int i = 0; i < 3; ++i)
            rgb[i] = rgb[i] >= 128 ? rgb[i] | (1 << bit) : rgb[i] & ~(1 << bit);
    }
    // Not even the extremes map: store black.
    const qx_color_index black = qx_device_black(dev);
    // The no-colour mark must not be written as pixel bits, so 0 is used if even black has no
    // index.
    return black == qx_no_color_index ? 0 : black;
}

// The CMYK bits of a standard pixel on a one-bit-per-colorant device:
// black alone for pure black, else a colorant for each component below half.
inline unsigned cmyk_1bit_of(const int rgb[3])
{
    if (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0)
        return 1;
    // The weights are cyan 8, magenta 4, yellow 2, black 1. 200, 100, 0 gives 6, magenta and
    // yellow. 10, 0, 0 is dark but not pure black, so it gives 14 with the black bit clear.
    return (rgb[0] < 128 ? 8u : 0) | (rgb[1] < 128 ? 4u : 0) | (rgb[2] < 128 ? 2u : 0);
}

}  // namespace

void pack_from_standard(qx_device *dev, int y, int destx, const byte *src, int width, int depth,
                        int src_depth)
{
    // Like the two packers that follow, this writes one row of standard pixels to the device,
    // starting at column destx. All three have the same parameters, used or not, so that
    // mem_default_strip_copy_rop can call any of them through one pointer.
    byte *row = mem_row(dev, y);
    for (int k = 0; k < width; ++k) {
        int rgb[3];
        std_pixel(src, k, src_depth, rgb);
        const qx_color_index c = map_standard(dev, rgb);
        // The bit offset is formed in 64 bits, because column times depth can exceed 32 bits on a
        // wide row. Column 5 at depth 4 starts at bit 20.
        bits_put_field(row, (std::uint64_t)(destx + k) * depth, depth, c);
    }
}

void pack_cmyk_1bit_from_standard(qx_device *dev, int y, int destx, const byte *src, int width, int,
                                  int src_depth)
{
    byte *row = mem_row(dev, y);
    for (int k = 0; k < width; ++k) {
        int rgb[3];
        std_pixel(src, k, src_depth, rgb);
        bits_put_field(row, (std::uint64_t)(destx + k) * 4, 4, cmyk_1bit_of(rgb));
    }
}

void pack_planar_from_standard(qx_device *dev, int y, int destx, const byte *src, int width, int,
                               int src_depth)
{
    qx_device_memory *mdev = qdev_mem(dev);
    const int np = mdev->num_planes;
    // The colorant rule applies only to exactly four planes of one bit each; any other layout goes
    // through a mapped colour index that is split by shift and depth.
    bool cmyk_bits = np == 4;
    for (int i = 0; i < np; ++i)
        cmyk_bits = cmyk_bits && mdev->planes[i].depth == 1;
    for (int k = 0; k < width; ++k) {
        int rgb[3];
        std_pixel(src, k, src_depth, rgb);
        if (cmyk_bits) {
            // Cyan, magenta, yellow, black planes of one bit.
            const unsigned bits = cmyk_1bit_of(rgb);
            // Plane 0 takes the highest of the four bits, so a value of 6 puts 0, 1, 1, 0 into
            // planes 0 to 3.
            for (int i = 0; i < 4; ++i)
                bits_put_field(mem_row(dev, y, i), (std::uint64_t)(destx + k), 1,
                               (bits >> (3 - i)) & 1);
            continue;
        }
        // Each plane takes the bits of the colour from its shift upward, as
        // the planar device splits a colour index.
        const qx_color_index c = map_standard(dev, rgb);
        for (int i = 0; i < np; ++i) {
            const int pd = mdev->planes[i].depth, ps = mdev->planes[i].shift;
            // A shift count outside 0 to 63 is not defined for a 64-bit value, so a plane with
            // such a layout is left unwritten.
            if (pd < 1 || pd > 64 || ps < 0 || ps >= 64)
                continue;
            const std::uint64_t v = c >> ps;
            bits_put_field(mem_row(dev, y, i), (std::uint64_t)(destx + k) * pd, pd, v);
        }
    }
}

// ----------------------------------------------------- standard-depth path

int mem_default_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS)
{
    (void)id;  // the converted operands are new bitmaps
    // The work goes in bands of rows. For each band the texture rows, the destination if the
    // operation reads it, and a pixel source are converted; the operation runs on the scratch
    // device mdev; then the result rows are packed back. Operands given as 1-bit data with a
    // colour pair keep their bits, and only the two colours are converted.
    const qx_device_color_info &ci = dev->color_info;
    const bool rgb = ci.num_components > 1 || ci.gray_index == QX_CINFO_NO_GRAY_INDEX;
    const int std_depth = rgb ? 24 : 8;
    const qx_get_bits_options_t std_options = rgb ? std_rgb24 : std_gray8;
    const qx_device_memory *std_proto = qdev_mem_device_for_bits(std_depth);
    if (std_proto == nullptr)
        qm_return_error(qm_error_rangecheck);
    // This code only decides which operands have to be fetched and converted. The scratch device
    // receives the full lop, so transparency is applied there.
    const unsigned rop = qm_transparent_rop(lop);
    const bool uses_s = rop3_uses_S(rop), uses_t = rop3_uses_T(rop);
    const int depth = ci.depth;

    void (*pack)(qx_device *, int, int, const byte *, int, int, int) = pack_from_standard;
    if (qdev_mem(dev)->num_planes > 1)
        pack = pack_planar_from_standard;
    else if (dev->procs.map_cmyk_color == cmyk_1bit_map_cmyk_color && rgb)
        pack = pack_cmyk_1bit_from_standard;

    // Clipping has to come first: the band height divides by width, and the scratch bitmap and
    // source buffer are sized from the clipped rectangle.
    if (!clip_rop(dev, sdata, sourcex, sraster, x, y, width, height))
        return 0;
    const bool convert_s = scolors == nullptr && uses_s;
    const bool convert_t = tcolors == nullptr && uses_t;
    if ((convert_s && sdata == nullptr) || (uses_t && textures == nullptr && tcolors == nullptr))
        qm_return_error(qm_error_rangecheck);
    // A zero period would break the modulo that finds the tile row, and a stored row shorter than
    // rep_width does not hold the pixels that the conversion reads from it.
    if (convert_t && (textures->rep_width == 0 || textures->rep_height == 0 ||
                      textures->size.y < 1 || textures->size.x < (int)textures->rep_width))
        qm_return_error(qm_error_rangecheck);
    const int stored_h = convert_t ? std::min<int>(textures->size.y, textures->rep_height) : 0;

    // A band aims at about 1000 bits but has at least one row: 10 pixels of 24 bits give 1000 /
    // 240 = 4 rows, 100 pixels give 0, raised to 1. With a converted texture it is also held to
    // the stored tile rows, which is as many as t_buf ever needs.
    int block_height = std::clamp<int>((int)(1000 / ((std::int64_t)width * std_depth)), 1, height);
    if (convert_t)
        block_height = std::min(block_height, stored_h);

    // The scratch device of the standard depth; a small bitmap lives here.
    qx_device_memory mdev;
    qm_make_mem_device(&mdev, std_proto, dev->memory, -1, nullptr);
    qx_device_retain(&mdev, true);
    mdev.width = width;
    mdev.height = block_height;
    // The 8-bit engine does arithmetic only for a one-component device with a gray index, black 0
    // and white 0xff, and hands most other codes back to this function. These settings give the
    // scratch device that form.
    if (!rgb) {
        mdev.color_info = qx_dci_gray(8);
        mdev.cached_colors = {0, 0xff};
    }
    alignas(alignof(byte *)) byte local_bits[80];
    std::uint32_t data_size = 0;
    int code = qdev_mem_data_size(&mdev, width, block_height, &data_size);
    if (code < 0)
        return code;
    // A small bitmap uses the stack array and is marked as foreign, with no allocator. A larger
    // one gets dev->memory, from which opening the device can take its storage.
    if (data_size <= sizeof local_bits) {
        mdev.base = local_bits;
        mdev.bitmap_memory = nullptr;
        mdev.foreign_bits = true;
    } else {
        mdev.bitmap_memory = dev->memory;
    }
    code = mdev.procs.open_device(&mdev);
    if (code < 0)
        return code;
    mdev.is_open = true;

    // Row buffers for the converted source and texture.
    const uint s_raster = (uint)((((std::int64_t)width * std_depth + 31) >> 5) << 2);
    const uint t_raster =
        convert_t ? (uint)((((std::int64_t)textures->rep_width * std_depth + 31) >> 5) << 2) : 0;
    alignas(4) byte s_local[64], t_local[64];
    byte *s_buf = nullptr, *t_buf = nullptr;
    bool s_alloc = false, t_alloc = false;
    // The alloc flag records which buffers came from dev->memory, so the cleanup at the end leaves
    // the stack arrays alone.
    auto buffer = [&](uint size, byte *local, bool &alloc, const char *cname) -> byte * {
        if (size <= 64)
            return local;
        alloc = true;
        return qm_alloc_bytes(dev->memory, size, cname);
    };
    // From here on mdev is open, so a failure is kept in code instead of returned. The band loop
    // then does not start, and control still reaches the frees and close_device.
    if (convert_s) {
        s_buf = buffer(s_raster * (uint)block_height, s_local, s_alloc, "copy_rop source_row");
        if (s_buf == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    if (convert_t && code >= 0) {
        t_buf = buffer(t_raster * (uint)block_height, t_local, t_alloc, "copy_rop texture_row");
        if (t_buf == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }

    qx_color_index std_scolors[2], std_tcolors[2];
    if (scolors != nullptr && uses_s)
        unpack_colors_to_standard(dev, std_scolors, scolors, std_depth);
    if (tcolors != nullptr && uses_t)
        unpack_colors_to_standard(dev, std_tcolors, tcolors, std_depth);
    // Only the pixel format of the tile changes. Periods and shifts count pixels, so they carry
    // over unscaled, while the raster and stored height describe t_buf.
    qx_strip_bitmap std_texture{};
    if (convert_t) {
        std_texture.raster = t_raster;
        std_texture.size = {textures->rep_width, stored_h};
        std_texture.rep_width = textures->rep_width;
        std_texture.rep_height = textures->rep_height;
        std_texture.rep_shift = textures->rep_shift;
        std_texture.shift = textures->shift;
        std_texture.id = qx_no_bitmap_id;
    }

    for (int py = y; code >= 0 && py < y + height;) {
        int bh = std::min(block_height, y + height - py);
        if (convert_t) {
            // Finds the tile row under device row py: period 8, py 5 and phase_y 6 give row 3. A
            // period may be taller than the rows stored, and a row past them has no data to
            // convert.
            const int ty = floor_mod((std::int64_t)py + phase_y, textures->rep_height);
            if (ty >= stored_h) {
                code = qm_error_here(qm_error_rangecheck);
                break;
            }
            // Ending the band at the last stored row keeps its tile rows contiguous: from row 6 of
            // 8 the band has at most 2 rows, and the next one starts at the top of the tile.
            bh = std::min(bh, stored_h - ty);
            qx_get_bits_params params{};
            params.options = std_options;
            params.data[0] = t_buf;
            qx_get_bits_params stored{};
            stored.options = stored_native;
            code = qx_get_bits_copy(dev, 0, textures->rep_width, bh, &params, &stored,
                                    textures->data + (std::ptrdiff_t)ty * textures->raster,
                                    textures->raster);
            if (code < 0)
                break;
            // Tile row ty lands on the buffer's first row.
            std_texture.data = t_buf - (std::ptrdiff_t)ty * t_raster;
        }
        // Skipped when the result does not depend on the destination; the scratch rows then still
        // hold bits of an earlier band, so this test must cover every case in which D is read.
        if (rop3_uses_D(rop)) {
            const qm_int_rect rect{{x, py}, {x + width, py + bh}};
            qx_get_bits_params params{};
            params.options = std_options;
            params.data[0] = qdev_mem_scan_line(&mdev, 0);
            code = dev->procs.get_bits_rectangle(dev, &rect, &params, nullptr);
            if (code < 0)
                break;
        }
        const byte *band_s = sdata == nullptr ? nullptr
                                              : sdata + (std::ptrdiff_t)(py - y) * sraster;
        // An unconverted source keeps its own offset and raster. A converted one starts at pixel 0
        // of s_buf, because the conversion has already applied sourcex.
        int s_x = sourcex;
        uint s_r = sraster;
        if (convert_s) {
            qx_get_bits_params params{};
            params.options = std_options;
            params.data[0] = s_buf;
            qx_get_bits_params stored{};
            stored.options = stored_native;
            code = qx_get_bits_copy(dev, sourcex, width, bh, &params, &stored, band_s, sraster);
            if (code < 0)
                break;
            band_s = s_buf;
            s_x = 0;
            s_r = s_raster;
        }
        // The scratch rectangle starts at 0, 0, so the device position moves into the phases. With
        // 8 stored rows, a period of 8 and py + phase_y = 13, the engine picks tile row 5, which
        // the biased data pointer maps to the start of t_buf.
        code = mdev.procs.strip_copy_rop(&mdev, band_s, s_x, s_r, qx_no_bitmap_id,
                                         scolors != nullptr && uses_s ? std_scolors : scolors,
                                         convert_t ? &std_texture : textures,
                                         tcolors != nullptr && uses_t ? std_tcolors : tcolors, 0, 0,
                                         width, bh, phase_x + x, py + phase_y, lop);
        if (code < 0)
            break;
        // Every pixel of the band is written back, including those the operation left alone; those
        // pass through the standard depth and back as well.
        for (int r = 0; r < bh; ++r)
            pack(dev, py + r, x, qdev_mem_scan_line(&mdev, r), width, depth, std_depth);
        py += bh;
    }

    if (t_alloc)
        qm_free_object(dev->memory, t_buf, "copy_rop texture_row");
    if (s_alloc)
        qm_free_object(dev->memory, s_buf, "copy_rop source_row");
    mdev.procs.close_device(&mdev);
    // Success is always reported as 0, even if the last call gave a positive code.
    return code < 0 ? code : 0;
}

// ---------------------------------------------------------------- 1 bit

int mem_mono_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS)
{
    qx_device_memory *mdev = qdev_mem(dev);
    unsigned rop = qm_transparent_rop(lop);
    // The palette tells which bit value is white. If there is none yet, it is set from what black
    // maps to, and this must happen before data[0] is read below.
    if (mdev->palette.data == nullptr) {
        const qx_color_value black[3] = {0, 0, 0};
        qdev_mem_mono_set_inverted(mdev, dev->procs.map_rgb_color(dev, black) != 0);
    }
    // Operation codes take 1 as white. Where a set bit is black the code needs its dual: D and S,
    // 0x88, becomes D or S, 0xee, on the stored bits.
    if (mdev->palette.data[0] != 0)
        rop = rop3_invert_polarity(rop);  // index 0 is white
    return mem_mono_strip_copy_rop_dev(dev, sdata, sourcex, sraster, id, scolors, textures, tcolors,
                                       x, y, width, height, phase_x, phase_y, rop);
}

// ------------------------------------------------------------ 2 and 4 bits

int mem_gray_rop_fill_rectangle(qx_device *, int, int, int, int, qx_color_index) { return -1; }
// Like its two neighbours, it refuses all work. They stand in for the device's drawing procedures
// while its coordinates count bits, when the real ones would take bit positions for pixels.
int mem_gray_rop_copy_mono(qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int, int,
                           qx_color_index, qx_color_index)
{
    return -1;
}
int mem_gray_rop_strip_tile_rectangle(qx_device *, const qx_strip_bitmap *, int, int, int, int,
                                      qx_color_index, qx_color_index, int, int)
{
    return -1;
}

// A RasterOp works on each bit by itself, so a row of 4-bit gray pixels can be handled as a 1-bit
// row four times as wide. That holds only if no step needs a whole pixel, so transparency and
// two-colour operands go to the standard-depth path, as does any call for which the 1-bit engine
// returns a negative code.
int mem_gray_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS)
{
    const int depth = dev->color_info.depth;
    const int k = depth == 2 ? 1 : 2;
    const qx_color_index max = ((qx_color_index)1 << depth) - 1;
    // A constant source is passed on as a single bit, which can stand for a whole pixel only if
    // all its bits agree: 0, or 3 at depth 2 and 15 at depth 4. A constant texture may have any
    // level, since it can become a pattern.
    bool one_bit = (depth == 2 || depth == 4) && dev->color_info.num_components == 1 &&
                   dev->color_info.gray_index != QX_CINFO_NO_GRAY_INDEX &&
                   (lop & (lop_S_transparent | lop_T_transparent)) == 0 &&
                   (scolors == nullptr ||
                    (scolors[0] == scolors[1] && (scolors[0] == 0 || scolors[0] == max))) &&
                   (tcolors == nullptr || tcolors[0] == tcolors[1]);
    // The 1-bit view multiplies x extents by the depth; they must still fit.
    const auto fits = [&](std::int64_t v, std::int64_t lim) {
        // At depth 4 the limit 536870911 admits 134217727, which becomes 536870908, and refuses
        // 134217728.
        return (v << k) <= lim && (v << k) >= -lim;
    };
    one_bit = one_bit && fits(x, INT32_MAX / 4) && fits(width, INT32_MAX / 4) &&
              fits(phase_x, INT32_MAX / 4) && fits(dev->width, INT32_MAX / 4) &&
              (sdata == nullptr || scolors != nullptr || fits(sourcex, INT32_MAX / 4));
    // The tile's periods and shifts are stored back into 16-bit fields: at depth 4 a rep_width of
    // 16383 becomes 65532 and fits, while 16384 would wrap to 0.
    if (one_bit && textures != nullptr && tcolors == nullptr)
        one_bit = fits(textures->size.x, INT32_MAX / 4) && (textures->rep_width << k) <= 0xffff &&
                  (textures->rep_shift << k) <= 0xffff && (textures->shift << k) <= 0xffff;
    if (one_bit) {
        qx_color_index sc[2], tc[2];
        const qx_color_index *psc = nullptr, *ptc = nullptr;
        if (scolors != nullptr) {
            sc[0] = sc[1] = scolors[0] & 1;
            psc = sc;
        }
        // tex and pattern are declared outside the branches that fill them because ptex may point
        // to them during the engine call.
        qx_strip_bitmap tex;
        const qx_strip_bitmap *ptex = textures;
        alignas(4) byte pattern[4] = {0, 0, 0, 0};
        if (tcolors != nullptr) {
            const qx_color_index c = tcolors[0];
            if (c == 0 || c == max) {
                tc[0] = tc[1] = c & 1;
                ptc = tc;
            } else {
                // The gray level's bit pattern repeated along the row.
                pattern[0] = (byte)((c & max) << (8 - depth));
                // The tile is one pixel wide, depth bits, and repeats along the row. Level 5 at
                // depth 4 gives the byte 0x50, so each pixel gets 0101; level 2 at depth 2 gives
                // 0x80, or 10.
                tex = qx_strip_bitmap{};
                tex.data = pattern;
                tex.raster = 4;
                tex.size = {depth, 1};
                tex.rep_width = (std::uint16_t)depth;
                tex.rep_height = 1;
                ptex = &tex;
            }
        } else if (textures != nullptr) {
            // Only horizontal measures grow. The data, raster and row counts stay, because the
            // same bytes are merely counted in bits: 8 pixels of 4 bits become 32.
            tex = *textures;
            tex.size.x <<= k;
            tex.rep_width = (std::uint16_t)(tex.rep_width << k);
            tex.rep_shift = (std::uint16_t)(tex.rep_shift << k);
            tex.shift = (std::uint16_t)(tex.shift << k);
            ptex = &tex;
        }
        // The device itself is altered for the call: its width must count bits so that clipping
        // allows the scaled rectangle. Everything is put back before code is tested, so the
        // standard-depth path sees the device in pixels again.
        const int saved_width = dev->width;
        auto *fill = dev->procs.fill_rectangle;
        auto *mono = dev->procs.copy_mono;
        auto *tile = dev->procs.strip_tile_rectangle;
        dev->procs.fill_rectangle = mem_gray_rop_fill_rectangle;
        dev->procs.copy_mono = mem_gray_rop_copy_mono;
        dev->procs.strip_tile_rectangle = mem_gray_rop_strip_tile_rectangle;
        dev->width = saved_width << k;
        const int code = mem_mono_strip_copy_rop(
            dev, sdata, (sdata != nullptr && scolors == nullptr) ? sourcex << k : sourcex, sraster,
            id, psc, ptex, ptc, x << k, y, width << k, height, phase_x << k, phase_y, lop);
        dev->width = saved_width;
        dev->procs.fill_rectangle = fill;
        dev->procs.copy_mono = mono;
        dev->procs.strip_tile_rectangle = tile;
        if (code >= 0)
            return code;
    }
    return mem_default_strip_copy_rop(dev, sdata, sourcex, sraster, id, scolors, textures, tcolors,
                                      x, y, width, height, phase_x, phase_y, lop);
}

// ---------------------------------------------------------- 8 and 24 bits

namespace {

// One operand of the 8- and 24-bit engine: a constant, a row of device
// pixels, or a 1-bit row mapped through a colour pair.
struct Operand {
    enum Kind { constant, pixels, one_bit } kind = constant;
    rop_operand value = 0;
    const qx_color_index *colors = nullptr;

    // i counts pixels for a pixel row and bits for a 1-bit row, where the high bit comes first: i
    // = 10 reads bit 5 of byte 1. A constant ignores row, which may then be null.
    rop_operand at(const byte *row, std::int64_t i, int bytes) const
    {
        switch (kind) {
        case constant:
            return value;
        case one_bit:
            return (rop_operand)colors[(row[i >> 3] >> (7 - (i & 7))) & 1];
        case pixels:
        default:
            if (bytes == 1)
                return row[i];
            const byte *p = row + 3 * i;
            return ((rop_operand)p[0] << 16) | ((rop_operand)p[1] << 8) | p[2];
        }
    }
};

}  // namespace

// Operands are sorted out first, then palette devices are filtered, then the rectangle is clipped,
// and last each pixel is computed. Clipping comes after the hand-over to the standard-depth path,
// so that path receives the caller's own arguments.
int mem_gray8_rgb24_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS)
{
    const int depth = dev->color_info.depth;
    if (depth != 8 && depth != 24)
        return mem_default_strip_copy_rop(dev, sdata, sourcex, sraster, id, scolors, textures,
                                          tcolors, x, y, width, height, phase_x, phase_y, lop);
    const int bytes = depth / 8;
    const rop_operand white = depth == 8 ? 0xff : 0xffffff;
    unsigned rop = lop & 0xff;
    // Without the transparency flag the comparison value is qx_no_color_index, which serves as a
    // value no pixel has, so the inner loop needs no separate flag test.
    const qx_color_index s_trans = (lop & lop_S_transparent) ? white : qx_no_color_index;
    const qx_color_index t_trans = (lop & lop_T_transparent) ? white : qx_no_color_index;
    const qx_color_index black_i = qx_device_black(dev), white_i = qx_device_white(dev);

    Operand S, T;
    // A pair of equal colours makes the source constant, and black or white also simplifies the
    // code. S and T, 0xc0, with S black becomes 0x00, so the texture test that follows no longer
    // asks for a texture.
    if (rop3_uses_S(rop)) {
        if (scolors != nullptr && scolors[0] == scolors[1]) {
            S.value = (rop_operand)scolors[0];
            if (scolors[0] == black_i)
                rop = rop3_know_S_0(rop);
            else if (scolors[0] == white_i)
                rop = rop3_know_S_1(rop);
        } else {
            if (sdata == nullptr)
                qm_return_error(qm_error_rangecheck);
            S.kind = scolors != nullptr ? Operand::one_bit : Operand::pixels;
            S.colors = scolors;
        }
    }
    if (rop3_uses_T(rop)) {
        if (tcolors != nullptr && tcolors[0] == tcolors[1]) {
            T.value = (rop_operand)tcolors[0];
            if (tcolors[0] == black_i)
                rop = rop3_know_T_0(rop);
            else if (tcolors[0] == white_i)
                rop = rop3_know_T_1(rop);
        } else {
            if (textures == nullptr || textures->data == nullptr || textures->rep_width == 0 ||
                textures->rep_height == 0 || textures->size.x < 1 || textures->size.y < 1)
                qm_return_error(qm_error_rangecheck);
            T.kind = tcolors != nullptr ? Operand::one_bit : Operand::pixels;
            T.colors = tcolors;
        }
    }

    if (depth == 8) {
        const qx_device_color_info &ci = dev->color_info;
        const bool gray = ci.num_components == 1 && ci.gray_index != QX_CINFO_NO_GRAY_INDEX &&
                          black_i == 0 && white_i == 0xff;
        // Palette indices cannot be combined bit by bit. What remains is keeping D, copying S or T
        // unchanged, and filling with black or white if its index is 0 or 0xff. If black has index
        // 0xff, code 0x00 is replaced by 0xff so that the right byte is stored.
        if (!gray) {
            // Only codes that need no arithmetic on palette indices.
            bool here = false;
            if (rop == 0x00 || rop == 0xff) {
                const qx_color_index c = rop == 0x00 ? black_i : white_i;
                if (c == 0 || c == 0xff) {
                    rop = c == 0 ? 0x00 : 0xff;
                    here = true;
                }
            } else {
                here = rop == 0xaa || (rop == 0xcc && !(lop & lop_S_transparent)) ||
                       (rop == 0xf0 && !(lop & lop_T_transparent));
            }
            if (!here)
                return mem_default_strip_copy_rop(dev, sdata, sourcex, sraster, id, scolors,
                                                  textures, tcolors, x, y, width, height, phase_x,
                                                  phase_y, lop);
        }
    }

    // A constant source reads no bitmap, so the rectangle is clipped as a fill and sdata, even if
    // given, has no influence.
    if (S.kind == Operand::constant) {
        const byte *none = nullptr;
        int sx0 = 0;
        if (!clip_rop(dev, none, sx0, 0, x, y, width, height))
            return 0;
    } else if (!clip_rop(dev, sdata, sourcex, sraster, x, y, width, height)) {
        return 0;
    } else if (sourcex < 0) {
        qm_return_error(qm_error_rangecheck);  // the source row would start before its data
    }
    // A constant operand equal to its transparent value changes nothing.
    if ((S.kind == Operand::constant && S.value == s_trans) ||
        (T.kind == Operand::constant && T.value == t_trans))
        return 0;

    const rop_proc f = rop_proc_table[rop];
    for (int r = 0; r < height; ++r) {
        byte *drow = mem_row(dev, y + r);
        const byte *srow = S.kind == Operand::constant ? nullptr
                                                       : sdata + (std::ptrdiff_t)r * sraster;
        const byte *trow = nullptr;
        std::int64_t phase = 0;
        if (T.kind != Operand::constant) {
            const std::int64_t ty = (std::int64_t)y + phase_y + r;
            trow = textures->data +
                   (std::ptrdiff_t)floor_mod(ty, textures->size.y) * textures->raster;
            phase = phase_x;
            // Each vertical repeat of the tile is moved sideways by rep_shift: with a period of 8
            // and a shift of 3, row 17 lies in repeat 2 and adds 6, and row -1 lies in repeat -1
            // and adds -3.
            if (textures->shift != 0)
                phase += floor_div(ty, textures->rep_height) * textures->rep_shift;
        }
        for (int dx = x; dx < x + width;) {
            // A piece ends where the texture's stored row ends.
            int tx = 0, piece = x + width - dx;
            if (T.kind != Operand::constant) {
                // The start is reduced by the period, but the piece runs to the end of the stored
                // row, which may hold several repeats. With a period of 8 and 32 stored pixels, a
                // start at 5 gives up to 27 pixels without another modulo.
                tx = floor_mod(dx + phase, textures->rep_width);
                piece = std::min(piece, textures->size.x - tx);
                if (piece <= 0) {
                    piece = 1;  // a stored row shorter than the period: wrap
                    tx = floor_mod(tx, textures->size.x);
                }
            }
            for (int i = 0; i < piece; ++i, ++tx) {
                const std::int64_t sx = (std::int64_t)sourcex + (dx + i - x);
                const rop_operand s = S.at(srow, sx, bytes);
                const rop_operand t = T.at(trow, tx, bytes);
                // A transparent operand pixel leaves the destination pixel as it is, whatever the
                // operation.
                if (s == s_trans || t == t_trans)
                    continue;
                byte *p = drow + (std::ptrdiff_t)(dx + i) * bytes;
                if (bytes == 1) {
                    p[0] = (byte)(f(p[0], s, t) & 0xff);
                } else {
                    const rop_operand d = ((rop_operand)p[0] << 16) | ((rop_operand)p[1] << 8) |
                                          p[2];
                    // The table function works on the full operand word, so an inverting operation
                    // sets bits above the pixel; the mask removes them.
                    const rop_operand v = f(d, s, t) & 0xffffff;
                    p[0] = (byte)(v >> 16);
                    p[1] = (byte)(v >> 8);
                    p[2] = (byte)v;
                }
            }
            dx += piece;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- choice

int (*mem_strip_copy_rop_for_depth(int depth))(QX_STRIP_COPY_ROP_ARGS)
{
    // The gray and the 8- and 24-bit functions check the device again and may still pass a call to
    // mem_default_strip_copy_rop; other depths, such as 16, go there directly.
    switch (depth) {
    case 1:
        return mem_mono_strip_copy_rop;
    case 2:
    case 4:
        return mem_gray_strip_copy_rop;
    case 8:
    case 24:
        return mem_gray8_rgb24_strip_copy_rop;
    default:
        return mem_default_strip_copy_rop;
    }
}
