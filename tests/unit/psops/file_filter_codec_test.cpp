// The coding filters through their operators: LZW, Flate and zlib, the
// predictors on their own and stacked on data filters, CCITTFax and DCT,
// with their parameter dictionaries and their errors.
#include "file_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iparam.h"
#include "psi/istack.h"
#include "stream/filter_dct.h"
#include "stream/filter_fixtures.h"
#include "stream/stream.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

// Builds a PostScript hex string literal, so binary data can be pasted into a program without
// escaping. The bytes 10 and 255 become <0aff>, and empty input becomes <>, an empty string. The
// loop variable is unsigned, so c >> 4 stays within 0 to 15 as an index.
std::string hex(const bytes_t &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "<";
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s + ">";
}

// The copy goes by iterators and not by a C string, so zero bytes in coded data survive.
bytes_t to_bytes(const std::string &s) { return bytes_t(s.begin(), s.end()); }

// encode, decodes_to and read_all share one scratch file name by default, "enc". A decode
// therefore sees what the last encode under that name wrote, and each new encode replaces it.
// Tests that need two coded files at once pass names of their own.
class FilterCodecs : public FileOps {
  protected:
    // Writes data through `filters` (applied to the target file t) into the
    // scratch file name; the file's bytes.
    bytes_t encode(const std::string &filters, const bytes_t &data, const std::string &name = "enc")
    {
        // f is closed before t because closing an encoding filter is what writes its last bits and
        // end-of-data code into t. Closing t then flushes the file, so that read_file sees it
        // whole.
        run("/t (" + path(name) + ") (w) file def /f t " + filters + " def f " + hex(data) +
            " writestring f closefile t closefile");
        return to_bytes(read_file(name));
    }
    // Reads the scratch file name through `filters`: whether exactly want came out.
    std::string decodes_to(const std::string &filters, const bytes_t &want,
                           const std::string &name = "enc")
    {
        // The string asked for is 10 bytes longer than want, so surplus output shows up as a
        // mismatch. readstring leaves the data and a boolean. The expected text is "false true":
        // false because the filter ended before the string was full, true because the bytes are
        // equal.
        return run("(" + path(name) + ") (r) file " + filters + " " +
                   std::to_string(want.size() + 10) + " string readstring exch " + hex(want) +
                   " eq");
    }
    // Everything that reading the scratch file through `filters` gives.
    bytes_t read_all(const std::string &filters, const std::string &name = "enc")
    {
        // Output beyond 65535 bytes would be cut off here. The pop drops readstring's boolean and
        // leaves the data on top of the operand stack for the C++ code to pick up.
        run("(" + path(name) + ") (r) file " + filters + " 65535 string readstring pop");
        const ref *pstr = ref_stack_index(&h.ctx()->op_stack.stack, 0);
        if (pstr == nullptr || !r_has_type(pstr, t_string))
            return {};
        // The bytes are copied out because the string itself belongs to the interpreter's memory.
        // Its length comes from r_size, as a PostScript string has no terminator.
        return bytes_t(pstr->value.const_bytes, pstr->value.const_bytes + r_size(pstr));
    }
};

// The largest difference between two sample strings of the same length.
int worst_difference(const bytes_t &a, const bytes_t &b)
{
    // 1000 is more than two bytes can differ by (255), so a wrong length fails any limit a caller
    // sets.
    if (a.size() != b.size())
        return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// ---- LZW ---------------------------------------------------------------------------

TEST_F(FilterCodecs, LZWEncodeOfNothingIsClearAndEndCodes)
{
    // Two 9-bit codes, clear 256 (100000000) and end 257 (100000001), make 18 bits. Packed from
    // the high bit and padded with zeros they are 80 40 40.
    EXPECT_EQ(encode("LZWEncode", {}), (bytes_t{0x80, 0x40, 0x40}));
    // The encoder ignores the decoder-only parameters.
    EXPECT_EQ(encode("<< /InitialCodeLength 4 /BlockData true >> LZWEncode", {}),
              (bytes_t{0x80, 0x40, 0x40}));
}

TEST_F(FilterCodecs, LZWDecodesATiffStrip)
{
    bytes_t want;
    for (int y = 0; y < fixture_gray_height; ++y)
        for (int x = 0; x < fixture_gray_width; ++x)
            want.push_back(fixture_gray_pixel(x, y));
    // The strip is decoded with the default parameters, and 5 spare bytes in the string let extra
    // output be noticed.
    EXPECT_EQ(run(hex(bytes_t(std::begin(fixture_lzw_strip), std::end(fixture_lzw_strip))) +
                  " LZWDecode " + std::to_string(want.size() + 5) + " string readstring exch " +
                  hex(want) + " eq"),
              "false true");
}

TEST_F(FilterCodecs, LZWRoundTripsWithEarlyChangeAndPredictors)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(21);
    // 3000 bytes are 10 whole rows for both predictor dictionaries below, since 3 colours by 100
    // columns and 1 colour by 300 columns are each 300 bytes a row.
    bytes_t data(3000);
    for (auto &b : data)
        b = static_cast<uint8_t>(rng() % 5 * 40);
    // The coded data does not record these settings, so encoder and decoder must be given the same
    // dictionary. /EarlyChange decides whether the code width grows one code early, which matters
    // once the table outgrows 9-bit codes.
    for (const char *dict :
         {"<< >>", "<< /EarlyChange 0 >>", "<< /Predictor 2 /Colors 3 /Columns 100 >>",
          "<< /Predictor 12 /Colors 1 /Columns 300 >>"}) {
        bytes_t coded = encode(std::string(dict) + " LZWEncode", data);
        EXPECT_EQ(decodes_to(std::string(dict) + " LZWDecode", data), "false true") << dict;
    }
}

