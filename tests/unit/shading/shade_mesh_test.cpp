// The mesh data reader (packed bits, number arrays, streams, flags,
// coordinates and colours) and the colour tolerances of the fill state's
// first part.
#include <cmath>

#include "color/icc_link.h"
#include "halftone/ht_order.h"
#include "shading/shade_fixture.h"

namespace {

using shadetest::ShadeTest;

// Fixture for the mesh data reader. A test fills params through packed() or numbers(), which start
// the reader cs over, then pulls values from cs directly or through the shade_next_ calls. A test
// may load data several times; each load begins a fresh read.
struct Mesh : ShadeTest {
    qm_shading_mesh_params_t params{};
    shade_data_stream_t cs;

    void SetUp() override
    {
        ShadeTest::SetUp();
        qm_shading_free_form_params_t p;
        qm_shading_free_form_params_init(&p);
        // Only the mesh part of the free-form parameters is kept, since the reader is set up from
        // that alone.
        params = p;
        params.ColorSpace = rgb;
        // With the identity matrix, a decoded coordinate of 1 comes out as 256 in fixed device
        // space.
        set_matrix(1, 0, 0, 1, 0, 0);
    }
    // Loads bit-packed data. The bytes are copied into the member first, so the pointer given to
    // the data source outlasts the caller's temporary. The decode array is not copied: it must
    // live until the last read.
    void packed(const std::vector<byte> &data, int bpc, int bpcomp, float *decode = nullptr)
    {
        bytes = data;
        data_source_init_string(&params.DataSource, bytes.data(), uint(bytes.size()));
        params.BitsPerCoordinate = bpc;
        params.BitsPerComponent = bpcomp;
        params.Decode = decode;
        // Must come after the source and the bit widths are set, since the reader starts from
        // params as they stand here.
        shade_next_init(&cs, &params, pgs);
    }
    // Loads an array of plain floats, held in the member for the same reason as the packed bytes.
    // The bit widths and Decode in params stay as an earlier call left them.
    void numbers(const std::vector<float> &data)
    {
        values = data;
        data_source_init_floats(&params.DataSource, values.data(), uint(values.size()));
        shade_next_init(&cs, &params, pgs);
    }
    uint value(int bits)
    {
        // A value no test expects, so a read that returns 0 without storing anything still fails
        // the comparison.
        uint v = 0xdeadbeef;
        EXPECT_EQ(cs.get_value(&cs, bits, &v), 0) << bits;
        return v;
    }
    float decoded(int bits, const float *decode)
    {
        float v = -77;
        EXPECT_EQ(cs.get_decoded(&cs, bits, decode, &v), 0) << bits;
        return v;
    }
    std::vector<byte> bytes;
    std::vector<float> values;
};

TEST_F(Mesh, PackedFieldsAreReadMostSignificantBitFirst)
{
    packed({0xAB, 0xCD, 0xEF}, 12, 8);
    EXPECT_EQ(value(12), 0xABCu);
    EXPECT_EQ(value(12), 0xDEFu);
    // All 24 bits are used up, yet the end is not reported: it shows only after a read has found
    // no data.
    EXPECT_FALSE(cs.is_eod(&cs));
    uint v;
    EXPECT_EQ(cs.get_value(&cs, 1, &v), qm_error_rangecheck);
    EXPECT_TRUE(cs.is_eod(&cs));

    // Fields of every width across byte boundaries.
    packed({0xB5, 0x3C, 0x96, 0x0F, 0xF0}, 12, 8);
    EXPECT_EQ(value(3), 0x5u);   // 101
    EXPECT_EQ(value(7), 0x54u);  // 1010100
    // The 6 bits left of 0x3C, 111100, followed by the 8 of 0x96, 10010110, make 0x3C96.
    EXPECT_EQ(value(14), 0x3C96u);
    EXPECT_EQ(value(16), 0x0FF0u);
}

TEST_F(Mesh, AFlagStartsOnTheNextWholeByte)
{
    packed({0xAB, 0xCD, 0x12}, 4, 8);
    EXPECT_EQ(value(4), 0xAu);
    // The unread low half of 0xAB is dropped, so the flag is 0xCD and not 0xBC. The result carries
    // either the flag or an error code.
    EXPECT_EQ(shade_next_flag(&cs, 8), 0xCD);
    EXPECT_EQ(shade_next_flag(&cs, 2), 0);  // the top 2 bits of 0x12
    // The 6 bits left of 0x12 would be enough for 4, but a flag never starts inside a byte, and no
    // byte follows.
    EXPECT_EQ(shade_next_flag(&cs, 4), qm_error_rangecheck);
    EXPECT_TRUE(cs.is_eod(&cs));
}

TEST_F(Mesh, PackedValuesDecode)
{
    float unit[2] = {0, 1};
    float wide[2] = {-1, 3};
    packed({0xff, 0xff, 0xff, 0xff, 0x80, 0x80, 0x00}, 32, 8);
    // The field holds 4294967295, which a float cannot represent, and must still land on the top
    // of the range without rounding error.
    EXPECT_EQ(decoded(32, unit), 1.0f);  // exactly
    EXPECT_EQ(decoded(8, unit), (float)(128.0 / 255));
    // The range -1 to 3 is 4 wide, so 128 gives 128 * 4 / 255 - 1, about 1.008.
    EXPECT_EQ(decoded(8, wide), (float)(128.0f * 4 / 255.0 - 1));
    // A null decode is accepted.
    EXPECT_EQ(decoded(8, nullptr), 0.0f);
}

TEST_F(Mesh, ANumberArrayIsReadAsItStands)
{
    float decode[2] = {0, 100};
    numbers({1.5f, -2, 2.5f, -1, 4, 3, 4294967296.0f, NAN});
    EXPECT_EQ(decoded(8, decode), 1.5f);  // no decoding
    EXPECT_EQ(decoded(8, decode), -2.0f);
    struct Case {
        int bits;
        int code;
        uint v;
    } flags[] = {
        {8, qm_error_rangecheck, 0},  // 2.5: not whole
        {8, qm_error_rangecheck, 0},  // -1
        {2, qm_error_rangecheck, 0},  // 4 does not fit 2 bits
        {2, 0, 3},
        {32, qm_error_rangecheck, 0},  // 2^32
        {8, qm_error_rangecheck, 0},   // not a number
    };
    // Each case takes the next number of the array. A rejected number is consumed too, otherwise
    // the fourth case would not reach the 3.
    for (const Case &c : flags) {
        uint v = 0;
        EXPECT_EQ(cs.get_value(&cs, c.bits, &v), c.code) << c.bits;
        if (c.code == 0) {
            EXPECT_EQ(v, c.v);
        }
    }
    // Bad values and running out of data give the same error code; is_eod tells them apart. Here
    // the last number was rejected, but no read has yet gone past the end.
    EXPECT_FALSE(cs.is_eod(&cs));
    float f;
    EXPECT_EQ(cs.get_decoded(&cs, 8, decode, &f), qm_error_rangecheck);
    EXPECT_TRUE(cs.is_eod(&cs));
    // Alignment does nothing to an array.
    numbers({7, 9});
    cs.align(&cs, 8);
    EXPECT_EQ(shade_next_flag(&cs, 8), 7);
    EXPECT_EQ(shade_next_flag(&cs, 8), 9);
}

TEST_F(Mesh, CoordinatesGoToFixedDeviceSpace)
{
    float decode[10] = {0, 255, 0, 510, 0, 1, 0, 1, 0, 1};
    // Maps x to 2x + 1 and y to 2y. The y range is 0 to 510, so byte 20 decodes to 40, becomes 80
    // pixels and is stored as 20480.
    set_matrix(2, 0, 0, 2, 1, 0);
    packed({10, 20, 0, 1}, 8, 8, decode);
    qm_fixed_point pt[2];
    ASSERT_EQ(shade_next_coords(&cs, pt, 2), 0);
    EXPECT_EQ(pt[0].x, (2 * 10 + 1) * 256);
    EXPECT_EQ(pt[0].y, 2 * 40 * 256);
    EXPECT_EQ(pt[1].x, 1 * 256);
    EXPECT_EQ(pt[1].y, 2 * 2 * 256);
    // Asking for no points succeeds even with the data used up.
    EXPECT_EQ(shade_next_coords(&cs, pt, 0), 0);
    EXPECT_EQ(shade_next_coords(&cs, pt, 1), qm_error_rangecheck);  // no data left

    float far[10] = {0, 1e9f, 0, 1, 0, 1, 0, 1, 0, 1};
    packed({255, 0}, 8, 8, far);
    // Byte 255 decodes to 1e9, which the matrix doubles; that is far beyond what a fixed
    // coordinate can hold.
    EXPECT_EQ(shade_next_coords(&cs, pt, 1), qm_error_limitcheck);
}

TEST_F(Mesh, AVertexIsAPointAColourAndTheRestOfItsByte)
{
    // Coordinates decode to the raw 4-bit value, colours to a tenth of it: 3 gives 0.3 and 10
    // gives 1.0.
    float decode[10] = {0, 15, 0, 15, 0, 1.5f, 0, 1.5f, 0, 1.5f};
    // x 1, y 2, colour 3 4 5, four bits left over; the next vertex: 6 7, 8 9 10.
    packed({0x12, 0x34, 0x5F, 0x67, 0x89, 0xA0}, 4, 4, decode);
    color_vertex_t v{};
    patch_color_rec_t c = color({});
    ASSERT_EQ(shade_next_vertex(&cs, &v, &c), 0);
    EXPECT_EQ(v.p.x, 256);
    EXPECT_EQ(v.p.y, 512);
    EXPECT_FLOAT_EQ(c.cc.paint_values[0], 0.3f);
    EXPECT_FLOAT_EQ(c.cc.paint_values[2], 0.5f);
    ASSERT_EQ(shade_next_vertex(&cs, &v, &c), 0);
    // Had the four spare bits of 0x5F not been skipped, x would have been read as 15.
    EXPECT_EQ(v.p.x, 6 * 256);
    EXPECT_FLOAT_EQ(c.cc.paint_values[0], 0.8f);
    EXPECT_FLOAT_EQ(c.cc.paint_values[2], 1.0f);
    EXPECT_EQ(shade_next_vertex(&cs, &v, &c), qm_error_rangecheck);
}

// A vertex colour beyond its space's range, given as a number or decoded
// beyond it, is taken at the nearest end of the range.
TEST_F(Mesh, VertexColoursAreClampedToTheSpacesRange)
{
    qm_color_space *cmyk = qm_cspace_new_DeviceCMYK(mem);
    ASSERT_NE(cmyk, nullptr);
    struct Case {
        qm_color_space *space;
        std::vector<float> given, want;
    };
    // Components given as numbers bypass Decode, so the clamp is the only thing that brings them
    // into range.
    const Case cases[] = {
        {rgb, {-0.5f, 1.5f, 0.25f}, {0, 1, 0.25f}},
        {rgb, {2, 1, -1e30f}, {1, 1, 0}},
        {cmyk, {1.01f, -0.01f, 0.5f, 7}, {1, 0, 0.5f, 1}},
    };
    for (const Case &c : cases) {
        params.ColorSpace = c.space;
        numbers(c.given);
        float pc[QM_CLIENT_COLOR_MAX_COMPONENTS] = {};
        ASSERT_EQ(shade_next_color(&cs, pc), 0);
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(pc[i], c.want[i]) << i;
    }
    // Packed: Decode takes 0..15 to -1..2.
    params.ColorSpace = rgb;
    float decode[10] = {0, 15, 0, 15, -1, 2, -1, 2, -1, 2};
    packed({0x0F, 0x5A, 0x00}, 4, 4, decode);
    float pc[QM_CLIENT_COLOR_MAX_COMPONENTS] = {};
    ASSERT_EQ(shade_next_color(&cs, pc), 0);
    // The raw values are 0, 15 and 5. They decode to -1, 2 and -1 + 5 * 3 / 15 = 0, so the first
    // two are clamped and the third is already in range.
    EXPECT_EQ(pc[0], 0.0f);
    EXPECT_EQ(pc[1], 1.0f);
    EXPECT_FLOAT_EQ(pc[2], 0.0f);
    // params went back to rgb before the packed case, so it holds no pointer to the space released
    // here.
    rc_decrement_cs(cmyk, "test");
}

TEST_F(Mesh, IndexedColoursAreLookedUpAndMustBeInThePalette)
{
    // The space owns its table.
    byte *table = qm_alloc_string(mem, 12, "test");
    const byte entries[12] = {0, 0, 0, 51, 51, 51, 102, 102, 102, 255, 0, 51};
    std::copy(entries, entries + 12, table);
    qm_color_space *indexed = nullptr;
    ASSERT_EQ(qm_cspace_build_Indexed(&indexed, rgb, 4, table, 12, mem), 0);
    params.ColorSpace = indexed;
    // An index is truncated, so 3.9 picks entry 3, the last of four. 4 is past the palette. -0.5
    // is refused although truncation would make it 0, so the sign counts before the fraction is
    // dropped.
    numbers({3.9f, 0, 4, -0.5f});
    float pc[QM_CLIENT_COLOR_MAX_COMPONENTS] = {};
    ASSERT_EQ(shade_next_color(&cs, pc), 0);
    // The result is the colour in the base space, three components from one index: 255, 0, 51 over
    // 255.
    EXPECT_EQ(pc[0], 1.0f);
    EXPECT_EQ(pc[1], 0.0f);
    EXPECT_FLOAT_EQ(pc[2], 0.2f);
    ASSERT_EQ(shade_next_color(&cs, pc), 0);
    EXPECT_EQ(pc[0], 0.0f);
    EXPECT_EQ(shade_next_color(&cs, pc), qm_error_rangecheck);
    EXPECT_EQ(shade_next_color(&cs, pc), qm_error_rangecheck);
    rc_decrement_cs(indexed, "test");
}

TEST_F(Mesh, AFunctionsParameterIsClampedToItsDomain)
{
    // With a function present, a vertex carries one parameter in place of a colour. The reader
    // hands back the parameter itself, not the function's output.
    params.Function = ramp({0, 0, 0}, {1, 1, 1}, 0, 1);
    numbers({1.2f, -0.5f, 0.25f});
    float pc[QM_CLIENT_COLOR_MAX_COMPONENTS] = {};
    for (float want : {1.0f, 0.0f, 0.25f}) {
        // A marker that must survive the read, showing that nothing is written past the first
        // component.
        pc[1] = 9;
        ASSERT_EQ(shade_next_color(&cs, pc), 0);
        EXPECT_EQ(pc[0], want);
        EXPECT_EQ(pc[1], 9.0f);  // one value only
    }
}

TEST_F(Mesh, AStreamWithNothingBelowItIsReadFromItsStart)
{
    static const byte data[3] = {0x11, 0x22, 0x33};
    stream s;
    s_init(&s, nullptr);
    sread_string(&s, data, 3);
    data_source_init_stream(&params.DataSource, &s);
    params.BitsPerCoordinate = 8;
    shade_next_init(&cs, &params, pgs);
    EXPECT_EQ(value(8), 0x11u);
    EXPECT_EQ(value(8), 0x22u);
    // Starting the reader again on the same stream goes back to its first byte, though two had
    // been read.
    shade_next_init(&cs, &params, pgs);
    EXPECT_EQ(value(16), 0x1122u);
    EXPECT_EQ(value(8), 0x33u);
    uint v;
    EXPECT_EQ(cs.get_value(&cs, 8, &v), qm_error_rangecheck);
}

// ---- The colour tolerances -------------------------------------------------------

struct Tolerance : ShadeTest {
    qm_shading_t sh{};
    // Sets up a fresh fill state for a shading of the given type and returns the error allowed for
    // the first component. It stops short of init_patch_fill_state, so pfs_live stays false and
    // TearDown has nothing to terminate. A device must be current.
    float tolerance(int type, const qm_color_space *pcs = nullptr)
    {
        sh.ShadingType = type;
        sh.params.ColorSpace = const_cast<qm_color_space *>(pcs != nullptr ? pcs : rgb);
        pfs = patch_fill_state_t{};
        shade_init_fill_state(&pfs, &sh, pgs->device, pgs);
        EXPECT_EQ(pfs.icclink, nullptr);  // a Device space without a profile
        // Releases an unexpected link, so a failed expectation does not also leak.
        if (pfs.icclink != nullptr)
            qmicc_release_link(pfs.icclink);
        return pfs.cc_max_error[0];
    }
};

TEST_F(Tolerance, SmoothnessAndDeviceLevels)
{
    rgb_device();
    struct Case {
        float smoothness;
        int type;
        float tolerance;
    } cases[] = {
        {0.02f, 4, 0.02f},     {0.02f, 6, 0.02f},     {0.02f, 1, 0.02f}, {0.02f, 2, 0.005f},
        {0.02f, 3, 0.005f},    {0.5f, 4, 0.2f},       {0.5f, 2, 0.05f},  {NAN, 4, 0.2f},
        {0.0f, 4, 1.0f / 256}, {0.0f, 2, 1.0f / 512},
    };
    for (const Case &c : cases) {
        pgs->smoothness = c.smoothness;
        EXPECT_FLOAT_EQ(tolerance(c.type), c.tolerance) << c.smoothness << " type " << c.type;
        EXPECT_EQ(pfs.cc_max_error[2], pfs.cc_max_error[0]);
    }
    EXPECT_EQ(pfs.num_components, 3);
    EXPECT_EQ(pfs.direct_space, rgb);
    EXPECT_EQ(pfs.dev, pgs->device);
    EXPECT_EQ(pfs.trans_device, pgs->device);
}

TEST_F(Tolerance, AHalftonedDeviceCountsTheHalftonesLevels)
{
    device(qx_dci_black_and_white());
    // Zero smoothness leaves only the floor set by the device and its halftone.
    pgs->smoothness = 0;
    qx_device_halftone *saved = pgs->device_halftone;
    qx_device_halftone dht{};
    qx_ht_order own{};
    own.num_levels = 16;
    dht.order = &own;
    qx_ht_order_component comp[1]{};
    comp[0].corder.num_levels = 8;
    int wts_stand = 0;
    struct Case {
        const char *what;
        bool components, wts;
        // The device's 2 levels multiply those of the halftone: 2 * 16 gives 1/32 for a mesh, and
        // half that for type 3. A component's order takes precedence over the halftone's own.
        float mesh, axial;
    } cases[] = {
        {"its own order's 16 levels", false, false, 1.0f / 32, 1.0f / 64},
        {"the first component's 8 levels", true, false, 1.0f / 16, 1.0f / 32},
        {"a well-tempered screen", true, true, 1.0f / 256, 1.0f / 512},
    };
    for (const Case &c : cases) {
        dht.components = c.components ? comp : nullptr;
        // A non-null wts switches to the fixed 1/256, whatever num_levels says; it is still 8
        // here.
        comp[0].corder.wts = c.wts ? &wts_stand : nullptr;
        pgs->device_halftone = &dht;
        EXPECT_FLOAT_EQ(tolerance(4), c.mesh) << c.what;
        EXPECT_FLOAT_EQ(tolerance(3), c.axial) << c.what;
    }
    pgs->device_halftone = nullptr;
    EXPECT_FLOAT_EQ(tolerance(4), 0.5f);  // no halftone: the device's 2 levels
    // The halftone used above lives on this test's stack, so the graphics state must get its own
    // back before the test returns.
    pgs->device_halftone = saved;
}

TEST_F(Tolerance, AnIccSpaceGivesItsRangesAndALink)
{
    rgb_device();
    // Installing DeviceRGB attaches the default profile: an ICC-based space.
    ASSERT_EQ(qm_setcolorspace(pgs, rgb), 0);
    ASSERT_EQ(qm_color_space_get_index(rgb), qm_color_space_index_ICC);
    sh.ShadingType = 4;
    sh.params.ColorSpace = rgb;
    pgs->smoothness = 0.1f;
    // Called directly because tolerance() expects no link. The caller owns the link it gets here
    // and has to release it.
    shade_init_fill_state(&pfs, &sh, pgs->device, pgs);
    EXPECT_FLOAT_EQ(pfs.cc_max_error[0], 0.1f);  // ranges 0..1
    EXPECT_NE(pfs.icclink, nullptr);
    qmicc_release_link(pfs.icclink);
}

TEST_F(Tolerance, IndexedShadingsWorkInTheBaseSpace)
{
    rgb_device();
    byte *table = qm_alloc_string(mem, 6, "test");
    std::fill(table, table + 6, 0);
    qm_color_space *indexed = nullptr;
    ASSERT_EQ(qm_cspace_build_Indexed(&indexed, rgb, 2, table, 6, mem), 0);
    // Interpolation must run on the base space's three components, since values between two
    // palette indexes are not colours between their entries.
    tolerance(4, indexed);
    EXPECT_EQ(pfs.direct_space, rgb);
    EXPECT_EQ(pfs.num_components, 3);
    rc_decrement_cs(indexed, "test");
}

TEST_F(Tolerance, TheTransparencyDeviceWhenTheStateHasOne)
{
    rgb_device();
    qx_device *other = qmtest::make_recording_device(mem, &log, 8, 8, qx_dci_gray(8));
    ASSERT_NE(other, nullptr);
    pgs->transparency_device = other;
    // The pointer alone is not enough: has_transparency decides whether the device is used.
    pgs->has_transparency = 0;
    tolerance(4);
    EXPECT_EQ(pfs.trans_device, pgs->device);
    pgs->has_transparency = 1;
    tolerance(4);
    EXPECT_EQ(pfs.trans_device, other);
    pgs->has_transparency = 0;
    // Cleared before the device is let go, so the graphics state never points at a freed one.
    pgs->transparency_device = nullptr;
    qx_device_retain(other, false);
}

TEST_F(Tolerance, MeshInitKeepsTheShadingAndTheRectangle)
{
    rgb_device();
    sh.ShadingType = 5;
    sh.params.ColorSpace = rgb;
    const qm_fixed_rect r = {{1, 2}, {3, 4}};
    EXPECT_EQ(mesh_init_fill_state(&pfs, &sh, &r, pgs->device, pgs), 0);
    // The shading is kept by address, so it has to outlive the fill state; the rectangle arrives
    // with its coordinates unchanged.
    EXPECT_EQ(pfs.pshading, &sh);
    EXPECT_EQ(pfs.rect.q.y, 4);
    EXPECT_FLOAT_EQ(pfs.cc_max_error[1], 0.02f);
}

TEST_F(Tolerance, AWholeRampThroughTheStateAllocatesOnlyAtSetUp)
{
    rgb_device(64, 64, 300);
    sh.ShadingType = 2;
    sh.params.ColorSpace = rgb;
    pgs->smoothness = 0.1f;
    make_halftoned();
    pfs = patch_fill_state_t{};
    shade_init_fill_state(&pfs, &sh, pgs->device, pgs);
    // shade_init_fill_state takes no rectangle, so it is filled in by hand before
    // init_patch_fill_state, as start() does.
    pfs.rect = {{0, 0}, {64 * 256, 64 * 256}};
    ASSERT_EQ(init_patch_fill_state(&pfs), 0);
    // From here TearDown ends the state if an assertion leaves the test early; finish() clears the
    // flag again.
    pfs_live = true;
    // Counted after the set-up, so that whatever init_patch_fill_state allocates is left out and
    // any allocation during the decomposition shows.
    const long allocations = memory.allocations();
    const patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({0, 0, 1});
    // 16384 is 64 pixels of 256 units, so the two edges span the whole rectangle.
    const qm_fixed_edge le = edge(0, 0, 0, 16384), re = edge(16384, 0, 16384, 16384);
    ASSERT_EQ(decompose_linear_color(&pfs, &le, &re, 0, 16384, false, &c0, &c1), 0);
    EXPECT_EQ(memory.allocations(), allocations);
    EXPECT_EQ(log.size(), 16u);  // 1 / 16 is within 0.1, 1 / 8 is not
    EXPECT_EQ(finish(), 0);
}

}  // namespace
