// The PBM, PGM, PPM, PKM, PAM and Plan 9 bitmap devices. Each page is read
// back one scan line at a time and written to the printer base's output
// file; several devices watch what is drawn so that a page without colour is
// written in a smaller format.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/param_list.h"
#include "color/icc_profile.h"
#include "device/image_enum.h"
#include "device/prn_device.h"
#include "gfx/gstate_parts.h"

// Writes rendered pages as bitmap files, some devices choosing a smaller format when the page has
// no colour. Opening a device or setting its parameters installs wrappers that record in
// uses_color what kind of colours are drawn. The page procedure then picks a header digit and a
// row procedure, and pbm_print_page_loop passes each scan line through it; psm_print_page instead
// writes one image per colorant. The colour note must cover a whole page, so it is cleared on
// opening and after a flushed page. The constant records at the end give each device its digit,
// depth and procedures.
struct qx_device_pnm : qx_device_printer {
    char magic;       // the digit after "P"; '7' PAM, '9' Plan 9
    bool is_raw;      // binary form
    bool optimize;    // a page without colour may be written smaller
    // Some places OR in 1 when 2 is already set, giving 3, so readers must take 2 and above as
    // colour and not test for 2 alone.
    byte uses_color;  // 0 black and white only, 1 grays, 2 colour
    bool UsePlanarBuffer;
    // The procedures that the two watchers replace and pass each call on to; ppm_set_dev_procs
    // fills these in before it installs the watchers.
    qx_proc_copy_alpha *save_copy_alpha;
    qx_proc_begin_typed_image *save_begin_typed_image;
};
extern const qm_memory_struct_type_t st_device_pnm;

namespace {

// ---------------------------------------------------------------- watching

qx_device_pnm *pnm(qx_device *dev) { return static_cast<qx_device_pnm *>(dev); }

// A colour value scaled to 0..max, rounded to the nearest level as the other
// gray devices map it; truncating would put a colour a hair below a level one
// level down.
qx_color_index level_of(qx_color_value v, std::uint64_t max)
{
    return qx_color_index((std::uint64_t(v) * max + qx_max_color_value / 2) / qx_max_color_value);
}

// Gray from the first component; a gray other than black and white is noted.
qx_color_index pgm_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    const std::uint32_t max_gray = dev->color_info.max_gray;
    const qx_color_index gray = level_of(cv[0], max_gray);
    if (gray != 0 && gray != max_gray && pnm(dev)->uses_color == 0)
        pnm(dev)->uses_color = 1;
    return gray;
}

int pgm_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    const qx_color_value v =
        qx_color_value(std::uint64_t(color) * qx_max_color_value / dev->color_info.max_gray);
    rgb[0] = rgb[1] = rgb[2] = v;
    return 0;
}

// RGB packed as the default does, noting whether the page has grays or colour.
qx_color_index ppm_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    const qx_color_index index = qx_default_rgb_map_rgb_color(dev, cv);
    const int depth = dev->color_info.depth;
    const int b = depth / 3;
    // Shifting the packed value by one component lines red up with green and green with blue, so
    // the exclusive or is zero for equal components. At 24 bits, hex 808080 compares 8080 with
    // 8080 and counts as gray, while ff0000 compares ff00 with 0000 and counts as colour. ffffff
    // has no clear bit under the mask and, like 000000, leaves the note alone.
    const qx_color_index mask = (qx_color_index(1) << (depth - b)) - 1;
    if ((((index >> b) ^ index) & mask) != 0)
        pnm(dev)->uses_color = 2;
    else if (index != 0 && (~index & mask) != 0)
        pnm(dev)->uses_color |= 1;
    return index;
}

int ppm_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    const int b = dev->color_info.depth / 3;
    const std::uint64_t mask = (std::uint64_t(1) << b) - 1;
    // The divisor is the highest level in use and not the field mask, since the level count need
    // not fill its bits: with 200 values a component takes eight bits, yet 199 is full intensity.
    const std::uint64_t max = dev->color_info.max_color;
    rgb[0] = qx_color_value(((color >> (2 * b)) & mask) * qx_max_color_value / max);
    rgb[1] = qx_color_value(((color >> b) & mask) * qx_max_color_value / max);
    rgb[2] = qx_color_value((color & mask) * qx_max_color_value / max);
    return 0;
}

qx_color_index pkm_map_cmyk_color(qx_device *dev, const qx_color_value cv[])
{
    const int b = dev->color_info.depth / 4;
    const std::uint64_t max = dev->color_info.max_color;
    qx_color_index index = 0;
    for (int i = 0; i < 4; ++i)
        index = (index << b) + level_of(cv[i], max);
    return index;
}

int pkm_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    const int b = dev->color_info.depth / 4;
    const std::uint64_t mask = (std::uint64_t(1) << b) - 1;
    const std::uint64_t max = dev->color_info.max_color;
    const std::uint64_t k = color & mask;
    const std::uint64_t y = (color >> b) & mask;
    const std::uint64_t m = (color >> (2 * b)) & mask;
    const std::uint64_t c = (color >> (3 * b)) & mask;
    // Ink and black darken by multiplication: the light left by the ink times the light left by
    // black, in level units. With max 255, C 55 and K 155 leave 200 * 100 / 255 = 78 for red.
    const std::uint64_t not_k = max - k;
    rgb[0] = qx_color_value(((max - c) * not_k / max) * qx_max_color_value / max);
    rgb[1] = qx_color_value(((max - m) * not_k / max) * qx_max_color_value / max);
    rgb[2] = qx_color_value(((max - y) * not_k / max) * qx_max_color_value / max);
    return 0;
}

