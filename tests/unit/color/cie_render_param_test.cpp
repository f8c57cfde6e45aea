// CRDs as parameter lists: what is written (defaults skipped), what reading
// checks, and that a written CRD reads back with the same caches.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/param_list_c.h"
#include "color/cie_render.h"
#include "color_fixture.h"

namespace {

using colortest::ColorTest;

// WhitePoint with a Y of exactly 1; reading() writes the same three floats into its lists.
const cie_vector3 d65 = {0.9505f, 1, 1.089f};

// Neither square nor half is the identity, and the middle component of encode_square differs from
// its neighbours, so mixed-up components would show: at 0.5 square gives 0.25 and half also 0.25,
// but at 1 they give 1 and 0.5.
float square(double x, const qm_cie_render *) { return float(x * x); }
float half(double x, const qm_cie_render *) { return float(x / 2); }
const cie_render_proc3 encode_square = {{square, half, square}};
// Byte 255 becomes half of frac_1, so T is plainly not the identity and has to be carried by its
// values.
frac t_half(byte b, const qm_cie_render *) { return frac(qx_byte2frac(b) / 2); }
const cie_render_table_procs t_halves = {{t_half, t_half, t_half, t_half}};

// The fixture owns what crd() and list() hand out, so a test can stop at a failed ASSERT without
// leaking. Tests must not release those objects themselves.
struct CrdParams : ColorTest {
    std::vector<qm_cie_render *> crds;
    std::vector<qm_c_param_list *> lists;
    // One string for each value of the first table index, each 2 × 2 × 3 = 12 bytes: two sizes of
    // 2 and three outputs. The bytes run from 1 to 24 without repeats, so a swapped or shifted
    // copy cannot compare equal.
    byte s12[2][12] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                       {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}};
    qm_const_string strings[2] = {{s12[0], 12}, {s12[1], 12}};

    // Lists and CRDs both come from mem, so they go back before ColorTest::TearDown runs.
    void TearDown() override
    {
        // Release gives up what the list holds; the list object is a separate allocation and is
        // freed after it. The other order would release through freed memory.
        for (qm_c_param_list *l : lists) {
            qm_c_param_list_release(l);
            qm_free_object(mem, l, "test");
        }
        // Drops the reference that the build gave the test; it is a decrement and not a free
        // because the object is reference counted.
        for (qm_cie_render *p : crds)
            rc_decrement(p, "test");
        ColorTest::TearDown();
    }
    // Returns a CRD that is built but not initialized, which is the state the reading functions
    // are given here. It is recorded at once so that TearDown finds it whatever the test does
    // next.
    qm_cie_render *crd()
    {
        qm_cie_render *p = nullptr;
        EXPECT_EQ(qm_cie_render1_build(&p, mem, "test"), 0);
        crds.push_back(p);
        return p;
    }
    // A CRD of defaults but for the white point and what is given.
    qm_cie_render *crd_with(const cie_render_proc3 *encode_lmn, const qm_cie_render_table_t *table,
                            const cie_transform_proc3 *tpqr = nullptr)
    {
        // The CRD is initialized but not completed. A test that compares sampled caches has to
        // call qm_cie_render_complete on it first.
        qm_cie_render *p = crd();
        EXPECT_EQ(qm_cie_render1_initialize(mem, p, nullptr, &d65, nullptr, nullptr, nullptr, tpqr,
                                            nullptr, encode_lmn, nullptr, nullptr, nullptr, nullptr,
                                            table),
                  0);
        return p;
    }
    // The list is returned open for writing. The caller switches it with qm_c_param_list_read
    // after the last write and before the first read.
    qm_c_param_list *list()
    {
        qm_c_param_list *l = qm_c_param_list_alloc(mem, "test");
        EXPECT_NE(l, nullptr);
        qm_c_param_list_write(l, mem);
        lists.push_back(l);
        return l;
    }
    // Walks the chain from head and puts each key in front of the earlier ones, so the result is
    // the chain reversed. The expected vectors in the tests are in that reversed order, and
    // comparing whole vectors also catches an extra or missing key.
    std::vector<std::string> keys(qm_c_param_list *l)
    {
        std::vector<std::string> k;
        // The key is taken by pointer and size, so no terminating NUL is assumed.
        for (qm_c_param *p = l->head; p != nullptr; p = p->next)
            k.insert(k.begin(),
                     std::string(reinterpret_cast<const char *>(p->key.data), p->key.size));
        return k;
    }
    // Gives a 2 × 2 × 2 table with three outputs. It borrows the fixture's strings array and does
    // not copy it, so it is good only as long as the fixture lives.
    qm_cie_render_table_t table(const cie_render_table_procs &T = RenderTableT_default)
    {
        // Value initialization leaves the unused fourth size at 0.
        qm_cie_render_table_t t{};
        t.lookup.n = 3;
        t.lookup.dims[0] = t.lookup.dims[1] = t.lookup.dims[2] = 2;
        t.lookup.m = 3;
        t.lookup.table = strings;
        t.T = T;
        return t;
    }
    // A list for reading with ColorRenderingType 101, WhitePoint and what fill adds.
    template <class F>
    qm_c_param_list *reading(F fill)
    {
        // The locals below are gone by the time a test reads the list, so this relies on the list
        // keeping its own copy of the values.
        qm_c_param_list *l = list();
        const int type = 101;
        const float wp[3] = {0.9505f, 1, 1.089f};
        EXPECT_EQ(param_write_int(l, "ColorRenderingType", &type), 0);
        EXPECT_EQ(param_write_float_values(l, "WhitePoint", wp, 3, false), 0);
        // Must run before the switch to reading, since fill still writes to the list.
        fill(l);
        qm_c_param_list_read(l);
        return l;
    }
};

