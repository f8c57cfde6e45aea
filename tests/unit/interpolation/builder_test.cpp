// The table builder: walk order, callback order, entry layouts, clamping,
// signed channels and failing allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "interpolation/alloc_hook.h"
#include "interpolation/imdi.h"
#include "interpolation/imdi_desc.h"
#include "interpolation/imdi_reference.h"
#include "interpolation/imdi_tab.h"

using namespace qx_interp;
using imdi_test::identity_curve;

namespace {

// Table entries are bytes without a promised alignment, for example a 32-bit word at byte 2 of a
// 6-byte entry, so the value is copied out and not read through a cast pointer. It comes in the
// machine's own byte order.
uint32_t u32_at(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t u16_at(const unsigned char *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The walk as the counter itself runs: every B-bit value in turn, decoded
// and skipped when a coordinate is out of range.
std::vector<std::vector<int>> counter_walk(int n, int r, long *counter_values)
{
    // b becomes the number of bits that hold the coordinates 0 to r - 1: 1 for r = 2, 2 for r = 3
    // and 4 for r = 9.
    int b = 0;
    while ((1 << b) < r)
        ++b;
    const int bits = n * b;
    // With r = 1 there are no bits; the mask 0 then ends the loop after the single point. The
    // shift needs n * b below 64.
    const uint64_t mask = bits ? (uint64_t(1) << bits) - 1 : 0;
    std::vector<std::vector<int>> pts;
    uint64_t k = 0;
    *counter_values = 0;
    // The counter starts at 0 and stops on wrapping back to 0, so the test has to stand at the
    // end; the body runs once for each of the 2^bits values.
    do {
        // Gray code: neighboring counter values differ in one bit of h. Counts 0, 1, 2, 3 give 0,
        // 1, 3, 2.
        const uint64_t h = k ^ (k >> 1);
        int code[8] = {};
        int p = 0;
        // Deals the bits of h out to the axes, one bit level after another, with the axis order
        // reversed on odd levels. For three axes, bits 0 to 2 are the low bits of axes 0, 1, 2,
        // and bits 3 to 5 the next bits of axes 2, 1, 0.
        for (int q = 0; q < b; ++q)
            for (int idx = 0; idx < n; ++idx, ++p) {
                const int axis = q % 2 == 0 ? idx : n - 1 - idx;
                code[axis] |= int((h >> p) & 1) << q;
            }
        std::vector<int> c(n);
        bool skip = false;
        for (int e = 0; e < n; ++e) {
            // Turns the axis code back from Gray code by combining all its right shifts: code 3
            // gives 3 ^ 1 = 2. Code 2 gives 2 ^ 1 = 3, which is off a grid of 3 points and makes
            // the whole counter value a skipped one.
            int v = 0;
            for (int s = 0; s < b; ++s)
                v ^= code[e] >> s;
            c[e] = v;
            skip |= v >= r;
        }
        if (!skip)
            pts.push_back(c);
        // Counts skipped values too, so the caller can tell the length of the counter from the
        // number of points.
        ++*counter_values;
        k = (k + 1) & mask;
    } while (k != 0);
    return pts;
}

struct walk_log {
    int n;
    std::vector<std::vector<int>> pts;
};
// The callback gets a bare pointer, so the log's n must be set to the number of axes before the
// walk starts.
void log_point(void *ctx, const int *c)
{
    auto *w = static_cast<walk_log *>(ctx);
    w->pts.emplace_back(c, c + w->n);
}

// Compares the points in order, not just as a set. The sizes mix powers of two, where nothing is
// skipped, with others, and the r^n check keeps the reference itself complete: 3^8 = 6561 points
// at the last size.
TEST(ImdiGridWalk, MatchesTheGrayCodeCounter)
{
    struct size {
        int n, r_lo, r_hi;
    };
    for (const size s : {size{1, 2, 40}, size{2, 2, 17}, size{3, 2, 10}, size{4, 2, 7},
                         size{5, 3, 5}, size{8, 2, 3}})
        for (int r = s.r_lo; r <= s.r_hi; ++r) {
            SCOPED_TRACE(::testing::Message() << "n " << s.n << " r " << r);
            long counted;
            const auto want = counter_walk(s.n, r, &counted);
            walk_log got{s.n, {}};
            imdi_grid_walk(s.n, r, log_point, &got);
            EXPECT_EQ(got.pts, want);
            EXPECT_EQ(double(want.size()), std::pow(double(r), s.n));
        }
}

TEST(ImdiGridWalk, ThreeByThreeAndTwoPointGrids)
{
    long counted;
    const auto pts = counter_walk(3, 3, &counted);
    // Two bits for each of three axes make 6 bits, so 64 counter values for 27 points.
    EXPECT_EQ(counted, 64);
    ASSERT_EQ(pts.size(), 27u);
    walk_log got{3, {}};
    imdi_grid_walk(3, 3, log_point, &got);
    ASSERT_EQ(got.pts.size(), 27u);
    // Counts 0 to 3 have the codes 0, 1, 3 and 2, which touch the low bits of axes 0 and 1: one
    // coordinate changes at each step.
    const std::vector<std::vector<int>> first = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    EXPECT_EQ(std::vector<std::vector<int>>(got.pts.begin(), got.pts.begin() + 4), first);
    // r = 2: one bit per axis, no counter value skipped.
    counter_walk(3, 2, &counted);
    walk_log two{3, {}};
    imdi_grid_walk(3, 2, log_point, &two);
    EXPECT_EQ(counted, 8);
    EXPECT_EQ(two.pts.size(), 8u);
}

struct coverage {
    std::vector<bool> seen;
    long visits = 0, repeats = 0;
};
void mark_point(void *ctx, const int *c)
{
    auto *cv = static_cast<coverage *>(ctx);
    uint64_t index = 0;
    // Reads the coordinates as a base-9 number with axis 0 as the lowest digit: (1, 0, ...) is 1
    // and (0, 1, 0, ...) is 9. This fits the 8 axes of 9 points walked here and no other size.
    for (int e = 7; e >= 0; --e)
        index = index * 9 + uint64_t(c[e]);
    ++cv->visits;
    if (cv->seen[index])
        ++cv->repeats;
    cv->seen[index] = true;
}

TEST(ImdiGridWalk, EightAxesOfNineMeetEveryPointOnce)
{
    // 32 counter bits, of which only 9^8 values are grid points.
    coverage cv;
    // 9^8 flags, one bit each in this vector. As many visits as flags and no repeats mean that no
    // point is missed, so the 2^32 steps of the reference counter are not needed.
    cv.seen.assign(43046721, false);
    imdi_grid_walk(8, 9, mark_point, &cv);
    EXPECT_EQ(cv.visits, 43046721);
    EXPECT_EQ(cv.repeats, 0);
}

// A log of the callbacks: kind ('i', 'g', 'o'), channel, value(s).
struct call_log {
    std::vector<char> kind;
    std::vector<int> chan;
    std::vector<double> value;
    // Filled by grid calls alone, so it is indexed by grid point in walk order, while the three
    // vectors above have one entry for every call. The callbacks see bare pointers, so n_in and
    // n_out must be set before the build.
    std::vector<std::vector<double>> grid_in;
    int n_in = 0, n_out = 0;
};
// An identity curve that logs its calls as kind K.
template <char K>
double log_curve(void *ctx, int ch, double x)
{
    auto *l = static_cast<call_log *>(ctx);
    l->kind.push_back(K);
    l->chan.push_back(ch);
    l->value.push_back(x);
    return x;
}
constexpr imdi_curve_fn log_input = log_curve<'i'>;
constexpr imdi_curve_fn log_output = log_curve<'o'>;
void log_grid(void *ctx, double *out, const double *in)
{
    auto *l = static_cast<call_log *>(ctx);
    l->kind.push_back('g');
    // Channel -1 and value 0 are fillers that keep the three vectors in step.
    l->chan.push_back(-1);
    l->value.push_back(0);
    l->grid_in.emplace_back(in, in + l->n_in);
    for (int i = 0; i < l->n_out; ++i)
        out[i] = in[0];
}

TEST(ImdiBuilder, CallbacksRunTableByTableInEntryAndWalkOrder)
{
    call_log l;
    l.n_in = 3;
    l.n_out = 3;
    imdi *s = new_imdi(3, 3, imdi_rep_8, 0, imdi_rep_8, 0, 3, log_input, log_grid, log_output, &l);
    ASSERT_NE(s, nullptr);
    // 256 entries for each of 3 input channels, then the 27 points of a 3 x 3 x 3 grid, then 256
    // for each of 3 outputs: 768 + 27 + 768 calls.
    ASSERT_EQ(l.kind.size(), 3u * 256 + 27 + 3 * 256);
    size_t at = 0;
    for (int e = 0; e < 3; ++e)
        for (int j = 0; j < 256; ++j, ++at) {
            ASSERT_EQ(l.kind[at], 'i');
            ASSERT_EQ(l.chan[at], e);
            ASSERT_EQ(l.value[at], j / 255.0);
        }
    // The same walk run again gives the expected order of the grid calls. Coordinates 0, 1, 2
    // reach the callback divided by r - 1, as 0, 0.5 and 1.
    walk_log walk{3, {}};
    imdi_grid_walk(3, 3, log_point, &walk);
    for (int p = 0; p < 27; ++p, ++at) {
        ASSERT_EQ(l.kind[at], 'g');
        for (int e = 0; e < 3; ++e)
            ASSERT_EQ(l.grid_in[p][e], walk.pts[p][e] / 2.0);
    }
    EXPECT_EQ(l.grid_in[1], (std::vector<double>{0.5, 0, 0}));
    EXPECT_EQ(l.grid_in[2], (std::vector<double>{0.5, 0.5, 0}));
    EXPECT_EQ(l.grid_in[3], (std::vector<double>{0, 0.5, 0}));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 256; ++k, ++at) {
            ASSERT_EQ(l.kind[at], 'o');
            ASSERT_EQ(l.chan[at], i);
            ASSERT_EQ(l.value[at], k / 255.0);
        }
    imdi_free(s);
}

// Bit e of the sign mask marks channel e as signed. Its table index has the top bit flipped before
// it is scaled, so entry 128 samples 0, entry 127 samples 255 / 255 = 1, and entry 0 samples 128 /
// 255. The 16-bit build flips 32768 in the same way.
TEST(ImdiBuilder, SignedInputChannelsSampleTheFoldedValue)
{
    call_log l;
    l.n_in = 3;
    l.n_out = 1;
    imdi *s =
        new_imdi(3, 1, imdi_rep_8, 0x1, imdi_rep_8, 0, 5, log_input, log_grid, log_output, &l);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(l.value[128], 0.0);
    EXPECT_EQ(l.value[127], 1.0);
    EXPECT_EQ(l.value[0], 128 / 255.0);
    EXPECT_EQ(l.value[255], 127 / 255.0);
    // The log holds channel 0's 256 calls first, so channel 1 starts at 256.
    EXPECT_EQ(l.value[256 + 0], 0.0);  // channel 1 is unsigned
    EXPECT_EQ(l.value[256 + 128], 128 / 255.0);
    imdi_free(s);
    // 16-bit: the top bit of 16.
    call_log w;
    w.n_in = 1;
    w.n_out = 1;
    s = new_imdi(1, 1, imdi_rep_16, 0x1, imdi_rep_16, 0, 5, log_input, log_grid, log_output, &w);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(w.value[32768], 0.0);
    EXPECT_EQ(w.value[32767], 1.0);
    EXPECT_EQ(w.value[0], 32768 / 65535.0);
    imdi_free(s);
}

double second_half(void *, int ch, double x) { return ch == 1 ? 0.5 : x; }
// Writes eight values whatever the number of outputs, so the buffer the builder passes must have
// room for eight.
void flat_grid(void *, double *out, const double *)
{
    for (int i = 0; i < 8; ++i)
        out[i] = 0.25;
}

TEST(ImdiBuilder, OutputTablesScaleRoundAndFoldSignedChannels)
{
    // Channels 0 and 1 signed, 2 not; channel 1's curve is 0.5 everywhere.
    imdi *s = new_imdi(3, 3, imdi_rep_8, 0, imdi_rep_8, 0x3, 5, identity_curve, flat_grid,
                       second_half, nullptr);
    ASSERT_NE(s, nullptr);
    const imdi_tables *t = s->tables;
    EXPECT_EQ(t->n_out_tables, 3);
    // Signed outputs are scaled first and then have the top bit flipped: 0 becomes 128, 255
    // becomes 127 and 127 becomes 255.
    EXPECT_EQ(t->out_tables[0][0], 128);
    EXPECT_EQ(t->out_tables[0][255], 127);
    EXPECT_EQ(t->out_tables[0][127], 255);
    for (int k = 0; k < 256; ++k) {
        // 0.5 * 255 = 127.5 rounds up to 128, and flipping the top bit leaves 0.
        ASSERT_EQ(t->out_tables[1][k], 0) << k;
        ASSERT_EQ(t->out_tables[2][k], k) << k;
    }
    imdi_free(s);
    // 8-bit interpolation, 16-bit output: 256 entries of rnd(x * 65535).
    s = new_imdi(3, 1, imdi_rep_8, 0, imdi_rep_16, 0, 5, identity_curve, flat_grid, identity_curve,
                 nullptr);
    ASSERT_NE(s, nullptr);
    // 65535 / 255 = 257, so the identity curve gives whole multiples and no rounding is involved.
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(u16_at(s->tables->out_tables[0] + 2 * k), k * 257) << k;
    imdi_free(s);
    // 16-bit, signed output: 0.0 -> 32768, 1.0 -> 32767.
    s = new_imdi(1, 1, imdi_rep_16, 0, imdi_rep_16, 0x1, 5, identity_curve, flat_grid,
                 identity_curve, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(u16_at(s->tables->out_tables[0]), 32768);
    EXPECT_EQ(u16_at(s->tables->out_tables[0] + 2 * 65535), 32767);
    imdi_free(s);
}

TEST(ImdiBuilder, OneInputSimplexCellGivesTheBasePointTheWholeWeight)
{
    imdi *s = new_imdi(1, 1, imdi_rep_8, 0, imdi_rep_8, 0, 17, identity_curve, flat_grid,
                       identity_curve, nullptr);
    ASSERT_NE(s, nullptr);
    const unsigned char *cell = s->tables->simplex_table;
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(u16_at(cell), 0);
    EXPECT_EQ(u16_at(cell + 2), 32768);  // weight 256 above 7 offset bits, offset 0
    // Input entries are grid indices, rounded to the nearest point.
    EXPECT_EQ(s->tables->in_tables[0][7], 0);
    EXPECT_EQ(s->tables->in_tables[0][8], 1);
    EXPECT_EQ(s->tables->in_tables[0][255], 16);
    imdi_free(s);
}

// Reads two coordinates, so it suits tables with at least two inputs. At (1, 1, 0) output 0 gets
// 0.1 + 0.05 + 0.02 = 0.17 and output 1 gets 0.27.
void point_grid(void *, double *out, const double *in)
{
    // Values that tell the points and the outputs apart.
    for (int i = 0; i < 8; ++i)
        out[i] = (i + 1) / 10.0 + in[0] * 0.05 + in[1] * 0.02;
}

TEST(ImdiBuilder, GridEntriesOfEightAndSixteenBitKernels)
{
    // 8-bit, 3 outputs: two 32-bit words; value 2 in the second word's low
    // half, its high half not written.
    imdi *s = new_imdi(3, 3, imdi_rep_8, 0, imdi_rep_8, 0, 2, identity_curve, point_grid,
                       identity_curve, nullptr);
    ASSERT_NE(s, nullptr);
    const unsigned char *g = s->tables->grid;
    // Axis 0 has stride 1 and axis 1 stride 2 on a grid of 2, so this is entry 3, at 8 bytes an
    // entry.
    const unsigned char *p3 = g + 3 * 8;  // point (1, 1, 0)
    auto q = [](double x) { return uint32_t(imdi_test::rnd(x * 255)); };
    EXPECT_EQ(u32_at(g), q(0.1) | q(0.2) << 16);
    // The full word is compared, so the half that gets no value has to read as zero.
    EXPECT_EQ(u32_at(g + 4), q(0.3));
    // 0.17 * 255 = 43.35 and 0.27 * 255 = 68.85, so the low half is 43 and the high half 69.
    EXPECT_EQ(u32_at(p3), q(0.17) | q(0.27) << 16);
    EXPECT_EQ(u32_at(p3 + 4), q(0.37));
    imdi_free(s);
    // 8-bit, 4 outputs: both halves of both words.
    s = new_imdi(3, 4, imdi_rep_8, 0, imdi_rep_8, 0, 2, identity_curve, point_grid, identity_curve,
                 nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(u32_at(s->tables->grid + 4), q(0.3) | q(0.4) << 16);
    imdi_free(s);
    // 16-bit, 3 outputs: 16-bit values at byte 2i of a 6-byte entry.
    s = new_imdi(3, 3, imdi_rep_16, 0, imdi_rep_16, 0, 2, identity_curve, point_grid,
                 identity_curve, nullptr);
    ASSERT_NE(s, nullptr);
    const unsigned char *e1 = s->tables->grid + 6;  // point (1, 0, 0)
    EXPECT_EQ(u16_at(e1), imdi_test::rnd(0.15 * 65535));
    EXPECT_EQ(u16_at(e1 + 2), imdi_test::rnd(0.25 * 65535));
    EXPECT_EQ(u16_at(e1 + 4), imdi_test::rnd(0.35 * 65535));
    imdi_free(s);
}

// Gives each channel one awkward result whatever the input: exactly the top, below the range, not
// a number, and above the range. Channel 4 is the identity for comparison.
double edge_curve(void *, int ch, double x)
{
    switch (ch) {
    case 0:
        return 1.0;
    case 1:
        return -0.5;
    case 2:
        return std::numeric_limits<double>::quiet_NaN();
    case 3:
        return 7.0;
    default:
        return x;
    }
}

TEST(ImdiBuilder, InputCurvesAreClampedAndTheTopStaysInsideTheGrid)
{
    // Sort layout, 8-bit, 5 inputs: index at byte 0, weight << 23 | offset at 4.
    imdi *s = new_imdi(5, 1, imdi_rep_8, 0, imdi_rep_8, 0, 17, edge_curve, flat_grid,
                       identity_curve, nullptr);
    ASSERT_NE(s, nullptr);
    const imdi_tables *t = s->tables;
    for (int j : {0, 100, 255}) {
        // The value 1.0 lies at 16 on a grid of 17. The base stops at 15 and the whole weight of
        // 256 goes to the next point, so base plus offset still ends on the last point.
        EXPECT_EQ(u32_at(t->in_tables[0] + 8 * j), 15u);                 // g = r - 2
        EXPECT_EQ(u32_at(t->in_tables[0] + 8 * j + 4), 256u << 23 | 1);  // weight 2^8
        EXPECT_EQ(u32_at(t->in_tables[1] + 8 * j), 0u);
        EXPECT_EQ(u32_at(t->in_tables[1] + 8 * j + 4), 17u);  // weight 0, offset r
        // Not a number is treated as 0: base 0 and weight 0, leaving just the offset 17^2 = 289 of
        // axis 2.
        EXPECT_EQ(u32_at(t->in_tables[2] + 8 * j), 0u);
        EXPECT_EQ(u32_at(t->in_tables[2] + 8 * j + 4), 289u);
        // 7.0 is cut to 1.0 and so gets the same base 15, times the stride 17^3 of axis 3.
        EXPECT_EQ(u32_at(t->in_tables[3] + 8 * j), 15u * 17 * 17 * 17);
    }
    EXPECT_EQ(u32_at(t->in_tables[4] + 8 * 255 + 4), 256u << 23 | 17 * 17 * 17 * 17);
    imdi_free(s);
    // Simplex layout, 3 inputs: grid index << 12 | simplex index; the top
    // steps to g = r - 1 with simplex index 0.
    s = new_imdi(3, 1, imdi_rep_8, 0, imdi_rep_8, 0, 17, edge_curve, flat_grid, identity_curve,
                 nullptr);
    ASSERT_NE(s, nullptr);
    t = s->tables;
    // Here the last point itself can be the base, since simplex index 0 puts no weight on a
    // neighbor. The curve is constant, so any entry would do in place of 77.
    EXPECT_EQ(u32_at(t->in_tables[0] + 4 * 77), 16u << 12);
    EXPECT_EQ(u32_at(t->in_tables[1] + 4 * 77), 0u);
    EXPECT_EQ(u32_at(t->in_tables[2] + 4 * 77), 0u);
    imdi_free(s);
    // 16-bit, 3 inputs: 16-bit index at 0, weight << 15 | offset at byte 2.
    s = new_imdi(3, 1, imdi_rep_16, 0, imdi_rep_16, 0, 17, edge_curve, flat_grid, identity_curve,
                 nullptr);
    ASSERT_NE(s, nullptr);
    t = s->tables;
    EXPECT_EQ(u16_at(t->in_tables[0] + 6 * 1000), 15);
    // The 16-bit weight runs up to 65536 = 2^16, which shifted by 15 just reaches the top bit of
    // the word.
    EXPECT_EQ(u32_at(t->in_tables[0] + 6 * 1000 + 2), 65536u << 15 | 1);
    EXPECT_EQ(u32_at(t->in_tables[2] + 6 * 1000 + 2), 289u);
    imdi_free(s);
}

TEST(ImdiBuilder, SixteenBitOneInputEntriesPackIndexWeightAndOffset)
{
    // 1 input, 16-bit: ((index << 17) + weight) << v + offset, v = 3, 4 or 5.
    struct want {
        // Expected number of offset bits and the offset itself for a given number of outputs.
        int n_out, vbits, scale;
    };
    for (const want w :
         {want{1, 3, 1}, want{3, 4, 3}, want{5, 5, 5}, want{7, 5, 7}, want{8, 4, 2}}) {
        imdi *s = new_imdi(1, w.n_out, imdi_rep_16, 0, imdi_rep_16, 0, 5, identity_curve, flat_grid,
                           identity_curve, nullptr);
        ASSERT_NE(s, nullptr);
        // Value 40000: y = 40000 / 65535 * 4 = 2.4414..., g 2.
        const double y = 40000 / 65535.0 * 4;
        // The fraction 0.44144 times 65536 gives 28930. A weight may reach 65536 and then needs 17
        // bits, which is why the index is shifted by 17.
        const uint32_t weight = uint32_t(imdi_test::rnd((y - 2) * 65536));
        // With one output: (2 * 131072 + 28930) * 8 + 1 = 2328593.
        const uint32_t want_word = ((2u << 17) + weight) << w.vbits | uint32_t(w.scale);
        EXPECT_EQ(u32_at(s->tables->in_tables[0] + 4 * 40000), want_word) << w.n_out;
        imdi_free(s);
    }
}

// Makes the first allocation fail, then the second and so on, until a build gets through. Every
// failed build must return null and leave nothing allocated, and the number of failures must equal
// the number of allocations a complete build makes.
TEST(ImdiBuilder, FailingAllocationsFreeEverythingBuilt)
{
    struct request {
        int n_in, n_out, in_rep, out_rep, allocations;
    };
    // Object, table set, input tables, grid, simplex table, output tables.
    for (const request r :
         {request{3, 3, 1, 1, 1 + 1 + 3 + 1 + 1 + 3}, request{3, 1, 3, 3, 1 + 1 + 3 + 1 + 0 + 1},
          request{5, 4, 1, 3, 1 + 1 + 5 + 1 + 0 + 4}}) {
        SCOPED_TRACE(::testing::Message() << r.n_in << "->" << r.n_out);
        long failed = 0;
        for (long n = 1;; ++n) {
            imdi_test::arm_nothrow_failure(n);
            imdi *s = new_imdi(r.n_in, r.n_out, r.in_rep, 0, r.out_rep, 0, 3, identity_curve,
                               flat_grid, identity_curve, nullptr);
            if (s) {
                // On this last round n is one more than the allocations made, so none failed. The
                // count is read before imdi_free and the outstanding blocks before disarming,
                // which resets them.
                EXPECT_EQ(imdi_test::nothrow_made(), r.allocations);
                imdi_free(s);
                EXPECT_EQ(imdi_test::nothrow_outstanding(), 0);
                imdi_test::disarm_nothrow_failure();
                break;
            }
            EXPECT_EQ(imdi_test::nothrow_outstanding(), 0) << "allocation " << n << " failed";
            // A count of n means that the builder stops at the first failure and asks for no more
            // memory.
            EXPECT_EQ(imdi_test::nothrow_made(), n);
            imdi_test::disarm_nothrow_failure();
            ++failed;
        }
        EXPECT_EQ(failed, r.allocations);
    }
}

TEST(ImdiBuilder, DescriptorsThatDoNotFitTheirEntriesBuildNothing)
{
    imdi_gen_desc g0;
    imdi_tab_desc t0;
    ktable[15].gen(&g0);  // imdi_k16: 8-bit 3 -> 4
    ktable[15].tab(&t0);
    // The two generators fill in the kernel's fixed layout; the resolutions are set by the test.
    g0.grid_res = 5;
    g0.simplex_res = 4;
    // Reports whether a table set was built and frees it at once. After a refusal imdi_tab_free is
    // called with null.
    auto build = [&](const imdi_gen_desc &g, const imdi_tab_desc &t) {
        imdi_tables *set = imdi_tab(&g, &t, identity_curve, flat_grid, identity_curve, nullptr);
        const bool built = set != nullptr;
        imdi_tab_free(set);
        return built;
    };
    // The unchanged pair must build, so that each refusal below is due to the one field altered in
    // a copy.
    EXPECT_TRUE(build(g0, t0));
    {
        auto g = g0;
        g.grid_res = 1;
        EXPECT_FALSE(build(g, t0));
    }
    {
        auto g = g0;
        g.n_in = 9;
        EXPECT_FALSE(build(g, t0));
    }
    {
        auto g = g0;
        g.precision = 12;
        EXPECT_FALSE(build(g, t0));
    }
    {
        auto g = g0;
        // An input word of 40 bits is wider than a 32-bit entry word.
        g.in_word_bits[0] = 40;
        EXPECT_FALSE(build(g, t0));
    }
    {
        auto t = t0;
        t.pair_size = 8;  // 4 records of 8 bytes leave no room in a 16-byte cell
        EXPECT_FALSE(build(g0, t));
    }
    {
        auto t = t0;
        t.full_count = 3;  // more values than outputs, past the entry
        EXPECT_FALSE(build(g0, t));
    }
    {
        auto t = t0;
        t.out_bits[2] = 0;
        EXPECT_FALSE(build(g0, t));
    }
    // A missing input curve is refused as well, with descriptors that have just been shown to
    // build.
    EXPECT_EQ(imdi_tab(&g0, &t0, nullptr, flat_grid, identity_curve, nullptr), nullptr);
}

}  // namespace
