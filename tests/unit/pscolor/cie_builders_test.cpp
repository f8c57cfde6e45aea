// The CIE-based space builders seen from inside: what they push on the
// execution stack, what they refuse, what reaches the profile cache, and
// the finishing operator's checks. A test operator hands the dictionary on
// the operand stack to a builder, as the colour-space families will.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "color/cie_render.h"
#include "color/cie_space.h"
#include "color/icc_profile.h"
#include "gfx/gstate_parts.h"
#include "pscolor/cie_builders.h"
#include "psi/idict.h"
#include "psi/imain.h"
#include "psi/imainarg.h"
#include "psi/interp.h"
#include "psi/istack.h"
#include "psi/main_fixture.h"
#include "support/started_fixture.h"

namespace {

// Feeds CIE dictionaries written as PostScript text to the C space builders and checks the
// execution stack, the current space, the profile cache and the operands left. build() stores the
// builder in g_builder and runs a program ending in cietest; that operator calls the builder and
// reports through g_result and g_pushed, since an operator receives nothing but the context. A
// builder that succeeds only schedules work: the pushed procedures and the finish run after
// cietest returns but still inside the same run(), so checks made after build() see the completed
// space. The later tests also call the finishing operator directly and load TransformPQR through
// the rendering operators.
int (*g_builder)(i_ctx_t *, const ref *) = nullptr;
int g_result = 0;
int g_pushed = 0;

// <dict> cietest -: runs the builder on the dictionary and records its
// result and how many execution-stack entries it pushed.
int zcietest(i_ctx_t *i_ctx_p)
{
    const int before = int(ref_stack_count(&i_ctx_p->exec_stack.stack));
    g_result = g_builder(i_ctx_p, i_ctx_p->op_stack.stack.p);
    g_pushed = int(ref_stack_count(&i_ctx_p->exec_stack.stack)) - before;
    // On failure the dictionary stays on the operand stack, as an operator that reports an error
    // should leave its operands. Tests that expect a refusal must therefore clear the stack
    // themselves.
    if (g_result < 0)
        return g_result;
    --i_ctx_p->op_stack.stack.p;
    // The builder's own code has to be passed on: o_push_estack tells the interpreter to continue
    // with the entries just pushed.
    return g_result;
}

class CieBuild : public StartedFixture {
  protected:
    void SetUp() override
    {
        StartedFixture::SetUp();
        ref op;
        make_oper(&op, 0, zcietest);
        ASSERT_GE(dict_put_string(systemdict, "cietest", &op, nullptr), 0);
    }
    // Runs the program; the error name it stopped with, or "" when none.
    std::string run(const std::string &program)
    {
        int ec = 0;
        ref eo;
        // Both branches leave exactly one string on top, the error name or an empty one, which is
        // then read and popped below. Because stopped catches the error, the interpreter call
        // itself returns 0 even for a failing program. Operands the program left behind remain
        // underneath.
        const std::string text =
            "{ " + program + " } stopped { $error /errorname get 100 string cvs } { () } ifelse";
        EXPECT_EQ(qm_main_run_string(minst, text.c_str(), 0, &ec, &eo), 0) << program << err;
        const ref *top = i_ctx_p->op_stack.stack.p;
        // The string is not NUL-terminated, so its length comes from the ref. It is copied before
        // the operand is popped.
        std::string name(reinterpret_cast<const char *>(top->value.const_bytes), r_size(top));
        --i_ctx_p->op_stack.stack.p;
        return name;
    }
    int build(int (*builder)(i_ctx_t *, const ref *), const std::string &dict)
    {
        g_builder = builder;
        // Both values are preset so that a program stopping before it reaches cietest cannot pass
        // on the results of the previous case.
        g_result = 1000;
        g_pushed = -1;
        // The error name is dropped, because build() reports what the builder returned. An error
        // raised later by a decoding procedure does not show in that value; a test for one calls
        // run() itself.
        run(dict + " cietest");
        return g_result;
    }
    qm_state *pgs() const { return i_ctx_p->pgs; }
    int cache_entries() const
    {
        return pgs()->icc_profile_cache ? pgs()->icc_profile_cache->num_entries : -1;
    }
    int current_index() const { return int(qm_currentcolorspace(pgs())->type->index); }
    int ostack_count() const { return int(ref_stack_count(&i_ctx_p->op_stack.stack)); }
};

const char *const wp = "/WhitePoint [0.9505 1 1.089]";

TEST_F(CieBuild, WhitePointAloneGivesIdentityDecodingAndOnlyTheFinishWork)
{
    const int entries = cache_entries();
    EXPECT_EQ(build(cieabcspace, std::string("<< ") + wp + " >>"), o_push_estack);
    EXPECT_EQ(g_pushed, 2);
    ASSERT_EQ(current_index(), qm_color_space_index_CIEABC);
    const qm_cie_abc *p = qm_cie_abc_of(qm_currentcolorspace(pgs()));
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(p->caches_DecodeABC.caches[k].floats.params.is_identity) << k;
        EXPECT_TRUE(p->caches_DecodeLMN[k].params.is_identity) << k;
    }
    EXPECT_EQ(p->points.WhitePoint.u, 0.9505f);
    EXPECT_EQ(cache_entries(), entries + 1);
    EXPECT_EQ(ostack_count(), 0);
}

