// The colour-index cache of shadings (hits without remapping, the hash
// chains' move to the front, the touch ring's reuse, failed remaps) and the
// saved high-level colours of vector devices.
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "color/color_fixture.h"
#include "color/color_index_cache.h"
#include "color/hl_color.h"

namespace {

// A DeviceGray family whose remap counts its calls and can be made to fail
// or to give a colour that is not pure.
int remaps = 0;
int remap_mode = 0;  // 0 normal, 1 error, 2 null colour
int counting_remap(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                   const qm_imager_state *pis, qx_device *dev, int select)
{
    ++remaps;
    if (remap_mode == 1)
        return qm_error_rangecheck;
    if (remap_mode == 2) {
        color_set_null(pdc);
        return 0;
    }
    return qx_remap_DeviceGray(pcc, pcs, pdc, pis, dev, select);
}
const qm_color_space_type counting_gray = [] {
    qm_color_space_type t = qm_color_space_type_DeviceGray;
    t.remap_color = counting_remap;
    return t;
}();

// The chain a gray value hashes to, as the cache computes it.
int chain_of(float v)
{
    float f = 0.0f * 79 + v;
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    std::uint32_t h = 0;
    for (int i = 0; i < 4; ++i)
        h = h * 79 + ((bits >> (8 * i)) & 0xff);
    return (int)(h & 15);
}

struct CacheTest : colortest::ColorTest {
    qm_color_space *space = nullptr;
    qm_color_index_cache_t *cache = nullptr;

