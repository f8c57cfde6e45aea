// Colour mapping: the choice of mapping set, the direct and halftoning
// procedures with their transfer rules, and the Device spaces' remap,
// ending in the pixels of memory devices.
#include <vector>

#include "base/errors.h"
#include "color/color_fixture.h"
#include "color/icc_cms.h"
#include "color/icc_link.h"
#include "gfx/rect_ops.h"
#include "support/mem_text.h"

namespace {

using colortest::ColorTest;

// An empty procedure table leaves nothing to call on the device, so the choice of mapping set can
// rest only on the colour information passed in.
qx_device device_with(const qx_device_color_info &ci)
{
    static const qx_device_procs procs{};
    return qx_device_std_body(sizeof(qx_device), &procs, "colour", 1, 1, 72, 72, ci);
}

TEST_F(ColorTest, FewLevelsHalftoneManyMapDirectly)
{
    struct Case {
        const char *what;
        qx_device_color_info ci;
        const qx_cmap_procs *set;
    };
    // The two four-component cases sit on either side of the threshold: a maximum value of 30
    // still halftones, 31 maps directly. The last case has 255 as its gray maximum but 3 as its
    // colour maximum, and gets the halftoning set because the gray figure is ignored without a
    // gray index.
    const Case cases[] = {
        {"1-bit gray", qx_dci_gray(1), &cmap_few},
        {"8-bit gray", qx_dci_gray(8), &cmap_many},
        {"24-bit RGB", qx_dci_rgb(24, 255, 256), &cmap_many},
        {"4 components, 30", qx_dci_cmyk(32, 30, 31), &cmap_few},
        {"4 components, 31", qx_dci_cmyk(32, 31, 32), &cmap_many},
        // One component without a gray index: its colour levels decide.
        {"no gray index",
         qx_dci_values(1, 8, 255, 3, 256, 4, QX_CINFO_POLARITY_ADDITIVE, QX_CINFO_NO_GRAY_INDEX,
                       nullptr),
         &cmap_few},
    };
    for (const Case &c : cases) {
        const qx_device dev = device_with(c.ci);
        EXPECT_EQ(qx_default_get_cmap_procs(nullptr, &dev), c.set) << c.what;
    }
    // Null state and device show that the answer belongs to the set itself and is not worked out
    // from the arguments.
    EXPECT_FALSE(cmap_many.is_halftoned(nullptr, nullptr));
    EXPECT_TRUE(cmap_few.is_halftoned(nullptr, nullptr));
    EXPECT_EQ(cmap_few.map_cmyk, cmap_many.map_cmyk);
    EXPECT_EQ(cmap_procs_default, &cmap_many);
}

TEST_F(ColorTest, GrayDirectOnEightBitGray)
{
    qx_device *dev = set_gray8();
    qx_device_color d{};
    cmap_many.map_gray(16380, &d, pgs, dev, 0);
    ASSERT_TRUE(qx_dc_is_pure(&d));
    EXPECT_EQ(d.colors.pure, 0x7fu) << "16380 is the colour value 32767";
    cmap_many.map_gray(frac_1, &d, pgs, dev, 0);
    EXPECT_EQ(d.colors.pure, 0xffu);
    // Pure red on a gray device must collapse to one luminance. The expected value uses the same
    // conversion routine, so this checks that map_rgb goes through it, not the weights themselves.
    cmap_many.map_rgb(frac_1, 0, 0, &d, pgs, dev, 0);
    EXPECT_EQ(d.colors.pure, (qx_color_index)(frac2cv(color_rgb_to_gray(frac_1, 0, 0)) >> 8));
}

// Refuses every other colour, as a device that cannot show it exactly.
int encodes = 0;
// The count is tested before it is incremented: call 0 is refused, call 1 gets the real encoding,
// call 2 is refused again. A caller that retries once therefore succeeds, provided the count
// started out even.
qx_color_index encode_every_other(qx_device *dev, const qx_color_value cv[])
{
    return encodes++ % 2 == 0 ? qx_no_color_index : qx_default_encode_color(dev, cv);
}

TEST_F(ColorTest, DirectProceduresHalftoneWhatTheDeviceCannotEncode)
{
    qx_device *dev = set_gray8();
    // This must follow set_gray8, which installs the default encoder on the device.
    dev->procs.encode_color = encode_every_other;
    using mapper = void (*)(qx_device_color *, qm_state *, qx_device *);
    // The procedures take different arguments, so lambdas without captures wrap them into one
    // pointer type. Every wrapper asks for a mid-tone, and the CMYK one does it with black alone.
    const mapper maps[] = {
        [](qx_device_color *p, qm_state *s, qx_device *v) {
            cmap_many.map_gray(16380, p, s, v, 0);
        },
        [](qx_device_color *p, qm_state *s, qx_device *v) {
            cmap_many.map_rgb(16380, 16380, 16380, p, s, v, 0);
        },
        [](qx_device_color *p, qm_state *s, qx_device *v) {
            cmap_many.map_cmyk(0, 0, 0, 16380, p, s, v, 0);
        },
        [](qx_device_color *p, qm_state *s, qx_device *v) {
            cmap_many.map_rgb_alpha(16380, 16380, 16380, frac_1, p, s, v, 0);
        },
    };
    for (mapper map : maps) {
        qx_device_color d{};
        // Starting from an unset colour means that the purity check below can pass only if the
        // procedure wrote a colour.
        color_unset(&d);
        // The reset keeps the parity right. From an odd count the direct encoding would be
        // accepted at once and the fallback would not be reached.
        encodes = 0;
        map(&d, pgs, dev);
        // The refused direct encoding went on to the halftoning step, which
        // made the colour: never the no-colour index as a pure colour.
        EXPECT_EQ(encodes, 2);
        ASSERT_TRUE(qx_dc_is_pure(&d));
        EXPECT_NE(d.colors.pure, qx_no_color_index);
    }
}

// Maps one colour with the gray or RGB procedure on the CMYK device and
// gives its four encoded bytes.
std::vector<int> bytes_of(const qx_device_color &d)
{
    std::vector<int> v;
    // Bytes come out from the top down, so cyan is index 0 and black index 3: 0xff007f00 gives
    // 255, 0, 127, 0. The colour must be pure, since only the pure index is read.
    for (int shift = 24; shift >= 0; shift -= 8)
        v.push_back((int)((d.colors.pure >> shift) & 0xff));
    return v;
}

TEST_F(ColorTest, GrayTransferOnCmykChangesOnlyBlack)
{
    qx_device *dev = set_cmyk32();
    // A value of -1 marks the colour model as not yet examined. Without it, a result stored
    // earlier could satisfy the opmode check below.
    dev->color_info.opmode = -1;
    auto gray = [&] {
        qx_device_color d{};
        cmap_many.map_gray(8190, &d, pgs, dev, 0);
        EXPECT_TRUE(qx_dc_is_pure(&d));
        return bytes_of(d);
    };
    auto rgb = [&] {
        qx_device_color d{};
        cmap_many.map_rgb(8190, 8190, 8190, &d, pgs, dev, 0);
        EXPECT_TRUE(qx_dc_is_pure(&d));
        return bytes_of(d);
    };
    // The identity results have to be taken before the transfer function is installed, because
    // both lambdas read whatever transfer the state holds when they are called.
    const std::vector<int> gray_identity = gray(), rgb_identity = rgb();
    ASSERT_EQ(qm_settransfer(pgs, colortest::half), 0);
    EXPECT_EQ(dev->color_info.opmode, 1) << "the gray rule checked the model";
    const std::vector<int> gray_half = gray(), rgb_half = rgb();
    // Gray 8190 is a quarter of full scale and becomes black 24570 with no cyan, magenta or
    // yellow. Halving the gray raises black from 0.75 to 0.875 of full scale, while the three
    // other bytes must not move, although the same transfer changes all four for an RGB colour.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(gray_half[i], gray_identity[i]) << "component " << i;
    EXPECT_NE(gray_half[3], gray_identity[3]);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(rgb_half[i], rgb_identity[i]) << "component " << i;
    // Black 24570 through the inverted rule: 32760 - T(8190) = 28665.
    EXPECT_EQ(gray_half[3], frac2cv(28665) >> 8);
}

TEST_F(ColorTest, AdditiveTransferAppliesDirectlyToEveryComponent)
{
    qx_device *dev = set_rgb24();
    ASSERT_EQ(qm_settransfer(pgs, colortest::one_minus), 0);
    qx_device_color d{};
    // Through one_minus, red goes from full to 0, green from 0 to full, and blue stays at the
    // midpoint 16380, which encodes as 0x7f.
    cmap_many.map_rgb(frac_1, 0, 16380, &d, pgs, dev, 0);
    ASSERT_TRUE(qx_dc_is_pure(&d));
    EXPECT_EQ(d.colors.pure, 0x00ff7fu);
}

TEST_F(ColorTest, AlphaGoesThroughTheAlphaProcedure)
{
    qx_device *dev = set_rgb24();
    ASSERT_EQ(qm_setrgbcolor(pgs, 1, 1, 1), 0);
    pgs->alpha = 0x8000;
    ASSERT_EQ(qx_remap_color(pgs), 0);
    ASSERT_TRUE(qx_dc_is_pure(dc()));
    // Each component scaled by the alpha frac 16380: 16380, the value 0x7f.
    EXPECT_EQ(dc()->colors.pure, 0x7f7f7fu);
    // Only alpha changes before the second remap. Getting full white back shows that the first
    // remap scaled the mapped colour and left the client colour as it was.
    pgs->alpha = 0xffff;
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(dc()->colors.pure, 0xffffffu);
    (void)dev;
}

TEST_F(ColorTest, CmykRemapKeepsTheClientColour)
{
    set_cmyk32();
    ASSERT_EQ(qm_setcmykcolor(pgs, 1, 0, 0.5, 0), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    ASSERT_TRUE(qx_dc_is_pure(dc()));
    // The bytes are C, M, Y, K from the top, so yellow 0.5 lands in the third as 0x7f.
    EXPECT_EQ(dc()->colors.pure, 0xff007f00u);
    EXPECT_TRUE(dc()->hl_color_valid);
    // The saved client colour is the exact 0.5, which the device index can no longer give: 0x7f is
    // 127/255, about 0.498.
    EXPECT_EQ(dc()->ccolor.paint_values[2], 0.5f);
}

TEST_F(ColorTest, SeparationAllAndSingleColorants)
{
    qx_device *dev = set_rgb24();
    qm_devicen_color_map &map = pgs->color_component_map;
    map.sep_type = QM_SEP_ALL;
    map.num_components = 1;
    map.num_colorants = 3;
    qx_device_color d{};
    cmap_many.map_separation(frac_1, &d, pgs, dev, 0);
    ASSERT_TRUE(qx_dc_is_pure(&d));
    EXPECT_EQ(d.colors.pure, 0u) << "full tint on an additive device is black";
    map.sep_type = QM_SEP_OTHER;
    // The tint now goes to component 1 alone. It is not inverted as it was for QM_SEP_ALL, so full
    // tint sets the green byte to 0xff.
    map.color_map[0] = 1;
    cmap_many.map_separation(frac_1, &d, pgs, dev, 0);
    EXPECT_EQ(d.colors.pure, 0x00ff00u);
    // An entry of -1 means that the colorant has no device component, so the tint is dropped. As d
    // still holds green from the previous call, the 0 also proves that the colour was rewritten.
    map.color_map[0] = -1;
    cmap_many.map_separation(frac_1, &d, pgs, dev, 0);
    EXPECT_EQ(d.colors.pure, 0u);
}

// ---- Memory devices ----------------------------------------------------------------

struct MemColorTest : ColorTest {
    qx_device_memory *mdev = nullptr;
    void open(const qx_device_memory &proto, int w, int h)
    {
        ASSERT_EQ(qm_make_mem_device_with_copydevice(&mdev, &proto, mem, -1, nullptr), 0);
        // Size and bitmap allocator must be set before the device is made current, because the
        // fill below already writes to the bitmap.
        qx_device_set_width_height(mdev, w, h);
        mdev->bitmap_memory = mem;
        const int code = qm_setdevice_no_erase(pgs, mdev);
        // The retention is dropped once the state has been given the device, and ahead of the
        // assertion, so that a failing code does not skip it.
        qx_device_retain(mdev, false);
        ASSERT_GE(code, 0);
        // The device was set without erasing, so the bitmap is zeroed here. Pixels a test leaves
        // unpainted then read as 0.
        mdev->procs.fill_rectangle(mdev, 0, 0, w, h, 0);
        // With the identity matrix, the user coordinates in fill are pixel coordinates.
        set_matrix(1, 0, 0, 1, 0, 0);
    }
    std::string fill(int w, int h)
    {
        const qm_rect r = {{0, 0}, {(double)w, (double)h}};
        EXPECT_EQ(qm_rectfill(pgs, &r, 1), 0);
        return qmtest::mem_text(mdev);
    }
};

TEST_F(MemColorTest, HalfGrayOnEightBitGray)
{
    // An 8-bit device whose pixel is its gray level.
    qx_device_memory proto = mem_mapped8_device;
    // The prototype is a local copy, so these changes do not reach the shared mem_mapped8_device.
    proto.color_info = qx_dci_gray(8);
    proto.procs.map_rgb_color = nullptr;
    proto.procs.map_color_rgb = nullptr;
    open(proto, 3, 2);
    ASSERT_EQ(qm_setgray(pgs, 0.5), 0);
    EXPECT_EQ(fill(2, 1), "7f 7f 00\n00 00 00\n");
}

TEST_F(MemColorTest, RedOnTwentyFourBitRgb)
{
    open(mem_true24_device, 2, 1);
    ASSERT_EQ(qm_setrgbcolor(pgs, 1, 0, 0), 0);
    EXPECT_EQ(fill(1, 1), "ff0000 000000\n");
    // Reading the raw bytes fixes the order in memory as red, green, blue, independently of how
    // mem_text prints a pixel.
    EXPECT_EQ(mdev->line_ptrs[0][0], 0xff);
    EXPECT_EQ(mdev->line_ptrs[0][1], 0x00);
    EXPECT_EQ(mdev->line_ptrs[0][2], 0x00);
    // Magenta removes green only, giving ff00ff. The two-pixel fill also has to replace the red
    // already painted at the left.
    ASSERT_EQ(qm_setcmykcolor(pgs, 0, 1, 0, 0), 0);
    EXPECT_EQ(fill(2, 1), "ff00ff ff00ff\n");
}

// Counted from before the first conversion: the first remap of each space
// builds exactly one link (and links a pipeline only when the link is
// applied: DeviceRGB on an RGB device is the identity); every remap after it
// allocates nothing and builds no link.
TEST_F(MemColorTest, RemappingBuildsOneLinkAndThenAllocatesNothing)
{
    open(mem_true24_device, 2, 1);
    struct Case {
        const char *space;
        int (*set)(qm_state *);
        long pipelines;       // pipelines the first remap links
        qx_color_index last;  // the last colour, where the link is the identity
    };
    const Case cases[] = {
        {"DeviceRGB", [](qm_state *g) { return qm_setrgbcolor(g, 0, 0, 0); }, 0, 0x0f1500u},
        {"DeviceGray", [](qm_state *g) { return qm_setgray(g, 0); }, 1, 0},
        {"DeviceCMYK", [](qm_state *g) { return qm_setcmykcolor(g, 0, 0, 0, 0); }, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.space);
        // The space is set before the counters are read, so that whatever the setter allocates is
        // not charged to the first remap.
        ASSERT_EQ(c.set(pgs), 0);
        ASSERT_EQ(pgs->cmap_procs, &cmap_many);
        ASSERT_NE(pgs->icc_link_cache, nullptr);
        const qmiccmanage_linkcache *cache = qmicc_linkcache(pgs->icc_link_cache);
        const int links = cache->num_links;
        const long linked = qmcms_pipelines_linked(mem);
        const long allocs = memory.allocations();
        ASSERT_EQ(qx_remap_color(pgs), 0);
        EXPECT_EQ(cache->num_links, links + 1);
        EXPECT_EQ(qmcms_pipelines_linked(mem), linked + c.pipelines);
        EXPECT_GT(memory.allocations(), allocs);  // the link itself
        const long live = memory.live();
        const long after_first = memory.allocations();
        // The moduli 256 and 97 share no factor, so the pair of values repeats only after 24832
        // steps. All 10000 pairs differ, and a remembered previous colour cannot hide an
        // allocation. Writing paint_values directly keeps the colour setters out of the count.
        for (int i = 0; i < 10000; ++i) {
            cc()->paint_values[0] = (float)(i % 256) / 255;
            cc()->paint_values[1] = (float)(i % 97) / 96;
            ASSERT_EQ(qx_remap_color(pgs), 0);
        }
        // An unchanged live count together with an unchanged allocation count means that the loop
        // neither allocated nor freed anything.
        EXPECT_EQ(memory.live(), live);
        EXPECT_EQ(memory.allocations(), after_first);
        EXPECT_EQ(cache->num_links, links + 1);
        EXPECT_EQ(qmcms_pipelines_linked(mem), linked + c.pipelines);
        // The last step is i = 9999: 9999 % 256 is 15, which gives 0x0f, and 9999 % 97 is 8, where
        // 8/96 of 255 is 21.25 and gives 0x15. Blue stays 0, hence 0x0f1500.
        if (c.pipelines == 0)
            EXPECT_EQ(dc()->colors.pure, c.last) << "15/255 and 8/96";
    }
}

}  // namespace
