// The vezevevi run-length coder: the rows it writes, and a PackBits
// decoder that gives every row back.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "printers/vezevevi/vezevevi_write.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes encode(const bytes &row, bool with_data = true)
{
    // The worst case is one header byte for each 128 literal bytes begun: 300 bytes can take 303.
    // The extra byte keeps the vector from being empty for an empty row, and the check below does
    // not count it.
    bytes out(row.size() + (row.size() + 127) / 128 + 1);
    const int n = upd_rle(out.data(), with_data ? row.data() : nullptr, (int)row.size());
    EXPECT_LE((std::size_t)n, row.size() + (row.size() + 127) / 128);
    out.resize((std::size_t)n);
    return out;
}

bytes unpack(const bytes &code)
{
    bytes out;
    for (std::size_t i = 0; i < code.size();) {
        // A header c below 128 is followed by c + 1 literal bytes; above 128 it repeats the next
        // byte 257 - c times, so 0xfd gives four copies. The value 128 itself produces nothing.
        const int c = code[i++];
        if (c < 128) {
            out.insert(out.end(), code.begin() + (long)i, code.begin() + (long)i + c + 1);
            i += (std::size_t)c + 1;
        } else if (c > 128) {
            out.insert(out.end(), (std::size_t)(257 - c), code[i++]);
        }
    }
    return out;
}

TEST(VezeveviRle, WritesLiteralsAndRuns)
{
    EXPECT_EQ(encode({1, 2, 3, 4, 4, 4, 4, 5}), (bytes{0x02, 1, 2, 3, 0xfd, 4, 0x00, 5}));
    EXPECT_EQ(encode({7}), (bytes{0x00, 7}));
    EXPECT_EQ(encode({9, 9}), (bytes{0xff, 9}));
    EXPECT_EQ(encode({1, 2, 2}), (bytes{0x02, 1, 2, 2}));  // a trailing pair stays literal
    EXPECT_EQ(encode({1, 2, 2, 2}), (bytes{0x00, 1, 0xfe, 2}));
    // A run holds at most 128 bytes, so 130 zeros become 128 (0x81) and 2 (0xff). A null data
    // pointer encodes like a row of zeros.
    const bytes zeros(130, 0);
    EXPECT_EQ(encode(zeros), (bytes{0x81, 0, 0xff, 0}));
    EXPECT_EQ(encode(zeros, false), (bytes{0x81, 0, 0xff, 0}));
    EXPECT_EQ(encode(bytes(129, 0), false), (bytes{0x81, 0, 0x00, 0}));
    EXPECT_TRUE(encode({}).empty());
}

TEST(VezeveviRle, DecoderGivesEveryRowBack)
{
    std::mt19937 rng(7);
    std::vector<bytes> rows = {bytes(300, 0xaa), bytes{1, 1, 1, 2, 2, 2, 2}};
    bytes ramp(400);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (std::uint8_t)(i / 3);
    rows.push_back(ramp);
    for (int r = 0; r < 40; ++r) {
        bytes row(rng() % 700);
        // About two bytes in three are 0x55, so the rows mix runs with literals. The fixed seed
        // makes a failure repeatable.
        for (auto &b : row)
            b = (std::uint8_t)(rng() % 3 == 0 ? rng() : 0x55);
        rows.push_back(row);
    }
    for (const bytes &row : rows)
        EXPECT_EQ(unpack(encode(row)), row) << "row of " << row.size();
}

}  // namespace
