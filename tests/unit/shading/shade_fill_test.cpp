// The shading engine's fill state: its set-up (decomposition limit,
// smoothness, colour domain, flags), the colour stack, the work memory, the
// colour operations and the command-list form.
#include <cmath>

#include "color/color_index_cache.h"
#include "shading/shade_fixture.h"

namespace {

using shadetest::ShadeTest;

// A DeviceRGB family whose second component is clamped to 0..0.5 and third
// to -1..3, whose is_linear counts its calls.
int linear_calls = 0;
void odd_restrict(qm_client_color *pcc, const qm_color_space *)
{
    // The widths are 1, 0.5 and 4, which gives the colour domain test a plain width, one below the
    // minimum of 1 and one above it.
    const float lo[3] = {0, 0, -1}, hi[3] = {1, 0.5f, 3};
    for (int i = 0; i < 3; ++i)
        pcc->paint_values[i] = std::fmin(std::fmax(pcc->paint_values[i], lo[i]), hi[i]);
}
// The answer is still that of the default test, so counting changes no result. The counter is
// shared by the whole file and must be set to 0 right before the call being measured.
int counting_is_linear(const qm_color_space *pcs, const qm_imager_state *pis, qx_device *dev,
                       const qm_client_color *c0, const qm_client_color *c1,
                       const qm_client_color *c2, const qm_client_color *c3, float smoothness)
{
    ++linear_calls;
    return qx_cspace_is_linear_default(pcs, pis, dev, c0, c1, c2, c3, smoothness);
}
// A copy of the DeviceRGB table with two entries replaced, so everything else behaves as in
// DeviceRGB. Colour spaces are allocated with its address, so it has to outlive them.
const qm_color_space_type odd_rgb = [] {
    qm_color_space_type t = qm_color_space_type_DeviceRGB;
    t.restrict_color = odd_restrict;
    t.is_linear = counting_is_linear;
    return t;
}();

struct FillState : ShadeTest {};

TEST_F(FillState, DecompositionLimitFollowsTheSmallerResolution)
{
    // The limit is the smaller resolution / 72 * 256, cut to a whole number: 300 gives 1066, and
    // 300 by 600 gives the same. At 50 the formula gives 177, which ordinary set-up raises to 256,
    // one pixel, and the command-list set-up keeps.
    struct Case {
        float xdpi, ydpi;
        bool clist;
        fixed limit;
    } cases[] = {
        {300, 300, false, 1066}, {300, 600, false, 1066}, {50, 50, false, 256},
        {50, 50, true, 177},     {300, 300, true, 1066},  {72, 72, false, 256},
    };
    qx_device *dev = rgb_device();
    for (const Case &c : cases) {
        dev->HWResolution[0] = c.xdpi;
        dev->HWResolution[1] = c.ydpi;
        if (c.clist) {
            // This branch does not go through start, so the state is emptied and marked live by
            // hand before finish is called.
            pfs = patch_fill_state_t{};
            ASSERT_EQ(qx_init_patch_fill_state_for_clist(dev, &pfs, mem), 0);
            pfs_live = true;
        } else {
            ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
        }
        EXPECT_EQ(pfs.decomposition_limit, c.limit) << c.xdpi << " " << c.ydpi << " " << c.clist;
        EXPECT_EQ(finish(), 0);
    }
}

TEST_F(FillState, SmoothnessIsNeverBelowOneIn255)
{
    rgb_device();
    // 1/255 is about 0.0039, so 0 and 0.001 are raised to it while 0.1 and 1 pass unchanged.
    for (float s : {0.0f, 0.001f, 0.1f, 1.0f}) {
        pgs->smoothness = s;
        ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
        EXPECT_DOUBLE_EQ(pfs.smoothness, std::fmax((double)s, 1.0 / 255)) << s;
        EXPECT_EQ(finish(), 0);
    }
}

TEST_F(FillState, ColourDomainIsTheClampedWidthAtLeastOne)
{
    rgb_device();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pfs.color_domain.paint_values[i], 1.0f) << i;
    EXPECT_EQ(finish(), 0);

    qm_color_space *odd = qm_cspace_alloc(mem, &odd_rgb);
    ASSERT_NE(odd, nullptr);
    ASSERT_EQ(start(odd, 0, 0, 64, 64), 0);
    EXPECT_EQ(pfs.color_domain.paint_values[0], 1.0f);
    EXPECT_EQ(pfs.color_domain.paint_values[1], 1.0f);  // 0..0.5 still counts as 1
    EXPECT_EQ(pfs.color_domain.paint_values[2], 4.0f);
    EXPECT_EQ(finish(), 0);
    // The reference is dropped only after finish, since the state was set up over this colour
    // space.
    rc_decrement_cs(odd, "test");
}

