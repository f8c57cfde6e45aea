/*
 * Feeds the source's bytes to a JBIG2 decoding context and hands out the finished page with its
 * bits inverted. Shared segments are parsed beforehand into a global context, which
 * s_jbig2decode_set_global_data attaches to the state; that has to come after the defaults, which
 * clear it, and before init, which passes it to the decoder. Fatal decoder messages reach the
 * process procedure through the state's error field. Release frees the decoding context, whether
 * it runs at close or from the finaliser.
 */
#include "stream/filter_jbig2.h"

#include <cstddef>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"

namespace {

inline stream_jbig2decode_state *jbig2(stream_state *st)
{
    return s_state_as<stream_jbig2decode_state>(st);
}

// Only global_struct is traced. Keeping that object alive keeps global_ctx usable, since its
// finaliser is what frees the context.
const qm_ptr_element_t jbig2_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(stream_jbig2decode_state, global_struct)}};
const qm_struct_ptr_table_t jbig2_ptr_table = {1, 0, nullptr, jbig2_ptrs};

// The decoder's own memory is never collected.
qm_memory_t *decoder_memory(qm_memory_t *mem)
{
    return mem->non_gc_memory != nullptr ? mem->non_gc_memory : mem;
}

// The decoding context lives outside VM: a filter dropped without being
// closed (by restore or the collector) frees it here.
void jbig2decode_finalize(void *obj) { s_jbig2decode_release(static_cast<stream_state *>(obj)); }

}  // namespace

const qm_memory_struct_type_t st_jbig2decode_state =
    qm_st_basic(sizeof(stream_jbig2decode_state), "jbig2decode filter state", &jbig2_ptr_table,
                jbig2decode_finalize);
const qm_memory_struct_type_t st_jbig2_global_data_t = qm_st_simple(
    sizeof(jbig2globaldata), "jbig2decode parsed global context", jbig2_global_data_finalize);

const stream_template s_jbig2decode_template = {&st_jbig2decode_state,
                                                s_jbig2decode_init,
                                                s_jbig2decode_process,
                                                1,
                                                1,
                                                s_jbig2decode_release,
                                                s_jbig2decode_set_defaults,
                                                nullptr};

void jbig2_global_data_finalize(void *obj)
{
    jbig2globaldata *gd = static_cast<jbig2globaldata *>(obj);
    s_jbig2decode_free_global_data(gd->gctx);
    gd->gctx = nullptr;
}

void s_jbig2decode_set_global_data(stream_jbig2decode_state *ss, jbig2globaldata *gd)
{
    ss->global_struct = gd;
    ss->global_ctx = gd != nullptr ? gd->gctx : nullptr;
}

