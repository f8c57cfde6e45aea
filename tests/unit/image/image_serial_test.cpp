// Band-data forms of image descriptions: variable-length integers, the
// pixel-image and ImageType 1 forms with their Decode groups, masks, and
// the errors of short data and failing streams.
#include "image/image_fixture.h"

namespace {

using imagetest::cat;
using imagetest::float_bytes;
using imagetest::ImageTest;
using imagetest::InBuf;
using imagetest::OutBuf;
using Bytes = std::vector<byte>;

// Bit 7 of a byte says that another follows. 300 is 2 x 128 + 44, so its first byte is 44 with bit
// 7 set, 0xac, and its second is 2. A full 32-bit value takes five bytes, the last holding the
// remaining four bits, 0x0f.
TEST(VariableUint, WritesSevenBitsPerByteLowFirst)
{
    struct Case {
        uint value;
        Bytes bytes;
    };
    const Case cases[] = {{0, {0x00}},
                          {127, {0x7f}},
                          {128, {0x80, 0x01}},
                          {300, {0xac, 0x02}},
                          {0xffffffffu, {0xff, 0xff, 0xff, 0xff, 0x0f}}};
    for (const Case &c : cases) {
        OutBuf out;
        ASSERT_EQ(sput_variable_uint(&out.s, c.value), 0);
        EXPECT_EQ(out.bytes(), c.bytes) << c.value;
        InBuf in(c.bytes);
        // Starting from 1 shows that a value of 0 is really stored by the read and not just left
        // over.
        uint back = 1;
        EXPECT_EQ(sget_variable_uint(&in.s, &back), 0);
        EXPECT_EQ(back, c.value);
    }
    InBuf cut({0x80});
    uint v;
    EXPECT_EQ(sget_variable_uint(&cut.s, &v), qm_error_ioerror) << "end of data in a number";
}

TEST_F(ImageTest, PixelImageFormsOfTheDeviceSpaces)
{
    struct Case {
        const char *what;
        qm_color_space *pcs;
        std::vector<float> decode;
        Bytes bytes;
    };
    qm_color_space *g = gray(), *c3 = rgb(), *c4 = cmyk();
    const Bytes fifty_hundred = {0x64, 0x32};
    // Bytes 0x8e 0x01 are the control word 0x0e with bit 7 added, which announces a Decode group
    // after Width and Height. The group's byte holds two bits per pair from the top: 00 for the
    // default, 01 for inverted, 10 for a second value that follows, 11 for both values. The rgb
    // case is thus 00 10 01 00 = 0x24, with one float after it.
    const Case cases[] = {
        {"gray, defaults", g, {0, 1}, {0x0e, 0x64, 0x32}},
        {"gray, inverted", g, {1, 0}, {0x8e, 0x01, 0x64, 0x32, 0x40}},
        {"rgb, a half and an inverted pair",
         c3,
         {0, 1, 0, 0.5f, 1, 0},
         cat({0x8e, 0x01, 0x64, 0x32, 0x24}, float_bytes(0.5f))},
        {"cmyk, fourth pair with both values",
         c4,
         {0, 1, 0, 1, 0, 1, 0.2f, 0.8f},
         cat(cat({0x8e, 0x01, 0x64, 0x32, 0x03}, float_bytes(0.2f)), float_bytes(0.8f))},
    };
    for (const Case &c : cases) {
        qm_image1_t im = image(c.pcs, 100, 50, 8, c.decode);
        OutBuf out;
        const qm_color_space *reported = nullptr;
        ASSERT_EQ(qx_image1_sput(&im, &out.s, &reported), 0) << c.what;
        EXPECT_EQ(out.bytes(), c.bytes) << c.what;
        EXPECT_EQ(reported, c.pcs) << "the reader is handed the space separately";

        qm_image1_t back;
        // Zeroing the structure first means that the type, the sizes and the defaults checked
        // below must all have been set by the read.
        std::memset(static_cast<void *>(&back), 0, sizeof back);
        InBuf in(out.bytes());
        ASSERT_EQ(qx_image1_sget(&back, &in.s, c.pcs), 0) << c.what;
        EXPECT_EQ(back.type, &qm_image_type_1);
        EXPECT_EQ(back.Width, 100);
        EXPECT_EQ(back.Height, 50);
        EXPECT_EQ(back.BitsPerComponent, 8);
        EXPECT_TRUE(qx_image_matrix_is_default(&back));
        // The default pairs are not in the data, so the read has to rebuild them from the colour
        // space it is given.
        for (size_t i = 0; i < c.decode.size(); ++i)
            EXPECT_EQ(back.Decode[i], c.decode[i]) << c.what << " value " << i;
    }
}

TEST_F(ImageTest, IndexedDefaultDecodeRunsToHival)
{
    qm_color_space *idx = nullptr;
    byte *palette = qm_alloc_string(mem, 256 * 3, "test palette");  // the space takes it
    ASSERT_NE(palette, nullptr);
    std::memset(palette, 0, 256 * 3);
    // 256 entries of three bytes over an rgb base make hival 255, which the Decode checks below
    // rely on.
    ASSERT_EQ(qm_cspace_build_Indexed(&idx, rgb(), 256, palette, 256 * 3, mem), 0);
    keep(idx);
    qm_image1_t im = image(idx, 4, 2, 8, {0, 255});
    OutBuf out;
    const qm_color_space *reported;
    ASSERT_EQ(qx_image1_sput(&im, &out.s, &reported), 0);
    EXPECT_EQ(out.bytes(), (Bytes{0x0e, 0x04, 0x02})) << "[0 hival] is the default";

    im.Decode[1] = 1;
    OutBuf out1;
    ASSERT_EQ(qx_image1_sput(&im, &out1.s, &reported), 0);
    // [0 1] would be the default for gray but not for this space. The pair is coded 10 in the top
    // two bits, 0x80, and only its second value is written.
    EXPECT_EQ(out1.bytes(), cat({0x8e, 0x01, 0x04, 0x02, 0x80}, float_bytes(1.0f)));
    qm_image1_t back{};
    InBuf in(out1.bytes());
    // The reader needs the same Indexed space: the default range depends on it, and it is not part
    // of the data.
    ASSERT_EQ(qx_image1_sget(&back, &in.s, idx), 0);
    EXPECT_EQ(back.Decode[0], 0);
    EXPECT_EQ(back.Decode[1], 1);
}

TEST_F(ImageTest, MatrixAlphaAndFlagsTravel)
{
    qm_image1_t im = image(rgb(), 7, 3, 12);
    im.ImageMatrix = qm_matrix{7, 0, 0, 3, 1, 2};
    im.Interpolate = true;
    im.CombineWithColor = true;
    im.Alpha = 1;
    im.format = 1;
    OutBuf out;
    const qm_color_space *reported;
    ASSERT_EQ(qx_image1_sput(&im, &out.s, &reported), 0) << "12 bits can be serialised";
    // The empty braces zero every field, so each setting found in back below must have come
    // through the stream.
    qm_image1_t back{};
    InBuf in(out.bytes());
    ASSERT_EQ(qx_image1_sget(&back, &in.s, im.ColorSpace), 0);
    // Comparing the bytes holds all six matrix entries to exact values, with no tolerance.
    EXPECT_EQ(std::memcmp(&back.ImageMatrix, &im.ImageMatrix, sizeof im.ImageMatrix), 0);
    EXPECT_EQ(back.BitsPerComponent, 12);
    EXPECT_EQ(back.format, 1);
    EXPECT_TRUE(back.Interpolate);
    EXPECT_TRUE(back.CombineWithColor);
    EXPECT_EQ(back.Alpha, 1) << "alpha rides in the control word's top bits";
}

TEST_F(ImageTest, DepthsTheFormatCannotCarryAreRefusedBeforeWriting)
{
    struct Case {
        int bpc, format, code;
    };
    // The depth limit depends on the format: 12 bits pass in format 1, as the previous test shows,
    // but not in format 2, which in turn takes 5.
    const Case cases[] = {{16, 0, qm_error_rangecheck},
                          {3, 1, qm_error_rangecheck},
                          {12, 2, qm_error_rangecheck},
                          {8, 2, 0},
                          {5, 2, 0}};
    for (const Case &c : cases) {
        qm_image1_t im = image(gray(), 2, 2, c.bpc);
        im.format = c.format;
        OutBuf out;
        const qm_color_space *reported;
        EXPECT_EQ(qx_image1_sput(&im, &out.s, &reported), c.code) << c.bpc << " " << c.format;
        // The depth must be judged before the control word goes out; position 0 shows that a
        // refused image leaves no partial data in the stream.
        if (c.code < 0)
            EXPECT_EQ(stell(&out.s), 0) << "nothing written";
    }
}

TEST_F(ImageTest, MaskForm)
{
    qm_image1_t m = mask(100, 50, true, true);
    OutBuf out;
    const qm_color_space *reported = m.ColorSpace;
    ASSERT_EQ(qx_image1_mask_sput(&m, &out.s, &reported), 0);
    EXPECT_EQ(out.bytes(), (Bytes{0x0a, 0x64, 0x32})) << "Decode [1 0] and adjust";
    EXPECT_EQ(reported, nullptr);

    // The same mask is written again with the other choices: adjust off, Interpolate on and a
    // shifted matrix. The inverted Decode is kept, so it must come back as 1 and 0.
    m.adjust = false;
    m.Interpolate = true;
    m.ImageMatrix.tx = 3;
    OutBuf out2;
    ASSERT_EQ(qx_image1_mask_sput(&m, &out2.s, &reported), 0);
    qm_image1_t back{};
    InBuf in(out2.bytes());
    ASSERT_EQ(qx_image1_mask_sget(&back, &in.s, nullptr), 0);
    EXPECT_EQ(back.type, &qm_image_type_mask1);
    EXPECT_TRUE(back.ImageMask);
    EXPECT_EQ(back.Decode[0], 1);
    EXPECT_EQ(back.Decode[1], 0);
    EXPECT_FALSE(back.adjust);
    EXPECT_TRUE(back.Interpolate);
    EXPECT_EQ(back.ImageMatrix.tx, 3);
    // back started at zero, so the read itself must set a mask's depth to 1.
    EXPECT_EQ(back.BitsPerComponent, 1);
}

TEST_F(ImageTest, FailingStreamWriteIsReturned)
{
    // Room for the control word only: the Width that follows fails.
    qm_image1_t im = image(gray(), 300, 50, 8, {1, 0});
    // The full form takes six bytes: two for the control word, two for 300, one for 50 and one for
    // Decode. Room for 1 byte cuts the control word, 3 cuts the Width, and 4 stops just before the
    // Height.
    for (uint room : {0u, 1u, 3u, 4u}) {
        OutBuf out(room);
        const qm_color_space *reported = nullptr;
        EXPECT_LT(qx_image1_sput(&im, &out.s, &reported), 0) << room << " bytes of room";
        EXPECT_EQ(reported, nullptr) << "no space reported after a failure";
    }
    qm_image1_t m = mask(300, 50, false);
    // A mask this wide needs at least four bytes, one for the control word, two for 300 and one
    // for 50, so two bytes of room must fail.
    OutBuf out(2);
    const qm_color_space *reported = nullptr;
    EXPECT_LT(qx_image1_mask_sput(&m, &out.s, &reported), 0);
}

TEST_F(ImageTest, ShortDataIsIoerror)
{
    qm_image1_t im = image(rgb(), 100, 50, 8, {0, 1, 0, 0.5f, 1, 0});
    OutBuf out;
    const qm_color_space *reported;
    ASSERT_EQ(qx_image1_sput(&im, &out.s, &reported), 0);
    const Bytes whole = out.bytes();
    // The data is nine bytes long: control word 2, Width 1, Height 1, Decode byte 1 and a float of
    // 4. Each shorter length is tried, so the cut falls in or before every field, including inside
    // the float.
    for (size_t n = 0; n < whole.size(); ++n) {
        qm_image1_t back{};
        InBuf in(Bytes(whole.begin(), whole.begin() + (long)n));
        EXPECT_EQ(qx_image1_sget(&back, &in.s, im.ColorSpace), qm_error_ioerror) << n << " bytes";
    }
    qm_image1_t back{};
    // 0x0e has bit 7 clear, so the control word is complete and it is the Width that is missing.
    InBuf in(Bytes{0x0e});
    EXPECT_EQ(qx_image1_mask_sget(&back, &in.s, nullptr), qm_error_ioerror);
}

TEST_F(ImageTest, TypesWithoutABandFormAndTheTypeTable)
{
    OutBuf out;
    const qm_color_space *reported;
    qm_image1_t im = image(gray(), 1, 1, 8);
    EXPECT_EQ(qx_image_no_sput(&im, &out.s, &reported), qm_error_rangecheck);
    EXPECT_EQ(qx_image_no_sget(&im, &out.s, nullptr), qm_error_rangecheck);
    // The position in this table is not the ImageType number: the two types sit in slots 4 and 5,
    // yet both have index 1.
    EXPECT_EQ(qx_image_type_table[4], &qm_image_type_1);
    EXPECT_EQ(qx_image_type_table[5], &qm_image_type_mask1);
    EXPECT_EQ(qm_image_type_1.index, 1);
    EXPECT_EQ(qm_image_type_mask1.index, 1);
    qm_int_point size;
    EXPECT_EQ(qm_image_type_1.source_size(nullptr, &im, &size), 0);
    EXPECT_EQ(size.x, 1);
}

TEST_F(ImageTest, InitialisersAndTheDefaultMatrix)
{
    qm_data_image_t d;
    // A negative count asks for inverted pairs, so even entries of Decode are 1 and odd ones 0.
    qm_data_image_t_init(&d, -2);
    EXPECT_EQ(d.Decode[0], 1);
    EXPECT_EQ(d.Decode[3], 0);
    EXPECT_EQ(d.BitsPerComponent, 1);
    qm_image1_t im = image(rgb(), 5, 4, 8);
    EXPECT_FALSE(im.ImageMask);
    EXPECT_EQ(im.type, &qm_image_type_1);
    EXPECT_EQ(im.Decode[5], 1);
    EXPECT_TRUE(qx_image_matrix_is_default(&im));
    // The matrix test is exact: half a unit in one entry is enough to make it no longer the
    // default.
    im.ImageMatrix.ty = 4.5f;
    EXPECT_FALSE(qx_image_matrix_is_default(&im));
    const qm_image1_t m = mask(1, 1, false);
    EXPECT_TRUE(m.ImageMask);
    EXPECT_EQ(m.type, &qm_image_type_mask1);
    EXPECT_EQ(m.Decode[0], 0);
}

TEST_F(ImageTest, CommonPartPlanesByFormat)
{
    struct Case {
        int format, ncomp, bpc, code, planes, depth0;
    };
    // With 8-bit rgb, format 0 is one plane of 3 x 8 = 24 bits and format 1 is three planes of 8.
    // Format 2 has a plane for each bit, so 3 x 4 = 12 planes pass, while 4 x 4 = 16 are refused.
    // The component count is the argument, since the image itself stays rgb.
    const Case cases[] = {{0, 3, 8, 0, 1, 24},
                          {1, 3, 8, 0, 3, 8},
                          {2, 3, 4, 0, 12, 1},
                          {2, 4, 4, qm_error_rangecheck, 0, 0},
                          {3, 1, 8, qm_error_rangecheck, 0, 0}};
    for (const Case &c : cases) {
        qm_image1_t im = image(rgb(), 9, 2, c.bpc);
        qx_image_enum_common_t info{};
        info.memory = mem;
        EXPECT_EQ(qx_image_enum_common_init(&info, &im, nullptr, nullptr, c.ncomp, c.format),
                  c.code)
            << c.format << " " << c.ncomp << " " << c.bpc;
        // A refused case has no planes to look at, and its planes value of 0 would index entry -1
        // below.
        if (c.code < 0)
            continue;
        EXPECT_EQ(info.num_planes, c.planes);
        EXPECT_EQ(info.plane_depths[0], c.depth0);
        EXPECT_EQ(info.plane_widths[c.planes - 1], 9);
        EXPECT_NE(info.id, qx_no_bitmap_id);
    }
}

}  // namespace
