// LIPS IV numbers, row compressors and paper codes.
#include "printers/lips/lips.h"

#include <array>
#include <cstdlib>

namespace {

// Standard paper sizes by their short and long sides in points, with their
// codes. The table holds no rows yet: every page goes out as the custom
// size with its dimensions, which LIPS IV printers accept. Rows taken from a
// vetted LIPS IV reference need no other change.
struct lips_paper {
    int short_side, long_side, code;
};
constexpr std::array<lips_paper, 0> lips_paper_table{};

}  // namespace

int lips_int_encode(int value, uint8_t out[4])
{
    // Bits above the 22 that four bytes hold are dropped by the 6-bit groups.
    const unsigned long a = (unsigned long)std::labs((long)value);
    const int n = a <= 15 ? 1 : a <= 1023 ? 2 : a <= 65535 ? 3 : 4;
    unsigned long high = a >> 4;
    for (int i = n - 2; i >= 0; --i) {
        out[i] = (uint8_t)(0x40 | (high & 0x3f));
        high >>= 6;
    }
    out[n - 1] = (uint8_t)(0x20 | (value >= 0 ? 0x10 : 0) | (a & 0x0f));
    return n;
}

int lips_packbits_encode(const uint8_t *data, uint8_t *out, int length)
{
    int o = 0, i = 0;
    while (i < length) {
        int run = 1;
        while (i + run < length && run < 128 && data[i + run] == data[i])
            ++run;
        if (run >= 2) {
            out[o++] = (uint8_t)(1 - run);
            out[o++] = data[i];
            i += run;
            continue;
        }
        // A literal run up to the next pair of equal bytes.
        int lit = 1;
        while (i + lit < length && lit < 128 &&
               !(i + lit + 1 < length && data[i + lit] == data[i + lit + 1]))
            ++lit;
        out[o++] = (uint8_t)(lit - 1);
        for (int k = 0; k < lit; ++k)
            out[o++] = data[i + k];
        i += lit;
    }
    return o;
}

int lips_rle_encode(const uint8_t *data, uint8_t *out, int length)
{
    int o = 0, i = 0;
    while (i < length) {
        int run = 1;
        while (i + run < length && run < 256 && data[i + run] == data[i])
            ++run;
        out[o++] = (uint8_t)(run - 1);
        out[o++] = data[i];
        i += run;
    }
    return o;
}

int lips_media_selection(int width, int height)
{
    const bool landscape = width > height;
    const int s = landscape ? height : width, l = landscape ? width : height;
    int code = 80;
    for (const lips_paper &row : lips_paper_table)
        if (row.short_side == s && row.long_side == l) {
            code = row.code;
            break;
        }
    return code + (landscape ? 1 : 0);
}
