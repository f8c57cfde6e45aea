// The vezevevi renderers and pixel getters beside plain loops over the same
// pixels, measured in the same run: upd_fscomp (DeviceCMYK, 8 bits a
// component) and upd_fscmyk per line of a 720 dpi letter-wide page against a
// threshold pass that writes the same bit rows; the pixel getters at depths
// 1, 8 and 32 as the renderers read them (block fetches of 256 pixels)
// against a direct unpacking loop, with the per-pixel chain beside them.
//
//   vezevevi_bench [seconds-per-case]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "base/memory_heap.h"
#include "base/param_list_c.h"
#include "bench_timing.h"
#include "config/iconf.h"
#include "printers/vezevevi/vezevevi.h"

extern const qx_device_registration qx_device_registration_vezevevi;

namespace {

constexpr int WIDTH = 6120;  // 8.5 inches at 720 dpi

volatile std::uint32_t sink;

// Runs f until seconds have passed: calls per second.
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

// The cases take turns in short trials and each keeps its best rate,
// which keeps the load of a shared machine out of the ratios.
std::vector<double> best_rates(double seconds, const std::vector<std::function<void()>> &cases)
{
    constexpr int ROUNDS = 8;
    std::vector<double> best(cases.size(), 0.0);
    for (int round = 0; round < ROUNDS; ++round)
        for (size_t i = 0; i < cases.size(); ++i)
            best[i] = std::max(best[i], rate(seconds / ROUNDS, cases[i]));
    return best;
}

struct device {
    qx_device_upd *dev = nullptr;
    std::vector<std::vector<byte>> rows;
    std::vector<upd_scan> scans;
    upd_scan *line = nullptr;
};

// A device configured as rendering and with a ring of one line.
bool make(qm_memory_t *mem, device &d, const char *rendering, int depth_bits)
{
    qx_device *dev = nullptr;
    if (qm_copydevice(&dev, qx_device_registration_vezevevi.proto, mem) < 0)
        return false;
    d.dev = static_cast<qx_device_upd *>(dev);
    qm_c_param_list list;
    qm_c_param_list_write(&list, mem);
    const char *model = depth_bits == 32 ? "DeviceCMYK" : "DeviceGray";
    qm_param_string m{(const uint8_t *)model, (unsigned)std::strlen(model), true};
    qm_param_string r{(const uint8_t *)rendering, (unsigned)std::strlen(rendering), true};
    param_write_name(&list, "upColorModel", &m);
    param_write_name(&list, "upRendering", &r);
    if (depth_bits != 32) {
        int bits = depth_bits;
        param_write_int_values(&list, "upComponentBits", &bits, 1, false);
    }
    qm_c_param_list_read(&list);
    const int code = qm_putdeviceparams(dev, &list);
    qm_c_param_list_release(&list);
    upd_state *u = d.dev->upd;
    if (code < 0 || u == nullptr || upd_open_map(dev) < 0)
        return false;
    u->flags |= UPD_FLAG(B_BUF);
    u->src_width = u->out_width = u->render_width = WIDTH;
    u->out_comps = u->map_comps;
    u->line_bytes = (WIDTH + 7) / 8;
    u->scnbuf_lines = 1;
    d.rows.assign((size_t)u->out_comps, std::vector<byte>((size_t)u->line_bytes));
    for (auto &row : d.rows)
        d.scans.push_back({row.data(), nullptr, nullptr});
    d.line = d.scans.data();
    u->scnbuf = &d.line;
    upd_open_render(dev);
    return (u->flags & UPD_FLAG(B_RENDER)) != 0;
}

void release(device &d)
{
    if (d.dev != nullptr) {
        if (d.dev->upd != nullptr)
            d.dev->upd->scnbuf = nullptr;
        qx_device_retain(d.dev, false);
    }
}

// The peer: each 8-bit component of a 32-bit pixel above the middle sets
// its bit.
void threshold_line(const byte *src, std::vector<std::vector<byte>> &rows)
{
    for (auto &r : rows)
        std::memset(r.data(), 0, r.size());
    for (int x = 0; x < WIDTH; ++x) {
        const byte bit = (byte)(0x80 >> (x & 7));
        for (int c = 0; c < 4; ++c)
            if (src[4 * x + c] > 127)
                rows[(size_t)c][(size_t)(x >> 3)] |= bit;
    }
}

// The peer of the getters: the same pixels unpacked by shifts.
std::uint32_t direct_unpack(const byte *line, int depth)
{
    std::uint32_t sum = 0;
    for (int x = 0; x < WIDTH; ++x) {
        if (depth == 32) {
            const byte *p = line + 4 * x;
            sum += (std::uint32_t)p[0] << 24 | (std::uint32_t)p[1] << 16 |
                   (std::uint32_t)p[2] << 8 | p[3];
        } else if (depth == 8) {
            sum += line[x];
        } else {
            sum += (line[x >> 3] >> (7 - (x & 7))) & 1;
        }
    }
    return sum;
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_memory_t *mem = heap;

    // A page line of varied CMYK pixels.
    std::vector<byte> cmyk((size_t)WIDTH * 4);
    for (size_t i = 0; i < cmyk.size(); ++i)
        cmyk[i] = (byte)((i * 7919 + i / 4 * 31) % 256);

    std::vector<std::vector<byte>> rows(4, std::vector<byte>((WIDTH + 7) / 8));
    const char *renderings[] = {"ErrorDiffusion", "FSCMYK32"};
    device devs[2];
    std::vector<std::function<void()>> cases = {[&] { threshold_line(cmyk.data(), rows); }};
    for (int k = 0; k < 2; ++k) {
        if (!make(mem, devs[k], renderings[k], 32)) {
            std::printf("  %s: the rendering did not open\n", renderings[k]);
            continue;
        }
        upd_state *u = devs[k].dev->upd;
        u->scanline = cmyk.data();
        cases.push_back([u] { u->render(u); });
    }
    const std::vector<double> r = best_rates(seconds, cases);
    std::printf("per line of %d pixels (lines per second, best of alternating trials; ratio = "
                "peer / renderer)\n",
                WIDTH);
    std::printf("  threshold pass       %10.0f\n", r[0]);
    for (size_t k = 1; k < r.size(); ++k)
        std::printf("  %-20s %10.0f  ratio %.2f (target <= 8)\n",
                    k == 1 ? "upd_fscomp CMYK 8" : "upd_fscmyk", r[k], r[0] / r[k]);
    for (device &d : devs)
        release(d);

    std::printf("pixel getters over one line (ratio = getters / direct unpacking)\n");
    for (int depth : {1, 8, 32}) {
        device d;
        if (!make(mem, d, "ErrorDiffusion", depth)) {
            std::printf("  depth %d: not configured\n", depth);
            release(d);
            continue;
        }
        upd_state *u = d.dev->upd;
        u->scanline = cmyk.data();
        // As the renderers read: runs of 256 into a local array. The fetch
        // alone (its stores are the result), then with the pixels summed
        // as the peer sums them; the per-pixel chain beside them.
        std::uint32_t px[256];
        auto fetch = [&](bool add) {
            upd_pxlfwd(u);
            std::uint32_t sum = 0;
            for (int done = 0; done < WIDTH;) {
                const int n = std::min(256, WIDTH - done);
                u->pxlblock(u, px, n);
                if (add)
                    for (int j = 0; j < n; ++j)
                        sum += px[j];
                done += n;
            }
            sink = add ? sum : px[7];
        };
        const std::vector<double> g =
            best_rates(seconds, {[&] { sink = direct_unpack(cmyk.data(), depth); },
                                 [&] { fetch(false); }, [&] { fetch(true); },
                                 [&] {
                                     upd_pxlfwd(u);
                                     std::uint32_t sum = 0;
                                     for (int x = 0; x < WIDTH; ++x)
                                         sum += u->pxlget(u);
                                     sink = sum;
                                 }});
        const double direct = g[0], block = g[1], summed = g[2], chain = g[3];
        std::printf("  depth %2d  direct %9.0f  block %9.0f  ratio %.2f (target <= 2)  "
                    "block+sum %9.0f  ratio %.2f  chain %8.0f  ratio %.2f\n",
                    depth, direct, block, direct / block, summed, direct / summed, chain,
                    direct / chain);
        release(d);
    }
    qm_malloc_release(heap);
    return 0;
}
