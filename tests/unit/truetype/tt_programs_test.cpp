// Glyph programs given as bytes, run on a synthetic face at 16 ppem.
#include <gtest/gtest.h>

#include "truetype/tt_fixture.h"

namespace {

using tt_test::FaceDesc;
using tt_test::Machine;
using Bytes = std::vector<uint8_t>;

// A face with 4 control values (64, 128, 192, 2048 units), 8 storage words, a
// stack of 0 + 32 entries, one instruction definition.
FaceDesc small_face()
{
    FaceDesc s;
    // At 16 ppem a control value reads back as half its font units: entry 1 holds 128 and RCVT
    // gives 64, one pixel in 26.6 form. Index 4 and up lie past the table.
    s.cvt = {64, 128, 192, 2048};
    // With no entries of its own the face leaves just the 32 extra ones, so a short program
    // reaches the limit: a push of 33 is refused whole, and 2 more on top of 31 are refused with
    // the 31 kept.
    s.maxStackElements = 0;
    // A single slot lets opcode 0x28 be defined and makes the next IDEF, for 0x7B, fail with its
    // operand still on the stack.
    s.maxInstructionDefs = 1;
    return s;
}

struct Outcome {
    int result;
    // Bottom entry first, so the last element is the top of the stack: SWAP, DUP on 1, 2 gives 2,
    // 1, 1.
    std::vector<int32_t> stack;
};

// Builds a new machine and face for the one program, so storage, control values and definitions
// written by one call cannot reach the next.
Outcome run_program(const Bytes &code, const FaceDesc &desc = small_face(), int ppem = 16)
{
    Machine m;
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(m.open(tt_test::build_sfnt(desc)), 0);
    EXPECT_EQ(m.set_size(ppem, ppem), 0);
    m.load();
    // One contour of four points that ends at point 3: a square of 640 / 64 = 10 pixels a side.
    m.set_points({0, 0, 640, 0, 640, 640, 0, 640}, {3});
    // Elements in braces are evaluated from left to right, so the stack is read after the program
    // has run. Function arguments in parentheses would not give that order.
    Outcome r{m.run(code), m.stack()};
    m.save();
    return r;
}

// PUSHW 0x4000, DUP, MUL, PUSHW 0x4000, MUL: 2^30; NEG, DUP, ADD: -2^31.
const Bytes int_min = {0xB8, 0x40, 0x00, 0x20, 0x63, 0xB8, 0x40, 0x00, 0x63, 0x65, 0x20, 0x60};
// The first argument is taken by value and appended to, so int_min stays whole for the rows that
// build on it.
Bytes then(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char *name;
    Bytes code;
    // 0 for a program that runs to its end, otherwise the error code that stopped it.
    int result;
    // Compared after errors too: DIV by zero leaves both 128 and 0 in place, while the endless
    // jump has already popped its offset when it is stopped.
    std::vector<int32_t> stack;
};

// Jump offsets count from the jump opcode itself. JROT at byte 3 with offset 3 goes to byte 6 and
// pushes only 9; -3 at byte 3 goes back to byte 0 and repeats until stopped; 64 at byte 2 aims at
// byte 66 of a 3-byte program.
TEST(TTPrograms, ResultsAndStacks)
{
    // Arithmetic is on 26.6 values: MUL of 128 and 192 gives 128 * 192 / 64 = 384, and DIV of 128
    // by 64 gives 128 * 64 / 64 = 128. ODD and EVEN round 96, or 1.5 pixels, to 2 and so give 0
    // and 1. LOOPCALL takes the function from the top and the count from below it: 0, 5, 0 calls
    // function 0 five times, each call adding 1 to the first 0.
    const Case cases[] = {
        {"PUSHB[1] cut by the range end", {0xB2, 0x01}, 1027, {}},
        {"NPUSHB as the last byte", {0x40}, 1027, {}},
        {"NPUSHW count past the data", {0x41, 0x02, 0x00, 0x01}, 1027, {}},
        {"DIV by zero", {0xB1, 0x80, 0x00, 0x62}, 1029, {128, 0}},
        {"DIV 2.0", {0xB1, 0x80, 0x40, 0x62}, 0, {128}},
        {"MUL", {0xB1, 0x80, 0xC0, 0x63}, 0, {384}},
        {"DEBUG", {0xB0, 0x00, 0x4F}, 1035, {0}},
        {"DEBUG without argument", {0x4F}, 1025, {}},
        {"POP of an empty stack", {0x21}, 1025, {}},
        {"ENDF outside a function", {0x2D}, 1036, {}},
        {"FDEF inside an FDEF body", {0xB0, 0x00, 0x2C, 0xB0, 0x01, 0x2C, 0x2D, 0x2D}, 1038, {0}},
        {"IDEF inside an FDEF body", {0xB0, 0x00, 0x2C, 0xB0, 0x28, 0x89, 0x2D, 0x2D}, 1038, {0}},
        {"FDEF body running off the end", {0xB0, 0x00, 0x2C, 0xB0, 0x01}, 1027, {0}},
        {"a jump back for ever", {0xB8, 0xFF, 0xFD, 0x1C}, 1040, {}},
        {"a jump past the range end", {0xB0, 0x40, 0x1C}, 1027, {64}},
        {"a jump before the range start", {0xB8, 0xFF, 0x00, 0x1C}, 1027, {-256}},
        {"GETINFO 1", {0xB0, 0x01, 0x88}, 0, {3}},
        {"GETINFO 2", {0xB0, 0x02, 0x88}, 0, {0}},
        {"RCVT past the table", {0xB0, 0x63, 0x45}, 0, {0}},
        {"RCVT", {0xB0, 0x01, 0x45}, 0, {64}},
        {"WCVTP then RCVT", {0xB1, 0x01, 0x40, 0x44, 0xB0, 0x01, 0x45}, 0, {64}},
        {"WCVTP past the table", {0xB1, 0x09, 0x40, 0x44}, 1032, {9, 64}},
        {"WCVTF in font units", {0xB1, 0x01, 0x80, 0x70, 0xB0, 0x01, 0x45}, 0, {64}},
        {"WS then RS", {0xB1, 0x01, 0x2A, 0x42, 0xB0, 0x01, 0x43}, 0, {42}},
        {"WS past the storage", {0xB1, 0x63, 0x01, 0x42}, 1032, {99, 1}},
        {"RS of a negative index", {0xB8, 0xFF, 0xFF, 0x43}, 1032, {-1}},
        {"CINDEX 0 gives 0 back", {0xB1, 0x05, 0x00, 0x25}, 0, {5, 0}},
        {"CINDEX 3", {0xB3, 0x0A, 0x0B, 0x0C, 0x03, 0x25}, 0, {10, 11, 12, 10}},
        {"CINDEX beyond the stack", {0xB1, 0x05, 0x02, 0x25}, 1032, {5, 2}},
        {"MINDEX 0 pops only k", {0xB1, 0x05, 0x00, 0x26}, 0, {5}},
        {"MINDEX 3", {0xB3, 0x01, 0x02, 0x03, 0x03, 0x26}, 0, {2, 3, 1}},
        {"MINDEX negative", {0xB0, 0x05, 0xB8, 0xFF, 0xFF, 0x26}, 1032, {5, -1}},
        {"ROLL", {0xB2, 0x01, 0x02, 0x03, 0x8A}, 0, {2, 3, 1}},
        {"SWAP, DUP", {0xB1, 0x01, 0x02, 0x23, 0x20}, 0, {2, 1, 1}},
        {"DEPTH", {0xB2, 0x01, 0x02, 0x03, 0x24}, 0, {1, 2, 3, 3}},
        {"CLEAR", {0xB2, 0x01, 0x02, 0x03, 0x22}, 0, {}},
        {"relations",
         {0xB1, 0x01, 0x02, 0x50, 0xB1, 0x02, 0x02, 0x51, 0xB1, 0x01, 0x02, 0x52, 0xB1, 0x02, 0x02,
          0x55},
         0,
         {1, 1, 0, 0}},
        {"logic", {0xB1, 0x05, 0x00, 0x5A, 0xB1, 0x05, 0x00, 0x5B, 0xB0, 0x00, 0x5C}, 0, {0, 1, 1}},
        {"ODD and EVEN round first", {0xB0, 0x60, 0x56, 0xB0, 0x60, 0x57}, 0, {0, 1}},
        {"MAX, MIN", {0xB1, 0x03, 0x07, 0x8B, 0xB1, 0x03, 0x07, 0x8C}, 0, {7, 3}},
        {"FLOOR, CEILING", {0xB0, 0x41, 0x66, 0xB0, 0x41, 0x67}, 0, {64, 128}},
        {"-2^31 built", int_min, 0, {INT32_MIN}},
        {"NEG of -2^31 wraps", then(int_min, {0x65}), 0, {INT32_MIN}},
        {"ABS of -2^31 wraps", then(int_min, {0x64}), 0, {INT32_MIN}},
        {"ADD wraps", then(int_min, {0x20, 0x60}), 0, {0}},
        {"SUB wraps to 2^31 - 1", then(int_min, {0xB0, 0x01, 0x61}), 0, {INT32_MAX}},
        {"CEILING of 2^31 - 1 wraps", then(int_min, {0xB0, 0x01, 0x61, 0x67}), 0, {INT32_MIN}},
        {"ROUND of 2^31 - 1 is not negative", then(int_min, {0xB0, 0x01, 0x61, 0x68}), 0, {0}},
        {"IF false takes ELSE", {0xB0, 0x00, 0x58, 0xB0, 0x01, 0x1B, 0xB0, 0x02, 0x59}, 0, {2}},
        {"IF true skips ELSE", {0xB0, 0x01, 0x58, 0xB0, 0x01, 0x1B, 0xB0, 0x02, 0x59}, 0, {1}},
        {"IF false skips a nested IF",
         {0xB0, 0x00, 0x58, 0xB0, 0x00, 0x58, 0xB0, 0x05, 0x59, 0xB0, 0x01, 0x1B, 0xB0, 0x02, 0x59},
         0,
         {2}},
        {"IF false without EIF", {0xB0, 0x00, 0x58, 0xB0, 0x01}, 1027, {0}},
        {"JROT taken", {0xB1, 0x03, 0x01, 0x78, 0xB0, 0x05, 0xB0, 0x09}, 0, {9}},
        {"JROF not taken", {0xB1, 0x03, 0x01, 0x79, 0xB0, 0x05, 0xB0, 0x09}, 0, {5, 9}},
        {"a jump one byte past ENDF runs that ENDF",
         {0xB0, 0x00, 0x2C, 0xB0, 0x03, 0x1C, 0x4F, 0x2D, 0xB0, 0x07, 0xB0, 0x00, 0x2B},
         0,
         {7}},
        {"a function calling itself",
         {0xB0, 0x00, 0x2C, 0xB0, 0x00, 0x2B, 0x2D, 0xB0, 0x00, 0x2B},
         1026,
         {0}},
        {"LOOPCALL five times",
         {0xB0, 0x00, 0x2C, 0xB0, 0x01, 0x60, 0x2D, 0xB2, 0x00, 0x05, 0x00, 0x2A},
         0,
         {5}},
        {"LOOPCALL zero times", {0xB0, 0x00, 0x2C, 0x2D, 0xB1, 0x00, 0x00, 0x2A}, 0, {}},
        {"CALL of an undefined function", {0xB0, 0x03, 0x2B}, 1032, {3}},
        {"CALL past the function slots", {0xB0, 0x63, 0x2B}, 1032, {99}},
        {"undefined opcode", {0x28}, 1024, {}},
        {"IDEF then its opcode", {0xB0, 0x28, 0x89, 0xB0, 0x2A, 0x2D, 0x28}, 0, {42}},
        {"IDEF with no room left", {0xB0, 0x28, 0x89, 0x2D, 0xB0, 0x7B, 0x89, 0x2D}, 1030, {0x7B}},
        {"NPUSHB past the stack", then({0x40, 0x21}, Bytes(33, 1)), 1026, {}},
        {"PUSHB past the stack", then(then({0x40, 0x1F}, Bytes(31, 1)), {0xB1, 1, 1}), 1026,
         std::vector<int32_t>(31, 1)},
        {"INSTCTRL selector 4", {0xB1, 0x01, 0x04, 0x8E}, 1032, {1, 4}},
        {"SZP0 2", {0xB0, 0x02, 0x13}, 1032, {2}},
        {"MPPEM and MPS", {0x4B, 0x4C}, 0, {16, 1024}},
        {"NPUSHW", {0x41, 0x02, 0xFF, 0xFE, 0x01, 0x00}, 0, {-2, 256}},
        {"PUSHW[1]", {0xB9, 0x80, 0x00, 0x7F, 0xFF}, 0, {-32768, 32767}},
    };
    // A mismatch does not end the loop, so one run reports each failing row by its name.
    for (const Case &c : cases) {
        Outcome r = run_program(c.code);
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.stack, c.stack) << c.name;
    }
}

