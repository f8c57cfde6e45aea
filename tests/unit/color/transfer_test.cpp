// Transfer, black generation and undercolour removal: sampling, the
// interpolated lookup, the setters with their sharing and failures, the
// process-colour conversions and the transfer of 16-bit colour values.
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_fixture.h"

namespace {

using colortest::ColorTest;

// Checks how transfer, black generation and undercolour removal procedures become tables of 256
// fracs, and how colours then pass through those tables. The setters sample a procedure into a
// reference-counted map held by the imager state, and the conversions and device colour mapping
// look values up there, with 32760 as full scale. Tests share the fixture's state and allocator,
// so a switched compatibility mode, a forced allocation failure or a map taken out by hand has to
// be undone before the code that follows relies on it.
frac frac_of(double v) { return (frac)((v + 1.0 / 65520) * 32760); }

// The first n fracs, to compare with a literal.
std::vector<int> fracs(const frac *p, int n) { return std::vector<int>(p, p + n); }
using V = std::vector<int>;

// A sample of -0.1 is -3276 + 0.5 = -3275.5 in the arithmetic of frac_of, and the cast cuts it
// towards zero. This is why the removal test below adds 3275 and not 3276.
float minus_tenth(double, const qx_transfer_map *) { return -0.1f; }

TEST_F(ColorTest, SamplingClampsIntoTheFracRange)
{
    ASSERT_EQ(qm_settransfer(pgs, colortest::one_minus), 0);
    const frac *t = pgs->set_transfer.gray->values;
    EXPECT_EQ(t[0], 32760);
    EXPECT_EQ(t[255], 0);
    // Entry i samples the procedure at i / 255. Here 127 / 255 * 32760 is 16315.76, which rounds
    // to 16316.
    EXPECT_EQ(t[128], frac_of(1 - 128.0f / 255));
    EXPECT_EQ(qm_currenttransfer(pgs), colortest::one_minus);

    ASSERT_EQ(qm_setundercolorremoval(pgs, colortest::minus_two), 0);
    // The result -2 is first held at -1, the minimum for removal. Rounding then gives -32760 +
    // 0.5, cut to -32759.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(pgs->undercolor_removal->values[i], -32759) << i;
    // Black generation has the minimum 0.
    ASSERT_EQ(qm_setblackgeneration(pgs, colortest::minus_two), 0);
    EXPECT_EQ(pgs->black_generation->values[17], 0);
    EXPECT_EQ(qm_currentblackgeneration(pgs), colortest::minus_two);
    EXPECT_EQ(qm_currentundercolorremoval(pgs), colortest::minus_two);
}

TEST_F(ColorTest, TheRemapFormsOnlyStoreTheProcedure)
{
    // A pure colour is set first so that the check below would notice if the setter unset it.
    color_set_pure(dc(), 3);
    const unsigned long id = pgs->undercolor_removal ? pgs->undercolor_removal->id : 0;
    ASSERT_EQ(qm_setundercolorremoval_remap(pgs, qm_mapped_transfer, false), 0);
    EXPECT_NE(pgs->undercolor_removal->id, id);
    EXPECT_EQ(pgs->undercolor_removal->proc, qm_mapped_transfer);
    EXPECT_TRUE(qx_dc_is_pure(dc())) << "the device colour stays";
    // Every setter takes a new id, even for the same procedure.
    const unsigned long id2 = pgs->undercolor_removal->id;
    ASSERT_EQ(qm_setundercolorremoval_remap(pgs, qm_mapped_transfer, false), 0);
    EXPECT_NE(pgs->undercolor_removal->id, id2);
}

TEST_F(ColorTest, InterpolatedLookup)
{
    qx_transfer_map m{};
    qx_set_identity_transfer(&m);
    EXPECT_EQ(m.values[255], 32760);
    struct Case {
        frac in, out;
    };
    // The table position is value * 255 / 32760, so 16380 falls at 127.5, between two entries. An
    // identity table has to return such inputs unchanged too. Full scale lands exactly on entry
    // 255, with no entry after it to interpolate towards.
    for (const Case c : {Case{16380, 16380}, Case{0, 0}, Case{32760, 32760}, Case{1, 1},
                         Case{8190, 8190}, Case{32759, 32759}})
        EXPECT_EQ(qx_color_frac_map(c.in, m.values), c.out) << c.in;
    // Halfway between two entries of a steep table.
    for (int i = 0; i < 256; ++i)
        m.values[i] = (frac)(i < 128 ? 0 : 32760);
    EXPECT_EQ(qx_color_frac_map(16380, m.values), 16380) << "entry 127 plus half the step";
}

TEST_F(ColorTest, MappedTransferStaysInsideTheTable)
{
    qx_transfer_map m{};
    // The table ends at 25500, not at full scale, so an answer taken from the last entry can be
    // told from a plain 1.0.
    for (int i = 0; i < 256; ++i)
        m.values[i] = (frac)(i * 100);
    EXPECT_EQ(qm_mapped_transfer(0.0, &m), 0.0f);
    EXPECT_EQ(qm_mapped_transfer(0.5, &m), 12800.0f / 32760);
    // 256 x + 0.5 reaches 256 here: the last entry answers.
    EXPECT_EQ(qm_mapped_transfer(255.5 / 256, &m), 25500.0f / 32760);
    // 256 + 0.5 gives index 256, one past the end, and is held at 255. The negative input below is
    // held at entry 0 in the same way.
    EXPECT_EQ(qm_mapped_transfer(1.0, &m), 25500.0f / 32760);
    EXPECT_EQ(qm_mapped_transfer(-1.0, &m), 0.0f);
}

TEST_F(ColorTest, ConversionsBetweenProcessColours)
{
    frac rgb[3];
    // Outside the compatibility mode each component is 1 - k less its ink: 32760 - 16380 - 0 =
    // 16380. The result is held at 0 when the ink is larger.
    color_cmyk_to_rgb(0, 0, 0, 16380, nullptr, rgb, mem);
    EXPECT_EQ(fracs(rgb, 3), (V{16380, 16380, 16380}));
    color_cmyk_to_rgb(30000, 0, 0, 16380, nullptr, rgb, mem);
    EXPECT_EQ(rgb[0], 0) << "cyan beyond 1 - k";
    // The mode belongs to the allocator, not to the call, so it is switched off again before the
    // next conversion. The result one lower shows that the other arithmetic was used.
    qm_setcpsimode(mem, true);
    color_cmyk_to_rgb(0, 0, 0, 16380, nullptr, rgb, mem);
    qm_setcpsimode(mem, false);
    EXPECT_EQ(fracs(rgb, 3), (V{16379, 16379, 16379}));
    color_cmyk_to_rgb(100, 200, 300, 0, nullptr, rgb, mem);
    EXPECT_EQ(rgb[2], 32460);
    color_cmyk_to_rgb(100, 200, 300, frac_1, nullptr, rgb, mem);
    EXPECT_EQ(rgb[0], 0);

    EXPECT_EQ(color_rgb_to_gray(frac_1, frac_1, frac_1), frac_1);
    // Red has a weight of 0.30, so 100 becomes 30.
    EXPECT_EQ(color_rgb_to_gray(100, 0, 0), 30);
    EXPECT_EQ(color_cmyk_to_gray(0, 0, 0, 0), frac_1);
    // The inks and black add up to more than full, and gray stops at 0 instead of going negative.
    EXPECT_EQ(color_cmyk_to_gray(frac_1, frac_1, frac_1, 100), 0);
}

TEST_F(ColorTest, BlackGenerationAndUndercolourRemoval)
{
    ASSERT_EQ(qm_setblackgeneration(pgs, qm_identity_transfer), 0);
    ASSERT_EQ(qm_setundercolorremoval(pgs, qm_identity_transfer), 0);
    frac cmyk[4];
    color_rgb_to_cmyk(0, 0, 0, pgs, cmyk, mem);
    EXPECT_EQ(fracs(cmyk, 4), (V{0, 0, 0, 32760}));
    // Partial removal outside and inside the compatibility mode.
    color_rgb_to_cmyk(16380, 24570, frac_1, pgs, cmyk, mem);
    EXPECT_EQ(fracs(cmyk, 4), (V{16380, 8190, 0, 0}));
    // The inks are 24570, 16380 and 8190. The smallest becomes black, and the identity removal
    // takes the same 8190 from each. In the case above yellow is 0, so no black is made and
    // nothing is removed.
    color_rgb_to_cmyk(8190, 16380, 24570, pgs, cmyk, mem);
    EXPECT_EQ(fracs(cmyk, 4), (V{24570 - 8190, 16380 - 8190, 0, 8190}));
    qm_setcpsimode(mem, true);
    color_rgb_to_cmyk(8190, 16380, 24570, pgs, cmyk, mem);
    qm_setcpsimode(mem, false);
    // f = 0.75: cyan = 32760 - 8190 / 0.75.
    EXPECT_EQ(fracs(cmyk, 4), (V{21840, 10920, 0, 8190}));

    // A negative removal adds ink, up to full.
    ASSERT_EQ(qm_setundercolorremoval(pgs, minus_tenth), 0);
    // The removal table is flat, so the amount is the same for whatever black indexes it. Black
    // itself still comes from the identity generation and stays 8190.
    color_rgb_to_cmyk(8190, 16380, 24570, pgs, cmyk, mem);
    EXPECT_EQ(fracs(cmyk, 4), (V{24570 + 3275, 16380 + 3275, 8190 + 3275, 8190}));
    ASSERT_EQ(qm_setundercolorremoval(pgs, colortest::minus_two), 0);
    color_rgb_to_cmyk(8190, 16380, 24570, pgs, cmyk, mem);
    EXPECT_EQ(fracs(cmyk, 4), (V{32760, 32760, 32760, 8190})) << "8190 + 32759 is beyond full";

    // Without a removal map the inks stay; without either, black is 0.
    qx_transfer_map *ucr = pgs->undercolor_removal;
    // The maps are only set aside, without touching their reference counts. Both pointers have to
    // be put back below, or the state would lose maps that it still owns.
    pgs->undercolor_removal = nullptr;
    color_rgb_to_cmyk(0, 0, 0, pgs, cmyk, mem);
    EXPECT_EQ(fracs(cmyk, 4), (V{32760, 32760, 32760, 32760}));
    qx_transfer_map *bg = pgs->black_generation;
    pgs->black_generation = nullptr;
    color_rgb_to_cmyk(0, 0, 0, pgs, cmyk, mem);
    EXPECT_EQ(cmyk[3], 0);
    pgs->black_generation = bg;
    pgs->undercolor_removal = ucr;

    // Without an imager state black is the smallest ink, removed in full.
    color_rgb_to_cmyk(8190, 16380, 24570, nullptr, cmyk, mem);
    EXPECT_EQ(fracs(cmyk, 4), (V{16380, 8190, 0, 8190}));
}

TEST_F(ColorTest, RgbToCmykModelUsesTheStatesBlackGeneration)
{
    qx_device *dev = set_cmyk32();
    ASSERT_EQ(qm_setblackgeneration(pgs, colortest::half), 0);
    ASSERT_EQ(qm_setundercolorremoval(pgs, colortest::half), 0);
    frac out[4];
    DeviceCMYK_procs.map_rgb(dev, pgs, 8190, 8190, 8190, out);
    // k0 = 24570, black and removal half of it.
    const frac k = qx_color_frac_map(24570, pgs->black_generation->values);
    EXPECT_EQ(out[3], k);
    EXPECT_EQ(out[0], 24570 - k);
    DeviceCMYK_procs.map_rgb(dev, nullptr, 8190, 8190, 8190, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 24570);
}

TEST_F(ColorTest, ColourModelMaps)
{
    qx_device *dev = set_rgb24();
    frac o[4];
    // Three equal components go to the fourth one alone. In the next case a single differing
    // component keeps the colour in RGB, with the fourth at 0.
    DeviceRGBK_procs.map_rgb(dev, nullptr, 20000, 20000, 20000, o);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[3], 20000);
    DeviceRGBK_procs.map_rgb(dev, nullptr, 20000, 1, 20000, o);
    EXPECT_EQ(o[1], 1);
    EXPECT_EQ(o[3], 0);
    DeviceRGBK_procs.map_cmyk(dev, 0, 0, 0, 32760, o);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[3], 0);
    // The fourth component here is a lightness, so black ink of 10000 becomes 32760 - 10000 =
    // 22760.
    DeviceRGBK_procs.map_cmyk(dev, 0, 0, 0, 10000, o);
    EXPECT_EQ(o[3], 22760);
    DeviceRGBK_procs.map_cmyk(dev, 32760, 0, 0, 0, o);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[1], 32760);
    EXPECT_EQ(o[3], 0);
    DeviceRGBK_procs.map_gray(dev, 5, o);
    EXPECT_EQ(o[2], 0);
    EXPECT_EQ(o[3], 5);
    // In CMYK the fourth component is ink, so this time a gray of 10000 is what turns into 22760.
    DeviceCMYK_procs.map_gray(dev, 10000, o);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[3], 22760);
    DeviceGray_procs.map_cmyk(dev, 0, 0, 0, 10000, o);
    EXPECT_EQ(o[0], 22760);
    DeviceRGB_procs.map_gray(dev, 7, o);
    EXPECT_EQ(o[2], 7);
}

