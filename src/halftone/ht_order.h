// Halftone orders: for one colorant, the cell geometry, the bit elements of
// the tile in turn-on order and the bit count of every level; the tile cache
// that renders levels into bitmaps; the device halftone's order components.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "device/tile_bitmap.h"
#include "gfx/gstate_parts.h"

struct qx_ht_order;
struct qx_ht_cache;
struct qm_imager_state;

// The cell spanned by (M, N) / R and (-N1, M1) / R1; the last six fields are
// derived by qx_compute_cell_values.
struct qx_ht_cell_params {
    std::int16_t M, N, R;
    std::int16_t M1, N1, R1;
    std::int32_t area;
    std::int16_t D, D1;
    std::uint32_t W, W1;
    std::int32_t S;
};

// A tile of the cache: a strip bitmap showing `level` order bits.
struct qx_ht_tile {
    qx_strip_bitmap tiles;
    int level;  // -1: the bits not cleared yet (cleared when first asked for)
    int index;  // position in the cache's tile array
};

// The element format of an order and its procedures.
struct qx_ht_order_procs {
    uint bit_data_elt_size;
    // Builds the order from width x height threshold bytes.
    int (*construct_order)(qx_ht_order *porder, const byte *thresholds);
    // The pixel of element index.
    int (*bit_index)(const qx_ht_order *porder, uint index, qm_int_point *ppt);
    // Toggles the tile's elements to show new_bit_count bits.
    int (*render)(qx_ht_tile *pbt, int new_bit_count, const qx_ht_order *porder);
    void *unused;
};

// The two element formats, by index: 0 default (8 bytes), 1 short (2 bytes).
extern const qx_ht_order_procs ht_order_procs_table[2];
extern const qx_ht_order_procs wts_order_procs;
inline const qx_ht_order_procs *const ht_order_procs_default = &ht_order_procs_table[0];
inline const qx_ht_order_procs *const ht_order_procs_short = &ht_order_procs_table[1];

// A default element: the byte offset of the 32-bit word holding the pixel
// and the mask to XOR there, in memory order.
struct qx_ht_bit {
    std::uint32_t offset;
    std::uint32_t mask;
};

struct qx_ht_order {
    qx_ht_cell_params params;
    void *wse;            // WTS screen enumerator while a screen is built, owned
    void *wts;            // well-tempered screen; the rest is then unused for rendering
    std::uint16_t width;  // 0xFFFF: the WTS screen is shared with another order
    std::uint16_t height;
    std::uint16_t raster;
    std::uint16_t shift;
    std::uint16_t orig_height;
    std::uint16_t orig_shift;
    std::uint32_t full_height;
    std::uint32_t num_levels;
    std::uint32_t num_bits;
    const qx_ht_order_procs *procs;
    qm_memory_t *data_memory;  // none: levels and bit data are not owned
    std::uint32_t *levels;
    void *bit_data;
    qx_ht_cache *cache;         // owned
    qx_transfer_map *transfer;  // counted
    float screen_matrix[6];
    std::uint32_t max_size;
    byte *threshold;  // for image thresholding, owned
    bool threshold_inverted;
};

// One colorant's order in a device halftone.
struct qx_ht_order_component {
    qx_ht_order corder;
    int comp_number;  // device component, 64 Default, -1 not on the device
    std::uint32_t cname;
};

inline constexpr int QX_HT_DEFAULT_COMPONENT = 64;

void qx_compute_cell_values(qx_ht_cell_params *params);
// The cell of a width x height rectangle of one cell (threshold and client
// orders): M = width, M1 = height, R = R1 = 1, the rest 0.
void qx_ht_set_rect_params(qx_ht_cell_params *params, int width, int height);
int qx_ht_alloc_ht_order(qx_ht_order *porder, uint width, uint height, uint num_levels,
                         uint num_bits, uint strip_shift, const qx_ht_order_procs *procs,
                         qm_memory_t *mem);
int qx_ht_alloc_order(qx_ht_order *porder, uint width, uint height, uint strip_shift,
                      uint num_levels, qm_memory_t *mem);
