// The kernel catalogue, its descriptors and the kernel choice of new_imdi.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "interpolation/imdi.h"
#include "interpolation/imdi_desc.h"
#include "interpolation/imdi_kernels.h"
#include "interpolation/imdi_reference.h"
#include "interpolation/imdi_tab.h"

using namespace qx_interp;

namespace {

// Checks the rows of ktable and the path from a request to an interpolator. A row's gen and tab
// calls fill an imdi_gen_desc and an imdi_tab_desc, which the tests compare with what the row
// number implies. imdi_choose returns the zero-based row for a request and fills both descriptors,
// while new_imdi returns an object holding the chosen kernel and its free function, or null.
// Objects made here belong to the test and have to be freed. The grid callback below clears 8
// doubles whatever the output count, so its caller must supply room for 8.
void zero_grid(void *, double *out, const double *) { std::memset(out, 0, 8 * sizeof(double)); }

// Passes a null context, which is enough because these callbacks ignore it. The result is null
// when no kernel fits the request; otherwise the caller owns it.
imdi *make(int n_in, int n_out, int in_rep, int out_rep, int res)
{
    return new_imdi(n_in, n_out, in_rep, 0, out_rep, 0, res, imdi_test::identity_curve, zero_grid,
                    imdi_test::identity_curve, nullptr);
}

TEST(ImdiCatalogue, KernelNumberFollowsClassOutputsAndInputs)
{
    // 3 classes x 7 output counts x 7 input counts = 147. This is an ASSERT because the loops
    // index ktable up to row 146.
    ASSERT_EQ(no_kfuncs, 147);
    for (int c = 0; c < 3; ++c)
        for (int o = 0; o < 7; ++o)
            for (int i = 0; i < 7; ++i) {
                // Inputs vary fastest, then outputs, then the class. Class 2 with o = 2 (4
                // outputs) and i = 1 (3 inputs) gives 98 + 14 + 1 + 1 = 114, held in row 113
                // because kernel numbers start at 1.
                const int k = 49 * c + 7 * o + i + 1;
                imdi_gen_desc g;
                imdi_tab_desc t;
                ktable[k - 1].gen(&g);
                ktable[k - 1].tab(&t);
                SCOPED_TRACE("kernel " + std::to_string(k));
                EXPECT_EQ(g.n_in, imdi_channel_counts[i]);
                EXPECT_EQ(g.n_out, imdi_channel_counts[o]);
                // Precision follows the input width: class 1 writes 16-bit output yet still
                // interpolates at 8 bits.
                EXPECT_EQ(g.precision, c == 2 ? 16 : 8);
                EXPECT_EQ(g.in_rep, c == 2 ? imdi_rep_16 : imdi_rep_8);
                EXPECT_EQ(g.out_rep, c == 0 ? imdi_rep_8 : imdi_rep_16);
                EXPECT_EQ(g.in_signed, 0);
                EXPECT_EQ(g.out_signed, 0);
                EXPECT_STREQ(g.kname, ("imdi_k" + std::to_string(k)).c_str());
                const std::string bits = c == 0 ? "_i8_i8_f" : c == 1 ? "_i8_i16_f" : "_i16_i16_f";
                EXPECT_EQ(std::string(g.label),
                          std::to_string(g.n_in) + "_" + std::to_string(g.n_out) + bits);
                // Simplex tables for 1, 3 and 4 inputs at 8 bits, sorting elsewhere.
                EXPECT_EQ(t.sort == 0, c < 2 && g.n_in <= 4);
                EXPECT_EQ(t.grid_unit * t.voffset_scale, t.grid_entry_size);
                EXPECT_EQ(t.out_entry_size, c == 0 ? 1 : 2);
            }
}

TEST(ImdiCatalogue, NamedKernelsAreTheirRows)
{
    struct row {
        imdi_kernel_fn fn;
        void (*gen)(imdi_gen_desc *);
        int k, n_in, n_out, in_rep, out_rep;
    };
    // In the last two columns 1 means 8 bits per channel and 3 means 16. The rows sample all three
    // classes and include the first and last kernel of the catalogue.
    const row rows[] = {
        {imdi_k1, imdi_k1_gen, 1, 1, 1, 1, 1},       {imdi_k2, imdi_k2_gen, 2, 3, 1, 1, 1},
        {imdi_k8, imdi_k8_gen, 8, 1, 3, 1, 1},       {imdi_k16, imdi_k16_gen, 16, 3, 4, 1, 1},
        {imdi_k50, imdi_k50_gen, 50, 1, 1, 1, 3},    {imdi_k99, imdi_k99_gen, 99, 1, 1, 3, 3},
        {imdi_k114, imdi_k114_gen, 114, 3, 4, 3, 3}, {imdi_k147, imdi_k147_gen, 147, 8, 8, 3, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.k);
        EXPECT_EQ(ktable[r.k - 1].kernel, r.fn);
        EXPECT_EQ(ktable[r.k - 1].gen, r.gen);
        imdi_gen_desc g;
        r.gen(&g);
        EXPECT_EQ(g.n_in, r.n_in);
        EXPECT_EQ(g.n_out, r.n_out);
        EXPECT_EQ(g.in_rep, r.in_rep);
        EXPECT_EQ(g.out_rep, r.out_rep);
        // Resolution 2 is the lowest accepted and keeps the grids small: 2^8 = 256 points for the
        // 8-input kernel.
        imdi *s = make(r.n_in, r.n_out, r.in_rep, r.out_rep, 2);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kernel, r.fn);
        EXPECT_EQ(s->free_fn, imdi_free);
        s->free_fn(s);
    }
    imdi_tab_desc t;
    imdi_k136_tab(&t);  // 4 inputs, 7 outputs, 16-bit: the wide layout of 5 to 8 inputs
    EXPECT_EQ(t.in_entry_size, 12);
    EXPECT_NE(t.weight_split, 0);
    // 5 inputs and the same 7 outputs: the entry stays at 12 bytes.
    imdi_k137_tab(&t);
    EXPECT_EQ(t.in_entry_size, 12);
    // 4 inputs again but 6 outputs: the entry is still 8 bytes, so at 4 inputs the wide layout
    // starts with the seventh output.
    imdi_k129_tab(&t);
    EXPECT_EQ(t.in_entry_size, 8);
}

