// The pattern cache and the devices that render and paint its tiles: each
// tile is rendered once by its PaintProc into the pattern accumulator (bits
// and a mask of the painted pixels) and kept in a slot of the cache keyed by
// the instance's tile id; pattern device colours borrow the slot and fill
// through strip tiling, the walk over tile copies, and the tile clipping
// device. Pattern colours and their tiles travel through band data.
#pragma once

#include <cstdint>

#include "device/dcolor.h"
#include "device/device_forward.h"
#include "device/mem_device.h"
#include "device/tile_bitmap.h"
#include "halftone/pattern.h"

struct qx_pattern_trans;

// One cache slot; id 0 marks an empty one.
struct qx_color_tile {
    std::uint32_t id;
    int depth;
    qm_uid uid;
    int tiling_type;
    qm_matrix step_matrix;
    qm_rect bbox;
    qx_strip_bitmap tbits;  // no data for a command-list or dummy tile
    qx_strip_bitmap tmask;  // 1 bit per pixel; no data without a mask
    qx_pattern_trans *ttrans;
    qx_device *cdev;  // the command list of a recorded tile, or none
    byte is_simple, has_overlap, is_dummy;
    byte is_partial;  // being read from band data: not drawn until whole
    uint index;       // the slot's position
};

struct qx_pattern_cache {
    qm_memory_t *memory;
    qx_color_tile *tiles;
    uint num_tiles;
    uint tiles_used;
    uint next;  // round-robin position of the eviction loop
    uint bits_used;
    uint max_bits;
    void (*free_all)(qx_pattern_cache *pcache);
};

// The transparency buffer of a tile (filled by the transparency device).
struct qx_pattern_trans {
    qx_device *pdev14;
    byte *transbytes;
    byte *fill_trans_buffer;
    struct {
        int px, py, qx, qy;
    } rect;
    int rowstride, planestride, n_chan, has_shape, width, height;
    const void *blending_procs;
    int reserved;
    int blending_mode;
    int (*pat_trans_fill)(int xmin, int ymin, int xmax, int ymax, int px, int py,
                          const qx_color_tile *ptile, qx_pattern_trans *fill_trans_buffer);
};

extern const qm_memory_struct_type_t st_pattern_cache;
extern const qm_memory_struct_type_t st_color_tile;
extern const qm_memory_struct_type_t st_pattern_trans;

uint qx_pat_cache_default_tiles();
uint qx_pat_cache_default_bits();

// pattern_manage operations of devices that handle patterns themselves.
enum : int {
    QX_PATTERN_MANAGE_CAN_ACCUM = 0,
    QX_PATTERN_MANAGE_START_ACCUM = 1,
    QX_PATTERN_MANAGE_FINISH_ACCUM = 2,
    QX_PATTERN_MANAGE_LOAD = 3,
};

// ---- The cache ---------------------------------------------------------------

qx_pattern_cache *qx_pattern_alloc_cache(qm_memory_t *mem, uint num_tiles, uint max_bits);
// Installs a cache with the defaults when the state has none; VMerror.
int ensure_pattern_cache(qm_imager_state *pis);
qx_pattern_cache *gstate_pattern_cache(const qm_imager_state *pis);
void gstate_set_pattern_cache(qm_imager_state *pis, qx_pattern_cache *pcache);
void qx_pattern_cache_free_entry(qx_pattern_cache *pcache, qx_color_tile *ctile);
void qx_pattern_cache_winnow(qx_pattern_cache *pcache,
                             bool (*proc)(qx_color_tile *ctile, void *proc_data), void *proc_data);
void qx_pattern_cache_free(qx_pattern_cache *pcache);
// Stores the tile rendered into an accumulator; 0 or an error.
int qx_pattern_cache_add_entry(qm_imager_state *pis, qx_device *dev, qx_color_tile **pctile);
// Frees the slot of id and claims it for the band-data reader.
int qx_pattern_cache_get_entry(qm_imager_state *pis, std::uint32_t id, qx_color_tile **pctile);
// A slot without bits, for a device that handles patterns itself.
int qx_pattern_cache_add_dummy_entry(qm_imager_state *pis, qm_pattern1_instance_t *pinst,
                                     int depth);
bool qx_pattern_tile_is_clist(const qx_color_tile *ptile);
// Binds a pattern device colour to its cached tile; true on success.
bool qx_pattern_cache_lookup(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *dev,
                             int select);
// Renders the tile of the colour's instance into the cache: 0, an error, or
// -103 when the client must run the PaintProc.
int qx_pattern_load(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *dev, int select);

// ---- The accumulator ---------------------------------------------------------

struct qx_device_pattern_accum : qx_device_forward {
    qm_memory_t *bitmap_memory;
    qm_pattern1_instance_t *instance;
    qx_device_memory *bits;  // coloured drawing, or none
    qx_device_memory *mask;  // every painted pixel, or none
    qx_pattern_trans *transbuff;
};
extern const qm_memory_struct_type_t st_device_pattern_accum;
extern const qx_device_pattern_accum qm_pattern_accum_device;

// The device that renders the instance's tile: a pattern command list for a
// coloured tile of MaxPatternBitmap bytes or more (8 MiB when 0), else a
// raster accumulator; none when it cannot be had.
qx_device *qx_pattern_accum_alloc(qm_memory_t *mem, qm_memory_t *storage_memory,
                                  qm_pattern1_instance_t *pinst, client_name_t cname);
