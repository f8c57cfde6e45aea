// The number scanner: integer/real boundary, radix numbers, exponents and the
// PDF relaxations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "psi/iscannum.h"

namespace {

// One row of the table. For a negative code the rest of the row is ignored, so those rows carry 0
// for type and value.
struct num_case {
    const char *text;
    int options;
    int code;  // scan_number's result
    int type;  // t_integer or t_real when code >= 0
    double value;
    // Counted from the start of the text, sign included: "-2147483648)" has eleven characters
    // before the bracket, which makes 12. Rows with another code keep -1 and are not compared.
    int stop = -1;  // for code 1: bytes up to and including the stopping byte
};

// Scans text, taking a leading sign off as the token scanner does.
int scan(const std::string &text, int options, ref *r, int *stop)
{
    const byte *p = reinterpret_cast<const byte *>(text.data());
    const byte *end = p + text.size();
    int sign = 0;
    // The sign has three states, because an explicit plus is not the same as none: "16#FF" gives
    // 255 but "+16#FF" is a syntax error. The scanner itself starts after the sign.
    if (p < end && (*p == '+' || *p == '-')) {
        sign = *p == '-' ? -1 : 1;
        ++p;
    }
    // Stays null if the scanner sets no stop position, and the caller then gets -1.
    const byte *sp = nullptr;
    const int code = scan_number(p, end, sign, r, &sp, options);
    *stop = sp ? int(sp - reinterpret_cast<const byte *>(text.data())) : -1;
    return code;
}

}  // namespace

TEST(ScanNumber, Table)
{
    const int U = scan_opt_PDFScanUnsigned, I = scan_opt_PDFScanInvNum;
    const int S = qm_error_syntaxerror, L = qm_error_limitcheck;
    // Rows sit in pairs around each limit. 2147483647 is still an integer and 2147483648 turns
    // real; with U, and in radix numbers, the full 32-bit range is kept as a bit pattern, so
    // 4294967295 reads back as -1. In "8#9" the digit 9 is outside the base, so the scan stops at
    // byte 3 with the value 0.
    const num_case cases[] = {
        {"0", 0, 0, t_integer, 0},
        {"123", 0, 0, t_integer, 123},
        {"2147483647", 0, 0, t_integer, 2147483647.0},
        {"2147483648", 0, 0, t_real, 2147483648.0},
        {"-2147483648", 0, 0, t_integer, -2147483648.0},
        {"-2147483649", 0, 0, t_real, -2147483649.0},
        {"-2147483648.5", 0, 0, t_real, -2147483648.5},
        {"-21474836480", 0, 0, t_real, -21474836480.0},
        {"-2147483648)", 0, 1, t_integer, -2147483648.0, 12},
        {"4294967295", U, 0, t_integer, -1},
        {"+4294967295", U, 0, t_integer, -1},
        {"-4", U, 0, t_integer, -4},
        {"4294967295", 0, 0, t_real, 4294967295.0},
        {"4294967296", U, 0, t_real, 4294967296.0},
        {"16#FF", 0, 0, t_integer, 255},
        {"16#ff", 0, 0, t_integer, 255},
        {"2#1010", 0, 0, t_integer, 10},
        {"36#Z", 0, 0, t_integer, 35},
        {"16#FFFFFFFF", 0, 0, t_integer, -1},
        {"16#100000000", 0, L, 0, 0},
        {"10#4294967295", 0, 0, t_integer, -1},
        {"10#4294967296", 0, L, 0, 0},
        {"37#1", 0, S, 0, 0},
        {"1#0", 0, S, 0, 0},
        {"+16#FF", 0, S, 0, 0},
        {"8#9", 0, 1, t_integer, 0, 3},
        {"16#", 0, 0, t_integer, 0},
        {"1.", 0, 0, t_real, 1.0},
        {".5", 0, 0, t_real, 0.5},
        {"-.5", 0, 0, t_real, -0.5},
        {"3.25", 0, 0, t_real, 3.25},
        {".", 0, S, 0, 0},
        {"1e", 0, S, 0, 0},
        {"1e+", 0, S, 0, 0},
        {"1.5e3", 0, 0, t_real, 1500},
        {"1E-2", 0, 0, t_real, 0.01},
        {"12345678901234567890", 0, 0, t_real, 12345678901234567890.0},
        {"0.000000001", 0, 0, t_real, 1e-9},
        {"1e38", 0, 0, t_real, 1e38},
        {"1e39", 0, L, 0, 0},
        {"-1e39", 0, L, 0, 0},
        {"1e-50", 0, 0, t_real, 0.0},
        {"1e0100", 0, L, 0, 0},
        {"1e1000", 0, L, 0, 0},
        {"999999999999999999999999999999999999999999999999999999999999", 0, L, 0, 0},
        {"0.5-3", I, 0, t_real, 0.5},
        {"0.5-3", 0, 1, t_real, 0.5, 4},
        {"1-2", I, 1, t_integer, 1, 2},
        {"12abc", 0, 1, t_integer, 12, 3},
        {"123 ", 0, 1, t_integer, 123, 4},
        {"1.5)", 0, 1, t_real, 1.5, 4},
        {"abc", 0, S, 0, 0},
        {"", 0, S, 0, 0},
    };
    for (const num_case &c : cases) {
        ref r;
        make_null(&r);
        int stop;
        const int code = scan(c.text, c.options, &r, &stop);
        EXPECT_EQ(code, c.code) << c.text;
        // There is no number to inspect on an error. If only one of the two codes is negative, the
        // comparison above has already failed the row.
        if (code < 0 || c.code < 0)
            continue;
        EXPECT_EQ(int(r_type(&r)), c.type) << c.text;
        // The low eight bits of type_attrs must be clear, whichever type the number got.
        EXPECT_EQ(r.type_attrs & 0xff, 0) << c.text;
        if (c.type == t_integer) {
            EXPECT_EQ(r.value.intval, static_cast<int32_t>(static_cast<int64_t>(c.value)))
                << c.text;
        } else {
            // Reals are stored as float, so the expected double is narrowed in the same way before
            // an exact comparison.
            EXPECT_EQ(r.value.realval, static_cast<float>(c.value)) << c.text;
        }
        if (c.code == 1) {
            EXPECT_EQ(stop, c.stop) << c.text;
        }
    }
}

TEST(ScanNumber, LongFractionsStayAccurate)
{
    // Many fraction digits move the mantissa to double precision.
    ref r;
    int stop;
    ASSERT_EQ(scan("3.14159265358979323846", 0, &r, &stop), 0);
    EXPECT_FLOAT_EQ(r.value.realval, 3.14159265f);
    // Seven fraction digits and an exponent act together: 0.1234567 times 100 is 12.34567.
    ASSERT_EQ(scan("0.1234567e2", 0, &r, &stop), 0);
    EXPECT_FLOAT_EQ(r.value.realval, 12.34567f);
}
