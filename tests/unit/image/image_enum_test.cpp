// The default ImageType 1 enumerator: set-up (matrix, origin, maps, decode,
// unpacker choice, the black-and-white mask shortcut), unpacking, the row
// loop with clipping and resumption after a failed render, and the run
// renderer of class 3.
#include <random>
#include <set>

#include "device/draw_fixture.h"
#include "device/rop.h"
#include "image/image_clues.h"
#include "image/image_enum_default.h"
#include "image/image_fixture.h"
#include "image/image_unpack.h"

namespace {

using imagetest::ImageTest;
using Bytes = std::vector<byte>;

struct EnumTest : ImageTest {
    qx_device *dev = nullptr;
    void SetUp() override
    {
        ImageTest::SetUp();
        dev = set_gray_device(32, 32);
        // Installing the device may already have logged calls; the tests compare only what an
        // image paints.
        log.clear();
    }
    // Begins the image in the matrix (the CTM when none).
    int begin(const qm_image1_t &im, qx_image_enum **ppenum, const qm_matrix *pmat = nullptr,
              const qx_device_color *pdc = nullptr)
    {
        // The colour for images whose test gives none: index 0, which is black on this device.
        qx_device_color black;
        set_nonclient_dev_color(&black, 0);
        qx_image_enum_common_t *info = nullptr;
        const int code =
            qx_begin_image1(dev, pgs, pmat, &im, nullptr, pdc ? pdc : &black, nullptr, mem, &info);
        *ppenum = static_cast<qx_image_enum *>(info);
        return code;
    }
    // Begins and ends a gray image once, so that the colour links it needs
    // are in the cache before a test counts blocks.
    void warm()
    {
        qx_image_enum *penum = nullptr;
        ASSERT_EQ(begin(image(gray(), 2, 2, 8), &penum), 0);
        ASSERT_EQ(qx_image1_end_image(penum, false), 0);
    }
    // Feeds chunky data from data x 0. As with qx_image1_plane_data, 0 means that more rows are
    // expected, 1 that the image is complete and a negative value an error.
    int rows(qx_image_enum *penum, const byte *data, uint raster, int height, int *used)
    {
        const qx_image_plane_t plane{data, 0, raster};
        return qx_image1_plane_data(penum, &plane, height, used);
    }
};

TEST_F(EnumTest, OriginIsTheFloorOfANegativeTranslation)
{
    // Fixed numbers have 8 fraction bits. -2.3 x 256 is -588.8, which rounds down to -589, where
    // cutting off the fraction would give -588. 5.5 x 256 is exactly 1408.
    const qm_matrix m{1, 0, 0, 1, -2.3f, 5.5f};
    qm_image1_t im = image(gray(), 4, 2, 8);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum, &m), 0);
    EXPECT_EQ(penum->cur.x, -589) << "floor(-2.3 x 256), not -588";
    EXPECT_EQ(penum->cur.y, 1408);
    EXPECT_EQ(penum->posture, image_portrait);
    EXPECT_EQ(penum->render, image_render_mono);
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, ThinImagesAreCentredOnAPixelCentre)
{
    // One sample half a pixel wide from x 3.1: moved to cover 3.25 .. 3.75.
    const qm_matrix m{0.5f, 0, 0, 4, 3.1f, 0};
    qm_image1_t im = image(gray(), 1, 2, 8);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum, &m), 0);
    // 832 is 3.25 x 256. The sample covered 3.1 to 3.6, and centred on 3.5 it starts at 3.25, so
    // it is sure to hold the centre of pixel 3.
    EXPECT_EQ(penum->cur.x, 832);
    EXPECT_EQ(penum->cur.y, 0) << "the image is 8 pixels high: y stays";
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, SingularImageMatrixUnderAnotherCtmIsUndefinedresult)
{
    set_matrix(2, 0, 0, 2, 0, 0);
    qm_image1_t im = image(gray(), 4, 2, 8);
    // The determinant is 1 x 4 - 2 x 2 = 0, so there is no inverse to combine with the CTM.
    im.ImageMatrix = qm_matrix{1, 2, 2, 4, 0, 0};
    qx_image_enum *penum = nullptr;
    const long before = memory.live();
    // The error comes up after memory has been taken, so the failing path has to give it all back.
    EXPECT_EQ(begin(im, &penum), qm_error_undefinedresult);
    EXPECT_EQ(memory.live(), before) << "the enumerator is freed";
}

