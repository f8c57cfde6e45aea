// lj5mono and lj5gray in the real qm beside pbmraw and pgmraw writing the
// same pages in the same run: 600 dpi letter pages, blank, text and a gray
// ramp. The time of one page is the difference between a five-page and a
// one-page job, divided by four, so start-up and device set-up drop out; the
// table gives both times and their ratio (target: lj5 / pnm at most 1.3).
// The page is held in one buffer (MaxBitmap), as the command list is not
// built.
//
//   lj5_bench [path to qm]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.h"

#ifndef QM_BINARY
#define QM_BINARY "qm"
#endif

namespace {

using benchtiming::best_of;
using benchtiming::now;
using benchtiming::run_qm;

double per_page(const std::string &qm, const std::string &device, const std::string &out,
                const std::string &page)
{
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += page + " showpage ";
    const double t1 = best_of([&] { return run_qm(qm, device, 600, out, page + " showpage"); });
    const double t5 = best_of([&] { return run_qm(qm, device, 600, out, five); });
    return t1 < 0 || t5 < 0 ? -1 : (t5 - t1) / 4;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string qm = argc > 1 ? argv[1] : QM_BINARY;
    char dir_template[] = "/tmp/lj5_bench_XXXXXX";
    if (mkdtemp(dir_template) == nullptr)
        return 1;
    const std::string dir = dir_template;
    const struct {
        const char *name, *program;
    } pages[] = {
        {"blank", ""},
        {"text", "/Times-Roman findfont 11 scalefont setfont 0 12 780 { 36 exch moveto "
                 "(The quick brown fox jumps over the lazy dog, 0123456789 times over.) show "
                 "} for"},
        {"ramp", "0 1 611 { dup 611 div setgray 0 1 792 rectfill } for"},
    };
    const struct {
        const char *lj5, *pnm;
    } pairs[] = {{"lj5mono", "pbmraw"}, {"lj5gray", "pgmraw"}};
    std::printf("%-8s %-6s %12s %12s %8s\n", "device", "page", "lj5 ms", "pnm ms", "lj5/pnm");
    for (const auto &pair : pairs)
        for (const auto &page : pages) {
            const double tl = per_page(qm, pair.lj5, dir + "/out.prn", page.program);
            const double tp = per_page(qm, pair.pnm, dir + "/out%d.pnm", page.program);
            if (tl < 0 || tp < 0) {
                std::printf("%-8s %-6s  failed\n", pair.lj5, page.name);
                continue;
            }
            std::printf("%-8s %-6s %12.1f %12.1f %8.2f\n", pair.lj5, page.name, tl * 1e3, tp * 1e3,
                        tl / tp);
        }
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
