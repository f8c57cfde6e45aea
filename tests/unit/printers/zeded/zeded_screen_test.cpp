// The zeded screening stage with a recording next stage: packing, plane
// order, parameters passed on, vertical resampling, unsupported plane
// counts and the end of the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printers/zeded/zeded_screen.h"

namespace {

// A next stage that records what reaches it.
struct Recorder {
    // This must stay the first member, since of() casts the stage pointer it is given back to the
    // Recorder.
    zeded_device head;
    std::vector<std::string> sets;
    // Zeroed at the start, so a width of 0 later shows that init never reached this stage.
    zeded_device_params geometry{};
    int packed_len = 0;
    std::vector<std::vector<std::vector<unsigned char>>> rows;  // row, plane, bytes
    bool ended = false;
    int bps = 1;
    static Recorder *of(zeded_device *d) { return reinterpret_cast<Recorder *>(d); }
    static int set(zeded_device *self, const char *config)
    {
        of(self)->sets.push_back(config);
        // The match is on the whole string, without a newline, as the screening stage sends it. It
        // has to arrive before init, which derives packed_len from bps.
        if (std::string(config) == "BitsPerSample: 2")
            of(self)->bps = 2;
        return 0;
    }
    static int init(zeded_device *self, const zeded_device_params *p)
    {
        of(self)->geometry = *p;
        // Rounds up to whole bytes: 40 pixels at 1 bit give 5, and 10 pixels at 2 bits give (20 +
        // 7) / 8 = 3.
        of(self)->packed_len = (p->width * of(self)->bps + 7) / 8;
        return 0;
    }
    static int write(zeded_device *self, const unsigned char **data)
    {
        Recorder *r = of(self);
        if (data == nullptr) {
            r->ended = true;
            return 0;
        }
        // The bytes are copied, because the pointers belong to the calling stage and its buffers
        // may hold the next row by the time a test looks.
        std::vector<std::vector<unsigned char>> row;
        for (int i = 0; i < r->geometry.num_chan; ++i)
            row.emplace_back(data[i], data[i] + r->packed_len);
        r->rows.push_back(row);
        return 0;
    }
    // The stage under test keeps the address of head, so a Recorder is declared before it and must
    // not move.
    Recorder() : head{set, init, write, 0} {}
};

zeded_screen_eb *screen(zeded_device *d) { return reinterpret_cast<zeded_screen_eb *>(d); }

// Writes rows rows of one byte a plane.
int write_rows(zeded_device *stage, int width, const std::vector<unsigned char> &bytes, int rows)
{
    // One constant row is built for each plane and the same row is written every time; the number
    // of bytes given sets the number of planes.
    std::vector<std::vector<unsigned char>> planes;
    for (unsigned char b : bytes)
        planes.emplace_back(width, b);
    std::vector<const unsigned char *> ptrs;
    for (auto &p : planes)
        ptrs.push_back(p.data());
    // Stops at the first negative result and returns it, so a refused write shows up as the value
    // of the whole call.
    int code = 0;
    for (int y = 0; y < rows && code >= 0; ++y)
        code = zeded_device_write(stage, ptrs.data());
    return code;
}

int bits_set(const std::vector<unsigned char> &row)
{
    // Counts bits, not dots: at two bits a sample a pixel of level 3 adds 2, and levels 1 and 2
    // add 1 each.
    int n = 0;
    for (unsigned char b : row)
        n += __builtin_popcount(b);
    return n;
}

TEST(ZededScreen, Packing)
{
    // Starts as all ones, so pad bits left uncleared or a write past the last packed byte would
    // show.
    unsigned char out[4] = {0xff, 0xff, 0xff, 0xff};
    const unsigned char two[] = {3, 0, 2, 1};
    // The first pixel takes the highest bits: 3, 0, 2, 1 become 11 00 10 01, which is 0xc9.
    zeded_screen_eb_pack(two, out, 4, 2);
    EXPECT_EQ(out[0], 0xc9);
    const unsigned char ten[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    zeded_screen_eb_pack(ten, out, 10, 1);
    EXPECT_EQ(out[0], 0xff);
    EXPECT_EQ(out[1], 0xc0);
    EXPECT_EQ(out[2], 0xff) << "two bytes only";
    const unsigned char five[] = {1, 2, 3, 0, 3};
    // Four pixels fill the first byte, 01 10 11 00 or 0x6c; the fifth sits at the top of the
    // second with six zero bits after it.
    zeded_screen_eb_pack(five, out, 5, 2);
    EXPECT_EQ(out[0], 0x6c);
    EXPECT_EQ(out[1], 0xc0);
}

TEST(ZededScreen, TablesOrderStrengths)
{
    // Entry i names the input plane that is screened as plane i. For CMYK the list 3, 0, 1, 2 puts
    // K first, then C, M and Y.
    const int *o4 = zeded_screen_eb_order(4), *o6 = zeded_screen_eb_order(6),
              *o7 = zeded_screen_eb_order(7);
    EXPECT_EQ(std::vector<int>(o4, o4 + 4), (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(std::vector<int>(o6, o6 + 6), (std::vector<int>{3, 0, 1, 4, 5, 2}));
    EXPECT_EQ(std::vector<int>(o7, o7 + 7), (std::vector<int>{3, 6, 0, 1, 4, 5, 2}));
    // Strengths follow the screening order, not the input order: with seven planes the 80 in
    // second place belongs to input plane 6, and the last, 10, to plane 2.
    const int *s4 = zeded_screen_eb_strengths(4), *s6 = zeded_screen_eb_strengths(6),
              *s7 = zeded_screen_eb_strengths(7);
    EXPECT_EQ(std::vector<int>(s4, s4 + 4), (std::vector<int>{128, 50, 50, 10}));
    EXPECT_EQ(std::vector<int>(s6, s6 + 6), (std::vector<int>{128, 50, 50, 25, 25, 10}));
    EXPECT_EQ(std::vector<int>(s7, s7 + 7), (std::vector<int>{128, 80, 50, 50, 25, 26, 10}));
    // A null table marks a plane count that cannot be screened; init fails for such a count.
    for (int n : {1, 3, 5, 8})
        EXPECT_EQ(zeded_screen_eb_order(n), nullptr) << n;
}

TEST(ZededScreen, FourPlanesScreenBlackFirstAndComeOutInOrder)
{
    Recorder next;
    zeded_device *stage = zeded_screen_eb_new(&next.head);
    const zeded_device_params geometry = {40, 20, 4, "CMYK"};
    ASSERT_EQ(zeded_device_init(stage, &geometry), 0);
    EXPECT_EQ(next.geometry.width, 40);
    EXPECT_EQ(next.geometry.height, 20);
    EXPECT_EQ(next.geometry.num_chan, 4);
    EXPECT_STREQ(next.geometry.plane_desc, "CMYK");
    const even_better_ctx *ebc = screen(stage)->ebc;
    EXPECT_EQ(ebc->levels, 2);
    EXPECT_EQ(ebc->strengths[0], 128);
    // Full ink in C only (byte 0 is full ink, 255 none).
    ASSERT_EQ(write_rows(stage, 40, {0, 255, 255, 255}, 20), 0);
    ASSERT_EQ(next.rows.size(), 20u);
    EXPECT_EQ(next.packed_len, 5);
    int c_dots = 0;
    for (const auto &row : next.rows) {
        c_dots += bits_set(row[0]);
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(bits_set(row[i]), 0) << "plane " << i;
    }
    // Nearly all of the 800 pixels must print, with up to 10 allowed to be missing. The dots are
    // in output plane 0 although C is screened second, so the planes come out in their input
    // order.
    EXPECT_GE(c_dots, 20 * 40 - 10);
    // Screen plane 0 is K (white here, so its blocks are skipped), 1 is C.
    EXPECT_GE(ebc->plane[0]->block_counters[0], 16);
    // C carries ink in every pixel, so none of its blocks is skipped.
    EXPECT_EQ(ebc->plane[1]->block_counters[0], 0);
    EXPECT_GE(ebc->plane[2]->block_counters[0], 16);
    EXPECT_EQ(zeded_device_write(stage, nullptr), 0);
    EXPECT_TRUE(next.ended) << "the end of the page is passed on";
}

TEST(ZededScreen, InputTablesFollowTheirInputPlane)
{
    Recorder next;
    zeded_device *stage = zeded_screen_eb_new(&next.head);
    // Tables have one entry for each input byte and give the amount of ink, from 0.0 for none to
    // 1.0 for full.
    std::vector<double> full(256, 1.0), none(256, 0.0);
    zeded_screen_eb_set_lut(stage, 3, full.data());   // K: full ink whatever the byte
    zeded_screen_eb_set_lut(stage, 0, none.data());   // C: no ink whatever the byte
    // Plane numbers outside the table range, here 16 and -1, are dropped without an error or a
    // write.
    zeded_screen_eb_set_lut(stage, 16, full.data());  // ignored
    zeded_screen_eb_set_lut(stage, -1, full.data());  // ignored
    zeded_screen_eb_set_gamma(stage, 1, 1.0, 0.0);    // M: no ink at all
    zeded_screen_eb_set_gamma(stage, 20, 1.0, 1.0);   // ignored
    const zeded_screen_eb *s = screen(stage);
    ASSERT_NE(s->lut, nullptr);
    // The stored scale runs the other way from the one passed in: full ink becomes 0 and no ink 2
    // to the power 24, 16777216.
    EXPECT_EQ(s->lut[3][0], 0);
    EXPECT_EQ(s->lut[0][200], 16777216);
    // No table was set for Y, so its entry stays null and its bytes are used as they come.
    EXPECT_EQ(s->lut[2], nullptr);
    const zeded_device_params geometry = {32, 8, 4, "CMYK"};
    ASSERT_EQ(zeded_device_init(stage, &geometry), 0);
    // The bytes say the opposite of the tables: C and M ask for full ink and K for none. Dots in K
    // alone can therefore come only from the tables.
    ASSERT_EQ(write_rows(stage, 32, {0, 0, 255, 255}, 8), 0);
    int k = 0, c = 0, m = 0, y = 0;
    for (const auto &row : next.rows) {
        c += bits_set(row[0]);
        m += bits_set(row[1]);
        y += bits_set(row[2]);
        k += bits_set(row[3]);
    }
    EXPECT_EQ(c, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(y, 0);
    EXPECT_GE(k, 8 * 32 - 8);
    EXPECT_EQ(zeded_device_write(stage, nullptr), 0);
}

TEST(ZededScreen, SetPassesBitsPerSampleOn)
{
    Recorder next;
    zeded_device *stage = zeded_screen_eb_new(&next.head);
    // One string may hold several settings, one to a line. Aspect is kept in the stage itself and
    // does not reach the next one.
    EXPECT_EQ(zeded_device_set(stage, "Dither: 2\nAspect: 2\n"), 0);
    EXPECT_EQ(screen(stage)->bps, 2);
    // The value 3 is ignored, so the 1 before it stands; the unknown key is no error either.
    EXPECT_EQ(zeded_device_set(stage, "Dither: 1\nDither: 3\nOther: x\n"), 0);
    EXPECT_EQ(screen(stage)->bps, 1);
    EXPECT_EQ(screen(stage)->aspect, 2);
    // Only the switch to 2 was passed on: the return to 1 adds no entry.
    EXPECT_EQ(next.sets, std::vector<std::string>{"BitsPerSample: 2"});
    const zeded_device_params geometry = {16, 2, 4, "CMYK"};
    ASSERT_EQ(zeded_device_init(stage, &geometry), 0);
    // The number of levels follows the bits, 2 for one bit and 4 for two.
    EXPECT_EQ(screen(stage)->ebc->levels, 2);
    EXPECT_EQ(screen(stage)->ebc->aspect, 2);
    EXPECT_EQ(zeded_device_set(stage, "Dither: 2\n"), -1) << "set after init";
    EXPECT_EQ(zeded_device_write(stage, nullptr), 0);
}

TEST(ZededScreen, TwoBitsASample)
{
    Recorder next;
    zeded_device *stage = zeded_screen_eb_new(&next.head);
    ASSERT_EQ(zeded_device_set(stage, "Dither: 2\n"), 0);
    const zeded_device_params geometry = {10, 4, 6, "CMYKcm"};
    ASSERT_EQ(zeded_device_init(stage, &geometry), 0);
    EXPECT_EQ(screen(stage)->ebc->levels, 4);
    EXPECT_EQ(next.packed_len, 3);
    ASSERT_EQ(write_rows(stage, 10, {0, 255, 255, 255, 255, 255}, 4), 0);
    // Full ink is level 3 nearly everywhere; the pad bits of the last byte are clear.
    for (const auto &row : next.rows) {
        // Ten pixels use 20 of the 24 bits, so the low four of the third byte are padding.
        EXPECT_EQ(row[0][2] & 0x0f, 0);
        // Ten pixels at level 3 would set 20 bits; two may be missing.
        EXPECT_GE(bits_set(row[0]), 18);
    }
    EXPECT_EQ(zeded_device_write(stage, nullptr), 0);
}

TEST(ZededScreen, VerticalScaleScreensEachRowTwice)
{
    Recorder next;
    zeded_device *stage = zeded_screen_eb_new(&next.head);
    // The scale has to be set before init, which hands the next stage the enlarged page, 32 by 6
    // instead of 16 by 3.
    zeded_screen_eb_set_scale(stage, 2.0, 2.0);
    const zeded_device_params geometry = {16, 3, 7, "CMYKcmk"};
    ASSERT_EQ(zeded_device_init(stage, &geometry), 0);
    EXPECT_EQ(next.geometry.width, 32);
    EXPECT_EQ(next.geometry.height, 6);
    ASSERT_EQ(write_rows(stage, 16, {128, 255, 255, 255, 255, 255, 255}, 3), 0);
    // Three input rows at a vertical scale of 2 give six, each screened anew.
    EXPECT_EQ(next.rows.size(), 6u);
    EXPECT_EQ(next.packed_len, 4);
    EXPECT_EQ(zeded_device_write(stage, nullptr), 0);
    Recorder half;
    zeded_device *down = zeded_screen_eb_new(&half.head);
    // The second factor is the vertical one: at 0.5 six rows in give three rows out, with the
    // width unchanged.
    zeded_screen_eb_set_scale(down, 1.0, 0.5);
    const zeded_device_params tall = {16, 6, 4, "CMYK"};
    ASSERT_EQ(zeded_device_init(down, &tall), 0);
    ASSERT_EQ(write_rows(down, 16, {0, 0, 0, 0}, 6), 0);
    EXPECT_EQ(half.rows.size(), 3u) << "every other row";
    EXPECT_EQ(zeded_device_write(down, nullptr), 0);
}

TEST(ZededScreen, UnsupportedPlaneCountsFailInit)
{
    // 5 and 3 have no plane order, and 17 goes past the 16 planes the tables allow. The
    // description below has 17 letters, enough for the largest count.
    for (int n : {5, 3, 17}) {
        Recorder next;
        zeded_device *stage = zeded_screen_eb_new(&next.head);
        const zeded_device_params geometry = {16, 2, n, "CMYKcmkxxxxxxxxxx"};
        EXPECT_LT(zeded_device_init(stage, &geometry), 0) << n;
        EXPECT_EQ(next.geometry.width, 0) << "the next stage is not initialised";
        // After a failed init both a row and the end of the page return -1, and no row is handed
        // on.
        EXPECT_EQ(write_rows(stage, 16, std::vector<unsigned char>(n, 0), 1), -1) << n;
        EXPECT_EQ(zeded_device_write(stage, nullptr), -1);
        EXPECT_TRUE(next.rows.empty());
        // The stage was never initialised: its maker releases it.
        screen(stage)->super.write(stage, nullptr);
    }
}

}  // namespace
