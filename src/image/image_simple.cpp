// Rendering class 1: one-component 1-bit images and masks without RasterOp,
// in portrait or landscape. The packed row is scaled to device pixels in one
// pass over its runs of equal bits and drawn as a 1-bit bitmap (copy_mono or
// the colours' masked fill); on a 1-bit memory device the scaled row is
// written straight into the scan line.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/utils.h"
#include "device/default_draw.h"
#include "device/mem_device.h"
#include "device/rop.h"
#include "image/image_enum_default.h"
#include "image/image_simple.h"
#include "image/image_unpack.h"

namespace {

// An index with all bits set stands for a colour that paints nothing; set_empty stores it and
// is_empty tests for it.
constexpr qx_color_index empty_index = ~(qx_color_index)0;

void set_empty(qx_device_color *pdc)
{
    color_set_pure(pdc, empty_index);
    pdc->hl_color_valid = false;
}
bool is_empty(const qx_device_color *pdc)
{
    return qx_dc_is_pure(pdc) && pdc->colors.pure == empty_index;
}

// Sets bits [a, b) of line (most significant bit first) to `one`.
void set_bits(byte *line, int a, int b, byte one)
{
    // A run of a reduced row may cover no device pixel; the masks below need at least one bit.
    if (a >= b)
        return;
    const int ab = a >> 3, bb = (b - 1) >> 3;
    // Bits a to the end of the first byte, and the start of the last byte through bit b - 1. For a
    // = 3, b = 6 the masks are 0x1f and 0xfc, together 0x1c: bits 3, 4 and 5.
    const byte lmask = (byte)(0xff >> (a & 7));
    const byte rmask = (byte)(0xff << (7 - ((b - 1) & 7)));
    if (ab == bb) {
        // Toggling sets the bits to the run's value whether the background is 0x00 or 0xff, and
        // leaves other runs in the byte alone. It relies on these bits still holding the
        // background value, so no range may be passed twice.
        line[ab] ^= (byte)(lmask & rmask);
        return;
    }
    line[ab] ^= lmask;
    if (bb > ab + 1)
        std::memset(line + ab + 1, one, (size_t)(bb - ab - 1));
    line[bb] ^= rmask;
}

inline int src_bit(const byte *buffer, int i) { return (buffer[i >> 3] >> (7 - (i & 7))) & 1; }

// Whether the w bits from bit dx are all v.
bool all_bits(const byte *buffer, int dx, int w, int v)
{
    // Single bits up to a byte boundary, then whole bytes, then the remaining bits, so that long
    // rows cost one comparison per eight samples.
    int i = dx;
    const int end = dx + w;
    while (i < end && (i & 7) != 0) {
        if (src_bit(buffer, i++) != v)
            return false;
    }
    const byte full = v ? 0xff : 0x00;
    while (i + 8 <= end) {
        if (buffer[i >> 3] != full)
            return false;
        i += 8;
    }
    while (i < end) {
        if (src_bit(buffer, i++) != v)
            return false;
    }
    return true;
}

// Draws a 1-bit bitmap with the enumerator's zero and one colours.
int copy_portrait(qx_image_enum *penum, const byte *data, int dx, int raster, int x, int y, int w,
                  int h, qx_device *dev)
{
    const qx_device_color *c0 = penum->icolor0, *c1 = penum->icolor1;
    // The packed bits are used without going through the sample map, so a map that turns sample 0
    // into a nonzero value is honoured by exchanging the two colours.
    if (penum->map[0].table.lookup4x1to32[0] != 0)
        std::swap(c0, c1);
    // Moves the data pointer back to a 4-byte boundary and counts the skipped bytes in the bit
    // offset instead: 3 bytes back add 24 to dx.
    const int off = (int)((std::uintptr_t)data & 3);
    data -= off;
    dx += off * 8;
    const bool p0 = qx_dc_is_pure(c0), p1 = qx_dc_is_pure(c1);
    if (p0 && p1) {
        // Rows whose distance is not a multiple of 4 cannot all start on the boundary established
        // above, which matters as soon as there is more than one row.
        qx_proc_copy_mono *copy = (h > 1 && (raster & 3) != 0) ? qx_copy_mono_unaligned
                                                               : dev->procs.copy_mono;
        return copy(dev, data, dx, raster, qx_no_bitmap_id, x, y, w, h, c0->colors.pure,
                    c1->colors.pure);
    }
    // With an empty zero colour just the 1 bits are painted; in the opposite case below, the final
    // argument true makes the 0 bits the painted ones.
    if (p0 && is_empty(c0))
        return c1->type->fill_masked(c1, data, dx, raster, qx_no_bitmap_id, x, y, w, h, dev,
                                     lop_default, false);
    if (p1 && is_empty(c1))
        return c0->type->fill_masked(c0, data, dx, raster, qx_no_bitmap_id, x, y, w, h, dev,
                                     lop_default, true);
    // At least one colour is not pure and neither takes an empty shortcut: the whole rectangle
    // gets the zero colour first, then the 1 bits are painted over it, so the order matters.
    const int code = c0->type->fill_rectangle(c0, x, y, w, h, dev, lop_default, nullptr);
    if (code < 0)
        return code;
    return c1->type->fill_masked(c1, data, dx, raster, qx_no_bitmap_id, x, y, w, h, dev,
                                 lop_default, false);
}

// Loads the colours that paint (an empty colour needs nothing).
int load_colors(qx_image_enum *penum, qx_device *dev)
{
    // Without an imager state there is nothing to load the colours from, and they are used as they
    // are.
    if (penum->pis == nullptr)
        return 0;
    for (qx_device_color *pdc : {penum->icolor0, penum->icolor1}) {
        if (is_empty(pdc) || !color_is_set(pdc))
            continue;
        const int code = pdc->type->load(pdc, penum->pis, dev, 0);
        if (code < 0)
            return code;
    }
    return 0;
}

// Bytes of one landscape line row.
inline int landscape_row_bytes(int d) { return ((d + 31) / 32) * 4; }

// Masking gives 0 to 7 for negative columns as well: -3 & 7 is 5, where -3 % 8 would be -3.
inline int pos_mod8(int v) { return v & 7; }

}  // namespace

