// Object utilities: packed expansion, equality, the text forms of cvs and ==.
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "base/matrix.h"
#include "psi/idict.h"
#include "psi/iopdef.h"
#include "psi/iutil.h"
#include "psi_fixture.h"
#include "psops/zoperators.h"

// The first operators of the configured tables: add (index 1) and def (2).
namespace {
// Checks how objects are unpacked, compared, turned into text, copied and read as operands. The
// text tests go through the cvp helper, which wraps obj_cvp with a buffer, a mode and a restart
// position; mode 0 gives the plain text, while modes 1 and 2 give the syntactic form. The operator
// tests count on the configured tables holding add at index 1 and def at index 2. The procedure
// here stands in no table, which lets a test see the text of an operator without a name.
int op_unlisted(qm_context_state_t *) { return 0; }
}  // namespace

namespace {

struct Util : PsiFixture {
    // Returns just the bytes that obj_cvp reports as written, or an empty string on an error.
    // Without pcode an error fails the test; callers that expect an error or a partial result pass
    // pcode and check it themselves.
    std::string cvp(const ref &r, int mode, unsigned len = 400, int *pcode = nullptr,
                    unsigned start = 0, bool partial = false)
    {
        std::string buf(len, '\0');
        unsigned n = 0;
        int code =
            obj_cvp(&r, reinterpret_cast<byte *>(buf.data()), len, &n, mode, start, mem, partial);
        if (pcode != nullptr)
            *pcode = code;
        else
            EXPECT_GE(code, 0);
        return code < 0 ? std::string() : buf.substr(0, n);
    }
};

}  // namespace

TEST_F(Util, PackedElements)
{
    struct {
        ref_packed word;
        // The low 12 bits hold the value plus 2048: 0x6fff gives 4095 - 2048 = 2047, and 0x6800
        // gives 0. The words 0x6000 and 0x7000 differ only above those bits, so both give -2048.
        int value;
    } ints[] = {{0x6000, -2048}, {0x6fff, 2047}, {0x7000, -2048}, {0x6800, 0}};
    for (auto c : ints) {
        ref r;
        packed_get(mem, &c.word, &r);
        ASSERT_TRUE(r_has_type(&r, t_integer)) << std::hex << c.word;
        EXPECT_EQ(r.value.intval, c.value) << std::hex << c.word;
    }
    const unsigned idx = index_of("nm");
    // The index is added to a prefix that tells literal from executable names, so both words must
    // unpack to the same name.
    const ref_packed lit = static_cast<ref_packed>(0xc000 + idx),
                     exe = static_cast<ref_packed>(0xe000 + idx);
    ref r;
    packed_get(mem, &lit, &r);
    EXPECT_TRUE(r_has_type(&r, t_name) && !r_is_executable(&r));
    EXPECT_EQ(names_index(nt, &r), idx);
    packed_get(mem, &exe, &r);
    EXPECT_TRUE(r_has_type(&r, t_name) && r_is_executable(&r));
    for (ref_packed w : {ref_packed(0x8000), ref_packed(0xa123)}) {
        packed_get(mem, &w, &r);
        EXPECT_TRUE(r_has_type(&r, t_null));
    }
    const ref_packed op = 0x4001;
    packed_get(mem, &op, &r);
    EXPECT_TRUE(r_has_type(&r, t_operator) && r_is_executable(&r));
    EXPECT_EQ(r.value.opproc, &zadd);
}

