// The default image procedures, the collector procedures of the common image
// enumerator and the default page fill.
#include "device/draw_fixture.h"

#include "base/lib_ctx.h"
#include "gfx/gstate.h"
#include "image/image_type1.h"

namespace {

using devtest::DrawTest;

// Points at the running fixture's log, for procedures that get no fixture pointer. SetUp must set
// it before anything calls note(). Sharing the log with the recording device keeps the lines of
// both in call order.
std::vector<std::string> *g_log = nullptr;
void note(const std::string &s) { g_log->push_back(s); }

// A device begin_image that records its format and succeeds.
int own_begin_image(qx_device *, const qm_imager_state *, const qm_image_common_t *,
                    qm_image_format_t format, const qm_int_rect *, const qx_device_color *,
                    const qx_clip_path *, qm_memory_t *, qx_image_enum_common_t **)
{
    // Leaves the enumerator pointer unset, which suits begin(), as it drops that pointer.
    note("begin_image " + std::to_string(format));
    return 0;
}
// A device begin_typed_image that records the format it is given, then
// goes on with the default.
int counting_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                               const qm_image_common_t *pim, const qm_int_rect *prect,
                               const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                               qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    // The cast holds because the descriptions passed in these tests are qm_image1_t objects. The "
    // stub" suffix shows what the begin_image slot contains while the call is running, which
    // cannot be seen once it has returned.
    note(std::string("begin_typed_image ") +
         std::to_string(static_cast<const qm_image1_t *>(pim)->format) +
         (dev->procs.begin_image == qx_no_begin_image ? " stub" : ""));
    return qx_default_begin_typed_image(dev, pis, pmat, pim, prect, pdcolor, pcpath, memory, pinfo);
}

// An image type of its own that makes a recognisable enumerator.
qx_image_enum_common_t g_enum;
int type3_plane_data(qx_image_enum_common_t *, const qx_image_plane_t *planes, int height,
                     int *rows_used)
{
    // Prints the data as a C string, so a test must pass zero-terminated bytes.
    note("plane_data " + std::string((const char *)planes[0].data) + " " +
         std::to_string(planes[0].data_x) + " " + std::to_string(planes[0].raster) + " " +
         std::to_string(height));
    *rows_used = height;
    // A value other than 0, so the data test can see that the device's image_data returns the
    // enumerator's own result.
    return 1;
}
int type3_end(qx_image_enum_common_t *, bool draw_last)
{
    note(std::string("end ") + (draw_last ? "1" : "0"));
    return 0;
}
const qx_image_enum_procs_t type3_procs = {type3_plane_data, type3_end, nullptr, nullptr};
int type3_begin(qx_device *dev, const qm_imager_state *, const qm_matrix *,
                const qm_image_common_t *pim, const qm_int_rect *, const qx_device_color *,
                const qx_clip_path *, qm_memory_t *, qx_image_enum_common_t **pinfo)
{
    note("type3_begin");
    // The enumerator is one shared object, so it is wiped at each begin to keep fields from an
    // earlier image out of the next.
    g_enum = {};
    g_enum.image_type = pim->type;
    g_enum.procs = &type3_procs;
    g_enum.dev = dev;
    // Matches the single row pointer that the data test supplies.
    g_enum.num_planes = 1;
    *pinfo = &g_enum;
    return 0;
}
const qm_image_type image_type_3 = {nullptr, type3_begin, nullptr, nullptr, nullptr, nullptr, 3};

struct ImageTest : DrawTest {
    qm_state *gsp = nullptr;
    qmtest::RecordingDevice *dev = nullptr;
    qx_device_color black = pure(0);
    void SetUp() override
    {
        DrawTest::SetUp();
        g_log = &log;
        gsp = qm_state_alloc(mem());
        ASSERT_NE(gsp, nullptr);
        // Differs from the identity matrix, so a test can pass the identity as a matrix that is
        // not the CTM.
        const qm_matrix m = {2, 0, 0, -2, 10, 700};
        qm_setmatrix(gsp, &m);
        dev = open_recorder(40, 30, qx_dci_gray(8));
        log.clear();
    }
    void TearDown() override
    {
        // Freed before the base TearDown because the state was allocated from the fixture's mem().
        qm_state_free(gsp);
        DrawTest::TearDown();
    }
    qm_image1_t image1(qm_image_format_t format)
    {
        // Zeroing leaves ImageMatrix all zero, which the type 1 procedure refuses with
        // qm_error_undefinedresult. Several tests use that error as the sign that the procedure
        // was reached.
        qm_image1_t im{};
        im.type = &qm_image_type_1;
        im.Width = im.Height = 4;
        im.BitsPerComponent = 8;
        im.format = format;
        return im;
    }
    int begin(const qm_matrix *pmat, const qm_image_common_t *pim)
    {
        qx_image_enum_common_t *info = nullptr;
        // Goes through the device's slot, not straight to the default, so a test can replace the
        // procedure first.
        return dev->procs.begin_typed_image(dev, gsp, pmat, pim, nullptr, &black, nullptr, mem(),
                                            &info);
    }
};

