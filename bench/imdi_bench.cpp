// The integer interpolation kernels beside lcms2 in the same run: accuracy
// against a double-precision reference, pixels per second of imdi_k16 (8-bit
// 3 -> 4) and imdi_k114 (16-bit 3 -> 4) against cmsDoTransform through a
// device link holding the same 17-point grid, and the build time of new_imdi
// against cmsCreateTransform. Results are ratios; times only beside them.
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../tests/unit/interpolation/imdi_reference.h"  // the tests' reference
#include "interpolation/imdi.h"
#include "interpolation/imdi_kernels.h"

using namespace qx_interp;
using imdi_test::identity_curve;

namespace {

using clock_type = std::chrono::steady_clock;
// The steady clock never runs backwards, so a change of the system time cannot make an interval
// negative.
double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The benchmark transform: 3 -> 4, (1 - c0, 1 - c1, 1 - c2, product).
void cmyk_grid(void *, double *out, const double *in)
{
    // The first three outputs are linear in the input and the fourth is a product, so an input of
    // (0.5, 0.5, 0.5) gives (0.5, 0.5, 0.5, 0.125). Inputs in 0..1 keep the outputs in 0..1.
    out[0] = 1 - in[0];
    out[1] = 1 - in[1];
    out[2] = 1 - in[2];
    out[3] = (1 - in[0]) * (1 - in[1]) * (1 - in[2]);
}

// An n -> n transform for the build-time comparison.
struct square_ctx {
    // Used for both the input and the output channel count; sample16 has room for at most 8.
    int n;
};
void square_grid(void *ctx, double *out, const double *in)
{
    const int n = static_cast<square_ctx *>(ctx)->n;
    // The index wraps, so with n = 3 output 2 reads in[2] and in[0]. The sum equals 0.5 * (1 - a *
    // (1 - b)) for a channel a and its neighbour b, which stays within 0..0.5 for inputs in 0..1.
    for (int i = 0; i < n; ++i)
        out[i] = 0.5 * (1 - in[i]) + 0.5 * in[(i + 1) % n] * in[i];
}

// Carries a grid function and its channel counts through the single cargo pointer that lcms2 hands
// to a sampler.
struct sampler_ctx {
    imdi_grid_fn fn;
    void *ctx;
    int n_in, n_out;
};
// Adapts an imdi_grid_fn to lcms2's 16-bit sampler: the node's coordinates are scaled to 0..1, the
// function runs in double precision, and its results are clamped before rounding so that a value
// outside 0..1 cannot wrap in the 16-bit cast.
int sample16(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo)
{
    const auto *s = static_cast<const sampler_ctx *>(cargo);
    // Eight entries cover the widest link built here, 8 -> 8; a wider one needs larger arrays.
    double x[8], v[8];
    for (int e = 0; e < s->n_in; ++e)
        x[e] = in[e] / 65535.0;
    s->fn(s->ctx, v, x);
    for (int i = 0; i < s->n_out; ++i)
        out[i] = cmsUInt16Number(imdi_test::rnd(imdi_test::clamp01(v[i]) * 65535));
    // A zero return would make lcms2 abandon the sampling.
    return 1;
}

// lcms2's own allocator refuses blocks over 512 MB, less than the 8 -> 8
// 9-point CLUT needs; the build-time context allocates from malloc instead.
void *big_malloc(cmsContext, cmsUInt32Number size) { return std::malloc(size ? size : 1); }
void big_free(cmsContext, void *p) { std::free(p); }
void *big_realloc(cmsContext, void *p, cmsUInt32Number size) { return std::realloc(p, size); }
// Raising a size of 0 to 1 keeps a null result meaning failure, since the C library may answer a
// zero-size request with null.
void *big_malloc_zero(cmsContext, cmsUInt32Number size) { return std::calloc(1, size ? size : 1); }
void *big_calloc(cmsContext, cmsUInt32Number num, cmsUInt32Number size)
{
    return std::calloc(num ? num : 1, size ? size : 1);
}
// On a failed allocation the copy is skipped and null goes back to lcms2.
void *big_dup(cmsContext, const void *org, cmsUInt32Number size)
{
    void *p = std::malloc(size ? size : 1);
    if (p)
        std::memcpy(p, org, size);
    return p;
}
// The entries are positional and must keep lcms2's order: malloc, free, realloc, zeroed malloc,
// calloc, dup. All six work on the C heap, so a block from one of them can be resized or freed by
// another.
cmsPluginMemHandler big_memory = {
    {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, nullptr},
    big_malloc,
    big_free,
    big_realloc,
    big_malloc_zero,
    big_calloc,
    big_dup,
};

// A device link whose pipeline is one CLUT of res points sampling fn.
cmsHPROFILE make_link(cmsContext lc, int n_in, int n_out, int res, cmsColorSpaceSignature in_space,
                      cmsColorSpaceSignature out_space, imdi_grid_fn fn, void *ctx)
{
    // The null table argument leaves the CLUT nodes to be filled by the sampler below. With no
    // curves or matrices around it, the pipeline does nothing but interpolate.
    cmsPipeline *pl = cmsPipelineAlloc(lc, cmsUInt32Number(n_in), cmsUInt32Number(n_out));
    cmsStage *clut = cmsStageAllocCLut16bit(lc, cmsUInt32Number(res), cmsUInt32Number(n_in),
                                            cmsUInt32Number(n_out), nullptr);
    // May live on the stack because the sampling finishes before cmsStageSampleCLut16bit returns.
    sampler_ctx sc{fn, ctx, n_in, n_out};
    // The tests run in order, so a failed allocation is never sampled. Once inserted, the stage
    // belongs to the pipeline and is freed with it.
    if (!pl || !clut || !cmsStageSampleCLut16bit(clut, sample16, &sc, 0) ||
        !cmsPipelineInsertStage(pl, cmsAT_BEGIN, clut)) {
        std::fprintf(stderr, "imdi_bench: cannot build the lcms2 pipeline\n");
        std::exit(1);
    }
    cmsHPROFILE link = cmsCreateProfilePlaceholder(lc);
    // The version is set before the tag is written because lcms2 chooses the tag's stored type
    // from it.
    cmsSetProfileVersion(link, 4.3);
    cmsSetDeviceClass(link, cmsSigLinkClass);
    cmsSetColorSpace(link, in_space);
    cmsSetPCS(link, out_space);
    cmsSetHeaderRenderingIntent(link, INTENT_PERCEPTUAL);
    if (!cmsWriteTag(link, cmsSigAToB0Tag, pl)) {
        std::fprintf(stderr, "imdi_bench: cannot write the device link\n");
        std::exit(1);
    }
    // The profile keeps its own copy of the pipeline, so this one can go; the caller must close
    // the returned link.
    cmsPipelineFree(pl);
    return link;
}

// A device link describes the whole path from input to output, hence the null second profile.
// Failure ends the program, so callers use the result without testing it.
cmsHTRANSFORM make_transform(cmsContext lc, cmsHPROFILE link, cmsUInt32Number in_fmt,
                             cmsUInt32Number out_fmt, cmsUInt32Number flags)
{
    cmsHTRANSFORM x =
        cmsCreateTransformTHR(lc, link, in_fmt, nullptr, out_fmt, INTENT_PERCEPTUAL, flags);
    if (!x) {
        std::fprintf(stderr, "imdi_bench: cmsCreateTransform failed\n");
        std::exit(1);
    }
    return x;
}

// Collects absolute errors: adding -0.4 and 0.2 gives a maximum of 0.4 and a mean of 0.3.
struct error_stats {
    double max = 0, sum = 0;
    long n = 0;
    void add(double e)
    {
        e = std::fabs(e);
        max = std::max(max, e);
        sum += e;
        ++n;
    }
    double mean() const { return n ? sum / double(n) : 0; }
};

void print_errors(const char *what, const error_stats &e)
{
    std::printf("  %-34s max %.3f  mean %.4f levels\n", what, e.max, e.mean());
}

// Best of a few runs: pixels per second of convert() over npix pixels.
template <class F>
double pixels_per_second(size_t npix, F convert)
{
    // The fastest run is kept because interruptions can only lengthen a run; the huge start value
    // is replaced by the first one.
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const auto t0 = clock_type::now();
        convert();
        best = std::min(best, seconds_since(t0));
    }
    return double(npix) / best;
}

