// Bitmap primitives: fills, copies, replication, bounding box, alpha
// compression and plane transfers over caller-owned rasters.
#include "device/bitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"

// ------------------------------------------------------------ bit fields

namespace {
// Works on rasters in which a pixel is a bit field counted from the high bit of the row's first
// byte. Fills and copies work row by row under edge masks and merge rows into one memory call when
// no padding lies between them. Replication runs in place, so its order of rows and chunks
// protects source bits still to be read. Alpha compression counts the set samples of each cell and
// maps the count through a table, with shortcuts for uniform or byte-aligned cells. The plane
// transfers move one component between chunky pixels and a separate plane through the field
// readers and writers. No state is kept between calls.
typedef unsigned __int128 u128;
// A width of 64 is handled apart because shifting a 64-bit value by 64 is undefined.
inline std::uint64_t low_mask(int n)
{
    return n >= 64 ? ~(std::uint64_t)0 : (((std::uint64_t)1 << n) - 1);
}
}  // namespace

// Only bytes that the field touches are read, so a field at the very end of a buffer is fine. For
// pos 13 and n 6 the read starts at byte 1, total is 11, two bytes are gathered and the value is
// shifted down by 5. A 64-bit field starting at bit 7 spans nine bytes, hence the 128-bit
// accumulator.
std::uint64_t bits_get_field_any(const byte *row, std::uint64_t pos, int n)
{
    const byte *p = row + (pos >> 3);
    const int total = (int)(pos & 7) + n;
    const int nbytes = (total + 7) >> 3;
    u128 acc = 0;
    for (int i = 0; i < nbytes; ++i)
        acc = (acc << 8) | p[i];
    acc >>= nbytes * 8 - total;
    return (std::uint64_t)acc & low_mask(n);
}

// Reads the touched bytes, replaces the field and writes them back, so neighbouring bits in shared
// bytes survive. Bits of v above n are dropped. For pos 13 and n 6, low is 5 and the mask is 0x7e0
// over two bytes.
void bits_put_field_any(byte *row, std::uint64_t pos, int n, std::uint64_t v)
{
    byte *p = row + (pos >> 3);
    const int total = (int)(pos & 7) + n;
    const int nbytes = (total + 7) >> 3;
    const int low = nbytes * 8 - total;  // bits after the field in its last byte
    u128 acc = 0;
    for (int i = 0; i < nbytes; ++i)
        acc = (acc << 8) | p[i];
    const u128 m = (u128)low_mask(n) << low;
    acc = (acc & ~m) | (((u128)(v & low_mask(n)) << low) & m);
    // The lowest byte of the accumulator is the last one in memory, so the bytes are stored from
    // the end.
    for (int i = nbytes - 1; i >= 0; --i) {
        p[i] = (byte)acc;
        acc >>= 8;
    }
}

// ------------------------------------------------------------ fills

namespace {

// Fills under the masks of one row shape; `keep` holds bits that never change.
template <bool Masked>
void fill_words(byte *dest, int dest_bit, uint raster, std::uint32_t pattern, std::uint32_t keep,
                int width_bits, int height)
{
    if (width_bits <= 0 || height <= 0)
        return;
    // Moves to the 32-bit word holding the first bit; b is then the bit's place in that word and
    // last is counted from the word's start.
    byte *row = dest + ((unsigned)dest_bit >> 5) * 4;
    const int b = dest_bit & 31;
    const int last = b + width_bits;
    // Changes only the bits of m, and in the masked form only those outside keep; the rest are
    // written back as read.
    auto change = [&](byte *p, std::uint32_t m) {
        if (Masked)
            m &= ~keep;
        bits_st32(p, (bits_ld32(p) & ~m) | (pattern & m));
    };
    // A row within one word needs both edges in a single mask. The general path below would write
    // a second word, outside the row.
    if (last <= 32) {
        const std::uint32_t m = mono_fill_masks[b] & ~mono_fill_masks[last];
        for (int y = 0; y < height; ++y, row += raster)
            change(row, m);
        return;
    }
    // Whole rows of a packed raster: one store over all of them.
    if (!Masked && b == 0 && (uint)width_bits == raster * 8 &&
        (pattern & 0xff) * 0x01010101u == pattern) {
        std::memset(row, (int)(pattern & 0xff), (size_t)raster * (size_t)height);
        return;
    }
    const std::uint32_t lm = mono_fill_masks[b];
    // The index runs from 1 to 32, so a row ending on a word boundary keeps its whole last word.
    // For last 70 the index is 6 and one full word lies between the edges; for last 64 it is 32
    // and none does.
    const std::uint32_t rm = ~mono_fill_masks[((last - 1) & 31) + 1];
    const int inner = (last - 1) / 32 - 1;
    for (int y = 0; y < height; ++y, row += raster) {
        change(row, lm);
        byte *p = row + 4;
        // Kept bits may lie in any word, so each inner word is read and merged instead of being
        // overwritten.
        if (Masked) {
            for (int i = 0; i < inner; ++i, p += 4)
                change(p, ~(std::uint32_t)0);
        } else if (inner >= 2) {
            std::memset(p, (int)(pattern & 0xff), (size_t)inner * 4);
            p += inner * 4;
        } else if (inner == 1) {
            bits_st32(p, pattern);
            p += 4;
        }
        change(p, rm);
    }
}

}  // namespace

