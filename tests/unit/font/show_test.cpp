// Show, the cache device and drawing cached glyphs, end to end through the
// text API on a recording device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "device/bbox_device.h"
#include "device/mem_device.h"
#include "font/text_fixture.h"

namespace fonttest {
namespace {

// The text API takes byte pointers, and the test strings are plain literals. The cast keeps the
// length out of it, so callers pass that themselves.
const byte *s(const char *str) { return reinterpret_cast<const byte *>(str); }

TEST_F(TextTest, ShowCachesEachGlyphOnceAndDrawsAtTheAdvances)
{
    make_device(100, 100);
    make_font(1.0 / 128);  // 640 x 896 units: a 5 x 7 pixel box, 6-pixel advance
    ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    EXPECT_EQ(show("ABA"), 0);
    EXPECT_EQ(font->build_calls, 2) << "A is taken from the cache the second time";
    ASSERT_EQ(log.size(), 3u) << qmtest::joined(log);
    // The origin is at x = 10 and the cached bitmap starts one pixel to its left, so it is drawn
    // at 9 and is 6 wide for a 5-pixel box. The next ones follow at the 6-pixel advance: 15 and
    // 21.
    EXPECT_EQ(log[0], "copy_mono 0 4 9 20 6 7 ffffffffffffffff 0");
    EXPECT_EQ(log[1], "copy_mono 0 4 15 20 6 7 ffffffffffffffff 0");
    EXPECT_EQ(log[2], "copy_mono 0 4 21 20 6 7 ffffffffffffffff 0");
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    // Three advances of 768 / 128 = 6 pixels from 10 give 28.
    EXPECT_DOUBLE_EQ(pt.x, 28);
    EXPECT_DOUBLE_EQ(pt.y, 20);
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

// Starts each test with a 100 x 100 device, a font whose glyphs advance 6 pixels, and the current
// point at (10, 20). The x positions expected below all follow from that.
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
        // The start value is no position used here, so a failed query cannot pass for a real
        // point.
        qm_point pt = {-1, -1};
        EXPECT_EQ(qm_currentpoint(pgs, &pt), 0);
        return pt;
    }
    std::vector<int> drawn_x() const
    {
        std::vector<int> xs;
        for (const std::string &line : log) {
            int data_x, raster, x;
            // Lines of other operations do not match the format and are skipped. An empty result
            // thus means that no bitmap was copied with copy_mono, not that nothing was drawn.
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
         [&](qm_text_enum_t **p) {
             return qm_widthshow_begin(pgs, 10, 0, 'B', s("ABA"), 3, mem, p);
         },
         {9, 15, 31},
         38},
        {"ashow adds after every character",
         [&](qm_text_enum_t **p) { return qm_ashow_begin(pgs, 2, 0, s("ABA"), 3, mem, p); },
         {9, 17, 25},
         34},
        {"awidthshow adds both",
         [&](qm_text_enum_t **p) {
             return qm_awidthshow_begin(pgs, 10, 0, 'A', 1, 0, s("ABA"), 3, mem, p);
         },
         {9, 26, 33},
         51},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Every case ends at a different point, so the start is set again.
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
    // At each call the current character is the one just shown, not the one about to follow.
    EXPECT_EQ(seen, (std::vector<qm_char>{'A', 'B'}));
    EXPECT_DOUBLE_EQ(current_point().x, 28);

    betweens = 0;
    log.clear();
    ASSERT_EQ(qm_cshow_begin(pgs, s("ABA"), 3, mem, &pte), 0);
    qm_point width = {0, 0};
    // The lambda holds pte by reference, so it reads the enumerator that cshow has just begun.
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
    EXPECT_EQ(show("AB"), 0);
    // Without a declared width the advance is zero, so both glyphs are built at the same point.
    EXPECT_DOUBLE_EQ(current_point().x, 10);
    EXPECT_EQ(font->build_calls, 2);
}

TEST_F(ShowTest, SetcharwidthRendersWithoutCachingAndAdvances)
{
    set_cache = false;
    EXPECT_EQ(show("AA"), 0);
    EXPECT_EQ(font->build_calls, 2) << "nothing was cached";
    // The advance is still applied for both glyphs: 10 + 2 x 6 = 22.
    EXPECT_DOUBLE_EQ(current_point().x, 22);
    EXPECT_TRUE(drawn_x().empty()) << "filled directly, not copied";
    EXPECT_FALSE(log.empty());
}

TEST_F(ShowTest, AHugeBoxIsDrawnNotCached)
{
    // 70,000 pixels wide: beyond what a cache device can hold.
    glyph_box[2] = 70000.0 * 128;
    EXPECT_EQ(show("AA"), 0);
    EXPECT_EQ(font->build_calls, 2);
    EXPECT_TRUE(drawn_x().empty());
    EXPECT_FALSE(log.empty()) << "the box was filled on the page";
    EXPECT_EQ(dir->ccache.bits.csize, 0u);
}

TEST_F(ShowTest, AnEmptyBitmapIsCachedAtZeroSize)
{
    paint = false;
    EXPECT_EQ(show("AA"), 0);
    EXPECT_EQ(font->build_calls, 1) << "the second A comes from the cache";
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
    // A glyph without marks still takes a cache entry. Without it, a blank character would run its
    // glyph program again at every use.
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
        {150, ""},                                             // wholly outside: nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        log.clear();
        ASSERT_EQ(qm_moveto(pgs, c.x, 20), 0);
        EXPECT_EQ(show("A"), 0);
        EXPECT_EQ(qmtest::joined(log), c.want);
    }
    // One rendering serves both cases, so clipping is applied when the cached bitmap is drawn and
    // not when it is stored.
    EXPECT_EQ(font->build_calls, 1);
}

TEST_F(ShowTest, TheFirstChunkIsAFifthOfTheLimit)
{
    EXPECT_EQ(show("A"), 0);
    // The default limit is 1000000 bytes, and 1000000 / 5 + 1 = 200001. The whole chunk counts as
    // allocated space although just one small glyph is in it.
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
    // The measuring must undo any state it saves, and the current point stays at 10 although the
    // total width is 18.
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
    // The rendering mode is folded into the operation when the text begins, so it can be checked
    // before any glyph is processed.
    EXPECT_EQ(pte->text.operation, 0x60201u);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(pgs->level, level) << "no extra gsave";
    // Nothing is painted, but the pen still makes both advances.
    EXPECT_DOUBLE_EQ(current_point().x, 22);
    EXPECT_TRUE(drawn_x().empty());
}

TEST_F(ShowTest, AGlyphProgramThatLeavesTheLevelWrongIsInvalidfont)
{
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), 0);
    // The test plays the glyph program itself instead of calling run(), so it can misbehave
    // between two process calls.
    ASSERT_EQ(qm_text_process(pte), TEXT_STEP_RENDER);
    const double w[6] = {768, 0, 0, 0, 640, 896};
    ASSERT_EQ(qm_text_setcachedevice(pte, w), 1);
    EXPECT_EQ(qm_text_setcachedevice(pte, w), qm_error_undefined) << "twice for one glyph";
    // Two saves without restores leave the graphics state deeper than it was when the glyph began.
    // The next process call notices this.
    ASSERT_EQ(qm_gsave(pgs), 0);
    ASSERT_EQ(qm_gsave(pgs), 0);
    EXPECT_EQ(qm_text_process(pte), qm_error_invalidfont);
    EXPECT_EQ(dir->ccache.bits.csize, 0u) << "the reserved character was freed";
    qm_text_release(pte, "test");
    // Unwinds the extra levels but stops while one saved state remains, so the outermost state is
    // left for the fixture.
    while (pgs->saved && pgs->saved->saved)
        qm_grestore(pgs);
}

