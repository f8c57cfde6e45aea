// The JBIG2 decoder as the JBIG2Decode filter sees it: embedded streams (no
// file header) fed in pieces, an optional global context of shared
// segments, a message procedure, and the pages it completes. The one place
// that calls the JBIG2 library; its memory comes from a qm_memory_t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"

struct qx_jbig2_ctx;
struct qx_jbig2_global_ctx;

enum : int {
    qx_jbig2_severity_debug = 0,
    qx_jbig2_severity_info = 1,
    qx_jbig2_severity_warning = 2,
    qx_jbig2_severity_fatal = 3,
};

// A message of the decoder: segment -1 when none applies.
typedef int (*qx_jbig2_message_proc)(void *data, const char *msg, int severity, long segment);

// A decoded page: 1 bit a pixel, 1 for black, rows of stride bytes.
struct qx_jbig2_page {
    uint32_t width, height, stride;
    const byte *data;
    void *library_page;
};

// NULL when the context cannot be made. mem must be immovable memory that
// outlives the context.
qx_jbig2_ctx *qx_jbig2_ctx_new(qm_memory_t *mem, qx_jbig2_global_ctx *global,
                               qx_jbig2_message_proc proc, void *data);
void qx_jbig2_ctx_free(qx_jbig2_ctx *ctx);
// Replaces the data handed to the message procedure (for a caller that
// moves, such as a state in collected memory).
void qx_jbig2_set_message_data(qx_jbig2_ctx *ctx, void *data);
// Feeds bytes; negative when the library refused them.
int qx_jbig2_data_in(qx_jbig2_ctx *ctx, const byte *data, size_t size);
// Ends the current page as an end-of-page segment would.
int qx_jbig2_complete_page(qx_jbig2_ctx *ctx);
// The next completed page, or false.
bool qx_jbig2_page_out(qx_jbig2_ctx *ctx, qx_jbig2_page *page);
void qx_jbig2_release_page(qx_jbig2_ctx *ctx, qx_jbig2_page *page);
// Turns a context fed with global segments into a global context (the
// context is consumed).
qx_jbig2_global_ctx *qx_jbig2_make_global_ctx(qx_jbig2_ctx *ctx);
void qx_jbig2_global_ctx_free(qx_jbig2_global_ctx *global);
