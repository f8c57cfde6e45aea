// Tiling patterns in the library: Pattern spaces and instance counts, the
// instance geometry, the pattern cache, the band-data form of pattern
// colours, and filling through strip tiling, the walk over copies and the
// tile clipping device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "clist/clist_device.h"
#include "color/color_space.h"
#include "device/rop.h"
#include "gfx/gstate_fixture.h"
#include "gfx/rect_ops.h"
#include "halftone/pattern.h"
#include "halftone/pattern_cache.h"
#include "stream/stream.h"
#include "support/mem_text.h"

namespace {

// What a test PaintProc draws: rectangles in pattern space, and how often it ran.
struct Paint {
    // In the order they are painted. An empty list is valid and makes the procedure succeed
    // without painting.
    std::vector<qm_rect> rects;
    // Tests read this to tell a cache hit from a new rendering: a hit leaves it unchanged.
    int runs = 0;
};

// Finds the Paint record through the client_data of the instance's template. The count goes up
// before the painting, so a run that fails in qm_rectfill is counted too.
int test_paint_proc(const qm_client_color *pcc, qm_state *pgs)
{
    auto *pinst = static_cast<const qm_pattern1_instance_t *>(pcc->pattern);
    auto *paint = static_cast<Paint *>(pinst->templat.client_data);
    ++paint->runs;
    return paint->rects.empty() ? 0
                                : qm_rectfill(pgs, paint->rects.data(), (uint)paint->rects.size());
}

// A w x h 1-bit page (1 is white) current in the state, identity CTM.
struct PatternTest : gfxtest::GstateTest {
    // Borrowed: the graphics state holds the reference, so the pointer is good until another
    // device is set.
    qx_device_memory *page = nullptr;
    Paint paint;

