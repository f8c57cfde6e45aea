// Dictionary parameter readers.
#include <gtest/gtest.h>

#include <memory>

#include "base/errors.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ivm.h"
#include "psi_fixture.h"

namespace {

// Checks the functions that read typed parameters from a dictionary. SetUp makes an empty
// dictionary d, set stores or replaces a parameter, and the test then calls a reader and checks
// both its code and its output. For the single-value readers, 0 means found, 1 that the default
// was used, and a negative code an error; the array readers return the number of elements instead.
// Parameters stay in d until set again, so later checks in a test rely on earlier ones.
struct Param : PsiFixture {
    ref d;
    void SetUp() override
    {
        // The base set-up has to come first, since dict_alloc uses the fixture's allocator.
        PsiFixture::SetUp();
        ASSERT_EQ(dict_alloc(mem, 20, &d), 0);
        r_set_space(&d, avm_local);
    }
    void set(const char *key, const ref &v) { ASSERT_GE(dict_put_string(&d, key, &v, nullptr), 0); }
    // The elements may be of any type, and tests pass reals and strings to provoke errors. The
    // array is not executable.
    ref int_array(std::initializer_list<ref> elts)
    {
        ref a;
        EXPECT_EQ(qm_alloc_ref_array(mem, &a, a_all, unsigned(elts.size()), "test"), 0);
        unsigned i = 0;
        for (const ref &e : elts)
            a.value.refs[i++] = e;
        return a;
    }
};

}  // namespace

