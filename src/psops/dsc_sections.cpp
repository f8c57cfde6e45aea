// The DSC section state machine and the readers of every comment it knows.
#include "psops/dsc_internal.h"

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// ---- Value readers ------------------------------------------------------------------

namespace {

// Returns len when only blanks remain, so callers compare the result with len before they read a
// byte there.
unsigned skip_blanks(const char *line, unsigned len, unsigned i)
{
    while (i < len && dsc_is_blank_char(line[i]))
        ++i;
    return i;
}

// Signs are accepted anywhere in a run. The run decides how much is consumed, while strtol or
// strtod decides the value: "12-5" is consumed whole and reads as 12.
bool is_int_char(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }
bool is_real_char(char c) { return is_int_char(c) || c == '.' || c == 'e' || c == 'E'; }

// The run of number characters after the blanks, into buf (at most 255).
unsigned number_run(const char *line, unsigned len, char *buf, bool real, unsigned *offset)
{
    // Callers supply dsc_line_length + 1 bytes, so this cap leaves room for the NUL even when the
    // whole field is one number.
    if (len > dsc_line_length)
        len = dsc_line_length;
    // The offset covers the blanks on both sides of the number. For " 12  x" the run is "12" and
    // the offset is 5, at the x. An offset of 0 therefore means that neither a blank nor a number
    // character stood at the start, and callers take that as a failed read.
    unsigned i = skip_blanks(line, len, 0), n = 0;
    while (i < len && (real ? is_real_char(line[i]) : is_int_char(line[i])))
        buf[n++] = line[i++];
    buf[n] = '\0';
    *offset = skip_blanks(line, len, i);
    return n;
}

}  // namespace

