// What every CIDFont builder reads: CIDSystemInfo dictionaries, and the
// font's own copy of their strings.
#pragma once

#include "font/font_cid.h"
#include "psi/ref.h"

// A CIDSystemInfo dictionary: typecheck for another object, rangecheck
// without Registry or Ordering, invalidaccess for an unreadable string,
// Supplement 0..0x7fffffff required. The strings are referred to.
int cid_system_info_param(qm_cid_system_info_t *pcidsi, const ref *prcidsi);
// The CIDSystemInfo of a CIDFont dictionary (required: rangecheck).
int cid_font_system_info_param(qm_cid_system_info_t *pcidsi, const ref *op);
// Copies Registry and Ordering of src into one new block of mem (in
// *pstrings, for the font to free) and points dst at it; VMerror.
int cid_copy_system_info(qm_memory_t *mem, client_name_t cname, const qm_cid_system_info_t &src,
                         qm_cid_system_info_t *dst, byte **pstrings);
