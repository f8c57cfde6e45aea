// The heap allocator over malloc.
#include "base/memory_heap.h"

#include "base/lib_ctx.h"
#include "base/platform_threads.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Serves allocation requests from malloc, putting a header before each block that records its
// size, type and list links. Live blocks are kept twice: in a doubly linked list, so that they can
// all be released together, and in a hash set of header addresses, so that a free can check a
// pointer before reading its header. Allocating, resizing and freeing update list, set and byte
// counts together under one optional monitor. Callers reach these functions mostly through the
// procedure table copied into the allocator. Setup must create the allocator before its library
// context, and teardown releases the context before the blocks.
qm_malloc_memory_t *heap_of(qm_memory_t *mem) { return static_cast<qm_malloc_memory_t *>(mem); }

// The header lies directly before the body, so this holds only for pointers that body_of produced.
// It computes an address and reads nothing, which lets a free look up an unknown pointer first.
qm_malloc_block_t *block_of(const void *obj)
{
    return const_cast<qm_malloc_block_t *>(static_cast<const qm_malloc_block_t *>(obj) - 1);
}
byte *body_of(qm_malloc_block_t *bp) { return reinterpret_cast<byte *>(bp + 1); }

// The monitor guard: nothing when the allocator has no monitor.
struct heap_lock {
    // Copied at construction, so the guard leaves the same monitor it entered.
    qx_monitor *mon;
    // Makes enter and leave harmless to repeat: code may leave early and the destructor will not
    // leave a second time.
    bool held = false;
    explicit heap_lock(qm_malloc_memory_t *mmem) : mon(mmem->monitor) { enter(); }
    void enter()
    {
        if (mon && !held)
            qx_monitor_enter(mon);
        held = true;
    }
    void leave()
    {
        if (mon && held)
            qx_monitor_leave(mon);
        held = false;
    }
    ~heap_lock() { leave(); }
    heap_lock(const heap_lock &) = delete;
    heap_lock &operator=(const heap_lock &) = delete;
};

// Whether `size` more bytes (with a header when `with_header`) stay within the limit.
bool heap_fits(const qm_malloc_memory_t *mmem, unsigned long size, bool with_header)
{
    // The sums are arranged as subtractions from the limit so that adding to `used` cannot
    // overflow. Without a header, limit 1000 and used 900 accept a size of 100 (900 >= 900) and
    // refuse 101 (899 < 900).
    long header = with_header ? qm_heap_header_size : 0;
    if (long(size) > mmem->limit - header)
        return false;
    return mmem->limit - (long(size) + header) >= mmem->used;
}

// A negative delta, from a shrinking resize, lowers `used` but leaves the peak in max_used as it
// was.
void heap_note_use(qm_malloc_memory_t *mmem, long delta)
{
    mmem->used += delta;
    if (mmem->used > mmem->max_used)
        mmem->max_used = mmem->used;
}

// ---- The live-block set ----------------------------------------------------------

// Blocks of one page take neighbouring slots in the order of their addresses
// (the page picks where its run starts), so that blocks allocated one after
// another are recorded in the same few cache lines; pages are spread apart.
unsigned long live_hash(const qm_malloc_block_t *bp, unsigned long mask)
{
    // Dropping 4 bits gives 16-byte units, 256 of them to a 4096-byte page. Headers at 0x5000 and
    // 0x5030 share page 5 and have offsets 0 and 3, so their home slots lie three apart, modulo
    // the table size.
    const uint64_t units = uint64_t(reinterpret_cast<uintptr_t>(bp)) >> 4;
    const uint64_t page = ((units >> 8) * 0x9e3779b97f4a7c15ULL) >> 32;
    return (unsigned long)(page + (units & 255)) & mask;
}

// The slot holding bp, or the empty slot where it would go.
unsigned long live_find(const qm_malloc_live_set_t &set, const qm_malloc_block_t *bp)
{
    // Linear probing, ended by an empty slot. The table must exist and have a null slot, or the
    // loop would not end; live_reserve ensures this by keeping at least half the slots empty.
    unsigned long i = live_hash(bp, set.mask);
    while (set.slots[i] != nullptr && set.slots[i] != bp)
        i = (i + 1) & set.mask;
    return i;
}

bool live_contains(const qm_malloc_live_set_t &set, const qm_malloc_block_t *bp)
{
    // A mask of 0 means that no table exists yet, so there are no slots to probe.
    return set.mask != 0 && set.slots[live_find(set, bp)] == bp;
}

// Tables of 2 MB and more are mapped apart, aligned so that the system can
// back them with huge pages: a free's look-up then misses no address
// translation however many blocks there are.
constexpr size_t live_mapped_bytes = size_t(2) << 20;