// The errors of imdi and of both lcms2 transforms against the reference, in
// levels of the data's width.
struct accuracy {
    error_stats kernel, lcms_opt, lcms_noopt;
    // Counts values of the imdi kernel alone, not those of lcms2.
    long within2 = 0;

    // Here top is the largest code of T, 255 or 65535, and scales codes to 0..1 and the reference
    // back to levels. The reference is not rounded, so a correctly rounded result still shows up
    // to half a level: 0.125 * 255 = 31.875 against an output of 32 counts as 0.125.
    template <class T>
    void add(const std::vector<T> &in, const std::vector<T> &out, const std::vector<T> &lo,
             const std::vector<T> &ln, double top)
    {
        double x[3], ref[4];
        for (size_t q = 0; q < in.size() / 3; ++q) {
            for (int e = 0; e < 3; ++e)
                x[e] = in[3 * q + e] / top;
            // The reference interpolates on the same 17 points, so the spacing of the grid is not
            // itself counted as an error.
            imdi_test::kuhn_reference(3, 4, 17, cmyk_grid, nullptr, x, ref);
            for (int i = 0; i < 4; ++i) {
                const double want = ref[i] * top;
                const double d = out[4 * q + i] - want;
                kernel.add(d);
                within2 += std::fabs(d) <= 2.0;
                lcms_opt.add(lo[4 * q + i] - want);
                lcms_noopt.add(ln[4 * q + i] - want);
            }
        }
    }
    void print(const char *title, const char *name) const
    {
        std::printf("%s\n", title);
        print_errors(name, kernel);
        std::printf("  %-34s %ld of %ld values within 2 levels\n", "", within2, kernel.n);
        print_errors("lcms2 default optimisation", lcms_opt);
        print_errors("lcms2 cmsFLAGS_NOOPTIMIZE", lcms_noopt);
    }
};

