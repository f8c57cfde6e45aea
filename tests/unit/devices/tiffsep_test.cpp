// The spot-colour CMYK capture of the separation devices and the parts of
// tiffsep and tiffsep1 that no page shows: separation file names and a
// tiffsep1 page with no thresholds.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "color/color_fixture.h"
#include "device/device_fixture.h"
#include "devices/spot_capture.h"
#include "devices/tiff_device.h"

namespace {

// Calls the separation devices' helpers and procedures directly and compares their results,
// without rendering a page. CaptureTest feeds one colour through the CMYK capture and looks at the
// slots of eq; TiffsepTest copies a device prototype into dev and checks file names, colour
// encoding and a refused tiffsep1 page. Both fixtures keep what a test makes in a member, so
// TearDown can release it even after a failed assertion. That member holds one object, so a test
// makes at most one colour space or device.
struct CaptureTest : colortest::ColorTest {
    spot_equivalent_cmyk_colors eq{};
    qm_color_space *space = nullptr;
    void TearDown() override
    {
        // The space was allocated from the fixture's mem, so its reference is dropped before the
        // base class tears down.
        if (space != nullptr)
            rc_decrement(space, "test");
        ColorTest::TearDown();
    }
    int capture(qm_color_space *pcs, std::initializer_list<float> values, int spot)
    {
        space = pcs;
        qm_client_color cc{};
        int i = 0;
        for (float v : values)
            cc.paint_values[i++] = v;
        return capture_spot_equivalent_cmyk_colors(pgs->device, pgs, &cc, pcs, spot, &eq);
    }
};

TEST_F(CaptureTest, CmykIsRecordedAsFracsForItsSpot)
{
    set_cmyk32();
    ASSERT_EQ(capture(qm_cspace_new_DeviceCMYK(mem), {0.25f, 0.5f, 0, 1}, 1), 0);
    // The spot number indexes the table directly: capturing spot 1 must leave slot 0 untouched.
    EXPECT_FALSE(eq.color[0].color_info_valid);
    ASSERT_TRUE(eq.color[1].color_info_valid);
    EXPECT_EQ(eq.color[1].c, qx_unit_frac(0.25f));
    EXPECT_EQ(eq.color[1].m, qx_unit_frac(0.5f));
    EXPECT_EQ(eq.color[1].y, 0);
    EXPECT_EQ(eq.color[1].k, frac_1);
    EXPECT_EQ(log.size(), 0u) << "the real device is not painted";
}

TEST_F(CaptureTest, GrayRecordsBlackAsOneLessGray)
{
    set_cmyk32();
    ASSERT_EQ(capture(qm_cspace_new_DeviceGray(mem), {0.25f}, 0), 0);
    ASSERT_TRUE(eq.color[0].color_info_valid);
    EXPECT_EQ(eq.color[0].c, 0);
    // Gray 0.25 is 75% black: k is the complement taken in fracs, and no other ink is used for it.
    EXPECT_EQ(eq.color[0].k, frac_1 - qx_unit_frac(0.25f));
}

TEST_F(CaptureTest, AllKnownOnlyWhenEverySpotIs)
{
    // With a count of 0 no slot is looked at, so the answer is true although nothing is valid yet.
    EXPECT_TRUE(check_all_colors_known(0, &eq));
    eq.color[0].color_info_valid = true;
    EXPECT_TRUE(check_all_colors_known(1, &eq));
    EXPECT_FALSE(check_all_colors_known(2, &eq));
}

TEST_F(CaptureTest, UpdatesOnADeviceWithoutSpotsEndAtOnce)
{
    set_cmyk32();
    devn_params_t devn{};
    update_spot_equivalent_cmyk_colors(pgs->device, pgs, &devn, &eq);
    EXPECT_TRUE(eq.all_color_info_valid);
    // With a spot and a space that names none, nothing is captured.
    spot_equivalent_cmyk_colors eq2{};
    byte gold[] = {'G', 'o', 'l', 'd'};
    devn.separations.num_separations = 1;
    devn.separations.names[0] = {4, gold};
    update_spot_equivalent_cmyk_colors(pgs->device, pgs, &devn, &eq2);
    EXPECT_FALSE(eq2.all_color_info_valid);
    EXPECT_FALSE(eq2.color[0].color_info_valid);
}

struct TiffsepTest : devtest::DeviceTest {
    std::string dir;
    qx_device *dev = nullptr;
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(qm_iodev_init(mem()), 0);
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qm_tiffsep_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (dev != nullptr) {
            // The file name tests never open their device, so closing depends on is_open, while
            // the reference is dropped either way.
            if (dev->is_open)
                qm_closedevice(dev);
            qx_device_retain(dev, false);
        }
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        DeviceTest::TearDown();
    }
    qx_device_tiffsep *make(const qx_device_tiffsep &proto, const std::string &out)
    {
        EXPECT_EQ(qm_copydevice(&dev, &proto, mem()), 0);
        auto *d = static_cast<qx_device_tiffsep *>(dev);
        std::snprintf(d->fname, sizeof d->fname, "%s", out.c_str());
        return d;
    }
    static void add_spot(qx_device_tiffsep *d, const std::string &name)
    {
        // ASSERT_EQ needs a function returning void; on failure it leaves this helper, not the
        // test that called it.
        ASSERT_EQ(devn_get_color_comp_index(d, &d->devn_params, &d->equiv_cmyk_colors, name.data(),
                                            (int)name.size(), 1, 2) >= 0,
                  true);
    }
    static std::string name(qx_device_tiffsep *d, int sep, bool use_name, int *code = nullptr)
    {
        char buf[QX_OUTPUT_FILE_NAME_SIZE] = {};
        const int c = create_separation_file_name(d, buf, sizeof buf, sep, use_name);
        if (code != nullptr)
            *code = c;
        return c < 0 ? "" : buf;
    }
};

