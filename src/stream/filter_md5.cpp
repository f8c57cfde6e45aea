#include "stream/filter_md5.h"

#include <cstring>

#include "base/memory.h"

// ---- The digest ---------------------------------------------------------------------

namespace {

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t md5_t[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391,
};
constexpr int md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void md5_block(uint32_t abcd[4], const byte *p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
    for (int i = 0; i < 64; ++i) {
        int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0: f = (b & c) | (~b & d); k = i; break;
        case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + md5_t[i] + x[k], md5_shift[round][i % 4]);
        a = t;
    }
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
}

} // namespace

void qm_md5_init(qm_md5_state_t *pms)
{
    pms->count[0] = pms->count[1] = 0;
    pms->abcd[0] = 0x67452301;
    pms->abcd[1] = 0xefcdab89;
    pms->abcd[2] = 0x98badcfe;
    pms->abcd[3] = 0x10325476;
}

void qm_md5_append(qm_md5_state_t *pms, const byte *data, int nbytes)
{
    if (nbytes <= 0)
        return;
    uint offset = (pms->count[0] >> 3) & 63;
    uint32_t nbits = uint32_t(nbytes) << 3;
    pms->count[1] += uint32_t(nbytes) >> 29;
    pms->count[0] += nbits;
    if (pms->count[0] < nbits)
        pms->count[1]++;
    uint left = uint(nbytes);
    if (offset > 0) {
        uint copy = offset + left > 64 ? 64 - offset : left;
        std::memcpy(pms->buf + offset, data, copy);
        if (offset + copy < 64)
            return;
        data += copy;
        left -= copy;
        md5_block(pms->abcd, pms->buf);
    }
    for (; left >= 64; data += 64, left -= 64)
        md5_block(pms->abcd, data);
    if (left > 0)
        std::memcpy(pms->buf, data, left);
}

void qm_md5_finish(qm_md5_state_t *pms, byte digest[16])
{
    static const byte pad[64] = {0x80};
    byte len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = byte(pms->count[i >> 2] >> ((i & 3) << 3));
    // Pad to 56 bytes mod 64, then the bit length.
    qm_md5_append(pms, pad, int(((55 - (pms->count[0] >> 3)) & 63) + 1));
    qm_md5_append(pms, len, 8);
    for (int i = 0; i < 16; ++i)
        digest[i] = byte(pms->abcd[i >> 2] >> ((i & 3) << 3));
}

// ---- The filters ----------------------------------------------------------------------

const qm_memory_struct_type_t st_MD5E_state =
    qm_st_simple(sizeof(stream_MD5E_state), "MD5Encode state");

const stream_template s_MD5E_template = {&st_MD5E_state, s_MD5E_init, s_MD5E_process, 1, 16,
                                         nullptr, nullptr, nullptr};
const stream_template s_MD5C_template = {&st_MD5E_state, s_MD5E_init, s_MD5C_process, 1, 1024,
                                         nullptr, nullptr, nullptr};

namespace {
inline stream_MD5E_state *md5e(stream_state *st) { return s_state_as<stream_MD5E_state>(st); }
} // namespace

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
    s->cursor.p0 = s->cursor.p1 = s_before(s->cbuf);
    status = s_process_write_buf(s, true);
    return status == EOFC ? 0 : status;
}

const stream_procs digest_self_procs = {s_std_noavailable, s_std_noseek, s_std_write_reset,
                                      s_std_write_flush, digest_self_close, nullptr, nullptr};

} // namespace

stream *s_digest_make_stream(qm_memory_t *mem, const stream_template *templat, byte *digest,
                             uint digest_size, client_name_t cname)
{
    if (digest == nullptr || digest_size < templat->min_out_size)
        return nullptr;
    stream *s = s_alloc(mem, cname);
    stream_state *ss = s_alloc_state(mem, templat->stype, cname);
    if (s != nullptr && ss != nullptr) {
        ss->templat = templat;
        if (s_init_filter(s, ss, digest, digest_size, nullptr) == 0) {
            s->procs = digest_self_procs;
            s->procs.process = templat->process;
            s->strm = s;
            return s;
        }
    }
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
    if (s->procs.process != s_MD5C_process || size < 1)
        return 0;
    qm_md5_state_t copy = md5e(s->state)->md5;
    byte digest[16];
    qm_md5_finish(&copy, digest);
    int n = size < 16 ? size : 16;
    std::memcpy(buf, digest, size_t(n));
    for (int i = n; i < 16; ++i)
        buf[i % n] ^= digest[i];
    return n;
}
