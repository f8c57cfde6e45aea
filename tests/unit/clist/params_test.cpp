// Parameter lists in band data: the layout of the serialised entries and
// the round trip back into a list.
#include <cstring>
#include <string>
#include <vector>

#include "clist/clist_params.h"
#include "device/device_fixture.h"

namespace {

using Bytes = std::vector<byte>;

struct ParamsTest : devtest::DeviceTest {
    // Serialises the list (switched to reading) into an aligned buffer.
    Bytes serialize(devtest::Params &p)
    {
        // The list was filled in writing mode and has to be switched before its entries can be
        // enumerated.
        qm_c_param_list_read(&p.list);
        // A null buffer of size 0 only measures; the second call then has to report the same size
        // when it really writes.
        const int size = qm_param_list_serialize(p.pl(), nullptr, 0);
        EXPECT_GT(size, 0);
        // An error code is negative and would turn into a huge size_t, so it is raised to 0 and
        // the failed expectation above is what gets reported.
        Bytes b((size_t)std::max(size, 0));
        EXPECT_EQ(qm_param_list_serialize(p.pl(), b.data(), size), size);
        return b;
    }
};

// Each entry opens with its key size plus 1, which is at least 1, so a 0 in that place can mark
// the end of the list.
TEST_F(ParamsTest, AnEmptyListIsOneZeroByte)
{
    devtest::Params p(mem());
    EXPECT_EQ(serialize(p), Bytes{0});
}

// An entry is the key size plus 1, the type, the key with its closing zero, the parameter
// structure and then the data it refers to. Array data are aligned first, characters are not.
TEST_F(ParamsTest, DataFollowTheirRecordsAligned)
{
    devtest::Params p(mem());
    p.s("S", "abc");
    p.ints("A", {1, 2, 3});
    const Bytes b = serialize(p);
    // The list gives its entries newest first: A, then S.
    size_t at = 0;
    EXPECT_EQ(b[at++], 2);  // key size + 1
    EXPECT_EQ(b[at++], qm_param_type_int_array);
    EXPECT_EQ(std::string((const char *)&b[at], 2), std::string("A\0", 2));
    at += 2;
    at += sizeof(qm_param_int_array);
    // Rounds up to the next multiple of 4, for example 21 to 24, and leaves a multiple of 4 as it
    // is.
    const size_t data_at = (at + 3) & ~size_t(3);
    for (size_t i = at; i < data_at; ++i)
        EXPECT_EQ(b[i], 0) << "padding to a multiple of 4 of the running count";
    int ints[3];
    std::memcpy(ints, &b[data_at], sizeof ints);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[2], 3);
    at = data_at + sizeof ints;
    EXPECT_EQ(b[at++], 2);
    EXPECT_EQ(b[at++], qm_param_type_string);
    at += 2;
    at += sizeof(qm_param_string);
    EXPECT_EQ(std::string((const char *)&b[at], 3), "abc") << "the characters at once";
    at += 3;
    EXPECT_EQ(b[at++], 0);
    EXPECT_EQ(at, b.size());

    // Back into a list.
    devtest::Params back(mem());
    // The list is read from a copy, so b stays as it was serialised for the size comparison.
    Bytes copy = b;
    EXPECT_EQ(qm_param_list_unserialize(back.pl(), copy.data(), (int)copy.size()), (int)b.size());
    qm_c_param_list_read(&back.list);
    qm_param_string s;
    ASSERT_EQ(param_read_string(back.pl(), "S", &s), 0);
    EXPECT_EQ(std::string((const char *)s.data, s.size), "abc");
    qm_param_int_array a;
    ASSERT_EQ(param_read_int_array(back.pl(), "A", &a), 0);
    ASSERT_EQ(a.size, 3u);
    EXPECT_EQ(a.data[1], 2);
}

