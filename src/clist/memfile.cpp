// Band files in memory (MEMFILE): a file is a chain of logical blocks of
// MEMFILE_DATA_SIZE bytes, each held raw in a physical block until the file
// has allocated more than its compression threshold; from then on every full
// block is compressed with zlib (each block an independent stream) into a
// chain of physical blocks, and reading decompresses blocks into a few raw
// buffers kept most recently used first. A reserve of blocks lets a
// shortage be reported early as status 1 instead of failing.
//
// A file is named by the byte 0xFF, "0x" and the hexadecimal serial number
// under which the instance's registry keeps it, so that render threads and
// saved pages can open the same data again; opening a file that its writer
// still holds makes a reading instance with its own position.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "clist/clist_io.h"
#include "stream/filter_zlib.h"

namespace {

// The three block types point at each other. A logical block knows its physical data and, while
// cached, its raw buffer; a raw buffer points back at the logical block it holds. Whoever breaks
// one direction must break the other, or a stale pointer survives.
struct RAW_BUFFER;

// data_limit doubles as the raw/compressed flag, so a compressed block that is still empty has
// data_limit == data, not null. A raw block belongs to one logical block, while a compressed one
// may hold the data of several and is reached through link.
struct PHYS_MEMFILE_BLK {
    PHYS_MEMFILE_BLK *link;  // the next block of compressed data
    byte *data_limit;        // end of the compressed data; null: raw data
    byte data_spare[4];
    byte data[MEMFILE_DATA_SIZE];
};

struct LOG_MEMFILE_BLK {
    LOG_MEMFILE_BLK *link;
    PHYS_MEMFILE_BLK *phys_blk;
    // Compressed data may start anywhere in phys_blk and run on into the block after it. For a raw
    // block this is phys_blk->data.
    byte *phys_pdata;       // where the block's data start in phys_blk
    RAW_BUFFER *raw_block;  // its decompressed bytes, or none
};

// Cache entry for one decompressed block. The list runs from raw_head, the last one used, to
// raw_tail, the next one to be given up.
struct RAW_BUFFER {
    RAW_BUFFER *fwd, *back;
    LOG_MEMFILE_BLK *log_blk;
    byte data[MEMFILE_DATA_SIZE];
};

// Reserve blocks are big enough for a physical block or a raw buffer.
constexpr uint reserve_phys_size = sizeof(PHYS_MEMFILE_BLK) > sizeof(RAW_BUFFER)
                                       ? sizeof(PHYS_MEMFILE_BLK)
                                       : sizeof(RAW_BUFFER);

struct MEMFILE {
    qm_memory_t *memory;       // the file object and its compression states
    qm_memory_t *data_memory;  // the blocks
    bool ok_to_compress;
    // Closing a base without deleting it just clears this. The object, its blocks and its registry
    // entry stay, so that the name can be opened again.
    bool is_open;
    MEMFILE *openlist;      // a base: its first reading instance; an instance: the next one
    MEMFILE *base_memfile;  // an instance: the file it reads
    bool own_log_chain;     // an instance with a copy of the logical blocks
    LOG_MEMFILE_BLK *reserve_log_chain;
    int reserve_log_count;
    // Allocated with reserve_phys_size and linked through the link field, even though a block
    // taken from here may end up as a RAW_BUFFER.
    PHYS_MEMFILE_BLK *reserve_phys_chain;
    int reserve_phys_count;
    LOG_MEMFILE_BLK *log_head;
    LOG_MEMFILE_BLK *log_curr_blk;
    std::int64_t log_curr_index;  // the current block's number
    std::int64_t log_length;
    std::int64_t log_curr_pos;
    byte *pblock;  // the current block's raw bytes
    // May stand at pblock + MEMFILE_DATA_SIZE, one past the block. Reads and writes move to the
    // next block only when they have another byte to transfer.
    byte *pdata;   // the current position in them
    // Counts logical blocks, physical blocks and raw buffers in use. Reserve blocks join the count
    // when they are taken into use, and the file object and the codec states are not in it.
    std::uint64_t total_space;
    std::uint64_t compress_threshold;
    PHYS_MEMFILE_BLK *phys_curr;  // the block compressed data go to
    RAW_BUFFER *raw_head, *raw_tail;
    // Holds a negative error, or 1 once the reserve has been drawn on. It stays set until
    // memfile_set_memory_warning or memfile_init_empty clears it.
    int error_code;
    bool compressor_initialized;
    bool decompressor_initialized;
    stream_state *compress_state;
    stream_state *decompress_state;
    unsigned long serial;  // the number in the name
};

typedef std::map<unsigned long, MEMFILE *> memfile_registry;

MEMFILE *mf(clist_file_ptr cf) { return static_cast<MEMFILE *>(cf); }

// Render threads make in-memory files of their own (copies of pattern
// command lists read from band data): the registry is changed and searched
// under this lock.
std::recursive_mutex registry_lock;

// The caller holds registry_lock. The result is null when there is no context, when no file has
// been registered and create is false, or when the map can't be allocated.
memfile_registry *registry(const qm_memory_t *mem, bool create)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr)
        return nullptr;
    if (ctx->memfile_registry == nullptr && create)
        ctx->memfile_registry = new (std::nothrow) memfile_registry;
    return static_cast<memfile_registry *>(ctx->memfile_registry);
}

// Takes the lock itself, which may already be held by memfile_unlink; this is why the mutex is
// recursive. The map is deleted with its last entry, and the next new file makes another.
void unregister(MEMFILE *f)
{
    const std::lock_guard<std::recursive_mutex> hold(registry_lock);
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(f->memory);
    memfile_registry *reg = ctx != nullptr ? static_cast<memfile_registry *>(ctx->memfile_registry)
                                           : nullptr;
    if (reg == nullptr)
        return;
    reg->erase(f->serial);
    if (reg->empty()) {
        delete reg;
        ctx->memfile_registry = nullptr;
    }
}