TEST_F(FilterCodecs, LZWParameters)
{
    // Where "() -dict-" is given as the stack, the failed operator must have left its operands in
    // place. In the last two cases <804040> holds just a clear and an end code, so read finds the
    // end at once.
    const ps_case cases[] = {
        // Clear code, then code 300 while the next code is 258.
        {"<804b00> LZWDecode read", nullptr, qm_error_ioerror},
        {"() << /EarlyChange 2 >> LZWDecode", nullptr, qm_error_rangecheck},
        {"() << /InitialCodeLength 12 >> LZWDecode", nullptr, qm_error_rangecheck},
        {"() << /BlockData 1 >> LZWDecode", nullptr, qm_error_typecheck},
        {"() << /Predictor 5 >> LZWDecode", nullptr, qm_error_rangecheck},
        {"() << /Predictor 16 >> LZWDecode", nullptr, qm_error_rangecheck},
        {"() << /Predictor 2 /BitsPerComponent 3 >> LZWDecode", nullptr, qm_error_rangecheck},
        {"() << /Predictor 2 /Colors 61 >> LZWDecode", nullptr, qm_error_rangecheck},
        {"() << /Predictor 2 /Colors 61 >> LZWDecode", "() -dict-", qm_error_rangecheck},
        {"() << >> noaccess LZWDecode", nullptr, qm_error_invalidaccess},
        // Predictor 1 and 0 are no predictor: the filter reads from the string itself.
        {"<804040> << /Predictor 1 >> LZWDecode read", "false", 0},
        {"<804040> << /Predictor 0 >> LZWEncode", "-file-", 0},
    };
    run_ps_cases(h, cases);
}

TEST_F(FilterCodecs, LZWVariantsAtLanguageLevel3)
{
    // Codes packed from the low bit: clear 256, 'A', end 257 in 9 bits each.
    const std::string low = "<00830404>";
    // The operator looks at the language level when it reads the dictionary, so the level has to
    // be set before the filter is made. Read as a little-endian number, the four bytes are
    // 0x04048300: its low 9 bits are 256, the next 9 are 65 ('A') and the next 257.
    h.ctx()->language_level = 3;
    EXPECT_EQ(run(low + " << /LowBitFirst true >> LZWDecode 5 string readstring"), "(A) false");
    EXPECT_EQ(run(low + " << /FirstBitLowOrder true /UnitSize 8 >> LZWDecode 5 string readstring"),
              "(A) false");
    // With 2-bit units the clear code is 4 and codes start 3 bits wide:
    // clear, 1, 2, end (5).
    EXPECT_EQ(run("<8129> << /UnitSize 3 >> LZWDecode 5 string readstring"), "(\\001\\002) false");
    run("() << /UnitSize 9 >> LZWDecode", qm_error_rangecheck);
    // The next dictionary has a unit size just refused at level 3 and an integer for a boolean
    // key. Getting a file back shows that neither value was looked at.
    h.ctx()->language_level = 2;
    // Below level 3 the extra keys are not read.
    EXPECT_EQ(run("() << /UnitSize 9 /LowBitFirst 7 >> LZWDecode"), "-file-");
}

// ---- Flate and zlib ----------------------------------------------------------------

TEST_F(FilterCodecs, ZlibRoundTripsAndEffort)
{
    const bytes_t text = to_bytes(std::string(500, 'q') + "the end");
    bytes_t coded = encode("zlibEncode", text);
    // A zlib stream has a 2-byte header and a 4-byte checksum at least. The check stops the test
    // before coded[0] is read from an empty result.
    ASSERT_GE(coded.size(), 6u);
    // 0x78 is the zlib header byte for deflate (low digit 8) with a 32K window (high digit 7).
    EXPECT_EQ(coded[0], 0x78);
    // The text is 507 bytes, 500 of them one repeated letter, so anything near its full length
    // would mean that nothing was compressed.
    EXPECT_LT(coded.size(), 100u);
    EXPECT_EQ(decodes_to("zlibDecode", text), "false true");
    EXPECT_EQ(decodes_to("FlateDecode", text), "false true");
    // Effort 0 stores the data as it is.
    bytes_t stored = encode("<< /Effort 0 >> FlateEncode", text);
    // A stored deflate block holds its bytes unchanged, and 507 bytes fit in a single block, so
    // the text can be found in one piece within the output.
    EXPECT_NE(std::search(stored.begin(), stored.end(), text.begin(), text.end()), stored.end());
    EXPECT_EQ(decodes_to("<< >> FlateDecode", text), "false true");
    // 10 and -2 lie just outside zlib's own levels, -1 to 9. In the last case the first byte, 'a'
    // (0x61), names method 1 where zlib requires 8, so the header is rejected on the first read.
    const ps_case cases[] = {
        {"() << /Effort 10 >> zlibEncode", "() -dict-", qm_error_rangecheck},
        {"() << /Effort -2 >> FlateEncode", nullptr, qm_error_rangecheck},
        {"() << /Effort (x) >> FlateEncode", nullptr, qm_error_typecheck},
        {"() << /Predictor 3 >> FlateDecode", nullptr, qm_error_rangecheck},
        {"(ab) zlibDecode read", nullptr, qm_error_ioerror},
    };
    run_ps_cases(h, cases);
}

