// The fill_path and stroke_path defaults: they run the filler and stroker the
// graphics library registers, found through the imager state's allocator or,
// without one, the device's, and report an unregistered library.
#include "device/default_gfx.h"

#include <memory>

#include "device/device_fixture.h"
#include "device/fill_params.h"
#include "device/imager_head.h"

namespace {

using devtest::DeviceTest;

// What the stand-in filler or stroker was handed.
struct Seen {
    const char *what = nullptr;
    qx_device *dev = nullptr;
    const qm_imager_state *pis = nullptr;
    qx_path *path = nullptr;
    // Untyped because fill and stroke parameters are different types sharing this slot; the tests
    // compare the address and do not read through it.
    const void *params = nullptr;
    const qx_device_color *pdevc = nullptr;
    const qx_clip_path *pcpath = nullptr;
};
// Global because the registered procedures are plain function pointers with no place for a test's
// own data. SetUp clears it, since it outlives each fixture.
Seen seen;

int seen_fill(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
              const qx_fill_params *params, const qx_device_color *pdevc,
              const qx_clip_path *pcpath)
{
    seen = {"fill", dev, pis, ppath, params, pdevc, pcpath};
    // Neither 0 nor the stroker's 9, so a caller that returns 7 must have run this procedure and
    // passed its result on unchanged.
    return 7;
}
int seen_stroke(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                const qx_stroke_params *params, const qx_device_color *pdevc,
                const qx_clip_path *pcpath)
{
    seen = {"stroke", dev, pis, ppath, params, pdevc, pcpath};
    return 9;
}

struct DefaultGfxTest : DeviceTest {
    // The table found at SetUp, put back by TearDown because tests point the library context at
    // stand_in or at nothing.
    const qx_device_gfx_procs *registered = nullptr;
    qx_device_gfx_procs stand_in{};
    qmtest::RecordingDevice *dev = nullptr;
    qm_imager_state is{};
    qx_path *const path = reinterpret_cast<qx_path *>(&is);  // never read
    const qx_clip_path *const clip = reinterpret_cast<const qx_clip_path *>(&is);
    const qx_fill_params fill_params = {qx_rule_even_odd, {0, 0}, 1.0f};
    const qx_stroke_params stroke_params = {1.0f, 0};
    qx_device_color black{};

    void SetUp() override
    {
        DeviceTest::SetUp();
        registered = heap->lib_ctx->device_gfx;
        ASSERT_NE(registered, nullptr);
        // Starts from a copy of the real table, so the procedures other than fill_path and
        // stroke_path keep working. The copy takes effect when a test stores its address in the
        // library context.
        stand_in = *registered;
        stand_in.fill_path = seen_fill;
        stand_in.stroke_path = seen_stroke;
        dev = recorder(8, 8, qx_dci_gray(8));
        ASSERT_NE(dev, nullptr);
        seen = {};
    }
    void TearDown() override
    {
        // Must come before the fixture is destroyed: stand_in is one of its members, and the
        // context would be left pointing at it.
        heap->lib_ctx->device_gfx = registered;
        qx_device_retain(dev, false);
        DeviceTest::TearDown();
    }
    int fill(const qm_imager_state *pis)
    {
        return qx_default_fill_path(dev, pis, path, &fill_params, &black, clip);
    }
    int stroke(const qm_imager_state *pis)
    {
        return qx_default_stroke_path(dev, pis, path, &stroke_params, &black, clip);
    }
};

TEST_F(DefaultGfxTest, InitialisationRegistersTheGraphicsLibrary)
{
    // The defaults themselves would call themselves for ever.
    EXPECT_NE(registered->fill_path, nullptr);
    EXPECT_NE(registered->fill_path, qx_default_fill_path);
    EXPECT_NE(registered->stroke_path, nullptr);
    EXPECT_NE(registered->stroke_path, qx_default_stroke_path);
    // Cast to a common pointer type because these procedures have different signatures.
    for (const void *p :
         {(const void *)registered->path_is_void, (const void *)registered->path_bbox,
          (const void *)registered->stroke_path_expansion,
          (const void *)registered->stroke_outline_bbox, (const void *)registered->with_logical_op,
          (const void *)registered->imager_state_copy})
        EXPECT_NE(p, nullptr);
    EXPECT_NE(heap->lib_ctx->dc_halftone, nullptr);
}

TEST_F(DefaultGfxTest, TheDefaultsHandEverythingToTheRegisteredProcedures)
{
    heap->lib_ctx->device_gfx = &stand_in;
    // The state's allocator and the device's lead to the same library context here, so the rows
    // with and without a state expect the same results.
    is.memory = heap;
    struct Case {
        const char *what;
        const qm_imager_state *pis;  // none: the device's allocator is asked
        bool stroking;
        int expect;
    };
    const Case cases[] = {
        {"fill", &is, false, 7},
        {"stroke", &is, true, 9},
        {"fill", nullptr, false, 7},
        {"stroke", nullptr, true, 9},
    };
    for (const Case &c : cases) {
        seen = {};
        EXPECT_EQ(c.stroking ? stroke(c.pis) : fill(c.pis), c.expect) << c.what;
        EXPECT_STREQ(seen.what, c.what);
        EXPECT_EQ(seen.dev, dev);
        EXPECT_EQ(seen.pis, c.pis);
        EXPECT_EQ(seen.path, path);
        EXPECT_EQ(seen.params,
                  c.stroking ? (const void *)&stroke_params : (const void *)&fill_params);
        EXPECT_EQ(seen.pdevc, &black);
        EXPECT_EQ(seen.pcpath, clip);
    }
    EXPECT_EQ(qmtest::joined(log), "") << "nothing drawn by the defaults themselves";
}

TEST_F(DefaultGfxTest, TheImagerStateAllocatorIsAskedBeforeTheDevices)
{
    // The device's own context has working procedures, so the unregistered result below proves
    // that a state's allocator is decisive: the device's is not tried after it.
    heap->lib_ctx->device_gfx = &stand_in;
    // A second library instance that registered nothing.
    std::unique_ptr<qm_malloc_memory_t, void (*)(qm_malloc_memory_t *)> other(qm_malloc_init(),
                                                                              qm_malloc_release);
    ASSERT_NE(other, nullptr);
    is.memory = other.get();
    EXPECT_EQ(fill(&is), qm_error_unregistered);
    EXPECT_EQ(stroke(&is), qm_error_unregistered);
    EXPECT_EQ(seen.what, nullptr);
    // An imager state without an allocator falls back on the device's.
    is.memory = nullptr;
    EXPECT_EQ(fill(&is), 7);
}

TEST_F(DefaultGfxTest, WithoutTheGraphicsLibraryTheDefaultsReportUnregistered)
{
    // Clears the table in the context that both lookups reach; the call with a null state below
    // covers the route through the device.
    heap->lib_ctx->device_gfx = nullptr;
    is.memory = heap;
    EXPECT_EQ(fill(&is), qm_error_unregistered);
    EXPECT_EQ(stroke(&is), qm_error_unregistered);
    EXPECT_EQ(fill(nullptr), qm_error_unregistered);
    EXPECT_EQ(qmtest::joined(log), "");
}

}  // namespace