// Walks the row run by run. The DDA positions before and after a run, cut to whole pixels, bound
// its device bits, so neighbouring runs meet without gap or overlap.
void image_simple_expand(byte *line, int lx, int raster, const byte *buffer, int dx, int w, fixed x,
                         fixed E, byte zero)
{
    if (w <= 0)
        return;
    const byte one = (byte)~zero;
    const int first = lx >> 3;
    if (raster <= first)
        return;
    // A uniform row needs no DDA. It fills the bytes completely, also outside the scaled width, so
    // callers must limit what they draw or restore the edge bits.
    if (all_bits(buffer, dx, w, 0)) {
        std::memset(line + first, zero, (size_t)(raster - first));
        return;
    }
    if (all_bits(buffer, dx, w, 1)) {
        std::memset(line + first, one, (size_t)(raster - first));
        return;
    }
    std::memset(line + first, zero, (size_t)(raster - first));
    // Just the fraction of the position counts, since bit lx stands for the first pixel. In a
    // mirrored row the far end falls on lx: with lx = 0, x = 0, E = -1024 and w = 2, s is 127 +
    // 1024 = 1151, so sample 0 covers bits 2 and 3 and sample 1 bits 0 and 1.
    const fixed s = E >= 0 ? (fixed)lx * 256 + ((x + 127) & 0xff)
                           : (fixed)lx * 256 + ((x + E + 127) & 0xff) - E;
    qx_dda pos;
    qx_dda_init(&pos, s, E, (std::uint32_t)w);
    const int limit = raster * 8;
    int k = 0;
    while (k < w) {
        const int v = src_bit(buffer, dx + k);
        const fixed start = pos.Q;
        // Whole bytes of equal bits are skipped eight samples at a time.
        int j = k;
        while (j < w) {
            const int bit = dx + j;
            if ((bit & 7) == 0 && j + 8 <= w && buffer[bit >> 3] == (v ? 0xff : 0x00)) {
                qx_dda_advance(&pos, 8);
                j += 8;
            } else if (src_bit(buffer, bit) == v) {
                qx_dda_next(&pos);
                ++j;
            } else {
                break;
            }
        }
        if (v) {
            int a = start >> 8, b = pos.Q >> 8;
            // With negative E the position falls along the run, so its end lies left of its start.
            if (b < a)
                std::swap(a, b);
            a = std::max(a, 0);
            b = std::min(b, limit);
            set_bits(line, a, b, one);
        }
        k = j;
    }
}

