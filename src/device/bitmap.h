// Operations on raw bitmaps and byte rasters in caller-owned memory: bit and
// byte rectangle fills, tile replication, the bounding box of set bits,
// oversampled 1-bit rasters to alpha, moving one plane between chunky
// rasters, and the shared byte tables. Nothing here allocates.
//
// Bitmaps hold rows `raster` bytes apart; pixel 0 of a row is the most
// significant bit of its first byte, multi-byte pixels most significant byte
// first. The 32-bit word functions (bit fills, bounding box) want rows on
// 32-bit boundaries and a raster that is a multiple of 4.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/memory.h"
#include "base/utils.h"

// ------------------------------------------------------------ word access

// Loads and stores of 32-bit words as they lie in memory (no byte swap).
inline std::uint32_t bits_ld32(const byte *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void bits_st32(byte *p, std::uint32_t v) { std::memcpy(p, &v, 4); }
// A value held most significant byte first in memory.
inline std::uint32_t bits_ld32_be(const byte *p)
{
    return ((std::uint32_t)p[0] << 24) | ((std::uint32_t)p[1] << 16) | ((std::uint32_t)p[2] << 8) |
           p[3];
}
inline void bits_st32_be(byte *p, std::uint32_t v)
{
    p[0] = (byte)(v >> 24);
    p[1] = (byte)(v >> 16);
    p[2] = (byte)(v >> 8);
    p[3] = (byte)v;
}
// The same word with its four bytes reversed.
inline std::uint32_t bits_bswap32(std::uint32_t v) { return __builtin_bswap32(v); }
// The memory-order word whose bytes, first to last, are those of v from its
// most significant down.
inline std::uint32_t bits_be_to_mem(std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(v);
    else
        return v;
}

// The general forms of the two below, for fields over any number of bytes.
std::uint64_t bits_get_field_any(const byte *row, std::uint64_t pos, int n);
void bits_put_field_any(byte *row, std::uint64_t pos, int n, std::uint64_t v);
// n bits (1 .. 64) at bit position pos of a row, most significant first.
// Fields within one or two bytes (pixels of up to 8 bits, alpha values) are
// read in line; both forms touch only the bytes the field spans.
inline std::uint64_t bits_get_field(const byte *row, std::uint64_t pos, int n)
{
    const byte *p = row + (pos >> 3);
    const int total = (int)(pos & 7) + n;
    if (total <= 8)
        return (std::uint64_t)((p[0] >> (8 - total)) & ((1u << n) - 1));
    if (total <= 16)
        return (std::uint64_t)(((((unsigned)p[0] << 8) | p[1]) >> (16 - total)) & ((1u << n) - 1));
    return bits_get_field_any(row, pos, n);
}
// Stores the low n bits (1 .. 64) of v at bit position pos; other bits keep.
inline void bits_put_field(byte *row, std::uint64_t pos, int n, std::uint64_t v)
{
    byte *p = row + (pos >> 3);
    const int total = (int)(pos & 7) + n;
    if (total <= 8) {
        const unsigned m = ((1u << n) - 1) << (8 - total);
        p[0] = (byte)((p[0] & ~m) | (((unsigned)v << (8 - total)) & m));
        return;
    }
    if (total <= 16) {
        const unsigned m = ((1u << n) - 1) << (16 - total);
        const unsigned w = (((unsigned)p[0] << 8) | p[1]);
        const unsigned r = (w & ~m) | (((unsigned)(v & 0xffff) << (16 - total)) & m);
        p[0] = (byte)(r >> 8);
        p[1] = (byte)r;
        return;
    }
    bits_put_field_any(row, pos, n, v);
}

// ------------------------------------------------------------ the tables

// The byte with its bit order reversed (256 entries; defined with the fax
// code tables, which share it).
extern const byte *const byte_reverse_bits;
extern const std::array<byte, 9> byte_right_mask;  // 2^n - 1
extern const std::array<byte, 256> byte_count_bits;
// Length of the run of 1 bits from bit k (0 = most significant) toward the
// least significant bit, plus 8 when it reaches the last bit; 0 when bit k is 0.
extern const std::array<byte, 256> byte_bit_run_length_0, byte_bit_run_length_1,
    byte_bit_run_length_2, byte_bit_run_length_3, byte_bit_run_length_4, byte_bit_run_length_5,
    byte_bit_run_length_6, byte_bit_run_length_7;
extern const byte *const byte_bit_run_length[8];
// For k = 0..7 the table of (8 - k) mod 8.
extern const byte *const byte_bit_run_length_neg[8];
// Bits holding pixels a c e g b d f h rearranged to a b c d e f g h.
extern const std::array<byte, 256> byte_acegbdfh_to_abcdefgh;
// Entry i: the word as stored in memory whose first i bits are 0, the rest 1.
extern const std::array<std::uint32_t, 33> mono_fill_masks;
extern const std::array<byte, 16> half_byte_1s;
// 5-bit values: the run of 1 bits directly above bit 0 (0 when bit 0 is clear)
// and directly below bit 4 (0 when bit 4 is clear).
extern const std::array<byte, 32> bits5_trailing_1s;
extern const std::array<byte, 32> bits5_leading_1s;

// Compression tables compress_M_N: entry c for c of 2^M samples set, N output bits.
extern const byte compress_1_1[3], compress_2_1[5], compress_3_1[9], compress_4_1[17];
extern const byte compress_2_2[5], compress_3_2[9], compress_4_2[17];
extern const byte compress_4_4[17];
// [log2 output bits][M - 1]; null where no table exists.
extern const byte *const compress_tables[3][4];

// ------------------------------------------------------------ fills

// Sets bits dest_bit .. dest_bit + width_bits - 1 of height rows to the
// pattern, a word whose four bytes are equal.
void bits_fill_rectangle(byte *dest, int dest_bit, uint raster, std::uint32_t pattern,
                         int width_bits, int height);
// The same, leaving bits under a 1 in the mask word (memory order) unchanged.
void bits_fill_rectangle_masked(byte *dest, int dest_bit, uint raster, std::uint32_t pattern,
                                std::uint32_t mask, int width_bits, int height);

// Every row gets width_bytes bytes of value.
void bytes_fill_rectangle(byte *dest, uint raster, byte value, int width_bytes, int height);
// Copies width_bytes bytes of each of height rows.
void bytes_copy_rectangle(byte *dest, uint dest_raster, const byte *src, uint src_raster,
                          int width_bytes, int height);
// The same, clearing the rest of each destination row up to |dest_raster|
// bytes; a negative dest_raster stores the rows bottom-up.
void bytes_copy_rectangle_zero_padding(byte *dest, int dest_raster, const byte *src, int src_raster,
                                       int width_bytes, int height);

// ------------------------------------------------------------ replication

// Rows of width bits become rows of replicated_width bits (a multiple of
// width) holding the row repeated, replicated_raster (>= raster) bytes
// apart. Works in place, from the last row to the first.
void bits_replicate_horizontally(byte *data, uint width, uint height, uint raster,
                                 uint replicated_width, uint replicated_raster);
// Repeats the first height rows below themselves up to replicated_height
// rows (a multiple of height).
void bits_replicate_vertically(byte *data, uint height, uint raster, uint replicated_height);

// The smallest rectangle holding every set bit; all 0 when none is set.
void bits_bounding_box(const byte *data, uint height, uint raster, qm_int_rect *pbox);

// ------------------------------------------------------------ alpha

// log2 of the x and y oversampling.
struct qm_log2_scale_point {
    int x, y;
};

// A 1-bit raster oversampled by 2^x × 2^y becomes alpha values of
// 2^log2_out_bits bits (1, 2 or 4) per output pixel; thin features are kept
// from vanishing by looking at neighbouring blocks.
void bits_compress_scaled(const byte *src, int srcx, uint width, uint height, uint sraster,
                          byte *dest, uint draster, const qm_log2_scale_point *plog2_scale,
                          int log2_out_bits);

// ------------------------------------------------------------ planes

// One side of a plane transfer.
struct bit_plane_desc {
    byte *data;  // row 0
    int raster;
    int depth;
    int x;  // pixel offset of the first pixel in each row
};

// Whether pixels of this many bits can be stored chunky: 1, 2, 4, 8, 12
// and the multiples of 8 up to 64.
bool bits_is_chunky_depth(int depth);

// Each destination pixel becomes (source pixel >> shift) masked to the
// destination depth. 0 or rangecheck for an unsupported depth.
int bits_extract_plane(const bit_plane_desc *dest, const bit_plane_desc *source, int shift,
                       int width, int height);
// Each destination pixel becomes source value << shift, its other bits 0.
// 0 or rangecheck.
int bits_expand_plane(const bit_plane_desc *dest, const bit_plane_desc *source, int shift,
                      int width, int height);
