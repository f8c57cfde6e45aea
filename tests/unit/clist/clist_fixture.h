// The command-list tests' printers: a test body whose colours map as black
// and white and whose pages print nothing, and a fixture that copies
// printers and closes and releases them when the test ends.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

#include "device/device_fixture.h"
#include "device/prn_device.h"

namespace clisttest {

inline qx_color_index map_mono(qx_device *, const qx_color_value cv[]) { return cv[0] ? 0 : 1; }
inline int map_mono_back(qx_device *, qx_color_index c, qx_color_value rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = c ? 0 : qx_max_color_value;
    return 0;
}
inline int no_print(qx_device_printer *, FILE *) { return 0; }
inline const qx_device_procs test_procs = qdev_prn_procs(map_mono, map_mono_back);

struct PrinterTest : devtest::DeviceTest {
    std::vector<qx_device *> devices;
    void TearDown() override
    {
        for (qx_device *d : devices) {
            if (d->is_open)
                qm_closedevice(d);
            qx_device_retain(d, false);
        }
        DeviceTest::TearDown();
    }
    // Closes and releases one of the copies before the test ends, as a test
    // that makes many printers must (each holds its page or band buffer).
    void release(qx_device *dev)
    {
        const auto it = std::find(devices.begin(), devices.end(), dev);
        ASSERT_NE(it, devices.end());
        devices.erase(it);
        if (dev->is_open)
            qm_closedevice(dev);
        qx_device_retain(dev, false);
    }
    // A closed copy of proto of w x h, released when the test ends.
    qx_device_printer *copy(const qx_device_printer &proto, int w, int h)
    {
        qx_device *dev = nullptr;
        EXPECT_EQ(qm_copydevice(&dev, &proto, mem()), 0);
        devices.push_back(dev);
        qx_device_set_width_height(dev, w, h);
        return static_cast<qx_device_printer *>(dev);
    }
};

}  // namespace clisttest