// Converts in through the kernel and both transforms and adds the errors.
template <class T>
void compare(accuracy &acc, imdi *s, cmsHTRANSFORM opt, cmsHTRANSFORM noopt,
             const std::vector<T> &in, double top)
{
    // T must match the sample width of the kernel and of both transforms, as the buffers are
    // passed as untyped pointers. Counts are in pixels, not bytes: three samples in and four out.
    const size_t npix = in.size() / 3;
    std::vector<T> out(4 * npix), lo(4 * npix), ln(4 * npix);
    const void *inp[1] = {in.data()};
    void *outp[1] = {out.data()};
    s->kernel(s, outp, inp, unsigned(npix));
    cmsDoTransform(opt, in.data(), lo.data(), cmsUInt32Number(npix));
    cmsDoTransform(noopt, in.data(), ln.data(), cmsUInt32Number(npix));
    acc.add(in, out, lo, ln, top);
}

void accuracy_8bit(imdi *k16, cmsHTRANSFORM lcms_opt, cmsHTRANSFORM lcms_noopt)
{
    // All 2^24 pixels, one red value at a time.
    accuracy acc;
    // One red value makes a batch of 65,536 pixels, so the input takes 196,608 bytes instead of
    // about 50 MB for the whole cube.
    std::vector<uint8_t> in(3 * 65536);
    for (int r = 0; r < 256; ++r) {
        for (int q = 0; q < 65536; ++q) {
            // The high byte of q is green and the low byte blue: q = 0x1234 gives green 0x12 and
            // blue 0x34.
            in[3 * q] = uint8_t(r);
            in[3 * q + 1] = uint8_t(q >> 8);
            in[3 * q + 2] = uint8_t(q);
        }
        compare(acc, k16, lcms_opt, lcms_noopt, in, 255.0);
    }
    acc.print("accuracy, 8-bit 3 -> 4, res 17, all 2^24 pixels, 8-bit levels:", "imdi_k16");
}