TEST_F(FilterCodecs, FlateToleratesABadChecksumAndTheEmptyMarker)
{
    // "hello" with the last byte of its Adler-32 changed.
    const std::string bad = "<789ccb48cdc9c90700062c0216>";
    std::string errors;
    // The harness is handed the address of a local string, so capture is switched off again before
    // that string goes out of scope.
    h.capture_errors(&errors);
    EXPECT_EQ(run(bad + " FlateDecode 20 string readstring"), "(hello) false");
    h.capture_errors(nullptr);
    EXPECT_EQ(errors, "warning: ignoring zlib error: incorrect data check\n");
    // The marker counts as an end of data: read gives false and raises no error.
    EXPECT_EQ(run("<5885010000000000010a> FlateDecode read"), "false");
}

TEST_F(FilterCodecs, FlatePredictorsStackBothWays)
{
    // Two equal rows of two 3-colour pixels. Each row is predicted from its own first pixel, so 15
    // 25 35 after 10 20 30 becomes 5 5 5, and the second row starts again with 10 20 30.
    const bytes_t row = {10, 20, 30, 15, 25, 35, 10, 20, 30, 15, 25, 35};
    const std::string dict = "<< /Predictor 2 /Colors 3 /Columns 2 >>";
    // The encoder differences, then deflates: plain inflation shows the differences.
    encode(dict + " FlateEncode", row);
    // zlibDecode without a dictionary undoes the deflate step alone and leaves the predictor's
    // output visible.
    EXPECT_EQ(decodes_to("zlibDecode", {10, 20, 30, 5, 5, 5, 10, 20, 30, 5, 5, 5}), "false true");
    EXPECT_EQ(decodes_to(dict + " FlateDecode", row), "false true");
    // PNG: Predictor 15 codes every row with Sub (tag 1).
    encode("<< /Predictor 15 /Colors 3 /Columns 2 >> FlateEncode", row);
    // Each row is now 7 bytes, the tag and then the same differences as with Predictor 2.
    EXPECT_EQ(decodes_to("zlibDecode", {1, 10, 20, 30, 5, 5, 5, 1, 10, 20, 30, 5, 5, 5}),
              "false true");
    // A PNG decoder takes the method from each row's tag, so Predictor 10 can read what Predictor
    // 15 wrote.
    EXPECT_EQ(decodes_to("<< /Predictor 10 /Colors 3 /Columns 2 >> FlateDecode", row),
              "false true");
}

TEST_F(FilterCodecs, ClosingAPredictorClosesTheDataFilterUnderIt)
{
    write_file("src", "");
    // With a predictor, f is a chain: the predictor reads from a Flate filter, which reads from s.
    // Closing f has to pass through both for /CloseSource to reach s, and status gives false once
    // s is closed.
    EXPECT_EQ(run("/s (" + path("src") +
                  ") (r) file def /f s << /Predictor 2 /CloseSource true >> "
                  "FlateDecode def f closefile s status"),
              "false");
    // Without /CloseSource the chain is closed but s stays open.
    EXPECT_EQ(run("/s (" + path("src") +
                  ") (r) file def /f s << /Predictor 2 >> FlateDecode def "
                  "f closefile s status"),
              "true");
    // The data filter is temporary and disabled with the predictor.
    EXPECT_EQ(run("(" + path("src") + ") (r) file << /Predictor 12 >> LZWDecode"), "-file-");
    const ref *pf = ref_stack_index(&h.ctx()->op_stack.stack, 0);
    // The predictor's strm is the data filter below it. The pointer is taken while the chain is
    // open, so that the data filter can still be examined after closefile.
    stream *data = pf->value.pfile->strm;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->is_temp, 2);
    // closefile takes the file that the previous program left on the operand stack.
    EXPECT_EQ(h.run_raw("closefile"), 0);
    EXPECT_FALSE(s_is_valid(data));
}

// ---- Predictor filters -------------------------------------------------------------

