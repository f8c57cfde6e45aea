// Glyph data views and the glyph data cache.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "base/errors.h"
#include "font/glyph_data.h"
#include "gfx/clip_fixture.h"

namespace fonttest {
namespace {

// Gives the glyph data tests a font that owns glyph bytes and a reader for the cache to call. The
// reader is a static callback, so it finds the running test through the font's client_data; there
// it counts reads and takes the glyph size and the index that must fail. A cache made on the font
// needs no separate release, because freeing the font in TearDown releases it.
struct GlyphDataTest : gfxtest::GfxTest {
    qm_font *font = nullptr;
    int reads = 0;
    uint glyph_size = 100;
    // No glyph index used here converts to -1, so by default no read fails.
    int fail_index = -1;
    void SetUp() override
    {
        GfxTest::SetUp();
        font = qm_font_alloc(mem, &st_qm_font, &qm_font_procs_default, nullptr, "GlyphDataTest");
        ASSERT_NE(font, nullptr);
        font->client_data = this;
    }
    void TearDown() override
    {
        // Freeing the font releases its cache through the notification list.
        qm_free_object(mem, font, "GlyphDataTest");
        GfxTest::TearDown();
    }
    // Reads glyph i as glyph_size bytes of value i, owned through the font.
    static int read_glyph(qm_font *font, stream *, uint index, qm_glyph_data_t *pgd)
    {
        GlyphDataTest *t = static_cast<GlyphDataTest *>(font->client_data);
        t->reads++;
        if (int(index) == t->fail_index)
            qm_return_error(qm_error_ioerror);
        byte *data = qm_alloc_string(font->memory, t->glyph_size, "read_glyph");
        if (!data)
            qm_return_error(qm_error_VMerror);
        std::memset(data, int(index & 0xff), t->glyph_size);
        // Naming the font as owner makes a later qm_glyph_data_free return the string to the
        // font's memory.
        qm_glyph_data_from_string(pgd, data, t->glyph_size, font);
        return 0;
    }
};

TEST(GlyphData, SubstringsOfPermanentData)
{
    static const byte bytes[5] = {1, 2, 3, 4, 5};
    qm_glyph_data_t gd;
    qm_glyph_data_from_string(&gd, bytes, 5, nullptr);
    ASSERT_EQ(qm_glyph_data_substring(&gd, 3, 2), 0);
    EXPECT_EQ(gd.bits.data, bytes + 3);
    EXPECT_EQ(gd.bits.size, 2u);
    qm_glyph_data_from_string(&gd, bytes, 5, nullptr);
    // The range is checked as offset plus size: 4 + 2 = 6 is past the 5 bytes. Offset 6 fails even
    // with size 0, while offset 5 with size 0 is a valid empty view. The failed calls leave the
    // view whole, or that last one would fail too.
    EXPECT_EQ(qm_glyph_data_substring(&gd, 4, 2), qm_error_rangecheck);
    EXPECT_EQ(qm_glyph_data_substring(&gd, 6, 0), qm_error_rangecheck);
    ASSERT_EQ(qm_glyph_data_substring(&gd, 5, 0), 0);
    qm_glyph_data_from_bytes(&gd, bytes, 1, 3, nullptr);
    EXPECT_EQ(gd.bits.bytes, bytes);
    ASSERT_EQ(qm_glyph_data_substring(&gd, 1, 2), 0);
    // The offsets add up: the view began at byte 1, and 1 more gives byte 2.
    EXPECT_EQ(gd.bits.data, bytes + 2);
}

TEST(GlyphData, FreeingEmptyOrNullDoesNothing)
{
    qm_glyph_data_free(nullptr, "test");
    qm_glyph_data_t gd;
    qm_glyph_data_from_null(&gd);
    qm_glyph_data_free(&gd, "test");
    EXPECT_EQ(gd.bits.data, nullptr);
    EXPECT_EQ(gd.bits.size, 0u);
}

TEST_F(GlyphDataTest, OwnedBytesShrinkAndAreFreedThroughTheFont)
{
    byte *data = qm_alloc_string(mem, 8, "owned");
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 8; ++i)
        data[i] = byte(i);
    qm_glyph_data_t gd;
    qm_glyph_data_from_string(&gd, data, 8, font);
    ASSERT_EQ(qm_glyph_data_substring(&gd, 2, 3), 0);
    ASSERT_EQ(gd.bits.size, 3u);
    // The contents are compared, not the pointer, so the kept bytes 2, 3 and 4 may be moved when
    // the string shrinks.
    EXPECT_EQ(gd.bits.data[0], 2);
    EXPECT_EQ(gd.bits.data[2], 4);
    qm_glyph_data_free(&gd, "test");  // the fixture checks that nothing is left
    // After the free the view no longer owns anything, so freeing it again has nothing to release.
    EXPECT_EQ(gd.procs, &no_free_procs);
}

TEST_F(GlyphDataTest, TheCacheLendsOneElementPerGlyph)
{
    qm_glyph_cache *cache = qm_glyph_cache__alloc(font, nullptr, read_glyph);
    ASSERT_NE(cache, nullptr);
    qm_glyph_data_t a, b;
    ASSERT_EQ(qm_get_glyph_data_cached(cache, 7, &a), 0);
    ASSERT_EQ(qm_get_glyph_data_cached(cache, 7, &b), 0);
    EXPECT_EQ(a.bits.data, b.bits.data);
    EXPECT_EQ(reads, 1);
    qm_glyph_cache_elem *e = static_cast<qm_glyph_cache_elem *>(a.proc_data);
    // Each get adds a lock and each free takes one away. An unlocked element stays in the cache,
    // which is why e can still be read after both frees.
    EXPECT_EQ(e->lock_count, 2u);
    // Lent bytes are shared with other borrowers, so a view of them cannot be narrowed.
    EXPECT_EQ(qm_glyph_data_substring(&a, 0, 1), qm_error_unregistered);
    qm_glyph_data_free(&a, "test");
    EXPECT_EQ(e->lock_count, 1u);
    qm_glyph_data_free(&b, "test");
    EXPECT_EQ(e->lock_count, 0u);
}

TEST_F(GlyphDataTest, LockedElementsLetTheCacheGrowUnlockedOnesAreReused)
{
    glyph_size = 4000;
    qm_glyph_cache *cache = qm_glyph_cache__alloc(font, nullptr, read_glyph);
    ASSERT_NE(cache, nullptr);
    qm_glyph_data_t gd[12];
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(qm_get_glyph_data_cached(cache, uint(i), &gd[i]), 0);
    // Twelve glyphs of 4000 bytes are 48000. The ninth already passes 32767 (36000), but a locked
    // element cannot be reused, so the cache has to grow.
    EXPECT_GT(cache->total_size, 32767) << "every element is locked";
    std::set<const void *> elems;
    for (auto &g : gd)
        elems.insert(g.proc_data);
    EXPECT_EQ(elems.size(), 12u);
    // Unlock glyph 3: the next new glyph reuses its element.
    qm_glyph_data_free(&gd[3], "test");
    qm_glyph_data_t n;
    ASSERT_EQ(qm_get_glyph_data_cached(cache, 99, &n), 0);
    EXPECT_TRUE(elems.count(n.proc_data)) << "an element was reused";
    EXPECT_EQ(n.bits.data[0], 99);
    qm_glyph_data_free(&n, "test");
    // A failing read leaves the error and an unlocked element.
    fail_index = 50;
    qm_glyph_data_t f;
    // The failed get lends nothing, so f is not freed afterwards.
    EXPECT_EQ(qm_get_glyph_data_cached(cache, 50, &f), qm_error_ioerror);
    for (int i = 0; i < 12; ++i)
        if (i != 3)
            qm_glyph_data_free(&gd[i], "test");
}

}  // namespace
}  // namespace fonttest
