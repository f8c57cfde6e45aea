// The Plan 9 image coder on its own: the codes it makes for chosen lines,
// blocks that decode by themselves, and a line too long for a block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/plan9_image.h"

namespace {

struct block {
    int ymax;
    std::vector<unsigned char> codes;
};

// Codes lines into a temporary file and splits it into its blocks.
int code_lines(const std::vector<std::vector<unsigned char>> &lines, int width_bytes,
               std::vector<block> *blocks)
{
    FILE *f = std::tmpfile();
    qx_p9_coder *c = new qx_p9_coder;
    int code = qx_p9_begin(c, f, 3, width_bytes, (int)lines.size(), width_bytes);
    for (const auto &l : lines)
        if (code >= 0)
            code = qx_p9_write_line(c, l.data());
    if (code >= 0)
        code = qx_p9_finish(c);
    delete c;
    std::rewind(f);
    std::string all;
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        all.push_back((char)ch);
    std::fclose(f);
    std::size_t pos = 11 + 60;
    while (pos + 24 <= all.size()) {
        block b;
        b.ymax = std::atoi(all.substr(pos, 12).c_str());
        const std::size_t n = (std::size_t)std::atoi(all.substr(pos + 12, 12).c_str());
        b.codes.assign(all.begin() + (std::ptrdiff_t)pos + 24,
                       all.begin() + (std::ptrdiff_t)(pos + 24 + n));
        blocks->push_back(b);
        pos += 24 + n;
    }
    EXPECT_EQ(pos, all.size());
    return code;
}

// Decodes one block alone; a copy from before its start fails the test.
std::vector<unsigned char> decode(const block &b)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < b.codes.size();) {
        const unsigned char x = b.codes[i];
        if (x & 0x80) {
            const std::size_t n = (x & 0x7f) + 1u;
            out.insert(out.end(), b.codes.begin() + (std::ptrdiff_t)i + 1,
                       b.codes.begin() + (std::ptrdiff_t)(i + 1 + n));
            i += 1 + n;
        } else {
            const std::size_t n = (x >> 2) + 3u;
            const std::size_t d = (((x & 3u) << 8) | b.codes[i + 1]) + 1u;
            EXPECT_LE(d, out.size());
            if (d > out.size())
                return out;
            for (std::size_t k = 0; k < n; ++k)
                out.push_back(out[out.size() - d]);
            i += 2;
        }
    }
    return out;
}

// n bytes that do not repeat (a linear congruential sequence from seed).
std::vector<unsigned char> random_bytes(std::size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (auto &b : v) {
        seed = seed * 1103515245u + 12345u;
        b = (unsigned char)(seed >> 16);
    }
    return v;
}

TEST(Plan9Coder, EqualBytesAfterALiteralAreOneCopyOfDistanceOne)
{
    std::vector<unsigned char> line(35, 2);
    line[0] = 1;
    std::vector<block> blocks;
    ASSERT_EQ(code_lines({line}, 35, &blocks), 0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].ymax, 1);
    // Two literals (1, 2), then 33 bytes copied from 1 back.
    const std::vector<unsigned char> want = {0x81, 1, 2, (33 - 3) << 2, 0};
    EXPECT_EQ(blocks[0].codes, want);
}

TEST(Plan9Coder, LiteralRunsStopAt128AndLinesMatchTheLineAbove)
{
    const std::vector<unsigned char> line = random_bytes(300, 12345);
    std::vector<block> blocks;
    ASSERT_EQ(code_lines({line, line}, 300, &blocks), 0);
    ASSERT_EQ(blocks.size(), 1u);
    const auto out = decode(blocks[0]);
    ASSERT_EQ(out.size(), 600u);
    EXPECT_TRUE(std::equal(line.begin(), line.end(), out.begin()));
    EXPECT_TRUE(std::equal(line.begin(), line.end(), out.begin() + 300));
    // The first line: runs of 128, 128 and 44 literals.
    EXPECT_EQ(blocks[0].codes[0], 0xff);
    EXPECT_EQ(blocks[0].codes[129], 0xff);
    EXPECT_EQ(blocks[0].codes[258], 0x80 | 43);
    // The second line: copies of 300 bytes back.
    EXPECT_EQ(blocks[0].codes[303], (31 << 2) | (299 >> 8));
    EXPECT_EQ(blocks[0].codes[304], 299 & 0xff);
}

TEST(Plan9Coder, FullBlocksAreSplitAtLinesAndEachDecodesAlone)
{
    // Lines that do not repeat: about 1010 code bytes each, six to a block.
    std::vector<std::vector<unsigned char>> lines;
    for (unsigned y = 0; y < 20; ++y)
        lines.push_back(random_bytes(1000, 7 + y));
    std::vector<block> blocks;
    ASSERT_EQ(code_lines(lines, 1000, &blocks), 0);
    ASSERT_GT(blocks.size(), 1u);
    int y = 0;
    for (const auto &b : blocks) {
        EXPECT_LE(b.codes.size(), QX_P9_BLOCK_SIZE);
        const auto out = decode(b);
        ASSERT_EQ(out.size(), (std::size_t)(b.ymax - y) * 1000);
        for (int k = y; k < b.ymax; ++k)
            EXPECT_TRUE(std::equal(lines[(std::size_t)k].begin(), lines[(std::size_t)k].end(),
                                   out.begin() + (std::ptrdiff_t)(k - y) * 1000));
        y = b.ymax;
    }
    EXPECT_EQ(y, 20);
}

TEST(Plan9Coder, ALineWhoseCodesExceedABlockIsALimitcheck)
{
    const std::vector<unsigned char> line = random_bytes(7000, 3);
    std::vector<block> blocks;
    EXPECT_LT(code_lines({line}, 7000, &blocks), 0);
    EXPECT_TRUE(blocks.empty());
}

}  // namespace
