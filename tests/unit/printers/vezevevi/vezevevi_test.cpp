// The vezevevi core below its PostScript face: the colour map and its
// encoders, the pixel getters, the error-diffusion set-up and the three
// renderers, driven on a device configured through put_params.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "printers/vezevevi/vezevevi.h"
#include "support/failing_memory.h"

// The driver's registration supplies the prototype device that device() copies, so each test
// starts from the driver's initial settings.
extern const qx_device_registration qx_device_registration_vezevevi;

namespace {

struct VezeveviTest : devtest::DeviceTest {
    std::vector<qx_device *> devices;

    void TearDown() override
    {
        // Devices are released before the base fixture is torn down, because they were allocated
        // from its memory. A device whose parameters were never put has no state, hence the test
        // for null.
        for (qx_device *d : devices) {
            if (upd_state *u = static_cast<qx_device_upd *>(d)->upd)
                u->scnbuf = nullptr;  // the ring of a test is the test's
            qx_device_retain(d, false);
        }
        DeviceTest::TearDown();
    }
    qx_device_upd *device()
    {
        qx_device *dev = nullptr;
        // The check is an EXPECT and not an ASSERT because ASSERT can only be used in a function
        // returning void. The device is registered in the list before it is returned, so a test
        // that stops early still has it released.
        EXPECT_EQ(qm_copydevice(&dev, qx_device_registration_vezevevi.proto, mem()), 0);
        if (dev == nullptr)
            return nullptr;
        devices.push_back(dev);
        return static_cast<qx_device_upd *>(dev);
    }
};

// A parameter list with names too.
struct Params : devtest::Params {
    using devtest::Params::Params;
    Params &name(const char *k, const char *v)
    {
        // The list is given the caller's characters by pointer, without a copy being made here, so
        // v should outlive the list. The callers pass string literals.
        qm_param_string ps{(const uint8_t *)v, (unsigned)std::strlen(v), true};
        EXPECT_EQ(param_write_name(pl(), k, &ps), 0);
        return *this;
    }
};

// The vector must hold as many values as the device's encoder reads: one for gray, three for the
// RGB models and four for CMYK.
qx_color_index encode(qx_device *dev, std::vector<qx_color_value> v)
{
    return dev->procs.encode_color(dev, v.data());
}

// ------------------------------------------------------------------ tables

TEST_F(VezeveviTest, ParameterTablesHoldEveryNameOnceInStateOrder)
{
    std::vector<std::string> all;
    auto take = [&all](const char *const *names, int n) {
        for (int i = 0; i < n; ++i)
            all.push_back(names[i]);
    };
    // Entry 0 of each choice is the parameter's name and the values follow from index 1 up to a
    // null. The count therefore equals the index of the last value, and the constants such as
    // MAP_RGBNOV index the row directly.
    int values[UPD_NCHOICES] = {};
    for (int c = 0; c < UPD_NCHOICES; ++c) {
        all.push_back(upd_choice[c][0]);
        while (upd_choice[c][values[c] + 1] != nullptr)
            ++values[c];
    }
    EXPECT_EQ(values[C_MAPPER], 7);
    EXPECT_EQ(values[C_RENDER], 3);
    EXPECT_EQ(values[C_FORMAT], 7);
    EXPECT_STREQ(upd_choice[C_MAPPER][MAP_RGBNOV], "DeviceRGB2CMY_K");
    EXPECT_STREQ(upd_choice[C_RENDER][FS_CMY_K], "FSCMY_K");
    EXPECT_STREQ(upd_choice[C_FORMAT][7], "EscNozzleMap");
    take(upd_flags, UPD_NFLAGS);
    take(upd_ints, UPD_NINTS);
    take(upd_int_a, UPD_NINT_A);
    take(upd_strings, UPD_NSTRINGS);
    take(upd_string_a, UPD_NSTRING_A);
    take(upd_float_a, UPD_NFLOAT_A);
    // The total is 78. After sorting, equal names would stand next to each other, so adjacent_find
    // reaching the end proves that no name occurs in two tables or twice in one.
    EXPECT_EQ(all.size(), 3u + 21 + 17 + 14 + 11 + 2 + 10);
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string &n : all)
        EXPECT_EQ(n.compare(0, 2, "up"), 0) << n;
    // The positions the code names.
    EXPECT_STREQ(upd_flags[B_MAP], "upColorModelInitialized");
    EXPECT_STREQ(upd_flags[B_OPEN], "upWroteData");
    EXPECT_STREQ(upd_flags[B_REDUCEK], "upFSReduceK");
    EXPECT_STREQ(upd_ints[I_BEGSKIP], "upWeaveYOffset");
    EXPECT_STREQ(upd_int_a[IA_SCNOFS], "upNozzleMapMaskScanOffset");
    EXPECT_STREQ(upd_strings[S_YSTEP], "upYStepCommand");
    EXPECT_STREQ(upd_float_a[FA_YXFER], "upYellowTransfer");
    EXPECT_STREQ(upd_float_a[FA_MAP], "upColorMap");
}

// ------------------------------------------------------------------ colour map

struct MapTest : VezeveviTest {
    // A device with these parameters and its colour map built.
    qx_device_upd *mapped(Params &p)
    {
        qx_device_upd *dev = device();
        // The parameters are put and the map is opened by a direct call, without opening the
        // device, so these tests need no output file. The null checks let a failed put be reported
        // without a crash in this helper.
        EXPECT_EQ(qm_putdeviceparams(dev, p.read()), 0);
        EXPECT_NE(dev->upd, nullptr);
        if (dev->upd != nullptr) {
            EXPECT_EQ(upd_open_map(dev), 0);
        }
        return dev;
    }
    // upd_open_map returns 0 even when the entries are unusable and no map is built, so its return
    // value says nothing about the outcome. This flag does.
    bool has_map(qx_device_upd *dev) { return (dev->upd->flags & UPD_FLAG(B_MAP)) != 0; }
};

TEST_F(MapTest, EightBitDefaultTransferGivesEvenSteps)
{
    Params p(mem());
    p.name("upColorModel", "DeviceCMYK");
    qx_device_upd *dev = mapped(p);
    ASSERT_TRUE(has_map(dev));
    EXPECT_EQ(dev->upd->map_comps, 4);
    for (int e = 0; e < 4; ++e) {
        const upd_cmap &m = dev->upd->cmap[e];
        ASSERT_NE(m.code, nullptr);
        EXPECT_EQ(m.mask, 255);
        // Component 0 occupies the top byte and each further one the byte below, giving shifts of
        // 24, 16, 8 and 0. Level j stands for 257 * j because 255 * 257 = 65535 spans the whole
        // 16-bit range.
        EXPECT_EQ(m.shift, 24 - 8 * e);
        for (int j = 0; j <= 255; ++j)
            ASSERT_EQ(m.code[j], 257 * j) << e << " " << j;
    }
    // Black in the top byte, then cyan, magenta, yellow; C = M = Y encodes black alone.
    EXPECT_EQ(encode(dev, {257 * 1, 257 * 2, 257 * 3, 257 * 4}), 0x04010203u);
    // The three equal colours of 9 are replaced by black 9, and the black of 4 that was passed in
    // does not appear in the result.
    EXPECT_EQ(encode(dev, {257 * 9, 257 * 9, 257 * 9, 257 * 4}), 0x09000000u);
}

