// The separation devices spotcmyk and devicen driven directly: their DeviceN
// parameters, the colorant lookup that adds spots, the colour encoding, the
// repacking of fields and the raw-to-PCX conversion. Every device is
// finalised at the end and must leave no memory behind (the separation
// names included).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "color/devicen_params.h"
#include "device/device_fixture.h"
#include "devices/raster_file.h"
#include "stream/iodev.h"

namespace {

using bytes = std::string;

// Each value is cast to char, so bytes above 127 can be written as plain ints. Zeros are kept,
// because the string carries its own length.
bytes B(std::initializer_list<int> v)
{
    bytes s;
    for (int c : v)
        s.push_back((char)c);
    return s;
}

// Base of the tests below. Devices made through make() are recorded in devices, and TearDown
// releases them before comparing memory use with baseline, so a test has no release of its own to
// do. put() drives the parameters, index() and separations() look at the outcome, and file() and
// write() exchange raw bytes with the temporary directory.
struct SeparationTest : devtest::DeviceTest {
    std::string dir;
    std::vector<qx_device *> devices;

    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(qm_iodev_init(mem()), 0);
        char tmpl[] = "/tmp/qm_sep_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Taken after qm_iodev_init, so that whatever the io devices allocated is not counted as a
        // leak in TearDown.
        baseline = used();
    }
    void TearDown() override
    {
        // The devices have to go before used() is read, and while the base fixture's allocator
        // still exists.
        for (qx_device *d : devices)
            qx_device_retain(d, false);
        EXPECT_EQ(used(), baseline) << "devices and their names freed";
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        DeviceTest::TearDown();
    }
    std::string path(const std::string &leaf) { return dir + "/" + leaf; }
    // Copies the prototype, so parameter changes in one test do not reach the next. The devicen
    // prototype is passed through the same type, which lets one helper serve both devices.
    qx_device_spotcmyk *make(const qx_device_spotcmyk &proto)
    {
        qx_device *dev = nullptr;
        EXPECT_EQ(qm_copydevice(&dev, &proto, mem()), 0);
        if (dev != nullptr)
            devices.push_back(dev);
        return static_cast<qx_device_spotcmyk *>(dev);
    }
    // Puts names under key (and what more adds) on dev.
    int put(qx_device *dev,
            const std::vector<std::pair<std::string, std::vector<std::string>>> &names,
            const std::function<void(devtest::Params &)> &more = {})
    {
        devtest::Params p(mem());
        // Holds the string arrays that the parameter list was given, until put_params has
        // returned. When keep grows, the inner vectors are moved and their buffers stay put, so
        // pointers taken earlier remain valid. The characters themselves belong to names.
        std::vector<std::vector<qm_param_string>> keep;
        for (auto &[key, list] : names) {
            keep.emplace_back();
            for (auto &n : list)
                keep.back().push_back({(const uint8_t *)n.data(), (unsigned)n.size(), false});
            qm_param_string_array a{keep.back().data(), (unsigned)keep.back().size(), false};
            EXPECT_EQ(param_write_name_array(p.pl(), key.c_str(), &a), 0);
        }
        // Runs before the list is read, so the names and the extra values reach the device in a
        // single put_params call. The rollback test depends on that.
        if (more)
            more(p);
        return dev->procs.put_params(dev, p.read());
    }
    static std::vector<std::string> separations(qx_device_spotcmyk *d)
    {
        // Names are copied by their stored size, with no reliance on a terminator.
        std::vector<std::string> v;
        const qx_devn_separations &s = d->devn_params.separations;
        for (int i = 0; i < s.num_separations; ++i)
            v.emplace_back((const char *)s.names[i].data, (size_t)s.names[i].size);
        return v;
    }
    // The default type of 1 lets an unknown name be added as a spot; with type 0 the lookup only
    // finds names already known.
    static int index(qx_device *d, const std::string &name, int type = 1)
    {
        return d->procs.get_color_comp_index(d, name.data(), (int)name.size(), type);
    }
    // A file that cannot be opened gives an empty string, so the fault shows up in the caller's
    // comparison.
    bytes file(const std::string &name)
    {
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The temporary stream is closed at the end of the statement, so the data is in the file
    // before a device opens it. An existing file is truncated, which lets a test reuse one name.
    void write(const std::string &name, const bytes &data)
    {
        std::ofstream(name, std::ios::binary) << data;
    }
};

TEST_F(SeparationTest, SeparationColorNamesAddOnlySpotsAndOrderMapsThem)
{
    qx_device_spotcmyk *d = make(qdev_spotcmyk_device);
    // Cyan is already a process colorant and is passed over. Orange becomes the first spot and
    // gets index 4, after the four process colorants 0 to 3.
    ASSERT_EQ(put(d, {{"SeparationColorNames", {"Cyan", "Orange"}}}), 0);
    EXPECT_EQ(separations(d), std::vector<std::string>{"Orange"});
    EXPECT_EQ(index(d, "Orange"), 4);
    ASSERT_EQ(put(d, {{"SeparationOrder", {"Orange", "Black"}}}), 0);
    // Indexed by colorant number, giving the output position. With the order Orange, Black,
    // colorant 4 goes to 0 and colorant 3 (Black) to 1.
    const int *map = d->devn_params.separation_order_map;
    EXPECT_EQ(map[4], 0);
    EXPECT_EQ(map[3], 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(map[i], QX_DEVN_NOT_IMAGED) << i;
    EXPECT_EQ(d->color_info.num_components, 2);
    // Lookups now answer with the mapped position, so Orange moves from 4 to 0. A known colorant
    // left out of the order gives QX_DEVN_NOT_IMAGED, which is distinct from the -1 for an unknown
    // name.
    EXPECT_EQ(index(d, "Orange"), 0);
    EXPECT_EQ(index(d, "Black"), 1);
    EXPECT_EQ(index(d, "Cyan"), QX_DEVN_NOT_IMAGED);
    EXPECT_EQ(index(d, "Gold"), -1) << "no spot is added under a SeparationOrder";
    // CMYK lands on the ordered components only.
    frac out[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    // Black's 400 goes to position 1. The other three inks have no position and are dropped, and
    // Orange at position 0 gets nothing from CMYK.
    d->procs.get_color_mapping_procs(d)->map_cmyk(d, 100, 200, 300, 400, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 400);
}

TEST_F(SeparationTest, CountsAndTheirErrors)
{
    qx_device_spotcmyk *d = make(qdev_spotcmyk_device);
    // Too large a count is reduced and not refused: 100 becomes 58, and 4 + 58 gives 62 one-bit
    // components, held in a depth of 64. Below, 4 + 2 gives 6 components in a depth of 8.
    EXPECT_EQ(put(d, {}, [](devtest::Params &p) { p.i("PageSpotColors", 100); }), 0);
    EXPECT_EQ(d->devn_params.page_spot_colors, 58);
    EXPECT_EQ(d->color_info.num_components, 62);
    EXPECT_EQ(d->color_info.depth, 64);
    EXPECT_EQ(put(d, {}, [](devtest::Params &p) { p.i("PageSpotColors", 2); }), 0);
    EXPECT_EQ(d->color_info.num_components, 6);
    EXPECT_EQ(d->color_info.depth, 8);
    const std::vector<std::string> many(65, "Orange");
    struct {
        std::vector<std::pair<std::string, std::vector<std::string>>> names;
        // Null for the cases made of names alone; no integer is put then, and the failure message
        // falls back on the first list's key.
        const char *key;
        int value;
    } bad[] = {
        {{}, "PageSpotColors", -2},
        {{}, "MaxSeparations", 0},
        {{}, "MaxSeparations", 65},
        {{{"SeparationColorNames", many}}, nullptr, 0},
        {{{"SeparationOrder", many}}, nullptr, 0},
        {{{"SeparationColorNames", {"Orange"}}, {"SeparationOrder", {"Cyan", "Bogus"}}},
         nullptr,
         0},
    };
    for (auto &c : bad) {
        EXPECT_EQ(put(d, c.names,
                      [&](devtest::Params &p) {
                          if (c.key)
                              p.i(c.key, c.value);
                      }),
                  qm_error_rangecheck)
            << (c.key ? c.key : c.names[0].first);
        // The state expected is that of the last good put, with two spots. All cases share one
        // device, so anything a refused put left behind would also show in later rounds.
        EXPECT_EQ(d->color_info.num_components, 6);
        EXPECT_EQ(d->devn_params.page_spot_colors, 2);
        EXPECT_TRUE(separations(d).empty());
    }
    // The component count follows the new maximum, going from 6 to 8 although PageSpotColors is
    // not put again.
    EXPECT_EQ(put(d, {}, [](devtest::Params &p) { p.i("MaxSeparations", 8); }), 0);
    EXPECT_EQ(d->color_info.max_components, 8);
    EXPECT_EQ(d->color_info.num_components, 8);
}

TEST_F(SeparationTest, AFailingPrinterPutLeavesTheDeviceAsItWas)
{
    qx_device_spotcmyk *d = make(qdev_spotcmyk_device);
    ASSERT_EQ(put(d, {{"SeparationColorNames", {"Gold"}}},
                  [](devtest::Params &p) { p.i("PageSpotColors", 1); }),
              0);
    // A copy by value, since the device's own structure is what the refused put might alter.
    const qx_device_color_info before = d->color_info;
    const int map4 = d->devn_params.separation_order_map[4];
    // The DeviceN part is good; the printer's resolution is not.
    EXPECT_LT(put(d, {{"SeparationColorNames", {"Orange", "Silver"}}},
                  [](devtest::Params &p) {
                      p.floats("HWResolution", {-1, 72});
                  }),
              0);
    // Checks names and counts together: the old list must be back, with Gold still in it, and the
    // map, depth and spot count must still agree with that list.
    EXPECT_EQ(separations(d), std::vector<std::string>{"Gold"});
    EXPECT_EQ(d->color_info.num_components, before.num_components);
    EXPECT_EQ(d->color_info.depth, before.depth);
    EXPECT_EQ(d->devn_params.separation_order_map[4], map4);
    EXPECT_EQ(d->devn_params.page_spot_colors, 1);
}

TEST_F(SeparationTest, SpotsAreAddedWhilePaintingAsRoomAllows)
{
    qx_device_spotcmyk *d = make(qdev_spotcmyk_device);
    // Two spots make six components, so indices 4 and 5 are free. Gold and Silver take them, and
    // Copper, the third, has no component left.
    ASSERT_EQ(put(d, {}, [](devtest::Params &p) { p.i("PageSpotColors", 2); }), 0);
    EXPECT_EQ(index(d, "Gold"), 4);
    EXPECT_EQ(index(d, "Silver"), 5);
    EXPECT_EQ(index(d, "Gold"), 4) << "found again, not added twice";
    EXPECT_EQ(index(d, "Copper"), QX_DEVN_NOT_IMAGED) << "kept but beyond the components";
    EXPECT_EQ(index(d, "Lead", 0), -1) << "only Separation and DeviceN colorants are added";
    // Type 0 stops only the adding; a process colorant is still found by its name.
    EXPECT_EQ(index(d, "Magenta", 0), 1);
    // Copper is listed although it is not imaged, while Lead, asked for with type 0, left no
    // trace.
    EXPECT_EQ(separations(d), (std::vector<std::string>{"Gold", "Silver", "Copper"}));
}

TEST_F(SeparationTest, CopiedParametersAreTheCopysOwn)
{
    qx_device_spotcmyk *from = make(qdev_devicen_device);
    ASSERT_EQ(put(from, {{"SeparationColorNames", {"A", "B"}}},
                  [](devtest::Params &p) { p.i("PageSpotColors", 14); }),
              0);
    std::vector<qx_color_value> v(16, 0);
    v[11] = v[12] = 0x8000;
    // The compressed colour is decoded with the help of the list kept in the device's parameters.
    // Decoding it further down on the other device therefore shows that the list's contents were
    // copied.
    const qx_color_index c = devn_encode_compressed_color(from, v.data(), &from->devn_params);
    qx_device_spotcmyk *to = make(qdev_devicen_device);
    // Set by the test itself, so that both devices describe their components alike before the copy
    // and the decoding.
    to->color_info = from->color_info;
    ASSERT_EQ(devn_copy_params(from, to), 0);
    EXPECT_EQ(separations(to), (std::vector<std::string>{"A", "B"}));
    // Both devices are released in TearDown, so names or lists shared between them would be freed
    // twice.
    EXPECT_NE(to->devn_params.separations.names[0].data,
              from->devn_params.separations.names[0].data);
    EXPECT_NE(to->devn_params.compressed_color_list, from->devn_params.compressed_color_list);
    EXPECT_EQ(to->devn_params.page_spot_colors, 14);
    // Filled with 1, so that the zero expected in back[0] must have been written by the decoder.
    std::vector<qx_color_value> back(16, 1);
    EXPECT_EQ(devn_decode_compressed_color(to, c, back.data(), &to->devn_params), 0);
    // Eight bits survive the encoding: 0x8000 keeps 0x80, which is repeated in both bytes on the
    // way back.
    EXPECT_EQ(back[11], 0x8080);
    EXPECT_EQ(back[0], 0);
}

TEST_F(SeparationTest, EquivalentCmykEntriesOfNewSpotsBecomeInvalid)
{
    qx_device_spotcmyk *d = make(qdev_spotcmyk_device);
    qx_equivalent_cmyk_color_params eq{};
    eq.all_color_info_valid = true;
    // Every entry starts out valid, so a cleared flag can only come from the lookup.
    for (auto &c : eq.color)
        c.color_info_valid = true;
    EXPECT_EQ(devn_get_color_comp_index(d, &d->devn_params, &eq, "Gold", 4, 1, 2), 64);
    EXPECT_FALSE(eq.all_color_info_valid);
    // Entries are numbered by spot and not by component: Gold, the first spot, resets entry 0 and
    // leaves entry 1 alone.
    EXPECT_FALSE(eq.color[0].color_info_valid);
    EXPECT_TRUE(eq.color[1].color_info_valid);
}

TEST_F(SeparationTest, ColourIndexOfTheComponentsTopBits)
{
    qx_device_spotcmyk *s = make(qdev_spotcmyk_device);
    const qx_color_value cmyk[4] = {0xffff, 0, 0x8000, 0x7fff};
    // One bit per component, the first one highest. The values give 1, 0, 1, 0, which is 0xA;
    // 0x7fff falls just short of setting its bit.
    EXPECT_EQ(s->procs.encode_color(s, cmyk), 0xAu);
    qx_color_value back[4];
    EXPECT_EQ(s->procs.decode_color(s, 0xA, back), 0);
    // A set bit decodes to 0x8000, so the full 0xffff that went in does not come back.
    EXPECT_EQ(std::vector<int>(back, back + 4), (std::vector<int>{0x8000, 0, 0x8000, 0}));
    qx_device_spotcmyk *n = make(qdev_devicen_device);
    const qx_color_value four[4] = {0x1234, 0xff00, 0x0080, 0xffff};
    // Eight bits per component, cut off and not rounded: 0x0080 becomes 00.
    EXPECT_EQ(n->procs.encode_color(n, four), 0x12FF00FFu);
    // 64 one-bit components all at full would be the no-colour value.
    ASSERT_EQ(put(s, {{"SeparationColorNames", {"Orange"}}}), 0);
    ASSERT_EQ(s->color_info.num_components, 64);
    std::vector<qx_color_value> full(64, 0xffff);
    // The clash is avoided by giving up the lowest bit, which belongs to the last component.
    EXPECT_EQ(s->procs.encode_color(s, full.data()), qx_no_color_index - 1);
}

TEST_F(SeparationTest, RepackedFields)
{
    struct {
        bytes src;
        // first_bit counts from the low end of the pixel. In the first case the pixels are A, 5, 3
        // and C; bit 3 of each gives 1, 0, 0, 1, packed from the top into 0x90. Bits asked for
        // above the pixel's depth come out as zero, as in the last case.
        int depth, first_bit, width, npixel;
        bytes want;
    } cases[] = {
        {B({0xA5, 0x3C}), 4, 3, 1, 4, B({0x90})},              // one bit of 4-bit pixels
        {B({0xA5, 0x3C}), 4, 0, 4, 4, B({0xA5, 0x3C})},        // whole pixels
        {B({0xA5, 0x3C}), 4, 0, 4, 3, B({0xA5, 0x30})},        // partial byte cleared
        {B({0xC0, 0x40}), 8, 6, 2, 2, B({0xD0})},              // two bits of bytes
        {B({0xE0, 0xA0, 0x60}), 8, 5, 3, 3, B({0xF5, 0x80})},  // fields across bytes
        {B({0xB4}), 2, 1, 1, 4, B({0xC0})},                    // 2-bit pixels
        {B({0x11, 0x22, 0x33, 0x44}), 32, 8, 8, 1, B({0x33})},
        {B({0x11, 0x22, 0x33, 0x44}), 32, 0, 16, 1, B({0x33, 0x44})},
        {B({0x11, 0x22, 0x33, 0x44}), 32, 24, 32, 1, B({0, 0, 0, 0x11})},
    };
    for (auto &c : cases) {
        // The filler makes leftover bits visible: unused bits of the last output byte must be
        // cleared, not merely left as they were.
        byte out[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
        // Returns the number of bytes produced, with a partial byte counted as a whole one.
        const int n =
            repack_data((const byte *)c.src.data(), out, c.depth, c.first_bit, c.width, c.npixel);
        EXPECT_EQ(bytes((const char *)out, (size_t)n), c.want) << c.depth << " " << c.first_bit;
    }
}

TEST_F(SeparationTest, PcxCodingIsThePcxDevicesEncoder)
{
    struct {
        bytes in;
        // A run is written as 0xc0 plus its length, at most 15 here, so twenty equal bytes become
        // runs of 15 and 5. A single byte stands for itself, unless its top two bits are set: 0xc3
        // would read as a run and needs a count of one.
        bytes want;
    } cases[] = {
        {bytes(20, 5), B({0xcf, 5, 0xc5, 5})},
        {bytes(16, 5), B({0xcf, 5, 5})},
        {B({0xc3}), B({0xc1, 0xc3})},
    };
    for (auto &c : cases) {
        const std::string name = path("rle");
        FILE *f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const byte *p = (const byte *)c.in.data();
        EXPECT_EQ(devn_pcx_write_rle(p, p + c.in.size(), 1, f), 0);
        // Closing flushes the buffered bytes, which file() then reads under the same name.
        std::fclose(f);
        EXPECT_EQ(file(name), c.want);
    }
}

TEST_F(SeparationTest, RawFilesBecomePcxImages)
{
    qx_device_spotcmyk *d = make(qdev_devicen_device);
    qx_device_set_width_height(d, 1, 1);
    const std::string raw = path("one");
    write(raw, B({0x40}));
    // The last argument is the length of a raw line in bytes: 1 pixel of 1 component at 8 bits.
    ASSERT_EQ(devn_write_pcx_file(d, raw.c_str(), 1, 8, 1), 0);
    const bytes pcx = file(raw + ".pcx");
    // A 128-byte header, one two-byte run, then a marker byte and 256 palette entries of 3 bytes.
    ASSERT_EQ(pcx.size(), 128u + 2 + 769);
    EXPECT_EQ(pcx.substr(0, 4), B({10, 5, 1, 8}));
    EXPECT_EQ((byte)pcx[65], 1);
    EXPECT_EQ(pcx.substr(66, 4), B({2, 0, 2, 0})) << "2 bytes a line, gray palette";
    EXPECT_EQ(pcx.substr(128, 2), B({0xc2, 0x40})) << "the odd line's last byte doubled";
    EXPECT_EQ((byte)pcx[130], 12);
    bytes gray;
    for (int i = 0; i < 256; ++i)
        gray += bytes(3, (char)i);
    EXPECT_EQ(pcx.substr(131), gray);

    // 4 CMYK bits: chunky with the CMYK palette.
    qx_device_set_width_height(d, 2, 1);
    write(raw, B({0x81}));
    ASSERT_EQ(devn_write_pcx_file(d, raw.c_str(), 4, 1, 1), 0);
    const bytes cmyk = file(raw + ".pcx");
    EXPECT_EQ(cmyk.substr(0, 4), B({10, 2, 1, 4}));
    // The pixel value indexes the palette: 0 is white paper, 1, the lowest bit, is black, and 2 is
    // yellow.
    EXPECT_EQ(cmyk.substr(16, 9), B({255, 255, 255, 0, 0, 0, 255, 255, 0}));
    // The two pixels fill one byte, which is doubled to make the line even. Nothing follows it, as
    // the 16 colours fit in the header.
    EXPECT_EQ(cmyk.substr(128), B({0xc2, 0x81}));

    // Three 8-bit planes, each padded when the width is odd.
    qx_device_set_width_height(d, 1, 1);
    write(raw, B({1, 2, 3}));
    ASSERT_EQ(devn_write_pcx_file(d, raw.c_str(), 3, 8, 3), 0);
    const bytes rgb = file(raw + ".pcx");
    EXPECT_EQ(rgb[1], 5);
    // The pixel's bytes are split into one line per plane. Padding here is a zero byte, unlike the
    // repeated byte of the chunky forms.
    EXPECT_EQ(rgb.substr(128), B({1, 0, 2, 0, 3, 0}));
}

TEST_F(SeparationTest, PcxConversionErrors)
{
    qx_device_spotcmyk *d = make(qdev_devicen_device);
    qx_device_set_width_height(d, 4, 2);
    const std::string raw = path("short");
    // The image needs 2 lines of 4 bytes, so the second line ends after one byte.
    write(raw, B({1, 2, 3, 4, 5}));  // a line and a bit
    EXPECT_EQ(devn_write_pcx_file(d, raw.c_str(), 1, 8, 4), qm_error_ioerror);
    EXPECT_EQ(devn_write_pcx_file(d, path("missing").c_str(), 1, 8, 4), qm_error_invalidfileaccess);
    // Enough data for both 8-byte lines, so the error can only come from the pixel format.
    write(raw, bytes(16, 1));
    EXPECT_EQ(devn_write_pcx_file(d, raw.c_str(), 2, 8, 8), qm_error_rangecheck)
        << "no planar form of 16-bit pixels";
    EXPECT_EQ(bpc_to_depth(3, 8), 24);
    // Zero reports a combination that has no depth; the supported ones give the plain product,
    // such as 3 * 8 = 24.
    EXPECT_EQ(bpc_to_depth(2, 3), 0);
    EXPECT_EQ(bpc_to_depth(6, 8), 48);
}

TEST_F(SeparationTest, SampleCrdParameters)
{
    qx_device_spotcmyk *d = make(qdev_spotcmyk_device);
    qm_c_param_list l;
    qm_c_param_list_write(&l, mem());
    // The keys are requested before get_params runs, and the list is switched to reading only
    // afterwards.
    EXPECT_EQ(param_request(&l, "CRDDefault"), 0);
    EXPECT_EQ(param_request(&l, "bitTPQRDefault"), 0);
    EXPECT_EQ(param_request(&l, "CRDName"), 0);
    EXPECT_EQ(d->procs.get_params(d, &l), 0);
    qm_c_param_list_read(&l);
    qm_param_string s{};
    EXPECT_EQ(param_read_string(&l, "bitTPQRDefault", &s), 0);
    EXPECT_EQ(bytes((const char *)s.data, s.size), "bitTPQRDefault");
    EXPECT_EQ(param_read_string(&l, "CRDName", &s), 0);
    EXPECT_EQ(bytes((const char *)s.data, s.size), "CRDDefault");
    qm_param_dict dict{};
    ASSERT_EQ(param_begin_read_collection(&l, "CRDDefault", &dict, qm_param_collection_dict_any),
              0);
    int type = 0;
    EXPECT_EQ(param_read_int(dict.list, "ColorRenderingType", &type), 0);
    EXPECT_EQ(type, 101);
    EXPECT_EQ(param_read_name(dict.list, "TransformPQRName", &s), 0);
    // Built from the pointer alone, so this name must end in a NUL; the strings above are compared
    // by their size.
    EXPECT_EQ(std::string((const char *)s.data), "bitTPQRDefault");
    // The dictionary is closed before the list that holds it is released.
    param_end_read_collection(&l, "CRDDefault", &dict);
    qm_c_param_list_release(&l);
}

}  // namespace
