// STAND-IN(upd_open, upd_print_page, upd_close_writer, upd_open_writer): the
// vezevevi page pipeline and its writers. Until they exist the device opens
// as a plain printer (no colour map, renderer or writer is built, so its
// colour slots stay the monochrome defaults) and refuses every page.
#include "base/errors.h"
#include "base/lib_ctx.h"
#include "printers/vezevevi.h"

int upd_open(qx_device *dev)
{
    const int code = qdev_prn_open(dev);
    if (upd_state *upd = static_cast<qx_device_upd *>(dev)->upd) {
        upd->flags &=
            ~(UPD_FLAG(B_MAP) | UPD_FLAG(B_BUF) | UPD_FLAG(B_RENDER) | UPD_FLAG(B_FORMAT));
        if (code < 0)
            upd->flags |= UPD_FLAG(B_ERROR);
        upd->open_width = dev->width;
        upd->open_height = dev->height;
    }
    return code;
}

int upd_print_page(qx_device_printer *pdev, FILE *)
{
    errprintf(pdev->memory, "CALL-REJECTED upd_print_page\n");
    qm_return_error(qm_error_undefined);
}

void upd_close_writer(qx_device *dev)
{
    if (upd_state *upd = static_cast<qx_device_upd *>(dev)->upd)
        upd->flags &= ~UPD_FLAG(B_FORMAT);
}
