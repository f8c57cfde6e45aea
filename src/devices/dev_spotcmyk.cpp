// Separation example devices: spotcmyk (CMYK at 1 bit a colorant, spot
// colorants added as they are met) and devicen (only separations, 8 bits
// each). Each page writes the process colorants into the output file and
// each separation into a file of its own (the output name plus "s0", "s1",
// ...), then turns every raw file into a PCX image (the name plus ".pcx").
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "color/devicen_params.h"
#include "devices/raster_file.h"

namespace {

// Packs each pixel into a colour index with one field per component, then splits finished pages
// into separate planes. spotcmyk_encode_color fixes the layout, component 0 in the highest field,
// and both the decoder and the bit offsets in spotcmyk_print_page depend on it. For each scan line
// the page procedure has repack_data pull out the process group and then each separation, writes
// these to their files, closes the separations and hands the files to devn_write_pcx_file. The two
// devices share one table builder and one prototype builder, and devn_params in the device holds
// the names, their order and the bits per component.
qx_device_spotcmyk *spot(qx_device *dev) { return static_cast<qx_device_spotcmyk *>(dev); }

devn_params_t *devn_of(qx_device *dev)
{
    devn_params_t *p = dev->procs.ret_devn_params ? dev->procs.ret_devn_params(dev) : nullptr;
    return p;
}

const qx_cm_map_procs *get_spotcmyk_color_mapping_procs(const qx_device *)
{
    return &devn_order_map_procs;
}
const qx_cm_map_procs *get_devicen_color_mapping_procs(const qx_device *)
{
    return &devn_order_map_procs;
}

// The clamp to 1 .. 16 keeps the shifts by 16 - b in the encoder and decoder from going negative.
// A device without separation parameters counts as 1 bit.
int bits_per_component(qx_device *dev)
{
    const devn_params_t *p = devn_of(dev);
    return p != nullptr ? std::clamp(p->bitspercomponent, 1, 16) : 1;
}

// The masks and shifts are set after the base open, and the separable flag after them. Both steps
// run on a failed open too, and the caller gets the base's code.
int spotcmyk_prn_open(qx_device *dev)
{
    const int code = qdev_prn_open(dev);
    set_linear_color_bits_mask_shift(dev);
    dev->color_info.separable_and_linear = QX_CINFO_SEP_LIN;
    return code;
}

int spotcmyk_get_params(qx_device *dev, qm_param_list *plist)
{
    const int code = qdev_prn_get_params(dev, plist);
    return code < 0 ? code : devn_get_params(dev, plist);
}

// The null argument stands where a record of equivalent colours could go: these devices write no
// composite, so no spot needs CMYK values here.
int spotcmyk_put_params(qx_device *dev, qm_param_list *plist)
{
    return devn_printer_put_params_packed(dev, plist, &spot(dev)->devn_params, nullptr, true);
}

int spotcmyk_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                  int component_type)
{
    return devn_get_color_comp_index(dev, &spot(dev)->devn_params, nullptr, pname, name_size,
                                     component_type, 1);
}

qx_devn_params *spotcmyk_ret_devn_params(qx_device *dev) { return &spot(dev)->devn_params; }

// The separation names and lists go first, because devn_free_params still needs the device that
// qx_device_finalize ends.
void spotcmyk_finalize(void *vdev)
{
    devn_free_params(static_cast<qx_device *>(vdev));
    qx_device_finalize(vdev);
}

// Opens the separation files base + "s0" .. "s<count - 1>": 0, or the
// first failure with those opened closed again.
int open_separation_files(qx_device *dev, const char *base, int count, FILE **files)
{
    // The array fills strictly in order, so a failure at i leaves 0 .. i - 1 to close. After an
    // error the caller must not close them again.
    for (int i = 0; i < count; ++i) {
        char name[QX_OUTPUT_FILE_NAME_SIZE + 16];
        // A cut-off name is refused, since it could name another file. Base "page" with i = 1
        // gives "pages1"; spotcmyk_print_page builds the same name again for the PCX step, so the
        // two formats must agree.
        const int n = std::snprintf(name, sizeof name, "%ss%d", base, i);
        int code = n > 0 && (size_t)n < sizeof name
                       ? qx_device_open_plain_file(dev, name, &files[i])
                       : qm_error_here(qm_error_undefinedfilename);
        if (code < 0) {
            for (int j = 0; j < i; ++j)
                qx_device_close_plain_file(dev, files[j]);
            return code;
        }
    }
    return 0;
}

