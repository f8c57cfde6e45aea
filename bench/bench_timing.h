// Wall-clock timing shared by the benchmarks.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

namespace benchtiming {

// Seconds on the steady clock.
inline double now()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Seconds f takes.
template <class F>
double timed(F f)
{
    const double t0 = now();
    f();
    return now() - t0;
}

// The best of three runs of f, which keeps scheduling noise out; negative
// when a run fails (f returns a negative value).
template <class F>
double best_of(F f)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const double t = f();
        if (t < 0)
            return -1;
        if (t < best)
            best = t;
    }
    return best;
}

// Runs the qm binary on a program (given with -c) on device at dpi, writing
// out, the page held in one buffer (MaxBitmap); the wall time, or a
// negative value on failure.
inline double run_qm(const std::string &qm, const std::string &device, int dpi,
                     const std::string &out, const std::string &program)
{
    const std::string cmd = qm + " -q -dNOPAUSE -dBATCH -sDEVICE=" + device + " -r" +
                            std::to_string(dpi) + " -dMaxBitmap=2000000000 -sOutputFile=" + out +
                            " -c '" + program + "' > /dev/null 2>&1";
    const double t0 = now();
    const int rc = std::system(cmd.c_str());
    const double t = now() - t0;
    return rc == 0 ? t : -1;
}

}  // namespace benchtiming
