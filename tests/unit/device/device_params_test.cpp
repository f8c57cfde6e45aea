// Device parameters: check-all-then-apply put_params and get_params.
#include <cstring>

#include "device/device_fixture.h"

namespace {

using devtest::DeviceTest;
using devtest::Params;

// Writes device parameters to a 100 by 100 black and white recorder and reads them back. On the
// way in, a test fills a Params list, switches it to reading, hands it to qm_putdeviceparams and
// looks at the fields of the device; a list with one bad key must leave them all as they were. On
// the way out, Got collects what the device reports and looks up single keys. TearDown compares
// the heap with the baseline, so a test must have released its lists and other devices by then.
struct ParamsTest : DeviceTest {
    qmtest::RecordingDevice *dev = nullptr;
    void SetUp() override
    {
        DeviceTest::SetUp();
        dev = recorder(100, 100, qx_dci_black_and_white());
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override
    {
        // The fixture holds the only reference, so this frees the device before the heap is
        // measured.
        qx_device_retain(dev, false);
        EXPECT_EQ(used(), baseline);
        DeviceTest::TearDown();
    }
};

// A parameter list for put_params and the result it gives.
struct PutCase {
    const char *what;
    // Lambdas without captures convert to this pointer, so each table row carries the code that
    // fills its own list.
    void (*fill)(Params &);
    int code;
};

TEST_F(ParamsTest, RejectedValuesChangeNothing)
{
    // Malformed or contradicting values give a rangecheck and values that are too large a
    // limitcheck. For the huge resolution, 612 points at 1000000 dpi would be 8500000 pixels, more
    // than the 8388608 already refused as HWSize. The PageSize beside the wrong Colors is valid by
    // itself and still must not be applied.
    const PutCase cases[] = {
        {"HWSize [0 10]",
         [](Params &p) {
             p.ints("HWSize", {0, 10});
         },
         qm_error_rangecheck},
        {"HWSize too wide",
         [](Params &p) {
             p.ints("HWSize", {8388608, 10});
         },
         qm_error_limitcheck},
        {"HWResolution 0",
         [](Params &p) {
             p.floats("HWResolution", {0, 72});
         },
         qm_error_rangecheck},
        {"wrong Colors with a PageSize",
         [](Params &p) {
             p.floats("PageSize", {200, 300}).i("Colors", 3);
         },
         qm_error_rangecheck},
        {"TextAlphaBits 3", [](Params &p) { p.i("TextAlphaBits", 3); }, qm_error_rangecheck},
        {"LeadingEdge 4", [](Params &p) { p.i("LeadingEdge", 4); }, qm_error_rangecheck},
        {"Margins of 3",
         [](Params &p) {
             p.floats("Margins", {1, 2, 3});
         },
         qm_error_rangecheck},
        {"ImagingBBox upside down",
         [](Params &p) {
             p.floats("ImagingBBox", {0, 10, 5, 5});
         },
         qm_error_rangecheck},
        {"Separations true", [](Params &p) { p.b("Separations", true); }, qm_error_rangecheck},
        {"another device name", [](Params &p) { p.s("OutputDevice", "other"); },
         qm_error_rangecheck},
        {"PageSize at a huge resolution",
         [](Params &p) {
             p.floats("HWResolution", {1000000, 1000000}).floats("PageSize", {612, 792});
         },
         qm_error_limitcheck},
        {"a ProcessColorModel of another device",
         [](Params &p) { p.s("ProcessColorModel", "DeviceRGB"); }, qm_error_rangecheck},
        {"a typed mistake", [](Params &p) { p.s("UseCIEColor", "yes"); }, qm_error_typecheck},
    };
    for (const PutCase &c : cases) {
        // Each case gets a new list, but the device is shared: the cases stay independent only
        // because a rejected list changes nothing.
        Params p(mem());
        c.fill(p);
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), c.code) << c.what;
        EXPECT_EQ(dev->width, 100) << c.what;
        EXPECT_EQ(dev->height, 100) << c.what;
        EXPECT_EQ(dev->MediaSize[0], 100.0f) << c.what;
        EXPECT_EQ(dev->HWResolution[0], 72.0f) << c.what;
        EXPECT_EQ(dev->color_info.anti_alias.text_bits, 1) << c.what;
        EXPECT_FALSE(dev->ImagingBBox_set) << c.what;
    }
}

