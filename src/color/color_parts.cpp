// The procedures gfx reaches through the library context.
#include "color/color_parts.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/icc_link.h"
#include "color/transfer.h"

namespace {

// An index other than the three Device spaces gives null, the same answer a caller has to expect
// from a failed creation.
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

// Binds the identity procedure, so that the table entry needs only the graphics state.
int set_identity_transfer(qm_state *pgs) { return qm_settransfer(pgs, qm_identity_transfer); }

// Positional, in the member order of qx_gstate_color_procs. The direct mapping set is given next
// to the chooser that can replace it once the device is known.
const qx_gstate_color_procs color_parts = {
    new_device_space,          qx_transfer_map_new_identity,
    set_identity_transfer,     qm_setgray,
    qx_set_device_color_1,     &cmap_many,
    qx_default_get_cmap_procs, qmicc_manager_new,
    qmicc_cache_new,           qmicc_profilecache_new,
};

}  // namespace

int qm_color_parts_init(qm_memory_t *mem)
{
    // The colour-management context is made on first use.
    return qm_lib_register(mem, &qm_lib_ctx::gstate_color, &color_parts);
}
