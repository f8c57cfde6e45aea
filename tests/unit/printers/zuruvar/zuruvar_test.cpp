// The zuruvar pipeline below its PostScript face: the dithering table, the
// colour coding, the dithering algorithms, the run-length coder and the
// ESC/P2 schedules.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "printers/zuruvar/zuruvar.h"
#include "support/failing_memory.h"

// Drives the zuruvar device from its parameters down to the bytes it sends to the printer. A test
// fills a parameter list, opens a copy of the device prototype through the fixture, then calls one
// layer directly: colour mapping, a dithering procedure, the run-length coder, or a whole page
// printed to a temporary file. Error diffusion is first called with a negative width to prepare
// its work buffer and then once a line, the errors being carried in that buffer. Devices belong to
// the fixture, which releases them before its base is torn down.
extern const qx_device_registration qx_device_registration_zuruvar;

namespace {

struct ZuruvarTest : devtest::DeviceTest {
    // Holds each device made by device() until TearDown releases it; a test that releases one
    // itself must take it out first.
    std::vector<qx_device *> devices;

    void TearDown() override
    {
        for (qx_device *d : devices)
            qx_device_retain(d, false);
        // The base goes last because the devices were allocated from its memory.
        DeviceTest::TearDown();
    }
    zuruvar_device *device()
    {
        qx_device *dev = nullptr;
        EXPECT_EQ(qm_copydevice(&dev, qx_device_registration_zuruvar.proto, mem()), 0);
        if (dev == nullptr)
            return nullptr;
        devices.push_back(dev);
        return static_cast<zuruvar_device *>(dev);
    }
    // A device with these parameters, opened.
    zuruvar_device *opened(devtest::Params &p, int w = 64, int h = 16)
    {
        zuruvar_device *sd = device();
        // Size and parameters go in while the device is closed; a later parameter change can close
        // it again, as the new Ctransfer does in the test of shared arrays.
        qx_device_set_width_height(sd, w, h);
        EXPECT_EQ(qm_putdeviceparams(sd, p.read()), 0);
        EXPECT_EQ(qm_opendevice(sd), 1);
        return sd;
    }
};

// Returns the list it was given, so further parameters can be chained onto it.
devtest::Params &dithering(devtest::Params &p, const std::string &name)
{
    return p.s("Dithering", name);
}

qx_color_index cmyk(qx_device *dev, qx_color_value c, qx_color_value m, qx_color_value y,
                    qx_color_value k)
{
    const qx_color_value v[4] = {c, m, y, k};
    return dev->procs.map_cmyk_color(dev, v);
}

// ------------------------------------------------------------------ table

TEST_F(ZuruvarTest, DitherTableFlagWordsFollowFromTheColumns)
{
    const std::uint32_t words[] = {0x4C, 0x174, 0x9, 0xB, 0x111, 0x113, 0x114, 0x114, 0x18B};
    const char *names[] = {"qmcmyk", "hscmyk", "qmmono", "qmrgb", "fsmono",
                           "fsrgb",  "fsx4",   "fscmyk", "fs2"};
    int n = 0;
    for (; stc_dither[n].name != nullptr; ++n) {
        // Stops before names and words are read past their nine entries if the table has more
        // rows.
        ASSERT_LT(n, 9);
        EXPECT_STREQ(stc_dither[n].name, names[n]);
        EXPECT_EQ(stc_dither[n].flags, words[n]) << names[n];
    }
    EXPECT_EQ(n, 9);
    // The work buffers hold a line and the extra cells the algorithms use.
    EXPECT_EQ(stc_dither[4].buffer_extra, 6);
    EXPECT_EQ(stc_dither[1].buffer_extra, 9);
    EXPECT_EQ(stc_dither[1].max, 1023.0);
}

// ------------------------------------------------------------------ coding

TEST_F(ZuruvarTest, DefaultCodingOfCmykAndGray)
{
    devtest::Params p(mem());
    zuruvar_device *sd = opened(p);
    EXPECT_EQ(cmyk(sd, 0, 0, 0, 0), 0u);
    EXPECT_EQ(cmyk(sd, 65535, 0, 0, 0), 8u);  // C in the top field, K = min(C, M, Y) = 0
    // Full C, M and Y have 65535 as their common minimum, which moves to black and leaves no
    // colour: code 1, not 8 + 4 + 2.
    EXPECT_EQ(cmyk(sd, 65535, 65535, 65535, 0), 1u);
    EXPECT_EQ(cmyk(sd, 0, 65535, 0, 65535), 5u);
    qx_color_value v[4];
    // 9 is 8 + 1, cyan and black, so these two decode to full and magenta to zero.
    sd->procs.decode_color(sd, 9, v);
    EXPECT_EQ(v[0], 65535);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[3], 65535);
    EXPECT_TRUE(sd->stc.flags & STCOK4GO);
    EXPECT_EQ(sd->stc.algorithms.size, 9u);

