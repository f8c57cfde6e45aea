// Client operations on streams: bytes, blocks and lines in and out, skipping,
// pushing back, positions and seeks. They work on the buffer and run the pumps
// only when it runs empty or full.
#include <algorithm>
#include <climits>
#include <cstring>

#include "stream/stream.h"

// min_left of the stream's own state, or 0 once the stream has ended.
static uint client_min_left(const stream *s)
{
    if (s->end_status == EOFC || s->end_status == ERRC || s->state == nullptr)
        return 0;
    return uint(std::max(s->state->min_left, 0));
}

// A stream that is open but not for reading (or writing) would only spin the
// pumps or overwrite its own data.
static bool open_not_reading(const stream *s) { return s->modes != 0 && !s_is_reading(s); }
static bool open_not_writing(const stream *s) { return s->modes != 0 && !s_is_writing(s); }

int spgetcc(stream *s, bool close_at_eod)
{
    if (open_not_reading(s))
        return ERRC;
    uint min_left = client_min_left(s);
    while (sbufavailable(s) <= min_left) {
        if (s->end_status < 0) {
            int status = s->end_status;
            if (sbufavailable(s) > 0 && (status == EOFC || status == ERRC))
                break;  // the bytes held back are still delivered
            stream_compact(s, true);
            if (status == EOFC && close_at_eod && s->close_at_eod) {
                status = sclose(s);
                if (status >= 0)
                    status = EOFC;
                s->end_status = int16_t(status);
            }
            return status;
        }
        s_process_read_buf(s);
    }
    return *++s->cursor.p0;
}

int sgets(stream *s, byte *buf, uint count, uint *pn)
{
    if (open_not_reading(s)) {
        *pn = 0;
        return ERRC;
    }
    if (count == 0) {
        *pn = 0;
        return 0;
    }
    uint min_left = client_min_left(s);
    stream_cursor_write cw = {buf - 1, buf - 1 + count};
    int status = 0;
    bool direct_ok = true;
    while (cw.ptr < cw.limit) {
        uint avail = sbufavailable(s);
        if (avail > min_left) {
            stream_cursor_read cr = {s->cursor.p0, s->cursor.p1 - min_left};
            stream_move(&cr, &cw);
            s->cursor.p0 += cr.ptr - s->cursor.p0;
            continue;
        }
        uint wanted = uint(cw.limit - cw.ptr);
        // The filter's own smallest output room (its state's template; a
        // simple stream is its own state): a direct read must offer it.
        const stream_template *t = s->state != nullptr ? s->state->templat : nullptr;
        uint min_out = t != nullptr && t->min_out_size > 0 ? t->min_out_size : 1;
        if (direct_ok && wanted >= s->bsize / 4 && wanted >= min_out && s->end_status == 0 &&
            avail == 0 && wanted > min_left) {
            // Read straight into the caller's buffer.
            byte *wstart = cw.ptr;
            cw.limit -= min_left;
            status = sreadbuf(s, &cw);
            cw.limit += min_left;
            stream_compact(s, true);
            s->cursor.p0 = s->cursor.p1 = s_before(s->cbuf);
            s->position += cw.ptr - wstart;
            if (status <= 0 || cw.ptr == cw.limit)
                break;
            // A filter that wants more room than is left fills its own
            // buffer for the rest.
            if (cw.ptr == wstart)
                direct_ok = false;
            continue;
        }
        int c = spgetcc(s, true);
        if (c < 0) {
            status = c;
            break;
        }
        *++cw.ptr = byte(c);
    }
    *pn = uint(cw.ptr + 1 - buf);
    return status >= 0 ? 0 : status;
}

