// The default bitmap procedures: tiling, copying one-bit and colour bitmaps,
// alpha copying and mask filling, reduced to rectangle fills, masked fills
// of a device colour and to each other; the stubs of unsupported slots and
// the alignment adapters.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/bitmap.h"
#include "device/clip_device.h"
#include "device/dcolor.h"
#include "device/default_draw.h"
#include "device/mem_device.h"
#include "device/tile_bitmap.h"

// Reduces the bitmap painting slots of a device to simpler operations. Copies are clipped to the
// device, then broken into runs of equal pixels, runs of mask bits or blended rows; tiling cuts a
// rectangle into tile pieces and passes them to copy_mono or copy_color. Steps reach one another
// largely through dev->procs, so a procedure the device supplies itself takes over from there. The
// strip tiler changes the tile_rectangle slot during one call, the one piece of device state
// altered here. Negative codes are errors: they stop the work and leave what is already painted in
// place.
const qm_memory_struct_type_t st_tile_bitmap =
    qm_st_simple(sizeof(qm_tile_bitmap), "client tile bitmap");
const qm_memory_struct_type_t st_strip_bitmap =
    qm_st_simple(sizeof(qx_strip_bitmap), "qx_strip_bitmap");

namespace {

// The copy clipping rule: the part of the rectangle on the device, with the
// source moved to match. False when nothing is left.
struct CopyRect {
    // data points at the first row, dx counts pixels into that row and raster is the bytes from
    // one row to the next. After clip succeeds, x, y, w and h lie within the device and data and
    // dx name the source pixel for (x, y).
    const byte *data;
    int dx, raster;
    qx_bitmap_id id;
    int x, y, w, h;

    // Reads the rectangle as given and rewrites it in place, so it is meant to run once, before
    // any field is used. A caller that passes id on afterwards asks for it to be dropped when rows
    // are cut above.
    bool clip(const qx_device *dev, bool drop_id_when_cut_above)
    {
        // With x = -3, w = 10 and dx = 2 this leaves x = 0, w = 7 and dx = 5: three columns are
        // lost and the source skips the same three pixels.
        if (x < 0) {
            w += x;
            dx -= x;
            x = 0;
        }
        // Rows cut above move data itself, unlike columns, which move dx. The pointer then no
        // longer names the start of the bitmap the id stands for, so a cache keyed by that id
        // could mix up the two.
        if (y < 0) {
            h += y;
            data -= (std::ptrdiff_t)y * raster;
            if (drop_id_when_cut_above)
                id = qx_no_bitmap_id;
            y = 0;
        }
        // Comparing w with the room left avoids computing x + w, which could overflow. When x is
        // beyond the right edge the room is negative, w becomes negative and the final test
        // reports nothing left.
        if (w > dev->width - x)
            w = dev->width - x;
        if (h > dev->height - y)
            h = dev->height - y;
        return w > 0 && h > 0;
    }
};

inline const byte *row_of(const byte *data, int raster, int r)
{
    // The product is formed in ptrdiff_t so that a tall bitmap with wide rows doesn't overflow
    // int.
    return data + (std::ptrdiff_t)r * raster;
}

}  // namespace

// ------------------------------------------------------------------ copies

int qx_default_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    if (data == nullptr)
        return qm_throw_imp("qx_default_copy_mono", __FILE__, __LINE__, 0,
                            qm_error_here(qm_error_unknownerror), "%s",
                            qm_errstr(qm_error_unknownerror));
    // Checked before clipping, since clip only ever raises dx: a negative offset would otherwise
    // reach the bit reader or be hidden by the cut.
    if (data_x < 0)
        qm_return_error(qm_error_rangecheck);
    CopyRect r{data, data_x, raster, id, x, y, w, h};
    // The id is still used by the masked fill below, so it has to be dropped when the top is cut.
    if (!r.clip(dev, true))
        return 0;
    qx_color_index color;
    bool invert;
    // The masked fill paints one colour, so two opaque colours take two steps: the whole rectangle
    // in zero, then the 1-bits in one. With zero transparent the first step is left out; with one
    // transparent the 0-bits are painted instead, through invert.
    if (one != qx_no_color_index) {
        if (zero != qx_no_color_index) {
            int code = dev->procs.fill_rectangle(dev, r.x, r.y, r.w, r.h, zero);
            if (code < 0)
                return code;
        }
        color = one;
        invert = false;
    } else {
        if (zero == qx_no_color_index)
            return 0;  // both colours transparent: nothing to paint
        color = zero;
        invert = true;
    }
    qx_device_color devc;
    set_nonclient_dev_color(&devc, color);
    // 0xf0 passes qx_lop_is_texture_only (0xf0 & 0x233 is 0x30), so the colour simply replaces
    // what is underneath.
    return qx_dc_default_fill_masked(&devc, r.data, r.dx, r.raster, r.id, r.x, r.y, r.w, r.h, dev,
                                     0xf0, invert);
}