    devtest::Params g(mem());
    dithering(g, "qmmono");
    zuruvar_device *gray = opened(g);
    const qx_color_value black[3] = {0, 0, 0}, white[3] = {65535, 65535, 65535};
    // The code counts ink, not light: RGB black gives 1 and white gives 0.
    EXPECT_EQ(gray->procs.map_rgb_color(gray, black), 1u);
    EXPECT_EQ(gray->procs.map_rgb_color(gray, white), 0u);
    const qx_color_value g0[1] = {0};
    EXPECT_EQ(gray->procs.encode_color(gray, g0), 1u);
}

TEST_F(ZuruvarTest, CodingCurvesBecomeCodeTables)
{
    devtest::Params p(mem());
    dithering(p, "qmmono").floats("Kcoding", {0.0f, 0.5f, 1.0f});
    zuruvar_device *sd = opened(p);
    ASSERT_NE(sd->stc.code[0], nullptr);
    // One bit makes two codes, so only the ends of the three-point curve appear in the table.
    EXPECT_EQ(sd->stc.code[0][0], 0);
    EXPECT_EQ(sd->stc.code[0][1], 65535);

    devtest::Params q(mem());
    dithering(q, "qmmono").floats("Kcoding", {10.0f, 20.0f});
    zuruvar_device *nd = opened(q);
    ASSERT_EQ(nd->stc.coding_size[0], 2u);
    // A curve is scaled to the range 0 to 1, so {10, 20} is stored as {0, 1}.
    EXPECT_EQ(nd->stc.coding[0][0], 0.0f);
    EXPECT_EQ(nd->stc.coding[0][1], 1.0f);
}

TEST_F(ZuruvarTest, TruncateFindsTheNearestCodeWithTiesUp)
{
    devtest::Params p(mem());
    zuruvar_device *sd = opened(p);
    std::uint16_t table[4] = {0, 21845, 43690, 65535};
    // Kept so the device gets its own table back: the replacements live on this test's stack and
    // must not be in place when the device is released.
    std::uint16_t *saved = sd->stc.code[0];
    const int bits = sd->stc.bits_per_component;
    sd->stc.code[0] = table;
    sd->stc.bits_per_component = 2;
    // The middle between 0 and 21845 is 10922.5, so 10922 still belongs to index 0 and 10923 to
    // index 1.
    EXPECT_EQ(stc_truncate(sd, 0, 10922), 0u);
    EXPECT_EQ(stc_truncate(sd, 0, 10923), 1u);
    EXPECT_EQ(stc_truncate(sd, 0, 65535), 3u);
    std::uint16_t even[4] = {0, 100, 200, 300};
    sd->stc.code[0] = even;
    EXPECT_EQ(stc_truncate(sd, 0, 150), 2u);  // halfway: the upper one
    EXPECT_EQ(stc_truncate(sd, 0, 149), 1u);
    EXPECT_EQ(stc_expand(sd, 0, 2), 200);
    sd->stc.code[0] = saved;
    sd->stc.bits_per_component = bits;
    // Without a table: bit truncation, the top index expanding to 65535.
    EXPECT_EQ(stc_truncate(sd, 0, 32768), 1u);
    EXPECT_EQ(stc_expand(sd, 0, 1), 65535);
}

TEST_F(ZuruvarTest, Cmyk10CodesSelectorAndFields)
{
    devtest::Params p(mem());
    dithering(p, "hscmyk");
    zuruvar_device *sd = opened(p);
    ASSERT_TRUE(sd->stc.flags & STCCMYK10);
    ASSERT_EQ(sd->procs.map_cmyk_color, &stc_map_cmyk10_color);
    // The colour index carries its bytes in reverse order. Swapping them gives a word with the
    // selector in bits 0 and 1 and ten-bit fields starting at bits 2, 12 and 22.
    auto code = [&](qx_color_value c, qx_color_value m, qx_color_value y, qx_color_value k) {
        return __builtin_bswap32((std::uint32_t)cmyk(sd, c, m, y, k));
    };
    // Equal C, M and Y select 3, gray: only the black field is filled, from the K of 50000, and
    // the bits above it stay zero.
    std::uint32_t w = code(40000, 40000, 40000, 50000);
    EXPECT_EQ(w & 3, 3u);
    EXPECT_EQ((w >> 2) & 0x3ff, (std::uint32_t)stc_truncate(sd, 3, 50000));
    EXPECT_EQ(w >> 12, 0u);
    // Yellow is the smallest here, so the selector is 2 and its 10000 goes into the black field,
    // while cyan and magenta take the upper two.
    w = code(60000, 30000, 10000, 0);
    EXPECT_EQ(w & 3, 2u);
    EXPECT_EQ(w >> 22, (std::uint32_t)stc_truncate(sd, 0, 60000));
    EXPECT_EQ((w >> 12) & 0x3ff, (std::uint32_t)stc_truncate(sd, 1, 30000));
    EXPECT_EQ((w >> 2) & 0x3ff, (std::uint32_t)stc_truncate(sd, 3, 10000));
    EXPECT_EQ(code(10000, 30000, 20000, 0) & 3, 0u);  // cyan the smallest
    EXPECT_EQ(code(30000, 10000, 20000, 0) & 3, 1u);  // magenta the smallest
    // Decoding fills all four values, black from the black field.
    qx_color_value v[4] = {1, 1, 1, 1};
    sd->procs.decode_color(sd, cmyk(sd, 60000, 30000, 10000, 0), v);
    // One ten-bit step is 65535 / 1023, about 64, which is the loss allowed for coding and
    // decoding.
    EXPECT_NEAR(v[0], 60000, 64);
    EXPECT_NEAR(v[1], 30000, 64);
    EXPECT_NEAR(v[2], 10000, 64);
    EXPECT_EQ(v[3], v[2]);
}