TEST_F(EnumTest, RefusedDescriptions)
{
    struct Case {
        const char *what;
        qm_image1_t im;
        int code;
    };
    qm_image1_t equal_decode = mask(4, 4, true);
    // With both ends equal, Decode does not say which of the two sample values paints.
    equal_decode.Decode[0] = equal_decode.Decode[1] = 0.5f;
    qm_image1_t deep_mask = mask(4, 4, true);
    deep_mask.BitsPerComponent = 8;
    qm_image1_t negative = image(gray(), -1, 4, 8);
    qm_image1_t odd_depth = image(gray(), 4, 4, 3);
    qm_image1_t planar16 = image(cmyk(), 4, 4, 4);
    planar16.format = 2;  // 16 one-bit planes, one more than an enumerator holds
    const Case cases[] = {
        {"mask with Decode [0.5 0.5]", equal_decode, qm_error_rangecheck},
        {"8-bit mask", deep_mask, qm_error_rangecheck},
        {"negative width", negative, qm_error_rangecheck},
        {"3 bits", odd_depth, qm_error_rangecheck},
        {"bit-planar, 16 planes", planar16, qm_error_rangecheck},
    };
    // Colour links made by the first image stay in the cache. Without this they would be counted
    // below as blocks left behind.
    warm();
    for (const Case &c : cases) {
        qx_image_enum *penum = nullptr;
        // Taken anew for each case, so that a leak is reported against the description that caused
        // it.
        const long before = memory.live();
        EXPECT_EQ(begin(c.im, &penum), c.code) << c.what;
        EXPECT_EQ(memory.live(), before) << c.what << ": nothing left allocated";
    }
}