// Every key is read; with several bad ones the result is the first failure in
// reading order, whatever order the list holds them in.
TEST_F(ParamsTest, SeveralRejectedKeysGiveTheFirstInReadingOrder)
{
    // Most rows write the key that is read later first, so a result that followed list order would
    // differ. In the first row UseCIEColor would give a typecheck, but HWSize is read before it
    // and gives the limitcheck.
    const PutCase cases[] = {
        {"HWSize before UseCIEColor",
         [](Params &p) {
             p.s("UseCIEColor", "yes").ints("HWSize", {8388608, 10});
         },
         qm_error_limitcheck},
        {"HWResolution before HWSize",
         [](Params &p) {
             p.ints("HWSize", {8388608, 10}).floats("HWResolution", {0, 72});
         },
         qm_error_rangecheck},
        {"UseCIEColor before the read-only Colors",
         [](Params &p) { p.i("Colors", 3).s("UseCIEColor", "yes"); }, qm_error_typecheck},
        {"TextAlphaBits before ImagingBBox",
         [](Params &p) {
             p.floats("ImagingBBox", {0, 10, 5, 5}).s("TextAlphaBits", "4");
         },
         qm_error_typecheck},
    };
    for (const PutCase &c : cases) {
        Params p(mem());
        c.fill(p);
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), c.code) << c.what;
        EXPECT_EQ(dev->width, 100) << c.what;
        EXPECT_FALSE(dev->UseCIEColor) << c.what;
        EXPECT_FALSE(dev->ImagingBBox_set) << c.what;
    }
}

TEST_F(ParamsTest, AcceptedValuesAreApplied)
{
    {
        Params p(mem());
        // Colors and Name are read-only, but are accepted when they repeat what the device already
        // has. TextAlphaBits 4 is accepted too, then reduced to what the depth allows.
        p.floats("PageSize", {612, 792})
            .i("Colors", 1)
            .s("Name", "recording")
            .i("TextAlphaBits", 4);
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 0);
    }
    // At 72 dpi a point is a pixel, so the size in pixels equals the PageSize.
    EXPECT_EQ(dev->width, 612);
    EXPECT_EQ(dev->height, 792);
    EXPECT_EQ(dev->color_info.anti_alias.text_bits, 1) << "a 1-bit device keeps 1 alpha bit";
    {
        Params p(mem());
        p.floats("PageSize", {100, 100}).floats(".MediaSize", {200, 300});
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 0);
    }
    EXPECT_EQ(dev->width, 200) << ".MediaSize wins over PageSize";
    EXPECT_EQ(dev->height, 300);
    {
        Params p(mem());
        p.floats("ImagingBBox", {1, 2, 3, 4}).b(".IgnoreNumCopies", true);
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 0);
    }
    EXPECT_TRUE(dev->ImagingBBox_set);
    EXPECT_EQ(dev->ImagingBBox[3], 4.0f);
    EXPECT_TRUE(dev->IgnoreNumCopies);
    {
        Params p(mem());
        // A null value is how a list takes the box away again; leaving the key out would keep it.
        p.null("ImagingBBox");
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 0);
    }
    EXPECT_FALSE(dev->ImagingBBox_set);
}

TEST_F(ParamsTest, HWSizeZeroOnAZeroSizedDevice)
{
    // HWSize [0 10] is refused on the 100 by 100 device. Here zero is the current size, and
    // repeating the current value is accepted.
    dev->width = dev->height = 0;
    Params p(mem());
    p.ints("HWSize", {0, 0});
    EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 0);
}

TEST_F(ParamsTest, GeometryChangeClosesAnOpenDeviceAndAsksForReopen)
{
    ASSERT_EQ(qm_opendevice(dev), 1);
    {
        Params p(mem());
        p.i("LeadingEdge", 1);
        // The 1 tells the caller that the device was closed and has to be opened again before use.
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 1);
    }
    EXPECT_FALSE(dev->is_open);
    // The stored value holds the edge number together with a bit that marks it as set.
    EXPECT_EQ(dev->LeadingEdge, 1 | QX_LEADINGEDGE_SET_MASK);
    {
        Params p(mem());
        p.floats("PageSize", {612, 792});
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 0) << "already closed";
    }
    // The media stays 612 by 792 points, but with edge 1 the device is 792 pixels wide and 612
    // high.
    EXPECT_EQ(dev->width, 792) << "edge 1 swaps the pixel size from the media";
    EXPECT_EQ(dev->height, 612);
}

