// Raw bit devices: the rendered scan lines dumped as they are, for testing
// and timing the renderer; bits per component, a range of lines (also in
// reverse) and forced gray are chosen by parameters.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/param_list.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

namespace {

// The components the device really has, from the fourth letter of its name.
int real_components(const qx_device *dev)
{
    // The length test keeps the read inside the name: "bit" has no fourth letter and counts as one
    // component, "bitrgb" and "bitrgbtags" give 3, "bitcmyk" gives 4. The name is used because
    // num_components drops to 1 when gray is forced, so a device renamed without care changes its
    // colour model.
    const char c = std::strlen(dev->dname) > 3 ? dev->dname[3] : 0;
    return c == 'c' ? 4 : c == 'r' ? 3 : 1;
}

// An unchecked downcast, valid only because the devices using these procedures are all declared as
// qx_device_bit.
qx_device_bit *bitdev(qx_device *dev) { return static_cast<qx_device_bit *>(dev); }

// Depth by components (1, 3, 4) and bits per component.
int bit_depth(int ncomp, int bpc)
{
    // The position in this list is the column in depths, so the two must be changed together.
    static const int bits[7] = {1, 2, 4, 5, 8, 12, 16};
    // The product of components and bits is rounded up to a depth in use: 3 x 1 gives 4, 3 x 5 =
    // 15 gives 16, 4 x 5 = 20 gives 32 and 3 x 12 = 36 gives 40.
    static const int depths[3][7] = {
        {1, 2, 4, 8, 8, 16, 16}, {4, 8, 16, 16, 24, 40, 48}, {4, 8, 16, 32, 32, 48, 64}};
    const int row = ncomp == 1 ? 0 : ncomp == 3 ? 1 : 2;
    for (int i = 0; i < 7; ++i)
        if (bits[i] == bpc)
            return depths[row][i];
    return 0;
}

}  // namespace

// The printer's pointers; the two ints add none.
const qm_memory_struct_type_t st_device_bit = {
    sizeof(qx_device_bit), "qx_device_bit",    nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,   qx_device_finalize, nullptr};

qx_color_index bit_mono_map_color(qx_device *dev, const qx_color_value cv[])
{
    const int depth = dev->color_info.depth;
    // One-bit pages store black as 1, so the value is inverted before its top bit is taken: with a
    // maximum of 65535, white gives 0 >> 15 = 0 and black 65535 >> 15 = 1.
    if (depth == 1)
        return (qx_color_index)((qx_max_color_value - cv[0]) >> 15);
    // Deeper gray isn't inverted: at depth 8 white is 65535 >> 8 = 255 and black 0.
    return (qx_color_index)(cv[0] >> (16 - depth));
}

qx_color_index bit_map_cmyk_color(qx_device *dev, const qx_color_value cv[])
{
    const int b = dev->color_info.depth / 4;
    qx_color_index c = 0;
    // Cyan goes in first and so ends in the highest bits, black in the lowest; both decoders rely
    // on this order.
    for (int i = 0; i < 4; ++i)
        c = c << b | (qx_color_index)(cv[i] >> (16 - b));
    // At 16 bits per component the four fill 64 bits, and shifting a 64-bit one by 64 is
    // undefined, so that case is built by complement.
    const qx_color_index all = b * 4 >= 64 ? ~(qx_color_index)0
                                           : ((qx_color_index)1 << (b * 4)) - 1;
    // The step down costs one unit of black: at 8 bits per component 0xFFFFFFFF becomes
    // 0xFFFFFFFE, K going from 255 to 254.
    return c == all ? all - 1 : c;  // all ones means no colour
}

