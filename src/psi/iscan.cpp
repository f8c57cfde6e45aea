// The token scanner.
//
// Tokens are scanned in the stream's buffer. A token that crosses the end of
// the buffer is gathered in the state's collection area: names and comments
// in its own buffer (a name is at most 1023 bytes), strings in a VM string
// that grows as needed. When the stream cannot deliver more at once
// (interrupt or call-out), the token in progress is left in the state
// (s_scan_type) and the result is scan_Refill. Two-byte tokens ("<<", ">>",
// "<~", "//") are peeked at without consuming their first byte, so that they
// restart cleanly.
#include "psi/iscan.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "psi/igc.h"
#include "psi/iname.h"
#include "psi/iscan_chars.h"
#include "psi/iscan_pack.h"
#include "psi/iscanbin.h"
#include "psi/iscannum.h"
#include "psi/istack.h"
#include "stream/stream.h"

int scan_fill_buffer(stream *s)
{
    if (s->end_status == EOFC || s->end_status == ERRC || !s_is_reading(s))
        return s->end_status < 0 ? int(s->end_status) : int(EOFC);
    for (int tries = 0; tries < 64; ++tries) {
        const uint before = sbufavailable(s);
        s_process_read_buf(s);
        if (sbufavailable(s) > before)
            return 0;
        if (s->end_status < 0)
            return s->end_status;
    }
    return ERRC;
}

int scan_ensure_buffer(stream *s, uint n)
{
    while (sbufavailable(s) < n) {
        const int f = scan_fill_buffer(s);
        if (f != 0)
            return f;
    }
    return 0;
}

