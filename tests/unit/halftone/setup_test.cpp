// Halftone set-up: every client halftone type prepared into orders with its
// transfer, colour screens on their colorants, multiple halftones and their
// Default, and well-tempered screens chosen when asked for.
#include "halftone/screen_fixture.h"

#include "color/transfer.h"
#include "gfx/gstate.h"

namespace {

using httest::ScreenTest;

// Prepares client halftones into orders and checks the levels, transfers and component numbers
// that result. Some tests call process_threshold2, process_transfer or qm_sethalftone_prepare on
// local orders and release what was made; others install through qm_sethalftone or
// qm_setcolorscreen and read the result from the graphics state, which keeps it. The device's
// colour model and the well-tempered setting steer the preparation, so a test sets them before the
// halftone.
float half_transfer(double v, const qx_transfer_map *) { return (float)(v / 2); }

TEST_F(ScreenTest, SixteenBitThresholdsAreScaledToTheirLevels)
{
    struct Case {
        std::vector<byte> samples;  // big-endian pairs
        uint levels;
        // levels[k] counts the pixels whose scaled threshold is at most k. In the second case the
        // thresholds become 16383, 1 and 8192, so the count is 1 up to level 8191, 2 from 8192 and
        // 3 at 16383.
        std::vector<std::pair<uint, uint>> at;  // levels[first] = second
    } cases[] = {
        {{0x01, 0x00, 0x02, 0x00, 0x03, 0x00}, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        // 65535 is scaled down until the largest sample is at most 16384.
        {{0xff, 0xff, 0x00, 0x01, 0x80, 0x00},
         16384,
         {{0, 0}, {1, 1}, {8191, 1}, {8192, 2}, {16383, 3}}},
    };
    for (const Case &c : cases) {
        qm_threshold2_halftone t{};
        t.width = 3;
        t.height = 1;
        t.bytes_per_sample = 2;
        t.thresholds.data = c.samples.data();
        t.thresholds.size = (uint)c.samples.size();
        qx_ht_order o{};
        ASSERT_EQ(process_threshold2(&o, pgs, &t, mem), 0);
        EXPECT_EQ(o.num_levels, c.levels);
        EXPECT_EQ(o.num_bits, 3u);
        for (auto [k, v] : c.at)
            EXPECT_EQ(o.levels[k], v) << k;
        qx_ht_order_release(&o, mem, false);
    }
    // A second rectangle of another height gives a shifted strip.
    const byte two[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    qm_threshold2_halftone t{};
    t.width = 2;
    t.height = 2;
    t.width2 = 2;
    t.height2 = 3;
    t.bytes_per_sample = 1;
    t.thresholds.data = two;
    t.thresholds.size = sizeof two;
    qx_ht_order o{};
    ASSERT_EQ(process_threshold2(&o, pgs, &t, mem), 0);
    // The rectangles hold 2 * 2 + 2 * 3 = 10 samples, which become a single row of 10 pixels. The
    // largest threshold is 10, and with level 0 that makes 11 levels.
    EXPECT_EQ(o.width, 10);
    EXPECT_EQ(o.height, 1);
    EXPECT_EQ(o.num_levels, 11u);
    EXPECT_EQ(o.orig_shift, 4);
    qx_ht_order_release(&o, mem, false);
}

TEST_F(ScreenTest, BadThresholdsAreRangecheck)
{
    const byte b[4] = {1, 2, 3, 4};
    qm_threshold2_halftone t{};
    t.width = 2;
    t.height = 2;
    t.bytes_per_sample = 2;  // needs 8 bytes
    t.thresholds = {b, 4, b};
    // One order serves all three calls and is not released, since none of them succeeds.
    qx_ht_order o{};
    EXPECT_EQ(process_threshold2(&o, pgs, &t, mem), qm_error_rangecheck);
    t.bytes_per_sample = 3;
    EXPECT_EQ(process_threshold2(&o, pgs, &t, mem), qm_error_rangecheck);
    qm_threshold_halftone th{};
    th.width = 3;
    th.height = 2;  // 6 bytes wanted
    th.thresholds = {b, 4, b};
    EXPECT_EQ(process_threshold(&o, pgs, &th, mem), qm_error_rangecheck);
}

TEST_F(ScreenTest, ColourScreenLandsOnTheProcessColorants)
{
    // The colorants are looked up through the device, so it must have its four CMYK components
    // before the halftone is prepared.
    make_cmyk();
    qm_colorscreen_halftone cs{};
    cs.red = screen(60, 15);
    cs.green = screen(60, 75);
    cs.blue = screen(60, 0);
    cs.gray = screen(60, 45);
    qx_ht_order main{};
    qx_device_halftone dht{};
    // The main order is supplied by the caller and must be attached before the preparation, which
    // fills it in.
    dht.order = &main;
    qm_halftone ht{};
    ht.type = ht_type_colorscreen;
    ht.params.colorscreen = cs;
    ASSERT_EQ(qm_sethalftone_prepare(pgs, &ht, &dht), 0);
    ASSERT_EQ(dht.num_comp, 4u);
    EXPECT_EQ(dht.components[0].comp_number, 3);  // Gray at Black
    EXPECT_EQ(dht.components[1].comp_number, 0);  // Red at Cyan
    EXPECT_EQ(dht.components[2].comp_number, 1);  // Green at Magenta
    EXPECT_EQ(dht.components[3].comp_number, 2);  // Blue at Yellow
    // The main order has the same levels as component 0, the one made from the gray screen. The
    // comparison takes 4 bytes for each level entry.
    EXPECT_EQ(main.num_levels, dht.components[0].corder.num_levels);
    EXPECT_EQ(0, std::memcmp(main.levels, dht.components[0].corder.levels, main.num_levels * 4));
    qx_device_halftone_release(&dht, mem);

    ASSERT_EQ(qm_setcolorscreen(pgs, &cs), 0);
    const qx_device_halftone *pdht = pgs->device_halftone;
    ASSERT_EQ(pdht->num_comp, 4u);
    qm_colorscreen_halftone cur;
    ASSERT_EQ(qm_currentcolorscreen(pgs, &cur), 0);
    EXPECT_FLOAT_EQ(cur.red.angle, 15);
    qm_screen_halftone gray;
    // For a colour screen the single current screen is the gray one, hence 45 and not the 15 of
    // red.
    ASSERT_EQ(qm_currentscreen(pgs, &gray), 0);
    EXPECT_FLOAT_EQ(gray.angle, 45);
}

// Builds a multiple halftone of 4 by 4 threshold components that share the samples 1, 17, 33 up to
// 241. ht points into comps and the components point into t, so comps must not grow after
// construction, though its elements may be changed in place.
struct Multi {
    std::vector<qm_halftone_component> comps;
    qm_halftone ht{};
    std::vector<byte> t = std::vector<byte>(16, 0);
    Multi(std::vector<int> numbers)
    {
        for (int i = 0; i < 16; ++i)
            t[i] = (byte)(i * 16 + 1);
        for (int n : numbers) {
            qm_halftone_component c{};
            c.comp_number = n;
            c.type = ht_type_threshold;
            c.params.threshold.width = c.params.threshold.height = 4;
            c.params.threshold.thresholds = {t.data(), 16, t.data()};
            comps.push_back(c);
        }
        // The address of the components is taken only after the loop, because push_back can move
        // them.
        ht.type = ht_type_multiple;
        ht.params.multiple.components = comps.data();
        ht.params.multiple.num_comp = (uint)comps.size();
    }
};

TEST_F(ScreenTest, MultipleHalftonesNeedOneDefault)
{
    struct Case {
        std::vector<int> numbers;
        int code;
        uint num_comp;
    } cases[] = {
        {{64}, 0, 0},     // the Default alone is the main order
        {{0, 64}, 0, 2},  // a last Default is accepted
        {{64, 64}, qm_error_rangecheck, 0},
        {{0, 1}, qm_error_rangecheck, 0},
        {{}, qm_error_rangecheck, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.numbers.size());
        Multi m(c.numbers);
        qx_ht_order main{};
        qx_device_halftone dht{};
        dht.order = &main;
        ASSERT_EQ(qm_sethalftone_prepare(pgs, &m.ht, &dht), c.code);
        if (c.code < 0)
            continue;
        EXPECT_EQ(dht.num_comp, c.num_comp);
        EXPECT_EQ(dht.components == nullptr, c.num_comp == 0);
        EXPECT_EQ(main.num_bits, 16u);
        // The Default comes first in the result even when the client lists it last, as in {0, 64}.
        if (dht.components)
            EXPECT_EQ(dht.components[0].comp_number, 64);
        qx_device_halftone_release(&dht, mem);
    }
}

TEST_F(ScreenTest, MultipleHalftoneInstallsDefaultWhereNoComponentIsNamed)
{
    make_cmyk();
    Multi m({1, 64});
    m.comps[0].params.threshold.transfer = half_transfer;
    ASSERT_EQ(qm_sethalftone(pgs, &m.ht), 0);
    const qx_device_halftone *pdht = pgs->device_halftone;
    ASSERT_EQ(pdht->num_comp, 4u);
    // Only component 1 and the Default were given. Components 0, 2 and 3 are filled from the
    // Default, so all four have 4 * 4 = 16 bits.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pdht->components[i].corder.num_bits, 16u);
    ASSERT_NE(pdht->components[1].corder.transfer, nullptr);
    // The last entry of the map stands for the input 1, which half_transfer turns into one half.
    // The Default has no transfer, so component 0 below has none either.
    EXPECT_EQ(pdht->components[1].corder.transfer->values[255], frac_1 / 2);
    EXPECT_EQ(pdht->components[0].corder.transfer, nullptr);
    EXPECT_EQ(pgs->effective_transfer[1], pdht->components[1].corder.transfer);
}

TEST_F(ScreenTest, UnknownTypesAreRangecheck)
{
    for (int type : {0, 1, 9}) {
        qm_halftone ht{};
        ht.type = type;
        EXPECT_EQ(qm_sethalftone(pgs, &ht), qm_error_rangecheck);
    }
    Multi m({64});
    m.comps[0].type = 6;
    EXPECT_EQ(qm_sethalftone(pgs, &m.ht), qm_error_rangecheck);
}

TEST_F(ScreenTest, MappedTransferIsLeftForTheCaller)
{
    qx_ht_order o{};
    ASSERT_EQ(process_transfer(&o, pgs, qm_mapped_transfer, nullptr, mem), 0);
    ASSERT_NE(o.transfer, nullptr);
    // A map is allocated but its values are not computed: the last entry is still 0, where
    // half_transfer below gives frac_1 / 2.
    EXPECT_EQ(o.transfer->values[255], 0);
    qx_ht_order_release(&o, mem, false);
    ASSERT_EQ(process_transfer(&o, pgs, half_transfer, nullptr, mem), 0);
    EXPECT_EQ(o.transfer->values[255], frac_1 / 2);
    qx_ht_order_release(&o, mem, false);
    EXPECT_EQ(process_transfer(&o, pgs, nullptr, nullptr, mem), 0);
    EXPECT_EQ(o.transfer, nullptr);
}

TEST_F(ScreenTest, UseWtsMakesWellTemperedOrdersOnBinaryDevices)
{
    dev->color_info = qx_dci_gray(1);
    // Three things together lead to a well-tempered screen here: this setting, a one-bit device
    // and accurate_screens in the spot component. The steps below take away one condition at a
    // time.
    qm_setusewts(mem, true);
    httest::SpotHalftone h({{64, 45}}, 60);
    ASSERT_EQ(qm_sethalftone(pgs, h.get()), 0);
    const qx_ht_order *o = qx_dev_ht_order(pgs->device_halftone, 0);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->wts, nullptr);
    EXPECT_EQ(o->wse, nullptr);
    EXPECT_EQ(static_cast<const wts_screen *>(o->wts)->type, 2);
    EXPECT_EQ(o->cache, nullptr);
    // Without accurate screens the ordinary order is made.
    h.comps[0].params.spot.accurate_screens = false;
    ASSERT_EQ(qm_sethalftone(pgs, h.get()), 0);
    // The installation replaces the device halftone, so the order has to be fetched again before
    // it is read.
    o = qx_dev_ht_order(pgs->device_halftone, 0);
    EXPECT_EQ(o->wts, nullptr);
    EXPECT_GT(o->num_levels, 0u);
    // A screen with no well-tempered cell (90 degrees: a step tiny but not
    // 0) is made the ordinary way.
    h.comps[0].params.spot.accurate_screens = true;
    h.comps[0].params.spot.screen.angle = 90;
    ASSERT_EQ(qm_sethalftone(pgs, h.get()), 0);
    o = qx_dev_ht_order(pgs->device_halftone, 0);
    EXPECT_EQ(o->wts, nullptr);
    EXPECT_EQ(o->num_levels, 100u);
}

TEST_F(ScreenTest, WtsScreensAreSharedAcrossComponentsOfTheDefault)
{
    make_cmyk();
    // make_cmyk assigns the whole of color_info, so this field has to be set after it.
    dev->color_info.separable_and_linear = QX_CINFO_SEP_LIN;
    qm_setusewts(mem, true);
    httest::SpotHalftone h({{0, 15}, {64, 45}}, 60);
    ASSERT_EQ(qm_sethalftone(pgs, h.get()), 0);
    const qx_device_halftone *pdht = pgs->device_halftone;
    ASSERT_EQ(pdht->num_comp, 4u);
    const auto &cs = pdht->components;
    EXPECT_EQ(static_cast<const wts_screen *>(cs[0].corder.wts)->type, 1);
    EXPECT_EQ(static_cast<const wts_screen *>(cs[1].corder.wts)->type, 2);
    EXPECT_EQ(cs[1].corder.wts, cs[2].corder.wts);
    EXPECT_EQ(cs[1].corder.wts, cs[3].corder.wts);
    EXPECT_EQ(cs[1].corder.width, 0);
    // Components 1 to 3 point to one screen made for the Default. The width tells them apart: 0 on
    // component 1, the first to use it, and 0xFFFF on component 2, which shares it.
    EXPECT_EQ(cs[2].corder.width, 0xFFFF);
    // Installing again frees the shared screen once.
    ASSERT_EQ(qm_sethalftone(pgs, h.get()), 0);
}

}  // namespace
