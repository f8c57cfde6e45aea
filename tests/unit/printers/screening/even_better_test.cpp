// The even-better screen: its set-up (clamps, shifts, tables, run encoding,
// log), its behaviour on white, inked and resampled rows, and the block
// skipping of white areas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include "printers/screening/even_better.h"

namespace {

// params() hands out a pointer to this array, so it has to live as long as the screens and be left
// unaltered by the tests.
int strengths16[16] = {128, 50, 50, 10, 25, 25, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};

even_better_params params(int sw, int dw, int planes, int levels, int aspect = 1)
{
    // Zero initialisation leaves the tables, the dot size, the log file and the two-sided flag
    // unset. A test then sets only what it is about, and a dot size of 0 selects the default scale
    // for the aspect.
    even_better_params p{};
    p.source_width = sw;
    p.dest_width = dw;
    p.n_planes = planes;
    p.levels = levels;
    p.aspect = aspect;
    p.strengths = strengths16;
    p.shift_offset = 1;
    return p;
}

using Screen = std::unique_ptr<even_better_ctx, void (*)(even_better_ctx *)>;
// The unique_ptr releases the screen through even_better_free. A refused set-up gives a null
// pointer, for which unique_ptr does not run its deleter.
Screen make(const even_better_params &p) { return Screen(even_better_new(&p), even_better_free); }

// Screens rows of constant bytes (one a plane); the output rows.
std::vector<std::vector<unsigned char>> line(even_better_ctx *ctx,
                                             const std::vector<std::vector<unsigned char>> &in)
{
    // The output starts as 0xee, which is not a level of the screens made here (at most 3), so a
    // pixel the screener failed to write stands out from both white and ink.
    std::vector<std::vector<unsigned char>> out(in.size(),
                                                std::vector<unsigned char>(ctx->dest_width, 0xee));
    std::vector<const unsigned char *> src;
    std::vector<unsigned char *> dst;
    for (size_t i = 0; i < in.size(); ++i) {
        src.push_back(in[i].data());
        dst.push_back(out[i].data());
    }
    EXPECT_EQ(even_better_line(ctx, dst.data(), src.data()), 0);
    return out;
}

TEST(EvenBetter, SetUp)
{
    // The logarithm rounds down, so 7 gives 2, and 0 is accepted and gives 0 where a real
    // logarithm would have no value.
    EXPECT_EQ(even_log2(0), 0);
    EXPECT_EQ(even_log2(1), 0);
    EXPECT_EQ(even_log2(2), 1);
    EXPECT_EQ(even_log2(7), 2);
    EXPECT_EQ(even_log2(8), 3);
    Screen two = make(params(32, 32, 4, 2));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->c_hi, 39321);
    EXPECT_EQ(two->c_lo, -39321);
    EXPECT_EQ(two->dist_shift, 6);
    EXPECT_EQ(two->r1, 0x5324879fu);
    EXPECT_EQ(two->r2, 0xb78d0945u);
    Screen four = make(params(32, 32, 4, 4));
    ASSERT_NE(four, nullptr);
    // With four levels there are three steps between white and full ink in place of one, and the
    // limit is a third of the two-level one: 39321 / 3 = 13107.
    EXPECT_EQ(four->c_hi, 13107);
    EXPECT_EQ(four->dist_shift, 7);
    // Input bytes count light, not ink: byte 0 is full ink with value 65536, and byte 255 is white
    // with value 0 and spacing 0.
    const even_better_plane *pl = two->plane[0];
    EXPECT_EQ(pl->value[0], 65536);
    EXPECT_EQ(pl->value[255], 0);
    EXPECT_EQ(pl->spacing[255], 0);
    EXPECT_EQ(pl->shift[0], 20) << "full ink takes the base shift";
    // Error rows start with values between -8192 and 0 and not at zero, which is why other tests
    // here allow a few missing dots at the start. The three distance rows start alike in each
    // column.
    for (int x = 0; x < 32; ++x) {
        EXPECT_LE(pl->e[x], 0);
        EXPECT_GE(pl->e[x], -8192);
        EXPECT_EQ(pl->r[x], 0);
        EXPECT_EQ(pl->a[x], 1);
        EXPECT_EQ(pl->b[x], 1);
    }
    // A table gives the value 65536 - T >> 8.
    int half[256];
    // Each entry is 2^23, so the value is 65536 - (8388608 >> 8) = 65536 - 32768 = 32768, half ink
    // whatever the input byte.
    for (int &t : half)
        t = 1 << 23;
    // Tables are given per plane. A null entry makes that plane use the built-in values, which the
    // last check confirms by comparing plane 1 with the screen made without tables.
    int *luts[4] = {half, nullptr, nullptr, nullptr};
    even_better_params p = params(32, 32, 4, 2);
    p.luts = luts;
    Screen tabled = make(p);
    EXPECT_EQ(tabled->plane[0]->value[7], 32768);
    EXPECT_EQ(tabled->plane[1]->value[7], two->plane[1]->value[7]);
}

