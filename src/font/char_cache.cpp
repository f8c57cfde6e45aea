// The character cache: the bits cache of chunk rings, the font/matrix pairs
// and the hash table of cached characters.
#include "font/char_cache.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/alpha_buffer.h"
#include "device/device_color.h"
#include "font/tt_bridge.h"

// ---- Bits cache -------------------------------------------------------------

void qx_bits_cache_init(qx_bits_cache *bc, qx_bits_cache_chunk *bck)
{
    // A ring of one chunk points to itself, so a walk by next comes back to its start and never
    // meets null. cnext is the offset in the current chunk where the next allocation begins; bsize
    // and csize count the bytes and entries in use.
    bck->next = bck;
    bc->chunks = bck;
    bc->cnext = 0;
    bc->bsize = 0;
    bc->csize = 0;
}

// The whole data block starts as one free entry. That sets up the tiling rule: from one header,
// adding its size leads to the next header or to the chunk's end. A chunk with null data gets no
// header, and qx_bits_cache_alloc refuses to allocate from it. The caller links next.
void qx_bits_cache_chunk_init(qx_bits_cache_chunk *bck, byte *data, uint size)
{
    bck->next = nullptr;
    bck->data = data;
    bck->size = size;
    bck->allocated = 0;
    if (data) {
        qx_cached_bits_head *cbh = reinterpret_cast<qx_cached_bits_head *>(data);
        cbh->size = size;
        cbh->depth = 0;
    }
}

// Reserves lsize bytes, header included, at cnext in the current chunk. On -1, a non-null *pcbh is
// an entry in use that blocks the way, to be evicted before a retry; a null one means this chunk
// has no room. A reserved entry still has depth 0 and looks free until the caller sets its depth.
int qx_bits_cache_alloc(qx_bits_cache *bc, uint lsize, qx_cached_bits_head **pcbh)
{
    const uint ssize = lsize;
    qx_bits_cache_chunk *bck = bc->chunks;
    const uint cnext = bc->cnext;
    const uint left = bck->size - cnext;
    // The request must fit exactly or leave room for another header, or the tiling would break. If
    // a header took 16 bytes and 100 were left, requests of 100 or of up to 84 would pass, but 90
    // would not, as the last 10 bytes could not carry a header.
    if (bck->data == nullptr || (left < ssize + qx_cache_head_size && left != ssize)) {
        *pcbh = nullptr;
        return -1;
    }
    qx_cached_bits_head *cbh = reinterpret_cast<qx_cached_bits_head *>(bck->data + cnext);
    // Entries tile the chunk, so the walk ends inside it.
    uint fsize = 0;
    // Adds up free neighbours until they match the request or exceed it by at least a header. With
    // a 16-byte header and a request of 40, two free entries of 24 give 48, which is neither 40
    // nor 56, so the walk takes in the next entry too.
    while (fsize != ssize && fsize < ssize + qx_cache_head_size) {
        if (cnext + fsize >= bck->size) {
            *pcbh = nullptr;
            return -1;
        }
        qx_cached_bits_head *cbh_next =
            reinterpret_cast<qx_cached_bits_head *>(bck->data + cnext + fsize);
        // A non-zero depth marks an entry in use. A zero size could not move the walk forward, so
        // it is reported as no room rather than looped on.
        if (cbh_next->depth != 0 || cbh_next->size == 0) {
            // An entry in use stands in the way: merge the free ones passed.
            if (fsize)
                cbh->size = fsize;
            *pcbh = cbh_next->size == 0 ? nullptr : cbh_next;
            return -1;
        }
        fsize += cbh_next->size;
    }
    // The loop ends with an excess of at least one header, so the tail can become a free entry of
    // its own.
    if (fsize > ssize) {
        qx_cached_bits_head *rest =
            reinterpret_cast<qx_cached_bits_head *>(reinterpret_cast<byte *>(cbh) + ssize);
        rest->size = fsize - ssize;
        rest->depth = 0;
    }
    cbh->size = ssize;
    bc->bsize += ssize;
    bc->csize++;
    bc->cnext += ssize;
    bck->allocated += ssize;
    *pcbh = cbh;
    return 0;
}

// Gives the last diff bytes of an entry back as a free entry. A header is written into that tail,
// so diff must be at least qx_cache_head_size, and it must keep the entries aligned.
void qx_bits_cache_shorten(qx_bits_cache *bc, qx_cached_bits_head *cbh, uint diff,
                           qx_bits_cache_chunk *bck)
{
    // When the entry ends exactly at cnext, cnext moves back so that the next allocation starts in
    // the released tail. The test needs the old size, so it comes before the size is changed.
    if (reinterpret_cast<byte *>(cbh) + cbh->size == bck->data + bc->cnext && bck == bc->chunks)
        bc->cnext -= diff;
    bc->bsize -= diff;
    bck->allocated -= diff;
    cbh->size -= diff;
    qx_cached_bits_head *next =
        reinterpret_cast<qx_cached_bits_head *>(reinterpret_cast<byte *>(cbh) + cbh->size);
    next->size = diff;
    next->depth = 0;
}

// The size stays in the header, since walks over the chunk still step by it. Free neighbours are
// not joined here; qx_bits_cache_alloc joins them when it passes over them.
void qx_bits_cache_free(qx_bits_cache *bc, qx_cached_bits_head *cbh, qx_bits_cache_chunk *bck)
{
    const uint size = cbh->size;
    bc->csize--;
    bc->bsize -= size;
    bck->allocated -= size;
    cbh->depth = 0;
}

// ---- Set-up -------------------------------------------------------------------

static const qm_memory_struct_type_t st_fm_pair =
    qm_st_simple(sizeof(cached_fm_pair), "cached_fm_pair");
