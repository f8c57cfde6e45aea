// CIE-based spaces and their caches: domain layout, lookup, the linear and
// identity tests, interpolation ranges, table coordinates, restriction and
// range tests, serialisation, and colour lookup table interpolation.
#include <cmath>
#include <memory>
#include <vector>

#include "color/cie_render.h"
#include "color/cie_space.h"
#include "color_fixture.h"
#include "stream/stream.h"

namespace {

using colortest::ColorTest;

// The grid a cache init produces, kept with the loop parameters that generate it. sample(i)
// weights the two ends by (N - i) and i, so entry 0 is A, entry N is B apart from rounding, and a
// caller can ask for any entry without running the loop.
struct Layout {
    cie_cache_params params;
    cie_sample_loop_params lp;
    float sample(int i) const { return ((float)(lp.N - i) * lp.A + (float)i * lp.B) / (float)lp.N; }
};

Layout layout(float a, float b)
{
    Layout l{};
    const cie_range r = {a, b};
    qm_cie_cache_init(&l.params, &l.lp, &r, "test");
    return l;
}

TEST(CieCache, DomainLayouts)
{
    Layout unit = layout(0, 1);
    EXPECT_EQ(unit.params.base, 0.0);
    // 512 entries leave 511 steps over a width of 1, so an input of 1 falls on the last entry,
    // 511, and not one past it.
    EXPECT_EQ(unit.params.factor, 511.0);
    EXPECT_FLOAT_EQ(unit.sample(511), 1.0f);

    // Symmetric about 0: the grid is moved so that entry 256 is exactly 0.
    Layout sym = layout(-1, 1);
    EXPECT_EQ(sym.sample(256), 0.0f);
    // With 256 steps below 0 and 255 above, the grid has to start a little under -1 (about
    // -256/255 = -1.0039) for both ends of the range to stay covered.
    EXPECT_LE(sym.lp.A, -1.0f);
    EXPECT_GE(sym.lp.B, 1.0f);
    const double step = (sym.lp.B - sym.lp.A) / 511.0;
    EXPECT_NEAR(sym.lp.A, -256 * step, 1e-6);
    // The step is 1/255 rounded up to 15 significant bits.
    int exp;
    const double mant = std::frexp(step, &exp);
    // frexp gives a mantissa in 0.5..1, so a whole number after multiplying by 2^15 means at most
    // 15 significant bits. This is what makes entry 256 exact: it sums 255 · (-256 · step) and 256
    // · (255 · step), and 15 bits times the 8 bits of 255 fit the 24 bits of a float, so the terms
    // cancel to 0 without rounding.
    EXPECT_EQ(mant * 32768, std::floor(mant * 32768));
    EXPECT_GE(step, 1.0 / 255);

    Layout flat = layout(0.5f, 0.5f);
    // A range of no width has no step to divide by. The factor is then 1 and every entry holds the
    // single value of the range.
    EXPECT_EQ(flat.params.factor, 1.0);
    for (int i : {0, 200, 511})
        EXPECT_EQ(flat.sample(i), 0.5f);

    // Ending at 0: no 0/0 step, every sample finite, the last exactly 0.
    Layout neg = layout(-1, 0);
    EXPECT_TRUE(std::isfinite(neg.params.factor));
    for (int i = 0; i <= 511; ++i)
        ASSERT_TRUE(std::isfinite(neg.sample(i))) << i;
    EXPECT_EQ(neg.sample(511), 0.0f);
}

TEST(CieCache, LookupAndLinearity)
{
    cie_float_cache c{};
    const cie_range r = {0, 1};
    cie_sample_loop_params lp;
    qm_cie_cache_init(&c.params, &lp, &r, "test");
    // Each entry is given its own sample point, so the cache stands for the function f(x) = x over
    // 0..1.
    for (int i = 0; i < 512; ++i)
        c.values[i] = ((float)(511 - i) * lp.A + (float)i * lp.B) / 511;
    // Sample points look up their own entries; outside, the end entries.
    EXPECT_EQ(qm_cie_cached_value(c.values[300], &c), c.values[300]);
    EXPECT_EQ(qm_cie_cached_value(-5, &c), c.values[0]);
    EXPECT_EQ(qm_cie_cached_value(1, &c), c.values[511]);
    // NaN fails every comparison, and converting it to an integer index is undefined, so the
    // lookup has to settle it on an entry first; it takes entry 0.
    EXPECT_EQ(qm_cie_cached_value(NAN, &c), c.values[0]);
    // The identity, not flagged, is found by the linear test.
    c.params.is_identity = 0;
    // is_identity was cleared just before, so the true value checked below can only come from this
    // call.
    cache_set_linear(&c);
    EXPECT_TRUE(c.params.linear.is_linear);
    EXPECT_EQ(c.params.linear.origin, 0.0f);
    EXPECT_NEAR(c.params.linear.scale, 1.0f, 1e-6);
    EXPECT_TRUE(c.params.is_identity);
    // One bent entry makes it neither linear nor an identity.
    cie_float_cache bent = c;
    bent.params.is_identity = 0;
    bent.values[100] += 0.01f;
    cache_set_linear(&bent);
    // bent was copied after c had been found linear, and only is_identity was reset. The call must
    // therefore clear is_linear itself, not just leave it unset.
    EXPECT_FALSE(bent.params.linear.is_linear);
    EXPECT_FALSE(bent.params.is_identity);
    // A doubling is linear but no identity.
    cie_float_cache twice = c;
    twice.params.is_identity = 0;
    for (float &v : twice.values)
        v *= 2;
    cache_set_linear(&twice);
    EXPECT_TRUE(twice.params.linear.is_linear);
    EXPECT_NEAR(twice.params.linear.scale, 2.0f, 1e-5);
    EXPECT_FALSE(twice.params.is_identity);
}

TEST(CieCache, TableCoordinatesAndFracs)
{
    float v[512] = {};
    v[0] = 0.5f;
    v[1] = 1.0f;
    v[2] = 7.0f;
    v[3] = -1.0f;
    v[4] = NAN;
    const cie_range hij = {0, 1};
    // Maps 0..1 onto the coordinates 0..15 of a 16-entry table input: 0.5 becomes 0.5 · 15 = 7.5.
    // Values outside are held at 0 or 15, and NaN becomes 0. The call takes no count, which is why
    // v is as long as a cache although five entries matter here.
    qm_cie_defx_scale(v, &hij, 16);
    EXPECT_EQ(v[0], 7.5f);
    EXPECT_EQ(v[1], 15.0f);
    EXPECT_EQ(v[2], 15.0f);
    EXPECT_EQ(v[3], 0.0f);
    EXPECT_EQ(v[4], 0.0f);
    // 32760 is the frac for 1, so 0.5 gives 16380; larger inputs stop at 32760, and negative ones
    // and NaN give 0.
    EXPECT_EQ(float2frac_clamp(0.5), 16380);
    EXPECT_EQ(float2frac_clamp(1.2), 32760);
    EXPECT_EQ(float2frac_clamp(-0.1), 0);
    EXPECT_EQ(float2frac_clamp(NAN), 0);
}

TEST(CieMatrix, ProductsAndRanges)
{
    // The three groups are columns, not rows, and the last member is the identity flag, which
    // cie_matrix_init works out from the entries.
    cie_matrix3 a = {{1, 2, 0}, {0, 1, 0}, {0, 0, 3}, 0};
    cie_matrix3 id = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0};
    cie_matrix_init(&a);
    cie_matrix_init(&id);
    EXPECT_FALSE(a.is_identity);
    EXPECT_TRUE(id.is_identity);
    const cie_vector3 in = {1, 1, 1};
    cie_vector3 out;
    cie_mult3(&in, &a, &out);
    EXPECT_EQ(out.u, 1);
    // The product is u · cu + v · cv + w · cw, so the second component is 1 · 2 + 1 · 1 = 3.
    // Reading the groups as rows would give 1.
    EXPECT_EQ(out.v, 3);
    EXPECT_EQ(out.w, 3);
    // In place: a = a · a.
    cie_matrix_mult3(&a, &a, &a);
    EXPECT_EQ(a.cu.v, 4);  // column cu of a·a is a·(1, 2, 0) = (1, 4, 0)
    EXPECT_EQ(a.cw.w, 9);
    const cie_range3 in_r = {{{-1, 1}, {0, 2}, {0, 1}}};
    const cie_matrix3 m = {{1, -1, 0}, {0, 1, 0}, {0, 0, 1}, 0};
    cie_range3 out_r;
    cie_transform_range3(&in_r, &m, &out_r);
    EXPECT_EQ(out_r.ranges[0].rmin, -1);
    EXPECT_EQ(out_r.ranges[0].rmax, 1);
    EXPECT_EQ(out_r.ranges[1].rmin, -1);  // -1·u + 1·v over u in -1..1, v in 0..2
    // A negative coefficient swaps the ends of its input range: the maximum takes u = -1, giving 1
    // + 2 = 3, and the minimum takes u = 1, giving -1 + 0 = -1.
    EXPECT_EQ(out_r.ranges[1].rmax, 3);
}

