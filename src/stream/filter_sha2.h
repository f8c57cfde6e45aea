// SHA-256, SHA-384 and SHA-512 (FIPS 180-2) and the SHA256Encode filter that
// turns all bytes written to it into their 32-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/stream.h"

inline constexpr int SHA256_BLOCK_LENGTH = 64;
inline constexpr int SHA256_DIGEST_LENGTH = 32;
inline constexpr int SHA256_DIGEST_STRING_LENGTH = 65;
inline constexpr int SHA384_BLOCK_LENGTH = 128;
inline constexpr int SHA384_DIGEST_LENGTH = 48;
inline constexpr int SHA384_DIGEST_STRING_LENGTH = 97;
inline constexpr int SHA512_BLOCK_LENGTH = 128;
inline constexpr int SHA512_DIGEST_LENGTH = 64;
inline constexpr int SHA512_DIGEST_STRING_LENGTH = 129;

struct SHA256_CTX {
    uint32_t state[8];
    uint64_t bitcount;
    byte buffer[SHA256_BLOCK_LENGTH];
};
struct SHA512_CTX {
    uint64_t state[8];
    uint64_t bitcount[2];  // low word first
    byte buffer[SHA512_BLOCK_LENGTH];
};
typedef SHA512_CTX SHA384_CTX;

// Init does nothing for a NULL context. Final writes the digest most
// significant byte first (nothing for a NULL digest) and wipes the context.
// End finishes into a buffer of 2 * digest length + 1 bytes as lower-case hex
// with a NUL (only wipes the context for a NULL buffer) and returns buffer.
// Data is Init, Update and End in one call.
void SHA256_Init(SHA256_CTX *ctx);
void SHA256_Update(SHA256_CTX *ctx, const byte *data, size_t len);
void SHA256_Final(byte digest[SHA256_DIGEST_LENGTH], SHA256_CTX *ctx);
char *SHA256_End(SHA256_CTX *ctx, char buffer[SHA256_DIGEST_STRING_LENGTH]);
char *SHA256_Data(const byte *data, size_t len, char buffer[SHA256_DIGEST_STRING_LENGTH]);

void SHA384_Init(SHA384_CTX *ctx);
void SHA384_Update(SHA384_CTX *ctx, const byte *data, size_t len);
void SHA384_Final(byte digest[SHA384_DIGEST_LENGTH], SHA384_CTX *ctx);
char *SHA384_End(SHA384_CTX *ctx, char buffer[SHA384_DIGEST_STRING_LENGTH]);
char *SHA384_Data(const byte *data, size_t len, char buffer[SHA384_DIGEST_STRING_LENGTH]);

void SHA512_Init(SHA512_CTX *ctx);
void SHA512_Update(SHA512_CTX *ctx, const byte *data, size_t len);
// Pads the message and processes the last block(s); the state then holds the digest.
void SHA512_Last(SHA512_CTX *ctx);
void SHA512_Final(byte digest[SHA512_DIGEST_LENGTH], SHA512_CTX *ctx);
char *SHA512_End(SHA512_CTX *ctx, char buffer[SHA512_DIGEST_STRING_LENGTH]);
char *SHA512_Data(const byte *data, size_t len, char buffer[SHA512_DIGEST_STRING_LENGTH]);

struct stream_SHA256E_state {
    stream_state common;
    SHA256_CTX sha256;
};

extern const qm_memory_struct_type_t st_SHA256E_state;
extern const stream_template s_SHA256E_template;

int s_SHA256E_init(stream_state *st);
int s_SHA256E_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
// A write stream over the caller's buffer (at least 32 bytes): after it is
// closed the buffer begins with the digest. NULL on failure.
stream *s_SHA256E_make_stream(qm_memory_t *mem, byte *digest, uint digest_size);
