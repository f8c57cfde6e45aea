// Well-tempered screens: the cell choice and its cache, sampling and the
// thresholds, the serialised forms, sampling at device positions and the
// WTS device colour.
#include "halftone/screen_fixture.h"

#include <dirent.h>

#include <fstream>

#include "color/color_map.h"
#include "device/rop.h"
#include "gfx/gstate.h"
#include "support/recording_device.h"

namespace {

using httest::ScreenTest;

// At 600 dpi a point is 600/72 = 8.33 pixels, so a 60 line screen has a period of 600/60 = 10
// pixels. The negative yy term turns the y axis downwards.
const qm_matrix dpi600 = {600.0f / 72, 0, 0, -600.0f / 72, 0, 0};

// The period is 1/inc pixels, and the cell must span whole periods. For 0.1, 80 pixels hold
// exactly 8 periods of 10, so one part is enough and the size equals p1.
TEST(WtsSplit, OneAxisOfARectangleCell)
{
    struct Case {
        double inc;
        int p1, size;
        // Share of p1 parts that cancels the rounding. For a period of 7.31, 13 periods are 95.03
        // pixels and 16 are 116.96, so a part of 95 is 0.03 short and a part of 117 is 0.04 long.
        // Taking 0.04 / 0.07 = 0.5714 of the parts as 95 makes the mean error 0.
        double frac;
    } cases[] = {
        {0.1, 80, 80, 1.0},
        {1 / 7.31, 95, 212, 0.5714},
        {1.0 / 200, 0, 0, 1.0},  // a period beyond 141 pixels holds no whole k
        {1e-300, 0, 0, 1.0},     // a step tiny but not 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inc);
        int p1, size;
        double f;
        wts_cell_calc_h(c.inc, &p1, &size, &f);
        EXPECT_EQ(p1, c.p1);
        EXPECT_EQ(size, c.size);
        EXPECT_NEAR(f, c.frac, 1e-4);
    }
}

TEST(WtsKey, FortyFiveDegreesOnWholeDiagonalsIsTwelveBytes)
{
    byte key[32];
    // Dividing s by the square root of 2 gives 10, a whole number, which is what allows the short
    // key.
    const double s = 10 * std::sqrt(2.0);
    ASSERT_EQ(wts_cell_cache_key(s, s, 45, key), 12);
    // Three 4-byte numbers, high byte first: the angle 45 (0x2D) and then 10 (0x0A) twice.
    const byte want[12] = {0, 0, 0, 0x2D, 0, 0, 0, 0x0A, 0, 0, 0, 0x0A};
    EXPECT_EQ(0, std::memcmp(key, want, 12));
    // A fractional angle cannot go into the whole-number form, so the key becomes the raw bytes of
    // four doubles.
    ASSERT_EQ(wts_cell_cache_key(s, s, 45.5, key), 32);
    double d[4];
    std::memcpy(d, key, 32);
    EXPECT_EQ(d[0], s);
    EXPECT_EQ(d[2], 45.5);
    EXPECT_EQ(d[3], 8.0);
    // One thousandth more makes the diagonal 10.0007. That is no longer taken as whole, so the
    // long key is used even at 45 degrees.
    EXPECT_EQ(wts_cell_cache_key(s + 1e-3, s, 45, key), 32);
}

TEST_F(ScreenTest, CellTypeFollowsTheAngle)
{
    struct Case {
        float angle;
        // Type 2 is the rectangle cell, used at 0 and at 45 degrees either way. Type 1 is the
        // lattice cell used for the other angles here.
        int type;
    } cases[] = {{0, 2}, {45, 2}, {-45, 2}, {15, 1}, {75, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        qm_screen_halftone s = screen(60, c.angle);
        // The call also writes actual_angle into s, which is why s is a fresh variable in each
        // round. The cell it returns belongs to the caller and is released with std::free.
        wts_cell_params *wcp = wts_pick_cell_size(&s, &dpi600);
        ASSERT_NE(wcp, nullptr);
        EXPECT_EQ(wcp->type, c.type);
        EXPECT_GT(wcp->width, 0);
        EXPECT_GT(wcp->height, 0);
        EXPECT_FLOAT_EQ(s.actual_angle, c.angle);
        std::free(wcp);
    }
    // Periods of more than 141 pixels at 0 degrees give no rectangle cell.
    qm_screen_halftone low = screen(1, 0);
    // One line per inch at 600 dpi is a period of 600 pixels, far above the limit of 141.
    EXPECT_EQ(wts_pick_cell_size(&low, &dpi600), nullptr);
    // At 90 degrees the computed cosine is tiny but not 0: no whole period
    // fits that axis, so there is no cell (set-up then makes an ordinary one).
    qm_screen_halftone right = screen(60, 90);
    EXPECT_EQ(wts_pick_cell_size(&right, &dpi600), nullptr);
    qm_screen_halftone zero = screen(0, 0);
    // A frequency of 0 has no period at all and must end in a null cell, not in a division by
    // zero.
    EXPECT_EQ(wts_pick_cell_size(&zero, &dpi600), nullptr);
}

TEST_F(ScreenTest, SecondRunTakesCellAndThresholdsFromTheCache)
{
    // Runs the whole path from cell to finished screen, and returns the actual angle so that the
    // caller can tell a computed cell from a cached one.
    auto build = [&](float angle, wts_screen **pws) {
        qm_screen_halftone s = screen(60, angle);
        // No real angle here is -1, so finding it unchanged afterwards means that the cell was not
        // computed.
        s.actual_angle = -1;
        // The cell goes straight into the enumerator, and from here on it is reached only through
        // wse.
        wts_screen_enum *wse = qm_wts_screen_enum_new(wts_pick_cell_size(&s, &dpi600));
        EXPECT_NE(wse, nullptr);
        // currentpoint returns 0 while a point is waiting and 1 after the last, so each point gets
        // exactly one spot value before the loop ends.
        for (qm_point pt; qm_wts_screen_enum_currentpoint(wse, &pt) == 0;)
            EXPECT_EQ(qm_wts_screen_enum_next(wse, httest::round_spot(pt.x, pt.y)), 0);
        *pws = wts_screen_from_enum(wse);
        // The screen is used after this, so its samples must not depend on the enumerator that
        // they were made from.
        qm_wts_free_enum(wse);
        return s.actual_angle;
    };
    wts_screen *a, *b;
    EXPECT_FLOAT_EQ(build(15, &a), 15);
    EXPECT_EQ(cache_items(), 2);  // the cell and the thresholds
    // A hit leaves the actual angle alone.
    EXPECT_FLOAT_EQ(build(15, &b), -1);
    // Still two items: the second run stored nothing new under another key.
    EXPECT_EQ(cache_items(), 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->cell_width, b->cell_width);
    EXPECT_EQ(a->cell_height, b->cell_height);
    // Each threshold takes two bytes, hence the factor 2.
    EXPECT_EQ(0, std::memcmp(a->samples, b->samples, (size_t)a->cell_width * a->cell_height * 2));
    qm_wts_free_screen(a);
    qm_wts_free_screen(b);
}

TEST_F(ScreenTest, DamagedCacheItemsAreMisses)
{
    qm_screen_halftone s = screen(60, 0);
    wts_cell_params *first = wts_pick_cell_size(&s, &dpi600);
    ASSERT_NE(first, nullptr);
    // The downcast is valid because an angle of 0 yields a type 2 cell. The copy has to be taken
    // before the cell is freed.
    const wts_cell_params_h good = *static_cast<wts_cell_params_h *>(first);
    std::free(first);
    // Every item file is rewritten: cut short, grown, or with a cell of
    // more than 2^24 pixels.
    auto rewrite = [&](const std::string &bytes) {
        DIR *d = opendir(cache_dir.c_str());
        // ASSERT macros return from the enclosing function, which here is only the lambda. The
        // loop over the cases goes on after a failure in it.
        ASSERT_NE(d, nullptr);
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // The leading dot rules out the two directory entries and hidden files. Names that
            // start with qm_cache are not items and keep their contents.
            if (name[0] == '.' || name.rfind("qm_cache", 0) == 0)
                continue;
            std::ofstream f(cache_dir + "/" + name, std::ios::binary | std::ios::trunc);
            f.write(bytes.data(), (std::streamsize)bytes.size());
        }
        closedir(d);
    };
    wts_cell_params_h huge = good;
    // 5000 x 5000 is 25,000,000 pixels, above 2^24 = 16,777,216, while the length of the item
    // stays right. Only a check of the dimensions can refuse it.
    huge.width = huge.height = 5000;
    wts_cell_params_h wrong_type = good;
    // The length and the dimensions are those of a good item, but the type is not the one a cell
    // at 0 degrees has.
    wrong_type.type = 1;
    const std::string raw(reinterpret_cast<const char *>(&good), sizeof good);
    const std::string cases[] = {
        raw.substr(0, 40),
        raw + std::string(8, '\0'),
        std::string(reinterpret_cast<const char *>(&huge), sizeof huge),
        std::string(reinterpret_cast<const char *>(&wrong_type), sizeof wrong_type),
    };
    for (const std::string &bytes : cases) {
        // Written anew in each round, so that no case depends on what the lookup before it left in
        // the directory.
        rewrite(bytes);
        // With -1 put back, an angle of 0 after the call shows that the damaged item was not used.
        s.actual_angle = -1;
        wts_cell_params *wcp = wts_pick_cell_size(&s, &dpi600);
        ASSERT_NE(wcp, nullptr);
        // A miss computes the cell again and sets the actual angle.
        EXPECT_FLOAT_EQ(s.actual_angle, 0);
        EXPECT_EQ(wcp->width, good.width);
        std::free(wcp);
    }
}

TEST(WtsThresholds, FirstAndLastOfFourCells)
{
    // With no cache directory set, the thresholds are made from the values given below and not
    // from stored ones.
    unsetenv("QM_CACHE_DIR");
    // Built by hand with calloc, so every field not set below is 0.
    auto *wcp = static_cast<wts_cell_params_h *>(std::calloc(1, sizeof(wts_cell_params_h)));
    wcp->type = 2;
    wcp->width = wcp->height = 2;
    wcp->px = wcp->py = 2;
    wcp->px_frac = wcp->py_frac = 1;
    wts_set_mat(wcp, 2, 2, 0);
    wts_screen_enum *wse = qm_wts_screen_enum_new(wcp);
    ASSERT_NE(wse, nullptr);
    // One value for each cell in order. Cell 1 gets the lowest possible value and cell 2 the
    // highest.
    const double values[4] = {0.5, -1, 1, 0};
    int n = 0;
    for (qm_point pt; qm_wts_screen_enum_currentpoint(wse, &pt) == 0; ++n) {
        // The coordinates are half open: -1 can occur, 1 cannot.
        EXPECT_GE(pt.x, -1);
        EXPECT_LT(pt.x, 1);
        ASSERT_EQ(qm_wts_screen_enum_next(wse, values[n]), 0);
    }
    EXPECT_EQ(n, 4);
    EXPECT_EQ(wse->samples[1], 0u);
    // The range -1 to 1 is spread over unsigned 32-bit numbers. The value 1 ends at 2^32 - 2, so
    // it does not wrap round to 0.
    EXPECT_EQ(wse->samples[2], 4294967294u);
    qm_point pt;
    // After the last cell, asking for a point reports the end with 1, while supplying another
    // value is an error.
    EXPECT_EQ(qm_wts_screen_enum_currentpoint(wse, &pt), 1);
    EXPECT_EQ(qm_wts_screen_enum_next(wse, 0), qm_error_rangecheck);
    wts_screen *ws = wts_screen_from_enum(wse);
    ASSERT_NE(ws, nullptr);
    // The lowest sample is placed first and the highest last.
    EXPECT_EQ(ws->samples[1], 4094);
    // One eighth of 32760 is 4095 and seven eighths are 28665. The two thresholds lie one below
    // these, the middles of the first and the last of four equal steps.
    EXPECT_EQ(ws->samples[2], 28664);
    EXPECT_EQ(ws->type, 2);
    qm_wts_free_screen(ws);
    qm_wts_free_enum(wse);
}

TEST(WtsEnum, PointsOfASmallCellAndBadValues)
{
    auto *wcp = static_cast<wts_cell_params_j *>(std::calloc(1, sizeof(wts_cell_params_j)));
    wcp->type = 1;
    wcp->width = 3;
    wcp->height = 2;
    // With only these two coefficients set, x depends on the column alone and y on the row alone.
    // The columns give x = -1, -0.5 and 0, the rows y = -1 and 0.
    wcp->real_x_u = 0.25;
    wcp->real_y_v = 0.5;
    wts_screen_enum *wse = qm_wts_screen_enum_new(wcp);
    ASSERT_NE(wse, nullptr);
    int n = 0;
    for (qm_point pt; qm_wts_screen_enum_currentpoint(wse, &pt) == 0; ++n) {
        EXPECT_DOUBLE_EQ(pt.x, 2 * ((n % 3) * 0.25) - 1);
        EXPECT_DOUBLE_EQ(pt.y, 2 * ((n / 3) * 0.5) - 1);
        // A value outside -1 to 1 is refused without moving on, so the same point can be given a
        // proper value afterwards.
        EXPECT_EQ(qm_wts_screen_enum_next(wse, 1.5), qm_error_rangecheck);
        EXPECT_EQ(wse->idx, n);
        ASSERT_EQ(qm_wts_screen_enum_next(wse, 0), 0);
    }
    EXPECT_EQ(n, 6);
    qm_wts_free_enum(wse);
    auto *bad = static_cast<wts_cell_params *>(std::calloc(1, sizeof(wts_cell_params_j)));
    // Type 3 has no enumerator, however sensible its dimensions are.
    bad->type = 3;
    bad->width = bad->height = 1;
    EXPECT_EQ(qm_wts_screen_enum_new(bad), nullptr);
    EXPECT_EQ(qm_wts_screen_enum_new(nullptr), nullptr);
}

// Builds a serialised screen with the low byte first: type, width, height and two zero words make
// 20 bytes, then come the extra words as zeros, then 16-bit thresholds counting up from 0. No
// length is stored, so a reader must work it out from the header.
std::vector<byte> le_form(int type, int w, int h, size_t extra_words, size_t thresholds)
{
    std::vector<byte> b;
    auto put = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back((byte)(v >> (8 * i)));
    };
    put((std::uint32_t)type);
    put((std::uint32_t)w);
    put((std::uint32_t)h);
    put(0);
    put(0);
    for (size_t i = 0; i < extra_words; ++i)
        put(0);
    for (size_t i = 0; i < thresholds; ++i) {
        b.push_back((byte)i);
        b.push_back((byte)(i >> 8));
    }
    return b;
}

