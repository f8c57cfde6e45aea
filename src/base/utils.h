// Small shared services: notification lists, byte and string utilities, unique
// ids, rectangle difference, and integer and angle arithmetic whose exact
// rounding other layers rely on.
#pragma once

#include "base/fixed_type.h"
#include "base/memory.h"

#include <cstdint>

// ---- Notification lists -------------------------------------------------------

// Called with the registration's data and the event; returns 0 or an error.
typedef int (*qm_notify_proc_t)(void *proc_data, void *event_data);

struct qm_notify_registration_t {
    qm_notify_proc_t proc;
    void *proc_data;
    qm_notify_registration_t *next;
};
struct qm_notify_list_t {
    qm_memory_t *memory;  // where the registrations are allocated
    qm_notify_registration_t *first;
};
extern const qm_memory_struct_type_t st_qm_notify_list;
extern const qm_memory_struct_type_t st_qm_notify_registration;

void qm_notify_init(qm_notify_list_t *nlist, qm_memory_t *mem);
// Adds a registration at the head, so the newest is called first. 0 or VMerror.
int qm_notify_register(qm_notify_list_t *nlist, qm_notify_proc_t proc, void *proc_data);
// Removes every registration of proc whose data is proc_data (any data when
// NULL), calling unreg_proc with its data first. True when any was removed.
bool qm_notify_unregister_calling(qm_notify_list_t *nlist, qm_notify_proc_t proc, void *proc_data,
                                  void (*unreg_proc)(void *pdata));
bool qm_notify_unregister(qm_notify_list_t *nlist, qm_notify_proc_t proc, void *proc_data);
// Calls every registration; a procedure may unregister itself. Returns 0 or
// the first negative result, after calling them all.
int qm_notify_all(qm_notify_list_t *nlist, void *event_data);
// Frees every registration.
void qm_notify_release(qm_notify_list_t *nlist);

// ---- Bytes and strings ----------------------------------------------------------

// Compares unsigned bytes over the common length; then the shorter is less.
int bytes_compare(const byte *s1, uint len1, const byte *s2, uint len2);

struct string_match_params {
    int any_substring;  // matches any run of bytes, '*'
    int any_char;       // matches any one byte, '?'
    int quote_next;     // makes the next pattern byte literal, '\\'
    bool ignore_case;   // A-Z match a-z
    bool slash_equiv;   // '/' and '\\' match each other
};
extern const string_match_params string_match_params_default;

// The PostScript wildcard match of a whole string against a pattern; NULL
// parameters select the defaults.
bool string_match(const byte *str, uint len, const byte *pstr, uint plen,
                  const string_match_params *psmp);

// The unsigned 32-bit value of four bytes, most significant first.
inline uint32_t get_u32_msb(const byte *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Transposes an 8 x 8 bit block: input bytes line_size apart, output bytes
// dist apart; output byte k holds bit 7 - k of each input byte, input byte i
// in bit 7 - i.
void memflip8x8(const byte *inp, int line_size, byte *outp, int dist);

// ---- Unique ids -----------------------------------------------------------------

// id >= 0 is a UniqueID; id = -n is an XUID of the n values at xvalues.
struct qm_uid {
    long id;
    uint32_t *xvalues;
};
inline constexpr long no_UniqueID = 0x7fffffff;

bool uid_equal(const qm_uid *a, const qm_uid *b);
// Gives an XUID its own copy of its values; 0 or VMerror.
int uid_copy(qm_uid *puid, qm_memory_t *mem, client_name_t cname);

// ---- Rectangles -----------------------------------------------------------------

struct qm_int_point {
    int x, y;
};
struct qm_int_rect {
    qm_int_point p, q;
};

// Splits the part of outer outside inner into at most 4 rectangles: below,
// above, then left and right within the remaining height. Returns the count.
int int_rect_difference(qm_int_rect *outer, const qm_int_rect *inner, qm_int_rect *diffs);

// ---- Arithmetic -----------------------------------------------------------------

// a modulo m in 0 .. m - 1, also for negative a; 0 when m <= 0.
int imod(int a, int m);
// Greatest common divisor of |a| and |b|; igcd(0, x) = |x|.
int igcd(int a, int b);
// x with a * x = b modulo m; gcd(a, m) must divide b.
int idivmod(int a, int b, int m);
// floor(log2 n) for n >= 2, else 0.
int ilog2(int n);
// floor(a * b / c), exact also when a * b does not fit in 32 bits; b is not
// negative and c is not 0. A quotient beyond 32 bits saturates.
fixed fixed_mult_quo(fixed a, fixed b, fixed c);

// v as a fraction within [0, 1] (an alpha, say), in single precision: below
// 0 is 0, above 1 is 1; a NaN, and -0, are 0 (a NaN from a job or damaged
// band data must not reach the blending arithmetic).
inline float qm_clamp_unit(double v) { return !(v > 0) ? 0.0f : v > 1 ? 1.0f : (float)v; }

// Square root; traced with the '~' debug flag.
double qm_sqrt(double x, const char *file, int line);

struct qm_sincos_t {
    double sin, cos;
    bool exact;  // the angle is a multiple of 90 degrees
};
// Sine and cosine of degrees, exactly 0, 1 or -1 at multiples of 90.
double qm_sin_degrees(double angle);
double qm_cos_degrees(double angle);
void qm_sincos_degrees(double angle, qm_sincos_t *psincos);
// The angle of (x, y) in degrees, 0 <= result < 360; undefinedresult for (0, 0).
int qm_atan2_degrees(double y, double x, double *pangle);

// Whether the segments (x0, y0)-(x1, y1) and (x2, y2)-(x3, y3) cross, in exact
// integer arithmetic. On a crossing *ry gets its y rounded down and *ey is 1
// when the exact crossing lies above it. Degenerate segments and shared end
// points give false.
bool qx_intersect_small_bars(fixed x0, fixed y0, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3,
                             fixed y3, fixed *ry, int *ey);
