// The ICC link cache. One monitor guards the list, the counts and every
// link's fields; transforms are built outside it, and no thread waits on a
// semaphore while it holds the monitor. Links in use stand before unused
// ones; a released link goes just behind the last one in use, so the link
// evicted from a full cache is the one released most recently.
#include "color/icc_link.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/platform_threads.h"

namespace {

const qm_memory_struct_type_t st_icc_linkcache =
    qm_st_simple(sizeof(qmiccmanage_linkcache), "qmiccmanage_linkcache");

// Walks by the address of each next pointer, so removing the head needs no special case. A link
// that is not on the list leaves everything as it was. The monitor must be held once the cache is
// shared, and num_links is left to the caller.
void unlink_from_list(qmiccmanage_linkcache *cache, qmiccmanage_link *link)
{
    for (qmiccmanage_link **pp = &cache->head; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == link) {
            *pp = link->next;
            link->next = nullptr;
            return;
        }
}

// The link must already be off the list and have no remaining user, since its semaphore goes with
// it.
void free_link(qmiccmanage_link *link, qm_memory_t *mem)
{
    qmcms_release_link(link->link_handle);
    qx_semaphore_free(link->wait);
    qm_free_object(mem, link, "qmicc_link_free");
}

// Wakes every thread waiting on the link; under the monitor.
void wake_waiters(qmiccmanage_link *link)
{
    // One signal goes out per counted waiter. A waiter that has left the monitor but not yet
    // reached its wait still finds its signal, because the semaphore keeps it. The count ends at
    // 0, ready for later waiters.
    for (; link->num_waiting > 0; --link->num_waiting)
        qx_semaphore_signal(link->wait);
}

// Makes sure a profile has its handle, from its bytes.
bool ensure_handle(qmicc_profile *p)
{
    if (p->profile_handle == nullptr && p->buffer != nullptr)
        p->profile_handle = qmicc_get_profile_handle_buffer(p->memory, p->buffer, p->s.buffer_size);
    // A profile of a banded page has its bytes in the band files.
    if (p->profile_handle == nullptr && p->buffer == nullptr && p->dev != nullptr)
        p->profile_handle = qmicc_get_profile_handle_clist(p, p->memory);
    return p->profile_handle != nullptr;
}

}  // namespace

// Folds the three keys in one after another, so swapping source and destination gives a different
// hash. A zero key still counts: mix(0, 0) yields the added constant, not 0. Unsigned arithmetic
// wraps by definition. Collisions do no harm, as find_locked also compares the three keys
// themselves.
std::uint64_t qmicc_link_hash(std::uint64_t src, std::uint64_t des, std::uint64_t rend)
{
    auto mix = [](std::uint64_t h, std::uint64_t v) {
        v *= 0x9e3779b97f4a7c15ull;
        v ^= v >> 29;
        return (h ^ v) * 0xbf58476d1ce4e5b9ull + 0x94d049bb133111ebull;
    };
    return mix(mix(mix(0, src), des), rend);
}

qmicc_link_cache *qmicc_cache_new(qm_memory_t *memory)
{
    qm_memory_t *stable = qm_memory_stable(memory);
    auto *c =
        qm_alloc_struct_t<qmiccmanage_linkcache>(stable, &st_icc_linkcache, "qmicc_cache_new");
    if (c == nullptr)
        return nullptr;
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    // Links, monitor and semaphores come from the non-GC memory, while the cache structure itself
    // lives in stable memory; each must be freed through its own allocator.
    c->memory = nongc(stable);
    c->lock = qx_monitor_alloc(c->memory);
    c->full_wait = qx_semaphore_alloc(c->memory);
    if (c->lock == nullptr || c->full_wait == nullptr) {
        qx_monitor_free(c->lock);
        qx_semaphore_free(c->full_wait);
        qm_free_object(stable, c, "qmicc_cache_new");
        return nullptr;
    }
    // The cache starts with one reference, and rc_qmicc_link_cache_free is registered as its
    // destructor. The pointer is passed as the base type, which the destructor relies on when it
    // casts back.
    rc_init_free(static_cast<qmicc_link_cache *>(c), stable, 1, rc_qmicc_link_cache_free);
    return c;
}