TEST_F(EnumTest, DecodeHalfKeepsTheIdentityTableAndComputes)
{
    // Decode 0 to 0.5 is neither the identity nor its inverse, so it cannot be built into the
    // table of samples.
    qm_image1_t im = image(gray(), 4, 1, 8, {0, 0.5f});
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum), 0);
    const qx_sample_map &m = penum->map[0];
    EXPECT_EQ(m.table.lookup8[0], 0);
    EXPECT_EQ(m.table.lookup8[128], 128);
    EXPECT_EQ(m.table.lookup8[255], 255);
    // The samples pass through the table unchanged and are decoded afterwards as base + sample x
    // factor. 255 x 0.5 / 255 gives the upper end, 0.5.
    EXPECT_EQ(m.decoding, sd_compute);
    EXPECT_EQ(qx_decode_base(m), 0.0f);
    EXPECT_FLOAT_EQ(m.decode_factor, 0.5f / 255);
    EXPECT_FALSE(penum->device_color);
    // Sample 255 maps to gray 0.5: the one colour is the device's 0x7f or 0x80.
    EXPECT_TRUE(qx_dc_is_pure(penum->icolor1));
    // Half of 255 is 127.5, so a tolerance of 1 admits both 127 and 128.
    EXPECT_NEAR((double)penum->icolor1->colors.pure, 127.5, 1.0);
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, InvertedOneBitGrayUsesTheInvertedTable)
{
    qm_image1_t im = image(gray(), 8, 1, 1, {1, 0});
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum), 0);
    // 64 bytes are the whole table: 16 nibble values with four output bytes each.
    EXPECT_EQ(std::memcmp(penum->map[0].table.lookup4x1to32, lookup4x1to32_inverted, 64), 0);
    // The inversion is already in the table. Decoding once more would undo it.
    EXPECT_EQ(penum->map[0].decoding, sd_none);
    EXPECT_TRUE(penum->map[0].inverted);
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, OperationEightyEightMakesABlackMaskOfTheZeroSamples)
{
    // 0x88 is source AND destination. White samples leave the page as it is and black ones clear
    // it, which is the same as painting black through the zero samples.
    ASSERT_EQ(qm_set_logical_op(pgs, 0x88), 0);
    qm_image1_t im = image(gray(), 8, 1, 1);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    const qm_matrix m = im.ImageMatrix;
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum, &m), 0);
    EXPECT_TRUE(penum->masked);
    EXPECT_EQ(penum->use_rop, 0) << "painted with 0xf0";
    // In a mask the samples that paint must unpack as set, and here these are the zeros, hence the
    // inverted table.
    EXPECT_EQ(std::memcmp(penum->map[0].table.lookup4x1to32, lookup4x1to32_inverted, 64), 0);
    ASSERT_TRUE(qx_dc_is_pure(penum->icolor1));
    EXPECT_EQ(penum->icolor1->colors.pure, 0u) << "black";
    // An index of all ones stands for no colour, so the one samples paint nothing.
    EXPECT_EQ(penum->icolor0->colors.pure, ~(qx_color_index)0) << "the empty colour";
    const byte row[1] = {0x0f};  // samples 0-3 are 0
    int used = 0;
    log.clear();
    EXPECT_EQ(rows(penum, row, 1, 1, &used), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 4 1 0\n");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, InterleavedUnpackerOnlyForDifferingDecodePairs)
{
    // Only the fields that the choice depends on are set; no image is begun.
    qx_image_enum e{};
    e.bps = 8;
    e.num_planes = 1;
    // 24 bits at 8 bits a sample make three components in the one plane.
    e.plane_depths[0] = 24;
    // The second array inverts the middle component only, so one table cannot serve all three.
    const float same[6] = {0, 1, 0, 1, 0, 1}, differ[6] = {0, 1, 1, 0, 0, 1};
    EXPECT_EQ(qx_image_select_unpack(&e, same), sample_unpack_8);
    EXPECT_EQ(qx_image_select_unpack(&e, differ), sample_unpack_8_interleaved);
    // At a depth of 8 only the first pair of the array applies, and the pairs that differ no
    // longer matter.
    e.plane_depths[0] = 8;
    EXPECT_EQ(qx_image_select_unpack(&e, differ), sample_unpack_8) << "one component";
    e.bps = 12;
    e.plane_depths[0] = 12;
    EXPECT_EQ(qx_image_select_unpack(&e, same), sample_unpack_12);
    e.bps = 16;
    e.plane_depths[0] = 48;
    EXPECT_EQ(qx_image_select_unpack(&e, differ), sample_unpack_16)
        << "16-bit samples are two bytes apart in every arrangement";
}

// ---- Unpacking ------------------------------------------------------------------

qx_sample_map identity_1bit()
{
    // The table covers 4 samples per entry, so all of its 64 bytes must be copied.
    qx_sample_map m{};
    std::memcpy(m.table.lookup4x1to32, lookup4x1to32_identity, 64);
    return m;
}

TEST(Unpack, OneBitBytesExpandThroughTheNibbleTable)
{
    const qx_sample_map m = identity_1bit();
    const byte data[2] = {0xa5, 0x0f};
    byte out[16] = {};
    // Begins at a value that the unpacker must replace.
    int data_x = -1;
    // The arguments after the output are the data x, the number of input bytes, the maps, the
    // distance between output samples and the number of components. 0xa5 is 1010 0101, one output
    // byte for each bit.
    EXPECT_EQ(sample_unpack_1(out, &data_x, data, 0, 1, &m, 1, 1), out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0xff, 0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0xff}));
    EXPECT_EQ(data_x, 0);
    // Data x 13 starts at byte 1, sample 13 being output sample 5.
    std::memset(out, 0x55, sizeof out);
    // The 2 counts input bytes from the start of the row. Sample 13 lies in byte 1, so byte 0 is
    // skipped, just one byte is unpacked, and data x becomes 13 - 8 = 5.
    sample_unpack_1(out, &data_x, data, 13, 2, &m, 1, 1);
    EXPECT_EQ(data_x, 5);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}));
    EXPECT_EQ(out[8], 0x55) << "only the bytes of one input byte";
}

TEST_F(EnumTest, TwoBitSamplesThroughTheImageMap)
{
    qm_image1_t im = image(gray(), 4, 1, 2);
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum), 0);
    // 0x1b is 00 01 10 11, all four sample values in order. Two bits are scaled by 85, so that 3
    // becomes 255.
    const byte data[1] = {0x1b};
    byte out[8] = {};
    int data_x;
    penum->unpack(out, &data_x, data, 0, 1, &penum->map[0], 1, 1);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 85, 170, 255}));
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, EightBitIdentityRowIsReturnedInPlaceAndInvertedIsCopied)
{
    const byte data[4] = {0, 10, 200, 255};
    for (bool inverted : {false, true}) {
        qm_image1_t im =
            image(gray(), 4, 1, 8, inverted ? std::vector<float>{1, 0} : std::vector<float>{0, 1});
        qx_image_enum *penum = nullptr;
        ASSERT_EQ(begin(im, &penum), 0);
        int data_x = -1;
        // Callers must read from the returned pointer, not from the buffer they passed: with an
        // identity map the buffer is not written at all.
        const byte *row = penum->unpack(penum->buffer, &data_x, data, 1, 4, &penum->map[0], 1, 1);
        if (!inverted) {
            EXPECT_EQ(row, data + 1) << "no copy";
        } else {
            EXPECT_EQ(row, penum->buffer);
            // 255 less each of 10, 200 and 255. Data x 1 leaves out the first sample.
            EXPECT_EQ(Bytes(row, row + 3), (Bytes{245, 55, 0}));
        }
        // The returned pointer already points past the skipped sample, so nothing remains to be
        // skipped.
        EXPECT_EQ(data_x, 0);
        EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    }
}

