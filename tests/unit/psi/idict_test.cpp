// Dictionaries: sizes, key equivalence, packed and unpacked keys, growth,
// removal and enumeration.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/errors.h"
#include "psi/idict.h"
#include "psi/iutil.h"
#include "psi_fixture.h"

namespace {

// Drives the dictionary functions through one dictionary ref, d, which a test creates with make
// and then fills and reads through put and find. put hands on the code of dict_put: 1 for a new
// key, 0 for a replaced value, negative for an error. slot_of and deleted_markers look below that
// interface at slots and key words, so they depend on how the key and value arrays are laid out. A
// test may call make again and goes on with a fresh dictionary.
struct Dict : PsiFixture {
    ref d;
    // The heap allocator is no VM space: the dictionary ref is given the
    // local space, which is what the store check reads.
    void make(unsigned size)
    {
        ASSERT_EQ(dict_alloc(mem, size, &d), 0);
        r_set_space(&d, avm_local);
    }
    dict *body() { return d.value.pdict; }
    int put(const ref &k, const ref &v) { return dict_put(&d, &k, &v, nullptr); }
    // A null result stands for a missing key and for a failed lookup alike; where the difference
    // matters, tests check the code of dict_find themselves.
    ref *find(const ref &k)
    {
        ref *pv = nullptr;
        return dict_find(&d, &k, &pv) == 1 ? pv : nullptr;
    }
    // Also works for a key that is not there: dict_find then sets pv to the slot where the key
    // would go.
    long slot_of(const ref &k)
    {
        ref *pv = nullptr;
        EXPECT_GE(dict_find(&d, &k, &pv), 0);
        return pv - body()->values.value.refs;
    }
    // Counts the deleted markers among slots 1..capacity.
    unsigned deleted_markers()
    {
        // Slot 0 is left out: it holds the wrap-around marker, which in an unpacked dictionary is
        // an executable null too and would be counted as a deleted key.
        unsigned n = 0;
        for (unsigned i = 1; i <= dict_capacity(body()); ++i) {
            if (dict_is_packed(body()))
                n += body()->keys.value.packed[i] == packed_key_deleted;
            else {
                const ref *k = body()->keys.value.refs + i;
                n += r_has_type(k, t_null) && r_is_executable(k);
            }
        }
        return n;
    }
    // The switch sits in the library context, not in d, so it stays as set when make replaces the
    // dictionary.
    void level2(bool on) { mem->lib_ctx->dict_auto_expand = on; }
};

}  // namespace

TEST_F(Dict, SizeRounding)
{
    // Sizes go up to a power of two as far as 32768, so 3 gives 4 and 10 gives 16. Above that they
    // stay as they are up to 65534; 0 means too large.
    struct {
        unsigned long in, out;
    } cases[] = {
        {1, 1}, {3, 4}, {10, 16}, {32768, 32768}, {32769, 32769}, {65534, 65534}, {65535, 0},
    };
    for (auto c : cases)
        EXPECT_EQ(dict_round_size_large(c.in), c.out) << c.in;
    EXPECT_EQ(dict_round_size_small(300), 300u);
    EXPECT_EQ(dict_alloc(mem, 65535, &d), qm_error_limitcheck);
}

TEST_F(Dict, EmptyDictAtLevel1And2)
{
    make(0);
    EXPECT_EQ(dict_maxlength(&d), 0u);
    EXPECT_EQ(dict_capacity(body()), 1u);
    EXPECT_TRUE(dict_is_packed(body()));
    level2(false);
    // The single slot is free, but maxlength is the limit and it is 0. The refused put leaves the
    // length alone.
    EXPECT_EQ(put(name("k"), integer(1)), qm_error_dictfull);
    EXPECT_EQ(dict_length(&d), 0u);
    level2(true);
    // The same put now raises maxlength from 0 to 10, which rounds up to 16 slots.
    EXPECT_EQ(put(name("k"), integer(1)), 1);
    EXPECT_EQ(dict_maxlength(&d), 10u);
    EXPECT_EQ(dict_capacity(body()), 16u);
    ASSERT_NE(find(name("k")), nullptr);
    EXPECT_EQ(find(name("k"))->value.intval, 1);
}