void format_name(char fname[CLIST_FNAME_SIZE], unsigned long serial)
{
    // The literal is split because a hexadecimal escape takes in every hex digit after it: written
    // as one string, the 0 of "0x" would become part of the escape. Serial 26 gives the byte 0xFF
    // followed by 0x1a.
    std::snprintf(fname, CLIST_FNAME_SIZE,
                  "\xff"
                  "0x%lx",
                  serial);
}

const char *name_of(const MEMFILE *f, char buf[CLIST_FNAME_SIZE])
{
    format_name(buf, (f->base_memfile != nullptr ? f->base_memfile : f)->serial);
    return buf;
}

// The serial number in an in-memory file's name: 0xFF, "0x", hex digits.
bool parse_name(const char *fname, unsigned long *serial)
{
    // The tests run from left to right and stop at the first mismatch, so a shorter string is not
    // read past its terminator. A name without any digits is refused here too.
    if ((byte)fname[0] != 0xff || fname[1] != '0' || fname[2] != 'x' || fname[3] == 0)
        return false;
    char *end = nullptr;
    const unsigned long v = std::strtoul(fname + 3, &end, 16);
    if (*end != 0)
        return false;
    // strtoul also accepts leading blanks, a sign and a second "0x", none of which format_name
    // writes. Checking each character refuses such names.
    for (const char *p = fname + 3; p < end; ++p)
        if (!std::isxdigit((unsigned char)*p))
            return false;
    *serial = v;
    return true;
}

// ---- Allocation ------------------------------------------------------------

// A block from the data allocator, else from the reserve (*status 1); null
// when both fail.
void *alloc_log(MEMFILE *f, client_name_t cname, int *status)
{
    void *p = qm_alloc_bytes(f->data_memory, sizeof(LOG_MEMFILE_BLK), cname);
    // The reserve is tried only after the allocator has refused. The request then still succeeds,
    // and the status of 1 tells the caller that memory is running out.
    if (p == nullptr && f->reserve_log_chain != nullptr) {
        LOG_MEMFILE_BLK *b = f->reserve_log_chain;
        f->reserve_log_chain = b->link;
        --f->reserve_log_count;
        p = b;
        *status = 1;
    }
    if (p != nullptr) {
        // A block from the reserve still carries its old link, so clearing is needed for both
        // sources. Zero means: no next block, no physical block, no raw buffer.
        std::memset(p, 0, sizeof(LOG_MEMFILE_BLK));
        f->total_space += sizeof(LOG_MEMFILE_BLK);
    }
    return p;
}

// Serves physical blocks and raw buffers alike, so size must not exceed reserve_phys_size. The
// cleared block has a null data_limit and thus starts out as a raw block.
void *alloc_phys(MEMFILE *f, uint size, client_name_t cname, int *status)
{
    void *p = qm_alloc_bytes(f->data_memory, size, cname);
    if (p == nullptr && f->reserve_phys_chain != nullptr) {
        PHYS_MEMFILE_BLK *b = f->reserve_phys_chain;
        f->reserve_phys_chain = b->link;
        --f->reserve_phys_count;
        p = b;
        *status = 1;
    }
    if (p != nullptr) {
        std::memset(p, 0, size);
        f->total_space += size;
    }
    return p;
}

// Counterpart of alloc_log and alloc_phys: size must be what was counted at allocation, or
// total_space drifts. Reserve blocks were never counted and are freed without this function.
void free_block(MEMFILE *f, void *p, uint size, client_name_t cname)
{
    qm_free_object(f->data_memory, p, cname);
    f->total_space -= size;
}

// ---- Compression states ----------------------------------------------------

stream_state *new_state(MEMFILE *f, const stream_template *templat, client_name_t cname)
{
    stream_state *st = s_alloc_state(f->memory, templat->stype, cname);
    if (st == nullptr)
        return nullptr;
    // The state gets its defaults here, but the template's init is left to start_compression and
    // memfile_get_pdata, so a file that stays raw doesn't run it.
    s_init_state(st, templat, f->memory);
    templat->set_defaults(st);
    return st;
}

// Accepts a null state, which lets the failure path of open_scratch call it whatever had been
// created, and clears the caller's pointer.
void free_state(MEMFILE *f, stream_state **pst, client_name_t cname)
{
    if (*pst == nullptr)
        return;
    if ((*pst)->templat->release != nullptr)
        (*pst)->templat->release(*pst);
    qm_free_object(f->memory, *pst, cname);
    *pst = nullptr;
}

// ---- Blocks ----------------------------------------------------------------

void free_reserves(MEMFILE *f)
{
    while (f->reserve_log_chain != nullptr) {
        LOG_MEMFILE_BLK *b = f->reserve_log_chain;
        f->reserve_log_chain = b->link;
        qm_free_object(f->data_memory, b, "memfile_set_block_size");
    }
    while (f->reserve_phys_chain != nullptr) {
        PHYS_MEMFILE_BLK *b = f->reserve_phys_chain;
        f->reserve_phys_chain = b->link;
        qm_free_object(f->data_memory, b, "memfile_set_block_size");
    }
    f->reserve_log_count = f->reserve_phys_count = 0;
}

// Must run while the logical blocks still exist, because it clears the raw_block pointer of each
// block that has a buffer.
void free_raw_buffers(MEMFILE *f)
{
    for (RAW_BUFFER *r = f->raw_head; r != nullptr;) {
        RAW_BUFFER *next = r->fwd;
        if (r->log_blk != nullptr)
            r->log_blk->raw_block = nullptr;
        free_block(f, r, sizeof(RAW_BUFFER), "memfile_free_mem(raw)");
        r = next;
    }
    f->raw_head = f->raw_tail = nullptr;
}

