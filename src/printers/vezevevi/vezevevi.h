// The vezevevi printer: a raster printer described entirely by its device
// parameters (the up... keys). The parameters say how colours are packed into
// the colour index (upColorModel, upComponentBits, upComponentShift, the
// transfer arrays), how lines are rendered into dots (upRendering) and how
// the printer is driven (upOutputFormat and the command strings); the device
// derives everything else from them.
//
// The state record upd_state holds the parameters and what is built from
// them: the colour map (four upd_cmap entries, one per field of the colour
// index), the pixel getters that walk a scan line forwards or backwards, the
// error-diffusion renderers and the scan ring they render into. A device
// without a state record (before the first up... parameter, and after each
// close) prints nothing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/param_list.h"
#include "device/prn_device.h"

struct upd_state;

// ---------------------------------------------------------------- tables

// Parameter groups: position in a table = index of the value in upd_state.
inline constexpr int UPD_NCHOICES = 3, UPD_NFLAGS = 21, UPD_NINTS = 17, UPD_NINT_A = 14,
                     UPD_NSTRINGS = 11, UPD_NSTRING_A = 2, UPD_NFLOAT_A = 10;

// Choices: the value's position in its list, 1 = first, 0 = none.
enum : int { C_MAPPER = 0, C_RENDER = 1, C_FORMAT = 2 };
enum : int { MAP_GRAY = 1, MAP_RGBW, MAP_RGB, MAP_CMYK, MAP_CMYKGEN, MAP_RGBOV, MAP_RGBNOV };
enum : int { FS_ERRDIFF = 1, FS_CMYK32, FS_CMY_K };

// Flags: bit i of upd_state::flags. Bits 12 to 18 record the device's state.
enum : int {
    B_REVDIR = 0,
    B_FIXDIR,
    B_FSWHITE,
    B_FSZERO,
    B_PAGEWIDTH,
    B_PAGELENGTH,
    B_TOPMARGIN,
    B_BOTTOMMARGIN,
    B_RESOLUTION,
    B_MEDIASIZE,
    B_XABS,
    B_YABS,
    B_MAP,
    B_BUF,
    B_RENDER,
    B_FORMAT,
    B_ABORT,
    B_ERROR,
    B_OPEN,
    B_YFLIP,
    B_REDUCEK
};
inline constexpr std::uint32_t UPD_FLAG(int bit) { return (std::uint32_t)1 << bit; }

// Integers (0 = unset).
enum : int {
    I_PWIDTH = 0,
    I_PHEIGHT,
    I_OCOMP,
    I_NSCNBUF,
    I_XSTEP,
    I_XOFS,
    I_YSTEP,
    I_YOFS,
    I_PINS2WRITE,
    I_NXPASS,
    I_NYPASS,
    I_NPASS,
    I_BEG_Y,
    I_END_Y,
    I_BEGSKIP,
    I_ROWS,
    I_PATRPT
};
// Integer arrays.
enum : int {
    IA_COLOR_INFO = 0,
    IA_COMPBITS,
    IA_COMPSHIFT,
    IA_COMPORDER,
    IA_STD_DY,
    IA_STD_IX,
    IA_BEG_DY,
    IA_BEG_IX,
    IA_BEGBOT,
    IA_END_DY,
    IA_END_IX,
    IA_ENDTOP,
    IA_ROWMASK,
    IA_SCNOFS
};
// Strings (raw command bytes).
enum : int {
    S_MODEL = 0,
    S_OPEN,
    S_CLOSE,
    S_BEGIN,
    S_END,
    S_ABORT,
    S_XMOVE,
    S_XSTEP,
    S_SETLF,
    S_YMOVE,
    S_YSTEP
};
// String arrays.
enum : int { SA_SETCOMP = 0, SA_WRITECOMP };
// Float arrays: 0 to 7 are the transfers of the colour-map entries.
enum : int {
    FA_WXFER = 0,
    FA_RXFER,
    FA_GXFER,
    FA_BXFER,
    FA_KXFER,
    FA_CXFER,
    FA_MXFER,
    FA_YXFER,
    FA_MARGINS,
    FA_MAP
};

// The parameter names, in table order. The choice lists begin with the
// parameter's name; their values follow (index 1 upward) up to a null.
extern const char *const *const upd_choice[UPD_NCHOICES];
extern const char *const upd_flags[UPD_NFLAGS];
extern const char *const upd_ints[UPD_NINTS];
extern const char *const upd_int_a[UPD_NINT_A];
extern const char *const upd_strings[UPD_NSTRINGS];
extern const char *const upd_string_a[UPD_NSTRING_A];
extern const char *const upd_float_a[UPD_NFLOAT_A];

// What upVersion reports.
inline constexpr const char *UPD_VERSION = "$Revision: 5215 $";

// ---------------------------------------------------------------- records

// One field of the colour index.
struct upd_cmap {
    std::uint16_t *code;  // mask + 1 colour values, one per output level; null for 0 or 16 bits
    int mask;             // (1 << bits) - 1
    int shift;            // bit position of the field
    int transfer;         // float_a index of the entry's transfer array; -1 unused
    int bits;             // 0 to 16
    int comp;             // the rendering component that takes this entry
    int rising;           // the transfer's last value exceeds its first
};

// One output component's line in the scan ring: a bit row (most significant
// bit first, set = dot) and, when limits are kept, the first and last set
// pixel of each horizontal pass.
struct upd_scan {
    byte *bytes;
    int *xbegin;
    int *xend;
};

