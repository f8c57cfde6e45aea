// Colour management: DeviceRGB and DeviceCMYK remaps per second on gray, RGB
// and CMYK memory devices, beside lcms2's cmsDoTransform of the same colours
// between the same profiles (the remap's own share is the ratio's inverse);
// and link get/release at 1, 4 and 8 threads over 10 and 60 links, beside a
// one-pixel cmsDoTransform. The remap loop must make no allocation.
//
//   icc_bench [seconds-per-case]
#include <lcms2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/lib_init.h"
#include "base/memory_heap.h"
#include "color/color_space.h"
#include "color/icc_link.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "stream/iodev.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Calls f in batches of 64 and reads the clock once per batch, which keeps the timer's cost out of
// short calls. f gets a running number from 0 and is called at least 64 times, and the rate uses
// the time really elapsed, not the time asked for.
template <class F>
double per_second(double seconds, F f)
{
    long calls = 0;
    const auto start = clock_type::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 64; ++i)
            f(calls++);
        elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    } while (elapsed < seconds);
    return (double)calls / elapsed;
}

// Heap use at this moment; main takes it before and after the remap loop and compares the two.
unsigned long used_bytes(qm_memory_t *mem)
{
    qm_memory_status_t st;
    qm_memory_status(mem, &st);
    return st.used;
}

