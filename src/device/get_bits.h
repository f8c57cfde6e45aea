// Reading pixels back from a device: the options word that describes a
// format (colours, alpha, depth, packing, return, alignment, x offset,
// raster), the request record, the defaults of the get_bits and
// get_bits_rectangle slots, and the routines a device answers a request
// with: the format test, the answer by pointer and the converting copy.
#pragma once

#include <cstdint>

#include "base/utils.h"
#include "device/device.h"

typedef std::uint32_t qx_get_bits_options_t;

// In a request every accepted bit is set; in a description one bit per aspect.
inline constexpr qx_get_bits_options_t QX_GB_COLORS_NATIVE = 0x1;
inline constexpr qx_get_bits_options_t QX_GB_COLORS_GRAY = 0x2;
inline constexpr qx_get_bits_options_t QX_GB_COLORS_RGB = 0x4;
inline constexpr qx_get_bits_options_t QX_GB_COLORS_CMYK = 0x8;
inline constexpr qx_get_bits_options_t QX_GB_COLORS_STANDARD_ALL = 0xe;
inline constexpr qx_get_bits_options_t QX_GB_COLORS_ALL = 0xf;

inline constexpr qx_get_bits_options_t QX_GB_ALPHA_NONE = 0x10;
inline constexpr qx_get_bits_options_t QX_GB_ALPHA_FIRST = 0x20;
inline constexpr qx_get_bits_options_t QX_GB_ALPHA_LAST = 0x40;
inline constexpr qx_get_bits_options_t QX_GB_ALPHA_ALL = 0x70;

// Bits per standard sample: 1, 2, 4, 8, 12, 16.
inline constexpr qx_get_bits_options_t QX_GB_DEPTH_1 = 0x100;
inline constexpr qx_get_bits_options_t QX_GB_DEPTH_2 = 0x200;
inline constexpr qx_get_bits_options_t QX_GB_DEPTH_4 = 0x400;
inline constexpr qx_get_bits_options_t QX_GB_DEPTH_8 = 0x800;
inline constexpr qx_get_bits_options_t QX_GB_DEPTH_12 = 0x1000;
inline constexpr qx_get_bits_options_t QX_GB_DEPTH_16 = 0x2000;
inline constexpr qx_get_bits_options_t QX_GB_DEPTH_ALL = 0x3f00;

inline constexpr qx_get_bits_options_t QX_GB_PACKING_CHUNKY = 0x10000;
inline constexpr qx_get_bits_options_t QX_GB_PACKING_PLANAR = 0x20000;
inline constexpr qx_get_bits_options_t QX_GB_PACKING_BIT_PLANAR = 0x40000;
inline constexpr qx_get_bits_options_t QX_GB_PACKING_ALL = 0x70000;
inline constexpr qx_get_bits_options_t QX_GB_SELECT_PLANES = 0x80000;

inline constexpr qx_get_bits_options_t QX_GB_RETURN_COPY = 0x100000;
inline constexpr qx_get_bits_options_t QX_GB_RETURN_POINTER = 0x200000;
inline constexpr qx_get_bits_options_t QX_GB_RETURN_ALL = 0x300000;

inline constexpr qx_get_bits_options_t QX_GB_ALIGN_STANDARD = 0x400000;
inline constexpr qx_get_bits_options_t QX_GB_ALIGN_ANY = 0x800000;
inline constexpr qx_get_bits_options_t QX_GB_ALIGN_ALL = 0xc00000;

inline constexpr qx_get_bits_options_t QX_GB_OFFSET_0 = 0x1000000;
inline constexpr qx_get_bits_options_t QX_GB_OFFSET_SPECIFIED = 0x2000000;
inline constexpr qx_get_bits_options_t QX_GB_OFFSET_ANY = 0x4000000;
inline constexpr qx_get_bits_options_t QX_GB_OFFSET_ALL = 0x7000000;

inline constexpr qx_get_bits_options_t QX_GB_RASTER_STANDARD = 0x10000000;
inline constexpr qx_get_bits_options_t QX_GB_RASTER_SPECIFIED = 0x20000000;
inline constexpr qx_get_bits_options_t QX_GB_RASTER_ANY = 0x40000000;
inline constexpr qx_get_bits_options_t QX_GB_RASTER_ALL = 0x70000000;

inline constexpr int QX_GB_MAX_PLANES = 32;

// The depth of a standard-sample depth bit (0 for none), and the largest
// depth a request allows.
int qx_gb_options_depth(qx_get_bits_options_t options);
int qx_gb_options_max_depth(qx_get_bits_options_t options);

struct qx_get_bits_params {
    qx_get_bits_options_t options;  // requested on entry, delivered on return
    byte *data[QX_GB_MAX_PLANES];   // plane pointers; chunky formats use the first
    int x_offset;                   // pixel offset of the first delivered pixel
    std::uint32_t original_y;       // carried unchanged
    uint raster;                    // bytes per row when the raster is specified
};

// The slot defaults, each built on the other with a guard against recursion.
qx_proc_get_bits qx_default_get_bits;
qx_proc_get_bits_rectangle qx_default_get_bits_rectangle;
// -1 (unknownerror): the device cannot be read.
qx_proc_get_bits qx_no_get_bits;
qx_proc_get_bits_rectangle qx_no_get_bits_rectangle;

// Whether the stored format is one of those requested.
bool requested_includes_stored(const qx_device *dev, const qx_get_bits_params *requested,
                               const qx_get_bits_params *stored);
// Answers with pointers into the device's rows starting at stored_base (row
// of the rectangle's top, pixel 0): 0 when done, -1 when a pointer cannot
// serve (the caller copies instead).
int qx_get_bits_return_pointer(qx_device *dev, int x, int h, qx_get_bits_params *params,
                               const qx_get_bits_params *stored, byte *stored_base);
// Copies w x h pixels from column x of the rows at src_base, dev_raster
// bytes apart, into the caller's buffers, converting the format. 0 or
// rangecheck.
int qx_get_bits_copy(qx_device *dev, int x, int w, int h, qx_get_bits_params *params,
                     const qx_get_bits_params *stored, const byte *src_base, uint dev_raster);
