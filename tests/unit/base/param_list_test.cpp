// Parameter lists: coercion, the in-memory list, item tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/param_list.h"
#include "base/param_list_c.h"
#include "device/dev_test_memory.h"

namespace {

// Fixture that gives each test a fresh list opened for writing on a counting allocator. A test
// fills the list through pl(), calls qm_c_param_list_read to switch it over, and then reads the
// values back.
struct CList : ::testing::Test {
    devtest::TestMemory tm;
    qm_c_param_list list;
    void SetUp() override { qm_c_param_list_write(&list, tm.mem()); }
    void TearDown() override
    {
        // The list has to be released before the count is checked, because its entries are live
        // blocks until then. Any other block taken from tm must be freed by the test itself.
        qm_c_param_list_release(&list);
        EXPECT_EQ(tm.live, 0) << "blocks leaked";
    }
    qm_param_list *pl() { return &list; }
};

// Zeroes the whole record first, so an array value made here counts as empty until the test sets a
// size.
qm_param_typed_value typed(int type)
{
    qm_param_typed_value v;
    std::memset(&v, 0, sizeof(v));
    v.type = type;
    return v;
}

// Goes by size, so no terminating NUL is relied on.
std::string str(const qm_param_string &s) { return std::string((const char *)s.data, s.size); }

// ---------------------------------------------------------------- coercion

struct CoerceCase {
    const char *what;
    qm_param_typed_value in;
    int requested;
    int code;
};

TEST(ParamCoerce, TableOfConversions)
{
    auto v_int = typed(qm_param_type_int);
    v_int.value.i = 7;
    auto v_long = typed(qm_param_type_long);
    v_long.value.l = 123456;
    auto v_big = typed(qm_param_type_long);
    // One past INT_MAX, the first positive value that must not narrow. The cast comes before the
    // addition so that the sum is done in long, and the row needs a long wider than int.
    v_big.value.l = (long)INT_MAX + 1;
    auto v_float = typed(qm_param_type_float);
    v_float.value.f = 1.5f;
    auto v_string = typed(qm_param_type_string);
    auto v_name = typed(qm_param_type_name);
    auto v_sa = typed(qm_param_type_string_array);
    auto v_empty = typed(qm_param_type_array);
    auto v_full = typed(qm_param_type_array);
    // Only this size separates the row from v_empty: an untyped array with no elements is accepted
    // as a typed one, while one with two elements is refused.
    v_full.value.d.size = 2;
    auto v_bool = typed(qm_param_type_bool);
    const CoerceCase cases[] = {
        {"int as any", v_int, qm_param_type_any, 0},
        {"int as long", v_int, qm_param_type_long, 0},
        {"int as float", v_int, qm_param_type_float, 0},
        {"float as int", v_float, qm_param_type_int, qm_error_typecheck},
        {"long as int", v_long, qm_param_type_int, 0},
        {"long too big for int", v_big, qm_param_type_int, qm_error_rangecheck},
        {"string as name", v_string, qm_param_type_name, 0},
        {"name as string", v_name, qm_param_type_string, 0},
        {"string array as name array", v_sa, qm_param_type_name_array, 0},
        {"string as int", v_string, qm_param_type_int, qm_error_typecheck},
        {"empty array as int array", v_empty, qm_param_type_int_array, 0},
        {"empty array as name array", v_empty, qm_param_type_name_array, 0},
        {"full array as float array", v_full, qm_param_type_float_array, qm_error_typecheck},
        {"bool as int", v_bool, qm_param_type_int, qm_error_typecheck},
    };
    for (const auto &c : cases) {
        qm_param_typed_value v = c.in;
        // Null memory is enough here because no row has to build a converted array.
        EXPECT_EQ(param_coerce_typed(&v, c.requested, nullptr), c.code) << c.what;
        // For a request of any only the return code is checked; every other success must leave the
        // value tagged with the requested type.
        if (c.code == 0 && c.requested != qm_param_type_any) {
            EXPECT_EQ(v.type, c.requested) << c.what;
        }
        if (c.code != 0) {
            EXPECT_EQ(v.type, c.in.type) << c.what << ": value changed on failure";
        }
    }
    // The table compares types only, so these calls check that the number survives too: 7 becomes
    // 7.0f, and 123456 passes from long to int unchanged.
    qm_param_typed_value v = v_int;
    ASSERT_EQ(param_coerce_typed(&v, qm_param_type_float, nullptr), 0);
    EXPECT_EQ(v.value.f, 7.0f);
    v = v_long;
    ASSERT_EQ(param_coerce_typed(&v, qm_param_type_int, nullptr), 0);
    EXPECT_EQ(v.value.i, 123456);
}

TEST(ParamCoerce, IntArrayToFloatArrayNeedsMemory)
{
    devtest::TestMemory tm;
    const int data[] = {1, -2, 3};
    auto v = typed(qm_param_type_int_array);
    v.value.ia = {data, 3, true};
    auto w = v;
    // The floats need a block of their own, so without a memory to take it from the conversion is
    // a type error, not a memory error.
    EXPECT_EQ(param_coerce_typed(&w, qm_param_type_float_array, nullptr), qm_error_typecheck);
    ASSERT_EQ(param_coerce_typed(&v, qm_param_type_float_array, tm.mem()), 0);
    EXPECT_FALSE(v.value.fa.persistent);
    ASSERT_EQ(v.value.fa.size, 3u);
    EXPECT_EQ(v.value.fa.data[1], -2.0f);
    // The caller owns the converted array and gives it back to the same memory; the zero count at
    // the end depends on it.
    qm_free_const_object(tm.mem(), v.value.fa.data, "test");
    // tm.allocs serves as the index of the next allocation, so the one made by the call below
    // fails and is reported as a VM error.
    tm.fail_at = tm.allocs;
    v = typed(qm_param_type_int_array);
    v.value.ia = {data, 3, true};
    EXPECT_EQ(param_coerce_typed(&v, qm_param_type_float_array, tm.mem()), qm_error_VMerror);
    EXPECT_EQ(tm.live, 0);
}

// ------------------------------------------------------- in-memory list

TEST_F(CList, IntReadsAsFloatAndFloatIsNotAnInt)
{
    int i = 42;
    float f = 2.5f;
    ASSERT_EQ(param_write_int(pl(), "I", &i), 0);
    ASSERT_EQ(param_write_float(pl(), "F", &f), 0);
    qm_c_param_list_read(&list);
    float fi = 0;
    EXPECT_EQ(param_read_float(pl(), "I", &fi), 0);
    EXPECT_EQ(fi, 42.0f);
    // The -1 shows whether fo was touched: neither the failed conversion nor the missing key may
    // store into it.
    int fo = -1;
    EXPECT_EQ(param_read_int(pl(), "F", &fo), qm_error_typecheck);
    EXPECT_EQ(fo, -1);
    long l = 0;
    EXPECT_EQ(param_read_long(pl(), "I", &l), 0);
    EXPECT_EQ(l, 42);
    EXPECT_EQ(param_read_int(pl(), "Absent", &fo), 1);
    EXPECT_EQ(fo, -1);
}

TEST_F(CList, KeyWrittenTwiceReadsNewerAndEnumeratesBoth)
{
    int a = 1, b = 2;
    ASSERT_EQ(param_write_int(pl(), "K", &a), 0);
    ASSERT_EQ(param_write_int(pl(), "K", &b), 0);
    // The second write adds an entry instead of replacing the first, which is why the enumeration
    // below meets the key twice.
    EXPECT_EQ(list.count, 2);
    qm_c_param_list_read(&list);
    int got = 0;
    EXPECT_EQ(param_read_int(pl(), "K", &got), 0);
    EXPECT_EQ(got, 2);
    qm_param_enumerator e;
    param_init_enumerator(&e);
    qm_param_string key;
    int n = 0;
    while (param_get_next_key(pl(), &e, &key) == 0) {
        EXPECT_EQ(str(key), "K");
        ++n;
    }
    EXPECT_EQ(n, 2);
}

TEST_F(CList, NonPersistentValuesAndKeysAreCopied)
{
    // With persistent keys turned off the list has to copy the key as well as the text.
    qm_param_list_set_persist_keys(pl(), false);
    char key[] = "Name";
    char text[] = "hello";
    qm_param_string s;
    param_string_from_transient_string(&s, text);
    ASSERT_EQ(param_write_string(pl(), key, &s), 0);
    // Both buffers change while the list still holds the entry, so a kept pointer would show as
    // XXXXX or as a failed lookup of Name. The new strings are as long as the old ones and stay
    // within the arrays.
    std::strcpy(text, "XXXXX");
    std::strcpy(key, "Gone");
    qm_c_param_list_read(&list);
    qm_param_string got{};
    ASSERT_EQ(param_read_string(pl(), "Name", &got), 0);
    EXPECT_EQ(str(got), "hello");
}

TEST_F(CList, StringArrayCopiesOnlyTransientElementsInOneBlock)
{
    static const char keep[] = "keep";
    char copy[] = "copy";
    // The last member of each element is its own persistent flag, independent of the flag of the
    // array: the array is transient here, yet the characters of the first element may be shared.
    qm_param_string elts[2] = {{(const uint8_t *)keep, 4, true}, {(const uint8_t *)copy, 4, false}};
    qm_param_string_array sa{elts, 2, false};
    const long before = tm.live;
    ASSERT_EQ(param_write_string_array(pl(), "SA", &sa), 0);
    // The element records and the characters of the transient element share the data block. A
    // separate block for the string would make this 3.
    EXPECT_EQ(tm.live - before, 2) << "one entry and one data block";
    copy[0] = 'X';
    // If the list still pointed at the caller's elements, the first string would now read back as
    // empty.
    elts[0].size = 0;
    qm_c_param_list_read(&list);
    qm_param_string_array got{};
    ASSERT_EQ(param_read_string_array(pl(), "SA", &got), 0);
    ASSERT_EQ(got.size, 2u);
    EXPECT_EQ((const void *)got.data[0].data, (const void *)keep) << "persistent element shared";
    EXPECT_EQ(str(got.data[0]), "keep");
    EXPECT_EQ(str(got.data[1]), "copy");
    qm_param_name_array na{};
    EXPECT_EQ(param_read_name_array(pl(), "SA", &na), 0);
}

TEST_F(CList, NameReadsAsString)
{
    qm_param_string n;
    param_string_from_string(&n, "DeviceRGB");
    ASSERT_EQ(param_write_name(pl(), "PCM", &n), 0);
    qm_c_param_list_read(&list);
    qm_param_string got{};
    ASSERT_EQ(param_read_name(pl(), "PCM", &got), 0);
    EXPECT_EQ(str(got), "DeviceRGB");
    ASSERT_EQ(param_read_string(pl(), "PCM", &got), 0);
}

TEST_F(CList, IntArrayAsFloatArrayMakesOneCopy)
{
    const int data[] = {10, 20};
    // The false marks data as transient, so the list takes its own block for it. That block is
    // already part of the count taken below, which leaves only the reads to be measured.
    ASSERT_EQ(param_write_int_values(pl(), "A", data, 2, false), 0);
    qm_c_param_list_read(&list);
    const long before = tm.live;
    qm_param_float_array f1{}, f2{};
    ASSERT_EQ(param_read_float_array(pl(), "A", &f1), 0);
    ASSERT_EQ(param_read_float_array(pl(), "A", &f2), 0);
    EXPECT_EQ(tm.live - before, 1) << "the float copy is made once";
    EXPECT_EQ(f1.data, f2.data);
    EXPECT_FALSE(f1.persistent);
    EXPECT_EQ(f2.data[1], 20.0f);
    qm_param_int_array ia{};
    // The stored ints must still be there after the float copy has been made.
    ASSERT_EQ(param_read_int_array(pl(), "A", &ia), 0);
    EXPECT_EQ(ia.data[0], 10);
}

TEST_F(CList, RequestsAndTargets)
{
    // There are three answers: -1 while the list holds no request at all, 1 for a requested key,
    // and 0 for another key once something has been requested.
    EXPECT_EQ(param_requested(pl(), "X"), -1) << "nothing requested yet";
    ASSERT_EQ(param_request(pl(), "X"), 0);
    EXPECT_EQ(param_requested(pl(), "X"), 1);
    EXPECT_EQ(param_requested(pl(), "Y"), 0);
    EXPECT_EQ(list.count, 0) << "requests are not counted";
    qm_c_param_list_read(&list);
    int v = 0;
    EXPECT_EQ(param_read_int(pl(), "X", &v), 1) << "a request-only key reads as absent";

    qm_c_param_list target;
    qm_c_param_list_write(&target, tm.mem());
    int t = 9;
    ASSERT_EQ(param_write_int(&target, "X", &t), 0);
    ASSERT_EQ(param_write_int(&target, "T", &t), 0);
    qm_c_param_list_read(&target);
    // From here on a key without a value in the list is looked up in the target. X is present only
    // as a request, so it gives way to the 9 stored there.
    qm_c_param_list_set_target(&list, &target);
    float f = 0;
    EXPECT_EQ(param_read_float(pl(), "T", &f), 0) << "absent key read from the target";
    EXPECT_EQ(f, 9.0f);
    EXPECT_EQ(param_read_int(pl(), "X", &v), 0) << "a request-only entry is absent";
    EXPECT_EQ(v, 9);
    EXPECT_EQ(param_read_int(pl(), "None", &v), 1);
    // Released before TearDown counts live blocks, since the fixture releases only its own list.
    qm_c_param_list_release(&target);
}

TEST_F(CList, CollectionsNestAndCheckTheirKind)
{
    qm_param_dict dict{};
    // Begin hands back the nested list in dict.list, and the inner values are written there
    // instead of to pl().
    ASSERT_EQ(param_begin_write_collection(pl(), "D", &dict, qm_param_collection_dict_any), 0);
    int one = 1;
    ASSERT_EQ(param_write_int(dict.list, "Inner", &one), 0);
    ASSERT_EQ(param_end_write_collection(pl(), "D", &dict), 0);
    qm_param_dict arr{};
    ASSERT_EQ(param_begin_write_collection(pl(), "A", &arr, qm_param_collection_array), 0);
    ASSERT_EQ(param_end_write_collection(pl(), "A", &arr), 0);
    qm_c_param_list_read(&list);

    qm_param_dict rd{};
    ASSERT_EQ(param_begin_read_collection(pl(), "D", &rd, qm_param_collection_dict_any), 0);
    EXPECT_EQ(rd.size, 1u);
    int got = 0;
    EXPECT_EQ(param_read_int(rd.list, "Inner", &got), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(param_end_read_collection(pl(), "D", &rd), 0);
    EXPECT_EQ(param_begin_read_collection(pl(), "D", &rd, qm_param_collection_array),
              qm_error_typecheck);
    // The kinds are not symmetric: a dict_any request accepts the array A, whereas the array
    // request above refuses the dictionary D.
    EXPECT_EQ(param_begin_read_collection(pl(), "A", &rd, qm_param_collection_dict_any), 0);
    EXPECT_EQ(param_begin_read_collection(pl(), "Missing", &rd, 0), 1);
    qm_param_int_array ia{};
    EXPECT_EQ(param_read_int_array(pl(), "A", &ia), 0) << "an empty array is any array";
    EXPECT_EQ(ia.size, 0u);
}

TEST_F(CList, AllocationFailureLeavesNothingBehind)
{
    qm_param_list_set_persist_keys(pl(), false);
    int v = 1;
    for (long n = 0; n < 2; ++n) {
        // The index is relative to the next allocation: with n = 0 the entry fails, with n = 1 the
        // entry succeeds and the key copy fails. In the second round the entry must be given back,
        // or one block would stay live.
        tm.fail_at = tm.allocs + n;
        EXPECT_EQ(param_write_int(pl(), "K", &v), qm_error_VMerror) << n;
        EXPECT_EQ(tm.live, 0) << n;
    }
    const int data[] = {1, 2};
    tm.fail_at = tm.allocs + 2;  // entry, key, then the data block
    EXPECT_EQ(param_write_int_values(pl(), "A", data, 2, false), qm_error_VMerror);
    EXPECT_EQ(tm.live, 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.head, nullptr);
}

// ------------------------------------------------------------- item tables

struct Obj {
    int a;
    float b;
    bool c;
};
// Ties key names to members of Obj. The table is passed without a length, so the end item is what
// stops the walk.
const qm_param_item_t obj_items[] = {
    QM_PARAM_ITEM("A", qm_param_type_int, Obj, a),
    QM_PARAM_ITEM("B", qm_param_type_float, Obj, b),
    QM_PARAM_ITEM("C", qm_param_type_bool, Obj, c),
    QM_PARAM_ITEM_END,
};

TEST_F(CList, ItemTablesSkipDefaultsAndReportTheLastError)
{
    Obj def{1, 2.0f, false};
    Obj same = def;
    EXPECT_EQ(qm_param_write_items(pl(), &same, &def, obj_items), 0);
    EXPECT_EQ(list.count, 0) << "nothing differs from the default";
    // Only a and c differ from def, so B is skipped and two entries are written.
    Obj changed{5, 2.0f, true};
    EXPECT_EQ(qm_param_write_items(pl(), &changed, &def, obj_items), 0);
    EXPECT_EQ(list.count, 2);
    // A float under "A" cannot be read as an int; "C" is still read.
    float bad = 3.5f;
    // This A is newer than the int 5 written above, so it is the one the read finds.
    ASSERT_EQ(param_write_float(pl(), "A", &bad), 0);
    qm_c_param_list_read(&list);
    Obj out{0, 0.0f, false};
    EXPECT_EQ(qm_param_read_items(pl(), &out, obj_items), qm_error_typecheck);
    EXPECT_EQ(out.a, 0);
    EXPECT_TRUE(out.c);
}

}  // namespace