TEST(Unpack, InterleavedFormsInvertOnlyTheirComponent)
{
    qx_sample_map maps[3] = {identity_1bit(), identity_1bit(), identity_1bit()};
    // Only the second of the three components is inverted.
    std::memcpy(maps[1].table.lookup4x1to32, lookup4x1to32_inverted, 64);
    const byte ones[2] = {0xff, 0xff};
    byte out[16];
    int data_x;
    // With three components the maps take turns sample by sample. 16 is not a multiple of 3, so
    // the pattern runs on across the byte boundary, where a unpacker restarting at each byte would
    // go wrong.
    sample_unpack_1_interleaved(out, &data_x, ones, 0, 2, maps, 1, 3);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(out[k], k % 3 == 1 ? 0x00 : 0xff) << k;

    qx_sample_map m4[3] = {};
    // A 4-bit sample is scaled by 17, which takes 15 to 255.
    for (qx_sample_map &m : m4)
        for (int v = 0; v < 16; ++v)
            m.table.lookup8[v] = (byte)(v * 17);
    for (int v = 0; v < 16; ++v)
        m4[1].table.lookup8[v] = (byte)(255 - v * 17);
    // The nibbles are 1 to 6. Samples 2 and 5 belong to the inverted component and become 255 - 34
    // = 221 and 255 - 85 = 170.
    const byte nibbles[3] = {0x12, 0x34, 0x56};
    sample_unpack_4_interleaved(out, &data_x, nibbles, 0, 3, m4, 1, 3);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{17, 255 - 34, 51, 68, 255 - 85, 102}));
}

// ---- The row loop ----------------------------------------------------------------

struct RowLog {
    std::vector<std::string> calls;
    int fail_once_after = -1;  // pixels drawn before failing once
};
// A render procedure has no argument for a test's own data, so the log is reached through this
// pointer. Each test sets it before the first row and clears it at the end.
RowLog *g_rows = nullptr;

// Takes the place of a renderer, recording the part of the row it is given, the device rows it
// covers and the x of its first pixel in fixed units.
int logging_render(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h, qx_device *)
{
    char line[128];
    std::snprintf(line, sizeof line, "x %d w %u h %d row %d+%d pixel0 %d first %d", data_x, w, h,
                  penum->yci, penum->hci, penum->dda.pixel0.x.Q,
                  buffer != nullptr ? buffer[data_x] : -1);
    g_rows->calls.push_back(line);
    // A flush has height 0 and must not use up the planned failure.
    if (h > 0 && g_rows->fail_once_after >= 0) {
        // A renderer that fails leaves the number of samples it has drawn here. The row loop reads
        // it when the same row is offered again.
        penum->used_x = g_rows->fail_once_after;
        // Cleared before returning, so the second attempt succeeds.
        g_rows->fail_once_after = -1;
        return qm_error_ioerror;
    }
    return 1;
}

