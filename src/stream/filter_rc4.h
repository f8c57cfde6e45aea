// RC4 ("Arcfour"): one stream cipher for ArcfourDecode and ArcfourEncode, and
// for callers that encrypt a memory buffer in place.
#pragma once

#include "stream/stream.h"

struct stream_arcfour_state {
    stream_state common;
    int x, y;     // the two indices
    byte S[256];  // the permutation
};

extern const qm_memory_struct_type_t st_arcfour_state;
extern const stream_template s_arcfour_template;

// The key schedule over the key repeated to 256 bytes; rangecheck for a
// length below 1.
int s_arcfour_set_key(stream_arcfour_state *state, const byte *key, int keylength);
// XORs each input byte with the next key-stream byte (encrypts and decrypts).
int s_arcfour_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
// The same over a buffer in place.
void s_arcfour_process_buffer(stream_arcfour_state *state, byte *buf, int buf_size);