    void SetUp() override
    {
        GstateTest::SetUp();
        make_page(8, 2);
    }
    // May be called again in a test to change the page size; the new device then takes the place
    // of the old one in the state. It leaves the page white, the matrix at identity and the clip
    // path equal to the page.
    void make_page(int w, int h)
    {
        qx_device_memory *mdev = nullptr;
        ASSERT_EQ(qm_make_mem_device_with_copydevice(&mdev, &mem_mono_device, mem, 0, nullptr), 0);
        mdev->width = w;
        mdev->height = h;
        mdev->bitmap_memory = mem;
        // Fixes the meaning of the bits the tests compare: with inversion off, 0 is black and 1 is
        // white.
        qdev_mem_mono_set_inverted(mdev, false);
        const int code = qm_setdevice_no_erase(pgs, mdev);
        // Drops the reference from the creation, leaving the state's own. It comes before the
        // check of code so that a failure to set the device does not leave the extra reference
        // behind.
        qx_device_retain(mdev, false);
        ASSERT_GE(code, 0);
        page = mdev;
        set_matrix(1, 0, 0, 1, 0, 0);
        qm_fixed_rect box = {{0, 0}, {int2fixed(w), int2fixed(h)}};
        // The clip path is set straight to the page's box in device units, so that fills reach the
        // whole of the new page whatever the earlier page's size was.
        ASSERT_EQ(qx_cpath_from_rectangle(pgs->clip_path, &box), 0);
        ASSERT_EQ(page->procs.fill_rectangle(page, 0, 0, w, h, 1), 0);
    }
    // The cache goes first, while the state and the allocator still exist, and the pointer is
    // cleared so that the base teardown does not meet freed memory. Tests that render nothing have
    // no cache, hence the null check.
    void TearDown() override
    {
        if (pgs->pattern_cache != nullptr)
            qx_pattern_cache_free(pgs->pattern_cache);
        pgs->pattern_cache = nullptr;
        GstateTest::TearDown();
    }
    // Tiling type 1 with a box from the origin to (w, h). A step larger than the box leaves a gap
    // between copies. client_data is the address of the fixture's paint, so rectangles assigned
    // after the instance is made still count, as long as that is before the tile is rendered.
    qm_pattern1_template_t templat(double w, double h, float xstep, float ystep, int paint_type = 1)
    {
        qm_pattern1_template_t t{};
        qm_pattern1_init(&t);
        t.PaintType = paint_type;
        t.TilingType = 1;
        t.BBox = {{0, 0}, {w, h}};
        t.XStep = xstep;
        t.YStep = ystep;
        t.PaintProc = test_paint_proc;
        t.client_data = &paint;
        return t;
    }
    // A new instance (count 1) in cc, or the error.
    int make(qm_client_color *cc, const qm_pattern1_template_t &t,
             const qm_matrix &m = {1, 0, 0, 1, 0, 0})
    {
        *cc = {};
        // cc was cleared first, so a refused pattern leaves a null pattern pointer rather than one
        // from an earlier call.
        return qm_makepattern(cc, &t, &m, pgs, nullptr);
    }
    static qm_pattern1_instance_t *inst(const qm_client_color &cc)
    {
        return static_cast<qm_pattern1_instance_t *>(cc.pattern);
    }
    // Makes the pattern the current colour (the state takes a reference,
    // the test's is dropped) in a Pattern space over the current space.
    void set_pattern(qm_client_color &cc)
    {
        // Sets space and colour together. Tests that go on to a second pattern use qm_setcolor for
        // it, because by then a Pattern space is already current.
        ASSERT_EQ(qm_setpattern(pgs, &cc), 0);
        qm_pattern_reference(&cc, -1);
    }
    // The page as text, one line per row: '#' is a 1 bit (white), '.' a 0 bit (black).
    std::string rows() { return qmtest::mem_text(page); }
};

// ---- Spaces -------------------------------------------------------------------

TEST_F(PatternTest, PatternSpacesReportNegativeCountsAndSerialiseTheirBase)
{
    qm_color_space *rgb = qm_cspace_new_DeviceRGB(mem);
    ASSERT_NE(rgb, nullptr);
    qm_color_space *over = nullptr, *alone = nullptr;
    ASSERT_EQ(qm_cspace_build_Pattern1(&over, rgb, mem), 0);  // takes rgb's reference
    ASSERT_EQ(qm_cspace_build_Pattern1(&alone, nullptr, mem), 0);
    // The count is minus one more than the components of the base: -(3 + 1) over RGB and -(0 + 1)
    // without a base. A sign test is therefore enough to recognise a Pattern space.
    EXPECT_EQ(qm_color_space_num_components(over), -4);
    EXPECT_EQ(qm_color_space_num_components(alone), -1);
    qm_color_space *nested = nullptr;
    // A Pattern space cannot be the base of another. The call fails, so over still belongs to the
    // test and is released below.
    EXPECT_EQ(qm_cspace_build_Pattern1(&nested, over, mem), qm_error_rangecheck);

    byte buf[64];
    stream s;
    swrite_string(&s, buf, sizeof buf);
    ASSERT_EQ(alone->type->serialize(alone, &s), 0);
    const std::int32_t want[2] = {11, 0};
    ASSERT_EQ(stell(&s), 8);
    EXPECT_EQ(std::memcmp(buf, want, 8), 0);
    // Starting the string stream again moves its position back to 0, so the next stell counts the
    // second space alone.
    swrite_string(&s, buf, sizeof buf);
    ASSERT_EQ(over->type->serialize(over, &s), 0);
    EXPECT_GT(stell(&s), 8) << "the base space follows";
    // rgb needs no release of its own: its reference went into this space.
    rc_decrement_only_cs(over, "test");
    rc_decrement_only_cs(alone, "test");
}

TEST_F(PatternTest, SettingAPatternSpaceTwiceChangesNothing)
{
    ASSERT_EQ(qm_setpatternspace(pgs), 0);
    qm_color_space *pcs = qm_currentcolorspace(pgs);
    EXPECT_EQ(pcs->type->index, qm_color_space_index_Pattern);
    EXPECT_EQ(qm_color_space_num_components(pcs), -2);
    qm_client_color cc{};
    // A value different from what a freshly set space would be likely to hold: if the second
    // qm_setpatternspace reset the colour, the last check would notice.
    cc.paint_values[0] = 0.25f;
    ASSERT_EQ(qm_setcolor(pgs, &cc), 0);
    ASSERT_EQ(qm_setpatternspace(pgs), 0);
    EXPECT_EQ(qm_currentcolorspace(pgs), pcs);
    EXPECT_EQ(qm_currentcolor(pgs)->paint_values[0], 0.25f);
}

TEST_F(PatternTest, APatternColourWithoutAPatternPaintsNothing)
{
    ASSERT_EQ(qm_setpatternspace(pgs), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    const qx_device_color *pdc = qm_currentdevicecolor(pgs);
    // The colour still gets the pattern type, with a null tile. Code that paints or writes pattern
    // colours has to allow for that pair; the fill below returns 0 and leaves the page alone.
    EXPECT_EQ(pdc->type, &qx_dc_pattern);
    EXPECT_EQ(qx_dc_tile(pdc), nullptr);
    ASSERT_EQ(page->procs.fill_rectangle(page, 0, 0, 8, 2, 0), 0);
    const std::string before = rows();
    EXPECT_EQ(pdc->type->fill_rectangle(pdc, 0, 0, 8, 2, page, qm_lop_default, nullptr), 0);
    EXPECT_EQ(rows(), before);
}

TEST_F(PatternTest, TheLastReferenceClearsThePointerOnlyThroughPatternReference)
{
    qm_client_color a{}, b{};
    ASSERT_EQ(make(&a, templat(2, 2, 2, 2)), 0);
    qm_pattern_reference(&a, -1);
    EXPECT_EQ(a.pattern, nullptr);
    ASSERT_EQ(make(&b, templat(2, 2, 2, 2)), 0);
    // Kept for its value alone. After the next call the instance is gone, so the test compares the
    // two pointers and does not follow either.
    qm_pattern_instance_t *was = b.pattern;
    qx_adjust_color_Pattern(&b, nullptr, -1);
    EXPECT_EQ(b.pattern, was) << "freed, the pointer left as it was";
}

// ---- Instances ------------------------------------------------------------------

struct InstanceTest : PatternTest {
    // Instance geometry depends on the size of the page, since boxes are cut to what can show. The
    // 8 x 2 page of the base fixture would cut the 10-unit cells used here.
    void SetUp() override
    {
        PatternTest::SetUp();
        make_page(100, 100);
    }
};

TEST_F(InstanceTest, AWholePixelCellIsASimpleTile)
{
    qm_client_color cc{};
    ASSERT_EQ(make(&cc, templat(10, 10, 10, 10)), 0);
    const qm_pattern1_instance_t *p = inst(cc);
    EXPECT_TRUE(p->is_simple);
    EXPECT_FALSE(p->has_overlap);
    EXPECT_EQ(p->size.x, 10);
    EXPECT_EQ(p->size.y, 10);
    const qm_matrix &s = p->step_matrix;
    EXPECT_EQ(s.xx, 10);
    EXPECT_EQ(s.xy, 0);
    EXPECT_EQ(s.yx, 0);
    EXPECT_EQ(s.yy, 10);
    // The offsets are compared with their own floor, so the test asks for whole pixels without
    // fixing which ones.
    EXPECT_EQ(s.tx, std::floor(s.tx));
    EXPECT_EQ(s.ty, std::floor(s.ty));
    // In the pattern cache an id of 0 marks a free slot, so an instance must not carry it.
    EXPECT_NE(p->id, 0u);
    qm_pattern_reference(&cc, -1);
}

TEST_F(InstanceTest, StepsNearTheCellSizeSnapToWholePixels)
{
    struct Case {
        double w;
        float step;
        float want_step;
        int want_size;
        double want_scale;
    };
    // First case: a step of 10.4 becomes 10, a box of 10.3 needs 11 pixels, and the scale of about
    // 0.99964 makes 11 units end 1/256 pixel short of 11. Second case: 1.5 becomes 2, and the
    // scale 2 / 1.5 stretches the box to fill both pixels.
    const Case cases[] = {
        {10.3, 10.4f, 10, 11, (11 - 1.0 / 256) / 11},
        {1.5, 1.5f, 2, 2, 2 / 1.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        qm_client_color cc{};
        ASSERT_EQ(make(&cc, templat(c.w, c.w, c.step, c.step)), 0);
        const qm_pattern1_instance_t *p = inst(cc);
        EXPECT_EQ(p->step_matrix.xx, c.want_step);
        EXPECT_EQ(p->step_matrix.yy, c.want_step);
        EXPECT_EQ(p->size.x, c.want_size);
        // The scale shows in the matrix of the state saved in the instance, not in the matrix of
        // pgs. The tolerance allows for single-precision matrix entries.
        EXPECT_NEAR(p->saved->ctm.xx, c.want_scale, 1e-6);
        EXPECT_NEAR(p->saved->ctm.yy, c.want_scale, 1e-6);
        qm_pattern_reference(&cc, -1);
    }
}

TEST_F(InstanceTest, AQuarterTurnKeepsTheStepsPositive)
{
    // Under this matrix the x step (4, 0) becomes (0, 4) and the y step (0, 6) becomes (-6, 0).
    // The instance describes the same lattice with positive steps along the axes, and its size
    // turns from 4 x 6 into 6 x 4.
    set_matrix(0, 1, -1, 0, 50, 50);
    qm_client_color cc{};
    ASSERT_EQ(make(&cc, templat(4, 6, 4, 6)), 0);
    const qm_matrix &s = inst(cc)->step_matrix;
    EXPECT_GT(s.xx, 0);
    EXPECT_GT(s.yy, 0);
    EXPECT_EQ(s.xy, 0);
    EXPECT_EQ(s.yx, 0);
    EXPECT_EQ(inst(cc)->size.x, 6);
    EXPECT_EQ(inst(cc)->size.y, 4);
    qm_pattern_reference(&cc, -1);
}

TEST_F(InstanceTest, ABoxLargerThanThePageKeepsWhatCanShow)
{
    qm_client_color cc{};
    // A 1000-unit cell at (-200, -200): only the page's 100 x 100 can show.
    ASSERT_EQ(make(&cc, templat(1000, 1000, 1000, 1000), {1, 0, 0, 1, -200, -200}), 0);
    // The page covers the part of the cell from 200 to 300 in both directions, so the tile is 100
    // pixels wide and high and not 1000.
    EXPECT_EQ(inst(cc)->size.x, 100);
    EXPECT_EQ(inst(cc)->size.y, 100);
    qm_pattern_reference(&cc, -1);
    // One that cannot show at all gives a 1 x 1 tile.
    ASSERT_EQ(make(&cc, templat(1000, 1000, 100000, 100000), {1, 0, 0, 1, 5000, 5000}), 0);
    // The box starts at 5000 and the copies are 100000 apart, so no copy meets the page. The size
    // is still 1 x 1 and not 0, which spares later code an empty tile.
    EXPECT_EQ(inst(cc)->size.x, 1);
    EXPECT_EQ(inst(cc)->size.y, 1);
    qm_pattern_reference(&cc, -1);
    // Negative steps walk the other way and find the same part.
    ASSERT_EQ(make(&cc, templat(1000, 1000, -1000, -1000), {1, 0, 0, 1, -200, -200}), 0);
    EXPECT_EQ(inst(cc)->size.x, 100);
    qm_pattern_reference(&cc, -1);
}

TEST_F(InstanceTest, ZeroOrNonFiniteStepsAndNaNMatricesAreRangeErrors)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    qm_client_color cc{};
    // Among the refusals: a step of zero, a step that is not a number or is infinite, a matrix
    // entry that is not a number, and a paint type other than 1 or 2.
    EXPECT_EQ(make(&cc, templat(10, 10, 0, 10)), qm_error_rangecheck);
    EXPECT_EQ(make(&cc, templat(10, 10, 10, nan)), qm_error_rangecheck);
    EXPECT_EQ(make(&cc, templat(10, 10, inf, 10)), qm_error_rangecheck);
    EXPECT_EQ(make(&cc, templat(10, 10, 10, 10), {nan, 0, 0, 1, 0, 0}), qm_error_rangecheck);
    EXPECT_EQ(make(&cc, templat(10, 10, 10, 10, 3)), qm_error_rangecheck);
    // make clears the colour before each attempt, so this looks at the last refusal.
    EXPECT_EQ(cc.pattern, nullptr);
}

TEST_F(InstanceTest, APixmapWithoutAWhiteIndexHasNoMask)
{
    // Four entries of three bytes: black, white, red, green. White is thus index 1, one of the two
    // white indexes tried below.
    static const byte rgb[12] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0};
    byte *palette = qm_alloc_string(mem, sizeof rgb, "test");  // the space frees it
    ASSERT_NE(palette, nullptr);
    std::memcpy(palette, rgb, sizeof rgb);
    qm_color_space *gray = qm_cspace_new_DeviceRGB(mem);
    qm_color_space *indexed = nullptr;
    ASSERT_EQ(qm_cspace_build_Indexed(&indexed, gray, 4, palette, sizeof rgb, mem), 0);
    // The Indexed space holds its own reference to its base, so the test gives up the one it had.
    // This differs from qm_cspace_build_Pattern1, which takes over the caller's reference.
    rc_decrement_only_cs(gray, "test");
    byte bits[2] = {0x1b, 0xe4};  // 2-bit pixels 0 1 2 3 / 3 2 1 0
    qm_depth_bitmap b{};
    b.data = bits;
    b.raster = 1;
    b.size.x = 4;
    b.size.y = 2;
    b.pix_depth = 2;
    b.num_comps = 1;
    // Pixels of two bits hold indexes 0 to 3. White index 1 can occur, so a mask is needed to
    // leave those pixels out; 4 cannot occur, so there is nothing to mask.
    for (uint white : {1u, 4u}) {
        qm_client_color cc{};
        ASSERT_EQ(qm_makepixmappattern(&cc, &b, false, nullptr, no_UniqueID, indexed, white, pgs,
                                       nullptr),
                  0);
        EXPECT_EQ(inst(cc)->uses_mask, white < 4 ? 1 : 0) << white;
        qm_pattern_reference(&cc, -1);
    }
    // The same bitmap described as 8 bits deep, now with true as the third argument and no colour
    // space, is refused.
    b.pix_depth = 8;
    qm_client_color cc{};
    EXPECT_EQ(qm_makepixmappattern(&cc, &b, true, nullptr, no_UniqueID, nullptr, 0, pgs, nullptr),
              qm_error_rangecheck);
    rc_decrement_only_cs(indexed, "test");
}

// ---- The cache ---------------------------------------------------------------------

TEST_F(PatternTest, IdsOfOneSlotReplaceEachOther)
{
    ASSERT_EQ(ensure_pattern_cache(pgs), 0);
    qx_pattern_cache *pcache = pgs->pattern_cache;
    ASSERT_EQ(pcache->num_tiles, 50u);
    paint.rects = {{{0, 0}, {1, 1}}};
    qm_client_color a{}, b{};
    ASSERT_EQ(make(&a, templat(2, 2, 2, 2)), 0);
    ASSERT_EQ(make(&b, templat(2, 2, 2, 2)), 0);
    // The ids are forced before anything is rendered, because the cache picks the slot as id
    // modulo its size: 7 % 50 and 57 % 50 are both 7. Ids as handed out would not be sure to
    // collide.
    inst(a)->id = 7;
    inst(b)->id = 57;
    set_pattern(a);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(pcache->tiles[7].id, 7u);
    EXPECT_EQ(pcache->tiles_used, 1u);
    ASSERT_EQ(qm_setcolor(pgs, &b), 0);
    qm_pattern_reference(&b, -1);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(pcache->tiles[7].id, 57u);
    // The second tile takes over the slot of the first, so the count stays at 1 rather than going
    // to 2.
    EXPECT_EQ(pcache->tiles_used, 1u);
    EXPECT_EQ(paint.runs, 2);
}

TEST_F(PatternTest, AnAllOnesMaskIsDroppedOnlyForSimpleTiles)
{
    paint.rects = {{{0, 0}, {1, 1}}};
    qm_client_color a{};
    // Paint type 2 with box and step both 1: the copies touch and each is painted in full. The
    // next pattern has an x step of 2, which leaves every other column outside the copies.
    ASSERT_EQ(make(&a, templat(1, 1, 1, 1, 2)), 0);
    qm_client_color b{};
    ASSERT_EQ(make(&b, templat(1, 1, 2, 1, 2)), 0);
    EXPECT_TRUE(inst(a)->is_simple);
    EXPECT_FALSE(inst(b)->is_simple);
    set_pattern(a);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(qm_currentdevicecolor(pgs)->type, &qx_dc_pure_masked);
    // A masked colour with a null mask tile paints without gaps, so users of qx_dc_mask_tile must
    // expect null.
    EXPECT_EQ(qx_dc_mask_tile(qm_currentdevicecolor(pgs)), nullptr);
    ASSERT_EQ(qm_setcolor(pgs, &b), 0);
    qm_pattern_reference(&b, -1);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    const qx_color_tile *tb = qx_dc_mask_tile(qm_currentdevicecolor(pgs));
    ASSERT_NE(tb, nullptr) << "the mask says where the gaps are";
    const qm_rect all = {{0, 0}, {8, 2}};
    ASSERT_EQ(qm_rectfill(pgs, &all, 1), 0);
    EXPECT_EQ(rows(), ".#.#.#.#\n.#.#.#.#\n") << "every other pixel painted";
}

TEST_F(PatternTest, ATileOverTheBudgetEvictsTheOthersAndIsStored)
{
    make_page(64, 64);
    // Five slots and a budget of 600, both small on purpose. The cache is installed before the
    // first remap, so the state does not make one of the default size.
    pgs->pattern_cache = qx_pattern_alloc_cache(mem, 5, 600);
    ASSERT_NE(pgs->pattern_cache, nullptr);
    qx_pattern_cache *pcache = pgs->pattern_cache;
    paint.rects = {{{0, 0}, {1, 1}}};
    // Made before a Pattern space is current: the instances copy a gray state.
    qm_client_color small[3], big{};
    for (qm_client_color &c : small)
        ASSERT_EQ(make(&c, templat(4, 4, 4, 4)), 0);
    // At one bit per pixel this tile has 64 rows of 8 bytes, 512 for its bits, and as much again
    // for its mask, since a single pixel is painted. That is beyond the budget of 600 by itself.
    ASSERT_EQ(make(&big, templat(64, 64, 64, 64)), 0);
    for (qm_client_color &c : small) {
        // The first pattern also sets the Pattern space; the others then need just the colour.
        if (&c == small)
            set_pattern(c);
        else {
            ASSERT_EQ(qm_setcolor(pgs, &c), 0);
            qm_pattern_reference(&c, -1);
        }
        ASSERT_EQ(qx_remap_color(pgs), 0);
    }
    // This relies on the three instance ids falling into different slots of the five.
    EXPECT_EQ(pcache->tiles_used, 3u);
    ASSERT_EQ(qm_setcolor(pgs, &big), 0);
    qm_pattern_reference(&big, -1);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(pcache->tiles_used, 1u);
    // The budget decides what is evicted, not what is accepted: a tile larger than the whole
    // budget is kept, alone, and the use stays above the limit.
    EXPECT_GT(pcache->bits_used, pcache->max_bits);
    EXPECT_EQ(pcache->tiles[inst(*qm_currentcolor(pgs))->id % 5].id,
              inst(*qm_currentcolor(pgs))->id);
}

TEST_F(PatternTest, ALookupOnADeviceOfAnotherDepthRendersAgain)
{
    paint.rects = {{{0, 0}, {1, 1}}};
    qm_client_color cc{};
    ASSERT_EQ(make(&cc, templat(2, 2, 2, 2)), 0);
    set_pattern(cc);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(paint.runs, 1);
    // A copy, so that the lookups and the second rendering below change this colour and not the
    // one in the state.
    qx_device_color dc = *qm_currentdevicecolor(pgs);
    EXPECT_TRUE(qx_pattern_cache_lookup(&dc, pgs, page, 0));
    qx_device_memory gray8;
    ASSERT_GE(qmtest::open_mem_device(&gray8, &mem_mapped8_device, mem, 4, 4), 0);
    // The stored tile is one bit deep and the device eight, so the tile with the right id still
    // does not count as found. Loading then runs the PaintProc a second time and leaves the colour
    // with a tile of depth 8.
    EXPECT_FALSE(qx_pattern_cache_lookup(&dc, pgs, &gray8, 0));
    ASSERT_EQ(qx_pattern_load(&dc, pgs, &gray8, 0), 0);
    EXPECT_EQ(paint.runs, 2);
    EXPECT_EQ(qx_dc_tile(&dc)->depth, 8);
    qmtest::close_mem_device(&gray8);
}

// A coloured tile of MaxPatternBitmap bytes or more is recorded as a
// command list and each copy played from it; one byte less is a raster
// tile, and an uncoloured tile stays a raster however large: all three
// paint the same pixels.
TEST_F(PatternTest, ColouredTilesOfMaxPatternBitmapBytesBecomeCommandLists)
{
    // Recording a tile as a command list needs the band storage, so it is set up before the first
    // remap.
    ASSERT_EQ(qm_clist_band_storage_init(mem), 0);
    // A 4 x 4 tile one bit deep is 4 bytes; two squares painted, a gap
    // column between the copies.
    paint.rects = {{{0, 0}, {2, 2}}, {{2, 2}, {4, 4}}};
    // The limit is inclusive: the 4-byte tile is recorded at a limit of 4 and kept as a raster at
    // 5. The last case is far over its limit of 1 and remains a raster because it is uncoloured.
    const struct {
        int paint_type, max_bitmap;
        bool clist;
    } cases[] = {{1, 4, true}, {1, 5, false}, {2, 1, false}};
    make_page(16, 8);
    // Made before a Pattern space is current: the instances copy a gray
    // state (black, over the page); the limit is the page's when the tile
    // is rendered.
    qm_client_color cc[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(make(&cc[i], templat(4, 4, 5, 4, cases[i].paint_type)), 0);
    std::vector<std::string> pixels;
    for (int i = 0; i < 3; ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(testing::Message()
                     << "PaintType " << c.paint_type << " MaxPatternBitmap " << c.max_bitmap);
        page->MaxPatternBitmap = c.max_bitmap;
        // The page is made white again so that the text of each case shows its own fill alone.
        ASSERT_EQ(page->procs.fill_rectangle(page, 0, 0, 16, 8, 1), 0);
        if (i == 0) {
            set_pattern(cc[i]);
        } else {
            ASSERT_EQ(qm_setcolor(pgs, &cc[i]), 0);
            qm_pattern_reference(&cc[i], -1);
        }
        ASSERT_EQ(qx_remap_color(pgs), 0);
        const qx_device_color *dc = qm_currentdevicecolor(pgs);
        // Coloured and uncoloured tiles sit in different parts of the device colour, so the
        // accessor has to follow the paint type.
        const qx_color_tile *t = c.paint_type == 1 ? qx_dc_tile(dc) : qx_dc_mask_tile(dc);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(qx_pattern_tile_is_clist(t), c.clist);
        EXPECT_EQ(qx_dc_is_pattern1_color_clist_based(dc), c.clist);
        const qm_rect all = {{0, 0}, {16, 8}};
        ASSERT_EQ(qm_rectfill(pgs, &all, 1), 0);
        pixels.push_back(rows());
    }
    // '.' painted; the copies five pixels apart.
    EXPECT_EQ(pixels[0],
              "..###..###..###.\n..###..###..###.\n##..###..###..##\n##..###..###..##\n"
              "..###..###..###.\n..###..###..###.\n##..###..###..##\n##..###..###..##\n");
    EXPECT_EQ(pixels[1], pixels[0]);
    EXPECT_EQ(pixels[2], pixels[0]);
}

TEST_F(PatternTest, AFailingPaintProcLeavesTheCacheAsItWas)
{
    qm_client_color cc{};
    auto t = templat(2, 2, 2, 2);
    t.PaintProc = [](const qm_client_color *, qm_state *) { return (int)qm_error_ioerror; };
    ASSERT_EQ(make(&cc, t), 0);
    set_pattern(cc);
    // The error of the PaintProc comes back unchanged. The cache itself was made on the way, but
    // no tile was entered, so a later remap would render again.
    EXPECT_EQ(qx_remap_color(pgs), qm_error_ioerror);
    ASSERT_NE(pgs->pattern_cache, nullptr);
    EXPECT_EQ(pgs->pattern_cache->tiles_used, 0u);
}

TEST_F(PatternTest, OutOfMemoryWhileRenderingIsAVMerrorThatLeaksNothing)
{
    paint.rects = {{{0, 0}, {1, 1}}};
    // Made beforehand, so that the failing allocations below are those of the rendering and not
    // those of the cache.
    ASSERT_EQ(ensure_pattern_cache(pgs), 0);
    qm_client_color cc{};
    ASSERT_EQ(make(&cc, templat(2, 2, 2, 2)), 0);
    set_pattern(cc);
    int failures = 0;
    // Each turn fails an allocation one further on, so the error paths are walked in order until a
    // remap gets through. The bound of 40 ends the loop if none does, and the count of one stored
    // tile would then be wrong.
    for (long n = 0; n < 40; ++n) {
        memory.fail_at(n);
        const int code = qx_remap_color(pgs);
        memory.fail_at(-1);
        if (code == 0)
            break;
        EXPECT_EQ(code, qm_error_VMerror) << n;
        ++failures;
        // Clears the half-made device colour so that the next turn starts the remap from the
        // beginning.
        color_unset(pgs->color[0].device_color);
    }
    // Guards against a loop that succeeds at once and so tests nothing.
    EXPECT_GT(failures, 0);
    EXPECT_EQ(pgs->pattern_cache->tiles_used, 1u);
}

TEST_F(PatternTest, TheAccumulatorsTransparencyRecordIsChecked)
{
    qm_client_color cc{};
    auto t = templat(2, 2, 2, 2);
    t.uses_transparency = 1;
    ASSERT_EQ(make(&cc, t), 0);
    // An accumulator made directly, outside the cache, so that the very first allocation of its
    // opening can be made to fail. It is freed by hand because no cache took it over.
    qx_device *adev = qx_pattern_accum_alloc(mem, mem, inst(cc), "test");
    ASSERT_NE(adev, nullptr);
    memory.fail_at(0);
    EXPECT_EQ(qm_opendevice(adev), qm_error_VMerror);
    memory.fail_at(-1);
    qm_free_object(mem, adev, "test");
    // The PaintProc paints through the compositor, whose pop leaves its
    // buffer in the record: colours and alpha of the 2 x 2 tile.
    paint.rects = {{{0, 0}, {1, 1}}};
    set_pattern(cc);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(paint.runs, 1);
    const qx_color_tile *tile = qx_dc_tile(pgs->color[0].device_color);
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(tile->ttrans, nullptr);
    const qx_pattern_trans *tr = tile->ttrans;
    ASSERT_NE(tr->transbytes, nullptr);
    // With no device left in the record, the tile owns the bytes themselves.
    EXPECT_EQ(tr->pdev14, nullptr);
    EXPECT_EQ(tr->n_chan, 2);
    EXPECT_EQ(tr->width, 2);
    EXPECT_EQ(tr->height, 2);
    // The planes follow one another: with one colour channel, the alpha plane starts one
    // planestride into the buffer.
    const byte *alpha = tr->transbytes + tr->planestride;
    // One opaque pixel among four gives a sum of 255 wherever it lies, so the test does not depend
    // on the order of the rows.
    EXPECT_EQ(alpha[0] + alpha[1] + alpha[tr->rowstride] + alpha[tr->rowstride + 1], 255);
}

TEST_F(PatternTest, ASimpleTransparentFillCopiesTheTileAndSetsTheShapePlane)
{
    // A 2 x 1 tile of one channel: bytes 10 20.
    byte tile_bytes[2] = {10, 20};
    qx_pattern_trans tile_buf{};
    tile_buf.transbytes = tile_bytes;
    tile_buf.rowstride = 2;
    tile_buf.planestride = 2;
    tile_buf.n_chan = 1;
    tile_buf.width = 2;
    tile_buf.height = 1;
    qx_color_tile tile{};
    tile.ttrans = &tile_buf;
    tile.is_simple = 1;
    // A destination of 5 x 2 pixels, one channel and a shape plane.
    byte dst_bytes[20] = {};
    qx_pattern_trans dst{};
    // Ten bytes to a plane: bytes 0 to 9 hold the channel and 10 to 19 the shape. The rectangle
    // stays at zero, so the buffer starts at (0, 0).
    dst.transbytes = dst_bytes;
    dst.rowstride = 5;
    dst.planestride = 10;
    dst.n_chan = 1;
    dst.has_shape = 1;
    // The phase of 1 in x makes column x take tile column (x + 1) % 2, so a row reads 20 10 20 10
    // 20. The tile is one row high, so both rows are alike, and the shape plane becomes 255
    // wherever the fill went.
    ASSERT_EQ(tile_rect_trans_simple(0, 0, 5, 2, 1, 0, &tile, &dst), 0);
    const byte want[20] = {20,  10,  20,  10,  20,  20,  10,  20,  10,  20,
                           255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(std::memcmp(dst_bytes, want, sizeof want), 0);
    // A command-list tile cannot fill a transparency buffer.
    qx_device_null fake{};
    // A non-null cdev is what marks a tile as a command list; the fill is refused for that alone,
    // although the tile still has a usable buffer.
    tile.cdev = &fake;
    EXPECT_EQ(qx_trans_pattern_fill_rect(0, 0, 5, 2, &tile, &dst, 0, 0), qm_error_unregistered);
}

// ---- Band data -------------------------------------------------------------------------

struct BandTest : PatternTest {
    // A rendered coloured tile of w x h, painted whole or its left column.
    const qx_device_color *render(int w, int h, float xstep, bool whole = false)
    {
        make_page(16, 16);
        // Painting just the left column leaves pixels unpainted, which keeps the mask; with whole
        // set, and a step equal to the width, the mask is dropped.
        paint.rects = {{{0, 0}, {whole ? (double)w : 1, (double)h}}};
        qm_client_color cc{};
        EXPECT_EQ(make(&cc, templat(w, h, xstep, (float)h)), 0);
        set_pattern(cc);
        EXPECT_EQ(qx_remap_color(pgs), 0);
        // The colour belongs to the state and changes with the next colour set and remapped there.
        return qm_currentdevicecolor(pgs);
    }
};

TEST_F(BandTest, AColourWithoutATileIsNoBytes)
{
    qx_device_color dc{};
    qx_set_null_pattern(&dc);
    uint size = 0;
    // No tile means a form of length 0, and reading 0 bytes gives back the same null pattern. The
    // two must agree, since an empty form carries no flag of its own.
    EXPECT_EQ(dc.type->write(&dc, nullptr, page, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    qx_device_color back{};
    EXPECT_EQ(qx_dc_pattern_read(&back, pgs, nullptr, page, 0, nullptr, 0, mem), 0);
    EXPECT_EQ(back.type, &qx_dc_pattern);
    EXPECT_EQ(qx_dc_tile(&back), nullptr);
    EXPECT_EQ(back.mask.id, 0u);
}

TEST_F(BandTest, ARasterTileWithoutAMaskIsItsHeadersAndBits)
{
    const qx_device_color *dc = render(3, 2, 3, true);
    const qx_color_tile *t = qx_dc_tile(dc);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tmask.data, nullptr);
    uint size = 0;
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, nullptr, &size), 0);
    // An 84-byte header, a 28-byte bitmap header and two rows of bits. There is no mask block,
    // because a fully painted simple tile has none.
    EXPECT_EQ(size, 84 + 28 + t->tbits.raster * 2);
    // A buffer of four bytes is a special request: it gets the tile's id and not an error for
    // being too short.
    uint four = 4;
    byte id[4];
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, id, &four), 0);
    EXPECT_EQ(std::memcmp(id, &t->id, 4), 0);
    qx_saved_dc saved{};
    dc->type->save_dc(dc, &saved);
    // The saved colour claims that this tile was the last one written. The writer compares ids and
    // answers 1, so the caller sends nothing.
    saved.colors.pattern.id = t->id;
    EXPECT_EQ(dc->type->write(dc, &saved, page, 0, nullptr, &size), 1) << "already in the band";
    byte small[100];
    uint n = sizeof small;
    // The first piece must hold both headers, 84 + 28 = 112 bytes, and 100 is less.
    EXPECT_EQ(dc->type->write(dc, nullptr, page, 0, small, &n), qm_error_unregistered);
}

