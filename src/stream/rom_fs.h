// The %rom% I/O device: files compiled into the program as a table of nodes.
//
// A node (all integers unsigned 32-bit big-endian): a length word (bit 31:
// the blocks are zlib streams; bits 0-30: the file's length L), then
// N = ceil(L / 16384) block entries (stored size, offset of the block's data
// from the node's start), then the relative file name, NUL-terminated. Every
// block but the last holds 16384 bytes of the file; a seek inflates at most
// one block.
#pragma once

#include <cstdint>
#include <sys/stat.h>

#include "stream/iodev.h"

// The program's table, ended by a NULL pointer, and the time reported for
// every file (generated at build time from Resource/).
extern const uint8_t *const qm_romfs[];
extern const uint32_t qm_romfs_buildtime;
// The names of qm_romfs's nodes in its order, each ended by a NUL: a name is
// found in these few pages instead of in the first page of every node
// before it.
extern const char qm_romfs_names[];

inline constexpr uint romfs_block_size = 16384;
// A ROM file stream's buffer: one block and some room.
inline constexpr uint romfs_buffer_size = romfs_block_size + 256;

// The device state: the table the device reads (qm_romfs unless replaced).
struct romfs_state {
    const uint8_t *const *nodes;
};
extern const qm_memory_struct_type_t st_romfs_state;

uint32_t get_u32_big_endian(const uint8_t *p);

int romfs_init(qx_io_device *iodev, qm_memory_t *mem);
// A read stream over the named file (the access string is not examined);
// undefinedfilename when no node has that name.
int romfs_open_file(qx_io_device *iodev, const char *fname, uint namelen, const char *access,
                    stream **ps, qm_memory_t *mem);
// Size L and the build time; undefinedfilename when there is no such file.
int romfs_file_status(qx_io_device *iodev, const char *fname, struct stat *pstat);
void *romfs_enumerate_files_init(qx_io_device *iodev, const char *pat, uint patlen,
                                 qm_memory_t *mem);
// Length of the next node name matching the pattern, copied when it fits in
// maxlen bytes (no NUL); qx_enum_end at the end, after freeing the handle.
uint romfs_enumerate_next(void *pfen, char *ptr, uint maxlen);
void romfs_enumerate_close(void *pfen);

// The ROM file stream's procedures.
int s_block_read_available(stream *s, int64_t *pl);
int s_block_read_seek(stream *s, int64_t pos);
int s_block_read_close(stream *s);
struct stream_state;
struct stream_cursor_read;
struct stream_cursor_write;
int s_block_read_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                         bool last);
