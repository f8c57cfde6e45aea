// The Indexed space: palette lookups as floats, bytes and fracs from a byte
// table or a map, the index nudge of concretisation, clamping of
// out-of-range indices, the serialised form and the build errors.
#include <cstring>
#include <limits>
#include <vector>

#include "base/errors.h"
#include "color/color_fixture.h"
#include "stream/stream.h"

namespace {

// Exercises a six-entry palette over DeviceRGB in its two forms, a byte table and a float map. The
// fixture holds one count on the base and one on the palette space, and each test fills pcs
// through build_table or build_map before using it. Entry values follow from the entry number, so
// a result tells which entry was picked. Tests that concretise or remap call set_rgb24 first,
// because those paths are handed the state's device.
struct IndexedTest : colortest::ColorTest {
    qm_color_space *rgb = nullptr;
    qm_color_space *pcs = nullptr;

    void SetUp() override
    {
        ColorTest::SetUp();
        rgb = qm_cspace_new_DeviceRGB(mem);
        ASSERT_NE(rgb, nullptr);
    }
    void TearDown() override
    {
        // The palette space has its own count on the base, so it goes first and the fixture's
        // count on rgb follows, both before the base class tears down.
        rc_decrement_cs(pcs, "test");
        rc_decrement_cs(rgb, "test");
        ColorTest::TearDown();
    }
    // hival 5 over DeviceRGB; entry i is (10 i, 10 i + 1, 10 i + 2), entry 4
    // is (0, 128, 255). The space owns the table.
    void build_table()
    {
        // Eighteen bytes are 6 entries of 3 components, the same length the build call is given.
        byte *t = qm_alloc_string(mem, 18, "test");
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < 3; ++k)
                t[3 * i + k] = (byte)(10 * i + k);
        // Entry 4 starts at byte 3 * 4 = 12. Its red of 0 equals entry 0's, so byte_entry cannot
        // tell the two apart and must not be used for index 4.
        t[12] = 0;
        t[13] = 128;
        t[14] = 255;
        ASSERT_EQ(qm_cspace_build_Indexed(&pcs, rgb, 6, t, 18, mem), 0);
    }
    // hival 5 with a map of floats, entry i starting at 0.1 i.
    void build_map()
    {
        // A null table of length 0 asks for the map form, whose 18 floats are then written in
        // place through the value array.
        ASSERT_EQ(qm_cspace_build_Indexed(&pcs, rgb, 6, nullptr, 0, mem), 0);
        float *v = qm_cspace_indexed_value_array(pcs);
        ASSERT_NE(v, nullptr);
        for (int i = 0; i < 18; ++i)
            v[i] = 0.1f * (i / 3) + 0.01f * (i % 3);
    }
    int byte_entry(float index)
    {
        byte out[3];
        EXPECT_EQ(qm_cspace_indexed_lookup_bytes(pcs, index, out), 0);
        return out[0] / 10;
    }
    int frac_entry(float index, frac *out)
    {
        return qm_cspace_indexed_lookup_frac(pcs, index, out);
    }
    // The entry concretisation picks, seen through its first concrete frac.
    frac concrete(float value)
    {
        qm_client_color c{};
        c.paint_values[0] = value;
        frac conc[4] = {};
        EXPECT_EQ(pcs->type->concretize_color(&c, pcs, conc, pgs, pgs->device), 0);
        return conc[0];
    }
};

TEST_F(IndexedTest, ConcretisingNudgesTheIndexTheLookupsTruncate)
{
    set_rgb24();
    build_table();
    EXPECT_EQ(qm_color_space_get_index(pcs), qm_color_space_index_Indexed);
    EXPECT_EQ(qm_cspace_indexed_num_entries(pcs), 6);
    EXPECT_EQ(qm_color_space_num_components(pcs), 1);
    EXPECT_EQ(rgb->rc.ref_count, 2) << "the base is counted";
    struct Case {
        float value;
        int concretised, looked_up;
    };
    // Concretising takes 2.9999 to entry 3 where the lookups cut it to 2. Below 0 both give entry
    // 0, and above hival both give entry 5.
    const Case cases[] = {{2.9999f, 3, 2}, {-0.5f, 0, 0}, {7.2f, 5, 5}, {5.0f, 5, 5}, {1.0f, 1, 1}};
    for (const Case &c : cases) {
        // Entry i's red is 10 i, as a frac.
        const int byte_red = 10 * c.concretised;
        EXPECT_EQ(concrete(c.value), qx_unit_frac((float)(byte_red * (1.0 / 255)))) << c.value;
        EXPECT_EQ(byte_entry(c.value), c.looked_up) << c.value;
        frac f[3];
        ASSERT_EQ(frac_entry(c.value, f), 0);
        const int b = 10 * c.looked_up;
        // The byte becomes a frac by shifts alone: 20 gives 2560 + 10 - 0 = 2570, and 255 would
        // give 32640 + 127 - 7 = 32760, the frac for 1.
        EXPECT_EQ(f[0], (b << 7) + (b >> 1) - (b >> 5)) << c.value;
    }
    // A value that is not a number selects entry 0 everywhere.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(concrete(nan), 0);
    EXPECT_EQ(byte_entry(nan), 0);
    qm_client_color c{};
    c.paint_values[0] = nan;
    qm_color_space_restrict_color(&c, pcs);
    EXPECT_EQ(c.paint_values[0], 0.0f);
    // Restricting only clamps to 0..hival and does not round, so 2.5 must stay 2.5.
    for (float v : {-0.5f, 7.2f, 2.5f}) {
        c.paint_values[0] = v;
        qm_color_space_restrict_color(&c, pcs);
        EXPECT_EQ(c.paint_values[0], v < 0 ? 0.0f : v > 5 ? 5.0f : v);
    }
}