// Function 0 does nothing but call itself. CALL pops its operand, so the value stack never holds
// more than one entry here and cannot be what overflows.
TEST(TTPrograms, CallStackHoldsThirtyTwoCalls)
{
    Machine m;
    ASSERT_EQ(m.open(tt_test::build_sfnt(small_face())), 0);
    ASSERT_EQ(m.set_size(16, 16), 0);
    m.load();
    EXPECT_EQ(m.run({0xB0, 0x00, 0x2C, 0xB0, 0x00, 0x2B, 0x2D, 0xB0, 0x00, 0x2B}), 1026);
    // A full value stack gives 1026 as well; this count shows which of the two limits was hit.
    EXPECT_EQ(m.exec.callTop, 32);  // the 33rd call failed
    m.save();
}

// The font program runs in open, the control value program in set_size and the glyph program last,
// so a function defined by the first can be called from both others.
TEST(TTPrograms, FunctionsOfTheFontProgramServeGlyphPrograms)
{
    FaceDesc desc = small_face();
    desc.fpgm = {0xB0, 0x05, 0x2C, 0xB0, 0x2A, 0x2D};        // function 5 pushes 42
    // POP drops the 42 that function 5 pushes, so this program ends with an empty stack.
    desc.prep = {0xB0, 0x80, 0x1A, 0xB0, 0x05, 0x2B, 0x21};  // SMD 128, CALL 5, POP
    Machine m;
    ASSERT_EQ(m.open(tt_test::build_sfnt(desc)), 0);
    ASSERT_EQ(m.set_size(16, 16), 0);
    // Has to follow set_size, whose control value program sets the minimum distance that is read
    // from exec below.
    m.load();
    EXPECT_EQ(m.exec.GS.minimum_distance, 128);  // what the control value program left
    EXPECT_EQ(m.run({0xB0, 0x05, 0x2B}), 0);
    EXPECT_EQ(m.stack(), std::vector<int32_t>{42});
    m.save();
}

