// The zuruvar dithering per line beside a plain threshold pass over the same
// values (fsx4 and fscmyk at 360 dpi letter width), measured in the same
// run in alternating trials, each side its best; and whole pages of the real qm, blank and a
// gradient, on zuruvar beside bitcmyk of the same page, with the peak memory of a short and a tall
// page.
//
//   zuruvar_bench [seconds-per-case]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory_heap.h"
#include "base/param_list_c.h"
#include "bench_timing.h"
#include "config/iconf.h"
#include "printers/zuruvar/zuruvar.h"

extern const qx_device_registration qx_device_registration_zuruvar;

namespace {

constexpr int WIDTH = 3060;  // 8.5 inches at 360 dpi

volatile byte sink;

template <class F>
double rate(double seconds, F f)
{
    long calls = 0;
    const double t0 = benchtiming::now();
    double t;
    do {
        f();
        ++calls;
    } while ((t = benchtiming::now() - t0) < seconds);
    return (double)calls / t;
}

zuruvar_device *make(qm_memory_t *mem, const char *dithering)
{
    qx_device *dev = nullptr;
    if (qm_copydevice(&dev, qx_device_registration_zuruvar.proto, mem) < 0)
        return nullptr;
    qm_c_param_list list;
    qm_c_param_list_write(&list, mem);
    qm_param_string s{(const uint8_t *)dithering, (unsigned)std::strlen(dithering), true};
    param_write_string(&list, "Dithering", &s);
    qm_c_param_list_read(&list);
    const int code = qm_putdeviceparams(dev, &list);
    qm_c_param_list_release(&list);
    if (code < 0 || qm_opendevice(dev) < 0)
        return nullptr;
    return static_cast<zuruvar_device *>(dev);
}

// The peer: a component above the middle sets its bit of the CMYK code.
void threshold(const std::int32_t *v, byte *out)
{
    for (int x = 0; x < WIDTH; ++x) {
        const std::int32_t *p = v + 4 * x;
        out[x] = (byte)((p[0] > 8388608 ? 8 : 0) | (p[1] > 8388608 ? 4 : 0) |
                        (p[2] > 8388608 ? 2 : 0) | (p[3] > 8388608 ? 1 : 0));
    }
}

// Seconds and peak kilobytes of one run of qm with these arguments.
bool run_qm(const std::vector<std::string> &args, double &seconds, long &peak_kb)
{
    const double t0 = benchtiming::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid)
        return false;
    seconds = benchtiming::now() - t0;
    peak_kb = ru.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;

    std::vector<std::int32_t> values((size_t)WIDTH * 4);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (std::int32_t)((i * 2654435761u) % 16777216u);
    std::vector<byte> out(WIDTH);
    // The peer and the algorithms take turns in short trials; each keeps
    // its best rate, which keeps the load of a shared machine out of the
    // ratio.
    struct dithering {
        const char *name;
        zuruvar_device *sd;
        std::vector<byte> buf;
        std::vector<std::int32_t> line;
        double best;
    };
    std::vector<dithering> algs;
    for (const char *name : {"fsx4", "fscmyk"}) {
        zuruvar_device *sd = make(heap, name);
        if (sd == nullptr) {
            std::printf("  %s: the device did not open\n", name);
            continue;
        }
        const stc_dither_t *d = sd->stc.dither;
        algs.push_back({name, sd,
                        std::vector<byte>(((size_t)WIDTH * 4 + (size_t)d->buffer_extra) * 4),
                        values, 0});
        d->proc(sd, -WIDTH, nullptr, algs.back().buf.data(), out.data());
    }
    constexpr int ROUNDS = 40;
    double peer = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        peer = std::max(peer, rate(seconds / ROUNDS, [&] {
                            threshold(values.data(), out.data());
                            sink = out[7];
                        }));
        for (dithering &a : algs) {
            const stc_dither_t *d = a.sd->stc.dither;
            a.best =
                std::max(a.best, rate(seconds / ROUNDS, [&] {
                             d->proc(a.sd, WIDTH, (byte *)a.line.data(), a.buf.data(), out.data());
                             sink = out[7];
                         }));
        }
    }
    std::printf("per line of %d pixels (lines per second, best of %d trials; ratio = peer / "
                "algorithm)\n",
                WIDTH, ROUNDS);
    std::printf("  threshold pass %10.0f\n", peer);
    for (dithering &a : algs) {
        std::printf("  %-14s %10.0f  ratio %.2f (target <= 4)\n", a.name, a.best, peer / a.best);
        qx_device_retain(a.sd, false);
    }
    qm_malloc_release(heap);

    const char *qm = std::getenv("QM");
    if (qm == nullptr) {
        std::printf("pages: set QM to the release qm to time whole pages\n");
        return 0;
    }
    std::printf("pages (seconds; ratio = zuruvar / bitcmyk of the same page)\n");
    const char *pages[2][2] = {{"blank", "showpage"},
                               {"gradient", "0 1 99 { dup 100 div 0 0 0 4 -1 roll setcmykcolor "
                                            "6.12 mul 0 6.12 792 rectfill } for showpage"}};
    for (auto &page : pages) {
        double tz = 0, tb = 0;
        long kz = 0, kb = 0;
        bool ok = run_qm({qm, "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=zuruvar", "-dSoftweave",
                          "-sOutputFile=/dev/null", "-c", page[1]},
                         tz, kz) &&
                  run_qm({qm, "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bitcmyk", "-r360",
                          "-dGrayValues=2", "-sOutputFile=/dev/null", "-c", page[1]},
                         tb, kb);
        if (!ok) {
            std::printf("  %s: a run failed\n", page[0]);
            continue;
        }
        std::printf("  %-8s zuruvar %.3f  bitcmyk %.3f  ratio %.2f%s\n", page[0], tz, tb, tz / tb,
                    page[0][0] == 'b' ? " (target <= 1.2)" : "");
    }
    // Peak memory of a letter page and of one twice as tall, each held in
    // full, beside bitcmyk of the same page: the driver's own buffers (the
    // row ring and lines) do not grow with the page.
    for (const char *height : {"-g3060x3960", "-g3060x7920"}) {
        double t = 0;
        long kz = 0, kb = 0;
        if (run_qm({qm, "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=zuruvar", "-dSoftweave",
                    "-dMaxBitmap=200000000", height, "-sOutputFile=/dev/null", "-c", "showpage"},
                   t, kz) &&
            run_qm({qm, "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bitcmyk", "-r360", "-dGrayValues=2",
                    "-dMaxBitmap=200000000", height, "-sOutputFile=/dev/null", "-c", "showpage"},
                   t, kb))
            std::printf("  %s peak zuruvar %ld kB, bitcmyk %ld kB, difference %ld kB\n", height, kz,
                        kb, kz - kb);
    }
    return 0;
}
