// The halftone tile cache: level tiles of one order, rendered incrementally
// by XOR from whatever level they show, and widened when there is room.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/bitmap.h"
#include "halftone/ht_order.h"

// The bit block is a budget, not a tile size: qx_ht_init_cache divides it among tiles once an
// order is known. Until then num_cached is 0 and qx_render_ht_default returns null.
qx_ht_cache *qx_ht_alloc_cache(qm_memory_t *mem, uint max_tiles, uint max_bits_size)
{
    auto *pcache = reinterpret_cast<qx_ht_cache *>(
        qm_alloc_bytes(mem, sizeof(qx_ht_cache), "alloc_ht_cache(struct)"));
    byte *bits = qm_alloc_bytes(mem, max_bits_size ? max_bits_size : 1, "alloc_ht_cache(bits)");
    auto *tiles = reinterpret_cast<qx_ht_tile *>(qm_alloc_byte_array(
        mem, max_tiles ? max_tiles : 1, sizeof(qx_ht_tile), "alloc_ht_cache(ht_tiles)"));
    if (!pcache || !bits || !tiles) {
        qm_free_object(mem, tiles, "alloc_ht_cache(ht_tiles)");
        qm_free_object(mem, bits, "alloc_ht_cache(bits)");
        qm_free_object(mem, pcache, "alloc_ht_cache(struct)");
        return nullptr;
    }
    *pcache = {};
    pcache->bits = bits;
    pcache->bits_size = max_bits_size;
    pcache->ht_tiles = tiles;
    pcache->num_tiles = max_tiles;
    pcache->order.cache = pcache;
    pcache->order.transfer = nullptr;
    pcache->order.levels = nullptr;
    pcache->order.bit_data = nullptr;
    pcache->tiles_fit = -1;
    pcache->render_ht = qx_render_ht_default;
    // The tile records are set up by qx_ht_init_cache, as many as it caches
    // (often far fewer than max_tiles); the rest are never read.
    return pcache;
}

// Frees the three blocks only. The levels and bit data in pcache->order are pointers shared with
// the order the cache was set up for.
void qx_ht_free_cache(qm_memory_t *mem, qx_ht_cache *pcache)
{
    qm_free_object(mem, pcache->ht_tiles, "free_ht_cache(ht_tiles)");
    qm_free_object(mem, pcache->bits, "free_ht_cache(bits)");
    qm_free_object(mem, pcache, "free_ht_cache(struct)");
}

