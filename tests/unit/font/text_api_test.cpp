// The text API: parameter rules, the begin operations' bits and their
// errors, and the queries of an enumerator.
#include <gtest/gtest.h>

#include <functional>

#include "font/text_fixture.h"

namespace fonttest {
namespace {

// Lets a literal be passed where the API takes bytes. The length always travels as a separate
// argument, so the terminating zero never counts as text.
const byte *s(const char *str) { return reinterpret_cast<const byte *>(str); }

// Each test starts from the fixture's state plus a 100 by 100 device and a font scaled by 1/128,
// so a glyph width of 768 comes out as 6 units and a 640 by 896 box as 5 by 7.
struct TextApiTest : TextTest {
    void SetUp() override
    {
        TextTest::SetUp();
        make_device(100, 100);
        make_font(1.0 / 128);
    }
};

TEST_F(TextApiTest, InvalidOperationBitsAreRangecheck)
{
    // The rows break one rule at a time: two sources, two ways of drawing, added widths together
    // with replaced ones (for all characters, then for spaces), no drawing choice, no source, and
    // a single glyph with size 2. The last row is valid, which shows that the rejections come from
    // the bits and not from the setup.
    struct Case {
        std::uint32_t op;
        uint size;
        int want;
    } cases[] = {
        {TEXT_SRC_STRING | TEXT_SRC_BYTES | TEXT_DRAW_GLYPHS, 1, qm_error_rangecheck},
        {TEXT_SRC_STRING | TEXT_DRAW_GLYPHS | TEXT_DRAW_NOTHING, 1, qm_error_rangecheck},
        {TEXT_SRC_STRING | TEXT_ADD_ALL | TEXT_REPLACE_WIDTHS | TEXT_DRAW_GLYPHS, 1,
         qm_error_rangecheck},
        {TEXT_SRC_STRING | TEXT_ADD_SPACE | TEXT_REPLACE_WIDTHS | TEXT_DRAW_GLYPHS, 1,
         qm_error_rangecheck},
        {TEXT_SRC_STRING, 1, qm_error_rangecheck},
        {TEXT_DRAW_GLYPHS, 1, qm_error_rangecheck},
        {TEXT_SRC_ONE_GLYPH | TEXT_DRAW_GLYPHS, 2, qm_error_rangecheck},
        {TEXT_SRC_STRING | TEXT_ADD_ALL | TEXT_DRAW_GLYPHS, 1, 0},
    };
    // With a current point in place, a begin that fails cannot be failing for want of one.
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.op);
        qm_text_params_t t = {};
        t.operation = c.op;
        t.data.bytes = s("A");
        t.size = c.size;
        // Reset for each row, so the null check below proves that a refused begin hands out no
        // enumerator.
        qm_text_enum_t *pte = nullptr;
        EXPECT_EQ(qm_text_begin(pgs, &t, mem, &pte), c.want);
        if (c.want == 0)
            qm_text_release(pte, "test");
        else
            EXPECT_EQ(pte, nullptr);
    }
}

