// Glyph data views and the glyph data cache.
#include "font/glyph_data.h"

#include <cstring>

#include "base/errors.h"

// Gives glyph bytes one interface for release and narrowing, through a pair of procedures chosen
// when a view is filled. One pair leaves the bytes alone, one frees them through the font in
// proc_data, and one drops a lock on a cache element. The cache lists its elements with the latest
// used first and lends their bytes, so a caller pairs each successful qm_get_glyph_data_cached
// with qm_glyph_data_free on the same view.
static void no_free(qm_glyph_data_t *, client_name_t) {}
// Moves data but leaves bits.bytes, so substring_by_font can use it for byte objects too and the
// later free still gets the start of the object.
static int permanent_substring(qm_glyph_data_t *pgd, uint offset, uint size)
{
    pgd->bits.data += offset;
    pgd->bits.size = size;
    return 0;
}
const qm_glyph_data_procs_t no_free_procs = {no_free, permanent_substring};

// A byte object is freed by its own pointer because data may point inside it. Without one, data
// must be the start of the string and size its whole length.
static void free_by_font(qm_glyph_data_t *pgd, client_name_t cname)
{
    qm_font *font = static_cast<qm_font *>(pgd->proc_data);
    if (pgd->bits.bytes)
        qm_free_const_object(font->memory, pgd->bits.bytes, cname);
    else if (pgd->bits.data)
        qm_free_const_string(font->memory, pgd->bits.data, pgd->bits.size, cname);
}
static int substring_by_font(qm_glyph_data_t *pgd, uint offset, uint size)
{
    if (pgd->bits.bytes)
        return permanent_substring(pgd, offset, size);
    qm_font *font = static_cast<qm_font *>(pgd->proc_data);
    byte *data = const_cast<byte *>(pgd->bits.data);
    // The wanted bytes go to the front before the string is shortened: offset 4 and size 3 move
    // bytes 4 to 6 to places 0 to 2. The two ranges may overlap, hence memmove.
    if (offset)
        std::memmove(data, data + offset, size);
    byte *ndata =
        qm_resize_string(font->memory, data, pgd->bits.size, size, "glyph_data_substring");
    if (!ndata && size)
        qm_return_error(qm_error_VMerror);
    pgd->bits.data = ndata;
    pgd->bits.size = size;
    return 0;
}
const qm_glyph_data_procs_t free_by_font_procs = {free_by_font, substring_by_font};

static void elem_unlock(qm_glyph_data_t *pgd, client_name_t)
{
    qm_glyph_cache_elem *e = static_cast<qm_glyph_cache_elem *>(pgd->proc_data);
    if (e->lock_count)
        e->lock_count--;
}
// The bytes belong to the cache element and other views may share them, so a lent view can't be
// narrowed.
static int elem_substring(qm_glyph_data_t *, uint, uint) { qm_return_error(qm_error_unregistered); }
const qm_glyph_data_procs_t qm_glyph_cache_elem_procs = {elem_unlock, elem_substring};

void qm_glyph_data_from_string(qm_glyph_data_t *pgd, const byte *data, uint size, qm_font *font)
{
    pgd->bits.data = data;
    pgd->bits.size = size;
    pgd->bits.bytes = nullptr;
    pgd->proc_data = font;
    pgd->procs = font ? &free_by_font_procs : &no_free_procs;
}

void qm_glyph_data_from_bytes(qm_glyph_data_t *pgd, const byte *bytes, uint offset, uint size,
                              qm_font *font)
{
    pgd->bits.data = bytes + offset;
    pgd->bits.size = size;
    pgd->bits.bytes = bytes;
    pgd->proc_data = font;
    pgd->procs = font ? &free_by_font_procs : &no_free_procs;
}

void qm_glyph_data_from_null(qm_glyph_data_t *pgd)
{
    qm_glyph_data_from_string(pgd, nullptr, 0, nullptr);
}

int qm_glyph_data_substring(qm_glyph_data_t *pgd, uint offset, uint size)
{
    // Compares by subtraction because offset + size could wrap. With 100 bytes, offset 90 and size
    // 20 fail since only 10 remain; offset 100 with size 0 passes.
    if (offset > pgd->bits.size || size > pgd->bits.size - offset)
        qm_return_error(qm_error_rangecheck);
    return pgd->procs->substring(pgd, offset, size);
}

void qm_glyph_data_free(qm_glyph_data_t *pgd, client_name_t cname)
{
    if (!pgd)
        return;
    if (pgd->procs)
        pgd->procs->free(pgd, cname);
    // Leaves an empty view with no_free_procs, so freeing it again does nothing. The memory field
    // is kept.
    qm_glyph_data_from_null(pgd);
}