// ---- Spaces -------------------------------------------------------------------------

struct CieSpaceTest : ColorTest {
    // One reference for each space that make() returned, released in TearDown, so tests must not
    // release those spaces themselves.
    std::vector<qm_color_space *> spaces;
    void TearDown() override
    {
        // The spaces were allocated from the fixture's mem, so they are released before the base
        // class tears down.
        for (qm_color_space *p : spaces)
            rc_decrement_cs(p, "test");
        ColorTest::TearDown();
    }
    qm_color_space *make(int (*build)(qm_color_space **, void *, qm_memory_t *))
    {
        qm_color_space *pcs = nullptr;
        // EXPECT is needed here because the ASSERT macros return without a value, which a function
        // returning a pointer does not allow.
        EXPECT_EQ(build(&pcs, nullptr, mem), 0);
        spaces.push_back(pcs);
        return pcs;
    }
};

float step_at_half(double x, const qm_cie_abc *) { return x < 0.5 ? 0.0f : 1.0f; }

TEST_F(CieSpaceTest, StepInDecodeAbcInterpolatesAroundTheStepOnly)
{
    set_rgb24();
    qm_color_space *pcs = make(qm_cspace_build_CIEABC);
    qm_cie_abc *abc = qm_cie_abc_of(pcs);
    abc->points.WhitePoint = {0.9505f, 1, 1.089f};
    // The procedure has to be in place before the space is set: qm_setcolorspace samples it into
    // the caches examined below.
    abc->DecodeABC.procs[0] = step_at_half;
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    const cie_range &r0 = abc->caches_DecodeABC.interpolation_ranges.ranges[0];
    // On a 0..1 grid the jump lies between entry 255 (0.4990) and entry 256 (0.5010), so the range
    // to interpolate is limited to the close surroundings of 0.5.
    EXPECT_GE(r0.rmin, 0.49f);
    EXPECT_LE(r0.rmax, 0.51f);
    EXPECT_LT(r0.rmin, r0.rmax);
    EXPECT_EQ(abc->caches_DecodeABC.caches[0].floats.params.is_identity, 0);
    // One cache that is not the identity is enough to keep the ABC stage from being skipped.
    EXPECT_EQ(abc->skipABC, 0);
    // Outside the range: the plain entry; inside it: interpolated.
    cie_vector3 low = {0.2f, 0, 0}, at = {0.5f, 0, 0};
    // The lookup overwrites its argument with the result, so each input needs a vector of its own.
    cie_lookup_mult3(&low, &abc->caches_DecodeABC);
    EXPECT_EQ(low.u, 0.0f);
    cie_lookup_mult3(&at, &abc->caches_DecodeABC);
    // 0.5 · 511 = 255.5 lies between an entry of 0 and an entry of 1. Taking the lower entry alone
    // would give 0, so a positive result shows that the two were blended.
    EXPECT_GT(at.u, 0.0f);
    EXPECT_LE(at.u, 1.0f);
    // The joint caches were marked for rebuilding.
    ASSERT_NE(pgs->cie_joint_caches, nullptr);
    EXPECT_EQ(qx_jc(pgs->cie_joint_caches)->status, CIE_JC_STATUS_BUILT);
}

