// The default bitmap procedures, stubs and alignment adapters.
#include "device/draw_fixture.h"

#include <algorithm>
#include <cstring>

#include "device/tile_bitmap.h"
#include "support/clip_rects.h"

namespace {

using devtest::DrawTest;
using devtest::painted;
using Pixels = std::multiset<std::pair<int, int>>;

// Adds nothing to DrawTest; it just groups these tests under their own name.
struct BitmapTest : DrawTest {};

TEST_F(BitmapTest, CopyMonoWithNullDataFailsWithOneTraceLine)
{
    qmtest::RecordingDevice *dev = open_recorder(16, 16, qx_dci_black_and_white());
    // Both texts are emptied here so that the checks below see output from this one call.
    log.clear();
    err.clear();
    EXPECT_EQ(qx_default_copy_mono(dev, nullptr, 0, 4, 0, 0, 0, 4, 4, 0, 1), qm_error_unknownerror);
    EXPECT_TRUE(log.empty());
    // Counting line ends shows that the failure is traced once, not again at each level it passes
    // through.
    ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err, "+ qx_default_copy_mono(): unknownerror\n");
}

TEST_F(BitmapTest, CopyMonoPaintsRunsInEitherColourAndClips)
{
    qmtest::RecordingDevice *dev = open_recorder(6, 6, qx_dci_gray(8));
    // Rows 0b1100'0110 and 0b0011'1000, 7 pixels from data_x 1.
    const byte bits[2] = {0xc6, 0x38};
    // x and y place the bitmap and may be negative; zero and one are the colours for clear and set
    // bits, where qx_no_color_index means do not paint.
    struct Case {
        const char *what;
        int x, y;
        qx_color_index zero, one;
        const char *expect;
    };
    const Case cases[] = {
        {"both colours: zero under everything, then the ones", 0, 0, 0x20, 0x80,
         "fill_rectangle 0 0 6 2 20\n"
         "fill_rectangle 0 0 1 1 80\nfill_rectangle 4 0 2 1 80\n"
         "fill_rectangle 1 1 3 1 80\n"},
        {"one transparent: the zeros", 0, 0, 0x20, qx_no_color_index,
         "fill_rectangle 1 0 3 1 20\n"
         "fill_rectangle 0 1 1 1 20\nfill_rectangle 4 1 2 1 20\n"},
        {"both transparent: nothing", 0, 0, qx_no_color_index, qx_no_color_index, ""},
        {"cut at the left and top", -2, -1, qx_no_color_index, 0x80, "fill_rectangle 0 0 2 1 80\n"},
        {"entirely left of the device", -7, 0, 0x20, 0x80, ""},
        {"entirely above the device", 0, -2, 0x20, 0x80, ""},
    };
    for (const Case &c : cases) {
        log.clear();
        // From bit 1, row 0 reads 1000110 and row 1 reads 0111000. The device is 6 wide, so the
        // seventh pixel is dropped. At (-2, -1) row 0 is cut off and row 1's ones, columns 1 to 3,
        // land on -1 to 1, leaving a run of 2 at x = 0.
        EXPECT_EQ(qx_default_copy_mono(dev, bits, 1, 1, 7, c.x, c.y, 7, 2, c.zero, c.one), 0);
        EXPECT_EQ(qmtest::joined(log), c.expect) << c.what;
    }
}