TEST(EvenBetter, DefaultSpacingScaleFollowsTheAspect)
{
    // A dot size of 0 picks the scale from the aspect; 3 has no entry of its own and takes 1.0. A
    // dot size that is set replaces the default at each of these aspects, as the second screen
    // shows with 2.0.
    struct Case {
        int aspect;
        double scale;
    } cases[] = {{1, 0.95}, {2, 1.8}, {4, 3.6}, {3, 1.0}};
    for (const Case &c : cases) {
        const even_better_params p = params(16, 16, 1, 2, c.aspect);
        Screen s = make(p);
        ASSERT_NE(s, nullptr) << c.aspect;
        const int S = s->dist_shift;
        const int v = s->plane[0]->value[128];
        // The spacing is 2^(32 - S) * scale / value, cut to an integer, with S the screen's own
        // distance shift. The expectation reads S and the value back from the screen, so only the
        // scale is under test.
        EXPECT_EQ(s->plane[0]->spacing[128], (int)(std::ldexp(1.0, 32 - S) * c.scale / v))
            << c.aspect;
        even_better_params given = p;
        given.dot_size = 2.0;
        Screen g = make(given);
        EXPECT_EQ(g->plane[0]->spacing[128], (int)(std::ldexp(1.0, 32 - S) * 2.0 / v)) << c.aspect;
    }
}

TEST(EvenBetter, RunEncoding)
{
    even_better_run runs[8];
    const unsigned char three[] = {1, 2, 3};
    // Sample i ends at the rounded-down pixel (i + 1) * 5 / 3, that is at 1, 3 and 5, which gives
    // runs of 1, 2 and 2 pixels. The counts have to add up to the output width.
    ASSERT_EQ(even_better_encode_runs(three, 3, 5, runs), 3);
    EXPECT_EQ(runs[0].count, 1);
    EXPECT_EQ(runs[1].count, 2);
    EXPECT_EQ(runs[2].count, 2);
    EXPECT_EQ(runs[2].value, 3);
    const unsigned char pairs[] = {0, 0, 9, 9, 9};
    // Each sample covers two pixels and equal neighbours merge into one run: two zeros give 4
    // pixels and three nines give 6.
    ASSERT_EQ(even_better_encode_runs(pairs, 5, 10, runs), 2);
    EXPECT_EQ(runs[0].count, 4);
    EXPECT_EQ(runs[1].count, 6);
    // One byte over 70000 pixels: runs of at most 65535.
    std::vector<unsigned char> wide(70000, 5);
    // The array has room for one run per source sample of the longer row, far more than the two
    // runs that are expected.
    std::vector<even_better_run> many(70000);
    const int n = even_better_encode_runs(wide.data(), 70000, 70000, many.data());
    ASSERT_EQ(n, 2);
    EXPECT_EQ(many[0].count + many[1].count, 70000);
    EXPECT_LE(many[0].count, 65535);
    // Here one sample covers 10 pixels, and 65535 is no multiple of 10, so the split has to
    // respect the limit without losing pixels at the boundary. The total is checked for that
    // reason.
    const int m = even_better_encode_runs(wide.data(), 7000, 70000, many.data());
    int total = 0;
    for (int i = 0; i < m; ++i) {
        EXPECT_LE(many[i].count, 65535);
        total += many[i].count;
    }
    EXPECT_EQ(m, 2);
    EXPECT_EQ(total, 70000);
}