TEST_F(FilterCodecs, PredictorFilters)
{
    // Encoders write into the string b and are closed before b is compared, so that a pending row
    // is out. In the 16-bit case 00ff + 0101 = 0200, which a bytewise sum would get wrong. PNG tag
    // 2 (Up) on a first row adds a row of zeros, so 05 02 02 comes back unchanged, and tag 5 is no
    // PNG method, hence the ioerror. The limit on /Colors differs: 256 passes for PNG, while 61 is
    // refused for pixel differences.
    const ps_case cases[] = {
        {"/b 6 string def b << /Colors 3 /Columns 2 >> PixelDifferenceEncode dup <0a141e0f1923> "
         "writestring "
         "closefile b <0a141e050505> eq",
         "true", 0},
        {"<0a141e050505> << /Colors 3 /Columns 2 >> PixelDifferenceDecode 10 string readstring "
         "exch <0a141e0f1923> eq",
         "false true", 0},
        // 16-bit samples carry from the low into the high byte.
        {"<00ff0101> << /BitsPerComponent 16 /Columns 2 >> PixelDifferenceDecode 10 string "
         "readstring "
         "exch <00ff0200> eq",
         "false true", 0},
        {"/b 4 string def b << /Columns 3 >> PNGPredictorEncode dup <050709> writestring closefile "
         "b <01050202> eq",
         "true", 0},
        {"<02050202> << /Columns 3 >> PNGPredictorDecode 10 string readstring exch <050202> eq",
         "false true", 0},
        {"<0500> << >> PNGPredictorDecode read", nullptr, qm_error_ioerror},
        {"() PixelDifferenceDecode", nullptr, qm_error_typecheck},
        {"() 5 PNGPredictorEncode", nullptr, qm_error_typecheck},
        {"() << /BitsPerComponent 6 >> PNGPredictorDecode", nullptr, qm_error_rangecheck},
        {"() << /Colors 257 >> PNGPredictorDecode", nullptr, qm_error_rangecheck},
        {"() << /Colors 256 >> PNGPredictorDecode", "-file-", 0},
        {"() << /Predictor 9 >> PNGPredictorEncode", nullptr, qm_error_rangecheck},
        {"() << /Columns 0 >> PixelDifferenceEncode", nullptr, qm_error_rangecheck},
        {"() << /Colors 61 >> PixelDifferenceEncode", nullptr, qm_error_rangecheck},
        {"() << >> noaccess PNGPredictorDecode", nullptr, qm_error_invalidaccess},
    };
    run_ps_cases(h, cases);
}

// ---- CCITTFax ----------------------------------------------------------------------

TEST_F(FilterCodecs, LongWhiteRunCodesAsTwoMakeUpsAndATerminator)
{
    // Make-up 2560 (000000011111), make-up 384 (00110111), terminating 56 (01011001).
    const std::string dict = "<< /Columns 3000 /EndOfBlock false >>";
    // 375 bytes of 0xff are 3000 white pixels, since 1 bits are white by default, and 2560 + 384 +
    // 56 = 3000. The three codes take 12 + 8 + 8 = 28 bits, padded to 4 bytes. /EndOfBlock false
    // keeps an end pattern from following them.
    EXPECT_EQ(encode(dict + " CCITTFaxEncode", bytes_t(375, 0xff)),
              (bytes_t{0x01, 0xf3, 0x75, 0x90}));
    EXPECT_EQ(decodes_to(dict + " CCITTFaxDecode", bytes_t(375, 0xff)), "false true");
}

