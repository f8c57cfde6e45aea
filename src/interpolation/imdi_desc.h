// The kernel catalogue: each kernel's generation descriptor (counts, pixel
// representations, resolutions) and table descriptor (the byte layout of every
// table entry it reads), computed at compile time from the tables below, and
// the kernel choice of new_imdi.
//
// Kernel number k = 49 c + 7 o + i + 1, with class c (0: 8-bit in and out,
// 1: 8-bit in, 16-bit out, 2: 16-bit in and out) and o, i the positions of the
// output and input counts in imdi_channel_counts.
#pragma once

#include <array>
#include <cstdint>

#include "interpolation/imdi.h"

namespace qx_interp {

inline constexpr int no_kfuncs = 147;
inline constexpr int imdi_max_chan = 8;
inline constexpr int imdi_channel_counts[7] = {1, 3, 4, 5, 6, 7, 8};

// Generation descriptor. Arrays are per channel; entries past n_in (n_out)
// mean nothing.
struct imdi_gen_desc {
    int32_t precision;  // bits of the interpolation arithmetic, 8 or 16
    int32_t n_in;
    int32_t n_out;
    int32_t in_rep;  // imdi_rep_8 or imdi_rep_16
    int32_t out_rep;
    int32_t in_signed;   // bit e: input channel e is two's complement
    int32_t out_signed;  // bit i: output channel i is written signed
    int32_t in_word_bits[imdi_max_chan];
    int32_t in_stride[imdi_max_chan];
    int32_t in_bit_offset[imdi_max_chan];
    int32_t in_value_bits[imdi_max_chan];
    int32_t in_uniform;  // every input table sized by channel 0's word width
    int32_t in_direct;   // input tables indexed by the value alone
    int32_t out_word_bits[imdi_max_chan];
    int32_t out_stride[imdi_max_chan];
    int32_t out_bit_offset[imdi_max_chan];
    int32_t out_value_bits[imdi_max_chan];
    int32_t out_uniform;
    int32_t out_direct;
    int32_t reserved;
    int32_t grid_res;     // largest resolution the layout holds; in a copy, the one chosen
    int32_t simplex_res;  // simplex-table cells per axis (simplex-table kernels)
    char info[64];
    char date[36];
    char label[100];  // "3_1_i8_i8_f": inputs, outputs, value widths
    char kname[100];  // "imdi_k2"
};

// Table descriptor: sizes and positions are in bytes, widths in bits.
struct imdi_tab_desc {
    int32_t sort;          // 0: simplex-table kernel, else sort kernel
    int32_t index_split;   // the grid index has a field of its own in an input entry
    int32_t weight_split;  // weight and vertex offset have separate fields
    int32_t in_has_index;
    int32_t in_table_of[imdi_max_chan];
    int32_t in_entry_bits;
    int32_t in_entry_size;
    int32_t index_bits;
    int32_t index_size, index_pos;
    int32_t sindex_bits;
    int32_t sindex_size, sindex_pos;
    int32_t simplex_entry_size;
    int32_t pair_bits;
    int32_t pair_size, pair_pos;  // pair_size is also the vertex record distance
    int32_t weight_bits;
    int32_t weight_size, weight_pos;
    int32_t voffset_bits;
    int32_t voffset_size, voffset_pos;
    int32_t voffset_scale;  // grid points -> grid addressing units
    int32_t grid_wide;      // grid values take 2 * precision bits
    int32_t grid_entry_size;
    int32_t grid_unit;  // bytes of a grid addressing unit
    int32_t full_size, full_count, full_values;
    int32_t part_size, part_count, part_values;
    int32_t out_table_of[imdi_max_chan];
    int32_t out_entry_size;
    int32_t out_shift[imdi_max_chan];
    int32_t out_bits[imdi_max_chan];
    int32_t reserved;
};
static_assert(sizeof(imdi_tab_desc) == 66 * sizeof(int32_t));

namespace imdi_detail {

// Largest grid resolution at precision 8, by output group (1, 3, 4 | 5, 6 |
// 7, 8) and input position; the index and offset fields hold no more.
inline constexpr int grid_res_p8[3][7] = {
    {255, 101, 39, 53, 24, 14, 9},
    {255, 101, 27, 40, 19, 11, 8},
    {255, 101, 31, 45, 20, 12, 8},
};
// The same at precision 16, by output position and input position.
inline constexpr int grid_res_p16[7][7] = {
    {4095, 40, 31, 84, 40, 23, 16}, {2048, 40, 21, 84, 40, 23, 16}, {4095, 40, 31, 84, 40, 23, 16},
    {1024, 40, 18, 84, 40, 23, 16}, {2048, 40, 21, 84, 40, 23, 16}, {1024, 40, 255, 84, 40, 23, 16},
    {2048, 40, 25, 84, 40, 23, 16},
};
// Grid entry sizes and vertex-offset scales by output position.
inline constexpr int grid_entry_p8[7] = {4, 8, 8, 12, 12, 16, 16};
inline constexpr int voffset_scale_p8[7] = {1, 1, 1, 3, 3, 2, 2};
inline constexpr int voffset_scale_p16[7] = {1, 3, 1, 5, 3, 7, 2};

constexpr int class_of(int k) { return (k - 1) / 49; }
constexpr int out_pos_of(int k) { return (k - 1) % 49 / 7; }
constexpr int in_pos_of(int k) { return (k - 1) % 7; }

constexpr void put_text(char *dst, int cap, int &at, const char *src)
{
    while (*src && at < cap - 1)
        dst[at++] = *src++;
    dst[at] = 0;
}
constexpr void put_number(char *dst, int cap, int &at, int v)
{
    char digits[12] = {};
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n && at < cap - 1)
        dst[at++] = digits[--n];
    dst[at] = 0;
}

}  // namespace imdi_detail