void bits_fill_rectangle(byte *dest, int dest_bit, uint raster, std::uint32_t pattern,
                         int width_bits, int height)
{
    fill_words<false>(dest, dest_bit, raster, pattern, 0, width_bits, height);
}

void bits_fill_rectangle_masked(byte *dest, int dest_bit, uint raster, std::uint32_t pattern,
                                std::uint32_t mask, int width_bits, int height)
{
    fill_words<true>(dest, dest_bit, raster, pattern, mask, width_bits, height);
}

// Rows as wide as the raster lie back to back and take one memset; otherwise the bytes between
// rows stay untouched.
void bytes_fill_rectangle(byte *dest, uint raster, byte value, int width_bytes, int height)
{
    if (width_bytes <= 0 || height <= 0)
        return;
    if ((uint)width_bytes == raster) {
        std::memset(dest, value, (size_t)raster * (size_t)height);
        return;
    }
    for (int y = 0; y < height; ++y, dest += raster)
        std::memset(dest, value, (size_t)width_bytes);
}

// With equal rasters and no padding, one memmove copes with any overlap. Otherwise rows are moved
// from first to last, and overlap is handled only within a row, so the destination must not cover
// source rows still to come.
void bytes_copy_rectangle(byte *dest, uint dest_raster, const byte *src, uint src_raster,
                          int width_bytes, int height)
{
    if (width_bytes <= 0 || height <= 0)
        return;
    if (dest_raster == src_raster && dest_raster == (uint)width_bytes) {
        std::memmove(dest, src, (size_t)width_bytes * (size_t)height);
        return;
    }
    for (int y = 0; y < height; ++y, dest += dest_raster, src += src_raster)
        std::memmove(dest, src, (size_t)width_bytes);
}

// The rasters are signed so that either bitmap may run bottom-up. The padding comes from the
// raster's absolute value: raster -8 and width 5 clear three bytes after each row. A negative
// width counts as 0, which clears whole rows, and a raster narrower than the width clears nothing.
void bytes_copy_rectangle_zero_padding(byte *dest, int dest_raster, const byte *src, int src_raster,
                                       int width_bytes, int height)
{
    if (width_bytes < 0)
        width_bytes = 0;
    const long abs_raster = dest_raster < 0 ? -(long)dest_raster : dest_raster;
    const long pad = abs_raster - width_bytes;
    for (int y = 0; y < height; ++y, dest += dest_raster, src += src_raster) {
        std::memmove(dest, src, (size_t)width_bytes);
        if (pad > 0)
            std::memset(dest + width_bytes, 0, (size_t)pad);
    }
}

// ------------------------------------------------------------ replication

