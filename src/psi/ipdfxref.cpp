// The PDF interpreter's cross-reference operators: reading a classic table
// and checking the entries against the file, done natively for tables of
// the plain form, and telling a leaf of the page tree that the open's check
// need not read. Everything else (a table a PostScript reader would warn
// about, fail on or read in a way of its own) is left to the PostScript
// procedures, which then run from the same position as before: these
// operators never report, and never change a table unless the whole section
// has the plain form.
//
// The object tables are long sequences of the PDF interpreter: an array of
// sub-arrays (or sub-strings) of 512 elements, element i in sub-sequence
// i >> 9 at i & 511.
#include "psi/ipdfxref.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

#include "psi/ifile.h"
#include "psi/ioper.h"
#include "psi/isave.h"
#include "psi/iscan_chars.h"
#include "psi/istack.h"
#include "stream/stream.h"

namespace {

constexpr unsigned sub_shift = 9;
constexpr unsigned sub_mask = 511;

// The scanner's delimiters but ^D, which a plain table or header never has:
// a ^D leaves the entry to the PostScript procedures.
bool is_delimiter(int c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads the file byte by byte, counting the position and never closing the
// file at its end (a read at the end gives a negative code).
struct byte_reader {
    stream *s;
    int64_t pos;
    int pushed = -1;

    int get()
    {
        int c = pushed;
        if (c >= 0)
            pushed = -1;
        else if (s->cursor.p1 - s->cursor.p0 > 0)
            c = *++s->cursor.p0;
        else
            c = spgetcc(s, false);
        if (c >= 0)
            ++pos;
        return c;
    }
    void unget(int c)
    {
        pushed = c;
        --pos;
    }
};

// One entry in use of a classic table.
struct xref_entry {
    int64_t n;
    int64_t offset;
    int gen;
};

// Reads the digits of an unsigned number whose first digit c was read, up to
// max_digits of them; the byte after the last digit is left in *pnext.
bool read_number(byte_reader &r, int c, int max_digits, int64_t *pv, int *pnext)
{
    int64_t v = 0;
    int digits = 0;
    while (is_digit(c)) {
        if (++digits > max_digits)
            return false;
        v = v * 10 + (c - '0');
        c = r.get();
    }
    if (digits == 0)
        return false;
    *pv = v;
    *pnext = c;
    return true;
}

// Reads "n g obj" from an entry's offset: the numbers as plain digits, each
// followed by a blank, and a byte that ends the keyword (or the file's
// end), which is left unread.
bool plain_header(byte_reader &r, int64_t n, int64_t g)
{
    int c = r.get();
    for (const int64_t want : {n, g}) {
        while (scan_is_white(c))
            c = r.get();
        int64_t v = 0;
        if (!read_number(r, c, 10, &v, &c) || v != want || !scan_is_white(c))
            return false;
    }
    while (scan_is_white(c))
        c = r.get();
    if (c != 'o' || r.get() != 'b' || r.get() != 'j')
        return false;
    c = r.get();
    if (c != EOFC && !scan_is_white(c) && !is_delimiter(c))
        return false;
    if (c >= 0)
        r.unget(c);
    return true;
}

// Parses a classic table from just after "xref" to just after the keyword
// trailer, calling each(entry) for every entry in use. False when the table
// is not of the plain form: each subsection header "first count" on a line
// of its own (one blank between the numbers), every entry exactly 20 bytes
// "oooooooooo ggggg n" or "... f" and two of blank, CR or LF; an entry in
// use with an offset that is an integer, a generation of at most 254 (a
// larger one, and the entry "0000000000 00000 n", are reported by the
// PostScript reader), and an object number below the file's length; every
// count backed by the bytes left in the file; the keyword trailer after the
// last subsection. *pend is the position just after that keyword.
template <class F>
bool parse_classic(byte_reader &r, int64_t filelen, int64_t *pend, F each)
{
    for (;;) {
        int c = r.get();
        while (scan_is_white(c))
            c = r.get();
        if (c == 't') {
            for (const char *k = "railer"; *k != 0; ++k)
                if (r.get() != *k)
                    return false;
            *pend = r.pos;
            const int d = r.get();
            return d == EOFC || scan_is_white(d) || is_delimiter(d);
        }
        int64_t first = 0, count = 0;
        if (!read_number(r, c, 9, &first, &c) || c != ' ')
            return false;
        if (!read_number(r, r.get(), 9, &count, &c))
            return false;
        for (int rest = 0; c != '\n' && c != '\r'; c = r.get())
            if (c < 0 || c > 32 || ++rest > 64)
                return false;
        if (c == '\r') {
            const int d = r.get();
            if (d < 0)
                return false;
            if (d != '\n')
                r.unget(d);
        }
        if (count > (filelen - r.pos) / 20)
            return false;
        for (int64_t i = 0; i < count; ++i) {
            byte e[20];
            for (byte &b : e) {
                const int v = r.get();
                if (v < 0)
                    return false;
                b = byte(v);
            }
            int64_t offset = 0;
            int gen = 0;
            for (int k = 0; k < 10; ++k) {
                if (!is_digit(e[k]))
                    return false;
                offset = offset * 10 + (e[k] - '0');
            }
            for (int k = 11; k < 16; ++k) {
                if (!is_digit(e[k]))
                    return false;
                gen = gen * 10 + (e[k] - '0');
            }
            if (e[10] != ' ' || e[16] != ' ')
                return false;
            for (int k = 18; k < 20; ++k)
                if (e[k] != ' ' && e[k] != '\r' && e[k] != '\n')
                    return false;
            if (e[17] == 'f')
                continue;
            if (e[17] != 'n')
                return false;
            const int64_t n = first + i;
            if (offset > INT32_MAX || gen > 254 || (offset == 0 && gen == 0) ||
                n >= (filelen > 1 ? filelen : 1))
                return false;
            each(xref_entry{n, offset, gen});
        }
    }
}

// The length of a long sequence (an array of sub-sequences of type sub,
// each but the last of 512 elements, the last of at most 512).
bool long_length(const ref *seq, unsigned sub, uint32_t *plen)
{
    if (!r_has_type(seq, t_array) || r_size(seq) == 0)
        return false;
    const uint32_t nsub = r_size(seq);
    for (uint32_t i = 0; i < nsub; ++i) {
        const ref *r = &seq->value.refs[i];
        if (!r_has_type(r, sub) || r_size(r) > sub_mask + 1 ||
            (i + 1 < nsub && r_size(r) != sub_mask + 1))
            return false;
    }
    *plen = ((nsub - 1) << sub_shift) + r_size(&seq->value.refs[nsub - 1]);
    return true;
}

// The sub-sequence of element i and i's index in it.
ref *long_sub(const ref *seq, uint32_t i, uint32_t *pk)
{
    *pk = i & sub_mask;
    return &seq->value.refs[i >> sub_shift];
}

// The generation stored plus one (0: free) of a Generations table, a long
// string or (once a generation above 254 was stored) a long array.
bool long_generation(const ref *gens, uint32_t i, int32_t *pv)
{
    uint32_t k = 0;
    const ref *sub = long_sub(gens, i, &k);
    if (r_has_type(sub, t_string)) {
        *pv = sub->value.const_bytes[k];
        return true;
    }
    if (!r_has_type(&sub->value.refs[k], t_integer))
        return false;
    *pv = sub->value.refs[k].value.intval;
    return true;
}

// Checks the Objects, Generations and ObjectStream operands (Generations a
// long string or a long array) and gives their common length.
int check_tables(const ref *objs, const ref *gens, const ref *strms, uint32_t *plen)
{
    uint32_t n = 0, g = 0, s = 0;
    if (!long_length(objs, t_array, &n) || !long_length(strms, t_array, &s) ||
        (!long_length(gens, t_string, &g) && !long_length(gens, t_array, &g)))
        return qm_error_typecheck;
    if (n != g || n != s || r_size(objs) != r_size(gens) || r_size(objs) != r_size(strms))
        return qm_error_rangecheck;
    for (uint32_t i = 0; i < r_size(objs); ++i)
        if (!r_has_attr(&objs->value.refs[i], a_write) ||
            !r_has_attr(&strms->value.refs[i], a_write) ||
            !r_has_attr(&gens->value.refs[i], a_write))
            return qm_error_invalidaccess;
    *plen = n;
    return 0;
}

// The file operand: open for reading and able to seek.
int check_seekable(i_ctx_t *i_ctx_p, const ref *fop, stream **ps)
{
    int code = file_check_read(i_ctx_p, fop, ps);
    if (code < 0)
        return code;
    if (!s_can_seek(*ps))
        qm_return_error(qm_error_ioerror);
    return 0;
}

// The file operand and the three tables that follow from tables on.
int check_file_tables(i_ctx_t *i_ctx_p, const ref *fop, const ref *tables, stream **ps,
                      uint32_t *plen)
{
    int code = check_seekable(i_ctx_p, fop, ps);
    return code < 0 ? code : check_tables(tables, tables + 1, tables + 2, plen);
}

}  // namespace

// <file> <filelen> .pdfxrefscan <size> true | false
// Whether the classic table at the file's position (just after "xref") has
// the plain form, with the length the object tables need for its entries in
// use (0 when none). The file's position is unchanged.
int zpdfxrefscan(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    check_int(*op);
    stream *s = nullptr;
    int code = check_seekable(i_ctx_p, op - 1, &s);
    if (code < 0)
        return code;
    const int64_t start = stell(s);
    byte_reader r{s, start};
    int64_t size = 0, end = 0;
    const bool plain = parse_classic(r, op->value.intval, &end, [&](const xref_entry &e) {
        if (e.n + 1 > size)
            size = e.n + 1;
    });
    if (spseek(s, start) < 0)
        qm_return_error(qm_error_ioerror);
    if (plain) {
        make_int(op - 1, int32_t(size));
        make_true(op);
    } else {
        pop(1);
        make_false(op - 1);
    }
    return 0;
}

// <file> <filelen> <Objects> <Generations> <ObjectStream> .pdfxrefstore -
// Stores the entries in use of the plain classic table at the file's
// position, as normal reading does: an entry whose object has one already
// keeps it (the newest section is read first); a new one holds the offset
// and the stream number 0 as executable integers and the generation plus
// one. The tables must be long enough (.pdfxrefscan's size). The file is
// left just after the keyword trailer; a table that is not plain after all
// is an ioerror, with the tables unchanged and the file where it was.
int zpdfxrefstore(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(5);
    check_int(op[-3]);
    stream *s = nullptr;
    uint32_t len = 0;
    int code = check_file_tables(i_ctx_p, op - 4, op - 2, &s, &len);
    if (code < 0)
        return code;
    const int64_t filelen = op[-3].value.intval;
    const int64_t start = stell(s);
    int64_t end = 0;
    bool fits = true;
    {
        byte_reader r{s, start};
        if (!parse_classic(r, filelen, &end,
                           [&](const xref_entry &e) {
                               if (e.n >= len)
                                   fits = false;
                           }) ||
            !fits) {
            spseek(s, start);
            qm_return_error(fits ? qm_error_ioerror : qm_error_rangecheck);
        }
    }
    if (spseek(s, start) < 0)
        qm_return_error(qm_error_ioerror);
    byte_reader r{s, start};
    code = 0;
    parse_classic(r, filelen, &end, [&](const xref_entry &e) {
        if (code < 0)
            return;
        uint32_t k = 0;
        const ref *osub = long_sub(op - 2, uint32_t(e.n), &k);
        ref *slot = &osub->value.refs[k];
        if (!r_has_type(slot, t_null))
            return;
        ref v;
        make_int(&v, int32_t(e.offset));
        r_set_attrs(&v, a_executable);
        if ((code = ref_assign_old(idmemory, osub, slot, &v, ".pdfxrefstore")) < 0)
            return;
        const ref *ssub = long_sub(op, uint32_t(e.n), &k);
        make_int(&v, 0);
        r_set_attrs(&v, a_executable);
        if ((code = ref_assign_old(idmemory, ssub, &ssub->value.refs[k], &v, ".pdfxrefstore")) < 0)
            return;
        const ref *gsub = long_sub(op - 1, uint32_t(e.n), &k);
        if (r_has_type(gsub, t_string)) {
            gsub->value.bytes[k] = byte(e.gen + 1);
        } else {
            make_int(&v, e.gen + 1);
            code = ref_assign_old(idmemory, gsub, &gsub->value.refs[k], &v, ".pdfxrefstore");
        }
    });
    if (code < 0)
        return code;
    if (spseek(s, end) < 0)
        qm_return_error(qm_error_ioerror);
    pop(5);
    return 0;
}

// <file> <offset> <filelen> <Objects> <Generations> <ObjectStream> <start>
//   .pdfxrefverify <n>
// Checks the entries in use from object number start on, as the open does:
// at an entry's offset (plus the header's offset) the object number, its
// generation and the keyword obj. An entry whose object lies in an object
// stream ends the checking. The result is -1 when every entry was found
// sound (or the checking ended), else the first entry that is not plainly
// sound, which the PostScript check then takes (it may still be sound: a
// number written otherwise, a comment between the tokens). The file's
// position is left anywhere.
int zpdfxrefverify(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(7);
    check_int(*op);
    check_int(op[-5]);
    check_int(op[-4]);
    stream *s = nullptr;
    uint32_t len = 0;
    int code = check_file_tables(i_ctx_p, op - 6, op - 3, &s, &len);
    if (code < 0)
        return code;
    const int64_t pdfoffset = op[-5].value.intval, filelen = op[-4].value.intval;
    int64_t result = -1;
    for (int64_t n = op->value.intval > 1 ? op->value.intval : 1; n < int64_t(len); ++n) {
        uint32_t k = 0;
        int32_t gen1 = 0;
        if (!long_generation(op - 2, uint32_t(n), &gen1)) {
            result = n;
            break;
        }
        const ref *obj = &long_sub(op - 3, uint32_t(n), &k)->value.refs[k];
        if (gen1 == 0 || !r_has_type(obj, t_integer) || !r_is_executable(obj))
            continue;
        const ref *strm = &long_sub(op - 1, uint32_t(n), &k)->value.refs[k];
        if (!r_has_type(strm, t_integer) || strm->value.intval != 0)
            break;
        const int64_t pos = int64_t(obj->value.intval) + pdfoffset;
        if (pos < 0 || pos >= filelen || spseek(s, pos) < 0) {
            result = n;
            break;
        }
        byte_reader r{s, pos};
        const bool sound = plain_header(r, n, gen1 - 1);
        if (!sound) {
            result = n;
            break;
        }
    }
    if (result > INT32_MAX)
        result = INT32_MAX;
    make_int(op - 6, int32_t(result));
    pop(6);
    return 0;
}

namespace {

bool is_regular(int c) { return c >= 0 && !scan_is_white(c) && !is_delimiter(c); }

// Whether the text from the reader's position is "n g obj", one dictionary
// of plain syntax without a Kids key anywhere, and "endobj", within limit
// bytes: names without "#" escapes, numbers of digits (a sign and a point
// allowed), references "n g R", literal and hexadecimal strings, arrays,
// dictionaries of name keys, true, false and null. Reading such an object
// gives no message; anything else may, and is read as always.
bool plain_leaf(byte_reader &r, int64_t n, int64_t g, int64_t limit)
{
    const int64_t stop = r.pos + limit;
    if (!plain_header(r, n, g))
        return false;
    int c = 0;
    // The items of each open container and of the top level: 'n' a name,
    // 'i' an unsigned integer, 'd' a dictionary, 'v' any other value.
    std::vector<std::vector<char>> open(1);
    std::vector<bool> is_dict(1, false);
    char word[8];
    for (;;) {
        if (r.pos > stop)
            return false;
        c = r.get();
        if (c < 0)
            return false;
        if (scan_is_white(c))
            continue;
        std::vector<char> &items = open.back();
        if (c == '/') {
            int len = 0;
            bool kids = true;
            static const char k[] = "Kids";
            for (c = r.get(); is_regular(c); c = r.get()) {
                if (c == '#')
                    return false;
                kids = kids && len < 4 && c == k[len];
                ++len;
            }
            r.unget(c);
            if (len == 0 || (kids && len == 4))
                return false;
            items.push_back('n');
        } else if (c == '(') {
            for (int depth = 1; depth > 0;) {
                c = r.get();
                if (c < 0 || r.pos > stop)
                    return false;
                if (c == '\\')
                    c = r.get() < 0 ? -1 : 0;
                else if (c == '(')
                    ++depth;
                else if (c == ')')
                    --depth;
                if (c < 0)
                    return false;
            }
            items.push_back('v');
        } else if (c == '<') {
            c = r.get();
            if (c == '<') {
                open.emplace_back();
                is_dict.push_back(true);
                continue;
            }
            for (; c != '>'; c = r.get())
                if (c < 0 || r.pos > stop || (!scan_is_white(c) && !std::isxdigit(c)))
                    return false;
            items.push_back('v');
        } else if (c == '>') {
            if (r.get() != '>' || open.size() < 2 || !is_dict.back() || items.size() % 2 != 0)
                return false;
            for (size_t i = 0; i < items.size(); i += 2)
                if (items[i] != 'n')
                    return false;
            open.pop_back();
            is_dict.pop_back();
            open.back().push_back('d');
        } else if (c == '[') {
            open.emplace_back();
            is_dict.push_back(false);
        } else if (c == ']') {
            if (open.size() < 2 || is_dict.back())
                return false;
            open.pop_back();
            is_dict.pop_back();
            open.back().push_back('v');
        } else if (is_digit(c) || c == '+' || c == '-' || c == '.') {
            bool plain = is_digit(c), point = c == '.';
            int digits = is_digit(c) ? 1 : 0;
            for (c = r.get(); is_regular(c); c = r.get()) {
                if (c == '.' && !point)
                    point = true, plain = false;
                else if (is_digit(c))
                    ++digits;
                else
                    return false;
                if (digits > 10)
                    return false;
            }
            r.unget(c);
            if (digits == 0)
                return false;
            items.push_back(plain ? 'i' : 'v');
        } else if (is_regular(c)) {
            int len = 0;
            for (; is_regular(c); c = r.get()) {
                if (len == 7)
                    return false;
                word[len++] = char(c);
            }
            r.unget(c);
            word[len] = 0;
            const std::string_view w(word, size_t(len));
            if (w == "R") {
                const size_t s = items.size();
                if (s < 2 || items[s - 1] != 'i' || items[s - 2] != 'i')
                    return false;
                items.resize(s - 2);
                items.push_back('v');
            } else if (w == "true" || w == "false" || w == "null") {
                items.push_back('v');
            } else if (w == "endobj") {
                return open.size() == 1 && items.size() == 1 && items[0] == 'd';
            } else {
                return false;
            }
        } else {
            return false;
        }
    }
}

}  // namespace

// <n> <g> <file> <offset> <filelen> <Objects> <Generations> <ObjectStream>
//   .pdfxrefleaf <bool>
// Whether object n (generation g) is a leaf of the page tree that the open's
// check need not read: an entry in the file, not yet read, with generation
// g, whose text (at most 64 KB) is a dictionary of plain syntax without a
// Kids key. Such an object reads without a message whenever it is read. The
// file's position is unchanged. Never an error but for missing operands.
int zpdfxrefleaf(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(8);
    check_int(op[-4]);
    check_int(op[-3]);
    // A file that cannot be read here, tables not as the reader makes them
    // or a reference of other numbers: the object is read as always (and
    // fails there, with its message, if it must).
    stream *s = nullptr;
    uint32_t len = 0;
    const bool usable = check_file_tables(i_ctx_p, op - 5, op - 2, &s, &len) >= 0;
    const bool numbers = usable && r_has_type(&op[-7], t_integer) && r_has_type(&op[-6], t_integer);
    const int64_t n = numbers ? op[-7].value.intval : -1, g = numbers ? op[-6].value.intval : -1;
    const int64_t pdfoffset = op[-4].value.intval, filelen = op[-3].value.intval;
    bool leaf = false;
    int32_t gen1 = 0;
    uint32_t k = 0;
    if (n > 0 && n < int64_t(len) && g >= 0 && long_generation(op - 1, uint32_t(n), &gen1) &&
        gen1 - 1 == g) {
        const ref *obj = &long_sub(op - 2, uint32_t(n), &k)->value.refs[k];
        const ref *strm = &long_sub(op, uint32_t(n), &k)->value.refs[k];
        if (r_has_type(obj, t_integer) && r_is_executable(obj) && r_has_type(strm, t_integer) &&
            strm->value.intval == 0) {
            const int64_t pos = int64_t(obj->value.intval) + pdfoffset;
            const int64_t here = stell(s);
            if (pos >= 0 && pos < filelen && spseek(s, pos) >= 0) {
                byte_reader r{s, pos};
                leaf = plain_leaf(r, n, g, std::min<int64_t>(65536, filelen - pos));
            }
            if (spseek(s, here) < 0)
                qm_return_error(qm_error_ioerror);
        }
    }
    make_bool(op - 7, leaf);
    pop(7);
    return 0;
}