// A row's data x skips whole pixels, whatever the pixel's size: the image
// painted from data x d paints as the same samples packed from the row's
// start (a data x taken as a count of single samples shifted multi-component
// rows by part of a pixel and mixed up their components).
TEST_F(EnumTest, DataXSkipsWholePixels)
{
    struct Case {
        int ncomp, bpc, format;  // format 0 chunky, 1 a plane per component
    };
    const Case cases[] = {{1, 1, 0}, {1, 4, 0}, {1, 12, 0}, {3, 1, 0},  {3, 2, 0},
                          {3, 4, 0}, {3, 8, 0}, {3, 12, 0}, {3, 16, 0}, {4, 1, 0},
                          {4, 2, 0}, {4, 4, 0}, {4, 12, 0}, {3, 4, 1},  {4, 12, 1}};
    // A fixed seed gives the same samples in every run, so a failure can be repeated.
    std::mt19937 rng(71);
    const int w = 7;
    for (const Case &c : cases) {
        // The device has as many components as the image.
        dev = set_linear_device(c.ncomp == 1   ? qx_dci_gray(8)
                                : c.ncomp == 3 ? qx_dci_rgb(24, 255, 256)
                                               : qx_dci_cmyk(32, 255, 256),
                                2 * w, 2);
        qm_color_space *pcs = c.ncomp == 1 ? gray() : c.ncomp == 3 ? rgb() : cmyk();
        const int nplanes = c.format == 1 ? c.ncomp : 1;
        // All components for chunky data, one for planar data. This is the step by which a data x
        // of one pixel moves within a plane.
        const int per_plane = c.ncomp / nplanes;  // components a pixel has in a plane
        // Held in chunky order for both formats; pack picks out what belongs to its plane.
        std::vector<uint> samples((size_t)w * c.ncomp);
        for (uint &v : samples)
            v = rng() & ((1u << c.bpc) - 1);
        // The row's planes with the pixels from pixel d on.
        auto pack = [&](int d, int plane) {
            // The bits are rounded up to bytes. For d = 1 with three 4-bit components, 8 pixels
            // take 96 bits = 12 bytes, and one spare byte follows. The first d pixels stay 0, so
            // using them by mistake would change the picture.
            Bytes row((size_t)((d + w) * per_plane * c.bpc + 7) / 8 + 1);
            for (int px = 0; px < w; ++px)
                for (int k = 0; k < per_plane; ++k) {
                    const uint v = samples[(size_t)px * c.ncomp + plane * per_plane + k];
                    // Position of the sample in bits. At 12 bits and data x 1 a single component
                    // starts at bit 12, in the middle of byte 1.
                    const long at = ((long)(d + px) * per_plane + k) * c.bpc;
                    // The highest bit goes first. Bits are placed one at a time because a 12-bit
                    // sample crosses a byte boundary.
                    for (int b = 0; b < c.bpc; ++b)
                        if ((v >> (c.bpc - 1 - b)) & 1)
                            row[(size_t)(at + b) / 8] |= (byte)(0x80 >> ((at + b) % 8));
                }
            return row;
        };
        auto paint = [&](int d) {
            qm_image1_t im = image(pcs, w, 1, c.bpc);
            im.format = (qm_image_format_t)c.format;
            im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
            const qm_matrix m{2, 0, 0, 2, 0, 0};
            qx_image_enum *penum = nullptr;
            EXPECT_EQ(begin(im, &penum, &m), 0);
            if (penum == nullptr)
                return std::string();
            std::vector<Bytes> rows;
            qx_image_plane_t planes[4];
            for (int p = 0; p < nplanes; ++p) {
                rows.push_back(pack(d, p));
                // The pointer stays valid when rows grows: its elements are moved, and a moved
                // vector keeps its storage.
                planes[p] = {rows.back().data(), d, (uint)rows.back().size()};
            }
            log.clear();
            int used = 0;
            EXPECT_EQ(qx_image1_plane_data(penum, planes, 1, &used), 1);
            // Ended with drawing allowed, so that anything the renderer still holds is in the log
            // before it is compared.
            EXPECT_EQ(qx_image1_end_image(penum, true), 0);
            return qmtest::joined(log);
        };
        const std::string want = paint(0);
        // Two empty logs would be equal as well, so the reference must have painted something.
        EXPECT_NE(want, "");
        // Up to 9, which takes even 1-bit samples past a whole byte and covers every start within
        // a byte.
        for (int d = 1; d <= 9; ++d)
            EXPECT_EQ(paint(d), want) << c.ncomp << " components of " << c.bpc << " bits, format "
                                      << c.format << ", data x " << d;
    }
}

