// ImageType 103: the masks' parts for a source rectangle, the planes the
// enumerator takes and the order in which it wants them.
#include "image/image_fixture.h"
#include "image/image_type3x.h"

namespace {

using imagetest::ImageTest;

struct Image3xTest : ImageTest {
    qx_device *dev = nullptr;
    void SetUp() override
    {
        ImageTest::SetUp();
        dev = set_gray_device(100, 100);
    }
    // A w x h RGB image over the unit square with an opacity mask of mw x mh
    // from its own source.
    qm_image3x_t image3x(int w, int h, int mw, int mh)
    {
        qm_image3x_t im;
        // Clearing the whole structure leaves the second mask with 0 bits per component, which
        // marks it absent. The cast to void pointer keeps compilers from warning about clearing a
        // class object.
        std::memset(static_cast<void *>(&im), 0, sizeof im);
        qm_image3x_t_init(&im, rgb());
        im.Width = w;
        im.Height = h;
        im.BitsPerComponent = 8;
        // Width and Height must be set by now, since the default matrix is derived from them.
        qx_image_matrix_set_default(&im);
        im.Opacity.InterleaveType = 3;
        im.Opacity.MaskDict.Width = mw;
        im.Opacity.MaskDict.Height = mh;
        im.Opacity.MaskDict.BitsPerComponent = 8;
        qx_image_matrix_set_default(&im.Opacity.MaskDict);
        return im;
    }
    int begin(const qm_image3x_t &im, const qm_int_rect *prect, qx_image3x_enum_t **ppenum)
    {
        qm_matrix m{100, 0, 0, 100, 0, 0};
        qx_image_enum_common_t *info = nullptr;
        const int code = qx_begin_image3x(dev, pgs, &m, &im, prect, nullptr, nullptr, mem, &info);
        *ppenum = static_cast<qx_image3x_enum_t *>(info);
        return code;
    }
};

// Pixel rows 10 to 20 of 100 correspond to mask rows 5 to 10 of 50. The mask comes as plane 0 and
// the pixels as plane 1 with 3 x 8 = 24 bits, while full_height keeps the uncut 50 for comparing
// progress.
TEST_F(Image3xTest, HalfSizeMaskCoversHalfTheSourceRows)
{
    const qm_image3x_t im = image3x(100, 100, 50, 50);
    const qm_int_rect rows10to20{{0, 10}, {100, 20}};
    qx_image3x_enum_t *penum = nullptr;
    ASSERT_EQ(begin(im, &rows10to20, &penum), 0);
    EXPECT_EQ(penum->mask[0].width, 50);
    EXPECT_EQ(penum->mask[0].height, 5);  // mask rows 5 to 10
    EXPECT_EQ(penum->mask[0].full_height, 50);
    EXPECT_EQ(penum->mask[1].depth, 0);
    EXPECT_EQ(penum->pixel.height, 10);
    ASSERT_EQ(penum->num_planes, 2);
    EXPECT_EQ(penum->plane_widths[0], 50);
    EXPECT_EQ(penum->plane_depths[0], 8);
    EXPECT_EQ(penum->plane_depths[1], 24);

    std::vector<byte> mrow(50, 0xff), prow(300, 0x80);
    const qx_image_plane_t planes[2] = {{mrow.data(), 0, 50}, {prow.data(), 0, 300}};
    int used = -1;
    // Offering no rows consumes nothing and returns 1 although the image is unfinished, so the
    // loop below starts from its own code of 0.
    EXPECT_EQ(qx_image_plane_data_rows(penum, planes, 0, &used), 1);
    EXPECT_EQ(used, 0);
    // The mask is wanted first, then one pixel row per mask row and another.
    int mask_rows = 0, pixel_rows = 0, code = 0;
    // The 5 mask rows and 10 pixel rows need at most 15 turns if each turn takes a row; the limit
    // of 40 ends a loop that makes no progress.
    for (int guard = 0; guard < 40 && code == 0; ++guard) {
        byte wanted[2];
        penum->procs->planes_wanted(penum, wanted);
        // A plane that is not wanted gets a null pointer, and the enumerator has to leave its row
        // count alone.
        const qx_image_plane_t offer[2] = {{wanted[0] ? mrow.data() : nullptr, 0, 50},
                                           {wanted[1] ? prow.data() : nullptr, 0, 300}};
        const int before_m = penum->mask[0].y, before_p = penum->pixel.y;
        code = qx_image_plane_data_rows(penum, offer, 1, &used);
        mask_rows += penum->mask[0].y - before_m;
        pixel_rows += penum->pixel.y - before_p;
        // One mask row stands for two pixel rows, and the pixels may run one row ahead: after 1
        // mask row at most 3 pixel rows are done.
        EXPECT_LE(penum->pixel.y, 2 * penum->mask[0].y + 1);
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(mask_rows, 5);
    EXPECT_EQ(pixel_rows, 10);
    EXPECT_EQ(qx_image_end(penum, true), 0);
}

TEST_F(Image3xTest, ChannelOrderFollowsTheRowsDoneInProportion)
{
    // At half height, my mask rows weigh as much as 2 * my pixel rows. Fewer pixel rows give -1,
    // two or more extra give 1, and level or one ahead gives 0: with 5 mask rows, 9 gives -1, 11
    // gives 0 and 12 gives 1.
    qx_image3x_channel_state_t mask{}, pixel{};
    mask.full_height = 50;
    pixel.full_height = 100;
    const struct {
        int my, py, want;
    } cases[] = {{0, 0, 0}, {1, 0, -1}, {1, 2, 0},  {1, 3, 0},
                 {1, 4, 1}, {5, 9, -1}, {5, 11, 0}, {5, 12, 1}};
    for (const auto &c : cases) {
        mask.y = c.my;
        pixel.y = c.py;
        EXPECT_EQ(qx_image3x_channel_next(mask, pixel), c.want) << c.my << " " << c.py;
    }
}

TEST_F(Image3xTest, BothMasksAbsentIsAPlainImageThroughTheClipDevice)
{
    // The 1 x 1 mask size does not matter, because the zero depth set next takes the mask out.
    qm_image3x_t im = image3x(2, 2, 1, 1);
    im.Opacity.MaskDict.BitsPerComponent = 0;
    qx_image3x_enum_t *penum = nullptr;
    ASSERT_EQ(begin(im, nullptr, &penum), 0);
    ASSERT_EQ(penum->num_planes, 1);
    byte wanted[1] = {0};
    EXPECT_TRUE(penum->procs->planes_wanted(penum, wanted));
    EXPECT_EQ(wanted[0], 0xff);
    // Two rows of 2 pixels with 3 bytes each. With no mask to keep in step, both rows are taken in
    // one call.
    std::vector<byte> rows(12, 0);
    const qx_image_plane_t plane{rows.data(), 0, 6};
    int used = 0;
    EXPECT_EQ(qx_image_plane_data_rows(penum, &plane, 2, &used), 1);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(qx_image_end(penum, true), 0);
}

}  // namespace
