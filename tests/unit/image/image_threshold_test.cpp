// Threshold halftoning of one-component images on one-bit devices: the
// 16-pixel comparison against its scalar reference, and the portrait and
// landscape flows end to end through the thresholded renderer, every
// written bit checked against the halftone's threshold array.
#include <map>
#include <random>

#include "halftone/dc_halftone.h"
#include "halftone/halftone_parts.h"
#include "halftone/ht_order.h"
#include "image/image_enum_default.h"
#include "image/image_fixture.h"
#include "image/image_simple.h"
#include "image/image_threshold.h"

namespace {

using imagetest::ImageTest;
using Bytes = std::vector<byte>;

// A bit is set when the contone lies strictly below the threshold, and the leftmost pixel goes to
// the top bit of the first byte. Pixels 0 to 8 have thresholds 0x00 to 0x80 and give 0, the equal
// pair at pixel 8 included, so the second byte starts with a clear bit: 0x7f.
TEST(Threshold16, ContoneAgainstARampOfThresholds)
{
    alignas(16) byte contone[16], thresh[16];
    for (int i = 0; i < 16; ++i) {
        contone[i] = 0x80;
        thresh[i] = (byte)(i * 0x10);
    }
    // Neither expected byte equals the 0xaa prefill, so a byte left unwritten fails the test.
    byte out[2] = {0xaa, 0xaa};
    threshold_16_SSE(contone, thresh, out);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x7f) << "pixels 9-15 (thresholds 0x90-0xf0) lie above 0x80";
}

TEST(Threshold16, VectorFormsEqualTheScalarReference)
{
    std::mt19937 rng(38);
    // Contones start at byte 0 and thresholds at byte 32. A shifted window of 16 ends at most 15 +
    // 16 = 31 bytes into its half, so it does not run into the other half.
    alignas(16) byte buf[64];
    for (int round = 0; round < 2000; ++round) {
        for (byte &b : buf)
            b = (byte)rng();
        // Edge values the signed bias must get right.
        buf[round % 16] = 0;
        // This threshold shares its pixel with the zero contone above. Unsigned, 0 is below 0xff
        // and the bit is set; read as signed bytes the pair is 0 and -1 and the order turns round.
        buf[32 + round % 16] = 0xff;
        byte ref[2], sse[2], unaligned[2];
        threshold_16_bit(buf, buf + 32, ref);
        threshold_16_SSE(buf, buf + 32, sse);
        // Shifts 0 to 15 come up 125 times each in 2000 rounds, so the unaligned form meets every
        // offset from a 16-byte boundary.
        const int shift = round % 16;
        threshold_16_SSE_unaligned(buf + shift, buf + 32 + shift, unaligned);
        byte ref_shifted[2];
        // The shifted window holds other pixels than the aligned one, so it needs a reference of
        // its own.
        threshold_16_bit(buf + shift, buf + 32 + shift, ref_shifted);
        ASSERT_EQ(Bytes(sse, sse + 2), Bytes(ref, ref + 2)) << "round " << round;
        ASSERT_EQ(Bytes(unaligned, unaligned + 2), Bytes(ref_shifted, ref_shifted + 2));
    }
}

// Bits written by copy_mono, by device pixel.
std::map<std::pair<int, int>, int> *g_bits = nullptr;
// The device calls copy_mono without a context argument, so the capture reaches the running test
// through these two pointers. SetUp points them at the fixture's members, which must happen before
// anything is drawn.
std::vector<std::string> *g_calls = nullptr;
// Takes the place of the device's copy_mono: it logs the device rectangle and the two colors as
// one line, then unpacks the bits into the map. data_x and raster stay out of the log and are
// tested through the unpacked bits. A pixel written twice keeps its last value.
int capture_copy_mono(qx_device *, const byte *data, int data_x, int raster, qx_bitmap_id, int x,
                      int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    char line[96];
    std::snprintf(line, sizeof line, "copy_mono %d %d %d %d %llx %llx", x, y, w, h,
                  (unsigned long long)zero, (unsigned long long)one);
    g_calls->push_back(line);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // Bits run from the top of each byte down: with data_x 0, pixel 10 is in byte 1 and is
            // shifted down by 7 - 2 = 5.
            const int bit = data_x + i;
            (*g_bits)[{x + i, y + j}] = (data[j * raster + (bit >> 3)] >> (7 - (bit & 7))) & 1;
        }
    return 0;
}

