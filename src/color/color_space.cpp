// Colour spaces: allocation and counting, the Device families, the simple
// colour setters, overprint set-up and the linearity test.
#include "color/color_space.h"
#include "color/icc_space.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_map.h"
#include "stream/stream.h"

namespace {

// Provides the shared colour-space machinery: creation, counted release, the three Device types
// and the simple colour setters, along with overprint set-up and a test for linear shading. A
// setter creates a Device space, makes it current, stores clamped values and then drops its own
// reference, leaving the state's. Counting a space also counts its ICC profile, so the two
// counting calls must be used in pairs. Overprint code asks the device which components are
// process colours and limits drawing to those in use. The linearity test remaps sample points and
// compares device components with the interpolated ones.
void color_space_finalize(void *vptr) { qm_cspace_final(static_cast<qm_color_space *>(vptr)); }

// Adds delta to a counted object, freeing it at zero; the pointer is cleared
// when the object goes.
template <class T>
void rc_adjust_clear(T *&obj, int delta, client_name_t cname)
{
    if (!obj)
        return;
    // The object is reached through a local pointer because obj is cleared before the release
    // procedure runs. fetch_add returns the count before the change, so delta is added again to
    // get the new one: 1 with delta -1 gives 0 and frees it.
    T *o = obj;
    // Profiles are shared between band-rendering threads: counted atomically.
    if (std::atomic_ref<std::int32_t>(o->rc.ref_count).fetch_add(delta, std::memory_order_acq_rel) +
            delta <=
        0) {
        obj = nullptr;
        o->rc.free(o->rc.memory, o, cname);
    }
}

// A new Device space of a fixed id, with its colour set to the initial one.
qm_color_space *new_device_space(qm_memory_t *mem, unsigned long id,
                                 const qm_color_space_type *type)
{
    // The fixed id makes all Device spaces of one family compare equal in qm_setcolorspace_only,
    // so repeated setgray calls do not reinstall the space.
    return qm_cspace_alloc_with_id(mem, id, type);
}

// Takes over the caller's reference to pcs and drops it on success and failure alike. A null pcs,
// from a failed allocation, is reported as VMerror, so setters can pass a new space without
// checking it.
int set_device_space_color(qm_state *pgs, qm_color_space *pcs, const double *v, int n,
                           client_name_t cname)
{
    if (!pcs)
        qm_return_error(qm_error_VMerror);
    int code = qm_setcolorspace(pgs, pcs);
    if (code >= 0) {
        qm_client_color *pcc = pgs->color[0].client_color;
        pgs->color[0].color_space->type->adjust_color_count(pcc, pgs->color[0].color_space, -1);
        // The values are written after the space is set, since setting it initializes the colour.
        // Each is clamped, so 1.7 becomes 1 and -0.2 becomes 0.
        for (int i = 0; i < n; ++i)
            pcc->paint_values[i] = (float)std::clamp(v[i], 0.0, 1.0);
        pcc->pattern = nullptr;
        // The device colour no longer matches the values just written and has to be worked out
        // again.
        qx_unset_dev_color(pgs);
    }
    // Drops the creator's reference. If the switch took effect the state holds its own; if the id
    // was already current or the call failed, this frees the new space.
    rc_decrement_cs(pcs, cname);
    return code;
}

int install_device_space(qm_color_space *pcs, qm_state *pgs)
{
    return qx_install_device_as_icc(pcs, pgs);
}

// True when component comp holds exactly targ and all the others are zero. A device that spreads
// one ink over several components fails this.
bool check_single_comp(int comp, frac targ, int ncomps, const frac *pval)
{
    for (int i = 0; i < ncomps; ++i)
        if ((i == comp && pval[i] != targ) || (i != comp && pval[i] != frac_0))
            return false;
    return true;
}

// The device components of a pure index, per the device's linear encoding.
void decompose_index(const qx_device *dev, qx_color_index index, std::uint32_t *out)
{
    const int n = dev->color_info.num_components;
    for (int i = 0; i < n; ++i) {
        const int bits = dev->color_info.comp_bits[i];
        // A field of 64 bits needs its own case, because shifting a 64-bit value by 64 is
        // undefined. With 8 bits at shift 16, index 0x123456 gives 0x12.
        const qx_color_index mask = bits >= 64 ? ~(qx_color_index)0
                                               : (((qx_color_index)1 << bits) - 1);
        out[i] = (std::uint32_t)((index >> dev->color_info.comp_shift[i]) & mask);
    }
}

// Whether P lies within the tolerance of a X + b Y on every device component.
bool is_dc_nearly_linear(const qx_device *dev, const qx_device_color *p, const qx_device_color *x,
                         const qx_device_color *y, double a, double b, float smoothness)
{
    std::uint32_t pv[QX_DEVICE_COLOR_MAX_COMPONENTS], xv[QX_DEVICE_COLOR_MAX_COMPONENTS],
        yv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    // Reads colors.pure directly, so all three colours must be pure; callers check that first in
    // the same condition.
    decompose_index(dev, p->colors.pure, pv);
    decompose_index(dev, x->colors.pure, xv);
    decompose_index(dev, y->colors.pure, yv);
    const int n = dev->color_info.num_components;
    for (int i = 0; i < n; ++i) {
        const double maxv = i == dev->color_info.gray_index ? dev->color_info.max_gray
                                                            : dev->color_info.max_color;
        // The tolerance is a share of the component's maximum but at least one device step, which
        // absorbs rounding. With a maximum of 255, smoothness 0.02 allows 5.1 steps and smoothness
        // 0 allows 1.
        const double tol = std::max(maxv * smoothness, 1.0);
        if (std::fabs((double)pv[i] - (a * xv[i] + b * yv[i])) > tol)
            return false;
    }
    return true;
}

// Weighs two client colours component by component. The weights are not normalized, so callers
// pass pairs that add up to 1; the pattern field stays empty.
qm_client_color mix(const qm_color_space *pcs, const qm_client_color *u, const qm_client_color *v,
                    double a, double b)
{
    qm_client_color c{};
    const int n = std::min(pcs->type->num_components(pcs), QM_CLIENT_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < n; ++i)
        c.paint_values[i] = (float)(a * u->paint_values[i] + b * v->paint_values[i]);
    return c;
}

int remap(const qm_color_space *pcs, const qm_client_color *pcc, qx_device_color *pdc,
          const qm_imager_state *pis, qx_device *dev)
{
    return pcs->type->remap_color(pcc, pcs, pdc, pis, dev, 0);
}

}  // namespace