TEST_F(EnumTest, FailedRenderResumesAtTheFirstUndrawnSample)
{
    RowLog rl;
    g_rows = &rl;
    // Each sample is two pixels wide, so counts of samples and of pixels cannot be confused
    // unnoticed.
    const qm_matrix m{2, 0, 0, 1, 0, 0};
    qm_image1_t im = image(gray(), 16, 2, 8);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum, &m), 0);
    // Exchanged after the set-up, which has by then chosen the unpacker and the clipping for a
    // normal image.
    penum->render = logging_render;
    Bytes data(32);
    for (int i = 0; i < 32; ++i)
        data[i] = (byte)i;
    rl.fail_once_after = 10;
    int used = -1;
    // Row 0 fails after 10 samples, so row 1 is not tried.
    EXPECT_EQ(rows(penum, data.data(), 16, 2, &used), qm_error_ioerror);
    EXPECT_EQ(used, 0) << "the failed row is not counted";
    EXPECT_EQ(penum->used_x, 10);
    // Since no row was counted, the caller passes the same data again. Samples 0 to 9 must not be
    // drawn twice.
    EXPECT_EQ(rows(penum, data.data(), 16, 2, &used), 1);
    EXPECT_EQ(used, 2);
    ASSERT_GE(rl.calls.size(), 3u);
    EXPECT_EQ(rl.calls[0], "x 0 w 16 h 1 row 0+1 pixel0 0 first 0");
    // 10 samples x 2 pixels x 256 = 5120, and the remaining width is 16 - 10 = 6.
    EXPECT_EQ(rl.calls[1], "x 10 w 6 h 1 row 0+1 pixel0 5120 first 10")
        << "10 samples on, the first pixel 10 steps of 2 pixels further";
    // Row 1 begins at sample 0 again: the offset applied to the interrupted row alone.
    EXPECT_EQ(rl.calls[2], "x 0 w 16 h 1 row 1+1 pixel0 0 first 16");
    g_rows = nullptr;
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, RowsOutsideTheClipBoxAreSkippedAndPlacementStaysExact)
{
    RowLog rl;
    g_rows = &rl;
    // 3 rows of 1.5 pixels from y = -3: rows 0 and 1 lie above the device.
    const qm_matrix m{1, 0, 0, 1.5f, 0.25f, -3};
    qm_image1_t im = image(gray(), 4, 4, 8);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum, &m), 0);
    penum->render = logging_render;
    Bytes data(16, 7);
    int used = -1;
    // With no rows offered the image is not complete either, so the result is 0 and there is no
    // flush.
    EXPECT_EQ(rows(penum, data.data(), 4, 0, &used), 0);
    EXPECT_EQ(used, 0);
    EXPECT_TRUE(rl.calls.empty()) << "height 0 draws nothing";
    // The data hold four rows while nine are announced. Taking more than the image has left would
    // read past their end.
    EXPECT_EQ(rows(penum, data.data(), 4, 9, &used), 1) << "only the remaining rows are taken";
    EXPECT_EQ(used, 4);
    // Row 2 covers y 0 .. 1.5, row 3 1.5 .. 3; the flush has no rows.
    // pixround puts y 1.5 on pixel row 1.
    const std::vector<std::string> want = {"x 0 w 4 h 1 row 0+1 pixel0 64 first 7",
                                           "x 0 w 4 h 1 row 1+2 pixel0 64 first 7",
                                           "x 0 w 4 h 0 row 3+0 pixel0 64 first -1"};
    // The skipped rows cause no call, yet they count as used. Row 3 takes pixel rows 1 and 2,
    // because their centres 1.5 and 2.5 lie from 1.5 up to 3.
    EXPECT_EQ(rl.calls, want);
    // 768 is 3 x 256, the lower edge of row 3. Had the skipped rows not moved the strip, it would
    // end at another place.
    EXPECT_EQ(penum->prev.y, 768) << "the strip followed the skipped rows";
    g_rows = nullptr;
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, EndWithoutDrawLastFreesEverythingWithoutRendering)
{
    RowLog rl;
    g_rows = &rl;
    // Fills the colour cache first, so that the count of blocks before and after can be equal.
    warm();
    const qm_image1_t im = image(gray(), 4, 4, 8);
    const long before = memory.live();
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum), 0);
    EXPECT_GT(memory.live(), before);
    penum->render = logging_render;
    // With false, not even the flush reaches the renderer; the enumerator and its buffers are just
    // freed.
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    EXPECT_TRUE(rl.calls.empty());
    EXPECT_EQ(memory.live(), before);
    g_rows = nullptr;
}

// ---- Runs --------------------------------------------------------------------------