TEST_F(CieBuild, EveryProcedureGivenPushesOneLoaderPerComponent)
{
    struct {
        int (*builder)(i_ctx_t *, const ref *);
        std::string dict;
        // Two entries for the finish plus nine for each component that has a procedure: DecodeABC
        // and DecodeLMN together give 2 + 6 * 9 = 56. Empty procedures count too, since these
        // cases use nothing else.
        int pushed;
    } cases[] = {
        {cieabcspace, "/DecodeABC [{} {} {}]", 2 + 3 * 9},
        {cieabcspace, "/DecodeABC [{} {} {}] /DecodeLMN [{} {} {}]", 2 + 6 * 9},
        {cieaspace, "/DecodeA {}", 2 + 9},
        {cieaspace, "/DecodeLMN [{} {} {}]", 2 + 3 * 9},
        {ciedefspace, "/Table [2 2 2 [(012345678901) (012345678901)]] /DecodeDEF [{} {} {}]",
         2 + 3 * 9},
        {ciedefgspace,
         "/Table [2 2 2 2 [[(012345678901) (012345678901)] [(012345678901) (012345678901)]]] "
         "/DecodeDEFG [{} {} {} {}]",
         2 + 4 * 9},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(build(c.builder, "<< " + std::string(wp) + " " + c.dict + " >>"), o_push_estack)
            << c.dict;
        EXPECT_EQ(g_pushed, c.pushed) << c.dict;
        EXPECT_EQ(ostack_count(), 0) << c.dict;
    }
}

