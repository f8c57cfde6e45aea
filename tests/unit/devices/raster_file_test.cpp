// The raster image-file devices driven directly as printers: each page is
// written to a file, read back byte by byte where the layout matters, and
// handed to an independent reader (netpbm, pngcheck, PIL) where one exists.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_color.h"
#include "device/device_fixture.h"
#include "devices/raster_file.h"
#include "stream/iodev.h"

namespace {

using bytes = std::string;

// Runs a shell command: its exit status and standard output.
int run(const std::string &cmd, std::string *out = nullptr)
{
    // The pipe carries standard output alone; commands that should stay quiet redirect standard
    // error themselves. For a pipeline the shell reports the status of its last command, so a
    // failing reader at the front shows up in the text and not in the status.
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    std::size_t n;
    std::string s;
    // Reads to the end before pclose, so a command with much output is not left blocked on a full
    // pipe or cut off by a closed one.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        s.append(buf, n);
    const int status = pclose(p);
    if (out)
        *out = s;
    // A command killed by a signal has no exit status and counts as -1, the same as a shell that
    // could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
// The shell's own lookup decides, so a reader that is not installed leaves out its part of a test
// instead of failing it.
bool have(const char *tool) { return run(std::string("command -v ") + tool + " >/dev/null") == 0; }

// Going through byte before widening matters where char is signed: 0xbe would otherwise become a
// negative number and spoil the upper bits. The bytes be f7 00 00 give 0xf7be, which is 63422. The
// caller must make sure that at + 3 lies within the string.
std::uint32_t le32(const bytes &b, std::size_t at)
{
    return (std::uint32_t)(byte)b[at] | (std::uint32_t)(byte)b[at + 1] << 8 |
           (std::uint32_t)(byte)b[at + 2] << 16 | (std::uint32_t)(byte)b[at + 3] << 24;
}
unsigned le16(const bytes &b, std::size_t at)
{
    return (unsigned)(byte)b[at] | (unsigned)(byte)b[at + 1] << 8;
}
// The high byte comes first, as PNG, SGI and Sun raster files store their numbers.
std::uint32_t be32(const bytes &b, std::size_t at)
{
    return (std::uint32_t)(byte)b[at] << 24 | (std::uint32_t)(byte)b[at + 1] << 16 |
           (std::uint32_t)(byte)b[at + 2] << 8 | (std::uint32_t)(byte)b[at + 3];
}
// Takes ints so that values above 127 need no casts in a list, and keeps zero bytes, which a
// string built from a plain literal would stop at.
bytes B(std::initializer_list<int> v)
{
    bytes s;
    for (int c : v)
        s.push_back((char)c);
    return s;
}

// The chunks of a PNG file by type (the first of each), and the inflated
// image data.
struct png_file {
    // Kept in file order with repeated types included, which pixels() needs to join the image data
    // and one test needs to count the text chunks.
    std::vector<std::pair<std::string, bytes>> chunks;
    // Points into chunks, so the result lasts no longer than this object. A type that is not in
    // the file gives null, which callers must check before they dereference it.
    const bytes *chunk(const std::string &type) const
    {
        for (auto &c : chunks)
            if (c.first == type)
                return &c.second;
        return nullptr;
    }
    bytes pixels() const
    {
        // The compressed stream may be spread over several IDAT chunks, and a single one need not
        // decompress by itself; they are joined in file order first.
        bytes z;
        for (auto &c : chunks)
            if (c.first == "IDAT")
                z += c.second;
        // 64 MiB is the upper limit for the unpacked image. A larger image, or a damaged stream,
        // makes uncompress fail and gives an empty string, so the comparison in the test fails.
        bytes out(64 << 20, '\0');
        // Goes in as the room available and comes back as the number of bytes written, which then
        // sets the final size.
        uLongf n = out.size();
        if (uncompress((Bytef *)out.data(), &n, (const Bytef *)z.data(), z.size()) != Z_OK)
            return {};
        out.resize(n);
        return out;
    }
    // The image rows with libpng's row filters undone (bpp bytes per pixel,
    // row bytes per row), without the filter bytes.
    bytes rows(int bpp, std::size_t row) const
    {
        const bytes raw = pixels();
        bytes out;
        // Each stored row is one filter byte followed by row bytes of data. A trailing piece
        // shorter than that is ignored.
        for (std::size_t at = 0; at + row + 1 <= raw.size(); at += row + 1) {
            const int filter = (byte)raw[at];
            const std::size_t base = out.size();
            for (std::size_t i = 0; i < row; ++i) {
                const int x = (byte)raw[at + 1 + i];
                // The three neighbours are read from the rows already restored and not from the
                // filtered input: a is the same sample of the pixel to the left, b the one above,
                // c the one above and to the left. Those that would lie outside the image count as
                // zero.
                const int a = i >= (std::size_t)bpp ? (byte)out[base + i - bpp] : 0;
                const int b = base >= row ? (byte)out[base - row + i] : 0;
                const int c = base >= row && i >= (std::size_t)bpp ? (byte)out[base - row + i - bpp]
                                                                   : 0;
                int pred = 0;
                if (filter == 1)
                    pred = a;
                else if (filter == 2)
                    pred = b;
                else if (filter == 3)
                    pred = (a + b) / 2;
                else if (filter == 4) {
                    // The Paeth predictor takes the neighbour nearest to a + b - c; these are the
                    // three distances with that sum simplified. With a = 10, b = 20 and c = 12 the
                    // estimate is 18 and the distances are 8, 2 and 6, so b is used.
                    const int pa = std::abs(b - c), pb = std::abs(a - c),
                              pc = std::abs(a + b - 2 * c);
                    // Ties must go to a first, then b, then c, as the encoder settles them the
                    // same way.
                    pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                }
                // The narrowing cast gives the sum modulo 256 that the format asks for: 250 + 10
                // becomes 4.
                out.push_back((char)(x + pred));
            }
        }
        return out;
    }
};
png_file parse_png(const bytes &f)
{
    png_file p;
    // Starts behind the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and
    // a 4-byte checksum, so it takes 12 bytes more than its data: the 13-byte header chunk at 8
    // puts the next one at 33. Neither the signature nor the checksums are compared here; that is
    // left to pngcheck.
    for (std::size_t at = 8; at + 12 <= f.size();) {
        const std::uint32_t len = be32(f, at);
        p.chunks.emplace_back(f.substr(at + 4, 4), f.substr(at + 8, len));
        at += 12 + len;
    }
    return p;
}

// Gives each test its own temporary directory and keeps track of the devices it makes, so that a
// test which stops early at an ASSERT still has them closed and released.
struct RasterFileTest : devtest::DeviceTest {
    std::string dir;
    // Filled by printer() and emptied of its references in TearDown; tests must not release these
    // devices themselves.
    std::vector<qx_device *> devices;

    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(qm_iodev_init(mem()), 0);
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qm_raster_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // Devices go first: an open one may still hold a file in the directory, and all of them
        // were made with the memory of the base fixture, which is torn down last.
        for (qx_device *d : devices) {
            if (d->is_open)
                qm_closedevice(d);
            qx_device_retain(d, false);
        }
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        DeviceTest::TearDown();
    }
    std::string path(const std::string &leaf) { return dir + "/" + leaf; }
    // A closed copy of the prototype writing to dir/name (or to name when it
    // starts with '/'); width and height 0 keep the prototype's.
    qx_device_printer *printer(const qx_device_printer &proto, const std::string &name,
                               int width = 0, int height = 0)
    {
        qx_device *dev = nullptr;
        // The prototypes are constants shared by the tests, so sizes, resolution and file name are
        // changed on a copy.
        EXPECT_EQ(qm_copydevice(&dev, &proto, mem()), 0);
        if (dev == nullptr)
            return nullptr;
        // Recorded before anything else is done with the copy, so TearDown finds it however the
        // test ends.
        devices.push_back(dev);
        // The width alone decides; a height passed with width 0 has no effect.
        if (width > 0)
            qx_device_set_width_height(dev, width, height);
        auto *pdev = static_cast<qx_device_printer *>(dev);
        // An absolute name is for the special files /dev/full and /dev/null, which cannot live in
        // the test directory.
        const std::string full = name[0] == '/' ? name : path(name);
        std::snprintf(pdev->fname, sizeof pdev->fname, "%s", full.c_str());
        return pdev;
    }
    // The colour index of 16-bit components through the device's mapping.
    static qx_color_index color(qx_device *dev, std::vector<qx_color_value> cv)
    {
        // The number of values picks the mapping, not the device: four are taken as CMYK, anything
        // else as RGB. The list must therefore have at least three values.
        return cv.size() == 4 ? dev->procs.map_cmyk_color(dev, cv.data())
                              : dev->procs.map_rgb_color(dev, cv.data());
    }
    static qx_color_index white(qx_device *dev)
    {
        // With four components white is the absence of ink, so the values are all 0; otherwise it
        // is full light, all 65535.
        if (dev->color_info.num_components == 4)
            return color(dev, {0, 0, 0, 0});
        return color(dev, {65535, 65535, 65535});
    }
    // Opens, erases to white, lets paint draw, and prints one page.
    int page(qx_device_printer *pdev, const std::function<void(qx_device *)> &paint = {})
    {
        // A device that is still open is used as it is, so a second call prints another page to
        // the same output. A device closed by a parameter change is opened again here with its new
        // depth.
        if (!pdev->is_open) {
            const int code = qm_opendevice(pdev);
            // A failed open is handed back to the test, like the result of the printing below, so
            // a test can expect a particular error code.
            if (code < 0)
                return code;
        }
        // The erase covers the whole page on each call, so nothing from an earlier page shows
        // through and paint draws on white.
        EXPECT_EQ(pdev->procs.fill_rectangle(pdev, 0, 0, pdev->width, pdev->height, white(pdev)),
                  0);
        if (paint)
            paint(pdev);
        return pdev->procs.output_page(pdev, 1, true);
    }
    bytes file(const std::string &leaf)
    {
        // Binary mode keeps the bytes as written. A file that does not exist reads as an empty
        // string, so the size checks in the tests catch it.
        std::ifstream in(path(leaf), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// ------------------------------------------------------------ BMP

TEST_F(RasterFileTest, BmpMonoBlankPageLayout)
{
    qx_device_printer *pdev = printer(qdev_bmpmono_device, "mono.bmp");
    ASSERT_EQ(page(pdev), 0);
    const bytes f = file("mono.bmp");
    // The headers take 14 + 40 bytes and the two palette entries 8, which makes 62. A row of 612
    // bits needs 77 bytes, padded to a multiple of four: 80. So the file is 62 + 80 * 792 = 63422
    // bytes.
    ASSERT_EQ(f.size(), 63422u);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(le32(f, 2), 63422u);
    EXPECT_EQ(le32(f, 10), 62u);
    EXPECT_EQ(le32(f, 18), 612u);
    EXPECT_EQ(le32(f, 22), 792u);
    EXPECT_EQ(le16(f, 28), 1u);
    EXPECT_EQ(le32(f, 34), 80u * 792);
    // BMP stores the resolution in pixels per metre: 72 / 0.0254 is 2834.6, rounded up here. The
    // PNG devices cut the same figure to 2834.
    EXPECT_EQ(le32(f, 38), 2835u);
    EXPECT_EQ(le32(f, 42), 2835u);
    EXPECT_EQ(f.substr(54, 8), B({255, 255, 255, 0, 0, 0, 0, 0}));  // white, then black
    EXPECT_EQ(f.substr(62, 80), bytes(80, '\0'));                   // white is index 0, pad zero
    if (have("bmptopnm")) {
        std::string out;
        // Status 0 comes from head at the end of the pipe; the P4 magic is what shows that
        // bmptopnm understood the file.
        EXPECT_EQ(run("bmptopnm '" + path("mono.bmp") + "' 2>/dev/null | head -c 2", &out), 0);
        EXPECT_EQ(out, "P4");
    }
}

TEST_F(RasterFileTest, BmpRowsBottomUpAndReaders)
{
    // A black bar across the top rows comes last in the file.
    qx_device_printer *pdev = printer(qdev_bmp16m_device, "rgb.bmp", 5, 4);
    ASSERT_EQ(page(pdev,
                   [](qx_device *d) {
                       d->procs.fill_rectangle(d, 0, 0, 5, 1, color(d, {65535, 0, 0}));
                   }),
              0);
    const bytes f = file("rgb.bmp");
    // Five pixels of 3 bytes make 15, padded to 16 for each of the four rows.
    ASSERT_EQ(f.size(), 54u + 16 * 4);
    EXPECT_EQ(f.substr(54, 16), bytes(15, '\xff') + bytes(1, '\0'));  // bottom row
    // Red reads 0, 0, 255 because BMP stores blue first. The row sits at 54 + 3 * 16, behind the
    // three white rows below it.
    EXPECT_EQ(f.substr(54 + 48, 16), B({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0}));
    if (have("bmptopnm")) {
        std::string out;
        // Plain text output with all white space squeezed to single blanks, so the comparison does
        // not depend on where the tool breaks its lines. The final newline becomes the blank at
        // the end.
        EXPECT_EQ(
            run("bmptopnm '" + path("rgb.bmp") + "' 2>/dev/null | pnmtoplainpnm | tr -s ' \\n' ' '",
                &out),
            0);
        std::string white;
        for (int i = 0; i < 15; ++i)
            white += "255 255 255 ";
        // A reader turns the rows the right way up again, so the red row leads and the 15 white
        // pixels of the other three rows follow.
        EXPECT_EQ(out, "P3 5 4 255 255 0 0 255 0 0 255 0 0 255 0 0 255 0 0 " + white);
    }
}

TEST_F(RasterFileTest, Bmp16mOpensInPilAsWhiteLetterPage)
{
    if (run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-pil is missing";
    qx_device_printer *pdev = printer(qdev_bmp16m_device, "page.bmp");
    ASSERT_EQ(page(pdev), 0);
    std::string out;
    ASSERT_EQ(run("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" +
                      path("page.bmp") + "'); print(im.size, im.mode, im.getextrema())\"",
                  &out),
              0);
    // getextrema gives the lowest and highest value of each band; 255 for both in all three means
    // that no pixel differs from white.
    EXPECT_EQ(out, "(612, 792) RGB ((255, 255), (255, 255), (255, 255))\n");
}

TEST_F(RasterFileTest, PcPaletteMappings)
{
    // The mapping functions take a device that is not const; they are called on the prototype
    // directly, with no copy made and nothing opened.
    qx_device *dev = const_cast<qx_device_printer *>(&qdev_bmp16_device);
    const qx_color_value mid_red[3] = {40000, 0, 0};
    const qx_color_index c = pc_4bit_map_rgb_color(dev, mid_red);
    // The way back is not exact: a red of 40000 lands on entry 12, and that entry stands for the
    // full 65535.
    EXPECT_EQ(c, 12u);
    qx_color_value rgb[3];
    pc_4bit_map_color_rgb(dev, c, rgb);
    EXPECT_EQ(rgb[0], 65535);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0);
    const qx_color_value black[3] = {0, 0, 0};
    EXPECT_EQ(pc_4bit_map_rgb_color(dev, black), 0u);
    // The cube: level 3 of red, 5 of green, 1 of blue; the top 40 are black.
    const qx_color_value cube[3] = {39321, 65535, 13107};
    // The six levels of the cube are 13107 apart, so 39321, 65535 and 13107 are levels 3, 5 and 1,
    // and the index is 108 + 30 + 1 = 139. These values lie exactly on levels, which is why they
    // come back unchanged below.
    EXPECT_EQ(pc_8bit_map_rgb_color(dev, cube), 3u * 36 + 5 * 6 + 1);
    pc_8bit_map_color_rgb(dev, 3 * 36 + 5 * 6 + 1, rgb);
    EXPECT_EQ(rgb[0], 39321);
    EXPECT_EQ(rgb[1], 65535);
    EXPECT_EQ(rgb[2], 13107);
    // The cube ends at index 215; 230 is among the 40 entries left over.
    pc_8bit_map_color_rgb(dev, 230, rgb);
    // The OR of the three is zero only if every one of them is zero.
    EXPECT_EQ(rgb[0] | rgb[1] | rgb[2], 0);
}

TEST_F(RasterFileTest, BmpSep1WritesFourOneBitImages)
{
    qx_device_printer *pdev = printer(qdev_bmpsep1_device, "sep.bmp", 40, 3);
    ASSERT_EQ(page(pdev,
                   [](qx_device *d) {
                       // Cyan ink in the first 8 pixels of the top row.
                       d->procs.fill_rectangle(d, 0, 0, 8, 1, color(d, {65535, 0, 0, 0}));
                   }),
              0);
    const bytes f = file("sep.bmp");
    // Each separation is a complete BMP with its own headers and palette: 62 bytes, then three
    // rows of 40 bits, which are 5 bytes padded to 8. That makes 86 bytes an image and 344 for the
    // file.
    const std::size_t one = 62 + 8 * 3;
    ASSERT_EQ(f.size(), 4 * one);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::size_t at = i * one;
        EXPECT_EQ(f.substr(at, 2), "BM");
        EXPECT_EQ(le16(f, at + 28), 1u);
        EXPECT_EQ(f.substr(at + 54, 8), B({255, 255, 255, 0, 0, 0, 0, 0}));
        // The top row is the last one written.
        EXPECT_EQ((byte)f[at + 62 + 16], i == 0 ? 0xff : 0x00);
    }
}

TEST_F(RasterFileTest, BmpGrayOnePixelWideRowsOfFourBytes)
{
    qx_device_printer *pdev = printer(qdev_bmpgray_device, "gray.bmp", 1, 6);
    ASSERT_EQ(page(pdev), 0);
    const bytes f = file("gray.bmp");
    // A 256-entry palette of 4 bytes each follows the 54 header bytes, so the pixels start at
    // 1078. One pixel still fills a row of 4 bytes, the smallest the format allows.
    ASSERT_EQ(f.size(), 54u + 1024 + 4 * 6);
    EXPECT_EQ(le32(f, 34), 24u);
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(f.substr(1078 + 4 * y, 4), B({255, 0, 0, 0}));
    if (have("bmptopnm")) {
        EXPECT_EQ(run("bmptopnm '" + path("gray.bmp") + "' >/dev/null 2>&1"), 0);
    }
}

// ------------------------------------------------------------ PNG

TEST_F(RasterFileTest, PngDevicesPassPngcheck)
{
    const qx_device_printer *protos[] = {&qdev_pngmono_device, &qdev_pnggray_device,
                                         &qdev_png16_device,   &qdev_png256_device,
                                         &qdev_png16m_device,  &qdev_png48_device};
    // One device for each pixel layout, from 1 bit to 48 bits. They all get the same small blue
    // box, so the file has some content besides the blank page.
    for (const qx_device_printer *proto : protos) {
        SCOPED_TRACE(proto->dname);
        const std::string leaf = std::string(proto->dname) + ".png";
        qx_device_printer *pdev = printer(*proto, leaf, 30, 20);
        ASSERT_EQ(page(pdev,
                       [](qx_device *d) {
                           d->procs.fill_rectangle(d, 3, 3, 10, 5, color(d, {0, 0, 65535}));
                       }),
                  0);
        const png_file p = parse_png(file(leaf));
        ASSERT_NE(p.chunk("pHYs"), nullptr);
        EXPECT_EQ(be32(*p.chunk("pHYs"), 0), 2834u);
        EXPECT_EQ(be32(*p.chunk("pHYs"), 4), 2834u);
        ASSERT_NE(p.chunk("tEXt"), nullptr);
        // The length is given because the keyword and the text are separated by a zero byte: 8 + 1
        // + 16 = 25.
        EXPECT_EQ(*p.chunk("tEXt"), bytes("Software\0Quillmarker 9.02", 25));
        // chunk() returns the first match and would hide a second text chunk, so they are counted.
        int texts = 0;
        for (auto &c : p.chunks)
            texts += c.first == "tEXt";
        EXPECT_EQ(texts, 1);
        if (have("pngcheck")) {
            // This also covers the chunk checksums, which parse_png skips.
            EXPECT_EQ(run("pngcheck -q '" + path(leaf) + "' >/dev/null 2>&1"), 0);
        }
    }
}

TEST_F(RasterFileTest, PngSamples)
{
    // pngmono: black is 0 in the file.
    qx_device_printer *mono = printer(qdev_pngmono_device, "m.png", 16, 1);
    ASSERT_EQ(page(mono,
                   [](qx_device *d) {
                       d->procs.fill_rectangle(d, 0, 0, 8, 1, color(d, {0, 0, 0}));
                   }),
              0);
    // The leading 0 is the row's filter byte, as pixels() does not undo filters. Then come 8 black
    // pixels as 00 and 8 white ones as ff.
    EXPECT_EQ(parse_png(file("m.png")).pixels(), B({0, 0x00, 0xff}));
    // png48: 16-bit samples, high byte first.
    qx_device_printer *deep = printer(qdev_png48_device, "d.png", 1, 1);
    ASSERT_EQ(page(deep,
                   [](qx_device *d) {
                       d->procs.fill_rectangle(d, 0, 0, 1, 1, color(d, {0x1234, 0xabcd, 0x0102}));
                   }),
              0);
    // Each component has different high and low bytes, so swapped bytes or swapped channels would
    // show.
    EXPECT_EQ(parse_png(file("d.png")).pixels(), B({0, 0x12, 0x34, 0xab, 0xcd, 0x01, 0x02}));
    // png16: a 16-entry palette from the PC colours.
    qx_device_printer *pal = printer(qdev_png16_device, "p.png", 2, 1);
    ASSERT_EQ(page(pal), 0);
    const png_file p = parse_png(file("p.png"));
    ASSERT_NE(p.chunk("PLTE"), nullptr);
    EXPECT_EQ(p.chunk("PLTE")->size(), 48u);
    // Entry 12 is the bright red that the PC mapping gives, at 3 bytes an entry.
    EXPECT_EQ(p.chunk("PLTE")->substr(12 * 3, 3), B({255, 0, 0}));
}

TEST_F(RasterFileTest, PngPhysAt300Dpi)
{
    qx_device_printer *pdev = printer(qdev_pnggray_device, "hi.png", 10, 10);
    // Set while the device is still closed; page() opens it afterwards.
    pdev->HWResolution[0] = pdev->HWResolution[1] = 300;
    ASSERT_EQ(page(pdev), 0);
    const png_file p = parse_png(file("hi.png"));
    ASSERT_NE(p.chunk("pHYs"), nullptr);
    // 300 / 0.0254 is 11811.02 pixels per metre, with the fraction dropped.
    EXPECT_EQ(be32(*p.chunk("pHYs"), 0), 11811u);
    EXPECT_EQ((byte)(*p.chunk("pHYs"))[8], 1);  // unit: metre
}

// ------------------------------------------------------------ PCX

// The PCX encoding of src taken every step bytes.
bytes rle(const bytes &src, int step = 1)
{
    FILE *f = std::tmpfile();
    // The end pointer is one past the last byte. With a step above 1 the encoder picks out one
    // component of interleaved pixels.
    EXPECT_EQ(
        pcx_write_rle((const byte *)src.data(), (const byte *)src.data() + src.size(), step, f), 0);
    // The position after writing is the encoded length. The rewind that follows is also what
    // allows the stream to change from writing to reading.
    bytes out(std::ftell(f), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

TEST_F(RasterFileTest, PcxRunLengthTable)
{
    // A count byte is 0xc0 plus a length of at most 15, followed by the value, so 20 fives become
    // cf 05 c5 05. A single byte below 0xc0 stands for itself. From 0xc0 up it would look like a
    // count, so even one byte of 200 is written as c1 c8.
    struct {
        bytes in;
        int step;
        bytes want;
    } cases[] = {
        {bytes(20, 5), 1, B({0xcf, 5, 0xc5, 5})},
        {B({200}), 1, B({0xc1, 200})},
        {B({7, 7}), 1, B({0xc2, 7})},
        {B({1, 2, 3}), 1, B({1, 2, 3})},
        {B({0xc0, 0xc0, 9}), 1, B({0xc2, 0xc0, 9})},
        {B({4, 0, 4, 0, 5, 0}), 2, B({0xc2, 4, 5})},  // every other byte
        // 15 is one piece, 16 a piece and a single byte, 30 two pieces.
        {bytes(15, 1), 1, B({0xcf, 1})},
        {bytes(16, 1), 1, B({0xcf, 1, 1})},
        {bytes(30, 1), 1, B({0xcf, 1, 0xcf, 1})},
    };
    for (auto &c : cases)
        EXPECT_EQ(rle(c.in, c.step), c.want);
}

TEST_F(RasterFileTest, PcxMonoDoublesTheLastByteOfOddRows)
{
    qx_device_printer *pdev = printer(qdev_pcxmono_device, "mono.pcx");
    ASSERT_EQ(page(pdev), 0);
    const bytes f = file("mono.pcx");
    ASSERT_GT(f.size(), 128u);
    EXPECT_EQ((byte)f[0], 10);
    EXPECT_EQ((byte)f[1], 2);
    // The header stores the last column and row and not the size, hence 611 and 791.
    EXPECT_EQ(le16(f, 8), 611u);
    EXPECT_EQ(le16(f, 10), 791u);
    EXPECT_EQ(le16(f, 12), 72u);
    // 612 bits take 77 bytes, and PCX wants an even number, so the row is declared and written as
    // 78.
    EXPECT_EQ(le16(f, 66), 78u);
    EXPECT_EQ(le16(f, 68), 2u);
    EXPECT_EQ(f.substr(16, 6), B({0, 0, 0, 255, 255, 255}));
    // White is 1: five pieces of 15 and a single byte of ff.
    bytes row;
    // Five full pieces cover 75 bytes. One more ff makes 76, and the last byte holds the remaining
    // 4 pixels as f0.
    for (int i = 0; i < 5; ++i)
        row += B({0xcf, 0xff});
    // 76 bytes of ff, then the last byte (the padding bits cleared) twice.
    row += B({0xc1, 0xff, 0xc2, 0xf0});
    EXPECT_EQ(f.substr(128, row.size()), row);
    // Every row of the blank page encodes to the same 14 bytes. That the size comes out exactly
    // shows that runs end with their row and nothing follows the last one.
    EXPECT_EQ(f.size(), 128 + 792 * row.size());
    if (have("pcxtoppm")) {
        EXPECT_EQ(run("pcxtoppm '" + path("mono.pcx") + "' >/dev/null 2>&1"), 0);
    }
}

TEST_F(RasterFileTest, Pcx24bOddWidthPadsEachPlane)
{
    qx_device_printer *pdev = printer(qdev_pcx24b_device, "rgb.pcx", 3, 2);
    ASSERT_EQ(page(pdev,
                   [](qx_device *d) {
                       d->procs.fill_rectangle(d, 0, 1, 1, 1, color(d, {65535, 0, 0}));
                   }),
              0);
    const bytes f = file("rgb.pcx");
    EXPECT_EQ((byte)f[65], 3);
    // Three pixels give 3 bytes a plane, raised to the even 4; the extra byte is the zero after
    // each plane below.
    EXPECT_EQ(le16(f, 66), 4u);
    const bytes white_row = B({0xc3, 0xff, 0, 0xc3, 0xff, 0, 0xc3, 0xff, 0});
    // PCX stores a row plane by plane, red first. Red stays at ff ff ff, while green and blue
    // start with a plain 0 for the red pixel and go on with two of ff.
    const bytes red_row = B({0xc3, 0xff, 0, 0, 0xc2, 0xff, 0, 0, 0xc2, 0xff, 0});
    // Unlike BMP the rows run from the top, so the row with the red pixel at y = 1 comes second.
    EXPECT_EQ(f.substr(128), white_row + red_row);
    if (have("pcxtoppm")) {
        std::string out;
        EXPECT_EQ(
            run("pcxtoppm '" + path("rgb.pcx") + "' 2>/dev/null | pnmtoplainpnm | tr -s ' \\n' ' '",
                &out),
            0);
        EXPECT_EQ(
            out, "P3 3 2 255 255 255 255 255 255 255 255 255 255 255 0 0 255 255 255 255 255 255 ");
    }
}

TEST_F(RasterFileTest, Pcx256EndsWithThePalette)
{
    const qx_device_printer *protos[] = {&qdev_pcx256_device, &qdev_pcxgray_device,
                                         &qdev_pcx16_device, &qdev_pcxcmyk_device};
    for (const qx_device_printer *proto : protos) {
        SCOPED_TRACE(proto->dname);
        const std::string leaf = std::string(proto->dname) + ".pcx";
        qx_device_printer *pdev = printer(*proto, leaf, 13, 4);
        ASSERT_EQ(page(pdev,
                       [](qx_device *d) {
                           d->procs.fill_rectangle(d, 2, 1, 5, 2, color(d, {0, 65535, 0}));
                       }),
                  0);
        const bytes f = file(leaf);
        if (proto == &qdev_pcx256_device) {
            // The palette sits at the very end, as a marker byte of 12 and 256 entries of 3 bytes,
            // so it is located from the end of the file and the length of the encoded rows does
            // not matter.
            ASSERT_GT(f.size(), 128u + 769);
            const bytes pal = f.substr(f.size() - 768);
            EXPECT_EQ((byte)f[f.size() - 769], 12);
            EXPECT_EQ(pal.substr(0, 3), B({0, 0, 0}));
            // Index 215 is level 5 in all three colours: 5 * 36 + 5 * 6 + 5. Index 1 is one step
            // of blue, which is 255 / 5 = 51.
            EXPECT_EQ(pal.substr(215 * 3, 3), B({255, 255, 255}));
            EXPECT_EQ(pal.substr(1 * 3, 3), B({0, 0, 51}));
            EXPECT_EQ(pal.substr(216 * 3), bytes(40 * 3, '\0'));
            EXPECT_EQ(le16(f, 68), 1u);
        }
        if (proto == &qdev_pcx16_device) {
            EXPECT_EQ((byte)f[65], 4);
            // Four planes of one bit each: 13 pixels take 2 bytes in a plane, which is already
            // even.
            EXPECT_EQ(le16(f, 66), 2u);
            // The 16 colours fit in the header itself, from byte 16 on at 3 bytes an entry.
            EXPECT_EQ(f.substr(16 + 9 * 3, 3), B({85, 85, 255}));
        }
        if (have("pcxtoppm")) {
            EXPECT_EQ(run("pcxtoppm '" + path(leaf) + "' >/dev/null 2>&1"), 0);
        }
    }
}

// ------------------------------------------------------------ SGI and Sun

bytes sgi(const bytes &row)
{
    // The scratch buffer allows one count byte for every 126 pixels and 4 bytes besides. The cases
    // below use it to the last byte: 5 5 1 2 takes 4 + 4 = 8, and the ramp of 130 takes 130 + 1 +
    // 4 = 135.
    std::vector<byte> out(row.size() + row.size() / 126 + 4);
    const std::size_t n = sgi_encode_row((const byte *)row.data(), row.size(), out.data());
    return bytes((const char *)out.data(), n);
}

TEST_F(RasterFileTest, SgiRowEncoding)
{
    // A count with the high bit clear repeats the next byte, one with it set copies that many
    // bytes as they stand, and a zero ends the row. Three equal pixels are therefore 3, 255, 0.
    EXPECT_EQ(sgi(B({255, 255, 255})), B({3, 255, 0}));
    EXPECT_EQ(sgi(B({1, 2, 3, 3, 3})), B({0x82, 1, 2, 3, 3, 0}));
    // Pieces stop at 126 although 7 bits could count to 127: 300 is 126 + 126 + 48.
    EXPECT_EQ(sgi(bytes(300, 7)), B({126, 7, 126, 7, 48, 7, 0}));
    EXPECT_EQ(sgi(B({9})), B({1, 9, 0}));
    // The last two pixels of a row, when they differ, come out as runs of length one and not as a
    // literal piece.
    EXPECT_EQ(sgi(B({1, 2})), B({1, 1, 1, 2, 0}));
    EXPECT_EQ(sgi(B({5, 5, 1, 2})), B({0x82, 5, 5, 1, 1, 1, 2, 0}));
    bytes ramp;
    for (int i = 0; i < 130; ++i)
        ramp.push_back((char)i);
    const bytes e = sgi(ramp);
    // The first piece copies 126 values and the next one 126 and 127, which leaves 128 and 129 for
    // the runs of one at the end.
    EXPECT_EQ((byte)e[0], 0x80 + 126);
    EXPECT_EQ(e.substr(1, 126), ramp.substr(0, 126));
    EXPECT_EQ(e.substr(127), B({0x82, 126, 127, 1, 128, 1, 129, 0}));
}

TEST_F(RasterFileTest, SgiFileAndOnePagePerFile)
{
    qx_device_printer *pdev = printer(qdev_sgirgb_device, "page.sgi", 3, 2);
    ASSERT_EQ(page(pdev,
                   [](qx_device *d) {
                       d->procs.fill_rectangle(d, 0, 0, 1, 1, color(d, {65535, 0, 0}));
                   }),
              0);
    const bytes f = file("page.sgi");
    // Behind the 512-byte header come 6 row offsets and 6 row lengths, 4 bytes each, for 3
    // channels of 2 rows. Four of the rows are all 255 and take 3 bytes; the top rows of green and
    // blue start with 0 and take 5.
    ASSERT_EQ(f.size(), 512u + 24 * 2 + 4 * 3 + 2 * 5);
    EXPECT_EQ(f.substr(0, 12), B({1, 218, 1, 1, 0, 3, 0, 3, 0, 2, 0, 3}));
    EXPECT_EQ(be32(f, 16), 255u);
    EXPECT_EQ(f.substr(24, 11), bytes("qm picture\0", 11));
    // Rows from the bottom: channel R bottom (white), R top (ff 00 00)...
    const std::uint32_t data = 512 + 48;
    // The offset table comes first and counts from the start of the file; the table of lengths
    // follows 24 bytes later.
    EXPECT_EQ(be32(f, 512), data);
    EXPECT_EQ(be32(f, 512 + 24), 3u);
    EXPECT_EQ(f.substr(data, 3), B({3, 255, 0}));
    EXPECT_EQ(f.substr(data + 3, 3), B({3, 255, 0}));           // R top: 255 255 255
    // Three rows of 3 bytes lie before it: both of red and the bottom one of green.
    EXPECT_EQ(f.substr(data + 9, 5), B({0x81, 0, 2, 255, 0}));  // G top: 0 255 255
    if (have("sgitopnm")) {
        std::string out;
        EXPECT_EQ(run("sgitopnm '" + path("page.sgi") +
                          "' 2>/dev/null | pnmtoplainpnm | tr -s ' \\n' ' '",
                      &out),
                  0);
        EXPECT_EQ(
            out, "P3 3 2 255 255 0 0 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 ");
    }
    // A second page into the same file.
    EXPECT_EQ(page(pdev), qm_error_rangecheck);
    // The message has to point the user to the way out, a page number in the file name, so its
    // whole text is compared.
    EXPECT_NE(err.find("sgi rgb format only supports one page per file.\nPlease use the '%d' "
                       "OutputFile option to create one file for each page.\n"),
              std::string::npos);
}

TEST_F(RasterFileTest, SunMonoRaster)
{
    qx_device_printer *pdev = printer(qdev_sunhmono_device, "page.ras");
    ASSERT_EQ(page(pdev,
                   [](qx_device *d) {
                       d->procs.fill_rectangle(d, 0, 0, 8, 1, color(d, {0, 0, 0}));
                   }),
              0);
    const bytes f = file("page.ras");
    // A row is 77 bytes raised to an even 78. The 32 header bytes come before the rows and a
    // 3-byte trailer after them; the length field at 16 counts the rows alone.
    ASSERT_EQ(f.size(), 32u + 78 * 792 + 3);
    EXPECT_EQ(f.substr(0, 4), B({0x59, 0xa6, 0x6a, 0x95}));
    EXPECT_EQ(be32(f, 4), 612u);
    EXPECT_EQ(be32(f, 8), 792u);
    EXPECT_EQ(be32(f, 12), 1u);
    EXPECT_EQ(be32(f, 16), 78u * 792);
    EXPECT_EQ(be32(f, 20), 1u);
    EXPECT_EQ(be32(f, 24), 0u);
    // Here black is a set bit, the reverse of the PNG and PCX mono files, so the 8 black pixels
    // are ff and white and padding are 0.
    EXPECT_EQ((byte)f[32], 0xff);
    EXPECT_EQ((byte)f[32 + 77], 0);
    EXPECT_EQ(f.substr(f.size() - 3), "};\n");
    if (have("rasttopnm")) {
        EXPECT_EQ(run("rasttopnm '" + path("page.ras") + "' >/dev/null 2>&1"), 0);
    }
}

// ------------------------------------------------------------ CalComp

TEST_F(RasterFileTest, CcrPasses)
{
    qx_device *dev = const_cast<qx_device_printer *>(&qdev_ccr_device);
    const qx_color_value red[3] = {65535, 0, 0};
    // An index has one bit for each ink pass. Red is yellow and magenta together, 1 + 2 = 3, and
    // cyan is the bit left.
    EXPECT_EQ(dev->static_procs->map_rgb_color(dev, red), 3u);
    qx_color_value rgb[3];
    dev->static_procs->map_color_rgb(dev, 3, rgb);
    EXPECT_EQ(rgb[0], 65535);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0);

    // The default page (3510 x 4950, beyond MaxBitmap) printed banded.
    qx_device_printer *pdev = printer(qdev_ccr_device, "page.ccr");
    ASSERT_EQ(page(pdev), 0);
    // The page is a start byte 2, three ink passes with 0x0c between them, and an end byte 4. A
    // row without ink is just a line feed, so each pass of the blank page has 4950 of them.
    const bytes blank = bytes(1, 2) + bytes(4950, 0x0a) + bytes(1, 0x0c) + bytes(4950, 0x0a) +
                        bytes(1, 0x0c) + bytes(4950, 0x0a) + bytes(1, 4);
    // Compared as a truth value, so a mismatch does not print two strings of almost 15000 bytes.
    EXPECT_EQ(file("page.ccr") == blank, true);

    qx_device_printer *small = printer(qdev_ccr_device, "red.ccr", 20, 2);
    ASSERT_EQ(page(small,
                   [](qx_device *d) {
                       d->procs.fill_rectangle(d, 0, 0, 1, 1, color(d, {65535, 0, 0}));
                       d->procs.fill_rectangle(d, 9, 1, 1, 1, color(d, {0, 65535, 65535}));
                   }),
              0);
    // A row with ink is ESC K, a two-byte count with the high byte first, and the data without its
    // trailing zero bytes: of the 3 bytes that 20 pixels need, one is sent. No line feed follows
    // such a row; the 0x0a here is the empty second row.
    const bytes pass_y = B({0x1b, 'K', 0, 1, 0x80, 0x0a});
    const bytes pass_m = B({0x1b, 'K', 0, 1, 0x80, 0x0a});
    // Cyan has its pixel at x = 9 of the second row, so the first row is a bare line feed, and two
    // bytes are needed to reach bit 0x40 of the second byte.
    const bytes pass_c = B({0x0a, 0x1b, 'K', 0, 2, 0, 0x40});
    EXPECT_EQ(file("red.ccr"), B({2}) + pass_y + B({0x0c}) + pass_m + B({0x0c}) + pass_c + B({4}));
}

// ------------------------------------------------------------ failing output

TEST_F(RasterFileTest, FullDiskEndsThePageWithIoerror)
{
    const qx_device_printer *protos[] = {
        &qdev_bmpmono_device, &qdev_bmpgray_device,  &qdev_bmpsep1_device, &qdev_bmpsep8_device,
        &qdev_bmp16_device,   &qdev_bmp256_device,   &qdev_bmp16m_device,  &qdev_bmp32b_device,
        &qdev_pngmono_device, &qdev_pnggray_device,  &qdev_png16_device,   &qdev_png256_device,
        &qdev_png16m_device,  &qdev_png48_device,    &qdev_pcxmono_device, &qdev_pcxgray_device,
        &qdev_pcx16_device,   &qdev_pcx256_device,   &qdev_pcx24b_device,  &qdev_pcxcmyk_device,
        &qdev_sgirgb_device,  &qdev_sunhmono_device, &qdev_ccr_device,     &qdev_bit_device,
        &qdev_bitrgb_device,  &qdev_bitcmyk_device,  &qdev_pngalpha_device};
    // Opening /dev/full succeeds and writing to it fails as on a full disk. Systems without it
    // skip the test.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    for (const qx_device_printer *proto : protos) {
        SCOPED_TRACE(proto->dname);
        // A page this small can fit in the stream's buffer, in which case the error first appears
        // when the buffer is flushed. The device has to check that as well as its single writes.
        qx_device_printer *pdev = printer(*proto, "/dev/full", 64, 16);
        EXPECT_EQ(page(pdev), qm_error_ioerror);
    }
}

}  // namespace

namespace {

// ------------------------------------------------------------ raw bits

struct BitTest : RasterFileTest {
    qx_device_printer *bit(const qx_device_bit &proto, const std::string &name, int w, int h)
    {
        return printer(proto, name, w, h);
    }
    // Tests accept any result from 0 up, since 1 means the change was taken and the device closed
    // because its depth is new.
    int put(qx_device *dev, devtest::Params &p) { return qm_putdeviceparams(dev, p.read()); }
};

TEST_F(BitTest, LevelCountsChooseTheDepth)
{
    struct {
        const qx_device_bit *proto;
        int levels, depth;
    } cases[] = {{&qdev_bitrgb_device, 256, 24}, {&qdev_bitrgb_device, 4096, 40},
                 {&qdev_bitrgb_device, 2, 4},    {&qdev_bitcmyk_device, 65536, 64},
                 {&qdev_bitcmyk_device, 32, 32}, {&qdev_bit_device, 32, 8},
                 {&qdev_bit_device, 4096, 16},   {&qdev_bit_device, 4, 2}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.proto->dname) + " " + std::to_string(c.levels));
        qx_device_printer *pdev = bit(*c.proto, "x.raw", 612, 792);
        // A fresh open reports 1, not 0, so these tests compare with 1 where page() looks for
        // negative codes.
        ASSERT_EQ(qm_opendevice(pdev), 1);
        devtest::Params p(mem());
        p.i("GrayValues", c.levels);
        ASSERT_GE(put(pdev, p), 0);  // 1: closed for the new depth
        // The bits of all components together are raised to a supported depth: 3 of 12 bits are 36
        // and become 40, 4 of 5 bits are 20 and become 32, 3 of 1 bit become 4.
        EXPECT_EQ(pdev->color_info.depth, c.depth);
        EXPECT_EQ(pdev->color_info.max_color, (std::uint32_t)c.levels - 1);
        EXPECT_EQ(pdev->color_info.num_components, c.proto == &qdev_bit_device      ? 1
                                                   : c.proto == &qdev_bitrgb_device ? 3
                                                                                    : 4);
    }
    // bitrgb at 8 bits: the letter page is 612 x 792 x 3 bytes.
    qx_device_printer *rgb = bit(qdev_bitrgb_device, "rgb.raw", 612, 792);
    devtest::Params p(mem());
    p.i("GrayValues", 256);
    ASSERT_EQ(qm_opendevice(rgb), 1);
    ASSERT_GE(put(rgb, p), 0);
    // The parameter change closed the device, so page() opens it again at 24 bits before drawing.
    ASSERT_EQ(page(rgb), 0);
    EXPECT_EQ(file("rgb.raw").size(), 1454112u);
}

TEST_F(BitTest, BadLevelsAndForceMonoAreRangechecks)
{
    qx_device_printer *pdev = bit(qdev_bit_device, "x.raw", 8, 2);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    {
        devtest::Params p(mem());
        // Three levels do not fill a whole number of bits, and the value is refused.
        p.i("GrayValues", 3);
        EXPECT_EQ(put(pdev, p), qm_error_rangecheck);
    }
    {
        devtest::Params p(mem());
        p.i("ForceMono", 2);
        EXPECT_EQ(put(pdev, p), qm_error_rangecheck);
    }
    // A refused parameter must leave the device as it was, at one component of one bit.
    EXPECT_EQ(pdev->color_info.depth, 1);
    EXPECT_EQ(pdev->color_info.num_components, 1);
}

TEST_F(BitTest, CmykFullInkAvoidsTheNoColourValue)
{
    qx_device_printer *pdev = bit(qdev_bitcmyk_device, "c.raw", 2, 1);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    devtest::Params p(mem());
    p.i("GrayValues", 65536);
    ASSERT_GE(put(pdev, p), 0);  // 1: closed for the new depth
    const qx_color_value full[4] = {65535, 65535, 65535, 65535};
    // With 16 bits for each of four inks, full ink would be 64 set bits, the value kept for no
    // colour. The mapping gives one less, which changes the lowest bit of black.
    EXPECT_EQ(bit_map_cmyk_color(pdev, full), ~(qx_color_index)0 - 1);
    ASSERT_EQ(page(pdev,
                   [&full](qx_device *d) {
                       d->procs.fill_rectangle(d, 0, 0, 1, 1, bit_map_cmyk_color(d, full));
                   }),
              0);
    // Two pixels of 8 bytes, high byte first: the reduced value ends in fe, and the untouched
    // white pixel is all zero.
    EXPECT_EQ(file("c.raw"), bytes(7, '\xff') + bytes(1, '\xfe') + bytes(8, '\0'));
    qx_color_value rgb[3];
    bit_map_color_rgb(pdev, 0, rgb);
    // The AND of the three is 65535 only if each of them is, so no ink has to read back as white.
    EXPECT_EQ(rgb[0] & rgb[1] & rgb[2], 65535);
}

TEST_F(BitTest, CmykDecodesToItsFourComponents)
{
    // decode_color gives C, M, Y and K back, never three RGB values with the
    // fourth left unset.
    for (int levels : {2, 256, 65536}) {
        SCOPED_TRACE(levels);
        qx_device_printer *pdev = bit(qdev_bitcmyk_device, "x.raw", 8, 2);
        ASSERT_EQ(qm_opendevice(pdev), 1);
        devtest::Params p(mem());
        p.i("GrayValues", levels);
        ASSERT_GE(put(pdev, p), 0);
        // 0 and 65535 are exact at 1, 8 and 16 bits alike, so the round trip can be compared
        // without allowing for rounding.
        const qx_color_value magenta[4] = {0, 65535, 0, 0};
        const qx_color_index index = pdev->procs.encode_color(pdev, magenta);
        // Starts at 1, a value the right answer does not contain, so a component the call leaves
        // alone is noticed.
        qx_color_value cv[4] = {1, 1, 1, 1};
        ASSERT_EQ(pdev->procs.decode_color(pdev, index, cv), 0);
        EXPECT_EQ(std::vector<qx_color_value>(cv, cv + 4),
                  std::vector<qx_color_value>(magenta, magenta + 4));
    }
}

TEST_F(BitTest, LineRanges)
{
    // Line y of the page holds the byte y.
    auto paint = [](qx_device *d) {
        // The line number is used directly as a colour index, without any mapping. At 256 levels
        // and a width of one pixel the file then has one byte for each line written.
        for (int y = 0; y < 20; ++y)
            d->procs.fill_rectangle(d, 0, y, 1, 1, (qx_color_index)y);
    };
    struct {
        int first, last;
        std::vector<int> lines;
    } cases[] = {{10, 5, {10, 9, 8, 7, 6, 5}}, {0, 1, {0, 1}}, {18, 40, {18, 19}}, {0, 0, {}}};
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.last));
        const std::string leaf = "l" + std::to_string(n++);
        qx_device_printer *pdev = bit(qdev_bit_device, leaf, 1, 20);
        ASSERT_EQ(qm_opendevice(pdev), 1);
        devtest::Params p(mem());
        p.i("GrayValues", 256).i("FirstLine", c.first).i("LastLine", c.last);
        ASSERT_GE(put(pdev, p), 0);  // 1: closed for the new depth
        ASSERT_EQ(page(pdev, paint), 0);
        bytes want;
        if (c.lines.empty())
            for (int y = 0; y < 20; ++y)
                want.push_back((char)y);
        for (int y : c.lines)
            want.push_back((char)y);
        EXPECT_EQ(file(leaf), want);
    }
    // The null file: every line is read, nothing is written, no error.
    qx_device_printer *null = bit(qdev_bit_device, "/dev/null", 1, 20);
    ASSERT_EQ(page(null, paint), 0);
}

}  // namespace

