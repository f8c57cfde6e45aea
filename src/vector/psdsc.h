// Document-structuring comments and the prolog frame of the PostScript
// writers: file header, end of prolog, page header and trailer, document
// trailer. File-level routines write to the output file directly, the page
// header to a stream; each returns 0 or ioerror.
#pragma once

#include <cstdio>

#include "device/device.h"
#include "stream/stream.h"

// Settings shared by the PostScript writers.
struct qx_psw_settings {
    float LanguageLevel;  // 1, 1.5, 2 or 3
    bool ProduceEPS;
    int ProcSet_version;
    // 0: the header holds the box; -1: the box goes in the trailer;
    // otherwise the file offset of the two reserved box lines.
    long bbox_position;
};

struct qx_psw_rect {
    double x0, y0, x1, y1;
};

// Each line of a list ended by nullptr, followed by a newline.
int psw_print_lines(FILE *f, const char *const lines[]);
int psw_print_bbox(FILE *f, const qx_psw_rect &box);
// "QM_<device>_<level>_<decimal>_<version>".
void psw_put_procset_name(stream *s, const qx_device *dev, const qx_psw_settings &pdpc);
int psw_print_procset_name(FILE *f, const qx_device *dev, const qx_psw_settings &pdpc);
// The header up to the page-size procedure of the procset; box nullptr
// leaves room for it (or defers it to the trailer on a non-regular file).
int psw_begin_file_header(FILE *f, const qx_device *dev, const qx_psw_rect *box,
                          qx_psw_settings &pdpc, bool ascii);
int psw_end_file_header(FILE *f);
int psw_write_page_header(stream *s, const qx_device *dev, const qx_psw_settings &pdpc,
                          bool do_scale, long page_ord, int dictsize);
int psw_write_page_trailer(FILE *f, int num_copies, bool flush);
int psw_end_file(FILE *f, const qx_device *dev, const qx_psw_settings &pdpc,
                 const qx_psw_rect *bbox, long page_count);

// Single comment lines, to a stream, for writers that build their own
// header and page loop from them (ps2write).
// "%%BoundingBox: 0 0 w h" with the media size in whole points.
void psw_put_media_bbox(stream *s, long w, long h);
// "%%Creator: <program> <revision> (<device>)".
void psw_put_creator(stream *s, const qx_device *dev);
// "%%LanguageLevel: n", or the CMYK extension for level 1.5; nothing for 1.
void psw_put_language_level(stream *s, float level);
// "%%EndComments" and "%%BeginProlog".
void psw_put_end_comments(stream *s);
// "%%Page: label ordinal", "%%PageBoundingBox: 0 0 w h" when with_box, and
// "%%BeginPageSetup".
void psw_put_page_comments(stream *s, long label, long ordinal, bool with_box, long w, long h);
