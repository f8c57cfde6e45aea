// The command list's get_bits_rectangle: the bands holding the requested
// lines are played into a band buffer over the command-list buffer (after
// the tile cache), all planes or the one plane asked for, and their lines
// handed out, the rest band by band.
#include "clist/clist_reader.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"
#include "device/get_bits.h"
#include "device/plane_device.h"
#include "device/prn_device.h"

namespace {

// The buffer device over the band buffer, which holds the lines of the band
// from line y of the page: its line pointers for the count lines from line
// from of the band when the device is a plain chunky memory device (the
// printers read a line at a time, and setting up the pointers of the whole
// band for each line cost more than the reading), else for all the band's
// lines. *pfirst: the line of the page the device's first line is.
int band_buffer(qx_device_clist *cdev, int y, int lines, const qx_render_plane_t *render_plane,
                int from, int count, qx_device **pbdev, int *pfirst)
{
    qx_device *target = cdev->target != nullptr ? cdev->target : cdev;
    qx_device_buf_space_t space{};
    int code = cdev->buf_procs.size_buf_device(&space, target, render_plane, lines, true);
    if (code < 0)
        return code;
    const std::uint64_t ptrs_at = ((std::uint64_t)space.bits + alignof(byte *) - 1) &
                                  ~(std::uint64_t)(alignof(byte *) - 1);
    byte *base = cdev->data + cdev->page_info.tile_cache_size;
    base = (byte *)(((std::uintptr_t)base + 7) & ~(std::uintptr_t)7);
    if (base + ptrs_at + space.line_ptrs > cdev->data + cdev->data_size)
        qm_return_error(qm_error_rangecheck);
    qx_device *bdev = nullptr;
    code = cdev->buf_procs.create_buf_device(&bdev, target, y, render_plane, cdev->bandlist_memory,
                                             nullptr);
    if (code < 0)
        return code;
    const bool part = (from != 0 || count != lines) &&
                      cdev->buf_procs.setup_buf_device == qx_default_setup_buf_device &&
                      !qx_device_is_plane_extract(bdev) &&
                      reinterpret_cast<qx_device_memory *>(bdev)->num_planes == 0;
    if (!part) {
        from = 0;
        count = lines;
    }
    code = cdev->buf_procs.setup_buf_device(bdev, base, (int)space.raster,
                                            (byte **)(base + ptrs_at), from, count, lines);
    if (code < 0) {
        cdev->buf_procs.destroy_buf_device(bdev);
        return code;
    }
    *pbdev = bdev;
    *pfirst = y + from;
    return 0;
}

}  // namespace

int clist_make_band_buffer(qx_device_clist *cdev, int y, int lines, qx_device **pbdev,
                           const qx_render_plane_t *render_plane)
{
    int first = 0;
    return band_buffer(cdev, y, lines, render_plane, 0, lines, pbdev, &first);
}

namespace {

// Makes sure the band holding line y is rendered in the band buffer, all
// its planes or only the render plane's; the buffer device over it in
// *pbdev (the caller destroys it), its first line *pfirst. When the band
// was rendered already and all planes are wanted, the device covers only
// the lines from y that the band holds of the wanted ones (up to line end).
int rasterize_band(qx_device_clist *cdev, int y, int wanted_end, qx_device **pbdev, int *pfirst,
                   const qx_render_plane_t *render_plane = nullptr)
{
    const int bh = cdev->page_info.band_params.BandHeight;
    if (y < 0 || y >= cdev->height || bh <= 0)
        qm_return_error(qm_error_rangecheck);
    const int begin = y / bh * bh;
    const int end = std::min(begin + bh, cdev->height);
    const int plane = render_plane != nullptr && render_plane->index >= 0 ? render_plane->index
                                                                          : -1;
    if (cdev->ymin == begin && cdev->ymax == end && cdev->yplane == plane && plane < 0)
        return band_buffer(cdev, begin, end - begin, nullptr, y - begin,
                           std::min(wanted_end, end) - y, pbdev, pfirst);
    int code = band_buffer(cdev, begin, end - begin, plane >= 0 ? render_plane : nullptr, 0,
                           end - begin, pbdev, pfirst);
    if (code < 0)
        return code;
    if (cdev->ymin == begin && cdev->ymax == end && cdev->yplane == plane)
        return 0;
    cdev->ymin = cdev->ymax = -1;
    cdev->yplane = -1;
    std::vector<byte> bytes;
    code = clist_read_band_data(cdev, begin / bh, begin / bh, &bytes);
    if (code >= 0)
        code = clist_playback_band_data(cdev, bytes.data(), bytes.size() - clist_band_data_pad,
                                        *pbdev, 0, begin);
    if (code < 0) {
        cdev->buf_procs.destroy_buf_device(*pbdev);
        *pbdev = nullptr;
        return code;
    }
    cdev->ymin = begin;
    cdev->ymax = end;
    cdev->yplane = plane;
    return 0;
}

}  // namespace

