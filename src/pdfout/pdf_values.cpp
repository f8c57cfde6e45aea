// Values in PDF syntax: names, strings and composite values, the compression
// filter of binary writers, Function objects and font boxes.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "pdfout/pdf_device.h"
#include "pdfout/pdf_encrypt.h"
#include "pdfout/pdf_mark.h"
#include "stream/filter_a85e.h"
#include "stream/filter_lzw.h"
#include "stream/filter_pssd.h"
#include "stream/filter_zlib.h"
#include "stream/stream_print.h"

namespace {

stream *cur(qx_device_pdf *pdev) { return pdev->strm; }

// Decodes the body of a literal string (after its "(") as the PostScript
// string decoder reads it; returns the text bytes used, its ")" included.
uint decode_literal(const byte *text, uint size, byte *out, uint *pout_size)
{
    // Each output byte uses up at least one input byte, so a buffer of size bytes is always
    // enough.
    uint n = 0, i = 0;
    int depth = 0;
    while (i < size) {
        byte c = text[i++];
        // A backslash that is the very last byte has nothing to escape and falls through to be
        // copied as itself.
        if (c == '\\' && i < size) {
            c = text[i++];
            switch (c) {
            case 'n':
                out[n++] = '\n';
                break;
            case 'r':
                out[n++] = '\r';
                break;
            case 't':
                out[n++] = '\t';
                break;
            case 'b':
                out[n++] = '\b';
                break;
            case 'f':
                out[n++] = '\f';
                break;
            // An escaped line end continues the string on the next line and yields no byte; CR LF
            // counts as one line end.
            case '\r':
                if (i < size && text[i] == '\n')
                    ++i;
                break;
            case '\n':
                break;
            default:
                // Takes up to three octal digits: \101 gives 65 and \5 gives 5. A larger value
                // keeps its low eight bits, so \777 gives 255.
                if (c >= '0' && c <= '7') {
                    int v = c - '0';
                    for (int k = 0; k < 2 && i < size && text[i] >= '0' && text[i] <= '7'; ++k)
                        v = v * 8 + (text[i++] - '0');
                    out[n++] = (byte)v;
                } else {
                    // Covers escaped parentheses and backslashes; before any other character the
                    // backslash is simply dropped.
                    out[n++] = c;
                }
            }
        } else if (c == '(') {
            ++depth;
            out[n++] = c;
        } else if (c == ')') {
            // Balanced parentheses inside the string are data; only the ")" at depth 0 ends it,
            // and i has already passed that one.
            if (depth == 0)
                break;
            --depth;
            out[n++] = c;
        } else {
            out[n++] = c;
        }
    }
    *pout_size = n;
    return i;
}

// The ps2write form of a literal string: its bytes as hex digits.
int put_hex_string(qx_device_pdf *pdev, const byte *vstr, uint size)
{
    stream *s = cur(pdev);
    qm_memory_t *mem = pdev->pdf_memory;
    // Decoding never lengthens the text, so the token's own size bounds the buffer.
    byte *buf = qm_alloc_bytes(mem, size + 1, "pdf_put_hex_string");
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    uint n = 0;
    decode_literal(vstr + 1, size - 1, buf, &n);
    const bool dsc = pdf_dsc_mode(pdev);
    if (dsc)
        sputc(s, '\n');
    sputc(s, '<');
    int line = 1;
    static const char hex[] = "0123456789ABCDEF";
    for (uint i = 0; i < n; ++i) {
        // Keeps lines within 255 characters in DSC mode. The first line holds "<" and 126 bytes,
        // 253 characters; later ones hold up to 127 bytes, 254 characters, which leaves room for
        // the closing ">".
        if (dsc && line > 252) {
            sputc(s, '\n');
            line = 0;
        }
        sputc(s, (byte)hex[buf[i] >> 4]);
        sputc(s, (byte)hex[buf[i] & 15]);
        line += 2;
    }
    sputc(s, '>');
    if (dsc)
        sputc(s, '\n');
    qm_free_object(mem, buf, "pdf_put_hex_string");
    return 0;
}

// Returns -1 for anything that is not a hex digit, which the caller uses to skip such characters.
int hex_value(byte c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// A string token, literal "(...)" or hexadecimal "<...>", written
// encrypted with the object's key.
int put_encrypted_string(qx_device_pdf *pdev, const byte *vstr, uint size, long object_id)
{
    // The token is decoded first, since it is the string's bytes that are encrypted and not their
    // escaped or hexadecimal spelling.
    qm_memory_t *mem = pdev->pdf_memory;
    byte *buf = qm_alloc_bytes(mem, size + 1, "pdf_encrypt_encoded_string");
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    uint n = 0;
    if (vstr[0] == '(') {
        decode_literal(vstr + 1, size - 1, buf, &n);
    } else {
        int half = -1;
        // Digits are paired across skipped characters: half holds the first digit of a pair, or -1
        // between pairs.
        for (uint i = 1; i < size && vstr[i] != '>'; ++i) {
            const int v = hex_value(vstr[i]);
            if (v < 0)
                continue;  // white space
            if (half < 0) {
                half = v;
            } else {
                buf[n++] = (byte)(half << 4 | v);
                half = -1;
            }
        }
        // An odd final digit is taken as if a 0 followed, as PDF prescribes: <901FA> gives the
        // bytes 90 1F A0.
        if (half >= 0)
            buf[n++] = (byte)(half << 4);
    }
    pdf_encrypt_buffer(pdev, object_id, buf, n);
    // Both token forms leave through the same string writer, which adds new delimiters and
    // escapes; a hexadecimal token need not keep its spelling.
    s_write_ps_string(cur(pdev), buf, n, pdev->binary_ok ? PRINT_BINARY_OK : 0);
    qm_free_object(mem, buf, "pdf_encrypt_encoded_string");
    return 0;
}

// "<<" opens a dictionary and so is excluded, although it begins like a hexadecimal string.
bool is_string_token(const byte *tok, uint size)
{
    return size >= 2 && (tok[0] == '(' || (tok[0] == '<' && tok[1] != '<'));
}

// A composite value with each string in it encrypted: every string of an
// encrypted object is, hexadecimal ones too.
int put_encrypted_composite(qx_device_pdf *pdev, const byte *vstr, uint size, long object_id)
{
    stream *s = cur(pdev);
    // copied marks the end of what has been written so far; everything from there to the next
    // string goes out unchanged.
    const byte *p = vstr, *end = vstr + size, *copied = vstr;
    for (;;) {
        const byte *tok;
        const int code = pdf_scan_token(&p, end, &tok);
        if (code < 0) {
            // Not PostScript text that the scanner can take apart: no
            // string can be told from the rest, so none goes out in clear.
            qm_return_error(qm_error_rangecheck);
        }
        if (code == 0)
            break;
        // For "[1 (ab) 2]" this writes "[1 ", then the encrypted string, and moves copied past
        // ")"; the " 2]" is written after the loop.
        if (is_string_token(tok, (uint)(p - tok))) {
            stream_write(s, copied, (uint)(tok - copied));
            const int ecode = put_encrypted_string(pdev, tok, (uint)(p - tok), object_id);
            if (ecode < 0)
                return ecode;
            copied = p;
        }
    }
    // Writes what follows the last string, or the whole value if it held none.
    stream_write(s, copied, (uint)(end - copied));
    return 0;
}

// Characters before which a line may be broken: the text from this character on starts the next
// line.
bool is_break_char(byte c) { return c == ' ' || c == '(' || c == '/' || c == '[' || c == '{'; }

// A composite value broken into lines of at most 255 characters.
void put_broken_lines(stream *s, const byte *vstr, uint size)
{
    uint line_start = 0;
    uint i = 0;
    while (i < size) {
        if (vstr[i] == '\r' || vstr[i] == '\n') {
            ++i;
            line_start = i;
            continue;
        }
        // The search runs backwards from i and stops short of line_start, so a break always leaves
        // at least one character on the finished line. With a space at offset 250 and no later
        // candidate, 250 characters are written and the space opens the next line; with no
        // candidate at all, 255 are written.
        if (i - line_start >= 255) {
            // Break before the last break character of the line from its
            // second character up to this one, else right here.
            uint brk = i;
            for (uint j = i; j > line_start; --j)
                if (is_break_char(vstr[j])) {
                    brk = j;
                    break;
                }
            stream_write(s, vstr + line_start, brk - line_start);
            sputc(s, '\n');
            line_start = brk;
        }
        ++i;
    }
    stream_write(s, vstr + line_start, size - line_start);
}

}  // namespace

// Writes the name without its leading slash.
void pdf_put_name_chars_1_2(stream *s, const byte *nstr, uint size)
{
    for (uint i = 0; i < size; ++i) {
        const byte c = nstr[i];
        // Tested on its own because PDF names cannot hold a zero byte, not even as a # escape.
        if (c == 0) {
            stream_puts(s, "BnZr");
            continue;
        }
        // Space, control characters, bytes from 127 up, delimiters and "#" itself become # and two
        // hex digits, so "A B" is written as A#20B.
        if (c <= 32 || c >= 127 || std::strchr("#%()/<>[]{}", c) != nullptr) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "#%02x", c);
            stream_puts(s, hex);
        } else {
            sputc(s, c);
        }
    }
}