// Frees every block of a file that owns its chain.
void memfile_free_mem(MEMFILE *f)
{
    // The order matters: raw buffers first, since they write into logical blocks, then the logical
    // blocks, then the compressed chain.
    free_raw_buffers(f);
    LOG_MEMFILE_BLK *head = f->log_head;
    // Testing the first block is enough. Compression starts at log_head, so if any block is
    // compressed the first one is, and its physical block is the head of the whole compressed
    // chain. The pointer is saved now because the loop below frees the logical blocks.
    PHYS_MEMFILE_BLK *chain = head != nullptr && head->phys_blk != nullptr &&
                                      head->phys_blk->data_limit != nullptr
                                  ? head->phys_blk
                                  : nullptr;
    for (LOG_MEMFILE_BLK *b = head; b != nullptr;) {
        LOG_MEMFILE_BLK *next = b->link;
        // A compressed physical block can be shared by several logical blocks, so freeing it here
        // would free it more than once. The test also reads data_limit in those blocks, which is
        // why their chain is freed after this loop.
        if (b->phys_blk != nullptr && b->phys_blk->data_limit == nullptr)
            free_block(f, b->phys_blk, sizeof(PHYS_MEMFILE_BLK), "memfile_free_mem(phys_blk)");
        free_block(f, b, sizeof(LOG_MEMFILE_BLK), "memfile_free_mem(log_blk)");
        b = next;
    }
    // The compressed data: one chain from the first block's.
    for (PHYS_MEMFILE_BLK *p = chain; p != nullptr;) {
        PHYS_MEMFILE_BLK *next = p->link;
        free_block(f, p, sizeof(PHYS_MEMFILE_BLK), "memfile_free_mem(pphys)");
        p = next;
    }
    f->log_head = f->log_curr_blk = nullptr;
    if (f->compress_state != nullptr && f->compress_state->templat->release != nullptr)
        f->compress_state->templat->release(f->compress_state);  // keeps the state for reuse
    // The file is back to raw storage; compression starts again once the threshold is passed anew.
    f->compressor_initialized = false;
    f->phys_curr = nullptr;
}

// Sets up one raw, empty block. It overwrites the chain pointers without freeing anything, so a
// file with contents must go through memfile_free_mem first. If it fails, log_head is null and a
// later memfile_free_mem finds no blocks to free.
int memfile_init_empty(MEMFILE *f)
{
    f->phys_curr = nullptr;
    f->log_head = f->log_curr_blk = nullptr;
    f->log_curr_index = 0;
    f->log_length = f->log_curr_pos = 0;
    f->raw_head = f->raw_tail = nullptr;
    f->compressor_initialized = false;
    f->total_space = 0;
    f->error_code = 0;
    int status = 0;
    PHYS_MEMFILE_BLK *phys =
        (PHYS_MEMFILE_BLK *)alloc_phys(f, sizeof(PHYS_MEMFILE_BLK), "memfile pphys", &status);
    if (phys == nullptr) {
        qm_lprintf(f->memory, "memfile_init_empty: MALLOC for 'pphys' failed\n");
        qm_return_error(qm_error_VMerror);
    }
    LOG_MEMFILE_BLK *log = (LOG_MEMFILE_BLK *)alloc_log(f, "memfile_init_empty", &status);
    if (log == nullptr) {
        free_block(f, phys, sizeof(PHYS_MEMFILE_BLK), "memfile_init_empty");
        qm_lprintf(f->memory, "memfile_init_empty: MALLOC for log_curr_blk failed\n");
        qm_return_error(qm_error_VMerror);
    }
    log->phys_blk = phys;
    log->phys_pdata = phys->data;
    f->log_head = f->log_curr_blk = log;
    f->pblock = f->pdata = phys->data;
    return 0;
}

// Compresses the full logical block b (its raw bytes in its physical block)
// onto the compressed chain: 0 or 1 (the reserve was used), or an error.
int compress_log_blk(MEMFILE *f, LOG_MEMFILE_BLK *b)
{
    // Taken before phys_blk is redirected to the compressed chain. The raw physical block itself
    // is not freed here: start_compression frees it and memfile_new_blk uses it again.
    const byte *raw = b->phys_blk->data;
    PHYS_MEMFILE_BLK *cur = f->phys_curr;
    b->phys_blk = cur;
    // The new stream starts right where the previous block's data ended, so small compressed
    // blocks are packed together in one physical block.
    b->phys_pdata = cur->data_limit;
    stream_state *st = f->compress_state;
    st->templat->reinit(st);
    // Stream cursors point one byte before the next byte, and limit is the last usable byte; hence
    // the -1 here and the +1 when reading ptr back. With data_limit at data + 100, ptr starts at
    // data + 99; after 50 bytes it is data + 149, data_limit becomes data + 150 and size is 50.
    stream_cursor_read r = {raw - 1, raw + MEMFILE_DATA_SIZE - 1};
    stream_cursor_write w = {cur->data_limit - 1, cur->data + MEMFILE_DATA_SIZE - 1};
    int status = st->templat->process(st, &r, &w, true);
    cur->data_limit = w.ptr + 1;
    std::uint64_t size = (std::uint64_t)(cur->data_limit - b->phys_pdata);
    int alloc_status = 0;
    if (status == 1) {
        // The block is full: go on in a new one.
        PHYS_MEMFILE_BLK *next = (PHYS_MEMFILE_BLK *)alloc_phys(f, sizeof(PHYS_MEMFILE_BLK),
                                                                "memfile newphys", &alloc_status);
        if (next == nullptr)
            qm_return_error(qm_error_VMerror);
        // An end equal to the start marks the block as compressed but still empty. Left null, it
        // would be taken for a raw block.
        next->data_limit = next->data;
        cur->link = next;
        f->phys_curr = cur = next;
        w = {cur->data - 1, cur->data + MEMFILE_DATA_SIZE - 1};
        status = st->templat->process(st, &r, &w, true);
        cur->data_limit = w.ptr + 1;
        size += (std::uint64_t)(cur->data_limit - cur->data);
        // One logical block may spread over two physical blocks at most. memfile_get_pdata relies
        // on this, as it follows a single link when decompressing.
        if (status == 1) {
            qm_lprintf(f->memory, "Compression required more than one full block!\n");
            qm_return_error(qm_error_Fatal);
        }
    }
    // Growth is reported but accepted, as long as the result fitted into the two blocks.
    if (size > MEMFILE_DATA_SIZE)
        errprintf(f->memory, "\nCompression didn't - raw=%d, compressed=%ld\n",
                  (int)MEMFILE_DATA_SIZE, (long)size);
    if (status < 0)
        qm_return_error(qm_error_ioerror);
    return alloc_status;
}