TEST(WtsBuf, SizesAndShortForms)
{
    wts_screen s{};
    for (auto [type, size] : {std::pair{0, 20}, {1, 16452}, {2, 44}, {3, 0}}) {
        // The size follows from the type alone, and a type that is not known has size 0.
        s.type = type;
        EXPECT_EQ(wts_size(&s), size);
    }
    const std::vector<byte> t2 = le_form(2, 3, 2, 0, 6);
    ASSERT_EQ(t2.size(), 32u);
    wts_screen *ws = qm_wts_from_buf(t2.data(), (int)t2.size());
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->samples[5], 5);
    auto *wsh = static_cast<wts_screen_h *>(ws);
    // The form holds no part lengths, so the whole width and height become the single part of each
    // axis.
    EXPECT_EQ(wsh->px, 3);
    EXPECT_EQ(wsh->py, 2);
    // One part per axis: positions repeat every cell.
    int cx, cy, n;
    // Column 7 mod 3 is 1 and row 3 mod 2 is 1. The run is 2 because the cell ends after column 2.
    ASSERT_EQ(wts_get_samples(ws, 7, 3, &cx, &cy, &n), 0);
    EXPECT_EQ(cx, 1);
    EXPECT_EQ(cy, 1);
    EXPECT_EQ(n, 2);
    qm_wts_free_screen(ws);
    // 19 bytes do not even hold the 20-byte header, and 31 cut the last threshold in half.
    EXPECT_EQ(qm_wts_from_buf(t2.data(), 19), nullptr);
    EXPECT_EQ(qm_wts_from_buf(t2.data(), 31), nullptr);
    const std::vector<byte> t1 = le_form(1, 1, 1, 12, 0);
    ASSERT_EQ(t1.size(), 68u);
    // For type 1 the header is 20 + 12 x 4 = 68 bytes, so 67 must be refused before any threshold
    // is looked at.
    EXPECT_EQ(qm_wts_from_buf(t1.data(), 67), nullptr);
    // 0x10000 x 0x10000 is 2^32, which is 0 in 32 bits. With a wrapped product these 20 bytes
    // would pass as complete.
    const std::vector<byte> big = le_form(2, 0x10000, 0x10000, 0, 0);
    EXPECT_EQ(qm_wts_from_buf(big.data(), (int)big.size()), nullptr);
    const std::vector<byte> t3 = le_form(3, 1, 1, 0, 1);
    EXPECT_EQ(qm_wts_from_buf(t3.data(), (int)t3.size()), nullptr);
}

