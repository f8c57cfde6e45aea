// The Separation family and the tint-transform map it shares with DeviceN:
// one colorant painted with a tint, onto the device's own component when it
// has it, otherwise through named-colour data or the tint transform into
// the alternate space.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/cie_space.h"
#include "color/color_map.h"
#include "color/devicen.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "device/device_color.h"
#include "function/function.h"
#include "stream/stream.h"

// Turns a single tint into a device colour and supplies tint-map helpers for other spaces that
// paint through an alternate. Installing the space decides whether the device has the colorant and
// records the answer twice, in the space and in the graphics state's component map. Concretizing
// reads the space's copy, while the concrete-space, remapping and overprint steps read the
// state's, so installation has to come before painting. On the alternate route the tint is tried
// as a named colour first, then run through the map's transform and the alternate's own
// procedures. The map is reference counted and owns a private Function copy.
const qm_memory_struct_type_t st_device_n_map =
    qm_st_simple(sizeof(qm_device_n_map), "qm_device_n_map");
static const qm_memory_struct_type_t st_color_space_Separation =
    qm_st_simple(sizeof(qm_color_space), "qm_color_space_Separation");

// Frees the map with the Function copy it owns.
static void free_device_n_map(qm_memory_t *mem, void *obj, client_name_t cname)
{
    // The Function copy was made with rc.memory and is released with it. It has to go before the
    // struct that holds its pointer. After qx_map_set_function, tint_transform_data points at the
    // same object, so it gets no release of its own.
    auto *pmap = static_cast<qm_device_n_map *>(obj);
    if (pmap->function != nullptr)
        function_free_copy(pmap->function, pmap->rc.memory);
    pmap->function = nullptr;
    rc_free_struct_only(mem, obj, cname);
}

// Gives a zeroed map with one reference, which belongs to the caller. Until a transform is set,
// tint_transform is null and cache_valid is false, so qx_concretize_by_map returns an undefined
// error. *ppmap is written only on success.
int alloc_device_n_map(qm_device_n_map **ppmap, qm_memory_t *mem, client_name_t cname)
{
    auto *pmap = qm_alloc_struct_t<qm_device_n_map>(mem, &st_device_n_map, cname);
    if (pmap == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(pmap), 0, sizeof *pmap);
    rc_init_free(pmap, mem, 1, free_device_n_map);
    *ppmap = pmap;
    return 0;
}

// Adapts a Function to the tint-transform signature; data must point to a qm_function_t. The
// procedure's address also serves as a marker: the serializer and qx_map_function compare against
// it before they cast tint_transform_data.
int map_devn_using_function(const float *in, float *out, const qm_imager_state *, const void *data)
{
    return function_evaluate(static_cast<const qm_function_t *>(data), in, out);
}

int qx_serialize_device_n_map(const qm_color_space *, const qm_device_n_map *pmap, stream *s)
{
    // A transform that is not a Function has no byte form here, so it is refused with an
    // unregistered error before anything reaches the stream.
    if (pmap == nullptr || pmap->tint_transform != map_devn_using_function ||
        pmap->tint_transform_data == nullptr)
        qm_return_error(qm_error_unregistered);
    return function_serialize(static_cast<const qm_function_t *>(pmap->tint_transform_data), s);
}

bool using_alt_color_space(const qm_imager_state *pis)
{
    return pis->color_component_map.use_alt_cspace != 0;
}

// ---- Shared by Separation and DeviceN ------------------------------------------------

// The space concrete colours of an alternate are expressed in: a PostScript
// CIE-based alternate gets its ICC equivalent (made when missing).
const qm_color_space *qx_alt_concrete_space(const qm_color_space *alt, const qm_imager_state *pis)
{
    if (alt == nullptr)
        return nullptr;
    if (qm_color_space_is_PSCIE(alt)) {
        // The equivalent is built on first use and kept on the alternate itself, hence the const
        // cast. Later calls return the stored pointer, and no reference is added for the caller.
        if (alt->icc_equivalent == nullptr) {
            bool islab = false;
            if (qm_colorspace_set_icc_equivalent(const_cast<qm_color_space *>(alt), &islab,
                                                 pis->memory) < 0)
                return nullptr;
        }
        return alt->icc_equivalent;
    }
    return alt->type->concrete_space(alt, pis);
}