TEST_F(Dict, EquivalentKeys)
{
    make(10);
    EXPECT_EQ(put(integer(1), cstring("int")), 1);
    EXPECT_EQ(put(real(1.0f), cstring("real")), 0);  // the same key
    EXPECT_EQ(dict_length(&d), 1u);
    EXPECT_EQ(put(integer(INT32_MIN), integer(7)), 1);
    // A float holds -2147483648 exactly, since it is a power of two, so the real finds the integer
    // key. 1.5 equals no integer and finds nothing.
    ASSERT_NE(find(real(-2147483648.0f)), nullptr);
    EXPECT_EQ(find(real(-2147483648.0f))->value.intval, 7);
    EXPECT_EQ(find(real(1.5f)), nullptr);

    // A string key is stored as the name with its characters.
    EXPECT_EQ(put(cstring("key"), integer(3)), 1);
    ASSERT_NE(find(name("key")), nullptr);
    ref kv[2];
    bool saw_name = false;
    // dict_next takes the previous index and fills kv with key and value; a negative result ends
    // the loop. The type test is needed because the integer keys come by as well.
    for (int i = dict_first(&d); (i = dict_next(&d, i, kv)) >= 0;)
        if (r_has_type(&kv[0], t_name))
            saw_name = names_index(nt, &kv[0]) == index_of("key");
    EXPECT_TRUE(saw_name);
    EXPECT_EQ(put(cstring("key", 0), integer(4)), qm_error_invalidaccess);  // unreadable

    ref null;
    make_null(&null);
    ref *pv;
    EXPECT_EQ(dict_find(&d, &null, &pv), qm_error_typecheck);
    EXPECT_EQ(put(null, integer(0)), qm_error_typecheck);
}

TEST_F(Dict, NamesStayPackedUntilAnotherKey)
{
    make(4);
    EXPECT_EQ(put(name("a"), integer(1)), 1);
    EXPECT_EQ(put(name("b"), integer(2)), 1);
    EXPECT_TRUE(dict_is_packed(body()));
    // A packed key is 0xc000 plus the name index, at most 0xcfff for index 4095. The slot is
    // looked up here, while the keys are still packed.
    const unsigned idx = index_of("b");
    const long slot = slot_of(name("b"));
    EXPECT_EQ(body()->keys.value.packed[slot], 0xc000 + idx);
    // Three entries fit the 4 asked for, so the integer key alone causes the unpacking, not
    // growth.
    EXPECT_EQ(put(integer(5), integer(3)), 1);
    EXPECT_FALSE(dict_is_packed(body()));
    EXPECT_EQ(dict_length(&d), 3u);
    for (const char *k : {"a", "b"})
        EXPECT_NE(find(name(k)), nullptr) << k;
}

TEST_F(Dict, HighNameIndexUnpacksAndKeepsEntries)
{
    make(20);
    std::vector<std::string> keys;
    for (int i = 0; i < 12; ++i) {
        keys.push_back("key" + std::to_string(i));
        ASSERT_EQ(put(name(keys.back()), integer(i)), 1);
    }
    ref big;
    unsigned n = 0;
    // Enters new names until one has an index of at least 4096. This leaves d untouched, and that
    // d is still packed afterwards shows that the twelve keys all had lower indexes.
    do {
        big = name("filler" + std::to_string(n++));
    } while (names_index(nt, &big) < 4096);
    EXPECT_TRUE(dict_is_packed(body()));
    EXPECT_EQ(find(big), nullptr);  // no packed form: never found while packed
    // With 13 entries against a maxlength of 20, this put has to unpack the twelve old keys
    // without any need to grow.
    EXPECT_EQ(put(big, integer(99)), 1);
    EXPECT_FALSE(dict_is_packed(body()));
    EXPECT_EQ(dict_length(&d), 13u);
    for (int i = 0; i < 12; ++i) {
        ASSERT_NE(find(name(keys[i])), nullptr) << keys[i];
        EXPECT_EQ(find(name(keys[i]))->value.intval, i);
    }
    ASSERT_NE(find(big), nullptr);
    EXPECT_EQ(find(big)->value.intval, 99);
    // The wrap-around marker became an executable null.
    const ref *k0 = body()->keys.value.refs;
    EXPECT_TRUE(r_has_type(k0, t_null) && r_is_executable(k0));
}

TEST_F(Dict, UndefOnlyEntryLeavesNoDeletedMarker)
{
    for (bool packed : {true, false}) {
        make(10);
        ref key;
        if (packed) {
            // A name whose slot lies above slot 1, so the slot below is empty.
            unsigned n = 0;
            // slot_of is asked before the key is stored, so it gives the slot the key will take.
            // Slot 1 is turned down because below it lies slot 0 with the wrap-around marker, not
            // an empty key.
            do {
                key = name("solo" + std::to_string(n++));
            } while (slot_of(key) <= 1);
        } else {
            key = integer(1);  // hashes to slot 8 of 16
        }
        ASSERT_EQ(put(key, integer(1)), 1);
        EXPECT_EQ(dict_is_packed(body()), packed);
        ASSERT_EQ(dict_undef(&d, &key), 0);
        EXPECT_EQ(dict_length(&d), 0u);
        // Searches go downwards and would end at the empty slot below anyway, so the removed key's
        // slot can become empty again instead of deleted.
        EXPECT_EQ(deleted_markers(), 0u) << (packed ? "packed" : "unpacked");
        EXPECT_EQ(dict_undef(&d, &key), qm_error_undefined);
    }
}