TEST_F(CrdParams, OnlyTheWhitePointIsWrittenBesideTheType)
{
    // With no procedures and no table given, the white point is the one member that differs from
    // the defaults; a default that got written would add a key and fail the comparison.
    qm_cie_render *p = crd_with(nullptr, nullptr);
    qm_c_param_list *l = list();
    ASSERT_EQ(param_put_cie_render1(l, p, mem), 0);
    EXPECT_EQ(keys(l), (std::vector<std::string>{"ColorRenderingType", "WhitePoint"}));
    qm_c_param_list_read(l);
    // Starts at 0 so that the 101 checked below can only come from the list.
    int type = 0;
    EXPECT_EQ(param_read_int(l, "ColorRenderingType", &type), 0);
    EXPECT_EQ(type, 101);
}

TEST_F(CrdParams, WrittenAndReadBackKeepsTheEncodeLMNSamples)
{
    qm_cie_render *src = crd_with(&encode_square, nullptr);
    // Samples the source's caches. The loop at the end compares against them, so they have to be
    // filled before the CRD is written.
    ASSERT_EQ(qm_cie_render_complete(src), 0);
    qm_c_param_list *outer = list();
    ASSERT_EQ(param_write_cie_render1(outer, "CRD", src, mem), 0);
    qm_c_param_list_read(outer);
    qm_cie_render *dst = crd();
    ASSERT_EQ(qm_cie_render1_param_initialize(dst, outer, "CRD", pgs->device), 0);
    // No completion call is made on dst: initializing from the list has to leave it completed by
    // itself.
    EXPECT_EQ(dst->status, CIE_RENDER_STATUS_COMPLETED);
    // The C functions square and half cannot travel in a list, so the reader installs the
    // procedures that look values up in the loaded caches. Comparing the bytes of the procedure
    // struct shows which set was installed.
    EXPECT_EQ(std::memcmp(&dst->EncodeLMN, &EncodeLMN_from_cache, sizeof dst->EncodeLMN), 0);
    EXPECT_EQ(dst->client_data, nullptr);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < cie_cache_size; ++i)
            ASSERT_NEAR(dst->caches.EncodeLMN.caches[k].floats.values[i],
                        src->caches.EncodeLMN.caches[k].floats.values[i], 1e-6)
                << "component " << k << " entry " << i;
}