TEST_F(IndexedTest, TableEntriesAsFloatsBytesAndFracs)
{
    build_table();
    qm_client_color c{};
    ASSERT_EQ(qm_cspace_indexed_lookup(pcs, 4, &c), 0);
    EXPECT_EQ(c.paint_values[0], 0.0f);
    EXPECT_EQ(c.paint_values[1], (float)(128 * (1.0 / 255)));
    EXPECT_EQ(c.paint_values[2], 1.0f);
    byte b[3];
    ASSERT_EQ(qm_cspace_indexed_lookup_bytes(pcs, 4, b), 0);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 128);
    EXPECT_EQ(b[2], 255);
    frac f[3];
    ASSERT_EQ(qm_cspace_indexed_lookup_frac(pcs, 4, f), 0);
    EXPECT_EQ(f[0], 0);
    // 128 gives 16384 + 64 - 4 = 16444.
    EXPECT_EQ(f[1], 16444);
    EXPECT_EQ(f[2], 32760);
    // Only the map form has a value array and a replaceable procedure, so a table palette and a
    // space that is not Indexed both refuse one.
    EXPECT_EQ(qm_cspace_indexed_value_array(pcs), nullptr);
    EXPECT_EQ(qm_cspace_indexed_set_proc(pcs, lookup_indexed_map), qm_error_rangecheck);
    EXPECT_EQ(qm_cspace_indexed_set_proc(rgb, lookup_indexed_map), qm_error_rangecheck);
}

TEST_F(IndexedTest, MapValuesAreClampedIntoBytesAndFracs)
{
    build_map();
    float *v = qm_cspace_indexed_value_array(pcs);
    // Entry 2: 1.5 (above the range), 1.0, -0.1.
    v[6] = 1.5f;
    v[7] = 1.0f;
    v[8] = -0.1f;
    // Entry 3: 0.5, 0, a value just below 1.
    v[9] = 0.5f;
    v[10] = 0.0f;
    v[11] = 0.9999f;
    frac f[3];
    ASSERT_EQ(qm_cspace_indexed_lookup_frac(pcs, 2, f), 0);
    EXPECT_EQ(f[0], 32760) << "1.5 must not wrap the 16-bit frac";
    EXPECT_EQ(f[1], 32760);
    EXPECT_EQ(f[2], 0);
    byte b[3];
    ASSERT_EQ(qm_cspace_indexed_lookup_bytes(pcs, 2, b), 0);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[1], 255);
    EXPECT_EQ(b[2], 0);
    // Index 3.7 is cut to entry 3. Bytes are cut as well: 0.5 * 255 = 127.5 gives 127, and 0.9999
    // * 255 = 254.97 gives 254.
    ASSERT_EQ(qm_cspace_indexed_lookup_bytes(pcs, 3.7f, b), 0);
    EXPECT_EQ(b[0], 127);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 254);
    ASSERT_EQ(qm_cspace_indexed_lookup_frac(pcs, 3, f), 0);
    EXPECT_EQ(f[0], 16380);
    // Fracs are rounded by adding half a step, unlike the bytes: 0.9999 * 32760 = 32756.72 becomes
    // 32757.
    EXPECT_EQ(f[2], (frac)((0.9999 + 0.5 / 32760) * 32760));
    qm_client_color c{};
    ASSERT_EQ(qm_cspace_indexed_lookup(pcs, 5, &c), 0);
    EXPECT_FLOAT_EQ(c.paint_values[0], 0.5f);
    EXPECT_FLOAT_EQ(c.paint_values[2], 0.52f);
}

// A palette procedure that fails, to show its result comes back.
int failing_proc(const qm_color_space *, int, float *) { return qm_error_undefinedresult; }

TEST_F(IndexedTest, TheMapProcedureCanBeReplacedAndItsErrorComesBack)
{
    build_map();
    ASSERT_EQ(qm_cspace_indexed_set_proc(pcs, failing_proc), 0);
    frac f[3];
    byte b[3];
    qm_client_color c{};
    EXPECT_EQ(qm_cspace_indexed_lookup_frac(pcs, 1, f), qm_error_undefinedresult);
    EXPECT_EQ(qm_cspace_indexed_lookup_bytes(pcs, 1, b), qm_error_undefinedresult);
    EXPECT_EQ(qm_cspace_indexed_lookup(pcs, 1, &c), qm_error_undefinedresult);
    set_rgb24();
    c.paint_values[0] = 1;
    qx_device_color d{};
    // The lookup happens inside the remap, so the procedure's own code must also come out of the
    // whole colour path, not a general one.
    EXPECT_EQ(pcs->type->remap_color(&c, pcs, &d, pgs, pgs->device, 0), qm_error_undefinedresult);
}

