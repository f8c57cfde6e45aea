// The x11 device drawing a page of small rectangles, scattered over the page
// or dense (tiling it), with the backing pixmap only and with a page buffer
// (MaxBitmap), set beside one XPutImage of the whole page raster and a sync
// in the same run: X requests per page and the time per page as a ratio of
// the time of that one transfer.
//
//   x11_bench [pages]     (DISPLAY, or a private Xvfb when none is set)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "config/iconf.h"
#include "device/device.h"
#include "devices/x11_device.h"
#include "devices/x11_glue.h"

namespace {

// Starts Xvfb on a free display; its pid, or -1.
pid_t start_xvfb(std::string *display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Xvfb reports each display it finds taken; those lines say nothing here.
        if (FILE *null = std::fopen("/dev/null", "w"))
            dup2(fileno(null), 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
               "1280x1024x24", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0)
        return -1;
    *display = ":" + std::string(buf, (size_t)n - (buf[n - 1] == '\n' ? 1 : 0));
    return pid;
}

long all_requests()
{
    long n = 0;
    for (int k = 0; k < XG_REQUEST_KINDS; ++k)
        n += xg_request_count((xg_request)k);
    return n;
}

struct rect {
    int x, y;
};

}  // namespace

int main(int argc, char **argv)
{
    const int pages = argc > 1 ? std::atoi(argv[1]) : 20;
    pid_t xvfb = -1;
    if (std::getenv("DISPLAY") == nullptr) {
        std::string display;
        xvfb = start_xvfb(&display);
        if (xvfb < 0) {
            std::fprintf(stderr, "x11_bench: no DISPLAY and Xvfb did not start\n");
            return 1;
        }
        setenv("DISPLAY", display.c_str(), 1);
    }
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    const int W = 612, H = 792;

    // The peer: one XPutImage of the page raster and a sync.
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr)
        return 1;
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, W, H, 0, 0, 0);
    XMapWindow(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    std::vector<char> raster((size_t)W * H * 4, 0x40);
    XImage *im = XCreateImage(dpy, DefaultVisual(dpy, 0), (unsigned)DefaultDepth(dpy, 0), ZPixmap,
                              0, raster.data(), W, H, 32, 0);
    XSync(dpy, False);
    double put_time = 0;
    for (int i = 0; i < pages; ++i)
        put_time += benchtiming::timed([&] {
            XPutImage(dpy, win, gc, im, 0, 0, 0, 0, W, H);
            XSync(dpy, False);
        });
    put_time /= pages;

    std::mt19937 rng(53);
    std::vector<rect> scattered, dense;
    for (int i = 0; i < 2000; ++i)
        scattered.push_back({(int)(rng() % (W - 10)), (int)(rng() % (H - 10))});
    for (int y = 0; y + 10 <= H; y += 10)
        for (int x = 0; x + 10 <= W; x += 10)
            dense.push_back({x, y});

    std::printf("page %dx%d, one XPutImage of the raster and a sync: %.3f ms\n", W, H,
                put_time * 1e3);
    std::printf("%-10s %-9s %8s %10s %10s %12s\n", "drawing", "buffer", "rects", "requests",
                "copies", "time/put");
    for (const auto *set : {&scattered, &dense}) {
        for (long max_bitmap : {0L, 50000000L}) {
            qx_device *dev = nullptr;
            if (qm_copydevice(&dev, &qdev_x11_device, heap) < 0)
                return 1;
            qx_device_set_resolution(dev, 72, 72);
            qx_device_set_width_height(dev, W, H);
            static_cast<qx_device_X *>(dev)->MaxBitmap = max_bitmap;
            if (qm_opendevice(dev) < 0)
                return 1;
            const qx_color_value black[3] = {0, 0, 0}, white[3] = {65535, 65535, 65535};
            const qx_color_index b = dev->procs.map_rgb_color(dev, black);
            const qx_color_index w = dev->procs.map_rgb_color(dev, white);
            xg_reset_request_counts();
            const double t = benchtiming::timed([&] {
                for (int p = 0; p < pages; ++p) {
                    dev->procs.fill_rectangle(dev, 0, 0, W, H, w);
                    for (const rect &r : *set)
                        dev->procs.fill_rectangle(dev, r.x, r.y, 10, 10, b);
                    dev->procs.sync_output(dev);
                }
            });
            std::printf(
                "%-10s %-9s %8zu %10.1f %10.1f %12.2f\n", set == &scattered ? "scattered" : "dense",
                max_bitmap ? "MaxBitmap" : "pixmap", set->size(), (double)all_requests() / pages,
                (double)(xg_request_count(XG_COPY_AREA) + xg_request_count(XG_PUT_IMAGE)) / pages,
                t / pages / put_time);
            qm_closedevice(dev);
            rc_decrement(dev, "x11_bench");
        }
    }
    im->data = nullptr;
    XDestroyImage(im);
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
    qm_malloc_release(heap);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return 0;
}
