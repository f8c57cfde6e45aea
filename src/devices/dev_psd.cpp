// psdrgb and psdcmyk: each page a layered-image file ("8BPS", version 1) with
// one 8-bit plane per process colorant and one per imaged spot colour; the
// spots' names and their captured CMYK go into the image resources.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/param_list.h"
#include "color/spot_params.h"
#include "device/device_color.h"
#include "devices/raster_file.h"
#include "devices/spot_capture.h"

// psdrgb and psdcmyk: a plane per process colorant and per imaged spot; the
// DeviceN parameters, the spots' captured CMYK and the colour model (0 gray,
// 1 RGB, 2 CMYK, 3 CMYK and spots).
struct qx_device_psd : qx_device_printer {
    // Holds the standard colorant names, the separations found and separation_order_map, which
    // psd_print_page uses to find each colorant's byte in an unpacked pixel. psd_finalize releases
    // what it owns.
    qx_devn_params devn_params;
    // Indexed by spot number, so entry 0 is the first spot after the process colorants, not
    // component 0.
    qx_equivalent_cmyk_color_params equiv_cmyk_colors;
    // Must change together with std_colorant_names, num_std_colorant_names and color_info.
    // psd_put_params sets them as one group and rolls them back as one group.
    int color_model;
};

namespace {

// An unchecked downcast, valid only for a device whose storage really is a qx_device_psd. The
// procedures here meet that because they are installed only in the two psd tables.
qx_device_psd *psddev(qx_device *dev) { return static_cast<qx_device_psd *>(dev); }

// The null entry ends the list and is not counted: num_std_colorant_names is 1 for this list and 3
// for the RGB one.
const char *const psd_gray_names[] = {"Gray", nullptr};
const char *const psd_rgb_names[] = {"Red", "Green", "Blue", nullptr};

void gray_cs_to_gray_cm(qx_device *, frac gray, frac out[]) { out[0] = gray; }
void rgb_cs_to_gray_cm(qx_device *, const qm_imager_state *, frac r, frac g, frac b, frac out[])
{
    out[0] = color_rgb_to_gray(r, g, b);
}
void cmyk_cs_to_gray_cm(qx_device *, frac c, frac m, frac y, frac k, frac out[])
{
    out[0] = color_cmyk_to_gray(c, m, y, k);
}

const qx_cm_map_procs psdGray_procs = {gray_cs_to_gray_cm, rgb_cs_to_gray_cm, cmyk_cs_to_gray_cm};
const qx_cm_map_procs &psdRGB_procs = qx_spot_rgb_procs;
const qx_cm_map_procs &psdN_procs = qx_spot_cmyk_procs;

const qx_cm_map_procs *get_psdrgb_color_mapping_procs(const qx_device *) { return &psdRGB_procs; }

const qx_cm_map_procs *get_psd_color_mapping_procs(const qx_device *dev)
{
    // Read on each call, so a new ProcessColorModel takes effect without changing the procedure
    // table. A value outside 0 to 3 yields null.
    switch (static_cast<const qx_device_psd *>(dev)->color_model) {
    case 0:
        return &psdGray_procs;
    case 1:
        return &psdRGB_procs;
    case 2:
        return &devn_order_map_procs;
    case 3:
        return &psdN_procs;
    default:
        return nullptr;
    }
}

// Packs the components at a fixed width of bitspercomponent each. It pairs with psd_decode_color;
// an index made by the compressed encoder below has another layout and needs its own decoder.
qx_color_index psd_encode_color(qx_device *dev, const qx_color_value colors[])
{
    return qx_pack_color(dev, colors, psddev(dev)->devn_params.bitspercomponent);
}

int psd_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    qx_unpack_color(dev, color, psddev(dev)->devn_params.bitspercomponent, out);
    return 0;
}

qx_color_index psd_encode_compressed_color(qx_device *dev, const qx_color_value colors[])
{
    return devn_encode_compressed_color(dev, colors, &psddev(dev)->devn_params);
}

int psd_decode_compressed_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    return devn_decode_compressed_color(dev, color, out, &psddev(dev)->devn_params);
}