struct ThresholdTest : ImageTest {
    std::map<std::pair<int, int>, int> bits;
    std::vector<std::string> calls;
    qx_device *dev = nullptr;
    qm_color_space *space = nullptr;
    void SetUp() override
    {
        ImageTest::SetUp();
        g_bits = &bits;
        g_calls = &calls;
        dev = set_gray_device(64, 24, 1);
        dev->procs.copy_mono = capture_copy_mono;
        install_halftone();
        // An installed gray space carries the default gray profile (the
        // state's initial one does not, so another space goes first).
        ASSERT_EQ(qm_setcmykcolor(pgs, 0, 0, 0, 0), 0);
        ASSERT_EQ(qm_setgray(pgs, 0), 0);
        // Borrowed from the graphics state, which has to keep this space in its color while a test
        // uses it.
        space = pgs->color[0].color_space;
        ASSERT_NE(space->cmm_icc_profile_data, nullptr);
    }
    // A 5 x 3 threshold order with thresholds spread over 1..255.
    void install_halftone()
    {
        std::vector<byte> t(15);
        // 7 and 15 have no common factor, so the remainders 0 to 14 come up once each and the 15
        // thresholds all differ: 1, 127, 253, 109 and so on, between 1 and 253.
        for (int i = 0; i < 15; ++i)
            t[i] = (byte)(1 + (i * 7) % 15 * 18);
        qx_ht_order o{};
        o.params.M = 5;
        o.params.M1 = 3;
        o.params.R = o.params.R1 = 1;
        ASSERT_EQ(qx_ht_alloc_threshold_order(&o, 5, 3, 256, mem), 0);
        ASSERT_EQ(qx_ht_construct_threshold_order(&o, t.data()), 0);
        auto *pdht = qm_alloc_struct_t<qx_device_halftone>(mem, &st_device_halftone, "test");
        ASSERT_NE(pdht, nullptr);
        *pdht = {};
        // Has to follow the clearing above, which would wipe the reference count set here.
        rc_init_free(pdht, mem, 1, rc_free_struct_only);
        pdht->components = reinterpret_cast<qx_ht_order_component *>(
            qm_alloc_byte_array(mem, 1, sizeof(qx_ht_order_component), "test"));
        pdht->components[0] = {};
        // The structure copy shares the arrays allocated for the local order, which is therefore
        // not released on its own.
        pdht->components[0].corder = o;
        pdht->num_comp = 1;
        pdht->num_dev_comp = 1;
        ASSERT_EQ(qx_imager_dev_ht_install(pgs, pdht, 0, pgs->device), 0);
        // The contents go first and the structure after them, since the release still reads it.
        // From here on the tests use the halftone installed in the graphics state.
        qx_device_halftone_release(pdht, mem);
        qm_free_object(mem, pdht, "test");
    }
    const qx_ht_order &order() const { return pgs->device_halftone->components[0].corder; }
    // The bit thresholding must give device pixel (x, y) for contone c.
    int expected_bit(int x, int y, byte c) const
    {
        const qx_ht_order &o = order();
        // The remainder of a negative coordinate is negative in C++, so the size is added and the
        // remainder taken again: for width 5, x -1 gives -1, then 4.
        const int tx = ((x % o.width) + o.width) % o.width,
                  ty = ((y % o.height) + o.height) % o.height;
        // An equal contone gives 0, as in the 16-pixel comparison.
        return c < o.threshold[ty * o.width + tx] ? 1 : 0;
    }
    int begin(const qm_image1_t &im, const qm_matrix &m, qx_image_enum **ppenum)
    {
        qx_device_color black;
        set_nonclient_dev_color(&black, 1);
        qx_image_enum_common_t *info = nullptr;
        const int code = qx_begin_image1(dev, pgs, &m, &im, nullptr, &black, nullptr, mem, &info);
        *ppenum = static_cast<qx_image_enum *>(info);
        return code;
    }
    // The identity image matrix makes one sample one unit of user space, so the matrix given to
    // begin alone decides which pixels a sample covers.
    qm_image1_t image8(int w, int h)
    {
        qm_image1_t im = image(space, w, h, 8);
        im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
        return im;
    }
};