TEST_F(ZuruvarTest, ArraysAreCopiedSharedAndReleased)
{
    // Read before the block opens; the block ends the lifetime of the parameter lists, so the last
    // comparison sees only what the device failed to give back.
    const long before = used();
    {
        devtest::Params p(mem());
        dithering(p, "fscmyk").floats("Ctransfer", {0.0f, 0.3f, 1.0f});
        p.floats("Mtransfer", {0.0f, 0.3f, 1.0f}).floats("Ytransfer", {0.0f, 0.3f, 1.0f});
        p.floats("Kcoding", {0.0f, 0.2f, 1.0f}).s("escp_Init", "").s("escp_Release", "\x1b@");
        p.floats("ColorAdjustMatrix", std::vector<float>(16, 0.25f));
        zuruvar_device *sd = opened(p);
        const zuruvar_fields &s = sd->stc;
        // Equal arrays are stored once and shared by pointer, so an array may be freed only with
        // its last user. Black was given no transfer and points at the default, stc_defext.
        EXPECT_EQ(s.transfer_values[0], s.transfer_values[1]);
        EXPECT_EQ(s.transfer_values[1], s.transfer_values[2]);
        EXPECT_EQ(s.transfer_values[3], stc_defext);
        EXPECT_EQ(s.transfer[0], s.transfer[1]);  // one table for the shared array
        EXPECT_EQ(s.escp_init.data, nullptr);
        EXPECT_EQ(s.escp_init.size, 0u);
        EXPECT_EQ(s.escp_release.size, 2u);
        // A new transfer for cyan alone closes the device and keeps the others.
        devtest::Params q(mem());
        q.floats("Ctransfer", {0.0f, 1.0f});
        // Remembered to show that a new array for cyan leaves magenta's at the same address,
        // although cyan shared it until now.
        const float *shared = s.transfer_values[1];
        ASSERT_GE(qm_putdeviceparams(sd, q.read()), 0);
        EXPECT_FALSE(sd->is_open);
        EXPECT_EQ(s.transfer_values[1], shared);
        EXPECT_NE(s.transfer_values[0], shared);
        // Only the prototype is copied: a copy would share the arrays.
        qx_device *copy = nullptr;
        EXPECT_EQ(qm_copydevice(&copy, sd, mem()), qm_error_rangecheck);
        // Emptied before the release by hand, or TearDown would release the device a second time.
        devices.clear();
        qx_device_retain(sd, false);
    }
    EXPECT_EQ(used(), before);
}

TEST_F(ZuruvarTest, AllocationFailuresInAPutOrOpenLeaveNothingBehind)
{
    bool finished = false;
    // Each round refuses a later allocation, until a round puts and opens without meeting a
    // refusal. The 200 only bounds the loop; reaching it leaves finished false and fails the test.
    for (long n = 0; n < 200 && !finished; ++n) {
        qm_test_failing_memory fm;
        qx_device *dev = nullptr;
        ASSERT_EQ(qm_copydevice(&dev, qx_device_registration_zuruvar.proto, fm.mem()), 0);
        zuruvar_device *sd = static_cast<zuruvar_device *>(dev);
        qx_device_set_width_height(dev, 32, 8);
        // The list uses the fixture's memory, not the failing one, so its own allocations are not
        // refused.
        devtest::Params p(mem());
        dithering(p, "fscmyk").floats("Ctransfer", {0.0f, 0.5f, 1.0f});
        p.floats("Mtransfer", {0.0f, 0.5f, 1.0f}).floats("Kcoding", {0.0f, 1.0f});
        p.s("escp_Init", "\x1b@").floats("ColorAdjustMatrix", std::vector<float>(16, 0.5f));
        fm.fail_at(n);
        const int code = qm_putdeviceparams(dev, p.read());
        ASSERT_LE(code, 1) << n;
        if (code < 0) {
            EXPECT_EQ(sd->stc.dither, &stc_dither[0]) << n;  // as it was
            EXPECT_EQ(sd->stc.escp_init.size, 0u) << n;
        }
        // Tried even after a failed put: whatever state that left must open or fail without
        // leaking, which the counts after the release check.
        const int open = qm_opendevice(dev);
        fm.fail_at(-1);
        finished = code >= 0 && open == 1 && fm.refusals() == 0;
        qx_device_retain(dev, false);
        EXPECT_EQ(fm.live(), 0) << n << "\n" << fm.live_names();
        EXPECT_EQ(fm.bad_frees(), 0) << n;
    }
    EXPECT_TRUE(finished);
}

// ------------------------------------------------------------------ dithering

