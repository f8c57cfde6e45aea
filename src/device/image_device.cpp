// Image devices made from a matrix and a table of colours.
#include "device/image_device.h"

#include <cmath>
#include <cstring>

#include "base/errors.h"

namespace {

// Makes memory devices that draw with a caller's palette and matrix. qm_makewordimagedevice
// allocates a zeroed device and passes it to qm_initialize_wordimagedevice, which turns the byte
// count of the colour table into a layout and takes a prototype of that depth. Palette and matrix
// are checked before the palette string is allocated, so a refused request leaves nothing behind.
// The device comes back closed, with mem recorded as the allocator for its bitmap.
struct palette_layout {
    int entries;  // 0 for true colour
    int depth;
    int entry_size;  // bytes per colour in the caller's table
};

// The count is in bytes, not colours, and must match exactly: 48 gives 16 entries of 3 bytes at
// depth 4, while 16 gives 16 one-byte gray levels. On false *pl stays unset.
bool layout_for_count(int num_colors, palette_layout *pl)
{
    switch (num_colors) {
    // A single RGB colour: every colour maps to it.
    case 3:
        *pl = {1, 2, 3};
        return true;
    case 2:
        *pl = {2, 1, 1};
        return true;
    case 4:
        *pl = {4, 2, 1};
        return true;
    case 6:
        *pl = {2, 1, 3};
        return true;
    case 12:
        *pl = {4, 2, 3};
        return true;
    case 16:
        *pl = {16, 4, 1};
        return true;
    case 48:
        *pl = {16, 4, 3};
        return true;
    case 256:
        *pl = {256, 8, 1};
        return true;
    case 768:
        *pl = {256, 8, 3};
        return true;
    case -16:
        *pl = {0, 16, 0};
        return true;
    case -24:
        *pl = {0, 24, 0};
        return true;
    case -32:
        *pl = {0, 32, 0};
        return true;
    default:
        return false;
    }
}

}  // namespace