TEST_F(FillState, FlagsAfterInitialisation)
{
    rgb_device();
    pgs->flatness = 0.5f;
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    EXPECT_EQ(pfs.monotonic_color, 1);  // no Function
    EXPECT_EQ(pfs.maybe_self_intersecting, 1);
    EXPECT_EQ(pfs.n_color_args, 1);
    EXPECT_EQ(pfs.linear_color, 0);
    EXPECT_EQ(pfs.inside, 0);
    EXPECT_EQ(pfs.unlinear, 0);
    // Flatness in fixed units, 256 to the pixel: 0.5 * 256.
    EXPECT_EQ(pfs.fixed_flat, 128);
    // 0x200000 is 8192 pixels in the same units.
    EXPECT_EQ(pfs.max_small_coord, 0x200000);
    EXPECT_EQ(pfs.wedge_vertex_list_elem_count_max, 9216);
    EXPECT_NE(pfs.pcic, nullptr);  // a device that paints linear colour
    EXPECT_EQ(finish(), 0);

    qm_function_t *fn = ramp({0, 0, 0}, {1, 1, 1});
    // The device is changed before start, because the flags and the colour-index cache are settled
    // during set-up.
    make_halftoned();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64, fn), 0);
    // A Function may turn between its ends, so the colour is not taken as monotonic at the start.
    EXPECT_EQ(pfs.monotonic_color, 0);
    EXPECT_EQ(pfs.unlinear, 1);
    EXPECT_EQ(pfs.pcic, nullptr);
    EXPECT_EQ(finish(), 0);
}

TEST_F(FillState, ColourStackHolds200SlotsLastInFirstOut)
{
    rgb_device();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    byte *base = pfs.color_stack_ptr;
    patch_color_rec_t *slot[4];
    std::vector<byte *> tops;
    for (int i = 0; i < 200; ++i) {
        // The returned pointer is the stack top from before the reservation. Passing it to
        // release_colors puts the top back there, which is why every one is kept.
        byte *top = reserve_colors(&pfs, slot, 1);
        ASSERT_NE(top, nullptr) << i;
        tops.push_back(top);
        // Slots are aligned for the record and hold three components.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot[0]) % alignof(patch_color_rec_t), 0u);
        slot[0]->cc.paint_values[2] = (float)i;
    }
    byte *full = pfs.color_stack_ptr;
    // A non-null marker, so that the null seen after the refused call must have been written by
    // reserve_colors.
    slot[0] = slot[1] = reinterpret_cast<patch_color_rec_t *>(1);
    EXPECT_EQ(reserve_colors(&pfs, slot, 1), nullptr);
    EXPECT_EQ(slot[0], nullptr);
    EXPECT_EQ(pfs.color_stack_ptr, full);
    release_colors(&pfs, tops[199], 1);
    // A reservation is all or nothing: with one slot free and two asked for, none is taken and the
    // top stays put.
    EXPECT_EQ(reserve_colors(&pfs, slot, 2), nullptr);  // one slot free, two asked
    EXPECT_EQ(pfs.color_stack_ptr, tops[199]);
    EXPECT_EQ(reserve_colors(&pfs, slot, 1), tops[199]);
    // One release down to the base gives back all 200 slots. The pointer decides how far it goes,
    // as the count here is 0; without it finish would return 1.
    release_colors(&pfs, base, 0);
    EXPECT_EQ(finish(), 0);
}

TEST_F(FillState, TermReportsAnUnreleasedReservation)
{
    rgb_device();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    patch_color_rec_t *slot[1];
    // Left reserved on purpose. The state is still ended, and the leftover is reported as 1 rather
    // than as a negative error code.
    ASSERT_NE(reserve_colors(&pfs, slot, 1), nullptr);
    EXPECT_EQ(finish(), 1);
}

TEST_F(FillState, WorkMemoryComesOnceAndEveryFailureIsVMerror)
{
    rgb_device();
    const long before = memory.allocations(), live = memory.live();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    // The allocations of one complete set-up, which is also the number of failure points the loop
    // below has to visit.
    const long taken = memory.allocations() - before;
    EXPECT_GE(taken, 3);  // wedge pool, colour stack, colour-index cache
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(memory.live(), live);
    // Each allocation refused in turn: VMerror, and the state frees cleanly.
    for (long n = 0; n < taken; ++n) {
        // Counted from 0: n = 0 refuses the first allocation of the following start, and taken - 1
        // the last one.
        memory.fail_at(n);
        EXPECT_EQ(start(rgb, 0, 0, 64, 64), qm_error_VMerror) << n;
        // Refusal is switched off again before clean-up, and finish must then cope with a state
        // that was only set up in part.
        memory.fail_at(-1);
        EXPECT_EQ(finish(), 0) << n;
        EXPECT_EQ(memory.live(), live) << n << memory.live_names();
    }
}