void rc_qmicc_link_cache_free(qm_memory_t *mem, void *obj, client_name_t cname)
{
    // The object was registered as a base pointer, so the cast from void goes to the base first
    // and only then down to the full type.
    auto *c = static_cast<qmiccmanage_linkcache *>(static_cast<qmicc_link_cache *>(obj));
    // Links are freed whatever their reference count and without entering the monitor, so no
    // thread may still hold a link or use the cache by now.
    while (c->head != nullptr) {
        qmiccmanage_link *link = c->head;
        qmicc_remove_link(link, c->memory);
        c->num_links--;
    }
    qx_monitor_free(c->lock);
    qx_semaphore_free(c->full_wait);
    qm_free_object(mem, c, cname);
}

// Takes the link off its cache's list and frees it. The count of links is not changed here: both
// callers in this file subtract 1 from num_links themselves.
void qmicc_remove_link(qmiccmanage_link *link, qm_memory_t *memory)
{
    if (link->icc_link_cache != nullptr)
        unlink_from_list(link->icc_link_cache, link);
    free_link(link, memory);
}

// Gives the hash that identifies a profile in link keys. Without a profile the device's own one
// stands in; with neither the hash is 0.
void qmicc_get_cspace_hash(qx_device *dev, qmicc_profile *profile, std::uint64_t *hash)
{
    if (profile == nullptr) {
        profile = dev && dev->device_icc_profile ? qmicc_prof(dev->device_icc_profile) : nullptr;
        if (profile == nullptr) {
            *hash = 0;
            return;
        }
    }
    qmicc_profile_ensure_hash(profile);
    *hash = profile->s.hashcode;
}

namespace {

// The hit under the monitor (one more reference, moved to the head), or none.
qmiccmanage_link *find_locked(qmiccmanage_linkcache *cache, std::uint64_t hashcode, bool proof,
                              std::uint64_t src, std::uint64_t des, std::uint64_t rend)
{
    for (qmiccmanage_link *l = cache->head; l != nullptr; l = l->next) {
        if (l->hashcode != hashcode || l->includes_softproof != (int)proof || l->src_hash != src ||
            l->des_hash != des || l->rend_hash != rend || l->failed)
            continue;
        // Moving a hit to the head keeps links in use ahead of unused ones, even when the hit had
        // a count of 0.
        if (cache->head != l) {
            unlink_from_list(cache, l);
            l->next = cache->head;
            cache->head = l;
        }
        l->ref_count++;
        return l;
    }
    return nullptr;
}

// Waits, with the monitor held on entry and exit, until the link is built
// or has failed; on failure the caller's reference is given back and none
// returned.
qmiccmanage_link *await_locked(qmiccmanage_linkcache *cache, qmiccmanage_link *l, bool *free_it)
{
    *free_it = false;
    // The reference taken by find_locked keeps the link from being evicted while the monitor is
    // released. The state is tested again after each wake, since it may only be read under the
    // monitor.
    while (!l->valid && !l->failed) {
        l->num_waiting++;
        qx_monitor_leave(cache->lock);
        qx_semaphore_wait(l->wait);
        qx_monitor_enter(cache->lock);
    }
    if (l->failed) {
        *free_it = --l->ref_count == 0;
        return nullptr;
    }
    return l;
}

}  // namespace

// May block while another thread builds the link. A returned link carries a reference that the
// caller gives back with qmicc_release_link. None means either no match or a build that failed
// during the wait.
qmiccmanage_link *qmicc_findcachelink(std::uint64_t hashcode, qmiccmanage_linkcache *cache,
                                      bool includes_proof, std::uint64_t src, std::uint64_t des,
                                      std::uint64_t rend)
{
    qx_monitor_enter(cache->lock);
    qmiccmanage_link *l = find_locked(cache, hashcode, includes_proof, src, des, rend);
    bool free_it = false;
    if (l != nullptr) {
        qmiccmanage_link *hit = await_locked(cache, l, &free_it);
        qx_monitor_leave(cache->lock);
        // A failed link has already left the list, so once the last reference is gone no other
        // thread can reach it and it can be freed outside the monitor.
        if (free_it)
            free_link(l, cache->memory);
        return hit;
    }
    qx_monitor_leave(cache->lock);
    return nullptr;
}

