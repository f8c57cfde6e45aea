// The renderers' pieces with no PostScript face: the radial outer circle and
// the range of s a small rectangle needs, the tensor mesh's interior points,
// a patch mesh that fails part way, and the shading-pattern colour's
// queries (overlap by type, the BBox clip a query-4 device does without).
#include <cmath>
#include <vector>

#include "gfx/clip_path.h"
#include "shading/shade_fixture.h"
#include "shading/shade_pattern.h"
#include "shading/shade_render.h"

namespace {

using shadetest::ShadeTest;

TEST(RadialGeometry, OuterCircleOfANonNestedCone)
{
    const qm_rect rect = {{-100, -50}, {100, 50}};
    double x2, y2, r2;
    ASSERT_EQ(R_outer_circle(&rect, 0, 0, 1, 10, 0, 2, &x2, &y2, &r2), 0);
    const double s = 101.0 / 9;
    EXPECT_NEAR(x2, 10 * s, 1e-9);
    EXPECT_EQ(y2, 0);
    EXPECT_NEAR(r2, 1 + s, 1e-9);
    // A cone that closes before it leaves the rectangle ends at its apex.
    ASSERT_EQ(R_outer_circle(&rect, 0, 0, 5, 10, 0, 4, &x2, &y2, &r2), 0);
    EXPECT_EQ(r2, 0);
    EXPECT_NEAR(x2, 50, 1e-9);
}

TEST(RadialGeometry, RangeOfSForASmallRectangle)
{
    const float coords[6] = {0, 0, 5, 10, 0, 500};
    const int no_extend[2] = {0, 0};
    radial_span_plan_t plan;
    // A tiny rectangle far out: one short annulus where the circles cross it.
    const qm_rect tiny = {{90, 90}, {94, 94}};
    ASSERT_EQ(radial_span_plan(&tiny, coords, no_extend, &plan), 1);
    EXPECT_EQ(plan.const_t, -1);
    EXPECT_FALSE(plan.before);
    EXPECT_FALSE(plan.after);
    ASSERT_EQ(plan.n_annuli, 1);
    EXPECT_GT(plan.a[0], 0.2);
    EXPECT_LT(plan.b[0], 0.3);
    EXPECT_GT(plan.b[0], plan.a[0]);
    // Circles crossing the whole rectangle over most of s: no shortening.
    const qm_rect big = {{-400, -400}, {400, 400}};
    if (radial_span_plan(&big, coords, no_extend, &plan) == 1) {
        for (int i = 0; i < plan.n_annuli; ++i) {
            EXPECT_EQ(plan.a[i], 0);
            EXPECT_EQ(plan.b[i], 1);
        }
    }
    // Concentric circles: a rectangle inside the inner one is reached only
    // before s = 0, so with Extend it is one colour, without it nothing.
    const float nested[6] = {0, 0, 100, 0, 0, 200};
    const qm_rect inner = {{1, 1}, {2, 2}};
    const int extend0[2] = {1, 0};
    ASSERT_EQ(radial_span_plan(&inner, nested, extend0, &plan), 1);
    EXPECT_EQ(plan.const_t, 0);
    ASSERT_EQ(radial_span_plan(&inner, nested, no_extend, &plan), 1);
    EXPECT_EQ(plan.const_t, -1);
    EXPECT_EQ(plan.n_annuli, 0);
}

TEST(RadialGeometry, ClampedTransformHoldsTheFixedRange)
{
    const qm_matrix_fixed m = {{1, 0, 0, 1, 0, 0}, 0, 0, 0};
    qm_fixed_point p;
    qm_point_transform2fixed_clamped(&m, 1e12, -1e12, &p);
    EXPECT_EQ(p.x, 2147227647);
    EXPECT_EQ(p.y, -2147227647);
    qm_point_transform2fixed_clamped(&m, 1.5, -2.25, &p);
    EXPECT_EQ(p.x, 384);
    EXPECT_EQ(p.y, -576);
}

struct Meshes : ShadeTest {
    std::vector<std::string> log;
    std::vector<float *> data;

