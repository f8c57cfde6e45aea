// The ICC-based colour space type and the spaces built on it.
#include "color/icc_space.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/icc_create.h"
#include "stream/stream.h"

namespace {

// None for a space without a profile; callers test for it before they use the result.
qmicc_profile *profile_of(const qm_color_space *pcs)
{
    return pcs->cmm_icc_profile_data ? qmicc_prof(pcs->cmm_icc_profile_data) : nullptr;
}

// Values outside 0 to 1 are limited and the fraction is dropped: 0.5 gives 32767.5 and so 32767.
unsigned short to16(double v) { return (unsigned short)std::clamp(v * 65535.0, 0.0, 65535.0); }

qmicc_rendering_param remap_params(const qm_imager_state *pis)
{
    // Painting and the linearity test both take their parameters here, so the test judges the same
    // conversion that painting uses.
    return {pis->rendering_intent, 8, 0};
}

// The device's output profile channels (loading it when it has none).
int device_channels(const qm_imager_state *pis, qx_device *dev)
{
    // The result of the load is not checked here; a device still without a profile shows up as 0
    // channels.
    if (dev->device_icc_profile == nullptr)
        qmicc_init_device_profile_pis(pis, dev);
    return dev->device_icc_profile ? qmicc_prof(dev->device_icc_profile)->s.num_comps : 0;
}

// The colour through the link to the device: n_in values in, the device
// profile's channels out. 0, or an error.
int transform16(const qm_color_space *pcs, const qm_imager_state *pis, qx_device *dev,
                const unsigned short *in, unsigned short *out, int *nout)
{
    // The link is fetched for this one colour and given back before returning. nout is written
    // only once there is a link, so callers must look at the result first.
    const qmicc_rendering_param rp = remap_params(pis);
    qmiccmanage_link *link = qmicc_get_link(pis, dev, const_cast<qm_color_space *>(pcs), nullptr,
                                            &rp, pis->memory, false);
    if (link == nullptr)
        return icc_throw(qm_error_unknownerror, "Could not create ICC link");
    *nout = device_channels(pis, dev);
    int code = 0;
    // With an identity link the source values already are device values, so the device's channel
    // count decides how many are copied.
    if (link->is_identity)
        std::memcpy(out, in, sizeof(unsigned short) * (size_t)*nout);
    else
        code = qmcms_transform_color(link->link_handle, in, out, 2);
    qmicc_release_link(link);
    return code;
}

}  // namespace

// The initialisers are positional: their order has to follow the fields of qm_color_space_type,
// and an entry added there needs its place here.
const qm_color_space_type qm_color_space_type_ICC = {
    qm_color_space_index_ICC,
    true,
    true,
    &st_base_color_space,
    qx_num_components_ICC,
    qx_init_ICC,
    qx_restrict_ICC,
    qx_same_concrete_space,
    qx_concretize_ICC,
    qx_remap_concrete_ICC,
    qx_remap_ICC,
    qx_no_install_cspace,
    qx_set_overprint_ICC,
    nullptr,
    qx_no_adjust_color_count,
    qx_serialize_ICC,
    qx_cspace_is_linear_ICC,
};

int qm_cspace_build_ICC(qm_color_space **ppcspace, void *, qm_memory_t *pmem)
{
    *ppcspace = qm_cspace_alloc(pmem, &qm_color_space_type_ICC);
    // On success the space has no profile attached by this function; the builders below do that
    // with qmicc_set_qmcs_profile.
    if (*ppcspace == nullptr)
        qm_return_error(qm_error_VMerror);
    return 0;
}