TEST(EvenBetter, RefusesWhatItDoesNotSupport)
{
    // A set-up outside the supported range gives a null screen and not a clamped one. In the
    // fourth case one sample would have to cover 65536 pixels, one more than a run can count.
    struct Case {
        const char *what;
        even_better_params p;
    } cases[] = {
        {"one level", params(16, 16, 4, 1)},      {"17 planes", params(16, 16, 17, 2)},
        {"narrower output", params(16, 8, 4, 2)}, {"step above 65535", params(1, 65536, 4, 2)},
        {"aspect 0", params(16, 16, 4, 2, 0)},
    };
    for (Case &c : cases)
        EXPECT_EQ(even_better_new(&c.p), nullptr) << c.what;
    // The two-sided flag and the strengths are not arguments of params(), so these two cases
    // change the field by hand. The strengths have no default: a null pointer is refused.
    even_better_params two_sided = params(16, 16, 4, 2);
    two_sided.two_sided = 1;
    EXPECT_EQ(even_better_new(&two_sided), nullptr);
    even_better_params no_strengths = params(16, 16, 4, 2);
    no_strengths.strengths = nullptr;
    EXPECT_EQ(even_better_new(&no_strengths), nullptr);
}

std::vector<unsigned char> contents(FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::vector<unsigned char> b;
    for (int c; (c = std::fgetc(f)) != EOF;)
        b.push_back((unsigned char)c);
    return b;
}

