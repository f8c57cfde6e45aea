// The compact operand forms of the band format.
#include "clist/clist_format.h"

namespace {

// True when v lies in the range of a signed two's complement field of that many bits: fits(v, 19)
// accepts -262144 to 262143. The 64-bit parameter lets the rectangle code pass differences of two
// ints without overflow.
inline bool fits(std::int64_t v, int bits)
{
    return v >= -(std::int64_t(1) << (bits - 1)) && v < (std::int64_t(1) << (bits - 1));
}

// Flipping the sign bit and then subtracting its weight extends the sign without a branch. With 13
// bits, 0x1fff becomes 0x0fff, and less 0x1000 that is -1. Bits above the field are masked off
// first, so callers may pass them set.
inline std::int32_t sign_extend(std::uint32_t v, int bits)
{
    const std::uint32_t m = std::uint32_t(1) << (bits - 1);
    v &= (bits == 32 ? ~0u : (m << 1) - 1);
    return (std::int32_t)((v ^ m) - m);
}

// The offsets and field masks of the delta form, by colour bytes.
constexpr std::uint64_t delta_offsets[9] = {0,
                                            0,
                                            0x0808,
                                            0x102010,
                                            0x08080808,
                                            0x1020100808,
                                            0x080808080808,
                                            0x10201008080808,
                                            0x0808080808080808};
constexpr std::uint64_t delta_masks[9] = {0,
                                          0,
                                          0x0f0f,
                                          0x1f3f1f,
                                          0x0f0f0f0f,
                                          0x1f3f1f0f0f,
                                          0x0f0f0f0f0f0f,
                                          0x1f3f1f0f0f0f0f,
                                          0x0f0f0f0f0f0f0f0f};

}  // namespace

// ---- `f` ------------------------------------------------------------------------

int cmd_size_frac31(std::int32_t v)
{
    // This loop mirrors the one in cmd_put_frac31, and the two must agree on when to stop. Zero
    // still takes one byte.
    std::uint32_t u = (std::uint32_t)v;
    for (int n = 1; n <= 4; ++n) {
        u <<= 7;
        if (u == 0)
            return n;
    }
    // Four bytes carry 28 bits; a fifth is needed for the last four.
    return 5;
}

byte *cmd_put_frac31(std::int32_t v, byte *dp)
{
    std::uint32_t u = (std::uint32_t)v;
    for (int n = 0; n < 4; ++n) {
        const byte b = (byte)((u >> 24) & 0xfe);
        u <<= 7;
        // The test comes after the shift, so the continuation bit says whether anything is left.
        // 0x40000000 becomes the single byte 0x40, while 0x01000000 needs 0x01 and then 0x80.
        if (u == 0) {
            *dp++ = b;
            return dp;
        }
        *dp++ = b | 1;
    }
    *dp++ = (byte)((u >> 24) & 0xf0);
    return dp;
}

// The four shifts are 25, 18, 11 and 4, which leaves bits 3 to 0 for the high nibble of a fifth
// byte. That byte has no continuation bit, so the length is bounded at five.
const byte *cmd_get_frac31(std::int32_t *pv, const byte *p)
{
    std::uint32_t v = 0;
    for (int n = 0; n < 4; ++n) {
        const byte b = *p++;
        v |= (std::uint32_t)(b >> 1) << (25 - 7 * n);
        if (!(b & 1)) {
            *pv = (std::int32_t)v;
            return p;
        }
    }
    v |= (std::uint32_t)(*p++ >> 4);
    *pv = (std::int32_t)v;
    return p;
}

// ---- Segment operands ------------------------------------------------------------

int cmd_size_segment_operands(const fixed *ops, int count)
{
    // The tests here must choose the same forms as cmd_put_segment_operands, since this sum stands
    // for the bytes that function writes. A pair consumes two operands, hence the extra ++i.
    int size = 0;
    for (int i = 0; i < count; ++i) {
        const std::int32_t v = ops[i];
        if (fits(v, 19) && (v & 63) == 0)
            size += 2;
        else if (fits(v, 19) && i + 1 < count && fits(ops[i + 1], 19))
            size += 5, ++i;
        else
            size += fits(v, 22) ? 3 : fits(v, 30) ? 4 : 5;
    }
    return size;
}