TEST_F(CrdParams, TypeOneReadsNothingAndAbsentTypeIsOne)
{
    qm_cie_render *p = crd();
    // A marker that differs from the 0.9505 in the list: if it is still there after the call, the
    // list's WhitePoint was not taken.
    p->points.WhitePoint = {0.5f, 1, 0.5f};
    qm_c_param_list *l = list();
    const int type = 1;
    const float wp[3] = {0.9505f, 1, 1.089f};
    ASSERT_EQ(param_write_int(l, "ColorRenderingType", &type), 0);
    ASSERT_EQ(param_write_float_values(l, "WhitePoint", wp, 3, false), 0);
    qm_c_param_list_read(l);
    EXPECT_EQ(param_get_cie_render1(p, l, nullptr), 0);
    EXPECT_EQ(p->points.WhitePoint.u, 0.5f);
    qm_c_param_list *empty = list();
    qm_c_param_list_read(empty);
    // The return value tells the two cases apart: 0 for a type 1 list, 1 when ColorRenderingType
    // is absent.
    EXPECT_EQ(param_get_cie_render1(p, empty, nullptr), 1);
}

// Each row changes the sizes, the strings or the T values and gives the code that reading must
// return. The good shape is two strings of 2 × 2 × 3 = 12 bytes; m may be 3 but not 2 or 5.
TEST_F(CrdParams, RenderTableChecks)
{
    byte s11[11] = {};
    struct {
        const char *what;
        std::vector<int> size;
        int strings;  // of 12 bytes; -1 one of 11
        bool values;  // RenderTableTValues of 3 × 512
        int expected;
    } cases[] = {
        {"2 2 2 3 with two 12-byte strings", {2, 2, 2, 3}, 2, false, 0},
        {"with T values", {2, 2, 2, 3}, 2, true, 0},
        {"a string of 11 bytes", {2, 2, 2, 3}, -1, false, qm_error_rangecheck},
        {"m = 2", {2, 2, 2, 2}, 2, false, qm_error_rangecheck},
        {"m = 5", {2, 2, 2, 5}, 2, false, qm_error_rangecheck},
        {"three sizes", {2, 2, 2}, 2, false, qm_error_rangecheck},
        {"a size of 0", {0, 2, 2, 3}, 0, false, qm_error_rangecheck},
        {"one string", {2, 2, 2, 3}, 1, false, qm_error_rangecheck},
        {"no table", {2, 2, 2, 3}, 0, false, qm_error_rangecheck},
    };
    for (const auto &c : cases) {
        qm_c_param_list *l = reading([&](qm_c_param_list *w) {
            EXPECT_EQ(param_write_int_values(w, "RenderTableSize", c.size.data(),
                                             unsigned(c.size.size()), false),
                      0);
            // With 0 the key RenderTableTable is left out altogether, which is not the same as
            // writing an empty array.
            if (c.strings != 0) {
                qm_param_string ps[2] = {{s12[0], 12, false}, {s12[1], 12, false}};
                // Only the second string is short, so a check of the first string alone would miss
                // it.
                if (c.strings < 0)
                    ps[1] = {s11, 11, false};
                // The marker -1 still means two strings; otherwise the field is the count itself.
                qm_param_string_array sa{ps, unsigned(c.strings < 0 ? 2 : c.strings), false};
                EXPECT_EQ(param_write_string_array(w, "RenderTableTable", &sa), 0);
            }
            if (c.values) {
                // Three components of 512 entries, each a quarter, which should be stored as a
                // quarter of frac_1.
                std::vector<float> v(3 * 512, 0.25f);
                EXPECT_EQ(param_write_float_values(w, "RenderTableTValues", v.data(),
                                                   unsigned(v.size()), false),
                          0);
            }
        });
        // A new CRD for each row, so nothing loaded by one case can help the next to pass.
        qm_cie_render *p = crd();
        EXPECT_EQ(param_get_cie_render1(p, l, nullptr), c.expected) << c.what;
        if (c.expected == 0) {
            // The strings are the CRD's own copies.
            ASSERT_NE(p->RenderTable.lookup.table, nullptr);
            // Compares addresses, not contents: pointing into s12 would tie the CRD to the
            // caller's bytes. The memcmp that follows checks the contents.
            EXPECT_NE(p->RenderTable.lookup.table[0].data, s12[0]);
            EXPECT_EQ(std::memcmp(p->RenderTable.lookup.table[1].data, s12[1], 12), 0);
            EXPECT_EQ(p->RenderTable.lookup.m, 3);
            if (c.values) {
                // With values in the list, T has to be the cache lookup; without them, in the
                // other branch, it has to be the default.
                EXPECT_EQ(std::memcmp(&p->RenderTable.T, &RenderTableT_from_cache,
                                      sizeof p->RenderTable.T),
                          0);
                EXPECT_NEAR(p->caches.RenderTableT[0].values[100], 0.25 * frac_1, 1);
            } else {
                EXPECT_EQ(
                    std::memcmp(&p->RenderTable.T, &RenderTableT_default, sizeof p->RenderTable.T),
                    0);
            }
        }
    }
}