// Returns zeroed slots by either route, since a null pointer marks an empty slot. The caller must
// keep the capacity: live_slots_free needs it to choose between free and munmap.
qm_malloc_block_t **live_slots_alloc(unsigned long capacity)
{
    const size_t bytes = capacity * sizeof(qm_malloc_block_t *);
    if (bytes < live_mapped_bytes)
        return static_cast<qm_malloc_block_t **>(
            std::calloc(capacity, sizeof(qm_malloc_block_t *)));
    // The extra 2 MB guarantees an aligned start somewhere in the mapping. For a 2 MB table mapped
    // at 3 MB, the span is 3 to 7 MB, the base becomes 4 MB, and the ends 3 to 4 and 6 to 7 MB are
    // unmapped.
    const size_t span = bytes + live_mapped_bytes;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(m);
    const uintptr_t base = (at + live_mapped_bytes - 1) & ~uintptr_t(live_mapped_bytes - 1);
    if (base > at)
        munmap(m, base - at);
    if (at + span > base + bytes)
        munmap(reinterpret_cast<void *>(base + bytes), at + span - (base + bytes));
#ifdef MADV_HUGEPAGE
    // Only a hint: the result is ignored because the table works with ordinary pages too.
    madvise(reinterpret_cast<void *>(base), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<qm_malloc_block_t **>(base);
}

void live_slots_free(qm_malloc_block_t **slots, unsigned long capacity)
{
    if (slots == nullptr)
        return;
    // Must repeat the size test of live_slots_alloc exactly. The trimmed mapping is just `bytes`
    // long, so nothing else remains to unmap.
    const size_t bytes = capacity * sizeof(qm_malloc_block_t *);
    if (bytes < live_mapped_bytes)
        std::free(slots);
    else
        munmap(static_cast<void *>(slots), bytes);
}

// Makes room for one more block; false when the table cannot grow.
bool live_reserve(qm_malloc_live_set_t &set)
{
    // Keeps the table at most half full. With 64 slots the 32nd block still fits (64 <= 64), while
    // the 33rd (66 > 64) doubles the table to 128.
    if (set.mask != 0 && (set.count + 1) * 2 <= set.mask + 1)
        return true;
    // The capacity stays a power of two, so that `& mask` can stand for the modulo.
    unsigned long capacity = set.mask == 0 ? 64 : (set.mask + 1) * 2;
    if (capacity > ULONG_MAX / sizeof(qm_malloc_block_t *) || capacity == 0)
        return false;
    qm_malloc_block_t **slots = live_slots_alloc(capacity);
    if (slots == nullptr)
        return false;
    qm_malloc_live_set_t grown{slots, capacity - 1, set.count};
    // Entries are placed afresh because their home slots depend on the mask. The old table is
    // released only afterwards, so a failed growth leaves the set unchanged.
    for (unsigned long i = 0; set.mask != 0 && i <= set.mask; ++i)
        if (set.slots[i] != nullptr)
            grown.slots[live_find(grown, set.slots[i])] = set.slots[i];
    live_slots_free(set.slots, set.mask + 1);
    set = grown;
    return true;
}

// Adds bp; room must have been reserved.
void live_insert(qm_malloc_live_set_t &set, qm_malloc_block_t *bp)
{
    set.slots[live_find(set, bp)] = bp;
    ++set.count;
}

// Removes bp, shifting later entries of its probe run back so that no
// tombstones are needed.
void live_remove(qm_malloc_live_set_t &set, const qm_malloc_block_t *bp)
{
    // Example with 64 slots: A and B have home 62 and sit in 62 and 63, C has home 63 and sits in
    // 0. Removing A moves B to 62, then C to 63, and slot 0 ends up empty. Merely clearing A's
    // slot would end later searches for B at 62, and B would seem not to be live.
    unsigned long hole = live_find(set, bp);
    if (set.slots[hole] != bp)
        return;
    set.slots[hole] = nullptr;
    --set.count;
    for (unsigned long i = (hole + 1) & set.mask; set.slots[i] != nullptr; i = (i + 1) & set.mask) {
        unsigned long home = live_hash(set.slots[i], set.mask);
        // Move the entry into the hole when its home does not lie in (hole, i].
        bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (!stays) {
            set.slots[hole] = set.slots[i];
            set.slots[i] = nullptr;
            hole = i;
        }
    }
}

// Leaves the set in its initial empty state, so a second call does nothing and a later
// live_reserve can start again.
void live_release(qm_malloc_live_set_t &set)
{
    live_slots_free(set.slots, set.mask == 0 ? 0 : set.mask + 1);
    set = {nullptr, 0, 0};
}

// The caller holds the monitor, if there is one. The links of bp itself are left alone, as the
// block is about to be freed.
void heap_unlink(qm_malloc_memory_t *mmem, qm_malloc_block_t *bp)
{
    if (bp->prev)
        bp->prev->next = bp->next;
    else
        mmem->allocated = bp->next;
    if (bp->next)
        bp->next->prev = bp->prev;
}

// Allocates a block and types it, all under the monitor.
byte *heap_alloc(qm_memory_t *mem, unsigned long size, qm_memory_type_ptr_t type,
                 client_name_t cname)
{
    qm_malloc_memory_t *mmem = heap_of(mem);
    // The header stores the size as a uint, so a larger request could not be recorded.
    if (size > UINT_MAX)
        return nullptr;
    heap_lock lock(mmem);
    // Room in the set is secured before malloc, so nothing can fail once the block exists. The
    // table's own memory is not counted in `used`.
    if (!heap_fits(mmem, size, true) || !live_reserve(mmem->live))
        return nullptr;
    auto *bp =
        static_cast<qm_malloc_block_t *>(std::malloc(size_t(size) + sizeof(qm_malloc_block_t)));
    if (bp == nullptr)
        return nullptr;
    live_insert(mmem->live, bp);
    // New blocks go to the head of the list, which needs no search; a null prev is what marks the
    // head for heap_unlink.
    bp->next = mmem->allocated;
    bp->prev = nullptr;
    if (mmem->allocated)
        mmem->allocated->prev = bp;
    mmem->allocated = bp;
    bp->size = uint(size);
    bp->type = type;
    bp->cname = cname;
    heap_note_use(mmem, long(size) + qm_heap_header_size);
    return body_of(bp);
}

qm_memory_t *qm_heap_stable(qm_memory_t *mem) { return mem; }

void *qm_heap_alloc_struct(qm_memory_t *mem, qm_memory_type_ptr_t pstype, client_name_t cname)
{
    return heap_alloc(mem, pstype->ssize, pstype, cname);
}

byte *qm_heap_alloc_byte_array(qm_memory_t *mem, uint num_elements, uint elt_size,
                               client_name_t cname)
{
    // The product is formed in unsigned long, so with 64 bits 65536 x 65536 gives 4294967296 and
    // heap_alloc refuses it instead of seeing a wrapped 0. The block is typed st_bytes, so a later
    // resize counts in units of that type, not in elements.
    return heap_alloc(mem, (unsigned long)num_elements * elt_size, &st_bytes, cname);
}

void *qm_heap_alloc_struct_array(qm_memory_t *mem, uint num_elements, qm_memory_type_ptr_t pstype,
                                 client_name_t cname)
{
    // The header records the type of one element. The element count is not kept, and a free calls
    // the type's finalizer once, with the start of the array.
    return heap_alloc(mem, (unsigned long)num_elements * pstype->ssize, pstype, cname);
}

uint qm_heap_object_size(qm_memory_t *, const void *obj) { return block_of(obj)->size; }

qm_memory_type_ptr_t qm_heap_object_type(const qm_memory_t *, const void *obj)
{
    return block_of(obj)->type;
}

byte *qm_heap_alloc_string(qm_memory_t *mem, uint nbytes, client_name_t cname)
{
    return qm_heap_alloc_bytes(mem, nbytes, cname);
}

// The old length is ignored because the header holds the size. A block of another type is reported
// but still resized, in units of its own type.
byte *qm_heap_resize_string(qm_memory_t *mem, byte *data, uint, uint new_num, client_name_t cname)
{
    if (block_of(data)->type != &st_bytes)
        qm_lprintf(mem, "%s: resizing non-string%s!\n", cname, qm_debug_address(data).text);
    return static_cast<byte *>(qm_heap_resize_object(mem, data, new_num, cname));
}

void qm_heap_free_string(qm_memory_t *mem, byte *data, uint, client_name_t cname)
{
    qm_heap_free_object(mem, data, cname);
}

// Roots are accepted and forgotten: blocks here are released only by explicit calls, never by
// tracing.
int qm_heap_register_root(qm_memory_t *, qm_gc_root_t *, qm_ptr_type_t, void **, client_name_t)
{
    return 0;
}

void qm_heap_unregister_root(qm_memory_t *, qm_gc_root_t *, client_name_t) {}

// Changes only this allocator's own copy of the table. Direct calls to qm_heap_free_object still
// free while freeing is disabled.
void qm_heap_enable_free(qm_memory_t *mem, bool enable)
{
    if (enable) {
        mem->procs.free_object = qm_heap_free_object;
        mem->procs.free_string = qm_heap_free_string;
    } else {
        mem->procs.free_object = qm_ignore_free_object;
        mem->procs.free_string = qm_ignore_free_string;
    }
}

}  // namespace

