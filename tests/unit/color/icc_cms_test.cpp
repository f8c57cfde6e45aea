// The bridge to lcms2: data spaces, colorant tables, channel sizes, planar
// and chunky buffers, and transforms equal to lcms2's own however their
// pipelines are shared.
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cstring>

#include "base/lib_ctx.h"
#include "icc_fixture.h"

namespace {

using icctest::IccTest;

// Gives each test a new link from the RGB to the gray profile, so the counts in its statistics
// start from that test's own calls.
struct IccCmsTest : IccTest {
    qmicc_profile *rgb = nullptr, *gray = nullptr;
    qmcms_link_t link = nullptr;

    void SetUp() override
    {
        // The base fixture comes first, since the profiles are loaded with what it sets up.
        IccTest::SetUp();
        rgb = rom_profile("default_rgb.icc");
        gray = rom_profile("default_gray.icc");
        ASSERT_TRUE(rgb && gray);
        // The first field is the rendering intent; 1 is relative colorimetric.
        const qmicc_rendering_param rp = {1, 8, 0};
        link = qmcms_get_link(rgb->profile_handle, gray->profile_handle, &rp);
        ASSERT_NE(link, nullptr);
    }
    void TearDown() override
    {
        // The link goes before the two profiles whose handles it was made from, and the base
        // fixture goes last.
        qmcms_release_link(link);
        qmicc_profile_reference(rgb, -1);
        qmicc_profile_reference(gray, -1);
        IccTest::TearDown();
    }
};

TEST_F(IccCmsTest, UnknownSignatureIsDataSpaceOther)
{
    std::vector<unsigned char> bytes = rom_bytes("srgb.icc");
    // An ICC header is 128 bytes long, so this makes sure that the bytes changed next exist.
    ASSERT_GT(bytes.size(), 128u);
    // Bytes 16 to 19 of the header hold the data colour space signature. "HSV " is a signature of
    // the ICC standard, so lcms2 opens the profile, but the bridge has no data space of its own
    // for it.
    std::memcpy(bytes.data() + 16, "HSV ", 4);
    qmcms_profile_t h = qmcms_get_profile_handle_mem(mem, bytes.data(), (unsigned)bytes.size());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qmcms_get_profile_data_space(h), qmicc_ncomp);
    qmcms_release_profile(h);
    // Short or garbled bytes are no profile.
    EXPECT_EQ(qmicc_get_profile_handle_buffer(mem, bytes.data(), 100), nullptr);
    // 200 bytes are enough for a header, so these are refused for what they hold, whereas the 100
    // bytes above are refused as too short.
    std::vector<unsigned char> junk(200, 0x5a);
    EXPECT_EQ(qmcms_get_profile_handle_mem(mem, junk.data(), (unsigned)junk.size()), nullptr);
}

TEST_F(IccCmsTest, ColorantNamesPastTheCountAreNone)
{
    char buf[64];
    // An RGB profile carries no colorant table, so the count is 0 and even index 0 lies past the
    // end. Index -1 checks the other side.
    EXPECT_EQ(qmcms_get_numberclrtnames(rgb->profile_handle), 0);
    EXPECT_EQ(qmcms_get_clrtname(rgb->profile_handle, 0, buf, sizeof buf), nullptr);
    EXPECT_EQ(qmcms_get_clrtname(rgb->profile_handle, -1, buf, sizeof buf), nullptr);
}

