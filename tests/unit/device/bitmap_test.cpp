// Bitmap primitives: word fills and their masks, replication, the bounding
// box, alpha compression with its thin-feature rule, plane transfers and the
// byte copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "device/bitmap.h"

namespace {

// A 1-bit bitmap from rows of '#' and '.', padded to raster bytes.
std::vector<byte> from_rows(const std::vector<std::string> &rows, uint raster)
{
    std::vector<byte> v(rows.size() * raster, 0);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '#')
                v[y * raster + x / 8] |= (byte)(0x80 >> (x % 8));
    return v;
}

std::string row_text(const byte *row, int bits)
{
    std::string s;
    for (int x = 0; x < bits; ++x)
        s += (row[x / 8] & (0x80 >> (x % 8))) ? '#' : '.';
    return s;
}

TEST(BitmapTables, RulesHold)
{
    EXPECT_EQ(byte_reverse_bits[0x01], 0x80);
    EXPECT_EQ(byte_reverse_bits[0xc4], 0x23);
    EXPECT_EQ(byte_right_mask[3], 7);
    EXPECT_EQ(byte_count_bits[0xf1], 5);
    EXPECT_EQ(byte_bit_run_length_0[0xe0], 3);      // run of 3 from the top bit
    EXPECT_EQ(byte_bit_run_length_5[0x07], 3 + 8);  // reaches the last bit
    EXPECT_EQ(byte_bit_run_length_2[0xd0], 0);      // bit 2 clear
    EXPECT_EQ(byte_bit_run_length_neg[1], byte_bit_run_length_7.data());
    EXPECT_EQ(byte_acegbdfh_to_abcdefgh[0x80 | 0x08], 0xc0);  // a and b
    EXPECT_EQ(bits5_trailing_1s[0b00011], 1);
    EXPECT_EQ(bits5_trailing_1s[0b11111], 4);
    EXPECT_EQ(bits5_leading_1s[0b11000], 1);
    EXPECT_EQ(bits5_leading_1s[0b01111], 0);
    EXPECT_EQ(compress_tables[1][1], compress_2_2);
    EXPECT_EQ(compress_tables[2][0], nullptr);
    // First i bits 0 in byte order, the rest 1.
    byte m[4];
    std::memcpy(m, &mono_fill_masks[12], 4);
    EXPECT_EQ(m[0], 0x00);
    EXPECT_EQ(m[1], 0x0f);
    EXPECT_EQ(m[2], 0xff);
    EXPECT_EQ(mono_fill_masks[0], 0xffffffffu);
    EXPECT_EQ(mono_fill_masks[32], 0u);
}

TEST(BitmapFill, ChangesExactlyTheSpan)
{
    struct Case {
        int bit, width, pattern_byte;
    } cases[] = {{30, 4, 0xff}, {0, 32, 0xff}, {5, 59, 0xff}, {3, 40, 0xaa}, {33, 2, 0x55}};
    for (const Case &c : cases) {
        std::vector<byte> buf(8 * 3, 0);
        const std::uint32_t pat = (std::uint32_t)c.pattern_byte * 0x01010101u;
        bits_fill_rectangle(buf.data(), c.bit, 8, pat, c.width, 2);
        std::string expect;
        for (int p = 0; p < 64; ++p)
            expect += p >= c.bit && p < c.bit + c.width && (c.pattern_byte & (0x80 >> (p % 8)))
                          ? '#'
                          : '.';
        EXPECT_EQ(row_text(buf.data(), 64), expect) << c.bit << " " << c.width;
        EXPECT_EQ(row_text(buf.data() + 8, 64), expect);
        EXPECT_EQ(row_text(buf.data() + 16, 64), std::string(64, '.'));  // third row untouched
    }
    // Clearing inside a full row keeps the rest.
    std::vector<byte> buf(12, 0xff);
    bits_fill_rectangle(buf.data(), 33, 12, 0, 62, 1);
    EXPECT_EQ(row_text(buf.data(), 96), std::string(33, '#') + std::string(62, '.') + "#");
}

TEST(BitmapFill, MaskedKeepsMaskedBits)
{
    std::vector<byte> a(8, 0), b(8, 0);
    bits_fill_rectangle_masked(a.data(), 3, 8, ~0u, ~0u, 50, 1);
    EXPECT_EQ(a, std::vector<byte>(8, 0));
    bits_fill_rectangle_masked(a.data(), 3, 8, ~0u, 0, 50, 1);
    bits_fill_rectangle(b.data(), 3, 8, ~0u, 50, 1);
    EXPECT_EQ(a, b);
    std::vector<byte> c(8, 0);
    bits_fill_rectangle_masked(c.data(), 0, 8, ~0u, 0x55555555u, 64, 1);
    EXPECT_EQ(row_text(c.data(), 16), "#.#.#.#.#.#.#.#.");
}

