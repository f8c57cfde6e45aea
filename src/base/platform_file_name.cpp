// Host file-name syntax and the generic reduction and combination of paths.
#include <cstring>

#include "base/platform_files.h"

unsigned qp_file_name_root(const char *fname, unsigned len)
{
    return (len != 0 && fname[0] == '/') ? 1 : 0;
}

unsigned qm_file_name_check_separator(const char *fname, int len, const char *)
{
    if (len > 0)
        return fname[0] == '/' ? 1 : 0;
    if (len < 0)
        return fname[-1] == '/' ? 1 : 0;
    return 0;
}

bool qp_file_name_is_parent(const char *fname, unsigned len)
{
    return len == 2 && fname[0] == '.' && fname[1] == '.';
}

bool qp_file_name_is_current(const char *fname, unsigned len)
{
    return len == 1 && fname[0] == '.';
}

const char *qp_file_name_separator(void) { return "/"; }
const char *qp_file_name_directory_separator(void) { return "/"; }
const char *qp_file_name_parent(void) { return ".."; }
const char *qp_file_name_current(void) { return "."; }
bool qp_file_name_is_partent_allowed(void) { return true; }
bool qp_file_name_is_empty_item_meanful(void) { return false; }

qp_file_name_combine_result qp_file_name_combine(const char *prefix, unsigned plen,
                                                 const char *fname, unsigned flen, bool no_sibling,
                                                 char *buffer, unsigned *blen)
{
    return qp_file_name_combine_generic(prefix, plen, fname, flen, no_sibling, buffer, blen);
}

bool qp_file_name_is_absolute(const char *fname, unsigned len)
{
    return qp_file_name_root(fname, len) > 0;
}

namespace {

// Length of the leading run of items for which is_kind holds, with their
// separators; the item that reaches the end of the name is never counted.
unsigned file_name_prefix(const char *fname, unsigned len, bool (*is_kind)(const char *, unsigned))
{
    if (qp_file_name_is_absolute(fname, len))
        return 0;
    unsigned pos = 0;
    for (;;) {
        unsigned sep = pos;
        while (sep < len && fname[sep] != '/')
            ++sep;
        if (sep >= len)
            return pos;  // the last item
        if (!is_kind(fname + pos, sep - pos))
            return pos;
        pos = sep + 1;
    }
}

// The output of the combiner: a bounded buffer that fails once full.
struct combine_out {
    char *buf;
    unsigned size;
    unsigned len = 0;
    unsigned root = 0;   // length of the root at the start
    unsigned fixed = 0;  // length of the item area that ".." may not remove

    bool put(const char *s, unsigned n)
    {
        if (n > size - len)
            return false;
        memcpy(buf + len, s, n);
        len += n;
        return true;
    }
    unsigned items() const { return len - root; }
    bool ends_with_separator() const { return len > 0 && buf[len - 1] == '/'; }
};

// Processes the items of one part (the prefix or the name) into out.
// Returns 1 to go on, 0 when the names cannot be combined, -1 when the
// buffer is too small.
int combine_items(combine_out &out, const char *part, unsigned len, bool is_name_part,
                  bool no_sibling, bool name_empty, bool &parent_written)
{
    unsigned pos = 0;
    while (pos < len) {
        unsigned end = pos;
        while (end < len && part[end] != '/')
            ++end;
        const char *item = part + pos;
        unsigned ilen = end - pos;
        bool has_sep = end < len;
        unsigned next = has_sep ? end + 1 : end;
        unsigned with_sep = ilen + (has_sep ? 1 : 0);

        if (ilen == 0) {
            // An empty item means nothing: drop it with its separator.
        } else if (qp_file_name_is_current(item, ilen)) {
            if (out.len == 0) {
                if (!out.put(part + pos, with_sep))
                    return -1;
                out.fixed = out.items();
            }
        } else if (qp_file_name_is_parent(item, ilen)) {
            if (out.items() > out.fixed) {
                // Remove the last item of the output with its separator.
                unsigned cut = out.len;
                if (out.ends_with_separator())
                    --cut;
                unsigned start = cut;
                while (start > out.root + out.fixed && out.buf[start - 1] != '/')
                    --start;
                if (no_sibling) {
                    unsigned nend = next;
                    while (nend < len && part[nend] != '/')
                        ++nend;
                    unsigned nlen = nend - next;
                    if (nlen != cut - start || memcmp(part + next, out.buf + start, nlen) != 0)
                        return 0;
                }
                out.len = start;
            } else {
                if (out.root > 0)
                    return 0;  // nothing above the root
                if (out.items() > 0 && out.buf[out.root] == '.' &&
                    (out.items() == 1 || (out.items() == 2 && out.buf[out.root + 1] == '/'))) {
                    // A lone leading "." gives way to the "..".
                    out.len = out.root;
                    out.fixed = 0;
                }
                if (!parent_written && ((no_sibling && is_name_part && !name_empty) ||
                                        !qp_file_name_is_partent_allowed()))
                    return 0;
                if (!out.put(part + pos, with_sep))
                    return -1;
                out.fixed = out.items();
                parent_written = true;
            }
        } else {
            if (!out.put(part + pos, with_sep))
                return -1;
        }
        pos = next;
    }
    return 1;
}

}  // namespace

