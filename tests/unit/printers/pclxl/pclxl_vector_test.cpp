// The PCL XL vector devices below PostScript: the vector procedures' point
// batching and page scaling, line state, the downloaded font's limits and
// codes, copy_mono's palettes and fallbacks, and the image data writer's
// compression choice. Each case opens pxlmono or pxlcolor on a scratch file
// and reads what one call writes to a string stream put in place of the
// device's output stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "device/dcolor.h"
#include "device/device_fixture.h"
#include "printers/pclxl/dev_pclxl.h"
#include "stream/iodev.h"
#include "stream/stream.h"

namespace {

using Bytes = std::string;

Bytes hex(const char *text)
{
    Bytes b;
    unsigned v;
    int n;
    // %n stores how many characters were consumed, which moves text to the next pair. The loop
    // ends at the first thing that is not a hex number, including the end of the string.
    while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
        b.push_back((char)v);
        text += n;
    }
    return b;
}

bool has(const Bytes &in, const char *text) { return in.find(hex(text)) != Bytes::npos; }
int count(const Bytes &in, const char *text)
{
    const Bytes b = hex(text);
    int n = 0;
    // The search resumes one byte after each hit, so overlapping matches count too.
    for (size_t at = in.find(b); at != Bytes::npos; at = in.find(b, at + 1))
        ++n;
    return n;
}

// SetUp only prepares the scratch file; a test picks its device with open, and xdev stays null
// until then. The other helpers go through xdev, so open comes first.
struct PclxlTest : devtest::DeviceTest {
    std::string path;
    qx_device_pclxl *xdev = nullptr;

    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(qm_iodev_init(mem()), 0);
        char tmpl[] = "/tmp/qm_pclxl_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // mkstemp is used to reserve a unique name; the device opens the file itself by that name.
        close(fd);
        path = tmpl;
    }
    void TearDown() override
    {
        // Setup may have stopped early: xdev is null if no device was copied, and is_open is false
        // if opening failed. The device is closed before its reference is given up, and the base
        // class goes last because the device was allocated from its memory.
        if (xdev != nullptr) {
            if (xdev->is_open)
                qm_closedevice(xdev);
            qx_device_retain(xdev, false);
        }
        std::remove(path.c_str());
        DeviceTest::TearDown();
    }
    void open(const qx_device_pclxl &proto)
    {
        qx_device *dev = nullptr;
        ASSERT_EQ(qm_copydevice(&dev, &proto, mem()), 0);
        xdev = static_cast<qx_device_pclxl *>(dev);
        // The file name must be in the device before qm_opendevice is called.
        std::snprintf(xdev->fname, sizeof xdev->fname, "%s", path.c_str());
        ASSERT_GE(qm_opendevice(dev), 0);
        // Begin the page, so that the calls below write only their own bytes.
        (void)written([&] { qdev_vector_stream(xdev); });
    }
    // What f writes through the device's output stream.
    Bytes written(const std::function<void()> &f)
    {
        // The buffer is static because a megabyte is too much for the stack. It is shared by all
        // calls, so f must not call written itself; the result is copied out before the next use.
        static byte buf[1 << 20];
        stream s;
        s_init(&s, nullptr);
        swrite_string(&s, buf, sizeof buf);
        // The device's own stream is put back after f, since closing the device later still needs
        // it.
        stream *saved = xdev->strm;
        xdev->strm = &s;
        f();
        xdev->strm = saved;
        // The length comes from the stream position, not from a terminator, so zero bytes in the
        // output are kept.
        return Bytes((const char *)buf, (size_t)stell(&s));
    }
    const qx_vector_procs &vp() const { return *xdev->vec_procs; }
    // A stroked path from (x, y) through each point.
    Bytes polyline(double x, double y, const std::vector<std::pair<double, double>> &pts)
    {
        return written([&] {
            vp().beginpath(xdev, qx_path_type_stroke);
            vp().moveto(xdev, 0, 0, x, y, qx_path_type_stroke);
            for (auto [px, py] : pts) {
                // lineto wants the start of the segment as well as its end, so x and y follow the
                // last point.
                vp().lineto(xdev, x, y, px, py, qx_path_type_stroke);
                x = px;
                y = py;
            }
            vp().endpath(xdev, qx_path_type_stroke);
        });
    }
};

