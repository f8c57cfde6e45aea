// The mesh data reader (packed bit fields or a number array) and the fill
// state set-up every shading renderer does first.
#include "shading/shade_mesh.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "color/cie_space.h"
#include "color/color_space.h"
#include "color/icc_cms.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "device/fill_params.h"
#include "gfx/gstate.h"
#include "halftone/ht_order.h"

namespace {

// Marks the reader as finished and returns the error in one step, so every short read ends alike.
// The flag stays set until shade_next_init clears it.
int end_of_data(shade_data_stream_t *cs)
{
    cs->ds_EOF = true;
    qm_return_error(qm_error_rangecheck);
}

}  // namespace

// ---- Packed data ---------------------------------------------------------------------

int cs_next_packed_value(shade_data_stream_t *cs, int num_bits, uint *pvalue)
{
    // Zero bits would read nothing, and more than 32 would not fit the result.
    if (num_bits < 1 || num_bits > 32)
        qm_return_error(qm_error_rangecheck);
    // Built in 64 bits because shifting a 32-bit one by 32 is undefined.
    const std::uint64_t mask = (std::uint64_t(1) << num_bits) - 1;
    // The value lies wholly inside the current byte. Bits already used stay in cs->bits above the
    // unread ones, so the mask has to drop them.
    if (cs->left >= num_bits) {
        *pvalue = (uint)((cs->bits >> (cs->left - num_bits)) & mask);
        cs->left -= num_bits;
        return 0;
    }
    // Otherwise start with the unread bits and append whole bytes, high bits first. Reading 12
    // bits from AB CD (hex) with none left over takes AB, then the top four bits of CD, giving
    // ABC; CD is kept with left = 4, and a following 4-bit read yields D.
    std::uint64_t value = cs->bits & ((1u << cs->left) - 1);
    int needed = num_bits - cs->left;
    for (; needed >= 8; needed -= 8) {
        const int b = sgetc(cs->s);
        // Any negative result from the stream counts as the end of the data. The bytes taken so
        // far are not put back and *pvalue is not written.
        if (b < 0)
            return end_of_data(cs);
        value = (value << 8) + (uint)b;
    }
    if (needed == 0) {
        cs->left = 0;
    } else {
        const int b = sgetc(cs->s);
        if (b < 0)
            return end_of_data(cs);
        value = (value << needed) + ((uint)b >> (8 - needed));
        cs->bits = (uint)b;
        cs->left = 8 - needed;
    }
    *pvalue = (uint)(value & mask);
    return 0;
}

int cs_next_packed_decoded(shade_data_stream_t *cs, int num_bits, const float decode[2],
                           float *pvalue)
{
    uint value;
    const int code = cs->get_value(cs, num_bits, &value);
    if (code < 0)
        return code;
    // The 32-bit maximum is written out because 1u << 32 is undefined.
    const double max_value = num_bits >= 32 ? 4294967295.0 : (double)((1u << num_bits) - 1);
    if (decode == nullptr) {
        *pvalue = (float)(value / max_value);
    } else {
        // Maps 0 to decode[0] and the largest code to decode[1]: with 8 bits and a pair of -100
        // and 100, 255 gives 255 * 200 / 255 - 100 = 100.
        const float scaled = (float)value * (decode[1] - decode[0]);
        *pvalue = (float)(scaled / max_value + decode[0]);
    }
    return 0;
}

// Since left is at most 7, a radix of 8 makes it 0: the rest of the current byte is dropped and
// the next read starts on a new one. When nothing is left over, no byte is skipped.
void cs_packed_align(shade_data_stream_t *cs, int radix) { cs->left = radix * (cs->left / radix); }

// ---- Number arrays ------------------------------------------------------------------------

namespace {

// Takes one array element as the four bytes of a float in the machine's own layout. Fewer than
// four bytes count as the end of the data.
int next_array_float(shade_data_stream_t *cs, float *pf)
{
    byte b[4];
    uint n = 0;
    sgets(cs->s, b, 4, &n);
    if (n < 4)
        return end_of_data(cs);
    std::memcpy(pf, b, 4);
    return 0;
}

}  // namespace