static const qm_memory_struct_type_t st_cc_ptr =
    qm_st_simple(sizeof(cached_char *), "cached_char_ptr");
static const qm_memory_struct_type_t st_bits_chunk =
    qm_st_simple(sizeof(qx_bits_cache_chunk), "qx_bits_cache_chunk");

// bmax limits the total bytes of the bit chunks, upper the bitmap bytes of one character, and mmax
// the number of font/matrix pairs. The result is 0 or qm_error_VMerror.
int qx_char_cache_alloc(qm_memory_t *struct_mem, qm_memory_t *bits_mem, qm_font_dir *dir, uint bmax,
                        uint mmax, uint cmax, uint upper)
{
    // Takes one and a half times cmax, at least 31, and rounds it up to a power of two, because
    // probing wraps with a mask. For cmax 100: 150 | 31 is 159, spreading the top bit downwards
    // gives 255, and adding one gives 256 slots with a mask of 255.
    uint chsize = (cmax + (cmax >> 1)) | 31;
    for (uint v = chsize >> 1; v; v >>= 1)
        chsize |= v;
    chsize++;
    cached_fm_pair *mdata = static_cast<cached_fm_pair *>(
        qm_alloc_struct_array(struct_mem, mmax, &st_fm_pair, "font_dir_alloc(mdata)"));
    cached_char **chars = static_cast<cached_char **>(
        qm_alloc_struct_array(struct_mem, chsize, &st_cc_ptr, "font_dir_alloc(chars)"));
    // If one allocation fails, the other is released, and dir has not been changed yet.
    if (!mdata || !chars) {
        if (chars)
            qm_free_object(struct_mem, chars, "font_dir_alloc(chars)");
        if (mdata)
            qm_free_object(struct_mem, mdata, "font_dir_alloc(mdata)");
        qm_return_error(qm_error_VMerror);
    }
    dir->fmcache.mmax = mmax;
    dir->fmcache.mdata = mdata;
    std::memset(static_cast<void *>(mdata), 0, sizeof(cached_fm_pair) * mmax);
    std::memset(static_cast<void *>(chars), 0, sizeof(cached_char *) * chsize);
    dir->ccache.struct_memory = struct_mem;
    dir->ccache.bits_memory = bits_mem;
    dir->ccache.bmax = bmax;
    dir->ccache.cmax = cmax;
    dir->ccache.lower = upper / 10;
    dir->ccache.upper = upper;
    dir->ccache.table = chars;
    dir->ccache.table_mask = chsize - 1;
    qx_char_cache_init(dir);
    // qx_char_cache_init returns nothing; it reports a failed chunk allocation by leaving chunks
    // null.
    return dir->ccache.bits.chunks ? 0 : qm_error_VMerror;
}

// Puts the cache in its empty state. The first chunk has no data and is not counted in bspace, so
// it serves as an anchor for the ring, and the first character reserved makes qx_alloc_char_bits
// add a chunk with data.
void qx_char_cache_init(qm_font_dir *dir)
{
    qx_bits_cache_chunk *cck = static_cast<qx_bits_cache_chunk *>(
        qm_alloc_struct(dir->ccache.bits_memory, &st_bits_chunk, "initial_chunk"));
    dir->fmcache.msize = 0;
    dir->fmcache.used = 0;
    dir->fmcache.free_pair = dir->fmcache.mmax;
    dir->fmcache.mnext = dir->fmcache.mmax;
    dir->ccache.bspace = 0;
    std::memset(static_cast<void *>(dir->ccache.table), 0,
                (dir->ccache.table_mask + 1) * sizeof(cached_char *));
    for (uint i = 0; i < dir->fmcache.mmax; ++i) {
        cached_fm_pair *pair = &dir->fmcache.mdata[i];
        pair->index = i;
        pair->font = nullptr;
        qm_uid_set_invalid(&pair->UID);
        pair->xfont = nullptr;
        pair->xfont_tried = false;
        pair->ttf = pair->ttr = nullptr;
        // The index mmax, one past the last pair, stands for "none" in links and ring heads. A
        // pair with such links is in neither ring, and ring_check refuses it.
        pair->prev = pair->next = dir->fmcache.mmax;
    }
    if (cck) {
        qx_bits_cache_chunk_init(cck, nullptr, 0);
        qx_bits_cache_init(&dir->ccache.bits, cck);
    } else {
        dir->ccache.bits.chunks = nullptr;
    }
}

// ---- Pair rings -------------------------------------------------------------------

static int ring_check(const qm_font_dir *dir, const cached_fm_pair *pair)
{
    // Checks that the pair lies in mdata at its own index, that its links are in range and that
    // both neighbours point back to it. ring_remove relies on this before it writes through the
    // links.
    const uint mmax = dir->fmcache.mmax;
    if (pair->index >= mmax || &dir->fmcache.mdata[pair->index] != pair)
        qm_return_error(qm_error_unregistered);
    if (pair->next >= mmax || pair->prev >= mmax)
        qm_return_error(qm_error_unregistered);
    if (dir->fmcache.mdata[pair->next].prev != pair->index ||
        dir->fmcache.mdata[pair->prev].next != pair->index)
        qm_return_error(qm_error_unregistered);
    return 0;
}

// Puts the pair in front of the ring. With A as head and B last, adding C gives C, A, B: C.next is
// A, C.prev is B, and the head becomes C. The last element is therefore reached as the head's
// prev.
static void ring_insert(qm_font_dir *dir, uint *phead, cached_fm_pair *pair)
{
    cached_fm_pair *mdata = dir->fmcache.mdata;
    const uint mmax = dir->fmcache.mmax;
    if (*phead == mmax) {
        pair->next = pair->prev = pair->index;
    } else {
        cached_fm_pair *head = &mdata[*phead];
        cached_fm_pair *last = &mdata[head->prev];
        pair->next = head->index;
        pair->prev = last->index;
        last->next = pair->index;
        head->prev = pair->index;
    }
    *phead = pair->index;
}