int pnm_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                   int y, int w, int h, qx_color_index color, int depth)
{
    qx_device_pnm *p = pnm(dev);
    // At 24 bits this compares the red-green pair with the green-blue pair, which are equal only
    // for a gray. Even black or white notes grays here, because partial coverage blends it with
    // what lies beneath.
    if (dev->color_info.depth >= 24 && (color >> 8) != (color & 0xffff))
        p->uses_color |= 2;
    else
        p->uses_color |= 1;
    return p->save_copy_alpha(dev, data, data_x, raster, id, x, y, w, h, color, depth);
}

// DeviceGray, or an ICC space on the default gray profile (DeviceGray as
// the colour manager gives it).
bool is_device_gray(const qm_color_space *pcs)
{
    // A missing space is reported as not gray, so the image counts as colour. A wrong answer this
    // way costs file size; the other way it would lose colour.
    if (pcs == nullptr)
        return false;
    if (pcs->type->index == qm_color_space_index_DeviceGray)
        return true;
    if (pcs->type->index != qm_color_space_index_ICC || pcs->cmm_icc_profile_data == nullptr)
        return false;
    const int match = qmicc_prof(pcs->cmm_icc_profile_data)->s.default_match;
    return match == qmicc_default_gray || match == qmicc_gray_match;
}

int pnm_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                          const qm_image_common_t *pim, const qm_int_rect *prect,
                          const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                          qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    qx_device_pnm *p = pnm(dev);
    if (pim != nullptr && pim->type != nullptr) {
        if (pim->type->index == qm_image_type_index_1) {
            const qm_image1_t *pim1 = static_cast<const qm_image1_t *>(pim);
            // An image in DeviceGray (or its default gray profile) paints
            // grays; any other sampled image counts as colour. A mask
            // paints the current colour, noted when it was mapped.
            if (pim1->ImageMask)
                ;
            else if (is_device_gray(pim1->ColorSpace))
                p->uses_color = std::max<byte>(p->uses_color, 1);
            else
                p->uses_color = 2;
        } else {
            p->uses_color = 2;
        }
    }
    return p->save_begin_typed_image(dev, pis, pmat, pim, prect, pdcolor, pcpath, memory, pinfo);
}

// Installs the watching procedures, saving the ones they wrap only once.
void ppm_set_dev_procs(qx_device *dev)
{
    qx_device_pnm *p = pnm(dev);
    // This runs on opening and again whenever parameters are set, so the wrapper may already be in
    // place. Saving it as the wrapped procedure would make the watcher call itself without end.
    if (dev_proc(dev, copy_alpha) != pnm_copy_alpha) {
        p->save_copy_alpha = dev_proc(dev, copy_alpha);
        if (dev->color_info.depth > 4)
            set_dev_proc(dev, copy_alpha, pnm_copy_alpha);
    }
    if (dev_proc(dev, begin_typed_image) != pnm_begin_typed_image) {
        p->save_begin_typed_image = dev_proc(dev, begin_typed_image);
        set_dev_proc(dev, begin_typed_image, pnm_begin_typed_image);
    }
    // The CMYK maps depend on the depth, which the level count parameters can change: pkm starts
    // with 4 bits, and 256 values turn it into 32. Choosing on each call keeps the maps in step
    // with color_info, and encode_color must pack pixels the same way.
    if (dev->color_info.num_components == 4) {
        if (dev->color_info.depth == 4) {
            set_dev_proc(dev, map_color_rgb, cmyk_1bit_map_color_rgb);
            set_dev_proc(dev, map_cmyk_color, cmyk_1bit_map_cmyk_color);
        } else if (p->magic == '7') {
            set_dev_proc(dev, map_color_rgb, cmyk_8bit_map_color_rgb);
            set_dev_proc(dev, map_cmyk_color, cmyk_8bit_map_cmyk_color);
        } else {
            set_dev_proc(dev, map_color_rgb, pkm_map_color_rgb);
            set_dev_proc(dev, map_cmyk_color, pkm_map_cmyk_color);
        }
        set_dev_proc(dev, encode_color, dev_proc(dev, map_cmyk_color));
    }
}

// ---------------------------------------------------------------- device procedures

int ppm_open(qx_device *dev)
{
    qx_device_pnm *p = pnm(dev);
    const int code = qdev_prn_open_planar(dev, p->UsePlanarBuffer);
    if (code < 0)
        return code;
    dev->color_info.separable_and_linear = QX_CINFO_SEP_LIN;
    set_linear_color_bits_mask_shift(dev);
    p->uses_color = 0;
    // Comes after the base has opened, so the wrappers go over the procedures the open device ends
    // up with.
    ppm_set_dev_procs(dev);
    return code;
}

int ppm_output_page(qx_device *dev, int num_copies, int flush)
{
    const int code = qdev_prn_output_page(dev, num_copies, flush);
    // The note describes what lies on the page. It is kept when the output failed or the page is
    // not flushed, as the marks then still count for the next output.
    if (code >= 0 && flush)
        pnm(dev)->uses_color = 0;
    return code;
}

