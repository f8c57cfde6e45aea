// A graphics state on the failure-injecting allocator, freed (with its whole
// chain) at the end of every test, and recording devices to put in it.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"
#include "gfx/clip_fixture.h"
#include "gfx/gstate.h"
#include "support/recording_device.h"

namespace gfxtest {

struct GstateTest : GfxTest {
    qm_state *pgs = nullptr;
    std::vector<std::string> log;

    void SetUp() override
    {
        GfxTest::SetUp();
        pgs = qm_state_alloc(mem);
        ASSERT_NE(pgs, nullptr);
    }
    void TearDown() override
    {
        qm_state_free_chain(pgs);
        GfxTest::TearDown();
    }
    // A recording device made current; the state holds the only reference.
    qmtest::RecordingDevice *set_recorder(int w, int h)
    {
        qmtest::RecordingDevice *dev =
            qmtest::make_recording_device(mem, &log, w, h, qx_dci_gray(8));
        EXPECT_NE(dev, nullptr);
        EXPECT_GE(qm_setdevice_no_erase(pgs, dev), 0);
        qx_device_retain(dev, false);
        return dev;
    }
    void set_matrix(float xx, float xy, float yx, float yy, float tx, float ty)
    {
        const qm_matrix m = {xx, xy, yx, yy, tx, ty};
        ASSERT_EQ(qm_setmatrix(pgs, &m), 0);
    }
};

}  // namespace gfxtest
