// gsave and grestore, the save and restore variants, gstate objects, the
// interpreter's client data, and overprint re-evaluation.
#include "color/color_parts.h"
#include "color/color_space.h"
#include "gfx/gstate_fixture.h"
#include "support/clip_rects.h"
#include "support/path_text.h"

namespace {

using gfxtest::GstateTest;

TEST_F(GstateTest, GrestoreNeverLeavesTheChainWithoutABottom)
{
    EXPECT_EQ(qm_grestore(pgs), 0) << "nothing saved: a gsave";
    EXPECT_EQ(pgs->level, 1);
    ASSERT_NE(pgs->saved, nullptr);
    qm_setlinewidth(pgs, 5);
    // Pops the state with line width 1, finds the chain empty and saves once more, which is why
    // the level reads 1 again and not 0.
    EXPECT_EQ(qm_grestore(pgs), 0);
    EXPECT_DOUBLE_EQ(qm_currentlinewidth(pgs), 1.0) << "restored";
    EXPECT_EQ(pgs->level, 1) << "and saved again";
    ASSERT_NE(pgs->saved, nullptr);
    // This variant does not save again, so the chain can really run empty; a further call then
    // returns 1 and changes nothing.
    EXPECT_EQ(qm_grestore_only(pgs), 0);
    EXPECT_EQ(qm_grestore_only(pgs), 1) << "now nothing is saved";
    EXPECT_EQ(pgs->level, 0);

    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(qm_gsave(pgs), 0);
    EXPECT_EQ(pgs->level, 4);
    // Unwinds all four levels and then saves once, leaving level 1.
    EXPECT_EQ(qm_grestoreall(pgs), 0);
    EXPECT_EQ(pgs->level, 1);
    ASSERT_NE(pgs->saved, nullptr);
    EXPECT_EQ(pgs->saved->saved, nullptr) << "exactly one saved state";
}

TEST_F(GstateTest, GsaveGivesTheCurrentStateFreshParts)
{
    set_recorder(50, 50);
    set_matrix(1, 0, 0, 1, 0, 0);
    // The path and the dash get contents here so that sharing and copying can be told apart below.
    ASSERT_EQ(qm_moveto(pgs, 1, 2), 0);
    const float dash[] = {2, 1};
    ASSERT_EQ(qm_setdash(pgs, dash, 2, 0), 0);
    qx_path *old_path = pgs->path;
    qx_clip_path *old_clip = pgs->clip_path;
    const float *old_dash = pgs->line_params.dash.pattern;
    ASSERT_EQ(qm_gsave(pgs), 0);
    qm_state *saved = pgs->saved;
    EXPECT_EQ(saved->path, old_path) << "the pushed copy keeps the old parts";
    EXPECT_EQ(saved->clip_path, old_clip);
    EXPECT_EQ(saved->line_params.dash.pattern, old_dash);
    EXPECT_NE(pgs->path, old_path);
    // The path object is new but its segments are shared until one side changes them. The dash
    // pattern, in contrast, is a separate array straight away.
    EXPECT_EQ(pgs->path->segments, old_path->segments) << "with the same contents";
    EXPECT_EQ(pgs->clip_path->rect_list, old_clip->rect_list);
    // One reference for each of the two clip paths. The device and the colour space likewise count
    // one per state.
    EXPECT_EQ(pgs->clip_path->rect_list->rc.ref_count, 2);
    EXPECT_NE(pgs->line_params.dash.pattern, old_dash);
    EXPECT_EQ(pgs->device->rc.ref_count, 2);
    EXPECT_EQ(pgs->color[0].color_space->rc.ref_count, 2);

    // Changes to the current state leave the saved one alone.
    ASSERT_EQ(qm_lineto(pgs, 5, 5), 0);
    qm_fixed_rect box = {{0, 0}, {int2fixed(3), int2fixed(3)}};
    ASSERT_EQ(qx_clip_to_rectangle(pgs, &box), 0);
    EXPECT_EQ(qm_test_path_text(saved->path), "moveto 256 512\n");
    EXPECT_EQ(qmtest_clip_rects_text(saved->clip_path), "0 0 50 50\n");
    // Clipping gave the current state a list of its own and released its hold on the shared one,
    // leaving the saved clip as the sole owner.
    EXPECT_EQ(old_clip->rect_list->rc.ref_count, 1);

    ASSERT_EQ(qm_grestore(pgs), 0);
    EXPECT_EQ(qm_test_path_text(pgs->path), "moveto 256 512\n");
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "0 0 50 50\n");
    // The grestore emptied the chain and saved again, so two states still exist. Only the
    // grestore_only below brings the counts down to 1.
    EXPECT_EQ(pgs->color[0].color_space->rc.ref_count, 2) << "the re-saved bottom holds one";
    ASSERT_EQ(qm_grestore_only(pgs), 0);
    EXPECT_EQ(pgs->device->rc.ref_count, 1);
    EXPECT_EQ(pgs->color[0].color_space->rc.ref_count, 1);
    EXPECT_EQ(pgs->clip_path->rect_list->rc.ref_count, 1);
}