TEST_F(CieSpaceTest, DefaultsInitialColourAndRestriction)
{
    qm_color_space *a = make(qm_cspace_build_CIEA);
    EXPECT_EQ(qm_color_space_get_index(a), qm_color_space_index_CIEA);
    EXPECT_EQ(qm_color_space_num_components(a), 1);
    // 0 is outside this range, so the initial colour has to be moved up to the nearest legal
    // value, 0.5.
    qm_cie_a_of(a)->RangeA = {0.5f, 1};
    qm_client_color cc{};
    a->type->init_color(&cc, a);
    EXPECT_EQ(cc.paint_values[0], 0.5f);

    qm_color_space *defg = make(qm_cspace_build_CIEDEFG);
    qm_cie_defg *p = qm_cie_defg_of(defg);
    EXPECT_EQ(p->Table.n, 4);
    EXPECT_EQ(p->Table.m, 3);
    // The first and last ranges each leave out a usual starting value. The first component is
    // raised to 0.2, while the fourth ends on its upper limit 0.5, which shows that it starts from
    // a higher value than the others.
    p->RangeDEFG = {{{0.2f, 1}, {0, 1}, {0, 1}, {0, 0.5f}}};
    defg->type->init_color(&cc, defg);
    EXPECT_EQ(cc.paint_values[0], 0.2f);
    EXPECT_EQ(cc.paint_values[1], 0.0f);
    EXPECT_EQ(cc.paint_values[3], 0.5f);

    struct Case {
        float in, lo, hi, out;
    };
    const Case cases[] = {{1.0f, 0, 1, 1.0f}, {-0.1f, 0, 1, 0}, {7, 2, 5, 5}, {NAN, 2, 5, 2}};
    qm_color_space *abc = make(qm_cspace_build_CIEABC);
    for (const Case &c : cases) {
        // Only the middle component is given a range and a value, so a restriction that used
        // another component's range would show up.
        qm_cie_abc_of(abc)->RangeABC.ranges[1] = {c.lo, c.hi};
        qm_client_color x{};
        x.paint_values[1] = c.in;
        abc->type->restrict_color(&x, abc);
        EXPECT_EQ(x.paint_values[1], c.out) << c.in;
    }
}