namespace {

// ------------------------------------------------------------ pngalpha

TEST_F(RasterFileTest, PngAlphaBlankPageIsTransparentWhite)
{
    for (int bg : {0xffffff, 0xff0000}) {
        SCOPED_TRACE(bg);
        const std::string leaf = "a" + std::to_string(bg) + ".png";
        qx_device_printer *pdev = printer(qdev_pngalpha_device, leaf, 3, 2);
        devtest::Params p(mem());
        p.i("BackgroundColor", bg);
        ASSERT_EQ(qm_opendevice(pdev), 1);
        ASSERT_GE(qm_putdeviceparams(pdev, p.read()), 0);
        ASSERT_EQ(page(pdev), 0);
        const png_file png = parse_png(file(leaf));
        ASSERT_NE(png.chunk("bKGD"), nullptr);
        // The chunk holds 16 bits a channel, here with an 8-bit value in the low byte: 0xff0000
        // becomes 00 ff 00 00 00 00.
        EXPECT_EQ(*png.chunk("bKGD"), B({0, bg >> 16, 0, (bg >> 8) & 0xff, 0, bg & 0xff}));
        bytes want;
        // The same for both backgrounds: the chosen colour goes into the background chunk and does
        // not tint the pixels, which stay white with alpha 0.
        for (int i = 0; i < 6; ++i)
            want += B({255, 255, 255, 0});
        // The rows may have been filtered when written, so rows() restores them, with 4 bytes a
        // pixel and 12 a row.
        EXPECT_EQ(png.rows(4, 12), want);
        if (have("pngcheck")) {
            EXPECT_EQ(run("pngcheck -q '" + path(leaf) + "' >/dev/null 2>&1"), 0);
        }
    }
    // An opaque white fill that is not the whole page stays opaque.
    qx_device_printer *pdev = printer(qdev_pngalpha_device, "w.png", 2, 1);
    ASSERT_EQ(page(pdev, [](qx_device *d) { d->procs.fill_rectangle(d, 0, 0, 1, 1, 0xffffff00u); }),
              0);
    // The low byte of the index is transparency and the file stores opacity, so an index ending in
    // 00 gives 255. The second pixel was touched only by the erase in page() and stays at 0.
    EXPECT_EQ(parse_png(file("w.png")).rows(4, 8), B({255, 255, 255, 255, 255, 255, 255, 0}));
}

TEST_F(RasterFileTest, PngAlphaCopyAlphaComposites)
{
    qx_device_printer *pdev = printer(qdev_pngalpha_device, "c.png", 3, 1);
    ASSERT_EQ(page(pdev,
                   [](qx_device *d) {
                       // Coverage 15, 0 and 8 of black (4-bit alpha, high nibble first).
                       const byte alpha[2] = {0xf0, 0x80};
                       // The last two arguments before the closing bracket are the colour, 0 for
                       // opaque black, and the 4 bits of coverage for each pixel; three pixels use
                       // three of the four nibbles in the 2 bytes.
                       EXPECT_EQ(
                           pngalpha_copy_alpha(d, alpha, 0, 2, qx_no_bitmap_id, 0, 0, 3, 1, 0, 4),
                           0);
                   }),
              0);
    // Black over transparent white at 8/15: coverage 136, the colour black.
    EXPECT_EQ(parse_png(file("c.png")).rows(4, 12),
              B({0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 136}));
}

}  // namespace