TEST_F(FillState, IsColorLinearAnswersAtOnceWhenHalftoned)
{
    qm_color_space *odd = qm_cspace_alloc(mem, &odd_rgb);
    ASSERT_NE(odd, nullptr);
    rgb_device();
    const patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 0.5f, 0});
    ASSERT_EQ(start(odd, 0, 0, 64, 64), 0);
    // Reset after start, so that calls made during set-up do not count.
    linear_calls = 0;
    EXPECT_EQ(is_color_linear(&pfs, &c0, &c1), 1);
    EXPECT_EQ(linear_calls, 1);  // a linear device asks the space
    EXPECT_EQ(finish(), 0);

    make_halftoned();
    ASSERT_EQ(start(odd, 0, 0, 64, 64), 0);
    linear_calls = 0;
    // The same answer as on the linear device, but this time without asking the colour space, as
    // the unchanged counter shows.
    EXPECT_EQ(is_color_linear(&pfs, &c0, &c1), 1);
    EXPECT_EQ(linear_calls, 0);
    EXPECT_EQ(finish(), 0);
    rc_decrement_cs(odd, "test");
}

TEST_F(FillState, AFunctionThatBendsIsNotLinear)
{
    rgb_device();
    // Stitched from two ramps that meet at 0.5 in white: far from straight.
    qm_function_t *up = ramp({0, 0, 0}, {1, 1, 1}, 0, 1);
    qm_function_t *down = ramp({1, 1, 1}, {0, 0, 0}, 0, 1);
    qm_function_stitching_params sp = {};
    sp.m = 1;
    sp.Domain = floats({0, 1});
    sp.n = 3;
    sp.k = 2;
    qm_function_t **parts = nullptr;
    ASSERT_EQ(alloc_function_array(2, &parts, mem), 0);
    parts[0] = up;
    parts[1] = down;
    fns.clear();  // the stitching function owns them now
    sp.Functions = parts;
    sp.Bounds = floats({0.5f});
    // Each half of the domain is stretched over the full 0..1 of its ramp, which gives black at 0,
    // white at 0.5 and black again at 1.
    sp.Encode = floats({0, 1, 0, 1});
    qm_function_t *fn = nullptr;
    ASSERT_EQ(qm_function_stitching_init(&fn, &sp, mem), 0);
    fns.push_back(fn);
    ASSERT_EQ(start(rgb, 0, 0, 64, 64, fn), 0);
    // Only the parameters are given; patch_resolve_color fills in the components from the
    // Function. Both ends come out black, so a test that compared just the two ends would take the
    // span for a constant colour.
    patch_color_rec_t c0 = color({}, 0, 0), c1 = color({}, 1, 0);
    patch_resolve_color(&c0, &pfs);
    patch_resolve_color(&c1, &pfs);
    EXPECT_EQ(is_color_linear(&pfs, &c0, &c1), 0);
    patch_color_rec_t q = color({}, 0.25f, 0);
    patch_resolve_color(&q, &pfs);
    EXPECT_EQ(is_color_linear(&pfs, &c0, &q), 1);  // inside one ramp
    EXPECT_EQ(finish(), 0);
}

TEST_F(FillState, InterpolationWithAndWithoutAFunction)
{
    rgb_device();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    const patch_color_rec_t c0 = color({0, 0.5f, 1}, 0.1f, 0.2f),
                            c1 = color({1, 0.5f, 0}, 0.9f, 0.8f);
    // The odd parameters 7 and 8 must survive the first interpolation, because without a Function
    // only the components are written.
    patch_color_rec_t r = color({9, 9, 9}, 7, 8);
    patch_interpolate_color(&r, &c0, &c1, &pfs, 0.25);
    EXPECT_EQ(r.t[0], 7.0f);
    EXPECT_EQ(r.t[1], 8.0f);
    EXPECT_FLOAT_EQ(r.cc.paint_values[0], 0.25f);
    EXPECT_FLOAT_EQ(r.cc.paint_values[1], 0.5f);
    EXPECT_FLOAT_EQ(r.cc.paint_values[2], 0.75f);
    // The components differ by 1, 0 and 1, and the span is the largest of these, not their sum.
    EXPECT_DOUBLE_EQ(color_span(&pfs, &c0, &c1), 1.0);
    EXPECT_EQ(finish(), 0);

    qm_function_t *fn = ramp({0, 1, 0}, {1, 0, 2}, 0, 1);  // the last output is clamped to 1
    ASSERT_EQ(start(rgb, 0, 0, 64, 64, fn), 0);
    // With a Function the parameters are interpolated and the colour is then evaluated from them.
    // The third component tells the two ways apart: the mean of c0 and c1 would be 0.5, while the
    // ramp from 0 to 2 gives 1 at its middle.
    patch_interpolate_color(&r, &c0, &c1, &pfs, 0.5);
    EXPECT_FLOAT_EQ(r.t[0], 0.5f);
    EXPECT_FLOAT_EQ(r.t[1], 0.5f);
    EXPECT_FLOAT_EQ(r.cc.paint_values[0], 0.5f);
    EXPECT_FLOAT_EQ(r.cc.paint_values[1], 0.5f);
    EXPECT_FLOAT_EQ(r.cc.paint_values[2], 1.0f);
    EXPECT_EQ(finish(), 0);
}