TEST_F(GstateTest, ShowStateFollowsThePushedCopy)
{
    pgs->show_state = pgs;
    ASSERT_EQ(qm_gsave(pgs), 0);
    // The pointer named the state that has now been pushed, so both states must point at the
    // pushed copy and not at pgs.
    EXPECT_EQ(pgs->show_state, pgs->saved);
    EXPECT_EQ(pgs->saved->show_state, pgs->saved);
    ASSERT_EQ(qm_grestore_only(pgs), 0);
    EXPECT_EQ(pgs->show_state, pgs) << "the restored state is its own show state again";
    pgs->show_state = nullptr;
}

TEST_F(GstateTest, GsaveFailuresLeaveTheStateAlone)
{
    const float dash[] = {2, 1};
    // With a dash pattern set, gsave has one more part to copy and so one more allocation that can
    // be refused.
    ASSERT_EQ(qm_setdash(pgs, dash, 2, 0), 0);
    // Each pass refuses a later allocation, so gsave fails one step further on every time, until a
    // pass succeeds and ends the loop.
    for (long n = 0; n < 40; ++n) {
        // Taken before the call: a failed gsave must free whatever it had already allocated,
        // bringing the count back to this number.
        const long live = memory.live();
        qx_path *path = pgs->path;
        memory.fail_at(n);
        int code = qm_gsave(pgs);
        // Turned off before anything is checked, so the rest of the pass runs with a working
        // allocator.
        memory.fail_at(-1);
        if (code == 0) {
            ASSERT_EQ(qm_grestore_only(pgs), 0);
            break;
        }
        EXPECT_EQ(code, qm_error_VMerror);
        EXPECT_EQ(pgs->path, path);
        EXPECT_EQ(pgs->level, 0);
        EXPECT_EQ(memory.live(), live) << "refusing allocation " << n;
    }
    memory.fail_all(true);
    qx_clip_path *view = pgs->view_clip;
    EXPECT_EQ(qm_gstate(pgs), nullptr);
    memory.fail_all(false);
    EXPECT_EQ(pgs->view_clip, view) << "the view clip is put back";
}

// Client data: counts of the interpreter's procedures.
struct ClientCounts {
    int allocs = 0, frees = 0, copies = 0;
    // Holds just the latest reason, -1 before the first copy, so each test of it has to follow
    // directly after the call it is about.
    int last_reason = -1;
};
// The procedures receive no argument through which to reach the counts, hence the global. It must
// be set before the first client_alloc.
ClientCounts *counts;
struct ClientData {
    int value;
};
void *client_alloc(qm_memory_t *)
{
    counts->allocs++;
    return new ClientData{0};
}
// Copies the contents into an object that already exists and leaves both pointers alone, so each
// state keeps its own client object.
int client_copy_for(void *to, const void *from, qm_state_copy_reason reason)
{
    counts->copies++;
    counts->last_reason = reason;
    static_cast<ClientData *>(to)->value = static_cast<const ClientData *>(from)->value;
    return 0;
}
void client_free(void *data, qm_memory_t *)
{
    counts->frees++;
    delete static_cast<ClientData *>(data);
}

