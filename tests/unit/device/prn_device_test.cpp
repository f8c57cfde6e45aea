// The printer device base, through a small test driver that writes PBM (1
// bit) or PGM (8-bit gray) files from scan lines: buffer choice, banding
// fallbacks, copies and output files, reading lines back and parameters.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "device/prn_device.h"
#include "stream/iodev.h"
#include "support/failing_memory.h"

namespace {

// ------------------------------------------------------------ the test driver

// Writes the page as a binary PBM or PGM, three scan lines at a time.
int pnm_print_page(qx_device_printer *pdev, FILE *file)
{
    // The depth alone picks the format. P4 has no maximum value in its header, while P5 states 255
    // for 8-bit samples.
    const int depth = pdev->color_info.depth;
    if (depth == 1)
        std::fprintf(file, "P4\n%d %d\n", pdev->width, pdev->height);
    else
        std::fprintf(file, "P5\n%d %d\n255\n", pdev->width, pdev->height);
    // The unpadded line length is used, because both formats store rows without padding beyond the
    // last byte. A row of 100 pixels at 1 bit takes 13 bytes.
    const uint line = qx_device_raster(pdev, false);
    std::vector<byte> buf(3 * (size_t)line);
    for (int y = 0; y < pdev->height;) {
        // The call returns how many lines it stored, which is fewer than three at the bottom of
        // the page. Both the write and the step in y must use that count.
        const int n = qdev_prn_copy_scan_lines(pdev, y, buf.data(), (uint)buf.size());
        // A count of 0 is turned into an error too, since y would not advance and the loop would
        // never end.
        if (n <= 0)
            return n < 0 ? n : qm_error_ioerror;
        std::fwrite(buf.data(), 1, (size_t)n * line, file);
        y += n;
    }
    return 0;
}

// 1 bit: 1 is black, as PBM has it.
qx_color_index pbm_map_rgb(qx_device *, const qx_color_value cv[])
{
    // The top bit of the 16-bit component splits the range in half: values from 0x8000 up become
    // white, index 0, and the rest black.
    return (cv[0] & 0x8000) ? 0 : 1;
}
int pbm_map_color(qx_device *, qx_color_index c, qx_color_value rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = c ? 0 : qx_max_color_value;
    return 0;
}
// Keeps the high byte of the 16-bit gray value, so white, 0xffff, becomes 255.
qx_color_index pgm_map_rgb(qx_device *, const qx_color_value cv[]) { return cv[0] >> 8; }
int pgm_map_color(qx_device *, qx_color_index c, qx_color_value rgb[3])
{
    // Multiplying by 257 repeats the byte in both halves, as in 0x12 to 0x1212. It takes 255 to
    // 65535 exactly, and pgm_map_rgb gives back the same index.
    rgb[0] = rgb[1] = rgb[2] = (qx_color_value)(c * 257);
    return 0;
}

const qx_device_procs pbm_procs = qdev_prn_procs(pbm_map_rgb, pbm_map_color);
const qx_device_procs pgm_procs = qdev_prn_procs(pgm_map_rgb, pgm_map_color);
// 100 dpi, 1 x 0.5 inch: 100 x 50 pixels.
const qx_device_printer pbm_proto = qdev_prn_device_body(sizeof(qx_device_printer), &pbm_procs,
                                                         "pbmtest", 10, 5, 100, 100, 0, 0, 0, 0,
                                                         qx_dci_black_and_white(), pnm_print_page);
const qx_device_printer pgm_proto = qdev_prn_device_body(sizeof(qx_device_printer), &pgm_procs,
                                                         "pgmtest", 10, 5, 100, 100, 0, 0, 0, 0,
                                                         qx_dci_gray(8), pnm_print_page);

// A driver that keeps copypage pages instead of printing them.
int keep_page(qx_device_printer *, FILE *, int) { return 0; }

// ------------------------------------------------------------ the fixture

struct PrinterTest : devtest::DeviceTest {
    std::string dir;
    std::vector<qx_device *> devices;

    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(qm_iodev_init(mem()), 0);
        // mkdtemp writes the generated name over the X characters, so the template must be a
        // writable array and not a string literal. Each test gets a directory of its own.
        char tmpl[] = "/tmp/qm_prn_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // Dropping the reference releases the device. This happens before the directory is removed
        // and before the base teardown, as the devices were allocated from the fixture's memory.
        for (qx_device *d : devices)
            qx_device_retain(d, false);
        const std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        DeviceTest::TearDown();
    }
    // A closed printer of the prototype, width x height, writing to dir/name.
    qx_device_printer *printer(const qx_device_printer &proto, int width = 100, int height = 50,
                               const std::string &name = "out.pbm")
    {
        qx_device *dev = nullptr;
        // The prototype is constant and shared by the tests, so each printer is a fresh copy. A
        // test may change its fields without affecting another.
        EXPECT_EQ(qm_copydevice(&dev, &proto, mem()), 0);
        if (dev == nullptr)
            return nullptr;
        devices.push_back(dev);
        qx_device_printer *pdev = static_cast<qx_device_printer *>(dev);
        qx_device_set_width_height(dev, width, height);
        set_name(pdev, name);
        return pdev;
    }
    void set_name(qx_device_printer *pdev, const std::string &name)
    {
        // An empty name stays empty instead of becoming the path of the directory.
        const std::string full = name.empty() ? "" : dir + "/" + name;
        std::snprintf(pdev->fname, sizeof pdev->fname, "%s", full.c_str());
    }
    // Returns the whole file as bytes. A file that is missing and one that is empty both give an
    // empty string; exists tells them apart.
    std::string file(const std::string &leaf)
    {
        std::ifstream in(dir + "/" + leaf, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string &leaf) { return access((dir + "/" + leaf).c_str(), F_OK) == 0; }
    int put(qx_device *dev, devtest::Params &p) { return qm_putdeviceparams(dev, p.read()); }
    // Opens a full-page printer and erases its page to index 0.
    void open_erased(qx_device_printer *pdev)
    {
        // A successful first open returns 1. The page must not be banded here, so that tests using
        // this helper know they work on a full page buffer.
        ASSERT_EQ(qm_opendevice(pdev), 1);
        ASSERT_FALSE(qdev_prn_is_banded(pdev));
        ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 0, 0, pdev->width, pdev->height, 0), 0);
    }
};