TEST_F(MapTest, FallingGrayTransferInvertsLevels)
{
    Params p(mem());
    p.name("upColorModel", "DeviceGray")
        .ints("upComponentBits", {1})
        .floats("upWhiteTransfer", {1.0f, 0.0f});
    qx_device_upd *dev = mapped(p);
    ASSERT_TRUE(has_map(dev));
    // The stored levels rise even though the transfer falls; the direction is kept apart in
    // m.rising. The encoder then has to turn the index round, so white light 0 becomes pixel 1 and
    // 65535 becomes pixel 0.
    const upd_cmap &m = dev->upd->cmap[0];
    EXPECT_EQ(m.code[0], 0);
    EXPECT_EQ(m.code[1], 65535);
    EXPECT_FALSE(m.rising);
    EXPECT_EQ(encode(dev, {0}), 1u);
    EXPECT_EQ(encode(dev, {65535}), 0u);
    // The sevens are no possible result of a one-bit map, so a component the decoder should have
    // filled but did not would be noticed.
    qx_color_value v[3] = {7, 7, 7};
    EXPECT_EQ(dev->procs.decode_color(dev, 1, v), 0);
    EXPECT_EQ(v[0], 0);
    // map_color_rgb fills all three.
    EXPECT_EQ(dev->procs.map_color_rgb(dev, 0, v), 0);
    EXPECT_EQ(v[0], 65535);
    EXPECT_EQ(v[1], 65535);
    EXPECT_EQ(v[2], 65535);
}

TEST_F(MapTest, MissingTransferIsStoredAsTheDefault)
{
    Params p(mem());
    p.name("upColorModel", "DeviceGray").ints("upComponentBits", {1});
    qx_device_upd *dev = mapped(p);
    ASSERT_TRUE(has_map(dev));
    // With one bit the two levels are 0 and 65535 and the nearer one wins, so the change falls
    // between 32767 and 32768.
    EXPECT_EQ(encode(dev, {32767}), 0u);
    EXPECT_EQ(encode(dev, {32768}), 1u);
    // The default rising transfer is written back into the parameter itself, so a later read of
    // the device's parameters finds two values there and not an empty array.
    const qm_param_float_array &t = dev->upd->float_a[FA_WXFER];
    ASSERT_EQ(t.size, 2u);
    EXPECT_EQ(t.data[0], 0.0f);
    EXPECT_EQ(t.data[1], 1.0f);
}

TEST_F(MapTest, OnlyTheShapeBetweenTheEndsMatters)
{
    // Each call builds a new device with four bits of gray and returns its 16 levels, so the
    // tables compared differ in the transfer alone.
    auto table = [this](std::vector<float> t) {
        Params p(mem());
        p.name("upColorModel", "DeviceGray")
            .ints("upComponentBits", {4})
            .floats("upWhiteTransfer", t);
        qx_device_upd *dev = mapped(p);
        EXPECT_TRUE(has_map(dev));
        const upd_cmap &m = dev->upd->cmap[0];
        return std::vector<int>(m.code, m.code + 16);
    };
    // The transfer is scaled by its own end points, so 0 to 0.5 gives the same table as 0 to 1.
    // The even step of a four-bit map is 65535 / 15 = 4369.
    const std::vector<int> plain = table({0.0f, 1.0f});
    EXPECT_EQ(table({0.0f, 0.5f}), plain);
    EXPECT_EQ(plain[1], 4369);
    // A bent transfer: 80 % of the levels in the first half of the values.
    const std::vector<int> bent = table({0.0f, 0.8f, 1.0f});
    EXPECT_NEAR(bent[6], 16384, 1);
    EXPECT_NEAR(bent[13], 43690, 1);
    EXPECT_EQ(bent[15], 65535);
}

TEST_F(MapTest, InvalidEntriesLeaveNoMapAndNoMessage)
{
    struct bad {
        const char *what;
        std::vector<int> bits, shift;
        std::vector<float> transfer;
    };
    // A transfer has to change strictly in one direction from end to end, otherwise a level could
    // not be turned back into a single value. The field of a component has to lie inside the
    // pixel: 8 bits at shift 4 would reach bit 12 of an 8-bit pixel.
    const bad cases[] = {
        {"flat transfer", {8}, {}, {0.0f, 0.5f, 0.5f}},
        {"falling then rising", {8}, {}, {0.0f, 0.5f, 0.2f}},
        {"equal ends", {8}, {}, {0.3f, 0.3f}},
        {"17 bits", {17}, {0}, {}},
        {"negative bits", {-1}, {0}, {}},
        {"negative shift", {4}, {-1}, {}},
        {"shift plus bits above the depth", {8}, {4}, {}},
    };
    for (const bad &c : cases) {
        Params p(mem());
        p.name("upColorModel", "DeviceGray").ints("upComponentBits", c.bits);
        // Only the cases about bits and shifts give explicit shifts, and these also fix the depth
        // through the second entry of upColorInfo. The transfer cases keep the default layout, so
        // the transfer is the only thing wrong with them.
        if (!c.shift.empty())
            p.ints("upComponentShift", c.shift).ints("upColorInfo", {1, 8, 0, 0, 0, 0});
        if (!c.transfer.empty())
            p.floats("upWhiteTransfer", c.transfer);
        qx_device_upd *dev = mapped(p);
        // The failure is silent: the put and the call succeed, no component keeps a table, and the
        // device stays on the monochrome default encoder.
        EXPECT_FALSE(has_map(dev)) << c.what;
        EXPECT_EQ(dev->upd->map_comps, 0) << c.what;
        EXPECT_EQ(dev->upd->cmap[0].code, nullptr) << c.what;
        EXPECT_EQ(dev->procs.encode_color, &qx_default_w_b_map_rgb_color) << c.what;
    }
    EXPECT_EQ(err, "");
}

