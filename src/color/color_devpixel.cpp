// The DevicePixel family: one component that is the device's colour index
// itself, with a fixed number of bits.
#include <cstring>

#include "base/errors.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/devicen.h"
#include "device/device_color.h"

namespace {

// Turns a single client value into a device pixel without any colour conversion: the value is
// clamped to the range of the space's depth, cut to an integer and masked to the device's depth.
// The direct remap does this in one pass on 32 bits, while the concretize and remap-concrete pair
// passes the pixel through a 16-bit frac and keeps only its low bits. The depth is fixed when the
// space is made and is its only parameter.
double pixel_max(const qm_color_space *pcs)
{
    // The 64-bit shift keeps depth 32 in range: it gives 4294967295, and depth 8 gives 255.
    return double((1ull << pcs->params.pixel_depth) - 1);
}

void qx_restrict_DevicePixel(qm_client_color *pcc, const qm_color_space *pcs)
{
    float &v = pcc->paint_values[0];
    if (!(v >= 0))  // also NaN
        v = 0;
    else if (double(v) > pixel_max(pcs))
        v = float(pixel_max(pcs));
}

// The value as an unsigned 32-bit index: negative is 0, 2^32 and above all ones.
std::uint32_t pixel_value(float v)
{
    if (!(v > 0))
        return 0;
    // Reachable even after clamping: at depth 32 the maximum 4294967295 rounds up to 4294967296 as
    // a float. Converting that to 32 bits would be undefined, so it is caught here.
    if (double(v) >= 4294967296.0)
        return 0xffffffffu;
    return (std::uint32_t)v;
}

// The pixel masked to the device's depth.
qx_color_index device_pixel(std::uint32_t v, const qx_device *dev)
{
    const int depth = dev->color_info.depth;
    // A shift by 64 is undefined, hence the separate case. At depth 8 the mask is 0xff, so 0x1234
    // becomes 0x34.
    const qx_color_index mask = depth >= 64 ? ~(qx_color_index)0 : ((qx_color_index)1 << depth) - 1;
    return (qx_color_index)v & mask;
}

int qx_concretize_DevicePixel(const qm_client_color *pcc, const qm_color_space *, frac *pconc,
                              const qm_imager_state *, qx_device *)
{
    // Keeps the low 16 bits and does not clamp: 65537 becomes 1.
    pconc[0] = (frac)(pixel_value(pcc->paint_values[0]) & 0xffff);
    return 0;
}

int qx_remap_concrete_DevicePixel(const frac *pconc, const qm_color_space *, qx_device_color *pdc,
                                  const qm_imager_state *, qx_device *dev, int)
{
    // Going through an unsigned 16-bit type stops a pixel of 0x8000 or more from being
    // sign-extended.
    color_set_pure(pdc, device_pixel((std::uint16_t)pconc[0], dev));
    return 0;
}

// A frac holds only 16 bits: the remap takes the whole value to the pixel
// itself, so that deeper pixels keep their high bits.
int qx_remap_DevicePixel(const qm_client_color *pcc, const qm_color_space *pcs,
                         qx_device_color *pdc, const qm_imager_state *, qx_device *dev, int)
{
    // Only the copy is clamped; the device colour records the client value as it was given.
    qm_client_color c = *pcc;
    qx_restrict_DevicePixel(&c, pcs);
    color_set_pure(pdc, device_pixel(pixel_value(c.paint_values[0]), dev));
    pdc->ccolor.paint_values[0] = pcc->paint_values[0];
    pdc->hl_color_valid = true;
    return 0;
}

int qx_set_overprint_DevicePixel(const qm_color_space *, qm_state *pgs)
{
    // All fields stay zero, so no component is retained, whatever the overprint setting of the
    // graphics state.
    qm_overprint_params_t params{};
    pgs->effective_overprint_mode = 0;
    return qm_state_update_overprint(pgs, &params);
}

int qx_serialize_DevicePixel(const qm_color_space *pcs, stream *s)
{
    const int code = qx_serialize_cspace_type(pcs, s);
    if (code < 0)
        return code;
    return qx_write_u32(s, (std::uint32_t)pcs->params.pixel_depth);
}

}  // namespace

// The null entry stands where the DeviceN table has its final procedure: a depth owns nothing to
// release.
const qm_color_space_type qm_color_space_type_DevicePixel = {
    qm_color_space_index_DevicePixel,
    true,
    false,
    &st_base_color_space,
    qx_num_components_1,
    qx_init_paint_1,
    qx_restrict_DevicePixel,
    qx_same_concrete_space,
    qx_concretize_DevicePixel,
    qx_remap_concrete_DevicePixel,
    qx_remap_DevicePixel,
    qx_no_install_cspace,
    qx_set_overprint_DevicePixel,
    nullptr,
    qx_no_adjust_color_count,
    qx_serialize_DevicePixel,
    qx_cspace_is_linear_default,
};

int qm_cspace_new_DevicePixel(qm_memory_t *mem, qm_color_space **ppcs, int depth)
{
    // No accepted depth exceeds 32, so every pixel fits the 32-bit index used above.
    switch (depth) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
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