int qx_install_device_as_icc(qm_color_space *pcs, qm_state *pgs)
{
    // Turns a DeviceGray, DeviceRGB or DeviceCMYK space into an ICC space in place, so holders of
    // a pointer to it see the change. Spaces of other types are left as they are and give 0.
    qmicc_manager *m = pgs->icc_manager;
    if (m == nullptr)
        qm_return_error(qm_error_undefined);
    // A pointer to member rather than the profile itself, because the slot may be empty now and is
    // read again after the manager has been initialised.
    qmicc_profile_t *qmicc_manager::*slot = nullptr;
    switch (pcs->type->index) {
    case qm_color_space_index_DeviceGray:
        slot = &qmicc_manager::default_gray;
        break;
    case qm_color_space_index_DeviceRGB:
        slot = &qmicc_manager::default_rgb;
        break;
    case qm_color_space_index_DeviceCMYK:
        slot = &qmicc_manager::default_cmyk;
        break;
    default:
        return 0;
    }
    if (m->*slot == nullptr) {
        const int code = qmicc_init_iccmanager(pgs);
        if (code < 0)
            return code;
    }
    qmicc_profile *prof = qmicc_prof(m->*slot);
    // The profile's count moves with the space's from here on.
    qmicc_profile_reference(prof, pcs->rc.ref_count);
    qmicc_set_qmcs_profile(pcs, prof, nullptr);
    // Changed last, when the profile is attached. A second call then takes the default branch
    // above, so the profile is not referenced twice.
    pcs->type = &qm_color_space_type_ICC;
    return 0;
}

// ---- Value conversions ----------------------------------------------------------

void qmicc_client_to_icc16(const qmicc_profile *prof, const float *v, unsigned short *out)
{
    const int n = std::min<int>(prof->s.num_comps, QMICC_MAX_CHAN);
    // Lab values come in their natural ranges and are brought to 0 to 1 first: L = 50 gives 32767,
    // while a = -128 gives 0 and a = 127 gives 65535. Other spaces are expected to be in 0 to 1
    // already and are limited to it.
    if (prof->s.data_cs == qmicc_lab) {
        out[0] = to16(v[0] / 100.0);
        out[1] = to16((v[1] + 128.0) / 255.0);
        out[2] = to16((v[2] + 128.0) / 255.0);
        return;
    }
    for (int i = 0; i < n; ++i)
        out[i] = to16(v[i]);
}

frac qmicc_icc16_to_frac_concretize(unsigned short v)
{
    // The added half unit makes the cast round to the nearest frac instead of down; 0 stays 0 and
    // 65535 becomes frac_1.
    return (frac)((v / 65535.0 + 0.5 / frac_1) * frac_1);
}

// ---- Type procedures ----------------------------------------------------------------

int qx_num_components_ICC(const qm_color_space *pcs)
{
    const qmicc_profile *p = profile_of(pcs);
    // A space without a profile has 0 components, which makes qx_init_ICC set none.
    return p ? p->s.num_comps : 0;
}

void qx_init_ICC(qm_client_color *pcc, const qm_color_space *pcs)
{
    const int n = std::min(qx_num_components_ICC(pcs), QM_CLIENT_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < n; ++i)
        pcc->paint_values[i] = 0.0f;
    // Zero may lie outside a component's range; this moves it to the nearest limit, so a range of
    // 0.2 to 1 starts at 0.2.
    qx_restrict_ICC(pcc, pcs);
}

void qx_restrict_ICC(qm_client_color *pcc, const qm_color_space *pcs)
{
    const qmicc_profile *p = profile_of(pcs);
    if (p == nullptr)
        return;
    // The count is held to the size of both arrays, as the profile's own component count is a byte
    // and could be larger.
    const int n =
        std::min<int>(p->s.num_comps, std::min(QMICC_MAX_CHAN, QM_CLIENT_COLOR_MAX_COMPONENTS));
    // std::clamp needs its lower limit not to exceed the upper one. The max guarantees that for a
    // reversed pair: with 1 and 0 every value becomes 1.
    for (int i = 0; i < n; ++i)
        pcc->paint_values[i] = std::clamp(pcc->paint_values[i], p->s.Range[2 * i],
                                          std::max(p->s.Range[2 * i], p->s.Range[2 * i + 1]));
}