TEST_F(IccCmsTest, ChannelSizesAboveTwoAreRefused)
{
    unsigned short in[3] = {65535, 65535, 65535}, out[1] = {};
    // A channel is one or two bytes wide. Sizes of 4, 3 and 0 are refused before any conversion,
    // as the count of formats at the end confirms.
    EXPECT_EQ(qmcms_transform_color(link, in, out, 4), qm_error_rangecheck);
    EXPECT_EQ(qmcms_transform_color(link, in, out, 3), qm_error_rangecheck);
    EXPECT_EQ(qmcms_transform_color(link, in, out, 0), qm_error_rangecheck);
    ASSERT_EQ(qmcms_transform_color(link, in, out, 2), 0);
    // White comes out near 65535. The bound leaves room for rounding in the conversion.
    EXPECT_GT(out[0], 65000);
    unsigned char in8[3] = {0, 0, 0}, out8[1] = {99};
    // The same link takes 8-bit values as well, here black, and adds a second transform for that
    // format.
    ASSERT_EQ(qmcms_transform_color(link, in8, out8, 1), 0);
    EXPECT_LT(out8[0], 3);
    qmicc_buffer_descriptor d4;
    qmicc_init_buffer(&d4, 3, 4, false, false, false, 0, 12, 1, 1);
    EXPECT_EQ(d4.little_endian, 1);
    // The descriptor itself accepts four bytes per channel; the refusal comes when it is used for
    // a transform.
    EXPECT_EQ(qmcms_transform_color_buffer(link, &d4, &d4, in, out), qm_error_rangecheck);
    qmcms_link_stats st;
    qmcms_get_link_stats(link, &st);
    // One format for the 16-bit call and one for the 8-bit call. The refused calls added none.
    EXPECT_EQ(st.formats, 2);  // one transform per format pair
}

TEST_F(IccCmsTest, PlanarBufferIsOneCallOverThePlane)
{
    std::vector<unsigned short> in(300), out(100, 1);
    // Three planes of 100 samples with equal R, G and B, a neutral ramp from 0 to 99 * 655 =
    // 64845, which stays inside 16 bits.
    for (int i = 0; i < 100; ++i)
        in[i] = in[100 + i] = in[200 + i] = (unsigned short)(i * 655);
    qmicc_buffer_descriptor din, dout;
    // The planes lie 100 samples apart, and the row stride of 200 bytes is one row of 100 two-byte
    // samples.
    qmicc_init_buffer(&din, 3, 2, false, false, true, 100, 200, 1, 100);
    qmicc_init_buffer(&dout, 1, 2, false, false, true, 100, 200, 1, 100);
    ASSERT_EQ(qmcms_transform_color_buffer(link, &din, &dout, in.data(), out.data()), 0);
    qmcms_link_stats st;
    qmcms_get_link_stats(link, &st);
    // The whole plane goes to lcms2 in a single call of 100 pixels, not pixel by pixel.
    EXPECT_EQ(st.calls, 1);
    EXPECT_EQ(st.last_pixels, 100);
    // Neutral input stays neutral and rises with the input.
    EXPECT_LT(out[0], 200);
    EXPECT_GT(out[99], 64000);
    // Neighbouring results may fall back by up to 2 of 65535, which allows for rounding without
    // hiding a real reversal.
    for (int i = 1; i < 100; ++i)
        EXPECT_GE(out[i] + 2, out[i - 1]) << i;
}

TEST_F(IccCmsTest, ChunkyRowsAdvanceByTheirOwnStrides)
{
    // Two rows of two pixels; input rows 16 bytes apart, output rows 6.
    unsigned char in[32] = {}, out[12];
    // The fill value marks bytes that no conversion should reach, so a write between the rows
    // would show.
    std::memset(out, 0xee, sizeof out);
    // Row 1 starts at byte 16, and its two RGB pixels take 6 bytes. Row 0 stays black.
    for (int x = 0; x < 6; ++x)
        in[16 + x] = 255;  // row 1 white
    qmicc_buffer_descriptor din, dout;
    qmicc_init_buffer(&din, 3, 1, false, false, false, 0, 16, 2, 2);
    // An output row holds two gray bytes and is followed by four bytes of padding, so row 1 starts
    // at byte 6.
    qmicc_init_buffer(&dout, 1, 1, false, false, false, 0, 6, 2, 2);
    ASSERT_EQ(qmcms_transform_color_buffer(link, &din, &dout, in, out), 0);
    EXPECT_LT(out[0], 3);
    EXPECT_LT(out[1], 3);
    EXPECT_EQ(out[2], 0xee);  // between the rows: untouched
    EXPECT_GT(out[6], 252);
    EXPECT_GT(out[7], 252);
    EXPECT_EQ(out[8], 0xee);
    qmcms_link_stats st;
    qmcms_get_link_stats(link, &st);
    // Rows with gaps between them cannot be passed on as one run of pixels, so lcms2 is called
    // once for each row.
    EXPECT_EQ(st.calls, 2);
}