TEST(BitmapReplicate, HorizontalAndVertical)
{
    // A 3-bit pattern to 12 bits, in place, two rows.
    std::vector<byte> v(2 * 4, 0);
    v[0] = 0xa0;  // #.#
    v[2] = 0x40;  // .#. (second row, raster 2)
    bits_replicate_horizontally(v.data(), 3, 2, 2, 12, 4);
    EXPECT_EQ(row_text(v.data(), 12), "#.##.##.##.#");
    EXPECT_EQ(row_text(v.data() + 4, 12), ".#..#..#..#.");
    // A 16-bit row to 80 bits: five copies.
    std::vector<byte> w(10, 0);
    w[0] = 0x12;
    w[1] = 0x34;
    bits_replicate_horizontally(w.data(), 16, 1, 2, 80, 10);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w[2 * i], 0x12);
        EXPECT_EQ(w[2 * i + 1], 0x34);
    }
    // Two rows to six.
    std::vector<byte> r(6 * 4, 0);
    r[0] = 1;
    r[4] = 2;
    bits_replicate_vertically(r.data(), 2, 4, 6);
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(r[(size_t)y * 4], (y % 2) ? 2 : 1);
}

TEST(BitmapBoundingBox, FindsTheSetBits)
{
    qm_int_rect box;
    std::vector<byte> empty(8 * 5, 0);
    bits_bounding_box(empty.data(), 5, 8, &box);
    EXPECT_EQ(box.p.x, 0);
    EXPECT_EQ(box.q.x, 0);
    EXPECT_EQ(box.q.y, 0);
    std::vector<byte> one(8 * 5, 0);
    one[3 * 8 + 37 / 8] = (byte)(0x80 >> (37 % 8));
    bits_bounding_box(one.data(), 5, 8, &box);
    EXPECT_EQ(box.p.x, 37);
    EXPECT_EQ(box.p.y, 3);
    EXPECT_EQ(box.q.x, 38);
    EXPECT_EQ(box.q.y, 4);
    std::vector<byte> many(8 * 4, 0);
    for (auto [y, x] : {std::pair{1, 2}, {1, 34}, {3, 6}, {3, 45}})
        many[(size_t)y * 8 + x / 8] |= (byte)(0x80 >> (x % 8));
    bits_bounding_box(many.data(), 4, 8, &box);
    EXPECT_EQ(box.p.x, 2);
    EXPECT_EQ(box.p.y, 1);
    EXPECT_EQ(box.q.x, 46);
    EXPECT_EQ(box.q.y, 4);
}

TEST(BitmapFields, ShortFieldsMatchTheGeneralForm)
{
    // Every position in three words and every width up to 24 bits: the in-line
    // reads and writes of fields within two bytes agree with the general
    // ones, and a write touches only its field.
    std::vector<byte> row(12);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = (byte)(i * 0x9d + 0x37);
    for (int n = 1; n <= 24; ++n)
        for (std::uint64_t pos = 0; pos + (std::uint64_t)n <= 96; ++pos) {
            ASSERT_EQ(bits_get_field(row.data(), pos, n), bits_get_field_any(row.data(), pos, n))
                << "n " << n << " pos " << pos;
            const std::uint64_t v = 0x5a5a5a ^ (pos * 0x111);
            std::vector<byte> a = row, b = row;
            bits_put_field(a.data(), pos, n, v);
            bits_put_field_any(b.data(), pos, n, v);
            ASSERT_EQ(a, b) << "n " << n << " pos " << pos;
            ASSERT_EQ(bits_get_field(a.data(), pos, n), v & ((1u << n) - 1));
        }
}

