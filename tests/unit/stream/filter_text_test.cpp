// The simple text filters: ASCII85Decode, ASCIIHex, PostScript string decode,
// PFBDecode and SubFileDecode, whole and in pieces.
#include <gtest/gtest.h>

#include <string>

#include "filter_test_util.h"
#include "stream/filter_a85d.h"
#include "stream/filter_ahx.h"
#include "stream/filter_pfbd.h"
#include "stream/filter_pssd.h"
#include "stream/filter_sfd.h"

namespace {

bytes_t b(const std::string &s) { return bytes_t(s.begin(), s.end()); }
std::string s(const bytes_t &v) { return std::string(v.begin(), v.end()); }
const byte *b_ptr(const std::string &str) { return reinterpret_cast<const byte *>(str.data()); }

struct TextFilter : filter_fixture {
    // Runs a fresh state of the template over in; setup fills parameters.
    template <class T, class F>
    filter_result run(const stream_template *t, const std::string &in, size_t chunk, size_t room,
                      F setup)
    {
        T *st = make<T>(t);
        setup(st);
        EXPECT_EQ(open(&st->common), 0);
        return filter_run(&st->common, b(in), chunk, room);
    }
    template <class T>
    filter_result run(const stream_template *t, const std::string &in, size_t chunk = 1000,
                      size_t room = 1000)
    {
        return run<T>(t, in, chunk, room, [](T *) {});
    }
    // The same result for every piece size and output room.
    // min_chunk: the least input the filter makes progress with.
    template <class T, class F>
    filter_result run_all_ways(const stream_template *t, const std::string &in, F setup,
                               size_t min_chunk = 1)
    {
        filter_result whole = run<T>(t, in, 100000, 100000, setup);
        // Pieces and rooms no smaller than the filter's buffer minima, as the pumps guarantee.
        for (size_t chunk : {1, 2, 3, 7}) {
            for (size_t room : {1, 5, 64}) {
                chunk = std::max<size_t>({chunk, t->min_in_size, min_chunk});
                room = std::max<size_t>(room, t->min_out_size);
                filter_result r = run<T>(t, in, chunk, room, setup);
                EXPECT_EQ(r.status, whole.status) << "chunk " << chunk << " room " << room;
                EXPECT_EQ(s(r.out), s(whole.out)) << "chunk " << chunk << " room " << room;
            }
        }
        return whole;
    }
    template <class T>
    filter_result run_all_ways(const stream_template *t, const std::string &in)
    {
        return run_all_ways<T>(t, in, [](T *) {});
    }
};

}  // namespace

// ---- ASCII85Decode --------------------------------------------------------------

TEST_F(TextFilter, A85DecodesGroupsZAndPartialGroups)
{
    struct {
        const char *in;
        int status;
        std::string out;
    } cases[] = {
        {"87cURD]j7BEbo80~>", -1, "Hello world!"},
        {"87cUR D]j7B\nEbo80~>", -1, "Hello world!"},
        {"z~>", -1, std::string(4, '\0')},
        {"9jqo^~>", -1, "Man "},
        {"9jqo~>", -1, "Man"},
        {"9`~>", -1, "M"},            // two digits give one byte
        {"9jqo^~\r\n>", -1, "Man "},  // line breaks inside the marker
        {"9jqo^", -1, "Man "},        // end of input ends the data
        {"9~>", -2, ""},              // a single digit before the end
        {"9jz~>", -2, ""},            // 'z' inside a group
        {"9jqo^v~>", -2, "Man "},     // a byte outside the alphabet
        {"s8W-!~>", -1, "\xff\xff\xff\xff"},
        {"s8W-\"~>", -2, ""},  // one above 2^32 - 1
        {"uuuuu~>", -2, ""},   // the largest group
        {"uuuu!~>", -2, ""},   // overflows with a last digit of 0
        {"uuuu~>", -2, ""},    // a partial group padded past 2^32 - 1
    };
    for (const auto &c : cases) {
        // The decoder holds back 7 bytes until it sees the end marker.
        filter_result r = run_all_ways<stream_A85D_state>(
            &s_A85D_template, c.in, [](stream_A85D_state *) {}, 8);
        EXPECT_EQ(r.status, c.status) << c.in;
        if (c.status == -1) {
            EXPECT_EQ(s(r.out), c.out) << c.in;
        }
    }
}