namespace {

// ------------------------------------------------------------ bitrgbtags

TEST_F(BitTest, TagsHeaderAndPutImage)
{
    qx_device_printer *pdev = bit(qdev_bitrgbtags_device, "t.raw", 3, 2);
    ASSERT_EQ(page(pdev,
                   [](qx_device *d) {
                       // Planes R, G, B, tag of 3 x 1 pixels, the row at x 0, y 1.
                       const byte planes[4 * 8] = {1, 2, 3, 0, 0, 0, 0, 0, 4, 5, 6,    0,    0,   0,
                                                   0, 0, 7, 8, 9, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30};
                       // One pointer serves for all four planes; the plane stride of 8 leads from
                       // each to the next, so the tag bytes start at offset 24.
                       const byte *buffers[1] = {planes};
                       // Alpha plane index 0 means none; an alpha plane or no plane
                       // stride leaves the rows to the compositor.
                       EXPECT_EQ(bit_put_image(d, buffers, 3, 0, 1, 3, 1, 32, 8, 4, 3), 0);
                       EXPECT_EQ(bit_put_image(d, buffers, 3, 0, 1, 3, 1, 32, 0, 0, 3), 0);
                       // Four colour channels are refused with -1, and so is a tag plane index of
                       // 0 in the next call.
                       EXPECT_EQ(bit_put_image(d, buffers, 4, 0, 1, 3, 1, 32, 8, 0, 3), -1);
                       EXPECT_EQ(bit_put_image(d, buffers, 3, 0, 1, 3, 1, 32, 8, 0, 0), -1);
                       // This is the call that has to place the row, and it reports 1; a 0 above
                       // means that the call left the work to others.
                       EXPECT_EQ(bit_put_image(d, buffers, 3, 0, 1, 3, 1, 32, 8, 0, 3), 1);
                   }),
              0);
    const bytes f = file("t.raw");
    ASSERT_EQ(f.substr(0, 11), "P6\n3 2\n255\n");
    ASSERT_EQ(f.size(), 11u + 2 * 12);
    // The planes come out interleaved with the tag leading: the first pixel is 0x10 and then 1, 4,
    // 7. The 11 bytes of text header and the first row of 12 come before it.
    EXPECT_EQ(f.substr(11 + 12), B({0x10, 1, 4, 7, 0x20, 2, 5, 8, 0x30, 3, 6, 9}));
    // The letter page: its header, then 4 bytes a pixel.
    qx_device_printer *letter = bit(qdev_bitrgbtags_device, "l.raw", 612, 792);
    ASSERT_EQ(page(letter), 0);
    const bytes l = file("l.raw");
    EXPECT_EQ(l.substr(0, 15), "P6\n612 792\n255\n");
    EXPECT_EQ(l.size(), 15u + 612 * 792 * 4);
    qx_color_value rgb[3];
    // The top byte, the tag, plays no part in the colour, and each 8-bit value is doubled to 16
    // bits, 0x10 to 0x1010.
    bittag_map_color_rgb(pdev, 0x7f102030, rgb);
    EXPECT_EQ(rgb[0], 0x1010);
    EXPECT_EQ(rgb[1], 0x2020);
    EXPECT_EQ(rgb[2], 0x3030);
}

}  // namespace