    void SetUp() override
    {
        ColorTest::SetUp();
        set_gray8();
        space = qm_cspace_alloc(mem, &counting_gray);
        ASSERT_NE(space, nullptr);
        remaps = 0;
        remap_mode = 0;
    }
    void TearDown() override
    {
        if (cache)
            qm_color_index_cache_destroy(cache);
        rc_decrement_cs(space, "test");
        ColorTest::TearDown();
    }
    void make(bool need_frac)
    {
        cache = qm_color_index_cache_create(mem, space, pgs->device, pgs, need_frac, pgs->device);
        ASSERT_NE(cache, nullptr);
    }
    // Looks v up; returns how many remaps it took (0 on a hit).
    int lookup(float v, qx_color_index *index = nullptr)
    {
        const int before = remaps;
        qx_device_color d{};
        EXPECT_EQ(qm_cached_color_index(cache, &v, &d, nullptr), 0) << v;
        EXPECT_TRUE(qx_dc_is_pure(&d));
        EXPECT_EQ(d.ccolor.paint_values[0], v);
        EXPECT_TRUE(d.hl_color_valid);
        if (index)
            *index = d.colors.pure;
        return remaps - before;
    }
    // Gray values on one chain, distinct, in 0..1.
    std::vector<float> colliding(int chain, size_t count)
    {
        std::vector<float> v;
        for (int i = 1; v.size() < count && i < 100000; ++i)
            if (chain_of(i / 100000.0f) == chain)
                v.push_back(i / 100000.0f);
        return v;
    }
};

TEST_F(CacheTest, ASecondLookupIsAHit)
{
    make(false);
    qx_color_index a = 0, b = 0;
    EXPECT_EQ(lookup(0.5f, &a), 1);
    EXPECT_EQ(lookup(0.5f, &b), 0);
    EXPECT_EQ(a, 0x7fu);
    EXPECT_EQ(b, a);
    EXPECT_EQ(lookup(0.25f), 1);
    EXPECT_EQ(lookup(0.5f), 0);
    // A cache made without device components fills none.
    const float v = 0.5f;
    frac31 f = 123;
    EXPECT_EQ(qm_cached_color_index(cache, &v, nullptr, &f), 0);
    EXPECT_EQ(f, 123);
    const float w = 0.125f;
    EXPECT_EQ(qm_cached_color_index(cache, &w, nullptr, &f), 0);
    EXPECT_EQ(f, 123);
}

TEST_F(CacheTest, FracsAreThirtyOneBitFractions)
{
    make(true);
    frac31 f[1] = {};
    const float white = 1.0f, mid = 0.5f;
    ASSERT_EQ(qm_cached_color_index(cache, &white, nullptr, f), 0);
    EXPECT_EQ((std::uint32_t)f[0], 0x7f800000u);
    ASSERT_EQ(qm_cached_color_index(cache, &mid, nullptr, f), 0);
    EXPECT_EQ((std::uint32_t)f[0], 0x7fu << 23);
    // A hit computes them too, once.
    f[0] = 0;
    ASSERT_EQ(qm_cached_color_index(cache, &white, nullptr, f), 0);
    EXPECT_EQ((std::uint32_t)f[0], 0x7f800000u);
    EXPECT_EQ(remaps, 2);
}

TEST_F(CacheTest, AFailedRemapLeavesNoStaleHit)
{
    make(false);
    EXPECT_EQ(lookup(0.25f), 1);
    remap_mode = 1;
    const float v = 0.75f;
    qx_device_color d{};
    EXPECT_EQ(qm_cached_color_index(cache, &v, &d, nullptr), qm_error_rangecheck);
    remap_mode = 2;
    EXPECT_EQ(qm_cached_color_index(cache, &v, &d, nullptr), 2);
    EXPECT_EQ(d.type, &qx_dc_type_data_null);
    remap_mode = 0;
    qx_color_index index = 0;
    EXPECT_EQ(lookup(v, &index), 1) << "remapped again, not a stale entry";
    EXPECT_EQ(index, (qx_color_index)(frac2cv(qx_unit_frac(v)) >> 8));
    EXPECT_EQ(lookup(v), 0);
    EXPECT_EQ(lookup(0.25f), 0);
}

TEST_F(CacheTest, AHitMovesToTheFrontOfItsChain)
{
    make(false);
    const std::vector<float> v = colliding(5, 19);
    ASSERT_EQ(v.size(), 19u);
    // 17 entries on one chain: the oldest is the last the walk reaches.
    for (int i = 0; i < 17; ++i)
        ASSERT_EQ(lookup(v[i]), 1) << i;
    EXPECT_EQ(lookup(v[0]), 0);
    // A new entry: v[0] was moved to the front, v[1] is now out of reach.
    ASSERT_EQ(lookup(v[17]), 1);
    EXPECT_EQ(lookup(v[0]), 0);
    EXPECT_EQ(lookup(v[2]), 0);
    EXPECT_EQ(lookup(v[1]), 1) << "18 deep: beyond the walk";
}

TEST_F(CacheTest, OnceFullTheTouchPointerEntryIsReused)
{
    make(false);
    std::vector<float> v;
    for (int i = 0; i < 256; ++i)
        v.push_back((float)i / 1000.0f + 0.0001f);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(lookup(v[i]), 1) << i;
    // Touching v[250] makes it the touch pointer: the next new colour takes
    // its entry, while v[254] keeps its own.
    ASSERT_EQ(lookup(v[250]), 0);
    ASSERT_EQ(lookup(v[255]), 1);
    EXPECT_EQ(lookup(v[254]), 0);
    EXPECT_EQ(lookup(v[255]), 0);
    EXPECT_EQ(lookup(v[250]), 1) << "its entry was reused";
}

TEST_F(CacheTest, CreationFailuresFreeEverything)
{
    for (int n = 0; n < 4; ++n) {
        memory.fail_at(n);
        qm_color_index_cache_t *c =
            qm_color_index_cache_create(mem, space, pgs->device, pgs, true, pgs->device);
        memory.fail_at(-1);
        EXPECT_EQ(c, nullptr) << n;
    }
}

// ---- Saved high-level colours ----------------------------------------------------

using SavedColorTest = colortest::ColorTest;

TEST_F(SavedColorTest, SavedColoursCompareByteForByte)
{
    set_rgb24();
    ASSERT_EQ(qm_setrgbcolor(pgs, 0.2, 0.4, 0.6), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    qx_hld_saved_color a, b, none;
    EXPECT_EQ(qx_hld_save_color(pgs, dc(), &a), 1);
    EXPECT_EQ(qx_hld_save_color(pgs, dc(), &b), 1);
    EXPECT_TRUE(qx_hld_saved_color_equal(&a, &b));
    EXPECT_EQ(a.color_space_id, 3u);
    ASSERT_EQ(qm_setrgbcolor(pgs, 0.2, 0.4, 0.7), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(qx_hld_save_color(pgs, dc(), &b), 1);
    EXPECT_FALSE(qx_hld_saved_color_equal(&a, &b));
    EXPECT_TRUE(qx_hld_saved_color_same_cspace(&a, &b));
    qx_hld_saved_color_init(&none);
    EXPECT_FALSE(qx_hld_saved_color_equal(&a, &none));
    EXPECT_EQ(qx_hld_save_color(pgs, nullptr, &b), 0);
    EXPECT_TRUE(qx_hld_saved_color_equal(&b, &none));

    // Through a bare imager state: no colour space id.
    qm_imager_state bare{};
    EXPECT_EQ(qx_hld_save_color(&bare, dc(), &b), 0);
    EXPECT_EQ(b.color_space_id, 0u);
    EXPECT_EQ(b.saved_dev_color.type, &qx_dc_type_data_pure);
    EXPECT_EQ(b.saved_dev_color.colors.pure, dc()->colors.pure);
}

TEST_F(SavedColorTest, HighLevelColourComponents)
{
    set_rgb24();
    ASSERT_EQ(qm_setrgbcolor(pgs, 0.2, 0.4, 0.6), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(qx_hld_get_number_color_components(pgs), 3);
    float v = -1;
    EXPECT_EQ(qx_hld_get_color_component(pgs, dc(), 1, &v), 1);
    EXPECT_EQ(v, 0.4f);
    EXPECT_EQ(qx_hld_get_color_component(pgs, dc(), 3, &v), 3);
    EXPECT_EQ(qx_hld_get_color_component(pgs, dc(), -1, &v), 3);
    EXPECT_EQ(qx_hld_get_color_component(pgs, nullptr, 0, &v), 2);
    const qm_color_space *pcs = nullptr;
    const qm_client_color *pcc = nullptr;
    EXPECT_EQ(qx_hld_get_color_space_and_ccolor(pgs, dc(), &pcs, &pcc), 0);
    EXPECT_EQ(pcs, qm_currentcolorspace(pgs));
    EXPECT_EQ(pcc->paint_values[2], 0.6f);

    qm_imager_state bare{};
    EXPECT_EQ(qx_hld_get_number_color_components(&bare), -1);
    EXPECT_EQ(qx_hld_get_color_component(&bare, dc(), 0, &v), 2);
    EXPECT_EQ(qx_hld_get_color_space_and_ccolor(&bare, dc(), &pcs, &pcc), 2);
    EXPECT_EQ(pcs, nullptr);
    EXPECT_EQ(pcc, nullptr);
    qx_device_color plain{};
    set_nonclient_dev_color(&plain, 1);
    EXPECT_EQ(qx_hld_get_color_component(pgs, &plain, 0, &v), 2);
}

}  // namespace