int psd_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    // Only the RGB model is converted back; the other models report black and still return
    // success.
    if (psddev(dev)->color_model != 1) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return 0;
    }
    // Sized for the largest component count, because the decoder may fill in spots as well as the
    // three values wanted. Going through dev->procs picks the decoder that matches the device's
    // encoder.
    qx_color_value v[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    dev->procs.decode_color(dev, color, v);
    std::copy(v, v + 3, rgb);
    return 0;
}

int psd_get_color_comp_index(qx_device *dev, const char *pname, int name_size, int component_type)
{
    qx_device_psd *d = psddev(dev);
    return devn_get_color_comp_index(dev, &d->devn_params, &d->equiv_cmyk_colors, pname, name_size,
                                     component_type, 1);
}

int psd_update_spot_equivalent_colors(qx_device *dev, const qm_state *pgs)
{
    qx_device_psd *d = psddev(dev);
    update_spot_equivalent_cmyk_colors(dev, pgs, &d->devn_params, &d->equiv_cmyk_colors);
    return 0;
}

qx_devn_params *psd_ret_devn_params(qx_device *dev) { return &psddev(dev)->devn_params; }

int psd_get_params(qx_device *dev, qm_param_list *plist)
{
    const int code = qdev_prn_get_params(dev, plist);
    return code < 0 ? code : devn_get_params(dev, plist);
}

int psd_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_psd *d = psddev(dev);
    // Saved before anything is changed, so that each failure below can leave the device with its
    // old colour model. Of devn_params, restore puts back only the two colorant-name fields.
    const qx_device_color_info save_info = dev->color_info;
    const int save_model = d->color_model;
    const devn_params_t save_devn = d->devn_params;
    auto restore = [&](int code) {
        dev->color_info = save_info;
        d->color_model = save_model;
        d->devn_params.std_colorant_names = save_devn.std_colorant_names;
        d->devn_params.num_std_colorant_names = save_devn.num_std_colorant_names;
        return code;
    };
    qm_param_string pcm{};
    // Zero means the parameter was given and a negative code means it could not be read. A
    // positive code falls through both branches, so the current model stays.
    int code = param_read_name(plist, "ProcessColorModel", &pcm);
    if (code == 0) {
        // The parameter is a counted string, so the lengths must agree before the bytes are
        // compared. Without that test a mere prefix such as "Device" would match.
        auto is = [&](const char *s) {
            return pcm.size == std::strlen(s) && std::memcmp(pcm.data, s, pcm.size) == 0;
        };
        if (is("DeviceGray")) {
            d->color_model = 0;
            d->devn_params.std_colorant_names = psd_gray_names;
            d->devn_params.num_std_colorant_names = 1;
            dev->color_info.cm_name = "DeviceGray";
            dev->color_info.polarity = QX_CINFO_POLARITY_ADDITIVE;
        } else if (is("DeviceRGB")) {
            d->color_model = 1;
            d->devn_params.std_colorant_names = psd_rgb_names;
            d->devn_params.num_std_colorant_names = 3;
            dev->color_info.cm_name = "DeviceRGB";
            dev->color_info.polarity = QX_CINFO_POLARITY_ADDITIVE;
        } else if (is("DeviceCMYK") || is("DeviceN")) {
            // Both models share the four CMYK names and subtractive polarity. They differ in the
            // mapping procedures that color_model selects and in the reported cm_name.
            d->color_model = is("DeviceN") ? 3 : 2;
            d->devn_params.std_colorant_names = DeviceCMYKComponents;
            d->devn_params.num_std_colorant_names = 4;
            dev->color_info.cm_name = is("DeviceN") ? "DeviceN" : "DeviceCMYK";
            dev->color_info.polarity = QX_CINFO_POLARITY_SUBTRACTIVE;
        } else {
            param_signal_error(plist, "ProcessColorModel", qm_error_rangecheck);
            return restore(qm_error_here(qm_error_rangecheck));
        }
    } else if (code < 0) {
        param_signal_error(plist, "ProcessColorModel", code);
        return restore(code);
    }
    // Runs after the model switch because it is handed devn_params, which by now must hold the new
    // standard names. If it fails, the switch is undone too.
    code = devn_printer_put_params(dev, plist, &d->devn_params, &d->equiv_cmyk_colors);
    if (code < 0)
        return restore(code);
    return code;
}