TEST_F(Util, MixedArrayWalk)
{
    // [ 5 <full invalid ref> 7 ] with the full ref aligned to a ref boundary.
    alignas(ref) ref_packed elts[4 + packed_per_ref + 1];
    elts[0] = 0x6805;                      // integer 5
    elts[1] = elts[2] = elts[3] = 0x6000;  // filler up to the alignment
    ref inv;
    make_t(&inv, t_invalid);
    // A first word of zero must still be taken as the start of a full ref; otherwise the walk
    // would step one word and read the rest of the ref as elements.
    std::memcpy(elts + 4, &inv, sizeof(ref));  // starts with the word 0x0000
    elts[4 + packed_per_ref] = 0x6807;         // integer 7
    ref arr;
    make_packed_array(&arr, t_mixedarray, a_readonly, 6, elts);
    int expect_type[] = {t_integer, t_integer, t_integer, t_integer, t_invalid, t_integer};
    for (long i = 0; i < 6; ++i) {
        ref r;
        ASSERT_EQ(array_get(mem, &arr, i, &r), 0);
        EXPECT_EQ(r_type(&r), unsigned(expect_type[i])) << i;
    }
    ref r;
    ASSERT_EQ(array_get(mem, &arr, 5, &r), 0);
    EXPECT_EQ(r.value.intval, 7);
    EXPECT_EQ(array_get(mem, &arr, 6, &r), qm_error_rangecheck);
    ref notarray = integer(1);
    EXPECT_EQ(array_get(mem, &notarray, 0, &r), qm_error_typecheck);
}

TEST_F(Util, Equality)
{
    ref elts[2];
    ref a1, a2, e1, e2, mp, sp;
    make_array(&a1, a_all, 2, elts);
    // Same elements and size but other access rights: the rights play no part in equality.
    make_array(&a2, a_readonly, 2, elts);
    make_array(&e1, a_all, 0, elts);
    // Empty arrays are equal even when their pointers differ, here one real and one null. This
    // also holds between the two packed types, but not between a full array and a packed one.
    make_array(&e2, a_all, 0, nullptr);
    const ref_packed pk[1] = {0x6000};
    make_packed_array(&mp, t_mixedarray, a_readonly, 0, pk);
    make_packed_array(&sp, t_shortarray, a_readonly, 0, nullptr);
    ref add_special, add_plain, add_unindexed, other_op;
    // One operator in three forms: marked by the type code itself, by index 1, and by index 0 with
    // just the procedure. All must compare equal.
    make_tasv(&add_special, t_next_index, a_executable, 1);
    add_special.value.opproc = zadd;
    make_oper(&add_plain, 1, zadd);
    make_oper(&add_unindexed, 0, zadd);
    make_oper(&other_op, 2, zdef);
    ref m1, m2, n1, n2;
    make_mark(&m1);
    make_mark(&m2);
    make_null(&n1);
    make_null(&n2);
    // Two separate arrays, so that the strings have equal characters at different addresses.
    // obj_eq accepts them, obj_ident_eq does not.
    static const char abc1[] = "abc", abc2[] = "abc";
    ref str1 = cstring(abc1), str2 = cstring(abc2), str3 = cstring("abd");
    struct {
        const ref *a, *b;
        bool eq;
    } cases[] = {
        {&a1, &a2, true},
        {&e1, &e2, true},
        {&mp, &sp, true},
        {&e1, &sp, false},
        {&m1, &m2, true},
        {&n1, &n2, true},
        {&str1, &str2, true},
        {&str1, &str3, false},
        {&add_special, &add_plain, true},
        {&add_plain, &add_unindexed, true},
        {&add_plain, &other_op, false},
    };
    for (auto &c : cases)
        EXPECT_EQ(obj_eq(mem, c.a, c.b), c.eq) << (&c - cases);
    // 16777217 is 2^24 + 1, which a float can't hold. It rounds to 16777216, so the integer equals
    // the real in either order.
    ref i1 = integer(1), r1 = real(1.0f), ibig = integer(16777217), rbig = real(16777216.0f);
    EXPECT_TRUE(obj_eq(mem, &i1, &r1));
    EXPECT_TRUE(obj_eq(mem, &ibig, &rbig));
    EXPECT_TRUE(obj_eq(mem, &rbig, &ibig));
    ref nm = name("abc");
    EXPECT_TRUE(obj_eq(mem, &nm, &str1));
    EXPECT_TRUE(obj_eq(mem, &str1, &nm));
    EXPECT_FALSE(obj_eq(mem, &nm, &str3));
    EXPECT_FALSE(obj_ident_eq(mem, &str1, &str2));
    EXPECT_TRUE(obj_ident_eq(mem, &str1, &str1));
    ref inv1, inv2;
    make_t(&inv1, t_invalid);
    make_t(&inv2, t_invalid);
    // Invalid refs are equal to nothing, not even to another one built the same way.
    EXPECT_FALSE(obj_eq(mem, &inv1, &inv2));
}

