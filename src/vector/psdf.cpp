// The PostScript and PDF writer base: path and line-state syntax, colours,
// binary data, strings and the parameter printer.
#include "vector/psdf.h"

#include <cmath>
#include <cstring>
#include <new>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/dcolor.h"
#include "stream/filter_a85e.h"
#include "stream/filter_ahx.h"
#include "stream/filter_cf.h"
#include "stream/filter_psse.h"
#include "stream/stream_print.h"

// Turns path, line-state, colour, string and parameter data into PostScript/PDF text, mostly on
// the stream that qdev_vector_stream returns. Binary data takes a second route: a
// psdf_binary_writer starts at the device's stream, filters are pushed in front of its head, data
// goes in at the head, and closing unwinds the chain to the target. The parameter printer is a
// write-only parameter list whose state remembers whether anything has been printed, which decides
// if the prefix and suffix appear. Failures come back as negative codes, which callers must check
// before going on.
const qm_memory_struct_type_t st_device_psdf = {
    sizeof(qx_device_psdf),  "qx_device_psdf",   nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs, qx_device_finalize, nullptr};

// ---------------------------------------------------------------- vector procedures

int psdf_setlinewidth(qx_device_vector *vdev, double width)
{
    pprintg1(qdev_vector_stream(vdev), "%g w\n", width);
    return 0;
}

int psdf_setlinecap(qx_device_vector *vdev, int cap)
{
    // Values 0 to 2 already match the operand of J. Anything else is mapped into that range, so
    // the operator written is valid and the call still succeeds.
    switch (cap) {
    case 0:
    case 1:
    case 2:
        break;
    case 3:  // triangular: the nearest is round
        cap = 1;
        break;
    default:
        qm_lprintf(vdev->memory, "Unknown line cap enumerator %d, substituting butt\n", cap);
        cap = 0;
    }
    pprintd1(qdev_vector_stream(vdev), "%d J\n", cap);
    return 0;
}

int psdf_setlinejoin(qx_device_vector *vdev, int join)
{
    // Works like the cap mapping: 0 to 2 pass straight to the j operator, and a value with no
    // counterpart is replaced instead of reported as an error.
    switch (join) {
    case 0:
    case 1:
    case 2:
        break;
    case 3:  // none: the nearest is bevel
        join = 2;
        break;
    case 4:  // triangular
        join = 0;
        break;
    default:
        qm_lprintf(vdev->memory, "Unknown line join enumerator %d, substituting miter\n", join);
        join = 0;
    }
    pprintd1(qdev_vector_stream(vdev), "%d j\n", join);
    return 0;
}

int psdf_setmiterlimit(qx_device_vector *vdev, double limit)
{
    pprintg1(qdev_vector_stream(vdev), "%g M\n", limit);
    return 0;
}

int psdf_setdash(qx_device_vector *vdev, const float *pattern, uint count, double offset)
{
    stream *s = qdev_vector_stream(vdev);
    // A pattern of 3 and 2 with offset 0 gives "[ 3 2 ] 0 d". With count 0 the loop writes nothing
    // and "[ ] 0 d" selects a solid line.
    stream_puts(s, "[ ");
    for (uint i = 0; i < count; ++i)
        pprintg1(s, "%g ", pattern[i]);
    pprintg1(s, "] %g d\n", offset);
    return 0;
}

int psdf_setflat(qx_device_vector *vdev, double flatness)
{
    pprintg1(qdev_vector_stream(vdev), "%g i\n", flatness);
    return 0;
}

int psdf_dorect(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1, qx_path_type_t type)
{
    // Goes through the device's procedure table, not straight to psdf_beginpath, so a writer that
    // installs its own beginpath and endpath has them wrapped around the rectangle too.
    int code = vdev->vec_procs->beginpath(vdev, type);
    if (code < 0)
        return code;
    // The re operator takes a corner plus width and height, so the opposite corner is turned into
    // differences. They are taken in fixed point, before conversion to floating point.
    pprintg4(qdev_vector_stream(vdev), "%g %g %g %g re\n", fixed2float(x0), fixed2float(y0),
             fixed2float(x1 - x0), fixed2float(y1 - y0));
    return vdev->vec_procs->endpath(vdev, type);
}

