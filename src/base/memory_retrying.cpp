// The retrying allocator.
#include "base/memory_retrying.h"

#include <new>
#include <type_traits>

namespace {

qm_memory_retrying_t *retrying_of(qm_memory_t *mem)
{
    return static_cast<qm_memory_retrying_t *>(mem);
}
const qm_memory_retrying_t *retrying_of(const qm_memory_t *mem)
{
    return static_cast<const qm_memory_retrying_t *>(mem);
}

// Calls the target's slot; after each failure asks the recovery procedure,
// while it answers retry, and tries once more after its last answer.
template <auto slot, class... A>
auto retrying_call(qm_memory_t *mem, A... args)
{
    qm_memory_retrying_t *rmem = retrying_of(mem);
    qm_memory_recover_status_t status = RECOVER_STATUS_RETRY_OK;
    for (;;) {
        qm_memory_t *target = rmem->target;
        auto result = (target->procs.*slot)(target, args...);
        bool failed;
        if constexpr (std::is_same_v<decltype(result), int>)
            failed = result < 0;  // register_root: 0 done, negative failure
        else
            failed = result == nullptr;
        if (!failed || status != RECOVER_STATUS_RETRY_OK)
            return result;
        status = rmem->recover_proc(rmem, rmem->recover_proc_data);
    }
}

using P = qm_memory_procs;

byte *retrying_alloc_bytes_immovable(qm_memory_t *mem, uint size, client_name_t cname)
{
    return retrying_call<&P::alloc_bytes_immovable>(mem, size, cname);
}
void *retrying_resize_object(qm_memory_t *mem, void *obj, uint n, client_name_t cname)
{
    return retrying_call<&P::resize_object>(mem, obj, n, cname);
}
byte *retrying_alloc_bytes(qm_memory_t *mem, uint size, client_name_t cname)
{
    return retrying_call<&P::alloc_bytes>(mem, size, cname);
}
void *retrying_alloc_struct(qm_memory_t *mem, qm_memory_type_ptr_t t, client_name_t cname)
{
    return retrying_call<&P::alloc_struct>(mem, t, cname);
}
void *retrying_alloc_struct_immovable(qm_memory_t *mem, qm_memory_type_ptr_t t, client_name_t cname)
{
    return retrying_call<&P::alloc_struct_immovable>(mem, t, cname);
}
byte *retrying_alloc_byte_array(qm_memory_t *mem, uint n, uint esize, client_name_t cname)
{
    return retrying_call<&P::alloc_byte_array>(mem, n, esize, cname);
}
byte *retrying_alloc_byte_array_immovable(qm_memory_t *mem, uint n, uint esize, client_name_t cname)
{
    return retrying_call<&P::alloc_byte_array_immovable>(mem, n, esize, cname);
}
void *retrying_alloc_struct_array(qm_memory_t *mem, uint n, qm_memory_type_ptr_t t,
                                  client_name_t cname)
{
    return retrying_call<&P::alloc_struct_array>(mem, n, t, cname);
}
void *retrying_alloc_struct_array_immovable(qm_memory_t *mem, uint n, qm_memory_type_ptr_t t,
                                            client_name_t cname)
{
    return retrying_call<&P::alloc_struct_array_immovable>(mem, n, t, cname);
}
byte *retrying_alloc_string(qm_memory_t *mem, uint n, client_name_t cname)
{
    return retrying_call<&P::alloc_string>(mem, n, cname);
}
byte *retrying_alloc_string_immovable(qm_memory_t *mem, uint n, client_name_t cname)
{
    return retrying_call<&P::alloc_string_immovable>(mem, n, cname);
}
byte *retrying_resize_string(qm_memory_t *mem, byte *data, uint old_n, uint new_n,
                             client_name_t cname)
{
    return retrying_call<&P::resize_string>(mem, data, old_n, new_n, cname);
}
int retrying_register_root(qm_memory_t *mem, qm_gc_root_t *root, qm_ptr_type_t ptype, void **pp,
                           client_name_t cname)
{
    return retrying_call<&P::register_root>(mem, root, ptype, pp, cname);
}

void retrying_status(qm_memory_t *mem, qm_memory_status_t *pstat)
{
    qm_memory_t *target = retrying_of(mem)->target;
    qm_memory_status(target, pstat);
    pstat->is_thread_safe = false;
}

void retrying_free_all(qm_memory_t *mem, uint free_mask, client_name_t cname)
{
    qm_memory_retrying_t *rmem = retrying_of(mem);
    qm_memory_t *target = rmem->target;
    rmem->target = nullptr;
    if (free_mask & FREE_ALL_ALLOCATOR)
        qm_free_object(target, rmem, cname);
}

// The stable companion: this allocator when the target is its own stable
// memory, else a second retrying allocator over the target's stable memory.
qm_memory_t *qm_retrying_stable(qm_memory_t *mem)
{
    qm_memory_retrying_t *rmem = retrying_of(mem);
    if (rmem->stable_memory == nullptr) {
        qm_memory_t *target_stable = qm_memory_stable(rmem->target);
        if (target_stable == rmem->target) {
            rmem->stable_memory = rmem;
        } else {
            void *p = qm_alloc_bytes_immovable(target_stable, sizeof(qm_memory_retrying_t),
                                               "qm_retrying_stable");
            if (p != nullptr) {
                auto *smem = new (p) qm_memory_retrying_t();
                if (qm_memory_retrying_init(smem, target_stable) != 0)
                    qm_free_object(target_stable, smem, "qm_retrying_stable");
                else
                    rmem->stable_memory = smem;
            }
        }
    }
    return rmem->stable_memory;
}

}  // namespace