TEST_F(CieBuild, RefusedDictionariesKeepTheSpaceAndEnterNothing)
{
    // Packing applies to procedures scanned after it is set.
    run("true setpacking");
    // run() wraps its text in braces, so the whole program is scanned before any of it executes.
    // That is why packing is switched on and off in separate runs. The cvlit makes the names push
    // the arrays as data instead of executing them.
    run("/packed { {} {} {} } cvlit def /packedT { 2 2 2 [(x)] } cvlit def");
    run("false setpacking");
    // Twelve bytes are one string of a 2 2 2 table: dims[1] * dims[2] * 3 = 2 * 2 * 3. The table
    // then needs dims[0] = 2 such strings, so a single string or one of eleven characters is
    // refused.
    const std::string s12 = "(012345678901)";
    struct {
        int (*builder)(i_ctx_t *, const ref *);
        std::string dict;
        // Wrong lengths and values out of range give rangecheck, wrong types give typecheck. The
        // string (abcdef) has the six elements a RangeABC needs, so only its type can refuse it;
        // likewise 2.0 is a fitting size but not an integer.
        int expected;
    } cases[] = {
        {cieabcspace, "/WhitePoint [0.95 1.0001 1.09]", qm_error_rangecheck},
        {cieabcspace, std::string(wp) + " /BlackPoint [0 -0.001 0]", qm_error_rangecheck},
        {cieabcspace, "", qm_error_rangecheck},
        {cieabcspace, std::string(wp) + " /RangeABC [0 1 0 1 0]", qm_error_rangecheck},
        {cieabcspace, std::string(wp) + " /RangeABC (abcdef)", qm_error_typecheck},
        {cieabcspace, std::string(wp) + " /MatrixABC [1 0 0 0 1 0 0 0 /x]", qm_error_typecheck},
        {cieabcspace, std::string(wp) + " /DecodeLMN packed", qm_error_typecheck},
        {cieabcspace, std::string(wp) + " /DecodeLMN [{} {}]", qm_error_rangecheck},
        {cieabcspace, std::string(wp) + " /DecodeLMN [{} [] {}]", qm_error_typecheck},
        {cieabcspace, std::string(wp) + " /DecodeABC [{} {} {} noaccess]", qm_error_invalidaccess},
        {cieaspace, std::string(wp) + " /DecodeA 5", qm_error_typecheck},
        {cieaspace, std::string(wp) + " /RangeA [0 1 2]", qm_error_rangecheck},
        {ciedefspace, std::string(wp), qm_error_rangecheck},
        {ciedefspace, std::string(wp) + " /Table [1 2 2 [" + s12 + "]]", qm_error_rangecheck},
        {ciedefspace, std::string(wp) + " /Table [2 2 2 [" + s12 + " " + s12 + "] 5]",
         qm_error_rangecheck},
        {ciedefspace, std::string(wp) + " /Table [2 2 2 [" + s12 + " (01234567890)]]",
         qm_error_rangecheck},
        {ciedefspace, std::string(wp) + " /Table [2 2 2 [" + s12 + "]]", qm_error_rangecheck},
        {ciedefspace, std::string(wp) + " /Table [2 2 2.0 [" + s12 + " " + s12 + "]]",
         qm_error_typecheck},
        {ciedefspace, std::string(wp) + " /Table [2 2 2 [" + s12 + " 7]]", qm_error_typecheck},
        {ciedefspace, std::string(wp) + " /Table [2 2 2 [" + s12 + " " + s12 + " noaccess]]",
         qm_error_invalidaccess},
        {ciedefspace, std::string(wp) + " /Table packedT", qm_error_typecheck},
        {ciedefgspace, std::string(wp) + " /Table [2 2 2 2 [[" + s12 + "]]]", qm_error_rangecheck},
        {ciedefgspace, std::string(wp) + " /Table [2 2 2 [" + s12 + " " + s12 + "]]",
         qm_error_rangecheck},
    };
    for (const auto &c : cases) {
        const int entries = cache_entries();
        EXPECT_EQ(build(c.builder, "<< " + c.dict + " >>"), c.expected) << c.dict;
        EXPECT_EQ(g_pushed, 0) << c.dict;
        EXPECT_EQ(current_index(), qm_color_space_index_ICC)
            << c.dict;  // DeviceGray on its profile
        EXPECT_EQ(cache_entries(), entries) << c.dict;
        // Removes the dictionary that the refused call left, so that operands do not pile up from
        // case to case.
        run("clear");
    }
}

