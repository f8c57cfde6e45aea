/*
 * Provides list-based callbacks, byte comparison and wildcard matching, bit transposition, unique
 * id handling, rectangle subtraction and exact arithmetic. The callback functions share one
 * structure, a singly linked chain whose nodes come from and go back to the list's own allocator,
 * so qm_notify_init must run before the others. The remaining groups keep no state between calls
 * and work on what the caller passes. Much of the arithmetic separates out the inputs for which
 * plain int or double operations would overflow or round, and treats those exactly.
 */
#include "base/utils.h"

#include "base/errors.h"
#include "base/lib_ctx.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

// ---- Notification lists -------------------------------------------------------

namespace {

constexpr uint16_t field(std::size_t offset) { return static_cast<uint16_t>(offset); }

// Lists the data pointers of the record by offset; a pointer field added to the struct needs an
// entry here too.
const qm_ptr_element_t notify_list_ptrs[] = {
    {qm_ptr_kind_struct, field(offsetof(qm_notify_list_t, memory))},
    {qm_ptr_kind_struct, field(offsetof(qm_notify_list_t, first))},
};
const qm_struct_ptr_table_t notify_list_table = {2, 0, nullptr, notify_list_ptrs};

// proc is left out because it points to code, not to an allocated object.
const qm_ptr_element_t notify_registration_ptrs[] = {
    {qm_ptr_kind_struct, field(offsetof(qm_notify_registration_t, proc_data))},
    {qm_ptr_kind_struct, field(offsetof(qm_notify_registration_t, next))},
};
const qm_struct_ptr_table_t notify_registration_table = {2, 0, nullptr, notify_registration_ptrs};

void no_unreg_proc(void *) {}

}  // namespace

const qm_memory_struct_type_t st_qm_notify_list =
    qm_st_basic(sizeof(qm_notify_list_t), "qm_notify_list_t", &notify_list_table);
const qm_memory_struct_type_t st_qm_notify_registration = qm_st_basic(
    sizeof(qm_notify_registration_t), "qm_notify_registration_t", &notify_registration_table);

void qm_notify_init(qm_notify_list_t *nlist, qm_memory_t *mem)
{
    nlist->memory = mem;
    nlist->first = nullptr;
}

// Allocates before touching the list, so a failure leaves it unchanged. Duplicates are not looked
// for: a pair registered twice is called twice.
int qm_notify_register(qm_notify_list_t *nlist, qm_notify_proc_t proc, void *proc_data)
{
    auto *nreg = qm_alloc_struct_t<qm_notify_registration_t>(
        nlist->memory, &st_qm_notify_registration, "qm_notify_register");
    if (nreg == nullptr)
        qm_return_error(qm_error_VMerror);
    nreg->proc = proc;
    nreg->proc_data = proc_data;
    nreg->next = nlist->first;
    nlist->first = nreg;
    return 0;
}

bool qm_notify_unregister_calling(qm_notify_list_t *nlist, qm_notify_proc_t proc, void *proc_data,
                                  void (*unreg_proc)(void *pdata))
{
    bool found = false;
    // prev addresses the link that leads to cur, so the head and inner nodes are unlinked by the
    // same assignment. After a removal it stays put, since the link already leads to the next
    // node.
    qm_notify_registration_t **prev = &nlist->first;
    while (qm_notify_registration_t *cur = *prev) {
        if (cur->proc == proc && (proc_data == nullptr || cur->proc_data == proc_data)) {
            // cur is still linked here, so unreg_proc must not change this list.
            unreg_proc(cur->proc_data);
            *prev = cur->next;
            qm_free_object(nlist->memory, cur, "qm_notify_unregister");
            found = true;
        } else
            prev = &cur->next;
    }
    return found;
}

bool qm_notify_unregister(qm_notify_list_t *nlist, qm_notify_proc_t proc, void *proc_data)
{
    return qm_notify_unregister_calling(nlist, proc, proc_data, no_unreg_proc);
}

// Since next is read before the call, a procedure may free its own node but must not remove the
// one after it. A node registered during the walk goes in at the head and is not called in this
// round.
int qm_notify_all(qm_notify_list_t *nlist, void *event_data)
{
    int ecode = 0;
    qm_notify_registration_t *next;
    for (qm_notify_registration_t *cur = nlist->first; cur != nullptr; cur = next) {
        next = cur->next;  // the procedure may unregister itself
        int code = cur->proc(cur->proc_data, event_data);
        if (code < 0 && ecode == 0)
            ecode = code;
    }
    return ecode;
}

