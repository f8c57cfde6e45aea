// Services that a folder registers in the library context at library
// initialisation, for the folders below it, and their lookup.
#pragma once

#include "base/errors.h"
#include "base/lib_ctx.h"

// Stores procs in the slot of mem's library context: what an initialisation
// procedure does. 0, or VMerror when mem has no context.
template <class T>
int qm_lib_register(qm_memory_t *mem, const T *qm_lib_ctx::*slot, const T *procs)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr)
        qm_return_error(qm_error_VMerror);
    ctx->*slot = procs;
    return 0;
}

// The record registered in the slot of mem's library context, or null.
template <class T>
const T *qm_lib_service(const qm_memory_t *mem, const T *qm_lib_ctx::*slot)
{
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    return ctx != nullptr ? ctx->*slot : nullptr;
}
