// How costs grow with the size of the job: each workload runs at N and at 2N
// in the real qm, with collection and with -dNOGC, and the table gives
// t(2N) / t(N) (linear work gives 2) and, at 2N, the time with collection
// over the time without it. Each time is the processor time (user and
// system) the job took, not its wall time: on a loaded machine the wall time
// also counts the waits for a processor, which moved rows by half their
// value from run to run. The start-up of an empty job, measured in the same
// run, is taken off every time. The heap workload allocates and frees N
// blocks in random order in the heap allocator, beside malloc and free doing
// the same, timed by the process's processor time. Last, the peak resident size of a loop of short-lived
// strings shows that memory stays bounded.
//
//   scaling_bench [path to qm]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/memory_heap.h"

#ifndef QM_BINARY
#define QM_BINARY "qm"
#endif

namespace {

struct workload {
    const char *name;
    long n;
    const char *program; // %ld is N
};

// Everything the workloads build stays live to the end of the job.
const workload workloads[] = {
    {"live dictionary chain", 200000, "/h null def 1 1 %ld { pop 1 dict dup /n h put /h exch def } for"},
    {"live filters", 10000,
     "/a %ld array def 0 1 a length 1 sub { a exch (616263) /ASCIIHexDecode filter put } for"},
    {"60000-element arrays", 125, "/a %ld array def 0 1 a length 1 sub { a exch 60000 array put } for"},
    {"nested saves", 40000, "save /s0 exch def 1 1 %ld { pop save pop } for s0 restore"},
    {"30000 string in a loop", 10000, "1 1 %ld { pop 30000 string pop } for"},
};

// Processor seconds this process has used.
double cpu_now()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct run_result {
    double seconds = -1; // processor time, negative when the job failed
    long max_rss_kb = 0;
};

// Runs qm on a program given as a file; its processor time (user and system)
// and peak resident size.
run_result run_qm(const std::string &qm, const std::string &program, bool nogc)
{
    char path[] = "/tmp/qm_scaling_XXXXXX";
    const int fd = mkstemp(path);
    run_result r;
    if (fd < 0)
        return r;
    const bool written = write(fd, program.data(), program.size()) == ssize_t(program.size());
    close(fd);
    if (!written) {
        unlink(path);
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<const char *> argv = {qm.c_str(), "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE"};
        if (nogc)
            argv.push_back("-dNOGC");
        argv.push_back(path);
        argv.push_back(nullptr);
        execv(qm.c_str(), const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    const bool waited = pid > 0 && wait4(pid, &status, 0, &ru) == pid;
    const double t = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    unlink(path);
    if (waited && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        r.seconds = t;
        r.max_rss_kb = ru.ru_maxrss;
    }
    return r;
}

// Runs of each job (and of the empty job and the heap workloads); each time
// below is the fastest of them.
constexpr int repeats = 9;

std::string with_n(const char *program, long n)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, program, n);
    return buf;
}

// The fastest of the runs of each job, less the start-up time. The jobs
// take turns, so that a change in the machine's load touches all of them
// alike. False when a job failed.
struct job {
    std::string program;
    bool nogc;
    double seconds = -1;
};
bool best_net_seconds(const std::string &qm, std::vector<job> &jobs, double startup)
{
    for (int round = 0; round < repeats; ++round)
        for (job &j : jobs) {
            const run_result r = run_qm(qm, j.program, j.nogc);
            if (r.seconds < 0)
                return false;
            if (j.seconds < 0 || r.seconds < j.seconds)
                j.seconds = r.seconds;
        }
    for (job &j : jobs)
        j.seconds = std::max(j.seconds - startup, 1e-6);
    return true;
}

// Allocates n blocks of 16 to 256 bytes, then frees them in random order.
template <class Alloc, class Free>
double alloc_free_seconds(long n, Alloc alloc, Free release)
{
    std::mt19937 rng(2828);
    std::vector<void *> blocks(static_cast<size_t>(n));
    std::vector<unsigned> sizes(static_cast<size_t>(n));
    for (auto &s : sizes)
        s = 16 + unsigned(rng() % 241);
    std::vector<size_t> order(static_cast<size_t>(n));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    const double t0 = cpu_now();
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = alloc(sizes[i]);
    for (size_t i : order)
        release(blocks[i]);
    return cpu_now() - t0;
}

double heap_seconds(long n)
{
    double best = -1;
    for (int i = 0; i < repeats; ++i) {
        qm_malloc_memory_t *heap = qm_malloc_init();
        if (heap == nullptr)
            return -1;
        const double t = alloc_free_seconds(
            n, [&](unsigned size) -> void * { return qm_heap_alloc_bytes(heap, size, "scaling_bench"); },
            [&](void *p) { qm_heap_free_object(heap, p, "scaling_bench"); });
        qm_malloc_release(heap);
        if (best < 0 || t < best)
            best = t;
    }
    return best;
}

double malloc_seconds(long n)
{
    double best = -1;
    for (int i = 0; i < repeats; ++i) {
        const double t = alloc_free_seconds(
            n, [](unsigned size) { return std::malloc(size); }, [](void *p) { std::free(p); });
        if (best < 0 || t < best)
            best = t;
    }
    return best;
}

const char *verdict(bool ok) { return ok ? "ok" : "FAIL"; }

}  // namespace

