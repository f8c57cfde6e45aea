// Type, attribute and conversion operators.
#include "lang_fixture.h"

using namespace lang;

TEST(TypeOps, NumberConversions)
{
    ps_harness h;
    prepare(h);
    // Reals are cut towards zero, and the range is tested on the real: -2147483648.0 still fits,
    // 2147483648.0 does not. A string is scanned for its first token only, so (12 abc) gives 12; a
    // token that is a name is a typecheck, and a string with no token is a syntaxerror. cvn
    // carries the executable attribute of the string over to the name.
    const ps_case cases[] = {
        {"3.7 cvi", "3", ok},
        {"-3.7 cvi", "-3", ok},
        {"2147483648.0 cvi", nullptr, rangecheck},
        {"-2147483648.0 cvi", "-2147483648", ok},
        {"7 cvi", "7", ok},
        {"(  42  ) cvi", "42", ok},
        {"(12 abc) cvi", "12", ok},
        {"(1e3) cvi", "1000", ok},
        {"(abc) cvi", nullptr, typecheck},
        {"() cvi", "()", syntaxerror},
        {"({1 2) cvi", "({1 2)", syntaxerror},  // nothing of the open procedure is left
        {"(3) cvr", "3.0", ok},
        {"2 cvr", "2.0", ok},
        {"(/x) cvr", nullptr, typecheck},
        {"/x cvi", "/x", typecheck},
        {"cvi", "", underflow},
        {"(x) cvn", "/x", ok},
        {"(x) cvx cvn", "x", ok},
        {"5 cvn", nullptr, typecheck},
    };
    run_ps_cases(h, cases);
}

TEST(TypeOps, RadixAndTextConversions)
{
    ps_harness h;
    prepare(h);
    // Radix 10 keeps the sign, while other radices print the 32-bit pattern: -3.9 is first cut to
    // -3, which in radix 16 is FFFFFFFD. 255 in radix 2 just fills eight characters, and 256 needs
    // nine, so it is refused. The result is only the part of the string that was written, as (abc)
    // from a buffer of four shows. The text for an array has 15 characters and fits the 16 given.
    const ps_case cases[] = {
        {"-1 16 (xxxxxxxx) cvrs", "(FFFFFFFF)", ok},
        {"255 2 (xxxxxxxx) cvrs", "(11111111)", ok},
        {"256 2 (xxxxxxxx) cvrs", nullptr, rangecheck},
        {"-1 10 (xx) cvrs", "(-1)", ok},
        {"3.9 16 (x) cvrs", "(3)", ok},
        {"-3.9 16 (xxxxxxxx) cvrs", "(FFFFFFFD)", ok},
        {"35 36 (x) cvrs", "(Z)", ok},
        {"1 37 (x) cvrs", nullptr, rangecheck},
        {"1 1 (x) cvrs", nullptr, rangecheck},
        {"(a) 16 (x) cvrs", nullptr, rangecheck},
        {"(a) 10 (x) cvrs", nullptr, rangecheck},
        {"1 16 (x) readonly cvrs", nullptr, invalidaccess},
        {"16 (x) cvrs", nullptr, underflow},
        {"123 (xxxxx) cvs", "(123)", ok},
        {"true (xxxxx) cvs", "(true)", ok},
        {"/abc (xx) cvs", nullptr, rangecheck},
        {"(abc) (xxxx) cvs", "(abc)", ok},
        {"1 (abc) readonly cvs", nullptr, invalidaccess},
        {"1 5 cvs", nullptr, typecheck},
        {"(x) cvs", nullptr, underflow},
        // Names of internal operators are cut to fit; standard ones are not.
        {"/.typenames load (xx) cvs", "(.t)", ok},
        {"/add load (xx) cvs", nullptr, rangecheck},
        {"/add load (xxxxxx) cvs", "(add)", ok},
        {"[1] (xxxxxxxxxxxxxxxx) cvs", "(--nostringval--)", ok},
    };
    run_ps_cases(h, cases);
}