void accuracy_16bit(imdi *k114, cmsHTRANSFORM lcms_opt, cmsHTRANSFORM lcms_noopt)
{
    // The fixed seed gives the same pixels in every run, so error figures can be compared between
    // builds.
    std::mt19937 rng(16);
    std::vector<uint16_t> in(3 * 1000000);
    for (auto &v : in)
        v = uint16_t(rng());
    accuracy acc;
    compare(acc, k114, lcms_opt, lcms_noopt, in, 65535.0);
    acc.print("accuracy, 16-bit 3 -> 4, res 17, 10^6 random pixels, 16-bit levels:", "imdi_k114");
}

void speed(imdi *k16, imdi *k114, cmsHTRANSFORM o8, cmsHTRANSFORM n8, cmsHTRANSFORM o16,
           cmsHTRANSFORM n16)
{
    const size_t npix = 4u << 20;
    std::mt19937 rng(4);
    std::vector<uint8_t> in8(3 * npix), out8(4 * npix);
    std::vector<uint16_t> in16(3 * npix), out16(4 * npix);
    for (auto &v : in8)
        v = uint8_t(rng());
    for (auto &v : in16)
        v = uint16_t(rng());
    // Untyped pointers let one lambda serve both widths; the buffers must fit the kernel that is
    // passed.
    auto run_imdi = [&](imdi *s, void *in, void *out) {
        return pixels_per_second(npix, [&] {
            const void *inp[1] = {in};
            void *outp[1] = {out};
            s->kernel(s, outp, inp, unsigned(npix));
        });
    };
    auto run_lcms = [&](cmsHTRANSFORM x, void *in, void *out) {
        return pixels_per_second(npix, [&] { cmsDoTransform(x, in, out, cmsUInt32Number(npix)); });
    };
    const double i8 = run_imdi(k16, in8.data(), out8.data());
    const double lo8 = run_lcms(o8, in8.data(), out8.data());
    const double ln8 = run_lcms(n8, in8.data(), out8.data());
    const double i16 = run_imdi(k114, in16.data(), out16.data());
    const double lo16 = run_lcms(o16, in16.data(), out16.data());
    const double ln16 = run_lcms(n16, in16.data(), out16.data());
    // The ratios divide pixel rates, so above 1 means imdi is faster: 300 against 100 Mpix/s
    // prints 3.00.
    std::printf("speed, 4 M random pixels, 3 -> 4, res 17 (best of 5):\n");
    std::printf(
        "  imdi_k16  %7.1f Mpix/s: %5.2f x lcms2 default (%6.1f), %5.2f x NOOPTIMIZE (%6.1f)\n",
        i8 / 1e6, i8 / lo8, lo8 / 1e6, i8 / ln8, ln8 / 1e6);
    std::printf(
        "  imdi_k114 %7.1f Mpix/s: %5.2f x lcms2 default (%6.1f), %5.2f x NOOPTIMIZE (%6.1f)\n",
        i16 / 1e6, i16 / lo16, lo16 / 1e6, i16 / ln16, ln16 / 1e6);
}

