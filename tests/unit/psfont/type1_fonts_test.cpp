// Type 1 and Type 4 fonts built by .buildfont1 and .buildfont4 from inside:
// the Private values they keep, their glyphs through glyph_outline and
// glyph_info, and the cache-device set-up that runs a CDevProc.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "font/type1_interp.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "psfont/glyph_metrics.h"
#include "psfont/text_operators.h"
#include "psfont/type1_fonts.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/iutil.h"
#include "support/started_fixture.h"

namespace {

// Charstrings with lenIV -1:
//   .notdef  0 500 hsbw endchar
//   a        20 600 hsbw 50 0 rmoveto 0 700 rlineto 500 0 rlineto closepath endchar
//   o        0 500 hsbw 1 2 2 20 callothersubr endchar   (values for PostScript)
//   z        0 500 hsbw 0 20 callothersubr endchar       (an OtherSubr of its own)
const char *const glyphs = "/.notdef <8BF8880D0E> /a <9FF8EC0DBD8B158BF95005F8888B05090E> "
                           "/o <8BF8880D8C8D8D9F0C100E> /z <8BF8880D8B9F0C100E> ";

// Leaves the new font's FID on the operand stack, where build() expects it. priv goes into the
// Private dictionary after lenIV, charstrings after the four shared glyphs, and extra into the
// font dictionary itself. Tests edit the returned text by searching for "/lenIV -1" and for the
// .notdef entry, so changing the spacing here makes their find() miss and replace() throw.
std::string font_program(const std::string &fonttype, const std::string &priv,
                         const std::string &extra = "", const std::string &charstrings = "")
{
    return "/T << /FontType " + fonttype +
           " /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 600 700] /Encoding StandardEncoding"
           " /Private << /lenIV -1 " +
           priv + " >> /CharStrings << " + glyphs + charstrings + " >> " + extra +
           " >> definefont /FID get";
}

class Type1Fonts : public StartedFixture {
  protected:
    int run(const std::string &program)
    {
        int ec = 0;
        ref eo;
        return qm_main_run_string(minst, program.c_str(), 0, &ec, &eo);
    }
    // Builds a font and returns it.
    qm_font_type1 *build(const std::string &program)
    {
        // EXPECT is used because ASSERT needs a function returning void; the type is therefore
        // tested again below, so that pfont is not read from an object of another type.
        EXPECT_EQ(run(program), 0) << program << err;
        const ref *op = i_ctx_p->op_stack.stack.p;
        EXPECT_TRUE(r_has_type(op, t_fontID));
        if (!r_has_type(op, t_fontID))
            return nullptr;
        qm_font *font = op->value.pfont;
        --i_ctx_p->op_stack.stack.p;
        EXPECT_TRUE(font->FontType == ft_encrypted || font->FontType == ft_disk_based);
        return static_cast<qm_font_type1 *>(font);
    }
    // Enters the name if it is new and gives its index in the name table, which is the glyph
    // number these fonts' procedures take.
    qm_glyph glyph(const char *s)
    {
        ref r;
        EXPECT_EQ(names_enter_string(the_name_table(i_ctx_p->memory.current), s, &r), 0);
        return names_index(the_name_table(i_ctx_p->memory.current), &r);
    }
    // Outlines a glyph into a path: the result, sbw and the path's box.
    int outline(qm_font_type1 *pfont, const char *name, double sbw[4],
                qm_fixed_rect *pbox = nullptr)
    {
        qx_path path;
        qx_path_init_local(&path, pfont->memory);
        int code = pfont->procs.glyph_outline(pfont, 0, glyph(name), nullptr, &path, sbw);
        // The box must be taken before the path is freed. After a failed outline *pbox keeps
        // whatever it held, so callers read it only after asserting success.
        if (code >= 0 && pbox != nullptr)
            qx_path_bbox(&path, pbox);
        qx_path_free(&path, "test");
        return code;
    }
};

TEST_F(Type1Fonts, PrivateValuesAreKept)
{
    // The one zone is 500 high and the expected BlueScale is 1/500 = 0.002. LanguageGroup 2 is not
    // kept but becomes 0, and BlueFuzz, absent here, comes out as 1.
    qm_font_type1 *f = build(font_program("1", "/BlueValues [0 500] /LanguageGroup 2 /StdHW [50]"));
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->data.BlueScale, 0.002f);
    EXPECT_EQ(f->data.LanguageGroup, 0);
    EXPECT_EQ(f->data.lenIV, -1);
    EXPECT_EQ(f->data.StdHW.count, 1);
    EXPECT_EQ(f->data.BlueFuzz, 1);
    EXPECT_EQ(f->data.interpret, &qm_type1_interpret);
    EXPECT_NE(f->procs.glyph_outline, &qm_no_glyph_outline);

    // A real with an integral value is an integer; the default lenIV is 4.
    std::string p = font_program("1", "");
    // The count must be the exact length of the text searched for: 9 for "/lenIV -1", then 10 for
    // "/lenIV 4.0", which the second edit removes altogether.
    p.replace(p.find("/lenIV -1"), 9, "/lenIV 4.0");
    f = build(p);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->data.lenIV, 4);
    p.replace(p.find("/lenIV 4.0"), 10, "");
    f = build(p);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->data.lenIV, 4);
}