// Unlinks the pair and sets its links to mmax, so removing it a second time fails in ring_check.
// Removing the sole member sets the head to mmax, the mark of an empty ring.
static int ring_remove(qm_font_dir *dir, uint *phead, cached_fm_pair *pair)
{
    int code = ring_check(dir, pair);
    if (code < 0)
        return code;
    cached_fm_pair *mdata = dir->fmcache.mdata;
    if (pair->next == pair->index) {
        *phead = dir->fmcache.mmax;
    } else {
        mdata[pair->prev].next = pair->next;
        mdata[pair->next].prev = pair->prev;
        if (*phead == pair->index)
            *phead = pair->next;
    }
    pair->next = pair->prev = dir->fmcache.mmax;
    return 0;
}

// Moves the pair to the front of the ring at mnext. This keeps the ring in order of use, with the
// least recently used pair just before the head, where qx_add_fm_pair looks for one to purge.
int qx_touch_fm_pair(qm_font_dir *dir, cached_fm_pair *pair)
{
    if (dir->fmcache.mnext == pair->index)
        return 0;
    int code = ring_remove(dir, &dir->fmcache.mnext, pair);
    if (code < 0)
        return code;
    ring_insert(dir, &dir->fmcache.mnext, pair);
    return 0;
}

// ---- Keys and pairs --------------------------------------------------------------

void qx_compute_char_matrix(const qm_matrix *char_tm, const qm_log2_scale_point *log2_scale,
                            float *mxx, float *mxy, float *myx, float *myy)
{
    // The x factor scales xx and xy, the y factor yx and yy. With log2_scale->x equal to 2, sx is
    // 4, so an xx of 0.5 gives 2.0.
    const float sx = float(1 << log2_scale->x), sy = float(1 << log2_scale->y);
    *mxx = char_tm->xx * sx;
    *mxy = char_tm->xy * sx;
    *myx = char_tm->yx * sy;
    *myy = char_tm->yy * sy;
}

// With design_grid set, a TrueType font gets a key of four zeros whatever its matrix, so its sizes
// share one pair. Lookup and insertion both take their keys from here, and the exact float
// comparison in qx_lookup_fm_pair depends on that.
void qx_compute_ccache_key(qm_font *font, const qm_matrix *char_tm,
                           const qm_log2_scale_point *log2_scale, bool design_grid, float *mxx,
                           float *mxy, float *myx, float *myy)
{
    if (design_grid && (font->FontType == ft_TrueType || font->FontType == ft_CID_TrueType)) {
        *mxx = *mxy = *myx = *myy = 0;
        return;
    }
    qx_compute_char_matrix(char_tm, log2_scale, mxx, mxy, myx, myy);
}

// The font's UID, or an invalid one for fonts looked up by object.
static qm_uid pair_uid_of(const qm_font *font)
{
    // Composite fonts and fonts with a non-zero PaintType keep the invalid UID, so their pairs
    // match by font pointer and are fully purged when the font leaves the cache.
    qm_uid uid;
    qm_uid_set_invalid(&uid);
    if (font->FontType != ft_composite && font->PaintType == 0)
        uid = static_cast<const qm_font_base *>(font)->UID;
    return uid;
}

int qx_lookup_fm_pair(qm_font *font, const qm_matrix *char_tm,
                      const qm_log2_scale_point *log2_scale, bool design_grid,
                      cached_fm_pair **ppair)
{
    qm_font_dir *dir = font->dir;
    if (!dir)
        qm_return_error(qm_error_unregistered);
    // The design grid means something to TrueType fonts only; new pairs of
    // other fonts record it as false, so a lookup asking for it would never
    // match and would add a pair at every call.
    if (font->FontType != ft_TrueType && font->FontType != ft_CID_TrueType)
        design_grid = false;
    float mxx, mxy, myx, myy;
    qx_compute_ccache_key(font, char_tm, log2_scale, design_grid, &mxx, &mxy, &myx, &myy);
    const qm_uid uid = pair_uid_of(font);
    const bool by_uid = qm_uid_is_valid(&uid);
    uint index = dir->fmcache.mnext;
    // Starts at the most recently used pair and visits at most msize pairs, so even a damaged ring
    // cannot keep it going.
    for (uint count = dir->fmcache.msize; count > 0; --count) {
        if (index >= dir->fmcache.mmax)
            qm_return_error(qm_error_unregistered);
        cached_fm_pair *pair = &dir->fmcache.mdata[index];
        // Matching by UID lets a different font object with the same UID and FontType use the pair
        // and its characters.
        const bool same = by_uid
                              ? (qm_uid_equal(&pair->UID, &uid) && pair->FontType == font->FontType)
                              : pair->font == font;
        if (same && pair->mxx == mxx && pair->mxy == mxy && pair->myx == myx && pair->myy == myy &&
            pair->design_grid == design_grid) {
            if (pair->font == nullptr) {
                // A pair kept for its UID past its font's end is taken by this
                // font, whose end must let it go again.
                pair->font = font;
                font->is_cached = true;
            }
            int code = qx_touch_fm_pair(dir, pair);
            if (code < 0)
                return code;
            // A pair may have lost its interpreter since it was made, as qm_clean_fm_pair and
            // qm_purge_fm_pair release it. A pair with no ttf gets one attached before it is
            // handed out.
            if ((font->FontType == ft_TrueType || font->FontType == ft_CID_TrueType) &&
                static_cast<qm_font_base *>(font)->FAPI == nullptr && pair->ttf == nullptr) {
                code = qx_attach_tt_interpreter(dir, static_cast<qm_font_type42 *>(font), pair,
                                                char_tm, log2_scale, design_grid);
                if (code < 0)
                    return code;
            }
            *ppair = pair;
            return 0;
        }
        index = pair->next;
    }
    return qx_add_fm_pair(dir, font, &uid, char_tm, log2_scale, design_grid, ppair);
}

