// Anti-aliasing by oversampling. The alpha buffer is a 1-bit memory device
// in front of a target: drawing lands in it at 2^x by 2^y samples per device
// pixel; it keeps a sliding window of rows in a ring of blocks 2^y rows high,
// and each block, when complete or pushed out, becomes one row of alpha
// values passed to the target's copy_alpha with the drawing colour. One
// buffer paints one colour at a time.
//
// The alpha memory device holds alpha values as its pixels; it receives the
// compressed rows of a glyph rendered for the character cache.
#pragma once

#include "device/mem_device.h"

// Makes dev an alpha buffer in front of target, oversampled by 2^log2_scale
// with alpha_bits (1, 2 or 4) bits of alpha and x origin origin_x (in
// samples). The bitmap is not allocated: the caller sets the width in
// samples and a height that is a multiple of the block height, then opens
// the device.
void qm_make_mem_abuf_device(qx_device_memory *dev, qm_memory_t *mem, qx_device *target,
                             const qm_log2_scale_point *log2_scale, int alpha_bits, int origin_x);
// True for an alpha buffer (its name is the prototype's name string).
bool qm_device_is_abuf(const qx_device *dev);

// Makes dev an alpha memory device of alpha_bits (1, 2, 4 or 8) bits per pixel.
void qm_make_mem_alpha_device(qx_device_memory *dev, qm_memory_t *mem, qx_device *target,
                              int alpha_bits);

qx_proc_fill_rectangle mem_abuf_fill_rectangle;
qx_proc_copy_mono mem_abuf_copy_mono;
// Flushes the window, then closes as a memory device (also when flushing
// failed, whose error is returned).
qx_proc_close_device mem_abuf_close;
// The target's clipping box in samples.
qx_proc_get_clipping_box mem_abuf_get_clipping_box;