TEST_F(BandTest, WritingAndReadingInPiecesRoundTrips)
{
    const qx_device_color *dc = render(5, 3, 7);  // not simple: the tile has a mask
    const qx_color_tile *t = qx_dc_tile(dc);
    ASSERT_NE(t->tmask.data, nullptr);
    uint total = 0;
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, nullptr, &total), 0);
    std::vector<byte> whole(total);
    uint n = total;
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, whole.data(), &n), 0);
    const uint size_b = 28 + t->tbits.raster * 3;
    // 112 is the smallest first piece, the two headers exactly. The others end inside the bits or
    // run past the start of the mask.
    for (uint piece : {112u, 113u, 140u, total}) {
        SCOPED_TRACE(piece);
        std::vector<byte> out(total);
        bool ok = true;
        for (uint off = 0; off < total && ok;) {
            uint m = std::min(piece, total - off);
            // The mask's header is written whole by the call that reaches it.
            const uint mstart = 84 + size_b;
            // A piece that would end inside the mask's 28-byte header is cut back to end where the
            // header begins. With a raster of 4, size_b is 40 and the mask starts at 124: a first
            // piece of 140 would end within 124 to 152, so it becomes 124.
            if (off < mstart && off + m > mstart && off + m < mstart + 28)
                m = mstart - off;
            const int c = dc->type->write(dc, nullptr, page, off, out.data() + off, &m);
            ok = c == 0;
            off += m;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, whole);
    }
    // The reader's own state and cache.
    qm_state *reader = qm_state_alloc(mem);
    ASSERT_NE(reader, nullptr);
    for (uint piece : {84u, 90u, 1u + total / 2, total}) {
        SCOPED_TRACE(piece);
        qx_device_color back{};
        uint off = 0;
        // The header must come whole in the first piece, so that piece is at least 84 bytes; later
        // pieces may be of any size and may cut through the bitmap headers.
        int used = qx_dc_pattern_read(&back, reader, nullptr, page, 0, whole.data(),
                                      std::max(piece, 84u), mem);
        ASSERT_GT(used, 0);
        off = (uint)used;
        while (off < total) {
            const uint m = std::min(piece, total - off);
            used =
                qx_dc_pattern_read(&back, reader, nullptr, page, off, whole.data() + off, m, mem);
            ASSERT_EQ(used, (int)m);
            off += m;
        }
        const qx_color_tile *r = qx_dc_tile(&back);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, t->id);
        EXPECT_EQ(back.mask.id, t->id);
        std::vector<byte> again(total);
        uint k = total;
        // Writing the tile read back and comparing all bytes covers headers, bits and mask at
        // once.
        ASSERT_EQ(qx_dc_pattern_write(&back, nullptr, page, 0, again.data(), &k), 0);
        EXPECT_EQ(again, whole);
    }
    // The cache is freed before its state, and the pointer cleared, as in the fixture's teardown.
    qx_pattern_cache_free(reader->pattern_cache);
    reader->pattern_cache = nullptr;
    qm_state_free(reader);
}

