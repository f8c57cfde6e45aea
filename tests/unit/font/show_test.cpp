// Show, the cache device and drawing cached glyphs, end to end through the
// text API on a recording device.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "font/text_fixture.h"

namespace fonttest {
namespace {

const byte *s(const char *str) { return reinterpret_cast<const byte *>(str); }

TEST_F(TextTest, ShowCachesEachGlyphOnceAndDrawsAtTheAdvances)
{
    make_device(100, 100);
    make_font(1.0 / 128);  // 640 x 896 units: a 5 x 7 pixel box, 6-pixel advance
    ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("ABA"), 3, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(font->build_calls, 2) << "A is taken from the cache the second time";
    ASSERT_EQ(log.size(), 3u) << qmtest::joined(log);
    EXPECT_EQ(log[0], "copy_mono 0 4 9 20 6 7 ffffffffffffffff 0");
    EXPECT_EQ(log[1], "copy_mono 0 4 15 20 6 7 ffffffffffffffff 0");
    EXPECT_EQ(log[2], "copy_mono 0 4 21 20 6 7 ffffffffffffffff 0");
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 28);
    EXPECT_DOUBLE_EQ(pt.y, 20);
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

struct ShowTest : TextTest {
    void SetUp() override
    {
        TextTest::SetUp();
        make_device(100, 100);
        make_font(1.0 / 128);
        ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    }
    qm_point current_point()
    {
        qm_point pt = {-1, -1};
        EXPECT_EQ(qm_currentpoint(pgs, &pt), 0);
        return pt;
    }
    std::vector<int> drawn_x() const
    {
        std::vector<int> xs;
        for (const std::string &line : log) {
            int data_x, raster, x;
            if (std::sscanf(line.c_str(), "copy_mono %d %d %d", &data_x, &raster, &x) == 3)
                xs.push_back(x);
        }
        return xs;
    }
};

TEST_F(ShowTest, AdjustmentsOfTheShowVariants)
{
    struct Case {
        const char *name;
        std::function<int(qm_text_enum_t **)> begin;
        std::vector<int> xs;  // where the three glyphs are drawn
        double end_x;
    } cases[] = {
        {"widthshow adds after the given code only",
         [&](qm_text_enum_t **p) { return qm_widthshow_begin(pgs, 10, 0, 'B', s("ABA"), 3, mem, p); },
         {9, 15, 31}, 38},
        {"ashow adds after every character",
         [&](qm_text_enum_t **p) { return qm_ashow_begin(pgs, 2, 0, s("ABA"), 3, mem, p); },
         {9, 17, 25}, 34},
        {"awidthshow adds both",
         [&](qm_text_enum_t **p) { return qm_awidthshow_begin(pgs, 10, 0, 'A', 1, 0, s("ABA"), 3, mem, p); },
         {9, 26, 33}, 51},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
        qm_text_enum_t *pte = nullptr;
        ASSERT_EQ(c.begin(&pte), 0);
        EXPECT_EQ(run(pte), 0);
        qm_text_release(pte, "test");
        EXPECT_EQ(drawn_x(), c.xs);
        EXPECT_DOUBLE_EQ(current_point().x, c.end_x);
    }
}

TEST_F(ShowTest, KshowCallsBetweenCharactersAndCshowMovesNothing)
{
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_kshow_begin(pgs, s("ABA"), 3, mem, &pte), 0);
    std::vector<qm_char> seen;
    between = [&] { seen.push_back(qm_text_current_char(pte)); };
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(betweens, 2) << "not after the last character";
    EXPECT_EQ(seen, (std::vector<qm_char>{'A', 'B'}));
    EXPECT_DOUBLE_EQ(current_point().x, 28);

    betweens = 0;
    log.clear();
    ASSERT_EQ(qm_cshow_begin(pgs, s("ABA"), 3, mem, &pte), 0);
    qm_point width = {0, 0};
    between = [&] { qm_text_current_width(pte, &width); };
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(betweens, 3) << "cshow calls for every character";
    EXPECT_DOUBLE_EQ(width.x, 6) << "the procedure sees the advance";
    EXPECT_DOUBLE_EQ(current_point().x, 28) << "cshow itself moves nothing";
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
}

TEST_F(ShowTest, AGlyphThatSetsNoWidthAdvancesNothing)
{
    set_width = false;
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("AB"), 2, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_DOUBLE_EQ(current_point().x, 10);
    EXPECT_EQ(font->build_calls, 2);
}

TEST_F(ShowTest, SetcharwidthRendersWithoutCachingAndAdvances)
{
    set_cache = false;
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("AA"), 2, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(font->build_calls, 2) << "nothing was cached";
    EXPECT_DOUBLE_EQ(current_point().x, 22);
    EXPECT_TRUE(drawn_x().empty()) << "filled directly, not copied";
    EXPECT_FALSE(log.empty());
}

TEST_F(ShowTest, AHugeBoxIsDrawnNotCached)
{
    // 70,000 pixels wide: beyond what a cache device can hold.
    glyph_box[2] = 70000.0 * 128;
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("AA"), 2, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(font->build_calls, 2);
    EXPECT_TRUE(drawn_x().empty());
    EXPECT_FALSE(log.empty()) << "the box was filled on the page";
    EXPECT_EQ(dir->ccache.bits.csize, 0u);
}

TEST_F(ShowTest, AnEmptyBitmapIsCachedAtZeroSize)
{
    paint = false;
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("AA"), 2, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(font->build_calls, 1) << "the second A comes from the cache";
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
    EXPECT_EQ(dir->ccache.bits.csize, 1u);
    EXPECT_DOUBLE_EQ(current_point().x, 22);
}

TEST_F(ShowTest, GlyphsAtTheClipEdgeAreClippedOrSkipped)
{
    struct Case {
        double x;
        const char *want;
    } cases[] = {
        {97, "copy_mono 0 4 96 20 4 7 ffffffffffffffff 0\n"},  // partly outside: cut to the device
        {150, ""},                                            // wholly outside: nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        log.clear();
        ASSERT_EQ(qm_moveto(pgs, c.x, 20), 0);
        qm_text_enum_t *pte = nullptr;
        ASSERT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), 0);
        EXPECT_EQ(run(pte), 0);
        qm_text_release(pte, "test");
        EXPECT_EQ(qmtest::joined(log), c.want);
    }
    EXPECT_EQ(font->build_calls, 1);
}

