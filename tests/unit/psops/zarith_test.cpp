// Arithmetic and mathematical operators through the interpreter.
#include <cmath>

#include "base/errors.h"
#include "support/ps_cases.h"

namespace {

// Runs arithmetic programs in a fresh interpreter for each test and checks them in two ways.
// Tables compare the printed stack and the error code, while real_result fetches a lone real so
// that its exact value can be compared. The second way matters where an integer operation
// overflows, because the result's type must change as well as its value.
constexpr int ok = 0;
constexpr int typecheck = qm_error_typecheck;
constexpr int underflow = qm_error_stackunderflow;
constexpr int undefinedresult = qm_error_undefinedresult;
constexpr int rangecheck = qm_error_rangecheck;

struct Arith : ::testing::Test {
    ps_harness h;
    // The single result of a program, which must be a real.
    float real_result(const char *program)
    {
        // Leftovers from an earlier program would break the one-result check.
        h.clear_stack();
        EXPECT_EQ(h.run_raw(program), 0) << program;
        auto st = h.stack();
        EXPECT_EQ(st.size(), 1u) << program;
        // EXPECT_EQ does not stop the function, so the size is tested again before st[0] is
        // touched.
        if (st.size() != 1 || !r_has_type(&st[0], t_real)) {
            ADD_FAILURE() << program << " gave " << h.stack_text();
            // NAN equals nothing, so the caller's comparison fails too.
            return NAN;
        }
        return st[0].value.realval;
    }
};

TEST_F(Arith, IntegerResultsAndOverflowToReal)
{
    // 46341 times 46340 is 2147441940, just within 32 bits, and stays an integer. Division
    // truncates toward zero, and mod takes the sign of the dividend: -7 is 2 times -3 plus -1.
    // Unlike add, .bitadd wraps around.
    const ps_case cases[] = {
        {"5 3 sub", "2", ok},         {"46341 46340 mul", "2147441940", ok},
        {"-7 2 idiv", "-3", ok},      {"-7 2 mod", "-1", ok},
        {"7 -2 mod", "1", ok},        {"3 floor 3 ceiling 3 round 3 truncate", "3 3 3 3", ok},
        {"-5 abs 5 neg", "5 -5", ok}, {"2147483647 1 .bitadd", "-2147483648", ok},
        {"7 2 div", "3.5", ok},       {"1 2.5 add", "3.5", ok},
    };
    run_ps_cases(h, cases);
}

TEST_F(Arith, OverflowGivesReals)
{
    EXPECT_EQ(real_result("2147483647 1 add"), 2147483648.0f);
    // The exact sum, -2147483649, has no float of its own and rounds to -2147483648.
    EXPECT_EQ(real_result("-2147483648 -1 add"), -2147483648.0f);
    EXPECT_EQ(real_result("-2147483648 1 sub"), -2147483648.0f);
    EXPECT_EQ(real_result("65536 65536 mul"), 4294967296.0f);
    EXPECT_EQ(real_result("-2147483648 neg"), 2147483648.0f);
    EXPECT_EQ(real_result("-2147483648 abs"), 2147483648.0f);
    // Negative zero compares equal to zero, so only the sign bit can tell them apart.
    EXPECT_TRUE(std::signbit(real_result("0.0 neg")));
    // Halves round upward, so -2.5 gives -2 and 2.5 gives 3.
    EXPECT_EQ(real_result("-2.5 round"), -2.0f);
    EXPECT_EQ(real_result("-2.5 truncate"), -2.0f);
    EXPECT_EQ(real_result("2.5 round"), 3.0f);
    EXPECT_EQ(real_result("-2.5 floor"), -3.0f);
    EXPECT_EQ(real_result("-2.5 ceiling"), -2.0f);
}

TEST_F(Arith, Errors)
{
    // The operands must still be on the stack after an error. The smallest integer divided by -1
    // would be 2147483648, which does not fit; mod refuses the same pair although the remainder
    // would be 0.
    const ps_case cases[] = {
        {"-2147483648 -1 idiv", "-2147483648 -1", undefinedresult},
        {"-2147483648 -1 mod", "-2147483648 -1", undefinedresult},
        {"1 0 idiv", "1 0", undefinedresult},
        {"1 0 div", "1 0", undefinedresult},
        {"1 0.0 div", "1 0.0", undefinedresult},
        {"1 2.0 idiv", "1 2.0", typecheck},
        {"(a) 1 add", "(a) 1", typecheck},
        {"1 (a) add", "1 (a)", typecheck},
        {"1 add", "1", underflow},
        {"add", "", underflow},
        {"/x neg", "/x", typecheck},
        {"-1 sqrt", "-1", rangecheck},
        {"0 ln", "0", rangecheck},
        {"-1 log", "-1", rangecheck},
        {"0 0 atan", "0 0", undefinedresult},
        {"-8 0.5 exp", "-8 0.5", undefinedresult},
        {"1.5 srand", "1.5", typecheck},
    };
    run_ps_cases(h, cases);
}

TEST_F(Arith, Transcendentals)
{
    EXPECT_EQ(real_result("90 sin"), 1.0f);
    EXPECT_EQ(real_result("-90 sin"), -1.0f);
    EXPECT_EQ(real_result("180 cos"), -1.0f);
    EXPECT_EQ(real_result("0 -1 atan"), 180.0f);
    // Angles are reported from 0 up to 360, hence 270 and not -90.
    EXPECT_EQ(real_result("-1 0 atan"), 270.0f);
    EXPECT_EQ(real_result("1 1 atan"), 45.0f);
    // A negative base is accepted with a whole exponent, whereas -8 0.5 exp is an error.
    EXPECT_EQ(real_result("-8 3 exp"), -512.0f);
    EXPECT_EQ(real_result("0 0 exp"), 1.0f);
    EXPECT_EQ(real_result("16 sqrt"), 4.0f);
    EXPECT_EQ(real_result("100 log"), 2.0f);
    EXPECT_FLOAT_EQ(real_result("1 arcsin"), 90.0f);
    // An argument out of range gives NaN here, not an error as with sqrt.
    EXPECT_TRUE(std::isnan(real_result("2 arccos")));
}

TEST_F(Arith, RandomNumbers)
{
    // Each number is the last one times 16807, modulo 2147483647, so 16807 is followed by its
    // square. Seeds are brought into the range 1 to 2147483646, since a state of 0 would never
    // change.
    const ps_case cases[] = {
        {"1 srand rand rand", "16807 282475249", ok},
        {"0 srand rrand", "1", ok},
        {"-2147483646 srand rrand", "1", ok},
        {"2147483647 srand rrand", "2147483646", ok},
    };
    run_ps_cases(h, cases);
    // rrand restarts the sequence from where it was taken.
    h.clear_stack();
    // rrand saves the state, the next rand gives the first result, and srand with the saved state
    // must make rand give it again.
    ASSERT_EQ(h.run_raw("7 srand rand pop rrand rand exch srand rand"), 0);
    auto st = h.stack();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].value.intval, st[1].value.intval);
}

}  // namespace
