// Parameter lists over refs: reading from dictionaries, the stack and
// key/value arrays, the type mapping, per-key results, policies and
// require-all; writing into dictionaries and onto the stack, wanted keys and
// collections.
#include "vm_fixture.h"

#include <set>

#include "psi/idict.h"
#include "psi/iparam.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

// Supplies a ref stack of its own and helpers that build names, dictionaries and arrays in local
// VM. The tests open parameter lists over these objects and then compare the list's answers with
// the refs underneath.
struct RefParam : VmFixture {
    ref_stack_t stk{};
    ref block{};

    void SetUp() override
    {
        start();
        qm_memory_t *smem = local()->stable_memory;
        // The 44 refs cover more than elements: the bottom and top guards of 1 each, passed to
        // ref_stack_init below, also come out of them, which leaves 40 for pushes.
        ASSERT_EQ(qm_alloc_ref_array(smem, &block, 0, 2 + 1 + 40 + 1, "test"), 0);
        ref guard;
        make_t(&guard, t_invalid);
        ASSERT_EQ(ref_stack_init(&stk, &block, 1, 1, &guard, smem, nullptr), 0);
        ref_stack_set_error_codes(&stk, qm_error_stackunderflow, qm_error_stackoverflow);
    }
    // Entering the same string again gives the same name, so a key built here matches one stored
    // earlier. EXPECT is used because ASSERT cannot leave a function that returns a value.
    ref name(const char *s)
    {
        ref r;
        EXPECT_EQ(names_enter_string(nt, s, &r), 0);
        return r;
    }
    ref dict(unsigned n)
    {
        ref d;
        EXPECT_EQ(dict_alloc(local(), n, &d), 0);
        return d;
    }
    void put(ref &d, const char *k, const ref &v)
    {
        const ref key = name(k);
        // The code is 1 for a new key and 0 for a replaced value, so anything not negative is
        // success. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_GE(dict_put(&d, &key, &v, nullptr), 0);
    }
    void push(const ref &r)
    {
        ASSERT_EQ(ref_stack_push(&stk, 1), 0);
        // The push makes room first and moves stk.p to the new top, which is then filled. After a
        // failed push the ASSERT returns before this write.
        ref_assign(stk.p, &r);
    }
    void push_mark()
    {
        ref m;
        make_mark(&m);
        push(m);
    }
    ref *lookup(ref &d, const char *k)
    {
        ref *pv = nullptr;
        const ref key = name(k);
        // The pointer leads into the dictionary's own values, so tests see the stored ref itself.
        // Null stands for both an absent key and an error.
        return dict_find(&d, &key, &pv) > 0 ? pv : nullptr;
    }
    // The elements may be refs of any type: later tests pass reals and names as well. They are
    // stored directly, without a change record, which suffices because no save is open in these
    // tests.
    ref int_array(std::initializer_list<ref> elts)
    {
        ref a = array(local(), unsigned(elts.size()));
        unsigned i = 0;
        for (const ref &e : elts)
            ref_assign(a.value.refs + i++, &e);
        return a;
    }
    static ref real(float v)
    {
        ref r;
        make_real(&r, v);
        return r;
    }
};

}  // namespace

