// Halftoning rows with well-tempered screens at output time: threshold bytes
// of cell samples and the bits a row gets against them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/special_devices.h"
#include "halftone/wts.h"

namespace {

TEST(WtsThreshold, SamplesScaleToThresholdBytes)
{
    EXPECT_EQ(wts_threshold_byte(0), 0);
    EXPECT_EQ(wts_threshold_byte(36848), 254);
    EXPECT_EQ(wts_threshold_byte(32759), 226);
    // Beyond the range the byte saturates instead of wrapping.
    EXPECT_EQ(wts_threshold_byte(65535), 255);
}

// A rectangle screen of one row of cells with the given thresholds.
struct plane_fixture {
    qx_wts_plane plane{};
    std::vector<byte> cell;
    explicit plane_fixture(const std::vector<byte> &thresholds)
    {
        const int w = (int)thresholds.size();
        std::vector<byte> buf(20 + 2 * (std::size_t)w);
        const std::int32_t head[5] = {2, w, 1, 0, 0};
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 4; ++k)
                buf[4 * (std::size_t)i + k] = (byte)((std::uint32_t)head[i] >> (8 * k));
        plane.wts = qm_wts_from_buf(buf.data(), (int)buf.size());
        cell.resize((std::size_t)w + 7);
        for (int k = 0; k < w + 7; ++k)
            cell[(std::size_t)k] = thresholds[(std::size_t)(k % w)];
        plane.cell = cell.data();
        plane.cell_stride = w + 7;
    }
    ~plane_fixture() { qm_wts_free_screen(plane.wts); }
};

TEST(WtsHalftoneLine, NoInkSetsNoBitAndFullInkSetsEveryBit)
{
    // Thresholds 0 and 254 in turn: 0 never exceeds either, 255 exceeds both.
    plane_fixture p({0, 254, 0, 254, 0, 254, 0, 254});
    ASSERT_NE(p.plane.wts, nullptr);
    qx_wts_plane planes[4] = {p.plane, p.plane, p.plane, p.plane};
    const int width = 20;
    std::vector<byte> in(4 * (std::size_t)width), out(4 * 3, 0xAA);
    for (int x = 0; x < width; ++x) {
        in[4 * (std::size_t)x + 0] = 0;    // cyan: none
        in[4 * (std::size_t)x + 1] = 255;  // magenta: full
        in[4 * (std::size_t)x + 2] = 1;    // yellow: above 0 only
        in[4 * (std::size_t)x + 3] = (byte)(x < 10 ? 255 : 0);
    }
    wts_halftone_line_8(planes, 0, width, 4, 0, 0, out.data(), in.data());
    const std::vector<byte> want = {0x00, 0x00, 0x00,   // cyan
                                    0xff, 0xff, 0xf0,   // magenta, the bits past 20 clear
                                    0xaa, 0xaa, 0xa0,   // yellow at the 0 thresholds
                                    0xff, 0xc0, 0x00};  // black in the first 10 pixels
    EXPECT_EQ(out, want);
}

}  // namespace