// The first group runs to the next multiple of 16: from x 3 that is 13 columns, and the other 7 of
// 20 start at 16. From x 16 there is nothing to even out, and the 20 columns go out in one call.
TEST_F(ThresholdTest, PortraitRowsStartUnalignedThenGoInAlignedGroups)
{
    struct Case {
        int x0, width;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {3, 20, {"copy_mono 3 0 13 2 0 1", "copy_mono 16 0 7 2 0 1"}},
        {3, 5, {"copy_mono 3 0 5 2 0 1"}},      // narrower than its offset bits
        {16, 20, {"copy_mono 16 0 20 2 0 1"}},  // aligned: no first group
    };
    for (const Case &c : cases) {
        calls.clear();
        bits.clear();
        qx_image_enum *penum = nullptr;
        // The vertical scale of 2 turns the single image row into device rows 0 and 1, which share
        // contones but take different threshold rows.
        const qm_matrix m{1, 0, 0, 2, (float)c.x0, 0};
        ASSERT_EQ(begin(image8(c.width, 1), m, &penum), 0);
        ASSERT_EQ(penum->render, image_render_mono_ht) << "the thresholded road";
        Bytes row(c.width);
        for (int i = 0; i < c.width; ++i)
            row[i] = (byte)(i * 13);
        const qx_image_plane_t plane{row.data(), 0, (uint)c.width};
        int used = 0;
        // The result 1 says that the image has all its rows. The calls are compared before the
        // enumerator ends, so they must have been made while the data was supplied.
        ASSERT_EQ(qx_image1_plane_data(penum, &plane, 1, &used), 1);
        EXPECT_EQ(calls, c.calls) << "x0 " << c.x0;
        ASSERT_EQ((int)bits.size(), 2 * c.width);
        for (int y = 0; y < 2; ++y)
            for (int i = 0; i < c.width; ++i)
                EXPECT_EQ((bits[{c.x0 + i, y}]), expected_bit(c.x0 + i, y, row[i]))
                    << "pixel " << c.x0 + i << "," << y;
        EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    }
}

// The captured y stays relative to the band, while the threshold row is that of y + 7. As 7 is no
// multiple of the order's 3 rows, leaving the offset out would pick other thresholds.
TEST_F(ThresholdTest, ThresholdsArePhasedToThePageThroughTheBandOffset)
{
    dev->band_offset.y = 7;
    const qm_matrix m{1, 0, 0, 1, 0, 0};
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(image8(16, 2), m, &penum), 0);
    ASSERT_EQ(penum->render, image_render_mono_ht);
    Bytes rows(32);
    for (int i = 0; i < 32; ++i)
        rows[i] = (byte)(i * 8);
    const qx_image_plane_t plane{rows.data(), 0, 16};
    int used = 0;
    ASSERT_EQ(qx_image1_plane_data(penum, &plane, 2, &used), 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ((bits[{x, y}]), expected_bit(x, y + 7, rows[y * 16 + x]))
                << "pixel " << x << "," << y << " takes the threshold of page row " << y + 7;
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    dev->band_offset.y = 0;
}