void bits_replicate_horizontally(byte *data, uint width, uint height, uint raster,
                                 uint replicated_width, uint replicated_raster)
{
    if (width == 0 || height == 0 || replicated_width < width)
        return;
    if (width % 8 == 0) {
        const size_t bytes = width / 8, rbytes = replicated_width / 8;
        for (uint y = height; y-- > 0;) {
            const byte *orig = data + (size_t)y * raster;
            byte *tile = data + (size_t)y * replicated_raster;
            byte *to = tile + rbytes - bytes;
            std::memmove(to, orig, bytes);
            size_t filled = bytes;
            // The original sits at the right end and the filled part doubles leftwards. With 2
            // bytes widened to 12, the filled size goes 2, 4, 8, and the remaining 4 bytes are
            // copied from the start of the filled part. Source and destination of these copies
            // never overlap.
            while ((size_t)(to - tile) >= filled) {
                to -= filled;
                std::memcpy(to, to + filled, filled);
                filled *= 2;
            }
            const size_t room = (size_t)(to - tile);
            if (room > 0)
                std::memcpy(tile, to, room);
        }
        return;
    }
    // The largest of 1, 2 and 4 that divides the width, so that no chunk crosses a byte boundary.
    // Width 6 uses 2-bit chunks and width 12 uses 4-bit ones.
    const uint c = (width & 1) ? 1 : (width & 2) ? 2 : 4;
    const uint copies = replicated_width / width;
    for (uint y = height; y-- > 0;) {
        const byte *orig = data + (size_t)y * raster;
        byte *tile = data + (size_t)y * replicated_raster;
        // Chunks are taken from the right and each is written at or beyond its own place, so the
        // chunks to its left are still intact when they are read. The loop stops at 0 before the
        // unsigned counter could wrap.
        for (uint chunk = width; chunk >= c;) {
            chunk -= c;
            const std::uint64_t v = bits_get_field(orig, chunk, (int)c);
            for (uint k = copies; k-- > 0;)
                bits_put_field(tile, chunk + (std::uint64_t)k * width, (int)c, v);
        }
    }
}

// Each pass copies the block just written to the place after it, so height 4 and replicated_height
// 12 make two copies. The replicated height is taken to be a multiple of height; the test for
// height 0 prevents an endless loop.
void bits_replicate_vertically(byte *data, uint height, uint raster, uint replicated_height)
{
    const size_t size = (size_t)raster * height;
    byte *dest = data;
    for (uint h = replicated_height; h > height && height > 0; h -= height) {
        std::memcpy(dest + size, dest, size);
        dest += size;
    }
}

// ------------------------------------------------------------ bounding box

void bits_bounding_box(const byte *data, uint height, uint raster, qm_int_rect *pbox)
{
    *pbox = {{0, 0}, {0, 0}};
    const uint words_per_row = raster / 4;
    if (words_per_row == 0 || height == 0)
        return;
    const size_t nwords = (size_t)words_per_row * height;
    // Zero words are skipped two at a time where two remain.
    auto zero64 = [](const byte *p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v == 0;
    };
    size_t last = nwords;
    while (last >= 2 && zero64(data + (last - 2) * 4))
        last -= 2;
    while (last > 0 && bits_ld32(data + (last - 1) * 4) == 0)
        --last;
    if (last == 0)
        return;
    const size_t last_off = (last - 1) * 4;
    // Rounds the end of the last nonzero word up to whole rows. With raster 8 and last word 5 the
    // end is byte 24, so the bottom is 3.
    const uint qy = (uint)((last_off + 4 + raster - 1) / raster);
    size_t first = 0;
    while (first + 2 <= last && zero64(data + first * 4))
        first += 2;
    // Needs no bound, because a nonzero word is known to exist before last.
    while (bits_ld32(data + first * 4) == 0)
        ++first;
    const uint py = (uint)(first * 4 / raster);

    // Leftmost and rightmost word columns with a set bit, with the OR of the
    // rows' words in each.
    uint left = words_per_row, right = 0;
    std::uint32_t left_or = 0, right_or = 0;
    for (uint y = py; y < qy; ++y) {
        const byte *row = data + (size_t)y * raster;
        uint i0 = 0;
        // Pairs are skipped only up to the best column so far, since words to its right cannot
        // move the left edge.
        while (i0 + 2 <= words_per_row && i0 + 1 <= left && zero64(row + i0 * 4))
            i0 += 2;
        for (uint i = i0; i < words_per_row && i <= left; ++i) {
            const std::uint32_t w = bits_ld32(row + i * 4);
            if (w == 0)
                continue;
            // A word further left replaces the collected bits, while one in the same column adds
            // to them, so the edge bit ends up being the leftmost over all rows.
            if (i < left) {
                left = i;
                left_or = w;
            } else {
                left_or |= w;
            }
            break;
        }
        uint i1 = words_per_row;
        // The mirror of the left search: a pair is skipped only when both its words lie beyond the
        // best right column.
        while (i1 >= right + 3 && zero64(row + (i1 - 2) * 4))
            i1 -= 2;
        // The test comes before the decrement, so the scan runs from i1 - 1 down to right itself.
        // That includes column 0, where right starts.
        for (uint i = i1; i-- > right;) {
            const std::uint32_t w = bits_ld32(row + i * 4);
            if (w == 0)
                continue;
            if (i > right) {
                right = i;
                right_or = w;
            } else {
                right_or |= w;
            }
            break;
        }
    }
    byte lb[4], rb[4];
    std::memcpy(lb, &left_or, 4);
    std::memcpy(rb, &right_or, 4);
    // Neither search can run off its four bytes, since the rows searched hold a set bit and both
    // collected words are therefore nonzero.
    int li = 0;
    while (lb[li] == 0)
        ++li;
    int ri = 3;
    while (rb[ri] == 0)
        --ri;
    // Word, byte and bit offsets add up. For word 1, byte 2 and value 0x10 the left edge is 32 +
    // 16 + 3 = 51, and the right edge below is 52, one past the same bit.
    pbox->p.x = (int)(32 * left + 8 * li + (__builtin_clz((unsigned)lb[li]) - 24));
    pbox->p.y = (int)py;
    pbox->q.x = (int)(32 * right + 8 * ri + (7 - __builtin_ctz((unsigned)rb[ri])) + 1);
    pbox->q.y = (int)qy;
}