namespace {

// Internal results of one token step.
constexpr int c_open_proc = 100;
constexpr int c_close_proc = 101;
constexpr int c_skip = 102;  // a comment that is not returned

constexpr unsigned max_string_size = 65535;

// Per-call settings.
struct scan_run {
    qm_scan_context *ctx;
    scanner_state *st;
    stream *s;
    ref *pref;            // the caller's ref
    bool binary_ok;       // binary tokens recognised
    bool ctrld_ordinary;  // ^D is a name character
    bool check_only;
    bool pdf_rules;
    const bool *name_cont;  // by byte: whether it continues a name under these settings
    ref_stack_t *rs;        // the operand stack when it is the interpreter's ref stack, else null
};

// ---- Stack access ---------------------------------------------------------------

// The interpreter's operand stack is a ref_stack_t: while the top block has
// room, a push and the top are taken in place (every element of a procedure
// passes through both); block changes and other stacks go through the
// procedures.
inline ref_stack_t *ref_stack_of(const scan_run &r) { return r.rs; }
unsigned stack_count(const scan_run &r)
{
    if (const ref_stack_t *rs = ref_stack_of(r))
        return ref_stack_count(rs);
    return r.ctx->ostack_procs->count(r.ctx->ostack);
}
ref *stack_top(const scan_run &r)
{
    if (ref_stack_t *rs = ref_stack_of(r); rs != nullptr && rs->p >= rs->bot)
        return rs->p;
    return r.ctx->ostack_procs->index(r.ctx->ostack, 0);
}
int stack_push(const scan_run &r)
{
    if (ref_stack_t *rs = ref_stack_of(r); rs != nullptr && rs->p < rs->top) {
        ++rs->p;
        return 0;
    }
    return r.ctx->ostack_procs->push(r.ctx->ostack, 1);
}
void stack_pop(const scan_run &r, unsigned n)
{
    if (ref_stack_t *rs = ref_stack_of(r); rs != nullptr && n <= unsigned(rs->p + 1 - rs->bot)) {
        rs->p -= n;
        return;
    }
    r.ctx->ostack_procs->pop(r.ctx->ostack, n);
}

// Where the current token is built: a stack slot inside a procedure.
ref *token_slot(const scan_run &r) { return r.st->s_pstack != 0 ? stack_top(r) : r.pref; }

// ---- Input ----------------------------------------------------------------------

inline bool is_refill_status(int f) { return f == INTC || f == CALLC; }

// The bytes that continue a name, one table per setting of binary tokens
// (bit 0) and ^D as a name character (bit 1).
struct name_cont_tables {
    bool t[4][256];
};
constexpr name_cont_tables make_name_cont_tables()
{
    name_cont_tables n{};
    for (unsigned mode = 0; mode < 4; ++mode) {
        const bool binary_ok = (mode & 1) != 0;
        const bool ctrld_ordinary = (mode & 2) != 0;
        for (unsigned c = 0; c < 256; ++c) {
            const byte cls = scan_char_decoder[c];
            n.t[mode][c] = cls < ctype_btoken || (cls == ctype_btoken && !binary_ok) ||
                           (c == 4 && ctrld_ordinary);
        }
    }
    return n;
}
constexpr name_cont_tables name_cont = make_name_cont_tables();

unsigned new_mask(const scan_run &r) { return r.ctx->dmem->new_mask; }
qm_memory_t *current_memory(const scan_run &r) { return r.ctx->dmem->current; }

// A new string in the current VM holding the bytes.
int make_new_string(const scan_run &r, ref *pref, const byte *data, unsigned len,
                    client_name_t cname)
{
    int code = qm_alloc_string_ref(current_memory(r), pref, a_all | new_mask(r), len, cname);
    if (code < 0)
        return code;
    if (len != 0)
        std::memcpy(pref->value.bytes, data, len);
    return 0;
}

// A one- or two-character executable name.
int make_exec_name(const scan_run &r, ref *pref, const char *text)
{
    int code = names_ref(r.ctx->nt, reinterpret_cast<const byte *>(text),
                         unsigned(std::strlen(text)), pref, 1);
    if (code < 0)
        return code;
    r_set_attrs(pref, a_executable);
    return 0;
}

// ---- Names ----------------------------------------------------------------------

// Enters the name text (or makes the number it spells) into *pref; type
// and try_number as in scan_name_state.
int finish_name(const scan_run &r, ref *pref, const byte *text, unsigned len, int type,
                bool try_number)
{
    scanner_state *st = r.st;
    scan_name_state &ns = st->s_ss.s_name;
    if (len > max_name_string)
        qm_return_error(qm_error_limitcheck);
    if (try_number) {
        int sign = 0;
        const byte *p = text;
        if (len > 0 && (*p == '+' || *p == '-')) {
            sign = *p == '-' ? -1 : 1;
            ++p;
        }
        const byte *stop = nullptr;
        const int code = scan_number(p, text + len, sign, pref, &stop, r.ctx->scanner_options);
        if (code == 0) {
            r_set_attrs(pref, new_mask(r));
            return 0;
        }
        if (code != qm_error_syntaxerror && code != 1)
            return code;
    }
    int code = names_ref(r.ctx->nt, text, len, pref, 1);
    if (code < 0) {
        if (code == qm_error_VMerror) {
            // Keep the name so that the scan can resume after a collection.
            if (text != st->s_da.buf)
                std::memmove(st->s_da.buf, text, len);
            st->s_da.base = st->s_da.buf;
            st->s_da.next = st->s_da.buf + len;
            st->s_da.limit = st->s_da.buf + scan_buf_size;
            st->s_da.is_dynamic = false;
            ns.name_type = type;
            ns.try_number = try_number;
            ns.complete = true;
            st->s_scan_type = scanning_name;
        }
        return code;
    }
    switch (type) {
    case 0:
        r_set_attrs(pref, a_executable);
        return 0;
    case 1:
        return 0;
    default: {
        const ref *pvalue = r.ctx->lookup_name != nullptr ? r.ctx->lookup_name(r.ctx, pref)
                                                          : nullptr;
        if (pvalue == nullptr) {
            r_set_attrs(pref, a_executable);
            ref_assign(&st->s_error_object, pref);
            qm_return_error(qm_error_undefined);
        }
        if (st->s_pstack != 0 && r_space(pvalue) > r.ctx->dmem->current_space)
            qm_return_error(qm_error_invalidaccess);
        ref_assign(pref, pvalue);
        r_set_attrs(pref, new_mask(r));
        return 0;
    }
    }
}

// Copies the name so far [start, start + n) into the state's own buffer.
int name_to_buf(scanner_state *st, const byte *start, size_t n)
{
    if (n > scan_buf_size)
        qm_return_error(qm_error_limitcheck);
    std::memmove(st->s_da.buf, start, n);
    st->s_da.base = st->s_da.buf;
    st->s_da.next = st->s_da.buf + n;
    st->s_da.limit = st->s_da.buf + scan_buf_size;
    st->s_da.is_dynamic = false;
    return 0;
}

// Where the name after p ends: the first position q from p on with q == end
// or a byte q[1] that does not continue it. Four bytes a step while four
// remain, for names are mostly a few bytes long.
inline const byte *name_end(const bool *cont, const byte *p, const byte *end)
{
    while (end - p >= 4) {
        if (!cont[p[1]])
            return p;
        if (!cont[p[2]])
            return p + 1;
        if (!cont[p[3]])
            return p + 2;
        if (!cont[p[4]])
            return p + 3;
        p += 4;
    }
    while (p < end && cont[p[1]])
        ++p;
    return p;
}

// Scans a name whose first byte is the next unread one (or continues a
// suspended one, resume set: its bytes so far are in the state's buffer).
int scan_name(const scan_run &r, ref *pref, bool resume)
{
    scanner_state *st = r.st;
    stream *s = r.s;
    da_t &da = st->s_da;
    const byte *start = s->cursor.p0 + 1;  // the name in the stream's buffer
    bool copied = resume;
    const scan_name_state &ns = st->s_ss.s_name;
    if (resume && ns.complete)
        return finish_name(r, pref, da.base, unsigned(da.next - da.base), ns.name_type,
                           ns.try_number);

    const bool *const cont = r.name_cont;
    for (;;) {
        byte *p = s->cursor.p0;
        byte *const end = s->cursor.p1;
        if (!copied) {
            p = const_cast<byte *>(name_end(cont, p, end));
        } else {
            while (p < end && cont[p[1]]) {
                ++p;
                if (da.next >= da.limit) {
                    s->cursor.p0 = p;
                    qm_return_error(qm_error_limitcheck);
                }
                *da.next++ = *p;
            }
        }
        if (p < end) {
            const byte c = p[1];
            s->cursor.p0 = p;
            // The name ends before c.
            if (scan_char_decoder[c] == ctype_space) {
                if (c == '\r' && p + 1 == end) {
                    // Whether an LF follows decides what is consumed.
                    if (!copied) {
                        int code = name_to_buf(st, start, size_t(p + 1 - start));
                        if (code < 0)
                            return code;
                        copied = true;
                    }
                    const int f = scan_fill_buffer(s);
                    if (is_refill_status(f)) {
                        st->s_scan_type = scanning_name;
                        st->s_ss.s_name.complete = false;
                        return scan_Refill;
                    }
                    ++s->cursor.p0;
                    if (f == 0 && s->cursor.p0 < s->cursor.p1 && s->cursor.p0[1] == '\n')
                        ++s->cursor.p0;
                } else {
                    ++s->cursor.p0;
                    if (c == '\r' && s->cursor.p0[1] == '\n')
                        ++s->cursor.p0;
                }
            }
            if (copied)
                return finish_name(r, pref, da.base, unsigned(da.next - da.base), ns.name_type,
                                   ns.try_number);
            return finish_name(r, pref, start, unsigned(p + 1 - start), ns.name_type,
                               ns.try_number);
        }
        // The buffer ends inside the name.
        if (!copied) {
            int code = name_to_buf(st, start, size_t(p + 1 - start));
            s->cursor.p0 = p;
            if (code < 0)
                return code;
            copied = true;
        }
        s->cursor.p0 = p;
        const int f = scan_fill_buffer(s);
        if (f == 0)
            continue;
        if (f == EOFC)
            return finish_name(r, pref, da.base, unsigned(da.next - da.base), ns.name_type,
                               ns.try_number);
        if (f == ERRC)
            qm_return_error(qm_error_ioerror);
        st->s_scan_type = scanning_name;
        st->s_ss.s_name.complete = false;
        return scan_Refill;
    }
}

int start_name(const scan_run &r, ref *pref, int type, bool try_number)
{
    // Most names end inside the buffer at a byte other than CR (which may
    // need the byte after it): those are entered here, most of them found
    // in the table of recent names; the rest are scanned again from their
    // start by scan_name.
    stream *s = r.s;
    const byte *const start = s->cursor.p0 + 1;
    const byte *const end = s->cursor.p1;
    const byte *const p = name_end(r.name_cont, s->cursor.p0, end);
    if (p < end && p[1] != '\r') {
        s->cursor.p0 = const_cast<byte *>(scan_char_decoder[p[1]] == ctype_space ? p + 1 : p);
        const unsigned len = unsigned(p + 1 - start);
        if (!try_number && type != 2 && names_ref_recent(r.ctx->nt, start, len, pref)) {
            if (type == 0)
                r_set_attrs(pref, a_executable);
            return 0;
        }
        return finish_name(r, pref, start, len, type, try_number);
    }
    scan_name_state &ns = r.st->s_ss.s_name;
    ns.name_type = type;
    ns.try_number = try_number;
    ns.complete = false;
    return scan_name(r, pref, false);
}

// ---- Comments -------------------------------------------------------------------

// Decides what a complete comment is.
int judge_comment(const scan_run &r, ref *pref, const byte *text, unsigned len)
{
    const unsigned options = r.st->s_options;
    int result = c_skip;
    if (len >= 2 && (text[1] == '%' || text[1] == '!') && (options & scan_process_dsc_comments))
        result = scan_DSC_Comment;
    else if (options & scan_process_comments)
        result = scan_Comment;
    if (result == c_skip)
        return result;
    int code = make_new_string(r, pref, text, len, "scan_comment");
    return code < 0 ? code : result;
}

inline bool is_eol(byte c) { return c == '\n' || c == '\r' || c == '\f'; }

// Consumes the line end at the next unread byte. scan_Refill when it is a
// CR at the end of the buffer and the stream cannot tell yet what follows.
int consume_eol(stream *s)
{
    const byte c = s->cursor.p0[1];
    if (c == '\r' && s->cursor.p0 + 1 == s->cursor.p1) {
        const int f = scan_fill_buffer(s);
        if (is_refill_status(f))
            return scan_Refill;
        ++s->cursor.p0;
        if (f == 0 && s->cursor.p0 < s->cursor.p1 && s->cursor.p0[1] == '\n')
            ++s->cursor.p0;
        return 0;
    }
    ++s->cursor.p0;
    if (c == '\r' && s->cursor.p0 < s->cursor.p1 && s->cursor.p0[1] == '\n')
        ++s->cursor.p0;
    return 0;
}

// Scans a comment whose '%' is the next unread byte, or continues one whose
// text so far is in the state's buffer.
int scan_comment(const scan_run &r, ref *pref, bool resume)
{
    scanner_state *st = r.st;
    stream *s = r.s;
    da_t &da = st->s_da;
    if (!resume) {
        const byte *start = s->cursor.p0 + 1;
        const byte *const end = s->cursor.p1;
        // The first line end in the buffer: the first LF, unless a CR or FF
        // comes before it.
        const byte *stop = end + 1;
        for (const int eol : {'\n', '\r', '\f'})
            if (const void *q = std::memchr(start, eol, size_t(stop - start)); q != nullptr)
                stop = static_cast<const byte *>(q);
        const byte *p = stop - 1;
        const size_t n = size_t(p + 1 - start);
        if (p < end && !(p[1] == '\r' && p + 1 == end)) {
            // The whole comment is in the buffer.
            s->cursor.p0 = const_cast<byte *>(p);
            consume_eol(s);
            return judge_comment(r, pref, start, unsigned(n));
        }
        // Keep what there is (at most the buffer), then go on byte by byte.
        const size_t keep = n < scan_buf_size ? n : scan_buf_size;
        std::memmove(da.buf, start, keep);
        da.base = da.buf;
        da.next = da.buf + keep;
        da.limit = da.buf + scan_buf_size;
        da.is_dynamic = false;
        s->cursor.p0 = const_cast<byte *>(p);
    }
    for (;;) {
        while (s->cursor.p0 < s->cursor.p1) {
            const byte c = s->cursor.p0[1];
            if (is_eol(c)) {
                if (consume_eol(s) == scan_Refill) {
                    st->s_scan_type = scanning_comment;
                    return scan_Refill;
                }
                return judge_comment(r, pref, da.base, unsigned(da.next - da.base));
            }
            ++s->cursor.p0;
            if (da.next - da.base < 255)
                *da.next++ = c;
        }
        const int f = scan_fill_buffer(s);
        if (f == 0)
            continue;
        if (f == EOFC)
            return judge_comment(r, pref, da.base, unsigned(da.next - da.base));
        if (f == ERRC)
            qm_return_error(qm_error_syntaxerror);
        st->s_scan_type = scanning_comment;
        return scan_Refill;
    }
}

// ---- Strings --------------------------------------------------------------------

void area_to_buf(da_t &da, qm_memory_t *mem)
{
    da.base = da.buf;
    da.next = da.buf;
    da.limit = da.buf + scan_buf_size;
    da.is_dynamic = false;
    da.memory = mem;
}

// Runs the string decoder of the state from the stream into the collection
// area until its end (or continues it).
int scan_string(const scan_run &r, ref *pref)
{
    scanner_state *st = r.st;
    stream *s = r.s;
    da_t &da = st->s_da;
    scan_string_state &ss = st->s_ss.string;
    for (;;) {
        stream_cursor_read rc{s->cursor.p0, s->cursor.p1};
        stream_cursor_write wc{da.next - 1, da.limit - 1};
        const int status = ss.templat->process(&ss.u.st, &rc, &wc, false);
        const bool progress = rc.ptr != s->cursor.p0 || wc.ptr != da.next - 1;
        s->cursor.p0 = const_cast<byte *>(rc.ptr);
        da.next = wc.ptr + 1;
        if (r.check_only)
            da.next = da.base;
        if (status == EOFC)
            break;
        if (status == ERRC) {
            dynamic_free(&da);
            qm_return_error(qm_error_syntaxerror);
        }
        if (status == 1) {
            const int code = dynamic_grow(&da, da.next, max_string_size);
            if (code < 0) {
                if (code == qm_error_VMerror) {
                    st->s_scan_type = scanning_string;
                    return code;
                }
                dynamic_free(&da);
                return code;
            }
            continue;
        }
        // The decoder needs more input.
        if (progress && s->cursor.p0 < s->cursor.p1)
            continue;
        const int f = scan_fill_buffer(s);
        if (f == 0)
            continue;
        if (f == EOFC) {
            if (r.check_only) {
                st->s_scan_type = scanning_string;
                return scan_Refill;
            }
            dynamic_free(&da);
            qm_return_error(qm_error_syntaxerror);
        }
        if (f == ERRC) {
            dynamic_free(&da);
            qm_return_error(qm_error_ioerror);
        }
        st->s_scan_type = scanning_string;
        return scan_Refill;
    }
    // The string is complete: give it exactly its length.
    const unsigned len = unsigned(da.next - da.base);
    if (!da.is_dynamic) {
        int code = make_new_string(r, pref, da.base, len, "scanner");
        if (code < 0) {
            // Nothing is lost: the next call makes the string again.
            ss.templat = nullptr;
            st->s_scan_type = scanning_string;
        }
        return code;
    }
    byte *data = da.base;
    const unsigned size = unsigned(da.limit - da.base);
    if (len != size) {
        data = len == 0 ? nullptr : qm_resize_string(da.memory, da.base, size, len, "scanner");
        if (len == 0)
            qm_free_string(da.memory, da.base, size, "scanner");
        else if (data == nullptr)
            data = da.base;  // keep the larger block
    }
    make_string(pref, a_all | imemory_space_of(da.memory) | new_mask(r), len, data);
    da.is_dynamic = false;
    da.base = da.next = da.limit = nullptr;
    return 0;
}

// Starts a string in one of the three notations.
int start_string(const scan_run &r, ref *pref, const stream_template *templat)
{
    scanner_state *st = r.st;
    scan_string_state &ss = st->s_ss.string;
    std::memset(static_cast<void *>(&ss.u), 0, sizeof(ss.u));
    s_init_state(&ss.u.st, templat, current_memory(r));
    ss.templat = templat;
    if (templat->set_defaults != nullptr)
        templat->set_defaults(&ss.u.st);
    if (templat->init != nullptr)
        templat->init(&ss.u.st);
    if (templat == &s_PSSD_template)
        ss.u.pssd.from_string = (st->s_options & scan_from_string) && r.ctx->language_level == 1;
    else if (templat == &s_A85D_template) {
        ss.u.a85d.common.min_left = 1;
        ss.u.a85d.pdf_rules = false;
    }
    area_to_buf(st->s_da, current_memory(r));
    return scan_string(r, pref);
}

// ---- One token ------------------------------------------------------------------

// Steps the cursor over the white space in the buffer; the new cursor.
// In locals: a store through the cursor could alias the bytes.
inline byte *skip_space(stream *s)
{
    byte *p = s->cursor.p0;
    byte *const end = s->cursor.p1;
    while (p < end && scan_char_decoder[p[1]] == ctype_space)
        ++p;
    s->cursor.p0 = p;
    return p;
}

// A token that starts with a sign, '.' or a digit. Most are numbers that end
// inside the buffer at white space or a delimiter, made here; a sign or '.'
// that the number scanner would refuse at the byte after it begins a name.
// The rest are scanned as names that may spell numbers.
inline int scan_numeric(const scan_run &r, ref *pref, byte c)
{
    stream *s = r.s;
    const byte *p = s->cursor.p0 + 1;
    const byte *const end = s->cursor.p1 + 1;
    int sign = 0;
    if (c == '+' || c == '-') {
        sign = c == '-' ? -1 : 1;
        ++p;
        if (p < end && !(*p >= '0' && *p <= '9') && *p != '.')
            return start_name(r, pref, 0, false);
    }
    if (p + 1 < end && *p == '.' && !(p[1] >= '0' && p[1] <= '9'))
        return start_name(r, pref, 0, false);
    const byte *stop = nullptr;
    const int code = scan_number(p, end, sign, pref, &stop, r.ctx->scanner_options);
    if (code == 1) {
        const byte t = stop[-1];
        if (!r.name_cont[t]) {
            if (scan_char_decoder[t] != ctype_space) {
                // A delimiter: left unread.
                s->cursor.p0 = const_cast<byte *>(stop) - 2;
                r_set_attrs(pref, new_mask(r));
                return 0;
            }
            if (t != '\r' || stop < end) {
                s->cursor.p0 = const_cast<byte *>(stop) - 1;
                if (t == '\r' && *stop == '\n')
                    ++s->cursor.p0;
                r_set_attrs(pref, new_mask(r));
                return 0;
            }
        }
    }
    return start_name(r, pref, 0, true);
}

int scan_one(const scan_run &r, ref *pref)
{
    stream *s = r.s;
    const int level = r.ctx->language_level;
    for (;;) {
        skip_space(s);
        if (s->cursor.p0 >= s->cursor.p1) {
            const int f = scan_fill_buffer(s);
            if (f == 0)
                continue;
            if (f == EOFC)
                return scan_EOF;
            if (f == ERRC)
                qm_return_error(qm_error_ioerror);
            return scan_Refill;  // nothing begun, nothing suspended
        }
        const byte c = s->cursor.p0[1];
        switch (c) {
        case '[':
        case ']': {
            ++s->cursor.p0;
            const char text[2] = {char(c), 0};
            return make_exec_name(r, pref, text);
        }
        case '{':
            ++s->cursor.p0;
            return c_open_proc;
        case '}':
            ++s->cursor.p0;
            return c_close_proc;
        case ')':
            ++s->cursor.p0;
            qm_return_error(qm_error_syntaxerror);
        case '%': {
            const int code = scan_comment(r, pref, false);
            if (code == c_skip)
                continue;
            return code;
        }
        case '(':
            ++s->cursor.p0;
            return start_string(r, pref, &s_PSSD_template);
        case '<': {
            if (level >= 2) {
                const int f = scan_ensure_buffer(s, 2);
                if (is_refill_status(f))
                    return scan_Refill;
                if (f == ERRC)
                    qm_return_error(qm_error_ioerror);
                if (f == 0) {
                    const byte d = s->cursor.p0[2];
                    if (d == '<') {
                        s->cursor.p0 += 2;
                        return make_exec_name(r, pref, "<<");
                    }
                    if (d == '~') {
                        s->cursor.p0 += 2;
                        return start_string(r, pref, &s_A85D_template);
                    }
                }
            }
            ++s->cursor.p0;
            return start_string(r, pref, &s_AXD_template);
        }
        case '>': {
            if (level >= 2) {
                const int f = scan_ensure_buffer(s, 2);
                if (is_refill_status(f))
                    return scan_Refill;
                if (f == ERRC)
                    qm_return_error(qm_error_ioerror);
                if (f == 0 && s->cursor.p0[2] == '>') {
                    s->cursor.p0 += 2;
                    return make_exec_name(r, pref, ">>");
                }
            }
            ++s->cursor.p0;
            qm_return_error(qm_error_syntaxerror);
        }
        case '/': {
            const int f = scan_ensure_buffer(s, 2);
            if (is_refill_status(f))
                return scan_Refill;
            if (f == ERRC)
                qm_return_error(qm_error_ioerror);
            ++s->cursor.p0;
            if (!r.pdf_rules && f == 0 && s->cursor.p0[1] == '/') {
                ++s->cursor.p0;
                return start_name(r, pref, 2, false);
            }
            return start_name(r, pref, 1, false);
        }
        case 4:
            if (r.ctrld_ordinary)
                return start_name(r, pref, 0, false);
            ++s->cursor.p0;
            return make_exec_name(r, pref, "\x04");
        case '+':
        case '-':
        case '.':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return scan_numeric(r, pref, c);
        default:
            if (c >= 128 && c <= 159 && r.binary_ok)
                return scan_binary_token(r.ctx, s, pref, r.st);
            return start_name(r, pref, 0, false);
        }
    }
}

// What a byte after white space begins, for scan_next.
enum : byte { lead_other, lead_name, lead_number, lead_open, lead_close, lead_slash };
constexpr std::array<byte, 256> make_lead_kinds()
{
    std::array<byte, 256> k{};
    for (unsigned c = 0; c < 256; ++c) {
        const byte cls = scan_char_decoder[c];
        const bool number = c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
        k[c] = number ? lead_number : cls == ctype_name || cls < 36 ? lead_name : lead_other;
    }
    k['{'] = lead_open;
    k['}'] = lead_close;
    k['/'] = lead_slash;
    return k;
}
constexpr std::array<byte, 256> lead_kinds = make_lead_kinds();

// scan_one for the tokens inside procedures and most others: names,
// numbers and braces are told apart here, without the frame of scan_one;
// everything else (and "/" at the end of the buffer) goes there.
inline int scan_next(const scan_run &r, ref *pref)
{
    stream *s = r.s;
    byte *const p = skip_space(s);
    byte *const end = s->cursor.p1;
    if (p < end) {
        switch (lead_kinds[p[1]]) {
        case lead_name:
            return start_name(r, pref, 0, false);
        case lead_number:
            return scan_numeric(r, pref, p[1]);
        case lead_open:
            s->cursor.p0 = p + 1;
            return c_open_proc;
        case lead_close:
            s->cursor.p0 = p + 1;
            return c_close_proc;
        case lead_slash:
            // "//" needs the second byte, and means itself only outside PDF rules.
            if (end - p >= 2 && (r.pdf_rules || p[2] != '/')) {
                s->cursor.p0 = p + 1;
                return start_name(r, pref, 1, false);
            }
            break;
        default:
            break;
        }
    }
    return scan_one(r, pref);
}

// Resumes a suspended token.
int scan_resume(const scan_run &r, ref *pref)
{
    scanner_state *st = r.st;
    const int type = st->s_scan_type;
    st->s_scan_type = scanning_none;
    da_t &da = st->s_da;
    if (!da.is_dynamic && da.base != nullptr && da.base != da.buf) {
        // The state was copied: its area is its own buffer.
        da.next = da.buf + (da.next - da.base);
        da.limit = da.buf + (da.limit - da.base);
        da.base = da.buf;
    }
    switch (type) {
    case scanning_binary:
        return st->s_ss.binary.cont(r.ctx, r.s, pref, st);
    case scanning_comment: {
        const int code = scan_comment(r, pref, true);
        return code == c_skip ? scan_one(r, pref) : code;
    }
    case scanning_name:
        return scan_name(r, pref, true);
    case scanning_string:
        if (st->s_ss.string.templat == nullptr) {
            // Complete, only the final allocation failed.
            const unsigned len = unsigned(da.next - da.base);
            int code = make_new_string(r, pref, da.base, len, "scanner");
            if (code < 0)
                st->s_scan_type = scanning_string;
            return code;
        }
        return scan_string(r, pref);
    default:
        return qm_error_Fatal;
    }
}

// Builds the procedure of the size elements above the innermost placeholder.
int make_proc(const scan_run &r, ref *pproc, unsigned size)
{
    qm_scan_context *ctx = r.ctx;
    if (r.check_only) {
        make_tasv(pproc, t_array, 0, 0);
        stack_pop(r, size);
        return 0;
    }
    // No array is longer: the size of an array object has 16 bits.
    if (size > 0xffff)
        qm_return_error(qm_error_limitcheck);
    if (ctx->array_packing) {
        int code = make_packed_array(pproc, ctx->ostack_procs, ctx->ostack, size, ctx->dmem,
                                     "scanner(packed)");
        if (code < 0)
            return code;
        r_set_attrs(pproc, a_executable);
        return 0;
    }
    ref arr;
    int code =
        qm_alloc_ref_array(ctx->dmem->current, &arr, a_all | a_executable, size, "scanner(proc)");
    if (code < 0)
        return code;
    for (unsigned i = 0; i < size; ++i) {
        const ref *elt = ctx->ostack_procs->index(ctx->ostack, size - 1 - i);
        ref_assign(&arr.value.refs[i], elt);
        r_set_attrs(&arr.value.refs[i], new_mask(r));
    }
    stack_pop(r, size);
    r_set_attrs(&arr, new_mask(r));
    ref_assign(pproc, &arr);
    return 0;
}

// Removes everything the open procedures pushed.
void drop_procedures(const scan_run &r)
{
    scanner_state *st = r.st;
    if (st->s_pstack == 0)
        return;
    const unsigned count = stack_count(r);
    if (count >= st->s_pdepth)
        stack_pop(r, count - st->s_pdepth + 1);
    st->s_pstack = 0;
    st->s_pdepth = 0;
}

// The end of qm_scan_token after an error: a token that can resume after a
// collection keeps the open procedures; otherwise they are dropped (an
// undefined name inside one is reported in *pref).
[[gnu::noinline]] int scan_failed(const scan_run &r, ref *pref, int code)
{
    scanner_state *st = r.st;
    if (code == qm_error_VMerror && st->s_scan_type != scanning_none) {
        if (st->s_pstack != 0)
            stack_pop(r, 1);
        return code;
    }
    if (st->s_pstack != 0) {
        if (code == qm_error_undefined)
            ref_assign(pref, stack_top(r));
        drop_procedures(r);
    }
    st->s_scan_type = scanning_none;
    return code;
}

}  // namespace

