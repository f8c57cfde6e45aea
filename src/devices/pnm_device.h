// The portable bitmap, graymap, pixmap and arbitrary-map devices (P1 to P7)
// and the Plan 9 bitmap device. Each page is read back one scan line at a
// time and written to the printer base's output file; several devices watch
// what is drawn so that a page without colour is written in a smaller format.
#pragma once

#include "device/prn_device.h"

struct qx_device_pnm : qx_device_printer {
    char magic;          // the digit after "P"; '7' PAM, '9' Plan 9
    bool is_raw;         // binary form
    bool optimize;       // a page without colour may be written smaller
    byte uses_color;     // 0 black and white only, 1 grays, 2 colour
    bool UsePlanarBuffer;
    qx_proc_copy_alpha *save_copy_alpha;
    qx_proc_begin_typed_image *save_begin_typed_image;
};

extern const qm_memory_struct_type_t st_device_pnm;

// The prototypes of the device list, then the two built but not listed.
extern const qx_device_pnm qdev_pbm, qdev_pbmraw, qdev_pgm, qdev_pgmraw, qdev_pgnm, qdev_pgnmraw,
    qdev_ppm, qdev_ppmraw, qdev_pnm, qdev_pnmraw, qdev_pkm, qdev_pkmraw, qdev_pksm, qdev_pksmraw,
    qdev_pam, qdev_plan9bm;
extern const qx_device_pnm qdev_pamcmyk32, qdev_pamcmyk4;
// The listed prototypes, in device-list order.
extern const qx_device *const qdev_pnm_list[16];