TEST_F(PclxlTest, LinePointsAreBatchedWithTheSmallestPointType)
{
    open(qdev_pxlmono_device);
    // Offsets from 0 to 255 go as unsigned bytes (type 0), and a -10 turns the whole batch into
    // signed bytes, F6. 200 and -5 together fit neither byte form, so absolute 16-bit points are
    // written under another operator: 2C 01 64 00 is 300, 100.
    struct Case {
        std::vector<std::pair<double, double>> deltas;
        const char *points;  // NumberOfPoints, PointType and the operator
    } cases[] = {
        {{{10, 0}, {0, 10}, {5, 5}}, "C0 03 F8 4D C0 00 F8 50 9D FB 06 0A 00 00 0A 05 05"},
        {{{10, 0}, {0, 10}, {-10, 0}}, "C0 03 F8 4D C0 01 F8 50 9D FB 06 0A 00 00 0A F6 00"},
        {{{200, 0}, {0, -5}, {1, 1}},
         "C0 03 F8 4D C0 03 F8 50 9B FB 0C 2C 01 64 00 2C 01 5F 00 2D 01 60 00"},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<double, double>> pts;
        double x = 100, y = 100;
        for (auto [dx, dy] : c.deltas)
            pts.push_back({x += dx, y += dy});
        const Bytes out = polyline(100, 100, pts);
        EXPECT_TRUE(has(out, c.points)) << c.points;
    }
}

TEST_F(PclxlTest, FortyOneLinesAreABatchOfFortyAndOneMore)
{
    open(qdev_pxlmono_device);
    std::vector<std::pair<double, double>> pts;
    // The zigzag makes every step (1, 10) or (1, -10), so all the points fit signed bytes and only
    // the batch limit can split them.
    for (int i = 1; i <= 41; ++i)
        pts.push_back({100.0 + i, i % 2 ? 110.0 : 100.0});
    const Bytes out = polyline(100, 100, pts);
    // 0x28 is 40 points, and two bytes each make the 0x50 bytes of data.
    EXPECT_EQ(count(out, "C0 28 F8 4D C0 01 F8 50 9D FB 50"), 1);
    // The 41st point alone: an EndPoint and LinePath.
    EXPECT_TRUE(has(out, "D3 8D 00 6E 00 F8 45 9B C0 00 F8 04 63 86"));
}

TEST_F(PclxlTest, ThirteenCurvesShareOneBezierOperator)
{
    open(qdev_pxlmono_device);
    const Bytes out = written([&] {
        vp().beginpath(xdev, qx_path_type_fill);
        vp().moveto(xdev, 0, 0, 100, 100, qx_path_type_fill);
        double x = 100;
        // Each curve starts where the last one ended, so the curves can be joined without a move
        // in between.
        for (int i = 0; i < 14; ++i, x += 6)
            vp().curveto(xdev, x, 100, x + 2, 102, x + 4, 102, x + 6, 100, qx_path_type_fill);
        vp().endpath(xdev, qx_path_type_fill);
    });
    // Three points a curve make 13 * 3 = 39 (0x27) points, at two bytes each 78 (0x4E) bytes.
    EXPECT_EQ(count(out, "C0 27 F8 4D C0 00 F8 50 95 FB 4E"), 1);
    // The 14th curve: a batch of its own, relative to the 13th's end.
    EXPECT_TRUE(has(out, "C0 03 F8 4D C0 00 F8 50 95 FB 06 02 02 04 02 06 00"));
}

