// The locked allocator: each call enters the monitor, runs the target's slot
// and leaves. The monitor's owner may re-enter it, so a target procedure that
// calls back into this allocator on the same thread does not deadlock.
#include "base/memory_locked.h"

#include "base/errors.h"
#include "base/platform_threads.h"

#include <new>
#include <type_traits>

namespace {

// The casts are unchecked: mem must be the base part of a qm_memory_locked_t, which holds when the
// call arrives through locked_procs.
qm_memory_locked_t *locked_of(qm_memory_t *mem) { return static_cast<qm_memory_locked_t *>(mem); }
const qm_memory_locked_t *locked_of(const qm_memory_t *mem)
{
    return static_cast<const qm_memory_locked_t *>(mem);
}

// Runs the target's slot `slot` with the arguments inside the monitor.
template <auto slot, class... A>
auto locked_call(const qm_memory_t *mem, A... args)
{
    // The target is passed in place of mem, so its procedure sees its own record and the blocks it
    // returns are the target's own, with nothing added by this layer. The slot is a template
    // argument, which lets one body serve procedures of differing signatures.
    const qm_memory_locked_t *lmem = locked_of(mem);
    qm_memory_t *target = lmem->target;
    qx_monitor_enter(lmem->monitor);
    // A void result cannot be stored in a variable, so that case gets its own branch, chosen at
    // compile time.
    if constexpr (std::is_void_v<decltype((target->procs.*slot)(target, args...))>) {
        (target->procs.*slot)(target, args...);
        qx_monitor_leave(lmem->monitor);
    } else {
        // The result is held in a local so that the monitor is left before returning, while the
        // call itself stays wholly inside it.
        auto r = (target->procs.*slot)(target, args...);
        qx_monitor_leave(lmem->monitor);
        return r;
    }
}

using P = qm_memory_procs;

byte *locked_alloc_bytes_immovable(qm_memory_t *mem, uint size, client_name_t cname)
{
    return locked_call<&P::alloc_bytes_immovable>(mem, size, cname);
}
void *locked_resize_object(qm_memory_t *mem, void *obj, uint n, client_name_t cname)
{
    return locked_call<&P::resize_object>(mem, obj, n, cname);
}
void locked_free_object(qm_memory_t *mem, void *obj, client_name_t cname)
{
    locked_call<&P::free_object>(mem, obj, cname);
}
void locked_status(qm_memory_t *mem, qm_memory_status_t *pstat)
{
    locked_call<&P::status>(mem, pstat);
    // Set after the target has filled in the record, because the target reports on itself and may
    // have said false; calls that come through this layer are serialised.
    pstat->is_thread_safe = true;
}
void locked_consolidate_free(qm_memory_t *mem) { locked_call<&P::consolidate_free>(mem); }
byte *locked_alloc_bytes(qm_memory_t *mem, uint size, client_name_t cname)
{
    return locked_call<&P::alloc_bytes>(mem, size, cname);
}
void *locked_alloc_struct(qm_memory_t *mem, qm_memory_type_ptr_t t, client_name_t cname)
{
    return locked_call<&P::alloc_struct>(mem, t, cname);
}
void *locked_alloc_struct_immovable(qm_memory_t *mem, qm_memory_type_ptr_t t, client_name_t cname)
{
    return locked_call<&P::alloc_struct_immovable>(mem, t, cname);
}
byte *locked_alloc_byte_array(qm_memory_t *mem, uint n, uint esize, client_name_t cname)
{
    return locked_call<&P::alloc_byte_array>(mem, n, esize, cname);
}
byte *locked_alloc_byte_array_immovable(qm_memory_t *mem, uint n, uint esize, client_name_t cname)
{
    return locked_call<&P::alloc_byte_array_immovable>(mem, n, esize, cname);
}
void *locked_alloc_struct_array(qm_memory_t *mem, uint n, qm_memory_type_ptr_t t,
                                client_name_t cname)
{
    return locked_call<&P::alloc_struct_array>(mem, n, t, cname);
}
void *locked_alloc_struct_array_immovable(qm_memory_t *mem, uint n, qm_memory_type_ptr_t t,
                                          client_name_t cname)
{
    return locked_call<&P::alloc_struct_array_immovable>(mem, n, t, cname);
}
uint locked_object_size(qm_memory_t *mem, const void *obj)
{
    return locked_call<&P::object_size>(mem, obj);
}
qm_memory_type_ptr_t locked_object_type(const qm_memory_t *mem, const void *obj)
{
    return locked_call<&P::object_type>(mem, obj);
}
byte *locked_alloc_string(qm_memory_t *mem, uint n, client_name_t cname)
{
    return locked_call<&P::alloc_string>(mem, n, cname);
}
byte *locked_alloc_string_immovable(qm_memory_t *mem, uint n, client_name_t cname)
{
    return locked_call<&P::alloc_string_immovable>(mem, n, cname);
}
byte *locked_resize_string(qm_memory_t *mem, byte *data, uint old_n, uint new_n,
                           client_name_t cname)
{
    return locked_call<&P::resize_string>(mem, data, old_n, new_n, cname);
}
void locked_free_string(qm_memory_t *mem, byte *data, uint n, client_name_t cname)
{
    locked_call<&P::free_string>(mem, data, n, cname);
}
int locked_register_root(qm_memory_t *mem, qm_gc_root_t *root, qm_ptr_type_t ptype, void **pp,
                         client_name_t cname)
{
    return locked_call<&P::register_root>(mem, root, ptype, pp, cname);
}
void locked_unregister_root(qm_memory_t *mem, qm_gc_root_t *root, client_name_t cname)
{
    locked_call<&P::unregister_root>(mem, root, cname);
}
void locked_enable_free(qm_memory_t *mem, bool enable)
{
    locked_call<&P::enable_free>(mem, enable);
}

// The stable companion: this allocator when the target is its own stable
// memory, else a second locked allocator over the target's stable memory.
qm_memory_t *qm_locked_stable(qm_memory_t *mem)
{
    qm_memory_locked_t *lmem = locked_of(mem);
    // The companion is remembered after it is first made, so later calls return the same one.
    if (lmem->stable_memory == nullptr) {
        qx_monitor_enter(lmem->monitor);
        // Asking the target for its stable memory may make it allocate, so this is done inside the
        // monitor like other uses of the target.
        qm_memory_t *target_stable = qm_memory_stable(lmem->target);
        if (target_stable == lmem->target) {
            lmem->stable_memory = lmem;
        } else {
            // The record comes from the target's stable memory, which is also the companion's
            // target. That match lets qm_locked_free_all later give the record back to the
            // allocator it came from.
            void *p = qm_alloc_bytes_immovable(target_stable, sizeof(qm_memory_locked_t),
                                               "qm_locked_stable");
            if (p != nullptr) {
                auto *smem = new (p) qm_memory_locked_t();
                // The companion gets a monitor of its own from target_stable. If that fails, the
                // record is freed and stable_memory stays NULL, so the caller gets NULL and a
                // later call tries again.
                if (qm_memory_locked_init(smem, target_stable) != 0)
                    qm_free_object(target_stable, smem, "qm_locked_stable");
                else
                    lmem->stable_memory = smem;
            }
        }
        qx_monitor_leave(lmem->monitor);
    }
    return lmem->stable_memory;
}

// Takes the layer down in an order that matters: the companion first, then the monitor, then the
// record itself, as free_mask asks. The target allocator is not released.
void qm_locked_free_all(qm_memory_t *mem, uint free_mask, client_name_t cname)
{
    qm_memory_locked_t *lmem = locked_of(mem);
    // Kept in a local because the structures step clears lmem->target, and the last step still
    // needs it to free the record.
    qm_memory_t *target = lmem->target;
    // The companion can be this same allocator, and calling free_all on it then would recurse
    // without end.
    if (lmem->stable_memory != nullptr && lmem->stable_memory != mem)
        qm_free_all(lmem->stable_memory, free_mask, cname);
    // With this bit the companion's own call has freed its record, so the pointer to it must not
    // be kept.
    if (free_mask & FREE_ALL_ALLOCATOR)
        lmem->stable_memory = nullptr;
    if (free_mask & FREE_ALL_STRUCTURES) {
        qx_monitor_free(lmem->monitor);
        lmem->monitor = nullptr;
        lmem->target = nullptr;
    }
    // Hands the record back to the target, so this bit may be passed only for a record that was
    // allocated from that target. Nothing may touch lmem afterwards.
    if (free_mask & FREE_ALL_ALLOCATOR)
        qm_free_object(target, lmem, cname);
}

}  // namespace

