// The name table: fixed indexes, the order of new indexes, limits, sweep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "psi/iname.h"
#include "psi_fixture.h"

namespace {

struct NameTable : PsiFixture {

    unsigned enter(const std::string &s, int flag = 1)
    {
        ref r;
        EXPECT_EQ(
            names_ref(nt, reinterpret_cast<const byte *>(s.data()), unsigned(s.size()), &r, flag),
            0);
        return names_index(nt, &r);
    }
    int lookup(const std::string &s, ref *r)
    {
        return names_ref(nt, reinterpret_cast<const byte *>(s.data()), unsigned(s.size()), r, -1);
    }
};

}  // namespace

TEST_F(NameTable, FixedIndexesNeedNoEntry)
{
    ref r;
    ASSERT_EQ(lookup("", &r), 0);
    EXPECT_EQ(names_index(nt, &r), 23u);
    EXPECT_EQ(r.type_attrs, 0x0d04);
    ASSERT_EQ(lookup("a", &r), 0);
    EXPECT_EQ(names_index(nt, &r), 229u);
    const byte nul = 0;
    ASSERT_EQ(names_ref(nt, &nul, 1, &r, -1), 0);
    EXPECT_EQ(names_index(nt, &r), 46u);
    // A byte of 128 or more goes through the hash: absent until entered.
    const byte hi = 0xe9;
    EXPECT_EQ(names_ref(nt, &hi, 1, &r, -1), qm_error_undefined);
    // Nothing was entered by the look-ups: the first entry still gets count 130.
    EXPECT_EQ(enter("first"), 430u);
}

TEST_F(NameTable, NewNamesFollowTheCountOrder)
{
    const unsigned expected[] = {430, 453, 476, 499, 10, 33};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(enter("name" + std::to_string(i)), expected[i]);
    EXPECT_EQ(enter("name2"), 476u);  // existing names keep their index
}

TEST_F(NameTable, CharactersAndStringRefs)
{
    const char *stat = "static";
    ref n, s;
    ASSERT_EQ(names_enter_string(nt, stat, &n), 0);
    names_string_ref(nt, &n, &s);
    EXPECT_EQ(s.type_attrs, 0x1260);
    EXPECT_EQ(s.value.const_bytes, reinterpret_cast<const byte *>(stat));  // not copied
    std::string copied = "copied";
    ASSERT_EQ(names_ref(nt, reinterpret_cast<const byte *>(copied.data()), 6, &n, 1), 0);
    names_string_ref(nt, &n, &s);
    EXPECT_NE(s.value.const_bytes, reinterpret_cast<const byte *>(copied.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.value.const_bytes), r_size(&s)),
              "copied");
    EXPECT_EQ(s.type_attrs & 0xff, a_readonly | nt->name_string_attrs);

    ref str, exe;
    make_const_string(&str, a_all | a_executable, 6, reinterpret_cast<const byte *>("copied"));
    ASSERT_EQ(names_from_string(nt, &str, &exe), 0);
    EXPECT_TRUE(r_is_executable(&exe));
    EXPECT_EQ(names_index(nt, &exe), names_index(nt, &n));
}

TEST_F(NameTable, Limits)
{
    std::string big(1024, 'x');
    ref r;
    EXPECT_EQ(names_ref(nt, reinterpret_cast<const byte *>(big.data()), 1024, &r, 1),
              qm_error_limitcheck);
    big.resize(1023);
    EXPECT_EQ(names_ref(nt, reinterpret_cast<const byte *>(big.data()), 1023, &r, 1), 0);
    EXPECT_EQ(names_init(0x100001, mem), nullptr);
}

TEST_F(NameTable, FullTableIsLimitcheck)
{
    // 600 names allowed: two sub-tables; sub-table 0 has 382 free counts.
    name_table *nt = names_init(600, mem);
    ASSERT_NE(nt, nullptr);
    int code = 0;
    unsigned n = 0;
    for (; n < 2000 && code == 0; ++n) {
        std::string s = "n" + std::to_string(n);
        ref r;
        code = names_ref(nt, reinterpret_cast<const byte *>(s.data()), unsigned(s.size()), &r, 1);
    }
    EXPECT_EQ(code, qm_error_limitcheck);
    EXPECT_EQ(n - 1, 382u + 512u);
}

