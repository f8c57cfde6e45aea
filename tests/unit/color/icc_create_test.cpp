// Profiles written for Cal and CIE-based spaces: the header and tag layout,
// the encodings, the lutAtoB variants, that every profile opens and links,
// and the ICC equivalents that paint CIE-based colours.
#include <cstring>
#include <vector>

#include "color/cie_render.h"
#include "color/icc_create.h"
#include "icc_fixture.h"

namespace {

using icctest::IccTest;

// Builds ICC profiles from hand-made colour spaces and render dictionaries, reads the raw bytes
// back through a small big-endian view, then runs a colour through lcms2 to see that the bytes
// also work as a profile. A test in the first half usually builds a space, alters its ranges or
// procedures, installs it with qm_setcolorspace and only then calls a qmicc_create function on its
// caches. The second half goes the other way, from a render dictionary to an output profile. The
// fixtures own what the tests create and release it in TearDown. This white point is given to the
// spaces built there, so it differs from the D50 white expected in the profiles.
const cie_vector3 d65 = {0.9505f, 1, 1.089f};

// The casts come before the shifts because a byte promotes to int, and a top byte of 0x80 or more
// shifted left by 24 would not fit a signed int.
std::uint32_t be32(const byte *p)
{
    return (std::uint32_t)p[0] << 24 | (std::uint32_t)p[1] << 16 | (std::uint32_t)p[2] << 8 | p[3];
}
std::uint16_t be16(const byte *p) { return (std::uint16_t)(p[0] << 8 | p[1]); }

// A view that does not own the bytes: the buffer must outlive it and must not be null, as each
// accessor reads from it unchecked. The tag count sits at byte 128 and the 12-byte table entries
// start at 132, each holding signature, offset and size, so entry 2 starts at 156 with its offset
// at 160 and its size at 164.
struct Profile {
    const byte *b;
    std::uint32_t size;
    std::uint32_t tag_count() const { return be32(b + 128); }
    std::string tag_sig(int i) const { return std::string((const char *)b + 132 + 12 * i, 4); }
    std::uint32_t tag_offset(int i) const { return be32(b + 132 + 12 * i + 4); }
    std::uint32_t tag_size(int i) const { return be32(b + 132 + 12 * i + 8); }
    // Searches the table in order and returns the first match, pointing at the tag's own type
    // signature. For an absent tag it returns null and leaves *psize as it was.
    const byte *tag(const std::string &sig, std::uint32_t *psize = nullptr) const
    {
        for (std::uint32_t i = 0; i < tag_count(); ++i)
            if (tag_sig((int)i) == sig) {
                if (psize)
                    *psize = tag_size((int)i);
                return b + tag_offset((int)i);
            }
        return nullptr;
    }
};

// The header and tag table every created profile shares.
void check_common(const Profile &p, const char *data_cs)
{
    EXPECT_EQ(be32(p.b), p.size);
    EXPECT_EQ(be32(p.b + 8), 0x04200000u);
    EXPECT_EQ(std::string((const char *)p.b + 12, 4), "scnr");
    EXPECT_EQ(std::string((const char *)p.b + 16, 4), data_cs);
    EXPECT_EQ(std::string((const char *)p.b + 20, 4), "XYZ ");
    EXPECT_EQ(std::string((const char *)p.b + 36, 4), "acsp");
    EXPECT_EQ(std::string((const char *)p.b + 40, 4), "APPL");
    // The next three words are the D50 illuminant in 16.16 fixed point: 0.9642, 1 and 0.8249. They
    // stay the same whatever white point the space has.
    EXPECT_EQ(be32(p.b + 68), 0x0000F6D5u);
    EXPECT_EQ(be32(p.b + 72), 0x00010000u);
    EXPECT_EQ(be32(p.b + 76), 0x0000D32Cu);
    EXPECT_EQ(p.tag_sig(0), "desc");
    EXPECT_EQ(p.tag_sig(1), "cprt");
    EXPECT_EQ(p.tag_size(0), 84u);
    EXPECT_EQ(std::string((const char *)p.tag("desc"), 4), "mluc");
    // Tags follow one another from the end of the tag table to the end.
    std::uint32_t at = 132 + 12 * p.tag_count();
    // The running offset rules out gaps, padding that the sizes do not count, and two entries
    // sharing one block of data. A tag added to the table moves the first offset by 12, and the
    // sizes must still add up to the size in the header.
    for (std::uint32_t i = 0; i < p.tag_count(); ++i) {
        EXPECT_EQ(p.tag_offset((int)i), at) << i;
        at += p.tag_size((int)i);
    }
    EXPECT_EQ(at, p.size);
}

// Collects the spaces and profile buffers of a test so that they are released even when an ASSERT
// leaves the test body early.
struct CreateTest : IccTest {
    std::vector<qm_color_space *> spaces;
    std::vector<std::pair<byte *, int>> buffers;
    // Buffers and spaces are released through mem, so this has to happen before the base fixture
    // is torn down.
    void TearDown() override
    {
        for (auto &b : buffers)
            qm_free_object(nongc(mem), b.first, "test");
        for (qm_color_space *p : spaces)
            rc_decrement_cs(p, "test");
        IccTest::TearDown();
    }
    // Takes the build function as a parameter so that one helper serves the A, ABC, DEF and DEFG
    // spaces. The returned pointer is borrowed: the reference belongs to the fixture, and a test
    // must not release it. The white point is set here, before the test installs the space.
    qm_color_space *make(int (*build)(qm_color_space **, void *, qm_memory_t *))
    {
        qm_color_space *pcs = nullptr;
        EXPECT_EQ(build(&pcs, nullptr, mem), 0);
        qm_cie_common_of(pcs)->points.WhitePoint = d65;
        spaces.push_back(pcs);
        return pcs;
    }
    // The profile opens in lcms2, links to sRGB and converts a colour.
    void check_links(const byte *b, int size, int nin)
    {
        qmcms_profile_t h = qmcms_get_profile_handle_mem(mem, b, (unsigned)size);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(qmcms_get_input_channel_count(h), nin);
        std::vector<byte> srgb = rom_bytes("srgb.icc");
        qmcms_profile_t d = qmcms_get_profile_handle_mem(mem, srgb.data(), (unsigned)srgb.size());
        ASSERT_NE(d, nullptr);
        const qmicc_rendering_param rp = {0, 8, 0};
        qmcms_link_t link = qmcms_get_link(h, d, &rp);
        ASSERT_NE(link, nullptr);
        // Four entries of full value serve profiles of one, three or four channels alike. Only the
        // return code is checked, not the colour that comes out.
        unsigned short in[4] = {65535, 65535, 65535, 65535}, out[4] = {};
        EXPECT_EQ(qmcms_transform_color(link, in, out, 2), 0);
        qmcms_release_link(link);
        qmcms_release_profile(d);
        qmcms_release_profile(h);
    }
    // Registers the buffer for release before anything else can fail and wraps it in a view. The
    // view may hold null after a failed create, so callers check b before they use it.
    Profile created(int code, byte *b, int size)
    {
        EXPECT_EQ(code, 0);
        if (b != nullptr)
            buffers.push_back({b, size});
        return Profile{b, (std::uint32_t)size};
    }
    // The A2B0 tag's CLUT grid points, or none without a CLUT.
    std::vector<int> grid(const Profile &p, int nin)
    {
        const byte *a2b = p.tag("A2B0");
        std::vector<int> g;
        // Word 24 of the tag is the CLUT's offset from the start of the tag, and zero means that
        // there is none. The CLUT itself opens with one byte of grid points per input channel,
        // which is what gets collected.
        if (a2b == nullptr || be32(a2b + 24) == 0)
            return g;
        for (int i = 0; i < nin; ++i)
            g.push_back(a2b[be32(a2b + 24) + i]);
        return g;
    }
};

TEST(IccEncodings, Numbers)
{
    // The value is cut, not rounded: 0.9642 * 65536 is 63189.8 and gives 63189, or 0xF6D5.
    // Negative input becomes 0 here, whereas the matrix encoder below keeps the sign.
    EXPECT_EQ(double2XYZtype(0.9642), 0x0000F6D5u);
    EXPECT_EQ(double2XYZtype(1.0), 0x00010000u);
    EXPECT_EQ(double2XYZtype(-0.1), 0u);
    EXPECT_EQ(qmicc_matrix_s15Fixed16(0.1), 0x00001999u);
    // Negative numbers are the two's complement of the cut magnitude: 0.1 * 65536 is 6553.6, cut
    // to 0x1999 and then negated. Rounding towards minus infinity would give a result one lower.
    EXPECT_EQ(qmicc_matrix_s15Fixed16(-0.1), (std::uint32_t) - (std::int32_t)0x00001999);
    EXPECT_EQ(qmicc_matrix_s15Fixed16(-1.5), (std::uint32_t) - (std::int32_t)0x00018000);
    EXPECT_EQ(double2u1Fixed15Number(1.0), 32767);
    EXPECT_EQ(double2u1Fixed15Number(1.9999695), 65535);
    // Out-of-range input is clamped at both ends instead of wrapping round in the 16-bit result.
    EXPECT_EQ(double2u1Fixed15Number(-1), 0);
    EXPECT_EQ(double2u1Fixed15Number(5), 65535);
}

TEST_F(CreateTest, CalGrayAndCalRgb)
{
    const float white[3] = {0.9505f, 1, 1.089f}, black[3] = {0, 0, 0};
    const float gamma[3] = {2.2f, 1.8f, 1.0f};
    qmicc_profile *gray = qmicc_create_from_cal(white, black, gamma, nullptr, mem, 1);
    ASSERT_NE(gray, nullptr);
    Profile g{gray->buffer, (std::uint32_t)gray->s.buffer_size};
    check_common(g, "GRAY");
    EXPECT_EQ(g.tag_count(), 5u);
    const byte *trc = g.tag("kTRC");
    ASSERT_NE(trc, nullptr);
    EXPECT_EQ(std::string((const char *)trc, 4), "curv");
    EXPECT_EQ(be32(trc + 8), 1u);
    // A curve with a count of 1 holds a single gamma with eight fraction bits: 2.2 * 256 is 563.2,
    // cut to 563, or 0x0233. Only the first of the three gammas matters for one component.
    EXPECT_EQ(be16(trc + 12), 0x0233);
    EXPECT_EQ(gray->s.default_match, qmicc_cal_gray);
    EXPECT_EQ(gray->s.num_comps, 1);
    EXPECT_TRUE(gray->s.hash_is_valid);
    check_links(gray->buffer, gray->s.buffer_size, 1);
    // Gives back the reference that the create call returned; these profiles are not registered
    // with the fixture.
    qmicc_profile_reference(gray, -1);

    // The matrix runs colorant by colorant: entries 0 to 2 become rXYZ, 3 to 5 gXYZ and 6 to 8
    // bXYZ. The -0.1 is therefore the Z of gXYZ, found at byte 16 of that tag after the 8-byte tag
    // header, X and Y.
    const float matrix[9] = {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f,
                             -0.1f,   0.1805f, 0.0722f, 0.9505f};
    const float odd_white[3] = {-0.1f, 1, 1.089f};
    // The black point is null this time, yet the bkpt tag is still expected in the order below.
    qmicc_profile *rgb = qmicc_create_from_cal(odd_white, nullptr, gamma, matrix, mem, 3);
    ASSERT_NE(rgb, nullptr);
    Profile r{rgb->buffer, (std::uint32_t)rgb->s.buffer_size};
    check_common(r, "RGB ");
    EXPECT_EQ(r.tag_count(), 10u);
    // Ten tags put the first data at 132 + 12 * 10 = 252.
    EXPECT_EQ(r.tag_offset(0), 252u);
    const char *order[10] = {"desc", "cprt", "rXYZ", "gXYZ", "bXYZ",
                             "wtpt", "bkpt", "rTRC", "gTRC", "bTRC"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(r.tag_sig(i), order[i]);
    EXPECT_EQ(be32(r.tag("wtpt") + 8), 0u);  // -0.1 in an XYZ tag
    EXPECT_EQ(be32(r.tag("gXYZ") + 16), 0u);
    EXPECT_EQ(be32(r.tag("bXYZ") + 16), double2XYZtype(0.9505));
    EXPECT_EQ(be16(r.tag("gTRC") + 12), (int)(256 * 1.8f));
    EXPECT_EQ(rgb->s.default_match, qmicc_cal_rgb);
    check_links(rgb->buffer, rgb->s.buffer_size, 3);
    qmicc_profile_reference(rgb, -1);

    // Two components match neither the gray nor the RGB form, so no profile is made.
    EXPECT_EQ(qmicc_create_from_cal(white, black, gamma, nullptr, mem, 2), nullptr);
}

TEST_F(CreateTest, SetIccCalOpensTheCreatedProfile)
{
    set_recorder(4, 4);
    const float white[3] = {0.9505f, 1, 1.089f}, black[3] = {0, 0, 0}, gamma[1] = {2.2f};
    ASSERT_EQ(seticc_cal(pgs, white, black, gamma, nullptr, 1), 0);
    const qmicc_profile *p = qmicc_prof(qm_currentcolorspace(pgs)->cmm_icc_profile_data);
    // The profile belongs to the current colour space, so the test only looks at it and drops no
    // reference.
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->profile_handle, nullptr);
    EXPECT_EQ(p->s.default_match, qmicc_cal_gray);
    EXPECT_EQ(std::string((const char *)p->buffer + 16, 4), "GRAY");
    ASSERT_EQ(qx_remap_color(pgs), 0);
}

// Each case steers the writer to another form of the A2B0 tag, and the expected grid tells which
// one was taken. A range beyond 0..1 needs the 9-point sampled table. Procedures and matrices on
// the unit cube fit in a 2-point table, or in no table at all when a single matrix is left to
// store.
TEST_F(CreateTest, CieBasedAbcProfiles)
{
    set_recorder(4, 4);
    struct Case {
        const char *what;
        cie_range3 range;
        bool decode_abc, matrix_abc;
        std::vector<int> grid;  // empty: no CLUT
    };
    const Case cases[] = {
        {"identity", {{{0, 1}, {0, 1}, {0, 1}}}, false, false, {}},
        {"sampled", {{{0, 2}, {0, 1}, {0, 1}}}, false, false, {9, 9, 9}},
        {"matrix on the cube", {{{0, 1}, {0, 1}, {0, 1}}}, true, true, {2, 2, 2}},
        {"merged, with B curves", {{{0, 1}, {0, 1}, {0, 1}}}, true, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qm_color_space *pcs = make(qm_cspace_build_CIEABC);
        qm_cie_abc *abc = qm_cie_abc_of(pcs);
        abc->RangeABC = c.range;
        // Squaring is not linear, so it cannot be held by a 2-point grid alone; the curves of the
        // tag have to carry it.
        if (c.decode_abc)
            abc->DecodeABC.procs[0] = [](double x, const qm_cie_abc *) { return (float)(x * x); };
        if (c.decode_abc && !c.matrix_abc) {
            // DecodeABC, DecodeLMN and MatrixABC: M and B curves around one matrix.
            abc->MatrixABC.cu = {0.5f, 0.25f, 0};
            abc->DecodeLMN.procs[2] = [](double x, const qm_cie_common *) {
                return (float)(x * 0.8);
            };
        }
        if (c.matrix_abc) {
            abc->MatrixABC.cu = {0.5f, 0.25f, 0};
            // mA, dL and mL all hold for the cube variant.
            abc->DecodeLMN.procs[0] = [](double x, const qm_cie_common *) {
                return (float)(x * 0.9);
            };
            abc->MatrixLMN.cv = {0.1f, 1, 0};
        }
        ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
        byte *b = nullptr;
        int size = 0;
        // Starts out true so that the EXPECT_FALSE below proves that the call wrote to it.
        bool islab = true;
        const int code_p = qmicc_create_fromabc(pcs, &b, &size, mem, abc->caches_DecodeABC.caches,
                                                abc->caches_DecodeLMN, &islab);
        // The buffer is registered before the null check, so it is released whatever the later
        // checks do.
        Profile p = created(code_p, b, size);
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(islab);
        check_common(p, "RGB ");
        EXPECT_EQ(p.tag_count(), 6u);
        EXPECT_EQ(p.tag_offset(0), 204u);
        const char *order[6] = {"desc", "cprt", "wtpt", "bkpt", "chad", "A2B0"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(p.tag_sig(i), order[i]);
        std::uint32_t a2b_size = 0;
        const byte *a2b = p.tag("A2B0", &a2b_size);
        EXPECT_EQ(std::string((const char *)a2b, 4), "mAB ");
        EXPECT_EQ(a2b[8], 3);
        EXPECT_EQ(a2b[9], 3);
        EXPECT_EQ(be32(a2b + 12), 32u);
        EXPECT_EQ(grid(p, 3), c.grid);
        // The media white is D50 although the space has the D65 white set in make(). A Cal profile
        // differs: its wtpt follows the white point it is given.
        EXPECT_EQ(be32(p.tag("wtpt") + 8), 0x0000F6D5u);
        std::uint32_t chad_size = 0;
        EXPECT_EQ(std::string((const char *)p.tag("chad", &chad_size), 4), "sf32");
        // 8 bytes of tag header and nine 4-byte matrix entries.
        EXPECT_EQ(chad_size, 44u);
        if (c.decode_abc && !c.matrix_abc) {
            // B curves of 512 samples, then the matrix, then the M curves.
            EXPECT_EQ(be32(a2b + 16), 32u + 3 * 1036);
            EXPECT_EQ(be32(a2b + 20), 32u + 3 * 1036 + 48);
            EXPECT_EQ(a2b_size, 32u + 3 * 1036 + 48 + 3 * 1036);
        }
        check_links(b, size, 3);
    }
}

TEST_F(CreateTest, SampledProfileUnderFailingAllocations)
{
    set_recorder(4, 4);
    qm_color_space *pcs = make(qm_cspace_build_CIEABC);
    qm_cie_abc *abc = qm_cie_abc_of(pcs);
    // Widening one range selects the sampled form, which allocates more on its way than the forms
    // without a sampled table.
    abc->RangeABC.ranges[0] = {0, 2};
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    // Every refused allocation on the way (the table, the conversion state
    // and its parts, the profile bytes) gives VMerror and no profile.
    int failures = 0;
    // Each pass makes a later allocation fail, until a pass meets no refused allocation and
    // succeeds. The number of allocations therefore need not be known here; the limit of 200 only
    // stops a loop that would never succeed.
    for (long n = 0;; ++n) {
        memory.fail_at(n);
        // Fresh variables on each pass: a null b after a failure then shows that this very call
        // handed out nothing.
        byte *b = nullptr;
        int size = 0;
        bool islab = false;
        const int code = qmicc_create_fromabc(pcs, &b, &size, mem, abc->caches_DecodeABC.caches,
                                              abc->caches_DecodeLMN, &islab);
        // Switched off before the result is looked at, so that the checks and the release run with
        // normal memory.
        memory.fail_at(-1);
        if (code == 0) {
            ASSERT_NE(b, nullptr);
            qm_free_object(nongc(mem), b, "test");
            break;
        }
        ASSERT_EQ(code, qm_error_VMerror) << n;
        EXPECT_EQ(b, nullptr);
        ++failures;
        ASSERT_LT(n, 200);
    }
    EXPECT_GE(failures, 3);
}

TEST_F(CreateTest, CieBasedAProfiles)
{
    set_recorder(4, 4);
    for (bool sampled : {false, true}) {
        SCOPED_TRACE(sampled);
        qm_color_space *pcs = make(qm_cspace_build_CIEA);
        qm_cie_a *a = qm_cie_a_of(pcs);
        a->MatrixA = {0.9505f, 1, 1.089f};
        if (sampled)
            a->RangeLMN.ranges[2] = {0, 1.1f};
        ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
        byte *b = nullptr;
        int size = 0;
        const int code_p =
            qmicc_create_froma(pcs, &b, &size, mem, &a->caches_DecodeA, a->caches_DecodeLMN);
        Profile p = created(code_p, b, size);
        ASSERT_NE(b, nullptr);
        check_common(p, "GRAY");
        const byte *a2b = p.tag("A2B0");
        EXPECT_EQ(a2b[8], 1);
        // The braces build a vector with one element of that value; parentheses would build one
        // with that many zeros.
        EXPECT_EQ(grid(p, 1), std::vector<int>{sampled ? 128 : 2});
        if (!sampled) {
            // Entry 0 black, entry 1 MatrixA as PCS XYZ.
            const byte *clut = a2b + be32(a2b + 24);
            EXPECT_EQ(clut[16], 2);
            EXPECT_EQ(be16(clut + 20), 0);
            EXPECT_EQ(be16(clut + 26), double2u1Fixed15Number(0.9505f));
            EXPECT_EQ(be16(clut + 28), double2u1Fixed15Number(1.0f));
        }
        check_links(b, size, 1);
    }
}

TEST_F(CreateTest, CieBasedDefAndDefgProfiles)
{
    set_recorder(4, 4);
    // Static, because the spaces are released in TearDown, after the test body and its locals are
    // gone. With two steps per axis, the three-input table has one 12-byte string per step of the
    // first axis, and the four-input table one per pair of steps of the first two.
    static byte s3[2][2 * 2 * 3], s4[4][2 * 2 * 3];
    for (auto &s : s3)
        for (byte &v : s)
            v = 200;
    for (auto &s : s4)
        for (byte &v : s)
            v = 100;
    static const qm_const_string t3[2] = {{s3[0], 12}, {s3[1], 12}};
    static const qm_const_string t4[4] = {{s4[0], 12}, {s4[1], 12}, {s4[2], 12}, {s4[3], 12}};
    const int dims[4] = {2, 2, 2, 2};
    qm_color_space *def = make(qm_cspace_build_CIEDEF);
    ASSERT_EQ(qm_cie_defx_set_lookup_table(def, dims, t3), 0);
    qm_cie_def *pd = qm_cie_def_of(def);
    // RangeHIJ other than 0..dims − 1: scaled once, whatever builds after.
    pd->RangeHIJ.ranges[0] = {0, 2};
    ASSERT_EQ(qm_setcolorspace(pgs, def), 0);
    qm_cie_def_complete(pd);
    // Kept for comparison after the profile is written: a second scaling of the cache would change
    // this entry.
    const float scaled = pd->caches_DecodeDEF[0].values[511];
    byte *b = nullptr;
    int size = 0;
    const int code_p = qmicc_create_fromdef(def, &b, &size, mem, pd->caches_DecodeABC.caches,
                                            pd->caches_DecodeLMN, pd->caches_DecodeDEF);
    Profile p = created(code_p, b, size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pd->caches_DecodeDEF[0].values[511], scaled);
    check_common(p, "3CLR");
    EXPECT_EQ(grid(p, 3), (std::vector<int>{9, 9, 9}));
    check_links(b, size, 3);

    qm_color_space *defg = make(qm_cspace_build_CIEDEFG);
    ASSERT_EQ(qm_cie_defx_set_lookup_table(defg, dims, t4), 0);
    ASSERT_EQ(qm_setcolorspace(pgs, defg), 0);
    qm_cie_defg *pg = qm_cie_defg_of(defg);
    // Cleared because b still points at the DEF profile. If the next call failed without setting
    // it, created() would register that buffer twice and it would be freed twice.
    b = nullptr;
    const int code_q = qmicc_create_fromdefg(defg, &b, &size, mem, pg->caches_DecodeABC.caches,
                                             pg->caches_DecodeLMN, pg->caches_DecodeDEFG);
    Profile q = created(code_q, b, size);
    ASSERT_NE(b, nullptr);
    check_common(q, "4CLR");
    EXPECT_EQ(grid(q, 4), (std::vector<int>{9, 9, 9, 9}));
    check_links(b, size, 4);
    // A DEF space without a table cannot be sampled.
    qm_color_space *bare = make(qm_cspace_build_CIEDEF);
    ASSERT_EQ(qm_setcolorspace(pgs, bare), 0);
    b = nullptr;
    qm_cie_def *pb = qm_cie_def_of(bare);
    EXPECT_EQ(qmicc_create_fromdef(bare, &b, &size, mem, pb->caches_DecodeABC.caches,
                                   pb->caches_DecodeLMN, pb->caches_DecodeDEF),
              qm_error_rangecheck);
    EXPECT_EQ(b, nullptr);
    // Nor does it get a half-built equivalent.
    bool islab = false;
    EXPECT_EQ(qm_colorspace_set_icc_equivalent(bare, &islab, mem), qm_error_rangecheck);
    EXPECT_EQ(bare->icc_equivalent, nullptr);
    qm_client_color cc{};
    qx_device_color dcol{};
    // remap_color tries to build the equivalent on demand, so the missing table shows up as an
    // error here too, and nothing may stay attached to the space.
    EXPECT_EQ(bare->type->remap_color(&cc, bare, &dcol, pgs, pgs->device, 0), qm_error_rangecheck);
    EXPECT_EQ(bare->icc_equivalent, nullptr);
}

// ---- Equivalents ------------------------------------------------------------------------

TEST_F(CreateTest, AbcColoursOutsideZeroToOneAreRescaled)
{
    qmtest::RecordingDevice *dev =
        qmtest::make_recording_device(mem, &log, 4, 4, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(dev, nullptr);
    ASSERT_GE(qm_setdevice_no_erase(pgs, dev), 0);
    qx_device_retain(dev, false);
    qm_color_space *pcs = make(qm_cspace_build_CIEABC);
    qm_cie_abc_of(pcs)->RangeABC = {{{0, 100}, {-128, 127}, {-128, 127}}};
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    // Installing the space does not build the equivalent; the first remap does.
    EXPECT_EQ(pcs->icc_equivalent, nullptr);
    qm_client_color cc{};
    cc.paint_values[0] = 50;
    ASSERT_EQ(qm_setcolor(pgs, &cc), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    qm_color_space *eq = pcs->icc_equivalent;
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(qm_color_space_get_index(eq), qm_color_space_index_ICC);
    EXPECT_EQ(qmicc_prof(eq->cmm_icc_profile_data)->s.default_match, qmicc_cie_abc);
    const qx_device_color *pdc = qm_currentdevicecolor(pgs);
    EXPECT_TRUE(pdc->hl_color_valid);
    // The device colour keeps the client's own values, 50 and not the rescaled 0.5.
    EXPECT_EQ(pdc->ccolor.paint_values[0], 50.0f);
    EXPECT_EQ(pdc->ccolor.paint_values[1], 0.0f);
    EXPECT_EQ(pdc->ccolor.paint_values[2], 0.0f);
    // The equivalent was handed (0.5, 128/255, 128/255).
    qm_client_color scaled{};
    // Each value is mapped over its range: (50 - 0) / 100 is 0.5, and (0 + 128) / 255 is about
    // 0.502. Painting these directly in the equivalent must give the same device pixel.
    scaled.paint_values[0] = 0.5f;
    scaled.paint_values[1] = scaled.paint_values[2] = 128.0f / 255;
    qx_device_color direct{};
    ASSERT_EQ(eq->type->remap_color(&scaled, eq, &direct, pgs, pgs->device, 0), 0);
    EXPECT_EQ(direct.colors.pure, pdc->colors.pure);
    // A second remap builds nothing new.
    qx_unset_dev_color(pgs);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    EXPECT_EQ(pcs->icc_equivalent, eq);
    // The CIE space holds the only reference; a higher count would mean that a remap kept one of
    // its own.
    EXPECT_EQ(eq->rc.ref_count, 1);
}

TEST_F(CreateTest, DefgColoursAreRescaledForConcretising)
{
    qmtest::RecordingDevice *dev =
        qmtest::make_recording_device(mem, &log, 4, 4, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(dev, nullptr);
    ASSERT_GE(qm_setdevice_no_erase(pgs, dev), 0);
    qx_device_retain(dev, false);
    static byte s4[4][2 * 2 * 3];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 12; ++j)
            s4[i][j] = (byte)(40 * i + 15 * j);
    static const qm_const_string t4[4] = {{s4[0], 12}, {s4[1], 12}, {s4[2], 12}, {s4[3], 12}};
    const int dims[4] = {2, 2, 2, 2};
    qm_color_space *pcs = make(qm_cspace_build_CIEDEFG);
    ASSERT_EQ(qm_cie_defx_set_lookup_table(pcs, dims, t4), 0);
    qm_cie_defg_of(pcs)->RangeDEFG = {{{0, 2}, {0, 2}, {0, 2}, {0, 2}}};
    ASSERT_EQ(qm_setcolorspace(pgs, pcs), 0);
    // 1 in a range of 0..2 is the middle, so the equivalent should see 0.5 in all four components,
    // which is what half holds.
    qm_client_color one{};
    for (int k = 0; k < 4; ++k)
        one.paint_values[k] = 1;
    frac got[4] = {}, want[4] = {};
    ASSERT_EQ(pcs->type->concretize_color(&one, pcs, got, pgs, pgs->device), 0);
    qm_client_color half{};
    for (int k = 0; k < 4; ++k)
        half.paint_values[k] = 0.5f;
    qm_color_space *eq = pcs->icc_equivalent;
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(qmicc_prof(eq->cmm_icc_profile_data)->s.default_match, qmicc_cie_defg);
    EXPECT_EQ(qm_color_space_num_components(eq), 4);
    ASSERT_EQ(eq->type->concretize_color(&half, eq, want, pgs, pgs->device), 0);
    // Three values are compared, as the device is RGB although the space has four inputs.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(got[k], want[k]) << k;
}

TEST_F(CreateTest, OnlyPostScriptCieSpacesGetEquivalents)
{
    set_recorder(4, 4);
    bool islab = true;
    ASSERT_EQ(qm_setrgbcolor(pgs, 0, 0, 0), 0);
    qm_color_space *icc = qm_currentcolorspace(pgs);
    EXPECT_EQ(qm_colorspace_set_icc_equivalent(icc, &islab, mem), 0);
    EXPECT_FALSE(islab);
    EXPECT_EQ(icc->icc_equivalent, nullptr);
    qm_color_space *gray = qm_cspace_new_DeviceGray(mem);
    // Set back to true, because the call before has just cleared it and the next check would
    // otherwise prove nothing.
    islab = true;
    EXPECT_EQ(qm_colorspace_set_icc_equivalent(gray, &islab, mem), 0);
    EXPECT_FALSE(islab);
    EXPECT_EQ(gray->icc_equivalent, nullptr);
    qm_color_space *a = make(qm_cspace_build_CIEA);
    ASSERT_EQ(qm_setcolorspace(pgs, a), 0);
    qm_color_space *indexed = nullptr;
    ASSERT_EQ(qm_cspace_build_Indexed(&indexed, a, 2, nullptr, 0, mem), 0);
    // Success with nothing built: neither the Indexed space nor its base gets an equivalent from
    // this call.
    EXPECT_EQ(qm_colorspace_set_icc_equivalent(indexed, &islab, mem), 0);
    EXPECT_EQ(indexed->icc_equivalent, nullptr);
    EXPECT_EQ(a->icc_equivalent, nullptr);
    // An Indexed space over a CIE-based base is concretised through the
    // base's equivalent.
    const qm_color_space *conc = indexed->type->concrete_space(indexed, pgs);
    EXPECT_NE(conc, nullptr);
    EXPECT_EQ(conc, a->icc_equivalent);
    qm_client_color entry{};
    entry.paint_values[0] = 1;
    qx_device_color dcol{};
    EXPECT_EQ(indexed->type->remap_color(&entry, indexed, &dcol, pgs, pgs->device, 0), 0);
    EXPECT_TRUE(dcol.hl_color_valid);
    // Asking again for a space that has one builds nothing.
    qm_color_space *eq = a->icc_equivalent;
    EXPECT_EQ(qm_colorspace_set_icc_equivalent(a, &islab, mem), 0);
    EXPECT_EQ(a->icc_equivalent, eq);
    // These two were not made by make(), so the test releases them itself. The base space a is
    // left to TearDown.
    rc_decrement_cs(indexed, "test");
    rc_decrement_cs(gray, "test");
}

TEST_F(CreateTest, ProfilesOfCieSpacesWithoutEquivalent)
{
    set_recorder(4, 4);
    ASSERT_EQ(qmicc_init_iccmanager(pgs), 0);
    qm_color_space *abc = make(qm_cspace_build_CIEABC);
    ASSERT_EQ(qm_setcolorspace(pgs, abc), 0);
    qmicc_profile *p = qmicc_get_qmcs_profile(abc, manager());
    ASSERT_NE(p, nullptr);
    // The profile is stored in the CIE space itself here, not in an equivalent. p is the same
    // pointer, and the test does not release it.
    EXPECT_EQ(abc->cmm_icc_profile_data, p);
    EXPECT_EQ(p->s.default_match, qmicc_cie_abc);
    EXPECT_NE(p->profile_handle, nullptr);
    qm_color_space *a = make(qm_cspace_build_CIEA);
    ASSERT_EQ(qm_setcolorspace(pgs, a), 0);
    p = qmicc_get_qmcs_profile(a, manager());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->s.default_match, qmicc_cie_a);
}

}  // namespace

// ---- Output profiles from a CRD ---------------------------------------------------------

#include <lcms2.h>

namespace {

using icctest::IccTest;

// Holds render dictionaries and the profiles written from them. The results are read with lcms2
// directly, so the numbers are checked by a reader that shares no code with the writer.
struct CrdProfile : IccTest {
    std::vector<qm_cie_render *> crds;
    std::vector<byte *> bufs;
    void TearDown() override
    {
        for (qm_cie_render *p : crds)
            rc_decrement(p, "test");
        for (byte *b : bufs)
            qm_free_object(mem->non_gc_memory, b, "test");
        IccTest::TearDown();
    }
    // Any of the three arguments may be null, which leaves that stage at its default. The white is
    // D50, the white of the profile connection space, so the expected colours in the tests can be
    // worked out from the XYZ values without white adaptation.
    qm_cie_render *crd(const cie_matrix3 *abc, const cie_render_proc3 *encode_abc,
                       const qm_cie_render_table_t *table)
    {
        qm_cie_render *p = nullptr;
        EXPECT_EQ(qm_cie_render1_build(&p, mem, "test"), 0);
        const cie_vector3 d50 = {0.9642f, 1, 0.8249f};
        EXPECT_EQ(qm_cie_render1_initialize(mem, p, nullptr, &d50, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, abc, encode_abc,
                                            nullptr, table),
                  0);
        crds.push_back(p);
        return p;
    }
    // The profile's colours of XYZ values through lcms2, from its own XYZ profile.
    std::vector<double> through_lcms(qm_cie_render *p, const std::vector<cmsCIEXYZ> &xyz, int *nout,
                                     cmsColorSpaceSignature *space)
    {
        byte *b = nullptr;
        int size = 0;
        EXPECT_EQ(qmicc_create_fromcrd(&b, &size, mem, p), 0);
        if (b == nullptr)
            return {};
        bufs.push_back(b);
        cmsHPROFILE out = cmsOpenProfileFromMem(b, (cmsUInt32Number)size);
        EXPECT_NE(out, nullptr);
        if (out == nullptr)
            return {};
        EXPECT_EQ(cmsGetDeviceClass(out), cmsSigOutputClass);
        EXPECT_EQ(cmsGetPCS(out), cmsSigXYZData);
        EXPECT_TRUE(cmsIsTag(out, cmsSigBToA0Tag));
        *space = cmsGetColorSpace(out);
        *nout = (int)cmsChannelsOf(*space);
        cmsHPROFILE in = cmsCreateXYZProfile();
        // Any channel count other than 1 or 3 is treated as CMYK.
        const cmsUInt32Number fmt = *nout == 1   ? TYPE_GRAY_DBL
                                    : *nout == 3 ? TYPE_RGB_DBL
                                                 : TYPE_CMYK_DBL;
        // Relative colorimetric: the table as it stands (version 4 perceptual
        // rendering would move black to the reference medium's).
        cmsHTRANSFORM t =
            cmsCreateTransform(in, TYPE_XYZ_DBL, out, fmt, INTENT_RELATIVE_COLORIMETRIC, 0);
        EXPECT_NE(t, nullptr);
        std::vector<double> res(xyz.size() * (size_t)*nout);
        if (t != nullptr) {
            cmsDoTransform(t, xyz.data(), res.data(), (cmsUInt32Number)xyz.size());
            cmsDeleteTransform(t);
        }
        cmsCloseProfile(in);
        cmsCloseProfile(out);
        return res;
    }
};

float twice(double x, const qm_cie_render *) { return (float)(2 * x); }

TEST_F(CrdProfile, ProceduresAndMatricesAsLcms2ReadsThem)
{
    // RGB: A = Y, B = X, C = Z, then A doubled; RangeABC clamps to 0..1.
    cie_matrix3 swap{};
    // cu, cv and cw are the columns for X, Y and Z: X feeds only B, and Y only A. The second
    // colour, (0.1, 0.4, 0.9), thus becomes (0.4, 0.1, 0.9) and, with A doubled, (0.8, 0.1, 0.9).
    swap.cu = {0, 1, 0};
    swap.cv = {1, 0, 0};
    swap.cw = {0, 0, 1};
    // Copied from the default so that B and C keep their default procedures when only A is
    // replaced.
    cie_render_proc3 enc = Encode_default;
    enc.procs[0] = twice;
    int n = 0;
    cmsColorSpaceSignature space{};
    const std::vector<cmsCIEXYZ> xyz = {{0.2, 0.25, 0.5}, {0.1, 0.4, 0.9}, {0, 0, 0}};
    std::vector<double> rgb = through_lcms(crd(&swap, &enc, nullptr), xyz, &n, &space);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(space, cmsSigRgbData);
    const double want[3][3] = {{0.5, 0.2, 0.5}, {0.8, 0.1, 0.9}, {0, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(rgb[3 * i + j], want[i][j], 0.002) << i << " " << j;
}

TEST_F(CrdProfile, RenderTableOfFourOutputsIsCmyk)
{
    // A 2 × 2 × 2 table over ABC in 0..1: C = 1 - A, M = 1 - B, Y = 1 - C, K = 0.
    byte s[2][4 * 4];
    qm_const_string strings[2];
    for (int a = 0; a < 2; ++a) {
        for (int e = 0; e < 4; ++e) {
            // Each string covers one value of A; inside it C varies fastest, so bit 1 of e is B
            // and bit 0 is C.
            const int bb = e >> 1, c = e & 1;
            const byte v[4] = {(byte)(255 * (1 - a)), (byte)(255 * (1 - bb)), (byte)(255 * (1 - c)),
                               0};
            std::memcpy(&s[a][4 * e], v, 4);
        }
        strings[a] = {s[a], 16};
    }
    qm_cie_render_table_t table = {{3, {2, 2, 2, 0}, 4, strings}, RenderTableT_default};
    int n = 0;
    cmsColorSpaceSignature space{};
    std::vector<double> cmyk =
        through_lcms(crd(nullptr, nullptr, &table), {{0.25, 0.5, 0.75}}, &n, &space);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(space, cmsSigCmykData);
    // lcms2 gives CMYK in 0..100.
    const double want[4] = {75, 50, 25, 0};
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(cmyk[j], want[j], 0.8) << j;
}

TEST_F(CrdProfile, TwoOutputTablesAndFailedMemoryAreRefused)
{
    byte s[2][8] = {};
    qm_const_string strings[2] = {{s[0], 8}, {s[1], 8}};
    // Well formed apart from its two outputs: each string has 2 * 2 * 2 = 8 bytes, so the range
    // error comes from the output count.
    qm_cie_render_table_t table = {{3, {2, 2, 2, 0}, 2, strings}, RenderTableT_default};
    byte *b = nullptr;
    int size = 0;
    EXPECT_EQ(qmicc_create_fromcrd(&b, &size, mem, crd(nullptr, nullptr, &table)),
              qm_error_rangecheck);
    qm_cie_render *p = crd(nullptr, nullptr, nullptr);
    // The dictionary is initialised while memory is still available, so the VMerror below comes
    // from writing the profile.
    ASSERT_EQ(qm_cie_render_init(p), 0);
    memory.fail_all(true);
    EXPECT_EQ(qmicc_create_fromcrd(&b, &size, mem, p), qm_error_VMerror);
    memory.fail_all(false);
    // One check for both calls, as b is never reset in between: neither refusal may leave a buffer
    // behind.
    EXPECT_EQ(b, nullptr);
}

}  // namespace