// Starts compressing: every block up to the current one is compressed and
// its raw physical block freed.
int start_compression(MEMFILE *f, PHYS_MEMFILE_BLK *first)
{
    stream_state *st = f->compress_state;
    if (st == nullptr || st->templat->init(st) < 0)
        qm_return_error(qm_error_VMerror);
    f->compressor_initialized = true;
    first->data_limit = first->data;
    f->phys_curr = first;
    int status = 0;
    for (LOG_MEMFILE_BLK *b = f->log_head; b != nullptr; b = b->link) {
        // compress_log_blk replaces phys_blk, so the raw block has to be remembered in order to
        // free it afterwards.
        PHYS_MEMFILE_BLK *old = b->phys_blk;
        const int code = compress_log_blk(f, b);
        if (code < 0)
            return code;
        // Codes here are 0 or 1, so the OR keeps a 1 from any block: one use of the reserve is
        // enough to report it.
        status |= code;
        free_block(f, old, sizeof(PHYS_MEMFILE_BLK), "memfile_next_blk(oldphys)");
    }
    return status;
}

// Adds a block after the full current one and makes it current: 0, 1, or an error.
int memfile_new_blk(MEMFILE *f)
{
    int status = 0;
    LOG_MEMFILE_BLK *newlog = nullptr;
    if (f->compressor_initialized) {
        // While compressing, one raw physical block serves for all writing: its contents go to the
        // compressed chain and the block moves on to the new logical block.
        PHYS_MEMFILE_BLK *rawphys = f->log_curr_blk->phys_blk;
        int code = compress_log_blk(f, f->log_curr_blk);
        if (code < 0)
            return code;
        status |= code;
        newlog = (LOG_MEMFILE_BLK *)alloc_log(f, "memfile newbp", &status);
        if (newlog == nullptr) {
            // The old logical block now refers to the compressed data, so nothing would own
            // rawphys any more.
            free_block(f, rawphys, sizeof(PHYS_MEMFILE_BLK), "memfile newbp");
            qm_return_error(qm_error_VMerror);
        }
        newlog->phys_blk = rawphys;  // its raw bytes are compressed: reuse it
    } else {
        PHYS_MEMFILE_BLK *phys =
            (PHYS_MEMFILE_BLK *)alloc_phys(f, sizeof(PHYS_MEMFILE_BLK), "memfile newphys", &status);
        if (phys == nullptr)
            qm_return_error(qm_error_VMerror);
        newlog = (LOG_MEMFILE_BLK *)alloc_log(f, "memfile newbp", &status);
        if (newlog == nullptr) {
            free_block(f, phys, sizeof(PHYS_MEMFILE_BLK), "memfile newbp");
            qm_return_error(qm_error_VMerror);
        }
        // total_space already includes the two blocks just allocated. The test is made only when a
        // block has filled up, so a file that fits in one block stays raw even with a threshold of
        // 0.
        if (f->ok_to_compress && f->total_space > f->compress_threshold) {
            const int code = start_compression(f, phys);
            if (code < 0) {
                free_block(f, newlog, sizeof(LOG_MEMFILE_BLK), "memfile newbp");
                return code;
            }
            status |= code;
            // The block allocated above went to the compressed chain, so the new logical block
            // needs another one for its raw bytes.
            phys = (PHYS_MEMFILE_BLK *)alloc_phys(f, sizeof(PHYS_MEMFILE_BLK), "memfile newphys",
                                                  &status);
            if (phys == nullptr) {
                free_block(f, newlog, sizeof(LOG_MEMFILE_BLK), "memfile newbp");
                qm_return_error(qm_error_VMerror);
            }
        }
        newlog->phys_blk = phys;
    }
    newlog->phys_pdata = newlog->phys_blk->data;
    // Linked only after every allocation has succeeded, so a failure leaves the chain ending at
    // the old block.
    f->log_curr_blk->link = newlog;
    f->log_curr_blk = newlog;
    ++f->log_curr_index;
    f->pblock = f->pdata = newlog->phys_blk->data;
    return status;
}

