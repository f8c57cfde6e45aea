// Set-up for the path-filler tests: a 1-bit memory device on the
// failure-injecting allocator, a pure colour, an imager state carrying only
// the logical operation, and paths written in pixels.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "device/dcolor.h"
#include "device/mem_device.h"
#include "gfx/clip_fixture.h"
#include "gfx/gstate.h"
#include "gfx/path_fill.h"
#include "support/mem_text.h"

namespace gfxtest {

// Fills one path straight through a device's fill_path procedure and reads the pixels back as
// text, with # for a painted one. A test calls open for a blank device and new_path before it adds
// points, then fill, then text or the counts. Device and path are independent: calling open again
// clears the pixels and keeps the path, so one shape can be filled under two settings and
// compared.
struct FillTest : GfxTest {
    qx_device_memory dev{};
    bool opened = false;
    qx_path path{};
    bool have_path = false;
    qx_device_color black{};
    qm_imager_state is{};

    void SetUp() override
    {
        GfxTest::SetUp();
        set_nonclient_dev_color(&black, 1);
        is.logical_op = qm_lop_default;
        is.memory = mem;
    }
    void TearDown() override
    {
        if (have_path)
            qx_path_free(&path, "FillTest");
        if (opened)
            qmtest::close_mem_device(&dev);
        GfxTest::TearDown();
    }
    void open(int w, int h)
    {
        if (opened)
            qmtest::close_mem_device(&dev);
        // Reset before the open, because a failed ASSERT returns from here and TearDown must not
        // close the old device a second time.
        opened = false;
        ASSERT_GE(qmtest::open_mem_device(&dev, &mem_mono_device, mem, w, h), 0);
        opened = true;
        dev.procs.fill_rectangle(&dev, 0, 0, w, h, 0);
    }
    // A fresh empty path.
    qx_path *new_path()
    {
        if (have_path)
            qx_path_free(&path, "FillTest");
        qx_path_init_local(&path, mem);
        have_path = true;
        return &path;
    }
    // There are 256 units to a pixel and the cast cuts towards zero: 10.3 is 2636.8 units and
    // gives 2636.
    static fixed fx(double v) { return (fixed)(v * 256.0); }
    // Adds one subpath through the points (in pixels), closed or left open.
    void poly(std::initializer_list<std::pair<double, double>> pts, bool close = true)
    {
        bool first = true;
        for (const auto &p : pts) {
            if (first) {
                ASSERT_EQ(qx_path_add_point(&path, fx(p.first), fx(p.second)), 0);
            } else {
                ASSERT_EQ(qx_path_add_line(&path, fx(p.first), fx(p.second)), 0);
            }
            first = false;
        }
        if (close) {
            ASSERT_EQ(qx_path_close_subpath(&path), 0);
        }
    }
    void rect(double x0, double y0, double x1, double y1)
    {
        poly({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    }
    // Rule -1 is nonzero winding and 1 is even-odd; ax and ay are in fixed units, so 128 is half a
    // pixel. A target replaces dev for this call only.
    int fill(int rule = -1, fixed ax = 0, fixed ay = 0, float flat = 1.0f,
             const qx_clip_path *pcpath = nullptr, qx_device *target = nullptr)
    {
        const qx_fill_params params = {rule, {ax, ay}, flat};
        qx_device *d = target ? target : &dev;
        return d->procs.fill_path(d, &is, &path, &params, &black, pcpath);
    }
    // The row y1 itself is left out, so (10, 11) gives row 10 alone; -1 takes the rows down to the
    // last.
    std::string text(int y0 = 0, int y1 = -1) { return qmtest::mem_text(&dev, y0, y1); }
    // Painted pixels of one row.
    int row_count(int y)
    {
        const std::string r = qmtest::mem_text(&dev, y, y + 1);
        int n = 0;
        for (char c : r)
            n += c == '#';
        return n;
    }
    int total()
    {
        int n = 0;
        for (int y = 0; y < dev.height; ++y)
            n += row_count(y);
        return n;
    }
};

}  // namespace gfxtest
