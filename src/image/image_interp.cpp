// Rendering class 0: interpolated images. Rows are resampled to their size in
// device pixels by the image scaling filter (or, on devices with few levels,
// reduced by the special downscaler); each output row is mapped to device
// colours pixel by pixel, pure colours packed at the device depth and written
// with copy_color per run, other colours filled pixel by pixel. The ICC road
// converts each output row through the link at once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "base/memory.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/icc_cms.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "image/image_color.h"
#include "image/image_enum_default.h"
#include "image/image_scale.h"

namespace {

// What the class keeps beside the enumerator: the filter and how rows are staged.
struct interp_state {
    // Null until the filter state is ready; free_interp relies on this when set-up stops halfway.
    stream_state *scaler;  // stream_IScale_state or stream_ISpecialDownScale_state
    int colors;            // components of the (base) space
    int out_width, out_height;
    int in_bits;      // 8 or 16
    uint stage_size;  // bytes of a staged source row (0: read in place)
    bool icc;         // output values 0..65535 for the link, else fracs
    bool decoded;     // staging decoded the samples by their maps
    // Kept across calls, since one source row may yield no output row or several; drain derives
    // the device y from it.
    int rows_out;     // output rows written
};

inline interp_state *istate(const qx_image_enum *penum)
{
    // penum->scaler holds this whole record, not the filter itself, which is one step further in
    // is->scaler.
    return static_cast<interp_state *>(penum->scaler);
}

const qm_color_space *base_or_self(const qm_color_space *pcs)
{
    if (pcs->type->index == qm_color_space_index_Indexed) {
        const qm_color_space *b = qm_cspace_base_space(pcs);
        // An Indexed space without a base stands for itself, so callers never get null.
        return b != nullptr ? b : pcs;
    }
    return pcs;
}

bool space_has_profile(const qm_color_space *pcs)
{
    const qm_color_space *src = pcs;
    // A CIE space carries its profile on its ICC equivalent, when it has one.
    if (qm_color_space_is_PSCIE(pcs) && pcs->icc_equivalent != nullptr)
        src = pcs->icc_equivalent;
    return src->cmm_icc_profile_data != nullptr;
}

bool space_is_lab(const qm_color_space *pcs)
{
    const qm_color_space *src = base_or_self(pcs);
    if (qm_color_space_is_PSCIE(src) && src->icc_equivalent != nullptr)
        src = src->icc_equivalent;
    return src->cmm_icc_profile_data != nullptr && qmicc_prof(src->cmm_icc_profile_data)->s.islab;
}

// Rounds to the nearest pixel, halves towards zero.
int rnd_half_down(fixed v)
{
    // The value has 8 fraction bits. 128 (a half) gives 255 >> 8 = 0 and 129 gives 1; negative
    // values are mirrored, so -128 gives 0 and -129 gives -1.
    if (v >= 0)
        return (v + 127) >> 8;
    return -((-v + 127) >> 8);
}

void free_interp(qx_image_enum *penum)
{
    interp_state *is = istate(penum);
    if (is == nullptr)
        return;
    qm_memory_t *mem = penum->memory;
    if (is->scaler != nullptr) {
        // The filter's own release has to run before its state is freed, as it works on that
        // state.
        if (is->scaler->templat->release != nullptr)
            is->scaler->templat->release(is->scaler);
        qm_free_object(mem, is->scaler, "image scale state");
    }
    qm_free_object(mem, is, "image scale state");
    // Clearing the pointer makes a second call do nothing.
    penum->scaler = nullptr;
}

// Undoes whatever the set-up has done so far and returns null, so it can be called from any point
// of it. With interpolate cleared, the image is treated as a plain one from then on.
image_render_proc *decline(qx_image_enum *penum)
{
    free_interp(penum);
    if (penum->line != nullptr)
        qm_free_object(penum->memory, penum->line, "image scale src+dst line");
    penum->line = nullptr;
    penum->line_size = 0;
    // A link made here may come from an Indexed space's base: the later
    // classes make their own.
    if (penum->icc_link != nullptr) {
        qmicc_release_link(penum->icc_link);
        penum->icc_link = nullptr;
    }
    penum->interpolate = 0;
    return nullptr;
}

}  // namespace

