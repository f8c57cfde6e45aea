// Ref-level tables and small routines.
#include "psi/ref.h"

#include "base/errors.h"

namespace {

// Builds at compile time the property byte for every 6-bit type code, read by the inline tests in
// ref.h, and supplies the loops that fill or check runs of refs.
constexpr uint8_t A = rtype_uses_access;
constexpr uint8_t S = rtype_uses_size;
constexpr uint8_t N = rtype_is_null;

constexpr auto make_properties()
{
    // Zeroed first, so types not set below, such as t_integer, use neither access nor size.
    struct table {
        uint8_t p[64];
    } t{};
    t.p[t_dictionary] = A;
    t.p[t_file] = A | S;
    t.p[t_array] = A | S;
    t.p[t_mixedarray] = A | S;
    t.p[t_shortarray] = A | S;
    t.p[t_unused_array_] = A | S;
    t.p[t_astruct] = A;
    t.p[t_name] = S;
    t.p[t_null] = N;
    t.p[t_operator] = S;
    t.p[t_string] = A | S;
    t.p[t_device] = A;
    t.p[t_oparray] = S;
    // Special operators (21 to 30) use the size field as t_operator does; going on to 63 covers
    // the rest of the type field.
    for (unsigned i = t_next_index; i < 64; ++i)
        t.p[i] = S;
    return t;
}
constexpr auto properties = make_properties();

}  // namespace

const uint8_t ref_type_properties[64] = {
#define P(i) properties.p[i]
    P(0),  P(1),  P(2),  P(3),  P(4),  P(5),  P(6),  P(7),  P(8),  P(9),  P(10), P(11), P(12),
    P(13), P(14), P(15), P(16), P(17), P(18), P(19), P(20), P(21), P(22), P(23), P(24), P(25),
    P(26), P(27), P(28), P(29), P(30), P(31), P(32), P(33), P(34), P(35), P(36), P(37), P(38),
    P(39), P(40), P(41), P(42), P(43), P(44), P(45), P(46), P(47), P(48), P(49), P(50), P(51),
    P(52), P(53), P(54), P(55), P(56), P(57), P(58), P(59), P(60), P(61), P(62), P(63),
#undef P
};

// The order must follow ref_type. Codes from 21 up have no entry, so map them with r_btype first:
// 25 becomes 15, "oper".
const char *const type_strings[t_next_index] = {
    "INVL", "bool", "dict", "file", "arry", "mpry", "spry", "u?ry", "STRC", "ASTR", "font",
    "int ", "mark", "name", "null", "oper", "real", "save", "str ", "devc", "opry",
};

void refset_null_new(ref *to, unsigned n, unsigned new_mask)
{
    for (unsigned i = 0; i < n; ++i)
        make_null_new(to + i, new_mask);
}

// Narrowing to float can round: 16777217.0 is stored as 16777216.
void make_reals(ref *to, const double *from, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        make_real(to + i, static_cast<float>(from[i]));
}

void make_floats(ref *to, const float *from, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        make_real(to + i, from[i]);
}

int refs_check_space(const ref *refs, unsigned n, unsigned space)
{
    // A local ref (0x0c) fails against global space (0x08); one from make_int has space 0 and
    // passes.
    for (unsigned i = 0; i < n; ++i)
        if (!r_space_ok(refs + i, space))
            qm_return_error(qm_error_invalidaccess);
    return 0;
}