// ---- The glyph data cache -----------------------------------------------------

static const qm_memory_struct_type_t st_glyph_cache =
    qm_st_simple(sizeof(qm_glyph_cache), "qm_glyph_cache");
static const qm_memory_struct_type_t st_glyph_cache_elem =
    qm_st_simple(sizeof(qm_glyph_cache_elem), "qm_glyph_cache_elem");

static int release_on_free(void *proc_data, void *)
{
    return qm_glyph_cache__release(static_cast<qm_glyph_cache *>(proc_data));
}

qm_glyph_cache *qm_glyph_cache__alloc(qm_font *font, stream *s, qm_glyph_cache_read_proc read_data)
{
    qm_memory_t *mem = qm_memory_stable(font->memory);
    qm_glyph_cache *gdcache =
        static_cast<qm_glyph_cache *>(qm_alloc_struct(mem, &st_glyph_cache, "qm_glyph_cache"));
    if (!gdcache)
        return nullptr;
    gdcache->total_size = 0;
    gdcache->list = nullptr;
    gdcache->memory = mem;
    gdcache->pfont = font;
    gdcache->s = s;
    gdcache->read_data = read_data;
    if (qm_font_notify_register(font, release_on_free, gdcache) < 0) {
        qm_free_object(mem, gdcache, "qm_glyph_cache");
        return nullptr;
    }
    return gdcache;
}

int qm_glyph_cache__release(qm_glyph_cache *gdcache)
{
    qm_glyph_cache_elem *e = gdcache->list;
    while (e) {
        qm_glyph_cache_elem *next = e->next;
        e->gd.procs->free(&e->gd, "qm_glyph_cache__release");
        qm_free_object(gdcache->memory, e, "qm_glyph_cache_elem__release");
        e = next;
    }
    gdcache->list = nullptr;
    // The registration holds this cache's pointer, so it is withdrawn before the cache is freed.
    qm_font_notify_unregister(gdcache->pfont, release_on_free, gdcache);
    qm_free_object(gdcache->memory, gdcache, "qm_glyph_cache__release");
    return 0;
}

int qm_get_glyph_data_cached(qm_glyph_cache *gdcache, uint glyph_index, qm_glyph_data_t *pgd)
{
    // pe addresses the link to the current element, which lets it be unlinked without a back
    // pointer. After a miss the whole list has been walked, so pe_unlocked is the link to the
    // least recently used unlocked element.
    qm_glyph_cache_elem **pe = &gdcache->list, **pe_unlocked = nullptr;
    while (*pe && (*pe)->glyph_index != glyph_index) {
        if ((*pe)->lock_count == 0)
            pe_unlocked = pe;
        pe = &(*pe)->next;
    }
    qm_glyph_cache_elem *e = *pe;
    if (e) {
        *pe = e->next;
        e->next = gdcache->list;
        gdcache->list = e;
    } else {
        // A threshold, not a hard limit: it is tested before the read, at most one element is
        // recycled per miss, and a new one is allocated when all are locked. At 32700 a 500-byte
        // glyph still gets a new element; the next miss recycles one.
        if (gdcache->total_size > 32767 && pe_unlocked) {
            e = *pe_unlocked;
            *pe_unlocked = e->next;
            // Must mirror the sum added after a read, and comes before the free because that
            // data's size is cleared below.
            gdcache->total_size -= int(e->gd.bits.size + sizeof(*e));
            e->gd.procs->free(&e->gd, "qm_get_glyph_data_cached");
            qm_glyph_data_from_null(&e->gd);
        } else {
            e = static_cast<qm_glyph_cache_elem *>(
                qm_alloc_struct(gdcache->memory, &st_glyph_cache_elem, "qm_glyph_cache_elem"));
            if (!e)
                qm_return_error(qm_error_VMerror);
            std::memset(static_cast<void *>(e), 0, sizeof(*e));
            // Zeroed memory has no procs; this sets them, so the element can be freed even before
            // it holds data.
            qm_glyph_data_from_null(&e->gd);
            e->gd.memory = gdcache->memory;
        }
        e->next = gdcache->list;
        gdcache->list = e;
        int code = gdcache->read_data(gdcache->pfont, gdcache->s, glyph_index, &e->gd);
        if (code < 0)
            return code;
        gdcache->total_size += int(e->gd.bits.size + sizeof(*e));
        e->glyph_index = glyph_index;
    }
    pgd->bits = e->gd.bits;
    pgd->proc_data = e;
    pgd->procs = &qm_glyph_cache_elem_procs;
    pgd->memory = e->gd.memory;
    // A locked element is passed over for recycling, which keeps the lent bytes in place until the
    // view is freed.
    e->lock_count++;
    return 0;
}
