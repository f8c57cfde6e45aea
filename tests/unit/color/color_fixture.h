// A graphics state on the failure-injecting allocator with recording devices
// whose colour model the test chooses: gray, RGB and CMYK with a linear
// encoding, so that a colour index shows every component.
#pragma once

#include "color/color_map.h"
#include "color/color_space.h"
#include "color/transfer.h"
#include "device/device_color.h"
#include "gfx/gstate_fixture.h"
#include "stream/iodev.h"

namespace colortest {

struct ColorTest : gfxtest::GstateTest {
    // Installed Device spaces take the default profiles from %rom%.
    void SetUp() override
    {
        GstateTest::SetUp();
        ASSERT_EQ(qm_iodev_init(heap), 0);
    }
    // A recording device with the colour information, encoded linearly (the
    // default encoder and decoder on packed fields), made current.
    qx_device *set_linear_device(const qx_device_color_info &ci, int w = 8, int h = 8)
    {
        qmtest::RecordingDevice *dev = qmtest::make_recording_device(mem, &log, w, h, ci);
        EXPECT_NE(dev, nullptr);
        if (dev == nullptr)
            return nullptr;
        set_linear_color_bits_mask_shift(dev);
        dev->color_info.separable_and_linear = QX_CINFO_SEP_LIN;
        dev->procs.encode_color = qx_default_encode_color;
        dev->procs.decode_color = qx_default_decode_color;
        qx_device_decache_colors(dev);
        EXPECT_GE(qm_setdevice_no_erase(pgs, dev), 0);
        qx_device_retain(dev, false);
        qx_set_cmap_procs(pgs, pgs->device);
        return pgs->device;
    }
    qx_device *set_gray8() { return set_linear_device(qx_dci_gray(8)); }
    qx_device *set_gray_device(int w, int h, int depth = 8)
    {
        return set_linear_device(qx_dci_gray(depth), w, h);
    }
    qx_device *set_rgb24() { return set_linear_device(qx_dci_rgb(24, 255, 256)); }
    // 8 bits each, cyan in the top byte.
    qx_device *set_cmyk32() { return set_linear_device(qx_dci_cmyk(32, 255, 256)); }
    qx_device_color *dc() { return pgs->color[0].device_color; }
    qm_client_color *cc() { return pgs->color[0].client_color; }
};

// Transfer procedures of the tests.
inline float one_minus(double x, const qx_transfer_map *) { return (float)(1 - x); }
inline float half(double x, const qx_transfer_map *) { return (float)(x / 2); }
inline float minus_two(double, const qx_transfer_map *) { return -2.0f; }
inline float square(double x, const qx_transfer_map *) { return (float)(x * x); }

}  // namespace colortest