int cs_next_array_value(shade_data_stream_t *cs, int num_bits, uint *pvalue)
{
    float f;
    const int code = next_array_float(cs, &f);
    if (code < 0)
        return code;
    // Written as a negated test so that NaN is refused along with negative numbers. The upper
    // bound, 2 to the 32nd, must be checked before the cast, which is undefined beyond it.
    if (!(f >= 0) || f >= 4294967296.0f)
        qm_return_error(qm_error_rangecheck);
    // Holds a number to what the bit field could carry: with 2 bits, 3 passes and 4 is refused.
    if (num_bits >= 1 && num_bits < 32 && f >= (float)(1u << num_bits))
        qm_return_error(qm_error_rangecheck);
    const uint v = (uint)f;
    // Refuses fractions: 2.5 becomes 2, which no longer equals it.
    if ((float)v != f)
        qm_return_error(qm_error_rangecheck);
    *pvalue = v;
    return 0;
}

// Array numbers are already final values, so the bit count and the decode pair are ignored.
int cs_next_array_decoded(shade_data_stream_t *cs, int, const float *, float *pvalue)
{
    return next_array_float(cs, pvalue);
}

// Array elements share no bytes, so there is nothing to skip.
void cs_array_align(shade_data_stream_t *, int) {}

// Turns true only after a read has failed. A reader standing exactly at the end of its data still
// answers false, so callers also have to handle the error of the next read.
bool cs_eod(const shade_data_stream_t *cs) { return cs->ds_EOF; }

// ---- The reader ------------------------------------------------------------------------------

void shade_next_init(shade_data_stream_t *cs, const qm_shading_mesh_params_t *params,
                     const qm_imager_state *pis)
{
    cs->params = params;
    cs->patches_read = 0;
    // Points into the imager state rather than copying the matrix, so that state must outlive the
    // reader.
    cs->pctm = &qx_imager(pis)->ctm;
    const qm_data_source_t &src = params->DataSource;
    if (src.type == data_source_type_stream) {
        cs->s = static_cast<stream *>(const_cast<void *>(src.data.strm.p));
        if ((cs->s->file != nullptr && cs->s->file_limit != s_file_limit_max) ||
            (cs->s->file == nullptr && cs->s->strm == nullptr))
            spseek(cs->s, 0);
    } else {
        s_init(&cs->ds, nullptr);
        sread_string(&cs->ds, src.data.str.data, src.data.str.size);
        // The reader now points into itself, so a copy of the structure would still read through
        // the original's ds.
        cs->s = &cs->ds;
    }
    if (src.type == data_source_type_floats) {
        cs->get_value = cs_next_array_value;
        cs->get_decoded = cs_next_array_decoded;
        cs->align = cs_array_align;
    } else {
        cs->get_value = cs_next_packed_value;
        cs->get_decoded = cs_next_packed_decoded;
        cs->align = cs_packed_align;
    }
    cs->is_eod = cs_eod;
    cs->bits = 0;
    cs->left = 0;
    cs->ds_EOF = false;
}

int shade_next_flag(shade_data_stream_t *cs, int BitsPerFlag)
{
    // Flags start on a whole byte, so bits left over from the previous item are dropped first.
    cs->align(cs, 8);
    uint flag;
    const int code = cs->get_value(cs, BitsPerFlag, &flag);
    if (code < 0)
        return code;
    // A 32-bit flag with its top bit set would turn negative and look like an error code, so it is
    // capped at the largest int.
    return (int)std::min<uint>(flag, 0x7fffffff);
}

int shade_next_coords(shade_data_stream_t *cs, qm_fixed_point *ppt, int num_points)
{
    const int bpc = cs->params->BitsPerCoordinate;
    const float *decode = cs->params->Decode;
    for (int i = 0; i < num_points; ++i) {
        float x, y;
        int code;
        // Decode holds the x pair first and the y pair second; colour pairs start at its fifth
        // number. On an error the points already converted stay in ppt.
        if ((code = cs->get_decoded(cs, bpc, decode, &x)) < 0 ||
            (code = cs->get_decoded(cs, bpc, decode != nullptr ? decode + 2 : nullptr, &y)) < 0 ||
            (code = qm_point_transform2fixed(cs->pctm, x, y, &ppt[i])) < 0)
            return code;
    }
    return 0;
}

