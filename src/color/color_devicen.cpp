// The DeviceN family: several named colorants at once, painted onto the
// device's components when it has all of them, otherwise through a DeviceN
// profile whose colorants are the space's or through the tint transform into
// the alternate space; and the Colorants attachments of such a space.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "color/color_map.h"
#include "color/devicen.h"
#include "color/icc_profile.h"
#include "color/icc_space.h"

// Paints a tuple of tints by one of two routes, and qx_install_DeviceN makes the choice. It looks
// the colorant names up on the device and records the result both in the space's parameters and in
// the component map of the graphics state. Concretizing, remapping and overprint then only read
// those flags, so a space has to be installed before it is painted with. On the direct route the
// tints themselves go to the device mapping; on the other they end in base_space, through the tint
// map or as channels of an ICC profile. The constructor makes the map and the name array,
// attributes are linked on later, and qx_final_DeviceN releases all three.
const qm_memory_struct_type_t st_device_n_attributes =
    qm_st_simple(sizeof(qm_device_n_attributes), "qm_device_n_attributes");
static const qm_memory_struct_type_t st_color_space_DeviceN =
    qm_st_simple(sizeof(qm_color_space), "qm_color_space_DeviceN");

namespace {

const qm_device_n_params &devn(const qm_color_space *pcs) { return pcs->params.device_n; }

int qx_num_components_DeviceN(const qm_color_space *pcs) { return (int)devn(pcs).num_components; }

// The count used by loops over fixed-size arrays such as paint_values. The constructor already
// refuses larger counts, so the clamp is a second bound on the index.
int ncomps(const qm_color_space *pcs)
{
    return std::min<int>((int)devn(pcs).num_components, QM_CLIENT_COLOR_MAX_COMPONENTS);
}

void qx_init_DeviceN(qm_client_color *pcc, const qm_color_space *pcs)
{
    for (int i = 0; i < ncomps(pcs); ++i)
        pcc->paint_values[i] = 1.0f;
}

void qx_restrict_DeviceN(qm_client_color *pcc, const qm_color_space *pcs)
{
    for (int i = 0; i < ncomps(pcs); ++i) {
        float &v = pcc->paint_values[i];
        v = v >= 1 ? 1.0f : v > 0 ? v : 0.0f;  // also NaN
    }
}

const qm_color_space *qx_concrete_space_DeviceN(const qm_color_space *pcs,
                                                const qm_imager_state *pis)
{
    // This flag comes from the imager state, while qx_concretize_DeviceN reads the one in the
    // space. Installation sets both to the same value; if they differed, the concrete values would
    // be read as belonging to the wrong space.
    if (!pis->color_component_map.use_alt_cspace)
        return pcs;
    return qx_alt_concrete_space(pcs->base_space, pis);
}

int qx_concretize_DeviceN(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                          const qm_imager_state *pis, qx_device *dev)
{
    const qm_device_n_params &p = devn(pcs);
    const int n = ncomps(pcs);
    // On the direct route the concrete values are the n tints themselves as fracs. Otherwise the
    // tint map turns them into concrete values of the alternate, whose number may differ from n.
    if (!p.use_alt_cspace) {
        for (int i = 0; i < n; ++i)
            pconc[i] = qx_unit_frac(pcc->paint_values[i]);
        return 0;
    }
    return qx_concretize_by_map(p.map, pcc->paint_values, n, pcs->base_space, pconc, pis, dev);
}

int qx_remap_concrete_DeviceN(const frac *pconc, const qm_color_space *pcs, qx_device_color *pdc,
                              const qm_imager_state *pis, qx_device *dev, int select)
{
    // pconc has to come from qx_concretize_DeviceN under the same flag: it holds alternate
    // components in the first case and one tint per colorant in the second.
    if (pis->color_component_map.use_alt_cspace)
        return qx_remap_concrete_alternate(pconc, pcs->base_space, pdc, pis, dev, select);
    pis->cmap_procs->map_devicen(pconc, pdc, pis, dev, select);
    return 0;
}

int qx_remap_DeviceN(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                     const qm_imager_state *pis, qx_device *dev, int select)
{
    const qm_color_space *alt = pcs->base_space;
    // With a DeviceN profile the tints are already the channels of the ICC alternate, so they go
    // to it directly and the tint transform is not run. The profile is ignored when the device has
    // all the colorants.
    if (pcs->cmm_icc_profile_data != nullptr && pis->color_component_map.use_alt_cspace) {
        const qmicc_profile *prof = qmicc_prof(pcs->cmm_icc_profile_data);
        // The reordering reads from *pcc and writes to a copy, because in place it would overwrite
        // tints not yet moved. With permute {1, 0} and tints (0.2, 0.7), the copy ends as (0.7,
        // 0.2).
        qm_client_color cc = *pcc;
        if (prof->s.devicen_permute_needed) {
            // Colorant k of the space is the profile's channel permute[k].
            for (int k = 0; k < ncomps(pcs) && k < QMICC_MAX_CHAN; ++k) {
                const int to = prof->s.devicen_permute[k];
                if (to >= 0 && to < QM_CLIENT_COLOR_MAX_COMPONENTS)
                    cc.paint_values[to] = pcc->paint_values[k];
            }
        }
        return alt->type->remap_color(&cc, alt, pdc, pis, dev, select);
    }
    return qx_default_remap_color(pcc, pcs, pdc, pis, dev, select);
}

// The space's profile becomes prof, its count moving with the space's.
void set_devicen_profile(qm_color_space *pcs, qmicc_profile *prof)
{
    qmicc_profile_t *old = pcs->cmm_icc_profile_data;
    if (old == prof)
        return;
    // The profile carries one count for each reference to the space. A space with 3 references
    // therefore adds 3 to the new profile and takes 3 from the old one. The new profile is
    // referenced before the old is let go.
    const int refs = std::max(pcs->rc.ref_count, 1);
    if (prof != nullptr)
        qmicc_profile_reference(prof, refs);
    pcs->cmm_icc_profile_data = prof;
    if (old != nullptr)
        qmicc_profile_reference(qmicc_prof(old), -refs);
}

int qx_install_DeviceN(qm_color_space *pcs, qm_state *pgs)
{
    qm_device_n_params &p = pcs->params.device_n;
    qm_devicen_color_map &cmap = pgs->color_component_map;
    qx_device *dev = pgs->device;
    const int n = ncomps(pcs);
    cmap.num_components = n;
    cmap.cspace_id = pcs->id;
    cmap.num_colorants = dev->color_info.num_components;
    cmap.sep_type = QM_SEP_OTHER;
    bool use_alt = false;
    // An additive device takes the alternate without any name lookup, and color_map is then left
    // unfilled; it is only read when use_alt_cspace is false.
    if (dev->color_info.polarity == QX_CINFO_POLARITY_ADDITIVE) {
        use_alt = true;
    } else {
        // Every colorant is looked up, so that a separation device adds the
        // ones it can even when another is missing.
        for (int i = 0; i < n; ++i) {
            // Starting from -1 gives the map a defined entry even if the lookup sets nothing. When
            // the second of two names is unknown, color_map becomes {component of the first, -1}
            // and the whole space goes to the alternate.
            int comp = -1;
            if (qx_colorant_component(p.get_colorname_string, p.names[i], dev, pgs->memory, &comp) <
                0) {
                use_alt = true;
                comp = -1;
            }
            cmap.color_map[i] = comp;
        }
    }
    qmicc_profile *prof = nullptr;
    if (pgs->icc_manager != nullptr && pgs->icc_manager->device_n != nullptr) {
        prof = qmicc_finddevicen(pcs, pgs->icc_manager);
        // Also called when no profile was found, so that one left from an earlier installation is
        // dropped and qx_remap_DeviceN stops using it.
        set_devicen_profile(pcs, prof);
    }
    // The flag is kept twice, for procedures that look at the space and for those that look at the
    // graphics state. Both copies must change together.
    p.use_alt_cspace = use_alt;
    cmap.use_alt_cspace = use_alt;
    if (use_alt) {
        if (prof != nullptr) {
            qm_color_space *icc = nullptr;
            int code = qm_cspace_build_ICC(&icc, nullptr, pgs->memory);
            if (code < 0)
                return code;
            qmicc_profile_reference(prof, 1);
            qmicc_set_qmcs_profile(icc, prof, pgs->memory);
            qm_color_space *old = pcs->base_space;
            // The reference from building icc passes to base_space, so no increment is needed
            // here. The old alternate is released only after it has been replaced.
            pcs->base_space = icc;
            rc_decrement_only_cs(old, "qx_install_DeviceN");
            return qx_finish_tint_install(icc, false, pgs);
        }
    }
    return qx_finish_tint_install(pcs->base_space, use_alt, pgs);
}

int qx_set_overprint_DeviceN(const qm_color_space *pcs, qm_state *pgs)
{
    const qm_devicen_color_map &cmap = pgs->color_component_map;
    const qm_color_space *alt = pcs->base_space;
    if (cmap.use_alt_cspace) {
        // An installed DeviceCMYK alternate is ICC-based on the default CMYK
        // profile; its own procedure applies overprint mode 1.
        if (alt->type->index == qm_color_space_index_DeviceCMYK ||
            (qm_cspace_is_installed_device(alt) && alt->type->num_components(alt) == 4))
            return alt->type->set_overprint(alt, pgs);
        return qx_spot_colors_set_overprint(alt, pgs);
    }
    qm_overprint_params_t params{};
    params.retain_any_comps = pgs->overprint != 0;
    // Builds one bit for each component the space paints: a color_map of {0, 3} gives drawn_comps
    // 9. Entries of -1 paint nothing, and 64 or more would shift past the mask.
    if (params.retain_any_comps)
        for (int i = 0; i < ncomps(pcs); ++i)
            if (cmap.color_map[i] >= 0 && cmap.color_map[i] < 64)
                params.drawn_comps |= (qx_color_index)1 << cmap.color_map[i];
    pgs->effective_overprint_mode = 0;
    return qm_state_update_overprint(pgs, &params);
}

void qx_final_DeviceN(qm_color_space *pcs)
{
    // A null map, list or name array is passed over, and each pointer is cleared once released, so
    // a second call would find nothing left to free.
    qm_device_n_params &p = pcs->params.device_n;
    if (p.map != nullptr)
        rc_decrement(p.map, "qx_adjust_DeviceN");
    p.map = nullptr;
    qm_device_n_attributes *a = p.colorants;
    p.colorants = nullptr;
    while (a != nullptr) {
        // The link is read first because releasing the entry may free the memory that holds it.
        qm_device_n_attributes *next = a->next;
        // Gives back the reference that qm_attachattributecolorspace took on the colorant's space.
        rc_decrement_only_cs(a->cspace, "qx_final_DeviceN");
        a->cspace = nullptr;
        rc_decrement(a, "qx_final_DeviceN");
        a = next;
    }
    if (p.names != nullptr)
        qm_free_object(pcs->rc.memory, p.names, "qx_final_DeviceN(names)");
    p.names = nullptr;
}

int qx_serialize_DeviceN(const qm_color_space *pcs, stream *s)
{
    const qm_device_n_params &p = devn(pcs);
    // The stream holds the type, the colorant count, the names, the alternate space and the tint
    // map, in that order. The count precedes the names so that their extent is known, and the
    // first failed write ends the work with its code.
    int code = qx_serialize_cspace_type(pcs, s);
    if (code < 0)
        return code;
    if ((code = qx_write_u32(s, p.num_components)) < 0)
        return code;
    for (uint i = 0; i < p.num_components; ++i)
        if ((code = qx_write_u32(s, p.names[i])) < 0)
            return code;
    if ((code = pcs->base_space->type->serialize(pcs->base_space, s)) < 0)
        return code;
    return qx_serialize_device_n_map(pcs, p.map, s);
}

}  // namespace

