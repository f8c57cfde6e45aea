// The word-order memory devices: each 32-bit group of a row is stored least
// significant byte first. The procedures reverse the words they touch into
// byte order, call the byte-order procedure and reverse them back; with
// `store` only the edge words, when every bit in between is overwritten.
#include "device/bitmap.h"
#include "device/mem_device_clip.h"

namespace {

typedef qx_proc_fill_rectangle *fill_proc;
typedef qx_proc_copy_mono *mono_proc;
typedef qx_proc_copy_color *color_proc;

// depth is the bits per pixel of the coordinates: 1 for the 1-bit
// procedures, which 2- and 4-bit copy_color call on a wider device.
void swap_span(qx_device *dev, int depth, int x, int y, int w, int h, bool store)
{
    qx_device_memory *mdev = qdev_mem(dev);
    mem_swap_byte_rect(mdev->line_ptrs[y], mdev->raster, x * depth, w * depth, h, store);
}

int word_fill(qx_device *dev, int depth, int x, int y, int w, int h, qx_color_index color,
              fill_proc fill)
{
    if (!qdev_mem_fit_fill(dev, x, y, w, h))
        return 0;
    // Up to 8 bits the fill pattern reads the same in both orders, so the
    // inner words need no reversal either way.
    const bool store = depth <= 8;
    swap_span(dev, depth, x, y, w, h, store);
    const int code = fill(dev, x, y, w, h, color);
    swap_span(dev, depth, x, y, w, h, store);
    return code;
}

int word_copy_mono(qx_device *dev, int depth, const byte *data, int data_x, int raster,
                   qx_bitmap_id id, int x, int y, int w, int h, qx_color_index zero,
                   qx_color_index one, mono_proc copy)
{
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h))
        return 0;
    const bool store = zero != qx_no_color_index && one != qx_no_color_index;
    swap_span(dev, depth, x, y, w, h, store);
    const int code = copy(dev, data, data_x, raster, id, x, y, w, h, zero, one);
    swap_span(dev, depth, x, y, w, h, false);
    return code;
}

int word_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h, color_proc copy)
{
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h))
        return 0;
    const int depth = dev->color_info.depth;
    swap_span(dev, depth, x, y, w, h, true);
    const int code = copy(dev, data, data_x, raster, id, x, y, w, h);
    swap_span(dev, depth, x, y, w, h, false);
    return code;
}

// A colour index with its low 32 bits byte-reversed; no colour stays no colour.
qx_color_index swap_color32(qx_color_index c)
{
    return ((c >> 24) & 0xff) + ((c >> 8) & 0xff00) + ((c & 0xff00) << 8) + (c << 24);
}

}  // namespace

int mem1_word_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    return word_fill(dev, 1, x, y, w, h, color, mem_mono_fill_rectangle);
}
int mem1_word_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                        int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    // Two equal colours make the 1-bit copy a plain fill, which it would
    // reach through this device's own (word-order) fill while the rows are
    // in byte order: fill here instead.
    if (zero == one && one != qx_no_color_index)
        return mem1_word_fill_rectangle(dev, x, y, w, h, one);
    return word_copy_mono(dev, 1, data, data_x, raster, id, x, y, w, h, zero, one,
                          mem_mono_copy_mono);
}

#define QX_MEM_WORD_FILL_MONO(n, byte_fill, byte_mono)                                             \
    int mem##n##_word_fill_rectangle(qx_device *dev, int x, int y, int w, int h,                   \
                                     qx_color_index color)                                         \
    {                                                                                              \
        return word_fill(dev, n, x, y, w, h, color, byte_fill);                                    \
    }                                                                                              \
    int mem##n##_word_copy_mono(qx_device *dev, const byte *data, int data_x, int raster,          \
                                qx_bitmap_id id, int x, int y, int w, int h, qx_color_index zero,  \
                                qx_color_index one)                                                \
    {                                                                                              \
        return word_copy_mono(dev, n, data, data_x, raster, id, x, y, w, h, zero, one, byte_mono); \
    }
QX_MEM_WORD_FILL_MONO(2, mem_mapped2_fill_rectangle, mem_mapped2_copy_mono)
QX_MEM_WORD_FILL_MONO(4, mem_mapped4_fill_rectangle, mem_mapped4_copy_mono)
QX_MEM_WORD_FILL_MONO(8, mem_mapped8_fill_rectangle, mem_mapped8_copy_mono)
QX_MEM_WORD_FILL_MONO(24, mem_true24_fill_rectangle, mem_true24_copy_mono)
QX_MEM_WORD_FILL_MONO(40, mem_true40_fill_rectangle, mem_true40_copy_mono)
QX_MEM_WORD_FILL_MONO(48, mem_true48_fill_rectangle, mem_true48_copy_mono)
QX_MEM_WORD_FILL_MONO(56, mem_true56_fill_rectangle, mem_true56_copy_mono)
QX_MEM_WORD_FILL_MONO(64, mem_true64_fill_rectangle, mem_true64_copy_mono)
#undef QX_MEM_WORD_FILL_MONO

#define QX_MEM_WORD_COLOR(n, byte_copy)                                                            \
    int mem##n##_word_copy_color(qx_device *dev, const byte *data, int data_x, int raster,         \
                                 qx_bitmap_id id, int x, int y, int w, int h)                      \
    {                                                                                              \
        return word_copy_color(dev, data, data_x, raster, id, x, y, w, h, byte_copy);              \
    }
QX_MEM_WORD_COLOR(8, mem_mapped8_copy_color)
QX_MEM_WORD_COLOR(24, mem_true24_copy_color)
QX_MEM_WORD_COLOR(40, mem_true40_copy_color)
QX_MEM_WORD_COLOR(48, mem_true48_copy_color)
QX_MEM_WORD_COLOR(56, mem_true56_copy_color)
QX_MEM_WORD_COLOR(64, mem_true64_copy_color)
#undef QX_MEM_WORD_COLOR

// 32 bits: every pixel is one word, so reversing the colour is enough.
int mem32_word_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    return mem_true32_fill_rectangle(dev, x, y, w, h, swap_color32(color));
}
int mem32_word_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    return mem_true32_copy_mono(dev, data, data_x, raster, id, x, y, w, h, swap_color32(zero),
                                swap_color32(one));
}
int mem32_word_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                          int x, int y, int w, int h)
{
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h))
        return 0;
    const int code = mem_true32_copy_color(dev, data, data_x, raster, id, x, y, w, h);
    swap_span(dev, 32, x, y, w, h, false);
    return code;
}