TEST_F(TextApiTest, BeginOperationsSetTheirBits)
{
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    const float widths[2] = {1, 1};
    // The begin functions take different arguments, so each row wraps its call in a lambda that
    // needs only the result pointer. The two masks are the operation expected in rendering modes 0
    // and 3.
    struct Case {
        const char *name;
        std::function<int(qm_text_enum_t **)> begin;
        // In mode 3 the seven rows that draw trade 0x400 for 0x200 and gain 0x40000, so show goes
        // from 0x20401 to 0x60201. Rows that measure, build a path or hold 0x200 already keep the
        // same mask in both modes. The masks also combine: awidthshow's 0x204c1 is ashow's 0x20441
        // joined with widthshow's 0x20481.
        std::uint32_t op, op_mode3;
    } cases[] = {
        {"show", [&](qm_text_enum_t **p) { return qm_show_begin(pgs, s("A"), 1, mem, p); }, 0x20401,
         0x60201},
        {"ashow", [&](qm_text_enum_t **p) { return qm_ashow_begin(pgs, 1, 0, s("A"), 1, mem, p); },
         0x20441, 0x60241},
        {"widthshow",
         [&](qm_text_enum_t **p) { return qm_widthshow_begin(pgs, 1, 0, 32, s("A"), 1, mem, p); },
         0x20481, 0x60281},
        {"awidthshow",
         [&](qm_text_enum_t **p) {
             return qm_awidthshow_begin(pgs, 1, 0, 32, 1, 0, s("A"), 1, mem, p);
         },
         0x204c1, 0x602c1},
        {"kshow", [&](qm_text_enum_t **p) { return qm_kshow_begin(pgs, s("A"), 1, mem, p); },
         0x30401, 0x70201},
        {"xyshow",
         [&](qm_text_enum_t **p) {
             return qm_xyshow_begin(pgs, s("A"), 1, widths, widths, 2, mem, p);
         },
         0x20501, 0x60301},
        {"glyphshow", [&](qm_text_enum_t **p) { return qm_glyphshow_begin(pgs, 65, mem, p); },
         0x20420, 0x60220},
        {"cshow", [&](qm_text_enum_t **p) { return qm_cshow_begin(pgs, s("A"), 1, mem, p); },
         0x10201, 0x10201},
        {"stringwidth",
         [&](qm_text_enum_t **p) { return qm_stringwidth_begin(pgs, s("A"), 1, mem, p); }, 0x20201,
         0x20201},
        {"charpath",
         [&](qm_text_enum_t **p) { return qm_charpath_begin(pgs, s("A"), 1, true, mem, p); },
         0x22001, 0x22001},
        {"charboxpath",
         [&](qm_text_enum_t **p) { return qm_charboxpath_begin(pgs, s("A"), 1, false, mem, p); },
         0x24001, 0x24001},
        {"glyphpath",
         [&](qm_text_enum_t **p) { return qm_glyphpath_begin(pgs, 65, false, mem, p); }, 0x21020,
         0x21020},
        {"glyphwidth", [&](qm_text_enum_t **p) { return qm_glyphwidth_begin(pgs, 65, mem, p); },
         0x20220, 0x20220},
    };
    for (int mode : {0, 3}) {
        // Must come before the begin calls, since the mask stored in the enumerator is compared
        // right after begin and already reflects the mode.
        qm_settextrenderingmode(pgs, mode);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            qm_text_enum_t *pte = nullptr;
            // Taken before begin, because begin itself may push a graphics state; the comparison
            // after release then covers the whole life of the enumerator.
            const int level = pgs->level;
            ASSERT_EQ(c.begin(&pte), 0);
            EXPECT_EQ(pte->text.operation, mode == 3 ? c.op_mode3 : c.op);
            // stringwidth's extra gsave is undone by the client loop's end.
            EXPECT_EQ(run(pte), 0);
            qm_text_release(pte, "test");
            EXPECT_EQ(pgs->level, level);
        }
    }
}

TEST_F(TextApiTest, OnlyMeasuringGlyphsNeedOnlyTheirWidth)
{
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_stringwidth_begin(pgs, s("A"), 1, mem, &pte), 0);
    ASSERT_EQ(qm_text_process(pte), TEXT_STEP_RENDER);
    EXPECT_TRUE(qm_text_is_width_only(pte));
    const double w[2] = {768, 0};
    // A result of 1 rather than 0 tells the caller that the width was all that was wanted, so the
    // test goes straight to the next step without painting anything.
    EXPECT_EQ(qm_text_setcharwidth(pte, w), 1) << "the glyph program may stop";
    EXPECT_EQ(qm_text_process(pte), 0);
    qm_point tw;
    qm_text_total_width(pte, &tw);
    // 768 glyph units times the font's 1/128 give 6.
    EXPECT_DOUBLE_EQ(tw.x, 6);
    qm_text_release(pte, "test");
}

