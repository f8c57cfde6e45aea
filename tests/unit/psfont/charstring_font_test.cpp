// Charstring font dictionaries on an interpreter instance: the refs and
// Private values a font must give, the data procedures that read the
// dictionaries and the operand stack, and the per-glyph overrides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "font/type1_interp.h"
#include "psfont/charstring_font.h"
#include "psfont/glyph_metrics.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/iutil.h"
#include "psops/lang_fixture.h"

namespace {

// Test fixture that builds font dictionaries from PostScript text. value() runs a program and
// hands back its top object, params() reads a Private dictionary into a qm_type1_data, and
// dict_font() wraps a dictionary in a font record for the metrics procedures.
struct CharstringFont : ::testing::Test {
    ps_harness h;
    void SetUp() override { lang::prepare(h); }
    // The object a program leaves on top of the stack.
    ref value(const std::string &program)
    {
        // Starting from an empty stack guarantees that the last object was left by this program
        // and not by an earlier one.
        h.clear_stack();
        EXPECT_EQ(h.run(program), 0) << program;
        std::vector<ref> s = h.stack();
        EXPECT_FALSE(s.empty()) << program;
        // EXPECT does not leave the method, so the empty case needs its own result; back() on an
        // empty vector is undefined.
        return s.empty() ? ref{} : s.back();
    }
    // Reads the values of a font dictionary made from the text of its Private
    // entries (and extra font entries).
    int params(const std::string &priv, qm_type1_data *d, const std::string &extra = "")
    {
        ref font = value("<< /Private << " + priv + " >> " + extra + " >>");
        charstring_font_refs_t refs;
        // The refs come first because charstring_font_params works from them. If this fails, d is
        // left untouched.
        int code = charstring_font_get_refs(&font, &refs);
        if (code < 0)
            return code;
        std::memset(d, 0, sizeof(*d));
        // lenIV is preset here and not by the reader: with no /lenIV in Private, the 4 is expected
        // to survive the call.
        d->lenIV = 4;
        return charstring_font_params(h.memory(), &font, &refs, d);
    }
    // A font record whose dictionary is d, for the procedures that read a
    // font's overrides; it lasts as long as the test.
    qm_font *dict_font(const ref &d)
    {
        // Each record is allocated separately because the font points into it, at fd and at
        // itself. When the vector grows it moves the pointers, and the records keep their
        // addresses.
        fonts.emplace_back(new held_font{});
        held_font &hf = *fonts.back();
        hf.fd.dict = d;
        // The metrics procedures get from the font to its dictionary through client_data.
        hf.font.client_data = &hf.fd;
        hf.font.FontType = ft_user_defined;
        hf.font.base = &hf.font;
        hf.font.memory = h.memory();
        return &hf.font;
    }
    // Turns a name object into the glyph number that the glyph_info procedures take.
    qm_glyph glyph_of(const ref &name) { return names_index(the_name_table(h.memory()), &name); }
    struct held_font {
        font_data fd{};
        qm_font_base font{};
    };
    // Owns the records given out by dict_font(), so a returned pointer holds until the test ends.
    std::vector<std::unique_ptr<held_font>> fonts;
};

TEST_F(CharstringFont, PrivateDefaults)
{
    // Left uninitialised on purpose of the check: params() clears it before reading, so each value
    // below was set by the call or is zero.
    qm_type1_data d;
    ASSERT_EQ(params("", &d), 0);
    EXPECT_EQ(d.lenIV, 4);
    EXPECT_EQ(d.subroutineNumberBias, 0u);
    EXPECT_EQ(d.BlueFuzz, 1);
    EXPECT_FLOAT_EQ(d.BlueScale, 0.039625f);
    EXPECT_FLOAT_EQ(d.BlueShift, 7);
    EXPECT_FLOAT_EQ(d.ExpansionFactor, 0.06f);
    EXPECT_EQ(d.BlueValues.count, 0);
    EXPECT_EQ(d.StdHW.count, 0);
    EXPECT_FALSE(d.ForceBold);
    EXPECT_TRUE(d.RndStemUp);
    EXPECT_EQ(d.LanguageGroup, 0);
    EXPECT_EQ(d.WeightVector.count, 0);
}

TEST_F(CharstringFont, PrivateValuesAndTheirLimits)
{
    struct tcase {
        std::string priv;
        int code;
    };
    // The Type 1 format allows 14 numbers in BlueValues, 10 in OtherBlues and 12 in StemSnapH; the
    // rows give 16, 12 and 13 and get limitcheck. StdHW and StdVW hold one number, and a second
    // one is a rangecheck instead. For lenIV a real with a fraction is a rangecheck, while a
    // string is a typecheck.
    const std::vector<tcase> cases = {
        {"/lenIV 256", qm_error_rangecheck},
        {"/lenIV -2", qm_error_rangecheck},
        {"/lenIV 4.5", qm_error_rangecheck},
        {"/lenIV (4)", qm_error_typecheck},
        {"/BlueValues [-20 0 400 420 500 510 600 610 700 710 720 730 740 750 760 770]",
         qm_error_limitcheck},
        {"/OtherBlues [1 2 3 4 5 6 7 8 9 10 11 12]", qm_error_limitcheck},
        {"/StemSnapH [1 2 3 4 5 6 7 8 9 10 11 12 13]", qm_error_limitcheck},
        {"/StdHW [50 60]", qm_error_rangecheck},
        {"/StdVW [50 60]", qm_error_rangecheck},
        {"/BlueFuzz 2000", qm_error_rangecheck},
        {"/ForceBold 1", qm_error_typecheck},
        {"/BlueValues [0 /a]", qm_error_typecheck},
    };
    for (const tcase &t : cases) {
        qm_type1_data d;
        EXPECT_EQ(params(t.priv, &d), t.code) << t.priv;
    }
}

TEST_F(CharstringFont, PrivateValuesStored)
{
    qm_type1_data d;
    // A real without a fraction, 4.0, passes as an integer. WeightVector goes in the font
    // dictionary itself, not in Private, hence the third argument.
    ASSERT_EQ(params("/lenIV 4.0 /LanguageGroup 2 /StdHW [50] /StemSnapV [60 70] /ForceBold true "
                     "/subroutineNumberBias 107",
                     &d, "/WeightVector [0.25 0.75]"),
              0);
    EXPECT_EQ(d.lenIV, 4);
    EXPECT_EQ(d.LanguageGroup, 0) << "values above 1 become 0";
    EXPECT_EQ(d.StdHW.count, 1);
    EXPECT_FLOAT_EQ(d.StdHW.values[0], 50);
    EXPECT_EQ(d.StemSnapV.count, 2);
    EXPECT_TRUE(d.ForceBold);
    EXPECT_EQ(d.subroutineNumberBias, 107u);
    EXPECT_EQ(d.WeightVector.count, 2);
    EXPECT_FLOAT_EQ(d.WeightVector.values[1], 0.75f);
    // -1 is the lowest lenIV accepted, and it means that the charstrings are not encrypted.
    ASSERT_EQ(params("/LanguageGroup 1 /lenIV -1", &d), 0);
    EXPECT_EQ(d.LanguageGroup, 1);
    EXPECT_EQ(d.lenIV, -1);
}

TEST_F(CharstringFont, BlueScaleIsCappedByTheTallestZone)
{
    qm_type1_data d;
    // BlueScale times the height of the tallest zone must not exceed 1. The zone from 0 to 500
    // lowers the default to 1/500 = 0.002.
    ASSERT_EQ(params("/BlueValues [0 500]", &d), 0);
    EXPECT_FLOAT_EQ(d.BlueScale, 0.002f);
    // Family zones count too: -300 to -100 is 200 high, so the given 0.01 is cut to 1/200 = 0.005,
    // although the BlueValues zone is just 10 high.
    ASSERT_EQ(params("/BlueValues [0 10] /FamilyOtherBlues [-300 -100] /BlueScale 0.01", &d), 0);
    EXPECT_FLOAT_EQ(d.BlueScale, 0.005f);
    ASSERT_EQ(params("/BlueValues [0 10]", &d), 0);
    EXPECT_FLOAT_EQ(d.BlueScale, 0.039625f) << "10 x 0.039625 is below 1";
}

TEST_F(CharstringFont, FontRefs)
{
    struct tcase {
        std::string font;
        int code;
    };
    // A missing Private, or one that is no dictionary, makes the font invalid, while wrong types
    // inside it, or a font that is no dictionary, are a typecheck. An executable Subrs array is
    // accepted like a literal one.
    const std::vector<tcase> cases = {
        {"<< >>", qm_error_invalidfont},
        {"<< /Private 5 >>", qm_error_invalidfont},
        {"<< /Private << /Subrs 5 >> >>", qm_error_typecheck},
        {"<< /Private << /OtherSubrs (x) >> >>", qm_error_typecheck},
        {"<< /Private << /Subrs [(a)] cvx /OtherSubrs [] >> >>", 0},
        {"[ /Private ]", qm_error_typecheck},
    };
    for (const tcase &t : cases) {
        ref font = value(t.font);
        charstring_font_refs_t refs;
        EXPECT_EQ(charstring_font_get_refs(&font, &refs), t.code) << t.font;
    }
    ref font = value("<< /Private << >> >>");
    charstring_font_refs_t refs;
    ASSERT_EQ(charstring_font_get_refs(&font, &refs), 0);
    // Absent arrays come back as refs to empty arrays, so callers can take the size without
    // testing for null first.
    EXPECT_EQ(r_size(refs.Subrs), 0u);
    EXPECT_EQ(r_size(refs.OtherSubrs), 0u);
    EXPECT_EQ(r_size(refs.GlobalSubrs), 0u);
}

TEST_F(CharstringFont, SubroutineData)
{
    // Index 0 is a string, index 1 exists but holds a number, and 2 and -1 lie outside the array;
    // the two kinds of failure have different errors.
    ref subrs = value("[ (ab) 5 ]");
    qm_glyph_data_t gd;
    ASSERT_EQ(charstring_subr_data(h.memory(), &subrs, 0, &gd), 0);
    EXPECT_EQ(gd.bits.size, 2u);
    EXPECT_EQ(std::memcmp(gd.bits.data, "ab", 2), 0);
    EXPECT_EQ(charstring_subr_data(h.memory(), &subrs, 1, &gd), qm_error_typecheck);
    EXPECT_EQ(charstring_subr_data(h.memory(), &subrs, 2, &gd), qm_error_rangecheck);
    EXPECT_EQ(charstring_subr_data(h.memory(), &subrs, -1, &gd), qm_error_rangecheck);
}

// A font record over the test instance's memory.
struct Type1Record : qm_font_type1 {};

TEST_F(CharstringFont, ProcedureNotdefIsAnEmptyGlyphInFontType1Only)
{
    ref cstrings =
        value("<< /.notdef {pop 0 0 setcharwidth} /a (xyz) /b {pop 1 0 setcharwidth} >>");
    ref notdef = value("/.notdef");
    ref a = value("/a");
    ref b = value("/b");
    ref c = value("/c");
    // Covers both forms of charstring: with lenIV 4 there are four lead bytes ahead of the code,
    // with -1 there are none.
    for (int lenIV : {4, -1}) {
        Type1Record font{};
        font.memory = h.memory();
        font.FontType = 1;
        font.data.lenIV = lenIV;
        font.data.interpret = qm_type1_interpret;
        qm_glyph_data_t gd;
        ASSERT_EQ(charstring_dict_data(&font, &cstrings, &notdef, &gd), 0);
        // The substituted glyph has four bytes of code, so the sizes are 4 + 4 = 8 and 4.
        EXPECT_EQ(gd.bits.size, uint(lenIV < 0 ? 4 : lenIV + 4));
        // Run: an empty glyph of width 0.
        qm_imager_state is{};
        is.memory = h.memory();
        is.ctm.xx = is.ctm.yy = 1;
        qx_path path;
        // The path gathers a bounding box only, which is enough for a glyph that draws nothing.
        qx_path_init_bbox_accumulator(&path);
        qm_type1_state *st = new qm_type1_state();
        qm_type1_interp_init(st, &is, &path, nullptr, nullptr, true, 0, &font);
        int index = 0;
        // The interpreter stops with 1 once side bearing and width are known, which is when the
        // metrics can be read.
        EXPECT_EQ(qm_type1_interpret(st, &gd, &index), 1) << lenIV;
        double sbw[4];
        type1_cis_get_metrics(st, sbw);
        EXPECT_EQ(sbw[2], 0);
        // Null glyph data resumes the same charstring where it stopped; 0 means that it has ended.
        EXPECT_EQ(qm_type1_interpret(st, nullptr, &index), 0) << lenIV;
        // Release comes before delete, while the state is still valid.
        qm_type1_release(st);
        delete st;
        // gd is used again for /a below, so the substituted data is freed before it is
        // overwritten.
        qm_glyph_data_free(&gd, "test");
        ASSERT_EQ(charstring_dict_data(&font, &cstrings, &a, &gd), 0);
        EXPECT_EQ(gd.bits.size, 3u);
        // The substitution is for .notdef alone: a procedure under another name stays a typecheck
        // in FontType 1.
        EXPECT_EQ(charstring_dict_data(&font, &cstrings, &b, &gd), qm_error_typecheck);
        EXPECT_EQ(charstring_dict_data(&font, &cstrings, &c, &gd), qm_error_undefined);
        // The same .notdef entry in a font of another type is refused as well.
        font.FontType = 4;
        EXPECT_EQ(charstring_dict_data(&font, &cstrings, &notdef, &gd), qm_error_typecheck);
    }
}

TEST_F(CharstringFont, SeacNamesComeFromStandardEncoding)
{
    ref name;
    ASSERT_EQ(charstring_seac_name(h.memory(), 65, &name), 0);
    EXPECT_EQ(h.text(name), "/A");
    ASSERT_EQ(charstring_seac_name(h.memory(), 194, &name), 0);
    EXPECT_EQ(h.text(name), "/acute");
    // 1 and 128 are codes without a glyph in StandardEncoding; -1 and 256 lie outside its 256
    // entries.
    for (int code : {1, 128, -1, 256})
        EXPECT_EQ(charstring_seac_name(h.memory(), code, &name), qm_error_rangecheck) << code;
}

TEST_F(CharstringFont, PushAndPop)
{
    h.clear_stack();
    // A fixed has 8 fraction bits, so 256 is 1.0 and 512 is 2.0. The values are pushed last to
    // first, which leaves values[0] on top to be popped first.
    const fixed values[2] = {256, 512};
    ASSERT_EQ(z1_push(h.ctx(), values, 2), 0);
    EXPECT_EQ(h.stack_text(), "2.0 1.0") << "1.0 on top";
    fixed v = 0;
    ASSERT_EQ(z1_pop(h.ctx(), &v), 0);
    EXPECT_EQ(v, 256);
    h.clear_stack();
    ASSERT_EQ(h.run("3.5 7 /x"), 0);
    // The refused name stays on the stack, so the test has to pop it before it reaches the 7.
    EXPECT_EQ(z1_pop(h.ctx(), &v), qm_error_typecheck);
    ASSERT_EQ(h.run("pop"), 0);
    ASSERT_EQ(z1_pop(h.ctx(), &v), 0);
    EXPECT_EQ(v, 7 * 256);
    ASSERT_EQ(z1_pop(h.ctx(), &v), 0);
    // 3.5 x 256 = 896.
    EXPECT_EQ(v, 896);
    EXPECT_EQ(z1_pop(h.ctx(), &v), qm_error_stackunderflow);
}

TEST_F(CharstringFont, Metrics)
{
    struct tcase {
        std::string entry;
        int code;
        double sbw[4];
    };
    // The result tells what the entry supplied: 1 for a width alone, 2 for side bearing and width.
    // With 1 the first two values stay as the caller set them, here -1 and -2. Two numbers are the
    // x parts, with y set to 0; four are the side bearing x y and then the width x y.
    const std::vector<tcase> cases = {
        {"500", 1, {-1, -2, 500, 0}},           {"500.5", 1, {-1, -2, 500.5, 0}},
        {"[10 500]", 2, {10, 0, 500, 0}},       {"[10 20 500 5]", 2, {10, 20, 500, 5}},
        {"[1 2 3]", qm_error_rangecheck, {}},   {"[1 /x]", qm_error_typecheck, {}},
        {"(x)", qm_error_typecheck, {}},        {"[10 500] noaccess", qm_error_invalidaccess, {}},
        {"{10 500} cvlit", 2, {10, 0, 500, 0}},
    };
    ref a = value("/a");
    for (const tcase &t : cases) {
        ref font = value("<< /Metrics << /a " + t.entry + " >> >>");
        // Distinct starting values make it visible which of the four the call wrote.
        double sbw[4] = {-1, -2, -3, -4};
        EXPECT_EQ(zchar_get_metrics(dict_font(font), &a, sbw), t.code) << t.entry;
        // The values count only when an override was found; the error rows leave t.sbw empty.
        if (t.code > 0) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(sbw[i], t.sbw[i]) << t.entry << " " << i;
        }
    }
    ref b = value("/b");
    ref font = value("<< /Metrics << /a 500 >> >>");
    double sbw[4];
    // 0 means that there is no override, whether the glyph or the whole Metrics dictionary is
    // absent, and is not an error.
    EXPECT_EQ(zchar_get_metrics(dict_font(font), &b, sbw), 0) << "no entry";
    font = value("<< >>");
    EXPECT_EQ(zchar_get_metrics(dict_font(font), &a, sbw), 0) << "no Metrics";
    font = value("<< /Metrics 5 >>");
    EXPECT_EQ(zchar_get_metrics(dict_font(font), &a, sbw), qm_error_typecheck);
    // Here the access is taken from the Metrics dictionary, whereas the table above restricts a
    // single entry.
    font = value("<< /Metrics << /a 500 >> noaccess >>");
    EXPECT_EQ(zchar_get_metrics(dict_font(font), &a, sbw), qm_error_invalidaccess);
}