int write_line(FILE *file, const byte *data, int n)
{
    return n > 0 ? qx_file_write(file, data, (std::size_t)n) : 0;
}

}  // namespace

// Each new component enters at the low end and pushes the earlier ones up, so component i lands at
// bit (n - 1 - i) * b. The top b bits of each value are kept. With b = 1 and values 0xffff, 0, 0,
// 0xffff the index grows through 1, 10, 100 to 1001 in binary, which is 9.
qx_color_index spotcmyk_encode_color(qx_device *dev, const qx_color_value colors[])
{
    const int b = bits_per_component(dev);
    const int n = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    qx_color_index color = 0;
    for (int i = 0; i < n; ++i)
        color = (b >= 64 ? 0 : color << b) | (qx_color_index)(colors[i] >> (16 - b));
    // All ones is no colour.
    return color == qx_no_color_index ? color - 1 : color;
}

// Undoes the packing from the low end, hence the loop from the last component back to the first. A
// field returns to the high bits of its value with zeros below: at b = 8, 0x80 becomes 0x8000.
int spotcmyk_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    const int b = bits_per_component(dev);
    const int n = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    const qx_color_index mask = ((qx_color_index)1 << b) - 1;
    for (int i = n - 1; i >= 0; --i) {
        out[i] = (qx_color_value)((color & mask) << (16 - b));
        color >>= b;
    }
    return 0;
}

// Copies one bit field of each pixel into dest without gaps and returns the number of bytes
// written. first_bit counts from the low end of the pixel: for six 1-bit components, the first
// four are first_bit 2, bit_width 4. dest must have room for the whole packed row.
int repack_data(const byte *source, byte *dest, int depth, int first_bit, int bit_width, int npixel)
{
    depth = std::clamp(depth, 1, 64);
    // Shifting a 64-bit value by 64 is undefined in C++, so a full-width mask is made separately;
    // the test on first_bit further down has the same reason.
    const std::uint64_t field_mask = bit_width >= 64 ? ~(std::uint64_t)0
                                                     : ((std::uint64_t)1 << bit_width) - 1;
    byte *out = dest;
    int out_bits = 0;  // bits used in *out when packing narrow fields
    for (int i = 0; i < npixel; ++i) {
        std::uint64_t pixel = 0;
        // Pixels narrower than a byte can start in mid-byte, so they are gathered bit by bit, high
        // bit first. At depth 4, pixel 3 starts at bit 12, the fifth bit from the top of byte 1.
        if (depth < 8) {
            for (long b = (long)i * depth, end = b + depth; b < end; ++b)
                pixel = pixel << 1 | ((source[b >> 3] >> (7 - (b & 7))) & 1);
        } else {
            const byte *p = source + (long)i * (depth >> 3);
            for (int k = 0; k < depth >> 3; ++k)
                pixel = pixel << 8 | p[k];
        }
        const std::uint64_t field = first_bit >= 64 ? 0 : (pixel >> first_bit) & field_mask;
        // Whole-byte fields go out high byte first. Bytes above the 64 bits of the field are
        // written as 0, which keeps that shift in range too.
        if (bit_width >= 8) {
            for (int k = bit_width / 8 - 1; k >= 0; --k)
                *out++ = (byte)(k >= 8 ? 0 : field >> (8 * k));
        } else {
            // Narrow fields bit by bit, from the high end of each byte.
            for (int k = bit_width - 1; k >= 0; --k) {
                // The byte is cleared when its first bit arrives, so dest needs no preparation.
                // out_bits carries over between pixels, so two 4-bit fields share one byte.
                if (out_bits == 0)
                    *out = 0;
                if ((field >> k) & 1)
                    *out |= (byte)(0x80 >> out_bits);
                if (++out_bits == 8) {
                    ++out;
                    out_bits = 0;
                }
            }
        }
    }
    // A row that ends in mid-byte is padded with zero bits and counted as a full byte, so rows
    // start on byte boundaries: five 1-bit pixels give one byte whose low three bits are 0.
    if (out_bits > 0) {
        *out &= (byte)(0xff << (8 - out_bits));
        ++out;
    }
    return (int)(out - dest);
}

