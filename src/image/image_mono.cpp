// Rendering class 3: images of one sample per pixel, masks or one-component
// images in any space. The run renderer paints each run of equal samples as
// one rectangle or parallelogram; the thresholded renderer turns rows into
// device contone bytes for threshold halftoning on one-bit gray devices.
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
#include "halftone/ht_order.h"
#include "image/image_clues.h"
#include "image/image_enum_default.h"
#include "image/image_threshold.h"

namespace {

// Byte b as a frac whose colour value is b's own, 257 b, or the next value up
// where no frac has it (the fracs step by two or three values). The nearest
// frac lies a hair below for half the bytes, which a device truncating back
// to 8 bits shows one level down.
frac byte_frac(int b)
{
    const qx_color_value cv = (qx_color_value)(257 * b);
    const frac f = cv2frac(cv);
    return frac2cv(f) < cv ? (frac)(f + 1) : f;
}

// The device colour of sample value v of an unmasked image, through the clues.
int clue_color(qx_image_enum *penum, int v, qx_device *dev, bool tiles_fit, qx_device_color **ppdc)
{
    // The chosen entry doubles as a cache: once its colour is set, later samples of the value skip
    // the mapping. Without a clue table there are two entries, one for zero and one for non-zero
    // samples.
    qx_device_color *pdc = penum->clues != nullptr ? &penum->clues[v].dev_color
                                                   : (v == 0 ? penum->icolor0 : penum->icolor1);
    if (!color_is_set(pdc)) {
        const std::uint32_t lo = penum->mask_color.values[0], hi = penum->mask_color.values[1];
        // One unsigned compare tests both ends, as values below lo wrap to large numbers. For a
        // range of 10 to 20, v = 9 gives 4294967295, which is not under 11, while v = 20 gives 10
        // and is masked out.
        if (penum->use_mask_color && (std::uint32_t)(v - lo) < hi - lo + 1) {
            color_set_null(pdc);
        } else {
            const qx_sample_map &map = penum->map[0];
            qm_client_color cc{};
            switch (map.decoding) {
            case sd_none:
                cc.paint_values[0] = (float)v * (1.0f / 255);
                break;
            case sd_lookup:
                // The top four bits pick the entry, so bytes 0x50 to 0x5f share entry 5.
                cc.paint_values[0] = map.decode_lookup[v >> 4];
                break;
            default:
                // decode_factor is the step per byte value: a base of 1 with a factor of -1/255
                // turns v = 255 into 0.
                cc.paint_values[0] = qx_decode_base(map) + (float)v * map.decode_factor;
                break;
            }
            int code;
            if (map.decoding == sd_none && penum->pcs->type->remap_color == qx_remap_DeviceGray) {
                // A DeviceGray sample (such as the page the transparency
                // compositor puts onto its target) is a device gray: its
                // byte maps exactly, as the colour renderers take bytes.
                const frac f = byte_frac(v);
                code = qx_remap_concrete_DGray(&f, penum->pcs, pdc, penum->pis, dev, 1);
                pdc->ccolor.paint_values[0] = cc.paint_values[0];
                pdc->hl_color_valid = true;
            } else {
                code = penum->pcs->type->remap_color(&cc, penum->pcs, pdc, penum->pis, dev, 1);
            }
            if (code < 0)
                return code;
        }
    } else if (!qx_dc_is_pure(pdc) && !tiles_fit && penum->pis != nullptr) {
        // A colour set earlier may have lost its halftone tile if the cache cannot hold them all,
        // so it is loaded again before use. Pure colours need no tile.
        const int code = pdc->type->load(pdc, penum->pis, dev, 1);
        if (code < 0)
            return code;
    }
    *ppdc = pdc;
    return 0;
}

// The colour of a run of value v: the one colour for masks.
int run_color(qx_image_enum *penum, int v, qx_device *dev, bool tiles_fit, qx_device_color **ppdc)
{
    if (penum->masked) {
        *ppdc = v == 0 ? penum->icolor0 : penum->icolor1;
        return 0;
    }
    if (v == penum->mono_last_value && penum->clues == nullptr) {
        *ppdc = v == 0 ? penum->icolor0 : penum->icolor1;
        return 0;
    }
    const int code = clue_color(penum, v, dev, tiles_fit, ppdc);
    // Noted after success only, so a value whose colour failed to map is not taken for ready by
    // the shortcut above.
    if (code >= 0)
        penum->mono_last_value = v;
    return code;
}

// Fast portrait: one rectangle per run in device pixels, cut to the clip columns.
int fill_run_rect(qx_image_enum *penum, int v, fixed left, fixed right, int lclip, int rclip,
                  qx_device *dev, bool tiles_fit)
{
    if (penum->masked && v == 0)
        return 0;
    // Coordinates have 8 fraction bits and exact halves round down, so a pixel is painted when its
    // centre lies in the run: 10.5 to 12.75 gives (2688 + 127) >> 8 = 10 and (3264 + 127) >> 8 =
    // 13, that is pixels 10 to 12. Two runs given the same edge meet without gap or overlap.
    int xa = (left + 127) >> 8, xb = (right + 127) >> 8;
    // In a mirrored image the samples run leftwards, so a run starts at its right edge.
    if (xa > xb)
        std::swap(xa, xb);
    xa = std::max(xa, lclip);
    xb = std::min(xb, rclip);
    if (xa >= xb)
        return 0;
    // The two end values skip the colour lookup when their colour is pure. These plain fills carry
    // no log_op, which holds because images with use_rop are given slow_loop and do not come here.
    if (!penum->masked) {
        if (v == 0 && qx_dc_is_pure(penum->icolor0))
            return dev->procs.fill_rectangle(dev, xa, penum->yci, xb - xa, penum->hci,
                                             penum->icolor0->colors.pure);
        if (v == 255 && qx_dc_is_pure(penum->icolor1))
            return dev->procs.fill_rectangle(dev, xa, penum->yci, xb - xa, penum->hci,
                                             penum->icolor1->colors.pure);
    }
    qx_device_color *pdc = nullptr;
    int code = run_color(penum, v, dev, tiles_fit, &pdc);
    if (code < 0)
        return code;
    return pdc->type->fill_rectangle(pdc, xa, penum->yci, xb - xa, penum->hci, dev, penum->log_op,
                                     nullptr);
}

}  // namespace

