// How costs grow with the size of the job: each workload runs at N and at 2N
// in the real qm, with collection and with -dNOGC, and the table gives
// t(2N) / t(N) (linear work gives 2) and, at 2N, the time with collection
// over the time without it. Each time is the processor time (user and
// system) the job took, not its wall time: on a loaded machine the wall time
// also counts the waits for a processor, which moved rows by half their
// value from run to run. The start-up of an empty job, run in turn with the
// jobs of each row, is taken off each of them. The heap workload allocates and frees N
// blocks in random order in the heap allocator, beside malloc and free doing
// the same, timed by the process's processor time, the four runs taking turns.
// Last, the peak resident size of a loop of short-lived
// strings shows that memory stays bounded.
//
//   scaling_bench [path to qm [rows]]
//
// With a second argument only the rows whose names contain it run ("heap",
// "filters", ...); the string row runs with the full table only.
#include <malloc.h>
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
    const char *program;  // %ld is N
};

// Everything the workloads build stays live to the end of the job.
const workload workloads[] = {
    {"live dictionary chain", 200000,
     "/h null def 1 1 %ld { pop 1 dict dup /n h put /h exch def } for"},
    {"live filters", 10000,
     "/a %ld array def 0 1 a length 1 sub { a exch (616263) /ASCIIHexDecode filter put } for"},
    {"60000-element arrays", 125,
     "/a %ld array def 0 1 a length 1 sub { a exch 60000 array put } for"},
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
    double seconds = -1;  // processor time, negative when the job failed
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

// The fastest of the runs of each job, less the fastest run of the empty
// job, the first of them. The jobs take turns, the empty one too, so that a
// change in the machine's speed or load touches all of them alike (a
// start-up measured once before every row was taken off times measured
// minutes later). False when a job failed.
struct job {
    std::string program;
    bool nogc;
    double seconds = -1;
};
bool best_net_seconds(const std::string &qm, std::vector<job> &jobs)
{
    for (int round = 0; round < repeats; ++round)
        for (job &j : jobs) {
            const run_result r = run_qm(qm, j.program, j.nogc);
            if (r.seconds < 0)
                return false;
            if (j.seconds < 0 || r.seconds < j.seconds)
                j.seconds = r.seconds;
        }
    const double startup = jobs[0].seconds;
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

// One allocation and random free of n blocks in a fresh heap allocator; its
// processor seconds, negative when the allocator cannot be made.
double heap_once(long n)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr)
        return -1;
    const double t = alloc_free_seconds(
        n,
        [&](unsigned size) -> void * { return qm_heap_alloc_bytes(heap, size, "scaling_bench"); },
        [&](void *p) { qm_heap_free_object(heap, p, "scaling_bench"); });
    qm_malloc_release(heap);
    return t;
}

double malloc_once(long n)
{
    return alloc_free_seconds(
        n, [](unsigned size) { return std::malloc(size); }, [](void *p) { std::free(p); });
}

// The fastest of the runs of the heap and of malloc at n and 2n. The four
// take turns, like the jobs, so that a change in the machine's load touches
// them alike. False when the heap allocator cannot be made.
struct heap_times {
    double heap_n = -1, heap_2n = -1, malloc_n = -1, malloc_2n = -1;
};
bool heap_and_malloc_seconds(long n, heap_times &best)
{
    auto keep = [](double &b, double t) {
        if (b < 0 || t < b)
            b = t;
    };
    for (int i = 0; i < repeats; ++i) {
        const double h1 = heap_once(n), h2 = heap_once(2 * n);
        if (h1 < 0 || h2 < 0)
            return false;
        keep(best.heap_n, h1);
        keep(best.heap_2n, h2);
        keep(best.malloc_n, malloc_once(n));
        keep(best.malloc_2n, malloc_once(2 * n));
    }
    return true;
}

const char *verdict(bool ok) { return ok ? "ok" : "FAIL"; }

}  // namespace

int main(int argc, char **argv)
{
    // The heap row runs with the malloc settings qm itself starts with
    // (src/config/main.cpp): freed memory stays for the next run instead of
    // being faulted in again.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    const std::string qm = argc > 1 ? argv[1] : QM_BINARY;
    const std::string only = argc > 2 ? argv[2] : "";
    auto wanted = [&](const char *name) {
        return only.empty() || std::string(name).find(only) != std::string::npos;
    };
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
    std::printf("start-up of an empty job: %.3f s (measured again with each row and taken off its "
                "times)\n\n",
                startup);
    std::printf("%-24s %8s %9s %9s %7s %11s %8s  %s\n", "workload", "N", "t(N) s", "t(2N) s",
                "2N/N", "nogc 2N s", "gc/nogc", "(limits 2.5, 1.5)");
    bool all_ok = true;
    for (const workload &w : workloads) {
        if (!wanted(w.name))
            continue;
        std::vector<job> jobs = {{"", false},
                                 {with_n(w.program, w.n), false},
                                 {with_n(w.program, 2 * w.n), false},
                                 {with_n(w.program, 2 * w.n), true}};
        if (!best_net_seconds(qm, jobs)) {
            std::printf("%-24s %8ld  the job failed\n", w.name, w.n);
            all_ok = false;
            continue;
        }
        const double t1 = jobs[1].seconds, t2 = jobs[2].seconds, t2nogc = jobs[3].seconds;
        const double growth = t2 / t1, overhead = t2 / t2nogc;
        const bool ok = growth <= 2.5 && overhead <= 1.5;
        all_ok = all_ok && ok;
        std::printf("%-24s %8ld %9.3f %9.3f %7.2f %11.3f %8.2f  %s\n", w.name, w.n, t1, t2, growth,
                    t2nogc, overhead, verdict(ok));
    }
    if (wanted("heap alloc, random free")) {
        const long n = 100000;
        heap_times ht;
        const bool made = heap_and_malloc_seconds(n, ht);
        const double t1 = ht.heap_n, t2 = ht.heap_2n, m1 = ht.malloc_n, m2 = ht.malloc_2n;
        const double growth = t2 / t1;
        const bool ok = made && t1 > 0 && growth <= 2.5;
        all_ok = all_ok && ok;
        std::printf("%-24s %8ld %9.3f %9.3f %7.2f %11s %8s  %s\n", "heap alloc, random free", n, t1,
                    t2, growth, "-", "-", verdict(ok));
        std::printf("%-24s %8ld %9.3f %9.3f %7.2f   heap/malloc at 2N %.2f\n", "  malloc, the same",
                    n, m1, m2, m2 / m1, t2 / m2);
    }
    if (!only.empty())
        return all_ok ? 0 : 1;
    const run_result strings = run_qm(qm, "0 1 1 2000000 { pop 1000 string pop } for", false);
    if (strings.seconds < 0) {
        std::printf("\n2,000,000 x 1000 string: the job failed\n");
        all_ok = false;
    } else {
        const bool ok = strings.max_rss_kb < 300 * 1024;
        all_ok = all_ok && ok;
        std::printf("\n2,000,000 x 1000 string: peak resident %.1f MB (limit 300 MB) %s, %.3f s "
                    "processor\n",
                    strings.max_rss_kb / 1024.0, verdict(ok), strings.seconds);
    }
    return all_ok ? 0 : 1;
}
