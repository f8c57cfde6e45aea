// The ICC link cache: ready transforms between two profiles, shared by
// reference count and safe across threads (the render threads of a band
// reader share its cache). A thread asking for a link another is building
// waits for it; with every slot in use it waits for a release.
#pragma once

#include <cstdint>

#include "color/icc_profile.h"

struct qx_monitor;
struct qx_semaphore;

struct qmiccmanage_linkcache;

struct qmiccmanage_link {
    qmcms_link_t link_handle;
    std::uint64_t hashcode;  // of source, destination and rendering (order matters)
    std::uint64_t src_hash;
    std::uint64_t des_hash;
    std::uint64_t rend_hash;
    qmiccmanage_linkcache *icc_link_cache;
    int ref_count;  // 0: unused and evictable
    qmiccmanage_link *next;
    qx_semaphore *wait;  // waiters for the build
    int num_waiting;
    int includes_softproof;
    int is_identity;
    int valid;   // the transform is built
    int failed;  // the build failed; the link is leaving
};

inline constexpr int QMICC_LINK_CACHE_MAX = 50;

struct qmiccmanage_linkcache : qmicc_link_cache {
    qmiccmanage_link *head;
    int num_links;
    qm_memory_t *memory;
    qx_monitor *lock;
    qx_semaphore *full_wait;
    int num_waiting;
};

inline qmiccmanage_linkcache *qmicc_linkcache(qmicc_link_cache *c)
{
    return static_cast<qmiccmanage_linkcache *>(c);
}

qmicc_link_cache *qmicc_cache_new(qm_memory_t *memory);
void rc_qmicc_link_cache_free(qm_memory_t *mem, void *obj, client_name_t cname);

// A link from the space's profile (or the one qmicc_get_qmcs_profile gives)
// to the output space's or the device's output profile, with one reference
// for the caller; none on failure.
qmiccmanage_link *qmicc_get_link(const qm_imager_state *pis, qx_device *dev,
                                 qm_color_space *input_colorspace,
                                 qm_color_space *output_colorspace,
                                 const qmicc_rendering_param *rendering_params, qm_memory_t *memory,
                                 bool include_softproof);
qmiccmanage_link *qmicc_get_link_profile(const qm_imager_state *pis, qx_device *dev,
                                         qmicc_profile *gs_input_profile,
                                         qmicc_profile *gs_output_profile,
                                         const qmicc_rendering_param *rendering_params,
                                         qm_memory_t *memory, bool include_softproof);
// The same on an explicit cache (band readers, tests).
qmiccmanage_link *qmicc_get_link_cache(qmiccmanage_linkcache *cache, qmicc_profile *src,
                                       qmicc_profile *des,
                                       const qmicc_rendering_param *rendering_params,
                                       bool include_softproof);
void qmicc_release_link(qmiccmanage_link *icclink);
// The link with the request's hash and its source, destination and
// rendering hashes, with one more reference (after waiting for its build),
// or none.
qmiccmanage_link *qmicc_findcachelink(std::uint64_t hashcode, qmiccmanage_linkcache *cache,
                                      bool includes_proof, std::uint64_t src, std::uint64_t des,
                                      std::uint64_t rend);
void qmicc_remove_link(qmiccmanage_link *link, qm_memory_t *memory);
void qmicc_get_cspace_hash(qx_device *dev, qmicc_profile *profile, std::uint64_t *hash);
// The request hash: order-dependent in source and destination.
std::uint64_t qmicc_link_hash(std::uint64_t src, std::uint64_t des, std::uint64_t rend);