TEST_F(BitmapTest, CopyColorMergesRunsAndReadsBigEndianPixels)
{
    qmtest::RecordingDevice *dev24 = open_recorder(8, 8, qx_dci_rgb(24, 255, 256));
    const byte rgb[] = {0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0xaa, 0xbb, 0xcc};
    log.clear();
    // Pixels take three bytes each, high byte first. The first two are equal and share one fill of
    // width 2; the third starts a new one.
    EXPECT_EQ(qx_default_copy_color(dev24, rgb, 0, 9, 0, 2, 3, 3, 1), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 2 3 2 1 112233\n"
                                   "fill_rectangle 4 3 1 1 aabbcc\n");

    qmtest::RecordingDevice *dev4 = open_recorder(8, 8, qx_dci_gray(4));
    const byte nibbles[] = {0x12, 0x22, 0xf0};
    log.clear();
    // Starting at the second nibble, the pixels are 2, 2, 2, f, 0. The run of 2s crosses a byte
    // boundary, and the 0 is painted like any other colour.
    EXPECT_EQ(qx_default_copy_color(dev4, nibbles, 1, 3, 0, 0, 0, 5, 1), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 3 1 2\n"
                                   "fill_rectangle 3 0 1 1 f\n"
                                   "fill_rectangle 4 0 1 1 0\n");

    // At depth 1 it is the device's copy_mono with colours 0 and 1.
    qmtest::RecordingDevice *dev1 =
        open_recorder(8, 8, qx_dci_black_and_white(), qmtest::rec_copy_mono);
    log.clear();
    // The data offset, raster and position reach copy_mono unchanged. The id, 9, is not part of
    // the log line.
    EXPECT_EQ(qx_default_copy_color(dev1, nibbles, 3, 3, 9, 1, 2, 4, 1), 0);
    EXPECT_EQ(qmtest::joined(log), "copy_mono 3 3 1 2 4 1 0 1\n");
}

// An 8-bit gray device whose rows read back as `row`.
byte g_row[8];
// Gives the same row for any y. It always copies eight bytes, so it suits devices eight pixels
// wide at 8 bits, and the caller's buffer must have room for them.
int row_get_bits(qx_device *, int, byte *data, byte **actual)
{
    std::memcpy(data, g_row, sizeof g_row);
    if (actual)
        *actual = nullptr;
    return 0;
}
// Grows with each decode and is not reset by itself, so a test sets it to 0 just before the call
// it measures.
int g_decodes = 0;
int counting_decode(qx_device *dev, qx_color_index c, qx_color_value out[])
{
    ++g_decodes;
    return qx_default_decode_color(dev, c, out);
}
// Represents only black and white.
qx_color_index two_level_encode(qx_device *, const qx_color_value cv[])
{
    // Looks at the first component only. In-between values get the no-colour index, which makes a
    // partial blend fail to encode.
    return cv[0] == 0 ? 0 : cv[0] == 0xffff ? 0xff : qx_no_color_index;
}

TEST_F(BitmapTest, CopyAlphaBlendsTwoBitAlphaInFifteenths)
{
    qmtest::RecordingDevice *dev = open_recorder(8, 2, qx_dci_gray(8));
    dev->procs.get_bits = row_get_bits;
    dev->procs.decode_color = counting_decode;
    std::memset(g_row, 0, sizeof g_row);
    // Pixel 4 differs from the black around it, so keeping the old pixel can be told from painting
    // black.
    g_row[4] = 0x40;
    log.clear();
    g_decodes = 0;
    // Alpha 0, 1, 2, 3 over black, then 0 over 0x40.
    const byte alpha[2] = {0x1b, 0x00};
    // 0x1b is 00 01 10 11 in binary. Two-bit alphas 1 and 2 count as 5 and 10 fifteenths: 255 x 5
    // / 15 = 85, which is 0x55, and 255 x 10 / 15 = 170, which is 0xaa. Alphas 0 and 3 take the
    // old pixel or the full colour and need no blending.
    EXPECT_EQ(qx_default_copy_alpha(dev, alpha, 0, 2, 0, 0, 0, 5, 1, 0xff, 2), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 1 1 0\n"
                                   "fill_rectangle 1 0 1 1 55\n"  // 5/15 of the way
                                   "fill_rectangle 2 0 1 1 aa\n"  // 10/15
                                   "fill_rectangle 3 0 1 1 ff\n"
                                   "fill_rectangle 4 0 1 1 40\n");  // alpha 0 keeps the pixel
    EXPECT_EQ(g_decodes, 1 + 2) << "the colour once, then only the partly covered pixels";
}

