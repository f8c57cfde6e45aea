// Wall-clock timing shared by the benchmarks.
#pragma once

#include <chrono>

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

} // namespace benchtiming
