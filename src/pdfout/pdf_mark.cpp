// pdfmark processing: the /pdfmark device parameter's string array parsed
// into operands, the mark found in the table and its handler run. The
// handlers build annotations, outlines, article threads, destinations,
// page labels, document information, viewer settings, forms and named
// objects in the document's cos objects; the close writes what they
// accumulated.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "pdfout/pdf_mark.h"
#include "stream/filter_a85e.h"
#include "stream/filter_lzw.h"
#include "stream/filter_zlib.h"
#include "stream/stream_print.h"

namespace {

// An operand is a byte range with a size and no terminating NUL, so comparisons go through key_eq
// and sscanf works on a copy made by c_text. Operands last only for the handler's call:
// pdfmark_process frees the pairs array and its replacement buffers when the handler returns. What
// must outlive the call has to be copied, as mark_BP does with its form name.
typedef qm_param_string mark_op;

// The six numbers are read in the order xx xy yx yy tx ty. A point maps as x' = xx*x + yx*y + tx
// and y' = xy*x + yy*y + ty, so xx, yx and tx together carry the scale of x, and xy, yy and ty
// that of y.
struct mark_matrix {
    double xx, xy, yx, yy, tx, ty;
};

// Handlers get the operands with any /_objdef pair already taken out; its value arrives as
// objname, which is null when the mark had none or does not take a name. A negative result is an
// error and goes back unchanged to the caller of pdfmark_process.
typedef int (*mark_proc)(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *pctm,
                         const mark_op *objname);

// MARK_NAME lets /_objdef name the object. MARK_ODD_OK marks operands that are a plain list, not
// key-value pairs, so their count may be odd. MARK_KEEP_NAME leaves operand 0 as an object name,
// not replaced by a reference. MARK_NO_REFS turns replacement off altogether and the token check
// off after operand 0. MARK_TRUE_CTM passes the matrix on without the scaling to 72 units per
// inch.
enum : int {
    MARK_NAME = 1,
    MARK_ODD_OK = 2,
    MARK_KEEP_NAME = 4,
    MARK_NO_REFS = 8,
    MARK_TRUE_CTM = 16,
};

const byte *B(const char *s) { return reinterpret_cast<const byte *>(s); }

// The match is exact and case-sensitive, and key includes its leading slash. The sizes are
// compared first, so memcmp stays within the operand.
bool key_eq(const mark_op &op, const char *key)
{
    const size_t n = std::strlen(key);
    return op.size == n && std::memcmp(op.data, key, n) == 0;
}

// The value of key at an even position, or none.
const mark_op *find_key(const mark_op *pairs, uint count, const char *key)
{
    // Testing i + 1 < count keeps a trailing operand without a value from matching: with 5
    // operands, positions 0 and 2 are tested and 4 is not. When a key is given twice, the first
    // one counts.
    for (uint i = 0; i + 1 < count; i += 2)
        if (key_eq(pairs[i], key))
            return &pairs[i + 1];
    return nullptr;
}

// A NUL-terminated copy of an operand, for sscanf; false when too long.
bool c_text(const mark_op &op, char *buf, size_t size)
{
    // The test is >= because the NUL needs a byte too: a buffer of 24 takes at most 23 characters.
    // On false the buffer is left untouched, so callers must not read it.
    if (op.size >= size)
        return false;
    std::memcpy(buf, op.data, op.size);
    buf[op.size] = 0;
    return true;
}

// Reads an operand that must be a whole decimal integer. *pv may already have been written when
// the result is an error, so callers have to go by the return code; page_number resets its page
// for that reason.
int scan_int(const mark_op &op, int *pv)
{
    char buf[24];
    // Twenty characters and the NUL fit in buf, so the result of c_text needs no check here.
    if (op.size > 20)
        qm_return_error(qm_error_limitcheck);
    c_text(op, buf, sizeof buf);
    char tail;
    // The extra %c detects trailing text: "12" converts one item and passes, "12x" converts two
    // and is a rangecheck, and an operand with no number converts none.
    if (std::sscanf(buf, "%d%c", pv, &tail) != 1)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// Text formatted through the stream printer (no exponents, always a point).
struct text_buf {
    // The stream writes straight into data, so the text is complete as soon as it is printed, and
    // its length is the stream position that size() returns. Since s points into its own object, a
    // text_buf must be passed by reference and not copied.
    byte data[256];
    stream s;
    explicit text_buf()
    {
        s_init(&s, nullptr);
        swrite_string(&s, data, sizeof data);
    }
    uint size() { return (uint)stell(&s); }
};

void transform_point(const mark_matrix *m, double x, double y, double *px, double *py)
{
    *px = m->xx * x + m->yx * y + m->tx;
    *py = m->xy * x + m->yy * y + m->ty;
}
// Leaves out the translation, as is right for lengths and radii: moving the origin must not change
// a border's width.
void transform_distance(const mark_matrix *m, double x, double y, double *px, double *py)
{
    *px = m->xx * x + m->yx * y;
    *py = m->xy * x + m->yy * y;
}

// Turns a page operand into a page number counted from 1. next_page is the index of the current
// page counted from 0, so with next_page at 4 a missing operand gives 5, /Next 6 and /Prev 4. Text
// that is neither of these words nor an integer gives 0, which make_dest writes as a null page.
int page_number(qx_device_pdf *pdev, const mark_op *pnstr)
{
    int page = pdev->next_page + 1;
    if (pnstr == nullptr)
        ;
    else if (key_eq(*pnstr, "/Next"))
        ++page;
    else if (key_eq(*pnstr, "/Prev"))
        --page;
    else if (scan_int(*pnstr, &page) < 0)
        page = 0;
    // Records the highest page that a mark has pointed to, which may lie beyond the pages made so
    // far.
    if (page > pdev->max_referred_page)
        pdev->max_referred_page = page;
    return page;
}

// A destination "[page view...]" into buf; the number of keys found, or an error.
int make_dest(qx_device_pdf *pdev, char *buf, size_t size, const char *Page_key,
              const char *View_key, const mark_op *pairs, uint count, bool require_page)
{
    // Either key may be missing. The result counts those found, so 0 tells mark_DOCVIEW that the
    // operands held no destination at all, even though buf has then been filled with a default.
    const mark_op *page_string = find_key(pairs, count, Page_key);
    const mark_op *view_string = find_key(pairs, count, View_key);
    const int present = (page_string != nullptr) + (view_string != nullptr);
    int page = 0;
    // Without either key and without require_page the page stays 0 and page_number is not called,
    // so max_referred_page does not change. mark_DEST sets require_page, so there a missing /Page
    // means the current page.
    if (present || require_page)
        page = page_number(pdev, page_string);
    static const char default_view[] = "[/XYZ null null null]";
    const byte *view = view_string != nullptr ? view_string->data : B(default_view);
    const uint view_size = view_string != nullptr ? view_string->size
                                                  : (uint)std::strlen(default_view);
    const mark_op *action = find_key(pairs, count, "/Action");
    int len;
    if (page == 0) {
        len = std::snprintf(buf, size, "[null ");
    } else if (action != nullptr && key_eq(*action, "/GoToR")) {
        // A page in another document cannot be named by an object reference of this one, so /GoToR
        // gets a page index counted from 0: page 3 is written as "[2 ".
        len = std::snprintf(buf, size, "[%d ", page - 1);
    } else {
        // A page of this document is named by its object number, which pdf_page_id supplies also
        // for pages that are yet to come.
        const long id = pdf_page_id(pdev, page);
        if (id <= 0)
            qm_return_error(qm_error_rangecheck);
        len = std::snprintf(buf, size, "[%ld 0 R ", id);
    }
    // len counts the prefix already printed, with its opening bracket. The sum is one more than
    // the final length, because the view's own opening bracket is dropped below.
    if ((size_t)len + view_size > 80 || (size_t)len + view_size >= size)
        qm_return_error(qm_error_limitcheck);
    // The brackets are tested before the first one is skipped; a view without them would give an
    // array that is not closed.
    if (view_size < 2 || view[0] != '[' || view[view_size - 1] != ']')
        qm_return_error(qm_error_rangecheck);
    // Joins the two parts over the view's opening bracket. For a page with object 12 and the
    // default view, the prefix "[12 0 R " has 8 characters and the view 21, of which 20 are
    // copied, giving "[12 0 R /XYZ null null null]" with the NUL at index 28.
    std::memcpy(buf + len, view + 1, view_size - 1);
    buf[len + view_size - 1] = 0;
    return present;
}

// A string destination "(d)" becomes the name "/d"; escapes stay as written.
// The name goes into buf (at least 80 bytes); longer ones are a limitcheck.
int coerce_dest(mark_op *dstr, byte *buf)
{
    // "(Chap1)" has 7 bytes; the slash and the 5 bytes between the parentheses make "/Chap1" with
    // size 6. An operand that does not start with a parenthesis, such as a name or an array, is
    // left alone.
    if (dstr->size >= 2 && dstr->data[0] == '(') {
        if (dstr->size > 80)
            qm_return_error(qm_error_limitcheck);
        buf[0] = '/';
        std::memcpy(buf + 1, dstr->data + 1, dstr->size - 2);
        // From here dstr points into buf, so buf has to live as long as the operand is used.
        dstr->data = buf;
        dstr->size -= 1;
    }
    return 0;
}

// Reads "[x0 y0 x1 y1]" and maps the two given corners through the matrix. The corners are not
// sorted, so with a matrix that flips an axis the first may end up above or to the right of the
// second.
int scan_rect(const mark_op &op, const mark_matrix *pctm, double rect[4])
{
    char buf[110];
    if (op.size > 100)
        qm_return_error(qm_error_limitcheck);
    // Reserving three bytes leaves room for the " 0" appended next and its NUL.
    c_text(op, buf, sizeof buf - 3);
    std::strcat(buf, " 0");
    double r[4];
    int end;
    // sscanf does not report whether literal text after its last conversion matched. The appended
    // 0 makes it visible: the fifth number is read only if the closing bracket was there, so "[0 0
    // 10 10" converts four and is refused.
    if (std::sscanf(buf, "[%lg %lg %lg %lg]%d", &r[0], &r[1], &r[2], &r[3], &end) != 5)
        qm_return_error(qm_error_rangecheck);
    transform_point(pctm, r[0], r[1], &rect[0], &rect[1]);
    transform_point(pctm, r[2], r[3], &rect[2], &rect[3]);
    return 0;
}

void make_rect(text_buf &t, const double r[4])
{
    pprintg4(&t.s, "[%g %g %g %g]", r[0], r[1], r[2], r[3]);
}

int put_string(cos_dict_t *pcd, const mark_op &key, const byte *data, uint size)
{
    cos_value_t v;
    return cos_dict_put(pcd, key.data, key.size, cos_string_value(&v, data, size));
}
int put_pair(cos_dict_t *pcd, const mark_op &key, const mark_op &value)
{
    return put_string(pcd, key, value.data, value.size);
}
int put_c(cos_dict_t *pcd, const char *key, const char *value)
{
    return cos_dict_put_c_strings(pcd, key, value);
}
int put_c_op(cos_dict_t *pcd, const char *key, const mark_op &value)
{
    return cos_dict_put_c_key_string(pcd, key, value.data, value.size);
}

// Stores pairs in order and stops at the first failure; the pairs before it stay in the
// dictionary. An odd count is refused before anything is stored.
int put_pairs(cos_dict_t *pcd, const mark_op *pairs, uint count)
{
    if (count & 1)
        qm_return_error(qm_error_rangecheck);
    for (uint i = 0; i < count; i += 2) {
        const int code = put_pair(pcd, pairs[i], pairs[i + 1]);
        if (code < 0)
            return code;
    }
    return 0;
}

// "\n" and "\012" escapes not after a backslash become "\r".
uint contents_newlines(byte *d, uint n)
{
    // Works in place. The output index o cannot pass the input index i, since each case writes as
    // many bytes as it reads or fewer, so no unread byte is overwritten.
    uint o = 0;
    for (uint i = 0; i < n;) {
        // An escaped backslash is copied as a pair, so that its second half is not taken for the
        // start of another escape: in "\\n" the n is plain text and must stay.
        if (d[i] == '\\' && i + 1 < n && d[i + 1] == '\\') {
            d[o++] = d[i++];
            d[o++] = d[i++];
        } else if (d[i] == '\\' && i + 1 < n && d[i + 1] == 'n') {
            d[o++] = '\\';
            d[o++] = 'r';
            i += 2;
        } else if (d[i] == '\\' && i + 3 < n && std::memcmp(d + i + 1, "012", 3) == 0) {
            // Four bytes become two, so "a\012b" shrinks from 6 bytes to the 4 of "a\rb". This is
            // why the caller stores the returned size and not the operand's own.
            d[o++] = '\\';
            d[o++] = 'r';
            i += 4;
        } else {
            d[o++] = d[i++];
        }
    }
    return o;
}

// The /Border value: corner radii and width transformed, at most 100 characters.
int make_border(const mark_op &op, const mark_matrix *pctm, text_buf &t)
{
    char buf[110];
    if (op.size > 100)
        qm_return_error(qm_error_limitcheck);
    c_text(op, buf, sizeof buf);
    double h, v, w;
    int used = 0;
    // %n stores how many characters the three numbers took, which is where the copied tail begins.
    // In "[0 0 1 [3 2]]" used becomes 6 and the tail is " [3 2]]". %n does not count as a
    // conversion, so 3 is the full result.
    if (std::sscanf(buf, "[%lg %lg %lg%n", &h, &v, &w, &used) != 3)
        qm_return_error(qm_error_rangecheck);
    double a, b, c, d;
    transform_distance(pctm, h, v, &a, &b);
    // The width is mapped as a vertical distance. Under a matrix without skew, upright or turned
    // by a quarter, one of c and d is 0, so their sum is the scaled width; fabs removes the sign
    // that a flipped axis brings.
    transform_distance(pctm, 0, w, &c, &d);
    pprintg3(&t.s, "[%g %g %g", std::fabs(a), std::fabs(b), std::fabs(c + d));
    // The rest (a dash array and the closing bracket) is copied as given.
    const char *close = std::strrchr(buf + 1, ']');
    // The last closing bracket must also be the last character, so that nothing follows the array
    // in the value.
    if (close == nullptr || close[1] != 0)
        qm_return_error(qm_error_rangecheck);
    stream_write(&t.s, buf + used, (uint)(op.size - used));
    // The numbers may print longer than they were written, so the result is measured again after
    // the transformation.
    if (t.size() > 100)
        qm_return_error(qm_error_limitcheck);
    return 0;
}

// The annotation or outline pairs and their actions into pcd.
int put_ao_pairs(qx_device_pdf *pdev, cos_dict_t *pcd, mark_op *pairs, uint count,
                 const mark_matrix *pctm, bool for_outline, int *psrc_page,
                 const char *subtype_default, byte *scratch)
{
    // The loop stores the plain entries at once but only notes the action, file, destination, URI
    // and subtype. What is written for these depends on each other, and the keys may come in any
    // order, so they are dealt with after the loop.
    const mark_op *Action = nullptr, *File = nullptr, *URI = nullptr;
    mark_op Dest{}, Subtype{};
    bool have_dest = false, dest_is_name_source = false, have_subtype = false;
    char dest[96];
    bool made_dest = false;
    (void)subtype_default;
    int code = 0;
    for (uint i = 0; i + 1 < count && code >= 0; i += 2) {
        mark_op &k = pairs[i];
        mark_op &v = pairs[i + 1];
        long src;
        char tmp[24];
        // /SrcPg counts from 1 and the caller's index from 0. A value that does not read as a
        // number, or is too long for tmp, fails this test and falls through to be stored as an
        // ordinary entry.
        if (key_eq(k, "/SrcPg") && c_text(v, tmp, sizeof tmp) &&
            std::sscanf(tmp, "%ld", &src) == 1) {
            *psrc_page = (int)src - 1;
        } else if (!for_outline && key_eq(k, "/Color")) {
            code = put_c_op(pcd, "/C", v);
        } else if (!for_outline && key_eq(k, "/Title")) {
            code = put_c_op(pcd, "/T", v);
        } else if (key_eq(k, "/Action") || key_eq(k, "/A")) {
            Action = &v;
        } else if (key_eq(k, "/File")) {
            File = &v;
        } else if (key_eq(k, "/Dest")) {
            // An explicit /Dest wins over /Page and /View whichever comes first: it overwrites a
            // destination made earlier, and the /Page branch does nothing once have_dest is set.
            Dest = v;
            have_dest = true;
            dest_is_name_source = true;
        } else if (key_eq(k, "/URI")) {
            URI = &v;
        } else if (key_eq(k, "/Subtype")) {
            Subtype = v;
            have_subtype = true;
        } else if (key_eq(k, "/Page") || key_eq(k, "/View")) {
            // make_dest looks up both keys by itself, so the first of /Page and /View builds the
            // whole destination and the second finds have_dest set.
            if (!have_dest) {
                code = make_dest(pdev, dest, sizeof dest, "/Page", "/View", pairs, count, false);
                if (code >= 0) {
                    Dest.data = B(dest);
                    Dest.size = (uint)std::strlen(dest);
                    have_dest = made_dest = true;
                }
            }
        } else if (key_eq(k, "/Contents")) {
            // contents_newlines edits its buffer, and the operand belongs to the caller's
            // parameter or to a replacement buffer, so the text is changed in a copy. The extra
            // byte keeps the request above zero for an empty value.
            byte *copy = qm_alloc_bytes(pdev->pdf_memory, v.size + 1, "pdfmark_put_ao_pairs");
            if (copy == nullptr)
                qm_return_error(qm_error_VMerror);
            std::memcpy(copy, v.data, v.size);
            const uint n = contents_newlines(copy, v.size);
            code = put_string(pcd, k, copy, n);
            qm_free_object(pdev->pdf_memory, copy, "pdfmark_put_ao_pairs");
        } else if (key_eq(k, "/Rect")) {
            // Only a rectangle that was read without error is formatted; otherwise the negative
            // code ends the loop through its condition.
            double r[4];
            if ((code = scan_rect(v, pctm, r)) >= 0) {
                text_buf t;
                make_rect(t, r);
                code = put_string(pcd, k, t.data, t.size());
            }
        } else if (key_eq(k, "/Border")) {
            text_buf t;
            if ((code = make_border(v, pctm, t)) >= 0)
                code = put_string(pcd, k, t.data, t.size());
        } else if (for_outline && key_eq(k, "/Count")) {
            // The outline machinery's, not an entry.
        } else {
            code = put_pair(pcd, k, v);
        }
    }
    if (code < 0)
        return code;
    (void)made_dest;
    // A string destination from /Dest becomes a name.
    // (an outline's destination from /Page and /View is never one).
    if (have_dest && dest_is_name_source && !(Action != nullptr && key_eq(*Action, "/Article")) &&
        (code = coerce_dest(&Dest, scratch)) < 0)
        return code;
    auto dest_value = [&](mark_op d) { return d; };
    // An explicit /Subtype decides; the caller's default counts only when there is none. Outlines
    // pass no default.
    const bool is_link =
        have_subtype ? key_eq(Subtype, "/Link")
                     : (subtype_default != nullptr && !std::strcmp(subtype_default, "/Link"));
    if (!for_outline && is_link && Action != nullptr && have_dest &&
        !(key_eq(*Action, "/GoTo") || (key_eq(*Action, "/GoToR") && File != nullptr)))
        have_dest = false;
    if (Action != nullptr) {
        if ((File != nullptr || have_dest || URI != nullptr) &&
            (key_eq(*Action, "/Launch") || (key_eq(*Action, "/GoToR") && File != nullptr) ||
             key_eq(*Action, "/Article"))) {
            // /Launch, /GoToR with a file, and /Article need an action dictionary of their own,
            // built from the operands that the loop noted. It is made only if there is a file, a
            // destination or a URI to put into it.
            cos_dict_t *adict = cos_dict_alloc(pdev, "action dict");
            if (adict == nullptr)
                qm_return_error(qm_error_VMerror);
            if (!for_outline)
                code = put_c(adict, "/Type", "/Action");
            // An article link is a thread action in PDF, so the name /Article becomes /S /Thread.
            // For the other actions the operand itself is the action type.
            if (code >= 0 && key_eq(*Action, "/Article")) {
                code = put_c(adict, "/S", "/Thread");
                dest_is_name_source = false;
            } else if (code >= 0) {
                code = put_c_op(adict, "/S", *Action);
            }
            if (code >= 0 && have_dest) {
                const mark_op d = dest_value(Dest);
                code = put_c_op(adict, "/D", d);
                // The destination has moved into the action. Clearing the flag keeps it from being
                // written again as /Dest below, since an entry should not carry both /A and /Dest.
                // File is cleared in the same way.
                have_dest = false;
            }
            if (code >= 0 && File != nullptr) {
                code = put_c_op(adict, "/F", *File);
                File = nullptr;
            }
            if (code >= 0 && URI != nullptr) {
                // A URI replaces the action type set above, because /URI has meaning only in an
                // action of that type.
                code = put_c_op(adict, "/URI", *URI);
                if (code >= 0)
                    code = put_c(adict, "/S", "/URI");
            }
            cos_value_t av;
            if (code >= 0)
                code = cos_dict_put_c_key(pcd, "/A", cos_object_value(&av, adict));
            // Up to here the dictionary belongs to this function and is freed on failure. Once the
            // put under /A succeeds it is held by pcd and must not be freed here.
            if (code < 0) {
                cos_free(adict, "action dict");
                return code;
            }
        } else if (Action->size >= 4 && Action->data[0] == '<' && Action->data[1] == '<') {
            // The action was given as a literal dictionary. It is taken apart token by token and
            // rebuilt, so that the key names used in marks become those of a PDF action: "<<
            // /Subtype /Launch /File (a) >>" becomes /S /Launch and /F (a).
            cos_dict_t *adict = cos_dict_alloc(pdev, "action dict");
            if (adict == nullptr)
                qm_return_error(qm_error_VMerror);
            if (URI != nullptr) {
                code = put_c_op(adict, "/URI", *URI);
                if (code >= 0)
                    code = put_c(adict, "/S", "/URI");
            }
            // Scanning starts after the opening "<<". Each scan call moves scan past the token and
            // sets tok to its start, so the token's length is scan - tok.
            const byte *scan = Action->data + 2, *end = Action->data + Action->size;
            while (code >= 0) {
                const byte *tok;
                // Zero means that the text ended, which before the closing ">>" is an error as
                // much as a negative code is.
                code = pdf_scan_token(&scan, end, &tok);
                if (code <= 0) {
                    code = qm_error_here(qm_error_rangecheck);
                    break;
                }
                // At a key position only a name or the closing ">>" is valid. The latter ends the
                // loop with code 0, which lets the dictionary be stored below.
                if (*tok != '/') {
                    code = scan - tok == 2 && tok[0] == '>' && tok[1] == '>'
                               ? 0
                               : qm_error_here(qm_error_rangecheck);
                    break;
                }
                mark_op key{tok, (uint)(scan - tok), false};
                const byte *vtok;
                // Values may be arrays or nested dictionaries, so they are scanned as a composite;
                // a plain token scan would stop after the opening bracket.
                code = pdf_scan_token_composite(&scan, end, &vtok);
                if (code <= 0) {
                    code = qm_error_here(qm_error_rangecheck);
                    break;
                }
                mark_op val{vtok, (uint)(scan - vtok), false};
                // coerce_dest may point val into vbuf, so val can be used only within this turn of
                // the loop.
                byte vbuf[96];
                if (key_eq(key, "/Dest") || key_eq(key, "/D")) {
                    if ((code = coerce_dest(&val, vbuf)) >= 0)
                        code = put_c_op(adict, "/D", val);
                } else if (key_eq(key, "/File")) {
                    code = put_c_op(adict, "/F", val);
                } else if (key_eq(key, "/Subtype")) {
                    code = put_c_op(adict, "/S", val);
                } else {
                    code = put_pair(adict, key, val);
                }
            }
            cos_value_t av;
            if (code >= 0)
                code = cos_dict_put_c_key(pcd, "/A", cos_object_value(&av, adict));
            if (code < 0) {
                cos_free(adict, "action dict");
                return code;
            }
        } else {
            char tmp[32];
            long a, b;
            char r;
            // The pattern accepts a reference such as "12 0 R": two numbers and a letter that must
            // be R. The size test keeps the copy within tmp, and it must come before sscanf, as
            // tmp is not filled otherwise.
            if (key_eq(*Action, "/GoTo") ||
                (Action->size < 30 && c_text(*Action, tmp, sizeof tmp) &&
                 std::sscanf(tmp, "%ld %ld %c", &a, &b, &r) == 3 && r == 'R'))
                code = put_c_op(pcd, "/A", *Action);
        }
    }
    if (code < 0)
        return code;
    if (have_dest) {
        const mark_op d = dest_value(Dest);
        code = put_c_op(pcd, "/Dest", d);
    } else if (for_outline && Action == nullptr) {
        // An outline entry with neither action nor destination leads to the page being built when
        // the mark arrives. The null view parameters leave the position and zoom as the reader has
        // them.
        char buf[64];
        std::snprintf(buf, sizeof buf, "[%ld 0 R /XYZ null null null]",
                      pdf_page_id(pdev, pdev->next_page + 1));
        code = cos_dict_put_c_key_string(pcd, "/Dest", B(buf), (uint)std::strlen(buf));
    }
    // File is still set only if no action dictionary took it as /F.
    if (code >= 0 && File != nullptr)
        code = put_c_op(pcd, "/File", *File);
    // The subtype is written here and not in the loop, since it was held back to decide about
    // links. When the operands have none, annot has already stored its default.
    if (code >= 0 && have_subtype)
        code = put_c_op(pcd, "/Subtype", Subtype);
    return code;
}

// ---------------------------------------------------------------- annotations

int annot(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *pctm,
          const mark_op *objname, const char *subtype)
{
    // PDF/A requires annotations to print. The test comes before any object is made, so an
    // annotation that is refused or left out leaves nothing behind in the document.
    if (pdev->PDFA) {
        const mark_op *F = find_key(pairs, count, "/F");
        long flags = 0;
        char tmp[24];
        // A missing /F counts as 0, so an annotation without flags is treated as non-printing just
        // like one with unreadable flags.
        if (F == nullptr || !c_text(*F, tmp, sizeof tmp) || std::sscanf(tmp, "%ld", &flags) != 1) {
            qm_lprintf(pdev->memory, "Annotation has an invalid /Flags attribute\n");
            flags = 0;
        }
        // The bit with value 4 is the print flag: "/F 4" and "/F 6" pass, "/F 2" does not. The
        // policy then decides: 1 drops the annotation and reports success, 2 fails the mark, and 0
        // or an unknown value gives up PDF/A for the rest of the document and keeps the
        // annotation.
        if (!(flags & 4)) {
            switch (pdev->PDFACompatibilityPolicy) {
            case 1:
                qm_lprintf(pdev->memory,
                           "Annotation set to non-printing,\n not permitted in PDF/A, "
                           "annotation will not be present in output file\n");
                return 0;
            case 2:
                qm_lprintf(pdev->memory,
                           "Annotation set to non-printing,\n not permitted in PDF/A, "
                           "aborting conversion\n");
                qm_return_error(qm_error_invalidfont);
            case 0:
                qm_lprintf(pdev->memory,
                           "Annotation set to non-printing,\n not permitted in PDF/A, "
                           "reverting to normal PDF output\n");
                // Once PDFA is cleared, later annotations skip this check altogether.
                pdev->PDFA = false;
                pdev->AbortPDFAX = true;
                break;
            default:
                qm_lprintf(pdev->memory,
                           "Annotation set to non-printing,\n not permitted in PDF/A, "
                           "unrecognised PDFACompatibilityLevel,\nreverting to normal "
                           "PDF output\n");
                pdev->PDFA = false;
                pdev->AbortPDFAX = true;
                break;
            }
        }
    }
    cos_object_t *pco;
    int code = pdf_make_named(pdev, objname != nullptr ? objname->data : nullptr,
                              objname != nullptr ? objname->size : 0, &cos_dict_procs, &pco, true);
    if (code < 0)
        return code;
    const bool named = objname != nullptr;
    code = put_c(pco, "/Type", "/Annot");
    // Counted from 0 and set to the current page; put_ao_pairs changes it when the operands hold a
    // valid /SrcPg.
    int page_index = pdev->next_page;
    byte scratch[96];
    // The default is stored only if the operands have no /Subtype of their own, which put_ao_pairs
    // stores instead.
    if (code >= 0 && find_key(pairs, count, "/Subtype") == nullptr)
        code = put_c(pco, "/Subtype", subtype);
    if (code >= 0)
        code = put_ao_pairs(pdev, pco, pairs, count, pctm, false, &page_index, subtype, scratch);
    // This call must come before pages[] is indexed: page_index may come from /SrcPg, and a page
    // without an object number is refused here. For index 4 the page asked for is number 5.
    if (code >= 0 && pdf_page_id(pdev, page_index + 1) <= 0)
        code = qm_error_here(qm_error_rangecheck);
    pdf_page_t *page = code >= 0 ? &pdev->pages[page_index] : nullptr;
    if (code >= 0 && page->Annots == nullptr &&
        (page->Annots = cos_array_alloc(pdev, "pdfmark_annot")) == nullptr)
        code = qm_error_here(qm_error_VMerror);
    // An unnamed annotation cannot be referred to by later marks, so it is written at once and its
    // contents are released. A named one stays in memory, because .PUTDICT may still add entries
    // to it.
    if (code >= 0 && !named) {
        code = cos_write_object(pco, pdev, resourceAnnotation);
        cos_release(pco, "pdfmark_annot");
    }
    if (code >= 0) {
        char ref[32];
        // The page's array holds the reference as text and not as a pointer, so the annotation
        // object can be freed below. Its number is read before that, and cos_release is followed
        // by this use of id.
        std::snprintf(ref, sizeof ref, "%ld 0 R", pco->id);
        cos_value_t v;
        code = cos_array_add(page->Annots, cos_string_value(&v, B(ref), (uint)std::strlen(ref)));
    }
    if (!named)
        cos_free(pco, "pdfmark_annot");
    return code;
}

int mark_ANN(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *pctm,
             const mark_op *objname)
{
    return annot(pdev, pairs, count, pctm, objname, "/Text");
}
int mark_LNK(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *pctm,
             const mark_op *objname)
{
    return annot(pdev, pairs, count, pctm, objname, "/Link");
}

// ---------------------------------------------------------------- outlines

int write_outline(qx_device_pdf *pdev, pdf_outline_node_t *pnode, long next_id)
{
    stream *s;
    int code = 0;
    pdf_open_separate(pdev, pnode->id, resourceOutline);
    // The stream is fetched after the object is opened, since opening it may change the one that
    // strm points to.
    s = pdev->strm;
    if (pnode->action == nullptr) {
        qm_lprintf(pdev->memory, "pdfmark error: Outline node %ld has no action or destination.\n",
                   pnode->id);
        // The error is only noted and the object is still finished: its number has been handed to
        // neighbours and parent already, and it must be closed properly in the file.
        code = qm_error_here(qm_error_undefined);
    }
    stream_puts(s, "<< ");
    if (pnode->action != nullptr) {
        // The entries belong to the node's object (its strings take its key).
        pnode->action->id = pnode->id;
        cos_dict_elements_write(pnode->action, pdev);
        pnode->action->id = 0;
    }
    if (pnode->count)
        pprintd1(s, "/Count %d ", pnode->count);
    pprintld1(s, "/Parent %ld 0 R\n", pnode->parent_id);
    if (pnode->prev_id)
        pprintld1(s, "/Prev %ld 0 R\n", pnode->prev_id);
    if (next_id)
        pprintld1(s, "/Next %ld 0 R\n", next_id);
    if (pnode->first_id)
        pprintld2(s, "/First %ld 0 R /Last %ld 0 R\n", pnode->first_id, pnode->last_id);
    stream_puts(s, ">>\n");
    pdf_end_separate(pdev, resourceOutline);
    if (pnode->action != nullptr) {
        cos_free(pnode->action, "pdfmark_write_outline");
        // The pointer is cleared because pnode is the level's own record, which
        // pdfmark_free_document looks through again at the end.
        pnode->action = nullptr;
    }
    return code;
}

// Adds an item's visible descendants to its parent's count, for levels above 0 only. The sign says
// whether the parent is open and is kept: adding 3 turns 2 into 5 and -2 into -5. A leaf or a
// closed item, with a count of 0 or less, adds nothing here.
void adjust_parent_count(pdf_outline_level_t *plevel)
{
    pdf_outline_level_t *parent = plevel - 1;
    const int count = plevel->last.count;
    if (count > 0) {
        if (parent->last.count < 0)
            parent->last.count -= count;
        else
            parent->last.count += count;
    }
}

// Items arrive in reading order, each saying with /Count how many children follow it.
// outline_levels works as a stack: last is the newest item of a level, not yet written, and left
// is the number of items the level still expects. A new item writes its predecessor, and a full
// level closes itself.
int mark_OUT(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *pctm,
             const mark_op *)
{
    int depth = pdev->outline_depth;
    pdf_outline_level_t *plevel = &pdev->outline_levels[depth];
    int sub_count = 0;
    const mark_op *cstr = find_key(pairs, count, "/Count");
    if (cstr != nullptr) {
        const int code = scan_int(*cstr, &sub_count);
        if (code < 0)
            return code;
    }
    // Checked before any state changes: children would need a level beyond the end of
    // outline_levels.
    if (sub_count != 0 && depth == PDF_MAX_OUTLINE_DEPTH - 1)
        qm_return_error(qm_error_limitcheck);
    cos_dict_t *action = cos_dict_alloc(pdev, "pdfmark_OUT");
    if (action == nullptr)
        qm_return_error(qm_error_VMerror);
    int src_page = 0;
    byte scratch[96];
    int code = put_ao_pairs(pdev, action, pairs, count, pctm, true, &src_page, nullptr, scratch);
    if (code < 0) {
        cos_free(action, "pdfmark_OUT");
        return code;
    }
    // The number of the outline root is reserved with the first item, since top-level items name
    // it as their parent. The root itself is written by pdfmark_close_document, which takes a
    // nonzero number as the sign that there is an outline.
    if (pdev->outlines_id == 0)
        pdev->outlines_id = pdf_obj_ref(pdev);
    pdf_outline_node_t node{};
    node.id = pdf_obj_ref(pdev);
    node.parent_id = depth == 0 ? pdev->outlines_id : plevel[-1].last.id;
    node.prev_id = plevel->last.id;
    node.count = sub_count;
    node.action = action;
    // An id of 0 marks a level without items. The first item is also entered as the parent's first
    // child, which is why the parent must still be unwritten at this point.
    if (plevel->first.id == 0) {
        plevel->first = node;
        // The node is held both in first and in last, but only last owns the action. Keeping it in
        // both would free it twice.
        plevel->first.action = nullptr;
        if (depth > 0)
            plevel[-1].last.first_id = node.id;
    } else {
        // The previous sibling is complete now that another item follows on its level, so its
        // count goes to the parent before it is written.
        if (depth > 0)
            adjust_parent_count(plevel);
        code = write_outline(pdev, &plevel->last, node.id);
    }
    plevel->last = node;
    plevel->left--;
    // Only items with no closed ancestor are counted, because this total becomes the root's /Count
    // of visible items.
    if (!pdev->closed_outline_depth)
        pdev->outlines_open++;
    // An item with children opens a level for them. With /Count 2 the new level has left = 2, and
    // two leaf items bring it to 0; /Count -2 expects two as well, but raises closed_outline_depth
    // so that they are not counted as visible.
    if (sub_count != 0) {
        pdev->outline_depth++;
        ++plevel;
        plevel->left = std::abs(sub_count);
        plevel->first.id = plevel->last.id = 0;
        plevel->first.action = plevel->last.action = nullptr;
        if (sub_count < 0)
            pdev->closed_outline_depth++;
    } else {
        // The last item of a level may also complete its parent's level, so several may close in
        // turn. Level 0 is not closed here; it waits for the end of the document.
        while (pdev->outline_depth > 0 && pdev->outline_levels[pdev->outline_depth].left == 0) {
            const int ccode = pdfmark_close_outline(pdev);
            if (code >= 0)
                code = ccode;
        }
    }
    return code;
}

// ---------------------------------------------------------------- articles

int write_bead(qx_device_pdf *pdev, const pdf_bead_t *pbead)
{
    pdf_open_separate(pdev, pbead->id, resourceArticle);
    stream *s = pdev->strm;
    pprintld3(s, "<</T %ld 0 R/V %ld 0 R/N %ld 0 R", pbead->article_id, pbead->prev_id,
              pbead->next_id);
    if (pbead->page_id != 0)
        pprintld1(s, "/P %ld 0 R", pbead->page_id);
    text_buf t;
    make_rect(t, pbead->rect);
    stream_puts(s, "/R");
    stream_write(s, t.data, t.size());
    stream_puts(s, ">>\n");
    return pdf_end_separate(pdev, resourceArticle);
}

// An article is a ring of beads, and each bead names both neighbours. The first bead waits for the
// end because its predecessor is the final one, and the newest waits for its successor. With beads
// 1, 2 and 3, bead 2 is written when 3 arrives, and pdfmark_write_article then writes 3 and 1.
int mark_ARTICLE(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *pctm,
                 const mark_op *)
{
    const mark_op *title = find_key(pairs, count, "/Title");
    const mark_op *rectstr = find_key(pairs, count, "/Rect");
    if (title == nullptr || rectstr == nullptr)
        qm_return_error(qm_error_rangecheck);
    double rect[4];
    int code = scan_rect(*rectstr, pctm, rect);
    if (code < 0)
        return code;
    const mark_op *page_string = find_key(pairs, count, "/Page");
    const int page = page_number(pdev, page_string);
    // A page number that is not positive gives an id of 0, and write_bead then leaves out the page
    // entry.
    const long page_id = page > 0 ? pdf_page_id(pdev, page) : 0;
    pdf_article_t *part;
    for (part = pdev->articles; part != nullptr; part = part->next) {
        const cos_value_t *v = cos_dict_find_c_key(part->contents, "/Title");
        // The title must match byte for byte. The type test comes first because only these value
        // types hold characters in contents.
        if (v != nullptr && v->value_type <= COS_VALUE_CONST &&
            v->contents.chars.size == title->size &&
            std::memcmp(v->contents.chars.data, title->data, title->size) == 0)
            break;
    }
    if (part == nullptr) {
        cos_dict_t *contents = cos_dict_alloc(pdev, "pdfmark_ARTICLE(contents)");
        part = reinterpret_cast<pdf_article_t *>(qm_alloc_bytes_immovable(
            pdev->pdf_memory, sizeof(pdf_article_t), "pdfmark_ARTICLE(article)"));
        if (contents == nullptr || part == nullptr) {
            if (contents != nullptr)
                cos_free(contents, "pdfmark_ARTICLE(contents)");
            if (part != nullptr)
                qm_free_object(pdev->pdf_memory, part, "pdfmark_ARTICLE(article)");
            qm_return_error(qm_error_VMerror);
        }
        std::memset(part, 0, sizeof *part);
        // The number is taken now so that beads can name their article, although the article
        // object is written only at the end.
        contents->id = pdf_obj_ref(pdev);
        part->contents = contents;
        if ((code = put_c_op(contents, "/Title", *title)) < 0)
            return code;  // the record is in no list yet: freed with the contents
        part->next = pdev->articles;
        pdev->articles = part;
    }
    const long bead_id = pdf_obj_ref(pdev);
    // A last bead exists only from the second bead on. Its successor is now known, so it can be
    // written and its record used again.
    if (part->last.id != 0) {
        part->last.next_id = bead_id;
        if ((code = write_bead(pdev, &part->last)) < 0)
            return code;
    } else if (part->first.id != 0) {
        part->first.next_id = bead_id;
        // This is the article's second bead. Its predecessor is the first one, whose id is put
        // into last only so that the next lines read it as prev; the record is cleared right
        // after.
        part->last.id = part->first.id;
    }
    const long prev = part->last.id;
    part->last = {};
    part->last.prev_id = prev;
    part->last.id = bead_id;
    part->last.article_id = part->contents->id;
    part->last.next_id = 0;
    std::memcpy(part->last.rect, rect, sizeof rect);
    part->last.page_id = page_id;
    // The remaining pairs describe the article and not the bead, so they collect in its contents.
    // Later beads may add to them until the article is written.
    for (uint i = 0; i + 1 < count; i += 2)
        if (!key_eq(pairs[i], "/Rect") && !key_eq(pairs[i], "/Page"))
            if ((code = put_pair(part->contents, pairs[i], pairs[i + 1])) < 0)
                return code;
    // The first bead was filled in through last and now moves to first. Emptying last makes the
    // next mark take the second-bead path.
    if (part->first.id == 0) {
        part->first = part->last;
        part->last = {};
    }
    return 0;
}

// ---------------------------------------------------------------- destinations

int mark_DEST(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
              const mark_op *objname)
{
    const mark_op *key = find_key(pairs, count, "/Dest");
    char dest[96];
    if (key == nullptr)
        qm_return_error(qm_error_rangecheck);
    // The return value counts the keys found and is not needed here: the page defaults to the
    // current one and the view to the default.
    int code = make_dest(pdev, dest, sizeof dest, "/Page", "/View", pairs, count, true);
    if (code < 0)
        return qm_error_here(qm_error_rangecheck);
    if (pdev->Dests == nullptr) {
        pdev->Dests = cos_dict_alloc(pdev, "pdfmark_DEST(Dests)");
        if (pdev->Dests == nullptr)
            qm_return_error(qm_error_VMerror);
        // The number marks Dests as an object of its own, which pdfmark_close_document writes and
        // the catalog refers to.
        pdev->Dests->id = pdf_obj_ref(pdev);
    }
    uint i;
    // Looks for any pair beyond the three that make up the destination. Stopping early leaves i
    // below count, and this selects the dictionary form in the test below.
    for (i = 0; i + 1 < count; i += 2)
        if (!key_eq(pairs[i], "/Dest") && !key_eq(pairs[i], "/Page") && !key_eq(pairs[i], "/View"))
            break;
    cos_value_t value;
    // A plain destination is stored as the array text itself. One with extra keys or a name needs
    // a dictionary, with the array under /D and the extra pairs beside it.
    if (objname != nullptr || i < count) {
        cos_object_t *ddict;
        code = pdf_make_named(pdev, objname != nullptr ? objname->data : nullptr,
                              objname != nullptr ? objname->size : 0, &cos_dict_procs, &ddict,
                              false);
        if (code < 0)
            return code;
        code = cos_dict_put_c_key_string(ddict, "/D", B(dest), (uint)std::strlen(dest));
        for (i = 0; code >= 0 && i + 1 < count; i += 2)
            if (!key_eq(pairs[i], "/Dest") && !key_eq(pairs[i], "/Page") &&
                !key_eq(pairs[i], "/View"))
                code = put_pair(ddict, pairs[i], pairs[i + 1]);
        if (code < 0) {
            // A named dictionary belongs to its namespace even when this mark fails, so only an
            // unnamed one is freed here.
            if (objname == nullptr)
                cos_free(ddict, "pdfmark_DEST");
            return code;
        }
        if (objname != nullptr) {
            // A named dictionary belongs to its namespace, which may be
            // popped before the end: Dests refers to it by number.
            char ref[32];
            std::snprintf(ref, sizeof ref, "%ld 0 R", ddict->id);
            return cos_dict_put(pdev->Dests, key->data, key->size,
                                cos_string_value(&value, B(ref), (uint)std::strlen(ref)));
        }
        cos_object_value(&value, ddict);
    } else {
        cos_string_value(&value, B(dest), (uint)std::strlen(dest));
    }
    return cos_dict_put(pdev->Dests, key->data, key->size, &value);
}

// ---------------------------------------------------------------- forms and pass-through

int start_XObject(qx_device_pdf *pdev, bool compress, cos_stream_t **ppcs)
{
    // Opens the page's content stream first and then enters the substream, so that leaving the
    // substream returns to a page where the form can be drawn. From here pdev->strm receives the
    // form's data.
    int code = pdf_open_page(pdev, PDF_IN_STREAM);
    if (code < 0)
        return code;
    pdf_resource_t *pres;
    code = pdf_enter_substream(pdev, resourceXObject, 0, &pres, false, compress);
    if (code < 0)
        return code;
    if (pdev->ForOPDFRead && (code = cos_dict_put_c_key_bool(pres->object, "/.Global", true)) < 0)
        return code;
    pres->named = true;
    // No page uses the form yet. mark_PS and mark_SP add the current used_mask when they draw it.
    pres->where_used = 0;
    *ppcs = pres->object;
    return 0;
}

// Ties a finished form to its name. If the name was only referred to so far, the form takes over
// the number handed out then, so the earlier references lead to it. ppres is also an output: the
// substitution may replace the resource, so callers must read *ppres again afterwards.
int bind_named_object(qx_device_pdf *pdev, const mark_op *objname, pdf_resource_t **ppres)
{
    if (objname != nullptr) {
        cos_object_t *pco;
        const int code = pdf_find_named(pdev, objname->data, objname->size, &pco);
        if (code == 0) {
            if (pco->cos_procs == &cos_generic_procs)
                (*ppres)->object->id = pco->id;
            else if (pco->id > 0 && !pco->written &&
                     (cos_write_object(pco, pdev, resourceOther)) < 0)
                qm_return_error(qm_error_rangecheck);
        } else if (code != qm_error_undefined) {
            return code;
        }
    }
    // An id of -1 means that no number has been assigned, not even one from an earlier reference.
    // The substitution is therefore skipped when the number came from the name.
    if ((*ppres)->object->id == -1) {
        const int code =
            pdf_substitute_resource(pdev, ppres, resourceXObject, nullptr, objname == nullptr);
        if (code < 0)
            return code;
        (*ppres)->where_used |= pdev->used_mask;
    }
    if (objname == nullptr)
        return 0;
    // The name now stands for the resource's object; a generic stand-in
    // that held its number is dropped from the namespace.
    cos_value_t v;
    const cos_value_t *old = cos_dict_find(pdev->local_named_objects, objname->data, objname->size);
    cos_object_t *stale = old != nullptr && old->value_type == COS_VALUE_OBJECT &&
                                  old->contents.object->cos_procs == &cos_generic_procs
                              ? old->contents.object
                              : nullptr;
    if (stale != nullptr)
        stale->id = 0;  // freed when the entry is replaced
    return cos_dict_put(pdev->local_named_objects, objname->data, objname->size,
                        cos_resource_value(&v, (*ppres)->object));
}

// Text of at most 100 bytes with no name and no /Level1 goes straight into the page as a PS
// operator. Anything else becomes a PostScript XObject, drawn by its resource name, and the
// /Level1 text becomes a separate stream that it refers to.
int mark_PS(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
            const mark_op *objname)
{
    const mark_op *source = find_key(pairs, count, "/DataSource");
    const mark_op *level1 = find_key(pairs, count, "/Level1");
    auto bad = [&](const mark_op *p) {
        return p == nullptr || p->size < 2 || p->data[0] != '(' || p->data[p->size - 1] != ')';
    };
    // Both values must be strings in parentheses, which the size - 2 below relies on. /DataSource
    // is required, while /Level1 may be absent.
    if (bad(source) || (level1 != nullptr && bad(level1))) {
        const mark_op *which = bad(source) ? source : level1;
        emprintf_program_ident(pdev->memory, qm_program_name(), qm_revision_number());
        emlprintf_file_and_line(pdev->memory, __FILE__, __LINE__);
        errprintf(pdev->memory, "bad PS passthrough: ");
        if (which != nullptr)
            for (uint i = 0; i < which->size; ++i)
                errprintf(pdev->memory, "%c", which->data[i]);
        errprintf(pdev->memory, "\n");
        qm_return_error(qm_error_rangecheck);
    }
    int code;
    if (level1 == nullptr && objname == nullptr && source->size <= 100) {
        if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0)
            return code;
        stream_write(pdev->strm, source->data, source->size);
        stream_puts(pdev->strm, " PS\n");
        return 0;
    }
    // The level 1 stream is finished and written first, because the main object needs its number
    // for the /Level1 entry.
    long level1_id = 0;
    if (level1 != nullptr) {
        pdf_resource_t *pres;
        if ((code = pdf_enter_substream(pdev, resourceXObject, 0, &pres, true,
                                        pdev->CompressFonts)) < 0)
            return code;
        pres->named = objname != nullptr;
        if (objname != nullptr && pdev->ForOPDFRead)
            cos_dict_put_c_key_bool(pres->object, "/.Global", true);
        stream_write(pdev->strm, level1->data + 1, level1->size - 2);
        stream_puts(pdev->strm, "\n");
        level1_id = pres->object->id;
        if ((code = pdf_exit_substream(pdev)) < 0)
            return code;
        if ((code = cos_write_object(pres->object, pdev, resourceXObject)) < 0)
            return code;
    }
    cos_stream_t *pcs;
    if ((code = start_XObject(pdev, pdev->CompressFonts, &pcs)) < 0)
        return code;
    // Leaving the substream removes it from pdev, so the resource has to be remembered while it is
    // still the current one.
    pdf_resource_t *pres = pdev->accumulating_substream_resource;
    code = put_c(pcs, "/Type", "/XObject");
    if (code >= 0)
        code = put_c(pcs, "/Subtype", "/PS");
    if (code >= 0 && level1_id != 0) {
        char r[32];
        std::snprintf(r, sizeof r, "%ld 0 R", level1_id);
        code = cos_dict_put_string_copy(pcs, "/Level1", r);
    }
    stream_write(pdev->strm, source->data + 1, source->size - 2);
    stream_puts(pdev->strm, "\n");
    // The substream is left even if a dictionary entry failed, so that the nesting stays balanced;
    // the earlier error is the one kept.
    const int xcode = pdf_exit_substream(pdev);
    if (code >= 0)
        code = xcode;
    if (code >= 0)
        code = bind_named_object(pdev, objname, &pres);
    if (code >= 0)
        code = pdf_open_page(pdev, PDF_IN_STREAM);
    if (code >= 0) {
        // The number is read only after bind_named_object, which may have changed both the
        // resource and its id.
        pres->where_used |= pdev->used_mask;
        pprintld1(pdev->strm, "/R%ld Do\n", pres->object->id);
    }
    return code;
}

// Starts a named form whose content is all that is drawn until EP. The box is written as the
// matrix places it, and the form's /Matrix is the inverse, so that mark_SP can place the form with
// a matrix of its own.
int mark_BP(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *pctm,
            const mark_op *objname)
{
    if (objname == nullptr || count != 2 || !key_eq(pairs[0], "/BBox"))
        qm_return_error(qm_error_rangecheck);
    char buf[110];
    if (pairs[1].size > 100)
        qm_return_error(qm_error_limitcheck);
    c_text(pairs[1], buf, sizeof buf);
    double b[4];
    if (std::sscanf(buf, "[%lg %lg %lg %lg]", &b[0], &b[1], &b[2], &b[3]) != 4)
        qm_return_error(qm_error_rangecheck);
    // If shifting used_mask leaves 0, there is no higher bit left for marking uses, so no further
    // substream is started.
    if ((pdev->used_mask << 1) == 0)
        qm_return_error(qm_error_limitcheck);
    cos_stream_t *pcs;
    int code = start_XObject(pdev, pdev->params.CompressPages, &pcs);
    if (code < 0)
        return code;
    if (pdev->objname != nullptr)
        qm_free_object(pdev->pdf_memory, pdev->objname, "pdfmark_PS");
    // EP comes in a later call without an operand, so the name is kept on the device. A nonnull
    // objname also tells mark_EP, mark_SP and pdfmark_end_forms that a form has been begun.
    pdev->objname = qm_alloc_bytes(pdev->pdf_memory, objname->size, "pdfmark_PS");
    if (pdev->objname == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memcpy(pdev->objname, objname->data, objname->size);
    pdev->objname_size = objname->size;
    // mark_SP demands this flag, which keeps a stream made by OBJ from being drawn as a form.
    pcs->is_graphics = true;
    // The box as the matrix places it; the form's matrix undoes that.
    double x0, y0, x1, y1, x2, y2, x3, y3;
    // All four corners are mapped, as the matrix may rotate or skew: the box must enclose the
    // whole figure, and two opposite corners would not be enough for that.
    transform_point(pctm, b[0], b[1], &x0, &y0);
    transform_point(pctm, b[2], b[1], &x1, &y1);
    transform_point(pctm, b[0], b[3], &x2, &y2);
    transform_point(pctm, b[2], b[3], &x3, &y3);
    const double bx0 = std::fmin(std::fmin(x0, x1), std::fmin(x2, x3));
    const double by0 = std::fmin(std::fmin(y0, y1), std::fmin(y2, y3));
    const double bx1 = std::fmax(std::fmax(x0, x1), std::fmax(x2, x3));
    const double by1 = std::fmax(std::fmax(y0, y1), std::fmax(y2, y3));
    const double det = pctm->xx * pctm->yy - pctm->xy * pctm->yx;
    if (det == 0)
        qm_return_error(qm_error_undefinedresult);
    // Inverts the matrix. For [2 0 0 2 10 20] det is 4, the scales become 0.5 and the offsets -5
    // and -10. The box [0 0 100 50] is written as [10 20 210 120], and the inverse takes its
    // corner (210, 120) back to (100, 50).
    const double ixx = pctm->yy / det, ixy = -pctm->xy / det, iyx = -pctm->yx / det,
                 iyy = pctm->xx / det;
    const double itx = -(pctm->tx * ixx + pctm->ty * iyx), ity = -(pctm->tx * ixy + pctm->ty * iyy);
    text_buf tb, tm;
    pprintg4(&tb.s, "[%g %g %g %g]", bx0, by0, bx1, by1);
    pprintg6(&tm.s, "[%g %g %g %g %g %g]", ixx, ixy, iyx, iyy, itx, ity);
    code = put_c(pcs, "/Type", "/XObject");
    if (code >= 0)
        code = put_c(pcs, "/Subtype", "/Form");
    if (code >= 0)
        code = put_c(pcs, "/FormType", "1");
    if (code >= 0)
        code = cos_dict_put_c_key_string(pcs, "/BBox", tb.data, tb.size());
    if (code >= 0)
        code = cos_dict_put_c_key_string(pcs, "/Matrix", tm.data, tm.size());
    return code;
}

// Ends the form that BP began. The depth test makes sure that a substream is open above the page's
// own level, so that the page itself is not closed.
int mark_EP(qx_device_pdf *pdev, mark_op *, uint count, const mark_matrix *, const mark_op *)
{
    if (count != 0 || pdev->objname == nullptr || pdev->sbstack_depth <= pdf_page_level(pdev))
        qm_return_error(qm_error_rangecheck);
    // Must be read before the substream is left, for the same reason as in mark_PS.
    pdf_resource_t *pres = pdev->accumulating_substream_resource;
    // Leaving the substream adds its procedure sets and Resources.
    const int code = pdf_exit_substream(pdev);
    if (code < 0)
        return code;
    const mark_op name{pdev->objname, pdev->objname_size, false};
    pres->object->is_open = false;  // the form is complete
    bind_named_object(pdev, &name, &pres);
    qm_free_object(pdev->pdf_memory, pdev->objname, "pdfmark_PS");
    // With the name gone, the next BP can start, and mark_SP no longer takes this form for an
    // unfinished one.
    pdev->objname = nullptr;
    return 0;
}

// Draws a form that BP and EP completed. The single operand is its name, kept as a name by
// MARK_KEEP_NAME. The matrix is written with cm and works together with the form's own inverse
// matrix.
int mark_SP(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *pctm,
            const mark_op *)
{
    if (count != 1)
        qm_return_error(qm_error_rangecheck);
    // The form BP began is not closed before its EP.
    if (pdev->objname != nullptr && pdev->objname_size == pairs[0].size &&
        std::memcmp(pdev->objname, pairs[0].data, pairs[0].size) == 0)
        qm_return_error(qm_error_rangecheck);
    cos_object_t *pco;
    int code = pdf_get_named(pdev, pairs[0].data, pairs[0].size, &cos_stream_procs, &pco);
    if (code < 0)
        return code;
    // Only a closed form with a resource can be drawn; the three tests turn away open streams,
    // streams that are not graphics and streams with no resource.
    if (pco->is_open || !pco->is_graphics || pco->pres == nullptr)
        qm_return_error(qm_error_rangecheck);
    if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0)
        return code;
    pprintg6(pdev->strm, "q %g %g %g %g %g %g cm", pctm->xx, pctm->xy, pctm->yx, pctm->yy, pctm->tx,
             pctm->ty);
    pprintld1(pdev->strm, "/R%ld Do Q\n", pco->id);
    // Records that the current page uses the form.
    pco->pres->where_used |= pdev->used_mask;
    return 0;
}

// ---------------------------------------------------------------- page tree, labels, document

int mark_PAGES(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
               const mark_op *)
{
    return put_pairs(pdev->Pages, pairs, count);
}

int mark_PAGE(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *, const mark_op *)
{
    cos_dict_t *page = pdf_current_page_dict(pdev);
    if (page == nullptr)
        qm_return_error(qm_error_VMerror);
    return put_pairs(page, pairs, count);
}

// Builds pairs of page index and label dictionary. The newest label is held back as the current
// one, since a later label for the same page replaces it. It is added when a label for another
// page arrives, or when pdfmark_end_pagelabels calls with a null label.
int add_pagelabel(qx_device_pdf *pdev, const mark_op *label)
{
    cos_dict_t *dict = nullptr;
    const int current = pdev->next_page;
    int code;
    if (label != nullptr) {
        if (pdev->PageLabels == nullptr) {
            pdev->PageLabels = cos_array_alloc(pdev, "pdfmark_add_pagelabel(PageLabels)");
            if (pdev->PageLabels == nullptr)
                qm_return_error(qm_error_VMerror);
            pdev->PageLabels->id = pdf_obj_ref(pdev);
            pdev->PageLabels_current_page = 0;
            // The array has to start at page 0, so an empty label stands for that page until the
            // job gives one. If the first label comes on a later page, this empty entry is what
            // gets added.
            pdev->PageLabels_current_label = cos_dict_alloc(pdev, "pdfmark_add_pagelabel(first)");
            if (pdev->PageLabels_current_label == nullptr)
                qm_return_error(qm_error_VMerror);
        }
        dict = cos_dict_alloc(pdev, "pdfmark_add_pagelabel(dict)");
        if (dict == nullptr)
            qm_return_error(qm_error_VMerror);
        if ((code = put_c_op(dict, "/P", *label)) < 0) {
            cos_free(dict, "pdfmark_add_pagelabel(dict)");
            return code;
        }
        if (pdev->PageLabels_current_page == current) {
            // A second label for the same page takes the place of the first, and nothing is added
            // to the array yet.
            if (pdev->PageLabels_current_label != nullptr)
                cos_free(pdev->PageLabels_current_label, "pdfmark_add_pagelabel(current)");
            pdev->PageLabels_current_label = dict;
            return 0;
        }
    }
    if (pdev->PageLabels == nullptr)
        return 0;
    if (pdev->PageLabels_current_label != nullptr) {
        cos_value_t v;
        if ((code = cos_array_add_int(pdev->PageLabels, pdev->PageLabels_current_page)) < 0 ||
            (code = cos_array_add_no_copy(
                 pdev->PageLabels, cos_object_value(&v, pdev->PageLabels_current_label))) < 0)
            return code;
        // The array now holds the dictionary. Clearing the pointer keeps pdfmark_free_document
        // from freeing it a second time.
        pdev->PageLabels_current_label = nullptr;
    }
    // In PDF a label entry runs on until the next one, but a mark labels just its own page, so an
    // empty entry ends it when pages lie between. Labels on indexes 0 and 4 give entries at 0, 1
    // (empty) and 4; the pages 1 to 3 show no label.
    if (current - pdev->PageLabels_current_page > 1) {
        cos_dict_t *tmp = cos_dict_alloc(pdev, "pdfmark_add_pagelabel(tmp)");
        cos_value_t v;
        if (tmp == nullptr)
            qm_return_error(qm_error_VMerror);
        if ((code = cos_array_add_int(pdev->PageLabels, pdev->PageLabels_current_page + 1)) < 0 ||
            (code = cos_array_add_no_copy(pdev->PageLabels, cos_object_value(&v, tmp))) < 0) {
            cos_free(tmp, "pdfmark_add_pagelabel(tmp)");
            return code;
        }
    }
    // At the end dict is null, so no label is pending afterwards.
    pdev->PageLabels_current_label = dict;
    pdev->PageLabels_current_page = current;
    return 0;
}

// Page labels exist from PDF 1.3 on. For an older level, or without /Label, the mark is accepted
// and has no effect.
int mark_PAGELABEL(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
                   const mark_op *)
{
    const mark_op *label = find_key(pairs, count, "/Label");
    if (pdev->CompatibilityLevel < 1.3 || label == nullptr)
        return 0;
    return add_pagelabel(pdev, label);
}

// Whether the text holds "distiller" in any case, also as two-byte characters.
bool mentions_distiller(const mark_op &v)
{
    static const char word[] = "distiller";
    // The first pass compares single bytes, the second pairs whose first byte is 0, which is how
    // UTF-16 with the high byte first stores these letters. The lengths are 9 and 18 bytes, so a
    // shorter value skips the loop.
    for (int step = 1; step <= 2; ++step) {
        const uint n = 9 * step;
        for (uint i = 0; i + n <= v.size; ++i) {
            bool ok = true;
            for (uint k = 0; k < 9 && ok; ++k) {
                const uint at = i + k * step;
                if (step == 2 && v.data[at] != 0)
                    ok = false;
                const byte c = v.data[at + step - 1];
                // Setting bit 0x20 turns an ASCII capital into its small letter: 'D' is 0x44 and
                // becomes 0x64, which is 'd'.
                if (ok && (c | 0x20) != word[k])
                    ok = false;
            }
            if (ok)
                return true;
        }
    }
    return false;
}

// Stores the pairs in the Info dictionary, except that a /Producer naming a distiller gets this
// program's name and version: in place of the whole text, or after its last plus sign if there is
// one.
int mark_DOCINFO(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
                 const mark_op *)
{
    if (count & 1)
        qm_return_error(qm_error_rangecheck);
    int code = 0;
    for (uint i = 0; i < count && code >= 0; i += 2) {
        if (key_eq(pairs[i], "/Producer") && mentions_distiller(pairs[i + 1])) {
            char dflt[64];
            const long rev = qm_revision_number();
            // The revision number holds the version times 100, so 950 prints as 9.50. The text
            // carries its parentheses, since values are stored as PDF source.
            std::snprintf(dflt, sizeof dflt, "(%s %1.2f)",
                          qm_program_name() != nullptr ? qm_program_name() : "", rev / 100.0);
            const mark_op &v = pairs[i + 1];
            const byte *plus = nullptr;
            for (uint k = 0; k < v.size; ++k)
                if (v.data[k] == '+')
                    plus = v.data + k;
            const uint dlen = (uint)std::strlen(dflt);
            // The longest result is the whole old value followed by the default text without its
            // opening parenthesis, so this size is enough for both branches.
            byte *nv = qm_alloc_bytes(pdev->pdf_memory, v.size + dlen + 1, "Producer");
            if (nv == nullptr)
                qm_return_error(qm_error_VMerror);
            uint n;
            if (plus == nullptr) {
                std::memcpy(nv, dflt, dlen);
                n = dlen;
            } else {
                const byte *p = plus;
                if (v.data + v.size - plus >= 3) {
                    // Keeps the old text up to the plus sign and the blanks after it. With a
                    // program P at revision 950, "(Distiller + Q 1)" becomes "(Distiller + P
                    // 9.50)".
                    ++p;
                    while (p < v.data + v.size && *p == ' ')
                        ++p;
                }
                n = (uint)(p - v.data);
                std::memcpy(nv, v.data, n);
                // Skips the default's opening parenthesis, as the kept part already begins with
                // one; the closing one comes from the default.
                std::memcpy(nv + n, dflt + 1, dlen - 1);
                n += dlen - 1;
            }
            code = put_string(pdev->Info, pairs[i], nv, n);
            qm_free_object(pdev->pdf_memory, nv, "Producer");
        } else {
            code = put_pair(pdev->Info, pairs[i], pairs[i + 1]);
        }
    }
    return code;
}

// If /Page or /View is given, they become the catalog's /OpenAction and are left out of the other
// entries. If not, make_dest returns 0 and all pairs go into the catalog as they are.
int mark_DOCVIEW(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
                 const mark_op *)
{
    if (count & 1)
        qm_return_error(qm_error_rangecheck);
    char dest[96];
    int code = make_dest(pdev, dest, sizeof dest, "/Page", "/View", pairs, count, false);
    if (code < 0)
        return code;
    if (code > 0) {
        if ((code = cos_dict_put_c_key_string(pdev->Catalog, "/OpenAction", B(dest),
                                              (uint)std::strlen(dest))) < 0)
            return code;
        for (uint i = 0; i < count && code >= 0; i += 2)
            if (!key_eq(pairs[i], "/Page") && !key_eq(pairs[i], "/View"))
                code = put_pair(pdev->Catalog, pairs[i], pairs[i + 1]);
        return code;
    }
    return put_pairs(pdev->Catalog, pairs, count);
}

// ---------------------------------------------------------------- named objects

int mark_OBJ(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
             const mark_op *objname)
{
    if (objname == nullptr || count != 2 || !key_eq(pairs[0], "/type"))
        qm_return_error(qm_error_rangecheck);
    const cos_object_procs *procs;
    if (key_eq(pairs[1], "/array"))
        procs = &cos_array_procs;
    else if (key_eq(pairs[1], "/dict"))
        procs = &cos_dict_procs;
    else if (key_eq(pairs[1], "/stream"))
        procs = &cos_stream_procs;
    else
        qm_return_error(qm_error_rangecheck);
    cos_object_t *pco;
    int code = pdf_make_named(pdev, objname->data, objname->size, procs, &pco, true);
    if (code == qm_error_rangecheck || code == qm_error_typecheck) {
        // The name is already taken. Defining it again with the same type is accepted and keeps
        // the object with its content; another type is a rangecheck.
        if (pdf_find_named(pdev, objname->data, objname->size, &pco) == 0 &&
            pco->cos_procs == procs)
            return 0;
        qm_return_error(qm_error_rangecheck);
    }
    if (code < 0)
        return code;
    if (procs == &cos_stream_procs)
        pco->is_open = true;  // data is appended by .PUTSTREAM until CLOSE
    return 0;
}

// The named array of a PUT or PUTINTERVAL and the index after it (not
// negative).
int named_array_at(qx_device_pdf *pdev, const mark_op *pairs, cos_object_t **ppco, int *pindex)
{
    int code = pdf_get_named(pdev, pairs[0].data, pairs[0].size, &cos_array_procs, ppco);
    if (code < 0)
        return code;
    // The index must be a plain integer. The check for negative values follows apart, since
    // scan_int accepts a sign.
    if ((code = scan_int(pairs[1], pindex)) < 0)
        return code;
    if (*pindex < 0)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// The operands are the array's name, an index and the value, which is stored as PDF text.
int mark_PUT(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *, const mark_op *)
{
    if (count != 3)
        qm_return_error(qm_error_rangecheck);
    cos_object_t *pco;
    int index;
    int code = named_array_at(pdev, pairs, &pco, &index);
    if (code < 0)
        return code;
    // An array that is already in the file can no longer change, so a late PUT is an error and is
    // not dropped silently.
    if (pco->written)
        qm_return_error(qm_error_rangecheck);
    cos_value_t v;
    return cos_array_put(pco, index, cos_string_value(&v, pairs[2].data, pairs[2].size));
}

// Unlike the array marks, this one may name an object that does not exist yet: if the reference
// had to create it, it becomes a dictionary. Streams are accepted as well, because a stream
// carries a dictionary.
int mark_PUTDICT(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
                 const mark_op *)
{
    if (count < 1)
        qm_return_error(qm_error_rangecheck);
    cos_object_t *pco;
    int code = pdf_refer_named(pdev, pairs[0].data, pairs[0].size, &pco);
    if (code < 0)
        return code;
    if (pco->cos_procs == &cos_generic_procs && code == 1)
        cos_become(pco, &cos_dict_procs);
    if (pco->cos_procs != &cos_dict_procs && pco->cos_procs != &cos_stream_procs)
        qm_return_error(qm_error_typecheck);
    if (pco->written)
        qm_return_error(qm_error_rangecheck);
    // Operand 0 is the name, so the pairs start at 1 and their count is one less; put_pairs
    // refuses an odd remainder.
    return put_pairs(pco, pairs + 1, count - 1);
}

int mark_PUTINTERVAL(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
                     const mark_op *)
{
    if (count < 2)
        qm_return_error(qm_error_rangecheck);
    cos_object_t *pco;
    int index;
    int code = named_array_at(pdev, pairs, &pco, &index);
    if (code < 0)
        return code;
    for (uint i = 2; i < count && code >= 0; ++i) {
        cos_value_t v;
        // Values begin at operand 2, so with index 5 and three values the positions 5, 6 and 7 are
        // filled. A failure stops the loop and leaves the earlier values in place.
        code = cos_array_put(pco, index + (long)(i - 2),
                             cos_string_value(&v, pairs[i].data, pairs[i].size));
    }
    return code;
}

int append_to_named_stream(cos_stream_t *pcs, const byte *data, uint size);

// Appends raw bytes to a stream made by OBJ. MARK_NO_REFS keeps pdfmark_process from replacing
// names in the data or checking it as a token. is_open limits this to the time before CLOSE, after
// which the data may have been encoded.
int mark_PUTSTREAM(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
                   const mark_op *)
{
    if (count < 2)
        qm_return_error(qm_error_rangecheck);
    cos_object_t *pco;
    int code = pdf_get_named(pdev, pairs[0].data, pairs[0].size, &cos_stream_procs, &pco);
    if (code < 0)
        return code;
    if (!pco->is_open || pco->written)
        qm_return_error(qm_error_rangecheck);
    for (uint i = 1; i < count && code >= 0; ++i)
        if (append_to_named_stream(pco, pairs[i].data, pairs[i].size) < 0)
            code = qm_error_here(qm_error_ioerror);
    return code;
}

// Adds one value at the end of a named array, so the job need not know its length.
int mark_APPEND(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
                const mark_op *)
{
    if (count != 2)
        qm_return_error(qm_error_rangecheck);
    cos_object_t *pco;
    int code = pdf_get_named(pdev, pairs[0].data, pairs[0].size, &cos_array_procs, &pco);
    if (code < 0)
        return code;
    if (pco->written)
        qm_return_error(qm_error_rangecheck);
    cos_value_t v;
    return cos_array_add(pco, cos_string_value(&v, pairs[1].data, pairs[1].size));
}

// Appends data to a named stream in the stream-data file; the data of an
// open aside (a form being accumulated) pauses around it, so that neither
// takes the other's bytes.
int append_to_named_stream(cos_stream_t *pcs, const byte *data, uint size)
{
    qx_device_pdf *pdev = pcs->pdev;
    cos_stream_t *aside =
        pdev->aside_depth > 0 ? pdev->aside_stack[pdev->aside_depth - 1].pres->object : nullptr;
    // If the open form's data cannot be ended, nothing is appended, but the form is resumed in
    // either case so that what is drawn later still reaches it.
    int code = aside != nullptr ? cos_stream_end_data(aside) : 0;
    if (code >= 0)
        code = cos_stream_add_bytes(pcs, data, size);
    if (aside != nullptr)
        cos_stream_begin_data(aside);
    return code;
}

// The bottom of the chain that encodes a named stream's data: what
// reaches it is appended to a cos stream (an open aside pauses around it).
struct stream_append_state {
    stream_state common;
    cos_stream_t *pcs;
};

// In a read cursor ptr stands one byte before the next unread one, so the data begins at ptr + 1
// and its length is limit - ptr. All input is taken at once, and nothing goes to an output cursor,
// because the cos stream is the destination.
int stream_append_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *, bool)
{
    auto *ss = reinterpret_cast<stream_append_state *>(st);
    const uint n = (uint)(pr->limit - pr->ptr);
    if (n == 0)
        return 0;
    const int code = append_to_named_stream(ss->pcs, pr->ptr + 1, n);
    pr->ptr = pr->limit;
    return code < 0 ? ERRC : 0;
}

const qm_memory_struct_type_t st_stream_append_state =
    qm_st_simple(sizeof(stream_append_state), "stream_append_state");
const stream_template s_stream_append_template = {
    &st_stream_append_state, nullptr, stream_append_process, 1, 1, nullptr, nullptr, nullptr};

// A state for templat with its defaults pushed in front of *head.
int push_encoder(qx_device_pdf *pdev, stream **head, const stream_template *templat)
{
    // A filter added at *head comes first in the path: what is written to *head passes it before
    // the filters added earlier. So encoders are pushed in the reverse of the order in which the
    // data goes through them.
    stream_state *st =
        s_alloc_state(pdev->v_memory, templat->stype, "setup_pdfmark_stream_compression");
    if (st == nullptr)
        qm_return_error(qm_error_VMerror);
    s_init_state(st, templat, pdev->v_memory);
    if (templat->set_defaults != nullptr)
        templat->set_defaults(st);
    if (s_add_filter(head, templat, st, pdev->v_memory) == nullptr) {
        // Until the filter is in place the state belongs to this function; afterwards it goes with
        // the chain.
        qm_free_object(pdev->v_memory, st, "setup_pdfmark_stream_compression");
        qm_return_error(qm_error_VMerror);
    }
    return 0;
}

// Compresses the data a named stream received: Flate (UseFlateCompression
// at language level 3) or LZW, then ASCII85 when binary output is not
// allowed, with the matching /Filter. A stream whose /Filter the job set
// holds data already encoded as it says, and is left as it is.
int encode_named_stream(qx_device_pdf *pdev, cos_stream_t *pcs)
{
    // An empty stream needs no filter, and one with /Filter would be encoded twice if it went on.
    if (pcs->length == 0 || cos_dict_find_c_key(pcs, "/Filter") != nullptr)
        return 0;
    const bool flate = pdev->params.UseFlateCompression && pdev->version >= psdf_version_ll3;
    // The document may not be open yet: the parameter decides then.
    const bool binary = pdev->binary_ok && !pdev->params.ASCII85EncodePages;
    cos_stream_t *encoded = cos_stream_alloc(pdev, "setup_pdfmark_stream_compression");
    stream *sink = s_alloc(pdev->memory, "setup_pdfmark_stream_compression(sink)");
    auto *ss = reinterpret_cast<stream_append_state *>(
        s_alloc_state(pdev->v_memory, &st_stream_append_state, "setup_pdfmark_stream_compression"));
    // Frees what is not part of the filter chain. ss is left out, because once its filter is added
    // it is freed with the chain; before that, the error paths free it themselves.
    auto release = [&]() {
        if (encoded != nullptr)
            cos_free(encoded, "setup_pdfmark_stream_compression");
        if (sink != nullptr)
            qm_free_object(pdev->memory, sink, "setup_pdfmark_stream_compression(sink)");
    };
    if (encoded == nullptr || sink == nullptr || ss == nullptr) {
        if (ss != nullptr)
            qm_free_object(pdev->v_memory, ss, "setup_pdfmark_stream_compression");
        release();
        qm_return_error(qm_error_VMerror);
    }
    // The sink at the bottom only counts bytes. The real output goes through ss to the encoded
    // stream.
    swrite_position_only(sink);
    s_init_state(&ss->common, &s_stream_append_template, pdev->v_memory);
    ss->pcs = encoded;
    stream *head = sink;
    int code = 0;
    if (s_add_filter(&head, &s_stream_append_template, &ss->common, pdev->v_memory) == nullptr) {
        qm_free_object(pdev->v_memory, ss, "setup_pdfmark_stream_compression");
        code = qm_error_here(qm_error_VMerror);
    }
    // The chain is built from its end: append, then ASCII85, then the compressor on top. Data
    // therefore is compressed first, turned into text next and stored last.
    if (code >= 0 && !binary)
        code = push_encoder(pdev, &head, &s_A85E_template);
    if (code >= 0)
        code = push_encoder(pdev, &head, flate ? &s_zlibE_template : &s_LZWE_template);
    if (code >= 0) {
        // The stream's bytes may still be in the writer's buffer, and they must be in the file
        // before they are read back.
        sflush(pdev->streams.strm);
        cos_stream_copy_data(pcs, head, 0);
    }
    // Closing is a step of the encoding: the compressor and ASCII85 put out their final bytes only
    // now. It also runs after an error, to free the filters that were added.
    if (head != sink && s_close_filters(&head, sink) < 0 && code >= 0)
        code = qm_error_here(qm_error_ioerror);
    if (code >= 0) {
        const char *name = flate ? "/FlateDecode" : "/LZWDecode";
        char filter[40];
        // The filter array lists the decoders in the order a reader applies them, the reverse of
        // encoding: ASCII85 first, then the decompressor.
        std::snprintf(filter, sizeof filter, binary ? "%s" : "[/ASCII85Decode %s]", name);
        code = cos_dict_put_c_key_string(pcs, "/Filter", reinterpret_cast<const byte *>(filter),
                                         (uint)std::strlen(filter));
    }
    if (code >= 0) {
        // The encoded pieces replace the stream's; its old bytes stay
        // unused in the stream-data file.
        qm_memory_t *mem = cos_object_memory(pcs);
        for (cos_stream_piece_t *p = pcs->pieces; p != nullptr;) {
            cos_stream_piece_t *next = p->next;
            qm_free_object(mem, p, "setup_pdfmark_stream_compression");
            p = next;
        }
        pcs->pieces = encoded->pieces;
        pcs->length = encoded->length;
        // The content has changed, so digests computed from the old data may not be used to
        // compare this object with others.
        pcs->stream_md5_valid = false;
        pcs->md5_valid = false;
        // The pieces now belong to pcs. Emptying encoded keeps release() from freeing them along
        // with it.
        encoded->pieces = nullptr;
        encoded->length = 0;
    }
    release();
    return code;
}

// Ends the data of a named stream, so later .PUTSTREAM marks are refused, and encodes it. If the
// stream is already in the file, there is nothing left to encode.
int mark_CLOSE(qx_device_pdf *pdev, mark_op *pairs, uint count, const mark_matrix *,
               const mark_op *)
{
    if (count != 1)
        qm_return_error(qm_error_rangecheck);
    cos_object_t *pco;
    int code = pdf_get_named(pdev, pairs[0].data, pairs[0].size, &cos_stream_procs, &pco);
    if (code < 0)
        return code;
    if (!pco->is_open)
        qm_return_error(qm_error_rangecheck);
    pco->is_open = false;
    return pco->written ? 0 : encode_named_stream(pdev, pco);
}

int mark_NamespacePush(qx_device_pdf *pdev, mark_op *, uint count, const mark_matrix *,
                       const mark_op *)
{
    if (count != 0)
        qm_return_error(qm_error_rangecheck);
    return pdf_push_namespace(pdev);
}

int mark_NamespacePop(qx_device_pdf *pdev, mark_op *, uint count, const mark_matrix *,
                      const mark_op *)
{
    if (count != 0)
        qm_return_error(qm_error_rangecheck);
    // The names end with the namespace, but references to its objects may already be in the
    // output, so the objects are written before the pop. If that fails, the namespace stays in
    // place.
    const int code = cos_dict_objects_write(pdev->local_named_objects, pdev);
    if (code < 0)
        return code;
    return pdf_pop_namespace(pdev);
}

// Names the next image. The dictionary made here waits on NI_stack until an image takes it, and
// the stack is created at first use.
int mark_NI(qx_device_pdf *pdev, mark_op *, uint count, const mark_matrix *, const mark_op *objname)
{
    if (objname == nullptr || count != 0)
        qm_return_error(qm_error_rangecheck);
    cos_object_t *pco;
    int code = pdf_make_named(pdev, objname->data, objname->size, &cos_dict_procs, &pco, true);
    if (code < 0)
        return code;
    if (pdev->NI_stack == nullptr &&
        (pdev->NI_stack = cos_array_alloc(pdev, "pdfmark_NI(NI_stack)")) == nullptr)
        qm_return_error(qm_error_VMerror);
    cos_value_t v;
    // A numbered object in the array is a reference, not owned by it; the
    // next image takes it (pdf_take_named_image) and becomes it.
    return cos_array_add(pdev->NI_stack, cos_object_value(&v, pco));
}

// These marks are accepted without effect. Being in the table, they still have their operands
// checked, while a name that is not in it returns 0 before those checks.
int mark_ignored(qx_device_pdf *, mark_op *, uint, const mark_matrix *, const mark_op *)
{
    return 0;
}

struct mark_name_t {
    const char *mname;
    mark_proc proc;
    int options;
};

// The options must fit what the handler expects. Without MARK_ODD_OK or MARK_KEEP_NAME the
// operands are treated as pairs, with keys that must be names. A handler whose operand 0 is an
// object's name needs MARK_KEEP_NAME, or it would get a reference where pdf_get_named expects a
// name.
const mark_name_t mark_names[] = {
    {"ANN", mark_ANN, MARK_NAME},
    {"LNK", mark_LNK, MARK_NAME},
    {"OUT", mark_OUT, 0},
    {"ARTICLE", mark_ARTICLE, 0},
    {"DEST", mark_DEST, MARK_NAME},
    {"PS", mark_PS, MARK_NAME},
    {"PAGES", mark_PAGES, 0},
    {"PAGE", mark_PAGE, 0},
    {"PAGELABEL", mark_PAGELABEL, 0},
    {"DOCINFO", mark_DOCINFO, 0},
    {"DOCVIEW", mark_DOCVIEW, 0},
    {"BP", mark_BP, MARK_NAME | MARK_TRUE_CTM},
    {"EP", mark_EP, 0},
    {"SP", mark_SP, MARK_ODD_OK | MARK_KEEP_NAME | MARK_TRUE_CTM},
    {"OBJ", mark_OBJ, MARK_NAME},
    {"PUT", mark_PUT, MARK_ODD_OK | MARK_KEEP_NAME},
    {".PUTDICT", mark_PUTDICT, MARK_ODD_OK | MARK_KEEP_NAME},
    {".PUTINTERVAL", mark_PUTINTERVAL, MARK_ODD_OK | MARK_KEEP_NAME},
    {".PUTSTREAM", mark_PUTSTREAM, MARK_ODD_OK | MARK_KEEP_NAME | MARK_NO_REFS},
    {"APPEND", mark_APPEND, MARK_KEEP_NAME},
    {"CLOSE", mark_CLOSE, MARK_ODD_OK | MARK_KEEP_NAME},
    {"NamespacePush", mark_NamespacePush, 0},
    {"NamespacePop", mark_NamespacePop, 0},
    {"NI", mark_NI, MARK_NAME},
    {"MP", mark_ignored, MARK_ODD_OK},
    {"DP", mark_ignored, 0},
    {"BMC", mark_ignored, MARK_ODD_OK},
    {"BDC", mark_ignored, 0},
    {"EMC", mark_ignored, 0},
    {"StRoleMap", mark_ignored, 0},
    {"StClassMap", mark_ignored, 0},
    {"StPNE", mark_ignored, MARK_NAME},
    {"StBookmarkRoot", mark_ignored, 0},
    {"StPush", mark_ignored, 0},
    {"StPop", mark_ignored, 0},
    {"StPopAll", mark_ignored, 0},
    {"StBMC", mark_ignored, 0},
    {"StBDC", mark_ignored, 0},
    {"StOBJ", mark_ignored, 0},
    {"StAttr", mark_ignored, 0},
    {"StStore", mark_ignored, 0},
    {"StRetrieve", mark_ignored, 0},
};

}  // namespace