// Every entry size the builder writes for a kernel's layout, in bytes.
std::vector<int> written_sizes(const imdi_gen_desc &g, const imdi_tab_desc &t)
{
    std::vector<int> s;
    // Sorting layouts have no simplex table, so weight and offset are written with the index: as
    // three pieces, as an index and a pair, or as one entry.
    if (t.sort) {
        if (t.index_split && t.weight_split)
            s.insert(s.end(), {t.index_size, t.weight_size, t.voffset_size});
        else if (t.index_split)
            s.insert(s.end(), {t.index_size, t.pair_size});
        else
            s.push_back(t.in_entry_size);
    } else {
        // Simplex layouts split in two separate places, the index entry and the weight and offset
        // entry, so each flag is tested on its own.
        if (t.index_split)
            s.insert(s.end(), {t.index_size, t.sindex_size});
        else
            s.push_back(t.in_entry_size);
        if (t.weight_split)
            s.insert(s.end(), {t.weight_size, t.voffset_size});
        else
            s.push_back(t.pair_size);
    }
    // A wide grid gives each value twice the bytes of the precision: 2 at 8 bits and 4 at 16 bits.
    s.push_back(t.grid_wide ? g.precision / 4 : g.precision / 8);
    s.push_back(t.out_entry_size);
    return s;
}

// No member reaches either internal failure of the builder: every size it
// writes has a writer and no simplex table has more than 4 inputs. (Building
// every member, as the member tests do, passes both checks too.)
TEST(ImdiCatalogue, NoMemberReachesAnInternalFailure)
{
    for (int k = 1; k <= no_kfuncs; ++k) {
        imdi_gen_desc g;
        imdi_tab_desc t;
        ktable[k - 1].gen(&g);
        ktable[k - 1].tab(&t);
        SCOPED_TRACE(k);
        if (t.sort == 0) {
            EXPECT_LE(g.n_in, 4);
        }
        // The 12-byte entry of k136 is not in this set, so that layout passes only because its
        // flags split the entry into smaller writes.
        for (int size : written_sizes(g, t))
            EXPECT_TRUE(size == 1 || size == 2 || size == 4 || size == 8) << size;
    }
}

