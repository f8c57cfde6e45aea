#include "stream/jbig2_glue.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <jbig2.h>
}

namespace {

// The library's allocator over a qm_memory_t. Each block carries its size in
// front, for reallocation.
struct glue_allocator {
    Jbig2Allocator base;
    qm_memory_t *mem;
};

constexpr size_t header = 16;

void *glue_alloc(Jbig2Allocator *a, size_t size)
{
    qm_memory_t *mem = reinterpret_cast<glue_allocator *>(a)->mem;
    if (size > UINT32_MAX - header)
        return nullptr;
    byte *p = qm_alloc_bytes_immovable(mem, uint(size + header), "jbig2dec");
    if (p == nullptr)
        return nullptr;
    std::memcpy(p, &size, sizeof size);
    return p + header;
}

void glue_free(Jbig2Allocator *a, void *p)
{
    if (p == nullptr)
        return;
    qm_memory_t *mem = reinterpret_cast<glue_allocator *>(a)->mem;
    qm_free_object(mem, static_cast<byte *>(p) - header, "jbig2dec");
}

void *glue_realloc(Jbig2Allocator *a, void *p, size_t size)
{
    if (p == nullptr)
        return glue_alloc(a, size);
    if (size == 0) {
        glue_free(a, p);
        return nullptr;
    }
    size_t old;
    std::memcpy(&old, static_cast<byte *>(p) - header, sizeof old);
    void *np = glue_alloc(a, size);
    if (np == nullptr)
        return nullptr;
    std::memcpy(np, p, old < size ? old : size);
    glue_free(a, p);
    return np;
}

struct callback_data {
    qx_jbig2_message_proc proc;
    void *data;
};

}  // namespace

// The library's context keeps pointers to both the allocator and the
// callback record, so they live with it in one block; the block is the
// handle of a decoding context.
struct qx_jbig2_ctx {
    glue_allocator alloc;
    callback_data cb;
    Jbig2Ctx *lib;
};

namespace {

typedef qx_jbig2_ctx glue_block;

void glue_message(void *data, const char *msg, Jbig2Severity severity, uint32_t seg_idx)
{
    callback_data *cb = static_cast<callback_data *>(data);
    if (cb == nullptr || cb->proc == nullptr)
        return;
    long segment = seg_idx == JBIG2_UNKNOWN_SEGMENT_NUMBER ? -1 : long(seg_idx);
    cb->proc(cb->data, msg, int(severity), segment);
}

glue_block *block_of(Jbig2Allocator *a) { return reinterpret_cast<glue_block *>(a); }

void free_block(Jbig2Allocator *a)
{
    if (a == nullptr)
        return;
    glue_block *b = block_of(a);
    qm_free_object(b->alloc.mem, b, "qx_jbig2_ctx_new");
}

}  // namespace

qx_jbig2_ctx *qx_jbig2_ctx_new(qm_memory_t *mem, qx_jbig2_global_ctx *global,
                               qx_jbig2_message_proc proc, void *data)
{
    glue_block *b = reinterpret_cast<glue_block *>(
        qm_alloc_bytes_immovable(mem, sizeof(glue_block), "qx_jbig2_ctx_new"));
    if (b == nullptr)
        return nullptr;
    b->alloc.base = {glue_alloc, glue_free, glue_realloc};
    b->alloc.mem = mem;
    b->cb = {proc, data};
    b->lib = jbig2_ctx_new(&b->alloc.base, JBIG2_OPTIONS_EMBEDDED,
                           reinterpret_cast<Jbig2GlobalCtx *>(global), glue_message, &b->cb);
    if (b->lib == nullptr) {
        qm_free_object(mem, b, "qx_jbig2_ctx_new");
        return nullptr;
    }
    return b;
}

void qx_jbig2_ctx_free(qx_jbig2_ctx *ctx)
{
    if (ctx != nullptr)
        free_block(jbig2_ctx_free(ctx->lib));
}

void qx_jbig2_set_message_data(qx_jbig2_ctx *ctx, void *data)
{
    if (ctx != nullptr)
        ctx->cb.data = data;
}

int qx_jbig2_data_in(qx_jbig2_ctx *ctx, const byte *data, size_t size)
{
    return jbig2_data_in(ctx->lib, data, size);
}

int qx_jbig2_complete_page(qx_jbig2_ctx *ctx) { return jbig2_complete_page(ctx->lib); }

bool qx_jbig2_page_out(qx_jbig2_ctx *ctx, qx_jbig2_page *page)
{
    Jbig2Image *im = jbig2_page_out(ctx->lib);
    if (im == nullptr)
        return false;
    page->width = im->width;
    page->height = im->height;
    page->stride = im->stride;
    page->data = im->data;
    page->library_page = im;
    return true;
}

void qx_jbig2_release_page(qx_jbig2_ctx *ctx, qx_jbig2_page *page)
{
    if (page->library_page != nullptr)
        jbig2_release_page(ctx->lib, static_cast<Jbig2Image *>(page->library_page));
    page->library_page = nullptr;
    page->data = nullptr;
}

qx_jbig2_global_ctx *qx_jbig2_make_global_ctx(qx_jbig2_ctx *ctx)
{
    // The library's global context is the decoding context itself; the block
    // stays with it and is freed with it.
    return reinterpret_cast<qx_jbig2_global_ctx *>(jbig2_make_global_ctx(ctx->lib));
}

void qx_jbig2_global_ctx_free(qx_jbig2_global_ctx *global)
{
    if (global != nullptr)
        free_block(jbig2_global_ctx_free(reinterpret_cast<Jbig2GlobalCtx *>(global)));
}