// A command-list tile travels as the header and its two band files; read
// back in pieces it is a command list again, with the same bytes, and
// paints the same pixels.
TEST_F(BandTest, ACommandListTileTravelsAsItsBandFiles)
{
    ASSERT_EQ(qm_clist_band_storage_init(mem), 0);
    make_page(16, 16);
    // A limit of one byte makes this small tile a command list.
    page->MaxPatternBitmap = 1;
    paint.rects = {{{0, 0}, {2, 3}}, {{3, 1}, {5, 2}}};
    qm_client_color cc{};
    ASSERT_EQ(make(&cc, templat(5, 3, 7, 3)), 0);
    set_pattern(cc);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    const qx_device_color *dc = qm_currentdevicecolor(pgs);
    const qx_color_tile *t = qx_dc_tile(dc);
    ASSERT_TRUE(qx_pattern_tile_is_clist(t));
    uint total = 0;
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, nullptr, &total), 0);
    ASSERT_GT(total, 84u);
    std::vector<byte> whole(total);
    uint n = total;
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, whole.data(), &n), 0);
    // Byte 76 says which kind of body follows the header. The size of the tile is at 12 and 16,
    // and needs sending because a command list has no bitmap header to hold it.
    EXPECT_EQ(whole[76], 1) << "a command-list body";
    std::uint32_t w, h;
    std::memcpy(&w, whole.data() + 12, 4);
    std::memcpy(&h, whole.data() + 16, 4);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 3u);
    const qm_rect all = {{0, 0}, {16, 16}};
    ASSERT_EQ(qm_rectfill(pgs, &all, 1), 0);
    // The fill by the writer's own tile, kept as the reference for the tiles read back below.
    const std::string painted = rows();
    qm_state *reader = qm_state_alloc(mem);
    ASSERT_NE(reader, nullptr);
    for (uint piece : {84u, 85u, 1u + total / 3, total}) {
        SCOPED_TRACE(piece);
        qx_device_color back{};
        // The first piece holds the header whole.
        const uint first = std::max(piece, 84u);
        int used = qx_dc_pattern_read(&back, reader, nullptr, page, 0, whole.data(), first, mem);
        ASSERT_EQ(used, (int)first);
        for (uint off = first; off < total;) {
            const uint m = std::min(piece, total - off);
            used =
                qx_dc_pattern_read(&back, reader, nullptr, page, off, whole.data() + off, m, mem);
            ASSERT_EQ(used, (int)m);
            off += m;
        }
        const qx_color_tile *r = qx_dc_tile(&back);
        ASSERT_TRUE(qx_pattern_tile_is_clist(r));
        std::vector<byte> again(total);
        uint k = total;
        ASSERT_EQ(qx_dc_pattern_write(&back, nullptr, page, 0, again.data(), &k), 0);
        EXPECT_EQ(again, whole);
        // The lookup ties the colour to the tile for this page before it is drawn with.
        ASSERT_TRUE(qx_pattern_cache_lookup(&back, reader, page, 0));
        ASSERT_EQ(page->procs.fill_rectangle(page, 0, 0, 16, 16, 1), 0);
        ASSERT_EQ(back.type->fill_rectangle(&back, 0, 0, 16, 16, page, qm_lop_default, nullptr), 0);
        EXPECT_EQ(rows(), painted);
    }
    // Hostile forms: a size of nothing is refused; changed band-file bytes
    // read and play to the end or to an error, never outside a buffer.
    std::vector<byte> bad = whole;
    // Sets the width in the header to 0 and leaves the rest intact.
    std::memset(bad.data() + 12, 0, 4);
    qx_device_color back{};
    EXPECT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 0, bad.data(), total, mem),
              qm_error_unregistered);
    // Each byte after the header is changed in three ways: all bits, the lowest bit, the highest
    // bit. Success or failure is not checked, since some changes still give commands that can be
    // played.
    for (uint at = 84; at < total; ++at) {
        for (byte flip : {(byte)0xff, (byte)0x01, (byte)0x80}) {
            bad = whole;
            bad[at] ^= flip;
            // Starts each attempt with an empty colour, so no tile of the previous attempt is
            // carried over.
            back = {};
            if (qx_dc_pattern_read(&back, reader, nullptr, page, 0, bad.data(), total, mem) < 0)
                continue;
            if (!qx_pattern_cache_lookup(&back, reader, page, 0))
                continue;
            (void)back.type->fill_rectangle(&back, 0, 0, 16, 16, page, qm_lop_default, nullptr);
        }
    }
    qx_pattern_cache_free(reader->pattern_cache);
    reader->pattern_cache = nullptr;
    qm_state_free(reader);
}

