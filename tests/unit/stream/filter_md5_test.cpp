// MD5: the digest functions on the RFC 1321 vectors, the MD5Encode filter in a
// write pipeline, the stand-alone digest stream and the pass-through stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filter_test_util.h"
#include "stream/filter_md5.h"

namespace {

std::string hex(const byte *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The pointer is good only while the string lives. For a temporary, that is until the end of the
// full expression, as in the sputs calls below.
const byte *bytes(const std::string &s) { return reinterpret_cast<const byte *>(s.data()); }

struct md5_case {
    std::string msg;
    const char *digest;
};
// The 62-character message leaves no space in its 64-byte block for the padding and length, so
// finishing needs a second block. The 80-character one fills a block with data and starts another.
const md5_case rfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {std::string("1234567890") + "1234567890" + "1234567890" + "1234567890" + "1234567890" +
         "1234567890" + "1234567890" + "1234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcVectorsInAnyPieces)
{
    for (const auto &c : rfc1321) {
        // The sizes lie around the 64-byte block: 63 leaves a block one byte short, 64 fills it
        // exactly, and 1000 passes each message in one call.
        for (size_t piece : {size_t(1), size_t(7), size_t(63), size_t(64), size_t(1000)}) {
            qm_md5_state_t st;
            qm_md5_init(&st);
            for (size_t pos = 0; pos < c.msg.size(); pos += piece)
                qm_md5_append(&st, bytes(c.msg) + pos, int(std::min(piece, c.msg.size() - pos)));
            qm_md5_append(&st, bytes(c.msg), 0);
            qm_md5_append(&st, bytes(c.msg), -5);  // counts below 1 do nothing
            byte d[16];
            qm_md5_finish(&st, d);
            EXPECT_EQ(hex(d, 16), c.digest) << c.msg << " in pieces of " << piece;
        }
    }
}

class Md5Filter : public filter_fixture {
  protected:
    // Writes msg through an MD5Encode filter into a string stream.
    std::string encode(const std::string &msg)
    {
        byte out[64] = {};
        stream target;
        s_init(&target, mem);
        swrite_string(&target, out, sizeof out);
        stream *top = &target;
        stream_state *ss = s_alloc_state(mem, &st_MD5E_state, "test state");
        ss->templat = &s_MD5E_template;
        // The call puts the filter above the target and moves top to it, so the writes below enter
        // the filter first.
        stream *fs = s_add_filter(&top, &s_MD5E_template, ss, mem);
        EXPECT_NE(fs, nullptr);
        uint n = 0;
        EXPECT_EQ(sputs(top, bytes(msg), uint(msg.size()), &n), 0);
        // The digest can be written only once the input has ended, so the close has to come before
        // the target's position is read. That position also sets how many bytes are compared, so
        // surplus output would fail the test.
        EXPECT_EQ(s_close_filters(&top, &target), 0);
        return hex(out, size_t(stell(&target)));
    }
};

TEST_F(Md5Filter, WritePipelineDeliversTheDigest)
{
    EXPECT_EQ(encode(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(encode("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // 5000 bytes are 78 full blocks and 8 bytes more, so the data takes many blocks and ends
    // inside one.
    std::string big(5000, 'x');
    qm_md5_state_t st;
    qm_md5_init(&st);
    qm_md5_append(&st, bytes(big), int(big.size()));
    byte d[16];
    qm_md5_finish(&st, d);
    EXPECT_EQ(encode(big), hex(d, 16));
}

TEST_F(Md5Filter, TooLittleOutputRoomDefersTheWholeDigest)
{
    auto *ss = make<stream_MD5E_state>(&s_MD5E_template);
    ASSERT_EQ(open(&ss->common), 0);
    // Cursors point one byte before the next byte, so the first byte of in and of out is only a
    // starting place.
    byte in[4] = {0, 'a', 'b', 'c'};
    byte out[17];
    stream_cursor_read r{in, in + 3};
    stream_cursor_write w{out, out + 15};
    // The room is 15 bytes, one too few. The input is consumed all the same, so the second call
    // gets none and must produce the digest from the state alone.
    EXPECT_EQ(s_MD5E_process(&ss->common, &r, &w, true), 1);
    EXPECT_EQ(w.ptr, out);
    EXPECT_EQ(r.ptr, r.limit);
    stream_cursor_read r2{in, in};
    stream_cursor_write w2{out, out + 16};
    EXPECT_EQ(s_MD5E_process(&ss->common, &r2, &w2, true), EOFC);
    EXPECT_EQ(hex(out + 1, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(Md5Filter, StandAloneStreamLeavesTheDigestAtTheBufferStart)
{
    // The 16-byte buffer takes the input and later the digest. Length 16 fills it exactly, and 40
    // fills it more than twice, so earlier input must not move the result from the start.
    for (size_t len : {size_t(0), size_t(3), size_t(16), size_t(40)}) {
        byte buf[16];
        stream *s = s_MD5E_make_stream(mem, buf, sizeof buf);
        ASSERT_NE(s, nullptr);
        std::string msg(len, 'q');
        for (char c : msg)
            ASSERT_GE(sputc(s, byte(c)), 0);
        EXPECT_EQ(sclose(s), 0);
        // The buffer belongs to the caller, so the digest can still be read after the stream is
        // freed.
        qm_free_object(mem, s, "test");
        qm_md5_state_t st;
        qm_md5_init(&st);
        qm_md5_append(&st, bytes(msg), int(len));
        byte d[16];
        qm_md5_finish(&st, d);
        EXPECT_EQ(hex(buf, 16), hex(d, 16)) << len;
    }
    byte small[15];
    EXPECT_EQ(s_MD5E_make_stream(mem, small, sizeof small), nullptr);
}

TEST_F(Md5Filter, PassThroughForwardsDataAndReportsTheRunningDigest)
{
    byte out[64] = {};
    stream *target = s_alloc(mem, "test target");
    swrite_string(target, out, sizeof out);
    stream *top = s_MD5C_make_stream(mem, target);
    ASSERT_NE(top, nullptr);
    uint n = 0;
    EXPECT_EQ(sputs(top, bytes(std::string("abc")), 3, &n), 0);
    // Written bytes wait in the stream's buffer. The flush sends them through the filter, and only
    // then do they count in the digest and reach the target.
    EXPECT_EQ(sflush(top), 0);
    EXPECT_EQ(std::string(out, out + 3), "abc");

    byte d[20];
    // The result is the number of bytes filled in, 16 even though the buffer has room for 20.
    EXPECT_EQ(s_MD5C_get_digest(top, d, 20), 16);
    EXPECT_EQ(hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
    // A short buffer gets the rest of the digest folded in by XOR.
    byte folded[8];
    EXPECT_EQ(s_MD5C_get_digest(top, folded, 8), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(folded[i], byte(d[i] ^ d[i + 8]));
    byte three[3];
    EXPECT_EQ(s_MD5C_get_digest(top, three, 3), 3);
    byte expect3[3] = {d[0], d[1], d[2]};
    // Digest byte i goes to position i % 3, so position 0 combines bytes 0, 3, 6, 9, 12 and 15.
    for (int i = 3; i < 16; ++i)
        expect3[i % 3] ^= d[i];
    EXPECT_EQ(hex(three, 3), hex(expect3, 3));

    // The running digest goes on undisturbed; bytes still buffered above the
    // filter have not passed through yet.
    EXPECT_EQ(sputs(top, bytes(std::string("def")), 3, &n), 0);
    EXPECT_EQ(s_MD5C_get_digest(top, d, 16), 16);
    EXPECT_EQ(hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sflush(top), 0);
    // The result covers all six bytes. The earlier requests therefore must not have finished the
    // running state itself.
    EXPECT_EQ(s_MD5C_get_digest(top, d, 16), 16);
    qm_md5_state_t st;
    qm_md5_init(&st);
    qm_md5_append(&st, bytes(std::string("abcdef")), 6);
    byte want[16];
    qm_md5_finish(&st, want);
    EXPECT_EQ(hex(d, 16), hex(want, 16));
    EXPECT_EQ(s_MD5C_get_digest(target, d, 16), 0);  // not a pass-through stream

    stream *bottom = top->strm;
    EXPECT_EQ(bottom, target);
    EXPECT_EQ(s_close_filters(&top, target), 0);
    EXPECT_FALSE(s_is_valid(target));  // closed with it
    EXPECT_EQ(std::string(out, out + 6), "abcdef");
    // Closing ends the target's use as a stream but does not free its memory, which came from
    // s_alloc above.
    qm_free_object(mem, target, "test target");
}

}  // namespace