// Paints one row of byte samples. It returns 1 when the row is done, 0 for a call with h = 0,
// which has nothing to do since no run is held back between rows, and a negative code on failure,
// with used_x at the start of the run that failed.
int image_render_mono(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                      qx_device *dev)
{
    if (h == 0)
        return 0;
    const qm_imager_state *pis = penum->pis;
    // Halftoned clues may hold tiles the cache has since dropped; pure ones
    // stay valid, so a contone device maps each sample value once per image.
    if (pis == nullptr || (!qx_check_tile_cache_current(pis) && pis->cmap_procs != nullptr &&
                           pis->cmap_procs->is_halftoned != nullptr &&
                           pis->cmap_procs->is_halftoned(pis, penum->dev)))
        image_init_clues(penum, penum->bps, penum->spp);
    const bool tiles_fit = pis != nullptr && penum->device_color && qx_check_tile_cache(pis);
    const byte *psrc = buffer + data_x;
    const int n = (int)w;
    if (n <= 0)
        return 1;
    // The final run is found once, so the loop needs no end test inside a run.
    int stop = n;
    // stop ends at the first sample of the final run: for 7 7 3 3 3 it is 2, and for a row of one
    // value it is 0.
    while (stop > 0 && psrc[stop - 1] == psrc[n - 1])
        --stop;

    qx_dda_point pos = penum->dda.pixel0;
    // pdx and pdy are the offset between row origins, used as the second edge of the slow road's
    // parallelograms.
    const fixed pdx = penum->dda.row.x.Q - penum->cur.x;
    const fixed pdy = penum->dda.row.y.Q - penum->cur.y;
    int code = 0;
    auto fail = [&](int run_start, int c) {
        penum->used_x = run_start;
        penum->used_y = 0;
        return c;
    };

    if (penum->posture == image_portrait && !penum->slow_loop) {
        const int lclip = (penum->clip_outer.p.x + 127) >> 8;
        const int rclip = (penum->clip_outer.q.x + 127) >> 8;
        // adjust widens a run outwards, so its sign follows the direction of the samples: with
        // adjust 0.25, a mirrored run from 50 to 40 gets the edges 50.25 and 39.75.
        const fixed adj = penum->dxx < 0 ? -penum->adjust : penum->adjust;
        int i = 0;
        while (i < n) {
            const int v = psrc[i];
            const fixed left = pos.x.Q - adj;
            int j = i;
            const int end = i < stop ? stop : n;
            while (j < end && psrc[j] == v) {
                qx_dda_next(&pos.x);
                ++j;
            }
            code = fill_run_rect(penum, v, left, pos.x.Q + adj, lclip, rclip, dev, tiles_fit);
            if (code < 0)
                return fail(i, code);
            i = j;
        }
        return 1;
    }

    if (penum->masked) {
        // Masks on the slow road: one parallelogram per run of non-zero samples.
        qx_device_color *one = penum->icolor1;
        if (pis != nullptr) {
            // Loaded once ahead of the loop, as the runs below hand this colour straight to the
            // device.
            code = one->type->load(one, pis, dev, 0);
            if (code < 0)
                return fail(0, code);
        }
        // A skewed mask keeps zero here and is painted without widening. In portrait the samples
        // advance in x and the rows in y, in landscape the other way round, so the signs come from
        // different terms.
        fixed ax = 0, ay = 0;
        if (penum->posture == image_portrait) {
            ax = penum->matrix.xx < 0 ? -penum->adjust : penum->adjust;
            ay = pdy < 0 ? -penum->adjust : penum->adjust;
        } else if (penum->posture == image_landscape) {
            ax = pdx < 0 ? -penum->adjust : penum->adjust;
            ay = penum->matrix.xy < 0 ? -penum->adjust : penum->adjust;
        }
        int i = 0;
        while (i < n) {
            const int v = psrc[i];
            const fixed xs = pos.x.Q, ys = pos.y.Q;
            int j = i;
            while (j < n && psrc[j] == v) {
                if (penum->posture != image_landscape)
                    qx_dda_next(&pos.x);
                if (penum->posture != image_portrait)
                    qx_dda_next(&pos.y);
                ++j;
            }
            if (v != 0) {
                const fixed xe = pos.x.Q, ye = pos.y.Q;
                // Moving the corner by ax and adding 2 ax to the length widens both ends: a run
                // from 10 to 14 with ax = 0.25 starts at 9.75 and is 4.5 long, ending at 14.25.
                if (penum->posture == image_portrait)
                    code = dev->procs.fill_parallelogram(dev, xs - ax, ys - ay, xe - xs + 2 * ax, 0,
                                                         0, pdy + 2 * ay, one, penum->log_op);
                else if (penum->posture == image_landscape)
                    code = dev->procs.fill_parallelogram(dev, xs - ax, ys - ay, 0, ye - ys + 2 * ay,
                                                         pdx + 2 * ax, 0, one, penum->log_op);
                else
                    code = dev->procs.fill_parallelogram(dev, xs, ys, xe - xs, ye - ys, pdx, pdy,
                                                         one, penum->log_op);
                if (code < 0)
                    return fail(i, code);
            }
            i = j;
        }
        return 1;
    }

    // Other images on the slow road: skewed images sample by sample,
    // portrait and landscape ones run by run.
    int i = 0;
    while (i < n) {
        const int v = psrc[i];
        const fixed xs = pos.x.Q, ys = pos.y.Q;
        int j = i;
        if (penum->posture == image_skewed) {
            qx_dda_next(&pos.x);
            qx_dda_next(&pos.y);
            j = i + 1;
        } else {
            while (j < n && psrc[j] == v) {
                qx_dda_next(&pos.x);
                qx_dda_next(&pos.y);
                ++j;
            }
        }
        qx_device_color *pdc = nullptr;
        code = clue_color(penum, v, dev, tiles_fit, &pdc);
        // No adjust is applied here, so neighbouring runs meet at the same DDA position.
        if (code >= 0)
            code = dev->procs.fill_parallelogram(dev, xs, ys, pos.x.Q - xs, pos.y.Q - ys, pdx, pdy,
                                                 pdc, penum->log_op);
        if (code < 0)
            return fail(i, code);
        i = j;
    }
    return 1;
}