TEST_F(PclxlTest, APointBeyond32767IsDrawnUnderAPageScale)
{
    open(qdev_pxlmono_device);
    // 70000 does not fit a signed 16-bit coordinate, while the points around it do. The path must
    // therefore come between a change of scale and its undoing.
    const Bytes out = polyline(100, 100, {{200, 100}, {70000, 100}, {300, 200}});
    const size_t origin = out.find(hex("D3 2C 01 C8 00 F8 2A 75"));  // the last point in range
    const size_t scale = out.find(hex("F8 2B 77"));
    // The search starts behind the scale command, as 9B may occur earlier as an operator or as
    // plain data.
    const size_t path = out.find(hex("9B"), scale);
    const size_t unscale = out.find(hex("F8 2B 77"), path);
    // The origin was moved by 300, 200; D4 FE and 38 FF are -300 and -200, low byte first, and
    // cancel it.
    const size_t back = out.find(hex("D3 D4 FE 38 FF F8 2A 75"));
    ASSERT_NE(origin, Bytes::npos);
    ASSERT_NE(back, Bytes::npos);
    EXPECT_LT(origin, scale);
    EXPECT_LT(scale, path);
    EXPECT_LT(path, unscale);
    EXPECT_LT(unscale, back);
    float sx, rx;
    // The scale's two floats occupy the 8 bytes before its attribute tag, so x starts at -8.
    // memcpy is used because that position need not be aligned.
    std::memcpy(&sx, out.data() + scale - 8, 4);
    std::memcpy(&rx, out.data() + unscale - 8, 4);
    EXPECT_GT(sx, 1.0f);
    // The two scales must cancel out, or everything drawn later on the page would have the wrong
    // size.
    EXPECT_NEAR(sx * rx, 1.0f, 1e-4);
}

TEST_F(PclxlTest, LineStateProcedures)
{
    open(qdev_pxlmono_device);
    // A limit below 1 is raised to 1. The 300 on the next line no longer fits a byte and goes out
    // in the 16-bit form, C1.
    EXPECT_EQ(written([&] { vp().setmiterlimit(xdev, 0.2); }), hex("C0 01 F8 49 73"));
    EXPECT_EQ(written([&] { vp().setmiterlimit(xdev, 300); }), hex("C1 2C 01 F8 49 73"));
    EXPECT_EQ(written([&] { vp().setlinejoin(xdev, 2); }), hex("C0 02 F8 48 72"));
    err.clear();
    // An unknown join is not an error to the caller: the result is 0, nothing is written, and only
    // the message tells. err was cleared just before so that the message must come from this call.
    EXPECT_EQ(written([&] { EXPECT_EQ(vp().setlinejoin(xdev, 4), 0); }), "");
    EXPECT_NE(err.find("Quillmarker 9.02: Ignoring invalid linejoin enumerator 4\n"),
              std::string::npos)
        << err;
    // 256 elements are too many for one dash command; the call has to fail before it writes a
    // byte.
    std::vector<float> dash(256, 3.0f);
    EXPECT_EQ(
        written([&] { EXPECT_EQ(vp().setdash(xdev, dash.data(), 256, 0), qm_error_limitcheck); }),
        "");
    // The pattern is written as 16-bit integers, and the offset of 1.5 loses its fraction and
    // becomes 1.
    EXPECT_EQ(written([&] { vp().setdash(xdev, dash.data(), 2, 1.5); }),
              hex("C9 C0 02 03 00 03 00 F8 4A C1 01 00 F8 43 70"));
    EXPECT_EQ(written([&] { vp().setdash(xdev, nullptr, 0, 0); }), hex("C0 00 F8 4E 70"));
    // The operation 0x1cc is split in two commands: bit 0x100 gives the 1 of the first, the low
    // byte CC goes into the second. The last argument, 0x13c, has bits in both parts.
    EXPECT_EQ(written([&] { vp().setlogop(xdev, 0x1cc, 0x13c); }),
              hex("C0 01 F8 2D 7C C0 CC F8 2C 7B"));
}

// A bitmap of w x h pixels, all ones, raster bytes a row.
std::vector<byte> ones(int raster, int h) { return std::vector<byte>((size_t)raster * h, 0xff); }

