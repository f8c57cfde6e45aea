// The zuruvar printer: ESC/P2 colour inkjets with a colour pipeline of
// their own. Colour values are coded into the colour index through coding
// curves (or the 10-bit CMYK10 code), expanded again through transfer
// curves into the value range of the selected dithering algorithm,
// dithered into one ink code per pixel, packed into ink rows in a ring and
// written as ESC/P2 raster graphics in band, Softweave or delta-row
// schedules, plain or run-length compressed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/param_list.h"
#include "device/prn_device.h"

struct zuruvar_device;

// A dithering procedure: initialised with a negative pixel count (0 or a
// negative code), then called per line with the line's dither values (null
// for a white line) writing one ink code per pixel; returns 0.
using stc_proc = int (*)(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out);

struct stc_dither_t {
    const char *name;
    stc_proc proc;
    std::uint32_t flags;
    int buffer_extra;  // extra values in the work buffer
    double min, max;   // the value range the algorithm expects
};

// Bits of a row's flags.
inline constexpr std::uint32_t STC_COMPS = 0x7;  // 1, 3 or 4 components
inline constexpr std::uint32_t STC_TYPE = 0x18, STC_BYTE = 0x08, STC_LONG = 0x10, STC_FLOAT = 0x18;
inline constexpr std::uint32_t STC_CMYK10 = 0x20, STC_DIRECT = 0x40, STC_WHITE = 0x80;
inline constexpr int STC_SCAN_SHIFT = 8;  // bits 8 up: lines of values in the work buffer

// The table, ended by a row whose name is null.
extern const stc_dither_t stc_dither[];

// Bits of zuruvar_fields::flags.
inline constexpr std::uint32_t STCFLAG0 = 0x1, STCFLAG1 = 0x2, STCFLAG2 = 0x4, STCFLAG3 = 0x8,
                               STCFLAG4 = 0x10, STCCMYK10 = 0x20, STCUNIDIR = 0x40,
                               STCUWEAVE = 0x80, STCNWEAVE = 0x100, STCOK4GO = 0x200,
                               STCCOMP = 0xc00, STCPLAIN = 0x400, STCDELTA = 0x800,
                               STCMODEL = 0xf000, STCST800 = 0x1000, STCSTCII = 0x2000,
                               STCBAND = 0x10000, STCHEIGHT = 0x20000, STCWIDTH = 0x40000,
                               STCTOP = 0x80000, STCBOTTOM = 0x100000, STCINIT = 0x200000,
                               STCRELEASE = 0x400000, STCPRINT = 0x800000;

// The fields zuruvar adds to the printer; saved and restored as one by a
// failed put.
struct zuruvar_fields {
    std::uint32_t flags;
    int bits_per_component;
    const stc_dither_t *dither;
    float *color_adjust;  // 3, 9 or 16 floats, or null
    float *coding[4];
    unsigned coding_size[4];
    std::uint16_t *code[4];  // 2^bits colour values, built at open
    const float *transfer_values[4];
    unsigned transfer_size[4];
    void *transfer[4];  // 2^bits dither values, built at open
    byte white_pattern[12];
    byte white_tail[12];
    qm_param_string_array algorithms;
    qm_param_string escp_init;
    qm_param_string escp_release;
    int escp_width, escp_height, escp_top, escp_bottom;
    // Working state from here on.
    int value_size;
    int prt_buf, prt_size, escp_size, seed_size;
    int v_unit, cur_color, nozzle_pitch, h_unit, escp_band, feed;
    int printer_row, next_row, load_row, page_rows;
    int *prt_width;
    byte **prt_data;
    byte *escp_data;
    std::uint32_t *seed_row[4];
    std::uint64_t rand_state;  // the start-error generator, seeded at open
    int write_error;           // the first failed write of the page
};

struct zuruvar_device : qx_device_printer {
    zuruvar_fields stc;
};

extern const qm_memory_struct_type_t st_zuruvar_device;

// The identity transfer, never copied or freed.
extern const float stc_defext[2];

// ---------------------------------------------------------------- procedures

qx_proc_open_device stc_open;
qx_proc_close_device stc_close;
qx_proc_get_params stc_get_params;
qx_proc_put_params stc_put_params;
int stc_print_page(qx_device_printer *pdev, FILE *file);
// The ESC/P2 settings of the page; 0 or VMerror.
int stc_print_setup(zuruvar_device *sd);
void stc_freedata(qm_memory_t *mem, zuruvar_fields *stc);

// Colour coding.
qx_proc_map_rgb_color stc_map_gray_color, stc_map_rgb_color;
qx_proc_map_cmyk_color stc_map_cmyk_color, stc_map_cmyk10_color;
qx_proc_map_color_rgb stc_map_color_gray, stc_map_color_rgb, stc_map_color_cmyk,
    stc_map_color_cmyk10;
// The index of a 16-bit value, the transfer byte of it, and back.
qx_color_index stc_truncate(const zuruvar_device *sd, int i, qx_color_value v);
byte stc_truncate1(const zuruvar_device *sd, int i, qx_color_value v);
qx_color_value stc_expand(const zuruvar_device *sd, int i, qx_color_index x);
// The table building of the open, for tests: 0 or VMerror.
int stc_build_tables(zuruvar_device *sd);

// Pixel conversion: the dither values of a scan line of npixel pixels.
using stc_convert_proc = byte *(*)(zuruvar_device *sd, byte *ext, int npixel, byte *alg);
stc_convert_proc stc_select_convert(const zuruvar_device *sd);
byte *stc_any_direct(zuruvar_device *sd, byte *ext, int npixel, byte *alg);

// Dithering.
int stc_qmcmyk(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out);
int stc_hscmyk(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out);
int stc_qmmono(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out);
int stc_qmrgb(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out);
int stc_fs(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out);
int stc_fscmyk(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out);
int stc_fs2(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out);
const byte *escp2c_pick_best(const byte *rgb);
// The start-error generator: 0 to 2147483647, like the C library's rand.
std::uint32_t stc_rand(zuruvar_device *sd);
// The lines of fsx4 and fscmyk go through AVX2 kernels where the CPU has
// AVX2 (fscmyk's while its threshold lies within the spot), else through
// the SSE2 ones, with the same results. For tests: asks for the AVX2
// kernels (on) or the SSE2 ones; returns whether AVX2 is used.
bool stc_fast_kernels(bool on);

// ESC/P2 output.
int stc_rle(byte *out, const byte *in, int n);
int stc_print_escpcmd(zuruvar_device *sd, FILE *file, int escp_used, int color, int m, int wbytes);
int stc_bandwidth(zuruvar_device *sd, int color, int nrows, int step);
// Prints what the loaded rows allow: band, Softweave or delta-row.
void stc_print_rows(zuruvar_device *sd, FILE *file);
