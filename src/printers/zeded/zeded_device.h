// The zeded device: a printer for Stylus inkjets with up to seven inks. Each
// page is converted to C, M, Y, K (directly or through an output device
// link with a colour cache and one spot ink) and printed through the zeded
// chain (screening stage, ESC/P2 stage) configured by the setup file.
#pragma once

#include <cstdint>
#include <string>

#include "color/devicen_params.h"
#include "device/prn_device.h"

struct qmicc_profile;
struct qmcms_link;

struct zeded_printer_device : qx_device_printer {
    int color_model;  // 0 DeviceGray, 1 DeviceRGB, 2 DeviceCMYK, 3 DeviceN
    int bitspercomponent;
    const char *const *std_colorant_names;
    int num_std_colorant_names;
    qx_devn_separations separation_names;  // copies the device owns
    char profile_out_fname[256];
    qmcms_link *output_link;
    qmicc_profile *output_profile;
    char setup_fname[256];
};

// The largest setup file read.
inline constexpr long zeded_setup_max_bytes = 1 << 20;
// The bytes of the setup file name into text, through the file-reading
// permission check, regular files only: 0, or undefinedfilename for a
// missing file, invalidfileaccess for a refused or non-regular one,
// limitcheck past zeded_setup_max_bytes.
int zeded_read_setup(const qm_memory_t *mem, const char *name, std::string &text);
// Whether the name passes the file-reading permission check.
bool zeded_setup_permitted(const qm_memory_t *mem, const char *name);

// The seven inks' ink amounts of input byte j, from the AddLut curves of the
// setup text: amounts[p][j], p the position of the ink in "KkCMcmY".
void zeded_setup_curves(const std::string &text, double amounts[7][256]);

// The conversion of page pixels into the C, M, Y, K rows through a link,
// with its colour cache. transform turns 4 input bytes into 4 output bytes.
struct zeded_color_cache {
    std::uint32_t (*entries)[2];  // 65,536 entries of (key, result)
    int (*transform)(void *data, const unsigned char in[4], unsigned char out[4]);
    void *data;
    long transforms;  // misses so far
};
bool zeded_cache_init(zeded_color_cache *cache);
void zeded_cache_free(zeded_color_cache *cache);
// ncomp is 3, 4 or 5 (the fifth byte a spot amount).
void zeded_cache_convert_row(zeded_color_cache *cache, const unsigned char *row, int width,
                             int ncomp, unsigned char *planes[4]);
