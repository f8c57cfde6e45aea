// File streams: streams whose source or sink is an open stdio file, with an
// optional window (offset, limit) that makes part of a file look like all of
// it, switching a read/write file between the two directions, and the calls
// with which the file operators and I/O devices allocate, open and close them.
#pragma once

#include <cstdio>

#include "stream/stream.h"

// The I/O device record (stream/iodev.h).
struct qx_io_device_s;
typedef struct qx_io_device_s qx_io_device;

// Opens a stdio file: (device, NUL-terminated name, stdio mode, out file,
// buffer for the name actually opened, its size) -> 0 or an error code.
typedef int (*file_open_proc_t)(qx_io_device *iodev, const char *fname, const char *access,
                                FILE **pfile, char *rfname, uint rnamelen);

// Buffer size of a file stream opened by name when none is asked for.
inline constexpr uint file_default_buffer_size = 2048;
// Room for a stdio mode string ("r+" and the platform's binary suffix).
inline constexpr uint file_mode_buffer_size = 8;

void sread_file(stream *s, FILE *file, byte *buf, uint len);
void swrite_file(stream *s, FILE *file, byte *buf, uint len);
void sappend_file(stream *s, FILE *file, byte *buf, uint len);
// Restricts a fresh read|seek file stream to bytes start .. start+length of
// its file; positions become relative to start. 0 or ERRC.
int sread_subfile(stream *s, int64_t start, int64_t length);

// A disabled stream with ids 1, ready to be opened (restore can close it safely).
stream *file_alloc_stream(qm_memory_t *mem, client_name_t cname);
// Allocates the stream and its buffer (buffer_size 0: the default) and copies
// the name into the buffer; the mode goes into fmode. 0, limitcheck (name too
// long) or VMerror.
int file_prepare_stream(const char *fname, uint len, const char *access, uint buffer_size,
                        stream **ps, char fmode[file_mode_buffer_size], qm_memory_t *mem);
// Prepares and opens a file stream through iodev's open procedure (iodev NULL:
// the instance's first device). With no name the prepared stream is returned
// unopened. On failure nothing is left allocated and *ps is NULL.
int file_open_stream(const char *fname, uint len, const char *access, uint buffer_size, stream **ps,
                     qx_io_device *iodev, file_open_proc_t open_proc, qm_memory_t *mem);
// Makes s a read, write or append stream on file by the mode's first letter;
// '+' as the second letter opens the file modes to both directions. The close
// procedure becomes file_close_file.
void file_init_stream(stream *s, FILE *file, const char *fmode, byte *buffer, uint buffer_size);
// The close procedure of the file operators' streams: runs the saved close,
// invalidates the file objects, disables temporary streams below, frees the
// buffer and closes the stream below when close_strm asks for it.
int file_close_file(stream *s);

// Procedures of the file stream tables.
int s_file_available(stream *s, int64_t *pl);
int s_file_read_seek(stream *s, int64_t pos);
int s_file_read_close(stream *s);
int s_file_read_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                        bool last);
int s_file_write_seek(stream *s, int64_t pos);
int s_file_write_flush(stream *s);
int s_file_write_close(stream *s);
int s_file_write_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                         bool last);
int s_file_switch(stream *s, bool writing);
