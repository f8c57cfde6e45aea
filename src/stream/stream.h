// The stream package: buffered byte streams, the filter protocol and the pumps
// that move bytes through chains of filters, the client operations (bytes,
// blocks, lines, seeks) and the string and position-only streams.
//
// Cursor convention: every cursor pointer points at the LAST byte of its
// region, one before the first byte it describes. A read cursor (ptr, limit)
// has the bytes ptr+1 .. limit readable; a write cursor (ptr, limit) has the
// bytes ptr+1 .. limit writable; the region is empty when ptr == limit.
// A stream keeps p0 <= p1 <= p2 over its buffer: (p0, p1) is its read cursor
// (data not yet consumed), (p1, p2) its write cursor (free space).
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/memory.h"

struct stream;
struct stream_state;
struct stream_template;

// ---- Process results --------------------------------------------------------
// 0 needs more input, 1 needs more output space, and the negative codes below.
enum : int {
    EOFC = -1,   // end of data (reading) or end marker written (writing)
    ERRC = -2,   // error
    INTC = -3,   // interrupted (no process procedure of the system returns it)
    CALLC = -4,  // the interpreter must run a procedure before the stream can go on
};

// ---- Cursors ----------------------------------------------------------------
struct stream_cursor_read {
    const byte *ptr;
    const byte *limit;
};
struct stream_cursor_write {
    byte *ptr;
    byte *limit;
};
// The three pointers of a stream's buffer (see the convention above).
struct stream_cursor {
    byte *p0;  // last consumed byte
    byte *p1;  // last byte of data
    byte *p2;  // last byte of the buffer
};

// ---- Filter state header and template ---------------------------------------
typedef int (*stream_proc_report_error)(stream_state *st, const char *msg);
typedef int (*stream_proc_init)(stream_state *st);
// Transforms bytes from *pr into *pw, advancing both. last: no more input will
// follow (reading: the source is at end of data; writing: the stream closes).
typedef int (*stream_proc_process)(stream_state *st, stream_cursor_read *pr,
                                   stream_cursor_write *pw, bool last);
typedef void (*stream_proc_release)(stream_state *st);
typedef void (*stream_proc_set_defaults)(stream_state *st);
typedef void (*stream_proc_reinit)(stream_state *st);

inline constexpr int stream_error_string_size = 80;

// The header of every filter state; a filter's state record starts with it
// (as its first member, so that the state is standard-layout and a pointer to
// it converts to and from stream_state *).
struct stream_state {
    const stream_template *templat;  // the filter class
    qm_memory_t *memory;             // allocator that owns the state
    stream_proc_report_error report_error;
    int min_left;                                 // input bytes to leave unread after each call
    char error_string[stream_error_string_size];  // NUL-terminated message
};

// One read-only record per filter class (s_<name>_template).
struct stream_template {
    qm_memory_type_ptr_t stype;  // descriptor of the filter's state
    stream_proc_init init;       // or NULL; a negative result fails the opening
    stream_proc_process process;
    uint min_in_size;                       // smallest input buffer the process works with
    uint min_out_size;                      // smallest output buffer
    stream_proc_release release;            // run when the stream closes, or NULL
    stream_proc_set_defaults set_defaults;  // fills the parameters with defaults, or NULL
    stream_proc_reinit reinit;              // restarts a state, or NULL
};

// Converts a filter's state pointer (whose first member is a stream_state) back.
template <class T>
inline T *s_state_as(stream_state *st)
{
    return reinterpret_cast<T *>(st);
}

// ---- The stream record --------------------------------------------------------
struct stream_procs {
    // Bytes available without blocking; *pl = -1 when the stream cannot tell.
    int (*available)(stream *s, int64_t *pl);
    int (*seek)(stream *s, int64_t pos);
    void (*reset)(stream *s);
    int (*flush)(stream *s);
    int (*close)(stream *s);
    stream_proc_process process;                  // the template's process, copied here
    int (*switch_mode)(stream *s, bool writing);  // or NULL
};

// Mode bits.
enum : byte {
    s_mode_read = 1,
    s_mode_write = 2,
    s_mode_seek = 4,
    s_mode_append = 8,  // with write
    s_mode_read_write = s_mode_read | s_mode_write,
};

// A file stream without a window has file_offset 0 and this file_limit.
inline constexpr int64_t s_file_limit_max = INT64_MAX;