byte *qm_heap_alloc_bytes(qm_memory_t *mem, uint size, client_name_t cname)
{
    return heap_alloc(mem, size, &st_bytes, cname);
}

// The count is in elements of the block's recorded type, and obj must be a live block of this
// heap, as its header is read at once. On failure the result is null and the old block stays valid
// and linked. The body may move, so callers must use the returned pointer.
void *qm_heap_resize_object(qm_memory_t *mem, void *obj, uint new_num_elements, client_name_t cname)
{
    qm_malloc_memory_t *mmem = heap_of(mem);
    qm_malloc_block_t *bp = block_of(obj);
    unsigned long new_size = (unsigned long)new_num_elements * bp->type->ssize;
    uint old_size = bp->size;
    (void)cname;
    if (new_size == old_size)
        return obj;
    if (new_size > UINT_MAX)
        return nullptr;
    heap_lock lock(mmem);
    // Growth counts against the limit like a new allocation of the difference.
    if (new_size > old_size && (long(new_size) > mmem->limit - qm_heap_header_size ||
                                !heap_fits(mmem, new_size - old_size, false)))
        return nullptr;
    // Done under the monitor: if the block moves, its neighbours in the list and the live set hold
    // the old address until the repairs below.
    auto *np = static_cast<qm_malloc_block_t *>(
        std::realloc(static_cast<void *>(bp), size_t(new_size) + sizeof(qm_malloc_block_t)));
    if (np == nullptr)
        return nullptr;
    if (np != bp) {
        // The count stays the same: no room is needed.
        live_remove(mmem->live, bp);
        live_insert(mmem->live, np);
    }
    // realloc copied the header, so np's own links are right; only the pointers towards it need
    // renewing.
    if (np->prev)
        np->prev->next = np;
    else
        mmem->allocated = np;
    if (np->next)
        np->next->prev = np;
    np->size = uint(new_size);
    heap_note_use(mmem, long(new_size) - long(old_size));
    return body_of(np);
}

