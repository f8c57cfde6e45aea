// Font records and the directory: allocation, makefont's scaled-font cache,
// purging, the default font and glyph information, the cache settings.
#include <gtest/gtest.h>

#include <vector>

#include "font/text_fixture.h"

namespace fonttest {
namespace {

// Tracks the scaled fonts a test makes so that each is freed once. makefont() records a font when
// qm_makefont returns 1, which means a new one was built; 0 hands back a font the directory
// already lists, and recording that again would free it twice. TearDown frees them before the base
// fixture's TearDown, while mem can still be used.
struct FontTest : TextTest {
    std::vector<qm_font *> made;  // scaled fonts to free
    void TearDown() override
    {
        for (qm_font *f : made)
            qm_free_object(mem, f, "FontTest");
        made.clear();
        TextTest::TearDown();
    }
    int makefont(qm_font *f, float s, qm_font **pout)
    {
        const qm_matrix m = {s, 0, 0, s, 0, 0};
        int code = qm_makefont(dir, f, &m, pout);
        if (code == 1)
            made.push_back(*pout);
        return code;
    }
};

TEST_F(FontTest, DirectoryLimitsAndTableSizes)
{
    EXPECT_EQ(dir->ccache.table_mask + 1, 8192u);
    uint st[7];
    qm_cachestatus(dir, st);
    EXPECT_EQ(std::vector<uint>(st, st + 7),
              (std::vector<uint>{0, 1000000, 0, 200, 0, 5000, 32000}));
    // The last status value above, 32000, is the upper limit meant here: 32000 / 10 = 3200.
    EXPECT_EQ(qm_currentcachelower(dir), 3200u) << "a tenth of the upper limit";
    qm_font_dir *small = qm_font_dir_alloc2_limits(mem, mem, 20, 25000, 40, 500, 100);
    ASSERT_NE(small, nullptr);
    // A limit of 500 characters gives 1024 slots, not the 512 that would just hold them, so the
    // table keeps free slots. table_mask is the slot count less one, which makes a usable mask
    // because the count is a power of two.
    EXPECT_EQ(small->ccache.table_mask + 1, 1024u);
    qm_font_dir_free(small);
}

TEST_F(FontTest, CacheSettersClampNegativeValues)
{
    EXPECT_EQ(qm_setcachelower(dir, -5), 0);
    // The getter is unsigned, so a negative number stored unchanged would read back as a huge
    // limit. The setter reports success and stores 0 instead.
    EXPECT_EQ(qm_currentcachelower(dir), 0u);
    EXPECT_EQ(qm_setcacheupper(dir, -1), 0);
    EXPECT_EQ(qm_currentcacheupper(dir), 0u);
    EXPECT_EQ(qm_setcachesize(pgs, dir, 50), 0);
    EXPECT_EQ(qm_currentcachesize(dir), 50u);
    EXPECT_EQ(qm_setaligntopixels(dir, true), 0);
    EXPECT_TRUE(qm_currentaligntopixels(dir));
    // This test never sets the value, so 2 is what the fixture's directory starts with.
    EXPECT_EQ(qm_currentgridfittt(dir), 2u);
}

TEST_F(FontTest, MakefontReusesScaledFontsButNotComposites)
{
    make_font(1.0 / 128);
    qm_font *a = nullptr, *b = nullptr;
    EXPECT_EQ(makefont(font, 2, &a), 1);
    // The same base and matrix find the font made one line earlier: the code is 0, the pointer is
    // the same, and ssize stays at 1.
    EXPECT_EQ(makefont(font, 2, &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->base, font);
    EXPECT_FLOAT_EQ(a->FontMatrix.xx, 2.0f / 128);
    EXPECT_EQ(dir->ssize, 1u);
    EXPECT_EQ(dir->scaled_fonts, a);

    // Switching the type in place is enough to turn caching off. Both calls build a new font
    // although a scaled font with this matrix is already listed, and neither is linked into that
    // list, hence the null next and prev.
    font->FontType = ft_composite;
    qm_font *c = nullptr, *d = nullptr;
    EXPECT_EQ(makefont(font, 2, &c), 1);
    EXPECT_EQ(makefont(font, 2, &d), 1);
    EXPECT_NE(c, d);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(c->prev, nullptr);
    EXPECT_EQ(dir->ssize, 1u) << "composites are never cached";
    font->FontType = ft_user_defined;
}

TEST_F(FontTest, TheFiftyFirstMatrixDropsTheOldestScaledFont)
{
    make_font(1.0 / 128);
    qm_font *first = nullptr, *f = nullptr;
    ASSERT_EQ(makefont(font, 1, &first), 1);
    for (int i = 2; i <= 50; ++i)
        ASSERT_EQ(makefont(font, float(i), &f), 1);
    EXPECT_EQ(dir->ssize, 50u);
    // The list is full at 50 scaled fonts, so number 51 pushes out the one made first and the
    // count stays at 50.
    ASSERT_EQ(makefont(font, 51, &f), 1);
    EXPECT_EQ(dir->ssize, 50u);
    for (qm_font *p = dir->scaled_fonts; p; p = p->next)
        EXPECT_NE(p, first);
    // Dropping unlinks the font but does not free it. Its holder still owns it, here through made,
    // and can go on drawing with it.
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(first->prev, nullptr);
    // The dropped font is still a usable font.
    EXPECT_FLOAT_EQ(first->FontMatrix.xx, 1.0f / 128);
    ASSERT_EQ(qm_setfont(pgs, first), 0);
    make_device(100, 100);
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    qm_text_enum_t *pte = nullptr;
    ASSERT_EQ(qm_show_begin(pgs, reinterpret_cast<const byte *>("A"), 1, mem, &pte), 0);
    EXPECT_EQ(run(pte), 0);
    qm_text_release(pte, "test");
    EXPECT_EQ(log.size(), 1u);
    // A return of 1 proves the lookup missed. The pointer must differ too, since the first font is
    // still allocated.
    qm_font *again = nullptr;
    EXPECT_EQ(makefont(font, 1, &again), 1) << "no longer found";
    EXPECT_NE(again, first);
}

TEST_F(FontTest, PurgingAFontPurgesItsScaledFonts)
{
    make_font(1.0 / 128);
    qm_font *a = nullptr;
    ASSERT_EQ(makefont(font, 3, &a), 1);
    // Purging takes the font and the fonts scaled from it off the directory's lists without
    // releasing their memory: the font is purged again below, and TearDown still frees the scaled
    // one.
    ASSERT_EQ(qm_purge_font(font), 0);
    EXPECT_EQ(dir->scaled_fonts, nullptr);
    EXPECT_EQ(dir->orig_fonts, nullptr);
    EXPECT_EQ(dir->ssize, 0u);
    EXPECT_EQ(err.find("not found"), std::string::npos);
    ASSERT_EQ(qm_purge_font(font), 0) << "on no list: only a diagnostic";
    EXPECT_NE(err.find("purged font not found\n"), std::string::npos) << err;
    // The message must not contain a pointer value, which would differ from run to run.
    EXPECT_EQ(err.find("0x"), std::string::npos) << err;
}

TEST_F(FontTest, FixedPitchFontInformation)
{
    make_font(1.0 / 128);
    qm_font_info_t info = {};
    info.Flags_requested = FONT_IS_FIXED_WIDTH;
    ASSERT_EQ(font->procs.font_info(font, nullptr, FONT_INFO_FLAGS | FONT_INFO_BBOX, &info), 0);
    EXPECT_TRUE(info.Flags & FONT_IS_FIXED_WIDTH);
    EXPECT_TRUE(info.Flags_returned & FONT_IS_FIXED_WIDTH);
    EXPECT_EQ(info.AvgWidth, 600);
    EXPECT_EQ(info.MaxWidth, 600);
    EXPECT_EQ(info.MissingWidth, 600);
    // Asking for flags and the box also yields the three widths once the font proves to be fixed
    // pitch. The flags bit is absent from members; the answered flags are reported in
    // Flags_returned.
    EXPECT_EQ(info.members,
              FONT_INFO_BBOX | FONT_INFO_AVG_WIDTH | FONT_INFO_MAX_WIDTH | FONT_INFO_MISSING_WIDTH);
    EXPECT_EQ(info.BBox[2], 500);

    qm_font_info_t missing = {};
    ASSERT_EQ(font->procs.font_info(font, nullptr, FONT_INFO_MISSING_WIDTH, &missing), 0);
    EXPECT_EQ(missing.members, FONT_INFO_MISSING_WIDTH);
    EXPECT_EQ(missing.MissingWidth, 600);

    font->FontType = ft_composite;
    qm_font_info_t empty = {};
    empty.Flags_requested = FONT_IS_FIXED_WIDTH;
    // A composite font gives no answer here, yet the call succeeds, so callers have to look at
    // members and not just at the return code.
    ASSERT_EQ(font->procs.font_info(font, nullptr, FONT_INFO_FLAGS | FONT_INFO_BBOX, &empty), 0);
    EXPECT_EQ(empty.members, 0);
    font->FontType = ft_user_defined;
}

TEST_F(FontTest, GlyphInformationFromTheOutline)
{
    make_font(1.0 / 128);
    qm_glyph_info_t info = {};
    ASSERT_EQ(font->procs.glyph_info(font, 65, nullptr,
                                     GLYPH_INFO_WIDTH0 | GLYPH_INFO_BBOX | GLYPH_INFO_NUM_PIECES,
                                     &info),
              0);
    EXPECT_EQ(info.members, GLYPH_INFO_WIDTH0 | GLYPH_INFO_BBOX | GLYPH_INFO_NUM_PIECES);
    EXPECT_DOUBLE_EQ(info.width[0].x, 600);
    EXPECT_DOUBLE_EQ(info.bbox.q.x, 600);
    // NUM_PIECES is among the members, so this 0 is an answer, not a field left unset.
    EXPECT_EQ(info.num_pieces, 0);
}

TEST_F(FontTest, NotdefGlyphs)
{
    make_font(1.0 / 128);
    // CID 0 counts as .notdef and CID 1 does not. The first glyph index does not count either, so
    // position zero in a range is not enough by itself.
    EXPECT_TRUE(qm_font_glyph_is_notdef(font, qm_min_cid_glyph));
    EXPECT_FALSE(qm_font_glyph_is_notdef(font, qm_min_cid_glyph + 1));
    EXPECT_FALSE(qm_font_glyph_is_notdef(font, qm_min_glyph_index));
    EXPECT_FALSE(qm_font_glyph_is_notdef(font, qm_no_glyph));
    EXPECT_TRUE(qm_font_glyph_is_notdef(font, 0)) << "named .notdef";
    EXPECT_FALSE(qm_font_glyph_is_notdef(font, 65));
}

TEST_F(FontTest, SameFontFollowsBaseFontsAndKnownEncodings)
{
    make_font(1.0 / 128);
    qm_font *a = nullptr;
    ASSERT_EQ(makefont(font, 3, &a), 1);
    EXPECT_EQ(font->procs.same_font(a, font, 0x7), 0x7);
    TestFont *other = static_cast<TestFont *>(
        qm_font_base_alloc(mem, &st_test_font, &test_font_procs, dir, "other"));
    ASSERT_NE(other, nullptr);
    other->FontType = ft_user_defined;
    EXPECT_EQ(qm_base_same_font(font, other, 0x7), 0);
    font->encoding_index = other->encoding_index = 1;
    // Two unrelated fonts share nothing until both carry the same known encoding index; then bit
    // 0x4 alone is returned out of the 0x7 asked for.
    EXPECT_EQ(qm_base_same_font(font, other, 0x7), 0x4);
    qm_free_object(mem, other, "other");
}

TEST_F(FontTest, DefinedFontsAreFoundByIdAndSimilarity)
{
    make_font(1.0 / 128);
    EXPECT_EQ(qm_find_font_by_id(dir, font->id, &font->FontMatrix), font);
    const qm_matrix other = {1, 0, 0, 1, 0, 0};
    // The id matches but the matrix does not (1 against 1/128), and both are needed for a hit.
    EXPECT_EQ(qm_find_font_by_id(dir, font->id, &other), nullptr);
    const qm_font *pf = font;
    // The callback accepts every pair, so a result of 0 can only mean that no other font was
    // offered to it.
    EXPECT_EQ(qm_font_find_similar(dir, &pf, [](const qm_font *, const qm_font *) { return 1; }), 0)
        << "the font itself is skipped";
}

}  // namespace
}  // namespace fonttest