int psdf_beginpath(qx_device_vector *, qx_path_type_t) { return 0; }

int psdf_moveto(qx_device_vector *vdev, double, double, double x, double y, qx_path_type_t)
{
    pprintg2(qdev_vector_stream(vdev), "%g %g m\n", x, y);
    return 0;
}

int psdf_lineto(qx_device_vector *vdev, double, double, double x, double y, qx_path_type_t)
{
    pprintg2(qdev_vector_stream(vdev), "%g %g l\n", x, y);
    return 0;
}

int psdf_curveto(qx_device_vector *vdev, double x0, double y0, double x1, double y1, double x2,
                 double y2, double x3, double y3, qx_path_type_t)
{
    stream *s = qdev_vector_stream(vdev);
    // Picks the shortest operator that draws the same curve. With v the current point serves as
    // first control point, and with y the end point serves as second. This needs x0,y0 to be the
    // current point in the output. When both control points sit on their end points, the curve is
    // a straight line and l is enough.
    const bool first_differs = x1 != x0 || y1 != y0;
    const bool second_differs = x2 != x3 || y2 != y3;
    if (first_differs && second_differs)
        pprintg6(s, "%g %g %g %g %g %g c\n", x1, y1, x2, y2, x3, y3);
    else if (first_differs)
        pprintg4(s, "%g %g %g %g y\n", x1, y1, x2, y2);
    else if (second_differs)
        pprintg4(s, "%g %g %g %g v\n", x2, y2, x3, y3);
    else
        pprintg2(s, "%g %g l\n", x3, y3);
    return 0;
}

int psdf_closepath(qx_device_vector *vdev, double, double, double, double, qx_path_type_t)
{
    stream_puts(qdev_vector_stream(vdev), "h\n");
    return 0;
}

// ---------------------------------------------------------------- colours and numbers

qx_color_index psdf_adjust_color_index(qx_device_vector *, qx_color_index color)
{
    // Every bit set but the lowest stands for every bit set (full ink).
    return color == (qx_no_color_index ^ 1) ? qx_no_color_index : color;
}

int psdf_set_color(qx_device_vector *vdev, const qx_device_color *pdc,
                   const psdf_set_color_commands_t *ppscc)
{
    if (!qx_dc_is_pure(pdc))
        qm_return_error(qm_error_rangecheck);
    stream *s = qdev_vector_stream(vdev);
    const qx_color_index color = psdf_adjust_color_index(vdev, pdc->colors.pure);
    // Extracts one 8-bit component and scales it to 0..1, rounded to three decimals to keep the
    // output short. Byte 128 gives 501.96, rounds to 502 and is written as 0.502; 255 gives
    // exactly 1.
    auto v = [](qx_color_index c, int shift) {
        const int b = (int)((c >> shift) & 0xff);
        return (int)(b * 1000.0 / 255 + 0.5) / 1000.0;
    };
    const char *op;
    switch (vdev->color_info.num_components) {
    case 1:
        pprintg1(s, "%g", v(color, 0));
        op = ppscc != nullptr ? ppscc->setgray : nullptr;
        break;
    case 3: {
        const double r = v(color, 16), g = v(color, 8), b = v(color, 0);
        // Equal components shrink to a single gray operand. This is done only when operator names
        // are supplied: without them the caller writes the operator itself and relies on getting
        // three numbers.
        if (r == g && g == b && ppscc != nullptr) {
            pprintg1(s, "%g", r);
            op = ppscc->setgray;
        } else {
            pprintg3(s, "%g %g %g", r, g, b);
            op = ppscc != nullptr ? ppscc->setrgbcolor : nullptr;
        }
        break;
    }
    case 4: {
        const double c = v(color, 24), m = v(color, 16), y = v(color, 8), k = v(color, 0);
        // Black ink alone is written as gray, which runs the other way: k = 0.2 becomes 0.8. As
        // with RGB, the bare-number form keeps all four components.
        if (c == 0 && m == 0 && y == 0 && ppscc != nullptr) {
            pprintg1(s, "%g", 1 - k);
            op = ppscc->setgray;
        } else {
            pprintg4(s, "%g %g %g %g", c, m, y, k);
            op = ppscc != nullptr ? ppscc->setcmykcolor : nullptr;
        }
        break;
    }
    default:
        // Reached before anything has been written, so an unsupported component count leaves the
        // stream untouched.
        qm_return_error(qm_error_rangecheck);
    }
    if (op != nullptr)
        pprints1(s, " %s\n", op);
    return 0;
}