TEST_F(EnumTest, RunsOfEqualSamplesPaintOneRectangleEach)
{
    struct Case {
        const char *what;
        // Chooses between a 1-bit mask painted in black and an 8-bit gray image.
        bool is_mask;
        Bytes row;
        // The calls expected on the device. At two pixels a sample, a run of 3 samples is 6 pixels
        // wide, and the next one begins at x 6.
        const char *expect;
    };
    const Case cases[] = {
        {"equal samples",
         false,
         {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40},
         "fill_rectangle 0 0 16 2 40\n"},
        {"two runs",
         false,
         {0, 0, 0, 255, 255, 255, 255, 255},
         "fill_rectangle 0 0 6 2 0\nfill_rectangle 6 0 10 2 ff\n"},
        {"mask of zeros", true, {0x00}, ""},
        // A 1-bit mask is a bitmap, copied to each device row it covers.
        {"mask of ones", true, {0xff}, "fill_rectangle 0 0 16 1 0\nfill_rectangle 0 1 16 1 0\n"},
    };
    const qm_matrix m{2, 0, 0, 2, 0, 0};
    for (const Case &c : cases) {
        qm_image1_t im = c.is_mask ? mask(8, 1, true) : image(gray(), 8, 1, 8);
        im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
        qx_image_enum *penum = nullptr;
        ASSERT_EQ(begin(im, &penum, &m), 0) << c.what;
        log.clear();
        int used;
        // The image has a single row, so this call already completes it, and whatever is painted
        // is in the log before the end.
        EXPECT_EQ(rows(penum, c.row.data(), (uint)c.row.size(), 1, &used), 1) << c.what;
        EXPECT_EQ(qmtest::joined(log), c.expect) << c.what;
        EXPECT_EQ(qx_image1_end_image(penum, false), 0);
    }
}

TEST_F(EnumTest, MirroredMaskRunsKeepTheirAdjustOnTheOuterSides)
{
    // x runs backwards from 16: sample n covers 16 - n down to 15 - n.
    const qm_matrix m{-1, 0, 0, 1, 16, 0};
    qm_image1_t im = mask(8, 1, true, true);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum, &m), 0);
    // A quarter of a pixel, 256 / 4, on each side.
    EXPECT_EQ(penum->adjust, 64);
    log.clear();
    const byte row[1] = {0x3c};  // samples 2-5
    int used;
    EXPECT_EQ(rows(penum, row, 1, 1, &used), 1);
    // Samples 2-5 cover x 14 .. 10, widened a quarter pixel on each side.
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 10 0 4 1 0\n");
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, ColourKeyCoveringZeroLeavesZeroSamplesUntouched)
{
    qm_image1_t im = image(gray(), 4, 1, 4);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    const qm_matrix m = im.ImageMatrix;
    qx_image_enum *penum = nullptr;
    // Allocated apart from the set-up, because the colour key has to be in the enumerator before
    // qx_image_enum_begin scales it and picks the colours.
    ASSERT_EQ(qx_image_enum_alloc(&im, nullptr, mem, &penum), 0);
    penum->alpha = 0;
    penum->masked = false;
    penum->use_mask_color = true;
    // The range has both ends included: the samples 0 and 1 do not paint.
    penum->mask_color.values[0] = 0;
    penum->mask_color.values[1] = 1;
    ASSERT_EQ(qx_image_enum_begin(dev, pgs, &m, &im, nullptr, nullptr, mem, penum), 0);
    // Samples are compared after unpacking, where 4-bit values are multiplied by 17. The upper end
    // must be scaled alike, or sample 1, by then 17, would be painted.
    EXPECT_EQ(penum->mask_color.values[1], 17u) << "scaled to the unpacked samples";
    // Zero is inside the key, so its colour is the one that paints nothing.
    EXPECT_EQ(penum->icolor0->type, qx_dc_type_null);
    log.clear();
    const byte row[2] = {0x00, 0xf2};  // 0, 0, 15, 2
    int used;
    EXPECT_EQ(rows(penum, row, 2, 1, &used), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 2 0 1 1 ff\nfill_rectangle 3 0 1 1 22\n")
        << "1 and below are keyed out; 2 maps to 0x22";
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, RendererErrorLeavesTheUsedCountAtTheRunStart)
{
    const qm_matrix m{1, 0, 0, 1, 0, 0};
    qm_image1_t im = image(gray(), 8, 1, 8);
    im.ImageMatrix = m;
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum, &m), 0);
    // The cast holds because the fixture's gray device is a recording device.
    qmtest::RecordingDevice *rec = static_cast<qmtest::RecordingDevice *>(dev);
    // Calls are counted from 0 here, so fail_at 1 lets the first rectangle through and fails the
    // second.
    rec->calls = 0;
    rec->fail_at = 1;
    rec->fail_code = qm_error_ioerror;
    // The runs start at samples 0, 3 and 5.
    const byte row[8] = {0, 0, 0, 255, 255, 9, 9, 9};
    int used;
    EXPECT_EQ(rows(penum, row, 8, 1, &used), qm_error_ioerror);
    EXPECT_EQ(penum->used_x, 3) << "the second run starts at sample 3";
    // Turned off, so that the clean-up is not failed as well.
    rec->fail_at = -1;
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