// The axis is a row of parts 95 and 117 pixels long. The second part lies at offset 95 in the
// cell, so position 307 = 95 + 117 + 95 is its start again, and position 400 is 93 further on, at
// 95 + 93 = 188.
TEST(WtsSampling, RectangleAxisSegments)
{
    struct Case {
        int z, offset;
    } cases[] = {{0, 0},   {94, 94},  {95, 95},  {211, 211},
                 {212, 0}, {306, 94}, {307, 95}, {400, 188}};
    for (const Case &c : cases)
        EXPECT_EQ(wts_screen_h_offset(c.z, 95, 117, 0.5714), c.offset) << c.z;
    // With a share of 1.0 only the first part occurs, and the offset is plainly 250 mod 80 = 10.
    EXPECT_EQ(wts_screen_h_offset(250, 80, 0, 1.0), 10);
    EXPECT_EQ(mul_shr_16(3, 32768), 1);
    // The result is rounded down, not towards zero: -0.5 becomes -1.
    EXPECT_EQ(mul_shr_16(-1, 32768), -1);
}

// A lattice screen of w x h thresholds 0, 1, ... with the given rates.
wts_screen *lattice(int w, int h, int pa = 0, int pb = 0)
{
    // The 12 extra words start at byte 20. A rate counts in 65536ths of a jump per pixel, so
    // 0x4000 is one jump in 4 pixels. Only its low three bytes are stored, so it must be from 0 to
    // 0xFFFFFF.
    std::vector<byte> b = le_form(1, w, h, 12, (size_t)w * h);
    b[20] = (byte)pa;
    b[21] = (byte)(pa >> 8);
    b[22] = (byte)(pa >> 16);
    b[24] = (byte)pb;
    b[25] = (byte)(pb >> 8);
    b[26] = (byte)(pb >> 16);
    b[36] = 1;  // jump A moves one column
    return qm_wts_from_buf(b.data(), (int)b.size());
}