// Returns the row renderer, or nullptr to decline the image. The line buffer is sized here for the
// layout that the chosen renderer expects.
image_render_proc *qm_image_class_1_simple(qx_image_enum *penum)
{
    if (penum->use_rop || penum->bps != 1 || penum->spp != 1 || penum->posture == image_skewed)
        return nullptr;
    const fixed p0x = penum->dda.pixel0.x.Q, p0y = penum->dda.pixel0.y.Q;
    image_render_proc *render;
    if (penum->posture == image_portrait) {
        // The signed device width, both ends rounded alike. A mirrored row gives a negative value,
        // which differs from rect.w and so gets a line buffer; equal widths let the source row be
        // drawn directly.
        const int d = ((p0x + penum->x_extent.x + 127) >> 8) - ((p0x + 127) >> 8);
        if (d != penum->rect.w) {
            if (penum->adjust != 0)
                return nullptr;
            const int ad = std::abs(d);
            penum->line_width = (uint)ad;
            // Whole 32-bit words plus one, because the row may begin at any bit 0 to 31 of its
            // first word: 100 pixels take 16 + 4 = 20 bytes.
            penum->line_size = (uint)(((ad + 31) / 32) * 4 + 4);
        }
        render = image_render_simple;
    } else {
        int d = ((p0y + penum->x_extent.y + 127) >> 8) - ((p0y + 127) >> 8);
        d = std::abs(d);
        if (d != penum->rect.w && penum->adjust != 0)
            return nullptr;
        penum->line_width = (uint)d;
        // Eight scaled rows, followed by their transposed copy with 4 bytes for each of the d rows
        // rounded up to 8. For d = 100 that is 8 * 16 + 104 * 4 = 544 bytes, the split
        // copy_landscape relies on.
        penum->line_size = (uint)(4 * (((d + 7) & ~7) + ((d + 31) / 32) * 8));
        // Equal values mean that no columns are buffered yet.
        penum->line_xy = penum->xi_next = (p0x + 128) >> 8;
        penum->dxy = (fixed)((penum->matrix.xy + 1.0 / 512) * 256);
        render = image_render_landscape;
    }
    if (penum->line_size != 0) {
        penum->line = qm_alloc_bytes(penum->memory, penum->line_size, "image line");
        if (penum->line == nullptr) {
            // A class can only accept or decline: the set-up fails instead.
            penum->setup_error = qm_error_here(qm_error_VMerror);
            return nullptr;
        }
        std::memset(penum->line, 0, penum->line_size);
    }
    penum->dxx = (fixed)((penum->matrix.xx + 1.0 / 512) * 256);
    penum->unpack = sample_unpack_copy;
    penum->unpack_bps = 8;
    // The masked samples run from lo to hi. lo = 1 empties the colour of sample 1, 0 to 0 that of
    // sample 0, and 0 to 1 masks both, so nothing is drawn; an inverted map exchanges the colours.
    if (penum->use_mask_color) {
        penum->masked = true;
        const std::uint32_t lo = penum->mask_color.values[0], hi = penum->mask_color.values[1];
        const bool inverted = penum->map[0].inverted;
        if (lo == 1) {
            set_empty(inverted ? penum->icolor0 : penum->icolor1);
        } else if (hi != 0) {
            penum->map[0].decoding = sd_none;
            render = image_render_skip;
        } else {
            set_empty(inverted ? penum->icolor1 : penum->icolor0);
        }
        penum->map[0].decoding = sd_none;
    }
    return render;
}

