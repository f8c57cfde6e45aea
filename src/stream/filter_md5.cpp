/*
 * Computes MD5 digests of stream data in two ways: one filter swallows its input and puts out the
 * digest at the end, the other passes data through and keeps a running digest that can be read at
 * any time. Both use the same state and init. The make functions wrap them in write streams, one
 * ending in a caller's buffer and the other in front of a target stream.
 */
#include "stream/filter_md5.h"

#include <cstring>

#include "base/memory.h"

// ---- The filters ----------------------------------------------------------------------

const qm_memory_struct_type_t st_MD5E_state =
    qm_st_simple(sizeof(stream_MD5E_state), "MD5Encode state");

// The 16 is the minimum output size, which s_digest_make_stream also takes as the smallest buffer
// it accepts.
const stream_template s_MD5E_template = {&st_MD5E_state, s_MD5E_init, s_MD5E_process, 1, 16,
                                         nullptr,        nullptr,     nullptr};
const stream_template s_MD5C_template = {&st_MD5E_state, s_MD5E_init, s_MD5C_process, 1,
                                         1024,           nullptr,     nullptr,        nullptr};

namespace {
inline stream_MD5E_state *md5e(stream_state *st) { return s_state_as<stream_MD5E_state>(st); }
}  // namespace

int s_MD5E_init(stream_state *st)
{
    qm_md5_init(&md5e(st)->md5);
    return 0;
}

int s_MD5E_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_MD5E_state *ss = md5e(st);
    int n = int(pr->limit - pr->ptr);
    qm_md5_append(&ss->md5, pr->ptr + 1, n);
    pr->ptr = pr->limit;
    if (!last)
        return 0;
    // The input is already consumed, so a repeated call appends zero bytes and the digest stays
    // right.
    if (pw->limit - pw->ptr < 16)
        return 1;  // the whole digest at the next call
    qm_md5_finish(&ss->md5, pw->ptr + 1);
    pw->ptr += 16;
    return EOFC;
}

int s_MD5C_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    stream_MD5E_state *ss = md5e(st);
    uint in = uint(pr->limit - pr->ptr), room = uint(pw->limit - pw->ptr);
    uint n = in < room ? in : room;
    qm_md5_append(&ss->md5, pr->ptr + 1, int(n));
    if (n > 0)
        std::memcpy(pw->ptr + 1, pr->ptr + 1, n);
    pr->ptr += n;
    pw->ptr += n;
    // Asks for more room only when input remains: with 10 bytes in and room for 4, four are copied
    // and 1 is returned. The digest is not finished here.
    return pw->ptr >= pw->limit && in > n ? 1 : 0;
}

namespace {

// A stand-alone digest stream is its own target, so its flush must not recurse
// into the target, and its close writes the digest at the buffer's start.
int digest_self_close(stream *s)
{
    // Digest whatever is buffered; the pump then empties the buffer.
    int status = s_process_write_buf(s, false);
    if (status < 0)
        return status;
    // Done after the first pass, or buffered bytes would be lost. The last pass then sees no input
    // and writes the digest from the first byte of cbuf.
    s->cursor.p0 = s->cursor.p1 = s_before(s->cbuf);
    status = s_process_write_buf(s, true);
    return status == EOFC ? 0 : status;
}

// The process entry is null here and is filled in from the template for each stream.
const stream_procs digest_self_procs = {
    s_std_noavailable, s_std_noseek, s_std_write_reset, s_std_write_flush, digest_self_close,
    nullptr,           nullptr};

}  // namespace

stream *s_digest_make_stream(qm_memory_t *mem, const stream_template *templat, byte *digest,
                             uint digest_size, client_name_t cname)
{
    // The caller's buffer serves as both work buffer and result, so it must hold a whole digest.
    if (digest == nullptr || digest_size < templat->min_out_size)
        return nullptr;
    stream *s = s_alloc(mem, cname);
    stream_state *ss = s_alloc_state(mem, templat->stype, cname);
    if (s != nullptr && ss != nullptr) {
        ss->templat = templat;
        if (s_init_filter(s, ss, digest, digest_size, nullptr) == 0) {
            // Replaces the whole procedure table, so the process entry has to be set after it.
            s->procs = digest_self_procs;
            s->procs.process = templat->process;
            s->strm = s;
            return s;
        }
    }
    // Reached when either allocation or the setup fails; the digest buffer remains the caller's.
    qm_free_object(mem, ss, cname);
    qm_free_object(mem, s, cname);
    return nullptr;
}

stream *s_MD5E_make_stream(qm_memory_t *mem, byte *digest, uint digest_size)
{
    return s_digest_make_stream(mem, &s_MD5E_template, digest, digest_size, "s_MD5E_make_stream");
}

stream *s_MD5C_make_stream(qm_memory_t *mem, stream *target)
{
    stream *s = s_alloc(mem, "s_MD5E_make_stream");
    stream_state *ss = s_alloc_state(mem, &st_MD5E_state, "s_MD5E_make_stream");
    // This work buffer is allocated for the stream, so the failure path must free it too.
    byte *buf = qm_alloc_bytes(mem, 1024, "s_MD5E_make_stream(buffer)");
    if (s != nullptr && ss != nullptr && buf != nullptr) {
        ss->templat = &s_MD5C_template;
        if (s_init_filter(s, ss, buf, 1024, target) == 0) {
            s->close_strm = true;
            return s;
        }
    }
    qm_free_object(mem, buf, "s_MD5E_make_stream(buffer)");
    qm_free_object(mem, ss, "s_MD5E_make_stream");
    qm_free_object(mem, s, "s_MD5E_make_stream");
    return nullptr;
}

int s_MD5C_get_digest(stream *s, byte *buf, int size)
{
    // Matching the process function proves that the state is of the MD5 type before it is cast.
    // Refusing sizes below 1 also keeps i % n from dividing by zero.
    if (s->procs.process != s_MD5C_process || size < 1)
        return 0;
    // Finishing works on a copy, so the stream can go on digesting. Bytes not yet processed by the
    // stream are not covered.
    qm_md5_state_t copy = md5e(s->state)->md5;
    byte digest[16];
    qm_md5_finish(&copy, digest);
    int n = size < 16 ? size : 16;
    std::memcpy(buf, digest, size_t(n));
    // For size 4, buf[0] becomes digest[0] ^ digest[4] ^ digest[8] ^ digest[12]; from 16 up the
    // loop does nothing.
    for (int i = n; i < 16; ++i)
        buf[i % n] ^= digest[i];
    return n;
}