TEST(WtsSampling, LatticeRunsEndAtJumpsAndCellEdges)
{
    wts_screen *ws = lattice(16, 2, 0x4000);  // a jump every 4 pixels
    ASSERT_NE(ws, nullptr);
    int cx, cy, n;
    ASSERT_EQ(wts_get_samples(ws, 0, 0, &cx, &cy, &n), 0);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(n, 4);
    ASSERT_EQ(wts_get_samples(ws, 5, 1, &cx, &cy, &n), 0);
    EXPECT_EQ(cx, 6);  // five pixels and one jump
    EXPECT_EQ(cy, 1);
    // The next jump comes at pixel 8, three pixels on from pixel 5.
    EXPECT_EQ(n, 3);
    // Cached columns answer again at multiples of 8.
    ASSERT_EQ(wts_get_samples(ws, 8, 0, &cx, &cy, &n), 0);
    ASSERT_EQ(wts_get_samples(ws, 8, 0, &cx, &cy, &n), 0);
    // Eight pixels and two jumps of one column. The second call must give the same column as the
    // first, which had to work it out.
    EXPECT_EQ(cx, 10);
    // Positions left of the phase are brought into the cell.
    EXPECT_EQ(wts_get_samples(ws, -3, -1, &cx, &cy, &n), 0);
    EXPECT_GE(cx, 0);
    EXPECT_LT(cx, 16);
    EXPECT_GE(cy, 0);
    EXPECT_LT(cy, 2);
    ws->type = 4;
    EXPECT_EQ(wts_get_samples(ws, 0, 0, &cx, &cy, &n), -1);
    // The type is put back so that the screen is freed as the lattice it is.
    ws->type = 1;
    qm_wts_free_screen(ws);
}

