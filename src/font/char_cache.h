// The character cache: rendered glyphs kept as bitmaps (1 bit, or 2 or 4
// bits of alpha) so that a glyph shown again at the same size and
// orientation is copied, not rendered. Three layers: the bits cache (a ring
// of chunks holding variable-size entries, also fit for the command list's
// tile cache), the font/matrix pairs, and the hash table of characters keyed
// by glyph and pair. All of it lives in the font directory.
#pragma once

#include <cstdint>

#include "device/bitmap.h"
#include "device/mem_device.h"
#include "font/font.h"

struct qm_show_enum;

// ---- Platform fonts of a device -------------------------------------------

struct qx_xfont_procs;
// A platform font begins with its procedures.
struct qx_xfont {
    const qx_xfont_procs *procs;
};
struct qx_xfont_procs {
    qx_xfont *(*lookup_font)(qx_device *dev, const byte *fname, uint len, int encoding_index,
                             const qm_uid *puid, const qm_matrix *pmat, qm_memory_t *mem);
    qm_glyph (*char_xglyph)(qx_xfont *xf, qm_char chr, int encoding_index, qm_glyph glyph,
                            const qm_const_string *glyph_name);
    int (*char_metrics)(qx_xfont *xf, qm_glyph xg, int wmode, qm_point *pwidth, qm_int_rect *pbbox);
    int (*render_char)(qx_xfont *xf, qm_glyph xg, qx_device *target, int x, int y,
                       qx_color_index color, int required);
    int (*release)(qx_xfont *xf, qm_memory_t *mem);
};
inline constexpr qm_glyph qx_no_xglyph = 0xffffffffu;

// ---- Records --------------------------------------------------------------

struct cached_char {
    qx_cached_bits_head head;  // depth 1, 2, 4, or 3 (4 by 2, imaged as 2)
    std::uint16_t width, height, shift, raster;
    qx_bitmap_id id;       // 0 while there is no bitmap
    cached_fm_pair *pair;  // null until added
    bool linked;           // counted in its pair
    qm_glyph code;
    std::uint8_t wmode;
    qx_bits_cache_chunk *chunk;
    uint loc;  // offset of the entry in the chunk's data
    uint pair_index;
    qm_fixed_point subpix_origin;
    qm_glyph xglyph;        // the platform glyph, qx_no_xglyph none
    qm_fixed_point wxy;     // advance, device space
    qm_fixed_point offset;  // from the glyph origin to the bitmap's corner, negated
};
inline constexpr uint qx_cached_char_head_size = (sizeof(cached_char) + 7) & ~7u;
inline byte *cc_bits(cached_char *cc)
{
    return reinterpret_cast<byte *>(cc) + qx_cached_char_head_size;
}
inline const byte *cc_const_bits(const cached_char *cc)
{
    return reinterpret_cast<const byte *>(cc) + qx_cached_char_head_size;
}
inline bool cc_has_bits(const cached_char *cc) { return cc->id != qx_no_bitmap_id; }
inline uint cc_depth(const cached_char *cc) { return cc->head.depth; }

struct cached_fm_pair {
    qm_font *font;  // null: detached, kept for its UID
    qm_uid UID;
    int FontType;
    uint hash;                 // below 549
    float mxx, mxy, myx, myy;  // the key matrix
    int num_chars;
    bool xfont_tried;
    qx_xfont *xfont;
    qm_memory_t *memory;  // looks platform fonts up
    uint index;           // own slot
    void *ttr, *ttf;      // TrueType reader and interpreter font
    bool design_grid;
    uint prev, next;  // ring links
};
inline bool fm_pair_is_free(const cached_fm_pair *pair)
{
    return pair->font == nullptr && !qm_uid_is_valid(&pair->UID);
}

// ---- Bits cache -------------------------------------------------------------

void qx_bits_cache_init(qx_bits_cache *bc, qx_bits_cache_chunk *bck);
void qx_bits_cache_chunk_init(qx_bits_cache_chunk *bck, byte *data, uint size);
// 0 with the entry, or -1 with null (no room in this chunk) or the used
// entry in the way, which the caller frees before asking again.
int qx_bits_cache_alloc(qx_bits_cache *bc, uint lsize, qx_cached_bits_head **pcbh);
void qx_bits_cache_shorten(qx_bits_cache *bc, qx_cached_bits_head *cbh, uint diff,
                           qx_bits_cache_chunk *bck);