// Writes the last item of the current level, which has no next sibling, and returns to the level
// above, whose newest item learns its last child and count. That parent is still unwritten, as
// items are held back. At level 0 only the item is written and its id stays for the root's /Last.
int pdfmark_close_outline(qx_device_pdf *pdev)
{
    const int depth = pdev->outline_depth;
    pdf_outline_level_t *plevel = &pdev->outline_levels[depth];
    int code = 0;
    // A level that was opened but got no items has an id of 0 and nothing to write.
    if (plevel->last.id != 0)
        code = write_outline(pdev, &plevel->last, 0);
    if (depth > 0) {
        plevel[-1].last.last_id = plevel->last.id;
        adjust_parent_count(plevel);
        // The parent's sign still shows whether it was closed, as adjust_parent_count keeps it.
        // This undoes the step that mark_OUT took when it opened the level.
        if (plevel[-1].last.count < 0)
            pdev->closed_outline_depth--;
        pdev->outline_depth--;
    }
    return code;
}

// Closes the ring of beads and writes the one or two still held back, then the article itself with
// its first bead and its information. It works on a copy of the record, so the caller's list is
// unchanged, and the contents remain the caller's to free.
int pdfmark_write_article(qx_device_pdf *pdev, const pdf_article_t *part)
{
    pdf_article_t art = *part;
    int code = 0;
    if (art.last.id == 0) {
        // A single bead is its own predecessor and successor.
        art.first.next_id = art.first.prev_id = art.first.id;
    } else {
        art.first.prev_id = art.last.id;
        art.last.next_id = art.first.id;
        code = write_bead(pdev, &art.last);
    }
    const int c2 = write_bead(pdev, &art.first);
    if (code >= 0)
        code = c2;
    pdf_open_separate(pdev, art.contents->id, resourceArticle);
    pprintld1(pdev->strm, "<</F %ld 0 R/I<<", art.first.id);
    cos_dict_elements_write(art.contents, pdev);
    stream_puts(pdev->strm, ">> >>\n");
    const int c3 = pdf_end_separate(pdev, resourceArticle);
    return code < 0 ? code : c3;
}

