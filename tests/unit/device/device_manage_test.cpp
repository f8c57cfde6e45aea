// Device management, forwarding and null devices, the device filter stack.
#include "device/dcolor.h"
#include "device/device_fixture.h"
#include "device/mem_device.h"

namespace {

using devtest::DeviceTest;
using devtest::Params;

// Runs the device calls first against a graphics state and then without one, and checks return
// codes, reference counts and the log written by recording devices. The fixture adds a new state
// to the heap of its base. A test sets its device in that state and then gives up its own
// reference with qx_device_retain(dev, false), which leaves the state as the holder. TearDown
// frees the state before it compares the heap with the baseline, so a reference left over in a
// test fails there. The tests on plain DeviceTest release the heap devices they make themselves.
struct StateTest : DeviceTest {
    qm_state *gs = nullptr;
    void SetUp() override
    {
        // The base takes its baseline before the state exists, so the state and all it holds count
        // as growth until they are freed.
        DeviceTest::SetUp();
        gs = qm_state_alloc(mem());
        ASSERT_NE(gs, nullptr);
    }
    void TearDown() override
    {
        // The order matters: the state gives up the devices it holds, then the heap is measured,
        // and only then may the heap itself be released.
        qm_state_free(gs);
        EXPECT_EQ(used(), baseline) << "devices and stack entries all freed";
        DeviceTest::TearDown();
    }
};

TEST_F(StateTest, SetDeviceOpensAndErasesOnlyAClosedDevice)
{
    qmtest::RecordingDevice *dev = recorder(4, 3, qx_dci_gray(8));
    ASSERT_EQ(qm_setdevice(gs, dev), 0) << "erasing returns the fill's result";
    EXPECT_TRUE(dev->is_open);
    // The log gives x, y, width, height and colour: the whole 4 by 3 device in ff, which is white
    // in 8-bit gray.
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 4 3 ff\n") << "opened here: erased to white";
    // A ty equal to the height of 3 puts the origin of user space at the bottom edge of the
    // device.
    EXPECT_EQ(gs->ctm.ty, 3.0f) << "initial matrix installed";
    EXPECT_EQ(gs->color[0].device_color->type, &qx_dc_type_data_none) << "remapped before painting";
    // With the log emptied, anything found in it below must come from the second call.
    log.clear();
    ASSERT_EQ(qm_setdevice(gs, dev), 0);
    EXPECT_TRUE(log.empty()) << "already open: no erase";
    // One reference dates from creation and one belongs to the state; setting the same device
    // twice adds no third.
    EXPECT_EQ(dev->rc.ref_count, 2) << "retained and held by the state";
    qx_device_retain(dev, false);
    EXPECT_EQ(dev->rc.ref_count, 1);
}

TEST_F(StateTest, NullDevice)
{
    EXPECT_TRUE(qm_is_null_device(qm_currentdevice(gs))) << "a new state starts on it";
    qmtest::RecordingDevice *dev = recorder(4, 3, qx_dci_gray(8));
    // The result is 1 because this call opened the device. qm_setdevice also opens a closed
    // device, but returns the result of its erase instead.
    ASSERT_EQ(qm_setdevice_no_erase(gs, dev), 1);
    // The state now holds the only reference, so the switch to the null device below frees dev,
    // and it must not be used after that.
    qx_device_retain(dev, false);
    ASSERT_EQ(qm_nulldevice(gs), 1) << "the copy is opened when set";
    qx_device *nd = qm_currentdevice(gs);
    ASSERT_NE(nd, nullptr);
    EXPECT_TRUE(qm_is_null_device(nd));
    EXPECT_EQ(nd->rc.ref_count, 1) << "the state holds the only reference";
    // The result is 0 here, against 1 above, since nothing is set or opened.
    EXPECT_EQ(qm_nulldevice(gs), 0);
    EXPECT_EQ(qm_currentdevice(gs), nd) << "no new device while null is current";
    EXPECT_EQ(nd->procs.fill_rectangle(nd, 0, 0, 10, 10, 1), 0);
}

// The two prototypes treat the same HWSize differently: the null device accepts the key but stays
// 0 by 0, while the null page device becomes 100 by 100.
TEST_F(StateTest, HWSizeOnTheNullDevices)
{
    for (const qx_device *proto :
         {(const qx_device *)&qdev_null_device, (const qx_device *)&qdev_nullpage_device}) {
        qx_device *dev = nullptr;
        ASSERT_EQ(qm_copydevice(&dev, proto, mem()), 0);
        ASSERT_EQ(qm_setdevice_no_erase(gs, dev), 1);
        // dev stays valid for the rest of this pass because the state holds it until the next pass
        // sets another device.
        qx_device_retain(dev, false);
        Params p(mem());
        p.ints("HWSize", {100, 100});
        // Errors are negative, so both 0 and a 1 that asks for a reopen pass.
        EXPECT_GE(qm_state_putdeviceparams(gs, p.read()), 0) << proto->dname;
        const bool page = proto == &qdev_nullpage_device;
        EXPECT_EQ(dev->width, page ? 100 : 0) << proto->dname;
        EXPECT_EQ(dev->height, page ? 100 : 0) << proto->dname;
    }
}

TEST_F(StateTest, FilterStackRestoresInOrder)
{
    // The callbacks get a pointer to the base and cast it down to reach the counters. The filters
    // are locals of the test, so their stack entries must be popped before it returns.
    struct Filter : qm_device_filter {
        int pushes = 0, pops = 0;
    };
    // The lambda captures nothing, which lets it convert to the plain function pointer stored in
    // f->push.
    static auto push = [](qm_device_filter *self, qm_memory_t *m, qm_state *, qx_device **pdev,
                          qx_device *cur) -> int {
        auto *f = static_cast<Filter *>(self);
        qx_device_null *nd =
            (qx_device_null *)qm_alloc_struct_immovable(m, &st_device_null, "test filter");
        // This returns before *pdev is written or the push is counted, so a failed push leaves no
        // trace in the filter.
        if (nd == nullptr)
            return qm_error_VMerror;
        // The new device forwards to cur, which is how each filter comes to sit on top of the
        // device that was current.
        qm_make_null_device(nd, cur, m);
        // It follows qm_make_null_device so that this count of 1, with its free procedure, is the
        // one that stands.
        rc_init_free(nd, m, 1, rc_free_struct_only);  // the reference handed to the caller
        *pdev = nd;
        f->pushes++;
        return 0;
    };
    static auto prepop = [](qm_device_filter *, qm_memory_t *, qm_state *, qx_device *) {
        return 0;
    };
    static auto postpop = [](qm_device_filter *self, qm_memory_t *, qm_state *, qx_device *) {
        static_cast<Filter *>(self)->pops++;
        return 0;
    };
    Filter f1, f2;
    for (Filter *f : {&f1, &f2}) {
        f->push = push;
        f->prepop = prepop;
        f->postpop = postpop;
    }
    qmtest::RecordingDevice *base = recorder(10, 10, qx_dci_gray(8));
    ASSERT_EQ(qm_setdevice_no_erase(gs, base), 1);
    qx_device_retain(base, false);

    // The chain grows from the bottom: base, then first with base as its target, then second with
    // first as its target.
    ASSERT_EQ(qm_push_device_filter(mem(), gs, &f1), 0);
    qx_device *first = qm_currentdevice(gs);
    EXPECT_NE(first, (qx_device *)base);
    ASSERT_EQ(qm_push_device_filter(mem(), gs, &f2), 0);
    qx_device *second = qm_currentdevice(gs);
    EXPECT_EQ(((qx_device_forward *)second)->target, first);
    // The single component is that of the gray base device, passed up through both null devices.
    EXPECT_EQ(second->color_info.num_components, 1);

    EXPECT_EQ(qm_pop_device_filter(mem(), gs), 0);
    EXPECT_EQ(qm_currentdevice(gs), first);
    EXPECT_EQ(qm_pop_device_filter(mem(), gs), 0);
    EXPECT_EQ(qm_currentdevice(gs), (qx_device *)base) << "the first device is current again";
    EXPECT_EQ(qm_pop_device_filter(mem(), gs), qm_error_rangecheck);
    // The third pop finds the stack empty and fails before it reaches a filter, so the count stays
    // at 2.
    EXPECT_EQ(f1.pops + f2.pops, 2);
    // The popped null devices have given up their hold on base, which leaves the reference of the
    // state.
    EXPECT_EQ(base->rc.ref_count, 1);
}

TEST_F(StateTest, OutputPageCountsPages)
{
    // The last argument selects the extra procedures that the recorder logs, here the page output.
    qmtest::RecordingDevice *dev =
        qmtest::make_recording_device(mem(), &log, 5, 5, qx_dci_gray(8), qmtest::rec_output_page);
    ASSERT_EQ(qm_setdevice_no_erase(gs, dev), 1);
    qx_device_retain(dev, false);
    // The first number is the copies and adds 3 to PageCount; both numbers reach the device as
    // they are.
    EXPECT_EQ(qm_output_page(gs, 3, 1), 0);
    EXPECT_EQ(dev->PageCount, 3);
    dev->IgnoreNumCopies = true;
    EXPECT_EQ(qm_copypage(gs), 0);
    EXPECT_EQ(qmtest::joined(log), "output_page 3 1\noutput_page 1 0\n");
    // qm_copypage outputs one copy, so the count goes from 3 to 4.
    EXPECT_EQ(dev->PageCount, 4);
}

// Every page starts with a fill of an empty path, so that a device hooking
// fill_path sees the state; it marks nothing and leaves the state as it was.
TEST_F(StateTest, OutputPageFillsAnEmptyPathFirst)
{
    // Both procedures are recorded into one log, so their order can be checked as well as their
    // presence.
    qmtest::RecordingDevice *dev = qmtest::make_recording_device(
        mem(), &log, 5, 5, qx_dci_gray(8), qmtest::rec_output_page | qmtest::rec_fill_path);
    ASSERT_EQ(qm_setdevice_no_erase(gs, dev), 1);
    qx_device_retain(dev, false);
    // The space and the paint value are kept from before the page, because the fill works on this
    // same state and has to put back what it changes.
    const qm_color_space *space = gs->color[0].color_space;
    const float gray = gs->color[0].client_color->paint_values[0];
    EXPECT_EQ(qm_output_page(gs, 1, 1), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_path\noutput_page 1 1\n");
    EXPECT_EQ(gs->color[0].color_space, space);
    EXPECT_EQ(gs->color[0].client_color->paint_values[0], gray);
    // No saved state is left on the stack once the page is out.
    EXPECT_EQ(gs->saved, nullptr);
}

// A memory device made current while closed draws for the first device
// down the chain of memory-device targets that is not a memory device.
TEST_F(StateTest, ClosedMemoryDeviceTakesTheCurrentDeviceAsTarget)
{
    // The test keeps its reference to page while memory devices target it.
    qmtest::RecordingDevice *page = recorder(8, 8, qx_dci_gray(8));
    ASSERT_EQ(qm_setdevice_no_erase(gs, page), 1);
    qx_device_memory *outer = nullptr, *inner = nullptr;
    ASSERT_EQ(
        qm_make_mem_device_with_copydevice(&outer, qdev_mem_device_for_bits(8), mem(), -1, nullptr),
        0);
    ASSERT_EQ(
        qm_make_mem_device_with_copydevice(&inner, qdev_mem_device_for_bits(8), mem(), -1, nullptr),
        0);
    // Size and bitmap memory are set while the devices are still closed, since making them current
    // opens them and that needs both.
    for (qx_device_memory *m : {outer, inner}) {
        qx_device_set_width_height(m, 4, 4);
        m->bitmap_memory = mem();
    }
    ASSERT_GE(qm_setdevice_no_erase(gs, outer), 0);
    qx_device_retain(outer, false);
    EXPECT_EQ(outer->target, (qx_device *)page);
    ASSERT_GE(qm_setdevice_no_erase(gs, inner), 0);
    qx_device_retain(inner, false);
    // outer is current at this point, but it is itself a memory device, so its target is taken.
    // Hence inner does not depend on outer, which is released by this switch.
    EXPECT_EQ(inner->target, (qx_device *)page) << "past the current memory device";
    // Setting page again releases inner, and with it the hold on page. The test can then drop its
    // own reference and leave page to the state.
    ASSERT_GE(qm_setdevice_no_erase(gs, page), 0);
    qx_device_retain(page, false);
}

// ------------------------------------------------------ without a state

TEST_F(DeviceTest, CopyingDevices)
{
    qmtest::RecordingDevice *dev = recorder(4, 4, qx_dci_gray(8));
    // Opening gives 1 when the device was closed and 0 when it was already open.
    ASSERT_EQ(qm_opendevice(dev), 1);
    EXPECT_EQ(qm_opendevice(dev), 0);
    qx_device *copy = nullptr;
    EXPECT_EQ(qm_copydevice(&copy, dev, mem()), qm_error_rangecheck)
        << "a live device without its own finish_copydevice";
    EXPECT_EQ(qm_copydevice(&copy, &qdev_nullpage_device, mem()), 0);
    EXPECT_FALSE(copy->is_open) << "keep open false gives a closed copy";
    qx_device *kept = nullptr;
    // The prototype is itself marked open; the argument true carries that over to the copy.
    EXPECT_EQ(qm_copydevice2(&kept, &qdev_nullpage_device, true, mem()), 0);
    EXPECT_TRUE(kept->is_open);
    qx_device_retain(kept, false);
    qx_device_retain(copy, false);
    qx_device_retain(dev, false);
    EXPECT_EQ(used(), baseline);
}

TEST_F(DeviceTest, CopyScanLinesStopsAtTheLastLine)
{
    // A local struct supplies a plain static function for the procedure table.
    struct Lines {
        static int get_bits(qx_device *dev, int y, byte *data, byte **)
        {
            if (y < 0 || y >= dev->height)
                return qm_error_rangecheck;
            // The line number goes into the first byte of each line, so the buffer shows which
            // line landed where.
            data[0] = (byte)y;
            return 0;
        }
    };
    qmtest::RecordingDevice *dev = recorder(8, 3, qx_dci_gray(8));
    dev->procs.get_bits = Lines::get_bits;
    byte buf[64] = {};
    int lines = 0;
    uint bytes = 0;
    EXPECT_EQ(qm_copyscanlines(dev, 1, buf, sizeof(buf), &lines, &bytes), 0);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(buf[8], 2);
    // A start beyond the last line is an error, not a copy of zero lines.
    EXPECT_EQ(qm_copyscanlines(dev, 5, buf, sizeof(buf), &lines, &bytes), qm_error_rangecheck);
    qx_device_retain(dev, false);
}

TEST_F(DeviceTest, AdjustResolutionToFit)
{
    qmtest::RecordingDevice *dev = recorder(100, 200, qx_dci_gray(8));
    // The ratios are 50/100 and 50/200; the smaller gives 72 / 4 = 18 dpi. The device still takes
    // the full 50 by 50 pixels, and 50 pixels at 18 dpi make the media 200 points.
    qx_device_adjust_resolution(dev, 50, 50, true);
    EXPECT_EQ(dev->HWResolution[0], 18.0f) << "the smaller ratio, 1/4";
    EXPECT_EQ(dev->width, 50);
    EXPECT_EQ(dev->MediaSize[1], 200.0f);
    qx_device_retain(dev, false);
}

TEST_F(DeviceTest, ForwardingWithoutATarget)
{
    // The braces zero the structure, so the target is null, and the assignment below writes only
    // the base part and leaves it so.
    qx_device_forward fwd{};
    static_cast<qx_device &>(fwd) =
        qx_device_std_body(sizeof(fwd), nullptr, "fwd", 0, 0, 72, 72, qx_dci_gray(8));
    fwd.procs.fill_rectangle = qx_forward_fill_rectangle;
    qx_device_forward_fill_in_procs(&fwd);
    EXPECT_EQ(fwd.procs.fill_rectangle(&fwd, 0, 0, 1, 1, 0), qm_error_Fatal);
    // Without a target the colour values are not read, so a null pointer does here.
    EXPECT_EQ(fwd.procs.map_rgb_color(&fwd, nullptr), qx_no_color_index);
    qx_color_value out[QX_DEVICE_COLOR_MAX_COMPONENTS];
    // The 7 is a marker: the zero found below must have been written by decode_color.
    out[0] = 7;
    EXPECT_EQ(fwd.procs.decode_color(&fwd, 5, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(fwd.procs.get_color_mapping_procs(&fwd), &DeviceGray_procs);
    EXPECT_EQ(fwd.procs.get_xfont_device(&fwd), (qx_device *)&fwd);
    EXPECT_EQ(fwd.procs.create_compositor, qx_no_create_compositor);
}

TEST_F(DeviceTest, NullDeviceReportsItsTargetsColours)
{
    qx_device_procs cp{};
    cp.fill_rectangle = [](qx_device *, int, int, int, int, qx_color_index) { return 0; };
    cp.map_cmyk_color = cmyk_8bit_map_cmyk_color;
    cp.map_color_rgb = cmyk_8bit_map_color_rgb;
    // The prototype lives on the stack; qm_copydevice makes the counted heap device that the null
    // devices can hold.
    qx_device proto = qx_device_std_body(sizeof(qx_device), &cp, "cmyk32", 4, 4, 72, 72,
                                         qx_dci_cmyk(32, 255, 256));
    qx_device *cmyk = nullptr;
    ASSERT_EQ(qm_copydevice(&cmyk, &proto, mem()), 0);
    ASSERT_EQ(qm_opendevice(cmyk), 1);
    qx_device_null nd;
    qm_make_null_device(&nd, cmyk, mem());
    EXPECT_EQ(cmyk->rc.ref_count, 2) << "the null device holds its target";
    EXPECT_EQ(nd.color_info.num_components, 4);
    const qx_color_value cv[4] = {0xffff, 0, 0x8000, 0};
    // Each 16-bit value keeps its high byte, with cyan on top: ff, 00, 80, 00.
    EXPECT_EQ(nd.procs.encode_color(&nd, cv), 0xff008000u);
    EXPECT_EQ(nd.procs.fill_rectangle(&nd, 0, 0, 4, 4, 1), 0);
    EXPECT_EQ(fwd_get_target_cmap_procs(&nd), &DeviceCMYK_procs);
    qx_device_null nd2;
    qm_make_null_device(&nd2, &nd, mem());
    EXPECT_EQ(fwd_get_target_cmap_procs(&nd2), &DeviceCMYK_procs) << "through two forwarders";
    frac out[4];
    // The mapping found through both forwarders turns gray 0 into black alone, in the fourth
    // component.
    nd2.procs.get_color_mapping_procs(&nd2)->map_gray(&nd2, 0, out);
    EXPECT_EQ(out[3], frac_1) << "gray 0 is full black ink";
    // The null devices are on the stack, so they are released in place, outermost first, because
    // nd2 holds nd and nd holds cmyk.
    qx_device_free_local(&nd2);
    qx_device_free_local(&nd);
    EXPECT_EQ(cmyk->rc.ref_count, 1);
    qx_device_retain(cmyk, false);
    EXPECT_EQ(used(), baseline);
}

TEST_F(DeviceTest, ForwardedPutParamsThatClosesTheTargetReturns1)
{
    qmtest::RecordingDevice *target = recorder(10, 10, qx_dci_gray(8));
    ASSERT_EQ(qm_opendevice(target), 1);
    qx_device_null nd;
    qm_make_null_device(&nd, target, mem());
    Params p(mem());
    p.floats("HWResolution", {144, 144});
    // The list passes through nd to the target. The media stays 10 points, so 144 dpi makes it 20
    // pixels wide, and the 1 reports that the target was closed.
    EXPECT_EQ(qm_putdeviceparams(&nd, p.read()), 1);
    EXPECT_FALSE(target->is_open);
    EXPECT_EQ(target->width, 20);
    qx_device_free_local(&nd);
    qx_device_retain(target, false);
}

// The list of devices is also probed by index: -1 and an index past its end give null.
TEST_F(DeviceTest, DefaultDeviceIsChosenByName)
{
    // The window device, wherever it stands in the list.
    EXPECT_STREQ(qm_devicename(qm_getdefaultdevice()), "x11");
    EXPECT_NE(qm_getdevice(0), nullptr);
    EXPECT_EQ(qm_getdevice(-1), nullptr);
    EXPECT_EQ(qm_getdevice(1000), nullptr);
}

}  // namespace