int qx_default_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                          int x, int y, int w, int h)
{
    const int depth = dev->color_info.depth;
    // One-bit pixels are their own colour indices, so bit 0 maps to index 0 and bit 1 to index 1.
    // This goes ahead of the argument checks, which are then left to copy_mono.
    if (depth == 1)
        return dev->procs.copy_mono(dev, data, data_x, raster, id, x, y, w, h, 0, 1);
    if (data == nullptr || data_x < 0 || depth < 1 || depth > 64)
        qm_return_error(qm_error_rangecheck);
    CopyRect r{data, data_x, raster, id, x, y, w, h};
    // The id isn't passed on from here, so keeping a stale one does no harm.
    if (!r.clip(dev, false))
        return 0;
    for (int row = 0; row < r.h; ++row) {
        const byte *line = row_of(r.data, r.raster, row);
        auto pixel = [&](int i) {
            // The bit position is widened before the multiplication; a far pixel at 64 bits each
            // would overflow int.
            return (qx_color_index)bits_get_field(line, (std::uint64_t)(r.dx + i) * depth, depth);
        };
        // Each maximal run of equal pixels is one rectangle.
        int i = 0;
        // Pixels 7 7 7 2 2 give two fills, of widths 3 and 2. j starts at i + 1, so every pass
        // advances by at least one pixel and the loop ends.
        while (i < r.w) {
            const qx_color_index c = pixel(i);
            int j = i + 1;
            while (j < r.w && pixel(j) == c)
                ++j;
            int code = dev->procs.fill_rectangle(dev, r.x + i, r.y + row, j - i, 1, c);
            if (code < 0)
                return code;
            i = j;
        }
    }
    return 0;
}