// A dictionary's entry holds a count and then a complete list with its own closing 0, after which
// the outer list goes on with its next entry.
TEST_F(ParamsTest, NestedDictionariesCarryTheirOwnEnd)
{
    devtest::Params p(mem());
    p.b("Flag", true);
    qm_param_dict d{};
    // Opening the collection sets d.list, which takes the nested entries until the matching end
    // call stores them under the key.
    ASSERT_EQ(param_begin_write_collection(p.pl(), "Sub", &d, qm_param_collection_dict_any), 0);
    const int v = 42;
    ASSERT_EQ(param_write_int(d.list, "N", &v), 0);
    const float f = 1.5f;
    ASSERT_EQ(param_write_float(d.list, "F", &f), 0);
    ASSERT_EQ(param_end_write_collection(p.pl(), "Sub", &d), 0);
    qm_param_string names[2] = {{(const uint8_t *)"ab", 2, false},
                                {(const uint8_t *)"c", 1, false}};
    qm_param_string_array sa = {names, 2, false};
    ASSERT_EQ(param_write_name_array(p.pl(), "Names", &sa), 0);
    const Bytes b = serialize(p);
    // Newest first: Names, Sub, Flag.
    size_t at = 0;
    ASSERT_EQ(b[at], 6);
    // Skips the size and type bytes, the six bytes of "Names" with its zero, and the array
    // structure.
    at += 2 + 6 + sizeof(qm_param_string_array);
    // An array of strings is aligned for its element structures, not just to 4. The characters of
    // all the elements then follow the structures without separators, so "ab" and "c" read as
    // "abc".
    at = (at + alignof(qm_param_string) - 1) & ~(alignof(qm_param_string) - 1);
    at += 2 * sizeof(qm_param_string);
    EXPECT_EQ(std::string((const char *)&b[at], 3), "abc");
    at += 3;
    EXPECT_EQ(b[at++], 4);
    EXPECT_EQ(b[at++], qm_param_type_dict);
    EXPECT_EQ(std::string((const char *)&b[at], 4), std::string("Sub\0", 4));
    at += 4;
    EXPECT_EQ(b[at++], 2) << "the entry count";
    while (at % alignof(qm_param_string) != 0)
        EXPECT_EQ(b[at++], 0) << "padding";
    const size_t nested = at;
    EXPECT_EQ(b[at], 2);  // F
    // Scalars stand right after the key with no padding, which is why offsets here are plain sums.
    at += 2 + 2 + sizeof(float);
    EXPECT_EQ(b[at], 2);  // N
    at += 2 + 2 + sizeof(int);
    EXPECT_EQ(b[at++], 0) << "the nested list's own end";
    EXPECT_GT(at, nested);
    EXPECT_EQ(b[at], 5);  // Flag
    EXPECT_EQ(b.back(), 0);

    devtest::Params back(mem());
    Bytes copy = b;
    ASSERT_EQ(qm_param_list_unserialize(back.pl(), copy.data(), (int)copy.size()), (int)b.size());
    qm_c_param_list_read(&back.list);
    bool flag = false;
    EXPECT_EQ(param_read_bool(back.pl(), "Flag", &flag), 0);
    EXPECT_TRUE(flag);
    qm_param_string_array na;
    ASSERT_EQ(param_read_name_array(back.pl(), "Names", &na), 0);
    ASSERT_EQ(na.size, 2u);
    EXPECT_EQ(std::string((const char *)na.data[0].data, na.data[0].size), "ab");
    EXPECT_EQ(std::string((const char *)na.data[1].data, na.data[1].size), "c");
    qm_param_dict rd{};
    // As in writing, rd.list is usable only between the begin and end calls.
    ASSERT_EQ(param_begin_read_collection(back.pl(), "Sub", &rd, qm_param_collection_dict_any), 0);
    int n = 0;
    EXPECT_EQ(param_read_int(rd.list, "N", &n), 0);
    EXPECT_EQ(n, 42);
    float rf = 0;
    EXPECT_EQ(param_read_float(rd.list, "F", &rf), 0);
    EXPECT_EQ(rf, 1.5f);
    param_end_read_collection(back.pl(), "Sub", &rd);
}

// Two ways of failing are told apart: a range check for sizes that do not fit, and an unknown
// error for a type code the reader has no case for.
TEST_F(ParamsTest, BadDataAreRefused)
{
    devtest::Params p(mem());
    // With its closing zero this key would need a size of 257, more than the single size byte can
    // hold, so even the measuring call fails.
    p.s(std::string(256, 'k').c_str(), "v");
    qm_c_param_list_read(&p.list);
    EXPECT_EQ(qm_param_list_serialize(p.pl(), nullptr, 0), qm_error_rangecheck) << "key too long";
    devtest::Params back(mem());
    // The key is complete, but only one byte is left where a whole int should stand.
    byte truncated[] = {4, qm_param_type_int, 'K', 'e', 'y', 0, 1};
    EXPECT_EQ(qm_param_list_unserialize(back.pl(), truncated, sizeof truncated),
              qm_error_rangecheck);
    byte unknown[] = {2, 13, 'K', 0, 0};
    EXPECT_EQ(qm_param_list_unserialize(back.pl(), unknown, sizeof unknown), qm_error_unknownerror);
}

}  // namespace