TEST_F(EnumTest, ScaleMaskColors)
{
    qx_image_enum e{};
    e.bps = 4;
    e.mask_color.values[0] = 3;
    e.mask_color.values[1] = 5;
    qx_image_scale_mask_colors(&e, 0);
    // 4-bit values are multiplied by 17: 3 becomes 51 and 5 becomes 85.
    EXPECT_EQ(e.mask_color.values[0], 51u);
    EXPECT_EQ(e.mask_color.values[1], 85u);
    // The first call changed the range in place, so it is set again.
    e.mask_color.values[0] = 3;
    e.mask_color.values[1] = 5;
    e.map[0].decoding = sd_none;
    e.map[0].inverted = true;
    qx_image_scale_mask_colors(&e, 0);
    // Inverting 51 and 85 gives 204 and 170. The two ends then change places so that the lower one
    // comes first; otherwise the range would hold no value.
    EXPECT_EQ(e.mask_color.values[0], 170u);
    EXPECT_EQ(e.mask_color.values[1], 204u);
}

}  // namespace

namespace {

TEST_F(EnumTest, RowsTooLongToBufferAreVMerror)
{
    // Nearly 2^31 samples in a row, still a valid positive width.
    qm_image1_t im = image(gray(), 0x7ffffff8, 1, 8);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    // The tiny scale keeps the image about 2 pixels wide, so it passes the check on its extent and
    // fails at the row buffer.
    const qm_matrix m{1e-9f, 0, 0, 1, 0, 0};
    qx_image_enum *penum = nullptr;
    warm();
    const long before = memory.live();
    EXPECT_EQ(begin(im, &penum, &m), qm_error_VMerror);
    EXPECT_EQ(memory.live(), before);
}

}  // namespace

namespace {

int g_remaps = 0;
// The type whose remap_color does the work. It is held globally because counting_remap has no
// other way to reach it.
const qm_color_space_type *g_real_type = nullptr;
int counting_remap(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                   const qm_imager_state *pis, qx_device *dev, int select)
{
    // Counted before the call is passed on, so a remap that fails counts as well.
    ++g_remaps;
    return g_real_type->remap_color(pcc, pcs, pdc, pis, dev, select);
}

TEST_F(EnumTest, ContoneDevicesMapEachSampleValueOncePerImage)
{
    qm_color_space *g = gray();
    g_real_type = g->type;
    // The type is copied and not changed in place, since other colour spaces share the original.
    qm_color_space_type counting = *g->type;
    counting.remap_color = counting_remap;
    qm_color_space fake = *g;  // borrowed for the image alone
    fake.type = &counting;
    const qm_matrix m{1, 0, 0, 1, 0, 0};
    qm_image1_t im = image(&fake, 4, 3, 8);
    im.ImageMatrix = m;
    g_remaps = 0;
    qx_image_enum *penum = nullptr;
    ASSERT_EQ(begin(im, &penum, &m), 0);
    EXPECT_EQ(g_remaps, 2) << "the zero and one colours";
    // Three rows with only the values 10, 20, 30 and 40, repeated within rows and from row to row.
    const Bytes rows3 = {10, 20, 30, 40, 40, 30, 20, 10, 10, 10, 20, 20};
    const qx_image_plane_t plane{rows3.data(), 0, 4};
    int used;
    EXPECT_EQ(qx_image1_plane_data(penum, &plane, 3, &used), 1);
    // Mapped colours are kept from one row to the next. Were they dropped after each row, the
    // values 10 and 20 in the later rows would be counted again.
    EXPECT_EQ(g_remaps, 2 + 4) << "four distinct values, each mapped once";
    EXPECT_EQ(qx_image1_end_image(penum, false), 0);
}

}  // namespace

namespace {

TEST_F(EnumTest, OriginsAndExtentsBeyondFixedAreLimitcheck)
{
    // A 32-bit fixed with 8 fraction bits ends near 8.4 million. The first matrix moves the origin
    // to 1e10, the second makes the image 4 x 1e9 pixels wide.
    const qm_matrix far{1, 0, 0, 1, 1e10f, 0}, huge{1e9f, 0, 0, 1, 0, 0};
    qm_image1_t im = image(gray(), 4, 2, 8);
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    qx_image_enum *penum = nullptr;
    const long before = memory.live();
    EXPECT_EQ(begin(im, &penum, &far), qm_error_limitcheck) << "translation";
    EXPECT_EQ(begin(im, &penum, &huge), qm_error_limitcheck) << "extent";
    // Both refusals return all the memory they took.
    EXPECT_EQ(memory.live(), before);
}

}  // namespace