TEST_F(IndexedTest, RemappingGoesThroughTheBaseSpace)
{
    set_rgb24();
    build_table();
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    // Setting the space also resets the current colour to index 0.
    EXPECT_EQ(cc()->paint_values[0], 0.0f);
    qm_client_color c{};
    c.paint_values[0] = 4;
    ASSERT_EQ(qm_setcolor(pgs, &c), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    ASSERT_TRUE(qx_dc_is_pure(dc()));
    EXPECT_EQ(dc()->colors.pure, 0x0080ffu);
    EXPECT_TRUE(dc()->hl_color_valid);
    // The colour kept beside the pure value is the client's index 4, not the RGB it was looked up
    // to.
    EXPECT_EQ(dc()->ccolor.paint_values[0], 4.0f);
}

TEST_F(IndexedTest, BuildingRefusesBasesThatCannotServe)
{
    build_table();
    qm_color_space *nested = nullptr;
    EXPECT_EQ(qm_cspace_build_Indexed(&nested, pcs, 2, nullptr, 0, mem), qm_error_rangecheck);
    EXPECT_EQ(qm_cspace_build_Indexed(&nested, nullptr, 2, nullptr, 0, mem), qm_error_rangecheck);
    EXPECT_EQ(nested, nullptr);
    // Allocation failures leave nothing behind (the fixture checks the blocks).
    for (int n = 0; n < 3; ++n) {
        // Each pass makes a later allocation fail. Once n is past the last one the build makes, it
        // succeeds, and the new space must be released here.
        memory.fail_at(n);
        const int code = qm_cspace_build_Indexed(&nested, rgb, 4, nullptr, 0, mem);
        // Disarmed at once, so that the failure can hit nothing but the build.
        memory.fail_at(-1);
        if (code == 0) {
            rc_decrement_cs(nested, "test");
            nested = nullptr;
            continue;
        }
        EXPECT_EQ(code, qm_error_VMerror) << n;
    }
    // One count is the fixture's and one belongs to pcs; a failed build that kept its count on the
    // base would show here as 3.
    EXPECT_EQ(rgb->rc.ref_count, 2);
}

// ---- Serialised form ----------------------------------------------------------------

std::int32_t int_at(const byte *p)
{
    // Copied rather than read through a cast pointer, since a byte buffer promises no alignment
    // for a 32-bit read.
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST_F(IndexedTest, TableFormIsTypeBaseHivalFlagLengthAndBytes)
{
    build_table();
    byte buf[64] = {};
    stream s;
    swrite_string(&s, buf, sizeof buf);
    ASSERT_EQ(pcs->type->serialize(pcs, &s), 0);
    ASSERT_EQ(stell(&s), 4 + 4 + 4 + 4 + 4 + 18);
    EXPECT_EQ(int_at(buf), 10);
    EXPECT_EQ(int_at(buf + 4), 1) << "the base: DeviceRGB";
    EXPECT_EQ(int_at(buf + 8), 5);
    EXPECT_EQ(int_at(buf + 12), 0);
    EXPECT_EQ(int_at(buf + 16), 18);
    // Byte 13 is 3 * 4 + 1, the green of entry 4; byte 17 is 3 * 5 + 2, the blue of entry 5, 50 +
    // 2 = 52.
    EXPECT_EQ(buf[20 + 13], 128);
    EXPECT_EQ(buf[20 + 17], 52);
}

TEST_F(IndexedTest, MapFormCarriesTheFloats)
{
    build_map();
    byte buf[128] = {};
    stream s;
    swrite_string(&s, buf, sizeof buf);
    ASSERT_EQ(pcs->type->serialize(pcs, &s), 0);
    ASSERT_EQ(stell(&s), 20 + 4 * 18);
    EXPECT_EQ(int_at(buf + 12), 1);
    // In the map form the length word counts values, not bytes: 18 floats take 72 bytes in the
    // stream.
    EXPECT_EQ(int_at(buf + 16), 18);
    float f;
    // Value 4 is entry 1, component 1, so 0.1 + 0.01.
    std::memcpy(&f, buf + 20 + 4 * 4, 4);
    EXPECT_EQ(f, 0.1f * 1 + 0.01f * 1);
}

TEST_F(IndexedTest, AShortStreamEndsTheSerialisationWithAnError)
{
    build_table();
    // The full form is 38 bytes. These sizes stop it before the first word, inside the base,
    // inside the length word and one byte short of the end.
    for (uint room : {0u, 6u, 19u, 37u}) {
        // The extra byte keeps data() usable when room is 0; the stream is still told only room.
        std::vector<byte> buf(room + 1);
        stream s;
        swrite_string(&s, buf.data(), room);
        EXPECT_LT(pcs->type->serialize(pcs, &s), 0) << room;
    }
}

}  // namespace