// Expects design_grid to be false already for fonts that are not TrueType, as qx_lookup_fm_pair
// arranges, because the value is stored unchanged and compared later.
int qx_add_fm_pair(qm_font_dir *dir, qm_font *font, const qm_uid *puid, const qm_matrix *char_tm,
                   const qm_log2_scale_point *log2_scale, bool design_grid, cached_fm_pair **ppair)
{
    const uint mmax = dir->fmcache.mmax;
    if (mmax == 0)
        qm_return_error(qm_error_unregistered);
    if (dir->fmcache.msize == mmax) {
        // Purge the least recently used pair completely.
        cached_fm_pair *lru = &dir->fmcache.mdata[dir->fmcache.mdata[dir->fmcache.mnext].prev];
        int code = qm_purge_fm_pair(dir, lru, 0);
        if (code < 0)
            return code;
    }
    cached_fm_pair *pair;
    // Purged pairs are taken first; used then hands out slots that have not served yet. used does
    // not go down on a purge, so it marks the end of the slots ever used, and
    // qm_purge_font_from_char_caches_forced scans up to it.
    if (dir->fmcache.free_pair < mmax) {
        pair = &dir->fmcache.mdata[dir->fmcache.free_pair];
        int code = ring_remove(dir, &dir->fmcache.free_pair, pair);
        if (code < 0)
            return code;
    } else if (dir->fmcache.used < mmax) {
        pair = &dir->fmcache.mdata[dir->fmcache.used++];
    } else {
        qm_return_error(qm_error_unregistered);
    }
    // Without this flag, purging the font's caches would return at once and leave the pair
    // pointing to the font.
    font->is_cached = true;
    dir->fmcache.msize++;
    ring_insert(dir, &dir->fmcache.mnext, pair);
    pair->font = font;
    pair->UID = *puid;
    int code = qm_uid_copy(&pair->UID, dir->memory ? dir->memory : dir->ccache.struct_memory,
                           "qx_add_fm_pair");
    // The UID is made invalid when copying it fails, so the pair does not go on holding the plain
    // assignment from *puid.
    if (code < 0) {
        qm_uid_set_invalid(&pair->UID);
        return code;
    }
    pair->FontType = font->FontType;
    // A reused slot gets a new hash value. Its characters left the table when the pair was purged,
    // so no table entry was placed under the old one.
    pair->hash = dir->hash % 549;
    dir->hash += 371;
    qx_compute_ccache_key(font, char_tm, log2_scale, design_grid, &pair->mxx, &pair->mxy,
                          &pair->myx, &pair->myy);
    pair->num_chars = 0;
    pair->xfont_tried = false;
    pair->xfont = nullptr;
    pair->ttf = pair->ttr = nullptr;
    pair->design_grid = design_grid;
    pair->memory = nullptr;
    *ppair = pair;
    if ((font->FontType == ft_TrueType || font->FontType == ft_CID_TrueType) &&
        static_cast<qm_font_base *>(font)->FAPI == nullptr)
        return qx_attach_tt_interpreter(dir, static_cast<qm_font_type42 *>(font), pair, char_tm,
                                        log2_scale, design_grid);
    return 0;
}

// ---- The hash table ----------------------------------------------------------------

static void hash_remove_cached_char(qm_font_dir *dir, uint chi)
{
    const uint mask = dir->ccache.table_mask;
    cached_char **table = dir->ccache.table;
    // Lookups stop at the first empty slot, so simply clearing a slot would hide characters
    // further along the same probe run. The loop walks the rest of the run and moves entries back
    // to close the gap.
    uint from = ((table[chi] = nullptr), chi + 1) & mask;
    uint hole = chi;
    for (cached_char *cc; (cc = table[from]) != nullptr; from = (from + 1) & mask) {
        const uint home = qx_char_hash(cc->code, cc->pair) & mask;
        // Move cc into the hole unless its home lies cyclically in (hole, from].
        const bool keep = hole <= from ? (home > hole && home <= from)
                                       : (home > hole || home <= from);
        // An entry stays if its probe from home does not cross the hole. With hole 3 and from 5,
        // home 5 stays and home 3 moves. With 8 slots, hole 6 and from 1, the range wraps: home 0
        // stays, while home 5 moves into slot 6.
        if (!keep) {
            table[hole] = cc;
            table[from] = nullptr;
            hole = from;
        }
    }
}

// Takes the pair as an argument because cc->pair is not set yet when qx_add_cached_char calls
// this. No search for duplicates is made; the character goes into the first empty slot from its
// home on.
static void hash_add_cached_char(qm_font_dir *dir, cached_char *cc, cached_fm_pair *pair)
{
    const uint mask = dir->ccache.table_mask;
    uint chi = qx_char_hash(cc->code, pair) & mask;
    while (dir->ccache.table[chi] != nullptr)
        chi = (chi + 1) & mask;
    dir->ccache.table[chi] = cc;
}