TEST_F(Param, IntegerParameters)
{
    ref null;
    make_null(&null);
    set("Three", real(3.0f));
    set("ThreeHalf", real(3.5f));
    set("Big", integer(100));
    set("Null", null);
    set("Str", cstring("x"));
    // A real counts as an integer if it has no fraction, so 3.0 gives 3 and 3.5 a rangecheck. A
    // default outside 0 to 10, such as 50, makes the parameter required: when absent it is
    // undefined.
    struct {
        const char *key;
        int def;
        int code;
        int value;
    } cases[] = {
        {"Three", 0, 0, 3},
        {"ThreeHalf", 0, qm_error_rangecheck, -1},
        {"Big", 0, qm_error_rangecheck, -1},
        {"Str", 0, qm_error_typecheck, -1},
        {"Absent", 5, 1, 5},
        {"Absent", 50, qm_error_undefined, -1},
        {"Null", 0, qm_error_typecheck, -1},
    };
    for (auto c : cases) {
        // Set anew for each case, so that -1 afterwards proves that a failing reader did not write
        // the output.
        int v = -1;
        EXPECT_EQ(dict_int_param(&d, c.key, 0, 10, c.def, &v), c.code) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
    int v = -7;
    // This variant accepts null, reports it as 2 and leaves the output alone.
    EXPECT_EQ(dict_int_null_param(&d, "Null", 0, 10, 0, &v), 2);
    EXPECT_EQ(v, -7);
    EXPECT_EQ(dict_int_param(nullptr, "Three", 0, 10, 4, &v), 1);
    EXPECT_EQ(v, 4);

    unsigned u;
    set("Neg", integer(-1));
    // As an unsigned number -1 would be 0xffffffff and inside the range, so the sign has to be
    // checked before the conversion.
    EXPECT_EQ(dict_uint_param(&d, "Neg", 0, 0xffffffffu, 0, &u), qm_error_rangecheck);
    EXPECT_EQ(dict_uint_param(&d, "Three", 0, 10, 0, &u), qm_error_typecheck);
    EXPECT_EQ(dict_uint_param(&d, "Absent", 1, 10, 0, &u), qm_error_undefined);

    bool b;
    EXPECT_EQ(dict_bool_param(&d, "Big", false, &b), qm_error_typecheck);
    EXPECT_EQ(dict_bool_param(&d, "Absent", true, &b), 1);
    EXPECT_TRUE(b);
    float f;
    EXPECT_EQ(dict_float_param(&d, "Big", 0, &f), 0);
    EXPECT_EQ(f, 100.0f);
}

TEST_F(Param, ArrayParameters)
{
    set("Four", int_array({integer(1), real(2.0f), integer(3), integer(4)}));
    set("Frac", int_array({integer(1), real(2.5f)}));
    set("Bad", int_array({integer(1), cstring("x")}));
    int iv[6];
    // dict_ints_param wants exactly the given length, so 4 elements for 6 fail.
    // dict_int_array_param takes the length as a maximum: 6 is enough for 4, while 3 gives a
    // limitcheck.
    EXPECT_EQ(dict_ints_param(mem, &d, "Four", 6, iv), qm_error_rangecheck);
    EXPECT_EQ(dict_int_array_param(mem, &d, "Four", 6, iv), 4);
    EXPECT_EQ(iv[1], 2);
    EXPECT_EQ(dict_int_array_param(mem, &d, "Four", 3, iv), qm_error_limitcheck);
    EXPECT_EQ(dict_ints_param(mem, &d, "Four", 4, iv), 4);
    EXPECT_EQ(dict_int_array_param(mem, &d, "Frac", 6, iv), qm_error_rangecheck);
    EXPECT_EQ(dict_int_array_param(mem, &d, "Bad", 6, iv), qm_error_typecheck);
    EXPECT_EQ(dict_int_array_param(mem, &d, "Absent", 6, iv), 0);

    float fv[4];
    const float defaults[4] = {9, 8, 7, 6};
    EXPECT_EQ(dict_floats_param(mem, &d, "Four", 4, fv, nullptr), 4);
    EXPECT_EQ(fv[1], 2.0f);
    // Absent with defaults copies all four and returns 4; without defaults the result is 0.
    EXPECT_EQ(dict_floats_param(mem, &d, "Absent", 4, fv, defaults), 4);
    EXPECT_EQ(fv[3], 6.0f);
    EXPECT_EQ(dict_float_array_param(mem, &d, "Absent", 4, fv, nullptr), 0);
    // The rangecheck comes from the length, 2 instead of 4; a fraction is no obstacle for floats.
    EXPECT_EQ(dict_floats_param(mem, &d, "Frac", 4, fv, nullptr), qm_error_rangecheck);
}

TEST_F(Param, Procedures)
{
    ref proc, noexec;
    make_array(&proc, a_executable | a_readonly, 0, nullptr);
    // Executable but without read access, so it is refused with invalidaccess, whereas the plain
    // array L is a typecheck.
    make_array(&noexec, a_executable, 0, nullptr);
    set("P", proc);
    set("N", noexec);
    set("L", int_array({integer(1)}));
    ref out;
    EXPECT_EQ(dict_proc_param(&d, "P", &out, false), 0);
    EXPECT_EQ(dict_proc_param(&d, "N", &out, false), qm_error_invalidaccess);
    EXPECT_EQ(dict_proc_param(&d, "L", &out, false), qm_error_typecheck);
    // The last argument chooses what an absent procedure yields: an empty procedure for true, a
    // ref of type t_invalid for false. The code is 1 both times, so only the ref tells them apart.
    EXPECT_EQ(dict_proc_param(&d, "Absent", &out, true), 1);
    EXPECT_EQ(out.type_attrs, 0x04e0);
    EXPECT_EQ(r_size(&out), 0u);
    EXPECT_EQ(dict_proc_param(&d, "Absent", &out, false), 1);
    EXPECT_EQ(r_type(&out), unsigned(t_invalid));
}

TEST_F(Param, UniqueIDs)
{
    qm_uid uid;
    // Valid numbers run from 1 to 0xffffff. 0 counts as no ID and returns the caller's default
    // code, 7 here; one past the top, 16777216, is a rangecheck.
    struct {
        int id;
        int code;
        long expect;
    } cases[] = {
        {0, 7, no_UniqueID},
        {16777216, qm_error_rangecheck, no_UniqueID},
        {-1, qm_error_rangecheck, no_UniqueID},
        {0xffffff, 0, 0xffffff},
        {42, 0, 42},
    };
    for (auto c : cases) {
        set("UniqueID", integer(c.id));
        EXPECT_EQ(dict_uid_param(&d, &uid, 7, mem, nullptr), c.code) << c.id;
        EXPECT_EQ(uid.id, c.expect) << c.id;
    }
    EXPECT_EQ(dict_check_uid_param(&d, &uid), 1);
    set("XUID", int_array({integer(1), integer(2)}));
    // The XUID counts in a context of language level 2 and up only.
    auto ctx = std::make_unique<qm_context_state_t>();
    ctx->language_level = 1;
    // UniqueID is still 42 from the last case above, and that is what is read while the XUID is
    // ignored.
    EXPECT_EQ(dict_uid_param(&d, &uid, 7, mem, ctx.get()), 0);
    EXPECT_EQ(uid.id, 42);
    EXPECT_EQ(dict_uid_param(&d, &uid, 7, mem, nullptr), 0) << "no context: level 1";
    EXPECT_EQ(uid.id, 42);
    ctx->language_level = 2;
    EXPECT_EQ(dict_uid_param(&d, &uid, 7, mem, ctx.get()), 1);
    // An id of -2 marks an XUID, whose numbers are then in xvalues.
    ASSERT_EQ(uid.id, -2);
    EXPECT_EQ(uid.xvalues[1], 2u);
    EXPECT_EQ(dict_check_uid_param(&d, &uid), 1);
    // One differing element, 3 against 2, is enough for the check to fail.
    uid.xvalues[1] = 3;
    EXPECT_EQ(dict_check_uid_param(&d, &uid), 0);
    set("XUID", int_array({}));
    // A bad XUID is an error of its own; the reader does not fall back to the UniqueID 42.
    EXPECT_EQ(dict_uid_param(&d, &uid, 7, mem, ctx.get()), qm_error_rangecheck);
    set("XUID", int_array({real(1.0f)}));
    EXPECT_EQ(dict_uid_param(&d, &uid, 7, mem, ctx.get()), qm_error_typecheck);
    EXPECT_EQ(dict_uid_param(nullptr, &uid, 7, mem, nullptr), 7);
}

TEST_F(Param, ErrorInfo)
{
    ref sysdict, err;
    ASSERT_EQ(dict_alloc(mem, 4, &sysdict), 0);
    r_set_space(&sysdict, avm_local);
    ref value = integer(17);
    // Without a $error dictionary there is nowhere to put the pair.
    EXPECT_EQ(errorinfo_put_pair_in(&sysdict, mem, nullptr, "Decode", 6, &value), qm_error_Fatal);
    ASSERT_EQ(dict_alloc(mem, 4, &err), 0);
    r_set_space(&err, avm_local);
    ASSERT_EQ(dict_put_string(&sysdict, "$error", &err, nullptr), 1);
    ASSERT_EQ(errorinfo_put_pair_in(&sysdict, mem, nullptr, "Decode", 6, &value), 0);
    ref *pinfo;
    // The pair went in through the entry in sysdict and is found through err, since both refs
    // share one dictionary body.
    ASSERT_EQ(dict_find_string(&err, "errorinfo", &pinfo), 1);
    ASSERT_TRUE(r_has_type(pinfo, t_array));
    EXPECT_EQ(r_size(pinfo), 2u);
    EXPECT_EQ(names_index(nt, pinfo->value.refs), index_of("Decode"));
    EXPECT_EQ(pinfo->value.refs[1].value.intval, 17);
    EXPECT_EQ(r_type_attrs(pinfo) & a_all, a_readonly);
}
