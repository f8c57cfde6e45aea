// The client halftone API: building components, mask orders, refused
// components and the transfer maps sampled from the client's closures.
#include "halftone/screen_fixture.h"

#include "color/transfer.h"
#include "gfx/gstate.h"
#include "halftone/ht_client.h"

namespace {

using httest::ScreenTest;

// Ignores the input value and the client data, so a map sampled from it holds one value
// throughout; that lets the install test compare the first and last entries with the same number.
float half(double, const qx_transfer_map *, const void *) { return 0.5f; }
// Reads data as a double, so the variable handed over with this closure must still exist when
// qm_ht_install samples it.
float scaled(double v, const qx_transfer_map *, const void *data)
{
    return (float)(v * *static_cast<const double *>(data));
}

TEST_F(ScreenTest, MaskOrderTurnsOnTheDifferingPixels)
{
    const byte masks[3] = {0x00, 0x80, 0xC0};  // 0000, 1000, 1100
    qm_client_order_halftone co{};
    co.width = 4;
    co.height = 1;
    co.num_levels = 3;
    co.client_data = masks;
    // With a null output the call just counts differing pixels: 0000 against 1000 gives 1. Over
    // the three masks the differences come to 1 + 1 = 2 bits, and the levels are their running
    // totals 0, 1, 2.
    EXPECT_EQ(create_mask_bits(&masks[0], &masks[1], 4, 1, nullptr), 1);
    qx_ht_order o{};
    ASSERT_EQ(create_mask_order(&o, pgs, &co, mem), 0);
    EXPECT_EQ(o.num_bits, 2u);
    EXPECT_EQ(o.levels[0], 0u);
    EXPECT_EQ(o.levels[1], 1u);
    EXPECT_EQ(o.levels[2], 2u);
    qm_int_point p0, p1;
    ASSERT_EQ(o.procs->bit_index(&o, 0, &p0), 0);
    ASSERT_EQ(o.procs->bit_index(&o, 1, &p1), 0);
    EXPECT_EQ(p0.x, 0);
    EXPECT_EQ(p1.x, 1);
    qx_ht_order_release(&o, mem, false);
}

TEST_F(ScreenTest, ComponentsAreFilledOnce)
{
    qm_halftone *pht = nullptr;
    EXPECT_EQ(qm_ht_build(&pht, 0, mem), qm_error_rangecheck);
    ASSERT_EQ(qm_ht_build(&pht, 2, mem), 0);
    EXPECT_EQ(pht->type, ht_type_multiple);
    EXPECT_EQ(pht->params.multiple.components[1].comp_number, 1);
    ASSERT_EQ(qm_ht_set_spot_comp(pht, 0, 60, 45, httest::round_spot, false, nullptr, nullptr), 0);
    // Component 0 is already filled, so the second fill is refused and the first values stay: the
    // frequency read below is 60, not 30.
    EXPECT_EQ(qm_ht_set_spot_comp(pht, 0, 30, 0, httest::round_spot, true, nullptr, nullptr),
              qm_error_invalidaccess);
    EXPECT_FLOAT_EQ(pht->params.multiple.components[0].params.spot.screen.frequency, 60);
    // Index 2 is one past the end of the two components.
    EXPECT_EQ(qm_ht_set_spot_comp(pht, 2, 60, 45, httest::round_spot, false, nullptr, nullptr),
              qm_error_rangecheck);
    const byte m[2] = {0, 0x80};
    ASSERT_EQ(qm_ht_set_mask_comp(pht, 1, 1, 1, 2, m, nullptr, nullptr), 0);
    // Mask components are refused by the installer.
    EXPECT_EQ(qm_ht_install(pgs, pht), qm_error_unregistered);
    // The build gave the client one reference and this adds another, so two releases are needed to
    // balance them.
    qm_ht_reference(pht);
    qm_ht_release(pht);
    qm_ht_release(pht);
}

TEST_F(ScreenTest, InstallSamplesEachClosureIntoItsMap)
{
    make_cmyk();
    qm_halftone *pht = nullptr;
    ASSERT_EQ(qm_ht_build(&pht, 4, mem), 0);
    const double factor = 0.25;
    ASSERT_EQ(qm_ht_set_spot_comp(pht, 0, 60, 15, httest::round_spot, false, half, nullptr), 0);
    ASSERT_EQ(qm_ht_set_spot_comp(pht, 1, 60, 75, httest::round_spot, true, scaled, &factor), 0);
    std::vector<byte> t(16);
    // Thresholds 0, 16, ... 240: sixteen bytes, as many as a 4 x 4 cell has pixels.
    for (int i = 0; i < 16; ++i)
        t[(size_t)i] = (byte)(i * 16);
    const qm_const_bytestring ts{t.data(), 16, t.data()};
    ASSERT_EQ(qm_ht_set_threshold_comp(pht, 2, 4, 4, &ts, nullptr, nullptr), 0);
    ASSERT_EQ(qm_ht_set_threshold_comp(pht, 3, 4, 4, &ts, nullptr, nullptr), 0);
    ASSERT_EQ(qm_ht_install(pgs, pht), 0);
    const qx_device_halftone *pdht = pgs->device_halftone;
    ASSERT_EQ(pdht->num_comp, 4u);
    const qx_transfer_map *m0 = pdht->components[0].corder.transfer;
    ASSERT_NE(m0, nullptr);
    EXPECT_EQ(m0->proc, qm_mapped_transfer);
    EXPECT_EQ(m0->values[0], 16380);
    EXPECT_EQ(m0->values[255], 16380);
    // The expected value adds half a step before the cast cuts the fraction off. The 16380 found
    // for 0.5 puts frac_1 at 32760, so here 0.25 * 32760 + 0.5 = 8190.5 becomes 8190.
    EXPECT_EQ(pdht->components[1].corder.transfer->values[255],
              (frac)((0.25 + 1.0 / 65520) * frac_1));
    EXPECT_EQ(pdht->components[2].corder.transfer->values[255], frac_1);  // identity closure
    EXPECT_EQ(pdht->components[2].corder.num_bits, 16u);
    EXPECT_NE(pdht->components[1].corder.cache, nullptr);
    // The same pointer, not an equal copy: the state paints through the map that the installed
    // order holds.
    EXPECT_EQ(pgs->effective_transfer[0], m0);
    qm_ht_release(pht);
}

TEST_F(ScreenTest, OneComponentInstallsTheMainOrderAlone)
{
    qm_halftone *pht = nullptr;
    ASSERT_EQ(qm_ht_build(&pht, 1, mem), 0);
    ASSERT_EQ(qm_ht_set_spot_comp(pht, 0, 60, 0, httest::round_spot, false, nullptr, nullptr), 0);
    ASSERT_EQ(qm_ht_install(pgs, pht), 0);
    EXPECT_EQ(pgs->device_halftone->num_comp, 1u);
    EXPECT_EQ(pgs->device_halftone->components[0].corder.num_levels, 100u);
    qm_ht_release(pht);
    // A bad threshold component fails and leaves the previous halftone.
    ASSERT_EQ(qm_ht_build(&pht, 1, mem), 0);
    const qm_const_bytestring ts{nullptr, 0, nullptr};
    // An empty string is accepted here, and the lack of the 16 bytes a 4 x 4 cell needs comes out
    // at install. The count of 100 levels then identifies the earlier halftone as still in place.
    ASSERT_EQ(qm_ht_set_threshold_comp(pht, 0, 4, 4, &ts, nullptr, nullptr), 0);
    EXPECT_EQ(qm_ht_install(pgs, pht), qm_error_rangecheck);
    EXPECT_EQ(pgs->device_halftone->components[0].corder.num_levels, 100u);
    qm_ht_release(pht);
}

}  // namespace
