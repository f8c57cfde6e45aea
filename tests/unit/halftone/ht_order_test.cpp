// Halftone orders: cell values, bit elements, the choice of element format,
// threshold orders in both formats, spot orders, copying and the threshold
// array.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/errors.h"
#include "gfx/clip_fixture.h"
#include "halftone/ht_order.h"

namespace {

using gfxtest::GfxTest;

struct OrderTest : GfxTest {
    std::vector<qx_ht_order> orders;
    void TearDown() override
    {
        for (qx_ht_order &o : orders)
            qx_ht_order_release(&o, mem, true);
        GfxTest::TearDown();
    }
    // A threshold order of width x height built from the thresholds.
    qx_ht_order *threshold_order(uint w, uint h, const std::vector<byte> &t, uint levels = 256)
    {
        orders.reserve(16);
        orders.push_back(qx_ht_order{});
        qx_ht_order *o = &orders.back();
        o->params.M = (std::int16_t)w;
        o->params.M1 = (std::int16_t)h;
        o->params.R = o->params.R1 = 1;
        EXPECT_EQ(qx_ht_alloc_threshold_order(o, w, h, levels, mem), 0);
        EXPECT_EQ(qx_ht_construct_threshold_order(o, t.data()), 0);
        return o;
    }
    // The pixels (x, y) of the order's bit elements in turn-on order.
    static std::vector<std::pair<int, int>> turn_on(const qx_ht_order *o, uint n)
    {
        std::vector<std::pair<int, int>> v;
        for (uint i = 0; i < n; ++i) {
            qm_int_point p{};
            EXPECT_EQ(o->procs->bit_index(o, i, &p), 0);
            v.emplace_back(p.x, p.y);
        }
        return v;
    }
};

TEST(HalftoneCells, DerivedValues)
{
    struct Case {
        int M, N, M1, N1;
        int area, D, D1;
        unsigned W, W1;
        int S;
    } cases[] = {
        {4, 0, 4, 0, 16, 4, 4, 4, 4, 0},
        {3, 1, 3, 1, 10, 1, 1, 10, 10, 7},    // a rotated cell: strips shift by 7
        {-3, 1, 3, -1, 10, 1, 1, 10, 10, 3},  // signs step k and l the other way
    };
    for (const Case &c : cases) {
        qx_ht_cell_params p{};
        p.M = (std::int16_t)c.M;
        p.N = (std::int16_t)c.N;
        p.M1 = (std::int16_t)c.M1;
        p.N1 = (std::int16_t)c.N1;
        p.R = p.R1 = 1;
        qx_compute_cell_values(&p);
        SCOPED_TRACE(testing::Message() << c.M << " " << c.N << " " << c.M1 << " " << c.N1);
        EXPECT_EQ(p.area, c.area);
        EXPECT_EQ(p.D, c.D);
        EXPECT_EQ(p.D1, c.D1);
        EXPECT_EQ(p.W, c.W);
        EXPECT_EQ(p.W1, c.W1);
        EXPECT_EQ(p.S, c.S);
    }
}

TEST(HalftoneBits, MasksInMemoryOrder)
{
    auto bytes = [](const qx_ht_bit &b) {
        byte m[4];
        std::memcpy(m, &b.mask, 4);
        char s[16];
        std::snprintf(s, sizeof s, "%02X %02X %02X %02X", m[0], m[1], m[2], m[3]);
        return std::string(s);
    };
    qx_ht_bit b{};
    // Width 5: six copies, bits 31, 26, 21, 16, 11 and 6.
    qx_ht_construct_bit(&b, 5, 0);
    EXPECT_EQ(b.offset, 0u);
    EXPECT_EQ(bytes(b), "84 21 08 40");
    // Pixel 1 of row 1 in width 5: one word per row.
    qx_ht_construct_bit(&b, 5, 6);
    EXPECT_EQ(b.offset, 4u);
    EXPECT_EQ(bytes(b), "42 10 84 20");
    // Width 40 rows are padded to 64 bits: pixel 40 starts row 1 at byte 8.
    qx_ht_construct_bit(&b, 40, 40);
    EXPECT_EQ(b.offset, 8u);
    EXPECT_EQ(bytes(b), "80 00 00 00");
    qx_ht_construct_bit(&b, 40, 39);
    EXPECT_EQ(b.offset, 4u);
    EXPECT_EQ(bytes(b), "01 00 00 00");
}

TEST_F(OrderTest, ElementFormatBySize)
{
    struct Case {
        uint w, h;
        const qx_ht_order_procs *procs;
    } cases[] = {
        {40, 50, ht_order_procs_default},    // 2000 pixels
        {2001, 1, ht_order_procs_short},     // 2001 pixels
        {32, 2000, ht_order_procs_short},    // 64000, no padding
        {256, 256, ht_order_procs_default},  // 65536 pixels
        {255, 257, ht_order_procs_default},  // 65535 pixels padded to 65792 bits
        {33, 1985, ht_order_procs_default},  // padded bit numbers reach 127008
    };
    for (const Case &c : cases) {
        qx_ht_order o{};
        ASSERT_EQ(qx_ht_alloc_threshold_order(&o, c.w, c.h, 256, mem), 0);
        EXPECT_EQ(o.procs, c.procs) << c.w << " x " << c.h;
        EXPECT_EQ(o.num_bits, c.w * c.h);
        EXPECT_EQ(o.raster, ((c.w + 31) / 32) * 4);
        qx_ht_order_release(&o, mem, true);
    }
}

TEST_F(OrderTest, ShortFormatReachesTheLastPixelOfAPaddedTile)
{
    // 33 x 1985 would wrap 16-bit bit numbers; the default format places the
    // last pixel exactly.
    std::vector<byte> t(33 * 1985, 200);
    t.back() = 1;
    qx_ht_order *o = threshold_order(33, 1985, t);
    EXPECT_EQ(turn_on(o, 1)[0], std::make_pair(32, 1984));
}

TEST_F(OrderTest, ThresholdLevelsAndTurnOnOrderInBothFormats)
{
    // Default format: 2 x 2; short format: 2001 x 1 with the same first pixels.
    for (uint w : {2u, 2001u}) {
        SCOPED_TRACE(w);
        const uint h = w == 2 ? 2 : 1;
        std::vector<byte> t(w * h, 250);
        t[0] = 9;
        t[1] = 0;  // counts as 1
        t[2] = 9;  // equal to pixel 0: turns on after it
        t[3] = 1;
        qx_ht_order *o = threshold_order(w, h, t);
        EXPECT_EQ(o->procs, w == 2 ? ht_order_procs_default : ht_order_procs_short);
        EXPECT_EQ(o->levels[0], 0u);
        EXPECT_EQ(o->levels[1], 2u) << "thresholds of 0 turn on at level 1";
        EXPECT_EQ(o->levels[8], 2u);
        EXPECT_EQ(o->levels[9], 4u);
        EXPECT_EQ(o->levels[255], w * h);
        auto px = [&](uint i) {
            return w == 2 ? std::make_pair((int)(i % 2), (int)(i / 2)) : std::make_pair((int)i, 0);
        };
        const auto on = turn_on(o, 4);
        EXPECT_EQ(on[0], px(1));
        EXPECT_EQ(on[1], px(3));
        EXPECT_EQ(on[2], px(0));
        EXPECT_EQ(on[3], px(2));
    }
}

TEST_F(OrderTest, ThresholdsBeyondTheLastLevelJoinIt)
{
    // 16 levels and thresholds of 200, in both formats: those pixels never
    // turn on, and the one of threshold 3 turns on first.
    for (uint w : {40u, 2001u}) {
        SCOPED_TRACE(w);
        std::vector<byte> t(w, 200);
        t[0] = 3;
        qx_ht_order *o = threshold_order(w, 1, t, 16);
        EXPECT_EQ(o->levels[3], 1u);
        EXPECT_EQ(o->levels[14], 1u);
        EXPECT_EQ(o->levels[15], 1u);
        const auto on = turn_on(o, 3);
        EXPECT_EQ(on[0], std::make_pair(0, 0));
        EXPECT_EQ(on[1], std::make_pair(1, 0));
        EXPECT_EQ(on[2], std::make_pair(2, 0));
    }
}

TEST_F(OrderTest, ThresholdArrayIsBuiltOnce)
{
    qx_ht_order *o = threshold_order(2, 2, {32, 96, 160, 224});
    qx_device dev{};
    dev.color_info = qx_dci_black_and_white();
    ASSERT_EQ(qx_ht_construct_threshold(o, &dev, nullptr, 0), 0);
    ASSERT_NE(o->threshold, nullptr);
    EXPECT_FALSE(o->threshold_inverted);
    // Each pixel takes its level's byte, less the rounding carried so far.
    EXPECT_EQ(o->threshold[0], 32);
    EXPECT_EQ(o->threshold[1], 96);
    EXPECT_EQ(o->threshold[2], 160);
    EXPECT_EQ(o->threshold[3], 223);
    byte *first = o->threshold;
    first[0] = 7;
    EXPECT_EQ(qx_ht_construct_threshold(o, &dev, nullptr, 0), 0);
    EXPECT_EQ(o->threshold, first);
    EXPECT_EQ(o->threshold[0], 7);
}

TEST_F(OrderTest, SpotOrderCopiesEachKeyAcrossTheTile)
{
    // A 2 x 1 strip of keys in a 2 x 2 full tile whose second strip is shifted by 1.
    qx_ht_order o{};
    o.params.M = 2;
    o.params.M1 = 2;
    o.params.R = o.params.R1 = 1;
    ASSERT_EQ(qx_ht_alloc_order(&o, 2, 1, 1, 2, mem), 0);
    qx_ht_order_release(&o, mem, true);
    ASSERT_EQ(qx_ht_alloc_ht_order(&o, 2, 1, 2, 4, 1, ht_order_procs_default, mem), 0);
    EXPECT_EQ(o.full_height, 2u);
    auto *bits = static_cast<qx_ht_bit *>(o.bit_data);
    bits[0].mask = 50;  // key of (0, 0)
    bits[1].mask = 10;  // key of (1, 0): turns on first
    qx_ht_construct_spot_order(&o);
    EXPECT_EQ(o.height, 2) << "the full repeat becomes the tile";
    EXPECT_EQ(o.shift, 0);
    EXPECT_EQ(o.levels[0], 0u);
    EXPECT_EQ(o.levels[1], 2u);
    const auto on = turn_on(&o, 4);
    EXPECT_EQ(on[0], std::make_pair(0, 1));  // the shifted copy
    EXPECT_EQ(on[1], std::make_pair(1, 0));
    EXPECT_EQ(on[2], std::make_pair(1, 1));
    EXPECT_EQ(on[3], std::make_pair(0, 0));
    qx_ht_order_release(&o, mem, true);
}

TEST_F(OrderTest, CopyOwnsNewArraysAndCountsTheTransfer)
{
    qx_ht_order *o = threshold_order(2, 2, {32, 96, 160, 224});
    qx_transfer_map map{};
    rc_init_free(&map, mem, 1, rc_free_struct_only);
    o->transfer = &map;
    qx_ht_order copy{};
    ASSERT_EQ(qx_ht_copy_ht_order(&copy, o, mem), 0);
    EXPECT_NE(copy.levels, o->levels);
    EXPECT_NE(copy.bit_data, o->bit_data);
    EXPECT_EQ(std::memcmp(copy.bit_data, o->bit_data, 4 * sizeof(qx_ht_bit)), 0);
    EXPECT_EQ(copy.cache, nullptr);
    EXPECT_EQ(map.rc.ref_count, 2);
    qx_ht_order_release(&copy, mem, true);
    EXPECT_EQ(map.rc.ref_count, 1);
    o->transfer = nullptr;
    // An order that does not own its arrays frees none of them.
    qx_ht_order borrowed = *o;
    borrowed.data_memory = nullptr;
    qx_ht_order_release(&borrowed, mem, true);
    EXPECT_NE(o->levels, nullptr);
}

TEST_F(OrderTest, TilesWiderThanAnOrderHoldsAreRefused)
{
    qx_ht_order o{};
    EXPECT_EQ(qx_ht_alloc_threshold_order(&o, 70000, 1, 256, mem), qm_error_rangecheck);
    EXPECT_EQ(o.levels, nullptr);
}

TEST_F(OrderTest, AllocationFailuresLeaveNothing)
{
    for (long n = 0; n < 2; ++n) {
        qx_ht_order o{};
        memory.fail_at(n);
        EXPECT_EQ(qx_ht_alloc_threshold_order(&o, 10, 10, 256, mem), qm_error_VMerror);
        memory.fail_at(-1);
        EXPECT_EQ(o.levels, nullptr);
        EXPECT_EQ(o.bit_data, nullptr);
    }
}

}  // namespace