// 2-byte elements for 2001 to 65535 pixels whose padded bit numbers fit 16 bits.
int qx_ht_alloc_threshold_order(qx_ht_order *porder, uint width, uint height, uint num_levels,
                                qm_memory_t *mem);
int qx_ht_alloc_client_order(qx_ht_order *porder, uint width, uint height, uint num_levels,
                             uint num_bits, qm_memory_t *mem);
int qx_ht_copy_ht_order(qx_ht_order *pdest, const qx_ht_order *psrc, qm_memory_t *mem);
void qx_ht_move_ht_order(qx_ht_order *pdest, qx_ht_order *psrc);
void qx_ht_order_release(qx_ht_order *porder, qm_memory_t *mem, bool free_cache);

void qx_ht_construct_bit(qx_ht_bit *bit, int width, int bit_number);
void qx_ht_construct_bits(qx_ht_order *porder);
int compare_samples(const void *p1, const void *p2);
void qx_sort_ht_order(qx_ht_bit *recs, uint N);
qx_ht_order *qx_ht_construct_spot_order(qx_ht_order *porder);
int qx_ht_construct_threshold_order(qx_ht_order *porder, const byte *thresholds);
int qx_ht_complete_threshold_order(qx_ht_order *porder);
// The order's threshold array for image thresholding, built once.
int qx_ht_construct_threshold(qx_ht_order *porder, qx_device *dev, const qm_imager_state *pis,
                              int plane_index);

// ---- Tile cache ----------------------------------------------------------

inline constexpr uint qx_ht_cache_default_tiles = 8192;
inline constexpr uint qx_ht_cache_default_bits_size = 1048576;

struct qx_ht_cache {
    byte *bits;
    std::uint32_t bits_size;
    qx_ht_tile *ht_tiles;
    std::uint32_t num_tiles;
    qx_ht_order order;  // a copy without transfer; its cache names this cache
    int num_cached;
    std::uint32_t levels_per_tile;
    int tiles_fit;
    qx_bitmap_id base_id;
    qx_ht_tile *(*render_ht)(qx_ht_cache *pcache, int b_level);
};

qx_ht_cache *qx_ht_alloc_cache(qm_memory_t *mem, uint max_tiles, uint max_bits_size);
void qx_ht_free_cache(qm_memory_t *mem, qx_ht_cache *pcache);
void qx_ht_init_cache(qm_memory_t *mem, qx_ht_cache *pcache, const qx_ht_order *porder);
qx_ht_tile *qx_render_ht_default(qx_ht_cache *pcache, int b_level);
int render_ht(qx_ht_tile *pbt, int level, const qx_ht_order *porder, qx_bitmap_id new_id);
bool qx_check_tile_cache_current(const qm_imager_state *pis);
bool qx_check_tile_cache(const qm_imager_state *pis);
int qx_check_tile_size(const qm_imager_state *pis, int w, int y, int h, int select, int *ppx);

// ---- Device halftones ----------------------------------------------------

// The order of component i, or the main order when the halftone has none.
const qx_ht_order *qx_dev_ht_order(const qx_device_halftone *pdht, int i);
int qx_imager_dev_ht_install(qm_imager_state *pis, qx_device_halftone *pdht, int type,
                             const qx_device *dev);
int qx_ht_install(qm_state *pgs, qm_halftone *pht, qx_device_halftone *pdht);
void qx_imager_set_effective_xfer(qm_imager_state *pis);
int qm_cname_to_colorant_number(qm_state *pgs, const char *pname, int name_size, int halftone_type);
int qx_imager_setscreenphase(qm_imager_state *pis, int x, int y, int select);
int qm_setscreenphase(qm_state *pgs, int x, int y, int select);
int qm_currentscreenphase_pis(const qm_imager_state *pis, qm_int_point *pphase, int select);
int qm_currentscreenphase(const qm_state *pgs, qm_int_point *pphase, int select);
int qm_currentscreenlevels(const qm_state *pgs);
void qm_currenthalftone(const qm_state *pgs, qm_halftone *pht);
// Least common multiple clamped to 2147483647 (the device halftone's tile periods).
int qx_ht_lcm(int a, int b);
