// The persistent disk cache: items found by a type (0..255) and a key, stored
// one per file named after the key's MD5 digest, and listed with their time of
// last use in an index file. The cache directory is QM_CACHE_DIR, else
// "~/.quillmarker/cache/"; the cache works only where the directory and its
// index file "qm_cache" already exist. Nothing is locked and nothing evicted.
//
// Also the variable-length integers of the band files: unsigned values in 7
// bits per byte, least significant group first, 0x80 on every byte but the
// last; signed values with a first byte of 0x80 (more), 0x40 (negative) and
// the low 6 bits of the magnitude, the rest of the magnitude following unsigned.
#pragma once

#include "base/memory.h"

// Supplies the buffer for a query's data: (argument, size) -> buffer or NULL.
typedef void *(*qp_cache_alloc)(void *userdata, int bytes);

// Stores an item: 0, or -1 after a "pcache: " message.
int qp_cache_insert(int type, const byte *key, int keylen, const void *buffer, int buflen);
// Looks an item up: the number of data bytes read into a buffer from alloc
// (the caller owns it), or -1 for a miss or a failure with *buf NULL.
int qp_cache_query(int type, const byte *key, int keylen, void **buf, qp_cache_alloc alloc,
                   void *userdata);

int enc_u_size_uint(uint value);
byte *enc_u_put_uint(uint value, byte *ptr);
const byte *enc_u_get_uint(uint *pvalue, const byte *ptr);
const byte *enc_u_get_uint_nc(uint *pvalue, const byte *ptr);

int enc_s_size_int(int value);
byte *enc_s_put_int(int value, byte *ptr);
const byte *enc_s_get_int(int *pvalue, const byte *ptr);
const byte *enc_s_get_int_nc(int *pvalue, const byte *ptr);
