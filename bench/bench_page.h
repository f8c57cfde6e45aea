// A letter-size printer page shared by the page-writer benchmarks: the
// device copied at a resolution, held in memory, and painted with the same
// bands whose rows the peers write.
#pragma once

#include <cstdio>
#include <vector>

#include "device/prn_device.h"

// A closed copy of proto at dpi, 8.5 x 11 inches, writing to fname, with
// MaxBitmap raised so the page is held in full; null when the copy fails.
inline qx_device_printer *bench_letter_printer(const qx_device_printer *proto, int dpi,
                                               const char *fname, qm_memory_t *mem)
{
    qx_device *dev = nullptr;
    if (qm_copydevice(&dev, proto, mem) < 0)
        return nullptr;
    auto *pdev = static_cast<qx_device_printer *>(dev);
    pdev->HWResolution[0] = pdev->HWResolution[1] = (float)dpi;
    qx_device_set_width_height(dev, 85 * dpi / 10, 11 * dpi);
    pdev->space_params.MaxBitmap = 0x7fffffff;
    std::snprintf(pdev->fname, sizeof pdev->fname, "%s", fname);
    return pdev;
}

// Paints the open device white with eight blue bands and returns its rows,
// raster bytes each, for the peer to write.
inline std::vector<byte> bench_banded_page(qx_device_printer *pdev)
{
    qx_device *dev = pdev;
    const int w = dev->width, h = dev->height;
    qx_color_value white[3] = {65535, 65535, 65535}, blue[3] = {0, 0, 65535};
    dev->procs.fill_rectangle(dev, 0, 0, w, h, dev->procs.map_rgb_color(dev, white));
    for (int y = 0; y < h; y += h / 8)
        dev->procs.fill_rectangle(dev, w / 8, y, w / 2, h / 16,
                                  dev->procs.map_rgb_color(dev, blue));
    const uint raster = qx_device_raster(dev, false);
    std::vector<byte> rows((size_t)raster * h);
    for (int y = 0; y < h; ++y)
        qdev_prn_copy_scan_lines(pdev, y, rows.data() + (size_t)y * raster, raster);
    return rows;
}