    void TearDown() override
    {
        for (float *f : data)
            qm_free_object(mem, f, "test");
        ShadeTest::TearDown();
    }
    // Paints a patch mesh of the kind over the number array on the recording
    // device; the device calls go to log.
    template <class P>
    int paint(int (*init)(qm_shading_t **, const P *, qm_memory_t *), void (*pinit)(P *),
              std::initializer_list<float> values)
    {
        log.clear();
        qx_device *dev = rgb_device(64, 64);
        static_cast<qmtest::RecordingDevice *>(dev)->log = &log;
        P p;
        pinit(&p);
        float *f = floats(values);
        data.push_back(f);
        data_source_init_floats(&p.DataSource, f, (uint)values.size());
        // The shading takes over a reference to its space.
        rc_increment_cs(rgb);
        p.ColorSpace = rgb;
        p.BitsPerFlag = 2;
        qm_shading_t *psh = nullptr;
        int code = init(&psh, &p, mem);
        if (code < 0) {
            rc_decrement_cs(rgb, "test");
            return code;
        }
        code = qm_shading_do_fill_rectangle(psh, nullptr, dev, pgs, false);
        qm_free_object(mem, psh, "test");
        return code;
    }
};

// A rectangle of 27 x 54 pixels as 12 boundary points on thirds.
#define BOUNDARY                                                                                   \
    0, 0, 0, 18, 0, 36, 0, 54, 9, 54, 18, 54, 27, 54, 27, 36, 27, 18, 27, 0, 18, 0, 9, 0
#define COLORS 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0
// The same rectangle 30 pixels to the right.
#define BOUNDARY2                                                                                  \
    30, 0, 30, 18, 30, 36, 30, 54, 39, 54, 48, 54, 57, 54, 57, 36, 57, 18, 57, 0, 48, 0, 39, 0

TEST_F(Meshes, TensorInteriorPointsReachThePatchInTheirOrder)
{
    // Interior points p11, p12, p22, p21 where a Coons patch puts them: the
    // tensor patch paints exactly as the Coons patch does.
    ASSERT_EQ(paint(qm_shading_coons_patch_init, qm_shading_coons_patch_params_init,
                    {0, BOUNDARY, COLORS}),
              0);
    const std::vector<std::string> coons = log;
    ASSERT_FALSE(coons.empty());
    ASSERT_EQ(paint(qm_shading_tensor_patch_init, qm_shading_tensor_patch_params_init,
                    {0, BOUNDARY, 9, 18, 9, 36, 18, 36, 18, 18, COLORS}),
              0);
    EXPECT_EQ(log, coons);
    // The same points in another order make another patch.
    ASSERT_EQ(paint(qm_shading_tensor_patch_init, qm_shading_tensor_patch_params_init,
                    {0, BOUNDARY, 9, 18, 18, 18, 18, 36, 9, 36, COLORS}),
              0);
    EXPECT_NE(log, coons);
}

TEST_F(Meshes, ADataErrorInTheThirdPatchKeepsTheFirstTwo)
{
    ASSERT_EQ(paint(qm_shading_coons_patch_init, qm_shading_coons_patch_params_init,
                    {0, BOUNDARY, COLORS, 0, BOUNDARY2, COLORS}),
              0);
    const std::vector<std::string> two = log;
    ASSERT_FALSE(two.empty());
    EXPECT_EQ(paint(qm_shading_coons_patch_init, qm_shading_coons_patch_params_init,
                    {0, BOUNDARY, COLORS, 0, BOUNDARY2, COLORS, 0, 1, 2, 3}),
              qm_error_rangecheck);
    EXPECT_EQ(log, two);
    // An empty mesh paints nothing and succeeds.
    EXPECT_EQ(paint(qm_shading_coons_patch_init, qm_shading_coons_patch_params_init, {}), 0);
    EXPECT_TRUE(log.empty());
}

struct PatternColors : ShadeTest {
    qm_shading_t sh{};
    qm_pattern2_instance_t inst{};
    qx_device_color dc{};

