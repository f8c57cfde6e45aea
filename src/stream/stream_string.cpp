// Streams over strings in memory: read, reusable read, write, and the
// position-only write stream that counts bytes without keeping them.
#include "stream/stream.h"

static const stream_procs s_string_read_procs = {
    s_string_available, s_string_read_seek,    s_std_read_reset, s_std_read_flush,
    s_std_null,         s_string_read_process, nullptr};

static const stream_procs s_string_reusable_procs = {s_string_available,
                                                     s_string_read_seek,
                                                     s_string_reusable_reset,
                                                     s_string_reusable_flush,
                                                     s_close_disable,
                                                     s_string_read_process,
                                                     nullptr};

static const stream_procs s_string_write_procs = {s_std_noavailable,
                                                  s_string_write_seek,
                                                  s_std_write_reset,
                                                  s_std_null,
                                                  s_std_null,
                                                  s_string_write_process,
                                                  nullptr};

// The last byte of the whole string (the buffer of a string stream).
static byte *string_last(stream *s)
{
    return s->cbuf != nullptr ? s->cbuf + s->bsize - 1 : nullptr;
}

void sread_string(stream *s, const byte *data, uint len)
{
    // The stream never writes into its buffer.
    byte *buf = const_cast<byte *>(data);
    s_std_init(s, buf, len, &s_string_read_procs, s_mode_read | s_mode_seek);
    s->cbuf_string = {buf, s->bsize};
    s->end_status = EOFC;  // nothing will ever be added
    s->cursor.p1 = s->cursor.p2 = string_last(s);
}

void sread_string_reusable(stream *s, const byte *data, uint len)
{
    sread_string(s, data, len);
    s->procs = s_string_reusable_procs;
    s->close_at_eod = false;
}

void swrite_string(stream *s, byte *buf, uint size)
{
    s_std_init(s, buf, size, &s_string_write_procs, s_mode_write | s_mode_seek);
    s->cbuf_string = {buf, s->bsize};
}

void swrite_position_only(stream *s)
{
    // Bytes written here are consumed at once and never read; each thread has
    // its own scratch so that concurrent writers do not race on it.
    static thread_local byte scratch[50];
    swrite_string(s, scratch, sizeof(scratch));
    s->procs.process = s_write_position_process;
}

int s_string_available(stream *s, int64_t *pl)
{
    *pl = sbufavailable(s);
    if (*pl == 0 && s->close_at_eod)
        *pl = -1;
    return 0;
}

int s_string_read_seek(stream *s, int64_t pos)
{
    if (s->cbuf == nullptr || pos < 0 || pos > int64_t(s->bsize))
        return ERRC;
    s->cursor.p0 = s->cbuf + pos - 1;
    s->cursor.p1 = string_last(s);
    s->position = 0;
    return 0;
}

int s_string_write_seek(stream *s, int64_t pos)
{
    if (s->cbuf == nullptr || pos < 0 || pos > int64_t(s->bsize))
        return ERRC;
    s->cursor.p1 = s->cbuf + pos - 1;
    if (s->cursor.p0 > s->cursor.p1)
        s->cursor.p0 = s->cursor.p1;
    return 0;
}

void s_string_reusable_reset(stream *s)
{
    s->cursor.p0 = s_before(s->cbuf);
    s->cursor.p1 = string_last(s);
    s->position = 0;
}

int s_string_reusable_flush(stream *s)
{
    s->cursor.p0 = s->cursor.p1 = string_last(s);
    return 0;
}

int s_string_read_process(stream_state *, stream_cursor_read *, stream_cursor_write *, bool)
{
    return EOFC;
}

int s_string_write_process(stream_state *, stream_cursor_read *, stream_cursor_write *, bool last)
{
    return last ? EOFC : ERRC;  // a full string buffer is an error
}

int s_write_position_process(stream_state *, stream_cursor_read *pr, stream_cursor_write *, bool)
{
    pr->ptr = pr->limit;
    return 0;
}