namespace {

// Device pixel i of n takes sample floor(i (W - 1) / (n - 1)) of W.
void scale_samples(const qx_image_enum *penum, const byte *src, int W, byte *dst, int n,
                   int dst_step)
{
    const byte *cache = penum->color_cache != nullptr ? penum->color_cache->device_contone
                                                      : nullptr;
    // A single device pixel would make the divisor n - 1 zero, and a single sample leaves nothing
    // to step over, so the first sample is repeated. With n at zero or below nothing is written.
    if (n <= 1 || W <= 1) {
        for (int i = 0; i < n; ++i, dst += dst_step)
            *dst = cache != nullptr ? cache[src[0]] : src[0];
        return;
    }
    // An integer DDA over the source positions.
    const long long num = W - 1, den = n - 1;
    // q is the sample index and r the remainder over den. W = 3 and n = 5 give dq = 0, dr = 2 and
    // den = 4, hence samples 0, 0, 1, 1, 2. The last pixel lands on sample W - 1, so src is not
    // read beyond it.
    long long q = 0, r = 0;
    const long long dq = num / den, dr = num % den;
    for (int i = 0; i < n; ++i, dst += dst_step) {
        const byte s = src[q];
        *dst = cache != nullptr ? cache[s] : s;
        q += dq;
        r += dr;
        if (r >= den) {
            r -= den;
            ++q;
        }
    }
}

}  // namespace