TEST_F(ColorTest, ColourTransferOnCmykPutsRedOnCyan)
{
    set_cmyk32();
    ASSERT_EQ(qm_setcolortransfer(pgs, colortest::one_minus, colortest::half, colortest::square,
                                  qm_identity_transfer),
              0);
    // A reference to the live set, so the checks after qm_settransfer see the dropped maps through
    // it.
    const qm_transfer_set &t = pgs->set_transfer;
    EXPECT_EQ(t.red_component_num, 0);
    EXPECT_EQ(t.green_component_num, 1);
    EXPECT_EQ(t.blue_component_num, 2);
    EXPECT_EQ(t.gray_component_num, 3);
    EXPECT_EQ(pgs->effective_transfer[0], t.red);
    EXPECT_EQ(pgs->effective_transfer[2], t.blue);
    EXPECT_EQ(pgs->effective_transfer[3], t.gray);
    EXPECT_EQ(t.red->values[0], 32760);
    EXPECT_EQ(t.green->values[255], 16380);
    EXPECT_EQ(t.gray->id, t.red->id - 1) << "gray takes the first of the four ids";
    EXPECT_EQ(t.blue->id, t.gray->id + 3);
    qm_transfer_proc procs[4];
    qm_currentcolortransfer(pgs, procs);
    EXPECT_EQ(procs[0], colortest::one_minus);
    EXPECT_EQ(procs[2], colortest::square);
    EXPECT_EQ(procs[3], qm_identity_transfer);

    // settransfer drops the colour maps; the gray procedure is reported for all.
    ASSERT_EQ(qm_settransfer(pgs, colortest::half), 0);
    EXPECT_EQ(t.red, nullptr);
    qm_currentcolortransfer(pgs, procs);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(procs[i], colortest::half) << i;
    EXPECT_EQ(pgs->effective_transfer[0], t.gray);
}