byte *cmd_put_segment_operands(const fixed *ops, int count, byte *dp)
{
    for (int i = 0; i < count; ++i) {
        const std::int32_t v = ops[i];
        if (fits(v, 19)) {
            // A 19-bit multiple of 64 leaves 13 significant bits, which fit two bytes with the tag
            // 110. For example, 640 is stored as 10, giving 0xc0 0x0a, and -64 as -1, giving 0xdf
            // 0xff.
            if ((v & 63) == 0) {
                const std::uint32_t q = (std::uint32_t)(v >> 6);
                *dp++ = (byte)(0xc0 | ((q >> 8) & 0x1f));
                *dp++ = (byte)q;
                continue;
            }
            // Two 19-bit operands and a two-bit tag make exactly 40 bits. The tag 00 needs no code
            // of its own: a >> 13 has at most six bits, so the top two bits of the first byte stay
            // clear.
            if (i + 1 < count && fits(ops[i + 1], 19)) {
                const std::uint32_t a = (std::uint32_t)v & 0x7ffff;
                const std::uint32_t b = (std::uint32_t)ops[i + 1] & 0x7ffff;
                *dp++ = (byte)(a >> 13);
                *dp++ = (byte)(a >> 5);
                *dp++ = (byte)(((a & 0x1f) << 3) | (b >> 16));
                *dp++ = (byte)(b >> 8);
                *dp++ = (byte)b;
                ++i;
                continue;
            }
        }
        // A 19-bit value that is no multiple of 64 and has no partner ends up here in the 22-bit
        // form. The branches write the tag and the high bits; the low two bytes are common to all
        // three.
        const std::uint32_t u = (std::uint32_t)v;
        if (fits(v, 22)) {
            *dp++ = (byte)(0x40 | ((u >> 16) & 0x3f));
        } else if (fits(v, 30)) {
            *dp++ = (byte)(0x80 | ((u >> 24) & 0x3f));
            *dp++ = (byte)(u >> 16);
        } else {
            *dp++ = 0xe0;
            *dp++ = (byte)(u >> 24);
            *dp++ = (byte)(u >> 16);
        }
        *dp++ = (byte)(u >> 8);
        *dp++ = (byte)u;
    }
    return dp;
}

const byte *cmd_get_segment_operands(fixed *ops, int count, const byte *p)
{
    for (int i = 0; i < count;) {
        const byte b0 = *p;
        // The top three bits select the form. The two-bit tags own two cases each, because the
        // third bit already belongs to the operand.
        switch (b0 >> 5) {
        case 0:
        case 1: {  // 00: a pair of 19-bit operands
            const std::uint32_t a = ((std::uint32_t)(b0 & 0x3f) << 13) |
                                    ((std::uint32_t)p[1] << 5) | (p[2] >> 3);
            const std::uint32_t b = ((std::uint32_t)(p[2] & 7) << 16) | ((std::uint32_t)p[3] << 8) |
                                    p[4];
            ops[i++] = sign_extend(a, 19);
            // A pair whose second half lies beyond count is not stored, which keeps the write
            // inside ops, but all five bytes are still consumed.
            if (i < count)
                ops[i++] = sign_extend(b, 19);
            p += 5;
            break;
        }
        case 2:
        case 3:  // 01: 22 bits
            ops[i++] = sign_extend(
                ((std::uint32_t)(b0 & 0x3f) << 16) | ((std::uint32_t)p[1] << 8) | p[2], 22);
            p += 3;
            break;
        case 4:
        case 5:  // 10: 30 bits
            ops[i++] = sign_extend(((std::uint32_t)(b0 & 0x3f) << 24) |
                                       ((std::uint32_t)p[1] << 16) | ((std::uint32_t)p[2] << 8) |
                                       p[3],
                                   30);
            p += 4;
            break;
        case 6:  // 110: 13 bits times 64
            // The shift by 6 is done unsigned, since the 13-bit value may be negative.
            ops[i++] =
                (fixed)((std::uint32_t)sign_extend(((std::uint32_t)(b0 & 0x1f) << 8) | p[1], 13)
                        << 6);
            p += 2;
            break;
        default:  // 111: 32 bits
            ops[i++] = (fixed)(((std::uint32_t)p[1] << 24) | ((std::uint32_t)p[2] << 16) |
                               ((std::uint32_t)p[3] << 8) | p[4]);
            p += 5;
            break;
        }
    }
    return p;
}

// ---- Colours ---------------------------------------------------------------------