TEST_F(CrdParams, TValuesOutsideZeroToOneAreClamped)
{
    qm_c_param_list *l = reading([&](qm_c_param_list *w) {
        const int size[4] = {2, 2, 2, 3};
        EXPECT_EQ(param_write_int_values(w, "RenderTableSize", size, 4, false), 0);
        qm_param_string ps[2] = {{s12[0], 12, false}, {s12[1], 12, false}};
        qm_param_string_array sa{ps, 2, false};
        EXPECT_EQ(param_write_string_array(w, "RenderTableTable", &sa), 0);
        // Component 0 keeps 1e30 and component 1 is overwritten with -1e30. Converting either to a
        // frac without clamping would overflow.
        std::vector<float> v(3 * 512, 1e30f);
        for (int i = 0; i < 512; ++i)
            v[std::size_t(512 + i)] = -1e30f;
        // Index 1024 is 2 × 512, the first entry of component 2. A NaN fails ordinary comparisons,
        // so it is checked apart from the two large values; it must end as 0.
        v[1024] = std::nanf("");
        EXPECT_EQ(
            param_write_float_values(w, "RenderTableTValues", v.data(), unsigned(v.size()), false),
            0);
    });
    qm_cie_render *p = crd();
    ASSERT_EQ(param_get_cie_render1(p, l, nullptr), 0);
    EXPECT_EQ(p->caches.RenderTableT[0].values[511], frac_1);
    EXPECT_EQ(p->caches.RenderTableT[1].values[511], 0);
    EXPECT_EQ(p->caches.RenderTableT[2].values[0], 0);
}

TEST_F(CrdParams, TransformPQRName)
{
    struct {
        const char *what;
        std::string name;
        int expected;
    } cases[] = {
        {"three letters without a NUL", "abc", qm_error_rangecheck},
        {"empty", "", qm_error_rangecheck},
        {"with its NUL", std::string("abc", 4), 0},
    };
    for (const auto &c : cases) {
        qm_c_param_list *l = reading([&](qm_c_param_list *w) {
            qm_param_string ps{reinterpret_cast<const uint8_t *>(c.name.data()),
                               unsigned(c.name.size()), false};
            EXPECT_EQ(param_write_string(w, "TransformPQRName", &ps), 0);
            qm_param_string data{reinterpret_cast<const uint8_t *>("xy"), 2, false};
            EXPECT_EQ(param_write_string(w, "TransformPQRData", &data), 0);
        });
        qm_cie_render *p = crd();
        // The device is passed here because driver_name is filled from it, as the last check in
        // this loop shows.
        EXPECT_EQ(param_get_cie_render1(p, l, pgs->device), c.expected) << c.what;
        if (c.expected == 0) {
            // Only the name travels: the procedure is the registry lookup.
            EXPECT_EQ(p->TransformPQR.proc, tpqr_lookup);
            EXPECT_STREQ(p->TransformPQR.proc_name, "abc");
            // Equal text at a different address: the CRD holds a copy and does not point at the
            // string in the case table.
            EXPECT_NE(static_cast<const void *>(p->TransformPQR.proc_name),
                      static_cast<const void *>(c.name.data()));
            ASSERT_EQ(p->TransformPQR.proc_data.size, 2u);
            EXPECT_EQ(std::memcmp(p->TransformPQR.proc_data.data, "xy", 2), 0);
            EXPECT_STREQ(p->TransformPQR.driver_name, pgs->device->dname);
        }
    }
}