void qm_notify_release(qm_notify_list_t *nlist)
{
    while (qm_notify_registration_t *cur = nlist->first) {
        // Unlinks the head before freeing it, which leaves the list empty and ready for new
        // registrations. No procedure is told about the release.
        nlist->first = cur->next;
        qm_free_object(nlist->memory, cur, "qm_notify_release");
    }
}

// ---- Bytes and strings ----------------------------------------------------------

int bytes_compare(const byte *s1, uint len1, const byte *s2, uint len2)
{
    uint len = len1 < len2 ? len1 : len2;
    for (uint i = 0; i < len; ++i)
        if (s1[i] != s2[i])
            return s1[i] < s2[i] ? -1 : 1;
    // Reached only when the common length is equal: "ab" against "abc" gives -1, and two empty
    // strings give 0.
    return len1 < len2 ? -1 : len1 > len2 ? 1 : 0;
}

const string_match_params string_match_params_default = {'*', '?', '\\', false, false};

namespace {

bool match_byte(int pc, byte sc, const string_match_params *psmp)
{
    if (pc == sc)
        return true;
    if (psmp->ignore_case && (pc ^ sc) == 0x20) {
        // Differing in bit 0x20 is not enough: '[' (0x5B) and '{' (0x7B) do too, and the range
        // test rejects them.
        int upper = pc & ~0x20;
        if (upper >= 'A' && upper <= 'Z')
            return true;
    }
    if (psmp->slash_equiv)
        return (pc == '/' && sc == '\\') || (pc == '\\' && sc == '/');
    return false;
}

// The number of string bytes that the pattern from p to pend matches when it
// holds no any-substring character: one per element, a quote and its byte
// being one element.
uint tail_length(const byte *p, const byte *pend, const string_match_params *psmp)
{
    uint n = 0;
    while (p < pend) {
        // Skips the quote so that it and its byte count once: a\*b gives 3.
        if (*p == psmp->quote_next)
            ++p;
        ++p;
        ++n;
    }
    return n;
}

}  // namespace

bool string_match(const byte *str, uint len, const byte *pstr, uint plen,
                  const string_match_params *psmp)
{
    if (psmp == nullptr)
        psmp = &string_match_params_default;
    const byte *p = pstr, *pend = pstr + plen;
    const byte *sp = str, *spend = str + len;
    const byte *pback = nullptr, *spback = nullptr;  // the last backtrack point
    bool retried = false;
    for (;;) {
        while (p < pend) {
            int ch = *p;
            if (ch == psmp->any_substring) {
                // Overwrites any earlier backtrack point. The part before this wildcard has
                // matched at its earliest position, which leaves the most string for the rest, so
                // going further back could not help.
                pback = ++p;
                spback = sp;
                continue;
            }
            if (ch == psmp->any_char) {
                if (sp == spend)
                    return false;
                ++p, ++sp;
                continue;
            }
            if (ch == psmp->quote_next) {
                if (++p == pend)
                    return true;
                ch = *p;
            }
            if (sp == spend)
                return false;
            if (match_byte(ch, *sp, psmp))
                ++p, ++sp;
            else if (pback == nullptr)
                return false;
            else {
                // Restarts the pattern after the last wildcard, letting that wildcard take one
                // more byte.
                sp = ++spback;
                p = pback;
            }
        }
        if (sp == spend)
            return true;
        // Bytes are left over: only the alignment that leaves exactly the rest
        // of the pattern for the string's tail can still match.
        if (pback == nullptr || retried)
            return false;
        retried = true;
        p = pback;
        // For "*bc" on "abcbc" the first pass stops after "abc" with two bytes left. The tail
        // length is 2, so matching resumes at offset 3 and succeeds. The tail cannot start before
        // the string, as the same part has just matched with bytes to spare.
        sp = spend - tail_length(pback, pend, psmp);
        // With the alignment fixed, a mismatch must fail at once instead of sliding on.
        pback = nullptr;
    }
}

