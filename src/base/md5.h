// The MD5 message digest (RFC 1321).
#pragma once

#include <cstdint>

#include "base/memory.h"

struct qm_md5_state_t {
    uint32_t count[2];  // message length in bits, low word first
    uint32_t abcd[4];   // chaining values
    byte buf[64];       // the block being filled
};

void qm_md5_init(qm_md5_state_t *pms);
// A count of 0 or less does nothing.
void qm_md5_append(qm_md5_state_t *pms, const byte *data, int nbytes);
// Writes the digest in the RFC's byte order.
void qm_md5_finish(qm_md5_state_t *pms, byte digest[16]);