TEST_F(CieSpaceTest, RangeTests)
{
    const cie_range unit[2] = {{0, 1}, {0, 1}};
    // The upper end rounds to the next float above 1, so the test allows no tolerance at all.
    const cie_range wide[2] = {{0, 1}, {0, 1.0000001f}};
    EXPECT_TRUE(check_range(unit, 2));
    EXPECT_FALSE(check_range(wide, 2));
    // With a count of 0 no range is looked at, and the out-of-range entry does not matter.
    EXPECT_TRUE(check_range(wide, 0));
    qm_color_space *def = make(qm_cspace_build_CIEDEF);
    EXPECT_TRUE(check_cie_range(def));
    EXPECT_EQ(get_cie_range(def), qm_cie_def_of(def)->RangeDEF.ranges);
    qm_cie_def_of(def)->RangeDEF.ranges[2].rmax = 2;
    EXPECT_FALSE(check_cie_range(def));
    qm_color_space *gray = qm_cspace_new_DeviceGray(mem);
    EXPECT_TRUE(check_cie_range(gray));
    EXPECT_EQ(get_cie_range(gray), nullptr);
    // This space did not come from make(), so TearDown does not know it and its reference is
    // released here.
    rc_decrement_cs(gray, "test");
    // A lookup table goes only to DEF and DEFG spaces.
    const int dims[4] = {2, 2, 2, 2};
    EXPECT_EQ(qm_cie_defx_set_lookup_table(make(qm_cspace_build_CIEA), dims, nullptr),
              qm_error_rangecheck);
    EXPECT_EQ(qm_cie_defx_set_lookup_table(def, dims, nullptr), 0);
    // A DEF space has three inputs: the fourth dimension passed in is not stored, and its slot
    // stays 0.
    EXPECT_EQ(qm_cie_def_of(def)->Table.dims[3], 0);
}

