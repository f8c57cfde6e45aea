// Transparency arithmetic: megapixels a second of pixel compositing (Normal
// at alpha 128, Multiply, Luminosity) and of composing one group over a
// 150-dpi letter page in RGB, beside cairo compositing the same images with
// OVER (paint_with_alpha), MULTIPLY and HSL_LUMINOSITY in the same run. The
// ratio is ours over cairo's (above 1: faster).
//
//   transparency_bench [repeats]
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "transparency/pdf14.h"

namespace {

constexpr int W = 1275, H = 1650;  // letter at 150 dpi

// Deterministic image bytes.
std::vector<byte> pattern(std::size_t n, unsigned seed)
{
    std::vector<byte> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = (byte)(seed >> 16);
    }
    return v;
}

// Chunky RGBA pixels, alpha set to a.
std::vector<byte> rgba(unsigned seed, byte a)
{
    std::vector<byte> v = pattern((std::size_t)W * H * 4, seed);
    for (std::size_t i = 3; i < v.size(); i += 4)
        v[i] = a;
    return v;
}

// The same pixels as premultiplied ARGB32 words for cairo.
std::vector<std::uint32_t> argb(const std::vector<byte> &px)
{
    std::vector<std::uint32_t> out(px.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned a = px[4 * i + 3];
        auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
        out[i] = (a << 24) | (pm(px[4 * i]) << 16) | (pm(px[4 * i + 1]) << 8) | pm(px[4 * i + 2]);
    }
    return out;
}

double ours_pixels(qm_blend_mode_t mode, const std::vector<byte> &src, std::vector<byte> dst,
                   int repeats)
{
    const double t = benchtiming::timed([&] {
        for (int r = 0; r < repeats; ++r)
            for (std::size_t i = 0; i < dst.size(); i += 4)
                art_pdf_composite_pixel_alpha_8(&dst[i], &src[i], 3, mode, &rgb_blending_procs);
    });
    volatile byte sink = dst[dst.size() / 2];
    (void)sink;
    return (double)W * H * repeats / t / 1e6;
}

double cairo_pixels(cairo_operator_t op, const std::vector<byte> &src,
                    const std::vector<byte> &dst_px, int repeats)
{
    std::vector<std::uint32_t> s = argb(src), d = argb(dst_px);
    // The source is painted at alpha 128 / 255: its pixels are opaque.
    for (std::uint32_t &p : s)
        p |= 0xff000000u;
    cairo_surface_t *ss = cairo_image_surface_create_for_data((unsigned char *)s.data(),
                                                              CAIRO_FORMAT_ARGB32, W, H, W * 4);
    cairo_surface_t *ds = cairo_image_surface_create_for_data((unsigned char *)d.data(),
                                                              CAIRO_FORMAT_ARGB32, W, H, W * 4);
    cairo_t *cr = cairo_create(ds);
    cairo_set_operator(cr, op);
    cairo_set_source_surface(cr, ss, 0, 0);
    const double t = benchtiming::timed([&] {
        for (int r = 0; r < repeats; ++r)
            cairo_paint_with_alpha(cr, 128.0 / 255.0);
        cairo_surface_flush(ds);
    });
    cairo_destroy(cr);
    cairo_surface_destroy(ds);
    cairo_surface_destroy(ss);
    return (double)W * H * repeats / t / 1e6;
}

// One isolated group of the page's size composed at opacity 128 onto the
// page: the group's planes are filled from the image, then popped.
double ours_group(qm_memory_t *mem, const std::vector<byte> &src, const std::vector<byte> &dst,
                  int repeats)
{
    const qm_int_rect r = {{0, 0}, {W, H}};
    pdf14_ctx *ctx = pdf14_ctx_new(&r, 3, {.additive = true}, mem);
    if (ctx == nullptr)
        return 0;
    auto fill = [](pdf14_buf *buf, const std::vector<byte> &px) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int k = 0; k < 4; ++k)
                    buf->data[(size_t)k * buf->planestride + (size_t)y * buf->rowstride + x] =
                        px[((size_t)y * W + x) * 4 + k];
        buf->dirty = {{0, 0}, {W, H}};
    };
    fill(ctx->stack, dst);
    double total = 0;
    for (int i = 0; i < repeats; ++i) {
        pdf14_push_transparency_group(ctx, &r, {.isolated = true, .alpha = 128}, 3);
        fill(ctx->stack, src);
        total += benchtiming::timed([&] {
            pdf14_pop_transparency_group(nullptr, ctx, &rgb_blending_procs, 3, nullptr, nullptr);
        });
    }
    pdf14_ctx_free(ctx);
    return (double)W * H * repeats / total / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr)
        return 1;
    const std::vector<byte> page = rgba(1, 255);
    const std::vector<byte> half = rgba(2, 128);
    const std::vector<byte> opaque = rgba(2, 255);

    std::printf("%-26s %10s %10s %8s\n", "case (1275 x 1650 RGB)", "ours Mpx/s", "cairo", "ratio");
    struct Case {
        const char *name;
        qm_blend_mode_t mode;
        cairo_operator_t op;
    };
    const Case cases[] = {
        {"Normal, alpha 128", BLEND_MODE_Normal, CAIRO_OPERATOR_OVER},
        {"Multiply, alpha 128", BLEND_MODE_Multiply, CAIRO_OPERATOR_MULTIPLY},
        {"Luminosity, alpha 128", BLEND_MODE_Luminosity, CAIRO_OPERATOR_HSL_LUMINOSITY}};
    for (const Case &c : cases) {
        const double ours = ours_pixels(c.mode, half, page, repeats);
        const double theirs = cairo_pixels(c.op, opaque, page, repeats);
        std::printf("%-26s %10.1f %10.1f %8.2f\n", c.name, ours, theirs, ours / theirs);
    }
    const double ours = ours_group(heap, opaque, page, repeats);
    const double theirs = cairo_pixels(CAIRO_OPERATOR_OVER, opaque, page, repeats);
    std::printf("%-26s %10.1f %10.1f %8.2f\n", "group compose, opacity 128", ours, theirs,
                ours / theirs);
    qm_malloc_release(heap);
    return 0;
}
