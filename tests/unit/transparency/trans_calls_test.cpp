// The transparency calls of the graphics state: the values they keep and
// the compositor records they send to the current device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "color/color_space.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "gfx/gstate_fixture.h"
#include "stream/iodev.h"
#include "transparency/pdf14trans.h"

namespace {

// Reaches the running test's records from capture, a plain function that has no fixture object to
// work with. It is set between SetUp and TearDown and null otherwise.
std::vector<qm_pdf14trans_params_t> *sent = nullptr;

// Installed as the device's create_compositor procedure. Parameters are copied by value, so a
// record stays readable after the compositor that carried it is gone; compositors of other kinds
// are passed over. Handing back dev itself means that no new device is put in front of the
// recorder.
int capture(qx_device *dev, qx_device **pcdev, const qm_composite_t *pct, qm_imager_state *,
            qm_memory_t *, qx_device *)
{
    if (qm_is_pdf14trans_compositor(pct))
        sent->push_back(static_cast<const qm_pdf14trans_t *>(pct)->params);
    *pcdev = dev;
    return 0;
}

struct TransCallsTest : gfxtest::GstateTest {
    std::vector<qm_pdf14trans_params_t> records;
    void SetUp() override
    {
        GstateTest::SetUp();
        qx_device *dev = set_recorder(4, 4);
        // Replaced before a test body runs, so every record a test sees comes from its own calls
        // and indexes into records can start at 0.
        dev->procs.create_compositor = capture;
        sent = &records;
    }
    void TearDown() override
    {
        // The vector belongs to the fixture object, so the pointer must not outlive the test.
        sent = nullptr;
        GstateTest::TearDown();
    }
};

// The setters act on the graphics state alone. Blend modes outside their range are refused, while
// alphas outside 0 to 1 are accepted and clamped.
TEST_F(TransCallsTest, StateValuesAreKeptAndClamped)
{
    // 16 is accepted but reads back as 0, so it is a second number for mode 0 and the highest one
    // allowed, as 17 fails below.
    EXPECT_EQ(qm_setblendmode(pgs, 16), 0);
    EXPECT_EQ(qm_currentblendmode(pgs), 0);
    EXPECT_EQ(qm_setblendmode(pgs, 12), 0);
    EXPECT_EQ(qm_setblendmode(pgs, 17), qm_error_rangecheck);
    EXPECT_EQ(qm_setblendmode(pgs, -1), qm_error_rangecheck);
    // Still 12 after two refused calls: a rejected mode must leave the earlier one untouched.
    EXPECT_EQ(qm_currentblendmode(pgs), 12);
    const struct {
        double in;
        float want;
    } alphas[] = {{1.5, 1.0f}, {-0.2, 0.0f}, {0.25, 0.25f}};
    // 1.5 becomes 1 and -0.2 becomes 0, each with result 0 and not a range error. 0.25 has an
    // exact float form, so comparing with equality is sound.
    for (const auto &c : alphas) {
        EXPECT_EQ(qm_setopacityalpha(pgs, c.in), 0);
        EXPECT_EQ(qm_currentopacityalpha(pgs), c.want);
        EXPECT_EQ(qm_setshapealpha(pgs, c.in), 0);
        EXPECT_EQ(qm_currentshapealpha(pgs), c.want);
    }
    EXPECT_EQ(qm_current_transparency_type(pgs), 0);
    // With no layer open the type is 0 and there is nothing to discard, which is reported as a
    // range error.
    EXPECT_EQ(qm_discard_transparency_layer(pgs), qm_error_rangecheck);
    // None of the setters, nor the failed discard, may reach the compositor.
    EXPECT_TRUE(records.empty());
}

// Values set earlier in the graphics state have to turn up in the begin record, next to the fields
// taken from the group parameters.
TEST_F(TransCallsTest, GroupRecordsCarryTheStateAndTheColourType)
{
    qm_setblendmode(pgs, 1);
    qm_setopacityalpha(pgs, 0.5);
    qm_transparency_group_params_t tgp;
    // Initialised first and adjusted afterwards, so the fields not named here hold their defaults;
    // Knockout is checked below as one of them.
    qm_trans_group_params_init(&tgp);
    tgp.Isolated = true;
    const qm_rect box{{0, 0}, {4, 1}};
    ASSERT_EQ(qm_begin_transparency_group(pgs, &tgp, &box), 0);
    ASSERT_EQ(qm_end_transparency_group(pgs), 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pdf14_op, PDF14_BEGIN_TRANS_GROUP);
    EXPECT_TRUE(records[0].Isolated);
    EXPECT_FALSE(records[0].Knockout);
    EXPECT_EQ(records[0].blend_mode, 1);
    EXPECT_EQ(records[0].opacity, 0.5f);
    // The shape alpha was never set here, so this is the default of a new state and shows that
    // opacity did not spill into it.
    EXPECT_EQ(records[0].shape, 1.0f);
    EXPECT_EQ(records[0].bbox.q.x, 4);
    // The defaults ask for no colour space, so the group is sent with an unknown type and zero
    // components.
    EXPECT_EQ(records[0].group_color_type, PDF14_GROUP_UNKNOWN);
    EXPECT_EQ(records[0].group_color_numcomps, 0);
    EXPECT_EQ(records[1].pdf14_op, PDF14_END_TRANS_GROUP);
    // With a colour space: the current one (DeviceGray in a new state).
    tgp.has_color_space = true;
    ASSERT_EQ(qm_begin_transparency_group(pgs, &tgp, &box), 0);
    EXPECT_EQ(records.back().group_color_numcomps, 1);
}

// For each space the record must hold the very profile object the manager owns, together with that
// profile's hash.
TEST_F(TransCallsTest, AGroupsColourIsItsSpacesProfile)
{
    ASSERT_EQ(qm_iodev_init(heap), 0);  // the profiles come from %rom%
    // This has to precede the table below, which reads default_cmyk and default_rgb out of the
    // manager as it is built.
    ASSERT_EQ(qmicc_init_iccmanager(pgs), 0);
    qm_transparency_group_params_t tgp;
    qm_trans_group_params_init(&tgp);
    tgp.has_color_space = true;
    const qm_rect box{{0, 0}, {4, 1}};
    // DeviceCMYK and DeviceRGB (installed: ICC-based with the manager's
    // default profiles) give ICC groups carrying the profile and its hash.
    const struct {
        qm_color_space *pcs;
        qmicc_profile_t *want;
        int n;
    } cases[] = {
        {qm_cspace_new_DeviceCMYK(mem), pgs->icc_manager->default_cmyk, 4},
        {qm_cspace_new_DeviceRGB(mem), pgs->icc_manager->default_rgb, 3},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.pcs, nullptr);
        ASSERT_EQ(qm_setcolorspace(pgs, c.pcs), 0);
        // The test gives up its own reference once the space is installed. The group started next
        // still uses the space, so the state must be holding a reference of its own.
        rc_decrement_cs(c.pcs, "test");
        ASSERT_EQ(qm_begin_transparency_group(pgs, &tgp, &box), 0);
        // Refers into the vector and would dangle after another push_back, so it is taken afresh
        // in each pass, after the group's record has arrived.
        const qm_pdf14trans_params_t &r = records.back();
        EXPECT_EQ(r.group_color_type, PDF14_GROUP_ICC);
        EXPECT_EQ(r.group_color_numcomps, c.n);
        // Compares pointers, not contents: an equal copy of the profile would fail.
        EXPECT_EQ(r.iccprofile, qmicc_prof(c.want));
        std::uint64_t hash = 0;
        qmicc_get_cspace_hash(nullptr, qmicc_prof(c.want), &hash);
        // Guards the next comparison, which would also pass if both hashes had been left at 0.
        EXPECT_NE(hash, 0u);
        EXPECT_EQ((std::uint64_t)r.icc_hash, hash);
    }
}