TEST_F(MapTest, ColourModelsEncodeAndDecode)
{
    {  // RGBW: pure gray sets the white field alone.
        Params p(mem());
        p.name("upColorModel", "DeviceRGBW");
        qx_device_upd *dev = mapped(p);
        ASSERT_TRUE(has_map(dev));
        EXPECT_EQ(encode(dev, {65535, 0, 0}), 0x00ff0000u);
        EXPECT_EQ(encode(dev, {257 * 5, 257 * 5, 257 * 5}), 0x05000000u);
        // The least of the three, 7, goes to the white field, but the colours keep their full
        // amounts of 9, 7 and 8. Only an exact gray clears them.
        EXPECT_EQ(encode(dev, {257 * 9, 257 * 7, 257 * 8}), 0x07090708u);
        qx_color_value v[3];
        dev->procs.decode_color(dev, 0x05000000u, v);
        EXPECT_EQ(v[0], 257 * 5);
        EXPECT_EQ(v[2], 257 * 5);
    }
    {  // CMYKgenerate: black from the least of C, M, Y; 16 bits need no table.
        Params p(mem());
        p.name("upColorModel", "DeviceCMYKgenerate")
            .ints("upComponentBits", {16, 16, 0, 0})
            .ints("upComponentShift", {16, 0, 0, 0});
        qx_device_upd *dev = mapped(p);
        ASSERT_TRUE(has_map(dev));
        // A 16-bit field holds the value itself, so black and cyan have no table. Magenta has no
        // bits at all and gets a table of the single level 65535.
        EXPECT_EQ(dev->upd->cmap[0].code, nullptr);
        EXPECT_EQ(dev->upd->cmap[1].code, nullptr);
        ASSERT_NE(dev->upd->cmap[2].code, nullptr);
        EXPECT_EQ(dev->upd->cmap[2].code[0], 65535);
        // Black is the least colour, 10000, and the incoming black of 5000 is ignored. Cyan stays
        // at 10000 without black being taken out. In the next check the three colours are equal,
        // so they drop out and only black 20000 is left.
        EXPECT_EQ(encode(dev, {10000, 20000, 30000, 5000}), (10000u << 16) | 10000u);
        EXPECT_EQ(encode(dev, {20000, 20000, 20000, 5000}), 20000u << 16);
        // Magenta and yellow have no bits: they decode to 65535.
        qx_color_value v[3];
        dev->procs.decode_color(dev, (10000u << 16) | 10000u, v);
        // Red is 65535 - 10000 = 55535, so black is not taken off a second time. The absent
        // magenta and yellow count as full colour, which leaves green and blue at 0.
        EXPECT_EQ(v[0], 55535);
        EXPECT_EQ(v[1], 0);
        EXPECT_EQ(v[2], 0);
    }
    {  // RGB2CMYK: the colours rescaled after black is taken out.
        Params p(mem());
        p.name("upColorModel", "DeviceRGB2CMYK")
            .ints("upComponentBits", {0, 16, 16, 0})
            .ints("upComponentShift", {0, 16, 0, 0});
        qx_device_upd *dev = mapped(p);
        ASSERT_TRUE(has_map(dev));
        // The complements are cyan 65535, magenta 32767 and yellow 0. The least is 0, so there is
        // no black and the rescaling leaves the colours as they are.
        EXPECT_EQ(encode(dev, {0, 32768, 65535}), (65535u << 16) | 32767u);
        EXPECT_EQ(dev->procs.map_rgb_color, &upd_rgb_ovcolor);
    }
    {  // RGB2CMY_K: the colours less black, 8 bits each.
        Params p(mem());
        p.name("upColorModel", "DeviceRGB2CMY_K");
        qx_device_upd *dev = mapped(p);
        ASSERT_TRUE(has_map(dev));
        // In units of 257 the complements are 5, 55 (0x37) and 0, and black is 0. White encodes as
        // 0, and pure black as black alone because the colours are what remains after black is
        // subtracted.
        EXPECT_EQ(encode(dev, {257 * 250, 257 * 200, 257 * 255}), 0x00053700u);
        EXPECT_EQ(encode(dev, {65535, 65535, 65535}), 0u);
        EXPECT_EQ(encode(dev, {0, 0, 0}), 0xff000000u);
        qx_color_value v[3];
        dev->procs.decode_color(dev, 0x10200000u, v);  // K 16, C 32
        // Decoding takes black off each channel on top of its own colour: red loses 32 + 16 steps
        // and green only the 16 of black. This mirrors the encoder, which stored the colours less
        // black.
        EXPECT_EQ(v[0], 65535 - 257 * 32 - 257 * 16);
        EXPECT_EQ(v[1], 65535 - 257 * 16);
    }
    {  // RGB: three fields of one bit.
        Params p(mem());
        p.name("upColorModel", "DeviceRGB").ints("upComponentBits", {1, 1, 1});
        qx_device_upd *dev = mapped(p);
        ASSERT_TRUE(has_map(dev));
        EXPECT_EQ(encode(dev, {65535, 0, 65535}), 5u);
        qx_color_value v[3];
        dev->procs.decode_color(dev, 2, v);
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[1], 65535);
        EXPECT_EQ(v[2], 0);
    }
}

TEST_F(MapTest, CloseMapReturnsToTheMonochromeDefaults)
{
    Params p(mem());
    p.name("upColorModel", "DeviceCMYK");
    qx_device_upd *dev = mapped(p);
    ASSERT_TRUE(has_map(dev));
    EXPECT_EQ(dev->procs.encode_color, &upd_cmyk_icolor);
    // Closing the map has to put the procedures back along with freeing the tables, because an
    // encoder left in place would go on using tables that no longer exist.
    EXPECT_EQ(upd_close_map(dev), 0);
    EXPECT_FALSE(has_map(dev));
    for (const upd_cmap &m : dev->upd->cmap)
        EXPECT_EQ(m.code, nullptr);
    EXPECT_EQ(dev->procs.encode_color, &qx_default_w_b_map_rgb_color);
    EXPECT_EQ(dev->procs.map_cmyk_color, &qx_default_map_cmyk_color);
}

TEST_F(MapTest, APutThatClosesTheDeviceDropsTheBuiltFlags)
{
    Params p(mem());
    p.name("upColorModel", "DeviceCMYK");
    qx_device_upd *dev = mapped(p);
    ASSERT_TRUE(has_map(dev));
    Params q(mem());
    // Changing the pin count is enough to make the put close the device. The map flag and the
    // encoder go back together, so the next open has to build the map again.
    q.i("upOutputPins", 8);
    ASSERT_EQ(qm_putdeviceparams(dev, q.read()), 0);
    EXPECT_FALSE(has_map(dev));
    EXPECT_EQ(dev->procs.encode_color, &qx_default_w_b_map_rgb_color);
}

TEST_F(MapTest, ClosingOrFreeingTheDeviceReleasesEverything)
{
    const long before = used();
    // The same set-up is released in two ways: directly, with map, rendering buffers, strings and
    // arrays still held, and after an open and a close, which must free the state itself.
    for (bool open : {false, true}) {
        {
            // The inner block ends the life of the parameter list before used() is read, so memory
            // held by the list isn't counted against the device.
            Params p(mem());
            p.name("upColorModel", "DeviceCMYK").name("upRendering", "ErrorDiffusion");
            p.s("upBeginJobCommand", "\x1b@").floats("upMargins", {1, 2, 3, 4});
            const char *cmds[] = {"a", "bc"};
            qm_param_string strs[2] = {{(const uint8_t *)cmds[0], 1, true},
                                       {(const uint8_t *)cmds[1], 2, true}};
            qm_param_string_array sa{strs, 2, true};
            EXPECT_EQ(param_write_string_array(p.pl(), "upWriteComponentCommands", &sa), 0);
            qx_device_upd *dev = mapped(p);
            ASSERT_TRUE(has_map(dev));
            // The buffer flag and the width are set by hand because upd_open_render is called here
            // without the device having been opened.
            dev->upd->flags |= UPD_FLAG(B_BUF);
            dev->upd->render_width = 100;
            upd_open_render(dev);
            ASSERT_NE(dev->upd->valbuf, nullptr);
            if (open) {
                ASSERT_EQ(qm_opendevice(dev), 1);
                ASSERT_EQ(qm_closedevice(dev), 0);
                EXPECT_EQ(dev->upd, nullptr);
                EXPECT_EQ(dev->procs.encode_color, &qx_default_w_b_map_rgb_color);
            }
            // The device is released on the next line, so it has to leave the list first;
            // otherwise TearDown would release it a second time.
            devices.pop_back();
            qx_device_retain(dev, false);
        }
        EXPECT_EQ(used(), before) << "open " << open;
    }
}

