// make_iccprofiles: writes the built-in ICC profiles that are packed into
// %rom%iccprofiles/.
//
//   make_iccprofiles OUTDIR
//
// The profiles are synthetic: sRGB, an sRGB-curve gray, a CMYK printer
// profile whose tables come from a simple ink model (with Lab connection
// space and tables for the perceptual, relative and saturation intents), a
// Lab identity profile and version 4 gray, RGB and CMYK profiles with XYZ
// connection space. The creation date and the profile ID are zeroed so that
// every run writes the same bytes.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

cmsToneCurve *srgb_curve()
{
    // Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

void describe(cmsHPROFILE h, const char *desc)
{
    cmsMLU *d = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(d, "en", "US", desc);
    cmsWriteTag(h, cmsSigProfileDescriptionTag, d);
    cmsMLUfree(d);
    cmsMLU *c = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(c, "en", "US", "No copyright, use freely");
    cmsWriteTag(h, cmsSigCopyrightTag, c);
    cmsMLUfree(c);
}

cmsHPROFILE make_srgb(double version)
{
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsSetProfileVersion(h, version);
    describe(h, "qm sRGB");
    return h;
}

cmsHPROFILE make_gray(double version, const char *desc)
{
    cmsToneCurve *curve = srgb_curve();
    cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    cmsSetProfileVersion(h, version);
    describe(h, desc);
    return h;
}

// The ink model: CMYK to sRGB by complement and multiplication.
void cmyk_to_rgb(const cmsUInt16Number in[4], cmsUInt16Number out[3])
{
    const double k = 1.0 - in[3] / 65535.0;
    for (int i = 0; i < 3; ++i)
        out[i] = (cmsUInt16Number)std::lround((1.0 - in[i] / 65535.0) * k * 65535.0);
}

struct sampler_ctx {
    cmsHTRANSFORM t;
};

int sample_cmyk_to_pcs(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo)
{
    cmsUInt16Number rgb[3];
    cmyk_to_rgb(in, rgb);
    cmsDoTransform(static_cast<sampler_ctx *>(cargo)->t, rgb, out, 1);
    return 1;
}

// Lab (or XYZ) to sRGB, then to CMYK with full black generation.
int sample_pcs_to_cmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo)
{
    cmsUInt16Number rgb[3];
    cmsDoTransform(static_cast<sampler_ctx *>(cargo)->t, in, rgb, 1);
    double c = 1.0 - rgb[0] / 65535.0, m = 1.0 - rgb[1] / 65535.0, y = 1.0 - rgb[2] / 65535.0;
    const double k = std::min(c, std::min(m, y));
    if (k >= 1.0) {
        c = m = y = 0.0;
    } else {
        c = (c - k) / (1.0 - k);
        m = (m - k) / (1.0 - k);
        y = (y - k) / (1.0 - k);
    }
    const double v[4] = {c, m, y, k};
    for (int i = 0; i < 4; ++i)
        out[i] = (cmsUInt16Number)std::lround(std::clamp(v[i], 0.0, 1.0) * 65535.0);
    return 1;
}

cmsHPROFILE make_cmyk(bool xyz_pcs, const char *desc)
{
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, xyz_pcs ? cmsSigXYZData : cmsSigLabData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
    describe(h, desc);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE pcs = xyz_pcs ? cmsCreateXYZProfile() : cmsCreateLab4Profile(nullptr);
    const cmsUInt32Number pcs_fmt = xyz_pcs ? TYPE_XYZ_16 : TYPE_Lab_16;
    sampler_ctx fwd{cmsCreateTransform(srgb, TYPE_RGB_16, pcs, pcs_fmt,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)};
    sampler_ctx rev{cmsCreateTransform(pcs, pcs_fmt, srgb, TYPE_RGB_16,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)};

    cmsPipeline *a2b = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage *clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, sample_cmyk_to_pcs, &fwd, 0);
    // The table forms need curves on both sides of the grid; identity here.
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(a2b, cmsAT_END, clut);
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipeline *b2a = cmsPipelineAlloc(nullptr, 3, 4);
    cmsStage *clut2 = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
    cmsStageSampleCLut16bit(clut2, sample_pcs_to_cmyk, &rev, 0);
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(b2a, cmsAT_END, clut2);
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));

    // One table per direction, linked from the tags of all three intents.
    cmsWriteTag(h, cmsSigAToB0Tag, a2b);
    cmsLinkTag(h, cmsSigAToB1Tag, cmsSigAToB0Tag);
    cmsLinkTag(h, cmsSigAToB2Tag, cmsSigAToB0Tag);
    cmsWriteTag(h, cmsSigBToA0Tag, b2a);
    cmsLinkTag(h, cmsSigBToA1Tag, cmsSigBToA0Tag);
    cmsLinkTag(h, cmsSigBToA2Tag, cmsSigBToA0Tag);

    cmsPipelineFree(a2b);
    cmsPipelineFree(b2a);
    cmsDeleteTransform(fwd.t);
    cmsDeleteTransform(rev.t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(pcs);
    return h;
}

cmsHPROFILE make_lab()
{
    cmsHPROFILE h = cmsCreateLab4Profile(nullptr);
    describe(h, "qm Lab identity");
    return h;
}

bool write_profile(cmsHPROFILE h, const std::string &path)
{
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(h, nullptr, &size))
        return false;
    std::vector<unsigned char> bytes(size);
    if (!cmsSaveProfileToMem(h, bytes.data(), &size))
        return false;
    // Creation date (24..35) and profile ID (84..99) are zeroed.
    std::memset(bytes.data() + 24, 0, 12);
    std::memset(bytes.data() + 84, 0, 16);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_iccprofiles OUTDIR\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    struct item {
        const char *name;
        cmsHPROFILE (*make)();
    };
    const item items[] = {
        {"default_gray.icc", [] { return make_gray(2.1, "qm sRGB gray"); }},
        {"sgray.icc", [] { return make_gray(2.1, "qm sRGB gray"); }},
        {"default_rgb.icc", [] { return make_srgb(2.1); }},
        {"srgb.icc", [] { return make_srgb(2.1); }},
        {"default_cmyk.icc", [] { return make_cmyk(false, "qm CMYK"); }},
        {"lab.icc", make_lab},
        {"ps_gray.icc", [] { return make_gray(4.3, "qm gray XYZ v4"); }},
        {"ps_rgb.icc", [] { return make_srgb(4.3); }},
        {"ps_cmyk.icc", [] { return make_cmyk(true, "qm CMYK XYZ v4"); }},
    };
    for (const item &it : items) {
        cmsHPROFILE h = it.make();
        const bool ok = h != nullptr && write_profile(h, dir + it.name);
        if (h != nullptr)
            cmsCloseProfile(h);
        if (!ok) {
            std::fprintf(stderr, "make_iccprofiles: cannot write %s%s\n", dir.c_str(), it.name);
            return 1;
        }
    }
    return 0;
}