int pdf_put_name_chars(qx_device_pdf *pdev, const byte *nstr, uint size)
{
    pdf_put_name_chars_1_2(cur(pdev), nstr, size);
    return 0;
}

// nstr must come without the slash, which is added here; a slash inside nstr would be escaped as
// #2f.
int pdf_put_name(qx_device_pdf *pdev, const byte *nstr, uint size)
{
    sputc(cur(pdev), '/');
    return pdf_put_name_chars(pdev, nstr, size);
}

// Takes the string's plain bytes, without delimiters or escapes, unlike pdf_write_value, which
// takes a finished token.
int pdf_put_string(qx_device_pdf *pdev, const byte *str, uint size)
{
    s_write_ps_string(cur(pdev), str, size, pdev->binary_ok ? PRINT_BINARY_OK : 0);
    return 0;
}

// Three forms: with strings encrypted, copied as it stands, or, in DSC mode, on new lines of
// limited length. DSC mode takes precedence over encryption.
int pdf_put_composite(qx_device_pdf *pdev, const byte *vstr, uint size, long object_id)
{
    stream *s = cur(pdev);
    if (pdf_encrypting(pdev, object_id) && !pdf_dsc_mode(pdev))
        return put_encrypted_composite(pdev, vstr, size, object_id);
    if (!pdf_dsc_mode(pdev)) {
        stream_write(s, vstr, size);
        return 0;
    }
    sputc(s, '\n');
    if (size <= 255)
        stream_write(s, vstr, size);
    else
        put_broken_lines(s, vstr, size);
    return 0;
}