TEST_F(TextFilter, A85TildeRules)
{
    // Without PDF rules a '~' not followed by '>' is an error at the end.
    EXPECT_EQ(run<stream_A85D_state>(&s_A85D_template, "9jqo^~").status, -2);
    EXPECT_EQ(run<stream_A85D_state>(&s_A85D_template, "9jqo^~x").status, -2);
    auto pdf = [](stream_A85D_state *st) { st->pdf_rules = true; };
    filter_result r = run<stream_A85D_state>(&s_A85D_template, "9jqo^~x", 1000, 1000, pdf);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(s(r.out), "Man ");
    r = run<stream_A85D_state>(&s_A85D_template, "9jqo^~\n", 1000, 1000, pdf);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(s(r.out), "Man ");
}

TEST_F(TextFilter, A85StopsAtTheMarker)
{
    // The bytes after "~>" are left for whoever reads next.
    stream_A85D_state *st = make<stream_A85D_state>(&s_A85D_template);
    ASSERT_EQ(open(&st->common), 0);
    const std::string in = "9jqo^~>rest";
    byte out[16];
    stream_cursor_read r{b_ptr(in) - 1, b_ptr(in) + in.size() - 1};
    stream_cursor_write w{out - 1, out + sizeof(out) - 1};
    EXPECT_EQ(s_A85D_process(&st->common, &r, &w, false), -1);
    EXPECT_EQ(r.ptr - (b_ptr(in) - 1), 7);
}

TEST_F(TextFilter, A85TakesAnyNumberOfLineEndsAfterATilde)
{
    // A buffer that ends in the line ends after a '~' is taken whole, so that
    // a reader whose buffer holds no more than those line ends goes on (it
    // stopped with ioerror); the byte that comes next decides, as when all
    // of it is in one buffer.
    struct {
        bool pdf;
        const char *next;
        int status;
    } cases[] = {
        {false, ">", -1},
        {true, ">", -1},
        {true, "x", -1},
        {false, "x", -2},
    };
    for (const auto &c : cases) {
        stream_A85D_state *st = make<stream_A85D_state>(&s_A85D_template);
        ASSERT_EQ(open(&st->common), 0);
        st->pdf_rules = c.pdf;
        byte out[16];
        stream_cursor_write w{out - 1, out + sizeof(out) - 1};
        // A reader's buffer: what the decoder left, then the next part.
        const std::string parts[] = {"9jqo^~" + std::string(40, '\n'),
                                     std::string("\r\n") + c.next};
        std::string buffer;
        int status = 0;
        for (size_t i = 0; i < 3 && status == 0; ++i) {
            if (i < 2)
                buffer += parts[i];
            stream_cursor_read r{b_ptr(buffer) - 1, b_ptr(buffer) + buffer.size() - 1};
            status = s_A85D_process(&st->common, &r, &w, i == 2);
            buffer.erase(0, size_t(r.ptr + 1 - b_ptr(buffer)));
            if (i == 0) {
                EXPECT_EQ(buffer, "") << "the line ends after the '~' are taken";
            }
        }
        EXPECT_EQ(status, c.status) << c.pdf << " " << c.next;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(w.ptr + 1 - out)), "Man ")
            << c.pdf << " " << c.next;
    }
}

// ---- ASCIIHex -----------------------------------------------------------------------

TEST_F(TextFilter, HexDecode)
{
    struct {
        const char *in;
        int status;
        std::string out;
    } cases[] = {
        {"41 42 4>", -1, "AB@"}, {"4142\n\t4a4B>", -1, "ABJK"},
        {"414", -1, "A@"},  // no marker: the odd digit ends the data
        {"4G", -2, ""},          {">", -1, ""},
    };
    for (const auto &c : cases) {
        filter_result r = run_all_ways<stream_AXD_state>(&s_AXD_template, c.in);
        EXPECT_EQ(r.status, c.status) << c.in;
        EXPECT_EQ(s(r.out), c.out) << c.in;
    }
}

TEST(HexProcess, Modes)
{
    struct {
        hex_syntax mode;
        const char *in;
        int status;
        std::string out;
        size_t used;
    } cases[] = {
        {hex_ignore_garbage, "4x1 g42", 0, "AB", 7},
        {hex_ignore_whitespace, " 41 42", 0, "AB", 6},
        {hex_ignore_whitespace, "41x2", -2, "A", 3},
        {hex_ignore_leading_whitespace, "  41 42", 2, "A", 4},
        {hex_break_on_whitespace, "41 42", 2, "A", 2},
    };
    for (const auto &c : cases) {
        const std::string in = c.in;
        byte out[8];
        stream_cursor_read r{reinterpret_cast<const byte *>(in.data()) - 1,
                             reinterpret_cast<const byte *>(in.data()) + in.size() - 1};
        stream_cursor_write w{out - 1, out + sizeof(out) - 1};
        int odd = -1;
        EXPECT_EQ(s_hex_process(&r, &w, &odd, c.mode), c.status) << c.in;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(w.ptr - (out - 1))), c.out)
            << c.in;
        EXPECT_EQ(size_t(r.ptr - (reinterpret_cast<const byte *>(in.data()) - 1)), c.used) << c.in;
    }
}

