// The painting entries of the graphics state: fill and eofill, colour
// remapping with retry, the null device, charpath accumulation, fillpage,
// erasepage and the constant alpha.
#include <gtest/gtest.h>

#include "color/color_parts.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "device/device_forward.h"
#include "gfx/gstate_fixture.h"
#include "gfx/gstate_paint.h"
#include "support/retry_space.h"

namespace {

using gfxtest::GstateTest;

// Painting calls are made on pgs, and their effect is read from the lines the recording device
// puts in log, from the state of the path and from the return codes. Tests that check drawing
// clear log after their set-up, so that only the call under test shows. The square helper adds a
// closed subpath to the current path; a fill that succeeds empties that path, which lets a test
// build the next shape straight away.
struct PaintTest : GstateTest {
    void square(double x0, double y0, double x1, double y1)
    {
        ASSERT_EQ(qm_moveto(pgs, x0, y0), 0);
        ASSERT_EQ(qm_lineto(pgs, x1, y0), 0);
        ASSERT_EQ(qm_lineto(pgs, x1, y1), 0);
        ASSERT_EQ(qm_lineto(pgs, x0, y1), 0);
        ASSERT_EQ(qm_closepath(pgs), 0);
    }
    bool path_empty() { return qx_path_is_void(pgs->path) && !qx_path_first_subpath(pgs->path); }
};

using qmtest::retry_type;
using qmtest::RetrySpace;

TEST_F(PaintTest, FillPaintsWithTheMappedColourAndEmptiesThePath)
{
    set_recorder(40, 40);
    set_matrix(1, 0, 0, 1, 0, 0);
    ASSERT_EQ(qm_setgray(pgs, 0.0), 0);
    square(10, 10, 20, 20);
    log.clear();
    ASSERT_EQ(qm_fill(pgs), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 10 10 10 10 0\n");
    EXPECT_TRUE(path_empty());
    // Even-odd: a square inside a square leaves a hole.
    square(0, 0, 30, 30);
    square(10, 10, 20, 20);
    log.clear();
    ASSERT_EQ(qm_eofill(pgs), 0);
    // Rows 0 to 10 and 20 to 30 are each one rectangle 30 wide; rows 10 to 20 split round the hole
    // into x from 0 to 10 and from 20 to 30.
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 30 10 0\n"
                                   "fill_rectangle 0 10 10 10 0\n"
                                   "fill_rectangle 20 10 10 10 0\n"
                                   "fill_rectangle 0 20 30 10 0\n");
}

TEST_F(PaintTest, RemapRetryKeepsThePathAndARetryPaints)
{
    set_recorder(40, 40);
    set_matrix(1, 0, 0, 1, 0, 0);
    RetrySpace space;
    space.rc = {};
    space.rc.ref_count = 1000;  // never freed through the state
    space.type = &retry_type;
    qm_color_space *old = pgs->color[0].color_space;
    // The space is a local put in without counting a reference, so the old pointer has to go back
    // before the test ends and the state is torn down.
    pgs->color[0].color_space = &space;
    // With no device colour set, the fill has to map one through the space.
    qx_unset_dev_color(pgs);
    square(5, 5, 15, 15);
    log.clear();
    EXPECT_EQ(qm_fill(pgs), -103);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(path_empty()) << "the path stays for the retry";
    EXPECT_EQ(qm_fill(pgs), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 5 5 10 10 42\n");
    EXPECT_TRUE(path_empty());
    pgs->color[0].color_space = old;
}

TEST_F(PaintTest, NullDeviceEmptiesThePathWithoutMapping)
{
    // No recorder is set in this test, so the state still has the null device.
    ASSERT_TRUE(qm_is_null_device(pgs->device));
    RetrySpace space;
    space.rc = {};
    space.rc.ref_count = 1000;
    space.type = &retry_type;
    qm_color_space *old = pgs->color[0].color_space;
    pgs->color[0].color_space = &space;
    qx_unset_dev_color(pgs);
    square(1, 1, 2, 2);
    EXPECT_EQ(qm_fill(pgs), 0);
    EXPECT_TRUE(path_empty());
    EXPECT_EQ(space.calls, 0);
    pgs->color[0].color_space = old;
}

TEST_F(PaintTest, FillInACharpathAppendsToTheShowPath)
{
    set_recorder(20, 20);
    set_matrix(1, 0, 0, 1, 0, 0);
    qm_state *show = qm_state_alloc(mem);
    ASSERT_NE(show, nullptr);
    pgs->show_state = show;
    pgs->charpath_mode = 2;
    square(2, 2, 6, 6);
    log.clear();
    EXPECT_EQ(qm_fill(pgs), 0);
    EXPECT_TRUE(log.empty()) << "nothing painted";
    EXPECT_NE(qx_path_first_subpath(show->path), nullptr);
    // Detached before the free, so that pgs is not left pointing to a freed state.
    pgs->show_state = nullptr;
    pgs->charpath_mode = 0;
    qm_state_free(show);
}

TEST_F(PaintTest, FillpageAndErasepage)
{
    qmtest::RecordingDevice *dev = set_recorder(6, 4);
    ASSERT_EQ(qm_setgray(pgs, 0.0), 0);
    log.clear();
    ASSERT_EQ(qm_fillpage(pgs), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 6 4 0\n");
    log.clear();
    ASSERT_EQ(qm_erasepage(pgs), 0);
    // Erasing paints ff although the gray is 0, so it does not use the current colour.
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 6 4 ff\n");
    EXPECT_EQ(pgs->saved, nullptr) << "the state chain is as it was";
    // The current colour is the black set before.
    log.clear();
    ASSERT_EQ(qm_fillpage(pgs), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 6 4 0\n");
    // A device that cannot map colours.
    dev->procs.get_color_mapping_procs = qx_error_get_color_mapping_procs;
    log.clear();
    EXPECT_EQ(qm_fillpage(pgs), qm_error_Fatal);
    EXPECT_NE(err.find("\n   *** Error: No get_color_mapping_procs for device: "),
              std::string::npos)
        << err;
    EXPECT_TRUE(log.empty());
}

TEST_F(PaintTest, AlphaIsClampedAndUnsetsTheColour)
{
    struct Case {
        double in;
        unsigned stored;
    };
    // 0.5 gives 32767.5, which is cut to 32767; values outside 0 to 1 are clamped, so 1.5 gives
    // 65535 and -0.2 gives 0.
    for (const Case &c : {Case{1.5, 65535}, Case{-0.2, 0}, Case{0.5, 32767}, Case{1.0, 65535}}) {
        // Each round starts with a device colour set, so the unset type checked below must come
        // from qm_setalpha.
        qx_set_device_color_1(pgs);
        ASSERT_EQ(qm_setalpha(pgs, c.in), 0);
        EXPECT_EQ(pgs->alpha, c.stored) << c.in;
        EXPECT_EQ(pgs->color[0].device_color->type, &qx_dc_type_data_none);
    }
    ASSERT_EQ(qm_setalpha(pgs, 0.5), 0);
    // Computed from the stored integer, so the result is slightly under 0.5.
    EXPECT_EQ(qm_currentalpha(pgs), 32767.0f / 65535.0f);
}

}  // namespace