void memflip8x8(const byte *inp, int line_size, byte *outp, int dist)
{
    // Rows as the bytes of a 64-bit word, row 0 most significant; the bit
    // matrix is transposed by swapping ever larger blocks across the diagonal.
    uint64_t x = 0;
    // All eight rows are read before any output is written, so the two blocks may overlap.
    for (int i = 0; i < 8; ++i)
        x = (x << 8) | inp[std::ptrdiff_t(i) * line_size];
    uint64_t t;
    // Each step exchanges the masked bits with those 7, 14 and 28 places higher: single bits, then
    // 2 x 2 blocks, then 4 x 4 blocks. An input of 0x01 in row 0 sets bit 56, which moves to 49,
    // 35 and 7, so output byte 7 becomes 0x80.
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    for (int k = 0; k < 8; ++k)
        outp[std::ptrdiff_t(k) * dist] = byte(x >> (8 * (7 - k)));
}

// ---- Unique ids -----------------------------------------------------------------

bool uid_equal(const qm_uid *a, const qm_uid *b)
{
    if (a->id != b->id)
        return false;
    if (a->id >= 0)
        return true;
    // Negates in unsigned arithmetic, where even the most negative id has a defined result; id -3
    // gives 3 values to compare.
    unsigned long n = 0UL - static_cast<unsigned long>(a->id);
    return n == 0 || std::memcmp(a->xvalues, b->xvalues, n * sizeof(uint32_t)) == 0;
}