TEST_F(BitmapTest, CopyAlphaBlendsEachPixelOverWhatLiesUnderIt)
{
    qmtest::RecordingDevice *dev = open_recorder(8, 2, qx_dci_gray(8));
    dev->procs.get_bits = row_get_bits;
    dev->procs.decode_color = counting_decode;
    // The same alpha over changing grounds, then over one ground repeated.
    const byte grounds[8] = {0x00, 0x40, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(g_row, grounds, sizeof g_row);
    // Each nibble is a 4-bit alpha of 5, so all eight pixels have the same coverage and any
    // difference in the result comes from the ground.
    const byte alpha[4] = {0x55, 0x55, 0x55, 0x55};
    log.clear();
    g_decodes = 0;
    // Over 0x40 the blend is 64 + 191 x 5 / 15 = 127.67, rounded to 128, or 0x80.
    EXPECT_EQ(qx_default_copy_alpha(dev, alpha, 0, 4, 0, 0, 0, 8, 1, 0xff, 4), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 1 1 55\n"  // 5/15 of 0 .. ff
                                   "fill_rectangle 1 0 1 1 80\n"  // 5/15 of 40 .. ff, rounded
                                   "fill_rectangle 2 0 1 1 55\n"
                                   "fill_rectangle 3 0 1 1 80\n"
                                   "fill_rectangle 4 0 4 1 55\n");
    // One decode is for the drawing colour and five are for pixels 0 to 4. Ground 0 is decoded
    // again at pixel 2 because just the last ground is remembered; pixels 5 to 7 match pixel 4 and
    // reuse its blend.
    EXPECT_EQ(g_decodes, 1 + 5) << "a blend is made again only when the ground changes";
}

TEST_F(BitmapTest, CopyAlphaMovesUnrepresentableBlendsToTheNearerEnd)
{
    qmtest::RecordingDevice *dev = open_recorder(8, 2, qx_dci_gray(8));
    dev->procs.get_bits = row_get_bits;
    // This encoder turns down every gray between the ends, so the blends for 7 and 5 cannot be
    // painted as they are and the alpha has to move until one can.
    dev->procs.encode_color = two_level_encode;
    std::memset(g_row, 0x00, sizeof g_row);
    log.clear();
    // 4-bit alpha 7 (goes 12, 14, 15: the colour) and 5 (goes 2, 1, 0: the old pixel).
    const byte alpha[1] = {0x75};
    // The results are the two ends: 0xff at x = 2 for alpha 7, and the ground's own 0 at x = 3 for
    // alpha 5.
    EXPECT_EQ(qx_default_copy_alpha(dev, alpha, 0, 1, 0, 2, 1, 2, 1, 0xff, 4), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 2 1 1 1 ff\n"
                                   "fill_rectangle 3 1 1 1 0\n");
}

TEST_F(BitmapTest, CopyAlphaRefusesDepthsItCannotPack)
{
    qmtest::RecordingDevice *dev = open_recorder(8, 2, qx_dci_rgb(24, 255, 256));
    // The depth is changed directly on the open device. The alpha depth of 2 is acceptable, so the
    // refusal comes from the 20 alone.
    dev->color_info.depth = 20;
    const byte alpha[1] = {0xff};
    EXPECT_EQ(qx_default_copy_alpha(dev, alpha, 0, 1, 0, 0, 0, 2, 1, 1, 2), qm_error_rangecheck);
    // Back to a depth that works, so that the next refusal is due to the 8-bit alpha and not to
    // the pixels.
    dev->color_info.depth = 24;
    EXPECT_EQ(qx_default_copy_alpha(dev, alpha, 0, 1, 0, 0, 0, 2, 1, 1, 8), qm_error_rangecheck)
        << "alpha of 8 bits";
}

TEST_F(BitmapTest, FillMaskUsesTheColoursMaskedFillOrCopyAlpha)
{
    qmtest::RecordingDevice *dev = open_recorder(8, 8, qx_dci_gray(8), qmtest::rec_copy_alpha);
    // This colour writes its masked fills to the same log as the device, so the log shows which of
    // the two did the drawing.
    qx_device_color lc = devtest::LoggingColor::make(&log);
    lc.colors.pure = 0x77;
    const byte mask[2] = {0xf0, 0x0f};
    log.clear();
    // At depth 1 the colour's own masked fill gets the work, with the operation 0xfc and no
    // inversion. At depth 4 the device's copy_alpha gets it, with the pure value 0x77 as its
    // colour.
    EXPECT_EQ(qx_default_fill_mask(dev, mask, 2, 1, 0, 1, 1, 4, 2, &lc, 1, 0xfc, nullptr), 0);
    EXPECT_EQ(qx_default_fill_mask(dev, mask, 0, 1, 0, 1, 1, 4, 2, &lc, 4, 0xfc, nullptr), 0);
    EXPECT_EQ(qmtest::joined(log), "dc_masked 2 1 1 1 4 2 fc 0\n"
                                   "copy_alpha 0 1 1 1 4 2 77 4\n");
}

TEST_F(BitmapTest, FillMaskWithAClipPathDrawsOnlyInsideIt)
{
    qmtest::RecordingDevice *dev = open_recorder(16, 16, qx_dci_gray(8));
    qx_clip_path *cpath = qx_cpath_alloc(mem(), "test");
    ASSERT_NE(cpath, nullptr);
    // The rectangle is given as left, top, right, bottom: x from 2 up to but not including 5, over
    // the full height.
    ASSERT_EQ(qmtest_clip_set_rects(cpath, {{2, 0, 5, 16}}), 0);
    qx_device_color black = pure(0);
    const byte mask[2] = {0xff, 0xff};
    log.clear();
    // The solid mask covers x 0 to 7 in rows 3 and 4. What is left inside the clip is x 2 to 4, so
    // each row gives one fill of width 3.
    EXPECT_EQ(qx_default_fill_mask(dev, mask, 0, 1, 0, 0, 3, 8, 2, &black, 1, 0xf0, cpath), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 2 3 3 1 0\nfill_rectangle 2 4 3 1 0\n");
    qx_cpath_free(cpath, "test");
}

// A 5 x 3 tile of one-bit rows.
struct Tile {
    byte rows[3][4] = {{0xa8, 0}, {0x70, 0}, {0x08, 0}};  // 10101, 01110, 00001
    // The strip points into this Tile's rows and does not copy them, so the Tile must outlive it.
    // The replicated size equals the tile size, which means the data holds a single copy of the
    // pattern.
    qx_strip_bitmap strip(int shift)
    {
        qx_strip_bitmap s{};
        s.data = &rows[0][0];
        s.raster = 4;
        s.size = {5, 3};
        s.id = 77;
        s.rep_width = 5;
        s.rep_height = 3;
        s.rep_shift = (std::uint16_t)shift;
        s.shift = (std::uint16_t)shift;
        return s;
    }
    // Column 0 is the high bit. There is no range check; callers keep c below 5 and r below 3 by
    // taking remainders.
    bool bit(int c, int r) const { return (rows[r][0] >> (7 - c)) & 1; }
};

TEST_F(BitmapTest, StripTileRepeatsTheTileFromItsPhase)
{
    qmtest::RecordingDevice *dev = open_recorder(40, 40, qx_dci_gray(8));
    Tile tile;
    struct Case {
        // px and py are the phase, added to the device position before the tile is looked up;
        // shift moves the pattern sideways once per band of three rows.
        int x, y, w, h, px, py, shift;
    };
    const Case cases[] = {
        {0, 0, 5, 3, 0, 0, 0},    // exactly one tile
        {3, 1, 2, 2, 1, 1, 0},    // inside one tile
        {2, 1, 17, 2, 3, 0, 0},   // one band of tile rows
        {1, 2, 3, 11, 2, 1, 0},   // one column of tile widths
        {4, 3, 23, 14, 7, 5, 0},  // the general case
        {4, 3, 23, 14, 7, 5, 2},  // shifted by 2 at each band
        {-3, -2, 9, 8, 0, 0, 0},  // cut at the left and top
    };
    for (const Case &c : cases) {
        log.clear();
        const qx_strip_bitmap s = tile.strip(c.shift);
        // Clear bits are transparent here, so the log holds set pixels only and can be compared
        // with the model below.
        ASSERT_EQ(qx_default_strip_tile_rectangle(dev, &s, c.x, c.y, c.w, c.h, qx_no_color_index, 1,
                                                  c.px, c.py),
                  0);
        // A multiset counts repeats, so a pixel painted twice by overlapping pieces fails the
        // comparison even if its colour is right.
        Pixels expect;
        // Pixels left of or above the device are never drawn, so the model starts at 0. No case
        // reaches the right or bottom edge of the 40 x 40 device, so the far ends need no limit.
        for (int Y = std::max(c.y, 0); Y < c.y + c.h; ++Y)
            for (int X = std::max(c.x, 0); X < c.x + c.w; ++X) {
                const int ty = (Y + c.py) % 3;
                // With phase (7, 5) and shift 2, pixel (8, 3) is in band 8 / 3 = 2 and row 8 % 3 =
                // 2. Its column is (8 + 7 + 2 x 2) % 5 = 4, the set bit of 00001, so it is
                // painted.
                const int tx = (X + c.px + (c.shift ? (Y + c.py) / 3 * c.shift : 0)) % 5;
                if (tile.bit(tx, ty))
                    expect.insert({X, Y});
            }
        EXPECT_EQ(painted(log), expect)
            << c.x << "," << c.y << " " << c.w << "x" << c.h << " shift " << c.shift;
    }
}

TEST_F(BitmapTest, StripTileGivesTheIdOnlyToWholeTiles)
{
    qmtest::RecordingDevice *dev = open_recorder(40, 40, qx_dci_gray(8), qmtest::rec_copy_mono);
    Tile tile;
    const qx_strip_bitmap s = tile.strip(0);
    // Ids are not logged: whole-tile pieces are recognisable by size 5 x 3.
    log.clear();
    // With phase 2 the first piece starts at tile column 2 and is 3 wide, then comes a whole tile
    // of 5, then the 4 that remain of the width of 12.
    ASSERT_EQ(qx_default_strip_tile_rectangle(dev, &s, 0, 0, 12, 3, 0, 1, 2, 0), 0);
    EXPECT_EQ(qmtest::joined(log), "copy_mono 2 4 0 0 3 3 0 1\n"
                                   "copy_mono 0 4 3 0 5 3 0 1\n"
                                   "copy_mono 0 4 8 0 4 3 0 1\n");

    EXPECT_EQ(qx_default_tile_rectangle(dev, &s, 0, 0, 1, 1, 0, 1, 0, 0), 0)
        << "a tile is an unshifted strip";
    qx_strip_bitmap bad = s;
    // Changed on a copy, so s stays usable. A replicated width of 0 gives an error and not an
    // empty success.
    bad.rep_width = 0;
    EXPECT_EQ(qx_default_strip_tile_rectangle(dev, &bad, 0, 0, 4, 4, 0, 1, 0, 0),
              qm_error_unregistered);
}

int g_tile_calls = 0;
// A device tile procedure that hands everything back to strip_tile_rectangle.
int bouncing_tile(qx_device *dev, const qm_tile_bitmap *tile, int x, int y, int w, int h,
                  qx_color_index c0, qx_color_index c1, int px, int py)
{
    // Counts the entries, so that a loop between the two tile procedures would show as more than
    // one.
    ++g_tile_calls;
    const qx_strip_bitmap s = qx_strip_of_tile(*tile);
    return dev->procs.strip_tile_rectangle(dev, &s, x, y, w, h, c0, c1, px, py);
}

TEST_F(BitmapTest, ADeviceTileProcedureThatComesBackCannotLoop)
{
    qmtest::RecordingDevice *dev = open_recorder(20, 20, qx_dci_gray(8), qmtest::rec_copy_mono);
    // The default may pass work to the device's tile_rectangle, and this one passes it back
    // through strip_tile_rectangle. Unless the default takes the slot out of use during its call,
    // the two would call each other without end.
    dev->procs.tile_rectangle = bouncing_tile;
    Tile tile;
    const qx_strip_bitmap s = tile.strip(0);
    g_tile_calls = 0;
    log.clear();
    EXPECT_EQ(qx_default_strip_tile_rectangle(dev, &s, 0, 0, 5, 3, 0, 1, 0, 0), 0);
    EXPECT_EQ(g_tile_calls, 1);
    // The tile is copied once, by the inner call; the outer one does not draw it again.
    EXPECT_EQ(qmtest::joined(log), "copy_mono 0 4 0 0 5 3 0 1\n");
    EXPECT_EQ(dev->procs.tile_rectangle, bouncing_tile) << "restored";
}

TEST_F(BitmapTest, UnsupportedSlotsAnswerUnknownerror)
{
    qmtest::RecordingDevice *dev = open_recorder(4, 4, qx_dci_gray(8));
    // These calls fail by design, whatever they are given: the area is not empty, and the null
    // data is no obstacle to getting the error back.
    EXPECT_EQ(qx_no_copy_alpha(dev, nullptr, 0, 0, 0, 0, 0, 1, 1, 0, 2), qm_error_unknownerror);
    EXPECT_EQ(
        qx_no_copy_rop(dev, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 1, 1, 0, 0, 0xcc),
        qm_error_unknownerror);
    EXPECT_EQ(qx_no_strip_copy_rop(dev, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 1, 1, 0,
                                   0, 0xcc),
              qm_error_unknownerror);
}

// Records the alignment of the data each copy_color call receives, then
// draws through the default.
int aligned_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                       int x, int y, int w, int h)
{
    // The low two bits of the address must be zero, meaning a multiple of 4. The raster is not
    // checked, and drawing goes on through the default so that the pixels can be compared too.
    EXPECT_EQ((std::uintptr_t)data & 3, 0u);
    return qx_default_copy_color(dev, data, data_x, raster, id, x, y, w, h);
}
int aligned_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                      int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    // The same check for one-bit data; the default then draws from the pointer and data_x exactly
    // as received.
    EXPECT_EQ((std::uintptr_t)data & 3, 0u);
    return qx_default_copy_mono(dev, data, data_x, raster, id, x, y, w, h, zero, one);
}

