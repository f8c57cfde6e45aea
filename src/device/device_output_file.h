// Output files of devices: a name is a file of an I/O device ("%pipe%lpr"),
// "-" for standard output, "|command" for a pipe, or a plain file name, and
// may hold one integer conversion ("out%03d.pgm") that receives the page
// number.
#pragma once

#include <cstdio>

#include "device/device.h"
#include "stream/file_name.h"

// Output file names are at most this many bytes with the terminator, after
// the page number is put in.
inline constexpr int QX_OUTPUT_FILE_NAME_SIZE = 260;

// Parses fname into an I/O device and a file name and checks its page-number
// conversion; *pfmt is left at the conversion character, or null. An empty
// name is no file (0). undefinedfilename for bad names, formats or lengths.
int qx_parse_output_file_name(qm_parsed_file_name *pfn, const char **pfmt, const char *fname,
                              uint fnlen, qm_memory_t *memory);

// Writes n bytes to an open output file: 0, or ioerror when the file takes
// fewer.
int qx_file_write(FILE *file, const void *data, std::size_t n);
// Writes one byte: 0 or ioerror.
int qx_file_putc(FILE *file, int c);

// Opens the output file named fname for page PageCount + 1; on failure of the
// platform open prints a diagnostic and returns invalidfileaccess.
int qx_device_open_output_file(const qx_device *dev, const char *fname, bool binary,
                               bool positionable, FILE **pfile);

// Closes a file opened by qx_device_open_output_file; standard output stays
// open. ioerror when the close fails.
int qx_device_close_output_file(const qx_device *dev, const char *fname, FILE *file);

// The name fname gives the file of page PageCount + 1 when it names a plain
// file of the host file system, for devices that derive further file names
// from it; rangecheck for a pipe, standard output, another I/O device or an
// empty name.
int qx_device_output_file_plain_name(const qx_device *dev, const char *fname, char *out,
                                     size_t out_size);
// Opens (for writing, binary; for reading too when positionable) or closes
// the plain file of that exact name, with no page number put in:
// invalidfileaccess when it cannot be opened.
int qx_device_open_plain_file(const qx_device *dev, const char *name, FILE **pfile,
                              bool positionable = false);
int qx_device_close_plain_file(const qx_device *dev, FILE *file);

// Regular output files are recorded from their opening to their closing,
// so that SIGINT, SIGTERM or a failed write leaves none half written: a file
// with no complete page is removed, any other keeps its complete pages.
// A device calls this when a page of the file is complete (written and
// about to be left for the next page); it flushes the file.
void qx_output_file_page_done(FILE *file);
// The file is a classic TIFF file: its last directory's link to the next
// one is cleared too when it is cut back.
void qx_output_file_is_tiff(FILE *file);
// A write of the page in progress failed, or the page was refused: the
// stream's unwritten data is dropped and the file cut back to its complete
// pages (emptied, and removed at its closing, when there are none),
// positioned at their end.
void qx_output_file_write_failed(FILE *file);