TEST_F(ZuruvarTest, PickBestCorner)
{
    struct c {
        byte in[3], out[3];
    };
    // Each component is rounded by itself, and 128 is the first value that goes to 255: {128, 0,
    // 0} gives {255, 0, 0}, {127, 0, 0} gives zeros.
    const c cases[] = {{{128, 128, 128}, {255, 255, 255}},
                       {{127, 127, 127}, {0, 0, 0}},
                       {{128, 0, 0}, {255, 0, 0}},
                       {{127, 0, 0}, {0, 0, 0}},
                       {{0, 200, 200}, {0, 255, 255}}};
    for (const c &t : cases) {
        const byte *got = escp2c_pick_best(t.in);
        EXPECT_EQ(std::vector<byte>(got, got + 3), std::vector<byte>(t.out, t.out + 3))
            << (int)t.in[0] << " " << (int)t.in[1] << " " << (int)t.in[2];
    }
}

// Runs the device's current dithering procedure on lines of identical pixels. The work buffer
// lives as long as the object, so errors pass from one line() to the next, and init() has to come
// before the first of them.
struct Dither {
    zuruvar_device *sd;
    int n;
    int comps;
    std::vector<byte> buf, out;
    std::vector<std::int32_t> values;

    Dither(zuruvar_device *d, int pixels) : sd(d), n(pixels)
    {
        const stc_dither_t *row = sd->stc.dither;
        comps = (int)(row->flags & STC_COMPS);
        // The table row gives the size: error lines times width times components, plus the extra
        // cells. For fsmono at width 100 that is 100 + 6 = 106 cells of four bytes.
        const int cells = (int)(row->flags >> STC_SCAN_SHIFT) * n * comps + row->buffer_extra;
        // The 0xaa pattern keeps cells that init() did not set from passing as zeros. At least one
        // cell is allocated, so an algorithm without a buffer still gets a pointer.
        buf.assign((size_t)std::max(cells, 1) * 4, 0xaa);
        out.assign((size_t)n, 0xff);
        values.assign((size_t)n * comps, 0);
    }
    // A negative width asks for setup: the procedure checks its table row and prepares the buffer,
    // with no input line.
    int init() { return sd->stc.dither->proc(sd, -n, nullptr, buf.data(), out.data()); }
    std::vector<byte> line(const std::vector<std::int32_t> &pixel)
    {
        for (int x = 0; x < n; ++x)
            for (int k = 0; k < comps; ++k)
                values[(size_t)x * comps + k] = pixel[(size_t)k];
        EXPECT_EQ(sd->stc.dither->proc(sd, n, (byte *)values.data(), buf.data(), out.data()), 0);
        return out;
    }
};

TEST_F(ZuruvarTest, FsmonoExtremesAndDensity)
{
    devtest::Params p(mem());
    // With Flag0 the errors start at zero and not at random values, so exact output can be
    // expected from the first line.
    dithering(p, "fsmono").b("Flag0", true);
    zuruvar_device *sd = opened(p);
    Dither d(sd, 100);
    ASSERT_EQ(d.init(), 0);
    EXPECT_EQ(d.line({0}), std::vector<byte>(100, 0));
    EXPECT_EQ(d.line({16777215}), std::vector<byte>(100, 1));
    // No error is left behind: the next zero line prints nothing either.
    EXPECT_EQ(d.line({0}), std::vector<byte>(100, 0));
    const std::int32_t *cells = reinterpret_cast<const std::int32_t *>(d.buf.data());
    for (int i = 3; i < 1 * (100 + 3) + 3; ++i)
        EXPECT_EQ(cells[i], 0) << i;

    for (bool noise : {false, true}) {
        devtest::Params q(mem());
        dithering(q, "fsmono").b("Flag0", !noise);
        zuruvar_device *hd = opened(q);
        Dither h(hd, 200);
        ASSERT_EQ(h.init(), 0);
        long dots = 0;
        for (int y = 0; y < 100; ++y)
            for (byte b : h.line({8388608}))
                dots += b;
        // 200 pixels by 100 lines make 20000, so the half level 8388608 must give between 9600 and
        // 10400 dots.
        EXPECT_NEAR(dots / 20000.0, 0.5, 0.02) << "noise " << noise;
    }
}

