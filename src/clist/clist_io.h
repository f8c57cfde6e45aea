// Band files: the command file and the block file that hold a banded page,
// reached only through a table of procedures so that the same writer and
// reader work over scratch files on disk or over files kept in memory
// (MEMFILE). Positions are 64-bit. The two tables are registered in the
// library context at initialisation; the command list picks one per device.
#pragma once

#include <cstdint>

#include "base/memory.h"

// An open band file of either kind.
typedef void *clist_file_ptr;

// Bytes of a band-file name, with its NUL.
inline constexpr int CLIST_FNAME_SIZE = 260;

struct clist_io_procs {
    // Opens fname with fmode; an empty name makes a new file and writes its
    // name back. 0 (or 1: a reading instance of an open in-memory file),
    // or an error.
    int (*fopen)(char fname[CLIST_FNAME_SIZE], const char *fmode, clist_file_ptr *pcf,
                 qm_memory_t *mem, qm_memory_t *data_mem, bool ok_to_compress);
    // Closes, and with delete_file removes the file: 0 or an error.
    int (*fclose)(clist_file_ptr cf, const char *fname, bool delete_file);
    // Removes the file of that name (mem: the instance it belongs to).
    int (*unlink)(qm_memory_t *mem, const char *fname);
    // The bytes written or read.
    int (*fwrite_chars)(const void *data, uint len, clist_file_ptr cf);
    int (*fread_chars)(void *data, uint len, clist_file_ptr cf);
    // Keeps a reserve of bytes so that running out of memory is reported
    // early as a warning (status 1 from ferror_code): 0 or VMerror.
    int (*set_memory_warning)(clist_file_ptr cf, int bytes_left);
    // 0, 1 (a low-memory warning) or an error.
    int (*ferror_code)(clist_file_ptr cf);
    std::int64_t (*ftell)(clist_file_ptr cf);
    // Back to the start; with discard the contents go too.
    void (*rewind)(clist_file_ptr cf, bool discard_data, const char *fname);
    // whence 0 start, 1 current, 2 end: 0 or an error.
    int (*fseek)(clist_file_ptr cf, std::int64_t offset, int whence, const char *fname);
};

// The tables registered in mem's library context, or null.
const clist_io_procs *clist_io_procs_file(const qm_memory_t *mem);
const clist_io_procs *clist_io_procs_memory(const qm_memory_t *mem);

// Library initialisation: register the scratch-file and in-memory tables.
int qm_qxclfile_init(qm_memory_t *mem);
int qm_qxclmem_init(qm_memory_t *mem);

// ---- MEMFILE ---------------------------------------------------------------

// Bytes of file data in one block of an in-memory file.
inline constexpr uint MEMFILE_DATA_SIZE = 16224;
// Total allocation past which an in-memory file compresses its full blocks.
inline constexpr std::uint64_t MEMFILE_COMPRESS_THRESHOLD = 500000000;

// Test hook: the total allocation past which this file compresses (a file
// starts with MEMFILE_COMPRESS_THRESHOLD).
void memfile_set_compress_threshold(clist_file_ptr cf, std::uint64_t bytes);
// Whether the file has started compressing, and its blocks' allocation.
bool memfile_is_compressing(clist_file_ptr cf);
std::uint64_t memfile_total_space(clist_file_ptr cf);