TEST_F(Util, NumberTexts)
{
    struct {
        float v;
        int mode;
        const char *text;
    } cases[] = {
        {0.0001f, 0, "0.0001"},
        {0.1f, 1, "0.1"},
        {1.0e-5f, 1, "1e-05"},
        {3.0f, 0, "3.0"},
        {1.0f, 1, "1.0"},
        {1e20f, 0, "1e+20"},
        {0.1f, 0, "0.1"},
        {-2.5f, 2, "-2.5"},
        {16777217.0f, 1, "16777216.0"},
        {1.0000001f, 1, "1.00000012"},
        {1.0000001f, 0, "1.0"},
        {0.3f, 1, "0.3"},
    };
    // Whole numbers get ".0" so that they read back as reals; texts with an exponent are left
    // without it.
    for (auto c : cases)
        EXPECT_EQ(cvp(real(c.v), c.mode), c.text) << c.v << " mode " << c.mode;
    EXPECT_EQ(cvp(integer(-42), 0), "-42");
    EXPECT_EQ(cvp(integer(7), 1), "7");
    ref t;
    make_true(&t);
    EXPECT_EQ(cvp(t, 1), "true");
}

TEST_F(Util, StringTexts)
{
    // Parentheses and backslashes get a backslash, newline and tab their letter, and other
    // unprintable bytes three octal digits, such as 0x7f as \177.
    EXPECT_EQ(cvp(cstring("a(b)\\\n\t\x01\x7f\xff"), 1), "(a\\(b\\)\\\\\\n\\t\\001\\177\\377)");
    EXPECT_EQ(cvp(cstring("plain"), 0), "plain");
    EXPECT_EQ(cvp(cstring("hidden", a_execute), 1), "-string-");
    int code;
    // An execute-only string hides its characters: mode 1 names just the type, while mode 0 has
    // nothing it may give and fails.
    cvp(cstring("hidden", a_execute), 0, 400, &code);
    EXPECT_EQ(code, qm_error_invalidaccess);

    std::string big(300, 'x');
    ref s;
    make_const_string(&s, a_all, 300, reinterpret_cast<const byte *>(big.data()));
    const std::string m1 = cvp(s, 1);
    // Mode 1 cuts the string after 200 characters, making 1 + 200 + 3 + 1 = 205 in all; mode 2
    // writes it whole.
    EXPECT_EQ(m1, "(" + std::string(200, 'x') + "...)");
    EXPECT_EQ(cvp(s, 2), "(" + big + ")");
    // Too long for the buffer: rangecheck, or with the partial flag as much as fits.
    cvp(s, 1, 100, &code);
    EXPECT_EQ(code, qm_error_rangecheck);
    std::string part = cvp(s, 1, 100, &code, 0, true);
    // Code 1 means that text remains. The first 100 characters are the parenthesis and 99 x's, so
    // a restart at 100 finds 101 x's and the ending, and returns 0.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(part, "(" + std::string(99, 'x'));
    part = cvp(s, 1, 200, &code, 100, true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(part, std::string(101, 'x') + "...)");
    // Restarting inside an escape.
    const std::string esc = cvp(cstring("ab\ncd"), 1);
    // Position 4 counts characters of the finished text, not of the string: it falls on the n of
    // the escape, and the result is "ncd".
    EXPECT_EQ(cvp(cstring("ab\ncd"), 1, 3, &code, 4, true), esc.substr(4, 3));
    // An empty string may have no bytes at all.
    ref empty;
    make_const_string(&empty, a_all, 0, nullptr);
    EXPECT_EQ(cvp(empty, 0), "");
    EXPECT_EQ(cvp(empty, 1), "()");
}

TEST_F(Util, NamesOperatorsAndOthers)
{
    ref lit = name("foo"), exe = name("foo");
    // The attribute belongs to this ref, not to the name, so lit stays literal and keeps its
    // slash.
    r_set_attrs(&exe, a_executable);
    EXPECT_EQ(cvp(lit, 1), "/foo");
    EXPECT_EQ(cvp(exe, 1), "foo");
    EXPECT_EQ(cvp(lit, 0), "foo");
    int code;
    EXPECT_EQ(cvp(lit, 1, 3, &code, 1, true), "foo");
    EXPECT_EQ(code, 0);

    ref add;
    make_oper(&add, 1, zadd);
    EXPECT_EQ(cvp(add, 0), "add");
    EXPECT_EQ(cvp(add, 1), "--add--");
    ref special;
    make_tasv(&special, t_next_index, a_executable, 1);
    special.value.opproc = zadd;
    EXPECT_EQ(cvp(special, 2), "--add--");
    ref unindexed;
    // With index 0 the name has to be found through the procedure; when that finds nothing, as for
    // op_unlisted, the text is an address.
    make_oper(&unindexed, 0, zdef);
    EXPECT_EQ(cvp(unindexed, 0), "def");
    ref unknown;
    make_oper(&unknown, 0, op_unlisted);
    EXPECT_EQ(cvp(unknown, 0).substr(0, 3), "@0x");

    ref d, m, n, arr, inv;
    ASSERT_EQ(dict_alloc(mem, 1, &d), 0);
    make_mark(&m);
    make_null(&n);
    make_array(&arr, a_all, 0, nullptr);
    make_t(&inv, t_invalid);
    EXPECT_EQ(cvp(d, 1), "-dict-");
    EXPECT_EQ(cvp(d, 0), "--nostringval--");
    EXPECT_EQ(cvp(m, 1), "-mark-");
    EXPECT_EQ(cvp(n, 1), "null");
    EXPECT_EQ(cvp(n, 0), "--nostringval--");
    EXPECT_EQ(cvp(arr, 2), "-array-");
    cvp(inv, 1, 400, &code);
    EXPECT_EQ(code, qm_error_rangecheck);

    // Structures: the descriptor's type name, less a final "type".
    static const qm_memory_struct_type_t st_widgettype = qm_st_simple(8, "widgettype");
    void *obj = qm_alloc_struct(mem, &st_widgettype, "test");
    ref st;
    make_struct(&st, avm_local, obj);
    EXPECT_EQ(cvp(st, 1), "-widget-");
    // The same object, now marked foreign, no longer shows its type name, so the space in the ref
    // decides.
    make_struct(&st, avm_foreign, obj);
    EXPECT_EQ(cvp(st, 1), "-foreign-struct-");
}

TEST_F(Util, CvsFallsBackToOwnCharacters)
{
    ref nm = name("a-long-name");
    byte buf[4];
    unsigned len = 0;
    const byte *chars = nullptr;
    // The name's 11 characters don't fit in 4 bytes. The call fails, but still points chars and
    // len at the name's own text, so a caller can go on without a larger buffer.
    EXPECT_EQ(obj_cvs(mem, &nm, buf, sizeof(buf), &len, &chars), qm_error_rangecheck);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(chars), len), "a-long-name");
    ref i = integer(12);
    EXPECT_EQ(obj_cvs(mem, &i, buf, sizeof(buf), &len, &chars), 0);
    EXPECT_EQ(chars, buf);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(chars), len), "12");
}

