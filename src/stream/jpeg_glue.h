// The one place that calls the JPEG library: the records that hold a library
// object, the error manager that turns library errors into ioerror with the
// library's message, the memory back end through which the library allocates,
// and a wrapper round every library call, each under error recovery.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "stream/stream.h"

struct stream_DCT_state;

// One block the library allocated, recorded so that the collector sees it.
struct jpeg_block_t {
    jpeg_block_t *next;
    void *data;
};

// The head common to both directions.
struct jpeg_stream_data {
    stream_template templat;  // private copy: its buffer minima are set per image
    jpeg_error_mgr err;
    jmp_buf exit_jmpbuf;
    qm_memory_t *memory;  // where the library's blocks come from
    jpeg_block_t *blocks;
    int Picky;         // library warnings are errors
    int Relax;         // lifts the limits on sampling and Huffman tables
    bool is_compress;  // which library object follows the head
};

struct jpeg_compress_data {
    jpeg_stream_data head;
    jpeg_compress_struct cinfo;
    jpeg_destination_mgr destination;
    byte finish_buffer[100];
    int finish_count;  // bytes in the finish buffer
    int finish_pos;    // next byte to copy out
};

struct jpeg_decompress_data {
    jpeg_stream_data head;
    jpeg_decompress_struct dinfo;
    jpeg_source_mgr source;
    long skip;       // input bytes still to skip for the library
    bool input_eod;  // the current call is the last
    bool faked_eoi;  // an end-of-image marker was supplied
    byte *scanline_buffer;
    uint bytes_in_scanline;  // bytes of the buffered line not yet delivered
};

extern const qm_memory_struct_type_t st_jpeg_compress_data;
extern const qm_memory_struct_type_t st_jpeg_decompress_data;
extern const qm_memory_struct_type_t st_jpeg_block;

// Error manager.
void qm_jpeg_error_setup(stream_DCT_state *st);
// Has the library format its current message, reports it through the state's
// report_error and returns ioerror.
int qm_jpeg_log_error(stream_DCT_state *st);

// Wrappers: ioerror (with the message reported) on a library error, else the
// library's result (0 for calls that return nothing).
int qm_jpeg_create_compress(stream_DCT_state *st);
int qm_jpeg_create_decompress(stream_DCT_state *st);
int qm_jpeg_set_defaults(stream_DCT_state *st);
int qm_jpeg_set_colorspace(stream_DCT_state *st, J_COLOR_SPACE colorspace);
int qm_jpeg_set_linear_quality(stream_DCT_state *st, int scale_factor, bool force_baseline);
int qm_jpeg_set_quality(stream_DCT_state *st, int quality, bool force_baseline);
int qm_jpeg_start_compress(stream_DCT_state *st, bool write_all_tables);
int qm_jpeg_write_scanlines(stream_DCT_state *st, JSAMPARRAY scanlines, int num_lines);
int qm_jpeg_finish_compress(stream_DCT_state *st);
int qm_jpeg_read_header(stream_DCT_state *st, bool require_image);
int qm_jpeg_start_decompress(stream_DCT_state *st);
int qm_jpeg_read_scanlines(stream_DCT_state *st, JSAMPARRAY scanlines, int max_lines);
int qm_jpeg_finish_decompress(stream_DCT_state *st);
// A new table, or NULL after the error was reported.
JQUANT_TBL *qm_jpeg_alloc_quant_table(stream_DCT_state *st);
JHUFF_TBL *qm_jpeg_alloc_huff_table(stream_DCT_state *st);
// Releases the library object and all its memory.
int qm_jpeg_destroy(stream_DCT_state *st);
// Emits the library warning of a premature end of data (an error when Picky).
void qm_jpeg_warn_eof(j_decompress_ptr dinfo);

// The suspending source and destination managers, installed in the record's
// library object.
void qm_jpeg_install_source(jpeg_decompress_data *jddp);
void qm_jpeg_install_destination(jpeg_compress_data *jcdp);