TEST_F(Dict, UndefInAProbeChainKeepsLaterEntriesReachable)
{
    for (bool packed : {true, false}) {
        make(16);
        // Keys that collide: integers 16 apart hash to the same slot.
        std::vector<ref> keys;
        // With 16 slots, the integers 3, 19, 35, 51 and 67 all start at one slot and form a chain.
        for (int i = 0; i < 5; ++i)
            keys.push_back(packed ? name("c" + std::to_string(i)) : integer(3 + 16 * i));
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(put(keys[i], integer(i)), 1);
        // Had key 1's slot simply become empty, the search for key 2 would stop there and miss it.
        ASSERT_EQ(dict_undef(&d, &keys[1]), 0);
        ASSERT_EQ(dict_undef(&d, &keys[3]), 0);
        for (int i : {0, 2, 4}) {
            ASSERT_NE(find(keys[i]), nullptr) << i;
            EXPECT_EQ(find(keys[i])->value.intval, i);
        }
        // Enumeration gives exactly the live entries, highest slot first,
        // never the wrap-around slot.
        ref kv[2];
        std::vector<int> seen;
        int last = dict_first(&d);
        // dict_first gives a starting bound, not an entry: even the first index from dict_next
        // must be below it. last trails one step behind i.
        for (int i = last; (i = dict_next(&d, i, kv)) >= 0; last = i) {
            EXPECT_LT(i, last);
            EXPECT_GT(i, 0);
            seen.push_back(kv[1].value.intval);
        }
        // The order depends on where the keys hash, so the values are compared as a multiset,
        // which also shows an entry that was given twice.
        EXPECT_EQ(std::multiset<int>(seen.begin(), seen.end()), (std::multiset<int>{0, 2, 4}));
        // A deleted slot is reused.
        ASSERT_EQ(put(keys[3], integer(33)), 1);
        EXPECT_EQ(dict_length(&d), 4u);
    }
}

TEST_F(Dict, FullAtLevel1GrowsAtLevel2)
{
    make(3);  // capacity 4, maxlength 3
    level2(false);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(put(integer(i), integer(i)), 1);
    // One of the four slots is still free; maxlength 3 is what refuses the fourth key.
    EXPECT_EQ(put(integer(3), integer(3)), qm_error_dictfull);
    EXPECT_EQ(put(integer(2), integer(20)), 0);  // replacing still works
    level2(true);
    EXPECT_EQ(put(integer(3), integer(3)), 1);
    EXPECT_EQ(dict_maxlength(&d), 13u);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(find(integer(i)), nullptr);
    // Within the capacity only maxlength changes.
    make(17);  // capacity 32
    for (int i = 0; i < 17; ++i)
        ASSERT_EQ(put(name("g" + std::to_string(i)), integer(i)), 1);
    // The 18th entry raises maxlength from 17 to 27, which 32 slots still hold, so the values
    // array must stay where it is.
    const ref *values_before = body()->values.value.refs;
    ASSERT_EQ(put(name("g17"), integer(17)), 1);
    EXPECT_EQ(dict_maxlength(&d), 27u);
    EXPECT_EQ(body()->values.value.refs, values_before);
}

TEST_F(Dict, ResizeKeepsEntriesAndAccess)
{
    make(4);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(put(name("r" + std::to_string(i)), integer(i)), 1);
    // The access attributes of a dictionary are kept in its values ref, so a resize that replaces
    // the array has to carry them over.
    r_store_attrs(&body()->values, a_all, a_readonly);
    ASSERT_EQ(dict_resize(&d, 100, nullptr), 0);
    EXPECT_EQ(dict_maxlength(&d), 100u);
    EXPECT_EQ(dict_capacity(body()), 128u);
    EXPECT_EQ(r_type_attrs(&body()->values) & a_all, a_readonly);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(find(name("r" + std::to_string(i)))->value.intval, i);
    level2(false);
    // Four entries do not fit a size of 2. Without expansion that is an error; with it, the size
    // is raised to the current length, 4.
    EXPECT_EQ(dict_resize(&d, 2, nullptr), qm_error_dictfull);
    level2(true);
    ASSERT_EQ(dict_resize(&d, 2, nullptr), 0);
    EXPECT_EQ(dict_maxlength(&d), 4u);
}