// qm_cspace_alloc_with_id uses this descriptor whatever the type, so freeing a space runs its
// finalizer and, through qm_cspace_final, the type's own final procedure.
const qm_memory_struct_type_t st_color_space =
    qm_st_simple(sizeof(qm_color_space), "qm_color_space", color_space_finalize);
const qm_memory_struct_type_t st_base_color_space =
    qm_st_simple(sizeof(qm_color_space), "qm_base_color_space");

// ---- Shared procedures ---------------------------------------------------------

int qx_num_components_1(const qm_color_space *) { return 1; }
int qx_num_components_3(const qm_color_space *) { return 3; }
int qx_num_components_4(const qm_color_space *) { return 4; }
void qx_init_paint_1(qm_client_color *pcc, const qm_color_space *) { pcc->paint_values[0] = 0; }
void qx_init_paint_3(qm_client_color *pcc, const qm_color_space *)
{
    pcc->paint_values[0] = pcc->paint_values[1] = pcc->paint_values[2] = 0;
}
// The initial CMYK colour is black, made with the fourth component alone, in line with the black
// that zeros give for gray and RGB.
void qx_init_paint_4(qm_client_color *pcc, const qm_color_space *)
{
    pcc->paint_values[0] = pcc->paint_values[1] = pcc->paint_values[2] = 0;
    pcc->paint_values[3] = 1.0f;
}
static void restrict01(qm_client_color *pcc, int n)
{
    for (int i = 0; i < n; ++i) {
        float &v = pcc->paint_values[i];
        // The result stays within 0..1 for ordinary numbers: -0.5 becomes 0, 0.4 is kept and 3
        // becomes 1.
        v = v <= 0 ? 0.0f : v >= 1 ? 1.0f : v;
    }
}
void qx_restrict01_paint_1(qm_client_color *pcc, const qm_color_space *) { restrict01(pcc, 1); }
void qx_restrict01_paint_3(qm_client_color *pcc, const qm_color_space *) { restrict01(pcc, 3); }
void qx_restrict01_paint_4(qm_client_color *pcc, const qm_color_space *) { restrict01(pcc, 4); }
const qm_color_space *qx_same_concrete_space(const qm_color_space *pcs, const qm_imager_state *)
{
    return pcs;
}
// For types with no concrete form: callers get null here, and qx_no_concretize_color answers the
// matching conversion with a rangecheck error.
const qm_color_space *qx_no_concrete_space(const qm_color_space *, const qm_imager_state *)
{
    return nullptr;
}
int qx_no_concretize_color(const qm_client_color *, const qm_color_space *, frac *,
                           const qm_imager_state *, qx_device *)
{
    qm_return_error(qm_error_rangecheck);
}
int qx_no_install_cspace(qm_color_space *, qm_state *) { return 0; }
void qx_no_adjust_color_count(const qm_client_color *, const qm_color_space *, int) {}

