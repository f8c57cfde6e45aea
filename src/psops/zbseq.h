// Binary object sequence writer operators and the system name table.
#pragma once

#include "psi/iopdef.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Encodes obj as one 8-byte sequence entry into str (byte 1 is left as it
// is), advancing the offsets of nested arrays and of string characters.
// rangecheck for an object that a sequence cannot hold.
int encode_binary_token(i_ctx_t *i_ctx_p, const ref *obj, int32_t *ref_offset, int32_t *char_offset,
                        byte *str);

int zbosobject(i_ctx_t *i_ctx_p);
int zcurrentobjectformat(i_ctx_t *i_ctx_p);
int zsetobjectformat(i_ctx_t *i_ctx_p);
int zinstallsystemnames(i_ctx_t *i_ctx_p);
int zbseq_init(i_ctx_t *i_ctx_p);

extern const op_def zbseq_l2_op_defs[];