// Times new_imdi, the sampling of the link and the creation of the transform separately. The
// ratios divide times, so below 1 means new_imdi is faster: 0.2 s against 0.1 s of sampling and
// 0.3 s of creation prints 0.67 and 0.50.
void build_time(cmsContext lc, int n, int res, cmsColorSpaceSignature space, cmsUInt32Number fmt,
                const char *what)
{
    square_ctx ctx{n};
    auto t0 = clock_type::now();
    imdi *s = new_imdi(n, n, imdi_rep_8, 0, imdi_rep_8, 0, res, identity_curve, square_grid,
                       identity_curve, &ctx);
    const double t_imdi = seconds_since(t0);
    if (!s) {
        std::fprintf(stderr, "imdi_bench: new_imdi %s failed\n", what);
        std::exit(1);
    }
    // Released before the lcms2 half starts, so the two sets of tables are not held together.
    s->free_fn(s);
    t0 = clock_type::now();
    cmsHPROFILE link = make_link(lc, n, n, res, space, space, square_grid, &ctx);
    const double t_link = seconds_since(t0);
    t0 = clock_type::now();
    cmsHTRANSFORM x = make_transform(lc, link, fmt, fmt, 0);
    const double t_create = seconds_since(t0);
    cmsDeleteTransform(x);
    cmsCloseProfile(link);
    std::printf("  %-16s new_imdi %8.3f s = %6.2f x cmsCreateTransform (%.3f s), "
                "%6.2f x CLUT sampling + cmsCreateTransform (%.3f s)\n",
                what, t_imdi, t_imdi / t_create, t_create, t_imdi / (t_link + t_create),
                t_link + t_create);
}

}  // namespace

int main()
{
    imdi *k16 = new_imdi(3, 4, imdi_rep_8, 0, imdi_rep_8, 0, 17, identity_curve, cmyk_grid,
                         identity_curve, nullptr);
    imdi *k114 = new_imdi(3, 4, imdi_rep_16, 0, imdi_rep_16, 0, 17, identity_curve, cmyk_grid,
                          identity_curve, nullptr);
    // The reports name these two kernels, so the run stops if new_imdi picked others. The null
    // tests must come first.
    if (!k16 || !k114 || k16->kernel != imdi_k16 || k114->kernel != imdi_k114) {
        std::fprintf(stderr, "imdi_bench: new_imdi did not choose imdi_k16 and imdi_k114\n");
        return 1;
    }
    cmsHPROFILE link =
        make_link(nullptr, 3, 4, 17, cmsSigRgbData, cmsSigCmykData, cmyk_grid, nullptr);
    cmsHTRANSFORM o8 = make_transform(nullptr, link, TYPE_RGB_8, TYPE_CMYK_8, 0);
    cmsHTRANSFORM n8 = make_transform(nullptr, link, TYPE_RGB_8, TYPE_CMYK_8, cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM o16 = make_transform(nullptr, link, TYPE_RGB_16, TYPE_CMYK_16, 0);
    cmsHTRANSFORM n16 =
        make_transform(nullptr, link, TYPE_RGB_16, TYPE_CMYK_16, cmsFLAGS_NOOPTIMIZE);

    accuracy_8bit(k16, o8, n8);
    accuracy_16bit(k114, o16, n16);
    speed(k16, k114, o8, n8, o16, n16);

    std::printf("build time, 8-bit n -> n, beside an equivalent lcms2 device link (8-bit):\n");
    cmsContext lc = cmsCreateContext(&big_memory, nullptr);
    build_time(lc, 3, 33, cmsSigRgbData, TYPE_RGB_8, "3 -> 3 res 33");
    build_time(lc, 4, 17, cmsSigCmykData, TYPE_CMYK_8, "4 -> 4 res 17");
    // 9^8 nodes of 8 outputs are 344,373,768 16-bit values, about 689 MB, which is why lc carries
    // big_memory. The format spells out eight one-byte channels and must agree with the link's
    // colour space.
    build_time(lc, 8, 9, cmsSigMCH8Data, COLORSPACE_SH(PT_MCH8) | CHANNELS_SH(8) | BYTES_SH(1),
               "8 -> 8 res 9");
    // Deleted after build_time has released the transforms and links made in this context.
    cmsDeleteContext(lc);

    for (cmsHTRANSFORM x : {o8, n8, o16, n16})
        cmsDeleteTransform(x);
    cmsCloseProfile(link);
    k16->free_fn(k16);
    k114->free_fn(k114);
    return 0;
}