TEST(EvenBetter, LogFile)
{
    // These 20 bytes open the log at each of the four levels, so the offsets used further down
    // count from their end.
    const std::vector<unsigned char> header = {0x45, 0x42, 0x64, 0x70, 0x49, 0x49, 0x4D,
                                               0x4D, 0x85, 0x00, 0x00, 0x00, 0xFF, 0x00,
                                               0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    // Distinct entries make the raw copy of the table recognisable: at level 2 its 256 four-byte
    // integers appear unchanged at offset 88, after the 20-byte header and the 68-byte parameter
    // record.
    int table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = i * 65536;
    int *luts[1] = {table};
    for (int level : {0, 1, 2, 3}) {
        FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        // The screen closes f when it is freed, so the log is read through a second FILE on a
        // duplicated descriptor. Duplicated descriptors share one file position, which is why f is
        // flushed before the read and contents() rewinds first.
        FILE *reader = fdopen(dup(fileno(f)), "rb");
        even_better_params p = params(3, 6, 1, 2);
        p.dot_size = 0.5;
        p.logfile = f;
        p.log_level = level;
        if (level == 2)
            p.luts = luts;
        Screen s = make(p);
        ASSERT_NE(s, nullptr);
        std::fflush(f);
        if (level == 3) {
            // A row is screened only at level 3, where each row adds to the log. It has to be
            // flushed again because the flush above covered the set-up records alone.
            line(s.get(), {{0, 0, 255}});
            std::fflush(f);
        }
        const std::vector<unsigned char> log = contents(reader);
        std::fclose(reader);
        ASSERT_GE(log.size(), header.size());
        EXPECT_EQ(std::vector<unsigned char>(log.begin(), log.begin() + 20), header);
        // The sizes come to 20 bytes at level 0, 88 at level 1, 88 + 1024 = 1112 at level 2, and
        // 88 + 12 + 6 = 106 at level 3. Level 3 logs three run records of four bytes, one for each
        // source sample, and six output pixels, but not the table.
        const size_t want = 20 + (level >= 1 ? 68 : 0) + (level == 2 ? 1024 : 0) +
                            (level > 2 ? 3 * 4 + 6 : 0);
        EXPECT_EQ(log.size(), want) << level;
        if (level == 2) {
            EXPECT_EQ(std::memcmp(log.data() + 88, table, sizeof table), 0) << "the table";
        }
        if (level >= 1) {
            const unsigned char *rec = log.data() + 20;
            std::int32_t v[4];
            // Fields are copied out with memcpy because they sit at fixed offsets in a byte
            // vector, and the double at offset 20 is not aligned for a direct read.
            std::memcpy(v, rec, 16);
            EXPECT_EQ(v[0], 3);
            EXPECT_EQ(v[1], 6);
            EXPECT_EQ(v[2], 1);
            EXPECT_EQ(v[3], 2);
            double scale;
            std::memcpy(&scale, rec + 20, 8);
            EXPECT_EQ(scale, 0.5);
            std::int32_t aspect, shift_offset, log_level, ptr;
            std::memcpy(&aspect, rec + 28, 4);
            std::memcpy(&shift_offset, rec + 40, 4);
            std::memcpy(&log_level, rec + 56, 4);
            std::memcpy(&ptr, rec + 52, 4);
            EXPECT_EQ(aspect, 1);
            EXPECT_EQ(shift_offset, 1);
            EXPECT_EQ(log_level, level);
            EXPECT_EQ(ptr, 0) << "pointers are written as zeros";
        }
        if (level == 3) {
            // The run records (2 of 3 used), then the output row.
            const unsigned char *runs = log.data() + 88;
            // Three samples cover six pixels, two each. The two inked samples merge into a run of
            // 4 with value 0, the white one gives a run of 2 with value 255, and the third record
            // stays zero.
            EXPECT_EQ(runs[0] | runs[1] << 8, 4);
            EXPECT_EQ(runs[2], 0);
            EXPECT_EQ(runs[4] | runs[5] << 8, 2);
            EXPECT_EQ(runs[6], 255);
            EXPECT_EQ(runs[8] | runs[9] << 8 | runs[10], 0);
            // The output row starts at 88 + 12 = 100. Its last two pixels belong to the white
            // sample and have to be blank; the inked ones may vary with the starting errors and
            // are not checked.
            EXPECT_EQ(log[100 + 4], 0);
            EXPECT_EQ(log[100 + 5], 0);
        }
        // even_better_free closes the log file.
    }
}

TEST(EvenBetter, WhiteRowsDrawNoNoiseAndSkipBlocks)
{
    const int width = 40;  // blocks 0-15, 16-31 and the partial 32-39
    Screen s = make(params(width, width, 2, 2));
    ASSERT_NE(s, nullptr);
    const std::vector<unsigned char> white(width, 255);
    // The error row is overwritten in place by the first line, so the starting errors are saved
    // for recomputing the result by hand.
    std::vector<int> before(s->plane[0]->e, s->plane[0]->e + width);
    const auto out = line(s.get(), {white, white});
    for (const auto &row : out)
        for (unsigned char v : row)
            EXPECT_EQ(v, 0);
    // The two generator words still hold the seeds that SetUp reads from a new screen, which shows
    // that white pixels took no random numbers.
    EXPECT_EQ(s->r1, 0x5324879fu);
    EXPECT_EQ(s->r2, 0xb78d0945u);
    // The error row takes the weighted errors, with nothing added.
    int left = 0, up = 0, upleft = 0;
    // The loop repeats the diffusion from the saved row. Each error is a sixteenth of 7 times its
    // left neighbour, 5 times the old error in its column, 3 times the one before and once the one
    // after. Column 0's old error enters nowhere, and past the right edge zero is used. With old
    // errors -160 in column 1 and 0 in column 2, column 0 gets -10 and column 1 gets (-70 - 800)
    // >> 4 = -55.
    for (int x = 0; x < width; ++x) {
        const int w5 = up, w3 = upleft;
        upleft = up;
        up = x + 1 < width ? before[x + 1] : 0;
        const int e = (up + 7 * left + 3 * w3 + 5 * w5) >> 4;
        EXPECT_EQ(s->plane[0]->e[x], e) << x;
        left = e;
    }
    // One white row has already gone through, so these fourteen bring the counter to 15, one short
    // of the number from which blocks are skipped.
    for (int row = 2; row <= 15; ++row)
        line(s.get(), {white, white});
    EXPECT_EQ(s->plane[0]->block_counters[0], 15);
    line(s.get(), {white, white});  // the 16th
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(s->plane[i]->block_counters[0], 16);
        EXPECT_EQ(s->plane[i]->block_counters[1], 16);
        EXPECT_EQ(s->plane[i]->block_counters[2], 0) << "the last 15 columns of the run";
    }
    // Both rows are copied after the 16th white line. The next white line has to leave blocks 0
    // and 1 untouched, whereas ordinary screening would go on diffusing the errors. The partial
    // block is still screened, so the comparison stops at column 32.
    std::vector<int> e16(s->plane[1]->e, s->plane[1]->e + width);
    std::vector<int> r16(s->plane[1]->r, s->plane[1]->r + width);
    line(s.get(), {white, white});
    for (int x = 0; x < 32; ++x) {
        EXPECT_EQ(s->plane[1]->e[x], e16[x]) << x << ": a skipped block keeps its rows";
        EXPECT_EQ(s->plane[1]->r[x], r16[x]) << x;
    }
    // Ink in the partial last block only: screened in both passes.
    std::vector<unsigned char> tail = white;
    for (int x = 32; x < width; ++x)
        tail[x] = 0;
    int dots = 0;
    for (int row = 0; row < 4; ++row) {
        const auto o = line(s.get(), {tail, white});
        for (int x = 0; x < width; ++x) {
            if (x < 32) {
                EXPECT_EQ(o[0][x], 0) << x;
            }
            dots += o[0][x];
        }
    }
    // Four rows of eight inked columns can give 32 dots. Two may be missing because the carried
    // errors are negative at the start.
    EXPECT_GE(dots, 30) << "full ink in the last block";
    EXPECT_NE(s->r1, 0x5324879fu) << "inked pixels draw noise";
    // Ink in one block does not disturb the others: block 0 keeps its count and stays skipped,
    // while the counter of the inked block is back at zero.
    EXPECT_GE(s->plane[0]->block_counters[0], 16) << "still skipped";
    EXPECT_EQ(s->plane[0]->block_counters[2], 0);
}

