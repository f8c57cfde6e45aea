// The interpreter against FreeType's (interpreter version 35: full x-and-y
// hinting): simple glyphs of A-Z, a-z, 0-9 whose side bearing equals xMin,
// hinted at 9, 12, 16 and 24 ppem, compared point by point in 26.6.
//
// A glyph that differs passes only when its difference traces to one of the
// rules below, where FreeType does otherwise than this interpreter:
//   phantom  FreeType rounds the current x of the advance phantom point
//            before the glyph program runs; here it keeps its scaled value.
//            Traced by running the glyph again with that point rounded: the
//            result must then equal FreeType's (within the orus rule).
//   orus     Original positions: here IP, IUP and the original distances of
//            MD, MDRP and MIRP are taken from the scaled 26.6 originals (and
//            interpolated with the rounding multiply-divide); FreeType takes
//            them from the unscaled font units. The two differ by a fraction
//            of 1/64 pixel, so a point placed from them may land 1/64 pixel
//            apart, and a point that IUP interpolates between two such
//            points up to 2/64. Traced when every remaining difference is
//            1/64 pixel, or 2/64 on a point untouched in that direction.
//   md       MD (opcode 49) measures the original positions here and MD
//            (4A) the current ones; FreeType the other way round. Traced by
//            running again with the two opcodes exchanged in the font
//            program, the control value program and the glyph program.
// The rules are tried alone and together; a glyph that matches under none
// fails.
// Glyphs whose programs end with 32 (unsupported projection) are counted and
// left out.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <cstdio>
#include <cstdlib>

#include "truetype/tt_fixture.h"

