// The coder of Plan 9 compressed images: whole scan lines, LZ77-coded in
// blocks that each decode by themselves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/memory.h"

// Codes of one block: 0x80 | (n - 1) then n literal bytes (n 1..128), or two
// bytes ((len - 3) << 2 | (d - 1) >> 8, (d - 1) & 0xff) copying len bytes
// (3..34) from d bytes back (1..1024).
struct qx_p9_coder {
    FILE *file = nullptr;
    int width_bytes = 0;    // bytes per line
    int height = 0;         // lines the image holds
    int lines_written = 0;  // lines in blocks already written
    int lines_in_block = 0;
    std::vector<byte> data;  // uncompressed bytes of the current block
    std::vector<byte> out;   // codes of the complete lines of the block
    int heads[512];
    int next[1024];      // chain links through nodes, newest first
    int prev[1024];      // the reverse links (-1 at a chain's head)
    int node_pos[1024];  // position of each node, -1 unused
    int node_hash[1024];
    int next_node = 0;
    std::size_t inserted = 0;  // positions of data entered into chains
};

inline constexpr std::size_t QX_P9_BLOCK_SIZE = 6000;

// Writes "compressed\n" and the image header; 0 or ioerror.
int qx_p9_begin(qx_p9_coder *c, FILE *file, int ldepth, int width, int height, int width_bytes);
// Codes one line of width_bytes bytes; 0, ioerror, or limitcheck when its
// codes alone do not fit in a block.
int qx_p9_write_line(qx_p9_coder *c, const byte *line);
// Writes the last block: 0 or ioerror.
int qx_p9_finish(qx_p9_coder *c);