TEST_F(Type1Fonts, GlyphOutlines)
{
    qm_font_type1 *f = build(font_program("1", ""));
    ASSERT_NE(f, nullptr);
    double sbw[4];
    qm_fixed_rect box;
    ASSERT_EQ(outline(f, "a", sbw, &box), 0);
    EXPECT_EQ(sbw[0], 20);
    EXPECT_EQ(sbw[2], 600);
    // The path starts at side bearing 20 plus the rmoveto of 50, so x is 70; the line up ends at y
    // 700 and the line right at 70 + 500 = 570. With no matrix passed, the result is in charstring
    // units, not scaled by FontMatrix.
    EXPECT_EQ(box.p.x, float2fixed(70));
    EXPECT_EQ(box.q.x, float2fixed(570));
    EXPECT_EQ(box.q.y, float2fixed(700));
    ASSERT_EQ(outline(f, ".notdef", sbw), 0);
    EXPECT_EQ(sbw[2], 500);
    // OtherSubrs that PostScript would run: with values to hand over, and
    // without.
    EXPECT_EQ(outline(f, "o", sbw), qm_error_rangecheck);
    EXPECT_EQ(outline(f, "z", sbw), qm_error_rangecheck);
    EXPECT_EQ(outline(f, "missing", sbw), qm_error_undefined);
}