// Every transform a link makes, in any format, equals the transform lcms2
// makes by itself between the same profiles with the same flags, though the
// pair is linked only once for all formats and links.
TEST_F(IccCmsTest, TransformsEqualLcms2sOwnAndEachPairIsLinkedOnce)
{
    // The channel counts size the buffers, and the lcms2 pixel types build the format words of the
    // reference transform.
    struct Pair {
        const char *from, *to;
        int nin, nout;
        cmsUInt32Number in_space, out_space;
    };
    const Pair pairs[] = {
        {"default_gray.icc", "default_rgb.icc", 1, 3, PT_GRAY, PT_RGB},
        {"default_rgb.icc", "default_cmyk.icc", 3, 4, PT_RGB, PT_CMYK},
        {"default_cmyk.icc", "default_rgb.icc", 4, 3, PT_CMYK, PT_RGB},
        {"default_cmyk.icc", "default_gray.icc", 4, 1, PT_CMYK, PT_GRAY},
        {"default_rgb.icc", "default_gray.icc", 3, 1, PT_RGB, PT_GRAY},
    };
    // The reference must use the same flags as the link, because precalculation and black point
    // compensation both change the values.
    const cmsUInt32Number flags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION |
                                  cmsFLAGS_NOCACHE;
    for (const Pair &p : pairs) {
        // Intent 1 is relative and 3 absolute colorimetric. lcms2 applies black point compensation
        // to the first but not to the second.
        for (const int intent : {1, 3}) {
            SCOPED_TRACE(std::string(p.from) + " to " + p.to + ", intent " +
                         std::to_string(intent));
            qmicc_profile *src = rom_profile(p.from), *des = rom_profile(p.to);
            ASSERT_TRUE(src && des);
            // Two links of the pair, as the remap and image roads ask for them.
            const qmicc_rendering_param remap = {intent, 8, 0}, image = {intent, 4, 0};
            // The counter runs on over all pairs, so the checks compare it with its value at the
            // start of this round.
            const long linked = qmcms_pipelines_linked(mem);
            // A checked link prepares its pipeline at once, which is why the count goes up by one
            // before any transform has run.
            qmcms_link_t a = qmcms_get_link(src->profile_handle, des->profile_handle, &remap);
            EXPECT_EQ(qmcms_pipelines_linked(mem), linked + 1);
            qmcms_link_t b = qmcms_get_link(src->profile_handle, des->profile_handle, &image);
            ASSERT_TRUE(a && b);
            // Inputs: every gray value; a grid of every channel through 0, 1/3,
            // 2/3 and 1, and odd values between, for more channels.
            std::vector<std::uint16_t> in16;
            // This makes 65536 gray values, 24^3 = 13824 RGB pixels or 6^4 = 1296 CMYK pixels.
            const int steps = p.nin == 1 ? 65536 : p.nin == 4 ? 6 : 24;
            long count = 1;
            for (int k = 0; k < p.nin; ++k)
                count *= steps;
            for (long i = 0; i < count; ++i) {
                long v = i;
                // The pixel number is read as digits in base steps, one digit a channel, so each
                // combination of levels occurs once. The XOR changes up to nine low bits to move
                // values off the even grid; the result still fits in 16 bits.
                for (int k = 0; k < p.nin; ++k, v /= steps)
                    in16.push_back(p.nin == 1 ? (std::uint16_t)v
                                              : (std::uint16_t)((v % steps) * 65535 / (steps - 1) ^
                                                                (i * 37 & 0x1ff)));
            }
            std::vector<byte> in8(in16.size());
            for (size_t i = 0; i < in16.size(); ++i)
                in8[i] = (byte)(in16[i] >> 8);
            const int n = (int)count;
            for (const int bytes : {1, 2}) {
                SCOPED_TRACE(bytes == 1 ? "8-bit" : "16-bit");
                const void *in = bytes == 1 ? (const void *)in8.data() : (const void *)in16.data();
                const size_t out_size = (size_t)n * p.nout * bytes;
                // The two buffers start with different fill bytes, so a byte that either side
                // leaves unwritten shows up as a difference.
                std::vector<byte> mine(out_size, 0x11), lcms(out_size, 0x22);
                qmicc_buffer_descriptor din, dout;
                qmicc_init_buffer(&din, p.nin, bytes, false, false, false, 0, n * p.nin * bytes, 1,
                                  n);
                qmicc_init_buffer(&dout, p.nout, bytes, false, false, false, 0, n * p.nout * bytes,
                                  1, n);
                // The 8-bit pass runs through the second link and the 16-bit pass through the
                // first, so both links are held against lcms2.
                ASSERT_EQ(
                    qmcms_transform_color_buffer(bytes == 1 ? b : a, &din, &dout, in, mine.data()),
                    0);
                // The reference opens the profile bytes again in lcms2's default context, so it
                // shares neither handles nor pipelines with the link under test.
                cmsHPROFILE s =
                    cmsOpenProfileFromMem(src->buffer, (cmsUInt32Number)src->s.buffer_size);
                cmsHPROFILE d =
                    cmsOpenProfileFromMem(des->buffer, (cmsUInt32Number)des->s.buffer_size);
                cmsHTRANSFORM t = cmsCreateTransform(
                    s, COLORSPACE_SH(p.in_space) | CHANNELS_SH(p.nin) | BYTES_SH(bytes), d,
                    COLORSPACE_SH(p.out_space) | CHANNELS_SH(p.nout) | BYTES_SH(bytes),
                    (cmsUInt32Number)intent, flags);
                ASSERT_NE(t, nullptr);
                cmsDoTransform(t, in, lcms.data(), (cmsUInt32Number)n);
                cmsDeleteTransform(t);
                cmsCloseProfile(s);
                cmsCloseProfile(d);
                EXPECT_EQ(mine, lcms);
            }
            // One colour at a time through the second link: the same again.
            std::uint16_t one[4] = {}, out_a[4] = {}, out_b[4] = {};
            // Gives 9000, 18000, 27000 and 36000; channels the source does not have stay 0.
            for (int k = 0; k < p.nin; ++k)
                one[k] = (std::uint16_t)(9000 * (k + 1));
            ASSERT_EQ(qmcms_transform_color(a, one, out_a, 2), 0);
            ASSERT_EQ(qmcms_transform_color(b, one, out_b, 2), 0);
            // All four output values are compared. Those past the profile's channels stay 0 in
            // both arrays, so they do not disturb the result.
            EXPECT_EQ(0, std::memcmp(out_a, out_b, sizeof out_a));
            // Both links, both formats and the one-colour calls linked the
            // pair once.
            EXPECT_EQ(qmcms_pipelines_linked(mem), linked + 1);
            qmcms_release_link(a);
            qmcms_release_link(b);
            qmicc_profile_reference(src, -1);
            qmicc_profile_reference(des, -1);
        }
    }
}