// The constant generation descriptor of kernel k (1..no_kfuncs).
constexpr imdi_gen_desc imdi_gen_desc_of(int k)
{
    using namespace imdi_detail;
    const int c = class_of(k), o = out_pos_of(k), i = in_pos_of(k);
    const int n_in = imdi_channel_counts[i], n_out = imdi_channel_counts[o];
    const int in_bits = c == 2 ? 16 : 8, out_bits = c == 0 ? 8 : 16;
    imdi_gen_desc g{};
    g.precision = c == 2 ? 16 : 8;
    g.n_in = n_in;
    g.n_out = n_out;
    g.in_rep = c == 2 ? imdi_rep_16 : imdi_rep_8;
    g.out_rep = c == 0 ? imdi_rep_8 : imdi_rep_16;
    for (int e = 0; e < n_in; ++e) {
        g.in_word_bits[e] = in_bits;
        g.in_stride[e] = n_in;
        g.in_value_bits[e] = in_bits;
    }
    g.in_uniform = 1;
    for (int e = 0; e < n_out; ++e) {
        g.out_word_bits[e] = out_bits;
        g.out_stride[e] = n_out;
        g.out_value_bits[e] = out_bits;
    }
    g.out_uniform = 1;
    g.reserved = 1;
    if (g.precision == 8) {
        g.grid_res = grid_res_p8[o < 3 ? 0 : o < 5 ? 1 : 2][i];
        g.simplex_res = n_in == 1 ? 1 : n_in == 3 ? 16 : n_in == 4 ? 255 : 0;
    } else {
        g.grid_res = grid_res_p16[o][i];
        g.simplex_res = 0;
    }
    int at = 0;
    put_text(g.info, sizeof g.info, at, "integer multi-dimensional interpolation kernel");
    at = 0;
    put_number(g.label, sizeof g.label, at, n_in);
    put_text(g.label, sizeof g.label, at, "_");
    put_number(g.label, sizeof g.label, at, n_out);
    put_text(g.label, sizeof g.label, at, "_i");
    put_number(g.label, sizeof g.label, at, in_bits);
    put_text(g.label, sizeof g.label, at, "_i");
    put_number(g.label, sizeof g.label, at, out_bits);
    put_text(g.label, sizeof g.label, at, "_f");
    at = 0;
    put_text(g.kname, sizeof g.kname, at, "imdi_k");
    put_number(g.kname, sizeof g.kname, at, k);
    return g;
}

