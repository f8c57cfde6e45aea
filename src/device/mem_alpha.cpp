// The alpha memory device: a memory device whose pixels are alpha values.
#include "base/errors.h"
#include "device/alpha_buffer.h"

namespace {

qx_device_memory *mdev_of(qx_device *dev) { return static_cast<qx_device_memory *>(dev); }

// The alpha depth in bits.
int alpha_depth(const qx_device_memory *mdev) { return 1 << mdev->alpha_log2; }

qx_color_index mem_alpha_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    const qx_color_index color = qx_forward_map_rgb_color(dev, cv);
    if (color == 0 || color == qx_no_color_index)
        return color;
    return ((qx_color_index)1 << alpha_depth(mdev_of(dev))) - 1;
}

qx_color_index mem_alpha_map_rgb_alpha_color(qx_device *dev, qx_color_value r, qx_color_value g,
                                             qx_color_value b, qx_color_value alpha)
{
    const qx_color_value cv[3] = {r, g, b};
    const qx_color_index color = qx_forward_map_rgb_color(dev, cv);
    if (color == 0 || color == qx_no_color_index)
        return color;
    return (qx_color_index)(alpha >> (16 - alpha_depth(mdev_of(dev))));
}

int mem_alpha_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    return qx_forward_map_color_rgb(dev, color == 0 ? 0 : 1, rgb);
}

int mem_alpha_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h, qx_color_index color, int depth)
{
    if (color == 0)
        return dev->procs.fill_rectangle(dev, x, y, w, h, 0);
    // The alpha samples are stored as they are, so they must have the pixel depth.
    if (depth != dev->color_info.depth)
        qm_return_error(qm_error_rangecheck);
    return dev->procs.copy_color(dev, data, data_x, raster, id, x, y, w, h);
}

}  // namespace

void qm_make_mem_alpha_device(qx_device_memory *dev, qm_memory_t *mem, qx_device *target,
                              int alpha_bits)
{
    // Depths other than 1, 2, 4 and 8 are taken as 8.
    if (alpha_bits != 1 && alpha_bits != 2 && alpha_bits != 4)
        alpha_bits = 8;
    const qx_device_memory *proto = qdev_mem_device_for_bits(alpha_bits);
    qm_make_mem_device(dev, proto, mem, 0, target);
    dev->color_info = mem_mono_device.color_info;
    dev->color_info.depth = (std::uint8_t)alpha_bits;
    set_dev_proc(dev, map_rgb_color, mem_alpha_map_rgb_color);
    set_dev_proc(dev, map_color_rgb, mem_alpha_map_color_rgb);
    set_dev_proc(dev, map_rgb_alpha_color, mem_alpha_map_rgb_alpha_color);
    set_dev_proc(dev, copy_alpha, mem_alpha_copy_alpha);
    // The colour maps scale to the full alpha depth.
    dev->alpha_log2 = alpha_bits == 8 ? 3 : alpha_bits >> 1;
}
