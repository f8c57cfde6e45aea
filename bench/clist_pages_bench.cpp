// Banded against full-page rendering of the same page: a letter page of
// rectangles, text-like bitmaps, a colour image strip, filled curved paths
// and thick strokes drawn on an RGB
// printer at 300 and 600 dpi, held as a full-page buffer, as a command list
// over scratch band files and over in-memory band files, then read back
// line by line as a printer driver does. Prints each time and the banded /
// full-page ratios, in one run.
//
//   clist_pages_bench [repeats]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "clist/clist_writer.h"
#include "config/iconf.h"
#include "device/prn_device.h"
#include "gfx/path.h"

namespace {

// Keeps the high byte of each 16-bit component and packs them as 0xRRGGBB, so {65535, 0x8000, 0}
// gives 0xff8000.
qx_color_index map_rgb(qx_device *, const qx_color_value cv[])
{
    return ((qx_color_index)(cv[0] >> 8) << 16) | ((cv[1] >> 8) << 8) | (cv[2] >> 8);
}
// Multiplying by 257 repeats the byte in both halves, so 0xff becomes 65535 and 0x80 becomes
// 0x8080, and map_rgb gives the same index back.
int map_rgb_back(qx_device *, qx_color_index c, qx_color_value rgb[3])
{
    rgb[0] = (qx_color_value)((c >> 16 & 0xff) * 257);
    rgb[1] = (qx_color_value)((c >> 8 & 0xff) * 257);
    rgb[2] = (qx_color_value)((c & 0xff) * 257);
    return 0;
}
// Nothing is printed, since run reads the page back itself.
int no_print(qx_device_printer *, FILE *) { return 0; }
const qx_device_procs procs = qdev_prn_procs(map_rgb, map_rgb_back);

// The order matters: main casts 0, 1 and 2 to these values and prints its columns in the same
// order.
enum class storage { full, file, memory };

// Seconds to draw and read back one page. Opening the device, building the paths and closing are
// left out of the time, and a device that does not open ends the program.
double run(qm_memory_t *mem, int dpi, storage kind)
{
    const qx_device_printer proto =
        qdev_prn_device_body(sizeof(qx_device_printer), &procs, "clistbench", 85, 110, (float)dpi,
                             (float)dpi, 0, 0, 0, 0, qx_dci_rgb(24, 255, 256), no_print);
    qx_device *dev = nullptr;
    if (qm_copydevice(&dev, &proto, mem) < 0)
        std::exit(1);
    qx_device_printer *p = static_cast<qx_device_printer *>(dev);
    p->space_params.banding_type = kind == storage::full ? QX_BANDING_NEVER : QX_BANDING_ALWAYS;
    // Room for the whole page: at 600 dpi it takes 5100 x 6600 x 3 bytes, about 101 MB.
    if (kind == storage::full)
        p->space_params.MaxBitmap = 1 << 30;
    if (qm_opendevice(p) < 0)
        std::exit(1);
    // Opening has already set the command list up with its default files, so it is closed,
    // switched to in-memory files and opened again. The cast relies on banding having been forced
    // above.
    if (kind == storage::memory) {
        qx_device_clist *cdev = (qx_device_clist *)p;
        clist_close(cdev);
        clist_init_io_procs(cdev, true);
        if (clist_open(cdev) < 0)
            std::exit(1);
    }
    // s is 4 at 300 dpi and 8 at 600, so whatever is scaled by it keeps its size on paper. The
    // glyph bitmaps stay 60 x 24 pixels.
    const int W = dev->width, H = dev->height, s = dpi / 75;
    std::vector<byte> glyph(8 * 24), strip((size_t)300 * s * 3 * 40 * s);
    for (size_t i = 0; i < glyph.size(); ++i)
        glyph[i] = (byte)(i * 73 + 5);
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = (byte)(i * 13);
    const uint raster = qx_device_raster(p, false);
    std::vector<byte> line(raster);
    // Curved shapes and zigzag lines spread over the page, in pure colours.
    qm_imager_state pis = clist_imager_state_initial;
    pis.memory = mem;
    // The path points below are already in device pixels, so this scale matters for the line
    // width, not for the shapes.
    const qm_matrix m = {(float)s, 0, 0, (float)s, 0, 0};
    qm_matrix_fixed_from_matrix(&pis.ctm, &m);
    pis.line_params.half_width = 3;
    qx_path shapes, lines;
    qx_path_init_local(&shapes, mem);
    qx_path_init_local(&lines, mem);
    for (int i = 0; i < 40; ++i) {
        // The first centre is the page corner, so some shapes reach beyond the page.
        const fixed cx = int2fixed((i * 131) % W), cy = int2fixed((i * 89) % H);
        const fixed r = int2fixed(20 * s + i % 7 * 5 * s);
        qx_path_add_point(&shapes, cx + r, cy);
        qx_path_add_curve(&shapes, cx + r, cy + r, cx - r, cy + r, cx - r, cy);
        qx_path_add_curve(&shapes, cx - r, cy - r / 2, cx, cy - 2 * r, cx + r, cy);
        qx_path_close_subpath(&shapes);
        qx_path_add_point(&lines, cx, cy);
        // Odd steps go 40 * s down and even ones return to cy, which makes the zigzag; the subpath
        // stays open.
        for (int k = 1; k <= 6; ++k)
            qx_path_add_line(&lines, cx + int2fixed(15 * s * k), cy + int2fixed((k % 2) * 40 * s));
    }
    const qx_fill_params fparams{qx_rule_winding_number, {128, 128}, 1.0f};
    const qx_stroke_params sparams{1.0f, 0};
    qx_device_color blue, black;
    set_nonclient_dev_color(&blue, 0x3366cc);
    set_nonclient_dev_color(&black, 0);
    const double t = benchtiming::timed([&] {
        p->procs.fill_rectangle(p, 0, 0, W, H, 0xffffff);
        // Some rectangles overlap the page edge: at 300 dpi number 26 starts at x = 2522 of 2550
        // and is 160 wide.
        for (int i = 0; i < 400; ++i)
            p->procs.fill_rectangle(p, (i * 97) % W, (i * 61) % H, 40 * s, 12 * s,
                                    (qx_color_index)(i * 0x10307));
        // Both resolutions get 25 rows of 31 bitmaps. Zero bits have no colour and leave what is
        // below them visible.
        for (int y = 40 * s; y + 24 < H - 40 * s; y += 30 * s)
            for (int x = 40 * s; x + 64 < W - 40 * s; x += 18 * s)
                p->procs.copy_mono(p, glyph.data(), 0, 8, qx_no_bitmap_id, x, y, 60, 24,
                                   qx_no_color_index, 0);
        p->procs.copy_color(p, strip.data(), 0, 300 * s * 3, qx_no_bitmap_id, 50 * s, 300 * s,
                            300 * s, 40 * s);
        p->procs.fill_path(p, &pis, &shapes, &fparams, &blue, nullptr);
        p->procs.stroke_path(p, &pis, &lines, &sparams, &black, nullptr);
        // Reading belongs in the timed part, because a banded page is held as commands and its
        // lines must still be made from them.
        for (int y = 0; y < H; ++y)
            qdev_prn_get_lines(p, y, 1, line.data(), raster, nullptr, nullptr, nullptr);
    });
    qx_path_free(&shapes, "clist_pages_bench");
    qx_path_free(&lines, "clist_pages_bench");
    // The device is closed before its reference is dropped; dev must not be used after that.
    qm_closedevice(dev);
    qx_device_retain(dev, false);
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    qm_malloc_memory_t *heap = qm_malloc_init();
    qm_config_lib_init(heap);
    std::printf("%-6s %10s %10s %10s %12s %12s\n", "dpi", "full s", "file s", "memory s",
                "file/full", "memory/full");
    for (int dpi : {300, 600}) {
        // Starting values above any real time; with zero repeats they are printed as they are.
        double best[3] = {1e9, 1e9, 1e9};
        // The three kinds take turns within each repeat, so a change of machine load touches all
        // of them, and the fastest run of each counts.
        for (int r = 0; r < repeats; ++r)
            for (int k = 0; k < 3; ++k) {
                const double t = run(heap, dpi, (storage)k);
                best[k] = t < best[k] ? t : best[k];
            }
        std::printf("%-6d %10.3f %10.3f %10.3f %12.2f %12.2f\n", dpi, best[0], best[1], best[2],
                    best[1] / best[0], best[2] / best[0]);
    }
    return 0;
}