TEST(HexProcess, AFullOutputLeavesTheRestUnread)
{
    // Two bytes wanted: decoding stops right after the fourth digit, so the
    // separator and the next digits stay for whoever reads the source next.
    struct {
        hex_syntax mode;
        const char *in;
        size_t used;
    } cases[] = {
        {hex_ignore_garbage, "41 42 x43", 5},
        {hex_ignore_garbage, "4142A", 4},
        {hex_ignore_whitespace, "4142\n43", 4},
    };
    for (const auto &c : cases) {
        const std::string in = c.in;
        byte out[2];
        stream_cursor_read r{reinterpret_cast<const byte *>(in.data()) - 1,
                             reinterpret_cast<const byte *>(in.data()) + in.size() - 1};
        stream_cursor_write w{out - 1, out + sizeof(out) - 1};
        int odd = -1;
        EXPECT_EQ(s_hex_process(&r, &w, &odd, c.mode), 1) << c.in;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 2), "AB") << c.in;
        EXPECT_EQ(size_t(r.ptr - (reinterpret_cast<const byte *>(in.data()) - 1)), c.used) << c.in;
        EXPECT_EQ(odd, -1) << c.in;
    }
}

TEST_F(TextFilter, HexEncodeLinesAndMarker)
{
    std::string in(33, '\x5a');
    in[32] = '\x01';
    filter_result r = run_all_ways<stream_AXE_state>(&s_AXE_template, in);
    std::string line;
    for (int i = 0; i < 32; ++i)
        line += "5A";
    EXPECT_EQ(s(r.out), line + "\n01>");
    EXPECT_EQ(s(run<stream_AXE_state>(&s_AXE_template, std::string(32, '\xff')).out),
              std::string(64, 'F') + ">");
    stream_AXE_state *st = make<stream_AXE_state>(&s_AXE_template);
    ASSERT_EQ(open(&st->common), 0);
    st->EndOfData = false;
    EXPECT_EQ(s(filter_run(&st->common, b("\x0f"), 10, 10).out), "0F");
}

// ---- PostScript string decode -----------------------------------------------------

TEST_F(TextFilter, StringDecode)
{
    struct {
        const char *in;
        int status;
        std::string out;
    } cases[] = {
        {"a(b)c)rest", -1, "a(b)c"},
        {"\\101\\7\\0123)", -1, std::string("A\a\n3")},
        {"\\n\\r\\t\\b\\f\\\\\\(\\q)", -1, "\n\r\t\b\f\\(q"},
        {"a\r\nb\rc\nd)", -1, "a\nb\nc\nd"},
        {"ab\\\r\ncd\\\nef)", -1, "abcdef"},
        {"\\777)", -1, "\xff"},
        {"unterminated", -1, "unterminated"},  // input ends with no ')': the caller decides
    };
    for (const auto &c : cases) {
        filter_result r = run_all_ways<stream_PSSD_state>(&s_PSSD_template, c.in);
        EXPECT_EQ(r.status, c.status) << c.in;
        EXPECT_EQ(s(r.out), c.out) << c.in;
    }
    // Backslashes left alone.
    stream_PSSD_state *st = make<stream_PSSD_state>(&s_PSSD_template);
    ASSERT_EQ(open(&st->common), 0);
    st->from_string = true;
    filter_result r = filter_run(&st->common, b("a\\101)"), 1000, 1000);
    EXPECT_EQ(s(r.out), "a\\101");
}

TEST_F(TextFilter, StringDecodeLastWithInputLeftIsError)
{
    stream_PSSD_state *st = make<stream_PSSD_state>(&s_PSSD_template);
    ASSERT_EQ(open(&st->common), 0);
    const std::string in = "ab\\";
    byte out[8];
    stream_cursor_read r{b_ptr(in) - 1, b_ptr(in) + in.size() - 1};
    stream_cursor_write w{out - 1, out + sizeof(out) - 1};
    EXPECT_EQ(s_PSSD_process(&st->common, &r, &w, true), -2);
}