TEST_F(CieBuild, TheSameParametersGiveTheSameKeyAndTheTableIsCopied)
{
    const std::string table = "/Table [2 2 2 [(012345678901) (abcdefghijkl)]]";
    run("/d << " + std::string(wp) + " " + table + " /DecodeDEF [{2 div} {} {}] >> def");
    EXPECT_EQ(build(ciedefspace, "d"), o_push_estack);
    const qm_color_space *first = qm_currentcolorspace(pgs());
    // The key is kept as a number, so the later comparisons do not depend on the first space still
    // existing once another has become current.
    const std::uint64_t key = cie_space_key(first);
    EXPECT_EQ(qmicc_find_cs(key, pgs()), first);
    const qm_cie_def *p = qm_cie_def_of(first);
    ASSERT_NE(p->Table.table, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p->Table.table[1].data), 12),
              "abcdefghijkl");
    // A changed dictionary is another space under another key.
    run("d /DecodeDEF [{3 div} {} {}] put");
    EXPECT_EQ(build(ciedefspace, "d"), o_push_estack);
    EXPECT_NE(cie_space_key(qm_currentcolorspace(pgs())), key);
    // This array is newly scanned, a different object with the same contents as the first one.
    // Getting the old key back shows that the key follows the parameters and not the identity of
    // the objects.
    run("d /DecodeDEF [{2 div} {} {}] put");
    EXPECT_EQ(build(ciedefspace, "d"), o_push_estack);
    EXPECT_EQ(cie_space_key(qm_currentcolorspace(pgs())), key);
}

TEST_F(CieBuild, LoadedDecodeDEFCachesBecomeTableCoordinatesLikeTheDefaults)
{
    const std::string dict = std::string("<< ") + wp +
                             " /Table [3 2 2 [(012345678901) (012345678901) (012345678901)]]";
    EXPECT_EQ(build(ciedefspace, dict + " >>"), o_push_estack);
    const qm_cie_def *plain = qm_cie_def_of(qm_currentcolorspace(pgs()));
    // The numbers are copied out here because the next build replaces the current space that the
    // pointer leads into.
    const float top = plain->caches_DecodeDEF[0].values[511];
    const float mid = plain->caches_DecodeDEF[0].values[256];
    EXPECT_FLOAT_EQ(top, 2.0f);  // dims[0] − 1
    EXPECT_EQ(build(ciedefspace, dict + " /DecodeDEF [{} {} {}] >>"), o_push_estack);
    const qm_cie_def *loaded = qm_cie_def_of(qm_currentcolorspace(pgs()));
    EXPECT_FLOAT_EQ(loaded->caches_DecodeDEF[0].values[511], top);
    EXPECT_FLOAT_EQ(loaded->caches_DecodeDEF[0].values[256], mid);
    // The second dimension is 2, so its coordinates end at 1 where those of the first, with
    // dimension 3, end at 2. Each component must be scaled by its own dimension.
    EXPECT_FLOAT_EQ(loaded->caches_DecodeDEF[1].values[511], 1.0f);
}

TEST_F(CieBuild, ADecodeProcedureThatLeavesTwoNumbersStillSetsTheSpace)
{
    EXPECT_EQ(build(cieaspace, std::string("<< ") + wp + " /DecodeA {dup} >>"), o_push_estack);
    EXPECT_EQ(current_index(), qm_color_space_index_CIEA);
    // The finish took the top 512 of the 1024 values left.
    EXPECT_EQ(ostack_count(), 512);
    const qm_cie_a *p = qm_cie_a_of(qm_currentcolorspace(pgs()));
    // The 512 values taken come from the last 256 calls, two from each, so the cache starts in the
    // middle of the range and cannot be the identity.
    EXPECT_FALSE(p->caches_DecodeA.floats.params.is_identity);
}

TEST_F(CieBuild, ADecodeErrorIsThatProcedureErrorAndTheFinishDoesNotRun)
{
    const int entries = cache_entries();
    g_builder = cieabcspace;
    // The builder succeeds here and the error comes afterwards, from the second procedure: index 5
    // lies outside a string of one character. The stop unwinds the execution stack and takes the
    // waiting finish with it, so no cache entry appears.
    EXPECT_EQ(run(std::string("<< ") + wp + " /DecodeLMN [{} {(a) 5 get} {}] >> cietest"),
              "rangecheck");
    EXPECT_EQ(cache_entries(), entries);
}