// Makes the current block's bytes available (decompressing when needed).
int memfile_get_pdata(MEMFILE *f)
{
    LOG_MEMFILE_BLK *b = f->log_curr_blk;
    // A raw block is used in place, without a copy, so bytes written through pdata land in the
    // file itself.
    if (b->phys_blk->data_limit == nullptr) {
        f->pblock = f->pdata = b->phys_blk->data;
        return 0;
    }
    if (f->raw_head == nullptr) {
        const std::int64_t len = f->log_length;
        // Buffers are made once, at the first compressed block, in a number that grows with the
        // file: 8 at least, 64 at most. The limits meet the division: 4672512 / 519168 is 9 and
        // 33745919 / 519168 is 64. A file of 10000000 bytes gets 19.
        const int count = len <= 4672511 ? 8 : len > 33745919 ? 64 : (int)(len / 519168);
        for (int i = 0; i < count; ++i) {
            int status = 0;
            RAW_BUFFER *r;
            // One buffer is indispensable, so it may come from the reserve and its failure is an
            // error. The others just save repeated decompression; when memory runs short the list
            // is simply shorter.
            if (i == 0) {
                r = (RAW_BUFFER *)alloc_phys(f, sizeof(RAW_BUFFER), "memfile raw buffer", &status);
                if (r == nullptr)
                    qm_return_error(qm_error_VMerror);
            } else {
                r = (RAW_BUFFER *)qm_alloc_bytes(f->data_memory, sizeof(RAW_BUFFER),
                                                 "memfile raw buffer");
                if (r == nullptr)
                    break;
                std::memset(r, 0, sizeof *r);
                f->total_space += sizeof(RAW_BUFFER);
            }
            r->back = f->raw_tail;
            if (f->raw_tail != nullptr)
                f->raw_tail->fwd = r;
            else
                f->raw_head = r;
            f->raw_tail = r;
        }
    }
    if (!f->decompressor_initialized) {
        if (f->decompress_state == nullptr ||
            f->decompress_state->templat->init(f->decompress_state) < 0)
            qm_return_error(qm_error_VMerror);
        f->decompressor_initialized = true;
    }
    RAW_BUFFER *r = b->raw_block;
    const bool fresh = r == nullptr;
    if (fresh) {
        // The buffer's former owner must forget it before it changes hands, or that block would
        // later be served another block's bytes.
        r = f->raw_tail;  // the least recently used
        if (r->log_blk != nullptr)
            r->log_blk->raw_block = nullptr;
        r->log_blk = b;
        b->raw_block = r;
    }
    // r is not the head, so r->back is set. It is unlinked first, with raw_tail moved if r was
    // last, and then put in front.
    if (r != f->raw_head) {  // to the head of the list
        r->back->fwd = r->fwd;
        if (r->fwd != nullptr)
            r->fwd->back = r->back;
        else
            f->raw_tail = r->back;
        r->back = nullptr;
        r->fwd = f->raw_head;
        f->raw_head->back = r;
        f->raw_head = r;
    }
    f->pblock = f->pdata = r->data;
    // A cached block needs no decompression; pblock and pdata already point at its bytes.
    if (!fresh)
        return 0;
    stream_state *st = f->decompress_state;
    st->templat->reinit(st);
    // The input runs to the end of the physical block, possibly over the data of later logical
    // blocks. The output limit of one logical block and the stream's own end stop the decoder.
    stream_cursor_read rd = {b->phys_pdata - 1, b->phys_blk->data_limit - 1};
    stream_cursor_write wt = {r->data - 1, r->data + MEMFILE_DATA_SIZE - 1};
    int status = st->templat->process(st, &rd, &wt, true);
    // The raw buffer isn't full yet, so the stream crossed into the linked block and the decoder
    // goes on there with its state kept.
    if (status >= 0 && wt.ptr != wt.limit) {
        // The compressed data go on in the next physical block.
        const PHYS_MEMFILE_BLK *next = b->phys_blk->link;
        if (next != nullptr) {
            rd = {next->data - 1, next->data_limit - 1};
            status = st->templat->process(st, &rd, &wt, true);
        }
        if (status >= 0 && wt.ptr != wt.limit) {
            qm_lprintf(f->memory, "Decompression required more than one full block!\n");
            qm_return_error(qm_error_Fatal);
        }
    }
    // Buffer and block are separated again, so that a later access doesn't take the damaged bytes
    // for a valid cached copy.
    if (status == ERRC) {
        b->raw_block = nullptr;
        r->log_blk = nullptr;
        qm_return_error(qm_error_ioerror);
    }
    return 0;
}

// Moves to the next block of the file (it exists).
int step_block(MEMFILE *f)
{
    f->log_curr_blk = f->log_curr_blk->link;
    ++f->log_curr_index;
    return memfile_get_pdata(f);
}

// ---- The procedures ----------------------------------------------------------

int memfile_fopen(char fname[CLIST_FNAME_SIZE], const char *fmode, clist_file_ptr *pcf,
                  qm_memory_t *mem, qm_memory_t *data_mem, bool ok_to_compress);
int memfile_fclose(clist_file_ptr cf, const char *fname, bool delete_file);

MEMFILE *new_file_object(qm_memory_t *mem, qm_memory_t *data_mem, client_name_t cname)
{
    MEMFILE *f = (MEMFILE *)qm_alloc_bytes(mem, sizeof(MEMFILE), cname);
    if (f == nullptr)
        return nullptr;
    std::memset(f, 0, sizeof *f);
    f->memory = mem;
    f->data_memory = data_mem;
    f->compress_threshold = MEMFILE_COMPRESS_THRESHOLD;
    return f;
}

