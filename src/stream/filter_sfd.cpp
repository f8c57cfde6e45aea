// SubFileDecode.
#include "stream/filter_sfd.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// One entry for each pointer held in the state. The 2 in sfd_ptr_table is the length of this
// array, so a new pointer field needs an entry here and a higher count there.
const qm_ptr_element_t sfd_ptrs[] = {
    {qm_ptr_kind_const_string, offsetof(stream_SFD_state, eod)},
    {qm_ptr_kind_struct, offsetof(stream_SFD_state, fail)},
};
const qm_struct_ptr_table_t sfd_ptr_table = {2, 0, nullptr, sfd_ptrs};

inline stream_SFD_state *sfd(stream_state *st) { return s_state_as<stream_SFD_state>(st); }

}  // namespace

const qm_memory_struct_type_t st_SFD_state =
    qm_st_basic(sizeof(stream_SFD_state), "SubFileDecode state", &sfd_ptr_table);

void s_SFD_set_defaults(stream_state *st)
{
    stream_SFD_state *ss = sfd(st);
    ss->count = 0;
    ss->eod = {nullptr, 0};
    ss->skip_count = 0;
    ss->fail = nullptr;
}

// Builds the table that lets s_SFD_process recover from a failed partial match without rereading
// input. The end string must be set before this call and stay unchanged while the filter runs,
// since both the table and the output copies depend on it.
int s_SFD_init(stream_state *st)
{
    stream_SFD_state *ss = sfd(st);
    ss->match = 0;
    ss->copy_count = 0;
    ss->copy_ptr = 0;
    ss->fail = nullptr;
    ss->common.min_left = ss->eod.size != 0 ? 1 : 0;
    const uint m = ss->eod.size;
    if (m == 0)
        return 0;
    ss->fail = reinterpret_cast<uint *>(
        qm_alloc_bytes(st->memory, uint(m * sizeof(uint)), "s_SFD_init(match table)"));
    if (ss->fail == nullptr)
        return ERRC;
    // fail[j]: for a match of j + 1 characters.
    const byte *e = ss->eod.data;
    ss->fail[0] = 0;
    uint k = 0;
    for (uint j = 1; j < m; ++j) {
        // On a mismatch, falls back to shorter and shorter prefixes until one can be extended or
        // none is left. The end string "aab" gives the table 0, 1, 0.
        while (k > 0 && e[j] != e[k])
            k = ss->fail[k - 1];
        if (e[j] == e[k])
            ++k;
        ss->fail[j] = k;
    }
    return 0;
}

void s_SFD_release(stream_state *st)
{
    stream_SFD_state *ss = sfd(st);
    if (ss->fail != nullptr) {
        qm_free_object(st->memory, ss->fail, "s_SFD_release(match table)");
        ss->fail = nullptr;
    }
}

int s_SFD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_SFD_state *ss = sfd(st);
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const wlimit = pw->limit;
    int status = 0;

    if (ss->eod.size == 0) {
        if (ss->skip_count > 0) {
            const long n = std::min<long>(ss->skip_count, rlimit - p);
            p += n;
            ss->skip_count -= n;
        }
        // While bytes are still being skipped, the input is used up, so the status stays 0.
        if (ss->skip_count > 0) {
            // still skipping
        } else if (ss->count < 0) {
            status = EOFC;
        } else {
            long n = std::min<long>(rlimit - p, wlimit - q);
            // A count of 0 means no limit here, so only a positive count shortens the copy.
            if (ss->count > 0)
                n = std::min(n, ss->count);
            std::memcpy(q + 1, p + 1, size_t(n));
            p += n;
            q += n;
            if (ss->count > 0) {
                ss->count -= n;
                if (ss->count == 0) {
                    // The finished state needs its own value: a count left at 0 would read as
                    // unlimited on the next call.
                    ss->count = -1;
                    status = EOFC;
                }
            }
            if (status == 0 && p < rlimit)
                status = 1;
        }
        pr->ptr = p;
        pw->ptr = q;
        return status;
    }

    const byte *const e = ss->eod.data;
    const uint m = ss->eod.size;
    for (;;) {
        // Pending copies go first, before the count is tested: after the last counted end string
        // the count is already -1 while its characters still wait here. Held-back bytes equal a
        // prefix of the end string, so they are copied from there and need no buffer of their own.
        // While occurrences are being skipped they are dropped instead.
        if (ss->copy_count > 0) {
            // Matched characters that turned out to be data, or a copied end string.
            uint n = ss->copy_count;
            if (ss->skip_count <= 0) {
                n = uint(std::min<long>(n, wlimit - q));
                std::memcpy(q + 1, e + ss->copy_ptr, n);
                q += n;
            }
            ss->copy_ptr += n;
            ss->copy_count -= n;
            if (ss->copy_count > 0) {
                status = 1;
                break;
            }
        }
        if (ss->count < 0) {
            status = EOFC;
            break;
        }
        if (p >= rlimit) {
            if (last && ss->match > 0) {
                // The input ends inside a partial match: those bytes are data.
                ss->copy_ptr = 0;
                ss->copy_count = ss->match;
                ss->match = 0;
                continue;
            }
            break;
        }
        const byte c = p[1];
        // The byte is only peeked at and is consumed once it matches, so a mismatch can look at it
        // again.
        if (c == e[ss->match]) {
            ++p;
            if (++ss->match < m)
                continue;
            ss->match = 0;
            if (ss->skip_count > 0) {
                --ss->skip_count;
                continue;
            }
            if (ss->count <= 0) {
                status = EOFC;
                break;
            }
            ss->copy_ptr = 0;
            ss->copy_count = m;
            ss->count = ss->count == 1 ? -1 : ss->count - 1;
            continue;
        }
        // Releases the bytes that can no longer belong to a match and keeps the rest. With "aab"
        // and the input "aaab", the third a fails at match 2; fail[1] is 1, so one a goes out,
        // match becomes 1, and the same a then extends it to 2.
        if (ss->match > 0) {
            const uint k = ss->fail[ss->match - 1];
            ss->copy_ptr = 0;
            ss->copy_count = ss->match - k;
            ss->match = k;
            continue;  // c is examined again
        }
        if (ss->skip_count > 0) {
            ++p;
            continue;
        }
        if (q >= wlimit) {
            status = 1;
            break;
        }
        *++q = *++p;
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

const stream_template s_SFD_template = {&st_SFD_state, s_SFD_init,         s_SFD_process, 1, 1,
                                        s_SFD_release, s_SFD_set_defaults, nullptr};