TEST_F(CieSpaceTest, ConcreteSpaceFollowsTheRenderTable)
{
    qm_color_space *abc = make(qm_cspace_build_CIEABC);
    EXPECT_EQ(qx_concrete_space_CIE(abc, pgs), pgs->devicergb_cs);
    qm_cie_render *crd = nullptr;
    ASSERT_EQ(qm_cie_render1_build(&crd, mem, "test"), 0);
    const cie_vector3 white = {0.9505f, 1, 1.089f};
    // One string per value of the first index, each needing 2 · 2 · m bytes: 12 for three outputs
    // and 16 for four, so 24 serve both turns of the loop. The contents play no part, since only m
    // decides the concrete space.
    static const byte rt[2][24] = {};
    const qm_const_string strings[2] = {{rt[0], 24}, {rt[1], 24}};
    for (int m : {3, 4}) {
        const qm_cie_render_table_t table = {{3, {2, 2, 2, 0}, m, strings}, RenderTableT_default};
        ASSERT_EQ(qm_cie_render1_initialize(mem, crd, nullptr, &white, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &table),
                  0);
        pgs->cie_render = crd;
        EXPECT_EQ(qx_concrete_space_CIE(abc, pgs), m == 4 ? pgs->devicecmyk_cs : pgs->devicergb_cs);
    }
    // The state was given the bare pointer without a reference being counted, so it is cleared
    // before the release; otherwise it would point at freed memory.
    pgs->cie_render = nullptr;
    rc_decrement(crd, "test");
}

TEST_F(CieSpaceTest, SerialisationStopsAfterAnIdentityAbcStage)
{
    set_rgb24();
    qm_color_space *abc = make(qm_cspace_build_CIEABC);
    qm_cie_abc_of(abc)->points.WhitePoint = {0.9505f, 1, 1.089f};
    ASSERT_EQ(qm_setcolorspace(pgs, abc), 0);
    ASSERT_EQ(qm_cie_abc_of(abc)->skipABC, 1);
    byte buf[8192];
    stream *s = qm_alloc_struct_t<stream>(mem, &st_stream, "test");
    ASSERT_NE(s, nullptr);
    swrite_string(s, buf, sizeof buf);
    ASSERT_GE(abc->type->serialize(abc, s), 0);
    // Type, RangeLMN, three identity caches (4 bytes each), MatrixLMN and its
    // flag, the points, RangeABC and skipABC.
    const long expected = 4 + 24 + 3 * 4 + 40 + 24 + 24 + 4;
    EXPECT_EQ(stell(s), expected);
    std::int32_t skip;
    // skipABC is the last item written, at bytes 128 to 131.
    std::memcpy(&skip, buf + expected - 4, 4);
    EXPECT_EQ(skip, 1);
    // A cache that is not the identity carries its 512 floats.
    qm_color_space *a = make(qm_cspace_build_CIEA);
    qm_cie_a_of(a)->points.WhitePoint = {0.9505f, 1, 1.089f};
    qm_cie_a_of(a)->DecodeA.proc = [](double x, const qm_cie_a *) { return (float)(x * x); };
    ASSERT_EQ(qm_setcolorspace(pgs, a), 0);
    // Attaching the buffer again restarts the position at 0, so stell below counts only the second
    // space.
    swrite_string(s, buf, sizeof buf);
    ASSERT_GE(a->type->serialize(a, s), 0);
    // The first five terms are the same 104-byte head as above. The single RangeA takes 8 bytes
    // instead of 24, and the squaring cache adds 512 · 4 = 2048 bytes of samples, for a total of
    // 2180.
    EXPECT_EQ(stell(s), 4 + 24 + 12 + 40 + 24 + 8 + 4 + 4 + 512 * 4 + 12);
    qm_free_object(mem, s, "test");
}

