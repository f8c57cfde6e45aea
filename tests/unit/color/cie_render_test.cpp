// Colour rendering dictionaries and the joint caches: preparation, the
// current CRD, TransformPQR by name, joint-cache completion, psconcretize
// with the CRD finisher and the XYZ imager state.
#include <cstring>

#include "color/cie_render.h"
#include "color_fixture.h"

namespace {

using colortest::ColorTest;

// Used for the CRDs and for the CIEABC spaces alike, so source and destination white agree and the
// default stages can come out as the identity.
const cie_vector3 d65 = {0.9505f, 1, 1.089f};

// Holds one reference to each CRD and space that a test makes. The graphics state may hold
// another, so TearDown drops only the test's own.
struct CrdTest : ColorTest {
    std::vector<qm_cie_render *> crds;
    std::vector<qm_color_space *> spaces;
    void TearDown() override
    {
        for (qm_cie_render *p : crds)
            rc_decrement(p, "test");
        for (qm_color_space *p : spaces)
            rc_decrement_cs(p, "test");
        ColorTest::TearDown();
    }
    // A CRD of defaults with the white point and, optionally, a render table.
    qm_cie_render *crd(const qm_cie_render_table_t *table = nullptr,
                       const cie_matrix3 *pqr = nullptr, const cie_transform_proc3 *tpqr = nullptr)
    {
        // The CRD is left in status BUILT with its caches unprepared. Each test picks the step
        // that prepares it: init, sample, complete or qm_setcolorrendering.
        qm_cie_render *p = nullptr;
        EXPECT_EQ(qm_cie_render1_build(&p, mem, "test"), 0);
        EXPECT_EQ(qm_cie_render1_initialize(mem, p, nullptr, &d65, nullptr, pqr, nullptr, tpqr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            table),
                  0);
        crds.push_back(p);
        return p;
    }
    // The space has default procedures and matrices. Tests that change them do so before
    // qm_setcolorspace, so that the caches are made from the changed values.
    qm_color_space *abc_space()
    {
        qm_color_space *pcs = nullptr;
        EXPECT_EQ(qm_cspace_build_CIEABC(&pcs, nullptr, mem), 0);
        qm_cie_abc_of(pcs)->points.WhitePoint = d65;
        spaces.push_back(pcs);
        return pcs;
    }
};

// Render tables of 2 × 2 × 2 corners; outputs m.
struct CornerTable {
    // Room for four corners of up to four outputs; with m = 3 only the first 12 bytes of each row
    // are used.
    byte s[2][4 * 4];
    qm_const_string strings[2];
    qm_cie_render_table_t t;
    // The table maps each corner to its own coordinates, so with identity stages the outputs
    // repeat the inputs. t points at strings, and strings at s, in this same object: it must stay
    // where it is, and not be copied, for as long as a CRD uses it.
    explicit CornerTable(int m, const cie_render_table_procs &T = RenderTableT_default)
    {
        for (int a = 0; a < 2; ++a) {
            for (int e = 0; e < 4; ++e) {
                // e counts the corners inside one string, with the last index running fastest: e =
                // 2 gives b = 1 and c = 0.
                const int b = e >> 1, c = e & 1;
                // An index of 0 or 1 becomes 0 or 255. The fourth value is a constant 128, so it
                // can be told from the other three, and it is dropped when m is 3.
                const byte v[4] = {(byte)(255 * a), (byte)(255 * b), (byte)(255 * c), 128};
                // Entries are packed m bytes apart: corner 3 starts at byte 9 with three outputs
                // and at byte 12 with four.
                std::memcpy(&s[a][m * e], v, (size_t)m);
            }
            strings[a] = {s[a], (uint)(4 * m)};
        }
        t = {{3, {2, 2, 2, 0}, m, strings}, T};
    }
};

TEST_F(CrdTest, PreparationStepsAndTheIndexCache)
{
    CornerTable table(3);
    qm_cie_render *p = crd(&table.t);
    EXPECT_EQ(p->status, CIE_RENDER_STATUS_BUILT);
    ASSERT_EQ(qm_cie_render_complete(p), 0);
    EXPECT_EQ(p->status, CIE_RENDER_STATUS_COMPLETED);
    EXPECT_TRUE(p->MatrixPQR.is_identity);
    EXPECT_TRUE(p->caches.RenderTableT_is_identity);
    // EncodeABC at RangeABC's maximum is the table's last index.
    for (int k = 0; k < 3; ++k) {
        // The cache holds table indexes scaled by 1024. A size of 2 has 1 as its last index, hence
        // 1024 at the top entry and 0 at the bottom.
        EXPECT_EQ(p->caches.EncodeABC[k].ints.values[511], (2 - 1) * 1024) << k;
        EXPECT_EQ(p->caches.EncodeABC[k].ints.values[0], 0) << k;
    }
    // Completing again changes nothing.
    const qm_cie_render before = *p;
    ASSERT_EQ(qm_cie_render_complete(p), 0);
    EXPECT_EQ(std::memcmp(static_cast<const void *>(&before), static_cast<const void *>(p),
                          sizeof before),
              0);
}

TEST_F(CrdTest, BuildingRefusedMemoryIsVMerror)
{
    qm_cie_render *p = nullptr;
    // Taken before the first refused build, so the final comparison covers all three failed
    // builds.
    const long before = memory.live();
    memory.fail_all(true);
    EXPECT_EQ(qm_cie_render1_build(&p, mem, "test"), qm_error_VMerror);
    qm_color_space *pcs = nullptr;
    EXPECT_EQ(qm_cspace_build_CIEDEFG(&pcs, nullptr, mem), qm_error_VMerror);
    memory.fail_all(false);
    // The space allocated, its record refused: nothing is left behind.
    memory.fail_at(1);
    EXPECT_EQ(qm_cspace_build_CIEA(&pcs, nullptr, mem), qm_error_VMerror);
    // Turns the failure off again so that later allocations work.
    memory.fail_at(-1);
    EXPECT_EQ(memory.live(), before);
}

TEST_F(CrdTest, RenderTablesOfNoEntriesOrTooManyOutputsAreRefused)
{
    CornerTable five(4);
    // m is changed after construction because the constructor has only four output bytes per
    // corner and 16 bytes per string to fill.
    five.t.lookup.m = 5;
    EXPECT_EQ(qm_cie_render_complete(crd(&five.t)), qm_error_rangecheck);
    CornerTable flat(3);
    // One size of 0 leaves the whole table without entries.
    flat.t.lookup.dims[1] = 0;
    qm_cie_render *p = crd(&flat.t);
    // Goes through qm_setcolorrendering to show that a refusal leaves both sides alone: the CRD
    // stays BUILT and the graphics state still has no current CRD.
    EXPECT_EQ(qm_setcolorrendering(pgs, p), qm_error_rangecheck);
    EXPECT_EQ(p->status, CIE_RENDER_STATUS_BUILT);
    EXPECT_EQ(qm_currentcolorrendering(pgs), nullptr);
}

// Not the identity, so copied samples can be told from the default ones.
float cube_lmn(double x, const qm_cie_render *) { return (float)(x * x * x); }

TEST_F(CrdTest, CachesLoadedFromAnotherCrdAreCopied)
{
    const cie_render_proc3 cubes = {{cube_lmn, cube_lmn, cube_lmn}};
    qm_cie_render *src = nullptr;
    ASSERT_EQ(qm_cie_render1_build(&src, mem, "test"), 0);
    crds.push_back(src);
    ASSERT_EQ(qm_cie_render1_initialize(mem, src, nullptr, &d65, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &cubes, nullptr, nullptr, nullptr, nullptr,
                                        nullptr),
              0);
    // The samples must exist before they can be copied: init_from takes the caches as they stand
    // in src.
    ASSERT_EQ(qm_cie_render_sample(src), 0);
    EXPECT_FALSE(src->caches.EncodeLMN.caches[1].floats.params.is_identity);
    qm_cie_render *dst = nullptr;
    ASSERT_EQ(qm_cie_render1_build(&dst, mem, "test"), 0);
    crds.push_back(dst);
    // EncodeLMN_from_cache goes with the copied caches: dst gets the values and procedures that
    // read them, not cube_lmn itself.
    ASSERT_EQ(qm_cie_render1_init_from(mem, dst, nullptr, src, &d65, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, &EncodeLMN_from_cache, nullptr, nullptr,
                                       nullptr, nullptr, nullptr),
              0);
    // Copied contents do not make it the same CRD; the joint caches remember a CRD by its id, so
    // dst needs one of its own.
    EXPECT_NE(dst->id, src->id);
    EXPECT_EQ(std::memcmp(dst->caches.EncodeLMN.caches[1].floats.values,
                          src->caches.EncodeLMN.caches[1].floats.values, sizeof(float) * 512),
              0);
    // Sampling the from-cache procedures reproduces the loaded values.
    ASSERT_EQ(qm_cie_render_sample(dst), 0);
    // Exact equality is meant: sampling reads the cache at the points it was sampled at, so entry
    // 300 has to come back as itself without drift.
    EXPECT_EQ(dst->caches.EncodeLMN.caches[1].floats.values[300],
              src->caches.EncodeLMN.caches[1].floats.values[300]);
}

TEST_F(CrdTest, RenderTableTFromCacheReadsTheDoubledEntries)
{
    qm_cie_render *p = crd();
    // Each entry holds its own index, so the value returned names the entry that was read: byte
    // 255 reads the last one, 511, byte 128 reads 256 and byte 1 reads 2.
    for (int i = 0; i < 512; ++i)
        p->caches.RenderTableT[0].values[i] = (frac)i;
    const auto rtt0 = RenderTableT_from_cache.procs[0];
    EXPECT_EQ(rtt0(255, p), 511);
    EXPECT_EQ(rtt0(128, p), 256);
    EXPECT_EQ(rtt0(1, p), 2);
    // The default procedure ignores the numbered cache and converts the byte directly, 255 to
    // 32760.
    EXPECT_EQ(RenderTableT_default.procs[2](255, p), 32760);
}

TEST_F(CrdTest, SingularMatrixPqrIsRefused)
{
    // The second vector is twice the first, so the determinant is 0 and there is no inverse.
    const cie_matrix3 singular = {{1, 2, 3}, {2, 4, 6}, {0, 0, 1}, 0};
    qm_cie_render *p = crd(nullptr, &singular);
    EXPECT_EQ(qm_cie_render_init(p), qm_error_undefinedresult);
    EXPECT_EQ(p->status, CIE_RENDER_STATUS_BUILT);
    // The setter prepares the CRD before it installs it, so the same error comes out and no
    // current CRD is left.
    EXPECT_EQ(qm_setcolorrendering(pgs, p), qm_error_undefinedresult);
    EXPECT_EQ(qm_currentcolorrendering(pgs), nullptr);
    // An invertible one is inverted.
    const cie_matrix3 scale = {{2, 0, 0}, {0, 4, 0}, {0, 0, 0.5f}, 0};
    qm_cie_render *q = crd(nullptr, &scale);
    ASSERT_EQ(qm_cie_render_init(q), 0);
    // MatrixLMN is the default here, so the combined inverse is just the inverse of MatrixPQR: the
    // reciprocals of 2, 4 and 0.5.
    EXPECT_EQ(q->MatrixPQR_inverse_LMN.cu.u, 0.5f);
    EXPECT_EQ(q->MatrixPQR_inverse_LMN.cv.v, 0.25f);
    EXPECT_EQ(q->MatrixPQR_inverse_LMN.cw.w, 2.0f);
    // The CRD's white point taken through MatrixPQR, whose first diagonal element is 2.
    EXPECT_EQ(q->wdpqr.u, 2 * d65.u);
}

TEST_F(CrdTest, SettingTheCurrentCrd)
{
    set_rgb24();
    qm_cie_render *a = crd();
    ASSERT_EQ(qm_setcolorrendering(pgs, a), 0);
    EXPECT_EQ(qm_currentcolorrendering(pgs), a);
    // One reference is the fixture's and one is the graphics state's.
    EXPECT_EQ(a->rc.ref_count, 2);
    ASSERT_EQ(qm_setrgbcolor(pgs, 1, 0, 0), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    ASSERT_TRUE(color_is_set(dc()));
    // The same CRD again: nothing changes, the device colour stays.
    ASSERT_EQ(qm_setcolorrendering(pgs, a), 0);
    EXPECT_TRUE(color_is_set(dc()));
    EXPECT_EQ(a->rc.ref_count, 2);
    // Another CRD with the same PQR stage keeps the joint caches as they are.
    qx_cie_joint_caches *jc = qx_jc(pgs->cie_joint_caches);
    ASSERT_NE(jc, nullptr);
    // Set by hand as a marker: if choosing the next CRD resets the joint caches, the status falls
    // back and the check below sees it.
    jc->status = CIE_JC_STATUS_COMPLETED;
    qm_cie_render *b = crd();
    ASSERT_EQ(qm_setcolorrendering(pgs, b), 0);
    EXPECT_EQ(qm_currentcolorrendering(pgs), b);
    // Replacing the current CRD gives up the graphics state's reference to the old one and leaves
    // the fixture's.
    EXPECT_EQ(a->rc.ref_count, 1);
    EXPECT_EQ(qx_jc(pgs->cie_joint_caches), jc);
    EXPECT_EQ(jc->status, CIE_JC_STATUS_COMPLETED);
    // The joint caches may be kept, but the device colour was computed with the old CRD, so it has
    // to be unset and remapped.
    EXPECT_FALSE(color_is_set(dc()));
    // A different white point is another PQR stage: rebuild.
    qm_cie_render *c = crd();
    // The white point is changed behind the initializer's back, so the status has to be BUILT for
    // the setter to derive the PQR white from the new value.
    c->points.WhitePoint.u = 0.96f;
    c->status = CIE_RENDER_STATUS_BUILT;
    ASSERT_EQ(qm_setcolorrendering(pgs, c), 0);
    // The pointer is fetched again from pgs, since a rebuild may put another object in place of
    // jc.
    EXPECT_EQ(qx_jc(pgs->cie_joint_caches)->status, CIE_JC_STATUS_BUILT);
}

// Differs from the identity at any nonzero input, so a result of 2 × in shows that this procedure
// ran.
int tpqr_double(int, double in, const cie_wb_pair *, const qm_cie_render *, float *out)
{
    *out = (float)(2 * in);
    return 0;
}

// Registers one device for the length of a scope. list points at entry inside this object, so the
// destructor has to clear the registration before the object goes away.
struct DeviceList {
    qx_device_registration entry;
    const qx_device_registration *list[1];
    DeviceList(const qx_device *dev, const qm_memory_struct_type_t *st) : entry{dev, st}
    {
        list[0] = &entry;
        qm_register_device_list(list, 1);
    }
    ~DeviceList() { qm_register_device_list(nullptr, 0); }
};

TEST_F(CrdTest, TransformPqrByNameComesFromTheRegistry)
{
    qx_device *dev = set_rgb24();
    ASSERT_NE(dev, nullptr);
    DeviceList devices(dev, &st_imager_state);
    const cie_wb_pair wb{};
    float out = 0;
    cie_transform_proc3 named = TransformPQR_lookup_proc_name;
    named.proc_name = "tpqrDouble";
    // No device of this name is registered, so the lookup fails with undefined before the
    // procedure name matters.
    named.driver_name = "nodevice";
    qm_cie_render *p = crd(nullptr, nullptr, &named);
    EXPECT_EQ(tpqr_lookup(0, 0.25, &wb, p, &out), qm_error_undefined);
    p->TransformPQR.driver_name = dev->dname;
    // The driver is found now but offers no procedure of this name, which is a different error,
    // rangecheck.
    EXPECT_EQ(tpqr_lookup(0, 0.25, &wb, p, &out), qm_error_rangecheck);
    EXPECT_EQ(p->TransformPQR.proc, tpqr_lookup);
    // Both rows have the same procedure name, so a lookup that ignored the driver would wrongly
    // pick tpqr_identity from the first.
    const cie_tpqr_registration reg[] = {{"other", "tpqrDouble", tpqr_identity},
                                         {dev->dname, "tpqrDouble", tpqr_double}};
    // A count of 1 shows only the row of the other driver.
    EXPECT_EQ(tpqr_lookup_in(reg, 1, 0, 0.25, &wb, p, &out), qm_error_rangecheck);
    ASSERT_EQ(tpqr_lookup_in(reg, 2, 0, 0.25, &wb, p, &out), 0);
    EXPECT_EQ(out, 0.5f);
    // A successful lookup stores the procedure it found in the CRD, while the failed ones above
    // left tpqr_lookup in place.
    EXPECT_EQ(p->TransformPQR.proc, tpqr_double);
    // Completing joint caches stops at a failing TransformPQR.
    named.driver_name = "nodevice";
    qm_cie_render *q = crd(nullptr, nullptr, &named);
    // Setting the CRD succeeds although its name cannot be resolved; the procedure is first needed
    // when the joint caches are completed for a colour.
    ASSERT_EQ(qm_setcolorrendering(pgs, q), 0);
    qm_color_space *pcs = abc_space();
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    frac conc[4];
    qm_client_color cc{};
    EXPECT_EQ(qx_psconcretize_CIEABC(&cc, pcs, conc, pgs), qm_error_undefined);
    // After the failure the caches must not count as completed, or the next colour would use
    // half-filled ones.
    EXPECT_EQ(qx_jc(pgs->cie_joint_caches)->status, CIE_JC_STATUS_BUILT);
}

TEST_F(CrdTest, JointCachesOfIdentityStages)
{
    set_rgb24();
    qm_cie_render *p = crd();
    ASSERT_EQ(qm_setcolorrendering(pgs, p), 0);
    qm_color_space *pcs = abc_space();
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    qm_client_color cc{};
    cc.paint_values[0] = 1;
    cc.paint_values[1] = 0.5f;
    cc.paint_values[2] = 0;
    // Filled with -1 so that an output nobody wrote cannot pass for a small or zero colour.
    frac conc[4] = {-1, -1, -1, -1};
    ASSERT_EQ(qx_psconcretize_CIEABC(&cc, pcs, conc, pgs), 0);
    const qx_cie_joint_caches *jc = qx_jc(pgs->cie_joint_caches);
    EXPECT_EQ(jc->status, CIE_JC_STATUS_COMPLETED);
    EXPECT_EQ(jc->skipPQR, 1);
    EXPECT_EQ(jc->skipEncodeLMN, 1);
    // Identity DecodeLMN: the ABC decoding lives in the joint cache.
    EXPECT_EQ(jc->skipDecodeABC, 1);
    EXPECT_EQ(jc->skipDecodeLMN, 0);
    EXPECT_EQ(jc->cspace_id, pcs->id);
    EXPECT_EQ(jc->render_id, p->id);
    // Every stage the identity: the colour comes through (to a frac step).
    EXPECT_NEAR(conc[0], 32760, 70);
    EXPECT_NEAR(conc[1], 16380, 70);
    EXPECT_NEAR(conc[2], 0, 70);
    // The same space again is not completed again.
    qx_jc(pgs->cie_joint_caches)->skipPQR = 7;
    ASSERT_EQ(qx_psconcretize_CIEABC(&cc, pcs, conc, pgs), 0);
    EXPECT_EQ(jc->skipPQR, 7);
}

// These two act at different stages and are not the identity, so the result depends on both
// running and on their order: 1 gives 0.5 and then 0.25, while squaring first would give 0.5.
float half_lmn(double x, const qm_cie_common *) { return (float)(x / 2); }
float square_pqr_proc(double x) { return (float)(x * x); }
int square_pqr(int, double in, const cie_wb_pair *, const qm_cie_render *, float *out)
{
    *out = square_pqr_proc(in);
    return 0;
}

TEST_F(CrdTest, JointCachesWithDecodeLmnAndTransformPqr)
{
    set_rgb24();
    cie_transform_proc3 sq = TransformPQR_default;
    sq.proc = square_pqr;
    qm_cie_render *p = crd(nullptr, nullptr, &sq);
    ASSERT_EQ(qm_setcolorrendering(pgs, p), 0);
    qm_color_space *pcs = abc_space();
    // Only the second component is changed, so the first has to stay at 0 in the result.
    qm_cie_abc_of(pcs)->DecodeLMN.procs[1] = half_lmn;
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    qm_client_color cc{};
    cc.paint_values[1] = 1;
    frac conc[4];
    ASSERT_EQ(qx_psconcretize_CIEABC(&cc, pcs, conc, pgs), 0);
    const qx_cie_joint_caches *jc = qx_jc(pgs->cie_joint_caches);
    EXPECT_EQ(jc->skipPQR, 0);
    EXPECT_EQ(jc->skipDecodeLMN, 0);
    EXPECT_EQ(jc->skipDecodeABC, 1);  // the ABC stage is the identity itself
    // 1 → DecodeLMN 0.5 → TransformPQR 0.25.
    EXPECT_NEAR(conc[1], 32760 / 4, 120);
    EXPECT_NEAR(conc[0], 0, 70);
}

TEST_F(CrdTest, FourOutputRenderTable)
{
    set_cmyk32();
    CornerTable table(4);
    qm_cie_render *p = crd(&table.t);
    ASSERT_EQ(qm_setcolorrendering(pgs, p), 0);
    qm_color_space *pcs = abc_space();
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    // The number of table outputs picks the concrete space, and four outputs mean CMYK.
    EXPECT_EQ(qx_concrete_space_CIE(pcs, pgs), pgs->devicecmyk_cs);
    qm_client_color cc{};
    cc.paint_values[0] = 1;
    frac conc[4] = {};
    ASSERT_EQ(qx_psconcretize_CIEABC(&cc, pcs, conc, pgs), 0);
    // Input (1, 0, 0) lands on a corner, whose bytes are 255, 0, 0, 128. No interpolation is
    // involved, so the values are compared exactly.
    EXPECT_EQ(conc[0], 32760);
    EXPECT_EQ(conc[1], 0);
    EXPECT_EQ(conc[3], qx_byte2frac(128));
    // Calls the finisher directly with a vector that skips the earlier stages. It returns the
    // number of components written, 4.
    EXPECT_EQ(qx_cie_real_remap_finish({1, 1, 0}, conc, pgs, pcs), 4);
    EXPECT_EQ(conc[1], 32760);
    EXPECT_EQ(conc[2], 0);
    // Beyond EncodeABC's range: the ends of the table.
    EXPECT_EQ(qx_cie_real_remap_finish({-5, 50, NAN}, conc, pgs, pcs), 4);
    EXPECT_EQ(conc[0], 0);
    EXPECT_EQ(conc[1], 32760);
    EXPECT_EQ(conc[2], 0);
}

frac halve_t(byte b, const qm_cie_render *) { return (frac)(qx_byte2frac(b) / 2); }

TEST_F(CrdTest, RenderTableTProceduresApplyToTheOutputs)
{
    set_rgb24();
    const cie_render_table_procs halves = {{halve_t, halve_t, halve_t, halve_t}};
    CornerTable table(3, halves);
    qm_cie_render *p = crd(&table.t);
    ASSERT_EQ(qm_setcolorrendering(pgs, p), 0);
    // With this flag false the table bytes cannot be converted directly and have to pass through
    // the T cache.
    EXPECT_FALSE(p->caches.RenderTableT_is_identity);
    qm_color_space *pcs = abc_space();
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    qm_client_color cc{};
    cc.paint_values[2] = 1;
    frac conc[4];
    ASSERT_EQ(qx_psconcretize_CIEABC(&cc, pcs, conc, pgs), 0);
    // Input (0, 0, 1) reaches byte 255 in the third output, which is 32760 as a frac and 16380
    // after halving.
    EXPECT_EQ(conc[2], 16380);
    EXPECT_EQ(conc[0], 0);
}

TEST_F(CrdTest, WithoutCrdOrXyzStateTheColourIsZero)
{
    qm_color_space *pcs = abc_space();
    // Starts at 5 so that the zeros checked below must have been written by the call.
    frac conc[3] = {5, 5, 5};
    qm_client_color cc{};
    cc.paint_values[0] = 1;
    // No CRD has been set in this test. That is not an error: the call returns 0 and gives a zero
    // colour.
    EXPECT_EQ(qx_psconcretize_CIEABC(&cc, pcs, conc, pgs), 0);
    EXPECT_EQ(conc[0], 0);
    EXPECT_EQ(conc[2], 0);
    EXPECT_EQ(qx_cie_check_rendering(pcs, conc, pgs), 1);
}

TEST_F(CrdTest, XyzImagerState)
{
    set_rgb24();
    qm_color_space *pcs = abc_space();
    // MatrixLMN doubles Y; DecodeLMN halves M back.
    qm_cie_abc *abc = qm_cie_abc_of(pcs);
    // Changed before qm_setcolorspace. The second input 0.5 is halved to 0.25 and doubled to 0.5
    // again, so 16380 is expected; if one of the two steps were left out, the result would be 8190
    // or 32760.
    abc->MatrixLMN.cv.v = 2;
    abc->DecodeLMN.procs[1] = half_lmn;
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    qm_imager_state *pis = nullptr;
    // Makes an imager state that stops at XYZ and has no CRD. It has to be given back with
    // qx_cie_to_xyz_free.
    ASSERT_EQ(qx_cie_to_xyz_alloc(&pis, pcs, mem), 0);
    EXPECT_TRUE(pis->cie_to_xyz_only);
    EXPECT_EQ(pis->cie_render, nullptr);
    qm_client_color cc{};
    cc.paint_values[0] = 0.25f;
    cc.paint_values[1] = 0.5f;
    cc.paint_values[2] = 2;  // restricted by nothing here: clamps to 1
    frac xyz[3];
    // Takes pis in place of pgs; this argument alone turns the same call into a conversion to XYZ.
    ASSERT_EQ(qx_psconcretize_CIEABC(&cc, pcs, xyz, pis), 0);
    EXPECT_NEAR(xyz[0], 32760 / 4, 70);
    EXPECT_NEAR(xyz[1], 16380, 70);
    EXPECT_EQ(xyz[2], 32760);
    qx_cie_to_xyz_free(pis);
}

TEST_F(CrdTest, DefInputsInterpolateAcrossTheirWholeCache)
{
    set_rgb24();
    // The first input runs 0 → 255 across the table; the others do nothing.
    static const byte s0[12] = {},
                      s1[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    static const qm_const_string strings[2] = {{s0, 12}, {s1, 12}};
    const int dims[4] = {2, 2, 2, 0};
    qm_color_space *pcs = nullptr;
    ASSERT_EQ(qm_cspace_build_CIEDEF(&pcs, nullptr, mem), 0);
    spaces.push_back(pcs);
    qm_cie_def *def = qm_cie_def_of(pcs);
    def->points.WhitePoint = d65;
    ASSERT_EQ(qm_cie_defx_set_lookup_table(pcs, dims, strings), 0);
    // Both ranges are 0 to 2, so the default decoding carries the input straight through and its
    // whole range spans the whole table.
    def->RangeDEF.ranges[0] = {0, 2};
    def->RangeHIJ.ranges[0] = {0, 2};
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    qm_cie_def_complete(def);
    qm_imager_state *pis = nullptr;
    ASSERT_EQ(qx_cie_to_xyz_alloc(&pis, pcs, mem), 0);
    // 1.5 lies between entries 383 and 384 of a cache over 0..2: the table
    // coordinate is interpolated to 0.75 exactly.
    qm_client_color cc{};
    cc.paint_values[0] = 1.5f;
    frac xyz[3];
    ASSERT_EQ(qx_psconcretize_CIEDEF(&cc, pcs, xyz, pis), 0);
    // 0.75 × 32760 is 24570. Entry 383 taken without interpolation would give 383 / 511 × 32760,
    // about 24554, which is 16 off and outside the margin of 8.
    EXPECT_NEAR(xyz[0], 24570, 8);
    EXPECT_EQ(xyz[1], xyz[0]);
    // The top of the range: the last coordinate, read without a neighbour.
    cc.paint_values[0] = 2;
    ASSERT_EQ(qx_psconcretize_CIEDEF(&cc, pcs, xyz, pis), 0);
    EXPECT_NEAR(xyz[0], 32760, 8);
    qx_cie_to_xyz_free(pis);
}

TEST_F(CrdTest, NeedsCieCachesFollowsBaseSpaces)
{
    qm_color_space *pcs = abc_space();
    EXPECT_TRUE(qx_color_space_needs_cie_caches(pcs));
    qm_color_space *indexed = nullptr;
    // An Indexed space over the CIEABC one has no CIE data of its own, so both queries below have
    // to follow it to its base.
    ASSERT_EQ(qm_cspace_build_Indexed(&indexed, pcs, 1, nullptr, 0, mem), 0);
    EXPECT_TRUE(qx_color_space_needs_cie_caches(indexed));
    const qm_cie_abc *pabc = nullptr;
    EXPECT_EQ(cie_cs_common_abc(indexed, &pabc), qm_cie_abc_of(pcs));
    EXPECT_EQ(pabc, qm_cie_abc_of(pcs));
    // Released here because it is not in spaces; pcs itself is still the fixture's to release.
    rc_decrement_cs(indexed, "test");
    qm_color_space *gray = qm_cspace_new_DeviceGray(mem);
    EXPECT_FALSE(qx_color_space_needs_cie_caches(gray));
    // A space without CIE data gives a null result, which callers have to check before they use
    // it.
    EXPECT_EQ(cie_cs_common_abc(gray, &pabc), nullptr);
    rc_decrement_cs(gray, "test");
}

}  // namespace
