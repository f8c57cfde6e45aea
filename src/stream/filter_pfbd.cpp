// PFBDecode.
#include "stream/filter_pfbd.h"

const qm_memory_struct_type_t st_PFBD_state =
    qm_st_simple(sizeof(stream_PFBD_state), "PFBDecode state");

// The -1 makes the first process call expect a segment header. binary_to_hex is not touched here.
int s_PFBD_init(stream_state *st)
{
    s_state_as<stream_PFBD_state>(st)->record_type = -1;
    s_state_as<stream_PFBD_state>(st)->record_left = 0;
    return 0;
}

// Alternates between reading a header and copying segment data. Progress lives in record_type and
// record_left, so a segment may span many calls. The cursors point one byte before the next one:
// p[1] is the next input byte and rlimit the last valid one.
int s_PFBD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    static const char hex[] = "0123456789abcdef";
    stream_PFBD_state *ss = s_state_as<stream_PFBD_state>(st);
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const wlimit = pw->limit;
    int status = 0;

    for (;;) {
        if (ss->record_type < 0) {
            // Two bytes are enough to recognise the end segment, which has no length field;
            // waiting for six here would stall on it.
            if (rlimit - p < 2)
                break;
            // The offending byte stays unread, whereas a bad type below is consumed together with
            // its marker.
            if (p[1] != 0x80) {
                status = ERRC;
                break;
            }
            const int type = p[2];
            if (type == 3) {
                p += 2;
                status = EOFC;
                break;
            }
            if (type == 0 || type > 3) {
                p += 2;
                status = ERRC;
                break;
            }
            if (rlimit - p < 6)
                break;
            // Least significant byte first: 00 02 00 00 gives 512.
            const unsigned long len = static_cast<unsigned long>(p[3]) |
                                      (static_cast<unsigned long>(p[4]) << 8) |
                                      (static_cast<unsigned long>(p[5]) << 16) |
                                      (static_cast<unsigned long>(p[6]) << 24);
            if (len == 0 && type == 1) {
                // A text segment without a length runs up to the next 0x80.
                if (rlimit - p == 6 && !last)
                    break;
                ss->record_left = -1;
            } else {
                ss->record_left = static_cast<long>(len);
            }
            ss->record_type = type;
            p += 6;
        }
        // An empty binary segment ends here, and the next header follows at once.
        if (ss->record_left == 0) {
            ss->record_type = -1;
            continue;
        }
        // Copy from the segment.
        bool out_full = false;
        if (ss->record_type == 1) {
            while (p < rlimit && ss->record_left != 0) {
                // The 0x80 is not consumed, because the header branch has to find it as p[1].
                if (ss->record_left < 0 && p[1] == 0x80) {
                    ss->record_left = 0;
                    break;
                }
                if (q >= wlimit) {
                    out_full = true;
                    break;
                }
                const byte c = *++p;
                *++q = c == '\r' ? '\n' : c;
                // The open-ended marker -1 must not be counted down; only a real length is.
                if (ss->record_left > 0)
                    --ss->record_left;
            }
        } else if (ss->binary_to_hex) {
            while (p < rlimit && ss->record_left > 0) {
                // Both digits must fit before the byte is taken, so a pair is never split between
                // calls; 0xA7 becomes "a7".
                if (wlimit - q < 2) {
                    out_full = true;
                    break;
                }
                const byte c = *++p;
                *++q = static_cast<byte>(hex[c >> 4]);
                *++q = static_cast<byte>(hex[c & 15]);
                --ss->record_left;
            }
        } else {
            while (p < rlimit && ss->record_left > 0) {
                if (q >= wlimit) {
                    out_full = true;
                    break;
                }
                *++q = *++p;
                --ss->record_left;
            }
        }
        // The segment state is kept, so the next call resumes at the same byte.
        if (out_full) {
            status = 1;
            break;
        }
        if (ss->record_left == 0) {
            ss->record_type = -1;
            continue;
        }
        break;  // input used up inside the segment
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

const stream_template s_PFBD_template = {&st_PFBD_state, s_PFBD_init, s_PFBD_process, 6, 2,
                                         nullptr,        nullptr,     nullptr};
