// AES (FIPS 197) and the AESDecode filter: CBC decryption as PDF security
// handlers use it, the first 16 bytes of the data being the initialisation
// vector and the data padded to whole blocks.
#pragma once

#include <cstdint>

#include "stream/stream.h"

inline constexpr int AES_ENCRYPT = 1;
inline constexpr int AES_DECRYPT = 0;

struct aes_context {
    int nr;        // rounds: 10, 12 or 14
    uint32_t *rk;  // the round keys (in buf)
    uint32_t buf[68];
};

// Key schedules for encryption and for decryption (the latter derived from
// the former); keysize in bits: 128, 192 or 256, else rangecheck.
int aes_setkey_enc(aes_context *ctx, const byte *key, int keysize);
int aes_setkey_dec(aes_context *ctx, const byte *key, int keysize);
// One block in the given mode.
void aes_crypt_ecb(aes_context *ctx, int mode, const byte input[16], byte output[16]);
// CBC over whole blocks (length a multiple of 16, else rangecheck); iv becomes
// the last cipher block. input and output may be the same buffer.
int aes_crypt_cbc(aes_context *ctx, int mode, int length, byte iv[16], const byte *input,
                  byte *output);
// CFB-128 over any length; *iv_off is the position within the vector.
int aes_crypt_cfb(aes_context *ctx, int mode, int length, int *iv_off, byte iv[16],
                  const byte *input, byte *output);

struct stream_aes_state {
    stream_state common;
    byte key[32];
    int keylength;     // bytes
    byte iv[16];       // the vector, then the last cipher block
    int initialized;   // the vector has been read
    int padding;       // the last block carries padding to strip
    aes_context *ctx;  // made at the first call
};

extern const qm_memory_struct_type_t st_aes_state;
extern const stream_template s_aes_template;

// Length 1..32 (else rangecheck) and a key present (else invalidaccess).
// The key length is checked for 16, 24 or 32 at the first read.
int s_aes_set_key(stream_aes_state *state, const byte *key, int keylength);
void s_aes_set_padding(stream_aes_state *state, int use_padding);
int s_aes_init(stream_state *st);
int s_aes_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
void s_aes_release(stream_state *st);