// Rounds a positive v by scaling it up by radix until it reaches precision, rounding to an integer
// and scaling back. The radix must be greater than 1 or the loop cannot end. Zero and negative
// values come back unrounded, since scaling would never bring them up to a positive precision.
double psdf_round(double v, int precision, int radix)
{
    if (v <= 0)
        return v;
    double mul = 1;
    while (v < precision) {
        v *= radix;
        mul *= radix;
    }
    // With v = 0.1234, precision 100 and radix 10, the loop stops at 123.4 with mul 1000, and the
    // result is 0.123. A value already at or above precision is rounded to a whole number.
    return (int)(v + 0.5) / mul;
}

// ---------------------------------------------------------------- binary data

int psdf_begin_binary(qx_device_psdf *pdev, psdf_binary_writer *pbw)
{
    qm_memory_t *mem = pdev->v_memory;
    pbw->memory = mem;
    pbw->target = pdev->strm;
    pbw->dev = pdev;
    // The head starts out equal to the target. If binary output is allowed it stays so, and data
    // is written directly until a filter is pushed.
    pbw->strm = pdev->strm;
    if (!pdev->binary_ok) {
        stream_state *ss =
            s_alloc_state(mem, s_A85E_template.stype, "psdf_begin_binary(stream_state)");
        if (ss == nullptr)
            qm_return_error(qm_error_VMerror);
        return psdf_encode_binary(pbw, &s_A85E_template, ss);
    }
    return 0;
}

int psdf_encode_binary(psdf_binary_writer *pbw, const stream_template *templat, stream_state *ss)
{
    // On success pbw->strm is the new filter and the chain takes over ss. On failure ss is freed
    // here, so the caller must not free it or use it again.
    if (s_add_filter(&pbw->strm, templat, ss, pbw->memory) == nullptr) {
        if (ss != nullptr)
            qm_free_object(pbw->memory, ss, "psdf_encode_binary");
        qm_return_error(qm_error_VMerror);
    }
    return 0;
}

int psdf_CFE_binary(psdf_binary_writer *pbw, int w, int, bool invert)
{
    qm_memory_t *mem = pbw->memory;
    stream_CFE_state *st = reinterpret_cast<stream_CFE_state *>(
        s_alloc_state(mem, s_CFE_template.stype, "psdf_CFE_binary"));
    if (st == nullptr)
        qm_return_error(qm_error_VMerror);
    // Defaults go in first, because the assignments below override some of them.
    s_CFE_set_defaults(&st->cf.common);
    // A negative K selects pure two-dimensional (Group 4) coding. Rows of 0 leaves the height
    // unspecified, which is why the height argument is ignored.
    st->cf.K = -1;
    st->cf.Columns = w;
    st->cf.Rows = 0;
    st->cf.BlackIs1 = !invert;
    // The end-of-block code is dropped only when the current head is the ASCII85 encoder, so this
    // must be read before the fax filter is pushed and becomes the head itself.
    st->cf.EndOfBlock = pbw->strm->state->templat != &s_A85E_template;
    return psdf_encode_binary(pbw, &s_CFE_template, &st->cf.common);
}

