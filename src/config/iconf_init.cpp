// The library's initialisation table: the configuration registers itself,
// then each folder registers what it provides to the folders below it.
#include "base/lib_ctx.h"
#include "clist/clist_device.h"
#include "color/color_parts.h"
#include "config/iconf.h"
#include "halftone/halftone_parts.h"
#include "psops/ziodev.h"

namespace {

int config_init(qm_memory_t *)
{
    qm_register_program_ident(qm_product, qm_revision);
    qm_register_build_config(&qm_configured_build);
    qm_config_register_devices();
    return 0;
}

}  // namespace

const qx_init_proc qx_init_table[] = {
    config_init,
    qm_color_parts_init,
    qm_halftone_parts_init,
    qm_clist_band_storage_init,
    qm_ziodev_init,
    nullptr,
};

int qm_config_lib_init(qm_memory_t *mem)
{
    return qm_lib_init1(mem, qx_init_table);
}