TEST_F(TextApiTest, EmptyTextWithoutACurrentPoint)
{
    // Clears the current point. Showing needs one even for zero characters, while measuring does
    // not.
    qm_newpath(pgs);
    qm_text_enum_t *pte = nullptr;
    EXPECT_EQ(qm_show_begin(pgs, s(""), 0, mem, &pte), qm_error_nocurrentpoint);
    ASSERT_EQ(qm_stringwidth_begin(pgs, s(""), 0, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    // Starts at -1 so that the zeros checked below must have been written by the query.
    qm_point w = {-1, -1};
    qm_text_total_width(pte, &w);
    qm_text_release(pte, "test");
    EXPECT_EQ(w.x, 0);
    EXPECT_EQ(w.y, 0);
}

TEST_F(TextApiTest, XyshowNeedsAWidthPerCharacter)
{
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    // The same array is passed for x and y, which means interleaved pairs: character n uses
    // elements 2n and 2n+1. Three characters therefore need six values, and five are refused.
    const float widths[6] = {1, 0, 2, 0, 3, 0};
    qm_text_enum_t *pte = nullptr;
    EXPECT_EQ(qm_xyshow_begin(pgs, s("ABC"), 3, widths, widths, 5, mem, &pte), qm_error_rangecheck);
    ASSERT_EQ(qm_xyshow_begin(pgs, s("ABC"), 3, widths, widths, 6, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    // The x widths 1, 2 and 3 add up to 6, which moves the point from 10 to 16; the glyphs' own
    // widths play no part.
    EXPECT_DOUBLE_EQ(pt.x, 16) << "the n-th width for the n-th character";
    const float xw[3] = {1, 1, 1};
    // Without a y array the x values are no longer paired, so one per character is needed, and two
    // are still too few for three characters.
    EXPECT_EQ(qm_xyshow_begin(pgs, s("ABC"), 3, xw, nullptr, 2, mem, &pte), qm_error_rangecheck);
}

TEST_F(TextApiTest, KshowUnderASingularCtmIsUndefinedresult)
{
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    // The determinant is 1*4 - 2*2 = 0, so the matrix has no inverse. Begin reports this at once,
    // before any character is processed.
    set_matrix(1, 2, 2, 4, 0, 0);
    qm_text_enum_t *pte = nullptr;
    EXPECT_EQ(qm_kshow_begin(pgs, s("AB"), 2, mem, &pte), qm_error_undefinedresult);
}

TEST_F(TextApiTest, AZeroFontMatrixIsUndefinedresultExceptForType3)
{
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    font->FontMatrix = {0, 0, 0, 0, 0, 0};
    font->FontType = ft_encrypted;
    qm_text_enum_t *pte = nullptr;
    EXPECT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), qm_error_undefinedresult);
    // Only the font type changes between the two calls, so the same zero matrix is refused for one
    // type and accepted for the other.
    font->FontType = ft_user_defined;
    ASSERT_EQ(qm_show_begin(pgs, s("A"), 1, mem, &pte), 0);
    qm_text_release(pte, "test");
}

TEST_F(TextApiTest, Queries)
{
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, s("AB"), 2, mem, &pte), 0);
    // Before the first step the next character is the first one; once a step has returned, it is
    // the one after the current character.
    EXPECT_EQ(qm_text_next_char(pte), 'A');
    ASSERT_EQ(qm_text_process(pte), TEXT_STEP_RENDER);
    EXPECT_EQ(qm_text_current_char(pte), qm_char('A'));
    EXPECT_EQ(qm_text_next_char(pte), 'B');
    EXPECT_FALSE(qm_text_is_width_only(pte)) << "drawing without a cache device";
    // Advance width x and y first, then the glyph's box from (0, 0) to (640, 896), all in glyph
    // units.
    const double w[6] = {768, 0, 0, 0, 640, 896};
    ASSERT_EQ(qm_text_setcachedevice(pte, w), 1);
    qm_point cw;
    ASSERT_EQ(qm_text_current_width(pte, &cw), 0);
    EXPECT_DOUBLE_EQ(cw.x, 768) << "in the glyph's space";
    ASSERT_EQ(qm_text_process(pte), TEXT_STEP_RENDER);
    EXPECT_EQ(qm_text_current_char(pte), qm_char('B'));
    EXPECT_EQ(qm_text_next_char(pte), -1) << "on the last character";
    qm_text_release(pte, "test");
    // The text was dropped in the middle of a glyph, so states pushed for it may still be on the
    // stack. Popping stops when at most one saved state is left, which gives the next part a fresh
    // start.
    while (pgs->saved && pgs->saved->saved)
        qm_grestore(pgs);

    ASSERT_EQ(qm_glyphshow_begin(pgs, 66, mem, &pte), 0);
    ASSERT_EQ(qm_text_process(pte), TEXT_STEP_RENDER);
    // Text given as a glyph has no character code to report, so the query answers with the
    // no-character value and only the glyph query gives 66.
    EXPECT_EQ(qm_text_current_char(pte), qm_no_char);
    EXPECT_EQ(qm_text_current_glyph(pte), qm_glyph(66));
    qm_text_release(pte, "test");
    while (pgs->saved && pgs->saved->saved)
        qm_grestore(pgs);
}