TEST_F(ColorTest, ColourTransferOnRgbLandsOnItsOwnComponents)
{
    set_rgb24();
    ASSERT_EQ(qm_setcolortransfer(pgs, colortest::one_minus, colortest::half, colortest::square,
                                  qm_identity_transfer),
              0);
    EXPECT_EQ(pgs->set_transfer.red_component_num, 0);
    EXPECT_EQ(pgs->set_transfer.gray_component_num, -1) << "an RGB device has no Gray";
    qx_device_color d{};
    cmap_many.map_rgb(frac_1, frac_1, frac_1, &d, pgs, pgs->device, 0);
    // White goes through three different procedures: 1 - 1 gives 00, a half gives 7f and the
    // square gives ff. Each byte shows which map its component used.
    EXPECT_EQ(d.colors.pure, 0x007fffu);
}

TEST_F(ColorTest, SharedMapsAreCopiedBeforeTheyChange)
{
    ASSERT_EQ(qm_settransfer(pgs, colortest::half), 0);
    qx_transfer_map *shared = pgs->set_transfer.gray;
    // With the count at 2 the setter may not resample the map in place, or the other holder would
    // see its transfer change. It allocates a new map and gives up its own reference, leaving 1.
    rc_increment(shared);  // another state holds it
    ASSERT_EQ(qm_settransfer(pgs, colortest::one_minus), 0);
    EXPECT_NE(pgs->set_transfer.gray, shared);
    EXPECT_EQ(shared->rc.ref_count, 1);
    EXPECT_EQ(shared->proc, colortest::half);
    EXPECT_EQ(shared->values[255], 16380);
    rc_decrement(shared, "test");
}