TEST_F(ImageTest, ImageType1InTheCtmGoesToTheDevicesBeginImage)
{
    dev->procs.begin_image = own_begin_image;
    const qm_image1_t im = image1(2);
    // A copy at another address: it must be recognised as the CTM by its values, not by its
    // pointer.
    const qm_matrix same = gsp->ctm, other = {1, 0, 0, 1, 0, 0};
    EXPECT_EQ(begin(nullptr, &im), 0);
    EXPECT_EQ(begin(&same, &im), 0);
    EXPECT_EQ(qmtest::joined(log), "begin_image 2\nbegin_image 2\n")
        << "no matrix, or the CTM itself: begin_image with the description's format";
    log.clear();
    EXPECT_EQ(begin(&other, &im), qm_error_undefinedresult)
        << "another matrix: straight to the image type's own procedure, which refuses the "
           "zero ImageMatrix";
    EXPECT_TRUE(log.empty());
}

TEST_F(ImageTest, OtherImageTypesGoToTheirOwnProcedure)
{
    // Installed to show that it is passed over: with no matrix given, a type 1 image would have
    // gone here.
    dev->procs.begin_image = own_begin_image;
    qm_image1_t im = image1(0);
    im.type = &image_type_3;
    EXPECT_EQ(begin(nullptr, &im), 0);
    EXPECT_EQ(qmtest::joined(log), "type3_begin\n");
}

TEST_F(ImageTest, DefaultBeginImageCopiesForAnotherFormatAndCannotRecurse)
{
    // Replaces one slot and leaves begin_image at its default, the pair that could call each other
    // without end.
    dev->procs.begin_typed_image = counting_begin_typed_image;
    const qm_image1_t im = image1(0);
    qx_image_enum_common_t *info = nullptr;
    // begin_image with format 1: begin_typed_image sees a copy in format 1
    // with the stub in the begin_image slot, then the image type's procedure.
    EXPECT_EQ(qx_default_begin_image(dev, gsp, &im, 1, nullptr, &black, nullptr, mem(), &info),
              qm_error_undefinedresult);
    EXPECT_EQ(qmtest::joined(log), "begin_typed_image 1 stub\n");
    EXPECT_EQ(im.format, 0) << "the caller's description is unchanged";
    // The call above failed, so this also checks that the slot is put back on the error path.
    EXPECT_EQ(dev->procs.begin_image, qx_default_begin_image) << "slot restored";

    // The default begin_image would only come back to begin_typed_image: the
    // image goes once, straight to the type's procedure (which fails here).
    log.clear();
    EXPECT_EQ(begin(nullptr, &im), qm_error_undefinedresult);
    // A single line without " stub": the call came through the slot directly, and nothing led back
    // to it.
    EXPECT_EQ(qmtest::joined(log), "begin_typed_image 0\n");
    EXPECT_EQ(qx_no_begin_image(dev, gsp, &im, 0, nullptr, &black, nullptr, mem(), &info),
              qm_error_unknownerror);
}

TEST_F(ImageTest, ObjectTagIsSetToImageWhenTaggingIsOn)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem());
    qm_image1_t im = image1(0);
    im.type = &image_type_3;
    EXPECT_EQ(begin(nullptr, &im), 0);
    EXPECT_EQ(ctx->object_tag, 0) << "tagging off: untouched";
    // Nothing in this test turns tagging off again, so the untagged case has to come first.
    qm_enable_object_tagging(mem());
    EXPECT_EQ(begin(nullptr, &im), 0);
    EXPECT_EQ(ctx->object_tag, 4);
}