// Portrait rows are scaled and handed to thresholding at once. Landscape rows become columns of a
// block 16 bytes wide and may wait there, so the call with h = 0 is needed to get the remaining
// ones out.
int image_render_mono_ht(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                         qx_device *dev)
{
    qx_ht_landscape_info_t &l = penum->ht_landscape;
    if (h == 0) {
        if (penum->posture == image_landscape && l.count > 0) {
            // The last block may be short, so the number of columns gathered is set as its offset
            // before the flush.
            penum->ht_offset_bits = l.count;
            l.offset_set = 1;
            return qxht_landscape_flush(penum, dev);
        }
        return 0;
    }
    const byte *src = buffer + data_x;
    const int W = (int)w;
    if (penum->posture == image_portrait) {
        const int n = qx_fixed_rounded(std::abs(penum->x_extent.x));
        int x0 = (penum->dda.pixel0.x.Q - penum->adjust + 127) >> 8;
        // A mirrored row extends to the left of its origin: an origin at 300 with 100 pixels
        // starts at 200.
        if (penum->x_extent.x < 0)
            x0 -= n;
        if (n <= 0)
            return 0;
        // The number of pixels up to the next multiple of 16: x0 = 35 gives 13, since 35 + 13 =
        // 48, and x0 = 32 gives 0.
        const int offset_bits = (-x0) & 15;
        byte *contone = qxht_contone_start(penum, offset_bits);
        // Mirrored rows are written backwards from the right end, so the contone bytes run left to
        // right in device space either way.
        if (penum->dst_width > 0)
            scale_samples(penum, src, W, contone, n, 1);
        else
            scale_samples(penum, src, W, contone + n - 1, n, -1);
        return qxht_portrait_row(penum, dev, x0, n);
    }
    if (penum->posture == image_landscape) {
        const int n = std::min(qx_fixed_rounded(std::abs(penum->x_extent.y)), penum->ht_rows);
        // A new block starts, and its first device column decides how many columns lie before the
        // 16-pixel boundary. Going right, xstart = 35 gives 16 - 3 = 13; going left, xstart = 36
        // gives 4 + 1 = 5, for columns 36 down to 32.
        if (l.count == 0) {
            l.offset_set = 1;
            int offset;
            if (l.index > 0) {
                l.xstart = penum->xci;
                offset = 16 - (l.xstart % 16);
            } else {
                l.xstart = penum->xci + penum->wci - 1;
                offset = (l.xstart % 16) + 1;
            }
            // An offset of 16 means the block already starts on a boundary, so no short first
            // block is set.
            if (offset < 1 || offset > 15) {
                offset = 0;
                l.offset_set = 0;
            }
            penum->ht_offset_bits = offset;
        }
        byte *contone = qxht_contone_start(penum, 0);
        byte *column = contone + l.curr_pos;
        // Successive device rows of a column lie 16 bytes apart; a flipped column is filled from
        // its bottom row upwards.
        if (l.flipped)
            scale_samples(penum, src, W, column + 16 * (n - 1), n, -16);
        else
            scale_samples(penum, src, W, column, n, 16);
        // An image row fills one contone column but covers wci device columns: with wci = 3, count
        // grows by 3 and num_contones by 1. The width must be stored before curr_pos moves on.
        l.count += penum->wci;
        l.widths[l.curr_pos] = penum->wci;
        l.curr_pos += l.index;
        l.num_contones++;
        return qxht_landscape_flush(penum, dev);
    }
    return qm_throw_imp("image_render_mono_ht", __FILE__, __LINE__, 0, -1,
                        "Invalid orientation for thresholding");
}