qx_pattern_trans *new_pattern_trans_buff(qm_memory_t *mem);
// The transparency compositor pushed in front of an accumulator whose
// PaintProc uses transparency, and its pop, which leaves the painted buffer
// in the accumulator's transparency record; registered by the transparency
// folder (null until then).
struct qx_pattern_trans_procs {
    int (*push)(qm_state *pgs);
    int (*pop)(qm_state *pgs);
};
// Clears a coloured tile to white, leaving the mask empty.
int qx_erase_colored_pattern(qm_state *pgs);
// Whether dev is a pattern accumulator; a pattern command list (a large
// coloured tile recorded rather than rasterised).
bool qx_device_is_pattern_accum(const qx_device *dev);
bool qx_device_is_pattern_clist(const qx_device *dev);
// An unopened pattern command list of width × height over target, which
// receives a copy of a recorded tile's band files (the band-data reader).
qx_device *qx_pattern_clist_alloc_copy(qm_memory_t *mem, int width, int height, qx_device *target,
                                       client_name_t cname);
// The instance whose tile either device renders, or none.
qm_pattern1_instance_t *qx_pattern_accum_instance(qx_device *dev);
// Frees an accumulator or pattern command list whose open failed.
void qx_pattern_accum_free_unopened(qx_device *dev, client_name_t cname);

// ---- Pattern device colours ----------------------------------------------------

extern const qx_device_color_type qx_dc_pattern;
extern const qx_device_color_type qx_dc_pattern_trans;
extern const qx_device_color_type qx_dc_pure_masked;
extern const qx_device_color_type qx_dc_binary_masked;
extern const qx_device_color_type qx_dc_colored_masked;
extern const qx_device_color_type *const qx_dc_type_pattern;
// The type qx_dc_type_pattern points to (serial 3).
extern const qx_device_color_type qx_dc_pattern;

// The tile a pattern colour borrows (the union's pattern part; the masked
// types keep their base colour there and the tile in mask.m_tile).
inline qx_color_tile *qx_dc_tile(const qx_device_color *pdevc)
{
    return static_cast<qx_color_tile *>(pdevc->colors.pattern.p_tile);
}
inline qx_color_tile *qx_dc_mask_tile(const qx_device_color *pdevc)
{
    return static_cast<qx_color_tile *>(pdevc->mask.m_tile);
}
// A colour that paints nothing: type qx_dc_pattern without a tile.
void qx_set_null_pattern(qx_device_color *pdevc);

int qm_pattern1_remap_color(const qm_client_color *pcc, const qm_color_space *pcs,
                            qx_device_color *pdc, const qm_imager_state *pis, qx_device *dev,
                            int select);
void qx_set_pattern_procs_trans(qx_device_color *pdevc);
void qx_set_pattern_procs_standard(qx_device_color *pdevc);
bool qx_pattern_procs_istrans(const qx_device_color *pdevc);
qx_pattern_trans *qx_pattern1_get_transptr(const qx_device_color *pdevc);
bool qx_dc_is_pattern1_color(const qx_device_color *pdevc);
bool qx_dc_is_pattern1_color_clist_based(const qx_device_color *pdevc);
qx_bitmap_id qm_dc_get_pattern_id(const qx_device_color *pdevc);

int qx_dc_pattern_write(const qx_device_color *pdevc, const qx_saved_dc *psdc, const qx_device *dev,
                        std::int64_t offset, byte *data, uint *psize);
int qx_dc_pattern_read(qx_device_color *pdevc, const qm_imager_state *pis,
                       const qx_device_color *prior_devc, const qx_device *dev, std::int64_t offset,
                       const byte *data, uint size, qm_memory_t *mem);

// ---- Filling -------------------------------------------------------------------

int qx_dc_pattern_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h,
                                 qx_device *dev, qm_logical_op_t lop,
                                 const qx_rop_source_t *source);
int qx_dc_pure_masked_fill_rect(const qx_device_color *pdevc, int x, int y, int w, int h,
                                qx_device *dev, qm_logical_op_t lop, const qx_rop_source_t *source);
int qx_dc_binary_masked_fill_rect(const qx_device_color *pdevc, int x, int y, int w, int h,
                                  qx_device *dev, qm_logical_op_t lop,
                                  const qx_rop_source_t *source);
int qx_dc_colored_masked_fill_rect(const qx_device_color *pdevc, int x, int y, int w, int h,
                                   qx_device *dev, qm_logical_op_t lop,
                                   const qx_rop_source_t *source);
int qx_dc_pat_trans_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h,
                                   qx_device *dev, qm_logical_op_t lop,
                                   const qx_rop_source_t *source);
// Fills [x0, x1) x [y0, y1) of a transparency buffer from a transparent tile.
int qx_trans_pattern_fill_rect(int x0, int y0, int x1, int y1, const qx_color_tile *ptile,
                               qx_pattern_trans *fill_trans_buffer, int px, int py);
int tile_rect_trans_simple(int xmin, int ymin, int xmax, int ymax, int px, int py,
                           const qx_color_tile *ptile, qx_pattern_trans *fill_trans_buffer);
// The blending fill procedure is the transparency folder's
// (tile_rect_trans_blend, transparency/pdf14.h).

// ---- The tile clipping device ---------------------------------------------------

// A clipping device whose 1-bit mask repeats like a tile: device pixel (x, y)
// is drawn where mask pixel ((q * rep_shift + px + x) mod rep_width,
// (y + py) mod rep_height) is 1, q = (y + py) / rep_height. It lives on the
// stack of a fill and allocates nothing.
struct qx_device_tile_clip : qx_device_forward {
    qx_strip_bitmap tiles;
    qm_int_point phase;
};
// The prototype "tile clipper".
const qx_device_tile_clip &qm_tile_clip_device();
int tile_clip_initialize(qx_device_tile_clip *cdev, const qx_strip_bitmap *tiles, qx_device *tdev,
                         int px, int py, qm_memory_t *mem);
void tile_clip_set_phase(qx_device_tile_clip *cdev, int px, int py);
// Releases the target.
void tile_clip_finish(qx_device_tile_clip *cdev);