// CMYK pixels through a link equal lcms2's own transform between the same
// profiles: 8-bit rows to gray, RGB and CMYK in every intent (rows with runs
// of equal pixels, the channels' ends and random values, each row its own
// call), and 16-bit pixels to RGB and gray just past every node of the
// resampled table of 23 points a side (each output is its node's value but
// for a small share of the next), so each sample of the linked pipeline is
// lcms2's.
TEST_F(IccCmsTest, CmykPixelsEqualLcms2sOwn)
{
    struct Target {
        const char *to;
        int nout;
        cmsUInt32Number space;
    };
    const Target targets[] = {
        {"default_rgb.icc", 3, PT_RGB},
        {"default_gray.icc", 1, PT_GRAY},
        {"default_cmyk.icc", 4, PT_CMYK},
    };
    const cmsUInt32Number flags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION |
                                  cmsFLAGS_NOCACHE;
    // A fixed seed makes each run use the same pixels. The low 8 bits are dropped because they
    // repeat with short periods in a generator of this kind.
    std::uint32_t seed = 4242;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // With the row worker, and as over an lcms2 that exports no pipeline
    // optimisation (lcms2 then runs every transform as its own).
    const bool can_take_over = qmcms_rows_taken_over(-1);
    for (const int takeover : {1, 0})
        for (const Target &t : targets) {
            // Set before the link is made, so the link is built with the row worker on or off as
            // the round asks.
            qmcms_rows_taken_over(takeover);
            // An argument of -1 reads the setting without changing it. Asking for the row worker
            // has an effect only where lcms2 permits it, so on such a system the first round must
            // read as on, and elsewhere as off.
            EXPECT_EQ(qmcms_rows_taken_over(-1), takeover == 1 && can_take_over);
            for (const int intent : {0, 1, 2, 3}) {
                for (const int bytes : {1, 2}) {
                    // The 16-bit pass covers the RGB and gray targets in intents 0, 1 and 3. It is
                    // by far the larger one, with a pixel for each of the 23^4 nodes.
                    if (bytes == 2 && (t.nout == 4 || intent == 2))
                        continue;
                    SCOPED_TRACE(std::string("default_cmyk.icc to ") + t.to + ", intent " +
                                 std::to_string(intent) + (bytes == 1 ? ", 8-bit" : ", 16-bit") +
                                 (takeover ? "" : ", no row worker"));
                    qmicc_profile *src = rom_profile("default_cmyk.icc"), *des = rom_profile(t.to);
                    ASSERT_TRUE(src && des);
                    const qmicc_rendering_param rp = {intent, 4, 0};
                    qmcms_link_t link =
                        qmcms_get_link(src->profile_handle, des->profile_handle, &rp);
                    ASSERT_NE(link, nullptr);
                    const int side = 23;
                    // In 8 bits there are 24 rows of 997 pixels, 23928 in all. In 16 bits there
                    // are 529 * 529 = 279841 = 23^4 pixels, one for each node of the table.
                    const int width = bytes == 1 ? 997 : side * side,
                              rows = bytes == 1 ? 24 : side * side;
                    const size_t nin = (size_t)width * rows * 4;
                    std::vector<std::uint16_t> in16(nin);
                    // The pixel number is split into four base-23 digits, one a channel. A digit d
                    // becomes d * 65535 / 22 rounded up, so 1 gives 2979 where the node lies at
                    // 2978.9; 0 and 22 give exactly 0 and 65535.
                    for (size_t i = 0; bytes == 2 && i < nin; i += 4) {
                        size_t node = i / 4;
                        for (int k = 0; k < 4; ++k, node /= side)
                            in16[i + k] =
                                (std::uint16_t)((node % side * 65535 + side - 2) / (side - 1));
                    }
                    for (size_t i = 0; bytes == 1 && i < nin; i += 4) {
                        const std::uint32_t r = next();
                        // About a quarter of the pixels repeat the one before, which exercises
                        // handling of equal neighbours. The first pixel has none before it, hence
                        // the test on i.
                        if (i > 0 && r % 4 == 0) {
                            for (int k = 0; k < 4; ++k)
                                in16[i + k] = in16[i - 4 + k];  // a run
                            continue;
                        }
                        for (int k = 0; k < 4; ++k) {
                            // About one value in nine is 0 and one in nine is 65535, so the ends
                            // of the channels turn up often, also together in one pixel.
                            const std::uint32_t v = next();
                            in16[i + k] = v % 9 == 0   ? 0
                                          : v % 9 == 1 ? 0xffff
                                                       : (std::uint16_t)(v >> 4);
                        }
                    }
                    std::vector<byte> in8(nin);
                    for (size_t i = 0; i < nin; ++i)
                        in8[i] = (byte)(in16[i] >> 8);
                    const void *in = bytes == 1 ? (const void *)in8.data()
                                                : (const void *)in16.data();
                    const size_t out_size = (size_t)width * rows * t.nout * bytes;
                    std::vector<byte> mine(out_size, 0x11), lcms(out_size, 0x22);
                    qmicc_buffer_descriptor din, dout;
                    qmicc_init_buffer(&din, 4, bytes, false, false, false, 0, width * 4 * bytes,
                                      rows, width);
                    // The row strides equal the packed row lengths, so the rows follow one another
                    // without gaps and the reference can convert the whole buffer as one run.
                    qmicc_init_buffer(&dout, t.nout, bytes, false, false, false, 0,
                                      width * t.nout * bytes, rows, width);
                    ASSERT_EQ(qmcms_transform_color_buffer(link, &din, &dout, in, mine.data()), 0);
                    cmsHPROFILE s =
                        cmsOpenProfileFromMem(src->buffer, (cmsUInt32Number)src->s.buffer_size);
                    cmsHPROFILE d =
                        cmsOpenProfileFromMem(des->buffer, (cmsUInt32Number)des->s.buffer_size);
                    cmsHTRANSFORM x = cmsCreateTransform(
                        s, COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(bytes), d,
                        COLORSPACE_SH(t.space) | CHANNELS_SH(t.nout) | BYTES_SH(bytes),
                        (cmsUInt32Number)intent, flags);
                    ASSERT_NE(x, nullptr);
                    cmsDoTransform(x, in, lcms.data(), (cmsUInt32Number)(width * rows));
                    cmsDeleteTransform(x);
                    cmsCloseProfile(s);
                    cmsCloseProfile(d);
                    // The differing bytes are counted rather than comparing the vectors directly,
                    // so a failure prints one number instead of a very long dump.
                    size_t differ = 0;
                    for (size_t i = 0; i < out_size; ++i)
                        differ += mine[i] != lcms[i];
                    EXPECT_EQ(differ, 0u);
                    qmcms_release_link(link);
                    qmicc_profile_reference(src, -1);
                    qmicc_profile_reference(des, -1);
                }
            }
        }
    // The switch outlives the test, so it is turned on again for the tests that follow.
    qmcms_rows_taken_over(1);
}