int sreadline(stream *s_in, stream *s_echo, void *, const qm_const_string *prompt, qm_string *buf,
              qm_memory_t *bufmem, uint *pcount, bool *pin_eol, bool (*)(const stream *))
{
    uint count = *pcount;
    if (count == 0 && s_echo != nullptr && prompt != nullptr) {
        uint ignore;
        int status = sputs(s_echo, prompt->data, prompt->size, &ignore);
        if (status < 0)
            return status;
    }
    if (!*pin_eol) {
        for (;;) {
            int ch = sgetc(s_in);
            if (ch < 0) {
                *pcount = count;
                return ch;
            }
            if (ch == '\n') {
                *pcount = count;
                return 0;
            }
            if (ch == '\r') {
                *pcount = count;
                *pin_eol = true;
                break;
            }
            if (count >= buf->size) {
                if (bufmem == nullptr) {
                    s_in->cursor.p0--;  // push the byte back
                    *pcount = count;
                    return 1;
                }
                if (count > UINT_MAX / 2 - 20)
                    return ERRC;
                uint nsize = count + std::max(count, 20u);
                byte *ndata =
                    buf->data != nullptr
                        ? qm_resize_string(bufmem, buf->data, buf->size, nsize, "sreadline(buffer)")
                        : qm_alloc_string(bufmem, nsize, "sreadline(buffer)");
                if (ndata == nullptr)
                    return ERRC;
                buf->data = ndata;
                buf->size = nsize;
            }
            buf->data[count++] = byte(ch);
        }
    }
    // A carriage return was seen: a line feed right after it belongs to it.
    int ch = spgetcc(s_in, false);
    if (ch < 0 && ch != EOFC)
        return ch;  // try again later, the flag still set
    if (ch >= 0 && ch != '\n')
        s_in->cursor.p0--;
    *pin_eol = false;
    return 0;
}

int spskip(stream *s, int64_t count, int64_t *pskipped)
{
    if (count < 0 || !s_is_reading(s)) {
        *pskipped = 0;
        return ERRC;
    }
    if (s_can_seek(s)) {
        int64_t start = stell(s);
        int status = spseek(s, start + count);
        *pskipped = stell(s) - start;
        return status;
    }
    uint min_left = client_min_left(s);
    int64_t skipped = 0;
    while (count > 0 && int64_t(sbufavailable(s)) < count + int64_t(min_left)) {
        // Skip what is buffered (never more than asked), then read on.
        int64_t take = std::min<int64_t>(sbufavailable(s), count);
        s->cursor.p0 += take;
        skipped += take;
        count -= take;
        if (count == 0)
            break;
        if (s->end_status != 0) {
            *pskipped = skipped;
            return s->end_status;
        }
        int c = sgetc(s);
        if (c < 0) {
            *pskipped = skipped;
            return c;
        }
        skipped++;
        count--;
    }
    s->cursor.p0 += count;
    *pskipped = skipped + count;
    return 0;
}

int sungetc(stream *s, byte c)
{
    if (!s_is_reading(s) || s->cbuf == nullptr || s->cursor.p0 < s->cbuf || *s->cursor.p0 != c)
        return ERRC;
    s->cursor.p0--;
    return 0;
}

int savailable(stream *s, int64_t *pl)
{
    if (s->procs.available == nullptr)
        return s_std_noavailable(s, pl);
    return s->procs.available(s, pl);
}

int spputc(stream *s, byte c)
{
    if (open_not_writing(s))
        return ERRC;
    for (;;) {
        if (s->end_status != 0)
            return s->end_status;
        if (s->cursor.p1 < s->cursor.p2) {
            *++s->cursor.p1 = c;
            return c;
        }
        s_process_write_buf(s, false);
        if (s->end_status == 0 && s->cursor.p1 >= s->cursor.p2 && sbufavailable(s) >= s->bsize)
            return ERRC;  // the pipeline took nothing: it never will
    }
}

int sputs(stream *s, const byte *str, uint wlen, uint *pn)
{
    uint len = wlen;
    int status = s->end_status;
    if (open_not_writing(s))
        status = ERRC;
    if (status >= 0) {
        while (len > 0) {
            uint count = sbufspace(s);
            if (count > 0) {
                count = std::min(count, len);
                std::memcpy(s->cursor.p1 + 1, str, count);
                s->cursor.p1 += count;
                str += count;
                len -= count;
            } else {
                int ch = spputc(s, *str);
                if (ch < 0) {
                    status = ch;
                    break;
                }
                str++;
                len--;
            }
        }
    }
    *pn = wlen - len;
    return status >= 0 ? 0 : status;
}

int64_t stell(const stream *s)
{
    if (s->cursor.p0 == nullptr || s->cbuf == nullptr)
        return s->position;
    const byte *ptr = s_is_writing(s) ? s->cursor.p1 : s->cursor.p0;
    return s->position + (ptr + 1 - s->cbuf);
}

int spseek(stream *s, int64_t pos)
{
    return s->procs.seek != nullptr ? s->procs.seek(s, pos) : ERRC;
}

int sswitch(stream *s, bool writing)
{
    if (s->procs.switch_mode == nullptr)
        return ERRC;
    return s->procs.switch_mode(s, writing);
}