// ---- Lookup tables ------------------------------------------------------------------------

// A table whose strings and descriptor array are allocated to their exact
// sizes, so that any read beyond them is caught.
struct Table {
    // Owns the strings, as the next member owns the descriptors. t only points into them, so it
    // must not be used after its Table is gone.
    std::vector<std::unique_ptr<byte[]>> bytes;
    std::unique_ptr<qm_const_string[]> strings;
    color_lookup_table t{};
    Table(int n, std::initializer_list<int> dims, int m, byte (*entry)(const int *idx, int j))
    {
        t.n = n;
        int k = 0;
        for (int d : dims)
            t.dims[k++] = d;
        t.m = m;
        // A string covers the last two inputs. Three inputs need one string per first index, four
        // need one per pair of first and second index.
        const int nstrings = n == 3 ? t.dims[0] : t.dims[0] * t.dims[1];
        const int inner0 = n == 3 ? t.dims[1] : t.dims[2], inner1 = n == 3 ? t.dims[2] : t.dims[3];
        const int size = inner0 * inner1 * m;
        strings.reset(new qm_const_string[(size_t)nstrings]);
        for (int s = 0; s < nstrings; ++s) {
            bytes.emplace_back(new byte[(size_t)size]);
            byte *p = bytes.back().get();
            for (int a = 0; a < inner0; ++a)
                for (int b = 0; b < inner1; ++b) {
                    int idx[4];
                    if (n == 3) {
                        idx[0] = s, idx[1] = a, idx[2] = b;
                    } else {
                        // Undoes s = idx[0] · dims[1] + idx[1]: with two entries in each of the
                        // first two inputs, string 3 belongs to (1, 1).
                        idx[0] = s / t.dims[1], idx[1] = s % t.dims[1], idx[2] = a, idx[3] = b;
                    }
                    // The outputs of an entry lie together, and the last input varies fastest. For
                    // dims 2, 3, 4 and m = 3 a string has 36 bytes, and a = 2, b = 3, j = 2
                    // reaches 3 · (2 · 4 + 3) + 2 = 35, the last one.
                    for (int j = 0; j < m; ++j)
                        p[m * (a * inner1 + b) + j] = entry(idx, j);
                }
            strings[(size_t)s] = {p, (uint)size};
        }
        t.table = strings.get();
    }
};

// Distinct for every entry and output of the 2 by 3 by 4 table, where the largest is 100 + 60 + 21
// + 2 = 183, so a wrong index cannot pass unnoticed. In the 3 by 3 by 3 table large sums wrap at
// 256, equally for table and expected value.
byte coded(const int *idx, int j) { return (byte)(idx[0] * 100 + idx[1] * 30 + idx[2] * 7 + j); }
byte coded4(const int *idx, int j)
{
    return (byte)(idx[0] * 60 + idx[1] * 20 + idx[2] * 6 + idx[3] * 2 + j);
}
byte ramp_a(const int *idx, int) { return idx[0] ? 255 : 0; }

TEST(ColorLookup, ExactIndicesGiveTheEntries)
{
    Table tab(3, {2, 3, 4}, 3, coded);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 4; ++c) {
                // Coordinates carry 8 fraction bits, so index · 256 is exactly on an entry, and
                // both kinds of interpolation must agree there.
                const fixed in[3] = {a * 256, b * 256, c * 256};
                frac out[3];
                qx_color_interpolate_linear(in, &tab.t, out);
                frac near[3];
                qx_color_interpolate_nearest(in, &tab.t, near);
                const int idx[3] = {a, b, c};
                for (int j = 0; j < 3; ++j) {
                    ASSERT_EQ(out[j], qx_byte2frac(coded(idx, j))) << a << b << c << j;
                    ASSERT_EQ(near[j], out[j]);
                }
            }
}

