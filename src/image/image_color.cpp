// Rendering class 4: images of several components of at most 8 bits. The
// common road converts the whole row through the ICC link in one buffer
// transform and paints runs of equal device colours; DeviceN spaces without
// a profile, colour-key masked images and devices with their own colour
// mapping remap each new pixel value through its space instead.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/cie_space.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/icc_cms.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "color/transfer.h"
#include "device/device_forward.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "image/image_clues.h"
#include "image/image_color.h"
#include "image/image_enum_default.h"

namespace {

constexpr qx_color_index no_color = ~(qx_color_index)0;

// What a compact row's painting returns when it has painted nothing.
constexpr int not_packed = 2;

// The widest row, in device pixels, packed for copy_color.
constexpr int max_packed_width = 1 << 16;

}  // namespace

int qx_image_alpha_index(const qx_image_enum *penum)
{
    if (!penum->alpha)
        return -1;
    return penum->alpha == qx_image_alpha_first ? 0 : penum->spp - 1;
}

bool qx_image_icc_setup(qx_image_enum *penum, bool with_cie_ranges)
{
    qx_device *dev = penum->dev;
    const qm_imager_state *pis = penum->pis;
    const qm_color_space *pcs = penum->pcs;
    if (pcs == nullptr || pis == nullptr)
        return false;
    const qm_color_space *src = pcs;
    if (qm_color_space_is_PSCIE(pcs) && pcs->icc_equivalent != nullptr)
        src = pcs->icc_equivalent;
    // A space with no profile is drawn through its own remap.
    if (src->cmm_icc_profile_data == nullptr)
        return false;
    const int ncs = qm_color_space_num_components(pcs);
    bool need_decode = false;
    for (int k = 0; k < ncs && k < QM_IMAGE_MAX_COMPONENTS; ++k)
        need_decode |= penum->map[k].decoding != sd_none;
    penum->icc_setup_is_lab = qmicc_prof(src->cmm_icc_profile_data)->s.islab;
    const qx_device_color_info &ci = dev->color_info;
    const uint levels = (ci.num_components > 1 || ci.gray_index == 255) ? ci.max_color
                                                                        : ci.max_gray;
    penum->icc_setup_must_halftone = levels <= 30;
    if (dev->device_icc_profile == nullptr)
        qmicc_init_device_profile_pis(pis, dev);
    int dev_comps = ci.num_components;
    if (dev->device_icc_profile != nullptr)
        dev_comps = qmicc_prof(dev->device_icc_profile)->s.num_comps;
    penum->icc_setup_has_transfer = qx_has_transfer(pis, dev_comps);
    penum->icc_setup_need_decode = need_decode && !penum->icc_setup_is_lab;
    if (penum->icc_link == nullptr) {
        qmicc_rendering_param rp{};
        rp.rendering_intent = pis->rendering_intent;
        rp.object_type = 4;
        penum->icc_link = qmicc_get_link(pis, dev, const_cast<qm_color_space *>(src), nullptr, &rp,
                                         penum->memory, false);
    }
    penum->cie_range = nullptr;
    if (with_cie_ranges && qm_color_space_is_PSCIE(pcs) && pcs->icc_equivalent != nullptr &&
        !check_cie_range(pcs))
        penum->cie_range = const_cast<cie_range *>(get_cie_range(pcs));
    return true;
}

int qx_image_device_comps(const qx_image_enum *penum)
{
    const qx_device *dev = penum->dev;
    if (dev->device_icc_profile != nullptr)
        return qmicc_prof(dev->device_icc_profile)->s.num_comps;
    return dev->color_info.num_components;
}

void decode_row(const qx_image_enum *penum, const byte *psrc, int spp, byte *pdes,
                const byte *bufend)
{
    const cie_range *ranges = static_cast<const cie_range *>(penum->cie_range);
    int k = 0;
    while (pdes < bufend) {
        const qx_sample_map &map = penum->map[k];
        const byte s = *psrc++;
        float d;
        switch (map.decoding) {
        case sd_none:
            d = ranges != nullptr ? (float)s / 255 : -1;
            break;
        case sd_lookup:
            d = map.decode_lookup[s >> 4];
            break;
        default:
            d = (float)s * map.decode_factor + qx_decode_base(map);
            break;
        }
        float v;
        if (ranges != nullptr) {
            const float span = ranges[k].rmax - ranges[k].rmin;
            v = span != 0 ? (d - ranges[k].rmin) / span * 255 : 0;
        } else {
            v = map.decoding == sd_none ? (float)s : d * 255;
        }
        *pdes++ = v >= 255 ? 255 : v <= 0 ? 0 : (byte)v;
        if (++k == spp)
            k = 0;
    }
}