unsigned qp_file_name_parents(const char *fname, unsigned len)
{
    return file_name_prefix(fname, len, qp_file_name_is_parent);
}

unsigned qp_file_name_cwds(const char *fname, unsigned len)
{
    return file_name_prefix(fname, len, qp_file_name_is_current);
}

qp_file_name_combine_result qp_file_name_combine_generic(const char *prefix, unsigned plen,
                                                         const char *fname, unsigned flen,
                                                         bool no_sibling, char *buffer,
                                                         unsigned *blen)
{
    // A name with a device prefix is taken as it stands.
    if (flen > 0 && fname[0] == '%') {
        if (flen > *blen)
            return qp_combine_small_buffer;
        memcpy(buffer, fname, flen);
        *blen = flen;
        return qp_combine_success;
    }

    combine_out out{buffer, *blen};
    bool name_absolute = qp_file_name_is_absolute(fname, flen);
    const char *first = name_absolute ? fname : prefix;
    unsigned first_len = name_absolute ? flen : plen;

    // The root of whatever comes first.
    unsigned rlen = qp_file_name_root(first, first_len);
    if (rlen > 0) {
        if (!out.put(first, rlen))
            return qp_combine_small_buffer;
        if (first[rlen - 1] != '/' && !out.put(qp_file_name_directory_separator(), 1))
            return qp_combine_small_buffer;
    }
    out.root = out.len;

    bool parent_written = false;
    int code;
    if (!name_absolute) {
        code = combine_items(out, prefix + rlen, plen - rlen, false, no_sibling, flen == 0,
                             parent_written);
        if (code <= 0)
            return static_cast<qp_file_name_combine_result>(code);
        // Separate the prefix's last item from the name's first one.
        if (flen > 0 && out.items() > 0 && !out.ends_with_separator()) {
            bool dir = memchr(fname, '/', flen) != nullptr;
            const char *sep = dir ? qp_file_name_directory_separator() : qp_file_name_separator();
            bool joins_fixed = out.items() == out.fixed;
            if (!out.put(sep, 1))
                return qp_combine_small_buffer;
            if (joins_fixed)
                out.fixed = out.items();
        }
        code = combine_items(out, fname, flen, true, no_sibling, flen == 0, parent_written);
    } else {
        code = combine_items(out, fname + rlen, flen - rlen, true, no_sibling, flen == 0,
                             parent_written);
    }
    if (code <= 0)
        return static_cast<qp_file_name_combine_result>(code);

    if (out.len == 0 && !out.put(qp_file_name_current(), 1))
        return qp_combine_small_buffer;
    *blen = out.len;
    if (out.len >= out.size)
        return qp_combine_small_buffer;  // no room for the NUL
    buffer[out.len] = 0;
    return qp_combine_success;
}

qp_file_name_combine_result qp_file_name_reduce(const char *fname, unsigned flen, char *buffer,
                                                unsigned *blen)
{
    return qp_file_name_combine_generic(fname, flen, fname + flen, 0, false, buffer, blen);
}
