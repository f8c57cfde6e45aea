// bind, .sort, getenv, .makeoperator, the clocks, CPSI mode and the
// language-level switch.
#include "lang_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "base/lib_ctx.h"
#include "psi/icontext.h"

using namespace lang;

TEST(MiscOps, Bind)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"{1 2 add} bind 2 get type", "operatortype", ok},
        {"{1 2 add} bind exec", "3", ok},
        // Nested procedures become read-only; the outer one keeps write access.
        {"{ {add} } bind dup 0 get wcheck exch wcheck", "false true", ok},
        {"{ {add} } bind 0 get 0 get type", "operatortype", ok},
        // Literal arrays and read-only procedures are left alone.
        {"[ [(add) cvn cvx] ] cvx bind 0 get 0 get type", "nametype", ok},
        {"{add} readonly bind 0 get type", "nametype", ok},
        {"[ {add} readonly ] cvx bind 0 get 0 get type", "nametype", ok},
        // A name bound to a procedure is not an operator.
        {"/myadd {add} def {myadd} bind 0 get type", "nametype", ok},
        {"true setpacking {1 add} false setpacking bind 1 get type", "operatortype", ok},
        {"true setpacking { {add} } false setpacking bind 0 get 0 get type", "operatortype", ok},
        {"5 bind", "5", typecheck},
        {"bind", "", underflow},
    };
    run_ps_cases(h, cases);
}

// A binding made inside a save is a store the restore undoes, in packed
// and in full procedures.
TEST(MiscOps, BindInsideASaveIsUndoneByTheRestore)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"true setpacking /bs.p {1 add} def false setpacking"
         " save /bs.p load bind pop /bs.p load 1 get type exch restore /bs.p load 1 get type",
         "operatortype nametype", ok},
        {"/bs.r {1 add} def save /bs.r load bind pop /bs.r load 1 get type exch restore /bs.r load "
         "1 get type",
         "operatortype nametype", ok},
        // Bound before the save, the procedure stays bound through it.
        {"true setpacking /bs.q {1 sub} def false setpacking /bs.q load bind pop save restore "
         "/bs.q load 1 get type",
         "operatortype", ok},
    };
    run_ps_cases(h, cases);
}

// Names bind finds outside the permanent dictionaries: the innermost
// definition at the time of the call, whether the name was looked up
// before, redefined since or missing from every dictionary.
TEST(MiscOps, BindFindsTheInnermostDefinitionNow)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"/b.x /add load def {b.x} bind 0 get 20 string cvs", "(add)", ok},
        // The top dictionary shadows userdict; after it is ended it does not.
        {"/b.y /add load def 1 dict begin /b.y /sub load def {b.y} bind 0 get end {b.y} bind 0 get"
         " 20 string cvs exch 20 string cvs",
         "(add) (sub)", ok},
        // Redefined between two binds, and looked up in between.
        {"/b.z /add load def {b.z} bind pop 1 2 b.z pop /b.z /mul load def {b.z} bind 0 get 20 "
         "string cvs",
         "(mul)", ok},
        {"/b.z /div load def true setpacking {b.z 1 b.z} false setpacking bind dup 0 get exch 2 "
         "get eq",
         "true", ok},
        // Held by a dictionary off the stack only, twice in one procedure;
        // then defined in one on the stack.
        {"1 dict /b.none /neg load put {b.none b.none {b.none}} bind dup 0 get type exch 2 get 0 "
         "get type",
         "nametype nametype", ok},
        {"1 dict begin /b.none /neg load def {b.none b.none {b.none}} bind end dup 1 get type exch "
         "2 get 0 get type",
         "operatortype operatortype", ok},
        // A name defined in a dictionary below the top one only.
        {"/b.w /abs load def 2 dict begin /other 1 def {b.w other} bind end dup 0 get type exch 1 "
         "get type",
         "operatortype nametype", ok},
    };
    run_ps_cases(h, cases);
}

TEST(MiscOps, BindRefusesLocalOperatorsInGlobalProcedures)
{
    ps_harness h;
    prepare(h);
    // A local procedure made an operator, then bound into a global one.
    ASSERT_EQ(h.run_raw("/lop {1} .makeoperator /lop exch def"), 0);
    EXPECT_EQ(h.run_raw("/lop load exec"), 0);
    EXPECT_EQ(h.stack_text(), "1");
    h.clear_stack();
    const ps_case cases[] = {
        {"true .setglobal {lop} false .setglobal bind", "-array-", invalidaccess},
        {"{lop} bind 0 get exec", "1", ok},
    };
    run_ps_cases(h, cases);
}

TEST(MiscOps, MakeOperator)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"/two {2} .makeoperator dup type exch exec", "operatortype 2", ok},
        {"/two {2} .makeoperator (xxxxx) cvs", "(two)", ok},
        {"5 {2} .makeoperator", nullptr, typecheck},
        {"/x [2] .makeoperator", nullptr, typecheck},
    };
    run_ps_cases(h, cases);
    // The local table holds 150 operators; a restore empties the slots made
    // since the save, and they are used again.
    h.clear_stack();
    // (The program text predates the save, so the restore can run in it.)
    EXPECT_EQ(h.run("save /sv exch def mark {200 { /n {0} .makeoperator pop } repeat} stopped"
                    " cleartomark sv restore /m {5} .makeoperator exec"),
              0);
    EXPECT_EQ(h.stack_text(), "5");
}