TEST_F(RefParam, StackReadListNeedsAMarkAndPairs)
{
    iparam_list pl;
    // The stack is still empty here, so there is no mark to find.
    EXPECT_EQ(stack_param_list_read(&pl, &stk, 0, nullptr, false, local()), qm_error_unmatchedmark);
    push_mark();
    push(name("A"));
    push(integer(1));
    push(name("B"));
    // Three elements lie above the mark, which cannot form pairs.
    EXPECT_EQ(stack_param_list_read(&pl, &stk, 0, nullptr, false, local()), qm_error_rangecheck);
    // Skipping the odd element leaves one pair.
    ASSERT_EQ(stack_param_list_read(&pl, &stk, 1, nullptr, false, local()), 0);
    int v = 0;
    EXPECT_EQ(param_read_int(iparam_as_list(&pl), "A", &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(param_read_int(iparam_as_list(&pl), "B", &v), 1);  // the skipped name is no key
    iparam_list_release(&pl);
}

TEST_F(RefParam, ReadTypeMapping)
{
    ref d = dict(10);
    put(d, "I", integer(7));
    put(d, "R", real(2.5f));
    put(d, "IA", int_array({integer(1), integer(2), integer(3)}));
    // A single real turns the whole array into floats, so the integers 1 and 3 are read as 1.0 and
    // 3.0. IA has only integers and stays an int array.
    put(d, "FA", int_array({integer(1), real(0.5f), integer(3)}));
    // With no elements to judge by, the type stays the general array type.
    put(d, "E", array(local(), 0));
    put(d, "N", name("Fred"));
    ref s = string(local(), "abc");
    put(d, "S", s);
    // Only the local ref loses read access. The dictionary took its own copy for S above, so S
    // stays readable and X alone is refused.
    r_clear_attrs(&s, a_read);
    put(d, "X", s);
    iparam_list pl;
    ASSERT_EQ(dict_param_list_read(&pl, &d, nullptr, false, local()), 0);
    qm_param_list *plist = iparam_as_list(&pl);

    struct Case {
        const char *key;
        int type;
        int code;
    } cases[] = {
        {"I", qm_param_type_long, 0},       {"R", qm_param_type_float, 0},
        {"IA", qm_param_type_int_array, 0}, {"FA", qm_param_type_float_array, 0},
        {"E", qm_param_type_array, 0},      {"N", qm_param_type_name, 0},
        {"S", qm_param_type_string, 0},     {"X", qm_param_type_any, qm_error_invalidaccess},
        {"Missing", qm_param_type_any, 1},
    };
    for (const Case &c : cases) {
        qm_param_typed_value tv{};
        tv.type = qm_param_type_any;
        EXPECT_EQ(ref_param_read_result(&pl, c.key), c.code == 1 ? 1 : 0) << c.key;
        EXPECT_EQ(plist->procs->xfer_typed(plist, c.key, &tv), c.code) << c.key;
        if (c.code == 0) {
            EXPECT_EQ(tv.type, c.type) << c.key;
        }
        // The slot records what happened: read, the error, or nothing.
        EXPECT_EQ(ref_param_read_result(&pl, c.key), c.code == 0 ? 1 : c.code) << c.key;
        if (c.type == qm_param_type_float_array) {
            ASSERT_EQ(tv.value.fa.size, 3u);
            EXPECT_FLOAT_EQ(tv.value.fa.data[1], 0.5f);
            EXPECT_FLOAT_EQ(tv.value.fa.data[2], 3.0f);
        }
        if (c.type == qm_param_type_int_array) {
            ASSERT_EQ(tv.value.ia.size, 3u);
            EXPECT_EQ(tv.value.ia.data[2], 3);
        }
        if (c.type == qm_param_type_name) {
            // The string is built from pointer and size because name data need not end in a null
            // byte.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(tv.value.n.data), tv.value.n.size),
                      "Fred");
        }
    }
    iparam_list_release(&pl);
}

TEST_F(RefParam, RequireAllMarksUnreadSlots)
{
    ref d = dict(4);
    put(d, "A", integer(1));
    put(d, "B", integer(2));
    iparam_list pl;
    ASSERT_EQ(dict_param_list_read(&pl, &d, nullptr, true, local()), 0);
    int v = 0;
    ASSERT_EQ(param_read_int(iparam_as_list(&pl), "A", &v), 0);
    // The commit finds B unread, returns undefined and writes that code into B's slot. A, which
    // was read, keeps its 1.
    EXPECT_EQ(param_commit(iparam_as_list(&pl)), qm_error_undefined);
    EXPECT_EQ(ref_param_read_result(&pl, "A"), 1);
    EXPECT_EQ(ref_param_read_result(&pl, "B"), qm_error_undefined);
    iparam_list_release(&pl);

    // Everything read: the commit succeeds.
    ASSERT_EQ(dict_param_list_read(&pl, &d, nullptr, true, local()), 0);
    ASSERT_EQ(param_read_int(iparam_as_list(&pl), "A", &v), 0);
    ASSERT_EQ(param_read_int(iparam_as_list(&pl), "B", &v), 0);
    EXPECT_EQ(param_commit(iparam_as_list(&pl)), 0);
    iparam_list_release(&pl);
}

TEST_F(RefParam, PoliciesDecideWhatASignalledErrorBecomes)
{
    ref d = dict(4);
    put(d, "A", integer(1));
    put(d, "B", integer(2));
    put(d, "C", integer(3));
    ref pol = dict(4);
    // The three keys get one policy each and are then given the same rangecheck. Consulting the
    // user turns it into configurationerror, ignoring turns it into 0, and signalling passes it
    // on.
    put(pol, "A", integer(qm_param_policy_consult_user));
    put(pol, "B", integer(qm_param_policy_ignore));
    put(pol, "C", integer(qm_param_policy_signal_error));
    iparam_list pl;
    ASSERT_EQ(dict_param_list_read(&pl, &d, &pol, false, local()), 0);
    qm_param_list *plist = iparam_as_list(&pl);
    EXPECT_EQ(param_signal_error(plist, "A", qm_error_rangecheck), qm_error_configurationerror);
    EXPECT_EQ(param_signal_error(plist, "B", qm_error_rangecheck), 0);
    EXPECT_EQ(param_signal_error(plist, "C", qm_error_rangecheck), qm_error_rangecheck);
    EXPECT_EQ(ref_param_read_result(&pl, "B"), qm_error_rangecheck);  // recorded even when ignored
    iparam_list_release(&pl);
    // Without a policies dictionary every key is ignored.
    ASSERT_EQ(dict_param_list_read(&pl, &d, nullptr, false, local()), 0);
    EXPECT_EQ(param_signal_error(iparam_as_list(&pl), "C", qm_error_rangecheck), 0);
    iparam_list_release(&pl);
}

TEST_F(RefParam, KeyValueArrayList)
{
    // The layout is key, value, key, value: A is 5, the integer key 9 is 1, and B is the name x. A
    // length of 5 cuts the last pair in half and is refused; 6 gives three pairs.
    ref a = int_array({name("A"), integer(5), integer(9), integer(1), name("B"), name("x")});
    iparam_list pl;
    EXPECT_EQ(array_param_list_read(&pl, a.value.refs, 5, nullptr, false, local()),
              qm_error_rangecheck);
    ASSERT_EQ(array_param_list_read(&pl, a.value.refs, 6, nullptr, false, local()), 0);
    int v = 0;
    EXPECT_EQ(param_read_int(iparam_as_list(&pl), "A", &v), 0);
    EXPECT_EQ(v, 5);
    qm_param_string s{};
    EXPECT_EQ(param_read_name(iparam_as_list(&pl), "B", &s), 0);
    // Enumeration passes over the integer key.
    qm_param_enumerator e;
    param_init_enumerator(&e);
    std::set<std::string> keys;
    qm_param_string k{};
    // The call returns 0 while it delivers a key and 1 at the end. Collecting into a set keeps the
    // check independent of the order of enumeration.
    while (param_get_next_key(iparam_as_list(&pl), &e, &k) == 0)
        keys.insert(std::string(reinterpret_cast<const char *>(k.data), k.size));
    EXPECT_EQ(keys, (std::set<std::string>{"A", "B"}));
    iparam_list_release(&pl);
}

TEST_F(RefParam, DictWriteListAndWantedKeys)
{
    ref d = dict(4);
    iparam_list pl;
    ASSERT_EQ(dict_param_list_write(&pl, &d, nullptr, local()), 0);
    const int ia[] = {4, 5, 6};
    // The last argument says the values are not persistent, so the list must make its own array
    // rather than refer to ia.
    ASSERT_EQ(param_write_int_values(iparam_as_list(&pl), "IA", ia, 3, false), 0);
    qm_param_string str;
    // Transient marks the characters as the caller's, which is why the stored string below is
    // expected to be a copy in local VM.
    param_string_from_transient_string(&str, "text");
    ASSERT_EQ(param_write_string(iparam_as_list(&pl), "S", &str), 0);
    const ref *pv = lookup(d, "IA");
    ASSERT_NE(pv, nullptr);
    ASSERT_TRUE(r_has_type(pv, t_array));
    ASSERT_EQ(r_size(pv), 3u);
    EXPECT_EQ(pv->value.refs[2].value.intval, 6);
    EXPECT_TRUE(r_has_attr(pv, a_all));
    pv = lookup(d, "S");
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(text(*pv), "text");
    EXPECT_FALSE(r_has_attr(pv, a_write));  // written strings are read-only
    EXPECT_EQ(r_space(pv), avm_local);      // a copy in the list's VM

    // With a wanted-keys dictionary lacking the key nothing is written.
    ref wanted = dict(2);
    // Only the presence of the key counts; its value of 0 does not make it unwanted.
    put(wanted, "Other", integer(0));
    ref d2 = dict(4);
    ASSERT_EQ(dict_param_list_write(&pl, &d2, &wanted, local()), 0);
    EXPECT_EQ(param_requested(iparam_as_list(&pl), "IA"), 0);
    EXPECT_EQ(param_requested(iparam_as_list(&pl), "Other"), 1);
    // Writing an unwanted key still reports success, so only the length of d2 shows that it was
    // dropped.
    ASSERT_EQ(param_write_int_values(iparam_as_list(&pl), "IA", ia, 3, false), 0);
    EXPECT_EQ(dict_length(&d2), 0u);

    // A read-only dictionary cannot be written.
    r_clear_attrs(&d2.value.pdict->values, a_write);
    EXPECT_EQ(dict_param_list_write(&pl, &d2, nullptr, local()), qm_error_invalidaccess);
}

TEST_F(RefParam, StackWriteListPushesPairs)
{
    iparam_list pl;
    ASSERT_EQ(stack_param_list_write(&pl, &stk, nullptr, local()), 0);
    const int one = 1;
    const bool t = true;
    ASSERT_EQ(param_write_int(iparam_as_list(&pl), "A", &one), 0);
    ASSERT_EQ(param_write_bool(iparam_as_list(&pl), "B", &t), 0);
    // count is in pairs, so two parameters make four refs on the stack. From the top they are
    // true, B, 1 and A, as each write pushes the key and then its value.
    EXPECT_EQ(pl.count, 2u);
    ASSERT_EQ(ref_stack_count(&stk), 4u);
    EXPECT_TRUE(r_has_type(ref_stack_index(&stk, 0), t_boolean));
    EXPECT_TRUE(r_has_type(ref_stack_index(&stk, 1), t_name));
    EXPECT_EQ(ref_stack_index(&stk, 2)->value.intval, 1);
}

TEST_F(RefParam, CollectionsWithIntegerKeys)
{
    ref d = dict(4);
    iparam_list pl;
    ASSERT_EQ(dict_param_list_write(&pl, &d, nullptr, local()), 0);
    // The caller sets the size, here room for 3 entries, and the begin call fills in the list
    // pointer.
    qm_param_dict sub{nullptr, 3};
    ASSERT_EQ(param_begin_write_collection(iparam_as_list(&pl), "Ints", &sub,
                                           qm_param_collection_dict_int_keys),
              0);
    const int v = 9;
    // The text key is converted to the integer 12 before it is stored.
    ASSERT_EQ(param_write_int(sub.list, "12", &v), 0);
    EXPECT_EQ(param_write_int(sub.list, "x", &v), qm_error_rangecheck);  // not a number
    // Enumerating the collection gives the integer keys as decimal text.
    qm_param_enumerator e;
    param_init_enumerator(&e);
    qm_param_string k{};
    ASSERT_EQ(param_get_next_key(sub.list, &e, &k), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(k.data), k.size), "12");
    // One key in all: the refused write under x left no entry behind.
    EXPECT_EQ(param_get_next_key(sub.list, &e, &k), 1);
    ASSERT_EQ(param_end_write_collection(iparam_as_list(&pl), "Ints", &sub), 0);

    // An array collection: integer keys below its size.
    qm_param_dict arr{nullptr, 2};
    ASSERT_EQ(
        param_begin_write_collection(iparam_as_list(&pl), "Arr", &arr, qm_param_collection_array),
        0);
    ASSERT_EQ(param_write_int(arr.list, "1", &v), 0);
    // With a size of 2 the valid keys are 0 and 1, so 2 is the first one outside.
    EXPECT_EQ(param_write_int(arr.list, "2", &v), qm_error_rangecheck);
    ASSERT_EQ(param_end_write_collection(iparam_as_list(&pl), "Arr", &arr), 0);
    const ref *pa = lookup(d, "Arr");
    ASSERT_NE(pa, nullptr);
    ASSERT_TRUE(r_has_type(pa, t_array));
    // Element 0 was never written and must read as null, not as leftover memory.
    EXPECT_TRUE(r_has_type(pa->value.refs, t_null));
    EXPECT_EQ(pa->value.refs[1].value.intval, 9);

    // Read back: the dictionary is integer-keyed, the array an indexed list.
    iparam_list rl;
    ASSERT_EQ(dict_param_list_read(&rl, &d, nullptr, false, local()), 0);
    qm_param_typed_value tv{};
    // Asking for any type lets the list choose, and the integer keys lead it to the integer-keyed
    // dictionary type.
    tv.type = qm_param_type_any;
    ASSERT_EQ(param_read_typed(iparam_as_list(&rl), "Ints", &tv), 0);
    EXPECT_EQ(tv.type, qm_param_type_dict_int_keys);
    int got = 0;
    EXPECT_EQ(param_read_int(tv.value.d.list, "12", &got), 0);
    EXPECT_EQ(got, 9);
    // The nested list is ended through the same value it was returned in, before the next
    // collection is opened.
    ASSERT_EQ(param_end_read_collection(iparam_as_list(&rl), "Ints", &tv.value.d), 0);
    qm_param_dict rd{};
    ASSERT_EQ(
        param_begin_read_collection(iparam_as_list(&rl), "Arr", &rd, qm_param_collection_array), 0);
    EXPECT_EQ(rd.size, 2u);
    EXPECT_EQ(param_read_int(rd.list, "1", &got), 0);
    // Reading beyond the size of 2 reports a missing key with 1, whereas writing there was a
    // rangecheck.
    EXPECT_EQ(param_read_int(rd.list, "5", &got), 1);
    ASSERT_EQ(param_end_read_collection(iparam_as_list(&rl), "Arr", &rd), 0);
    // An array is no dictionary collection.
    EXPECT_EQ(
        param_begin_read_collection(iparam_as_list(&rl), "Arr", &rd, qm_param_collection_dict_any),
        qm_error_typecheck);
    // The error replaces the result that the earlier successful read of Arr left in the slot.
    EXPECT_EQ(ref_param_read_result(&rl, "Arr"), qm_error_typecheck);
    iparam_list_release(&rl);
}