TEST(BitmapBoundingBox, AgreesWithABitByBitSearch)
{
    // Sparse bitmaps of odd and even word counts, so that the search for
    // empty words meets both pairs and single words at every edge.
    std::uint32_t seed = 12345;
    auto rnd = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (uint words : {1u, 2u, 3u, 5u, 8u}) {
        const uint raster = words * 4, height = 6;
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<byte> bits(raster * height, 0);
            const int set = (int)(rnd() % 4);
            for (int k = 0; k < set; ++k) {
                const uint x = rnd() % (words * 32), y = rnd() % height;
                bits[y * raster + x / 8] |= (byte)(0x80 >> (x % 8));
            }
            qm_int_rect want = {{0, 0}, {0, 0}};
            bool any = false;
            for (uint y = 0; y < height; ++y)
                for (uint x = 0; x < words * 32; ++x)
                    if (bits[y * raster + x / 8] & (0x80 >> (x % 8))) {
                        if (!any)
                            want = {{(int)x, (int)y}, {(int)x + 1, (int)y + 1}};
                        want.p.x = std::min(want.p.x, (int)x);
                        want.q.x = std::max(want.q.x, (int)x + 1);
                        want.q.y = (int)y + 1;
                        any = true;
                    }
            qm_int_rect box;
            bits_bounding_box(bits.data(), height, raster, &box);
            ASSERT_EQ(box.p.x, want.p.x) << words << " words, trial " << trial;
            ASSERT_EQ(box.p.y, want.p.y) << words << " words, trial " << trial;
            ASSERT_EQ(box.q.x, want.q.x) << words << " words, trial " << trial;
            ASSERT_EQ(box.q.y, want.q.y) << words << " words, trial " << trial;
        }
    }
}

TEST(BitmapCompress, RunsOfEmptyAndFullBytes)
{
    // 4x4 to 4 bits and 2x2 to 2 bits make one output byte of each source
    // byte: runs wholly empty or full in every row of the group fill at
    // once, a byte set in one row only ends the run; the same holds when
    // the output overwrites its source.
    struct Case {
        int lx, log2_bits;
        byte full;
    };
    for (const Case &c : {Case{2, 2, 0xff}, Case{1, 1, 0xff}}) {
        const int rows = 1 << c.lx;
        const uint sraster = 24;
        std::vector<byte> src(sraster * rows, 0);
        for (int r = 0; r < rows; ++r)
            for (uint b = 9; b < 20; ++b)
                src[r * sraster + b] = 0xff;
        src[0 * sraster + 14] = 0x00;  // one row of byte 14 empty
        const qm_log2_scale_point s{c.lx, c.lx};
        for (bool in_place : {false, true}) {
            std::vector<byte> work = src;
            std::vector<byte> sep(sraster, 0xee);
            byte *out = in_place ? work.data() : sep.data();
            bits_compress_scaled(work.data(), 0, 23 * 8, (uint)rows, sraster, out, sraster, &s,
                                 c.log2_bits);
            for (uint b = 0; b < 23; ++b) {
                if (b == 14)
                    continue;
                ASSERT_EQ(out[b], (b >= 9 && b < 20) ? c.full : 0)
                    << "scale " << c.lx << " byte " << b << (in_place ? " in place" : "");
            }
            EXPECT_NE(out[14], c.full) << "a byte not full in every row is counted";
            EXPECT_NE(out[14], 0);
            EXPECT_EQ(out[23], 0) << "the rest of the row is cleared";
        }
    }
}

// Sample by sample: the output pixel of samples x0 + xs * bx .. of group oy
// (rows ys * oy ..), counted and raised by the dropout rule as the
// compressor's description has it.
unsigned reference_pixel(const std::vector<byte> &src, uint sraster, uint x0, int lx, int ly,
                         int log2_bits, uint out_w, uint out_h, uint oy, uint bx)
{
    const int xs = 1 << lx, ys = 1 << ly, maxc = 1 << (lx + ly);
    const byte *table = compress_tables[log2_bits][lx + ly - 1];
    auto bit = [&](int row, std::uint64_t x) {
        return (src[(std::size_t)row * sraster + x / 8] >> (7 - x % 8)) & 1;
    };
    const int top = (int)(oy * ys);
    const std::uint64_t pos = x0 + (std::uint64_t)bx * xs;
    auto ones = [&](int row) {  // the pixel's samples in one row
        int n = 0;
        for (int i = 0; i < xs; ++i)
            n += bit(row, pos + i);
        return n;
    };
    int c = 0;
    for (int r = 0; r < ys; ++r)
        c += ones(top + r);
    int raised = c;
    if (c != 0 && table[c] == 0) {
        // Samples set in the pixel's edge row and in the rows beyond it.
        auto column_run = [&](int edge, int step) {
            int n = 0;
            for (int i = 0; i < xs; ++i) {
                bool on = bit(edge, pos + i);
                for (int k = 1; k <= ys && on; ++k) {
                    on = bit(edge + step * k, pos + i);
                    n += on;
                }
            }
            return n;
        };
        // Ones running from the pixel's first sample leftwards into the
        // neighbour (its last sample rightwards), each row.
        auto side_run = [&](int row, bool left) {
            int n = 0;
            for (int i = 0; i <= xs; ++i) {
                const std::uint64_t x = left ? pos - i : pos + xs - 1 + i;
                if (!bit(row, x))
                    break;
                ++n;
            }
            return n;
        };
        if (ys > 1 && oy > 0) {
            const int u = column_run(top, -1);
            if (u <= c)
                raised += u;
        }
        if (ys > 1 && oy + 1 < out_h) {
            const int d = column_run(top + ys - 1, 1);
            if (d < c)
                raised += d;
        }
        if (xs > 1 && pos / 8 > x0 / 8) {
            int l = 0;
            for (int r = 0; r < ys; ++r)
                l += side_run(top + r, true);
            if (l < c)
                raised += l;
        }
        if (xs > 1 && bx + 1 < out_w) {
            int rr = 0;
            for (int r = 0; r < ys; ++r)
                rr += side_run(top + r, false);
            if (rr <= c)
                raised += rr;
        }
        raised = std::min(raised, maxc);
    }
    return table[raised];
}