// Alternate-space values to concrete fracs: a PostScript CIE-based alternate
// through its ICC equivalent, Lab values normalised to 0..1 first.
int qx_concretize_alternate(const float *values, const qm_color_space *alt, frac *pconc,
                            const qm_imager_state *pis, qx_device *dev)
{
    if (qm_color_space_is_PSCIE(alt)) {
        // From here on alt names the ICC equivalent, so the component count, the profile test and
        // the concretizing procedure all come from it.
        alt = qx_alt_concrete_space(alt, pis);
        if (alt == nullptr)
            qm_return_error(qm_error_rangecheck);
    }
    qm_client_color cc{};
    const int n = std::min(alt->type->num_components(alt), QM_CLIENT_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < n; ++i)
        cc.paint_values[i] = values[i];
    // An ICC profile with Lab data takes 0..1 inputs here, while the values arrive as L in 0..100
    // and a, b from -128 to 127. For example, L 50, a 0, b 127 becomes 0.5, about 0.502, and 1.0.
    if (alt->cmm_icc_profile_data != nullptr &&
        qmicc_prof(alt->cmm_icc_profile_data)->s.data_cs == qmicc_lab && n >= 3) {
        cc.paint_values[0] /= 100.0f;
        cc.paint_values[1] = (cc.paint_values[1] + 128) / 255.0f;
        cc.paint_values[2] = (cc.paint_values[2] + 128) / 255.0f;
    }
    return alt->type->concretize_color(&cc, alt, pconc, pis, dev);
}

// Gets concrete alternate-space values for n tints, from the map's one-entry cache when it matches
// and otherwise by running the transform and concretizing its output. Negative results from either
// step are passed on.
int qx_concretize_by_map(const qm_device_n_map *map, const float *values, int n,
                         const qm_color_space *alt, frac *pconc, const qm_imager_state *pis,
                         qx_device *dev)
{
    // The cache holds one set of tints and its concrete result. A hit needs every tint to be
    // exactly equal, so with n of 2 a match on the first tint alone still runs the transform.
    if (map->cache_valid) {
        int i = 0;
        while (i < n && map->tint[i] == values[i])
            ++i;
        if (i == n) {
            const int nalt =
                std::min(alt->type->num_components(alt), QM_CLIENT_COLOR_MAX_COMPONENTS);
            for (int k = 0; k < nalt; ++k)
                pconc[k] = map->conc[k];
            return 0;
        }
    }
    if (map->tint_transform == nullptr)
        qm_return_error(qm_error_undefined);
    // Zeroed so that a component the transform does not write reaches the alternate as 0.
    float alt_values[QM_CLIENT_COLOR_MAX_COMPONENTS] = {};
    const int tcode = map->tint_transform(values, alt_values, pis, map->tint_transform_data);
    if (tcode < 0)
        return tcode;
    const int code = qx_concretize_alternate(alt_values, alt, pconc, pis, dev);
    if (code < 0)
        return code;
    // A positive result from the transform takes precedence over the alternate's own result, so
    // the caller still sees it after the conversion has succeeded.
    return tcode != 0 ? tcode : code;
}

// The remap_concrete of a space painting through its alternate.
int qx_remap_concrete_alternate(const frac *pconc, const qm_color_space *alt, qx_device_color *pdc,
                                const qm_imager_state *pis, qx_device *dev, int select)
{
    // The alternate's own procedure is preferred. When it has none, its concrete space is used
    // instead, which for a PostScript CIE-based alternate is the ICC equivalent that
    // qx_concretize_alternate also converts through.
    const qm_color_space *pccs = alt;
    if (pccs == nullptr || pccs->type->remap_concrete_color == nullptr)
        pccs = qx_alt_concrete_space(alt, pis);
    if (pccs == nullptr || pccs->type->remap_concrete_color == nullptr)
        qm_return_error(qm_error_rangecheck);
    return pccs->type->remap_concrete_color(pconc, pccs, pdc, pis, dev, select);
}

// The device component of a colorant (64 means known but not imaged, -1);
// a negative result when the device lacks it or the name cannot be read.
int qx_colorant_component(qm_cspace_colorname_proc get_name, std::uint32_t cname, qx_device *dev,
                          qm_memory_t *mem, int *pcomp)
{
    // The name is fetched as a pointer and a length, and the length is handed to the device, so
    // this code does not rely on a terminating zero.
    byte *pname = nullptr;
    uint len = 0;
    if (get_name == nullptr || get_name(mem, cname, &pname, &len) < 0 || pname == nullptr)
        return -1;
    const int index = dev->procs.get_color_comp_index(dev, reinterpret_cast<const char *>(pname),
                                                      (int)len, QX_SEPARATION_NAME);
    // *pcomp is left alone on every failure path, so callers set their own default. The device's
    // "known but not imaged" answer is a success with -1, which keeps the colorant off the
    // alternate route.
    if (index < 0)
        return index;
    *pcomp = index == QX_DEVICE_COLOR_MAX_COMPONENTS ? -1 : index;
    return 0;
}