int cmd_put_color_form(int num_bytes, byte set_op, byte delta_op, qx_color_index kept,
                       qx_color_index color, byte *dp)
{
    if (color == kept)
        return 0;
    if (color == qx_no_color_index) {
        *dp = (byte)(set_op | 15);
        return 1;
    }
    // Low-order zero bytes are not sent; their number goes into the low nibble of the set command.
    // With three colour bytes, 0x120000 is sent as set_op | 2 followed by 0x12. That number is at
    // most 8, so 15 is free to mean no colour.
    int zeros = 0;
    while (zeros < num_bytes && ((color >> (8 * zeros)) & 0xff) == 0)
        ++zeros;
    const int count = color == 0 ? 0 : num_bytes - zeros;
    if (num_bytes >= 2 && kept != qx_no_color_index) {
        const std::uint64_t off = delta_offsets[num_bytes], mask = delta_masks[num_bytes];
        const std::uint64_t d = (color - kept + off) & mask;
        // The mask cuts off any step too large for its field, so the delta form is valid when
        // undoing it gives color back exactly. It must also take fewer operand bytes than the set
        // form; a tie goes to the set form. From 0x10203040 to 0x11213141, d is 0x09090909, sent
        // as delta_op 0x99 0x99 instead of five bytes.
        if (d + kept - off == color && (num_bytes + 1) / 2 < count) {
            byte *p = dp;
            *p++ = delta_op;
            const int pairs_bytes = num_bytes & 1 ? num_bytes - 3 : num_bytes;
            for (int i = pairs_bytes - 2; i >= 0; i -= 2)
                *p++ = (byte)((((d >> (8 * (i + 1))) & 0xf) << 4) | ((d >> (8 * i)) & 0xf));
            // The 5, 6 and 5 bit fields are packed into 16 bits, low byte first, with the middle
            // field split three bits to each side.
            if (num_bytes & 1) {
                const int b = num_bytes - 3;  // the lowest of the top three bytes
                const std::uint32_t lo = (std::uint32_t)(d >> (8 * b)) & 0x1f;
                const std::uint32_t mid = (std::uint32_t)(d >> (8 * (b + 1))) & 0x3f;
                const std::uint32_t hi = (std::uint32_t)(d >> (8 * (b + 2))) & 0x1f;
                *p++ = (byte)(((mid & 7) << 5) | lo);
                *p++ = (byte)((hi << 3) | (mid >> 3));
            }
            return (int)(p - dp);
        }
    }
    const int n = num_bytes - count;
    byte *p = dp;
    *p++ = (byte)(set_op | n);
    for (int i = count - 1; i >= 0; --i)
        *p++ = (byte)(color >> (8 * (n + i)));
    return (int)(p - dp);
}

const byte *cmd_get_color_form(int num_bytes, byte op, const byte *p, qx_color_index *pcolor)
{
    // The delta commands have a zero high nibble and the set commands do not, so op alone tells
    // the forms apart.
    if ((op & 0xf0) != 0) {  // the set form
        const int n = op & 15;
        if (n == 15) {
            *pcolor = qx_no_color_index;
            return p;
        }
        qx_color_index c = 0;
        // Bytes arrive most significant first. When n covers the whole colour nothing is read and
        // the result is 0, which also avoids a shift by 64 for eight-byte colours.
        for (int i = n; i < num_bytes; ++i)
            c = (c << 8) | *p++;
        *pcolor = n >= num_bytes ? 0 : c << (8 * n);
        return p;
    }
    std::uint64_t d = 0;
    const int pairs_bytes = num_bytes & 1 ? num_bytes - 3 : num_bytes;
    for (int i = pairs_bytes - 2; i >= 0; i -= 2) {
        const byte b = *p++;
        d |= (std::uint64_t)(b >> 4) << (8 * (i + 1));
        d |= (std::uint64_t)(b & 0xf) << (8 * i);
    }
    // Colours of one byte have no delta form (bad band data may give one).
    if ((num_bytes & 1) && num_bytes >= 3) {
        const int b = num_bytes - 3;
        const byte b1 = *p++, b2 = *p++;
        const std::uint64_t lo = b1 & 0x1f, mid = (b1 >> 5) | ((b2 & 7) << 3), hi = b2 >> 3;
        d |= lo << (8 * b) | mid << (8 * (b + 1)) | hi << (8 * (b + 2));
    }
    // The offset added by the writer is taken off the whole sum at once, so carries and borrows
    // between bytes cancel as they did in cmd_put_color_form's check.
    if (num_bytes >= 2)
        *pcolor = *pcolor + d - delta_offsets[num_bytes];
    return p;
}

// ---- Rectangles --------------------------------------------------------------------

