// STAND-IN: the colour subsystem's device spaces (src/color) replace these:
// setting a gray colour and remapping a device-space colour. Device spaces
// map through the device's colour-model map and encode_color, with no
// transfer functions or halftoning.
#include <algorithm>

#include "base/errors.h"
#include "color/color_parts.h"
#include "device/dcolor.h"
#include "gfx/gstate.h"

namespace {

frac to_frac(float v)
{
    const double c = std::clamp((double)v, 0.0, 1.0);
    return (frac)(c * frac_1 + 0.5);
}

}  // namespace

int qx_remap_device_space(const qm_client_color *pcc, const qm_color_space *pcs,
                          qx_device_color *pdc, qm_state *pgs)
{
    qx_device *dev = pgs->device;
    if (!dev)
        qm_return_error(qm_error_undefined);
    const qx_cm_map_procs *procs = dev->procs.get_color_mapping_procs(dev);
    frac out[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    const float *v = pcc->paint_values;
    switch (pcs ? pcs->type->index : 0) {
    case 1:
        procs->map_rgb(dev, pgs, to_frac(v[0]), to_frac(v[1]), to_frac(v[2]), out);
        break;
    case 2:
        procs->map_cmyk(dev, to_frac(v[0]), to_frac(v[1]), to_frac(v[2]), to_frac(v[3]), out);
        break;
    default:
        procs->map_gray(dev, to_frac(v[0]), out);
        break;
    }
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    const int n = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < n; ++i)
        cv[i] = frac2cv(out[i]);
    set_nonclient_dev_color(pdc, dev->procs.encode_color(dev, cv));
    return 0;
}

int qm_setgray(qm_state *pgs, double gray)
{
    const int code = qx_set_gray_space(pgs);
    if (code < 0)
        return code;
    qx_set_gray_value(pgs, (float)std::clamp(gray, 0.0, 1.0));
    qx_unset_dev_color(pgs);
    return 0;
}
