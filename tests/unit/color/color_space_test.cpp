// Colour spaces and colour setting: clamping setters that leave the device
// colour unset, the fixed ids of the Device spaces, initial colours, the
// character-cache refusals, overprint set-up on CMYK-like devices.
#include <cstring>

#include "base/errors.h"
#include "color/color_fixture.h"
#include "stream/stream.h"

namespace {

using colortest::ColorTest;

TEST_F(ColorTest, SettersClampAndLeaveTheDeviceColourUnset)
{
    set_gray8();
    struct Case {
        double in;
        float stored;
    };
    for (const Case c : {Case{-0.5, 0.0f}, Case{1.7, 1.0f}, Case{0.25, 0.25f}}) {
        color_set_pure(dc(), 7);
        ASSERT_EQ(qm_setgray(pgs, c.in), 0);
        EXPECT_EQ(cc()->paint_values[0], c.stored) << c.in;
        EXPECT_EQ(dc()->type, &qx_dc_type_data_none) << c.in;
        EXPECT_EQ(qm_color_space_get_index(qm_currentcolorspace(pgs)),
                  qm_color_space_index_DeviceGray);
    }
    ASSERT_EQ(qm_setrgbcolor(pgs, -1, 0.5, 2), 0);
    EXPECT_EQ(cc()->paint_values[0], 0.0f);
    EXPECT_EQ(cc()->paint_values[1], 0.5f);
    EXPECT_EQ(cc()->paint_values[2], 1.0f);
    ASSERT_EQ(qm_setcmykcolor(pgs, 0.1, -3, 0.9, 4), 0);
    EXPECT_EQ(cc()->paint_values[1], 0.0f);
    EXPECT_EQ(cc()->paint_values[3], 1.0f);
    EXPECT_EQ(dc()->type, &qx_dc_type_data_none);
    // The next paint remaps: a fill on the gray device gets black's index.
    ASSERT_EQ(qm_setgray(pgs, 0), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_TRUE(qx_dc_is_pure(dc()));
    EXPECT_EQ(dc()->colors.pure, 0u);
}

TEST_F(ColorTest, DeviceSpacesHaveFixedIdsOthersFreshOnes)
{
    qm_color_space *a = qm_cspace_new_DeviceRGB(mem);
    qm_color_space *b = qm_cspace_new_DeviceRGB(mem);
    qm_color_space *g = qm_cspace_new_DeviceGray(mem);
    qm_color_space *k = qm_cspace_new_DeviceCMYK(mem);
    qm_color_space *x = qm_cspace_alloc(mem, &qm_color_space_type_DeviceRGB);
    qm_color_space *y = qm_cspace_alloc(mem, &qm_color_space_type_DeviceRGB);
    ASSERT_TRUE(a && b && g && k && x && y);
    EXPECT_EQ(a->id, 3u);
    EXPECT_EQ(b->id, 3u);
    EXPECT_EQ(g->id, 1u);
    EXPECT_EQ(k->id, 4u);
    EXPECT_NE(x->id, y->id);
    EXPECT_EQ(a->rc.ref_count, 1);
    EXPECT_EQ(qm_color_space_num_components(k), 4);
    EXPECT_FALSE(qm_color_space_is_CIE(a));
    EXPECT_EQ(qm_cspace_indexed_num_entries(a), 0);
    for (qm_color_space *p : {a, b, g, k, x, y})
        rc_decrement_cs(p, "test");
}

TEST_F(ColorTest, SettingASpaceResetsTheColourAndCountsReferences)
{
    set_cmyk32();
    qm_color_space *cmyk = qm_cspace_new_DeviceCMYK(mem);
    ASSERT_NE(cmyk, nullptr);
    cc()->paint_values[0] = 0.7f;
    color_set_pure(dc(), 9);
    ASSERT_EQ(qm_setcolorspace(pgs, cmyk), 0);
    EXPECT_EQ(qm_currentcolorspace(pgs), cmyk);
    EXPECT_EQ(cmyk->rc.ref_count, 2);
    // Installed, the space is ICC-based and starts its colour at 0 in every
    // component (a DeviceCMYK space never installed starts at 0 0 0 1).
    EXPECT_EQ(qm_color_space_get_index(cmyk), qm_color_space_index_ICC);
    const float *v = cc()->paint_values;
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_EQ(v[3], 0.0f);
    EXPECT_EQ(dc()->type, &qx_dc_type_data_none);

    // A space of the same id changes neither space nor counts, but the colour
    // is reset all the same.
    qm_color_space *other = qm_cspace_new_DeviceCMYK(mem);
    ASSERT_NE(other, nullptr);
    cc()->paint_values[3] = 0.2f;
    ASSERT_EQ(qm_setcolorspace(pgs, other), 0);
    EXPECT_EQ(qm_currentcolorspace(pgs), cmyk);
    EXPECT_EQ(other->rc.ref_count, 1);
    EXPECT_EQ(cmyk->rc.ref_count, 2);
    EXPECT_EQ(v[3], 0.0f);
    rc_decrement_cs(other, "test");

    // setcolor restricts into the space's range.
    qm_client_color c{};
    c.paint_values[0] = 1.5f;
    c.paint_values[1] = -1;
    c.paint_values[2] = 0.5f;
    c.paint_values[3] = 0.25f;
    ASSERT_EQ(qm_setcolor(pgs, &c), 0);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 0.5f);
    rc_decrement_cs(cmyk, "test");
}

TEST_F(ColorTest, NothingIsSetWhileBuildingAGlyphInTheCache)
{
    set_gray8();
    ASSERT_EQ(qm_setgray(pgs, 0.5), 0);
    qm_color_space *before = qm_currentcolorspace(pgs);
    pgs->in_cachedevice = 1;
    EXPECT_EQ(qm_setnullcolor(pgs), qm_error_undefined);
    qm_color_space *rgb = qm_cspace_new_DeviceRGB(mem);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(qm_setcolorspace(pgs, rgb), qm_error_undefined);
    EXPECT_EQ(rgb->rc.ref_count, 1);
    qm_client_color c{};
    EXPECT_EQ(qm_setcolor(pgs, &c), qm_error_undefined);
    EXPECT_EQ(qm_currentcolorspace(pgs), before);
    EXPECT_EQ(cc()->paint_values[0], 0.5f);
    pgs->in_cachedevice = 0;
    rc_decrement_cs(rgb, "test");
    // Outside the cache the null colour paints nothing.
    ASSERT_EQ(qm_setnullcolor(pgs), 0);
    EXPECT_EQ(dc()->type, &qx_dc_type_data_null);
    EXPECT_EQ(dc()->type->fill_rectangle(dc(), 0, 0, 4, 4, pgs->device, qm_lop_default, nullptr),
              0);
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(ColorTest, DeviceColorOneDrawsMasks)
{
    set_gray8();
    ASSERT_EQ(qm_setrgbcolor(pgs, 1, 0, 0), 0);
    pgs->logical_op = 0x66;
    qx_set_device_color_1(pgs);
    // The new DeviceGray space is installed, so ICC-based.
    EXPECT_EQ(qm_color_space_get_index(qm_currentcolorspace(pgs)), qm_color_space_index_ICC);
    EXPECT_TRUE(qx_dc_is_pure(dc()));
    EXPECT_EQ(dc()->colors.pure, 1u);
    EXPECT_FALSE(dc()->hl_color_valid);
    EXPECT_EQ(pgs->logical_op, (qm_logical_op_t)qm_lop_default);
    EXPECT_EQ(pgs->overprint, 0);
}

// ---- Overprint on CMYK-like devices ------------------------------------------------

TEST_F(ColorTest, ProcessComponentsOfACmykDevice)
{
    qx_device *dev = set_cmyk32();
    dev->color_info.opmode = -1;
    EXPECT_EQ(check_cmyk_color_model_comps(dev), 0xfu);
    EXPECT_EQ(dev->color_info.opmode, 1);
    EXPECT_EQ(dev->color_info.process_comps, 0xfu);
    EXPECT_EQ(dev->color_info.black_component, 3);

    // A model whose CMYK does not land on single components fails, and the
    // fields stay as they were so the next use looks again.
    qx_device *rgb = set_rgb24();
    rgb->color_info.opmode = -1;
    EXPECT_EQ(check_cmyk_color_model_comps(rgb), 0u);
    EXPECT_EQ(rgb->color_info.opmode, -1);
}

TEST_F(ColorTest, CmykModelChecksFailWithoutSeparateColorants)
{
    qx_device *dev = set_cmyk32();
    // Every name on component 0.
    dev->procs.get_color_comp_index = [](qx_device *, const char *, int, int) { return 0; };
    dev->color_info.opmode = -1;
    EXPECT_EQ(check_cmyk_color_model_comps(dev), 0u);
    EXPECT_EQ(dev->color_info.opmode, -1);
    // A colour model that mixes: the RGB-K map sends cyan to three components.
    dev->procs.get_color_comp_index = qx_default_DevCMYK_get_color_comp_index;
    dev->procs.get_color_mapping_procs = qx_default_DevRGBK_get_color_mapping_procs;
    EXPECT_EQ(check_cmyk_color_model_comps(dev), 0u);
    EXPECT_EQ(dev->color_info.opmode, -1);
}

TEST_F(ColorTest, OverprintModeOneDrawsOnlyTheNonZeroProcessComponents)
{
    qx_device *dev = set_cmyk32();
    dev->color_info.opmode = -1;
    pgs->overprint = 1;
    pgs->overprint_mode = 1;
    // C = 0x80, M = 0, Y = 0x40, K = 0.
    color_set_pure(dc(), 0x80004000u);
    qm_overprint_params_t params{};
    ASSERT_EQ(qx_overprint_cmyk_params(qm_currentcolorspace(pgs), pgs, &params), 1);
    EXPECT_EQ(params.drawn_comps, 0x5u);
    EXPECT_TRUE(params.retain_any_comps);
    EXPECT_FALSE(params.retain_spot_comps);
    EXPECT_EQ(pgs->effective_overprint_mode, 1);
    // An unset colour keeps the whole process mask.
    color_unset(dc());
    ASSERT_EQ(qx_overprint_cmyk_params(qm_currentcolorspace(pgs), pgs, &params), 1);
    EXPECT_EQ(params.drawn_comps, 0xfu);
    // The DeviceCMYK set-up takes this form only with overprint on in mode 1.
    qm_color_space *cmyk = qm_cspace_new_DeviceCMYK(mem);
    ASSERT_NE(cmyk, nullptr);
    pgs->effective_overprint_mode = 0;
    ASSERT_EQ(cmyk->type->set_overprint(cmyk, pgs), 0);
    EXPECT_EQ(pgs->effective_overprint_mode, 1);
    pgs->overprint_mode = 0;
    ASSERT_EQ(cmyk->type->set_overprint(cmyk, pgs), 0);
    EXPECT_EQ(pgs->effective_overprint_mode, 0);
    pgs->overprint_mode = 1;
    pgs->overprint = 0;
    ASSERT_EQ(cmyk->type->set_overprint(cmyk, pgs), 0);
    EXPECT_EQ(pgs->effective_overprint_mode, 0);
    pgs->overprint = 1;
    rc_decrement_cs(cmyk, "test");

    // On an RGB device the spot-colour form applies: mode 0.
    set_rgb24();
    pgs->color[0].device_color->type = &qx_dc_type_data_none;
    ASSERT_EQ(qx_overprint_cmyk_params(qm_currentcolorspace(pgs), pgs, &params), 0);
    ASSERT_EQ(qx_set_overprint_cmyk(qm_currentcolorspace(pgs), pgs), 0);
    EXPECT_EQ(pgs->effective_overprint_mode, 0);
}

// ---- Serialisation -------------------------------------------------------------------

TEST_F(ColorTest, DeviceSpacesSerialiseAsTheirTypeIndex)
{
    qm_color_space *cmyk = qm_cspace_new_DeviceCMYK(mem);
    ASSERT_NE(cmyk, nullptr);
    byte buf[8] = {};
    stream s;
    swrite_string(&s, buf, sizeof buf);
    ASSERT_EQ(cmyk->type->serialize(cmyk, &s), 0);
    EXPECT_EQ(stell(&s), 4);
    std::int32_t v;
    std::memcpy(&v, buf, 4);
    EXPECT_EQ(v, 2);
    rc_decrement_cs(cmyk, "test");
}

}  // namespace

// ---- Linearity of shadings ---------------------------------------------------------

namespace {

qm_client_color rgb_color(float r, float g, float b)
{
    qm_client_color c{};
    c.paint_values[0] = r;
    c.paint_values[1] = g;
    c.paint_values[2] = b;
    return c;
}

TEST_F(ColorTest, DeviceSpacesMapLinearlyUntilTransferBendsThem)
{
    qx_device *dev = set_rgb24();
    qm_color_space *rgb = qm_cspace_new_DeviceRGB(mem);
    ASSERT_NE(rgb, nullptr);
    const qm_client_color a = rgb_color(0, 0, 0), b = rgb_color(1, 1, 1), c = rgb_color(1, 0, 0),
                          d = rgb_color(0, 1, 1);
    auto linear = [&](const qm_client_color *c2, const qm_client_color *c3, float smoothness) {
        return rgb->type->is_linear(rgb, pgs, dev, &a, &b, c2, c3, smoothness);
    };
    EXPECT_EQ(linear(nullptr, nullptr, 0.01f), 1) << "line";
    EXPECT_EQ(linear(&c, nullptr, 0.01f), 1) << "triangle";
    EXPECT_EQ(linear(&c, &d, 0.01f), 1) << "quadrangle";
    ASSERT_EQ(qm_settransfer(pgs, colortest::square), 0);
    EXPECT_EQ(linear(nullptr, nullptr, 0.01f), 0);
    EXPECT_EQ(linear(&c, nullptr, 0.01f), 0);
    EXPECT_EQ(linear(nullptr, nullptr, 1.0f), 1) << "within a loose tolerance";
    dev->color_info.separable_and_linear = QX_CINFO_SEP_LIN_NONE;
    EXPECT_EQ(linear(nullptr, nullptr, 0.01f), qm_error_rangecheck);
    EXPECT_EQ(qx_cspace_no_linear(rgb, pgs, dev, &a, &b, nullptr, nullptr, 0.01f),
              qm_error_rangecheck);
    rc_decrement_cs(rgb, "test");
}

}  // namespace