int qx_default_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                          int x, int y, int w, int h, qx_color_index color, int depth)
{
    // A one-bit alpha is a plain mask: 1 paints the colour, 0 leaves the pixel alone, hence the
    // transparent zero colour.
    if (depth == 1)
        return dev->procs.copy_mono(dev, data, data_x, raster, id, x, y, w, h, qx_no_color_index,
                                    color);
    const int ddepth = dev->color_info.depth;
    // Clearing the low two bits groups depths by fours, so the test below refuses 20 to 23, 28 to
    // 31, 36 to 39 and so on, along with alpha depths other than 2 and 4. An empty rectangle with
    // a refused depth is still an error, as clipping comes later.
    const int dq = ddepth & ~3;
    if ((depth != 2 && depth != 4) || data == nullptr || data_x < 0 || ddepth < 1 || ddepth > 64 ||
        dq == 20 || dq == 28 || dq == 36 || dq == 44 || dq == 52 || dq == 60)
        qm_return_error(qm_error_rangecheck);
    CopyRect r{data, data_x, raster, id, x, y, w, h};
    if (!r.clip(dev, false))
        return 0;
    qm_memory_t *mem = dev->memory;
    // A byte-a-pixel memory device is blended in its own rows: reading a row
    // back gives a pointer into it and copying the row over it stores bytes,
    // so working in place writes the same pixels without the two calls.
    const bool in_place = ddepth == 8 && dev->procs.get_bits == qx_default_get_bits &&
                          dev->procs.get_bits_rectangle == mem_get_bits_rectangle &&
                          dev->procs.copy_color == mem_mapped8_copy_color;
    const uint in_size = in_place ? 0 : qx_device_raster(dev, false);
    // Rounds the output row up to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) >> 5 is 4
    // words, so 16 bytes.
    const uint out_raster = in_place ? 0 : (uint)(((std::int64_t)r.w * ddepth + 31) >> 5) * 4;
    byte *lin = in_place ? nullptr : qm_alloc_bytes(mem, in_size, "copy_alpha(lin)");
    byte *lout = in_place ? nullptr : qm_alloc_bytes(mem, out_raster, "copy_alpha(lout)");
    int code = 0;
    // One buffer may have been obtained when the other failed, so control falls through to the
    // releases at the end rather than returning here.
    if (!in_place && (lin == nullptr || lout == nullptr)) {
        code = qm_error_here(qm_error_VMerror);
    } else {
        // Only whole pixels are stored in this buffer; clearing it gives the padding bits after
        // the last pixel a defined value.
        if (lout)
            std::memset(lout, 0, out_raster);
        // The component arrays have a fixed size, so the count is held within it. A device
        // reporting 0 components is blended as if it had one.
        const int ncomp =
            std::clamp(dev->color_info.num_components, 1, QX_DEVICE_COLOR_MAX_COMPONENTS);
        qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
        qx_color_value old[QX_DEVICE_COLOR_MAX_COMPONENTS];
        qx_color_value mixed[QX_DEVICE_COLOR_MAX_COMPONENTS];
        dev->procs.decode_color(dev, color, cv);
        // The blend of the colour over one underlying pixel value at each
        // alpha, the last one made: text over a plain ground meets the same
        // few pairs again and again.
        qx_color_index memo_prev[16], memo_result[16];
        // The tables have one entry per alpha and start empty for each call, because the results
        // depend on color, which is fixed for the call only.
        bool memo_set[16] = {};
        for (int row = 0; row < r.h && code >= 0; ++row) {
            byte *line = nullptr;
            if (in_place) {
                // The cast relies on in_place having found the memory device's own procedures in
                // the slots.
                line = static_cast<qx_device_memory *>(dev)->line_ptrs[r.y + row];
            } else {
                // get_bits may fill lin or point line at storage of its own, so pixels are read
                // through line and not lin. A failure leaves the loop for the releases below.
                code = dev->procs.get_bits(dev, r.y + row, lin, &line);
                if (code < 0)
                    break;
                if (line == nullptr)
                    line = lin;
            }
            const byte *src = row_of(r.data, r.raster, row);
            // The blend of one pixel: its alpha and its value underneath.
            auto blend = [&](int a, qx_color_index prev) {
                // The loop may change a, but the result must be remembered under the alpha that
                // was asked for, or the next lookup for it would miss or find another blend.
                const int a0 = a;
                qx_color_index result;
                for (;;) {
                    if (a == 15) {
                        result = color;
                        break;
                    }
                    if (a == 0) {
                        result = prev;
                        break;
                    }
                    dev->procs.decode_color(dev, prev, old);
                    // Alpha runs from 0 to 15, hence the division by 15: old 0, new 30000 and
                    // alpha 5 give 10000. The difference is taken in int because it is negative
                    // when the new component is smaller.
                    for (int k = 0; k < ncomp; ++k)
                        mixed[k] = (qx_color_value)(old[k] + ((int)cv[k] - (int)old[k]) * a / 15);
                    result = dev->procs.encode_color(dev, mixed);
                    if (result != qx_no_color_index)
                        break;
                    // The blend is not representable: move toward the nearer end.
                    a = a == 7 ? 12 : (a >> 1) | (a & 8);
                }
                memo_set[a0] = true;
                memo_prev[a0] = prev;
                memo_result[a0] = result;
                return result;
            };
            // Pixels are packed from the high bits down. At depth 2, pixel 3 has pos 6, so the
            // shift is 0 and the low two bits are taken; multiplying by 5 spreads 0 to 3 over 0 to
            // 15, so full coverage is 15 at both depths.
            auto alpha_at = [&](int i) {
                const std::uint64_t pos = (std::uint64_t)(r.dx + i) * depth;
                const int v = depth == 4 ? (src[pos >> 3] >> (4 - (pos & 4))) & 15
                                         : (src[pos >> 3] >> (6 - (pos & 6))) & 3;
                return depth == 2 ? v * 5 : v;
            };
            if (ddepth == 8) {
                // One byte a pixel: read and written directly.
                const byte *in = line + r.x;
                // In place, in and out are the same bytes. That works because each pixel's old
                // value is read before it is written and no other pixel is consulted.
                byte *out = in_place ? line + r.x : lout;
                const byte cb = (byte)color;
                // Alpha 0 still stores the old value: when lout is used the whole row is copied
                // back, so an unset byte there would overwrite a pixel that should be kept.
                auto put = [&](int i, int a) {
                    const byte prev = in[i];
                    if (a == 0)
                        out[i] = prev;
                    else if (a == 15)
                        out[i] = cb;
                    else if (memo_set[a] && memo_prev[a] == prev)
                        out[i] = (byte)memo_result[a];
                    else
                        out[i] = (byte)blend(a, prev);
                };
                if (in_place && depth == 4) {
                    // Two alphas a source byte; pixels under alpha 0 keep
                    // their value, so a zero byte leaves two of them as they are.
                    int i = 0;
                    // An odd offset starts on the low half of a source byte. That pixel is done
                    // alone so the loop can take whole bytes; w is at least 1 after clipping.
                    if (r.dx & 1) {
                        put(0, src[(uint)r.dx >> 1] & 15);
                        i = 1;
                    }
                    const byte *sp = src + (((uint)r.dx + (uint)i) >> 1);
                    for (; i + 1 < r.w; i += 2, ++sp) {
                        const byte b = *sp;
                        if (b == 0)
                            continue;
                        if (b >> 4)
                            put(i, b >> 4);
                        if (b & 15)
                            put(i + 1, b & 15);
                    }
                    // With an odd number of pixels left, the last one is the high half of the next
                    // byte, where sp already stands.
                    if (i < r.w)
                        put(i, *sp >> 4);
                    // The pixels are already in the device's row, so the copy_color call at the
                    // bottom is skipped.
                    continue;
                }
                if (in_place && depth == 2) {
                    // Four alphas a source byte (each v of 0..3 is alpha
                    // 5v), the same way.
                    int i = 0;
                    // At most three pixels are done singly before the source reaches a byte
                    // boundary; with dx = 5 these are the pixels at offsets 5, 6 and 7.
                    for (; i < r.w && ((r.dx + i) & 3) != 0; ++i)
                        put(i, alpha_at(i));
                    const byte *sp = src + (((uint)r.dx + (uint)i) >> 2);
                    for (; i + 3 < r.w; i += 4, ++sp) {
                        const byte b = *sp;
                        if (b == 0)
                            continue;
                        for (int k = 0; k < 4; ++k) {
                            const int v = (b >> (6 - 2 * k)) & 3;
                            if (v != 0)
                                put(i + k, v * 5);
                        }
                    }
                    // Up to three pixels remain when the row ends inside a source byte.
                    for (; i < r.w; ++i)
                        put(i, alpha_at(i));
                    continue;
                }
                for (int i = 0; i < r.w; ++i)
                    put(i, alpha_at(i));
                if (in_place)
                    continue;
            } else {
                for (int i = 0; i < r.w; ++i) {
                    const int a = alpha_at(i);
                    qx_color_index result;
                    // Full alpha doesn't depend on the pixel underneath, so it isn't read.
                    if (a == 15) {
                        result = color;
                    } else {
                        const qx_color_index prev =
                            bits_get_field(line, (std::uint64_t)(r.x + i) * ddepth, ddepth);
                        result = a == 0                                ? prev
                                 : memo_set[a] && memo_prev[a] == prev ? memo_result[a]
                                                                       : blend(a, prev);
                    }
                    bits_put_field(lout, (std::uint64_t)i * ddepth, ddepth, result);
                }
            }
            // lout starts at column 0 of its own row while the target starts at r.x, hence data_x
            // 0. The buffer is reused for the next row, so no id may be attached to its contents.
            code = dev->procs.copy_color(dev, lout, 0, (int)out_raster, qx_no_bitmap_id, r.x,
                                         r.y + row, r.w, 1);
        }
    }
    if (lout)
        qm_free_object(mem, lout, "copy_alpha(lout)");
    if (lin)
        qm_free_object(mem, lin, "copy_alpha(lin)");
    // A positive code from the device procedures is reported as plain success.
    return code < 0 ? code : 0;
}

