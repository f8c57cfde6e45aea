// JPXDecode on small JP2 files and a bare codestream: components, depths,
// colour-space choices, opacity, truncated data and tight output room.
#include <gtest/gtest.h>

#include <string>

#include "base/lib_ctx.h"
#include "filter_test_util.h"
#include "jpx_fixtures.h"
#include "stream/filter_jpx.h"

namespace {

class Jpx : public filter_fixture {
  protected:
    void SetUp() override
    {
        filter_fixture::SetUp();
        qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
        // The callback gets this handle as h, so the library's messages collect in errors. The
        // text adds up over all runs of a test, so an exact comparison after an earlier failure
        // needs a clear first.
        ctx->caller_handle = &errors;
        ctx->std_err_fn = [](void *h, const char *str, int len) {
            static_cast<std::string *>(h)->append(str, size_t(len));
            return len;
        };
    }
    // Colour space and opacity are set between make and open. The check on open is an EXPECT
    // because gtest's ASSERT macros need a function that returns void.
    stream_jpxd_state *make_jpx(int colorspace = qx_jpxd_cs_none, bool alpha = false)
    {
        auto *ss = make<stream_jpxd_state>(&s_jpxd_template);
        ss->colorspace = colorspace;
        ss->alpha = alpha;
        EXPECT_EQ(open(&ss->common), 0);
        return ss;
    }
    // Taking the array by reference yields its length N, so no size has to be passed. The default
    // chunk of 37 bytes makes a JP2 file arrive in several pieces.
    template <size_t N>
    filter_result run(const byte (&file)[N], int colorspace = qx_jpxd_cs_none, bool alpha = false,
                      size_t chunk = 37, size_t room = 4096)
    {
        return filter_run(&make_jpx(colorspace, alpha)->common, bytes_t(file, file + N), chunk,
                          room);
    }
    std::string errors;
};

// The samples of the source images.
byte rgb(int x, int y, int c) { return byte((x * 40 + y * 7 + c * 90) % 256); }
// Sample (1, 0) is 16412, or 0x401C. Its two bytes differ, so a swapped byte order would show.
uint gray16(int x, int y) { return uint(x * 16411 + y * 5003 + 1) % 65536; }
byte rgba(int x, int y, int c)
{
    // Entry 3 is the opacity. Pixel (1, 0) is 80, 0, 50 with opacity 70, so taking the wrong
    // channel changes the bytes.
    const int v[4] = {x * 80 % 256, y * 100 % 256, 50, (x * 60 + y * 30 + 10) % 256};
    return byte(v[c]);
}

TEST_F(Jpx, RgbDeliversInterleavedComponentsOrOnlyTheFirst)
{
    filter_result r = run(jpx_rgb_5x3);
    EXPECT_EQ(r.status, EOFC);
    bytes_t want, first, four;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            for (int c = 0; c < 3; ++c) {
                want.push_back(rgb(x, y, c));
                four.push_back(rgb(x, y, c));
            }
            first.push_back(rgb(x, y, 0));
            four.push_back(0);
        }
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(run(jpx_rgb_5x3, qx_jpxd_cs_rgb).out, want);
    // Without a name, the component count 3 has to choose the colour space.
    EXPECT_EQ(run(jpx_rgb_5x3, s_jpxd_colorspace_from_icc(nullptr, 0, 3)).out, want);
    EXPECT_EQ(run(jpx_rgb_5x3, qx_jpxd_cs_gray).out, first);
    // Given as CMYK, four components a pixel: the image lacks the fourth.
    EXPECT_EQ(run(jpx_rgb_5x3, qx_jpxd_cs_cmyk).out, four);
    // Small output pieces give the same bytes.
    EXPECT_EQ(run(jpx_rgb_5x3, qx_jpxd_cs_none, false, 1, 4).out, want);
    // This covers every run above: a colour space with fewer or more components than the image is
    // handled without a message.
    EXPECT_EQ(errors, "");
}