// ---- Public procedures ---------------------------------------------------------------

void qm_scanner_init_options(scanner_state *sstate, const ref *fop, unsigned options)
{
    // Everything but the two text buffers and the state of a token in
    // progress is cleared: the collection buffer is written before the
    // cursors reach it, the error text is a terminated string, so only its
    // first byte is needed, and each kind of token sets up its own state
    // when it starts (nothing reads it while nothing is suspended). The
    // state is made afresh for every token of a file.
    std::memset(static_cast<void *>(sstate), 0,
                offsetof(scanner_state, s_da) + offsetof(da_t, buf));
    sstate->s_da.memory = nullptr;
    sstate->s_error_is_name = false;
    sstate->s_error_text[0] = 0;
    sstate->s_memory = nullptr;
    ref_assign(&sstate->s_file, fop);
    sstate->s_options = options;
    make_null(&sstate->s_error_object);
    make_null(&sstate->s_ss.binary.bin_array);
}

void qm_scanner_init_stream_options(scanner_state *sstate, stream *s, unsigned options)
{
    ref fop;
    make_tasv(&fop, t_file, a_read, s->read_id);
    fop.value.pfile = s;
    qm_scanner_init_options(sstate, &fop, options);
}

int qm_scan_token(qm_scan_context *ctx, ref *pref, scanner_state *sstate)
{
    scan_run r;
    r.ctx = ctx;
    r.st = sstate;
    r.s = sstate->s_file.value.pfile;
    r.pref = pref;
    r.binary_ok = ctx->binary_object_format != 0 && ctx->language_level >= 2;
    r.pdf_rules = (ctx->scanner_options & scan_opt_PDFScanRules) != 0;
    r.ctrld_ordinary = (sstate->s_options & scan_from_string) || r.pdf_rules;
    r.check_only = (sstate->s_options & scan_check_only) != 0;
    r.name_cont = name_cont.t[(r.binary_ok ? 1 : 0) | (r.ctrld_ordinary ? 2 : 0)];
    r.rs = ctx->ostack_procs == &scan_ref_stack_procs ? static_cast<ref_stack_t *>(ctx->ostack)
                                                      : nullptr;

    int code;
    if (sstate->s_pstack != 0) {
        code = stack_push(r);
        if (code < 0)
            return code;
    }
    code = sstate->s_scan_type != scanning_none ? scan_resume(r, token_slot(r))
                                                : scan_next(r, token_slot(r));
    for (;;) {
        scanner_state *st = sstate;
        switch (code) {
        case 0:
        case scan_BOS:
            if (st->s_pstack == 0)
                return code;
            break;  // an element of the open procedure
        case c_open_proc:
            if (st->s_pstack == 0) {
                code = stack_push(r);
                if (code < 0)
                    return code;
                st->s_pdepth = stack_count(r);
            }
            make_int(stack_top(r), int32_t(st->s_pstack));
            st->s_pstack = stack_count(r);
            break;
        case c_close_proc: {
            if (st->s_pstack == 0)
                qm_return_error(qm_error_syntaxerror);
            stack_pop(r, 1);  // the slot reserved for the next element
            const unsigned size = stack_count(r) - st->s_pstack;
            ref proc;
            code = make_proc(r, &proc, size);
            if (code < 0) {
                if (code == qm_error_VMerror) {
                    // Leave the '}' unread and the stack as it was.
                    --r.s->cursor.p0;
                    return code;
                }
                return scan_failed(r, pref, code);
            }
            ref *ph = stack_top(r);
            const unsigned enclosing = unsigned(ph->value.intval);
            if (enclosing == 0) {
                ref_assign(pref, &proc);
                stack_pop(r, 1);
                st->s_pstack = 0;
                st->s_pdepth = 0;
                return 0;
            }
            ref_assign(ph, &proc);
            st->s_pstack = enclosing;
            break;
        }
        case scan_Refill:
            if (st->s_pstack != 0)
                stack_pop(r, 1);
            return code;
        case scan_EOF:
            if (st->s_pstack == 0)
                return code;
            if (r.check_only) {
                stack_pop(r, 1);
                return scan_Refill;
            }
            return scan_failed(r, pref, qm_error_here(qm_error_syntaxerror));
        case scan_Comment:
        case scan_DSC_Comment:
            if (st->s_pstack != 0) {
                ref_assign(pref, stack_top(r));
                stack_pop(r, 1);
            }
            return code;
        default:
            return scan_failed(r, pref, code);
        }
        // Inside a procedure: the next element, in a new slot.
        code = stack_push(r);
        if (code < 0)
            return scan_failed(r, pref, code);
        code = scan_next(r, stack_top(r));
    }
}