TEST(WtsSampling, DrawLevels)
{
    // Both rates are 0, so the 8 columns repeat without any shift.
    wts_screen *ws = lattice(8, 2);
    ASSERT_NE(ws, nullptr);
    for (int i = 0; i < 16; ++i)
        ws->samples[i] = (std::uint16_t)(i * 2000);
    byte buf[2][4];
    std::memset(buf, 0xAA, sizeof buf);
    // Level 0 sets no pixel, not even the one with threshold 0: a pixel is set only when its
    // threshold is below the level. At 12 pixels a row ends in the middle of byte 1.
    wts_draw(ws, 0, &buf[0][0], 4, 0, 0, 12, 2);
    EXPECT_EQ(buf[0][0], 0);
    EXPECT_EQ(buf[0][1], 0);
    EXPECT_EQ(buf[0][2], 0xAA);  // bytes after the row's last are left
    wts_draw(ws, 32760, &buf[0][0], 4, 0, 0, 12, 2);
    EXPECT_EQ(buf[0][0], 0xFF);
    // Pixels 8 to 11 are the high half of the byte. The low half lies beyond the width and is
    // written as 0.
    EXPECT_EQ(buf[0][1], 0xF0);
    EXPECT_EQ(buf[1][0], 0xFF);
    // Level 5000 sets the thresholds 0, 2000 and 4000 of row 0.
    wts_draw(ws, 5000, &buf[0][0], 4, 0, 0, 8, 2);
    EXPECT_EQ(buf[0][0], 0xE0);
    // Row 1 starts at threshold 8 x 2000 = 16000, above the level.
    EXPECT_EQ(buf[1][0], 0x00);
    qm_wts_free_screen(ws);
}

