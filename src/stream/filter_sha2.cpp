/*
 * Computes SHA-256, SHA-384 and SHA-512 digests piece by piece and offers SHA-256 as a stream
 * filter. Update counts the message bits, completes any partial block kept in the context and
 * feeds full blocks to a block function that folds them into the state; Final pads, appends the
 * bit count, writes the state out as bytes and wipes the context. How much of the buffer is in use
 * is derived from the bit count, so the two must change together. SHA-384 runs on the SHA-512 code
 * with another initial state and a shorter output. A context needs Init before its first Update
 * and again after Final.
 */
#include "stream/filter_sha2.h"

#include <cstring>

#include "stream/filter_md5.h"

namespace {

// Entry i is added in round i of sha256_block, so the order matters.
constexpr uint32_t k256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
constexpr uint32_t h256[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};
// Indexed by round in sha512_block, and so shared by SHA-512 and SHA-384.
constexpr uint64_t k512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};
constexpr uint64_t h512[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};
// Apart from the digest length, this initial state is all that separates SHA-384 from SHA-512.
constexpr uint64_t h384[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
};

// Rotates right. n must lie in 1..31 here and in 1..63 for ror64: at 0 the left shift would equal
// the word width, which is undefined.
inline uint32_t ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Folds one 64-byte block into h: 16 message words are expanded to 64, eight working variables
// pass through 64 rounds, and the result is added to the previous state. The sums are meant to
// wrap modulo 2^32, so the words must stay exactly 32 bits wide.
void sha256_block(uint32_t h[8], const byte *p)
{
    uint32_t w[64];
    // Assembles words most significant byte first on any host, without requiring p to be aligned:
    // bytes 01 02 03 04 give 0x01020304. Each byte is widened before its shift, since as a plain
    // int a shift by 24 could reach the sign bit.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
               uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
    // Each word needs earlier ones, so the array fills in ascending order: w[16] comes from w[0],
    // w[1], w[9] and w[14].
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = ror32(w[i - 15], 7) ^ ror32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = ror32(w[i - 2], 17) ^ ror32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = hh + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + ((e & f) ^ (~e & g)) +
                      k256[i] + w[i];
        uint32_t t2 = (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The variables move along from last to first, so each takes its neighbour's old value; t1
        // and t2 are computed beforehand because they read the values being overwritten.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains this block to the ones before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

// Follows the scheme of sha256_block with a 128-byte block, 64-bit words and 80 rounds. The
// rotation and shift counts are its own and cannot be exchanged with the 32-bit ones.
void sha512_block(uint64_t h[8], const byte *p)
{
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) {
        uint64_t v = 0;
        // Earlier bytes move up as later ones arrive, so the first of the eight ends in the top
        // byte of the word.
        for (int j = 0; j < 8; ++j)
            v = v << 8 | p[8 * i + j];
        w[i] = v;
    }
    for (int i = 16; i < 80; ++i) {
        uint64_t s0 = ror64(w[i - 15], 1) ^ ror64(w[i - 15], 8) ^ (w[i - 15] >> 7);
        uint64_t s1 = ror64(w[i - 2], 19) ^ ror64(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 80; ++i) {
        uint64_t t1 = hh + (ror64(e, 14) ^ ror64(e, 18) ^ ror64(e, 41)) + ((e & f) ^ (~e & g)) +
                      k512[i] + w[i];
        uint64_t t2 = (ror64(a, 28) ^ ror64(a, 34) ^ ror64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

// Writes two characters per byte, high half first (0xa5 becomes "a5"), and a NUL at buffer[2 * n].
// The buffer therefore needs 2 * n + 1 bytes, 65 for a SHA-256 digest.
char *hex_end(const byte *digest, int n, char *buffer)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < n; ++i) {
        buffer[2 * i] = hex[digest[i] >> 4];
        buffer[2 * i + 1] = hex[digest[i] & 15];
    }
    buffer[2 * n] = 0;
    return buffer;
}

// Wipes a context so that no trace of the message stays in memory.
template <class T>
void wipe(T *ctx)
{
    // Writes through a volatile pointer must be carried out; plain stores to an object that is
    // about to go out of scope could be optimized away.
    volatile byte *p = reinterpret_cast<volatile byte *>(ctx);
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = 0;
}

}  // namespace

// ---- SHA-256 -----------------------------------------------------------------------------

void SHA256_Init(SHA256_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    std::memcpy(ctx->state, h256, sizeof h256);
    ctx->bitcount = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void SHA256_Update(SHA256_CTX *ctx, const byte *data, size_t len)
{
    // An empty update leaves the count and buffer as they are; s_SHA256E_process relies on this
    // when it is called without new input.
    if (ctx == nullptr || data == nullptr || len == 0)
        return;
    // Bytes already waiting in the buffer, 0..63. This must be read before the count grows. With
    // 60 waiting and 10 arriving, 4 complete the block and the other 6 start the next one.
    size_t used = size_t(ctx->bitcount >> 3) % SHA256_BLOCK_LENGTH;
    ctx->bitcount += uint64_t(len) << 3;
    if (used > 0) {
        size_t take = SHA256_BLOCK_LENGTH - used;
        // When len equals take the block is complete and is processed below, so the buffer is
        // never left full between calls.
        if (len < take) {
            std::memcpy(ctx->buffer + used, data, len);
            return;
        }
        std::memcpy(ctx->buffer + used, data, take);
        sha256_block(ctx->state, ctx->buffer);
        data += take;
        len -= take;
    }
    // Whole blocks are hashed straight from the caller's memory; only the remainder is copied.
    for (; len >= SHA256_BLOCK_LENGTH; data += SHA256_BLOCK_LENGTH, len -= SHA256_BLOCK_LENGTH)
        sha256_block(ctx->state, data);
    if (len > 0)
        std::memcpy(ctx->buffer, data, len);
}

void SHA256_Final(byte digest[SHA256_DIGEST_LENGTH], SHA256_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    if (digest != nullptr) {
        uint64_t bits = ctx->bitcount;
        size_t used = size_t(bits >> 3) % SHA256_BLOCK_LENGTH;
        // The marker byte always fits, because at most 63 bytes are waiting.
        ctx->buffer[used++] = 0x80;
        // The last 8 bytes of the final block are reserved for the length. A 55-byte message
        // reaches used = 56 and still fits in one block; a 56-byte message reaches 57, so this
        // block is filled with zeros and the length goes into another.
        if (used > SHA256_BLOCK_LENGTH - 8) {
            std::memset(ctx->buffer + used, 0, SHA256_BLOCK_LENGTH - used);
            sha256_block(ctx->state, ctx->buffer);
            used = 0;
        }
        std::memset(ctx->buffer + used, 0, SHA256_BLOCK_LENGTH - 8 - used);
        // Stores the message length in bits, without the padding, most significant byte first. A
        // 3-byte message has 24 bits, so the last byte of the block is 0x18.
        for (int i = 0; i < 8; ++i)
            ctx->buffer[SHA256_BLOCK_LENGTH - 1 - i] = byte(bits >> (8 * i));
        sha256_block(ctx->state, ctx->buffer);
        // Takes four bytes from each state word, highest first: digest[5] is state[1] >> 16.
        for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i)
            digest[i] = byte(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
    }
    // Done for a NULL digest as well, so a computation can be abandoned through this call.
    wipe(ctx);
}

char *SHA256_End(SHA256_CTX *ctx, char buffer[SHA256_DIGEST_STRING_LENGTH])
{
    if (buffer == nullptr) {
        wipe(ctx);
        return buffer;
    }
    byte digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, ctx);
    hex_end(digest, SHA256_DIGEST_LENGTH, buffer);
    // Passing the address of the array keeps its type, so sizeof in wipe covers the whole digest
    // and not just a pointer.
    wipe(&digest);
    return buffer;
}

char *SHA256_Data(const byte *data, size_t len, char buffer[SHA256_DIGEST_STRING_LENGTH])
{
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data, len);
    return SHA256_End(&ctx, buffer);
}

// ---- SHA-512 and SHA-384 ------------------------------------------------------------------

void SHA512_Init(SHA512_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    std::memcpy(ctx->state, h512, sizeof h512);
    ctx->bitcount[0] = ctx->bitcount[1] = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void SHA512_Update(SHA512_CTX *ctx, const byte *data, size_t len)
{
    if (ctx == nullptr || data == nullptr || len == 0)
        return;
    size_t used = size_t(ctx->bitcount[0] >> 3) % SHA512_BLOCK_LENGTH;
    uint64_t add = uint64_t(len) << 3;
    ctx->bitcount[0] += add;
    // An unsigned sum smaller than one of its terms has wrapped, so a carry goes into the high
    // word.
    if (ctx->bitcount[0] < add)
        ctx->bitcount[1]++;
    // Adds the top three bits of len that the shift by 3 pushed out of the low word.
    ctx->bitcount[1] += uint64_t(len) >> 61;
    if (used > 0) {
        size_t take = SHA512_BLOCK_LENGTH - used;
        if (len < take) {
            std::memcpy(ctx->buffer + used, data, len);
            return;
        }
        std::memcpy(ctx->buffer + used, data, take);
        sha512_block(ctx->state, ctx->buffer);
        data += take;
        len -= take;
    }
    for (; len >= SHA512_BLOCK_LENGTH; data += SHA512_BLOCK_LENGTH, len -= SHA512_BLOCK_LENGTH)
        sha512_block(ctx->state, data);
    if (len > 0)
        std::memcpy(ctx->buffer, data, len);
}

// Works like the padding in SHA256_Final but reserves 16 bytes for a 128-bit length. ctx must not
// be NULL, and the context is neither written out nor wiped here; sha512_out takes care of both.
void SHA512_Last(SHA512_CTX *ctx)
{
    size_t used = size_t(ctx->bitcount[0] >> 3) % SHA512_BLOCK_LENGTH;
    ctx->buffer[used++] = 0x80;
    // A 111-byte message still fits in one block (used = 112), while one of 112 bytes needs a
    // second.
    if (used > SHA512_BLOCK_LENGTH - 16) {
        std::memset(ctx->buffer + used, 0, SHA512_BLOCK_LENGTH - used);
        sha512_block(ctx->state, ctx->buffer);
        used = 0;
    }
    std::memset(ctx->buffer + used, 0, SHA512_BLOCK_LENGTH - 16 - used);
    for (int i = 0; i < 8; ++i) {
        // The low word fills bytes 120..127 and the high word bytes 112..119, together one
        // big-endian 128-bit number.
        ctx->buffer[SHA512_BLOCK_LENGTH - 1 - i] = byte(ctx->bitcount[0] >> (8 * i));
        ctx->buffer[SHA512_BLOCK_LENGTH - 9 - i] = byte(ctx->bitcount[1] >> (8 * i));
    }
    sha512_block(ctx->state, ctx->buffer);
}

namespace {

// Common end of SHA-512 and SHA-384, with n as 64 or 48 bytes. For 48 only state[0] to state[5]
// are written and the last two words are dropped.
void sha512_out(SHA512_CTX *ctx, byte *digest, int n)
{
    if (ctx == nullptr)
        return;
    if (digest != nullptr) {
        SHA512_Last(ctx);
        for (int i = 0; i < n; ++i)
            digest[i] = byte(ctx->state[i / 8] >> (56 - 8 * (i % 8)));
    }
    wipe(ctx);
}

}  // namespace

void SHA512_Final(byte digest[SHA512_DIGEST_LENGTH], SHA512_CTX *ctx)
{
    sha512_out(ctx, digest, SHA512_DIGEST_LENGTH);
}

char *SHA512_End(SHA512_CTX *ctx, char buffer[SHA512_DIGEST_STRING_LENGTH])
{
    if (buffer == nullptr) {
        wipe(ctx);
        return buffer;
    }
    byte digest[SHA512_DIGEST_LENGTH];
    SHA512_Final(digest, ctx);
    hex_end(digest, SHA512_DIGEST_LENGTH, buffer);
    wipe(&digest);
    return buffer;
}

char *SHA512_Data(const byte *data, size_t len, char buffer[SHA512_DIGEST_STRING_LENGTH])
{
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    SHA512_Update(&ctx, data, len);
    return SHA512_End(&ctx, buffer);
}

void SHA384_Init(SHA384_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    std::memcpy(ctx->state, h384, sizeof h384);
    ctx->bitcount[0] = ctx->bitcount[1] = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// SHA384_CTX is the same type as SHA512_CTX, and the block processing does not depend on which
// initial state was loaded.
void SHA384_Update(SHA384_CTX *ctx, const byte *data, size_t len) { SHA512_Update(ctx, data, len); }

void SHA384_Final(byte digest[SHA384_DIGEST_LENGTH], SHA384_CTX *ctx)
{
    sha512_out(ctx, digest, SHA384_DIGEST_LENGTH);
}

char *SHA384_End(SHA384_CTX *ctx, char buffer[SHA384_DIGEST_STRING_LENGTH])
{
    if (buffer == nullptr) {
        wipe(ctx);
        return buffer;
    }
    byte digest[SHA384_DIGEST_LENGTH];
    SHA384_Final(digest, ctx);
    hex_end(digest, SHA384_DIGEST_LENGTH, buffer);
    wipe(&digest);
    return buffer;
}

char *SHA384_Data(const byte *data, size_t len, char buffer[SHA384_DIGEST_STRING_LENGTH])
{
    SHA384_CTX ctx;
    SHA384_Init(&ctx);
    SHA384_Update(&ctx, data, len);
    return SHA384_End(&ctx, buffer);
}

// ---- SHA256Encode ---------------------------------------------------------------------------

const qm_memory_struct_type_t st_SHA256E_state =
    qm_st_simple(sizeof(stream_SHA256E_state), "SHA256Encode state");

// The minimum output size of 32 matches the digest, which is written in one piece.
const stream_template s_SHA256E_template = {
    &st_SHA256E_state, s_SHA256E_init, s_SHA256E_process, 1, 32, nullptr, nullptr, nullptr};

int s_SHA256E_init(stream_state *st)
{
    SHA256_Init(&s_state_as<stream_SHA256E_state>(st)->sha256);
    return 0;
}

// Produces nothing until last is set, then writes the whole digest at once and reports the end of
// data.
int s_SHA256E_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_SHA256E_state *ss = s_state_as<stream_SHA256E_state>(st);
    SHA256_Update(&ss->sha256, pr->ptr + 1, size_t(pr->limit - pr->ptr));
    // Input is marked as consumed before the output room is checked. If the call then returns 1,
    // the repeated call finds no input and hashes nothing twice.
    pr->ptr = pr->limit;
    if (!last)
        return 0;
    if (pw->limit - pw->ptr < SHA256_DIGEST_LENGTH)
        return 1;
    // This wipes the hash context, so s_SHA256E_init must run before the state can be used for
    // another message.
    SHA256_Final(pw->ptr + 1, &ss->sha256);
    pw->ptr += SHA256_DIGEST_LENGTH;
    return EOFC;
}

stream *s_SHA256E_make_stream(qm_memory_t *mem, byte *digest, uint digest_size)
{
    return s_digest_make_stream(mem, &s_SHA256E_template, digest, digest_size,
                                "s_SHA256E_make_stream");
}
