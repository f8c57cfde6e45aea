// Throughput of colour and 1-bit images: 1000 x 1000 8-bit RGB and CMYK
// images through the ICC road on a 24-bit RGB memory device, beside lcms2's
// cmsDoTransform of the same rows between the same profiles, with the intent
// and flags of qm's links (the ratio is
// the whole image path against the bare colour conversion, each side's
// transform made before its clock starts; the first image, which builds the
// link, is timed apart); and a 1-bit mask
// on a 1-bit memory device at 1x and 3x, and an interpolated 8-bit RGB image
// at 0.5x and 3x on the 24-bit device, beside memcpy of the same bytes.
//
//   color_image_bench [seconds-per-case]
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "color/color_space.h"
#include "color/icc_profile.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "image/image_color.h"
#include "image/image_enum_default.h"
#include "image/image_simple.h"
#include "image/image_type1.h"
#include "stream/iodev.h"

namespace {

constexpr int W = 1000, H = 1000;

template <class F>
double rate(double seconds, F f)
{
    long calls = 0;
    const double t0 = benchtiming::now();
    double elapsed = 0;
    do {
        f();
        ++calls;
        elapsed = benchtiming::now() - t0;
    } while (elapsed < seconds);
    return (double)calls / elapsed;
}

volatile byte sink;

int draw(qx_device *dev, qm_state *pgs, const qm_image1_t &im, const qm_matrix &m,
         const std::vector<byte> &data, uint raster, image_render_proc **render)
{
    qx_device_color black;
    set_nonclient_dev_color(&black, 0);
    qx_image_enum_common_t *info = nullptr;
    int code = qx_begin_image1(dev, pgs, &m, &im, nullptr, &black, nullptr, pgs->memory, &info);
    if (code < 0)
        return code;
    *render = static_cast<qx_image_enum *>(info)->render;
    const qx_image_plane_t plane{data.data(), 0, raster};
    int used = 0;
    code = qx_image1_plane_data(info, &plane, im.Height, &used);
    const int end = qx_image_end(info, true);
    return code < 0 ? code : end;
}

// Mpx/s of memcpy of the image's bytes.
double memcpy_mpx(const std::vector<byte> &src, double seconds)
{
    std::vector<byte> copy(src.size());
    const double r = rate(seconds, [&] {
        std::memcpy(copy.data(), src.data(), src.size());
        sink = copy[src.size() / 2];
    });
    return r * W * H / 1e6;
}

// A W x H 8-bit image of the space, unit image matrix.
qm_image1_t color_image(qm_color_space *pcs)
{
    qm_image1_t im;
    std::memset(static_cast<void *>(&im), 0, sizeof im);
    qm_image_t_init_adjust(&im, pcs, false);
    im.Width = W;
    im.Height = H;
    im.BitsPerComponent = 8;
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    return im;
}

// cmsDoTransform of every row, 8 bits a channel, between the two profiles.
double lcms_rows(const qmicc_profile *src, const qmicc_profile *dst, int nin,
                 const std::vector<byte> &data, double seconds)
{
    cmsHPROFILE s = cmsOpenProfileFromMem(src->buffer, (cmsUInt32Number)src->s.buffer_size);
    cmsHPROFILE d = cmsOpenProfileFromMem(dst->buffer, (cmsUInt32Number)dst->s.buffer_size);
    const cmsUInt32Number fin = COLORSPACE_SH(_cmsLCMScolorSpace(cmsGetColorSpace(s))) |
                                CHANNELS_SH(nin) | BYTES_SH(1);
    const cmsUInt32Number nout = cmsChannelsOf(cmsGetColorSpace(d));
    const cmsUInt32Number fout = COLORSPACE_SH(_cmsLCMScolorSpace(cmsGetColorSpace(d))) |
                                 CHANNELS_SH(nout) | BYTES_SH(1);
    // The transform qm's links make: relative colorimetric (the graphics
    // state's default intent), high-resolution precalculation, black-point
    // compensation, no one-colour cache.
    cmsHTRANSFORM t = cmsCreateTransform(s, fin, d, fout, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION |
                                             cmsFLAGS_NOCACHE);
    std::vector<byte> out((size_t)W * nout);
    const double r = rate(seconds, [&] {
        for (int y = 0; y < H; ++y)
            cmsDoTransform(t, data.data() + (size_t)y * W * nin, out.data(), W);
        sink = out[W / 2];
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
    if (heap == nullptr || qm_config_lib_init(heap) < 0 || qm_iodev_init(heap) < 0) {
        std::printf("cannot initialise the library\n");
        return 1;
    }
    qm_state *pgs = qm_state_alloc(heap);
    if (pgs == nullptr || qmicc_init_iccmanager(pgs) < 0) {
        std::printf("cannot make a graphics state with its ICC manager\n");
        return 1;
    }
    qx_device_memory dev{};
    qm_make_mem_device(&dev, qdev_mem_device_for_bits(24), heap, -1, nullptr);
    dev.width = dev.height = 3100;
    dev.bitmap_memory = heap;
    if (qm_opendevice(&dev) < 0 || qmicc_init_device_profile_pis(pgs, &dev) < 0) {
        std::printf("cannot open the 24-bit device\n");
        return 1;
    }
    qx_set_cmap_procs(pgs, &dev);
    std::printf("%dx%d images, %.2f s per case\n", W, H, seconds);
    std::printf("%-30s %10s %10s %9s\n", "case", "Mpx/s", "peer Mpx/s", "ratio");
    for (int space = 0; space < 2; ++space) {
        const int n = space == 0 ? 3 : 4;
        int code = space == 0 ? qm_setrgbcolor(pgs, 0, 0, 0) : qm_setcmykcolor(pgs, 0, 0, 0, 0);
        if (code < 0)
            return 1;
        qm_color_space *pcs = pgs->color[0].color_space;
        // Runs of 4 equal pixels along a ramp.
        std::vector<byte> data((size_t)W * H * n);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int k = 0; k < n; ++k)
                    data[((size_t)y * W + x) * n + k] = (byte)((x / 4 * (k + 1) + y / 4) & 0xff);
        qm_image1_t im = color_image(pcs);
        const qm_matrix m{1, 0, 0, 1, 4, 4};
        image_render_proc *render = nullptr;
        // The first image builds the link (lcms2's side makes its transform
        // before its clock starts too); its time is printed apart.
        const double t0 = benchtiming::now();
        code = draw(&dev, pgs, im, m, data, (uint)(W * n), &render);
        const double first_ms = (benchtiming::now() - t0) * 1e3;
        const double r =
            rate(seconds, [&] { code |= draw(&dev, pgs, im, m, data, (uint)(W * n), &render); });
        if (code < 0) {
            std::printf("error %d\n", code);
            return 1;
        }
        const double peer = lcms_rows(qmicc_prof(pcs->cmm_icc_profile_data),
                                      qmicc_prof(dev.device_icc_profile), n, data, seconds);
        const double mpx = r * W * H / 1e6, pmpx = peer * W * H / 1e6;
        std::printf("%-30s %10.1f %10.1f %9.4f  (first image %.0f ms)%s\n",
                    space == 0 ? "RGB 8-bit, ICC road" : "CMYK 8-bit, ICC road", mpx, pmpx,
                    mpx / pmpx, first_ms,
                    render != image_render_color_icc ? "  (not the ICC road!)" : "");
    }
    // Interpolated RGB images reduced and enlarged on the 24-bit device.
    {
        if (qm_setrgbcolor(pgs, 0, 0, 0) < 0)
            return 1;
        qm_color_space *pcs = pgs->color[0].color_space;
        std::vector<byte> data((size_t)W * H * 3);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = (byte)((i / 3 % W + i % 3 * 40 + i / (3 * W)) & 0xff);
        const double peer_mpx = memcpy_mpx(data, seconds);
        qm_image1_t im = color_image(pcs);
        im.Interpolate = true;
        for (const float s : {0.5f, 3.0f}) {
            const qm_matrix m{s, 0, 0, s, 4, 4};
            image_render_proc *render = nullptr;
            int code = 0;
            const double r = rate(
                seconds, [&] { code |= draw(&dev, pgs, im, m, data, (uint)(W * 3), &render); });
            if (code < 0) {
                std::printf("error %d\n", code);
                return 1;
            }
            const double mpx = r * W * H / 1e6;
            const bool interp = render == image_render_interpolate ||
                                render == image_render_interpolate_icc;
            std::printf("%-30s %10.1f %10.1f %9.4f%s\n",
                        s < 1 ? "Interpolate 0.5x (memcpy peer)" : "Interpolate 3x (memcpy peer)",
                        mpx, peer_mpx, mpx / peer_mpx, interp ? "" : "  (not class 0!)");
        }
    }
    qx_device_free_local(&dev);

    // A 1-bit mask of stripes on a 1-bit device.
    qx_device_memory mono{};
    qm_make_mem_device(&mono, qdev_mem_device_for_bits(1), heap, -1, nullptr);
    mono.width = mono.height = 3100;
    mono.bitmap_memory = heap;
    if (qm_opendevice(&mono) < 0)
        return 1;
    qx_set_cmap_procs(pgs, &mono);
    const uint raster = (W + 7) / 8;
    std::vector<byte> bits((size_t)raster * H);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = (byte)(i % 7 == 0 ? 0xff : i % 3 == 0 ? 0x0f : 0x00);
    const double mono_peer = memcpy_mpx(bits, seconds);
    qm_image1_t mask;
    std::memset(static_cast<void *>(&mask), 0, sizeof mask);
    qm_image_t_init_mask_adjust(&mask, true, false);
    mask.Width = W;
    mask.Height = H;
    mask.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    for (const float s : {1.0f, 3.0f}) {
        const qm_matrix m{s, 0, 0, s, 4, 4};
        image_render_proc *render = nullptr;
        int code = 0;
        const double r =
            rate(seconds, [&] { code |= draw(&mono, pgs, mask, m, bits, raster, &render); });
        if (code < 0)
            return 1;
        const double mpx = r * W * H / 1e6;
        std::printf("%-30s %10.1f %10.1f %9.4f%s\n",
                    s == 1 ? "1-bit mask 1x (memcpy peer)" : "1-bit mask 3x (memcpy peer)", mpx,
                    mono_peer, mpx / mono_peer,
                    render != image_render_simple ? "  (not class 1!)" : "");
    }
    qx_device_free_local(&mono);
    qm_state_free(pgs);
    qm_malloc_release(heap);
    return 0;
}
