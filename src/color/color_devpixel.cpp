// The DevicePixel family: one component that is the device's colour index
// itself, with a fixed number of bits.
#include "color/color_space.h"
#include "base/errors.h"

namespace {

double pixel_max(const qm_color_space *pcs)
{
    return double((1ull << pcs->params.pixel_depth) - 1);
}

void restrict_pixel(qm_client_color *pcc, const qm_color_space *pcs)
{
    float &v = pcc->paint_values[0];
    if (!(v >= 0))  // also NaN
        v = 0;
    else if (double(v) > pixel_max(pcs))
        v = float(pixel_max(pcs));
}

int remap_pixel(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                const qm_imager_state *, qx_device *, int)
{
    qm_client_color c = *pcc;
    restrict_pixel(&c, pcs);
    color_set_pure(pdc, qx_color_index(c.paint_values[0]));
    pdc->ccolor.paint_values[0] = c.paint_values[0];
    pdc->hl_color_valid = true;
    return 0;
}

}  // namespace

const qm_color_space_type qm_color_space_type_DevicePixel = {
    qm_color_space_index_DevicePixel, true, true, &st_base_color_space,
    qx_num_components_1, qx_init_paint_1, restrict_pixel, qx_no_concrete_space,
    qx_no_concretize_color, nullptr, remap_pixel,
    qx_no_install_cspace, qx_spot_colors_set_overprint, nullptr, qx_no_adjust_color_count,
    qx_serialize_cspace_type, qx_cspace_no_linear,
};

int qm_cspace_new_DevicePixel(qm_memory_t *mem, qm_color_space **ppcs, int depth)
{
    switch (depth) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32:
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    qm_color_space *pcs = qm_cspace_alloc(mem, &qm_color_space_type_DevicePixel);
    if (pcs == nullptr)
        qm_return_error(qm_error_VMerror);
    pcs->params.pixel_depth = depth;
    *ppcs = pcs;
    return 0;
}
