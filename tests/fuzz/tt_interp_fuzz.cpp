// Random TrueType programs on the bytecode interpreter. The input is read as:
// x ppem, y ppem (1 to 64 each), a byte of flags (bit 0: the font program
// gets the first part, bit 1: the control value program the second), two
// length bytes for those parts, then the programs; what is left is the glyph
// program, run on a glyph zone of 12 points in three contours. A result other
// than 0, 32 or 1024 to 1040, a crash, a hang or a sanitizer report aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "truetype/tt_fixture.h"

static bool allowed(int code) { return code == 0 || code == 32 || (code >= 1024 && code <= 1040); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    int x_ppem = 1 + data[0] % 64, y_ppem = 1 + data[1] % 64;
    uint8_t flags = data[2];
    size_t n1 = data[3], n2 = data[4];
    size_t pos = 5;
    auto take = [&](size_t n) {
        n = n < size - pos ? n : size - pos;
        std::vector<uint8_t> v(data + pos, data + pos + n);
        pos += n;
        return v;
    };
    tt_test::FaceDesc desc;
    desc.cvt = {0, 64, 128, 256, -512, 1024, 2048, 300};
    desc.maxTwilightPoints = 6;
    if (flags & 1)
        desc.fpgm = take(n1);
    if (flags & 2)
        desc.prep = take(n2);
    std::vector<uint8_t> glyph(data + pos, data + size);

    tt_test::Machine m;
    int code = m.open(tt_test::build_sfnt(desc));
    if (!allowed(code))
        std::abort();
    code = m.set_size(x_ppem, y_ppem);
    if (!allowed(code))
        std::abort();
    m.load();
    m.set_points({0,   0,   640, 0,   640, 640, 0,    640, 100, 100, 300, 120,
                  280, 400, 90,  380, -50, 900, 1200, -70, 5,   5,   0,   0},
                 {3, 7, 11});
    if (!glyph.empty()) {
        code = m.run(glyph);
        if (!allowed(code))
            std::abort();
    }
    m.save();
    return 0;
}
