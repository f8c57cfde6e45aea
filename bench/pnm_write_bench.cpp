// The PNM and PAM writers in the real qm: pbmraw, pgmraw, ppmraw and pam
// pages at 300 and 600 dpi letter. The time of one page is the difference
// between a five-page and a one-page job, divided by four, so start-up and
// device set-up drop out. Beside it, fwrite of the same page bytes to a file
// in the same run; the table gives both rates in MB/s and their ratio. The
// page is held in one buffer (MaxBitmap), as the command list is not built.
//
//   pnm_write_bench [path to qm]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"

#ifndef QM_BINARY
#define QM_BINARY "qm"
#endif

namespace {

using benchtiming::best_of;
using benchtiming::now;
using benchtiming::run_qm;

std::vector<char> read_file(const std::string &name)
{
    std::vector<char> data;
    if (FILE *f = std::fopen(name.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    return data;
}

double time_fwrite(const std::vector<char> &page, const std::string &name)
{
    const double t0 = now();
    FILE *f = std::fopen(name.c_str(), "wb");
    if (f == nullptr)
        return -1;
    std::fwrite(page.data(), 1, page.size(), f);
    std::fclose(f);
    return now() - t0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string qm = argc > 1 ? argv[1] : QM_BINARY;
    char dir_template[] = "/tmp/pnm_bench_XXXXXX";
    if (mkdtemp(dir_template) == nullptr)
        return 1;
    const std::string dir = dir_template;
    // A page with marks in every row, so the writers see real data.
    const std::string page = "0 2 791 { 0 exch 612 1 rectfill } for ";
    const std::string one = page + "showpage";
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += page + "showpage ";
    std::printf("%-8s %5s %10s %12s %12s %8s\n", "device", "dpi", "page MB", "writer MB/s",
                "fwrite MB/s", "writer/fwrite");
    for (const char *device : {"pbmraw", "pgmraw", "ppmraw", "pam"}) {
        for (int dpi : {300, 600}) {
            const std::string out = dir + "/page%d";
            const double t1 = best_of([&] { return run_qm(qm, device, dpi, out, one); });
            const double t5 = best_of([&] { return run_qm(qm, device, dpi, out, five); });
            const std::vector<char> bytes = read_file(dir + "/page1");
            if (t1 < 0 || t5 < 0 || bytes.empty()) {
                std::printf("%-8s %5d  failed\n", device, dpi);
                continue;
            }
            const double per_page = (t5 - t1) / 4;
            const double tw = best_of([&] { return time_fwrite(bytes, dir + "/copy"); });
            const double mb = bytes.size() / 1e6;
            std::printf("%-8s %5d %10.2f %12.1f %12.1f %8.2f\n", device, dpi, mb, mb / per_page,
                        mb / tw, tw / per_page);
            for (int i = 1; i <= 5; ++i)
                std::remove((dir + "/page" + std::to_string(i)).c_str());
            std::remove((dir + "/copy").c_str());
        }
    }
    rmdir(dir.c_str());
    return 0;
}
