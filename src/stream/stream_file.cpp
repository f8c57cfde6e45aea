// File streams on stdio files.
#include "stream/stream_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"

// Both tables hold s_file_switch, which moves a stream from one to the other by running
// sread_file, swrite_file or sappend_file again. The stream's procs can be changed afterwards, as
// file_init_stream does with close, without touching these constants.
static const stream_procs s_file_read_procs = {
    s_file_available,  s_file_read_seek,    s_std_read_reset, s_std_read_flush,
    s_file_read_close, s_file_read_process, s_file_switch};

static const stream_procs s_file_write_procs = {
    s_std_noavailable,  s_file_write_seek,    s_std_write_reset, s_file_write_flush,
    s_file_write_close, s_file_write_process, s_file_switch};

// s_file_limit_max is the mark for "no window", so a real window must have a smaller length;
// sread_subfile refuses one that does not.
static bool has_window(const stream *s) { return s->file_limit != s_file_limit_max; }

// ---- Opening on a stdio file --------------------------------------------------------

void sread_file(stream *s, FILE *file, byte *buf, uint len)
{
    off_t curpos = ftello(file);
    // Seeking to the current position moves nothing but fails on pipes and the like, so it decides
    // whether the stream gets s_mode_seek.
    bool can_seek = curpos >= 0 && fseeko(file, curpos, SEEK_SET) == 0;
    // An end-of-file mark left by earlier use is cleared so that reading can go on. A pending
    // error is kept, and s_file_read_process then reports it as ERRC.
    if (!ferror(file))
        clearerr(file);
    s_std_init(s, buf, len, &s_file_read_procs, can_seek ? s_mode_read | s_mode_seek : s_mode_read);
    s->file = file;
    s->file_modes = s->modes;
    s->file_offset = 0;
    s->file_limit = s_file_limit_max;
}

void swrite_file(stream *s, FILE *file, byte *buf, uint len)
{
    s_std_init(s, buf, len, &s_file_write_procs,
               file == stdout ? s_mode_write : s_mode_write | s_mode_seek);
    s->file = file;
    s->file_modes = s->modes;
    s->file_offset = 0;
    s->file_limit = s_file_limit_max;
}

// Works as swrite_file, but the stream loses s_mode_seek and its position starts at the file's
// end, so stell counts from there.
void sappend_file(stream *s, FILE *file, byte *buf, uint len)
{
    swrite_file(s, file, buf, len);
    s->modes = s->file_modes = s_mode_write | s_mode_append;
    if (fseeko(file, 0, SEEK_END) == 0) {
        off_t end = ftello(file);
        s->position = end >= 0 ? end : 0;
    }
}

// Narrows an open, seekable read stream to length bytes from start; afterwards positions count
// from the window's start. A second window on the same stream is refused.
int sread_subfile(stream *s, int64_t start, int64_t length)
{
    // The length is compared with s_file_limit_max - start because start + length could overflow.
    if (s->file == nullptr || s->modes != (s_mode_read | s_mode_seek) || s->file_offset != 0 ||
        has_window(s) || s->cbuf == nullptr || start < 0 || length < 0 ||
        length >= s_file_limit_max - start)
        return ERRC;
    if (s->position < start || s->position > start + length) {
        if (spseek(s, start) < 0)
            return ERRC;
    }
    // The position may turn negative here. With position 0, 512 bytes buffered and a window at 100
    // of length 50, the seek stays in the buffer and position becomes -100; stell then gives -100
    // + 100 = 0. The buffered end is 412, so p1 moves back 362 bytes, to the window's last byte.
    s->position -= start;
    s->file_offset = start;
    s->file_limit = length;
    // Bytes already buffered beyond the window's end are not part of it.
    int64_t buffered_end = s->position + (s->cursor.p1 + 1 - s->cbuf);
    if (buffered_end > length) {
        s->cursor.p1 -= buffered_end - length;
        if (s->cursor.p0 > s->cursor.p1)
            s->cursor.p0 = s->cursor.p1;
    }
    return 0;
}

// ---- Procedures ------------------------------------------------------------------------

