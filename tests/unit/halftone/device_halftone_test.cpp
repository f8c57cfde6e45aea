// Installing device halftones: component placement, tile caches as sized and
// laid out, tile periods, colorant names, transfer and the halftone phase.
#include "halftone/ht_fixture.h"

#include <climits>
#include <cstring>

#include "color/transfer.h"
#include "gfx/gstate.h"

namespace {

using httest::HtTest;

TEST_F(HtTest, TileCachesAsInstalled)
{
    struct Case {
        uint w, h;
        uint num_tiles, bits_size;
        int num_cached;
        uint raster, width_unit, levels_per_tile;
    } cases[] = {
        {16, 16, 4162, 266368, 257, 64, 512, 1},
        {100, 100, 656, 1049600, 656, 16, 100, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        qx_ht_order o = threshold_order(c.w, c.h, {128});
        ASSERT_EQ(install({}, 1, &o), 0);
        const qx_ht_cache *pc = order(0).cache;
        ASSERT_NE(pc, nullptr);
        EXPECT_EQ(pc->num_tiles, c.num_tiles);
        EXPECT_EQ(pc->bits_size, c.bits_size);
        EXPECT_EQ(pc->num_cached, c.num_cached);
        EXPECT_EQ(pc->levels_per_tile, c.levels_per_tile);
        EXPECT_EQ(pc->ht_tiles[0].tiles.raster, c.raster);
        EXPECT_EQ((uint)pc->ht_tiles[0].tiles.size.x, c.width_unit);
        EXPECT_EQ(pc->ht_tiles[1].tiles.data - pc->ht_tiles[0].tiles.data,
                  (std::ptrdiff_t)(c.raster * c.h));
        EXPECT_EQ(pc->ht_tiles[0].tiles.rep_width, c.w);
        EXPECT_EQ(pgs->device_halftone->lcm_width, (int)c.w);
    }
}

TEST_F(HtTest, WidenedTilesRenderEveryLevelIncrementally)
{
    // A 4 x 4 order whose pixel i turns on at level i + 1, widened to 32 copies.
    std::vector<byte> t(16);
    for (int i = 0; i < 16; ++i)
        t[i] = (byte)(i + 1);
    qx_ht_order o = threshold_order(4, 4, t, 17);
    ASSERT_EQ(install({}, 1, &o), 0);
    qx_ht_cache *pc = order(0).cache;
    ASSERT_EQ(pc->num_cached, 17);
    const uint raster = pc->ht_tiles[0].tiles.raster;
    ASSERT_GT(raster, 4u);
    // Rising and falling levels share nothing but the tile records.
    for (int level : {5, 16, 3, 9}) {
        qx_ht_tile *tile = pc->render_ht(pc, level);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->level, level);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < (int)raster * 8; x += 3) {
                const int on = (tile->tiles.data[y * raster + x / 8] >> (7 - x % 8)) & 1;
                EXPECT_EQ(on, (y * 4 + x % 4) < level ? 1 : 0) << level << " " << x << "," << y;
            }
    }
}

// A made cache leaves its bits alone: each tile is cleared when first asked
// for, so whatever the memory held, every level still shows exactly its bits.
TEST_F(HtTest, TilesAreClearedWhenFirstAskedFor)
{
    std::vector<byte> t(16);
    for (int i = 0; i < 16; ++i)
        t[i] = (byte)(i + 1);
    qx_ht_order o = threshold_order(4, 4, t, 17);
    ASSERT_EQ(install({}, 1, &o), 0);
    qx_ht_cache *pc = order(0).cache;
    ASSERT_EQ(pc->num_cached, 17);
    for (int i = 0; i < pc->num_cached; ++i)
        EXPECT_EQ(pc->ht_tiles[i].level, -1) << i;
    std::memset(pc->bits, 0xa5, pc->bits_size);
    const uint raster = pc->ht_tiles[0].tiles.raster;
    for (int level : {0, 7, 16, 0, 3}) {
        qx_ht_tile *tile = pc->render_ht(pc, level);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->level, level);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < (int)raster * 8; ++x) {
                const int on = (tile->tiles.data[y * raster + x / 8] >> (7 - x % 8)) & 1;
                EXPECT_EQ(on, (y * 4 + x % 4) < level ? 1 : 0) << level << " " << x << "," << y;
            }
    }
}