int shade_next_color(shade_data_stream_t *cs, float *pc)
{
    const qm_shading_mesh_params_t *p = cs->params;
    const float *decode = p->Decode != nullptr ? p->Decode + 4 : nullptr;
    const int bpc = p->BitsPerComponent;
    const qm_color_space *pcs = p->ColorSpace;
    int code;
    // Tested before the Function, so an Indexed space always goes through its palette. Vertices
    // get base-space components, which can be interpolated where palette indices cannot.
    if (qm_color_space_get_index(pcs) == qm_color_space_index_Indexed) {
        float v;
        if ((code = cs->get_decoded(cs, bpc, decode, &v)) < 0)
            return code;
        // Also refuses NaN. A fraction is cut off below, so 2.7 picks entry 2.
        if (!(v >= 0) || v >= (float)qm_cspace_indexed_num_entries(pcs))
            qm_return_error(qm_error_rangecheck);
        qm_client_color cc;
        if ((code = qm_cspace_indexed_lookup(pcs, (int)v, &cc)) < 0)
            return code;
        const int n = std::clamp(qm_color_space_num_components(qm_cspace_base_space(pcs)), 0,
                                 QM_CLIENT_COLOR_MAX_COMPONENTS);
        std::memcpy(pc, cc.paint_values, sizeof(float) * (std::size_t)n);
        return 0;
    }
    // With a Function a vertex carries a single parameter, written to pc[0] only. Called through
    // shade_next_vertex it lands in the first colour component, not in the colour's t.
    if (p->Function != nullptr) {
        if ((code = cs->get_decoded(cs, bpc, decode, &pc[0])) < 0)
            return code;
        const float *D = p->Function->params.Domain;
        pc[0] = std::clamp(pc[0], D[0], D[1]);
        return 0;
    }
    const int n = qm_color_space_num_components(pcs);
    // Must precede the copy into cc, whose array has just this many places.
    if (n > QM_CLIENT_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    for (int i = 0; i < n; ++i)
        if ((code = cs->get_decoded(cs, bpc, decode != nullptr ? decode + 2 * i : nullptr,
                                    &pc[i])) < 0)
            return code;
    // A vertex colour outside the space's range (a number in the data, or a
    // Decode beyond it) is taken at the nearest end of the range, as every
    // other colour is: interpolated unclamped it would shift the whole
    // triangle's colours.
    qm_client_color cc{};
    std::memcpy(cc.paint_values, pc, sizeof(float) * (std::size_t)n);
    qm_color_space_restrict_color(&cc, pcs);
    std::memcpy(pc, cc.paint_values, sizeof(float) * (std::size_t)n);
    return 0;
}

int shade_next_vertex(shade_data_stream_t *cs, color_vertex_t *vertex, patch_color_rec_t *c)
{
    int code = shade_next_coords(cs, &vertex->p, 1);
    if (code >= 0)
        code = shade_next_color(cs, c->cc.paint_values);
    // Each vertex is padded to a whole byte. Without this step the padding bits would be read as
    // the start of the next vertex's x when no flag comes between.
    if (code >= 0)
        cs->align(cs, 8);
    return code;
}

// ---- The fill state's first part ---------------------------------------------------------------

namespace {

// The number of levels of the first component's halftone order (its own
// order when the halftone has no per-component orders); 256 for a
// well-tempered screen, 0 when there is none.
std::uint32_t halftone_levels(const qm_imager_state *pis)
{
    const qx_device_halftone *pdht = pis->device_halftone;
    if (pdht == nullptr)
        return 0;
    // The first component's order stands for all the others.
    const qx_ht_order *order = pdht->components != nullptr ? &pdht->components[0].corder
                                                           : pdht->order;
    if (order == nullptr)
        return 0;
    if (order->wts != nullptr)
        return 256;
    return order->num_levels;
}

// The component ranges of a CIE-based or ICC-based space (pairs), or none.
const float *component_ranges(const qm_color_space *pcs)
{
    // The result is read as a flat list, minimum and maximum in turn, so component i has its
    // limits at 2i and 2i + 1. None means the tolerance is used unscaled.
    switch (qm_color_space_get_index(pcs)) {
    case qm_color_space_index_CIEDEFG:
    case qm_color_space_index_CIEDEF:
    case qm_color_space_index_CIEABC:
    case qm_color_space_index_CIEA: {
        const cie_range *r = get_cie_range(pcs);
        return r != nullptr ? &r->rmin : nullptr;
    }
    case qm_color_space_index_ICC:
        return pcs->cmm_icc_profile_data != nullptr ? qmicc_prof(pcs->cmm_icc_profile_data)->s.Range
                                                    : nullptr;
    default:
        return nullptr;
    }
}

}  // namespace

void shade_init_fill_state(patch_fill_state_t *pfs, const qm_shading_t *psh, qx_device *dev,
                           qm_imager_state *pis)
{
    double max_error = pis->smoothness;
    // The negated comparison also replaces a NaN smoothness by 0.2.
    if (!(max_error <= 0.2))
        max_error = 0.2;
    const qx_device_color_info &ci = dev->color_info;
    double num_colors = (double)std::max(ci.max_gray, ci.max_color) + 1;
    // A device with few levels gains shades through its halftone: 2 levels with a 64-level order
    // count as 128.
    if (num_colors <= 32) {
        const std::uint32_t levels = halftone_levels(pis);
        if (levels == 256)
            num_colors = 256;
        else if (levels > 0)
            num_colors *= levels;
    }
    pfs->dev = dev;
    pfs->pis = pis;
    const qm_color_space *pcs = psh->params.ColorSpace;
    // Unwraps to the base space, so that num_components matches the palette colours that
    // shade_next_color delivers.
    while (qm_color_space_get_index(pcs) == qm_color_space_index_Indexed &&
           qm_cspace_base_space(pcs) != nullptr)
        pcs = qm_cspace_base_space(pcs);
    pfs->direct_space = pcs;
    pfs->num_components =
        std::clamp(qm_color_space_num_components(pcs), 0, QM_CLIENT_COLOR_MAX_COMPONENTS);
    const float *ranges = component_ranges(pcs);
    // Axial and radial shadings get a finer tolerance: a smoothness of 0.02 becomes 0.005, and 256
    // levels count as 512.
    if (psh->ShadingType == shading_type_Axial || psh->ShadingType == shading_type_Radial) {
        num_colors *= 2;
        max_error *= 0.25;
    }
    // Steps finer than the device can show are pointless, so the tolerance never falls below one
    // level: a smoothness of 0 with 512 levels gives 1/512.
    if (1 / num_colors > max_error)
        max_error = 1 / num_colors;
    // Scales the tolerance to each component's width: a range of -100 to 100 at 0.005 allows a
    // difference of 1. Places beyond num_components get the plain tolerance.
    for (int i = 0; i < QM_CLIENT_COLOR_MAX_COMPONENTS; ++i)
        pfs->cc_max_error[i] = i < pfs->num_components && ranges != nullptr
                                   ? (float)((ranges[2 * i + 1] - ranges[2 * i]) * max_error)
                                   : (float)max_error;
    pfs->trans_device = pis->has_transparency && pis->transparency_device != nullptr
                            ? pis->transparency_device
                            : dev;
    // The const is cast away because the ICC equivalent is stored in the space itself, where a
    // later fill finds it and does not build it again.
    qm_color_space *space = const_cast<qm_color_space *>(pcs);
    if (qm_color_space_is_PSCIE(space) && space->icc_equivalent == nullptr) {
        bool is_lab;
        qm_colorspace_set_icc_equivalent(space, &is_lab, qx_imager(pis)->memory);
    }
    // The space's own profile is preferred to its equivalent's. With neither, icclink stays none.
    qm_color_space *link_space = space->cmm_icc_profile_data != nullptr ? space
                                 : space->icc_equivalent != nullptr &&
                                         space->icc_equivalent->cmm_icc_profile_data != nullptr
                                     ? space->icc_equivalent
                                     : nullptr;
    pfs->icclink = nullptr;
    if (link_space != nullptr) {
        const qmicc_rendering_param rp = {pis->rendering_intent, 8, 0};
        // Links to trans_device, which therefore has to be chosen before this point.
        pfs->icclink = qmicc_get_link(pis, pfs->trans_device, link_space, nullptr, &rp,
                                      qx_imager(pis)->memory, false);
    }
}

// Leaves the work memory unallocated; init_patch_fill_state does that afterwards and relies on the
// fields set here.
int mesh_init_fill_state(patch_fill_state_t *pfs, const qm_shading_t *psh,
                         const qm_fixed_rect *rect_clip, qx_device *dev, qm_imager_state *pis)
{
    shade_init_fill_state(pfs, psh, dev, pis);
    pfs->pshading = psh;
    pfs->rect = *rect_clip;
    return 0;
}

int shade_fill_path(const patch_fill_state_t *pfs, qx_path *ppath, const qx_device_color *pdevc,
                    const qm_fixed_point *fill_adjust)
{
    qx_fill_params params;
    params.rule = -1;
    params.adjust = *fill_adjust;
    params.flatness = 0;
    // No clip path is passed and pfs->rect is not consulted, so the caller must limit the path
    // itself.
    return pfs->dev->procs.fill_path(pfs->dev, pfs->pis, ppath, &params, pdevc, nullptr);
}