TEST_F(NameTable, HighIndexesMakeCorrectRefs)
{
    // Fill past sub-table 128, whose indexes exceed 65535.
    unsigned last = 0;
    for (unsigned n = 0; n < 382 + 128 * 512 + 5; ++n)
        last = enter("k" + std::to_string(n));
    EXPECT_GT(last, 65535u);
    ref r;
    names_index_ref(nt, last, &r);
    EXPECT_EQ(names_index(nt, &r), last);
    EXPECT_EQ(r_size(&r), last & 0xffff);
    const name_string_t *ns = names_index_string(nt, last);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ns->string_bytes), ns->size()),
              "k" + std::to_string(382 + 128 * 512 + 4));
}

TEST_F(NameTable, SweepFreesUnmarkedAndReusesIndexes)
{
    const unsigned a = enter("alpha"), b = enter("beta"), c = enter("gamma");
    names_unmark_all(nt);
    names_mark_index(nt, a);
    names_mark_index(nt, c);
    names_trace_finish(nt, nullptr);
    ref r;
    EXPECT_EQ(lookup("beta", &r), qm_error_undefined);
    ASSERT_EQ(lookup("gamma", &r), 0);
    EXPECT_EQ(names_index(nt, &r), c);
    // The freed index is the lowest free count again.
    EXPECT_EQ(enter("delta"), b);
    // Permanent names survive every sweep.
    ASSERT_EQ(lookup("a", &r), 0);
    EXPECT_NE(names_index_string(nt, 229)->string_bytes, nullptr);
}

TEST_F(NameTable, EnumerationAndValueCache)
{
    unsigned count = 0;
    for (unsigned i = names_next_valid_index(nt, 0); i != 0; i = names_next_valid_index(nt, i))
        ++count;
    EXPECT_EQ(count, 129u);  // the permanent names
    ref r;
    names_index_ref(nt, enter("cached"), &r);
    EXPECT_EQ(*r.value.pname, pv_no_defn);
    names_invalidate_value_cache(nt, &r);
    EXPECT_EQ(*r.value.pname, pv_other);
}

// Texts of one length that differ in two bytes and fall into the same hash
// bucket (the second difference puts the hash chain back on its course, as
// the permutation lets it): the bucket's comparison must tell every pair
// apart, whatever the length and wherever the differences are, and find
// each text again from another copy.
TEST_F(NameTable, TextsOfOneBucketDifferingInTwoBytesAreDistinct)
{
    auto state_after = [](const std::string &t, size_t i) {
        unsigned s = hash_permutation[byte(t[0])];
        for (size_t k = 1; k <= i; ++k)
            s = hash_permutation[s ^ byte(t[k])];
        return s;
    };
    auto bucket = [&](const std::string &t) {
        return ((state_after(t, t.size() - 2) << 8) | state_after(t, t.size() - 1)) &
               (nt_hash_size - 1);
    };
    unsigned pairs = 0;
    for (size_t n = 3; n <= 40; ++n) {
        std::string base(n, 'a');
        for (size_t k = 0; k < n; ++k)
            base[k] = char('a' + (k * 7 + n) % 26);
        for (size_t p = 0; p + 2 < n; ++p) {
            for (size_t q : {p + 1, n - 2}) {
                if (q <= p)
                    continue;
                std::string other = base;
                other[p] = char(byte(base[p]) ^ 0x5a);
                // The byte at q that brings the chain back to base's state.
                const unsigned s = q == 0 ? 0 : state_after(base, q - 1),
                               so = q == 0 ? 0 : state_after(other, q - 1);
                other[q] = char(byte(base[q]) ^ s ^ so);
                ASSERT_NE(other, base);
                ASSERT_EQ(bucket(other), bucket(base)) << n << " " << p << " " << q;
                const unsigned ib = enter(base), io = enter(other);
                EXPECT_NE(ib, io) << "length " << n << ", bytes " << p << " and " << q;
                ref r;
                const std::string copy_b(base.begin(), base.end()),
                    copy_o(other.begin(), other.end());
                ASSERT_EQ(lookup(copy_b, &r), 0);
                EXPECT_EQ(names_index(nt, &r), ib);
                ASSERT_EQ(lookup(copy_o, &r), 0);
                EXPECT_EQ(names_index(nt, &r), io);
                ++pairs;
            }
        }
    }
    EXPECT_GT(pairs, 1000u);
}