// ------------------------------------------------------------ alpha

void bits_compress_scaled(const byte *src, int srcx, uint width, uint height, uint sraster,
                          byte *dest, uint draster, const qm_log2_scale_point *plog2_scale,
                          int log2_out_bits)
{
    const int lx = plog2_scale->x, ly = plog2_scale->y;
    if (lx < 0 || ly < 0 || lx + ly < 1 || lx + ly > 4 || log2_out_bits < 0 || log2_out_bits > 2)
        return;
    const byte *table = compress_tables[log2_out_bits][lx + ly - 1];
    if (table == nullptr)
        return;
    const int xs = 1 << lx, ys = 1 << ly, ob = 1 << log2_out_bits;
    const int maxc = 1 << (lx + ly);
    const uint out_w = width >> lx, out_h = height >> ly;
    // Compressing in place, the output overwrites source rows the dropout
    // rule may still read (the left neighbour in the first byte's row, the
    // rows of the group above): the rule then counts from a copy.
    std::vector<byte> copy;
    // A first table entry of 0 means that a single sample can vanish, so only then is the dropout
    // rule needed and an overlapping source copied.
    if (table[1] == 0 && out_h != 0 && dest < src + (std::size_t)height * sraster &&
        src < dest + (std::size_t)out_h * draster) {
        copy.assign(src, src + (std::size_t)height * sraster);
        src = copy.data();
    }
    const std::uint64_t x0 = (std::uint64_t)(srcx < 0 ? 0 : srcx);
    const std::uint64_t row_end = x0 + (std::uint64_t)out_w * xs;

    for (uint oy = 0; oy < out_h; ++oy) {
        const byte *grp = src + (size_t)oy * ys * sraster;  // first row of the group
        byte *out = dest + (size_t)oy * draster;
        byte *op = out;
        unsigned acc = 0;
        int accbits = 0;
        // Pixels are packed from the high bits down. As ob is 1, 2 or 4, the byte fills up
        // exactly.
        auto emit = [&](unsigned v) {
            acc = (acc << ob) | v;
            accbits += ob;
            if (accbits == 8) {
                *op++ = (byte)acc;
                acc = 0;
                accbits = 0;
            }
        };
        auto rowp = [&](int r) { return grp + (std::ptrdiff_t)r * (std::ptrdiff_t)sraster; };
        // One output pixel by counting, with the dropout rule: a pixel with
        // samples that would come out empty is raised by its neighbours.
        auto counted = [&](uint bx, std::uint64_t pos) {
            int c = 0;
            for (int r = 0; r < ys; ++r)
                c += half_byte_1s[bits_get_field(rowp(r), pos, xs)];
            int raised = c;
            // Only a cell that has samples but would map to zero is raised; a truly empty one
            // stays empty.
            if (c != 0 && table[c] == 0) {
                if (ys > 1 && oy > 0) {
                    unsigned t = (unsigned)bits_get_field(rowp(0), pos, xs);
                    int u = 0;
                    // The AND keeps only columns set without a break from this cell's top row
                    // upwards, so the sum measures strokes that really continue into the cell
                    // above.
                    for (int k = 1; k <= ys && t != 0; ++k) {
                        t &= (unsigned)bits_get_field(rowp(-k), pos, xs);
                        u += half_byte_1s[t];
                    }
                    // Equal counts are accepted here but refused for the cell below. A stroke with
                    // two samples on each side of the border therefore raises only the lower
                    // pixel, not both.
                    if (u <= c)
                        raised += u;
                }
                if (ys > 1 && oy + 1 < out_h) {
                    unsigned t = (unsigned)bits_get_field(rowp(ys - 1), pos, xs);
                    int d = 0;
                    for (int k = 1; k <= ys && t != 0; ++k) {
                        t &= (unsigned)bits_get_field(rowp(ys - 1 + k), pos, xs);
                        d += half_byte_1s[t];
                    }
                    if (d < c)
                        raised += d;
                }
                // Cells starting in the first source byte take nothing from the left, so nothing
                // before the row's start is read.
                if (xs > 1 && (pos >> 3) > (x0 >> 3)) {
                    int l = 0;
                    for (int r = 0; r < ys; ++r)
                        l += bits5_trailing_1s[bits_get_field(rowp(r), pos - xs, xs + 1)];
                    if (l < c)
                        raised += l;
                }
                if (xs > 1 && bx + 1 < out_w) {
                    int rr = 0;
                    // The window begins at this cell's last sample, and the shift brings its xs +
                    // 1 bits to the five-bit index the table expects.
                    for (int r = 0; r < ys; ++r)
                        rr += bits5_leading_1s[bits_get_field(rowp(r), pos + xs - 1, xs + 1)
                                               << (4 - xs)];
                    // Again ties go one way: equal counts raise the left pixel of a pair, because
                    // the left-hand test above demands strictly fewer.
                    if (rr <= c)
                        raised += rr;
                }
                // Neighbours may add more than a cell holds, and the table is indexed only up to
                // maxc.
                raised = std::min(raised, maxc);
            }
            return table[raised];
        };
        uint bx = 0;
        // Four samples by four to four-bit alpha from a byte boundary: each
        // source byte makes an output byte of two pixels. Eight bytes empty
        // or full in every row of the group come out at once, one byte of
        // them at a time, others are counted a nibble at a time; a pixel the
        // dropout rule may raise is counted as below. The output is written
        // in the same order as below (it may overwrite the group's first
        // row behind the bytes still to be read).
        if (xs == 4 && ys == 4 && ob == 4 && (x0 & 7) == 0) {
            const byte *r0 = rowp(0), *r1 = rowp(1), *r2 = rowp(2), *r3 = rowp(3);
            const byte full = (byte)((table[maxc] << 4) | table[maxc]);
            std::size_t b = x0 >> 3;
            while (bx + 2 <= out_w) {
                // Sixteen pixels of four samples are 64 bits, so eight bytes can be read from each
                // row without passing the last used sample.
                if (bx + 16 <= out_w) {
                    std::uint64_t v0, v1, v2, v3;
                    std::memcpy(&v0, r0 + b, 8);
                    std::memcpy(&v1, r1 + b, 8);
                    std::memcpy(&v2, r2 + b, 8);
                    std::memcpy(&v3, r3 + b, 8);
                    if ((v0 | v1 | v2 | v3) == 0 || (v0 & v1 & v2 & v3) == ~(std::uint64_t)0) {
                        std::memset(op, v0 ? full : 0, 8);
                        op += 8, b += 8, bx += 16;
                        continue;
                    }
                }
                // All four bytes are loaded before anything is stored, as the output may share
                // memory with the first row.
                const byte a0 = r0[b], a1 = r1[b], a2 = r2[b], a3 = r3[b];
                if ((a0 | a1 | a2 | a3) == 0) {
                    *op++ = 0;
                } else if ((a0 & a1 & a2 & a3) == 0xff) {
                    *op++ = full;
                } else {
                    const int ch = half_byte_1s[a0 >> 4] + half_byte_1s[a1 >> 4] +
                                   half_byte_1s[a2 >> 4] + half_byte_1s[a3 >> 4];
                    const int cl = half_byte_1s[a0 & 15] + half_byte_1s[a1 & 15] +
                                   half_byte_1s[a2 & 15] + half_byte_1s[a3 & 15];
                    // A pair can be looked up directly when each half is empty or maps to a
                    // nonzero value. Otherwise at least one pixel may need raising, and both go
                    // through the full count.
                    if ((ch == 0 || table[ch] != 0) && (cl == 0 || table[cl] != 0)) {
                        *op++ = (byte)((table[ch] << 4) | table[cl]);
                    } else {
                        const std::uint64_t pos = x0 + (std::uint64_t)bx * 4;
                        const unsigned hi = counted(bx, pos);
                        // The first pixel's value is not yet written here
                        // either (it waits for the second).
                        *op++ = (byte)((hi << 4) | counted(bx + 1, pos + 4));
                    }
                }
                ++b, bx += 2;
            }
        }
        // Takes whatever the block above left over, such as the last pixel of an odd width, and
        // every row in the other formats.
        for (; bx < out_w;) {
            const std::uint64_t pos = x0 + (std::uint64_t)bx * xs;
            // A run of source bytes that are zero, or full, in every row of
            // the group, where each source byte makes one output byte: one
            // fill. (The output never overtakes the source bytes still to
            // be read, so this holds when compressing in place.)
            if (ob == xs && accbits == 0 && (pos & 7) == 0 && pos + 8 <= row_end) {
                // Only whole bytes below bend are compared, which keeps samples beyond the last
                // output pixel out of the run.
                const std::size_t b0 = pos >> 3, bend = row_end >> 3;
                const byte m = grp[b0];
                if (m == 0 || m == 0xff) {
                    const std::uint64_t m64 = m ? ~(std::uint64_t)0 : 0;
                    std::size_t b = b0;
                    for (bool same = true; same && b + 8 <= bend;) {
                        for (int r = 0; r < ys && same; ++r) {
                            std::uint64_t v;
                            std::memcpy(&v, rowp(r) + b, 8);
                            same = v == m64;
                        }
                        if (same)
                            b += 8;
                    }
                    for (bool same = true; same && b < bend;) {
                        for (int r = 0; r < ys && same; ++r)
                            same = rowp(r)[b] == m;
                        if (same)
                            ++b;
                    }
                    // If another row of the cell differs in the very first byte, the run is empty
                    // and the pixel is handled further down.
                    if (b > b0) {
                        unsigned fill = 0;
                        if (m)
                            for (int k = 0; k < 8 / ob; ++k)
                                fill = (fill << ob) | table[maxc];
                        std::memset(op, (int)fill, b - b0);
                        op += b - b0;
                        // Each source byte holds 8 / xs pixels, so with xs 2 a run of three bytes
                        // advances bx by 12.
                        bx += (uint)((b - b0) * (std::size_t)(8 / xs));
                        continue;
                    }
                }
            }
            // Whole zero or full source bytes need no counting.
            if ((pos & 7) == 0 && pos + 8 <= row_end) {
                bool all0 = true, all1 = true;
                for (int r = 0; r < ys; ++r) {
                    const byte b = rowp(r)[pos >> 3];
                    all0 = all0 && b == 0;
                    all1 = all1 && b == 0xff;
                }
                if (all0 || all1) {
                    const unsigned v = all0 ? 0 : table[maxc];
                    for (int k = 0; k < 8 / xs; ++k)
                        emit(v);
                    bx += (uint)(8 / xs);
                    continue;
                }
            }
            // Four samples across and four-bit alpha: a source byte makes
            // an output byte of two pixels, counted a nibble at a time, unless
            // either needs the dropout rule below.
            if (xs == 4 && ob == 4 && accbits == 0 && (pos & 7) == 0 && pos + 8 <= row_end) {
                int ch = 0, cl = 0;
                for (int r = 0; r < ys; ++r) {
                    const byte b = rowp(r)[pos >> 3];
                    ch += half_byte_1s[b >> 4];
                    cl += half_byte_1s[b & 15];
                }
                if ((ch == 0 || table[ch] != 0) && (cl == 0 || table[cl] != 0)) {
                    *op++ = (byte)((table[ch] << 4) | table[cl]);
                    bx += 2;
                    continue;
                }
            }
            emit(counted(bx, pos));
            ++bx;
        }
        // A partly filled last byte is moved up to the high bits, leaving zeros below.
        if (accbits > 0)
            *op++ = (byte)(acc << (8 - accbits));
        if ((size_t)(op - out) < draster)
            std::memset(op, 0, draster - (size_t)(op - out));
    }
}

