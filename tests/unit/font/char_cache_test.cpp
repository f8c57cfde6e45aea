// The character cache's internals: the hash table's removal keeps probing
// chains whole, the bits cache's entries, the pair rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "font/text_fixture.h"

namespace fonttest {
namespace {

// Drives the character cache through one font and matrix pair, which SetUp looks up anew for each
// test. The helpers pick glyphs by hash slot, add them and look them up again, so a test can force
// collisions and then check what a purge left in the table. The bits cache test stands apart from
// the fixture and works on a chunk on its own stack.
struct CharCacheTest : TextTest {
    cached_fm_pair *pair = nullptr;
    void SetUp() override
    {
        TextTest::SetUp();
        make_device(100, 100);
        make_font(1.0 / 128);
        qm_matrix cm;
        // After a failed ASSERT here gtest skips the test body, so the tests use pair without a
        // null check.
        ASSERT_EQ(qm_currentcharmatrix(pgs, &cm, true), 0);
        const qm_log2_scale_point none = {0, 0};
        ASSERT_EQ(qx_lookup_fm_pair(font, &cm, &none, false, &pair), 0);
        // Use 16 slots of the table.
        dir->ccache.table_mask = 15;
    }
    // A glyph whose home slot is home (the k-th such glyph).
    qm_glyph glyph_for_home(uint home, uint k) const
    {
        // The slot is tested before k, so k counts down on matching glyphs only: k = 2 passes over
        // two matches and returns the third. The mask 15 must agree with the table_mask set in
        // SetUp.
        for (qm_glyph g = 0;; ++g)
            if ((qx_char_hash(g, pair) & 15) == home && k-- == 0)
                return g;
    }
    // A failed ASSERT in here leaves only this helper; the calling test goes on.
    void insert(qm_glyph g)
    {
        const qm_log2_scale_point none = {0, 0};
        cached_char *cc = nullptr;
        ASSERT_EQ(qx_alloc_char_bits(dir, nullptr, nullptr, 8, 8, &none, 1, &cc), 0);
        ASSERT_NE(cc, nullptr);
        // select_listed picks characters by this code, and find asks for it.
        cc->code = g;
        ASSERT_EQ(qx_add_cached_char(dir, nullptr, cc, pair, &none), 0);
    }
    cached_char *find(qm_glyph g) const
    {
        const qm_fixed_point zero = {0, 0};
        return qx_lookup_cached_char(font, pair, g, 0, 1, &zero);
    }
};

// data must point to a std::set<qm_glyph>. The pair is not compared, so characters of any pair
// with a listed code are selected.
bool select_listed(const qm_memory_t *, cached_char *cc, void *data)
{
    const std::set<qm_glyph> *glyphs = static_cast<const std::set<qm_glyph> *>(data);
    return glyphs->count(cc->code) != 0;
}

TEST_F(CharCacheTest, RemovalKeepsEveryCharacterReachableFromItsHome)
{
    struct Case {
        const char *name;
        // A (home, k) pair may stand only once in a case: a repeat gives the same glyph again,
        // which the set of removed glyphs would count once.
        std::vector<std::pair<uint, uint>> inserts;  // (home slot, k)
        std::vector<size_t> removes;                 // indexes into inserts
    } cases[] = {
        {"a run of one home, first removed", {{3, 0}, {3, 1}, {3, 2}, {3, 3}}, {0}},
        {"a run of one home, middle removed", {{3, 0}, {3, 1}, {3, 2}, {3, 3}}, {1, 2}},
        {"mixed homes in one run", {{5, 0}, {6, 0}, {5, 1}, {7, 0}, {6, 1}, {5, 2}}, {0, 3}},
        {"a run wrapping past the end",
         {{14, 0}, {15, 0}, {14, 1}, {14, 2}, {0, 0}, {15, 1}},
         {1, 0}},
        {"a nearly full table",
         {{0, 0},
          {0, 1},
          {2, 0},
          {4, 0},
          {4, 1},
          {4, 2},
          {8, 0},
          {9, 0},
          {9, 1},
          {12, 0},
          {12, 1},
          {12, 2},
          {15, 0},
          {15, 1}},
         {2, 5, 11, 12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<qm_glyph> glyphs;
        // glyphs keeps the order of inserts, so the indexes in removes fit both.
        for (auto [home, k] : c.inserts) {
            glyphs.push_back(glyph_for_home(home, k));
            insert(glyphs.back());
        }
        std::set<qm_glyph> removed;
        for (size_t i : c.removes)
            removed.insert(glyphs[i]);
        qx_purge_selected_cached_chars(dir, select_listed, &removed);
        for (qm_glyph g : glyphs) {
            if (removed.count(g))
                EXPECT_EQ(find(g), nullptr) << g;
            else
                EXPECT_NE(find(g), nullptr) << g;
        }
        // The first case leaves 4 - 1 = 3 characters.
        EXPECT_EQ(uint(pair->num_chars), glyphs.size() - removed.size());
        // Empty the table for the next case.
        std::set<qm_glyph> all(glyphs.begin(), glyphs.end());
        // The cases share one table and pair, so leftovers would shift the slots of the next case.
        // Glyphs already removed are listed again and simply match nothing.
        qx_purge_selected_cached_chars(dir, select_listed, &all);
        EXPECT_EQ(pair->num_chars, 0);
        for (uint i = 0; i <= 15; ++i)
            EXPECT_EQ(dir->ccache.table[i], nullptr);
    }
}

TEST(BitsCache, EntriesTileTheChunkAndUsedOnesStandInTheWay)
{
    // The entry heads lie inside this array, hence the alignment.
    alignas(8) byte data[256];
    qx_bits_cache_chunk chunk;
    qx_bits_cache_chunk_init(&chunk, data, sizeof data);
    qx_bits_cache bc;
    qx_bits_cache_init(&bc, &chunk);
    qx_cached_bits_head *a, *b, *c;
    ASSERT_EQ(qx_bits_cache_alloc(&bc, 64, &a), 0);
    ASSERT_EQ(qx_bits_cache_alloc(&bc, 64, &b), 0);
    // Depth 0 marks a free entry, and the caller has to set another value; otherwise a would not
    // stand in the way below.
    a->depth = b->depth = 1;
    EXPECT_EQ(bc.bsize, 128u);
    EXPECT_EQ(bc.csize, 2u);
    EXPECT_EQ(reinterpret_cast<byte *>(b) - data, 64);
    // The rest (128 bytes) holds 120 plus a free head, or exactly 128, not 124.
    EXPECT_EQ(qx_bits_cache_alloc(&bc, 124, &c), -1);
    // c tells the two failures apart: null when the space runs out, the blocking entry when a used
    // one is met.
    EXPECT_EQ(c, nullptr);
    // Back at the start, the used entry a stands in the way.
    bc.cnext = 0;
    EXPECT_EQ(qx_bits_cache_alloc(&bc, 32, &c), -1);
    EXPECT_EQ(c, a);
    qx_bits_cache_free(&bc, a, &chunk);
    EXPECT_EQ(bc.csize, 1u);
    ASSERT_EQ(qx_bits_cache_alloc(&bc, 32, &c), 0);
    c->depth = 1;
    EXPECT_EQ(c, a);
    // Shortening gives the tail back as a free entry.
    qx_bits_cache_shorten(&bc, b, 16, &chunk);
    // 64 - 16 = 48. As b starts at 64, its freed tail starts at 64 + 48 = 112.
    EXPECT_EQ(b->size, 48u);
    const qx_cached_bits_head *tail = reinterpret_cast<const qx_cached_bits_head *>(data + 112);
    EXPECT_EQ(tail->size, 16u);
    EXPECT_EQ(tail->depth, 0u);
}

TEST_F(CharCacheTest, PairsAreReusedAndTheLeastRecentlyUsedIsPurged)
{
    qm_matrix cm;
    ASSERT_EQ(qm_currentcharmatrix(pgs, &cm, true), 0);
    const qm_log2_scale_point none = {0, 0};
    cached_fm_pair *again = nullptr;
    ASSERT_EQ(qx_lookup_fm_pair(font, &cm, &none, false, &again), 0);
    EXPECT_EQ(again, pair);
    EXPECT_EQ(pair->hash, 42u) << "the first pair's hash";
    EXPECT_EQ(dir->fmcache.msize, 1u);
    // Fill the pair cache with other matrices: the oldest goes.
    std::vector<cached_fm_pair *> pairs;
    // Starting at 2 avoids the matrix of pair itself. The 200 new pairs and the first make 201,
    // one more than the 200 that stay, so pair is purged and must not be read after this loop.
    for (int i = 2; i <= 201; ++i) {
        qm_matrix m = cm;
        m.xx *= float(i);
        cached_fm_pair *p = nullptr;
        ASSERT_EQ(qx_lookup_fm_pair(font, &m, &none, false, &p), 0);
        pairs.push_back(p);
    }
    EXPECT_EQ(dir->fmcache.msize, 200u);
    // Read before the next lookup, which has to push out another pair.
    EXPECT_EQ(pairs[0]->hash, 413u) << "42 + 371";
    // 413 + 371 = 784, and the expected hash is 549 below that.
    EXPECT_EQ(pairs[1]->hash, 235u);
    cached_fm_pair *first = nullptr;
    ASSERT_EQ(qx_lookup_fm_pair(font, &cm, &none, false, &first), 0);
    EXPECT_EQ(dir->fmcache.msize, 200u);
    EXPECT_FLOAT_EQ(first->mxx, cm.xx) << "made anew after its purge";
    // Every pair made here belongs to this font, so purging it empties the pair cache.
    ASSERT_EQ(qm_purge_font_from_char_caches_completely(font), 0);
    EXPECT_EQ(dir->fmcache.msize, 0u);
}

}  // namespace
}  // namespace fonttest

namespace fonttest {
namespace {

TEST_F(CharCacheTest, ACharacterOfAnotherPairIsRefusedAndStaysOutOfTheTable)
{
    qm_matrix cm;
    ASSERT_EQ(qm_currentcharmatrix(pgs, &cm, true), 0);
    cm.xx *= 2;
    const qm_log2_scale_point none = {0, 0};
    cached_fm_pair *other = nullptr;
    ASSERT_EQ(qx_lookup_fm_pair(font, &cm, &none, false, &other), 0);
    ASSERT_NE(other, pair);
    cached_char *cc = nullptr;
    ASSERT_EQ(qx_alloc_char_bits(dir, nullptr, nullptr, 8, 8, &none, 1, &cc), 0);
    ASSERT_NE(cc, nullptr);
    cc->code = 65;
    cc->pair = other;
    EXPECT_EQ(qx_add_cached_char(dir, nullptr, cc, pair, &none), qm_error_invalidfont);
    // The refused character never entered the table, so the test still has to free it.
    qx_free_cached_char(dir, cc);
    EXPECT_EQ(find(65), nullptr);
    // find searches under pair alone and could miss a character entered under other, so the slots
    // are checked too.
    for (uint i = 0; i <= 15; ++i)
        EXPECT_EQ(dir->ccache.table[i], nullptr);
}

}  // namespace
}  // namespace fonttest