// A transparent tile travels as the header, its buffer's description and
// its planes; read back in pieces it is a transparent tile again, fills a
// buffer as the original does, and hostile or short forms are refused or
// read no further than the buffer the description sizes.
using Bytes = std::vector<byte>;

struct TransBandTest : BandTest {
    // Stands for the receiving side, with a cache of its own. It is made here and freed in
    // TearDown, so the tests must not free it.
    qm_state *reader = nullptr;
    void SetUp() override
    {
        BandTest::SetUp();
        reader = qm_state_alloc(mem);
        ASSERT_NE(reader, nullptr);
        // slot() looks into the cache without a null check, so the cache has to exist before the
        // first read.
        ASSERT_EQ(ensure_pattern_cache(reader), 0);
    }
    void TearDown() override
    {
        qx_pattern_cache_free(reader->pattern_cache);
        reader->pattern_cache = nullptr;
        qm_state_free(reader);
        // The reader was allocated from mem, so it goes before the base class takes the allocator
        // down.
        BandTest::TearDown();
    }
    // A 5 x 3 tile whose PaintProc paints its first two columns at half opacity.
    const qx_device_color *render_trans()
    {
        make_page(16, 16);
        paint.rects = {{{0, 0}, {2, 3}}};
        auto t = templat(5, 3, 5, 3);
        t.uses_transparency = 1;
        qm_client_color cc{};
        EXPECT_EQ(make(&cc, t), 0);
        set_pattern(cc);
        EXPECT_EQ(qx_remap_color(pgs), 0);
        return qm_currentdevicecolor(pgs);
    }
    static Bytes form_of(const qx_device_color *dc)
    {
        // Two calls: the first, without a buffer, stores the length in total; the second takes
        // total as the room available.
        uint total = 0;
        EXPECT_EQ(dc->type->write(dc, nullptr, nullptr, 0, nullptr, &total), 0);
        Bytes b(total);
        EXPECT_EQ(dc->type->write(dc, nullptr, nullptr, 0, b.data(), &total), 0);
        return b;
    }
    // What a tile puts into a 7 x 4 buffer of its channels, from (1, 0).
    static Bytes filled(const qx_color_tile *t)
    {
        const int n = t->ttrans->n_chan;
        Bytes out((size_t)7 * 4 * n, 0);
        qx_pattern_trans dst{};
        dst.transbytes = out.data();
        // Seven columns and four rows, more than one copy of the 5 x 3 tile each way, so the
        // comparison also covers the wrap from one copy to the next. The phase (2, 1) starts it
        // inside a copy.
        dst.rect = {1, 0, 8, 4};
        dst.rowstride = 7;
        dst.planestride = 7 * 4;
        dst.n_chan = n;
        EXPECT_EQ(tile_rect_trans_simple(1, 0, 8, 4, 2, 1, t, &dst), 0);
        return out;
    }
    const qx_color_tile *slot(std::uint32_t id) const
    {
        const qx_pattern_cache *pc = reader->pattern_cache;
        // The slot a tile of this id would use. Its own id tells whether it is taken; 0 means
        // free.
        return &pc->tiles[id % pc->num_tiles];
    }
};

