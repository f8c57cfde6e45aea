// The writer base: the string writer's choice of literal or hexadecimal
// form, rounding, the parameter printer, colours and curves as the vector
// procedures write them, and the vector base's stroke checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/errors.h"
#include "device/dcolor.h"
#include "stream/stream_print.h"
#include "vector/psdf.h"

namespace {

// A string stream over a buffer; text() is what was written.
struct Out {
    // Must outlive the stream, which writes straight into it. As s points into its own object, an
    // Out must not be copied: the copy's stream would still write to the first buffer.
    byte buf[2000];
    stream s;
    Out()
    {
        s_init(&s, nullptr);
        swrite_string(&s, buf, sizeof buf);
    }
    // The length comes from the stream position because nothing puts a terminating zero after the
    // output.
    std::string text() { return std::string(reinterpret_cast<char *>(buf), (size_t)stell(&s)); }
};

// The length is passed along with the pointer, so bytes above 0x7F or a zero byte are ordinary
// input.
std::string ps_string(const std::string &bytes, int options)
{
    Out o;
    s_write_ps_string(&o.s, reinterpret_cast<const byte *>(bytes.data()), (uint)bytes.size(),
                      options);
    return o.text();
}

// Hexadecimal costs one extra character a byte, a backslash escape one and an octal escape three.
// "a(b" has 1 extra against 3 and stays literal; three high bytes have 9 against 3. The empty
// string ties at 0, and the tie goes to hexadecimal unless that form is ruled out.
TEST(PsdfStrings, LiteralOrHexadecimalByCost)
{
    EXPECT_EQ(ps_string("a(b", 0), "(a\\(b)") << "one extra character: literal";
    EXPECT_EQ(ps_string("\xf0\xf1\xf2", 0), "<F0F1F2>") << "an extra 9: hexadecimal";
    EXPECT_EQ(ps_string("\xf0\xf1\xf2", PRINT_HEX_NOT_OK), "(\\360\\361\\362)");
    EXPECT_EQ(ps_string("", 0), "<>");
    EXPECT_EQ(ps_string("", PRINT_HEX_NOT_OK), "()");
    // Binary output lets 0xFF through as it is, but the newline and the parenthesis are still
    // escaped.
    EXPECT_EQ(ps_string("x\ny)\xff", PRINT_BINARY_OK), "(x\\ny\\)\xff)");
}

TEST(PsdfRound, ScalesUpToThePrecision)
{
    // Scaled by 10 three times, 0.123456 becomes 123.456, the first value to reach 100; it is
    // rounded to 123 and scaled back. 123.4 is above 100 from the start and is rounded to a whole
    // number.
    EXPECT_DOUBLE_EQ(psdf_round(0.123456, 100, 10), 0.123);
    EXPECT_DOUBLE_EQ(psdf_round(123.4, 100, 10), 123);
    EXPECT_DOUBLE_EQ(psdf_round(-2.5, 100, 10), -2.5) << "not positive: unchanged";
}

TEST(PsdfParamPrinter, PrintsEachTypeAndBreaksLongArrays)
{
    Out o;
    printer_param_list_t pl;
    s_init_param_printer(&pl, &param_printer_params_default, &o.s);
    const int ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten elements stay on one line and eleven go one to a line. The separator also follows the
    // last element, before the bracket.
    const int eleven[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const qm_param_int_array a10 = {ten, 10, false}, a11 = {eleven, 11, false};
    const bool t = true;
    const float half = 0.5f;
    qm_param_string name;
    param_string_from_string(&name, "DCTEncode");
    EXPECT_EQ(param_write_bool(&pl, "B", &t), 0);
    EXPECT_EQ(param_write_float(&pl, "F", &half), 0);
    EXPECT_EQ(param_write_name(&pl, "N", &name), 0);
    EXPECT_EQ(param_write_int_array(&pl, "Ten", &a10), 0);
    EXPECT_EQ(param_write_int_array(&pl, "Eleven", &a11), 0);
    qm_param_dict dict;
    // Collections are refused with a negative status, and the expected text shows that not even
    // the key D is written.
    EXPECT_LT(param_begin_write_collection(&pl, "D", &dict, qm_param_collection_dict_any), 0);
    s_release_param_printer(&pl);
    EXPECT_EQ(o.text(), "/B true\n/F 0.5\n/N/DCTEncode\n/Ten[1 2 3 4 5 6 7 8 9 10 ]\n"
                        "/Eleven[1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n]\n");
}

// A vector device whose page is started and whose stream is a buffer.
struct VectorDevice {
    Out o;
    qx_device_psdf dev{};
    static int beginpage(qx_device_vector *) { return 0; }
    qx_vector_procs procs{};
    VectorDevice(int ncomp)
    {
        procs.beginpage = beginpage;
        dev.vec_procs = &procs;
        // Marks the page as already begun, so the text holds only what the tested call writes.
        dev.in_page = true;
        dev.strm = &o.s;
        dev.color_info.num_components = ncomp;
        // At scale 1 coordinates come out as they were given.
        dev.scale.x = dev.scale.y = 1;
    }
};

// The index packs 8 bits a component, highest first: 0x336699 is 51, 102 and 153 of 255, printed
// as 0.2 0.4 0.6. With four components 0x000000ff is full black only, which becomes gray 0.
std::string color(int ncomp, qx_color_index index, bool with_ops)
{
    VectorDevice v(ncomp);
    qx_device_color dc;
    color_set_pure(&dc, index);
    const psdf_set_color_commands_t ops = {"g", "rg", "k"};
    EXPECT_EQ(psdf_set_color(&v.dev, &dc, with_ops ? &ops : nullptr), 0);
    return v.o.text();
}

TEST(PsdfColors, ByComponentCount)
{
    EXPECT_EQ(color(1, 0x80, true), "0.502 g\n");
    EXPECT_EQ(color(3, 0x336699, true), "0.2 0.4 0.6 rg\n");
    EXPECT_EQ(color(3, 0x808080, true), "0.502 g\n") << "equal components are gray";
    EXPECT_EQ(color(4, 0x000000ff, true), "0 g\n") << "black alone is gray";
    EXPECT_EQ(color(4, 0x000000ff, false), "0 0 0 1") << "without operators, four values";
    // The no-colour index is reserved, so full ink is tested with its low bit flipped; the
    // component holding that bit still prints as 1.
    EXPECT_EQ(color(4, qx_no_color_index ^ 1, true), "1 1 1 1 k\n") << "full ink";
    // Two components match none of the gray, RGB and CMYK forms, so the colour is refused.
    VectorDevice v(2);
    qx_device_color dc;
    color_set_pure(&dc, 1);
    EXPECT_EQ(psdf_set_color(&v.dev, &dc, nullptr), qm_error_rangecheck);
}

// The curve runs from (0, 0) to (5, 6). A first control point on the start gives v, a second one
// on the end gives y, and each leaves the doubled point out; with both the curve is a straight
// line.
TEST(PsdfCurves, ControlPointsOnTheEndsShortenTheOperator)
{
    struct Case {
        double x1, y1, x2, y2;
        const char *text;
    } cases[] = {{1, 2, 3, 4, "1 2 3 4 5 6 c\n"},
                 {0, 0, 3, 4, "3 4 5 6 v\n"},
                 {1, 2, 5, 6, "1 2 5 6 y\n"},
                 {0, 0, 5, 6, "5 6 l\n"}};
    for (const Case &c : cases) {
        VectorDevice v(3);
        psdf_curveto(&v.dev, 0, 0, c.x1, c.y1, c.x2, c.y2, 5, 6, qx_path_type_stroke);
        EXPECT_EQ(v.o.text(), c.text);
    }
}

TEST(VectorBase, StrokeScalingNeedsAMatrixForUnequalScales)
{
    VectorDevice v(3);
    // Static storage starts zeroed, so the fields not set here are 0.
    static qm_imager_state pis;
    double scale;
    qm_matrix mat;
    pis.ctm.xx = 2, pis.ctm.xy = 0, pis.ctm.yx = 0, pis.ctm.yy = 3;
    EXPECT_EQ(qdev_vector_stroke_scaling(&v.dev, &pis, &scale, &mat), 1);
    // A quarter turn with scale 2 on both axes keeps the pen round, so a single factor is enough
    // and no matrix is needed.
    pis.ctm.xx = 0, pis.ctm.xy = 2, pis.ctm.yx = -2, pis.ctm.yy = 0;
    EXPECT_EQ(qdev_vector_stroke_scaling(&v.dev, &pis, &scale, &mat), 0);
    EXPECT_DOUBLE_EQ(scale, 2);
}

TEST(VectorBase, ADashOfTwelveElementsIsRefused)
{
    VectorDevice v(3);
    static qm_imager_state pis;
    float pattern[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    pis.line_params.dash.pattern = pattern;
    pis.line_params.dash.pattern_size = 12;
    // The stroke then renders through the library's default.
    EXPECT_EQ(qdev_vector_prepare_stroke(&v.dev, &pis, nullptr, nullptr, 1.0), qm_error_limitcheck);
    // The refusal comes before any output, so no half-written stroke settings stay in the stream.
    EXPECT_EQ(v.o.text(), "");
}

// A table that names only its path procedures gets the defaults of the rest:
// logical operations and flatness are accepted and write nothing, no colour
// is the device's own, and rectangles go out through the path procedures.
TEST(VectorBase, ATableGetsTheDefaultsOfTheSlotsItLeavesOut)
{
    VectorDevice v(3);
    // Assigned in place because the device already points at v.procs. Slots not named here are
    // null.
    v.procs = {.beginpage = VectorDevice::beginpage,
               .beginpath = psdf_beginpath,
               .moveto = psdf_moveto,
               .lineto = psdf_lineto,
               .curveto = psdf_curveto,
               .closepath = psdf_closepath,
               .endpath = [](qx_device_vector *, qx_path_type_t) { return 0; }};
    const qx_vector_procs &p = v.procs;
    // Has to come before the direct calls through p: the empty slots are filled in during this
    // call, and p, being a reference, sees them.
    EXPECT_EQ(qdev_vector_update_log_op(&v.dev, 0x100), 0);
    EXPECT_EQ(v.dev.state.log_op, 0x100);
    EXPECT_EQ(p.setflat(&v.dev, 0.5), 0);
    EXPECT_FALSE(p.can_handle_hl_color(&v.dev, nullptr, nullptr));
    EXPECT_EQ(
        p.dorect(&v.dev, int2fixed(1), int2fixed(2), int2fixed(4), int2fixed(6), qx_path_type_fill),
        0);
    EXPECT_EQ(p.dopath, qdev_vector_dopath);
    // The corners follow from (1, 2) to (4, 6) by way of (4, 2), then (1, 6). The stub endpath
    // writes nothing, so no painting operator follows.
    EXPECT_EQ(v.o.text(), "1 2 m\n4 2 l\n4 6 l\n1 6 l\n");
}

}  // namespace