// The constant table descriptor of kernel k (1..no_kfuncs).
constexpr imdi_tab_desc imdi_tab_desc_of(int k)
{
    using namespace imdi_detail;
    const int c = class_of(k), o = out_pos_of(k), i = in_pos_of(k);
    const int n_in = imdi_channel_counts[i], n_out = imdi_channel_counts[o];
    imdi_tab_desc t{};
    t.in_has_index = 1;
    for (int e = 0; e < imdi_max_chan; ++e) {
        t.in_table_of[e] = e;
        t.out_table_of[e] = e;
    }
    t.in_entry_bits = 32;
    if (c < 2) {
        // Precision 8: simplex tables for 1, 3 and 4 inputs.
        if (n_in == 1) {
            t.in_entry_bits = 8;
            t.in_entry_size = 1;
            t.index_bits = 8;
            t.sindex_bits = 0;
            t.simplex_entry_size = 4;
            t.pair_bits = 16, t.pair_size = 2, t.pair_pos = 0;
            t.weight_bits = 9;
            t.voffset_bits = 7;
        } else if (n_in <= 4) {
            t.index_split = n_in == 4;
            t.weight_split = 1;
            t.in_entry_size = n_in == 3 ? 4 : 8;
            t.index_bits = n_in == 3 ? 20 : 32;
            if (n_in == 4) {
                t.index_size = 4, t.index_pos = 4;
                t.sindex_size = 4, t.sindex_pos = 0;
            }
            t.sindex_bits = n_in == 3 ? 12 : 32;
            t.simplex_entry_size = n_in == 3 ? 16 : 20;
            t.pair_bits = 16, t.pair_size = 4;
            t.weight_bits = 16, t.weight_size = 2, t.weight_pos = 0;
            t.voffset_bits = 16, t.voffset_size = 2, t.voffset_pos = 2;
        } else {
            t.sort = 1;
            t.index_split = 1;
            t.in_entry_size = 8;
            t.index_bits = 32, t.index_size = 4, t.index_pos = 0;
            t.pair_bits = 32, t.pair_size = 4, t.pair_pos = 4;
            t.weight_bits = 9;
            t.voffset_bits = 23;
        }
        t.grid_wide = 1;
        t.grid_entry_size = grid_entry_p8[o];
        t.voffset_scale = voffset_scale_p8[o];
        t.full_size = 4, t.full_values = 2, t.full_count = n_out / 2;
        if (n_out % 2)
            t.part_size = 4, t.part_count = 1, t.part_values = 1;
    } else {
        // Precision 16: every member sorts.
        t.sort = 1;
        if (n_in == 1) {
            const int vbits = n_out == 1 || n_out == 4 ? 3 : n_out == 5 || n_out == 7 ? 5 : 4;
            t.in_entry_size = 4;
            t.index_bits = 15 - vbits;
            t.pair_bits = 17 + vbits;
            t.weight_bits = 17;
            t.voffset_bits = vbits;
        } else if (n_in == 3 || (n_in == 4 && n_out != 7)) {
            // Grid index, then weight << 15 | offset in one 32-bit pair word.
            const int index_size = n_in == 3 ? 2 : 4;
            t.index_split = 1;
            t.in_entry_size = index_size + 4;
            t.index_bits = 8 * index_size, t.index_size = index_size, t.index_pos = 0;
            t.pair_bits = 32, t.pair_size = 4, t.pair_pos = index_size;
            t.weight_bits = 17;
            t.voffset_bits = 15;
        } else {
            t.index_split = 1;
            t.weight_split = 1;
            t.in_entry_size = 12;
            t.index_bits = 32, t.index_size = 4, t.index_pos = 0;
            t.pair_bits = 32;
            t.weight_bits = 32, t.weight_size = 4, t.weight_pos = 4;
            t.voffset_bits = 32, t.voffset_size = 4, t.voffset_pos = 8;
        }
        t.grid_entry_size = 2 * n_out;
        t.voffset_scale = voffset_scale_p16[o];
        t.full_size = 2, t.full_values = 1, t.full_count = n_out;
    }
    t.grid_unit = t.grid_entry_size / t.voffset_scale;
    t.out_entry_size = c == 0 ? 1 : 2;
    for (int e = 0; e < n_out; ++e)
        t.out_bits[e] = c == 0 ? 8 : 16;
    return t;
}

// One catalogue row: the kernel and the copiers of its two descriptors.
struct imdi_krow {
    imdi_kernel_fn kernel;
    void (*gen)(imdi_gen_desc *d);
    void (*tab)(imdi_tab_desc *d);
};
extern const std::array<imdi_krow, no_kfuncs> ktable;

// The kernel choice of new_imdi: the row (from 0) that fits the counts and
// representations, with the copies of its descriptors, grid_res and
// simplex_res lowered to what res needs; -1 when none fits or res < 2.
int imdi_choose(int n_in, int n_out, int in_rep, int out_rep, int res, imdi_gen_desc *gd,
                imdi_tab_desc *td);

}  // namespace qx_interp
