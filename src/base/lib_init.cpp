// Start and end of the graphics library.
#include "base/lib_init.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "base/platform.h"


qm_memory_t *qm_lib_init0(void)
{
    qm_memory_t *mem = qm_malloc_init();
    memset(qm_debug, 0, sizeof qm_debug);
    return mem;
}

int qm_lib_init1(qm_memory_t *mem, const qx_init_proc *table)
{
    for (const qx_init_proc *p = table; p != nullptr && *p != nullptr; ++p) {
        int code = (*p)(mem);
        if (code < 0)
            return code;
    }
    return 0;
}

int qm_lib_init(const qx_init_proc *table)
{
    qm_memory_t *mem = qm_lib_init0();
    if (mem == nullptr)
        qm_return_error(qm_error_VMerror);
    return qm_lib_init1(mem, table);
}

void qm_lib_finit(void)
{
    qp_exit();
}
