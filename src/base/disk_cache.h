// The persistent disk cache: items found by a type (0..255) and a key, stored
// one per file named after the key's MD5 digest, and listed with their time of
// last use in an index file. The cache directory is QM_CACHE_DIR, else
// "~/.quillmarker/cache/"; the cache works only where the directory and its
// index file "qm_cache" already exist. Nothing is locked and nothing evicted:
// the cache holds at most 256 items of at most 256 KiB each, and while the
// interpreter's restricted mode is locked it writes only where the file
// permissions allow writing.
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
