// Reference counts of shared graphics objects: a header of a signed count, the
// memory that allocated the object and the procedure that frees it when the
// last reference is dropped.
#pragma once

#include <cstdint>

#include "base/memory.h"

typedef void (*rc_free_proc_t)(qm_memory_t *mem, void *obj, client_name_t cname);

struct rc_header {
    std::int32_t ref_count;
    qm_memory_t *memory;
    rc_free_proc_t free;
};

// Objects are records whose reference count header is the member rc.
template <class T>
inline void rc_init_free(T *obj, qm_memory_t *mem, std::int32_t count, rc_free_proc_t proc)
{
    obj->rc.ref_count = count;
    obj->rc.memory = mem;
    obj->rc.free = proc;
}

template <class T>
inline void rc_increment(T *obj)
{
    if (obj)
        obj->rc.ref_count++;
}

// Drops one reference; the last one runs the free procedure.
template <class T>
inline void rc_decrement(T *obj, client_name_t cname)
{
    if (obj && --obj->rc.ref_count == 0)
        obj->rc.free(obj->rc.memory, obj, cname);
}

template <class T>
inline bool rc_is_shared(const T *obj)
{
    return obj->rc.ref_count > 1;
}
