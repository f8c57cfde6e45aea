// Font objects and the font directory. Every font is a qm_font (the record is
// in gfx/gstate_parts.h, where the graphics state reaches it) carrying its 13
// procedures; fonts with outlines or bitmaps of their own are qm_font_base.
// The directory holds the defined and the scaled fonts and owns the
// character cache and the font/matrix pair cache.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "base/utils.h"
#include "font/glyph.h"
#include "gfx/gstate.h"

// FontType values the font machinery tells apart.
enum : int {
    ft_composite = 0,
    ft_encrypted = 1,
    ft_encrypted2 = 2,
    ft_user_defined = 3,
    ft_disk_based = 4,
    ft_CID_encrypted = 9,
    ft_CID_user_defined = 10,
    ft_CID_TrueType = 11,
    ft_CID_bitmap = 32,
    ft_TrueType = 42,
};

// Bitmap-use settings (ExactSize, InBetweenSize, TransformedChar).
enum : int { fbit_use_outlines = 0, fbit_use_bitmaps = 1, fbit_transform_bitmaps = 2 };

// The font a font was made from by makefont/scalefont, followed to the end.
inline const qm_font *qm_font_root(const qm_font *f)
{
    while (f->base != nullptr && f->base != f)
        f = f->base;
    return f;
}

// Fonts with outlines or bitmaps of their own.
struct qm_font_base : qm_font {
    double FontBBox[4];  // llx lly urx ury
    qm_uid UID;          // no_UniqueID with no values: none
    void *FAPI;          // font-server attachment (null: native)
    void *FAPI_font_data;
    int encoding_index;  // among the known encodings, -1 none
    int nearest_encoding_index;
};

inline bool qm_uid_is_valid(const qm_uid *puid)
{
    return puid->id != no_UniqueID || puid->xvalues != nullptr;
}
inline void qm_uid_set_invalid(qm_uid *puid)
{
    puid->id = no_UniqueID;
    puid->xvalues = nullptr;
}
bool qm_uid_equal(const qm_uid *a, const qm_uid *b);
// Copies the XUID values into mem; VMerror leaves the copy invalid.
int qm_uid_copy(qm_uid *puid, qm_memory_t *mem, client_name_t cname);
void qm_uid_free(qm_uid *puid, qm_memory_t *mem, client_name_t cname);

// Font information (font_info).
enum : int {
    FONT_INFO_AVG_WIDTH = 0x2,
    FONT_INFO_BBOX = 0x4,
    FONT_INFO_FLAGS = 0x20,
    FONT_INFO_COPYRIGHT = 0x40,
    FONT_INFO_NOTICE = 0x80,
    FONT_INFO_MAX_WIDTH = 0x400,
    FONT_INFO_MISSING_WIDTH = 0x800,
    FONT_INFO_FAMILY_NAME = 0x1000,
    FONT_INFO_FULL_NAME = 0x2000,
    FONT_INFO_EMBEDDING_RIGHTS = 0x4000,
};
enum : int { FONT_IS_FIXED_WIDTH = 0x1 };
struct qm_font_info_t {
    int members;
    int Ascent;
    int AvgWidth;
    int BBox[4];  // llx lly urx ury
    int CapHeight;
    int Descent;
    std::uint32_t Flags, Flags_requested, Flags_returned;
    int ItalicAngle;
    int Leading;
    int MaxWidth;
    int MissingWidth;
    int StemH, StemV, UnderlinePosition, UnderlineThickness, XHeight;
    qm_const_string Copyright, Notice, FamilyName, FullName;
    int EmbeddingRights;
};

// Glyph information (glyph_info).
enum : int {
    GLYPH_INFO_WIDTH0 = 0x1,
    GLYPH_INFO_WIDTH1 = 0x2,
    GLYPH_INFO_BBOX = 0x4,
    GLYPH_INFO_NUM_PIECES = 0x8,
    GLYPH_INFO_PIECES = 0x10,
    GLYPH_INFO_VVECTOR0 = 0x40,
    GLYPH_INFO_VVECTOR1 = 0x80,
};
struct qm_glyph_info_t {
    int members;
    qm_point width[2];
    qm_point v;
    qm_rect bbox;
    int num_pieces;
    qm_glyph *pieces;
};