int qx_default_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                         qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    // Clipped: everything below draws into a clipping device in front of dev.
    qx_device_clip cdev;
    // The clipping device lives on this stack frame and dev is redirected to it, so the painting
    // must finish before returning, as both calls below do.
    if (pcpath != nullptr) {
        qx_make_clip_device_on_stack(&cdev, pcpath, dev);
        dev = &cdev;
    }
    // Alpha data is painted with the pure member of the colour union, which holds an index only
    // for a pure colour; the caller has to pass one when depth is above 1.
    if (depth > 1)
        return dev->procs.copy_alpha(dev, data, data_x, raster, id, x, y, w, h,
                                     pdcolor->colors.pure, depth);
    return pdcolor->type->fill_masked(pdcolor, data, data_x, raster, id, x, y, w, h, dev, lop,
                                      false);
}

// ------------------------------------------------------------------ tiling

int qx_default_tile_rectangle(qx_device *dev, const qm_tile_bitmap *tile, int x, int y, int w,
                              int h, qx_color_index color0, qx_color_index color1, int phase_x,
                              int phase_y)
{
    const qx_strip_bitmap strip = qx_strip_of_tile(*tile);
    return dev->procs.strip_tile_rectangle(dev, &strip, x, y, w, h, color0, color1, phase_x,
                                           phase_y);
}