TEST_F(TiffsepTest, SeparationFileNames)
{
    // The upper-case extension is recognised and replaced by .tif. Components 0 to 3 are the
    // process colours, so the first spot is 4 and is numbered s0.
    qx_device_tiffsep *d = make(qdev_tiffsep_device, "page.TIF");
    add_spot(d, "A/B:C");
    EXPECT_EQ(name(d, 0, false), "page.Cyan.tif");
    EXPECT_EQ(name(d, 3, true), "page(Black).tif");
    EXPECT_EQ(name(d, 4, false), "page.s0.tif");
    EXPECT_EQ(name(d, 4, true), "page(A_B_C).tif");
    // The doubled percent sign leaves p%03d in fname. The page number is PageCount + 1, so 6 gives
    // 007, and a name without an extension still gets .tif.
    std::snprintf(d->fname, sizeof d->fname, "p%%03d");
    d->PageCount = 6;
    EXPECT_EQ(name(d, 1, false), "p007.Magenta.tif");
    int code = 0;
    // A long spot name is kept whole while it fits; a base that leaves no
    // room is refused.
    add_spot(d, std::string(250, 'x'));
    // The result is 2 + 250 + 5 = 257 characters, which must fit the buffer together with its
    // terminator.
    std::snprintf(d->fname, sizeof d->fname, "o.tif");
    EXPECT_EQ(name(d, 5, true, &code), "o(" + std::string(250, 'x') + ").tif") << code;
    std::snprintf(d->fname, sizeof d->fname, "%s", std::string(250, 'b').c_str());
    EXPECT_EQ(name(d, 5, true, &code), "");
    EXPECT_EQ(code, qm_error_rangecheck);
    for (const char *bad : {"%pipe%cat", "-", "|lpr"}) {
        std::snprintf(d->fname, sizeof d->fname, "%s", bad);
        name(d, 0, false, &code);
        EXPECT_EQ(code, qm_error_rangecheck) << bad;
    }
}

TEST_F(TiffsepTest, ColoursAreCompressedAndShownAsRgb)
{
    qx_device_tiffsep *d = make(qdev_tiffsep_device, "c.tif");
    const qx_color_value cyan[4] = {0xffff, 0, 0, 0}, black[4] = {0, 0, 0, 0xffff};
    const qx_color_index ci = d->procs.encode_color(d, cyan);
    EXPECT_EQ(ci, 0xFF000000000000FFull) << "the first map of components 0 to 6";
    // Starting at 1, a value neither test colour maps to, makes an entry that was not written show
    // up.
    qx_color_value rgb[3] = {1, 1, 1};
    EXPECT_EQ(d->procs.map_color_rgb(d, ci, rgb), 0);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{0, 0xffff, 0xffff}));
    EXPECT_EQ(d->procs.map_color_rgb(d, d->procs.encode_color(d, black), rgb), 0);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{0, 0, 0}));
}

TEST_F(TiffsepTest, Tiffsep1PageWithoutThresholdsIsARangecheck)
{
    qx_device_tiffsep *d = make(qdev_tiffsep1_device, dir + "/out.tif");
    ASSERT_GE(qm_opendevice(d), 0);
    EXPECT_EQ(d->procs.fill_path, sep1_fill_path);
    EXPECT_EQ(d->procs.output_page(d, 1, true), qm_error_rangecheck);
    EXPECT_EQ(access((dir + "/out(Cyan).tif").c_str(), F_OK), -1) << "nothing written";
    // The main file is looked for after closing, since the close is what removes it; TearDown
    // tests is_open before closing again.
    qm_closedevice(d);
    EXPECT_EQ(access((dir + "/out.tif").c_str(), F_OK), -1)
        << "the empty main file it made is gone";
}

}  // namespace