TEST_F(ShowTest, OversampledAlphaGlyphsAreKeyedByQuarterPixels)
{
    // The inherited SetUp has already made a device of another depth, so the fixture is torn down
    // and built again with depth 4. The base SetUp is called because ShowTest's would create the
    // other device again.
    TearDown();
    TextTest::SetUp();
    make_device(100, 100, 4);
    make_font(1.0 / 128);
    // A 12-pixel glyph.
    glyph_box[2] = 12 * 128;
    glyph_box[3] = 12 * 128;
    // The font's own box has to grow along with the glyph's, or the two would disagree about the
    // size.
    font->FontBBox[2] = 12 * 128;
    font->FontBBox[3] = 12 * 128;
    // With alignment to whole pixels, 10.25 and 10.5 would not need separate bitmaps.
    ASSERT_EQ(qm_setaligntopixels(dir, false), 0);
    // The third position repeats the first, so it should find the bitmap made for it.
    const double xs[] = {10.25, 10.5, 10.25};
    int renders_before = 0;
    for (double x : xs) {
        ASSERT_EQ(qm_moveto(pgs, x, 20), 0);
        qm_text_enum_t *pte = nullptr;
        ASSERT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), 0);
        EXPECT_EQ(run(pte), 0);
        // The scale is checked just for glyphs that were rendered. The values are exponents: 2
        // means 4 samples per pixel in each direction.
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
    // The mask itself is the last valid slot, hence <=. Empty slots are null and must be passed
    // over before the depth is read.
    for (uint i = 0; i <= mask; ++i)
        if (dir->ccache.table[i] && cc_depth(dir->ccache.table[i]) == 4)
            ++depth4;
    EXPECT_EQ(depth4, 2);
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

