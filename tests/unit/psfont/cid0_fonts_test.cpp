// CIDFontType 0 fonts from inside: the glyph-data procedure's answers for
// the CIDMap cases the operators hide behind CID 0, and enumeration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "font/glyph_data.h"
#include "psfont/cid0_fonts.h"
#include "psi/icontext.h"
#include "psi/interp.h"
#include "psi/iutil.h"
#include "support/started_fixture.h"

namespace {

// A CIDFont of 8 CIDs with FDBytes 1 and GDBytes 2 over one GlyphData
// string; map holds the 9 CIDMap entries as (member, offset), and the
// glyph bytes follow the map.
std::string cidfont_program(const std::vector<std::pair<int, int>> &map,
                            const std::string &glyphs_hex)
{
    std::string hex;
    char buf[16];
    for (auto [fd, off] : map) {
        std::snprintf(buf, sizeof buf, "%02X%04X", fd, off);
        hex += buf;
    }
    return "/T9 << /CIDFontName /T9 /CIDFontType 0 /FontType 9 /FontMatrix [1 0 0 1 0 0]"
           " /FontBBox [0 0 1000 1000]"
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
           " /CIDCount 8 /FDBytes 1 /GDBytes 2 /CIDMapOffset 0"
           " /FDArray [ << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0]"
           " /Private << /lenIV -1 >> >> << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0]"
           " /Private << /lenIV -1 >> >> ]"
           " /GlyphData <" +
           hex + glyphs_hex + "> >> .buildfont9 /FID get exch pop";
}

class CIDFontType0 : public StartedFixture {
  protected:
    qm_font_cid0 *build(const std::string &program)
    {
        int ec = 0;
        ref eo;
        EXPECT_EQ(qm_main_run_string(minst, program.c_str(), 0, &ec, &eo), 0) << program << err;
        const ref *op = i_ctx_p->op_stack.stack.p;
        if (!r_has_type(op, t_fontID))
            return nullptr;
        qm_font *font = op->value.pfont;
        --i_ctx_p->op_stack.stack.p;
        EXPECT_EQ(font->FontType, ft_CID_encrypted);
        return static_cast<qm_font_cid0 *>(font);
    }
};

// Map offsets start at 27 (9 entries of 3 bytes); each glyph is 2 bytes.
const std::vector<std::pair<int, int>> map_5_6 = {{0, 27}, {0, 29}, {1, 31}, {0, 33}, {0, 35},
                                                  {0, 37}, {0, 37}, {1, 39}, {0, 41}};
const char *const seven_glyphs = "0102030405060708090A0B0C0D0E";

TEST_F(CIDFontType0, EqualOffsetsLeaveACIDUndefinedAndEnumerationSkipsIt)
{
    qm_font_cid0 *f = build(cidfont_program(map_5_6, seven_glyphs));
    ASSERT_NE(f, nullptr);
    struct Case {
        int cid;
        int code;
        int fidx;
        uint size;
    } cases[] = {{0, 0, 0, 2}, {2, 0, 1, 2}, {5, qm_error_undefined, 0, 0},
                 {6, 0, 0, 2}, {7, 0, 1, 2}, {8, qm_error_rangecheck, 0, 0}};
    for (const Case &c : cases) {
        qm_glyph_data_t gd;
        int fidx = -1;
        EXPECT_EQ(z9_glyph_data(f, qm_min_cid_glyph + c.cid, &gd, &fidx), c.code) << c.cid;
        EXPECT_EQ(fidx, c.fidx) << c.cid;
        EXPECT_EQ(gd.bits.size, c.size) << c.cid;
        qm_glyph_data_free(&gd, "test");
        // Without glyph data: the same answer.
        EXPECT_EQ(z9_glyph_data(f, qm_min_cid_glyph + c.cid, nullptr, &fidx), c.code) << c.cid;
    }
    // A glyph that is no CID.
    int fidx;
    EXPECT_EQ(z9_glyph_data(f, 65, nullptr, &fidx), qm_error_rangecheck);
    std::vector<int> seen;
    int index = 0;
    do {
        qm_glyph g = qm_no_glyph;
        ASSERT_EQ(f->procs.enumerate_glyph(f, &index, 0, &g), 0);
        if (index != 0)
            seen.push_back(int(g - qm_min_cid_glyph));
    } while (index != 0);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 6, 7}));
}

TEST_F(CIDFontType0, CIDMapPointingOutsideTheDataIsARangecheck)
{
    // CID 1's glyph runs past the end of GlyphData; CID 3 names member 2 of 2.
    const std::vector<std::pair<int, int>> map = {{0, 27}, {0, 29}, {0, 200}, {2, 31}, {0, 33},
                                                  {0, 33}, {0, 33}, {0, 33},  {0, 33}};
    qm_font_cid0 *f = build(cidfont_program(map, "01020304050607"));
    ASSERT_NE(f, nullptr);
    qm_glyph_data_t gd;
    int fidx;
    EXPECT_EQ(z9_glyph_data(f, qm_min_cid_glyph + 0, &gd, &fidx), 0);
    qm_glyph_data_free(&gd, "test");
    EXPECT_EQ(z9_glyph_data(f, qm_min_cid_glyph + 1, &gd, &fidx), qm_error_rangecheck);
    EXPECT_EQ(z9_glyph_data(f, qm_min_cid_glyph + 3, &gd, &fidx), qm_error_rangecheck);
}

}  // namespace