qmiccmanage_link *qmicc_get_link_cache(qmiccmanage_linkcache *cache, qmicc_profile *src,
                                       qmicc_profile *des, const qmicc_rendering_param *rp,
                                       bool include_softproof)
{
    if (cache == nullptr || src == nullptr || des == nullptr || rp == nullptr)
        return nullptr;
    std::uint64_t s = 0, d = 0;
    qmicc_get_cspace_hash(nullptr, src, &s);
    qmicc_get_cspace_hash(nullptr, des, &d);
    // Packs the parameters into one key: intent 1, cmm 2 and object type 3 give 256 + 2 + 196608 =
    // 196866. The fields stay distinct while intent and cmm are below 256. The soft proof flag is
    // not part of it and is compared separately.
    const std::uint64_t r = (std::uint64_t)(std::uint32_t)(rp->rendering_intent * 256 + rp->cmm +
                                                           rp->object_type * 65536);
    const std::uint64_t h = qmicc_link_hash(s, d, r);
    if (qmiccmanage_link *hit = qmicc_findcachelink(h, cache, include_softproof, s, d, r))
        return hit;

    qx_monitor_enter(cache->lock);
    // Each pass searches again before checking for room, because the monitor is released during a
    // wait and the list may have changed, or another thread may have taken the free place.
    for (;;) {
        // Another thread may have made the link while this one waited.
        if (qmiccmanage_link *l = find_locked(cache, h, include_softproof, s, d, r)) {
            bool free_it = false;
            qmiccmanage_link *hit = await_locked(cache, l, &free_it);
            qx_monitor_leave(cache->lock);
            if (free_it)
                free_link(l, cache->memory);
            return hit;
        }
        if (cache->num_links < QMICC_LINK_CACHE_MAX)
            break;
        qmiccmanage_link *unused = cache->head;
        while (unused != nullptr && unused->ref_count != 0)
            unused = unused->next;
        // Evicting one link brings the count below the limit, so the next pass leaves the loop.
        if (unused != nullptr) {
            unused->ref_count = 1;
            qmicc_remove_link(unused, cache->memory);
            cache->num_links--;
            continue;
        }
        cache->num_waiting++;
        qx_monitor_leave(cache->lock);
        qx_semaphore_wait(cache->full_wait);
        qx_monitor_enter(cache->lock);
    }
    auto *link = static_cast<qmiccmanage_link *>(static_cast<void *>(
        qm_alloc_bytes_immovable(cache->memory, sizeof(qmiccmanage_link), "qmicc_alloc_link")));
    qx_semaphore *wait = link ? qx_semaphore_alloc(cache->memory) : nullptr;
    // Covers both failures, since the semaphore is only requested once the link has been
    // allocated.
    if (wait == nullptr) {
        if (link != nullptr)
            qm_free_object(cache->memory, link, "qmicc_alloc_link");
        qx_monitor_leave(cache->lock);
        return nullptr;
    }
    std::memset(static_cast<void *>(link), 0, sizeof *link);
    link->wait = wait;
    link->hashcode = h;
    link->src_hash = s;
    link->des_hash = d;
    link->rend_hash = r;
    link->includes_softproof = include_softproof;
    link->icc_link_cache = cache;
    link->ref_count = 1;
    // The link is listed before it is built, with valid still 0, so a second request for the same
    // keys waits for it instead of building a duplicate. It already counts towards the limit.
    link->next = cache->head;
    cache->head = link;
    cache->num_links++;
    qx_monitor_leave(cache->lock);

    // Built outside the monitor; others asking for it wait on its semaphore.
    // An identity link is never applied: its transforms wait for a first
    // use that does not come.
    qmcms_link_t handle = nullptr;
    if (ensure_handle(src) && ensure_handle(des))
        handle = s == d ? qmcms_get_link_unchecked(src->profile_handle, des->profile_handle, rp)
                        : qmcms_get_link(src->profile_handle, des->profile_handle, rp);

    qx_monitor_enter(cache->lock);
    if (handle == nullptr) {
        // The half-built link leaves the cache; its waiters see the failure.
        unlink_from_list(cache, link);
        cache->num_links--;
        link->failed = 1;
        wake_waiters(link);
        // The builder drops its own reference; whoever drops the last one frees the link. With two
        // waiters the count goes from 3 to 2 here, then to 1 and 0, and the second waiter frees
        // it.
        const bool free_it = --link->ref_count == 0;
        // A place has become free, so threads waiting for room are woken to try again.
        for (; cache->num_waiting > 0; --cache->num_waiting)
            qx_semaphore_signal(cache->full_wait);
        qx_monitor_leave(cache->lock);
        if (free_it)
            free_link(link, cache->memory);
        return nullptr;
    }
    // The handle and identity flag are set before valid, all under the monitor, so a waiter that
    // sees valid set also sees them.
    link->link_handle = handle;
    link->is_identity = s == d;
    link->valid = 1;
    wake_waiters(link);
    qx_monitor_leave(cache->lock);
    return link;
}

