// SHA-256, SHA-384, SHA-512 on the FIPS 180-2 vectors and the SHA256Encode filter.
#include <gtest/gtest.h>

#include <string>

#include "filter_test_util.h"
#include "stream/filter_sha2.h"

namespace {

// The pointer is good only while the string lives. A temporary lasts until the end of the full
// expression, which is enough for a call that uses the bytes at once.
const byte *bytes(const std::string &s) { return reinterpret_cast<const byte *>(s.data()); }

// A message with its three digests in lower-case hex, the form that EXPECT_STREQ compares with
// case.
struct sha_case {
    std::string msg;
    const char *sha256, *sha384, *sha512;
};

// Later tests pick entries by index, so the order matters. The 56-byte message leaves no room in a
// 64-byte block for the padding byte and the 8-byte length (56 + 1 + 8 = 65), which forces a
// second block; the 112-byte one does the same to the 128-byte blocks of SHA-384 and SHA-512.
const sha_case fips[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f63b931bd47417a81a538327af927da3e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c84"
     "52b",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789"
     "ca031ad85c7a71dd70354ec631238ca3445"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746"
     "039",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b54"
     "33ac7d329eeb6dd26545e96e55b874be909"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8"
     "985",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c"
     "31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Sha2, FipsVectorsInOneCall)
{
    for (const auto &c : fips) {
        char b256[SHA256_DIGEST_STRING_LENGTH], b384[SHA384_DIGEST_STRING_LENGTH],
            b512[SHA512_DIGEST_STRING_LENGTH];
        EXPECT_STREQ(SHA256_Data(bytes(c.msg), c.msg.size(), b256), c.sha256);
        EXPECT_STREQ(SHA384_Data(bytes(c.msg), c.msg.size(), b384), c.sha384);
        EXPECT_STREQ(SHA512_Data(bytes(c.msg), c.msg.size(), b512), c.sha512);
    }
}

TEST(Sha2, PiecewiseUpdatesMatchAndFinalWipes)
{
    const sha_case &c = fips[3];
    // The message has 112 bytes: 55 gives updates of 55, 55 and 2, and 64 gives 64 and 48, while
    // 127 and 128 both come down to a single update of 112.
    for (size_t piece : {size_t(1), size_t(55), size_t(64), size_t(127), size_t(128)}) {
        SHA256_CTX a;
        SHA384_CTX b;
        SHA512_CTX d;
        // The contexts start afresh for each piece size, as the End calls below use them up.
        SHA256_Init(&a);
        SHA384_Init(&b);
        SHA512_Init(&d);
        for (size_t pos = 0; pos < c.msg.size(); pos += piece) {
            size_t n = std::min(piece, c.msg.size() - pos);
            SHA256_Update(&a, bytes(c.msg) + pos, n);
            SHA384_Update(&b, bytes(c.msg) + pos, n);
            SHA512_Update(&d, bytes(c.msg) + pos, n);
        }
        char b256[SHA256_DIGEST_STRING_LENGTH], b384[SHA384_DIGEST_STRING_LENGTH],
            b512[SHA512_DIGEST_STRING_LENGTH];
        EXPECT_STREQ(SHA256_End(&a, b256), c.sha256) << piece;
        EXPECT_STREQ(SHA384_End(&b, b384), c.sha384) << piece;
        EXPECT_STREQ(SHA512_End(&d, b512), c.sha512) << piece;
    }
    SHA256_CTX a;
    SHA256_Init(&a);
    SHA256_Update(&a, bytes(c.msg), 10);
    SHA256_Final(nullptr, &a);  // no digest: only wiped
    // Init leaves nonzero starting values in these words and ten bytes do not fill a block, so
    // zeros here can come only from the wipe.
    for (uint32_t w : a.state)
        EXPECT_EQ(w, 0u);
    // A null buffer gives a null result instead of a string.
    EXPECT_EQ(SHA256_End(&a, nullptr), nullptr);
    SHA256_Init(nullptr);  // nothing happens
}

class Sha256Filter : public filter_fixture {};

TEST_F(Sha256Filter, EncodesEverythingWrittenAndWaitsForRoom)
{
    for (const auto &c : {fips[0], fips[1], fips[3]}) {
        auto *ss = make<stream_SHA256E_state>(&s_SHA256E_template);
        ASSERT_EQ(open(&ss->common), 0);
        // The room of 32 is exactly one digest, while pieces of 5 make the hash build up over many
        // calls.
        filter_result r = filter_run(&ss->common, bytes_t(c.msg.begin(), c.msg.end()), 5, 32);
        EXPECT_EQ(r.status, EOFC);
        char hexd[65];
        SHA256_CTX unused;
        (void)unused;
        std::string got;
        for (byte b : r.out) {
            // The two-digit format keeps leading zeros: the byte 0x01 in the digest of "abc" must
            // read "01".
            std::snprintf(hexd, sizeof hexd, "%02x", b);
            got += hexd;
        }
        EXPECT_EQ(got, c.sha256);
    }
    // With less than 32 bytes of room the digest waits for the next call, whole.
    auto *ss = make<stream_SHA256E_state>(&s_SHA256E_template);
    ASSERT_EQ(open(&ss->common), 0);
    byte in[1];
    byte out[33];
    // The read region is empty, so in is never read and the digest is that of the empty message.
    stream_cursor_read r{in, in};
    stream_cursor_write w{out, out + 31};
    EXPECT_EQ(s_SHA256E_process(&ss->common, &r, &w, true), 1);
    // The cursor has not moved: no part of the digest is written early.
    EXPECT_EQ(w.ptr, out);
    // One more byte of room makes 32, and the same state must still be able to deliver the digest.
    w.limit = out + 32;
    EXPECT_EQ(s_SHA256E_process(&ss->common, &r, &w, true), EOFC);
    // The first and last bytes of the empty message's digest, as in fips[0].
    EXPECT_EQ(out[1], 0xe3);
    EXPECT_EQ(out[32], 0x55);

    // The stream writes its digest into this buffer, so it has to outlive the stream.
    byte buf[32];
    stream *s = s_SHA256E_make_stream(mem, buf, sizeof buf);
    ASSERT_NE(s, nullptr);
    uint n = 0;
    EXPECT_EQ(sputs(s, bytes(std::string("abc")), 3, &n), 0);
    // Closing marks the end of the message, so the digest is checked only after it.
    EXPECT_EQ(sclose(s), 0);
    // The stream object is freed separately; a block left over would fail the count in TearDown.
    qm_free_object(mem, s, "test");
    EXPECT_EQ(buf[0], 0xba);
    EXPECT_EQ(buf[31], 0xad);
}

}  // namespace