struct stream {
    stream_state base;  // a simple stream is its own state
    stream_cursor cursor;
    byte *cbuf;             // start of the buffer
    uint bsize;             // buffer size, 0 when closed
    uint cbsize;            // buffer size as allocated
    int16_t end_status;     // 0, or EOFC/ERRC/INTC/CALLC as the process returned
    byte foreign;           // the buffer lies outside the collected heap
    byte modes;             // s_mode_* bits; 0 means closed
    qm_string cbuf_string;  // the buffer when allocated as a string, else data NULL
    int64_t position;       // stream position of the buffer's first byte
    stream_procs procs;
    stream *strm;         // source (read) or target (write) of a filter
    int is_temp;          // 0 permanent; else freed when its source/target closes
                          // (2: its buffer may be a temporary too)
    stream_state *state;  // the process state (&base for simple streams)
    uint16_t read_id;     // serial numbers compared by file objects
    uint16_t write_id;
    stream *prev;  // the allocator's list of streams
    stream *next;
    bool close_strm;               // close the source/target when this stream closes
    bool close_at_eod;             // close at end of data (false for reusable streams)
    int (*save_close)(stream *s);  // close procedure replaced by the file layer
    FILE *file;                    // stdio file of a file stream, else NULL
    qm_const_string file_name;     // (data, size including the NUL) or (NULL, 0)
    byte file_modes;               // access modes of the file (may exceed modes)
    int64_t file_offset;           // window of a file stream reading part of a file
    int64_t file_limit;
};

// The stream's own state pointer and its stream, for simple streams.
inline stream_state *s_self_state(stream *s) { return &s->base; }
inline stream *s_from_state(stream_state *st) { return reinterpret_cast<stream *>(st); }

extern const qm_memory_struct_type_t st_stream;
extern const qm_memory_struct_type_t st_stream_state;

// One before the first byte of a buffer (NULL for no buffer): the start value
// of every cursor pointer.
inline byte *s_before(byte *buf) { return buf != nullptr ? buf - 1 : nullptr; }

// ---- Inline client operations ---------------------------------------------------
inline bool s_is_valid(const stream *s) { return s->modes != 0; }
inline bool s_is_reading(const stream *s) { return (s->modes & s_mode_read) != 0; }
inline bool s_is_writing(const stream *s) { return (s->modes & s_mode_write) != 0; }
inline bool s_can_seek(const stream *s) { return (s->modes & s_mode_seek) != 0; }
// Unconsumed bytes in the buffer (reading) / free space (writing).
inline uint sbufavailable(const stream *s) { return uint(s->cursor.p1 - s->cursor.p0); }
inline uint sbufspace(const stream *s) { return uint(s->cursor.p2 - s->cursor.p1); }
inline const byte *sbufptr(const stream *s) { return s->cursor.p0 + 1; }
inline void sbufskip(stream *s, uint n) { s->cursor.p0 += n; }
inline bool sendbufp(const stream *s) { return s->cursor.p0 >= s->cursor.p1; }

int spgetcc(stream *s, bool close_at_eod);
inline int spgetc(stream *s) { return spgetcc(s, true); }
// Next byte 0..255, or a negative code (EOFC, ERRC, CALLC ...).
inline int sgetc(stream *s)
{
    if (s->cursor.p1 - s->cursor.p0 > 1)
        return *++s->cursor.p0;
    return spgetcc(s, true);
}

int spputc(stream *s, byte c);
// Stores c and returns it, or a negative end status.
inline int sputc(stream *s, byte c)
{
    if (s->cursor.p1 < s->cursor.p2) {
        *++s->cursor.p1 = c;
        return c;
    }
    return spputc(s, c);
}

// ---- Creation and initialisation --------------------------------------------------
stream *s_alloc(qm_memory_t *mem, client_name_t cname);
void s_init(stream *s, qm_memory_t *mem);
stream_state *s_alloc_state(qm_memory_t *mem, qm_memory_type_ptr_t stype, client_name_t cname);
void s_init_state(stream_state *st, const stream_template *templat, qm_memory_t *mem);
void s_std_init(stream *s, byte *buf, uint size, const stream_procs *procs, int modes);
// Makes the stream closed and harmless; frees its file name.
void s_disable(stream *s);
// Stores a NUL-terminated copy of the name; -1 when memory runs out.
int ssetfilename(stream *s, const byte *data, uint size);
// 0 with the name (length without the NUL), or -1 with an empty string.
int sfilename(stream *s, qm_const_string *pfname);