TEST_F(HtTest, SharedTilesWhenLevelsOutnumberTiles)
{
    // 1000 levels and 656 tiles: tiles are chosen by bit count.
    qx_ht_order o = threshold_order(100, 100, {128}, 1000);
    ASSERT_EQ(install({}, 1, &o), 0);
    qx_ht_cache *pc = order(0).cache;
    ASSERT_EQ(pc->num_cached, 656);
    // Levels 0..127 show no bits and 128 up all, so levels whose bit counts
    // fall in one group of 16 share a tile.
    EXPECT_EQ(pc->render_ht(pc, 3), &pc->ht_tiles[0]);
    EXPECT_EQ(pc->render_ht(pc, 100), &pc->ht_tiles[0]);
    qx_ht_tile *all = pc->render_ht(pc, 200);
    EXPECT_EQ(all, &pc->ht_tiles[10000 / 16]);
    EXPECT_EQ(all->level, 10000);
    EXPECT_EQ(pc->render_ht(pc, 999), all);
    EXPECT_EQ(pc->render_ht(pc, 1000), nullptr) << "beyond the levels";
}

TEST_F(HtTest, ComponentsAndTheDefaultOrder)
{
    // Cyan of its own and the main order for the rest: the first empty
    // component takes the main order's arrays, the others get copies.
    qx_ht_order cyan = threshold_order(6, 1, {10});
    qx_ht_order def = threshold_order(4, 2, {20});
    const void *def_bits = def.bit_data;
    ASSERT_EQ(install({cyan}, 4, &def), 0);
    const qx_device_halftone *pdht = pgs->device_halftone;
    ASSERT_EQ(pdht->num_comp, 4u);
    EXPECT_EQ(order(0).width, 6);
    EXPECT_EQ(order(1).bit_data, def_bits);
    EXPECT_NE(order(2).bit_data, def_bits);
    EXPECT_NE(order(3).bit_data, order(2).bit_data);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pdht->components[i].comp_number, i);
        EXPECT_NE(order(i).cache, nullptr);
    }
    EXPECT_EQ(pdht->lcm_width, 12);
    EXPECT_EQ(pdht->lcm_height, 2);
    EXPECT_EQ(pdht->order, nullptr);
    // Installing again reuses the record the state alone holds.
    qx_ht_order again = threshold_order(3, 3, {1});
    ASSERT_EQ(install({}, 2, &again), 0);
    EXPECT_EQ(pgs->device_halftone, pdht);
    EXPECT_EQ(pdht->num_comp, 2u);
    EXPECT_EQ(pdht->lcm_width, 3);
}

TEST_F(HtTest, ComponentsTheDeviceLacksAreNotPlaced)
{
    qx_ht_order spot = threshold_order(5, 1, {10});
    qx_ht_order def = threshold_order(2, 1, {20});
    ASSERT_EQ(install({spot}, 1, &def, {-1}), 0);
    EXPECT_EQ(order(0).width, 2);
    EXPECT_EQ(pgs->device_halftone->lcm_width, 2);
}

TEST_F(HtTest, CopiesWhenTheHalftoneLivesElsewhere)
{
    // A halftone of another allocator is copied: pdht keeps its arrays.
    qx_ht_order def = threshold_order(2, 2, {20});
    auto *pdht = qm_alloc_struct_t<qx_device_halftone>(mem, &st_device_halftone, "test");
    *pdht = {};
    rc_init_free(pdht, static_cast<qm_memory_t *>(heap), 1, rc_free_struct_only);
    pdht->order = &def;
    pdht->num_dev_comp = 2;
    ASSERT_EQ(qx_imager_dev_ht_install(pgs, pdht, 0, pgs->device), 0);
    EXPECT_NE(order(0).bit_data, def.bit_data);
    EXPECT_NE(order(1).bit_data, def.bit_data);
    EXPECT_NE(def.bit_data, nullptr);
    qx_device_halftone_release(pdht, mem);
    qm_free_object(mem, pdht, "test");
}

TEST_F(HtTest, FailedInstallationsKeepThePreviousHalftone)
{
    qx_ht_order first = threshold_order(2, 2, {20});
    ASSERT_EQ(install({}, 1, &first), 0);
    qx_device_halftone *before = pgs->device_halftone;
    const void *bits = order(0).bit_data;
    // Every allocation of a three-component installation fails in turn.
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 50);
        qx_ht_order def = threshold_order(3, 3, {30});
        memory.fail_at(n + 1);  // after the fixture's record
        const int code = install({}, 3, &def);
        memory.fail_at(-1);
        if (code == 0)
            break;
        EXPECT_EQ(code, qm_error_VMerror);
        EXPECT_EQ(pgs->device_halftone, before);
        EXPECT_EQ(order(0).bit_data, bits);
    }
}