cached_char *qx_lookup_cached_char(const qm_font *, const cached_fm_pair *pair, qm_glyph glyph,
                                   int wmode, int depth, const qm_fixed_point *subpix_origin)
{
    // The directory is reached through the pair's font, so a pair whose font has gone finds
    // nothing until qx_lookup_fm_pair gives it a font again.
    const qm_font_dir *dir = pair->font ? pair->font->dir : nullptr;
    if (!dir)
        return nullptr;
    const uint mask = dir->ccache.table_mask;
    uint chi = qx_char_hash(glyph, pair) & mask;
    for (cached_char *cc; (cc = dir->ccache.table[chi]) != nullptr; chi = (chi + 1) & mask) {
        if (cc->code == glyph && cc->pair == pair && cc->subpix_origin.x == subpix_origin->x &&
            cc->subpix_origin.y == subpix_origin->y && cc->wmode == wmode &&
            int(cc_depth(cc)) == depth)
            return cc;
    }
    return nullptr;
}

// Does not touch the hash table: a character that is in it must be taken out first, or its slot
// would point to free space.
void qx_free_cached_char(qm_font_dir *dir, cached_char *cc)
{
    qx_bits_cache_chunk *cck = cc->chunk;
    // Makes the freed entry the place where the next allocation starts.
    dir->ccache.bits.chunks = cck;
    dir->ccache.bits.cnext = cc->loc;
    if (cc->linked && cc->pair) {
        cc->pair->num_chars--;
        cc->linked = false;
    }
    qx_bits_cache_free(&dir->ccache.bits, &cc->head, cck);
}

void qx_purge_selected_cached_chars(qm_font_dir *dir,
                                    bool (*proc)(const qm_memory_t *mem, cached_char *cc,
                                                 void *data),
                                    void *proc_data)
{
    for (uint chi = 0; chi <= dir->ccache.table_mask;) {
        cached_char *cc = dir->ccache.table[chi];
        if (cc && proc(dir->memory, cc, proc_data)) {
            hash_remove_cached_char(dir, chi);
            qx_free_cached_char(dir, cc);
        } else {
            // The index advances only when nothing was removed, because hash_remove_cached_char
            // may have moved another character into this slot.
            ++chi;
        }
    }
}

// ---- Reserving and finishing characters -------------------------------------------

static int alloc_char_in_chunk(qm_font_dir *dir, uint icdsize, cached_char **pcc)
{
    // Evicts the characters in the way until the request fits in the current chunk. A result of 0
    // with a null *pcc means that the chunk has no room; a negative code means that a character
    // with a pair was not found in the table.
    qx_bits_cache *bc = &dir->ccache.bits;
    qx_cached_bits_head *cbh;
    *pcc = nullptr;
    while (qx_bits_cache_alloc(bc, icdsize, &cbh) < 0) {
        if (cbh == nullptr)
            return 0;
        // The bits header is the start of a cached_char, so a pointer to one serves as a pointer
        // to the other.
        cached_char *cc = reinterpret_cast<cached_char *>(cbh);
        // A character reserved but not yet added has no pair and is in no slot. Otherwise its slot
        // is sought from its home, and the count stops the search after one full turn of the
        // table.
        if (cc->pair) {
            const uint mask = dir->ccache.table_mask;
            uint chi = qx_char_hash(cc->code, cc->pair) & mask;
            uint n = 0;
            while (dir->ccache.table[chi] != cc) {
                if (++n > mask)
                    qm_return_error(qm_error_unregistered);
                chi = (chi + 1) & mask;
            }
            hash_remove_cached_char(dir, chi);
        }
        // This moves cnext to the evicted entry, so the retry starts there and not at the free
        // entries before it.
        qx_free_cached_char(dir, cc);
    }
    cached_char *cc = reinterpret_cast<cached_char *>(cbh);
    cc->chunk = bc->chunks;
    cc->loc = uint(reinterpret_cast<byte *>(cc) - bc->chunks->data);
    *pcc = cc;
    return 0;
}

// Depths of 4 and more give 2, depths 2 and 3 give 1, and depth 1 gives 0.
static int log2_depth(int depth) { return depth >= 4 ? 2 : depth >= 2 ? 1 : 0; }
// Rounds a row up to whole 4-byte units: 33 bits give (64 >> 5) << 2, which is 8 bytes.
static uint bitmap_raster(uint bits) { return ((bits + 31) >> 5) << 2; }

// What re-making a device in place must not change, and the references the
// old record held.
struct kept_device {
    rc_header rc;
    bool retained;
    void (*finalize)(qx_device *);
    float res[2];
    qx_device *target;
    qmicc_profile_t *profile;
};
static kept_device keep_device(const qx_device_memory *dev)
{
    return {dev->rc,       dev->retained,
            dev->finalize, {dev->HWResolution[0], dev->HWResolution[1]},
            dev->target,   dev->device_icc_profile};
}
// With keep_res false, the resolution set by re-making stays, for a caller that puts in its own
// values next.
static void restore_device(qx_device_memory *dev, const kept_device &k, bool keep_res)
{
    dev->rc = k.rc;
    dev->retained = k.retained;
    dev->finalize = k.finalize;
    if (keep_res) {
        dev->HWResolution[0] = k.res[0];
        dev->HWResolution[1] = k.res[1];
    }
    // Re-making counted the new target and profile; the old record's
    // references are dropped, so a target kept is counted once.
    if (k.target)
        rc_decrement(k.target, "qx_alloc_char_bits");
    if (k.profile)
        rc_decrement(k.profile, "qx_alloc_char_bits");
}
// Opens a memory device over bits it does not own (row pointers behind them).
static int open_over_bits(qx_device_memory *dev, byte *bits)
{
    dev->base = bits;
    dev->foreign_bits = true;
    dev->bitmap_memory = nullptr;
    dev->line_pointer_memory = nullptr;
    int code = dev->procs.open_device(dev);
    if (code >= 0)
        dev->is_open = true;
    return code;
}