int qm_initialize_wordimagedevice(qx_device_memory *dev, const qm_matrix *pmat, uint width,
                                  uint height, const byte *colors, int num_colors,
                                  bool word_oriented, bool page_device, qm_memory_t *mem)
{
    palette_layout pl;
    if (!layout_for_count(num_colors, &pl))
        qm_return_error(qm_error_rangecheck);
    const qx_device_memory *proto = word_oriented ? qdev_mem_word_device_for_bits(pl.depth)
                                                  : qdev_mem_device_for_bits(pl.depth);
    if (proto == nullptr)
        qm_return_error(qm_error_rangecheck);
    if (width > uint(QX_MAX_PAGE_PIXELS) || height > uint(QX_MAX_PAGE_PIXELS))
        qm_return_error(qm_error_rangecheck);

    // The colours as RGB triples; a palette of several colours is usable
    // when it holds all eight corners of the RGB cube, or only black and
    // white and no colour.
    byte rgb[256 * 3];
    // True colour has no table, so it counts as coloured from the start; the loop below then never
    // reads colors.
    bool has_color = pl.entries == 0;
    int corners = 0;
    for (int i = 0; i < pl.entries; ++i) {
        const byte *c = colors + i * pl.entry_size;
        byte *p = rgb + 3 * i;
        p[0] = c[0];
        p[1] = pl.entry_size == 3 ? c[1] : c[0];
        p[2] = pl.entry_size == 3 ? c[2] : c[0];
        if (p[0] != p[1] || p[1] != p[2])
            has_color = true;
        bool corner = true;
        int bit = 0;
        for (int k = 0; k < 3; ++k) {
            if (p[k] != 0 && p[k] != 255)
                corner = false;
            // The channels form a number from 0 to 7 with red as the top bit: (255, 0, 0) gives 4.
            // Black sets bit 0 of corners and white bit 7, together 0x81.
            bit = bit * 2 + (p[k] == 255);
        }
        if (corner)
            corners |= 1 << bit;
    }
    // Two or four entries can never reach 0xff, so such a palette passes only if it is gray and
    // has both black and white, as the levels 0, 85, 170 and 255 do.
    if (pl.entries > 1 && corners != 0xff && !(corners == 0x81 && !has_color))
        qm_return_error(qm_error_rangecheck);

    // Pixels per unit along x and y; the matrix may swap the axes.
    double ppu_x, ppu_y;
    if (pmat->xy != 0 || pmat->yx != 0) {
        if (pmat->xx != 0 || pmat->yy != 0)
            qm_return_error(qm_error_undefinedresult);
        // In a turned matrix device x grows with user y, so its scale is yx.
        ppu_x = pmat->yx;
        ppu_y = pmat->xy;
    } else {
        ppu_x = pmat->xx;
        ppu_y = pmat->yy;
    }

    if (pl.depth == 1) {
        qm_make_mem_device(dev, proto, mem, page_device ? 1 : -1, nullptr);
        // Two entries that passed the check above are one black and one white, so the first
        // settles the polarity. The cached colours are set again because qm_make_mem_device
        // assumes that black is 1.
        const bool first_black = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
        qdev_mem_mono_set_inverted(dev, !first_black);
        dev->cached_colors.black = first_black ? 0 : 1;
        dev->cached_colors.white = first_black ? 1 : 0;
    } else {
        byte *palette = nullptr;
        const uint palette_size = uint(pl.entries) * 3;
        if (palette_size > 0) {
            palette = qm_alloc_string(mem, palette_size, "qm_makeimagedevice(palette)");
            if (palette == nullptr)
                qm_return_error(qm_error_VMerror);
            // The copy has three bytes per entry even for gray tables, because the palette mapping
            // divides the size by 3.
            std::memcpy(palette, rgb, palette_size);
        }
        qm_make_mem_device(dev, proto, mem, page_device ? 1 : -1, nullptr);
        dev->palette = {palette, palette_size};
        if (!has_color) {
            dev->color_info.num_components = 1;
            dev->color_info.max_color = 0;
            dev->color_info.dither_colors = 0;
            dev->color_info.gray_index = 0;
        }
    }

    qx_device_retain(dev, true);
    dev->initial_matrix = *pmat;
    // User units are 1/72 inch, so a scale of -2 gives 144 pixels per inch; the sign is only
    // direction.
    const float xres = float(std::fabs(ppu_x) * 72.0), yres = float(std::fabs(ppu_y) * 72.0);
    dev->HWResolution[0] = dev->MarginsHWResolution[0] = xres;
    dev->HWResolution[1] = dev->MarginsHWResolution[1] = yres;
    qx_device_set_width_height(dev, int(width), int(height));
    const qm_rect page = {{0, 0}, {double(width), double(height)}};
    qm_rect box;
    // The box is the page rectangle mapped back to user space. A matrix without an inverse leaves
    // it alone and is not an error.
    if (qm_bbox_transform_inverse(&page, pmat, &box) >= 0) {
        dev->ImagingBBox[0] = float(box.p.x);
        dev->ImagingBBox[1] = float(box.p.y);
        dev->ImagingBBox[2] = float(box.q.x);
        dev->ImagingBBox[3] = float(box.q.y);
        dev->ImagingBBox_set = true;
    }
    dev->is_open = false;
    dev->bitmap_memory = mem;
    return 0;
}

int qm_makewordimagedevice(qx_device **pnew_dev, const qm_matrix *pmat, uint width, uint height,
                           const byte *colors, int num_colors, bool word_oriented, bool page_device,
                           qm_memory_t *mem)
{
    auto *dev = static_cast<qx_device_memory *>(
        qm_alloc_struct(mem, &st_device_memory, "qm_makeimagedevice(device)"));
    if (dev == nullptr)
        qm_return_error(qm_error_VMerror);
    // Zeroed, so that freeing it after a refusal finalises an empty, closed device.
    std::memset(static_cast<void *>(dev), 0, sizeof *dev);
    int code = qm_initialize_wordimagedevice(dev, pmat, width, height, colors, num_colors,
                                             word_oriented, page_device, mem);
    if (code < 0) {
        qm_free_object(mem, dev, "qm_makeimagedevice(device)");
        return code;
    }
    *pnew_dev = dev;
    return 0;
}
