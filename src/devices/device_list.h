// This folder's devices in the configured device list, in list order:
// X(prototype, descriptor). pamcmyk32 and pamcmyk4 are built but not listed.
#pragma once

#include "devices/pnm_device.h"

#define QM_DEVICE_LIST_devices(X)                                                               \
    X(qdev_pbm, st_device_pnm) X(qdev_pbmraw, st_device_pnm) X(qdev_pgm, st_device_pnm)         \
    X(qdev_pgmraw, st_device_pnm) X(qdev_pgnm, st_device_pnm) X(qdev_pgnmraw, st_device_pnm)    \
    X(qdev_ppm, st_device_pnm) X(qdev_ppmraw, st_device_pnm) X(qdev_pnm, st_device_pnm)         \
    X(qdev_pnmraw, st_device_pnm) X(qdev_pkm, st_device_pnm) X(qdev_pkmraw, st_device_pnm)      \
    X(qdev_pksm, st_device_pnm) X(qdev_pksmraw, st_device_pnm) X(qdev_pam, st_device_pnm)       \
    X(qdev_plan9bm, st_device_pnm)
