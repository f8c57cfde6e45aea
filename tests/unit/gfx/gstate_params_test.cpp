// The graphics state's initial values, allocation failures, and the line,
// dash, curve and rendering parameters with their checks.
#include <cmath>

#include "color/color_parts.h"
#include "color/color_space.h"
#include "color/transfer.h"
#include "device/dcolor.h"
#include "device/device_forward.h"
#include "gfx/gstate_fixture.h"
#include "halftone/halftone_parts.h"

namespace {

using gfxtest::GfxTest;
using gfxtest::GstateTest;

TEST_F(GstateTest, FreshState)
{
    EXPECT_EQ(pgs->is_graphics_state, 1);
    EXPECT_EQ(pgs->color[0].color_space->type, &qm_color_space_type_DeviceGray);
    EXPECT_EQ(pgs->color[1].color_space->type, &qm_color_space_type_DeviceGray);
    EXPECT_TRUE(qm_is_null_device(pgs->device));
    EXPECT_EQ(pgs->device->rc.ref_count, 1);
    EXPECT_DOUBLE_EQ(qm_currentlinewidth(pgs), 1.0);
    EXPECT_DOUBLE_EQ(qm_currentflat(pgs), 1.0);
    // 0.3 of a pixel is 76.8 units, cut down to 76.
    EXPECT_EQ(pgs->fill_adjust.x, 76);
    EXPECT_EQ(pgs->fill_adjust.y, 76);
    EXPECT_TRUE(qm_currentstrokeadjust(pgs));
    EXPECT_EQ(qm_currentrenderingintent(pgs), 1);
    EXPECT_EQ(pgs->logical_op, 0xfcu);
    EXPECT_EQ(pgs->blend_mode, 16);
    EXPECT_EQ(pgs->alpha, 0xffff);
    EXPECT_DOUBLE_EQ(qm_currentmiterlimit(pgs), 10.0);
    // This is tan(2*asin(1/10)), the tangent of the angle at which a miter reaches the limit of
    // 10.
    EXPECT_FLOAT_EQ(pgs->line_params.miter_check, 0.20305866f);
    EXPECT_EQ(qm_currentcurvejoin(pgs), -1);
    EXPECT_EQ(pgs->level, 0);
    EXPECT_EQ(pgs->saved, nullptr);
    EXPECT_EQ(pgs->view_clip->rule, 0) << "the view clip is inactive";
    EXPECT_EQ(pgs->halftone->type, 0);
    ASSERT_NE(pgs->set_transfer.gray, nullptr);
    EXPECT_EQ(pgs->effective_transfer[5], pgs->set_transfer.gray);
    EXPECT_EQ(pgs->set_transfer.gray->values[255], frac_1) << "identity transfer";
    // With the view clip inactive there is nothing to intersect, so the state's own clip path is
    // returned, not a new one.
    qx_clip_path *eff = nullptr;
    ASSERT_EQ(qx_effective_clip_path(pgs, &eff), 0);
    EXPECT_EQ(eff, pgs->clip_path);
}

// Uses the plain fixture because GstateTest would already hold a state, and the live count could
// then never be 0. Each round refuses one later allocation until a round gets through untouched.
TEST_F(GfxTest, StateAllocationFailuresLeaveNothing)
{
    long n = 0;
    for (;; ++n) {
        ASSERT_LT(n, 500);
        memory.fail_at(n);
        qm_state *pgs = qm_state_alloc(mem);
        // Injection is switched off before the result is looked at, so that it cannot reach the
        // code that follows.
        memory.fail_at(-1);
        if (pgs) {
            qm_state_free(pgs);
            break;
        }
        ASSERT_EQ(memory.live(), 0) << "refusing allocation " << n << ": " << memory.live_names();
    }
    EXPECT_GT(n, 10) << "every allocation of a state was tried";
}

TEST_F(GstateTest, SettersCheckBeforeStoring)
{
    EXPECT_EQ(qm_setlinecap(pgs, 2), 0);
    EXPECT_EQ(qm_setlinecap(pgs, -1), qm_error_rangecheck);
    EXPECT_EQ(qm_setlinecap(pgs, 4), qm_error_rangecheck);
    EXPECT_EQ(qm_currentlinecap(pgs), 2);
    EXPECT_EQ(qm_setlinedashcap(pgs, 7), qm_error_rangecheck);
    // Only qm_setlinecap was given a 2, so it sets the dash cap along with the line cap, and the
    // refused 7 left that alone.
    EXPECT_EQ(pgs->line_params.dash_cap, 2);
    EXPECT_EQ(qm_setlinejoin(pgs, 5), qm_error_rangecheck);
    EXPECT_EQ(qm_setlinejoin(pgs, 4), 0);
    EXPECT_EQ(qm_setcurvejoin(pgs, -1), 0);
    EXPECT_EQ(qm_setcurvejoin(pgs, -2), qm_error_rangecheck);
    EXPECT_EQ(qm_setmiterlimit(pgs, 0.99), qm_error_rangecheck);
    EXPECT_DOUBLE_EQ(qm_currentmiterlimit(pgs), 10.0);
    // Close to the square root of 2 the limiting angle is 90 degrees, where the tangent has no
    // finite value, so a large constant is stored.
    EXPECT_EQ(qm_setmiterlimit(pgs, 1.41421), 0);
    EXPECT_FLOAT_EQ(pgs->line_params.miter_check, 1.0e6f);
    // NaN compares false with everything, so a bare "less than 1" test would let it through.
    EXPECT_EQ(qm_setmiterlimit(pgs, NAN), qm_error_rangecheck);
    EXPECT_EQ(qm_setdotlength(pgs, -1, true), qm_error_rangecheck);
    EXPECT_EQ(qm_setrenderingintent(pgs, -1), qm_error_rangecheck) << "compared unsigned";
    EXPECT_EQ(qm_setrenderingintent(pgs, 4), qm_error_rangecheck);
    EXPECT_EQ(qm_currentrenderingintent(pgs), 1);
    // A negative width is accepted and its sign dropped; half of it is what the state stores.
    EXPECT_EQ(qm_setlinewidth(pgs, -3), 0);
    EXPECT_FLOAT_EQ(pgs->line_params.half_width, 1.5f);
    EXPECT_DOUBLE_EQ(qm_currentlinewidth(pgs), 3.0);

    struct {
        double in, out;
    } flats[] = {{0, 0.2}, {0.2, 0.2}, {-5, 0.2}, {NAN, 0.2}, {2.5, 2.5}, {1000, 100}};
    // Flatness reports no error: it is clamped to 0.2 .. 100, and NaN ends at the lower bound.
    for (auto &f : flats) {
        qm_setflat(pgs, f.in);
        EXPECT_FLOAT_EQ(qm_currentflat(pgs), (float)f.out) << f.in;
    }
    // 0.3 is cut to 76 units and so reads back as 76/256 = 0.296875, while 0.7 is capped at half a
    // pixel, 128 units.
    qm_setfilladjust(pgs, 0.3, 0.7);
    EXPECT_EQ(pgs->fill_adjust.x, 76);
    EXPECT_EQ(pgs->fill_adjust.y, 128);
    qm_point adj;
    qm_currentfilladjust(pgs, &adj);
    EXPECT_DOUBLE_EQ(adj.x, 0.296875);
    EXPECT_DOUBLE_EQ(adj.y, 0.5);
    qm_setfilladjust(pgs, -1, NAN);
    EXPECT_EQ(pgs->fill_adjust.x, 0);
    EXPECT_EQ(pgs->fill_adjust.y, 0);
}

TEST_F(GstateTest, DashStartStates)
{
    // The offset is walked through the pattern, with ink toggling at each element. For {3, 2} an
    // offset of 12 leaves 2 after two periods of 5, so 1 of the dash remains; -1 counts as 4, so 1
    // of the gap remains. An offset of exactly 3 already starts the gap. An odd pattern swaps ink
    // and gap every time round: {2} at 3 is 1 into a gap.
    struct {
        std::vector<float> pattern;
        double offset;
        int ink, index;
        float left;
    } cases[] = {
        {{3, 2}, 0, 1, 0, 3}, {{3, 2}, 3, 0, 1, 2},    {{3, 2}, 12, 1, 0, 1}, {{2}, 3, 0, 0, 1},
        {{0, 2}, 0, 1, 0, 0}, {{1, 1, 1}, 4, 1, 1, 1}, {{3, 2}, -1, 0, 1, 1},
    };
    for (auto &c : cases) {
        ASSERT_EQ(qm_setdash(pgs, c.pattern.data(), (uint)c.pattern.size(), c.offset), 0);
        const qx_dash_params &d = pgs->line_params.dash;
        EXPECT_EQ(d.init_ink_on, c.ink) << c.pattern[0] << " at " << c.offset;
        EXPECT_EQ(d.init_index, c.index) << c.pattern[0] << " at " << c.offset;
        EXPECT_FLOAT_EQ(d.init_dist_left, c.left) << c.pattern[0] << " at " << c.offset;
        EXPECT_NE(d.pattern, c.pattern.data()) << "the state keeps its own copy";
    }
    const float good[] = {4, 1};
    ASSERT_EQ(qm_setdash(pgs, good, 2, 1), 0);
    // Both patterns sum to 0, so neither has a period to reduce an offset by.
    const float zeros[] = {0, 0}, negative[] = {1, -1};
    EXPECT_EQ(qm_setdash(pgs, zeros, 2, 0), qm_error_rangecheck);
    EXPECT_EQ(qm_setdash(pgs, negative, 2, 0), qm_error_rangecheck);
    ASSERT_EQ(qm_currentdash_length(pgs), 2u) << "the old pattern stays";
    EXPECT_EQ(qm_currentdash_pattern(pgs)[0], 4);
    EXPECT_FLOAT_EQ(pgs->line_params.dash.init_dist_left, 3);

    // The old pattern has to survive a refused allocation, so it may not be freed before the new
    // array exists.
    memory.fail_all(true);
    const float three[] = {1, 2, 3};
    EXPECT_EQ(qm_setdash(pgs, three, 3, 0), qm_error_VMerror);
    memory.fail_all(false);
    EXPECT_EQ(qm_currentdash_length(pgs), 2u);

    const long before = memory.live();
    ASSERT_EQ(qm_setdash(pgs, nullptr, 0, 0), 0);
    EXPECT_EQ(qm_currentdash_pattern(pgs), nullptr);
    EXPECT_EQ(memory.live(), before - 1) << "an empty dash frees the array";
}

TEST_F(GstateTest, DotOrientationNeedsAnOrthogonalCtm)
{
    // At 45 degrees both axes are mixed; a quarter turn only swaps them and is accepted.
    ASSERT_EQ(qm_rotate(pgs, 45), 0);
    EXPECT_EQ(qm_setdotorientation(pgs), qm_error_rangecheck);
    set_matrix(1, 0, 0, 1, 0, 0);
    ASSERT_EQ(qm_rotate(pgs, 90), 0);
    EXPECT_EQ(qm_setdotorientation(pgs), 0);
    EXPECT_EQ(pgs->line_params.dot_orientation.xx, pgs->ctm.xx);
}

TEST_F(GstateTest, InitgraphicsStopsAtASkewedDeviceMatrix)
{
    qmtest::RecordingDevice *dev = set_recorder(10, 10);
    // The nonzero xy beside a nonzero xx and yy makes the matrix neither diagonal nor
    // anti-diagonal, which qm_setdotorientation refuses with the same rangecheck.
    dev->procs.get_initial_matrix = [](qx_device *, qm_matrix *pmat) {
        *pmat = {1, 0.5f, 0, 1, 0, 0};
    };
    // A width other than the default shows below that the line parameters were reset before the
    // error came back.
    qm_setlinewidth(pgs, 7);
    ASSERT_EQ(qm_lineto(pgs, 0, 0), qm_error_nocurrentpoint);
    ASSERT_EQ(qm_moveto(pgs, 1, 1), 0);
    EXPECT_EQ(qm_initgraphics(pgs), qm_error_rangecheck);
    EXPECT_FLOAT_EQ(pgs->ctm.xy, 0.5f) << "the matrix was reset first";
    EXPECT_TRUE(qx_path_is_null(pgs->path)) << "and the path";
    EXPECT_DOUBLE_EQ(qm_currentlinewidth(pgs), 1.0);
}

TEST_F(GstateTest, ObjectTagsOnlyWhileTagging)
{
    qm_set_object_tag(pgs, qm_tag_image);
    EXPECT_EQ(pgs->object_tag, 0) << "tagging is off";
    qm_enable_object_tagging(mem);
    qm_set_object_tag(pgs, qm_tag_path);
    EXPECT_EQ(pgs->object_tag, qm_tag_path);
    EXPECT_EQ(heap->lib_ctx->object_tag, qm_tag_path);
    EXPECT_EQ(qx_hld_get_gstate_ptr(pgs), pgs);
    // A zeroed imager state has is_graphics_state 0, so no graphics state pointer can be had from
    // it.
    qm_imager_state alone{};
    EXPECT_EQ(qx_hld_get_gstate_ptr(&alone), nullptr);
}

TEST_F(GstateTest, ReleasingCountedParts)
{
    // A device halftone shared with another holder keeps its orders.
    auto *pdht = qm_alloc_struct_t<qx_device_halftone>(mem, &st_device_halftone, "test");
    ASSERT_NE(pdht, nullptr);
    // One count is for the state, the other for the test as second holder. The pointer is stored
    // below without a further increment.
    rc_init_free(pdht, mem, 2, rc_free_struct_only);
    pdht->order = nullptr;
    pdht->components = nullptr;
    pdht->num_comp = 0;
    pgs->device_halftone = pdht;
    qm_imager_state *copy = qm_imager_state_copy(pgs, mem);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->is_graphics_state, 0);
    // From here the copy owns references of its own: the halftone goes from 2 to 3 and the profile
    // manager from 1 to 2.
    qm_imager_state_copied(copy);
    EXPECT_EQ(pdht->rc.ref_count, 3);
    EXPECT_EQ(pgs->icc_manager->rc.ref_count, 2);
    // Release drops only the references; the copy's memory is freed separately.
    qm_imager_state_release(copy);
    qm_free_object(mem, copy, "test");
    EXPECT_EQ(pdht->rc.ref_count, 2);
    rc_decrement(pdht, "test");  // the other holder lets go
    EXPECT_EQ(pdht->rc.ref_count, 1);
    // The state is the last holder: the orders go before the halftone.
    qm_imager_state_release(pgs);
    EXPECT_EQ(pgs->device_halftone, nullptr);
    EXPECT_EQ(pgs->icc_manager, nullptr);
    // Re-initialise so that the fixture's free finds a whole state.
    ASSERT_EQ(qm_imager_state_initialize(pgs, mem), 0);
    ASSERT_EQ(qm_settransfer(pgs, qm_identity_transfer), 0);
}