// Reserves an entry and sets up the devices that draw into it. A result of 0 with a null *pcc
// means that the character does not fit the cache, so callers must test *pcc as well as the code.
int qx_alloc_char_bits(qm_font_dir *dir, qx_device_memory *dev, qx_device_memory *dev2,
                       std::uint16_t iwidth, std::uint16_t iheight,
                       const qm_log2_scale_point *log2_scale, int depth, cached_char **pcc)
{
    const int lx = log2_scale->x, ly = log2_scale->y;
    const int ld = log2_depth(depth);
    const uint w = iwidth, h = iheight;
    const uint fraster = bitmap_raster(((w >> lx) << ld));
    *pcc = nullptr;
    // Dividing avoids an overflow in the product. With upper 1000 and a 100-pixel row at depth 1
    // without oversampling, fraster is 16 and 1000 / 16 is 62, so 62 rows (992 bytes) pass and 63
    // (1008 bytes) do not.
    if (fraster != 0 && dir->ccache.upper / fraster < (h >> ly))
        return 0;
    qm_memory_t *mem = dir->ccache.bits_memory;
    uint isize = 0;
    const qx_device_memory *pdev = dev;
    // With two devices, dev2 holds the finished alpha bitmap at output size, and dev is an alpha
    // buffer that takes the oversampled drawing and has dev2 as its target.
    if (dev2 && dev) {
        qx_device *target2 = dev2->target;
        kept_device k2 = keep_device(dev2);
        qm_make_mem_alpha_device(dev2, dev2->memory, target2, depth);
        restore_device(dev2, k2, true);
        dev2->width = int(w >> lx);
        dev2->height = int(h >> ly);
        kept_device k1 = keep_device(dev);
        qm_make_mem_abuf_device(dev, dev->memory, dev2, log2_scale, depth, 0);
        restore_device(dev, k1, false);
        // The glyph program sees the output resolution times the oversampling.
        dev->HWResolution[0] = k2.res[0] * float(1 << lx);
        dev->HWResolution[1] = k2.res[1] * float(1 << ly);
        dev->width = int(w);
        // The buffer is two output rows high, which is 8 sample rows for ly 2. The entry needs
        // room for this band and not for the whole oversampled glyph.
        dev->height = 2 << ly;
        uint s1 = 0, s2 = 0;
        if (qdev_mem_data_size(dev2, dev2->width, dev2->height, &s2) < 0 ||
            qdev_mem_data_size(dev, dev->width, dev->height, &s1) < 0)
            return 0;
        isize = s1 + s2;
        // The entry's width, height and raster then describe the alpha bitmap and not the buffer.
        pdev = dev2;
    } else if (dev) {
        qx_device *target = dev->target;
        kept_device k = keep_device(dev);
        qm_make_mem_mono_device(dev, dev->memory, target);
        restore_device(dev, k, true);
        dev->width = int(w);
        dev->height = int(h);
        if (qdev_mem_data_size(dev, int(w), int(h), &isize) < 0)
            return 0;
    } else {
        // With no device given, a temporary monochrome one serves just to work out the size.
        qx_device_memory mdev;
        qm_make_mem_mono_device(&mdev, mem, nullptr);
        if (qdev_mem_data_size(&mdev, int(w), int(h), &isize) < 0)
            return 0;
    }
    // Entries stay 8-byte aligned: the header holds pointers.
    const uint icdsize = (isize + qx_cached_char_head_size + 7) & ~7u;
    cached_char *cc;
    int code = alloc_char_in_chunk(dir, icdsize, &cc);
    if (code < 0)
        return code;
    if (cc == nullptr) {
        // Memory is added before characters outside the current chunk are evicted. A chunk is a
        // fifth of bmax plus one byte, or what is left: for bmax 1000 that makes four chunks of
        // 201 bytes and one of 196.
        if (dir->ccache.bspace < dir->ccache.bmax) {
            uint csize = dir->ccache.bmax - dir->ccache.bspace;
            if (csize > dir->ccache.bmax / 5 + 1)
                csize = dir->ccache.bmax / 5 + 1;
            if (csize >= icdsize + qx_cache_head_size) {
                qx_bits_cache_chunk *cck = static_cast<qx_bits_cache_chunk *>(
                    qm_alloc_struct(mem, &st_bits_chunk, "char cache chunk"));
                byte *cdata = cck ? qm_alloc_byte_array(mem, csize, 1, "char cache chunk(data)")
                                  : nullptr;
                // If the data cannot be had, the header is released and the code falls back on
                // evicting.
                if (cck && !cdata) {
                    qm_free_object(mem, cck, "char cache chunk");
                    cck = nullptr;
                }
                if (cck) {
                    qx_bits_cache_chunk_init(cck, cdata, csize);
                    qx_bits_cache *bc = &dir->ccache.bits;
                    cck->next = bc->chunks->next;
                    bc->chunks->next = cck;
                    dir->ccache.bspace += csize;
                    bc->chunks = cck;
                    bc->cnext = 0;
                    code = alloc_char_in_chunk(dir, icdsize, &cc);
                    if (code < 0)
                        return code;
                }
            }
        }
        if (cc == nullptr) {
            // Walk the ring, evicting whatever is in the way.
            qx_bits_cache *bc = &dir->ccache.bits;
            // Starts with the next chunk and ends with the current one, tried again from offset 0,
            // since the first attempt began at cnext. An entry larger than a chunk is refused
            // before anything in that chunk is evicted.
            qx_bits_cache_chunk *start = bc->chunks;
            qx_bits_cache_chunk *cck = start;
            for (;;) {
                cck = cck->next;
                bc->chunks = cck;
                bc->cnext = 0;
                code = alloc_char_in_chunk(dir, icdsize, &cc);
                if (code < 0)
                    return code;
                if (cc || cck == start)
                    break;
            }
        }
        if (cc == nullptr)
            return 0;
    }
    // This marks the entry as in use; with depth 0 a later allocation would take its space as
    // free.
    cc->head.depth = uint(depth);
    cc->xglyph = qx_no_xglyph;
    cc->width = std::uint16_t(pdev ? pdev->width : int(w));
    cc->height = std::uint16_t(pdev ? pdev->height : int(h));
    cc->shift = 0;
    cc->raster = std::uint16_t(pdev ? qx_device_raster(pdev, true) : bitmap_raster(w));
    // Without a pair the character counts as reserved but not in the table; qx_add_cached_char
    // sets the pair.
    cc->pair = nullptr;
    cc->id = qx_no_bitmap_id;
    cc->subpix_origin.x = cc->subpix_origin.y = 0;
    cc->linked = false;
    cc->wxy.x = cc->wxy.y = 0;
    cc->offset.x = cc->offset.y = 0;
    cc->code = qm_no_glyph;
    cc->wmode = 0;
    if (dev2 && dev) {
        uint s2 = 0;
        qdev_mem_data_size(dev2, dev2->width, dev2->height, &s2);
        std::memset(cc_bits(cc), 0, s2);
        // The alpha device's bitmap, then the alpha buffer's band, in the entry.
        if ((code = open_over_bits(dev2, cc_bits(cc))) < 0 ||
            (code = open_over_bits(dev, cc_bits(cc) + s2)) < 0)
            return code;
    } else if (dev) {
        qx_open_cache_device(dev, cc);
    }
    *pcc = cc;
    return 0;
}

