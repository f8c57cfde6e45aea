// The mapped memory devices of 2, 4 and 8 bits: pixels are palette indices.
#include "device/bitmap.h"
#include "device/mem_device_clip.h"

namespace {

// copy_mono at a packed depth, pixel by pixel; whole source bytes that
// would paint nothing are skipped.
template <int D>
int packed_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, int x, int y, int w,
                     int h, qx_color_index zero, qx_color_index one)
{
    // With both colours transparent no bit could paint, so the call ends before the source is
    // looked at.
    if (zero == qx_no_color_index && one == qx_no_color_index)
        return 0;
    // The fit moves the source along with the rectangle and reports when nothing is left. The
    // loops below index rows without checks of their own, so it must come first.
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    const bool zero_opaque = zero != qx_no_color_index, one_opaque = one != qx_no_color_index;
    // Colours are cut to D bits so that they cannot spill into neighbouring pixels: at D = 2 the
    // index 6 paints as 2. A transparent colour's value here is unused, because the opaque flags
    // are tested first.
    const unsigned c0 = (unsigned)(zero & ((1u << D) - 1)), c1 = (unsigned)(one & ((1u << D) - 1));
    for (int r = 0; r < h; ++r, data += raster) {
        byte *row = mdev->line_ptrs[y + r];
        for (int i = 0; i < w; ++i) {
            const long sx = (long)data_x + i;
            // The shortcut needs a source position on a byte boundary and eight pixels still to
            // go. Adding 7 here and 1 in the loop header steps over those eight.
            if ((sx & 7) == 0 && i + 8 <= w) {
                const byte b = data[sx >> 3];
                if ((b == 0 && !zero_opaque) || (b == 0xff && !one_opaque)) {
                    i += 7;
                    continue;
                }
            }
            const unsigned bit = qdev_mem_bit(data, sx);
            if (bit ? !one_opaque : !zero_opaque)
                continue;
            const unsigned c = bit ? c1 : c0;
            {
                // D divides 8, so a pixel lies within one byte, the leftmost in the high bits. At
                // D = 2, pixel 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4, mask 0x30.
                const long px = (long)(x + i) * D;
                const int shift = 8 - D - (int)(px & 7);
                byte &b = row[px >> 3];
                b = (byte)((b & ~(((1u << D) - 1) << shift)) | (c << shift));
            }
        }
    }
    return 0;
}

// copy_color at 2 and 4 bits: the pixels are copied as bits through the
// 1-bit copy_mono, on a device made that many times wider for the call.
int packed_copy_color(qx_device *dev, int factor, const byte *data, int data_x, int raster,
                      qx_bitmap_id id, int x, int y, int w, int h, qx_proc_copy_mono *copy_mono1)
{
    // Clipping is done in pixels, while the width is still the real one.
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h))
        return 0;
    const int width = dev->width;
    // The called procedure works in bits, so the width must count bits while it runs: at factor 4
    // a width of 100 becomes 400 and pixel 30 becomes bit 120. The raster is in bytes and stays.
    // Colours 0 and 1 reproduce the source bits unchanged.
    dev->width = width * factor;
    const int code =
        copy_mono1(dev, data, data_x * factor, raster, id, x * factor, y, w * factor, h, 0, 1);
    // The width is put back before the code is returned, so a failed copy leaves it intact too.
    dev->width = width;
    return code;
}

}  // namespace

int mem_mapped2_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    if (!qdev_mem_fit_fill(dev, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    // The masked colour is repeated through 32 bits, which makes the pattern the same from
    // whichever pixel the fill starts: colour 2 gives 0xaaaaaaaa.
    bits_fill_rectangle(mdev->line_ptrs[y], x * 2, mdev->raster,
                        (std::uint32_t)(color & 3) * 0x55555555u, w * 2, h);
    return 0;
}

int mem_mapped4_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    if (!qdev_mem_fit_fill(dev, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    // Eight copies of the low four bits: colour 11 gives 0xbbbbbbbb.
    bits_fill_rectangle(mdev->line_ptrs[y], x * 4, mdev->raster,
                        (std::uint32_t)(color & 15) * 0x11111111u, w * 4, h);
    return 0;
}

int mem_mapped8_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    if (!qdev_mem_fit_fill(dev, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    bytes_fill_rectangle(mdev->line_ptrs[y] + x, mdev->raster, (byte)color, w, h);
    return 0;
}

int mem_mapped2_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id,
                          int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    return packed_copy_mono<2>(dev, data, data_x, raster, x, y, w, h, zero, one);
}

int mem_mapped4_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id,
                          int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    return packed_copy_mono<4>(dev, data, data_x, raster, x, y, w, h, zero, one);
}

int mem_mapped8_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                          int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    // A byte per pixel: the same as a true-colour copy of one-byte pixels.
    const qx_color_index mask = 0xff;
    (void)id;
    // The transparent value is passed on whole; masking it would leave a number from 0 to 255, an
    // ordinary palette index.
    return qdev_mem_copy_mono_bytes(dev, data, data_x, raster, x, y, w, h,
                                    zero == qx_no_color_index ? zero : zero & mask,
                                    one == qx_no_color_index ? one : one & mask);
}

int mem_mapped2_copy_color(qx_device *dev, const byte *data, int data_x, int raster,
                           qx_bitmap_id id, int x, int y, int w, int h)
{
    return packed_copy_color(dev, 2, data, data_x, raster, id, x, y, w, h, mem_mono_copy_mono);
}

int mem_mapped4_copy_color(qx_device *dev, const byte *data, int data_x, int raster,
                           qx_bitmap_id id, int x, int y, int w, int h)
{
    return packed_copy_color(dev, 4, data, data_x, raster, id, x, y, w, h, mem_mono_copy_mono);
}

int mem2_word_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h)
{
    return packed_copy_color(dev, 2, data, data_x, raster, id, x, y, w, h, mem1_word_copy_mono);
}

int mem4_word_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h)
{
    return packed_copy_color(dev, 4, data, data_x, raster, id, x, y, w, h, mem1_word_copy_mono);
}

int mem_mapped8_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id,
                           int x, int y, int w, int h)
{
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    // One pixel is one byte, so data_x is added directly, after the fit has adjusted it.
    bytes_copy_rectangle(mdev->line_ptrs[y] + x, mdev->raster, data + data_x, (uint)raster, w, h);
    return 0;
}
