// Rendering class 2: images of 12 or 16 bits per sample, unpacked to 16-bit
// values. The frac renderer maps each new pixel value through its space (or
// straight through the colour-mapping procedures for device colours) and
// paints runs of equal device colours; the 16-bit ICC renderer converts the
// whole row through the link with 16 bits a channel.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/icc_cms.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "image/image_color.h"
#include "image/image_enum_default.h"
#include "image/image_fracs.h"
#include "image/image_unpack.h"

namespace {

// A pixel of up to 15 components and an alpha sample.
constexpr int max_pixel_samples = 16;

inline std::uint16_t load16(const byte *p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// A 16-bit sample's pair of decode values (decode_lookup keeps the pair).
inline bool decodes16(const qx_sample_map &m)
{
    // Only the exact pair 0 and 1 counts as no decoding; a reversed pair of 1 and 0 does decode.
    return qx_decode_base(m) != 0.0f || qx_decode_max(m) != 1.0f;
}

}  // namespace

std::uint32_t qx_image_key16(std::uint32_t v, int bps)
{
    // Both branches top out at 32760: 4095 * 8 for 12 bits, and (65535 + 1) * 32760 >> 16 for 16
    // bits. The largest product, 65536 * 32760, still fits in 32 unsigned bits, and a key of 0
    // stays 0.
    return bps == 12 ? v * 8 : ((v + 1) * 32760u) >> 16;
}

bool mask_color12_matches(const std::uint16_t *v, const qx_image_enum *penum, int num_components)
{
    // Both limits belong to the range, the low one at 2 * i and the high one at 2 * i + 1. The
    // values in v must be colour components alone, with any alpha sample taken out, or they would
    // be held against the wrong ranges. With no components the pixel counts as a match.
    for (int i = num_components - 1; i >= 0; --i) {
        if (v[i] < penum->mask_color.values[2 * i] || v[i] > penum->mask_color.values[2 * i + 1])
            return false;
    }
    return true;
}

// The destination alone sets how many samples are read, so psrc must hold at least bufend - pdes
// of them. The map index starts at component 0 and wraps after spp samples, so the row has to
// begin on a pixel boundary.
void decode_row16(const qx_image_enum *penum, const std::uint16_t *psrc, int spp,
                  std::uint16_t *pdes, const std::uint16_t *bufend)
{
    int k = 0;
    while (pdes < bufend) {
        const qx_sample_map &map = penum->map[k];
        const std::uint16_t s = *psrc++;
        // Undecoded samples are copied as they are, which spares them the trip through float and
        // its truncation.
        if (!decodes16(map)) {
            *pdes++ = s;
        } else {
            // The pair spread over the 16-bit sample range, not over fracs.
            const float lo = qx_decode_base(map), hi = qx_decode_max(map);
            // With the pair 1 and 0, sample 0 gives 65535 and sample 65535 gives 0. With 0 and
            // 0.5, sample 65535 gives 32767.5, stored as 32767. A pair reaching outside 0 to 1 can
            // leave the 16-bit range, hence the clamp before the cast.
            const float v = (lo + (float)s * (hi - lo) / 65535.0f) * 65535.0f;
            *pdes++ = v >= 65535 ? 65535 : v <= 0 ? 0 : (std::uint16_t)v;
        }
        if (++k == spp)
            k = 0;
    }
}

image_render_proc *qm_image_class_2_fracs(qx_image_enum *penum)
{
    if (penum->bps <= 8)
        return nullptr;
    if (penum->use_mask_color) {
        // The keys are rewritten in place, two per sample, so that they compare directly with
        // unpacked samples. Running this twice on one enumerator would scale them twice.
        for (int i = 0; i < penum->spp * 2 && i < QM_IMAGE_MAX_COMPONENTS * 2; ++i)
            penum->mask_color.values[i] = qx_image_key16(penum->mask_color.values[i], penum->bps);
    }
    const qm_color_space *pcs = penum->pcs;
    if (pcs == nullptr)
        return nullptr;
    if (penum->dev->device_icc_profile == nullptr && penum->pis != nullptr)
        qmicc_init_device_profile_pis(penum->pis, penum->dev);
    const int index = pcs->type->index;
    const bool devn_no_icc = index == qm_color_space_index_DeviceN &&
                             pcs->cmm_icc_profile_data == nullptr;
    // The ICC set-up stands last in the chain, so it is not run for an image that an earlier test
    // already sends to the frac renderer. Colour-keyed images have to go there, as that renderer
    // is the one that tests the keys.
    if (devn_no_icc || penum->use_mask_color || penum->bps == 12 ||
        !qx_device_uses_std_cmap_procs(penum->dev) || index == qm_color_space_index_DevicePixel ||
        !qx_image_icc_setup(penum, false))
        return image_render_frac;
    // The 16-bit road decodes over the sample range itself.
    bool need_decode = false;
    const int ncs = qm_color_space_num_components(pcs);
    for (int k = 0; k < ncs && k < QM_IMAGE_MAX_COMPONENTS; ++k)
        need_decode |= decodes16(penum->map[k]);
    // Lab sources are never flagged for decoding here, whatever their Decode pairs hold.
    penum->icc_setup_need_decode = need_decode && !penum->icc_setup_is_lab;
    // The unpacking procedure changes together with the renderer: this one reads samples over 0 to
    // 65535, while the frac renderer keeps the procedure already set.
    penum->unpack = sample_unpackicc_16;
    return image_render_icc16;
}

int image_render_frac(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                      qx_device *dev)
{
    if (h == 0)
        return 0;
    const int spp = penum->spp;
    if (spp <= 0 || spp > max_pixel_samples)
        return qm_error_here(qm_error_rangecheck);
    // w counts samples, not pixels, while data_x counts pixels and is multiplied by spp below.
    const int npix = (int)w / spp;
    const qm_color_space *pcs = penum->pcs;
    if (npix <= 0 || pcs == nullptr)
        return 1;
    const qm_imager_state *pis = penum->pis;
    const qx_cmap_procs *procs =
        pis != nullptr && pis->get_cmap_procs != nullptr ? pis->get_cmap_procs(pis, dev) : nullptr;
    const int alpha_at = qx_image_alpha_index(penum);
    const int ncs = std::min(qm_color_space_num_components(pcs), QM_IMAGE_MAX_COMPONENTS);
    qm_client_color cc{};
    pcs->type->init_color(&cc, pcs);
    const std::uint16_t *psrc = reinterpret_cast<const std::uint16_t *>(buffer) +
                                (std::size_t)data_x * spp;
    std::uint16_t run[max_pixel_samples];
    std::memcpy(run, psrc, (size_t)spp * 2);
    // Flipping the first sample makes the stored pixel differ from pixel 0, so the comparison in
    // the loop cannot skip it and a first colour is always worked out.
    run[0] = (std::uint16_t)~run[0];
    qx_device_color dc[2];
    color_unset(&dc[0]);
    color_unset(&dc[1]);
    // prun is the colour of the pending run and pnext the one being made. They trade places when a
    // run ends, so no device colour is copied.
    qx_device_color *prun = &dc[0], *pnext = &dc[1];
    qx_image_run r;
    qx_image_run_start(penum, r);
    qx_dda_point pos = penum->dda.pixel0;
    const bool skewed = penum->posture == image_skewed;
    int run_start = 0, code = 0;
    for (int p = 0; p < npix; ++p) {
        std::uint16_t pix[max_pixel_samples];
        std::memcpy(pix, psrc + (std::size_t)p * spp, (size_t)spp * 2);
        // Equal samples need no colour mapping, but the position must still step, or later runs
        // would start too far back. Skewed images never merge pixels, so they skip this shortcut.
        if (!skewed && std::memcmp(pix, run, (size_t)spp * 2) == 0) {
            qx_dda_next(&pos.x);
            qx_dda_next(&pos.y);
            continue;
        }
        std::memcpy(run, pix, (size_t)spp * 2);
        std::uint16_t comps[max_pixel_samples];
        // Closes the gap left by the alpha sample, so that component k lines up with map k and key
        // range k. The alpha value itself is not used further.
        for (int k = 0, j = 0; k < spp; ++k)
            if (k != alpha_at)
                comps[j++] = pix[k];
        int rcode = 0;
        // A keyed pixel becomes a null colour and takes part in runs like any other colour, with
        // rcode left at 0.
        if (penum->use_mask_color && mask_color12_matches(comps, penum, ncs)) {
            color_set_null(pnext);
        } else if (penum->device_color && procs != nullptr && (ncs == 4 || ncs == 3 || ncs == 1)) {
            if (ncs == 4)
                procs->map_cmyk((frac)comps[0], (frac)comps[1], (frac)comps[2], (frac)comps[3],
                                pnext, pis, dev, 1);
            else if (ncs == 3)
                procs->map_rgb((frac)comps[0], (frac)comps[1], (frac)comps[2], pnext, pis, dev, 1);
            else
                procs->map_rgb((frac)comps[0], (frac)comps[0], (frac)comps[0], pnext, pis, dev, 1);
        } else {
            // Here the decode factor applies to the unpacked value itself, so the maps must have
            // been made for the unpacked range.
            for (int k = 0; k < ncs; ++k) {
                const qx_sample_map &map = penum->map[k];
                cc.paint_values[k] = (float)comps[k] * map.decode_factor + qx_decode_base(map);
            }
            rcode = pcs->type->remap_color(&cc, pcs, pnext, pis, dev, 1);
        }
        // Different samples can still give the same device colour, and then the run simply goes
        // on. While prun is unset, at the first pixel, there is nothing to compare with.
        if (rcode >= 0 && color_is_set(prun) && !skewed && qx_device_color_equal(pnext, prun)) {
            qx_dda_next(&pos.x);
            qx_dda_next(&pos.y);
            continue;
        }
        // Closes the run that stops before pixel p. A failed mapping is not returned here but
        // handed over as rcode, and the outcome comes back in code.
        code = qx_image_end_run(penum, r, prun, pos, rcode, p, &run_start, dev);
        std::swap(prun, pnext);
        if (code < 0)
            return code;
        qx_dda_next(&pos.x);
        qx_dda_next(&pos.y);
    }
    // The last run has no following pixel to end it, so it is painted here.
    return qx_image_end_row(penum, r, prun, pos, run_start, dev);
}

int image_render_icc16(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                       qx_device *dev)
{
    if (h == 0)
        return 0;
    qmiccmanage_link *link = penum->icc_link;
    if (link == nullptr)
        return qm_throw_imp("image_render_icc16", __FILE__, __LINE__, 0, -1,
                            "ICC Link not created during image render icc16");
    const int spp = penum->spp;
    const int alpha_at = qx_image_alpha_index(penum);
    const int ncs = alpha_at >= 0 ? spp - 1 : spp;
    const int npix = (int)w / spp;
    if (npix <= 0)
        return 1;
    // An identity link leaves the samples as they are, so the output has as many components as the
    // source has colours.
    const int N = link->is_identity ? ncs : qx_image_device_comps(penum);
    if (N <= 0 || N > QX_DEVICE_COLOR_MAX_COMPONENTS)
        return qm_throw_imp("image_render_icc16", __FILE__, __LINE__, 0, qm_error_rangecheck,
                            "device has %d components", N);
    qm_memory_t *mem = penum->memory;
    const std::uint16_t *psrc = reinterpret_cast<const std::uint16_t *>(buffer) +
                                (std::size_t)data_x * spp;
    const bool need_decode = penum->icc_setup_need_decode != 0;
    std::uint16_t *conv = nullptr, *color_src = nullptr, *decoded = nullptr;
    // The pointers are captured by reference, so this frees whatever has been allocated by the
    // time of the call, and null ones are passed over.
    auto release = [&] {
        for (std::uint16_t *p : {conv, color_src, decoded})
            if (p != nullptr)
                qm_free_object(mem, p, "image_render_icc16");
        conv = color_src = decoded = nullptr;
    };
    auto alloc16 = [&](int n) {
        return reinterpret_cast<std::uint16_t *>(
            qm_alloc_bytes(mem, (uint)(n * 2), "image_render_icc16"));
    };
    const std::uint16_t *samples = psrc;
    if (alpha_at >= 0) {
        color_src = alloc16(npix * ncs);
        if (color_src == nullptr)
            return qm_error_here(qm_error_VMerror);
        // With four samples per pixel and alpha last, samples 4 to 6 of pixel 1 move to places 3
        // to 5.
        for (int p = 0; p < npix; ++p)
            for (int k = 0, j = 0; k < spp; ++k)
                if (k != alpha_at)
                    color_src[p * ncs + j++] = psrc[p * spp + k];
        samples = color_src;
    }
    const std::uint16_t *row = samples;
    // An identity link without decoding paints straight from the samples and needs no buffer. With
    // decoding, conv takes the decoded row itself; otherwise decoding goes to a buffer of its own
    // and the link writes conv.
    if (!(link->is_identity && !need_decode)) {
        conv = alloc16(npix * N);
        if (conv == nullptr) {
            release();
            return qm_error_here(qm_error_VMerror);
        }
        int code = 0;
        if (link->is_identity) {
            decode_row16(penum, samples, ncs, conv, conv + npix * N);
        } else {
            const std::uint16_t *in = samples;
            if (need_decode) {
                decoded = alloc16(npix * ncs);
                if (decoded == nullptr) {
                    release();
                    return qm_error_here(qm_error_VMerror);
                }
                decode_row16(penum, samples, ncs, decoded, decoded + npix * ncs);
                in = decoded;
            }
            qmicc_buffer_descriptor in_desc, out_desc;
            qmicc_init_buffer(&in_desc, ncs, 2, false, false, false, 0, npix * ncs * 2, 1, npix);
            qmicc_init_buffer(&out_desc, N, 2, false, false, false, 0, N * npix * 2, 1, npix);
            code = qmcms_transform_color_buffer(link->link_handle, &in_desc, &out_desc, in, conv);
        }
        if (code < 0) {
            release();
            return code;
        }
        row = conv;
    }
    // row may point into conv or color_src, so the buffers can only be released after painting.
    const int code = qx_image_paint_converted(penum, row, npix, N, true, dev);
    release();
    return code;
}
