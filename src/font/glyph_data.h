// Glyph data: the bytes of one glyph's program, with how they are freed and
// narrowed. The bytes may be permanent, owned through a font, or lent by the
// glyph data cache of a font that reads its glyphs from a stream.
#pragma once

#include "font/font.h"

struct qm_glyph_data_t;
struct qm_glyph_data_procs_t {
    void (*free)(qm_glyph_data_t *pgd, client_name_t cname);
    int (*substring)(qm_glyph_data_t *pgd, uint offset, uint size);
};

struct qm_glyph_data_t {
    struct {
        const byte *data;
        uint size;
        const byte *bytes;  // the byte object holding the data, or null
    } bits;
    const qm_glyph_data_procs_t *procs;
    void *proc_data;  // the font, or the cache element
    qm_memory_t *memory;
};

extern const qm_glyph_data_procs_t no_free_procs;
extern const qm_glyph_data_procs_t free_by_font_procs;
extern const qm_glyph_data_procs_t qm_glyph_cache_elem_procs;

void qm_glyph_data_from_string(qm_glyph_data_t *pgd, const byte *data, uint size, qm_font *font);
void qm_glyph_data_from_bytes(qm_glyph_data_t *pgd, const byte *bytes, uint offset, uint size,
                              qm_font *font);
void qm_glyph_data_from_null(qm_glyph_data_t *pgd);
int qm_glyph_data_substring(qm_glyph_data_t *pgd, uint offset, uint size);
void qm_glyph_data_free(qm_glyph_data_t *pgd, client_name_t cname);

struct stream;
struct qm_glyph_cache_elem {
    qm_glyph_data_t gd;
    uint glyph_index;
    uint lock_count;
    qm_glyph_cache_elem *next;
};
typedef int (*qm_glyph_cache_read_proc)(qm_font *font, stream *s, uint glyph_index,
                                        qm_glyph_data_t *pgd);
struct qm_glyph_cache {
    int total_size;
    qm_glyph_cache_elem *list;  // most recently used first
    qm_memory_t *memory;
    qm_font *pfont;
    stream *s;
    qm_glyph_cache_read_proc read_data;
};

qm_glyph_cache *qm_glyph_cache__alloc(qm_font *font, stream *s, qm_glyph_cache_read_proc read_data);
int qm_glyph_cache__release(qm_glyph_cache *gdcache);
int qm_get_glyph_data_cached(qm_glyph_cache *gdcache, uint glyph_index, qm_glyph_data_t *pgd);