int qm_scan_handle_refill(qm_scan_context *ctx, scanner_state *sstate, bool save, op_proc_t cont)
{
    stream *s = sstate->s_file.value.pfile;
    if (s->end_status == EOFC)
        qm_return_error(qm_error_syntaxerror);
    const uint before = sbufavailable(s);
    s_process_read_buf(s);
    if (sbufavailable(s) > before)
        return 0;
    const int status = s->end_status;
    switch (status) {
    case INTC:
    case CALLC: {
        ref operand;
        if (save) {
            qm_memory_t *mem = ctx->dmem->current;
            auto *copy = static_cast<scanner_state *>(
                qm_alloc_struct(mem, &st_scanner_state_dynamic, "qm_scan_handle_refill"));
            if (copy == nullptr)
                qm_return_error(qm_error_VMerror);
            std::memcpy(static_cast<void *>(copy), sstate, sizeof(*sstate));
            copy->s_memory = mem;
            make_astruct(&operand, a_all | ctx->dmem->current_space, copy);
        } else {
            // The state is already the copy in VM that a continuation
            // holds: the ref carries its space, so that the collector keeps
            // it (a foreign ref is not followed, and the copy was freed).
            make_astruct(&operand,
                         sstate->s_memory != nullptr ? a_all | imemory_space_of(sstate->s_memory)
                                                     : 0,
                         sstate);
        }
        if (ctx->handle_read_exception == nullptr)
            return status;
        return ctx->handle_read_exception(ctx, status, &sstate->s_file, &operand, cont);
    }
    case ERRC:
        qm_return_error(qm_error_ioerror);
    default:
        return 0;
    }
}

