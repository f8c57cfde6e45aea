// Operand stack operators, within one block and across blocks.
#include <vector>

#include "base/errors.h"
#include "psi/icontext.h"
#include "psi/istack.h"
#include "support/ps_cases.h"

namespace {

constexpr int ok = 0;
constexpr int typecheck = qm_error_typecheck;
constexpr int underflow = qm_error_stackunderflow;
constexpr int rangecheck = qm_error_rangecheck;
constexpr int unmatchedmark = qm_error_unmatchedmark;

TEST(Stack, Operators)
{
    ps_harness h;
    // index counts from 0 at the top once its own operand is gone. After 7 8 9 9, an index of 2
    // therefore reaches the 8. With two elements below the operand, 2 is already too deep and
    // underflows, while a negative index is a rangecheck.
    const ps_case cases[] = {
        {"1 2 pop", "1", ok},
        {"pop", "", underflow},
        {"1 2 exch", "2 1", ok},
        {"1 exch", "1", underflow},
        {"1 dup", "1 1", ok},
        {"dup", "", underflow},
        {"7 8 9 0 index 2 index", "7 8 9 9 8", ok},
        {"7 8 -1 index", "7 8 -1", rangecheck},
        {"7 8 2 index", "7 8 2", underflow},
        {"7 (x) index", "7 (x)", typecheck},
        {"7 8 1 .argindex", "7 8 7", ok},
        {"7 8 2 .argindex", "7 8 2", underflow},
        {"1 2 clear count", "0", ok},
        {"count", "0", ok},
        {"1 2 count", "1 2 2", ok},
        {"1 mark 2 3 counttomark", "1 -mark- 2 3 2", ok},
        {"1 mark 2 3 cleartomark", "1", ok},
        {"1 2 counttomark", "1 2", unmatchedmark},
        {"1 2 cleartomark", "1 2", unmatchedmark},
    };
    run_ps_cases(h, cases);
}

TEST(Stack, Roll)
{
    ps_harness h;
    // A positive j takes the top j elements of the group to its bottom, and j counts modulo n: -7
    // with n = 3 acts as 2. Groups of 0 or 1 elements stay as they are for whatever j. The group
    // size must not exceed what lies below the two operands, or the roll underflows with all
    // operands kept.
    const ps_case cases[] = {
        {"1 2 3 3 1 roll", "3 1 2", ok},
        {"1 2 3 3 -1 roll", "2 3 1", ok},
        {"1 2 3 3 4 roll", "3 1 2", ok},   // as j = 1
        {"1 2 3 3 -4 roll", "2 3 1", ok},  // as j = -1
        {"1 2 3 3 -7 roll", "2 3 1", ok},  // as j = 2
        {"1 2 3 3 2 roll", "2 3 1", ok},
        {"1 2 3 3 0 roll", "1 2 3", ok},
        {"1 2 3 0 5 roll", "1 2 3", ok},
        {"1 2 3 1 -9 roll", "1 2 3", ok},
        {"1 2 3 4 5 5 2 roll", "4 5 1 2 3", ok},
        {"1 2 3 4 5 5 -2 roll", "3 4 5 1 2", ok},
        {"1 2 3 4 5 6 6 4 roll", "3 4 5 6 1 2", ok},
        {"1 2 3 -1 1 roll", "1 2 3 -1 1", rangecheck},
        {"1 2 3 4 1 roll", "1 2 3 4 1", underflow},
        {"1 2 3 (x) roll", "1 2 3 (x)", typecheck},
        {"1 2 (x) 1 roll", "1 2 (x) 1", typecheck},
    };
    run_ps_cases(h, cases);
}

// A roll over elements of two blocks gives the order of one within a block.
TEST(Stack, RollAcrossBlocks)
{
    ps_harness h;
    ASSERT_EQ(h.init_code(), 0);
    ref_stack_t *ostack = &h.ctx()->op_stack.stack;
    // Room for the 1200 integers and the two operands of roll.
    ASSERT_EQ(ref_stack_set_max_count(ostack, 3000), 0);
    const int n = 1200;
    // 1199 is n - 1 and must act as -1; 2401 is two full turns plus 1 and must act as 1.
    for (int j : {1, -1, 7, -450, 1199, 2401}) {
        h.clear_stack();
        // The empty procedure leaves each loop value on the stack, so an element's value is its
        // position before the roll.
        std::string prog = "0 1 " + std::to_string(n - 1) + " {} for " + std::to_string(n) + " " +
                           std::to_string(j) + " roll";
        ASSERT_EQ(h.run_raw(prog), 0) << j;
        auto st = h.stack();
        ASSERT_EQ(int(st.size()), n);
        // In C++ the remainder of a negative j is negative or zero, so n is added before the
        // second remainder: -450 becomes 750. Position 0 then expects 450, the element that a roll
        // down by 450 brings to the bottom.
        const int jn = ((j % n) + n) % n;
        for (int d = 0; d < n; ++d)  // position d from the bottom held (d - j) mod n
            ASSERT_EQ(st[d].value.intval, ((d - jn) % n + n) % n) << "j " << j << " position " << d;
    }
}

// index, count and clear see elements of every block.
TEST(Stack, CountAndIndexAcrossBlocks)
{
    ps_harness h;
    ASSERT_EQ(h.init_code(), 0);
    ASSERT_EQ(ref_stack_set_max_count(&h.ctx()->op_stack.stack, 3000), 0);
    // Count pushes 1000 above the integers 0 to 999, so index 1000 reaches the very bottom
    // element, 0. The mark and its zero count bring the total to 1004.
    ASSERT_EQ(h.run_raw("0 1 999 {} for count 1000 index mark counttomark"), 0);
    auto st = h.stack();
    ASSERT_EQ(st.size(), 1004u);
    EXPECT_EQ(st[1000].value.intval, 1000);
    EXPECT_EQ(st[1001].value.intval, 0);
    EXPECT_EQ(st[1003].value.intval, 0);
    // Anything clear left behind in a lower block would show up in this count.
    ASSERT_EQ(h.run_raw("clear count"), 0);
    EXPECT_EQ(h.stack_text(), "0");
}

}  // namespace
