// The one place that calls zlib. zlib's memory comes from the system's
// allocators as immovable blocks recorded in a list, so that the collector
// sees every block and all are freed with the stream.
#pragma once

#include "base/memory.h"

struct zlib_dynamic_state_s;
typedef struct zlib_dynamic_state_s zlib_dynamic_state_t;

extern const qm_memory_struct_type_t st_zlib_dynamic_state;
extern const qm_memory_struct_type_t st_zlib_block;

// Results of the calls below.
enum qx_zlib_result : int {
    qx_zlib_ok = 0,
    qx_zlib_stream_end = 1,
    qx_zlib_data_check = -1,  // the Adler-32 check at the end does not match
    qx_zlib_error = -2,       // any other failure
};

// The dynamic state with zlib's allocation procedures installed; NULL when
// memory runs out. Frees it (and any block zlib left) with its memory.
zlib_dynamic_state_t *s_zlib_alloc_dynamic_state(qm_memory_t *mem);
void s_zlib_free_dynamic_state(zlib_dynamic_state_t *zds);

// zlib's allocation procedures over the record's allocator.
void *s_zlib_alloc(void *opaque, unsigned items, unsigned size);
void s_zlib_free(void *opaque, void *address);

// Deflate and inflate over one dynamic state. window_bits is negated for raw
// data (no zlib wrapper) by the caller. The data calls advance *in and *out
// (pointers to the next byte) and lower the counts by what was used.
int qx_zlib_deflate_init(zlib_dynamic_state_t *zds, int level, int method, int window_bits,
                         int mem_level, int strategy);
int qx_zlib_deflate(zlib_dynamic_state_t *zds, const byte **in, uint *in_count, byte **out,
                    uint *out_count, bool finish);
int qx_zlib_deflate_reset(zlib_dynamic_state_t *zds);
void qx_zlib_deflate_end(zlib_dynamic_state_t *zds);
int qx_zlib_inflate_init(zlib_dynamic_state_t *zds, int window_bits);
int qx_zlib_inflate(zlib_dynamic_state_t *zds, const byte **in, uint *in_count, byte **out,
                    uint *out_count);
int qx_zlib_inflate_reset(zlib_dynamic_state_t *zds);
void qx_zlib_inflate_end(zlib_dynamic_state_t *zds);
// Bytes consumed since the stream was initialised or reset.
unsigned long qx_zlib_total_in(const zlib_dynamic_state_t *zds);
// zlib's message for the last failure, or "".
const char *qx_zlib_message(const zlib_dynamic_state_t *zds);

// Inflates one zlib stream of srclen bytes into dest, which has room for
// *destlen bytes; *destlen becomes the inflated length. 0, or -2 when the data
// is damaged or does not fit.
int qx_zlib_uncompress(byte *dest, uint *destlen, const byte *src, uint srclen);