// ---- PFBDecode ------------------------------------------------------------------------

namespace {

std::string segment(int type, const std::string &data)
{
    std::string h = "\x80";
    h += char(type);
    const size_t n = data.size();
    for (int i = 0; i < 4; ++i)
        h += char((n >> (8 * i)) & 0xff);
    return h + data;
}

}  // namespace

TEST_F(TextFilter, PfbSegments)
{
    const std::string file = segment(1, "%!FontType1\r/a 1 def\r") +
                             segment(2, std::string("\x01\xab\xff", 3)) +
                             segment(1, "cleartomark\r") + "\x80\x03";
    filter_result r = run_all_ways<stream_PFBD_state>(&s_PFBD_template, file);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(s(r.out), "%!FontType1\n/a 1 def\n\x01\xab\xff"
                        "cleartomark\n");
    r = run_all_ways<stream_PFBD_state>(&s_PFBD_template, file,
                                        [](stream_PFBD_state *st) { st->binary_to_hex = true; });
    EXPECT_EQ(s(r.out), "%!FontType1\n/a 1 def\n01abffcleartomark\n");
    // A zero-length text segment runs up to the next segment.
    r = run<stream_PFBD_state>(&s_PFBD_template,
                               segment(1, "") + "abc\r" + segment(2, "x") + "\x80\x03");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(s(r.out), "abc\nx");
}

TEST_F(TextFilter, PfbBadHeaders)
{
    EXPECT_EQ(run<stream_PFBD_state>(&s_PFBD_template, "%!PS").status, -2);
    EXPECT_EQ(run<stream_PFBD_state>(&s_PFBD_template, segment(1, "a") + "\x80\x05").status, -2);
    EXPECT_EQ(run<stream_PFBD_state>(&s_PFBD_template, std::string("\x80\x00", 2)).status, -2);
}

// ---- SubFileDecode ----------------------------------------------------------------------

namespace {

struct sfd_params {
    long count;
    const char *eod;
    long skip;
};

}  // namespace

TEST_F(TextFilter, SubFileCountsAndEndStrings)
{
    const std::string doc = "%!PS\nshowpage\n%%EOF\ntrailing %%EOF\nmore";
    struct {
        sfd_params p;
        const char *in;
        int status;
        std::string out;
    } cases[] = {
        {{0, "%%EOF", 0}, doc.c_str(), -1, "%!PS\nshowpage\n"},
        {{1, "%%EOF", 0}, doc.c_str(), -1, "%!PS\nshowpage\n%%EOF"},
        {{2, "%%EOF", 0}, doc.c_str(), -1, "%!PS\nshowpage\n%%EOF\ntrailing %%EOF"},
        {{0, "%%EOF", 1}, doc.c_str(), -1, "\ntrailing "},
        {{0, "%%EOF", 0}, "a%%EO%%%EOFb", -1, "a%%EO%"},
        {{0, "aab", 0}, "aaaabx", -1, "aa"},
        {{0, "%%EOF", 0}, "no end %%EO", -1, "no end %%EO"},  // a partial match at the end is data
        {{5, "", 0}, "abcdefgh", -1, "abcde"},
        {{0, "", 0}, "abcdefgh", -1, "abcdefgh"},
        {{3, "", 2}, "abcdefgh", -1, "cde"},
    };
    for (const auto &c : cases) {
        auto setup = [&](stream_SFD_state *st) {
            st->count = c.p.count;
            st->eod = {reinterpret_cast<const byte *>(c.p.eod), uint(std::strlen(c.p.eod))};
            st->skip_count = c.p.skip;
        };
        filter_result r = run_all_ways<stream_SFD_state>(&s_SFD_template, c.in, setup);
        EXPECT_EQ(r.status, c.status) << c.in << " / " << c.p.eod;
        EXPECT_EQ(s(r.out), c.out) << c.in << " / " << c.p.eod;
    }
}

TEST_F(TextFilter, SubFileLongRepetitiveEndStringIsLinear)
{
    // A long end string of one repeated byte against input of that byte
    // followed by a mismatch: the match table keeps this fast.
    const std::string eod(20000, 'a');
    std::string in(19999, 'a');
    in += 'b';
    in += eod;
    auto setup = [&](stream_SFD_state *st) {
        st->eod = {reinterpret_cast<const byte *>(eod.data()), uint(eod.size())};
    };
    filter_result r = run<stream_SFD_state>(&s_SFD_template, in, 4096, 4096, setup);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out.size(), 20000u);
}