int spotcmyk_print_page(qx_device_printer *pdev, FILE *prn_stream)
{
    devn_params_t *params = &spot(pdev)->devn_params;
    // Further files are named after the output file, so it must be a plain file.
    char base[QX_OUTPUT_FILE_NAME_SIZE];
    int code = qx_device_output_file_plain_name(pdev, pdev->fname, base, sizeof base);
    if (code < 0)
        return code;
    const int n = std::clamp(pdev->color_info.num_components, 1, QX_DEVICE_COLOR_MAX_COMPONENTS);
    const int b = bits_per_component(pdev);
    int npcm = params->num_std_colorant_names;
    int nsep = params->separations.num_separations;
    // The process colorants can be taken as one field just when the order map leaves them in
    // places 0 .. npcm - 1, side by side at the top of the pixel.
    bool in_order = n >= npcm;
    for (int i = 0; i < npcm && in_order; ++i)
        in_order = params->separation_order_map[i] == i;
    // With n = 2 and four process colorants, for example, both components go to files of their own
    // and prn_stream receives no rows.
    if (!in_order) {  // every component a separation
        nsep = n;
        npcm = 0;
    }
    // Keeps the offset (n - npcm - j) * b below from turning negative when more separations are
    // known than the device has components for.
    nsep = std::clamp(nsep, 0, n - npcm);
    const int depth = pdev->color_info.depth;
    const uint raster = qx_device_raster(pdev, false);
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    byte *in = qm_alloc_bytes(mem, raster, "spotcmyk_print_page(in)");
    byte *buf = qm_alloc_bytes(mem, raster + 3, "spotcmyk_print_page(buf)");
    FILE *sep_files[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    // Must be read before the first row is written: it marks where this page's data begins in the
    // output file. A stream that can't tell its position gives -1, which is passed on as 0.
    const long start = std::ftell(prn_stream);
    if (in == nullptr || buf == nullptr)
        code = qm_error_here(qm_error_VMerror);
    else
        code = open_separation_files(pdev, base, nsep, sep_files);
    // Kept apart from code, because a later row error also makes code negative and the files still
    // have to be closed then.
    const bool files_open = code >= 0;
    int pcm_length = 0, sep_length = 0;
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        byte *data = nullptr;
        code = qdev_prn_get_bits(pdev, y, in, &data);
        if (code < 0)
            break;
        if (data == nullptr)
            data = in;
        if (npcm > 0) {
            pcm_length = repack_data(data, buf, depth, (n - npcm) * b, npcm * b, pdev->width);
            code = write_line(prn_stream, buf, pcm_length);
        }
        for (int j = 1; code >= 0 && j <= nsep; ++j) {
            // Separation j, counted from 1, is component npcm + j - 1. With n = 6, npcm = 4 and b
            // = 1, separation 1 is bit 1 and separation 2 is bit 0.
            sep_length = repack_data(data, buf, depth, (n - npcm - j) * b, b, pdev->width);
            code = write_line(sep_files[j - 1], buf, sep_length);
        }
    }
    // Each file is closed even after a row error, and the first error is the one kept. Closing
    // comes before the PCX step, which is given file names, so that the rows are out of the
    // buffers by then; prn_stream is flushed for the same reason.
    if (files_open)
        for (int j = 0; j < nsep; ++j) {
            const int ccode = qx_device_close_plain_file(pdev, sep_files[j]);
            if (code >= 0)
                code = ccode;
        }
    if (code >= 0 && std::fflush(prn_stream) != 0)
        code = qm_error_here(qm_error_ioerror);
    // The row lengths come from the last line read; as the width is the same for each line, one
    // length describes the whole file.
    if (code >= 0 && npcm > 0)
        code = devn_write_pcx_file(pdev, base, npcm, b, pcm_length, start > 0 ? start : 0);
    for (int j = 0; code >= 0 && j < nsep; ++j) {
        char name[QX_OUTPUT_FILE_NAME_SIZE + 16];
        std::snprintf(name, sizeof name, "%ss%d", base, j);
        code = devn_write_pcx_file(pdev, name, 1, b, sep_length);
    }
    if (in != nullptr)
        qm_free_object(mem, in, "spotcmyk_print_page(in)");
    if (buf != nullptr)
        qm_free_object(mem, buf, "spotcmyk_print_page(buf)");
    return code < 0 ? code : 0;
}

