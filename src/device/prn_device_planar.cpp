// Planar page and band buffers of printers: the even division of the colour
// index into component planes, the buffer-device procedures that make such
// buffers, and the "UsePlanarBuffer" parameter.
#include "base/errors.h"
#include "device/mem_planar.h"
#include "device/prn_device.h"

// Gives each component an equal share of the colour index, with component 0 in the highest bits: 4
// components at depth 32 get 8-bit planes at shifts 24, 16, 8 and 0. The limit of 4 is the size of
// planes.
int qdev_prn_set_planar(qx_device_memory *mdev, const qx_device *dev)
{
    const int ncomp = dev->color_info.num_components;
    if (ncomp < 1 || ncomp > 4)
        qm_return_error(qm_error_rangecheck);
    int depth = dev->color_info.depth / ncomp;
    if (depth < 1)
        qm_return_error(qm_error_rangecheck);
    // Rounded up to a power of two.
    int pow2 = 1;
    while (pow2 < depth)
        pow2 <<= 1;
    depth = pow2;
    qx_render_plane planes[4];
    for (int i = 0; i < ncomp; ++i)
        planes[i] = {depth, (ncomp - 1 - i) * depth, i};
    return qdev_mem_set_planar(mdev, ncomp, planes);
}

int qdev_prn_set_procs_planar(qx_device *dev)
{
    // Only creation and sizing are replaced; the set-up and destroy procedures stay as they were.
    qx_device_printer *pdev = static_cast<qx_device_printer *>(dev);
    pdev->printer_procs.create_buf_device = qdev_prn_create_buf_planar;
    pdev->printer_procs.size_buf_device = qdev_prn_size_buf_planar;
    return 0;
}

int qdev_prn_open_planar(qx_device *dev, bool use_planar)
{
    // The procedures go in before the base open, so that a buffer sized or created there is
    // already planar. False leaves the current procedures alone.
    if (use_planar)
        qdev_prn_set_procs_planar(dev);
    return qdev_prn_open(dev);
}

int qdev_prn_get_params_planar(qx_device *dev, qm_param_list *plist, bool *use_planar)
{
    const int code = qdev_prn_get_params(dev, plist);
    if (code < 0)
        return code;
    return param_write_bool(plist, "UsePlanarBuffer", use_planar);
}

int qdev_prn_put_params_planar(qx_device *dev, qm_param_list *plist, bool *use_planar)
{
    // Works on a copy: *use_planar changes only when both the read and the base call succeed. The
    // base call runs even after a failed read, whose error then takes precedence.
    bool upb = *use_planar;
    int ecode = 0;
    if (dev->color_info.num_components > 1) {
        ecode = param_read_bool(plist, "UsePlanarBuffer", &upb);
        if (ecode < 0)
            ecode = param_signal_error(plist, "UsePlanarBuffer", ecode);
    }
    const int code = qdev_prn_put_params(dev, plist);
    if (ecode < 0)
        return ecode;
    if (code >= 0)
        *use_planar = upb;
    return code;
}

int qdev_prn_create_buf_planar(qx_device **pbdev, qx_device *target, int y,
                               const qx_render_plane_t *render_plane, qm_memory_t *mem,
                               qx_colors_used_t *color_usage)
{
    int code = qx_default_create_buf_device(pbdev, target, y, render_plane, mem, color_usage);
    if (code < 0)
        return code;
    if (qm_device_is_memory(*pbdev))
        code = qdev_prn_set_planar((qx_device_memory *)*pbdev, *pbdev);
    return code;
}

int qdev_prn_size_buf_planar(qx_device_buf_space_t *space, qx_device *target,
                             const qx_render_plane_t *render_plane, int height, bool for_band)
{
    if (render_plane != nullptr && render_plane->index >= 0)
        return qx_default_size_buf_device(space, target, render_plane, height, for_band);
    // A scratch device with just the colour layout and width is enough to have the planar sizes
    // computed; no bitmap is attached.
    qx_device_memory mdev{};
    mdev.color_info = target->color_info;
    mdev.width = target->width;
    int code = qdev_prn_set_planar(&mdev, target);
    if (code < 0)
        return code;
    if (qdev_mem_bits_size(&mdev, target->width, height, &space->bits) < 0)
        qm_return_error(qm_error_VMerror);
    space->line_ptrs = qdev_mem_line_ptrs_size(&mdev, target->width, height);
    // One plane's row, padded to 32 bits: width 100 at plane depth 1 gives 131 / 32 = 4 words, so
    // 16 bytes.
    space->raster =
        (uint)(((std::uint64_t)target->width * (std::uint64_t)mdev.planes[0].depth + 31) / 32 * 4);
    return 0;
}
