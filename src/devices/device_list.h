// This folder's devices in the configured device list, in list order:
// X(prototype, descriptor): the X11 window devices and their wrappers, the
// PNM family (pamcmyk32 and pamcmyk4 are built but not listed), then the
// BMP, PNG, PCX, SGI, Sun, CalComp and raw-bit writers, then the JPEG
// writers, the separation writers spotcmyk and devicen, then the TIFF
// and fax writers and the TIFF separation writers, then the specialty
// writers (inferno, MAG, MGR, MIFF, CIF, imdi, WTS).
#pragma once

#include "device/prn_device.h"
#include "devices/pnm_device.h"
#include "devices/raster_file.h"
#include "devices/special_devices.h"
#include "devices/tiff_device.h"
#include "devices/x11_device.h"

// Expands to one X(prototype, descriptor) call for each device, so a file that needs the devices
// defines X for its purpose and expands the list once per use. With X(p, d) defined as &p, the
// result begins &qdev_x11_device, &qdev_x11alpha_device, and so on. Nothing stands between the
// calls, so X has to bring its own comma or semicolon. The position of an entry is its place in
// the device order. The two lists named at the end are looked up when this macro is expanded, so
// the TIFF list may be defined further down, but both must be known by then.
#define QM_DEVICE_LIST_devices(X)                                                               \
    X(qdev_x11_device, st_device_X) X(qdev_x11alpha_device, st_device_X)                        \
    X(qdev_x11cmyk_device, st_device_X_wrapper) X(qdev_x11cmyk2_device, st_device_X_wrapper)    \
    X(qdev_x11cmyk4_device, st_device_X_wrapper) X(qdev_x11cmyk8_device, st_device_X_wrapper)   \
    X(qdev_x11gray2_device, st_device_X_wrapper) X(qdev_x11gray4_device, st_device_X_wrapper)   \
    X(qdev_x11mono_device, st_device_X_wrapper) X(qdev_x11rg16x_device, st_device_X_wrapper)    \
    X(qdev_x11rg32x_device, st_device_X_wrapper)                                                \
    X(qdev_pbm, st_device_pnm) X(qdev_pbmraw, st_device_pnm) X(qdev_pgm, st_device_pnm)         \
    X(qdev_pgmraw, st_device_pnm) X(qdev_pgnm, st_device_pnm) X(qdev_pgnmraw, st_device_pnm)    \
    X(qdev_ppm, st_device_pnm) X(qdev_ppmraw, st_device_pnm) X(qdev_pnm, st_device_pnm)         \
    X(qdev_pnmraw, st_device_pnm) X(qdev_pkm, st_device_pnm) X(qdev_pkmraw, st_device_pnm)      \
    X(qdev_pksm, st_device_pnm) X(qdev_pksmraw, st_device_pnm) X(qdev_pam, st_device_pnm)       \
    X(qdev_plan9bm, st_device_pnm) \
    X(qdev_bmpmono_device, st_device_printer) \
    X(qdev_bmpgray_device, st_device_printer) \
    X(qdev_bmpsep1_device, st_device_printer) \
    X(qdev_bmpsep8_device, st_device_printer) \
    X(qdev_bmp16_device, st_device_printer) \
    X(qdev_bmp256_device, st_device_printer) \
    X(qdev_bmp16m_device, st_device_printer) \
    X(qdev_bmp32b_device, st_device_printer) \
    X(qdev_pngmono_device, st_device_printer) \
    X(qdev_pnggray_device, st_device_printer) \
    X(qdev_png16_device, st_device_printer) \
    X(qdev_png256_device, st_device_printer) \
    X(qdev_png16m_device, st_device_printer) \
    X(qdev_png48_device, st_device_printer) \
    X(qdev_pcxmono_device, st_device_printer) \
    X(qdev_pcxgray_device, st_device_printer) \
    X(qdev_pcx16_device, st_device_printer) \
    X(qdev_pcx256_device, st_device_printer) \
    X(qdev_pcx24b_device, st_device_printer) \
    X(qdev_pcxcmyk_device, st_device_printer) \
    X(qdev_pcx2up_device, st_device_pcx2up) \
    X(qdev_sgirgb_device, st_device_printer) \
    X(qdev_sunhmono_device, st_device_printer) \
    X(qdev_ccr_device, st_device_printer) \
    X(qdev_bit_device, st_device_bit) \
    X(qdev_bitrgb_device, st_device_bit) \
    X(qdev_bitcmyk_device, st_device_bit) \
    X(qdev_bitrgbtags_device, st_device_bit) \
    X(qdev_pngalpha_device, st_device_pngalpha) \
    X(qdev_psmono_device, st_device_printer) \
    X(qdev_psgray_device, st_device_printer) \
    X(qdev_psrgb_device, st_device_printer) \
    X(qdev_jpeg_device, st_device_jpeg) \
    X(qdev_jpeggray_device, st_device_jpeg) \
    X(qdev_jpegcmyk_device, st_device_jpeg) \
    X(qdev_spotcmyk_device, st_spotcmyk_device) \
    X(qdev_devicen_device, st_spotcmyk_device) \
    QM_DEVICE_LIST_tiff_fax(X) QM_DEVICE_LIST_special(X)

// Continues the main list and receives the same X, passed on by name, so whatever X does there it
// does here too. Several devices may share a descriptor, since it describes a structure type and
// not a single device: tiffsep and tiffsep1 both use st_device_tiffsep. A new entry should carry
// the descriptor that fits its prototype's structure. The fax devices in plain files use
// st_device_fax or st_device_dfax, while the fax codings in TIFF use st_device_tfax, as do the LZW
// and pack ones. Each line but the last needs its closing backslash, or the macro ends early.
#define QM_DEVICE_LIST_tiff_fax(X)                                                              \
    X(qdev_tiffgray_device, st_device_tiff) X(qdev_tiffscaled_device, st_device_tiff)           \
    X(qdev_tiff12nc_device, st_device_tiff) X(qdev_tiff24nc_device, st_device_tiff)             \
    X(qdev_tiff48nc_device, st_device_tiff) X(qdev_tiff32nc_device, st_device_tiff)             \
    X(qdev_tiff64nc_device, st_device_tiff) X(qdev_tiffcrle_device, st_device_tfax)             \
    X(qdev_tiffg3_device, st_device_tfax) X(qdev_tiffg32d_device, st_device_tfax)               \
    X(qdev_tiffg4_device, st_device_tfax) X(qdev_tifflzw_device, st_device_tfax)                \
    X(qdev_tiffpack_device, st_device_tfax) X(qdev_faxg3_device, st_device_fax)                 \
    X(qdev_faxg32d_device, st_device_fax) X(qdev_faxg4_device, st_device_fax)                   \
    X(qdev_cfax_device, st_device_fax) X(qdev_dfaxhigh_device, st_device_dfax)                  \
    X(qdev_dfaxlow_device, st_device_dfax) X(qdev_tiffsep_device, st_device_tiffsep)            \
    X(qdev_tiffsep1_device, st_device_tiffsep)