TEST_F(Jpx, SixteenBitGrayIsBigEndian)
{
    filter_result r = run(jpx_gray16_4x3);
    EXPECT_EQ(r.status, EOFC);
    bytes_t want;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            want.push_back(byte(gray16(x, y) >> 8));
            want.push_back(byte(gray16(x, y)));
        }
    EXPECT_EQ(r.out, want);
    // Given as DeviceGray the samples are cut to 8 bits, one byte each.
    bytes_t high;
    // Even positions hold the high bytes, so 0x401C becomes 0x40: the low byte is dropped, not
    // rounded in.
    for (size_t i = 0; i < want.size(); i += 2)
        high.push_back(want[i]);
    EXPECT_EQ(run(jpx_gray16_4x3, qx_jpxd_cs_gray).out, high);
    // Alpha requested of an image without opacity: 255 for every sample.
    EXPECT_EQ(run(jpx_gray16_4x3, qx_jpxd_cs_none, true).out, bytes_t(4 * 3, 255));
}

TEST_F(Jpx, OpacityChannelAloneOrLeftOut)
{
    bytes_t colour, opacity;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < 3; ++c)
                colour.push_back(rgba(x, y, c));
            opacity.push_back(rgba(x, y, 3));
        }
    EXPECT_EQ(run(jpx_rgba_3x2).out, colour);
    EXPECT_EQ(run(jpx_rgba_3x2, qx_jpxd_cs_none, true).out, opacity);
}

TEST_F(Jpx, BareCodestreamIsGrayByItsComponentCount)
{
    filter_result r = run(jpx_gray8_6x2_codestream);
    EXPECT_EQ(r.status, EOFC);
    bytes_t want;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            want.push_back(byte((x * 37 + y * 101) % 256));
    EXPECT_EQ(r.out, want);
    // Given as RGB, each gray sample three times; as CMYK, gray then three 0.
    bytes_t three, four;
    for (byte g : want) {
        three.insert(three.end(), {g, g, g});
        four.insert(four.end(), {g, 0, 0, 0});
    }
    EXPECT_EQ(run(jpx_gray8_6x2_codestream, qx_jpxd_cs_rgb).out, three);
    EXPECT_EQ(run(jpx_gray8_6x2_codestream, qx_jpxd_cs_cmyk).out, four);
    // With 4 bytes of room and 3 bytes a pixel, one byte stays over. The repeated samples must
    // still come out whole and in order.
    EXPECT_EQ(run(jpx_gray8_6x2_codestream, qx_jpxd_cs_rgb, false, 1, 4).out, three);
}

TEST_F(Jpx, YccImagesAreConvertedToRgb)
{
    // The RGB file relabelled as sYCC in its colour box.
    bytes_t file(jpx_rgb_5x3, jpx_rgb_5x3 + sizeof jpx_rgb_5x3);
    ASSERT_EQ(std::string(file.begin() + 66, file.begin() + 70), "colr");
    // The box type ends at offset 69 and its contents start at 70: method, precedence,
    // approximation, then a four-byte colour space number whose low byte is at 76. The value 16 is
    // sRGB and 18 is sYCC. Both assertions stop the test if the fixture's layout changes, before a
    // wrong byte is patched.
    ASSERT_EQ(file[76], 16);
    file[76] = 18;
    filter_result r = filter_run(&make_jpx()->common, file, 4096, 4096);
    EXPECT_EQ(r.status, EOFC);
    ASSERT_EQ(r.out.size(), 45u);
    // Pixel (1, 0): Y 40, Cb 130, Cr 220.
    double y = 40 * 256, cb = 130 * 256 - 32768.0, cr = 220 * 256 - 32768.0;
    // The expected values are worked out on a 16-bit scale and cut to 8 bits. Here y is 10240, cb
    // 512 and cr 23552. Red is 43259.9 / 256, cut to 168; green comes out negative and is clamped
    // to 0; blue is 11147.3 / 256, cut to 43.
    EXPECT_EQ(r.out[3], byte(std::min(65535.0, y + 1.402 * cr) / 256));
    EXPECT_EQ(r.out[4], byte(std::max(0.0, y - 0.34413 * cb - 0.71414 * cr) / 256));
    EXPECT_EQ(r.out[5], byte(std::min(65535.0, y + 1.772 * cb) / 256));
}