// ------------------------------------------------------------ planes

bool bits_is_chunky_depth(int d)
{
    switch (d) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
    case 24:
    case 32:
    case 40:
    case 48:
    case 56:
    case 64:
        return true;
    default:
        return false;
    }
}

// Takes dd bits, starting shift bits above the low end of each chunky pixel, into a separate
// plane. Depths are checked before the size, so a bad depth is an error even for an empty area.
int bits_extract_plane(const bit_plane_desc *dest, const bit_plane_desc *source, int shift,
                       int width, int height)
{
    const int sd = source->depth, dd = dest->depth;
    if (!bits_is_chunky_depth(sd) || dd < 1 || dd > 11 || shift < 0)
        qm_return_error(qm_error_rangecheck);
    if (width <= 0 || height <= 0)
        return 0;
    const byte *srow = source->data;
    byte *drow = dest->data;
    const std::uint64_t mask = low_mask(dd);
    const bool bytes32 = sd == 32 && dd == 8 && shift % 8 == 0 && shift < 32;
    for (int y = 0; y < height; ++y, srow += source->raster, drow += dest->raster) {
        if (bytes32) {
            // Pixels are stored high byte first, so shift 8 picks byte 2 of each four: from 11 22
            // 33 44 it takes 44's left neighbour, 33.
            const byte *s = srow + (size_t)source->x * 4 + (3 - shift / 8);
            byte *d = drow + dest->x;
            for (int i = 0; i < width; ++i, s += 4)
                d[i] = *s;
            continue;
        }
        for (int i = 0; i < width; ++i) {
            const std::uint64_t v = bits_get_field(srow, (std::uint64_t)(source->x + i) * sd, sd);
            // A shift of 64 or more is undefined in C++, so it is answered with 0 directly.
            const std::uint64_t p = shift >= 64 ? 0 : (v >> shift) & mask;
            bits_put_field(drow, (std::uint64_t)(dest->x + i) * dd, dd, p);
        }
    }
    return 0;
}