namespace {

// v mod m for m > 0, with a mask when m is a power of 2.
inline int period_mod(std::int64_t v, int m)
{
    // The mask also gives the right answer for negative values in two's complement: -1 with m = 8
    // is 7. The other path corrects the sign of %: -7 with m = 3 gives -1, then 2.
    if ((m & (m - 1)) == 0)
        return (int)(v & (m - 1));
    const std::int64_t r = v % m;
    return (int)(r < 0 ? r + m : r);
}

}  // namespace

// Finds which tile pixel falls on the top left corner, then lays pieces of the tile from there in
// bands of rows. The phase is tied to device coordinates, so the pattern stays continuous between
// separate calls on neighbouring rectangles.
int qx_default_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y,
                                    int w, int h, qx_color_index color0, qx_color_index color1,
                                    int phase_x, int phase_y)
{
    const int rw = tiles->rep_width, rh = tiles->rep_height;
    if (rw == 0 || rh == 0)
        qm_return_error(qm_error_unregistered);
    // Cutting the left or top needs no change to the phase, because the tile offsets are computed
    // from x and y afterwards.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (w <= 0 || h <= 0)
        return 0;
    // The two default tilers forward to each other, so this test must come first: with the default
    // in the slot, calling it would return here without end. A shifted tile isn't handed over,
    // since the tile procedure's contract has no shift.
    if (dev->procs.tile_rectangle != qx_default_tile_rectangle && tiles->shift == 0) {
        // The device's own tile procedure; the slot holds the default meanwhile,
        // so that a device procedure that comes back here tiles by itself.
        auto *own = dev->procs.tile_rectangle;
        dev->procs.tile_rectangle = qx_default_tile_rectangle;
        int code = own(dev, tiles, x, y, w, h, color0, color1, phase_x, phase_y);
        // Put back on errors too, as the code is only returned afterwards; otherwise the device
        // would lose its own procedure.
        dev->procs.tile_rectangle = own;
        return code;
    }
    const int tw = tiles->size.x, th = tiles->size.y;
    const std::int64_t yphase = (std::int64_t)y + phase_y;
    std::int64_t xoff = phase_x;
    // Every full period down moves the tile by rep_shift. The division rounds toward minus
    // infinity: with rh = 8, yphase 20 is 2 periods and yphase -1 is -1, where plain division
    // would give 0 and misplace the rows above the origin.
    if (tiles->shift != 0)
        xoff += (std::int64_t)(yphase >= 0 ? yphase / rh : -((-yphase + rh - 1) / rh)) *
                tiles->rep_shift;
    int irx = period_mod((std::int64_t)x + xoff, rw);
    const int ry = period_mod(yphase, rh);
    if (tw <= irx || th <= ry)
        qm_return_error(qm_error_rangecheck);  // a tile smaller than its period

    // With both colours absent the tile holds full device pixels rather than bits, so its pieces
    // go to copy_color.
    const bool color = color0 == qx_no_color_index && color1 == qx_no_color_index;
    // The tile's id goes along only when the piece is the complete tile; a part sent under that id
    // could be taken for the whole.
    auto piece = [&](int sx, int srow, int px, int py, int pw, int ph, bool whole) {
        const byte *p = tiles->data + (std::ptrdiff_t)srow * tiles->raster;
        const qx_bitmap_id pid = whole ? tiles->id : qx_no_bitmap_id;
        if (color)
            return dev->procs.copy_color(dev, p, sx, (int)tiles->raster, pid, px, py, pw, ph);
        return dev->procs.copy_mono(dev, p, sx, (int)tiles->raster, pid, px, py, pw, ph, color0,
                                    color1);
    };
    // One band of tile rows across the rectangle.
    auto band = [&](int srow, int by, int bh) {
        // With tw = 8, irx = 3 and w = 20 the band is laid as 5 columns starting at tile column 3,
        // then 8 from column 0, then the remaining 7. Stepping by tw needs the tile width to be a
        // whole number of periods.
        const int icw = tw - irx;
        if (icw >= w)
            return piece(irx, srow, x, by, w, bh, w == tw && bh == th);
        int code = piece(irx, srow, x, by, icw, bh, false);
        int cx = x + icw, left = w - icw;
        while (code >= 0 && left >= tw) {
            code = piece(0, srow, cx, by, tw, bh, bh == th);
            cx += tw;
            left -= tw;
        }
        if (code >= 0 && left > 0)
            code = piece(0, srow, cx, by, left, bh, false);
        return code;
    };

    // Rows left in the tile below the starting row. With th = 8, ry = 6 and h = 13 the bands are
    // 2, 8 and 3 rows high, and those after the first begin at tile row 0.
    const int ch = th - ry;
    if (ch >= h)
        return band(ry, y, h);
    // The rectangle fits between irx and the tile's right edge, and without a shift that column is
    // the same in each band, so a single piece per band is enough.
    if (tw - irx >= w && tiles->shift == 0) {
        // One column of tile widths.
        int code = piece(irx, ry, x, y, w, ch, ch == th && w == tw);
        for (int cy = y + ch, left = h - ch; code >= 0 && left > 0;) {
            const int ph = std::min(th, left);
            code = piece(irx, 0, x, cy, w, ph, ph == th && w == tw);
            cy += ph;
            left -= ph;
        }
        return code;
    }
    // Band by band, the start column moving by the shift at each band.
    int code = band(ry, y, ch);
    for (int cy = y + ch, left = h - ch; code >= 0 && left > 0;) {
        // A band is th rows high, so the step is shift, whereas the starting offset counted
        // periods of rh rows and used rep_shift.
        irx = period_mod((std::int64_t)irx + tiles->shift, rw);
        const int bh = std::min(th, left);
        code = band(0, cy, bh);
        cy += bh;
        left -= bh;
    }
    return code;
}

