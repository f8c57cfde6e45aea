// The painting ends of the shading engine: the Background, linear-colour
// trapezoids on devices that paint linear colour and on those that cannot
// (or decline), clipped constant-colour trapezoids and quadrangles.
#include <cstdio>

#include "device/fill_params.h"
#include "gfx/path.h"
#include "shading/shade_fixture.h"

namespace {

using shadetest::ShadeTest;

// Tests here start the fill state, call one painting function and compare the text that the
// recording device left in log, so what is checked is the order and exact fixed-point coordinates
// of the device calls. Coordinates are in fixed units, 256 to the pixel. Tests that care about
// ranges rather than exact text read the log back through pieces.
struct Painting : ShadeTest {
    // The pieces painted: (ybot, ytop, colour) of each logged trapezoid.
    struct Piece {
        int ybot, ytop;
        unsigned long long color;
    };
    // Returns the trapezoids in the order they were painted. The log is left as it was, so a
    // caller clears it before the call it wants to look at.
    std::vector<Piece> pieces() const
    {
        std::vector<Piece> v;
        for (const std::string &line : log) {
            int a[10];
            unsigned long long c;
            // A line counts only if all 11 values convert: eight edge coordinates, the two heights
            // and the hexadecimal colour. A "linear" line fails on the first literal word and is
            // skipped, so the result can be shorter than the log.
            if (std::sscanf(line.c_str(), "trap (%d,%d)-(%d,%d) (%d,%d)-(%d,%d) %d %d %llx", &a[0],
                            &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9],
                            &c) == 11)
                v.push_back({a[8], a[9], c});
        }
        return v;
    }
    // Fills the colour stack; returns the base to release to.
    byte *fill_stack()
    {
        // Saved before the first reservation, because release_colors needs this position to give
        // back all the slots in one call.
        byte *base = pfs.color_stack_ptr;
        patch_color_rec_t *slot[1];
        // One slot at a time, so that when the loop ends there is no room left even for a single
        // colour.
        while (reserve_colors(&pfs, slot, 1) != nullptr) {
        }
        return base;
    }
    qx_device_color pure(qx_color_index c)
    {
        qx_device_color dc{};
        color_set_pure(&dc, c);
        return dc;
    }
};

// The padding is 128 units, half of 256: a square from 0 to 256 is painted from -128 to 384. At
// the ends of the fixed range the padded sides must stay at min_fixed and max_fixed; a plain
// addition would wrap them to the opposite sign.
TEST_F(Painting, BackgroundIsPaddedByHalfAPixel)
{
    qx_device *dev = rgb_device();
    struct Case {
        qm_fixed_rect r;
        const char *line;
    } cases[] = {
        {{{0, 0}, {256, 256}},
         "trap (-128,-128)-(-128,384) (384,-128)-(384,384) -128 384 123 lop fc"},
        {{{min_fixed, min_fixed}, {max_fixed, max_fixed}},
         "trap (-2147483648,-2147483648)-(-2147483648,2147483647) "
         "(2147483647,-2147483648)-(2147483647,2147483647) -2147483648 2147483647 123 lop fc"},
    };
    const qx_device_color dc = pure(0x123);
    for (const Case &c : cases) {
        log.clear();
        // The last argument is the logical operation, which comes back as "lop fc" at the end of
        // the logged line.
        ASSERT_EQ(qx_shade_background(dev, &c.r, &dc, 0xfc), 0);
        EXPECT_EQ(qmtest::joined(log), std::string(c.line) + "\n");
    }
}