TEST_F(BitmapTest, UnalignedColorAt24BitsDrawsEveryRowUnshifted)
{
    qmtest::RecordingDevice *dev = open_recorder(8, 8, qx_dci_rgb(24, 255, 256));
    dev->procs.copy_color = aligned_copy_color;
    // Three rows of two pixels, 10 bytes apart (2 bytes past a multiple of 4,
    // less than a pixel), starting at every remainder mod 4.
    for (int start = 0; start < 4; ++start) {
        // The buffer is aligned and 32 is a multiple of 4, so start is exactly the remainder of
        // the data's address. The 32 bytes in front leave room for reads that begin before the
        // data.
        alignas(4) byte buf[96] = {};
        byte *data = buf + 32 + start;
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 6; ++i)
                data[r * 10 + i] = (byte)(0x10 * (r + 1) + i);
        log.clear();
        // The raster of 10 changes the alignment from row to row: with start 1 the rows begin at
        // remainders 1, 3 and 1. One correction for the whole bitmap is therefore not enough.
        EXPECT_EQ(qx_copy_color_unaligned(dev, data, 0, 10, 0, 1, 1, 2, 3), 0);
        EXPECT_EQ(qmtest::joined(log), "fill_rectangle 1 1 1 1 101112\n"
                                       "fill_rectangle 2 1 1 1 131415\n"
                                       "fill_rectangle 1 2 1 1 202122\n"
                                       "fill_rectangle 2 2 1 1 232425\n"
                                       "fill_rectangle 1 3 1 1 303132\n"
                                       "fill_rectangle 2 3 1 1 333435\n")
            << "start remainder " << start;
    }
}

TEST_F(BitmapTest, UnalignedMonoMovesTheDataBackByWholeBytes)
{
    qmtest::RecordingDevice *dev = open_recorder(16, 8, qx_dci_gray(8));
    dev->procs.copy_mono = aligned_copy_mono;
    alignas(4) byte buf[16] = {};
    // Three bytes past an aligned address. Seen from buf, pixel 0 of row 0 is at bit 24, and row
    // 1, three bytes further on, starts at remainder 2.
    byte *data = buf + 3;
    data[0] = 0x80;  // row 0: pixel 0
    data[3] = 0x01;  // row 1 (raster 3): pixel 7
    log.clear();
    // Clear bits are transparent, so the two set pixels, at opposite ends of their rows, are all
    // that is drawn. An error in the bit offset would move or lose one of them.
    EXPECT_EQ(qx_copy_mono_unaligned(dev, data, 0, 3, 0, 0, 0, 8, 2, qx_no_color_index, 0xff), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 1 1 ff\n"
                                   "fill_rectangle 7 1 1 1 ff\n");
}

}  // namespace