void psd_finalize(void *vdev)
{
    // The separation data goes first, while the device structure that points to it is still
    // intact; the general finalizer follows.
    devn_free_params(static_cast<qx_device *>(vdev));
    qx_device_finalize(vdev);
}

// ------------------------------------------------------------ the file

struct psd_writer {
    FILE *f;
    // Sticky status: after the first failed write the later ones do nothing and the first error is
    // kept. Callers can thus emit a long run of fields and test code once.
    int code = 0;
    void bytes(const void *p, std::size_t n)
    {
        if (code >= 0)
            code = qx_file_write(f, p, n);
    }
    void u8(unsigned v)
    {
        const byte b = (byte)v;
        bytes(&b, 1);
    }
    void u16(unsigned v)
    {
        byte b[2];
        // Multi-byte numbers in this format are big-endian, whatever the host's byte order.
        qx_put_be16(b, v);
        bytes(b, 2);
    }
    void u32(std::uint32_t v)
    {
        byte b[4];
        qx_put_be32(b, v);
        bytes(b, 4);
    }
};

// A spot name as written: at most 255 bytes, so that its count fits a byte.
std::size_t psd_name_length(const qx_devn_separations &seps, int spot)
{
    // Used both when the resource sizes are added up and when the names are written. The two must
    // agree, or the lengths in the file would be wrong.
    return std::min<std::size_t>(seps.names[spot].size, 255);
}