TEST(TypeOps, AccessAndExecutableAttributes)
{
    ps_harness h;
    prepare(h);
    // Access can only be narrowed: readonly after executeonly, or on a dictionary after noaccess,
    // is refused. The executable attribute is separate from access, so executeonly does not make a
    // string executable. xcheck and cvlit also take a number, whereas rcheck and readonly give a
    // typecheck for one.
    const ps_case cases[] = {
        {"(abc) readonly wcheck", "false", ok},
        {"(abc) readonly rcheck", "true", ok},
        {"(abc) noaccess rcheck", "false", ok},
        {"(abc) executeonly readonly", nullptr, invalidaccess},
        {"(abc) executeonly xcheck", "false", ok},
        {"5 rcheck", "5", typecheck},
        {"5 readonly", "5", typecheck},
        {"rcheck", "", underflow},
        {"3 dict executeonly", nullptr, typecheck},
        {"3 dict readonly noaccess", nullptr, invalidaccess},
        {"3 dict noaccess noaccess rcheck", "false", ok},  // already without access: no change
        {"systemdict noaccess", nullptr, invalidaccess},   // permanent
        {"userdict noaccess", nullptr, invalidaccess},
        // A dictionary's attributes live in its body, shared by every ref.
        {"3 dict dup readonly pop wcheck", "false", ok},
        {"3 dict cvx dup cvlit pop xcheck", "false", ok},
        {"3 dict dup cvx pop xcheck", "true", ok},
        // An array's live in the ref.
        {"1 array cvx dup cvlit pop xcheck", "true", ok},
        {"1 array dup readonly pop wcheck", "true", ok},
        {"(a) cvx xcheck", "true", ok},
        {"5 xcheck", "false", ok},
        {"xcheck", "", underflow},
        {"cvx", "", underflow},
        {"5 cvlit", "5", ok},
    };
    run_ps_cases(h, cases);
}

TEST(TypeOps, TypeNames)
{
    ps_harness h;
    prepare(h);
    // astore collects the pushed names into an array indexed by type number, where entries 0, 8
    // and 9 are null and 11 is the integer type. A names array with a single slot has no entry for
    // the operand's type and gives a rangecheck. In the save row the type name is taken first and
    // the save object is then brought to the top for restore.
    const ps_case cases[] = {
        {".typenames count", nullptr, ok},
        {".typenames 21 array astore dup 0 get exch dup 8 get exch 9 get", "null null null", ok},
        {".typenames 21 array astore 11 get", "integertype", ok},
        {"5 type", "integertype", ok},
        {"(x) type", "stringtype", ok},
        {"3 dict type", "dicttype", ok},
        {"/add load type", "operatortype", ok},
        {"/x type", "nametype", ok},
        {"[] type", "arraytype", ok},
        {"1 packedarray type", nullptr, underflow},
        {"0 packedarray type", "packedarraytype", ok},
        {"null type", "nulltype", ok},
        {"mark type", "marktype", ok},
        {"1.0 type", "realtype", ok},
        {"save dup type exch restore", "savetype", ok},
        {"5 .typenames 1 array .type", nullptr, rangecheck},
        {"5 5 .type", nullptr, typecheck},
    };
    run_ps_cases(h, cases);
    // count takes in the whole stack, so 21 is right only if the table above left nothing behind.
    h.clear_stack();
    ASSERT_EQ(h.run_raw(".typenames count"), 0);
    EXPECT_EQ(h.stack().back().value.intval, 21);
    // A structure's type is the name of its descriptor.
    h.clear_stack();
    ASSERT_EQ(h.run_raw("4 .bytestring type"), 0);
    // Only the kind of the result is tested here, not the text of the name.
    EXPECT_TRUE(r_has_type(&h.stack().back(), t_name));
}
