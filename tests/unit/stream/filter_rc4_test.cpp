// RC4: the published key-stream vectors, the filter in pieces, and the key errors.
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "filter_test_util.h"
#include "stream/filter_rc4.h"

namespace {

class Rc4 : public filter_fixture {
  protected:
    // Each run needs a newly keyed state, since RC4 changes its permutation with every byte;
    // decrypting has to start from the same point as encrypting did.
    filter_result run(const std::string &key, const bytes_t &in, size_t chunk, size_t room)
    {
        auto *ss = make<stream_arcfour_state>(&s_arcfour_template);
        // The key is set after make, which would zero it, and before open.
        EXPECT_EQ(
            s_arcfour_set_key(ss, reinterpret_cast<const byte *>(key.data()), int(key.size())), 0);
        EXPECT_EQ(open(&ss->common), 0);
        return filter_run(&ss->common, in, chunk, room);
    }
};

bytes_t B(const std::string &s) { return bytes_t(s.begin(), s.end()); }

TEST_F(Rc4, PublishedVectorsInAnyPieces)
{
    struct {
        const char *key, *plain;
        bytes_t cipher;
    } cases[] = {
        {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
        {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
        {"Secret",
         "Attack at dawn",
         {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
    };
    for (const auto &c : cases) {
        // The small pieces check that the key-stream position carries over from one call to the
        // next.
        for (auto [chunk, room] : {std::pair<size_t, size_t>{100, 100}, {1, 1}, {3, 2}}) {
            filter_result r = run(c.key, B(c.plain), chunk, room);
            EXPECT_EQ(r.status, EOFC);
            EXPECT_EQ(r.out, c.cipher) << c.key;
            // The same procedure decrypts.
            EXPECT_EQ(run(c.key, c.cipher, chunk, room).out, B(c.plain));
        }
    }
}

TEST_F(Rc4, ProcessResultsAndBufferForm)
{
    auto *ss = make<stream_arcfour_state>(&s_arcfour_template);
    ASSERT_EQ(s_arcfour_set_key(ss, reinterpret_cast<const byte *>("Key"), 3), 0);
    ASSERT_EQ(open(&ss->common), 0);
    byte in[10] = {0, 'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
    byte out[10];
    // The cursor starts on in[0], a filler that is never read; the nine bytes after it are the
    // input.
    stream_cursor_read r{in, in + 9};
    stream_cursor_write w{out, out + 4};
    // There is room for four of the nine bytes, so the result is 1 even though this is the last
    // input.
    EXPECT_EQ(s_arcfour_process(&ss->common, &r, &w, true), 1);  // output limited
    EXPECT_EQ(out[1], 0xBB);
    // Only the output is rewound. The read cursor keeps its place, so the remaining five bytes
    // land in out[1] to out[5].
    w = {out, out + 9};
    EXPECT_EQ(s_arcfour_process(&ss->common, &r, &w, false), 0);
    EXPECT_EQ(out[5], 0xD3);
    // With no input left, the last flag turns the result from 0 into EOFC.
    EXPECT_EQ(s_arcfour_process(&ss->common, &r, &w, true), EOFC);

    // The buffer form needs only a key: this state goes through neither make nor open.
    stream_arcfour_state buf_state;
    ASSERT_EQ(s_arcfour_set_key(&buf_state, reinterpret_cast<const byte *>("Key"), 3), 0);
    byte text[] = "Plaintext";
    s_arcfour_process_buffer(&buf_state, text, 9);
    EXPECT_EQ(text[0], 0xBB);
    EXPECT_EQ(text[8], 0xD3);

    EXPECT_EQ(s_arcfour_set_key(&buf_state, text, 0), qm_error_rangecheck);
}

}  // namespace