TEST_F(Painting, TrapezoidOutsideTheRectangleReservesAndCallsNothing)
{
    rgb_device();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    // With the stack full, any attempt to reserve a colour fails. A result of 0 below therefore
    // shows that the trapezoid was rejected before anything was reserved.
    byte *base = fill_stack();
    const patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1});
    // The clip is 64 pixels, or 16384 units, wide. Both edges, at 20000 and 30000, lie to the
    // right of it.
    const qm_fixed_edge le = edge(20000, 0, 20000, 4096), re = edge(30000, 0, 30000, 4096);
    EXPECT_EQ(decompose_linear_color(&pfs, &le, &re, 0, 4096, false, &c0, &c1), 0);
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
    // Inside, the full stack is unregistered.
    const qm_fixed_edge li = edge(0, 0, 0, 4096), ri = edge(256, 0, 256, 4096);
    // The same colours and heights between 0 and 256 do need a slot, so the full stack now shows
    // up as an error.
    EXPECT_EQ(decompose_linear_color(&pfs, &li, &ri, 0, 4096, false, &c0, &c1),
              qm_error_unregistered);
    // The error path too must leave the inside flag cleared; otherwise a later trapezoid would
    // skip its clipping against the sides.
    EXPECT_EQ(pfs.inside, 0);
    release_colors(&pfs, base, 0);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Painting, ALowTrapezoidTakesTheHalfwayColour)
{
    rgb_device();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    // Halfway between (0,1,0) and (1,0,0) is (0.5,0.5,0). Half of 255 is 127.5, which is cut to
    // 7f, hence 7f7f00.
    const patch_color_rec_t c0 = color({0, 1, 0}), c1 = color({1, 0, 0});
    const qm_fixed_edge le = edge(0, 0, 0, 200), re = edge(2560, 0, 2560, 200);
    // At 200 units the trapezoid is too low to be worth a ramp: it goes out as one constant-colour
    // piece although the device paints linear colour.
    ASSERT_EQ(decompose_linear_color(&pfs, &le, &re, 0, 200, false, &c0, &c1), 0);
    EXPECT_EQ(qmtest::joined(log), "trap (0,0)-(0,200) (2560,0)-(2560,200) 0 200 7f7f00 lop fc\n");
    EXPECT_EQ(finish(), 0);
}

// The edges and the y range reach the device unclipped, and the clip rectangle alone carries the
// limits. For 16 pixels the clip ends at 16 * 256 = 4096 in both directions; for 64 pixels its x
// ends at 16384 but its y at 8192, the top of the trapezoid.
TEST_F(Painting, ALinearRampIsOneLinearTrapezoidClippedToItsHeight)
{
    rgb_device();
    struct Case {
        int rect_px;
        const char *line;
    } cases[] = {
        {64, "linear (256,512)-(256,8192) (4096,512)-(4096,8192) clip 0 512 16384 8192 y 512 8192 "
             "lop 0 | 0 0 0 | 7f800000 7f800000 7f800000"},
        {16, "linear (256,512)-(256,8192) (4096,512)-(4096,8192) clip 0 512 4096 4096 y 512 8192 "
             "lop 0 | 0 0 0 | 7f800000 7f800000 7f800000"},
    };
    const patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1});
    const qm_fixed_edge le = edge(256, 512, 256, 8192), re = edge(4096, 512, 4096, 8192);
    for (const Case &c : cases) {
        log.clear();
        ASSERT_EQ(start(rgb, 0, 0, c.rect_px, c.rect_px), 0);
        // Counted after start, so that whatever the set-up allocates does not enter the
        // comparison.
        const long allocations = memory.allocations();
        ASSERT_EQ(decompose_linear_color(&pfs, &le, &re, 512, 8192, false, &c0, &c1), 0);
        EXPECT_EQ(memory.allocations(), allocations);  // painting allocates nothing
        EXPECT_EQ(qmtest::joined(log), std::string(c.line) + "\n");
        // Both flags are working state of one decomposition and must be back at 0, since the same
        // fill state serves the next trapezoid.
        EXPECT_EQ(pfs.inside, 0);
        EXPECT_EQ(pfs.linear_color, 0);
        EXPECT_EQ(finish(), 0);
    }
}

