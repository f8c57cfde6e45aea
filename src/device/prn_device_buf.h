// Buffer devices of printers: the records through which the printer base and
// the command-list band renderer ask a printer to size, create, set up and
// destroy the memory device that holds a page or a band (or one plane of it).
#pragma once

#include <cstdint>

#include "device/device.h"
#include "device/mem_device.h"

typedef qx_render_plane qx_render_plane_t;

// What a page or band used: the "or" of every colour index drawn and whether
// slow RasterOps were used.
struct qx_colors_used_t {
    qx_color_index or_;
    bool slow_rop;
};

// The size of a buffer device: bitmap bytes, line-pointer bytes and the row
// spacing of its first plane.
struct qx_device_buf_space_t {
    std::uint32_t bits;
    std::uint64_t line_ptrs;
    uint raster;
};

// Makes *pbdev the buffer device for rows from y of target; with a render
// plane of index >= 0 only that plane is kept. mem null: *pbdev is a device in
// the caller's storage (the printer making itself its page buffer).
typedef int (*qx_create_buf_device_proc)(qx_device **pbdev, qx_device *target, int y,
                                         const qx_render_plane_t *render_plane, qm_memory_t *mem,
                                         qx_colors_used_t *color_usage);
typedef int (*qx_size_buf_device_proc)(qx_device_buf_space_t *space, qx_device *target,
                                       const qx_render_plane_t *render_plane, int height,
                                       bool for_band);
// Points the buffer device at setup_height rows of buffer starting at row y;
// line_ptrs null: the device allocates its own table.
typedef int (*qx_setup_buf_device_proc)(qx_device *bdev, byte *buffer, int bytes_per_line,
                                        byte **line_ptrs, int y, int setup_height, int full_height);
typedef void (*qx_destroy_buf_device_proc)(qx_device *bdev);

struct qx_device_buf_procs_t {
    qx_create_buf_device_proc create_buf_device;
    qx_size_buf_device_proc size_buf_device;
    qx_setup_buf_device_proc setup_buf_device;
    qx_destroy_buf_device_proc destroy_buf_device;
};

// Band parameters as a printer requests them (0 = the command list chooses).
struct qx_band_params_request {
    std::int32_t page_uses_transparency;
    std::int32_t BandWidth;
    std::int32_t BandHeight;
    std::int32_t BandBufferSpace;
};

// Called by the command list when it runs out of band-list memory: 0 when
// something was freed.
typedef int (*qx_free_up_bandlist_memory_proc)(qx_device *dev, bool flush_current);