TEST(BitmapCompress, AgreesWithSampleBySampleCounting)
{
    // Bitmaps of runs of empty and full bytes, bytes set at random and thin
    // lines and dots that the dropout rule raises, compressed 4x4 to 4 bits
    // and 2x2 to 2 bits from starts on and off byte boundaries, with widths
    // that end inside a byte and inside a run of eight bytes.
    std::uint32_t seed = 6667;
    auto rnd = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    struct Scale {
        int l, log2_bits;
    };
    int cases = 0;
    for (const Scale sc : {Scale{2, 2}, Scale{1, 1}})
        for (uint x0 : {0u, 8u, 16u, 3u, 4u, 12u})
            for (int trial = 0; trial < 40; ++trial) {
                const int ys = 1 << sc.l, groups = 3;
                const uint sraster = 48, rows = (uint)(ys * groups);
                std::vector<byte> src(sraster * rows, 0);
                for (uint r = 0; r < rows; ++r)
                    for (uint b = 0; b < sraster;) {
                        const uint kind = rnd() % 6, len = 1 + rnd() % 12;
                        for (uint k = 0; k < (kind < 3 ? len : 1) && b < sraster; ++k, ++b)
                            src[r * sraster + b] = kind == 0   ? 0x00
                                                   : kind == 1 ? 0xff
                                                   : kind == 2 ? (r % 2 ? 0xff : 0x00)
                                                   : kind == 3 ? (byte)(0x80 >> (rnd() % 8))
                                                   : kind == 4 ? (byte)rnd()
                                                               : 0x00;
                    }
                // Whole groups alike in every row now and then, so that runs
                // of eight bytes empty or full in every row come up.
                if (trial % 3 == 0)
                    for (uint r = 1; r < rows; ++r)
                        std::copy(src.begin(), src.begin() + sraster, src.begin() + r * sraster);
                const uint width =
                    (uint)((sraster * 8 - x0 - rnd() % 70) & ~(uint)((1 << sc.l) - 1));
                const uint out_w = width >> sc.l, out_h = (uint)groups;
                const uint draster = sraster;
                std::vector<byte> out(draster * out_h, 0xee);
                const qm_log2_scale_point s{sc.l, sc.l};
                bits_compress_scaled(src.data(), (int)x0, width, rows, sraster, out.data(), draster,
                                     &s, sc.log2_bits);
                const int ob = 1 << sc.log2_bits;
                for (uint oy = 0; oy < out_h; ++oy)
                    for (uint bx = 0; bx < out_w; ++bx) {
                        const uint got =
                            (out[oy * draster + bx * ob / 8] >> (8 - ob - bx * ob % 8)) &
                            ((1u << ob) - 1);
                        ASSERT_EQ(got, reference_pixel(src, sraster, x0, sc.l, sc.l, sc.log2_bits,
                                                       out_w, out_h, oy, bx))
                            << "scale " << sc.l << ", x0 " << x0 << ", trial " << trial
                            << ", group " << oy << ", pixel " << bx;
                    }
                ++cases;
            }
    EXPECT_EQ(cases, 2 * 6 * 40);
}

