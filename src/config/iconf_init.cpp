// The configuration's registration: the process-wide tables at once, and the
// library's initialisation table, through which each folder registers what
// it provides to the folders below it in every instance.
#include "base/lib_ctx.h"
#include "clist/clist_device.h"
#include "clist/clist_io.h"
#include "color/color_parts.h"
#include "config/iconf.h"
#include "font/text_begin.h"
#include "gfx/device_defaults.h"
#include "halftone/halftone_parts.h"
#include "halftone/ht_screen.h"
#include "psi/ifile.h"
#include "psi/imain.h"
#include "psops/ziodev.h"
#include "shading/shade_pattern.h"
#include "transparency/pdf14.h"

const qx_init_proc qx_init_table[] = {
    qm_gfx_device_init,
    qm_color_parts_init,
    qm_halftone_parts_init,
    qm_qmhtscr_init,
    qm_clist_band_storage_init,
    qm_qxclfile_init,
    qm_qxclmem_init,
    qm_ziodev_init,
    qm_zfile_safety_init,
    qm_main_lib_path_init,
    qm_font_text_init,
    qm_transparency_init,
    qm_shading_parts_init,
    nullptr,
};

void qm_config_register()
{
    qm_register_program_ident(qm_product, qm_revision);
    qm_register_build_config(&qm_configured_build);
    qm_config_register_devices();
    qm_lib_set_init_table(qx_init_table);
}

int qm_config_lib_init(qm_memory_t *mem)
{
    qm_config_register();
    return qm_lib_init1(mem);
}