// Drops the filter and its record only; the line buffer and the link stay with the enumerator.
void qx_image_interp_release(qx_image_enum *penum) { free_interp(penum); }

image_render_proc *qm_image_class_0_interpolate(qx_image_enum *penum)
{
    // Not an interpolated image: nothing has been set up, so there is nothing to undo.
    if (!penum->interpolate)
        return nullptr;
    const qm_color_space *pcs = penum->pcs;
    if (penum->use_mask_color || penum->posture != image_portrait || penum->masked ||
        penum->alpha || pcs == nullptr || penum->pis == nullptr)
        return decline(penum);
    qx_device *dev = penum->dev;
    const bool indexed = pcs->type->index == qm_color_space_index_Indexed;
    const qm_color_space *bcs = base_or_self(pcs);
    const int colors = qm_color_space_num_components(bcs);
    if (colors <= 0 || colors > QM_IMAGE_MAX_COMPONENTS || penum->Height <= 0 ||
        penum->rect.w <= 0 || penum->rect.h <= 0)
        return decline(penum);
    // 3. The ICC road.
    if (dev->device_icc_profile == nullptr)
        qmicc_init_device_profile_pis(penum->pis, dev);
    const bool icc = qx_device_uses_std_cmap_procs(dev) && space_has_profile(bcs) &&
                     dev->device_icc_profile != nullptr &&
                     qmicc_prof(dev->device_icc_profile)->s.num_comps ==
                         dev->color_info.num_components;
    bool icc_ok = icc;
    if (icc) {
        // 9 (made here, so that the filter's output range follows it): the
        // ICC set-up of the colour class from the (base) space, no CIE ranges.
        penum->pcs = bcs;
        // The filter sees palette colours, not indices, so the link must start from the base
        // space. penum->pcs is swapped only for this call and put back at once, because staging
        // needs the Indexed space for its lookups.
        icc_ok = qx_image_icc_setup(penum, false) && penum->icc_link != nullptr;
        penum->pcs = pcs;
        // A failed set-up does not decline the image: any link is dropped and the class goes on
        // with fracs.
        if (!icc_ok && penum->icc_link != nullptr) {
            qmicc_release_link(penum->icc_link);
            penum->icc_link = nullptr;
        }
    }
    const int out_max = icc_ok ? 65535 : frac_1;
    // 4. Output size.
    const double dx = (double)penum->rect.w * penum->matrix.xx +
                      (double)penum->rect.h * penum->matrix.yx;
    const double adx = std::ceil(std::fabs(dx));
    // Written as a negated range so that a NaN width is declined too, and checked before the cast
    // to int.
    if (!(adx >= 1 && adx < 0x100000))
        return decline(penum);
    const int out_w = (int)adx;
    // Both edges are rounded from the top of the whole image, not from the rectangle, so bands
    // that share an edge meet without gap or overlap. With a height of 2560 (10 pixels) and 4
    // source rows, row 1 has edges 640 and 1280, which round to 2 and 5, giving 3 output rows; row
    // 2 then starts at 5. The 64-bit product keeps tall images from overflowing.
    const std::int64_t H = penum->dst_height, N = penum->Height;
    const int y0r = rnd_half_down((fixed)(H * penum->rect.y / N));
    const int y1r = rnd_half_down((fixed)(H * (penum->rect.y + penum->rect.h) / N));
    const int out_h = std::abs(y1r - y0r);
    if (out_h <= 0)
        return decline(penum);
    // 5. Input format and staging.
    const bool cie = qm_color_space_is_CIE(pcs);
    int in_bits, in_max;
    uint stage = 0;
    if (penum->bps > 8) {
        in_bits = 16;
        in_max = frac_1;
        // Rounded up to a multiple of four: 5 pixels of 3 colours take 30 bytes and reserve 32.
        stage = (uint)((2 * penum->rect.w * colors + 3) & ~3);
    } else {
        in_bits = 8;
        in_max = 255;
        stage = (uint)(penum->rect.w * colors);
        // Such rows need neither lookup, decoding nor mirroring at this stage, so the filter can
        // read the caller's buffer directly.
        if (!indexed && (penum->device_color || cie) && penum->matrix.xx >= 0)
            stage = 0;
    }
    // 6. Filter choice.
    const qx_device_color_info &ci = dev->color_info;
    // True for devices with fewer than 16 levels per component.
    const bool few_levels = ci.num_components == 1 ? ci.max_gray <= 14 : ci.max_color < 15;
    const int ew_in = penum->Width, eh_in = penum->Height;
    const int ew_out = (std::abs(penum->dst_width) + 127) >> 8;
    const int eh_out = (std::abs(penum->dst_height) + 127) >> 8;
    const stream_template *templat = &s_IScale_template;
    // On such devices the downscaler serves only when both directions shrink. From 100 by 100
    // pixels, 50 by 50 uses it, 150 by 150 is declined, and 400 by 400 fails this test and takes
    // the ordinary filter.
    if (few_levels && out_w < 4 * penum->rect.w && out_h < 4 * penum->rect.h) {
        if (out_w >= penum->rect.w || out_h >= penum->rect.h ||
            (ci.polarity != QX_CINFO_POLARITY_ADDITIVE &&
             ci.polarity != QX_CINFO_POLARITY_SUBTRACTIVE))
            return decline(penum);
        templat = &s_ISpecialDownScale_template;
    }
    // 7. Buffers and filter.
    qm_memory_t *mem = penum->memory;
    // An output pixel needs 2 bytes per colour as filter output and at most 8 bytes packed at 64
    // bits, and both share one area, so the larger figure counts. The extra 4 bytes cover the
    // rounding of the stage size in drain.
    const std::uint64_t line = (std::uint64_t)std::max(2 * colors, 8) * out_w + stage + 4;
    if (line >= 0x7fffffff)
        return decline(penum);
    penum->line = qm_alloc_bytes(mem, (uint)line, "image scale src+dst line");
    penum->line_size = (uint)line;
    auto *is = static_cast<interp_state *>(
        static_cast<void *>(qm_alloc_bytes(mem, sizeof(interp_state), "image scale state")));
    // Running out of memory only gives up interpolation. The record is freed by hand, since
    // penum->scaler does not point to it yet and decline would miss it.
    if (penum->line == nullptr || is == nullptr) {
        if (is != nullptr)
            qm_free_object(mem, is, "image scale state");
        return decline(penum);
    }
    // Zeroing leaves is->scaler null, so that decline below can free the record when the filter
    // state cannot be allocated.
    std::memset(static_cast<void *>(is), 0, sizeof *is);
    penum->scaler = is;
    auto *st =
        static_cast<stream_state *>(qm_alloc_struct(mem, templat->stype, "image scale state"));
    if (st == nullptr)
        return decline(penum);
    std::memset(static_cast<void *>(st), 0, templat->stype->ssize);
    s_init_state(st, templat, mem);
    if (templat->set_defaults != nullptr)
        templat->set_defaults(st);
    is->scaler = st;
    qx_image_scale_params &p = templat == &s_IScale_template
                                   ? s_state_as<stream_IScale_state>(st)->params
                                   : s_state_as<stream_ISpecialDownScale_state>(st)->params;
    // The values are matched to the fields by position, so their order must follow the declaration
    // of the parameter struct.
    p = {colors,
         in_bits,
         in_max,
         penum->rect.w,
         penum->rect.h,
         16,
         out_max,
         out_w,
         out_h,
         ci.polarity == QX_CINFO_POLARITY_ADDITIVE ? 1 : 0,
         penum->rect.y,
         ew_in,
         eh_in,
         std::max(ew_out, 1),
         std::max(eh_out, 1)};
    // The pointer is cleared after freeing so that decline does not call the filter's release or
    // free the state a second time.
    if (templat->init(st) < 0) {
        // The filter released what it had.
        qm_free_object(mem, st, "image scale state");
        is->scaler = nullptr;
        return decline(penum);
    }
    is->colors = colors;
    is->out_width = out_w;
    is->out_height = out_h;
    is->in_bits = in_bits;
    is->stage_size = stage;
    is->icc = icc_ok;
    // Tells color_of whether the maps have already been applied. 16-bit rows are decoded while
    // staged unless Indexed; 8-bit rows only for spaces that are neither device, CIE nor Lab.
    // Getting this wrong would decode samples twice or not at all.
    is->decoded = in_bits == 16 ? !indexed
                                : !(indexed || penum->device_color || cie || space_is_lab(pcs));
    is->rows_out = 0;
    // 8. Interpolation origin.
    if (penum->matrix.xx < 0) {
        qx_dda d = penum->dda.pixel0.x;
        qx_dda_advance(&d, penum->rect.w);
        penum->xyi.x = (d.Q + 127) >> 8;
    } else {
        penum->xyi.x = (penum->dda.pixel0.x.Q + 127) >> 8;
    }
    // yi0 is moved by the rounded top edge of the rectangle, the same figure that went into out_h.
    penum->xyi.y = penum->yi0 + y0r;
    if (!icc_ok)
        return image_render_interpolate;
    bool need_decode = false;
    for (int k = 0; k < qm_color_space_num_components(pcs) && k < QM_IMAGE_MAX_COMPONENTS; ++k)
        need_decode |= penum->map[k].decoding != sd_none;
    penum->icc_setup_need_decode = need_decode && !penum->icc_setup_is_lab;
    return image_render_interpolate_icc;
}

