// The image writer's pure helpers: plane interleaving, the bitmap matrix,
// the mask-row copier with its bit shifts and inversion, and the colour-row
// copier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdfout/pdf_image.h"
#include "stream/stream.h"

namespace {

// A string stream over a fixed buffer. The stream writes into buf of the same object, so an Out
// has to stay where it was built; bytes() gives what was written so far as ints, which print
// readably when a check fails.
struct Out {
    byte buf[256];
    stream s;
    Out()
    {
        s_init(&s, nullptr);
        swrite_string(&s, buf, sizeof buf);
    }
    std::vector<int> bytes() { return std::vector<int>(buf, buf + stell(&s)); }
};

TEST(PdfImageWriter, FlipPlanes)
{
    const byte p0[] = {0x80}, p1[] = {0x00}, p2[] = {0xFF};
    const byte *planes[] = {p0, p1, p2};
    byte out[8] = {};
    // One bit from each plane in turn: the first pixel is 1,0,1 and the seven others 0,0,1, so the
    // 24 bits 10100100 10010010 01001001 are A4 92 49.
    ASSERT_EQ(image_flip_planes(out, planes, 0, 1, 3, 1), 0);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0xA4, 0x92, 0x49}));
    const byte r[] = {1, 2}, g[] = {3, 4}, b[] = {5, 6}, k[] = {7, 8};
    const byte *four[] = {r, g, b, k};
    ASSERT_EQ(image_flip_planes(out, four, 0, 2, 4, 8), 0);
    EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{1, 3, 5, 7, 2, 4, 6, 8}));
    const byte a4[] = {0xAB}, b4[] = {0xCD}, c4[] = {0xEF};
    const byte *three4[] = {a4, b4, c4};
    ASSERT_EQ(image_flip_planes(out, three4, 0, 1, 3, 4), 0);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0xAC, 0xEB, 0xDF}));
    const byte a12[] = {0x12, 0x34, 0x56}, b12[] = {0xAB, 0xCD, 0xEF};
    const byte *two12[] = {a12, b12};
    // Three bytes of a plane hold two 12-bit samples, here 123 456 and ABC DEF; woven they are 123
    // ABC 456 DEF, with samples crossing byte borders.
    ASSERT_EQ(image_flip_planes(out, two12, 0, 3, 2, 12), 0);
    EXPECT_EQ(std::vector<int>(out, out + 6),
              (std::vector<int>{0x12, 0x3A, 0xBC, 0x45, 0x6D, 0xEF}));
    // Three planes of 2 bits: a pair of each plane in turn.
    const byte q0[] = {0x1B, 0xE4}, q1[] = {0xFF, 0x00}, q2[] = {0x00, 0x93}, zero[] = {0, 0};
    const byte *three2[] = {q0, q1, q2};
    ASSERT_EQ(image_flip_planes(out, three2, 0, 2, 3, 2), 0);
    EXPECT_EQ(std::vector<int>(out, out + 6),
              (std::vector<int>{0x31, 0xCB, 0x3C, 0xCA, 0x14, 0x03}));
    EXPECT_EQ(image_flip_planes(out, planes, 0, 1, 3, 6), -1) << "6 bits a sample";
    EXPECT_EQ(image_flip_planes(out, planes, 0, 1, -1, 8), -1);
}

TEST(PdfImageWriter, BitmapMatrix)
{
    qm_matrix m;
    // The image's unit square runs upward while rows count downward, hence the negative yy: y = 0
    // lands on 7 + 20 = 27 and y = 1 on 7.
    pdf_make_bitmap_matrix(&m, 5, 7, 10, 20, 20);
    EXPECT_EQ(std::vector<float>({m.xx, m.xy, m.yx, m.yy, m.tx, m.ty}),
              std::vector<float>({10, 0, 0, -20, 5, 27}));
}

TEST(PdfImageWriter, CopyMaskBits)
{
    // Two rows of 12 bits from bit 0, then from bit 3, then inverted.
    const byte data[] = {0xF0, 0xF0, 0x0F, 0x0F};
    Out a;
    pdf_copy_mask_bits(&a.s, data, 0, 2, 12, 2, 0);
    EXPECT_EQ(a.bytes(), (std::vector<int>{0xF0, 0xF0, 0x0F, 0x0F}));
    Out b;
    pdf_copy_mask_bits(&b.s, data, 3, 2, 12, 2, 0);
    // The second row shows the trimming: bit 15 of 0F 0F is set but lies past the 12 wanted, so
    // the last byte is 70 and not 78.
    EXPECT_EQ(b.bytes(), (std::vector<int>{0x87, 0x80, 0x78, 0x70}))
        << "bits 3 to 14 of each row, the last byte keeping 4 bits";
    Out c;
    pdf_copy_mask_bits(&c.s, data, 0, 2, 8, 2, 0xFF);
    EXPECT_EQ(c.bytes(), (std::vector<int>{0x0F, 0xF0}));
}

TEST(PdfImageWriter, CopyColorBits)
{
    const byte data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Out o;
    // The start is in pixels of 3 bytes: pixel 1 begins at byte 3, and the next row 6 bytes on at
    // byte 9.
    pdf_copy_color_bits(&o.s, data, 1, 6, 1, 2, 3);
    EXPECT_EQ(o.bytes(), (std::vector<int>{4, 5, 6, 10, 11, 12}));
}

TEST(PdfBitmapGlyphs, CharProcHead)
{
    // A 10 x 12 glyph bitmap 1 right of its origin and 12 above it.
    Out o;
    pdf_write_char_proc_head(&o.s, 11.5, 10, 12, 1, -12);
    // The box runs from 1 to 1 + 10 across and from 12 - 12 = 0 to 12 up.
    EXPECT_EQ(std::string(o.buf, o.buf + stell(&o.s)), "11.5 0 1 0 11 12 d1\n10 0 0 12 1 0 cm\n");
}

}  // namespace
