// Control operators: conditionals, loops, stopped contexts and the
// execution stack as data.
#include "base/errors.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/imain.h"
#include "psi/interp.h"
#include "psi/ivm.h"
#include "support/ps_cases.h"

namespace {

// Runs short programs and compares the returned code and the operand stack, rendered as text, with
// expected values for loops, conditionals, stopped contexts, quitting and copies of the execution
// stack. Most tests pass a table to the shared case runner. Where text is not enough, they read
// refs from the stack, or the exit code and error object that the harness keeps. The cases of a
// table share one harness, so arrays defined before the table can be used in it, while a new test
// starts with a new harness.
constexpr int ok = 0;
constexpr int typecheck = qm_error_typecheck;
constexpr int underflow = qm_error_stackunderflow;
constexpr int rangecheck = qm_error_rangecheck;

struct Control : ::testing::Test {
    ps_harness h;
    // Defines a literal array of n nulls in userdict under the name.
    void define_array(const char *name, unsigned n)
    {
        // The elements become null before the array is reachable through the dictionary. With n
        // equal to 0 the loop does nothing and an empty array is stored.
        ref arr;
        ASSERT_EQ(qm_alloc_ref_array(h.memory(), &arr, a_all, n, "test"), 0);
        for (unsigned i = 0; i < n; ++i)
            make_null(arr.value.refs + i);
        // The entry goes to whichever dictionary is on top of the dictionary stack, so call this
        // before any begin.
        ASSERT_EQ(dict_put_string(h.ctx()->dict_stack.stack.p, name, &arr, &h.ctx()->dict_stack),
                  1);
    }
};

TEST_F(Control, ForLoops)
{
    // The limit is inclusive and tested before the first pass, so 5 1 3 never runs its body. A
    // real limit alone leaves the control an integer (1 1 2.5 gives 1 2), while a real increment
    // makes it real from the first value on, as in 0.0 0.5 1.0.
    const ps_case cases[] = {
        {"0 0 10 {1} for", "", ok},
        {"1 1 3 {} for", "1 2 3", ok},
        {"3 -1 1 {} for", "3 2 1", ok},
        {"1 1 2.5 {} for", "1 2", ok},
        {"0 0.5 1 {} for", "0.0 0.5 1.0", ok},
        {"1.0 -0.5 0 {} for", "1.0 0.5 0.0", ok},
        {"5 1 3 {1} for", "", ok},
        {"0 1 2 { 10 mul } for", "0 10 20", ok},
        {"1 1 3 5 for", "1 1 3 5", typecheck},
        {"1 1 (x) {} for", "1 1 (x) -array-", typecheck},
        {"1 {} for", "1 -array-", underflow},
    };
    run_ps_cases(h, cases);
}

// The integer loop stops where the next control value would not fit.
TEST_F(Control, ForStopsBeforeIntegerOverflow)
{
    // Integers have 32 bits. From 1073741824 another step would give 2147483648, which does not
    // fit, so that loop ends after two values; the one starting at 2147483647 ends after one.
    const ps_case cases[] = {
        {"2147483640 1 2147483647 {} for count", nullptr, ok},
        {"-2147483641 -1 -2147483648 {} for count", nullptr, ok},
        {"2147483647 2147483647 2147483647 {} for count", "2147483647 1", ok},
        {"0 1073741824 2147483647 {} for count", "0 1073741824 2", ok},
    };
    run_ps_cases(h, cases);
    h.clear_stack();
    // The values 2147483640 to 2147483647 are eight, and count adds a ninth entry, so index 7 is
    // the last control value and index 8 the count.
    ASSERT_EQ(h.run_raw("2147483640 1 2147483647 {} for count"), 0);
    auto st = h.stack();
    ASSERT_EQ(st.size(), 9u);
    EXPECT_EQ(st[7].value.intval, 2147483647);
    EXPECT_EQ(st[8].value.intval, 8);
    h.clear_stack();
    ASSERT_EQ(h.run_raw("-2147483641 -1 -2147483648 {} for count"), 0);
    st = h.stack();
    ASSERT_EQ(st.size(), 9u);
    EXPECT_EQ(st[7].value.intval, INT32_MIN);
    EXPECT_EQ(st[8].value.intval, 8);
}

// The integer loop's usual step runs inside the interpreter loop: what the
// body sees of the execution stack, bodies of every length, tail calls,
// nested loops left by exit, and an operand stack grown across its blocks.
TEST_F(Control, ForBodies)
{
    // The first case keeps the depth outside the loop beneath the depths seen by its two passes
    // and subtracts it from both, giving 6 6. In the execstack cases, length minus 6 is the
    // control and length minus 2 the continuation. The control is already stepped when the body
    // reads it: 5 -3 0 runs with 5 and 2 but shows 2 and -1.
    const ps_case cases[] = {
        // Control, increment, limit, procedure, continuation and the rest
        // of the body (the mark is not counted), the control stepped.
        {"countexecstack 0 1 1 { pop countexecstack 0 pop } for 2 index sub exch 2 index sub exch "
         "3 -1 roll pop",
         "6 6", ok},
        {"0 1 0 { pop 60 array execstack dup length 6 sub get } for", "1", ok},
        {"5 -3 0 { pop 60 array execstack dup length 6 sub get } for", "2 -1", ok},
        {"0 1 0 { pop 60 array execstack dup length 2 sub get dup xcheck } for",
         "--%for_pos_int_continue-- false", ok},
        {"0 1 2 { } for", "0 1 2", ok},
        {"0 1 2 { 1 } for", "0 1 1 1 2 1", ok},
        {"/p { 10 add } def 0 1 2 { p } for 2 -1 0 { p } for", "10 11 12 12 11 10", ok},
        {"0 1 2 { 0 1 2 { dup 1 eq { exit } if } for } for", "0 0 1 1 0 1 2 0 1", ok},
        // A full operand stack stops the loop at the control's push.
        {"0 1 59999 { } for", nullptr, qm_error_stackoverflow},
    };
    run_ps_cases(h, cases);
}

TEST_F(Control, RepeatLoopExit)
{
    // In the last case the stopped context lies between exit and the loop, and exit may not cross
    // it, so the result is invalidexit.
    const ps_case cases[] = {
        {"0 {1} repeat", "", ok},
        {"3 {1} repeat", "1 1 1", ok},
        {"-1 {} repeat", "-1 -array-", rangecheck},
        {"(x) {} repeat", "(x) -array-", typecheck},
        {"3 5 repeat", "3 5", typecheck},
        {"0 { 1 add dup 5 eq {exit} if } loop", "5", ok},
        {"0 3 { 1 add dup 2 eq {exit} if } repeat", "2", ok},
        {"0 1 9 { dup 3 eq {exit} if } for", "0 1 2 3", ok},
        {"{ { exit } loop 7 } stopped", "7 false", ok},
        {"{ { exit } stopped } loop", "", qm_error_invalidexit},
    };
    run_ps_cases(h, cases);
}

TEST_F(Control, Conditionals)
{
    // Procedures given to .execn run in the order they were pushed, so {1} {2} gives 1 2. The
    // .cond pairs are tried in order until a test yields true. An odd length is refused with the
    // array still in place, but a test that yields no boolean is found after the array is
    // consumed, which leaves just the 5.
    const ps_case cases[] = {
        {"true {1} if", "1", ok},
        {"false {1} if", "", ok},
        {"1 {1} if", "1 -array-", typecheck},
        {"{1} if", "-array-", underflow},
        {"true 1 if", "true 1", typecheck},
        {"true {1} {2} ifelse", "1", ok},
        {"false {1} {2} ifelse", "2", ok},
        {"{1} {2} ifelse", "-array- -array-", underflow},
        {"1 {1} {2} ifelse", "1 -array- -array-", typecheck},
        {"{1 2 add} exec 5 exec", "3 5", ok},
        {"(a) (b) 2 .execn", "(a) (b)", ok},
        {"{1} {2} 2 .execn", "1 2", ok},
        {"-1 .execn", "-1", rangecheck},
        {"1 2 5 .execn", "1 2 5", underflow},
        {"{{false}{1}{true}{2}} .cond", "2", ok},
        {"{{false}{1}} .cond", "", ok},
        {"{} .cond", "", ok},
        {"{{1}{2}{3}} .cond", "-array-", rangecheck},
        {"{{5}{1}} .cond", "5", typecheck},
    };
    run_ps_cases(h, cases);
}

TEST_F(Control, StoppedContexts)
{
    // An error inside runs the handler, which stops.
    ASSERT_EQ(h.init_code(), 0);
    EXPECT_EQ(h.run("{ 1 (x) add } stopped"), 0);
    // The failed add has its operands back, the handler adds the operator and the error name, and
    // stopped pushes true.
    EXPECT_EQ(h.stack_text(), "1 (x) --add-- /typecheck true");
    // The number given to .stop selects the context by its mask: signal 2 passes the inner context
    // with mask 1 and ends at the outer one with mask 2, leaving 5. A body that ends normally
    // leaves the context's own result instead, so { 3 } 7 2 .stopped gives 3 7.
    const ps_case cases[] = {
        {"{1 2 stop} stopped", "1 2 true", ok},
        {"{1 2} stopped", "1 2 false", ok},
        {"5 stopped", "5 false", ok},
        {"{ 5 2 .stop } 7 2 .stopped", "5", ok},
        {"{ 3 } 7 2 .stopped", "3 7", ok},
        {"{ { 5 2 .stop } 7 1 .stopped } 8 2 .stopped", "5", ok},
        {"{ 4 .instopped } 9 4 .stopped", "9 true 9", ok},
        {"1 .instopped", "false", ok},
        {"{ 1 .quit } stopped", nullptr, qm_error_stackunderflow},
        {"{ {1 2} {3} .runandhide } exec", "3 -array-", ok},
        {"{ {1 2} { stop } .runandhide } stopped", "-array- true", ok},
    };
    run_ps_cases(h, cases);
}

// stop, exit and .stop with nothing to end make the interpreter quit with
// the operator and invalidexit.
TEST_F(Control, UnmatchedExitQuits)
{
    for (const char *prog : {"stop", "exit", "1 2 .stop"}) {
        h.clear_stack();
        EXPECT_EQ(h.run_raw(prog), qm_error_invalidexit) << prog;
        EXPECT_EQ(h.exit_code, qm_error_invalidexit) << prog;
        EXPECT_EQ(r_btype(&h.error_object), unsigned(t_operator)) << prog;
        // An empty stack shows that .stop has consumed both its operands although no context took
        // the signal.
        EXPECT_EQ(h.stack_text(), "") << prog;
    }
}

TEST_F(Control, QuitAndNeedInput)
{
    // Status 0 and 1 map to their own return codes, while a negative status is returned unchanged.
    // The first operand of .quit becomes the error object.
    struct {
        const char *prog;
        int code, exit_code;
    } cases[] = {
        {"(x) 0 .quit", qm_error_Quit, 0},
        {"(x) 1 .quit", qm_error_Fatal, 1},
        {"(x) -20 .quit", -20, -20},
    };
    for (auto &c : cases) {
        h.clear_stack();
        EXPECT_EQ(h.run(c.prog), c.code) << c.prog;
        EXPECT_EQ(h.exit_code, c.exit_code) << c.prog;
        EXPECT_EQ(h.text(h.error_object), "(x)") << c.prog;
    }
    // Only while the string-run protocol waits for text does .needinput ask
    // the client for more; otherwise it is an ordinary error.
    EXPECT_EQ(h.run_raw(".needinput"), qm_error_invalidaccess);
    qm_main_instance *minst = get_minst_from_memory(h.memory());
    ASSERT_NE(minst, nullptr);
    // The flag is set directly, without opening a string run, so it has to be cleared by hand
    // afterwards.
    minst->string_run_open = true;
    EXPECT_EQ(h.run_raw(".needinput"), qm_error_NeedInput);
    minst->string_run_open = false;
}

TEST_F(Control, SuperexecDepth)
{
    ASSERT_EQ(h.init_code(), 0);
    EXPECT_EQ(h.run_raw("{ 1 } superexec 2 superexec"), 0);
    EXPECT_EQ(h.stack_text(), "1 2");
    EXPECT_EQ(h.ctx()->in_superexec, 0);
    h.clear_stack();
    // Here stop unwinds past the end of superexec, and the depth must still come back to 0.
    EXPECT_EQ(h.run_raw("{ { stop } superexec } stopped"), 0);
    EXPECT_EQ(h.stack_text(), "true");
    EXPECT_EQ(h.ctx()->in_superexec, 0);
}

TEST_F(Control, ExecStackCounts)
{
    // An empty array cannot hold even one entry, so execstack refuses it; nine elements leave room
    // to spare.
    define_array("a0", 0);
    define_array("a9", 9);
    const ps_case cases[] = {
        {"countexecstack false .countexecstack eq", "true", ok},
        {"{ true .countexecstack countexecstack sub exit } loop", "1", ok},
        {"a0 execstack", "-array-", rangecheck},
        {"1 .countexecstack", "1", typecheck},
    };
    run_ps_cases(h, cases);
    // Continuations become literal in the copy; the count matches.
    h.clear_stack();
    ASSERT_EQ(h.run_raw("a9 execstack"), 0);
    auto st = h.stack();
    ASSERT_EQ(st.size(), 1u);
    ASSERT_TRUE(r_has_type(&st[0], t_array));
    // The result covers just the part that was filled, one entry of the nine.
    ASSERT_EQ(r_size(&st[0]), 1u);
    EXPECT_FALSE(r_is_executable(&st[0].value.refs[0]));  // %interp_exit
    EXPECT_EQ(r_btype(&st[0].value.refs[0]), unsigned(t_operator));
    h.clear_stack();
    ASSERT_EQ(h.run_raw("{ a9 true .execstack exit } loop"), 0);
    st = h.stack();
    ASSERT_EQ(st.size(), 1u);
    // With true the copy includes the loop's mark, which is an executable null. Testing the type
    // alone would also accept the literal nulls that filled a9 beforehand.
    bool has_mark = false;
    for (unsigned i = 0; i < r_size(&st[0]); ++i)
        has_mark |= r_has_type(&st[0].value.refs[i], t_null) &&
                    r_is_executable(&st[0].value.refs[i]);
    EXPECT_TRUE(has_mark);
}

}  // namespace
