// Parameter lists in band data: a typed list (possibly nested) serialised
// for cmdext_put_params. Entries hold the build's own value records (their
// data references rewritten on reading), so a serialisation is read back
// only by the same process within one page's band files.
#pragma once

#include "base/param_list.h"

// The bytes the list's serialisation needs; what does not fit in buf_size
// (buf may be null) is not written. rangecheck for a key of 256 or more
// characters, -1 for an unknown type or a key that vanished.
int qm_param_list_serialize(qm_param_list *plist, byte *buf, int buf_size);
// Writes every entry of buf into plist: the bytes consumed, or an error.
// buf is changed in place (string-array records point at their characters);
// size bounds the reading (rangecheck when the data end early).
int qm_param_list_unserialize(qm_param_list *plist, byte *buf, int size);
