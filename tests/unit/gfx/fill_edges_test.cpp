// Edge cases of the filler's set-up: horizontal edges under fill adjust,
// paths of many subpaths (copied and merged first), zero-length closing
// segments of glyphs, and allocation failures once the edge pool is used up.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "gfx/fill_fixture.h"
#include "support/path_text.h"

namespace {

using gfxtest::FillTest;

TEST_F(FillTest, HorizontalEdgesPaintWhereTheAdjustReachesACentre)
{
    // A flat shape has only horizontal edges: only the adjust can paint it.
    struct Case {
        double y;
        int row10;
    };
    for (const Case &c :
         {Case{10.5, 1}, Case{10.0, 0}, Case{10.3, 1}, Case{10.2, 0}, Case{10.9, 0}}) {
        open(12, 14);
        new_path();
        poly({{2, c.y}, {8, c.y}});
        ASSERT_EQ(fill(-1, 0, 76), 0);
        EXPECT_EQ(row_count(10), c.row10 ? 6 : 0) << c.y;
        EXPECT_EQ(total(), c.row10 ? 6 : 0) << c.y;
    }
    // Without adjust nothing is added.
    open(12, 14);
    new_path();
    poly({{2, 10.5}, {8, 10.5}});
    ASSERT_EQ(fill(), 0);
    EXPECT_EQ(total(), 0);
}

TEST_F(FillTest, ManySubpathsFillAsTheirUnion)
{
    // 51 squares side by side (touching along vertical edges) and one apart.
    for (int n : {50, 51, 60}) {
        open(130, 8);
        new_path();
        for (int i = 0; i < n; ++i)
            rect(2 * i, 1, 2 * i + 2, 5);
        const std::string before = qm_test_path_text(&path);
        ASSERT_EQ(fill(), 0);
        EXPECT_EQ(qm_test_path_text(&path), before) << "the caller's path is not merged";
        EXPECT_EQ(total(), n * 2 * 4) << n;
        EXPECT_EQ(row_count(0), 0);
        EXPECT_EQ(row_count(5), 0);
    }
}

TEST_F(FillTest, GlyphWithZeroLengthClosingLineFillsAsWithout)
{
    open(16, 16);
    new_path();
    poly({{2, 2}, {12, 3}, {7, 13}, {2, 2}});  // ends on its start: a zero-length close
    ASSERT_EQ(fill(-1, -1, -1), 0);
    const std::string with = text();
    open(16, 16);
    new_path();
    poly({{2, 2}, {12, 3}, {7, 13}});
    ASSERT_EQ(fill(-1, -1, -1), 0);
    EXPECT_EQ(text(), with);
}

TEST_F(FillTest, RefusedEdgeRecordsAreVMerrorAndLeaveNothing)
{
    // More than the 20 pooled edges: a comb of 15 teeth.
    open(64, 16);
    new_path();
    ASSERT_EQ(qx_path_add_point(&path, 0, 0), 0);
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(qx_path_add_line(&path, FillTest::fx(4 * i + 2), FillTest::fx(12)), 0);
        ASSERT_EQ(qx_path_add_line(&path, FillTest::fx(4 * i + 4), FillTest::fx(0)), 0);
    }
    const std::string before = qm_test_path_text(&path);
    int refused = 0;
    for (long n = 0; n < 20; ++n) {
        memory.fail_at(n, true);
        const int code = fill();
        memory.fail_all(false);
        if (code < 0) {
            EXPECT_EQ(code, qm_error_VMerror);
            ++refused;
        }
        EXPECT_EQ(qm_test_path_text(&path), before);
    }
    EXPECT_GT(refused, 0);
    open(64, 16);
    ASSERT_EQ(fill(), 0);
    EXPECT_GT(total(), 15 * 12);
}

}  // namespace