int main(int argc, char **argv)
{
    const std::string qm = argc > 1 ? argv[1] : QM_BINARY;
    double startup = -1;
    for (int i = 0; i < repeats; ++i) {
        const run_result r = run_qm(qm, "", false);
        if (r.seconds < 0) {
            std::fprintf(stderr, "cannot run %s\n", qm.c_str());
            return 1;
        }
        if (startup < 0 || r.seconds < startup)
            startup = r.seconds;
    }
    std::printf("start-up of an empty job: %.3f s (taken off every time below)\n\n", startup);
    std::printf("%-24s %8s %9s %9s %7s %11s %8s  %s\n", "workload", "N", "t(N) s", "t(2N) s", "2N/N",
                "nogc 2N s", "gc/nogc", "(limits 2.5, 1.5)");
    bool all_ok = true;
    for (const workload &w : workloads) {
        std::vector<job> jobs = {{with_n(w.program, w.n), false},
                                 {with_n(w.program, 2 * w.n), false},
                                 {with_n(w.program, 2 * w.n), true}};
        if (!best_net_seconds(qm, jobs, startup)) {
            std::printf("%-24s %8ld  the job failed\n", w.name, w.n);
            all_ok = false;
            continue;
        }
        const double t1 = jobs[0].seconds, t2 = jobs[1].seconds, t2nogc = jobs[2].seconds;
        const double growth = t2 / t1, overhead = t2 / t2nogc;
        const bool ok = growth <= 2.5 && overhead <= 1.5;
        all_ok = all_ok && ok;
        std::printf("%-24s %8ld %9.3f %9.3f %7.2f %11.3f %8.2f  %s\n", w.name, w.n, t1, t2, growth, t2nogc,
                    overhead, verdict(ok));
    }
    {
        const long n = 100000;
        const double t1 = heap_seconds(n), t2 = heap_seconds(2 * n);
        const double m1 = malloc_seconds(n), m2 = malloc_seconds(2 * n);
        const double growth = t2 / t1;
        const bool ok = t1 > 0 && growth <= 2.5;
        all_ok = all_ok && ok;
        std::printf("%-24s %8ld %9.3f %9.3f %7.2f %11s %8s  %s\n", "heap alloc, random free", n, t1, t2, growth,
                    "-", "-", verdict(ok));
        std::printf("%-24s %8ld %9.3f %9.3f %7.2f   heap/malloc at 2N %.2f\n", "  malloc, the same", n, m1, m2,
                    m2 / m1, t2 / m2);
    }
    const run_result strings = run_qm(qm, "0 1 1 2000000 { pop 1000 string pop } for", false);
    if (strings.seconds < 0) {
        std::printf("\n2,000,000 x 1000 string: the job failed\n");
        all_ok = false;
    } else {
        const bool ok = strings.max_rss_kb < 300 * 1024;
        all_ok = all_ok && ok;
        std::printf("\n2,000,000 x 1000 string: peak resident %.1f MB (limit 300 MB) %s, %.3f s processor\n",
                    strings.max_rss_kb / 1024.0, verdict(ok), strings.seconds);
    }
    return all_ok ? 0 : 1;
}
