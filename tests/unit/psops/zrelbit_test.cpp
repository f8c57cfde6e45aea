// Relational, boolean and bitwise operators.
#include "base/errors.h"
#include "psi/interp.h"
#include "support/ps_cases.h"

namespace {

// Third field of a case row: the code the program must end with, 0 meaning it ran without an
// error.
constexpr int ok = 0;
constexpr int typecheck = qm_error_typecheck;
constexpr int underflow = qm_error_stackunderflow;

TEST(RelBit, Comparisons)
{
    ps_harness h;
    // Equal operands of different type show which one is kept: for 1 and 1.0, .max leaves the
    // second and .min the first. Error rows expect the operands back in their old order, so an
    // operator must not change the stack before its checks are done.
    const ps_case cases[] = {
        {"1 1.0 eq", "true", ok},
        {"(abc) /abc eq", "true", ok},
        {"(abc) (abc) .identeq", "false", ok},
        {"1 2 ne", "true", ok},
        {"3 2.5 gt", "true", ok},
        {"2.5 3 gt", "false", ok},
        {"(abc) (abd) lt", "true", ok},
        {"(ab) (abc) lt", "true", ok},
        {"(abc) (abc) le (abc) (abc) ge", "true true", ok},
        {"(b) (a) ge", "true", ok},
        {"-1 2147483647 lt", "true", ok},
        {"(abc) 1 lt", "(abc) 1", typecheck},
        {"1 (abc) lt", "1 (abc)", typecheck},
        {"/a /b lt", "/a /b", typecheck},
        {"1 eq", "1", underflow},
        {"1 1.0 .max", "1.0", ok},
        {"1 1.0 .min", "1", ok},
        {"3 7 .max 3 7 .min", "7 3", ok},
    };
    run_ps_cases(h, cases);
}

TEST(RelBit, BooleansAndBits)
{
    ps_harness h;
    // Shifts work on 32 unsigned bits: -1 shifted right by one fills with a zero and gives
    // 2147483647, and a count of 32 either way gives 0. For the bit row, 12 is 1100 and 10 is
    // 1010, hence 1000, 1110 and 0110.
    const ps_case cases[] = {
        {"-1 -1 bitshift", "2147483647", ok},
        {"1 31 bitshift", "-2147483648", ok},
        {"1 32 bitshift", "0", ok},
        {"-1 -32 bitshift", "0", ok},
        {"5 -1 bitshift 5 2 bitshift", "2 20", ok},
        {"5 not", "-6", ok},
        {"true not", "false", ok},
        {"true false xor", "true", ok},
        {"true false and true false or", "false true", ok},
        {"12 10 and 12 10 or 12 10 xor", "8 14 6", ok},
        {"true 1 and", "true 1", typecheck},
        {"1 true and", "1 true", typecheck},
        {"1.0 2 and", "1.0 2", typecheck},
        {"1 2.0 bitshift", "1 2.0", typecheck},
        {"(x) not", "(x)", typecheck},
    };
    run_ps_cases(h, cases);
}

// A string without read access is refused in either slot.
TEST(RelBit, UnreadableStringInEq)
{
    ps_harness h;
    ASSERT_EQ(h.init_code(), 0);
    ref prog;
    ASSERT_EQ(h.parse("(abc) 1 eq", &prog), 0);
    // The attribute is cleared in the parsed procedure itself; running the text again would scan a
    // new, readable string.
    r_clear_attrs(&prog.value.refs[0], a_read);
    int exit_code = 0;
    ref err;
    EXPECT_EQ(qm_interpret(h.ctx_slot(), &prog, -1, &exit_code, &err), qm_error_invalidaccess);
    h.clear_stack();
    ref swapped;
    ASSERT_EQ(h.parse("1 (abc) eq", &swapped), 0);
    // The string is element 1 here, since the integer comes first.
    r_clear_attrs(&swapped.value.refs[1], a_read);
    EXPECT_EQ(qm_interpret(h.ctx_slot(), &swapped, -1, &exit_code, &err), qm_error_invalidaccess);
}

}  // namespace