// Row 0 covers columns 0 to 19 and row 1 columns 20 to 39, with samples running down from device
// row 2. The middle block, columns 16 to 31, therefore holds 4 columns of the first row and 12 of
// the second.
TEST_F(ThresholdTest, LandscapeColumnsWiderThanABlockSpanBlocks)
{
    // Image rows become device columns 20 pixels wide; 4 samples down each.
    const qm_matrix m{0, 1, 20, 0, 0, 2};
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(image8(4, 2), m, &penum), 0);
    ASSERT_EQ(penum->posture, image_landscape);
    ASSERT_EQ(penum->render, image_render_mono_ht);
    const Bytes data = {0, 60, 120, 250, 30, 90, 200, 255};
    const qx_image_plane_t plane{data.data(), 0, 4};
    int used = 0;
    ASSERT_EQ(qx_image1_plane_data(penum, &plane, 2, &used), 1);
    // Blocks of 16 columns from x 0; the end of the image writes the last 8.
    const std::vector<std::string> want = {"copy_mono 0 2 16 4 0 1", "copy_mono 16 2 16 4 0 1",
                                           "copy_mono 32 2 8 4 0 1"};
    EXPECT_EQ(calls, want);
    ASSERT_EQ(bits.size(), 40u * 4);
    // Column 25 at j 2 belongs to image row 1 and so to data[6], which is 200.
    for (int x = 0; x < 40; ++x)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ((bits[{x, 2 + j}]), expected_bit(x, 2 + j, data[(x / 20) * 4 + j]))
                << "pixel " << x << "," << 2 + j;
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// Six rows of 3 columns cover 5 to 22. Row 3 covers columns 14 to 16 and is cut by the block edge:
// two of its columns end the first block and the third starts the next.
TEST_F(ThresholdTest, LandscapeFirstBlockRunsToTheNextMultipleOfSixteen)
{
    // Columns 3 pixels wide from x 5: the first block is 11 columns.
    const qm_matrix m{0, 1, 3, 0, 5, 0};
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(image8(2, 6), m, &penum), 0);
    ASSERT_EQ(penum->render, image_render_mono_ht);
    Bytes data(12);
    for (int i = 0; i < 12; ++i)
        data[i] = (byte)(20 * i);
    const qx_image_plane_t plane{data.data(), 0, 2};
    int used = 0;
    ASSERT_EQ(qx_image1_plane_data(penum, &plane, 6, &used), 1);
    const std::vector<std::string> want = {"copy_mono 5 0 11 2 0 1", "copy_mono 16 0 7 2 0 1"};
    EXPECT_EQ(calls, want);
    for (int x = 5; x < 23; ++x)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ((bits[{x, j}]), expected_bit(x, j, data[((x - 5) / 3) * 2 + j]))
                << "pixel " << x << "," << j;
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// Row 2 covers columns 31 to 33, so its columns 33 and 32 close the first block and 31 opens the
// second. The blocks come out from right to left, but each is given by its left edge.
TEST_F(ThresholdTest, LandscapeLeftwardsWritesEachBlockAtItsLeftmostColumn)
{
    // Rows run leftwards from x 40 in columns 3 wide: the first block ends at
    // column 39 and starts at 32, the next one takes the rest down to 22.
    const qm_matrix m{0, 1, -3, 0, 40, 0};
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(image8(2, 6), m, &penum), 0);
    ASSERT_EQ(penum->render, image_render_mono_ht);
    EXPECT_EQ(penum->ht_landscape.index, -1);
    Bytes data(12);
    for (int i = 0; i < 12; ++i)
        data[i] = (byte)(255 - 21 * i);
    const qx_image_plane_t plane{data.data(), 0, 2};
    int used = 0;
    ASSERT_EQ(qx_image1_plane_data(penum, &plane, 6, &used), 1);
    const std::vector<std::string> want = {"copy_mono 32 0 8 2 0 1", "copy_mono 22 0 10 2 0 1"};
    EXPECT_EQ(calls, want);
    // Rows count back from column 39: column 31 gives 8 / 3 = 2, image row 2.
    for (int x = 22; x < 40; ++x)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ((bits[{x, j}]), expected_bit(x, j, data[((39 - x) / 3) * 2 + j]))
                << "pixel " << x << "," << j;
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

// The renderer is chosen when the image begins, so no rows are supplied and the enumerators are
// ended straight away.
TEST_F(ThresholdTest, MasksAndShallowImagesAreNotThresholded)
{
    const qm_matrix m{1, 0, 0, 1, 0, 0};
    qm_image1_t msk = mask(8, 1, true);
    msk.ImageMatrix = m;
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(msk, m, &penum), 0);
    EXPECT_EQ(penum->render, image_render_simple) << "a 1-bit mask is drawn as a bitmap";
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    qm_image1_t four = image(space, 8, 1, 4);
    four.ImageMatrix = m;
    ASSERT_EQ(begin(four, m, &penum), 0);
    EXPECT_EQ(penum->render, image_render_mono) << "only 8-bit samples are thresholded";
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

}  // namespace