int psd_print_page(qx_device_printer *pdev, FILE *file)
{
    qdev_prn_warn_one_page_format(pdev, "PSD");
    qx_device_psd *d = static_cast<qx_device_psd *>(pdev);
    const devn_params_t &dp = d->devn_params;
    const int P = dp.num_std_colorant_names;
    // Caps the spots so that P + S stays within the fixed channel arrays below.
    const int S = std::min(dp.separations.num_separations, QX_DEVN_MAX_SEPARATIONS - P);
    const int width = pdev->width, height = pdev->height;
    const int ncomp = pdev->color_info.num_components;
    // Channel set-up: process channels keep their places; imaged spots are
    // added in component order.
    int position[QX_DEVN_MAX_SEPARATIONS], component[QX_DEVN_MAX_SEPARATIONS];
    // position gives a channel's byte offset in an unpacked pixel, and -1 marks a channel with no
    // data. component maps the channel back to its colorant number, from which the spot index is
    // found by subtracting P.
    std::fill(position, position + QX_DEVN_MAX_SEPARATIONS, -1);
    int channels = P;
    for (int i = 0; i < P; ++i)
        component[i] = i;
    for (int i = 0; i < P + S; ++i) {
        const int e = dp.separation_order_map[i];
        // A process colorant skipped here keeps its channel, which is later filled with 255, while
        // a skipped spot gets no channel. With P = 4, two spots, ncomp = 5 and a map of 0, 1, 2,
        // 3, not imaged, 4, component 5 becomes channel 4 at position 4, and channels ends as 5.
        if (e == QX_DEVN_NOT_IMAGED || e < 0 || e >= ncomp)
            continue;
        if (i < P) {
            position[i] = e;
        } else if (channels < QX_DEVN_MAX_SEPARATIONS) {
            position[channels] = e;
            component[channels++] = i;
        }
    }
    std::uint32_t N = 0;
    // One count byte plus the text for each name. Names of 4 and 7 bytes give N = 5 + 8 = 13,
    // which is padded to a names_len of 14.
    for (int ch = P; ch < channels; ++ch)
        N += (std::uint32_t)psd_name_length(dp.separations, component[ch] - P) + 1;
    const std::uint32_t names_len = N + (N % 2);
    const std::uint32_t spots = (std::uint32_t)(channels - P);

    psd_writer w{file};
    w.bytes("8BPS", 4);
    w.u16(1);
    w.bytes("\0\0\0\0\0\0", 6);
    w.u16((unsigned)channels);
    w.u32((std::uint32_t)height);
    w.u32((std::uint32_t)width);
    w.u16(8);
    // The colorant count doubles as the format's colour mode code: 1 is grayscale, 3 is RGB and 4
    // is CMYK.
    w.u16((unsigned)P);
    // An empty colour mode data section.
    w.u32(0);
    // Total size of the three resource blocks. Each has a 12-byte header (4 + 2 + 2 + 4), making
    // 36, and the resolution data adds 16, hence 52. One spot with a 4-byte name gives 6 + 14 + 52
    // = 72. Any change to a block below must be reflected here.
    w.u32(names_len + 14 * spots + 52);
    // 1006: the spot channels' names.
    w.bytes("8BIM", 4);
    w.u16(1006);
    w.u16(0);
    w.u32(names_len);
    for (int ch = P; ch < channels; ++ch) {
        const int spot = component[ch] - P;
        const std::size_t n = psd_name_length(dp.separations, spot);
        w.u8((unsigned)n);
        w.bytes(dp.separations.names[spot].data, n);
    }
    if (N % 2)
        w.u8(0);
    // 1007: the spots' display colours, their captured CMYK when known.
    w.bytes("8BIM", 4);
    w.u16(1007);
    w.u16(0);
    // Each spot's record is 14 bytes: 2 for the leading word, 8 for four colour values, 2 for the
    // next word and 2 single bytes.
    w.u32(14 * spots);
    for (int ch = P; ch < channels; ++ch) {
        const int spot = component[ch] - P;
        w.u16(2);
        const auto &e = d->equiv_cmyk_colors.color[spot];
        // The colour values are stored inverted: no ink is 65535 and full ink, frac_1, is 0. A
        // spot without a captured colour therefore falls back to solid black, with three values of
        // 65535 and a 0 for K.
        if (e.color_info_valid) {
            for (frac v : {e.c, e.m, e.y, e.k})
                w.u16((unsigned)(65535.0 * (frac_1 - v) / frac_1));
        } else {
            w.u16(65535);
            w.u16(65535);
            w.u16(65535);
            w.u16(0);
        }
        w.u16(0);
        w.u8(2);
        w.u8(0);
    }
    // 1005: the resolution, 16.16 pixels per inch.
    w.bytes("8BIM", 4);
    w.u16(1005);
    w.u16(0);
    w.u32(16);
    for (int axis = 0; axis < 2; ++axis) {
        // At 300 pixels per inch this writes 300 * 65536 = 19660800. With the two words after it,
        // each axis takes 8 of the 16 bytes declared.
        w.u32((std::uint32_t)std::lround(pdev->HWResolution[axis] * 65536.0));
        w.u16(1);
        w.u16(1);
    }
    // A zero length for the layer and mask section, then compression code 0, meaning that the
    // planes follow as raw bytes.
    w.u32(0);
    w.u16(0);
    if (w.code < 0)
        return w.code;

    const uint raster = qx_device_raster(pdev, false);
    // unpacked holds ncomp bytes for each pixel. Since position is always below ncomp, the index
    // used in the pixel loop stays inside it.
    std::vector<byte> line(raster), plane((std::size_t)width),
        unpacked((std::size_t)width * (std::size_t)std::max(ncomp, channels));
    // The format wants whole planes one after another while the raster is read by rows, so each
    // row is fetched and unpacked again for each channel that has data. Only one row is held in
    // memory at a time.
    for (int ch = 0; w.code >= 0 && ch < channels; ++ch) {
        for (int y = 0; w.code >= 0 && y < height; ++y) {
            if (position[ch] < 0) {
                std::fill(plane.begin(), plane.end(), 255);
            } else {
                byte *row = nullptr;
                const int code = qdev_prn_get_bits(pdev, y, line.data(), &row);
                if (code < 0)
                    return code;
                // Unpacks from row, the pointer set by qdev_prn_get_bits, rather than assuming
                // that the data is in line.
                devn_unpack_row(pdev, ncomp, &d->devn_params, width, row, unpacked.data());
                for (int x = 0; x < width; ++x) {
                    const byte v = unpacked[(std::size_t)x * ncomp + position[ch]];
                    // CMYK planes are stored inverted, so an ink value of 0 becomes 255 and 255
                    // becomes 0. RGB values go out unchanged.
                    plane[(std::size_t)x] = P == 3 ? v : (byte)(255 - v);
                }
            }
            w.bytes(plane.data(), plane.size());
        }
    }
    return w.code < 0 ? w.code : 0;
}

