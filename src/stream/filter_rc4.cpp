/*
 * A byte-wise stream cipher whose state is a permutation of 0..255 and two indices.
 * s_arcfour_set_key must run first, as the template has no init function. The stream and buffer
 * entry points then share one loop that advances the state by one step per byte, so successive
 * calls continue the same key stream.
 */
#include "stream/filter_rc4.h"

#include "base/errors.h"

const qm_memory_struct_type_t st_arcfour_state =
    qm_st_simple(sizeof(stream_arcfour_state), "Arcfour filter state");

const stream_template s_arcfour_template = {
    &st_arcfour_state, nullptr, s_arcfour_process, 1, 1, nullptr, nullptr, nullptr};

int s_arcfour_set_key(stream_arcfour_state *state, const byte *key, int keylength)
{
    if (keylength < 1)
        qm_return_error(qm_error_rangecheck);
    byte *S = state->S;
    for (int i = 0; i < 256; ++i)
        S[i] = byte(i);
    uint j = 0;
    for (int i = 0; i < 256; ++i) {
        // Each swap depends on the key and on the swaps before it; shorter keys repeat through the
        // modulo.
        j = (j + S[i] + key[i % keylength]) & 255;
        byte t = S[i];
        S[i] = S[j];
        S[j] = t;
    }
    state->x = state->y = 0;
    return 0;
}

namespace {

// Each input byte is read before its output is stored, so in and out may be the same buffer.
inline void arcfour_run(stream_arcfour_state *ss, const byte *in, byte *out, uint n)
{
    uint x = uint(ss->x), y = uint(ss->y);
    byte *S = ss->S;
    for (uint k = 0; k < n; ++k) {
        x = (x + 1) & 255;
        y = (y + S[x]) & 255;
        byte t = S[x];
        S[x] = S[y];
        S[y] = t;
        out[k] = byte(in[k] ^ S[(S[x] + S[y]) & 255]);
    }
    ss->x = int(x);
    ss->y = int(y);
}

}  // namespace

int s_arcfour_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_arcfour_state *ss = s_state_as<stream_arcfour_state>(st);
    uint in = uint(pr->limit - pr->ptr), room = uint(pw->limit - pw->ptr);
    // The end is reported only once all the input fits in the output.
    int status = in > room ? 1 : last ? EOFC : 0;
    uint n = in < room ? in : room;
    arcfour_run(ss, pr->ptr + 1, pw->ptr + 1, n);
    pr->ptr += n;
    pw->ptr += n;
    return status;
}

void s_arcfour_process_buffer(stream_arcfour_state *state, byte *buf, int buf_size)
{
    // A negative size would become a huge count when converted to uint.
    if (buf_size > 0)
        arcfour_run(state, buf, buf, uint(buf_size));
}