TEST_F(PclxlTest, CharactersUpTo5000BytesAreDownloaded)
{
    open(qdev_pxlmono_device);
    // Eleven bytes a row serve both widths tried: 80 pixels use ten of them, 81 pixels all eleven.
    auto bits = ones(11, 500);
    // 80 x 500 pixels are 10 * 500 = 5000 bytes, exactly the limit; the unused eleventh byte of
    // each row is not sent. With 10 header bytes this gives 5010, 92 13 low byte first, whereas
    // the character header holds 80 and 500 high byte first.
    const Bytes first =
        written([&] { EXPECT_EQ(pclxl_copy_text_char(xdev, bits.data(), 11, 7, 80, 500), 0); });
    EXPECT_TRUE(has(first, "4F C1 18 00 F8 A7 50 FB 18 00 00 00 00 FE 00 02 00 42 52 00 00 00 04"
                           " 02 58 02 58 FF FF 00 00 00 00 51"));
    // CharDataSize 5010, the header and the rows.
    EXPECT_TRUE(
        has(first, "C0 02 F8 A2 C1 92 13 F8 A3 53 FA 92 13 00 00 00 00 00 00 00 00 00 50 01 F4"));
    EXPECT_TRUE(
        has(first, "54 C8 C0 01 40 F8 A8 C0 01 F8 A6 C1 00 00 F8 AA 6F C8 C0 01 02 F8 AB A8"));
    // One more pixel of width makes 11 * 500 = 5500 bytes: the call returns -1 and leaves the
    // stream untouched, so the caller can draw the glyph another way.
    EXPECT_EQ(
        written([&] { EXPECT_EQ(pclxl_copy_text_char(xdev, bits.data(), 11, 8, 81, 500), -1); }),
        "");
    // The same id again: the Text alone.
    EXPECT_EQ(written([&] { pclxl_copy_text_char(xdev, bits.data(), 11, 7, 80, 500); }),
              hex("C8 C0 01 02 F8 AB A8"));
}

TEST_F(PclxlTest, CharacterCodesBeyond255AndTheOldestDropped)
{
    open(qdev_pxlmono_device);
    auto bits = ones(1, 8);
    Bytes out;
    for (qx_bitmap_id id = 1; id <= 399; ++id) {
        out = written([&] { pclxl_copy_text_char(xdev, bits.data(), 1, id * 1000, 8, 8); });
        // Codes start at 2, so the character with id n has code n + 1 here: 254 gets FF, the last
        // that fits a byte, and 255 gets 256, which needs 16-bit forms both in the download and in
        // the text.
        if (id == 254)
            EXPECT_TRUE(has(out, "C8 C0 01 FF F8 AB A8"));
        if (id == 255)
            EXPECT_TRUE(has(out, "C1 00 01 F8 A2")) << "BeginChar code 256";
        if (id == 255)
            EXPECT_TRUE(has(out, "C9 C0 01 00 01 F8 AB A8"));
    }
    // 399 different characters were sent, but the table keeps 398, so one had to go.
    EXPECT_EQ(xdev->chars.count, 398);
    // The 399th took the place of the first: code 2 again.
    EXPECT_TRUE(has(out, "F8 A8 52 C0 02 F8 A2"));
    EXPECT_TRUE(has(out, "C8 C0 01 02 F8 AB A8"));
    // And the first is downloaded anew, as code 3 (the second made room).
    out = written([&] { pclxl_copy_text_char(xdev, bits.data(), 1, 1000, 8, 8); });
    // Dropping a character also forgets its id, so using it again costs a new download and pushes
    // out the next oldest.
    EXPECT_TRUE(has(out, "F8 A8 52 C0 03 F8 A2"));
}

