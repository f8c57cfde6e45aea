// Writer of the %rom% file-system node format.
#include "romfs_node.h"

#include <algorithm>

#include <zlib.h>

namespace {

void put_u32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    v[at] = static_cast<uint8_t>(x >> 24);
    v[at + 1] = static_cast<uint8_t>(x >> 16);
    v[at + 2] = static_cast<uint8_t>(x >> 8);
    v[at + 3] = static_cast<uint8_t>(x);
}

void pad4(std::vector<uint8_t> &v)
{
    while (v.size() % 4 != 0)
        v.push_back(0);
}

// Each call produces an independent zlib stream, so a block can be decompressed without the ones
// before it.
bool compress_block(const uint8_t *data, size_t len, std::vector<uint8_t> &out)
{
    // compressBound gives the worst-case size; compress2 then overwrites room with the actual
    // size, which the second resize trims to.
    uLongf room = compressBound(static_cast<uLong>(len));
    out.resize(room);
    if (compress2(out.data(), &room, data, static_cast<uLong>(len), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    out.resize(room);
    return true;
}

}  // namespace

bool romfs_make_node(const std::string &name, const uint8_t *data, size_t len,
                     romfs_packing packing, std::vector<uint8_t> &node)
{
    node.clear();
    // Bit 31 of the first word is the compressed flag, so the length must fit in 31 bits.
    if (len > 0x7fffffffu)
        return false;
    // Rounds up: 20000 bytes give 2 blocks, the last holding 3616; an empty file gives none.
    size_t nblocks = (len + romfs_pack_block_size - 1) / romfs_pack_block_size;

    std::vector<std::vector<uint8_t>> blocks(nblocks);
    bool compressed = packing != romfs_packing::stored;
    if (compressed) {
        size_t total = 0;
        for (size_t i = 0; i < nblocks; ++i) {
            size_t start = i * romfs_pack_block_size;
            size_t blen = std::min(romfs_pack_block_size, len - start);
            if (!compress_block(data + start, blen, blocks[i]))
                return false;
            total += blocks[i].size();
        }
        // One flag covers the whole file, so totals are compared, not single blocks. A tie,
        // including an empty file's 0 >= 0, goes to stored.
        if (packing == romfs_packing::smaller && total >= len)
            compressed = false;
    }

    size_t header = 4 + 8 * nblocks;
    // The table is zeroed first and filled in below, since each offset depends on the name and
    // blocks already appended.
    node.assign(header, 0);
    put_u32(node, 0, static_cast<uint32_t>(len) | (compressed ? 0x80000000u : 0));
    node.insert(node.end(), name.begin(), name.end());
    node.push_back(0);
    for (size_t i = 0; i < nblocks; ++i) {
        // Must run before node.size() is recorded as the block's offset, or that offset could be
        // unaligned.
        pad4(node);
        size_t start = i * romfs_pack_block_size;
        size_t blen = std::min(romfs_pack_block_size, len - start);
        const uint8_t *bdata = compressed ? blocks[i].data() : data + start;
        size_t bsize = compressed ? blocks[i].size() : blen;
        if (node.size() > 0xffffffffu) {
            node.clear();
            return false;
        }
        put_u32(node, 4 + 8 * i, static_cast<uint32_t>(bsize));
        put_u32(node, 8 + 8 * i, static_cast<uint32_t>(node.size()));
        node.insert(node.end(), bdata, bdata + bsize);
    }
    // Pads after the last block, or after the name when there are no blocks.
    pad4(node);
    return true;
}