qmiccmanage_link *qmicc_get_link_profile(const qm_imager_state *pis, qx_device *,
                                         qmicc_profile *src, qmicc_profile *des,
                                         const qmicc_rendering_param *rp, qm_memory_t *,
                                         bool include_softproof)
{
    if (pis == nullptr || pis->icc_link_cache == nullptr)
        return nullptr;
    return qmicc_get_link_cache(qmicc_linkcache(pis->icc_link_cache), src, des, rp,
                                include_softproof);
}

qmiccmanage_link *qmicc_get_link(const qm_imager_state *pis, qx_device *dev, qm_color_space *input,
                                 qm_color_space *output, const qmicc_rendering_param *rp,
                                 qm_memory_t *memory, bool include_softproof)
{
    if (pis == nullptr || input == nullptr)
        return nullptr;
    // The space's own profile comes first, otherwise one is obtained through the ICC manager. An
    // output space has no such fallback: without a profile no link is made.
    qmicc_profile *src = input->cmm_icc_profile_data
                             ? qmicc_prof(input->cmm_icc_profile_data)
                             : qmicc_get_qmcs_profile(input, pis->icc_manager);
    qmicc_profile *des = nullptr;
    if (output != nullptr) {
        des = output->cmm_icc_profile_data ? qmicc_prof(output->cmm_icc_profile_data) : nullptr;
    } else if (dev != nullptr) {
        if (dev->device_icc_profile == nullptr)
            qmicc_init_device_profile_pis(pis, dev);
        des = dev->device_icc_profile ? qmicc_prof(dev->device_icc_profile) : nullptr;
    }
    return qmicc_get_link_profile(pis, dev, src, des, rp, memory, include_softproof);
}

// Gives back one reference. At 0 the link stays cached for reuse but becomes open to eviction. The
// pointer must not be used after this call.
void qmicc_release_link(qmiccmanage_link *link)
{
    if (link == nullptr)
        return;
    qmiccmanage_linkcache *cache = link->icc_link_cache;
    qx_monitor_enter(cache->lock);
    if (--link->ref_count == 0) {
        unlink_from_list(cache, link);
        // Keeps links in use in front. With counts A 1, B 2, C 0, releasing A gives the order B,
        // A, C.
        qmiccmanage_link **pp = &cache->head;
        while (*pp != nullptr && (*pp)->ref_count > 0)
            pp = &(*pp)->next;
        link->next = *pp;
        *pp = link;
        // All waiters are woken although only one link became evictable; those that find no room
        // wait again.
        for (; cache->num_waiting > 0; --cache->num_waiting)
            qx_semaphore_signal(cache->full_wait);
    }
    qx_monitor_leave(cache->lock);
}
