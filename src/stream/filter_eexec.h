// The Type 1 cipher (eexec and charstring encryption) over buffers, and the
// eexecEncode and eexecDecode filters built on it.
#pragma once

#include <cstdint>

#include "stream/stream.h"

// The starting keys of the two uses of the cipher.
inline constexpr std::uint16_t crypt_eexec_seed = 55665;
inline constexpr std::uint16_t crypt_charstring_seed = 4330;

// Encrypts or decrypts len bytes from src into dst (which may be the same
// buffer), updating *pstate to the state after the last byte; result 0.
int qm_type1_encrypt(byte *dst, const byte *src, uint len, std::uint16_t *pstate);
int qm_type1_decrypt(byte *dst, const byte *src, uint len, std::uint16_t *pstate);

struct stream_exE_state {
    stream_state common;
    std::uint16_t cstate;
};

struct stream_exD_state {
    stream_state common;
    std::uint16_t cstate;
    int binary;             // -1 not yet known, 0 hexadecimal, 1 binary
    int lenIV;              // leading plain bytes to discard
    bool pfb_source;        // the source is a PFBDecode stream (a flag, not a
                            // pointer: the collector moves stream states)
    bool keep_spaces;       // do not skip white space before the data
    int odd;                // pending hexadecimal digit, -1 when none
    long hex_left;          // source bytes still to be read as hexadecimal
    int skip;               // decrypted bytes still to be discarded
    bool is_leading_space;  // the hexadecimal decoder is at the start of a run
    int last_byte;          // the last source byte consumed, -1 before any
};

extern const qm_memory_struct_type_t st_exE_state;
extern const qm_memory_struct_type_t st_exD_state;
extern const stream_template s_exE_template;
extern const stream_template s_exD_template;

// Encrypts every byte written; adds nothing before the data.
int s_exE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
// lenIV 4, binary detection on, no PFB source, the largest hex_left.
void s_exD_set_defaults(stream_state *st);
int s_exD_init(stream_state *st);
// Decides binary or hexadecimal on the first call (after leading white space
// unless keep_spaces or a PFB source), decrypts and drops the first lenIV
// plain bytes.
int s_exD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
