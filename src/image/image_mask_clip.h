// The mask clipping device: passes drawing on to its target only where a
// 1-bit mask has 1 bits. Masked images draw their pixels through one whose
// mask is the image mask at device resolution.
#pragma once

#include "device/device_forward.h"
#include "device/mem_device.h"

inline constexpr int qx_mask_clip_buffer_size = 16384;

struct qx_device_mask_clip : qx_device_forward {
    struct {
        const byte *data;
        uint raster;
        int width, height;
        qx_bitmap_id id;
    } tiles;
    // A 1-bit memory device over the record's own buffer, holding a band of
    // mask rows while copy_mono combines them with its source.
    qx_device_memory mdev;
    // Mask pixel (mx, my) is device pixel (mx - phase.x, my - phase.y).
    qm_int_point phase;
    byte buffer[qx_mask_clip_buffer_size];
};

// Descriptor of a record in ordinary heap memory: the buffer device points
// into the record, which therefore never moves.
extern const qm_memory_struct_type_t st_device_mask_clip;
// Prototype "mask clipper".
extern const qx_device_mask_clip qm_mask_clip_device;

// Initialises the record over the mask (data, raster, width, height) with the
// mask's (0, 0) at device (tx, ty); 0, or VMerror when not even one mask row
// fits the buffer (copy_mono then paints through fill_rectangle).
int qx_mask_clip_initialize(qx_device_mask_clip *cdev, const qx_device_mask_clip *proto,
                            const byte *data, uint raster, int width, int height, qx_device *tdev,
                            int tx, int ty, qm_memory_t *mem);
// Releases the target.
void qx_mask_clip_finish(qx_device_mask_clip *cdev);

// Rows of mask the buffer holds at most: 16384 / (raster + 4).
inline int qx_mask_clip_band_rows(uint raster)
{
    return qx_mask_clip_buffer_size / (int)(raster + 4);
}

// Calls proc for each rectangle of the mask's 1 bits inside (x, y, w, h)
// (device coordinates); runs with equal edges on successive rows merge.
using qx_mask_clip_rect_proc = int(void *ctx, int x, int y, int w, int h);
int clip_runs_enumerate(qx_device_mask_clip *cdev, int x, int y, int w, int h,
                        qx_mask_clip_rect_proc *proc, void *ctx);