TEST_F(PclxlTest, CopyMonoPalettesAndFallbacks)
{
    open(qdev_pxlmono_device);
    auto bits = ones(2, 4);
    qx_device *dev = xdev;
    Bytes out = written([&] {
        dev->procs.copy_mono(dev, bits.data(), 0, 2, qx_no_bitmap_id, 10, 10, 16, 4, 255, 0);
    });
    EXPECT_TRUE(has(out, "C0 CC F8 2C 7B"));
    // The palette lists the colour for zero bits first, then the one for one bits: FF, 00.
    EXPECT_TRUE(has(out, "C8 C0 02 FF 00 F8 06 6A"));
    EXPECT_TRUE(
        has(out, "C0 00 F8 62 C0 01 F8 64 C1 10 00 F8 6C C1 04 00 F8 6B D1 10 00 04 00 F8 67 B0"));
    // Unaligned or a single row: the default procedure, rectangles.
    for (auto [data_x, w, h] : {std::tuple{4, 8, 4}, std::tuple{0, 100, 1}}) {
        auto wide = ones(16, 4);
        out = written([&] {
            dev->procs.copy_mono(dev, wide.data(), data_x, 16, qx_no_bitmap_id, 10, 10, w, h, 255,
                                 0);
        });
        EXPECT_FALSE(has(out, "B0")) << data_x;
        EXPECT_TRUE(has(out, "F8 42 A0")) << data_x;
    }
    // A glyph of more than 5000 bytes is an image.
    auto big = ones(11, 500);
    // A transparent zero colour together with a real bitmap id marks a character, but 5500 bytes
    // are over the download limit.
    out = written([&] {
        dev->procs.copy_mono(dev, big.data(), 0, 11, 99, 0, 0, 81, 500, qx_no_color_index, 0);
    });
    EXPECT_FALSE(has(out, "F8 A8 52"));
    EXPECT_TRUE(has(out, "F8 67 B0"));
    // A glyph in dark gray, then fills: that gray again writes no colour,
    // another one does.
    auto glyph = ones(2, 16);
    out = written([&] {
        dev->procs.copy_mono(dev, glyph.data(), 0, 2, 42, 20, 20, 16, 16, qx_no_color_index, 0x40);
    });
    EXPECT_TRUE(has(out, "F8 A8 52"));
    EXPECT_TRUE(has(out, "C0 40 F8 09 63"));
    // This relies on the glyph before it having left 0x40 as the current fill colour; the order of
    // these three calls matters.
    out = written([&] { dev->procs.fill_rectangle(dev, 0, 0, 5, 5, 0x40); });
    EXPECT_FALSE(has(out, "F8 09 63"));
    out = written([&] { dev->procs.fill_rectangle(dev, 0, 0, 5, 5, 0x80); });
    EXPECT_TRUE(has(out, "C0 80 F8 09 63"));
}

TEST_F(PclxlTest, CopyMonoTransparentZeroInRed)
{
    open(qdev_pxlcolor_device);
    auto bits = ones(2, 4);
    qx_device *dev = xdev;
    const Bytes out = written([&] {
        dev->procs.copy_mono(dev, bits.data(), 0, 2, qx_no_bitmap_id, 10, 10, 16, 4,
                             qx_no_color_index, 0xff0000);
    });
    // The zero bits have no colour of their own: they are given white in the palette, and the
    // transparent source mode switched on here lets the page show through them. The one bits
    // follow as FF 00 00.
    EXPECT_TRUE(has(out, "C0 01 F8 2D 7C C0 CC F8 2C 7B"));
    EXPECT_TRUE(has(out, "C0 02 F8 03 C0 02 F8 02 C8 C0 06 FF FF FF FF 00 00 F8 06 6A"));
}

TEST_F(PclxlTest, ImageDataCompression)
{
    open(qdev_pxlmono_device);
    const byte rows[2][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                              {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99, 99}};
    xdev->CompressMode = 3;
    // The block is 0x18 = 24 bytes: each row has a two-byte length before its data, 2 + 17 and 2 +
    // 3. E1 means eight bytes after skipping one.
    Bytes out = written([&] { pclxl_write_image_data(xdev, rows[0], 0, 16, 128, 5, 2); });
    // StartLine 5, BlockHeight 2, delta rows: 17 bytes against the zero seed
    // (byte 0 unchanged), then the last two bytes.
    EXPECT_EQ(out.substr(0, 20),
              hex("C1 05 00 F8 6D C1 02 00 F8 63 C0 03 F8 65 B1 FB 18 11 00 E1"));
    // 2E is a count of two after 14 unchanged bytes, followed by 99 twice; the second row is
    // compared with the first, not with zeros.
    EXPECT_TRUE(has(out, "03 00 2E 63 63"));
    const byte flat[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    // CompressMode is still 3, yet this single even row goes out as run length, type 1: F1 is -15,
    // sixteen copies of 7 in two bytes.
    out = written([&] { pclxl_write_image_data(xdev, flat, 0, 16, 128, 0, 1); });
    EXPECT_TRUE(has(out, "C0 01 F8 65 B1 FB 02 F1 07"));
    xdev->CompressMode = 0;
    // Mode 0 sends the bytes as they are, even though four equal ones could be packed.
    out = written([&] { pclxl_write_image_data(xdev, flat, 0, 4, 32, 0, 1); });
    EXPECT_TRUE(has(out, "C0 00 F8 65 B1 FB 04 07 07 07 07"));
}

}  // namespace