TEST_F(ParamsTest, LockSafetyParams)
{
    {
        Params p(mem());
        // The lock and the profile come in one list, and the profile is still accepted: the lock
        // holds for the lists that follow.
        p.b(".LockSafetyParams", true).s("OutputICCProfile", "first.icc");
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 0);
    }
    EXPECT_TRUE(dev->LockSafetyParams);
    EXPECT_STREQ(dev->color_info.icc_profile, "first.icc");
    // Under the lock a value is refused only if it would change something; repeating the current
    // profile or the lock itself gives 0.
    const PutCase cases[] = {
        {"unlock", [](Params &p) { p.b(".LockSafetyParams", false); }, qm_error_invalidaccess},
        {"another profile", [](Params &p) { p.s("OutputICCProfile", "other.icc"); },
         qm_error_invalidaccess},
        {"the same profile", [](Params &p) { p.s("OutputICCProfile", "first.icc"); }, 0},
        {"keep locked", [](Params &p) { p.b(".LockSafetyParams", true); }, 0},
    };
    for (const PutCase &c : cases) {
        Params p(mem());
        c.fill(p);
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), c.code) << c.what;
        // This is checked after the accepted rows as well, so no row can unlock the device for the
        // next one.
        EXPECT_TRUE(dev->LockSafetyParams) << c.what;
        EXPECT_STREQ(dev->color_info.icc_profile, "first.icc") << c.what;
    }
}

TEST_F(ParamsTest, OutputICCProfileIsAppliedWithTheRest)
{
    {
        Params p(mem());
        // The profile is valid, but 8 bits per pixel contradicts the 1-bit device, so the list
        // fails as a whole.
        p.s("OutputICCProfile", "new.icc").i("BitsPerPixel", 8);
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), qm_error_rangecheck);
    }
    EXPECT_STREQ(dev->color_info.icc_profile, "") << "a failing later key leaves it unchanged";
    {
        Params p(mem());
        // 260 characters are one too many, and the name is refused rather than cut; the 259 tried
        // next are kept in full.
        p.s("OutputICCProfile", std::string(260, 'x'));
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), qm_error_limitcheck);
    }
    EXPECT_STREQ(dev->color_info.icc_profile, "");
    {
        Params p(mem());
        p.s("OutputICCProfile", std::string(259, 'y'));
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 0);
    }
    EXPECT_EQ(std::strlen(dev->color_info.icc_profile), 259u);
}

// Reads back what get_params wrote.
struct Got {
    // Tests read arrays, strings and nulls straight from this list, since i() covers only
    // integers.
    qm_c_param_list list;
    explicit Got(qm_memory_t *mem, qx_device *dev, bool request_palette = false)
    {
        qm_c_param_list_write(&list, mem);
        // The request has to be in the list before the device fills it, because the device looks
        // there to see whether the palette is wanted.
        if (request_palette)
            param_request(&list, "HWColorMap");
        EXPECT_EQ(qm_getdeviceparams(dev, &list), 0);
        qm_c_param_list_read(&list);
    }
    ~Got() { qm_c_param_list_release(&list); }
    int i(const char *key)
    {
        long v = -12345;
        int code = param_read_long(&list, key, &v);
        // Three outcomes stay apart: the value itself, -999 for a key that is absent (code 1), and
        // the negative error code.
        return code == 0 ? (int)v : code == 1 ? -999 : code;
    }
};

TEST_F(ParamsTest, GetParamsByColourModel)
{
    {
        Got g(mem(), dev);
        EXPECT_EQ(g.i("Colors"), 1);
        // One bit gives two gray levels.
        EXPECT_EQ(g.i("GrayValues"), 2);
        EXPECT_EQ(g.i("RedValues"), -999) << "gray devices write no RedValues";
        EXPECT_EQ(g.i("ColorValues"), -999);
        qm_param_int_array hw{};
        ASSERT_EQ(param_read_int_array(&g.list, "HWSize", &hw), 0);
        EXPECT_EQ(hw.data[0], 100);
        qm_param_string name{};
        ASSERT_EQ(param_read_name(&g.list, "OutputDevice", &name), 0);
        EXPECT_EQ(std::string((const char *)name.data, name.size), "recording");
        // A box that is not set is still reported, as a null, which can be written back as it is.
        EXPECT_EQ(param_read_null(&g.list, "ImagingBBox"), 0);
    }
    {
        Got g(mem(), dev, true);
        qm_param_string map{};
        ASSERT_EQ(param_read_string(&g.list, "HWColorMap", &map), 0);
        // The palette has one byte for each of the 2 pixel values: 0 is black and 1 is white.
        ASSERT_EQ(map.size, 2u);
        EXPECT_EQ(map.data[0], 0x00);
        EXPECT_EQ(map.data[1], 0xff);
    }
    qmtest::RecordingDevice *rgb = recorder(10, 10, qx_dci_rgb(24, 255, 256));
    // The device can turn its pixels back into RGB, so the palette missing below is due to the
    // depth of 24 bits.
    rgb->procs.map_color_rgb = qx_default_rgb_map_color_rgb;
    {
        Got g(mem(), rgb, true);
        EXPECT_EQ(g.i("RedValues"), 256);
        // 256 levels in each of 3 components: 256 * 256 * 256 = 16777216.
        EXPECT_EQ(g.i("ColorValues"), 16777216);
        qm_param_string map{};
        EXPECT_EQ(param_read_string(&g.list, "HWColorMap", &map), 1) << "no palette above 8 bits";
    }
    // This device is not the one of the fixture, so it has to go before TearDown measures the
    // heap.
    qx_device_retain(rgb, false);
}

