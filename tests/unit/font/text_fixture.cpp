/*
 * Sets up what a text test draws with and plays the client that the text enumerator steps back to.
 * After SetUp, a test calls make_device and make_font, which fill dev and font, then show. show
 * opens an enumerator and hands it to run, which calls qm_text_process until it returns something
 * other than a request. The stub font draws nothing in its build procedure, so what a rendered
 * glyph looks like comes from glyph_box, glyph_width and the flags at that moment. The render and
 * between counters add up over several shows.
 */
#include "font/text_fixture.h"

#include <cstring>

namespace fonttest {

// The size covers the whole TestFont, build_calls included, because make_font allocates through
// this descriptor and casts the result.
const qm_memory_struct_type_t st_test_font =
    qm_st_simple(sizeof(TestFont), "TestFont", qm_font_finalize);

static qm_glyph test_encode(qm_font *, qm_char chr, int) { return chr; }

static int test_glyph_name(qm_font *, qm_glyph glyph, qm_const_string *pstr)
{
    // Static storage, since the caller is given a pointer into these arrays. The sizes leave out
    // the terminating zero.
    static const char notdef[] = ".notdef";
    static const char name[] = "g";
    pstr->data = reinterpret_cast<const byte *>(glyph == 0 ? notdef : name);
    pstr->size = glyph == 0 ? 7 : 1;
    return 0;
}

static int test_enumerate(qm_font *, int *pindex, int, qm_glyph *pglyph)
{
    // Glyphs 0 .. 3, then the index comes back as 0.
    if (*pindex >= 4) {
        *pindex = 0;
        // *pglyph is left untouched here, so a caller has to check the index for 0 before using
        // the glyph. Index 3 gives glyph 3 and becomes 4; the next call resets it to 0.
        return 0;
    }
    *pglyph = qm_glyph(*pindex);
    ++*pindex;
    return 0;
}

static int test_outline(qm_font *, int, qm_glyph, const qm_matrix *, qx_path *ppath, double sbw[4])
{
    sbw[0] = sbw[1] = 0;
    sbw[2] = 600;
    sbw[3] = 0;
    return qx_path_add_line(ppath, int2fixed(600), 0);
}

static int test_build_char(qm_text_enum_t *, qm_state *, qm_font *font, qm_char, qm_glyph)
{
    static_cast<TestFont *>(font)->build_calls++;
    return 1;
}

const qm_font_procs test_font_procs = [] {
    qm_font_procs p = qm_font_procs_default;
    p.encode_char = test_encode;
    p.glyph_name = test_glyph_name;
    p.enumerate_glyph = test_enumerate;
    p.glyph_outline = test_outline;
    p.build_char = test_build_char;
    p.same_font = qm_base_same_font;
    p.make_font = qm_base_make_font;
    return p;
}();

void TextTest::SetUp()
{
    GstateTest::SetUp();
    // As under the interpreter, a state is saved below the one painting.
    ASSERT_EQ(qm_gsave(pgs), 0);
    dir = qm_font_dir_alloc2(mem, mem);
    ASSERT_NE(dir, nullptr);
}

void TextTest::TearDown()
{
    // font stays null when a test never called make_font. The font goes before the directory it
    // was defined in, and the base fixture is torn down last because mem is still needed here.
    if (font) {
        qm_purge_font(font);
        qm_free_object(mem, font, "TextTest");
    }
    qm_font_dir_free(dir);
    GstateTest::TearDown();
}

void TextTest::make_device(int w, int h, int text_bits, unsigned record)
{
    qx_device_color_info ci = qx_dci_gray(8);
    ci.anti_alias.text_bits = text_bits;
    dev = qmtest::make_recording_device(mem, &log, w, h, ci,
                                        record | qmtest::rec_copy_mono | qmtest::rec_copy_alpha);
    ASSERT_NE(dev, nullptr);
    ASSERT_GE(qm_setdevice_no_erase(pgs, dev), 0);
    qx_device_retain(dev, false);
    set_matrix(1, 0, 0, 1, 0, 0);
    // Exact pixel boxes: a glyph of 640 x 896 units at 1/128 fills 5 x 7 pixels.
    qm_setfilladjust(pgs, 0, 0);
    // Drops whatever installing the device recorded, so drawing() starts with the test's own
    // output.
    log.clear();
}

void TextTest::make_font(double s, int font_type)
{
    font = static_cast<TestFont *>(
        qm_font_base_alloc(mem, &st_test_font, &test_font_procs, dir, "TextTest"));
    ASSERT_NE(font, nullptr);
    font->build_calls = 0;
    font->FontType = font_type;
    // With s = 1/128 the default width of 768 units advances 6 pixels. FontBBox below is fixed at
    // 500 x 700 and does not follow glyph_box.
    font->FontMatrix = {float(s), 0, 0, float(s), 0, 0};
    font->FontBBox[0] = 0;
    font->FontBBox[1] = 0;
    font->FontBBox[2] = 500;
    font->FontBBox[3] = 700;
    ASSERT_EQ(qm_definefont(dir, font), 0);
    ASSERT_EQ(qm_setfont(pgs, font), 0);
}

int TextTest::run(qm_text_enum_t *pte)
{
    // Bounds render and between requests together, so an enumerator that never finishes yields
    // -9999 instead of hanging the test.
    for (int steps = 0; steps < 1000; ++steps) {
        int code = qm_text_process(pte);
        if (code == TEXT_STEP_RENDER) {
            ++renders;
            if (set_width) {
                if (set_cache) {
                    // Order is width x, width y, then the box corners: 768, 0, 0, 0, 640, 896 by
                    // default.
                    const double w[6] = {glyph_width,  0,           glyph_box[0], glyph_box[1],
                                         glyph_box[2], glyph_box[3]};
                    int c = qm_text_setcachedevice(pte, w);
                    if (c < 0)
                        return c;
                } else {
                    const double w[2] = {glyph_width, 0};
                    int c = qm_text_setcharwidth(pte, w);
                    if (c < 0)
                        return c;
                }
            }
            if (paint) {
                int c = qm_moveto(pgs, glyph_box[0], glyph_box[1]);
                if (c >= 0)
                    c = qm_lineto(pgs, glyph_box[2], glyph_box[1]);
                if (c >= 0)
                    c = qm_lineto(pgs, glyph_box[2], glyph_box[3]);
                if (c >= 0)
                    c = qm_lineto(pgs, glyph_box[0], glyph_box[3]);
                if (c >= 0)
                    c = qm_closepath(pgs);
                if (c >= 0)
                    c = qm_fill(pgs);
                if (c < 0)
                    return c;
            }
            continue;
        }
        if (code == TEXT_STEP_CALL_BETWEEN) {
            ++betweens;
            if (between)
                between();
            continue;
        }
        return code;
    }
    return -9999;
}

int TextTest::show(const char *text)
{
    qm_text_enum_t *pte = nullptr;
    // The length comes from strlen, so character code 0, and with it glyph 0, cannot be shown this
    // way.
    int code = qm_show_begin(pgs, reinterpret_cast<const byte *>(text), uint(std::strlen(text)),
                             mem, &pte);
    if (code < 0)
        return code;
    code = run(pte);
    // Released even when run failed, but not when qm_show_begin did.
    qm_text_release(pte, "TextTest");
    return code;
}

std::vector<std::string> TextTest::drawing() const { return log; }

}  // namespace fonttest
