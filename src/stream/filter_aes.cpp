/*
 * Builds the AES tables at compile time, runs single blocks, CBC and CFB on them, and wraps CBC
 * decryption in a stream filter. The key is stored in the filter state first; the first
 * s_aes_process call expands it into a context, and the first 16 input bytes become the vector.
 * After that each block goes through aes_crypt_cbc and aes_crypt_ecb into a local buffer, and from
 * there to the output, less any padding. The vector in the state carries the chaining from one
 * call to the next. s_aes_release clears and frees the context.
 */
#include "stream/filter_aes.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"

// ---- The block cipher ---------------------------------------------------------------
//
// A column of the state is one little-endian word (row 0 in the low byte). The
// round tables combine the S-box with one column of MixColumns; the decryption
// side uses the equivalent inverse cipher, so both run the same round shape.

namespace {

// Doubles in GF(2^8): when bit 7 is shifted out, 0x1b reduces the result, so 0xae becomes 0x5c ^
// 0x1b = 0x47.
constexpr byte xtime(byte x) { return byte((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add multiplication with XOR as the addition: gmul(s, 3) is s ^ xtime(s).
constexpr byte gmul(byte a, byte b)
{
    byte r = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

struct aes_tables {
    byte fsb[256], rsb[256];
    uint32_t ft[4][256], rt[4][256];
    uint32_t rcon[10];
};

constexpr uint32_t rotl8(uint32_t x) { return (x << 8) | (x >> 24); }

constexpr aes_tables make_tables()
{
    aes_tables t{};
    // Powers and logarithms of the generator 3.
    byte pow[256] = {}, log[256] = {};
    byte x = 1;
    // The powers of 3 repeat after 255 steps, so the last pass stores 1 again and leaves log[1] at
    // 255. The inverse lookup pow[255 - log[i]] then reads index 0 for i = 1 and stays within 0 to
    // 254.
    for (int i = 0; i < 256; ++i) {
        pow[i] = x;
        log[x] = byte(i);
        x = byte(x ^ xtime(x));
    }
    // The S-box is the field inverse, XORed with its four left rotations and 0x63. Zero has no
    // inverse and counts as 0, giving 0x63; 1 gives 0x1f ^ 0x63 = 0x7c.
    for (int i = 0; i < 256; ++i) {
        byte inv = i == 0 ? 0 : pow[255 - log[i]];
        byte s = inv;
        byte r = inv;
        for (int k = 0; k < 4; ++k) {
            r = byte((r << 1) | (r >> 7));
            s ^= r;
        }
        s ^= 0x63;
        t.fsb[i] = s;
        t.rsb[s] = byte(i);
    }
    // This needs a separate pass, since rsb is complete only after the loop above. Table k is
    // table 0 rotated by k bytes, for a byte taken from row k. For i = 0, s is 0x63 and ft[0][0]
    // is 0xa56363c6.
    for (int i = 0; i < 256; ++i) {
        byte s = t.fsb[i];
        uint32_t f = uint32_t(gmul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                     uint32_t(gmul(s, 3)) << 24;
        byte r = t.rsb[i];
        uint32_t g = uint32_t(gmul(r, 14)) | uint32_t(gmul(r, 9)) << 8 |
                     uint32_t(gmul(r, 13)) << 16 | uint32_t(gmul(r, 11)) << 24;
        for (int k = 0; k < 4; ++k) {
            t.ft[k][i] = f;
            t.rt[k][i] = g;
            f = rotl8(f);
            g = rotl8(g);
        }
    }
    byte rc = 1;
    for (int i = 0; i < 10; ++i) {
        t.rcon[i] = rc;
        rc = xtime(rc);
    }
    return t;
}

constexpr aes_tables T = make_tables();

inline uint32_t load32(const byte *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store32(byte *p, uint32_t v)
{
    p[0] = byte(v);
    p[1] = byte(v >> 8);
    p[2] = byte(v >> 16);
    p[3] = byte(v >> 24);
}
inline uint32_t sub_word(uint32_t w)
{
    return uint32_t(T.fsb[w & 255]) | uint32_t(T.fsb[(w >> 8) & 255]) << 8 |
           uint32_t(T.fsb[(w >> 16) & 255]) << 16 | uint32_t(T.fsb[w >> 24]) << 24;
}
inline byte b(uint32_t w, int row) { return byte(w >> (8 * row)); }

}  // namespace

// Fills 4 * (nr + 1) words: 44, 52 or 60 of the 68 in buf. rk points into the context itself, so a
// context copied byte by byte would still refer to the old one's keys.
int aes_setkey_enc(aes_context *ctx, const byte *key, int keysize)
{
    int nk;
    switch (keysize) {
    case 128:
        ctx->nr = 10;
        nk = 4;
        break;
    case 192:
        ctx->nr = 12;
        nk = 6;
        break;
    case 256:
        ctx->nr = 14;
        nk = 8;
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    ctx->rk = ctx->buf;
    uint32_t *rk = ctx->rk;
    int total = 4 * (ctx->nr + 1);
    for (int i = 0; i < nk; ++i)
        rk[i] = load32(key + 4 * i);
    for (int i = nk; i < total; ++i) {
        uint32_t w = rk[i - 1];
        // The shift right by 8 moves row 1 to row 0, as the little-endian columns require. With a
        // 128-bit key i reaches 40, so the highest rcon index is 40 / 4 - 1 = 9, the last entry.
        if (i % nk == 0)
            w = sub_word((w >> 8) | (w << 24)) ^ T.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            w = sub_word(w);
        rk[i] = rk[i - nk] ^ w;
    }
    return 0;
}

// The decryption keys are the encryption keys in reverse round order. On a bad key size ctx is
// left untouched.
int aes_setkey_dec(aes_context *ctx, const byte *key, int keysize)
{
    aes_context enc;
    int code = aes_setkey_enc(&enc, key, keysize);
    if (code < 0)
        return code;
    ctx->nr = enc.nr;
    ctx->rk = ctx->buf;
    uint32_t *rk = ctx->rk;
    const uint32_t *sk = enc.buf + 4 * enc.nr;
    for (int k = 0; k < 4; ++k)
        *rk++ = sk[k];
    for (int round = enc.nr - 1; round > 0; --round) {
        sk -= 4;
        for (int k = 0; k < 4; ++k) {
            // The middle keys must go through the inverse MixColumns to suit the round shape of
            // aes_crypt_ecb. The rt tables undo the S-box first, so applying fsb beforehand leaves
            // just the multiplication. The first and last keys are copied as they are.
            uint32_t w = sk[k];
            *rk++ = T.rt[0][T.fsb[b(w, 0)]] ^ T.rt[1][T.fsb[b(w, 1)]] ^ T.rt[2][T.fsb[b(w, 2)]] ^
                    T.rt[3][T.fsb[b(w, 3)]];
        }
    }
    sk -= 4;
    for (int k = 0; k < 4; ++k)
        *rk++ = sk[k];
    std::memset(&enc, 0, sizeof enc);
    return 0;
}

// The key schedule must match mode. All input is loaded before any output is stored, so both may
// be the same buffer.
void aes_crypt_ecb(aes_context *ctx, int mode, const byte input[16], byte output[16])
{
    const uint32_t *rk = ctx->rk;
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c)
        s[c] = load32(input + 4 * c) ^ *rk++;
    // Encryption takes row r from column c + r, decryption from column c - r.
    const int step = mode == AES_ENCRYPT ? 1 : 3;
    const auto &tab = mode == AES_ENCRYPT ? T.ft : T.rt;
    const byte *sbox = mode == AES_ENCRYPT ? T.fsb : T.rsb;
    for (int round = 1; round < ctx->nr; ++round) {
        for (int c = 0; c < 4; ++c)
            t[c] = tab[0][b(s[c], 0)] ^ tab[1][b(s[(c + step) & 3], 1)] ^
                   tab[2][b(s[(c + 2 * step) & 3], 2)] ^ tab[3][b(s[(c + 3 * step) & 3], 3)] ^
                   *rk++;
        // Each new column reads all four old ones, so s may be replaced only after the whole
        // round.
        std::memcpy(s, t, sizeof s);
    }
    // The last round has no MixColumns step, so it uses the plain S-box instead of the round
    // tables.
    for (int c = 0; c < 4; ++c) {
        uint32_t w = uint32_t(sbox[b(s[c], 0)]) | uint32_t(sbox[b(s[(c + step) & 3], 1)]) << 8 |
                     uint32_t(sbox[b(s[(c + 2 * step) & 3], 2)]) << 16 |
                     uint32_t(sbox[b(s[(c + 3 * step) & 3], 3)]) << 24;
        store32(output + 4 * c, w ^ *rk++);
    }
}

int aes_crypt_cbc(aes_context *ctx, int mode, int length, byte iv[16], const byte *input,
                  byte *output)
{
    if (length < 0 || length % 16 != 0)
        qm_return_error(qm_error_rangecheck);
    byte tmp[16];
    for (; length > 0; length -= 16, input += 16, output += 16) {
        if (mode == AES_DECRYPT) {
            // The cipher block is the next vector, and decrypting in place would overwrite it, so
            // it is saved first.
            std::memcpy(tmp, input, 16);
            aes_crypt_ecb(ctx, mode, input, output);
            for (int i = 0; i < 16; ++i)
                output[i] ^= iv[i];
            std::memcpy(iv, tmp, 16);
        } else {
            for (int i = 0; i < 16; ++i)
                tmp[i] = byte(input[i] ^ iv[i]);
            aes_crypt_ecb(ctx, mode, tmp, output);
            std::memcpy(iv, output, 16);
        }
    }
    return 0;
}

// Both directions encrypt the vector, so ctx needs the encryption schedule even for AES_DECRYPT.
// Bytes of iv from n on are unused key stream, those before n are cipher bytes for the next block.
// Starting at offset 5, 20 bytes refill the vector at i = 11 and leave the offset at 9.
int aes_crypt_cfb(aes_context *ctx, int mode, int length, int *iv_off, byte iv[16],
                  const byte *input, byte *output)
{
    int n = *iv_off & 15;
    for (int i = 0; i < length; ++i) {
        if (n == 0)
            aes_crypt_ecb(ctx, AES_ENCRYPT, iv, iv);
        // Read before the output is written, as both may be the same buffer, and decryption feeds
        // this byte back.
        byte c = input[i];
        output[i] = byte(c ^ iv[n]);
        iv[n] = mode == AES_DECRYPT ? c : output[i];
        n = (n + 1) & 15;
    }
    *iv_off = n;
    return 0;
}

// ---- AESDecode --------------------------------------------------------------------------

namespace {

const qm_ptr_element_t aes_ptrs[] = {{qm_ptr_kind_struct, offsetof(stream_aes_state, ctx)}};
const qm_struct_ptr_table_t aes_ptr_table = {1, 0, nullptr, aes_ptrs};
const qm_memory_struct_type_t st_aes_context = qm_st_simple(sizeof(aes_context), "aes_context");

inline stream_aes_state *aes(stream_state *st) { return s_state_as<stream_aes_state>(st); }

#define aes_error(code, ...)                                                                       \
    qm_throw_imp("s_aes_process", __FILE__, __LINE__, 0, (code), __VA_ARGS__)

}  // namespace

const qm_memory_struct_type_t st_aes_state =
    qm_st_basic(sizeof(stream_aes_state), "aes filter state", &aes_ptr_table);

const stream_template s_aes_template = {&st_aes_state, s_aes_init, s_aes_process, 16, 16,
                                        s_aes_release, nullptr,    nullptr};

// The key bytes are copied. A key set after the first successful context setup has no effect on
// that context, because s_aes_process expands the key only while ctx is NULL.
int s_aes_set_key(stream_aes_state *state, const byte *key, int keylength)
{
    if (keylength < 1 || keylength > 32)
        qm_return_error(qm_error_rangecheck);
    if (key == nullptr)
        qm_return_error(qm_error_invalidaccess);
    std::memcpy(state->key, key, size_t(keylength));
    state->keylength = keylength;
    return 0;
}

void s_aes_set_padding(stream_aes_state *state, int use_padding) { state->padding = use_padding; }

// ctx is cleared without being freed, so a state that already has a context must go through
// s_aes_release first. Key and padding are left as they are.
int s_aes_init(stream_state *st)
{
    stream_aes_state *ss = aes(st);
    ss->initialized = 0;
    ss->ctx = nullptr;
    return 0;
}

void s_aes_release(stream_state *st)
{
    stream_aes_state *ss = aes(st);
    if (ss->ctx != nullptr) {
        std::memset(static_cast<void *>(ss->ctx), 0, sizeof *ss->ctx);
        qm_free_object(st->memory, ss->ctx, "aes context structure");
        ss->ctx = nullptr;
    }
}

int s_aes_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_aes_state *ss = aes(st);
    const byte *limit = pr->limit;
    long in_size = pr->limit - pr->ptr, out_size = pw->limit - pw->ptr;
    int status = last ? EOFC : 0;
    // Output never exceeds the input consumed, so capping the input at the output room bounds
    // every write below. With 48 bytes in and room for 20, a call that already has its vector
    // decodes one block and returns 1.
    if (out_size < in_size) {
        limit = pr->ptr + out_size;
        status = 1;
    }
    if (ss->ctx == nullptr) {
        // The context is immovable: it points into itself.
        aes_context *ctx = static_cast<aes_context *>(
            qm_alloc_struct_immovable(st->memory, &st_aes_context, "aes context structure"));
        if (ctx == nullptr) {
            aes_error(qm_error_VMerror, "could not allocate aes context");
            return ERRC;
        }
        if (ss->keylength != 16 && ss->keylength != 24 && ss->keylength != 32) {
            // Not kept: a later call must not find a context without a key.
            qm_free_object(st->memory, ctx, "aes context structure");
            aes_error(qm_error_rangecheck, "invalid aes key length (%d bytes)", ss->keylength);
            return ERRC;
        }
        // The length was checked just above, so 128, 192 or 256 bits arrive here and the call
        // cannot fail.
        aes_setkey_dec(ctx, ss->key, ss->keylength * 8);
        ss->ctx = ctx;
    }
    if (!ss->initialized) {
        // Nothing is consumed until the whole vector is in the buffer.
        if (pr->limit - pr->ptr < 16)
            return 0;
        std::memcpy(ss->iv, pr->ptr + 1, 16);
        pr->ptr += 16;
        ss->initialized = 1;
    }
    bool any_block = false;
    while (limit - pr->ptr >= 16) {
        // A block that ends the input may be the final one, whose padding is
        // stripped: it waits until more input or the end of data shows which.
        if (!last && pr->ptr + 16 == pr->limit)
            break;
        byte block[16];
        // Decrypted into a local block, because the padding count is in its last byte and must be
        // known before anything is delivered.
        aes_crypt_cbc(ss->ctx, AES_DECRYPT, 16, ss->iv, pr->ptr + 1, block);
        pr->ptr += 16;
        any_block = true;
        int deliver = 16;
        if (last && pr->ptr == pr->limit) {
            if (ss->padding) {
                byte pad = block[15];
                if (pad < 1 || pad > 16) {
                    aes_error(qm_error_rangecheck, "invalid aes padding byte (0x%02x)", pad);
                    return ERRC;
                }
                // A padding byte of 5 leaves 11 bytes of data; 16 means the whole block is padding
                // and nothing is delivered.
                deliver = 16 - pad;
            }
            status = EOFC;
        }
        std::memcpy(pw->ptr + 1, block, size_t(deliver));
        pw->ptr += deliver;
    }
    // 20 bytes after the vector leave 4 over and fail. any_block can be kept per call, because a
    // block at the end of the buffer is held back until last is known, so the final call still has
    // one to decrypt.
    if (status == EOFC && (pr->ptr != pr->limit || !any_block)) {
        aes_error(qm_error_rangecheck, "aes stream isn't a multiple of 16 bytes");
        return ERRC;
    }
    return status;
}