// Follows the record count through a whole mask: two records on begin, two on end, and one for
// each push or pop of the state afterwards.
TEST_F(TransCallsTest, MasksSendColourStateAroundThemAndSampleTheTransfer)
{
    ASSERT_EQ(qm_iodev_init(heap), 0);  // the soft-mask profiles come from %rom%
    qm_transparency_mask_params_t tmp;
    qm_trans_mask_params_init(&tmp, 1);
    const qm_rect box{{0, 0}, {4, 1}};
    // Before any mask has ended, the transparency state is not sent.
    ASSERT_EQ(qm_push_transparency_state(pgs), 0);
    // Both calls succeed although they send nothing, so their result does not tell whether a
    // record went out.
    ASSERT_EQ(qm_pop_transparency_state(pgs), 0);
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(qm_begin_transparency_mask(pgs, &tmp, &box, false), 0);
    ASSERT_EQ(records.size(), 2u);
    // The colour state is pushed before the mask begins, and below it is popped before the mask's
    // end record; the two pairs do not nest.
    EXPECT_EQ(records[0].pdf14_op, PDF14_PUSH_SMASK_COLOR);
    EXPECT_EQ(records[1].pdf14_op, PDF14_BEGIN_TRANS_MASK);
    EXPECT_EQ(records[1].subtype, 1);
    EXPECT_TRUE(records[1].function_is_identity);
    // With no transfer function set after initialisation, the table maps each byte to itself and
    // the identity flag agrees.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(records[1].transfer_fn[i], i);
    ASSERT_EQ(qm_end_transparency_mask(pgs, 0), 0);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].pdf14_op, PDF14_POP_SMASK_COLOR);
    EXPECT_EQ(records[3].pdf14_op, PDF14_END_TRANS_MASK);
    // The same pair of calls that was silent earlier now sends one record each, because a mask has
    // ended in between.
    ASSERT_EQ(qm_push_transparency_state(pgs), 0);
    ASSERT_EQ(qm_pop_transparency_state(pgs), 0);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[4].pdf14_op, PDF14_PUSH_TRANS_STATE);
    EXPECT_EQ(records[5].pdf14_op, PDF14_POP_TRANS_STATE);
    // A transfer that inverts, and a background the record cannot hold.
    tmp.TransferFunction = [](double in, float *out, void *) {
        *out = (float)(1 - in);
        return 0;
    };
    // The last argument, true this time, is what shows up as mask_is_image. The begin record is
    // sent last, so back() finds it behind the colour push.
    ASSERT_EQ(qm_begin_transparency_mask(pgs, &tmp, &box, true), 0);
    EXPECT_FALSE(records.back().function_is_identity);
    EXPECT_TRUE(records.back().mask_is_image);
    // The function gives 1 for input 0 and 0 for input 1, so the ends of the byte table are 255
    // and 0.
    EXPECT_EQ(records.back().transfer_fn[0], 255);
    EXPECT_EQ(records.back().transfer_fn[255], 0);
    tmp.Background_components = 15;
    const size_t n = records.size();
    EXPECT_EQ(qm_begin_transparency_mask(pgs, &tmp, &box, false), qm_error_rangecheck);
    // An unchanged count shows that the components are checked before the colour push; otherwise a
    // push without its mask would already have gone out.
    EXPECT_EQ(records.size(), n);
}