// Writes the type index in host byte order. For the Device types this is the whole serialized
// form; other spaces write it first and add their parameters.
int qx_serialize_cspace_type(const qm_color_space *pcs, stream *s)
{
    const std::int32_t index = pcs->type->index;
    uint n;
    return sputs(s, reinterpret_cast<const byte *>(&index), sizeof index, &n);
}

// ---- Device types ----------------------------------------------------------------

const qm_color_space_type qm_color_space_type_DeviceGray = {
    qm_color_space_index_DeviceGray,
    true,
    true,
    &st_base_color_space,
    qx_num_components_1,
    qx_init_paint_1,
    qx_restrict01_paint_1,
    qx_same_concrete_space,
    qx_concretize_DeviceGray,
    qx_remap_concrete_DGray,
    qx_remap_DeviceGray,
    qx_install_DeviceGray,
    qx_spot_colors_set_overprint,
    nullptr,
    qx_no_adjust_color_count,
    qx_serialize_cspace_type,
    qx_cspace_is_linear_default,
};
// Entries are positional, as in the other type tables. The null entry is the final procedure,
// which qm_cspace_final tests for, since a Device space owns nothing beyond the common fields.
const qm_color_space_type qm_color_space_type_DeviceRGB = {
    qm_color_space_index_DeviceRGB,
    true,
    true,
    &st_base_color_space,
    qx_num_components_3,
    qx_init_paint_3,
    qx_restrict01_paint_3,
    qx_same_concrete_space,
    qx_concretize_DeviceRGB,
    qx_remap_concrete_DRGB,
    qx_remap_DeviceRGB,
    qx_install_DeviceRGB,
    qx_spot_colors_set_overprint,
    nullptr,
    qx_no_adjust_color_count,
    qx_serialize_cspace_type,
    qx_cspace_is_linear_default,
};
// Differs from the gray and RGB tables in its overprint procedure, because only CMYK can take the
// mode 1 route that looks at zero components.
const qm_color_space_type qm_color_space_type_DeviceCMYK = {
    qm_color_space_index_DeviceCMYK,
    true,
    true,
    &st_base_color_space,
    qx_num_components_4,
    qx_init_paint_4,
    qx_restrict01_paint_4,
    qx_same_concrete_space,
    qx_concretize_DeviceCMYK,
    qx_remap_concrete_DCMYK,
    qx_remap_DeviceCMYK,
    qx_install_DeviceCMYK,
    qx_set_overprint_DeviceCMYK,
    nullptr,
    qx_no_adjust_color_count,
    qx_serialize_cspace_type,
    qx_cspace_is_linear_default,
};

int qx_install_DeviceGray(qm_color_space *pcs, qm_state *pgs)
{
    return install_device_space(pcs, pgs);
}
int qx_install_DeviceRGB(qm_color_space *pcs, qm_state *pgs)
{
    return install_device_space(pcs, pgs);
}
int qx_install_DeviceCMYK(qm_color_space *pcs, qm_state *pgs)
{
    return install_device_space(pcs, pgs);
}

// ---- Allocation and identity -------------------------------------------------------