// Places each plane sample shift bits up in a chunky pixel. The pixel's other bits are written as
// zero, so components already stored there are lost rather than merged.
int bits_expand_plane(const bit_plane_desc *dest, const bit_plane_desc *source, int shift,
                      int width, int height)
{
    const int sd = source->depth, dd = dest->depth;
    if ((sd != 1 && sd != 2 && sd != 4 && sd != 8) || !bits_is_chunky_depth(dd) || shift < 0 ||
        shift + sd > 32)
        qm_return_error(qm_error_rangecheck);
    if (width <= 0 || height <= 0)
        return 0;
    const byte *srow = source->data;
    byte *drow = dest->data;
    for (int y = 0; y < height; ++y, srow += source->raster, drow += dest->raster) {
        // Here shift can only be 0, 8, 16 or 24, so the sample fills one whole byte: 0xAB with
        // shift 16 is stored as 00 AB 00 00.
        if (sd == 8 && dd == 32 && shift % 8 == 0) {
            const byte *s = srow + source->x;
            byte *d = drow + (size_t)dest->x * 4;
            for (int i = 0; i < width; ++i, d += 4)
                bits_st32_be(d, (std::uint32_t)s[i] << shift);
            continue;
        }
        for (int i = 0; i < width; ++i) {
            const std::uint64_t v = bits_get_field(srow, (std::uint64_t)(source->x + i) * sd, sd);
            bits_put_field(drow, (std::uint64_t)(dest->x + i) * dd, dd, v << shift);
        }
    }
    return 0;
}