// Last step of installing a tint space. The alternate is installed only when painting will go
// through it, and a failure there stops before the device is told to update its spot equivalents.
int qx_finish_tint_install(qm_color_space *alt, bool install_alt, qm_state *pgs)
{
    if (install_alt) {
        const int code = alt->type->install_cspace(alt, pgs);
        if (code < 0)
            return code;
    }
    return pgs->device->procs.update_spot_equivalent_colors(pgs->device, pgs);
}

// Writes the four bytes in the host's own byte order, so a reader has to use the same order.
int qx_write_u32(stream *s, std::uint32_t v)
{
    uint n;
    return sputs(s, reinterpret_cast<const byte *>(&v), sizeof v, &n);
}

namespace {

const qm_separation_params &sep(const qm_color_space *pcs) { return pcs->params.separation; }

// A newly selected Separation space starts at full tint, unlike spaces whose initial component is
// 0.
void qx_init_Separation(qm_client_color *pcc, const qm_color_space *)
{
    pcc->paint_values[0] = 1.0f;
}

const qm_color_space *qx_concrete_space_Separation(const qm_color_space *pcs,
                                                   const qm_imager_state *pis)
{
    // With the device's own component in use, the tint itself is the concrete colour and the space
    // is its own concrete space. Otherwise concrete values belong to the alternate, matching what
    // qx_concretize_Separation produces.
    if (!pis->color_component_map.use_alt_cspace)
        return pcs;
    return qx_alt_concrete_space(pcs->base_space, pis);
}

// A named colour's device values as fracs: 0, or -1 when it is not listed.
int concretize_named(const qm_color_space *pcs, float tint, frac *pconc, const qm_imager_state *pis,
                     qx_device *dev)
{
    const qm_separation_params &p = sep(pcs);
    // Named-colour data needs the manager's named profile, a way to read the name and a device
    // profile. Lacking any of them gives -1, which the caller treats as "use the tint transform"
    // and not as an error.
    if (pis->icc_manager == nullptr || pis->icc_manager->device_named == nullptr ||
        p.get_colorname_string == nullptr || dev->device_icc_profile == nullptr)
        return -1;
    byte *pname = nullptr;
    uint len = 0;
    if (p.get_colorname_string(pis->memory, p.sep_name, &pname, &len) < 0 || pname == nullptr)
        return -1;
    const qmicc_rendering_param rp = {pis->rendering_intent, 8, 0};
    qmicc_profile *out = qmicc_prof(dev->device_icc_profile);
    std::uint16_t values[QMICC_MAX_CHAN] = {};
    if (qmicc_transform_named_color(tint, pname, len, values, pis, dev, out, &rp) != 0)
        return -1;
    const int n = std::min<int>(out->s.num_comps, QMICC_MAX_CHAN);
    // Scales 16-bit values to fracs with rounding to nearest: the added 0.5 / frac_1 becomes half
    // a unit before truncation. A value of 65535 gives frac_1 + 0.5, which truncates to frac_1.
    for (int i = 0; i < n; ++i)
        pconc[i] = (frac)(int)((values[i] / 65535.0 + 0.5 / frac_1) * frac_1);
    return 0;
}

// Writes either one tint frac or a full set of components, depending on the route chosen at
// installation. pconc must have room for the larger case.
int qx_concretize_Separation(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                             const qm_imager_state *pis, qx_device *dev)
{
    const qm_separation_params &p = sep(pcs);
    const float tint = pcc->paint_values[0];
    // All and None separations never use the alternate, and neither does a colorant the device
    // has. For these the only concrete value is the tint.
    if (p.sep_type != QM_SEP_OTHER || !p.use_alt_cspace) {
        pconc[0] = qx_unit_frac(tint);
        return 0;
    }
    // Named-colour data wins over the tint transform. Its output is in the device profile's
    // components, not the alternate's.
    if (concretize_named(pcs, tint, pconc, pis, dev) == 0)
        return 0;
    return qx_concretize_by_map(p.map, &tint, 1, pcs->base_space, pconc, pis, dev);
}

int qx_remap_concrete_Separation(const frac *pconc, const qm_color_space *pcs, qx_device_color *pdc,
                                 const qm_imager_state *pis, qx_device *dev, int select)
{
    // This flag comes from the state's map, while concretizing tested the space's copy.
    // qx_install_Separation sets both from one value, and they have to agree or pconc would be
    // read in the wrong layout.
    if (pis->color_component_map.use_alt_cspace)
        return qx_remap_concrete_alternate(pconc, pcs->base_space, pdc, pis, dev, select);
    pis->cmap_procs->map_separation(pconc[0], pdc, pis, dev, select);
    return 0;
}

int qx_remap_Separation(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                        const qm_imager_state *pis, qx_device *dev, int select)
{
    int code = 0;
    // A None separation marks nothing, so it gets the null colour without being concretized.
    if (sep(pcs).sep_type == QM_SEP_NONE)
        color_set_null(pdc);
    else
        code = qx_default_remap_color(pcc, pcs, pdc, pis, dev, select);
    // The original tint is kept beside the device colour for users of the high-level colour. This
    // is done after the remapping and for the null colour too.
    pdc->ccolor.paint_values[0] = pcc->paint_values[0];
    pdc->hl_color_valid = true;
    return code;
}

// Chooses the painting route for this state's device and fills the component map that the later
// steps read. The choice depends on the device, so it is made again on each installation.
int qx_install_Separation(qm_color_space *pcs, qm_state *pgs)
{
    qm_separation_params &p = pcs->params.separation;
    qm_devicen_color_map &cmap = pgs->color_component_map;
    qx_device *dev = pgs->device;
    cmap.num_components = 1;
    cmap.cspace_id = pcs->id;
    cmap.num_colorants = dev->color_info.num_components;
    cmap.sep_type = p.sep_type;
    bool use_alt = false;
    // Only an ordinary named colorant can need the alternate. It does so on an additive device,
    // where the name is not even looked up, or when the device does not know the name.
    if (p.sep_type == QM_SEP_OTHER) {
        int comp = -1;
        if (dev->color_info.polarity == QX_CINFO_POLARITY_ADDITIVE ||
            qx_colorant_component(p.get_colorname_string, p.sep_name, dev, pgs->memory, &comp) < 0)
            use_alt = true;
        else
            cmap.color_map[0] = comp;
    }
    // Both copies of the decision are written together, before the alternate is installed.
    cmap.use_alt_cspace = use_alt;
    p.use_alt_cspace = use_alt;
    return qx_finish_tint_install(pcs->base_space, use_alt, pgs);
}

int qx_set_overprint_Separation(const qm_color_space *pcs, qm_state *pgs)
{
    const qm_devicen_color_map &cmap = pgs->color_component_map;
    // On the alternate route the marks are made in the alternate's components, so the spot rule is
    // applied and drawn_comps is left unset.
    if (cmap.use_alt_cspace)
        return qx_spot_colors_set_overprint(pcs->base_space, pgs);
    const qm_separation_params &p = sep(pcs);
    qm_overprint_params_t params{};
    params.retain_any_comps = pgs->overprint && p.sep_type != QM_SEP_ALL;
    // Only the colorant's own component is drawn and the rest are retained: component 5 gives a
    // mask of 32. A colorant that is not imaged has -1, which skips the shift and leaves the mask
    // at 0.
    if (params.retain_any_comps && p.sep_type == QM_SEP_OTHER && cmap.color_map[0] >= 0 &&
        cmap.color_map[0] < 64)
        params.drawn_comps = (qx_color_index)1 << cmap.color_map[0];
    pgs->effective_overprint_mode = 0;
    return qm_state_update_overprint(pgs, &params);
}

void qx_final_Separation(qm_color_space *pcs)
{
    // The pointer is cleared before the reference is dropped, so the space never holds a map that
    // may already be gone. A null map occurs when construction failed before one was attached.
    qm_device_n_map *map = pcs->params.separation.map;
    pcs->params.separation.map = nullptr;
    if (map != nullptr)
        rc_decrement(map, "qx_adjust_Separation");
}

// The order is fixed: type index, name, alternate space, Function, then separation type. The first
// failure ends the writing, with the earlier parts already in the stream.
int qx_serialize_Separation(const qm_color_space *pcs, stream *s)
{
    const qm_separation_params &p = sep(pcs);
    int code = qx_serialize_cspace_type(pcs, s);
    if (code < 0)
        return code;
    if ((code = qx_write_u32(s, p.sep_name)) < 0)
        return code;
    if ((code = pcs->base_space->type->serialize(pcs->base_space, s)) < 0)
        return code;
    if ((code = qx_serialize_device_n_map(pcs, p.map, s)) < 0)
        return code;
    return qx_write_u32(s, (std::uint32_t)p.sep_type);
}

}  // namespace