// Halving stops when the colour step is within the smoothness or the piece is low. With 0.1 the
// step of 1/8 is still too large and 1/16 = 0.0625 is enough: 16 pieces of 16384 / 16 = 1024
// units. With 0 only the height can stop it: pieces of 256 are halved once more and 128 is left,
// giving 128 pieces.
TEST_F(Painting, WithoutLinearColourARampIsHalvedUntilSmoothOrLow)
{
    rgb_device();
    struct Case {
        bool halftoned;  // else the device answers 0
        float smoothness;
        size_t pieces;
        int height;
    } cases[] = {
        {true, 0.1f, 16, 1024},
        {true, 0.0f, 128, 128},
        {false, 0.1f, 16, 1024},
        {false, 0.0f, 128, 128},
    };
    for (const Case &c : cases) {
        log.clear();
        make_halftoned(c.halftoned);
        // Answer 0 makes the device decline linear colour, which must lead to the same pieces as a
        // halftoned device that is not asked at all.
        shadetest::linear_answer = c.halftoned ? 1 : 0;
        pgs->smoothness = c.smoothness;
        ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
        const long allocations = memory.allocations();
        const patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1});
        const qm_fixed_edge le = edge(0, 0, 0, 16384), re = edge(4096, 0, 4096, 16384);
        ASSERT_EQ(decompose_linear_color(&pfs, &le, &re, 0, 16384, false, &c0, &c1), 0);
        EXPECT_EQ(memory.allocations(), allocations);
        // A declining device is asked once, for the whole trapezoid.
        const size_t asked = c.halftoned ? 0 : 1;
        // The log holds the declined request besides the pieces; pieces leaves that line out, so
        // the two sizes differ by one in the declining cases.
        ASSERT_EQ(log.size(), c.pieces + asked);
        if (!c.halftoned) {
            // rfind with position 0 can match only at the start of the string, so this is a prefix
            // test. The request must cover the full height, not one of the halves.
            EXPECT_EQ(log[0].rfind("linear (0,0)-(0,16384)", 0), 0u) << log[0];
        }
        const std::vector<Piece> p = pieces();
        ASSERT_EQ(p.size(), c.pieces);
        for (size_t i = 0; i < p.size(); ++i) {
            // The pieces must come from the bottom up and join without gaps or overlaps: piece i
            // spans i * height to (i + 1) * height.
            EXPECT_EQ(p[i].ybot, (int)i * c.height) << i;
            EXPECT_EQ(p[i].ytop, (int)(i + 1) * c.height) << i;
            if (i > 0) {
                // The ramp runs from black to white with its three components equal, so the packed
                // colour values can be compared as plain numbers.
                EXPECT_GE(p[i].color, p[i - 1].color) << i;
            }
        }
        EXPECT_LT(p.front().color, p.back().color);
        EXPECT_EQ(pfs.unlinear, c.halftoned ? 1 : 0);  // restored after declining
        EXPECT_EQ(finish(), 0);
        // The answer is a variable outside the fixture object, so it is put back to 1 for whatever
        // runs next.
        shadetest::linear_answer = 1;
    }
}

