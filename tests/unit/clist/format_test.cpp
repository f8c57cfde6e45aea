// The band format's operand forms: the bytes the writer chooses and that
// every form reads back to its value.
#include <gtest/gtest.h>

#include <vector>

#include "clist/clist_format.h"

namespace {

using Bytes = std::vector<byte>;

// The form holds seven bits a byte, lowest group first, with the top bit set on every byte but the
// last. So 128 is 0x80 0x01, while 16383, fourteen one bits, still fits two bytes. The cast to
// uint makes -1 the value 0xffffffff, whose five bytes end in 0x0f because only four bits are
// left.
TEST(BandFormat, VariableUnsignedForm)
{
    const struct {
        std::int32_t value;
        Bytes bytes;
    } cases[] = {{0, {0x00}},
                 {127, {0x7f}},
                 {128, {0x80, 0x01}},
                 {16383, {0xff, 0x7f}},
                 {16384, {0x80, 0x80, 0x01}},
                 {-1, {0xff, 0xff, 0xff, 0xff, 0x0f}}};
    for (const auto &c : cases) {
        byte buf[8];
        const byte *end = cmd_put_varint((uint)c.value, buf);
        EXPECT_EQ(Bytes(buf, (byte *)end), c.bytes) << c.value;
        EXPECT_EQ(cmd_size_varint((uint)c.value), (int)c.bytes.size()) << c.value;
        uint back = 0;
        // The reader must stop where the writer stopped, since a value in band data carries no
        // length of its own.
        EXPECT_EQ(cmd_get_varint(&back, buf), end);
        EXPECT_EQ((std::int32_t)back, c.value);
    }
}

// Here the highest seven bits come first, each group shifted up by one with bit 0 set when more
// follow, so trailing zero bits cost nothing. 0x40000000 has 0x20 as its top group and ends at
// once as 0x40; 0x12345678 starts with group 9, written as 9 * 2 + 1 = 0x13.
TEST(BandFormat, FractionForm)
{
    const struct {
        std::uint32_t value;
        Bytes bytes;
    } cases[] = {{0, {0x00}},
                 {0x40000000, {0x40}},
                 {0x7fffffff, {0x7f, 0xff, 0xff, 0xff, 0xf0}},
                 {0x12345678, {0x13, 0x1b, 0x15, 0xcf, 0x80}},
                 {0xffffffff, {0xff, 0xff, 0xff, 0xff, 0xf0}}};
    for (const auto &c : cases) {
        byte buf[8];
        const byte *end = cmd_put_frac31((std::int32_t)c.value, buf);
        EXPECT_EQ(Bytes(buf, (byte *)end), c.bytes) << std::hex << c.value;
        EXPECT_EQ(cmd_size_frac31((std::int32_t)c.value), (int)c.bytes.size());
        std::int32_t back = 0;
        EXPECT_EQ(cmd_get_frac31(&back, buf), end);
        EXPECT_EQ((std::uint32_t)back, c.value) << "all 32 bits come back";
    }
}

// The top bits of the first byte choose the form: 00 a pair of 19-bit values in five bytes, 01 one
// 22-bit value, 10 one 30-bit value, 110 a multiple of 64 in 13 bits, 0xe0 a full 32-bit value
// after it. Values are signed, so -64 is -1 in units of 64 and gives 0xdf 0xff. In the case of -3
// and 0x40000 the second value exceeds the 19-bit maximum 0x3ffff, so each goes alone in three
// bytes.
TEST(BandFormat, SegmentOperands)
{
    const struct {
        std::vector<fixed> ops;
        Bytes bytes;
    } cases[] = {
        {{64}, {0xc0, 0x01}},
        {{-64}, {0xdf, 0xff}},
        {{1, 2}, {0x00, 0x00, 0x08, 0x00, 0x02}},
        {{0x20000000}, {0xe0, 0x20, 0x00, 0x00, 0x00}},
        {{1}, {0x40, 0x00, 0x01}},         // alone: the 22-bit form
        {{0x1fffff}, {0x5f, 0xff, 0xff}},  // the largest 22-bit value
        {{-0x200000}, {0x60, 0x00, 0x00}},
        {{0x1fffffff}, {0x9f, 0xff, 0xff, 0xff}},               // the largest 30-bit value
        {{-3, 0x40000}, {0x7f, 0xff, 0xfd, 0x44, 0x00, 0x00}},  // a pair needs 19 bits each
        {{-5, -7}, {0x3f, 0xff, 0xdf, 0xff, 0xf9}},
    };
    for (const auto &c : cases) {
        byte buf[40];
        const byte *end = cmd_put_segment_operands(c.ops.data(), (int)c.ops.size(), buf);
        EXPECT_EQ(Bytes(buf, (byte *)end), c.bytes) << c.ops[0];
        EXPECT_EQ(cmd_size_segment_operands(c.ops.data(), (int)c.ops.size()), (int)c.bytes.size());
        std::vector<fixed> back(c.ops.size());
        EXPECT_EQ(cmd_get_segment_operands(back.data(), (int)back.size(), buf), end);
        EXPECT_EQ(back, c.ops);
    }
}

// A set command adds to its opcode the number of low zero bytes it drops, or 15 for no colour, so
// 0xab0000 is 0x22 0xab. A delta stores each byte's change in about half the space: from 0x1234 to
// 0x1335 both bytes grow by 1, and with 8 added they become 0x99.
TEST(BandFormat, ColourForms)
{
    const struct {
        int depth;
        byte set_op, delta_op;
        qx_color_index from, to;
        Bytes bytes;
    } cases[] = {
        {24, 0x20, 0x0d, 0x102030, 0x112132, {0x0d, 0x32, 0x8c}},  // delta, colour 1
        {16, 0x10, 0x0c, 0x1234, 0x1335, {0x0c, 0x99}},            // delta, colour 0
        {8, 0x10, 0x0c, 0x12, 0x13, {0x10, 0x13}},                 // 8 bits: never a delta
        {24, 0x10, 0x0c, 0x123456, 0, {0x13}},                     // colour 0: no bytes
        {24, 0x10, 0x0c, 0, qx_no_color_index, {0x1f}},
        {24, 0x20, 0x0d, 5, qx_no_color_index, {0x2f}},
        {24, 0x20, 0x0d, qx_no_color_index, 0xab0000, {0x22, 0xab}},  // low zero bytes dropped
        {32, 0x10, 0x0c, 0x01020304, 0x02030405, {0x0c, 0x99, 0x99}},
        {40, 0x20, 0x0d, 0x1000000000, 0x1101010101, {0x0d, 0x99, 0x31, 0x8c}},
        {24, 0x10, 0x0c, 0x102030, 0x902030, {0x10, 0x90, 0x20, 0x30}},  // too far for a delta
        {24, 0x10, 0x0c, 7, 7, {}},                                      // unchanged: nothing
    };
    for (const auto &c : cases) {
        byte buf[12];
        const int n =
            cmd_put_color_form(cmd_color_bytes(c.depth), c.set_op, c.delta_op, c.from, c.to, buf);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << std::hex << c.from << " -> " << c.to;
        // An unchanged colour writes nothing, so buf[0] holds no opcode to read back.
        if (n == 0)
            continue;
        // Reading starts from the old colour because a delta form only gives the change from it.
        qx_color_index back = c.from;
        EXPECT_EQ(cmd_get_color_form(cmd_color_bytes(c.depth), buf[0], buf + 1, &back), buf + n);
        EXPECT_EQ(back, c.to) << std::hex << c.from << " -> " << c.to;
    }
    // Colours of one byte have no delta form: band data giving one leave
    // the colour as it was, reading nothing.
    const byte delta[3] = {0x0c, 0x99, 0x99};
    qx_color_index kept = 0x12;
    EXPECT_EQ(cmd_get_color_form(cmd_color_bytes(8), delta[0], delta + 1, &kept), delta + 1);
    EXPECT_EQ(kept, 0x12u);
}

// The short form adds 0x10 to the base and stores differences plus 128, in the order x, width, y,
// height. In the second case x grows by 30 (0x9e) and the width shrinks by 25 (0x67), while bit 8
// of the opcode says that y and height stay.
TEST(BandFormat, RectangleForms)
{
    // Each case follows the previous one: the band keeps the last rectangle.
    const struct {
        byte base;
        cmd_rect r;
        Bytes bytes;
    } cases[] = {
        {0x30, {10, 20, 30, 40}, {0x40, 0x8a, 0x9e, 0x94, 0xa8}},     // short, 5 bytes
        {0x30, {40, 20, 5, 40}, {0x48, 0x9e, 0x67}},                  // short, 3 bytes
        {0x30, {45, 20, 7, 40}, {0x5e}},                              // to the right: tiny, 1 byte
        {0x60, {44, 19, 6, 40}, {0x83, 0x77}},                        // tile, tiny, 2 bytes
        {0x30, {1000, 20, 900, 41}, {0x3f, 0xe8, 0x07, 0x84, 0x07}},  // dy 1, dheight 1
        {0x60, {0, 5000, 3, 7000}, {0x60, 0x00, 0x88, 0x27, 0x03, 0xd8, 0x36}},
        {0x30, {0, 0, 0, 0}, {0x30, 0x00, 0x00, 0x00, 0x00}},  // the whole page
    };
    // Writer and reader each keep their own last rectangle and must start equal, or every later
    // difference would be applied to the wrong base. This also makes the order of the cases part
    // of their expected bytes.
    cmd_rect kept{0, 0, 0, 0}, read{0, 0, 0, 0};
    for (const auto &c : cases) {
        byte buf[24];
        const int n = cmd_put_rect_form(c.base, &kept, c.r, buf);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.r.x << "," << c.r.y;
        EXPECT_EQ(cmd_get_rect_form(buf[0], buf + 1, &read), buf + n);
        EXPECT_EQ(read.x, c.r.x);
        EXPECT_EQ(read.y, c.r.y);
        EXPECT_EQ(read.width, c.r.width);
        EXPECT_EQ(read.height, c.r.height);
    }
}

}  // namespace