// Valid only while the printer is open and not banded, because then its page storage holds the
// fields of a memory device. The layout this cast relies on is checked by the first test below.
qx_device_memory *page_of(qx_device_printer *pdev) { return (qx_device_memory *)pdev; }

// The page buffer size the base computes for a chunky page: bitmap, padded
// to a pointer, then one row pointer per row.
std::uint64_t page_buffer_size(int width, int height, int depth)
{
    // Rows are padded to 32 bits. For 800 x 100 at 1 bit a row takes 100 bytes and the bitmap
    // 10000; with 8-byte pointers the 100 row pointers add 800, for a total of 10800.
    const std::uint64_t row = ((std::uint64_t)width * depth + 31) / 32 * 4;
    const std::uint64_t bits = (row * height + 3) & ~3ull;
    return ((bits + sizeof(void *) - 1) & ~(sizeof(void *) - 1)) +
           (std::uint64_t)height * sizeof(void *);
}

// ------------------------------------------------------------ tests

TEST_F(PrinterTest, PageStorageLiesWhereTheMemoryDeviceFieldsDo)
{
    qx_device_printer *pdev = printer(pbm_proto);
    ASSERT_NE(pdev, nullptr);
    // The printer is cast to a memory device, so its page storage has to begin right where the
    // fields after the common device part begin.
    EXPECT_EQ((byte *)pdev->page_storage - (byte *)pdev, (std::ptrdiff_t)sizeof(qx_device));
    EXPECT_EQ((byte *)&page_of(pdev)->target - (byte *)pdev, (std::ptrdiff_t)sizeof(qx_device));
    // The same storage holds either a memory device or a command list device, depending on the
    // buffer choice, so it must be large enough for both.
    EXPECT_GE(sizeof pdev->page_storage + sizeof(qx_device), sizeof(qx_device_memory));
    EXPECT_GE(sizeof pdev->page_storage + sizeof(qx_device), sizeof(qx_device_clist));
}