TEST_F(Painting, ShadeTrapezoidClipsToTheRectangle)
{
    rgb_device();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    // Replaces the rectangle that start set up by one of 4 x 4 pixels, so that the cases can use
    // small round numbers.
    pfs.rect = {{0, 0}, {1024, 1024}};
    const qx_device_color dc = pure(5);
    struct Case {
        const char *what;
        // Points 0 and 1 are the ends of the left edge, 2 and 3 those of the right one. ybot and
        // ytop are separate from them, as a trapezoid may use just a part of its edges.
        qm_fixed_point q[4];
        fixed ybot, ytop;
        bool orient, inside;
        const char *lines;
    } cases[] = {
        {"equal ybot and ytop",
         {{256, 0}, {256, 1024}, {768, 0}, {768, 1024}},
         512,
         512,
         false,
         false,
         "trap (256,0)-(256,1024) (768,0)-(768,1024) 512 512 5 lop fc\n"},
        {"left edge wholly left",
         {{-512, 0}, {-256, 1024}, {768, 0}, {768, 1024}},
         0,
         1024,
         false,
         false,
         "trap (0,0)-(0,1024) (768,0)-(768,1024) 0 1024 5 lop fc\n"},
        {"right edge wholly left",
         {{-1024, 0}, {-1024, 1024}, {-512, 0}, {-256, 1024}},
         0,
         1024,
         false,
         false,
         ""},
        {"above the rectangle",
         {{256, 0}, {256, 4096}, {768, 0}, {768, 4096}},
         2048,
         4096,
         false,
         false,
         ""},
        {"crossing the right side",
         {{256, 0}, {256, 1024}, {512, 0}, {1536, 1024}},
         0,
         1024,
         false,
         false,
         "trap (256,0)-(256,1024) (512,0)-(1536,1024) 0 512 5 lop fc\n"
         "trap (256,0)-(256,1024) (1024,0)-(1024,1024) 512 1024 5 lop fc\n"},
        {"orientation swaps the edges",
         {{768, 0}, {768, 1024}, {256, 0}, {256, 1024}},
         0,
         1024,
         true,
         false,
         "trap (256,0)-(256,1024) (768,0)-(768,1024) 0 1024 5 lop fc\n"},
        {"inside: not clipped",
         {{-512, 0}, {-256, 4096}, {768, 0}, {768, 4096}},
         0,
         4096,
         false,
         true,
         "trap (-512,0)-(-256,4096) (768,0)-(768,4096) 0 1024 5 lop fc\n"},
    };
    // The right edge of the side-crossing case runs from x 512 to 1536 over 1024 units of y, so it
    // meets x = 1024 at y = 512. There the trapezoid is cut, and the upper piece gets the
    // rectangle's side as its edge. With inside set the sides are left alone, but the heights are
    // still limited: 4096 becomes 1024.
    for (const Case &c : cases) {
        log.clear();
        pfs.inside = c.inside;
        EXPECT_EQ(qx_shade_trapezoid(&pfs, c.q, 0, 1, 2, 3, c.ybot, c.ytop, false, &dc, c.orient),
                  0)
            << c.what;
        EXPECT_EQ(qmtest::joined(log), c.lines) << c.what;
    }
    // The last case left the flag set, and the state is to be finished as start made it.
    pfs.inside = 0;
    EXPECT_EQ(finish(), 0);
}

