// The colour-space families whose installation runs PostScript, in the real
// qm, beside the device-family setcolor in the same run: installing an
// Indexed space whose lookup procedure runs for 4097 entries, and a
// Separation whose tint transform (not a calculator procedure) is sampled in
// PostScript; then 1e5 setcolor in each. The peer is 1e5 setcolor in
// DeviceRGB; each row gives its time per operation, the peer's, and the
// ratio (row / peer), so an installation reads as so many device setcolors.
// Every section is timed inside one qm run with realtime.
//
//   colorspace_family_bench [path to qm]
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef QM_BINARY
#define QM_BINARY "qm"
#endif

namespace {

// Runs { body } count times and prints the milliseconds it took.
std::string timed_section(const std::string &body, int count)
{
    return "realtime " + std::to_string(count) + " { " + body +
           " } repeat realtime exch sub = flush\n";
}

void row(const char *name, double ms, int count, double peer_per_op)
{
    const double per_op = ms * 1e3 / count;
    std::printf("%-28s %12.3f %12.3f %12.1f\n", name, per_op, peer_per_op, per_op / peer_per_op);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string qm = argc > 1 ? argv[1] : QM_BINARY;
    constexpr int rounds = 100000;
    constexpr int installs = 200;
    // Two different arrays alternate so that every installation is a real one.
    std::string program = "/ix [/Indexed /DeviceRGB 4096 { 4096 div dup dup }] def "
                          "/ix2 [/Indexed /DeviceRGB 4096 { 4096 div dup 0 }] def "
                          "/sep [/Separation /Spot /DeviceCMYK { /t exch def 0 0 0 t }] def "
                          "/sep2 [/Separation /Spot /DeviceCMYK { /t exch def t 0 0 t }] def "
                          "/i 0 def\n";
    program += "/DeviceRGB setcolorspace\n";
    program += timed_section("/i i 1 add 255 and def i 255 div dup dup setcolor", rounds);
    program += timed_section("ix setcolorspace ix2 setcolorspace", installs);
    program += timed_section("/i i 1 add 4095 and def i setcolor", rounds);
    program += timed_section("sep setcolorspace sep2 setcolorspace", installs);
    program += timed_section("/i i 1 add 255 and def i 255 div setcolor", rounds);
    const std::string file = "/tmp/colorspace_family_bench.ps";
    if (FILE *f = std::fopen(file.c_str(), "w")) {
        std::fputs(program.c_str(), f);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    const std::string cmd = qm + " -q -dNODISPLAY -dNOPAUSE -dBATCH " + file;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        std::fprintf(stderr, "cannot run %s\n", qm.c_str());
        return 1;
    }
    double ms[5] = {};
    int got = 0;
    while (got < 5 && std::fscanf(p, "%lf", &ms[got]) == 1)
        ++got;
    const int rc = pclose(p);
    std::remove(file.c_str());
    if (got != 5 || rc != 0) {
        std::fprintf(stderr, "qm failed (%d values, status %d)\n", got, rc);
        return 1;
    }
    const double peer = ms[0] * 1e3 / rounds;
    std::printf("%-28s %12s %12s %12s\n", "operation", "us/op", "peer us/op", "ratio");
    row("Indexed 4096 install", ms[1], 2 * installs, peer);
    row("Indexed setcolor", ms[2], rounds, peer);
    row("Separation PS install", ms[3], 2 * installs, peer);
    row("Separation setcolor", ms[4], rounds, peer);
    row("DeviceRGB setcolor", ms[0], rounds, peer);
    return 0;
}
