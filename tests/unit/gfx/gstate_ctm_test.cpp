// The CTM: the coordinate-system operators, the cached inverse, the default
// and character matrices, and the glyph-caching moves of device space.
#include "gfx/gstate_fixture.h"
#include "support/path_text.h"

namespace {

using gfxtest::GstateTest;

TEST_F(GstateTest, TranslateKeepsTheFixedTranslation)
{
    // A point maps through the old matrix first: tx = 10*2 + 0 = 20 and ty = 20*-2 + 792 = 752.
    // The fixed copies hold 256 units per pixel, so they are 20*256 = 5120 and 752*256 = 192512.
    set_matrix(2, 0, 0, -2, 0, 792);
    ASSERT_EQ(qm_translate(pgs, 10, 20), 0);
    EXPECT_FLOAT_EQ(pgs->ctm.tx, 20);
    EXPECT_FLOAT_EQ(pgs->ctm.ty, 752);
    EXPECT_EQ(pgs->ctm.txy_fixed_valid, 1);
    EXPECT_EQ(pgs->ctm.tx_fixed, 5120);
    EXPECT_EQ(pgs->ctm.ty_fixed, 192512);

    // tx becomes 4500000*2 + 20 = 9000020, and times 256 that exceeds the 2147483647 a 32-bit
    // fixed can hold. The float still holds it exactly, so translating back restores 20 and the
    // valid flag.
    ASSERT_EQ(qm_translate(pgs, 4500000, 0), 0);
    EXPECT_FLOAT_EQ(pgs->ctm.tx, 9000020);
    EXPECT_EQ(pgs->ctm.txy_fixed_valid, 0) << "out of the fixed range";
    EXPECT_EQ(pgs->ctm.tx_fixed, 5120) << "the old fixed value stays";
    ASSERT_EQ(qm_translate(pgs, -4500000, 0), 0);
    EXPECT_EQ(pgs->ctm.txy_fixed_valid, 1);
    EXPECT_EQ(pgs->ctm.tx_fixed, 5120);

    ASSERT_EQ(qm_scale(pgs, 3, 0.5), 0);
    EXPECT_FLOAT_EQ(pgs->ctm.xx, 6);
    EXPECT_FLOAT_EQ(pgs->ctm.yy, -1);
    EXPECT_FLOAT_EQ(pgs->ctm.tx, 20) << "scaling keeps the translation";
    // The new matrix is applied before the CTM {6, 0, 0, -1, 20, 752}: xy = 1*-1, yx = 1*6, and
    // the offset (5, 5) is scaled by 6 and -1 before the old translation is added.
    const qm_matrix swap = {0, 1, 1, 0, 5, 5};
    ASSERT_EQ(qm_concat(pgs, &swap), 0);
    qm_matrix m;
    qm_currentmatrix(pgs, &m);
    EXPECT_FLOAT_EQ(m.xy, -1);
    EXPECT_FLOAT_EQ(m.yx, 6);
    EXPECT_FLOAT_EQ(m.tx, 5 * 6 + 20);
    EXPECT_FLOAT_EQ(m.ty, -5 + 752);
}

TEST_F(GstateTest, InverseIsCachedOnlyWhenNeeded)
{
    qm_point pt;
    // This matrix sends (x, y) to (-y, x), so the device point (3, 4) comes back as (4, -3).
    set_matrix(0, 1, -1, 0, 0, 0);
    ASSERT_EQ(qm_itransform(pgs, 3, 4, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 4);
    EXPECT_DOUBLE_EQ(pt.y, -3);
    EXPECT_EQ(pgs->ctm_inverse_valid, 0) << "anti-diagonal: no cached inverse";

    set_matrix(1, 0, 0, 1, 0, 0);
    // After 30 degrees all four coefficients are nonzero, so the inverse is computed and kept.
    ASSERT_EQ(qm_rotate(pgs, 30), 0);
    ASSERT_EQ(qm_idtransform(pgs, 1, 0, &pt), 0);
    EXPECT_EQ(pgs->ctm_inverse_valid, 1);
    pgs->ctm_inverse.tx = 1000;  // a stale cache would show
    ASSERT_EQ(qm_itransform(pgs, 0, 0, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 1000) << "the cache is used until the CTM changes";
    // Even a translation by zero drops the cached inverse, and with it the planted 1000.
    ASSERT_EQ(qm_translate(pgs, 0, 0), 0);
    EXPECT_EQ(pgs->ctm_inverse_valid, 0);
    ASSERT_EQ(qm_itransform(pgs, 0, 0, &pt), 0);
    EXPECT_NEAR(pt.x, 0, 1e-9);

    // The determinant is 1*1 - 1*1 = 0, so there is no inverse, and the failed attempt must not
    // mark the cache valid.
    set_matrix(1, 1, 1, 1, 0, 0);
    EXPECT_EQ(qm_itransform(pgs, 1, 1, &pt), qm_error_undefinedresult);
    EXPECT_EQ(pgs->ctm_inverse_valid, 0);
}

TEST_F(GstateTest, DefaultAndCharacterMatrices)
{
    set_recorder(100, 50);
    qm_matrix m;
    // The return value tells the source: 0 for the device's own matrix, 1 for one set by
    // qm_setdefaultmatrix.
    EXPECT_EQ(qm_defaultmatrix(pgs, &m), 0);
    EXPECT_FLOAT_EQ(m.ty, 50) << "the device's matrix";
    const qm_matrix def = {2, 0, 0, 2, 7, 8};
    qm_setdefaultmatrix(pgs, &def);
    EXPECT_EQ(qm_defaultmatrix(pgs, &m), 1);
    EXPECT_FLOAT_EQ(m.tx, 7);
    ASSERT_EQ(qm_initmatrix(pgs), 0);
    EXPECT_FLOAT_EQ(pgs->ctm.xx, 2);
    qm_setdefaultmatrix(pgs, nullptr);
    EXPECT_EQ(qm_defaultmatrix(pgs, &m), 0);

    EXPECT_EQ(qm_currentcharmatrix(pgs, &m, false), qm_error_undefinedresult);
    EXPECT_EQ(qm_settocharmatrix(pgs), qm_error_undefinedresult);
    // The font lives on the stack, so the state must let go of it before the test ends.
    qm_font font = {};
    font.FontType = 1;
    font.FontMatrix = {0.001f, 0, 0, 0.001f, 0, 0};
    pgs->font = &font;
    ASSERT_EQ(qm_currentcharmatrix(pgs, &m, true), 0);
    EXPECT_FLOAT_EQ(m.xx, 0.002f) << "FontMatrix x CTM";
    ASSERT_EQ(qm_settocharmatrix(pgs), 0);
    EXPECT_FLOAT_EQ(pgs->ctm.xx, 0.002f);
    EXPECT_EQ(pgs->char_matrix_valid, 1) << "settocharmatrix keeps it";
    // Scaling by 1 leaves the numbers alone but still invalidates the character matrix.
    ASSERT_EQ(qm_scale(pgs, 1, 1), 0);
    EXPECT_EQ(pgs->char_matrix_valid, 0);
    pgs->font = nullptr;
}

TEST_F(GstateTest, TranslateToFixedLeavesASavedPathAlone)
{
    set_matrix(1, 0, 0, 1, 0, 0);
    ASSERT_EQ(qm_moveto(pgs, 1, 1), 0);
    ASSERT_EQ(qm_lineto(pgs, 2, 1), 0);
    ASSERT_EQ(qm_gsave(pgs), 0);
    ASSERT_EQ(pgs->path->segments, pgs->saved->path->segments) << "shared after gsave";
    const std::string saved_text = qm_test_path_text(pgs->saved->path);
    // The path moves with the origin: (1, 1) goes to (11, 21), which is 2816 and 5376 in fixed
    // units. As the segments are shared, the move needs a private copy first.
    ASSERT_EQ(qx_translate_to_fixed(pgs, int2fixed(10), int2fixed(20)), 0);
    EXPECT_EQ(qm_test_path_text(pgs->path), "moveto 2816 5376\nlineto 3072 5376\n");
    EXPECT_EQ(qm_test_path_text(pgs->saved->path), saved_text) << "the saved path did not move";
    EXPECT_FLOAT_EQ(pgs->ctm.tx, 10);
    EXPECT_EQ(pgs->ctm.ty_fixed, int2fixed(20));
    EXPECT_DOUBLE_EQ(pgs->current_point.x, 10);

    // Out of range with a path is a limitcheck; without one it goes through.
    set_matrix(1, 0, 0, 1, 9e6f, 0);
    // 9e6*256 does not fit a fixed, so the state has no valid fixed translation here.
    EXPECT_EQ(qx_translate_to_fixed(pgs, 0, 0), qm_error_limitcheck);
    ASSERT_EQ(qm_newpath(pgs), 0);
    EXPECT_EQ(qx_translate_to_fixed(pgs, int2fixed(3), 0), 0);
    EXPECT_EQ(pgs->ctm.txy_fixed_valid, 1);
    EXPECT_FLOAT_EQ(pgs->ctm.tx, 3);

    ASSERT_EQ(qx_scale_char_matrix(pgs, 4, 1), 0);
    EXPECT_FLOAT_EQ(pgs->ctm.xx, 4);
    EXPECT_FLOAT_EQ(pgs->ctm.yy, 1);
    EXPECT_FLOAT_EQ(pgs->ctm.tx, 3);
}

}  // namespace