TEST_F(Painting, RandomTrapezoidsArePaintedInsideTheRectangle)
{
    rgb_device();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    const qm_fixed_rect rc = {{1024, 1024}, {3072, 3072}};
    pfs.rect = rc;
    const qx_device_color dc = pure(5);
    // A fixed seed gives the same sequence on every run, so a failing case can be repeated.
    std::uint32_t seed = 12345;
    // Returns a value from lo to hi, both included. The low 8 bits are dropped because in a
    // generator of this kind they repeat after a short period.
    auto next = [&](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + (int)((seed >> 8) % (std::uint32_t)(hi - lo + 1));
    };
    // x of an edge at y, as a double.
    auto x_at = [](int x0, int y0, int x1, int y1, int y) {
        // An edge of no height has no slope; its first x is returned instead of dividing by zero.
        return y1 == y0 ? (double)x0 : x0 + (double)(y - y0) * (x1 - x0) / (y1 - y0);
    };
    int painted = 0;
    for (int k = 0; k < 3000; ++k) {
        const int yb = next(0, 4096), yt = yb + next(0, 4096);
        qm_fixed_point q[4] = {{next(-1024, 5120), yb},
                               {next(-1024, 5120), yt},
                               {next(-1024, 5120), yb},
                               {next(-1024, 5120), yt}};
        // Every other case has its edges in order, left of right at both ends.
        const bool ordered = k % 2 == 0;
        // Sorting the x values at each end keeps the edges from crossing. Only then do "left" and
        // "right" mean something for the side checks below; the other cases are checked for their
        // y range alone.
        if (ordered) {
            if (q[0].x > q[2].x)
                std::swap(q[0].x, q[2].x);
            if (q[1].x > q[3].x)
                std::swap(q[1].x, q[3].x);
        }
        log.clear();
        ASSERT_EQ(qx_shade_trapezoid(&pfs, q, 0, 1, 2, 3, yb, yt, false, &dc, false), 0);
        for (const std::string &line : log) {
            int a[10];
            ASSERT_EQ(std::sscanf(line.c_str(), "trap (%d,%d)-(%d,%d) (%d,%d)-(%d,%d) %d %d", &a[0],
                                  &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9]),
                      10);
            ++painted;
            const int ybot = a[8], ytop = a[9];
            EXPECT_LE(ybot, ytop) << line;
            EXPECT_GE(ybot, std::max(yb, rc.p.y)) << line;
            EXPECT_LE(ytop, std::min(yt, rc.q.y)) << line;
            // Where the piece is wider than a rounding step, it lies between
            // the sides of the rectangle and between the trapezoid's edges,
            // allowing for two fixed units of rounding in y (the cuts and the
            // exits each truncate; much in x where an edge is shallow).
            if (!ordered || ytop == ybot)
                continue;
            for (int y : {ybot, ytop}) {
                const double l = x_at(a[0], a[1], a[2], a[3], y),
                             r = x_at(a[4], a[5], a[6], a[7], y);
                if (r - l <= 2)
                    continue;
                // The rectangle's sides get a margin of 2 units for rounding in x.
                EXPECT_GE(l, rc.p.x - 2) << line << " at " << y;
                EXPECT_LE(r, rc.q.x + 2) << line << " at " << y;
                double lmin = 1e30, rmax = -1e30;
                // On a shallow edge a small error in y is a large one in x: an edge that moves
                // 1000 units in x over 10 in y shifts by 100 for each unit. The limits are
                // therefore the extremes of the edge over y - 2 to y + 2 rather than its x at y.
                for (int dy : {-2, -1, 0, 1, 2}) {
                    lmin = std::min(lmin, x_at(q[0].x, yb, q[1].x, yt, y + dy));
                    rmax = std::max(rmax, x_at(q[2].x, yb, q[3].x, yt, y + dy));
                }
                EXPECT_GE(l, lmin - 2) << line << " at " << y;
                EXPECT_LE(r, rmax + 2) << line << " at " << y;
            }
        }
    }
    // Guards against a loop that passes because nothing was painted and so nothing was checked.
    EXPECT_GT(painted, 500);
    // Over the whole fixed range, with the rectangle as large as a device's
    // largest clipping box: pieces stay within ybot..ytop.
    pfs.rect = {{min_fixed, min_fixed}, {max_fixed, max_fixed}};
    for (int k = 0; k < 2000; ++k) {
        auto any = [&] {
            // Two 16-bit draws are joined into one 32-bit pattern, which reaches negative as well
            // as positive values over the whole fixed range.
            return (fixed)((std::uint32_t)next(0, 0xffff) << 16 | (std::uint32_t)next(0, 0xffff));
        };
        fixed yb = any(), yt = any();
        if (yb > yt)
            std::swap(yb, yt);
        const qm_fixed_point q[4] = {{any(), yb}, {any(), yt}, {any(), yb}, {any(), yt}};
        log.clear();
        // The periods 3 and 2 bring up all four combinations of the two flags within six rounds.
        // Differences of such coordinates can exceed 32 bits, which is what this loop puts under
        // strain.
        ASSERT_EQ(qx_shade_trapezoid(&pfs, q, 0, 1, 2, 3, yb, yt, k % 3 == 0, &dc, k % 2 == 0), 0);
        for (const Piece &p : pieces()) {
            EXPECT_LE(p.ybot, p.ytop);
            EXPECT_GE(p.ybot, yb);
            EXPECT_LE(p.ytop, yt);
        }
    }
    EXPECT_EQ(finish(), 0);
}

