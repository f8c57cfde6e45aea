// The interpolating class: which images it takes, rows resampled to device
// pixels and written as copy_color runs (mirrored, Indexed, 16-bit, several
// rows drained at the end), and the classes after it drawing what it declines.
#include <string>
#include <vector>

#include "image/image_enum_default.h"
#include "image/image_fixture.h"

namespace {

using imagetest::ImageTest;
using Bytes = std::vector<byte>;

struct CopyCall {
    int x, y, w, h;
    Bytes pixels;
};
std::vector<CopyCall> *g_copies = nullptr;

int log_copy_color(qx_device *, const byte *data, int data_x, int, qx_bitmap_id, int x, int y,
                   int w, int h)
{
    g_copies->push_back({x, y, w, h, Bytes(data + data_x, data + data_x + w)});
    return 0;
}

struct InterpTest : ImageTest {
    qx_device *dev = nullptr;
    std::vector<CopyCall> copies;
    void SetUp() override
    {
        ImageTest::SetUp();
        g_copies = &copies;
        dev = set_gray_device(16, 16);
        dev->procs.copy_color = log_copy_color;
    }
    // Draws the image under the matrix; the enumerator's renderer before the end.
    int draw(const qm_image1_t &im, const qm_matrix &m, const Bytes &data, uint raster,
             image_render_proc **render, bool *interpolated = nullptr)
    {
        qx_device_color pdc;
        set_nonclient_dev_color(&pdc, 0);
        qx_image_enum_common_t *info = nullptr;
        int code = qx_begin_image1(dev, pgs, &m, &im, nullptr, &pdc, nullptr, mem, &info);
        if (code < 0)
            return code;
        auto *penum = static_cast<qx_image_enum *>(info);
        *render = penum->render;
        if (interpolated != nullptr)
            *interpolated = penum->interpolate != 0;
        const qx_image_plane_t plane{data.data(), 0, raster};
        int used = 0;
        code = qx_image1_plane_data(info, &plane, im.Height, &used);
        const int end = qx_image_end(info, true);
        return code < 0 ? code : end;
    }
    static qm_image1_t smooth(qm_color_space *pcs, int w, int h, int bpc,
                              std::vector<float> decode = {})
    {
        qm_image1_t im = image(pcs, w, h, bpc, std::move(decode));
        im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
        im.Interpolate = true;
        return im;
    }
    // Every pixel of the copies, by device row.
    std::vector<Bytes> rows(int width) const
    {
        std::vector<Bytes> r;
        for (const CopyCall &c : copies) {
            if ((int)r.size() <= c.y)
                r.resize((size_t)c.y + 1, Bytes((size_t)width, 0x55));
            for (int i = 0; i < c.w; ++i)
                r[(size_t)c.y][(size_t)(c.x + i)] = c.pixels[(size_t)i];
        }
        return r;
    }
};

bool ramp_up(const Bytes &b)
{
    for (size_t i = 1; i < b.size(); ++i)
        if (b[i] < b[i - 1])
            return false;
    return b.front() < 8 && b.back() > 247;
}

TEST_F(InterpTest, TwoSamplesBecomeARampInOneRun)
{
    // A bare DeviceGray space has no profile and takes the space's road; the
    // one setgray installs carries the default gray profile and takes the ICC
    // road. Both make the same ramp.
    for (const bool icc : {false, true}) {
        SCOPED_TRACE(icc ? "ICC road" : "space's road");
        qm_color_space *pcs = gray();
        if (icc) {
            // Leaving the first gray space installs a new one with its profile.
            ASSERT_EQ(qm_setrgbcolor(pgs, 0, 0, 0), 0);
            ASSERT_EQ(qm_setgray(pgs, 0), 0);
            pcs = pgs->color[0].color_space;
        }
        ASSERT_EQ(pcs->cmm_icc_profile_data != nullptr, icc);
        copies.clear();
        image_render_proc *render = nullptr;
        ASSERT_EQ(draw(smooth(pcs, 2, 1, 8), qm_matrix{4, 0, 0, 1, 0, 0}, {0x00, 0xff}, 2, &render),
                  0);
        EXPECT_EQ(render, icc ? image_render_interpolate_icc : image_render_interpolate);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].x, 0);
        EXPECT_EQ(copies[0].w, 8);
        EXPECT_EQ(copies[0].h, 1);
        EXPECT_TRUE(ramp_up(copies[0].pixels)) << ::testing::PrintToString(copies[0].pixels);
    }
}