TEST_F(TransBandTest, ATransparentTileRoundTripsInPieces)
{
    const qx_device_color *dc = render_trans();
    const qx_color_tile *t = qx_dc_tile(dc);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->ttrans, nullptr);
    const qx_pattern_trans *tt = t->ttrans;
    const uint planes = (uint)(tt->planestride * tt->n_chan);
    const Bytes whole = form_of(dc);
    // 84 bytes of header and nine 4-byte integers of description make 120; the planes follow.
    ASSERT_EQ(whole.size(), 120u + planes);
    std::uint32_t v[5];
    std::memcpy(v, whole.data(), sizeof v);
    EXPECT_EQ(v[0], t->id);
    EXPECT_EQ(v[1], planes) << "size_b: the planes";
    EXPECT_EQ(v[2], 0u) << "size_c";
    EXPECT_EQ(whole[76], 0);
    EXPECT_EQ(whole[77], 1) << "a transparency body";
    // Bytes 76 and 77 are separate marks for the two special bodies, command list and
    // transparency; this form has the second one alone.
    std::int32_t d[9];
    std::memcpy(d, whole.data() + 84, sizeof d);
    EXPECT_EQ(d[4], tt->rowstride);
    EXPECT_EQ(d[5], tt->planestride);
    EXPECT_EQ(d[6], tt->n_chan);
    EXPECT_EQ(d[7], 5);
    EXPECT_EQ(d[8], 3);
    EXPECT_EQ(Bytes(whole.begin() + 120, whole.end()),
              Bytes(tt->transbytes, tt->transbytes + planes));
    const uint total = (uint)whole.size();
    // Written in pieces: the first holds the header and description whole.
    byte small[119];
    uint k = sizeof small;
    EXPECT_EQ(dc->type->write(dc, nullptr, nullptr, 0, small, &k), qm_error_unregistered);
    for (uint piece : {1u, 121u, 1u + total / 2, total}) {
        SCOPED_TRACE(piece);
        Bytes out(total);
        for (uint off = 0; off < total;) {
            // Just the piece at offset 0 has a smallest size. Later ones go down to a single byte.
            uint m = std::min(off == 0 ? std::max(piece, 120u) : piece, total - off);
            ASSERT_EQ(dc->type->write(dc, nullptr, nullptr, off, out.data() + off, &m), 0);
            off += m;
        }
        EXPECT_EQ(out, whole);
    }
    const Bytes want = filled(t);
    for (uint piece : {1u, 7u, 1u + total / 3, total}) {
        SCOPED_TRACE(piece);
        qx_device_color back{};
        const uint first = std::max(piece, 120u);
        int used = qx_dc_pattern_read(&back, reader, nullptr, page, 0, whole.data(), first, mem);
        ASSERT_EQ(used, (int)first);
        EXPECT_EQ(back.type, &qx_dc_pattern) << "as the full page's colour";
        for (uint off = first; off < total;) {
            const uint m = std::min(piece, total - off);
            used =
                qx_dc_pattern_read(&back, reader, nullptr, page, off, whole.data() + off, m, mem);
            ASSERT_EQ(used, (int)m);
            off += m;
        }
        const qx_color_tile *r = qx_dc_tile(&back);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->ttrans, nullptr);
        EXPECT_EQ(r->ttrans->pdev14, nullptr) << "the cache frees its buffer";
        EXPECT_TRUE(qx_dc_is_pattern1_color(&back));
        EXPECT_EQ(Bytes(form_of(&back)), whole);
        // Equal bytes alone would not show that the rebuilt record can be used, so the tile is
        // also painted with.
        EXPECT_EQ(filled(r), want);
        ASSERT_TRUE(qx_pattern_cache_lookup(&back, reader, page, 0));
        EXPECT_EQ(qx_dc_tile(&back), r);
    }
    // A continuation of a colour that is no longer a pattern colour is refused.
    qx_device_color other{};
    // Stops exactly after the description, leaving the colour waiting for its planes.
    ASSERT_EQ(qx_dc_pattern_read(&other, reader, nullptr, page, 0, whole.data(), 120, mem), 120);
    other.type = &qx_dc_pure_masked;
    EXPECT_EQ(qx_dc_pattern_read(&other, reader, nullptr, page, 120, whole.data() + 120, 4, mem),
              qm_error_unregistered);
}

TEST_F(TransBandTest, ShortOrHostileFormsAreRefusedAndGiveTheirSlotBack)
{
    const qx_device_color *dc = render_trans();
    const std::uint32_t id = qx_dc_tile(dc)->id;
    const Bytes whole = form_of(dc);
    qx_device_color back{};
    // Fewer than the header and description at the start.
    for (uint n : {84u, 100u, 119u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 0, whole.data(), n, mem),
                  qm_error_unregistered);
        EXPECT_EQ(slot(id)->id, 0u);
    }
    // Descriptions and sizes that do not describe the planes sent (each
    // field of the description, and size_b, size_c).
    // Changes of the description keep size_b the planes it describes.
    struct Case {
        const char *what;
        uint at;
        std::int32_t value;
    };
    const std::int32_t rowstride = qx_dc_tile(dc)->ttrans->rowstride;
    const Case cases[] = {
        {"width 0", 84 + 28, 0},
        {"height 0", 84 + 32, 0},
        {"negative width", 84 + 28, -5},
        {"rows narrower than the tile", 84 + 16, 4},
        {"no channels", 84 + 24, 0},
        {"too many channels", 84 + 24, 1000},
        {"negative planestride", 84 + 20, -rowstride},
        {"planes shorter than the rows", 84 + 20, rowstride * 2},
        {"taller than the planes", 84 + 32, 4},
        {"size_b other than the planes", 4, 7},
        {"size_b past any buffer", 4, -1},
        {"a mask size", 8, 28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = whole;
        std::memcpy(bad.data() + c.at, &c.value, 4);
        // A changed description would no longer match size_b and be refused for that reason.
        // Recomputing size_b leaves the changed field as the reason. The product is taken
        // unsigned, because the altered values may be negative or large.
        if (c.at >= 84) {
            std::int32_t planestride, n_chan;
            std::memcpy(&planestride, bad.data() + 84 + 20, 4);
            std::memcpy(&n_chan, bad.data() + 84 + 24, 4);
            const std::uint32_t size_b = (std::uint32_t)planestride * (std::uint32_t)n_chan;
            std::memcpy(bad.data() + 4, &size_b, 4);
        }
        back = {};
        EXPECT_EQ(
            qx_dc_pattern_read(&back, reader, nullptr, page, 0, bad.data(), (uint)bad.size(), mem),
            qm_error_unregistered);
        // Both ways to the refused tile are checked, the slot in the cache and the pointer in the
        // colour.
        EXPECT_EQ(slot(id)->id, 0u);
        EXPECT_EQ(qx_dc_tile(&back), nullptr);
    }
    // Steps and boxes no page reaches (the fills would turn them into
    // pixel positions).
    for (uint at : {20u, 36u, 40u}) {  // xx, tx, ty
        for (float v : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -2e9f}) {
            SCOPED_TRACE(at);
            Bytes bad = whole;
            std::memcpy(bad.data() + at, &v, 4);
            EXPECT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 0, bad.data(),
                                         (uint)bad.size(), mem),
                      qm_error_unregistered);
            EXPECT_EQ(slot(id)->id, 0u);
        }
    }
    {
        Bytes bad = whole;
        const double inf = std::numeric_limits<double>::infinity();
        // The box is four doubles from offset 44, after the matrix; the third of them starts at
        // 60.
        std::memcpy(bad.data() + 44 + 16, &inf, 8);  // the box's q.x
        EXPECT_EQ(
            qx_dc_pattern_read(&back, reader, nullptr, page, 0, bad.data(), (uint)bad.size(), mem),
            qm_error_unregistered);
    }
    // Planes of 2^31 bytes in all, more than band data can carry.
    {
        Bytes bad = whole;
        // 0x08000000 * 16 = 2^31, the same as size_b below, so the sizes agree with each other and
        // the total itself is what gets refused.
        const std::int32_t big[2] = {0x08000000, 16};  // planestride, n_chan
        std::memcpy(bad.data() + 84 + 20, big, sizeof big);
        const std::uint32_t size_b = 0x80000000u;
        std::memcpy(bad.data() + 4, &size_b, 4);
        EXPECT_EQ(
            qx_dc_pattern_read(&back, reader, nullptr, page, 0, bad.data(), (uint)bad.size(), mem),
            qm_error_unregistered);
    }
    // Out of memory: VMerror, the slot free again.
    memory.fail_all(true);
    EXPECT_EQ(
        qx_dc_pattern_read(&back, reader, nullptr, page, 0, whole.data(), (uint)whole.size(), mem),
        qm_error_VMerror);
    // Allocation is allowed again before the reads that follow, which need memory for the planes.
    memory.fail_all(false);
    EXPECT_EQ(slot(id)->id, 0u);
    // Band data that stops inside the planes leaves the rest unpainted
    // (zero), and more bytes than the planes are not taken.
    back = {};
    // The header, the description and a single byte of the planes.
    ASSERT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 0, whole.data(), 121, mem), 121);
    const qx_pattern_trans *tt = qx_dc_tile(&back)->ttrans;
    const uint planes = (uint)(tt->planestride * tt->n_chan);
    EXPECT_EQ(tt->transbytes[0], whole[120]);
    EXPECT_EQ(Bytes(tt->transbytes + 1, tt->transbytes + planes), Bytes(planes - 1, 0));
    Bytes longer = whole;
    longer.resize(whole.size() + 50, 0xee);
    // Goes on at 121 in the same colour. Fifty bytes too many are offered, and the result counts
    // just those that belong to the planes, so the caller can tell where the next data starts.
    EXPECT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 121, longer.data() + 121,
                                 (uint)longer.size() - 121, mem),
              (int)whole.size() - 121);
    EXPECT_EQ(form_of(&back), whole);
}