struct qm_font_dir;
struct cached_char;
struct cached_fm_pair;
struct qx_type0_scaled;

// ---- The character cache's records ----------------------------------------

struct qx_bits_cache_chunk {
    qx_bits_cache_chunk *next;  // ring
    byte *data;
    uint size;
    uint allocated;
};
struct qx_bits_cache {
    qx_bits_cache_chunk *chunks;  // the current chunk
    uint cnext;                   // offset of the next allocation in it
    uint bsize;                   // bytes in use
    uint csize;                   // entries in use
};
// The head of every entry, used or free.
struct qx_cached_bits_head {
    uint size;   // the whole entry
    uint depth;  // 0: free
};
inline constexpr uint qx_cache_head_size = sizeof(qx_cached_bits_head);

// The glyph-marking procedure run for every cached glyph during collection.
typedef bool (*qm_glyph_mark_proc_t)(const qm_memory_t *mem, qm_glyph glyph, void *proc_data);

struct qm_font_dir {
    qm_font *orig_fonts;    // defined fonts, most recent first
    qm_font *scaled_fonts;  // scaled fonts, most recent first
    uint ssize, smax;       // scaled fonts and their limit
    struct {
        uint msize, mmax;  // pairs in use and capacity
        cached_fm_pair *mdata;
        uint mnext;      // the most recently used pair (head of the in-use ring)
        uint free_pair;  // head of the free ring
        uint used;       // slots ever used
    } fmcache;
    struct {
        qx_bits_cache bits;
        qm_memory_t *struct_memory;
        qm_memory_t *bits_memory;
        cached_char **table;
        uint table_mask;
        uint bmax;    // bitmap byte limit
        uint cmax;    // character count limit
        uint bspace;  // bytes of chunks allocated
        uint lower;   // MinFontCompress
        uint upper;   // MaxFontItem
        qm_glyph_mark_proc_t mark_glyph;
        void *mark_glyph_data;
    } ccache;
    uint enum_index, enum_offset;  // the collector's cursor through the table
    uint hash;                     // seed of pair hashes
    bool align_to_pixels;
    void *glyph_to_unicode_table;
    qm_memory_t *memory;
    void *tti;  // TrueType interpreter (null until needed)
    void *ttm;
    uint grid_fit_tt;
    void *san;
    int (*global_glyph_code)(const qm_font *font, const qm_const_string *name, qm_glyph *pglyph);
    int text_enum_id;
    int type0_scale_depth;  // composite levels being scaled (qm_type0_adjust_matrix)
    // Composite descendants already scaled, by the font they were made from
    // (font_type0.cpp): each (font, matrix, depth) is scaled once.
    qx_type0_scaled **type0_scaled;
    uint type0_scaled_mask;  // buckets less 1; no table while type0_scaled is null
    uint type0_scaled_count;
};

// ---- Default procedures -------------------------------------------------

int qm_no_define_font(qm_font_dir *dir, qm_font *font);
int qm_no_make_font(qm_font_dir *dir, const qm_font *font, const qm_matrix *pmat, qm_font **ppfont);
int qm_base_make_font(qm_font_dir *dir, const qm_font *font, const qm_matrix *pmat,
                      qm_font **ppfont);
int qm_default_font_info(qm_font *font, const qm_point *pscale, int members, qm_font_info_t *info);
int qm_default_same_font(const qm_font *font, const qm_font *ofont, int mask);
int qm_base_same_font(const qm_font *font, const qm_font *ofont, int mask);
qm_glyph qm_no_encode_char(qm_font *font, qm_char chr, int glyph_space);
qm_char qm_no_decode_glyph(qm_font *font, qm_glyph glyph);
int qm_no_enumerate_glyph(qm_font *font, int *pindex, int glyph_space, qm_glyph *pglyph);
int qm_default_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                          qm_glyph_info_t *info);
int qm_no_glyph_outline(qm_font *font, int wmode, qm_glyph glyph, const qm_matrix *pmat,
                        qx_path *ppath, double sbw[4]);