void qx_bits_cache_free(qx_bits_cache *bc, qx_cached_bits_head *cbh, qx_bits_cache_chunk *bck);

// ---- Character cache ------------------------------------------------------

int qx_char_cache_alloc(qm_memory_t *struct_mem, qm_memory_t *bits_mem, qm_font_dir *dir, uint bmax,
                        uint mmax, uint cmax, uint upper);
void qx_char_cache_init(qm_font_dir *dir);
inline uint qx_char_hash(qm_glyph glyph, const cached_fm_pair *pair)
{
    return glyph * 59u + pair->hash * 73u;
}

void qx_compute_char_matrix(const qm_matrix *char_tm, const qm_log2_scale_point *log2_scale,
                            float *mxx, float *mxy, float *myx, float *myy);
void qx_compute_ccache_key(qm_font *font, const qm_matrix *char_tm,
                           const qm_log2_scale_point *log2_scale, bool design_grid, float *mxx,
                           float *mxy, float *myx, float *myy);
int qx_lookup_fm_pair(qm_font *font, const qm_matrix *char_tm,
                      const qm_log2_scale_point *log2_scale, bool design_grid,
                      cached_fm_pair **ppair);
int qx_add_fm_pair(qm_font_dir *dir, qm_font *font, const qm_uid *puid, const qm_matrix *char_tm,
                   const qm_log2_scale_point *log2_scale, bool design_grid, cached_fm_pair **ppair);
int qx_touch_fm_pair(qm_font_dir *dir, cached_fm_pair *pair);
int qm_purge_fm_pair(qm_font_dir *dir, cached_fm_pair *pair, int xfont_only);
int qm_clean_fm_pair(qm_font_dir *dir, cached_fm_pair *pair);

cached_char *qx_lookup_cached_char(const qm_font *font, const cached_fm_pair *pair, qm_glyph glyph,
                                   int wmode, int depth, const qm_fixed_point *subpix_origin);
// Reserves an entry and prepares the rendering devices; 0 with a null
// character when the glyph is too big or no room can be made.
int qx_alloc_char_bits(qm_font_dir *dir, qx_device_memory *dev, qx_device_memory *dev2,
                       std::uint16_t iwidth, std::uint16_t iheight,
                       const qm_log2_scale_point *log2_scale, int depth, cached_char **pcc);
void qx_add_char_bits(qm_font_dir *dir, cached_char *cc, const qm_log2_scale_point *log2_scale);
int qx_add_cached_char(qm_font_dir *dir, qx_device_memory *dev, cached_char *cc,
                       cached_fm_pair *pair, const qm_log2_scale_point *log2_scale);
void qx_free_cached_char(qm_font_dir *dir, cached_char *cc);
void qx_purge_selected_cached_chars(qm_font_dir *dir,
                                    bool (*proc)(const qm_memory_t *mem, cached_char *cc,
                                                 void *data),
                                    void *proc_data);
void qx_open_cache_device(qx_device_memory *dev, cached_char *cc);
// 0 drawn, 1 it must be rendered normally, or an error.
int qx_image_cached_char(qm_show_enum *penum, cached_char *cc);
// A 1-bit bitmap (rows raster bytes apart) with its top left pixel at
// device pixel (x, y), painted as an image mask in the current colour; 1
// when memory for the enumerator is lacking.
int qx_image_mask_bits(qm_state *pgs, const byte *bits, uint raster, int x, int y, int w, int h);

int qm_purge_font_from_char_caches(qm_font *font);
int qm_purge_font_from_char_caches_completely(qm_font *font);
int qm_purge_font_from_char_caches_forced(qm_font *font, bool force);

int qx_lookup_xfont_char(const qm_state *pgs, cached_fm_pair *pair, qm_char chr, qm_glyph glyph,
                         int wmode, cached_char **pcc);