int open_scratch(char fname[CLIST_FNAME_SIZE], clist_file_ptr *pcf, qm_memory_t *mem,
                 qm_memory_t *data_mem)
{
    fname[0] = 0;
    MEMFILE *f = new_file_object(mem, data_mem, "memfile_open_scratch(MEMFILE)");
    if (f == nullptr) {
        qm_lprintf(mem, "memfile_open_scratch(%s): qm_alloc_struct failed\n", fname);
        qm_return_error(qm_error_VMerror);
    }
    // The may-compress flag is not consulted: every in-memory file may compress.
    f->ok_to_compress = true;
    int code = memfile_init_empty(f);
    if (code >= 0) {
        f->compress_state = new_state(f, &s_zlibE_template, "memfile_open_scratch(compress_state)");
        f->decompress_state =
            new_state(f, &s_zlibD_template, "memfile_open_scratch(decompress_state)");
        if (f->compress_state == nullptr || f->decompress_state == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    // Held from here to the end of the function, covering the creation of the map, the new entry
    // and the cleanup on failure.
    const std::lock_guard<std::recursive_mutex> hold(registry_lock);
    memfile_registry *reg = code >= 0 ? registry(mem, true) : nullptr;
    if (code >= 0 && reg == nullptr)
        code = qm_error_here(qm_error_VMerror);
    if (code >= 0) {
        f->serial = qm_next_ids(mem, 1);
        try {
            (*reg)[f->serial] = f;
        } catch (...) {
            code = qm_error_here(qm_error_VMerror);
        }
    }
    if (code < 0) {
        memfile_free_mem(f);
        free_state(f, &f->compress_state, "memfile_open_scratch(compress_state)");
        free_state(f, &f->decompress_state, "memfile_open_scratch(decompress_state)");
        qm_free_object(mem, f, "memfile_open_scratch(MEMFILE)");
        // Removes a map that holds no file, such as one made just for this attempt.
        if (reg != nullptr && reg->empty()) {
            delete reg;
            qm_lib_ctx_get_interp_instance(mem)->memfile_registry = nullptr;
        }
        return code;
    }
    format_name(fname, f->serial);
    f->is_open = true;
    *pcf = f;
    return 0;
}

// A reading instance of the open file base.
int open_instance(MEMFILE *base, clist_file_ptr *pcf, qm_memory_t *mem, qm_memory_t *data_mem)
{
    MEMFILE *f = new_file_object(mem, data_mem, "memfile_fopen_instance(MEMFILE)");
    if (f == nullptr)
        qm_return_error(qm_error_VMerror);
    f->ok_to_compress = base->ok_to_compress;
    f->is_open = true;
    f->base_memfile = base;
    f->serial = base->serial;
    f->log_length = base->log_length;
    f->compressor_initialized = false;
    // As in memfile_free_mem, the first block tells whether the file is compressed.
    const bool compressed = base->log_head->phys_blk != nullptr &&
                            base->log_head->phys_blk->data_limit != nullptr;
    if (!compressed) {
        f->log_head = base->log_head;
    } else {
        // Its own chain over the same physical data, and its own decoder.
        f->own_log_chain = true;
        // Rounded up, so one byte more than a full block gives two blocks. The copy is needed
        // because raw_block lives in the logical block: with a shared chain, each reader's buffers
        // would be recorded in the other's blocks.
        const std::int64_t blocks = (base->log_length + MEMFILE_DATA_SIZE - 1) / MEMFILE_DATA_SIZE;
        LOG_MEMFILE_BLK **tail = &f->log_head;
        const LOG_MEMFILE_BLK *src = base->log_head;
        for (std::int64_t i = 0; i < blocks && src != nullptr; ++i, src = src->link) {
            LOG_MEMFILE_BLK *b = (LOG_MEMFILE_BLK *)qm_alloc_bytes(
                data_mem, sizeof(LOG_MEMFILE_BLK), "memfile_fopen");
            if (b == nullptr) {
                memfile_fclose(f, nullptr, false);
                qm_return_error(qm_error_VMerror);
            }
            *b = {nullptr, src->phys_blk, src->phys_pdata, nullptr};
            *tail = b;
            tail = &b->link;
        }
        f->decompress_state =
            new_state(f, &s_zlibD_template, "memfile_open_scratch(decompress_state)");
        if (f->decompress_state == nullptr || f->log_head == nullptr) {
            memfile_fclose(f, nullptr, false);
            qm_return_error(qm_error_VMerror);
        }
    }
    // f joins the base's list before its first block is loaded, since close_instance looks it up
    // there if loading fails.
    f->openlist = base->openlist;
    base->openlist = f;
    f->log_curr_blk = f->log_head;
    const int code = memfile_get_pdata(f);
    if (code < 0) {
        memfile_fclose(f, nullptr, false);
        return code;
    }
    *pcf = f;
    // 1 tells the caller that it got an instance, where opening the file object itself gives 0.
    return 1;
}

int memfile_fopen(char fname[CLIST_FNAME_SIZE], const char *fmode, clist_file_ptr *pcf,
                  qm_memory_t *mem, qm_memory_t *data_mem, bool)
{
    // Any other mode, or a name without the leading 0xFF, makes a new file and overwrites fname
    // with its name.
    if ((byte)fname[0] != 0xff || (fmode[0] != 'r' && fmode[0] != 'a'))
        return open_scratch(fname, pcf, mem, data_mem);
    unsigned long serial = 0;
    const std::lock_guard<std::recursive_mutex> hold(registry_lock);
    memfile_registry *reg = registry(mem, false);
    // The serial must be known before indexing the map, because operator[] would insert a null
    // entry for a missing one.
    if (!parse_name(fname, &serial) || reg == nullptr || reg->count(serial) == 0)
        qm_return_error(qm_error_ioerror);
    MEMFILE *f = (*reg)[serial];
    // A closed base is handed out again as the same object, with its position as it was left.
    if (!f->is_open) {
        f->is_open = true;
        *pcf = f;
        return 0;
    }
    return open_instance(f, pcf, mem, data_mem);
}

// Frees what an instance owns and the instance itself.
int close_instance(MEMFILE *f)
{
    MEMFILE *base = f->base_memfile;
    // pp points at the link that leads to f, whether in the base or in another instance, so both
    // are unlinked by the same assignment.
    MEMFILE **pp = &base->openlist;
    while (*pp != nullptr && *pp != f)
        pp = &(*pp)->openlist;
    if (*pp == nullptr) {
        char buf[CLIST_FNAME_SIZE];
        qm_lprintf(f->memory, "Could not find %s on memfile openlist\n", name_of(f, buf));
        qm_return_error(qm_error_invalidfileaccess);
    }
    *pp = f->openlist;
    // Only the copied logical blocks, the decoder and the raw buffers belong to the instance. The
    // physical blocks are the base's, as is the logical chain when it wasn't copied.
    if (f->own_log_chain) {
        for (LOG_MEMFILE_BLK *b = f->log_head; b != nullptr;) {
            LOG_MEMFILE_BLK *next = b->link;
            qm_free_object(f->data_memory, b, "memfile_fclose(log_blk)");
            b = next;
        }
        free_state(f, &f->decompress_state, "memfile_close_and_unlink(decompress_state)");
        for (RAW_BUFFER *r = f->raw_head; r != nullptr;) {
            RAW_BUFFER *next = r->fwd;
            qm_free_object(f->data_memory, r, "memfile_free_mem(raw)");
            r = next;
        }
    }
    qm_free_object(f->memory, f, "memfile_fclose(MEMFILE)");
    return 0;
}

int memfile_fclose(clist_file_ptr cf, const char *, bool delete_file)
{
    MEMFILE *f = mf(cf);
    f->is_open = false;
    if (f->base_memfile != nullptr) {
        if (delete_file && f->base_memfile->is_open) {
            char buf[CLIST_FNAME_SIZE];
            qm_lprintf(f->memory, "Attempt to delete a memfile still open for read: %s\n",
                       name_of(f, buf));
            qm_return_error(qm_error_invalidfileaccess);
        }
        return close_instance(f);
    }
    if (!delete_file)
        return 0;
    // Instances point into the base's blocks, so the base can't be freed while any is on the list.
    if (f->openlist != nullptr) {
        char buf[CLIST_FNAME_SIZE];
        qm_lprintf(f->memory, "Attempt to delete a memfile still open for read: %s\n",
                   name_of(f, buf));
        qm_return_error(qm_error_invalidfileaccess);
    }
    // memfile_free_mem still uses the compression state and unregister reads the serial and the
    // memory, so the states go after the blocks and the object goes last.
    memfile_free_mem(f);
    free_reserves(f);
    free_state(f, &f->decompress_state, "memfile_close_and_unlink(decompress_state)");
    free_state(f, &f->compress_state, "memfile_close_and_unlink(compress_state)");
    unregister(f);
    qm_free_object(f->memory, f, "memfile_close_and_unlink(MEMFILE)");
    return 0;
}

int memfile_unlink(qm_memory_t *mem, const char *fname)
{
    unsigned long serial = 0;
    const std::lock_guard<std::recursive_mutex> hold(registry_lock);
    memfile_registry *reg = registry(mem, false);
    if (!parse_name(fname, &serial) || reg == nullptr || reg->count(serial) == 0)
        qm_return_error(qm_error_invalidfileaccess);
    return memfile_fclose((*reg)[serial], fname, true);
}

int memfile_fwrite_chars(const void *data, uint len, clist_file_ptr cf)
{
    MEMFILE *f = mf(cf);
    if (len == 0)
        return 0;
    // Writing at position 0 of a file with contents replaces all of it: the old blocks are freed
    // and the file starts again, raw and empty.
    if (f->log_curr_pos == 0 && f->log_length > 0) {
        if (f->openlist != nullptr || f->base_memfile != nullptr) {
            // Truncating would free blocks that reading instances share.
            f->error_code = qm_error_ioerror;
            return 0;
        }
        memfile_free_mem(f);
        const int code = memfile_init_empty(f);
        if (code < 0) {
            f->error_code = code;
            return 0;
        }
    }
    if (f->base_memfile != nullptr || f->log_curr_blk->phys_blk->data_limit != nullptr) {
        // Instances only read, and compressed blocks are never rewritten.
        f->error_code = qm_error_ioerror;
        return 0;
    }
    if (f->log_curr_blk->link != nullptr) {
        qm_lprintf(f->memory, " Write file truncate -- need to free physical blocks.\n");
    }
    const byte *src = static_cast<const byte *>(data);
    uint done = 0;
    while (done < len) {
        // A new block is made only when there are more bytes to store, so a file of exactly one
        // block's length has no empty block behind it.
        if (f->pdata == f->pblock + MEMFILE_DATA_SIZE) {
            const int code = f->log_curr_blk->link != nullptr ? step_block(f) : memfile_new_blk(f);
            if (code < 0) {
                f->error_code = code;
                break;
            }
            // A 1 is no failure: it is recorded for memfile_ferror_code and the write goes on.
            if (code > 0)
                f->error_code = code;
            // After a step into an existing compressed block, pdata points into a raw buffer;
            // bytes stored there would never reach the file.
            if (f->log_curr_blk->phys_blk->data_limit != nullptr) {
                f->error_code = qm_error_ioerror;
                break;
            }
        }
        const uint room = (uint)(f->pblock + MEMFILE_DATA_SIZE - f->pdata);
        const uint move = len - done < room ? len - done : room;
        std::memcpy(f->pdata, src + done, move);
        f->pdata += move;
        done += move;
        f->log_curr_pos += move;
    }
    // The file ends where the last write ended, so writing after a seek backwards shortens it. On
    // failure the length covers the bytes stored so far, and the count returned falls short of
    // len.
    f->log_length = f->log_curr_pos;
    return (int)done;
}

int memfile_fread_chars(void *data, uint len, clist_file_ptr cf)
{
    MEMFILE *f = mf(cf);
    const std::int64_t left = f->log_length - f->log_curr_pos;
    // With 10 bytes left, a request for 100 reads 10. Reaching the end gives a short count and
    // leaves error_code as it is.
    uint count = left < (std::int64_t)len ? (uint)(left > 0 ? left : 0) : len;
    byte *dst = static_cast<byte *>(data);
    uint done = 0;
    while (done < count) {
        if (f->pdata == f->pblock + MEMFILE_DATA_SIZE) {
            // Bytes remain by the length, yet the chain has ended: that is an error and not an end
            // of file.
            const int code = f->log_curr_blk->link != nullptr ? step_block(f) : qm_error_ioerror;
            if (code < 0) {
                f->error_code = code;
                break;
            }
        }
        const uint room = (uint)(f->pblock + MEMFILE_DATA_SIZE - f->pdata);
        const uint move = count - done < room ? count - done : room;
        std::memcpy(dst + done, f->pdata, move);
        f->pdata += move;
        done += move;
        f->log_curr_pos += move;
    }
    return (int)done;
}

int memfile_set_memory_warning(clist_file_ptr cf, int bytes_left)
{
    MEMFILE *f = mf(cf);
    const int logs = bytes_left > 0 ? (int)(((std::int64_t)bytes_left + MEMFILE_DATA_SIZE - 1) /
                                            MEMFILE_DATA_SIZE)
                                    : 0;
    // One block more than the data need, and another for the first raw buffer if none exists yet.
    // For one byte more than a full block, logs is 2 and physs is 3 or 4. With bytes_left at 0 or
    // below, both are 0 and the reserve is given back.
    const int physs = bytes_left > 0 ? logs + 1 + (f->raw_head == nullptr ? 1 : 0) : 0;
    f->error_code = 0;
    while (f->reserve_log_count > logs) {
        LOG_MEMFILE_BLK *b = f->reserve_log_chain;
        f->reserve_log_chain = b->link;
        --f->reserve_log_count;
        qm_free_object(f->data_memory, b, "memfile_set_block_size");
    }
    while (f->reserve_log_count < logs) {
        LOG_MEMFILE_BLK *b =
            (LOG_MEMFILE_BLK *)qm_alloc_bytes(f->data_memory, sizeof *b, "memfile_set_block_size");
        // Blocks gathered so far stay in the reserve and are counted, so a later call goes on from
        // there.
        if (b == nullptr)
            qm_return_error(qm_error_VMerror);
        b->link = f->reserve_log_chain;
        f->reserve_log_chain = b;
        ++f->reserve_log_count;
    }
    while (f->reserve_phys_count > physs) {
        PHYS_MEMFILE_BLK *b = f->reserve_phys_chain;
        f->reserve_phys_chain = b->link;
        --f->reserve_phys_count;
        qm_free_object(f->data_memory, b, "memfile_set_block_size");
    }
    while (f->reserve_phys_count < physs) {
        PHYS_MEMFILE_BLK *b = (PHYS_MEMFILE_BLK *)qm_alloc_bytes(f->data_memory, reserve_phys_size,
                                                                 "memfile_set_block_size");
        if (b == nullptr)
            qm_return_error(qm_error_VMerror);
        b->link = f->reserve_phys_chain;
        f->reserve_phys_chain = b;
        ++f->reserve_phys_count;
    }
    return 0;
}

int memfile_ferror_code(clist_file_ptr cf) { return mf(cf)->error_code; }

std::int64_t memfile_ftell(clist_file_ptr cf) { return mf(cf)->log_curr_pos; }

void memfile_rewind(clist_file_ptr cf, bool discard_data, const char *)
{
    MEMFILE *f = mf(cf);
    if (discard_data) {
        if (f->openlist != nullptr || f->base_memfile != nullptr) {
            char buf[CLIST_FNAME_SIZE];
            qm_lprintf(f->memory,
                       "memfile_rewind(%s) with discard_data=true failed: ", name_of(f, buf));
            f->error_code = qm_error_ioerror;
            return;
        }
        memfile_free_mem(f);
        const int code = memfile_init_empty(f);
        if (code < 0)
            f->error_code = code;
        return;
    }
    // The contents and the length are kept. A write that follows, however, starts at position 0
    // and therefore replaces them.
    f->log_curr_blk = f->log_head;
    f->log_curr_index = 0;
    f->log_curr_pos = 0;
    const int code = memfile_get_pdata(f);
    if (code < 0)
        f->error_code = code;
}

int memfile_fseek(clist_file_ptr cf, std::int64_t offset, int whence, const char *)
{
    MEMFILE *f = mf(cf);
    std::int64_t target;
    switch (whence) {
    case 0:
        target = offset;
        break;
    case 1:
        target = f->log_curr_pos + offset;
        break;
    case 2:
        target = f->log_length;
        break;
    default:
        qm_return_error(qm_error_unknownerror);
    }
    // The end itself is a valid target, anything beyond it is not. A refused seek leaves the
    // position unchanged.
    if (target < 0 || target > f->log_length)
        qm_return_error(qm_error_unknownerror);
    std::int64_t block = target / MEMFILE_DATA_SIZE;
    std::int64_t in_block = target % MEMFILE_DATA_SIZE;
    // In a file of two full blocks, a seek to its end gives block 2, offset 0, which doesn't
    // exist. It becomes block 1 with pdata one past its last byte, the same state that writing up
    // to there leaves.
    if (block > 0 && in_block == 0 && target == f->log_length) {
        // The end of a file of whole blocks: the end of its last block.
        --block;
        in_block = MEMFILE_DATA_SIZE;
    }
    // The chain is linked forwards only, so going back means starting again from the head.
    if (block < f->log_curr_index) {
        f->log_curr_blk = f->log_head;
        f->log_curr_index = 0;
    }
    while (f->log_curr_index < block && f->log_curr_blk->link != nullptr) {
        f->log_curr_blk = f->log_curr_blk->link;
        ++f->log_curr_index;
    }
    const int code = memfile_get_pdata(f);
    if (code < 0)
        return code;
    f->log_curr_pos = target;
    // Must follow memfile_get_pdata, which chooses pblock and sets pdata to the start of the
    // block.
    f->pdata = f->pblock + in_block;
    return 0;
}

// Filled in by position, so the order must follow the members of clist_io_procs.
const clist_io_procs clist_io_procs_memory_global = {
    memfile_fopen,        memfile_fclose,      memfile_unlink,
    memfile_fwrite_chars, memfile_fread_chars, memfile_set_memory_warning,
    memfile_ferror_code,  memfile_ftell,       memfile_rewind,
    memfile_fseek};

}  // namespace

int qm_qxclmem_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::clist_io_memory, &clist_io_procs_memory_global);
}

const clist_io_procs *clist_io_procs_memory(const qm_memory_t *mem)
{
    return qm_lib_service(mem, &qm_lib_ctx::clist_io_memory);
}

// Takes effect the next time a block fills up. Raising it doesn't stop a file that is already
// compressing.
void memfile_set_compress_threshold(clist_file_ptr cf, std::uint64_t bytes)
{
    mf(cf)->compress_threshold = bytes;
}

// True from the start of compression until the file is emptied. A reading instance gives false
// even when its base is compressed, since the flag belongs to the writer.
bool memfile_is_compressing(clist_file_ptr cf) { return mf(cf)->compressor_initialized; }

// For a reading instance this covers just its raw buffers; the shared blocks are counted in the
// base.
std::uint64_t memfile_total_space(clist_file_ptr cf) { return mf(cf)->total_space; }