qm_color_space *qm_cspace_alloc_with_id(qm_memory_t *mem, unsigned long id,
                                        const qm_color_space_type *pcstype)
{
    qm_color_space *pcs =
        qm_alloc_struct_t<qm_color_space>(mem, &st_color_space, "qm_cspace_alloc_with_id");
    if (!pcs)
        return nullptr;
    // Zeroing matters for early release: a space dropped before it is complete has a null base,
    // profile and params, and the release code skips or accepts those.
    std::memset(static_cast<void *>(pcs), 0, sizeof *pcs);
    // The caller owns the first reference. The procedure named here frees just the struct; the
    // parts are released by the descriptor's finalizer.
    rc_init_free(pcs, mem, 1, rc_free_struct_only);
    pcs->type = pcstype;
    pcs->id = id;
    return pcs;
}

qm_color_space *qm_cspace_alloc(qm_memory_t *mem, const qm_color_space_type *pcstype)
{
    // Each space made this way gets a fresh id, so two spaces with the same contents still count
    // as different when one replaces the other.
    return qm_cspace_alloc_with_id(mem, qm_next_ids(mem, 1), pcstype);
}

qm_color_space *qm_cspace_new_DeviceGray(qm_memory_t *mem)
{
    return new_device_space(mem, 1, &qm_color_space_type_DeviceGray);
}
qm_color_space *qm_cspace_new_DeviceRGB(qm_memory_t *mem)
{
    return new_device_space(mem, 3, &qm_color_space_type_DeviceRGB);
}
qm_color_space *qm_cspace_new_DeviceCMYK(qm_memory_t *mem)
{
    return new_device_space(mem, 4, &qm_color_space_type_DeviceCMYK);
}

void qm_cspace_final(qm_color_space *pcs)
{
    // The type's own cleanup runs first, while the base space is still attached. A space without a
    // type or without a final procedure skips it.
    if (pcs->type && pcs->type->final)
        pcs->type->final(pcs);
    qm_color_space *base = pcs->base_space;
    // Cleared before the release, which may free the base and, through its own finalizer, the
    // spaces below it.
    pcs->base_space = nullptr;
    rc_decrement_only_cs(base, "qm_cspace_final");
}

int qm_color_space_get_index(const qm_color_space *pcs) { return pcs->type->index; }
bool qm_color_space_is_CIE(const qm_color_space *pcs)
{
    const int i = pcs->type->index;
    // Relies on the PostScript CIE indexes being consecutive from CIEDEFG to CIEA. ICC lies
    // outside that run and is added here, but not in qm_color_space_is_PSCIE.
    return (i >= qm_color_space_index_CIEDEFG && i <= qm_color_space_index_CIEA) ||
           i == qm_color_space_index_ICC;
}
bool qm_color_space_is_PSCIE(const qm_color_space *pcs)
{
    const int i = pcs->type->index;
    return i >= qm_color_space_index_CIEDEFG && i <= qm_color_space_index_CIEA;
}
bool qm_color_space_is_ICC(const qm_color_space *pcs)
{
    return pcs->type->index == qm_color_space_index_ICC;
}
int qm_color_space_num_components(const qm_color_space *pcs)
{
    return pcs->type->num_components(pcs);
}
void qm_color_space_restrict_color(qm_client_color *pcc, const qm_color_space *pcs)
{
    pcs->type->restrict_color(pcc, pcs);
}
const qm_color_space *qm_cspace_base_space(const qm_color_space *pcs) { return pcs->base_space; }

// ---- Reference counting ------------------------------------------------------------

void rc_increment_cs(qm_color_space *pcs)
{
    if (!pcs)
        return;
    rc_increment(pcs);
    // The profile is counted once for every reference to the space, and rc_decrement_cs undoes
    // both. Counting only the space would let the profile go too early.
    rc_increment(pcs->cmm_icc_profile_data);
}

void rc_decrement_cs(qm_color_space *pcs, client_name_t cname)
{
    if (!pcs)
        return;
    // The profile comes first, because the space that holds the pointer may be freed by the next
    // call.
    rc_adjust_clear(pcs->cmm_icc_profile_data, -1, cname);
    rc_decrement(pcs, cname);
}