TEST_F(ImageTest, DataAndEndGoToTheEnumerator)
{
    qm_image1_t im = image1(0);
    im.type = &image_type_3;
    qx_image_enum_common_t *info = nullptr;
    // Called directly because begin() discards the enumerator, which the next calls need.
    ASSERT_EQ(dev->procs.begin_typed_image(dev, gsp, nullptr, &im, nullptr, &black, nullptr, mem(),
                                           &info),
              0);
    ASSERT_EQ(info, &g_enum);
    const byte *planes[1] = {(const byte *)"row"};
    // The arguments 3, 12 and 2 are data_x, raster and height, and come out in that order in
    // "plane_data row 3 12 2".
    EXPECT_EQ(dev->procs.image_data(dev, info, planes, 3, 12, 2), 1);
    EXPECT_EQ(dev->procs.end_image(dev, info, true), 0);
    EXPECT_EQ(qmtest::joined(log), "type3_begin\nplane_data row 3 12 2\nend 1\n");
}

qx_device *g_moved = nullptr;
// Acts as a collector that has moved the object: whatever the old address, the new one is g_moved.
void *move_struct(const void *, gc_state_t *) { return g_moved; }

TEST_F(ImageTest, CollectorSeesAndRelocatesTheEnumeratorsDevice)
{
    qx_image_enum_common_t info{};
    info.dev = dev;
    info.num_planes = 1;
    enum_ptr_t ep{};
    // Index 0 yields the device. Index 1 returns null, which ends the enumeration: the plane count
    // adds no pointers.
    EXPECT_EQ(image_enum_common_enum_ptrs(mem(), &info, sizeof info, 0, &ep, nullptr, nullptr),
              &ptr_struct_procs);
    EXPECT_EQ(ep.ptr, dev);
    EXPECT_EQ(image_enum_common_enum_ptrs(mem(), &info, sizeof info, 1, &ep, nullptr, nullptr),
              nullptr);
    const gc_procs_common_t procs{move_struct, nullptr, nullptr};
    gc_state_t gcst{&procs};
    // Serves as a second address for the device field and is never opened.
    qmtest::RecordingDevice other{};
    g_moved = &other;
    image_enum_common_reloc_ptrs(&info, sizeof info, nullptr, &gcst);
    EXPECT_EQ(info.dev, &other);
}

int g_hl_result = 0;
int own_hl_fill(qx_device *, const qm_fixed_rect *r, const qm_imager_state *,
                const qx_device_color *, const qx_clip_path *pcpath)
{
    // The far corner is in fixed units of 1/256 pixel, so the 40 by 30 page gives 10240 and 7680.
    // No expected line ends in " clip", so the page fill must pass no clip path.
    note("hl " + std::to_string(r->q.x) + " " + std::to_string(r->q.y) + (pcpath ? " clip" : ""));
    return g_hl_result;
}

TEST_F(ImageTest, FillPageUsesTheHighLevelColourWhenTheDeviceTakesIt)
{
    qx_device_color white = pure(0xff);
    // At this point the colour is not marked as high-level and the device has no procedure of the
    // test's own, so the plain rectangle is expected.
    EXPECT_EQ(dev->procs.fillpage(dev, gsp, &white), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 40 30 ff\n");

    dev->procs.fill_rectangle_hl_color = own_hl_fill;
    white.hl_color_valid = true;
    struct Case {
        int hl_result;
        const char *expect;
    };
    // A range check error means the device declines the colour, so the plain rectangle follows and
    // its result, 0, is returned. Success or another error ends the fill after the first call.
    const Case cases[] = {
        {0, "hl 10240 7680\n"},
        {qm_error_rangecheck, "hl 10240 7680\nfill_rectangle 0 0 40 30 ff\n"},
        {qm_error_ioerror, "hl 10240 7680\n"},
    };
    for (const Case &c : cases) {
        log.clear();
        g_hl_result = c.hl_result;
        EXPECT_EQ(dev->procs.fillpage(dev, gsp, &white),
                  c.hl_result == qm_error_rangecheck ? 0 : c.hl_result);
        EXPECT_EQ(qmtest::joined(log), c.expect);
    }
    // Without a graphics state there is no high-level colour.
    log.clear();
    // The colour is still marked valid and own_hl_fill, still installed, would now return
    // qm_error_ioerror, so the 0 and the lone rectangle show it was not called.
    EXPECT_EQ(dev->procs.fillpage(dev, nullptr, &white), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 40 30 ff\n");
}

}  // namespace
