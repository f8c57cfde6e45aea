// The path operators beside the library calls they make, in the same run:
// moveto, lineto, curveto and closepath; arc and fill; pathforall over a
// long path. Each row gives operators (or segments) per second through the
// interpreter, the same work through the library directly, and the ratio.
//
//   path_ops_vs_library
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "gfx/gstate_paint.h"
#include "gfx/path_arc.h"
#include "gfx/path_rewrite.h"
#include "psi/icontext.h"
#include "support/ps_harness.h"

namespace {

using benchtiming::now;
using benchtiming::timed;

void row(const char *name, double count, double ps_secs, double lib_secs)
{
    std::printf("%-34s %14.0f %14.0f %8.2f\n", name, count / ps_secs, count / lib_secs,
                lib_secs / ps_secs);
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
    std::printf("%-34s %14s %14s %8s\n", "work", "qm ops/s", "library ops/s", "qm/lib");

    // Path construction: four operators a round.
    constexpr int rounds = 200000;
    const std::string build = "newpath 0 1 " + std::to_string(rounds - 1) +
                              " { pop 0 0 moveto 10 0 lineto 10 10 20 20 30 30 curveto closepath"
                              " } for newpath";
    double ps = timed([&] { h.run_raw(build); });
    double lib = timed([&] {
        qm_newpath(pgs);
        for (int i = 0; i < rounds; ++i) {
            qm_moveto(pgs, 0, 0);
            qm_lineto(pgs, 10, 0);
            qm_curveto(pgs, 10, 10, 20, 20, 30, 30);
            qm_closepath(pgs);
        }
        qm_newpath(pgs);
    });
    row("moveto lineto curveto closepath", 4.0 * rounds, ps, lib);

    // Circles filled one by one.
    constexpr int arcs = 100000;
    ps = timed([&] {
        h.run_raw("0 1 " + std::to_string(arcs - 1) + " { pop 50 50 10 0 360 arc fill } for");
    });
    lib = timed([&] {
        for (int i = 0; i < arcs; ++i) {
            qm_arc(pgs, 50, 50, 10, 0, 360);
            qm_fill(pgs);
        }
    });
    row("arc fill", arcs, ps, lib);

    // Enumeration of a path of 1e5 segments.
    constexpr int segments = 100000;
    h.run_raw("newpath 0 0 moveto 1 1 " + std::to_string(segments - 1) + " { 0 lineto } for");
    ps = timed([&] { h.run_raw("{ pop pop } { pop pop } { 6 { pop } repeat } { } pathforall"); });
    lib = timed([&] {
        qm_path_enum *penum = qm_path_enum_alloc(pgs->memory, "bench");
        qm_path_enum_copy_init(penum, pgs, true);
        qm_point pts[3];
        double sum = 0;
        while (qm_path_enum_next(penum, pts) > 0)
            sum += pts[0].x;
        qm_path_enum_cleanup(penum);
        qm_free_object(pgs->memory, penum, "bench");
        if (sum < 0)
            std::printf("%g\n", sum);
    });
    row("pathforall", segments, ps, lib);
    qm_newpath(pgs);
    return 0;
}