TEST_F(CharstringFont, Metrics2)
{
    ref a = value("/a");
    double wv[4];
    // An array that is not four long counts as no entry, unlike in Metrics, where three numbers
    // are a rangecheck.
    ref font = value("<< /Metrics2 << /a [1 2 3] >> >>");
    EXPECT_EQ(zchar_get_metrics2(dict_font(font), &a, wv), 0) << "ignored";
    font = value("<< /Metrics2 << /a [1 2 3 4] >> >>");
    ASSERT_EQ(zchar_get_metrics2(dict_font(font), &a, wv), 1);
    EXPECT_EQ(wv[0], 1);
    EXPECT_EQ(wv[3], 4);
    // A lone number, which Metrics would take as a width, is a typecheck here.
    font = value("<< /Metrics2 << /a 5 >> >>");
    EXPECT_EQ(zchar_get_metrics2(dict_font(font), &a, wv), qm_error_typecheck);
}

TEST_F(CharstringFont, StrokedFontsGrowTheCacheBox)
{
    struct tcase {
        int paint_type;
        float line_width, miter_limit;
        double grow;
    };
    // The box grows on each side by half the line width times the miter limit: 10 / 2 x 10 = 50. A
    // limit below 1.415 is raised to it, so the row with 1 gives 5 x 1.415 = 7.075. Paint types 1
    // and 2 grow, and 0 does not.
    const tcase cases[] = {
        {2, 10, 10, 50}, {2, 10, 1, 7.075}, {1, 10, 1.415f, 7.075}, {0, 10, 10, 0}};
    for (const tcase &t : cases) {
        double box[4] = {0, -10, 500, 700};
        zchar_grow_cache_box(box, t.paint_type, t.line_width, t.miter_limit);
        EXPECT_NEAR(box[0], -t.grow, 1e-5);
        EXPECT_NEAR(box[1], -10 - t.grow, 1e-5);
        EXPECT_NEAR(box[2], 500 + t.grow, 1e-5);
        EXPECT_NEAR(box[3], 700 + t.grow, 1e-5);
    }
}