// ------------------------------------------------------------------ stubs

int qx_no_copy_alpha(qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int, int,
                     qx_color_index, int)
{
    // Fails whatever the arguments, so a device with this in its slot reports the operation as an
    // error instead of painting nothing silently.
    qm_return_error(qm_error_unknownerror);
}

int qx_no_copy_rop(qx_device *, const byte *, int, uint, qx_bitmap_id, const qx_color_index *,
                   const qm_tile_bitmap *, const qx_color_index *, int, int, int, int, int, int,
                   qm_logical_op_t)
{
    qm_return_error(qm_error_unknownerror);
}

int qx_no_strip_copy_rop(qx_device *, const byte *, int, uint, qx_bitmap_id, const qx_color_index *,
                         const qx_strip_bitmap *, const qx_color_index *, int, int, int, int, int,
                         int, qm_logical_op_t)
{
    qm_return_error(qm_error_unknownerror);
}

// ------------------------------------------------------- alignment adapters

namespace {

// Bytes to move a row's pointer back to a 4-byte boundary by whole pixels of
// the given bits per pixel: at 24 bits 4-byte and 3-byte steps meet only
// every 12 bytes, so the move is k + 8 (k mod 3) bytes.
inline int realign_bytes(const byte *p, int bits)
{
    // At 24 bits the moves for k = 1, 2 and 3 are 9, 18 and 3 bytes: each leaves the same
    // remainder by 4 as k and is a whole number of 3-byte pixels.
    const int k = (int)((std::uintptr_t)p & 3);
    return bits == 24 ? k + 8 * (k % 3) : k;
}

// Calls copy(p, data_x, raster, id, y, h) once with the data aligned when the
// raster is a multiple of 4, else once per row, each row realigned by itself.
template <class Copy>
int copy_aligned(const byte *data, int data_x, int raster, qx_bitmap_id id, int y, int h, int bits,
                 Copy copy)
{
    // Rows a multiple of 4 bytes apart share one misalignment, so moving the first pointer aligns
    // them all. data_x grows by the pixels stepped back: 9 bytes at 24 bits are 3 pixels.
    if ((raster & 3) == 0) {
        const int back = realign_bytes(data, bits);
        return copy(data - back, data_x + back * 8 / bits, raster, id, y, h);
    }
    // Here the misalignment differs from row to row. Each call gets a single row, which isn't the
    // bitmap the id names, so no id is passed; an error leaves the earlier rows painted.
    for (int r = 0; r < h; ++r) {
        const byte *p = row_of(data, raster, r);
        const int back = realign_bytes(p, bits);
        int code = copy(p - back, data_x + back * 8 / bits, raster, qx_no_bitmap_id, y + r, 1);
        if (code < 0)
            return code;
    }
    return 0;
}

}  // namespace