// The null label only adds the pending one to the array; without any labels the call does nothing.
int pdfmark_end_pagelabels(qx_device_pdf *pdev) { return add_pagelabel(pdev, nullptr); }

// The depth is tested because the form's substream may be closed already; the name is freed in
// either case.
int pdfmark_end_forms(qx_device_pdf *pdev)
{
    if (pdev->objname == nullptr)
        return 0;
    // A form whose EP never came is left unnamed and unused.
    int code = 0;
    if (pdev->sbstack_depth > pdf_page_level(pdev))
        code = pdf_exit_substream(pdev);
    qm_free_object(pdev->pdf_memory, pdev->objname, "pdfmark_PS");
    pdev->objname = nullptr;
    return code;
}

// The array holds the operands, then the matrix, then the mark's name. The operands are checked,
// the /_objdef pair is taken out, object names are replaced by references and the handler is run.
// The caller's array is not changed; the work is done on a copy.
int pdfmark_process(qx_device_pdf *pdev, const qm_param_string_array *pma)
{
    const uint size = pma->size;
    if (size < 2)
        qm_return_error(qm_error_rangecheck);
    const mark_op &ctm_text = pma->data[size - 2];
    const mark_op &name = pma->data[size - 1];
    char buf[200];
    mark_matrix ctm;
    char tail;
    // %c catches text after the closing bracket: a proper matrix converts six items, one with
    // anything behind it seven.
    if (!c_text(ctm_text, buf, sizeof buf) ||
        std::sscanf(buf, "[%lg %lg %lg %lg %lg %lg]%c", &ctm.xx, &ctm.xy, &ctm.yx, &ctm.yy, &ctm.tx,
                    &ctm.ty, &tail) != 6)
        qm_return_error(qm_error_rangecheck);
    const mark_name_t *pmn = nullptr;
    for (const mark_name_t &m : mark_names)
        if (key_eq(name, m.mname))
            pmn = &m;
    // An unknown mark is no error, so a job may carry marks meant for other programs.
    if (pmn == nullptr)
        return 0;
    if (!(pmn->options & MARK_TRUE_CTM)) {
        // Turns device units into 1/72 inch. At 720 dots per inch the factor is 0.1, so an offset
        // of 7200 becomes 720. The components that yield x take the x resolution and those that
        // yield y the other, since the two may differ.
        const double xs = 72.0 / pdev->HWResolution[0], ys = 72.0 / pdev->HWResolution[1];
        ctm.xx *= xs, ctm.yx *= xs, ctm.tx *= xs;
        ctm.xy *= ys, ctm.yy *= ys, ctm.ty *= ys;
    }
    uint count = size - 2;
    if ((count & 1) && !(pmn->options & MARK_ODD_OK))
        qm_return_error(qm_error_rangecheck);
    // Each operand must read as one token or composite: a parameter sent by
    // any job cannot smuggle extra PDF syntax into the objects.
    for (uint i = 0; i < count; ++i) {
        if ((pmn->options & MARK_NO_REFS) && i > 0)
            break;  // stream data is raw bytes, not PostScript text
        if (!pdf_operand_is_one_token(pma->data[i].data, pma->data[i].size))
            qm_return_error(qm_error_rangecheck);
        // A key of a key-value mark that is not a name would make its
        // dictionary unreadable.
        const mark_op &op = pma->data[i];
        // Keys are the operands at even positions, and only in marks made of pairs.
        if (!(pmn->options & (MARK_ODD_OK | MARK_KEEP_NAME)) && !(i & 1) &&
            !((op.size >= 2 && op.data[0] == '/') ||
              (op.size >= 4 && op.data[0] == 0 && op.data[2] == '/')))
            qm_return_error(qm_error_rangecheck);
    }
    qm_memory_t *mem = pdev->pdf_memory;
    // One element more than needed, so that a mark without operands does not ask for zero bytes.
    mark_op *pairs = reinterpret_cast<mark_op *>(
        qm_alloc_bytes(mem, (count + 1) * sizeof(mark_op), "pdfmark_process(pairs)"));
    // owned[i] holds the buffer that pdf_replace_names made for operand i, or null. It is kept
    // apart because pairs[i].data may still point to the caller's data, which must not be freed
    // here.
    byte **owned = reinterpret_cast<byte **>(
        qm_alloc_bytes(mem, (count + 1) * sizeof(byte *), "pdfmark_process(pairs)"));
    if (pairs == nullptr || owned == nullptr) {
        if (pairs != nullptr)
            qm_free_object(mem, pairs, "pdfmark_process(pairs)");
        if (owned != nullptr)
            qm_free_object(mem, owned, "pdfmark_process(pairs)");
        qm_return_error(qm_error_VMerror);
    }
    const mark_op *objname = nullptr;
    mark_op objname_op{};
    uint j = 0;
    for (uint i = 0; i < count; ++i) {
        // Only a key position counts, so a value that happens to read /_objdef is left alone. Both
        // halves of the pair are skipped, which is why j can fall behind i; with two such pairs
        // the last one gives the name.
        if ((pmn->options & MARK_NAME) && !(i & 1) && i + 1 < count &&
            key_eq(pma->data[i], "/_objdef")) {
            objname_op = pma->data[i + 1];
            objname = &objname_op;
            ++i;
            continue;
        }
        pairs[j++] = pma->data[i];
    }
    // From here count means the operands left, which is what the loops below and the handler use.
    count = j;
    int code = 0;
    if (objname != nullptr && !pdf_objname_is_valid(objname->data, objname->size))
        code = qm_error_here(qm_error_rangecheck);
    for (uint i = 0; i < count; ++i)
        owned[i] = nullptr;
    if (code >= 0 && !(pmn->options & MARK_NO_REFS)) {
        const bool odd = (pmn->options & MARK_ODD_OK) != 0;
        // Picks the operands that may hold object names. For pairs these are the values at 1, 3, 5
        // and so on; for a list, every operand from 0, or from 1 if the first must stay a name.
        // PUT thus has operands 1 and 2 replaced.
        const uint first = (pmn->options & MARK_KEEP_NAME) ? 1 : odd ? 0 : 1;
        const uint step = odd ? 1 : 2;
        for (uint i = first; i < count && code >= 0; i += step)
            code = pdf_replace_names(pdev, pairs[i].data, pairs[i].size, &pairs[i].data,
                                     &pairs[i].size, &owned[i]);
    }
    if (code >= 0)
        code = pmn->proc(pdev, pairs, count, &ctm, objname);
    // Runs whether or not the handler succeeded, and only after it, because the operands point
    // into these buffers.
    for (uint i = 0; i < count; ++i)
        if (owned[i] != nullptr)
            qm_free_object(mem, owned[i], "pdf_replace_names");
    qm_free_object(mem, owned, "pdfmark_process(pairs)");
    qm_free_object(mem, pairs, "pdfmark_process(pairs)");
    return code;
}