// A 1-bit memory page: the glyphs' pixels themselves.
struct PageTest : TextTest {
    // A bare memory device of 64 x 32 pixels at 1 bit each. SetUp installs it by hand, so that a
    // test can read what was painted from its rows.
    qx_device_memory *page = nullptr;
    void SetUp() override
    {
        TextTest::SetUp();
        page = static_cast<qx_device_memory *>(qm_alloc_struct(mem, &st_device_memory, "page"));
        ASSERT_NE(page, nullptr);
        qm_make_mem_device(page, &mem_mono_device, mem, -1, nullptr);
        page->HWResolution[0] = page->HWResolution[1] = 72;
        qx_device_set_width_height(page, 64, 32);
        page->bitmap_memory = mem;
        rc_init_free(static_cast<qx_device *>(page), mem, 1, rc_free_struct_only);
        page->retained = true;
        ASSERT_EQ(page->procs.open_device(page), 0);
        page->is_open = true;
        ASSERT_GE(qm_setdevice_no_erase(pgs, page), 0);
        // The fixture's hold on the page is given up after the graphics state has taken the
        // device. Done earlier, nothing would keep the page alive.
        qx_device_retain(page, false);
        set_matrix(1, 0, 0, 1, 0, 0);
        // With no fill adjustment a box covers exactly its own pixels, so the rows can be compared
        // literally.
        qm_setfilladjust(pgs, 0, 0);
        // The device was set without erasing, so the page has to be cleared before the first
        // comparison.
        page->procs.fill_rectangle(page, 0, 0, 64, 32, 0);
        make_font(1.0 / 128);
    }
    void TearDown() override
    {
        // The page is closed before the base TearDown, which may drop the last reference to it.
        if (page && page->is_open) {
            page->procs.close_device(page);
            page->is_open = false;
        }
        TextTest::TearDown();
    }
    // The row as '#' and '.'.
    std::string row(int y) const
    {
        std::string r;
        // The highest bit is the leftmost pixel: x = 10 is in byte 1 under the mask 0x80 >> 2 =
        // 0x20.
        for (int x = 0; x < page->width; ++x)
            r += (page->line_ptrs[y][x >> 3] & (0x80 >> (x & 7))) ? '#' : '.';
        return r;
    }
};

