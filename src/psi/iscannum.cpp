// The number scanner.
#include "psi/iscannum.h"

#include <cstdint>

#include "base/errors.h"
#include "psi/iscan_chars.h"

namespace {

// Both tables are indexed by an exponent from 0 to 6. The scaling loops bring larger exponents
// into that range before they index, and the short-fraction path checks for it.
const float powers_10[7] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f};
const double neg_powers_10[7] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6};

constexpr double max_single = 3.4028234663852886e38;

inline int digit_value(byte c) { return scan_char_decoder[c]; }
inline bool is_decimal(byte c) { return c >= '0' && c <= '9'; }

// The real result, range-checked.
int make_real_checked(ref *pref, double v)
{
    // Written as a negated in-range test so that a NaN, which fails both comparisons, is rejected
    // too. An infinity left by an overflowing accumulation ends here as well.
    if (!(v <= max_single && v >= -max_single))
        return qm_error_limitcheck;
    make_real(pref, static_cast<float>(v));
    return 0;
}

// A radix number base#digits from sp (just past the '#').
int scan_radix(const byte *sp, const byte *end, unsigned base, ref *pref, const byte **psp)
{
    // With nothing after the '#', as in "16#", the result is the integer 0 and `*psp` is left
    // untouched.
    if (sp >= end) {
        make_int(pref, 0);
        return 0;
    }
    uint32_t value = 0;
    // A non-zero shift marks a base that is a power of two. Other bases keep 0 and take the
    // multiplying path.
    int shift = 0;
    switch (base) {
    case 2:
        shift = 1;
        break;
    case 4:
        shift = 2;
        break;
    case 8:
        shift = 3;
        break;
    case 16:
        shift = 4;
        break;
    case 32:
        shift = 5;
        break;
    default:
        break;
    }
    while (sp < end) {
        const byte c = *sp++;
        const int d = digit_value(c);
        if (d >= int(base)) {
            // The byte that stopped the number (with no digits the caller
            // makes a name of the text).
            make_int(pref, static_cast<int32_t>(value));
            *psp = sp;
            return 1;
        }
        if (shift != 0) {
            // The bits about to be shifted out must be zero. 16#FFFFFFFF passes, while a ninth
            // significant hex digit finds the top four bits in use and gives limitcheck.
            if ((value >> (32 - shift)) != 0)
                return qm_error_limitcheck;
            value = (value << shift) | uint32_t(d);
        } else {
            // The product is formed in 64 bits so that overflow past 32 bits can be seen before
            // the value is narrowed.
            const uint64_t v = uint64_t(value) * base + unsigned(d);
            if (v > 0xffffffffu)
                return qm_error_limitcheck;
            value = static_cast<uint32_t>(v);
        }
    }
    // The 32 bits are stored as they are, so 16#FFFFFFFF becomes the integer -1.
    make_int(pref, static_cast<int32_t>(value));
    return 0;
}

}  // namespace