TEST_F(BandTest, AFailedReadGivesItsSlotBack)
{
    const qx_device_color *dc = render(4, 2, 4);
    uint total = 0;
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, nullptr, &total), 0);
    std::vector<byte> form(total);
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, form.data(), &total), 0);
    qm_state *reader = qm_state_alloc(mem);
    ASSERT_NE(reader, nullptr);
    // Made while memory is still available, so that the failure below falls on the tile and the
    // cache can be inspected afterwards.
    ASSERT_EQ(ensure_pattern_cache(reader), 0);
    qx_device_color back{};
    memory.fail_all(true);
    EXPECT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 0, form.data(), total, mem),
              qm_error_VMerror);
    memory.fail_all(false);
    const std::uint32_t id = qx_dc_tile(dc)->id;
    // The slot is claimed while the tile is read; after a failure its id must be 0 again, or the
    // lookup below would find a tile without bits.
    EXPECT_EQ(reader->pattern_cache->tiles[id % 50].id, 0u);
    EXPECT_FALSE(qx_pattern_cache_lookup(&back, reader, page, 0));
    // A header whose sizes do not match the blocks is refused too.
    std::vector<byte> bad = form;
    // A raster of 0xfffff bytes for two rows needs far more than the block size given in the
    // header.
    std::uint32_t big = 0xfffff;
    std::memcpy(bad.data() + 84 + 4, &big, 4);  // the bits' raster
    EXPECT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 0, bad.data(), total, mem),
              qm_error_unregistered);
    EXPECT_EQ(reader->pattern_cache->tiles[id % 50].id, 0u);
    qx_pattern_cache_free(reader->pattern_cache);
    reader->pattern_cache = nullptr;
    qm_state_free(reader);
}

// Tile forms whose headers do not describe a drawable tile are refused
// whole: rows wider than the raster, repeats wider than the tile, a mask of
// another size, a step matrix or box out of range or not numbers; the slot
// is given back each time.
TEST_F(BandTest, TileFormsWithBadGeometryAreRefused)
{
    const qx_device_color *dc = render(5, 3, 7);  // with a mask
    const qx_color_tile *t = qx_dc_tile(dc);
    ASSERT_NE(t->tmask.data, nullptr);
    uint total = 0;
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, nullptr, &total), 0);
    std::vector<byte> form(total);
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, form.data(), &total), 0);
    std::uint32_t size_b;
    std::memcpy(&size_b, form.data() + 4, 4);
    // The mask block starts after the header and the whole bits block, so its position depends on
    // the size_b just read. Each block begins with its own 28-byte bitmap header.
    const uint bits = 84, mask = 84 + size_b;
    // These helpers copy bytes because the fields need not be aligned for their types within the
    // vector.
    auto put32 = [](std::vector<byte> &f, uint at, std::uint32_t v) { std::memcpy(&f[at], &v, 4); };
    auto put16 = [](std::vector<byte> &f, uint at, std::uint16_t v) { std::memcpy(&f[at], &v, 2); };
    auto putf = [](std::vector<byte> &f, uint at, float v) { std::memcpy(&f[at], &v, 4); };
    auto putd = [](std::vector<byte> &f, uint at, double v) { std::memcpy(&f[at], &v, 8); };
    // Each case changes one field and leaves the rest valid, so a refusal can be traced to that
    // field. For example, the tile repeats every 5 pixels: a repeat of 9 is wider than its rows,
    // and a shift of 5 is not below the repeat.
    const struct {
        const char *what;
        std::function<void(std::vector<byte> &)> change;
    } cases[] = {
        {"rows wider than the raster", [&](auto &f) { put32(f, bits + 8, 200); }},
        {"a raster of nothing", [&](auto &f) { put32(f, bits + 4, 0); }},
        {"a repeat wider than the tile", [&](auto &f) { put16(f, bits + 20, 9); }},
        {"a repeat of nothing", [&](auto &f) { put16(f, bits + 22, 0); }},
        {"a shift past the repeat", [&](auto &f) { put16(f, bits + 24, 5); }},
        {"a mask narrower than the bits", [&](auto &f) { put32(f, mask + 8, 4); }},
        {"a mask taller than its block", [&](auto &f) { put32(f, mask + 12, 300); }},
        {"a step far off the page", [&](auto &f) { putf(f, 20 + 16, 1e30f); }},
        {"a step of no number", [&](auto &f) { putf(f, 20, std::nanf("")); }},
        {"a box turned inside out", [&](auto &f) { putd(f, 44 + 24, -1e150); }},
        {"a box of no number", [&](auto &f) { putd(f, 44, std::nan("")); }},
    };
    qm_state *reader = qm_state_alloc(mem);
    ASSERT_NE(reader, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<byte> bad = form;
        c.change(bad);
        qx_device_color back{};
        EXPECT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 0, bad.data(), total, mem),
                  qm_error_unregistered);
        // This works from the first case on because the reader makes its cache before it refuses
        // the form.
        EXPECT_EQ(reader->pattern_cache->tiles[t->id % 50].id, 0u);
        EXPECT_EQ(qx_dc_tile(&back), nullptr);
    }
    // The form itself reads.
    qx_device_color back{};
    // The control: the unchanged form is accepted by the same state, so the refusals above came
    // from the changes.
    EXPECT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 0, form.data(), total, mem),
              (int)total);
    qx_pattern_cache_free(reader->pattern_cache);
    reader->pattern_cache = nullptr;
    qm_state_free(reader);
}

// A tile read only in part is not drawn (its headers are not all checked
// yet); parts go on only for the colour being read: not after another
// colour, not after the whole.
TEST_F(BandTest, ATileReadInPartIsNotDrawn)
{
    const qx_device_color *dc = render(5, 3, 7);
    uint total = 0;
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, nullptr, &total), 0);
    std::vector<byte> form(total);
    ASSERT_EQ(dc->type->write(dc, nullptr, page, 0, form.data(), &total), 0);
    ASSERT_GT(total, 120u);
    qm_state *reader = qm_state_alloc(mem);
    ASSERT_NE(reader, nullptr);
    qx_device_color back{};
    // 112 bytes of headers and the first 8 of the bits. The mask, whose header is still to come,
    // is unknown at this point.
    ASSERT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 0, form.data(), 120, mem), 120);
    // The lookup succeeds, as the slot already carries the id. It is the fill that has to refuse
    // an unfinished tile.
    ASSERT_TRUE(qx_pattern_cache_lookup(&back, reader, page, 0));
    ASSERT_EQ(page->procs.fill_rectangle(page, 0, 0, 16, 16, 1), 0);
    const std::string blank = rows();
    EXPECT_EQ(back.type->fill_rectangle(&back, 0, 0, 16, 16, page, qm_lop_default, nullptr),
              qm_error_unregistered);
    EXPECT_EQ(rows(), blank);
    // The rest makes it whole; then it draws, and takes no more parts.
    ASSERT_EQ(
        qx_dc_pattern_read(&back, reader, nullptr, page, 120, form.data() + 120, total - 120, mem),
        (int)(total - 120));
    ASSERT_TRUE(qx_pattern_cache_lookup(&back, reader, page, 0));
    EXPECT_EQ(back.type->fill_rectangle(&back, 0, 0, 16, 16, page, qm_lop_default, nullptr), 0);
    EXPECT_NE(rows(), blank);
    // A part that was valid earlier is refused now, so a finished tile cannot be changed under the
    // colours that use it.
    EXPECT_EQ(qx_dc_pattern_read(&back, reader, nullptr, page, 84, form.data() + 84, 28, mem),
              qm_error_unregistered);
    // A part after a colour of another type (whose union holds no tile).
    qx_device_color pure{};
    // A plain colour keeps its value in the storage where a pattern colour keeps its tile pointer.
    // The reader must look at the type before it follows that pointer.
    set_nonclient_dev_color(&pure, 0x808080);
    EXPECT_EQ(
        qx_dc_pattern_read(&pure, reader, nullptr, page, 120, form.data() + 120, total - 120, mem),
        qm_error_unregistered);
    qx_pattern_cache_free(reader->pattern_cache);
    reader->pattern_cache = nullptr;
    qm_state_free(reader);
}