TEST_F(PageTest, ThreeBoxesAtTheAdvances)
{
    ASSERT_EQ(qm_moveto(pgs, 2, 10), 0);
    EXPECT_EQ(show("ABA"), 0);
    EXPECT_EQ(font->build_calls, 2);
    // Boxes of 5 pixels start at 2, 8 and 14 with a blank column between them. The margin to the
    // left of each cached bitmap paints nothing.
    const std::string want = "..#####.#####.#####.............................................";
    for (int y = 10; y < 17; ++y)
        EXPECT_EQ(row(y), want.substr(0, 64)) << y;
    // The rows just below and above the 7 rows of the box must be blank.
    EXPECT_EQ(row(9).find('#'), std::string::npos);
    EXPECT_EQ(row(17).find('#'), std::string::npos);
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

// Like ShowTest, but for tests that look at the path the text operation leaves behind instead of
// the drawn bitmaps.
struct PathModeTest : TextTest {
    void SetUp() override
    {
        TextTest::SetUp();
        make_device(100, 100);
        make_font(1.0 / 128);
        ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    }
    qm_fixed_rect path_box()
    {
        qm_fixed_rect box = {};
        // The query may return a positive code on success, so just negative values fail.
        EXPECT_GE(qx_path_bbox(pgs->path, &box), 0);
        return box;
    }
};

TEST_F(PathModeTest, CharpathAppendsOutlinesAndNeverUsesTheCache)
{
    for (int pass = 0; pass < 2; ++pass) {
        // Clearing the path also clears the current point, so the moveto has to follow it in each
        // pass.
        qm_newpath(pgs);
        ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
        qm_text_enum_t *pte = nullptr;
        ASSERT_EQ(qm_charpath_begin(pgs, s("AA"), 2, false, mem, &pte), 0);
        EXPECT_EQ(run(pte), 0);
        qm_text_release(pte, "test");
        const qm_fixed_rect box = path_box();
        EXPECT_EQ(box.p.x, int2fixed(10));
        EXPECT_EQ(box.p.y, int2fixed(20));
        EXPECT_EQ(box.q.x, int2fixed(21)) << "the second glyph ends at 16 + 5";
        EXPECT_EQ(box.q.y, int2fixed(27));
    }
    // Two passes of two glyphs each. The repeated A is built anew every time, as the cache holds
    // bitmaps and not outlines.
    EXPECT_EQ(font->build_calls, 4) << "charpath glyphs are always rendered";
    EXPECT_EQ(dir->fmcache.msize, 1u) << "one pair serves every lookup";
    EXPECT_TRUE(log.empty()) << "nothing painted";
    EXPECT_EQ(dir->ccache.bits.csize, 0u);
}

TEST_F(PathModeTest, CharboxpathUsesCachedBoxesButAddsNone)
{
    EXPECT_EQ(show("A"), 0);
    EXPECT_EQ(font->build_calls, 1);
    const uint chars = dir->ccache.bits.csize;

    qm_newpath(pgs);
    ASSERT_EQ(qm_moveto(pgs, 30, 40), 0);
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_charboxpath_begin(pgs, s("AB"), 2, false, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(font->build_calls, 2) << "A came from the cache, B was rendered";
    EXPECT_EQ(dir->ccache.bits.csize, chars) << "B was not added";
    const qm_fixed_rect box = path_box();
    // A starts at 30 and its cached box one pixel before that. B starts at 36 and is rendered, so
    // its right edge is exact: 36 + 5 = 41.
    EXPECT_EQ(box.p.x, int2fixed(29)) << "A's cached bitmap box starts a pixel left";
    EXPECT_EQ(box.p.y, int2fixed(40));
    EXPECT_EQ(box.q.x, int2fixed(41));
}

TEST_F(PathModeTest, KshowRestoresTheFontAfterTheProcedure)
{
    TestFont *other = static_cast<TestFont *>(
        qm_font_base_alloc(mem, &st_test_font, &test_font_procs, dir, "other"));
    ASSERT_NE(other, nullptr);
    other->FontType = ft_user_defined;
    // At 1/64 this font is twice as large. Had it stayed in force, B would have advanced 768 / 64
    // = 12 and the text would have ended at 28 instead of 22.
    other->FontMatrix = {1.0f / 64, 0, 0, 1.0f / 64, 0, 0};
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_kshow_begin(pgs, s("AB"), 2, mem, &pte), 0);
    // Runs between A and B and leaves the wrong font set; the enumerator has to put back its own
    // before it goes on with B.
    between = [&] { qm_setfont(pgs, other); };
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(other->build_calls, 0);
    EXPECT_EQ(font->build_calls, 2);
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 22) << "B was shown at the original size";
    qm_free_object(mem, other, "other");
}

