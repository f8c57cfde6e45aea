// Colour mapping: the remap of the current colour, the Device spaces, the
// default remap through a concrete space, and the direct and halftoning
// mapping sets every concrete colour passes through on its way to a device.
#include "color/color_map.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "color/devicen_params.h"
#include "color/icc_link.h"
#include "color/transfer.h"

namespace {

// The relevant largest component value: halftoning devices have at most 30.
std::uint32_t max_value(const qx_device *dev)
{
    // The test uses the gray depth only for a device with at most one component that does have a
    // gray index. With several components, or with no gray index, max_color decides. The result
    // drives both the choice of mapping set and the CMYK test in cmap_cmyk_direct.
    const qx_device_color_info &ci = dev->color_info;
    return ci.num_components > 1 || ci.gray_index == QX_CINFO_NO_GRAY_INDEX ? ci.max_color
                                                                            : ci.max_gray;
}

// Scales 16 bits to a frac without a division, hitting both ends exactly: 0xffff gives 32767 - 7 =
// 32760, which is frac_1, and 0 gives 0.
inline frac alpha_frac(std::uint16_t a) { return (frac)((a >> 1) - (a >> 13)); }

// The clamp keeps loops over the components inside the fixed cm and cv arrays, whatever count the
// device reports.
int num_comps(const qx_device *dev)
{
    return std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
}

// Packs transferred components into a pure colour; false when the device
// cannot represent the colour exactly.
bool encode_pure(const frac *cm, int m, qx_device_color *pdc, qx_device *dev)
{
    // Only the first m entries are filled, and m must not exceed the array size; callers get it
    // from num_comps.
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    for (int i = 0; i < m; ++i)
        cv[i] = frac2cv(cm[i]);
    const qx_color_index color = dev->procs.encode_color(dev, cv);
    // pdc is left untouched on this path, so the caller can still halftone into it.
    if (color == qx_no_color_index)
        return false;
    color_set_pure(pdc, color);
    return true;
}

// Expects components that have already been through the transfer functions. A return of 1 means
// pdc now holds a halftone that has to be loaded for this device before use; a pure result, 0,
// needs no loading. select picks the screen phase and is passed on to the load.
void halftone(frac *cm, qx_device_color *pdc, const qm_imager_state *pis, qx_device *dev,
              int select)
{
    if (qx_render_device_DeviceN(cm, pdc, dev, pis->device_halftone, &pis->screen_phase[select]) ==
        1)
        pdc->type->load(pdc, pis, dev, select);
}

// ---- gray ------------------------------------------------------------------

void map_gray_cm(frac gray, frac *cm, const qm_imager_state *pis, qx_device *dev)
{
    // The device's own colour model runs first and the transfer functions second, since transfer
    // works on device components. The last argument of qx_apply_transfer is true only on this gray
    // path; the other mappings here pass false.
    const qx_cm_map_procs *procs = dev->procs.get_color_mapping_procs(dev);
    procs->map_gray(dev, gray, cm);
    qx_apply_transfer(cm, num_comps(dev), pis, dev, true);
}

void cmap_gray_halftoned(frac gray, qx_device_color *pdc, const qm_imager_state *pis,
                         qx_device *dev, int select)
{
    // The zero fill matters because a mapping procedure may set fewer components than the array
    // holds, and the rest would otherwise be indeterminate.
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_gray_cm(gray, cm, pis, dev);
    halftone(cm, pdc, pis, dev, select);
}

void cmap_gray_direct(frac gray, qx_device_color *pdc, const qm_imager_state *pis, qx_device *dev,
                      int select)
{
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_gray_cm(gray, cm, pis, dev);
    // The fallback gets the original gray and not cm, because the halftoned version maps and
    // transfers again from the start. Handing it cm would apply the transfer twice.
    if (!encode_pure(cm, num_comps(dev), pdc, dev))
        cmap_gray_halftoned(gray, pdc, pis, dev, select);
}

// ---- RGB -------------------------------------------------------------------

void map_rgb_cm(frac r, frac g, frac b, frac *cm, const qm_imager_state *pis, qx_device *dev)
{
    // Unlike map_gray and map_cmyk, the map_rgb procedure also receives the imager state.
    const qx_cm_map_procs *procs = dev->procs.get_color_mapping_procs(dev);
    procs->map_rgb(dev, pis, r, g, b, cm);
    qx_apply_transfer(cm, num_comps(dev), pis, dev, false);
}

void cmap_rgb_halftoned(frac r, frac g, frac b, qx_device_color *pdc, const qm_imager_state *pis,
                        qx_device *dev, int select)
{
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_rgb_cm(r, g, b, cm, pis, dev);
    halftone(cm, pdc, pis, dev, select);
}

void cmap_rgb_direct(frac r, frac g, frac b, qx_device_color *pdc, const qm_imager_state *pis,
                     qx_device *dev, int select)
{
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_rgb_cm(r, g, b, cm, pis, dev);
    // As for gray, the fallback restarts from the source values, so the transfer is applied once
    // to what is halftoned.
    if (!encode_pure(cm, num_comps(dev), pdc, dev))
        cmap_rgb_halftoned(r, g, b, pdc, pis, dev, select);
}

// ---- CMYK --------------------------------------------------------------------

void cmap_cmyk_direct(frac c, frac m, frac y, frac k, qx_device_color *pdc,
                      const qm_imager_state *pis, qx_device *dev, int select)
{
    // This function stands in both mapping sets, so it has to decide for itself between a pure
    // colour and a halftone, which the other colour kinds leave to the choice of set.
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    const qx_cm_map_procs *procs = dev->procs.get_color_mapping_procs(dev);
    procs->map_cmyk(dev, c, m, y, k, cm);
    const int n = num_comps(dev);
    qx_apply_transfer(cm, n, pis, dev, false);
    // The limit matches qx_default_get_cmap_procs: a largest value of 31 or more tries a pure
    // colour, 30 or less goes straight to the halftone without calling encode_color. Since no
    // second mapping follows, the transferred cm can be passed to halftone as it is.
    if (max_value(dev) >= 31 && encode_pure(cm, n, pdc, dev))
        return;
    halftone(cm, pdc, pis, dev, select);
}

// ---- RGB with alpha ------------------------------------------------------------

void map_rgb_alpha_cm(frac r, frac g, frac b, frac alpha, frac *cm, const qm_imager_state *pis,
                      qx_device *dev)
{
    const qx_cm_map_procs *procs = dev->procs.get_color_mapping_procs(dev);
    procs->map_rgb(dev, pis, r, g, b, cm);
    const int n = num_comps(dev);
    // Alpha multiplies the device components after the colour model and before the transfer. The
    // product is taken in 32 bits, as 32760 * 32760 = 1073217600 overflows a 16-bit type but fits
    // here. An alpha of 16380 turns a component of 32760 into 16380; full alpha would change
    // nothing and is skipped.
    if (alpha != frac_1)
        for (int i = 0; i < n; ++i)
            cm[i] = (frac)((std::int32_t)alpha * cm[i] / frac_1);
    qx_apply_transfer(cm, n, pis, dev, false);
}

void cmap_rgb_alpha_halftoned(frac r, frac g, frac b, frac alpha, qx_device_color *pdc,
                              const qm_imager_state *pis, qx_device *dev, int select)
{
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_rgb_alpha_cm(r, g, b, alpha, cm, pis, dev);
    halftone(cm, pdc, pis, dev, select);
}

void cmap_rgb_alpha_direct(frac r, frac g, frac b, frac alpha, qx_device_color *pdc,
                           const qm_imager_state *pis, qx_device *dev, int select)
{
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_rgb_alpha_cm(r, g, b, alpha, cm, pis, dev);
    const int n = num_comps(dev);
    const qx_color_value cv_alpha = frac2cv(alpha);
    qx_color_index color;
    // An opaque colour, or a device that keeps the default alpha procedure, is encoded like any
    // other colour from all its components. The components already carry the alpha factor by now,
    // so translucency still shows in the result even though encode_color is given no alpha.
    if (dev->procs.map_rgb_alpha_color == qx_default_map_rgb_alpha_color ||
        cv_alpha == qx_max_color_value) {
        qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
        for (int i = 0; i < n; ++i)
            cv[i] = frac2cv(cm[i]);
        color = dev->procs.encode_color(dev, cv);
    } else {
        // A device with its own alpha procedure gets exactly three components plus alpha. On a
        // device with fewer than three, the zero fill of cm gives the others a defined value.
        color = dev->procs.map_rgb_alpha_color(dev, frac2cv(cm[0]), frac2cv(cm[1]), frac2cv(cm[2]),
                                               cv_alpha);
    }
    if (color != qx_no_color_index) {
        color_set_pure(pdc, color);
        return;
    }
    // Starts over from the unscaled r, g, b and alpha; passing cm would multiply by alpha a second
    // time.
    cmap_rgb_alpha_halftoned(r, g, b, alpha, pdc, pis, dev, select);
}

// ---- Separation and DeviceN --------------------------------------------------------

void map_separation_cm(frac all, frac *cm, const qm_imager_state *pis, qx_device *dev)
{
    // The component map in the imager state must already describe the current Separation space.
    // Callers pass cm filled with zeros, and components not written here stay at 0 until the
    // transfer.
    const qm_devicen_color_map &map = pis->color_component_map;
    const bool additive = dev->color_info.polarity == QX_CINFO_POLARITY_ADDITIVE;
    // The All colorant puts one tint on every colorant. A tint counts ink, so an additive device
    // gets the complement: full tint 32760 becomes 0, and no tint becomes 32760.
    if (map.sep_type == QM_SEP_ALL) {
        const frac v = additive ? (frac)(frac_1 - all) : all;
        for (int i = 0; i < map.num_colorants && i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
            cm[i] = v;
    } else {
        // A single separation goes to one device component. An index outside the array, such as a
        // negative one, writes nothing, and the tint is dropped.
        const int comp = map.color_map[0];
        if (comp >= 0 && comp < QX_DEVICE_COLOR_MAX_COMPONENTS)
            cm[comp] = all;
    }
    qx_apply_transfer(cm, num_comps(dev), pis, dev, false);
}

// n fracs through a link from the profile to the device's output profile,
// in place; unchanged when no link can be made.
void icc_convert_fracs(qmicc_profile *src, frac *cm, int n, const qm_imager_state *pis,
                       qx_device *dev)
{
    // Without a profile on both sides there is nothing to link, and cm keeps its values.
    if (src == nullptr || dev->device_icc_profile == nullptr)
        return;
    const qmicc_rendering_param rp = {pis->rendering_intent, 8, 0};
    qmiccmanage_link *link = qmicc_get_link_profile(
        pis, dev, src, qmicc_prof(dev->device_icc_profile), &rp, pis->memory, false);
    if (link == nullptr)
        return;
    // An identity link skips the conversion but still has to be released below.
    if (!link->is_identity) {
        unsigned short in[QMICC_MAX_CHAN] = {}, out[QMICC_MAX_CHAN] = {};
        // Widens a frac to 16 bits so that full scale stays full scale: 32760 gives 65520 + 15 =
        // 65535.
        for (int i = 0; i < n; ++i)
            in[i] = (unsigned short)(2 * cm[i] + (cm[i] >> 11));
        // The reverse scaling takes 65535 to 32767 - 7 = 32760. The separate in and out arrays let
        // cm be overwritten in place, and a failed transform leaves it as it was.
        if (qmcms_transform_color(link->link_handle, in, out, 2) >= 0)
            for (int i = 0; i < n; ++i)
                cm[i] = (frac)((out[i] >> 1) - (out[i] >> 13));
    }
    // Reached whether the transform ran, failed or was skipped, so each link obtained is released
    // once.
    qmicc_release_link(link);
}

void cmap_separation_halftoned(frac all, qx_device_color *pdc, const qm_imager_state *pis,
                               qx_device *dev, int select)
{
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_separation_cm(all, cm, pis, dev);
    halftone(cm, pdc, pis, dev, select);
}

void cmap_separation_direct(frac all, qx_device_color *pdc, const qm_imager_state *pis,
                            qx_device *dev, int select)
{
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_separation_cm(all, cm, pis, dev);
    // A Lab device takes the All colorants as RGB through the default RGB profile.
    if (dev->device_icc_profile != nullptr &&
        qmicc_prof(dev->device_icc_profile)->s.data_cs == qmicc_lab && pis->icc_manager != nullptr)
        icc_convert_fracs(qmicc_prof(pis->icc_manager->default_rgb), cm, 3, pis, dev);
    // cm is discarded on failure; the halftoned version builds its own components from the tint.
    if (!encode_pure(cm, num_comps(dev), pdc, dev))
        cmap_separation_halftoned(all, pdc, pis, dev, select);
}

void map_devicen_cm(const frac *pcc, frac *cm, const qm_imager_state *pis, qx_device *dev)
{
    const qm_devicen_color_map &map = pis->color_component_map;
    // Scatters the source components to the device components named by the map. A source component
    // with no valid target is dropped, and if two share a target the later one wins. Device
    // components nobody names keep the caller's 0.
    for (int i = 0; i < map.num_components && i < QM_CLIENT_COLOR_MAX_COMPONENTS; ++i) {
        const int comp = map.color_map[i];
        if (comp >= 0 && comp < QX_DEVICE_COLOR_MAX_COMPONENTS)
            cm[comp] = pcc[i];
    }
    // Runs before the transfer, because the transfer must act on values already in the device's
    // own CMYK. Only the first four components are converted; further colorants pass through
    // unchanged.
    if (devicen_has_cmyk(dev) && dev->device_icc_profile != nullptr &&
        qmicc_prof(dev->device_icc_profile)->s.data_cs == qmicc_cmyk)
        devicen_icc_cmyk(cm, pis, dev);
    qx_apply_transfer(cm, num_comps(dev), pis, dev, false);
}

void cmap_devicen_halftoned(const frac *pcc, qx_device_color *pdc, const qm_imager_state *pis,
                            qx_device *dev, int select)
{
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_devicen_cm(pcc, cm, pis, dev);
    halftone(cm, pdc, pis, dev, select);
}

void cmap_devicen_direct(const frac *pcc, qx_device_color *pdc, const qm_imager_state *pis,
                         qx_device *dev, int select)
{
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    map_devicen_cm(pcc, cm, pis, dev);
    // The retry takes pcc, the source components, since cm has been rearranged and transferred.
    if (!encode_pure(cm, num_comps(dev), pdc, dev))
        cmap_devicen_halftoned(pcc, pdc, pis, dev, select);
}

// These two answer for the mapping set as a whole and not for one colour: an entry of the direct
// set can still end in a halftone when encode_color refuses the colour.
bool cmap_direct_is_halftoned(const qm_imager_state *, qx_device *) { return false; }
bool cmap_halftoned_is_halftoned(const qm_imager_state *, qx_device *) { return true; }

// The Device spaces' remap after concretising.
int remap_concrete(int index, const frac *pconc, qx_device_color *pdc, const qm_imager_state *pis,
                   qx_device *dev, int select)
{
    // Going through the state's mapping set is what makes the same concrete colour come out pure
    // on one device and halftoned on another.
    const qx_cmap_procs *procs = pis->cmap_procs;
    switch (index) {
    case qm_color_space_index_DeviceGray:
        // Alpha 0xffff is opaque and takes the plain path. Otherwise gray is sent as equal red,
        // green and blue, because the sets have no gray entry with alpha.
        if (pis->alpha == 0xffff)
            procs->map_gray(pconc[0], pdc, pis, dev, select);
        else
            procs->map_rgb_alpha(pconc[0], pconc[0], pconc[0], alpha_frac(pis->alpha), pdc, pis,
                                 dev, select);
        break;
    case qm_color_space_index_DeviceRGB:
        if (pis->alpha == 0xffff)
            procs->map_rgb(pconc[0], pconc[1], pconc[2], pdc, pis, dev, select);
        else
            procs->map_rgb_alpha(pconc[0], pconc[1], pconc[2], alpha_frac(pis->alpha), pdc, pis,
                                 dev, select);
        break;
    // Every other index is treated as CMYK, so pconc must then hold four values. The state's alpha
    // plays no part here.
    default:
        procs->map_cmyk(pconc[0], pconc[1], pconc[2], pconc[3], pdc, pis, dev, select);
        break;
    }
    return 0;
}

int remap_device(int index, int n, const qm_client_color *pcc, qx_device_color *pdc,
                 const qm_imager_state *pis, qx_device *dev, int select)
{
    // Room for the largest Device space; n is 1, 3 or 4 from the callers below and must match
    // index.
    frac conc[4];
    for (int i = 0; i < n; ++i) {
        conc[i] = qx_unit_frac(pcc->paint_values[i]);
        // The unconverted client values are kept beside the mapped colour, and hl_color_valid
        // marks them as usable.
        pdc->ccolor.paint_values[i] = pcc->paint_values[i];
    }
    pdc->hl_color_valid = true;
    // The result can be ignored, as remap_concrete returns 0 on every path.
    remap_concrete(index, conc, pdc, pis, dev, select);
    return 0;
}

int concretize(int n, const qm_client_color *pcc, frac *pconc)
{
    for (int i = 0; i < n; ++i)
        pconc[i] = qx_unit_frac(pcc->paint_values[i]);
    return 0;
}

}  // namespace

// The entries are positional and must follow the member order of qx_cmap_procs.
const qx_cmap_procs cmap_many = {
    cmap_gray_direct,       cmap_rgb_direct,     cmap_cmyk_direct,         cmap_rgb_alpha_direct,
    cmap_separation_direct, cmap_devicen_direct, cmap_direct_is_halftoned,
};
// CMYK shares one function with cmap_many, since that function tests the device's depth itself.
const qx_cmap_procs cmap_few = {
    cmap_gray_halftoned,         cmap_rgb_halftoned,        cmap_cmyk_direct,
    cmap_rgb_alpha_halftoned,    cmap_separation_halftoned, cmap_devicen_halftoned,
    cmap_halftoned_is_halftoned,
};
const qx_cmap_procs *const cmap_procs_default = &cmap_many;

const qx_cmap_procs *qx_default_get_cmap_procs(const qm_imager_state *, const qx_device *dev)
{
    // A largest value of 30 still selects the halftoning set, 31 the direct one. The imager state
    // is not consulted.
    return max_value(dev) <= 30 ? &cmap_few : &cmap_many;
}

frac qx_unit_frac(float v)
{
    // Written as a negation so that a NaN, which fails every comparison, also gives 0 and never
    // reaches the cast.
    if (!(v > 0))
        return frac_0;
    if (v >= 1)
        return frac_1;
    // The added 1/65520 is half a frac step, so the truncating cast rounds to nearest: 0.33333 *
    // 32760 is about 10919.9 and becomes 10920, not 10919. Values just under 1 stay below 32761,
    // so the result never exceeds frac_1.
    return (frac)((v + 1.0f / 65520) * frac_1);
}

int qx_default_remap_color(const qm_client_color *pcc, const qm_color_space *pcs,
                           qx_device_color *pdc, const qm_imager_state *pis, qx_device *dev,
                           int select)
{
    frac conc[QX_DEVICE_COLOR_MAX_COMPONENTS];
    const int n = pcs->type->num_components(pcs);
    // The source space turns the client colour into fracs of its concrete space, and that space
    // then maps them to the device. An error here returns before pdc is touched.
    int code = pcs->type->concretize_color(pcc, pcs, conc, pis, dev);
    if (code < 0)
        return code;
    const qm_color_space *pconcs = pcs->type->concrete_space(pcs, pis);
    // A concrete space that cannot map its own colours is reported as a range error instead of
    // calling through a null pointer.
    if (pconcs == nullptr || pconcs->type->remap_concrete_color == nullptr)
        qm_return_error(qm_error_rangecheck);
    code = pconcs->type->remap_concrete_color(conc, pconcs, pdc, pis, dev, select);
    // A negative count is taken by its magnitude, so -4 copies four values, and the cap keeps the
    // copy inside paint_values. What is stored is the colour in the original space, not the
    // concrete fracs.
    const int m = std::min(n < 0 ? -n : n, QM_CLIENT_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < m; ++i)
        pdc->ccolor.paint_values[i] = pcc->paint_values[i];
    pdc->hl_color_valid = true;
    return code;
}

int qx_concretize_DeviceGray(const qm_client_color *pcc, const qm_color_space *, frac *pconc,
                             const qm_imager_state *, qx_device *)
{
    return concretize(1, pcc, pconc);
}
int qx_concretize_DeviceRGB(const qm_client_color *pcc, const qm_color_space *, frac *pconc,
                            const qm_imager_state *, qx_device *)
{
    return concretize(3, pcc, pconc);
}
int qx_concretize_DeviceCMYK(const qm_client_color *pcc, const qm_color_space *, frac *pconc,
                             const qm_imager_state *, qx_device *)
{
    return concretize(4, pcc, pconc);
}
int qx_remap_concrete_DGray(const frac *pconc, const qm_color_space *, qx_device_color *pdc,
                            const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_concrete(qm_color_space_index_DeviceGray, pconc, pdc, pis, dev, select);
}
int qx_remap_concrete_DRGB(const frac *pconc, const qm_color_space *, qx_device_color *pdc,
                           const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_concrete(qm_color_space_index_DeviceRGB, pconc, pdc, pis, dev, select);
}
int qx_remap_concrete_DCMYK(const frac *pconc, const qm_color_space *, qx_device_color *pdc,
                            const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_concrete(qm_color_space_index_DeviceCMYK, pconc, pdc, pis, dev, select);
}
int qx_remap_DeviceGray(const qm_client_color *pcc, const qm_color_space *, qx_device_color *pdc,
                        const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_device(qm_color_space_index_DeviceGray, 1, pcc, pdc, pis, dev, select);
}
int qx_remap_DeviceRGB(const qm_client_color *pcc, const qm_color_space *, qx_device_color *pdc,
                       const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_device(qm_color_space_index_DeviceRGB, 3, pcc, pdc, pis, dev, select);
}
int qx_remap_DeviceCMYK(const qm_client_color *pcc, const qm_color_space *, qx_device_color *pdc,
                        const qm_imager_state *pis, qx_device *dev, int select)
{
    return remap_device(qm_color_space_index_DeviceCMYK, 4, pcc, pdc, pis, dev, select);
}

bool qx_device_uses_std_cmap_procs(qx_device *dev)
{
    if (dev->device_icc_profile == nullptr)
        return false;
    const qmicc_profile *p = qmicc_prof(dev->device_icc_profile);
    // Data space and component count must agree; a CMYK profile with a count other than 4 gives
    // false, as does a device without a profile.
    return (p->s.data_cs == qmicc_gray && p->s.num_comps == 1) ||
           (p->s.data_cs == qmicc_rgb && p->s.num_comps == 3) ||
           (p->s.data_cs == qmicc_cmyk && p->s.num_comps == 4);
}

bool devicen_has_cmyk(qx_device *dev)
{
    // A device without the procedure, or one whose procedure returns null, counts as having no
    // separations. Exactly four standard colorant names are taken to mean a CMYK base.
    const qx_devn_params *p =
        dev->procs.ret_devn_params != nullptr ? dev->procs.ret_devn_params(dev) : nullptr;
    return p != nullptr && p->num_std_colorant_names == 4;
}

void devicen_icc_cmyk(frac *pcm, const qm_imager_state *pis, qx_device *dev)
{
    // pcm must hold at least four components and is converted in place. Without a default CMYK
    // profile it stays unchanged, and the caller is not told.
    if (pis->icc_manager != nullptr && pis->icc_manager->default_cmyk != nullptr)
        icc_convert_fracs(qmicc_prof(pis->icc_manager->default_cmyk), pcm, 4, pis, dev);
}
