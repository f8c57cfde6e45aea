// Sample unpackers. Table lookups only: 1-bit samples of one component go
// four at a time through 32-bit entries, 2-bit samples two at a time.
#include "image/image_unpack.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// The byte order is settled at compile time, so that the memcpy in store32 puts b0 at the lowest
// address on either kind of machine. For 00 ff 00 ff the value is 0xff00ff00 when little-endian
// and 0x00ff00ff when big-endian.
constexpr std::uint32_t bytes_to_word(byte b0, byte b1, byte b2, byte b3)
{
    // The word whose bytes in memory are b0 b1 b2 b3.
    if constexpr (std::endian::native == std::endian::little)
        return (std::uint32_t)b0 | ((std::uint32_t)b1 << 8) | ((std::uint32_t)b2 << 16) |
               ((std::uint32_t)b3 << 24);
    else
        return ((std::uint32_t)b0 << 24) | ((std::uint32_t)b1 << 16) | ((std::uint32_t)b2 << 8) |
               (std::uint32_t)b3;
}

// Entry n expands the bits of n from bit 3 down, because the leftmost sample sits in the highest
// bit. Entry 5 (0101) holds 00 ff 00 ff, or ff 00 ff 00 when inverted.
constexpr std::array<std::uint32_t, 16> make_4x1(bool inverted)
{
    std::array<std::uint32_t, 16> t{};
    for (int n = 0; n < 16; ++n) {
        byte b[4];
        for (int k = 0; k < 4; ++k)
            b[k] = (((n >> (3 - k)) & 1) != 0) != inverted ? 0xff : 0x00;
        t[n] = bytes_to_word(b[0], b[1], b[2], b[3]);
    }
    return t;
}

constexpr auto identity_4x1 = make_4x1(false);
constexpr auto inverted_4x1 = make_4x1(true);