int qm_no_glyph_name(qm_font *font, qm_glyph glyph, qm_const_string *pstr);
int qm_default_init_fstack(qm_text_enum_t *pte, qm_font *font);
int qm_default_next_char_glyph(qm_text_enum_t *pte, qm_char *pchr, qm_glyph *pglyph);
int qm_no_build_char(qm_text_enum_t *pte, qm_state *pgs, qm_font *font, qm_char chr,
                     qm_glyph glyph);
extern const qm_font_procs qm_font_procs_default;

// ---- Allocation and registration ----------------------------------------

qm_font *qm_font_alloc(qm_memory_t *mem, qm_memory_type_ptr_t pstype, const qm_font_procs *procs,
                       qm_font_dir *dir, client_name_t cname);
qm_font_base *qm_font_base_alloc(qm_memory_t *mem, qm_memory_type_ptr_t pstype,
                                 const qm_font_procs *procs, qm_font_dir *dir, client_name_t cname);
// Finalisation of a font object: every structure type of a font names it.
void qm_font_finalize(void *vfont);
extern const qm_memory_struct_type_t st_qm_font;
extern const qm_memory_struct_type_t st_qm_font_base;

int qm_font_notify_register(qm_font *font, qm_notify_proc_t proc, void *proc_data);
int qm_font_notify_unregister(qm_font *font, qm_notify_proc_t proc, void *proc_data);
int qm_definefont(qm_font_dir *dir, qm_font *font);
int qm_font_find_similar(const qm_font_dir *dir, const qm_font **ppfont,
                         int (*similar)(const qm_font *, const qm_font *));
qm_font *qm_find_font_by_id(qm_font_dir *dir, std::uint32_t id, const qm_matrix *pmat);
// 0 an existing scaled font, 1 a new one, or an error.
int qm_makefont(qm_font_dir *dir, const qm_font *font, const qm_matrix *pmat, qm_font **ppfont);
int qm_scalefont(qm_font_dir *dir, const qm_font *font, double scale, qm_font **ppfont);
// Takes a font off its directory's lists (with the scaled fonts made from
// it) and out of the character cache.
int qm_purge_font(qm_font *font);
// Whether the font is on its directory's lists: makefont drops the oldest
// scaled font from them when the scaled-font cache is full.
bool qm_font_is_listed(const qm_font *font);

// ---- The current font -----------------------------------------------------

int qm_setfont(qm_state *pgs, qm_font *font);
void qm_set_currentfont(qm_state *pgs, qm_font *font);
qm_font *qm_currentfont(const qm_state *pgs);
qm_font *qm_rootfont(const qm_state *pgs);

// ---- Cache and hinting settings ---------------------------------------------

// bitmap bytes in use, limit, pairs in use, capacity, characters in use,
// limit, upper limit per character.
void qm_cachestatus(const qm_font_dir *dir, uint pstat[7]);
int qm_setcachesize(qm_state *pgs, qm_font_dir *dir, uint size);
uint qm_currentcachesize(const qm_font_dir *dir);
int qm_setcachelower(qm_font_dir *dir, int size);
uint qm_currentcachelower(const qm_font_dir *dir);
int qm_setcacheupper(qm_font_dir *dir, int size);
uint qm_currentcacheupper(const qm_font_dir *dir);
int qm_setaligntopixels(qm_font_dir *dir, bool align);
bool qm_currentaligntopixels(const qm_font_dir *dir);
int qm_setgridfittt(qm_font_dir *dir, uint grid);
uint qm_currentgridfittt(const qm_font_dir *dir);

// ---- The directory ---------------------------------------------------------

qm_font_dir *qm_font_dir_alloc2_limits(qm_memory_t *struct_mem, qm_memory_t *bits_mem, uint smax,
                                       uint bmax, uint mmax, uint cmax, uint upper);
qm_font_dir *qm_font_dir_alloc2(qm_memory_t *struct_mem, qm_memory_t *bits_mem);
// Frees the cache's chunks, tables and pairs and the directory (for clients
// that own one outside a collected VM).
void qm_font_dir_free(qm_font_dir *dir);

bool qm_font_glyph_is_notdef(qm_font_base *font, qm_glyph glyph);
