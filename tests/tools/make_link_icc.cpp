// Writes a device-link profile for the test cases: from the built-in RGB
// profile to the built-in CMYK one (3 in, 4 out), or with "rgb" to the RGB
// one itself (3 in, 3 out).
// Usage: make_link_icc PROFILE_DIR OUT.icc [rgb]
#include <cstdio>
#include <cstring>
#include <string>

#include <lcms2.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_link_icc PROFILE_DIR OUT.icc [rgb]\n");
        return 2;
    }
    const bool to_rgb = argc > 3 && std::strcmp(argv[3], "rgb") == 0;
    const std::string dir = argv[1];
    cmsHPROFILE in = cmsOpenProfileFromFile((dir + "/default_rgb.icc").c_str(), "r");
    cmsHPROFILE out = cmsOpenProfileFromFile(
        (dir + (to_rgb ? "/default_rgb.icc" : "/default_cmyk.icc")).c_str(), "r");
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "make_link_icc: cannot read the profiles in %s\n", argv[1]);
        return 1;
    }
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, to_rgb ? TYPE_RGB_8 : TYPE_CMYK_8,
                                         INTENT_PERCEPTUAL, 0);
    cmsHPROFILE link = t == nullptr ? nullptr : cmsTransform2DeviceLink(t, 4.3, 0);
    if (link == nullptr || !cmsSaveProfileToFile(link, argv[2])) {
        std::fprintf(stderr, "make_link_icc: cannot make the link\n");
        return 1;
    }
    cmsCloseProfile(link);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return 0;
}
