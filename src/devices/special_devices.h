// What the WTS devices share with other files: the halftoning of wtscmyk
// and wtsimdi. (The spot-colour mapping, colour packing and separation
// parameters of psdrgb, psdcmyk, xcf and zeded are color/spot_params.h.)
#pragma once

#include <cstdint>

#include "device/prn_device.h"

// wtscmyk: CMYK halftoned at output time with well-tempered screens read
// from "wts_plane_0" .. "wts_plane_3" on the library search path. A plane's
// screen, its threshold cell (the cell's rows, each with its first 7 bytes
// repeated at the end) and the cell's row stride.
struct wts_screen;
struct qx_wts_plane {
    wts_screen *wts;
    byte *cell;
    int cell_stride;
};
struct qx_device_wts : qx_device_printer {
    qx_wts_plane wts_plane[4];  // cyan, magenta, yellow, black
};
extern const qm_memory_struct_type_t st_device_wts;
extern const qx_device_wts qdev_wtscmyk_device;

// wtsimdi: the screens, the ICC profiles and link from the built-in RGB to
// the built-in CMYK profile, and a colour cache of RGB indexes.
inline constexpr int WTSIMDI_CACHE_SIZE = 4096;
struct qx_wtsimdi_cache_entry {
    std::uint64_t color_index;  // all ones: empty
    byte cmyk[4];
};
struct qmicc_profile;
struct qmcms_link;
struct qx_device_wtsimdi : qx_device_wts {
    qmicc_profile *rgb_profile, *cmyk_profile;
    qmcms_link *icc_link;
    qx_wtsimdi_cache_entry *color_cache;
    std::uint64_t last_color_index;
    byte last_cmyk[4];
};
extern const qm_memory_struct_type_t st_device_wtsimdi;
extern const qx_device_wtsimdi qdev_wtsimdi_device;
// The threshold byte of a 16-bit cell sample: 0 for 0, 254 for 36848, at
// most 255.
byte wts_threshold_byte(std::uint16_t sample);
// Loads the screens of planes 0 .. n - 1 not yet loaded: 0, undefinedfilename
// when a file is not found, rangecheck when it holds no screen, VMerror.
int wts_init_halftones(qx_device_wts *wdev, int n);
void wts_free_halftones(qx_device_wts *wdev);
// Halftones a row of 4 bytes a pixel (255 full colorant) into n planes of
// (width + 7) / 8 bytes each, one after the other; a bit is set where the
// amount exceeds the threshold.
void wts_halftone_line_8(qx_wts_plane *planes, int y, int width, int n, int xphase, int yphase,
                         byte *out, const byte *in);