// The cells just outside a line's ends take the first pixel's share behind
// and are never read back: on a very tall page they stay bounded (the old
// sum overflowed), while the codes keep the level's density. One and three
// components take the scalar line, four the vector ones, hscmyk its own.
TEST_F(ZuruvarTest, CellsOutsideTheLineStayBoundedOnATallPage)
{
    struct tall {
        const char *name;
        int comps;
        std::int32_t level;
    };
    for (const tall &t : {tall{"fsmono", 1, 8388607}, tall{"fsrgb", 3, 8388607},
                          tall{"fsx4", 4, 8388607}, tall{"fscmyk", 4, 8388607}}) {
        devtest::Params p(mem());
        dithering(p, t.name).b("Flag0", true);
        zuruvar_device *sd = opened(p);
        const int n = 2, lines = 10000;
        Dither d(sd, n);
        ASSERT_EQ(d.init(), 0);
        std::vector<std::int32_t> px((size_t)t.comps, t.level);
        if (t.comps == 4)
            px[3] = 0;  // black apart: the colours alone
        long dots = 0;
        for (int y = 0; y < lines; ++y)
            for (byte b : d.line(px))
                dots += b != 0;
        const std::int32_t *cells = reinterpret_cast<const std::int32_t *>(d.buf.data());
        // The end of the layout, three cells and then components * (width + 3): fsmono at width 2
        // has 3 + 1 * 5 = 8 cells, fsx4 has 3 + 4 * 5 = 23.
        const int count = 3 + t.comps * (n + 3);
        for (int i = 3; i < count; ++i)
            EXPECT_LE(std::abs((long)cells[i]), 2L * 16777215) << t.name << " cell " << i;
        EXPECT_NEAR(dots / (double)(n * lines), 0.5, 0.05) << t.name;
    }
    {
        devtest::Params p(mem());
        dithering(p, "hscmyk").b("Flag0", true);
        zuruvar_device *sd = opened(p);
        const int n = 2;
        Dither d(sd, n);
        ASSERT_EQ(d.init(), 0);
        const std::uint32_t w = 511u << 2 | 3;  // gray just under the threshold
        std::vector<byte> line(4 * (size_t)n);
        for (int x = 0; x < n; ++x)
            for (int i = 0; i < 4; ++i)
                line[4 * (size_t)x + i] = (byte)(w >> (8 * i));
        // Called directly because this procedure reads one packed 32-bit word per pixel, where
        // Dither::line() passes one 32-bit value per component.
        for (int y = 0; y < 4000; ++y)
            ASSERT_EQ(stc_hscmyk(sd, n, line.data(), d.buf.data(), d.out.data()), 0);
        const std::int32_t *cells = reinterpret_cast<const std::int32_t *>(d.buf.data());
        for (int i = 1; i <= 4 * n + 8; ++i)
            EXPECT_LE(std::abs((long)cells[i]), 2048L) << "hscmyk cell " << i;
    }
}

TEST_F(ZuruvarTest, ColourDiffusionsSeparateBlack)
{
    {  // fsx4: C, M and Y together print black only.
        devtest::Params p(mem());
        dithering(p, "fsx4").b("Flag0", true);
        Dither d(opened(p), 8);
        ASSERT_EQ(d.init(), 0);
        EXPECT_EQ(d.line({16777215, 16777215, 16777215, 0}), std::vector<byte>(8, 1));
        EXPECT_EQ(d.line({16777215, 0, 0, 0}), std::vector<byte>(8, 8));
        // Yellow and black together: the black dot replaces the colour, so the code is 1 and not 2
        // + 1.
        EXPECT_EQ(d.line({0, 0, 16777215, 16777215}), std::vector<byte>(8, 1));
    }
    {  // fscmyk: a colour at or below black never prints.
        devtest::Params p(mem());
        dithering(p, "fscmyk");
        Dither d(opened(p), 64);
        ASSERT_EQ(d.init(), 0);
        // The first and third pixels have no colour above their black, equal ones included, so no
        // colour bit may appear for them. The second allows cyan and yellow but not magenta.
        // Alternating them makes each line start from the errors of a different pixel.
        const std::vector<std::vector<std::int32_t>> pixels = {
            {6000000, 9000000, 3000000, 9000000},
            {12000000, 2000000, 8000000, 5000000},
            {16777215, 16777215, 100000, 16777215}};
        for (int y = 0; y < 30; ++y)
            for (const auto &px : pixels)
                for (byte code : d.line(px)) {
                    if (code == 1)
                        continue;
                    if (code & 8) {
                        EXPECT_GT(px[0], px[3]);
                    }
                    if (code & 4) {
                        EXPECT_GT(px[1], px[3]);
                    }
                    if (code & 2) {
                        EXPECT_GT(px[2], px[3]);
                    }
                }
    }
}

// The AVX2 kernels of fsx4 and fscmyk give what the SSE2 ones give: the
// same codes and the same error cells, line after line in both directions,
// from the same random start errors, on widths with and without a tail.
TEST_F(ZuruvarTest, FastKernelsEqualTheBaseline)
{
    if (!stc_fast_kernels(true))
        GTEST_SKIP() << "no AVX2 on this CPU";
    // The choice of kernels outlasts the test, so a destructor puts it back even when an ASSERT
    // returns early.
    struct restore {
        ~restore() { stc_fast_kernels(true); }
    } restore_fast;
    std::uint64_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator modulo 2^64 with a fixed seed repeats the same data on
        // each run. The shift drops the weak low bits and leaves 31.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (std::uint32_t)(seed >> 33);
    };
    for (const char *name : {"fsx4", "fscmyk"})
        for (int n : {1, 7, 130, 600}) {
            devtest::Params p(mem());
            dithering(p, name);
            zuruvar_device *sd = opened(p);
            Dither base(sd, n);
            ASSERT_EQ(base.init(), 0);
            // Copied after init(), so that both runs share the same random start errors.
            Dither fast = base;
            // Noise, then levels near the threshold, then solid extremes;
            // the widest line long enough for the errors to settle.
            const int lines = n == 600 ? 60 : 12;
            for (int y = 0; y < lines; ++y) {
                const int part = y * 12 / lines;
                for (std::int32_t &v : base.values)
                    v = part < 6       ? (std::int32_t)(next() % 16777216u)
                        : part < 10    ? 8388608 + (std::int32_t)(next() % 4001) - 2000
                        : (next() & 1) ? 16777215
                                       : 0;
                fast.values = base.values;
                stc_fast_kernels(false);
                ASSERT_EQ(sd->stc.dither->proc(sd, n, (byte *)base.values.data(), base.buf.data(),
                                               base.out.data()),
                          0);
                stc_fast_kernels(true);
                ASSERT_EQ(sd->stc.dither->proc(sd, n, (byte *)fast.values.data(), fast.buf.data(),
                                               fast.out.data()),
                          0);
                ASSERT_EQ(fast.out, base.out) << name << " width " << n << " line " << y;
                // A difference in the errors may not change a code until some lines later, so the
                // buffers are compared on each line too.
                ASSERT_EQ(fast.buf, base.buf) << name << " width " << n << " line " << y;
            }
        }
}

