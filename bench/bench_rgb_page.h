// The page the shading benchmarks paint: a 24-bit memory device held whole,
// and the fill state that paints shadings on it.
#pragma once

#include <cstdio>

#include "base/memory_heap.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "shading/shade_fill.h"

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

// *pfs set up to paint colours of rgb over the whole width x height page of
// pgs; false when the fill state does not start.
inline bool bench_rgb_fill_state(patch_fill_state_t *pfs, qm_state *pgs, const qm_color_space *rgb,
                                 int width, int height)
{
    *pfs = patch_fill_state_t{};
    pfs->dev = pgs->device;
    pfs->pis = pgs;
    pfs->direct_space = rgb;
    pfs->num_components = 3;
    pfs->trans_device = pgs->device;
    pfs->rect = {{0, 0}, {width * 256, height * 256}};
    return init_patch_fill_state(pfs) >= 0;
}
