// length, get, put, .forceput, getinterval, putinterval, copy and forall.
#include "lang_fixture.h"

#include "psi/icontext.h"
#include "psi/istack.h"
#include "psi/ivm.h"

using namespace lang;

// Indexes run from 0 to length - 1, and a string element is a byte, so (abc) 1 get gives 98 while
// putting 256 or -1 is a rangecheck. put returns nothing and changes the shared storage, which is
// why rows that look at the result keep a second reference with dup. The last two rows show
// .forceput writing where put would answer invalidaccess.
TEST(GenericOps, LengthGetPut)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"/abc length", "3", ok},
        {"(abcd) length", "4", ok},
        {"<< /a 1 >> length", "1", ok},
        {"3 dict noaccess length", nullptr, invalidaccess},
        {"5 length", "5", typecheck},
        {"length", "", underflow},
        {"[1 2 3] 1 get", "2", ok},
        {"[1 2 3] 3 get", nullptr, rangecheck},
        {"[1 2 3] -1 get", nullptr, rangecheck},
        {"[1 2] (x) get", nullptr, typecheck},
        {"(abc) 1 get", "98", ok},
        {"(abc) 3 get", nullptr, rangecheck},
        {"<< /a 1 >> /a get", "1", ok},
        {"<< /a 1 >> /b get", nullptr, undefined},
        {"1 2 3 3 packedarray 2 get", "3", ok},
        {"5 1 get", nullptr, typecheck},
        {"(abc) dup 1 65 put", "(aAc)", ok},
        {"(abc) 1 256 put", nullptr, rangecheck},
        {"(abc) 1 -1 put", nullptr, rangecheck},
        {"(abc) -1 65 put", nullptr, rangecheck},
        {"(abc) readonly 0 65 put", nullptr, invalidaccess},
        {"[1 2] dup 0 (x) put 0 get", "(x)", ok},
        {"[1 2] 2 0 put", nullptr, rangecheck},
        {"1 2 2 packedarray 0 0 put", nullptr, invalidaccess},
        {"<< >> dup /k 5 put /k get", "5", ok},
        {"<< >> readonly /k 5 put", nullptr, invalidaccess},
        {"5 0 0 put", nullptr, typecheck},
        // A local value in a global array.
        {"true .setglobal 1 array false .setglobal 0 (x) put", nullptr, invalidaccess},
        {"[1 2] readonly dup 0 9 .forceput 0 get", "9", ok},
        {"<< /a 1 >> readonly dup /a 2 .forceput /a get", "2", ok},
    };
    run_ps_cases(h, cases);
}

// An interval fits when start + count is at most the length. With (abc), start 3 and count 0 end
// exactly at 3 and pass; start 3 with one byte would end at 4 and fails; start 4 is past the end
// even for an empty string.
TEST(GenericOps, Intervals)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"(abc) 3 () putinterval", "", ok},
        {"(abc) 3 (x) putinterval", nullptr, rangecheck},
        {"(abc) 4 () putinterval", nullptr, rangecheck},
        {"(abc) dup 1 (XY) putinterval", "(aXY)", ok},
        {"[1 2 3] dup 1 [8 9] putinterval aload pop", "1 8 9", ok},
        {"[1 2 3] dup 1 8 9 2 packedarray putinterval aload pop", "1 8 9", ok},
        {"1 2 2 packedarray 0 [5] putinterval", nullptr, invalidaccess},
        {"(abc) 0 [1] putinterval", nullptr, typecheck},
        {"0 (x) putinterval", nullptr, underflow},
        {"5 0 (x) putinterval", nullptr, typecheck},
        // getinterval shares the storage.
        {"[1 2 3] dup 1 2 getinterval 0 99 put aload pop", "1 99 3", ok},
        {"(abcde) 1 3 getinterval", "(bcd)", ok},
        {"(abc) 3 0 getinterval", "()", ok},
        {"(abc) 2 2 getinterval", nullptr, rangecheck},
        {"(abc) -1 1 getinterval", nullptr, rangecheck},
        {"1 (a) 3 3 packedarray 1 2 getinterval aload pop", "(a) 3", ok},
        {"5 0 0 getinterval", nullptr, typecheck},
    };
    run_ps_cases(h, cases);
}

