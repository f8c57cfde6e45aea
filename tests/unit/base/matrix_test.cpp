/*
 * Checks affine matrix arithmetic, its fixed-point forms and its compact byte encoding against
 * worked values. A point maps as x' = x*xx + y*yx + tx and y' = x*xy + y*yy + ty, and the expected
 * numbers follow from that. Outputs are often preloaded with 9 or 7, so that a failing call which
 * writes to them shows up. The stream tests compare the written bytes with those of the direct
 * encoder and then read them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/errors.h"
#include "base/matrix.h"

static qm_matrix M(float a, float b, float c, float d, float e, float f)
{
    return qm_matrix{a, b, c, d, e, f};
}

// Compares exactly, with no tolerance. EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of a
// zero is not checked here.
static void expect_matrix(const qm_matrix &m, const qm_matrix &want, const char *what)
{
    EXPECT_EQ(m.xx, want.xx) << what;
    EXPECT_EQ(m.xy, want.xy) << what;
    EXPECT_EQ(m.yx, want.yx) << what;
    EXPECT_EQ(m.yy, want.yy) << what;
    EXPECT_EQ(m.tx, want.tx) << what;
    EXPECT_EQ(m.ty, want.ty) << what;
}

TEST(Matrix, InvertGivesTheInverseOrLeavesTheOutputAlone)
{
    // The first two rows are purely diagonal and purely anti-diagonal, the third is neither. In
    // the second, yx = 1/2 and tx = -(6 * 0.5) = -3. The last two are singular, one with yy = 0
    // and one with 1*4 - 2*2 = 0.
    struct {
        qm_matrix m;
        int code;
        qm_matrix want;
    } cases[] = {
        {M(2, 0, 0, 4, 10, 20), 0, M(0.5, 0, 0, 0.25, -5, -5)},
        {M(0, 2, 4, 0, 8, 6), 0, M(0, 0.25, 0.5, 0, -3, -2)},
        {M(1, 1, 1, -1, 0, 0), 0, M(0.5, 0.5, 0.5, -0.5, 0, 0)},
        {M(2, 0, 0, 0, 0, 0), qm_error_undefinedresult, M(9, 9, 9, 9, 9, 9)},
        {M(1, 2, 2, 4, 5, 6), qm_error_undefinedresult, M(9, 9, 9, 9, 9, 9)},
    };
    for (auto &c : cases) {
        qm_matrix out = M(9, 9, 9, 9, 9, 9);
        EXPECT_EQ(qm_matrix_invert(&c.m, &out), c.code);
        expect_matrix(out, c.want, "invert");
        qm_matrix_double d = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(qm_matrix_invert_to_double(&c.m, &d), c.code);
        EXPECT_EQ((float)d.xx, c.want.xx);
        EXPECT_EQ((float)d.ty, c.want.ty);
    }
    qm_matrix m = M(2, 0, 0, 4, 10, 20);
    EXPECT_EQ(qm_matrix_invert(&m, &m), 0);
    expect_matrix(m, M(0.5, 0, 0, 0.25, -5, -5), "in place");
}

TEST(Matrix, MultiplyAppliesTheFirstOperandFirst)
{
    // For t then s the offset is scaled as well: (10, 20) becomes (20, 60). For s then t it stays
    // (10, 20).
    qm_matrix t = M(1, 0, 0, 1, 10, 20), s = M(2, 0, 0, 3, 0, 0), r = M(0, 1, -1, 0, 0, 0);
    struct {
        qm_matrix a, b, want;
    } cases[] = {
        {t, s, M(2, 0, 0, 3, 20, 60)},
        {s, t, M(2, 0, 0, 3, 10, 20)},
        {t, r, M(0, 1, -1, 0, -20, 10)},
        {r, s, M(0, 3, -2, 0, 0, 0)},
        {M(1, 2, 3, 4, 5, 6), M(1, 2, 3, 4, 5, 6), M(7, 10, 15, 22, 28, 40)},
    };
    for (auto &c : cases) {
        qm_matrix out;
        qm_matrix_multiply(&c.a, &c.b, &out);
        expect_matrix(out, c.want, "multiply");
        qm_matrix a = c.a;
        // With the output over the first operand, old elements must be read before they are
        // overwritten: the new xx and the new xy both need the old pair.
        qm_matrix_multiply(&a, &c.b, &a);
        expect_matrix(a, c.want, "aliasing the first operand");
        qm_matrix_double da = {c.a.xx, c.a.xy, c.a.yx, c.a.yy, c.a.tx, c.a.ty}, dout;
        qm_matrix_multiply_double(&da, &c.b, &dout);
        EXPECT_EQ(dout.tx, c.want.tx);
        EXPECT_EQ(dout.yx, c.want.yx);
    }
}

TEST(Matrix, ModifiersAndExactRotation)
{
    qm_matrix m;
    // Multiples of 90 degrees must give exact zeros and ones; a plain floating-point cosine of
    // pi/2 leaves a tiny nonzero value.
    qm_make_rotation(90, &m);
    expect_matrix(m, M(0, 1, -1, 0, 0, 0), "rotation 90");
    qm_make_rotation(-270, &m);
    expect_matrix(m, M(0, 1, -1, 0, 0, 0), "rotation -270");
    qm_make_rotation(180, &m);
    expect_matrix(m, M(-1, 0, -0.0f, -1, 0, 0), "rotation 180");
    m = M(2, 0, 0, 3, 1, 1);
    // The offset goes through the current matrix first: tx = 10*2 + 1 = 21 and ty = 20*3 + 1 = 61.
    qm_matrix_translate(&m, 10, 20, &m);
    expect_matrix(m, M(2, 0, 0, 3, 21, 61), "translate");
    // The scale acts ahead of the existing transform, so it multiplies xx and xy by 2, yx and yy
    // by -1, and leaves tx and ty alone.
    qm_matrix_scale(&m, 2, -1, &m);
    expect_matrix(m, M(4, 0, 0, -3, 21, 61), "scale");
    qm_matrix_rotate(&m, 90, &m);
    expect_matrix(m, M(0, -3, -4, 0, 21, 61), "rotate");
}

TEST(Matrix, PointAndDistanceTransforms)
{
    qm_matrix anti = M(0, 2, 3, 0, 10, 20);
    qm_point p;
    EXPECT_EQ(qm_point_transform(5, 7, &anti, &p), 0);
    EXPECT_EQ(p.x, 31);
    EXPECT_EQ(p.y, 30);
    EXPECT_EQ(qm_point_transform_inverse(31, 30, &anti, &p), 0);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 7);
    EXPECT_EQ(qm_distance_transform_inverse(3, 4, &anti, &p), 0);
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 1);
    qm_matrix general = M(1, 1, -1, 1, 0, 0);
    EXPECT_EQ(qm_point_transform_inverse(0, 2, &general, &p), 0);
    EXPECT_NEAR(p.x, 1, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    EXPECT_EQ(qm_distance_transform_inverse(0, 2, &general, &p), 0);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
    // The sum is formed in single precision before the translation is added.
    qm_matrix big = M(1, 0, 0, 1, 16777216.0f, 0);
    EXPECT_EQ(qm_point_transform(1, 0, &big, &p), 0);
    // 16777216 is 2^24, from where floats are 2 apart, so the added 1 is lost; a sum in double
    // would give 16777217.
    EXPECT_EQ(p.x, 16777216.0);

    qm_matrix singular = M(1, 2, 2, 4, 0, 0), zero_diag = M(0, 0, 0, 1, 0, 0);
    qm_matrix zero_anti = M(0, 0, 1, 0, 0, 0);
    for (const qm_matrix *m : {&singular, &zero_diag, &zero_anti}) {
        p = {7, 7};
        EXPECT_EQ(qm_point_transform_inverse(1, 1, m, &p), qm_error_undefinedresult);
        EXPECT_EQ(qm_distance_transform_inverse(1, 1, m, &p), qm_error_undefinedresult);
        EXPECT_EQ(p.x, 7);
        EXPECT_EQ(p.y, 7);
    }
}

TEST(Matrix, BoundingBoxTransforms)
{
    qm_rect r = {{0, 0}, {10, 20}}, out;
    // Here x' = 5 - y and y' = 5 + x, so y = 20 gives the left edge -15 and y = 0 the right edge
    // 5. The corners must be put back in order for p to stay the lower one.
    qm_matrix rot = M(0, 1, -1, 0, 5, 5);
    EXPECT_EQ(qm_bbox_transform(&r, &rot, &out), 0);
    EXPECT_EQ(out.p.x, -15);
    EXPECT_EQ(out.p.y, 5);
    EXPECT_EQ(out.q.x, 5);
    EXPECT_EQ(out.q.y, 15);
    EXPECT_EQ(qm_bbox_transform_inverse(&out, &rot, &out), 0);
    EXPECT_EQ(out.p.x, 0);
    EXPECT_EQ(out.q.y, 20);
    qm_matrix singular = M(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(qm_bbox_transform_inverse(&r, &singular, &out), qm_error_undefinedresult);
}

TEST(MatrixFixed, TranslationOnTheGrid)
{
    qm_matrix_fixed mf;
    // Fixed values have 256 steps per unit. 0.3 * 256 = 76.8 is cut to 76 and -76.8 to -76, toward
    // zero. The float tx is then replaced by 76/256 = 0.296875, which keeps both forms in step.
    qm_matrix m = M(1, 0, 0, 1, 0.3f, -0.3f);
    qm_matrix_fixed_from_matrix(&mf, &m);
    EXPECT_EQ(mf.txy_fixed_valid, 1);
    EXPECT_EQ(mf.tx_fixed, 76);
    EXPECT_EQ(mf.tx, 0.296875f);
    EXPECT_EQ(mf.ty_fixed, -76);
    mf.tx_fixed = 5;
    // 2^23 * 256 = 2^31 does not fit a signed 32-bit fixed. The float translation is still stored,
    // but tx_fixed keeps the 5 planted above, so txy_fixed_valid has to be tested before tx_fixed
    // is used.
    m = M(1, 0, 0, 1, 8388608.0f, 0);
    qm_matrix_fixed_from_matrix(&mf, &m);
    EXPECT_EQ(mf.txy_fixed_valid, 0);
    EXPECT_EQ(mf.tx_fixed, 5);
    EXPECT_EQ(mf.tx, 8388608.0f);
}

TEST(MatrixFixed, PointsToFixed)
{
    qm_matrix_fixed mf;
    qm_matrix m = M(2, 0, 0, -2, 100, 200);
    qm_matrix_fixed_from_matrix(&mf, &m);
    qm_fixed_point p;
    EXPECT_EQ(qm_point_transform2fixed(&mf, 1.5, 2.25, &p), 0);
    EXPECT_EQ(p.x, 103 * 256);
    EXPECT_EQ(p.y, (200 - 4.5) * 256);
    EXPECT_EQ(qm_point_transform2fixed(&mf, 5e6, 0, &p), qm_error_limitcheck);
    // -0.001 * 2 * 256 = -0.512, which rounds to -1; cutting toward zero would give 0.
    EXPECT_EQ(qm_point_transform2fixed_rounding(&mf, -0.001, 0, &p), 0);
    EXPECT_EQ(p.x, 100 * 256 - 1);
    EXPECT_EQ(qm_distance_transform2fixed(&mf, 1, 1, &p), 0);
    EXPECT_EQ(p.x, 512);
    EXPECT_EQ(p.y, -512);

    // The translation overflows: x saturates and y is left unwritten.
    m = M(1, 0, 0, 1, 0, 0);
    qm_matrix_fixed_from_matrix(&mf, &m);
    // This leaves 127 steps of headroom, and x = 1 adds 256.
    mf.tx_fixed = max_fixed - 127;
    p = {7, 7};
    EXPECT_EQ(qm_point_transform2fixed(&mf, 1, 0, &p), qm_error_limitcheck);
    EXPECT_EQ(p.x, max_fixed);
    EXPECT_EQ(p.y, 7);

    // Without a valid fixed translation the floating transform is used.
    mf.txy_fixed_valid = 0;
    // tx_fixed still holds its near-maximum value, so 384 = (1 + 0.5) * 256 can only come from the
    // float tx.
    mf.tx = 0.5f;
    EXPECT_EQ(qm_point_transform2fixed(&mf, 1, 1, &p), 0);
    EXPECT_EQ(p.x, 384);
    EXPECT_EQ(p.y, 256);
}

TEST(MatrixFixed, FixedCoefficients)
{
    qm_matrix m = M(2, 0, 0, -0.5f, 0, 0);
    fixed_coeff fc;
    qx_matrix_to_fixed_coeff(&m, &fc, 12);
    EXPECT_EQ(fc.skewed, 0);
    EXPECT_EQ(fc.max_bits, 12);
    // scale = 31 - 12 - 2 = 17, shift 9.
    EXPECT_EQ(fc.shift, 9);
    // round is half of 1 << shift. The shift is 17 less the 8 fraction bits of a fixed: 1 * xx is
    // 1 << 18, and 9 bits down that is 512, or 2.0.
    EXPECT_EQ(fc.round, 256);
    EXPECT_EQ(fc.xx, 2 << 17);
    EXPECT_EQ(fc.yy, -(1 << 16));
    struct {
        fixed v;
    } values[] = {{0}, {256}, {-256}, {1000}, {-12345}, {0x100000}, {-0x7ffff0}};
    // Some of these have fractions or, like -0x7ffff0 (nearly -32768), need more than 12 bits; the
    // product must hold for them too.
    for (auto &c : values) {
        EXPECT_EQ(fixed_coeff_mult(c.v, fc.xx, &fc, 12), c.v * 2) << c.v;
        fixed half = fixed_coeff_mult(c.v, fc.yy, &fc, 12);
        // v / 2 drops the half of an odd v such as -12345, so either neighbour is accepted.
        EXPECT_LE(std::abs(half + c.v / 2), 1) << c.v;
    }
    m = M(0, 1, 1, 0, 0, 0);
    qx_matrix_to_fixed_coeff(&m, &fc, 4);
    EXPECT_EQ(fc.skewed, 1);
    EXPECT_EQ(fc.max_bits, 8);
}

TEST(MatrixEncoding, CompactBytes)
{
    // A control byte comes first, then four-byte floats for what it does not already imply. Zero
    // elements can be left out and an equal or opposite pair can share one value, so the identity
    // takes 5 bytes and the zero matrix 1.
    struct {
        qm_matrix m;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {M(1, 0, 0, 1, 0, 0), {0x40, 0x00, 0x00, 0x80, 0x3F}},
        {M(0, 1, -1, 0, 0, 0), {0x20, 0x00, 0x00, 0x80, 0xBF}},
        {M(1, 0, 0, -1, 0, 792), {0x84, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x46, 0x44}},
        {M(0, 0, 0, 0, 0, 0), {0x00}},
        {M(1, -0.0f, -0.0f, 1, 0, 0), {0x40, 0x00, 0x00, 0x80, 0x3F}},
        {M(0, 1, 0, 0, 0, 0), {0x30, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F}},
        {M(2, 0, 0, 1, 1, 0), {0xC8, 0, 0, 0, 0x40, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F}},
    };
    for (auto &c : cases) {
        unsigned char buf[qx_matrix_max_encoded];
        int n = qx_matrix_encode(&c.m, buf);
        EXPECT_EQ(std::vector<unsigned char>(buf, buf + n), c.bytes);
    }
    unsigned char buf[qx_matrix_max_encoded];
    qm_matrix full = M(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(qx_matrix_encode(&full, buf), 25);
    EXPECT_EQ(buf[0], 0xFC);
}

#include "stream/stream.h"
#include "stream/stream_matrix.h"

TEST(MatrixEncoding, StreamRoundTrip)
{
    qm_matrix cases[] = {
        M(1, 0, 0, 1, 0, 0),          M(1, 0, 0, -1, 0, 792), M(0, 1, -1, 0, 0, 0),
        M(0, 0, 0, 0, 0, 0),          M(1, 2, 3, 4, 5, 6),    M(2, -0.5f, -0.5f, -2, 0, -7),
        M(-0.0f, 3, 0, 0, 1e-20f, 0),
    };
    for (auto &m : cases) {
        byte buf[64];
        stream out;
        s_init(&out, nullptr);
        swrite_string(&out, buf, sizeof buf);
        ASSERT_EQ(sput_matrix(&out, &m), 0);
        uint len = (uint)stell(&out);
        unsigned char direct[qx_matrix_max_encoded];
        ASSERT_EQ((int)len, qx_matrix_encode(&m, direct));
        EXPECT_EQ(0, std::memcmp(buf, direct, len));
        stream in;
        s_init(&in, nullptr);
        sread_string(&in, buf, len);
        // Elements the encoding left out must be set by the reader, or a 9 would remain.
        qm_matrix back = M(9, 9, 9, 9, 9, 9);
        ASSERT_EQ(sget_matrix(&in, &back), 0);
        EXPECT_EQ(back.xx, m.xx);
        EXPECT_EQ(back.xy, m.xy);
        EXPECT_EQ(back.yx, m.yx);
        EXPECT_EQ(back.yy, m.yy);
        EXPECT_EQ(back.tx, m.tx);
        EXPECT_EQ(back.ty, m.ty);
    }
    // Pair B of -0.0 elements encodes as code 0 and reads back as +0.0.
    qm_matrix negz = M(1, -0.0f, -0.0f, 1, 0, 0);
    byte buf[qx_matrix_max_encoded];
    int n = qx_matrix_encode(&negz, buf);
    stream in;
    s_init(&in, nullptr);
    sread_string(&in, buf, n);
    qm_matrix back;
    ASSERT_EQ(sget_matrix(&in, &back), 0);
    // signbit is needed because 0.0 == -0.0 holds.
    EXPECT_FALSE(std::signbit(back.xy));
    EXPECT_FALSE(std::signbit(back.yx));
}

TEST(MatrixEncoding, ReadErrors)
{
    // No control byte: the stream's own status.
    stream in;
    s_init(&in, nullptr);
    sread_string(&in, nullptr, 0);
    qm_matrix m = M(9, 9, 9, 9, 9, 9);
    EXPECT_EQ(sget_matrix(&in, &m), EOFC);
    EXPECT_EQ(m.xx, 9);

    // An error after the control byte: ioerror, the matrix left alone.
    const byte control[] = {0x40};
    s_init(&in, nullptr);
    sread_string(&in, control, 1);
    // Set after sread_string, so that running past the single byte counts as an error and not as
    // the end of the data.
    in.end_status = ERRC;
    EXPECT_EQ(sget_matrix(&in, &m), qm_error_ioerror);
    expect_matrix(m, M(9, 9, 9, 9, 9, 9), "after an error");

    // Data cut short inside a value is not reported.
    const byte cut[] = {0x40, 0x00, 0x00};
    s_init(&in, nullptr);
    sread_string(&in, cut, 3);
    EXPECT_EQ(sget_matrix(&in, &m), 0);
    EXPECT_EQ(m.xx, 0);
}

TEST(MatrixEncoding, WriteErrorIsPassedUp)
{
    byte buf[4];
    stream out;
    s_init(&out, nullptr);
    swrite_string(&out, buf, sizeof buf);
    qm_matrix m = M(1, 2, 3, 4, 5, 6);
    EXPECT_LT(sput_matrix(&out, &m), 0);
}
