// The page the shading benchmarks paint: a 24-bit memory device held whole.
#pragma once

#include <cstdio>

#include "base/memory_heap.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"

// A graphics state on an open width x height 24-bit memory page at dpi, its
// colours mapped separably and linearly, smoothness 0.02; null on failure
// (with a message when the device does not open).
inline qm_state *bench_rgb_page(qm_malloc_memory_t *heap, int width, int height, int dpi)
{
    qm_state *pgs = qm_state_alloc(heap);
    qx_device *dev = nullptr;
    if (pgs == nullptr || qm_copydevice(&dev, qdev_mem_device_for_bits(24), heap) < 0)
        return nullptr;
    dev->width = width;
    dev->height = height;
    dev->HWResolution[0] = dev->HWResolution[1] = dpi;
    static_cast<qx_device_memory *>(dev)->bitmap_memory = heap;
    if (qm_setdevice_no_erase(pgs, dev) < 0) {
        std::printf("cannot open the page device\n");
        return nullptr;
    }
    qx_device_retain(dev, false);
    dev = pgs->device;
    dev->color_info.separable_and_linear = QX_CINFO_SEP_LIN;
    qx_set_cmap_procs(pgs, dev);
    pgs->smoothness = 0.02f;
    return pgs;
}