TEST_F(MapTest, ANewOutputFileEndsTheJobOfTheOldOne)
{
    struct step {
        const char *name;  // the new OutputFile, null for a null value
        bool ends;
    };
    // A prefix of the current name is another file; an empty or null name
    // is no change.
    const step steps[] = {
        {"/tmp/qm_vz_job", true}, {"/tmp/qm_vz_job.prn", false}, {"", false}, {nullptr, false}};
    for (const step &st : steps) {
        Params p(mem());
        // Putting upWroteData as true makes the device look as if it had already printed, the
        // condition under which a change of file owes the old one its closing command.
        p.name("upColorModel", "DeviceGray").s("upEndJobCommand", "END").b("upWroteData", true);
        qx_device_upd *dev = mapped(p);
        std::snprintf(dev->fname, sizeof dev->fname, "%s", "/tmp/qm_vz_job.prn");
        FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        // A temporary file plays the open output of the old job. It belongs to the test: the
        // pointer is taken out of the device again after the put so that the device never closes
        // it.
        dev->file = f;
        Params q(mem());
        if (st.name != nullptr)
            q.s("OutputFile", st.name);
        else
            q.null("OutputFile");
        q.i("upOutputPins", 1);
        qm_putdeviceparams(dev, q.read());
        dev->file = nullptr;
        std::fflush(f);
        // The end command "END" is 3 bytes, so the file position tells whether it was written. The
        // flag has to agree: it is cleared when the job was ended, so that the command cannot be
        // written twice.
        const long size = std::ftell(f);
        std::fclose(f);
        EXPECT_EQ(size, st.ends ? 3 : 0) << (st.name ? st.name : "null");
        EXPECT_EQ((dev->upd->flags & UPD_FLAG(B_OPEN)) == 0, st.ends)
            << (st.name ? st.name : "null");
    }
}

TEST_F(VezeveviTest, AllocationFailuresInAPutKeepTheOldParameters)
{
    bool finished = false;
    // Round n refuses the n-th allocation of the second put, which walks the failure through each
    // allocation in turn. The loop ends with the first round in which nothing was refused; the
    // bound of 200 only stops a put that would never get that far.
    for (long n = 0; n < 200 && !finished; ++n) {
        // The device lives in the failing memory while the parameter lists come from the
        // fixture's. A refusal therefore strikes the driver's own allocations and not those of the
        // list being read.
        qm_test_failing_memory fm;
        qx_device *dev = nullptr;
        ASSERT_EQ(qm_copydevice(&dev, qx_device_registration_vezevevi.proto, fm.mem()), 0);
        qx_device_upd *udev = static_cast<qx_device_upd *>(dev);
        {
            Params p(mem());
            p.name("upColorModel", "DeviceGray")
                .s("upModel", "first")
                .ints("upWeaveYFeeds", {1, 2});
            ASSERT_EQ(qm_putdeviceparams(dev, p.read()), 0);
        }
        {
            Params p(mem());
            p.name("upColorModel", "DeviceCMYK")
                .s("upModel", "second")
                .floats("upMargins", {1, 2, 3, 4});
            const char *cmds[] = {"a", "bc"};
            qm_param_string strs[2] = {{(const uint8_t *)cmds[0], 1, true},
                                       {(const uint8_t *)cmds[1], 2, true}};
            qm_param_string_array sa{strs, 2, true};
            EXPECT_EQ(param_write_string_array(p.pl(), "upWriteComponentCommands", &sa), 0);
            // The failure is armed for the put alone and switched off right after, so creating and
            // releasing the device are not affected.
            fm.fail_at(n);
            const int code = qm_putdeviceparams(dev, p.read());
            fm.fail_at(-1);
            // A failing put has to report the lack of memory and not some other error. Succeeding
            // in spite of a refusal is allowed, provided the new values are then in force.
            ASSERT_TRUE(code == 0 || code == qm_error_VMerror) << n << " " << code;
            ASSERT_NE(udev->upd, nullptr) << n;
            const qm_param_string &model = udev->upd->strings[S_MODEL];
            const std::string got((const char *)model.data, model.size);
            // A put takes effect as a whole or not at all. A string and a choice are checked
            // together, so a state with the new model name but the old colour mapper would be
            // found.
            EXPECT_EQ(got, code == 0 ? "second" : "first") << n;
            EXPECT_EQ(udev->upd->choice[C_MAPPER], code == 0 ? MAP_CMYK : MAP_GRAY) << n;
            finished = fm.refusals() == 0;
        }
        qx_device_retain(dev, false);
        // After the release nothing may be left in the failing memory, and nothing may have been
        // freed that did not come from it. This covers the half-built copies that a failed put has
        // to discard.
        EXPECT_EQ(fm.live(), 0) << n << "\n" << fm.live_names();
        EXPECT_EQ(fm.bad_frees(), 0) << n;
    }
    EXPECT_TRUE(finished);
}

// ------------------------------------------------------------------ pixel getters

struct Line {
    // A bare renderer state over one raw line, enough for the pixel getters to run without a
    // device. u points into bytes, ia and ci of the same object, so a Line has to stay where it
    // was made and must not be copied.
    std::vector<byte> bytes;
    int depth;
    upd_state u{};
    qm_param_int_array ia[UPD_NINT_A]{};
    int ci[6] = {1, 1, 1, 0, 2, 0};

    Line(std::vector<byte> b, int d, int width, qm_memory_t *mem) : bytes(std::move(b)), depth(d)
    {
        // The getters find the pixel depth in the second entry of the colour information array,
        // which is why the array is built even though nothing else in it matters to these tests.
        ci[1] = d;
        ia[IA_COLOR_INFO] = {ci, 6, true};
        u.int_a = ia;
        u.scanline = bytes.empty() ? nullptr : bytes.data();
        u.src_width = u.out_width = u.render_width = width;
        u.memory = mem;
    }
    std::vector<std::uint32_t> read(bool forward, int n)
    {
        // Starting the chain again places the pointer at the first or last pixel of the line, so
        // repeated reads of one Line do not depend on each other.
        if (forward)
            upd_pxlfwd(&u);
        else
            upd_pxlrev(&u);
        std::vector<std::uint32_t> v;
        // Each getter returns one pixel and stores in u.pxlget the getter for the next, so the
        // pointer has to be fetched from u afresh for each call and not kept in a variable.
        for (int i = 0; i < n; ++i)
            v.push_back(u.pxlget(&u));
        return v;
    }
};