// Compressed in place, as the alpha buffer compresses a block and the
// character cache a glyph (the output rows over the first source rows):
// the same pixels as compressed into a buffer of their own, also where the
// dropout rule (4x4 samples to 2 bits) looks at neighbours the output has
// already passed over (a box starting in the first byte, the group above).
TEST(BitmapCompress, InPlaceGivesTheSamePixels)
{
    std::uint32_t seed = 4111;
    auto rnd = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    struct Scale {
        int l, log2_bits;
    };
    for (const Scale sc : {Scale{2, 1}, Scale{2, 2}, Scale{1, 1}})
        for (uint groups : {1u, 3u})
            for (uint x0 : {0u, 2u, 4u, 6u, 8u, 12u})
                for (int trial = 0; trial < 60; ++trial) {
                    const int ys = 1 << sc.l;
                    const uint sraster = 24, rows = (uint)ys * groups;
                    std::vector<byte> src(sraster * rows, 0);
                    // Thin lines across and down and dots, which the dropout
                    // rule raises.
                    for (byte &b : src)
                        b = rnd() % 3 == 0   ? (byte)(0x80 >> (rnd() % 8))
                            : rnd() % 4 == 0 ? (byte)rnd()
                                             : 0;
                    for (int line = 0; line < 12; ++line) {
                        const uint x = rnd() % (sraster * 8), r0 = rnd() % rows,
                                   len = 1 + rnd() % rows;
                        for (uint r = r0; r < rows && r < r0 + len; ++r)
                            src[r * sraster + x / 8] |= (byte)(0x80 >> (x % 8));
                    }
                    const uint width =
                        (uint)((sraster * 8 - x0 - rnd() % 40) & ~(uint)((1 << sc.l) - 1));
                    const uint out_w = width >> sc.l;
                    const int ob = 1 << sc.log2_bits;
                    const uint draster = (out_w * (uint)ob + 31) / 32 * 4;
                    const qm_log2_scale_point s{sc.l, sc.l};
                    std::vector<byte> apart(draster * groups, 0);
                    bits_compress_scaled(src.data(), (int)x0, width, rows, sraster, apart.data(),
                                         draster, &s, sc.log2_bits);
                    std::vector<byte> work = src;
                    bits_compress_scaled(work.data(), (int)x0, width, rows, sraster, work.data(),
                                         draster, &s, sc.log2_bits);
                    auto pixel = [&](const std::vector<byte> &v, uint oy, uint bx) {
                        return (v[oy * draster + bx * ob / 8] >> (8 - ob - bx * ob % 8)) &
                               ((1u << ob) - 1);
                    };
                    for (uint oy = 0; oy < groups; ++oy)
                        for (uint bx = 0; bx < out_w; ++bx)
                            ASSERT_EQ(pixel(work, oy, bx), pixel(apart, oy, bx))
                                << "scale " << sc.l << ", bits " << ob << ", groups " << groups
                                << ", x0 " << x0 << ", trial " << trial << ", group " << oy
                                << ", pixel " << bx;
                }
}

TEST(BitmapCompress, TwoByTwoToTwoBits)
{
    // Blocks with 0..4 set samples.
    auto src = from_rows({"..#.##.###", "......####"}, 4);
    byte out[4] = {0xee, 0xee, 0xee, 0xee};
    qm_log2_scale_point s{1, 1};
    bits_compress_scaled(src.data(), 0, 10, 2, 4, out, 4, &s, 1);
    // counts 0, 1, 2, 3, 4 -> 0, 1, 2, 2, 3; 2 bits each, then cleared bytes.
    EXPECT_EQ(out[0], 0b00011010);
    EXPECT_EQ(out[1], 0b11000000);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
}

TEST(BitmapCompress, ThinFeaturesAtFourByFour)
{
    qm_log2_scale_point s{2, 2};
    // 7 samples give 1, 6 give 0 when nothing around raises them.
    {
        auto src = from_rows({"###.", "###.", "#...", "...."}, 4);
        byte out[4] = {};
        bits_compress_scaled(src.data(), 0, 4, 4, 4, out, 4, &s, 0);
        EXPECT_EQ(out[0] & 0x80, 0x80);
        auto src6 = from_rows({"###.", "###.", "....", "...."}, 4);
        bits_compress_scaled(src6.data(), 0, 4, 4, 4, out, 4, &s, 0);
        EXPECT_EQ(out[0] & 0x80, 0);
    }
    // A one-sample vertical line through three output rows: 0 in the first
    // (4 from below is not less than 4), 1 in the others (4 from above).
    {
        std::vector<std::string> rows(12, "..#.....");
        auto src = from_rows(rows, 4);
        byte out[3 * 4] = {};
        bits_compress_scaled(src.data(), 0, 8, 12, 4, out, 4, &s, 0);
        EXPECT_EQ(out[0] & 0xc0, 0x00);
        EXPECT_EQ(out[4] & 0xc0, 0x80);
        EXPECT_EQ(out[8] & 0xc0, 0x80);
    }
    // A block at the edge of a solid area is not raised by its full neighbour.
    {
        auto src = from_rows({"...#####", "...#####", "...#####", "...#####"}, 4);
        byte out[4] = {};
        bits_compress_scaled(src.data(), 0, 8, 4, 4, out, 4, &s, 0);
        EXPECT_EQ(out[0] & 0xc0, 0x40);
    }
}

