// The one door to libtiff: a writer on a device's output file, the tags the
// TIFF devices set, and the rows and directories of each page. The rest of
// the code never includes libtiff's headers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/memory.h"

// A libtiff writer over a stdio file that the caller owns and keeps open
// for as long as the writer lives.
struct qx_tiff;

// TIFF tag numbers and values the devices use.
enum : unsigned {
    QX_TIFFTAG_SUBFILETYPE = 254,
    QX_TIFFTAG_IMAGEWIDTH = 256,
    QX_TIFFTAG_IMAGELENGTH = 257,
    QX_TIFFTAG_BITSPERSAMPLE = 258,
    QX_TIFFTAG_COMPRESSION = 259,
    QX_TIFFTAG_PHOTOMETRIC = 262,
    QX_TIFFTAG_FILLORDER = 266,
    QX_TIFFTAG_ORIENTATION = 274,
    QX_TIFFTAG_SAMPLESPERPIXEL = 277,
    QX_TIFFTAG_ROWSPERSTRIP = 278,
    QX_TIFFTAG_XRESOLUTION = 282,
    QX_TIFFTAG_YRESOLUTION = 283,
    QX_TIFFTAG_PLANARCONFIG = 284,
    QX_TIFFTAG_GROUP3OPTIONS = 292,
    QX_TIFFTAG_GROUP4OPTIONS = 293,
    QX_TIFFTAG_RESOLUTIONUNIT = 296,
    QX_TIFFTAG_PAGENUMBER = 297,
    QX_TIFFTAG_SOFTWARE = 305,
    QX_TIFFTAG_DATETIME = 306,
};

// Opens a writer on file (positioned at its start), big- or little-endian;
// name (the file's) is used in messages, which go to the error output of
// mem: libtiff's, and one for the first failed read, write or seek. Null
// when libtiff refuses.
qx_tiff *qx_tiff_open(qm_memory_t *mem, const char *name, FILE *file, bool big_endian);
// Frees the writer without closing the file; anything libtiff still holds
// is written first. Null is accepted.
void qx_tiff_cleanup(qx_tiff *tif);
// After a page that failed to be written (its file cut back to the complete
// pages): the writer does no more I/O, and everything it is asked to write
// from now on is an ioerror. Null is accepted.
void qx_tiff_abandon(qx_tiff *tif);

// Setting tags: 0, or rangecheck when libtiff refuses the value.
int qx_tiff_set_u16(qx_tiff *tif, unsigned tag, unsigned value);
int qx_tiff_set_u32(qx_tiff *tif, unsigned tag, std::uint32_t value);
int qx_tiff_set_float(qx_tiff *tif, unsigned tag, float value);
int qx_tiff_set_string(qx_tiff *tif, unsigned tag, const char *value);
// PageNumber: the page and the page count (0 unknown).
int qx_tiff_set_page_number(qx_tiff *tif, unsigned page, unsigned pages);

// Bytes of one scan line with the tags set so far.
std::int64_t qx_tiff_scanline_size(qx_tiff *tif);
// libtiff's strip height for about rows_wanted rows a strip.
std::uint32_t qx_tiff_default_strip_size(qx_tiff *tif, std::uint32_t rows_wanted);

// The page protocol: checkpoint before the rows, one call per row, the
// directory after them. Each gives 0, or ioerror when libtiff or the file
// failed.
int qx_tiff_checkpoint_directory(qx_tiff *tif);
int qx_tiff_write_scanline(qx_tiff *tif, void *row, std::uint32_t y);
int qx_tiff_write_directory(qx_tiff *tif);

// Swaps the bytes of n 16-bit samples in place.
void qx_tiff_swab_shorts(std::uint16_t *samples, std::size_t n);