TEST_F(PrinterTest, WritesPbmAndPgmFromScanLines)
{
    // PBM: a black 10 x 5 block at (3, 2).
    qx_device_printer *pbm = printer(pbm_proto, 100, 50, "page.pbm");
    ASSERT_NE(pbm, nullptr);
    open_erased(pbm);
    ASSERT_EQ(pbm->procs.fill_rectangle(pbm, 3, 2, 10, 5, 1), 0);
    ASSERT_EQ(pbm->procs.output_page(pbm, 1, true), 0);
    EXPECT_EQ(pbm->PageCount, 1);
    const std::string p4 = file("page.pbm");
    const std::string head = "P4\n100 50\n";
    ASSERT_EQ(p4.size(), head.size() + 13 * 50);
    EXPECT_EQ(p4.substr(0, head.size()), head);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            // A row takes 13 bytes in the file and its leftmost pixel is the highest bit. Pixel x
            // = 3 is therefore bit 4 of the row's first byte.
            const byte b = (byte)p4[head.size() + (size_t)y * 13 + x / 8];
            const bool black = (b >> (7 - x % 8)) & 1;
            EXPECT_EQ(black, x >= 3 && x < 13 && y >= 2 && y < 7) << x << "," << y;
        }

    // PGM: a gradient row by row.
    qx_device_printer *pgm = printer(pgm_proto, 7, 3, "page.pgm");
    ASSERT_NE(pgm, nullptr);
    ASSERT_EQ(qm_opendevice(pgm), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(pgm->procs.fill_rectangle(pgm, x, y, 1, 1, (qx_color_index)(10 * x + y)), 0);
    ASSERT_EQ(pgm->procs.output_page(pgm, 1, true), 0);
    const std::string p5 = file("page.pgm");
    const std::string head5 = "P5\n7 3\n255\n";
    ASSERT_EQ(p5.size(), head5.size() + 21);
    // File rows are 7 bytes with nothing between them. If padding from the page buffer got into
    // the file, the rows after the first would be shifted.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ((byte)p5[head5.size() + (size_t)y * 7 + x], 10 * x + y);
}

TEST_F(PrinterTest, ReadBackClearsTheBitsPastTheLastPixel)
{
    qx_device_printer *pdev = printer(pbm_proto, 100, 50);
    ASSERT_NE(pdev, nullptr);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    // Junk in the padding of every row.
    qx_device_memory *mdev = page_of(pdev);
    // 100 pixels need 13 bytes, but a stored row is padded to 16. Filling all 16 sets the four
    // unused bits of byte 12 and the three padding bytes.
    for (int y = 0; y < 50; ++y)
        std::memset(mdev->line_ptrs[y], 0xff, 16);
    byte buf[40];
    std::memset(buf, 0xaa, sizeof buf);
    // Only whole lines are stored: 40 bytes hold three lines of 13, which leaves the last byte
    // alone.
    EXPECT_EQ(qdev_prn_copy_scan_lines(pdev, 0, buf, sizeof buf), 3);  // 13-byte lines
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(buf[13 * i + k], 0xff);
        // 100 pixels are 12 full bytes and 4 bits, so the last byte keeps its upper half and the
        // lower half is cleared.
        EXPECT_EQ(buf[13 * i + 12], 0xf0);
    }
    EXPECT_EQ(buf[39], 0xaa) << "nothing past the last whole line";
    EXPECT_EQ(qdev_prn_copy_scan_lines(pdev, 48, buf, sizeof buf), 2) << "stops at the page end";
    // Starting right at the page end is not an error; it stores nothing and returns 0.
    EXPECT_EQ(qdev_prn_copy_scan_lines(pdev, 50, buf, sizeof buf), 0);

    // A pointer into the page gets its trailing bits cleared in place.
    byte *data = nullptr;
    ASSERT_EQ(qdev_prn_get_bits(pdev, 7, buf, &data), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[12], 0xf0);

    byte rows[3 * 16];
    std::memset(rows, 0xff, sizeof rows);
    // The arguments are the row spacing and the number of rows. Rows of 16 bytes are used so that
    // the byte after the last pixel can be checked as well.
    qdev_prn_clear_trailing_bits(rows, 16, 3, pdev);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[16 * i + 12], 0xf0);
        EXPECT_EQ(rows[16 * i + 13], 0xff) << "only the last pixel's byte";
    }
}