// The font type's glyph_info: width 600, vector (7, 8), box.
int outline_info(qm_font *, qm_glyph, const qm_matrix *, int members, qm_glyph_info_t *info)
{
    // Reports just the members that were asked for. Its numbers differ from those in the test's
    // dictionaries, so a result shows whether it came from the outline or from an override.
    info->members = 0;
    if (members & GLYPH_INFO_WIDTH0) {
        info->width[0] = {600, 0};
        info->members |= GLYPH_INFO_WIDTH0;
    }
    if (members & GLYPH_INFO_WIDTH1) {
        info->width[1] = {0, -1000};
        info->members |= GLYPH_INFO_WIDTH1;
    }
    if (members & (GLYPH_INFO_VVECTOR0 | GLYPH_INFO_VVECTOR1)) {
        // One vector field serves both writing modes; the member bits say for which mode it was
        // requested.
        info->v = {7, 8};
        info->members |= members & (GLYPH_INFO_VVECTOR0 | GLYPH_INFO_VVECTOR1);
    }
    if (members & GLYPH_INFO_BBOX) {
        info->bbox = {{0, 0}, {1, 1}};
        info->members |= GLYPH_INFO_BBOX;
    }
    return 0;
}

TEST_F(CharstringFont, GlyphInfoThroughTheOverrides)
{
    ref a = value("/a");
    ref font = value("<< /Metrics << /a 500 >> >>");
    qm_glyph_info_t info{};
    // The last argument is the writing mode. The width comes from Metrics, while the box still has
    // to come from outline_info.
    ASSERT_EQ(z1_glyph_info_generic(dict_font(font), glyph_of(a), nullptr,
                                    GLYPH_INFO_WIDTH0 | GLYPH_INFO_BBOX, &info, outline_info, 0),
              0);
    EXPECT_EQ(info.width[0].x, 500);
    EXPECT_EQ(info.members, GLYPH_INFO_WIDTH0 | GLYPH_INFO_BBOX);
    // Outline widths asked: the outline's own width.
    info = {};
    // With this flag the Metrics entry is passed over, although the dictionary is the same as
    // above.
    ASSERT_EQ(z1_glyph_info_generic(dict_font(font), glyph_of(a), nullptr,
                                    GLYPH_INFO_WIDTH0 | GLYPH_INFO_OUTLINE_WIDTHS, &info,
                                    outline_info, 0),
              0);
    EXPECT_EQ(info.width[0].x, 600);
    EXPECT_EQ(info.members, GLYPH_INFO_WIDTH0 | GLYPH_INFO_OUTLINE_WIDTHS);
    // A side bearing gives the vector.
    font = value("<< /Metrics << /a [10 500] >> >>");
    info = {};
    ASSERT_EQ(z1_glyph_info_generic(dict_font(font), glyph_of(a), nullptr,
                                    GLYPH_INFO_WIDTH0 | GLYPH_INFO_VVECTOR0, &info, outline_info,
                                    0),
              0);
    EXPECT_EQ(info.members, GLYPH_INFO_WIDTH0 | GLYPH_INFO_VVECTOR0);
    // 10 is the side bearing from Metrics; outline_info would have given 7.
    EXPECT_EQ(info.v.x, 10);
    EXPECT_EQ(info.width[0].x, 500);
    // Writing mode 1 through Metrics2.
    font = value("<< /Metrics2 << /a [0 -900 250 880] >> >>");
    info = {};
    // The four numbers are the width 0 -900 and then the vector 250 880. The vector is reported
    // although just the width was requested.
    ASSERT_EQ(z1_glyph_info_generic(dict_font(font), glyph_of(a), nullptr, GLYPH_INFO_WIDTH1, &info,
                                    outline_info, 1),
              0);
    EXPECT_EQ(info.members, GLYPH_INFO_WIDTH1 | GLYPH_INFO_VVECTOR1);
    EXPECT_EQ(info.width[1].y, -900);
    EXPECT_EQ(info.v.x, 250);
    // No width asked: the font type's procedure alone.
    info = {};
    ASSERT_EQ(z1_glyph_info_generic(dict_font(font), glyph_of(a), nullptr, GLYPH_INFO_BBOX, &info,
                                    outline_info, 0),
              0);
    EXPECT_EQ(info.members, GLYPH_INFO_BBOX);
    // A CDevProc: reported, or rangecheck when asked for.
    font = value("<< /CDevProc {} >>");
    info = {};
    // The width is still the outline's 600. The extra member bit tells the caller that a CDevProc
    // exists and has yet to be applied.
    ASSERT_EQ(z1_glyph_info_generic(dict_font(font), glyph_of(a), nullptr, GLYPH_INFO_WIDTH0, &info,
                                    outline_info, 0),
              0);
    EXPECT_EQ(info.members, GLYPH_INFO_WIDTH0 | GLYPH_INFO_CDEVPROC);
    EXPECT_EQ(info.width[0].x, 600);
    // Asking for the result of the CDevProc cannot be met here, and members then holds that one
    // bit in place of the width.
    EXPECT_EQ(z1_glyph_info_generic(dict_font(font), glyph_of(a), nullptr,
                                    GLYPH_INFO_WIDTH0 | GLYPH_INFO_CDEVPROC, &info, outline_info,
                                    0),
              qm_error_rangecheck);
    EXPECT_EQ(info.members, GLYPH_INFO_CDEVPROC);
}