int qx_image_paint_run(qx_image_enum *penum, qx_image_run &run, const qx_device_color *pdc, fixed x,
                       fixed y, qx_device *dev)
{
    int code = 0;
    if (color_is_set(pdc)) {
        if (penum->posture == image_portrait) {
            const int xe = qx_fixed_rounded(x);
            const int a = std::min(run.irun, xe), b = std::max(run.irun, xe);
            if (b - a >= 1)
                code = pdc->type->fill_rectangle(pdc, a, penum->yci, b - a, penum->hci, dev,
                                                 penum->log_op, nullptr);
        } else if (penum->posture == image_landscape) {
            const int ye = qx_fixed_rounded(y);
            const int a = std::min(run.irun, ye), b = std::max(run.irun, ye);
            if (b - a >= 1)
                code = pdc->type->fill_rectangle(pdc, penum->xci, a, penum->wci, b - a, dev,
                                                 penum->log_op, nullptr);
        } else {
            code = dev->procs.fill_parallelogram(dev, run.xrun, run.yrun, x - run.xrun,
                                                 y - run.yrun, penum->dda.row.x.Q - penum->cur.x,
                                                 penum->dda.row.y.Q - penum->cur.y, pdc,
                                                 penum->log_op);
        }
    }
    run.xrun = x;
    run.yrun = y;
    run.irun = qx_fixed_rounded(penum->posture == image_landscape ? y : x);
    return code;
}

int qx_image_end_run(qx_image_enum *penum, qx_image_run &run, const qx_device_color *pdc,
                     const qx_dda_point &pos, int rcode, int p, int *run_start, qx_device *dev)
{
    int code = qx_image_paint_run(penum, run, pdc, pos.x.Q, pos.y.Q, dev);
    if (code >= 0)
        code = rcode;
    if (code < 0) {
        penum->used_x = rcode < 0 ? p : *run_start;
        penum->used_y = 0;
        return code;
    }
    *run_start = p;
    return 0;
}

int qx_image_end_row(qx_image_enum *penum, qx_image_run &run, const qx_device_color *pdc,
                     const qx_dda_point &pos, int run_start, qx_device *dev)
{
    const int code = qx_image_paint_run(penum, run, pdc, pos.x.Q, pos.y.Q, dev);
    if (code < 0) {
        penum->used_x = run_start;
        penum->used_y = 0;
        return code;
    }
    return 1;
}

void qx_image_run_start(const qx_image_enum *penum, qx_image_run &run)
{
    run.xrun = penum->dda.pixel0.x.Q;
    run.yrun = penum->dda.pixel0.y.Q;
    run.irun = qx_fixed_rounded(penum->posture == image_landscape ? run.yrun : run.xrun);
}

image_render_proc *qm_image_class_4_color(qx_image_enum *penum)
{
    const int spp = penum->spp;
    if (penum->use_mask_color) {
        byte mask[4] = {0, 0, 0, 0}, test[4] = {0, 0, 0, 0};
        bool exact = spp <= 4;
        for (int i = 0; i < spp && i < QM_IMAGE_MAX_COMPONENTS; ++i) {
            qx_image_scale_mask_colors(penum, i);
            const byte lo = (byte)penum->mask_color.values[2 * i];
            const byte hi = (byte)penum->mask_color.values[2 * i + 1];
            byte m = 0xff;
            while (m != 0 && (lo & m) != (hi & m))
                m = (byte)(m << 1);
            if (i < 4) {
                mask[i] = m;
                test[i] = (byte)(lo & m);
            }
            if (lo != (byte)(lo & m) || (byte)(hi | m) != 0xff)
                exact = false;
        }
        std::memcpy(&penum->mask_color.mask, mask, 4);
        std::memcpy(&penum->mask_color.test, test, 4);
        penum->mask_color.exact = exact;
    } else {
        penum->mask_color.mask = 0;
        penum->mask_color.test = ~0u;
        penum->mask_color.exact = false;
    }
    const qm_color_space *pcs = penum->pcs;
    // The device's profile decides whether it maps colours the standard way.
    if (penum->dev->device_icc_profile == nullptr && penum->pis != nullptr)
        qmicc_init_device_profile_pis(penum->pis, penum->dev);
    const bool devn_no_icc = pcs != nullptr && pcs->type->index == qm_color_space_index_DeviceN &&
                             pcs->cmm_icc_profile_data == nullptr;
    if (devn_no_icc || penum->use_mask_color || !qx_device_uses_std_cmap_procs(penum->dev) ||
        !qx_image_icc_setup(penum, true))
        return image_render_color_DeviceN;
    return image_render_color_icc;
}

