// Image outline tracing: the outlines of small images, one subpath per
// boundary, and the property that filling the outline gives the image back.
#include <random>

#include "device/dcolor.h"
#include "device/mem_device.h"
#include "gfx/gstate_fixture.h"
#include "gfx/imagepath.h"
#include "gfx/path_fill.h"
#include "support/mem_text.h"
#include "support/path_text.h"

namespace {

// Traces small bitmaps with qm_imagepath under an identity matrix and checks the outlines. The
// early tests compare exact path text or count subpaths, and the last one fills the outline of
// random images on a memory device and expects the same bits back. Since tracing adds to the
// current path, it is emptied before each image that is traced.
struct ImagepathTest : gfxtest::GstateTest {
    void SetUp() override
    {
        GstateTest::SetUp();
        set_matrix(1, 0, 0, 1, 0, 0);
    }
    std::string trace(int w, int h, std::initializer_list<byte> bits)
    {
        std::vector<byte> data(bits);
        EXPECT_EQ(qm_newpath(pgs), 0);
        EXPECT_EQ(qm_imagepath(pgs, w, h, data.data()), 0);
        return qm_test_path_text(pgs->path);
    }
};

TEST_F(ImagepathTest, EmptyImageAddsNothing)
{
    EXPECT_EQ(trace(8, 2, {0, 0}), "");
    EXPECT_EQ(trace(0, 0, {}), "");
    // The width is refused before any data is read, so the null pointer does no harm here.
    EXPECT_EQ(qm_imagepath(pgs, -1, 1, nullptr), qm_error_rangecheck);
}

// Coordinates in the text are 1/256 pixel, so 0.75 reads as 192. Each corner of the pixel is cut
// off a quarter of the way along its sides.
TEST_F(ImagepathTest, SinglePixelIsAnOctagon)
{
    // (0.75, 0), (0.25, 0), (0, 0.25), (0, 0.75), (0.25, 1), (0.75, 1),
    // (1, 0.75), (1, 0.25), back to (0.75, 0).
    EXPECT_EQ(trace(1, 1, {0x80}), "moveto 192 0\n"
                                   "lineto 64 0\n"
                                   "lineto 0 64\n"
                                   "lineto 0 192\n"
                                   "lineto 64 256\n"
                                   "lineto 192 256\n"
                                   "lineto 256 192\n"
                                   "lineto 256 64\n"
                                   "lineto 192 0\n"
                                   "closepath\n");
    // Bits past the width are not pixels.
    EXPECT_EQ(trace(1, 1, {0xff}), trace(1, 1, {0x80}));
}

// Pixels touching at a corner are joined by straight slanted edges, such as (0, 0.75) to (1.25,
// 2). The centres of the two empty pixels, (1.5, 0.5) and (0.5, 1.5), stay outside the band, so
// filling does not set them.
TEST_F(ImagepathTest, DiagonalNeighboursShareOneOutline)
{
    // Rows bottom up: pixel (0, 0), then pixel (1, 1).
    EXPECT_EQ(trace(2, 2, {0x80, 0x40}), "moveto 448 256\n"
                                         "lineto 192 0\n"
                                         "lineto 64 0\n"
                                         "lineto 0 64\n"
                                         "lineto 0 192\n"
                                         "lineto 320 512\n"
                                         "lineto 448 512\n"
                                         "lineto 512 448\n"
                                         "lineto 512 320\n"
                                         "lineto 448 256\n"
                                         "closepath\n");
}

TEST_F(ImagepathTest, EachBoundaryOnce)
{
    // The four pixels touch along their sides, and these inner borders add no subpath of their
    // own.
    const std::string block = trace(2, 2, {0xc0, 0xc0});
    EXPECT_EQ(pgs->path->subpath_count, 1) << block;
    // A ring: the outer boundary and the hole's.
    trace(3, 3, {0xe0, 0xa0, 0xe0});
    EXPECT_EQ(pgs->path->subpath_count, 2);
    // Two separate pixels.
    trace(3, 1, {0xa0});
    EXPECT_EQ(pgs->path->subpath_count, 2);
}

TEST_F(ImagepathTest, FillingTheOutlineGivesTheImageBack)
{
    // The fixed seed gives the same images on every run, so a round number in a failure message
    // can be reproduced.
    std::mt19937 rng(20);
    qx_device_memory dev{};
    ASSERT_GE(qmtest::open_mem_device(&dev, &mem_mono_device, mem, 8, 8), 0);
    qx_device_color black;
    set_nonclient_dev_color(&black, 1);
    const qx_fill_params params = {-1, {0, 0}, 1.0f};
    for (int round = 0; round < 200; ++round) {
        byte image[8];
        // A value of 1 ANDs two random bytes, setting about a quarter of the bits; 2 ORs them,
        // setting about three quarters; 0 and 3 leave about half. Sparse images give many separate
        // outlines, dense ones give holes.
        const int density = (int)(rng() % 4);
        for (byte &b : image) {
            b = (byte)rng();
            if (density == 1)
                b &= (byte)rng();
            else if (density == 2)
                b |= (byte)rng();
        }
        ASSERT_EQ(qm_newpath(pgs), 0);
        ASSERT_EQ(qm_imagepath(pgs, 8, 8, image), 0);
        // All rounds draw on the same bitmap, so the last image has to be wiped before the next
        // fill.
        dev.procs.fill_rectangle(&dev, 0, 0, 8, 8, 0);
        ASSERT_EQ(qx_general_fill_path(&dev, pgs, pgs->path, &params, &black, nullptr), 0);
        // Eight pixels make exactly one byte per row, and the identity matrix does not flip y, so
        // image row y is compared with scan line y.
        for (int y = 0; y < 8; ++y)
            ASSERT_EQ(dev.line_ptrs[y][0], image[y]) << "round " << round << " row " << y << "\n"
                                                     << qmtest::mem_text(&dev, 0, 8);
    }
    qmtest::close_mem_device(&dev);
}

}  // namespace