int s_jbig2decode_make_global_data(qm_memory_t *mem, const byte *data, uint length,
                                   qx_jbig2_global_ctx **pctx)
{
    *pctx = nullptr;
    if (length == 0)
        return 0;
    // No state is passed as message data, so a fatal message here is only printed, and failure is
    // recognised by the result of qx_jbig2_data_in.
    qx_jbig2_ctx *ctx =
        qx_jbig2_ctx_new(decoder_memory(mem), nullptr, s_jbig2decode_error, nullptr);
    if (ctx == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = qx_jbig2_data_in(ctx, data, length);
    if (code < 0) {
        qx_jbig2_ctx_free(ctx);
        return code;
    }
    *pctx = qx_jbig2_make_global_ctx(ctx);
    return 0;
}

void s_jbig2decode_free_global_data(qx_jbig2_global_ctx *gctx) { qx_jbig2_global_ctx_free(gctx); }

int s_jbig2decode_error(void *data, const char *msg, int severity, long segment)
{
    if (severity != qx_jbig2_severity_fatal)
        return 0;
    stream_jbig2decode_state *ss = static_cast<stream_jbig2decode_state *>(data);
    char seg[32] = "";
    // A segment of -1 leaves seg empty. The longest text, with 16 hexadecimal digits, takes 29
    // bytes including its zero.
    if (segment != -1)
        std::snprintf(seg, sizeof seg, "(segment 0x%02lx)", segment);
    const qm_memory_t *mem = ss != nullptr ? ss->common.memory : nullptr;
    if (mem != nullptr)
        errprintf(mem, "jbig2dec %s %s %s\n", "FATAL ERROR decoding image:", msg, seg);
    else
        errprintf_nomem("jbig2dec %s %s %s\n", "FATAL ERROR decoding image:", msg, seg);
    if (ss != nullptr)
        ss->error = qm_error_ioerror;
    return qm_error_ioerror;
}

void s_jbig2decode_set_defaults(stream_state *st)
{
    stream_jbig2decode_state *ss = jbig2(st);
    ss->global_struct = nullptr;
    ss->global_ctx = nullptr;
    // Release tests this pointer, so a state dropped before init can still be finalised.
    ss->decode_ctx = nullptr;
    ss->image = {};
    ss->offset = 0;
    ss->error = 0;
    ss->page_completed = false;
}

int s_jbig2decode_init(stream_state *st)
{
    stream_jbig2decode_state *ss = jbig2(st);
    ss->decode_ctx =
        qx_jbig2_ctx_new(decoder_memory(st->memory), ss->global_ctx, s_jbig2decode_error, ss);
    ss->image = {};
    ss->offset = 0;
    ss->error = 0;
    ss->page_completed = false;
    if (ss->decode_ctx == nullptr)
        qm_return_error(qm_error_VMerror);
    return 0;
}

void s_jbig2decode_release(stream_state *st)
{
    stream_jbig2decode_state *ss = jbig2(st);
    if (ss->decode_ctx != nullptr) {
        // The state may have moved since the last call, so the message pointer is renewed before
        // the decoder is used again. The page goes back before its context is freed, and clearing
        // decode_ctx makes a second release do nothing.
        qx_jbig2_set_message_data(ss->decode_ctx, ss);
        qx_jbig2_release_page(ss->decode_ctx, &ss->image);
        qx_jbig2_ctx_free(ss->decode_ctx);
        ss->decode_ctx = nullptr;
    }
}

int s_jbig2decode_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                          bool last)
{
    stream_jbig2decode_state *ss = jbig2(st);
    if (ss->decode_ctx == nullptr)
        return ERRC;
    // The collector may have moved the state since the last call.
    qx_jbig2_set_message_data(ss->decode_ctx, ss);
    size_t in = size_t(pr->limit - pr->ptr);
    if (in > 0) {
        qx_jbig2_data_in(ss->decode_ctx, pr->ptr + 1, in);
        pr->ptr = pr->limit;
    }
    // Embedded streams often end without an end-of-page segment.
    if (last && !ss->page_completed) {
        ss->page_completed = true;
        qx_jbig2_complete_page(ss->decode_ctx);
    }
    // Tested only after the page has been completed, so that a fatal message from that step counts
    // as well as one from reading the data.
    if (ss->error != 0)
        return ERRC;
    if (pw->ptr >= pw->limit)
        return 1;
    // A page is fetched once and stays in image after its last byte, so later calls copy nothing
    // and return 0.
    if (ss->image.library_page == nullptr) {
        if (!qx_jbig2_page_out(ss->decode_ctx, &ss->image))
            return 0;
        ss->offset = 0;
    }
    long size = long(ss->image.stride) * long(ss->image.height);
    long n = size - ss->offset;
    long room = long(pw->limit - pw->ptr);
    if (n > room)
        n = room;
    const byte *src = ss->image.data + ss->offset;
    byte *dst = pw->ptr + 1;
    // Padding at the row ends is inverted too. Stride 2 and height 3 make 6 bytes: with room for
    // 4, the first call returns 1, and the next copies 2 and returns 0.
    for (long i = 0; i < n; ++i)
        dst[i] = byte(~src[i]);
    pw->ptr += n;
    ss->offset += n;
    return ss->offset < size ? 1 : 0;
}