int s_file_read_process(stream_state *st, stream_cursor_read *, stream_cursor_write *pw, bool)
{
    stream *s = s_from_state(st);
    FILE *file = s->file;
    if (file == nullptr)
        return ERRC;
    uint count = uint(pw->limit - pw->ptr);
    bool capped = false;
    if (has_window(s)) {
        off_t at = ftello(file);
        if (at < 0)
            return ERRC;
        // The stdio position is absolute, so the window's end is too. With offset 100, limit 50
        // and the file at 130, 20 bytes are left; a request for 512 is cut to 20 and returns them
        // together with EOFC.
        int64_t left = std::max<int64_t>(s->file_limit + s->file_offset - at, 0);
        if (int64_t(count) > left) {
            count = uint(left);
            capped = true;
        }
    }
    // Cursor pointers stand on the last byte already used, so new data goes in at ptr + 1.
    if (count > 0)
        pw->ptr += fread(pw->ptr + 1, 1, count, file);
    if (ferror(file))
        return ERRC;
    if (feof(file) || capped)
        return EOFC;
    return 1;
}

// Sets *pl to the bytes still readable, buffered ones included, or to -1 when the end is reached.
// The window caps the result.
int s_file_available(stream *s, int64_t *pl)
{
    FILE *file = s->file;
    int64_t max_avail = has_window(s) ? s->file_limit - stell(s) : s_file_limit_max;
    int64_t buf_avail = sbufavailable(s);
    *pl = std::min(buf_avail, max_avail);
    if (file == nullptr) {
        if (*pl == 0)
            *pl = -1;
        return 0;
    }
    if (s_can_seek(s)) {
        off_t pos = ftello(file);
        if (pos < 0 || fseeko(file, 0, SEEK_END) != 0)
            return ERRC;
        off_t end = ftello(file);
        // The seek back comes first in the test, so the old file position is restored even when
        // ftello failed.
        if (fseeko(file, pos, SEEK_SET) != 0 || end < 0)
            return ERRC;
        // With 10 bytes buffered, the file at 512 and its end at 600, this gives 10 + 88 = 98.
        buf_avail += end - pos;
        *pl = std::min(buf_avail, max_avail);
        if (*pl == 0)
            *pl = -1;
    } else if (*pl == 0 && feof(file)) {
        *pl = -1;
    }
    return 0;
}

int s_file_read_seek(stream *s, int64_t pos)
{
    if (s->cbuf == nullptr || s->file == nullptr)
        return ERRC;
    int64_t offset = pos - s->position;
    int64_t end = s->cursor.p1 + 1 - s->cbuf;
    // An offset equal to end is allowed: p0 then meets p1 and the next read refills. With position
    // 1000, a seek to 1100 sets p0 to cbuf + 99, and the next byte read is cbuf[100].
    if (offset >= 0 && offset <= end) {
        // Within the buffer: no file access.
        s->cursor.p0 = s->cbuf + offset - 1;
        return 0;
    }
    if (pos < 0 || pos > s->file_limit || fseeko(s->file, pos + s->file_offset, SEEK_SET) != 0)
        return ERRC;
    s->cursor.p0 = s->cursor.p1 = s->cbuf - 1;
    // A stream that had reached EOFC must be readable again after moving back; with the old status
    // kept, spgetcc would return it instead of filling the buffer.
    s->end_status = 0;
    s->position = pos;
    return 0;
}

int s_file_read_close(stream *s)
{
    FILE *file = s->file;
    if (file != nullptr) {
        // Cleared before fclose, so a second close finds no file and returns 0.
        s->file = nullptr;
        if (fclose(file) != 0)
            return ERRC;
    }
    return 0;
}

int s_file_write_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *, bool)
{
    stream *s = s_from_state(st);
    FILE *file = s->file;
    if (file == nullptr)
        return ERRC;
    uint count = uint(pr->limit - pr->ptr);
    // After a short write ptr advances by what was written, so the rest stays in the buffer as
    // unread data.
    if (count > 0)
        pr->ptr += fwrite(pr->ptr + 1, 1, count, file);
    return ferror(file) ? ERRC : 0;
}

int s_file_write_seek(stream *s, int64_t pos)
{
    // Buffered bytes belong to the old position and must reach the file before it moves.
    int code = sflush(s);
    if (code < 0)
        return code;
    if (s->file == nullptr || pos < 0 || fseeko(s->file, pos, SEEK_SET) != 0)
        return ERRC;
    s->position = pos;
    return 0;
}