TEST(WtsBand, FormRoundTripsAndRefusesShortData)
{
    wts_screen *ws = lattice(4, 3, 0x8000, 0x100);
    ASSERT_NE(ws, nullptr);
    ws->cell_shift = 2;
    const std::uint64_t size = wts_band_size(ws);
    // The type 1 header of 68 bytes and 4 x 3 thresholds of two bytes.
    EXPECT_EQ(size, 68u + 24);
    std::vector<byte> b(size);
    wts_band_write(ws, b.data());
    std::uint64_t used = 0;
    wts_screen *back = wts_band_read(b.data(), size, &used);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(used, size);
    EXPECT_EQ(back->cell_shift, 2);
    EXPECT_EQ(static_cast<wts_screen_j *>(back)->pa, 0x8000);
    EXPECT_EQ(0, std::memcmp(back->samples, ws->samples, 24));
    qm_wts_free_screen(back);
    // One byte less is refused as a whole; there is no partly filled screen.
    EXPECT_EQ(wts_band_read(b.data(), size - 1, &used), nullptr);
    qm_wts_free_screen(ws);
}

qx_color_index two_bit_encode(qx_device *, const qx_color_value cv[])
{
    // Component 0 goes to bit 1 and component 1 to bit 0, each reduced to its top bit. Full and
    // zero encode as binary 10.
    return (qx_color_index)(cv[0] >> 15) << 1 | (cv[1] >> 15);
}

// Colours of a WTS halftone installed on a recording device.
struct WtsColorTest : ScreenTest {
    void install_wts(int ncomp)
    {
        // This has to come before the halftone is set, because the kind of screen is settled while
        // the halftone is installed.
        qm_setusewts(mem, true);
        std::vector<std::pair<int, float>> parts;
        for (int i = 0; i < ncomp; ++i)
            parts.push_back({i == 0 ? 64 : i, 45.0f});
        httest::SpotHalftone h(parts, 60);
        ASSERT_EQ(qm_sethalftone(pgs, h.get()), 0);
        // Without this check an ordinary screen could slip in, and the tests would no longer be
        // about WTS colours.
        ASSERT_TRUE(qx_dht_has_wts(pgs->device_halftone));
    }
};