TEST(ImdiCatalogueDeathTest, WriteOfAnUnexpectedSizeEndsTheProcess)
{
    unsigned char buf[16] = {};
    // write_entry is indexed by the byte count itself, so a size without a writer still needs an
    // entry to call. EXPECT_EXIT runs the call in a child process, which lets the loop go on, and
    // matches the message against the child's stderr.
    for (int size : {0, 3, 5, 15})
        EXPECT_EXIT(write_entry[size](buf, 1), ::testing::ExitedWithCode(255),
                    "imdi_tabl: internal failure - unexpected write size!");
    // A 2-byte write keeps the low 16 bits and drops the rest without an error.
    write_entry[2](buf, 0x12345);
    uint16_t v;
    std::memcpy(&v, buf, 2);
    EXPECT_EQ(v, 0x2345);
}

TEST(ImdiCatalogueDeathTest, SimplexTableForMoreThanFourInputsEndsTheProcess)
{
    // The 4-input simplex layout handed 5 inputs: input tables and grid are
    // built, then the simplex table is refused.
    imdi_gen_desc g;
    imdi_tab_desc t;
    // The descriptors come from two kernels: k4 has 5 inputs, k3 the layout for 4. Only a direct
    // call of imdi_tab can combine them.
    imdi_k4_gen(&g);
    imdi_k3_tab(&t);
    // imdi_choose is bypassed, so the resolutions are set by hand. 3 points on 5 axes make a grid
    // of just 243 points.
    g.grid_res = 3;
    g.simplex_res = 2;
    EXPECT_EXIT(
        imdi_tab(&g, &t, imdi_test::identity_curve, zero_grid, imdi_test::identity_curve, nullptr),
        ::testing::ExitedWithCode(255),
        "imdi_tabl: internal failure - trying to create simplex table with di > 4!");
}

TEST(ImdiChoice, RequestsWithoutAKernelGetNoObject)
{
    struct bad {
        int n_in, n_out, in_rep, out_rep, res;
    };
    // Each row breaks one condition and is valid otherwise. Counts 0, 2 and 9 are not in the
    // catalogue, and with INT_MIN the range check has to come before res - 1, which would
    // overflow.
    const bad cases[] = {
        {2, 3, 1, 1, 17}, {9, 3, 1, 1, 17}, {3, 2, 1, 1, 17},
        {3, 9, 1, 1, 17}, {0, 1, 1, 1, 17}, {3, 3, 3, 1, 17},  // 16-bit in, 8-bit out
        {3, 3, 2, 1, 17}, {3, 3, 1, 0, 17}, {3, 3, 1, 1, 1},  // res below 2 would divide by res - 1
        {3, 3, 1, 1, 0},  {1, 1, 3, 3, -7}, {3, 3, 1, 1, INT_MIN},
    };
    for (const bad &b : cases) {
        SCOPED_TRACE(::testing::Message() << b.n_in << "->" << b.n_out << " rep " << b.in_rep << "/"
                                          << b.out_rep << " res " << b.res);
        imdi_gen_desc g;
        imdi_tab_desc t;
        // Failure has to be -1, since 0 is a valid result: the row of kernel 1.
        EXPECT_EQ(imdi_choose(b.n_in, b.n_out, b.in_rep, b.out_rep, b.res, &g, &t), -1);
        EXPECT_EQ(make(b.n_in, b.n_out, b.in_rep, b.out_rep, b.res), nullptr);
    }
    // The three callbacks are left out one at a time, on a request that otherwise has a kernel.
    EXPECT_EQ(
        new_imdi(3, 3, 1, 0, 1, 0, 17, nullptr, zero_grid, imdi_test::identity_curve, nullptr),
        nullptr);
    EXPECT_EQ(new_imdi(3, 3, 1, 0, 1, 0, 17, imdi_test::identity_curve, nullptr,
                       imdi_test::identity_curve, nullptr),
              nullptr);
    EXPECT_EQ(
        new_imdi(3, 3, 1, 0, 1, 0, 17, imdi_test::identity_curve, zero_grid, nullptr, nullptr),
        nullptr);
}