// memcpy allows a store at any byte address; the output position need not be aligned for a word.
inline void store32(byte *p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void store16(byte *p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// The byte a component's map gives a 1-bit (entries 0 and 15) or 2-bit
// (entries 0, 5, 10, 15) sample in the nibble tables.
inline byte map1_byte(const qx_sample_map &m, int bit)
{
    // Entries 0 and 15 repeat one sample four times, so the low byte is the right one in either
    // byte order.
    return (byte)(m.table.lookup4x1to32[bit ? 15 : 0] & 0xff);
}
inline byte map2_byte(const qx_sample_map &m, int v)
{
    // Multiplying by 5 puts the 2-bit value in both halves of the nibble: 2 becomes 10, binary
    // 1010.
    return (byte)(m.table.lookup2x2to16[v * 5] & 0xff);
}

}  // namespace

// The elements are listed singly because a plain array cannot be initialised from a std::array.
// They are compile-time constants, so the table is filled before any dynamic initialiser runs.
const std::uint32_t lookup4x1to32_identity[16] = {
    identity_4x1[0],  identity_4x1[1],  identity_4x1[2],  identity_4x1[3],
    identity_4x1[4],  identity_4x1[5],  identity_4x1[6],  identity_4x1[7],
    identity_4x1[8],  identity_4x1[9],  identity_4x1[10], identity_4x1[11],
    identity_4x1[12], identity_4x1[13], identity_4x1[14], identity_4x1[15]};
const std::uint32_t lookup4x1to32_inverted[16] = {
    inverted_4x1[0],  inverted_4x1[1],  inverted_4x1[2],  inverted_4x1[3],
    inverted_4x1[4],  inverted_4x1[5],  inverted_4x1[6],  inverted_4x1[7],
    inverted_4x1[8],  inverted_4x1[9],  inverted_4x1[10], inverted_4x1[11],
    inverted_4x1[12], inverted_4x1[13], inverted_4x1[14], inverted_4x1[15]};

// Whole bytes before data_x are skipped and the rest, up to dsize, is unpacked to the start of
// bptr. *pdata_x tells how many leading samples the caller still has to pass over. With data_x 11
// and dsize 4, bytes 1 to 3 give 24 samples and *pdata_x is 3.
const byte *sample_unpack_1(byte *bptr, int *pdata_x, const byte *data, int data_x, uint dsize,
                            const qx_sample_map *smap, int spread, int)
{
    const byte *psrc = data + (data_x >> 3);
    int left = (int)dsize - (data_x >> 3);
    if (spread == 1) {
        const std::uint32_t *map = smap->table.lookup4x1to32;
        byte *bufp = bptr;
        // An odd byte goes first so that the main loop can take bytes in pairs. left is not
        // reduced here, since the shift below drops the odd one: 5 becomes 2 pairs.
        if (left & 1) {
            const byte b = *psrc++;
            store32(bufp, map[b >> 4]);
            store32(bufp + 4, map[b & 0xf]);
            bufp += 8;
        }
        for (left >>= 1; left > 0; --left, psrc += 2, bufp += 16) {
            const byte b0 = psrc[0], b1 = psrc[1];
            store32(bufp, map[b0 >> 4]);
            store32(bufp + 4, map[b0 & 0xf]);
            store32(bufp + 8, map[b1 >> 4]);
            store32(bufp + 12, map[b1 & 0xf]);
        }
    } else {
        // The bytes between spread samples belong to other positions of the row, so samples are
        // stored singly and the map is indexed by the bit itself.
        const byte *map = smap->table.lookup8;
        byte *bufp = bptr;
        for (; left > 0; --left) {
            const uint b = *psrc++;
            for (int k = 7; k >= 0; --k, bufp += spread)
                *bufp = map[(b >> k) & 1];
        }
    }
    *pdata_x = data_x & 7;
    return bptr;
}

const byte *sample_unpack_2(byte *bptr, int *pdata_x, const byte *data, int data_x, uint dsize,
                            const qx_sample_map *smap, int spread, int)
{
    const byte *psrc = data + (data_x >> 2);
    int left = (int)dsize - (data_x >> 2);
    byte *bufp = bptr;
    if (spread == 1) {
        // Each nibble holds two samples whose mapped bytes are stored together. Byte 0x1b, samples
        // 0 1 2 3, uses entries 1 and 11.
        const std::uint16_t *map = smap->table.lookup2x2to16;
        for (; left > 0; --left, bufp += 4) {
            const byte b = *psrc++;
            store16(bufp, map[b >> 4]);
            store16(bufp + 2, map[b & 0xf]);
        }
    } else {
        const byte *map = smap->table.lookup8;
        for (; left > 0; --left) {
            const uint b = *psrc++;
            for (int k = 6; k >= 0; k -= 2, bufp += spread)
                *bufp = map[(b >> k) & 3];
        }
    }
    *pdata_x = data_x & 3;
    return bptr;
}

// The high nibble is the earlier sample. data_x 5 skips two bytes and leaves *pdata_x at 1. One
// loop serves every spread, as each sample has its own lookup and store.
const byte *sample_unpack_4(byte *bptr, int *pdata_x, const byte *data, int data_x, uint dsize,
                            const qx_sample_map *smap, int spread, int)
{
    const byte *psrc = data + (data_x >> 1);
    int left = (int)dsize - (data_x >> 1);
    const byte *map = smap->table.lookup8;
    byte *bufp = bptr;
    for (; left > 0; --left) {
        const uint b = *psrc++;
        *bufp = map[b >> 4];
        bufp += spread;
        *bufp = map[b & 0xf];
        bufp += spread;
    }
    *pdata_x = data_x & 1;
    return bptr;
}

const byte *sample_unpack_8(byte *bptr, int *pdata_x, const byte *data, int data_x, uint dsize,
                            const qx_sample_map *smap, int spread, int)
{
    const byte *psrc = data + data_x;
    *pdata_x = 0;
    const byte *map = smap->table.lookup8;
    // In this case nothing is written to bptr and the result points into data itself. Callers must
    // therefore read through the returned pointer, not through the buffer they passed.
    if (spread == 1 && map[0] == 0 && map[255] == 0xff)
        return psrc;
    int left = (int)dsize - data_x;
    byte *bufp = bptr;
    if (spread == 1) {
        for (; left > 0; --left)
            *bufp++ = map[*psrc++];
    } else {
        for (; left > 0; --left, bufp += spread)
            *bufp = map[*psrc++];
    }
    return bptr;
}

// smap is an array here, one map per component, and c picks the map for each sample, starting with
// smap[0]. c carries over from byte to byte: with three components the first byte uses maps 0 1 2
// 0 1 2 0 1 and the next begins with map 2.
const byte *sample_unpack_1_interleaved(byte *bptr, int *pdata_x, const byte *data, int data_x,
                                        uint dsize, const qx_sample_map *smap, int spread,
                                        int num_components_per_plane)
{
    const byte *psrc = data + (data_x >> 3);
    int left = (int)dsize - (data_x >> 3);
    // A count of 0 is raised to 1; otherwise c would never equal n and would run on past the maps.
    const int n = std::max(num_components_per_plane, 1);
    byte *bufp = bptr;
    int c = 0;
    for (; left > 0; --left) {
        const uint b = *psrc++;
        for (int k = 7; k >= 0; --k, bufp += spread) {
            *bufp = map1_byte(smap[c], (b >> k) & 1);
            if (++c == n)
                c = 0;
        }
    }
    *pdata_x = data_x & 7;
    return bptr;
}

// With three components the first byte uses maps 0 1 2 0 and the next begins with map 1.
const byte *sample_unpack_2_interleaved(byte *bptr, int *pdata_x, const byte *data, int data_x,
                                        uint dsize, const qx_sample_map *smap, int spread,
                                        int num_components_per_plane)
{
    const byte *psrc = data + (data_x >> 2);
    int left = (int)dsize - (data_x >> 2);
    const int n = std::max(num_components_per_plane, 1);
    byte *bufp = bptr;
    int c = 0;
    for (; left > 0; --left) {
        const uint b = *psrc++;
        for (int k = 6; k >= 0; k -= 2, bufp += spread) {
            *bufp = map2_byte(smap[c], (b >> k) & 3);
            if (++c == n)
                c = 0;
        }
    }
    *pdata_x = data_x & 3;
    return bptr;
}

const byte *sample_unpack_4_interleaved(byte *bptr, int *pdata_x, const byte *data, int data_x,
                                        uint dsize, const qx_sample_map *smap, int spread,
                                        int num_components_per_plane)
{
    const byte *psrc = data + (data_x >> 1);
    int left = (int)dsize - (data_x >> 1);
    const int n = std::max(num_components_per_plane, 1);
    byte *bufp = bptr;
    int c = 0;
    for (; left > 0; --left) {
        const uint b = *psrc++;
        *bufp = smap[c].table.lookup8[b >> 4];
        bufp += spread;
        // The two samples of one byte can belong to different components, so c advances after each
        // nibble.
        if (++c == n)
            c = 0;
        *bufp = smap[c].table.lookup8[b & 0xf];
        bufp += spread;
        if (++c == n)
            c = 0;
    }
    *pdata_x = data_x & 1;
    return bptr;
}

// Unlike sample_unpack_8, this has no path that returns the source, so the samples are always in
// bptr.
const byte *sample_unpack_8_interleaved(byte *bptr, int *pdata_x, const byte *data, int data_x,
                                        uint dsize, const qx_sample_map *smap, int spread,
                                        int num_components_per_plane)
{
    const byte *psrc = data + data_x;
    int left = (int)dsize - data_x;
    const int n = std::max(num_components_per_plane, 1);
    byte *bufp = bptr;
    int c = 0;
    for (; left > 0; --left, bufp += spread) {
        *bufp = smap[c].table.lookup8[*psrc++];
        if (++c == n)
            c = 0;
    }
    *pdata_x = 0;
    return bptr;
}

// data_x is handed back whole, so the caller does all the skipping, and the result aliases the
// source row.
const byte *sample_unpack_copy(byte *, int *pdata_x, const byte *data, int data_x, uint,
                               const qx_sample_map *, int, int)
{
    *pdata_x = data_x;
    return data;
}

namespace {

// A 12-bit sample as a frac (4095 becomes 32760).
inline std::uint16_t frac12(uint v) { return (std::uint16_t)(v * 8); }

}  // namespace

// Two samples share three bytes, so data_x 5 starts at byte 6 with the second sample of that pair.
// Output values are 16 bits wide while spread counts bytes, so it must be at least 2 to keep them
// apart. Neither the maps nor the component count is used.
const byte *sample_unpack_12(byte *bptr, int *pdata_x, const byte *data, int data_x, uint dsize,
                             const qx_sample_map *, int spread, int)
{
    const std::size_t start = (std::size_t)(data_x >> 1) * 3;
    const byte *psrc = data + start;
    long left = (long)dsize - (long)start;
    byte *bufp = bptr;
    auto put = [&](std::uint16_t v) {
        store16(bufp, v);
        bufp += spread;
    };
    if ((data_x & 1) != 0 && left >= 2) {
        if (left >= 3) {
            put(frac12(((uint)(psrc[1] & 0xf) << 8) | psrc[2]));
            psrc += 3;
            left -= 3;
        } else {
            // The data ends inside this sample, leaving only its top four bits. The factor 2184
            // stretches them to the full range: 15 gives 32760, the same as a complete 4095.
            put((std::uint16_t)((psrc[1] & 0xf) * 2184));
            left = 0;
        }
    }
    // Bytes AB CD EF give the samples ABC and DEF.
    for (; left >= 3; left -= 3, psrc += 3) {
        put(frac12(((uint)psrc[0] << 4) | (psrc[1] >> 4)));
        put(frac12(((uint)(psrc[1] & 0xf) << 8) | psrc[2]));
    }
    if (left == 1) {
        // Only the top eight bits exist; the missing four count as zero, so 0xff gives 32640, the
        // same as frac12(0xff0).
        put((std::uint16_t)(psrc[0] * 128));
    } else if (left == 2) {
        put(frac12(((uint)psrc[0] << 4) | (psrc[1] >> 4)));
        put((std::uint16_t)((psrc[1] & 0xf) * 2184));
    }
    *pdata_x = 0;
    return bptr;
}

namespace {

// Samples are read high byte first and stored in machine order. With to_frac, 0 stays 0, 32767
// becomes 16380 and 65535 becomes 32760; the largest product, 65536 * 32760, still fits 32 bits.
template <bool to_frac>
const byte *unpack_16(byte *bptr, int *pdata_x, const byte *data, int data_x, uint dsize,
                      int spread)
{
    const std::size_t start = (std::size_t)data_x * 2;
    byte *bufp = bptr;
    // The bound needs both bytes of a sample, so a trailing odd byte is ignored.
    for (std::size_t i = start; i + 2 <= dsize; i += 2, bufp += spread) {
        const std::uint32_t v = ((std::uint32_t)data[i] << 8) | data[i + 1];
        store16(bufp, (std::uint16_t)(to_frac ? ((v + 1) * 32760u) >> 16 : v));
    }
    *pdata_x = 0;
    return bptr;
}

}  // namespace

const byte *sample_unpack_16(byte *bptr, int *pdata_x, const byte *data, int data_x, uint dsize,
                             const qx_sample_map *, int spread, int)
{
    return unpack_16<true>(bptr, pdata_x, data, data_x, dsize, spread);
}

// Keeps the full 0 to 65535 range instead of scaling to a frac.
const byte *sample_unpackicc_16(byte *bptr, int *pdata_x, const byte *data, int data_x, uint dsize,
                                const qx_sample_map *, int spread, int)
{
    return unpack_16<false>(bptr, pdata_x, data, data_x, dsize, spread);
}

// The 12- and 16-bit entries are the same in both rows because those unpackers ignore the maps and
// the component count.
sample_unpack_proc *const qx_sample_unpack_table[2][6] = {
    {sample_unpack_1, sample_unpack_2, sample_unpack_4, sample_unpack_8, sample_unpack_12,
     sample_unpack_16},
    {sample_unpack_1_interleaved, sample_unpack_2_interleaved, sample_unpack_4_interleaved,
     sample_unpack_8_interleaved, sample_unpack_12, sample_unpack_16}};
