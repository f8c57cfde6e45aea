// ImageType 2: the device box of the source rectangle, pixel copies between
// memory devices of one format, and the unread parts of a source.
#include <cstring>

#include "device/mem_device.h"
#include "gfx/path.h"
#include "image/image_fixture.h"
#include "image/image_type2.h"

namespace {

using imagetest::ImageTest;

int g_enumerators = 0;
int counting_begin(qx_device *, const qm_imager_state *, const qm_matrix *,
                   const qm_image_common_t *, const qm_int_rect *, const qx_device_color *,
                   const qx_clip_path *, qm_memory_t *, qx_image_enum_common_t **)
{
    ++g_enumerators;
    return qm_error_unregistered;
}

// Holds two open 8 x 8 devices of 24 bits: src draws on sdev and is the image's data source, while
// pgs is the state passed for the destination ddev. Both states have the identity matrix, so user
// units are pixels.
struct Image2Test : ImageTest {
    qx_device_memory sdev{}, ddev{};
    qm_state *src = nullptr;
    qx_device *src_old = nullptr;
    void SetUp() override
    {
        ImageTest::SetUp();
        for (qx_device_memory *d : {&sdev, &ddev}) {
            qm_make_mem_device(d, &mem_true24_device, mem, -1, nullptr);
            // Size and bitmap memory are set before the device is opened, because opening lays out
            // the bitmap from them.
            d->width = 8;
            d->height = 8;
            d->bitmap_memory = mem;
            ASSERT_GE(qm_opendevice(d), 0);
            // Source bytes run from 0 to 7 * 24 + 23 = 191, all different and none equal to the
            // fill 0xee (238) of the destination. A copied byte thus tells where it came from, and
            // an untouched one is recognizable.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 24; ++x)
                    qdev_mem_scan_line(d, y)[x] = d == &sdev ? byte(y * 24 + x) : 0xee;
        }
        src = qm_state_alloc(mem);
        ASSERT_NE(src, nullptr);
        src_old = src->device;
        src->device = &sdev;  // borrowed for the test; put back before the state goes
        const qm_matrix id = {1, 0, 0, 1, 0, 0};
        ASSERT_GE(qm_setmatrix(src, &id), 0);
        ASSERT_GE(qm_setmatrix(pgs, &id), 0);
        g_enumerators = 0;
    }
    void TearDown() override
    {
        // The state must let go of sdev, a member of the fixture, before it is freed. The devices
        // are closed after that, when no state refers to them any more.
        src->device = src_old;
        qm_state_free_chain(src);
        EXPECT_EQ(qm_closedevice(&sdev), 0);
        EXPECT_EQ(qm_closedevice(&ddev), 0);
        ImageTest::TearDown();
    }
    qm_image2_t image(float x, float y, float w, float h, bool copy)
    {
        qm_image2_t im;
        qm_image2_t_init(&im);
        im.DataSource = src;
        im.XOrigin = x;
        im.YOrigin = y;
        im.Width = w;
        im.Height = h;
        im.PixelCopy = copy;
        return im;
    }
};

TEST_F(Image2Test, HalfPixelRectangleReadsTheWholePixelsItTouches)
{
    qm_image2_t im = image(0, 0, 10.5f, 10.5f, false);
    qm_int_point size{};
    ASSERT_EQ(qx_image2_source_size(pgs, &im, &size), 0);
    EXPECT_EQ(size.x, 11);
    EXPECT_EQ(size.y, 11);
    // From 0.25 to 2.25 the rectangle touches columns 0, 1 and 2, so a width of 2 reads 3 pixels.
    // Vertically it runs from 1 to 4 on whole pixels and gets no extra row.
    im = image(0.25f, 1, 2, 3, false);
    ASSERT_EQ(qx_image2_source_size(pgs, &im, &size), 0);
    EXPECT_EQ(size.x, 3);
    EXPECT_EQ(size.y, 3);
}

TEST_F(Image2Test, PixelCopyBetweenIdentical24BitDevicesCopiesRowsWithoutAnEnumerator)
{
    ddev.procs.begin_typed_image = counting_begin;
    qm_image2_t im = image(2, 1, 3, 2, true);
    // Put the area at (2, 1) of the source at (4, 5) of the destination.
    im.ImageMatrix.tx = -4;
    // The image matrix leads from user space to image space, so user point (4, 5) goes to (0, 0),
    // the first copied pixel.
    im.ImageMatrix.ty = -5;
    qx_image_enum_common_t *info = nullptr;
    // The result 1 means that the image is complete and takes no data, hence the null enumerator.
    ASSERT_EQ(qx_begin_image2(&ddev, pgs, nullptr, &im, nullptr, nullptr, nullptr, mem, &info), 1);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(g_enumerators, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The 3 x 2 area fills columns 4 to 6 and rows 5 and 6. Taking 2 from x and 4 from y
            // leads back to the source, (4, 5) to (2, 1); outside the area the fill must survive.
            const bool inside = x >= 4 && x < 7 && y >= 5 && y < 7;
            const byte *d = qdev_mem_scan_line(&ddev, y) + 3 * x;
            const byte *s = inside ? qdev_mem_scan_line(&sdev, y - 4) + 3 * (x - 2) : nullptr;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(d[c], inside ? s[c] : 0xee) << x << "," << y;
        }
}

TEST_F(Image2Test, PixelCopyRefusals)
{
    qm_image2_t im = image(0, 0, 2, 2, true);
    qx_image_enum_common_t *info = nullptr;
    qx_device_memory gray{};
    qm_make_mem_device(&gray, &mem_mapped8_device, mem, -1, nullptr);
    gray.width = 4;
    gray.height = 4;
    gray.bitmap_memory = mem;
    ASSERT_GE(qm_opendevice(&gray), 0);
    // Different formats: typecheck; 8 bits or less on both sides: unregistered.
    EXPECT_EQ(qx_begin_image2(&gray, pgs, nullptr, &im, nullptr, nullptr, nullptr, mem, &info),
              qm_error_typecheck);
    // Now source and destination are the same 8-bit device, so the formats agree and the depth
    // alone decides.
    src->device = &gray;
    EXPECT_EQ(qx_begin_image2(&gray, pgs, nullptr, &im, nullptr, nullptr, nullptr, mem, &info),
              qm_error_unregistered);
    // The state must not keep pointing at the local device, which is closed next and ends with
    // this test.
    src->device = &sdev;
    EXPECT_EQ(qm_closedevice(&gray), 0);
    // A rotated source cannot be read by rows.
    const qm_matrix rot = {0, 1, -1, 0, 4, 0};
    ASSERT_GE(qm_setmatrix(src, &rot), 0);
    // Turned by the matrix, the rectangle covers x 1.5 to 3.5 and y 0.5 to 2.5, well inside the
    // source device, so the refusal comes from the rotation and not from the bounds.
    im = image(0.5f, 0.5f, 2, 2, true);
    EXPECT_EQ(qx_begin_image2(&ddev, pgs, nullptr, &im, nullptr, nullptr, nullptr, mem, &info),
              qm_error_rangecheck);
}

// Parts of the rectangle outside the 8 x 8 source go into the path, and the call still returns 1.
// With x -2 and width 4, columns -2 and -1 are unread. At (6, 7) the one row inside leaves an
// L-shaped rest, whose bounding box is the whole rectangle 6 to 10 by 7 to 10.
TEST_F(Image2Test, UnpaintedPathGetsTheUnreadRectanglesOrStaysEmpty)
{
    ddev.procs.begin_typed_image = counting_begin;
    struct Case {
        float x, y, w, h;
        bool empty;
        int bx0, by0, bx1, by1;  // bounding box of the unread parts
    } cases[] = {{0, 0, 8, 8, true, 0, 0, 0, 0},
                 {2, 2, 3, 3, true, 0, 0, 0, 0},
                 {-2, 0, 4, 2, false, -2, 0, 0, 2},
                 {6, 7, 4, 3, false, 6, 7, 10, 10}};
    for (const Case &c : cases) {
        qm_image2_t im = image(c.x, c.y, c.w, c.h, true);
        // Each case gets a new path, so what an earlier case added cannot count here.
        im.UnpaintedPath = qx_path_alloc(mem, "test UnpaintedPath");
        ASSERT_NE(im.UnpaintedPath, nullptr);
        qx_image_enum_common_t *info = nullptr;
        const int code =
            qx_begin_image2(&ddev, pgs, nullptr, &im, nullptr, nullptr, nullptr, mem, &info);
        EXPECT_EQ(code, 1) << c.x << " " << c.y;
        EXPECT_EQ(qx_path_is_void(im.UnpaintedPath), c.empty) << c.x << " " << c.y;
        if (!c.empty) {
            qm_fixed_rect box{};
            ASSERT_GE(qx_path_bbox(im.UnpaintedPath, &box), 0);
            EXPECT_EQ(box.p.x, int2fixed(c.bx0));
            EXPECT_EQ(box.p.y, int2fixed(c.by0));
            EXPECT_EQ(box.q.x, int2fixed(c.bx1));
            EXPECT_EQ(box.q.y, int2fixed(c.by1));
        }
        qx_path_free(im.UnpaintedPath, "test UnpaintedPath");
    }
    EXPECT_EQ(g_enumerators, 0);
}

}  // namespace
