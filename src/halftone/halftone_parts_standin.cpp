// STAND-IN: the halftones and screens of the halftone subsystem
// (src/halftone) replace these: a halftone record of type 0 and device
// halftones that only count their orders.
#include "halftone/halftone_parts.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"

namespace {

qm_halftone *new_halftone(qm_memory_t *mem, client_name_t cname)
{
    qm_halftone *pht = qm_alloc_struct_t<qm_halftone>(mem, &st_halftone, cname);
    if (!pht)
        return nullptr;
    rc_init_free(pht, mem, 1, rc_free_struct_only);
    pht->type = 0;
    return pht;
}

// STAND-IN: the pattern colours (src/halftone) replace this test; no device
// colour is a command-list pattern yet.
bool is_clist_pattern_color(const qx_device_color *)
{
    return false;
}

const qx_gstate_halftone_procs halftone_parts = {new_halftone, qx_device_halftone_release,
                                                 is_clist_pattern_color};

} // namespace

const qm_memory_struct_type_t st_halftone = qm_st_simple(sizeof(qm_halftone), "qm_halftone");
const qm_memory_struct_type_t st_device_halftone =
    qm_st_simple(sizeof(qx_device_halftone), "qx_device_halftone");

void qx_device_halftone_release(qx_device_halftone *pdht, qm_memory_t *)
{
    pdht->num_orders = 0;
}

int qm_halftone_parts_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::gstate_halftone, &halftone_parts);
}
