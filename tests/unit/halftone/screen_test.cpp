// Spot-function screens: the cell chosen for a frequency and angle, the
// limits that make a screen impossible, the enumerator's keys and points,
// and a whole screen sampled and installed.
#include "halftone/screen_fixture.h"

#include <chrono>
#include <set>

#include "gfx/gstate.h"

namespace {

using httest::ScreenTest;

// Turns requested frequencies and angles into cells of whole pixels and checks how the pixels of a
// cell are then ranked by a spot function. Some tests stop once qm_screen_order_init_memory has
// laid out the order; others feed an enumerator spot values point by point, or let qm_setscreen do
// the sampling. A test that fills an order itself also releases it, while an installed one stays
// with the graphics state.
TEST_F(ScreenTest, SixtyPerInchAtZeroDegreesIsATenByTenCell)
{
    qm_screen_halftone s = screen(60, 0);
    qx_ht_order o{};
    ASSERT_EQ(qm_screen_order_init_memory(&o, pgs, &s, false, mem), 0);
    // At 600 dpi, 60 cells per inch make a cell 600 / 60 = 10 pixels on a side, so area and levels
    // are both 10 * 10 = 100.
    EXPECT_EQ(o.params.M, 10);
    EXPECT_EQ(o.params.N, 0);
    EXPECT_EQ(o.params.M1, 10);
    EXPECT_EQ(o.params.N1, 0);
    EXPECT_EQ(o.params.area, 100);
    EXPECT_EQ(o.num_levels, 100u);
    EXPECT_EQ(o.width, 10);
    EXPECT_EQ(o.height, 10);
    EXPECT_EQ(o.shift, 0);
    EXPECT_FLOAT_EQ(s.actual_frequency, 60);
    EXPECT_FLOAT_EQ(s.actual_angle, 0);
    EXPECT_FLOAT_EQ(o.screen_matrix[0], 600.0f / 72);
    qx_ht_order_release(&o, mem, false);
}

TEST_F(ScreenTest, ImpossibleScreensAreRangecheck)
{
    struct Case {
        float freq;
        uint min_levels;
    } cases[] = {
        {0.05f, 1},        // below the lowest frequency
        {0.1f, 1},         // every cell row beyond the size limits
        {60, 1000000000},  // more levels than any cell within the limits
        {53, 1000000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.freq);
        qm_setminscreenlevels(mem, c.min_levels);
        qm_screen_halftone s = screen(c.freq, 15);
        qx_ht_order o{};
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(qm_screen_order_init_memory(&o, pgs, &s, false, mem), qm_error_rangecheck);
        // The refusal has a time limit too, because a search that kept growing the cell towards
        // 1000000000 levels could run very long before giving up.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    }
}

TEST_F(ScreenTest, MinimumLevelsGrowTheCell)
{
    qm_screen_halftone s = screen(60, 0);
    // This is one more than the 100 levels of the 10 by 10 cell, so that cell no longer does: R
    // becomes 2 and M goes from 10 to 20.
    qm_setminscreenlevels(mem, 101);
    qx_ht_order o{};
    ASSERT_EQ(qm_screen_order_init_memory(&o, pgs, &s, false, mem), 0);
    EXPECT_EQ(o.params.R, 2);
    EXPECT_GE(o.params.area, 101);
    EXPECT_EQ(o.params.M, 20);
    qx_ht_order_release(&o, mem, false);
}

TEST_F(ScreenTest, SettingsStartAsTheInitialisationLeavesThem)
{
    EXPECT_FALSE(qm_currentaccuratescreens(mem));
    EXPECT_FALSE(qm_currentusewts(mem));
    EXPECT_EQ(qm_currentminscreenlevels(mem), 1u);
    qm_setaccuratescreens(mem, true);
    qm_setusewts(mem, true);
    EXPECT_TRUE(qm_currentaccuratescreens(mem));
    EXPECT_TRUE(qm_currentusewts(mem));
}

TEST_F(ScreenTest, NextStoresKeysAndRefusesValuesOutsideTheRange)
{
    qm_screen_enum e{};
    qm_screen_halftone s = screen(60, 0);
    ASSERT_EQ(qm_screen_init_memory(&e, pgs, &s, false, mem), 0);
    auto *bits = static_cast<qx_ht_bit *>(e.order.bit_data);
    ASSERT_EQ(qm_screen_next(&e, -1.0), 0);
    EXPECT_EQ(bits[0].mask, 0u);
    ASSERT_EQ(qm_screen_next(&e, 1.0), 0);
    // Values from -1 to 1 map onto keys from 0 to 4294967294, which is 2^32 - 2, one below the
    // largest 32-bit value.
    EXPECT_EQ(bits[1].mask, 4294967294u);
    // NaN compares false with every number, so a test for "below -1 or above 1" alone would let it
    // pass.
    for (double bad : {1.5, -1.0001, std::nan("")}) {
        EXPECT_EQ(qm_screen_next(&e, bad), qm_error_rangecheck);
        // A refused value does not move the enumerator: after two accepted values it still stands
        // at x 2, y 0.
        EXPECT_EQ(e.x, 2);
        EXPECT_EQ(e.y, 0);
    }
    qx_ht_order_release(&e.order, mem, false);
}

TEST_F(ScreenTest, PointsStayInTheSpotSquareAndTheOrderIsBuiltOnce)
{
    qm_screen_enum e{};
    qm_screen_halftone s = screen(60, 0);
    ASSERT_EQ(qm_screen_init_memory(&e, pgs, &s, false, mem), 0);
    int points = 0;
    std::set<std::pair<double, double>> distinct;
    for (;;) {
        qm_point pt;
        const int code = qm_screen_currentpoint(&e, &pt);
        ASSERT_GE(code, 0);
        if (code == 1)
            break;
        EXPECT_GE(pt.x, -1);
        EXPECT_LT(pt.x, 1);
        EXPECT_GE(pt.y, -1);
        EXPECT_LT(pt.y, 1);
        distinct.insert({pt.x, pt.y});
        ASSERT_EQ(qm_screen_next(&e, httest::round_spot(pt.x, pt.y)), 0);
        ++points;
    }
    EXPECT_EQ(points, 100);
    EXPECT_EQ(distinct.size(), 100u);
    qm_point pt;
    // Asking again past the end still gives 1. The levels are read only after this second call, so
    // a second build that disturbed them would show.
    EXPECT_EQ(qm_screen_currentpoint(&e, &pt), 1);
    // Levels count pixels; every pixel is on at the last level.
    for (uint k = 0; k < e.order.num_levels; ++k)
        EXPECT_EQ(e.order.levels[k], k);
    qx_ht_order_release(&e.order, mem, false);
}

TEST_F(ScreenTest, SetscreenInstallsTheSampledOrder)
{
    qm_screen_halftone s = screen(60, 0);
    ASSERT_EQ(qm_setscreen(pgs, &s), 0);
    ASSERT_NE(pgs->device_halftone, nullptr);
    const qx_ht_order *o = qx_dev_ht_order(pgs->device_halftone, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->num_levels, 100u);
    EXPECT_NE(o->cache, nullptr);
    EXPECT_EQ(pgs->halftone->type, ht_type_screen);
    qm_screen_halftone cur;
    ASSERT_EQ(qm_currentscreen(pgs, &cur), 0);
    EXPECT_FLOAT_EQ(cur.actual_frequency, 60);
    // The rounder spot turns the centre of the cell on first: its pixel
    // is the element of the first level.
    qm_int_point first;
    ASSERT_EQ(o->procs->bit_index(o, 0, &first), 0);
    // round_spot is 1 at the centre and falls to 0 at the corners. The middle of a 10 pixel side
    // lies between pixels 4 and 5, and 3 to 6 allows one more on either side.
    EXPECT_GE(first.x, 3);
    EXPECT_LE(first.x, 6);
    EXPECT_GE(first.y, 3);
    EXPECT_LE(first.y, 6);
}

TEST_F(ScreenTest, AngledScreensMeetFrequencyAndAngle)
{
    for (float angle : {15.0f, 45.0f, 75.0f}) {
        SCOPED_TRACE(angle);
        for (bool accurate : {false, true}) {
            qm_screen_halftone s = screen(60, angle);
            qx_ht_order o{};
            ASSERT_EQ(qm_screen_order_init_memory(&o, pgs, &s, accurate, mem), 0);
            // Cell corners fall on whole pixels, so angle and frequency are only approximated. A
            // cell vector of 7 by 7 pixels, for example, is 9.9 long and gives 600 / 9.9 = 60.6
            // per inch at 45 degrees.
            EXPECT_NEAR(s.actual_angle, angle, 10);
            EXPECT_NEAR(s.actual_frequency, 60, 6);
            EXPECT_EQ(o.num_levels, o.params.W * (uint)o.params.D);
            qx_ht_order_release(&o, mem, false);
        }
    }
}

TEST_F(ScreenTest, CurrentScreenOfOtherHalftonesIsUndefined)
{
    qm_screen_halftone s;
    EXPECT_EQ(qm_currentscreen(pgs, &s), qm_error_undefined);
    qm_colorscreen_halftone cs;
    EXPECT_EQ(qm_currentcolorscreen(pgs, &cs), qm_error_undefined);
}

}  // namespace
