// The procedures gfx reaches through the library context.
#include "color/color_parts.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/transfer.h"

namespace {

template <class T>
T *counted_new(qm_memory_t *mem, const qm_memory_struct_type_t *st, client_name_t cname)
{
    T *obj = qm_alloc_struct_t<T>(mem, st, cname);
    if (obj)
        rc_init_free(obj, mem, 1, rc_free_struct_only);
    return obj;
}

// STAND-IN: the ICC manager ("ICC colour management over lcms2 and the
// built-in profiles") replaces these empty manager, link-cache and
// profile-cache records.
const qm_memory_struct_type_t st_icc_manager = qm_st_simple(sizeof(qmicc_manager), "qmicc_manager");
const qm_memory_struct_type_t st_icc_link_cache =
    qm_st_simple(sizeof(qmicc_link_cache), "qmicc_link_cache");
const qm_memory_struct_type_t st_icc_profile_cache =
    qm_st_simple(sizeof(qmicc_profile_cache), "qmicc_profile_cache");

qm_color_space *new_device_space(qm_memory_t *mem, int index)
{
    switch (index) {
    case qm_color_space_index_DeviceGray:
        return qm_cspace_new_DeviceGray(mem);
    case qm_color_space_index_DeviceRGB:
        return qm_cspace_new_DeviceRGB(mem);
    case qm_color_space_index_DeviceCMYK:
        return qm_cspace_new_DeviceCMYK(mem);
    default:
        return nullptr;
    }
}

int set_identity_transfer(qm_state *pgs)
{
    return qm_settransfer(pgs, qm_identity_transfer);
}

const qx_gstate_color_procs color_parts = {
    new_device_space,
    qx_transfer_map_new_identity,
    set_identity_transfer,
    qm_setgray,
    qx_set_device_color_1,
    &cmap_many,
    qx_default_get_cmap_procs,
    qmicc_manager_new,
    qmicc_cache_new,
    qmicc_profilecache_new,
};

} // namespace

qmicc_manager *qmicc_manager_new(qm_memory_t *mem)
{
    return counted_new<qmicc_manager>(mem, &st_icc_manager, "qmicc_manager_new");
}
qmicc_link_cache *qmicc_cache_new(qm_memory_t *mem)
{
    return counted_new<qmicc_link_cache>(mem, &st_icc_link_cache, "qmicc_cache_new");
}
qmicc_profile_cache *qmicc_profilecache_new(qm_memory_t *mem)
{
    return counted_new<qmicc_profile_cache>(mem, &st_icc_profile_cache, "qmicc_profilecache_new");
}

int qm_color_parts_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::gstate_color, &color_parts);
}
