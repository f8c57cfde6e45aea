// imdi: the device-link test device. The page is written as a PPM file, and
// every row is converted to CMYK through the device link "link.icc", runs of
// equal pixels once each; the C, M, Y and K results go to one PGM plane
// each, beside the PPM file. The run statistics show how much of the
// conversion could be shared.
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/refcount.h"
#include "color/icc_cms.h"
#include "color/icc_profile.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

// imdi: the page as a PPM file, converted through the device link
// "link.icc" into four PGM planes beside it.
struct qmicc_profile;
struct qmcms_link;
// Both pointers are set while the device is open and null after imdi_release. The profile is a
// counted reference, and the link is made from that profile's handle.
struct qx_device_imdi : qx_device_printer {
    qmcms_link *icc_link;
    qmicc_profile *link_profile;
};

const qm_memory_struct_type_t st_device_imdi = {
    sizeof(qx_device_imdi), "qx_device_imdi",   nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,    qx_device_finalize, nullptr};

namespace {

qx_device_imdi *as_imdi(qx_device *dev) { return static_cast<qx_device_imdi *>(dev); }

// Reports under the caller's function name and hands back a code the caller can return. The text
// goes through "%s" so that a percent sign in a file name is not read as a format.
int imdi_trace(const char *func, int code, const char *text)
{
    return qm_throw_imp(func, __FILE__, __LINE__, 0, code, "%s", text);
}

// Drops the link before the profile it was made from, and clears both pointers so that a second
// call does nothing. The open procedure relies on this both to start afresh and to undo a partial
// open.
void imdi_release(qx_device_imdi *idev)
{
    if (idev->icc_link != nullptr)
        qmcms_release_link(idev->icc_link);
    idev->icc_link = nullptr;
    if (idev->link_profile != nullptr)
        rc_decrement(idev->link_profile, "imdi_close_device");
    idev->link_profile = nullptr;
}

// Loads the profile, checks its channel counts, builds the link and opens the printer base last; a
// failure at any step gives back what was acquired before it.
int imdi_open_device(qx_device *dev)
{
    qx_device_imdi *idev = as_imdi(dev);
    static const char func[] = "imdi_open_device";
    imdi_release(idev);
    qmicc_profile *prof = qmicc_get_profile_handle_file("link.icc", 8, dev->memory);
    // The profile is not yet stored in the device here, so its reference has to be dropped
    // directly rather than by imdi_release.
    if (prof == nullptr || prof->profile_handle == nullptr) {
        if (prof != nullptr)
            rc_decrement(prof, func);
        return imdi_trace(func, -1, "Could not create link profile for imdi device");
    }
    idev->link_profile = prof;
    char text[64];
    const int in = qmcms_get_input_channel_count(prof->profile_handle);
    const int out = qmcms_get_output_channel_count(prof->profile_handle);
    // The page code reads three bytes per pixel and reserves four for each result, so a link with
    // other channel counts would not fit its buffers.
    if (in != 3) {
        std::snprintf(text, sizeof text, "profile must have 3 input channels. got %d.", in);
        imdi_release(idev);
        return imdi_trace(func, -1, text);
    }
    if (out != 4) {
        std::snprintf(text, sizeof text, "profile must have 4 output channels. got %d.", out);
        imdi_release(idev);
        return imdi_trace(func, -1, text);
    }
    const qmicc_rendering_param params = {0, 8, 0};
    // The second profile is null because a device link already describes the whole conversion from
    // input to output.
    idev->icc_link = qmcms_get_link(prof->profile_handle, nullptr, &params);
    if (idev->icc_link == nullptr) {
        imdi_release(idev);
        return imdi_trace(func, -1, "could not create ICC link handle");
    }
    const int code = qdev_prn_open(dev);
    if (code < 0)
        imdi_release(idev);
    return code;
}

int imdi_close_device(qx_device *dev)
{
    imdi_release(as_imdi(dev));
    return qdev_prn_close(dev);
}

struct imdi_planes {
    FILE *file[4] = {nullptr, nullptr, nullptr, nullptr};
    char name[4][QX_OUTPUT_FILE_NAME_SIZE + 8];
};

// Writes the RGB rows to file and derives the four planes from the same rows. Each stage runs only
// while code is non-negative, so once the planes exist a failure falls through to the closing loop
// at the end.
int imdi_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_imdi *idev = static_cast<qx_device_imdi *>(pdev);
    static const char func[] = "imdi_print_page";
    const int width = pdev->width, height = pdev->height;
    // The plane names are made from OutputFile: a plain file only.
    char plain[QX_OUTPUT_FILE_NAME_SIZE];
    int code = qx_device_output_file_plain_name(pdev, pdev->fname, plain, sizeof plain);
    if (code < 0)
        return code;
    char head[64];
    std::snprintf(head, sizeof head, "P6\n%d %d\n255\n", width, height);
    code = qx_file_write(file, head, std::strlen(head));
    // A file that cannot be written fails here, before any plane is made.
    if (code >= 0 && std::fflush(file) != 0)
        code = qm_error_here(qm_error_ioerror);
    std::snprintf(head, sizeof head, "P5\n%d %d\n255\n", width, height);
    imdi_planes planes;
    static const char letters[4] = {'c', 'm', 'y', 'k'};
    for (int c = 0; code >= 0 && c < 4; ++c) {
        // The suffix follows the complete output name, so page.ppm gives page.ppm.c.pgm. A name
        // that reaches the size limit is refused before that plane is opened.
        if (std::snprintf(planes.name[c], sizeof planes.name[c], "%s.%c.pgm", pdev->fname,
                          letters[c]) >= QX_OUTPUT_FILE_NAME_SIZE) {
            code = qm_error_here(qm_error_rangecheck);
            break;
        }
        errprintf(pdev->memory, "output file: %s\n", planes.name[c]);
        code = qx_device_open_output_file(pdev, planes.name[c], true, false, &planes.file[c]);
        if (code < 0) {
            char text[QX_OUTPUT_FILE_NAME_SIZE + 80];
            std::snprintf(text, sizeof text, "could not open file: %s (%s)", planes.name[c],
                          std::strerror(errno));
            imdi_trace(func, code, text);
            break;
        }
        code = qx_file_write(planes.file[c], head, std::strlen(head));
    }
    const uint raster = qx_device_raster(pdev, false);
    std::vector<byte> src, dst, plane;
    if (code >= 0) {
        // A full raster is reserved because a fetched row may carry padding after its pixel bytes.
        src.resize(raster);
        dst.resize(4 * (std::size_t)width);
        plane.resize((std::size_t)width);
    }
    long same = 0, same_runs = 0, diff = 0, diff_runs = 0;
    for (int y = 0; code >= 0 && y < height; ++y) {
        byte *row = nullptr;
        code = qdev_prn_get_bits(pdev, y, src.data(), &row);
        if (code < 0)
            break;
        // Pixels are taken through row, which need not point into src, and only the 3 * width
        // pixel bytes are written, without padding.
        code = qx_file_write(file, row, 3 * (std::size_t)width);
        for (int x = 0; code >= 0 && x < width;) {
            const byte *p = row + 3 * (std::size_t)x;
            int n = 1;
            // Counts the pixels from x on that equal the first in all three bytes. For A A A B it
            // stops at n = 3, and one conversion then serves all three.
            while (x + n < width && std::memcmp(p, p + 3 * (std::size_t)n, 3) == 0)
                ++n;
            if (n >= 2) {
                code = qmcms_transform_color(idev->icc_link, p, dst.data() + 4 * (std::size_t)x, 1);
                for (int k = 1; k < n; ++k)
                    std::memcpy(dst.data() + 4 * (std::size_t)(x + k),
                                dst.data() + 4 * (std::size_t)x, 4);
                same += n;
                ++same_runs;
            } else {
                // A stretch of pixels each unlike its predecessor in all
                // three components.
                while (x + n < width) {
                    // One shared component is enough to end the stretch: (10, 20, 30) and (10, 50,
                    // 60) are converted apart. If B and C differ in every component, B C C C
                    // splits into the stretch B C and an equal run of the two remaining C, counted
                    // as diff=2/1 and same=2/1.
                    const byte *a = row + 3 * (std::size_t)(x + n - 1), *b = a + 3;
                    if (a[0] == b[0] || a[1] == b[1] || a[2] == b[2])
                        break;
                    ++n;
                }
                qmicc_buffer_descriptor in_desc, out_desc;
                // Both descriptors cover a single row of n pixels, 3 bytes each going in and 4
                // coming out, so the whole stretch is converted in one call.
                qmicc_init_buffer(&in_desc, 3, 1, false, false, false, 0, 3 * n, 1, n);
                qmicc_init_buffer(&out_desc, 4, 1, false, false, false, 0, 4 * n, 1, n);
                code = qmcms_transform_color_buffer(idev->icc_link, &in_desc, &out_desc, p,
                                                    dst.data() + 4 * (std::size_t)x);
                diff += n;
                ++diff_runs;
            }
            x += n;
        }
        for (int c = 0; code >= 0 && c < 4; ++c) {
            // The results lie interleaved as C, M, Y, K, so plane c takes every fourth byte
            // starting at offset c.
            for (int x = 0; x < width; ++x)
                plane[(std::size_t)x] = dst[4 * (std::size_t)x + (std::size_t)c];
            code = qx_file_write(planes.file[c], plane.data(), plane.size());
        }
    }
    // Each pair is pixels/runs. Each pixel falls in exactly one run or stretch, so on a completed
    // page the two pixel counts add up to width * height.
    if (code >= 0)
        errprintf(pdev->memory, "same=%ld/%ld diff=%ld/%ld\n", same, same_runs, diff, diff_runs);
    // Runs after success and failure alike and closes whichever planes were opened; a close error
    // is returned only when nothing failed earlier.
    for (int c = 0; c < 4; ++c)
        if (planes.file[c] != nullptr) {
            const int ccode = qx_device_close_output_file(pdev, planes.name[c], planes.file[c]);
            if (code >= 0 && ccode < 0)
                code = ccode;
        }
    return code < 0 ? code : 0;
}

constexpr qx_device_procs imdi_table()
{
    qx_device_procs p = qdev_prn_procs(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb);
    p.open_device = imdi_open_device;
    p.close_device = imdi_close_device;
    return p;
}
constexpr qx_device_procs imdi_procs = imdi_table();

constexpr qx_device_imdi imdi_device()
{
    qx_device_imdi d{};
    // Three components in 24 bits give the 3 bytes per pixel that imdi_print_page steps by.
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_imdi), &imdi_procs, "imdi",
                             qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                                           QX_CINFO_NO_GRAY_INDEX, "DeviceRGB"),
                             imdi_print_page);
    // Has to follow the assignment above, which replaces the whole printer base, this field
    // included.
    d.stype = &st_device_imdi;
    return d;
}

}  // namespace

constexpr qx_device_imdi qdev_imdi_device = imdi_device();

QM_DEVICE(imdi, qdev_imdi_device, st_device_imdi);