TEST_F(GstateTest, ClientDataIsCopiedAndFreed)
{
    ClientCounts c;
    counts = &c;
    // The second slot is null, so the four reasons checked below all arrive through
    // client_copy_for.
    const qm_state_client_procs procs = {client_alloc, nullptr, client_free, client_copy_for};
    // Made through client_alloc so that it is counted too; otherwise allocations and frees could
    // not balance at the end.
    auto *mine = static_cast<ClientData *>(client_alloc(mem));
    mine->value = 7;
    qm_state_set_client(pgs, mine, &procs, true);
    EXPECT_EQ(pgs->have_pattern_streams, 1);
    ASSERT_EQ(qm_gsave(pgs), 0);
    EXPECT_EQ(c.last_reason, copy_for_gsave);
    EXPECT_EQ(static_cast<ClientData *>(pgs->saved->client_data)->value, 7);
    // The saved copy still holds 7. Restoring must write that 7 over this 9 inside the current
    // object, without swapping the object itself.
    static_cast<ClientData *>(pgs->client_data)->value = 9;
    void *current_obj = pgs->client_data;
    ASSERT_EQ(qm_grestore_only(pgs), 0);
    EXPECT_EQ(c.last_reason, copy_for_grestore);
    EXPECT_EQ(pgs->client_data, current_obj) << "the current object survives";
    EXPECT_EQ(static_cast<ClientData *>(pgs->client_data)->value, 7) << "refreshed";

    qm_state *obj = qm_gstate(pgs);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(c.last_reason, copy_for_gstate);
    static_cast<ClientData *>(obj->client_data)->value = 3;
    ASSERT_EQ(qm_setgstate(pgs, obj), 0);
    EXPECT_EQ(c.last_reason, copy_for_setgstate);
    EXPECT_EQ(static_cast<ClientData *>(pgs->client_data)->value, 3);
    qm_state_free(obj);
    // Freed here and not in the fixture, because the free procedure writes to c, which goes away
    // with this test. The pointer is then cleared so that it does not dangle.
    qm_state_free(pgs);
    pgs = nullptr;
    EXPECT_EQ(c.allocs, c.frees);
}

TEST_F(GstateTest, SaveAndRestoreVariants)
{
    qm_fixed_rect vbox = {{0, 0}, {int2fixed(20), int2fixed(20)}};
    ASSERT_EQ(qx_cpath_from_rectangle(pgs->view_clip, &vbox), 0);
    pgs->view_clip->rule = -1;
    qx_clip_path *old_view = pgs->view_clip;
    qm_setlinewidth(pgs, 2);
    qm_state *saved = nullptr;
    ASSERT_EQ(qm_gsave_for_save(pgs, &saved), 0);
    ASSERT_NE(saved, nullptr);
    // With the copy in the caller's hands, the chain of pgs starts empty, and the gsaves below
    // build a new one that does not reach it.
    EXPECT_EQ(pgs->saved, nullptr) << "the pushed copy is handed out";
    EXPECT_EQ(saved->view_clip, old_view);
    EXPECT_NE(pgs->view_clip, old_view) << "a copy sharing its contents";
    EXPECT_EQ(pgs->view_clip->rect_list, old_view->rect_list);
    ASSERT_EQ(qm_gsave(pgs), 0);
    qm_setlinewidth(pgs, 8);
    ASSERT_EQ(qm_gsave(pgs), 0);
    // Drops both inner levels with their width of 8, then takes back the handed-out state, with
    // width 2 and the original view clip object.
    ASSERT_EQ(qm_grestoreall_for_restore(pgs, saved), 0);
    EXPECT_DOUBLE_EQ(qm_currentlinewidth(pgs), 2.0);
    EXPECT_EQ(pgs->view_clip, old_view);
    // The copy of the view clip held the second reference to this list, and the restore released
    // it.
    EXPECT_EQ(old_view->rect_list->rc.ref_count, 1);
}

