/*
 * Checks the base helpers for matching, byte order, identifiers, rectangles, arithmetic, bar
 * crossings and notification lists. Tests of pure functions mostly walk a table of inputs and
 * expected results in one loop, so a new case is usually just a new row. Tests of code that
 * allocates hand it an allocator built on malloc, then compare its count of live blocks with what
 * should still be held. The notification tests pass a shared log as callback data, which turns the
 * order of the calls into a string to compare.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/utils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const byte *B(const char *s) { return reinterpret_cast<const byte *>(s); }

// Lengths come from strlen, so the terminating zero is not part of what is matched and "" arrives
// as length 0. A null p goes through as it is; the table below expects that to mean case-sensitive
// matching with the two slashes kept distinct.
bool match(const char *s, const char *pat, const string_match_params *p = nullptr)
{
    return string_match(B(s), uint(std::strlen(s)), B(pat), uint(std::strlen(pat)), p);
}

// An allocator over malloc for the structures these utilities allocate; it
// counts live blocks and can be told to fail.
struct counting_memory {
    // Must stay the first member: of() casts a pointer to mem straight back to the whole
    // structure, which holds only while both share one address.
    qm_memory_t mem{};
    int live = 0;
    bool fail = false;
    static counting_memory *of(qm_memory_t *m) { return reinterpret_cast<counting_memory *>(m); }
    static void *get(qm_memory_t *m, std::size_t n)
    {
        // Tested before the count goes up, so a refused allocation leaves live unchanged.
        if (of(m)->fail)
            return nullptr;
        ++of(m)->live;
        return std::malloc(n);
    }
    counting_memory()
    {
        // The procedures are plain function pointers, so these lambdas can capture nothing and
        // reach the counters through the qm_memory_t they are given.
        mem.procs.alloc_struct = [](qm_memory_t *m, qm_memory_type_ptr_t t, client_name_t) {
            return get(m, t->ssize);
        };
        // Widening n first keeps the product from wrapping in 32 bits: with a 64-bit size_t, 65536
        // * 65536 gives 2^32 instead of 0.
        mem.procs.alloc_byte_array = [](qm_memory_t *m, uint n, uint size, client_name_t) {
            return static_cast<byte *>(get(m, std::size_t(n) * size));
        };
        mem.procs.free_object = [](qm_memory_t *m, void *obj, client_name_t) {
            // get() did not count a null pointer it returned for a refusal, so freeing null must
            // not lower the count.
            if (obj != nullptr)
                --of(m)->live;
            std::free(obj);
        };
    }
};

}  // namespace

TEST(StringMatch, WildcardsQuotesCaseAndSlashes)
{
    string_match_params nocase = string_match_params_default;
    nocase.ignore_case = true;
    string_match_params slashes = string_match_params_default;
    slashes.slash_equiv = true;
    // Several rows force '*' to give up its first guess. For "abcabc" against "a*c" the first 'c'
    // is not the end of the string, so the star has to stretch to the last one; in "abcabd"
    // against "*abd" the try at offset 0 fails on 'c' and the one at offset 3 succeeds.
    struct {
        const char *s, *pat;
        const string_match_params *p;
        bool want;
    } cases[] = {
        {"abc", "a*c", nullptr, true},
        {"abc", "A*", nullptr, false},
        {"abc", "A*", &nocase, true},
        {"a[c", "A[*", &nocase, true},  // '[' and '{' differ by 0x20 but are no letters
        {"a{c", "A[*", &nocase, false},
        {"", "", nullptr, true},
        {"", "*", nullptr, true},
        {"", "?", nullptr, false},
        {"abc", "???", nullptr, true},
        {"abc", "??", nullptr, false},
        {"abcabd", "*abd", nullptr, true},
        {"abcabc", "a*c", nullptr, true},
        {"abcab", "a*c", nullptr, false},
        {"ab", "abc", nullptr, false},
        {"a*b", "a\\*b", nullptr, true},
        {"axb", "a\\*b", nullptr, false},
        {"abc", "ab\\", nullptr, true},  // a quote as the last byte succeeds
        {"dir/file", "dir\\\\*", &slashes, true},
        {"dir\\file", "dir/*", &slashes, true},
        {"dir\\file", "dir/*", nullptr, false},
        {"xbb", "x*\\b", nullptr, true},
        {"bbb", "*\\b\\b", nullptr, true},
        {"bba", "*\\b\\b", nullptr, false},
    };
    for (auto &c : cases)
        EXPECT_EQ(match(c.s, c.pat, c.p), c.want) << '"' << c.s << "\" vs \"" << c.pat << '"';
}

TEST(Bytes, CompareIsUnsignedThenShorterFirst)
{
    // "\x80" against "\x7f" tells unsigned from signed comparison: 128 is above 127, while a
    // signed char would hold -128. "b" against "abc" shows that the first differing byte decides
    // before the lengths do.
    struct {
        const char *a, *b;
        int want;
    } cases[] = {
        {"ab", "abc", -1}, {"abc", "ab", 1},    {"ab", "ab", 0},
        {"", "", 0},       {"\x80", "\x7f", 1}, {"b", "abc", 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(bytes_compare(B(c.a), uint(std::strlen(c.a)), B(c.b), uint(std::strlen(c.b))),
                  c.want)
            << c.a << " vs " << c.b;
    const byte be[4] = {0xfe, 0xdc, 0xba, 0x98};
    EXPECT_EQ(get_u32_msb(be), 0xfedcba98u);
}

TEST(Bytes, Flip8x8TransposesBits)
{
    // Input rows two bytes apart, output rows three apart.
    byte in[16], out[24] = {};
    unsigned seed = 12345;
    // The fixed seed gives the same bytes on every run. Unsigned arithmetic wraps by definition,
    // and the shift takes higher bits because the low bits of such a generator repeat after short
    // periods.
    for (auto &b : in)
        b = byte((seed = seed * 1103515245u + 12345u) >> 16);
    memflip8x8(in, 2, out, 3);
    for (int k = 0; k < 8; ++k) {
        // The expected byte is built bit by bit: bit k of input row i, counted from the top,
        // becomes bit i of output row k.
        int want = 0;
        for (int i = 0; i < 8; ++i)
            if (in[2 * i] & (0x80 >> k))
                want |= 0x80 >> i;
        EXPECT_EQ(out[3 * k], want) << "output byte " << k;
    }
    EXPECT_EQ(out[1], 0);  // between the output rows nothing is written
    byte same[8], flat[8];
    std::memset(same, 0xa5, 8);
    memflip8x8(same, 1, flat, 1);
    // 0xa5 is 10100101 in binary and all eight rows are equal, so each column is all ones or all
    // zeros: columns 0, 2, 5 and 7 give 0xff.
    const byte want[8] = {0xff, 0, 0xff, 0, 0, 0xff, 0, 0xff};
    EXPECT_EQ(std::memcmp(flat, want, 8), 0);
}

TEST(UniqueIds, XuidsCompareValuesAndCopyOwnsThem)
{
    uint32_t v1[3] = {1, 2, 3}, v2[3] = {1, 2, 3}, v3[3] = {1, 2, 4};
    // A negative first member gives the number of values, negated, so -3 goes with three of them.
    // At zero or above it is the identifier itself and the pointer plays no part, which is why u
    // and w are equal although only one has values.
    qm_uid a{-3, v1}, b{-3, v2}, c{-3, v3}, d{-2, v1}, u{42, nullptr}, w{42, v1};
    EXPECT_TRUE(uid_equal(&a, &b));
    EXPECT_FALSE(uid_equal(&a, &c));
    EXPECT_FALSE(uid_equal(&a, &d));
    EXPECT_TRUE(uid_equal(&u, &w));
    counting_memory cm;
    EXPECT_EQ(uid_copy(&u, &cm.mem, "test"), 0);
    EXPECT_EQ(cm.live, 0);  // nothing to copy for a UniqueID
    ASSERT_EQ(uid_copy(&a, &cm.mem, "test"), 0);
    EXPECT_NE(a.xvalues, v1);
    // Changing the source array after the copy shows that a has its own values: it still equals b,
    // whose v2 is untouched.
    v1[0] = 99;
    EXPECT_TRUE(uid_equal(&a, &b));
    qm_free_object(&cm.mem, a.xvalues, "test");
    cm.fail = true;
    EXPECT_EQ(uid_copy(&b, &cm.mem, "test"), qm_error_VMerror);
    // A failed copy must leave the identifier pointing at its old values.
    EXPECT_EQ(b.xvalues, v2);
}

TEST(Rectangles, DifferenceInBelowAboveLeftRightOrder)
{
    struct piece {
        int x0, y0, x1, y1;
    };
    // The strips below and above take the outer rectangle's full width; the left and right pieces
    // cover only the height between them. In the first row that is y 2 to 8, so no area is covered
    // twice.
    struct {
        qm_int_rect outer, inner;
        std::vector<piece> want;
    } cases[] = {
        {{{0, 0}, {10, 10}},
         {{2, 2}, {8, 8}},
         {{0, 0, 10, 2}, {0, 8, 10, 10}, {0, 2, 2, 8}, {8, 2, 10, 8}}},
        {{{0, 0}, {10, 10}}, {{0, 0}, {10, 10}}, {}},
        {{{0, 0}, {10, 10}}, {{-5, 4}, {15, 6}}, {{0, 0, 10, 4}, {0, 6, 10, 10}}},
        {{{0, 0}, {10, 10}}, {{20, 20}, {30, 30}}, {{0, 0, 10, 10}}},
        {{{0, 0}, {10, 10}}, {{5, -5}, {15, 15}}, {{0, 0, 5, 10}}},
    };
    for (auto &c : cases) {
        qm_int_rect outer = c.outer, out[4];
        int n = int_rect_difference(&outer, &c.inner, out);
        // Has to stop the test on a mismatch, since the loop below uses n to index c.want.
        ASSERT_EQ(n, int(c.want.size()));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].p.x, c.want[i].x0) << i;
            EXPECT_EQ(out[i].p.y, c.want[i].y0) << i;
            EXPECT_EQ(out[i].q.x, c.want[i].x1) << i;
            EXPECT_EQ(out[i].q.y, c.want[i].y1) << i;
        }
    }
}

TEST(IntegerArithmetic, ModGcdDivmodLog)
{
    // The result is never negative for a positive modulus, unlike that of %: -7 % 3 is -1, but 2
    // is wanted. A zero or negative modulus gives 0.
    struct {
        int a, m, want;
    } mods[] = {
        {-7, 3, 2}, {7, 3, 1}, {7, 0, 0}, {7, -3, 0}, {-6, 3, 0}, {INT32_MIN, 7, 5},
    };
    for (auto &c : mods)
        EXPECT_EQ(imod(c.a, c.m), c.want) << c.a << " mod " << c.m;
    struct {
        int a, b, want;
    } gcds[] = {{0, -6, 6}, {-6, 0, 6}, {12, 18, 6}, {-12, -18, 6}, {7, 13, 1}, {0, 0, 0}};
    for (auto &c : gcds)
        EXPECT_EQ(igcd(c.a, c.b), c.want) << c.a << ", " << c.b;
    // No expected x is listed because there can be several: 4x = 6 mod 10 holds for both 4 and 9.
    // The loop checks the range and the congruence instead.
    struct {
        int a, b, m;
    } divs[] = {{3, 1, 7}, {-3, 2, 7}, {4, 6, 10}, {6, 9, 15}, {5, 0, 12}};
    for (auto &c : divs) {
        int x = idivmod(c.a, c.b, c.m);
        EXPECT_GE(x, 0);
        EXPECT_LT(x, c.m);
        // The product is widened before multiplying, and imod brings a negative remainder into
        // range. For -3x = 2 mod 7 with x = 4, -12 % 7 is -5, which imod turns into 2.
        EXPECT_EQ(imod(int((long long)c.a * x % c.m), c.m), imod(c.b, c.m))
            << c.a << " x = " << c.b << " mod " << c.m;
    }
    // The logarithm is rounded down, so 1023 gives 9 and 1024 gives 10; zero and negative numbers
    // give 0.
    struct {
        int n, want;
    } logs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {1023, 9}, {1024, 10}, {-8, 0}};
    for (auto &c : logs)
        EXPECT_EQ(ilog2(c.n), c.want) << c.n;
}

TEST(IntegerArithmetic, FixedMultQuoRoundsDown)
{
    struct {
        fixed a, b, c, want;
    } cases[] = {
        {-3, 1, 2, -2},
        {3, 1, 2, 1},
        {1 << 22, 1 << 22, 1 << 20, 1 << 24},
        {-(1 << 22), 1 << 22, 3 << 20, -5592406},  // floor(-2^24 / 3)
        {2000000000, 2000000000, 2100000000, 1904761904},
        {-2000000000, 2000000001, 2100000000, -1904761906},
    };
    for (auto &c : cases) {
        EXPECT_EQ(fixed_mult_quo(c.a, c.b, c.c), c.want) << c.a << " * " << c.b << " / " << c.c;
        long long exact = (long long)c.a * c.b, q = exact / c.c;
        // Division in C++ truncates toward zero, so a negative inexact quotient is one too high:
        // -3 / 2 gives -1, and -1 * 2 is above -3, so q becomes -2.
        if (q * c.c > exact)
            --q;
        EXPECT_EQ(c.want, q) << "table entry itself";
    }
    // The table's check against the exact quotient could not hold here, because that quotient is
    // near 2^62 and does not fit the result.
    EXPECT_EQ(fixed_mult_quo(INT32_MAX, INT32_MAX, 1), INT32_MAX);  // saturates
}

TEST(AngleArithmetic, ExactAtMultiplesOfNinety)
{
    // These comparisons are exact on purpose: the sine of a double nearest to pi is about 1.2e-16,
    // so converting to radians alone would not pass.
    EXPECT_EQ(qm_sin_degrees(180), 0.0);
    EXPECT_EQ(qm_cos_degrees(-90), 0.0);
    EXPECT_EQ(qm_sin_degrees(-90), -1.0);
    EXPECT_EQ(qm_cos_degrees(540), -1.0);
    EXPECT_EQ(qm_sin_degrees(450), 1.0);
    EXPECT_NEAR(qm_sin_degrees(30), 0.5, 1e-15);
    qm_sincos_t sc;
    qm_sincos_degrees(270, &sc);
    EXPECT_TRUE(sc.exact);
    EXPECT_EQ(sc.sin, -1.0);
    EXPECT_EQ(sc.cos, 0.0);
    qm_sincos_degrees(45, &sc);
    EXPECT_FALSE(sc.exact);
    EXPECT_NEAR(sc.sin, sc.cos, 1e-15);
    qm_sincos_degrees(1e300, &sc);  // a huge multiple of 90 still counts as exact
    EXPECT_TRUE(sc.exact);
}

TEST(AngleArithmetic, Atan2InDegreesFromZeroTo360)
{
    struct {
        double y, x, want;
    } cases[] = {
        {-1, 0, 270}, {1, 0, 90}, {0, -1, 180}, {0, 1, 0}, {1, 1, 45}, {-1, -1, 225},
    };
    for (auto &c : cases) {
        // Starts outside the range of valid results, so a call that reports success without
        // storing an angle fails the check.
        double a = -1;
        ASSERT_EQ(qm_atan2_degrees(c.y, c.x, &a), 0);
        EXPECT_NEAR(a, c.want, 1e-12) << c.y << ", " << c.x;
    }
    double a = 7;
    EXPECT_EQ(qm_atan2_degrees(0, 0, &a), qm_error_undefinedresult);
    // On an undefined angle the caller's variable keeps its old value.
    EXPECT_EQ(a, 7);
    EXPECT_EQ(qm_sqrt(2.25, __FILE__, __LINE__), 1.5);
}

TEST(UnitFractions, ClampedToZeroAndOneAndANaNIsZero)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct {
        double v;
        float clamped;
    } cases[] = {
        {0.25, 0.25f}, {1.0, 1.0f},  {1.5, 1.0f}, {-0.5, 0.0f},
        {inf, 1.0f},   {-inf, 0.0f}, {0.1, 0.1f}, {nan, 0.0f},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qm_clamp_unit(c.v), c.clamped) << c.v;
    // -0.0 compares equal to 0.0, so only the sign bit can show that a negative zero was turned
    // into a positive one.
    EXPECT_FALSE(std::signbit(qm_clamp_unit(-0.0)));
}

TEST(SmallBars, CrossingsAndTheirRounding)
{
    // c holds x and y of the bar's two ends, then of the other bar's two ends. y is the crossing
    // rounded down and rounded is 1 if that lost a fraction: the last row crosses at -0.5, giving
    // y -1 and 1.
    struct {
        fixed c[8];
        bool crosses;
        fixed y;
        int rounded;
    } cases[] = {
        // An X: (0,0)-(10,10) and (0,10)-(10,0) meet exactly at y 5.
        {{0, 0, 10, 10, 0, 10, 10, 0}, true, 5, 0},
        // (0,0)-(3,10) and (0,6)-(3,2): exact crossing at y 180/42 = 4.28...
        {{0, 0, 3, 10, 0, 6, 3, 2}, true, 4, 1},
        // The rounded crossing must lie strictly between the other bar's ends:
        // (0,0)-(3,10) meets (0,5)-(3,4) at 4.54..., which rounds to 4.
        {{0, 0, 3, 10, 0, 5, 3, 4}, false, 0, 0},
        // Parallel and apart.
        {{0, 0, 10, 0, 0, 5, 10, 5}, false, 0, 0},
        // Shared end point.
        {{0, 0, 10, 10, 10, 10, 20, 0}, false, 0, 0},
        // Degenerate bar.
        {{3, 3, 3, 3, 0, 10, 10, 0}, false, 0, 0},
        // p2 lies on the bar: the crossing is p2 itself.
        {{0, 0, 10, 10, 4, 4, 0, 9}, true, 4, 0},
        // Both on the line: no crossing.
        {{0, 0, 10, 10, 2, 2, 4, 4}, false, 0, 0},
        // The lines cross beyond the bar's end.
        {{0, 0, 4, 4, 0, 10, 10, 0}, false, 0, 0},
        // Far apart coordinates must not overflow.
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN},
         true,
         -1,
         1},
    };
    for (auto &c : cases) {
        fixed y = 0;
        int e = 0;
        bool got = qx_intersect_small_bars(c.c[0], c.c[1], c.c[2], c.c[3], c.c[4], c.c[5], c.c[6],
                                           c.c[7], &y, &e);
        EXPECT_EQ(got, c.crosses) << c.c[0] << "," << c.c[1] << " " << c.c[4] << "," << c.c[5];
        // The outputs are compared only when a crossing is both expected and reported; the zeros
        // in the other rows are placeholders.
        if (got && c.crosses) {
            EXPECT_EQ(y, c.y);
            EXPECT_EQ(e, c.rounded);
        }
    }
}

namespace {

// Passed as the data of each callback. list is needed only by the callback that unregisters
// itself.
struct call_log {
    std::string order;
    qm_notify_list_t *list = nullptr;
};
int proc_a(void *data, void *)
{
    static_cast<call_log *>(data)->order += 'a';
    return -1;
}
int proc_b(void *data, void *)
{
    static_cast<call_log *>(data)->order += 'b';
    return 0;
}
// Removes its own record while qm_notify_all is still walking the list, so the walk must not
// depend on that record after the call returns.
int proc_self_removing(void *data, void *)
{
    auto *log = static_cast<call_log *>(data);
    log->order += 's';
    qm_notify_unregister(log->list, proc_self_removing, data);
    return -2;
}

}  // namespace

TEST(NotifyLists, AllAreCalledNewestFirstAndTheFirstErrorIsReturned)
{
    counting_memory cm;
    qm_notify_list_t list;
    qm_notify_init(&list, &cm.mem);
    call_log log;
    log.list = &list;
    ASSERT_EQ(qm_notify_register(&list, proc_b, &log), 0);
    ASSERT_EQ(qm_notify_register(&list, proc_a, &log), 0);
    ASSERT_EQ(qm_notify_register(&list, proc_self_removing, &log), 0);
    // Registered in the order b, a, s and called as s, a, b. The -2 from s is kept over the later
    // -1 from a, and the error does not stop the remaining calls.
    EXPECT_EQ(qm_notify_all(&list, nullptr), -2);
    EXPECT_EQ(log.order, "sab");
    EXPECT_EQ(cm.live, 2);
    log.order.clear();
    EXPECT_EQ(qm_notify_all(&list, nullptr), -1);
    EXPECT_EQ(log.order, "ab");
    qm_notify_release(&list);
    EXPECT_EQ(cm.live, 0);
    EXPECT_EQ(list.first, nullptr);
}

TEST(NotifyLists, UnregisterMatchesDataOrAnyAndCallsTheUnregisterProcedure)
{
    counting_memory cm;
    qm_notify_list_t list;
    qm_notify_init(&list, &cm.mem);
    int d1 = 1, d2 = 2;
    ASSERT_EQ(qm_notify_register(&list, proc_b, &d1), 0);
    ASSERT_EQ(qm_notify_register(&list, proc_b, &d2), 0);
    ASSERT_EQ(qm_notify_register(&list, proc_a, &d1), 0);
    // Static so that the lambda can use it without a capture and still convert to a function
    // pointer. Being static it also outlives the test, hence the clear() for repeated runs.
    static std::vector<void *> unregistered;
    unregistered.clear();
    auto note = [](void *p) { unregistered.push_back(p); };
    EXPECT_TRUE(qm_notify_unregister_calling(&list, proc_b, &d2, note));
    EXPECT_EQ(unregistered, std::vector<void *>{&d2});
    EXPECT_FALSE(qm_notify_unregister_calling(&list, proc_b, &d2, note));
    ASSERT_EQ(qm_notify_register(&list, proc_b, &d2), 0);
    EXPECT_TRUE(qm_notify_unregister_calling(&list, proc_b, nullptr, note));  // any data
    // One call for &d2 earlier, none for the failed removal, and two now, as the null data matches
    // the records of both d1 and d2.
    EXPECT_EQ(unregistered.size(), 3u);
    ASSERT_NE(list.first, nullptr);
    EXPECT_EQ(list.first->proc, proc_a);
    EXPECT_EQ(list.first->next, nullptr);
    EXPECT_EQ(cm.live, 1);
    cm.fail = true;
    EXPECT_EQ(qm_notify_register(&list, proc_b, &d1), qm_error_VMerror);
    qm_notify_release(&list);
    EXPECT_EQ(cm.live, 0);
}