int cmd_put_rect_form(byte base_op, cmd_rect *kept, const cmd_rect &r, byte *dp)
{
    // The steps are taken in 64 bits because the difference of two ints can overflow an int.
    const std::int64_t dx = (std::int64_t)r.x - kept->x, dy = (std::int64_t)r.y - kept->y;
    const std::int64_t dw = (std::int64_t)r.width - kept->width;
    const std::int64_t dh = (std::int64_t)r.height - kept->height;
    byte *p = dp;
    const byte short_op = (byte)(base_op + 0x10), tiny_op = (byte)(base_op + 0x20);
    if (dh == 0 && dw >= -4 && dw <= 3 && dx >= -8 && dx <= 7 && dy >= -8 && dy <= 7) {
        // A rectangle that starts where the kept one ends, on the same line, needs just the
        // command byte. From x 10, width 6 to x 16, width 7, dw is 1 and the low nibble is 8 + 1 +
        // 4 = 13.
        if (dx == kept->width && dy == 0) {
            *p++ = (byte)(tiny_op + 8 + dw + 4);
        } else {
            *p++ = (byte)(tiny_op + dw + 4);
            *p++ = (byte)(((dx + 8) << 4) | (dy + 8));
        }
    } else if (fits(dx, 8) && fits(dy, 8) && fits(dw, 8) && fits(dh, 8)) {
        // dh is limited to -7 to 7 so that dh + 8 is 1 to 15; a zero nibble announces that dy and
        // dh follow as bytes.
        if (dy == 0 && dh >= -7 && dh <= 7) {
            *p++ = (byte)(short_op + dh + 8);
            *p++ = (byte)(dx + 128);
            *p++ = (byte)(dw + 128);
        } else {
            *p++ = short_op;
            *p++ = (byte)(dx + 128);
            *p++ = (byte)(dw + 128);
            *p++ = (byte)(dy + 128);
            *p++ = (byte)(dh + 128);
        }
    } else if (dy >= -2 && dy <= 1 && dh >= -2 && dh <= 1 && !(dy == -2 && dh == -2)) {
        *p++ = (byte)(base_op + (dy + 2) * 4 + dh + 2);
        // Here x and width are sent as absolute values, and the nibble holds the steps of y and
        // height: dy 1 and dh 0 give 3 * 4 + 2 = 14. The pair -2, -2 is excluded because it would
        // give 0, the mark of the full form below.
        p = cmd_put_varint((uint)r.x, p);
        p = cmd_put_varint((uint)r.width, p);
    } else {
        *p++ = base_op;
        p = cmd_put_varint((uint)r.x, p);
        p = cmd_put_varint((uint)r.y, p);
        p = cmd_put_varint((uint)r.width, p);
        p = cmd_put_varint((uint)r.height, p);
    }
    *kept = r;
    return (int)(p - dp);
}

namespace {

// Moves a kept coordinate by a decoded step. Band data can be damaged, so
// the sum wraps (the player clips what it draws) rather than overflowing.
inline void step(int &v, int d) { v = int(unsigned(v) + unsigned(d)); }

}  // namespace

const byte *cmd_get_rect_form(byte op, const byte *p, cmd_rect *kept)
{
    const int n = op & 15;
    uint v;
    // The fill classes 3 to 5 and the tile classes 6 to 8 share their layouts, so the class modulo
    // 3 picks the form for both.
    switch ((op >> 4) % 3) {
    case 0:  // classes 3 and 6
        p = cmd_get_varint(&v, p);
        kept->x = (int)v;
        if (n == 0) {
            p = cmd_get_varint(&v, p);
            kept->y = (int)v;
            p = cmd_get_varint(&v, p);
            kept->width = (int)v;
            p = cmd_get_varint(&v, p);
            kept->height = (int)v;
        } else {
            p = cmd_get_varint(&v, p);
            kept->width = (int)v;
            step(kept->y, ((n >> 2) & 3) - 2);
            step(kept->height, (n & 3) - 2);
        }
        break;
    case 1:  // classes 4 and 7
        // The order of the bytes is x, width, y, height, as cmd_put_rect_form writes them.
        step(kept->x, *p++ - 128);
        step(kept->width, *p++ - 128);
        if (n == 0) {
            step(kept->y, *p++ - 128);
            step(kept->height, *p++ - 128);
        } else {
            step(kept->height, n - 8);
        }
        break;
    default:  // classes 5 and 8
        if (n >= 8) {
            // This must use the width before its own step is applied below, because the writer
            // compared dx with the old kept width.
            step(kept->x, kept->width);
        } else {
            const byte b = *p++;
            step(kept->x, (b >> 4) - 8);
            step(kept->y, (b & 15) - 8);
        }
        step(kept->width, (n & 7) - 4);
        break;
    }
    return p;
}
