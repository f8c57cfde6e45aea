// The band format: the command bytes of a band's stream, the compact operand
// forms the writer chooses among (every reader accepts them all), the
// known-state bits and the block-file record. Raw fields are in native byte
// order: band files never leave the run that wrote them.
#pragma once

#include <cstdint>

#include "base/band_varints.h"
#include "base/fixed_type.h"
#include "base/memory.h"
#include "device/device_color.h"

// ---- Command bytes -------------------------------------------------------------

// The high nibble is the class, the low nibble its operand.
enum : byte {
    // Class 0: one command per byte.
    cmdop_end_run = 0x00,
    cmdop_tile_size = 0x01,
    cmdop_tile_phase = 0x02,
    cmdop_tile_bits = 0x03,
    cmdop_bits = 0x04,
    cmdop_tile_color = 0x05,
    cmdop_misc = 0x06,
    cmdop_enable_lop = 0x07,
    cmdop_disable_lop = 0x08,
    cmdop_end_page = 0x0b,
    cmdop_delta_color0 = 0x0c,
    cmdop_delta_color1 = 0x0d,
    cmdop_copy_color_mode = 0x0e,
    cmdop_copy_alpha_mode = 0x0f,
    // Classes 1 to 12 (the low nibble is an operand).
    cmdop_set_color0 = 0x10,
    cmdop_set_color1 = 0x20,
    cmdop_fill_rect = 0x30,
    cmdop_fill_rect_short = 0x40,
    cmdop_fill_rect_tiny = 0x50,
    cmdop_tile_rect = 0x60,
    cmdop_tile_rect_short = 0x70,
    cmdop_tile_rect_tiny = 0x80,
    cmdop_copy_mono = 0x90,
    cmdop_copy_color_alpha = 0xa0,
    cmdop_tile_index_delta = 0xb0,
    cmdop_tile_index = 0xc0,
    // Class 13: state, clip, image and extended commands.
    cmdop_fill_adjust = 0xd2,
    cmdop_ctm = 0xd3,
    cmdop_color_space = 0xd4,
    cmdop_misc2 = 0xd5,
    cmdop_dash = 0xd6,
    cmdop_enable_clip = 0xd7,
    cmdop_disable_clip = 0xd8,
    cmdop_begin_clip = 0xd9,
    cmdop_end_clip = 0xda,
    cmdop_begin_image_rect = 0xdb,
    cmdop_begin_image = 0xdc,
    cmdop_image_data = 0xdd,
    cmdop_image_plane_data = 0xde,
    cmdop_extend = 0xdf,
    // Class 14: path segments.
    cmdop_rmoveto = 0xe0,
    cmdop_rlineto = 0xe1,
    cmdop_hlineto = 0xe2,
    cmdop_vlineto = 0xe3,
    cmdop_rmove_line = 0xe4,
    cmdop_rmove_2lines = 0xe5,
    cmdop_rmove_3lines = 0xe6,
    cmdop_rrcurveto = 0xe7,
    cmdop_hvcurveto = 0xe8,
    cmdop_vhcurveto = 0xe9,
    cmdop_zero_first_curve = 0xea,
    cmdop_zero_last_curve = 0xeb,
    cmdop_vq_curve = 0xec,
    cmdop_hq_curve = 0xed,
    cmdop_mirror_curve = 0xee,
    cmdop_closepath = 0xef,
    // Class 15: path drawing.
    cmdop_fill = 0xf0,
    cmdop_eofill = 0xf3,
    cmdop_stroke = 0xf6,
    cmdop_polyfill = 0xf9,
    cmdop_fill_trapezoid = 0xfc,
};

// In the low nibble of cmdop_copy_mono: the bitmap is the band's current
// tile (a cached mask), drawn at the x and y that follow.
inline constexpr byte cmd_copy_use_tile = 0x08;

// Sub-kinds of cmdop_misc (the top two bits of the byte after it).
enum : byte {
    cmd_set_misc_lop = 0x00,
    cmd_set_misc_data_x = 0x40,
    cmd_set_misc_map = 0x80,
    cmd_set_misc_halftone = 0xc0,
};

// Sub-codes of cmdop_extend.
enum : byte {
    cmd_opv_ext_put_params = 0,
    cmd_opv_ext_create_compositor = 1,
    cmd_opv_ext_put_halftone = 2,
    cmd_opv_ext_put_ht_seg = 3,
    cmd_opv_ext_put_fill_dcolor = 4,
};