// Dot density of plane i over rows x cols with constant ink amounts.
std::vector<double> densities(const std::vector<double> &inks, int levels, int rows, int cols,
                              const even_better_params *base = nullptr)
{
    const int n = (int)inks.size();
    std::vector<std::vector<int>> tables(n, std::vector<int>(256));
    std::vector<int *> luts(n);
    for (int i = 0; i < n; ++i) {
        // The table turns an ink amount into an entry scaled by 2^24. For ink 0.25 the entry is
        // 12582912 and the value 65536 - (12582912 >> 8) = 16384, a quarter of full ink. All 256
        // entries of a plane are equal, so the input byte 7 used below is arbitrary.
        for (int &t : tables[i])
            t = (int)((1 - inks[i]) * 16777216 + 0.5);
        luts[i] = tables[i].data();
    }
    even_better_params p = base != nullptr ? *base : params(cols, cols, n, levels);
    p.luts = luts.data();
    Screen s = make(p);
    EXPECT_NE(s, nullptr);
    std::vector<double> sum(n, 0);
    const std::vector<std::vector<unsigned char>> in(n, std::vector<unsigned char>(cols, 7));
    for (int y = 0; y < rows; ++y) {
        const auto out = line(s.get(), in);
        for (int i = 0; i < n; ++i)
            for (unsigned char v : out[i])
                sum[i] += v;
    }
    // Output pixels go up to levels - 1, so dividing by that as well makes full ink 1.0 for two
    // and four levels alike.
    for (double &d : sum)
        d /= (double)rows * cols * (levels - 1);
    return sum;
}