    void make(int type)
    {
        sh.ShadingType = type;
        inst.type = &qm_pattern2_type;
        inst.saved = pgs;
        inst.templat.Shading = &sh;
        dc.type = &qx_dc_pattern2;
        dc.ccolor.pattern = &inst;
    }
};

TEST_F(PatternColors, OnlyRadialAndPatchMeshesOverlap)
{
    for (int type = 1; type <= 7; ++type) {
        make(type);
        EXPECT_EQ(qx_dc_pattern2_can_overlap(&dc), type == 3 || type == 6 || type == 7) << type;
    }
    qx_device_color pure{};
    pure.type = qx_dc_type_pure;
    EXPECT_FALSE(qx_dc_pattern2_can_overlap(&pure));
    EXPECT_FALSE(qx_dc_is_pattern2_color(&pure));
}

TEST_F(PatternColors, BBoxClipUnlessTheDevicePaintsShadingAreas)
{
    qx_device *dev = rgb_device(64, 64);
    make(2);
    sh.params.have_BBox = 1;
    sh.params.BBox = {{2, 3}, {10, 12}};
    qm_fixed_rect bbox;
    ASSERT_EQ(qx_dc_pattern2_get_bbox(&dc, &bbox), 1);
    qx_clip_path local;
    const qx_clip_path *pcpath = nullptr;
    bool made = true;
    shadetest::manage_answer[0] = 1;  // query 4: the device paints shading areas
    ASSERT_EQ(qx_dc_pattern2_clip_with_bbox(&dc, dev, &local, &pcpath, &made), 0);
    EXPECT_FALSE(made);
    EXPECT_EQ(pcpath, nullptr);
    shadetest::manage_answer[0] = 0;
    ASSERT_EQ(qx_dc_pattern2_clip_with_bbox(&dc, dev, &local, &pcpath, &made), 0);
    ASSERT_TRUE(made);
    EXPECT_EQ(pcpath, &local);
    qm_fixed_rect box;
    qx_cpath_outer_box(&local, &box);
    EXPECT_EQ(box.p.x, fixed_floor(bbox.p.x));
    EXPECT_EQ(box.q.x, fixed_ceiling(bbox.q.x));
    EXPECT_EQ(box.p.y, fixed_floor(bbox.p.y));
    EXPECT_EQ(box.q.y, fixed_ceiling(bbox.q.y));
    qx_cpath_free(&local, "test");
    // Without a BBox nothing is clipped.
    sh.params.have_BBox = 0;
    pcpath = nullptr;
    ASSERT_EQ(qx_dc_pattern2_clip_with_bbox(&dc, dev, &local, &pcpath, &made), 0);
    EXPECT_FALSE(made);
}

TEST_F(PatternColors, RectangularCellOnlyWithoutRotationAndTheSimpleClip)
{
    qx_device *dev = rgb_device(64, 64);
    make(2);
    qm_fixed_rect rect{};
    EXPECT_EQ(qx_dc_pattern2_is_rectangular_cell(&dc, dev, &rect), 0) << "no BBox";
    sh.params.have_BBox = 1;
    sh.params.BBox = {{2, 3}, {10, 12}};
    const qm_matrix rotated = {0, 1, -1, 0, 32, 0}, mirrored = {-2, 0, 0, -1, 40, 30};
    qm_setmatrix(pgs, &rotated);
    EXPECT_EQ(qx_dc_pattern2_is_rectangular_cell(&dc, dev, &rect), 0) << "rotated";
    qm_setmatrix(pgs, &mirrored);
    ASSERT_EQ(qx_dc_pattern2_is_rectangular_cell(&dc, dev, &rect), 1);
    // x: 40 - 2·10 = 20 to 40 - 2·2 = 36; y: 30 - 12 = 18 to 30 - 3 = 27, each axis ordered.
    EXPECT_EQ(rect.p.x, int2fixed(20));
    EXPECT_EQ(rect.q.x, int2fixed(36));
    EXPECT_EQ(rect.p.y, int2fixed(18));
    EXPECT_EQ(rect.q.y, int2fixed(27));
    shadetest::manage_answer[0] = 1;  // the device paints shading areas itself
    EXPECT_EQ(qx_dc_pattern2_is_rectangular_cell(&dc, dev, &rect), 0);

    // The simple clip: the BBox intersected straight into the given path.
    qx_clip_path clip;
    ASSERT_GE(qx_cpath_init_local(&clip, dev->memory), 0);
    qm_fixed_rect page = {{0, 0}, {int2fixed(64), int2fixed(64)}};
    ASSERT_GE(qx_cpath_from_rectangle(&clip, &page), 0);
    qm_fixed_rect box;
    EXPECT_EQ(qx_dc_pattern2_clip_with_bbox_simple(&dc, dev, &clip), 0);
    qx_cpath_outer_box(&clip, &box);
    EXPECT_EQ(box.q.x, int2fixed(64)) << "the device paints shading areas: unclipped";
    shadetest::manage_answer[0] = 0;
    EXPECT_GE(qx_dc_pattern2_clip_with_bbox_simple(&dc, dev, &clip), 0);
    qx_cpath_outer_box(&clip, &box);
    EXPECT_EQ(box.p.x, int2fixed(20));
    EXPECT_EQ(box.q.x, int2fixed(36));
    EXPECT_EQ(box.p.y, int2fixed(18));
    EXPECT_EQ(box.q.y, int2fixed(27));
    qx_cpath_free(&clip, "test");
}

}  // namespace
