// Start and end of the graphics library.
#include "base/lib_init.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "base/platform.h"

namespace {

// The configured table: the same constant table for every instance.
const qx_init_proc *qx_init_table = nullptr;

}  // namespace

void qm_lib_set_init_table(const qx_init_proc *table) { qx_init_table = table; }

qm_memory_t *qm_lib_init0(void)
{
    qm_memory_t *mem = qm_malloc_init();
    memset(qm_debug, 0, sizeof qm_debug);
    return mem;
}

int qm_lib_init1(qm_memory_t *mem)
{
    for (const qx_init_proc *p = qx_init_table; p != nullptr && *p != nullptr; ++p) {
        int code = (*p)(mem);
        if (code < 0)
            return code;
    }
    return 0;
}

int qm_lib_init(void)
{
    qm_memory_t *mem = qm_lib_init0();
    if (mem == nullptr)
        qm_return_error(qm_error_VMerror);
    return qm_lib_init1(mem);
}

void qm_lib_finit(void) { qp_exit(); }
