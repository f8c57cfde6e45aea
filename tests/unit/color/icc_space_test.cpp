// ICC-based spaces: the Device spaces installed as ICC-based, value
// conversions, remapping through links, ICCBased, Lab and Cal spaces.
#include <atomic>
#include <thread>
#include <vector>

#include "base/memory_locked.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "icc_fixture.h"

namespace {

using icctest::IccTest;

TEST_F(IccTest, InstalledDeviceSpacesAreIccBased)
{
    set_recorder(4, 4);
    // The initial DeviceGray is the state's own; a new one is installed.
    ASSERT_EQ(qm_setcmykcolor(pgs, 0, 0, 0, 0), 0);
    ASSERT_EQ(qm_setgray(pgs, 0.5), 0);
    const qm_color_space *pcs = qm_currentcolorspace(pgs);
    EXPECT_EQ(qm_color_space_get_index(pcs), qm_color_space_index_ICC);
    ASSERT_NE(pcs->cmm_icc_profile_data, nullptr);
    EXPECT_EQ(pcs->cmm_icc_profile_data, manager()->default_gray);
    EXPECT_EQ(qmicc_get_default_type(qmicc_prof(pcs->cmm_icc_profile_data)),
              qm_color_space_index_DeviceGray);
    ASSERT_EQ(qm_setrgbcolor(pgs, 1, 0, 0), 0);
    EXPECT_EQ(qm_currentcolorspace(pgs)->cmm_icc_profile_data, manager()->default_rgb);
    ASSERT_EQ(qm_setcmykcolor(pgs, 0, 0, 0, 1), 0);
    EXPECT_EQ(qm_currentcolorspace(pgs)->cmm_icc_profile_data, manager()->default_cmyk);
    EXPECT_EQ(qm_color_space_num_components(qm_currentcolorspace(pgs)), 4);
}

TEST(IccValues, ClientValuesAndFracs)
{
    qmicc_profile lab{};
    lab.s.num_comps = 3;
    lab.s.data_cs = qmicc_lab;
    const float v[3] = {50, 0, 0};
    unsigned short out[3];
    qmicc_client_to_icc16(&lab, v, out);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 32896);
    EXPECT_EQ(out[2], 32896);
    qmicc_profile rgb{};
    rgb.s.num_comps = 3;
    rgb.s.data_cs = qmicc_rgb;
    const float w[3] = {1.0f, 0.5f, -3.0f};
    qmicc_client_to_icc16(&rgb, w, out);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(qmicc_icc16_to_frac_remap(65535), 32760);
    EXPECT_EQ(qmicc_icc16_to_frac_remap(32768), 16380);
    EXPECT_EQ(qmicc_icc16_to_frac_concretize(65535), 32760);
    EXPECT_EQ(qmicc_icc16_to_frac_concretize(32768), 16380);
    EXPECT_EQ(qmicc_icc16_to_frac_concretize(0), 0);
}