TEST_F(Jpx, TruncatedDataFailsAtTheEnd)
{
    bytes_t cut(jpx_rgb_5x3, jpx_rgb_5x3 + sizeof jpx_rgb_5x3 / 2);
    filter_result r = filter_run(&make_jpx()->common, cut, 16, 4096);
    EXPECT_EQ(r.status, ERRC);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(errors, "unable to decode JPX image data.\n");
    // Cut anywhere: an error or a partial image, never more than the image.
    for (size_t n = 0; n < sizeof jpx_rgb_5x3; n += 9) {
        bytes_t part(jpx_rgb_5x3, jpx_rgb_5x3 + n);
        r = filter_run(&make_jpx()->common, part, 64, 4096);
        // The 45 bytes are 5 x 3 pixels of three components. A run that ends normally must deliver
        // the full size, even if part of the image could not be decoded.
        EXPECT_TRUE(r.status == ERRC || (r.status == EOFC && r.out.size() == 45u)) << n;
    }
    // The loop above has added messages of its own, and the comparison below is exact.
    errors.clear();
    r = filter_run(&make_jpx()->common, {}, 16, 4096);
    EXPECT_EQ(r.status, ERRC);
    EXPECT_EQ(errors, "unable to decode JPX image data.\n");
}

TEST_F(Jpx, ImageTooLargeToHoldFailsBeforeDecoding)
{
    // The 6 x 2 codestream claiming 1048576 x 1048576 samples in one tile
    // (4 TB as the decoder holds them): the decoder's structures alone would
    // take gigabytes before it failed.
    bytes_t file(jpx_gray8_6x2_codestream,
                 jpx_gray8_6x2_codestream + sizeof jpx_gray8_6x2_codestream);
    // The sizes are four-byte big-endian fields at fixed offsets in the SIZ segment, which follows
    // the two-byte start marker. 1048576 is written as 00 10 00 00. Giving the tile the same size
    // as the image keeps it to one tile.
    for (size_t at : {8, 12, 24, 28})  // width, height, tile width, tile height
        for (size_t i = 0; i < 4; ++i)
            file[at + i] = byte(1048576u >> (24 - 8 * i));
    filter_result r = filter_run(&make_jpx()->common, file, 4096, 4096);
    EXPECT_EQ(r.status, ERRC);
    EXPECT_TRUE(r.out.empty());
    // The message differs from the one for truncated data, which tells a refusal at set-up from a
    // failure in decoding.
    EXPECT_EQ(errors, "unable to create stream for JPX image data.\n");
}

TEST_F(Jpx, OutputRoomBelowOnePixelAsksForMore)
{
    stream_jpxd_state *ss = make_jpx();
    // A read cursor points one byte before the next byte to read, and its limit is the last byte
    // itself. The extra first byte gives ptr a valid place to start.
    bytes_t in(1);
    in.insert(in.end(), jpx_rgb_5x3, jpx_rgb_5x3 + sizeof jpx_rgb_5x3);
    stream_cursor_read r{in.data(), in.data() + in.size() - 1};
    byte out[8];
    stream_cursor_write w{out, out + 2};
    // Room for 2 bytes cannot take a 3-byte pixel. The result 1 asks for more room, and nothing
    // may be written.
    EXPECT_EQ(s_jpxd_process(&ss->common, &r, &w, true), 1);
    EXPECT_EQ(w.ptr, out);
    w.limit = out + 4;
    // The call continues with the same state and cursor. It delivers one pixel, leaves the fourth
    // byte unused and returns 1 again because 14 pixels remain.
    EXPECT_EQ(s_jpxd_process(&ss->common, &r, &w, true), 1);
    EXPECT_EQ(w.ptr, out + 3);  // one whole pixel
    EXPECT_EQ(out[1], rgb(0, 0, 0));
    EXPECT_EQ(out[3], rgb(0, 0, 2));
}

