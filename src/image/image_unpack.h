// Sample unpackers: packed 1-, 2-, 4- and 8-bit samples become one byte each
// through the component's sample map, spread into the interleaved row.
#pragma once

#include "image/image_enum_default.h"

// A nibble of four 1-bit samples (most significant first) as four bytes 00
// or FF in memory order; inverted exchanges 0 and 1.
extern const std::uint32_t lookup4x1to32_identity[16];
extern const std::uint32_t lookup4x1to32_inverted[16];

sample_unpack_proc sample_unpack_1;
sample_unpack_proc sample_unpack_2;
sample_unpack_proc sample_unpack_4;
sample_unpack_proc sample_unpack_8;
sample_unpack_proc sample_unpack_1_interleaved;
sample_unpack_proc sample_unpack_2_interleaved;
sample_unpack_proc sample_unpack_4_interleaved;
sample_unpack_proc sample_unpack_8_interleaved;
// Nothing unpacked: the packed row itself.
sample_unpack_proc sample_unpack_copy;

// The unpackers of non-interleaved (row 0) and interleaved chunky (row 1)
// data by bits per sample 1, 2, 4, 8, 12, 16. Filled once; constant.
extern sample_unpack_proc *const qx_sample_unpack_table[2][6];
