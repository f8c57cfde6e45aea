// The device-colour operators beside the library call beneath them, in the
// same run: setgray, setrgbcolor and setcmykcolor (1e6 each) against
// qm_setcolor of the same colours in the same space, and currentcmykcolor
// (1e5) against reading the client colour and converting it in C. Each row
// gives operations per second through the interpreter, through the library,
// and the ratio.
//
//   color_ops_vs_library
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "color/color_space.h"
#include "psi/icontext.h"
#include "support/ps_harness.h"

namespace {

using benchtiming::now;
using benchtiming::timed;

void row(const char *name, double count, double ps_secs, double lib_secs)
{
    std::printf("%-18s %14.0f %14.0f %8.3f\n", name, count / ps_secs, count / lib_secs,
                lib_secs / ps_secs);
}

// qm_setcolor of n components, the values varying so nothing is cached.
void set_n(qm_state *pgs, int rounds, int n)
{
    qm_client_color cc{};
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < n; ++k)
            cc.paint_values[k] = float(i & 255) / 255;
        qm_setcolor(pgs, &cc);
    }
}

}  // namespace

int main()
{
    ps_harness h;
    if (h.init_code() < 0) {
        std::fprintf(stderr, "interpreter set-up failed: %d\n", h.init_code());
        return 1;
    }
    qm_state *pgs = h.ctx()->pgs;
    std::printf("%-18s %14s %14s %8s\n", "operator", "qm ops/s", "library ops/s", "qm/lib");

    constexpr int rounds = 1000000;
    const std::string last = std::to_string(rounds - 1);
    struct {
        const char *name, *space, *body;
        int n;
    } sets[] = {
        {"setgray", "/DeviceGray", "255 div setgray", 1},
        {"setrgbcolor", "/DeviceRGB", "255 div dup dup setrgbcolor", 3},
        {"setcmykcolor", "/DeviceCMYK", "255 div dup dup dup setcmykcolor", 4},
    };
    for (const auto &s : sets) {
        h.run_raw(std::string(s.space) + " setcolorspace");
        const double ps =
            timed([&] { h.run_raw("0 1 " + last + " { 255 and " + s.body + " } for"); });
        const double lib = timed([&] { set_n(pgs, rounds, s.n); });
        row(s.name, rounds, ps, lib);
    }

    constexpr int queries = 100000;
    h.run_raw("0.2 0.4 0.6 setrgbcolor");
    const double ps = timed([&] {
        h.run_raw("1 1 " + std::to_string(queries) +
                  " { pop currentcmykcolor pop pop pop pop } for");
    });
    const double lib = timed([&] {
        float sum = 0;
        for (int i = 0; i < queries; ++i) {
            const float *v = qm_currentcolor(pgs)->paint_values;
            const float c = 1 - v[0], m = 1 - v[1], y = 1 - v[2];
            sum += c + m + y + std::min({c, m, y});
        }
        if (sum < 0)
            std::printf("%g\n", sum);
    });
    row("currentcmykcolor", queries, ps, lib);
    return 0;
}