// A JP2 file around the grey codestream with a palette of 256 colours
// (i, 255 - i, i / 2) mapped to three channels.
bytes_t palette_jp2()
{
    // Appends the low n bytes of v, highest first: v = 6 with n = 4 gives 0, 0, 0, 6.
    auto be = [](bytes_t &b, uint32_t v, int n) {
        for (int s = 8 * (n - 1); s >= 0; s -= 8)
            b.push_back(byte(v >> s));
    };
    // The length field counts its own four bytes and the four of the type, hence the 8 added to
    // the contents.
    auto box = [&](const char *type, const bytes_t &d) {
        bytes_t b;
        be(b, uint32_t(d.size() + 8), 4);
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), d.begin(), d.end());
        return b;
    };
    bytes_t ihdr, colr = {1, 0, 0, 0, 0, 0, 16}, pclr, cmap;
    // Height comes before width in this box. The values must agree with the 6 x 2 codestream.
    be(ihdr, 2, 4);
    be(ihdr, 6, 4);
    ihdr.insert(ihdr.end(), {0, 1, 7, 7, 0, 0});
    // The entry count 256 takes two bytes, 1 and 0. Then come three columns, each with depth 7,
    // which stands for 8 bits because depths are stored less one.
    pclr = {1, 0, 3, 7, 7, 7};
    for (int i = 0; i < 256; ++i)
        pclr.insert(pclr.end(), {byte(i), byte(255 - i), byte(i / 2)});
    // Each entry maps component 0 through the palette (type 1) to column c, so the single
    // component yields three channels.
    for (byte c = 0; c < 3; ++c)
        cmap.insert(cmap.end(), {0, 0, 1, c});
    // This box holds the other header boxes, and the image header has to be the first of them.
    bytes_t head = box("jp2h", [&] {
        bytes_t all = box("ihdr", ihdr);
        for (const bytes_t &b : {box("colr", colr), box("pclr", pclr), box("cmap", cmap)})
            all.insert(all.end(), b.begin(), b.end());
        return all;
    }());
    bytes_t file = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    for (const bytes_t &b :
         {box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}), head,
          box("jp2c", bytes_t(jpx_gray8_6x2_codestream,
                              jpx_gray8_6x2_codestream + sizeof jpx_gray8_6x2_codestream))})
        file.insert(file.end(), b.begin(), b.end());
    return file;
}

TEST_F(Jpx, IndexedDeliversPaletteIndexesOtherwiseColours)
{
    bytes_t file = palette_jp2();
    bytes_t index, colour;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
            byte i = byte((x * 37 + y * 101) % 256);
            index.push_back(i);
            // Index 37, for example, gives the colour 37, 218, 18.
            colour.insert(colour.end(), {i, byte(255 - i), byte(i / 2)});
        }
    filter_result r = filter_run(&make_jpx(qx_jpxd_cs_indexed)->common, file, 100, 4096);
    EXPECT_EQ(r.status, EOFC);
    EXPECT_EQ(r.out, index);
    r = filter_run(&make_jpx()->common, file, 100, 4096);
    EXPECT_EQ(r.status, EOFC);
    EXPECT_EQ(r.out, colour);
}

TEST(JpxColorSpace, NamesMatchOverTheShorterLength)
{
    // "DeviceRGBA" matches on the nine characters of "DeviceRGB". "Device" is a prefix of all
    // three device names, and gray has to win.
    struct {
        const char *name;
        int cs;
    } cases[] = {{"DeviceGray", qx_jpxd_cs_gray}, {"DeviceRGB", qx_jpxd_cs_rgb},
                 {"DeviceCMYK", qx_jpxd_cs_cmyk}, {"Indexed", qx_jpxd_cs_indexed},
                 {"DeviceRGBA", qx_jpxd_cs_rgb},  {"Pattern", qx_jpxd_cs_none},
                 {"ICCBased", qx_jpxd_cs_none},   {"Device", qx_jpxd_cs_gray}};
    for (const auto &c : cases)
        EXPECT_EQ(s_jpxd_colorspace_from_name(c.name, uint(std::strlen(c.name))), c.cs) << c.name;
    // A recognised name outranks the component count; an unknown one such as "Lab" leaves the
    // choice to the count.
    EXPECT_EQ(s_jpxd_colorspace_from_icc("DeviceCMYK", 10, 3), qx_jpxd_cs_cmyk);
    EXPECT_EQ(s_jpxd_colorspace_from_icc("Lab", 3, 4), qx_jpxd_cs_cmyk);
    EXPECT_EQ(s_jpxd_colorspace_from_icc(nullptr, 0, 1), qx_jpxd_cs_gray);
    EXPECT_EQ(s_jpxd_colorspace_from_icc(nullptr, 0, 2), qx_jpxd_cs_none);
}

}  // namespace