// Three stages on one graphics state, and their order matters: no manager, a manager without
// reachable profiles, then the profiles in place.
TEST_F(TransCallsTest, AMaskGroupIsGrayThroughTheManagersDefaultGrayProfile)
{
    qm_transparency_mask_params_t tmp;
    qm_trans_mask_params_init(&tmp, 1);
    const qm_rect box{{0, 0}, {4, 1}};
    // Without a colour manager: plain gray.
    qmicc_manager *m = pgs->icc_manager;
    pgs->icc_manager = nullptr;
    ASSERT_EQ(qm_begin_transparency_mask(pgs, &tmp, &box, false), 0);
    // Detached for that single call and put back at once, since the later stages and the teardown
    // need the manager.
    pgs->icc_manager = m;
    EXPECT_EQ(records.back().group_color_type, PDF14_GROUP_GRAY);
    EXPECT_EQ(records.back().group_color_numcomps, 1);
    EXPECT_EQ(records.back().iccprofile, nullptr);
    // A manager that cannot find the soft-mask profiles: the error, nothing sent.
    records.clear();
    // The ROM device has not been initialised in this test yet, so loading the profiles fails. Not
    // even the colour push may be sent before the failure.
    EXPECT_EQ(qm_begin_transparency_mask(pgs, &tmp, &box, false), -1);
    EXPECT_TRUE(records.empty());
    // With them: loaded before the colour state is pushed, and the mask
    // group carries the default gray profile (the recorder leaves the
    // defaults in place) and its hash.
    ASSERT_EQ(qm_iodev_init(heap), 0);
    ASSERT_EQ(qmicc_init_iccmanager(pgs), 0);
    // Initialising the manager does not load the soft-mask set; beginning the mask does so on
    // demand, as the checks after it show.
    ASSERT_EQ(pgs->icc_manager->smask_profiles, nullptr);
    records.clear();
    ASSERT_EQ(qm_begin_transparency_mask(pgs, &tmp, &box, false), 0);
    ASSERT_NE(pgs->icc_manager->smask_profiles, nullptr);
    EXPECT_NE(pgs->icc_manager->smask_profiles->smask_gray, nullptr);
    ASSERT_EQ(records.size(), 2u);
    const qm_pdf14trans_params_t &r = records[1];
    EXPECT_EQ(r.group_color_type, PDF14_GROUP_ICC);
    EXPECT_EQ(r.group_color_numcomps, 1);
    // The group takes default_gray, not the smask_gray profile that was loaded for the same call.
    EXPECT_EQ(r.iccprofile, qmicc_prof(pgs->icc_manager->default_gray));
    std::uint64_t hash = 0;
    qmicc_get_cspace_hash(nullptr, r.iccprofile, &hash);
    EXPECT_NE(hash, 0u);
    EXPECT_EQ((std::uint64_t)r.icc_hash, hash);
}