TEST(BitmapPlanes, ExtractAndExpand)
{
    // 32-bit pixels, plane at shift 8 into 8-bit pixels: byte 2 of each.
    byte src[8] = {0x11, 0x22, 0x33, 0x44, 0xaa, 0xbb, 0xcc, 0xdd};
    byte dst[4] = {0xee, 0xee, 0xee, 0xee};
    bit_plane_desc s{src, 8, 32, 0}, d{dst, 4, 8, 1};
    ASSERT_EQ(bits_extract_plane(&d, &s, 8, 2, 1), 0);
    EXPECT_EQ(dst[0], 0xee);
    EXPECT_EQ(dst[1], 0x33);
    EXPECT_EQ(dst[2], 0xcc);
    EXPECT_EQ(dst[3], 0xee);
    // 4-bit pixels to 1 bit at x = 3, keeping the other bits.
    byte s4[2] = {0x18, 0x81};  // pixels 1 8 8 1
    byte d1[1] = {0xff};
    bit_plane_desc s2{s4, 2, 4, 0}, d2{d1, 1, 1, 3};
    ASSERT_EQ(bits_extract_plane(&d2, &s2, 3, 4, 1), 0);
    EXPECT_EQ(d1[0], 0b11101101);
    // Unsupported depths fail before writing.
    bit_plane_desc bad{src, 8, 3, 0};
    EXPECT_EQ(bits_extract_plane(&d, &bad, 0, 1, 1), qm_error_rangecheck);
    bit_plane_desc bad_dest{dst, 4, 12, 0};
    EXPECT_EQ(bits_extract_plane(&bad_dest, &s, 0, 1, 1), qm_error_rangecheck);

    // Expansion: 8-bit values at shift 8 into 24-bit pixels; 2-bit into 12-bit.
    byte v8[2] = {0x12, 0xfe};
    byte out24[6] = {};
    bit_plane_desc e8{v8, 2, 8, 0}, o24{out24, 6, 24, 0};
    ASSERT_EQ(bits_expand_plane(&o24, &e8, 8, 2, 1), 0);
    EXPECT_EQ(std::vector<byte>(out24, out24 + 6), (std::vector<byte>{0, 0x12, 0, 0, 0xfe, 0}));
    byte v2[1] = {0xc0};  // 3, 0
    byte out12[3] = {};
    bit_plane_desc e2{v2, 1, 2, 0}, o12{out12, 3, 12, 0};
    ASSERT_EQ(bits_expand_plane(&o12, &e2, 4, 2, 1), 0);
    EXPECT_EQ(std::vector<byte>(out12, out12 + 3), (std::vector<byte>{0x03, 0x00, 0x00}));
    EXPECT_EQ(bits_expand_plane(&o12, &o24, 0, 1, 1), qm_error_rangecheck);
    EXPECT_EQ(bits_expand_plane(&o24, &e8, 30, 1, 1), qm_error_rangecheck);
}

TEST(BitmapBytes, CopyWithZeroPaddingBottomUp)
{
    const byte src[6] = {1, 2, 3, 4, 5, 6};
    byte dst[3 * 4];
    std::memset(dst, 0xee, sizeof dst);
    // Rows written upward from the last row of the destination.
    bytes_copy_rectangle_zero_padding(dst + 8, -4, src, 2, 2, 3);
    EXPECT_EQ(std::vector<byte>(dst, dst + 12),
              (std::vector<byte>{5, 6, 0, 0, 3, 4, 0, 0, 1, 2, 0, 0}));
    byte f[2 * 3] = {};
    bytes_fill_rectangle(f + 1, 3, 0x7f, 2, 2);
    EXPECT_EQ(std::vector<byte>(f, f + 6), (std::vector<byte>{0, 0x7f, 0x7f, 0, 0x7f, 0x7f}));
}

}  // namespace