// ---------------------------------------------------------------- the document

int pdfmark_open_document(qx_device_pdf *pdev)
{
    pdev->local_named_objects = cos_dict_alloc(pdev, "pdf_open(local_named_objects)");
    if (pdev->local_named_objects == nullptr) {
        // Falls back to the global dictionary, so that the pointer is not left null when the call
        // fails.
        pdev->local_named_objects = pdev->global_named_objects;
        qm_return_error(qm_error_VMerror);
    }
    pdev->NI_stack = pdev->Namespace_stack = nullptr;
    std::memset(pdev->outline_levels, 0, sizeof pdev->outline_levels);
    // The top level has no announced number of items, so left starts so high that it does not run
    // out and mark_OUT keeps the level open.
    pdev->outline_levels[0].left = 0x7fffffff;
    pdev->outline_depth = pdev->closed_outline_depth = pdev->outlines_open = 0;
    pdev->articles = nullptr;
    pdev->Dests = nullptr;
    pdev->PageLabels = nullptr;
    pdev->PageLabels_current_label = nullptr;
    pdev->PageLabels_current_page = 0;
    pdev->objname = nullptr;
    pdev->max_referred_page = 0;
    return 0;
}

// Writes what the marks gathered and enters it into catalog, which therefore must still be
// unwritten. A failing step does not stop the others; the first error is returned at the end.
int pdfmark_close_document(qx_device_pdf *pdev, cos_dict_t *catalog)
{
    int code = 0;
    auto keep = [&code](int c) {
        if (c < 0 && code >= 0)
            code = c;
    };
    char ref[48];
    if (pdev->outlines_id != 0) {
        // Levels can still be open when fewer children came than /Count announced. They are closed
        // from the inside out, and the separate call after the loop writes the last item of level
        // 0.
        while (pdev->outline_depth > 0)
            keep(pdfmark_close_outline(pdev));
        keep(pdfmark_close_outline(pdev));
        // The root comes last, since its first and last items and the visible count are final only
        // now.
        pdf_open_obj(pdev, pdev->outlines_id, resourceOutline);
        pprintd1(pdev->strm, "<< /Count %d", pdev->outlines_open);
        pprintld2(pdev->strm, " /First %ld 0 R /Last %ld 0 R >>\n",
                  pdev->outline_levels[0].first.id, pdev->outline_levels[0].last.id);
        keep(pdf_end_obj(pdev, resourceOutline));
        std::snprintf(ref, sizeof ref, "%ld 0 R", pdev->outlines_id);
        keep(cos_dict_put_string_copy(catalog, "/Outlines", ref));
    }
    for (pdf_article_t *part = pdev->articles; part != nullptr; part = part->next)
        keep(pdfmark_write_article(pdev, part));
    if (pdev->Dests != nullptr) {
        keep(cos_write_object(pdev->Dests, pdev, resourceDests));
        std::snprintf(ref, sizeof ref, "%ld 0 R", pdev->Dests->id);
        keep(cos_dict_put_string_copy(catalog, "/Dests", ref));
    }
    // Must come before the array is written, as it adds the label that is still pending.
    keep(pdfmark_end_pagelabels(pdev));
    if (pdev->PageLabels != nullptr) {
        keep(cos_write_object(pdev->PageLabels, pdev, resourceLabels));
        std::snprintf(ref, sizeof ref, "<< /Nums  %ld 0 R >>", pdev->PageLabels->id);
        keep(cos_dict_put_string_copy(catalog, "/PageLabels", ref));
    }
    if (pdev->articles != nullptr) {
        // The articles were written in the loop above, since each opens objects of its own; this
        // array only lists their numbers. The records are no longer needed after that and are
        // freed along the way.
        const long threads = pdf_begin_obj(pdev, resourceThread);
        stream_puts(pdev->strm, "[ ");
        for (pdf_article_t *part = pdev->articles; part != nullptr;) {
            pdf_article_t *next = part->next;
            pprintld1(pdev->strm, "%ld 0 R\n", part->contents->id);
            cos_free(part->contents, "pdf_close(article contents)");
            qm_free_object(pdev->pdf_memory, part, "pdf_close(article)");
            part = next;
        }
        // Tells pdfmark_free_document that the articles are gone already.
        pdev->articles = nullptr;
        stream_puts(pdev->strm, "]\n");
        keep(pdf_end_obj(pdev, resourceThread));
        std::snprintf(ref, sizeof ref, "%ld 0 R", threads);
        keep(cos_dict_put_string_copy(catalog, "/Threads", ref));
    }
    return code;
}