TEST_F(CrdParams, WritingNamesTransformPQROrRefusesAProcedure)
{
    cie_transform_proc3 named = TransformPQR_default;
    named.proc = tpqr_lookup;
    named.proc_name = "scale";
    named.proc_data = {reinterpret_cast<const byte *>("d"), 1};
    qm_c_param_list *l = list();
    ASSERT_EQ(param_put_cie_render1(l, crd_with(nullptr, nullptr, &named), mem), 0);
    EXPECT_EQ(keys(l), (std::vector<std::string>{"TransformPQRName", "TransformPQRData",
                                                 "ColorRenderingType", "WhitePoint"}));
    qm_c_param_list_read(l);
    qm_param_string n{};
    ASSERT_EQ(param_read_name(l, "TransformPQRName", &n), 0);
    // The size is 6, five letters and the NUL, which is the form that reading demands of
    // TransformPQRName.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(n.data), n.size), std::string("scale", 6));

    cie_transform_proc3 nameless = TransformPQR_default;
    // Only proc is changed and no proc_name is set, so writing has to fail with rangecheck and not
    // drop the procedure silently.
    nameless.proc = tpqr_from_cache;
    EXPECT_EQ(param_put_cie_render1(list(), crd_with(nullptr, nullptr, &nameless), mem),
              qm_error_rangecheck);
}

TEST_F(CrdParams, IdentityTWritesNoValuesAndReadsBackTheDefault)
{
    const qm_cie_render_table_t ident = table();
    qm_c_param_list *outer = list();
    ASSERT_EQ(param_write_cie_render1(outer, "CRD", crd_with(nullptr, &ident), mem), 0);
    // The CRD is the only entry of outer, so head is that entry and its value is the nested list.
    // RenderTableTValues is missing from the keys because T is the identity.
    qm_c_param_list *inner = &outer->head->value.d;
    EXPECT_EQ(keys(inner), (std::vector<std::string>{"ColorRenderingType", "WhitePoint",
                                                     "RenderTableSize", "RenderTableTable"}));
    qm_c_param_list_read(outer);
    qm_cie_render *back = crd();
    ASSERT_EQ(qm_cie_render1_param_initialize(back, outer, "CRD", nullptr), 0);
    EXPECT_EQ(std::memcmp(&back->RenderTable.T, &RenderTableT_default, sizeof back->RenderTable.T),
              0);

    // T procedures that are not the identity travel as values.
    const qm_cie_render_table_t halves = table(t_halves);
    qm_c_param_list *l2 = list();
    ASSERT_EQ(param_write_cie_render1(l2, "CRD", crd_with(nullptr, &halves), mem), 0);
    qm_c_param_list_read(l2);
    qm_cie_render *back2 = crd();
    ASSERT_EQ(qm_cie_render1_param_initialize(back2, l2, "CRD", nullptr), 0);
    EXPECT_EQ(
        std::memcmp(&back2->RenderTable.T, &RenderTableT_from_cache, sizeof back2->RenderTable.T),
        0);
    // Entry 511 stands for byte 255, where t_half gives half of frac_1. The margin of 2 allows for
    // rounding on the way through float and back.
    EXPECT_NEAR(back2->caches.RenderTableT[0].values[511], frac_1 / 2, 2);
}

// Four floats fit none of these keys: WhitePoint and BlackPoint take 3, RangeLMN 6 and MatrixPQR
// 9.
TEST_F(CrdParams, FloatArraysOfTheWrongLengthAreRangecheck)
{
    for (const char *key :
         {"WhitePoint", "BlackPoint", "MatrixPQR", "RangeLMN", "EncodeABCValues"}) {
        // Built by hand and not with reading(), which would already have put a valid WhitePoint in
        // the list.
        qm_c_param_list *l = list();
        const int type = 101;
        const float v[4] = {1, 1, 1, 1};
        ASSERT_EQ(param_write_int(l, "ColorRenderingType", &type), 0);
        ASSERT_EQ(param_write_float_values(l, key, v, 4, false), 0);
        qm_c_param_list_read(l);
        EXPECT_EQ(param_get_cie_render1(crd(), l, nullptr), qm_error_rangecheck) << key;
    }
}

}  // namespace
