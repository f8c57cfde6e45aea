// The error driver: handlers from errordict, stack recoveries, quit and
// fatal codes, and the frames that choose the error object.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/istack.h"
#include "support/ps_cases.h"

namespace {

struct Errors : ::testing::Test {
    ps_harness h;
    int interpret(const ref &obj, int user_errors)
    {
        ref_stack_t *es = &h.ctx()->exec_stack.stack;
        if (ref_stack_count(es) > 1)
            ref_stack_pop(es, ref_stack_count(es) - 1);
        return qm_interpret(h.ctx_slot(), &obj, user_errors, &h.exit_code, &h.error_object);
    }
    // A procedure whose first element is an operator with the given procedure.
    ref proc_with_operator(op_proc_t proc, const char *rest = "")
    {
        ref p;
        EXPECT_EQ(h.parse(std::string("0 ") + rest, &p), 0);
        make_oper(p.value.refs, 0, proc);
        return p;
    }
    ref_stack_t *ostack() { return &h.ctx()->op_stack.stack; }
};

TEST_F(Errors, HandlerRunsWithTheErrorObject)
{
    ASSERT_EQ(h.init_code(), 0);
    EXPECT_EQ(h.run("{ foo } stopped"), 0);
    EXPECT_EQ(h.stack_text(), "foo /undefined true");
    ASSERT_TRUE(r_has_type(&h.stack()[0], t_name));
    // Without a stopped context the handler's stop quits with invalidexit.
    h.clear_stack();
    EXPECT_EQ(h.run("foo"), qm_error_invalidexit);
    // With user errors the code comes back and no handler runs.
    h.clear_stack();
    EXPECT_EQ(h.run_raw("1 foo"), qm_error_undefined);
    EXPECT_EQ(h.stack_text(), "1");
    EXPECT_EQ(h.text(h.error_object), "foo");
}

TEST_F(Errors, InvalidIdHasAHandler)
{
    ASSERT_EQ(h.init_code(), 0);
    ref p = proc_with_operator([](i_ctx_t *) { return int(qm_error_invalidid); });
    ref outer;
    ASSERT_EQ(h.parse("{ } stopped", &outer), 0);
    ref_assign(outer.value.refs, &p);
    EXPECT_EQ(interpret(outer, 0), 0);
    EXPECT_EQ(h.stack().size(), 3u);
    EXPECT_EQ(h.text(h.stack()[1]), "/invalidid");
}

TEST_F(Errors, ErrorNamesAndErrorInfo)
{
    ASSERT_EQ(h.init_code(), 0);
    i_ctx_t *i_ctx_p = h.ctx();
    ref *pnames = nullptr;
    ASSERT_EQ(dict_find_string(systemdict, "ErrorNames", &pnames), 1);
    ASSERT_TRUE(r_has_type(pnames, t_array));
    EXPECT_EQ(r_size(pnames), 30u);
    EXPECT_FALSE(r_has_attr(pnames, a_write));
    EXPECT_EQ(h.text(pnames->value.refs[29]), "/invalidid");
    EXPECT_EQ(h.text(pnames->value.refs[0]), "/unknownerror");
    ref name;
    EXPECT_EQ(qm_errorname(i_ctx_p, qm_error_invalidid, &name), 0);
    EXPECT_EQ(h.text(name), "/invalidid");
    EXPECT_EQ(qm_errorname(i_ctx_p, qm_error_typecheck, &name), 0);
    EXPECT_EQ(h.text(name), "/typecheck");
    EXPECT_EQ(qm_errorname(i_ctx_p, -31, &name), qm_error_rangecheck);
    EXPECT_EQ(qm_errorname(i_ctx_p, 5, &name), qm_error_rangecheck);
    // $error is made by the start-up file; without it the store is fatal.
    EXPECT_EQ(qm_errorinfo_put_string(i_ctx_p, "why"), qm_error_Fatal);
    ref derror;
    ASSERT_EQ(dict_alloc(h.memory(), 4, &derror), 0);
    // A local dictionary in systemdict, stored as the start-up file forces it.
    const unsigned sspace = r_space(systemdict);
    r_set_space(systemdict, avm_local);
    ASSERT_EQ(dict_put_string(systemdict, "$error", &derror, &i_ctx_p->dict_stack), 1);
    r_set_space(systemdict, sspace);
    EXPECT_EQ(qm_errorinfo_put_string(i_ctx_p, "why"), 0);
    ref *pinfo = nullptr;
    ASSERT_EQ(dict_find_string(&derror, "errorinfo", &pinfo), 1);
    EXPECT_EQ(h.text(*pinfo), "(why)");
}

// stackoverflow grows the stack and runs the failed object again.
TEST_F(Errors, StackOverflowGrowsAndRetries)
{
    ASSERT_EQ(h.init_code(), 0);
    ASSERT_EQ(ref_stack_set_max_count(ostack(), 3000), 0);
    EXPECT_EQ(h.run_raw("0 1 1999 {} for count"), 0);
    auto st = h.stack();
    ASSERT_EQ(st.size(), 2001u);
    EXPECT_EQ(st[1999].value.intval, 1999);
    EXPECT_EQ(st[2000].value.intval, 2000);
    // A procedure that overflowed is pushed, not run.
    h.clear_stack();
    EXPECT_EQ(h.run_raw("0 1 799 {} for { 1 2 3 } count"), 0);
    st = h.stack();
    ASSERT_EQ(st.size(), 802u);
    EXPECT_TRUE(r_is_proc(&st[800]));
    EXPECT_EQ(st[801].value.intval, 801);
}

// When the stack cannot grow its contents become one array.
TEST_F(Errors, StackOverflowWithoutRoom)
{
    ASSERT_EQ(h.init_code(), 0);
    EXPECT_EQ(h.run_raw("0 1 999 {} for"), qm_error_stackoverflow);
    auto st = h.stack();
    ASSERT_EQ(st.size(), 1u);
    ASSERT_TRUE(r_has_type(&st[0], t_array));
    EXPECT_EQ(r_size(&st[0]), 800u);
    EXPECT_EQ(st[0].value.refs[799].value.intval, 799);
    // With the handler the error object lies above the array.
    h.clear_stack();
    EXPECT_EQ(h.run("{ 0 1 999 {} for } stopped"), 0);
    st = h.stack();
    ASSERT_EQ(st.size(), 4u);
    EXPECT_TRUE(r_has_type(&st[0], t_array));
    EXPECT_EQ(h.text(st[2]), "/stackoverflow");
}

// A lower block of the operand stack is popped when an operator finds the
// top block short of operands.
TEST_F(Errors, StackUnderflowPopsABlock)
{
    ASSERT_EQ(h.init_code(), 0);
    ASSERT_EQ(ref_stack_set_max_count(ostack(), 3000), 0);
    EXPECT_EQ(h.run_raw("0 1 999 { pop 1 } for 1 1 999 { pop add } for"), 0);
    EXPECT_EQ(h.stack_text(), "1000");
    h.clear_stack();
    EXPECT_EQ(h.run_raw("0 1 1499 {} for 0 1 1499 { pop pop } for count"), 0);
    EXPECT_EQ(h.stack_text(), "0");
}

// Unbounded recursion: the execution stack is copied to the operand stack
// and cut back, the handler runs in the stopped context below.
TEST_F(Errors, ExecStackOverflow)
{
    ASSERT_EQ(h.init_code(), 0);
    EXPECT_EQ(h.run("/f { f 1 } def { f } stopped"), 0);
    auto st = h.stack();
    ASSERT_GE(st.size(), 4u);
    const size_t n = st.size();
    EXPECT_EQ(h.text(st[n - 1]), "true");
    EXPECT_EQ(h.text(st[n - 2]), "/execstackoverflow");
    EXPECT_EQ(h.text(st[n - 3]), "f");
    ASSERT_TRUE(r_has_type(&st[n - 4], t_array));
    EXPECT_GT(r_size(&st[n - 4]), 4900u);
    EXPECT_EQ(ref_stack_count(&h.ctx()->exec_stack.stack), 1u);
}

TEST_F(Errors, ErrorExec)
{
    ASSERT_EQ(h.init_code(), 0);
    const ps_case raw[] = {
        {"/o { .finderrorobject } .errorexec", "/o true", 0},
        {".finderrorobject", "false", 0},
        {"/o { 4 } .errorexec", "4", 0},
        {"/o 5 .errorexec", "5", 0},
        {"{ } .errorexec", "-array-", qm_error_stackunderflow},
    };
    run_ps_cases(h, raw);
    h.clear_stack();
    EXPECT_EQ(h.run("{ /myobj { 1 0 idiv } .errorexec } stopped"), 0);
    EXPECT_EQ(h.stack_text(), "1 0 /myobj /undefinedresult true");
    // A null object lets the failing element through.
    h.clear_stack();
    EXPECT_EQ(h.run("{ null { 1 0 idiv } .errorexec } stopped"), 0);
    EXPECT_EQ(h.stack_text(), "1 0 --idiv-- /undefinedresult true");
}

TEST_F(Errors, CodesThatEndTheRun)
{
    ASSERT_EQ(h.init_code(), 0);
    // interrupt comes back to the caller, the interrupted object pushed again.
    ref p = proc_with_operator([](i_ctx_t *) { return int(qm_error_interrupt); }, "7");
    EXPECT_EQ(interpret(p, 0), qm_error_interrupt);
    // A VM reclaim request: the integer it leaves is popped and the run goes on.
    h.clear_stack();
    ref q = proc_with_operator(
        [](i_ctx_t *i_ctx_p) {
            os_ptr op = osp;
            push(1);
            make_int(op, 2);
            return int(qm_error_VMreclaim);
        },
        "8");
    EXPECT_EQ(interpret(q, 0), 0);
    EXPECT_EQ(h.stack_text(), "8");
}

// The bottom entry of the execution stack popped without running: the run
// ends as fatal, with a message.
TEST_F(Errors, ExecStackUnderflowIsFatal)
{
    ASSERT_EQ(h.init_code(), 0);
    std::string errors;
    h.capture_errors(&errors);
    ref p = proc_with_operator([](i_ctx_t *i_ctx_p) {
        esp = esbot - 1;
        return 14;
    });
    EXPECT_EQ(interpret(p, 0), qm_error_Fatal);
    EXPECT_EQ(h.exit_code, 255);
    h.capture_errors(nullptr);
    EXPECT_NE(errors.find("execution stack"), std::string::npos) << errors;
    // The interpreter can run again afterwards.
    h.clear_stack();
    EXPECT_EQ(h.run_raw("1 2 add"), 0);
    EXPECT_EQ(h.stack_text(), "3");
}

}  // namespace
