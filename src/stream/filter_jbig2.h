// JBIG2Decode: JBIG2 bilevel images embedded in PDF (no file header), decoded
// through jbig2_glue.h, with the global segments that several images share.
// The decoded page is delivered row by row with every byte inverted, so that
// 0 bits are black.
#pragma once

#include "stream/jbig2_glue.h"
#include "stream/stream.h"

// The parsed global segments; finalisation frees the context.
struct jbig2globaldata {
    qx_jbig2_global_ctx *gctx;
};

struct stream_jbig2decode_state {
    stream_state common;
    jbig2globaldata *global_struct;   // or NULL
    qx_jbig2_global_ctx *global_ctx;  // taken from global_struct, or NULL
    qx_jbig2_ctx *decode_ctx;
    qx_jbig2_page image;  // the page being delivered (library_page NULL: none)
    long offset;          // bytes of the page delivered
    int error;            // 0, or ioerror after a fatal message
    bool page_completed;  // the end of the data has ended the page
};

extern const qm_memory_struct_type_t st_jbig2decode_state;
extern const qm_memory_struct_type_t st_jbig2_global_data_t;
extern const stream_template s_jbig2decode_template;

void jbig2_global_data_finalize(void *obj);

void s_jbig2decode_set_global_data(stream_jbig2decode_state *ss, jbig2globaldata *gd);
// Parses global segments: 0 with *pctx (NULL for a length of 0), or the
// decoder's negative result with *pctx NULL.
int s_jbig2decode_make_global_data(qm_memory_t *mem, const byte *data, uint length,
                                   qx_jbig2_global_ctx **pctx);
void s_jbig2decode_free_global_data(qx_jbig2_global_ctx *gctx);
// The decoder's message procedure: prints fatal messages, and records
// ioerror in the state (data) when there is one.
int s_jbig2decode_error(void *data, const char *msg, int severity, long segment);

void s_jbig2decode_set_defaults(stream_state *st);
int s_jbig2decode_init(stream_state *st);
int s_jbig2decode_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                          bool last);
void s_jbig2decode_release(stream_state *st);