TEST_F(VezeveviTest, OneBitPixelsForwardAndBackward)
{
    Line l({0xa5, 0x0f}, 1, 16, mem());
    const std::vector<std::uint32_t> fwd = {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(l.read(true, 16), fwd);
    EXPECT_EQ(l.read(false, 16), std::vector<std::uint32_t>(fwd.rbegin(), fwd.rend()));

    // Ten pixels end at bit 6 of the second byte, so the backward chain has to begin in the middle
    // of a byte. After the two pixels there it moves to byte 0 and goes on with the getter for bit
    // 0.
    Line w({0x01, 0x40}, 1, 10, mem());
    upd_pxlrev(&w.u);
    EXPECT_STREQ(upd_pxlget_name(w.u.pxlget), "upd_pxlget1r2");
    EXPECT_EQ(w.u.pixel_ptr, w.bytes.data() + 1);
    EXPECT_EQ(w.u.pxlget(&w.u), 1u);  // bit 6 of byte 1
    EXPECT_EQ(w.u.pxlget(&w.u), 0u);  // bit 7 of byte 1
    EXPECT_EQ(w.u.pixel_ptr, w.bytes.data());
    EXPECT_STREQ(upd_pxlget_name(w.u.pxlget), "upd_pxlget1r8");
    EXPECT_EQ(w.u.pxlget(&w.u), 1u);  // bit 0 of byte 0

    Line two({0x1b}, 2, 3, mem());
    upd_pxlrev(&two.u);
    EXPECT_STREQ(upd_pxlget_name(two.u.pxlget), "upd_pxlget2r3");
    // 0x1b holds the pixels 0, 1, 2, 3. With a width of 3 the backward read begins at the third
    // pixel. The forward read returns the fourth as well, so the getters do not stop at the width:
    // the caller has to count.
    EXPECT_EQ(two.read(false, 3), (std::vector<std::uint32_t>{2, 1, 0}));
    EXPECT_EQ(two.read(true, 4), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST_F(VezeveviTest, GettersOfEveryDepthMatchAPlainUnpacking)
{
    std::mt19937 rng(7);
    for (int depth : {1, 2, 4, 8, 16, 24, 32}) {
        for (int width : {1, 5, 8, 13}) {
            std::vector<byte> b(((size_t)width * depth + 7) / 8 + 4);
            for (byte &x : b)
                x = (byte)rng();
            std::vector<std::uint32_t> want;
            // The reference takes single bits from the top of each byte, so the first bit of a
            // pixel is its highest. It is slow but shares nothing with the chains it checks.
            for (int x = 0; x < width; ++x) {
                std::uint32_t v = 0;
                for (int i = 0; i < depth; ++i) {
                    const int bit = x * depth + i;
                    v = v << 1 | ((b[bit / 8] >> (7 - bit % 8)) & 1);
                }
                want.push_back(v);
            }
            Line l(b, depth, width, mem());
            EXPECT_EQ(l.read(true, width), want) << depth << " " << width;
            EXPECT_EQ(l.read(false, width), std::vector<std::uint32_t>(want.rbegin(), want.rend()))
                << depth << " " << width;
        }
    }
    Line l({0x12, 0x34, 0x56}, 24, 1, mem());
    EXPECT_EQ(l.read(true, 1)[0], 0x123456u);
    EXPECT_EQ(l.read(false, 1)[0], 0x123456u);
    EXPECT_EQ(err, "");
}

// The block getters give what the chain gives, from any point of the chain
// and for any count, and leave the chain where those calls would: split
// each line into chain calls, a block and chain calls again.
TEST_F(VezeveviTest, BlockGettersEqualTheChain)
{
    std::mt19937 rng(11);
    for (int depth : {1, 2, 4, 8, 16, 24, 32, 12}) {
        for (int width : {1, 3, 7, 10, 17, 33}) {
            std::vector<byte> b(((size_t)width * depth + 7) / 8 + 4);
            for (byte &x : b)
                x = (byte)rng();
            for (bool forward : {true, false}) {
                Line chain(b, depth, width, mem());
                const std::vector<std::uint32_t> want = chain.read(forward, width);
                // Up to nine single reads go before the block, so at one bit a pixel it starts at
                // each position within a byte. The counts grow as 0, 1, 2, 3, 5, 7, 10, 14 and on,
                // which covers short blocks and ones over several bytes without trying each
                // length.
                for (int before = 0; before <= std::min(width, 9); ++before)
                    for (int count = 0; before + count <= width; count += 1 + count / 3) {
                        Line l(b, depth, width, mem());
                        Line c(b, depth, width, mem());
                        std::vector<std::uint32_t> got = l.read(forward, before);
                        c.read(forward, before + count);
                        // One element more than asked for carries a marker, which shows a block
                        // getter writing past its count. It also keeps the vector from being empty
                        // when the count is 0.
                        std::vector<std::uint32_t> block((size_t)count + 1, 0xdeadbeef);
                        l.u.pxlblock(&l.u, block.data(), count);
                        EXPECT_EQ(block[(size_t)count], 0xdeadbeefu);  // no more than count
                        got.insert(got.end(), block.begin(), block.begin() + count);
                        const std::string at =
                            std::to_string(depth) + (forward ? " fwd w" : " rev w") +
                            std::to_string(width) + " after " + std::to_string(before) + " block " +
                            std::to_string(count);
                        EXPECT_EQ(l.u.pixel_ptr - l.bytes.data(), c.u.pixel_ptr - c.bytes.data())
                            << at;
                        // An equal byte pointer is not enough, since several pixels share a byte.
                        // The same getter has to be next as well, and the remaining single reads
                        // then have to complete the line.
                        EXPECT_EQ(l.u.pxlget, c.u.pxlget) << at;
                        for (int i = before + count; i < width; ++i)
                            got.push_back(l.u.pxlget(&l.u));
                        EXPECT_EQ(got, want) << at;
                    }
            }
        }
    }
    // Depth 12 is not supported and reports a message each time a chain is started, so the
    // collected text is dropped before the case without a line.
    err.clear();
    Line none({}, 8, 4, mem());
    upd_pxlfwd(&none.u);
    std::uint32_t v[3] = {7, 7, 7};
    none.u.pxlblock(&none.u, v, 3);
    EXPECT_EQ(std::vector<std::uint32_t>(v, v + 3), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST_F(VezeveviTest, UnsupportedDepthOrNoLineReadsZeros)
{
    Line l({0xff, 0xff, 0xff}, 12, 2, mem());
    // An unsupported depth still gives a working getter that returns zeros, so a renderer does not
    // have to test for it. The message comes once, when the chain is started, and not for each
    // pixel.
    EXPECT_EQ(l.read(true, 3), (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(err, "upd_pxlfwd: unsupported depth (12)\n");
    err.clear();
    EXPECT_EQ(l.read(false, 2), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(err, "upd_pxlrev: unsupported depth (12)\n");
    err.clear();
    // A missing line and a line of width zero also read as zeros, but silently: they are not
    // errors.
    Line none({}, 8, 4, mem());
    EXPECT_EQ(none.read(true, 2), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(none.read(false, 2), (std::vector<std::uint32_t>{0, 0}));
    Line empty({0xff}, 8, 0, mem());
    EXPECT_EQ(empty.read(false, 1), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(err, "");
}

// ------------------------------------------------------------------ rendering

struct RenderTest : MapTest {
    // The test's scan ring of one line, with limits for two passes.
    struct ring {
        // The vectors own the storage; scans holds raw pointers into them and line points at
        // scans. A ring therefore has to live as long as the device uses it, and TearDown unhooks
        // it before the device is released.
        std::vector<std::vector<byte>> rows;
        std::vector<std::vector<int>> begins, ends;
        std::vector<upd_scan> scans;
        upd_scan *line = nullptr;
    };
    // The state keeps the address of a ring's line member, so each ring is held by pointer and
    // does not move when this vector grows.
    std::vector<std::unique_ptr<ring>> rings;

    // A device of these parameters with map and rendering opened over lines
    // of width pixels.
    qx_device_upd *rendering(Params &p, int width, int passes = 2)
    {
        qx_device_upd *dev = mapped(p);
        upd_state *u = dev->upd;
        if (u == nullptr)
            return dev;
        u->flags |= UPD_FLAG(B_BUF);
        u->src_width = u->out_width = u->render_width = width;
        // A device without a map has no components, yet it still gets a ring of one so that the
        // tests of refused set-ups can run through the same steps.
        u->out_comps = std::max(u->map_comps, 1);
        u->line_bytes = (width + 7) / 8;
        u->limit_count = passes;
        // With one line in the ring the mask is 0, so a line number combined with it gives index
        // 0, the line that render() reads back.
        u->scnbuf_lines = 1;
        u->scnbuf_mask = 0;
        auto r = std::make_unique<ring>();
        for (int c = 0; c < u->out_comps; ++c) {
            // The bytes start as 0xee, so output that the renderer failed to clear or write would
            // show as stray dots.
            r->rows.emplace_back((size_t)u->line_bytes, (byte)0xee);
            r->begins.emplace_back(std::max(passes, 1), 0);
            r->ends.emplace_back(std::max(passes, 1), 0);
        }
        for (int c = 0; c < u->out_comps; ++c)
            r->scans.push_back({r->rows[c].data(), r->begins[c].data(), r->ends[c].data()});
        // The address is taken after the last push_back, because a growing vector may move its
        // elements. Moving the unique_ptr into rings later leaves the ring itself where it is.
        r->line = r->scans.data();
        u->scnbuf = &r->line;
        rings.push_back(std::move(r));
        // This comes last, since the buffers are sized from the width and the components set
        // above. It may decline and leave the rendering closed, which opened() tells.
        upd_open_render(dev);
        return dev;
    }
    // Renders one line of raw bytes; the bits of each component as 0/1 chars.
    std::vector<std::string> render(qx_device_upd *dev, const std::vector<byte> &line)
    {
        upd_state *u = dev->upd;
        // The state borrows the caller's line for this one call. Resetting lines_loaded directs
        // each call to the same ring line, while the diffusion errors in the state carry over from
        // line to line.
        u->scanline = line.data();
        u->lines_loaded = 0;
        EXPECT_EQ(u->render(u), 0);
        std::vector<std::string> out;
        for (int c = 0; c < u->out_comps; ++c) {
            std::string s;
            for (int x = 0; x < u->render_width; ++x)
                s += (u->scnbuf[0][c].bytes[x >> 3] >> (7 - (x & 7))) & 1 ? '1' : '0';
            out.push_back(s);
        }
        return out;
    }
    bool opened(qx_device_upd *dev) { return (dev->upd->flags & UPD_FLAG(B_RENDER)) != 0; }
};

TEST_F(RenderTest, SpotScaleAndThresholdOfAComponent)
{
    struct expect {
        const char *model;
        std::vector<int> bits;
        std::vector<float> transfer;
        int spot, scale, offset, threshold;
    };
    // The scale times the highest level gives the spot size for a full 0 to 1 transfer: with 8
    // bits, 255 * 1052689 = 268435695. The threshold is half the spot size, rounded down. A
    // transfer from 1 to 0.5 halves the scale and begins at an offset of 134217728.
    const expect cases[] = {
        {"DeviceGray", {1}, {0.0f, 1.0f}, 268435455, 268435455, 0, 134217727},
        {"DeviceGray", {8}, {0.0f, 1.0f}, 268435695, 1052689, 0, 134217847},
        // Both ends negative: the range is 0 to 1/(mask + 1).
        {"DeviceGray", {1}, {-0.5f, -0.2f}, 268435455, 134217728, 0, 134217727},
        // A falling transfer takes its range from the other end.
        {"DeviceGray", {1}, {1.0f, 0.5f}, 268435455, 134217728, 134217728, 134217727},
    };
    for (const expect &e : cases) {
        Params p(mem());
        p.name("upColorModel", e.model)
            .name("upRendering", "ErrorDiffusion")
            .b("upFSZeroInit", true);
        p.ints("upComponentBits", e.bits).floats("upWhiteTransfer", e.transfer);
        qx_device_upd *dev = rendering(p, 8);
        ASSERT_TRUE(opened(dev));
        const upd_fs_comp &fs = *dev->upd->fscomp[0];
        EXPECT_EQ(fs.spotsize, e.spot) << e.bits[0];
        EXPECT_EQ(fs.scale, e.scale) << e.bits[0];
        EXPECT_EQ(fs.offset, e.offset) << e.bits[0];
        EXPECT_EQ(fs.threshold, e.threshold) << e.bits[0];
        EXPECT_EQ(dev->upd->render, &upd_fscomp);
        // The error buffer holds two values more than the 8 pixels of the one component.
        EXPECT_EQ(dev->upd->valbuf_size, 10);
    }
}

TEST_F(RenderTest, RenderingsThatDoNotFitStayClosed)
{
    struct setup {
        const char *model, *rendering;
        std::vector<int> bits;
        bool open;
    };
    // FSCMYK32 takes only four fields of 8 bits, which is the default layout. FSCMY_K accepts
    // other field sizes but needs four components, so RGB is refused there while plain error
    // diffusion takes it.
    const setup cases[] = {
        {"DeviceCMYK", "FSCMYK32", {}, true},
        {"DeviceCMYK", "FSCMYK32", {4, 4, 4, 4}, false},
        {"DeviceCMYK", "FSCMY_K", {1, 1, 1, 1}, true},
        {"DeviceRGB", "FSCMY_K", {8, 8, 8}, false},
        {"DeviceRGB", "ErrorDiffusion", {8, 8, 8}, true},
    };
    for (const setup &s : cases) {
        Params p(mem());
        p.name("upColorModel", s.model).name("upRendering", s.rendering);
        if (!s.bits.empty())
            p.ints("upComponentBits", s.bits);
        qx_device_upd *dev = rendering(p, 8);
        EXPECT_EQ(opened(dev), s.open) << s.model << " " << s.rendering;
        // A refused rendering must not leave an error buffer behind, so the buffer exists exactly
        // when the rendering is open.
        EXPECT_EQ(dev->upd->valbuf != nullptr, s.open) << s.model << " " << s.rendering;
    }
    {  // FSCMYK32 with shifts other than 24, 16, 8, 0.
        Params p(mem());
        p.name("upColorModel", "DeviceCMYK").name("upRendering", "FSCMYK32");
        // The fields have the right size but lie in the reverse order, which is enough to refuse a
        // renderer that reads the four bytes at fixed places.
        p.ints("upComponentShift", {0, 8, 16, 24});
        EXPECT_FALSE(opened(rendering(p, 8)));
    }
    {  // An order entry outside 0 to 3.
        Params p(mem());
        p.name("upColorModel", "DeviceCMYK").name("upRendering", "ErrorDiffusion");
        p.ints("upOutputComponentOrder", {0, 1, 2, 4});
        EXPECT_FALSE(opened(rendering(p, 8)));
    }
    {  // No rendering chosen.
        Params p(mem());
        p.name("upColorModel", "DeviceGray");
        qx_device_upd *dev = rendering(p, 8);
        EXPECT_FALSE(opened(dev));
        EXPECT_EQ(dev->upd->render, nullptr);
    }
}

// Gray, 8 bits, error diffusion from zero errors.
Params &gray8(Params &p)
{
    p.name("upColorModel", "DeviceGray").ints("upComponentBits", {8});
    p.name("upRendering", "ErrorDiffusion").b("upFSZeroInit", true);
    return p;
}

// White at the ends of a line is skipped however many runs of pixels it
// spans: from zero errors, a line with white margins renders the dots of
// its content alone, moved by the left margin.
TEST_F(RenderTest, WhiteMarginsAcrossPixelRunsAreSkipped)
{
    struct config {
        const char *model, *rendering;
        std::vector<int> bits;
    };
    const config configs[] = {{"DeviceGray", "ErrorDiffusion", {8}},
                              {"DeviceCMYK", "ErrorDiffusion", {8, 8, 8, 8}},
                              {"DeviceCMYK", "FSCMY_K", {8, 8, 8, 8}}};
    for (const config &c : configs) {
        // The fields are 8 bits wide, so the number of components is also the number of bytes in a
        // pixel.
        const int bpp = (int)c.bits.size();
        // Each line is rendered on a device of its own, so the errors start from zero and no
        // earlier line can influence the dots.
        auto device = [&](int width) {
            Params p(mem());
            p.name("upColorModel", c.model).ints("upComponentBits", c.bits);
            p.name("upRendering", c.rendering).b("upFSZeroInit", true);
            return rendering(p, width);
        };
        const int content = 301;
        std::vector<byte> core((size_t)content * bpp);
        // The bytes run from 1 to 253 and are never 0, so the content itself has no white that
        // could be taken for part of a margin.
        for (size_t i = 0; i < core.size(); ++i)
            core[i] = (byte)(i * 97 % 253 + 1);
        qx_device_upd *alone = device(content);
        ASSERT_TRUE(opened(alone)) << c.rendering;
        const std::vector<std::string> want = render(alone, core);
        for (int left : {0, 255, 300})
            for (int right : {0, 257}) {
                std::vector<byte> line((size_t)left * bpp, 0);
                line.insert(line.end(), core.begin(), core.end());
                line.insert(line.end(), (size_t)right * bpp, 0);
                qx_device_upd *dev = device(left + content + right);
                ASSERT_TRUE(opened(dev));
                const std::vector<std::string> got = render(dev, line);
                ASSERT_EQ(got.size(), want.size());
                // The expected line is the content's own dots with blanks on both sides. A margin
                // that was diffused, or skipped by the wrong number of pixels, would shift or
                // change them.
                for (size_t k = 0; k < got.size(); ++k)
                    EXPECT_EQ(got[k], std::string((size_t)left, '0') + want[k] +
                                          std::string((size_t)right, '0'))
                        << c.model << " " << c.rendering << " left " << left << " right " << right
                        << " component " << k;
            }
    }
}

TEST_F(RenderTest, ZeroInitialErrorsRenderTheSameOnFreshDevices)
{
    std::vector<byte> line(40);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = (byte)(i * 37 % 251);
    std::vector<std::vector<std::string>> runs[2];
    for (auto &run : runs) {
        Params p(mem());
        qx_device_upd *dev = rendering(gray8(p), 40);
        ASSERT_TRUE(opened(dev));
        for (int n = 0; n < 4; ++n)
            run.push_back(render(dev, line));
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Later lines start from the errors the earlier ones left.
    EXPECT_NE(runs[0][0], runs[0][2]);
}

TEST_F(RenderTest, DirectionAlternatesUnlessFixedAndYFlipMirrors)
{
    std::vector<byte> line = {200, 180, 160, 140, 120, 100, 80, 60, 40, 20, 10, 5};
    const int w = (int)line.size();
    auto mirrored = [](std::string s) { return std::string(s.rbegin(), s.rend()); };
    Params p0(mem());
    qx_device_upd *fwd = rendering(gray8(p0), w);
    const std::string a = render(fwd, line)[0];
    // The flag describes the next line, not the one just rendered: it is set after the first,
    // left-to-right line and cleared after the second.
    EXPECT_TRUE(fwd->upd->flags & UPD_FLAG(B_REVDIR));
    render(fwd, line);
    EXPECT_FALSE(fwd->upd->flags & UPD_FLAG(B_REVDIR));

    // Reading right to left over the mirrored line gives the mirrored dots.
    Params p1(mem());
    gray8(p1).b("upFSReverseDirection", true);
    qx_device_upd *rev = rendering(p1, w);
    std::vector<byte> back(line.rbegin(), line.rend());
    // The diffusion meets the same values in the same order, only from the other side, so the dots
    // have to be exact mirror images.
    EXPECT_EQ(render(rev, back)[0], mirrored(a));

    // upYFlip reads left to right and writes from the right end.
    Params p2(mem());
    gray8(p2).b("upYFlip", true);
    qx_device_upd *flip = rendering(p2, w);
    EXPECT_EQ(render(flip, line)[0], mirrored(a));

    Params p3(mem());
    gray8(p3).b("upFSFixedDirection", true);
    qx_device_upd *fixed = rendering(p3, w);
    for (int n = 0; n < 3; ++n) {
        render(fixed, line);
        EXPECT_FALSE(fixed->upd->flags & UPD_FLAG(B_REVDIR));
    }
}

TEST_F(RenderTest, CompositeBlackOfTheCmykRenderings)
{
    // One pixel of full cyan, magenta and yellow, no black (K C M Y, 1 bit each).
    const std::vector<byte> cmy = {0x70};
    {
        Params p(mem());
        p.name("upColorModel", "DeviceCMYK").ints("upComponentBits", {1, 1, 1, 1});
        // FSCMY_K turns the three coinciding colours into one black dot by itself, without
        // upFSReduceK, which the plain error diffusion in the next block needs for the same
        // result.
        p.name("upRendering", "FSCMY_K").b("upFSZeroInit", true);
        qx_device_upd *dev = rendering(p, 1);
        ASSERT_TRUE(opened(dev));
        EXPECT_EQ(render(dev, cmy), (std::vector<std::string>{"1", "0", "0", "0"}));
    }
    {
        Params p(mem());
        p.name("upColorModel", "DeviceCMYK").ints("upComponentBits", {1, 1, 1, 1});
        p.name("upRendering", "ErrorDiffusion").b("upFSZeroInit", true).b("upFSReduceK", true);
        qx_device_upd *dev = rendering(p, 1);
        ASSERT_TRUE(opened(dev));
        EXPECT_EQ(render(dev, cmy), (std::vector<std::string>{"1", "0", "0", "0"}));
        // Two colours stay colours.
        EXPECT_EQ(render(dev, {0x60}), (std::vector<std::string>{"0", "1", "1", "0"}));
    }
    {  // Without upFSReduceK the three colours print.
        Params p(mem());
        p.name("upColorModel", "DeviceCMYK").ints("upComponentBits", {1, 1, 1, 1});
        p.name("upRendering", "ErrorDiffusion").b("upFSZeroInit", true);
        qx_device_upd *dev = rendering(p, 1);
        EXPECT_EQ(render(dev, cmy), (std::vector<std::string>{"0", "1", "1", "1"}));
    }
}

TEST_F(RenderTest, Fscmyk32PrintsBlackFirstAndColoursAboveIt)
{
    Params p(mem());
    p.name("upColorModel", "DeviceCMYK").name("upRendering", "FSCMYK32").b("upFSZeroInit", true);
    qx_device_upd *dev = rendering(p, 4);
    ASSERT_TRUE(opened(dev));
    EXPECT_EQ(dev->upd->render, &upd_fscmyk);
    // Pixels K C M Y: full black; full cyan; cyan below black; white.
    const std::vector<byte> line = {255, 0, 0, 0, 0, 255, 0, 0, 200, 100, 0, 0, 0, 0, 0, 0};
    const std::vector<std::string> got = render(dev, line);
    // Only the first black pixel is checked. The third has level 200, and whether it prints
    // depends on the errors spread to it.
    EXPECT_EQ(got[0].substr(0, 1), "1");
    EXPECT_EQ(got[1].substr(0, 2), "01");
    EXPECT_EQ(got[2], "0000");
    EXPECT_EQ(got[3], "0000");
    EXPECT_EQ(got[1][2], '0');  // cyan 100 under black 200 never prints
    // An entirely white line prints nothing and keeps the direction.
    const std::uint32_t before = dev->upd->flags & UPD_FLAG(B_REVDIR);
    EXPECT_EQ(render(dev, std::vector<byte>(16, 0)),
              (std::vector<std::string>{"0000", "0000", "0000", "0000"}));
    EXPECT_EQ(dev->upd->flags & UPD_FLAG(B_REVDIR), before);
    for (int c = 0; c < 4; ++c) {
        // An empty line has limits that no dot produces: the beginning at the width and the end at
        // -1. A dot can then only lower the one and raise the other.
        EXPECT_EQ(dev->upd->scnbuf[0][c].xbegin[0], 4);
        EXPECT_EQ(dev->upd->scnbuf[0][c].xend[1], -1);
    }
}

TEST_F(RenderTest, BlankLinesAndPassLimits)
{
    Params p(mem());
    gray8(p);
    qx_device_upd *dev = rendering(p, 24, 3);
    const std::vector<std::string> blank = render(dev, std::vector<byte>(24, 0));
    EXPECT_EQ(blank[0], std::string(24, '0'));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(dev->upd->scnbuf[0][0].xbegin[k], 24);
        EXPECT_EQ(dev->upd->scnbuf[0][0].xend[k], -1);
    }
    // Full dots at 3, 4, 10 and 17: passes by x mod 3.
    std::vector<byte> line(24, 0);
    // A level of 255 is a full dot and leaves no error to spread, so the dots fall exactly on
    // these four pixels and nowhere else.
    for (int x : {3, 4, 10, 17})
        line[(size_t)x] = 255;
    upd_state *u = dev->upd;
    // The buffer is cleared so that errors from the line before cannot add or suppress a dot.
    std::fill(u->valbuf, u->valbuf + u->valbuf_size, 0);
    const std::string got = render(dev, line)[0];
    for (int x = 0; x < 24; ++x)
        EXPECT_EQ(got[(size_t)x], x == 3 || x == 4 || x == 10 || x == 17 ? '1' : '0') << x;
    const upd_scan &s = u->scnbuf[0][0];
    // Each pass keeps the first and last dot of its own columns. Pixel 3 belongs to pass 0, pixels
    // 4 and 10 to pass 1 and pixel 17 to pass 2, so only pass 1 has different ends.
    EXPECT_EQ(s.xbegin[0], 3);
    EXPECT_EQ(s.xend[0], 3);
    EXPECT_EQ(s.xbegin[1], 4);
    EXPECT_EQ(s.xend[1], 10);
    EXPECT_EQ(s.xbegin[2], 17);
    EXPECT_EQ(s.xend[2], 17);
}

TEST_F(RenderTest, ConstantLevelsGiveTheirDotDensity)
{
    // With random starting errors single dots move, but the average may not. Both ways of starting
    // have to stay within the same tolerance.
    for (bool zero : {true, false}) {
        for (int level : {32, 128, 200}) {
            Params p(mem());
            p.name("upColorModel", "DeviceGray").ints("upComponentBits", {8});
            p.name("upRendering", "ErrorDiffusion").b("upFSZeroInit", zero);
            const int w = 200, lines = 100;
            qx_device_upd *dev = rendering(p, w);
            ASSERT_TRUE(opened(dev));
            long dots = 0;
            // The lines go through one device so that errors carry on downwards as on a page. Of
            // 20000 pixels the tolerance allows 400 dots either way; level 128 should give about
            // 128 / 255 = 0.502.
            for (int y = 0; y < lines; ++y)
                for (const std::string &s : render(dev, std::vector<byte>((size_t)w, (byte)level)))
                    dots += std::count(s.begin(), s.end(), '1');
            const double density = (double)dots / (w * lines);
            EXPECT_NEAR(density, level / 255.0, 0.02) << level << " zero " << zero;
        }
    }
}

}  // namespace