// Frees what is left, whether or not the document was closed properly. Each pointer is cleared
// after it is freed, so a second call finds nothing to free here.
void pdfmark_free_document(qx_device_pdf *pdev)
{
    qm_memory_t *mem = pdev->pdf_memory;
    for (int i = 0; i < PDF_MAX_OUTLINE_DEPTH; ++i) {
        pdf_outline_level_t &l = pdev->outline_levels[i];
        // A level still owns an action only if its last item was not written, for instance when
        // the job stopped early.
        if (l.first.action != nullptr)
            cos_free(l.first.action, "pdf_close(outline)");
        if (l.last.action != nullptr)
            cos_free(l.last.action, "pdf_close(outline)");
        l.first.action = l.last.action = nullptr;
    }
    for (pdf_article_t *part = pdev->articles; part != nullptr;) {
        pdf_article_t *next = part->next;
        cos_free(part->contents, "pdf_close(article contents)");
        qm_free_object(mem, part, "pdf_close(article)");
        part = next;
    }
    pdev->articles = nullptr;
    if (pdev->Dests != nullptr) {
        pdev->Dests->id = 0;
        cos_free(pdev->Dests, "pdf_close(Dests)");
        pdev->Dests = nullptr;
    }
    if (pdev->PageLabels != nullptr) {
        pdev->PageLabels->id = 0;
        cos_free(pdev->PageLabels, "pdf_close(PageLabels)");
        pdev->PageLabels = nullptr;
    }
    if (pdev->PageLabels_current_label != nullptr) {
        cos_free(pdev->PageLabels_current_label, "pdf_close(PageLabels)");
        pdev->PageLabels_current_label = nullptr;
    }
    if (pdev->objname != nullptr) {
        qm_free_object(mem, pdev->objname, "pdfmark_PS");
        pdev->objname = nullptr;
    }
    pdf_free_namespaces(pdev);
}