// ---- Default procedures -------------------------------------------------------------
int s_std_null(stream *s);
void s_std_read_reset(stream *s);
void s_std_write_reset(stream *s);
int s_std_noavailable(stream *s, int64_t *pl);
int s_std_noseek(stream *s, int64_t pos);
int s_std_switch_mode(stream *s, bool writing);
int s_std_close(stream *s);
int s_no_report_error(stream_state *st, const char *msg);

// ---- Closing -------------------------------------------------------------------------
// Runs the close procedure (a negative result is returned with the stream left
// open), releases and frees a separate state, then disables the stream.
int sclose(stream *s);
void stream_finalize(void *obj);
// Invalidates every file object referring to the stream (new read/write ids).
int s_close_disable(stream *s);
int file_close_disable(stream *s);
int file_close_finish(stream *s);

// ---- Pumps and filter procedures -------------------------------------------------------
// Refills a reading stream's buffer; the end status records EOFC/ERRC. Returns 0.
int s_process_read_buf(stream *s);
// The read pump: runs the pipeline below s, delivering bytes into *pbuf.
int sreadbuf(stream *s, stream_cursor_write *pbuf);
// The write pump: pushes the buffered bytes of s down its pipeline.
int s_process_write_buf(stream *s, bool last);
// Moves unconsumed bytes to the buffer's start (when some were consumed).
void stream_compact(stream *s, bool always);
// Copies as much as fits; 1 when the output was too small for the input.
int stream_move(stream_cursor_read *pr, stream_cursor_write *pw);
int s_std_read_flush(stream *s);
int s_std_write_flush(stream *s);
int s_filter_write_flush(stream *s);
int s_filter_close(stream *s);

extern const stream_template s_no_template;
extern const stream_procs s_filter_read_procs;
extern const stream_procs s_filter_write_procs;

// ---- Filter chains -------------------------------------------------------------------
// Initialises a write filter over target; ERRC when size is below the
// template's minimum input size, or the init procedure's negative result.
int s_init_filter(stream *fs, stream_state *fss, byte *buf, uint bsize, stream *target);
// Pushes a write filter in front of *ps (and an intervening NullEncode when
// *ps's buffer is too small); returns the new stream or NULL.
stream *s_add_filter(stream **ps, const stream_template *templat, stream_state *ss,
                     qm_memory_t *mem);
// Closes and frees the write filters from *ps down to target (exclusive).
int s_close_filters(stream **ps, stream *target);

int s_Null_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
extern const stream_template s_NullE_template;
extern const stream_template s_NullD_template;

// ---- Client operations -----------------------------------------------------------------
// Reads up to count bytes into buf; *pn receives the number read.
// 0 when the buffer was filled, EOFC at end of data, or another negative code.
int sgets(stream *s, byte *buf, uint count, uint *pn);

// Reads one line (ended by LF, CR or CR LF) into (*pbuf_data, *pbuf_size)
// from *pcount on. mem, when given, grows the line buffer. *pin_eol is set
// while a CR waits for a possible LF. 0: line complete; 1: buffer full;
// negative: an error or the reading code (EOFC, CALLC ...).
int sreadline(stream *s_in, stream *s_echo, void *readline_data, const qm_const_string *prompt,
              qm_string *buf, qm_memory_t *mem, uint *pcount, bool *pin_eol,
              bool (*is_stdin)(const stream *));

// Skips count bytes; *pskipped receives how many were skipped.
int spskip(stream *s, int64_t count, int64_t *pskipped);
// Pushes back the byte just read (it must equal c); ERRC otherwise.
int sungetc(stream *s, byte c);
int savailable(stream *s, int64_t *pl);
// Writes count bytes; *pn receives how many were written.
int sputs(stream *s, const byte *str, uint count, uint *pn);

int64_t stell(const stream *s);
int spseek(stream *s, int64_t pos);
int sswitch(stream *s, bool writing);
inline int sflush(stream *s) { return s->procs.flush(s); }
inline void sreset(stream *s) { s->procs.reset(s); }

// ---- String and position-only streams --------------------------------------------------
void sread_string(stream *s, const byte *data, uint len);
void sread_string_reusable(stream *s, const byte *data, uint len);
void swrite_string(stream *s, byte *buf, uint size);
// Counts the bytes written without storing them; stell reports the count.
void swrite_position_only(stream *s);

int s_string_available(stream *s, int64_t *pl);
int s_string_read_seek(stream *s, int64_t pos);
int s_string_write_seek(stream *s, int64_t pos);
void s_string_reusable_reset(stream *s);
int s_string_reusable_flush(stream *s);
int s_string_read_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                          bool last);
int s_string_write_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                           bool last);
int s_write_position_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                             bool last);
