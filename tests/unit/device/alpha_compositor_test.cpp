// The alpha compositor: the compositing arithmetic on rows, the serialised
// form, and the forwarding device's colours and rectangle fills.
#include <cstring>

#include "device/alpha_compositor.h"
#include "device/device_fixture.h"
#include "device/mem_device.h"

namespace {

using devtest::DeviceTest;

// One case of the table below: the operation, the pixel on each side, and what the destination
// must hold afterwards. The inputs are narrowed to bytes when the rows are built, so they must
// stay within 0 to 255.
struct OneValue {
    const char *what;
    int op;
    float delta;
    unsigned s, sa, d, da;  // 8-bit source and destination value and alpha
    unsigned want, want_alpha;
};

// One gray pixel with alpha last in both rows.
TEST(CompositeValues, OperationsOnOnePixel)
{
    // Colours are premultiplied by their alpha and fractions are cut off. Half Sover lets 255 -
    // 128 = 127 parts of the destination through: 200 * 127 / 255 = 99, and 100 + 99 = 199. PlusD
    // gives 200 + 100 - 255 = 45, while 127 + 127 stays below 255 and gives 0. Dissolve turns 255
    // * 0.5 = 127.5 into 127, for value and alpha alike. Highlight exchanges 254 and 255 and
    // ignores the destination's 9.
    const OneValue cases[] = {
        {"opaque Sover gives the source", composite_Sover, 0, 200, 255, 17, 255, 200, 255},
        {"half Sover adds the scaled destination", composite_Sover, 0, 100, 128, 200, 255,
         100 + 200 * 127 / 255, 255},
        {"PlusD of two halves is 0", composite_PlusD, 0, 127, 255, 127, 255, 0, 255},
        {"PlusD above the maximum", composite_PlusD, 0, 200, 255, 100, 255, 45, 255},
        {"PlusL is limited", composite_PlusL, 0, 200, 255, 100, 255, 255, 255},
        {"Dissolve 0.5 of 255 over 0", composite_Dissolve, 0.5f, 255, 255, 0, 0, 127, 127},
        {"Highlight 255", composite_Highlight, 0, 255, 255, 9, 255, 254, 255},
        {"Highlight 254", composite_Highlight, 0, 254, 255, 9, 255, 255, 255},
        {"Highlight 253 kept", composite_Highlight, 0, 253, 255, 9, 255, 253, 255},
        {"Clear", composite_Clear, 0, 200, 255, 100, 255, 0, 0},
        {"Sin scales by the destination alpha", composite_Sin, 0, 200, 255, 0, 51, 200 * 51 / 255,
         51},
        {"Dout with an opaque source", composite_Dout, 0, 200, 255, 100, 255, 0, 0},
        {"Xor of two opaque pixels", composite_Xor, 0, 200, 255, 100, 255, 0, 0},
        {"Dover onto transparent", composite_Dover, 0, 90, 255, 0, 0, 90, 255},
    };
    for (const OneValue &c : cases) {
        byte src[2] = {byte(c.s), byte(c.sa)};
        byte dst[2] = {byte(c.d), byte(c.da)};
        const qx_composite_const_row srow{src, 8, 0, composite_alpha_last};
        const qx_composite_row drow{dst, 8, 0, composite_alpha_last};
        // The 255 is the alpha for a source without its own. Here the source row carries alpha,
        // and that one counts: the half Sover case expects a result computed with 128.
        const qx_composite_params cp{c.op, c.delta, 255, {}};
        // The two counts are the colour values per pixel, alpha not included, and the number of
        // pixels.
        EXPECT_EQ(composite_values(&drow, &srow, 1, 1, &cp), 0) << c.what;
        EXPECT_EQ(dst[0], c.want) << c.what;
        EXPECT_EQ(dst[1], c.want_alpha) << c.what << " (alpha)";
    }
}

TEST(CompositeValues, ConstantSourceAndAlphaPositions)
{
    // Alpha first in the destination, a constant source colour: three RGB
    // pixels all take the colour.
    byte dst[12] = {};
    const qx_composite_row drow{dst, 8, 0, composite_alpha_first};
    // A null data pointer makes the source constant: value and alpha then come from the parameters
    // instead of a row.
    const qx_composite_const_row none{nullptr, 8, 0, composite_alpha_none};
    const qx_composite_params cp{composite_Copy, 0, 255, {10, 20, 30, 0}};
    ASSERT_EQ(composite_values(&drow, &none, 3, 3, &cp), 0);
    for (int p = 0; p < 3; ++p) {
        // With alpha first, pixel p starts at byte 4 * p and its colour follows at offsets 1 to 3.
        // The 255 is the alpha from the parameters, since the row started as zeros.
        EXPECT_EQ(dst[4 * p], 255);
        EXPECT_EQ(dst[4 * p + 1], 10);
        EXPECT_EQ(dst[4 * p + 2], 20);
        EXPECT_EQ(dst[4 * p + 3], 30);
    }
    // A trailing source alpha is skipped; initial x skips pixels. (Sin onto
    // a destination without alpha, whose alpha counts as full, copies.)
    byte src[8] = {1, 2, 3, 255, 40, 50, 60, 255};
    // Filled with 9 so that a write to the skipped first pixel would show.
    byte out[6] = {9, 9, 9, 9, 9, 9};
    // Starting at pixel 1 means byte 4 in the source, which has four bytes per pixel, but byte 3
    // in the destination, which has three.
    const qx_composite_const_row srow{src, 8, 1, composite_alpha_last};
    const qx_composite_row orow{out, 8, 1, composite_alpha_none};
    const qx_composite_params sin{composite_Sin, 0, 255, {}};
    ASSERT_EQ(composite_values(&orow, &srow, 3, 1, &sin), 0);
    // Pixel 0 keeps its nines; pixel 1 receives 40, 50, 60, which are 0x28, 0x32, 0x3c. The source
    // alpha 255 must not slip in among them.
    EXPECT_EQ(std::memcmp(out, "\x09\x09\x09\x28\x32\x3c", 6), 0);
}

TEST(CompositeValues, SampleWidths)
{
    // 4-bit gray: the second value of the byte is written, the first kept.
    byte d4[1] = {0xa5};
    const qx_composite_row r4{d4, 4, 1, composite_alpha_none};
    const qx_composite_const_row none4{nullptr, 4, 0, composite_alpha_none};
    // The alpha is given in the units of the sample width, so full is 15 here, 4095 for 12 bits
    // and 65535 for 16 bits. A 255 carried over from the 8-bit cases would be wrong.
    const qx_composite_params c4{composite_Copy, 0, 15, {3}};
    ASSERT_EQ(composite_values(&r4, &none4, 1, 1, &c4), 0);
    EXPECT_EQ(d4[0], 0xa3);
    // 12-bit: the odd pixel's value sits in the low half of one byte and the next.
    byte d12[3] = {0xab, 0xcd, 0xef};
    const qx_composite_row r12{d12, 12, 1, composite_alpha_none};
    const qx_composite_const_row none12{nullptr, 12, 0, composite_alpha_none};
    const qx_composite_params c12{composite_Copy, 0, 4095, {0x123}};
    ASSERT_EQ(composite_values(&r12, &none12, 1, 1, &c12), 0);
    EXPECT_EQ(d12[0], 0xab);
    // Pixel 1 begins at bit 12, in the middle of this byte. The high half, c, belongs to pixel 0
    // and stays; the low half takes the 1 of 0x123 and the next byte takes 0x23.
    EXPECT_EQ(d12[1], 0xc1);
    EXPECT_EQ(d12[2], 0x23);
    // 16-bit big-endian PlusL.
    byte d16[2] = {0x80, 0x00};
    const qx_composite_row r16{d16, 16, 0, composite_alpha_none};
    const qx_composite_const_row none16{nullptr, 16, 0, composite_alpha_none};
    const qx_composite_params c16{composite_PlusL, 0, 65535, {0x0102}};
    ASSERT_EQ(composite_values(&r16, &none16, 1, 1, &c16), 0);
    // 0x8000 + 0x0102 = 0x8102, below the limit, stored high byte first.
    EXPECT_EQ(d16[0], 0x81);
    EXPECT_EQ(d16[1], 0x02);
}

TEST(CompositeValues, Refusals)
{
    byte dst[3] = {1, 2, 3};
    const qx_composite_row drow{dst, 8, 0, composite_alpha_none};
    const qx_composite_const_row none{nullptr, 8, 0, composite_alpha_none};
    // The refusals turn on whether the result would need an alpha that the destination cannot
    // store. Sin passes with a translucent source because it depends on the destination alpha,
    // which counts as full. Dissolve is refused even for an opaque source, since a delta of 0.5
    // makes the result translucent.
    struct {
        const char *what;
        int op;
        unsigned alpha;
        int bits;
        bool refused;
    } cases[] = {
        {"translucent Sover onto no alpha", composite_Sover, 128, 8, true},
        {"translucent Copy onto no alpha", composite_Copy, 128, 8, true},
        {"translucent Sin is allowed", composite_Sin, 128, 8, false},
        {"opaque Dissolve onto no alpha", composite_Dissolve, 255, 8, true},
        {"opaque Sover onto no alpha", composite_Sover, 255, 8, false},
        {"unknown operation", 15, 255, 8, true},
        {"negative operation", -1, 255, 8, true},
        {"3-bit samples", composite_Copy, 255, 3, true},
    };
    for (const auto &c : cases) {
        const qx_composite_row d{dst, c.bits, 0, composite_alpha_none};
        // The delta matters to the Dissolve case. The source is constant, so the alpha under test
        // is the one set here.
        const qx_composite_params cp{c.op, 0.5f, c.alpha, {9, 9, 9}};
        // Only the return code is checked, so it does not matter that dst carries over from one
        // case to the next.
        const int code = composite_values(c.bits == 8 ? &drow : &d, &none, 3, 1, &cp);
        if (c.refused)
            EXPECT_EQ(code, qm_error_rangecheck) << c.what;
        else
            EXPECT_EQ(code, 0) << c.what;
    }
}

struct AlphaCompositorTest : DeviceTest {};

TEST_F(AlphaCompositorTest, SerialisedForm)
{
    qm_composite_t *pcte = nullptr;
    const qm_composite_alpha_params_t dissolve{composite_Dissolve, 0.25f};
    ASSERT_EQ(qm_create_composite_alpha(&pcte, &dissolve, mem()), 0);
    EXPECT_EQ(pcte->type->comp_id, 1);
    byte buf[8] = {};
    // One byte short: the Dissolve form is an operation byte followed by a four-byte float, five
    // in all. The refused write reports the needed size through the same variable, so it must be
    // set again before the retry.
    uint size = 4;
    EXPECT_EQ(pcte->type->procs.write(pcte, buf, &size, nullptr), qm_error_rangecheck);
    EXPECT_EQ(size, 5u) << "asks for the room it needs";
    size = sizeof buf;
    ASSERT_EQ(pcte->type->procs.write(pcte, buf, &size, nullptr), 5);
    EXPECT_EQ(buf[0], composite_Dissolve);

    qm_composite_t *back = nullptr;
    // The operation byte promises a delta, but only three of its four bytes are there.
    EXPECT_EQ(pcte->type->procs.read(&back, buf, 4, mem()), qm_error_rangecheck);
    ASSERT_EQ(pcte->type->procs.read(&back, buf, 5, mem()), 5);
    EXPECT_TRUE(pcte->type->procs.equal(pcte, back));
    EXPECT_FLOAT_EQ(static_cast<qm_composite_alpha_t *>(back)->params.delta, 0.25f);
    // Released before the variable is used for the next object; otherwise the last check of the
    // memory in use would fail.
    rc_decrement(back, "test");

    const byte bad[1] = {15};
    EXPECT_EQ(pcte->type->procs.read(&back, bad, 1, mem()), qm_error_rangecheck);
    EXPECT_EQ(pcte->type->procs.read(&back, bad, 0, mem()), qm_error_rangecheck);

    // Operations other than Dissolve, such as Sover, have no delta in their form, so a single byte
    // is a complete object.
    const byte sover[1] = {composite_Sover};
    ASSERT_EQ(pcte->type->procs.read(&back, sover, 1, mem()), 1);
    EXPECT_FALSE(pcte->type->procs.equal(pcte, back));
    rc_decrement(back, "test");
    rc_decrement(pcte, "test");
    EXPECT_EQ(used(), baseline);
}

TEST_F(AlphaCompositorTest, DeviceColoursAndFills)
{
    qx_device_memory target{};
    qm_make_mem_device(&target, qdev_mem_device_for_bits(24), mem(), -1, nullptr);
    // Size and bitmap memory must be set before the device is opened, because opening allocates
    // the bitmap from them.
    target.width = 4;
    target.height = 2;
    target.bitmap_memory = mem();
    ASSERT_EQ(qm_opendevice(&target), 1);
    std::memset(target.base, 0x40, target.raster * 2);

    qm_composite_t *copy = nullptr, *pcte = nullptr;
    const qm_composite_alpha_params_t pcopy{composite_Copy, 0}, psover{composite_Sover, 0};
    ASSERT_EQ(qm_create_composite_alpha(&copy, &pcopy, mem()), 0);
    ASSERT_EQ(qm_create_composite_alpha(&pcte, &psover, mem()), 0);
    qx_device *cdev = nullptr;
    ASSERT_EQ(
        copy->type->procs.create_default_compositor(copy, &cdev, &target, nullptr, mem(), nullptr),
        0);
    EXPECT_EQ(cdev, &target) << "Copy needs no device";
    ASSERT_EQ(
        pcte->type->procs.create_default_compositor(pcte, &cdev, &target, nullptr, mem(), nullptr),
        0);
    ASSERT_NE(cdev, &target);
    // The test takes its own hold on the new device, given up at the end.
    rc_increment(cdev);
    EXPECT_STREQ(cdev->dname, "alpha compositor");
    EXPECT_EQ(cdev->color_info.depth, 32);
    EXPECT_EQ(cdev->color_info.max_color, 255u);

    // Premultiplied RGBA packing, and back.
    const qx_color_index half =
        cdev->procs.map_rgb_alpha_color(cdev, 0x8000, 0x8000, 0x8000, 0x8000);
    // Alpha is in the low byte and red in the top one. 0x8000 becomes 0x80, and premultiplying
    // gives 0x80 * 0x80 / 255 = 64, or 0x40.
    EXPECT_EQ(half & 0xff, 0x80u);
    EXPECT_EQ((half >> 24) & 0xff, 0x40u);
    qx_color_value rgba[4];
    ASSERT_EQ(cdev->procs.map_color_rgb_alpha(cdev, half, rgba), 0);
    EXPECT_NEAR(rgba[0], 0x8000, 0x200)
        << "a half gray with half alpha decodes to about the same gray";
    // Widening a byte to 16 bits repeats it: 0x80 * 257 = 0x8080.
    EXPECT_EQ(rgba[3], 0x80 * 257);
    const qx_color_value red[3] = {qx_max_color_value, 0, 0};
    EXPECT_EQ(cdev->procs.map_rgb_color(cdev, red), 0xff0000ffu);

    // An opaque Sover fill of two pixels of row 1 paints the colour there only.
    const qx_color_value blue[3] = {0, 0, qx_max_color_value};
    // Pixels 1 and 2 at three bytes each are bytes 3 to 8 of row 1. The 32-bit colour index is
    // unpacked to the target's 24 bits.
    ASSERT_EQ(cdev->procs.fill_rectangle(cdev, 1, 1, 2, 1, cdev->procs.map_rgb_color(cdev, blue)),
              0);
    const byte *row0 = target.base, *row1 = target.base + target.raster;
    EXPECT_EQ(std::memcmp(row0, "\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40", 12), 0);
    EXPECT_EQ(std::memcmp(row1, "\x40\x40\x40\x00\x00\xff\x00\x00\xff\x40\x40\x40", 12), 0);
    // Clipped to the device; a translucent Sover on a device without alpha
    // is refused.
    EXPECT_EQ(cdev->procs.fill_rectangle(cdev, 3, 1, 5, 5, cdev->procs.map_rgb_color(cdev, blue)),
              0);
    // Of the 5 by 5 rectangle at (3, 1) only pixel 3 of row 1 lies on the 4 by 2 device: bytes 9
    // to 11.
    EXPECT_EQ(row1[9], 0x00);
    EXPECT_EQ(row1[11], 0xff);
    EXPECT_EQ(cdev->procs.fill_rectangle(cdev, -9, -9, 5, 5, 0), 0) << "entirely outside";
    // The same colour that packs without trouble cannot be painted, because the 24-bit target has
    // no place for the resulting alpha.
    EXPECT_EQ(cdev->procs.fill_rectangle(cdev, 0, 0, 1, 1, half), qm_error_rangecheck);

    rc_decrement(cdev, "test");
    rc_decrement(copy, "test");
    rc_decrement(pcte, "test");
    qx_device_free_local(&target);
}

}  // namespace