void qm_forward_free_object(qm_memory_t *mem, void *obj, client_name_t cname)
{
    qm_free_object(retrying_of(mem)->target, obj, cname);
}
void qm_forward_free_string(qm_memory_t *mem, byte *data, uint nbytes, client_name_t cname)
{
    qm_free_string(retrying_of(mem)->target, data, nbytes, cname);
}
void qm_forward_consolidate_free(qm_memory_t *mem)
{
    qm_consolidate_free(retrying_of(mem)->target);
}
uint qm_forward_object_size(qm_memory_t *mem, const void *obj)
{
    return qm_object_size(retrying_of(mem)->target, obj);
}
qm_memory_type_ptr_t qm_forward_object_type(const qm_memory_t *mem, const void *obj)
{
    return qm_object_type(retrying_of(mem)->target, obj);
}
void qm_forward_unregister_root(qm_memory_t *mem, qm_gc_root_t *root, client_name_t cname)
{
    qm_unregister_root(retrying_of(mem)->target, root, cname);
}
void qm_forward_enable_free(qm_memory_t *mem, bool enable)
{
    qm_enable_free(retrying_of(mem)->target, enable);
}

const qm_memory_procs retrying_procs = {
    retrying_alloc_bytes_immovable,
    retrying_resize_object,
    qm_forward_free_object,
    qm_retrying_stable,
    retrying_status,
    retrying_free_all,
    qm_forward_consolidate_free,
    retrying_alloc_bytes,
    retrying_alloc_struct,
    retrying_alloc_struct_immovable,
    retrying_alloc_byte_array,
    retrying_alloc_byte_array_immovable,
    retrying_alloc_struct_array,
    retrying_alloc_struct_array_immovable,
    qm_forward_object_size,
    qm_forward_object_type,
    retrying_alloc_string,
    retrying_alloc_string_immovable,
    retrying_resize_string,
    qm_forward_free_string,
    retrying_register_root,
    qm_forward_unregister_root,
    qm_forward_enable_free,
};

qm_memory_recover_status_t no_recover_proc(qm_memory_retrying_t *, void *)
{
    return RECOVER_STATUS_NO_RETRY;
}

int qm_memory_retrying_init(qm_memory_retrying_t *rmem, qm_memory_t *target)
{
    rmem->stable_memory = nullptr;
    rmem->procs = retrying_procs;
    rmem->lib_ctx = target->lib_ctx;
    rmem->non_gc_memory = rmem;
    rmem->target = target;
    rmem->recover_proc = no_recover_proc;
    rmem->recover_proc_data = nullptr;
    return 0;
}

void qm_memory_retrying_set_recover(qm_memory_retrying_t *rmem,
                                    qm_memory_recover_proc_t recover_proc, void *recover_proc_data)
{
    rmem->recover_proc = recover_proc;
    rmem->recover_proc_data = recover_proc_data;
}

qm_memory_t *qm_memory_retrying_target(const qm_memory_retrying_t *rmem) { return rmem->target; }

void qm_memory_retrying_release(qm_memory_retrying_t *rmem)
{
    qm_free_all(rmem, FREE_ALL_STRUCTURES, "qm_memory_retrying_release");
}