int qx_copy_mono_unaligned(qx_device *dev, const byte *data, int data_x, int raster,
                           qx_bitmap_id id, int x, int y, int w, int h, qx_color_index zero,
                           qx_color_index one)
{
    // Only the source side changes: x, w and the colours go through as they are, while
    // copy_aligned chooses the pointer, offset, row and height of each call.
    return copy_aligned(data, data_x, raster, id, y, h, 1,
                        [&](const byte *p, int dx, int rs, qx_bitmap_id i, int py, int ph) {
                            return dev->procs.copy_mono(dev, p, dx, rs, i, x, py, w, ph, zero, one);
                        });
}

int qx_copy_color_unaligned(qx_device *dev, const byte *data, int data_x, int raster,
                            qx_bitmap_id id, int x, int y, int w, int h)
{
    const int depth = dev->color_info.depth;
    // The depth is a divisor in copy_aligned, so 0 has to be refused before going there.
    if (depth < 1)
        qm_return_error(qm_error_rangecheck);
    return copy_aligned(data, data_x, raster, id, y, h, depth,
                        [&](const byte *p, int dx, int rs, qx_bitmap_id i, int py, int ph) {
                            return dev->procs.copy_color(dev, p, dx, rs, i, x, py, w, ph);
                        });
}

int qx_copy_alpha_unaligned(qx_device *dev, const byte *data, int data_x, int raster,
                            qx_bitmap_id id, int x, int y, int w, int h, qx_color_index color,
                            int depth)
{
    if (depth < 1)
        qm_return_error(qm_error_rangecheck);
    // The realignment counts in alpha samples, so it takes the depth argument and not the depth of
    // the device.
    return copy_aligned(data, data_x, raster, id, y, h, depth,
                        [&](const byte *p, int dx, int rs, qx_bitmap_id i, int py, int ph) {
                            return dev->procs.copy_alpha(dev, p, dx, rs, i, x, py, w, ph, color,
                                                         depth);
                        });
}
