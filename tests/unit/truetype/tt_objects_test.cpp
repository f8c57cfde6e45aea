// Face, instance and context: sizes, scaling, and how the context's arrays grow.
#include <gtest/gtest.h>

#include "truetype/tt_fixture.h"

namespace {

using tt_test::FaceDesc;
using tt_test::Machine;

// A face that declares 0 function definitions still gets 50 slots, and one that declares 300
// instruction definitions is held to 255. With 255 slots the indices end at 254, so the 255 read
// from IDefPtr cannot be mistaken for a slot.
TEST(TTObjects, DefinitionSlots)
{
    FaceDesc desc;
    desc.maxFunctionDefs = 0;
    desc.maxInstructionDefs = 300;
    Machine m;
    ASSERT_EQ(m.open(tt_test::build_sfnt(desc)), 0);
    EXPECT_EQ(m.inst.numFDefs, 50);
    EXPECT_EQ(m.inst.numIDefs, 255);
    EXPECT_EQ(m.inst.IDefPtr[0x28], 255);
    EXPECT_EQ(m.inst.metrics.pointSize, 640);
    EXPECT_EQ(m.inst.metrics.x_resolution, 96);
    EXPECT_EQ(m.exec.stackSize, 64 + 32);
    EXPECT_EQ(m.exec.callSize, 32);
    EXPECT_EQ(m.exec.maxPoints, 100);  // at least 100 points
}

// The larger ppem sets the scale: at 12 by 24, ppem is 24 and x_ratio is 12/24 in 16.16, or
// 0x8000. Control values follow that scale, so 2048 units become 24 * 64 and -1024 become -12 *
// 64.
TEST(TTObjects, StretchedInstance)
{
    FaceDesc desc;
    desc.cvt = {2048, -1024};
    Machine m;
    ASSERT_EQ(m.open(tt_test::build_sfnt(desc)), 0);
    EXPECT_EQ(m.inst.cvt[0], 2048 * 64);  // as the font layer fills them
    ASSERT_EQ(m.set_size(12, 24), 0);
    EXPECT_EQ(m.inst.metrics.ppem, 24);
    EXPECT_EQ(m.inst.metrics.x_ratio, 0x8000);
    EXPECT_EQ(m.inst.metrics.y_ratio, 0x10000);
    EXPECT_EQ(m.inst.cvt[0], 24 * 64);  // by the y scale
    EXPECT_EQ(m.inst.cvt[1], -12 * 64);
    EXPECT_EQ(m.inst.valid, 1);
    // A ppem of zero in one direction is enough for the size to be refused.
    EXPECT_EQ(m.set_size(0, 12), 13);
}

TEST(TTObjects, FaceWithoutPrograms)
{
    FaceDesc desc;
    desc.maxStorage = 3;
    Machine m;
    ASSERT_EQ(m.open(tt_test::build_sfnt(desc)), 0);
    EXPECT_EQ(m.face.fontPgmSize, 0);
    EXPECT_EQ(m.face.cvtPgmSize, 0);
    // A marker value: finding 64 afterwards shows that set_size replaced the graphics state even
    // though there is no control value program to run.
    m.inst.GS.minimum_distance = 7;
    ASSERT_EQ(m.set_size(16, 16), 0);
    EXPECT_EQ(m.inst.GS.minimum_distance, 64);  // the default state copied in
    EXPECT_EQ(m.inst.valid, 1);
    EXPECT_EQ(Instance_Reset(&m.inst), 0);  // valid: nothing to do
    EXPECT_EQ(Instance_Reset(nullptr), 2);
}

TEST(TTObjects, ContextArraysOnlyGrow)
{
    tt_test::HeapMemory mem;
    ttfInterpreter tti{};
    // The counting allocator is reached through face, font and interpreter, so all three must be
    // linked before Context_Create.
    tti.ttf_memory = &mem;
    ttfFont font{};
    font.tti = &tti;
    TExecution_Context exec{};
    auto face = [&](uint16_t points, uint16_t contours) {
        TFace f{};
        f.font = &font;
        f.maxPoints = points;
        f.maxContours = contours;
        f.maxProfile.maxStackElements = 10;
        f.maxProfile.maxTwilightPoints = 4;
        return f;
    };
    TFace big = face(300, 20), small = face(50, 5), bigger = face(500, 20);
    ASSERT_EQ(Context_Create(&exec, &big), 0);
    long after_first = mem.allocations;
    // 300 points plus 2 for the phantom points.
    EXPECT_EQ(exec.maxPoints, 302);
    ASSERT_EQ(Context_Create(&exec, &small), 0);
    EXPECT_EQ(mem.allocations, after_first);  // fewer points: nothing allocated
    ASSERT_EQ(Context_Create(&exec, &bigger), 0);
    // 502 exceeds the 302 held, while contours, stack and twilight points ask for no more than
    // before.
    EXPECT_EQ(mem.allocations, after_first + 5);  // only the point arrays
    EXPECT_EQ(exec.maxPoints, 502);
    EXPECT_EQ(exec.lock, 3);
    // Each successful Context_Create raised the lock, the one that allocated nothing included, so
    // it takes three destroys before no memory is live.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Context_Destroy(&exec), 0);
    EXPECT_EQ(mem.live, 0);
}

TEST(TTObjects, ControlValuesEndingEarlyKeepWhatWasRead)
{
    FaceDesc desc;
    desc.cvt = {10, 20, 30};
    std::vector<uint8_t> sfnt = tt_test::build_sfnt(desc);
    // Make the cvt table claim more entries than the file holds.
    tt_test::Machine m;
    // The table directory starts at byte 12 with 16 bytes per entry: tag at 0, offset at 8 and
    // length at 12, both big-endian.
    for (size_t e = 12; e + 16 <= sfnt.size(); e += 16)
        if (std::string(sfnt.begin() + (long)e, sfnt.begin() + (long)e + 4) == "cvt ") {
            uint32_t off = (uint32_t)sfnt[e + 8] << 24 | sfnt[e + 9] << 16 | sfnt[e + 10] << 8 |
                           sfnt[e + 11];
            // Entries are two bytes each, so 4 bytes hold two values and a length of 8 claims
            // four.
            sfnt.resize(off + 4);  // two values left
            sfnt[e + 12] = sfnt[e + 13] = 0;
            sfnt[e + 14] = 0;
            sfnt[e + 15] = 8;  // four claimed
        }
    ASSERT_EQ(m.open(sfnt), 0);
    // The size follows the claimed length, not the number of values read; only the first two have
    // known contents.
    ASSERT_EQ(m.face.cvtSize, 4);
    EXPECT_EQ(m.face.cvt[0], 10);
    EXPECT_EQ(m.face.cvt[1], 20);
}

// Ranges are numbered 1 to 3: a number outside gives 1028, a range with no code 1039, and an
// offset past its end 1027.
TEST(TTObjects, CodeRanges)
{
    TExecution_Context exec{};
    const byte code[3] = {0xB0, 0x01, 0x21};
    EXPECT_EQ(Set_CodeRange(&exec, 4, code, 3), 1028);
    EXPECT_EQ(Goto_CodeRange(&exec, 0, 0), 1028);
    EXPECT_EQ(Goto_CodeRange(&exec, 2, 0), 1039);
    ASSERT_EQ(Set_CodeRange(&exec, 2, code, 3), 0);
    EXPECT_EQ(Goto_CodeRange(&exec, 2, 4), 1027);
    EXPECT_EQ(Goto_CodeRange(&exec, 2, 3), 0);  // the end itself is allowed
    EXPECT_EQ(exec.IP, 3);
    EXPECT_EQ(Get_CodeRange(&exec, 2)->Size, 3);
    EXPECT_EQ(Get_CodeRange(&exec, 5), nullptr);
    EXPECT_EQ(Clear_CodeRange(&exec, 2), 0);
    EXPECT_EQ(Goto_CodeRange(&exec, 2, 0), 1039);
}

TEST(TTObjects, ReturnIntoARangeWithoutCode)
{
    // Function 0 of the font program returns into range 3; emptied, the
    // return is 1039.
    FaceDesc desc;
    // Pushes 0, then FDEF and ENDF: function 0 has an empty body, so the first instruction after a
    // CALL is already the return.
    desc.fpgm = {0xB0, 0x00, 0x2C, 0x2D};
    Machine m;
    ASSERT_EQ(m.open(tt_test::build_sfnt(desc)), 0);
    ASSERT_EQ(m.set_size(16, 16), 0);
    m.load();
    // Step the glyph program into the function, then empty the glyph range.
    const std::vector<uint8_t> code = {0xB0, 0x00, 0x2B};
    Set_CodeRange(&m.exec, 3, code.data(), 3);
    ASSERT_EQ(Context_Run(&m.exec, true), 0);
    // With singleStep set, each RunIns executes one instruction, which lets the test stop between
    // the CALL and the ENDF.
    m.exec.singleStep = true;
    ASSERT_EQ(RunIns(&m.exec), 0);  // PUSHB
    ASSERT_EQ(RunIns(&m.exec), 0);  // CALL: now in range 1
    EXPECT_EQ(m.exec.curRange, 1);
    // The pending call still names range 3 as its return target, so the error appears only when
    // ENDF runs.
    Clear_CodeRange(&m.exec, 3);
    m.exec.singleStep = false;
    EXPECT_EQ(RunIns(&m.exec), 1039);
    m.save();
}

}  // namespace