// cmsDoTransform of one 16-bit colour per call between the two profiles.
double lcms_rate(const qmicc_profile *src, const qmicc_profile *dst, int nin, double seconds)
{
    // Both profiles are opened from the bytes held in the engine's own profile objects, so lcms2
    // works from the same data.
    cmsHPROFILE s = cmsOpenProfileFromMem(src->buffer, (cmsUInt32Number)src->s.buffer_size);
    cmsHPROFILE d = cmsOpenProfileFromMem(dst->buffer, (cmsUInt32Number)dst->s.buffer_size);
    // Packs the pixel format lcms2 expects: colour space, channel count and 2 bytes per channel.
    // An RGB source with nin = 3 gives 16-bit RGB. nin must match the source profile, while the
    // output count is read from the destination.
    const cmsUInt32Number fin = COLORSPACE_SH(_cmsLCMScolorSpace(cmsGetColorSpace(s))) |
                                CHANNELS_SH(nin) | BYTES_SH(2);
    const cmsUInt32Number nout = cmsChannelsOf(cmsGetColorSpace(d));
    const cmsUInt32Number fout = COLORSPACE_SH(_cmsLCMScolorSpace(cmsGetColorSpace(d))) |
                                 CHANNELS_SH(nout) | BYTES_SH(2);
    // Intent 0 is perceptual. NOCACHE turns off lcms2's one-pixel memory, so a repeated colour is
    // converted again instead of being copied from the last result.
    cmsHTRANSFORM t = cmsCreateTransform(s, fin, d, fout, 0,
                                         cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION |
                                             cmsFLAGS_NOCACHE);
    unsigned short in[4] = {}, out[4];
    const double r = per_second(seconds, [&](long i) {
        // The multipliers change the colour from call to call, and the cast wraps it into 16 bits:
        // i = 68 gives 66436, stored as 900. The remaining channels stay 0.
        in[0] = (unsigned short)(i * 977);
        in[1] = (unsigned short)(i * 31);
        // One pixel per call, so the call overhead is counted, as it is for a remap of a single
        // colour.
        cmsDoTransform(t, in, out, 1);
    });
    cmsDeleteTransform(t);
    cmsCloseProfile(s);
    cmsCloseProfile(d);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_lib_init1(heap) < 0 || qm_iodev_init(heap) < 0)
        return 1;
    qm_state *pgs = qm_state_alloc(heap);
    if (pgs == nullptr || qmicc_init_iccmanager(pgs) < 0)
        return 1;
    qmicc_manager *m = pgs->icc_manager;

    std::printf("remaps per second beside cmsDoTransform of the same colours (%.2f s per case)\n",
                seconds);
    std::printf("%-7s %-11s %12s %12s %7s\n", "device", "space", "remaps/s", "lcms/s", "ratio");
    // Failed remaps and heap growth are counted rather than ending the run, so the table is still
    // printed and the exit status reports them.
    int failures = 0;
    const struct {
        const char *name;
        int depth;
    } devices[] = {{"gray", 8}, {"rgb", 24}, {"cmyk", 32}};
    for (const auto &d : devices) {
        qx_device_memory *dev = nullptr;
        // Depth 32 stands for the CMYK case here, which takes its own prototype and gets its
        // colour description and profile name below.
        const qx_device_memory *proto = d.depth == 32 ? &mem_true32_device
                                                      : qdev_mem_device_for_bits(d.depth);
        if (qm_make_mem_device_with_copydevice(&dev, proto, heap, -1, nullptr) < 0)
            return 1;
        if (d.depth == 32) {
            // The colour description and profile name are filled in before the device is installed
            // in the graphics state.
            dev->color_info = qx_dci_cmyk(32, 255, 256);
            std::snprintf(dev->color_info.icc_profile, sizeof dev->color_info.icc_profile, "%s",
                          "default_cmyk.icc");
        }
        if (qm_setdevice_no_init(pgs, dev) < 0)
            return 1;
        for (int space = 0; space < 2; ++space) {
            // Warm the link and the device profile, then count.
            auto set = [&](long i) {
                // v steps through 255 values from 0 to 254/255 and then starts over: i = 51 gives
                // v = 0.2 and 1 - v = 0.8. Neighbouring calls therefore never set the same colour.
                const float v = (float)(i % 255) / 255.0f;
                return space == 0 ? qm_setrgbcolor(pgs, v, 0.5, 1 - v)
                                  : qm_setcmykcolor(pgs, v, 0.2, 1 - v, 0.1);
            };
            set(0);
            qx_remap_color(pgs);
            // Taken after the warm-up remap, so what the first use allocates and keeps is not
            // charged to the loop.
            const unsigned long before = used_bytes(heap);
            // The timed body sets the colour and then remaps it, so the reported rate includes the
            // cost of setting it.
            const double remaps = per_second(seconds, [&](long i) {
                set(i);
                if (qx_remap_color(pgs) < 0)
                    ++failures;
            });
            const unsigned long after = used_bytes(heap);
            // Compares net use, so memory the loop kept shows up here. The difference is printed
            // as signed, and a drop would appear as a negative number.
            if (after != before) {
                std::printf("remapping allocated %ld bytes\n", (long)(after - before));
                ++failures;
            }
            // The source follows the space being set and the destination is the installed device's
            // own profile, so the lcms2 figure is for the same conversion.
            const qmicc_profile *src = qmicc_prof(space == 0 ? m->default_rgb : m->default_cmyk);
            const qmicc_profile *dst = qmicc_prof(pgs->device->device_icc_profile);
            const double lcms = lcms_rate(src, dst, space == 0 ? 3 : 4, seconds);
            std::printf("%-7s %-11s %12.0f %12.0f %7.3f\n", d.name,
                        space == 0 ? "DeviceRGB" : "DeviceCMYK", remaps, lcms, remaps / lcms);
        }
    }

    // Link get/release through the shared cache.
    qmiccmanage_linkcache *cache = qmicc_linkcache(pgs->icc_link_cache);
    qmicc_profile *rgb = qmicc_prof(m->default_rgb), *cmyk = qmicc_prof(m->default_cmyk);
    // The yardstick for the ratios in the second table: RGB to CMYK, the same profile pair the
    // links below are built for.
    const double one_pixel = lcms_rate(rgb, cmyk, 3, seconds);
    std::printf("\nlink get/release per second beside a one-pixel cmsDoTransform (%.0f/s)\n",
                one_pixel);
    std::printf("%7s %6s %14s %7s\n", "threads", "links", "get+release/s", "ratio");
    for (int nlinks : {10, 60}) {
        // Built once before timing; more links than the cache holds keep
        // evicting and rebuilding.
        for (int i = 0; i < nlinks; ++i) {
            // Only the second field varies, and it is what makes the requests differ: i from 0 to
            // nlinks - 1 asks for nlinks different links between the same two profiles.
            const qmicc_rendering_param rp = {0, i, 0};
            qmicc_release_link(qmicc_get_link_cache(cache, rgb, cmyk, &rp, false));
        }
        for (int nthreads : {1, 4, 8}) {
            // Shared by the workers of one table row and made anew for each row, so counts do not
            // carry over.
            std::atomic<long> total{0};
            std::atomic<bool> stop{false};
            std::vector<std::thread> threads;
            for (int t = 0; t < nthreads; ++t)
                threads.emplace_back([&, t] {
                    // Counted locally and added to total once at the end, so the threads do not
                    // contend for the counter while being timed.
                    long n = 0;
                    // Each thread starts at its own number, which spreads them over the links:
                    // with 10 links, thread 7 asks for 7, 8, 9, 0, 1 and so on. Relaxed order is
                    // enough because stop guards no other data.
                    for (long i = t; !stop.load(std::memory_order_relaxed); ++i, ++n) {
                        const qmicc_rendering_param rp = {0, (int)(i % nlinks), 0};
                        qmiccmanage_link *l = qmicc_get_link_cache(cache, rgb, cmyk, &rp, false);
                        // A null link ends this thread early; what it counted so far is still
                        // added to total.
                        if (l == nullptr) {
                            ++failures;
                            break;
                        }
                        // Each successful get is paired with one release, so a worker holds at
                        // most one link at a time.
                        qmicc_release_link(l);
                    }
                    total += n;
                });
            const auto start = clock_type::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            stop = true;
            // Joining comes before total is read, since a worker adds its count only when it
            // leaves its loop.
            for (auto &th : threads)
                th.join();
            // Read after the joins, so the time the workers need to finish their last round is
            // included.
            const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
            // The sum over the threads, set against a single-threaded transform: 8 threads that
            // scaled perfectly would show 8 times the ratio of one.
            const double rate = (double)total.load() / elapsed;
            std::printf("%7d %6d %14.0f %7.3f\n", nthreads, nlinks, rate, rate / one_pixel);
            // Pushes each row out at once, so progress is visible even when the output goes to a
            // pipe.
            std::fflush(stdout);
        }
    }
    qm_state_free_chain(pgs);
    return failures == 0 ? 0 : 1;
}