TEST_F(ColorTest, SettersThatRunOutOfMemoryChangeNothing)
{
    set_cmyk32();
    ASSERT_EQ(qm_setcolortransfer(pgs, colortest::one_minus, colortest::half, colortest::square,
                                  qm_identity_transfer),
              0);
    qm_transfer_set &t = pgs->set_transfer;
    qx_transfer_map *before[4] = {t.gray, t.red, t.green, t.blue};
    for (qx_transfer_map *m : before)
        rc_increment(m);  // shared: every setter must allocate
    // Each of the four shared maps needs an allocation of its own, and each round makes a later
    // one fail. From the second round on, maps already replaced in the same call have to be put
    // back.
    for (int n = 0; n < 4; ++n) {
        memory.fail_at(n);
        EXPECT_EQ(qm_setcolortransfer(pgs, colortest::half, colortest::half, colortest::half,
                                      colortest::half),
                  qm_error_VMerror)
            << n;
        memory.fail_at(-1);
        EXPECT_EQ(t.gray, before[0]) << n;
        EXPECT_EQ(t.red, before[1]) << n;
        EXPECT_EQ(t.blue, before[3]) << n;
        // Exactly 2 means that the state's reference and the test's are both intact: a lower count
        // would be a reference dropped too often, a higher one a leak.
        for (qx_transfer_map *m : before)
            EXPECT_EQ(m->rc.ref_count, 2) << n;
    }
    memory.fail_at(0);
    EXPECT_EQ(qm_settransfer(pgs, colortest::half), qm_error_VMerror);
    memory.fail_at(-1);
    // A successful qm_settransfer drops the colour maps, so the failed one must not have released
    // red before its allocation.
    EXPECT_EQ(t.red, before[1]);
    EXPECT_EQ(before[1]->rc.ref_count, 2);
    qx_transfer_map *bg = pgs->black_generation;
    // The state may have no black generation map at all. If it has one, the extra reference stops
    // the setter from reusing it, so that the failing allocation is reached.
    if (bg)
        rc_increment(bg);
    memory.fail_at(0);
    EXPECT_EQ(qm_setblackgeneration(pgs, colortest::half), qm_error_VMerror);
    memory.fail_at(-1);
    EXPECT_EQ(pgs->black_generation, bg);
    if (bg)
        rc_decrement(bg, "test");
    for (qx_transfer_map *m : before)
        rc_decrement(m, "test");
}