TEST_F(ZuruvarTest, HscmykOnGrayPrintsBlackOrNothing)
{
    devtest::Params p(mem());
    dithering(p, "hscmyk");
    zuruvar_device *sd = opened(p);
    const int n = 50;
    Dither d(sd, n);
    ASSERT_EQ(d.init(), 0);
    std::vector<byte> line(4 * (size_t)n);
    // The levels share one buffer, so errors from one gray run into the next; even then only 0 or
    // 1, black, may come out.
    for (int level : {0, 200, 511, 700, 1023}) {
        const std::uint32_t w = (std::uint32_t)level << 2 | 3;
        for (int x = 0; x < n; ++x)
            for (int i = 0; i < 4; ++i)
                line[4 * (size_t)x + i] = (byte)(w >> (8 * i));  // little-endian
        for (int y = 0; y < 4; ++y) {
            ASSERT_EQ(stc_hscmyk(sd, n, line.data(), d.buf.data(), d.out.data()), 0);
            for (byte c : d.out)
                EXPECT_LE(c, 1) << level;
        }
    }
}

TEST_F(ZuruvarTest, InitialisationChecksGiveTheirCodes)
{
    devtest::Params p(mem());
    zuruvar_device *sd = opened(p);
    const stc_dither_t *saved = sd->stc.dither;
    std::vector<byte> buf(4096), out(64);
    struct check {
        stc_dither_t row;
        int code;
    };
    // Rows that a procedure must refuse, each with its code. For example, 3 extra cells in place
    // of 15 give -3, and a maximum of 255 for hscmyk, whose own table row has 1023, gives -7. The
    // last row is in order and gives 0.
    const check cases[] = {
        {{"x", stc_fs, 0x114 | STC_DIRECT, 15, 0, 16777215}, -4},
        {{"x", stc_fs, 0x10c, 15, 0, 16777215}, -2},
        {{"x", stc_fs, 0x114, 3, 0, 16777215}, -3},
        {{"x", stc_fs, 0x112, 15, 0, 16777215}, -1},
        {{"x", stc_fscmyk, 0x113, 15, 0, 16777215}, -1},
        {{"x", stc_qmrgb, 0x4b, 0, 0, 1}, -4},
        {{"x", stc_qmmono, 0x0a, 0, 0, 1}, -1},
        {{"x", stc_hscmyk, 0x134, 9, 0, 1023}, -5},
        {{"x", stc_hscmyk, 0x174, 9, 0, 255}, -7},
        {{"x", stc_fs2, 0x18a, 0, 0, 255}, -1},
        {{"x", stc_qmcmyk, 0x4c, 0, 0, 1}, 0},
    };
    for (const check &c : cases) {
        // The procedure reads its table row through the device, so the pointer is aimed at the
        // case; it is put back afterwards because these rows end with the test.
        sd->stc.dither = &c.row;
        EXPECT_EQ(c.row.proc(sd, -8, nullptr, buf.data(), out.data()), c.code)
            << std::hex << c.row.flags;
    }
    sd->stc.dither = saved;
}

TEST_F(ZuruvarTest, Fs2AndPassThroughs)
{
    devtest::Params p(mem());
    dithering(p, "fs2");
    zuruvar_device *sd = opened(p);
    const int n = 6;
    std::vector<byte> buf(3 * n), out(n);
    ASSERT_EQ(stc_fs2(sd, -n, nullptr, buf.data(), out.data()), 0);
    // Six pixels of three bytes, whose components count 4, 2 and 1: {255, 0, 0} gives 4 and {255,
    // 255, 0} gives 6. Full and empty values leave no error, so the codes are exact.
    std::vector<byte> line = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 255, 0};
    ASSERT_EQ(stc_fs2(sd, n, line.data(), buf.data(), out.data()), 0);
    EXPECT_EQ(out, (std::vector<byte>{4, 2, 1, 7, 0, 6}));
    // A white line clears the error line.
    std::fill(buf.begin(), buf.end(), 9);
    ASSERT_EQ(stc_fs2(sd, n, nullptr, buf.data(), out.data()), 0);
    EXPECT_EQ(buf, std::vector<byte>(3 * n, 0));

    devtest::Params q(mem());
    zuruvar_device *qd = opened(q);  // qmcmyk: two pixels a byte
    // The high nibble comes first: 0x8f gives 8 and 15. With five pixels the low half of the last
    // byte is not used.
    std::vector<byte> nibbles = {0x8f, 0x31, 0x50};
    std::vector<byte> codes(5);
    ASSERT_EQ(stc_qmcmyk(qd, 5, nibbles.data(), nullptr, codes.data()), 0);
    EXPECT_EQ(codes, (std::vector<byte>{8, 15, 3, 1, 5}));
}