namespace {

// The thresholded road's colour set-up; true when it can be taken.
bool setup_threshold_road(qx_image_enum *penum)
{
    qx_device *dev = penum->dev;
    const qm_imager_state *pis = penum->pis;
    const qm_color_space *pcs = penum->pcs;
    // These tests come before penum is changed, so a refusal here leaves it as it was.
    if (pcs == nullptr || pis == nullptr || dev->color_info.num_components != 1 ||
        dev->color_info.depth != 1 || penum->bps != 8 ||
        (penum->posture != image_portrait && penum->posture != image_landscape) ||
        penum->image_parent_type != 0)
        return false;
    const qx_sample_map &map = penum->map[0];
    penum->icc_setup_need_decode =
        !(map.decoding == sd_none ||
          (map.decoding == sd_compute && map.decode_factor == 1.0f && qx_decode_base(map) == 0.0f));
    const qm_color_space *src = pcs;
    // An Indexed space holds indices, so the profile is looked for in its base space.
    if (src->type->index == qm_color_space_index_Indexed && src->base_space != nullptr)
        src = src->base_space;
    if (qm_color_space_is_PSCIE(pcs) && pcs->icc_equivalent != nullptr)
        src = pcs->icc_equivalent;
    if (src->cmm_icc_profile_data == nullptr)
        return false;
    const qmicc_profile *prof = qmicc_prof(src->cmm_icc_profile_data);
    penum->icc_setup_is_lab = prof->s.islab;
    const qx_device_color_info &ci = dev->color_info;
    const uint levels = (ci.num_components > 1 || ci.gray_index == 255) ? ci.max_color
                                                                        : ci.max_gray;
    penum->icc_setup_must_halftone = levels <= 30;
    int dev_comps = 1;
    if (dev->device_icc_profile == nullptr)
        qmicc_init_device_profile_pis(pis, dev);
    // The result of the set-up call is not looked at; the pointer is tested again instead, and
    // dev_comps stays 1 if it is still null.
    if (dev->device_icc_profile != nullptr)
        dev_comps = qmicc_prof(dev->device_icc_profile)->s.num_comps;
    penum->icc_setup_has_transfer = qx_has_transfer(pis, dev_comps);
    // This overrides the answer taken from the decode map above, so it has to come after it.
    if (penum->icc_setup_is_lab)
        penum->icc_setup_need_decode = false;
    if (penum->icc_link == nullptr) {
        qmicc_rendering_param rp{};
        rp.rendering_intent = pis->rendering_intent;
        rp.object_type = 4;
        penum->icc_link = qmicc_get_link(pis, dev, const_cast<qm_color_space *>(src), nullptr, &rp,
                                         penum->memory, false);
    }
    // A failure of either step sends the image to the run road; the threshold buffers are tried
    // only once the colour cache has succeeded.
    return image_init_color_cache(penum, penum->bps, penum->spp) >= 0 &&
           qxht_thresh_image_init(penum) >= 0;
}

}  // namespace

// Chooses the row renderer and prepares the state it reads. Null means the image has other than
// one sample per pixel. The thresholded road is tried first, and the settings after it serve
// image_render_mono alone.
image_render_proc *qm_image_class_3_mono(qx_image_enum *penum)
{
    if (penum->spp != 1)
        return nullptr;
    if (setup_threshold_road(penum))
        return image_render_mono_ht;
    // Partial buffers of an abandoned thresholded road are freed at the end
    // with everything else; the run road does not read them.
    if ((penum->use_rop) || (penum->masked && !qx_dc_is_pure(penum->icolor0)))
        penum->slow_loop = true;
    // The bits are cleared just for the fast road, where fill_run_rect cuts runs to the clip
    // columns itself; the slow road does no such cutting.
    if (!penum->slow_loop && penum->posture == image_portrait)
        penum->clip_image &= ~3;
    // 1/512 is half the smallest fixed step of 1/256. An xx of -0.001 thus becomes 0 and does not
    // count as mirrored.
    penum->dxx = float2fixed_sat(penum->matrix.xx + 1.0 / 512);
    if (penum->use_mask_color) {
        qx_image_scale_mask_colors(penum, 0);
        // A masked range that takes in 0 or 255 makes that end's colour null, which is not pure
        // and so misses the plain fills in fill_run_rect. A range of 250 to 255 changes icolor1
        // and leaves icolor0.
        if (penum->mask_color.values[0] == 0)
            color_set_null(penum->icolor0);
        if (penum->mask_color.values[1] > 254)
            color_set_null(penum->icolor1);
    }
    // No sample equals -1, so the first lookup for an unmasked image cannot take run_color's
    // shortcut.
    penum->mono_last_value = penum->masked ? 255 : -1;
    return image_render_mono;
}
