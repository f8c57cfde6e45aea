/*
 * Runs zlib's deflate and inflate over a dynamic state that holds the z_stream and a list of the
 * memory blocks zlib has asked for. zlib calls back into s_zlib_alloc and s_zlib_free, which find
 * the state through the opaque pointer and keep the list current. The order is: allocate the
 * state, initialise one direction, make data calls, end that direction, free the state. The data
 * calls load the caller's pointers and counts into the z_stream and store them back afterwards,
 * and map reduces zlib's codes to the results in the header. The one-shot uncompress uses no
 * dynamic state, so its memory is not recorded in a list.
 */
#include "stream/zlib_glue.h"

#include <zlib.h>

#include <cstddef>
#include <cstring>

#include "base/lib_ctx.h"

// One block given to zlib.
struct zlib_block_t {
    void *data;
    zlib_block_t *next;
    zlib_block_t *prev;
};

// zstate.opaque points back at this structure, so it must stay at one address; that is why it is
// allocated as immovable.
struct zlib_dynamic_state_s {
    qm_memory_t *memory;   // where zlib's blocks come from
    zlib_block_t *blocks;  // newest first
    z_stream zstate;
};

namespace {

const qm_ptr_element_t block_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(zlib_block_t, data)},
    {qm_ptr_kind_struct, offsetof(zlib_block_t, next)},
    {qm_ptr_kind_struct, offsetof(zlib_block_t, prev)},
};
const qm_struct_ptr_table_t block_ptr_table = {3, 0, nullptr, block_ptrs};
// The pointers inside zstate are not listed here; what zlib allocated is reached through blocks
// instead.
const qm_ptr_element_t dynamic_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(zlib_dynamic_state_s, blocks)}};
const qm_struct_ptr_table_t dynamic_ptr_table = {1, 0, nullptr, dynamic_ptrs};

int map(const zlib_dynamic_state_t *zds, int code)
{
    if (code == Z_OK)
        return qx_zlib_ok;
    if (code == Z_STREAM_END)
        return qx_zlib_stream_end;
    // zlib reports all damaged data with the same code, so the message text is what tells a failed
    // checksum from other damage.
    if (code == Z_DATA_ERROR && zds->zstate.msg &&
        std::strcmp(zds->zstate.msg, "incorrect data check") == 0)
        return qx_zlib_data_check;
    return qx_zlib_error;
}

}  // namespace

const qm_memory_struct_type_t st_zlib_block =
    qm_st_basic(sizeof(zlib_block_t), "zlib_block_t", &block_ptr_table);
const qm_memory_struct_type_t st_zlib_dynamic_state =
    qm_st_basic(sizeof(zlib_dynamic_state_s), "zlib_dynamic_state", &dynamic_ptr_table);

void *s_zlib_alloc(void *opaque, unsigned items, unsigned size)
{
    auto *zds = static_cast<zlib_dynamic_state_t *>(opaque);
    qm_memory_t *mem = zds->memory;
    auto *block = static_cast<zlib_block_t *>(
        qm_alloc_struct_immovable(mem, &st_zlib_block, "s_zlib_alloc(block)"));
    void *data = qm_alloc_byte_array_immovable(mem, items, size, "s_zlib_alloc(data)");
    // Both allocations are tried before the test, so whichever succeeded is given back. zlib takes
    // the NULL result as out of memory.
    if (block == nullptr || data == nullptr) {
        qm_free_object(mem, data, "s_zlib_alloc(data)");
        qm_free_object(mem, block, "s_zlib_alloc(block)");
        return nullptr;
    }
    block->data = data;
    // A null prev marks the head of the list; s_zlib_free relies on it to know when blocks itself
    // must change.
    block->prev = nullptr;
    block->next = zds->blocks;
    if (zds->blocks)
        zds->blocks->prev = block;
    zds->blocks = block;
    return data;
}

void s_zlib_free(void *opaque, void *address)
{
    auto *zds = static_cast<zlib_dynamic_state_t *>(opaque);
    qm_memory_t *mem = zds->memory;
    qm_free_object(mem, address, "s_zlib_free(data)");
    zlib_block_t *block = zds->blocks;
    // address has already been freed here and is just compared, not read through.
    while (block && block->data != address)
        block = block->next;
    if (block == nullptr) {
        qm_lprintf(mem, "Freeing unrecorded data%s!\n", qm_debug_address(address).text);
        return;
    }
    if (block->next)
        block->next->prev = block->prev;
    if (block->prev)
        block->prev->next = block->next;
    else
        zds->blocks = block->next;
    qm_free_object(mem, block, "s_zlib_free(block)");
}