// ------------------------------------------------------------------ run length

TEST_F(ZuruvarTest, RunLengthCoding)
{
    struct c {
        std::vector<byte> in;
        std::vector<byte> out;
    };
    // A control byte below 128 announces that many plus one literal bytes; from 128 up it stands
    // for a run of 257 minus its value. So 300 zeros become runs of 129, 129 and 42, the last as
    // 0xd7, since 257 - 215 = 42.
    const c cases[] = {
        {std::vector<byte>(300, 0), {0x80, 0, 0x80, 0, 0xd7, 0}},
        {{1, 2, 3}, {2, 1, 2, 3}},
        {{5, 5}, {0xff, 5}},
        {{1, 2, 2, 2, 2}, {0, 1, 0xfd, 2}},
        {{1, 2, 2, 2}, {0, 1, 0xfe, 2}},
        {{7, 7, 7, 1}, {0xfe, 7, 0, 1}},
    };
    for (const c &t : cases) {
        std::vector<byte> out(t.in.size() * 2 + 8);
        out.resize((size_t)stc_rle(out.data(), t.in.data(), (int)t.in.size()));
        EXPECT_EQ(out, t.out) << t.in.size();
    }
    std::vector<byte> out(16);
    // A null input stands for a line of zeros: ten of them give 257 - 10 = 0xf7.
    out.resize((size_t)stc_rle(out.data(), nullptr, 10));
    EXPECT_EQ(out, (std::vector<byte>{0xf7, 0}));
    // 200 different bytes: literals of at most 128.
    std::vector<byte> ramp(200);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (byte)i;
    out.assign(260, 0);
    out.resize((size_t)stc_rle(out.data(), ramp.data(), 200));
    // 1 + 128 bytes and then 1 + 72 make 202. The second control byte sits at index 129 and holds
    // 72 - 1.
    ASSERT_EQ(out.size(), 202u);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[129], 71);
}

// ------------------------------------------------------------------ schedules

struct PageTest : ZuruvarTest {
    std::string path;
    void SetUp() override
    {
        ZuruvarTest::SetUp();
        char tmpl[] = "/tmp/qm_zuruvar_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // mkstemp leaves the file open, but only the name is needed, as print() opens it afresh.
        close(fd);
        path = tmpl;
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        ZuruvarTest::TearDown();
    }
    // Prints the open device's page (drawn by fill) and returns the bytes.
    std::string print(zuruvar_device *sd)
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(stc_print_page(sd, f), 0);
        std::fclose(f);
        f = std::fopen(path.c_str(), "rb");
        std::string s;
        // c is an int so that a 0xff byte in the output is not taken for EOF.
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += (char)c;
        std::fclose(f);
        return s;
    }
    zuruvar_device *page(devtest::Params &p, int w, int h)
    {
        p.floats(".HWMargins", {0, 0, 0, 0});
        zuruvar_device *sd = opened(p, w, h);
        EXPECT_EQ(sd->procs.fill_rectangle(sd, 0, 0, w, h, 0), 0);
        return sd;
    }
    void black_rows(zuruvar_device *sd, int y0, int y1, int w)
    {
        // Covers rows y0 to y1 - 1; colour 1 is the black bit alone.
        EXPECT_EQ(sd->procs.fill_rectangle(sd, 0, y0, w, y1 - y0, 1), 0);
    }
};

// Builds the string byte by byte because printer commands hold zeros, at which a string made from
// a plain literal would end.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += (char)c;
    return s;
}

