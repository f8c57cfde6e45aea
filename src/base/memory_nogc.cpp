// Non-GC string procedures for chunked allocators.
#include "base/memory_nogc.h"

#include "base/memory_chunked.h"

namespace {

byte *nogc_alloc_string(qm_memory_t *mem, uint nbytes, client_name_t cname)
{
    return qm_alloc_bytes(mem, nbytes, cname);
}

byte *nogc_alloc_string_immovable(qm_memory_t *mem, uint nbytes, client_name_t cname)
{
    // Through alloc_bytes as well: non-GC strings get no chunk of their own.
    return qm_alloc_bytes(mem, nbytes, cname);
}

byte *nogc_resize_string(qm_memory_t *mem, byte *data, uint, uint new_num, client_name_t cname)
{
    return static_cast<byte *>(qm_resize_object(mem, data, new_num, cname));
}

void nogc_free_string(qm_memory_t *mem, byte *data, uint, client_name_t cname)
{
    qm_free_object(mem, data, cname);
}

void nogc_prepare(qm_memory_t *mem)
{
    set_procs(mem);
    qm_consolidate_free(mem);
}

}  // namespace

void set_procs(qm_memory_t *mem)
{
    mem->procs.alloc_string = nogc_alloc_string;
    mem->procs.alloc_string_immovable = nogc_alloc_string_immovable;
    mem->procs.resize_string = nogc_resize_string;
    mem->procs.free_string = nogc_free_string;
}

void qm_nogc_reclaim(qm_ref_memory *const memories[4], bool)
{
    qm_ref_memory *previous = nullptr;
    for (int i = 0; i < 4; ++i) {
        qm_ref_memory *mem = memories[i];
        if (mem == nullptr || mem == previous)
            continue;
        previous = mem;
        nogc_prepare(mem);
        qm_memory_t *stable = qm_memory_stable(mem);
        if (stable != mem)
            nogc_prepare(stable);
    }
}