int clist_select_render_plane(qx_device *dev, int y, int height, qx_render_plane_t *render_plane,
                              int index)
{
    if (index >= 0) {
        // A slow raster operation on any line renders all planes: it
        // combines the planes of a pixel, which one plane alone cannot.
        qx_colors_used_t used{};
        int start = 0;
        qdev_prn_colors_used(dev, y, height, &used, &start);
        if (used.slow_rop)
            index = -1;
    }
    if (index < 0) {
        render_plane->depth = dev->color_info.depth;
        render_plane->shift = 0;
        render_plane->index = -1;
        return 0;
    }
    return qx_render_plane_init(render_plane, dev, index);
}

int clist_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                             qm_int_rect **unread)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    const qx_get_bits_options_t options = params->options;
    if (prect->p.x < 0 || prect->q.x > dev->width || prect->p.y < 0 || prect->q.y > dev->height)
        qm_return_error(qm_error_rangecheck);
    if (prect->p.y >= prect->q.y || prect->p.x >= prect->q.x)
        return 0;
    int planes = 0;
    if (options & QX_GB_PACKING_CHUNKY)
        planes = 1;
    else if (options & QX_GB_PACKING_PLANAR)
        planes = dev->color_info.num_components;
    else if (options & QX_GB_PACKING_BIT_PLANAR)
        planes = dev->color_info.depth;
    // Selected planes: more than one go by the default procedure; one is
    // rendered alone where the lines allow it.
    int plane_index = -1;
    if (options & QX_GB_SELECT_PLANES) {
        int selected = 0;
        for (int i = 0; i < planes && i < QX_GB_MAX_PLANES; ++i)
            if (params->data[i] != nullptr) {
                ++selected;
                plane_index = i;
            }
        if (selected > 1)
            return qx_default_get_bits_rectangle(dev, prect, params, unread);
    }
    int code = clist_close_writer_and_init_reader(cdev);
    if (code < 0)
        return code;
    qx_render_plane_t render_plane;
    code = clist_select_render_plane(dev, prect->p.y, prect->q.y - prect->p.y, &render_plane,
                                     plane_index);
    if (code < 0)
        return code;
    const int bh = cdev->page_info.band_params.BandHeight;
    int y = prect->p.y;
    qx_device *bdev = nullptr;
    int band_first = 0;
    code = rasterize_band(cdev, y, prect->q.y, &bdev, &band_first, &render_plane);
    if (code < 0)
        return code;
    const int band_begin = cdev->ymin;
    int lines = std::min(prect->q.y, band_begin + bh) - y;
    qm_int_rect r = {{prect->p.x, y - band_first}, {prect->q.x, y - band_first + lines}};
    code = bdev->procs.get_bits_rectangle(bdev, &r, params, unread);
    const uint band_raster = qx_device_raster(bdev, true);
    cdev->buf_procs.destroy_buf_device(bdev);
    if (code < 0 || y + lines >= prect->q.y)
        return code;
    // The rest comes band by band, copied into the caller's buffers.
    if (!(options & QX_GB_RETURN_COPY) || code > 0) {
        params->options = options;
        return qx_default_get_bits_rectangle(dev, prect, params, unread);
    }
    qx_get_bits_params copy = *params;
    if (!(params->options & QX_GB_RETURN_COPY)) {
        // The first part came back by pointer: all of it is copied instead.
        copy = *params;
        copy.options = options & ~QX_GB_RETURN_POINTER;
        for (int i = 0; i < QX_GB_MAX_PLANES; ++i)
            copy.data[i] = params->data[i];
        lines = 0;
    }
    const uint raster = (copy.options & QX_GB_RASTER_SPECIFIED) ? copy.raster : band_raster;
    qx_get_bits_params first = copy;
    while (y + lines < prect->q.y) {
        for (int i = 0; i < QX_GB_MAX_PLANES; ++i)
            if (copy.data[i] != nullptr)
                copy.data[i] += (std::size_t)raster * lines;
        y += lines;
        code = rasterize_band(cdev, y, prect->q.y, &bdev, &band_first, &render_plane);
        if (code < 0)
            return code;
        lines = std::min(prect->q.y, cdev->ymin + bh) - y;
        r = {{prect->p.x, y - band_first}, {prect->q.x, y - band_first + lines}};
        qx_get_bits_params part = copy;
        code = bdev->procs.get_bits_rectangle(bdev, &r, &part, nullptr);
        cdev->buf_procs.destroy_buf_device(bdev);
        params->options = part.options;
        if (code < 0)
            return code;
    }
    for (int i = 0; i < QX_GB_MAX_PLANES; ++i)
        params->data[i] = first.data[i];
    return code;
}
