// Capturing the CMYK equivalent of spot colorants: the space's alternate
// conversion runs into a scratch device whose colour-mapping procedures
// record the CMYK they are given instead of painting.
#include "devices/spot_capture.h"

#include <algorithm>
#include <cstring>

#include "base/lib_ctx.h"
#include "device/dcolor.h"

namespace {

// The gray, RGB and CMYK capture procedures end here. The cast requires dev to be a
// qx_device_spot_capture, which is what capture_spot_equivalent_cmyk_colors passes. With no table
// or a slot number out of range nothing is stored; otherwise the slot is marked valid, so
// update_spot_equivalent_cmyk_colors does not convert it again.
void save_spot_equivalent_cmyk_color(qx_device *dev, frac c, frac m, frac y, frac k)
{
    auto *cdev = static_cast<qx_device_spot_capture *>(dev);
    if (cdev->pequiv == nullptr || cdev->sep_num < 0 || cdev->sep_num >= QX_DEVN_MAX_SEPARATIONS)
        return;
    auto &e = cdev->pequiv->color[cdev->sep_num];
    e.c = c;
    e.m = m;
    e.y = y;
    e.k = k;
    e.color_info_valid = true;
}

void cmap_gray_capture_cmyk_color(frac gray, qx_device_color *, const qm_imager_state *,
                                  qx_device *dev, int)
{
    // Gray is additive and K subtractive: gray 0 stores K as frac_1, gray frac_1 stores K as 0.
    save_spot_equivalent_cmyk_color(dev, 0, 0, 0, (frac)(frac_1 - gray));
}
void cmap_rgb_capture_cmyk_color(frac r, frac g, frac b, qx_device_color *,
                                 const qm_imager_state *pis, qx_device *dev, int)
{
    frac cmyk[4];
    color_rgb_to_cmyk(r, g, b, pis, cmyk, dev->memory);
    save_spot_equivalent_cmyk_color(dev, cmyk[0], cmyk[1], cmyk[2], cmyk[3]);
}
void cmap_cmyk_capture_cmyk_color(frac c, frac m, frac y, frac k, qx_device_color *,
                                  const qm_imager_state *, qx_device *dev, int)
{
    save_spot_equivalent_cmyk_color(dev, c, m, y, k);
}
void cmap_rgb_alpha_capture_cmyk_color(frac r, frac g, frac b, frac, qx_device_color *pdc,
                                       const qm_imager_state *pis, qx_device *dev, int select)
{
    cmap_rgb_capture_cmyk_color(r, g, b, pdc, pis, dev, select);
}
void cmap_separation_capture_cmyk_color(frac, qx_device_color *, const qm_imager_state *,
                                        qx_device *, int)
{
    // Nothing is stored here, so a tint that arrived without going through the alternate space
    // would leave its slot as it was.
    errprintf_nomem("cmap_separation_capture_cmyk_color - this routine should not be executed\n");
}
void cmap_devicen_capture_cmyk_color(const frac *, qx_device_color *, const qm_imager_state *,
                                     qx_device *, int)
{
    errprintf_nomem("cmap_devicen_capture_cmyk_color - this routine should not be executed\n");
}
bool capture_is_halftoned(const qm_imager_state *, qx_device *) { return false; }

// The colorant names of a Separation (one) or DeviceN space, into names and
// sizes: their number, or -1 when the space cannot say (no name procedure, a
// name it cannot read).
int space_colorant_names(const qm_color_space *pcs, const byte **names, int *sizes, int max,
                         qm_memory_t *mem)
{
    qm_cspace_colorname_proc get_name = nullptr;
    const std::uint32_t *ids = nullptr;
    int n = 0;
    if (pcs->type->index == qm_color_space_index_Separation) {
        get_name = pcs->params.separation.get_colorname_string;
        ids = &pcs->params.separation.sep_name;
        n = 1;
    } else if (pcs->type->index == qm_color_space_index_DeviceN) {
        get_name = pcs->params.device_n.get_colorname_string;
        ids = pcs->params.device_n.names;
        n = (int)pcs->params.device_n.num_components;
    }
    // The count is checked before the loop because names and sizes have room for only max entries.
    if (get_name == nullptr || ids == nullptr || n > max)
        return -1;
    // A failure part way leaves earlier entries filled, so the arrays are meaningful only when the
    // result is not -1.
    for (int i = 0; i < n; ++i) {
        byte *str = nullptr;
        uint len = 0;
        if (get_name(mem, ids[i], &str, &len) < 0 || (str == nullptr && len != 0))
            return -1;
        names[i] = str;
        sizes[i] = (int)len;
    }
    return n;
}

// A copy of the space that converts through its alternate and tint
// transform whatever the device has; it shares the original's parts and
// lives only for one capture.
qm_color_space alternate_of(const qm_color_space *pcs)
{
    // A shallow copy: setting the flag here leaves the caller's space unchanged. Any type other
    // than Separation is treated as DeviceN, so callers must have checked the type first.
    qm_color_space copy = *pcs;
    if (pcs->type->index == qm_color_space_index_Separation)
        copy.params.separation.use_alt_cspace = true;
    else
        copy.params.device_n.use_alt_cspace = true;
    return copy;
}

bool same_name(const byte *a, int alen, const devn_separation_name &b)
{
    // Lengths are compared first, so memcmp stays within both names; the match is byte for byte
    // and case sensitive.
    return alen == b.size && std::memcmp(a, b.data, (size_t)alen) == 0;
}

}  // namespace