TEST_F(Type1Fonts, NotdefProcedureOnlyInFontType1)
{
    // Two CharStrings entries that are not strings: a procedure for .notdef and an integer for b.
    const std::string proc = "/.notdef {pop 0 0 setcharwidth} /b 1 ";
    std::string p = font_program("1", "", "", proc);
    // The shared string entry for .notdef has to go, so that the procedure is the sole value under
    // that key.
    p.replace(p.find("/.notdef <8BF8880D0E>"), 21, "");
    qm_font_type1 *f = build(p);
    ASSERT_NE(f, nullptr);
    double sbw[4];
    qm_fixed_rect box;
    // The procedure is not run: the glyph counts as an empty outline with zero side bearing and
    // width. The integer under b gets no such treatment.
    ASSERT_EQ(outline(f, ".notdef", sbw, &box), 0);
    EXPECT_EQ(sbw[0], 0);
    EXPECT_EQ(sbw[2], 0);
    EXPECT_EQ(outline(f, "b", sbw), qm_error_typecheck);

    std::string p4 = font_program("4", "", "/BuildGlyph {pop pop}", proc);
    p4.replace(p4.find("/.notdef <8BF8880D0E>"), 21, "");
    f = build(p4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(outline(f, ".notdef", sbw), qm_error_typecheck);
    // A string glyph in the same font still works, so the typecheck above comes from the procedure
    // entry and not from the font.
    ASSERT_EQ(outline(f, "a", sbw), 0);
    EXPECT_EQ(sbw[2], 600);
}

TEST_F(Type1Fonts, GlyphInfoWithMetrics)
{
    qm_font_type1 *f = build(font_program("1", "", "/Metrics << /a 500 >>"));
    ASSERT_NE(f, nullptr);
    qm_glyph_info_t info{};
    ASSERT_EQ(f->procs.glyph_info(f, glyph("a"), nullptr, GLYPH_INFO_WIDTH0, &info), 0);
    // A single number in Metrics replaces the width alone: 500 instead of the 600 given by hsbw.
    EXPECT_EQ(info.width[0].x, 500);
    EXPECT_EQ(info.members & GLYPH_INFO_WIDTH0, GLYPH_INFO_WIDTH0);
    // The outline's own width, and 0x20 reported.
    info = {};
    ASSERT_EQ(f->procs.glyph_info(f, glyph("a"), nullptr,
                                  GLYPH_INFO_WIDTH0 | GLYPH_INFO_OUTLINE_WIDTHS, &info),
              0);
    EXPECT_EQ(info.width[0].x, 600);
    EXPECT_NE(info.members & GLYPH_INFO_OUTLINE_WIDTHS, 0);
    // glyph_outline takes the Metrics width and keeps the side bearing.
    double sbw[4];
    ASSERT_EQ(outline(f, "a", sbw), 0);
    EXPECT_EQ(sbw[0], 20);
    EXPECT_EQ(sbw[2], 500);
}

TEST_F(Type1Fonts, SameFontAndEnumeration)
{
    qm_font_type1 *f = build(font_program("1", ""));
    qm_font_type1 *g = build(font_program("1", "/BlueValues [0 10]"));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(g, nullptr);
    // The last argument is a mask of the aspects to compare, and the result holds the bits that
    // match; a font matches itself in all three bits asked for.
    EXPECT_EQ(f->procs.same_font(f, f, 7), 7);
    EXPECT_EQ(f->procs.same_font(f, g, 1) & 1, 0);  // other CharStrings and Private
    int index = 0, n = 0;
    qm_glyph gl = 0;
    // The index starts at 0, is advanced by the call and returns to 0 at the end. That last call
    // delivers no glyph and is not counted, which leaves .notdef, a, o and z.
    do {
        ASSERT_EQ(f->procs.enumerate_glyph(f, &index, 0, &gl), 0);
        if (index != 0)
            ++n;
    } while (index != 0);
    EXPECT_EQ(n, 4);
}

TEST_F(Type1Fonts, DataProcedures)
{
    // Subrs has a one-byte string at 0, an integer at 1 and nothing at 2, one case for each result
    // of subr_data below.
    qm_font_type1 *f = build(font_program("1", "/Subrs [<0B> 5]"));
    ASSERT_NE(f, nullptr);
    qm_glyph_data_t gd;
    qm_glyph g = 0;
    ASSERT_EQ(f->data.procs.seac_data(f, 65, &g, &gd), qm_error_undefined);  // no /A here
    // The glyph is set from StandardEncoding even though looking up its data failed.
    EXPECT_EQ(g, glyph("A"));
    // Passing no data pointer asks for the glyph alone. Code 0, tried next, has no character in
    // StandardEncoding.
    EXPECT_EQ(f->data.procs.seac_data(f, 97, &g, nullptr), 0);
    EXPECT_EQ(g, glyph("a"));
    EXPECT_EQ(f->data.procs.seac_data(f, 0, &g, nullptr), qm_error_rangecheck);
    ASSERT_EQ(f->data.procs.subr_data(f, 0, false, &gd), 0);
    EXPECT_EQ(gd.bits.size, 1u);
    EXPECT_EQ(f->data.procs.subr_data(f, 1, false, &gd), qm_error_typecheck);
    EXPECT_EQ(f->data.procs.subr_data(f, 2, false, &gd), qm_error_rangecheck);
    EXPECT_EQ(f->data.procs.subr_data(f, 0, true, &gd), qm_error_rangecheck);  // no GlobalSubrs
}

// A glyph procedure's stand-in for a font type's show: sets the cache device
// of /a (width 500, box 0 0 400 600) through zchar_set_cache.
int set_cache_cont(i_ctx_t *) { return 0; }
int test_set_cache(i_ctx_t *i_ctx_p)
{
    qm_font *font = qm_currentfont(i_ctx_p->pgs);
    ref key;
    int code = names_enter_string(the_name_table(imemory), "a", &key);
    if (code < 0)
        return code;
    const double w[2] = {500, 0}, box[4] = {0, 0, 400, 600};
    op_proc_t cont = nullptr;
    code = zchar_set_cache(i_ctx_p, font, &key, nullptr, w, box, set_cache_cont, &cont, nullptr);
    // On 0 the continuation is left to this function to call; another result, an error or not,
    // goes back to the interpreter unchanged.
    if (code == 0)
        return cont(i_ctx_p);
    return code;
}

TEST_F(Type1Fonts, CDevProcReceivesElevenOperands)
{
    ASSERT_EQ(run("/tsc [0] cvx def userdict /tsc get"), 0) << err;
    // A C++ function cannot be written in program text, so the array's placeholder element is
    // overwritten in place. The ref on the stack shares its storage with the value of /tsc, which
    // thus becomes a procedure calling test_set_cache.
    make_oper(i_ctx_p->op_stack.stack.p->value.refs, 0, test_set_cache);
    --i_ctx_p->op_stack.stack.p;
    // BuildChar drops its own operands before storing the count in c0, so count minus c0 in
    // CDevProc is exactly what was pushed for it. CDevProc saves a copy of the 11 operands, then
    // pops the glyph name and leaves the ten numbers as its result. In cdargs, 2 is the box's left
    // edge, 8 the x of V and 10 the name.
    const char *program =
        "/F << /FontType 4 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] /PaintType 2"
        "  /Private << >> /CharStrings << /a <8BF8880D0E> >>"
        "  /Encoding [/a] /BuildChar { pop pop count /c0 exch def tsc }"
        "  /CDevProc { count c0 sub /ncd exch def 11 copy 11 array astore /cdargs exch def pop } "
        ">> definefont"
        " 100 scalefont setfont 10 setlinewidth 10 setmiterlimit"
        " nulldevice 0 0 moveto <00> show ncd cdargs 10 get cdargs 2 get cdargs 8 get";
    ASSERT_EQ(run(program), 0) << err;
    const ref *op = i_ctx_p->op_stack.stack.p;
    // The program pushed ncd first, so it lies deepest, at op[-3], with the three cdargs elements
    // above it in the order they were fetched.
    EXPECT_EQ(op[-3].value.intval, 11);
    EXPECT_TRUE(r_has_type(&op[-2], t_name));
    EXPECT_FLOAT_EQ(op[-1].value.realval, -50);  // PaintType 2: the box grows by 10 x 10 / 2
    EXPECT_FLOAT_EQ(op[0].value.realval, 0);     // V without Metrics2
    i_ctx_p->op_stack.stack.p -= 4;
}

}  // namespace