int ppm_get_params(qx_device *dev, qm_param_list *plist)
{
    int code = qdev_prn_get_params_planar(dev, plist, &pnm(dev)->UsePlanarBuffer);
    if (code < 0)
        return code;
    return param_write_null(plist, "OutputIntent");
}

int pnm_prn_get_params(qx_device *dev, qm_param_list *plist)
{
    return qdev_prn_get_params(dev, plist);
}

// Bits per component for a level count, and the depth for the component count.
int depth_for_levels(int v, int ncomp)
{
    // The caller makes sure that v is above 1. Twenty values give 5 bits with three components,
    // hence depth 16, but 8 bits otherwise, hence depth 8 for gray and 32 for CMYK. A result of 0
    // means the combination has no depth, as with 1000 values and three components.
    const int bpc = v == 2     ? 1
                    : v <= 4   ? 2
                    : v <= 16  ? 4
                    : v <= 32  ? (ncomp == 3 ? 5 : 8)
                    : v <= 256 ? 8
                               : 16;
    switch (ncomp) {
    case 1:
        return bpc;
    case 3:
        return bpc == 1 ? 4 : bpc == 2 ? 8 : bpc == 4 || bpc == 5 ? 16 : bpc == 8 ? 24 : 0;
    default:
        return bpc == 1 ? 4 : bpc == 2 ? 8 : bpc == 4 ? 16 : bpc == 8 ? 32 : 0;
    }
}

int ppm_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_pnm *p = pnm(dev);
    qm_param_string_array intent;
    int code = param_read_string_array(plist, "OutputIntent", &intent);
    if (code < 0)
        return code;
    // Taken before anything changes, so that each failure below can put the old depth and level
    // counts back.
    const qx_device_color_info save_info = dev->color_info;
    static const char *const names[] = {"GrayValues", "RedValues", "GreenValues", "BlueValues"};
    const char *vname = nullptr;
    int v = 0;
    // The first name present wins and sets the count for all components, so RedValues alone is
    // enough for an RGB device; the names after it are not read.
    for (const char *name : names) {
        code = param_read_int(plist, name, &v);
        if (code < 0) {
            dev->color_info = save_info;
            return code;
        }
        if (code == 0) {
            vname = name;
            break;
        }
    }
    const int ncomp = dev->color_info.num_components;
    if (vname != nullptr) {
        // Raw rows of one component write a byte per sample, hence 256; the text form may go to
        // 65536, held in 16 bits. A count of 1 is refused below because the highest level, v - 1,
        // is a divisor in the colour maps.
        const int limit = (p->is_raw || ncomp > 1) ? 256 : 65536;
        const int depth = v > 1 && v <= limit ? depth_for_levels(v, ncomp) : 0;
        if (depth == 0 || (p->magic == '7' && depth != 32 && dev->color_info.depth == 32)) {
            param_signal_error(plist, vname, qm_error_rangecheck);
            dev->color_info = save_info;
            ppm_set_dev_procs(dev);
            qm_return_error(qm_error_rangecheck);
        }
        // Set before the base call, so that the base handles its own parameters with the new
        // depth. 256 gray values give depth 8, highest level 255 and 256 dither levels.
        dev->color_info.depth = std::uint8_t(depth);
        dev->color_info.max_gray = dev->color_info.max_color = std::uint32_t(v - 1);
        dev->color_info.dither_grays = dev->color_info.dither_colors = std::uint32_t(v);
    }
    code = qdev_prn_put_params_planar(dev, plist, &p->UsePlanarBuffer);
    if (code < 0)
        dev->color_info = save_info;
    // Needed on success and failure alike, since the depth is either new or just restored and the
    // CMYK maps must follow it.
    ppm_set_dev_procs(dev);
    return code;
}

// ---------------------------------------------------------------- writing

using row_proc = int (*)(qx_device_printer *, byte *, int, FILE *);

// The stream's error flag stays set once a write has failed, so the row procedures can call putc
// unchecked and test once at the end of the row.
bool put_failed(FILE *f) { return std::ferror(f) != 0; }

int nop_row_proc(qx_device_printer *, byte *, int, FILE *) { return 0; }

int pbm_print_row(qx_device_printer *pdev, byte *data, int, FILE *f)
{
    qx_device_pnm *p = pnm(pdev);
    const int w = pdev->width;
    if (p->is_raw) {
        const size_t n = size_t(w + 7) / 8;
        if (std::fwrite(data, 1, n, f) != n)
            return qm_error_ioerror;
        return 0;
    }
    // Text rows break after 64 digits and at the row's end. Width 100 gives lines of 64 and 36;
    // width 64 gives a single break, as one condition covers both cases.
    for (int x = 0; x < w; ++x) {
        std::putc((data[x >> 3] >> (7 - (x & 7))) & 1 ? '1' : '0', f);
        if ((x + 1) % 64 == 0 || x == w - 1)
            std::putc('\n', f);
    }
    return put_failed(f) ? qm_error_ioerror : 0;
}