int qm_scanner_error_object(qm_scan_context *ctx, const scanner_state *sstate, ref *pseo)
{
    if (!r_has_type(&sstate->s_error_object, t_null) &&
        r_type(&sstate->s_error_object) != t_invalid) {
        ref_assign(pseo, &sstate->s_error_object);
        return 0;
    }
    const unsigned len = unsigned(std::strlen(sstate->s_error_text));
    if (len == 0)
        return -1;
    const byte *text = reinterpret_cast<const byte *>(sstate->s_error_text);
    if (sstate->s_error_is_name) {
        int code = names_ref(ctx->nt, text, len, pseo, 1);
        if (code < 0)
            return code;
        r_set_attrs(pseo, a_executable);
        return 0;
    }
    int code = qm_alloc_string_ref(ctx->dmem->current, pseo, a_all | ctx->dmem->new_mask, len,
                                   "qm_scanner_error_object");
    if (code < 0)
        return code;
    std::memcpy(pseo->value.bytes, text, len);
    return 0;
}

int qm_scan_string_token_options(qm_scan_context *ctx, ref *pstr, ref *pref, unsigned options)
{
    if (!r_has_attr(pstr, a_read))
        qm_return_error(qm_error_invalidaccess);
    stream st;
    s_init(&st, ctx->dmem->current);
    sread_string(&st, pstr->value.const_bytes, r_size(pstr));
    scanner_state *state = static_cast<scanner_state *>(
        qm_alloc_struct(ctx->dmem->current, &st_scanner_state_dynamic, "qm_scan_string_token"));
    if (state == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_scanner_init_stream_options(state, &st, options | scan_from_string);
    int code = qm_scan_token(ctx, pref, state);
    switch (code) {
    case scan_Refill:
        code = qm_error_here(qm_error_syntaxerror);
        break;
    case 0:
    case scan_BOS:
    case scan_Comment:
    case scan_DSC_Comment: {
        const unsigned used = unsigned(st.cursor.p0 + 1 - st.cbuf);
        pstr->value.const_bytes += used;
        r_dec_size(pstr, used);
        break;
    }
    default:
        break;
    }
    if (code < 0 && ctx->error_object != nullptr) {
        ref eo;
        if (qm_scanner_error_object(ctx, state, &eo) >= 0)
            ref_assign(ctx->error_object, &eo);
    }
    if (state->s_da.is_dynamic)
        dynamic_free(&state->s_da);
    qm_free_object(ctx->dmem->current, state, "qm_scan_string_token");
    return code;
}

// ---- Collection area -------------------------------------------------------------------

int dynamic_resize(da_t *pda, unsigned new_size)
{
    const unsigned old_size = unsigned(pda->limit - pda->base);
    const unsigned used = unsigned(pda->next - pda->base);
    byte *data;
    if (pda->is_dynamic) {
        data = qm_resize_string(pda->memory, pda->base, old_size, new_size, "scanner");
        if (data == nullptr)
            qm_return_error(qm_error_VMerror);
    } else {
        data = qm_alloc_string(pda->memory, new_size, "scanner");
        if (data == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memcpy(data, pda->base, used < new_size ? used : new_size);
        pda->is_dynamic = true;
    }
    pda->base = data;
    pda->next = data + (used < new_size ? used : new_size);
    pda->limit = data + new_size;
    return 0;
}

int dynamic_grow(da_t *pda, byte *next, unsigned max_size)
{
    const unsigned old_size = unsigned(pda->limit - pda->base);
    pda->next = next;
    if (old_size >= max_size)
        qm_return_error(qm_error_limitcheck);
    unsigned new_size = old_size <= 9 ? 20 : old_size < max_size / 2 ? old_size * 2 : max_size;
    int code;
    while ((code = dynamic_resize(pda, new_size)) < 0) {
        // Ask for less while that still grows the area.
        const unsigned step = (new_size - old_size + 1) / 2;
        if (step == 0 || new_size - step <= old_size)
            return code;
        new_size -= step;
    }
    return 0;
}

void dynamic_save(da_t *pda)
{
    if (!pda->is_dynamic && pda->base != pda->buf) {
        unsigned len = unsigned(pda->next - pda->base);
        if (len > scan_buf_size)
            len = scan_buf_size;
        std::memmove(pda->buf, pda->base, len);
        pda->base = pda->buf;
        pda->next = pda->buf + len;
        pda->limit = pda->buf + scan_buf_size;
    }
}

void dynamic_free(da_t *pda)
{
    if (pda->is_dynamic)
        qm_free_string(pda->memory, pda->base, unsigned(pda->limit - pda->base), "scanner");
    pda->is_dynamic = false;
    pda->base = pda->next = pda->limit = nullptr;
}

// ---- The operand stack as a ref stack ---------------------------------------------------

namespace {

unsigned rs_count(void *p) { return ref_stack_count(static_cast<ref_stack_t *>(p)); }
ref *rs_index(void *p, unsigned depth)
{
    return ref_stack_index(static_cast<ref_stack_t *>(p), long(depth));
}
int rs_push(void *p, unsigned n) { return ref_stack_push(static_cast<ref_stack_t *>(p), n); }
void rs_pop(void *p, unsigned n) { ref_stack_pop(static_cast<ref_stack_t *>(p), n); }

}  // namespace

const scan_stack_procs scan_ref_stack_procs = {rs_count, rs_index, rs_push, rs_pop};

// ---- Collector procedures ---------------------------------------------------------------

namespace {

bool binary_suspended(const scanner_state *st) { return st->s_scan_type == scanning_binary; }

void scanner_clear_marks(const qm_memory_t *, void *obj, uint, qm_memory_type_ptr_t)
{
    auto *st = static_cast<scanner_state *>(obj);
    r_clear_attrs(&st->s_file, l_mark);
    r_clear_attrs(&st->s_error_object, l_mark);
    if (binary_suspended(st))
        r_clear_attrs(&st->s_ss.binary.bin_array, l_mark);
}

// 0 the source, 1 the error object, 2 the binary token's array, 3 the
// collection area (a string while a token is suspended in a dynamic area),
// 4 a binary sequence's string area.
qm_ptr_type_t scanner_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const auto *st = static_cast<const scanner_state *>(obj);
    pep->ptr = nullptr;
    pep->size = 0;
    switch (index) {
    case 0:
        pep->ptr = &st->s_file;
        return &ptr_ref_procs;
    case 1:
        pep->ptr = &st->s_error_object;
        return &ptr_ref_procs;
    case 2:
        if (binary_suspended(st)) {
            pep->ptr = &st->s_ss.binary.bin_array;
            return &ptr_ref_procs;
        }
        return &ptr_struct_procs;
    case 3:
        if (st->s_scan_type != scanning_none && st->s_da.is_dynamic) {
            pep->ptr = st->s_da.base;
            pep->size = unsigned(st->s_da.limit - st->s_da.base);
            return &ptr_string_procs;
        }
        return &ptr_struct_procs;
    case 4:
        if (binary_suspended(st) && st->s_ss.binary.str_base != nullptr) {
            pep->ptr = st->s_ss.binary.str_base;
            pep->size = unsigned(st->s_ss.binary.str_cap);
            return &ptr_string_procs;
        }
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}

void scanner_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *st = static_cast<scanner_state *>(obj);
    igc_reloc_one_ref(&st->s_file, gcst);
    r_clear_attrs(&st->s_file, l_mark);
    igc_reloc_one_ref(&st->s_error_object, gcst);
    r_clear_attrs(&st->s_error_object, l_mark);
    if (binary_suspended(st)) {
        scan_binary_state &bs = st->s_ss.binary;
        igc_reloc_one_ref(&bs.bin_array, gcst);
        r_clear_attrs(&bs.bin_array, l_mark);
        if (bs.str_base != nullptr) {
            qm_string str{bs.str_base, unsigned(bs.str_cap)};
            gcst->procs->reloc_string(&str, gcst);
            bs.str_base = str.data;
        }
    }
    if (st->s_scan_type != scanning_none && st->s_da.is_dynamic) {
        qm_string str{st->s_da.base, unsigned(st->s_da.limit - st->s_da.base)};
        const ptrdiff_t next = st->s_da.next - st->s_da.base;
        gcst->procs->reloc_string(&str, gcst);
        st->s_da.base = str.data;
        st->s_da.next = str.data + next;
        st->s_da.limit = str.data + str.size;
    }
}

}  // namespace

const qm_memory_struct_type_t st_scanner_state_dynamic = {
    sizeof(scanner_state), "scanner state",    nullptr, scanner_clear_marks,
    scanner_enum_ptrs,     scanner_reloc_ptrs, nullptr, nullptr};