// ------------------------------------------------------------ JPEG

// The quantisation tables of a JPEG file, in file (zig-zag) order.
std::vector<bytes> jpeg_quant_tables(const bytes &f)
{
    std::vector<bytes> tables;
    // Starts behind the two-byte start marker. A segment is ff, a marker byte and a two-byte
    // length that counts itself but not the marker, so the next one lies 2 + len further on.
    for (size_t i = 2; i + 4 <= f.size();) {
        if ((unsigned char)f[i] != 0xff)
            break;
        const unsigned marker = (unsigned char)f[i + 1];
        const size_t len = (unsigned char)f[i + 2] << 8 | (unsigned char)f[i + 3];
        if (marker == 0xdb) {
            // One segment may hold several tables, each a byte with precision and number followed
            // by 64 entries of 8 bits. A segment with one table has length 67, and the bound j +
            // 65 lets exactly that one through.
            for (size_t j = i + 4; j + 65 <= i + 2 + len; j += 65)
                tables.push_back(f.substr(j + 1, 64));
        }
        // Compressed image data follows the scan header and has no segment lengths, so the walk
        // must end here.
        if (marker == 0xda)
            break;
        i += 2 + len;
    }
    return tables;
}

TEST_F(RasterFileTest, JpegQualityFromJpegqOrQFactor)
{
    // JPEGQ gives the library's quality scale (50 leaves the base tables);
    // with JPEGQ 0, QFactor is a linear quality: 0.5 halves the base tables,
    // 150 (and anything from 100 up) is 10000, every entry the baseline 255.
    struct {
        int jpegq;
        float qfactor;
        int first_luma, first_chroma;
        bool all_255;
    } cases[] = {{50, 0.0f, 16, 17, false}, {0, 0.5f, 8, 9, false}, {0, 150.0f, 255, 255, true}};
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.jpegq) + " " + std::to_string(c.qfactor));
        const std::string leaf = "q" + std::to_string(n++) + ".jpg";
        qx_device_printer *pdev = printer(qdev_jpeg_device, leaf, 16, 16);
        devtest::Params p(mem());
        p.i("JPEGQ", c.jpegq).f("QFactor", c.qfactor);
        ASSERT_GE(qm_putdeviceparams(pdev, p.read()), 0);
        ASSERT_EQ(page(pdev), 0);
        const std::vector<bytes> q = jpeg_quant_tables(file(leaf));
        // One table is for brightness and one for the two colour channels. Their base entries
        // start with 16 and 17; halved, these are 8 and 8.5, which rounds to 9.
        ASSERT_EQ(q.size(), 2u);
        EXPECT_EQ((unsigned char)q[0][0], c.first_luma);
        EXPECT_EQ((unsigned char)q[1][0], c.first_chroma);
        if (c.all_255) {
            EXPECT_EQ(q[0] + q[1], bytes(128, '\xff'));
        }
    }
}