TEST_F(WtsColorTest, FillsPaintThroughCopyMonoOrARasterOp)
{
    qmtest::RecordingDevice *rec = qmtest::make_recording_device(
        mem, &log, 100, 100, qx_dci_gray(1), qmtest::rec_copy_mono | qmtest::rec_strip_copy_rop);
    ASSERT_GE(qm_setdevice_no_erase(pgs, rec), 0);
    qx_device_retain(rec, false);
    // Replaced before the halftone is installed, since the cells are picked for the resolution
    // that this matrix gives.
    rec->procs.get_initial_matrix = httest::initial_600dpi;
    install_wts(1);
    frac half[1] = {frac_1 / 2};
    qx_device_color dc{};
    const qm_int_point phase{3, 4};
    ASSERT_EQ(qx_render_device_DeviceN(half, &dc, rec, pgs->device_halftone, &phase), 0);
    ASSERT_EQ(dc.type, &qx_dc_type_data_wts);
    EXPECT_EQ(dc.colors.wts.num_planes, 1);
    EXPECT_EQ(dc.colors.wts.levels[0], frac_1 / 2);
    EXPECT_EQ(dc.phase.x, 3);
    log.clear();
    // Operation 0xF0 yields the texture alone, so nothing has to be combined with the page and a
    // plain copy_mono is enough.
    ASSERT_EQ(dc.type->fill_rectangle(&dc, 10, 20, 9, 5, rec, 0xF0, nullptr), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("copy_mono 0 4 10 20 9 5 ", 0), 0u) << log[0];
    // A RasterOp source paints through strip_copy_rop instead of nothing.
    log.clear();
    const qx_rop_source_t src = qx_rop_no_source_1;
    // Operation 0xCC yields the source alone, so a source has to be handed over even though there
    // is no real one.
    ASSERT_EQ(dc.type->fill_rectangle(&dc, 10, 20, 9, 5, rec, 0xCC, &src), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("strip_copy_rop", 0), 0u) << log[0];
    qx_color_index bits;
    ASSERT_EQ(dc.type->get_nonzero_comps(&dc, rec, &bits), 0);
    EXPECT_EQ(bits, 1u);
    // Plane colours do not count in equality; levels do.
    qx_device_color other = dc;
    other.colors.wts.plane_vector[0] ^= 1;
    EXPECT_TRUE(dc.type->equal(&dc, &other));
    other.colors.wts.levels[0] ^= 1;
    EXPECT_FALSE(dc.type->equal(&dc, &other));
    EXPECT_EQ(dc.type->write(&dc, nullptr, rec, 0, nullptr, nullptr), -1);
}

TEST_F(WtsColorTest, MaskRastersOfOneAndTwoPlanes)
{
    qmtest::RecordingDevice *rec = qmtest::make_recording_device(
        mem, &log, 100, 100, qx_dci_gray(1), qmtest::rec_copy_mono | qmtest::rec_copy_color);
    // A gray device recast as two components of one bit each. The colour information and its
    // encoder must agree, and both are in place before the device is installed.
    rec->color_info =
        qx_dci_values(2, 2, 1, 1, 2, 2, QX_CINFO_POLARITY_ADDITIVE, QX_CINFO_NO_GRAY_INDEX, "Two");
    rec->color_info.separable_and_linear = QX_CINFO_SEP_LIN;
    rec->procs.encode_color = two_bit_encode;
    ASSERT_GE(qm_setdevice_no_erase(pgs, rec), 0);
    qx_device_retain(rec, false);
    rec->procs.get_initial_matrix = httest::initial_600dpi;
    install_wts(2);
    frac full[2] = {frac_1, 0};
    qx_device_color dc{};
    const qm_int_point phase{0, 0};
    ASSERT_EQ(qx_render_device_DeviceN(full, &dc, rec, pgs->device_halftone, &phase), 0);
    // Component 1 is zero but still has a plane of its own.
    EXPECT_EQ(dc.colors.wts.num_planes, 2);
    log.clear();
    ASSERT_EQ(dc.type->fill_rectangle(&dc, 0, 0, 9, 2, rec, 0xF0, nullptr), 0);
    ASSERT_EQ(log.size(), 1u);
    // Both planes are merged into one copy_color. Painting them one after the other would let the
    // second overwrite the first.
    EXPECT_EQ(log[0], "copy_color 0 8 0 0 9 2") << log[0];
}

}  // namespace
