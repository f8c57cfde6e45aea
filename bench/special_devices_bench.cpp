// The specialty writers beside plain library calls on the same rows: psdcmyk
// with two spots, xcf, mag256, inferno and miff24 against fwrite of the raw
// rows, and imdi (which writes
// the PPM file and converts every row through its device link into four
// planes) against fwrite of the rows plus cmsDoTransform of the same pixels
// through the same link. Letter pages at 300 dpi with a few filled bands,
// written to a scratch directory; the ratio is device / peer time.
//
//   special_devices_bench [repeats]
#include <lcms2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/lib_init.h"
#include "base/memory_heap.h"
#include "bench_page.h"
#include "bench_timing.h"
#include "color/devicen_params.h"
#include "config/iconf.h"
#include "device/prn_device.h"
#include "stream/iodev.h"

namespace {

void fwrite_peer(const char *name, const std::vector<byte> &rows)
{
    FILE *f = std::fopen(name, "wb");
    std::fwrite(rows.data(), 1, rows.size(), f);
    std::fclose(f);
}

// The device link imdi reads: the built-in RGB profile to the built-in CMYK.
cmsHTRANSFORM make_link(const std::string &profiles, const char *out_name)
{
    cmsHPROFILE in = cmsOpenProfileFromFile((profiles + "/default_rgb.icc").c_str(), "r");
    cmsHPROFILE out = cmsOpenProfileFromFile((profiles + "/default_cmyk.icc").c_str(), "r");
    if (in == nullptr || out == nullptr)
        return nullptr;
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    cmsHPROFILE link = t == nullptr ? nullptr : cmsTransform2DeviceLink(t, 4.3, 0);
    if (link == nullptr || !cmsSaveProfileToFile(link, out_name))
        return nullptr;
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    // The peer's transform: through the saved link, as imdi's is.
    cmsHTRANSFORM peer = cmsCreateTransform(link, TYPE_RGB_8, nullptr, TYPE_CMYK_8, 0, 0);
    cmsCloseProfile(link);
    return peer;
}

// Gives psdcmyk the spots Gold and Silver before it opens.
bool add_two_spots(qx_device_printer *pdev)
{
    qx_devn_params *devn = pdev->procs.ret_devn_params(pdev);
    const char *names[2] = {"Gold", "Silver"};
    for (const char *n : names) {
        devn_separation_name &s = devn->separations.names[devn->separations.num_separations];
        s.size = (int)std::strlen(n);
        s.data = qm_alloc_bytes(devn_memory(pdev), (uint)s.size, "bench spot name");
        if (s.data == nullptr)
            return false;
        std::memcpy(s.data, n, (std::size_t)s.size);
        ++devn->separations.num_separations;
    }
    pdev->color_info.num_components = 6;
    return true;
}

// The registered printer prototype named name.
const qx_device_printer *printer_named(const char *name)
{
    const qx_device_registration *const *list = nullptr;
    const int count = qm_lib_device_list(&list);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(list[i]->proto->dname, name) == 0)
            return static_cast<const qx_device_printer *>(list[i]->proto);
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    char dir[] = "/tmp/qm_special_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    const std::string profiles = std::string(QM_SOURCE_DIR) + "/Resource/iccprofiles";
    if (chdir(dir) != 0)
        return 1;
    cmsHTRANSFORM link = make_link(profiles, "link.icc");
    if (link == nullptr)
        return 1;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_lib_init1(heap) < 0 || qm_iodev_init(heap) < 0)
        return 1;
    const std::string out = std::string(dir) + "/page%d", peer = std::string(dir) + "/peer";
    qm_config_register_devices();
    const qx_device_printer *cases[6];
    const char *const names[6] = {"psdcmyk", "xcf", "mag256", "inferno", "miff24", "imdi"};
    for (int i = 0; i < 6; ++i)
        if ((cases[i] = printer_named(names[i])) == nullptr)
            return 1;
    std::printf("%-8s %4s %10s %10s %7s\n", "device", "dpi", "device s", "peer s", "ratio");
    const int dpi = 300;
    for (const qx_device_printer *proto : cases) {
        qx_device_printer *pdev = bench_letter_printer(proto, dpi, out.c_str(), heap);
        if (pdev == nullptr)
            return 1;
        if (proto == cases[0] && !add_two_spots(pdev))
            return 1;
        if (qm_opendevice(pdev) < 0)
            return 1;
        qx_device *dev = pdev;
        const std::vector<byte> rows = bench_banded_page(pdev);
        const bool is_imdi = proto == cases[5];
        std::vector<byte> cmyk(is_imdi ? rows.size() / 3 * 4 : 0);
        double t_dev = 0, t_peer = 0;
        for (int r = 0; r < repeats; ++r) {
            int code = 0;
            t_dev += benchtiming::timed([&] { code = dev->procs.output_page(dev, 1, true); });
            if (code < 0)
                return 1;
            t_peer += benchtiming::timed([&] {
                fwrite_peer(peer.c_str(), rows);
                if (is_imdi)
                    cmsDoTransform(link, rows.data(), cmyk.data(),
                                   (cmsUInt32Number)(rows.size() / 3));
            });
        }
        std::printf("%-8s %4d %10.4f %10.4f %7.2f\n", proto->dname, dpi, t_dev / repeats,
                    t_peer / repeats, t_dev / t_peer);
        qm_closedevice(dev);
        qx_device_retain(dev, false);
    }
    cmsDeleteTransform(link);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    qm_malloc_release(heap);
    return 0;
}