// The entries are positional and must stay in the member order of qx_cmap_procs.
const qx_cmap_procs cmap_capture_cmyk_color = {
    cmap_gray_capture_cmyk_color,
    cmap_rgb_capture_cmyk_color,
    cmap_cmyk_capture_cmyk_color,
    cmap_rgb_alpha_capture_cmyk_color,
    cmap_separation_capture_cmyk_color,
    cmap_devicen_capture_cmyk_color,
    capture_is_halftoned,
};

bool check_all_colors_known(int count, const spot_equivalent_cmyk_colors *pequiv)
{
    // The clamp keeps the loop inside the slot array; a count of 0 yields true.
    count = std::min(count, QX_DEVN_MAX_SEPARATIONS);
    for (int i = 0; i < count; ++i)
        if (!pequiv->color[i].color_info_valid)
            return false;
    return true;
}

int capture_spot_equivalent_cmyk_colors(qx_device *dev, const qm_imager_state *pis,
                                        const qm_client_color *pcc, const qm_color_space *pcs,
                                        int sep_num, spot_equivalent_cmyk_colors *pequiv)
{
    // A space that cannot be remapped returns 0 with nothing stored, so a 0 result alone does not
    // prove that the slot was filled.
    if (pcs == nullptr || pcs->type == nullptr || pcs->type->remap_color == nullptr)
        return 0;
    // The state is copied so that the mapping procedures and flag replaced below never reach the
    // caller's own state.
    qm_imager_state temp_state = *pis;
    qx_device_spot_capture temp_device{};
    temp_device.color_info = dev->color_info;
    temp_device.memory = pis->memory;
    temp_device.device_icc_profile = dev->device_icc_profile;
    temp_device.dname = dev->dname;
    temp_device.sep_num = sep_num;
    temp_device.pequiv = pequiv;
    temp_state.cmap_procs = &cmap_capture_cmyk_color;
    // The capture always takes the alternate's conversion.
    temp_state.color_component_map.use_alt_cspace = true;
    qx_device_color dev_color{};
    // The conversion reaches the capture procedures through temp_state and temp_device; the colour
    // comes back in pequiv, and dev_color is discarded.
    return pcs->type->remap_color(pcc, pcs, &dev_color, &temp_state, &temp_device, 0);
}

void update_spot_equivalent_cmyk_colors(qx_device *dev, const qm_state *pgs, devn_params_t *pdevn,
                                        spot_equivalent_cmyk_colors *pequiv)
{
    const int nspots = std::min(pdevn->separations.num_separations, QX_DEVN_MAX_SEPARATIONS);
    // Once set, the flag makes later calls return at once, and nothing here clears it; slots added
    // or invalidated afterwards are captured only if the caller resets it.
    if (pequiv->all_color_info_valid)
        return;
    if (nspots == 0) {
        pequiv->all_color_info_valid = true;
        return;
    }
    const qm_color_space *pcs = pgs->color[0].color_space;
    if (pcs == nullptr || pcs->type == nullptr)
        return;
    const byte *names[QM_CLIENT_COLOR_MAX_COMPONENTS];
    int sizes[QM_CLIENT_COLOR_MAX_COMPONENTS];
    const qx_devn_separations &seps = pdevn->separations;
    if (pcs->type->index == qm_color_space_index_Separation) {
        if (space_colorant_names(pcs, names, sizes, 1, pgs->memory) == 1)
            for (int i = 0; i < nspots; ++i) {
                if (pequiv->color[i].color_info_valid ||
                    !same_name(names[0], sizes[0], seps.names[i]))
                    continue;
                qm_client_color cc{};
                // The equivalent is taken at full tint, the solid colorant.
                cc.paint_values[0] = 1.0f;
                const qm_color_space alt = alternate_of(pcs);
                capture_spot_equivalent_cmyk_colors(dev, pgs, &cc, &alt, i, pequiv);
                break;
            }
    } else if (pcs->type->index == qm_color_space_index_DeviceN) {
        const int n =
            space_colorant_names(pcs, names, sizes, QM_CLIENT_COLOR_MAX_COMPONENTS, pgs->memory);
        // A colorant named None stops capture for the whole space: the flag is recomputed from
        // slots already known and no new one is filled. With n at -1 no name is examined.
        for (int j = 0; j < n; ++j)
            if (sizes[j] == 4 && std::memcmp(names[j], "None", 4) == 0) {
                pequiv->all_color_info_valid = check_all_colors_known(nspots, pequiv);
                return;
            }
        for (int i = 0; i < nspots; ++i) {
            if (pequiv->color[i].color_info_valid)
                continue;
            for (int j = 0; j < n; ++j)
                if (same_name(names[j], sizes[j], seps.names[i])) {
                    qm_client_color cc{};
                    // Only component j is at full tint; the others stay 0. For a space naming Cyan
                    // and Orange, with Orange as separation 0, j is 1, the paint values are 0 and
                    // 1, and the result goes to slot 0.
                    cc.paint_values[j] = 1.0f;
                    const qm_color_space alt = alternate_of(pcs);
                    capture_spot_equivalent_cmyk_colors(dev, pgs, &cc, &alt, i, pequiv);
                    break;
                }
        }
    }
    // Slots the current space does not name stay as they were, so with two spots one Separation
    // space can fill the first and a later call with another space the second; only then does the
    // flag become true.
    pequiv->all_color_info_valid = check_all_colors_known(nspots, pequiv);
}