// The DEBUG error comes back before a size is set, since open itself runs the font program.
TEST(TTPrograms, FontProgramErrorsAreReturned)
{
    FaceDesc desc = small_face();
    desc.fpgm = {0xB0, 0x00, 0x4F};
    Machine m;
    EXPECT_EQ(m.open(tt_test::build_sfnt(desc)), 1035);
}

// Opening succeeds because the control value program waits for a size; its DEBUG then finds no
// argument on the stack.
TEST(TTPrograms, ControlValueProgramErrorLeavesTheInstanceInvalid)
{
    FaceDesc desc = small_face();
    desc.prep = {0x4F};
    Machine m;
    ASSERT_EQ(m.open(tt_test::build_sfnt(desc)), 0);
    EXPECT_EQ(m.set_size(16, 16), 1025);
    EXPECT_EQ(m.inst.valid, 0);
    EXPECT_EQ(Instance_Reset(&m.inst), 1025);  // runs again
    // A second failure must not mark the instance valid either, or a caller could go on with a
    // size whose program never finished.
    EXPECT_EQ(m.inst.valid, 0);
}

TEST(TTPrograms, SingleStepReturnsAfterEachInstruction)
{
    Machine m;
    ASSERT_EQ(m.open(tt_test::build_sfnt(small_face())), 0);
    ASSERT_EQ(m.set_size(16, 16), 0);
    m.load();
    const Bytes code = {0xB0, 0x01, 0xB0, 0x02, 0x60};
    Set_CodeRange(&m.exec, TT_CodeRange_Glyph, code.data(), (int32_t)code.size());
    // With true the run is set up but no instruction is executed: the loop below still finds all
    // three to step through.
    ASSERT_EQ(Context_Run(&m.exec, true), 0);
    m.exec.singleStep = true;
    int steps = 0;
    // The limit of 10 ends the loop if a step does not move IP forward.
    while (m.exec.IP < m.exec.codeSize && steps < 10) {
        ASSERT_EQ(RunIns(&m.exec), 0);
        steps++;
    }
    // Steps count instructions, not bytes: the five bytes hold PUSHB 1, PUSHB 2 and ADD.
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(m.stack(), std::vector<int32_t>{3});
    m.save();
}