// A UniqueID has no values and needs no copy. On failure puid keeps its old pointer; on success
// the former array is not freed and stays with whoever owns it.
int uid_copy(qm_uid *puid, qm_memory_t *mem, client_name_t cname)
{
    if (puid->id >= 0)
        return 0;
    unsigned long n = 0UL - static_cast<unsigned long>(puid->id);
    // Keeps both the cast to uint and the byte count n * 4 from wrapping.
    if (n > UINT_MAX / sizeof(uint32_t))
        qm_return_error(qm_error_VMerror);
    auto *values =
        reinterpret_cast<uint32_t *>(qm_alloc_byte_array(mem, uint(n), sizeof(uint32_t), cname));
    if (values == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memcpy(values, puid->xvalues, n * sizeof(uint32_t));
    puid->xvalues = values;
    return 0;
}

// ---- Rectangles -----------------------------------------------------------------

int int_rect_difference(qm_int_rect *outer, const qm_int_rect *inner, qm_int_rect *diffs)
{
    // Cuts strips off outer and shrinks it in place, so on return outer holds what was not put
    // into diffs. With outer (0,0)-(10,10) and inner (2,3)-(6,8), the strips are (0,0)-(10,3),
    // (0,8)-(10,10), (0,3)-(2,8) and (6,3)-(10,8), and outer ends as (2,3)-(6,8).
    int x0 = outer->p.x, y0 = outer->p.y, x1 = outer->q.x, y1 = outer->q.y;
    int count = 0;
    if (x0 >= x1 || y0 >= y1)
        return 0;
    if (y0 < inner->p.y) {
        // The clamp covers an outer lying wholly below inner: it is emitted whole, and y0 == y1
        // then rules out the side strips.
        int y = y1 < inner->p.y ? y1 : inner->p.y;
        diffs[count++] = {{x0, y0}, {x1, y}};
        outer->p.y = y0 = y;
    }
    if (y1 > inner->q.y) {
        int y = y0 > inner->q.y ? y0 : inner->q.y;
        diffs[count++] = {{x0, y}, {x1, y1}};
        outer->q.y = y1 = y;
    }
    if (y0 < y1) {
        if (x0 < inner->p.x) {
            int x = x1 < inner->p.x ? x1 : inner->p.x;
            diffs[count++] = {{x0, y0}, {x, y1}};
            outer->p.x = x0 = x;
        }
        if (x1 > inner->q.x) {
            int x = x0 > inner->q.x ? x0 : inner->q.x;
            diffs[count++] = {{x, y0}, {x1, y1}};
            outer->q.x = x1 = x;
        }
    }
    return count;
}

// ---- Arithmetic -----------------------------------------------------------------

int imod(int a, int m)
{
    if (m <= 0)
        return 0;
    // The remainder takes the sign of a: -7 % 3 is -1, which becomes 2.
    int r = a % m;
    return r < 0 ? r + m : r;
}

namespace {
// Subtracting as unsigned gives INT_MIN a magnitude, which int cannot hold.
unsigned uabs(int a) { return a < 0 ? 0u - unsigned(a) : unsigned(a); }
}  // namespace

int igcd(int a, int b)
{
    unsigned x = uabs(a), y = uabs(b);
    // When x is smaller than y the first round merely swaps them: 12, 18 goes through 18, 12 and
    // 12, 6 to 6, 0.
    while (y != 0) {
        unsigned r = x % y;
        x = y;
        y = r;
    }
    return int(x);
}

int idivmod(int a, int b, int m)
{
    // Extended Euclid over (a, m): u with a * u = gcd(a, m) modulo m.
    long long r0 = a, r1 = m, u0 = 1, u1 = 0;
    // Each round keeps a * u0 equal to r0 modulo m, and likewise for u1 and r1. For a = 3, m = 7
    // it ends with r0 = 1 and u0 = -2; with b = 4 the product is -8, whose residue is 6, and 3 * 6
    // = 18 is 4 modulo 7.
    while (r1 != 0) {
        long long q = r0 / r1, t;
        t = r0 - q * r1, r0 = r1, r1 = t;
        t = u0 - q * u1, u0 = u1, u1 = t;
    }
    long long g = r0 < 0 ? -r0 : r0;
    if (r0 < 0)
        u0 = -u0;
    if (g == 0 || m <= 0)
        return 0;
    // Reducing u0 first keeps both factors within 32 bits, so the product fits a long long.
    long long x = (u0 % m) * (b / g) % m;
    return imod(int(x), m);
}

int ilog2(int n)
{
    int l = 0;
    // Counts the shifts needed to reach 1: 10, 5, 2, 1 gives 3. Zero and negative values skip the
    // loop.
    while (n > 1) {
        n >>= 1;
        ++l;
    }
    return l;
}

namespace {
fixed saturate(double q)
{
    // Written as a negation so that a NaN enters this branch too and becomes 0. Range is settled
    // before the cast, which is undefined for values that do not fit.
    if (!(q > double(INT32_MIN)))
        return std::isnan(q) ? 0 : INT32_MIN;
    if (q > double(INT32_MAX))
        return INT32_MAX;
    return fixed(q);
}
}  // namespace

fixed fixed_mult_quo(fixed a, fixed b, fixed c)
{
    constexpr fixed limit = 1 << 21;
    // One factor is below 2^21 in size and the other at most 2^31, so the product stays within the
    // 53 bits a double holds exactly.
    if (b < limit || (a > -limit && a < limit))
        return saturate(std::floor(double(a) * double(b) / double(c)));
    // The double product may be inexact here; the wrapped 32-bit remainder
    // tells whether the rounded quotient came out one too high.
    double qd = std::floor((double(a) * double(b) + 2048) / double(c));
    if (!(qd >= double(INT32_MIN) && qd <= double(INT32_MAX)))
        return saturate(qd);
    fixed q = fixed(qd);
    // The true remainder is small, so its low 32 bits are enough to show its sign although both
    // products wrap.
    uint32_t rem = uint32_t(a) * uint32_t(b) - uint32_t(q) * uint32_t(c);
    return int32_t(rem) < 0 && q != INT32_MIN ? q - 1 : q;
}

double qm_sqrt(double x, const char *file, int line)
{
    if (qm_debug_c('~')) {
        errprintf_nomem("[~]sqrt(%g) at %s:%d\n", x, file, line);
        errflush_nomem();
    }
    return std::sqrt(x);
}

namespace {

// Indexed by quadrant. The library functions would not give exact zeros, since pi is rounded in a
// double.
constexpr double sines[4] = {0, 1, 0, -1};
constexpr double cosines[4] = {1, 0, -1, 0};

// The quadrant index when angle is a multiple of 90 degrees, else -1.
int exact_quadrant(double angle)
{
    double k = angle / 90;
    if (!std::isfinite(k) || std::floor(k) != k)
        return -1;
    // fmod comes before the cast so that huge angles still fit an int. The mask folds negatives:
    // -90 gives -1, then 3, hence sine -1 and cosine 0.
    return int(std::fmod(k, 4)) & 3;
}

constexpr double radians_per_degree = M_PI / 180;

}  // namespace

double qm_sin_degrees(double angle)
{
    int q = exact_quadrant(angle);
    return q >= 0 ? sines[q] : std::sin(angle * radians_per_degree);
}

double qm_cos_degrees(double angle)
{
    int q = exact_quadrant(angle);
    return q >= 0 ? cosines[q] : std::cos(angle * radians_per_degree);
}

void qm_sincos_degrees(double angle, qm_sincos_t *psincos)
{
    int q = exact_quadrant(angle);
    if (q >= 0) {
        psincos->sin = sines[q];
        psincos->cos = cosines[q];
        psincos->exact = true;
    } else {
        psincos->sin = std::sin(angle * radians_per_degree);
        psincos->cos = std::cos(angle * radians_per_degree);
        psincos->exact = false;
    }
}

int qm_atan2_degrees(double y, double x, double *pangle)
{
    // Answers the x axis exactly. It also catches a y of -0, for which atan2 would give -180
    // degrees when x is negative. *pangle is left unset for (0, 0).
    if (y == 0) {
        if (x == 0)
            return qm_log_error(qm_error_undefinedresult, __FILE__, __LINE__);
        *pangle = x < 0 ? 180 : 0;
        return 0;
    }
    double angle = std::atan2(y, x) / radians_per_degree;
    *pangle = angle < 0 ? angle + 360 : angle;
    return 0;
}

bool qx_intersect_small_bars(fixed x0, fixed y0, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3,
                             fixed y3, fixed *ry, int *ey)
{
    // Differences of 32-bit values need 33 bits and their products 66, so the
    // arithmetic is done in 128 bits; for the small bars callers pass, every
    // value fits the 64 bits it is meant to have.
    typedef __int128 wide;
    auto same = [](fixed ax, fixed ay, fixed bx, fixed by) { return ax == bx && ay == by; };
    if (same(x0, y0, x1, y1) || same(x0, y0, x2, y2) || same(x0, y0, x3, y3) ||
        same(x1, y1, x2, y2) || same(x1, y1, x3, y3) || same(x2, y2, x3, y3))
        return false;
    // Everything is taken relative to (x0, y0), which drops that point from the formulas; y0 is
    // added back only in the result.
    wide d1x = wide(x1) - x0, d1y = wide(y1) - y0;
    wide d2x = wide(x2) - x0, d2y = wide(y2) - y0;
    wide d3x = wide(x3) - x0, d3y = wide(y3) - y0;
    auto side = [](wide a, wide b) { return a > b ? 1 : a < b ? -1 : 0; };
    // The sign of a cross product tells on which side of the first bar an end of the second lies,
    // 0 meaning on its line.
    int s2 = side(d1x * d2y, d1y * d2x);
    int s3 = side(d1x * d3y, d1y * d3x);
    // Handles an end point lying on the first bar's line: the crossing is that point, so y is
    // exact and *ey is 0.
    auto on_bar = [&](wide dx, wide dy, fixed y) {
        if (dx >= 0 && dx <= d1x && dy >= 0 && dy <= d1y) {
            *ry = y;
            *ey = 0;
            return true;
        }
        return false;
    };
    // Both signs being 0 means all four points are collinear, which does not count as a crossing.
    if (s2 == 0)
        return s3 != 0 && on_bar(d2x, d2y, y2);
    if (s3 == 0)
        return on_bar(d3x, d3y, y3);
    if (s2 == s3)
        return false;
    wide d23x = d3x - d2x, d23y = d3y - d2y;
    // The crossing's relative y is d1y * mul / det. For (0,0)-(4,4) and (0,3)-(3,0), det is -24
    // and num -36; after the sign flip 36 / 24 gives iy = 1 with a remainder, so *ry is 1 and *ey
    // is 1 for the true height 1.5.
    wide det = d1x * d23y - d1y * d23x;
    wide mul = d2x * d23y - d2y * d23x;
    wide num = d1y * mul;
    if (det < 0) {
        det = -det;
        num = -num;
    }
    // det is positive here: the points lie on opposite sides of the bar.
    wide iy = num / det;
    if (iy * det > num)
        --iy;  // round towards minus infinity
    if (iy < INT32_MIN || iy > INT32_MAX)
        return false;
    if (d1y > 0 ? (iy < 0 || iy >= d1y) : (iy <= d1y || iy > 0))
        return false;
    wide lo = d2y < d3y ? d2y : d3y, hi = d2y < d3y ? d3y : d2y;
    if (!(lo < iy && iy < hi))
        return false;
    *ry = fixed(wide(y0) + iy);
    *ey = iy * det < num ? 1 : 0;
    return true;
}
