// AES: the FIPS 197 block vectors, CBC decryption of data made with a common
// command-line tool, padding and length errors with their messages.
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "filter_test_util.h"
#include "stream/filter_aes.h"

namespace {

// Reads two digits at a time and stops when fewer than two are left. Testing s[0] before s[1]
// keeps an empty string from being read past its terminator.
bytes_t unhex(const char *s)
{
    bytes_t out;
    for (; s[0] && s[1]; s += 2)
        out.push_back(byte(std::stoi(std::string(s, 2), nullptr, 16)));
    return out;
}

TEST(AesBlock, Fips197VectorsBothWays)
{
    struct {
        const char *key, *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    const bytes_t plain = unhex("00112233445566778899aabbccddeeff");
    for (const auto &c : cases) {
        bytes_t key = unhex(c.key);
        // Encryption and decryption get a context each, as they use different key schedules.
        aes_context enc, dec;
        ASSERT_EQ(aes_setkey_enc(&enc, key.data(), int(key.size() * 8)), 0);
        ASSERT_EQ(aes_setkey_dec(&dec, key.data(), int(key.size() * 8)), 0);
        // The round count follows from the key length in bytes: 16 gives 6 + 4 = 10, 24 gives 12
        // and 32 gives 14.
        EXPECT_EQ(enc.nr, 6 + int(key.size()) / 4);
        byte out[16], back[16];
        aes_crypt_ecb(&enc, AES_ENCRYPT, plain.data(), out);
        EXPECT_EQ(bytes_t(out, out + 16), unhex(c.cipher)) << c.key;
        aes_crypt_ecb(&dec, AES_DECRYPT, out, back);
        EXPECT_EQ(bytes_t(back, back + 16), plain);
    }
    aes_context bad;
    // The data is long enough; it is the length of 64 bits that is refused, since AES keys have
    // 128, 192 or 256.
    EXPECT_EQ(aes_setkey_enc(&bad, plain.data(), 64), qm_error_rangecheck);
}

TEST(AesBlock, CfbRoundTripsAtAnyOffset)
{
    bytes_t key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    aes_context ctx;
    ASSERT_EQ(aes_setkey_enc(&ctx, key.data(), 128), 0);
    // SP 800-38A F.3.13, first block.
    bytes_t iv = unhex("000102030405060708090a0b0c0d0e0f"), iv2 = iv;
    bytes_t plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    bytes_t cipher(plain.size()), back(plain.size());
    int off = 0;
    // Cutting after 5 bytes stops inside the first 16-byte block. The offset and the vector carry
    // the position into the next call, which handles the other 27 of the 32 bytes.
    aes_crypt_cfb(&ctx, AES_ENCRYPT, 5, &off, iv.data(), plain.data(), cipher.data());
    aes_crypt_cfb(&ctx, AES_ENCRYPT, 27, &off, iv.data(), plain.data() + 5, cipher.data() + 5);
    EXPECT_EQ(bytes_t(cipher.begin(), cipher.begin() + 16),
              unhex("3b3fd92eb72dad20333449f8e83cfb4a"));
    off = 0;
    // Decryption uses the same context, set up with aes_setkey_enc, because CFB runs the block
    // cipher forwards in both directions.
    aes_crypt_cfb(&ctx, AES_DECRYPT, 32, &off, iv2.data(), cipher.data(), back.data());
    EXPECT_EQ(back, plain);
}

// Holds the captured error text, a key and a vector, and offers two opposite helpers: encrypt
// builds input that run then passes through the decoding filter.
class AesDecode : public filter_fixture {
  protected:
    void SetUp() override
    {
        filter_fixture::SetUp();
        qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
        ctx->caller_handle = &errors;
        ctx->std_err_fn = [](void *h, const char *str, int len) {
            static_cast<std::string *>(h)->append(str, size_t(len));
            return len;
        };
    }
    filter_result run(const bytes_t &key, const bytes_t &in, bool padding = true,
                      size_t chunk = 4096, size_t room = 4096)
    {
        // The key and the padding choice are put into the state before it is opened. A key the
        // setter refuses would fail the check here, so KeyChecks calls the setter itself for
        // those.
        auto *ss = make<stream_aes_state>(&s_aes_template);
        EXPECT_EQ(s_aes_set_key(ss, key.data(), int(key.size())), 0);
        s_aes_set_padding(ss, padding);
        EXPECT_EQ(open(&ss->common), 0);
        return filter_run(&ss->common, in, chunk, room);
    }
    // iv + CBC encryption of plain (whole blocks, no padding added).
    bytes_t encrypt(const bytes_t &key, const bytes_t &iv, const bytes_t &plain)
    {
        aes_context ctx;
        EXPECT_EQ(aes_setkey_enc(&ctx, key.data(), int(key.size() * 8)), 0);
        // The CBC call overwrites the vector it is given, so it works on the copy v. The output
        // keeps the original in front because the decoder takes its vector from the first 16 bytes
        // of the stream.
        bytes_t out = iv, v = iv;
        out.resize(16 + plain.size());
        EXPECT_EQ(aes_crypt_cbc(&ctx, AES_ENCRYPT, int(plain.size()), v.data(), plain.data(),
                                out.data() + 16),
                  0);
        return out;
    }
    std::string errors;
    const bytes_t key128 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const bytes_t iv = unhex("000102030405060708090a0b0c0d0e0f");
};

// The first argument is taken by value, so appending to it leaves the caller's data as it was.
bytes_t cat(bytes_t a, const bytes_t &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
bytes_t B(const std::string &s) { return bytes_t(s.begin(), s.end()); }

TEST_F(AesDecode, DecryptsDataMadeByTheCommandLineTool)
{
    // openssl enc -aes-128-cbc / -aes-256-cbc with the key and vector below.
    const bytes_t fox = B("The quick brown fox jumps over the lazy dog");
    // The 43 characters are filled up with five bytes of 0x05, so the encrypted text is 48 bytes
    // long.
    const bytes_t fox128 = unhex("bd13204f67d8167f20211c99b0a7cc0506d5c703eafb01a7d0473b5cc999aaa24"
                                 "dc316ca580592ee0001df0bdbf4d33a");
    const bytes_t key256 =
        unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const bytes_t iv256 = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const bytes_t fox256 = unhex("b2ae4837287eedd6208c8ecc8f83a5134d7e8d4f2f1230c588fc1d2c596ba08d8"
                                 "9cdbf61d2fabae9b16b2b45944fe5a0");
    // 32 bytes of text: a whole block of padding (16 x 0x10) follows.
    const bytes_t two = B("0123456789abcdef0123456789ABCDEF");
    const bytes_t two128 = unhex("64768548007aef9f3d258e5c34cdc21b1ecac8757176576a4d766d41a589dab0f"
                                 "cd97ef3e69693f8bd004f3a0b4a5cc2");
    // The last two pairs, 33 with 19 and 40 with 20, are not multiples of 16, so the filter has to
    // cope with pieces that do not line up with its blocks.
    for (auto [chunk, room] :
         {std::pair<size_t, size_t>{4096, 4096}, {32, 16}, {33, 19}, {40, 20}}) {
        filter_result r = run(key128, cat(iv, fox128), true, chunk, room);
        EXPECT_EQ(r.status, EOFC);
        EXPECT_EQ(r.out, fox) << chunk << " " << room;
        r = run(key256, cat(iv256, fox256), true, chunk, room);
        EXPECT_EQ(r.out, fox);
        r = run(key128, cat(iv, two128), true, chunk, room);
        EXPECT_EQ(r.status, EOFC);
        EXPECT_EQ(r.out, two);  // the empty final block delivers nothing
        // Without padding the padding block is delivered as it is.
        r = run(key128, cat(iv, two128), false, chunk, room);
        EXPECT_EQ(r.out, cat(two, bytes_t(16, 0x10)));
    }
    EXPECT_EQ(errors, "");
}

// Through a real read pipeline, whose source may deliver the data before it
// reports the end: the final block must still have its padding stripped.
TEST_F(AesDecode, ReadPipelineStripsThePaddingOfTheFinalBlock)
{
    const bytes_t two = B("0123456789abcdef0123456789ABCDEF");
    // encrypt adds no padding, so the block of sixteen 0x10 bytes is written out here. With the
    // vector, the input is 16 + 32 + 16 = 64 bytes.
    const bytes_t in = encrypt(key128, iv, cat(two, bytes_t(16, 0x10)));
    // The buffer sizes run from exactly one block, through one byte more, to a buffer larger than
    // the whole input.
    for (uint bsize : {16u, 17u, 32u, 100u}) {
        stream src;
        s_init(&src, mem);
        sread_string(&src, in.data(), uint(in.size()));
        // A NullDecode in between hands over all the data before it reports the end.
        stream *mid = s_alloc(mem, "test(null)");
        byte *midbuf = qm_alloc_bytes(mem, 256, "test(null buf)");
        s_std_init(mid, midbuf, 256, &s_filter_read_procs, s_mode_read);
        // The process procedure is set after s_std_init, which installs the general set passed to
        // it and would otherwise replace this one.
        mid->procs.process = s_NullD_template.process;
        mid->base.templat = &s_NullD_template;
        mid->strm = &src;
        auto *ss = make<stream_aes_state>(&s_aes_template);
        ASSERT_EQ(s_aes_set_key(ss, key128.data(), 16), 0);
        s_aes_set_padding(ss, 1);
        stream *s = s_alloc(mem, "test(aes)");
        byte *buf = qm_alloc_bytes(mem, bsize, "test(aes buf)");
        s_std_init(s, buf, bsize, &s_filter_read_procs, s_mode_read);
        s->procs.process = s_aes_template.process;
        s->state = &ss->common;
        s->strm = mid;
        // Keeps the stream open when sgets reaches the end of the data, so that the sclose below
        // is the call that closes it and releases the state.
        s->close_at_eod = false;
        // The initialiser is called directly because this pipeline is built by hand, without the
        // fixture's open. The key and padding are already in place.
        ASSERT_EQ(s_aes_init(&ss->common), 0);
        bytes_t out(100);
        uint n = 0;
        // The request for 100 bytes is larger than the text, so the call ends with EOFC and n
        // holds the 32 bytes delivered. A count of 48 would mean that the padding had come
        // through.
        EXPECT_EQ(sgets(s, out.data(), uint(out.size()), &n), EOFC);
        out.resize(n);
        EXPECT_EQ(out, two) << bsize;
        EXPECT_EQ(sclose(s), 0);  // releases and frees the state
        // The buffers and stream objects were allocated by this test and are freed only after the
        // close. The filter state is not in this list, because sclose has already freed it.
        qm_free_object(mem, buf, "test(aes buf)");
        qm_free_object(mem, s, "test(aes)");
        qm_free_object(mem, midbuf, "test(null buf)");
        qm_free_object(mem, mid, "test(null)");
    }
}

TEST_F(AesDecode, BadPaddingAndLengthsFailWithTheirMessages)
{
    // A valid padding byte lies between 1 and 16, so 0x11 (17) and 0x00 are both refused; with
    // padding off, the same 0x11 is plain data. A vector with nothing after it is an error where
    // padding is expected, while a wholly empty stream is not. The third case has 16 + 16 + 5 = 37
    // bytes and ends inside a block.
    struct {
        bytes_t in;
        bool padding;
        int status;
        const char *message;  // contained in the error output, or "" for none
    } cases[] = {
        {{}, true, EOFC, ""},  // empty stream: nothing, no error
        {iv, true, ERRC, "aes stream isn't a multiple of 16 bytes"},
        {cat(cat(iv, bytes_t(16, 0)), bytes_t(5, 1)), true, ERRC,
         "aes stream isn't a multiple of 16 bytes"},
        {encrypt(key128, iv, cat(bytes_t(15, 'a'), {0x11})), true, ERRC,
         "invalid aes padding byte (0x11)"},
        {encrypt(key128, iv, bytes_t(16, 0)), true, ERRC, "invalid aes padding byte (0x00)"},
        {encrypt(key128, iv, cat(bytes_t(15, 'a'), {0x11})), false, EOFC, ""},
    };
    for (const auto &c : cases) {
        errors.clear();
        filter_result r = run(key128, c.in, c.padding, 32, 16);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        if (c.status == ERRC) {
            EXPECT_NE(errors.find("s_aes_process"), std::string::npos);
        } else if (!c.in.empty()) {
            // Just one case gets here, the unpadded one, so its expected output is written out.
            // Another successful case with input would need its own expected bytes.
            EXPECT_EQ(r.out, cat(bytes_t(15, 'a'), {0x11}));
        }
    }
}

TEST_F(AesDecode, KeyChecks)
{
    auto *ss = make<stream_aes_state>(&s_aes_template);
    // The array has 33 bytes so that it really covers the longest length passed below.
    byte key[33] = {};
    // The setter takes lengths from 1 to 32, so 0 and 33 lie just outside at either end. A null
    // key with a good length gets a different error.
    EXPECT_EQ(s_aes_set_key(ss, key, 0), qm_error_rangecheck);
    EXPECT_EQ(s_aes_set_key(ss, key, 33), qm_error_rangecheck);
    EXPECT_EQ(s_aes_set_key(ss, nullptr, 16), qm_error_invalidaccess);
    // This state was never opened, so no stream close will free it and the test does so itself.
    qm_free_object(mem, ss, "test state");
    // A 20-byte key is accepted by the setter and refused at the first read.
    errors.clear();
    // The input is 16 + 32 = 48 bytes, a whole number of blocks, which leaves the key length as
    // the reason for the failure: 20 is within the setter's range but is not 16, 24 or 32.
    filter_result r = run(bytes_t(20, 7), cat(iv, bytes_t(32, 0)));
    EXPECT_EQ(r.status, ERRC);
    EXPECT_NE(errors.find("invalid aes key length (20 bytes)"), std::string::npos) << errors;
}

}  // namespace