int psdf_DCT_filter(qm_param_list *plist, stream_DCT_state *ss, int Columns, int Rows, int Colors,
                    psdf_binary_writer *pbw)
{
    qm_memory_t *mem = ss->common.memory;
    // Rows, Columns and Colors in front of the image dictionary's entries.
    qm_c_param_list *rcc = qm_c_param_list_alloc(mem, "psdf_DCT_filter");
    if (rcc == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_c_param_list_write(rcc, mem);
    int code;
    if ((code = param_write_int(rcc, "Rows", &Rows)) < 0 ||
        (code = param_write_int(rcc, "Columns", &Columns)) < 0 ||
        (code = param_write_int(rcc, "Colors", &Colors)) < 0) {
        qm_c_param_list_release(rcc);
        qm_free_object(mem, rcc, "psdf_DCT_filter");
        return code;
    }
    // The list is filled in write mode and must be switched to reading before the encoder setup
    // queries it. The target makes plist the fallback for keys other than the three written here.
    qm_c_param_list_read(rcc);
    qm_c_param_list_set_target(rcc, plist);
    code = qx_DCTE_setup(ss, mem, rcc);
    // The temporary list is needed only during setup, so it is released before the result is
    // checked and neither outcome leaks it.
    qm_c_param_list_release(rcc);
    qm_free_object(mem, rcc, "psdf_DCT_filter");
    if (code < 0)
        return code;
    if (pbw != nullptr)
        return psdf_encode_binary(pbw, ss->common.templat, &ss->common);
    return 0;
}

int psdf_end_binary(psdf_binary_writer *pbw)
{
    // Closing makes each filter flush what it still holds, so the encoded data is incomplete until
    // this has run. The target itself stays open for further output.
    if (s_close_filters(&pbw->strm, pbw->target) < 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

// ---------------------------------------------------------------- strings

void s_write_ps_string(stream *s, const byte *str, uint size, int print_ok)
{
    // With binary allowed, bytes go out raw apart from the delimiters, the backslash and line
    // ends. CR and LF are escaped because a PostScript or PDF reader turns a raw CR or CR LF
    // inside a string into LF.
    if (print_ok & PRINT_BINARY_OK) {
        sputc(s, '(');
        for (uint i = 0; i < size; ++i) {
            const byte c = str[i];
            switch (c) {
            case '\n':
                stream_puts(s, "\\n");
                break;
            case '\r':
                stream_puts(s, "\\r");
                break;
            case '(':
            case ')':
            case '\\':
                sputc(s, '\\');
                sputc(s, c);
                break;
            default:
                sputc(s, c);
            }
        }
        sputc(s, ')');
        return;
    }
    // Counts the extra characters the escaped form would need: 3 for an octal escape such as \000,
    // 1 for a two-character escape such as \n. Zero is tested first because strchr would otherwise
    // match its own terminator.
    uint added = 0;
    for (uint i = 0; i < size; ++i) {
        const byte c = str[i];
        if (c == 0 || c > 126)
            added += 3;
        else if (std::strchr("()\\\n\r\t\b\f", c) != nullptr)
            added += 1;
        else if (c < 32)
            added += 3;
    }
    byte buf[100];
    // Stream cursors point one byte before the next one to handle, and the limit is the last byte
    // itself; hence the -1 here and in the write cursors below.
    stream_cursor_read r{str - 1, str + size - 1};
    stream_state st;
    std::memset(&st, 0, sizeof st);
    const stream_template *templat;
    // Hex adds one extra character per byte, so the escaped form wins only when it adds fewer than
    // size. The bytes 61 62 00 00 add 6 against 4 and go out as hex. An empty string also takes
    // the hex branch, unless PRINT_HEX_NOT_OK is set.
    if (added < size || (print_ok & PRINT_HEX_NOT_OK)) {
        sputc(s, '(');
        templat = &s_PSSE_template;
        st.templat = templat;
        stream_state *pst = &st;
        for (;;) {
            stream_cursor_write w{buf - 1, buf + sizeof buf - 1};
            const int status = templat->process(pst, &r, &w, true);
            stream_write(s, buf, (uint)(w.ptr + 1 - buf));
            // Status 1 means the 100-byte buffer filled up. The read cursor keeps its place, so
            // the next pass continues with a fresh buffer. The closing parenthesis is left to the
            // encoder, which is told that this is the last input.
            if (status != 1)
                break;
        }
        return;
    }
    sputc(s, '<');
    stream_AXE_state ast;
    std::memset(static_cast<void *>(&ast), 0, sizeof ast);
    ast.common.templat = &s_AXE_template;
    s_AXE_init(&ast.common);
    // Makes the encoder finish with the '>' that closes the '<' written above.
    ast.EndOfData = true;
    for (;;) {
        stream_cursor_write w{buf - 1, buf + sizeof buf - 1};
        const int status = s_AXE_process(&ast.common, &r, &w, true);
        stream_write(s, buf, (uint)(w.ptr + 1 - buf));
        if (status != 1)
            break;
    }
}

int s_alloc_position_stream(stream **ps, qm_memory_t *mem)
{
    stream *s = s_alloc(mem, "s_alloc_position_stream");
    if (s == nullptr)
        qm_return_error(qm_error_VMerror);
    swrite_position_only(s);
    *ps = s;
    return 0;
}

// ---------------------------------------------------------------- parameter printer

const printer_param_list_options param_printer_params_default = {nullptr, nullptr, nullptr, "\n",
                                                                 0};

namespace {

int param_print_typed(qm_param_list *plist, qm_param_name key, qm_param_typed_value *pvalue)
{
    printer_param_list_t *prlist = static_cast<printer_param_list_t *>(plist);
    stream *s = prlist->strm;
    // Types are checked before any output, so a rejected value leaves neither a stray key nor a
    // prefix behind, and does not count as printed.
    switch (pvalue->type) {
    case qm_param_type_null:
    case qm_param_type_bool:
    case qm_param_type_int:
    case qm_param_type_long:
    case qm_param_type_float:
    case qm_param_type_string:
    case qm_param_type_name:
    case qm_param_type_int_array:
    case qm_param_type_float_array:
        break;
    default:
        qm_return_error(qm_error_typecheck);
    }
    if (!prlist->any) {
        if (prlist->params.prefix != nullptr)
            stream_puts(s, prlist->params.prefix);
        prlist->any = true;
    }
    if (prlist->params.item_prefix != nullptr)
        stream_puts(s, prlist->params.item_prefix);
    pprints1(s, "/%s", key);
    const qm_param_value &v = pvalue->value;
    switch (pvalue->type) {
    case qm_param_type_null:
        stream_puts(s, " null");
        break;
    case qm_param_type_bool:
        stream_puts(s, v.b ? " true" : " false");
        break;
    case qm_param_type_int:
        pprintd1(s, " %d", v.i);
        break;
    case qm_param_type_long:
        pprintld1(s, " %ld", v.l);
        break;
    case qm_param_type_float:
        pprintg1(s, " %g", v.f);
        break;
    case qm_param_type_string:
        // No space is needed after the key, since '(' or '<' already ends the name. The same holds
        // for the '/' and '[' of the cases below.
        s_write_ps_string(s, v.s.data, v.s.size, prlist->params.print_ok);
        break;
    case qm_param_type_name:
        sputc(s, '/');
        stream_write(s, v.n.data, v.n.size);
        break;
    case qm_param_type_int_array:
        sputc(s, '[');
        for (unsigned i = 0; i < v.ia.size; ++i)
            pprintd1(s, v.ia.size >= 11 ? "%d\n" : "%d ", v.ia.data[i]);
        sputc(s, ']');
        break;
    case qm_param_type_float_array:
        sputc(s, '[');
        for (unsigned i = 0; i < v.fa.size; ++i)
            pprintg1(s, v.fa.size >= 11 ? "%g\n" : "%g ", v.fa.data[i]);
        sputc(s, ']');
        break;
    }
    if (prlist->params.item_suffix != nullptr)
        stream_puts(s, prlist->params.item_suffix);
    return 0;
}

int param_print_begin_collection(qm_param_list *, qm_param_name, qm_param_dict *, int)
{
    // Collections cannot be printed.
    qm_return_error(qm_error_typecheck);
}
int param_print_end_collection(qm_param_list *, qm_param_name, qm_param_dict *) { return 0; }
// Returning 1 ends an enumeration at once: what has been printed cannot be read back.
int param_print_no_next_key(qm_param_list *, qm_param_enumerator *, qm_param_string *) { return 1; }
int param_print_get_policy(qm_param_list *, qm_param_name) { return qm_param_policy_signal_error; }
int param_print_signal_error(qm_param_list *, qm_param_name, int code) { return code; }
int param_print_commit(qm_param_list *) { return 0; }

const qm_param_list_procs printer_param_list_procs = {
    param_print_typed,       param_print_begin_collection, param_print_end_collection,
    param_print_no_next_key, qm_param_request_default,     qm_param_requested_default,
    param_print_get_policy,  param_print_signal_error,     param_print_commit};

}  // namespace

int s_init_param_printer(printer_param_list_t *prlist, const printer_param_list_options *ppp,
                         stream *s)
{
    qm_param_list_init(prlist, &printer_param_list_procs, nullptr);
    prlist->strm = s;
    // Copies the option record but not the strings it points to, so those must outlive the
    // printer.
    prlist->params = *ppp;
    prlist->any = false;
    return 0;
}

int s_alloc_param_printer(qm_param_list **pplist, const printer_param_list_options *ppp, stream *s,
                          qm_memory_t *mem)
{
    // Without a place to store the list, nothing is allocated and the call counts as a success.
    if (pplist == nullptr)
        return 0;
    printer_param_list_t *prlist = reinterpret_cast<printer_param_list_t *>(
        qm_alloc_bytes(mem, sizeof(printer_param_list_t), "s_alloc_param_printer"));
    if (prlist == nullptr)
        qm_return_error(qm_error_VMerror);
    // The allocation yields raw bytes, so the object has to be constructed in place before its
    // fields are set.
    new (prlist) printer_param_list_t();
    s_init_param_printer(prlist, ppp, s);
    // Must follow s_init_param_printer, which passes a null memory to the list.
    // s_free_param_printer later frees through this field.
    prlist->memory = mem;
    *pplist = prlist;
    return 0;
}

void s_release_param_printer(printer_param_list_t *prlist)
{
    // The suffix pairs with the prefix: a printer that received no parameter writes neither. The
    // any flag is not cleared, so a second release would write the suffix again.
    if (prlist != nullptr && prlist->any && prlist->params.suffix != nullptr)
        stream_puts(prlist->strm, prlist->params.suffix);
}

void s_free_param_printer(qm_param_list *plist)
{
    if (plist == nullptr)
        return;
    printer_param_list_t *prlist = static_cast<printer_param_list_t *>(plist);
    // Has to come before the free, because it reads the record to write the suffix. The stream
    // must therefore still be open at this point.
    s_release_param_printer(prlist);
    qm_free_object(prlist->memory, prlist, "s_free_param_printer");
}

// ---------------------------------------------------------------- device procedures

int psdf_get_bits(qx_device *dev, int, byte *, byte **)
{
    // The message only explains a likely cause to the user; the call fails whatever the alpha
    // setting is.
    if (dev->procs.get_alpha_bits(dev, QX_GO_GRAPHICS) > 1)
        errprintf(dev->memory, "Can't set GraphicsAlphaBits > 1 with a vector device %s.\n",
                  dev->dname);
    qm_return_error(qm_error_unregistered);
}

int psdf_get_bits_rectangle(qx_device *, const qm_int_rect *, qx_get_bits_params *, qm_int_rect **)
{
    qm_return_error(qm_error_unregistered);
}

int psdf_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                           qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev)
{
    // Handing back dev itself means no new device is created, and drawing continues on the same
    // writer.
    if (pcte->type->comp_id == QX_COMPOSITOR_OVERPRINT) {
        *pcdev = dev;
        return 0;
    }
    return qx_default_create_compositor(dev, pcdev, pcte, pis, memory, cdev);
}
