// Type 42 fonts from inside: the byte access over sfnts strings, the glyph
// lengths that a loca out of order gets from the sorted offsets, the
// vertical substitutes of GSUB, and the cache set-up that a CIDFontType 2
// glyph drawn outside the interpreter asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "font/font_type42.h"
#include "psfont/text_operators.h"
#include "psfont/type42_fonts.h"
#include "psi/icontext.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "support/started_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

void put16(bytes &b, uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
void put32(bytes &b, uint32_t v) { put16(b, v >> 16), put16(b, v); }

// An sfnt of the given tables, each padded to 4 bytes.
bytes sfnt(const std::vector<std::pair<std::string, bytes>> &tables)
{
    bytes out;
    put32(out, 0x00010000);
    put16(out, uint32_t(tables.size()));
    put16(out, 0), put16(out, 0), put16(out, 0);
    uint32_t pos = 12 + 16 * uint32_t(tables.size());
    bytes body;
    for (const auto &[tag, data] : tables) {
        out.insert(out.end(), tag.begin(), tag.end());
        put32(out, 0), put32(out, pos), put32(out, uint32_t(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        body.resize((body.size() + 3) & ~size_t(3));
        pos = 12 + 16 * uint32_t(tables.size()) + uint32_t(body.size());
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bytes head_table(bool long_loca)
{
    bytes h(54, 0);
    h[18] = 1000 >> 8, h[19] = 1000 & 0xff;
    h[51] = long_loca ? 1 : 0;
    return h;
}

bytes maxp_table(uint32_t n)
{
    bytes m;
    put32(m, 0x00005000);
    put16(m, n);
    return m;
}

std::string hex(const bytes &b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s = "<";
    for (uint8_t c : b)
        s += d[c >> 4], s += d[c & 15];
    return s + ">";
}

class Type42Fonts : public StartedFixture {
  protected:
    // Runs a program leaving one object on the operand stack, pops it.
    ref run(const std::string &program)
    {
        int ec = 0;
        ref eo;
        EXPECT_EQ(qm_main_run_string(minst, program.c_str(), 0, &ec, &eo), 0) << program << err;
        ref r = *i_ctx_p->op_stack.stack.p;
        --i_ctx_p->op_stack.stack.p;
        return r;
    }
    qm_font_type42 *build(const bytes &data)
    {
        const ref r =
            run("/T mark /FontType 42 /FontMatrix [1 0 0 1 0 0] /Encoding [] /FontBBox [0 0 1 1]"
                " /CharStrings mark /.notdef 0 .dicttomark /PaintType 0 /sfnts [" +
                hex(data) + "] .dicttomark .buildfont42 /FID get exch pop");
        if (!r_has_type(&r, t_fontID))
            return nullptr;
        return static_cast<qm_font_type42 *>(r.value.pfont);
    }
};

TEST_F(Type42Fonts, StringsCountTheirLengthRoundedDownToEven)
{
    // Strings of 13, 1000 and 7 bytes: 12, 1000 and 6 usable bytes.
    const ref sa = run("[ 13 string 1000 string 7 string ]");
    struct Case {
        uint32_t offset;
        uint length;
        int result;         // 0 all contiguous, n the contiguous count
        long string_index;  // of the bytes found
        uint32_t at;        // their offset in that string
    } cases[] = {{0, 12, 0, 0, 0},   {11, 2, 1, 0, 11},  {12, 4, 0, 1, 0},    {1010, 4, 2, 1, 998},
                 {1012, 2, 0, 2, 0}, {1016, 4, 2, 2, 4}, {999, 1, 0, 1, 987}, {5, 1, 0, 0, 5}};
    uint last_index = 0;
    uint32_t last_start = 0;
    for (const Case &c : cases) {
        const byte *p = nullptr;
        const int code = string_array_access_proc(imemory, &sa, 2, c.offset, c.length, &last_index,
                                                  &last_start, &p);
        EXPECT_EQ(code, c.result) << c.offset;
        ref s;
        ASSERT_EQ(array_get(imemory, &sa, c.string_index, &s), 0);
        EXPECT_EQ(p, s.value.const_bytes + c.at) << c.offset;
    }
    const byte *p;
    EXPECT_EQ(string_array_access_proc(imemory, &sa, 2, 1018, 1, nullptr, nullptr, &p),
              qm_error_rangecheck);
    EXPECT_EQ(string_array_access_proc(imemory, &sa, 2, 50, 0, nullptr, nullptr, &p), 0);
}

TEST_F(Type42Fonts, ALocaOutOfOrderTakesLengthsFromTheSortedOffsets)
{
    // Glyph order: 0 at 0 (2000 long), 1 at 2000 (2001), 2 at 4001 (its next
    // entry lies before it), 3 at 1000, 4 at 2500, the end at 5000.
    bytes loca;
    for (uint32_t o : {0u, 2000u, 4001u, 1000u, 2500u, 5000u})
        put32(loca, o);
    qm_font_type42 *f = build(sfnt({{"head", head_table(true)},
                                    {"maxp", maxp_table(5)},
                                    {"loca", loca},
                                    {"glyf", bytes(6000, 0)}}));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->data.len_glyphs, nullptr);
    EXPECT_EQ(f->data.numGlyphs, 5u);
    const std::vector<uint32_t> lengths(f->data.len_glyphs, f->data.len_glyphs + 6);
    // 2000 stands though the next offset is 1000; 2001 becomes the gap to
    // 2500; the others are the gaps to the next larger offset.
    EXPECT_EQ(lengths, (std::vector<uint32_t>{2000, 500, 999, 1500, 1501, 0}));
}

TEST_F(Type42Fonts, ALocaInOrderGivesTheDifferences)
{
    bytes loca;
    for (uint32_t o : {0u, 0u, 40u, 40u, 100u})
        put16(loca, o / 2);
    qm_font_type42 *f = build(sfnt({{"head", head_table(false)},
                                    {"maxp", maxp_table(4)},
                                    {"loca", loca},
                                    {"glyf", bytes(100, 0)}}));
    ASSERT_NE(f, nullptr);
    const std::vector<uint32_t> lengths(f->data.len_glyphs, f->data.len_glyphs + 5);
    EXPECT_EQ(lengths, (std::vector<uint32_t>{0, 40, 0, 60, 0}));
    // A glyph of length 0 gives empty data, and enumeration skips it.
    qm_glyph_data_t gd;
    ASSERT_EQ(f->data.get_outline(f, 0, &gd), 0);
    EXPECT_EQ(gd.bits.size, 0u);
    std::vector<qm_glyph> seen;
    int index = 0;
    do {
        qm_glyph g = qm_no_glyph;
        ASSERT_EQ(qm_type42_enumerate_glyph(f, &index, GLYPH_SPACE_INDEX, &g), 0);
        if (index != 0)
            seen.push_back(g - qm_min_glyph_index);
    } while (index != 0);
    EXPECT_EQ(seen, (std::vector<qm_glyph>{1, 3}));
    EXPECT_EQ(f->data.get_outline(f, 4, &gd), qm_error_invalidfont);
}

// A GSUB with one lookup of type 1 whose subtables are format 1 (never
// used) and format 2 over a coverage of the given format.
bytes gsub_table(int coverage_format)
{
    bytes g;
    put32(g, 0x00010000);
    put16(g, 0), put16(g, 0), put16(g, 10);   // ScriptList, FeatureList, LookupList
    put16(g, 1), put16(g, 4);                 // one lookup at 4 from the list
    put16(g, 1), put16(g, 0), put16(g, 2);    // type 1, flags, two subtables
    put16(g, 10), put16(g, 16);               // at 10 and 16 from the lookup
    put16(g, 1), put16(g, 100), put16(g, 1);  // format 1: coverage, delta 1
    put16(g, 2), put16(g, 10), put16(g, 2);   // format 2, coverage at 10, 2 substitutes
    put16(g, 70), put16(g, 71);
    if (coverage_format == 1) {
        put16(g, 1), put16(g, 2), put16(g, 5), put16(g, 9);
    } else {
        put16(g, 2), put16(g, 1), put16(g, 5), put16(g, 6), put16(g, 0);  // 5..6 from index 0
    }
    return g;
}

TEST_F(Type42Fonts, VerticalSubstitutesComeFromSingleSubstitutionFormat2)
{
    for (int cf : {1, 2}) {
        qm_font_type42 *f = build(
            sfnt({{"head", head_table(false)}, {"maxp", maxp_table(1)}, {"GSUB", gsub_table(cf)}}));
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f->data.gsub_size, 0u);
        const uint want9 = cf == 1 ? 71 : 9;  // 9 is covered only by format 1
        const uint want6 = cf == 1 ? 6 : 71;
        EXPECT_EQ(qm_type42_substitute_glyph_index_vertical(f, 5, 1, 0), 70u) << cf;
        EXPECT_EQ(qm_type42_substitute_glyph_index_vertical(f, 9, 1, 0), want9) << cf;
        EXPECT_EQ(qm_type42_substitute_glyph_index_vertical(f, 6, 1, 0), want6) << cf;
        EXPECT_EQ(qm_type42_substitute_glyph_index_vertical(f, 7, 1, 0), 7u) << cf;
        // Writing mode 0 never substitutes.
        EXPECT_EQ(qm_type42_substitute_glyph_index_vertical(f, 5, 0, 0), 5u) << cf;
    }
}

// A renderer's stand-in for a CIDFontType 2 glyph: takes BuildGlyph's
// operands and answers the show as a renderer that needs its cache device
// set up does.
int asked = 0;
int ask_for_cache(i_ctx_t *i_ctx_p)
{
    ++asked;
    i_ctx_p->op_stack.stack.p -= 2;
    return op_show_continue_dispatch(i_ctx_p, 0, TEXT_STEP_SET_CACHE, false);
}

TEST_F(Type42Fonts, CIDFontType2CacheSetUpTakesTheHorizontalMetrics)
{
    // Glyph 1: advance 600 and side bearing 30 in hmtx, box 50 0 550 700 in
    // glyf (2 units per 1000 of the em). The CDevProc sees what the cache
    // device gets: the hmtx advance, the box moved to the hmtx bearing.
    bytes hhea(36, 0);
    hhea[35] = 2;
    bytes hmtx, loca, glyf;
    put16(hmtx, 500), put16(hmtx, 0), put16(hmtx, 600), put16(hmtx, 30);
    put32(loca, 0), put32(loca, 0), put32(loca, 12);
    put16(glyf, 0), put16(glyf, 50), put16(glyf, 0), put16(glyf, 550), put16(glyf, 700),
        put16(glyf, 0);
    const bytes data = sfnt({{"head", head_table(true)},
                             {"hhea", hhea},
                             {"maxp", maxp_table(2)},
                             {"hmtx", hmtx},
                             {"loca", loca},
                             {"glyf", glyf}});
    int ec = 0;
    ref eo;
    ASSERT_EQ(qm_main_run_string(minst, "/ask [0] cvx def userdict /ask get", 0, &ec, &eo), 0)
        << err;
    make_oper(i_ctx_p->op_stack.stack.p->value.refs, 0, ask_for_cache);
    --i_ctx_p->op_stack.stack.p;
    for (bool cdevproc : {false, true}) {
        asked = 0;
        const std::string program =
            // The interpreter's own glyph procedure, not the font server's.
            "userdict /DisableFAPI true put"
            " (%Type11BuildGlyph) cvn { ask } def /cdargs null def"
            " /C2 << /CIDFontName /C2 /CIDFontType 2 /FontType 11 /FontMatrix [1 0 0 1 0 0]"
            " /FontBBox [0 0 0 0] /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
            "/Supplement 0 >>"
            " /CIDCount 2 /GDBytes 2 /CIDMap <00000001> /CharStrings << /.notdef 0 >> /sfnts [" +
            hex(data) + "]" +
            (cdevproc ? " /CDevProc { 11 copy 11 array astore /cdargs exch def pop }" : "") +
            " >> /CIDFont defineresource pop"
            " /C2-H /Identity-H [ /C2 /CIDFont findresource ] composefont 1000 scalefont setfont"
            " nulldevice 0 0 moveto <0001> show currentpoint pop cdargs";
        ASSERT_EQ(qm_main_run_string(minst, program.c_str(), 0, &ec, &eo), 0) << cdevproc << err;
        EXPECT_EQ(asked, 1) << cdevproc;
        const ref *op = i_ctx_p->op_stack.stack.p;
        const ref *x = op - 1;
        EXPECT_NEAR(r_has_type(x, t_real) ? x->value.realval : double(x->value.intval), 600, 1e-3)
            << cdevproc;
        if (cdevproc) {
            ASSERT_TRUE(r_is_array(op));
            const double want[10] = {0.6, 0, 0, 0, 0.53, 0.7, 0.6, 0, 0, 0};
            for (int i = 0; i < 10; ++i) {
                ref e;
                ASSERT_EQ(array_get(imemory, op, i, &e), 0);
                EXPECT_NEAR(r_has_type(&e, t_real) ? e.value.realval : double(e.value.intval),
                            want[i], 1e-5)
                    << i;
            }
        } else {
            EXPECT_TRUE(r_has_type(op, t_null));
        }
        i_ctx_p->op_stack.stack.p -= 2;
    }
}

}  // namespace
