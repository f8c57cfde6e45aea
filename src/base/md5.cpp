// The MD5 message digest.
#include "base/md5.h"

#include <cstring>

namespace {

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t md5_t[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four round functions, in forms with one operation fewer.
inline uint32_t md5_f(uint32_t b, uint32_t c, uint32_t d)
{
    return d ^ (b & (c ^ d));
}  // (b & c) | (~b & d)
inline uint32_t md5_g(uint32_t b, uint32_t c, uint32_t d)
{
    return c ^ (d & (b ^ c));
}  // (b & d) | (c & ~d)
inline uint32_t md5_h(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t md5_i(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }

// Sixteen steps of one round, four at a time: the words rotate through the
// roles a, b, c, d instead of being moved. Step i takes the message word
// k(i) and shifts by s[i % 4].
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), int K0, int KSTEP, int S0, int S1, int S2,
          int S3>
inline void md5_round(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, const uint32_t x[16],
                      const uint32_t *t)
{
    for (int i = 0; i < 16; i += 4) {
        a = b + rotl(a + F(b, c, d) + x[(K0 + KSTEP * i) & 15] + t[i], S0);
        d = a + rotl(d + F(a, b, c) + x[(K0 + KSTEP * (i + 1)) & 15] + t[i + 1], S1);
        c = d + rotl(c + F(d, a, b) + x[(K0 + KSTEP * (i + 2)) & 15] + t[i + 2], S2);
        b = c + rotl(b + F(c, d, a) + x[(K0 + KSTEP * (i + 3)) & 15] + t[i + 3], S3);
    }
}

void md5_block(uint32_t abcd[4], const byte *p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
    // Message words: i, 5i + 1, 3i + 5 and 7i (mod 16) for step i of each round.
    md5_round<md5_f, 0, 1, 7, 12, 17, 22>(a, b, c, d, x, md5_t);
    md5_round<md5_g, 1 + 5 * 16, 5, 5, 9, 14, 20>(a, b, c, d, x, md5_t + 16);
    md5_round<md5_h, 5 + 3 * 16, 3, 4, 11, 16, 23>(a, b, c, d, x, md5_t + 32);
    md5_round<md5_i, 7 * 48, 7, 6, 10, 15, 21>(a, b, c, d, x, md5_t + 48);
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
}

}  // namespace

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