TEST(TextReplacedWidth, InterleavedAndSeparateArrays)
{
    const float xy[4] = {1, 2, 3, 4};
    const float ys[2] = {7, 8};
    qm_text_params_t t = {};
    // Equal pointers select the interleaved layout: index 1 reads elements 2 and 3, giving (3, 4),
    // and index 2 would need elements 4 and 5 of an array of four.
    t.x_widths = t.y_widths = xy;
    t.widths_size = 4;
    qm_point w;
    ASSERT_EQ(qm_text_replaced_width(&t, 1, &w), 0);
    EXPECT_EQ(w.x, 3);
    EXPECT_EQ(w.y, 4);
    EXPECT_EQ(qm_text_replaced_width(&t, 2, &w), qm_error_rangecheck);
    // With distinct pointers each array is indexed directly, so index 1 now gives xy[1] = 2 and
    // ys[1] = 8, and the size counts values per array.
    t.y_widths = ys;
    t.widths_size = 2;
    ASSERT_EQ(qm_text_replaced_width(&t, 1, &w), 0);
    EXPECT_EQ(w.x, 2);
    EXPECT_EQ(w.y, 8);
    EXPECT_EQ(qm_text_replaced_width(&t, 2, &w), qm_error_rangecheck);
    t.x_widths = t.y_widths = nullptr;
    // With neither array there is nothing to index, so even 9 passes the range check that stopped
    // index 2, and the width is zero.
    ASSERT_EQ(qm_text_replaced_width(&t, 9, &w), 0);
    EXPECT_EQ(w.x, 0);
}