TEST_F(CharstringFont, GlyphEnumeration)
{
    // Five keys of four kinds: names, a non-negative integer, a real and a negative integer.
    ref dict = value("<< /a 1 /b 2 5 3 1.5 4 -1 5 >>");
    ref a = value("/a");
    ref b = value("/b");
    const qm_glyph ga = names_index(the_name_table(h.memory()), &a);
    const qm_glyph gb = names_index(the_name_table(h.memory()), &b);
    std::vector<qm_glyph> got;
    int index = 0;
    // index carries the position between calls and returns to 0 at the end, when g holds no glyph.
    // The guard makes an enumeration that does not end fail the test below instead of hanging it;
    // five entries need at most six calls.
    for (int guard = 0; guard < 10; ++guard) {
        qm_glyph g = 0;
        ASSERT_EQ(zchar_enumerate_glyph(h.memory(), &dict, &index, &g), 0);
        if (index == 0)
            break;
        got.push_back(g);
    }
    EXPECT_EQ(index, 0);
    // Dictionary order is not the order of definition, so both lists are sorted before they are
    // compared.
    std::sort(got.begin(), got.end());
    // Names give their name index, and the integer key 5 becomes the CID glyph qm_min_cid_glyph +
    // 5.
    std::vector<qm_glyph> want = {ga, gb, qm_min_cid_glyph + 5};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "the real key and the negative integer are passed over";
    ref empty = value("<< >>");
    index = 0;
    qm_glyph g = 0;
    ASSERT_EQ(zchar_enumerate_glyph(h.memory(), &empty, &index, &g), 0);
    // An empty dictionary ends on the first call, with success rather than an error.
    EXPECT_EQ(index, 0);
    ref notdict = value("5");
    EXPECT_EQ(zchar_enumerate_glyph(h.memory(), &notdict, &index, &g), qm_error_typecheck);
}

}  // namespace
