// Rounding, vectors, zones and the point-moving instructions on small
// hand-made glyph zones.
#include <gtest/gtest.h>

#include "truetype/tt_fixture.h"

namespace {

using tt_test::FaceDesc;
using tt_test::Machine;
using Bytes = std::vector<uint8_t>;

struct Zone {
    std::vector<F26Dot6> xy;
    std::vector<int16_t> ends;
};

// Opens a synthetic face at the size, loads the context and sets the points.
struct PointMachine : Machine {
    explicit PointMachine(const Zone &z, int x_ppem = 16, int y_ppem = 16,
                          FaceDesc desc = FaceDesc())
    {
        desc.cvt = {64, 128, 192, 2048};
        EXPECT_EQ(open(tt_test::build_sfnt(desc)), 0);
        EXPECT_EQ(set_size(x_ppem, y_ppem), 0);
        load();
        set_points(z.xy, z.ends);
    }
    ~PointMachine() { save(); }
    F26Dot6 x(int p) const { return exec.pts.cur_x[p]; }
    F26Dot6 y(int p) const { return exec.pts.cur_y[p]; }
};

const Zone square = {{0, 0, 640, 0, 640, 640, 0, 640}, {3}};

TEST(TTRounding, RoundInstructionUnderEachState)
{
    struct Case {
        uint8_t state_op;  // RTG, RTHG, RTDG, RDTG, RUTG, ROFF
        int32_t in, out;
    } cases[] = {
        {0x18, 96, 128},  {0x18, 95, 64},    {0x18, -96, -128}, {0x18, 31, 0},
        {0x19, 10, 32},   {0x19, -10, -32},  {0x19, 64, 96},    {0x3D, 47, 32},
        {0x3D, -47, -32}, {0x3D, 15, 0},     {0x7D, 127, 64},   {0x7D, -127, -64},
        {0x7C, 65, 128},  {0x7C, -65, -128}, {0x7A, 65, 65},    {0x7A, -65, -65},
    };
    for (const Case &c : cases) {
        PointMachine m(square);
        Bytes code = {c.state_op, 0xB8, (uint8_t)((uint32_t)c.in >> 8), (uint8_t)c.in, 0x68};
        ASSERT_EQ(m.run(code), 0);
        EXPECT_EQ(m.stack(), std::vector<int32_t>{c.out}) << int(c.state_op) << " " << c.in;
    }
}

TEST(TTRounding, SuperRoundParameters)
{
    struct Case {
        uint8_t op, selector;
        F26Dot6 period, phase, threshold;
    } cases[] = {
        {0x76, 0x48, 64, 0, 32},   {0x76, 0x30, 32, 48, 31}, {0x76, 0x70, 64, 48, 63},
        {0x76, 0x8F, 128, 0, 176}, {0x77, 0x48, 45, 0, 22},
    };
    for (const Case &c : cases) {
        PointMachine m(square);
        ASSERT_EQ(m.run({0xB0, c.selector, c.op}), 0);
        EXPECT_EQ(m.exec.period, c.period) << int(c.selector);
        EXPECT_EQ(m.exec.phase, c.phase) << int(c.selector);
        EXPECT_EQ(m.exec.threshold, c.threshold) << int(c.selector);
        EXPECT_EQ(m.exec.GS.round_state, c.op == 0x76 ? 6 : 7);
    }
    // Super rounding at period 64, phase 16, threshold 32 (selector 0x58).
    for (auto [in, out] : {std::pair{40, 16}, {50, 80}, {-50, -80}, {0, 16}}) {
        PointMachine m(square);
        ASSERT_EQ(m.run({0xB0, 0x58, 0x76, 0xB8, (uint8_t)((uint32_t)in >> 8), (uint8_t)in, 0x68}),
                  0);
        EXPECT_EQ(m.stack(), std::vector<int32_t>{out}) << in;
    }
}

TEST(TTRounding, ProceduresNeverFlipTheSign)
{
    TExecution_Context exc{};
    exc.period = 64;
    exc.phase = 0;
    exc.threshold = 32;
    for (auto f : {Round_None, Round_To_Grid, Round_To_Half_Grid, Round_Down_To_Grid,
                   Round_Up_To_Grid, Round_To_Double_Grid, Round_Super, Round_Super_45})
        for (F26Dot6 d :
             {0, 1, -1, 100, -100, INT32_MAX, INT32_MIN, INT32_MAX - 40, INT32_MIN + 40}) {
            F26Dot6 r = f(&exc, d, -200);
            EXPECT_TRUE(d >= 0 ? r >= 0 : r <= 0) << d << " -> " << r;
        }
}

TEST(TTVectors, AxesFreeVectorsAndUnsupportedProjections)
{
    const Zone two = {{10, 20, 100, 500}, {1}};
    struct Case {
        const char *name;
        Bytes code;
        int result;
        std::vector<int32_t> stack;
    } cases[] = {
        {"SVTCA x then MD", {0x01, 0xB1, 0x01, 0x00, 0x49}, 0, {90}},
        {"SVTCA y then MD", {0x00, 0xB1, 0x01, 0x00, 0x49}, 0, {480}},
        {"SVTCA x then MD of current positions", {0x01, 0xB1, 0x00, 0x01, 0x4A}, 0, {-90}},
        {"SPVTL alone", {0xB1, 0x01, 0x00, 0x06}, 0, {}},
        {"SPVTL on a diagonal then MD",
         {0xB1, 0x01, 0x00, 0x06, 0xB1, 0x01, 0x00, 0x49},
         32,
         {0, 0}},
        {"SPVTL on a diagonal then GC", {0xB1, 0x01, 0x00, 0x06, 0xB0, 0x01, 0x46}, 32, {0}},
        {"SPVTL with a point out of range", {0xB1, 0x09, 0x00, 0x06}, 1032, {9, 0}},
        {"SPVTL on a zero-length line keeps the vector",
         {0xB1, 0x01, 0x01, 0x06, 0x0C},
         0,
         {0x4000, 0}},
        {"SPVFS (-0x4000, 0) then MD",
         {0xB8, 0xC0, 0x00, 0xB0, 0x00, 0x0A, 0xB1, 0x01, 0x00, 0x49},
         32,
         {0, 0}},
        {"SPVFS then GPV", {0xB8, 0xC0, 0x00, 0xB0, 0x00, 0x0A, 0x0C}, 0, {-0x4000, 0}},
        {"SPVFS normalises", {0xB1, 0x03, 0x04, 0x0A, 0x0C}, 0, {9830, 13107}},
        {"SFVFS then GFV, GPV", {0xB1, 0x00, 0x40, 0x0B, 0x0D, 0x0C}, 0, {0, 0x4000, 0x4000, 0}},
        {"SFVTPV", {0x02, 0x0E, 0x0D}, 0, {0, 0x4000}},
        {"SPVTL rotated", {0xB1, 0x01, 0x00, 0x07, 0x0C}, 0, {-16384 * 480 / 488, 0}},
        {"MPPEM", {0x4B}, 0, {16}},
    };
    for (const auto &c : cases) {
        PointMachine m(two);
        EXPECT_EQ(m.run(c.code), c.result) << c.name;
        if (c.name == std::string("SPVTL rotated")) {
            // (-dy, dx) of (90, 480): a vector pointing left and slightly up.
            auto s = m.stack();
            ASSERT_EQ(s.size(), 2u);
            EXPECT_NEAR(s[0], -16104, 2);
            EXPECT_NEAR(s[1], 3019, 2);
            continue;
        }
        EXPECT_EQ(m.stack(), c.stack) << c.name;
    }
}

TEST(TTVectors, StretchedSizes)
{
    {
        PointMachine m(square, 10, 20);
        EXPECT_EQ(m.inst.metrics.ppem, 20);
        ASSERT_EQ(m.run({0x01, 0x4B, 0x00, 0x4B}), 0);
        EXPECT_EQ(m.stack(), (std::vector<int32_t>{10, 20}));
    }
    {
        // Control value 3 is 2048 units, 1280 at 20 ppem; read along x it is halved.
        PointMachine m(square, 10, 20);
        EXPECT_EQ(m.inst.cvt[3], 1280);
        ASSERT_EQ(m.run({0x01, 0xB0, 0x03, 0x45, 0x00, 0xB0, 0x03, 0x45}), 0);
        EXPECT_EQ(m.stack(), (std::vector<int32_t>{640, 1280}));
        // Written along x, stored in the scale of the larger ppem.
        ASSERT_EQ(m.run({0x01, 0xB1, 0x03, 0x40, 0x44, 0x00, 0xB0, 0x03, 0x45}), 0);
        EXPECT_EQ(m.stack(), (std::vector<int32_t>{128}));
    }
}

TEST(TTPoints, MdrpSingleWidthAndMinimumDistance)
{
    const Zone two = {{0, 0, 20, 0}, {1}};
    {
        // SSWCI 32, SSW 65536 (64 after the shift), SRP0 0, MDRP[00000] 1.
        PointMachine m(two);
        ASSERT_EQ(m.run({0xB0, 0x20, 0x1E, 0xB8, 0x40, 0x00, 0xB8, 0x01, 0x00, 0x63, 0x1F, 0xB0,
                         0x00, 0x10, 0xB0, 0x01, 0xC0}),
                  0);
        EXPECT_EQ(m.exec.GS.single_width_value, 64);
        EXPECT_EQ(m.x(1), 64);
        EXPECT_EQ(m.exec.GS.rp1, 0);
        EXPECT_EQ(m.exec.GS.rp2, 1);
        EXPECT_EQ(m.exec.pts.touch[1] & TT_Flag_Touched_X, TT_Flag_Touched_X);
    }
    {
        // MDRP[01100]: minimum distance 64 and rounding of 20 (to 0) gives 64.
        PointMachine m(two);
        ASSERT_EQ(m.run({0xB0, 0x00, 0x10, 0xB0, 0x01, 0xCC}), 0);
        EXPECT_EQ(m.x(1), 64);
    }
    {
        // MDRP[10100] rounds 20 to 0 and sets rp0.
        PointMachine m(two);
        ASSERT_EQ(m.run({0xB0, 0x00, 0x10, 0xB0, 0x01, 0xD4}), 0);
        EXPECT_EQ(m.x(1), 0);
        EXPECT_EQ(m.exec.GS.rp0, 1);
    }
    {
        // A point out of range does nothing; an rp0 out of range is 1032.
        PointMachine m(two);
        EXPECT_EQ(m.run({0xB0, 0x09, 0xC0}), 0);
        EXPECT_EQ(m.run({0xB0, 0x63, 0x10, 0xB0, 0x01, 0xC0}), 1032);
    }
}

TEST(TTPoints, MirpAutoFlipAndCutIn)
{
    const Zone two = {{0, 0, -90, 0}, {1}};
    {
        // WCVTP 0 = 100, SRP0 0, MIRP[00100] 1 with control value 0.
        PointMachine m(two);
        ASSERT_EQ(m.run({0xB1, 0x00, 0x64, 0x44, 0xB0, 0x00, 0x10, 0xB1, 0x01, 0x00, 0xE4}), 0);
        EXPECT_EQ(m.x(1), -128);
    }
    {
        // Control value -1 is 0; with minimum distance it becomes -64.
        PointMachine m(two);
        ASSERT_EQ(m.run({0xB0, 0x00, 0x10, 0xB0, 0x01, 0xB8, 0xFF, 0xFF, 0xEC}), 0);
        EXPECT_EQ(m.x(1), -64);
    }
    {
        // Far from the control value (cut-in 68): the original distance is used.
        PointMachine m(two);
        ASSERT_EQ(m.run({0xB1, 0x00, 0xFF, 0x44, 0xB0, 0x00, 0x10, 0xB1, 0x01, 0x00, 0xE4}), 0);
        EXPECT_EQ(m.x(1), -64);
    }
    {
        PointMachine m(two);
        EXPECT_EQ(m.run({0xB1, 0x01, 0x09, 0xE0}), 1032);
        EXPECT_EQ(m.run({0xB1, 0x09, 0x00, 0xE0}), 1032);
    }
}

TEST(TTPoints, DeltaPMovesAtItsPpem)
{
    const Zone one = {{0, 0}, {0}};
    {
        PointMachine m(one, 13, 13);
        ASSERT_EQ(m.run({0xB2, 0x47, 0x00, 0x01, 0x5D}), 0);
        EXPECT_EQ(m.x(0), -8);
        EXPECT_TRUE(m.stack().empty());
    }
    {
        PointMachine m(one, 14, 14);  // another ppem: no move
        ASSERT_EQ(m.run({0xB2, 0x47, 0x00, 0x01, 0x5D}), 0);
        EXPECT_EQ(m.x(0), 0);
    }
    {
        // DeltaP2 at 9 + 16 + 2 = 27 ppem, step +8 shifted by 3: +64.
        PointMachine m(one, 27, 27);
        ASSERT_EQ(m.run({0xB2, 0x2F, 0x00, 0x01, 0x71}), 0);
        EXPECT_EQ(m.x(0), 64);
    }
    {
        // A bad point ends the instruction; all n pairs are popped.
        PointMachine m(one, 13, 13);
        ASSERT_EQ(m.run({0xB5, 0x07, 0x47, 0x00, 0x47, 0x63, 0x02, 0x5D}), 0);
        EXPECT_EQ(m.stack(), std::vector<int32_t>{7});
        EXPECT_EQ(m.x(0), 0);
    }
    {
        PointMachine m(one, 13, 13);
        EXPECT_EQ(m.run({0xB0, 0x00, 0xB0, 0x02, 0x5D}), 1025);  // a pair missing
        EXPECT_EQ(m.run({0xB8, 0xFF, 0xFF, 0x5D}), 1025);        // a negative count
        EXPECT_EQ(m.run({0xB2, 0x47, 0x09, 0x01, 0x73}), 1032);  // DeltaC past the table
    }
    {
        // DeltaC1 on control value 0 (64 units, 26 at 13 ppem): -8.
        PointMachine m(one, 13, 13);
        ASSERT_EQ(m.run({0xB2, 0x47, 0x00, 0x01, 0x73, 0xB0, 0x00, 0x45}), 0);
        EXPECT_EQ(m.stack(), std::vector<int32_t>{18});
    }
}

TEST(TTPoints, ShiftsAndZones)
{
    {
        PointMachine m(square);
        EXPECT_EQ(m.run({0xB0, 0x02, 0x36}), 1032);  // SHZ 2
    }
    {
        // SHPIX point 1 by 32, SRP2 1, SHC[0] contour 0: every other point moves 32.
        PointMachine m(square);
        ASSERT_EQ(m.run({0xB1, 0x01, 0x20, 0x38, 0xB0, 0x01, 0x12, 0xB0, 0x00, 0x34}), 0);
        EXPECT_EQ(m.x(0), 32);
        EXPECT_EQ(m.x(1), 672);
        EXPECT_EQ(m.x(2), 672);
        EXPECT_EQ(m.x(3), 32);
        EXPECT_EQ(m.exec.pts.touch[0] & TT_Flag_Touched_X, 0);  // SHC does not touch
        EXPECT_EQ(m.run({0xB0, 0x05, 0x34}), 0);                // a contour out of range: nothing
    }
    {
        // SHP[0] with rp2 = 1 moved by 32, points 2 and 3 (loop 2).
        PointMachine m(square);
        ASSERT_EQ(m.run({0xB1, 0x01, 0x20, 0x38, 0xB0, 0x01, 0x12, 0xB0, 0x02, 0x17, 0xB1, 0x02,
                         0x03, 0x32}),
                  0);
        EXPECT_EQ(m.x(2), 672);
        EXPECT_EQ(m.x(3), 32);
        EXPECT_EQ(m.x(0), 0);
        EXPECT_EQ(m.exec.GS.loop, 1);
        EXPECT_TRUE(m.stack().empty());
    }
    {
        // SHZ[0] 1 with zp2 the twilight zone shifts the twilight points.
        FaceDesc desc;
        desc.maxTwilightPoints = 2;
        PointMachine m(square, 16, 16, desc);
        ASSERT_EQ(
            m.run({0xB1, 0x01, 0x20, 0x38, 0xB0, 0x01, 0x12, 0xB0, 0x00, 0x15, 0xB0, 0x01, 0x36}),
            0);
        EXPECT_EQ(m.exec.twilight.cur_x[0], 32);
        EXPECT_EQ(m.exec.twilight.cur_x[1], 32);
    }
    {
        // A loop count beyond the stack, or negative, is 1032; FLIPPT's is 1025.
        PointMachine m(square);
        EXPECT_EQ(m.run({0xB0, 0x05, 0x17, 0x3C}), 1032);
        EXPECT_EQ(m.run({0xB8, 0xFF, 0xFF, 0x17, 0x3C}), 1032);
        EXPECT_EQ(m.run({0xB8, 0xFF, 0xFF, 0x17, 0x80}), 1032);
        EXPECT_EQ(m.run({0xB0, 0x05, 0x17, 0x80}), 1025);
        EXPECT_EQ(m.run({0xB0, 0x07, 0x39}), 1032);  // IP point out of range
    }
    {
        // Reference points out of their zones are 1032 where they are read...
        PointMachine m(square);
        EXPECT_EQ(m.run({0xB0, 0x63, 0x11, 0xB0, 0x01, 0x39}), 1032);        // IP, rp1
        EXPECT_EQ(m.run({0xB0, 0x63, 0x12, 0xB0, 0x01, 0x39}), 1032);        // IP, rp2
        EXPECT_EQ(m.run({0xB0, 0x63, 0x10, 0xB1, 0x01, 0x40, 0x3A}), 1032);  // MSIRP, rp0
        EXPECT_EQ(m.run({0xB0, 0x63, 0x10, 0xB0, 0x01, 0x3C}), 1032);        // ALIGNRP, rp0
        EXPECT_EQ(m.run({0xB0, 0x63, 0x10, 0xB1, 0x01, 0x00, 0xE0}), 1032);  // MIRP, rp0
        // ...but a shift whose reference is out of range does nothing and
        // pops nothing.
        ASSERT_EQ(m.run({0xB0, 0x63, 0x12, 0xB0, 0x01, 0x32}), 0);
        EXPECT_EQ(m.stack(), std::vector<int32_t>{1});
        EXPECT_EQ(m.x(1), 640);
    }
    {
        // SZP1 0 then MIRP in the twilight zone places the point from the control value.
        FaceDesc desc;
        desc.maxTwilightPoints = 2;
        PointMachine m(square, 16, 16, desc);
        ASSERT_EQ(m.run({0xB0, 0x00, 0x14, 0xB0, 0x00, 0x10, 0xB1, 0x01, 0x01, 0xE0}), 0);
        EXPECT_EQ(m.exec.twilight.org_x[1], 64);
        EXPECT_EQ(m.exec.twilight.cur_x[1], 64);
    }
}

TEST(TTPoints, IntersectionsAlignmentAndPlacement)
{
    {
        // Parallel lines: the average of the four end points.
        PointMachine m({{0, 0, 640, 0, 0, 64, 640, 64, 999, 999}, {4}});
        ASSERT_EQ(m.run({0xB4, 0x04, 0x00, 0x01, 0x02, 0x03, 0x0F}), 0);
        EXPECT_EQ(m.x(4), 320);
        EXPECT_EQ(m.y(4), 32);
        EXPECT_EQ(m.exec.pts.touch[4] & 6, 6);
    }
    {
        PointMachine m({{0, 0, 640, 640, 0, 640, 640, 0, 999, 999}, {4}});
        ASSERT_EQ(m.run({0xB4, 0x04, 0x00, 0x01, 0x02, 0x03, 0x0F}), 0);
        EXPECT_EQ(m.x(4), 320);
        EXPECT_EQ(m.y(4), 320);
        EXPECT_EQ(m.run({0xB4, 0x09, 0x00, 0x01, 0x02, 0x03, 0x0F}), 1032);  // target out of range
    }
    {
        // AlignPTS along y: both points meet in the middle.
        PointMachine m({{0, 0, 0, 100}, {1}});
        ASSERT_EQ(m.run({0x00, 0xB1, 0x00, 0x01, 0x27}), 0);
        EXPECT_EQ(m.y(0), 50);
        EXPECT_EQ(m.y(1), 50);
    }
    {
        // ALIGNRP: point 1 onto rp0's x.
        PointMachine m({{30, 0, 100, 0}, {1}});
        ASSERT_EQ(m.run({0xB0, 0x00, 0x10, 0xB0, 0x01, 0x3C}), 0);
        EXPECT_EQ(m.x(1), 30);
    }
    {
        // MDAP[1] rounds; MIAP[1] takes the control value within the cut-in.
        PointMachine m({{30, 0, 100, 0}, {1}});
        ASSERT_EQ(m.run({0xB0, 0x00, 0x2F, 0xB1, 0x01, 0x01, 0x3F}), 0);
        EXPECT_EQ(m.x(0), 0);
        EXPECT_EQ(m.x(1), 64);  // control value 1 is 64 at 16 ppem, within 68 of 100
        EXPECT_EQ(m.exec.GS.rp0, 1);
        EXPECT_EQ(m.run({0xB1, 0x01, 0x09, 0x3F}), 0);  // control value out of range: nothing
    }
    {
        // Control value 3 (1024) is farther than the cut-in: the point's own
        // position (100) is rounded instead.
        PointMachine m({{30, 0, 100, 0}, {1}});
        ASSERT_EQ(m.run({0xB1, 0x01, 0x03, 0x3F}), 0);
        EXPECT_EQ(m.x(1), 128);
    }
    {
        // MSIRP[1]: point 1 at distance 64 from rp0, rp0 moves to it.
        PointMachine m({{30, 0, 100, 0}, {1}});
        ASSERT_EQ(m.run({0xB0, 0x00, 0x10, 0xB1, 0x01, 0x40, 0x3B}), 0);
        EXPECT_EQ(m.x(1), 94);
        EXPECT_EQ(m.exec.GS.rp0, 1);
    }
    {
        // SCFS, GC and UTP.
        PointMachine m({{30, 0, 100, 0}, {1}});
        ASSERT_EQ(
            m.run({0xB1, 0x01, 0x40, 0x48, 0xB0, 0x01, 0x46, 0xB0, 0x01, 0x47, 0xB0, 0x01, 0x29}),
            0);
        EXPECT_EQ(m.stack(), (std::vector<int32_t>{64, 100}));
        EXPECT_EQ(m.exec.pts.touch[1] & TT_Flag_Touched_X, 0);
    }
    {
        // FLIPRGOFF 0..1, FLIPPT 0.
        PointMachine m({{30, 0, 100, 0}, {1}});
        ASSERT_EQ(m.run({0xB1, 0x00, 0x01, 0x82, 0xB0, 0x00, 0x80}), 0);
        EXPECT_EQ(m.exec.pts.touch[0] & 1, 1);
        EXPECT_EQ(m.exec.pts.touch[1] & 1, 0);
        EXPECT_EQ(m.run({0xB1, 0x00, 0x09, 0x81}), 1032);
    }
}

TEST(TTPoints, InterpolationAndIup)
{
    {
        // SHPIX point 2 by 100, SRP1 0, SRP2 2, IP point 1: it keeps its relative place.
        PointMachine m({{0, 0, 50, 0, 100, 0}, {2}});
        ASSERT_EQ(
            m.run({0xB1, 0x02, 0x64, 0x38, 0xB0, 0x00, 0x11, 0xB0, 0x02, 0x12, 0xB0, 0x01, 0x39}),
            0);
        EXPECT_EQ(m.x(1), 100);
    }
    {
        // IUP[1] with one touched point shifts the whole contour.
        PointMachine m(square);
        ASSERT_EQ(m.run({0xB1, 0x01, 0x20, 0x38, 0x31}), 0);
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(m.x(p), (p == 1 || p == 2 ? 640 : 0) + 32) << p;
    }
    {
        // IUP[1] with two touched points interpolates between them and moves
        // the points beyond with the nearer one.
        PointMachine m({{0, 0, 100, 0, 200, 0, 300, 0}, {3}});
        ASSERT_EQ(m.run({0xB1, 0x00, 0x40, 0x38, 0xB1, 0x02, 0x40, 0x38, 0x31}), 0);
        EXPECT_EQ(m.x(0), 64);
        EXPECT_EQ(m.x(1), 164);
        EXPECT_EQ(m.x(2), 264);
        EXPECT_EQ(m.x(3), 364);
    }
    {
        PointMachine m({{0, 0, 100, 0, 200, 0, 300, 0}, {3}});
        ASSERT_EQ(m.run({0xB1, 0x00, 0x40, 0x38, 0xB1, 0x02, 0x80, 0x38, 0x31}), 0);
        EXPECT_EQ(m.x(1), 64 + (200 + 128 - 64) / 2);
        EXPECT_EQ(m.x(3), 300 + 128);
    }
    {
        // No touched point: unchanged; IUP[0] ignores x touches.
        PointMachine m(square);
        ASSERT_EQ(m.run({0x31, 0xB1, 0x01, 0x20, 0x38, 0x30}), 0);
        EXPECT_EQ(m.x(0), 0);
        EXPECT_EQ(m.y(2), 640);
    }
}

}  // namespace
