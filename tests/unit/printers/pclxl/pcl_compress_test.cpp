// The PCL row compressors, checked by decoding what they write: method 2
// back to the row (padded, or with up to three trailing zeros dropped),
// method 3 against its seed row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "printers/pclxl/pcl_compress.h"

namespace {

using Bytes = std::vector<byte>;

// A method-2 stream back to bytes; a repeat shorter than 3 or the no-op
// byte 128 counts as a fault of the encoder.
Bytes decode_mode2(const byte *p, int n, std::string *fault)
{
    Bytes out;
    const byte *end = p + n;
    while (p < end) {
        // The control byte is signed: 0..127 precedes c + 1 literal bytes, -1..-127 means 1 - c
        // copies of the next byte. 0xfe is -2 and gives three copies.
        const int c = (signed char)*p++;
        if (c >= 0) {
            // The length is tested before the copy, so a bad count ends the decoding instead of
            // reading beyond the stream.
            if (end - p < c + 1) {
                *fault = "literal past the end";
                break;
            }
            out.insert(out.end(), p, p + c + 1);
            p += c + 1;
        } else if (c == -128) {
            *fault = "no-op byte";
        } else {
            if (p == end) {
                *fault = "repeat past the end";
                break;
            }
            // A short repeat is only noted and decoding goes on, so the caller can still compare
            // the bytes. Faults are written but not cleared here; the caller passes an empty
            // string.
            if (1 - c < 3)
                *fault = "repeat of two";
            out.insert(out.end(), (size_t)(1 - c), *p++);
        }
    }
    return out;
}

// A method-3 stream applied to seed.
void decode_mode3(const byte *p, int n, Bytes &seed, std::string *fault)
{
    const byte *end = p + n;
    size_t pos = 0;
    while (p < end) {
        const int cmd = *p++;
        // The top three bits hold the count less one, so a command replaces 1 to 8 bytes; the low
        // five hold the number of bytes to skip first.
        const int count = (cmd >> 5) + 1;
        size_t offset = cmd & 31;
        // An offset of 31 says that more bytes follow, each added until one is not 255. Exactly 31
        // therefore needs a closing 0, and 286 is 31, 255, 0.
        if (offset == 31) {
            int b;
            do {
                if (p == end) {
                    *fault = "offset past the end";
                    return;
                }
                b = *p++;
                offset += (size_t)b;
            } while (b == 255);
        }
        // Offsets count from the end of the previous replacement, not from the start of the row,
        // which is why pos also moves past the replaced bytes below.
        pos += offset;
        if (end - p < count || pos + (size_t)count > seed.size()) {
            *fault = "replacement past the end";
            return;
        }
        std::memcpy(seed.data() + pos, p, (size_t)count);
        p += count;
        pos += (size_t)count;
    }
}

struct Row {
    const char *what;
    Bytes bytes;
};

// Each pair is a length and a value: {{2, 1}, {1, 9}} gives 1, 1, 9.
Bytes runs(std::initializer_list<std::pair<int, byte>> parts)
{
    Bytes b;
    for (const auto &[n, v] : parts)
        b.insert(b.end(), (size_t)n, v);
    return b;
}

// Both steps in use, 7 and 1, are odd, so values repeat only after 256 bytes and neighbours always
// differ, leaving no run to find.
Bytes distinct(int n, int step = 7)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back((byte)(i * step + 1));
    return b;
}

