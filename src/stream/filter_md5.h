// MD5 (RFC 1321; the digest itself is base/md5.h): the MD5Encode filter that turns all
// bytes written to it into their 16-byte digest, and the pass-through stream
// that forwards data while digesting it.
#pragma once

#include <cstdint>

#include "base/md5.h"
#include "stream/stream.h"

struct stream_MD5E_state {
    stream_state common;
    qm_md5_state_t md5;
};

extern const qm_memory_struct_type_t st_MD5E_state;
// Digest filter: consumes everything, writes the 16 bytes at the end.
extern const stream_template s_MD5E_template;
// Pass-through: copies the data unchanged and digests it on the way.
extern const stream_template s_MD5C_template;

int s_MD5E_init(stream_state *st);
int s_MD5E_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
int s_MD5C_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);

// A write stream over the caller's buffer (at least 16 bytes): after it is
// closed the buffer begins with the digest of everything written. NULL on
// failure. The caller closes it and frees it with qm_free_object.
stream *s_MD5E_make_stream(qm_memory_t *mem, byte *digest, uint digest_size);
// The same for any digest template whose min_out_size is its digest length
// (cname names the stream and the state).
stream *s_digest_make_stream(qm_memory_t *mem, const stream_template *templat, byte *digest,
                             uint digest_size, client_name_t cname);
// A pass-through write stream in front of target that closes target when it
// closes. NULL on failure. s_close_filters frees it.
stream *s_MD5C_make_stream(qm_memory_t *mem, stream *target);
// The digest of what passed through s so far (the running digest goes on):
// min(size, 16) bytes, the rest folded in by XOR. 0 when s is no MD5C stream.
int s_MD5C_get_digest(stream *s, byte *buf, int size);
