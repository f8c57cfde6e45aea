// The variable-length integers of the band files.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "base/band_varints.h"

namespace {

// The end pointer returned by the encoder gives the length, so the vector holds just the bytes
// written. Eight bytes leave room beyond the five that a 32-bit value can take.
std::vector<byte> enc_u(uint v)
{
    byte buf[8];
    byte *end = enc_u_put_uint(v, buf);
    return std::vector<byte>(buf, end);
}
std::vector<byte> enc_s(int v)
{
    byte buf[8];
    byte *end = enc_s_put_int(v, buf);
    return std::vector<byte>(buf, end);
}

TEST(VarInt, UnsignedLayoutAndRoundTrip)
{
    EXPECT_EQ(enc_u(0), (std::vector<byte>{0x00}));
    EXPECT_EQ(enc_u(127), (std::vector<byte>{0x7f}));
    EXPECT_EQ(enc_u(128), (std::vector<byte>{0x80, 0x01}));
    // 300 is 2 * 128 + 44: the low seven bits, 0x2c, go first with the continuation bit 0x80,
    // giving 0xac, and the rest, 2, follows.
    EXPECT_EQ(enc_u(300), (std::vector<byte>{0xac, 0x02}));
    EXPECT_EQ(enc_u(0xffffffffu), (std::vector<byte>{0xff, 0xff, 0xff, 0xff, 0x0f}));
    // The values sit on both sides of each step in length, such as 16383 (two bytes) and 16384
    // (three).
    for (uint v : {0u, 1u, 127u, 128u, 16383u, 16384u, 2097151u, 2097152u, 0x0fffffffu, 0x10000000u,
                   0xffffffffu}) {
        std::vector<byte> e = enc_u(v);
        EXPECT_EQ(int(e.size()), enc_u_size_uint(v)) << v;
        uint back = 0, back_nc = 0;
        EXPECT_EQ(enc_u_get_uint(&back, e.data()), e.data() + e.size());
        enc_u_get_uint_nc(&back_nc, e.data());
        EXPECT_EQ(back, v);
        EXPECT_EQ(back_nc, v);
    }
}

TEST(VarInt, SignedLayoutAndRoundTrip)
{
    // The first byte holds 0x80 for continuation, 0x40 for the sign and six bits of magnitude, so
    // 64 already needs a second byte.
    EXPECT_EQ(enc_s(-1), (std::vector<byte>{0x41}));
    EXPECT_EQ(enc_s(63), (std::vector<byte>{0x3f}));
    EXPECT_EQ(enc_s(64), (std::vector<byte>{0x80, 0x01}));
    EXPECT_EQ(enc_s(-64), (std::vector<byte>{0xc0, 0x01}));
    EXPECT_EQ(enc_s_size_int(63), 1);
    EXPECT_EQ(enc_s_size_int(8191), 2);
    EXPECT_EQ(enc_s_size_int(8192), 3);
    // The magnitude 2^31 needs 32 bits; four bytes hold 6 + 3 * 7 = 27, five hold 34.
    EXPECT_EQ(enc_s_size_int(INT32_MIN), 5);
    for (int v : {0, 1, -1, 63, -63, 64, -64, 8191, 8192, -8192, 1000000, INT32_MAX, INT32_MIN,
                  INT32_MIN + 1}) {
        std::vector<byte> e = enc_s(v);
        EXPECT_EQ(int(e.size()), enc_s_size_int(v)) << v;
        // 7 is not among the tested values, so a decoder that stores nothing fails.
        int back = 7, back_nc = 7;
        EXPECT_EQ(enc_s_get_int(&back, e.data()), e.data() + e.size());
        enc_s_get_int_nc(&back_nc, e.data());
        EXPECT_EQ(back, v);
        EXPECT_EQ(back_nc, v);
    }
}

}  // namespace