// One rendering component of the error diffusion.
struct upd_fs_comp {
    std::int32_t offset;     // added to every scaled value
    std::int32_t scale;      // multiplier of the raw code
    std::int32_t threshold;  // a dot above it
    std::int32_t spotsize;   // one full dot; also the upper clamp
    std::uint32_t mask;      // the entry's field mask, right-justified
    int shift;               // the entry's field position
    int bits;
    int entry;  // the colour-map entry that feeds this component
};

using upd_pxlget_proc = std::uint32_t (*)(upd_state *upd);
using upd_pxlblock_proc = void (*)(upd_state *upd, std::uint32_t *out, int n);

struct upd_state {
    int *choice;                      // UPD_NCHOICES
    int *ints;                        // UPD_NINTS
    qm_param_int_array *int_a;        // UPD_NINT_A
    qm_param_string *strings;         // UPD_NSTRINGS
    qm_param_string_array *string_a;  // UPD_NSTRING_A
    qm_param_float_array *float_a;    // UPD_NFLOAT_A
    upd_cmap cmap[4];
    byte *line_buf;              // one scan line of the page, padded to 4 bytes
    const byte *scanline;        // the current source line
    const byte *pixel_ptr;       // cursor of the pixel getters
    upd_pxlget_proc pxlget;      // the getter to call next
    upd_pxlblock_proc pxlblock;  // the block getter of the line's depth and direction
    int (*render)(upd_state *upd);
    int (*writer)(upd_state *upd, FILE *file);
    upd_scan **scnbuf;     // scnbuf_lines lines of out_comps records
    std::int32_t *valbuf;  // error-diffusion values
    upd_fs_comp *fscomp[32];
    byte *outbuf;
    int (*start_writer)(upd_state *upd, FILE *file);
    std::uint32_t flags;
    int open_width, open_height;
    unsigned line_buf_size;
    int src_width, src_height;  // the printable area in pixels
    int render_width;           // pixels per line the renderer processes
    int out_width, out_height;
    int map_comps;     // colour-map entries in use (0 until mapped)
    int valbuf_size;   // words in valbuf
    int scnbuf_lines;  // lines in the ring, a power of two
    int out_comps;
    int line_bytes;   // bytes per component row of the ring
    int limit_count;  // entries of each xbegin and xend array
    int scnbuf_mask;
    int outbuf_size;
    int pass_index, last_comp, last_feed, printer_x, out_line, printer_y, lines_loaded;
    qm_memory_t *memory;       // the device's memory, for messages
    std::uint64_t rand_state;  // the initial-error generator, seeded at open
};

// The device record.
struct qx_device_upd : qx_device_printer {
    qm_param_string version;  // what upVersion reported last
    upd_state *upd;           // null until an up... parameter arrives, and after close
};

extern const qm_memory_struct_type_t st_device_upd;

// ---------------------------------------------------------------- procedures

// Parameters: get writes the printer parameters, upVersion and every up...
// key (null when unset); put reads them, derives the colour information and,
// on any up... key or a size change, closes the device and installs them.
qx_proc_get_params upd_get_params;
qx_proc_put_params upd_put_params;
qx_proc_open_device upd_open;
qx_proc_close_device upd_close;
// Returns its argument: a read-only pointer made writable where parameter
// data is copied or freed.
inline void *upd_cast(const void *p) { return const_cast<void *>(p); }

// The colour map: built at open, released at close; upd_procs_map installs
// the five colour slots that fit the map (the monochrome defaults without).
int upd_open_map(qx_device *dev);
int upd_close_map(qx_device *dev);
int upd_procs_map(qx_device *dev);
// Encoders and decoders of the seven colour models.
qx_proc_encode_color upd_rgb_1color, upd_rgb_3color, upd_rgb_4color, upd_cmyk_icolor,
    upd_cmyk_kcolor, upd_rgb_ovcolor, upd_rgb_novcolor;
qx_proc_decode_color upd_1color_rgb, upd_3color_rgb, upd_4color_rgb, upd_icolor_rgb, upd_kcolor_rgb;

// Pixel access: start the line in scanline forwards or backwards, then
// upd->pxlget(upd) returns one pixel after the other, and
// upd->pxlblock(upd, out, n) puts the next n into out: the values of n
// pxlget calls, leaving pixel_ptr and pxlget as those calls would.
int upd_pxlfwd(upd_state *upd);
int upd_pxlrev(upd_state *upd);
std::uint32_t upd_pxlgetnix(upd_state *upd);
// The getter's name, for tests: "upd_pxlget1r2" and the like.
const char *upd_pxlget_name(upd_pxlget_proc proc);

// Error diffusion: opening (sets render and upRenderingInitialized or
// clears it), closing, the three renderers and the per-pass limits.
int upd_open_fscomp(qx_device *dev);
// The rendering upRendering selects, opened after the colour map and the
// line buffer (render_width set); closed again when it cannot be used.
int upd_open_render(qx_device *dev);
int upd_close_render(qx_device *dev);
int upd_fscomp(upd_state *upd);
int upd_fscmyk(upd_state *upd);
int upd_fscmy_k(upd_state *upd);
void upd_limits(upd_state *upd, bool check);
// The initial-error generator: 0 to 2147483647, like the C library's rand.
std::uint32_t upd_rand(upd_state *upd);

// Writer hooks the page pipeline calls.
void upd_close_writer(qx_device *dev);
int upd_print_page(qx_device_printer *pdev, FILE *file);