int bit_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    const int depth = dev->color_info.depth;
    switch (real_components(dev)) {
    case 3: {
        // The division drops the padding bits: depth 4 gives 1 bit each, with the top bit unused,
        // and depth 24 gives 8.
        const int b = depth / 3;
        const qx_color_index mask = ((qx_color_index)1 << b) - 1;
        // Multiplying before dividing keeps the precision and maps a full component to exactly
        // 65535; at 8 bits, 128 becomes 128 * 65535 / 255 = 32896.
        rgb[2] = (qx_color_value)((color & mask) * 65535 / mask);
        rgb[1] = (qx_color_value)(((color >> b) & mask) * 65535 / mask);
        rgb[0] = (qx_color_value)(((color >> 2 * b) & mask) * 65535 / mask);
        return 0;
    }
    case 4: {
        const int b = depth / 4;
        const qx_color_index mask = ((qx_color_index)1 << b) - 1;
        const qx_color_index k = color & mask, y = (color >> b) & mask, m = (color >> 2 * b) & mask,
                             c = (color >> 3 * b) & mask;
        const qx_color_index not_k = mask - k;
        // Each primary is what ink and black both leave uncovered. At 8 bits, K 55 and C 127 leave
        // 200 and 128; 200 * 128 / 255 = 100, scaled to 25700. Full black makes all three 0
        // whatever the other inks are.
        rgb[0] = (qx_color_value)(not_k * (mask - c) / mask * 65535 / mask);
        rgb[1] = (qx_color_value)(not_k * (mask - m) / mask * 65535 / mask);
        rgb[2] = (qx_color_value)(not_k * (mask - y) / mask * 65535 / mask);
        return 0;
    }
    default:
        if (depth == 1) {
            // Undoes the inversion of bit_mono_map_color: a set bit is black.
            rgb[0] = rgb[1] = rgb[2] = color ? 0 : qx_max_color_value;
        } else {
            const qx_color_index mask = ((qx_color_index)1 << depth) - 1;
            rgb[0] = rgb[1] = rgb[2] = (qx_color_value)(color * 65535 / mask);
        }
        return 0;
    }
}

int bit_get_params(qx_device *dev, qm_param_list *plist)
{
    const int ncomp = dev->color_info.num_components;
    const int real = real_components(dev);
    // The printer's parameters are fetched with the device's own component count, so that forced
    // gray doesn't show through as a different colour model. The count is put back at the end,
    // which is why errors below are carried in code and not returned at once.
    dev->color_info.num_components = real;
    int code = qdev_prn_get_params(dev, plist);
    // Forced gray has no field of its own; it shows as a component count below the real one. A
    // bitrgb device with 1 component reports 1, while "bit" has 1 of 1 and reports 0.
    int force = ncomp < real ? 1 : 0;
    if (code >= 0)
        code = param_write_int(plist, "ForceMono", &force);
    if (code >= 0)
        code = param_write_int(plist, "FirstLine", &bitdev(dev)->FirstLine);
    if (code >= 0)
        code = param_write_int(plist, "LastLine", &bitdev(dev)->LastLine);
    dev->color_info.num_components = ncomp;
    return code;
}

int bit_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_bit *bdev = bitdev(dev);
    const int old_ncomp = dev->color_info.num_components;
    const int old_depth = dev->color_info.depth;
    const int real = real_components(dev);
    int bpc = old_depth / real, ecode = 0, code;
    // The native count stands in while parameters are read and checked, so each failure exit
    // before the new count is chosen has to restore old_ncomp.
    dev->color_info.num_components = real;
    static const char *const keys[] = {"GrayValues", "RedValues", "GreenValues", "BlueValues"};
    for (const char *key : keys) {
        int v = 0;
        code = param_read_int(plist, key, &v);
        // A result of 1 means the key wasn't given. The first key that is present settles the
        // depth for all components, and the later ones aren't looked at.
        if (code == 1)
            continue;
        if (code >= 0) {
            static const int levels[7] = {2, 4, 16, 32, 256, 4096, 65536};
            static const int bits[7] = {1, 2, 4, 5, 8, 12, 16};
            // An error unless the value is found in the table: 256 levels give 8 bits, 100 levels
            // are refused.
            code = qm_error_rangecheck;
            for (int i = 0; i < 7; ++i)
                if (levels[i] == v) {
                    bpc = bits[i];
                    code = 0;
                }
        }
        if (code < 0)
            ecode = param_signal_error(plist, key, code);
        break;
    }
    // Starts from the present setting, so leaving the key out changes nothing.
    int force = old_ncomp < real ? 1 : 0;
    code = param_read_int(plist, "ForceMono", &force);
    if (code == 0 && force != 0 && force != 1)
        code = qm_error_rangecheck;
    if (code < 0)
        ecode = param_signal_error(plist, "ForceMono", code);
    // Read into locals: the device's own line range isn't touched until everything else has been
    // accepted.
    int first = bdev->FirstLine, last = bdev->LastLine;
    if (ecode >= 0 && (code = param_read_int(plist, "FirstLine", &first)) < 0)
        ecode = param_signal_error(plist, "FirstLine", code);
    if (ecode >= 0 && (code = param_read_int(plist, "LastLine", &last)) < 0)
        ecode = param_signal_error(plist, "LastLine", code);
    if (ecode < 0) {
        dev->color_info.num_components = old_ncomp;
        return ecode;
    }
    // Taken after num_components was set to the native count, so restoring it isn't enough by
    // itself; the old count is put back separately.
    const qx_device_color_info save = dev->color_info;
    const std::uint32_t max = (1u << bpc) - 1;
    // Depth and level counts are in place before the printer's parameters are handled, so that
    // step works with the new values: 8 bits give a maximum of 255 and 256 dither levels.
    dev->color_info.depth = (std::uint8_t)bit_depth(real, bpc);
    dev->color_info.max_gray = dev->color_info.max_color = max;
    dev->color_info.dither_grays = dev->color_info.dither_colors = max + 1;
    code = qdev_prn_put_params(dev, plist);
    if (code < 0) {
        dev->color_info = save;
        dev->color_info.num_components = old_ncomp;
        return code;
    }
    // Forcing gray lowers only the component count. The depth stays that of the native components,
    // so a 24-bit bitrgb page still has 24 bits per pixel.
    dev->color_info.num_components = force ? 1 : real;
    // A new depth or component count changes how pixels are laid out, so an open device is closed
    // rather than carried on in the old layout. An unchanged one stays open.
    if (dev->is_open &&
        (dev->color_info.depth != old_depth || dev->color_info.num_components != old_ncomp)) {
        code = qm_closedevice(dev);
        if (code < 0)
            return code;
    }
    // Comes after the depth and component count have their final values, since the masks and
    // shifts describe that layout.
    set_linear_color_bits_mask_shift(dev);
    dev->color_info.separable_and_linear = QX_CINFO_SEP_LIN;
    bdev->FirstLine = first;
    bdev->LastLine = last;
    return 0;
}

