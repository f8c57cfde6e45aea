// The even-better screen beside a plain threshold pass over the same planes
// in the same run: 7 planes of 5760 pixels, first inked rows (a gradient
// across the row, each plane shifted), then 32 white rows of which the 17th
// on are timed (their blocks are skipped). Prints the time a row of each and
// the ratios; targets: inked rows at most 30 times the threshold pass, white
// rows after the 16th at most 2 times.
//
//   even_better_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "printers/screening/even_better.h"

namespace {

constexpr int planes = 7, width = 5760;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The peer: each sample against a fixed threshold.
void threshold(unsigned char **dst, const unsigned char *const *src)
{
    for (int i = 0; i < planes; ++i)
        for (int x = 0; x < width; ++x)
            dst[i][x] = src[i][x] < 128;
}

}  // namespace

int main()
{
    std::vector<std::vector<unsigned char>> ramp(planes, std::vector<unsigned char>(width));
    std::vector<std::vector<unsigned char>> white(planes, std::vector<unsigned char>(width, 255));
    for (int i = 0; i < planes; ++i)
        for (int x = 0; x < width; ++x)
            ramp[i][x] = (unsigned char)((x * 256 / width + i * 37) % 256);
    std::vector<std::vector<unsigned char>> out(planes, std::vector<unsigned char>(width));
    std::vector<const unsigned char *> in_ramp, in_white;
    std::vector<unsigned char *> dst;
    for (int i = 0; i < planes; ++i) {
        in_ramp.push_back(ramp[i].data());
        in_white.push_back(white[i].data());
        dst.push_back(out[i].data());
    }
    int strengths[planes] = {128, 80, 50, 50, 25, 26, 10};
    even_better_params p{};
    p.source_width = width;
    p.dest_width = width;
    p.n_planes = planes;
    p.levels = 2;
    p.aspect = 1;
    p.strengths = strengths;
    p.shift_offset = 1;
    const int inked_rows = 60, rounds = 15;
    double best_eb = 1e30, best_th = 1e30, best_white = 1e30, best_th_white = 1e30;
    long checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        even_better_ctx *ctx = even_better_new(&p);
        if (ctx == nullptr) {
            std::printf("even_better_new failed\n");
            return 1;
        }
        double t0 = now();
        for (int y = 0; y < inked_rows; ++y)
            even_better_line(ctx, dst.data(), in_ramp.data());
        best_eb = std::min(best_eb, (now() - t0) / inked_rows);
        checksum += out[0][width / 2];
        for (int y = 0; y < 16; ++y)
            even_better_line(ctx, dst.data(), in_white.data());
        t0 = now();
        for (int y = 16; y < 32; ++y)
            even_better_line(ctx, dst.data(), in_white.data());
        best_white = std::min(best_white, (now() - t0) / 16);
        even_better_free(ctx);
        t0 = now();
        for (int y = 0; y < inked_rows; ++y)
            threshold(dst.data(), in_ramp.data());
        best_th = std::min(best_th, (now() - t0) / inked_rows);
        checksum += out[1][width / 3];
        t0 = now();
        for (int y = 0; y < 16; ++y)
            threshold(dst.data(), in_white.data());
        best_th_white = std::min(best_th_white, (now() - t0) / 16);
    }
    std::printf("%-22s %14s %14s %8s %8s\n", "rows (7 x 5760)", "screen us/row", "threshold us/row",
                "ratio", "target");
    std::printf("%-22s %14.1f %14.1f %8.2f %8s\n", "inked (gradient)", best_eb * 1e6, best_th * 1e6,
                best_eb / best_th, "<= 30");
    std::printf("%-22s %14.1f %14.1f %8.2f %8s\n", "white after the 16th", best_white * 1e6,
                best_th_white * 1e6, best_white / best_th_white, "<= 2");
    std::printf("(checksum %ld)\n", checksum);
    return 0;
}