void qm_heap_free_object(qm_memory_t *mem, void *obj, client_name_t cname)
{
    if (obj == nullptr)
        return;
    qm_malloc_memory_t *mmem = heap_of(mem);
    qm_malloc_block_t *bp = block_of(obj);
    // The block must be ours before its header is trusted: a block freed twice
    // or taken from another allocator is reported and left alone.
    heap_lock lock(mmem);
    if (!live_contains(mmem->live, bp)) {
        // Left before reporting, so the message is printed without holding the monitor.
        lock.leave();
        qm_lprintf(mem, "%s: free%s not found!\n", cname, qm_debug_address(obj).text);
        return;
    }
    struct_finalize_proc_t finalize = bp->type->finalize;
    if (finalize) {
        // The finalizer runs without the monitor, so it can itself allocate or free other blocks
        // here. The block is still listed and its body intact at this point.
        lock.leave();
        finalize(obj);
        lock.enter();
    }
    heap_unlink(mmem, bp);
    live_remove(mmem->live, bp);
    mmem->used -= long(bp->size) + qm_heap_header_size;
    lock.leave();
    // By now neither the list nor the set refers to the block, so the monitor is not needed.
    std::free(bp);
}

void qm_heap_status(qm_memory_t *mem, qm_memory_status_t *pstat)
{
    // Probe the system for free memory with up to 20 blocks of 64,000 bytes.
    constexpr int max_probes = 20;
    constexpr size_t probe_size = 64000;
    void *probes[max_probes];
    int n = 0;
    // Counts the probes that succeed, stopping at the first failure. With 5,000 bytes used and all
    // 20 obtained, `allocated` is reported as 1,285,000.
    while (n < max_probes && (probes[n] = std::malloc(probe_size)) != nullptr)
        ++n;
    for (int i = n; i-- > 0;)
        std::free(probes[i]);
    const qm_malloc_memory_t *mmem = heap_of(mem);
    pstat->allocated = (unsigned long)mmem->used + probe_size * (unsigned long)n;
    pstat->used = (unsigned long)mmem->used;
    pstat->is_thread_safe = true;
}

