// Set-up for the tests of the default drawing procedures: open recording
// devices, pure device colours, a device colour that logs its fills, and a
// bitmap the logged rectangles can be replayed into.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/dcolor.h"
#include "device/default_draw.h"
#include "device/device_fixture.h"

namespace devtest {

struct DrawTest : DeviceTest {
    std::vector<qx_device *> devices;

    void TearDown() override
    {
        for (qx_device *d : devices)
            qx_device_retain(d, false);
        devices.clear();
        EXPECT_EQ(used(), baseline) << "everything freed";
        DeviceTest::TearDown();
    }
    // An open recording device that the fixture releases.
    qmtest::RecordingDevice *open_recorder(int w, int h, const qx_device_color_info &ci,
                                           unsigned record = 0)
    {
        qmtest::RecordingDevice *d = qmtest::make_recording_device(mem(), &log, w, h, ci, record);
        EXPECT_NE(d, nullptr);
        if (d == nullptr)
            return nullptr;
        devices.push_back(d);
        EXPECT_GE(qm_opendevice(d), 0);
        return d;
    }
    static qx_device_color pure(qx_color_index c)
    {
        qx_device_color dc;
        set_nonclient_dev_color(&dc, c);
        return dc;
    }
};

// The pixels the logged "fill_rectangle x y w h c" lines cover (empty
// rectangles cover none); a pixel painted twice is reported in twice.
inline std::multiset<std::pair<int, int>> painted(const std::vector<std::string> &log)
{
    std::multiset<std::pair<int, int>> px;
    for (const std::string &line : log) {
        int x, y, w, h;
        if (std::sscanf(line.c_str(), "fill_rectangle %d %d %d %d", &x, &y, &w, &h) != 4)
            continue;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                px.insert({i, j});
    }
    return px;
}

// A device colour of its own type that logs every fill it is asked for.
struct LoggingColor {
    static std::vector<std::string> *sink;
    static int fill(const qx_device_color *, int x, int y, int w, int h, qx_device *,
                    qm_logical_op_t lop, const qx_rop_source_t *)
    {
        char buf[96];
        std::snprintf(buf, sizeof buf, "dc_fill %d %d %d %d %x", x, y, w, h, lop);
        sink->push_back(buf);
        return 0;
    }
    static int masked(const qx_device_color *, const byte *, int data_x, int raster, qx_bitmap_id,
                      int x, int y, int w, int h, qx_device *, qm_logical_op_t lop, bool invert)
    {
        char buf[96];
        std::snprintf(buf, sizeof buf, "dc_masked %d %d %d %d %d %d %x %d", data_x, raster, x, y, w,
                      h, lop, invert ? 1 : 0);
        sink->push_back(buf);
        return 0;
    }
    static constexpr qx_device_color_type type = {&st_bytes,
                                                  qx_dc_no_save_dc,
                                                  qx_dc_no_get_dev_halftone,
                                                  qx_dc_no_get_phase,
                                                  nullptr,
                                                  fill,
                                                  masked,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  qx_dc_no_get_nonzero_comps};
    static qx_device_color make(std::vector<std::string> *log)
    {
        sink = log;
        qx_device_color dc{};
        dc.type = &type;
        return dc;
    }
};
inline std::vector<std::string> *LoggingColor::sink = nullptr;

}  // namespace devtest