// Chooses the form by the first bytes of the value. Names and composites are settled first, then
// strings; numbers, references and everything else are copied unchanged.
int pdf_write_value(qx_device_pdf *pdev, const byte *vstr, uint size, long object_id)
{
    stream *s = cur(pdev);
    if (size > 0 && vstr[0] == '/')
        return pdf_put_name(pdev, vstr + 1, size - 1);
    // A second spelling of a name, wrapped in bytes: three in front and one zero behind are
    // stripped, so a value of 9 bytes carries a name of 5.
    if (size > 3 && vstr[0] == 0 && vstr[1] == 0 && vstr[size - 1] == 0)
        return pdf_put_name(pdev, vstr + 3, size - 4);
    if ((size >= 2 && (vstr[0] == '[' || vstr[0] == '{')) ||
        (size > 2 && vstr[0] == '<' && vstr[1] == '<'))
        return pdf_put_composite(pdev, vstr, size, object_id);
    // Must come before the literal case below, which would write the string unencrypted.
    if (is_string_token(vstr, size) && pdf_encrypting(pdev, object_id) && !pdf_dsc_mode(pdev))
        return put_encrypted_string(pdev, vstr, size, object_id);
    // Only literal strings are turned into hex digits for ForOPDFRead; a hexadecimal token goes on
    // to the plain copy.
    if (size >= 2 && vstr[0] == '(') {
        if (pdev->ForOPDFRead)
            return put_hex_string(pdev, vstr, size);
        stream_write(s, vstr, size);
        return 0;
    }
    stream_write(s, vstr, size);
    return 0;
}

// before and after may be null. The six numbers end with a space, so an operator passed in after
// needs none of its own.
void pdf_put_matrix(qx_device_pdf *pdev, const char *before, const qm_matrix *pmat,
                    const char *after)
{
    stream *s = cur(pdev);
    if (before != nullptr)
        stream_puts(s, before);
    pprintg6(s, "%g %g %g %g %g %g ", pmat->xx, pmat->xy, pmat->yx, pmat->yy, pmat->tx, pmat->ty);
    if (after != nullptr)
        stream_puts(s, after);
}

// Pushes the compressor onto the writer, so data written afterwards pass through it first. The
// version test has to match the one that picks the /Filter name in make_function_object, or
// readers would apply the wrong decoder.
int pdf_flate_binary(qx_device_pdf *pdev, psdf_binary_writer *pbw)
{
    const stream_template *templat = pdev->CompatibilityLevel < 1.3 ? &s_LZWE_template
                                                                    : &s_zlibE_template;
    stream_state *st = s_alloc_state(pdev->pdf_memory, templat->stype, "pdf_write_function");
    if (st == nullptr)
        qm_return_error(qm_error_VMerror);
    if (templat->set_defaults != nullptr)
        templat->set_defaults(st);
    return psdf_encode_binary(pbw, templat, st);
}

