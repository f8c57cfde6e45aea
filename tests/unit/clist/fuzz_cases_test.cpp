// Inputs the band fuzzer found, replayed on the same page: a full-page
// 24-bit printer as the target, a recorded page that holds pattern and
// halftoned colours, changed at the positions the input gives. Each must
// end, with an error or not, in bounded time.
#include <chrono>
#include <cstdint>
#include <vector>

#include "clist/clist_device.h"
#include "clist/clist_fixture.h"
#include "clist/clist_reader.h"
#include "clist/clist_record.h"
#include "device/prn_device.h"
#include "support/pattern_page.h"

namespace {

qx_color_index map_none(qx_device *, const qx_color_value cv[]) { return cv[0]; }
int map_none_back(qx_device *, qx_color_index, qx_color_value rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = 0;
    return 0;
}
const qx_device_procs procs = qdev_prn_procs(map_none, map_none_back);
const qx_device_printer proto = qdev_prn_device_body(sizeof(qx_device_printer), &procs, "bandfuzz",
                                                     10, 10, 72, 72, 0, 0, 0, 0,
                                                     qx_dci_rgb(24, 255, 256), clisttest::no_print);

constexpr int page_w = 64, page_h = 48;

struct FuzzCaseTest : clisttest::PrinterTest {
    qx_device_printer *make(int banding, int band_height, std::int32_t buffer_space = 0)
    {
        qx_device_printer *p = copy(proto, page_w, page_h);
        p->space_params.banding_type = banding;
        p->space_params.band.BandHeight = band_height;
        if (buffer_space != 0)
            p->space_params.BufferSpace = buffer_space;
        EXPECT_GE(qm_opendevice(p), 0);
        return p;
    }
};

// The page of the fuzzer, with the three-byte changes of an input applied.
TEST_F(FuzzCaseTest, ChangedPatternPagesPlayBackInBoundedTime)
{
    qx_device_printer *target = make(QX_BANDING_NEVER, 16);
    qx_device_printer *recorder = make(QX_BANDING_ALWAYS, page_h, 30000);
    qx_device *dev = recorder;
    const qm_fixed_edge left = {{int2fixed(1), 0}, {int2fixed(5), int2fixed(page_h)}},
                        right = {{int2fixed(62), 0}, {int2fixed(50), int2fixed(page_h)}};
    ASSERT_EQ(dev->procs.fill_rectangle(dev, 0, 0, page_w, page_h, 0), 0);
    ASSERT_EQ(dev->procs.fill_rectangle(dev, 3, 4, 20, 9, 0x123456), 0);
    PatternColourPage colours;
    ASSERT_EQ(colours.draw(mem(), target,
                           [&](const qx_device_color &dc) {
                               return dev->procs.fill_trapezoid(dev, &left, &right, int2fixed(2),
                                                                int2fixed(page_h - 3), false, &dc,
                                                                qm_lop_default);
                           }),
              0);
    qx_device_clist *cdev = (qx_device_clist *)recorder;
    ASSERT_EQ(clist_close_writer_and_init_reader(cdev), 0);
    std::vector<byte> page;
    ASSERT_EQ(clist_read_band_data(cdev, 0, 0, &page), 0);
    ASSERT_GT(page.size(), clist_band_data_pad);
    const std::size_t size = page.size() - clist_band_data_pad;
    ASSERT_EQ(clist_playback_band_data(cdev, page.data(), size, target, 0, 0), 0);

    struct Case {
        const char *what;
        std::vector<byte> input;  // the fuzzer's input: an odd first byte, then changes
    };
    const Case cases[] = {
        // C0Vb+wYLMEU=: a fill whose playback ran for about 22 seconds.
        {"long fill", {0x0b, 0x45, 0x5b, 0xfb, 0x06, 0x0b, 0x30, 0x45}},
    };
    for (const Case &c : cases) {
        std::vector<byte> data = page;
        for (std::size_t i = 1; i + 3 <= c.input.size(); i += 3)
            data[(c.input[i] | (std::size_t)c.input[i + 1] << 8) % size] = c.input[i + 2];
        const auto start = std::chrono::steady_clock::now();
        const int code = clist_playback_band_data(cdev, data.data(), size, target, 0, 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(code, 0) << c.what;
        EXPECT_LT(seconds, 3.0) << c.what << " took " << seconds << " s";
    }
    colours.release();
}

}  // namespace