TEST_F(PathModeTest, VerticalMetricsMoveTheOriginBack)
{
    font->WMode = 1;
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), 0);
    ASSERT_EQ(qm_text_process(pte), TEXT_STEP_RENDER);
    // w0 (768, 0), box, w1 (0, -1024), v (320, 896).
    const double w2[10] = {768, 0, 0, 0, 640, 896, 0, -1024, 320, 896};
    ASSERT_EQ(qm_text_setcachedevice2(pte, w2), 1);
    ASSERT_EQ(qm_fill(pgs), 0);
    EXPECT_EQ(qm_text_process(pte), 0);
    qm_text_release(pte, "test");
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 10);
    // In vertical mode the advance is w1, not w0: -1024 / 128 = -8, so y goes from 20 to 12 and x
    // does not change.
    EXPECT_DOUBLE_EQ(pt.y, 12) << "advanced by w1";
    font->WMode = 0;
}

TEST_F(PathModeTest, UnknownCacheKindIsRangecheck)
{
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), 0);
    ASSERT_EQ(qm_text_process(pte), TEXT_STEP_RENDER);
    const double w[10] = {};
    // The rejected call does not count as setting the metrics, so the setcharwidth below still
    // succeeds. A second one then fails, as the glyph has its width.
    EXPECT_EQ(qm_text_set_cache(pte, w, 7), qm_error_rangecheck);
    const double cw[2] = {768, 0};
    ASSERT_EQ(qm_text_setcharwidth(pte, cw), 0);
    EXPECT_EQ(qm_text_setcharwidth(pte, cw), qm_error_undefined);
    EXPECT_EQ(qm_text_process(pte), 0);
    qm_text_release(pte, "test");
}

// Oversampling beyond what the alpha depth absorbs (the font API's
// exponents) goes through an alpha buffer into an alpha memory device.
TEST_F(TextTest, FontApiOversamplingRendersThroughAnAlphaBuffer)
{
    make_device(200, 200, 2);
    make_font(1.0 / 128);
    // At 4 samples per pixel each way, 80 pixels become 320, and 320 x 320 = 102400.
    glyph_box[2] = glyph_box[3] = 80 * 128;  // 80 pixels: over 80000 oversampled pixels
    // The second glyph starts at 10 + 90 = 100 and ends near 180, inside the 200-pixel device, so
    // neither bitmap is clipped and both sizes can be checked.
    glyph_width = 90 * 128;
    ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("AA"), 2, mem, &pte), 0);
    // These belong to the enumerator, so they can be set only after the text has begun, and must
    // be set before the first glyph is processed.
    pte->FAPI_log2_scale_x = 2;
    pte->FAPI_log2_scale_y = 2;
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(font->build_calls, 1);
    ASSERT_EQ(log.size(), 2u) << qmtest::joined(log);
    for (const std::string &line : log) {
        EXPECT_EQ(line.rfind("copy_alpha", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 2), " 2") << line;
        int dx, raster, x, y, w, h;
        ASSERT_EQ(
            std::sscanf(line.c_str(), "copy_alpha %d %d %d %d %d %d", &dx, &raster, &x, &y, &w, &h),
            6);
        // The bitmap may have a margin pixel on either side of the 80-pixel box, but must be back
        // at device resolution, not 320 wide.
        EXPECT_GE(w, 80);
        EXPECT_LE(w, 82);
        EXPECT_GE(h, 80);
        EXPECT_LE(h, 82);
    }
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