// Entries are matched to the slots of qm_memory_procs by position. Several neighbours share a
// signature, such as alloc_struct and alloc_struct_immovable, so swapping them would still compile
// and send calls to the wrong slot.
const qm_memory_procs locked_procs = {
    locked_alloc_bytes_immovable,
    locked_resize_object,
    locked_free_object,
    qm_locked_stable,
    locked_status,
    qm_locked_free_all,
    locked_consolidate_free,
    locked_alloc_bytes,
    locked_alloc_struct,
    locked_alloc_struct_immovable,
    locked_alloc_byte_array,
    locked_alloc_byte_array_immovable,
    locked_alloc_struct_array,
    locked_alloc_struct_array_immovable,
    locked_object_size,
    locked_object_type,
    locked_alloc_string,
    locked_alloc_string_immovable,
    locked_resize_string,
    locked_free_string,
    locked_register_root,
    locked_unregister_root,
    locked_enable_free,
};

// Fills in a record that the caller has already allocated. The target must outlive it, since the
// calls and the monitor's storage depend on the target.
int qm_memory_locked_init(qm_memory_locked_t *lmem, qm_memory_t *target)
{
    lmem->stable_memory = nullptr;
    lmem->procs = locked_procs;
    // Copied once, so a library context given to the target later does not show up here.
    lmem->lib_ctx = target->lib_ctx;
    // Points back to this allocator and not to the target's counterpart, so users of non_gc_memory
    // still go through the monitor.
    lmem->non_gc_memory = lmem;
    lmem->target = target;
    // Allocated from the target directly, because going through lmem would mean entering the
    // monitor that does not exist yet. On failure the record has no monitor and must not be used
    // as an allocator.
    lmem->monitor = qx_monitor_alloc(target);
    if (lmem->monitor == nullptr)
        qm_return_error(qm_error_VMerror);
    return 0;
}

// Gives NULL once the structures have been freed, since that step clears the field.
qm_memory_t *qm_memory_locked_target(const qm_memory_locked_t *lmem) { return lmem->target; }

void qm_memory_locked_release(qm_memory_locked_t *lmem)
{
    // The allocator bit is left out, so the record is not freed and its storage remains the
    // caller's to dispose of.
    qm_free_all(lmem, FREE_ALL_STRUCTURES, "qm_memory_locked_release");
}