TEST(HalftoneLcm, ClampsToTheLargestInt)
{
    EXPECT_EQ(qx_ht_lcm(6, 4), 12);
    EXPECT_EQ(qx_ht_lcm(1, 7), 7);
    EXPECT_EQ(qx_ht_lcm(65521, 65519), INT_MAX);
    EXPECT_EQ(qx_ht_lcm(INT_MAX, 2), INT_MAX);
}

// Colorant lookup: CMYK names, "Ignored" known but not imaged (64), others none.
int name_index(qx_device *, const char *pname, int size, int)
{
    static const char *const names[] = {"Cyan", "Magenta", "Yellow", "Black"};
    for (int i = 0; i < 4; ++i)
        if ((int)std::strlen(names[i]) == size && std::memcmp(pname, names[i], (size_t)size) == 0)
            return i;
    if (size == 7 && std::memcmp(pname, "Ignored", 7) == 0)
        return 64;
    return -1;
}

TEST(HalftoneNames, ComponentNumbers)
{
    httest::TestDevice dev;
    httest::init_test_device(&dev, qx_dci_cmyk(4, 1, 2), 1);
    dev.procs.get_color_comp_index = name_index;
    struct Case {
        const char *name;
        int type;
        int number;
    } cases[] = {
        {"Magenta", 5, 1}, {"Default", 5, 64}, {"Ignored", 5, -1}, {"Orange", 5, -1},
        {"Red", 2, 0},     {"Gray", 7, 3},     {"Red", 5, -1},     {"Blue", 2, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qm_color_name_component_number(&dev, c.name, (int)std::strlen(c.name), c.type),
                  c.number)
            << c.name << " " << c.type;
}

TEST_F(HtTest, OrderTransfersBecomeEffective)
{
    qx_ht_order o = threshold_order(2, 2, {20});
    qx_transfer_map *map = qx_transfer_map_new_identity(mem, "test");
    ASSERT_NE(map, nullptr);
    o.transfer = map;  // the order's own reference
    ASSERT_EQ(install({o}, 1), 0);
    EXPECT_EQ(pgs->effective_transfer[0], map);
    EXPECT_EQ(pgs->effective_transfer[1], pgs->set_transfer.gray);
    // Setting a transfer keeps the order's map in front.
    ASSERT_EQ(qm_settransfer(pgs, qm_identity_transfer), 0);
    EXPECT_EQ(pgs->effective_transfer[0], map);
}

TEST_F(HtTest, ScreenPhase)
{
    qm_int_point pt{};
    ASSERT_EQ(qm_setscreenphase(pgs, 3, 4, -1), 0);
    ASSERT_EQ(qm_currentscreenphase(pgs, &pt, 1), 0);
    EXPECT_EQ(pt.x, 3);
    EXPECT_EQ(pt.y, 4);
    EXPECT_EQ(qm_setscreenphase(pgs, 1, 1, 2), qm_error_rangecheck);
    EXPECT_EQ(qm_currentscreenphase(pgs, &pt, -1), qm_error_rangecheck);
    ASSERT_EQ(qm_currentscreenphase(pgs, &pt, 0), 0);
    EXPECT_EQ(pt.x, 3) << "a failed set changes nothing";
    // The source phase leaves the current colour valid; the texture phase unsets it.
    color_set_pure(pgs->color[0].device_color, 1);
    ASSERT_EQ(qm_setscreenphase(pgs, 5, 6, 1), 0);
    EXPECT_TRUE(color_is_set(pgs->color[0].device_color));
    ASSERT_EQ(qm_setscreenphase(pgs, 5, 6, 0), 0);
    EXPECT_FALSE(color_is_set(pgs->color[0].device_color));
}

TEST_F(HtTest, ScreenLevelsAndInstallingInTheGraphicsState)
{
    qx_ht_order o = threshold_order(2, 2, {20}, 77);
    auto *pdht = qm_alloc_struct_t<qx_device_halftone>(mem, &st_device_halftone, "test");
    *pdht = {};
    rc_init_free(pdht, mem, 1, rc_free_struct_only);
    pdht->order = &o;
    qm_halftone ht{};
    rc_init_free(&ht, mem, 1, rc_free_struct_only);
    ht.type = 3;
    color_set_pure(pgs->color[1].device_color, 1);
    ASSERT_EQ(qx_ht_install(pgs, &ht, pdht), 0);
    qm_free_object(mem, pdht, "test");
    EXPECT_EQ(pgs->halftone->type, 3);
    EXPECT_EQ(pgs->halftone->rc.ref_count, 1);
    EXPECT_FALSE(color_is_set(pgs->color[1].device_color));
    EXPECT_EQ(qm_currentscreenlevels(pgs), 77);
    EXPECT_EQ(pgs->device_halftone->type, 3);
}

}  // namespace