// Tables of four inputs interpolate in this system's context exactly as in
// lcms2's own: every grid size a profile or a resampled link has, one to
// seven outputs, tables smooth and wild (corner differences whose weighted
// sums pass 32 bits), inputs on the grid, at both ends and between.
TEST_F(IccCmsTest, FourInputTablesInterpolateAsLcms2s)
{
    // Creates the lcms2 context that the next line fetches from the library context, so it has to
    // come first.
    ASSERT_EQ(qmcms_create(mem), 0);
    auto *ours = static_cast<cmsContext>(qm_lib_ctx_get_interp_instance(mem)->icc_manager);
    ASSERT_NE(ours, nullptr);
    std::uint32_t seed = 17;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const int grid : {2, 3, 9, 17, 23, 33}) {
        for (const int outputs : {1, 3, 4, 7}) {
            for (const bool wild : {false, true}) {
                SCOPED_TRACE("grid " + std::to_string(grid) + ", " + std::to_string(outputs) +
                             " outputs" + (wild ? ", wild" : ", smooth"));
                // In each pair, index 0 lives in this system's context, with its own
                // interpolation, and index 1 in lcms2's default context, given as null.
                cmsPipeline *luts[2] = {cmsPipelineAlloc(ours, 4, outputs),
                                        cmsPipelineAlloc(nullptr, 4, outputs)};
                cmsStage *stages[2] = {cmsStageAllocCLut16bit(ours, grid, 4, outputs, nullptr),
                                       cmsStageAllocCLut16bit(nullptr, grid, 4, outputs, nullptr)};
                ASSERT_TRUE(luts[0] && luts[1] && stages[0] && stages[1]);
                // The stages are allocated without a table, and both are then filled through their
                // data with the same values, so a difference can come only from the interpolation.
                auto *t0 = static_cast<_cmsStageCLutData *>(cmsStageData(stages[0]));
                auto *t1 = static_cast<_cmsStageCLutData *>(cmsStageData(stages[1]));
                ASSERT_EQ(t0->nEntries, t1->nEntries);
                // Wild entries are random over the whole 16-bit range. Smooth ones stay between
                // 9000 and 41767, since half of a value below 65536 is at most 32767.
                for (cmsUInt32Number i = 0; i < t0->nEntries; ++i)
                    t0->Tab.T[i] = t1->Tab.T[i] =
                        wild ? (cmsUInt16Number)next()
                             : (cmsUInt16Number)(i * 977u % 65536u / 2 + 9000);
                // On insertion the pipeline takes over the stage, so freeing the pipeline below
                // frees the table as well.
                ASSERT_TRUE(cmsPipelineInsertStage(luts[0], cmsAT_END, stages[0]));
                ASSERT_TRUE(cmsPipelineInsertStage(luts[1], cmsAT_END, stages[1]));
                int differ = 0;
                for (int n = 0; n < 4000; ++n) {
                    // There are at most seven outputs. The unused places stay 0 on both sides, so
                    // the whole arrays can be compared.
                    cmsUInt16Number in[4], a[8] = {}, b[8] = {};
                    for (cmsUInt16Number &v : in) {
                        // The remainder by 5 picks the kind of input: the top end, 0, a grid node,
                        // or for the last two remainders an arbitrary value. With grid 3 the nodes
                        // are 0, 32767 and 65535. At the top end there is no further node to
                        // interpolate towards.
                        const std::uint32_t r = next();
                        v = r % 5 == 0   ? 0xffff
                            : r % 5 == 1 ? 0
                            : r % 5 == 2 ? (cmsUInt16Number)((r >> 4) % grid * 65535u / (grid - 1))
                                         : (cmsUInt16Number)(r >> 4);
                    }
                    cmsPipelineEval16(in, a, luts[0]);
                    cmsPipelineEval16(in, b, luts[1]);
                    differ += std::memcmp(a, b, sizeof a) != 0;
                }
                EXPECT_EQ(differ, 0);
                cmsPipelineFree(luts[0]);
                cmsPipelineFree(luts[1]);
            }
        }
    }
}