TEST(MiscOps, Sort)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"[3 1 2] {lt} .sort aload pop", "1 2 3", ok},
        {"[3 1 2] {gt} .sort aload pop", "3 2 1", ok},
        {"[] {lt} .sort length", "0", ok},
        {"[5] {lt} .sort aload pop", "5", ok},
        {"[9 3 7 1 8 2 6 4 5 0] {lt} .sort aload pop", "0 1 2 3 4 5 6 7 8 9", ok},
        {"[(b) (c) (a)] {lt} .sort aload pop", "(a) (b) (c)", ok},
        {"[3 1 2] /lt load .sort aload pop", "1 2 3", ok},
        {"1 2 2 packedarray {lt} .sort", nullptr, invalidaccess},
        {"[1 2] readonly {lt} .sort", nullptr, invalidaccess},
        {"[1 2] {lt} cvlit .sort", nullptr, typecheck},
        {"[1 2] 5 .sort", nullptr, typecheck},
        {"5 {lt} .sort", nullptr, typecheck},
        {"[2 1] {pop pop 0} .sort", nullptr, typecheck},
    };
    run_ps_cases(h, cases);
    // A larger array, against the C library's order.
    h.clear_stack();
    std::string prog = "[";
    std::vector<int> v;
    unsigned x = 12345;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245u + 12345u;
        v.push_back(int((x >> 16) % 1000));
        prog += " " + std::to_string(v.back());
    }
    prog += "] {lt} .sort aload pop";
    ASSERT_EQ(h.run_raw(prog), 0);
    std::sort(v.begin(), v.end());
    const std::vector<ref> st = h.stack();
    ASSERT_EQ(st.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(st[i].value.intval, v[i]) << i;
}

TEST(MiscOps, GetenvAnswersNothingUnderSafer)
{
    ps_harness h;
    prepare(h);
    ::setenv("QM_LANGOPS_TEST", "value", 1);
    EXPECT_TRUE(h.ctx()->SAFER);  // on unless turned off
    const ps_case safer[] = {
        {"(QM_LANGOPS_TEST) getenv", "false", ok},
        {"(NO_SUCH_VARIABLE_HERE) getenv", "false", ok},
        {"5 getenv", "5", typecheck},
        {"(x) noaccess getenv", nullptr, invalidaccess},
    };
    run_ps_cases(h, safer);
    h.ctx()->SAFER = false;
    const ps_case open[] = {
        {"(QM_LANGOPS_TEST) getenv", "(value) true", ok},
        {"(NO_SUCH_VARIABLE_HERE) getenv", "false", ok},
    };
    run_ps_cases(h, open);
    ::unsetenv("QM_LANGOPS_TEST");
}

TEST(MiscOps, SmallQueries)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"serialnumber", "42", ok},
        {".defaultpapersize", "false", ok},
        {"2 .oserrorstring", "false", ok},
        {"(x) .oserrorstring", nullptr, typecheck},
        {"7 .setoserrno .oserrno", "7", ok},
        {"realtime type usertime type", "integertype integertype", ok},
        {".getCPSImode", "false", ok},
        {"true .setCPSImode .getCPSImode false .setCPSImode", "true", ok},
        {"5 .setCPSImode", "5", typecheck},
        {"(?) true .setdebug (?) false .setdebug", "", ok},
        {"(?) 5 .setdebug", nullptr, typecheck},
    };
    run_ps_cases(h, cases);
    EXPECT_FALSE(qm_currentcpsimode(h.memory()));
}

TEST(MiscOps, LanguageLevels)
{
    ps_harness h;
    ASSERT_EQ(h.init_code(), 0);
    const ps_case cases[] = {
        {".languagelevel", "1", ok},
        {"(>>) cvn where", "false", ok},
        {"level2dict /l2only 8 put /l2only where", "false", ok},
        {"countdictstack", "2", ok},
        {"2 .setlanguagelevel .languagelevel countdictstack", "2 3", ok},
        {"(>>) cvn where exch pop /undef where exch pop", "true true", ok},
        {"2 .setlanguagelevel .languagelevel", "2", ok},  // a second time changes nothing
        {"l2only", "8", ok},
        // Level 1: the level-2 operators are gone.
        {"1 .setlanguagelevel (>>) cvn where /undef where /l2only where countdictstack",
         "false false false 2", ok},
        {"mark /a 1 (>>) cvn cvx exec", nullptr, undefined},
        {"clear 2 .setlanguagelevel /undef where exch pop l2only", "true 8", ok},
        // A value stored over a swapped-in entry goes back to level2dict and
        // returns; a save taken before two switches restores both dictionaries.
        {"clear systemdict /l2only 9 put 1 .setlanguagelevel level2dict /l2only get 2 "
         ".setlanguagelevel l2only",
         "9 9", ok},
        {"clear save 1 .setlanguagelevel /l2only where 2 .setlanguagelevel exch restore l2only",
         "false 9", ok},
        {"4 .setlanguagelevel", "4", rangecheck},
        {"0 .setlanguagelevel", "0", rangecheck},
        // The clip-save and rendering-intent tables fill ll3dict.
        {"3 .setlanguagelevel .languagelevel /clipsave where exch pop", "3 true", ok},
        {"2 .setlanguagelevel /clipsave where", "false", ok},
        {"(2) .setlanguagelevel", nullptr, typecheck},
    };
    run_ps_cases(h, cases);
}