TEST_F(InterpTest, MirroredImageIsWrittenFromTheFarEdge)
{
    image_render_proc *render = nullptr;
    ASSERT_EQ(draw(smooth(gray(), 2, 1, 8), qm_matrix{-4, 0, 0, 1, 8, 0}, {0x00, 0xff}, 2, &render),
              0);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].x, 0);
    Bytes rev(copies[0].pixels.rbegin(), copies[0].pixels.rend());
    EXPECT_TRUE(ramp_up(rev)) << ::testing::PrintToString(copies[0].pixels);
}

TEST_F(InterpTest, IndexedAndSixteenBitImagesGiveTheSameRamp)
{
    image_render_proc *render = nullptr;
    ASSERT_EQ(draw(smooth(gray(), 2, 1, 8), qm_matrix{4, 0, 0, 1, 0, 0}, {0x00, 0xff}, 2, &render),
              0);
    const Bytes want = copies.at(0).pixels;
    copies.clear();
    ASSERT_EQ(
        draw(smooth(gray(), 2, 1, 16), qm_matrix{4, 0, 0, 1, 0, 0}, {0, 0, 0xff, 0xff}, 4, &render),
        0);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].pixels, want);
    copies.clear();
    qm_color_space *indexed = nullptr;
    byte *palette = qm_alloc_string(mem, 2, "test palette");  // the space takes it
    ASSERT_NE(palette, nullptr);
    palette[0] = 0x00;
    palette[1] = 0xff;
    ASSERT_EQ(qm_cspace_build_Indexed(&indexed, gray(), 2, palette, 2, mem), 0);
    keep(indexed);
    ASSERT_EQ(
        draw(smooth(indexed, 2, 1, 8, {0, 255}), qm_matrix{4, 0, 0, 1, 0, 0}, {0, 1}, 2, &render),
        0);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].pixels, want);
}

TEST_F(InterpTest, EveryOutputRowIsWrittenByTheEnd)
{
    // Two rows enlarged four times down: eight device rows, the last ones
    // delivered when the filter is drained at the end of the image.
    image_render_proc *render = nullptr;
    ASSERT_EQ(draw(smooth(gray(), 1, 2, 8), qm_matrix{2, 0, 0, 4, 0, 0}, {0x00, 0xff}, 1, &render),
              0);
    const auto r = rows(2);
    ASSERT_EQ(r.size(), 8u);
    Bytes column;
    for (const Bytes &row : r) {
        EXPECT_EQ(row[0], row[1]);
        column.push_back(row[0]);
    }
    EXPECT_TRUE(ramp_up(column)) << ::testing::PrintToString(column);
}

TEST_F(InterpTest, DeclinedImagesAreDrawnWithoutInterpolation)
{
    struct Case {
        const char *what;
        qm_matrix m;
        bool mask;
    };
    const Case cases[] = {
        {"a mask", qm_matrix{4, 0, 0, 1, 0, 0}, true},
        {"a landscape image", qm_matrix{0, 1, 4, 0, 0, 0}, false},
    };
    for (const Case &c : cases) {
        qm_image1_t im = c.mask ? mask(2, 1, true) : smooth(gray(), 2, 1, 8);
        if (c.mask) {
            im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
            im.Interpolate = true;
        }
        image_render_proc *render = nullptr;
        bool interpolated = true;
        const Bytes data = c.mask ? Bytes{0x80} : Bytes{0x00, 0xff};
        EXPECT_EQ(draw(im, c.m, data, c.mask ? 1 : 2, &render, &interpolated), 0) << c.what;
        EXPECT_FALSE(interpolated) << c.what;
        EXPECT_NE(render, image_render_interpolate) << c.what;
        EXPECT_NE(render, image_render_interpolate_icc) << c.what;
    }
}

}  // namespace