void rc_decrement_only_cs(qm_color_space *pcs, client_name_t cname) { rc_decrement_cs(pcs, cname); }

// ---- Colour setting -----------------------------------------------------------------

int qm_setgray(qm_state *pgs, double gray)
{
    return set_device_space_color(pgs, qm_cspace_new_DeviceGray(pgs->memory), &gray, 1,
                                  "qm_setgray");
}

int qm_setrgbcolor(qm_state *pgs, double r, double g, double b)
{
    const double v[3] = {r, g, b};
    return set_device_space_color(pgs, qm_cspace_new_DeviceRGB(pgs->memory), v, 3,
                                  "qm_setrgbcolor");
}

int qm_setcmykcolor(qm_state *pgs, double c, double m, double y, double k)
{
    const double v[4] = {c, m, y, k};
    return set_device_space_color(pgs, qm_cspace_new_DeviceCMYK(pgs->memory), v, 4,
                                  "qm_setcmykcolor");
}

int qm_setnullcolor(qm_state *pgs)
{
    if (pgs->in_cachedevice)
        qm_return_error(qm_error_undefined);
    // Setting gray first gives the state an ordinary space and colour, and it has to precede the
    // null colour because it clears the device colour.
    int code = qm_setgray(pgs, 0.0);
    if (code < 0)
        return code;
    color_set_null(pgs->color[0].device_color);
    return 0;
}

// Prepares the state for painting with pure device value 1, with overprint off and the default
// logical operation. It sets the device colour directly and does not derive it from a client
// colour.
void qx_set_device_color_1(qm_state *pgs)
{
    qm_setoverprint(pgs, false);
    qm_setoverprintmode(pgs, 0);
    // The space is set before the device colour, as qm_setcolorspace clears the latter. If
    // allocation fails, the current space stays and the device colour is still set.
    if (qm_color_space *pcs = qm_cspace_new_DeviceGray(pgs->memory)) {
        qm_setcolorspace(pgs, pcs);
        rc_decrement_cs(pcs, "qx_set_device_color_1");
    }
    qx_device_color *pdc = pgs->color[0].device_color;
    set_nonclient_dev_color(pdc, 1);
    pgs->logical_op = qm_lop_default;
    // An earlier CMYK set-up may have left mode 1 in force on the device; the parameters are then
    // computed again with overprint now off.
    if (pgs->effective_overprint_mode == 1)
        qm_do_set_overprint(pgs);
}

// ---- Overprint ------------------------------------------------------------------------

int qx_spot_colors_set_overprint(const qm_color_space *, qm_state *pgs)
{
    qm_overprint_params_t params{};
    params.retain_any_comps = pgs->overprint != 0;
    params.retain_spot_comps = pgs->overprint != 0;
    pgs->effective_overprint_mode = 0;
    return qm_state_update_overprint(pgs, &params);
}

int qx_set_overprint_DeviceCMYK(const qm_color_space *pcs, qm_state *pgs)
{
    qx_device *dev = pgs->device;
    // Mode 1 treatment needs overprint on, mode 1 chosen and a device whose opmode is not 0. An
    // opmode of -1 passes too, as it means the device has yet to be probed.
    if (pgs->overprint && pgs->overprint_mode == 1 && dev != nullptr && dev->color_info.opmode != 0)
        return qx_set_overprint_cmyk(pcs, pgs);
    return qx_spot_colors_set_overprint(pcs, pgs);
}

// Returns 1 with params filled in, 0 when the device has no usable CMYK components and params is
// untouched, or a negative error.
int qx_overprint_cmyk_params(const qm_color_space *, qm_state *pgs, qm_overprint_params_t *params)
{
    qx_device *dev = pgs->device;
    // An opmode of -1 triggers the probe, which stores its findings on the device; afterwards the
    // stored mask is used directly.
    qx_color_index drawn = dev->color_info.opmode == -1 ? check_cmyk_color_model_comps(dev)
                                                        : dev->color_info.process_comps;
    if (drawn == 0)
        return 0;
    pgs->effective_overprint_mode = 1;
    const qx_device_color *pdc = pgs->color[0].device_color;
    if (pdc != nullptr && color_is_set(pdc)) {
        qx_color_index nz = 0;
        int code = pdc->type->get_nonzero_comps(pdc, dev, &nz);
        if (code < 0)
            return code;
        // In mode 1 a zero component leaves what is beneath it. With process mask 0xF and a colour
        // that has only the component at bit 0, drawn becomes 1 and the other three are retained.
        // An unset device colour keeps the full mask.
        drawn &= nz;
    }
    params->retain_any_comps = true;
    params->retain_spot_comps = false;
    params->drawn_comps = drawn;
    return 1;
}

