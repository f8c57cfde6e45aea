// The binary object writer's native operators: object format, one object
// encoded as a sequence entry, and the system name table's installation.
#include <string>
#include <vector>

#include "base/errors.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psops/zbseq.h"
#include "support/ps_cases.h"

namespace {

// Runs the binary object writer on small PostScript programs and compares the eight bytes it
// writes, and the two running offsets it hands back, with expected values. The fixture makes the
// level 2 operators callable, one helper runs a program and reads the bytes of the string on top,
// and a second helper reads the two integers beneath that string. The second helper works on the
// stack left by the first, so its check must directly follow the run it belongs to. The last test
// calls the encoder from C++ on objects taken straight from the stack and the system dictionary.
constexpr int ok = 0;

// A harness with the level 2 writer operators reachable by name.
class BinarySeq : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(h.init_code(), 0);
        ref *l2 = nullptr;
        // A positive result means the key was found, so comparing with 0 rejects both a missing
        // dictionary and an error code.
        ASSERT_GT(dict_find_string(h.system_dict(), "level2dict", &l2), 0);
        for (const char *name :
             {"setobjectformat", "currentobjectformat", ".bosobject", ".installsystemnames"}) {
            ref *op = nullptr;
            ASSERT_GT(dict_find_string(l2, name, &op), 0) << name;
            ASSERT_EQ(h.define(name, *op), 0);
        }
    }

    // Runs the program and returns the bytes of the string on top.
    std::vector<int> entry(const std::string &program)
    {
        // Leftovers of an earlier run would otherwise stay below this one's results and could be
        // taken for offsets.
        h.clear_stack();
        EXPECT_EQ(h.run_raw(program), 0) << program;
        std::vector<ref> st = h.stack();
        std::vector<int> bytes;
        // A run that leaves no string yields an empty vector, which fails the caller's comparison.
        // A fatal gtest assertion is not possible here because the function returns a value.
        if (st.empty() || !r_has_type(&st.back(), t_string))
            return bytes;
        for (unsigned i = 0; i < r_size(&st.back()); ++i)
            bytes.push_back(st.back().value.bytes[i]);
        return bytes;
    }

    // The two offsets left below the entry.
    std::string offsets()
    {
        std::vector<ref> st = h.stack();
        if (st.size() < 3)
            return "";
        return std::to_string(st[st.size() - 3].value.intval) + " " +
               std::to_string(st[st.size() - 2].value.intval);
    }

    ps_harness h;
};

TEST_F(BinarySeq, ObjectFormat)
{
    // The format is interpreter state that outlives a program, so the second case sets it back to
    // 0.
    const ps_case cases[] = {
        {"currentobjectformat", "0", ok},
        {"3 setobjectformat currentobjectformat 0 setobjectformat", "3", ok},
        {"5 setobjectformat", "5", qm_error_rangecheck},
        {"-1 setobjectformat", "-1", qm_error_rangecheck},
        {"(1) setobjectformat", "(1)", qm_error_typecheck},
        {"setobjectformat", "", qm_error_stackunderflow},
    };
    run_ps_cases(h, cases);
}

