// The blending models a target chooses when the compositing device is pushed
// in front of it: CMYK and the page's spots (spots it meets become its own
// separations), and the custom model in the target's own colours; each of
// the five models with its own prototype and arithmetic. The compositor
// types' procedure tables: the slots a type leaves out hold the defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "color/color_fixture.h"
#include "color/overprint.h"
#include "device/alpha_compositor.h"
#include "transparency/pdf14.h"
#include "transparency/pdf14trans.h"

namespace {

const char *names = "";
// The target's colorants are the words of names, in order; others -1.
int comp_index(qx_device *, const char *pname, int size, int)
{
    const std::string want(pname, (size_t)size), list = names;
    int i = 0;
    for (size_t at = 0; at < list.size(); ++i) {
        size_t end = list.find(' ', at);
        if (end == std::string::npos)
            end = list.size();
        if (list.substr(at, end - at) == want)
            return i;
        at = end + 1;
    }
    return -1;
}

struct ModelTest : colortest::ColorTest {
    qmtest::RecordingDevice *target = nullptr;
    qx_device *pushed = nullptr;
    void TearDown() override
    {
        release();
        ColorTest::TearDown();
    }
    void release()
    {
        if (pushed != nullptr) {
            // A device that no state holds goes with its last reference.
            qx_device_retain(pushed, true);
            qx_device_retain(pushed, false);
        }
        if (target != nullptr)
            qx_device_retain(target, false);
        pushed = nullptr;
        target = nullptr;
    }
    // A subtractive target of n components with the given colorant names.
    void make_target(int n, int max, const char *colorants)
    {
        names = colorants;
        target = qmtest::make_recording_device(mem, &log, 4, 1, qx_dci_rgb(24, 255, 256));
        ASSERT_NE(target, nullptr);
        target->color_info.num_components = n;
        target->color_info.max_components = max;
        target->color_info.polarity = QX_CINFO_POLARITY_SUBTRACTIVE;
        target->procs.get_color_comp_index = comp_index;
    }
    int push(int spots) { return qm_pdf14_device_push(mem, pgs, &pushed, target, spots); }
};

TEST_F(ModelTest, CmykAndSpotsTakesTheSpotCountAndAddsTheSpotsItMeets)
{
    make_target(4, 8, "Cyan Magenta Yellow Black Orange Green");
    ASSERT_EQ(push(2), 0);
    EXPECT_STREQ(pushed->dname, "pdf14cmykspot");
    EXPECT_EQ(pushed->color_info.num_components, 6);
    auto index = [&](const char *name, int type) {
        return pushed->procs.get_color_comp_index(pushed, name, (int)std::strlen(name), type);
    };
    EXPECT_EQ(index("Magenta", 1), 1);
    EXPECT_EQ(index("Green", 1), 4);  // the first spot met
    EXPECT_EQ(index("Orange", 1), 5);
    EXPECT_EQ(index("Green", 1), 4);    // known now
    EXPECT_EQ(index("Violet", 1), -1);  // the target has none
    EXPECT_EQ(index("Orange", 0), 4);   // type 0 asks the target
    const devn_params_t *dp = pushed->procs.ret_devn_params(pushed);
    ASSERT_NE(dp, nullptr);
    ASSERT_EQ(dp->separations.num_separations, 2);
    EXPECT_EQ(std::string((const char *)dp->separations.names[0].data, 5), "Green");
}

TEST_F(ModelTest, MoreSpotsThanComponentsAreNotImaged)
{
    make_target(4, 8, "Cyan Magenta Yellow Black Orange Green");
    ASSERT_EQ(push(1), 0);
    EXPECT_EQ(pushed->color_info.num_components, 5);
    EXPECT_EQ(pushed->procs.get_color_comp_index(pushed, "Orange", 6, 1), 4);
    EXPECT_EQ(pushed->procs.get_color_comp_index(pushed, "Green", 5, 1),
              QX_DEVICE_COLOR_MAX_COMPONENTS);
}

// The output device's DeviceN parameters, as a band reader finds them.
devn_params_t page_params;
devn_params_t *page_devn(qx_device *) { return &page_params; }

TEST_F(ModelTest, ABandKeepsOnlyThePagesSpots)
{
    // Made for two separations; the page's list says it has one spot: the
    // band's device drops to CMYK and one spot, opened again at that size.
    make_target(4, 8, "Cyan Magenta Yellow Black Orange Green");
    ASSERT_EQ(push(2), 0);
    ASSERT_EQ(pushed->color_info.num_components, 6);
    page_params = devn_params_t{};
    page_params.page_spot_colors = 1;
    page_params.pdf14_compressed_color_list = alloc_compressed_color_list_elem(mem, 6);
    ASSERT_NE(page_params.pdf14_compressed_color_list, nullptr);
    target->procs.ret_devn_params = page_devn;
    qm_pdf14trans_params_t pp{};
    pp.pdf14_op = PDF14_PUSH_DEVICE;
    pp.num_spot_colors = 2;
    qm_composite_t *pct = nullptr;
    ASSERT_EQ(qm_create_pdf14trans(&pct, &pp, mem), 0);
    ASSERT_EQ(pct->type->procs.clist_read_update(pct, target, pushed, pgs, mem), 0);
    EXPECT_EQ(pushed->color_info.num_components, 5);
    const auto *pdev = static_cast<const pdf14_device *>(pushed);
    ASSERT_NE(pdev->ctx, nullptr);
    EXPECT_EQ(pdev->ctx->n_chan, 5);
    EXPECT_EQ(pdev->ctx->stack->n_chan, 6);
    const devn_params_t *dp = pushed->procs.ret_devn_params(pushed);
    EXPECT_EQ(dp->compressed_color_list, page_params.pdf14_compressed_color_list);
    EXPECT_EQ(dp->page_spot_colors, 1);
    // Once more: nothing to drop. An unknown count (negative) keeps them all.
    ASSERT_EQ(pct->type->procs.clist_read_update(pct, target, pushed, pgs, mem), 0);
    EXPECT_EQ(pushed->color_info.num_components, 5);
    page_params.page_spot_colors = -1;
    ASSERT_EQ(pct->type->procs.clist_read_update(pct, target, pushed, pgs, mem), 0);
    EXPECT_EQ(pushed->color_info.num_components, 5);
    rc_decrement(pct, "test");
    target->procs.ret_devn_params = nullptr;
    free_compressed_color_list(mem, page_params.pdf14_compressed_color_list);
}

TEST_F(ModelTest, ATargetWithoutBlackBlendsInItsOwnColours)
{
    make_target(3, 3, "Cyan Magenta Yellow");
    ASSERT_EQ(push(0), 0);
    EXPECT_STREQ(pushed->dname, "pdf14custom");
    EXPECT_EQ(pushed->color_info.num_components, 3);
    EXPECT_EQ(pushed->color_info.depth, 24);
    EXPECT_EQ(pushed->color_info.max_color, 255u);
    EXPECT_EQ(pushed->procs.get_color_comp_index(pushed, "Yellow", 6, 0), 2);
}

// Each of the five models pushes its own prototype (name, colours, colour
// procedures) with its unpacking and blending arithmetic.
TEST_F(ModelTest, EachModelTakesItsOwnPrototypeAndArithmetic)
{
    struct Case {
        const char *what;
        const qx_device_color_info *additive;  // the target's colours, or none:
        int n, max;                            // a subtractive target of these
        const char *colorants;
        int spots;
        const char *name;
        int num_components;
        const pdf14_procs_t *procs;
        const pdf14_blending_procs_t *blending;
        qx_proc_encode_color *encode;
        qx_proc_get_color_mapping_procs *mapping;
    };
    const qx_device_color_info gray = qx_dci_gray(8), rgb = qx_dci_rgb(24, 255, 256);
    const Case cases[] = {
        {"gray", &gray, 0, 0, "", 0, "pdf14gray", 1, &gray_pdf14_procs, &gray_blending_procs,
         pdf14_encode_color, qx_default_DevGray_get_color_mapping_procs},
        {"RGB", &rgb, 0, 0, "", 0, "pdf14RGB", 3, &rgb_pdf14_procs, &rgb_blending_procs,
         pdf14_encode_color, qx_default_DevRGB_get_color_mapping_procs},
        {"CMYK", nullptr, 4, 4, "Cyan Magenta Yellow Black", 0, "pdf14cmyk", 4, &cmyk_pdf14_procs,
         &cmyk_blending_procs, pdf14_encode_color, qx_default_DevCMYK_get_color_mapping_procs},
        {"CMYK and spots", nullptr, 4, 8, "Cyan Magenta Yellow Black Orange", 1, "pdf14cmykspot", 5,
         &cmykspot_pdf14_procs, &cmyk_blending_procs, pdf14_compressed_encode_color,
         pdf14_cmykspot_get_color_mapping_procs},
        {"custom", nullptr, 3, 3, "Cyan Magenta Yellow", 0, "pdf14custom", 3, &custom_pdf14_procs,
         &custom_blending_procs, qx_forward_encode_color, qx_forward_get_color_mapping_procs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.additive != nullptr)
            target = qmtest::make_recording_device(mem, &log, 4, 1, *c.additive);
        else
            make_target(c.n, c.max, c.colorants);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(push(c.spots), 0);
        const auto *pdev = static_cast<const pdf14_device *>(pushed);
        EXPECT_STREQ(pushed->dname, c.name);
        EXPECT_EQ(pushed->color_info.num_components, c.num_components);
        EXPECT_EQ(pdev->pdf14_procs, c.procs);
        EXPECT_EQ(pdev->blend_procs, c.blending);
        EXPECT_EQ(pushed->procs.encode_color, c.encode);
        EXPECT_EQ(pushed->procs.get_color_mapping_procs, c.mapping);
        release();
    }
}

// A compositor type names only its own procedures: every other slot holds
// the shared default, and none is left empty.
TEST(CompositorTables, TheSlotsATypeLeavesOutHoldTheDefaults)
{
    struct Case {
        const char *what;
        const qm_compositor_type *type;
        // Whether the type names is_closing; adjust_ctm, is_friendly,
        // clist_read_update and get_cropping; clist_write_update.
        bool own_is_closing, own_rest, own_write_update;
    };
    const Case cases[] = {
        {"alpha", &qm_composite_alpha_type, false, false, false},
        {"overprint", &qm_composite_overprint_type, true, false, false},
        {"pdf14", &qm_composite_pdf14trans_type, true, true, true},
        {"pdf14 without band writer", &qm_composite_pdf14trans_no_clist_writer_type, true, true,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qm_compositor_procs &p = c.type->procs;
        EXPECT_NE(p.create_default_compositor, nullptr);
        EXPECT_NE(p.equal, nullptr);
        EXPECT_NE(p.write, nullptr);
        EXPECT_NE(p.read, nullptr);
        // A slot is the type's own procedure or the default, never empty.
        auto check = [](bool own, auto slot, auto dflt) {
            EXPECT_NE(slot, nullptr);
            EXPECT_EQ(slot == dflt, !own);
        };
        check(c.own_is_closing, p.is_closing, qx_default_composite_is_closing);
        check(c.own_rest, p.adjust_ctm, qx_default_composite_adjust_ctm);
        check(c.own_rest, p.is_friendly, qx_default_composite_is_friendly);
        check(c.own_rest, p.clist_read_update, qx_default_composite_clist_read_update);
        check(c.own_rest, p.get_cropping, qx_default_composite_get_cropping);
        check(c.own_write_update, p.clist_write_update, qx_default_composite_clist_write_update);
    }
    // The two pdf14 types differ in the band writer's update alone.
    const qm_compositor_procs &a = qm_composite_pdf14trans_type.procs;
    const qm_compositor_procs &b = qm_composite_pdf14trans_no_clist_writer_type.procs;
    EXPECT_EQ(a.create_default_compositor, b.create_default_compositor);
    EXPECT_EQ(a.write, b.write);
    EXPECT_EQ(a.read, b.read);
    EXPECT_EQ(a.is_closing, b.is_closing);
    EXPECT_EQ(a.clist_read_update, b.clist_read_update);
    EXPECT_EQ(a.get_cropping, b.get_cropping);
    EXPECT_EQ(qm_composite_pdf14trans_type.comp_id, QX_COMPOSITOR_PDF14);
    EXPECT_EQ(qm_composite_pdf14trans_no_clist_writer_type.comp_id, QX_COMPOSITOR_PDF14);
}

}  // namespace
