// The colour-space families whose installation runs PostScript, beside the
// device-family setcolor in the same run: installing an Indexed space whose
// lookup procedure runs for 4097 entries and a Separation whose tint
// transform (not a calculator procedure) is sampled in PostScript, then 1e5
// setcolor in each. The peer is 1e5 setcolor in DeviceRGB; each row gives
// its time per operation, the peer's, and the ratio (row / peer), so an
// installation reads as so many device setcolors.
//
//   colorspace_family_bench
#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "support/ps_harness.h"

namespace {

using benchtiming::timed;

void row(const char *name, double secs_per_op, double peer_per_op)
{
    std::printf("%-28s %12.3f %12.3f %12.1f\n", name, secs_per_op * 1e6, peer_per_op * 1e6,
                secs_per_op / peer_per_op);
}

}  // namespace

int main()
{
    ps_harness h;
    if (h.init_code() < 0) {
        std::fprintf(stderr, "interpreter set-up failed: %d\n", h.init_code());
        return 1;
    }
    std::printf("%-28s %12s %12s %12s\n", "operation", "us/op", "peer us/op", "ratio");

    constexpr int rounds = 100000;
    const std::string loop = "0 1 " + std::to_string(rounds - 1) + " { ";
    // The peer: DeviceRGB setcolor of varying colours.
    h.run_raw("/DeviceRGB setcolorspace");
    const double peer = timed([&] { h.run_raw(loop + "255 and 255 div dup dup setcolor } for"); }) / rounds;

    constexpr int installs = 20;
    const std::string repeat = std::to_string(installs) + " { ";
    h.run_raw("/ix [/Indexed /DeviceRGB 4096 { 4096 div dup dup }] def "
              "/sep [/Separation /Spot /DeviceCMYK { /t exch def 0 0 0 t }] def");
    // Two different arrays alternate so that every installation is a real one.
    h.run_raw("/ix2 [/Indexed /DeviceRGB 4096 { 4096 div dup 0 }] def "
              "/sep2 [/Separation /Spot /DeviceCMYK { /t exch def t 0 0 t }] def");
    const double ix_install =
        timed([&] { h.run_raw(repeat + "ix setcolorspace ix2 setcolorspace } repeat"); }) / (2 * installs);
    const double ix_set = timed([&] { h.run_raw(loop + "4095 and setcolor } for"); }) / rounds;
    const double sep_install =
        timed([&] { h.run_raw(repeat + "sep setcolorspace sep2 setcolorspace } repeat"); }) / (2 * installs);
    const double sep_set = timed([&] { h.run_raw(loop + "255 and 255 div setcolor } for"); }) / rounds;

    row("Indexed 4096 install", ix_install, peer);
    row("Indexed setcolor", ix_set, peer);
    row("Separation PS install", sep_install, peer);
    row("Separation setcolor", sep_set, peer);
    row("DeviceRGB setcolor", peer, peer);
    return 0;
}
