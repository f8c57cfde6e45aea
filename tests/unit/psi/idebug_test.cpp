// Debug printing of objects and stacks.
#include <gtest/gtest.h>

#include "psi/icontext.h"
#include "psi/idebug.h"
#include "psi/idict.h"
#include "psops/zoperators.h"
#include "support/ps_harness.h"

namespace {

struct Debug : ::testing::Test {
    ps_harness h;
    std::string out;
    void SetUp() override
    {
        ASSERT_EQ(h.init_code(), 0);
        h.capture_errors(&out);
    }
    void TearDown() override { h.capture_errors(nullptr); }
};

TEST_F(Debug, AttributeLetters)
{
    ref arr;
    ASSERT_EQ(qm_alloc_ref_array(h.memory(), &arr, a_all | a_executable, 0, "test"), 0);
    debug_dump_one_ref(h.memory(), &arr);
    EXPECT_EQ(out.substr(0, 15), "arry --Lwrxe-- ") << out;
}

TEST_F(Debug, Operators)
{
    ref add;
    make_oper(&add, 1, zadd);
    debug_print_ref(h.memory(), &add);
    EXPECT_EQ(out.find("op(1:add)0x"), out.find(')') + 1) << out;
    out.clear();
    ref anon;
    make_oper(&anon, 0, zexec);
    debug_print_ref(h.memory(), &anon);
    EXPECT_NE(out.find("op(0)0x"), std::string::npos) << out;
}

TEST_F(Debug, ValuesAsText)
{
    ref i;
    make_int(&i, 42);
    debug_dump_one_ref(h.memory(), &i);
    EXPECT_NE(out.find("int  "), std::string::npos) << out;
    EXPECT_NE(out.find(" = 42"), std::string::npos) << out;
    out.clear();
    ref d;
    ASSERT_EQ(dict_alloc(h.memory(), 3, &d), 0);
    debug_dump_one_ref(h.memory(), &d);
    EXPECT_EQ(out.find(" = "), std::string::npos) << out;
    out.clear();
    ref odd;
    make_tasv(&odd, 40, 0, 0);
    debug_dump_one_ref(h.memory(), &odd);
    EXPECT_EQ(out.substr(0, 7), "0x28?? ") << out;
}

TEST_F(Debug, Stacks)
{
    ASSERT_EQ(h.run_raw("1 2 3"), 0);
    EXPECT_EQ(debug_dump_stack(h.memory(), &h.ctx()->op_stack.stack, "ostack"), 3);
    EXPECT_EQ(out.find("ostack at 0x"), 0u) << out;
    EXPECT_NE(out.find(" = 3\n"), std::string::npos) << out;
    out.clear();
    h.clear_stack();
    EXPECT_EQ(debug_dump_stack(h.memory(), &h.ctx()->op_stack.stack, "ostack"), 0);
    EXPECT_EQ(out, "");
    ref i;
    make_int(&i, 1);
    debug_dump_array(h.memory(), &i);
    EXPECT_NE(out.find("int  at 0x"), std::string::npos) << out;
    EXPECT_NE(out.find("isn't an array."), std::string::npos) << out;
}

}  // namespace