TEST(EvenBetter, DotDensitiesFollowTheInk)
{
    // Intermediate inks are compared within 0.02 because the noise and the starting errors move
    // single dots. No ink has to give exactly no dots, and full ink may fall short by 1 % over the
    // first rows.
    const std::vector<double> d = densities({0.5, 0.25}, 2, 256, 256);
    EXPECT_NEAR(d[0], 0.5, 0.02);
    EXPECT_NEAR(d[1], 0.25, 0.02);
    const std::vector<double> full = densities({1.0, 0.0}, 2, 64, 64);
    EXPECT_GE(full[0], 0.99);
    EXPECT_EQ(full[1], 0.0);
    const std::vector<double> four = densities({0.5, 0.1}, 4, 128, 128);
    EXPECT_NEAR(four[0], 0.5, 0.02);
    EXPECT_NEAR(four[1], 0.1, 0.02);
}

TEST(EvenBetter, ScreensMadeAlikeGiveAlikeRows)
{
    // The noise comes from a generator with fixed seeds held in the screen, not from shared state.
    // Interleaving the two screens row by row would expose anything they had in common.
    Screen a = make(params(50, 50, 3, 2));
    Screen b = make(params(50, 50, 3, 2));
    std::vector<unsigned char> ramp(50);
    for (int x = 0; x < 50; ++x)
        ramp[x] = (unsigned char)(x * 5);
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(line(a.get(), {ramp, ramp, ramp}), line(b.get(), {ramp, ramp, ramp})) << y;
}

TEST(EvenBetter, TwiceTheWidthCoversTwoPixelsASample)
{
    const int sw = 24;
    Screen s = make(params(sw, 2 * sw, 1, 2));
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> src(sw);
    for (int x = 0; x < sw; ++x)
        src[x] = x % 2 ? 255 : 0;  // none and full ink in turn
    int dots = 0;
    for (int y = 0; y < 8; ++y) {
        const auto out = line(s.get(), {src});
        for (int x = 0; x < sw; ++x) {
            if (x % 2) {
                EXPECT_EQ(out[0][2 * x], 0);
                EXPECT_EQ(out[0][2 * x + 1], 0);
            } else {
                dots += out[0][2 * x] + out[0][2 * x + 1];
            }
        }
    }
    // Twelve inked samples of two pixels over 8 rows give 192 pixels, which is 8 * sw. Eight of
    // them may be missing on account of the starting errors.
    EXPECT_GE(dots, 8 * sw - 8) << "the inked samples' two pixels each";
}

// Which blocks white runs skip from the 16th row on: those that start at
// least 16 columns before the end of their run.
TEST(EvenBetter, SkippedBlocksOfWhiteRuns)
{
    // The boundary lies between widths 48 and 47: block 2 starts at column 32, which is 16 columns
    // before the end in the first and 15 in the second. At width 64 with ink in 40 to 43, block 1
    // still qualifies because the white run before the ink goes on to column 40, and block 3
    // starts exactly 16 before the end.
    struct Case {
        int width, ink_from, ink_to;  // full ink in [ink_from, ink_to)
        std::vector<int> skipped;     // per block: 1 skipped
    } cases[] = {
        {64, 0, 8, {0, 1, 1, 1}}, {64, 40, 44, {1, 1, 0, 1}}, {70, 0, 0, {1, 1, 1, 1, 0}},
        {48, 0, 0, {1, 1, 1}},    {47, 0, 0, {1, 1, 0}},
    };
    for (const Case &c : cases) {
        Screen s = make(params(c.width, c.width, 1, 2));
        ASSERT_NE(s, nullptr);
        std::vector<unsigned char> row(c.width, 255);
        for (int x = c.ink_from; x < c.ink_to; ++x)
            row[x] = 0;
        // Sixteen rows bring a counter to the limit and two more run with the blocks already
        // skipped, so the test also sees that the count is not lost afterwards.
        for (int y = 0; y < 18; ++y)
            line(s.get(), {row});
        for (size_t b = 0; b < c.skipped.size(); ++b)
            EXPECT_EQ(s->plane[0]->block_counters[b] >= 16, c.skipped[b] == 1)
                << "width " << c.width << " block " << b;
    }
}

TEST(EvenBetter, AlignedAllocation)
{
    for (int i = 0; i < 4; ++i) {
        char *p = (char *)eb_malloc_aligned(100, 16);
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, 100);
        EXPECT_EQ((std::uintptr_t)p % 4, 0u);
        eb_free_aligned(p);
    }
}

}  // namespace
