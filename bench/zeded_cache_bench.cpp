// The zeded device's colour cache on a one-colour 720 dpi letter page
// (6120 x 7920 CMYK pixels), beside lcms2 transforming every pixel of the
// same page (cmsDoTransform of each row, its own one-colour cache off). Both
// sides use the same lcms2 CMYK to CMYK transform; the cache calls it on a
// miss only. The ratio is cache / lcms2 (the target is 0.2 or less).
//
//   zeded_cache_bench [profile-dir]     (default: Resource/iccprofiles)
#include <lcms2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "printers/zeded/zeded_device.h"

namespace {

int lcms_one(void *data, const unsigned char in[4], unsigned char out[4])
{
    cmsDoTransform((cmsHTRANSFORM)data, in, out, 1);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : QM_PROFILE_DIR;
    cmsHPROFILE src = cmsOpenProfileFromFile((dir + "/default_cmyk.icc").c_str(), "r");
    cmsHPROFILE dst = cmsOpenProfileFromFile((dir + "/ps_cmyk.icc").c_str(), "r");
    if (src == nullptr || dst == nullptr) {
        std::fprintf(stderr, "zeded_cache_bench: cannot open the CMYK profiles in %s\n",
                     dir.c_str());
        return 1;
    }
    cmsHTRANSFORM every =
        cmsCreateTransform(src, TYPE_CMYK_8, dst, TYPE_CMYK_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    cmsHTRANSFORM misses =
        cmsCreateTransform(src, TYPE_CMYK_8, dst, TYPE_CMYK_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (every == nullptr || misses == nullptr)
        return 1;

    const int width = 6120, height = 7920;
    std::vector<unsigned char> row((size_t)width * 4), out((size_t)width * 4);
    for (int x = 0; x < width; ++x) {
        row[x * 4 + 0] = 200, row[x * 4 + 1] = 30, row[x * 4 + 2] = 90, row[x * 4 + 3] = 10;
    }
    std::vector<unsigned char> c(width), m(width), y(width), k(width);
    unsigned char *planes[4] = {c.data(), m.data(), y.data(), k.data()};

    long transforms = 0;
    const double cached = benchtiming::best_of([&] {
        zeded_color_cache cache{};
        if (!zeded_cache_init(&cache))
            return -1.0;
        cache.transform = lcms_one;
        cache.data = misses;
        const double t = benchtiming::timed([&] {
            for (int r = 0; r < height; ++r)
                zeded_cache_convert_row(&cache, row.data(), width, 4, planes);
        });
        transforms = cache.transforms;
        zeded_cache_free(&cache);
        return t;
    });
    const double peer = benchtiming::best_of([&] {
        return benchtiming::timed([&] {
            for (int r = 0; r < height; ++r)
                cmsDoTransform(every, row.data(), out.data(), (cmsUInt32Number)width);
        });
    });
    // The two sides give the same colour.
    const bool same = c[0] == out[0] && m[0] == out[1] && y[0] == out[2] && k[0] == out[3];

    std::printf("one-colour page %d x %d: cache %.3f s (%ld transforms), lcms2 every pixel "
                "%.3f s, ratio %.3f%s\n",
                width, height, cached, transforms, peer, cached / peer,
                same ? "" : " (colours differ)");
    cmsDeleteTransform(every);
    cmsDeleteTransform(misses);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);
    return same ? 0 : 1;
}