TEST(TTPrograms, MnemonicsAndCounts)
{
    // The number in brackets is decimal and comes from the low bits: 0xFF is 0xE0 + 31, hence
    // MIRP[31]. PushW[7] pushes one word more than its number, 8. Undefined opcodes are named by
    // their hexadecimal value and count as 0, 0.
    struct {
        int op;
        const char *name;
        int pops, pushes;
    } rows[] = {{0x06, "SPvTL //", 2, 0}, {0x07, "SPvTL +", 2, 0},  {0x1D, "SCvTCi", 1, 0},
                {0x1E, "SSwCi", 1, 0},    {0x77, "S45Round", 1, 0}, {0x88, "GetINFO", 1, 1},
                {0x85, "ScanCTRL", 1, 0}, {0x8D, "ScanTYPE", 1, 0}, {0x8E, "InstCTRL", 2, 0},
                {0x28, "INS_$28", 0, 0},  {0x9A, "INS_$9A", 0, 0},  {0xC9, "MDRP[09]", 1, 0},
                {0xFF, "MIRP[31]", 2, 0}, {0x0F, "ISECT", 5, 0},    {0x8A, "ROLL", 3, 3},
                {0xBF, "PushW[7]", 0, 8}, {0x20, "DUP", 1, 2}};
    for (auto &r : rows) {
        EXPECT_STREQ(Instruct_Dispatch[r.op].mnemonic, r.name);
        // The table is flat, with pops and then pushes for each opcode: DUP, 0x20, has its 1 at
        // index 64 and its 2 at index 65.
        EXPECT_EQ(Pop_Push_Count[2 * r.op], r.pops) << r.name;
        EXPECT_EQ(Pop_Push_Count[2 * r.op + 1], r.pushes) << r.name;
    }
    // Undefined opcodes need a handler too, so that a lookup by any byte value finds a function to
    // call.
    for (int op = 0; op < 256; op++)
        EXPECT_NE(Instruct_Dispatch[op].handler, nullptr) << op;
}

}  // namespace