int qx_set_overprint_cmyk(const qm_color_space *pcs, qm_state *pgs)
{
    qm_overprint_params_t params{};
    int code = qx_overprint_cmyk_params(pcs, pgs, &params);
    if (code < 0)
        return code;
    if (code == 0)
        return qx_spot_colors_set_overprint(pcs, pgs);
    return qm_state_update_overprint(pgs, &params);
}

// Finds out whether the device treats C, M, Y and K as four separate components, returning their
// mask or 0. The device record is changed only on success.
qx_color_index check_cmyk_color_model_comps(qx_device *dev)
{
    qx_device_color_info &ci = dev->color_info;
    const int ncomps = ci.num_components;
    if (ncomps < 4)
        return 0;
    static const char *const names[4] = {"Cyan", "Magenta", "Yellow", "Black"};
    int index[4];
    for (int i = 0; i < 4; ++i) {
        index[i] = dev->procs.get_color_comp_index(dev, names[i], (int)std::strlen(names[i]), 0);
        // Each ink must be a known component with an index below the maximum. That also excludes
        // the "known but not imaged" value and keeps the shifts below in range.
        if (index[i] < 0 || index[i] >= QX_DEVICE_COLOR_MAX_COMPONENTS)
            return 0;
    }
    const qx_cm_map_procs *procs = dev->procs.get_color_mapping_procs(dev);
    if (procs == nullptr || procs->map_cmyk == nullptr)
        return 0;
    // Each ink is sent alone at a quarter of full strength and must come back unchanged in its own
    // component, with zeros elsewhere. Any adjustment or mixing in the device's mapping makes the
    // probe fail.
    const frac q = frac_1 / 4;
    for (int i = 0; i < 4; ++i) {
        frac out[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
        frac in[4] = {0, 0, 0, 0};
        in[i] = q;
        procs->map_cmyk(dev, in[0], in[1], in[2], in[3], out);
        if (!check_single_comp(index[i], q, ncomps, out))
            return 0;
    }
    // Inks at components 0 to 3 give 0xF; the order of the indexes does not matter to the mask.
    qx_color_index mask = 0;
    for (int i = 0; i < 4; ++i)
        mask |= (qx_color_index)1 << index[i];
    // Storing the result spares later calls the probe, since qx_overprint_cmyk_params then reads
    // process_comps.
    ci.opmode = 1;
    ci.process_comps = mask;
    ci.black_component = index[3];
    return mask;
}

// ---- Linearity ----------------------------------------------------------------------

int qx_cspace_is_linear_in_triangle(const qm_color_space *pcs, const qm_imager_state *pis,
                                    qx_device *dev, const qm_client_color *c0,
                                    const qm_client_color *c1, const qm_client_color *c2,
                                    float smoothness)
{
    qx_device_color d0{}, d1{}, d2{}, e{};
    int code;
    if ((code = remap(pcs, c0, &d0, pis, dev)) < 0 || (code = remap(pcs, c1, &d1, pis, dev)) < 0 ||
        (code = remap(pcs, c2, &d2, pis, dev)) < 0)
        return code;
    const qm_client_color m01 = mix(pcs, c0, c1, 0.5, 0.5);
    qx_device_color e01{};
    if ((code = remap(pcs, &m01, &e01, pis, dev)) < 0)
        return code;
    // The purity checks must stand before the comparison, which reads the pure index. Colours that
    // are not pure count as not linear.
    if (!qx_dc_is_pure(&d0) || !qx_dc_is_pure(&d1) || !qx_dc_is_pure(&e01) ||
        !is_dc_nearly_linear(dev, &e01, &d0, &d1, 0.5, 0.5, smoothness))
        return 0;
    // An interior point near c2: its weights are 2/3 for c2 and 1/6 each for c0 and c1. It is
    // compared with the remapped midpoint e01, already known to be pure and close to linear.
    const qm_client_color g = mix(pcs, c2, &m01, 2.0 / 3, 1.0 / 3);
    if ((code = remap(pcs, &g, &e, pis, dev)) < 0)
        return code;
    if (!qx_dc_is_pure(&d2) || !qx_dc_is_pure(&e) ||
        !is_dc_nearly_linear(dev, &e, &d2, &e01, 2.0 / 3, 1.0 / 3, smoothness))
        return 0;
    // The remaining two edges are tested at their midpoints. d0, d1 and d2 have been found pure by
    // now, so only the new sample in e needs checking.
    const qm_client_color m12 = mix(pcs, c1, c2, 0.5, 0.5);
    if ((code = remap(pcs, &m12, &e, pis, dev)) < 0)
        return code;
    if (!qx_dc_is_pure(&e) || !is_dc_nearly_linear(dev, &e, &d1, &d2, 0.5, 0.5, smoothness))
        return 0;
    const qm_client_color m20 = mix(pcs, c2, c0, 0.5, 0.5);
    if ((code = remap(pcs, &m20, &e, pis, dev)) < 0)
        return code;
    if (!qx_dc_is_pure(&e) || !is_dc_nearly_linear(dev, &e, &d2, &d0, 0.5, 0.5, smoothness))
        return 0;
    return 1;
}

// Handles a line, a triangle or a quadrangle, depending on which of c2 and c3 are null. The
// results are those of the triangle test.
int qx_cspace_is_linear_default(const qm_color_space *pcs, const qm_imager_state *pis,
                                qx_device *dev, const qm_client_color *c0,
                                const qm_client_color *c1, const qm_client_color *c2,
                                const qm_client_color *c3, float smoothness)
{
    // Components can be cut out of a colour index only when the device's encoding is separable and
    // linear, so other devices get an error and not a "no".
    if (dev->color_info.separable_and_linear != QX_CINFO_SEP_LIN)
        qm_return_error(qm_error_rangecheck);
    if (c2 != nullptr) {
        int r = qx_cspace_is_linear_in_triangle(pcs, pis, dev, c0, c1, c2, smoothness);
        // Both an error and a 0 from the first triangle are final. A quadrangle is linear only if
        // its second triangle, which shares the edge c1-c2, passes as well.
        if (r <= 0)
            return r;
        return c3 != nullptr
                   ? qx_cspace_is_linear_in_triangle(pcs, pis, dev, c1, c2, c3, smoothness)
                   : 1;
    }
    qx_device_color d0{}, d1{}, p{};
    int code;
    if ((code = remap(pcs, c0, &d0, pis, dev)) < 0 || (code = remap(pcs, c1, &d1, pis, dev)) < 0)
        return code;
    // A line is sampled at two points, 0.3 and 0.7 of the way, which also catches a curve that
    // happens to be right at the middle. If c0 maps to 0 and c1 to 200, this sample should be near
    // 140.
    const qm_client_color a = mix(pcs, c0, c1, 0.3, 0.7);
    if ((code = remap(pcs, &a, &p, pis, dev)) < 0)
        return code;
    if (!qx_dc_is_pure(&d0) || !qx_dc_is_pure(&d1) || !qx_dc_is_pure(&p) ||
        !is_dc_nearly_linear(dev, &p, &d0, &d1, 0.3, 0.7, smoothness))
        return 0;
    const qm_client_color b = mix(pcs, c0, c1, 0.7, 0.3);
    if ((code = remap(pcs, &b, &p, pis, dev)) < 0)
        return code;
    if (!qx_dc_is_pure(&p) || !is_dc_nearly_linear(dev, &p, &d0, &d1, 0.7, 0.3, smoothness))
        return 0;
    return 1;
}

// For spaces that never support the test; the error is the same one an unsuitable device gives.
int qx_cspace_no_linear(const qm_color_space *, const qm_imager_state *, qx_device *,
                        const qm_client_color *, const qm_client_color *, const qm_client_color *,
                        const qm_client_color *, float)
{
    qm_return_error(qm_error_rangecheck);
}