// Reports the rows as handled, so the data is consumed without drawing.
int image_render_skip(qx_image_enum *, const byte *, int, uint, int h, qx_device *) { return h; }

int image_render_simple(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                        qx_device *dev)
{
    if (h == 0)
        return 0;
    int code = load_colors(penum, dev);
    if (code < 0)
        return code;
    const fixed p0x = penum->dda.pixel0.x.Q;
    const int xci = (p0x + 127) >> 8;
    const int yt = penum->yci, ht = penum->hci;
    const byte *bits;
    int bx, raster, width;
    // No line buffer means one device pixel per sample: the source bits are drawn from data_x on.
    if (penum->line == nullptr) {
        bits = buffer;
        bx = data_x;
        raster = ((int)w + 7) / 8;
        width = (int)w;
    } else {
        const qx_device_color *c0 = penum->icolor0, *c1 = penum->icolor1;
        const int xr = (p0x + penum->x_extent.x + 127) >> 8;
        // The direct path needs an unmirrored, unclipped row wholly inside the device and the two
        // colours 0 and 1. The matching copy_mono procedure is what identifies a 1-bit memory
        // device and justifies the cast below.
        if (dev->procs.copy_mono == mem_mono_device.procs.copy_mono && penum->dxx > 0 &&
            qx_dc_is_pure(c0) && qx_dc_is_pure(c1) && (c0->colors.pure | c1->colors.pure) == 1 &&
            (c0->colors.pure ^ c1->colors.pure) == 1 && penum->clip_image == 0 && xci >= 0 &&
            xr > xci && xr <= dev->width && yt >= 0 && ht >= 1 && yt + ht <= dev->height) {
            // Straight into the frame buffer, keeping the neighbours' bits.
            qx_device_memory *mdev = static_cast<qx_device_memory *>(dev);
            byte *word = qdev_mem_scan_line(mdev, yt) + (xci >> 5) * 4;
            const int lx = xci & 31;
            const int last = ((xr - 1) >> 3) - (xci >> 5) * 4;
            const int rast = last + 1;
            // The expansion writes whole bytes, so the edge bytes are saved first and their bits
            // outside xci to xr - 1 put back afterwards.
            byte *pfirst = word + (lx >> 3), *plast = word + last;
            const byte save_first = *pfirst, save_last = *plast;
            const bool zero_is_0 = c0->colors.pure == 0;
            const bool map_plain = penum->map[0].table.lookup4x1to32[0] == 0;
            // The background is what a 0 sample finally paints: 0xff when exactly one of the
            // colour assignment and the sample map inverts.
            const byte zero = (zero_is_0 != map_plain) ? 0xff : 0x00;
            image_simple_expand(word, lx, rast, buffer, data_x, (int)w, p0x, penum->x_extent.x,
                                zero);
            // For xci & 7 = 3 this is 0xe0, the three bits left of the image; for xr = 13 the next
            // mask is 0x07, the three bits right of it.
            const byte keep_first = (byte)(0xff00 >> (xci & 7));
            const byte keep_last = (byte)(0xff >> (((xr - 1) & 7) + 1));
            *pfirst = (byte)((*pfirst & ~keep_first) | (save_first & keep_first));
            const byte lsave = pfirst == plast ? save_first : save_last;
            *plast = (byte)((*plast & ~keep_last) | (lsave & keep_last));
            if (ht < 2)
                return 1;
            // The first scan line now holds finished device bits, so the other rows are copied
            // from it with plain colours 0 and 1.
            for (int y = yt + 1; y < yt + ht; ++y) {
                code = dev->procs.copy_mono(dev, word, lx, rast, qx_no_bitmap_id, xci, y, xr - xci,
                                            1, 0, 1);
                if (code < 0)
                    return code;
            }
            return 0;
        }
        // Bit lx within its word matches the destination's position within a 32-bit word, the same
        // alignment as in the direct path.
        const int lx = xci & 31;
        image_simple_expand(penum->line, lx, (int)penum->line_size, buffer, data_x, (int)w, p0x,
                            penum->x_extent.x, 0x00);
        bits = penum->line;
        bx = lx;
        raster = (int)penum->line_size;
        width = (int)penum->line_width;
    }
    // A mirrored row extends leftwards from xci: with xci = 100 and 40 pixels it is drawn from 60.
    const int x = penum->dxx < 0 ? xci - (int)penum->line_width : xci;
    for (int y = yt; y < yt + ht; ++y) {
        code = copy_portrait(penum, bits, bx, raster, x, y, width, 1, dev);
        if (code < 0)
            return code;
    }
    return 1;
}