TEST(ImdiChoice, ResolutionsFollowTheKernelsFields)
{
    struct want {
        int n_in, n_out, in_rep, out_rep, res, grid, simplex, k;
    };
    // The simplex resolution follows the requested res, not the lowered grid: 200 gives (200 +
    // 253) / 199 = 2, where 101 would give 354 / 100 = 3. The sorting kernels in the list report
    // 0.
    const want cases[] = {
        {3, 3, 1, 1, 17, 17, 16, 9},    // (17 + 253) / 16 = 16
        {3, 3, 1, 1, 9, 9, 16, 9},      // needs 262 / 8 = 32, the table holds 16
        {4, 4, 1, 1, 33, 33, 8, 17},    // (33 + 253) / 32 = 8
        {3, 4, 1, 1, 200, 101, 2, 16},  // grid lowered to the largest that fits
        {8, 1, 1, 1, 17, 9, 0, 7},
        {8, 3, 1, 1, 17, 9, 0, 14},
        {8, 4, 1, 1, 17, 9, 0, 21},
        {8, 5, 1, 1, 17, 8, 0, 28},
        {8, 6, 1, 1, 17, 8, 0, 35},
        {8, 7, 1, 1, 17, 8, 0, 42},
        {8, 8, 1, 1, 17, 8, 0, 49},
        {8, 8, 1, 3, 17, 8, 0, 98},
        {1, 3, 3, 3, 4096, 2048, 0, 106},
        {4, 7, 3, 3, 300, 255, 0, 136},
        {5, 1, 3, 3, 17, 17, 0, 102},
        // Large requests: the scores and the needed simplex resolution are
        // 64-bit, so they neither wrap nor lose the kernel.
        {3, 3, 1, 1, INT_MAX, 101, 1, 9},
        {8, 8, 3, 3, INT_MAX, 16, 0, 147},
        {4, 1, 1, 1, INT_MAX - 1, 39, 1, 3},
    };
    for (const want &w : cases) {
        SCOPED_TRACE(::testing::Message() << w.n_in << "->" << w.n_out << " res " << w.res);
        imdi_gen_desc g;
        imdi_tab_desc t;
        EXPECT_EQ(imdi_choose(w.n_in, w.n_out, w.in_rep, w.out_rep, w.res, &g, &t), w.k - 1);
        EXPECT_EQ(g.grid_res, w.grid);
        EXPECT_EQ(g.simplex_res, w.simplex);
        imdi_tab_desc kt;
        ktable[w.k - 1].tab(&kt);
        // The structs are compared byte by byte and both start uninitialised, so tab has to set
        // all of them; a new field left unset would make the result random.
        EXPECT_EQ(std::memcmp(&t, &kt, sizeof t), 0);
    }
    // 8-bit, 1 input: one simplex cell at any resolution.
    for (int res = 2; res <= 300; ++res) {
        imdi_gen_desc g;
        imdi_tab_desc t;
        ASSERT_EQ(imdi_choose(1, 1, 1, 1, res, &g, &t), 0);
        // The formula of the 3-input cases does not apply here: at res 2 it would ask for (2 +
        // 253) / 1 = 255.
        EXPECT_EQ(g.simplex_res, 1) << res;
        EXPECT_EQ(g.grid_res, res < 255 ? res : 255);
    }
}

TEST(ImdiChoice, HugeResolutionStillBuildsTheLargestGrid)
{
    // Unlike the resolution cases above, this also runs the builder, so the request has to be
    // lowered before a table is sized from it.
    imdi *s = make(1, 1, 1, 1, INT_MAX);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kernel, imdi_k1);
    imdi_free(s);
}

TEST(ImdiChoice, FreeWithoutTablesFreesTheObject)
{
    // The object comes from new because free_fn releases it, here with no tables to free. Both
    // free functions must also accept null.
    imdi *s = new imdi{nullptr, imdi_k1, imdi_free};
    s->free_fn(s);
    imdi_free(nullptr);
    imdi_tab_free(nullptr);
}

}  // namespace