// The printer's pointers; the names and lists are in non-collected memory
// and freed at finalisation.
const qm_memory_struct_type_t st_spotcmyk_device = {
    sizeof(qx_device_spotcmyk), "spotcmyk_device",   nullptr,           nullptr,
    qdev_prn_enum_ptrs,         qdev_prn_reloc_ptrs, spotcmyk_finalize, nullptr};

namespace {

constexpr qx_device_procs spotcmyk_table(qx_proc_get_color_mapping_procs *mapping)
{
    qx_device_procs p = qdev_prn_procs(nullptr, nullptr);
    p.open_device = spotcmyk_prn_open;
    p.get_initial_matrix = qx_default_get_initial_matrix;
    p.get_params = spotcmyk_get_params;
    p.put_params = spotcmyk_put_params;
    p.get_color_mapping_procs = mapping;
    p.get_color_comp_index = spotcmyk_get_color_comp_index;
    p.encode_color = spotcmyk_encode_color;
    p.decode_color = spotcmyk_decode_color;
    p.ret_devn_params = spotcmyk_ret_devn_params;
    return p;
}
constexpr qx_device_procs spot_cmyk_procs = spotcmyk_table(get_spotcmyk_color_mapping_procs);
constexpr qx_device_procs devicen_procs = spotcmyk_table(get_devicen_color_mapping_procs);

const char *const no_colorants[] = {nullptr};

// ncolorants picks the kind of device: above 0 it means CMYK with those names as process
// colorants, while 0 gives a DeviceN model, for which spotcmyk_print_page finds npcm = 0 and
// writes separations alone.
constexpr qx_device_spotcmyk spotcmyk_prototype(const qx_device_procs *procs, const char *name,
                                                int depth, std::uint32_t max_value, int bpc,
                                                const char *const *colorants, int ncolorants)
{
    qx_device_color_info ci = qx_dci_values(4, depth, max_value, max_value, max_value + 1,
                                            max_value + 1, QX_CINFO_POLARITY_SUBTRACTIVE, 3,
                                            ncolorants > 0 ? "DeviceCMYK" : "DeviceN");
    ci.max_components = 64;
    ci.separable_and_linear = QX_CINFO_SEP_LIN;
    qx_device_spotcmyk d{};
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_spotcmyk), procs, name, ci, spotcmyk_print_page);
    d.stype = &st_spotcmyk_device;
    devn_params_t &p = d.devn_params;
    p.bitspercomponent = bpc;
    p.std_colorant_names = colorants;
    p.num_std_colorant_names = ncolorants;
    p.max_separations = 0;
    p.page_spot_colors = -1;
    for (int i = 0; i < 8; ++i)
        p.separation_order_map[i] = i;
    return d;
}

}  // namespace

constexpr qx_device_spotcmyk qdev_spotcmyk_device =
    spotcmyk_prototype(&spot_cmyk_procs, "spotcmyk", 4, 1, 1, DeviceCMYKComponents, 4);
constexpr qx_device_spotcmyk qdev_devicen_device =
    spotcmyk_prototype(&devicen_procs, "devicen", 32, 255, 8, no_colorants, 0);

QM_DEVICE(spotcmyk, qdev_spotcmyk_device, st_spotcmyk_device);
QM_DEVICE(devicen, qdev_devicen_device, st_spotcmyk_device);