// Map indexes of cmd_set_misc_map.
enum : int {
    cmd_map_transfer = 0,
    cmd_map_transfer_0 = 1,
    cmd_map_transfer_1 = 2,
    cmd_map_transfer_2 = 3,
    cmd_map_transfer_3 = 4,
    cmd_map_black_generation = 5,
    cmd_map_undercolor_removal = 6,
};
// Contents of a map command.
enum : int { cmd_map_none = 0, cmd_map_identity = 1, cmd_map_other = 2 };

// ---- Known state -----------------------------------------------------------------

// What a band's playback state holds of the writer's current values.
enum : std::uint16_t {
    cap_join_known = 0x0001,
    cj_ac_sa_known = 0x0002,
    flatness_known = 0x0004,
    line_width_known = 0x0008,
    miter_limit_known = 0x0010,
    op_bm_tk_known = 0x0020,
    segment_notes_known = 0x0040,
    opacity_alpha_known = 0x0080,
    shape_alpha_known = 0x0100,
    alpha_known = 0x0200,
    misc2_all_known = 0x03ff,
    fill_adjust_known = 0x0400,
    ctm_known = 0x0800,
    dash_known = 0x1000,
    clip_path_known = 0x2000,
    color_space_known = 0x4000,
    tile_params_known = 0x8000,
    // Every band at the start of a page: all but colour space and tiles.
    initial_known = 0x3fff,
    // Before a stroke, before a fill.
    stroke_all_known = 0x3fff,
    fill_known = 0x27a6,
};

// ---- Block-file record -------------------------------------------------------------

// Whether a band uses colour and non-trivial logical operations.
struct qx_band_complexity_t {
    std::int32_t uses_color;
    std::int32_t nontrivial_rops;
};

// One record per stretch of the command file: the bands it belongs to and
// where it starts. bands -1..-1 ends a page; bands n..n (the band count)
// precedes the page's ICC table.
struct cmd_block {
    std::int32_t band_min;
    std::int32_t band_max;
    std::int64_t pos;
    qx_band_complexity_t band_complexity;
};
static_assert(sizeof(cmd_block) == 24, "the block record is 24 bytes");

// ---- Integer forms ---------------------------------------------------------------

// The variable-length unsigned integer: 7 bits a byte, least significant
// first, bit 7 set when another byte follows (a signed value as its two's
// complement).
inline int cmd_size_varint(uint v) { return enc_u_size_uint(v); }
inline byte *cmd_put_varint(uint v, byte *dp) { return enc_u_put_uint(v, dp); }
inline const byte *cmd_get_varint(uint *pv, const byte *p) { return enc_u_get_uint(pv, p); }

// `f`: a 32-bit fraction, most significant 7 bits first, bit 0 of each byte
// set when another follows; stops when the remaining bits are zero.
int cmd_size_frac31(std::int32_t v);
byte *cmd_put_frac31(std::int32_t v, byte *dp);
const byte *cmd_get_frac31(std::int32_t *pv, const byte *p);

// ---- Path segment operands --------------------------------------------------------

// The bytes of count operands in the forms the writer chooses.
int cmd_size_segment_operands(const fixed *ops, int count);
byte *cmd_put_segment_operands(const fixed *ops, int count, byte *dp);
// Reads count operands (a pair form counts as two).
const byte *cmd_get_segment_operands(fixed *ops, int count, const byte *p);

// ---- Colours ---------------------------------------------------------------------

// The colour bytes N for a depth (1 to 8).
inline int cmd_color_bytes(int depth) { return (depth + 7) / 8; }
// Writes the command that makes kept become color in the set form (set_op
// 0x10 or 0x20) or the delta form (delta_op 0x0c or 0x0d), whichever is
// shorter; 0 bytes when they are equal. dp has room for 9 bytes.
int cmd_put_color_form(int num_bytes, byte set_op, byte delta_op, qx_color_index kept,
                       qx_color_index color, byte *dp);
// Reads a set (op of class 1 or 2) or delta (0x0c, 0x0d) form into *pcolor,
// which holds the kept colour; returns the position after it.
const byte *cmd_get_color_form(int num_bytes, byte op, const byte *p, qx_color_index *pcolor);

// ---- Rectangles --------------------------------------------------------------------

struct cmd_rect {
    int x, y, width, height;
};
// The shortest form of r against the band's kept rectangle, for the fill
// (cmdop_fill_rect) or tile (cmdop_tile_rect) classes; *kept becomes r.
// dp has room for 21 bytes; returns the bytes written.
int cmd_put_rect_form(byte base_op, cmd_rect *kept, const cmd_rect &r, byte *dp);
// Reads a form of classes 3 to 8 into *kept; the position after it.
const byte *cmd_get_rect_form(byte op, const byte *p, cmd_rect *kept);