namespace {

// Stages one source row for the filter; returns the row the filter reads.
const byte *stage_row(qx_image_enum *penum, const byte *buffer, int data_x, uint w)
{
    interp_state *is = istate(penum);
    const qm_color_space *pcs = penum->pcs;
    const int colors = is->colors;
    const int width = penum->rect.w;
    const bool indexed = pcs->type->index == qm_color_space_index_Indexed;
    const bool mirror = penum->matrix.xx < 0;
    byte *out = penum->line;
    if (is->in_bits == 8) {
        const int spp = indexed ? 1 : colors;
        const byte *src = buffer + (std::size_t)data_x * spp;
        // A row may bring fewer pixels than the rectangle is wide; the rest is zeroed further
        // down, so the filter never reads leftovers of an earlier row.
        const int npix = std::min(width, (int)(w / (uint)spp));
        if (indexed) {
            // Turns the byte into a palette index. Lookup maps have 16 entries, picked by the top
            // four bits. For sd_none the index is scaled to the end value of the map: with base 0
            // and factor 15 / 255, byte 17 gives 17 * 15 / 255 = 1. The palette is applied before
            // filtering because averaging indices would blend unrelated colours.
            const qx_sample_map &m = penum->map[0];
            for (int i = 0; i < npix; ++i) {
                const int s = src[mirror ? npix - 1 - i : i];
                float v;
                if (m.decoding == sd_lookup)
                    v = m.decode_lookup[s >> 4];
                else if (m.decoding == sd_none)
                    v = (float)s *
                        (m.decode_factor < 0 ? qx_decode_base(m)
                                             : qx_decode_base(m) + 255 * m.decode_factor) /
                        255;
                else
                    v = (float)s * m.decode_factor + qx_decode_base(m);
                qm_cspace_indexed_lookup_bytes(pcs, v, out + (std::size_t)i * colors);
            }
        } else if (!is->decoded) {
            // A stage size of 0 was chosen only for unmirrored rows, so the source can be returned
            // as it stands.
            if (is->stage_size == 0)
                return src;
            for (int i = 0; i < npix; ++i)
                std::memcpy(out + (std::size_t)i * colors,
                            src + (std::size_t)(mirror ? npix - 1 - i : i) * colors,
                            (size_t)colors);
        } else {
            for (int i = 0; i < npix; ++i) {
                const byte *ps = src + (std::size_t)(mirror ? npix - 1 - i : i) * colors;
                for (int k = 0; k < colors; ++k) {
                    const qx_sample_map &m = penum->map[k];
                    float v;
                    if (m.decoding == sd_none)
                        v = (float)ps[k] / 255;
                    else if (m.decoding == sd_lookup)
                        v = m.decode_lookup[ps[k] >> 4];
                    else
                        v = (float)ps[k] * m.decode_factor + qx_decode_base(m);
                    // Clamped before the cast: 0.5 is stored as 127, values of 1 and above as 255,
                    // and a NaN also falls into the 255 case.
                    out[(std::size_t)i * colors + k] = v <= 0     ? 0
                                                       : !(v < 1) ? 255
                                                                  : (byte)(255 * v);
                }
            }
        }
        if (npix < width)
            std::memset(out + (std::size_t)npix * colors, 0, (std::size_t)(width - npix) * colors);
        return out;
    }
    // 16-bit samples: fracs.
    const int spp = indexed ? 1 : colors;
    const auto *src = reinterpret_cast<const std::uint16_t *>(buffer) + (std::size_t)data_x * spp;
    const int npix = std::min(width, (int)(w / (uint)spp));
    auto *o = reinterpret_cast<std::uint16_t *>(out);
    // The staged values are fracs, matching the input maximum given to the filter for 16-bit rows.
    // Mirroring reverses whole pixels, not the components within them.
    for (int i = 0; i < npix; ++i) {
        const int si = mirror ? npix - 1 - i : i;
        if (indexed) {
            const qx_sample_map &m = penum->map[0];
            frac f[QM_IMAGE_MAX_COMPONENTS];
            qm_cspace_indexed_lookup_frac(pcs, (float)src[si] * m.decode_factor + qx_decode_base(m),
                                          f);
            for (int k = 0; k < colors; ++k)
                o[(std::size_t)i * colors + k] = (std::uint16_t)f[k];
        } else {
            for (int k = 0; k < colors; ++k) {
                const qx_sample_map &m = penum->map[k];
                o[(std::size_t)i * colors + k] = (std::uint16_t)qx_unit_frac(
                    (float)src[(std::size_t)si * colors + k] * m.decode_factor + qx_decode_base(m));
            }
        }
    }
    if (npix < width)
        std::memset(o + (std::size_t)npix * colors, 0, (std::size_t)(width - npix) * colors * 2);
    return out;
}

// Packs pure colour indices of one output row at the device depth and writes
// them with copy_color per run; other colours are filled pixel by pixel.
struct row_writer {
    qx_image_enum *penum;
    qx_device *dev;
    byte *packed;
    int depth;
    int y;
    // Pixels from here up to the current one are packed but not yet on the device, so a run must
    // be flushed before anything else is painted or the row ends.
    int run_start = -1;  // first pending pixel (from the origin), or none