std::vector<Row> rows()
{
    std::uint32_t r = 12345;
    Bytes noise;
    for (int i = 0; i < 1001; ++i) {
        r = r * 1103515245u + 12345u;
        noise.push_back((byte)((r >> 16) % 3));  // many short runs
    }
    return {
        {"empty", {}},
        {"one byte", {0x5a}},
        {"one zero", {0}},
        {"all zero", Bytes(640, 0)},
        {"all zero, odd length", Bytes(13, 0)},
        {"all distinct", distinct(300)},
        {"distinct, not a multiple of 4", distinct(129)},
        {"runs of every length near the limits",
         runs({{1, 1}, {2, 2}, {3, 3}, {127, 4}, {128, 5}, {129, 6}, {300, 7}, {2, 8}})},
        {"pairs", runs({{2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {1, 9}})},
        {"literal of 127 then 128 distinct", distinct(255, 1)},
        {"trailing zeros", runs({{5, 9}, {1, 0}, {2, 7}, {6, 0}})},
        {"text-like noise", noise},
    };
}

TEST(PclMode2, DecodesToTheRow)
{
    for (const Row &row : rows()) {
        const size_t n = row.bytes.size();
        // The compressor takes whole 32-bit words, so the length is rounded up to a multiple of 4:
        // 13 becomes 16, with zeros in the added bytes.
        const size_t padded = (n + 3) & ~size_t(3);
        // One word more than the row is allocated and keeps its nonzero pattern, so a compressor
        // that runs past the end yields bytes the comparison rejects.
        std::vector<std::uint32_t> words(padded / 4 + 1, 0xdeadbeef);
        std::memset(words.data(), 0, padded);
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (n != 0)
            std::memcpy(words.data(), row.bytes.data(), n);
        Bytes expected(padded, 0);
        if (n != 0)
            std::memcpy(expected.data(), row.bytes.data(), n);
        // Sixteen spare bytes beyond the bound let a small overrun land inside the buffer, where
        // the 0xee filling shows it.
        Bytes out(qdev_pcl_mode2_bound((uint)padded) + 16, 0xee);
        for (const bool pad : {true, false}) {
            // The filling is renewed for each pass, or output left by the padded pass could hide a
            // stray write or cause a false alarm.
            std::fill(out.begin(), out.end(), 0xee);
            const int len = qdev_pcl_mode2compress_padded(words.data(), words.data() + padded / 4,
                                                          out.data(), pad);
            ASSERT_GE(len, 0) << row.what;
            EXPECT_LE((uint)len, qdev_pcl_mode2_bound((uint)padded)) << row.what;
            // This limit allows one control byte for every 127 bytes begun: 640 bytes may take
            // 646.
            EXPECT_LE((size_t)len, padded + (padded + 126) / 127) << row.what;
            EXPECT_EQ(out[(size_t)len], 0xee) << row.what << ": wrote past its count";
            std::string fault;
            const Bytes got = decode_mode2(out.data(), len, &fault);
            EXPECT_EQ(fault, "") << row.what;
            if (pad) {
                EXPECT_EQ(got, expected) << row.what;
                continue;
            }
            // Without the pad flag only trailing zeros go, at most three.
            ASSERT_LE(got.size(), padded) << row.what;
            EXPECT_LE(padded - got.size(), 3u) << row.what;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << row.what;
            for (size_t i = got.size(); i < padded; ++i)
                EXPECT_EQ(expected[i], 0) << row.what << " byte " << i;
            // Dropping is required, not just allowed: a row that ends in zero must come back at
            // least one byte shorter.
            if (padded != 0 && expected.back() == 0) {
                EXPECT_LT(got.size(), padded) << row.what << ": trailing zero kept";
            }
        }
    }
}

TEST(PclMode3, DecodesAgainstTheSeed)
{
    struct Case {
        const char *what;
        Bytes seed, row;
    };
    std::vector<Case> cases;
    for (const Row &row : rows()) {
        const size_t n = row.bytes.size();
        // Each row is tried against a zero seed, against itself, and against a copy of itself with
        // scattered changes.
        cases.push_back({row.what, Bytes(n, 0), row.bytes});
        cases.push_back({row.what, row.bytes, row.bytes});  // nothing changes
        Bytes changed = row.bytes;
        // The steps vary with i (0, 1, 3, 7, 15, 31, 63, 87), giving gaps of many sizes, and XOR
        // with a nonzero value guarantees that each touched byte differs.
        for (size_t i = 0; i < n; i += 1 + i % 40)
            changed[i] ^= 0x81;
        cases.push_back({row.what, row.bytes, changed});
    }
    // Gaps of 30, 31, 285, 286 and 600 unchanged bytes, and a change of 20.
    Bytes seed(1200, 0x11), row = seed;
    // A gap runs from the byte after one change to the next change: 62 - 31 = 31, 348 - 63 = 285,
    // 635 - 349 = 286. These lie on both sides of the points where another offset byte is needed.
    for (size_t at : {30u, 62u, 348u, 635u, 1236u - 1})
        if (at < row.size())
            row[at] = 0x22;
    // Twenty bytes exceed the 8 of one command, so the change has to be split over at least three.
    for (size_t i = 1100; i < 1120; ++i)
        row[i] = 0x33;
    cases.push_back({"long gaps", seed, row});
    for (const Case &c : cases) {
        // The compressor overwrites the seed it is given, so it works on a copy; c.seed is needed
        // unchanged for the decoding below.
        Bytes prev = c.seed;
        Bytes out(qdev_pcl_mode3_bound((uint)c.row.size()) + 16, 0xee);
        const int len =
            qdev_pcl_mode3compress((int)c.row.size(), c.row.data(), prev.data(), out.data());
        ASSERT_GE(len, 0) << c.what;
        EXPECT_LE((uint)len, qdev_pcl_mode3_bound((uint)c.row.size())) << c.what;
        EXPECT_EQ(out[(size_t)len], 0xee) << c.what;
        EXPECT_EQ(prev, c.row) << c.what << ": the seed is the row afterwards";
        if (c.seed == c.row) {
            EXPECT_EQ(len, 0) << c.what;
        }
        Bytes decoded = c.seed;
        std::string fault;
        decode_mode3(out.data(), len, decoded, &fault);
        EXPECT_EQ(fault, "") << c.what;
        EXPECT_EQ(decoded, c.row) << c.what;
    }
}

}  // namespace
