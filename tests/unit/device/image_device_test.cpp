// Image devices made from a matrix and a table of colours.
#include <gtest/gtest.h>

#include <vector>

#include "device/device_fixture.h"
#include "device/image_device.h"

namespace {

using devtest::DeviceTest;

// Checks how a matrix and a colour table turn into the depth, colour model, resolution and palette
// of an image device. Each test builds a device through the fixture's make, reads its fields or
// its map_color_rgb procedure without opening it, and hands it to release. Refused input yields a
// null device, so the table-driven loops compare the error code first and then skip the remaining
// checks.
const qm_matrix identity = {1, 0, 0, 1, 0, 0};

struct ImageDevice : DeviceTest {
    // The count is passed separately from the vector, so a case can state a count that disagrees
    // with the bytes supplied, such as 5 for a two-byte table.
    qx_device *make(const std::vector<byte> &colors, int count, const qm_matrix &m = identity,
                    uint w = 10, uint h = 10, int *pcode = nullptr)
    {
        qx_device *dev = nullptr;
        int code =
            qm_makewordimagedevice(&dev, &m, w, h, colors.data(), count, false, false, mem());
        // Stored before the null return below, so a caller still learns why a device was refused.
        if (pcode)
            *pcode = code;
        return code < 0 ? nullptr : dev;
    }
    void release(qx_device *dev)
    {
        // Palette pointer, size and depth are read first because dropping the reference may free
        // the device that holds them.
        auto *mdev = static_cast<qx_device_memory *>(dev);
        byte *palette = const_cast<byte *>(mdev->palette.data);
        const uint psize = mdev->palette.size;
        // Only palettes deeper than 1 bit are freed here; a 1-bit device's palette is left alone.
        const bool own_palette = dev->color_info.depth > 1 && palette != nullptr;
        qx_device_retain(dev, false);
        if (own_palette)
            qm_free_string(mem(), palette, psize, "test");
    }
};

TEST_F(ImageDevice, ColourCountsChooseDepthOrAreRefused)
{
    std::vector<byte> gray2 = {0, 255}, gray4 = {0, 85, 170, 255};
    // Bit 2 of i gives red, bit 1 green and bit 0 blue: i = 4 pushes 255, 0, 0. Two rounds make 16
    // entries of 3 bytes, the 48 expected to give depth 4.
    std::vector<byte> cube;  // the eight corners of the RGB cube, twice
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 8; ++i)
            for (int k = 2; k >= 0; --k)
                cube.push_back((i >> k) & 1 ? 255 : 0);
    // ncomp -1: the prototype's own colour model is kept.
    struct {
        std::vector<byte> colors;
        int count;
        int code;
        int depth;
        int ncomp;
    } cases[] = {
        {gray2, 2, 0, 1, 1},
        {gray4, 4, 0, 2, 1},
        {cube, 48, 0, 4, -1},
        {{}, -24, 0, 24, -1},
        // One colour: a palette of one entry that every colour maps to.
        {{97, 98, 99}, 3, 0, 2, 3},
        {gray2, 5, qm_error_rangecheck, 0, 0},
        {gray2, -8, qm_error_rangecheck, 0, 0},
        // Black and red only: coloured but not all corners.
        {{0, 0, 0, 255, 0, 0}, 6, qm_error_rangecheck, 0, 0},
        // A gray that is not a corner and no white.
        {{0, 128, 128, 0}, 4, qm_error_rangecheck, 0, 0},
    };
    for (auto &c : cases) {
        int code = 0;
        qx_device *dev = make(c.colors, c.count, identity, 10, 10, &code);
        EXPECT_EQ(code, c.code) << c.count;
        if (dev == nullptr)
            continue;
        EXPECT_EQ(dev->color_info.depth, c.depth) << c.count;
        if (c.ncomp > 0) {
            EXPECT_EQ(dev->color_info.num_components, c.ncomp) << c.count;
        }
        EXPECT_FALSE(dev->is_open);
        release(dev);
    }
}

TEST_F(ImageDevice, MatrixGivesResolutionAndImagingBox)
{
    // Expected resolution is 72 times the scale, and the box is the pixel size divided by the
    // scale: a scale of 2 gives 144, and 10 by 20 pixels become 5 by 10 units.
    struct {
        qm_matrix m;
        int code;
        float xres, yres;
        float box[4];
    } cases[] = {
        {{2, 0, 0, -2, 0, 20}, 0, 144, 144, {0, 0, 5, 10}},
        // Swapped axes: pixels per unit along x come from yx.
        {{0, 3, 2, 0, 0, 0}, 0, 144, 216, {0, 0, 20 / 3.0f, 5}},
        {{1, 1, 0, 1, 0, 0}, qm_error_undefinedresult, 0, 0, {}},
    };
    for (auto &c : cases) {
        int code = 0;
        // Width and height differ so that exchanged axes show up in the box.
        qx_device *dev = make({0, 255}, 2, c.m, 10, 20, &code);
        EXPECT_EQ(code, c.code);
        if (dev == nullptr)
            continue;
        EXPECT_FLOAT_EQ(dev->HWResolution[0], c.xres);
        EXPECT_FLOAT_EQ(dev->HWResolution[1], c.yres);
        EXPECT_FLOAT_EQ(dev->MarginsHWResolution[0], c.xres);
        EXPECT_TRUE(dev->ImagingBBox_set);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(dev->ImagingBBox[i], c.box[i], 1e-5) << i;
        EXPECT_EQ(dev->width, 10);
        EXPECT_EQ(dev->height, 20);
        release(dev);
    }
}

TEST_F(ImageDevice, MonoPolarityFollowsTheFirstColour)
{
    for (bool white_first : {false, true}) {
        std::vector<byte> colors = white_first ? std::vector<byte>{255, 0}
                                               : std::vector<byte>{0, 255};
        qx_device *dev = make(colors, 2);
        ASSERT_NE(dev, nullptr);
        qx_color_value rgb[3];
        ASSERT_EQ(dev->procs.map_color_rgb(dev, 0, rgb), 0);
        EXPECT_EQ(rgb[0], white_first ? 0xffff : 0) << white_first;
        release(dev);
    }
}

TEST_F(ImageDevice, GrayPaletteMakesAGrayDeviceAndMapsBack)
{
    // The vector is a temporary gone after this statement, so the later mapping relies on the
    // device having its own palette copy.
    qx_device *dev = make({0, 85, 170, 255}, 4);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->color_info.max_color, 0u);
    EXPECT_EQ(dev->color_info.gray_index, 0);
    qx_color_value rgb[3];
    ASSERT_EQ(dev->procs.map_color_rgb(dev, 2, rgb), 0);
    // Multiplying by 257 repeats the byte in both halves of the 16-bit value: 170 (0xaa) becomes
    // 0xaaaa.
    EXPECT_EQ(rgb[0], 170 * 257);
    EXPECT_EQ(rgb[2], 170 * 257);
    release(dev);
}

}  // namespace
