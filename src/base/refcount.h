// Reference counts of shared graphics objects: a header of a signed count, the
// memory that allocated the object and the procedure that frees it when the
// last reference is dropped. Raising and dropping are atomic: the render
// threads' band buffers share the device's ICC profile and the page's ICC
// link cache with the main thread.
#pragma once

#include <atomic>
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
        std::atomic_ref<std::int32_t>(obj->rc.ref_count).fetch_add(1, std::memory_order_relaxed);
}

// Drops one reference; the last one runs the free procedure.
template <class T>
inline void rc_decrement(T *obj, client_name_t cname)
{
    if (obj &&
        std::atomic_ref<std::int32_t>(obj->rc.ref_count).fetch_sub(1, std::memory_order_acq_rel) ==
            1)
        obj->rc.free(obj->rc.memory, obj, cname);
}

template <class T>
inline bool rc_is_shared(const T *obj)
{
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t &>(obj->rc.ref_count))
               .load(std::memory_order_relaxed) > 1;
}
