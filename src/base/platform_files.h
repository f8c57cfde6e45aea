// Platform file services: scratch and temporary files, wildcard enumeration
// of host files across directory levels, and the host's file-name syntax with
// the generic reduction and combination of path names.
#pragma once

#include <cstdio>

#include "base/memory.h"

// Buffer size (with the NUL) for scratch-file names.
inline constexpr int qp_file_name_max = 260;
// Longest path the enumeration builds or accepts as a pattern.
inline constexpr unsigned qp_enum_path_max = 1024;

// Scratch and temporary files

// Creates and opens a new file whose name begins with prefix, in the
// temporary directory unless prefix is absolute; the name chosen is left in
// fname (qp_file_name_max bytes). nullptr on failure (a message is printed
// when the host refuses the file).
FILE *qp_open_scratch_file(const qm_memory_t *mem, const char *prefix, char fname[qp_file_name_max],
                           const char *mode);
FILE *qp_open_scratch_file_64(const qm_memory_t *mem, const char *prefix,
                              char fname[qp_file_name_max], const char *mode);

// The temporary directory from "TMPDIR", else "TEMP" (tried only when TMPDIR
// is unset). Results as qp_getenv: 0 copied, -1 too small (*size says how
// much is needed), 1 neither is set.
int qp_gettmpdir(char *buf, int *size);

// Opens fname with exclusive creation and permission 0600 in the stdio mode
// given; nullptr when the file exists or cannot be made.
FILE *qp_fopentemp(const char *fname, const char *mode);
FILE *qp_fopentemp_64(const char *fname, const char *mode);
FILE *qp_fopentemp_generic(const char *fname, const char *mode);

// Whether the host file fname (len bytes) exists and is a plain file, not a
// directory, device, FIFO or socket (a symbolic link counts as what it names).
bool qp_file_is_regular(const char *fname, unsigned len);

// Wildcard enumeration ('*', '?', '\\' quotes) of host files; a pattern may
// hold wildcards in several path items.

typedef struct qp_file_enum_s qp_file_enum;

// nullptr for a pattern longer than qp_enum_path_max, one holding a NUL, or
// when memory runs out.
qp_file_enum *qp_enumerate_files_init(const char *pat, unsigned patlen, qm_memory_t *mem);
// Length of the next matching path (copied into ptr, at most maxlen bytes;
// a length above maxlen means it did not fit), or ~0u when there are no more
// (the enumerator is then closed and freed).
unsigned qp_enumerate_files_next(qp_file_enum *pfen, char *ptr, unsigned maxlen);
// Closes every open directory and frees the enumerator.
void qp_enumerate_files_close(qp_file_enum *pfen);

// File-name syntax of this host

// Length of the root at the start of fname: 1 for a leading '/', else 0.
unsigned qp_file_name_root(const char *fname, unsigned len);
// len > 0: 1 when fname begins with '/'. len < 0: 1 when the byte just before
// fname is '/'. Else 0. item is not used on this host.
unsigned qm_file_name_check_separator(const char *fname, int len, const char *item);
bool qp_file_name_is_parent(const char *fname, unsigned len);
bool qp_file_name_is_current(const char *fname, unsigned len);
const char *qp_file_name_separator(void);
const char *qp_file_name_directory_separator(void);
const char *qp_file_name_parent(void);
const char *qp_file_name_current(void);
bool qp_file_name_is_partent_allowed(void);
bool qp_file_name_is_empty_item_meanful(void);

// Results of combination and reduction.
enum qp_file_name_combine_result : int {
    qp_combine_small_buffer = -1,
    qp_combine_cant_combine = 0,
    qp_combine_success = 1,
};

// Combines a directory prefix and a name into buffer (*blen bytes; on success
// *blen is the result's length without the NUL that follows it). A name that
// begins with '%' is copied unchanged without a NUL; an absolute name ignores
// the prefix. With no_sibling, ".." must come back down into the item it left.
qp_file_name_combine_result qp_file_name_combine(const char *prefix, unsigned plen,
                                                 const char *fname, unsigned flen, bool no_sibling,
                                                 char *buffer, unsigned *blen);
qp_file_name_combine_result qp_file_name_combine_generic(const char *prefix, unsigned plen,
                                                         const char *fname, unsigned flen,
                                                         bool no_sibling, char *buffer,
                                                         unsigned *blen);
// Reduces a path (a/./b/../c gives a/c; "" gives ".").
qp_file_name_combine_result qp_file_name_reduce(const char *fname, unsigned flen, char *buffer,
                                                unsigned *blen);
bool qp_file_name_is_absolute(const char *fname, unsigned len);
// Byte length of the leading run of ".." items (resp. "." items) with their
// separators; 0 for an absolute name; the last item is never counted.
unsigned qp_file_name_parents(const char *fname, unsigned len);
unsigned qp_file_name_cwds(const char *fname, unsigned len);