TEST_F(PrinterTest, GetLinesByPointerOrCopyAndOutsideThePage)
{
    qx_device_printer *pdev = printer(pgm_proto, 9, 6);
    ASSERT_NE(pdev, nullptr);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    // Every pixel of row y holds y + 1, so a value read back names the row it came from.
    for (int y = 0; y < 6; ++y)
        pdev->procs.fill_rectangle(pdev, 0, y, 9, 1, (qx_color_index)(y + 1));
    byte buf[6 * 12] = {};
    byte *actual = nullptr;
    uint actual_raster = 0;
    // With a place for a pointer the lines may stay where they are, so the result must be read
    // through actual and actual_raster, not through buf.
    ASSERT_EQ(qdev_prn_get_lines(pdev, 2, 3, buf, 12, &actual, &actual_raster, nullptr), 0);
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(actual_raster, 12u);
    EXPECT_EQ(actual[0], 3);
    // The third returned line is page row 4, which holds 5, and offset 8 is its last pixel.
    EXPECT_EQ(actual[2 * actual_raster + 8], 5);
    // Without a pointer the lines land in the buffer at the given spacing.
    ASSERT_EQ(qdev_prn_get_lines(pdev, 1, 2, buf, 10, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[10 + 8], 3);
    // Rows 4 to 6 would pass the end of a 6-row page. This call refuses such a request as a whole,
    // where qdev_prn_copy_scan_lines would store the lines that exist.
    EXPECT_EQ(qdev_prn_get_lines(pdev, 4, 3, buf, 12, nullptr, nullptr, nullptr),
              qm_error_rangecheck);
    EXPECT_EQ(qdev_prn_get_lines(pdev, -1, 1, buf, 12, nullptr, nullptr, nullptr),
              qm_error_rangecheck);
}

TEST_F(PrinterTest, BufferEqualToMaxBitmapIsBanded)
{
    // 800 x 100 at 1 bit: 10000 bytes of bitmap and 100 row pointers.
    const std::uint64_t size = page_buffer_size(800, 100, 1);
    struct Case {
        std::int32_t max_bitmap;
        bool banded;
    } cases[] = {{(std::int32_t)size, true}, {(std::int32_t)size + 1, false}};
    // A full page buffer is used only if it is strictly smaller than MaxBitmap. A limit equal to
    // the size already means banding, and one byte more avoids it.
    for (const Case &c : cases) {
        qx_device_printer *pdev = printer(pbm_proto, 800, 100);
        ASSERT_NE(pdev, nullptr);
        devtest::Params p(mem());
        p.i("MaxBitmap", c.max_bitmap);
        ASSERT_EQ(put(pdev, p), 0);
        ASSERT_EQ(qm_opendevice(pdev), 1) << c.max_bitmap;
        EXPECT_EQ(qdev_prn_is_banded(pdev), c.banded) << c.max_bitmap;
        // buffer_space is the size of the band buffer, so it is 0 when the page is held whole.
        EXPECT_EQ(pdev->buffer_space, c.banded ? QX_PRN_BUFFER_SPACE : 0);
        // Banded or not, the page draws.
        EXPECT_EQ(pdev->procs.fill_rectangle(pdev, 0, 0, 1, 1, 1), 0);
        // The printer's own slots stay in force either way.
        EXPECT_EQ(pdev->procs.output_page, qdev_prn_output_page);
        EXPECT_EQ(pdev->procs.close_device, qdev_prn_close);
        EXPECT_EQ(pdev->procs.map_rgb_color, pbm_map_rgb);
        EXPECT_EQ(qm_closedevice(pdev), 0);
        // Opening fills the procedure table with drawing procedures for the chosen buffer. Closing
        // has to restore the driver's table, or the next open would start from the wrong one.
        EXPECT_EQ(pdev->procs.open_device, qdev_prn_open) << "the driver's table is back";
    }
}

TEST_F(PrinterTest, BandingChoicesAndFailures)
{
    // Never banded, page above MaxBitmap: VMerror, and the table is the driver's.
    qx_device_printer *never = printer(pbm_proto, 800, 100);
    ASSERT_NE(never, nullptr);
    // The bitmap alone takes 10000 bytes and the row pointers come on top, so the page is over the
    // limit and banding would be the only way out.
    never->space_params.MaxBitmap = 10000;
    never->space_params.banding_type = QX_BANDING_NEVER;
    EXPECT_EQ(qm_opendevice(never), qm_error_VMerror);
    EXPECT_FALSE(never->is_open);
    EXPECT_EQ(never->procs.open_device, qdev_prn_open);

    // Always banded, even for a small page.
    qx_device_printer *always = printer(pbm_proto);
    always->space_params.banding_type = QX_BANDING_ALWAYS;
    ASSERT_EQ(qm_opendevice(always), 1);
    EXPECT_TRUE(qdev_prn_is_banded(always));
    qx_colors_used_t used{};
    int start = -1;
    // No band height is set and the whole page fits in one band, so a query for rows 10 to 14 is
    // answered for all 50 rows.
    EXPECT_EQ(qdev_prn_colors_used(always, 10, 5, &used, &start), 50) << "one band";
    EXPECT_EQ(start, 0);
    EXPECT_EQ(used.or_, 0u) << "nothing is drawn yet";
    // Rows 40 to 59 reach past the 50 rows of the page, so the request is refused and not cut
    // short.
    EXPECT_EQ(qdev_prn_colors_used(always, 40, 20, &used, &start), -1) << "past the page";

    // Bands of 10 rows: a query covers the whole bands it touches.
    qx_device_printer *bands = printer(pbm_proto);
    bands->space_params.banding_type = QX_BANDING_ALWAYS;
    bands->space_params.band.BandHeight = 10;
    ASSERT_EQ(qm_opendevice(bands), 1);
    // Rows 15 to 24 touch the bands 10 to 19 and 20 to 29, so the answer covers 20 rows starting
    // at 10.
    EXPECT_EQ(qdev_prn_colors_used(bands, 15, 10, &used, &start), 20);
    EXPECT_EQ(start, 10);
    // Rows 45 to 49 lie within the last band, 40 to 49, so 10 rows are reported.
    EXPECT_EQ(qdev_prn_colors_used(bands, 45, 5, &used, &start), 10);
    EXPECT_EQ(start, 40);
}

TEST_F(PrinterTest, ReallocationThatFailsKeepsTheOldPageAndSaysSo)
{
    qx_device_printer *pdev = printer(pgm_proto, 10, 10);
    ASSERT_NE(pdev, nullptr);
    // Banding is ruled out so that the oversized page below has no fallback and the reallocation
    // really fails.
    pdev->space_params.banding_type = QX_BANDING_NEVER;
    ASSERT_EQ(qm_opendevice(pdev), 1);
    devtest::Params p(mem());
    p.ints("HWSize", {5000, 5000});  // 25000000 bytes: above MaxBitmap, and never banded
    EXPECT_EQ(put(pdev, p), qm_error_VMerror);
    EXPECT_TRUE(pdev->is_open);
    EXPECT_EQ(pdev->width, 10);
    EXPECT_EQ(pdev->height, 10);
    // 10 pixels at 100 dpi are a tenth of an inch, or 7.2 points. The media size must return to
    // its old value together with the pixel size.
    EXPECT_FLOAT_EQ(pdev->MediaSize[0], 7.2f);
    // Drawing in the far corner and reading it back shows that the old buffer is still usable, not
    // only that the old numbers were restored.
    ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 9, 9, 1, 1, 5), 0);
    byte line[10];
    ASSERT_EQ(qdev_prn_copy_scan_lines(pdev, 9, line, sizeof line), 1);
    EXPECT_EQ(line[9], 5);
}