int s_file_write_flush(stream *s)
{
    int result = s_process_write_buf(s, false);
    if (s->file != nullptr)
        fflush(s->file);
    return result;
}

int s_file_write_close(stream *s)
{
    int status = s_process_write_buf(s, true);
    // Noted now because s_file_read_close clears s->file.
    bool was_open = s->file != nullptr;
    int code = s_file_read_close(s);
    // Bytes lost in the last write are a failure, reported once: closing
    // again succeeds.
    if (code == 0 && status == ERRC && was_open)
        code = ERRC;
    return code;
}

int s_file_switch(stream *s, bool writing)
{
    byte modes = s->file_modes;
    FILE *file = s->file;
    if (file == nullptr || s->cbuf == nullptr)
        return ERRC;
    // The test uses file_modes, what the file was opened for, and not modes, the present
    // direction.
    if (writing ? !(modes & s_mode_write) : !(modes & s_mode_read))
        return ERRC;

    // Taken before any flush or reinitialisation, and made absolute.
    int64_t pos = stell(s) + s->file_offset;
    // What the reinitialisation below must not lose.
    int (*close)(stream *) = s->procs.close;
    bool layered_close = close != s_file_read_close && close != s_file_write_close;
    qm_const_string file_name = s->file_name;
    int is_temp = s->is_temp;
    byte foreign = s->foreign;

    if (writing) {
        // Stdio is usually ahead of the client. If 512 bytes were buffered and 100 consumed, the
        // file stands at 512 but writing must start at 100.
        if (fseeko(file, pos, SEEK_SET) != 0)
            return ERRC;
        if (modes & s_mode_append) {
            sappend_file(s, file, s->cbuf, s->cbsize);
        } else {
            swrite_file(s, file, s->cbuf, s->cbsize);
            s->position = pos;
        }
        s->modes = modes;
    } else {
        if (sflush(s) < 0)
            return ERRC;
        if (fseeko(file, 0, SEEK_CUR) != 0)  // required by stdio between writing and reading
            return ERRC;
        sread_file(s, file, s->cbuf, s->cbsize);
        s->modes |= modes & s_mode_append;
        s->position = pos;
    }
    // The opening calls reduced file_modes to one direction; without the full set the next switch
    // back would be refused.
    s->file_modes = modes;
    s->file_name = file_name;
    s->is_temp = is_temp;
    s->foreign = foreign;
    if (layered_close) {
        // The file layer's close stays in front of the new direction's close.
        s->save_close = s->procs.close;
        s->procs.close = close;
    }
    return 0;
}

// ---- The file operators' streams ---------------------------------------------------------

stream *file_alloc_stream(qm_memory_t *mem, client_name_t cname)
{
    stream *s = s_alloc(mem, cname);
    if (s == nullptr)
        return nullptr;
    s->read_id = s->write_id = 1;
    s->is_temp = 0;
    s->foreign = 0;
    s_disable(s);
    s->prev = s->next = nullptr;
    return s;
}

// Makes a disabled stream with its buffer and copies the access string to fmode. The buffer holds
// the file name, zero-terminated, until the file is opened. *ps is set on success alone.
int file_prepare_stream(const char *fname, uint len, const char *access, uint buffer_size,
                        stream **ps, char fmode[file_mode_buffer_size], qm_memory_t *mem)
{
    size_t alen = std::strlen(access);
    if (alen >= file_mode_buffer_size)
        qm_return_error(qm_error_invalidfileaccess);
    std::memcpy(fmode, access, alen + 1);  // the platform adds no binary suffix
    if (buffer_size == 0)
        buffer_size = file_default_buffer_size;
    // One byte is needed for the terminator: a buffer of 512 takes a name of up to 511 bytes.
    if (len >= buffer_size)
        qm_return_error(qm_error_limitcheck);
    stream *s = file_alloc_stream(mem, "file_prepare_stream");
    if (s == nullptr)
        qm_return_error(qm_error_VMerror);
    byte *buffer = qm_alloc_bytes(mem, buffer_size, "file_prepare_stream(buffer)");
    if (buffer == nullptr) {
        qm_free_object(mem, s, "file_prepare_stream");
        qm_return_error(qm_error_VMerror);
    }
    if (fname != nullptr && len > 0)
        std::memcpy(buffer, fname, len);
    else
        len = 0;
    buffer[len] = 0;
    s->cbuf = buffer;
    s->bsize = s->cbsize = buffer_size;
    s->save_close = nullptr;
    *ps = s;
    return 0;
}