// A device with platform fonts: glyphs 'A' and 'B' of one font named "Plat".
struct PlatformFontTest : TextTest {
    // The callbacks are plain functions that get no fixture pointer, so they log through this
    // static one. SetUp points it at the current test's own vector.
    static inline std::vector<std::string> *calls;
    static inline qx_xfont xfont;
    static qx_xfont *lookup(qx_device *, const byte *name, uint len, int, const qm_uid *,
                            const qm_matrix *, qm_memory_t *)
    {
        calls->push_back("lookup " + std::string(reinterpret_cast<const char *>(name), len));
        // Any other name gets null, which means that the platform has no such font.
        return len == 4 && std::memcmp(name, "Plat", 4) == 0 ? &xfont : nullptr;
    }
    static qm_glyph xglyph(qx_xfont *, qm_char chr, int, qm_glyph, const qm_const_string *)
    {
        // Characters other than the two it has are reported as missing.
        return chr == 'A' || chr == 'B' ? qm_glyph(chr) : qx_no_xglyph;
    }
    static int metrics(qx_xfont *, qm_glyph, int, qm_point *pwidth, qm_int_rect *pbbox)
    {
        *pwidth = {7, 0};
        *pbbox = {{0, 0}, {5, 7}};
        return 0;
    }
    static int render_char(qx_xfont *, qm_glyph xg, qx_device *, int x, int y, qx_color_index,
                           int required)
    {
        calls->push_back("render " + std::to_string(xg) + " " + std::to_string(x) + " " +
                         std::to_string(y) + " " + std::to_string(required));
        return 0;
    }
    static int release(qx_xfont *, qm_memory_t *)
    {
        calls->push_back("release");
        return 0;
    }
    static inline const qx_xfont_procs procs = {lookup, xglyph, metrics, render_char, release};
    static const qx_xfont_procs *get_procs(qx_device *) { return &procs; }
    static qx_device *get_device(qx_device *dev) { return dev; }

    std::vector<std::string> xcalls;
    void SetUp() override
    {
        TextTest::SetUp();
        calls = &xcalls;
        xfont.procs = &procs;
        make_device(100, 100);
        // The hooks go into the device after make_device, which fills in its procedures.
        dev->procs.get_xfont_procs = get_procs;
        dev->procs.get_xfont_device = get_device;
        make_font(1.0 / 128);
        font->ExactSize = fbit_use_bitmaps;
        font->BitmapWidths = true;
        // The name is copied without a terminator; key_name.size gives its length, and lookup()
        // receives just those 4 characters.
        std::memcpy(font->key_name.chars, "Plat", 4);
        font->key_name.size = 4;
        ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    }
};

TEST_F(PlatformFontTest, BitmapWidthFontsTakeGlyphsFromThePlatformFont)
{
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, reinterpret_cast<const byte *>("ABA"), 3, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(font->build_calls, 0) << "no glyph program ran";
    // One lookup serves all three characters. They are placed at the pen itself, 10, 17 and 24,
    // without the one-pixel margin of cached bitmaps, and the pen ends at 31.
    EXPECT_EQ(xcalls, (std::vector<std::string>{"lookup Plat", "render 65 10 20 0",
                                                "render 66 17 20 0", "render 65 24 20 0"}));
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 31) << "the platform widths";
    EXPECT_NE(err.find("Xfonts feature is deprecated"), std::string::npos) << err;
    // The caches keep hold of the platform font after the text is done; purging the font
    // completely is what releases it.
    ASSERT_EQ(qm_purge_font_from_char_caches_completely(font), 0);
    EXPECT_EQ(xcalls.back(), "release");
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

TEST_F(TextTest, ADeviceWithItsOwnFillMaskGetsTheCachedBitmap)
{
    make_device(100, 100, 1, qmtest::rec_fill_mask);
    make_font(1.0 / 128);
    ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    EXPECT_EQ(show("AA"), 0);
    EXPECT_EQ(font->build_calls, 1);
    ASSERT_EQ(log.size(), 2u) << qmtest::joined(log);
    // The positions equal those of the copy_mono tests, 9 and 15. Just the device call differs, as
    // this device supplies its own mask filling.
    EXPECT_EQ(log[0], "fill_mask 0 4 9 20 6 7 1 fc");
    EXPECT_EQ(log[1], "fill_mask 0 4 15 20 6 7 1 fc");
}