TEST_F(Util, CopyToOldHandlesOverlapAndSpace)
{
    ref elts[6];
    for (int i = 0; i < 6; ++i)
        make_int(&elts[i], i);
    ref arr;
    make_array(&arr, a_all | avm_global, 6, elts);
    qm_dual_memory_t dmem{};
    dmem.test_mask = ~0u;
    // Source and target overlap. A plain forward copy would read slots 2 and 3 after overwriting
    // them and end in 0 1 0 1 0 1.
    ASSERT_EQ(refcpy_to_old(&arr, 2, elts, 4, &dmem, "test"), 0);  // [0 1 0 1 2 3]
    const int expect[] = {0, 1, 0, 1, 2, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(elts[i].value.intval, expect[i]) << i;
    ref src[2];
    make_int(&src[0], 9);
    make_tasv(&src[1], t_string, a_all | avm_local, 0);
    // The integer alone could be stored, but the local string may not go into a global array, and
    // the check covers both before the first write.
    EXPECT_EQ(refcpy_to_old(&arr, 0, src, 2, &dmem, "test"), qm_error_invalidaccess);
    EXPECT_EQ(elts[0].value.intval, 0);  // nothing stored
}

TEST_F(Util, OperandReaders)
{
    ref ops[3] = {integer(1), real(2.5f), integer(3)};
    double v[3];
    // The pointer is to the last operand, as on a stack. The result has a bit set for each
    // integer, here the first and third operand.
    EXPECT_EQ(num_params(ops + 2, 3, v), 0b101);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 2.5);
    ref bad[2];
    make_t(&bad[0], t_invalid);
    bad[1] = integer(1);
    // An invalid ref among the operands counts as the bottom of the stack, so it is an underflow
    // and not a wrong type.
    EXPECT_EQ(num_params(bad + 1, 2, v), qm_error_stackunderflow);
    make_null(&bad[0]);
    EXPECT_EQ(num_params(bad + 1, 2, v), qm_error_typecheck);
    int iv;
    // The maximum is inclusive: 3 fails against 2 and passes against 3.
    EXPECT_EQ(int_param(&ops[2], 2, &iv), qm_error_rangecheck);
    EXPECT_EQ(int_param(&ops[2], 3, &iv), 0);
    ref proc;
    make_array(&proc, a_executable, 0, nullptr);
    // Called once a procedure has been rejected, to choose the error: an executable array lacks
    // access, anything not executable has the wrong type.
    EXPECT_EQ(check_proc_failed(&proc), qm_error_invalidaccess);
    r_clear_attrs(&proc, a_executable);
    EXPECT_EQ(check_proc_failed(&proc), qm_error_typecheck);

    ref m6[6];
    for (int i = 0; i < 6; ++i)
        make_int(&m6[i], i + 1);
    ref marr;
    make_array(&marr, a_all, 6, m6);
    qm_matrix mat;
    ASSERT_EQ(read_matrix(mem, &marr, &mat), 0);
    EXPECT_EQ(mat.xx, 1.0f);
    EXPECT_EQ(mat.ty, 6.0f);
    mat.tx = 0.5f;
    ASSERT_EQ(write_matrix_in(&marr, &mat, nullptr, mem), 0);
    // Writing replaces the integer in slot 4 by a real, since tx is the fifth matrix element.
    EXPECT_TRUE(r_has_type(&m6[4], t_real));
    EXPECT_EQ(m6[4].value.realval, 0.5f);
    r_set_size(&marr, 5);
    EXPECT_EQ(read_matrix(mem, &marr, &mat), qm_error_rangecheck);
    // The full size is restored first, so that the next error comes from the missing read right.
    // Writing doesn't need that right.
    r_set_size(&marr, 6);
    r_clear_attrs(&marr, a_read);
    EXPECT_EQ(read_matrix(mem, &marr, &mat), qm_error_invalidaccess);
    EXPECT_EQ(write_matrix_in(&marr, &mat, nullptr, mem), 0);
    r_clear_attrs(&marr, a_write);
    EXPECT_EQ(write_matrix_in(&marr, &mat, nullptr, mem), qm_error_invalidaccess);
}
