/*
 * Tests the CCITT fax coder from the bottom up: first the search for colour changes and the
 * decoding tables on their own, then whole encode and decode filters. The table tests spell codes
 * as strings of 0 and 1 taken from the encoder's tables and look them up with a small copy of the
 * decoder's walk. The filter tests go through CFFilter, which builds a new state from a cf_params
 * for each run, so a round trip must pass the same parameters to both directions. Expected output
 * is written as bit strings packed by bits(), or is the source rows themselves.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/errors.h"
#include "base/param_list_c.h"
#include "filter_fixtures.h"
#include "filter_test_util.h"
#include "stream/filter_cf.h"
#include "stream/filter_cf_rows.h"

namespace {

// Bytes of a bit string ("0110..."), zero-filled to a whole byte.
bytes_t bits(const std::string &s)
{
    // Bits are packed from the high end of each byte: "10011" gives one byte, 0x98.
    bytes_t b((s.size() + 7) / 8, 0);
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '1')
            b[i / 8] |= static_cast<byte>(0x80 >> (i % 8));
    return b;
}

// Spells the low len bits of the code, highest first, so leading zeros are kept: code 3 with len 5
// gives "00011".
std::string code_bits(const cf_code &c)
{
    std::string s;
    for (int i = c.len - 1; i >= 0; --i)
        s += ((c.code >> i) & 1) ? '1' : '0';
    return s;
}

// Walks a decoding table as the decoder does over the bits s (zero-padded).
cfd_node walk(const cfd_node *table, int width, const std::string &s)
{
    // Reads n bits from position from as a number, highest bit first; positions past the end of s
    // count as 0.
    auto take = [&](int from, int n) {
        unsigned v = 0;
        for (int i = from; i < from + n; ++i)
            v = (v << 1) | (i < static_cast<int>(s.size()) && s[static_cast<size_t>(i)] == '1');
        return v;
    };
    cfd_node e = table[take(0, width)];
    // An entry no longer than width is final. A longer one is a link: its value is the offset of a
    // second table and its bits the total to look at. With width 8 and bits 12, the next 4 bits
    // index that second table.
    if (e.bits <= width)
        return e;
    int extra = e.bits - width;
    cfd_node e2 = table[e.value + take(width, extra)];
    // Entries of the second table count only the bits after the first width, so width is added to
    // give the length of the whole code.
    return {e2.value, static_cast<uint16_t>(e2.bits + width)};
}

// The change search passes over whole words of one colour; it must find
// exactly the pixel a search pixel by pixel finds, from every start, up to
// every end, over rows of long runs of either colour with changes at every
// bit position, word boundary and row end, and junk bits past the end.
TEST(CFRows, FindChangeMatchesAPixelByPixelSearch)
{
    // Pixel 0 is the top bit of byte 0. Pixel 10 is in byte 1, shifted down by 7 - 2 = 5.
    auto px = [](const bytes_t &row, int x) { return (row[size_t(x) >> 3] >> (7 - (x & 7))) & 1; };
    auto reference = [&](const bytes_t &row, int start, int end) {
        if (start >= end)
            return end;
        // The colour to compare with is that of the pixel before start. Before the row there is an
        // imaginary 0 pixel, so a row that begins with a 1 changes at 0.
        const int before = start == 0 ? 0 : px(row, start - 1);
        for (int x = start; x < end; ++x)
            if (px(row, x) != before)
                return x;
        return end;
    };
    // The fixed seed makes each run draw the same rows, so a failing shape number can be
    // reproduced.
    std::mt19937 rng(113);
    int checked = 0;
    for (int shape = 0; shape < 60; ++shape) {
        const int bytes = 1 + int(rng() % 70);
        bytes_t row(size_t(bytes) + 4, 0);
        // Runs of 0x00 or 0xFF bytes, some cut by a changed bit or a random byte.
        for (int i = 0; i < bytes;) {
            const int len = 1 + int(rng() % 24);
            const byte fill = (rng() & 1) ? 0xFF : 0x00;
            for (int k = 0; k < len && i < bytes; ++k, ++i)
                row[size_t(i)] = fill;
            if (i < bytes && rng() % 3 == 0)
                row[size_t(i++)] = byte(rng());
            else if (i > 0 && rng() % 3 == 0)
                row[size_t(i - 1)] ^= byte(0x80u >> (rng() % 8));
        }
        // The bytes past the row are random, so a search that reports a change beyond end instead
        // of end itself is caught.
        for (size_t i = size_t(bytes); i < row.size(); ++i)
            row[i] = byte(rng());
        const int bits_in = bytes * 8;
        // For a 10-byte row the ends are 80, 79, 73, 43 and 1, which puts the limit on a byte
        // boundary, inside the last byte and in mid-row.
        for (int end : {bits_in, bits_in - 1, bits_in - 7, bits_in / 2 + 3, 1}) {
            if (end < 1)
                continue;
            for (int start = 0; start <= end; ++start) {
                ASSERT_EQ(cf_find_change(row.data(), start, end), reference(row, start, end))
                    << "shape " << shape << " start " << start << " end " << end;
                ++checked;
            }
        }
    }
    // Whole rows of one colour, 0 to 100 bytes: no change, from any start.
    for (byte fill : {byte(0x00), byte(0xFF)}) {
        for (int bytes = 1; bytes <= 100; ++bytes) {
            bytes_t row(size_t(bytes), fill);
            const int end = bytes * 8;
            // From start 0 the imaginary 0 pixel makes an all-ones row change at once; an all-zero
            // row has no change and gives end.
            EXPECT_EQ(cf_find_change(row.data(), 0, end), fill ? 0 : end);
            for (int start = 1; start < end; start += 5)
                EXPECT_EQ(cf_find_change(row.data(), start, end), end);
        }
    }
    // Makes sure the random shapes really led to a large number of comparisons.
    EXPECT_GT(checked, 10000);
}

TEST(CFTables, EveryCodeDecodesToItsValue)
{
    for (int colour = 0; colour < 2; ++colour) {
        const cf_code *runs = colour ? cf_black_runs : cf_white_runs;
        const cfd_node *table = colour ? cf_black_decode : cf_white_decode;
        int width = colour ? cfd_black_initial_bits : cfd_white_initial_bits;
        // Entries 0 to 63 are the terminating codes for those runs. From 64 on, entry 64 + m is
        // the make-up code for m * 64 pixels, so the last one, 104, stands for 40 * 64 = 2560.
        for (int i = 0; i < 64 + 41; ++i) {
            if (i == 64)
                continue;  // no make-up code for 0
            int run = i < 64 ? i : (i - 64) * 64;
            std::string s = code_bits(runs[i]);
            // The bits that follow a code must change neither its value nor its length, whether
            // they are absent, mixed or all ones.
            for (const char *tail : {"", "1", "0101", "1111111111111"}) {
                cfd_node e = walk(table, width, s + tail);
                ASSERT_EQ(e.value, run) << colour << " run " << run;
                ASSERT_EQ(e.bits, runs[i].len) << colour << " run " << run;
            }
        }
        // Eleven zeros begin no run code. Both tables must report them as cfd_zeros rather than as
        // a run.
        EXPECT_EQ(walk(table, width, "000000000001").value, cfd_zeros);
    }
    for (int v = 0; v < 7; ++v)
        EXPECT_EQ(
            walk(cf_2d_decode, cfd_2d_initial_bits, code_bits(cf2_run_vertical[v]) + "11").value,
            v);
    EXPECT_EQ(walk(cf_2d_decode, cfd_2d_initial_bits, code_bits(cf2_run_pass)).value, cf2_pass);
    EXPECT_EQ(walk(cf_2d_decode, cfd_2d_initial_bits, code_bits(cf2_run_horizontal)).value,
              cf2_horizontal);
    EXPECT_EQ(walk(cf_2d_decode, cfd_2d_initial_bits, code_bits(cf2_run_uncompressed)).value,
              cfd_uncompressed);
}

struct cf_params {
    int K = 0;
    int Columns = 1728;
    int Rows = 0;
    bool EndOfLine = false;
    bool EncodedByteAlign = false;
    bool EndOfBlock = true;
    bool BlackIs1 = false;
    bool FirstBitLowOrder = false;
    int DamagedRowsBeforeError = 0;
    int DecodedByteAlign = 1;
};

// Builds, opens and runs fax filters. The small in and out sizes that some tests pass make a
// filter stop and resume in the middle of codes and rows.
class CFFilter : public filter_fixture {
  protected:
    template <class T>
    T *make_cf(const stream_template *t, const cf_params &p)
    {
        // The parameters are stored between make and open, so that open already sees their final
        // values.
        T *ss = make<T>(t);
        stream_CF_state &cf = ss->cf;
        cf.K = p.K;
        cf.Columns = p.Columns;
        cf.Rows = p.Rows;
        cf.EndOfLine = p.EndOfLine;
        cf.EncodedByteAlign = p.EncodedByteAlign;
        cf.EndOfBlock = p.EndOfBlock;
        cf.BlackIs1 = p.BlackIs1;
        cf.FirstBitLowOrder = p.FirstBitLowOrder;
        cf.DamagedRowsBeforeError = p.DamagedRowsBeforeError;
        cf.DecodedByteAlign = p.DecodedByteAlign;
        // This is EXPECT and not ASSERT because a fatal assertion returns without a value, which a
        // function returning a pointer can't do.
        EXPECT_EQ(open(&ss->cf.common), 0);
        return ss;
    }
    filter_result encode(const cf_params &p, const bytes_t &rows, size_t in = 4096,
                         size_t out = 4096)
    {
        auto *ss = make_cf<stream_CFE_state>(&s_CFE_template, p);
        return filter_run(&ss->cf.common, rows, in, out);
    }
    filter_result decode(const cf_params &p, const bytes_t &data, size_t in = 4096,
                         size_t out = 4096)
    {
        auto *ss = make_cf<stream_CFD_state>(&s_CFD_template, p);
        return filter_run(&ss->cf.common, data, in, out);
    }
};

TEST_F(CFFilter, LongWhiteRunUsesTwoMakeUpCodes)
{
    cf_params p;
    p.Columns = 3000;
    // Without an end-of-block pattern the output is just the row's codes: 12 + 8 + 8 = 28 bits,
    // filled up with zeros to 4 bytes.
    p.EndOfBlock = false;
    bytes_t row(375, 0xFF);  // all white with BlackIs1 false
    filter_result r = encode(p, row);
    ASSERT_EQ(r.status, -1);
    // make-up 2560, make-up 384, terminating 56
    EXPECT_EQ(r.out, bits("000000011111"
                          "00110111"
                          "01011001"));
    filter_result d = decode(p, r.out);
    EXPECT_EQ(d.out, row);
}

TEST_F(CFFilter, EightWhitePixelsThenRTC)
{
    cf_params p;
    p.Columns = 8;
    filter_result r = encode(p, bytes_t{0xFF});
    ASSERT_EQ(r.status, -1);
    std::string rtc;
    for (int i = 0; i < 6; ++i)
        rtc += "000000000001";
    // The row takes 5 bits and the six end-of-line codes 72. The 77 bits fill 10 bytes, the last
    // three bits being zero.
    EXPECT_EQ(r.out, bits("10011" + rtc));
}

// Random rows with runs of every length up to beyond one make-up code.
bytes_t random_rows(std::mt19937 &rng, int columns, int rows, uint raster)
{
    bytes_t out(raster * static_cast<uint>(rows), 0);
    for (int y = 0; y < rows; ++y) {
        int x = 0, colour = rng() & 1;
        // One run in eight is drawn from the long range; the loops below cut a run that would pass
        // the row's end.
        std::uniform_int_distribution<int> shortrun(1, 12), longrun(1, 3000);
        while (x < columns) {
            int run = (rng() % 8 == 0) ? longrun(rng) : shortrun(rng);
            // Repeating pixels from above makes changes line up between rows, which the
            // two-dimensional codes depend on. Purely random rows would seldom do so.
            if (y > 0 && rng() % 3 == 0) {  // copy a stretch of the row above
                for (int i = 0; i < run && x < columns; ++i, ++x) {
                    size_t above = (y - 1) * raster + static_cast<uint>(x) / 8;
                    byte bit = static_cast<byte>(0x80 >> (x % 8));
                    out[y * raster + static_cast<uint>(x) / 8] |= out[above] & bit;
                }
                // A copied stretch has no single colour, so the current colour is kept for the
                // next run instead of being flipped.
                continue;
            }
            for (int i = 0; i < run && x < columns; ++i, ++x)
                if (colour)
                    out[y * raster + static_cast<uint>(x) / 8] |=
                        static_cast<byte>(0x80 >> (x % 8));
            // Flipping after each drawn run makes neighbouring drawn runs differ in colour.
            colour ^= 1;
        }
    }
    return out;
}

TEST_F(CFFilter, RandomRowsRoundTrip)
{
    std::mt19937 rng(1234);
    int case_no = 0;
    for (int K : {-1, 0, 4}) {
        // The bits of variant switch options independently: 1 picks the width of 1003, 2 EndOfLine
        // and 4 EncodedByteAlign. Even variants use widths 64, 138, 212 and 286. case_no runs on
        // across the K values, so each K meets the piece sizes in a different order.
        for (int variant = 0; variant < 8; ++variant, ++case_no) {
            cf_params p;
            p.K = K;
            p.Columns = variant & 1 ? 1003 : 64 + variant * 37;
            p.EndOfLine = variant & 2;
            p.EncodedByteAlign = variant & 4;
            p.BlackIs1 = variant == 3 || variant == 6;
            p.FirstBitLowOrder = variant == 5;
            p.DecodedByteAlign = variant == 7 ? 4 : 1;
            uint raster = (static_cast<uint>(p.Columns) + 7) / 8;
            // Rounds the row up to DecodedByteAlign. In variant 7, 1003 pixels need 126 bytes,
            // which become 128.
            raster = (raster + p.DecodedByteAlign - 1) / p.DecodedByteAlign * p.DecodedByteAlign;
            int rows = 9;
            bytes_t src = random_rows(rng, p.Columns, rows, raster);
            // The padding bits after the last pixel are white in decoded rows.
            if (!p.BlackIs1)
                for (auto &b : src)
                    b ^= 0xFF;
            // The final comparison is byte for byte, so the bits beyond the last pixel must
            // already hold what the decoder writes there.
            for (int y = 0; y < rows; ++y) {
                uint used = (static_cast<uint>(p.Columns) + 7) / 8;
                int pad = static_cast<int>(used * 8) - p.Columns;
                byte white = p.BlackIs1 ? 0 : 0xFF;
                byte &lastb = src[y * raster + used - 1];
                // With 1003 columns, 126 bytes hold 1008 bits, so pad is 5 and the mask 0x1F. When
                // the width is a multiple of 8 the mask is 0 and the byte stays as it is.
                byte mask = static_cast<byte>((1u << pad) - 1);
                lastb = static_cast<byte>((lastb & ~mask) | (white & mask));
                for (uint i = used; i < raster; ++i)
                    src[y * raster + i] = white;
            }
            // Cycles through single bytes, sevens and whole buffers. With single bytes the output
            // room is also tiny, so both filters have to suspend over and over.
            size_t chunk = case_no % 3 == 0 ? 1 : case_no % 3 == 1 ? 7 : 4096;
            filter_result e = encode(p, src, chunk, chunk == 1 ? 3 : 4096);
            ASSERT_EQ(e.status, -1) << case_no;
            filter_result d = decode(p, e.out, chunk == 1 ? 3 : chunk, chunk == 1 ? 5 : 4096);
            ASSERT_EQ(d.status, -1) << case_no;
            ASSERT_EQ(d.out, src) << "K " << K << " variant " << variant;
        }
    }
}

bytes_t fixture_rows(bool black_is_1)
{
    uint raster = (fixture_bilevel_width + 7) / 8;
    // The rows start out white in the chosen polarity. Flipping a bit then makes a black pixel in
    // either polarity, which is why XOR is used and not OR.
    bytes_t rows(raster * fixture_bilevel_height, black_is_1 ? 0 : 0xFF);
    for (int y = 0; y < fixture_bilevel_height; ++y)
        for (int x = 0; x < fixture_bilevel_width; ++x)
            if (fixture_bilevel_pixel(x, y))
                rows[y * raster + x / 8] ^= static_cast<byte>(0x80 >> (x % 8));
    return rows;
}

TEST_F(CFFilter, DecodesTiffStrips)
{
    cf_params p;
    p.Columns = fixture_bilevel_width;
    p.BlackIs1 = true;
    p.K = -1;
    // Pieces of 5 bytes in and 3 out also test that decoding the two-dimensional strip can resume
    // anywhere.
    filter_result g4 =
        decode(p, bytes_t(std::begin(fixture_g4_strip), std::end(fixture_g4_strip)), 5, 3);
    EXPECT_EQ(g4.status, -1);
    EXPECT_EQ(g4.out, fixture_rows(true));
    p.K = 0;
    p.BlackIs1 = false;
    filter_result g3 = decode(p, bytes_t(std::begin(fixture_g3_strip), std::end(fixture_g3_strip)));
    EXPECT_EQ(g3.status, -1);
    EXPECT_EQ(g3.out, fixture_rows(false));
}

TEST_F(CFFilter, RowSizes)
{
    cf_params p;
    // The default 1728 columns take 1728 / 8 = 216 bytes, so this is two rows.
    bytes_t white(216 * 2, 0xFF);
    filter_result e = encode(p, white);
    filter_result d = decode(p, e.out);
    EXPECT_EQ(d.out, white);  // 216 bytes a row, all white bytes 0xFF
    p.Columns = 1000;
    p.DecodedByteAlign = 4;
    // 1000 pixels need 125 bytes, and an alignment of 4 makes that 128 for each of the three rows.
    bytes_t rows(128 * 3, 0xFF);
    e = encode(p, rows);
    d = decode(p, e.out);
    EXPECT_EQ(d.out.size(), 128u * 3);
}

TEST_F(CFFilter, EndOfData)
{
    cf_params p;
    p.Columns = 16;
    bytes_t rows = {0xFF, 0x00, 0xF0, 0x0F, 0x55, 0xAA};
    // RTC ends the data; what follows is not read.
    for (int K : {0, 2, -1}) {
        p.K = K;
        filter_result e = encode(p, rows);
        // If the decoder read past the end pattern, these bytes would turn into extra rows or an
        // error.
        e.out.insert(e.out.end(), {0x12, 0x34, 0xFF});
        filter_result d = decode(p, e.out);
        EXPECT_EQ(d.status, -1) << K;
        EXPECT_EQ(d.out, rows) << K;
    }
    // Rows 2 without an end-of-block pattern: the filter ends after two rows.
    p.K = 0;
    // With EndOfBlock off nothing in the data marks the end, so the row count alone must stop the
    // decoder before the two bytes added below.
    p.Rows = 2;
    p.EndOfBlock = false;
    filter_result e = encode(p, bytes_t(rows.begin(), rows.begin() + 4));
    e.out.insert(e.out.end(), {0x12, 0x34});
    filter_result d = decode(p, e.out);
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.out, bytes_t(rows.begin(), rows.begin() + 4));
}

TEST_F(CFFilter, DamagedRows)
{
    cf_params p;
    p.Columns = 16;
    p.EndOfLine = true;
    p.EndOfBlock = false;
    // Three rows, each after an EOL: white 16; a row with an invalid code; white 16.
    std::string eol = "000000000001", white16 = "101010";
    std::string bad = "00000001111"
                      "1";  // no row code starts like this
    // The second row starts with 0111, a white run of 2, and then breaks off in the invalid code.
    // The next end-of-line code is where decoding can pick up again.
    bytes_t data = bits(eol + white16 + eol + "0111" + bad + eol + white16);
    p.DamagedRowsBeforeError = 1;
    filter_result d = decode(p, data);
    EXPECT_EQ(d.status, -1);
    // The damaged row keeps what was decoded (2 white) and is white after it.
    EXPECT_EQ(d.out, bytes_t(6, 0xFF));
    // With no damaged rows allowed, the same data fails at the first one.
    p.DamagedRowsBeforeError = 0;
    EXPECT_EQ(decode(p, data).status, -2);
    // Group 4 data is never repaired.
    p.K = -1;
    p.DamagedRowsBeforeError = 5;
    EXPECT_EQ(decode(p, bits("1"
                             "0000001111"
                             "1111"))
                  .status,
              -2);
    // Two damaged rows before the decoder runs out of input: an error.
    p.K = 0;
    p.DamagedRowsBeforeError = 1;
    // The first bad row uses up the allowance of 1 and the second, right after it, exceeds it.
    bytes_t twice = bits(eol + white16 + eol + bad + eol + bad + eol + white16);
    EXPECT_EQ(decode(p, twice).status, -2);
}

TEST_F(CFFilter, UncompressedModeIsDamage)
{
    cf_params p;
    p.Columns = 16;
    p.K = -1;
    // Vertical 0 would finish the row; the extension code comes first.
    EXPECT_EQ(decode(p, bits("0000001111"
                             "1"))
                  .status,
              -2);
}

TEST_F(CFFilter, PutParamsChecksRanges)
{
    // The state is never opened, since only its parameter fields are used here.
    auto *ss = make<stream_CFD_state>(&s_CFD_template);
    qm_c_param_list *list = qm_c_param_list_alloc(mem, "test list");
    struct {
        const char *key;
        int value;
        int code;
    } cases[] = {
        {"DecodedByteAlign", 3, qm_error_rangecheck},
        {"DecodedByteAlign", 16, 0},
        {"K", -1000001, qm_error_rangecheck},
        {"Columns", 54613334, qm_error_rangecheck},
        {"Rows", 1000000, 0},
        {"DamagedRowsBeforeError", -1, qm_error_rangecheck},
    };
    for (auto &c : cases) {
        qm_c_param_list_write(list, mem);
        int v = c.value;
        ASSERT_EQ(param_write_int(list, c.key, &v), 0);
        int columns_before = ss->cf.Columns;
        // The list must be turned from writing to reading before the parameters are taken from it,
        // and released before the next case writes it again.
        qm_c_param_list_read(list);
        EXPECT_EQ(s_CF_put_params(list, &ss->cf), c.code) << c.key << " " << c.value;
        if (c.code < 0) {
            EXPECT_EQ(ss->cf.Columns, columns_before);  // a failure changes nothing
        }
        qm_c_param_list_release(list);
    }
    // Writing back: only what differs from the defaults.
    qm_c_param_list_write(list, mem);
    ss->cf.K = -1;
    ASSERT_EQ(s_CF_get_params(list, &ss->cf, false), 0);
    qm_c_param_list_read(list);
    int k = 0;
    EXPECT_EQ(param_read_int(list, "K", &k), 0);
    EXPECT_EQ(k, -1);
    bool b;
    // A result of 1 means that the key isn't in the list; b is then left unread.
    EXPECT_EQ(param_read_bool(list, "EndOfBlock", &b), 1);
    qm_c_param_list_release(list);
    qm_free_object(mem, list, "test list");
    qm_free_object(mem, ss, "test state");
}

}  // namespace