namespace {

// MD[0] and MD[1] exchanged in a program: decoded instruction by instruction,
// so that pushed data stays as it is.
void swap_md(uint8_t *code, size_t size)
{
    for (size_t i = 0; i < size;) {
        uint8_t op = code[i];
        size_t len = 1;
        if (op == 0x40 || op == 0x41)
            len = i + 1 < size ? (op == 0x40 ? 2 + code[i + 1] : 2 + 2 * code[i + 1]) : 1;
        else if (op >= 0xB0 && op <= 0xB7)
            len = op - 0xAE;
        else if (op >= 0xB8 && op <= 0xBF)
            len = 2 * (op - 0xB7) + 1;
        else if (op == 0x49 || op == 0x4A)
            code[i] = op == 0x49 ? 0x4A : 0x49;
        i += len;
    }
}

struct Outcome {
    int compared = 0, identical = 0, phantom = 0, md = 0, orus = 0, projection = 0;
    std::vector<std::string> unexplained;
};

enum class Match { identical, orus, different };

// Compares the glyph zone with FreeType's outline.
Match compare(const tt_test::Machine &m, int n, const FT_Outline &o, std::string *where)
{
    if (o.n_points != n) {
        *where = "point counts differ";
        return Match::different;
    }
    Match r = Match::identical;
    const TGlyph_Zone &z = m.exec.pts;
    for (int i = 0; i < n; i++) {
        long dx = std::labs(o.points[i].x - z.cur_x[i]), dy = std::labs(o.points[i].y - z.cur_y[i]);
        if (dx == 0 && dy == 0)
            continue;
        // 1/64 pixel anywhere; 2/64 where IUP placed the point (it is not
        // touched in that direction), between references 1/64 apart each.
        bool iup_x = !(z.touch[i] & TT_Flag_Touched_X), iup_y = !(z.touch[i] & TT_Flag_Touched_Y);
        if (dx > (iup_x ? 2 : 1) || dy > (iup_y ? 2 : 1)) {
            char buf[120];
            std::snprintf(buf, sizeof buf, "point %d here (%d, %d) FreeType (%ld, %ld)", i,
                          z.cur_x[i], z.cur_y[i], (long)o.points[i].x, (long)o.points[i].y);
            *where = buf;
            return Match::different;
        }
        r = Match::orus;
    }
    return r;
}

// The ways of running a glyph, in the order they are tried.
struct Variant {
    bool md;       // MD opcodes exchanged in every program
    bool phantom;  // the advance phantom point rounded first
};
const Variant variants[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// Runs glyph gi on m (the font, or its copy with MD exchanged) as variant v
// and compares it with FreeType's outline.
Match run_variant(tt_test::Machine &m, int gi, const Variant &v, const FT_Outline &o,
                  std::string *where)
{
    m.load();
    tt_test::LoadedGlyph g = m.load_glyph(gi);
    if (v.md)
        swap_md(g.instructions.data(), g.instructions.size());
    TGlyph_Zone &z = m.exec.pts;
    if (v.phantom)
        z.cur_x[g.n_points + 1] = (z.cur_x[g.n_points + 1] + 32) & -64;
    int code = m.run_glyph(g);
    Match r = code == 0 ? compare(m, g.n_points, o, where) : Match::different;
    m.save();
    return r;
}

Outcome compare_font(const char *path)
{
    Outcome out;
    std::vector<uint8_t> bytes = tt_test::read_file(path);
    EXPECT_FALSE(bytes.empty()) << path << " missing (scripts/deps installs it)";
    if (bytes.empty())
        return out;
    FT_Library lib;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    FT_UInt v35 = TT_INTERPRETER_VERSION_35;
    EXPECT_EQ(FT_Property_Set(lib, "truetype", "interpreter-version", &v35), 0);
    FT_Face ftface;
    EXPECT_EQ(FT_New_Memory_Face(lib, bytes.data(), (FT_Long)bytes.size(), 0, &ftface), 0);
    const std::string chars = tt_test::test_characters();
    for (int ppem : {9, 12, 16, 24}) {
        tt_test::Machine m, mm;
        EXPECT_EQ(m.open(bytes), 0) << path;
        EXPECT_EQ(m.set_size(ppem, ppem), 0) << path;
        std::vector<uint8_t> swapped = bytes;
        for (const ttfPtrElem &t : {m.font.t_fpgm, m.font.t_prep})
            if (t.nLen && t.nPos + t.nLen <= swapped.size())
                swap_md(swapped.data() + t.nPos, t.nLen);
        EXPECT_EQ(mm.open(swapped), 0) << path;
        EXPECT_EQ(mm.set_size(ppem, ppem), 0) << path;
        EXPECT_EQ(FT_Set_Pixel_Sizes(ftface, 0, (FT_UInt)ppem), 0);
        for (char c : chars) {
            int gi = (int)FT_Get_Char_Index(ftface, (FT_ULong)(unsigned char)c);
            m.load();
            tt_test::LoadedGlyph g = m.load_glyph(gi);
            int code = g.simple && g.lsb_is_xmin ? m.run_glyph(g) : 0;
            m.save();
            if (!g.simple || !g.lsb_is_xmin)
                continue;
            if (code == 32) {
                out.projection++;
                continue;
            }
            EXPECT_EQ(code, 0) << path << " '" << c << "' at " << ppem;
            EXPECT_EQ(FT_Load_Glyph(ftface, (FT_UInt)gi, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP),
                      0);
            const FT_Outline &o = ftface->glyph->outline;
            out.compared++;
            std::string where, ignored;
            int k = 0;
            Match r = Match::different;
            for (; k < (int)std::size(variants); k++) {
                r = run_variant(variants[k].md ? mm : m, gi, variants[k], o,
                                k == 0 ? &where : &ignored);
                if (r != Match::different)
                    break;
            }
            if (r == Match::different) {
                out.unexplained.push_back(std::string("'") + c + "' at " + std::to_string(ppem) +
                                          " (" + std::to_string(g.n_points) + " points): " + where);
                continue;
            }
            if (k == 0 && r == Match::identical)
                out.identical++;
            if (variants[k].phantom)
                out.phantom++;
            if (variants[k].md)
                out.md++;
            if (r == Match::orus)
                out.orus++;
        }
    }
    FT_Done_Face(ftface);
    FT_Done_FreeType(lib);
    return out;
}

void check(const char *name, const char *path)
{
    Outcome o = compare_font(path);
    std::printf("%s: %d compared, %d identical; differences traced to the phantom point in %d, "
                "to MD in %d, to original positions in %d; %d left out (projection)\n",
                name, o.compared, o.identical, o.phantom, o.md, o.orus, o.projection);
    EXPECT_GT(o.compared, 100) << name;
    for (const std::string &d : o.unexplained)
        ADD_FAILURE() << name << " " << d;
}

TEST(TTFreeTypeDiff, DejaVuSans)
{
    check("DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST(TTFreeTypeDiff, LiberationSans)
{
    check("LiberationSans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
}

}  // namespace
