// The bridge to lcms2: data spaces, colorant tables, channel sizes, planar
// and chunky buffers.
#include <cstring>

#include "icc_fixture.h"

namespace {

using icctest::IccTest;

struct IccCmsTest : IccTest {
    qmicc_profile *rgb = nullptr, *gray = nullptr;
    qmcms_link_t link = nullptr;

    void SetUp() override
    {
        IccTest::SetUp();
        rgb = rom_profile("default_rgb.icc");
        gray = rom_profile("default_gray.icc");
        ASSERT_TRUE(rgb && gray);
        const qmicc_rendering_param rp = {1, 8, 0};
        link = qmcms_get_link(rgb->profile_handle, gray->profile_handle, &rp);
        ASSERT_NE(link, nullptr);
    }
    void TearDown() override
    {
        qmcms_release_link(link);
        qmicc_profile_reference(rgb, -1);
        qmicc_profile_reference(gray, -1);
        IccTest::TearDown();
    }
};

TEST_F(IccCmsTest, UnknownSignatureIsDataSpaceOther)
{
    std::vector<unsigned char> bytes = rom_bytes("srgb.icc");
    ASSERT_GT(bytes.size(), 128u);
    std::memcpy(bytes.data() + 16, "HSV ", 4);
    qmcms_profile_t h = qmcms_get_profile_handle_mem(mem, bytes.data(), (unsigned)bytes.size());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qmcms_get_profile_data_space(h), qmicc_ncomp);
    qmcms_release_profile(h);
    // Short or garbled bytes are no profile.
    EXPECT_EQ(qmicc_get_profile_handle_buffer(mem, bytes.data(), 100), nullptr);
    std::vector<unsigned char> junk(200, 0x5a);
    EXPECT_EQ(qmcms_get_profile_handle_mem(mem, junk.data(), (unsigned)junk.size()), nullptr);
}

TEST_F(IccCmsTest, ColorantNamesPastTheCountAreNone)
{
    char buf[64];
    EXPECT_EQ(qmcms_get_numberclrtnames(rgb->profile_handle), 0);
    EXPECT_EQ(qmcms_get_clrtname(rgb->profile_handle, 0, buf, sizeof buf), nullptr);
    EXPECT_EQ(qmcms_get_clrtname(rgb->profile_handle, -1, buf, sizeof buf), nullptr);
}

TEST_F(IccCmsTest, ChannelSizesAboveTwoAreRefused)
{
    unsigned short in[3] = {65535, 65535, 65535}, out[1] = {};
    EXPECT_EQ(qmcms_transform_color(link, in, out, 4), qm_error_rangecheck);
    EXPECT_EQ(qmcms_transform_color(link, in, out, 3), qm_error_rangecheck);
    EXPECT_EQ(qmcms_transform_color(link, in, out, 0), qm_error_rangecheck);
    ASSERT_EQ(qmcms_transform_color(link, in, out, 2), 0);
    EXPECT_GT(out[0], 65000);
    unsigned char in8[3] = {0, 0, 0}, out8[1] = {99};
    ASSERT_EQ(qmcms_transform_color(link, in8, out8, 1), 0);
    EXPECT_LT(out8[0], 3);
    qmicc_buffer_descriptor d4;
    qmicc_init_buffer(&d4, 3, 4, false, false, false, 0, 12, 1, 1);
    EXPECT_EQ(d4.little_endian, 1);
    EXPECT_EQ(qmcms_transform_color_buffer(link, &d4, &d4, in, out), qm_error_rangecheck);
    qmcms_link_stats st;
    qmcms_get_link_stats(link, &st);
    EXPECT_EQ(st.formats, 2);  // one transform per format pair
}

TEST_F(IccCmsTest, PlanarBufferIsOneCallOverThePlane)
{
    std::vector<unsigned short> in(300), out(100, 1);
    for (int i = 0; i < 100; ++i)
        in[i] = in[100 + i] = in[200 + i] = (unsigned short)(i * 655);
    qmicc_buffer_descriptor din, dout;
    qmicc_init_buffer(&din, 3, 2, false, false, true, 100, 200, 1, 100);
    qmicc_init_buffer(&dout, 1, 2, false, false, true, 100, 200, 1, 100);
    ASSERT_EQ(qmcms_transform_color_buffer(link, &din, &dout, in.data(), out.data()), 0);
    qmcms_link_stats st;
    qmcms_get_link_stats(link, &st);
    EXPECT_EQ(st.calls, 1);
    EXPECT_EQ(st.last_pixels, 100);
    // Neutral input stays neutral and rises with the input.
    EXPECT_LT(out[0], 200);
    EXPECT_GT(out[99], 64000);
    for (int i = 1; i < 100; ++i)
        EXPECT_GE(out[i] + 2, out[i - 1]) << i;
}

TEST_F(IccCmsTest, ChunkyRowsAdvanceByTheirOwnStrides)
{
    // Two rows of two pixels; input rows 16 bytes apart, output rows 6.
    unsigned char in[32] = {}, out[12];
    std::memset(out, 0xee, sizeof out);
    for (int x = 0; x < 6; ++x)
        in[16 + x] = 255;  // row 1 white
    qmicc_buffer_descriptor din, dout;
    qmicc_init_buffer(&din, 3, 1, false, false, false, 0, 16, 2, 2);
    qmicc_init_buffer(&dout, 1, 1, false, false, false, 0, 6, 2, 2);
    ASSERT_EQ(qmcms_transform_color_buffer(link, &din, &dout, in, out), 0);
    EXPECT_LT(out[0], 3);
    EXPECT_LT(out[1], 3);
    EXPECT_EQ(out[2], 0xee);  // between the rows: untouched
    EXPECT_GT(out[6], 252);
    EXPECT_GT(out[7], 252);
    EXPECT_EQ(out[8], 0xee);
    qmcms_link_stats st;
    qmcms_get_link_stats(link, &st);
    EXPECT_EQ(st.calls, 2);
}

}  // namespace