// The walk over a tile's copies ends at once for a box whose height is a
// huge negative number (its copies' indexes run backwards).
TEST_F(BandTest, ABoxTurnedInsideOutHasNoCopies)
{
    // Three rows of four bytes; in the top five bits they show a box: 11111, 10001, 11111.
    byte bits[3 * 4] = {0xf8, 0, 0, 0, 0x88, 0, 0, 0, 0xf8, 0, 0, 0};
    qx_color_tile t{};
    t.id = 99;
    t.depth = 1;
    t.step_matrix = {7, 0, 0, 3, 0, 0};
    // The lower corner is at 0 and the upper at -1e150. An index worked out from such a height
    // does not fit an integer, so the walk must stop before it starts counting.
    t.bbox = {{0, 0}, {5, -1e150}};
    t.tbits.data = bits;
    t.tbits.raster = 4;
    t.tbits.size = {5, 3};
    t.tbits.rep_width = 5;
    t.tbits.rep_height = 3;
    qx_device_color dc{};
    dc.type = &qx_dc_pattern;
    // The tile is built by hand and put straight into the colour, without the cache. The mask id
    // repeats the tile's id, as it does in a colour that was read or loaded.
    dc.colors.pattern.p_tile = &t;
    dc.mask.id = t.id;
    EXPECT_EQ(dc.type->fill_rectangle(&dc, 0, 0, 16, 16, page, qm_lop_default, nullptr), 0);
}

TEST_F(BandTest, ColoursOfOneTileWithOtherPhasesDiffer)
{
    const qx_device_color *dc = render(2, 2, 2);
    qx_device_color a = *dc, b = *dc;
    EXPECT_TRUE(a.type->equal(&a, &b));
    // Same tile, shifted by one pixel: it would paint other pixels, so the two colours must not be
    // taken as equal.
    b.phase.x += 1;
    EXPECT_FALSE(a.type->equal(&a, &b));
}

// ---- Filling ---------------------------------------------------------------------------

struct FillTest : PatternTest {
    std::vector<std::string> rec;
    qmtest::RecordingDevice *recorder()
    {
        // The device adds a line of text to rec for each call it receives, which lets the tests
        // check how a fill was made and not just its pixels.
        auto *dev = qmtest::make_recording_device(mem, &rec, 16, 16, qx_dci_black_and_white(),
                                                  qmtest::rec_all);
        EXPECT_NE(dev, nullptr);
        EXPECT_EQ(qm_opendevice(dev), 1);
        return dev;
    }
};

TEST_F(FillTest, ASimpleTileIsOneStripTileCallUnlessASourceIsGiven)
{
    paint.rects = {{{0, 0}, {2, 2}}};  // paints the whole tile: no mask
    qm_client_color cc{};
    ASSERT_EQ(make(&cc, templat(2, 2, 2, 2)), 0);
    set_pattern(cc);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    const qx_device_color *dc = qm_currentdevicecolor(pgs);
    ASSERT_TRUE(qx_dc_tile(dc)->is_simple);
    qmtest::RecordingDevice *dev = recorder();
    // Removes what was recorded up to here, so the comparison sees the fill alone.
    rec.clear();
    ASSERT_EQ(dc->type->fill_rectangle(dc, 1, 1, 6, 4, dev, qm_lop_default, nullptr), 0);
    // One call for the whole rectangle. Both colour arguments are all ones, no real colour,
    // because the tile brings its own pixels.
    EXPECT_EQ(qmtest::joined(rec),
              "strip_tile_rectangle 1 1 6 4 ffffffffffffffff ffffffffffffffff 0 0\n");
    rec.clear();
    const byte src[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    qx_rop_source_t source{src, 0, 2, qx_no_bitmap_id, {0, 1}, true};
    ASSERT_EQ(dc->type->fill_rectangle(dc, 1, 1, 6, 4, dev, rop3_T | 0, &source), 0);
    ASSERT_FALSE(rec.empty());
    // rfind with position 0 can match at the start alone, so this tests a prefix; the arguments of
    // the call are left open.
    EXPECT_EQ(rec[0].rfind("strip_copy_rop", 0), 0u) << rec[0];
    // Gives up the test's reference to the recorder.
    qx_device_retain(dev, false);
}

TEST_F(FillTest, AFillAllocatesNothing)
{
    paint.rects = {{{0, 0}, {1, 1}}};
    qm_client_color a{}, b{};
    ASSERT_EQ(make(&a, templat(1, 1, 2, 1, 2)), 0);  // uncoloured, masked
    ASSERT_EQ(make(&b, templat(3, 2, 4, 2, 1)), 0);  // coloured, not simple
    set_pattern(a);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    // A copy, because the state's own device colour is about to be replaced by that of the second
    // pattern.
    qx_device_color masked = *qm_currentdevicecolor(pgs);
    ASSERT_EQ(qm_setcolor(pgs, &b), 0);
    qm_pattern_reference(&b, -1);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    const qx_device_color *colored = qm_currentdevicecolor(pgs);
    // From here every allocation fails, so a fill that asked for memory would return an error
    // instead of 0.
    memory.fail_all(true);
    EXPECT_EQ(masked.type->fill_rectangle(&masked, 0, 0, 8, 2, page, qm_lop_default, nullptr), 0);
    EXPECT_EQ(colored->type->fill_rectangle(colored, 0, 0, 8, 2, page, qm_lop_default, nullptr), 0);
    // Switched back before the teardown, which belongs to code outside this check.
    memory.fail_all(false);
}

// The tile clipper over a 1-bit page: pixels of a copy_color source land
// only where the repeated mask has 1 bits.
TEST_F(FillTest, TheTileClipperShiftsItsMaskPerRepetition)
{
    make_page(8, 4);
    ASSERT_EQ(page->procs.fill_rectangle(page, 0, 0, 8, 4, 1), 0);
    // A 4 x 2 mask: row 0 has only pixel 0 set, row 1 is empty.
    byte mask_bits[8] = {0x80, 0, 0, 0, 0x00, 0, 0, 0};
    qx_strip_bitmap m{};
    m.data = mask_bits;
    m.raster = 4;
    m.size.x = 4;
    m.size.y = 2;
    m.rep_width = 4;
    m.rep_height = 2;
    // Each repetition downwards is moved sideways by three pixels against the one above it, which
    // is what the rows after the second show.
    m.rep_shift = 3;
    qx_device_tile_clip clip;
    ASSERT_EQ(tile_clip_initialize(&clip, &m, page, 0, 0, mem), 0);
    // The source is black throughout, so the black pixels on the white page are exactly those the
    // mask let through.
    const byte black[4] = {0, 0, 0, 0};  // 1-bit source rows of 0 (black)
    for (int y = 0; y < 4; ++y)
        ASSERT_EQ(clip.procs.copy_color(&clip, black, 0, 1, qx_no_bitmap_id, 0, y, 8, 1), 0);
    // Row 0: mask column x mod 4 is 0 at x 0 and 4. Row 2 (rep_height): the
    // mask is shifted by 3, so column (3 + x) mod 4 is 0 at x 1 and 5.
    EXPECT_EQ(rows(), ".###.###\n########\n#.###.##\n########\n");
    // copy_color from left of the page paints from column 0 on.
    ASSERT_EQ(page->procs.fill_rectangle(page, 0, 0, 8, 4, 1), 0);
    // The earlier calls went down to row 3, so the phase is set again before the clipper returns
    // to row 0.
    tile_clip_set_phase(&clip, 0, 0);
    // 0x55 is 01010101, pixel 0 black and pixel 1 white. Starting at x -1, pixel 1 falls on column
    // 0 and pixel 5 on column 4, the two columns the mask opens, so the row stays white. A black
    // pixel at column 0 would mean the source had not been moved along.
    const byte alt[1] = {0x55};
    ASSERT_EQ(clip.procs.copy_color(&clip, alt, 0, 1, qx_no_bitmap_id, -1, 0, 8, 1), 0);
    EXPECT_EQ(qmtest::mem_text(page, 0, 1), "########\n") << "source pixel 1 is white";
    tile_clip_finish(&clip);
}

TEST_F(FillTest, AnAllZeroMaskPaintsNothing)
{
    make_page(8, 2);
    // No bit of the mask is set, so each procedure called below has to return 0 and leave the page
    // as it was.
    byte zeros[8] = {};
    qx_strip_bitmap m{};
    m.data = zeros;
    m.raster = 4;
    m.size.x = 4;
    m.size.y = 2;
    m.rep_width = 4;
    m.rep_height = 2;
    qx_device_tile_clip clip;
    // With a phase of (1, 1) the copies do not line up with the page, so the first ones are cut at
    // its left and upper edges.
    ASSERT_EQ(tile_clip_initialize(&clip, &m, page, 1, 1, mem), 0);
    const byte src[2] = {0x00, 0x00};
    EXPECT_EQ(clip.procs.fill_rectangle(&clip, 0, 0, 8, 2, 0), 0);
    EXPECT_EQ(clip.procs.copy_mono(&clip, src, 0, 1, qx_no_bitmap_id, 0, 0, 8, 2, 1, 0), 0);
    EXPECT_EQ(clip.procs.copy_color(&clip, src, 0, 1, qx_no_bitmap_id, 0, 0, 8, 2), 0);
    EXPECT_EQ(clip.procs.copy_alpha(&clip, src, 0, 1, qx_no_bitmap_id, 0, 0, 8, 2, 0, 1), 0);
    EXPECT_EQ(clip.procs.strip_copy_rop(&clip, src, 0, 1, qx_no_bitmap_id, nullptr, nullptr,
                                        nullptr, 0, 0, 8, 2, 0, 0, rop3_T),
              0);
    EXPECT_EQ(rows(), "########\n########\n");
    // Ends the clipper while the page it draws on still exists.
    tile_clip_finish(&clip);
}

}  // namespace