int copy_landscape(qx_image_enum *penum, int x0, int x1, bool flip_y, qx_device *dev)
{
    const int d = (int)penum->line_width;
    if (x1 == x0 || d == 0)
        return 0;
    const int row_bytes = landscape_row_bytes(d);
    byte *flipped = penum->line + 8 * row_bytes;
    // Byte k of the eight buffered rows becomes eight output rows of 4 bytes, hence k * 32. Buffer
    // rows turn into columns, so x mod 8 is the first valid bit.
    for (int k = (d - 1) / 8; k >= 0; --k)
        memflip8x8(penum->line + k, row_bytes, flipped + k * 32, 4);
    const int x = std::min(x0, x1), width = std::abs(x1 - x0);
    int y = (penum->dda.pixel0.y.Q + 127) >> 8;
    if (flip_y)
        y -= d;
    return copy_portrait(penum, flipped, pos_mod8(x), 4, x, y, width, d, dev);
}

int image_render_landscape(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                           qx_device *dev)
{
    int xi = penum->xci, n = penum->wci, step = 1;
    // Here columns are produced from right to left, and xi is the exclusive right edge, lowered
    // before use in the loop.
    if (penum->matrix.yx < 0) {
        xi = penum->xci + penum->wci;
        n = -penum->wci;
        step = -1;
    }
    const bool flip_y = penum->dxy < 0;
    int code;
    // Buffered columns go out before a jump to another position and at the end of the data (h =
    // 0), since the buffer holds one contiguous span.
    if (xi != penum->xi_next || h == 0) {
        code = step > 0 ? copy_landscape(penum, penum->line_xy, penum->xi_next, flip_y, dev)
                        : copy_landscape(penum, penum->xi_next, penum->line_xy, flip_y, dev);
        if (code < 0)
            return code;
        penum->line_xy = penum->xi_next = xi;
        if (h == 0)
            return 0;
    }
    code = load_colors(penum, dev);
    if (code < 0)
        return code;
    const int row_bytes = landscape_row_bytes((int)penum->line_width);
    const byte *first = nullptr;
    for (int i = 0; i < std::abs(n); ++i) {
        if (step < 0)
            xi -= 1;
        const int r = pos_mod8(xi);
        byte *row = penum->line + r * row_bytes;
        // The row is scaled once and copied to the other columns. After eight columns the slot is
        // the first one again and already holds the data.
        if (first == nullptr) {
            image_simple_expand(row, 0, row_bytes, buffer, data_x, (int)w, penum->dda.pixel0.y.Q,
                                penum->x_extent.y, 0x00);
            first = row;
        } else if (row != first) {
            std::memcpy(row, first, (size_t)row_bytes);
        }
        if (step > 0) {
            xi += 1;
            // A group ends at a multiple of 8. From xi = 5, six columns fill slots 5 to 7, are
            // drawn as columns 5 to 7, and leave 8 to 10 in slots 0 to 2 for a later call.
            if (r == 7) {
                code = copy_landscape(penum, penum->line_xy, xi, flip_y, dev);
                if (code < 0)
                    return code;
                penum->line_xy = xi;
            }
        } else if (r == 0) {
            code = copy_landscape(penum, xi, penum->line_xy, flip_y, dev);
            if (code < 0)
                return code;
            penum->line_xy = xi;
        }
    }
    penum->xi_next = xi;
    return 0;
}
