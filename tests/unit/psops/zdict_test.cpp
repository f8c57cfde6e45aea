// Dictionary operators and the dictionary stack.
#include "lang_fixture.h"

#include "psi/icontext.h"
#include "psi/istack.h"

using namespace lang;

// Runs dictionary programs and compares the returned code and the operand stack left behind with
// expected values. The cases of a table share one interpreter and run in order, so a later case
// can rely on an earlier definition, as the load and where cases do with x. Dictionaries left on
// the dictionary stack carry over in the same way, which is why the counts of 3 hold only while
// earlier cases balance begin with end. Each test prepares a harness of its own, so nothing passes
// from one test to the next.
TEST(DictOps, Operators)
{
    ps_harness h;
    prepare(h);
    // Shrinking below the number of pairs is refused: two pairs do not fit a maximum of 1. The
    // array given to dictstack must hold the whole stack, so one element is too few for three
    // dictionaries.
    const ps_case cases[] = {
        // Of two equal keys the pair nearer the mark wins.
        {"mark /a 1 /a 2 .dicttomark dup length exch /a get", "1 1", ok},
        {"<< /a 1 /b 2 >> dup /b get exch length", "2 2", ok},
        {"mark /a .dicttomark", nullptr, rangecheck},
        {"1 2 .dicttomark", "1 2", unmatchedmark},
        {"3 dict /x undef", "", ok},
        {"3 dict /x .knownundef", "false", ok},
        {"<< /x 1 >> dup /x .knownundef exch length", "true 0", ok},
        {"<< /x 1 >> readonly /x undef", nullptr, invalidaccess},
        {"<< /x 1 >> readonly dup /x .forceundef length", "0", ok},
        {"<< /a 1 >> /a .knownget", "1 true", ok},
        {"<< /a 1 >> /b .knownget", "false", ok},
        {"<< /a 1 >> /a known", "true", ok},
        {"<< /a 1 >> 5 known", "false", ok},
        {"1 dict dup /a 1 put /b known", "false", ok},  // a full dictionary lacking the key
        {"5 /a known", nullptr, typecheck},
        {"<< /a 1 /b 2 >> 1 .setmaxlength", nullptr, dictfull},
        {"<< /a 1 >> dup 10 .setmaxlength length", "1", ok},
        {"<< >> -1 .setmaxlength", nullptr, rangecheck},
        {"-1 dict", "-1", rangecheck},
        {"(x) dict", nullptr, typecheck},
        {"3 dict maxlength 3 ge", "true", ok},
        {"3 dict noaccess maxlength", nullptr, invalidaccess},
        {"/x 5 def /x load", "5", ok},
        {"/nosuch load", "/nosuch", undefined},
        {"null load", "null", typecheck},
        {"load", "", underflow},
        {"5 7 def 5 load", "7", ok},
        {"/x where exch pop", "true", ok},
        {"/nosuch where", "false", ok},
        {"where", "", underflow},
        {"currentdict userdict eq", "true", ok},
        {"countdictstack", "3", ok},
        {"countdictstack array dictstack length", "3", ok},
        {"1 array dictstack", nullptr, rangecheck},
        {"5 dictstack", nullptr, typecheck},
        {"3 array readonly dictstack", nullptr, invalidaccess},
        {"3 dict begin countdictstack end countdictstack", "4 3", ok},
        {"end", "", dictstackunderflow},
        {"cleardictstack countdictstack", "3", ok},
        {"5 begin", "5", typecheck},
        {"3 dict noaccess begin", nullptr, invalidaccess},
        {"<< /a 1 >> dup 3 dict copy /a get", nullptr, ok},
        {"<< /a 1 >> 5 dict copy /a get", "1", ok},
        {"<< /a 1 >> 1 dict readonly copy", nullptr, invalidaccess},
        {"<< /a 1 >> noaccess 1 dict copy", nullptr, invalidaccess},
        {"<< /a 1 >> << /a 2 /b 3 >> .forcecopynew dup /a get exch /b get", "2 3", ok},
    };
    run_ps_cases(h, cases);
}

TEST(DictOps, DefChecksTheTopDictionary)
{
    ps_harness h;
    prepare(h);
    // When def fails, the dictionary opened before it stays on the stack. The cases with a lone
    // end remove it, and without them later definitions would go there. The integer 5 is not tied
    // to a VM, so the global dictionary that refuses the string accepts it.
    const ps_case cases[] = {
        // A local value in a global dictionary on top of the stack.
        {"true .setglobal 3 dict false .setglobal begin /x (abc) def", "/x (abc)", invalidaccess},
        {"end", "", ok},
        {"true .setglobal 3 dict false .setglobal begin /x 5 def currentdict /x get end", "5", ok},
        {"3 dict readonly begin /x 1 def", "/x 1", invalidaccess},
        {"end", "", ok},
        {"null 1 def", "null 1", typecheck},
        {"1 def", nullptr, underflow},
    };
    run_ps_cases(h, cases);
}

TEST(DictOps, BeginOnAFullStackDropsTheDictionary)
{
    ps_harness h;
    prepare(h);
    // The loop has no exit of its own and ends when begin finds the dictionary stack full.
    EXPECT_EQ(h.run_raw("{ 1 dict begin } loop"), dictstackoverflow);
    // Only the interpreter's copy of the dictionary stack is left.
    EXPECT_EQ(h.stack_text(), "-array-");
    h.clear_stack();
    EXPECT_EQ(h.run_raw("cleardictstack countdictstack"), 0);
    EXPECT_EQ(h.stack_text(), "3");
}

TEST(DictOps, LevelOneCopyNeedsRoomAndCopiesReadOnly)
{
    ps_harness h;
    prepare(h);
    // The language level set in the first case stays in force until the fifth sets it back to 2.
    // At level 1 two slots cannot take three pairs, and the copy of a read-only dictionary is
    // read-only too. At level 2 the same target grows to three pairs, and the copy stays writable.
    const ps_case cases[] = {
        {"/d << /a 1 /b 2 /c 3 >> def 1 .setlanguagelevel d 2 dict copy", nullptr, rangecheck},
        {"d 1 dict dup /z 0 put copy", nullptr, rangecheck},  // not empty
        {"d readonly 3 dict copy wcheck", "false", ok},
        {"3 dict 3 dict .forcecopynew", nullptr, undefined},
        {"2 .setlanguagelevel d 2 dict copy length", "3", ok},
        {"<< /a 1 >> readonly 3 dict copy wcheck", "true", ok},
    };
    run_ps_cases(h, cases);
}