    int put_index(int i, qx_color_index c)
    {
        const int d = depth;
        const std::size_t bit = (std::size_t)i * d;
        byte *p = packed + bit / 8;
        // Below 8 bits the pixel is merged into its byte, leaving the neighbours alone. For pixel
        // 5 at depth 2 the bit offset is 10, so byte 1 is changed with shift 4 and mask 0x30.
        if (d < 8) {
            const int shift = 8 - d - (int)(bit % 8);
            const byte mask = (byte)(((1 << d) - 1) << shift);
            *p = (byte)((*p & ~mask) | (((uint)c << shift) & mask));
        } else if (d == 12) {
            // Two 12-bit pixels share three bytes. An even pixel 0xabc fills the first byte with
            // 0xab and the upper half of the second with 0xc; an odd one takes the lower half of
            // the second byte and all of the third.
            if (bit % 8 == 0) {
                p[0] = (byte)(c >> 4);
                p[1] = (byte)((p[1] & 0x0f) | ((c & 0x0f) << 4));
            } else {
                p[0] = (byte)((p[0] & 0xf0) | ((c >> 8) & 0x0f));
                p[1] = (byte)c;
            }
        } else {
            // Whole bytes go out with the highest first, whatever the byte order of the host.
            for (int b = d / 8 - 1; b >= 0; --b)
                *p++ = (byte)(c >> (8 * b));
        }
        if (run_start < 0)
            run_start = i;
        return 0;
    }
    int flush(int end)
    {
        if (run_start < 0)
            return 0;
        // Rows are padded to 4 bytes: 10 pixels at depth 24 are 240 bits, giving (240 + 31) / 32 *
        // 4 = 32. The packed data always starts at pixel 0 of the row, so run_start is used both
        // as the offset into it and as the offset on the device.
        const int raster = (int)(((std::int64_t)istate(penum)->out_width * depth + 31) / 32 * 4);
        const int code = dev->procs.copy_color(dev, packed, run_start, raster, qx_no_bitmap_id,
                                               penum->xyi.x + run_start, y, end - run_start, 1);
        run_start = -1;
        return code;
    }
    int put_other(int i, const qx_device_color *pdc)
    {
        // Pixel i has no packed index, so the run must stop before it; otherwise a later flush
        // would copy stale bits over this pixel.
        int code = flush(i);
        if (code < 0)
            return code;
        return pdc->type->fill_rectangle(pdc, penum->xyi.x + i, y, 1, 1, dev, penum->log_op,
                                         nullptr);
    }
    int put(int i, const qx_device_color *pdc)
    {
        if (qx_dc_is_pure(pdc))
            return put_index(i, pdc->colors.pure);
        return put_other(i, pdc);
    }
};

bool depth_supported(int d)
{
    // Limits depths to those put_index can pack; 64 is also the most the line buffer has room for.
    return d == 1 || d == 2 || d == 4 || d == 12 || (d % 8 == 0 && d >= 8 && d <= 64);
}

// The device colour of output pixel values v (fracs) off the ICC road.
int color_of(qx_image_enum *penum, const std::uint16_t *v, qx_device_color *pdc, qx_device *dev)
{
    interp_state *is = istate(penum);
    const qm_color_space *pcs = penum->pcs;
    const qm_color_space *bcs = base_or_self(pcs);
    const qm_imager_state *pis = penum->pis;
    const bool indexed = pcs != bcs;
    const qm_color_space *concrete =
        bcs->type->concrete_space != nullptr ? bcs->type->concrete_space(bcs, pis) : nullptr;
    // A space that is its own concrete space and has no profile takes the fracs directly, without
    // a client colour.
    if (!space_has_profile(pcs) && concrete == bcs && bcs->type->remap_concrete_color != nullptr) {
        frac f[QM_IMAGE_MAX_COMPONENTS];
        for (int k = 0; k < is->colors; ++k)
            f[k] = (frac)v[k];
        return bcs->type->remap_concrete_color(f, bcs, pdc, pis, dev, 1);
    }
    qm_client_color cc{};
    bcs->type->init_color(&cc, bcs);
    for (int k = 0; k < is->colors; ++k) {
        const double x = (double)v[k] / frac_1;
        // Samples decoded at staging (and palette values) are decoded once.
        if (indexed || is->decoded || space_is_lab(pcs)) {
            cc.paint_values[k] = (float)x;
            continue;
        }
        const qx_sample_map &m = penum->map[k];
        switch (m.decoding) {
        case sd_lookup:
            // Maps a frac to one of 16 entries: 32760 gives (32760 + 7) >> 11 = 15, and 17472
            // gives (17472 + 4) >> 11 = 8. The clamp keeps the index inside the table.
            cc.paint_values[k] = m.decode_lookup[std::clamp((v[k] + (v[k] >> 12)) >> 11, 0, 15)];
            break;
        case sd_none:
            cc.paint_values[k] = (float)x;
            break;
        default:
            // The factor is per step of an 8-bit sample, so the unit value is first spread over 0
            // to 255. With base 1 and factor -1 / 255, x = 0.25 gives 0.75.
            cc.paint_values[k] = (float)(qx_decode_base(m) + x * 255 * m.decode_factor);
            break;
        }
    }
    return bcs->type->remap_color(&cc, bcs, pdc, pis, dev, 1);
}

// Writes one output row of out_width pixels of n values each; colour of
// pixel values through get(values, pdc).
template <class ColorOf>
int write_row(qx_image_enum *penum, const std::uint16_t *vals, int n, byte *packed, qx_device *dev,
              int y, ColorOf get)
{
    interp_state *is = istate(penum);
    const int depth = dev->color_info.depth;
    if (!depth_supported(depth))
        return qm_error_here(qm_error_rangecheck);
    row_writer wr{penum, dev, packed, depth, y};
    qx_device_color dc;
    color_unset(&dc);
    // For 1, 3 or 4 values a pixel equal to its left neighbour reuses the colour, provided that it
    // was pure; otherwise the colour is made afresh.
    const bool shortcut = n == 1 || n == 3 || n == 4;
    const std::uint16_t *prev = nullptr;
    for (int i = 0; i < is->out_width; ++i) {
        const std::uint16_t *v = vals + (std::size_t)i * n;
        if (!(shortcut && prev != nullptr && qx_dc_is_pure(&dc) &&
              std::memcmp(v, prev, sizeof(std::uint16_t) * (std::size_t)n) == 0)) {
            const int code = get(v, &dc);
            if (code < 0)
                return code;
        }
        prev = v;
        const int code = wr.put(i, &dc);
        if (code < 0)
            return code;
    }
    // Writes the run still pending at the right edge; without it a row of pure colours would never
    // reach the device.
    return wr.flush(is->out_width);
}

// Feeds the filter one staged row (none at the final call) and writes every
// output row it delivers through emit(values, device y).
template <class Emit>
int drain(qx_image_enum *penum, const byte *row, Emit emit)
{
    interp_state *is = istate(penum);
    const std::size_t out_bytes = (std::size_t)is->colors * is->out_width * 2;
    // The output area follows the staged row, rounded up to four bytes. Packed pixels grow from
    // its front while the 16-bit values sit at its end. As a packed pixel takes at most 8 bytes,
    // pixel i never reaches the values of pixel i + 1, so one buffer can serve both.
    byte *area = penum->line + ((is->stage_size + 3) & ~3u);
    // Room for one output row at the end of the output area.
    byte *room = penum->line + penum->line_size - out_bytes;
    if (room < area)
        return qm_error_here(qm_error_rangecheck);
    const uint in_size = (uint)(penum->rect.w * is->colors * (is->in_bits / 8));
    // Stream cursors point one byte before the next byte, hence the - 1. The final call has no
    // input, and process is told so by its last argument.
    stream_cursor_read r{row != nullptr ? row - 1 : nullptr,
                         row != nullptr ? row - 1 + in_size : nullptr};
    for (;;) {
        // The cursor has room for exactly one row, so reaching its limit means a complete row is
        // ready. It is set up afresh on each pass because emit may overwrite the area.
        stream_cursor_write wc{room - 1, room - 1 + out_bytes};
        const int status = is->scaler->templat->process(is->scaler, &r, &wc, row == nullptr);
        if (status < -1)
            return qm_error_here(qm_error_ioerror);
        if (wc.ptr == wc.limit) {
            const int count = is->rows_out++;
            // Upright images fill rows downwards from the origin. Flipped ones go upwards,
            // starting one row above it: with origin 100 the first row is 99.
            const int y = penum->matrix.yy > 0 ? penum->xyi.y + count : penum->xyi.y - count - 1;
            const int code = emit(reinterpret_cast<const std::uint16_t *>(room), area, y);
            if (code < 0)
                return code;
        }
        // Stops at the end of the data, or when the filter wants input and the staged row is used
        // up. Otherwise it loops, as more output rows may be waiting.
        if (status == -1 || (status == 0 && r.ptr == r.limit))
            return 0;
    }
}

}  // namespace

