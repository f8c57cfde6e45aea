// LIPS IV numbers, the two row compressors and the paper codes.
#include <gtest/gtest.h>

#include <vector>

#include "printers/lips/lips.h"

namespace {

// The count returned by lips_int_encode sets the vector's length, so a code that is one byte too
// long or too short fails the comparison just as a wrong byte does.
std::vector<uint8_t> encode(int v)
{
    // Four bytes are the longest code the tests expect: three groups of 6 bits and a last one of 4
    // bits make 22.
    uint8_t buf[4];
    const int n = lips_int_encode(v, buf);
    return std::vector<uint8_t>(buf, buf + n);
}

// The reader's side: 6-bit groups while the byte is 0x40..0x7F, then the
// last byte with the sign and the low 4 bits.
int decode(const std::vector<uint8_t> &b, size_t *used)
{
    unsigned a = 0;
    size_t i = 0;
    // The last byte lies below 0x40 and ends the loop, so b must contain one. 0x46 0x34 gives a =
    // 6, then 6 * 16 + 4 = 100, and bit 0x10 of 0x34 makes it positive.
    while (b[i] >= 0x40) {
        a = (a << 6) | (b[i] & 0x3f);
        ++i;
    }
    a = (a << 4) | (b[i] & 0x0f);
    *used = i + 1;
    return (b[i] & 0x10) ? (int)a : -(int)a;
}

TEST(LipsNumber, Examples)
{
    const struct {
        int v;
        std::vector<uint8_t> bytes;
    } cases[] = {{0, {0x30}},
                 {5, {0x35}},
                 {-5, {0x25}},
                 {15, {0x3f}},
                 {16, {0x41, 0x30}},
                 {-16, {0x41, 0x20}},
                 {100, {0x46, 0x34}},
                 {1023, {0x7f, 0x3f}},
                 {1024, {0x41, 0x40, 0x30}},
                 {3277, {0x43, 0x4c, 0x3d}},
                 {65536, {0x41, 0x40, 0x40, 0x30}},
                 // 2^22 + 5: four bytes, the bit above 22 lost.
                 {(1 << 22) + 5, {0x40, 0x40, 0x40, 0x35}}};
    for (const auto &c : cases)
        EXPECT_EQ(encode(c.v), c.bytes) << c.v;
}

TEST(LipsNumber, RoundTripsUpTo22Bits)
{
    const int max = (1 << 22) - 1;
    for (int v = -max; v <= max; v += 997) {
        // Steps of 997 from -max do not land on max, so both ends of the range are encoded by
        // name.
        for (int w : {v, max, -max}) {
            const std::vector<uint8_t> b = encode(w);
            size_t used = 0;
            ASSERT_EQ(decode(b, &used), w);
            // decode stops at the first byte below 0x40 and would ignore bytes after it; this
            // catches them.
            ASSERT_EQ(used, b.size());
        }
    }
}

std::vector<uint8_t> packbits(const std::vector<uint8_t> &in)
{
    // Pairs between single bytes are the costly input: {1, 2, 2, 3} grows from 4 bytes to 6. The 2
    // extra bytes matter for short rows, as one byte needs a count and a value while 1 * 3 / 2 is
    // 1.
    std::vector<uint8_t> out(in.size() * 3 / 2 + 2);
    out.resize(lips_packbits_encode(in.data(), out.data(), (int)in.size()));
    return out;
}

std::vector<uint8_t> rle(const std::vector<uint8_t> &in)
{
    // Each run takes two bytes, its length less one and its value, so a row without repeats
    // doubles.
    std::vector<uint8_t> out(in.size() * 2 + 2);
    out.resize(lips_rle_encode(in.data(), out.data(), (int)in.size()));
    return out;
}

std::vector<uint8_t> unpackbits(const std::vector<uint8_t> &b)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < b.size();) {
        // Read as signed, 0..127 announces c + 1 literal bytes and a negative c announces 1 - c
        // copies of the next byte: 0xf7 is -9, hence ten copies.
        const int c = (int8_t)b[i];
        if (c >= 0) {
            out.insert(out.end(), b.begin() + i + 1, b.begin() + i + 2 + c);
            i += 2 + c;
        } else {
            out.insert(out.end(), 1 - c, b[i + 1]);
            i += 2;
        }
    }
    return out;
}

TEST(LipsCompress, Examples)
{
    EXPECT_EQ(packbits(std::vector<uint8_t>(10, 0)), (std::vector<uint8_t>{0xf7, 0x00}));
    EXPECT_EQ(packbits({1, 2, 3}), (std::vector<uint8_t>{0x02, 1, 2, 3}));
    EXPECT_EQ(packbits({1, 2, 2, 3}), (std::vector<uint8_t>{0x00, 1, 0xff, 2, 0x00, 3}));
    EXPECT_EQ(rle({1, 2, 3}), (std::vector<uint8_t>{0, 1, 0, 2, 0, 3}));
    EXPECT_EQ(rle({7, 7, 7, 9}), (std::vector<uint8_t>{2, 7, 0, 9}));
    // Runs are cut at 128 (PackBits) and 256 (run length) bytes.
    EXPECT_EQ(packbits(std::vector<uint8_t>(130, 5)), (std::vector<uint8_t>{0x81, 5, 0xff, 5}));
    EXPECT_EQ(rle(std::vector<uint8_t>(300, 5)), (std::vector<uint8_t>{255, 5, 43, 5}));
}

TEST(LipsCompress, PackBitsRoundTripsWithinItsBound)
{
    std::vector<uint8_t> in;
    unsigned seed = 1;
    for (int i = 0; i < 5000; ++i) {
        // Unsigned arithmetic wraps, so the noise is the same on every run.
        seed = seed * 1103515245 + 12345;
        // Stretches of noise and of runs.
        in.push_back((i / 300) % 2 ? (uint8_t)(seed >> 16) : (uint8_t)(i / 37));
    }
    const std::vector<uint8_t> p = packbits(in);
    EXPECT_LE(p.size(), in.size() * 3 / 2);
    EXPECT_EQ(unpackbits(p), in);
}

TEST(LipsPaper, CustomSizes)
{
    EXPECT_EQ(lips_media_selection(595, 842), 80);
    EXPECT_EQ(lips_media_selection(842, 595), 81);
    // Only a width above the height gives 81; a square page counts as upright.
    EXPECT_EQ(lips_media_selection(612, 612), 80);
}

}  // namespace