// ---------------------------------------------------------------- functions

namespace {

// Accepts every pair: functions add no condition of their own when an equal resource is looked
// for.
int functions_equal(qx_device_pdf *, pdf_resource_t *, pdf_resource_t *) { return 1; }

// Makes the resource's generic object the function's, with its subfunctions.
int make_function_object(qx_device_pdf *pdev, const qm_function_t *pfn, cos_object_t *pco)
{
    qm_function_info info;
    function_get_info(pfn, &info);
    int code = 0;
    // An arrayed-output function has no dictionary of its own; it becomes an array with one
    // function per output. The return skips the parameters, which an array could not hold.
    if (pfn->head.type == function_type_ArrayedOutput) {
        cos_become(pco, &cos_array_procs);
        for (int i = 0; i < info.num_Functions && code >= 0; ++i) {
            cos_value_t v;
            if ((code = pdf_function(pdev, info.Functions[i], &v)) >= 0)
                code = cos_array_add(pco, &v);
        }
        return code;
    }
    if (info.DataSource != nullptr) {
        cos_become(pco, &cos_stream_procs);
        // The data, compressed when longer than 30 bytes.
        psdf_binary_writer writer;
        writer.memory = pdev->pdf_memory;
        writer.dev = pdev;
        // The data of an open aside (page contents written as a
        // substream) pauses while the function's data go to the same file.
        cos_stream_t *outer =
            pdev->aside_depth > 0 ? pdev->aside_stack[pdev->aside_depth - 1].pres->object : nullptr;
        // Two streams cannot write their data to the file at once, so the outer one is closed here
        // and reopened after this function's data are finished.
        if (outer != nullptr && (code = cos_stream_end_data(outer)) < 0)
            return code;
        writer.target = cos_stream_begin_data(pco);
        writer.strm = writer.target;
        // Seven-bit output carries the data in ASCII85, under the compression.
        if (!pdev->binary_ok) {
            // The first filter pushed sits nearest the file. Adding ASCII85 before the compressor
            // means that the data are compressed first and encoded last.
            stream_state *ss = s_alloc_state(pdev->pdf_memory, s_A85E_template.stype,
                                             "pdf_write_function(ASCII85)");
            code = ss == nullptr ? qm_error_here(qm_error_VMerror)
                                 : psdf_encode_binary(&writer, &s_A85E_template, ss);
        }
        if (code >= 0 && info.data_size > 30)
            code = pdf_flate_binary(pdev, &writer);
        byte buf[100];
        // Reads in pieces of at most 100 bytes, so 250 bytes come as 100, 100 and 50. What is
        // written is ptr, which access sets and which need not be buf.
        for (unsigned long pos = 0; code >= 0 && pos < info.data_size;) {
            const unsigned n = (unsigned)std::min<unsigned long>(sizeof buf, info.data_size - pos);
            const byte *ptr;
            code = info.DataSource->access(info.DataSource, pos, n, buf, &ptr);
            if (code >= 0)
                stream_write(writer.strm, ptr, n);
            pos += n;
        }
        // Runs after a failure too: the filters are ended before the object's data, and the outer
        // stream is resumed in any case. The first error is the one reported.
        const int ecode = psdf_end_binary(&writer);
        const int acode = cos_stream_end_data(pco);
        if (outer != nullptr)
            cos_stream_begin_data(outer);
        if (code >= 0)
            code = ecode < 0 ? ecode : acode;
        if (code >= 0) {
            // The same 30-byte limit as for the compressor above; both must change together.
            const char *filter = info.data_size <= 30             ? nullptr
                                 : pdev->CompatibilityLevel < 1.3 ? "/LZWDecode"
                                                                  : "/FlateDecode";
            std::string value = filter == nullptr ? "" : filter;
            // Filters are listed in decoding order, the reverse of the order in which the data
            // passed them. With seven-bit output at level 1.4, 200 bytes give "[/ASCII85Decode
            // /FlateDecode]" and 20 bytes just "/ASCII85Decode".
            if (!pdev->binary_ok)
                value = filter == nullptr ? "/ASCII85Decode" : "[/ASCII85Decode " + value + "]";
            if (!value.empty())
                code = cos_dict_put_string_copy(pco, "/Filter", value.c_str());
        }
    } else {
        cos_become(pco, &cos_dict_procs);
    }
    // Subfunctions are added after the data stream is closed, because each may write data of its
    // own through pdf_function.
    if (code >= 0 && info.Functions != nullptr && info.num_Functions > 0) {
        cos_array_t *pca = cos_array_alloc(pdev, "pdf_function(Functions)");
        if (pca == nullptr)
            code = qm_error_here(qm_error_VMerror);
        for (int i = 0; i < info.num_Functions && code >= 0; ++i) {
            cos_value_t v;
            if ((code = pdf_function(pdev, info.Functions[i], &v)) >= 0)
                code = cos_array_add(pca, &v);
        }
        // Once stored under /Functions the array belongs to the function's object; after an
        // earlier failure it must be freed here.
        if (code >= 0)
            code = cos_dict_put_c_key_object(pco, "/Functions", pca);
        else if (pca != nullptr)
            cos_free(pca, "pdf_function(Functions)");
    }
    // The parameters come last, when the object already has its type as stream or dictionary and
    // can take keys.
    if (code >= 0) {
        cos_param_list_writer_t rlist;
        cos_param_list_writer_init(&rlist, pco, PRINT_BINARY_OK);
        code = function_get_params(pfn, &rlist);
    }
    return code;
}

}  // namespace

