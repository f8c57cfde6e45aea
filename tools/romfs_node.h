// Writer of the %rom% file-system node format, shared by the packer and the
// tests that check the reader against it.
//
// A node: u32 (bit 31 compressed, bits 0-30 length L), N = ceil(L / 16384)
// block entries (u32 stored size, u32 offset from the node's start), the
// NUL-terminated relative name, then each block's data at a 4-aligned offset.
// All integers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t romfs_pack_block_size = 16384;

enum class romfs_packing { stored, compressed, smaller };

// Builds the node for a file. With romfs_packing::smaller the blocks are
// compressed unless that does not make the file smaller. Returns false (and
// leaves node empty) when the file is too long for the format or zlib fails.
bool romfs_make_node(const std::string &name, const uint8_t *data, size_t len,
                     romfs_packing packing, std::vector<uint8_t> &node);