int dsc_trunc_int(double v)
{
    // NaN is the one value unequal to itself. It and the out-of-range values are caught first
    // because converting them to int is undefined. What is left is cut toward zero, so 3.7 gives 3
    // and -3.7 gives -3.
    if (!(v == v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

float dsc_to_float(double v)
{
    // A double beyond the float range must not reach the cast, whose result would be undefined.
    // Infinities end up at the limits too, while NaN fails both comparisons and passes through.
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    return float(v);
}

int dsc_get_int(const char *line, unsigned len, unsigned *offset)
{
    char buf[dsc_line_length + 1];
    number_run(line, len, buf, false, offset);
    long v = std::strtol(buf, nullptr, 10);
    // strtol saturates at the range of long, which can be wider than int, so the value is clamped
    // a second time. An empty run yields 0, and only the offset tells it from a written zero.
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

float dsc_get_real(const char *line, unsigned len, unsigned *offset)
{
    char buf[dsc_line_length + 1];
    number_run(line, len, buf, true, offset);
    // An exponent too large for a double makes strtod return infinity, which dsc_to_float turns
    // into the largest float: "1e400" reads as FLT_MAX.
    return dsc_to_float(std::strtod(buf, nullptr));
}

char *dsc_copy_string(char *str, unsigned slen, const char *line, unsigned len, unsigned *offset)
{
    // i walks the input and n the output, and they drift apart at escapes. The input "(A\(1\)) 3"
    // stores "A(1)" and reports an offset of 8, just past the closing parenthesis. The input "Cyan
    // EPS" stores "Cyan" and reports 5, since the space that ends a bare word is consumed with it.
    unsigned i = skip_blanks(line, len, 0), n = 0;
    int depth = 0;
    if (i < len && line[i] == '(') {
        depth = 1;
        ++i;
    }
    bool quoted = depth > 0;
    // One byte stays reserved for the NUL, so slen must be at least 1. When str is full the loop
    // stops with i at the first byte not copied, and the rest of a long word is what the next read
    // sees.
    while (i < len && n + 1 < slen) {
        char c = line[i];
        // A line end closes even an open parenthesis and counts as one consumed byte. A bare line
        // end therefore gives an empty string with a non-zero offset, which is why several callers
        // test the word for emptiness as well as the result of read_word.
        if (dsc_is_eol_char(c)) {
            ++i;
            break;
        }
        if (c == '\\' && i + 1 < len) {
            char e = line[i + 1];
            int v = -1;
            switch (e) {
            case 'n':
                v = '\n';
                break;
            case 'r':
                v = '\r';
                break;
            case 't':
                v = '\t';
                break;
            case 'b':
                v = '\b';
                break;
            case 'f':
                v = '\f';
                break;
            case '\\':
                v = '\\';
                break;
            case '(':
                v = '(';
                break;
            case ')':
                v = ')';
                break;
            default:
                break;
            }
            if (v >= 0) {
                str[n++] = char(v);
                i += 2;
                continue;
            }
            // Takes one to three octal digits: "\101" is 1 * 64 + 0 * 8 + 1 = 65, the letter A.
            // Three digits can reach 511, so the mask keeps the low eight bits.
            if (e >= '0' && e <= '7') {
                unsigned k = i + 1, code = 0;
                while (k < len && k < i + 4 && line[k] >= '0' && line[k] <= '7')
                    code = code * 8 + unsigned(line[k++] - '0');
                str[n++] = char(code & 0xff);
                i = k;
                continue;
            }
            if (e == '8' || e == '9') {
                str[n++] = '\0';  // ends the value; the digit is read as usual
                ++i;
                continue;
            }
            str[n++] = c;  // the backslash itself; the next byte is read as usual
            ++i;
            continue;
        }
        // Only the parenthesis that balances the opening one ends the string; inner pairs are
        // copied with it. Escaped parentheses were dealt with above and never change depth. In a
        // bare word only a space ends the value here, so a tab in the middle is kept.
        if (quoted) {
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0) {
                ++i;
                break;
            }
        } else if (c == ' ') {
            ++i;
            break;
        }
        str[n++] = c;
        ++i;
    }
    str[n] = '\0';
    *offset = i;
    return str;
}

char *dsc_add_line(dsc_document *dsc, const char *line, unsigned len)
{
    // The line end is not stored. A field with nothing but blanks still asks the pool for a string
    // of length 0, so a null result means the pool failed and not that the value was empty.
    unsigned i = skip_blanks(line, len, 0), end = i;
    while (end < len && !dsc_is_eol_char(line[end]))
        ++end;
    return dsc_alloc_string(dsc, line + i, end - i);
}

// ---- Helpers of the state machine ---------------------------------------------------

namespace {

// The part of the current line from offset on.
struct field {
    // A view into the current line that owns nothing. Text that has to outlive the line must be
    // copied to the string pool.
    const char *p;
    unsigned len;
};
field rest_of(const dsc_document *dsc, unsigned offset)
{
    // Callers pass keyword lengths or the 3 of "%%+" without checking the line. The clamp turns an
    // offset past the end into an empty field, where the unsigned subtraction would otherwise
    // wrap.
    if (offset > dsc->line_length)
        offset = dsc->line_length;
    return {dsc->line + offset, dsc->line_length - offset};
}
field advance(field f, unsigned n)
{
    if (n > f.len)
        n = f.len;
    return {f.p + n, f.len - n};
}
field skip(field f) { return advance(f, skip_blanks(f.p, f.len, 0)); }

bool is_section_start(const char *line, unsigned len)
{
    // These are prefix tests, so the colon in "%%Page:" matters: without it "%%Pages:",
    // "%%PageMedia:" and "%%PageTrailer" would all end a section.
    return dsc_is(line, len, "%%BeginPreview") || dsc_is(line, len, "%%BeginDefaults") ||
           dsc_is(line, len, "%%BeginProlog") || dsc_is(line, len, "%%BeginSetup") ||
           dsc_is(line, len, "%%Page:") || dsc_is(line, len, "%%Trailer") ||
           dsc_is(line, len, "%%EOF");
}
bool section_start(const dsc_document *dsc)
{
    return is_section_start(dsc->line, dsc->line_length);
}
bool is_blank_line(const dsc_document *dsc)
{
    // A line of spaces followed by a line end does not count as blank. The scanners waiting for
    // preview, defaults or setup stay where they are on a blank line and hand on other lines that
    // do not open their section.
    return dsc->line_length > 0 && dsc_is_eol_char(dsc->line[0]);
}
bool is_dsc_comment(const dsc_document *dsc)
{
    return dsc->line_length >= 2 && dsc->line[0] == '%' && dsc->line[1] == '%';
}

// Reports a line that was not understood through the debug callback.
void dsc_unknown(dsc_document *dsc)
{
    if (dsc->debug_print_fn == nullptr)
        return;
    char buf[dsc_line_length + 64];
    std::snprintf(buf, sizeof buf, "Unknown in %s section at line %d:\n  ",
                  dsc_scan_section_name[dsc->scan_section], int(dsc->line_count));
    dsc_debug_print(dsc, buf);
    // The line goes out in a second call and is cut to 254 bytes, which fits buf with its NUL. The
    // section number indexes the name table, so the table needs an entry for every section in
    // which a line can be reported.
    unsigned n = dsc->line_length < 254 ? dsc->line_length : 254;
    std::memcpy(buf, dsc->line, n);
    buf[n] = '\0';
    dsc_debug_print(dsc, buf);
    dsc_debug_print(dsc, "\n");
}
// An unknown comment: code 100 and the report.
void unknown_comment(dsc_document *dsc)
{
    dsc->id = dsc_result_unknown;
    dsc_unknown(dsc);
}

// The response to a question as a result: 2 gives not DSC, anything else 0.
int ask(dsc_document *dsc, unsigned explanation)
{
    int rc = dsc_error(dsc, explanation, dsc->line, dsc->line_length);
    return rc == dsc_response_ignore_all ? dsc_result_notdsc : dsc_result_ok;
}

dsc_offset *current_page_end(dsc_document *dsc)
{
    // The pointer leads into the page array, so fetch it afresh after a page is added instead of
    // keeping it. Callers test for null, the case before the first page.
    return dsc->page_count != 0 ? &dsc->page[dsc->page_count - 1].end : nullptr;
}

// The duplicate rule; *replace tells that the new value is to be read.
int check_duplicate(dsc_document *dsc, bool is_set, bool in_page_too, bool *replace)
{
    *replace = true;
    // In the comments, and in pages for values that ask for it, the first value wins whatever the
    // answer, unless the answer gives up on DSC altogether. In the trailer the later value wins
    // unless all is ignored. Elsewhere it wins without a question. A header value given as
    // "(atend)" stores nothing, so the trailer value that follows is no duplicate.
    if (!is_set)
        return dsc_result_ok;
    unsigned s = dsc->scan_section;
    if (s == dsc_section_comments || (in_page_too && s == dsc_section_pages)) {
        *replace = false;
        return ask(dsc, dsc_msg_dup_comment);
    }
    if (s == dsc_section_trailer) {
        int rc = dsc_error(dsc, dsc_msg_dup_trailer, dsc->line, dsc->line_length);
        if (rc == dsc_response_ignore_all) {
            *replace = false;
            return dsc_result_notdsc;
        }
    }
    return dsc_result_ok;
}

enum atend_kind { no_atend, atend_paren, atend_bare };
atend_kind atend_of(field f)
{
    // The parenthesised form is tested apart from the bare word because only the bare one raises a
    // question in the callers.
    f = skip(f);
    if (dsc_is(f.p, f.len, "(atend)"))
        return atend_paren;
    if (dsc_is(f.p, f.len, "atend"))
        return atend_bare;
    return no_atend;
}

// "(atend)" and "atend" for values deferred outside the trailer. Returns true
// when the value was an atend form and *code holds the result.
bool handle_atend(dsc_document *dsc, field f, int *code)
{
    atend_kind k = atend_of(f);
    *code = dsc_result_ok;
    if (k == no_atend)
        return false;
    // A trailer value cannot be deferred any further, so there the form is only reported.
    // Elsewhere "(atend)" passes quietly. In each case the caller stops and the stored value stays
    // as it was.
    if (dsc->scan_section == dsc_section_trailer)
        dsc_unknown(dsc);
    else if (k == atend_bare)
        *code = ask(dsc, dsc_msg_atend);
    return true;
}

// Reads count integers; false unless every one consumed something.
bool read_ints(field f, int *v, int count)
{
    for (int i = 0; i < count; ++i) {
        unsigned off = 0;
        v[i] = dsc_get_int(f.p, f.len, &off);
        // Success is judged by consumption, not by value, so a written 0 is accepted. For "10.5
        // 20" the first read takes "10", the second meets ".5", consumes nothing and fails.
        // Entries of v read before the failure are already overwritten.
        if (off == 0)
            return false;
        f = advance(f, off);
    }
    return true;
}
bool read_reals(field f, float *v, int count, field *after = nullptr)
{
    for (int i = 0; i < count; ++i) {
        unsigned off = 0;
        v[i] = dsc_get_real(f.p, f.len, &off);
        if (off == 0)
            return false;
        f = advance(f, off);
    }
    // Only a complete read reports the new position. As f is passed by value, a caller may give
    // the address of its own field here and find it unmoved after a failure.
    if (after != nullptr)
        *after = f;
    return true;
}

template <class T>
T *alloc_record(dsc_document *dsc)
{
    // No constructor runs and nothing is cleared here, so callers assign the whole record or zero
    // it before use. They also have to test for null.
    return static_cast<T *>(dsc_memalloc(dsc, sizeof(T)));
}

int parse_bounding_box(dsc_document *dsc, dsc_bbox **pbbox, unsigned offset)
{
    bool replace;
    int code = check_duplicate(dsc, *pbbox != nullptr, true, &replace);
    if (!replace)
        return code;
    field f = rest_of(dsc, offset);
    if (handle_atend(dsc, f, &code))
        return code;
    int v[4];
    // Real numbers in an integer box end up here. Only an OK answer converts them; cancel leaves
    // the earlier box in place.
    if (!read_ints(f, v, 4)) {
        int rc = dsc_error(dsc, dsc_msg_bbox, dsc->line, dsc->line_length);
        if (rc == dsc_response_ignore_all)
            return dsc_result_notdsc;
        float r[4];
        if (rc != dsc_response_ok || !read_reals(f, r, 4))
            return dsc_result_ok;
        // The lower left corner is truncated and the upper right raised to the next integer, so
        // the box does not cut into the drawing: 10.7 20.2 99.2 200 becomes 10 20 100 200. Adding
        // 0.999 leaves whole numbers alone, since 200.999 is cut back to 200.
        v[0] = dsc_trunc_int(r[0]);
        v[1] = dsc_trunc_int(r[1]);
        v[2] = dsc_trunc_int(double(r[2]) + 0.999);
        v[3] = dsc_trunc_int(double(r[3]) + 0.999);
    }
    // The old box is released only once four new values are in hand, so a malformed line never
    // loses it. If the allocation then fails, the pointer is null and not dangling.
    dsc_memfree(dsc, *pbbox);
    *pbbox = alloc_record<dsc_bbox>(dsc);
    if (*pbbox == nullptr)
        return dsc_result_error;
    **pbbox = {v[0], v[1], v[2], v[3]};
    return dsc_result_ok;
}

int parse_float_bounding_box(dsc_document *dsc, dsc_float_bbox **pbbox, unsigned offset)
{
    bool replace;
    int code = check_duplicate(dsc, *pbbox != nullptr, true, &replace);
    if (!replace)
        return code;
    field f = rest_of(dsc, offset);
    if (handle_atend(dsc, f, &code))
        return code;
    float r[4];
    // Unlike the integer box, a malformed line here raises no question and leaves the earlier box
    // in force.
    if (!read_reals(f, r, 4))
        return dsc_result_ok;
    dsc_memfree(dsc, *pbbox);
    *pbbox = alloc_record<dsc_float_bbox>(dsc);
    if (*pbbox == nullptr)
        return dsc_result_error;
    **pbbox = {r[0], r[1], r[2], r[3]};
    return dsc_result_ok;
}

int parse_orientation(dsc_document *dsc, unsigned *porientation, unsigned offset)
{
    bool replace;
    // The page form of the duplicate rule is off, so a second orientation inside a page replaces
    // the first without a question. An unrecognised word is reported and leaves the stored
    // orientation unchanged.
    int code = check_duplicate(dsc, *porientation != dsc_orient_unknown, false, &replace);
    if (!replace)
        return code;
    field f = rest_of(dsc, offset);
    if (handle_atend(dsc, f, &code))
        return code;
    f = skip(f);
    if (dsc_is(f.p, f.len, "Portrait"))
        *porientation = dsc_orient_portrait;
    else if (dsc_is(f.p, f.len, "Landscape"))
        *porientation = dsc_orient_landscape;
    else
        dsc_unknown(dsc);
    return dsc_result_ok;
}

int parse_order(dsc_document *dsc, unsigned offset)
{
    // Same steps as parse_orientation. A %%Pages line may already have set the order through its
    // second number, and in the comments a later %%PageOrder then counts as a duplicate and is not
    // read.
    bool replace;
    int code = check_duplicate(dsc, dsc->page_order != dsc_order_unknown, false, &replace);
    if (!replace)
        return code;
    field f = rest_of(dsc, offset);
    if (handle_atend(dsc, f, &code))
        return code;
    f = skip(f);
    if (dsc_is(f.p, f.len, "Ascend"))
        dsc->page_order = dsc_order_ascend;
    else if (dsc_is(f.p, f.len, "Descend"))
        dsc->page_order = dsc_order_descend;
    else if (dsc_is(f.p, f.len, "Special"))
        dsc->page_order = dsc_order_special;
    else
        dsc_unknown(dsc);
    return dsc_result_ok;
}

int parse_pages(dsc_document *dsc, unsigned offset)
{
    bool replace;
    int code = check_duplicate(dsc, dsc->page_pages != 0, false, &replace);
    if (!replace)
        return code;
    field f = rest_of(dsc, offset);
    atend_kind k = atend_of(f);
    if (k != no_atend) {
        // Stricter than handle_atend: the page count may be deferred only from the comments
        // section, and in any other place the form is reported as unknown.
        if (dsc->scan_section != dsc_section_comments)
            dsc_unknown(dsc);
        else if (k == atend_bare)
            return ask(dsc, dsc_msg_atend);
        return dsc_result_ok;
    }
    unsigned off = 0;
    int pages = dsc_get_int(f.p, f.len, &off);
    if (off == 0)
        return ask(dsc, dsc_msg_incorrect_usage);
    // A negative count becomes 0, the value that also stands for a count not given, both in the
    // duplicate test above and in dsc_fixup.
    dsc->page_pages = pages < 0 ? 0u : unsigned(pages);
    f = advance(f, off);
    int order = dsc_get_int(f.p, f.len, &off);
    // The optional second number is the page order, used only while no order is known. "%%Pages:
    // 12 -1" gives 12 pages in descending order; numbers other than -1, 0 and 1 are ignored.
    if (off != 0 && dsc->page_order == dsc_order_unknown) {
        if (order == 0)
            dsc->page_order = dsc_order_special;
        else if (order == 1)
            dsc->page_order = dsc_order_ascend;
        else if (order == -1)
            dsc->page_order = dsc_order_descend;
    }
    return dsc_result_ok;
}

// A word or parenthesised string of at most slen - 1 bytes; false when the
// field held nothing at all.
bool read_word(field *f, char *buf, unsigned slen)
{
    unsigned off = 0;
    dsc_copy_string(buf, slen, f->p, f->len, &off);
    *f = advance(*f, off);
    // An empty string is still a success when bytes were consumed, as for "()" or a line end.
    // Failure means the field was already used up.
    return off != 0;
}

int parse_document_media(dsc_document *dsc, unsigned offset)
{
    field f = skip(rest_of(dsc, offset));
    if (f.len == 0 || dsc_is_eol_char(f.p[0]))
        return dsc_result_ok;  // a blank line adds nothing
    char name[256], colour[256], type[256];
    float r[3];
    // The reads must stay in this order, because each moves f on to the next value and && stops at
    // the first failure. No medium is added until the whole line has been read. "A4 595 842 80
    // white ()" gives a medium with an empty type.
    if (read_word(&f, name, sizeof name) && read_reals(f, r, 3, &f) &&
        read_word(&f, colour, sizeof colour) && read_word(&f, type, sizeof type)) {
        dsc_media media = {name, r[0], r[1], r[2], colour, type, nullptr};
        return dsc_add_media(dsc, &media) == 0 ? dsc_result_ok : dsc_result_error;
    }
    dsc_unknown(dsc);
    return dsc_result_ok;
}

const dsc_media *find_known_media(const char *name)
{
    // The table ends at the entry with a null name, and the names match in either case.
    for (const dsc_media *m = dsc_known_media; m->name != nullptr; ++m)
        if (dsc_stricmp(m->name, name) == 0)
            return m;
    return nullptr;
}

// The medium at a list position, appended as a default medium past the end.
dsc_media *media_at(dsc_document *dsc, unsigned pos)
{
    // The paper lists describe the same media by position, and whichever list comes first creates
    // the entries. Sizes "Letter Legal" followed by colours "white blue" make two media, the
    // second being Legal and blue. An entry no size list has named stays at 595 by 842.
    while (pos >= dsc->media_count) {
        dsc_media media = {nullptr, 595, 842, 80, nullptr, nullptr, nullptr};
        if (dsc_add_media(dsc, &media) != 0)
            return nullptr;
    }
    return dsc->media[pos];
}

enum paper_list { paper_sizes, paper_forms, paper_colors, paper_weights };

int parse_paper_list(dsc_document *dsc, unsigned offset, bool continued, paper_list kind)
{
    // Only a fresh keyword line starts again at the first medium. A "%%+" line goes on at the
    // position the line before it reached.
    if (!continued)
        dsc->list_position = 0;
    field f = rest_of(dsc, offset);
    for (;;) {
        f = skip(f);
        if (f.len == 0 || dsc_is_eol_char(f.p[0]))
            return dsc_result_ok;
        char word[256];
        float weight = 0;
        if (kind == paper_weights) {
            unsigned off = 0;
            weight = dsc_get_real(f.p, f.len, &off);
            if (off == 0)
                return dsc_result_ok;
            // An empty word ends the list. It comes from a line end or from "()", so an empty
            // entry cannot be used to skip a medium.
            f = advance(f, off);
        } else if (!read_word(&f, word, 255) || word[0] == '\0')
            return dsc_result_ok;
        dsc_media *m = media_at(dsc, dsc->list_position);
        if (m == nullptr)
            return dsc_result_error;
        dsc->list_position++;
        if (kind == paper_weights) {
            m->weight = weight;
            continue;
        }
        // word is a local buffer that the next round overwrites, so the medium has to point at a
        // pooled copy.
        const char *s = dsc_alloc_string(dsc, word, unsigned(std::strlen(word)));
        if (s == nullptr)
            return dsc_result_error;
        if (kind == paper_sizes) {
            m->name = s;
            // A name missing from the built-in table keeps the width and height the medium already
            // had.
            if (const dsc_media *known = find_known_media(word)) {
                m->width = known->width;
                m->height = known->height;
            }
        } else if (kind == paper_forms)
            m->type = s;
        else
            m->colour = s;
    }
}

int parse_document_data(dsc_document *dsc, unsigned offset)
{
    field f = skip(rest_of(dsc, offset));
    if (dsc_is(f.p, f.len, "Clean7Bit"))
        dsc->document_data = dsc_data_clean7bit;
    else if (dsc_is(f.p, f.len, "Clean8Bit"))
        dsc->document_data = dsc_data_clean8bit;
    else if (dsc_is(f.p, f.len, "Binary"))
        dsc->document_data = dsc_data_binary;
    else
        dsc_unknown(dsc);
    return dsc_result_ok;
}

const char *pool_word(dsc_document *dsc, const char *word)
{
    // Empty text becomes null, so later tests such as is_local_eps see an empty value and a
    // missing one alike.
    if (word == nullptr || word[0] == '\0')
        return nullptr;
    return dsc_alloc_string(dsc, word, unsigned(std::strlen(word)));
}

void append_plate(dsc_document *dsc, const dsc_plate &plate)
{
    dsc_plate *p = alloc_record<dsc_plate>(dsc);
    if (p == nullptr) {
        // Running out of memory drops the plate and marks the line as unknown, but parsing goes
        // on.
        dsc->id = dsc_result_unknown;
        return;
    }
    *p = plate;
    p->next = nullptr;
    // Following the links to the end keeps the plates in file order, which is the order in which
    // dcs2_pages makes pages of them.
    dsc_plate **tail = &dsc->dcs2;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = p;
}

int parse_platefile(dsc_document *dsc, unsigned offset)
{
    field f = rest_of(dsc, offset);
    char colourname[256], filetype[256], location[256];
    dsc_plate plate = {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr};
    if (!read_word(&f, colourname, sizeof colourname) ||
        !read_word(&f, filetype, sizeof filetype)) {
        dsc_unknown(dsc);
        return dsc_result_ok;
    }
    f = skip(f);
    // Two forms are read. "Cyan EPS #5000 3000" places the plate in this file, from 5000 to 8000.
    // "Cyan EPS Local cyan.eps" names another file, and its begin and end stay 0, the mark by
    // which dcs2_pages tells the two apart.
    if (f.len > 0 && f.p[0] == '#') {
        f = advance(f, 1);
        int v[2];
        // Negative numbers are refused before they are converted to offsets, and the sum is taken
        // in 64 bits so the test itself cannot overflow.
        if (!read_ints(f, v, 2) || v[0] < 0 || v[1] < 0 ||
            uint64_t(v[0]) + uint64_t(v[1]) > UINT32_MAX) {
            dsc_unknown(dsc);
            return dsc_result_ok;
        }
        plate.begin = dsc_offset(v[0]);
        plate.end = dsc_offset(v[0]) + dsc_offset(v[1]);
        // The length only ever shrinks, to the lowest plate start: 20000 with plates at 5000 and
        // 8000 becomes 5000. document_end uses it to judge whether a trailer comes too early. An
        // unknown length of 0 stays 0.
        if (dsc->file_length > plate.begin)
            dsc->file_length = plate.begin;  // the plates are no part of the PostScript
    } else {
        if (!read_word(&f, location, sizeof location) || f.len == 0) {
            dsc_unknown(dsc);
            return dsc_result_ok;
        }
        plate.location = pool_word(dsc, location);
        // The file name is the rest of the line, so it may contain spaces without parentheses.
        plate.filename = dsc_add_line(dsc, f.p, f.len);
    }
    plate.colourname = pool_word(dsc, colourname);
    plate.filetype = pool_word(dsc, filetype);
    append_plate(dsc, plate);
    return dsc_result_ok;
}

int parse_dcs1_plate(dsc_document *dsc, const char *colour, unsigned offset)
{
    field f = rest_of(dsc, offset);
    char filename[256];
    if (!read_word(&f, filename, sizeof filename)) {
        dsc_unknown(dsc);
        return dsc_result_ok;
    }
    // The older one-comment-per-colour form is stored as a local EPS plate, so dcs2_pages needs no
    // separate case for it. A continued line adds one more plate of the same colour.
    dsc_plate plate = {pool_word(dsc, colour),
                       pool_word(dsc, "EPS"),
                       pool_word(dsc, "Local"),
                       pool_word(dsc, filename),
                       0,
                       0,
                       nullptr};
    append_plate(dsc, plate);
    return dsc_result_ok;
}

dsc_colour *find_colour(dsc_document *dsc, const char *name)
{
    // tail follows the walk and ends at the link where a new colour belongs, which is the list
    // head when the list is empty. Names are compared without regard to case, so comments that
    // spell one colour differently share a record.
    dsc_colour **tail = &dsc->colours;
    for (dsc_colour *c = dsc->colours; c != nullptr; c = c->next) {
        if (dsc_stricmp(c->name, name) == 0)
            return c;
        tail = &c->next;
    }
    dsc_colour *c = alloc_record<dsc_colour>(dsc);
    const char *copy = c ? dsc_alloc_string(dsc, name, unsigned(std::strlen(name))) : nullptr;
    if (copy == nullptr) {
        dsc_memfree(dsc, c);
        return nullptr;
    }
    // Clearing comes before the name is set, or it would wipe it. The record is linked in last,
    // once both allocations have succeeded, so the list never holds a half-built colour.
    std::memset(c, 0, sizeof *c);
    c->name = copy;
    *tail = c;
    return c;
}

int parse_colours(dsc_document *dsc, unsigned offset, bool process)
{
    field f = rest_of(dsc, offset);
    if (atend_of(f) == atend_paren) {
        if (dsc->scan_section != dsc_section_comments)
            unknown_comment(dsc);
        return dsc_result_ok;
    }
    for (;;) {
        char name[256];
        if (!read_word(&f, name, sizeof name) || name[0] == '\0')
            return dsc_result_ok;
        dsc_colour *c = find_colour(dsc, name);
        if (c == nullptr) {
            dsc->id = dsc_result_unknown;
            return dsc_result_ok;
        }
        if (!process) {
            c->type = dsc_colour_custom;
            continue;
        }
        // The type is set here and the components below, while parse_custom_colour sets components
        // without touching the type. Either comment may come first, since both reach the same
        // record through find_colour.
        c->type = dsc_colour_process;
        struct {
            const char *name;
            unsigned kind;
            int component;
        } specials[] = {
            {"Cyan", dsc_custom_cmyk, 0},   {"Magenta", dsc_custom_cmyk, 1},
            {"Yellow", dsc_custom_cmyk, 2}, {"Black", dsc_custom_cmyk, 3},
            {"Red", dsc_custom_rgb, 0},     {"Green", dsc_custom_rgb, 1},
            {"Blue", dsc_custom_rgb, 2},
        };
        // The primary colours get full strength in their own component and none in the others:
        // Magenta has component 1, so its CMYK values are 0, 1, 0, 0. Process colours with other
        // names keep the values they had.
        for (auto &s : specials) {
            if (std::strcmp(name, s.name) != 0)
                continue;
            c->custom = s.kind;
            float *cmyk[4] = {&c->cyan, &c->magenta, &c->yellow, &c->black};
            float *rgb[3] = {&c->red, &c->green, &c->blue};
            if (s.kind == dsc_custom_cmyk)
                for (int i = 0; i < 4; ++i)
                    *cmyk[i] = i == s.component ? 1.0f : 0.0f;
            else
                for (int i = 0; i < 3; ++i)
                    *rgb[i] = i == s.component ? 1.0f : 0.0f;
        }
    }
}

int parse_custom_colour(dsc_document *dsc, unsigned offset, bool cmyk)
{
    field f = rest_of(dsc, offset);
    int n = cmyk ? 4 : 3;
    for (;;) {
        float v[4];
        char name[256];
        // The line holds repeated groups of numbers and a name, such as "0.1 0.9 0.5 0 (Warm
        // Red)". An incomplete group is the normal end of the loop, so the colours read before it
        // are kept. Each round that goes on has consumed input, so the loop ends even when names
        // are empty.
        if (!read_reals(f, v, n, &f) || !read_word(&f, name, sizeof name))
            return dsc_result_ok;
        if (name[0] == '\0')
            continue;
        dsc_colour *c = find_colour(dsc, name);
        if (c == nullptr) {
            dsc->id = dsc_result_unknown;
            return dsc_result_ok;
        }
        if (cmyk) {
            c->custom = dsc_custom_cmyk;
            c->cyan = v[0], c->magenta = v[1], c->yellow = v[2], c->black = v[3];
        } else {
            c->custom = dsc_custom_rgb;
            c->red = v[0], c->green = v[1], c->blue = v[2];
        }
    }
}

int parse_viewing_orientation(dsc_document *dsc, dsc_ctm **pctm, unsigned offset)
{
    // The old matrix goes before the new one is read, so unlike a bounding box a malformed line
    // leaves none at all.
    dsc_memfree(dsc, *pctm);
    *pctm = nullptr;
    float r[4];
    if (!read_reals(rest_of(dsc, offset), r, 4)) {
        dsc_unknown(dsc);
        return dsc_result_ok;
    }
    *pctm = alloc_record<dsc_ctm>(dsc);
    if (*pctm == nullptr)
        return dsc_result_error;
    **pctm = {r[0], r[1], r[2], r[3]};
    return dsc_result_ok;
}

// The medium named after the keyword among the document's media; with
// known_too also among the built-in ones.
int parse_media(dsc_document *dsc, const dsc_media **pmedia, unsigned offset, bool known_too)
{
    field f = rest_of(dsc, offset);
    char name[256];
    if (read_word(&f, name, 255)) {
        // The document's own media are searched first, so a size it declares wins over a built-in
        // one of the same name. The result points at the found record and is no copy. When nothing
        // matches, the earlier choice stays and the line is reported.
        for (unsigned i = 0; i < dsc->media_count; ++i) {
            const char *mname = dsc->media[i]->name;
            if (mname != nullptr && dsc_stricmp(mname, name) == 0) {
                *pmedia = dsc->media[i];
                return dsc_result_ok;
            }
        }
        if (known_too)
            if (const dsc_media *known = find_known_media(name)) {
                *pmedia = known;
                return dsc_result_ok;
            }
    }
    dsc_unknown(dsc);
    return dsc_result_ok;
}

// %%Begin.../%%End... pairs of fonts, features, resources and procsets.
struct begin_end {
    // count is a pointer to a member, so one loop can serve all four counters in the document.
    const char *begin, *end;
    int begin_id;
    int dsc_document::*count;
};
// The order of the rows is fixed by their users: row k belongs to bit k of the mask in
// begin_end_comment and to entry k of the names in check_match. Each end id must be its begin id
// plus 1.
const begin_end begin_end_pairs[] = {
    {"%%BeginFont:", "%%EndFont", dsc_id_beginfont, &dsc_document::begin_font_count},
    {"%%BeginFeature:", "%%EndFeature", dsc_id_beginfeature, &dsc_document::begin_feature_count},
    {"%%BeginResource:", "%%EndResource", dsc_id_beginresource,
     &dsc_document::begin_resource_count},
    {"%%BeginProcSet:", "%%EndProcSet", dsc_id_beginprocset, &dsc_document::begin_procset_count},
};

// Moves the count of a begin or end comment of the given kinds (a mask of
// 1 font, 2 feature, 4 resource, 8 procset); true when the line was one.
bool begin_end_comment(dsc_document *dsc, unsigned kinds)
{
    for (unsigned k = 0; k < 4; ++k) {
        if (!(kinds & (1u << k)))
            continue;
        const begin_end &be = begin_end_pairs[k];
        if (dsc_is_line(dsc, be.begin)) {
            dsc->id = be.begin_id;
            // The count stops at INT_MAX because signed overflow is undefined. An end without a
            // begin leaves it at 0, so a stray end cannot hide a later unmatched begin.
            if (dsc->*be.count < INT_MAX)
                dsc->*be.count += 1;
            return true;
        }
        if (dsc_is_line(dsc, be.end)) {
            dsc->id = be.begin_id + 1;
            if (dsc->*be.count > 0)
                dsc->*be.count -= 1;
            return true;
        }
    }
    return false;
}

// Raises explanation 12 for each unmatched begin; not DSC after a response of 2.
int check_match(dsc_document *dsc)
{
    static const char *const names[4] = {"Font", "Feature", "Resource", "ProcSet"};
    int result = dsc_result_ok;
    for (unsigned k = 0; k < 4; ++k) {
        int &count = dsc->*begin_end_pairs[k].count;
        if (count != 0 && result == dsc_result_ok) {
            char buf[dsc_line_length + 128];
            unsigned n = 0;
            // The current line is put in front of the message only when it is short enough; for a
            // longer one the message names just the pair.
            if (dsc->line_length < dsc_line_length) {
                n = dsc->line_length;
                std::memcpy(buf, dsc->line, n);
            }
            std::snprintf(buf + n, sizeof buf - n, "\n%%%%Begin%.40s: / %%%%End%.40s\n", names[k],
                          names[k]);
            if (dsc_error(dsc, dsc_msg_begin_end, buf, unsigned(std::strlen(buf))) ==
                dsc_response_ignore_all)
                result = dsc_result_notdsc;
        }
        // All counts are cleared, even after an answer that ended the questions, so an unmatched
        // begin is reported once and does not carry over into the next page or section.
        count = 0;
    }
    return result;
}

// ---- Sections -----------------------------------------------------------------------

// Saves a line of the Comments or Trailer section for its continuations, or
// gives the saved line for a "%%+" line.
const char *comment_line(dsc_document *dsc, unsigned *len, bool *continued)
{
    // A "%%+" line is never saved itself, so several in a row all continue the same comment. The
    // saved text serves only to find the keyword; the values are read from the current line, after
    // its first 3 bytes. "%%DocumentPaperSizes: A4" followed by "%%+ Letter" thus reads Letter as
    // another size.
    if (dsc_is_line(dsc, "%%+")) {
        *continued = true;
        *len = unsigned(std::strlen(dsc->last_line));
        return dsc->last_line;
    }
    *continued = false;
    // The copy is cut to what last_line holds, while the length handed back is that of the full
    // current line.
    unsigned n = dsc->line_length < dsc_line_length ? dsc->line_length : dsc_line_length;
    std::memcpy(dsc->last_line, dsc->line, n);
    dsc->last_line[n] = '\0';
    *len = dsc->line_length;
    return dsc->line;
}

// The comments read in both the Comments and the Trailer section; -2 when the
// line is none of them.
int header_comment(dsc_document *dsc, const char *line, unsigned len, bool continued)
{
    // The offset applies to the current line, where a continuation has "%%+" and not the keyword.
    auto off = [&](const char *kw) { return continued ? 3u : unsigned(std::strlen(kw)); };
    auto is = [&](const char *kw) { return dsc_is(line, len, kw); };
    if (is("%%Pages:")) {
        dsc->id = dsc_id_pages;
        return parse_pages(dsc, off("%%Pages:"));
    }
    if (is("%%BoundingBox:")) {
        dsc->id = dsc_id_boundingbox;
        return parse_bounding_box(dsc, &dsc->bbox, off("%%BoundingBox:"));
    }
    if (is("%%HiResBoundingBox:")) {
        dsc->id = dsc_id_hiresboundingbox;
        return parse_float_bounding_box(dsc, &dsc->hires_bbox, off("%%HiResBoundingBox:"));
    }
    if (is("%%CropBox:")) {
        dsc->id = dsc_id_cropbox;
        return parse_float_bounding_box(dsc, &dsc->crop_box, off("%%CropBox:"));
    }
    if (is("%%Orientation:")) {
        dsc->id = dsc_id_orientation;
        return parse_orientation(dsc, &dsc->page_orientation, off("%%Orientation:"));
    }
    if (is("%%PageOrder:")) {
        dsc->id = dsc_id_pageorder;
        return parse_order(dsc, off("%%PageOrder:"));
    }
    if (is("%%DocumentMedia:")) {
        dsc->id = dsc_id_documentmedia;
        return parse_document_media(dsc, off("%%DocumentMedia:"));
    }
    if (is("%%DocumentNeededFonts:")) {
        dsc->id = dsc_id_documentneededfonts;
        return dsc_result_ok;
    }
    if (is("%%DocumentSuppliedFonts:")) {
        dsc->id = dsc_id_documentsuppliedfonts;
        return dsc_result_ok;
    }
    if (is("%%DocumentProcessColors:")) {
        dsc->id = dsc_id_documentprocesscolors;
        return parse_colours(dsc, off("%%DocumentProcessColors:"), true);
    }
    if (is("%%DocumentCustomColors:")) {
        dsc->id = dsc_id_documentcustomcolors;
        return parse_colours(dsc, off("%%DocumentCustomColors:"), false);
    }
    return -2;
}

int scan_comments(dsc_document *dsc)
{
    dsc->id = dsc_result_ok;
    if (dsc_is_line(dsc, "%%EndComments")) {
        dsc->id = dsc_id_endcomments;
        // The closing line still belongs to the comments, so the end goes after it. When another
        // line ends the section, the end goes before that line.
        dsc->endcomments = dsc_end(dsc);
        dsc->scan_section = dsc_section_pre_preview;
        return dsc_result_ok;
    }
    if (dsc_is_line(dsc, "%%BeginComments")) {
        dsc->id = dsc_id_begincomments;
        return dsc_result_ok;
    }
    const char *l = dsc->line;
    bool plain_comment = dsc->line_length >= 2 && l[0] == '%' &&
                         (dsc_is_blank_char(l[1]) || dsc_is_eol_char(l[1]));
    // The header needs no %%EndComments: a line that does not start with %, a "% " remark or any
    // %%Begin closes it. %%BeginComments has to be tested earlier, or it would end the section it
    // opens. The line is then passed on, because it may open a later section.
    if (section_start(dsc) || plain_comment || dsc->line_length == 0 || l[0] != '%' ||
        dsc_is_line(dsc, "%%Begin")) {
        dsc->endcomments = dsc_start(dsc);
        dsc->scan_section = dsc_section_pre_preview;
        return dsc_result_propagate;
    }

    unsigned len;
    bool continued;
    const char *line = comment_line(dsc, &len, &continued);
    auto off = [&](const char *kw) { return continued ? 3u : unsigned(std::strlen(kw)); };
    auto is = [&](const char *kw) { return dsc_is(line, len, kw); };
    int code = header_comment(dsc, line, len, continued);
    if (code != -2) {
        dsc->endcomments = dsc_end(dsc);
        return code;
    }
    code = dsc_result_ok;
    struct {
        const char *kw;
        int id;
        const char *dsc_document::*field;
    } texts[] = {
        {"%%Creator:", dsc_id_creator, &dsc_document::dsc_creator},
        {"%%CreationDate:", dsc_id_creationdate, &dsc_document::dsc_date},
        {"%%Title:", dsc_id_title, &dsc_document::dsc_title},
        {"%%For:", dsc_id_for, &dsc_document::dsc_for},
    };
    for (auto &t : texts) {
        if (is(t.kw)) {
            dsc->id = t.id;
            field f = rest_of(dsc, unsigned(std::strlen(t.kw)));
            if (const char *s = dsc_add_line(dsc, f.p, f.len))
                dsc->*t.field = s;
            dsc->endcomments = dsc_end(dsc);
            return dsc_result_ok;
        }
    }
    if (is("%%LanguageLevel:")) {
        dsc->id = dsc_id_languagelevel;
        field f = rest_of(dsc, off("%%LanguageLevel:"));
        unsigned n = 0;
        int level = dsc_get_int(f.p, f.len, &n);
        // Only levels 1 to 3 are stored; another number or none is reported and leaves the earlier
        // level.
        if (n != 0 && level >= 1 && level <= 3)
            dsc->language_level = unsigned(level);
        else
            dsc_unknown(dsc);
    } else if (is("%%DocumentPaperSizes:")) {
        dsc->id = dsc_id_documentpapersizes;
        code = parse_paper_list(dsc, off("%%DocumentPaperSizes:"), continued, paper_sizes);
    } else if (is("%%DocumentPaperForms:")) {
        dsc->id = dsc_id_documentpaperforms;
        code = parse_paper_list(dsc, off("%%DocumentPaperForms:"), continued, paper_forms);
    } else if (is("%%DocumentPaperColors:")) {
        dsc->id = dsc_id_documentpapercolors;
        code = parse_paper_list(dsc, off("%%DocumentPaperColors:"), continued, paper_colors);
    } else if (is("%%DocumentPaperWeights:")) {
        dsc->id = dsc_id_documentpaperweights;
        code = parse_paper_list(dsc, off("%%DocumentPaperWeights:"), continued, paper_weights);
    } else if (is("%%DocumentData:")) {
        dsc->id = dsc_id_documentdata;
        code = parse_document_data(dsc, off("%%DocumentData:"));
    } else if (is("%%Requirements:")) {
        dsc->id = dsc_id_requirements;
    } else if (is("%%PlateFile:")) {
        dsc->id = dsc_id_platefile;
        code = parse_platefile(dsc, off("%%PlateFile:"));
    } else if (is("%%CyanPlate:") || is("%%MagentaPlate:") || is("%%YellowPlate:") ||
               is("%%BlackPlate:")) {
        dsc->id = dsc_id_platefile;
        const char *colour = is("%%CyanPlate:")      ? "Cyan"
                             : is("%%MagentaPlate:") ? "Magenta"
                             : is("%%YellowPlate:")  ? "Yellow"
                                                     : "Black";
        // For Cyan this is 4 + 8 = 12, the length of "%%CyanPlate:".
        unsigned kw = unsigned(std::strlen(colour)) + 8;  // "%%" colour "Plate:"
        code = parse_dcs1_plate(dsc, colour, continued ? 3u : kw);
    } else if (is("%%CMYKCustomColor:")) {
        dsc->id = dsc_id_cmykcustomcolor;
        code = parse_custom_colour(dsc, off("%%CMYKCustomColor:"), true);
    } else if (is("%%RGBCustomColor:")) {
        dsc->id = dsc_id_rgbcustomcolor;
        code = parse_custom_colour(dsc, off("%%RGBCustomColor:"), false);
    } else if (len >= 2 && line[0] == '%' &&
               (dsc_is_blank_char(line[1]) || dsc_is_eol_char(line[1])))
        dsc->id = dsc_result_ok;
    else
        unknown_comment(dsc);
    dsc->endcomments = dsc_end(dsc);
    return code;
}

int scan_preview(dsc_document *dsc)
{
    // While waiting, blank lines are dropped and %%BeginPreview opens the section. Any other line
    // shows there is no preview and goes on to the defaults scanner.
    if (dsc->scan_section == dsc_section_pre_preview) {
        if (is_blank_line(dsc))
            return dsc_result_ok;
        if (dsc_is_line(dsc, "%%BeginPreview")) {
            dsc->id = dsc_id_beginpreview;
            dsc->beginpreview = dsc_start(dsc);
            dsc->endpreview = dsc_end(dsc);
            dsc->scan_section = dsc_section_preview;
            // A preview kind set earlier is kept; the comment only supplies a kind where none is
            // known.
            if (dsc->preview == dsc_preview_none)
                dsc->preview = dsc_preview_epsi;
            return dsc_result_ok;
        }
        dsc->scan_section = dsc_section_pre_defaults;
        return dsc_result_propagate;
    }
    // A missing %%EndPreview is tolerated: the next section start closes the preview just before
    // itself. A repeated %%BeginPreview does not close it.
    if (section_start(dsc) && !dsc_is_line(dsc, "%%BeginPreview")) {
        dsc->endpreview = dsc_start(dsc);
        dsc->scan_section = dsc_section_pre_defaults;
        return dsc_result_propagate;
    }
    if (dsc_is_line(dsc, "%%EndPreview")) {
        dsc->id = dsc_id_endpreview;
        dsc->endpreview = dsc_end(dsc);
        dsc->scan_section = dsc_section_pre_defaults;
        return dsc_result_ok;
    }
    if (is_dsc_comment(dsc))
        unknown_comment(dsc);
    else if (dsc->line_length == 0 || dsc->line[0] != '%')
        dsc_unknown(dsc);
    dsc->endpreview = dsc_end(dsc);
    return dsc_result_ok;
}

int scan_defaults(dsc_document *dsc)
{
    if (dsc->scan_section == dsc_section_pre_defaults) {
        if (is_blank_line(dsc))
            return dsc_result_ok;
        if (dsc_is_line(dsc, "%%BeginDefaults")) {
            dsc->id = dsc_id_begindefaults;
            dsc->begindefaults = dsc_start(dsc);
            dsc->enddefaults = dsc_end(dsc);
            dsc->scan_section = dsc_section_defaults;
            return dsc_result_ok;
        }
        dsc->scan_section = dsc_section_pre_prolog;
        return dsc_result_propagate;
    }
    int code = dsc_result_ok;
    // The exceptions are section starts that belong here or earlier. Handing them on would end the
    // defaults too soon, so they count as ordinary content.
    if (is_dsc_comment(dsc) && !dsc_is_line(dsc, "%%BeginPreview") &&
        !dsc_is_line(dsc, "%%BeginDefaults")) {
        if (section_start(dsc)) {
            dsc->enddefaults = dsc_start(dsc);
            dsc->scan_section = dsc_section_pre_prolog;
            return dsc_result_propagate;
        }
        if (dsc_is_line(dsc, "%%EndDefaults")) {
            dsc->id = dsc_id_enddefaults;
            dsc->enddefaults = dsc_end(dsc);
            dsc->scan_section = dsc_section_pre_prolog;
            return dsc_result_ok;
        }
        if (dsc_is_line(dsc, "%%PageMedia:")) {
            dsc->id = dsc_id_pagemedia;
            // The number passed is the length of the keyword with its colon, 12 for
            // "%%PageMedia:", and has to change with it. The values read here go to the document,
            // while scan_page stores the same comments in the current page.
            code = parse_media(dsc, &dsc->page_media, 12, false);
        } else if (dsc_is_line(dsc, "%%PageOrientation:")) {
            dsc->id = dsc_id_pageorientation;
            code = parse_orientation(dsc, &dsc->page_orientation, 18);
        } else if (dsc_is_line(dsc, "%%PageBoundingBox:")) {
            dsc->id = dsc_id_pageboundingbox;
            code = parse_bounding_box(dsc, &dsc->page_bbox, 18);
        } else if (dsc_is_line(dsc, "%%ViewingOrientation:")) {
            dsc->id = dsc_id_viewingorientation;
            code = parse_viewing_orientation(dsc, &dsc->viewing_orientation, 21);
        } else if (dsc_is_line(dsc, "%%PageCropBox:")) {
            dsc->id = dsc_id_pagecropbox;
            code = parse_float_bounding_box(dsc, &dsc->crop_box, 14);
        } else
            unknown_comment(dsc);
    }
    dsc->enddefaults = dsc_end(dsc);
    return code;
}

int scan_prolog(dsc_document *dsc)
{
    if (dsc->scan_section == dsc_section_pre_prolog) {
        // Unlike preview, defaults and setup, the prolog needs no opening comment. Any line that
        // starts no other section opens it.
        if (section_start(dsc) && !dsc_is_line(dsc, "%%BeginProlog")) {
            dsc->scan_section = dsc_section_pre_setup;
            return dsc_result_propagate;
        }
        dsc->id = dsc_id_beginprolog;
        dsc->beginprolog = dsc_start(dsc);
        dsc->endprolog = dsc_end(dsc);
        dsc->scan_section = dsc_section_prolog;
        // A line that opened the prolog without the keyword is already content, so it falls
        // through and is scanned below.
        if (dsc_is_line(dsc, "%%BeginProlog"))
            return dsc_result_ok;
    }
    int code = dsc_result_ok;
    if (is_dsc_comment(dsc) && !dsc_is_line(dsc, "%%BeginPreview") &&
        !dsc_is_line(dsc, "%%BeginDefaults") && !dsc_is_line(dsc, "%%BeginProlog")) {
        if (section_start(dsc)) {
            dsc->endprolog = dsc_start(dsc);
            dsc->scan_section = dsc_section_pre_setup;
            // The pairs are checked while the line that closes the prolog is still current. Counts
            // left standing would be blamed on the setup or the first page.
            if (check_match(dsc) == dsc_result_notdsc)
                return dsc_result_notdsc;
            return dsc_result_propagate;
        }
        if (dsc_is_line(dsc, "%%EndProlog")) {
            dsc->id = dsc_id_endprolog;
            dsc->endprolog = dsc_end(dsc);
            dsc->scan_section = dsc_section_pre_setup;
            return check_match(dsc);
        }
        if (!begin_end_comment(dsc, 15))
            unknown_comment(dsc);
    }
    dsc->endprolog = dsc_end(dsc);
    return code;
}

int parse_paper_size(dsc_document *dsc, const dsc_media **pmedia, unsigned offset)
{
    // %%PaperSize may name a built-in size that the document never declared, whereas %%PageMedia
    // must match one of its own media.
    return parse_media(dsc, pmedia, offset, true);
}

int scan_setup(dsc_document *dsc)
{
    if (dsc->scan_section == dsc_section_pre_setup) {
        if (is_blank_line(dsc))
            return dsc_result_ok;
        if (dsc_is_line(dsc, "%%BeginSetup")) {
            dsc->id = dsc_id_beginsetup;
            dsc->beginsetup = dsc_start(dsc);
            dsc->endsetup = dsc_end(dsc);
            dsc->scan_section = dsc_section_setup;
            return dsc_result_ok;
        }
        dsc->scan_section = dsc_section_pre_pages;
        return dsc_result_propagate;
    }
    int code = dsc_result_ok;
    if (is_dsc_comment(dsc) && !dsc_is_line(dsc, "%%BeginPreview") &&
        !dsc_is_line(dsc, "%%BeginDefaults") && !dsc_is_line(dsc, "%%BeginProlog") &&
        !dsc_is_line(dsc, "%%BeginSetup")) {
        if (section_start(dsc)) {
            dsc->endsetup = dsc_start(dsc);
            dsc->scan_section = dsc_section_pre_pages;
            if (check_match(dsc) == dsc_result_notdsc)
                return dsc_result_notdsc;
            return dsc_result_propagate;
        }
        if (dsc_is_line(dsc, "%%EndSetup")) {
            dsc->id = dsc_id_endsetup;
            dsc->endsetup = dsc_end(dsc);
            dsc->scan_section = dsc_section_pre_pages;
            return check_match(dsc);
        }
        // Only features and resources are counted in the setup, so a font or procset begin falls
        // through to the unknown report. The empty branch is intended: the helper has already set
        // the id.
        if (begin_end_comment(dsc, 2 | 4)) {
        } else if (dsc_is_line(dsc, "%%Feature:"))
            dsc->id = dsc_id_feature;
        else if (dsc_is_line(dsc, "%%PaperColor:"))
            dsc->id = dsc_id_papercolor;
        else if (dsc_is_line(dsc, "%%PaperForm:"))
            dsc->id = dsc_id_paperform;
        else if (dsc_is_line(dsc, "%%PaperWeight:"))
            dsc->id = dsc_id_paperweight;
        else if (dsc_is_line(dsc, "%%PaperSize:")) {
            dsc->id = dsc_id_papersize;
            code = parse_paper_size(dsc, &dsc->page_media, 12);
        } else
            unknown_comment(dsc);
    }
    dsc->endsetup = dsc_end(dsc);
    return code;
}

// The position against which %%Trailer and %%EOF in a page are judged.
dsc_offset document_end(const dsc_document *dsc)
{
    return dsc->doseps_end != 0 ? dsc->doseps_end : dsc->file_length;
}

int parse_page(dsc_document *dsc)
{
    dsc->id = dsc_id_page;
    // A new page closes the one before it at the start of this line and checks its pairs. For the
    // first page there is nothing to close, and the prolog and setup have checked their own.
    if (dsc_offset *end = current_page_end(dsc)) {
        *end = dsc_start(dsc);
        if (check_match(dsc) == dsc_result_notdsc)
            return dsc_result_notdsc;
    }
    field f = rest_of(dsc, 7);
    char label[256];
    unsigned off = 0;
    dsc_copy_string(label, sizeof label, f.p, f.len, &off);
    f = advance(f, off);
    int ordinal;
    if (f.len == 0) {
        // The label took the whole line: the ordinal is its trailing digits.
        unsigned e = dsc->line_length;
        // For "%%Page: 12" the label is "12" and nothing follows it. The line end is stepped over,
        // then the digits backwards, giving ordinal 12. The bound of 7 keeps both loops out of the
        // keyword.
        while (e > 7 && (dsc_is_blank_char(dsc->line[e - 1]) || dsc_is_eol_char(dsc->line[e - 1])))
            --e;
        unsigned b = e;
        while (b > 7 && dsc->line[b - 1] >= '0' && dsc->line[b - 1] <= '9')
            --b;
        unsigned n = 0;
        ordinal = dsc_get_int(dsc->line + b, e - b, &n);
    } else
        ordinal = dsc_get_int(f.p, f.len, &off);
    // The first page may have any ordinal but 0; after that each must be one more than the last,
    // so 1, 2, 4 raises the question at 4. The sum is taken in 64 bits because an ordinal of
    // INT_MAX would overflow an int.
    bool bad = ordinal == 0 || label[0] == '\0' ||
               (dsc->page_count != 0 &&
                int64_t(ordinal) != int64_t(dsc->page[dsc->page_count - 1].ordinal) + 1);
    if (bad) {
        int rc = dsc_error(dsc, dsc_msg_page_ordinal, dsc->line, dsc->line_length);
        if (rc == dsc_response_ignore_all)
            return dsc_result_notdsc;
        if (rc == dsc_response_ok) {
            // The line is no page: it belongs to the page before, if any.
            if (dsc_offset *end = current_page_end(dsc))
                *end = dsc_end(dsc);
            else
                dsc->scan_section = dsc_section_pre_pages;
            return dsc_result_ok;
        }
    }
    // Reached for a good line and also after cancel, which keeps the page with its odd ordinal or
    // empty label. The entry is looked up only after the call, as the array has changed.
    if (dsc_add_page(dsc, ordinal, label) != 0)
        return dsc_result_error;
    dsc_page_entry *page = &dsc->page[dsc->page_count - 1];
    page->begin = dsc_start(dsc);
    page->end = dsc_end(dsc);
    return dsc_result_ok;
}

int scan_page(dsc_document *dsc)
{
    if (dsc->scan_section == dsc_section_pre_pages) {
        if (!dsc_is_line(dsc, "%%Page:")) {
            // Text between the setup and the first page goes to the latest section that has an
            // end. That end is moved to the start of the line first, so a trailer begins right
            // after it, and past the line only when the line is ordinary text.
            dsc_offset *last = dsc->endsetup != 0      ? &dsc->endsetup
                               : dsc->endprolog != 0   ? &dsc->endprolog
                               : dsc->enddefaults != 0 ? &dsc->enddefaults
                               : dsc->endpreview != 0  ? &dsc->endpreview
                               : dsc->endcomments != 0 ? &dsc->endcomments
                                                       : &dsc->begincomments;
            *last = dsc_start(dsc);
            if (dsc_is_line(dsc, "%%Trailer") || dsc_is_line(dsc, "%%EOF")) {
                dsc->scan_section = dsc_section_pre_trailer;
                return dsc_result_propagate;
            }
            *last = dsc_end(dsc);
            return dsc_result_ok;
        }
        dsc->scan_section = dsc_section_pages;
    }
    if (dsc_is_line(dsc, "%%Page:"))
        return parse_page(dsc);

    dsc_page_entry *page = dsc->page_count != 0 ? &dsc->page[dsc->page_count - 1] : nullptr;
    if (page == nullptr) {
        // Only a dropped first page leads here; wait for a real one.
        dsc->scan_section = dsc_section_pre_pages;
        return dsc_result_propagate;
    }
    int code = dsc_result_ok;
    if (is_dsc_comment(dsc) && !dsc_is_line(dsc, "%%BeginPreview") &&
        !dsc_is_line(dsc, "%%BeginDefaults") && !dsc_is_line(dsc, "%%BeginProlog") &&
        !dsc_is_line(dsc, "%%BeginSetup")) {
        dsc_offset end_of_ps = document_end(dsc);
        if (dsc_is_line(dsc, "%%Trailer")) {
            dsc->id = dsc_id_trailer;
            // This is provisional. If the trailer is refused, the line counts as page content and
            // the assignment at the end of the function moves the page end past it.
            page->end = dsc_start(dsc);
            // A trailer is believed when the length is unknown or when it ends within 32768 bytes
            // of the end. In 100000 bytes a line ending at 70000 passes, as 102768 is enough,
            // while one ending at 60000 gives 92768 and raises the question. Sums are taken in 64
            // bits so offsets near the limit do not wrap.
            bool accept = dsc->file_length == 0 ||
                          uint64_t(dsc_end(dsc)) + 32768 >= uint64_t(end_of_ps);
            if (!accept) {
                int rc = dsc_error(dsc, dsc_msg_early_trailer, dsc->line, dsc->line_length);
                if (rc == dsc_response_ignore_all)
                    return dsc_result_notdsc;
                // Cancel accepts the early trailer; OK treats the line as part of the page.
                accept = rc == dsc_response_cancel;
            }
            if (accept) {
                dsc->scan_section = dsc_section_pre_trailer;
                if (check_match(dsc) == dsc_result_notdsc)
                    return dsc_result_notdsc;
                return dsc_result_propagate;
            }
        } else if (dsc_is_line(dsc, "%%EOF")) {
            dsc->id = dsc_id_eof;
            page->end = dsc_start(dsc);
            // With no known length the position cannot be judged, so the page ends before this
            // line but the section stays open for more data.
            if (dsc->file_length == 0)
                return check_match(dsc);
            // The margin is 100 bytes. In a file of 5000, an %%EOF line ending at 4950 passes and
            // stays in the page, while one ending at 4000 raises the question.
            if (uint64_t(dsc_end(dsc)) + 100 < uint64_t(end_of_ps)) {
                int rc = dsc_error(dsc, dsc_msg_early_eof, dsc->line, dsc->line_length);
                if (rc == dsc_response_ignore_all)
                    return dsc_result_notdsc;
                if (rc == dsc_response_cancel) {
                    // Once the section is EOF, dsc_scan_line ignores this line and all that
                    // follow.
                    dsc->scan_section = dsc_section_eof;
                    dsc->eof = true;
                    if (check_match(dsc) == dsc_result_notdsc)
                        return dsc_result_notdsc;
                    return dsc_result_propagate;
                }
            }
        } else if (dsc_is_line(dsc, "%%PageTrailer"))
            dsc->id = dsc_id_pagetrailer;
        else if (dsc_is_line(dsc, "%%BeginPageSetup"))
            dsc->id = dsc_id_beginpagesetup;
        else if (dsc_is_line(dsc, "%%EndPageSetup"))
            dsc->id = dsc_id_endpagesetup;
        else if (dsc_is_line(dsc, "%%IncludeFont:"))
            dsc->id = dsc_id_includefont;
        else if (dsc_is_line(dsc, "%%PageMedia:")) {
            dsc->id = dsc_id_pagemedia;
            // The medium, box and orientation comments write to the page entry, so they override
            // nothing in the document's defaults.
            code = parse_media(dsc, &page->media, 12, false);
        } else if (dsc_is_line(dsc, "%%PaperSize:")) {
            dsc->id = dsc_id_papersize;
            code = parse_paper_size(dsc, &page->media, 12);
        } else if (dsc_is_line(dsc, "%%PaperColor:"))
            dsc->id = dsc_id_papercolor;
        else if (dsc_is_line(dsc, "%%PaperForm:"))
            dsc->id = dsc_id_paperform;
        else if (dsc_is_line(dsc, "%%PaperWeight:"))
            dsc->id = dsc_id_paperweight;
        else if (dsc_is_line(dsc, "%%PageOrientation:")) {
            dsc->id = dsc_id_pageorientation;
            code = parse_orientation(dsc, &page->orientation, 18);
        } else if (dsc_is_line(dsc, "%%PageBoundingBox:")) {
            dsc->id = dsc_id_pageboundingbox;
            code = parse_bounding_box(dsc, &page->bbox, 18);
        } else if (dsc_is_line(dsc, "%%ViewingOrientation:")) {
            dsc->id = dsc_id_viewingorientation;
            code = parse_viewing_orientation(dsc, &page->viewing_orientation, 21);
        } else if (dsc_is_line(dsc, "%%PageCropBox:")) {
            dsc->id = dsc_id_pagecropbox;
            code = parse_float_bounding_box(dsc, &page->crop_box, 14);
        } else if (!begin_end_comment(dsc, 15))
            unknown_comment(dsc);
    }
    page->end = dsc_end(dsc);
    return code;
}

int scan_trailer(dsc_document *dsc)
{
    if (dsc->scan_section == dsc_section_pre_trailer) {
        // The state changes before the line is looked at, so a line other than %%Trailer or %%EOF
        // falls through and is read as trailer content.
        dsc->scan_section = dsc_section_trailer;
        if (dsc_is_line(dsc, "%%Trailer") || dsc_is_line(dsc, "%%EOF")) {
            dsc->id = dsc_is_line(dsc, "%%Trailer") ? dsc_id_trailer : dsc_id_eof;
            dsc->begintrailer = dsc_start(dsc);
            dsc->endtrailer = dsc_end(dsc);
            return dsc_result_ok;
        }
    }
    dsc->id = dsc_result_ok;
    int code = dsc_result_ok;
    unsigned len;
    bool continued;
    const char *line = comment_line(dsc, &len, &continued);
    if (dsc_is_line(dsc, "%%EOF"))
        dsc->id = dsc_id_eof;
    else if (dsc_is_line(dsc, "%%Trailer")) {
        dsc->id = dsc_id_trailer;
        // A further %%Trailer moves the beginning to itself. dsc_fixup later extends the last page
        // to that point, so the text between the two belongs to the page.
        dsc->begintrailer = dsc_start(dsc);
    } else if (dsc_is_line(dsc, "%%Page:")) {
        dsc->id = dsc_id_page;
        int rc = dsc_error(dsc, dsc_msg_page_in_trailer, dsc->line, dsc->line_length);
        if (rc == dsc_response_ignore_all)
            return dsc_result_notdsc;
        if (rc == dsc_response_ok) {
            // The trailer was none: the page goes on.
            if (dsc_offset *end = current_page_end(dsc))
                *end = dsc_start(dsc);
            // A begin of 0 marks the trailer as absent for dsc_fixup. The state goes back before
            // the line is passed on, so scan_page sees it as an ordinary page start.
            dsc->begintrailer = dsc->endtrailer = 0;
            dsc->scan_section = dsc_section_pre_pages;
            return dsc_result_propagate;
        }
    } else if (len >= 2 && line[0] == '%' && line[1] == '%') {
        // Values deferred with "(atend)" arrive here through the same reader as in the header.
        // "%%+" lines work as well, since line is then the saved comment.
        code = header_comment(dsc, line, len, continued);
        if (code == -2) {
            code = dsc_result_ok;
            unknown_comment(dsc);
        }
    }
    dsc->endtrailer = dsc_end(dsc);
    return code;
}

}  // namespace

int dsc_scan_line(dsc_document *dsc)
{
    // The id starts clean for each line, so one without a recognised comment does not keep the id
    // of the line before.
    dsc->id = dsc_result_ok;
    int code = dsc_result_ok;
    // Every hand-on moves to a later section or, once, back from the trailer
    // to the pages, so a few rounds always suffice.
    for (int round = 0; round < 32; ++round) {
        switch (dsc->scan_section) {
        case dsc_section_comments:
            code = scan_comments(dsc);
            break;
        case dsc_section_pre_preview:
        case dsc_section_preview:
            code = scan_preview(dsc);
            break;
        case dsc_section_pre_defaults:
        case dsc_section_defaults:
            code = scan_defaults(dsc);
            break;
        case dsc_section_pre_prolog:
        case dsc_section_prolog:
            code = scan_prolog(dsc);
            break;
        case dsc_section_pre_setup:
        case dsc_section_setup:
            code = scan_setup(dsc);
            break;
        case dsc_section_pre_pages:
        case dsc_section_pages:
            code = scan_page(dsc);
            break;
        case dsc_section_pre_trailer:
        case dsc_section_trailer:
            code = scan_trailer(dsc);
            break;
        default:  // EOF scans nothing
            return dsc_result_ok;
        }
        // A hand-on scans the same line again in the section just entered. A %%Page: line right
        // after the header passes through comments, preview, defaults, prolog and setup and is
        // read as a page in the sixth round. Any other code means the line has been dealt with.
        if (code != dsc_result_propagate)
            return code;
    }
    return dsc_result_ok;
}