void qx_ht_init_cache(qm_memory_t *mem, qx_ht_cache *pcache, const qx_ht_order *porder)
{
    const uint width = porder->width;
    const uint height = porder->height;
    // A tile can show from 0 to width * height pixels, hence the extra one: a 4 x 4 cell has 17
    // states. Orders built from masks may flip a pixel more than once and so hold more bits than
    // pixels.
    uint size = width * height + 1;
    if (porder->num_bits >= size)
        size = porder->num_bits + 1;
    uint width_unit = width <= 16 && width > 0 ? width * (32 / width) : width;
    uint raster = porder->raster;
    uint tile_bytes = raster * height;
    uint num_cached = tile_bytes ? pcache->bits_size / tile_bytes : 0;
    num_cached = std::min({num_cached, size, pcache->num_tiles});
    // Widening is tried only when every state has its own tile and the tiles take at most half of
    // the bits. For a 4 x 4 cell with 1024 bytes and 17 tiles, each gets 60 bytes, or 12 a row
    // after rounding down to whole words, so the cell is repeated 24 times across 96 pixels.
    if (num_cached == size && num_cached > 0 && height > 0 && width > 0 &&
        (std::uint64_t)num_cached * tile_bytes <= pcache->bits_size / 2) {
        const uint rep_raster = ((pcache->bits_size / num_cached) / height) & ~3u;
        const uint rep_count = std::min(rep_raster * 8 / width, 32u);
        width_unit = width * rep_count;
        raster = ((width_unit + 31) >> 5) << 2;
        tile_bytes = raster * height;
    }
    pcache->base_id = (qx_bitmap_id)qm_next_ids(mem, porder->num_levels + 1);
    // The copy borrows porder's arrays, so they must last as long as the cache renders. The
    // transfer map is dropped because no reference is taken on it.
    pcache->order = *porder;
    pcache->order.cache = pcache;
    pcache->order.transfer = nullptr;
    pcache->num_cached = (int)num_cached;
    // Rounded up so the highest state still falls within the last tile: 17 states on 5 tiles give
    // 4 per tile, and state 16 goes to tile 4.
    pcache->levels_per_tile = num_cached ? (size + num_cached - 1) / num_cached : 1;
    pcache->tiles_fit = -1;
    // A tile's bits are cleared when the tile is first asked for (level -1
    // until then): a cache made at start-up and never painted with touches
    // none of its memory.
    for (uint i = 0; i < num_cached; ++i) {
        qx_ht_tile &t = pcache->ht_tiles[i];
        t = {};
        t.tiles.data = pcache->bits + (size_t)i * tile_bytes;
        t.tiles.raster = raster;
        t.tiles.size.x = (int)width_unit;
        t.tiles.size.y = (int)height;
        t.tiles.rep_width = porder->width;
        t.tiles.rep_height = porder->height;
        t.tiles.rep_shift = t.tiles.shift = porder->shift;
        t.level = -1;
        t.index = (int)i;
    }
    pcache->render_ht = qx_render_ht_default;
}

int render_ht(qx_ht_tile *pbt, int level, const qx_ht_order *porder, qx_bitmap_id new_id)
{
    int code = porder->procs->render(pbt, level, porder);
    if (code < 0)
        return code;
    // Recorded only after a successful render, since the next render starts from this level.
    pbt->level = level;
    pbt->tiles.id = new_id;
    if (pbt->tiles.raster > porder->raster)
        bits_replicate_horizontally(pbt->tiles.data, pbt->tiles.rep_width, pbt->tiles.rep_height,
                                    pbt->tiles.raster, (uint)pbt->tiles.size.x, pbt->tiles.raster);
    if (pbt->tiles.size.y > pbt->tiles.rep_height && pbt->tiles.shift == 0)
        bits_replicate_vertically(pbt->tiles.data, pbt->tiles.rep_height, pbt->tiles.raster,
                                  (uint)pbt->tiles.size.y);
    return 0;
}

qx_ht_tile *qx_render_ht_default(qx_ht_cache *pcache, int b_level)
{
    const qx_ht_order &order = pcache->order;
    if (b_level < 0 || (uint)b_level >= order.num_levels || pcache->num_cached <= 0)
        return nullptr;
    const int bits = (int)order.levels[b_level];
    // With fewer tiles than levels, neighbouring bit counts share a tile, so moving between them
    // flips few pixels. The returned tile then holds good only until another level sharing it is
    // asked for.
    const uint idx = (uint)pcache->num_cached < order.num_levels
                         ? (uint)bits / pcache->levels_per_tile
                         : (uint)b_level;
    if (idx >= (uint)pcache->num_cached)
        return nullptr;
    qx_ht_tile *bt = &pcache->ht_tiles[idx];
    if (bt->level < 0) {
        // XOR rendering needs a known start, and all zeros is the state of level 0.
        std::memset(bt->tiles.data, 0, (size_t)bt->tiles.raster * (size_t)bt->tiles.size.y);
        bt->level = 0;
    }
    if (bt->level != bits &&
        render_ht(bt, bits, &order, pcache->base_id + (qx_bitmap_id)b_level) < 0)
        return nullptr;
    return bt;
}

bool qx_check_tile_cache_current(const qm_imager_state *) { return false; }
bool qx_check_tile_cache(const qm_imager_state *) { return false; }
int qx_check_tile_size(const qm_imager_state *, int, int, int, int, int *) { return -1; }