TEST_F(BinarySeq, EncodesObjectsInEitherByteOrder)
{
    // Byte 1 keeps what the scratch string holds (x = 120).
    EXPECT_EQ(entry("1 setobjectformat 0 0 5 (xxxxxxxx) .bosobject"),
              (std::vector<int>{1, 120, 0, 0, 0, 0, 0, 5}));
    // An integer lives entirely in its entry, so neither offset moves.
    EXPECT_EQ(offsets(), "0 0");
    EXPECT_EQ(entry("2 setobjectformat 0 0 5 (xxxxxxxx) .bosobject"),
              (std::vector<int>{1, 120, 0, 0, 5, 0, 0, 0}));
    // The entry is a type byte, the untouched byte, a two-byte size and a four-byte value. For
    // (ab) the size is 2 and the value is the incoming character offset 8, which then advances to
    // 8 + 2 = 10.
    EXPECT_EQ(entry("1 setobjectformat 0 8 (ab) (xxxxxxxx) .bosobject"),
              (std::vector<int>{5, 120, 0, 2, 0, 0, 0, 8}));
    EXPECT_EQ(offsets(), "0 10");
    EXPECT_EQ(entry("1 setobjectformat 16 0 /abc (xxxxxxxx) .bosobject"),
              (std::vector<int>{3, 120, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(offsets(), "16 3");
    // 0x89 is array type 9 with the executable bit 0x80. The value is the incoming offset 16, and
    // three elements of eight bytes move it to 16 + 24 = 40.
    EXPECT_EQ(entry("1 setobjectformat 16 0 {1 2 3} (xxxxxxxx) .bosobject"),
              (std::vector<int>{0x89, 120, 0, 3, 0, 0, 0, 16}));
    EXPECT_EQ(offsets(), "40 0");
    EXPECT_EQ(entry("1 setobjectformat 0 0 {1 2} (xxxxxxxx) .bosobject"),
              (std::vector<int>{0x89, 120, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(entry("2 setobjectformat 0 0 -2 (xxxxxxxx) .bosobject"),
              (std::vector<int>{1, 120, 0, 0, 0xfe, 0xff, 0xff, 0xff}));
    // 1.0 is the IEEE single 0x3f800000, written high byte first.
    EXPECT_EQ(entry("1 setobjectformat 0 0 1.0 (xxxxxxxx) .bosobject"),
              (std::vector<int>{2, 120, 0, 0, 0x3f, 0x80, 0, 0}));
    EXPECT_EQ(entry("1 setobjectformat 0 0 true (xxxxxxxx) .bosobject"),
              (std::vector<int>{4, 120, 0, 0, 0, 0, 0, 1}));
    // Ten characters go in and eight come back, so the result is cut to the entry's length.
    EXPECT_EQ(entry("1 setobjectformat 0 0 null (xxxxxxxxxx) .bosobject"),
              (std::vector<int>{0, 120, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(entry("1 setobjectformat 0 0 mark (xxxxxxxx) .bosobject"),
              (std::vector<int>{10, 120, 0, 0, 0, 0, 0, 0}));
}

TEST_F(BinarySeq, BosObjectErrors)
{
    // Seven characters are one too few for an entry.
    const ps_case cases[] = {
        {"0 0 5 (xxxxxxx) .bosobject", "0 0 5 (xxxxxxx)", qm_error_rangecheck},
        {"0 0 5 8 .bosobject", "0 0 5 8", qm_error_typecheck},
        {"0 (0) 5 (xxxxxxxx) .bosobject", "0 (0) 5 (xxxxxxxx)", qm_error_typecheck},
        {"0.5 0 5 (xxxxxxxx) .bosobject", "0.5 0 5 (xxxxxxxx)", qm_error_typecheck},
        {"0 5 (xxxxxxxx) .bosobject", nullptr, qm_error_stackunderflow},
    };
    run_ps_cases(h, cases);
}

TEST_F(BinarySeq, InstallSystemNamesChecksItsOperand)
{
    // An array made by the scanner is a full array in the current VM.
    const ps_case cases[] = {
        {"5 .installsystemnames", nullptr, qm_error_invalidaccess},
        {".installsystemnames", "", qm_error_stackunderflow},
    };
    run_ps_cases(h, cases);
}

// Objects a sequence cannot hold, and an executable name, put in place on
// the operand stack.
TEST_F(BinarySeq, EncodesOperatorsAsRangecheck)
{
    h.clear_stack();
    ASSERT_EQ(h.run_raw("1 setobjectformat 0 0 /add (xxxxxxxx)"), 0);
    i_ctx_t *i_ctx_p = h.ctx();
    // The scratch string is on top, so the name is one below it.
    ref *obj = i_ctx_p->op_stack.stack.p - 1;
    r_set_attrs(obj, a_executable);
    // Starting at 4, the three letters of the name bring the character offset to 7.
    int32_t refs = 0, chars = 4;
    byte buf[8] = {};
    ASSERT_EQ(encode_binary_token(i_ctx_p, obj, &refs, &chars, buf), 0);
    EXPECT_EQ(buf[0], 0x83);
    EXPECT_EQ(chars, 7);
    ref *addop = nullptr;
    ASSERT_GT(dict_find_string(h.system_dict(), "add", &addop), 0);
    EXPECT_EQ(encode_binary_token(i_ctx_p, addop, &refs, &chars, buf), qm_error_rangecheck);
    // A procedure in local VM cannot become the system name table.
    ASSERT_EQ(h.run_raw("{/a /b}"), 0);
    EXPECT_LT(h.run_raw("{/a /b} .installsystemnames"), 0);
}

}  // namespace