TEST_F(FillState, DeviceColoursAndFractionsAgreeWithAndWithoutTheCache)
{
    rgb_device();
    const patch_color_rec_t c = color({1, 0.5f, 0});
    // The cached pass has to come first, since make_halftoned changes the device for the rest of
    // the test.
    for (bool cached : {true, false}) {
        if (!cached)
            make_halftoned();
        ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
        EXPECT_EQ(pfs.pcic != nullptr, cached);
        qx_device_color dc{};
        frac31 f[3] = {};
        ASSERT_EQ(patch_color_to_device_color(&pfs, &c, &dc, f), 0);
        ASSERT_TRUE(qx_dc_is_pure(&dc)) << cached;
        // 0.5 * 255 is 127.5 and is cut to 0x7f. The fractions hold the same bytes in the top 8 of
        // their 31 bits, hence the shift by 23.
        EXPECT_EQ(dc.colors.pure, 0xff7f00u) << cached;
        EXPECT_EQ((unsigned)f[0], 0xffu << 23) << cached;
        EXPECT_EQ((unsigned)f[1], 0x7fu << 23) << cached;
        EXPECT_EQ(f[2], 0) << cached;
        EXPECT_EQ(finish(), 0);
    }
}

TEST_F(FillState, CommandListColoursAreDeviceFractions)
{
    qx_device *dev = rgb_device();
    ASSERT_EQ(qx_init_patch_fill_state_for_clist(dev, &pfs, mem), 0);
    pfs_live = true;
    EXPECT_EQ(pfs.num_components, 3);
    // 2 to the power 31, the full scale of a frac31, because command-list colours are already
    // device fractions and not values from 0 to 1.
    EXPECT_EQ(pfs.color_domain.paint_values[0], 2147483648.0f);
    EXPECT_EQ(pfs.linear_color, 1);
    EXPECT_EQ(pfs.monotonic_color, 1);
    EXPECT_EQ(pfs.unlinear, 0);
    EXPECT_EQ(pfs.smoothness, 0);
    EXPECT_EQ(pfs.pcic, nullptr);
    // Half scale, full scale and zero. Full scale is one more than a frac31 can hold, so it tests
    // the upper limit.
    const patch_color_rec_t c = color({1073741824.0f, 2147483648.0f, 0});
    qx_device_color dc{};
    frac31 f[3];
    ASSERT_EQ(patch_color_to_device_color(&pfs, &c, &dc, f), 0);
    EXPECT_EQ(f[0], 0x40000000);
    EXPECT_EQ(f[1], 0x7fffffff);  // held to the largest fraction
    EXPECT_EQ(f[2], 0);
    ASSERT_TRUE(qx_dc_is_pure(&dc));
    // The top 8 of the 31 bits: 0x40000000 gives 0x80 and 0x7fffffff gives 0xff.
    EXPECT_EQ(dc.colors.pure, 0x80ff00u);
    EXPECT_EQ(finish(), 0);

    // A colour record holds 14 components: a device with more is refused
    // before anything is allocated.
    const long live = memory.live();
    // One more than a colour record can hold.
    dev->color_info.num_components = 15;
    pfs = patch_fill_state_t{};
    EXPECT_EQ(qx_init_patch_fill_state_for_clist(dev, &pfs, mem), qm_error_rangecheck);
    // Ending a state whose set-up was refused must also work, and return 0.
    EXPECT_EQ(term_patch_fill_state(&pfs), 0);
    EXPECT_EQ(memory.live(), live);
    // The device belongs to the fixture, so its component count is put back.
    dev->color_info.num_components = 3;
}

}  // namespace