// Clears the bits before opening the device, because the entry may still hold the bits of an
// evicted character.
void qx_open_cache_device(qx_device_memory *dev, cached_char *cc)
{
    dev->width = cc->width;
    dev->height = cc->height;
    uint bsize = 0;
    qdev_mem_bits_size(dev, dev->width, dev->height, &bsize);
    std::memset(cc_bits(cc), 0, bsize);
    open_over_bits(dev, cc_bits(cc));
}

// Crops the drawn bitmap to its marked area in place, reduces oversampled bits to depth pixels,
// and returns the spare space to the chunk. The device must be finished with the bits by now.
void qx_add_char_bits(qm_font_dir *dir, cached_char *cc, const qm_log2_scale_point *plog2_scale)
{
    const int log2_x = plog2_scale->x, log2_y = plog2_scale->y;
    const int depth = int(cc_depth(cc)) == 3 ? 2 : int(cc_depth(cc));
    const int ld = log2_depth(depth);
    uint raster = cc->raster;
    byte *bits = cc_bits(cc);
    qm_int_rect bbox;
    bits_bounding_box(bits, cc->height, raster, &bbox);
    uint nwidth, nheight, nraster;
    if (log2_x || log2_y) {
        const int sx = 1 << log2_x, sy = 1 << log2_y;
        // The box grows to whole output pixels so that no marked sample is lost. With sx 4, a box
        // from 5 to 11 becomes 4 to 12, which makes nwidth 2.
        bbox.p.x &= -sx;
        bbox.q.x = (bbox.q.x + sx - 1) & -sx;
        bbox.p.y &= -sy;
        bbox.q.y = (bbox.q.y + sy - 1) & -sy;
        nwidth = uint(bbox.q.x - bbox.p.x) >> log2_x;
        nheight = uint(bbox.q.y - bbox.p.y) >> log2_y;
        nraster = bitmap_raster(nwidth << ld);
        const qm_log2_scale_point ls = {log2_x, log2_y};
        if (nwidth && nheight)
            bits_compress_scaled(bits + raster * uint(bbox.p.y), bbox.p.x, nwidth << log2_x,
                                 nheight << log2_y, raster, bits, nraster, &ls, ld);
        bbox.p.x >>= log2_x;
        bbox.p.y >>= log2_y;
    } else {
        nheight = uint(bbox.q.y - bbox.p.y);
        // The box is in bits here and is turned into pixels. The left edge goes down to a byte
        // boundary so that rows can be moved as whole bytes. At depth 4, bits 13 to 21 give pixels
        // 2 to 6, so nwidth is 4 and the copy starts at byte 1.
        bbox.p.x = (bbox.p.x & ~7) >> ld;
        bbox.q.x = (bbox.q.x + depth - 1) >> ld;
        nwidth = uint(bbox.q.x - bbox.p.x);
        nraster = bitmap_raster(nwidth << ld);
        if (nheight == 0 || nwidth == 0) {
            nwidth = nheight = 0;
        } else if (bbox.p.x != 0 || nraster != raster) {
            const byte *from = bits + raster * uint(bbox.p.y) + (uint(bbox.p.x) << ld >> 3);
            byte *to = bits;
            // Rows are copied from the top down: the target never runs ahead of the source, so no
            // row is overwritten before it has been read. memmove covers the overlap within a row.
            for (uint n = nheight; n--; from += raster, to += nraster)
                std::memmove(to, from, nraster);
        } else if (bbox.p.y != 0) {
            std::memmove(bits, bits + raster * uint(bbox.p.y), nraster * nheight);
        }
    }
    // A glyph without marks, such as a space, keeps just its header and its offset is left
    // unchanged.
    if (nwidth == 0 || nheight == 0) {
        nwidth = nheight = 0;
        nraster = 0;
        bbox.p.x = bbox.p.y = 0;
    }
    // Taking the cropped columns and rows off the offset keeps the glyph in place relative to its
    // origin.
    cc->offset.x -= int2fixed(bbox.p.x);
    cc->offset.y -= int2fixed(bbox.p.y);
    cc->width = std::uint16_t(nwidth);
    cc->height = std::uint16_t(nheight);
    cc->raster = std::uint16_t(nraster);
    const uint used = nraster * nheight + qx_cached_char_head_size;
    // The amount is rounded down to a multiple of 8 to keep entries aligned: size 200 with 150
    // used gives back 48 and leaves 152. If the remainder cannot hold a header, the entry keeps
    // it.
    if (cc->head.size > used) {
        const uint diff = (cc->head.size - used) & ~7u;
        if (diff >= qx_cache_head_size)
            qx_bits_cache_shorten(&dir->ccache.bits, &cc->head, diff, cc->chunk);
    }
    cc->id = qx_bitmap_id(qm_next_ids(dir->ccache.bits_memory, 1));
}

