// Code tables of the CCITT fax coder: run-length codes for white and black
// runs, the two-dimensional mode codes, EOL, and the look-up tables that the
// decoder walks 8 (white) or 7 (black, modes) bits at a time.
#pragma once

#include <cstdint>

// One code to emit: the code bits right-aligned in `code`, `len` bits long.
struct cf_code {
    uint16_t code;
    uint16_t len;
};

// Runs 0..63 (terminating codes) at indexes 0..63, then the make-up codes for
// 0, 64, 128, ... 2560 at indexes 64..104 (index 64 + run / 64; the entry for
// 0 is unused and has length 0). The codes of 1792 and above are common to
// both colours.
inline constexpr int cf_max_makeup = 2560;
extern const cf_code *const cf_white_runs;
extern const cf_code *const cf_black_runs;

extern const cf_code cf2_run_pass;
extern const cf_code cf2_run_vertical[7];  // offsets -3 .. +3 (left 3 .. right 3)
extern const cf_code cf2_run_horizontal;
extern const cf_code cf2_run_uncompressed;  // the uncompressed-mode extension
extern const cf_code cf_run_eol;            // 000000000001
extern const cf_code cf2_run_eol_1d;        // EOL with tag bit 1
extern const cf_code cf2_run_eol_2d;        // EOL with tag bit 0

// A decoding table entry. In a first-level table indexed by the next `width`
// bits: `bits` <= width means the code is `bits` long and decodes to `value`;
// `bits` > width means `value` is the index of a second-level block that the
// following (bits - width) bits index, whose entries give the remaining length.
struct cfd_node {
    int16_t value;
    uint16_t bits;
};

// Negative decoded values.
inline constexpr int cfd_invalid = -1;       // no such code
inline constexpr int cfd_zeros = -2;         // a run of zeros: an EOL begins
inline constexpr int cfd_uncompressed = -3;  // the uncompressed-mode extension

// Decoded values of the two-dimensional table.
inline constexpr int cf2_vertical_0 = 3;  // 0..6: vertical, offset value - 3
inline constexpr int cf2_pass = 7;
inline constexpr int cf2_horizontal = 8;

inline constexpr int cfd_white_initial_bits = 8;
inline constexpr int cfd_black_initial_bits = 7;
inline constexpr int cfd_2d_initial_bits = 7;
inline constexpr int cfd_max_code_bits = 13;  // the longest code (black make-up)

extern const cfd_node *const cf_white_decode;
extern const cfd_node *const cf_black_decode;
extern const cfd_node *const cf_2d_decode;

// Bit order of a byte reversed.
extern const uint8_t *const byte_reverse_bits;
