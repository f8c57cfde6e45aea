// The fixed colour conversions of group buffers without profiles.
#include <gtest/gtest.h>

#include <vector>

#include "transparency/buffer_convert.h"

namespace {

using Bytes = std::vector<byte>;

// Checks conversions of single pixels and then of whole planar buffers, where colour planes change
// in number and the planes after them are carried along. The buffer tests build source and
// expected result with planes() and compare all bytes, so row padding counts too. The expected
// values show saturation, as cyan 100 plus black 200 gives red 0, not -45, and black equal to the
// smallest ink without being taken out of the others.
TEST(BufferConvert, PixelConversions)
{
    struct Case {
        void (*convert)(const byte *, byte *);
        Bytes in, out;
    };
    const Case cases[] = {
        {cmyk_to_rgb, {100, 0, 0, 200}, {0, 55, 55}},
        {cmyk_to_rgb, {0, 0, 0, 0}, {255, 255, 255}},
        {rgb_to_cmyk, {255, 0, 0}, {0, 255, 255, 0}},
        {rgb_to_cmyk, {0, 0, 0}, {255, 255, 255, 255}},
        {rgb_to_gray, {255, 255, 255}, {255}},
        {rgb_to_gray, {0, 0, 0}, {0}},
        {rgb_to_gray, {255, 0, 0}, {76}},
        {cmyk_to_gray, {0, 0, 0, 0}, {255}},
        {cmyk_to_gray, {0, 0, 0, 255}, {0}},
        {gray_to_cmyk, {55}, {0, 0, 0, 200}},
        {gray_to_rgb, {55}, {55, 55, 55}},
    };
    for (const Case &c : cases) {
        // Prefilled with 0xee so that a byte the conversion fails to write shows up as a mismatch.
        Bytes out(c.out.size(), 0xee);
        c.convert(c.in.data(), out.data());
        EXPECT_EQ(out, c.out) << "input " << int(c.in[0]);
    }
}

// A planar buffer of 2 x 1 pixels (rowstride 4) with the given planes.
Bytes planes(const std::vector<Bytes> &p)
{
    Bytes out;
    for (const Bytes &plane : p) {
        Bytes row = plane;
        row.resize(4, 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

TEST(BufferConvert, BufferWalkKeepsExtraPlanesAndClearsTransparentPixels)
{
    // RGB with alpha and shape: the first pixel painted red, the second not.
    const Bytes src = planes({{255, 9}, {0, 9}, {0, 9}, {255, 0}, {200, 100}});
    Bytes des(4 * 6, 0);
    // Four colour planes plus the last argument's two extra ones make the six planes of des. The
    // second pixel has alpha 0, so its 9s must not arrive, yet its shape value 100 must.
    qm_transform_color_buffer_generic(src.data(), 4, 4, 3, 0, 0, 2, 1, des.data(), 4, 2);
    EXPECT_EQ(des, planes({{0, 0}, {255, 0}, {255, 0}, {0, 0}, {255, 0}, {200, 100}}));
}

TEST(BufferConvert, GrayIntoFiveChannelsLeavesTheSpotClear)
{
    const Bytes src = planes({{55, 0}, {255, 255}});
    Bytes des(4 * 6, 0);
    qm_transform_color_buffer_generic(src.data(), 4, 4, 1, 0, 0, 2, 1, des.data(), 5, 1);
    EXPECT_EQ(des, planes({{0, 0}, {0, 0}, {0, 0}, {200, 255}, {0, 0}, {255, 255}}));
}

TEST(BufferConvert, CmykIntoCmykAndSpotsCopiesTheProcessPlanes)
{
    const Bytes src = planes({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {255, 0}});
    Bytes des(4 * 6, 0);
    // With equal process colours the second pixel is copied despite its alpha of 0.
    qm_transform_color_buffer_generic(src.data(), 4, 4, 4, 0, 0, 2, 1, des.data(), 5, 1);
    EXPECT_EQ(des, planes({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {0, 0}, {255, 0}}));
}

}  // namespace