namespace {

bool is_null_file(const qx_device_printer *pdev)
{
    return std::strcmp(pdev->fname, "nul") == 0 || std::strcmp(pdev->fname, "/dev/null") == 0;
}

int bit_dump_lines(qx_device_printer *pdev, FILE *file)
{
    const qx_device_bit *bdev = static_cast<const qx_device_bit *>(pdev);
    const uint raster = qx_device_raster(pdev, false);
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    // Room for one scan line, reused for each line of the dump.
    byte *in = qm_alloc_bytes(mem, raster, "bit_print_page(in)");
    if (in == nullptr)
        qm_return_error(qm_error_VMerror);
    const bool null_file = is_null_file(pdev);
    // Both ends are brought into the page: on a page of 1000 lines, a FirstLine of 5000 becomes
    // 999 and a negative one 0.
    int first = std::min(bdev->FirstLine, pdev->height - 1);
    int last = std::min(bdev->LastLine, pdev->height - 1);
    if (first < 0)
        first = 0;
    if (last < 0)
        last = 0;
    int step = last < first ? -1 : 1;
    int count = (last - first) * step + 1;
    if (bdev->FirstLine == 0 && bdev->LastLine == 0) {
        first = 0;
        step = 1;
        count = pdev->height;
    }
    int code = 0;
    for (int i = 0, y = first; code >= 0 && i < count; ++i, y += step) {
        byte *data = nullptr;
        // The line is written from data, which this call sets, and not from in, since the two
        // needn't be the same address.
        code = qdev_prn_get_bits(pdev, y, in, &data);
        // With a null file each line is still fetched, so timing covers rendering without the cost
        // of writing.
        if (code >= 0 && !null_file)
            code = qx_file_write(file, data, raster);
    }
    // Reached after a failed line too, because errors end the loop instead of returning from it.
    qm_free_object(mem, in, "bit_print_page(in)");
    return code < 0 ? code : 0;
}

}  // namespace

int bit_print_page(qx_device_printer *pdev, FILE *file) { return bit_dump_lines(pdev, file); }