TEST_F(PrinterTest, DefaultBufferIsHalvedDownToTheLastSizeAboveTheMinimum)
{
    qm_test_failing_memory buffers;
    qx_device_printer *pdev = printer(pbm_proto);
    ASSERT_NE(pdev, nullptr);
    pdev->space_params.banding_type = QX_BANDING_ALWAYS;
    // The band buffer comes from an allocator of its own, so refusals hit only that buffer and the
    // rest of the open proceeds with normal memory.
    pdev->buffer_memory = buffers.mem();
    buffers.fail_all(true);
    EXPECT_EQ(qm_opendevice(pdev), qm_error_VMerror);
    // 4000000, 2000000, ... 15625: nine sizes tried, none below 10000.
    EXPECT_EQ(buffers.refusals(), 9);
    EXPECT_EQ(pdev->procs.open_device, qdev_prn_open);

    buffers.fail_at(0);  // only the first size is refused
    ASSERT_EQ(qm_opendevice(pdev), 1);
    // After one refusal the next size is half the default, and buffer_space reports the size
    // actually obtained.
    EXPECT_EQ(pdev->buffer_space, QX_PRN_BUFFER_SPACE / 2);
    EXPECT_EQ(qm_closedevice(pdev), 0);
    EXPECT_EQ(buffers.live(), 0);

    // An explicit size is not halved.
    pdev->space_params.band.BandBufferSpace = 50000;
    buffers.fail_at(0);
    EXPECT_EQ(qm_opendevice(pdev), qm_error_VMerror);
    EXPECT_EQ(buffers.live(), 0);
}