// The entries are positional and must follow the order of the qm_color_space_type fields. The two
// flags let this space be a base, as for Indexed, but not another tint space's alternate.
const qm_color_space_type qm_color_space_type_Separation = {
    qm_color_space_index_Separation,
    true,
    false,
    &st_color_space_Separation,
    qx_num_components_1,
    qx_init_Separation,
    qx_restrict01_paint_1,
    qx_concrete_space_Separation,
    qx_concretize_Separation,
    qx_remap_concrete_Separation,
    qx_remap_Separation,
    qx_install_Separation,
    qx_set_overprint_Separation,
    qx_final_Separation,
    qx_no_adjust_color_count,
    qx_serialize_Separation,
    qx_cspace_is_linear_default,
};

// Builds a space with one reference for the caller and an added reference on the alternate. The
// map starts without a transform, so qm_cspace_set_sepr_function normally follows.
int qm_cspace_new_Separation(qm_color_space **ppcs, qm_color_space *palt_cspace, qm_memory_t *pmem)
{
    if (palt_cspace == nullptr || !palt_cspace->type->can_be_alt_space)
        qm_return_error(qm_error_rangecheck);
    qm_color_space *pcs = qm_cspace_alloc(pmem, &qm_color_space_type_Separation);
    if (pcs == nullptr)
        qm_return_error(qm_error_VMerror);
    const int code =
        alloc_device_n_map(&pcs->params.separation.map, pmem, "qm_cspace_build_Separation");
    if (code < 0) {
        // The base space is not attached yet, so dropping this reference does not touch the
        // caller's alternate.
        rc_decrement_only_cs(pcs, "qm_cspace_build_Separation");
        return code;
    }
    pcs->base_space = palt_cspace;
    rc_increment_cs(palt_cspace);
    *ppcs = pcs;
    return 0;
}