TEST_F(GstateTest, PreAssignMovesReferences)
{
    qm_state *other = qm_state_alloc(mem);
    ASSERT_NE(other, nullptr);
    qmicc_manager *mine = pgs->icc_manager, *theirs = other->icc_manager;
    // Without this extra count the manager could be freed by the assignment, and its count could
    // not be read afterwards.
    rc_increment(mine);  // held by the test too
    // The destination's old manager loses a count, 2 to 1, and the source's gains one, 1 to 2, as
    // two states now point to it.
    qm_imager_state_pre_assign(pgs, other);
    EXPECT_EQ(mine->rc.ref_count, 1) << "the destination's reference went";
    EXPECT_EQ(theirs->rc.ref_count, 2);
    EXPECT_EQ(pgs->icc_manager, theirs);
    rc_decrement(mine, "test");
    qm_state_free(other);
    EXPECT_EQ(theirs->rc.ref_count, 1);
}

TEST_F(GstateTest, ClipStackNodesAreCountedOneByOne)
{
    qx_clip_stack_t *nodes[3];
    for (auto &n : nodes) {
        n = qm_alloc_struct_t<qx_clip_stack_t>(mem, &st_clip_stack, "test");
        ASSERT_NE(n, nullptr);
        // Without a clip path a node has nothing else to release.
        n->clip_path = nullptr;
    }
    // Counts 1, 2, 2: the older two are also in another state's chain.
    rc_init_free(nodes[0], mem, 1, rc_free_clip_stack);
    rc_init_free(nodes[1], mem, 2, rc_free_clip_stack);
    rc_init_free(nodes[2], mem, 2, rc_free_clip_stack);
    nodes[0]->next = nodes[1];
    nodes[1]->next = nodes[2];
    nodes[2]->next = nullptr;
    qm_state *other = qm_state_alloc(mem);
    ASSERT_NE(other, nullptr);
    other->clip_stack = nodes[0];
    // Every node in the chain loses one count, not just those up to the first survivor: 1, 2, 2
    // becomes 0, 1, 1.
    qm_state_free(other);  // the first node goes with it (the sanitizers check)
    EXPECT_EQ(nodes[1]->rc.ref_count, 1);
    EXPECT_EQ(nodes[2]->rc.ref_count, 1);
    // The remaining counts pass to this state; otherwise both nodes would leak.
    pgs->clip_stack = nodes[1];  // the fixture's state frees the rest
}

}  // namespace