TEST_F(PrinterTest, DefaultBufferDoublesUntilTheBandsFit)
{
    // 72000 x 10 at 1 bit: one row takes 9000 bytes, more than a 10000-byte
    // buffer leaves for bands.
    qx_device_printer *pdev = printer(pbm_proto, 72000, 10);
    ASSERT_NE(pdev, nullptr);
    pdev->space_params.banding_type = QX_BANDING_ALWAYS;
    pdev->space_params.BufferSpace = 10000;
    ASSERT_EQ(qm_opendevice(pdev), 1);
    // One doubling suffices: 20000 bytes leave room for a row of 9000 where 10000 did not.
    EXPECT_EQ(pdev->buffer_space, 20000);
    EXPECT_EQ(qm_closedevice(pdev), 0);

    // The same with an explicit band buffer: the bands do not fit.
    pdev->space_params.band.BandBufferSpace = 10000;
    // Taken before the open so that the comparison afterwards shows whether the failed attempt
    // kept any memory.
    const long before = used();
    EXPECT_EQ(qm_opendevice(pdev), qm_error_rangecheck);
    EXPECT_EQ(pdev->buffer_space, 0);
    EXPECT_EQ(used(), before) << "the buffer was freed";
}

TEST_F(PrinterTest, SpaceParameterLimits)
{
    qx_device_printer *pdev = printer(pbm_proto);
    ASSERT_NE(pdev, nullptr);
    // The cases run in order on the same device. A value just below the minimum comes before the
    // accepted one, and the checks after the loop read what the accepted ones left behind.
    struct Case {
        const char *key;
        int value;
        int code;
    } cases[] = {{"MaxBitmap", 9999, qm_error_rangecheck},
                 {"MaxBitmap", 10000, 0},
                 {"BufferSpace", 9999, qm_error_rangecheck},
                 {"BufferSpace", 10000, 0},
                 {"BandHeight", -1, qm_error_rangecheck},
                 {"BandHeight", 0, 0},
                 {"BandWidth", 7, 0}};
    for (const Case &c : cases) {
        devtest::Params p(mem());
        p.i(c.key, c.value);
        EXPECT_EQ(put(pdev, p), c.code) << c.key << " " << c.value;
    }
    EXPECT_EQ(pdev->space_params.MaxBitmap, 10000);
    EXPECT_EQ(pdev->space_params.BufferSpace, 10000);
    EXPECT_EQ(pdev->space_params.band.BandWidth, 7);

    // Read-only space parameters accept only their current values.
    pdev->space_params.params_are_read_only = 1;
    devtest::Params same(mem()), other(mem());
    same.i("MaxBitmap", 10000);
    // 20000 is within the allowed range, so its refusal can only come from the read-only setting.
    other.i("MaxBitmap", 20000);
    EXPECT_EQ(put(pdev, same), 0);
    EXPECT_EQ(put(pdev, other), qm_error_rangecheck);

    // get_params reports them back.
    devtest::Params got(mem());
    ASSERT_EQ(qm_getdeviceparams(pdev, got.pl()), 0);
    qm_param_list *r = got.read();
    int mb = 0, bw = 0;
    qm_param_string of{};
    EXPECT_EQ(param_read_int(r, "MaxBitmap", &mb), 0);
    EXPECT_EQ(param_read_int(r, "BandWidth", &bw), 0);
    EXPECT_EQ(param_read_string(r, "OutputFile", &of), 0);
    EXPECT_EQ(mb, 10000);
    EXPECT_EQ(bw, 7);
    // The string parameter carries its own length, so it is built from data and size and does not
    // depend on a terminating zero.
    EXPECT_EQ(std::string((const char *)of.data, of.size), pdev->fname);
}

