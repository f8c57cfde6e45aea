// The spot analyzer: outlines filled into it give the stems a grid fitting
// needs (tall rectangles one, flat ones none, the legs of an inverted U two),
// its pools stop at 10001 records, and a release without a device says so.
#include <gtest/gtest.h>

#include <vector>

#include "base/errors.h"
#include "gfx/fill_fixture.h"
#include "gfx/spot_analyzer.h"

namespace gfxtest {
namespace {

struct SpotTest : FillTest {
    qx_device_spot_analyzer *san = nullptr;
    std::vector<qx_san_stem_section> stems;

    void SetUp() override
    {
        FillTest::SetUp();
        ASSERT_EQ(qx_san__obtain(mem, &san), 0);
        new_path();
    }
    void TearDown() override
    {
        if (san)
            qx_san__release(&san);
        FillTest::TearDown();
    }
    static int collect(void *data, qx_san_stem_section *ss)
    {
        static_cast<SpotTest *>(data)->stems.push_back(*ss);
        return 0;
    }
    // Fills the path into the analyzer and collects its stems.
    int analyze(bool overall = false)
    {
        stems.clear();
        qx_san_begin(san);
        const qx_fill_params params = {-1, {0, 0}, 1.0f};
        int code = qx_general_fill_path(san, &is, &path, &params, &black, nullptr);
        qx_san_end(san);
        if (code < 0)
            return code;
        return qx_san_generate_stems(san, overall, this, collect);
    }
};

TEST_F(SpotTest, RectanglesAreStemsWhenTallerThanHalfTheirWidth)
{
    const struct {
        double w, h;
        size_t stems;
    } cases[] = {{10, 5.5, 1}, {10, 40, 1}, {10, 5, 0}, {10, 2, 0}};
    for (const auto &c : cases) {
        new_path();
        rect(20, 20, 20 + c.w, 20 + c.h);
        ASSERT_EQ(analyze(), 0);
        ASSERT_EQ(stems.size(), c.stems) << c.w << " x " << c.h;
        if (c.stems) {
            EXPECT_EQ(stems[0].side_mask, 3);
            EXPECT_EQ(stems[0].xl, fx(20));
            EXPECT_EQ(stems[0].xr, fx(20 + c.w));
        }
    }
}

TEST_F(SpotTest, OverallHintsAddOneSidedSectionsOnTheOuterEdges)
{
    rect(20, 20, 30, 60);
    ASSERT_EQ(analyze(true), 0);
    ASSERT_EQ(stems.size(), 3u);
    // The left edge, its right side pushed past the glyph; the right edge,
    // its left side pushed before it; then the two-sided stem.
    EXPECT_EQ(stems[0].side_mask, 1);
    EXPECT_EQ(stems[0].xl, fx(20));
    EXPECT_GT(stems[0].xr, fx(30));
    EXPECT_EQ(stems[1].side_mask, 2);
    EXPECT_EQ(stems[1].xr, fx(30));
    EXPECT_LT(stems[1].xl, fx(20));
    EXPECT_EQ(stems[2].side_mask, 3);
}

TEST_F(SpotTest, AnInvertedUHasTwoLegs)
{
    // Two legs 4 wide and 30 tall joined by a bar across the top.
    poly({{0, 0}, {4, 0}, {4, 30}, {16, 30}, {16, 0}, {20, 0}, {20, 36}, {0, 36}});
    ASSERT_EQ(analyze(), 0);
    ASSERT_EQ(stems.size(), 2u);
    EXPECT_EQ(stems[0].xl, fx(0));
    EXPECT_EQ(stems[0].xr, fx(4));
    EXPECT_EQ(stems[1].xl, fx(16));
    EXPECT_EQ(stems[1].xr, fx(20));
}

TEST_F(SpotTest, ASideSteeperThanOneInFiveGivesNoTangent)
{
    // The right side leans 1 in 4.
    poly({{0, 0}, {4, 0}, {14, 40}, {10, 40}});
    ASSERT_EQ(analyze(), 0);
    EXPECT_TRUE(stems.empty());
}

TEST_F(SpotTest, ThePoolsHoldTenThousandAndOneRecords)
{
    qx_san_begin(san);
    const qx_san_edge e = {nullptr, {0, 0}, 1};
    int code = 0;
    int stored = 0;
    // Each trapezoid its own band, apart from the one below: no contacts.
    for (int i = 0; i < 10002 && code == 0; ++i) {
        code = qx_san_trap_store(san, i * 512, i * 512 + 256, 0, 256, 0, 256, &e, &e);
        if (code == 0)
            ++stored;
    }
    EXPECT_EQ(code, qm_error_VMerror);
    EXPECT_EQ(stored, 10001);
}

TEST_F(SpotTest, AnExtraReleaseSaysSo)
{
    qx_san__release(&san);
    EXPECT_EQ(san, nullptr);
    qx_san__release(&san);
    EXPECT_NE(err.find("Extra call to qx_san__release."), std::string::npos) << err;
}

}  // namespace
}  // namespace gfxtest