int image_render_interpolate(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                             qx_device *dev)
{
    interp_state *is = istate(penum);
    if (is == nullptr || is->scaler == nullptr)
        return qm_error_here(qm_error_unregistered);
    // A height of 0 marks the end of the image: no row is staged, and drain makes the filter give
    // out the rows it still holds.
    const byte *row = h != 0 && buffer != nullptr ? stage_row(penum, buffer, data_x, w) : nullptr;
    const int code = drain(penum, row, [&](const std::uint16_t *vals, byte *area, int y) {
        return write_row(penum, vals, is->colors, area, dev, y,
                         [&](const std::uint16_t *v, qx_device_color *pdc) {
                             return color_of(penum, v, pdc, dev);
                         });
    });
    if (code < 0)
        return code;
    // 1 stands for the one source row taken, 0 for the final call.
    return h != 0 ? 1 : 0;
}

int image_render_interpolate_icc(qx_image_enum *penum, const byte *buffer, int data_x, uint w,
                                 int h, qx_device *dev)
{
    interp_state *is = istate(penum);
    qmiccmanage_link *link = penum->icc_link;
    if (link == nullptr)
        return qm_throw_imp("image_render_interpolate_icc", __FILE__, __LINE__, 0, -1,
                            "ICC Link not created duringqm_image_class_0_interpolate");
    if (is == nullptr || is->scaler == nullptr)
        return qm_error_here(qm_error_unregistered);
    // With an identity link the filter output already holds the device values, so the component
    // count stays that of the source.
    const int ncomps = link->is_identity ? is->colors : qx_image_device_comps(penum);
    if (ncomps <= 0 || ncomps > QX_DEVICE_COLOR_MAX_COMPONENTS)
        return qm_error_here(qm_error_rangecheck);
    qm_memory_t *mem = penum->memory;
    byte *conv = nullptr;
    if (!link->is_identity) {
        // One converted row is enough, as drain writes a row out before asking the filter for the
        // next.
        conv =
            qm_alloc_bytes(mem, (uint)(is->out_width * ncomps * 2), "image_render_interpolate_icc");
        if (conv == nullptr)
            return qm_error_here(qm_error_VMerror);
    }
    const byte *row = h != 0 && buffer != nullptr ? stage_row(penum, buffer, data_x, w) : nullptr;
    const int code = drain(penum, row, [&](const std::uint16_t *vals, byte *area, int y) {
        const std::uint16_t *dv = vals;
        if (conv != nullptr) {
            // The whole output row goes through the link in one call, two bytes per value, rather
            // than pixel by pixel.
            qmicc_buffer_descriptor in_desc, out_desc;
            qmicc_init_buffer(&in_desc, is->colors, 2, false, false, false, 0,
                              is->out_width * is->colors * 2, 1, is->out_width);
            qmicc_init_buffer(&out_desc, ncomps, 2, false, false, false, 0,
                              is->out_width * ncomps * 2, 1, is->out_width);
            const int c =
                qmcms_transform_color_buffer(link->link_handle, &in_desc, &out_desc, vals, conv);
            if (c < 0)
                return c;
            dv = reinterpret_cast<const std::uint16_t *>(conv);
        }
        return write_row(penum, dv, ncomps, area, dev, y,
                         [&](const std::uint16_t *v, qx_device_color *pdc) {
                             // Widens the 16-bit values to the type the colour maker takes; the
                             // range check on ncomps above keeps k inside this array.
                             qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
                             for (int k = 0; k < ncomps; ++k)
                                 cv[k] = v[k];
                             return qx_image_color_from_values(penum, cv, pdc, dev);
                         });
    });
    // Freed before code is looked at, so that a failed row gives the buffer back as well.
    if (conv != nullptr)
        qm_free_object(mem, conv, "image_render_interpolate_icc");
    if (code < 0)
        return code;
    return h != 0 ? 1 : 0;
}