namespace {

// Decodes an index into the device's own components: C, M, Y, K on a
// CMYK page, else what the RGB mapping gives.
int bit_decode_color(qx_device *dev, qx_color_index color, qx_color_value cv[])
{
    // The RGB mapping stores three values even for a gray device, so cv must have room for three
    // there and for four on a CMYK one.
    if (real_components(dev) != 4)
        return bit_map_color_rgb(dev, color, cv);
    const int b = dev->color_info.depth / 4;
    const qx_color_index mask = ((qx_color_index)1 << b) - 1;
    // Reads the fields in the order bit_map_cmyk_color packed them, C at shift 3b down to K at 0.
    // An 8-bit value survives the round trip: 200 decodes to 51400, and 51400 >> 8 is 200.
    for (int i = 0; i < 4; ++i)
        cv[i] = (qx_color_value)(((color >> (3 - i) * b) & mask) * 65535 / mask);
    return 0;
}

constexpr qx_device_procs bit_table(qx_proc_map_rgb_color *rgb, qx_proc_map_cmyk_color *cmyk)
{
    qx_device_procs p = qdev_prn_procs(rgb, bit_map_color_rgb);
    p.map_cmyk_color = cmyk;
    // The encoder has to match the device's component count. The CMYK table passes a null rgb
    // procedure, so the four-component mapping is chosen there; the other two tables use rgb.
    p.encode_color = cmyk == bit_map_cmyk_color ? cmyk : rgb;
    p.decode_color = bit_decode_color;
    p.get_params = bit_get_params;
    p.put_params = bit_put_params;
    return p;
}

constexpr qx_device_procs bitmono_procs = bit_table(bit_mono_map_color, bit_mono_map_color);
constexpr qx_device_procs bitrgb_procs =
    bit_table(qx_default_rgb_map_rgb_color, qx_default_rgb_map_rgb_color);
constexpr qx_device_procs bitcmyk_procs = bit_table(nullptr, bit_map_cmyk_color);

constexpr qx_device_bit bit_device(const qx_device_procs *procs, const char *name,
                                   const qx_device_color_info &ci)
{
    // The zeroed start leaves FirstLine and LastLine at 0, which selects the whole page.
    qx_device_bit d{};
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_bit), procs, name, ci, bit_print_page);
    // Set after the printer part is assigned, as that assignment would overwrite it. The
    // descriptor carries the size of the full qx_device_bit.
    d.stype = &st_device_bit;
    return d;
}

}  // namespace

constexpr qx_device_bit qdev_bit_device =
    bit_device(&bitmono_procs, "bit", qx_dci_black_and_white());
constexpr qx_device_bit qdev_bitrgb_device =
    bit_device(&bitrgb_procs, "bitrgb", qx_dci_rgb(4, 1, 2));
constexpr qx_device_bit qdev_bitcmyk_device =
    bit_device(&bitcmyk_procs, "bitcmyk", qx_dci_cmyk(4, 1, 2));

// ------------------------------------------------------------ bitrgbtags

qx_color_index bittag_rgb_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    // The tag comes from the memory's current object and not from the colour, so one colour gives
    // different indexes for different kinds of object. The mask keeps it within the top byte of 32
    // bits: tag 1 with pure red is 0x01FF0000.
    const qx_color_index tag = (qx_color_index)(qm_current_object_tag(dev->memory) & 0xff);
    return tag << 24 | (qx_color_index)(cv[0] >> 8) << 16 | (qx_color_index)(cv[1] >> 8) << 8 |
           (qx_color_index)(cv[2] >> 8);
}

int bittag_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    // A factor of 257 spreads 8 bits over 16 exactly, as 255 * 257 = 65535. The tag byte is
    // dropped.
    rgb[0] = (qx_color_value)(((color >> 16) & 0xff) * 257);
    rgb[1] = (qx_color_value)(((color >> 8) & 0xff) * 257);
    rgb[2] = (qx_color_value)((color & 0xff) * 257);
    return 0;
}

namespace {
// Gray, RGB and CMYK sources are all turned into three components; the tag isn't one of them and
// joins only when the colour is encoded.
const qx_cm_map_procs bittag_DeviceRGB_procs = {gray_cs_to_rgb_cm, rgb_cs_to_rgb_cm,
                                                cmyk_cs_to_rgb_cm};
}

const qx_cm_map_procs *bittag_get_color_mapping_procs(const qx_device *)
{
    return &bittag_DeviceRGB_procs;
}

int bittag_put_params(qx_device *dev, qm_param_list *plist)
{
    // Turned on here so that bittag_rgb_map_rgb_color has tags to read. The rest is the plain
    // printer handling: the bit depth, ForceMono and line range keys of bit_put_params play no
    // part for this device.
    qm_enable_object_tagging(dev->memory);
    return qdev_prn_put_params(dev, plist);
}