// mgr has to stay the first member: libjpeg keeps a pointer to it alone, and the error handler
// casts that pointer back to reach jb.
struct jpeg_fail {
    jpeg_error_mgr mgr;
    std::jmp_buf jb;
};

TEST_F(RasterFileTest, JpegCmykWhitePageStoresFullSamples)
{
    // jpegcmyk stores inverted CMYK (the Adobe convention): a white page is
    // every sample 255 as libjpeg reads it, with no inversion on reading.
    qx_device_printer *pdev = printer(qdev_jpegcmyk_device, "w.jpg", 24, 10);
    ASSERT_EQ(page(pdev), 0);
    const bytes f = file("w.jpg");
    jpeg_decompress_struct cinfo{};
    jpeg_fail err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    // The standard handler ends the process, and a replacement must not return to libjpeg, so this
    // one jumps back to the setjmp below. The lambda captures nothing, which lets it convert to
    // the plain function pointer the library wants.
    err.mgr.error_exit = [](j_common_ptr ci) {
        std::longjmp(reinterpret_cast<jpeg_fail *>(ci->err)->jb, 1);
    };
    // Declared ahead of setjmp, so it still exists when an error jumps back out of the decoding.
    std::vector<unsigned char> samples;
    if (setjmp(err.jb) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, (const unsigned char *)f.data(), (unsigned long)f.size());
        ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
        EXPECT_TRUE(cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
        // A file stored as YCCK is converted to CMYK on reading; either form then gives the four
        // samples a pixel that are compared below.
        cinfo.out_color_space = JCS_CMYK;
        jpeg_start_decompress(&cinfo);
        EXPECT_EQ(cinfo.output_width, 24u);
        EXPECT_EQ(cinfo.output_height, 10u);
        EXPECT_EQ(cinfo.output_components, 4);
        std::vector<unsigned char> row(cinfo.output_width * 4);
        // jpeg_read_scanlines moves output_scanline forward, which is what ends the loop.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&cinfo, &r, 1);
            samples.insert(samples.end(), row.begin(), row.end());
        }
        jpeg_finish_decompress(&cinfo);
    } else {
        ADD_FAILURE() << "libjpeg refused the file";
    }
    // Reached after success and after a jump alike, so the decoder's memory is released on both
    // ways.
    jpeg_destroy_decompress(&cinfo);
    // Checked first because the loop below would pass on an empty list: 24 * 10 pixels of 4
    // samples are 960.
    ASSERT_EQ(samples.size(), 24u * 10u * 4u);
    for (unsigned char v : samples)
        ASSERT_EQ(v, 255);
}