zlib_dynamic_state_t *s_zlib_alloc_dynamic_state(qm_memory_t *mem)
{
    auto *zds = static_cast<zlib_dynamic_state_t *>(
        qm_alloc_struct_immovable(mem, &st_zlib_dynamic_state, "s_zlib_alloc_dynamic_state"));
    if (zds == nullptr)
        return nullptr;
    zds->memory = mem;
    zds->blocks = nullptr;
    std::memset(&zds->zstate, 0, sizeof(zds->zstate));
    // These three must be set before an init call, because zlib allocates its internal state
    // through them at that point.
    zds->zstate.zalloc = s_zlib_alloc;
    zds->zstate.zfree = s_zlib_free;
    zds->zstate.opaque = zds;
    return zds;
}

void s_zlib_free_dynamic_state(zlib_dynamic_state_t *zds)
{
    if (zds == nullptr)
        return;
    qm_memory_t *mem = zds->memory;
    while (zds->blocks) {  // blocks zlib did not give back
        zlib_block_t *b = zds->blocks;
        // The link is read before the block that holds it is freed. Call the matching end function
        // first: it makes zlib free its memory through zds, which is gone after this.
        zds->blocks = b->next;
        qm_free_object(mem, b->data, "s_zlib_free(data)");
        qm_free_object(mem, b, "s_zlib_free(block)");
    }
    qm_free_object(mem, zds, "s_zlib_free_dynamic_state");
}

int qx_zlib_deflate_init(zlib_dynamic_state_t *zds, int level, int method, int window_bits,
                         int mem_level, int strategy)
{
    return map(zds, deflateInit2(&zds->zstate, level, method, window_bits, mem_level, strategy));
}

int qx_zlib_deflate(zlib_dynamic_state_t *zds, const byte **in, uint *in_count, byte **out,
                    uint *out_count, bool finish)
{
    z_stream &z = zds->zstate;
    z.next_in = const_cast<Bytef *>(*in);
    z.avail_in = *in_count;
    z.next_out = *out;
    z.avail_out = *out_count;
    // With finish set, qx_zlib_ok means that output room ran out before the end; call again with
    // more room until qx_zlib_stream_end. The pointers and counts are stored back whatever the
    // code.
    int code = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    *in = z.next_in;
    *in_count = z.avail_in;
    *out = z.next_out;
    *out_count = z.avail_out;
    return map(zds, code);
}

// Starts a new stream with the same parameters and keeps zlib's memory, so no new init is needed.
int qx_zlib_deflate_reset(zlib_dynamic_state_t *zds)
{
    return map(zds, deflateReset(&zds->zstate));
}
void qx_zlib_deflate_end(zlib_dynamic_state_t *zds) { deflateEnd(&zds->zstate); }

int qx_zlib_inflate_init(zlib_dynamic_state_t *zds, int window_bits)
{
    return map(zds, inflateInit2(&zds->zstate, window_bits));
}

int qx_zlib_inflate(zlib_dynamic_state_t *zds, const byte **in, uint *in_count, byte **out,
                    uint *out_count)
{
    z_stream &z = zds->zstate;
    z.next_in = const_cast<Bytef *>(*in);
    z.avail_in = *in_count;
    z.next_out = *out;
    z.avail_out = *out_count;
    int code = inflate(&z, Z_PARTIAL_FLUSH);
    *in = z.next_in;
    *in_count = z.avail_in;
    *out = z.next_out;
    *out_count = z.avail_out;
    return map(zds, code);
}

int qx_zlib_inflate_reset(zlib_dynamic_state_t *zds)
{
    return map(zds, inflateReset(&zds->zstate));
}
void qx_zlib_inflate_end(zlib_dynamic_state_t *zds) { inflateEnd(&zds->zstate); }

unsigned long qx_zlib_total_in(const zlib_dynamic_state_t *zds) { return zds->zstate.total_in; }

const char *qx_zlib_message(const zlib_dynamic_state_t *zds)
{
    return zds->zstate.msg ? zds->zstate.msg : "";
}

int qx_zlib_uncompress(byte *dest, uint *destlen, const byte *src, uint srclen)
{
    // zlib counts in uLongf, which can be wider than uint, so a local takes its result. On failure
    // *destlen keeps its old value.
    uLongf len = *destlen;
    int zcode = uncompress(dest, &len, src, srclen);
    if (zcode != Z_OK)
        return -2;
    *destlen = static_cast<uint>(len);
    return 0;
}