TEST_F(PrinterTest, CopiesToNumberedAndPlainFiles)
{
    qx_device_printer *numbered = printer(pbm_proto, 16, 2, "out%d.pbm");
    ASSERT_NE(numbered, nullptr);
    open_erased(numbered);
    numbered->procs.fill_rectangle(numbered, 0, 0, 8, 1, 1);
    // Three copies of one page count as three pages, and the %d in the name gives each its own
    // file, numbered from 1.
    ASSERT_EQ(numbered->procs.output_page(numbered, 3, true), 0);
    EXPECT_EQ(numbered->PageCount, 3);
    // The length of 4 is given explicitly because the row data contains zero bytes, which would
    // otherwise end the string. Row 0 is ff 00 for the eight black pixels, and row 1 is blank.
    const std::string one = "P4\n16 2\n" + std::string("\xff\x00\x00\x00", 4);
    for (const char *leaf : {"out1.pbm", "out2.pbm", "out3.pbm"})
        EXPECT_EQ(file(leaf), one) << leaf;
    EXPECT_FALSE(exists("out4.pbm"));
    EXPECT_EQ(numbered->file, nullptr) << "a numbered file is closed after each page";

    qx_device_printer *plain = printer(pbm_proto, 16, 2, "all.pbm");
    ASSERT_NE(plain, nullptr);
    open_erased(plain);
    plain->procs.fill_rectangle(plain, 0, 0, 8, 1, 1);
    ASSERT_EQ(plain->procs.output_page(plain, 3, true), 0);
    EXPECT_EQ(plain->PageCount, 3);
    // A file without a number stays open between pages, so it is closed before reading to have all
    // output written. The copies follow one another in it, each with its own header.
    ASSERT_EQ(qm_closedevice(plain), 0);
    EXPECT_EQ(file("all.pbm"), one + one + one);
}

TEST_F(PrinterTest, FailingCopyLeavesPageCountAsBefore)
{
    // The second copy cannot reopen its file: a directory stands in its way.
    qx_device_printer *pdev = printer(pbm_proto, 16, 2, "c%d.pbm");
    ASSERT_NE(pdev, nullptr);
    ASSERT_EQ(mkdir((dir + "/c2.pbm").c_str(), 0700), 0);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    // The first copy is already on disk when the second fails. The call still reports the error,
    // and PageCount does not count the copy that was printed.
    EXPECT_EQ(pdev->procs.output_page(pdev, 3, true), qm_error_invalidfileaccess);
    EXPECT_EQ(pdev->PageCount, 0);
    EXPECT_TRUE(exists("c1.pbm"));
}

TEST_F(PrinterTest, OutputFileUnderLockSafetyParams)
{
    qx_device_printer *pdev = printer(pbm_proto, 16, 2, "first.pbm");
    ASSERT_NE(pdev, nullptr);
    const std::string first = pdev->fname;
    devtest::Params lock(mem());
    lock.b(".LockSafetyParams", true);
    // The lock itself is set as a device parameter. From then on OutputFile accepts only the name
    // already in force, so sending the same parameters again still succeeds.
    ASSERT_EQ(put(pdev, lock), 0);
    devtest::Params change(mem()), same(mem());
    change.s("OutputFile", dir + "/second.pbm");
    same.s("OutputFile", first);
    EXPECT_EQ(put(pdev, change), qm_error_invalidaccess);
    EXPECT_EQ(std::string(pdev->fname), first);
    EXPECT_EQ(put(pdev, same), 0);

    // Unlocked, a bad name is refused and a good one taken.
    qx_device_printer *free_dev = printer(pbm_proto, 16, 2, "a.pbm");
    devtest::Params bad(mem()), good(mem());
    // A name may hold one page number at most, so two %d conversions make it invalid. The error
    // differs from the one a locked device gives.
    bad.s("OutputFile", dir + "/x%d%d.pbm");
    good.s("OutputFile", dir + "/b.pbm");
    EXPECT_EQ(put(free_dev, bad), qm_error_undefinedfilename);
    EXPECT_EQ(put(free_dev, good), 0);
    EXPECT_EQ(std::string(free_dev->fname), dir + "/b.pbm");
}