TEST_F(TextTest, AColourThatIsNotPureTakesTheImageMaskPath)
{
    make_device(100, 100);
    make_font(1.0 / 128);
    ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    // Puts A into the cache with a pure colour, so that the text below can only differ in how the
    // bitmap is drawn.
    EXPECT_EQ(show("A"), 0);
    ASSERT_EQ(log.size(), 1u);
    // The null colour is not pure: the cached A is drawn as an image mask,
    // which paints nothing in it.
    color_set_null(pgs->color[0].device_color);
    log.clear();
    EXPECT_EQ(show("AA"), 0);
    EXPECT_EQ(font->build_calls, 1) << "both from the cache";
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    // The pen moves for the unpainted glyphs as well: 10 + 6 + 12 = 28.
    EXPECT_DOUBLE_EQ(pt.x, 28);
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

TEST_F(ShowTest, LimitsKeepGlyphsOutOfTheCache)
{
    struct Case {
        const char *name;
        std::function<void()> limit;
    } cases[] = {
        {"a bitmap over the upper limit per character", [&] { qm_setcacheupper(dir, 10); }},
        {"no room for a chunk under the byte limit", [&] { qm_setcachesize(pgs, dir, 100); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a directory with an empty cache and default limits. The lambdas read dir
        // when they are called, so they act on the new directory and not on the one torn down
        // here.
        TearDown();
        TextTest::SetUp();
        make_device(100, 100);
        make_font(1.0 / 128);
        c.limit();
        ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
        EXPECT_EQ(show("AA"), 0);
        // Failing to cache is no error: the glyph is built again for each use and the advance is
        // applied as usual.
        EXPECT_EQ(font->build_calls, 2) << "rendered each time";
        EXPECT_EQ(dir->ccache.bits.csize, 0u);
        EXPECT_TRUE(drawn_x().empty());
        EXPECT_FALSE(log.empty()) << "drawn directly";
        EXPECT_DOUBLE_EQ(current_point().x, 22);
    }
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

TEST_F(TextTest, ABboxDeviceWithATargetImagesTheGlyphsAndWidensItsBox)
{
    make_device(100, 100);
    make_font(1.0 / 128);
    qx_device_bbox *bdev =
        static_cast<qx_device_bbox *>(qm_alloc_struct(mem, &st_device_bbox, "bbox"));
    ASSERT_NE(bdev, nullptr);
    // The recording device becomes the target, so drawing is both measured here and passed on to
    // the log.
    qx_device_bbox_init(bdev, dev, mem);
    rc_init_free(static_cast<qx_device *>(bdev), mem, 1, rc_free_struct_only);
    bdev->retained = true;
    ASSERT_GE(qm_opendevice(bdev), 0);
    ASSERT_GE(qm_setdevice_no_erase(pgs, bdev), 0);
    // As with the memory page, the extra hold is dropped once the graphics state refers to the
    // device.
    qx_device_retain(bdev, false);
    set_matrix(1, 0, 0, 1, 0, 0);
    ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    qm_rect box;
    qx_device_bbox_bbox(bdev, &box);
    EXPECT_EQ(box.q.x - box.p.x, 0) << "nothing marked yet";
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("AB"), 2, mem, &pte), 0);
    // Text is imaged on the installed device, not directly on its target; otherwise the box would
    // miss the glyphs.
    EXPECT_EQ(pte->imaging_dev, bdev);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    qx_device_bbox_bbox(bdev, &box);
    // One glyph is about 5 pixels wide. The pair spans 10 to 21, so a width over 10 needs both.
    EXPECT_GT(box.q.x - box.p.x, 10) << "both glyphs widened the box";
    EXPECT_FALSE(log.empty()) << "and reached the target";
}

}  // namespace
}  // namespace fonttest