int pgm_print_row(qx_device_printer *pdev, byte *data, int depth, FILE *f)
{
    qx_device_pnm *p = pnm(pdev);
    const int w = pdev->width;
    // On a subtractive device a high value means much ink, whereas the maximum in a graymap is
    // white, so the samples are turned round. The 8-bit raw path does this in place, and data must
    // therefore be a scratch row.
    const bool invert = pdev->color_info.polarity == QX_CINFO_POLARITY_SUBTRACTIVE;
    const unsigned mask = (1u << depth) - 1;
    if (p->is_raw && depth == 8) {
        if (invert)
            for (int x = 0; x < w; ++x)
                data[x] = byte(~data[x]);
        if (std::fwrite(data, 1, size_t(w), f) != size_t(w))
            return qm_error_ioerror;
        return 0;
    }
    for (int x = 0; x < w; ++x) {
        unsigned s;
        if (depth == 16) {
            s = (unsigned(data[2 * x]) << 8) | data[2 * x + 1];
        } else {
            // Samples below 8 bits lie within one byte, leftmost pixel in the highest bits: at
            // depth 2, x = 1 starts at bit 2 and is shifted down by 8 - 2 - 2 = 4.
            const long bit = long(x) * depth;
            s = (data[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
        }
        if (invert)
            s = mask - s;
        if (p->is_raw)
            std::putc(int(s & 0xff), f);
        else
            std::fprintf(f, (x + 1) % 16 == 0 || x == w - 1 ? "%u\n" : "%u ", s);
    }
    return put_failed(f) ? qm_error_ioerror : 0;
}

int ppgm_print_row(qx_device_printer *pdev, byte *data, int depth, FILE *f, bool color)
{
    qx_device_pnm *p = pnm(pdev);
    const int w = pdev->width;
    if (p->is_raw && depth == 24 && color) {
        const size_t n = size_t(w) * 3;
        if (std::fwrite(data, 1, n, f) != n)
            return qm_error_ioerror;
        return 0;
    }
    // Depths 4, 8, 16 and 24 give fields of 1, 2, 5 and 8 bits, with any spare bits at the top of
    // the pixel.
    const int b = depth / 3;
    const unsigned mask = (1u << b) - 1;
    const int per_line = color ? 8 : 16;
    for (int x = 0; x < w; ++x) {
        unsigned pixel;
        switch (depth) {
        case 4:
            pixel = (data[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xf;
            break;
        case 8:
            pixel = data[x];
            break;
        case 16:
            pixel = (unsigned(data[2 * x]) << 8) | data[2 * x + 1];
            break;
        default:
            pixel = (unsigned(data[3 * x]) << 16) | (unsigned(data[3 * x + 1]) << 8) |
                    data[3 * x + 2];
            break;
        }
        const unsigned r = (pixel >> (2 * b)) & mask, g = (pixel >> b) & mask, bl = pixel & mask;
        if (p->is_raw) {
            if (color) {
                std::putc(int(r), f);
                std::putc(int(g), f);
            }
            // The single sample written for a gray page; the three components are equal there, so
            // blue can stand for them.
            std::putc(int(bl), f);
        } else {
            if (color)
                std::fprintf(f, "%u %u ", r, g);
            std::fprintf(f, (x + 1) % per_line == 0 || x == w - 1 ? "%u\n" : "%u ", bl);
        }
    }
    return put_failed(f) ? qm_error_ioerror : 0;
}

int ppm_print_row(qx_device_printer *pdev, byte *data, int depth, FILE *f)
{
    return ppgm_print_row(pdev, data, depth, f, true);
}

int ppm_pgm_print_row(qx_device_printer *pdev, byte *data, int depth, FILE *f)
{
    return ppgm_print_row(pdev, data, depth, f, false);
}

// A row of a black-and-white page turned into a 1-bit row in place.
int pxm_pbm_print_row(qx_device_printer *pdev, byte *data, int depth, FILE *f)
{
    const int w = pdev->width;
    const int bytes = depth >= 8 ? depth / 8 : 0;
    // Packing in place is safe: output bit x never lies after the bits of
    // pixel x or of any later pixel.
    for (int x = 0; x < w; ++x) {
        // On a page of pure black and white the lowest bit of a 24-bit pixel tells the two apart:
        // 0 for 000000, 1 for ffffff. A bitmap has 1 for black, so the bit is inverted on the way.
        int low;
        if (bytes > 0) {
            low = data[size_t(x) * bytes + bytes - 1] & 1;
        } else {
            const long bit = long(x) * depth + depth - 1;
            low = (data[bit >> 3] >> (7 - (bit & 7))) & 1;
        }
        byte &out = data[x >> 3];
        const byte m = byte(0x80 >> (x & 7));
        if (!low)
            out |= m;
        else
            out &= byte(~m);
    }
    return pbm_print_row(pdev, data, 1, f);
}

int pkm_print_rgb(qx_device_pnm *p, FILE *f, int x, int w, unsigned r, unsigned g, unsigned b)
{
    if (p->is_raw) {
        std::putc(int(r), f);
        std::putc(int(g), f);
        std::putc(int(b), f);
    } else {
        std::fprintf(f, (x + 1) % 8 == 0 || x == w - 1 ? "%u %u %u\n" : "%u %u %u ", r, g, b);
    }
    return 0;
}

int pkm_print_row_4(qx_device_printer *pdev, byte *data, int, FILE *f)
{
    qx_device_pnm *p = pnm(pdev);
    // Each pixel is a nibble of four one-bit inks, so sixteen entries cover them all. The entries
    // are 0 or 255 to match the maximum of 255 that write_header gives for P3 and P6.
    byte table[16][3];
    for (int i = 0; i < 16; ++i) {
        qx_color_value rgb[3];
        cmyk_1bit_map_color_rgb(pdev, qx_color_index(i), rgb);
        for (int c = 0; c < 3; ++c)
            table[i][c] = rgb[c] == qx_max_color_value ? 255 : 0;
    }
    const int w = pdev->width;
    for (int x = 0; x < w; ++x) {
        const int v = (data[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xf;
        pkm_print_rgb(p, f, x, w, table[v][0], table[v][1], table[v][2]);
    }
    return put_failed(f) ? qm_error_ioerror : 0;
}

int pkm_print_row(qx_device_printer *pdev, byte *data, int depth, FILE *f)
{
    qx_device_pnm *p = pnm(pdev);
    const int bytes = depth / 8;
    const int w = pdev->width;
    const std::uint64_t max = pdev->color_info.max_color;
    for (int x = 0; x < w; ++x) {
        qx_color_index pixel = 0;
        for (int i = 0; i < bytes; ++i)
            pixel = (pixel << 8) | data[size_t(x) * bytes + i];
        qx_color_value rgb[3];
        pkm_map_color_rgb(pdev, pixel, rgb);
        // The map returns full-range colour values; level_of brings them back to the device's own
        // levels, 0 to 255 when 256 values are set.
        pkm_print_rgb(p, f, x, w, unsigned(level_of(rgb[0], max)), unsigned(level_of(rgb[1], max)),
                      unsigned(level_of(rgb[2], max)));
    }
    return put_failed(f) ? qm_error_ioerror : 0;
}

int pam_print_row(qx_device_printer *pdev, byte *data, int depth, FILE *f)
{
    if (depth != 32)
        return 0;
    const size_t n = size_t(pdev->width) * 4;
    return std::fwrite(data, 1, n, f) == n ? 0 : qm_error_ioerror;
}

int pam4_print_row(qx_device_printer *pdev, byte *data, int depth, FILE *f)
{
    if (depth != 4)
        return 0;
    for (int x = 0; x < pdev->width; ++x) {
        const int v = (data[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xf;
        // PAM samples are not packed: each ink bit becomes a byte of 0 or 1, from the highest bit
        // down. The nibble 1001 is written as the bytes 1, 0, 0, 1.
        for (int bit = 3; bit >= 0; --bit)
            std::putc((v >> bit) & 1, f);
    }
    return put_failed(f) ? qm_error_ioerror : 0;
}

// Only the two names of the null device suppress the output.
bool is_null_output(const qx_device_printer *pdev)
{
    return std::strcmp(pdev->fname, "nul:") == 0 || std::strcmp(pdev->fname, "/dev/null") == 0;
}

int write_header(qx_device_printer *pdev, char magic, FILE *f)
{
    // magic is an argument and not read from the device, since a page reduced to a smaller format
    // needs that format's header.
    const int w = pdev->width, h = pdev->height;
    const std::uint32_t max_gray = pdev->color_info.max_gray;
    const int ncomp = pdev->color_info.num_components;
    int n;
    if (magic == '9') {
        // Five numbers padded to eleven characters, each followed by a space, make a header of 60
        // bytes with no line break before the pixels.
        n = std::fprintf(f, "%11d %11d %11d %11d %11d ", 0, 0, 0, w, h);
    } else if (magic == '7') {
        n = std::fprintf(f,
                         "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\n"
                         "# Image generated by %s (device=%s)\nENDHDR\n",
                         w, h, ncomp, max_gray,
                         ncomp == 4   ? "CMYK"
                         : ncomp == 3 ? "RGB"
                                      : "GRAYSCALE",
                         qm_program_name(), pdev->dname);
    } else {
        n = std::fprintf(f, "P%c\n# Image generated by %s (device=%s)\n%d %d\n", magic,
                         qm_program_name(), pdev->dname, w, h);
        // Bitmaps have no line for the maximum value. A negative n from the first part skips this
        // step, so the failure still reaches the return.
        if (n >= 0 && magic != '1' && magic != '4')
            n = magic == '3' || magic == '6' ? std::fprintf(f, "255\n")
                                             : std::fprintf(f, "%u\n", max_gray);
    }
    return n < 0 ? qm_error_ioerror : 0;
}

int pbm_print_page_loop(qx_device_printer *pdev, char magic, FILE *f, row_proc row)
{
    const uint raster = qx_device_raster(pdev, false);
    byte *buf = qm_alloc_bytes(pdev->memory, raster, "pbm_print_page_loop");
    const bool null_output = is_null_output(pdev);
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = 0;
    // For the null device each scan line is still fetched, so rendering errors are reported as
    // usual; only the header and the rows are left out.
    if (null_output)
        row = nop_row_proc;
    else
        code = write_header(pdev, magic, f);
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        byte *data = buf;
        code = qdev_prn_get_bits(pdev, y, buf, &data);
        if (code < 0)
            break;
        // The base may point data at storage of its own in place of filling buf. Copying the row
        // lets the row procedures invert or pack it without altering the rendered page.
        if (data != buf) {
            std::memcpy(buf, data, raster);
            data = buf;
        }
        code = row(pdev, data, pdev->color_info.depth, f);
    }
    qm_free_object(pdev->memory, buf, "pbm_print_page_loop");
    return code < 0 ? code : 0;
}

int pbm_print_page(qx_device_printer *pdev, FILE *f)
{
    return pbm_print_page_loop(pdev, pnm(pdev)->magic, f, pbm_print_row);
}

int pgm_print_page(qx_device_printer *pdev, FILE *f)
{
    qx_device_pnm *p = pnm(pdev);
    if (p->optimize && p->uses_color == 0)
        return pbm_print_page_loop(pdev, char(p->magic - 1), f, pxm_pbm_print_row);
    return pbm_print_page_loop(pdev, p->magic, f, pgm_print_row);
}

int ppm_print_page(qx_device_printer *pdev, FILE *f)
{
    qx_device_pnm *p = pnm(pdev);
    // The format digits are consecutive, so subtracting keeps the text or raw form: a page with
    // grays goes from P6 to P5 or P3 to P2, one in black and white from P6 to P4 or P3 to P1.
    if (p->optimize && p->uses_color < 2)
        return p->uses_color == 1
                   ? pbm_print_page_loop(pdev, char(p->magic - 1), f, ppm_pgm_print_row)
                   : pbm_print_page_loop(pdev, char(p->magic - 2), f, pxm_pbm_print_row);
    return pbm_print_page_loop(pdev, p->magic, f, ppm_print_row);
}

int pkm_print_page(qx_device_printer *pdev, FILE *f)
{
    // Chosen for each page, because the level count parameters can move the device from two pixels
    // in a byte to whole bytes per pixel.
    return pbm_print_page_loop(pdev, pnm(pdev)->magic, f,
                               pdev->color_info.depth > 7 ? pkm_print_row : pkm_print_row_4);
}

int pam_print_page(qx_device_printer *pdev, FILE *f)
{
    return pbm_print_page_loop(pdev, pnm(pdev)->magic, f, pam_print_row);
}

int pam4_print_page(qx_device_printer *pdev, FILE *f)
{
    return pbm_print_page_loop(pdev, pnm(pdev)->magic, f, pam4_print_row);
}

// One bitmap or graymap per colorant, C, M, Y and K in turn.
int psm_print_page(qx_device_printer *pdev, FILE *f)
{
    qx_device_pnm *p = pnm(pdev);
    const int w = pdev->width, h = pdev->height;
    const int depth = pdev->color_info.depth;
    // One block holds the fetched line and, after it, the extracted plane. The plane gets the size
    // of a full pixel row rounded up to 32 bits, enough because a plane is no deeper than the
    // pixel: 612 pixels of 4 bits take 2448 bits, so 308 bytes.
    const uint size = uint((long(depth) * w + 31) / 32 * 4);
    const uint raster = qx_device_raster(pdev, false);
    byte *line = qm_alloc_bytes(pdev->memory, size + raster, "pksm_print_page");
    if (line == nullptr)
        qm_return_error(qm_error_VMerror);
    byte *plane = line + raster;
    int code = 0;
    for (int i = 0; code >= 0 && i < pdev->color_info.num_components; ++i) {
        qx_render_plane_t rp;
        if ((code = qx_render_plane_init(&rp, pdev, i)) < 0)
            break;
        const int pdepth = rp.depth;
        // Each colorant gets its own header and a full pass over the page, the images following
        // one another in the file. Planes deeper than one bit raise the digit by one, P1 to P2 or
        // P4 to P5.
        int n = std::fprintf(f, "P%c\n# Image generated by %s (device=%s)\n%d %d\n",
                             char(p->magic + (pdepth > 1 ? 1 : 0)), qm_program_name(), pdev->dname,
                             w, h);
        if (n >= 0 && pdepth > 1)
            n = std::fprintf(f, "%u\n", pdev->color_info.max_gray);
        if (n < 0) {
            code = qm_error_ioerror;
            break;
        }
        const qx_color_index pmask = ((qx_color_index(1) << pdepth) - 1) << rp.shift;
        const uint prow = uint((long(pdepth) * w + 7) / 8);
        int run_end = 0;
        bool used = true;
        for (int y = 0; code >= 0 && y < h; ++y) {
            // Asks which colours occur in a run of lines, and the answer is reused while y is
            // below run_end. If or_ has none of this plane's bits, the rows are written blank
            // without being fetched. The last adjustment keeps run_end beyond y.
            if (y >= run_end) {
                qx_colors_used_t cu{};
                int start = y;
                const int lines = qdev_prn_colors_used(pdev, y, h - y, &cu, &start);
                used = (cu.or_ & pmask) != 0;
                run_end = lines > 0 ? start + lines : h;
                if (run_end <= y)
                    run_end = y + 1;
            }
            // Cleared for each row, because the packing below only sets bits and pgm_print_row may
            // have inverted the previous row in place.
            std::memset(plane, 0, prow);
            if (used) {
                byte *data = line;
                if ((code = qdev_prn_get_bits(pdev, y, line, &data)) < 0)
                    break;
                // The plane's field of each pixel, packed at the plane depth.
                for (int x = 0; x < w; ++x) {
                    // The pixel is gathered bit by bit, so no depth needs a case of its own. With
                    // depth 4, mask 1000 and shift 3, the pixel 1010 gives v = 1, which is then
                    // set as bit x of the plane row.
                    const long bit = long(x) * depth;
                    qx_color_index pixel = 0;
                    for (int k = 0; k < depth; ++k) {
                        const long b = bit + k;
                        pixel = (pixel << 1) | ((data[b >> 3] >> (7 - (b & 7))) & 1);
                    }
                    const unsigned v = unsigned((pixel & pmask) >> rp.shift);
                    const long ob = long(x) * pdepth;
                    for (int k = 0; k < pdepth; ++k)
                        if ((v >> (pdepth - 1 - k)) & 1)
                            plane[(ob + k) >> 3] |= byte(0x80 >> ((ob + k) & 7));
                }
            }
            // Ink bits need no inversion for a bitmap, where 1 is black; deeper planes go to
            // pgm_print_row, which inverts them on a subtractive device.
            code = pdepth == 1 ? pbm_print_row(pdev, plane, 1, f)
                               : pgm_print_row(pdev, plane, pdepth, f);
        }
    }
    // The breaks above also lead here: they leave code negative, which stops the colorant loop as
    // well, so the block is freed on each path.
    qm_free_object(pdev->memory, line, "pksm_print_page");
    return code < 0 ? code : 0;
}

// ---------------------------------------------------------------- prototypes

constexpr qx_device_procs pnm_procs(qx_proc_open_device *open, qx_proc_map_rgb_color *map_rgb,
                                    qx_proc_map_rgb_color *map_cmyk,
                                    qx_proc_map_color_rgb *map_color_rgb,
                                    qx_proc_get_params *get_params)
{
    // Starts from the printer base's table and replaces what these devices share. The alpha and
    // image watchers are left to ppm_set_dev_procs, since they wrap the procedures in force at run
    // time.
    qx_device_procs p = qdev_prn_procs(map_rgb, map_color_rgb);
    p.open_device = open;
    p.output_page = ppm_output_page;
    p.close_device = qdev_prn_close;
    p.map_cmyk_color = map_cmyk;
    p.get_params = get_params;
    p.put_params = ppm_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    return p;
}

// Opens with the base procedure, which does not go through ppm_open and its reset of uses_color;
// pbm_print_page never reads that field.
constexpr qx_device_procs pbm_procs = pnm_procs(qdev_prn_open, qx_default_b_w_map_rgb_color,
                                                nullptr, qx_default_b_w_map_color_rgb,
                                                pnm_prn_get_params);
constexpr qx_device_procs pgm_procs =
    pnm_procs(ppm_open, pgm_map_rgb_color, nullptr, pgm_map_color_rgb, pnm_prn_get_params);
// Maps colours without noting them, which is enough because the devices using this table have
// optimize off. The table after it is for those that reduce their pages.
constexpr qx_device_procs ppm_procs =
    pnm_procs(ppm_open, qx_default_rgb_map_rgb_color, nullptr, ppm_map_color_rgb, ppm_get_params);
constexpr qx_device_procs pnm_rgb_procs =
    pnm_procs(ppm_open, ppm_map_rgb_color, nullptr, ppm_map_color_rgb, ppm_get_params);
// The CMYK maps named here hold until ppm_set_dev_procs picks those that fit the depth.
constexpr qx_device_procs pkm_procs =
    pnm_procs(ppm_open, nullptr, cmyk_1bit_map_cmyk_color, cmyk_1bit_map_color_rgb, ppm_get_params);
constexpr qx_device_procs pam_procs =
    pnm_procs(ppm_open, nullptr, cmyk_8bit_map_cmyk_color, cmyk_8bit_map_color_rgb, ppm_get_params);

constexpr qx_device_color_info gray_info(int depth, std::uint32_t max_gray, std::uint32_t max_color)
{
    return qx_dci_values(1, depth, max_gray, max_color, max_gray + 1, max_color + 1,
                         QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray");
}

constexpr qx_device_pnm pnm_device(const qx_device_procs *procs, const char *name, char magic,
                                   bool raw, bool optimize, const qx_device_color_info &ci,
                                   int (*print_page)(qx_device_printer *, FILE *), float dpi = 72)
{
    qx_device_pnm d{};
    // Assigns the printer part only; the saved procedures stay null until ppm_set_dev_procs runs.
    // The size passed is that of the whole record. 85 and 110 are the page in tenths of an inch,
    // 612 by 792 pixels at 72 dpi.
    static_cast<qx_device_printer &>(d) = qdev_prn_device_body(
        sizeof(qx_device_pnm), procs, name, 85, 110, dpi, dpi, 0, 0, 0, 0, ci, print_page);
    d.stype = &st_device_pnm;
    d.magic = magic;
    d.is_raw = raw;
    d.optimize = optimize;
    return d;
}

}  // namespace

// The base's pointer procedures are enough, as the added fields are flags and procedure addresses
// and refer to no allocated data.
const qm_memory_struct_type_t st_device_pnm = {
    sizeof(qx_device_pnm), "qx_device_pnm",    nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,   qx_device_finalize, nullptr};

// The text and raw forms of a format differ by three in the digit: P1 and P4, P2 and P5, P3 and
// P6. is_raw has to agree with the digit, since the row procedures go by it and the header by the
// digit.
constexpr qx_device_pnm qdev_pbm =
    pnm_device(&pbm_procs, "pbm", '1', false, false, gray_info(1, 1, 0), pbm_print_page);
constexpr qx_device_pnm qdev_pbmraw =
    pnm_device(&pbm_procs, "pbmraw", '4', true, false, gray_info(1, 1, 1), pbm_print_page);
constexpr qx_device_pnm qdev_pgm =
    pnm_device(&pgm_procs, "pgm", '2', false, false, gray_info(8, 255, 0), pgm_print_page);
constexpr qx_device_pnm qdev_pgmraw =
    pnm_device(&pgm_procs, "pgmraw", '5', true, false, gray_info(8, 255, 0), pgm_print_page);
// With optimize on, a page of pure black and white from this device comes out as a bitmap, P1 in
// place of P2.
constexpr qx_device_pnm qdev_pgnm =
    pnm_device(&pgm_procs, "pgnm", '2', false, true, gray_info(8, 255, 0), pgm_print_page);
constexpr qx_device_pnm qdev_pgnmraw =
    pnm_device(&pgm_procs, "pgnmraw", '5', true, true, gray_info(8, 255, 0), pgm_print_page);
constexpr qx_device_pnm qdev_ppm =
    pnm_device(&ppm_procs, "ppm", '3', false, false, qx_dci_rgb(24, 255, 256), ppm_print_page);
constexpr qx_device_pnm qdev_ppmraw =
    pnm_device(&ppm_procs, "ppmraw", '6', true, false, qx_dci_rgb(24, 255, 256), ppm_print_page);
constexpr qx_device_pnm qdev_pnm =
    pnm_device(&pnm_rgb_procs, "pnm", '3', false, true, qx_dci_rgb(24, 255, 256), ppm_print_page);
constexpr qx_device_pnm qdev_pnmraw =
    pnm_device(&pnm_rgb_procs, "pnmraw", '6', true, true, qx_dci_rgb(24, 255, 256), ppm_print_page);
constexpr qx_device_pnm qdev_pkm =
    pnm_device(&pkm_procs, "pkm", '3', false, false, qx_dci_cmyk(4, 1, 2), pkm_print_page);
constexpr qx_device_pnm qdev_pkmraw =
    pnm_device(&pkm_procs, "pkmraw", '6', true, false, qx_dci_cmyk(4, 1, 2), pkm_print_page);
// Carries the bitmap digit although the device has four inks, because psm_print_page writes
// separate planes and raises the digit itself for deeper ones.
constexpr qx_device_pnm qdev_pksm =
    pnm_device(&pkm_procs, "pksm", '1', false, false, qx_dci_cmyk(4, 1, 2), psm_print_page);
constexpr qx_device_pnm qdev_pksmraw =
    pnm_device(&pkm_procs, "pksmraw", '4', true, false, qx_dci_cmyk(4, 1, 2), psm_print_page);
constexpr qx_device_pnm qdev_pam =
    pnm_device(&pam_procs, "pam", '7', true, false, qx_dci_cmyk(32, 255, 256), pam_print_page);
// The digit '9' selects the Plan 9 header, and is_raw makes pbm_print_row follow it with packed
// bits.
constexpr qx_device_pnm qdev_plan9bm =
    pnm_device(&pbm_procs, "plan9bm", '9', true, true, gray_info(1, 1, 1), pbm_print_page, 100);
constinit const qx_device_pnm qdev_pamcmyk32 = pnm_device(
    &pam_procs, "pamcmyk32", '7', true, false, qx_dci_cmyk(32, 255, 256), pam_print_page);
constinit const qx_device_pnm qdev_pamcmyk4 =
    pnm_device(&pam_procs, "pamcmyk4", '7', true, false, qx_dci_cmyk(4, 1, 2), pam4_print_page);

QM_DEVICE(pbm, qdev_pbm, st_device_pnm);
QM_DEVICE(pbmraw, qdev_pbmraw, st_device_pnm);
QM_DEVICE(pgm, qdev_pgm, st_device_pnm);
QM_DEVICE(pgmraw, qdev_pgmraw, st_device_pnm);
QM_DEVICE(pgnm, qdev_pgnm, st_device_pnm);
QM_DEVICE(pgnmraw, qdev_pgnmraw, st_device_pnm);
QM_DEVICE(ppm, qdev_ppm, st_device_pnm);
QM_DEVICE(ppmraw, qdev_ppmraw, st_device_pnm);
QM_DEVICE(pnm, qdev_pnm, st_device_pnm);
QM_DEVICE(pnmraw, qdev_pnmraw, st_device_pnm);
QM_DEVICE(pkm, qdev_pkm, st_device_pnm);
QM_DEVICE(pkmraw, qdev_pkmraw, st_device_pnm);
QM_DEVICE(pksm, qdev_pksm, st_device_pnm);
QM_DEVICE(pksmraw, qdev_pksmraw, st_device_pnm);
QM_DEVICE(pam, qdev_pam, st_device_pnm);
QM_DEVICE(plan9bm, qdev_plan9bm, st_device_pnm);
