/*
 * Adapts zlib compression and decompression to the stream filter protocol. Both directions share
 * one state type and one set of defaults; init allocates the dynamic zlib state, process runs it
 * over the cursors, reset restarts it and release ends and frees it. A null dynamic pointer means
 * that there is no zlib state, which reset and release check. The cursors point one byte before
 * the data, so each process call adds 1 on the way into zlib and subtracts 1 on the way back.
 */
#include "stream/filter_zlib.h"

#include <cstddef>
#include <cstring>

#include "base/lib_ctx.h"

namespace {

inline stream_zlib_state *zs(stream_state *st) { return s_state_as<stream_zlib_state>(st); }

const qm_ptr_element_t zlib_ptrs[] = {{qm_ptr_kind_struct, offsetof(stream_zlib_state, dynamic)}};
const qm_struct_ptr_table_t zlib_ptr_table = {1, 0, nullptr, zlib_ptrs};

int alloc_dynamic(stream_zlib_state *ss)
{
    ss->dynamic = s_zlib_alloc_dynamic_state(ss->common.memory);
    return ss->dynamic ? 0 : -25;
}

// Clearing the pointer makes a second release do nothing.
void free_dynamic(stream_zlib_state *ss)
{
    s_zlib_free_dynamic_state(ss->dynamic);
    ss->dynamic = nullptr;
}

}  // namespace

const qm_memory_struct_type_t st_zlib_state =
    qm_st_basic(sizeof(stream_zlib_state), "zlibEncode/Decode state", &zlib_ptr_table);

// s_zlibD_process compares the start of its input with these bytes and takes a match as empty
// data.
const byte jaws_empty[10] = {0x58, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x0A};

// Must precede init, which reads these parameters. It overwrites dynamic without freeing it, so it
// must not be called on a state that is still initialized.
void s_zlib_set_defaults(stream_state *st)
{
    stream_zlib_state *ss = zs(st);
    ss->windowBits = 15;
    ss->no_wrapper = false;
    ss->level = -1;
    ss->method = 8;
    ss->memLevel = 8;
    ss->strategy = 0;
    ss->dynamic = nullptr;
}

// ---- Encoding --------------------------------------------------------------------

int s_zlibE_init(stream_state *st)
{
    stream_zlib_state *ss = zs(st);
    if (alloc_dynamic(ss) < 0)
        return ERRC;
    // A negative window size is zlib's way of asking for raw deflate data without header and
    // checksum.
    if (qx_zlib_deflate_init(ss->dynamic, ss->level, ss->method,
                             ss->no_wrapper ? -ss->windowBits : ss->windowBits, ss->memLevel,
                             ss->strategy) != qx_zlib_ok) {
        // zlib was not initialized, so only the allocation is undone, without the end call that
        // release makes.
        free_dynamic(ss);
        return ERRC;
    }
    return 0;
}

void s_zlibE_reset(stream_state *st)
{
    stream_zlib_state *ss = zs(st);
    if (ss->dynamic)
        qx_zlib_deflate_reset(ss->dynamic);
}

void s_zlibE_release(stream_state *st)
{
    stream_zlib_state *ss = zs(st);
    if (ss->dynamic) {
        qx_zlib_deflate_end(ss->dynamic);
        free_dynamic(ss);
    }
}

int s_zlibE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_zlib_state *ss = zs(st);
    uint in_count = static_cast<uint>(pr->limit - pr->ptr);
    uint out_count = static_cast<uint>(pw->limit - pw->ptr);
    if (out_count == 0)
        return 1;
    // Without input there is work only at the end, when zlib still has to flush what it holds.
    if (in_count == 0 && !last)
        return 0;
    const byte *in = pr->ptr + 1;
    byte *out = pw->ptr + 1;
    uint in_before = in_count;
    int code = qx_zlib_deflate(ss->dynamic, &in, &in_count, &out, &out_count, last);
    pr->ptr = in - 1;
    pw->ptr = out - 1;
    // With last set, ok means that the stream end has not been written yet, so more output room is
    // requested even if all input is consumed.
    if (code == qx_zlib_ok)
        return out_count == 0 || in_count == in_before || last ? 1 : 0;
    // The end counts as success only if it was asked for and no input is left over.
    if (code == qx_zlib_stream_end)
        return last && in_count == 0 ? 0 : ERRC;
    return ERRC;
}

// ---- Decoding --------------------------------------------------------------------

int s_zlibD_init(stream_state *st)
{
    stream_zlib_state *ss = zs(st);
    if (alloc_dynamic(ss) < 0)
        return ERRC;
    if (qx_zlib_inflate_init(ss->dynamic, ss->no_wrapper ? -ss->windowBits : ss->windowBits) !=
        qx_zlib_ok) {
        free_dynamic(ss);
        return ERRC;
    }
    st->min_left = 1;
    return 0;
}

void s_zlibD_reset(stream_state *st)
{
    stream_zlib_state *ss = zs(st);
    if (ss->dynamic)
        qx_zlib_inflate_reset(ss->dynamic);
}

void s_zlibD_release(stream_state *st)
{
    stream_zlib_state *ss = zs(st);
    if (ss->dynamic) {
        qx_zlib_inflate_end(ss->dynamic);
        free_dynamic(ss);
    }
}

int s_zlibD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    stream_zlib_state *ss = zs(st);
    uint in_count = static_cast<uint>(pr->limit - pr->ptr);
    uint out_count = static_cast<uint>(pw->limit - pw->ptr);
    if (out_count == 0)
        return 1;
    if (in_count == 0)
        return 0;
    // Tested only before inflate has consumed anything, so the same bytes later in the data are
    // not mistaken for the marker. The ten bytes must be available in one call.
    if (qx_zlib_total_in(ss->dynamic) == 0 && in_count >= sizeof(jaws_empty) &&
        std::memcmp(pr->ptr + 1, jaws_empty, sizeof(jaws_empty)) == 0) {
        pr->ptr += sizeof(jaws_empty);
        return EOFC;
    }
    const byte *in = pr->ptr + 1;
    byte *out = pw->ptr + 1;
    uint in_before = in_count;
    int code = qx_zlib_inflate(ss->dynamic, &in, &in_count, &out, &out_count);
    // The cursors are updated before the result is examined, so output produced ahead of an error
    // or the stream end is kept.
    pr->ptr = in - 1;
    pw->ptr = out - 1;
    switch (code) {
    case qx_zlib_ok:
        // Asks for input only if some was consumed and output room remains. With 100 bytes in, 40
        // left and the output full, the result is 1.
        return in_count < in_before && out_count > 0 ? 0 : 1;
    case qx_zlib_stream_end:
        return EOFC;
    // A failed data check ends the data normally after a warning, keeping what was decoded; other
    // errors fail the filter.
    case qx_zlib_data_check:
        errprintf(st->memory, "warning: ignoring zlib error: %s\n", qx_zlib_message(ss->dynamic));
        return EOFC;
    default:
        return ERRC;
    }
}

const stream_template s_zlibE_template = {
    &st_zlib_state,  s_zlibE_init,        s_zlibE_process, 1, 1,
    s_zlibE_release, s_zlib_set_defaults, s_zlibE_reset,
};
const stream_template s_zlibD_template = {
    &st_zlib_state,  s_zlibD_init,        s_zlibD_process, 1, 1,
    s_zlibD_release, s_zlib_set_defaults, s_zlibD_reset,
};