int qx_remap_ICC(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                 const qm_imager_state *pis, qx_device *dev, int select)
{
    // The colour is scaled to 16 bits, sent through the link, turned into fracs and handed to
    // qx_remap_concrete_ICC, which builds the device colour. A missing profile or device is an
    // error here.
    const qmicc_profile *p = profile_of(pcs);
    if (p == nullptr || dev == nullptr)
        qm_return_error(qm_error_unknownerror);
    // Zeroed so that channels which are not filled have a defined value.
    unsigned short in[QMICC_MAX_CHAN] = {}, out[QMICC_MAX_CHAN] = {};
    qmicc_client_to_icc16(p, pcc->paint_values, in);
    int nout = 0;
    int code = transform16(pcs, pis, dev, in, out, &nout);
    if (code < 0)
        return code;
    frac conc[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    for (int i = 0; i < nout && i < QMICC_MAX_CHAN; ++i)
        conc[i] = qmicc_icc16_to_frac_remap(out[i]);
    code = qx_remap_concrete_ICC(conc, pcs, pdc, pis, dev, select);
    // The client's values from before the conversion are kept beside the device colour, and
    // hl_color_valid marks them as present.
    const int n = std::min<int>(p->s.num_comps, QM_CLIENT_COLOR_MAX_COMPONENTS);
    for (int i = 0; i < n; ++i)
        pdc->ccolor.paint_values[i] = pcc->paint_values[i];
    pdc->hl_color_valid = true;
    return code;
}

int qx_concretize_ICC(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                      const qm_imager_state *pis, qx_device *dev)
{
    // Takes the same link as qx_remap_ICC but stops at the fracs and makes no device colour. pconc
    // needs room for the device profile's channels, up to QMICC_MAX_CHAN.
    const qmicc_profile *p = profile_of(pcs);
    if (p == nullptr || dev == nullptr)
        qm_return_error(qm_error_unknownerror);
    unsigned short in[QMICC_MAX_CHAN] = {}, out[QMICC_MAX_CHAN] = {};
    for (int i = 0; i < p->s.num_comps && i < QMICC_MAX_CHAN; ++i)
        in[i] = to16(pcc->paint_values[i]);
    int nout = 0;
    const int code = transform16(pcs, pis, dev, in, out, &nout);
    if (code < 0)
        return code;
    for (int i = 0; i < nout && i < QMICC_MAX_CHAN; ++i)
        pconc[i] = qmicc_icc16_to_frac_concretize(out[i]);
    return 0;
}

int qx_remap_concrete_ICC(const frac *pconc, const qm_color_space *pcs, qx_device_color *pdc,
                          const qm_imager_state *pis, qx_device *dev, int select)
{
    // The values are already in the device's output space, so the device's channel count picks the
    // handler, not the components of pcs. An RGB space on a four-channel device goes to the CMYK
    // one. Other counts, including 0 for no profile, give -1.
    switch (device_channels(pis, dev)) {
    case 1:
        return qx_remap_concrete_DGray(pconc, pcs, pdc, pis, dev, select);
    case 3:
        return qx_remap_concrete_DRGB(pconc, pcs, pdc, pis, dev, select);
    case 4:
        return qx_remap_concrete_DCMYK(pconc, pcs, pdc, pis, dev, select);
    default:
        return -1;
    }
}

int qx_set_overprint_ICC(const qm_color_space *pcs, qm_state *pgs)
{
    const qmicc_profile *p = profile_of(pcs);
    qx_device *dev = pgs->device;
    // The CMYK rule needs all of these at once: overprint on, mode 1, a device with a nonzero
    // opmode and a CMYK source profile. Otherwise the spot colour rule applies.
    if (pgs->overprint && pgs->overprint_mode == 1 && dev != nullptr &&
        dev->color_info.opmode != 0 && p != nullptr && p->s.data_cs == qmicc_cmyk)
        return qx_set_overprint_cmyk(pcs, pgs);
    return qx_spot_colors_set_overprint(pcs, pgs);
}

int qx_serialize_ICC(const qm_color_space *pcs, stream *s)
{
    int code = qx_serialize_cspace_type(pcs, s);
    if (code < 0)
        return code;
    // After the type comes the fixed-size serial record only; the profile's own bytes are not
    // written to the stream.
    qmicc_serial_t serial{};
    qmicc_profile_serialize(&serial, profile_of(pcs));
    uint n = 0;
    return sputs(s, reinterpret_cast<const byte *>(&serial), sizeof serial, &n);
}

// ---- Linearity ------------------------------------------------------------------------

namespace {

struct lin_ctx {
    // Borrowed: qx_cspace_is_linear_ICC gets the link and releases it after the tests.
    qmiccmanage_link *link;
    int nin, nout;
    // The largest accepted difference per output channel, in 16-bit units.
    int tol;
};

bool through(const lin_ctx &c, const unsigned short *in, unsigned short *out)
{
    // Copies nout values because an identity link leaves them unchanged; false means that the
    // transform failed, not that the colour is unsuitable.
    if (c.link->is_identity) {
        std::memcpy(out, in, sizeof(unsigned short) * (size_t)c.nout);
        return true;
    }
    return qmcms_transform_color(c.link->link_handle, in, out, 2) >= 0;
}

void scale(const lin_ctx &c, const qm_client_color *cc, unsigned short *out)
{
    for (int i = 0; i < c.nin; ++i)
        out[i] = to16(cc->paint_values[i]);
}

int line_test(const lin_ctx &c, const qm_client_color *c0, const qm_client_color *c1)
{
    // Compares the converted midpoint with the average of the converted ends: 1 when they agree in
    // each channel, 0 when one differs too much, -1 when a conversion fails. Ends of 10000 and
    // 20000 average 15000, so a converted midpoint of 15100 fails a tolerance of 65.
    unsigned short a[QMICC_MAX_CHAN] = {}, b[QMICC_MAX_CHAN] = {}, m[QMICC_MAX_CHAN] = {};
    unsigned short ta[QMICC_MAX_CHAN] = {}, tb[QMICC_MAX_CHAN] = {}, tm[QMICC_MAX_CHAN] = {};
    scale(c, c0, a);
    scale(c, c1, b);
    // The sum is made in int, so two values of 65535 do not overflow before they are halved.
    for (int i = 0; i < c.nin; ++i)
        m[i] = (unsigned short)((a[i] + b[i]) >> 1);
    if (!through(c, a, ta) || !through(c, b, tb) || !through(c, m, tm))
        return -1;
    for (int i = 0; i < c.nout; ++i)
        if (std::abs(((ta[i] + tb[i]) >> 1) - tm[i]) > c.tol)
            return 0;
    return 1;
}

int triangle_test(const lin_ctx &c, const qm_client_color *c0, const qm_client_color *c1,
                  const qm_client_color *c2)
{
    // Seven points are converted: the corners, the middle of each edge and one inner point, which
    // can reveal a bend that the edges do not show. The results have the meaning they have in
    // line_test.
    unsigned short v[7][QMICC_MAX_CHAN] = {}, t[7][QMICC_MAX_CHAN] = {};
    enum { P, Q, R, PQ, PR, QR, CENTRE };
    scale(c, c0, v[P]);
    scale(c, c1, v[Q]);
    scale(c, c2, v[R]);
    for (int i = 0; i < c.nin; ++i) {
        v[PQ][i] = (unsigned short)((v[P][i] + v[Q][i]) >> 1);
        v[PR][i] = (unsigned short)((v[P][i] + v[R][i]) >> 1);
        v[QR][i] = (unsigned short)((v[Q][i] + v[R][i]) >> 1);
        // Uses QR from the line above, so the order matters. The point is halfway from P to the
        // middle of QR, weighing P by 1/2 and Q and R by 1/4 each; it is not the centroid.
        v[CENTRE][i] = (unsigned short)((v[P][i] + v[QR][i]) >> 1);
    }
    for (int k = 0; k < 7; ++k)
        if (!through(c, v[k], t[k]))
            return -1;
    for (int i = 0; i < c.nout; ++i) {
        // The outputs are averaged in the same steps as the inputs, so the expected and the
        // converted point stand for the same weights. One channel beyond the tolerance is enough
        // for 0.
        if (std::abs(((t[P][i] + t[Q][i]) >> 1) - t[PQ][i]) > c.tol ||
            std::abs(((t[P][i] + t[R][i]) >> 1) - t[PR][i]) > c.tol ||
            std::abs(((t[Q][i] + t[R][i]) >> 1) - t[QR][i]) > c.tol ||
            std::abs(((t[P][i] + ((t[Q][i] + t[R][i]) >> 1)) >> 1) - t[CENTRE][i]) > c.tol)
            return 0;
    }
    return 1;
}

}  // namespace

int qx_cspace_is_linear_ICC(const qm_color_space *pcs, const qm_imager_state *pis, qx_device *dev,
                            const qm_client_color *c0, const qm_client_color *c1,
                            const qm_client_color *c2, const qm_client_color *c3, float smoothness)
{
    const qx_device_color_info &ci = dev->color_info;
    // The whole "||" is the condition of the "?:". With several components, or a gray_index of
    // 255, max_color is tested, otherwise max_gray. A device with a maximum of 30 or less gets 0
    // before any link is made.
    if (ci.num_components > 1 || ci.gray_index == 255 ? ci.max_color <= 30 : ci.max_gray <= 30)
        return 0;
    const qmicc_profile *p = profile_of(pcs);
    if (p == nullptr)
        qm_return_error(qm_error_unknownerror);
    const qmicc_rendering_param rp = remap_params(pis);
    qmiccmanage_link *link = qmicc_get_link(pis, dev, const_cast<qm_color_space *>(pcs), nullptr,
                                            &rp, pis->memory, false);
    if (link == nullptr)
        return icc_throw(qm_error_unknownerror, "Could not create ICC link");
    // From here each branch sets code instead of returning, so that the single release below is
    // reached on all of them.
    int code;
    // An identity link changes nothing, so any set of points is linear. This comes before the
    // encoding test, and a device that would fail that test still gets 1 here.
    if (link->is_identity) {
        code = 1;
    } else if (ci.separable_and_linear != QX_CINFO_SEP_LIN) {
        code = qm_error_here(qm_error_rangecheck);
    } else {
        // Smoothness is a fraction of full scale: 0.01 gives a tolerance of 655. The minimum of 1
        // leaves room for the halves dropped in averaging when smoothness is 0.
        lin_ctx c{link, std::min<int>(p->s.num_comps, QMICC_MAX_CHAN), device_channels(pis, dev),
                  std::max(1, (int)(unsigned short)to16(smoothness))};
        // Two colours are tested as a line and three as a triangle. A fourth adds the triangle c1,
        // c2, c3, which shares the edge c1 to c2 with the first and is tried only if that one was
        // linear.
        if (c2 == nullptr) {
            code = line_test(c, c0, c1);
        } else {
            code = triangle_test(c, c0, c1, c2);
            if (code > 0 && c3 != nullptr)
                code = triangle_test(c, c1, c2, c3);
        }
        // The tests report failure as a bare -1; it becomes a proper error code here.
        if (code < 0)
            code = qm_error_here(qm_error_unknownerror);
    }
    qmicc_release_link(link);
    return code;
}

// ---- Building spaces -----------------------------------------------------------------

int qmicc_install_icc_space(qm_state *pgs, qmicc_profile *prof, int ncomps, const float *range)
{
    // The caller hands over its reference to prof, so it is given up here even when no space could
    // be built.
    qm_color_space *pcs = nullptr;
    int code = qm_cspace_build_ICC(&pcs, nullptr, pgs->memory);
    if (code < 0) {
        qmicc_profile_reference(prof, -1);
        return icc_throw(code, "building color space object");
    }
    // From here on prof belongs to the space, and the failures below release only pcs.
    qmicc_set_qmcs_profile(pcs, prof, nullptr);
    // A handle the profile already has is reused; otherwise one is opened from its bytes. The
    // channel count and data space below are read through it, so it has to come first.
    if (prof->profile_handle == nullptr)
        prof->profile_handle =
            qmicc_get_profile_handle_buffer(prof->memory, prof->buffer, prof->s.buffer_size);
    if (prof->profile_handle == nullptr) {
        rc_decrement_cs(pcs, "qmicc_install_icc_space");
        qm_return_error(qm_error_unknownerror);
    }
    prof->s.num_comps = (std::uint8_t)ncomps;
    prof->s.num_comps_out = (std::uint8_t)qmcms_get_output_channel_count(prof->profile_handle);
    prof->s.data_cs = qmcms_get_profile_data_space(prof->profile_handle);
    bool fits;
    // The caller's component count has to agree with the space the profile itself declares: a CMYK
    // profile with ncomps 3 is refused with rangecheck. Spaces not listed are accepted with any
    // count.
    switch (prof->s.data_cs) {
    case qmicc_gray:
        fits = ncomps == 1;
        break;
    case qmicc_rgb:
    case qmicc_xyz:
    case qmicc_lab:
        fits = ncomps == 3;
        break;
    case qmicc_cmyk:
        fits = ncomps == 4;
        break;
    default:
        fits = true;
    }
    if (!fits) {
        rc_decrement_cs(pcs, "qmicc_install_icc_space");
        qm_return_error(qm_error_rangecheck);
    }
    qmicc_init_hash_cs(prof, pgs);
    // Lab gets fixed limits and the caller's range is ignored. For other spaces range has to
    // supply 2 * ncomps values, a minimum and a maximum for each component.
    if (prof->s.data_cs == qmicc_lab) {
        const float lab[6] = {0, 100, -128, 127, -128, 127};
        std::memcpy(prof->s.Range, lab, sizeof lab);
    } else {
        for (int i = 0; i < 2 * ncomps; ++i)
            prof->s.Range[i] = range[i];
    }
    code = qm_setcolorspace(pgs, pcs);
    // Gives up this function's own reference whether or not the space was set, so code can be
    // returned directly.
    rc_decrement_cs(pcs, "qmicc_install_icc_space");
    return code;
}

int seticc_lab(qm_state *pgs, const float *, const float *, const float *range_ab)
{
    qmicc_manager *m = pgs->icc_manager;
    if (m == nullptr || m->lab_profile == nullptr) {
        // The manager may simply not have loaded its profiles yet, so it is initialised once and
        // the slot looked at again before giving up.
        if (m == nullptr || qmicc_init_iccmanager(pgs) < 0 || m->lab_profile == nullptr)
            return icc_throw(-1, "cannot find lab icc profile");
    }
    qm_color_space *pcs = nullptr;
    int code = qm_cspace_build_ICC(&pcs, nullptr, pgs->memory);
    if (code < 0)
        return icc_throw(code, "building color space object");
    qmicc_profile *lab = qmicc_prof(m->lab_profile);
    // The manager keeps its reference in lab_profile, so the space needs one of its own.
    qmicc_profile_reference(lab, 1);
    qmicc_set_qmcs_profile(pcs, lab, nullptr);
    lab->s.Range[0] = 0;
    lab->s.Range[1] = 100;
    for (int i = 0; i < 4; ++i)
        lab->s.Range[2 + i] = range_ab[i];
    code = qm_setcolorspace(pgs, pcs);
    rc_decrement_cs(pcs, "seticc_lab");
    if (code < 0)
        return icc_throw(code, "installing the lab profile");
    return 0;
}

std::uint64_t qmicc_cal_key(int ncomps, const float *white, const float *black, const float *gamma,
                            const float *matrix)
{
    // Each part has a fixed place: count at 0, white at 1, black at 4, gamma at 7, matrix at 10.
    // Unused places stay 0, so equal parameters give equal bytes, and a missing black or matrix
    // has the same key as one of zeros.
    float params[1 + 3 + 3 + 3 + 9] = {};
    params[0] = (float)ncomps;
    std::memcpy(params + 1, white, 3 * sizeof(float));
    if (black != nullptr)
        std::memcpy(params + 4, black, 3 * sizeof(float));
    // ncomps may be at most 3, or gamma would run into the matrix; seticc_cal checks this before
    // it asks for a key.
    std::memcpy(params + 7, gamma, (size_t)ncomps * sizeof(float));
    if (matrix != nullptr)
        std::memcpy(params + 10, matrix, 9 * sizeof(float));
    std::uint64_t key = 0;
    qmicc_get_icc_buff_hash(reinterpret_cast<const byte *>(params), &key, sizeof params);
    return key;
}

int seticc_cal(qm_state *pgs, const float *white, const float *black, const float *gamma,
               const float *matrix, int ncomps)
{
    if (ncomps != 1 && ncomps != 3)
        qm_return_error(qm_error_rangecheck);
    const std::uint64_t dictkey = qmicc_cal_key(ncomps, white, black, gamma, matrix);
    // The same parameters reuse the space built earlier, which saves making the profile again. No
    // reference is taken here, so none is dropped.
    if (qm_color_space *cached = qmicc_find_cs(dictkey, pgs))
        return qm_setcolorspace(pgs, cached);
    qm_color_space *pcs = nullptr;
    // Kept by the profile cache beyond this job's VM: built outside it.
    int code = qm_cspace_build_ICC(&pcs, nullptr, nongc(pgs->memory));
    if (code < 0)
        return icc_throw(code, "building color space object");
    qmicc_profile *prof = qmicc_create_from_cal(white, black, gamma, matrix, pgs->memory, ncomps);
    if (prof == nullptr) {
        rc_decrement_cs(pcs, "seticc_cal");
        return icc_throw(-1, "creating the cal profile");
    }
    qmicc_init_profile_info(prof);
    // Until the profile is attached to the space, the two are separate and a failure has to
    // release both.
    if (prof->profile_handle == nullptr) {
        qmicc_profile_reference(prof, -1);
        rc_decrement_cs(pcs, "seticc_cal");
        return icc_throw(-1, "installing the cal profile");
    }
    prof->s.default_match = ncomps == 1 ? qmicc_cal_gray : qmicc_cal_rgb;
    qmicc_set_qmcs_profile(pcs, prof, nullptr);
    // Stored before the space is set, so it is offered to the cache even if setting it fails. The
    // release below drops only this function's reference.
    qmicc_add_cs(pgs, pcs, dictkey);
    code = qm_setcolorspace(pgs, pcs);
    rc_decrement_cs(pcs, "seticc_cal");
    return code;
}

int qmicc_init_qm_colors(qm_state *pgs)
{
    if (pgs->in_cachedevice)
        qm_return_error(qm_error_undefined);
    for (int slot = 0; slot < 2; ++slot) {
        qm_color_space *pcs = qm_cspace_new_DeviceGray(pgs->memory);
        if (pcs == nullptr)
            qm_return_error(qm_error_VMerror);
        // The old space is held until the new one is installed, so a failure can put it back. If
        // the second slot fails, the first keeps its new space.
        qm_color_space *old = pgs->color[slot].color_space;
        // The slot takes over the reference the new space was created with, so success needs no
        // release of pcs.
        pgs->color[slot].color_space = pcs;
        int code = qx_install_device_as_icc(pcs, pgs);
        if (code < 0) {
            pgs->color[slot].color_space = old;
            rc_decrement_cs(pcs, "qmicc_init_qm_colors");
            return code;
        }
        rc_decrement_cs(old, "qmicc_init_qm_colors");
    }
    return 0;
}

bool qm_cspace_is_installed_device(const qm_color_space *pcs)
{
    // Only an ICC space with a profile can qualify; testing this first keeps the cast below from
    // being used on nothing.
    if (!qm_color_space_is_ICC(pcs) || pcs->cmm_icc_profile_data == nullptr)
        return false;
    const auto *prof = static_cast<const qmicc_profile *>(pcs->cmm_icc_profile_data);
    // This is an ordering test, so it depends on the device spaces having the lowest indexes, with
    // DeviceCMYK last among them.
    return qmicc_get_default_type(prof) <= qm_color_space_index_DeviceCMYK;
}