TEST_F(Painting, QuadranglesInTheColourOfTheirCentre)
{
    rgb_device();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    // The mean of the four colours is (0.5, 0.5, 0), painted as 7f7f00.
    patch_color_rec_t c[4] = {color({0, 0, 0}), color({1, 0, 0}), color({0, 1, 0}),
                              color({1, 1, 0})};
    color_vertex_t v00{{0, 0}, &c[0]}, v01{{256, 0}, &c[1]}, v10{{0, 256}, &c[2]},
        v11{{256, 256}, &c[3]};
    quad_patch_t quad{};
    quad.p[0][0] = &v00;
    quad.p[0][1] = &v01;
    quad.p[1][0] = &v10;
    quad.p[1][1] = &v11;
    ASSERT_EQ(constant_color_quadrangle(&pfs, &quad, false), 0);
    // The square is cut at the heights of its corners. The level bottom and top sides give pieces
    // of zero height, 0 to 0 and 256 to 256, around the one that covers the area.
    EXPECT_EQ(qmtest::joined(log), "trap (0,0)-(0,256) (0,0)-(256,0) 0 0 7f7f00 lop fc\n"
                                   "trap (0,0)-(0,256) (256,0)-(256,256) 0 256 7f7f00 lop fc\n"
                                   "trap (0,0)-(0,256) (256,256)-(0,256) 256 256 7f7f00 lop fc\n");

    // Four corners at one point paint nothing, crossing or not.
    log.clear();
    v01.p = v10.p = v11.p = v00.p = {512, 512};
    ASSERT_EQ(constant_color_quadrangle(&pfs, &quad, false), 0);
    ASSERT_EQ(constant_color_quadrangle(&pfs, &quad, true), 0);
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);

    // A bow tie: painted inside its box, crossing handled.
    v00.p = {0, 0};
    // Going round v00, v01, v11, v10, the first side rises from (0,0) to (1024,1024) and the third
    // from (1024,0) to (0,1024), so they cross at (512,512). The true argument in the call below
    // asks for crossing sides to be handled.
    v01.p = {1024, 1024};
    v11.p = {1024, 0};
    v10.p = {0, 1024};
    ASSERT_EQ(constant_color_quadrangle(&pfs, &quad, true), 0);
    EXPECT_FALSE(log.empty());
    for (const Piece &p : pieces()) {
        EXPECT_GE(p.ybot, 0);
        EXPECT_LE(p.ytop, 1024);
        EXPECT_LE(p.ybot, p.ytop);
    }

    // Random quadrangles, crossing or not: every piece within their y range.
    pfs.rect = {{-100000, -100000}, {100000, 100000}};
    std::uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // Coordinates run from -4096 to 4095, far within the rectangle set above, so the y limits
        // checked below come from the quadrangle and not from clipping.
        return (fixed)((seed >> 8) % 8192) - 4096;
    };
    for (int k = 0; k < 3000; ++k) {
        for (color_vertex_t *v : {&v00, &v01, &v10, &v11})
            v->p = {next(), next()};
        if (k % 5 == 0)
            v01.p = v00.p;  // a side of no length
        log.clear();
        // Half of the rounds say that sides may cross and half do not, whatever the random corners
        // do. Both must succeed and keep to the y range.
        ASSERT_EQ(constant_color_quadrangle(&pfs, &quad, k % 2 == 0), 0) << k;
        const fixed ylo = std::min({v00.p.y, v01.p.y, v10.p.y, v11.p.y});
        const fixed yhi = std::max({v00.p.y, v01.p.y, v10.p.y, v11.p.y});
        for (const Piece &p : pieces()) {
            EXPECT_LE(p.ybot, p.ytop) << k;
            EXPECT_GE(p.ybot, ylo) << k;
            EXPECT_LE(p.ytop, yhi + 1) << k;  // a crossing's y rounded up
        }
    }

    // No room for the three colours: unregistered.
    byte *base = fill_stack();
    EXPECT_EQ(constant_color_quadrangle(&pfs, &quad, false), qm_error_unregistered);
    release_colors(&pfs, base, 0);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Painting, CommandListPlaybackPaintsItsFractions)
{
    qx_device *dev = rgb_device(64, 64, 144);
    // The state comes from the command-list initialiser instead of start, so the fixture's live
    // flag and the rectangle have to be set by hand below.
    ASSERT_EQ(qx_init_patch_fill_state_for_clist(dev, &pfs, mem), 0);
    pfs_live = true;
    pfs.rect = {{0, 0}, {4096, 4096}};
    // Colours are given here as fractions of 2^31 and not as 0 to 1. A float cannot hold
    // 2147483647 and rounds it to 2147483648, yet the log must show 7fffffff, the largest fraction
    // that fits.
    const patch_color_rec_t c0 = color({0, 1073741824.0f, 2147483647.0f}),
                            c1 = color({2147483647.0f, 1073741824.0f, 0});
    // Lower than the limit (512 at 144 dpi): the middle colour, encoded from
    // its fractions on 16 bits, painted with the plain logical operation.
    const qm_fixed_edge le = edge(0, 0, 0, 256), re = edge(1024, 0, 1024, 256);
    // Each component averages to half the range, 8000 on 16 bits, hence 808080.
    ASSERT_EQ(decompose_linear_color(&pfs, &le, &re, 0, 256, false, &c0, &c1), 0);
    // Taller: the fractions go to the device as they are.
    const qm_fixed_edge lt = edge(0, 0, 0, 2048), rt = edge(1024, 0, 1024, 2048);
    ASSERT_EQ(decompose_linear_color(&pfs, &lt, &rt, 0, 2048, false, &c0, &c1), 0);
    EXPECT_EQ(qmtest::joined(log),
              "trap (0,0)-(0,256) (1024,0)-(1024,256) 0 256 808080 lop fc\n"
              "linear (0,0)-(0,2048) (1024,0)-(1024,2048) clip 0 0 4096 2048 y 0 2048 lop 0"
              " | 0 40000000 7fffffff | 7fffffff 40000000 0\n");
    EXPECT_EQ(finish(), 0);
}