// A link left unchecked links nothing until its first transform, and then
// transforms as a checked one does.
TEST_F(IccCmsTest, UncheckedLinkWaitsForItsFirstTransform)
{
    const qmicc_rendering_param rp = {1, 4, 0};
    // Taken before the unchecked link is made, so the check below shows that making it linked no
    // pipeline.
    const long linked = qmcms_pipelines_linked(mem);
    qmcms_link_t lazy = qmcms_get_link_unchecked(gray->profile_handle, rgb->profile_handle, &rp);
    ASSERT_NE(lazy, nullptr);
    qmcms_link_stats st;
    qmcms_get_link_stats(lazy, &st);
    EXPECT_EQ(st.formats, 0);
    EXPECT_EQ(qmcms_pipelines_linked(mem), linked);
    // A checked link for the same pair, in the same direction and with the same parameters, serves
    // as the reference.
    qmcms_link_t checked = qmcms_get_link(gray->profile_handle, rgb->profile_handle, &rp);
    ASSERT_NE(checked, nullptr);
    const unsigned short in[1] = {30000};
    // The two arrays start out different, so they cannot compare equal if neither call writes.
    unsigned short out_lazy[3] = {}, out_checked[3] = {1, 1, 1};
    ASSERT_EQ(qmcms_transform_color(lazy, in, out_lazy, 2), 0);
    ASSERT_EQ(qmcms_transform_color(checked, in, out_checked, 2), 0);
    EXPECT_EQ(0, std::memcmp(out_lazy, out_checked, sizeof out_lazy));
    qmcms_get_link_stats(lazy, &st);
    // The first transform made the one format it needed.
    EXPECT_EQ(st.formats, 1);
    qmcms_release_link(lazy);
    qmcms_release_link(checked);
}

}  // namespace

