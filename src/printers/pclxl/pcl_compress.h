// The two PCL row compressors that the PCL XL writers share: method 2
// (run-length, which PCL XL calls RLE compression) and method 3 (delta row
// against a seed row).
#pragma once

#include <cstdint>

#include "base/memory.h"

// The most bytes qdev_pcl_mode2compress_padded writes for a row of n bytes:
// n plus one for every 127 bytes, rounded up.
constexpr uint qdev_pcl_mode2_bound(uint n) { return n + (n + 126) / 127; }

// Method 2 of the row held in the 32-bit words from row to end_row, in memory
// order: literal runs of at most 127 bytes (n - 1, the bytes) and repeats of
// 3 to 128 equal bytes (1 - n, the byte). With pad every byte is encoded;
// without it up to three zero bytes at the very end are left out. Returns the
// number of bytes written to compressed (at most qdev_pcl_mode2_bound).
int qdev_pcl_mode2compress_padded(const std::uint32_t *row, const std::uint32_t *end_row,
                                  byte *compressed, bool pad);

// The most bytes qdev_pcl_mode3compress writes for a row of n bytes.
constexpr uint qdev_pcl_mode3_bound(uint n) { return n + (n + 7) / 8; }

// Method 3 of the row of bytecount bytes against the seed row, which then
// equals the row: commands (count - 1) << 5 | offset, where offset counts the
// unchanged bytes since the last replacement (31: offset bytes follow, 255
// meaning more follows), each followed by its 1 to 8 replacement bytes.
// Returns the number of bytes written to compressed (at most
// qdev_pcl_mode3_bound).
int qdev_pcl_mode3compress(int bytecount, const byte *current, byte *previous, byte *compressed);
