// Arrays, packed arrays and strings.
#include "lang_fixture.h"

#include "psi/icontext.h"
#include "psi/istack.h"

using namespace lang;

// Checks the array, packed array and string operators, each test on its own harness made ready by
// prepare, which supplies the bracket procedures the programs use. Most checks are table rows of
// program, expected stack and error code. PackedForms instead inspects the refs directly, because
// the storage form chosen for a packed array does not show in the printed stack.
TEST(ArrayOps, ArraysAndPackedArrays)
{
    ps_harness h;
    prepare(h);
    // aload leaves the array itself on top of its elements, hence the pop in many rows. Packed
    // arrays are read-only, so astore into a non-empty one gives invalidaccess. The setpacking row
    // saves while the flag is true, clears it, and finds it true again after restore; it then
    // clears it so that later programs do not build packed procedures.
    const ps_case cases[] = {
        {"3 array length", "3", ok},
        {"2 array aload", "null null -array-", ok},
        {"-1 array", "-1", rangecheck},
        {"65536 array", "65536", limitcheck},
        {"(x) array", nullptr, typecheck},
        {"[1 2 3] aload pop", "1 2 3", ok},
        {"[1 2] noaccess aload", nullptr, invalidaccess},
        {"5 aload", "5", typecheck},
        {"1 2 3 3 array astore aload pop", "1 2 3", ok},
        {"1 3 array astore", nullptr, underflow},
        {"0 array noaccess astore length", nullptr,
         invalidaccess},  // astore accepts it, length does not
        {"0 array noaccess astore pop", "", ok},
        {"0 packedarray astore pop", "", ok},
        {"5 1 2 2 packedarray astore", nullptr, invalidaccess},
        {"1 2 2 array readonly astore", nullptr, invalidaccess},
        {"1 2 3 3 packedarray aload pop", "1 2 3", ok},
        {"1 (a) /b 3 packedarray aload pop", "1 (a) /b", ok},
        {"1 2 3 packedarray", nullptr, underflow},
        {"-1 packedarray", nullptr, rangecheck},
        {"1 2 2 packedarray wcheck", "false", ok},
        {"currentpacking", "false", ok},
        // The packing flag is restored with the VM.
        {"true setpacking save false setpacking restore currentpacking false setpacking", "true",
         ok},
        {"5 setpacking", "5", typecheck},
    };
    run_ps_cases(h, cases);
}

TEST(ArrayOps, PackedForms)
{
    ps_harness h;
    prepare(h);
    // An array is a t_shortarray when every element fits the short form, and a single element that
    // does not makes it a t_mixedarray. Integers from -2048 to 2047 fit, as do names, literal or
    // executable; 2048, -2049 and strings need a full ref.
    struct Case {
        const char *program;
        unsigned type;
    } cases[] = {
        {"true setpacking {1 2 3} false setpacking", t_shortarray},
        {"true setpacking {1 (a) 2} false setpacking", t_mixedarray},
        {"false setpacking {1 2 3}", t_array},
        {"2047 -2048 /x /y cvx 4 packedarray", t_shortarray},
        {"2048 1 packedarray", t_mixedarray},
        {"-2049 1 packedarray", t_mixedarray},
        {"(a) 1 2 3 packedarray", t_mixedarray},
    };
    for (const Case &c : cases) {
        h.clear_stack();
        ASSERT_EQ(h.run_raw(c.program), 0) << c.program;
        ASSERT_EQ(h.stack().size(), 1u) << c.program;
        const ref r = h.stack().back();
        EXPECT_EQ(r_type(&r), c.type) << c.program;
        // Every full ref inside a packed array starts on a ref boundary.
        if (r_type(&r) == t_mixedarray) {
            const ref_packed *p = r.value.packed;
            // Elements differ in size, so the walk must step with packed_next and cannot index by
            // position.
            for (unsigned i = 0; i < r_size(&r); ++i, p = packed_next(p)) {
                if (!r_is_packed(p)) {
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(ref), 0u) << c.program;
                }
            }
        }
    }
    // The elements read back as they were given.
    h.clear_stack();
    // The integers 2048 and -2049 lie just outside the short range, so this array mixes both
    // element forms.
    ASSERT_EQ(h.run_raw("1 (a) 2 2048 -2049 /n 6 packedarray aload pop"), 0);
    EXPECT_EQ(h.stack_text(), "1 (a) 2 2048 -2049 /n");
}

TEST(StringOps, Operators)
{
    ps_harness h;
    prepare(h);
    // A successful search pushes the rest, the match, the part before it and true; a failure
    // leaves the string and false. An empty pattern matches at the start. In the sharing row, the
    // two pops remove true and (a), so put writes 88, the letter X, into the match (b), and the
    // duplicate reads (aXc). .stringbreak gives the index of the first character found in the set:
    // in (hello), l is at 2. For .stringmatch, a value that is neither string nor name matches the
    // lone star but not (?). The four backslashes reach the pattern as one, which makes the star
    // literal.
    const ps_case cases[] = {
        {"3 string length", "3", ok},
        {"2 string 0 get", "0", ok},
        {"-1 string", "-1", rangecheck},
        {"65536 string", "65536", limitcheck},
        {"(abc) (b) search", "(c) (b) (a) true", ok},
        {"(abc) () search", "(abc) () () true", ok},
        {"(abc) (abcd) search", "(abc) false", ok},
        {"(abcabc) (ca) search", "(bc) (ca) (ab) true", ok},
        {"(abc) (c) search", "() (c) (ab) true", ok},
        {"(abc) (x) search", "(abc) false", ok},
        {"(abc) 5 search", nullptr, typecheck},
        {"(abc) (b) noaccess search", nullptr, invalidaccess},
        // The parts share the string's bytes.
        {"(abc) dup (b) search pop pop 0 88 put pop", "(aXc)", ok},
        {"(abc) (ab) anchorsearch", "(c) (ab) true", ok},
        {"(abc) (b) anchorsearch", "(abc) false", ok},
        {"(ab) (abc) anchorsearch", "(ab) false", ok},
        {"(hello) (lo) .stringbreak", "2", ok},
        {"(abc) (xyz) .stringbreak", "null", ok},
        {"(abc) () .stringbreak", "null", ok},
        {"3 (*) .stringmatch", "true", ok},
        {"3 (?) .stringmatch", "false", ok},
        {"(abc) (a*) .stringmatch", "true", ok},
        {"(abc) (a?) .stringmatch", "false", ok},
        {"/abc (a?c) .stringmatch", "true", ok},
        {"(a*c) (a\\\\*c) .stringmatch", "true", ok},
        {"(abc) 5 .stringmatch", nullptr, typecheck},
        {"/abc .namestring", "(abc)", ok},
        {"/abc .namestring wcheck", "false", ok},
        {"(abc) .namestring", nullptr, typecheck},
        {"5 .bytestring length", "5", ok},
        {"3 .bytestring dup 1 200 put 1 get", nullptr, typecheck},  // get takes no byte blocks
        {"3 .bytestring dup 0 (ab) putinterval length", "3", ok},
        {"-1 .bytestring", nullptr, rangecheck},
    };
    run_ps_cases(h, cases);
}