namespace {

// The linear-time inverse of a rising table is lcms2's own, value for value:
// tone curves of the usual shapes, tables that start above 0 or end below
// 65535 (the values outside take the line of the interval before), flat
// runs, and random non-decreasing tables, of several sizes; other tables are
// left to lcms2.
TEST(ReverseRisingTable, EqualsLcms2sInverse)
{
    struct shape {
        const char *name;
        cmsInt32Number type;  // a parametric curve sampled, or 0 for the table below
        cmsFloat64Number params[7];
    };
    // The parameters follow lcms2's parametric types: type 1 is x^g, type 2 is (a * x + b)^g, and
    // type 4 has a linear part near 0. The last row gives 0.8 * x + 0.1, a table from about 6554
    // to 58982, so samples below and above that range lie outside it.
    const shape shapes[] = {
        {"sRGB", 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
        {"gamma 1.8", 1, {1.8}},
        {"gamma 2.2", 1, {2.2}},
        {"gamma 1/2.2", 1, {1 / 2.2}},
        {"linear", 1, {1.0}},
        {"offset and scale", 2, {1.0, 0.8, 0.1}},
    };
    // Builds lcms2's inverse and this one from the same table and compares them entry by entry.
    // The ASSERTs inside leave the lambda, not the whole test.
    auto check = [](const char *name, const std::vector<cmsUInt16Number> &table, int samples) {
        cmsToneCurve *forward =
            cmsBuildTabulatedToneCurve16(nullptr, (cmsUInt32Number)table.size(), table.data());
        ASSERT_NE(forward, nullptr);
        cmsToneCurve *inverse = cmsReverseToneCurveEx((cmsUInt32Number)samples, forward);
        ASSERT_NE(inverse, nullptr);
        // Confirms that the inverse has as many entries as the loop below reads from its raw
        // table.
        ASSERT_EQ(cmsGetToneCurveEstimatedTableEntries(inverse), (cmsUInt32Number)samples);
        std::vector<std::uint16_t> mine(samples);
        ASSERT_TRUE(
            qmcms_reverse_rising_table(table.data(), (int)table.size(), samples, mine.data()))
            << name;
        const cmsUInt16Number *theirs = cmsGetToneCurveEstimatedTable(inverse);
        int differ = 0;
        for (int i = 0; i < samples; ++i)
            differ += mine[i] != theirs[i];
        EXPECT_EQ(differ, 0) << name << ", " << table.size() << " entries, " << samples
                             << " samples";
        cmsFreeToneCurve(inverse);
        cmsFreeToneCurve(forward);
    };
    for (const shape &s : shapes) {
        cmsToneCurve *c = cmsBuildParametricToneCurve(nullptr, s.type, s.params);
        ASSERT_NE(c, nullptr) << s.name;
        // Two entries leave a table of nothing but its end points, the shortest that can rise.
        for (int entries : {4096, 256, 2}) {
            std::vector<cmsUInt16Number> table(entries);
            // Spreads the inputs over the full range: with 256 entries the step is exactly 257,
            // and the last input is 65535 for each size.
            for (int i = 0; i < entries; ++i)
                table[i] = cmsEvalToneCurve16(c, (cmsUInt16Number)(i * 65535 / (entries - 1)));
            for (int samples : {4096, 1024, 2})
                check(s.name, table, samples);
        }
        cmsFreeToneCurve(c);
    }
    // Tables of the hand: inside 0..65535 with flat runs at both ends and in
    // the middle, and random steps (some of them 0).
    std::vector<cmsUInt16Number> flat(4096);
    // The parts join without a fall: the first ramp reaches 35180 before the run at 35200, and the
    // second 56185 before the run at 56200.
    for (int i = 0; i < 4096; ++i)
        flat[i] = (cmsUInt16Number)(i < 300    ? 1200
                                    : i < 2000 ? 1200 + (i - 300) * 20
                                    : i < 2500 ? 35200
                                    : i < 3900 ? 35200 + (i - 2500) * 15
                                               : 56200);
    check("flat runs", flat, 4096);
    std::uint32_t seed = 99;
    for (int round = 0; round < 4; ++round) {
        // Odd rounds use 4096 entries and even ones 777, a size that is no power of two.
        std::vector<cmsUInt16Number> table(round % 2 ? 4096 : 777);
        std::uint32_t v = 0;
        for (auto &e : table) {
            seed = seed * 1103515245u + 12345u;
            // Rounds 0 and 1 step by 0 to 39, rounds 2 and 3 by 0 to 2, so the later tables have
            // many equal neighbours and end far below 65535.
            v += (seed >> 16) % (round < 2 ? 40u : 3u);
            // The sum can pass 65535, with 4096 steps of up to 39. Holding it there keeps the
            // table from wrapping round and falling.
            e = (cmsUInt16Number)std::min<std::uint32_t>(v, 65535);
        }
        check("random steps", table, 4096);
    }
    // Not rising: refused, nothing written.
    std::vector<std::uint16_t> out(16, 7);
    // One table falls throughout, one has a single dip from 500 to 400, and one is constant. The
    // constant one never falls, yet it is refused too, as it has no rise to invert.
    const std::vector<std::uint16_t> falling = {60000, 40000, 100}, bump = {0, 500, 400, 65535},
                                     level = {300, 300, 300};
    EXPECT_FALSE(qmcms_reverse_rising_table(falling.data(), 3, 16, out.data()));
    EXPECT_FALSE(qmcms_reverse_rising_table(bump.data(), 4, 16, out.data()));
    EXPECT_FALSE(qmcms_reverse_rising_table(level.data(), 3, 16, out.data()));
    // The 7 put there beforehand is still in place after the three refusals.
    EXPECT_EQ(out[0], 7);
}

}  // namespace