// The entries are matched to the fields by position, so their order has to follow the declaration
// of qm_color_space_type.
const qm_color_space_type qm_color_space_type_DeviceN = {
    qm_color_space_index_DeviceN,
    true,
    false,
    &st_color_space_DeviceN,
    qx_num_components_DeviceN,
    qx_init_DeviceN,
    qx_restrict_DeviceN,
    qx_concrete_space_DeviceN,
    qx_concretize_DeviceN,
    qx_remap_concrete_DeviceN,
    qx_remap_DeviceN,
    qx_install_DeviceN,
    qx_set_overprint_DeviceN,
    qx_final_DeviceN,
    qx_no_adjust_color_count,
    qx_serialize_DeviceN,
    qx_cspace_is_linear_default,
};

int qm_cspace_new_DeviceN(qm_color_space **ppcs, uint num_components, qm_color_space *palt_cspace,
                          qm_memory_t *pmem)
{
    // Zero colorants are refused as well as too many, and the alternate must be of a type allowed
    // in that role. *ppcs is written only on success, so a failure leaves the caller's pointer as
    // it was.
    if (palt_cspace == nullptr || !palt_cspace->type->can_be_alt_space || num_components == 0 ||
        num_components > (uint)QM_CLIENT_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    qm_color_space *pcs = qm_cspace_alloc(pmem, &qm_color_space_type_DeviceN);
    if (pcs == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_device_n_params &p = pcs->params.device_n;
    int code = alloc_device_n_map(&p.map, pmem, "qm_cspace_build_DeviceN");
    if (code < 0) {
        rc_decrement_only_cs(pcs, "qm_cspace_build_DeviceN");
        return code;
    }
    p.names = reinterpret_cast<std::uint32_t *>(qm_alloc_byte_array(
        pmem, num_components, sizeof(std::uint32_t), ".qm_cspace_build_DeviceN(names)"));
    if (p.names == nullptr) {
        rc_decrement_only_cs(pcs, "qm_cspace_build_DeviceN");
        qm_return_error(qm_error_VMerror);
    }
    // The caller fills the names in afterwards. Until then they read as 0 instead of leftover
    // memory, since installing and serializing go through all num_components of them.
    std::memset(p.names, 0, num_components * sizeof(std::uint32_t));
    p.num_components = num_components;
    pcs->base_space = palt_cspace;
    // The space holds its own reference to the alternate; the caller keeps the one it had.
    rc_increment_cs(palt_cspace);
    *ppcs = pcs;
    return 0;
}

int qm_cspace_set_devn_function(const qm_color_space *pcs, qm_function_t *pfn)
{
    // The device_n parameters are meaningful only for this type, so the type is checked before
    // they are touched.
    if (pcs == nullptr || pcs->type != &qm_color_space_type_DeviceN)
        qm_return_error(qm_error_rangecheck);
    return qx_map_set_function(devn(pcs).map, pcs->base_space, pfn, (int)devn(pcs).num_components);
}

qm_function_t *qm_cspace_get_devn_function(const qm_color_space *pcs)
{
    if (pcs == nullptr || pcs->type != &qm_color_space_type_DeviceN)
        return nullptr;
    return qx_map_function(devn(pcs).map);
}

int qm_attachattributecolorspace(std::uint32_t sep_name, qm_state *pgs)
{
    // The DeviceN space is taken from the saved graphics state and the colorant's space from the
    // current one. The caller must therefore save with the DeviceN space current, set the
    // colorant's space, and then call this before restoring.
    qm_state *saved = pgs->saved;
    if (saved == nullptr)
        qm_return_error(qm_error_rangecheck);
    qm_color_space *devn_space = saved->color[0].color_space;
    if (devn_space == nullptr || devn_space->type != &qm_color_space_type_DeviceN)
        qm_return_error(qm_error_rangecheck);
    qm_memory_t *mem = pgs->memory;
    auto *a = qm_alloc_struct_t<qm_device_n_attributes>(mem, &st_device_n_attributes,
                                                        "qm_attachattributecolorspace");
    if (a == nullptr)
        qm_return_error(qm_error_VMerror);
    // Has to precede rc_init_free, since clearing afterwards would wipe the reference count.
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    rc_init_free(a, mem, 1, rc_free_struct_only);
    a->colorant_name = sep_name;
    a->cspace = pgs->color[0].color_space;
    rc_increment_cs(a->cspace);
    // New entries go to the front, so the latest attached comes first. A name attached twice gets
    // two entries; the earlier one is not replaced.
    a->next = devn_space->params.device_n.colorants;
    devn_space->params.device_n.colorants = a;
    return 0;
}
