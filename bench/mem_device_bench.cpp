// Throughput of the memory devices' fill_rectangle and copy_mono at 1, 8, 24
// and 32 bits per pixel, in destination bytes per second, set beside memset
// and memcpy of the same bytes: the ratio says how near each procedure comes
// to the memory-bandwidth limit.
//
//   mem_device_bench [width height seconds-per-case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/memory_heap.h"
#include "device/mem_device.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Runs f until at least `seconds` have passed; bytes per second.
template <class F>
double rate(double seconds, double bytes_per_call, F f)
{
    // Also the argument of f, which lets a case vary its colour, offset or fill byte from call to
    // call.
    long calls = 0;
    const auto start = clock_type::now();
    double elapsed = 0;
    // Runs f at least once, even for a limit of 0. The last call may overshoot the limit, so the
    // rate divides by the time really taken.
    do {
        f(calls);
        ++calls;
        elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    } while (elapsed < seconds);
    return bytes_per_call * (double)calls / elapsed;
}

// Volatile, so the stores to it must happen and the compiler cannot drop the memset and memcpy as
// unused.
volatile byte sink;

}  // namespace

int main(int argc, char **argv)
{
    const int width = argc > 1 ? std::atoi(argv[1]) : 2048;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1024;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 0.5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr)
        return 1;

    // A 1-bit source of random bits, one row per destination row.
    const int sraster = (width + 31) / 32 * 4;
    // Source rows are padded to 32 bits: 2048 pixels take 256 bytes, 2049 take 260.
    std::vector<byte> src((size_t)sraster * height);
    std::mt19937 rng(1);
    for (byte &b : src)
        b = (byte)rng();

    std::printf("%dx%d pixels, %.2f s per case; MB/s and the ratio to memset / memcpy\n", width,
                height, seconds);
    std::printf("%5s  %-22s %10s %10s %7s\n", "depth", "procedure", "MB/s", "mem MB/s", "ratio");
    for (int depth : {1, 8, 24, 32}) {
        qx_device_memory dev{};
        qm_make_mem_device(&dev, qdev_mem_device_for_bits(depth), heap, -1, nullptr);
        // Size and bitmap memory are set before the device is opened; its raster is read
        // afterwards.
        dev.width = width;
        dev.height = height;
        dev.bitmap_memory = heap;
        if (qm_opendevice(&dev) < 0) {
            std::printf("cannot open a %d-bit device\n", depth);
            return 1;
        }
        // Whole rows including any padding; the baselines below handle the same number of bytes.
        const double bytes = (double)dev.raster * height;
        std::vector<byte> scratch((size_t)bytes), scratch2((size_t)bytes, 1);
        const double set = rate(seconds, bytes, [&](long i) {
            std::memset(scratch.data(), (int)(i & 0xff), scratch.size());
            sink = scratch[(size_t)i % scratch.size()];
        });
        const double cpy = rate(seconds, bytes, [&](long i) {
            std::memcpy(scratch.data(), scratch2.data(), scratch.size());
            sink = scratch[(size_t)i % scratch.size()];
        });
        // The mask cuts the colours to the depth: 8 bits leave 0x56 and 0xba. At 1 bit both would
        // become 0, so 0 and 1 are given outright. The 64-bit constant keeps the shift by 32
        // defined.
        const qx_color_index colors[2] = {depth == 1 ? 0 : 0x123456 & ((1ull << depth) - 1),
                                          depth == 1 ? 1 : 0xfedcba & ((1ull << depth) - 1)};
        auto report = [&](const char *what, double r, double base) {
            std::printf("%5d  %-22s %10.0f %10.0f %7.2f\n", depth, what, r / 1e6, base / 1e6,
                        r / base);
        };
        // The colour alternates between calls, so a fill does not repeat the value already in the
        // bitmap.
        report("fill_rectangle",
               rate(seconds, bytes,
                    [&](long i) {
                        dev.procs.fill_rectangle(&dev, 0, 0, width, height, colors[i & 1]);
                    }),
               set);
        // Leaves out the first and last pixel, so at 1 bit per pixel the fill starts inside a byte
        // and must preserve a neighbouring bit.
        report("fill_rectangle 1..w-1",
               rate(seconds, bytes,
                    [&](long i) {
                        dev.procs.fill_rectangle(&dev, 1, 0, width - 2, height, colors[i & 1]);
                    }),
               set);
        // The source offset cycles through 0 to 7 bits, and the width is cut by 8 to stay within
        // the row: 7 + 2040 = 2047 of 2048 bits.
        report("copy_mono opaque",
               rate(seconds, bytes,
                    [&](long i) {
                        dev.procs.copy_mono(&dev, src.data(), (int)(i & 7), sraster, 0, 0, 0,
                                            width - 8, height, colors[i & 1], colors[(i + 1) & 1]);
                    }),
               cpy);
        // With qx_no_color_index for the zero bits, only the pixels under one bits are painted.
        report("copy_mono one colour",
               rate(seconds, bytes,
                    [&](long i) {
                        dev.procs.copy_mono(&dev, src.data(), 0, sraster, 0, 0, 0, width, height,
                                            qx_no_color_index, colors[i & 1]);
                    }),
               cpy);
        qx_device_free_local(&dev);
    }
    // Comes last, as the devices took their bitmaps from this heap.
    qm_malloc_release(heap);
    return 0;
}