TEST_F(GstateTest, SetgstateKeepsTheChainAndCountsOverprint)
{
    static int evaluations;
    // Static storage keeps its value if the test runs again in the same process, so the count is
    // reset each time.
    evaluations = 0;
    // The DeviceGray type with only set_overprint replaced. A lambda without captures converts to
    // a plain function pointer, and it can reach evaluations because that is static.
    static const qm_color_space_type counting = [] {
        qm_color_space_type t = qm_color_space_type_DeviceGray;
        t.set_overprint = [](const qm_color_space *, qm_state *) {
            ++evaluations;
            return 0;
        };
        return t;
    }();
    pgs->color[0].color_space->type = &counting;
    qm_state *obj = qm_gstate(pgs);
    ASSERT_NE(obj, nullptr);
    obj->overprint = 1;
    ASSERT_EQ(qm_gsave(pgs), 0);
    ASSERT_EQ(qm_gsave(pgs), 0);
    qm_state *chain = pgs->saved;
    // Serves only as a recognisable address to compare. It is cleared again below, before other
    // calls use the state.
    pgs->transparency_stack = reinterpret_cast<qm_transparency_state_t *>(&evaluations);
    // The object has overprint 1 and pgs has 0, so the procedure runs once. The second call finds
    // equal flags and the count stays at 1.
    ASSERT_EQ(qm_setgstate(pgs, obj), 0);
    EXPECT_EQ(evaluations, 1) << "overprint changed";
    EXPECT_EQ(pgs->level, 2);
    EXPECT_EQ(pgs->saved, chain);
    EXPECT_EQ(pgs->transparency_stack, reinterpret_cast<qm_transparency_state_t *>(&evaluations));
    pgs->transparency_stack = nullptr;
    ASSERT_EQ(qm_setgstate(pgs, obj), 0);
    EXPECT_EQ(evaluations, 1) << "equal flags: no re-evaluation";

    EXPECT_EQ(qm_setoverprintmode(pgs, 2), qm_error_rangecheck);
    // Written directly, past the setter, so that this change itself does not count as an
    // evaluation.
    pgs->overprint = 0;
    EXPECT_EQ(qm_setoverprintmode(pgs, 1), 0);
    EXPECT_EQ(evaluations, 1) << "overprint off: the mode is only stored";
    EXPECT_EQ(qm_currentoverprintmode(pgs), 1);
    qm_setoverprint(pgs, true);
    EXPECT_EQ(evaluations, 2);

    // The source state has a saved state of its own, as two gsaves were made, so the null below
    // shows that the link was left out of the copy.
    ASSERT_EQ(qm_copygstate(obj, pgs->saved), 0);
    EXPECT_EQ(obj->saved, nullptr) << "a gstate object keeps no chain";
    qm_state_free(obj);
    // The spaces of the chain are the same object: give it back its type.
    pgs->color[0].color_space->type = &qm_color_space_type_DeviceGray;
}

TEST_F(GstateTest, SwappingColourSets)
{
    qm_color_space *gray0 = pgs->color[0].color_space;
    qm_color_space *rgb = qm_cspace_new_DeviceRGB(mem);
    ASSERT_NE(rgb, nullptr);
    // Gives up the state's hold on the old space before the slot is overwritten. The reference
    // that came with rgb then belongs to the slot.
    rc_decrement(pgs->color[1].color_space, "test");
    pgs->color[1].color_space = rgb;
    // The two flags must differ, or the exchange of the overprint settings would not be visible.
    pgs->alt_overprint = 1;
    EXPECT_EQ(qm_swapcolors(pgs), 0);
    EXPECT_EQ(pgs->color[0].color_space, rgb);
    EXPECT_EQ(pgs->color[1].color_space, gray0);
    EXPECT_EQ(pgs->overprint, 1);
    EXPECT_EQ(pgs->alt_overprint, 0);
    qm_swapcolors_quick(pgs);
    EXPECT_EQ(pgs->color[0].color_space, gray0);
}

}  // namespace