int bit_put_image(qx_device *dev, const byte **buffers, int num_chan, int x, int y, int width,
                  int height, int row_stride, int plane_stride, int alpha_plane_index,
                  int tag_plane_index)
{
    if (alpha_plane_index != 0 || plane_stride == 0)
        return 0;  // the compositor does the alpha itself
    // Only three colour planes with a separate tag plane behind them can be packed below; index 0
    // is already taken by the first plane.
    if (num_chan != 3 || tag_plane_index <= 0)
        return -1;
    if (width <= 0 || height <= 0)
        return 0;
    qm_memory_t *mem = dev->memory->non_gc_memory;
    // Four bytes for a pixel: the tag, then red, green and blue, the same order as the index from
    // bittag_rgb_map_rgb_color has from its top byte down.
    byte *row = qm_alloc_bytes(mem, (uint)(4 * (std::size_t)width), "bit_put_image");
    if (row == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = 0;
    for (int r = 0; code >= 0 && r < height; ++r) {
        // Widened before multiplying, since row times stride can pass the range of int: 30000 *
        // 100000 is 3,000,000,000.
        const std::size_t at = (std::size_t)r * row_stride;
        for (int i = 0; i < width; ++i) {
            byte *p = row + 4 * (std::size_t)i;
            // All planes are reached from buffers[0] by multiples of plane_stride; the other
            // buffer pointers aren't used.
            p[0] = buffers[0][at + (std::size_t)tag_plane_index * plane_stride + i];
            for (int c = 0; c < 3; ++c)
                p[1 + c] = buffers[0][at + (std::size_t)c * plane_stride + i];
        }
        // One line at a time goes out, with no bitmap id, because the same buffer holds different
        // pixels on the next pass and must not be recognised as a known bitmap.
        code = dev->procs.copy_color(dev, row, 0, 4 * width, qx_no_bitmap_id, x, y + r, width, 1);
    }
    qm_free_object(mem, row, "bit_put_image");
    // Success reports the number of rows taken, here all of them. After an error the rows already
    // copied stay on the page.
    return code < 0 ? code : height;
}

namespace {

int bittags_print_page(qx_device_printer *pdev, FILE *file)
{
    // Two ints of up to 11 characters with the fixed text make at most 31 characters, so 64 bytes
    // can't be overrun.
    char header[64];
    const int n =
        std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", pdev->width, pdev->height);
    // The count from snprintf leaves out the terminating zero, so that byte doesn't reach the
    // file.
    const int code = qx_file_write(file, header, (std::size_t)n);
    // The lines follow with 4 bytes per pixel, tag included, where an ordinary P6 file has 3, so a
    // reader has to know of the extra byte. The line range stays at zeros for this device, and the
    // whole page matches the height in the header.
    return code < 0 ? code : bit_dump_lines(pdev, file);
}

constexpr qx_device_procs bittags_table()
{
    qx_device_procs p = qdev_prn_procs(bittag_rgb_map_rgb_color, bittag_map_color_rgb);
    p.map_cmyk_color = bittag_rgb_map_rgb_color;
    p.encode_color = bittag_rgb_map_rgb_color;
    p.decode_color = bittag_map_color_rgb;
    p.get_color_mapping_procs = bittag_get_color_mapping_procs;
    // With its own mapping procedures the fill-in leaves the colorant lookup
    // empty; a Separation or DeviceN colour asks for it.
    p.get_color_comp_index = qx_default_DevRGB_get_color_comp_index;
    p.put_image = bit_put_image;
    p.put_params = bittag_put_params;
    return p;
}
constexpr qx_device_procs bitrgbtags_procs = bittags_table();

constexpr qx_device_bit bittags_device()
{
    qx_device_bit d{};
    // Three components in 32 bits: 24 are colour and the remaining 8 hold the tag.
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_bit), &bitrgbtags_procs, "bitrgbtags",
                             qx_dci_values(3, 32, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                                           QX_CINFO_NO_GRAY_INDEX, "DeviceRGBT"),
                             bittags_print_page);
    d.stype = &st_device_bit;
    return d;
}

}  // namespace

constexpr qx_device_bit qdev_bitrgbtags_device = bittags_device();

// The four devices share one type descriptor because they are the same struct and differ only in
// their procedures, names and colour data.
QM_DEVICE(bit, qdev_bit_device, st_device_bit);
QM_DEVICE(bitrgb, qdev_bitrgb_device, st_device_bit);
QM_DEVICE(bitcmyk, qdev_bitcmyk_device, st_device_bit);
QM_DEVICE(bitrgbtags, qdev_bitrgbtags_device, st_device_bit);