// The show API for clients that own the enumerator's storage.
TEST_F(TextApiTest, ShowApiStepsAClientOwnedEnumerator)
{
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    qm_show_enum penum;
    ASSERT_EQ(qm_show_n_init(&penum, pgs, "AA", 2), 0);
    int renders_seen = 0, code;
    // A copy with equal contents but another address: the width calls accept only the very state
    // the enumerator was begun on.
    qm_state *other = qm_state_copy(pgs, mem);
    ASSERT_NE(other, nullptr);
    while ((code = qm_show_next(&penum)) == TEXT_STEP_RENDER) {
        ++renders_seen;
        // The refusal must leave the enumerator usable, as the same glyph goes on to set its cache
        // device and paint.
        EXPECT_EQ(qm_setcharwidth(&penum, other, 6, 0), qm_error_rangecheck) << "another state";
        const double w[6] = {768, 0, 0, 0, 640, 896};
        EXPECT_EQ(qm_setcachedevice_double(&penum, pgs, w), 1);
        ASSERT_EQ(qm_moveto(pgs, 0, 0), 0);
        ASSERT_EQ(qm_lineto(pgs, 640, 0), 0);
        ASSERT_EQ(qm_lineto(pgs, 640, 896), 0);
        ASSERT_EQ(qm_fill(pgs), 0);
    }
    EXPECT_EQ(code, 0);
    // The second A is served from the cache filled by the first, so the client paints once while
    // the log still gets two entries.
    EXPECT_EQ(renders_seen, 1);
    // The storage is a local variable, so no allocator is passed for it.
    qm_show_enum_release(&penum, nullptr);
    qm_state_free(other);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(TextApiTest, KshowInitRefusesCidFontsBeforeBeginning)
{
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    qm_show_enum penum;
    for (int type :
         {ft_composite, ft_CID_encrypted, ft_CID_user_defined, ft_CID_TrueType, ft_CID_bitmap}) {
        font->FontType = type;
        EXPECT_EQ(qm_kshow_n_init(&penum, pgs, "AB", 2), qm_error_invalidfont) << type;
    }
    // The font type is checked before any graphics state is pushed, so five refusals leave nothing
    // to undo.
    EXPECT_EQ(pgs->level, 1) << "nothing begun";
    // Back to an accepted type, so that the next error can come only from the missing widths.
    font->FontType = ft_user_defined;
    EXPECT_EQ(qm_xyshow_n_init(&penum, pgs, "AB", 2), qm_error_rangecheck) << "no widths";
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

// A device whose text_begin makes an enumerator of its own kind.
const qm_text_enum_procs_t own_procs = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, qx_default_text_release};
const qm_memory_struct_type_t st_own_enum = qm_st_simple(sizeof(qm_text_enum_t), "own_enum");
int own_calls = 0;
// Runs when the reference count drops to zero. The release procedure goes first because it still
// reads the enumerator, which is freed right after.
void free_own(qm_memory_t *mem, void *obj, client_name_t cname)
{
    qm_text_enum_t *pte = static_cast<qm_text_enum_t *>(obj);
    pte->procs->release(pte, cname);
    qm_free_object(mem, pte, cname);
}
int own_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                   qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                   const qx_clip_path *pcpath, qm_memory_t *mem, qm_text_enum_t **ppte)
{
    ++own_calls;
    qm_text_enum_t *pte = static_cast<qm_text_enum_t *>(qm_alloc_struct(mem, &st_own_enum, "own"));
    if (!pte)
        return qm_error_VMerror;
    // Sets the count to 1 and ties the object to free_own, so dropping the last reference both
    // releases and frees it.
    rc_init_free(pte, mem, 1, free_own);
    int code = qm_text_enum_init(pte, &own_procs, dev, pis, text, font, path, pdcolor, pcpath, mem);
    if (code < 0)
        return code;
    *ppte = pte;
    return 0;
}

TEST_F(TextApiTest, ShowApiGivesAShowEnumeratorOnADeviceWithItsOwnTextBegin)
{
    dev->procs.text_begin = own_text_begin;
    // The counter is global, so it is cleared here to make the count belong to this test alone.
    own_calls = 0;
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    qm_show_enum penum;
    ASSERT_EQ(qm_show_n_init(&penum, pgs, "A", 1), 0);
    EXPECT_EQ(own_calls, 1);
    // The device's own begin ran once, yet the client ends up with a show enumerator, the kind
    // that the show calls can step.
    EXPECT_TRUE(qm_is_show_enum(&penum));
    EXPECT_EQ(dev->procs.text_begin, own_text_begin) << "the device keeps its own";
    qm_show_enum_release(&penum, nullptr);
    dev->procs.text_begin = qx_default_text_begin;
}

}  // namespace
}  // namespace fonttest