TEST_F(FilterCodecs, CCITTFaxRandomRowsRoundTrip)
{
    std::mt19937 rng(1728);
    // 77 columns need 10 bytes, or 80 bits, so each row ends in 3 padding bits.
    const int columns = 77, rows = 30, raster = (columns + 7) / 8;
    bytes_t data(size_t(raster * rows));
    for (int y = 0; y < rows; ++y) {
        // Runs of random length, so that every coding mode is met.
        int bit = 1, left = 0;
        // The loop runs over the padding bits too, so they hold arbitrary values that the encoder
        // has to disregard.
        for (int x = 0; x < raster * 8; ++x) {
            // The drawn value 0 to 11 is counted down to zero after the current pixel, which makes
            // runs of 1 to 12 pixels. As bit starts at 1 and left at 0, x = 0 flips at once and
            // each row begins with a 0 bit: black by default, white under /BlackIs1.
            if (left-- == 0) {
                bit ^= 1;
                left = int(rng() % 12);
            }
            if (bit)
                data[size_t(y * raster + x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    }
    // A negative K selects pure two-dimensional coding (Group 4), 0 one-dimensional coding, and a
    // positive K a mixture of both.
    for (int k : {-1, 0, 4}) {
        for (const char *extra : {"", "/EndOfLine true /EncodedByteAlign true", "/BlackIs1 true"}) {
            const std::string dict = "<< /K " + std::to_string(k) + " /Columns " +
                                     std::to_string(columns) + " " + extra + " >>";
            encode(dict + " CCITTFaxEncode", data);
            // The padding bits of each row come back white.
            bytes_t want = data;
            // 0x07 covers the 3 padding bits. They are set here because white is 1 by default, and
            // cleared again below for /BlackIs1, where white is 0.
            for (int y = 0; y < rows; ++y)
                want[size_t(y * raster + raster - 1)] |= 0x07;
            if (std::string(extra) == "/BlackIs1 true")
                for (int y = 0; y < rows; ++y)
                    want[size_t(y * raster + raster - 1)] &= 0xf8;
            EXPECT_EQ(decodes_to(dict + " CCITTFaxDecode", want), "false true") << dict;
        }
    }
}

TEST_F(FilterCodecs, CCITTFaxDecodesAG4TiffStrip)
{
    const int raster = (fixture_bilevel_width + 7) / 8;
    bytes_t want(size_t(raster * fixture_bilevel_height));
    for (int y = 0; y < fixture_bilevel_height; ++y)
        for (int x = 0; x < fixture_bilevel_width; ++x)
            if (fixture_bilevel_pixel(x, y))
                want[size_t(y * raster + x / 8)] |= uint8_t(0x80 >> (x % 8));
    // Group 4 data does not carry its width, so /Columns must match the picture. It is written out
    // as 61 here while want is built from fixture_bilevel_width, and the two have to change
    // together.
    EXPECT_EQ(
        run(hex(bytes_t(std::begin(fixture_g4_strip), std::end(fixture_g4_strip))) +
            " << /K -1 /Columns 61 /BlackIs1 true >> CCITTFaxDecode 500 string readstring exch " +
            hex(want) + " eq"),
        "false true");
}

TEST_F(FilterCodecs, CCITTFaxParameters)
{
    // The decoder works without a dictionary, and 1728 / 8 = 216 gives the length in the first
    // case. The encoder given a bare string reports a typecheck.
    const ps_case cases[] = {
        // Defaults: 1728 columns, one row of 216 bytes.
        {"<4d9a80> CCITTFaxDecode 300 string readstring exch length", "false 216", 0},
        {"() CCITTFaxEncode", nullptr, qm_error_typecheck},
        {"() << /DecodedByteAlign 3 >> CCITTFaxDecode", nullptr, qm_error_rangecheck},
        {"() << /K 1000001 >> CCITTFaxEncode", nullptr, qm_error_rangecheck},
        {"() << /Columns 54613334 >> CCITTFaxEncode", nullptr, qm_error_rangecheck},
        {"() << /K (x) >> CCITTFaxDecode", nullptr, qm_error_typecheck},
        {"() << /BlackIs1 0 >> CCITTFaxDecode", "() -dict-", qm_error_typecheck},
        {"() << >> noaccess CCITTFaxDecode", nullptr, qm_error_invalidaccess},
        {"() << >> noaccess CCITTFaxEncode", nullptr, qm_error_invalidaccess},
    };
    run_ps_cases(h, cases);
}

// ---- DCT ---------------------------------------------------------------------------

bytes_t gradient(int w, int hgt, int colors)
{
    // Samples wrap at 256. A 100 by 2 picture in 3 colours peaks at 198 + 3 + 40 = 241 and stays
    // smooth, so its coding error is small. A 64 by 48 one reaches 126 + 141 = 267 and jumps in a
    // corner, so it suits tests of length and not of closeness.
    bytes_t px;
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < colors; ++c)
                px.push_back(uint8_t(x * 2 + y * 3 + c * 20));
    return px;
}

TEST_F(FilterCodecs, DCTEncodesWithTheAdobeMarkerAndDecodes)
{
    const bytes_t px = gradient(100, 2, 3);
    bytes_t jpg = encode("<< /Columns 100 /Rows 2 /Colors 3 >> DCTEncode", px);
    ASSERT_GT(jpg.size(), 20u);
    // After the start-of-image marker comes an APP14 segment. Its length, 14, counts itself, the
    // five letters, the version 0x64, two 16-bit flag words and the transform byte. That last byte
    // is 1 for YCbCr, the default taken here for 3 colours.
    const bytes_t head = {0xff, 0xd8, 0xff, 0xee, 0x00, 0x0e, 'A', 'd', 'o',
                          'b',  'e',  0x00, 0x64, 0,    0,    0,   0,   1};
    EXPECT_EQ(bytes_t(jpg.begin(), jpg.begin() + 18), head);
    EXPECT_EQ(jpg[jpg.size() - 2], 0xff);
    EXPECT_EQ(jpg.back(), 0xd9);
    // Decoded samples are close to the originals.
    EXPECT_EQ(run("(" + path("enc") + ") (r) file DCTDecode 700 string readstring pop length"),
              "600");
    // JPEG is lossy, so the samples are held to a limit and not to equality.
    EXPECT_LE(worst_difference(read_all("DCTDecode"), px), 12);
    // ColorTransform 0 and NoMarker, and a marker of the caller's right after SOI.
    jpg = encode(
        "<< /Columns 100 /Rows 2 /Colors 3 /ColorTransform 0 /Marker <fffe000378> >> DCTEncode",
        px);
    EXPECT_EQ(bytes_t(jpg.begin(), jpg.begin() + 7),
              (bytes_t{0xff, 0xd8, 0xff, 0xfe, 0x00, 0x03, 0x78}));
    // The caller's marker fills bytes 2 to 6, so the Adobe segment starts at 7. Its transform byte
    // lies 15 bytes in, after marker, length, name, version and flags, and is 0 as /ColorTransform
    // asked.
    EXPECT_EQ(jpg[7 + 15], 0);
    jpg = encode("<< /Columns 100 /Rows 2 /Colors 3 /NoMarker true >> DCTEncode", px);
    // Bytes 2 and 3 are the first marker after start-of-image, where 0xee would mean the Adobe
    // segment is still written.
    EXPECT_NE(jpg[3], 0xee);
}

TEST_F(FilterCodecs, DCTTruncatedDataWithPickyOffAndOn)
{
    const bytes_t px = gradient(64, 48, 1);
    bytes_t jpg = encode("<< /Columns 64 /Rows 48 /Colors 1 >> DCTEncode", px);
    ASSERT_GT(jpg.size(), 200u);
    // Dropping the last third takes away the end-of-image marker and coded data before it.
    jpg.resize(jpg.size() * 2 / 3);
    write_file("cut", std::string(jpg.begin(), jpg.end()));
    // 64 by 48 samples are 3072, so by default a damaged file still gives a picture of full size.
    EXPECT_EQ(run("(" + path("cut") + ") (r) file DCTDecode 5000 string readstring exch length"),
              "false 3072");
    // The library's message goes into $error's errorinfo.
    ASSERT_EQ(h.run_raw("systemdict /$error 4 dict .forceput"), 0);
    // With /Picky 1 the same data stops with an ioerror.
    run("(" + path("cut") + ") (r) file << /Picky 1 >> DCTDecode 5000 string readstring",
        qm_error_ioerror);
    EXPECT_EQ(run("systemdict /$error get /errorinfo get"), "(Premature end of JPEG file)");
}

TEST_F(FilterCodecs, DCTParameters)
{
    // The encoder needs /Columns, /Rows and /Colors, and 2 is not an accepted colour count. Three
    // components sampled 2 by 2 would put 12 blocks in one unit where JPEG allows 10, and a
    // sampling factor of 5 is over its limit of 4. For the decoder, data with no start-of-image
    // marker is an empty picture, while data that begins as a JPEG and breaks off is an error.
    const ps_case cases[] = {
        {"() DCTEncode", "()", qm_error_rangecheck},
        {"() << /Columns 8 /Rows 8 >> DCTEncode", nullptr, qm_error_rangecheck},
        {"() << /Columns 8 /Rows 8 /Colors 2 >> DCTEncode", nullptr, qm_error_rangecheck},
        {"() << /Columns 8 /Rows 8 /Colors 1 /Picky 2 >> DCTEncode", nullptr, qm_error_rangecheck},
        {"() << /Columns 8 /Rows 8 /Colors 3 /HSamples [2 2 2] /VSamples [2 2 2] >> DCTEncode",
         nullptr, qm_error_rangecheck},
        {"() << /Columns 8 /Rows 8 /Colors 1 /HSamples [5] >> DCTEncode", nullptr,
         qm_error_rangecheck},
        {"() << /Columns 8 /Rows 8 /Colors 1 /QFactor (x) >> DCTEncode", nullptr,
         qm_error_typecheck},
        {"() << /Columns 8 /Rows 8 /Colors 3 /QuantTables [(x)] >> DCTEncode", nullptr,
         qm_error_rangecheck},
        {"() << /Columns 8 /Rows 8 /Colors 1 /ColorTransform 1 >> DCTEncode", "-file-", 0},
        {"() << /Picky -1 >> DCTDecode", nullptr, qm_error_rangecheck},
        {"() << /ColorTransform 3 >> DCTDecode", nullptr, qm_error_rangecheck},
        {"() << >> DCTDecode", "-file-", 0},
        {"<00> DCTDecode read", "false", 0},
        {"<ffd8ff> DCTDecode read", nullptr, qm_error_ioerror},
        {"(abc) noaccess DCTDecode", nullptr, qm_error_invalidaccess},
    };
    run_ps_cases(h, cases);
}

TEST_F(FilterCodecs, DCTTablesFromTheDictionary)
{
    const bytes_t px = gradient(16, 16, 1);
    // A table of all 1s codes almost losslessly; QFactor 0.1 keeps it at the lower limit.
    std::string q = "<";
    // A baseline quantisation table has 64 entries, so the hex string must hold 64 bytes.
    for (int i = 0; i < 64; ++i)
        q += "01";
    q += ">";
    bytes_t jpg = encode(
        "<< /Columns 16 /Rows 16 /Colors 1 /QFactor 0.1 /QuantTables [" + q + "] >> DCTEncode", px);
    // The quantisation table segment: DQT, length 67, table 0, 64 ones.
    bytes_t dqt = {0xff, 0xdb, 0x00, 0x43, 0x00};
    dqt.insert(dqt.end(), 64, 1);
    EXPECT_NE(std::search(jpg.begin(), jpg.end(), dqt.begin(), dqt.end()), jpg.end());
    // With a quantiser step of 1, little more than rounding error is left, so the limit is much
    // tighter than for the default tables.
    EXPECT_LE(worst_difference(read_all("DCTDecode"), px), 2);
}

}  // namespace

namespace {

// The parameters of a DCTEncode filter written back into a dictionary.
TEST_F(FilterCodecs, DCTEncodeParametersWriteBack)
{
    const bytes_t px = gradient(16, 8, 3);
    const std::string dict =
        "<< /Columns 16 /Rows 8 /Colors 3 /QFactor 0.25 /HSamples [2 1 1] /Resync 1 >>";
    // e is left open with no pixels written. Its state is read below while the filter is alive,
    // and the same filter codes the picture later.
    run("/ta (" + path("a") + ") (w) file def /e ta " + dict + " DCTEncode def");
    run("/p 40 dict def /q 40 dict def");
    ref *pe = nullptr, *pp = nullptr, *pq = nullptr;
    ASSERT_GT(dict_find_string(&h.ctx()->dict_stack.stack.p[0], "e", &pe), 0);
    ASSERT_GT(dict_find_string(&h.ctx()->dict_stack.stack.p[0], "p", &pp), 0);
    ASSERT_GT(dict_find_string(&h.ctx()->dict_stack.stack.p[0], "q", &pq), 0);
    // The cast is valid because e was made by DCTEncode. An e from another filter would have a
    // state of a different type.
    auto *st = reinterpret_cast<stream_DCT_state *>(pe->value.pfile->state);
    // The first pass asks for the full set of parameters into p, the second for just the
    // non-default ones into q, both from the same filter state.
    for (auto [pd, all] : {std::pair{pp, true}, std::pair{pq, false}}) {
        dict_param_list wl;
        ASSERT_EQ(dict_param_list_write(&wl, pd, nullptr, h.ctx()->memory.current), 0);
        EXPECT_EQ(s_DCTE_get_params(iparam_as_list(&wl), st, all), 0);
        iparam_list_release(&wl);
    }
    // Only what differs from the defaults (QFactor 0.5 would give the library's
    // default tables).
    EXPECT_EQ(run("q /Columns get q /Colors get q /QFactor get q /ColorTransform get q /HSamples "
                  "get aload pop q /Resync get"),
              "16 3 0.25 1 2 1 1 1");
    // Keys that kept their default values must be missing from q. There is one quantisation table
    // for each of the 3 colours.
    EXPECT_EQ(run("q /Picky known q /Marker known q /NoMarker known q /Blend known q /QuantTables "
                  "get length "
                  "q /HuffTables known"),
              "false false false false 3 true");
    // Everything: a second filter made from it codes the same bytes.
    EXPECT_EQ(
        run("p /QuantTables get 0 get length p /HuffTables get length p /Picky get p /Blend known"),
        "64 6 0 false");
    run("e " + hex(px) + " writestring e closefile ta closefile");
    // The second filter gets its settings from p alone, so a parameter lost or changed in the
    // write-back could show as a difference between the files.
    run("/t (" + path("b") + ") (w) file def /f t p DCTEncode def f " + hex(px) +
        " writestring f closefile t closefile");
    const std::string a = read_file("a"), b = read_file("b");
    // Two empty files would also compare equal, so the size is checked first.
    EXPECT_GT(a.size(), 100u);
    EXPECT_EQ(a, b);
}

TEST_F(FilterCodecs, DCTDecodeParametersWriteBack)
{
    // The source is an empty string: the filter is created for its parameters and never read from.
    run("/d () << /Picky 1 /ColorTransform 0 >> DCTDecode def /q 10 dict def");
    ref *pd = nullptr, *pq = nullptr;
    ASSERT_GT(dict_find_string(&h.ctx()->dict_stack.stack.p[0], "d", &pd), 0);
    ASSERT_GT(dict_find_string(&h.ctx()->dict_stack.stack.p[0], "q", &pq), 0);
    dict_param_list wl;
    ASSERT_EQ(dict_param_list_write(&wl, pq, nullptr, h.ctx()->memory.current), 0);
    EXPECT_EQ(s_DCTD_get_params(iparam_as_list(&wl),
                                reinterpret_cast<stream_DCT_state *>(pd->value.pfile->state),
                                false),
              0);
    iparam_list_release(&wl);
    // The length of 2 shows that nothing but the two given keys was written.
    EXPECT_EQ(run("q length q /Picky get q /ColorTransform get"), "2 1 0");
}

}  // namespace

// ---- Against outside tools, when they are installed ---------------------------------

namespace {

// The shell's command -v exits with 0 when the name can be run. Its output is discarded to keep
// the test log quiet.
bool have_tool(const char *name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Low byte first, as the TIFF mark "II" promises: 0x1234 is stored as 34 12.
void put16(bytes_t &b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void put32(bytes_t &b, uint32_t v) { put16(b, v & 0xffff), put16(b, v >> 16); }

// An uncompressed one-strip little-endian TIFF of 1 or 8 bits per sample.
bytes_t make_tiff(int w, int hgt, int bps, const bytes_t &rows)
{
    // The directory follows the 8-byte header: 2 bytes of count, 9 entries of 12 bytes and a
    // 4-byte link, so the pixels start at 8 + 2 + 108 + 4 = 122. The constant 9 must equal the
    // number of entry calls below, or data_at and the count are both wrong.
    const uint32_t entries = 9, data_at = 8 + 2 + entries * 12 + 4;
    bytes_t t = {'I', 'I', 42, 0};
    put32(t, 8);
    put16(t, entries);
    // An entry is tag, type, a count of 1 and a 4-byte value field. Writing a 16-bit value (type
    // 3) with put32 works because little-endian order puts it in the first two bytes, where
    // readers look.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        put16(t, tag), put16(t, type), put32(t, 1), put32(t, value);
    };
    // TIFF wants its entries in ascending order of tag, so a new one has to go in its numeric
    // place.
    entry(256, 4, uint32_t(w));
    entry(257, 4, uint32_t(hgt));
    entry(258, 3, uint32_t(bps));
    entry(259, 3, 1);
    entry(262, 3, bps == 1 ? 0 : 1);  // 1 bits black; grey 0 black
    entry(273, 4, data_at);
    entry(277, 3, 1);
    entry(278, 4, uint32_t(hgt));
    entry(279, 4, uint32_t(rows.size()));
    // A link of 0 marks this as the last directory.
    put32(t, 0);
    t.insert(t.end(), rows.begin(), rows.end());
    return t;
}

// The single strip of a little-endian TIFF, or nothing.
bytes_t tiff_strip(const bytes_t &t)
{
    // Reads beyond the end give 0 instead of touching memory outside the vector, so a truncated
    // file falls through to the checks at the end.
    auto u16 = [&](size_t at) {
        return at + 2 <= t.size() ? uint32_t(t[at] | t[at + 1] << 8) : 0u;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (t.size() < 8 || t[0] != 'I')
        return {};
    size_t ifd = u32(4);
    uint32_t n = u16(ifd), offset = 0, count = 0, strips = 0;
    for (uint32_t i = 0; i < n; ++i) {
        size_t e = ifd + 2 + i * 12;
        // Type 3 values occupy 2 bytes of the field. Other types are read as 4 bytes.
        uint32_t v = u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
        // The entry's count is the number of strips. It matters because with several strips the
        // field would point to a list of offsets and not to the data.
        if (u16(e) == 273)
            offset = v, strips = u32(e + 4);
        if (u16(e) == 279)
            count = v;
    }
    // The sum is made in 64 bits, so a large offset plus count cannot wrap round and pass the
    // test.
    if (strips != 1 || offset + uint64_t(count) > t.size())
        return {};
    return bytes_t(t.begin() + offset, t.begin() + offset + count);
}

// These tests set the filters against independent programs, so that an encoder and decoder sharing
// the same mistake would not go unnoticed. A test whose program is not installed is skipped. Files
// pass between the two sides by name in the scratch directory.
class FilterTools : public FilterCodecs {
  protected:
    // Runs a shell command in the scratch directory: whether it succeeded.
    bool shell(const std::string &cmd)
    {
        // The && keeps the command from running elsewhere if the directory cannot be entered.
        return std::system(("cd '" + dir + "' && " + cmd).c_str()) == 0;
    }
    void write_bytes(const std::string &name, const bytes_t &b)
    {
        write_file(name, std::string(b.begin(), b.end()));
    }
};

TEST_F(FilterTools, LZWDecodesWhatTiffcpCodes)
{
    if (!have_tool("tiffcp"))
        GTEST_SKIP() << "tiffcp not installed";
    const int w = 57, hgt = 41;
    bytes_t px;
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back(uint8_t((x * 7 + y * 13 + (x * y) % 5) & 255));
    write_bytes("in.tif", make_tiff(w, hgt, 8, px));
    // 1000 rows per strip is more than the picture has, so it ends up in the single strip that
    // tiff_strip requires.
    ASSERT_TRUE(shell("tiffcp -c lzw -r 1000 in.tif lzw.tif"));
    bytes_t strip = tiff_strip(to_bytes(read_file("lzw.tif")));
    ASSERT_FALSE(strip.empty());
    write_bytes("strip", strip);
    // No dictionary is needed: TIFF's LZW packs codes from the high bit and changes width early,
    // as LZWDecode does by default.
    EXPECT_EQ(decodes_to("LZWDecode", px, "strip"), "false true");
}

TEST_F(FilterTools, CCITTFaxDecodesWhatTiffcpCodesAsG4)
{
    if (!have_tool("tiffcp"))
        GTEST_SKIP() << "tiffcp not installed";
    // 203 columns take 26 bytes with 5 padding bits. The loop never sets them, so they stay 0,
    // which is white here and matches what the decoder returns.
    const int w = 203, hgt = 37, raster = (w + 7) / 8;
    bytes_t rows(size_t(raster * hgt));
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x)
            if (((x / 9 + y / 5) % 3 == 0) != ((x - 100) * (x - 100) + (y - 18) * (y - 18) < 200))
                rows[size_t(y * raster + x / 8)] |= uint8_t(0x80 >> (x % 8));
    write_bytes("in.tif", make_tiff(w, hgt, 1, rows));
    ASSERT_TRUE(shell("tiffcp -c g4 -r 1000 in.tif g4.tif"));
    bytes_t strip = tiff_strip(to_bytes(read_file("g4.tif")));
    ASSERT_FALSE(strip.empty());
    write_bytes("strip", strip);
    // /BlackIs1 true agrees with the photometric value 0 that make_tiff writes for 1-bit pictures.
    EXPECT_EQ(decodes_to("<< /K -1 /Columns 203 /BlackIs1 true >> CCITTFaxDecode", rows, "strip"),
              "false true");
}

TEST_F(FilterTools, DjpegDecodesWhatDCTEncodeCodes)
{
    if (!have_tool("djpeg"))
        GTEST_SKIP() << "djpeg not installed";
    const bytes_t px = gradient(100, 2, 3);
    encode("<< /Columns 100 /Rows 2 /Colors 3 >> DCTEncode", px, "out.jpg");
    ASSERT_TRUE(shell("djpeg -pnm out.jpg > out.ppm"));
    const bytes_t ppm = to_bytes(read_file("out.ppm"));
    const std::string head = "P6\n100 2\n255\n";
    // Checked before the header is cut off, since the iterators below would otherwise run past the
    // end.
    ASSERT_GT(ppm.size(), head.size());
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + long(head.size())), head);
    // After the header, the PPM holds the samples in the same order as px, so they compare
    // directly.
    EXPECT_LE(worst_difference(bytes_t(ppm.begin() + long(head.size()), ppm.end()), px), 12);
}

TEST_F(FilterTools, PythonInflatesWhatZlibEncodeCodes)
{
    if (!have_tool("python3"))
        GTEST_SKIP() << "python3 not installed";
    std::mt19937 rng(3);
    bytes_t data(20000);
    for (auto &b : data)
        b = uint8_t("abcdefgh"[rng() % 8]);
    for (const char *filter :
         {"zlibEncode", "<< /Effort 9 >> FlateEncode", "<< /Effort 0 >> zlibEncode"}) {
        encode(filter, data, "z");
        // zlib.decompress raises an exception on a bad header or checksum, which makes the command
        // fail. That checks the Adler-32, which FlateDecode merely warns about.
        ASSERT_TRUE(
            shell("python3 -c \"import sys, zlib; "
                  "sys.stdout.buffer.write(zlib.decompress(open('z', 'rb').read()))\" > plain"))
            << filter;
        EXPECT_EQ(to_bytes(read_file("plain")), data) << filter;
    }
}

}  // namespace
