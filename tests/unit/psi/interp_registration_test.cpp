// Operator registration and the initial dictionaries.
#include <gtest/gtest.h>

#include <cstring>

#include "base/errors.h"
#include "config/iconf.h"
#include "config/iconf_ops_list.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iinit.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psops/zoperators.h"
#include "support/ps_harness.h"

namespace {

// Each test gets its own harness, so names one test enters are not seen by the next. Tests that
// read dictionary contents call init_code first. lookup searches systemdict alone, so a null
// result says nothing about other dictionaries.
struct Registration : ::testing::Test {
    ps_harness h;
    ref *lookup(const char *name)
    {
        ref *pv = nullptr;
        // Zero for an absent name and a negative error code both come out as null.
        return dict_find_string(h.system_dict(), name, &pv) > 0 ? pv : nullptr;
    }
};

TEST_F(Registration, TablesInIndexOrder)
{
    EXPECT_EQ(op_defs_all_count, 109u);
    EXPECT_EQ(op_defs_all[0], interp1_op_defs);
    EXPECT_EQ(op_defs_all[1], interp2_op_defs);
    EXPECT_EQ(op_defs_all[34], zarith_op_defs);
    EXPECT_EQ(op_defs_all[54], zstack_op_defs);
    // Every operator table holds at most 16 entries.
    for (unsigned t = 0; t < op_defs_all_count; ++t) {
        unsigned n = 0;
        while (op_defs_all[t][n].oname != nullptr)
            ++n;
        // The terminator with the null name is not counted, so 16 entries plus terminator pass. A
        // failure prints the table's position in op_defs_all.
        EXPECT_LE(n, 16u) << t;
    }
}

TEST_F(Registration, SpecialOperatorsKeepTheirFirstEntry)
{
    ASSERT_EQ(h.init_code(), 0);
    const ref *padd = lookup("add");
    ASSERT_NE(padd, nullptr);
    // A special operator shows its position in the type too: t_next_index plus the size minus 1.
    // For add that is offset 0 with size 1, for zsub in MakeOper offset 9 with size 10.
    EXPECT_EQ(r_type(padd), unsigned(t_next_index));
    EXPECT_EQ(r_size(padd), 1u);
    EXPECT_TRUE(r_is_executable(padd));
    const ref *pindex = lookup("index");
    ASSERT_NE(pindex, nullptr);
    EXPECT_EQ(r_type(pindex), unsigned(t_next_index) + 6);
    // "index" requires the one operand of its first entry.
    const op_def *def = op_index_def(r_size(pindex));
    ASSERT_NE(def, nullptr);
    // The table entry keeps its operand-count digit, while the dictionary key is the name without
    // it.
    EXPECT_STREQ(def->oname, "1index");
    // An ordinary operator carries its index.
    const ref *pmul = lookup("mul");
    ASSERT_NE(pmul, nullptr);
    EXPECT_EQ(r_type(pmul), unsigned(t_operator));
    // The index in the size must lead back to the procedure held in the value.
    EXPECT_EQ(op_index_def(r_size(pmul))->proc, pmul->value.opproc);
    // Continuations are entered nowhere.
    EXPECT_EQ(lookup("%for_pos_int_continue"), nullptr);
    EXPECT_EQ(lookup("for_pos_int_continue"), nullptr);
    EXPECT_NE(lookup("superexec"), nullptr);
}

TEST_F(Registration, MakeOper)
{
    ref r;
    // The index passed in is not kept for a special operator: 545 becomes 1 here and 7 becomes 10
    // for zsub. An ordinary procedure such as zexec keeps its 600.
    qm_interp_make_oper(&r, zadd, 545);
    EXPECT_EQ(r_type(&r), unsigned(t_next_index));
    EXPECT_EQ(r_size(&r), 1u);
    qm_interp_make_oper(&r, zsub, 7);
    EXPECT_EQ(r_type(&r), unsigned(t_next_index) + 9);
    EXPECT_EQ(r_size(&r), 10u);
    qm_interp_make_oper(&r, zexec, 600);
    EXPECT_EQ(r_type(&r), unsigned(t_operator));
    EXPECT_EQ(r_size(&r), 600u);
}

TEST_F(Registration, InitialDictionaries)
{
    ASSERT_EQ(h.init_code(), 0);
    const ref *pud = lookup("userdict");
    ASSERT_NE(pud, nullptr);
    EXPECT_EQ(r_space(pud), avm_local);
    // systemdict is global (at level 1 global VM is local VM).
    EXPECT_EQ(r_space(h.system_dict()),
              imemory_space(h.ctx()->memory.spaces.memories.named.global));
    EXPECT_EQ(lookup("globaldict"), nullptr);
    ASSERT_NE(lookup("systemdict"), nullptr);
    EXPECT_EQ(lookup("systemdict")->value.pdict, h.system_dict()->value.pdict);
    // The top of the dictionary stack is userdict, below it systemdict.
    i_ctx_t *i_ctx_p = h.ctx();
    EXPECT_EQ(dsp->value.pdict, pud->value.pdict);
    // The stack starts at exactly min_size, the floor that the random programs in the robustness
    // test may not go below.
    EXPECT_EQ(ref_stack_count(&d_stack), i_ctx_p->dict_stack.min_size);
    ASSERT_NE(lookup("true"), nullptr);
    EXPECT_TRUE(r_has_type(lookup("true"), t_boolean));
    ASSERT_NE(lookup("null"), nullptr);
    EXPECT_TRUE(r_has_type(lookup("null"), t_null));
    ASSERT_NE(lookup("revision"), nullptr);
    EXPECT_EQ(lookup("revision")->value.intval, 902);
    EXPECT_EQ(lookup("revisiondate")->value.intval, 20110330);
    EXPECT_EQ(h.text(*lookup("product")), "(Quillmarker)");
    const ref *pcr = lookup("copyright");
    ASSERT_NE(pcr, nullptr);
    EXPECT_FALSE(r_has_attr(pcr, a_write));
    EXPECT_EQ(r_space(pcr), avm_foreign);
}

TEST_F(Registration, EnterAndRemoveNames)
{
    ASSERT_EQ(h.init_code(), 0);
    ref v;
    make_int(&v, 3);
    EXPECT_EQ(i_initial_enter_name(h.ctx(), "QMTESTNAME", &v), 1);
    ASSERT_NE(lookup("QMTESTNAME"), nullptr);
    EXPECT_EQ(i_initial_remove_name(h.ctx(), "QMTESTNAME"), 0);
    EXPECT_EQ(lookup("QMTESTNAME"), nullptr);
    EXPECT_EQ(i_initial_remove_name(h.ctx(), "QMTESTNAME"), qm_error_undefined);
    // QMTESTNAME was entered and removed, whereas this string was never entered by the test. Both
    // cases must give the same error.
    EXPECT_EQ(i_initial_remove_name(h.ctx(), "no name like this anywhere"), qm_error_undefined);
}

// Serves only as a non-null procedure for the tables below, because an entry without one names a
// dictionary.
int test_op(i_ctx_t *) { return 0; }

// A malformed table stops registration with a fatal error.
TEST_F(Registration, MalformedTables)
{
    ASSERT_EQ(h.init_code(), 0);
    std::string errors;
    h.capture_errors(&errors);
    // Seventeen entries and a terminator. Index 16 is the first entry past the limit of 16, so the
    // message must name that one.
    op_def overrun[18];
    for (int i = 0; i < 17; ++i)
        overrun[i] = {"0qmtestop", test_op};
    overrun[16] = {"0seventeenth", test_op};
    overrun[17] = {nullptr, nullptr};
    const op_def *const tables1[] = {overrun};
    EXPECT_EQ(op_init_tables(h.ctx(), tables1, 1), qm_error_Fatal);
    EXPECT_NE(errors.find("opdef overrun! 0seventeenth"), std::string::npos) << errors;
    const op_def bad_count[] = {{"Hbadcount", test_op}, {nullptr, nullptr}};
    const op_def *const tables2[] = {bad_count};
    EXPECT_EQ(op_init_tables(h.ctx(), tables2, 1), qm_error_Fatal);
    // The entry without a procedure selects a dictionary for the entries after it, and this one
    // does not exist.
    const op_def bad_dict[] = {{"nosuchdict", nullptr}, {"0qmtestop", test_op}, {nullptr, nullptr}};
    const op_def *const tables3[] = {bad_dict};
    EXPECT_EQ(op_init_tables(h.ctx(), tables3, 1), qm_error_Fatal);
    // errors is a local, while the harness lives on in the fixture, so the harness must drop the
    // pointer before the body ends.
    h.capture_errors(nullptr);
}

TEST_F(Registration, LanguageLevel)
{
    // The level follows the dictionaries the tables name.
    const int level = qm_op_language_level();
    EXPECT_GE(level, 1);
    EXPECT_LE(level, 3);
    EXPECT_EQ(qm_have_level2(), level > 1);
}

}  // namespace