// Calls itself through make_function_object for subfunctions, so each of them is a resource that
// other functions can share.
int pdf_function(qx_device_pdf *pdev, const qm_function_t *pfn, cos_value_t *pvalue)
{
    pdf_resource_t *pres;
    int code = pdf_alloc_resource(pdev, resourceFunction, 0, &pres, -1);
    if (code < 0)
        return code;
    if ((code = make_function_object(pdev, pfn, pres->object)) < 0) {
        pdf_forget_resource(pdev, pres, resourceFunction);
        return code;
    }
    // pres may be replaced by an earlier equal function, so the value is made from it only after
    // this call.
    if ((code = pdf_substitute_resource(pdev, &pres, resourceFunction, functions_equal, false)) < 0)
        return code;
    pres->where_used |= pdev->used_mask;
    cos_object_value(pvalue, pres->object);
    return 0;
}

// Writes pfn with its outputs rescaled so that pranges[i] becomes 0 to 1. Null pranges means no
// scaling; otherwise there must be one entry for each of the n outputs, with rmin and rmax
// different, since their distance is a divisor.
int pdf_function_scaled(qx_device_pdf *pdev, const qm_function_t *pfn, const qm_range *pranges,
                        cos_value_t *pvalue)
{
    if (pranges == nullptr)
        return pdf_function(pdev, pfn, pvalue);
    const int n = pfn->params.n;
    qm_range *ranges = reinterpret_cast<qm_range *>(
        qm_alloc_bytes(pdev->pdf_memory, (uint)(n * sizeof(qm_range)), "pdf_function_scaled"));
    if (ranges == nullptr)
        qm_return_error(qm_error_VMerror);
    for (int i = 0; i < n; ++i) {
        const double d = pranges[i].rmax - pranges[i].rmin;
        // Gives the images of 0 and 1 under (y - rmin) / (rmax - rmin). For -100 to 100, d is 200
        // and the pair is 0.5 and 0.505: the step per unit is 0.005, so 100 maps to 0.5 + 0.5 = 1
        // and -100 to 0.
        ranges[i].rmin = (float)(-pranges[i].rmin / d);
        ranges[i].rmax = (float)(ranges[i].rmin + 1 / d);
    }
    qm_function_t *psfn;
    int code = pfn->head.procs.make_scaled(pfn, &psfn, ranges, pdev->pdf_memory);
    if (code >= 0) {
        code = pdf_function(pdev, psfn, pvalue);
        // The scaled copy is only needed while its object is built, and is freed whether or not
        // that succeeded.
        psfn->head.procs.free(psfn, true, pdev->pdf_memory);
    }
    qm_free_object(pdev->pdf_memory, ranges, "pdf_function_scaled");
    return code;
}

// For callers that need an object number to refer to; it may be that of an equal function written
// earlier.
int pdf_write_function(qx_device_pdf *pdev, const qm_function_t *pfn, long *pid)
{
    cos_value_t value;
    const int code = pdf_function(pdev, pfn, &value);
    if (code < 0)
        return code;
    *pid = value.contents.object->id;
    return 0;
}

int pdf_write_font_bbox(qx_device_pdf *pdev, const qm_int_rect *pbox)
{
    // A box without width or height is widened by 1000 on that axis alone: 10 -200 10 800 is
    // written as [10 -200 1010 800], and an all-zero box as [0 0 1000 1000].
    const int x = pbox->q.x + (pbox->p.x == pbox->q.x ? 1000 : 0);
    const int y = pbox->q.y + (pbox->p.y == pbox->q.y ? 1000 : 0);
    pprintd4(cur(pdev), "/FontBBox[%d %d %d %d]", pbox->p.x, pbox->p.y, x, y);
    return 0;
}