int qx_map_set_function(qm_device_n_map *map, const qm_color_space *alt, qm_function_t *pfn,
                        int inputs)
{
    // The Function must take exactly as many inputs as there are colorants and yield one output
    // per alternate component. For a Separation over DeviceCMYK that means 1 in and 4 out.
    if (map == nullptr || alt == nullptr || pfn == nullptr || pfn->params.m != inputs ||
        pfn->params.n != alt->type->num_components(alt))
        qm_return_error(qm_error_rangecheck);
    // A copy in the map's memory: the original may be moved or freed by its
    // owner (a collected VM) while the space lives.
    qm_function_t *copy = nullptr;
    const int code = function_copy(pfn, &copy, map->rc.memory);
    if (code < 0)
        return code;
    // The old copy goes only after the new one exists. A failed copy therefore leaves the map
    // working as before, and passing in the map's current Function also works.
    if (map->function != nullptr)
        function_free_copy(map->function, map->rc.memory);
    map->function = copy;
    map->tint_transform = map_devn_using_function;
    map->tint_transform_data = copy;
    // The cached result came from the previous transform and would otherwise still be returned for
    // a matching tint.
    map->cache_valid = false;
    return 0;
}

qm_function_t *qx_map_function(const qm_device_n_map *map)
{
    // With any other transform the data pointer need not be a Function, so the cast depends on
    // this test. The returned Function still belongs to the map.
    if (map == nullptr || map->tint_transform != map_devn_using_function)
        return nullptr;
    return static_cast<qm_function_t *>(const_cast<void *>(map->tint_transform_data));
}

int qm_cspace_set_sepr_function(const qm_color_space *pcs, qm_function_t *pfn)
{
    // Comparing the type pointer proves that params.separation is the part of params in use before
    // it is read.
    if (pcs == nullptr || pcs->type != &qm_color_space_type_Separation)
        qm_return_error(qm_error_rangecheck);
    return qx_map_set_function(pcs->params.separation.map, pcs->base_space, pfn, 1);
}

qm_function_t *qm_cspace_get_sepr_function(const qm_color_space *pcs)
{
    if (pcs == nullptr || pcs->type != &qm_color_space_type_Separation)
        return nullptr;
    return qx_map_function(pcs->params.separation.map);
}