// The path fill of the shading engine's state.
std::vector<std::string> *path_log = nullptr;
// Stands in for the device's path fill. It is a plain function pointer with no place for test
// data, so it finds the log through path_log. The optional words appear only for pointers that are
// not null, which lets the expected text prove that no clip was passed.
int log_fill_path(qx_device *, const qm_imager_state *pis, qx_path *ppath,
                  const qx_fill_params *params, const qx_device_color *pdc,
                  const qx_clip_path *pcpath)
{
    char line[160];
    std::snprintf(line, sizeof(line), "fill_path rule %d adjust %d %d flatness %g%s%s%s",
                  params->rule, params->adjust.x, params->adjust.y, params->flatness,
                  pis != nullptr ? " state" : "", ppath != nullptr ? " path" : "",
                  pcpath != nullptr ? " clip" : "");
    path_log->push_back(line);
    // A colour that is not pure gives -1, so the test's check for 0 also covers the colour handed
    // over.
    return qx_dc_is_pure(pdc) ? 0 : -1;
}

TEST_F(Painting, ShadeFillPathFillsWithoutClipOrFlatness)
{
    qx_device *dev = rgb_device();
    dev->procs.fill_path = log_fill_path;
    path_log = &log;
    // Just the device and the imager state are filled in; this path works without a started fill
    // state, so neither start nor finish is called.
    pfs = patch_fill_state_t{};
    pfs.dev = dev;
    pfs.pis = pgs;
    qx_path path;
    ASSERT_EQ(qx_path_init_local(&path, mem), 0);
    const qx_device_color dc = pure(1);
    const qm_fixed_point adjust = {64, 32};
    EXPECT_EQ(shade_fill_path(&pfs, &path, &dc, &adjust), 0);
    // No " clip" at the end and a flatness of 0 are the points of this line; the adjustment of 64
    // and 32 must arrive unchanged.
    EXPECT_EQ(qmtest::joined(log), "fill_path rule -1 adjust 64 32 flatness 0 state path\n");
    qx_path_free(&path, "test");
}

}  // namespace