// Digits gather in `uval` as an integer and move to `dval` once they no longer fit. `scale` counts
// the decimal places, and an exponent is added to it. The sections are linked by gotos, and each
// expects `sp` just past the byte that led to it, with `c` holding that byte or -1 at the end.
int scan_number(const byte *str, const byte *end, int sign, ref *pref, const byte **psp,
                int options)
{
    const byte *sp = str;
    int code = 0;
    if (sp >= end)
        return qm_error_syntaxerror;

    uint32_t uval = 0;  // integer accumulation
    double dval = 0;    // real accumulation once uval cannot hold the value
    bool real_acc = false;
    int scale = 0;  // decimal exponent of the mantissa
    int c;

    c = *sp++;
    if (c == '.') {
        // A leading '.' needs a digit after it, so "." and ".e5" are not numbers. "5." is
        // accepted, because it reaches the fraction through the switch below.
        if (sp >= end || !is_decimal(*sp))
            return qm_error_syntaxerror;
        goto fraction;
    }
    if (!is_decimal(byte(c)))
        return qm_error_syntaxerror;

    // Integer part.
    {
        // The unsigned option widens the range only when there is no minus sign. 4294967295 then
        // stays an integer and is stored with the same 32 bits.
        const uint32_t limit = ((options & scan_opt_PDFScanUnsigned) && sign >= 0) ? 0xffffffffu
                                                                                   : 0x7fffffffu;
        uval = uint32_t(c - '0');
        for (;;) {
            if (sp >= end) {
                c = -1;
                break;
            }
            c = *sp++;
            if (!is_decimal(byte(c)))
                break;
            const unsigned d = unsigned(c - '0');
            if (real_acc) {
                dval = dval * 10 + d;
                continue;
            }
            // Compared in 64 bits, before `uval` changes. 2147483647 equals the signed limit and
            // stays an integer; 2147483648 goes over to the real accumulator.
            if (uint64_t(uval) * 10 + d > limit) {
                // -2147483648 is an integer when nothing follows that could
                // continue the number.
                if (sign < 0 && uval == 214748364 && d == 8) {
                    const int next = sp < end ? *sp : -1;
                    if (!(next >= '0' && next <= '9') && next != '.' && next != 'E' &&
                        next != 'e') {
                        make_int(pref, INT32_MIN);
                        if (next < 0)
                            return 0;
                        *psp = sp + 1;
                        return 1;
                    }
                }
                real_acc = true;
                dval = double(uval) * 10 + d;
                continue;
            }
            uval = uval * 10 + d;
        }
    }
    switch (c) {
    case -1:
        if (real_acc)
            return make_real_checked(pref, sign < 0 ? -dval : dval);
        make_int(pref, sign < 0 ? static_cast<int32_t>(0u - uval) : static_cast<int32_t>(uval));
        return 0;
    case 'E':
    case 'e':
        // The exponent code works on `dval`, so an integer mantissa is moved there first. "1e3" is
        // therefore a real even though its value is whole.
        if (!real_acc) {
            real_acc = true;
            dval = uval;
        }
        goto exponent;
    case '#':
        // The base is the plain integer read so far, from 2 to 36. "1#0", "37#0" and "-16#F" are
        // syntax errors.
        if (real_acc || sign != 0 || uval < 2 || uval > 36)
            return qm_error_syntaxerror;
        return scan_radix(sp, end, uval, pref, psp);
    case '.':
        goto fraction;
    default:
        *psp = sp;
        if (real_acc) {
            code = make_real_checked(pref, sign < 0 ? -dval : dval);
            return code < 0 ? code : 1;
        }
        // Negating in unsigned arithmetic avoids signed overflow. A `uval` of 5 with a minus sign
        // gives -5.
        make_int(pref, sign < 0 ? static_cast<int32_t>(0u - uval) : static_cast<int32_t>(uval));
        return 1;
    }

fraction:
    // sp is at the first byte after the '.'.
    for (;;) {
        if (sp >= end) {
            c = -1;
            break;
        }
        c = *sp++;
        if (!is_decimal(byte(c)))
            break;
        const unsigned d = unsigned(c - '0');
        // Fraction digits extend the same mantissa: "3.14" leaves `uval` 314 and `scale` -2. The
        // integer is kept as long as it fits in 31 bits.
        if (!real_acc && uint64_t(uval) * 10 + d < 0x80000000u) {
            uval = uval * 10 + d;
        } else {
            if (!real_acc) {
                real_acc = true;
                dval = uval;
            }
            dval = dval * 10 + d;
        }
        --scale;
    }
    if (c == '-' && (options & scan_opt_PDFScanInvNum)) {
        // "0.5-3": the minus and the digits after it are dropped.
        for (;;) {
            if (sp >= end) {
                c = -1;
                break;
            }
            c = *sp++;
            if (!is_decimal(byte(c)))
                break;
        }
    }
    if (!real_acc)
        dval = uval;
    // With at most six decimals and no exponent, one table multiplication is enough: 314 * 1e-2
    // for "3.14".
    if (c != 'E' && c != 'e' && scale >= -6) {
        const double v = (sign < 0 ? -dval : dval) * neg_powers_10[-scale];
        code = make_real_checked(pref, v);
        if (code < 0)
            return code;
        if (c < 0)
            return 0;
        *psp = sp;
        return 1;
    }
    if (c != 'E' && c != 'e')
        goto scaling;

exponent : {
    int esign = 1;
    // At least one digit must follow the 'E' and its optional sign, so "1e" and "1e+" are syntax
    // errors.
    if (sp >= end)
        return qm_error_syntaxerror;
    c = *sp++;
    if (c == '+' || c == '-') {
        esign = c == '-' ? -1 : 1;
        if (sp >= end)
            return qm_error_syntaxerror;
        c = *sp++;
    }
    if (!is_decimal(byte(c)))
        return qm_error_syntaxerror;
    int e = c - '0';
    for (;;) {
        if (sp >= end) {
            c = -1;
            break;
        }
        c = *sp++;
        if (!is_decimal(byte(c)))
            break;
        // Tested before the next digit is appended, so `e` can reach 999 and no more. Leading
        // zeros do not count towards this.
        if (e > 99)
            return qm_error_limitcheck;
        e = e * 10 + (c - '0');
    }
    // The decimals already counted are combined with the exponent: "1.5e3" has mantissa 15 and
    // scale -1 + 3 = 2, which gives 1500.
    scale += esign * e;
}

scaling : {
    double v = dval;
    if (scale > 0) {
        // Steps of 1e6 leave a remainder the table covers: scale 8 is one step and then 1e2. The
        // range is checked only after scaling, so a long mantissa with a negative exponent may
        // still fit.
        while (scale > 6) {
            v *= 1e6;
            scale -= 6;
        }
        v *= powers_10[scale];
    } else if (scale < 0) {
        while (scale < -6) {
            v /= 1e6;
            scale += 6;
        }
        v /= powers_10[-scale];
    }
    code = make_real_checked(pref, sign < 0 ? -v : v);
    if (code < 0)
        return code;
    if (c < 0)
        return 0;
    *psp = sp;
    return 1;
}
}