TEST_F(CieBuild, TheFinishOperatorWantsFiveHundredTwelveOperands)
{
    qm_color_space *pcs = nullptr;
    ASSERT_EQ(qm_cspace_build_CIEA(&pcs, nullptr, pgs()->memory), 0);
    ref box;
    ASSERT_EQ(cie_box_space(i_ctx_p, pcs, &box), 0);
    rc_decrement_cs(pcs, "test");
    ASSERT_EQ(ref_stack_push(&i_ctx_p->op_stack.stack, 300), 0);
    // ref_stack_push only makes room, so the new slots get integer values before anything looks at
    // them.
    for (int i = 0; i < 300; ++i)
        make_int(ref_stack_index(&i_ctx_p->op_stack.stack, i), i);
    ref_stack_t &es = i_ctx_p->exec_stack.stack;
    ASSERT_GE(es.top - es.p, 2);
    *++es.p = box;
    make_int(++es.p, 0);
    EXPECT_EQ(cie_cache_finish(i_ctx_p), qm_error_stackunderflow);
    // The failed finish leaves its two execution-stack entries and the 300 operands where they
    // were, so the test takes back by hand what it pushed.
    es.p -= 2;
    ref_stack_pop(&i_ctx_p->op_stack.stack, 300);
}

TEST_F(CieBuild, SettingACRDWhileACIESpaceIsCurrentLoadsTransformPQR)
{
    EXPECT_EQ(build(cieabcspace, std::string("<< ") + wp + " >>"), o_push_estack);
    // Each sample runs the procedure on mark Ws Bs Wd Bd v; what it leaves
    // on top is the value.
    run("/n 0 def /seen 0 def");
    // With the sample v at index 0, Ws is at index 4, and at index 5 once the first comparison has
    // left its boolean; it must be an array of six numbers. Only the first procedure counts its
    // calls, so n and seen each reach 512, one per sample.
    EXPECT_EQ(
        run("<< /ColorRenderingType 1 " + std::string(wp) +
            " /TransformPQR [ { /n n 1 add store"
            "   4 index type /arraytype eq 5 index length 6 eq and { /seen seen 1 add store } if"
            "   2 mul } {} {} ] >>"
            " dup .buildcolorrendering1 .setcolorrendering1"),
        "");
    EXPECT_EQ(
        run("n 512 ne { /wrongcount signalerror } if seen 512 ne { /wrongpoints signalerror } if"),
        "");
    EXPECT_EQ(ostack_count(), 0);
    const qm_cie_render *pcrd = qm_currentcolorrendering(pgs());
    ASSERT_NE(pcrd, nullptr);
    // Once the samples are stored, the rendering dictionary's procedure pointer is the one that
    // reads them from the cache.
    EXPECT_EQ(pcrd->TransformPQR.proc, TransformPQR_from_cache.proc);
    const auto *pjc = static_cast<const qx_cie_joint_caches *>(pgs()->cie_joint_caches);
    ASSERT_NE(pjc, nullptr);
    // Entry 511 of the first cache is the procedure at the top of RangePQR.
    EXPECT_FLOAT_EQ(pjc->TransformPQR.caches[0].floats.values[511], 2.0f);
    // The start-up CRD's von Kries procedures run as well.
    EXPECT_EQ(run("/DefaultColorRendering /ColorRendering findresource setcolorrendering"), "");
    EXPECT_EQ(qm_currentcolorrendering(pgs())->TransformPQR.proc, TransformPQR_from_cache.proc);
    EXPECT_EQ(ostack_count(), 0);
}

TEST_F(CieBuild, ATransformPQRProcedureThatLeavesNothingIsUnmatchedmark)
{
    EXPECT_EQ(build(cieabcspace, std::string("<< ") + wp + " >>"), o_push_estack);
    // The cleartomark removes the mark of the call with the points and the sample above it, and
    // the new mark leaves nothing on top of itself. The loader then finds a mark where the result
    // should be.
    EXPECT_EQ(run("<< /ColorRenderingType 1 " + std::string(wp) +
                  " /TransformPQR [ { cleartomark mark } {} {} ] >> dup .buildcolorrendering1 "
                  ".setcolorrendering1"),
              "unmatchedmark");
}

}  // namespace