TEST_F(ParamsTest, RoundTripOfEveryParameterIsAccepted)
{
    qm_c_param_list list;
    qm_c_param_list_write(&list, mem());
    ASSERT_EQ(qm_getdeviceparams(dev, &list), 0);
    // The same list turns from output into input. The read-only keys pass because they repeat the
    // values of the device.
    qm_c_param_list_read(&list);
    EXPECT_EQ(qm_putdeviceparams(dev, &list), 0);
    qm_c_param_list_release(&list);
    EXPECT_EQ(dev->width, 100);
}

TEST_F(ParamsTest, ParamsOfAPrototypeOutliveItsTemporaryCopy)
{
    qm_c_param_list list;
    qm_c_param_list_write(&list, mem());
    // The parameters come from a temporary copy of the prototype, which is gone when the call
    // returns. The list must therefore own the arrays and strings that are read below.
    ASSERT_EQ(qm_get_device_or_hw_params(&qdev_nullpage_device, &list, false), 0);
    qm_c_param_list_read(&list);
    qm_param_float_array ps{};
    ASSERT_EQ(param_read_float_array(&list, "PageSize", &ps), 0);
    EXPECT_EQ(ps.data[0], 72.0f);
    qm_param_string icc{};
    ASSERT_EQ(param_read_string(&list, "OutputICCProfile", &icc), 0);
    EXPECT_EQ(icc.size, 0u);
    qm_c_param_list_release(&list);
}

TEST_F(ParamsTest, InputMediaDictionary)
{
    qm_c_param_list list;
    qm_c_param_list_write(&list, mem());
    qm_param_dict media{};
    // The dictionary is opened for 2 entries, and the entries written next carry the integer keys
    // 0 and 1.
    ASSERT_EQ(qdev_begin_input_media(&list, &media, 2), 0);
    ASSERT_EQ(qdev_write_input_page_size(0, &media, 612, 792), 0);
    // The four numbers are a range of sizes, from 100 by 200 to 300 by 400.
    qdev_media_info range{{100, 200, 300, 400}, "white", 75.0f, nullptr};
    ASSERT_EQ(qdev_write_input_media(1, &media, &range), 0);
    // Ending the dictionary completes it in the list, so this has to happen before the list is
    // switched to reading.
    ASSERT_EQ(qdev_end_input_media(&list, &media), 0);
    qm_c_param_list_read(&list);
    qm_param_dict rd{};
    ASSERT_EQ(param_begin_read_collection(&list, "InputAttributes", &rd,
                                          qm_param_collection_dict_int_keys),
              0);
    EXPECT_EQ(rd.size, 2u);
    qm_param_dict e0{}, e1{};
    // The integer keys are looked up by their decimal text, so entry 0 is found as "0".
    ASSERT_EQ(param_begin_read_collection(rd.list, "0", &e0, qm_param_collection_dict_any), 0);
    qm_param_float_array ps{};
    ASSERT_EQ(param_read_float_array(e0.list, "PageSize", &ps), 0);
    EXPECT_EQ(ps.size, 2u) << "a single size is written as 2 values";
    ASSERT_EQ(param_begin_read_collection(rd.list, "1", &e1, qm_param_collection_dict_any), 0);
    ASSERT_EQ(param_read_float_array(e1.list, "PageSize", &ps), 0);
    // A real range keeps its four values, where the single size above was reduced to two.
    EXPECT_EQ(ps.size, 4u);
    qm_param_string color{};
    ASSERT_EQ(param_read_string(e1.list, "MediaColor", &color), 0);
    EXPECT_EQ(std::string((const char *)color.data, color.size), "white");
    // The nested dictionaries go with the outer list; the baseline check in TearDown relies on
    // that.
    qm_c_param_list_release(&list);
}

TEST_F(ParamsTest, NormalizeAntiAliasBits)
{
    // The first argument is the highest component value and limits the bits asked for: 1 fits in 1
    // bit, so 4 becomes 1; 255 needs 8, so 4 stays; 3 needs 2, so 4 becomes 2.
    EXPECT_EQ(param_normalize_anti_alias_bits(1, 4), 1);
    EXPECT_EQ(param_normalize_anti_alias_bits(255, 4), 4);
    EXPECT_EQ(param_normalize_anti_alias_bits(3, 4), 2);
}

}  // namespace