// An integer on top copies that many stack elements; otherwise the lower object is copied into the
// upper one and only the part written is returned. So (abcde) into eight x's gives (abcde), and
// the row that saves the destination with dup 3 1 roll shows its tail untouched: (abcdexxx).
TEST(GenericOps, Copy)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"1 2 3 3 copy", "1 2 3 1 2 3", ok},
        {"1 2 0 copy", "1 2", ok},
        {"1 2 3 copy", "1 2 3", underflow},
        {"1 -1 copy", "1 -1", rangecheck},
        {"(abcde) (xyz) copy", nullptr, rangecheck},
        {"(abcde) (xxxxxxxx) copy", "(abcde)", ok},
        {"(abcde) (xxxxxxxx) dup 3 1 roll copy pop", "(abcdexxx)", ok},
        {"[1 2] 3 array copy aload pop", "1 2", ok},
        {"1 2 2 packedarray 2 array copy aload pop", "1 2", ok},
        {"[1 2] 1 2 2 packedarray copy", nullptr, typecheck},
        {"[1 2] (xx) copy", nullptr, typecheck},
        {"5 [1] copy", nullptr, typecheck},
        {"[1] copy", nullptr, underflow},
    };
    run_ps_cases(h, cases);
    // Copies that reach below the top block of the stack.
    h.clear_stack();
    ref_stack_set_max_count(&h.ctx()->op_stack.stack, 5000);
    // The loop pushes 0 to 599, copy doubles that to 1200 elements, and count adds its own result
    // on top.
    ASSERT_EQ(h.run_raw("0 1 599 {} for 600 copy count"), 0);
    const std::vector<ref> st = h.stack();
    // Originals sit at 0 to 599 from the bottom, copies at 600 to 1199. The size must be asserted
    // first, as the fixed indexes below would otherwise read past the vector.
    ASSERT_EQ(st.size(), 1201u);
    EXPECT_EQ(st.back().value.intval, 1200);
    EXPECT_EQ(st[600].value.intval, 0);
    EXPECT_EQ(st[1199].value.intval, 599);
}

// Each element is pushed before the procedure runs, a dictionary entry as key then value. Hence
// {add} over a starting 0 sums to 6, and exit at 2 leaves 1 2.
TEST(GenericOps, Forall)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"[1 2 3] {} forall", "1 2 3", ok},
        {"[] {} forall", "", ok},
        {"(ab) {} forall", "97 98", ok},
        {"<< /a 1 >> {} forall", "/a 1", ok},
        {"1 2 3 3 packedarray {} forall", "1 2 3", ok},
        {"0 [1 2 3] {add} forall", "6", ok},
        {"[1 2 3] {dup 2 eq {exit} if} forall", "1 2", ok},
        {"5 {} forall", nullptr, typecheck},
        {"[1 2] 5 forall", nullptr, typecheck},
        {"[1 2] noaccess {} forall", nullptr, invalidaccess},
    };
    run_ps_cases(h, cases);
    // The operand stack grows between elements: every byte exactly once.
    h.clear_stack();
    ref_stack_set_max_count(&h.ctx()->op_stack.stack, 5000);
    // Byte i of the string is set to i and 255, so byte 300 holds 44; a skipped or repeated
    // element would shift the values that follow.
    ASSERT_EQ(h.run_raw("1000 string 0 1 999 {1 index exch dup 255 and put} for {} forall count"),
              0);
    const std::vector<ref> st = h.stack();
    ASSERT_EQ(st.size(), 1001u);
    EXPECT_EQ(st.back().value.intval, 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(st[size_t(i)].value.intval, i & 255) << i;
}

// .forceput passes over read-only access but not this storage check: restore would discard the
// local string while the global array still pointed to it.
TEST(GenericOps, ForcePutRefusesAValueThatWouldDangle)
{
    ps_harness h;
    prepare(h);
    // Inside a save a local value may not go into a global array ...
    EXPECT_EQ(h.run_raw("true .setglobal 1 array false .setglobal save exch 0 (x) .forceput"),
              invalidaccess);
    h.clear_stack();
    // ... but a global value into a local array is fine.
    EXPECT_EQ(h.run_raw("1 array save exch dup 0 true .setglobal (g) false .setglobal .forceput 0 "
                        "get exch restore"),
              0);
    // The string is fetched before the restore and survives on the stack because it is global; a
    // local string newer than the save would make restore fail.
    EXPECT_EQ(h.stack_text(), "(g)");
}