constexpr qx_device_procs psd_table(bool rgb)
{
    qx_device_procs p = qdev_prn_procs(nullptr, psd_map_color_rgb);
    p.get_initial_matrix = qx_default_get_initial_matrix;
    p.get_params = psd_get_params;
    p.put_params = psd_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    p.get_color_mapping_procs = rgb ? get_psdrgb_color_mapping_procs : get_psd_color_mapping_procs;
    p.get_color_comp_index = psd_get_color_comp_index;
    // The encoder and decoder must come from the same pair, since the plain and compressed indexes
    // are laid out differently.
    p.encode_color = rgb ? psd_encode_color : psd_encode_compressed_color;
    p.decode_color = rgb ? psd_decode_color : psd_decode_compressed_color;
    p.update_spot_equivalent_colors = psd_update_spot_equivalent_colors;
    p.ret_devn_params = psd_ret_devn_params;
    return p;
}
constexpr qx_device_procs psdrgb_procs = psd_table(true);
constexpr qx_device_procs psdcmyk_procs = psd_table(false);

}  // namespace

const qm_memory_struct_type_t st_device_psd = {
    sizeof(qx_device_psd), "psd_device",        nullptr,      nullptr,
    qdev_prn_enum_ptrs,    qdev_prn_reloc_ptrs, psd_finalize, nullptr};

namespace {

constexpr qx_device_psd psd_device(bool rgb)
{
    qx_device_color_info ci = rgb ? qx_dci_values(3, 24, 255, 255, 256, 256,
                                                  QX_CINFO_POLARITY_ADDITIVE,
                                                  QX_CINFO_NO_GRAY_INDEX, "DeviceRGB")
                                  : qx_dci_values(64, 64, 255, 255, 256, 256,
                                                  QX_CINFO_POLARITY_SUBTRACTIVE, 3, "DeviceCMYK");
    // Leaves room for spots beyond the process colorants. The CMYK device starts with 4 active
    // components although its limit is 64.
    ci.max_components = 64;
    if (rgb)
        ci.separable_and_linear = QX_CINFO_SEP_LIN;
    else
        ci.num_components = 4;
    qx_device_psd d{};
    // Only the base part is assigned, but the size passed is that of the whole structure, so that
    // the extra fields count as part of the device. stype lies in the base part and must be set
    // after this assignment, which would overwrite it.
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_psd), rgb ? &psdrgb_procs : &psdcmyk_procs,
                             rgb ? "psdrgb" : "psdcmyk", ci, psd_print_page);
    d.stype = &st_device_psd;
    devn_params_t &p = d.devn_params;
    // Matches the one byte per sample that psd_print_page writes.
    p.bitspercomponent = 8;
    p.std_colorant_names = rgb ? psd_rgb_names : DeviceCMYKComponents;
    p.num_std_colorant_names = rgb ? 3 : 4;
    p.page_spot_colors = -1;
    // Starts as the identity map, so component i sits at position i.
    for (int i = 0; i < QX_DEVN_ORDER_MAP_SIZE; ++i)
        p.separation_order_map[i] = i;
    d.color_model = rgb ? 1 : 2;
    return d;
}

}  // namespace

constexpr qx_device_psd qdev_psdrgb_device = psd_device(true);
constexpr qx_device_psd qdev_psdcmyk_device = psd_device(false);

QM_DEVICE(psdrgb, qdev_psdrgb_device, st_device_psd);
QM_DEVICE(psdcmyk, qdev_psdcmyk_device, st_device_psd);