TEST_F(ShowTest, TheFirstChunkIsAFifthOfTheLimit)
{
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(dir->ccache.bspace, 200001u);
    EXPECT_EQ(dir->ccache.bits.chunks->size, 200001u);
    uint st[7];
    qm_cachestatus(dir, st);
    EXPECT_GT(st[0], 0u) << "bytes in use";
    EXPECT_EQ(st[2], 1u) << "one pair";
    EXPECT_EQ(st[4], 1u) << "one character";
}

TEST_F(ShowTest, StringwidthMeasuresAndLeavesTheStateAsItWas)
{
    qm_text_enum_t *pte = nullptr;
    const int level = pgs->level;
    ASSERT_EQ(qm_stringwidth_begin(pgs, s("ABA"), 3, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_point w;
    qm_text_total_width(pte, &w);
    qm_text_release(pte, "test");
    EXPECT_DOUBLE_EQ(w.x, 18);
    EXPECT_DOUBLE_EQ(w.y, 0);
    EXPECT_EQ(pgs->level, level);
    EXPECT_DOUBLE_EQ(current_point().x, 10);
    EXPECT_TRUE(log.empty());
}

TEST_F(ShowTest, InvisibleTextMovesWithoutDrawing)
{
    qm_settextrenderingmode(pgs, 3);
    qm_text_enum_t *pte = nullptr;
    const int level = pgs->level;
    ASSERT_EQ(qm_show_begin(pgs, s("AB"), 2, mem, &pte), 0);
    EXPECT_EQ(pte->text.operation, 0x60201u);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(pgs->level, level) << "no extra gsave";
    EXPECT_DOUBLE_EQ(current_point().x, 22);
    EXPECT_TRUE(drawn_x().empty());
}

TEST_F(ShowTest, AGlyphProgramThatLeavesTheLevelWrongIsInvalidfont)
{
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), 0);
    ASSERT_EQ(qm_text_process(pte), TEXT_STEP_RENDER);
    const double w[6] = {768, 0, 0, 0, 640, 896};
    ASSERT_EQ(qm_text_setcachedevice(pte, w), 1);
    EXPECT_EQ(qm_text_setcachedevice(pte, w), qm_error_undefined) << "twice for one glyph";
    ASSERT_EQ(qm_gsave(pgs), 0);
    ASSERT_EQ(qm_gsave(pgs), 0);
    EXPECT_EQ(qm_text_process(pte), qm_error_invalidfont);
    EXPECT_EQ(dir->ccache.bits.csize, 0u) << "the reserved character was freed";
    qm_text_release(pte, "test");
    while (pgs->saved && pgs->saved->saved)
        qm_grestore(pgs);
}

TEST_F(ShowTest, OversampledAlphaGlyphsAreKeyedByQuarterPixels)
{
    TearDown();
    TextTest::SetUp();
    make_device(100, 100, 4);
    make_font(1.0 / 128);
    // A 12-pixel glyph.
    glyph_box[2] = 12 * 128;
    glyph_box[3] = 12 * 128;
    font->FontBBox[2] = 12 * 128;
    font->FontBBox[3] = 12 * 128;
    ASSERT_EQ(qm_setaligntopixels(dir, false), 0);
    const double xs[] = {10.25, 10.5, 10.25};
    int renders_before = 0;
    for (double x : xs) {
        ASSERT_EQ(qm_moveto(pgs, x, 20), 0);
        qm_text_enum_t *pte = nullptr;
        ASSERT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), 0);
        EXPECT_EQ(run(pte), 0);
        if (renders > renders_before) {
            EXPECT_EQ(pte->log2_scale.x, 2) << x;
            EXPECT_EQ(pte->log2_scale.y, 2) << x;
        }
        renders_before = renders;
        qm_text_release(pte, "test");
    }
    EXPECT_EQ(font->build_calls, 2) << "one rendering per quarter-pixel position";
    ASSERT_EQ(log.size(), 3u) << qmtest::joined(log);
    for (const std::string &line : log) {
        EXPECT_EQ(line.rfind("copy_alpha", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 2), " 4") << "depth 4: " << line;
    }
    const uint mask = dir->ccache.table_mask;
    int depth4 = 0;
    for (uint i = 0; i <= mask; ++i)
        if (dir->ccache.table[i] && cc_depth(dir->ccache.table[i]) == 4)
            ++depth4;
    EXPECT_EQ(depth4, 2);
}

}  // namespace
}  // namespace fonttest
