// Context switching figures, each a ratio against a peer measured in the
// same run:
// - loop operations per second while a second context is ready, with the
//   scheduler's 100-tick slices, against the same loop with 32767-tick
//   slices (the cost of switching every 100 ticks);
// - yield round trips per second between two contexts, beside a ping-pong
//   of two POSIX threads over a mutex and a condition variable.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BENCH=ON -DQM_TESTS=OFF
//   ninja -C build/bench context_bench && build/bench/bench/context_bench
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "bench_timing.h"
#include "psi/icontext.h"
#include "support/ps_harness.h"

namespace {

constexpr long loop_count = 4000000;
constexpr long round_trips = 400000;

// The loop's rate with a ready peer that only yields, at the slice length.
// Runs a set-up program; the benchmark stops when it fails.
void must_run(ps_harness &h, const std::string &program)
{
    if (h.run(program) != 0) {
        std::fprintf(stderr, "failed: %s\n", program.c_str());
        std::exit(1);
    }
}

double loop_rate(ps_harness &h, int ticks)
{
    must_run(h, "/done false def mark { { done { exit } if yield } loop } .fork /peer exch def");
    h.ctx()->time_slice_ticks = ticks;
    const std::string loop = "0 1 " + std::to_string(loop_count) + " { pop } for";
    const double t = benchtiming::timed([&] { h.run(loop); });
    must_run(h, "/done true def peer join cleartomark");
    h.clear_stack();
    return double(loop_count) / t;
}

double yield_rate(ps_harness &h)
{
    must_run(h, "/done false def mark { { done { exit } if yield } loop } .fork /peer exch def");
    const std::string loop = std::to_string(round_trips) + " { yield } repeat";
    const double t = benchtiming::timed([&] { h.run(loop); });
    must_run(h, "/done true def peer join cleartomark");
    h.clear_stack();
    return double(round_trips) / t;
}

double thread_ping_pong_rate()
{
    std::mutex m;
    std::condition_variable cv;
    bool ping = true;
    std::thread peer([&] {
        for (long i = 0; i < round_trips; ++i) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return !ping; });
            ping = true;
            cv.notify_one();
        }
    });
    const double t = benchtiming::timed([&] {
        for (long i = 0; i < round_trips; ++i) {
            std::unique_lock<std::mutex> lock(m);
            ping = false;
            cv.notify_one();
            cv.wait(lock, [&] { return ping; });
        }
    });
    peer.join();
    return double(round_trips) / t;
}

}  // namespace

int main()
{
    ps_harness h;
    if (h.init_code() != 0) {
        std::fprintf(stderr, "no interpreter: %d\n", h.init_code());
        return 1;
    }
    h.run("0 pop");  // the first tick installs the scheduler
    const double slices_100 = loop_rate(h, 100);
    const double slices_long = loop_rate(h, 32767);
    h.ctx()->time_slice_ticks = 100;
    std::printf("loop ops/s, 100-tick slices:   %.3g\n", slices_100);
    std::printf("loop ops/s, 32767-tick slices: %.3g\n", slices_long);
    std::printf("ratio 100 / 32767: %.3f\n", slices_100 / slices_long);

    const double yields = yield_rate(h);
    const double threads = thread_ping_pong_rate();
    std::printf("yield round trips/s:          %.3g\n", yields);
    std::printf("thread ping-pong round trips/s: %.3g\n", threads);
    std::printf("ratio yield / threads: %.2f\n", yields / threads);
    return 0;
}