TEST_F(PrinterTest, OpenOutputFileAndReopenPerPage)
{
    qx_device_printer *pdev = printer(pbm_proto, 16, 2, "r.pbm");
    ASSERT_NE(pdev, nullptr);
    devtest::Params p(mem());
    p.b("OpenOutputFile", true).b("ReopenPerPage", true);
    ASSERT_EQ(put(pdev, p), 0);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    // Without OpenOutputFile no page would have been needed to create the file here; with it the
    // file exists before anything is printed.
    EXPECT_NE(pdev->file, nullptr) << "opened with the device";
    EXPECT_TRUE(exists("r.pbm"));
    ASSERT_EQ(pdev->procs.output_page(pdev, 1, true), 0);
    EXPECT_EQ(pdev->file, nullptr) << "closed after the page";
    ASSERT_EQ(qdev_prn_open_printer(pdev, true), 0);
    // The flag describes the latest open request. The first call really opens the file, while the
    // second finds it open and leaves it, so the flag goes back to false.
    EXPECT_TRUE(qdev_prn_file_is_new(pdev));
    ASSERT_EQ(qdev_prn_open_printer(pdev, true), 0);
    EXPECT_FALSE(qdev_prn_file_is_new(pdev)) << "already open";
}

TEST_F(PrinterTest, CopypageKeptByTheDriverPrintsNothing)
{
    qx_device_printer *pdev = printer(pbm_proto, 16, 2, "kept.pbm");
    ASSERT_NE(pdev, nullptr);
    // The driver's buffer_page is replaced before the open. It returns 0 without writing to the
    // file.
    pdev->printer_procs.buffer_page = keep_page;
    ASSERT_EQ(qm_opendevice(pdev), 1);
    // The last argument is false for a copypage, which hands the page to buffer_page instead of
    // the print procedure. The result is 1, not 0.
    EXPECT_EQ(pdev->procs.output_page(pdev, 1, false), 1);
    ASSERT_EQ(qm_closedevice(pdev), 0);
    EXPECT_EQ(file("kept.pbm"), "");
}

TEST_F(PrinterTest, PageSizeChangeWhileOpenReallocates)
{
    qx_device_printer *pdev = printer(pgm_proto, 10, 10);
    ASSERT_NE(pdev, nullptr);
    ASSERT_EQ(qm_opendevice(pdev), 1);
    devtest::Params p(mem());
    p.ints("HWSize", {300, 200});
    EXPECT_EQ(put(pdev, p), 0);
    EXPECT_TRUE(pdev->is_open);
    ASSERT_EQ(pdev->width, 300);
    ASSERT_EQ(pdev->height, 200);
    // The new far corner lies inside the new buffer.
    ASSERT_EQ(pdev->procs.fill_rectangle(pdev, 299, 199, 1, 1, 77), 0);
    byte line[300];
    ASSERT_EQ(qdev_prn_copy_scan_lines(pdev, 199, line, sizeof line), 1);
    EXPECT_EQ(line[299], 77);
}

TEST_F(PrinterTest, PrintScanLinesWithMargins)
{
    qx_device_printer *pdev = printer(pbm_proto, 100, 50);
    ASSERT_NE(pdev, nullptr);
    EXPECT_EQ(qdev_prn_print_scan_lines(pdev), 50) << "no margins";
    // A top margin of a quarter inch at 72 dpi loses 18 rows on an upright page.
    pdev->HWResolution[1] = 72;
    pdev->HWMargins[3] = 18.0f;
    pdev->procs.get_initial_matrix = qx_upright_get_initial_matrix;
    EXPECT_EQ(qdev_prn_print_scan_lines(pdev), 32);
}

TEST_F(PrinterTest, RenderPlaneOfAComponent)
{
    qx_device cmyk{};
    // Four components of 1 bit each share a 4-bit pixel, with component 0 in the highest bit. Its
    // shift is therefore 3, that of component 3 is 0, and indexes outside 0 to 3 are refused.
    cmyk.color_info = qx_dci_cmyk(4, 1, 2);
    qx_render_plane_t plane;
    ASSERT_EQ(qx_render_plane_init(&plane, &cmyk, 0), 0);
    EXPECT_EQ(plane.depth, 1);
    EXPECT_EQ(plane.shift, 3);
    ASSERT_EQ(qx_render_plane_init(&plane, &cmyk, 3), 0);
    EXPECT_EQ(plane.shift, 0);
    EXPECT_EQ(qx_render_plane_init(&plane, &cmyk, 4), qm_error_rangecheck);
    EXPECT_EQ(qx_render_plane_init(&plane, &cmyk, -1), qm_error_rangecheck);
}

}  // namespace