// Completes a character from qx_alloc_char_bits and makes it visible to qx_lookup_cached_char. dev
// may be null, in which case the bits are left as they are.
int qx_add_cached_char(qm_font_dir *dir, qx_device_memory *dev, cached_char *cc,
                       cached_fm_pair *pair, const qm_log2_scale_point *plog2_scale)
{
    if (dev) {
        const bool abuf = qm_device_is_abuf(dev);
        dev->procs.close_device(dev);
        dev->is_open = false;
        const qm_log2_scale_point no_scale = {0, 0};
        // An alpha buffer's output is already at final resolution, so it is cropped with a scale
        // of 0 and not reduced a second time.
        qx_add_char_bits(dir, cc, abuf ? &no_scale : plog2_scale);
    }
    // Checked before the table holds it, so that a refused character can be freed.
    if (cc->pair != nullptr && cc->pair != pair)
        qm_return_error(qm_error_invalidfont);
    hash_add_cached_char(dir, cc, pair);
    cc->pair = pair;
    // linked records that the pair's num_chars includes this character, so that
    // qx_free_cached_char takes it off the count once.
    cc->linked = true;
    cc->pair_index = pair->index;
    pair->num_chars++;
    return 0;
}

// ---- Purging ---------------------------------------------------------------------------

struct purge_pair_data {
    const cached_fm_pair *pair;
    bool xfont_only;
};

static bool select_pair_chars(const qm_memory_t *, cached_char *cc, void *data)
{
    const purge_pair_data *pd = static_cast<const purge_pair_data *>(data);
    if (cc->pair != pd->pair)
        return false;
    // In an xfont-only purge, characters that have bits of their own are kept. The xfont test
    // holds because qm_purge_fm_pair clears the pair's xfont before it selects characters.
    return !pd->xfont_only || (!cc_has_bits(cc) && pd->pair->xfont == nullptr);
}

// With xfont_only zero, empties the pair and moves it to the free ring. Otherwise the pair stays
// in use with its font and UID, and loses its xfont, its interpreter and the characters that have
// no bits.
int qm_purge_fm_pair(qm_font_dir *dir, cached_fm_pair *pair, int xfont_only)
{
    if (pair->xfont) {
        pair->xfont->procs->release(pair->xfont, pair->memory);
        pair->xfont = nullptr;
    }
    pair->xfont_tried = false;
    purge_pair_data pd = {pair, xfont_only != 0};
    // Characters go while the pair is still intact, because removing them from the table hashes
    // through their pair.
    qx_purge_selected_cached_chars(dir, select_pair_chars, &pd);
    qx_release_tt_interpreter(dir, pair);
    if (xfont_only)
        return 0;
    qm_uid_free(&pair->UID, dir->memory ? dir->memory : dir->ccache.struct_memory,
                "qm_purge_fm_pair");
    pair->font = nullptr;
    int code = ring_remove(dir, &dir->fmcache.mnext, pair);
    if (code < 0)
        return code;
    ring_insert(dir, &dir->fmcache.free_pair, pair);
    dir->fmcache.msize--;
    return 0;
}

// Drops the font and the interpreter but keeps the pair in its ring with its UID and characters,
// so that a later font with the same UID can take them over in qx_lookup_fm_pair.
int qm_clean_fm_pair(qm_font_dir *dir, cached_fm_pair *pair)
{
    pair->font = nullptr;
    qx_release_tt_interpreter(dir, pair);
    return 0;
}

// Detaches the font from the pairs that point to it. Pairs with a valid UID are kept for reuse
// unless force is set; the others could be found only by the font pointer, so they are purged.
int qm_purge_font_from_char_caches_forced(qm_font *font, bool force)
{
    qm_font_dir *dir = font->dir;
    if (!dir || !font->is_cached)
        return 0;
    font->is_cached = false;
    // Goes by index and not along the ring, since purging moves pairs from one ring to the other.
    // Slots already free have a null font and are passed over.
    for (uint i = 0; i < dir->fmcache.used && i < dir->fmcache.mmax; ++i) {
        cached_fm_pair *pair = &dir->fmcache.mdata[i];
        if (pair->font != font)
            continue;
        int code = (force || !qm_uid_is_valid(&pair->UID)) ? qm_purge_fm_pair(dir, pair, 0)
                                                           : qm_clean_fm_pair(dir, pair);
        if (code < 0)
            return code;
    }
    return 0;
}

int qm_purge_font_from_char_caches(qm_font *font)
{
    return qm_purge_font_from_char_caches_forced(font, false);
}
int qm_purge_font_from_char_caches_completely(qm_font *font)
{
    return qm_purge_font_from_char_caches_forced(font, true);
}