void qm_heap_free_all(qm_memory_t *mem, uint free_mask, client_name_t)
{
    qm_malloc_memory_t *mmem = heap_of(mem);
    // The allocator is no longer shared: no locking from here on.
    qx_monitor *mon = mmem->monitor;
    // Cleared before the monitor is freed, so that any call into this heap from then on takes no
    // lock.
    mmem->monitor = nullptr;
    if (mon)
        qx_monitor_free(mon);
    if (free_mask & FREE_ALL_DATA) {
        // Must come before the sweep, while the blocks that the context may use still exist.
        qm_lib_ctx_release(mmem);
        if (mmem->lib_ctx != nullptr && mmem->lib_ctx->memory == mmem)
            mmem->lib_ctx = nullptr;  // the context was one of the blocks
        qm_malloc_block_t *bp = mmem->allocated;
        while (bp != nullptr) {
            // The link is read before the block holding it is freed. This sweep runs no
            // finalizers.
            qm_malloc_block_t *next = bp->next;
            std::free(bp);
            bp = next;
        }
        mmem->allocated = nullptr;
        live_release(mmem->live);
    }
    if (free_mask & FREE_ALL_ALLOCATOR) {
        live_release(mmem->live);
        // The allocator record came straight from malloc and is not in the block list, so it is
        // freed separately and last.
        std::free(mmem);
    }
}

// The entries are positional and must follow the member order of qm_memory_procs. Movable and
// immovable requests share functions because a block changes address only when it is resized.
const qm_memory_procs qm_malloc_memory_procs = {
    qm_heap_alloc_bytes,  // alloc_bytes_immovable
    qm_heap_resize_object,
    qm_heap_free_object,
    qm_heap_stable,
    qm_heap_status,
    qm_heap_free_all,
    qm_ignore_consolidate_free,
    qm_heap_alloc_bytes,
    qm_heap_alloc_struct,
    qm_heap_alloc_struct,  // alloc_struct_immovable
    qm_heap_alloc_byte_array,
    qm_heap_alloc_byte_array,  // alloc_byte_array_immovable
    qm_heap_alloc_struct_array,
    qm_heap_alloc_struct_array,  // alloc_struct_array_immovable
    qm_heap_object_size,
    qm_heap_object_type,
    qm_heap_alloc_string,
    qm_heap_alloc_string,  // alloc_string_immovable
    qm_heap_resize_string,
    qm_heap_free_string,
    qm_heap_register_root,
    qm_heap_unregister_root,
    qm_heap_enable_free,
};

qm_malloc_memory_t *qm_malloc_memory_init()
{
    auto *mmem = static_cast<qm_malloc_memory_t *>(std::malloc(sizeof(qm_malloc_memory_t)));
    if (mmem == nullptr)
        return nullptr;
    // malloc returns raw storage, so the object is constructed in place before its fields are set.
    new (mmem) qm_malloc_memory_t();
    mmem->stable_memory = nullptr;
    mmem->procs = qm_malloc_memory_procs;
    mmem->lib_ctx = nullptr;
    mmem->non_gc_memory = mmem;
    mmem->allocated = nullptr;
    mmem->limit = 2147483647L;
    mmem->used = 0;
    mmem->max_used = 0;
    mmem->monitor = nullptr;
    mmem->live = {nullptr, 0, 0};
    // The monitor field is still null during this call, so allocations it makes from mmem go
    // through unlocked.
    mmem->monitor = qx_monitor_alloc(mmem);
    return mmem;
}

qm_malloc_memory_t *qm_malloc_init()
{
    qm_malloc_memory_t *mmem = qm_malloc_memory_init();
    if (mmem == nullptr)
        return nullptr;
    if (qm_lib_ctx_init(mmem) != 0) {
        // Called directly with everything to free, so the blocks, the monitor and the allocator
        // itself are released before null is returned.
        qm_heap_free_all(mmem, FREE_ALL_EVERYTHING, "qm_malloc_init");
        return nullptr;
    }
    mmem->stable_memory = mmem;
    return mmem;
}

// Accepts null. Afterwards the allocator and all blocks taken from it are gone.
void qm_malloc_release(qm_malloc_memory_t *mem)
{
    if (mem != nullptr)
        qm_free_all(mem, FREE_ALL_EVERYTHING, "qm_malloc_memory_release");
}

// No wrapper object is made: the wrapped allocator is the contents itself, which is why the two
// functions below return their argument.
int qm_malloc_wrap(qm_memory_t **wrapped, qm_malloc_memory_t *contents)
{
    *wrapped = contents;
    return 0;
}

qm_malloc_memory_t *qm_malloc_wrapped_contents(qm_malloc_memory_t *wrapped) { return wrapped; }
qm_malloc_memory_t *qm_malloc_unwrap(qm_malloc_memory_t *wrapped) { return wrapped; }
