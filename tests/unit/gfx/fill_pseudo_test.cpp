// Glyph fills (fill adjust -1): any-part-of-pixel filling with dropout
// prevention below 500 pixels, plain filling from 500 on, and the rows and
// columns that hairlines and stems between pixel centres land on.
#include <gtest/gtest.h>

#include "base/lib_ctx.h"
#include "gfx/fill_fixture.h"

namespace {

using gfxtest::FillTest;

int glyph_fill(FillTest &t) { return t.fill(-1, -1, -1); }

struct Case {
    const char *name;
    double x0, y0, x1, y1;
    const char *rows;  // rows 9 .. 12, columns 0 .. 15
};

TEST_F(FillTest, HairlinesAndStemsLandOnTheNearestPixels)
{
    const Case cases[] = {
        // A horizontal hairline between two centre rows paints the nearer row.
        {"hairline low in its band", 2, 10.625, 8, 10.75,
         "................\n..######........\n................\n................\n"},
        {"hairline high in its band", 2, 11.25, 8, 11.375,
         "................\n................\n..######........\n................\n"},
        {"hairline over a centre", 2, 10.45, 8, 10.55,
         "................\n..######........\n................\n................\n"},
        // A vertical stem between two centre columns keeps the column more of it covers.
        {"stem right of 11", 10.9, 9, 11.2, 13,
         "...........#....\n...........#....\n...........#....\n...........#....\n"},
        {"stem left of 11", 10.8, 9, 11.1, 13,
         "..........#.....\n..........#.....\n..........#.....\n..........#.....\n"},
        {"stem inside column 10", 10.6, 9, 10.9, 13,
         "..........#.....\n..........#.....\n..........#.....\n..........#.....\n"},
    };
    for (const Case &c : cases) {
        open(16, 16);
        new_path();
        rect(c.x0, c.y0, c.x1, c.y1);
        ASSERT_EQ(glyph_fill(*this), 0) << c.name;
        EXPECT_EQ(text(9, 13), c.rows) << c.name;
        EXPECT_EQ(total(), c.name[0] == 's' ? 4 : 6) << c.name;
    }
}

TEST_F(FillTest, GlyphsFrom500PixelsAreFilledPlainly)
{
    // Two hairlines far apart: the path's box decides the mode.
    for (double far : {490.0, 498.0, 499.0}) {
        open(512, 16);
        new_path();
        rect(0, 10.625, 4, 10.75);
        rect(far - 4, 10.625, far, 10.75);
        ASSERT_EQ(glyph_fill(*this), 0);
        EXPECT_EQ(total(), 8) << far;
    }
    open(512, 16);
    new_path();
    rect(0, 10.625, 4, 10.75);
    rect(496, 10.625, 500, 10.75);
    ASSERT_EQ(glyph_fill(*this), 0);
    EXPECT_EQ(total(), 0);
}

TEST_F(FillTest, GlyphHeightDecidesTheModeToo)
{
    // Two stems between column centres, far apart vertically.
    for (double far : {499.0, 500.0}) {
        open(16, 512);
        new_path();
        rect(10.6, 0, 10.9, 4);
        rect(10.6, far - 4, 10.9, far);
        ASSERT_EQ(glyph_fill(*this), 0);
        EXPECT_EQ(total(), far < 500 ? 8 : 0) << far;
    }
}

TEST_F(FillTest, GlyphWiderThanTheStackSectionsFillsTheSame)
{
    // 150 columns need sections from the allocator; the result is the same
    // hairline as a narrow glyph.
    open(160, 16);
    new_path();
    rect(2, 10.625, 152, 10.75);
    ASSERT_EQ(glyph_fill(*this), 0);
    EXPECT_EQ(row_count(10), 150);
    EXPECT_EQ(total(), 150);
}

TEST_F(FillTest, GlyphDiagonalHairlineStaysConnected)
{
    // A thin slanted stroke: every row it crosses keeps at least one pixel.
    open(20, 20);
    new_path();
    poly({{2, 2}, {2.3, 2}, {16.3, 17}, {16, 17}});
    ASSERT_EQ(glyph_fill(*this), 0);
    for (int y = 2; y < 17; ++y)
        EXPECT_GE(row_count(y), 1) << "row " << y;
    EXPECT_LE(total(), 2 * 15 + 2);
}

TEST_F(FillTest, CpsiGlyphsCountWindingsPerContour)
{
    // A square wound twice, and a second contour over its right half.
    auto build = [&] {
        new_path();
        poly({{2, 2}, {12, 2}, {12, 12}, {2, 12}, {2, 2}, {12, 2}, {12, 12}, {2, 12}});
        rect(7, 4, 14, 8);
    };
    open(16, 16);
    build();
    ASSERT_EQ(glyph_fill(*this), 0);
    EXPECT_EQ(total(), 100 + 2 * 4);
    EXPECT_EQ(text(5, 6), "..############..\n");
    qm_setcpsimode(mem, true);
    open(16, 16);
    build();
    ASSERT_EQ(glyph_fill(*this), 0);
    qm_setcpsimode(mem, false);
    // Winding 2 counts as outside: inside the square only the second contour
    // paints (the coincident edges themselves may keep a dropout column).
    EXPECT_EQ(text(5, 6).substr(2, 12), ".....#######");
    EXPECT_EQ(text(10, 11).substr(2, 9), ".........");
    // Outside glyphs the mode changes nothing.
    qm_setcpsimode(mem, true);
    open(16, 16);
    build();
    ASSERT_EQ(fill(), 0);
    qm_setcpsimode(mem, false);
    EXPECT_EQ(total(), 100 + 2 * 4);
}

}  // namespace
