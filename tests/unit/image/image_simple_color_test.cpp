// The simple 1-bit class (row scaling, copy_mono of unscaled rows, the direct
// road into a 1-bit memory device, colour keys) and the colour class (runs of
// equal colours through the ICC link and through the space's remap, skewed
// images, colour keys, alpha samples).
#include <map>
#include <string>

#include "device/mem_device.h"
#include "image/image_color.h"
#include "image/image_enum_default.h"
#include "image/image_fixture.h"
#include "image/image_fracs.h"
#include "image/image_simple.h"
#include "image/image_type3.h"
#include "image/image_type4.h"
#include "image/image_unpack.h"

namespace {

using imagetest::ImageTest;
using Bytes = std::vector<byte>;

// Device procedures are plain function pointers and cannot carry a fixture, so the logging stubs
// reach the running test's vector through this pointer. Each fixture that installs a stub points
// it at its own calls in SetUp; a stub called earlier would dereference null.
std::vector<std::string> *g_log = nullptr;

// Stands in for the device's copy_mono. It logs position, size, both colours in hex and the bits
// of the first row only; h is printed, but later rows are not read, so raster goes unused. The
// empty colour, all bits set, prints as ffffffffffffffff.
int log_copy_mono(qx_device *, const byte *data, int data_x, int raster, qx_bitmap_id, int x, int y,
                  int w, int h, qx_color_index zero, qx_color_index one)
{
    std::string bits;
    for (int i = 0; i < w; ++i) {
        // Bits count from the most significant end. With data_x 0 and i 3, byte 0 is shifted right
        // by 4, so 0x96 (10010110) gives 1 there.
        const int b = data_x + i;
        bits += ((data[b >> 3] >> (7 - (b & 7))) & 1) ? '1' : '0';
    }
    char line[128];
    std::snprintf(line, sizeof line, "copy_mono %d %d %d %d %llx %llx %s", x, y, w, h,
                  (unsigned long long)zero, (unsigned long long)one, bits.c_str());
    g_log->push_back(line);
    (void)raster;
    // Zero reports success, so the renderer carries on with its remaining rows instead of stopping
    // with an error.
    return 0;
}

// Logs the raw fixed coordinates, 256 to a pixel: the corner, then the two edge vectors, then the
// colour in hex. A colour that is not pure is logged as 0, which reads the same as pure black.
int log_parallelogram(qx_device *, fixed px, fixed py, fixed ax, fixed ay, fixed bx, fixed by,
                      const qx_device_color *pdc, qm_logical_op_t)
{
    char line[128];
    std::snprintf(line, sizeof line, "parallelogram %d %d %d %d %d %d %llx", px, py, ax, ay, bx, by,
                  qx_dc_is_pure(pdc) ? (unsigned long long)pdc->colors.pure : 0ull);
    g_log->push_back(line);
    return 0;
}

// The bits of a line as '0' and '1'.
std::string line_bits(const byte *line, int nbits)
{
    // Uses the bit order of log_copy_mono, most significant bit first, so expected strings in both
    // kinds of check read left to right as pixels.
    std::string s;
    for (int i = 0; i < nbits; ++i)
        s += ((line[i >> 3] >> (7 - (i & 7))) & 1) ? '1' : '0';
    return s;
}

// Checks the expander alone, without a device. Most cases spread 4 samples over 8 pixels, so each
// sample gives two equal bits: 0110 becomes 00111100, and the bits past the extent stay 0.
TEST(SimpleExpand, RowsScaledToDevicePixels)
{
    struct Case {
        const char *what;
        byte src;
        int w;
        // Start and signed extent of the row in fixed units, 256 to a pixel. A negative extent
        // runs leftwards from x: with x 8 pixels and E -8 pixels, sample 1 covers pixels 4 and 5.
        fixed x, E;
        // Given as 0xff, it inverts the whole line, the part past the image included: 0110 doubled
        // gives 11000011, and the following eight background bits become 1 as well.
        byte zero;
        const char *bits;
    };
    // The rows of all ones set the full 16 bits although their extents are 8 and 11 pixels. A
    // uniform row fills the buffer to its end, so bits past the extent carry no meaning for a
    // caller.
    const Case cases[] = {
        {"0110 doubled from x 0", 0x60, 4, 0, 8 * 256, 0x00, "0011110000000000"},
        {"0110 mirrored from the right", 0x60, 4, 8 * 256, -8 * 256, 0x00, "0011110000000000"},
        {"0100 doubled", 0x40, 4, 0, 8 * 256, 0x00, "0011000000000000"},
        {"0100 mirrored: counted from the right", 0x40, 4, 8 * 256, -8 * 256, 0x00,
         "0000110000000000"},
        {"all ones fill the line", 0xf0, 4, 0, 8 * 256, 0x00, "1111111111111111"},
        {"all zeros", 0x00, 4, 0, 8 * 256, 0x00, "0000000000000000"},
        {"zero 0xff inverts", 0x60, 4, 0, 8 * 256, 0xff, "1100001111111111"},
        {"one sample over 11 pixels", 0x80, 1, 0, 11 * 256, 0x00, "1111111111111111"},
        {"10 tripled", 0x80, 2, 0, 6 * 256, 0x00, "1110000000000000"},
    };
    for (const Case &c : cases) {
        // The alternating pattern makes stale bits visible: a byte that the expander left alone
        // would show up as 10101010 in the comparison.
        byte line[2] = {0xaa, 0xaa};
        image_simple_expand(line, 0, 2, &c.src, 0, c.w, c.x, c.E, c.zero);
        EXPECT_EQ(line_bits(line, 16), c.bits) << c.what;
    }
}

TEST(SimpleExpand, SourceBitOffsetAndLineOffset)
{
    // Source bits 3..6 are 0110; written from line bit 5 on.
    const byte src = 0x0c;
    // Starts as all ones, so the zeros expected before bit 5 and after bit 10 prove that the
    // expander clears the buffer itself.
    byte line[3] = {0xff, 0xff, 0xff};
    image_simple_expand(line, 5, 3, &src, 3, 4, 0, 8 * 256, 0x00);
    EXPECT_EQ(line_bits(line, 24), "000000011110000000000000")
        << "the line's bytes from byte 0 are cleared; bit 5 is x 0, so samples 1 and 2 set bits "
           "7 to 10";
}

TEST(SimpleExpand, LongRunsSkipWholeBytes)
{
    // 24 samples 0xff 0x00 0xff scaled by 1.5: runs 0..11, 24..35.
    const byte src[3] = {0xff, 0x00, 0xff};
    // Five bytes hold 40 bits for 36 pixels, which leaves four bits after the last run. They must
    // stay 0, so a run that overshoots its end is noticed.
    byte line[5] = {};
    image_simple_expand(line, 0, 5, src, 0, 24, 0, 36 * 256, 0x00);
    EXPECT_EQ(line_bits(line, 40),
              std::string(12, '1') + std::string(12, '0') + std::string(12, '1') + "0000");
}

// Sets up a gray device whose copy_mono only logs, so a test sees the calls the 1-bit renderer
// makes rather than pixels. Other drawing, such as fill_rectangle, shows up in the base fixture's
// log, not in calls.
struct SimpleTest : ImageTest {
    qx_device *dev = nullptr;
    std::vector<std::string> calls;
    qm_color_space *space = nullptr;
    void SetUp() override
    {
        // Has to come first: the steps below use helpers of the base fixture. The device in turn
        // has to exist before its copy_mono can be replaced.
        ImageTest::SetUp();
        g_log = &calls;
        dev = set_gray_device(32, 16);
        dev->procs.copy_mono = log_copy_mono;
        space = gray();
    }
    // Starts an image on the given device with a pure paint colour, which matters here for masks
    // only; the other tests leave it at 0. The enumerator comes back through ppenum, and info
    // starts as null so that a call which sets nothing yields null.
    int begin(qx_device *d, const qm_image1_t &im, const qm_matrix &m, qx_image_enum **ppenum,
              qx_color_index paint = 0)
    {
        qx_device_color pdc;
        set_nonclient_dev_color(&pdc, paint);
        qx_image_enum_common_t *info = nullptr;
        const int code = qx_begin_image1(d, pgs, &m, &im, nullptr, &pdc, nullptr, mem, &info);
        *ppenum = static_cast<qx_image_enum *>(info);
        return code;
    }
    // Feeds rows as a single plane starting at sample 0. The result is the renderer's code: 1 once
    // the last row of the image is in, 0 while more rows are due, negative for an error. The count
    // of rows used is dropped.
    int rows(qx_image_enum *penum, const byte *data, uint raster, int height)
    {
        const qx_image_plane_t plane{data, 0, raster};
        int used = 0;
        return qx_image1_plane_data(penum, &plane, height, &used);
    }
    static qm_image1_t bits1(qm_color_space *pcs, int w, int h)
    {
        qm_image1_t im = image(pcs, w, h, 1);
        // An identity ImageMatrix makes one image unit one sample, so the matrix handed to begin
        // directly gives device pixels per sample: {2, 0, 0, 3, 0, 0} makes each sample 2 wide and
        // 3 high.
        im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
        return im;
    }
};

// At one pixel per sample no expansion is needed, so the source bits reach copy_mono as they are.
// Sample 0 takes colour 0 and sample 1 takes ff, both in one call.
TEST_F(SimpleTest, UnscaledRowGoesStraightToCopyMonoWithBothColours)
{
    qx_image_enum *penum = nullptr;
    const byte row = 0x96;  // 10010110
    ASSERT_EQ(begin(dev, bits1(space, 8, 1), qm_matrix{1, 0, 0, 1, 4, 2}, &penum), 0);
    EXPECT_EQ(penum->render, image_render_simple);
    EXPECT_EQ(penum->line, nullptr) << "device width equals the image width";
    EXPECT_EQ(rows(penum, &row, 1, 1), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "copy_mono 4 2 8 1 0 ff 10010110");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(SimpleTest, ScaledRowIsExpandedOnceAndCopiedToEveryDeviceRow)
{
    qx_image_enum *penum = nullptr;
    const byte row = 0x60;  // 0110
    ASSERT_EQ(begin(dev, bits1(space, 4, 1), qm_matrix{2, 0, 0, 3, 0, 0}, &penum), 0);
    ASSERT_EQ(penum->render, image_render_simple);
    EXPECT_NE(penum->line, nullptr);
    // Four samples at two pixels each. The buffer holds one expanded row, which serves all three
    // device rows below.
    EXPECT_EQ(penum->line_width, 8u);
    EXPECT_EQ(rows(penum, &row, 1, 1), 1);
    ASSERT_EQ(calls.size(), 3u);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(calls[y], "copy_mono 0 " + std::to_string(y) + " 8 1 0 ff 00111100");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// The row starts at x 10 and runs 8 pixels to the left, so it covers 2 to 9 and copy_mono gets x
// 2. Sample 1 lies on 6 and 7, which are bits 4 and 5 counted from there.
TEST_F(SimpleTest, MirroredRowIsPlacedLeftOfItsOrigin)
{
    qx_image_enum *penum = nullptr;
    const byte row = 0x40;  // 0100
    ASSERT_EQ(begin(dev, bits1(space, 4, 1), qm_matrix{-2, 0, 0, 1, 10, 0}, &penum), 0);
    ASSERT_EQ(penum->render, image_render_simple);
    EXPECT_EQ(rows(penum, &row, 1, 1), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "copy_mono 2 0 8 1 0 ff 00001100") << "sample 1 covers x 6 and 7";
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// A mask paints its 1 bits with the current colour, here 0x40, and must leave the background alone
// elsewhere. It takes the same renderer as an image, with the empty colour in place of the one for
// 0 bits.
TEST_F(SimpleTest, MaskIsACopyMonoWithTheEmptyColour)
{
    qx_image_enum *penum = nullptr;
    const byte row = 0xa0;
    qm_image1_t m = mask(4, 1, true);
    m.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    ASSERT_EQ(begin(dev, m, qm_matrix{1, 0, 0, 1, 0, 0}, &penum, 0x40), 0);
    ASSERT_EQ(penum->render, image_render_simple);
    // Drops whatever starting the image may have logged, so the count below covers the row alone.
    calls.clear();
    EXPECT_EQ(rows(penum, &row, 1, 1), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "copy_mono 0 0 4 1 ffffffffffffffff 40 1010")
        << "the empty colour leaves the 0 bits untouched";
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(SimpleTest, ColourKeyZeroToOneDrawsNothing)
{
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(dev, bits1(space, 8, 1), qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
    // The key is put straight into the enumerator after begin has already chosen a renderer, so
    // the class function has to run again to take it into account.
    penum->use_mask_color = true;
    penum->mask_color.values[0] = 0;
    penum->mask_color.values[1] = 1;
    penum->render = qm_image_class_1_simple(penum);
    // A key from 0 to 1 covers both values a 1-bit sample can have, so nothing is left to draw.
    // The skip renderer still takes the rows, and the image ends with 1 as usual.
    EXPECT_EQ(penum->render, image_render_skip);
    const byte row = 0x5a;
    EXPECT_EQ(rows(penum, &row, 1, 1), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// A key that covers one of the two sample values turns that value's colour into the empty one and
// keeps the normal renderer. The bounds are sample values, not colours: key 1 to 1 empties
// icolor1, key 0 to 0 empties icolor0.
TEST_F(SimpleTest, ColourKeyOfOneSampleEmptiesThatColour)
{
    struct Case {
        std::uint32_t lo, hi;
        bool zero_empty, one_empty;
    };
    for (const Case &c : {Case{1, 1, false, true}, Case{0, 0, true, false}}) {
        qx_image_enum *penum = nullptr;
        ASSERT_EQ(begin(dev, bits1(space, 8, 1), qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
        penum->use_mask_color = true;
        penum->mask_color.values[0] = c.lo;
        penum->mask_color.values[1] = c.hi;
        penum->render = qm_image_class_1_simple(penum);
        EXPECT_EQ(penum->render, image_render_simple);
        EXPECT_TRUE(penum->masked);
        // The empty colour is a pure colour with all bits set, the same value that the mask test
        // sees passed to copy_mono.
        const auto empty = [](const qx_device_color *p) {
            return qx_dc_is_pure(p) && p->colors.pure == ~(qx_color_index)0;
        };
        EXPECT_EQ(empty(penum->icolor0), c.zero_empty) << c.lo;
        EXPECT_EQ(empty(penum->icolor1), c.one_empty) << c.lo;
        EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    }
}

TEST_F(SimpleTest, DeeperOrSkewedImagesAreLeftToOtherClasses)
{
    qx_image_enum *penum = nullptr;
    // Each sample steps half a pixel down as it goes one to the right, so a row is neither
    // horizontal nor vertical on the page and fits neither the simple nor the landscape renderer.
    ASSERT_EQ(begin(dev, bits1(space, 4, 1), qm_matrix{1, 0.5f, 0, 1, 0, 0}, &penum), 0);
    EXPECT_NE(penum->render, image_render_simple);
    EXPECT_NE(penum->render, image_render_landscape);
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    // Straight placement is not enough: with 8 bits per sample the image belongs to the mono
    // renderer.
    qm_image1_t im = image(space, 4, 1, 8);
    ASSERT_EQ(begin(dev, im, qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
    EXPECT_EQ(penum->render, image_render_mono);
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(SimpleTest, LandscapeColumnsAreGatheredAndTransposed)
{
    // Two rows of 4 samples, each row one device column (x 0 and 1), the
    // samples going down the page two pixels each.
    qx_image_enum *penum = nullptr;
    const byte data[2] = {0x90, 0x60};  // 1001, 0110
    // The matrix swaps the axes: a step along a row moves 2 pixels down, a step to the next row
    // moves 1 pixel right. Two rows of 4 samples therefore cover 2 by 8 pixels, the size logged
    // below.
    ASSERT_EQ(begin(dev, bits1(space, 4, 2), qm_matrix{0, 2, 1, 0, 0, 0}, &penum), 0);
    ASSERT_EQ(penum->render, image_render_landscape);
    EXPECT_EQ(rows(penum, data, 1, 2), 1) << "the image ends: the flush draws the columns";
    ASSERT_EQ(calls.size(), 1u);
    // The first 21 characters end inside the colour ff. The bits are left out here; the next test
    // checks where each one lands.
    EXPECT_EQ(calls[0].substr(0, 21), "copy_mono 0 0 2 8 0 f");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// Replaces the logging stub with one that records a colour for each pixel, because the transposed
// block has many rows and log_copy_mono shows only the first.
TEST_F(SimpleTest, LandscapeBitsLandOnTheirPixels)
{
    std::map<std::pair<int, int>, int> got;
    // A lambda that converts to a function pointer cannot capture, so the map is reached through a
    // static pointer that is set anew before the stub is installed.
    static std::map<std::pair<int, int>, int> *sink;
    sink = &got;
    dev->procs.copy_mono = [](qx_device *, const byte *data, int data_x, int raster, qx_bitmap_id,
                              int x, int y, int w, int h, qx_color_index z,
                              qx_color_index o) -> int {
        // Walks all h rows by raster and honours data_x, so the map holds what a real device would
        // show however the renderer splits the block into calls.
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int b = data_x + i;
                (*sink)[{x + i, y + j}] =
                    (int)(((data[j * raster + (b >> 3)] >> (7 - (b & 7))) & 1) ? o : z);
            }
        return 0;
    };
    qx_image_enum *penum = nullptr;
    // 10 rows (columns x 0..9) of 3 samples, each sample 1 pixel high.
    std::vector<byte> data(10);
    // Neighbouring rows differ, so swapped or shifted columns show up: row 0 is 0xa0, row 1 is
    // 0x60, row 3 is 0xe0. Ten columns also carry the transposed lines past a byte boundary.
    for (int i = 0; i < 10; ++i)
        data[i] = (byte)((i % 3 == 0 ? 0x80 : 0) | (i % 2 ? 0x40 : 0) | 0x20);
    ASSERT_EQ(begin(dev, bits1(space, 3, 10), qm_matrix{0, 1, 1, 0, 0, 0}, &penum), 0);
    ASSERT_EQ(penum->render, image_render_landscape);
    EXPECT_EQ(rows(penum, data.data(), 1, 10), 1);
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 3; ++y) {
            // Row x of the source is column x on the page, and sample y, from the top bit down, is
            // its pixel at height y.
            const int bit = (data[x] >> (7 - y)) & 1;
            EXPECT_EQ((got[std::make_pair(x, y)]), (bit ? 0xff : 0)) << x << "," << y;
        }
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// Swaps the logging device for a real 1-bit memory device of 32 by 4 pixels, so tests can read the
// scan lines that the renderer wrote. Tests pass mdev to begin; the gray device of the base
// fixture stays unused.
struct DirectTest : SimpleTest {
    qx_device_memory mono{};
    qx_device_memory *mdev = &mono;
    void SetUp() override
    {
        SimpleTest::SetUp();
        qm_make_mem_device(mdev, &mem_mono_device, mem, -1, nullptr);
        // Size and bitmap memory have to be in place before the device is opened, since opening is
        // what makes the scan lines usable.
        mdev->width = 32;
        mdev->height = 4;
        mdev->bitmap_memory = mem;
        ASSERT_GE(qm_opendevice(mdev), 0);
        // Four bytes are the full 32 pixels of a line. A background of ones makes any neighbouring
        // pixel that gets cleared by mistake visible.
        for (int y = 0; y < 4; ++y)
            std::memset(qdev_mem_scan_line(mdev, y), 0xff, 4);
    }
    void TearDown() override
    {
        // Closes the device while the base fixture, whose memory it uses, is still up; the base is
        // torn down afterwards.
        EXPECT_EQ(qm_closedevice(mdev), 0);
        SimpleTest::TearDown();
    }
};

TEST_F(DirectTest, ScaledRowWritesTheFrameBufferAndKeepsItsNeighbours)
{
    qx_image_enum *penum = nullptr;
    const byte row = 0x60;  // 0110 over x 3..10
    ASSERT_EQ(begin(mdev, bits1(space, 4, 1), qm_matrix{2, 0, 0, 2, 3, 1}, &penum), 0);
    ASSERT_EQ(penum->render, image_render_simple);
    EXPECT_EQ(rows(penum, &row, 1, 1), 1);
    // Which bit value stands for white is the device's choice, so the test asks the enumerator.
    // The colour must be 0 or 1, because the zero colour is taken as 1 - one below.
    const qx_color_index one = penum->icolor1->colors.pure;
    // Pixels 3..10 take the image; 5..8 are the one colour.
    std::string want = "111";
    // Samples 1 and 2 are the set ones and cover x 5 to 8. With 3 pixels before and 21 after, the
    // string comes to the full 32.
    for (int x = 3; x <= 10; ++x)
        want += ((x >= 5 && x <= 8) ? one : 1 - one) ? '1' : '0';
    want += std::string(21, '1');
    for (int y = 1; y <= 2; ++y)
        EXPECT_EQ(line_bits(qdev_mem_scan_line(mdev, y), 32), want) << "row " << y;
    EXPECT_EQ(line_bits(qdev_mem_scan_line(mdev, 0), 32), std::string(32, '1'));
    EXPECT_EQ(line_bits(qdev_mem_scan_line(mdev, 3), 32), std::string(32, '1'));
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// ---- Colour images -------------------------------------------------------------

struct ColorTest4 : ImageTest {
    qx_device *dev = nullptr;
    std::vector<std::string> calls;
    void SetUp() override
    {
        ImageTest::SetUp();
        g_log = &calls;
        dev = set_rgb24();
        dev->procs.fill_parallelogram = log_parallelogram;
        log.clear();
    }
    // The current space after setting an RGB colour: it carries the profile.
    qm_color_space *icc_rgb()
    {
        // Works by side effect: setting a colour installs its space in the graphics state, and the
        // current colour becomes black as well.
        EXPECT_EQ(qm_setrgbcolor(pgs, 0, 0, 0), 0);
        return pgs->color[0].color_space;
    }
    int begin(const qm_image1_t &im, const qm_matrix &m, qx_image_enum **ppenum)
    {
        qx_device_color black;
        set_nonclient_dev_color(&black, 0);
        qx_image_enum_common_t *info = nullptr;
        const int code = qx_begin_image1(dev, pgs, &m, &im, nullptr, &black, nullptr, mem, &info);
        *ppenum = static_cast<qx_image_enum *>(info);
        return code;
    }
    int rows(qx_image_enum *penum, const Bytes &data, int height)
    {
        // The raster is worked out from the data, so the bytes must be whole rows of equal length
        // and height must not be 0: 12 bytes at height 1 give a raster of 12.
        const qx_image_plane_t plane{data.data(), 0, (uint)(data.size() / height)};
        int used = 0;
        return qx_image1_plane_data(penum, &plane, height, &used);
    }
    static qm_image1_t rgb8(qm_color_space *pcs, int w, int h)
    {
        // The space decides how many samples a pixel has, whatever the helper's name says; the
        // CMYK test passes a four-component space and feeds four bytes per pixel.
        qm_image1_t im = image(pcs, w, h, 8);
        im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
        return im;
    }
};

TEST_F(ColorTest4, RowOfOneColourIsOneRectangleOnBothRoads)
{
    for (const bool icc : {true, false}) {
        qm_color_space *pcs = icc ? icc_rgb() : rgb();
        qx_image_enum *penum = nullptr;
        ASSERT_EQ(begin(rgb8(pcs, 4, 1), qm_matrix{1, 0, 0, 1, 1, 2}, &penum), 0);
        // The space setrgbcolor installs carries the default RGB profile; a
        // bare DeviceRGB space has none and remaps through itself.
        EXPECT_EQ(pcs->cmm_icc_profile_data != nullptr, icc);
        EXPECT_EQ(penum->render, icc ? image_render_color_icc : image_render_color_DeviceN);
        // Beginning an image may draw or log on its own, so the log is emptied here to leave only
        // what the row paints.
        log.clear();
        EXPECT_EQ(rows(penum, Bytes{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}, 1), 1);
        ASSERT_EQ(log.size(), 1u) << qmtest::joined(log);
        EXPECT_EQ(log[0], "fill_rectangle 1 2 4 1 ff0000");
        EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    }
}

// Equal neighbours merge and a change of colour closes the run. At two pixels per sample, blue,
// blue, green, blue gives widths 4, 2 and 2. The last blue does not join the first, since runs
// only grow between neighbours, and the final run is drawn when the row ends.
TEST_F(ColorTest4, RunsSplitWhereTheColourChanges)
{
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(rgb8(icc_rgb(), 4, 1), qm_matrix{2, 0, 0, 1, 0, 0}, &penum), 0);
    log.clear();
    EXPECT_EQ(rows(penum, Bytes{0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 0, 255}, 1), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 4 1 ff\n"
                                   "fill_rectangle 4 0 2 1 ff00\n"
                                   "fill_rectangle 6 0 2 1 ff\n");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(ColorTest4, SkewedImagePaintsEveryPixelAsAParallelogram)
{
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(rgb8(icc_rgb(), 3, 1), qm_matrix{1, 0.5f, 0.25f, 1, 0, 0}, &penum), 0);
    ASSERT_EQ(penum->posture, image_skewed);
    EXPECT_EQ(rows(penum, Bytes{9, 9, 9, 9, 9, 9, 9, 9, 9}, 1), 1);
    ASSERT_EQ(calls.size(), 3u) << "equal neighbours still paint one by one";
    // In fixed units the edges are (1, 0.5) and (0.25, 1) pixels, that is 256 128 and 64 256. The
    // next pixel starts one first edge further on, at 256 128. Colour 090909 prints without its
    // leading zero.
    EXPECT_EQ(calls[0], "parallelogram 0 0 256 128 64 256 90909");
    EXPECT_EQ(calls[1], "parallelogram 256 128 256 128 64 256 90909");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(ColorTest4, ColourKeyedPixelsStayUnpaintedAndSplitRuns)
{
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(rgb8(icc_rgb(), 4, 1), qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
    penum->use_mask_color = true;
    // One pair of lowest and highest value per component, both ends included. A pixel is keyed out
    // only if all its components lie inside: (5, 5, 5) is, (5, 5, 200) is not.
    const std::uint32_t key[6] = {0, 10, 0, 10, 0, 10};
    std::memcpy(penum->mask_color.values, key, sizeof key);
    // Choosing the class again with the key in place moves the image from the ICC renderer, which
    // an unkeyed image of this space gets, to the one that goes through the space's remap.
    penum->render = qm_image_class_4_color(penum);
    ASSERT_EQ(penum->render, image_render_color_DeviceN);
    log.clear();
    // Pixel 1 lies inside the key on every component; pixel 2 only on two.
    EXPECT_EQ(rows(penum, Bytes{200, 0, 0, 5, 5, 5, 200, 0, 0, 5, 5, 200}, 1), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 1 1 c80000\n"
                                   "fill_rectangle 2 0 1 1 c80000\n"
                                   "fill_rectangle 3 0 1 1 505c8\n");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// The filter keeps the bits that all values of a key range share: a sample can lie inside only if
// sample & mask equals test. For 0x40 to 0x7f the top two bits are fixed at 01, giving mask 0xc0
// and test 0x40. For 3 to 9 only the high nibble is shared, giving mask 0xf0 and test 0.
TEST_F(ColorTest4, ColourKeyQuickFilter)
{
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(rgb8(icc_rgb(), 2, 1), qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
    penum->use_mask_color = true;
    // Component 0: 0x40..0x7f (exact), 1: 0..0xff (exact), 2: 3..9 (not exact).
    const std::uint32_t key[6] = {0x40, 0x7f, 0, 0xff, 3, 9};
    std::memcpy(penum->mask_color.values, key, sizeof key);
    penum->render = qm_image_class_4_color(penum);
    byte mask[4], test[4];
    // Copied out as bytes, one per component in memory order, so the comparison does not depend on
    // the byte order of the machine. The fourth byte stays 0 because the space has three
    // components.
    std::memcpy(mask, &penum->mask_color.mask, 4);
    std::memcpy(test, &penum->mask_color.test, 4);
    EXPECT_EQ(Bytes(mask, mask + 4), (Bytes{0xc0, 0x00, 0xf0, 0x00}));
    EXPECT_EQ(Bytes(test, test + 4), (Bytes{0x40, 0x00, 0x00, 0x00}));
    // Mask 0xf0 with test 0 also lets 0 to 2 and 10 to 15 through, so passing the filter does not
    // prove a match and the range itself must still be compared.
    EXPECT_FALSE(penum->mask_color.exact);
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// With alpha a pixel takes four samples although the space has three components. The alpha values
// 7 and 200 differ while the colours agree, so a single run shows that alpha takes no part in
// comparing neighbours.
TEST_F(ColorTest4, AlphaSampleIsSteppedOver)
{
    qm_color_space *pcs = icc_rgb();
    for (const int alpha : {qx_image_alpha_last, qx_image_alpha_first}) {
        qm_image1_t im = rgb8(pcs, 2, 1);
        im.Alpha = alpha;
        qx_image_enum *penum = nullptr;
        ASSERT_EQ(begin(im, qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
        log.clear();
        const Bytes data = alpha == qx_image_alpha_last ? Bytes{0, 255, 0, 7, 0, 255, 0, 200}
                                                        : Bytes{7, 0, 255, 0, 200, 0, 255, 0};
        EXPECT_EQ(rows(penum, data, 1), 1);
        EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 2 1 ff00\n")
            << "alpha " << alpha << ": one run of green";
        EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    }
}

TEST_F(ColorTest4, DecodeIsAppliedOnTheIccRoad)
{
    qm_image1_t im = rgb8(icc_rgb(), 2, 1);
    // A decode of [1 0] on each component turns the samples round: (255, 0, 0) becomes 00ffff,
    // logged as ffff, and (0, 255, 0) becomes ff00ff.
    const float dec[6] = {1, 0, 1, 0, 1, 0};
    std::memcpy(im.Decode, dec, sizeof dec);
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
    log.clear();
    EXPECT_EQ(rows(penum, Bytes{255, 0, 0, 0, 255, 0}, 1), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 1 1 ffff\nfill_rectangle 1 0 1 1 ff00ff\n");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// Guards the comparison of neighbouring pixels against stopping after three components. The first
// two pixels are equal and merge; the third differs in its fourth byte alone and must start a run
// of its own. Only the number of runs is checked, not the converted colours.
TEST_F(ColorTest4, CmykPixelsDifferingInOneComponentAreSeparateRuns)
{
    EXPECT_EQ(qm_setcmykcolor(pgs, 0, 0, 0, 0), 0);
    qm_color_space *pcs = pgs->color[0].color_space;
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(rgb8(pcs, 3, 1), qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
    log.clear();
    EXPECT_EQ(rows(penum, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}, 1), 1);
    EXPECT_EQ(log.size(), 2u) << "black differs from white in K only: " << qmtest::joined(log);
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

}  // namespace

// ---- 12- and 16-bit images ---------------------------------------------------------

namespace hp {

// Runs one unpack procedure on its own. The procedure is told the size of the source but not
// count, so count has to match the samples from data_x to the end of src, or the output buffer
// does not fit.
std::vector<std::uint16_t> unpack(sample_unpack_proc *proc, const Bytes &src, int data_x, int count)
{
    std::vector<byte> out((size_t)count * 2 + 2, 0xee);
    // Starts at a value no procedure should leave, so the check for 0 proves that the offset was
    // written.
    int dx = -1;
    const byte *p = proc(out.data(), &dx, src.data(), data_x, (uint)src.size(), nullptr, 2, 1);
    EXPECT_EQ(dx, 0);
    std::vector<std::uint16_t> v((size_t)count);
    // Reads from the returned pointer, not from out, because a procedure may hand back a place
    // other than the start of the buffer. Copying also avoids any alignment demand on the byte
    // pointer.
    std::memcpy(v.data(), p, (size_t)count * 2);
    return v;
}

}  // namespace hp

TEST(HighPrecisionUnpack, TwelveBitSamplesBecomeFracs)
{
    using V = std::vector<std::uint16_t>;
    // A 12-bit sample becomes a frac by a factor of 8, so the largest, 4095, gives 32760 and 1
    // gives 8.
    EXPECT_EQ(hp::unpack(sample_unpack_12, {0xff, 0xf0, 0x01}, 0, 2), (V{32760, 8}));
    EXPECT_EQ(hp::unpack(sample_unpack_12, {0x12, 0x34, 0x56, 0xff, 0xf0, 0x00}, 1, 3),
              (V{0x456 * 8, 32760, 0}))
        << "an odd start begins with the second sample of a pair";
    // After a full three-byte pair, ab cf holds the sample abc and a lone nibble f. The nibble is
    // stretched over the full range by 2184: 15 x 2184 = 32760.
    EXPECT_EQ(hp::unpack(sample_unpack_12, {0x00, 0x00, 0x00, 0xab, 0xcf}, 0, 4),
              (V{0, 0, 0xabc * 8, 15 * 2184}))
        << "a two-byte tail: a whole sample and a nibble";
    // A lone byte counts as the top 8 bits of a sample whose low nibble is 0: 0xff0 x 8 = 32640,
    // the same as 255 x 128.
    EXPECT_EQ(hp::unpack(sample_unpack_12, {0x00, 0x00, 0x00, 0xff}, 0, 3), (V{0, 0, 255 * 128}))
        << "a one-byte tail";
    // Sample 1 begins in the low nibble of the second byte, where the data stops, so only f
    // remains and it is scaled as a nibble.
    EXPECT_EQ(hp::unpack(sample_unpack_12, {0x12, 0x3f}, 1, 1), (V{15 * 2184}))
        << "an odd start leaving two bytes";
}

TEST(HighPrecisionUnpack, SixteenBitSamples)
{
    using V = std::vector<std::uint16_t>;
    // Samples are stored high byte first, so these are 0, 0x8000 and 0xffff. On the frac scale the
    // middle one is 32768 x 32760 / 65535, cut to 16380.
    const Bytes src{0x00, 0x00, 0x80, 0x00, 0xff, 0xff};
    EXPECT_EQ(hp::unpack(sample_unpack_16, src, 0, 3), (V{0, 16380, 32760}));
    EXPECT_EQ(hp::unpack(sample_unpackicc_16, src, 0, 3), (V{0, 0x8000, 65535}))
        << "the ICC road keeps the values; the last sample like the others";
    // The offset counts samples, not bytes: 2 skips four bytes and lands on ff ff.
    EXPECT_EQ(hp::unpack(sample_unpackicc_16, src, 2, 1), (V{65535}));
}

// Keys are compared with unpacked samples, so they need the same scale: a factor of 8 for 12 bits,
// and 32760 / 65535 for 16 bits. The largest key of either depth must land on 32760, or a key for
// full intensity would miss its samples.
TEST(HighPrecisionKeys, KeysScaleAsTheirSamples)
{
    EXPECT_EQ(qx_image_key16(4095, 12), 32760u);
    EXPECT_EQ(qx_image_key16(65535, 16), 32760u) << "no overflow above 4095";
    EXPECT_EQ(qx_image_key16(0, 16), 0u);
    EXPECT_EQ(qx_image_key16(0x8000, 16), 16380u);
}

// Draws the two rows of one image on different roads. Without a colour key, 16-bit samples keep
// their full values and go through the ICC link; with a key they are turned into fracs.
TEST_F(ColorTest4, SixteenBitImagesTakeTheIccOrTheFracRoad)
{
    qm_image1_t im = rgb8(icc_rgb(), 2, 2);
    im.BitsPerComponent = 16;
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
    EXPECT_EQ(penum->render, image_render_icc16);
    EXPECT_EQ(penum->unpack, sample_unpackicc_16);
    log.clear();
    // The image has two rows and this is the first, so the code is 0, not 1.
    EXPECT_EQ(rows(penum, Bytes{0xff, 0xff, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}, 1), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 2 1 ff0000\n");

    // With a colour key the frac road: the key 65535 masks the sample 65535.
    penum->use_mask_color = true;
    for (int i = 0; i < 6; ++i)
        penum->mask_color.values[i] = 65535;
    // The unpack procedure must change together with the renderer: the frac renderer expects
    // samples up to 32760, while the ICC unpacker delivers up to 65535. The key is still given at
    // sample scale.
    penum->unpack = sample_unpack_16;
    penum->render = qm_image_class_2_fracs(penum);
    EXPECT_EQ(penum->render, image_render_frac);
    log.clear();
    EXPECT_EQ(rows(penum, Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0}, 1), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 1 1 1 1 0\n") << "white is keyed out";
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// With 12 bits the frac renderer is used even though the space carries a profile and no key is
// set. The ninth sample and a spare nibble make up the last two bytes, so the row also runs
// through the two-byte tail of the unpacker.
TEST_F(ColorTest4, TwelveBitImagesTakeTheFracRoad)
{
    qm_image1_t im = rgb8(icc_rgb(), 3, 1);
    im.BitsPerComponent = 12;
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, qm_matrix{1, 0, 0, 1, 0, 0}, &penum), 0);
    EXPECT_EQ(penum->render, image_render_frac);
    log.clear();
    // Pixels (4095, 0, 0), (4095, 0, 0), (0, 0, 4095): 9 samples, 13.5 bytes.
    EXPECT_EQ(rows(penum,
                   Bytes{0xff, 0xf0, 0x00, 0x00, 0x0f, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0xff, 0xf0},
                   1),
              1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 2 1 ff0000\nfill_rectangle 2 0 1 1 ff\n");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// ---- ImageType 4 ---------------------------------------------------------------

struct Image4Test : ColorTest4 {
    // The mask vector holds one value per component, or a low and a high value for each if range
    // is true. The structure is cleared before the init call, since clearing it later would wipe
    // what init sets.
    qm_image4_t im4(qm_color_space *pcs, int w, int bpc, std::vector<uint> mask, bool range)
    {
        qm_image4_t im;
        std::memset(static_cast<void *>(&im), 0, sizeof im);
        qm_image4_t_init(&im, pcs);
        im.Width = w;
        im.Height = 1;
        im.BitsPerComponent = bpc;
        im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
        im.MaskColor_is_range = range;
        for (size_t i = 0; i < mask.size(); ++i)
            im.MaskColor[i] = mask[i];
        return im;
    }
    // Uses a unit matrix, so a sample is one pixel and x in the logged rectangles is the sample's
    // index in the row.
    int begin4(const qm_image4_t &im, qx_image_enum **ppenum)
    {
        qx_device_color black;
        set_nonclient_dev_color(&black, 0);
        const qm_matrix m{1, 0, 0, 1, 0, 0};
        qx_image_enum_common_t *info = nullptr;
        const int code = qx_begin_image4(dev, pgs, &m, &im, nullptr, &black, nullptr, mem, &info);
        *ppenum = static_cast<qx_image_enum *>(info);
        return code;
    }
};

TEST_F(Image4Test, MaskColorBeyondTheSampleRangeIsRangecheck)
{
    qm_color_space *pcs = icc_rgb();
    // Read after the colour space has been set up, so that its allocations do not count; the
    // refused image alone must leave the total unchanged.
    const long before = memory.live();
    qx_image_enum *penum = nullptr;
    // Four bits hold values up to 15, so a key of 16 can match no sample and is refused, even with
    // the other components in range.
    EXPECT_EQ(begin4(im4(pcs, 2, 4, {0, 16, 0}, false), &penum), qm_error_rangecheck);
    EXPECT_EQ(qm_error_rangecheck, -15);
    EXPECT_EQ(memory.live(), before);
}

TEST_F(Image4Test, BlackKeyLeavesBlackPixelsUnpainted)
{
    qx_image_enum *penum = nullptr;
    // Without ranges each value is a key for exactly itself. The middle pixel (0, 0, 1) differs by
    // one step in blue and must be painted.
    ASSERT_EQ(begin4(im4(icc_rgb(), 3, 8, {0, 0, 0}, false), &penum), 0);
    EXPECT_TRUE(penum->use_mask_color);
    EXPECT_EQ(penum->image_parent_type, 4);
    log.clear();
    EXPECT_EQ(rows(penum, Bytes{0, 0, 0, 0, 0, 1, 0, 0, 0}, 1), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 1 0 1 1 1\n");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(Image4Test, EmptyRangePaintsEveryPixel)
{
    qx_image_enum *penum = nullptr;
    // The first range runs from 200 down to 100 and holds no value, so no pixel can match and
    // keying is switched off altogether. Both pixels then merge into one run.
    ASSERT_EQ(begin4(im4(icc_rgb(), 2, 8, {200, 100, 0, 255, 0, 255}, true), &penum), 0);
    EXPECT_FALSE(penum->use_mask_color);
    log.clear();
    EXPECT_EQ(rows(penum, Bytes{150, 0, 0, 150, 0, 0}, 1), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 2 1 960000\n");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(Image4Test, RangesRoundTripThroughTheBandForm)
{
    qm_color_space *pcs = icc_rgb();
    // The value 300 does not fit in one byte, so it shows that mask values are written in a form
    // wide enough for more than 8 bits.
    const qm_image4_t src = im4(pcs, 5, 8, {1, 2, 3, 4, 300, 6}, true);
    imagetest::OutBuf out;
    const qm_color_space *written = nullptr;
    // The colour space is not part of the written form; it is handed back through written, and the
    // reader must be given the space again.
    ASSERT_EQ(qx_image4_sput(&src, &out.s, &written), 0);
    EXPECT_EQ(written, pcs);
    imagetest::InBuf in(out.bytes());
    qm_image4_t back;
    std::memset(static_cast<void *>(&back), 0, sizeof back);
    ASSERT_EQ(qx_image4_sget(&back, &in.s, pcs), 0);
    EXPECT_EQ(back.type, &qm_image_type_4);
    EXPECT_EQ(back.MaskColor_is_range, 1);
    EXPECT_EQ(back.image_parent_type, 4);
    EXPECT_EQ(back.Width, 5);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back.MaskColor[i], src.MaskColor[i]) << i;
    // A truncated form is an error, not garbage.
    std::vector<byte> cut = out.bytes();
    // Dropping only the last byte is the narrowest cut there is, so it shows that the reader
    // notices the end of the data even at its final field.
    cut.pop_back();
    imagetest::InBuf short_in(cut);
    EXPECT_LT(qx_image4_sget(&back, &short_in.s, pcs), 0);
}

// ---- ImageType 3 ---------------------------------------------------------------

struct Image3Test : ColorTest4 {
    // A W x H 8-bit RGB image over the unit square, mask MW x MH over it.
    qm_image3_t im3(int it, int w, int h, int mw, int mh, int mbpc = 1)
    {
        // Both matrices map the unit square to their own sample grid, so image and mask cover the
        // same area whatever their sizes. The matrix given to begin3 is then the size on the page:
        // by default 4 by 4 pixels.
        qm_image3_t im;
        std::memset(static_cast<void *>(&im), 0, sizeof im);
        qm_image3_t_init(&im, icc_rgb(), it);
        im.Width = w;
        im.Height = h;
        im.BitsPerComponent = 8;
        im.ImageMatrix = qm_matrix{(float)w, 0, 0, (float)h, 0, 0};
        im.MaskDict.Width = mw;
        im.MaskDict.Height = mh;
        im.MaskDict.BitsPerComponent = mbpc;
        im.MaskDict.ImageMatrix = qm_matrix{(float)mw, 0, 0, (float)mh, 0, 0};
        return im;
    }
    int begin3(const qm_image3_t &im, qx_image3_enum_t **ppenum,
               const qm_matrix &m = qm_matrix{4, 0, 0, 4, 0, 0})
    {
        qx_device_color black;
        set_nonclient_dev_color(&black, 0);
        qx_image_enum_common_t *info = nullptr;
        // Taken just before the call so that the check on failure covers the image's own
        // allocations: each refusal has to release what it had already taken.
        const long before = memory.live();
        const int code = qx_begin_image3(dev, pgs, &m, &im, nullptr, &black, nullptr, mem, &info);
        if (code < 0) {
            EXPECT_EQ(memory.live(), before) << "a refused image leaves nothing allocated";
        }
        *ppenum = static_cast<qx_image3_enum_t *>(info);
        return code;
    }
};

// Image and mask must line up in a way their interleaving can express. With type 2, one height has
// to be a multiple of the other, which 3 and 4 are not; with type 1 both share each pixel's
// samples, so their widths must agree.
TEST_F(Image3Test, RefusedGeometry)
{
    struct Case {
        const char *what;
        qm_image3_t im;
    };
    qm_image3_t flipped = im3(3, 2, 2, 2, 2);
    flipped.MaskDict.ImageMatrix = qm_matrix{2, 0, 0, -2, 0, 2};
    qm_image3_t deep_mask = im3(2, 2, 2, 2, 2, 8);
    qm_image3_t mismatch1 = im3(1, 2, 2, 3, 2, 8);
    qm_image3_t bad_type = im3(4, 2, 2, 2, 2);
    qm_image3_t shifted = im3(3, 2, 2, 2, 2);
    // On a grid of 2 samples a shift of 1.2 is 0.6 once the matrix is inverted. The accepted case
    // further down uses 0.8, which gives 0.4, so the limit lies between the two.
    shifted.MaskDict.ImageMatrix.tx = 1.2f;  // inverse translations 0.6 apart
    const Case cases[] = {
        {"InterleaveType 2 with heights 3 and 4", im3(2, 2, 3, 2, 4)},
        {"a mask flipping y", flipped},
        {"an 8-bit mask with InterleaveType 2", deep_mask},
        {"InterleaveType 1 with another mask width", mismatch1},
        {"InterleaveType 4", bad_type},
        {"translations 0.6 pixel apart", shifted},
    };
    for (const Case &c : cases) {
        qx_image3_enum_t *penum = nullptr;
        EXPECT_EQ(begin3(c.im, &penum), qm_error_rangecheck) << c.what;
    }
    qm_image3_t near = im3(3, 2, 2, 2, 2);
    near.MaskDict.ImageMatrix.tx = 0.8f;  // inverse translations 0.4 apart
    qx_image3_enum_t *penum = nullptr;
    ASSERT_EQ(begin3(near, &penum), 0) << "0.4 apart is accepted";
    EXPECT_EQ(qx_image_end(penum, false), 0);
}

// Six mask rows over two pixel rows make three mask rows for each pixel row, and they come first.
// There is one plane whose meaning changes from row to row, so the caller has to ask which kind is
// due before each call.
TEST_F(Image3Test, TallMaskRowsAlternateWithPixelRows)
{
    qx_image3_enum_t *penum = nullptr;
    ASSERT_EQ(begin3(im3(2, 2, 2, 2, 6), &penum), 0);
    EXPECT_EQ(penum->num_planes, 1);
    std::string order;
    const Bytes mask_row{0xc0}, pixel_row{255, 0, 0, 0, 0, 255};
    int code = 0;
    for (int step = 0; step < 8 && code == 0; ++step) {
        // A result of -1 means the pixel row is due, otherwise a mask row. The plane's depth
        // follows: 24 bits for a pixel, 1 for the mask.
        const bool pixels = qx_image3_planes_next(penum) == -1;
        order += pixels ? 'P' : 'M';
        EXPECT_EQ(penum->plane_depths[0], pixels ? 24 : 1) << step;
        const qx_image_plane_t plane{pixels ? pixel_row.data() : mask_row.data(), 0,
                                     (uint)(pixels ? 6 : 1)};
        int used = 0;
        code = qx_image_plane_data_rows(penum, &plane, 1, &used);
        EXPECT_EQ(used, 1) << step;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(order, "MMMPMMMP");
    EXPECT_EQ(qx_image_end(penum, true), 0);
}

// Each pixel arrives as four bytes, the mask sample first and then the colour, hence a depth of
// 32. The enumerator splits them into a 1-bit mask row and a plain RGB row. A non-zero mask sample
// sets its bit: 0 and 9 give 01, which is 0x40.
TEST_F(Image3Test, InterleavedSamplesSplitIntoMaskAndColour)
{
    qx_image3_enum_t *penum = nullptr;
    ASSERT_EQ(begin3(im3(1, 2, 1, 2, 1, 8), &penum, qm_matrix{2, 0, 0, 1, 0, 0}), 0);
    EXPECT_EQ(penum->plane_depths[0], 32);
    log.clear();
    const Bytes row{0, 255, 0, 0, 9, 0, 0, 255};
    const qx_image_plane_t plane{row.data(), 0, 8};
    int used = 0;
    EXPECT_EQ(qx_image_plane_data_rows(penum, &plane, 1, &used), 1);
    EXPECT_EQ(penum->mask_data[0] & 0xc0, 0x40) << "only the second group's first byte is set";
    EXPECT_EQ(Bytes(penum->pixel_data, penum->pixel_data + 6), (Bytes{255, 0, 0, 0, 0, 255}));
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 1 0 1 1 ff\n")
        << "the pixel under the clear mask bit stays unpainted";
    EXPECT_EQ(qx_image_end(penum, true), 0);
}

// With type 3 the mask and the pixels travel as two planes in the same call. The mask 0x90 is
// 1001, so of four equal pixels only the first and the last are drawn, as two separate rectangles.
TEST_F(Image3Test, SeparatePlanesDrawOnlyUnderTheMask)
{
    qx_image3_enum_t *penum = nullptr;
    ASSERT_EQ(begin3(im3(3, 4, 1, 4, 1), &penum, qm_matrix{4, 0, 0, 1, 0, 0}), 0);
    ASSERT_EQ(penum->num_planes, 2);
    log.clear();
    const Bytes mask_row{0x90}, pixel_row{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
    const qx_image_plane_t planes[2] = {{mask_row.data(), 0, 1}, {pixel_row.data(), 0, 12}};
    int used = 0;
    EXPECT_EQ(qx_image_plane_data_rows(penum, planes, 1, &used), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 1 1 a0a0a\nfill_rectangle 3 0 1 1 a0a0a\n");
    EXPECT_EQ(qx_image_end(penum, true), 0);
}

TEST_F(Image3Test, EndingEarlyFreesEverything)
{
    qx_image3_enum_t *penum = nullptr;
    // A first image fills the colour-link cache, which outlives images.
    ASSERT_EQ(begin3(im3(1, 4, 4, 4, 4, 8), &penum), 0);
    EXPECT_EQ(qx_image_end(penum, false), 0);
    const long before = memory.live();
    ASSERT_EQ(begin3(im3(1, 4, 4, 4, 4, 8), &penum), 0);
    // Shows that the open image does hold memory, so that the equality after the end means
    // something was released.
    EXPECT_GT(memory.live(), before);
    EXPECT_EQ(qx_image_end(penum, false), 0);
    EXPECT_EQ(memory.live(), before);
}

// Entries 0 and 15 of the lookup hold the two ends of the Decode range. With 1 and 0 a sample s
// becomes 65535 - s, on the full 16-bit scale and not the frac scale; with 0 and 1 it passes
// unchanged.
TEST(HighPrecisionDecode, SixteenBitDecodeSpansTheSampleRange)
{
    qx_image_enum e{};
    e.map[0].decode_lookup[0] = 1;  // Decode [1 0]
    e.map[0].decode_lookup[15] = 0;
    e.map[1].decode_lookup[0] = 0;  // Decode [0 1]: as it is
    e.map[1].decode_lookup[15] = 1;
    // Two pixels of two components: samples 0 and 65535 go through the inverted map, both samples
    // of 1000 through the plain one.
    const std::uint16_t src[4] = {0, 1000, 65535, 1000};
    std::uint16_t out[4] = {};
    decode_row16(&e, src, 2, out, out + 4);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 1000);
    EXPECT_EQ(out[2], 0) << "not 65535 - 65535 x 65535 / 32760, clamped";
    EXPECT_EQ(out[3], 1000);
}

TEST_F(SimpleTest, EveryFailedAllocationOfAScaledBitImageIsVMerrorAndLeavesNothing)
{
    // Tripling the width forces an expansion buffer, so beginning the image has more to allocate
    // than the enumerator.
    const qm_matrix m{3, 0, 0, 1, 0, 0};
    const qm_image1_t im = bits1(space, 4, 1);
    // Warm the colour links, which outlive the image.
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(dev, im, m, &penum), 0);
    ASSERT_EQ(qx_image1_end_image(penum, false), 0);
    int failures = 0;
    // Makes a later allocation fail on each round until beginning the image succeeds, which means
    // that every allocation it makes has had its turn.
    for (long n = 0; n < 50; ++n) {
        const long before = memory.live();
        memory.fail_at(n);
        penum = nullptr;
        const int code = begin(dev, im, m, &penum);
        // Switched off straight after the call, so that ending the image and the checks run with
        // working memory.
        memory.fail_at(-1);
        if (code == 0) {
            EXPECT_NE(penum->line, nullptr);
            EXPECT_EQ(qx_image1_end_image(penum, false), 0);
            break;
        }
        ++failures;
        EXPECT_EQ(code, qm_error_VMerror) << "allocation " << n;
        EXPECT_EQ(memory.live(), before) << "allocation " << n;
    }
    EXPECT_GE(failures, 2) << "the enumerator and the line buffer can each fail";
}