int file_open_stream(const char *fname, uint len, const char *access, uint buffer_size, stream **ps,
                     qx_io_device *iodev, file_open_proc_t open_proc, qm_memory_t *mem)
{
    *ps = nullptr;
    if (access == nullptr || (access[0] != 'r' && access[0] != 'w' && access[0] != 'a'))
        qm_return_error(qm_error_invalidfileaccess);
    if (iodev == nullptr) {
        qm_lib_ctx *ctx = mem->lib_ctx;
        if (ctx != nullptr && ctx->io_device_table != nullptr && ctx->io_device_table_count > 0)
            iodev = static_cast<qx_io_device *>(ctx->io_device_table[0]);
    }
    char fmode[file_mode_buffer_size];
    int code = file_prepare_stream(fname, len, access, buffer_size, ps, fmode, mem);
    if (code < 0)
        return code;
    // Without a name the caller gets the prepared stream, with no file attached.
    if (fname == nullptr || len == 0)
        return 0;
    stream *s = *ps;
    byte *buffer = s->cbuf;
    uint bsize = s->bsize;
    FILE *file = nullptr;
    char *name = reinterpret_cast<char *>(buffer);
    // The buffer serves both as the name passed in and as the bsize bytes of room for a name
    // passed back.
    code = open_proc != nullptr ? open_proc(iodev, name, fmode, &file, name, bsize)
                                : qm_error_here(qm_error_invalidfileaccess);
    if (code < 0 || file == nullptr) {
        qm_free_object(mem, buffer, "file_close(buffer)");
        qm_free_object(mem, s, "file_prepare_stream(stream)");
        *ps = nullptr;
        return code < 0 ? code : qm_error_here(qm_error_ioerror);
    }
    // From here the buffer is for data, and the name in it may be overwritten.
    file_init_stream(s, file, fmode, buffer, bsize);
    return 0;
}

void file_init_stream(stream *s, FILE *file, const char *fmode, byte *buffer, uint buffer_size)
{
    switch (fmode[0]) {
    case 'a':
        sappend_file(s, file, buffer, buffer_size);
        break;
    case 'w':
        swrite_file(s, file, buffer, buffer_size);
        break;
    default: {
        // Terminals are read without read-ahead.
        struct stat st;
        if (fstat(fileno(file), &st) == 0 && S_ISCHR(st.st_mode))
            buffer_size = 1;
        sread_file(s, file, buffer, buffer_size);
        break;
    }
    }
    // Access such as "r+" starts in one direction; the extra bits in file_modes are what later
    // lets s_file_switch turn the stream round.
    if (fmode[0] != 0 && fmode[1] == '+')
        s->file_modes |= s_mode_read | s_mode_write;
    // Must follow the opening calls, which install the plain close that is saved here.
    s->save_close = s->procs.close;
    s->procs.close = file_close_file;
}

int file_close_file(stream *s)
{
    // Read before the stream is disabled, as the streams below are still needed afterwards.
    stream *stemp = s->strm;
    int code = file_close_disable(s);
    if (code != 0)
        return code;
    // Temporary streams below die with this one.
    while (stemp != nullptr && stemp->is_temp != 0) {
        stream *snext = stemp->strm;
        // A value above 1 means the temporary stream's buffer is freed too; at 1 the stream is
        // just disabled.
        if (stemp->is_temp > 1 && stemp->base.memory != nullptr)
            qm_free_object(stemp->base.memory, stemp->cbuf, "file_close(temp stream buffer)");
        s_disable(stemp);
        stemp = snext;
    }
    if (s->base.memory != nullptr)
        qm_free_object(s->base.memory, s->cbuf, "file_close(buffer)");
    s->cbuf = nullptr;
    // The loop stopped at the first stream that is not temporary; it is closed if this stream was
    // set to do so, and its status becomes the result.
    if (s->close_strm && stemp != nullptr)
        return sclose(stemp);
    return 0;
}