TEST_F(Dict, StoreCheckRefusesNewerSpace)
{
    make(4);
    // Marking d as global makes local values too new for it.
    r_set_space(&d, avm_global);
    ref local_string = cstring("x");
    r_set_space(&local_string, avm_local);
    EXPECT_EQ(put(name("v"), local_string), qm_error_invalidaccess);
    ref local_array;
    make_array(&local_array, a_all | avm_local, 0, nullptr);
    // An array key has no packed form, so accepting it would unpack the keys. A refused put must
    // leave both length and form as they were.
    EXPECT_EQ(put(local_array, integer(1)), qm_error_invalidaccess);  // refused before unpacking
    EXPECT_EQ(dict_length(&d), 0u);
    EXPECT_TRUE(dict_is_packed(body()));
    EXPECT_EQ(put(local_string, integer(1)), 1);  // a string key becomes a (system) name
    EXPECT_EQ(put(name("v"), integer(1)), 1);
    EXPECT_EQ(put(name("w"), name("v")), 1);  // names are system space

    // Copying into a non-local dictionary checks every entry before any store.
    ref from;
    ASSERT_EQ(dict_alloc(mem, 4, &from), 0);
    r_set_space(&from, avm_local);
    // The cast allows taking the address of a temporary, which lives until the end of the
    // statement, long enough for the call.
    ASSERT_EQ(dict_put(&from, &(const ref &)name("p"), &(const ref &)integer(1), nullptr), 1);
    ASSERT_EQ(dict_put(&from, &(const ref &)name("q"), &local_string, nullptr), 1);
    // p alone could be stored, but q holds a local string, so nothing at all may be copied.
    EXPECT_EQ(dict_copy_entries(&from, &d, false, nullptr), qm_error_invalidaccess);
    EXPECT_EQ(find(name("p")), nullptr);
}

TEST_F(Dict, CopyNewOnlyAndIndexedAccess)
{
    ref from;
    ASSERT_EQ(dict_alloc(mem, 4, &from), 0);
    r_set_space(&from, avm_local);
    make(8);
    ref a = name("a"), b = name("b"), one = integer(1), two = integer(2), nine = integer(9);
    ASSERT_EQ(dict_put(&from, &a, &one, nullptr), 1);
    ASSERT_EQ(dict_put(&from, &b, &two, nullptr), 1);
    ASSERT_EQ(put(a, nine), 1);
    // With true, only keys missing from d are copied: a keeps its 9 and b arrives with 2.
    ASSERT_EQ(dict_copy_entries(&from, &d, true, nullptr), 0);
    EXPECT_EQ(find(a)->value.intval, 9);
    EXPECT_EQ(find(b)->value.intval, 2);

    ref kv[2];
    // Turns a value pointer into an index that dict_index_entry takes back. For 8 slots these
    // indexes run from 0 to 7.
    const int idx = dict_value_index(&d, find(b));
    ASSERT_EQ(dict_index_entry(&d, idx, kv), 0);
    EXPECT_EQ(names_index(nt, &kv[0]), index_of("b"));
    EXPECT_EQ(kv[1].value.intval, 2);
    EXPECT_EQ(dict_max_index(&d), 7u);
    EXPECT_EQ(dict_index_entry(&d, 8, kv), qm_error_rangecheck);

    ref *pv;
    EXPECT_EQ(dict_find_string(&d, "b", &pv), 1);
    EXPECT_EQ(dict_find_string(&d, "never-entered-name", &pv), qm_error_undefined);
    ref never;
    // The -1 asks for a lookup without entering the name, so this shows that the failed
    // dict_find_string did not enter it either.
    EXPECT_EQ(names_ref(nt, reinterpret_cast<const byte *>("never-entered-name"), 18, &never, -1),
              qm_error_undefined);
    EXPECT_EQ(dict_find_string(nullptr, "b", &pv), 0);
    ref v = integer(5);
    EXPECT_EQ(dict_put_string(&d, "static-key", &v, nullptr), 1);
    EXPECT_EQ(dict_find_string(&d, "static-key", &pv), 1);
}

TEST_F(Dict, ManyEntriesThroughGrowth)
{
    make(0);
    level2(true);
    // Multiples of 7 are all different, so 3000 puts must leave exactly 3000 entries, however
    // often the dictionary grew.
    for (int i = 0; i < 3000; ++i)
        ASSERT_GE(put(integer(i * 7), integer(i)), 0) << i;
    EXPECT_EQ(dict_length(&d), 3000u);
    for (int i = 0; i < 3000; i += 97)
        EXPECT_EQ(find(integer(i * 7))->value.intval, i);
    // Removes every other key; the 1500 left must all be found past the gaps.
    for (int i = 0; i < 3000; i += 2)
        ASSERT_EQ(dict_undef(&d, &(const ref &)integer(i * 7)), 0);
    EXPECT_EQ(dict_length(&d), 1500u);
    for (int i = 1; i < 3000; i += 2)
        ASSERT_NE(find(integer(i * 7)), nullptr) << i;
}