// The push record must hold the current matrix: a scale of 2 and an offset of 1 set here come back
// as xx and tx.
TEST_F(TransCallsTest, DeviceRecordsAndTheirCtm)
{
    const qm_matrix m = {2, 0, 0, 2, 1, 1};
    ASSERT_EQ(qm_setmatrix(pgs, &m), 0);
    ASSERT_EQ(qm_push_pdf14trans_device(pgs), 0);
    ASSERT_EQ(qm_pop_pdf14trans_device(pgs), 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pdf14_op, PDF14_PUSH_DEVICE);
    EXPECT_EQ(records[0].ctm.xx, 2);
    EXPECT_EQ(records[0].ctm.tx, 1);
    EXPECT_EQ(records[1].pdf14_op, PDF14_POP_DEVICE);
}

}  // namespace

namespace {

// Component names a target knows: the process names given, at index 64 when marked '*'.
const char *known_names = nullptr;
// Answers with the position of the name in the space-separated list, the maximum component count
// for a starred name, or -1 when absent. In "Cyan Magenta Yellow *Black", Yellow gives 2 and Black
// the maximum. The star is stripped before comparing, and name_size bounds pname, so it needs no
// terminator.
int comp_index(qx_device *, const char *pname, int name_size, int)
{
    const std::string name(pname, (size_t)name_size);
    std::string list = known_names;
    for (size_t at = 0, i = 0; at < list.size(); ++i) {
        size_t end = list.find(' ', at);
        // The last name has no space after it. Taking the end of the list puts the next start past
        // size() and ends the loop.
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(at, end - at);
        const bool unmapped = !item.empty() && item[0] == '*';
        if (unmapped)
            item.erase(0, 1);
        if (item == name)
            return unmapped ? QX_DEVICE_COLOR_MAX_COMPONENTS : (int)i;
        at = end + 1;
    }
    return -1;
}

TEST_F(TransCallsTest, TheBlendingSpaceFollowsTheTarget)
{
    // Four components with all four names mapped give 2. Room for more than four components (8),
    // or a Black that is known but unmapped, gives 3. A missing Black gives 4. One component gives
    // 0 in either polarity.
    const struct {
        int ncomp, polarity, max_components;
        const char *names;
        int want;
    } cases[] = {
        {1, QX_CINFO_POLARITY_ADDITIVE, 1, "", 0},
        {3, QX_CINFO_POLARITY_ADDITIVE, 3, "", 1},
        {1, QX_CINFO_POLARITY_SUBTRACTIVE, 1, "Black", 0},
        {4, QX_CINFO_POLARITY_SUBTRACTIVE, 4, "Cyan Magenta Yellow Black", 2},
        {4, QX_CINFO_POLARITY_SUBTRACTIVE, 8, "Cyan Magenta Yellow Black", 3},
        {4, QX_CINFO_POLARITY_SUBTRACTIVE, 4, "Cyan Magenta Yellow *Black", 3},
        {4, QX_CINFO_POLARITY_SUBTRACTIVE, 4, "Cyan Magenta Yellow", 4},
    };
    // Zeroed throughout; each case fills in just the component query and three colour fields, so
    // the answer must follow from those.
    qx_device dev{};
    dev.procs.get_color_comp_index = comp_index;
    for (const auto &c : cases) {
        dev.color_info.num_components = c.ncomp;
        dev.color_info.polarity = c.polarity;
        dev.color_info.max_components = c.max_components;
        known_names = c.names;
        EXPECT_EQ(pdf14_determine_default_blend_cs(&dev), c.want) << c.names << " " << c.ncomp;
    }
}

}  // namespace