int qx_image_color_from_values(qx_image_enum *penum, qx_color_value *cv, qx_device_color *pdc,
                               qx_device *dev)
{
    const bool must_halftone = penum->icc_setup_must_halftone != 0;
    const bool has_transfer = penum->icc_setup_has_transfer != 0;
    if (must_halftone || has_transfer) {
        cmap_transfer_halftone(cv, pdc, penum->pis, dev, has_transfer, must_halftone, 1);
        return 0;
    }
    const qx_color_index index = dev->procs.encode_color(dev, cv);
    if (index != no_color)
        color_set_pure(pdc, index);
    else
        // The device cannot show the colour exactly: halftone it.
        cmap_transfer_halftone(cv, pdc, penum->pis, dev, false, true, 1);
    return 0;
}

namespace {

// Pixels of B bytes are equal (B 0: of bytes bytes). B is also the
// component count of 8-bit values.
template <int B>
inline bool same_pixel(const byte *a, const byte *b, std::size_t bytes)
{
    if constexpr (B == 1) {
        return a[0] == b[0];
    } else if constexpr (B == 3) {
        return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    } else if constexpr (B == 4) {
        std::uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x == y;
    } else {
        return std::memcmp(a, b, bytes) == 0;
    }
}

// The run from r to (x, y) covers device pixels (a skewed run always may).
inline bool run_has_area(const qx_image_enum *penum, const qx_image_run &r, fixed x, fixed y)
{
    if (penum->posture == image_portrait)
        return std::abs(qx_fixed_rounded(x) - r.irun) >= 1;
    if (penum->posture == image_landscape)
        return std::abs(qx_fixed_rounded(y) - r.irun) >= 1;
    return true;
}

// Paints the run to (x, y) in the device colour of the values: halftoned,
// transferred or as a pure colour.
[[gnu::noinline]] int paint_values_run(qx_image_enum *penum, qx_image_run &r, qx_color_value *cv,
                                       fixed x, fixed y, qx_device *dev)
{
    qx_device_color dc;
    color_unset(&dc);
    const int code = qx_image_color_from_values(penum, cv, &dc, dev);
    if (code < 0)
        return code;
    return qx_image_paint_run(penum, r, &dc, x, y, dev);
}

// Widens the pending columns [lo, hi) (none when equal) to take in [a, b).
inline void widen_span(int &lo, int &hi, int a, int b)
{
    if (lo == hi) {
        lo = a;
        hi = b;
    } else {
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
}

// Collects the pure colours of a portrait row's runs, packed at the
// device's depth (a whole number of bytes), and writes each stretch of them
// with copy_color, one call per device row, instead of one fill per run.
struct packed_row {
    byte *packed = nullptr;
    int x0 = 0;          // the device column of packed's first pixel
    int width = 0;       // the columns packed holds
    int bytes = 0;       // bytes per pixel
    int lo = 0, hi = 0;  // the pending columns [lo, hi), none when equal

    // Puts index over the columns [a, b) (a < b, inside the row's span).
    void put(int a, int b, qx_color_index index)
    {
        byte *p = packed + (std::size_t)(a - x0) * bytes;
        if (bytes == 3) {
            const byte c0 = (byte)(index >> 16), c1 = (byte)(index >> 8), c2 = (byte)index;
            for (int x = a; x < b; ++x, p += 3) {
                p[0] = c0;
                p[1] = c1;
                p[2] = c2;
            }
        } else {
            byte pix[8];
            for (int k = bytes - 1; k >= 0; --k, index >>= 8)
                pix[k] = (byte)index;
            for (int x = a; x < b; ++x, p += bytes)
                std::memcpy(p, pix, (std::size_t)bytes);
        }
        widen_span(lo, hi, a, b);
    }
    int flush(const qx_image_enum *penum, qx_device *dev)
    {
        if (lo == hi)
            return 0;
        const int raster = width * bytes;
        int code = 0;
        for (int y = penum->yci; y < penum->yci + penum->hci && code >= 0; ++y)
            code = dev->procs.copy_color(dev, packed, lo - x0, raster, qx_no_bitmap_id, lo, y,
                                         hi - lo, 1);
        lo = hi = 0;
        return code;
    }
};

// Ends the run of the values at (x, y): its device colour is made only when
// the run covers device pixels, for a run that covers none paints nothing.
// With direct set (portrait, no halftoning or transfer, a logical
// operation that paints the colour alone), an exact device colour fills the
// run's rectangle as a pure colour's fill would.
// NC: the components of 8-bit values when known here (0: N and sixteen say).
// With row set (direct only), the exact colours go to row instead.
template <int NC>
inline int end_converted_run(qx_image_enum *penum, qx_image_run &r, const byte *values, int N,
                             bool sixteen, bool direct, fixed x, fixed y, qx_device *dev,
                             packed_row *row = nullptr)
{
    if (!run_has_area(penum, r, x, y)) {
        // What painting the unset colour does: the run moves on.
        r.xrun = x;
        r.yrun = y;
        r.irun = qx_fixed_rounded(penum->posture == image_landscape ? y : x);
        return 0;
    }
    if constexpr (NC != 0) {
        N = NC;
        sixteen = false;
    }
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    for (int k = 0; k < N; ++k) {
        if (sixteen) {
            std::uint16_t v;
            std::memcpy(&v, values + 2 * k, 2);
            cv[k] = v;
        } else {
            cv[k] = (qx_color_value)(values[k] * 257);
        }
    }
    if (direct) {
        const qx_color_index index = dev->procs.encode_color(dev, cv);
        if (index != no_color) {
            const int xe = qx_fixed_rounded(x);
            const int a = std::min(r.irun, xe), b = std::max(r.irun, xe);
            r.xrun = x;
            r.yrun = y;
            r.irun = xe;
            if (row != nullptr) {
                row->put(a, b, index);
                return 0;
            }
            return dev->procs.fill_rectangle(dev, a, penum->yci, b - a, penum->hci, index);
        }
        if (row != nullptr) {
            const int code = row->flush(penum, dev);
            if (code < 0)
                return code;
        }
    }
    return paint_values_run(penum, r, cv, x, y, dev);
}

// A direct portrait row of 8-bit values of B components into row: each
// pixel whose span covers device columns puts its exact colour over them
// (equal values make one run, so this is what painting the runs gives); a
// colour the device cannot show exactly is halftoned over its columns.
// Whether dev, through the devices that forward it, encodes 8-bit RGB in
// 24 bits the default way (the bytes of the index are the values).
bool encodes_rgb24(const qx_device *dev)
{
    for (int depth = 0; dev != nullptr && depth < 8; ++depth) {
        if (dev->procs.encode_color == qx_default_rgb_map_rgb_color)
            return dev->color_info.depth == 24;
        if (dev->procs.encode_color != qx_forward_encode_color)
            return false;
        dev = static_cast<const qx_device_forward *>(dev)->target;
    }
    return false;
}

// With compact set, rowb holds the values of the covering pixels alone, in
// order.
template <int B>
int paint_direct_row(qx_image_enum *penum, const byte *rowb, int npix, bool compact,
                     packed_row &row, qx_device *dev)
{
    const bool rgb24 = B == 3 && encodes_rgb24(dev);
    qx_dda x = penum->dda.pixel0.x;
    const fixed y = penum->dda.pixel0.y.Q;
    int prev = qx_fixed_rounded(x.Q);
    const byte *last = nullptr;  // the values whose index is last_index
    qx_color_index last_index = no_color;
    std::size_t k = 0;  // the covering pixels so far
    // A device of more components (spots after the process colours) reads
    // them too: they stay 0.
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    std::fill(
        cv + B,
        cv + std::clamp(dev->color_info.num_components, B, (int)QX_DEVICE_COLOR_MAX_COMPONENTS),
        (qx_color_value)0);
    if constexpr (B == 3) {
        if (rgb24) {
            // The values are the packed pixels: each covering pixel's three
            // bytes go over its columns as they are.
            int lo = row.lo, hi = row.hi;
            fixed Q = x.Q;
            std::uint32_t R = x.R;
            for (int p = 0; p < npix; ++p) {
                qx_dda_next_with(&Q, &R, x.step);
                const int e = qx_fixed_rounded(Q);
                if (e == prev)
                    continue;
                const byte *v = rowb + (compact ? k++ : (std::size_t)p) * 3;
                const int a = std::min(prev, e), b = std::max(prev, e);
                byte *d = row.packed + (std::size_t)(a - row.x0) * 3;
                for (int c = a; c < b; ++c, d += 3) {
                    d[0] = v[0];
                    d[1] = v[1];
                    d[2] = v[2];
                }
                widen_span(lo, hi, a, b);
                prev = e;
            }
            row.lo = lo;
            row.hi = hi;
            return row.flush(penum, dev);
        }
    }
    for (int p = 0; p < npix; ++p) {
        const fixed x0 = x.Q;
        qx_dda_next(&x);
        const int e = qx_fixed_rounded(x.Q);
        if (e == prev)
            continue;
        const byte *v = rowb + (compact ? k++ : (std::size_t)p) * B;
        if (last == nullptr || !same_pixel<B>(v, last, B)) {
            for (int k = 0; k < B; ++k)
                cv[k] = (qx_color_value)(v[k] * 257);
            const qx_color_index index = dev->procs.encode_color(dev, cv);
            if (index == no_color) {
                int code = row.flush(penum, dev);
                if (code < 0)
                    return code;
                qx_image_run r;
                r.xrun = x0;
                r.yrun = y;
                r.irun = prev;
                code = paint_values_run(penum, r, cv, x.Q, y, dev);
                if (code < 0)
                    return code;
                last = nullptr;
                prev = e;
                continue;
            }
            last = v;
            last_index = index;
        }
        row.put(std::min(prev, e), std::max(prev, e), last_index);
        prev = e;
    }
    return row.flush(penum, dev);
}

// Paints a row of npix converted values. With compact set, rowb holds the
// values of the pixels that cover device pixels alone, and only a packed
// direct row paints them; otherwise nothing is painted and the result is
// not_packed.
template <int B>
int paint_converted(qx_image_enum *penum, const byte *rowb, int npix, int N, bool sixteen,
                    bool compact, qx_device *dev, int unit_count = 0, int unit_first = 0)
{
    const std::size_t bytes = B != 0 ? (std::size_t)B : (std::size_t)N * (sixteen ? 2 : 1);
    qx_image_run r;
    qx_image_run_start(penum, r);
    qx_dda_point pos = penum->dda.pixel0;
    const bool skewed = penum->posture == image_skewed;
    const bool direct = penum->posture == image_portrait && !penum->icc_setup_must_halftone &&
                        !penum->icc_setup_has_transfer && qx_lop_is_texture_only(penum->log_op);
    // A direct row on a device of whole bytes per pixel is packed and
    // copied; a row too wide for a modest buffer is filled run by run.
    packed_row packer;
    packed_row *row = nullptr;
    const int depth = dev->color_info.depth;
    if (direct && depth % 8 == 0 && depth >= 8 && depth <= 64) {
        qx_dda end = pos.x;
        qx_dda_advance(&end, npix);
        const int c0 = qx_fixed_rounded(pos.x.Q), c1 = qx_fixed_rounded(end.Q);
        packer.x0 = std::min(c0, c1);
        packer.width = std::max(c0, c1) - packer.x0;
        packer.bytes = depth / 8;
        if (packer.width > 0 && packer.width <= max_packed_width) {
            packer.packed = qm_alloc_bytes(penum->memory, (uint)(packer.width * packer.bytes),
                                           "image packed row");
            if (packer.packed != nullptr)
                row = &packer;
        }
    }
    if constexpr (B != 0) {
        if (row != nullptr) {
            int code;
            if (B == 3 && compact && unit_count > 0 && encodes_rgb24(dev)) {
                // Covering pixel k takes column unit_first + k: the values
                // are the packed row itself.
                code = 0;
                for (int y = penum->yci; y < penum->yci + penum->hci && code >= 0; ++y)
                    code = dev->procs.copy_color(dev, rowb, 0, unit_count * 3, qx_no_bitmap_id,
                                                 unit_first, y, unit_count, 1);
            } else {
                code = paint_direct_row<B>(penum, rowb, npix, compact, packer, dev);
            }
            qm_free_object(penum->memory, packer.packed, "image packed row");
            if (code < 0) {
                // The row starts again: a direct colour overwrites what it
                // paints, so painting twice is harmless.
                penum->used_x = 0;
                penum->used_y = 0;
                return code;
            }
            return 1;
        }
    }
    if (compact) {
        if (row != nullptr)
            qm_free_object(penum->memory, packer.packed, "image packed row");
        return not_packed;
    }
    const byte *run = rowb;  // the values of the run being gathered
    int run_start = 0, code = 0;
    qx_dda_next(&pos.x);
    qx_dda_next(&pos.y);
    for (int p = 1; p < npix; ++p) {
        const byte *next = rowb + (std::size_t)p * bytes;
        if (skewed || !same_pixel<B>(next, run, bytes)) {
            code =
                end_converted_run<B>(penum, r, run, N, sixteen, direct, pos.x.Q, pos.y.Q, dev, row);
            if (code < 0)
                break;
            run = next;
            run_start = p;
        }
        qx_dda_next(&pos.x);
        qx_dda_next(&pos.y);
    }
    if (code >= 0)
        code = end_converted_run<B>(penum, r, run, N, sixteen, direct, pos.x.Q, pos.y.Q, dev, row);
    if (row != nullptr) {
        if (code >= 0)
            code = packer.flush(penum, dev);
        qm_free_object(penum->memory, packer.packed, "image packed row");
        // Runs already ended may not have been written: the row starts again
        // (a direct colour overwrites what it paints, so painting twice is
        // harmless).
        if (code < 0)
            run_start = 0;
    }
    if (code < 0) {
        penum->used_x = run_start;
        penum->used_y = 0;
        return code;
    }
    return 1;
}

// Marks in covers the pixels of the row whose spans (portrait: in x,
// landscape: in y) round to at least one device pixel; returns how many.
// Sets *unit when the row is portrait and each covering pixel covers the one
// column after the one before, from *first on.
int mark_covering_pixels(const qx_image_enum *penum, int npix, byte *covers, bool *unit, int *first)
{
    const bool landscape = penum->posture == image_landscape;
    qx_dda_point pos = penum->dda.pixel0;
    int prev = qx_fixed_rounded(landscape ? pos.y.Q : pos.x.Q), n = 0;
    *first = prev;
    unsigned steps = 0;  // any step other than 0 or 1 sets a bit above the first
    for (int p = 0; p < npix; ++p) {
        if (landscape)
            qx_dda_next(&pos.y);
        else
            qx_dda_next(&pos.x);
        const int e = qx_fixed_rounded(landscape ? pos.y.Q : pos.x.Q);
        covers[p] = e != prev;
        n += covers[p];
        steps |= (unsigned)(e - prev);
        prev = e;
    }
    *unit = !landscape && steps <= 1;
    return n;
}

// Copies the covering pixels of B bytes each (B 0: of bytes bytes) from src
// to kept, which has room for one pixel more (each pixel is copied, and the
// next one overwrites it unless it covers).
template <int B>
void gather_pixels_of(const byte *src, int npix, std::size_t bytes, const byte *covers, byte *kept)
{
    if constexpr (B != 0)
        bytes = B;
    for (int p = 0; p < npix; ++p, src += bytes) {
        std::memcpy(kept, src, bytes);
        kept += covers[p] ? bytes : 0;
    }
}

void gather_pixels(const byte *src, int npix, int ncs, const byte *covers, byte *kept)
{
    switch (ncs) {
    case 1:
        return gather_pixels_of<1>(src, npix, 1, covers, kept);
    case 3:
        return gather_pixels_of<3>(src, npix, 3, covers, kept);
    case 4:
        return gather_pixels_of<4>(src, npix, 4, covers, kept);
    default:
        return gather_pixels_of<0>(src, npix, (std::size_t)ncs, covers, kept);
    }
}

// Spreads the converted covering pixels at the start of conv (B bytes each,
// B 0: bytes bytes) back to their places in the row of npix, last first so
// that none is overwritten before it moves; a pixel that covers no device
// pixel takes the value of the covering pixel before it (the first covering
// pixel's for those before it), so it only extends a run.
template <int B>
void scatter_pixels_of(byte *conv, int npix, std::size_t bytes, const byte *covers, int n)
{
    if constexpr (B != 0)
        bytes = B;
    int k = n - 1;  // the covering pixel whose value the pixels take
    for (int p = npix - 1; p >= 0; --p) {
        std::memmove(conv + (std::size_t)p * bytes, conv + (std::size_t)k * bytes, bytes);
        if (covers[p] && k > 0)
            --k;
    }
}

void scatter_pixels(byte *conv, int npix, int N, const byte *covers, int n)
{
    switch (N) {
    case 1:
        return scatter_pixels_of<1>(conv, npix, 1, covers, n);
    case 3:
        return scatter_pixels_of<3>(conv, npix, 3, covers, n);
    case 4:
        return scatter_pixels_of<4>(conv, npix, 4, covers, n);
    default:
        return scatter_pixels_of<0>(conv, npix, (std::size_t)N, covers, n);
    }
}

}  // namespace

int qx_image_paint_converted(qx_image_enum *penum, const void *row, int npix, int N, bool sixteen,
                             qx_device *dev)
{
    const byte *rowb = static_cast<const byte *>(row);
    if (npix <= 0)
        return 1;
    // 8-bit values of 1, 3 or 4 components take a loop of their own.
    switch (sixteen ? 0 : N) {
    case 1:
        return paint_converted<1>(penum, rowb, npix, N, sixteen, false, dev);
    case 3:
        return paint_converted<3>(penum, rowb, npix, N, sixteen, false, dev);
    case 4:
        return paint_converted<4>(penum, rowb, npix, N, sixteen, false, dev);
    default:
        return paint_converted<0>(penum, rowb, npix, N, sixteen, false, dev);
    }
}

namespace {

// Paints a row of npix 8-bit values of N components of which row holds
// those of the covering pixels alone, when a packed direct row can;
// otherwise paints nothing and returns not_packed.
// With unit_count above 0, covering pixel k covers column unit_first + k.
int paint_compact_row(qx_image_enum *penum, const byte *row, int npix, int N, qx_device *dev,
                      int unit_count, int unit_first)
{
    switch (N) {
    case 1:
        return paint_converted<1>(penum, row, npix, N, false, true, dev);
    case 3:
        return paint_converted<3>(penum, row, npix, N, false, true, dev, unit_count, unit_first);
    case 4:
        return paint_converted<4>(penum, row, npix, N, false, true, dev);
    default:
        return not_packed;
    }
}

}  // namespace

int image_render_color_icc(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                           qx_device *dev)
{
    if (h == 0)
        return 0;
    qmiccmanage_link *link = penum->icc_link;
    if (link == nullptr)
        return qm_throw_imp("image_color_icc_prep", __FILE__, __LINE__, 0, -1,
                            "ICC Link not created during image render color");
    const int spp = penum->spp;
    const int alpha_at = qx_image_alpha_index(penum);
    const int ncs = alpha_at >= 0 ? spp - 1 : spp;
    const int npix = (int)w / spp;
    if (npix <= 0)
        return 1;
    const byte *psrc = buffer + (std::size_t)data_x * spp;
    const int N = link->is_identity ? ncs : qx_image_device_comps(penum);
    if (N <= 0 || N > QX_DEVICE_COLOR_MAX_COMPONENTS)
        return qm_throw_imp("image_render_color_icc", __FILE__, __LINE__, 0, qm_error_rangecheck,
                            "device has %d components", N);
    qm_memory_t *mem = penum->memory;
    const bool need_decode = penum->icc_setup_need_decode != 0;
    byte *conv = nullptr, *color_src = nullptr;
    auto release = [&] {
        if (conv != nullptr)
            qm_free_object(mem, conv, "image_render_color_icc");
        if (color_src != nullptr)
            qm_free_object(mem, color_src, "image_render_color_icc");
        conv = color_src = nullptr;
    };
    // The colour samples without the alpha sample.
    const byte *samples = psrc;
    if (alpha_at >= 0) {
        color_src = qm_alloc_bytes(mem, (uint)(npix * ncs), "image_render_color_icc");
        if (color_src == nullptr)
            return qm_error_here(qm_error_VMerror);
        for (int p = 0; p < npix; ++p) {
            const byte *pix = psrc + p * spp;
            byte *o = color_src + p * ncs;
            for (int k = 0, j = 0; k < spp; ++k)
                if (k != alpha_at)
                    o[j++] = pix[k];
        }
        samples = color_src;
    }
    const byte *row = samples;
    // When the image is reduced, a pixel whose span rounds to no device
    // pixel colours nothing: only the others are converted.
    int nconv = npix;
    bool unit = false;  // covering pixel k covers column unit_first + k
    int unit_first = 0;
    byte *covers = nullptr;
    if (!(link->is_identity && !need_decode)) {
        if (penum->posture != image_skewed && npix > 1) {
            covers = qm_alloc_bytes(mem, (uint)npix, "image_render_color_icc");
            if (covers == nullptr) {
                release();
                return qm_error_here(qm_error_VMerror);
            }
            nconv = mark_covering_pixels(penum, npix, covers, &unit, &unit_first);
            if (nconv == npix || nconv == 0) {
                qm_free_object(mem, covers, "image_render_color_icc");
                covers = nullptr;
                nconv = npix;
            }
        }
        if (covers != nullptr) {
            byte *kept = qm_alloc_bytes(mem, (uint)((nconv + 1) * ncs), "image_render_color_icc");
            if (kept == nullptr) {
                qm_free_object(mem, covers, "image_render_color_icc");
                release();
                return qm_error_here(qm_error_VMerror);
            }
            gather_pixels(samples, npix, ncs, covers, kept);
            if (color_src != nullptr)
                qm_free_object(mem, color_src, "image_render_color_icc");
            color_src = kept;
            samples = kept;
        }
        const int npix_all = npix;
        const int npix = nconv;
        conv = qm_alloc_bytes(mem, (uint)(npix_all * N), "image_render_color_icc");
        if (conv == nullptr) {
            release();
            return qm_error_here(qm_error_VMerror);
        }
        int code = 0;
        if (link->is_identity) {
            decode_row(penum, samples, ncs, conv, conv + npix * N);
        } else {
            const byte *in = samples;
            byte *decoded = nullptr;
            if (need_decode) {
                decoded = qm_alloc_bytes(mem, (uint)(npix * ncs), "image_render_color_icc");
                if (decoded == nullptr) {
                    release();
                    return qm_error_here(qm_error_VMerror);
                }
                decode_row(penum, samples, ncs, decoded, decoded + npix * ncs);
                in = decoded;
            }
            qmicc_buffer_descriptor in_desc, out_desc;
            qmicc_init_buffer(&in_desc, ncs, 1, false, false, false, 0, npix * ncs, 1, npix);
            qmicc_init_buffer(&out_desc, N, 1, false, false, false, 0, N * npix, 1, npix);
            code = qmcms_transform_color_buffer(link->link_handle, &in_desc, &out_desc, in, conv);
            if (decoded != nullptr)
                qm_free_object(mem, decoded, "image_render_color_icc");
        }
        if (code < 0) {
            if (covers != nullptr)
                qm_free_object(mem, covers, "image_render_color_icc");
            release();
            return code;
        }
        row = conv;
    }

    int code = not_packed;
    if (covers != nullptr) {
        // A direct row paints the covering pixels' values as they are;
        // other rows take every pixel's place back first.
        code = paint_compact_row(penum, row, npix, N, dev, unit ? nconv : 0, unit_first);
        if (code == not_packed)
            scatter_pixels(conv, npix, N, covers, nconv);
        qm_free_object(mem, covers, "image_render_color_icc");
    }
    if (code == not_packed)
        code = qx_image_paint_converted(penum, row, npix, N, false, dev);
    release();
    return code;
}

int image_render_color_DeviceN(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                               qx_device *dev)
{
    if (h == 0)
        return 0;
    const qm_color_space *pcs = penum->pcs;
    const int spp = penum->spp;
    const int alpha_at = qx_image_alpha_index(penum);
    if (spp <= 0 || spp > 16)
        return qm_error_here(qm_error_rangecheck);
    const int npix = (int)w / spp;
    if (npix <= 0 || pcs == nullptr)
        return 1;
    const int ncs = std::min(qm_color_space_num_components(pcs), QM_IMAGE_MAX_COMPONENTS);
    qm_client_color cc{};
    pcs->type->init_color(&cc, pcs);
    const byte *psrc = buffer + (std::size_t)data_x * spp;
    byte run[16];
    std::memcpy(run, psrc, (size_t)spp);
    run[0] = (byte)~run[0];
    qx_device_color dc[2];
    color_unset(&dc[0]);
    color_unset(&dc[1]);
    qx_device_color *prun = &dc[0], *pnext = &dc[1];
    qx_image_run r;
    qx_image_run_start(penum, r);
    qx_dda_point pos = penum->dda.pixel0;
    const bool skewed = penum->posture == image_skewed;
    int run_start = 0, code = 0;
    for (int p = 0; p < npix; ++p) {
        const byte *pix = psrc + (std::size_t)p * spp;
        if (!skewed && std::memcmp(pix, run, (size_t)spp) == 0) {
            qx_dda_next(&pos.x);
            qx_dda_next(&pos.y);
            continue;
        }
        std::memcpy(run, pix, (size_t)spp);
        // The colour samples, the alpha sample stepped over.
        byte comps[16];
        for (int k = 0, j = 0; k < spp; ++k)
            if (k != alpha_at)
                comps[j++] = pix[k];
        int rcode = 0;
        std::uint32_t word = 0;
        std::memcpy(&word, comps, (size_t)std::min(ncs, 4));
        bool keyed = false;
        if ((word & penum->mask_color.mask) == penum->mask_color.test) {
            keyed = penum->mask_color.exact;
            if (!keyed) {
                keyed = true;
                for (int k = ncs - 1; k >= 0 && keyed; --k)
                    keyed = comps[k] >= penum->mask_color.values[2 * k] &&
                            comps[k] <= penum->mask_color.values[2 * k + 1];
            }
        }
        if (keyed) {
            color_set_null(pnext);
        } else {
            for (int k = 0; k < ncs; ++k) {
                const qx_sample_map &map = penum->map[k];
                switch (map.decoding) {
                case sd_none:
                    cc.paint_values[k] = (float)comps[k] * (1.0f / 255);
                    break;
                case sd_lookup:
                    cc.paint_values[k] = map.decode_lookup[comps[k] >> 4];
                    break;
                default:
                    cc.paint_values[k] = (float)comps[k] * map.decode_factor + qx_decode_base(map);
                    break;
                }
            }
            rcode = pcs->type->remap_color(&cc, pcs, pnext, penum->pis, dev, 1);
        }
        code = qx_image_end_run(penum, r, prun, pos, rcode, p, &run_start, dev);
        std::swap(prun, pnext);
        if (code < 0)
            return code;
        qx_dda_next(&pos.x);
        qx_dda_next(&pos.y);
    }
    return qx_image_end_row(penum, r, prun, pos, run_start, dev);
}