TEST_F(IccTest, RemapGoesThroughTheDeviceProfile)
{
    qmtest::RecordingDevice *dev =
        qmtest::make_recording_device(mem, &log, 4, 4, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(dev, nullptr);
    ASSERT_GE(qm_setdevice_no_erase(pgs, dev), 0);
    qx_device_retain(dev, false);
    // sRGB onto an sRGB device: an identity link, the colour unchanged.
    ASSERT_EQ(qm_setrgbcolor(pgs, 1, 0, 0), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    const qx_device_color *pdc = qm_currentdevicecolor(pgs);
    qx_color_value cv[3] = {0xffff, 0, 0};
    EXPECT_EQ(pdc->colors.pure, dev->procs.encode_color(dev, cv));
    EXPECT_TRUE(pdc->hl_color_valid);
    EXPECT_EQ(pdc->ccolor.paint_values[0], 1.0f);
    // CMYK black through the printer profile comes out dark and neutral.
    ASSERT_EQ(qm_setcmykcolor(pgs, 0, 0, 0, 1), 0);
    frac conc[4] = {};
    const qm_color_space *pcs = qm_currentcolorspace(pgs);
    ASSERT_EQ(pcs->type->concretize_color(pgs->color[0].client_color, pcs, conc, pgs, dev), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(conc[i], 2000) << i;
    EXPECT_LT(std::abs(conc[0] - conc[2]), 600);
}

TEST_F(IccTest, IccBasedSpaceChecksItsComponents)
{
    set_recorder(4, 4);
    qmicc_profile *cmyk = rom_profile("default_cmyk.icc");
    const float range[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(qmicc_install_icc_space(pgs, cmyk, 3, range), qm_error_rangecheck);
    // The space and profile are gone and the current space is as it was.
    EXPECT_NE(qm_currentcolorspace(pgs)->cmm_icc_profile_data, cmyk);
    qmicc_profile *lab = rom_profile("lab.icc");
    const float wide[6] = {0, 1, 0, 1, 0, 1};
    ASSERT_EQ(qmicc_install_icc_space(pgs, lab, 3, wide), 0);
    const qmicc_profile *cur = qmicc_prof(qm_currentcolorspace(pgs)->cmm_icc_profile_data);
    EXPECT_EQ(cur->s.Range[1], 100.0f);
    EXPECT_EQ(cur->s.Range[2], -128.0f);
    EXPECT_EQ(cur->s.Range[5], 127.0f);
    EXPECT_EQ(cur->s.default_match, qmicc_profile_none);
    // A byte copy of the default RGB profile is recognised as the default.
    ASSERT_EQ(qmicc_init_iccmanager(pgs), 0);
    ASSERT_EQ(qmicc_install_icc_space(pgs, rom_profile("srgb.icc"), 3, range), 0);
    cur = qmicc_prof(qm_currentcolorspace(pgs)->cmm_icc_profile_data);
    EXPECT_EQ(cur->s.default_match, qmicc_rgb_match);
    ASSERT_EQ(qx_remap_color(pgs), 0);
}

TEST_F(IccTest, LabSpaceUsesTheManagersProfile)
{
    set_recorder(4, 4);
    const float white[3] = {0.9642f, 1, 0.8249f}, black[3] = {0, 0, 0},
                ab[4] = {-100, 100, -50, 50};
    ASSERT_EQ(seticc_lab(pgs, white, black, ab), 0);
    const qm_color_space *pcs = qm_currentcolorspace(pgs);
    EXPECT_EQ(pcs->cmm_icc_profile_data, manager()->lab_profile);
    EXPECT_EQ(qmicc_prof(pcs->cmm_icc_profile_data)->s.Range[4], -50.0f);
    qm_client_color cc{};
    cc.paint_values[0] = 200;
    cc.paint_values[1] = -300;
    pcs->type->restrict_color(&cc, pcs);
    EXPECT_EQ(cc.paint_values[0], 100.0f);
    EXPECT_EQ(cc.paint_values[1], -100.0f);
    ASSERT_EQ(qm_setcolor(pgs, &cc), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
}

TEST_F(IccTest, CalSpacesAreCachedByTheirParameters)
{
    set_recorder(4, 4);
    const float white[3] = {0.9505f, 1, 1.089f}, black[3] = {0, 0, 0},
                gamma[3] = {1.8f, 1.8f, 1.8f};
    const float matrix[9] = {0.4497f, 0.2446f, 0.0252f, 0.3163f, 0.672f,
                             0.1412f, 0.1845f, 0.0833f, 0.9227f};
    const std::uint64_t key = qmicc_cal_key(3, white, black, gamma, matrix);
    ASSERT_EQ(seticc_cal(pgs, white, black, gamma, matrix, 3), 0);
    const qm_color_space *first = qm_currentcolorspace(pgs);
    EXPECT_EQ(qmicc_prof(first->cmm_icc_profile_data)->s.default_match, qmicc_cal_rgb);
    ASSERT_EQ(qm_setgray(pgs, 0), 0);
    ASSERT_EQ(seticc_cal(pgs, white, black, gamma, matrix, 3), 0);
    EXPECT_EQ(qm_currentcolorspace(pgs), first);
    EXPECT_EQ(pgs->icc_profile_cache->num_entries, 1);
    EXPECT_EQ(pgs->icc_profile_cache->head->key, key);
    // The same dictionary changed in place is another space.
    float gamma_changed[3] = {1.8f, 1.8f, 2.0f};
    ASSERT_EQ(seticc_cal(pgs, white, black, gamma_changed, matrix, 3), 0);
    EXPECT_NE(qm_currentcolorspace(pgs), first);
    EXPECT_EQ(pgs->icc_profile_cache->num_entries, 2);
    EXPECT_EQ(seticc_cal(pgs, white, black, gamma, matrix, 2), qm_error_rangecheck);
    // Changed parameters are another key, whatever dictionary they come from.
    const float gamma2[3] = {2.2f, 2.2f, 2.2f};
    EXPECT_NE(qmicc_cal_key(3, white, black, gamma2, matrix), key);
    EXPECT_NE(qmicc_cal_key(1, white, black, gamma, nullptr), key);
    ASSERT_EQ(qx_remap_color(pgs), 0);
}

TEST_F(IccTest, InitColorsGivesBothSlotsInstalledGray)
{
    set_recorder(4, 4);
    ASSERT_EQ(qm_setrgbcolor(pgs, 0, 1, 0), 0);
    ASSERT_EQ(qmicc_init_qm_colors(pgs), 0);
    for (int slot = 0; slot < 2; ++slot) {
        const qm_color_space *pcs = pgs->color[slot].color_space;
        EXPECT_EQ(pcs->type->index, qm_color_space_index_ICC);
        EXPECT_EQ(pcs->cmm_icc_profile_data, manager()->default_gray);
    }
}

TEST_F(IccTest, LinearityAsksTheLink)
{
    qmtest::RecordingDevice *dev =
        qmtest::make_recording_device(mem, &log, 4, 4, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(dev, nullptr);
    ASSERT_GE(qm_setdevice_no_erase(pgs, dev), 0);
    qx_device_retain(dev, false);
    qm_client_color a{}, b{}, c{};
    a.paint_values[0] = 0;
    b.paint_values[0] = 1;
    c.paint_values[1] = 1;
    // sRGB onto the sRGB device: an identity link is linear.
    ASSERT_EQ(qm_setrgbcolor(pgs, 0, 0, 0), 0);
    const qm_color_space *rgb = qm_currentcolorspace(pgs);
    EXPECT_EQ(rgb->type->is_linear(rgb, pgs, dev, &a, &b, nullptr, nullptr, 0.01f), 1);
    // CMYK onto it needs a device known to be separable and linear.
    ASSERT_EQ(qm_setcmykcolor(pgs, 0, 0, 0, 0), 0);
    const qm_color_space *cmyk = qm_currentcolorspace(pgs);
    EXPECT_EQ(cmyk->type->is_linear(cmyk, pgs, dev, &a, &b, nullptr, nullptr, 0.01f),
              qm_error_rangecheck);
    dev->color_info.separable_and_linear = QX_CINFO_SEP_LIN;
    // A tiny tolerance fails across the printer table; a full one passes.
    EXPECT_EQ(cmyk->type->is_linear(cmyk, pgs, dev, &a, &b, &c, nullptr, 0.0f), 0);
    EXPECT_EQ(cmyk->type->is_linear(cmyk, pgs, dev, &a, &b, &c, &a, 1.0f), 1);
    // A device with few levels is never linear.
    dev->color_info.max_color = 1;
    EXPECT_EQ(cmyk->type->is_linear(cmyk, pgs, dev, &a, &b, nullptr, nullptr, 1.0f), 0);
}

}  // namespace

// Band-rendering threads share a page's profiles: each builds ICC spaces
// over one profile, counts it and lets the spaces go, as band playback does;
// the count must come back to the holder's one reference, the profile alive.
TEST_F(IccTest, ThreadsBuildingSpacesOverOneProfileKeepItsCount)
{
    qmicc_profile *prof = rom_profile("default_rgb.icc");
    ASSERT_NE(prof, nullptr);
    ASSERT_EQ(prof->rc.ref_count, 1);
    qm_memory_locked_t locked;
    ASSERT_EQ(qm_memory_locked_init(&locked, mem), 0);
    constexpr int kThreads = 8, kSpaces = 200;
    std::vector<std::vector<qm_color_space *>> spaces(kThreads);
    std::atomic<int> bad{0}, built{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSpaces; ++i) {
                qm_color_space *pcs = nullptr;
                if (qm_cspace_build_ICC(&pcs, nullptr, &locked) < 0 || pcs == nullptr) {
                    ++bad;
                    continue;
                }
                qmicc_profile_reference(prof, 1);
                qmicc_set_qmcs_profile(pcs, prof, &locked);
                spaces[t].push_back(pcs);
            }
            // Every thread counts and lets go at once.
            ++built;
            while (built.load() < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < 20000; ++i) {
                qmicc_profile_reference(prof, 1);
                qmicc_profile_reference(prof, -1);
            }
            for (qm_color_space *pcs : spaces[t])
                rc_decrement_cs(pcs, "ThreadsBuildingSpacesOverOneProfileKeepItsCount");
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(prof->rc.ref_count, 1);
    qm_memory_locked_release(&locked);
    qmicc_profile_reference(prof, -1);
}