// Look-ups go first to the table of recent names, whose slot depends on a
// text's length and its first and last four bytes only: texts that share
// them take turns in one slot, and a slot may name an index that was swept
// away, handed out again, or whose sub-table was given back. Every look-up
// must still find its own name, or none.
TEST_F(NameTable, RecentNamesAreCheckedAgainstTheTable)
{
    std::vector<std::string> texts;
    for (char c = 'a'; c <= 'z'; ++c)
        texts.push_back(std::string("abcd") + c + "wxyz");
    texts.push_back("abcd-long-middle-wxyz");
    std::vector<unsigned> index;
    for (const std::string &t : texts)
        index.push_back(enter(t));
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < texts.size(); ++i) {
            ref r;
            ASSERT_EQ(lookup(texts[i], &r), 0) << texts[i];
            EXPECT_EQ(names_index(nt, &r), index[i]) << texts[i];
        }

    // Swept, then its index given to a text of the same length.
    const unsigned keep = enter("keeper"), gone = enter("beta");
    ref r;
    ASSERT_EQ(lookup("beta", &r), 0);
    names_unmark_all(nt);
    names_mark_index(nt, keep);
    for (unsigned i : index)
        names_mark_index(nt, i);
    names_trace_finish(nt, nullptr);
    EXPECT_EQ(lookup("beta", &r), qm_error_undefined);
    EXPECT_EQ(enter("zeta"), gone);
    EXPECT_EQ(lookup("beta", &r), qm_error_undefined);
    ASSERT_EQ(lookup("zeta", &r), 0);
    EXPECT_EQ(names_index(nt, &r), gone);

    // Names of later sub-tables, looked up, then swept with their sub-tables.
    std::vector<std::string> many;
    for (unsigned n = 0; n < 3 * 512; ++n)
        many.push_back("name-" + std::to_string(n));
    for (const std::string &t : many)
        enter(t);
    for (const std::string &t : many)
        ASSERT_EQ(lookup(t, &r), 0);
    names_unmark_all(nt);
    names_trace_finish(nt, nullptr);
    for (const std::string &t : many)
        EXPECT_EQ(lookup(t, &r), qm_error_undefined) << t;
    EXPECT_EQ(lookup("keeper", &r), qm_error_undefined);
    const unsigned again = enter("name-1000");
    ASSERT_EQ(lookup("name-1000", &r), 0);
    EXPECT_EQ(names_index(nt, &r), again);
}

// Texts up to 16 bytes are tried in the table of recent names before the
// chains, longer ones only after a miss there. Around that length, texts
// that share their length and first and last four bytes (so one recent
// slot) and differ in one byte anywhere in between take turns in the slot:
// every look-up finds its own name with a ref to its own value cell, and a
// swept one is gone although the slot still names it.
TEST_F(NameTable, RecentSlotSharersAroundSixteenBytes)
{
    for (unsigned n : {9u, 15u, 16u, 17u, 24u}) {
        const std::string base = "head" + std::string(n - 8, 'm') + "tail";
        std::vector<std::string> texts{base};
        for (unsigned p = 4; p + 4 < n; ++p) {
            std::string t = base;
            t[p] = 'x';
            texts.push_back(t);
        }
        std::vector<unsigned> index;
        for (const std::string &t : texts)
            index.push_back(enter(t));
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < texts.size(); ++i) {
                ref r;
                ASSERT_EQ(lookup(texts[i], &r), 0) << texts[i];
                EXPECT_EQ(names_index(nt, &r), index[i]) << texts[i];
                EXPECT_EQ(r.value.pname, names_index_ptr(nt, index[i])) << texts[i];
                EXPECT_EQ(r_size(&r), index[i] & 0xffff) << texts[i];
            }
        // The last one looked up stays in the slot; sweep it with the rest.
        names_unmark_all(nt);
        names_trace_finish(nt, nullptr);
        ref r;
        EXPECT_EQ(lookup(texts.back(), &r), qm_error_undefined) << texts.back();
        const unsigned again = enter(texts.back());
        ASSERT_EQ(lookup(texts.back(), &r), 0);
        EXPECT_EQ(names_index(nt, &r), again);
        EXPECT_EQ(lookup(texts.front(), &r), qm_error_undefined) << texts.front();
    }
}