TEST_F(PageTest, SoftweaveSettingsAndPasses)
{
    devtest::Params p(mem());
    p.b("Softweave", true);
    zuruvar_device *sd = page(p, 16, 120);
    black_rows(sd, 0, 120, 16);
    const std::string out = print(sd);
    EXPECT_EQ(sd->stc.v_unit, 10);
    EXPECT_EQ(sd->stc.nozzle_pitch, 40);
    EXPECT_EQ(sd->stc.escp_band, 15);
    EXPECT_EQ(sd->stc.prt_buf, 256);
    EXPECT_EQ(sd->stc.feed, 15);
    // ESC + with 15 sets the distance of a line feed, so each 0x0a read below moves 15 rows.
    // Reading starts after it, at 39 + 3 = 42.
    EXPECT_EQ(out.substr(39, 3), bytes({0x1b, 0x2b, 0x0f}));
    // The passes: where each starts and how many of its 15 rows hold ink.
    std::vector<std::pair<int, int>> passes;
    int y = 0;
    for (size_t i = 42; i < out.size();) {
        if (out.compare(i, 2, "\x1b\x28", 2) == 0 && out[i + 2] == 'V') {
            // The row is a 16-bit number, low byte first, and replaces y, where a line feed adds
            // to it.
            y = (byte)out[i + 5] | (byte)out[i + 6] << 8;
            i += 7;
        } else if (out[i] == 0x0a) {
            y += 15;
            ++i;
        } else if (out.compare(i, 2, "\x1b\x2e", 2) == 0) {
            const int m = (byte)out[i + 5];
            ASSERT_EQ(m, 15);
            i += 8;
            int inked = 0;
            for (int r = 0; r < m; ++r) {
                // A 16-pixel row takes two bytes here, and a black one reads 0xff 0xff. Run-length
                // coding keeps that size, as two equal bytes become 0xff and the value.
                const byte c = (byte)out[i];
                if (c == 0xff && (byte)out[i + 1] == 0xff)
                    ++inked;
                i += 2;
            }
            passes.push_back({y, inked});
        } else {
            ++i;
        }
    }
    // Nozzles are 40 / 10 = 4 rows apart, so the pass at 0 prints rows 0, 4, up to 56. The pass at
    // 3 inks only 3, 7 and 11, because the pass at 15 goes on from there; in the same way 1 stops
    // at 41 before 45, and 2 stops at 26 before 30.
    const std::vector<std::pair<int, int>> want = {{0, 15},  {1, 11},  {2, 7},  {3, 3},
                                                   {15, 15}, {30, 15}, {45, 15}};
    ASSERT_GE(passes.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(passes[k], want[k]) << k;
}

TEST_F(PageTest, LineFeedsForShortMovesAbsoluteForLongOnes)
{
    devtest::Params p(mem());
    p.b("Softweave", true);
    zuruvar_device *sd = page(p, 16, 8);
    print(sd);  // sets up the page: the buffers are gone, the settings stay
    std::vector<byte> data(64);
    sd->stc.escp_data = data.data();
    sd->stc.flags |= STCPRINT;
    sd->stc.feed = 15;
    sd->stc.printer_row = 0;
    // Row 30 is two feeds of 15 from row 0, so a carriage return and two line feeds are enough;
    // the other 8 bytes are the graphics header.
    sd->stc.next_row = 30;
    int n = stc_print_escpcmd(sd, nullptr, 0, 3, 15, 2);
    EXPECT_EQ(std::string((char *)data.data(), 3), bytes({0x0d, 0x0a, 0x0a}));
    EXPECT_EQ(n, 3 + 8);
    // Row 135 goes out as an absolute ESC ( V move, low byte first. ESC r 2 then selects the
    // colour, which cur_color records.
    sd->stc.next_row = 135;
    n = stc_print_escpcmd(sd, nullptr, 0, 0, 15, 2);
    EXPECT_EQ(std::string((char *)data.data(), 11),
              bytes({0x0d, 0x1b, 0x28, 0x56, 2, 0, 135, 0, 0x1b, 0x72, 2}));
    EXPECT_EQ(sd->stc.printer_row, 135);
    EXPECT_EQ(sd->stc.cur_color, 2);
    // The buffer is this test's vector, so the device must not keep the pointer until its release.
    sd->stc.escp_data = nullptr;

    devtest::Params q(mem());
    q.i("escp_Width", 3001);
    zuruvar_device *wide = page(q, 3100, 4);
    print(wide);
    // 3001 dots round up to (3001 + 7) / 8 = 376 bytes.
    EXPECT_EQ(wide->stc.prt_size, 376);
}

TEST_F(PageTest, DeltaRowCommands)
{
    devtest::Params p(mem());
    p.s("OutputCode", "deltarow");
    zuruvar_device *sd = page(p, 16, 4);
    black_rows(sd, 0, 2, 16);  // two equal black rows, one cyan, one white
    EXPECT_EQ(sd->procs.fill_rectangle(sd, 0, 2, 16, 1, 8), 0);
    const std::string out = print(sd);
    EXPECT_EQ(out.substr(39, 9), bytes({0x1b, 0x2e, 3, 0x0a, 0x0a, 1, 0, 0, 0xe4}));
    // Row 0: black, two bytes of data; row 1: a line down, black equal to
    // its seed sends nothing; row 2: cyan, and black empty after a full row
    // sends its colour and E1; the white row 3 is passed over; E3, release.
    const std::string rest = out.substr(48);
    // 0x80 and 0x82 choose black and cyan, 0x22 announces two data bytes and 0x61 moves down one
    // line. The two 0x61 in a row are the step to row 1, where nothing is sent, and the step to
    // row 2.
    EXPECT_EQ(rest, bytes({0x80, 0x22, 0xff, 0xff, 0x61, 0x61, 0x82, 0x22, 0xff, 0xff, 0x80, 0xe1,
                           0xe3, 0x1b, 0x40, 0x0c}));
}

}  // namespace