TEST_F(ColorTest, SixteenBitValuesThroughTransfer)
{
    set_rgb24();
    qx_color_value cv[3] = {0x8000, 0, 0xffff};
    // The values pass through fracs, which have 32760 steps for 65535 values. The middle value
    // 0x8000 therefore comes back as 0x7fff, while both ends are exact.
    cmap_transfer(cv, pgs, pgs->device);
    EXPECT_EQ(cv[0], 0x7fff);
    EXPECT_EQ(cv[1], 0);
    EXPECT_EQ(cv[2], 0xffff);

    // With a transfer and no halftone the values are packed into a pure colour.
    ASSERT_EQ(qm_settransfer(pgs, colortest::one_minus), 0);
    // One minus each value swaps full and zero, so magenta turns into green, 0x00ff00.
    qx_color_value in[3] = {0xffff, 0, 0xffff};
    qx_device_color d{};
    cmap_transfer_halftone(in, &d, pgs, pgs->device, true, false, 0);
    ASSERT_TRUE(qx_dc_is_pure(&d));
    EXPECT_EQ(d.colors.pure, 0x00ff00u);

    // On a CMYK-like device only black is transferred.
    qx_device *dev = set_cmyk32();
    dev->color_info.opmode = -1;
    ASSERT_EQ(qm_settransfer(pgs, colortest::half), 0);
    qx_color_value k[4] = {0x8000, 0x8000, 0x8000, 0x8000};
    cmap_transfer(k, pgs, dev);
    // 0x7fff is just the loss from the frac scale seen above, so this ink was not transferred.
    // Black must differ from it, since it went through the half procedure.
    EXPECT_EQ(k[0], 0x7fff);
    EXPECT_EQ(k[2], 0x7fff);
    EXPECT_NE(k[3], 0x7fff);
}

}  // namespace