TEST(ColorLookup, InterpolationAndEnds)
{
    EXPECT_EQ(qx_byte2frac(0), 0);
    EXPECT_EQ(qx_byte2frac(255), 32760);
    Table tab(3, {2, 2, 2}, 3, ramp_a);
    const fixed half[3] = {128, 0, 0};
    frac out[3];
    qx_color_interpolate_linear(half, &tab.t, out);
    // Halfway between the entries 0 and 255, that is between the fracs 0 and 32760.
    EXPECT_EQ(out[0], 16380);
    // On the last index of every input the steps are 0: nothing past the
    // strings is read (the sanitizer watches their exact sizes).
    Table wide(3, {3, 3, 3}, 4, coded);
    const fixed last[3] = {2 * 256, 2 * 256, 2 * 256};
    frac o4[4];
    qx_color_interpolate_linear(last, &wide.t, o4);
    const int idx[3] = {2, 2, 2};
    EXPECT_EQ(o4[3], qx_byte2frac(coded(idx, 3)));
    // A weight below 256 blends into what the output holds.
    frac acc[3] = {0, 0, 0};
    const fixed top[3] = {256, 0, 0};
    interpolate_accum(top, &tab.t, acc, 64);
    // The weight is in 256ths: from 0 the output moves a quarter of the way to 32760, giving 8190.
    EXPECT_EQ(acc[0], 32760 * 64 / 256);
}

TEST(ColorLookup, AnInputOfNoEntriesGivesZeros)
{
    Table tab(3, {2, 2, 2}, 3, coded);
    // Changed after construction, so the storage still exists and only the stated size is empty.
    tab.t.dims[2] = 0;
    const fixed in[3] = {256, 0, 0};
    // Filled with a value other than 0, so that the zeros expected below must have been written by
    // the call.
    frac out[3] = {5, 5, 5};
    qx_color_interpolate_linear(in, &tab.t, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0);
    out[1] = 5;
    qx_color_interpolate_nearest(in, &tab.t, out);
    EXPECT_EQ(out[1], 0);
}

TEST(ColorLookup, FourInputsOnTheFirstInputsLastIndex)
{
    Table tab(4, {2, 2, 3, 2}, 3, coded4);
    // On the last index of the first input only its 3-input table is used:
    // a second one would lie beyond the descriptor array.
    const fixed in[4] = {1 * 256, 1 * 256, 2 * 256 + 128, 1 * 256};
    frac out[3];
    // The fraction of 128 on the third input's last index has to be dropped, which leaves the
    // plain entry (1, 1, 2, 1) = 60 + 20 + 12 + 2 = 94.
    qx_color_interpolate_linear(in, &tab.t, out);
    const int i0[4] = {1, 1, 2, 1}, i1[4] = {1, 1, 2, 1};
    (void)i1;
    // Along the third input the last index has no neighbour either.
    EXPECT_EQ(out[0], qx_byte2frac(coded4(i0, 0)));
    // Between the first input's two tables: the blend of both.
    const fixed mid[4] = {128, 0, 0, 0};
    qx_color_interpolate_linear(mid, &tab.t, out);
    const int z[4] = {0, 0, 0, 0}, o[4] = {1, 0, 0, 0};
    const int lo = qx_byte2frac(coded4(z, 1)), hi = qx_byte2frac(coded4(o, 1));
    EXPECT_EQ(out[1], (frac)(lo + (((hi - lo) * 128) >> 8)));
    // Coordinates past the table are held at its ends.
    const fixed beyond[4] = {9 * 256, -300, 0, 77 * 256};
    qx_color_interpolate_linear(beyond, &tab.t, out);
    const int end[4] = {1, 0, 0, 1};
    // 9 and 77 are held at the last index 1, and -300 at 0, which selects entry (1, 0, 0, 1): for
    // output 2 its byte is 60 + 2 + 2 = 64.
    EXPECT_EQ(out[2], qx_byte2frac(coded4(end, 2)));
}

}  // namespace
