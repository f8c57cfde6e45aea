// The compositing device: it stands in front of the output device while a
// page uses transparency, paints into the buffers of pdf14.h, opens and
// closes groups and soft masks as compositor records arrive, and at the
// pop puts the composited page onto the target and steps out of the chain.
// Also the transparency compositor record itself (compositor 3).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/refcount.h"
#include "color/devicen_params.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "device/band_storage.h"
#include "device/device_forward.h"
#include "halftone/pattern_cache.h"
#include "transparency/pdf14.h"
#include "transparency/pdf14trans.h"

namespace {

// While a page uses transparency, drawing lands in the top buffer of the context's stack, blended
// pixel by pixel in pdf14_fill_rectangle. Compositor records steer this through
// pdf14_create_compositor: group and mask records push and pop buffers, and the record that pops
// the device sends the result to the target. A group may switch the device to other colours; the
// former set-up is saved in the top buffer's record before the push and put back after the pop.
// Opacity, shape and blend mode come from the imager state and are held in the device for
// painting.
pdf14_device *p14(qx_device *dev) { return static_cast<pdf14_device *>(dev); }

// Copies what painting needs from the state, because pdf14_fill_rectangle is given no state.
// Opacity and shape are kept apart as well as multiplied: 0.5 and 0.5 give an alpha of 0.25, while
// a shape plane still gets 0.5.
void set_marking_params(pdf14_device *pdev, const qm_imager_state *pis)
{
    pdev->opacity = pis->opacity_alpha;
    pdev->shape = pis->shape_alpha;
    pdev->alpha = pis->opacity_alpha * pis->shape_alpha;
    pdev->blend_mode = (qm_blend_mode_t)pis->blend_mode;
    pdev->text_knockout = pis->text_knockout != 0;
    pdev->overprint = pis->overprint != 0;
    pdev->overprint_mode = pis->overprint_mode;
}

// The context covers the full device area and is made for the present component count and
// polarity, so color_info must be final before this runs. It overwrites ctx; a reopening therefore
// goes through pdf14_close first.
int pdf14_open(qx_device *dev)
{
    pdf14_device *pdev = p14(dev);
    const qm_int_rect r{{0, 0}, {dev->width, dev->height}};
    const bool additive = dev->color_info.polarity != QX_CINFO_POLARITY_SUBTRACTIVE;
    pdev->ctx = pdf14_ctx_new(&r, dev->color_info.num_components, {.additive = additive},
                              dev->memory->non_gc_memory);
    if (pdev->ctx == nullptr)
        qm_return_error(qm_error_VMerror);
    dev->is_open = true;
    return 0;
}

// Frees the buffers and clears the pointer, which pdf14_fill_rectangle and the group calls test.
// The target stays set, so the device can be opened again.
int pdf14_close(qx_device *dev)
{
    pdf14_device *pdev = p14(dev);
    pdf14_ctx_free(pdev->ctx);
    pdev->ctx = nullptr;
    return 0;
}

// A page shown while the device is still pushed: what was composited goes
// onto the target first, and the next page starts from empty buffers.
int pdf14_output_page(qx_device *dev, int num_copies, int flush)
{
    pdf14_device *pdev = p14(dev);
    if (pdev->target == nullptr)
        return 0;
    qm_imager_state *pis = pdev->marking_pis;
    if (pdev->ctx != nullptr && pis != nullptr) {
        const int had = pis->has_transparency;
        // Drawing onto the target is meant as plain painting, so the flag is off during put_image.
        // It is put back before the result is tested, so a failure leaves the flag as it was.
        pis->has_transparency = 0;
        int code = pdev->pdf14_procs->put_image(dev, pis, pdev->target);
        pis->has_transparency = had;
        if (code < 0)
            return code;
        pdf14_close(dev);
        if ((code = pdf14_open(dev)) < 0)
            return code;
    }
    return pdev->target->procs.output_page(pdev->target, num_copies, flush);
}

// Blends one flat colour into the top buffer. Drawing that the defaults break down into rectangles
// comes through here, which is why knockout, shape and group alpha are handled in this one loop.
// An empty area, or no buffer, counts as success.
int pdf14_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    pdf14_device *pdev = p14(dev);
    if (pdev->ctx == nullptr || pdev->ctx->stack == nullptr)
        return 0;
    // Outside a marking_scope the parameters are fetched anew from the pushing state, which may
    // have changed since. Inside one, the state given to the drawing call has set them and must
    // not be overridden.
    if (pdev->marking_depth == 0 && pdev->marking_pis != nullptr)
        set_marking_params(pdev, pdev->marking_pis);
    pdf14_buf *buf = pdev->ctx->stack;
    // The area is cut to the device and to the buffer, which may cover less than the page. With a
    // buffer from x 100 to 200, a rectangle at 50 of width 80 paints 100 to 130.
    int x0 = std::max({x, 0, buf->rect.p.x}), y0 = std::max({y, 0, buf->rect.p.y});
    int x1 = std::min({x + w, dev->width, buf->rect.q.x});
    int y1 = std::min({y + h, dev->height, buf->rect.q.y});
    if (x0 >= x1 || y0 >= y1 || buf->data == nullptr)
        return 0;
    buf->dirty.p.x = std::min(buf->dirty.p.x, x0);
    buf->dirty.p.y = std::min(buf->dirty.p.y, y0);
    buf->dirty.q.x = std::max(buf->dirty.q.x, x1);
    buf->dirty.q.y = std::max(buf->dirty.q.y, y1);
    // Colour planes come first and alpha follows them, so n is both the number of colours and the
    // index of alpha.
    const int n = buf->n_chan - 1;
    const bool additive = pdev->ctx->additive;
    byte src_px[PDF14_MAX_CHAN + 1];
    pdev->pdf14_procs->unpack_color(n, color, pdev, src_px);
    // Rounds to the nearest step: an alpha of 0.5 gives floor(127.5 + 0.5) = 128.
    src_px[n] = (byte)(int)std::floor(255 * pdev->alpha + 0.5);
    const byte shape = (byte)(int)std::floor(255 * pdev->shape + 0.5);
    const size_t ps = buf->planestride;
    byte dst[PDF14_MAX_CHAN + 1];
    for (int yy = y0; yy < y1; ++yy) {
        // Subtracting the buffer's left edge lets line be indexed by device x. Planes lie
        // planestride apart, so component k of a pixel is at p[k * ps].
        byte *line = buf->data + (size_t)(yy - buf->rect.p.y) * buf->rowstride - buf->rect.p.x;
        for (int xx = x0; xx < x1; ++xx) {
            byte *p = line + xx;
            for (int k = 0; k <= n; ++k)
                dst[k] = p[k * ps];
            // Subtractive buffers hold ink amounts, while the unpacked source is already
            // complemented; the pixel is turned to the same sense before blending and turned back
            // when it is stored. Alpha is not complemented.
            if (!additive)
                for (int k = 0; k < n; ++k)
                    dst[k] = 255 - dst[k];
            // The backdrop shares the layout of data, so the pixel's offset serves for both. A
            // knockout buffer without a backdrop goes to the isolated routine instead, which is
            // given neither a blend mode nor a backdrop.
            if (buf->knockout && buf->backdrop != nullptr) {
                // Over the group's initial backdrop, not what came before.
                const byte *b = buf->backdrop + (p - buf->data);
                for (int k = 0; k <= n; ++k)
                    dst[k] = k < n && !additive ? (byte)(255 - b[k * ps]) : b[k * ps];
                art_pdf_composite_pixel_alpha_8(dst, src_px, n, pdev->blend_mode,
                                                pdev->blend_procs);
            } else if (buf->knockout) {
                art_pdf_knockoutisolated_group_8(dst, src_px, n);
            } else {
                art_pdf_composite_pixel_alpha_8(dst, src_px, n, pdev->blend_mode,
                                                pdev->blend_procs);
            }
            for (int k = 0; k < n; ++k)
                p[k * ps] = additive ? dst[k] : (byte)(255 - dst[k]);
            p[n * ps] = dst[n];
            // The optional planes follow alpha in a fixed order, shape before group alpha. With
            // four colours alpha is plane 4, shape 5 and group alpha 6, or 5 when there is no
            // shape plane.
            int next = n + 1;
            if (buf->has_shape) {
                p[next * ps] = art_pdf_union_8(p[next * ps], shape);
                ++next;
            }
            // A knockout group's own alpha is the last object's.
            if (buf->has_alpha_g)
                p[next * ps] = buf->knockout ? src_px[n] : art_pdf_union_8(p[next * ps], src_px[n]);
        }
    }
    return 0;
}

// The drawing calls that carry a state set the marking parameters from it.
struct marking_scope {
    pdf14_device *pdev;
    marking_scope(qx_device *dev, const qm_imager_state *pis) : pdev(p14(dev))
    {
        set_marking_params(pdev, pis);
        // A count rather than a flag lets drawing calls nest: pdf14_fill_rectangle goes back to
        // marking_pis once the outermost scope has ended.
        ++pdev->marking_depth;
    }
    ~marking_scope() { --pdev->marking_depth; }
};

int pdf14_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                    const qx_fill_params *params, const qx_device_color *pdcolor,
                    const qx_clip_path *pcpath)
{
    marking_scope m(dev, pis);
    // u reports failure through code, and its color, not pdcolor, is the one tested and handed to
    // the tile fill. The default fill gets pdcolor as it came.
    const pdf14_uncoloured_tile u(dev, pdcolor, false);
    if (u.code < 0)
        return u.code;
    if (pdf14_is_transparent_tile_color(u.color))
        return pdf14_tile_pattern_fill(dev, pis, ppath, params, u.color, pcpath);
    return qx_default_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
}

// No state comes with a mask, so the parameters are those of a surrounding scope, or
// pdf14_fill_rectangle fetches them from the pushing state. A colour that is not a transparent
// tile, or another depth, goes to the default.
int pdf14_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                    qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    const pdf14_uncoloured_tile u(dev, pdcolor, false);
    if (u.code < 0)
        return u.code;
    // A transparent tile goes through its own fill for masks of 1 bit a
    // pixel and alpha masks alike: the default would take an alpha mask's
    // colour from a tile colour as a pure one.
    if ((depth == 1 || depth == 2 || depth == 4 || depth == 8) &&
        pdf14_is_transparent_tile_color(u.color))
        return pdf14_tile_pattern_fill_mask(dev, data, data_x, raster, x, y, w, h, u.color, depth,
                                            pcpath);
    return qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                pcpath);
}

int pdf14_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                      const qx_stroke_params *params, const qx_device_color *pdcolor,
                      const qx_clip_path *pcpath)
{
    marking_scope m(dev, pis);
    // An uncoloured transparent tile too: the outline's fill colours it.
    if (pdf14_is_transparent_tile_color(pdcolor) || pdf14_is_uncoloured_transparent_tile(pdcolor))
        return pdf14_tile_pattern_stroke(dev, pis, ppath, params, pdcolor, pcpath);
    return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
}

int pdf14_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                            const qm_image_common_t *pic, const qm_int_rect *prect,
                            const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                            qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    // Images keep painting after this call returns: the parameters stay set.
    set_marking_params(p14(dev), pis);
    return qx_default_begin_typed_image(dev, pis, pmat, pic, prect, pdcolor, pcpath, memory, pinfo);
}

int pdf14_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                     qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                     const qx_clip_path *pcpath, qm_memory_t *memory, qm_text_enum_t **ppenum)
{
    // Text is painted through the enumerator after this call returns, so a marking_scope would end
    // too early here.
    set_marking_params(p14(dev), pis);
    return qx_default_text_begin(dev, pis, text, font, path, pdcolor, pcpath, memory, ppenum);
}

// The device rectangle of a user-space box, rounded outward and clipped to the context.
qm_int_rect device_rect(const pdf14_device *pdev, const qm_rect *pbbox, const qm_imager_state *pis)
{
    qm_rect dbox;
    qm_bbox_transform(pbbox, &pis->ctm, &dbox);
    qm_int_rect r{{(int)std::floor(dbox.p.x), (int)std::floor(dbox.p.y)},
                  {(int)std::ceil(dbox.q.x), (int)std::ceil(dbox.q.y)}};
    const qm_int_rect &c = pdev->ctx->rect;
    r.p.x = std::max(r.p.x, c.p.x);
    r.p.y = std::max(r.p.y, c.p.y);
    // The far edge is held at or beyond the near one, so a box outside the context gives an empty
    // rectangle, not an inverted one: 120 to 150 in a context ending at 100 becomes 120 to 120.
    r.q.x = std::max(r.p.x, std::min(r.q.x, c.q.x));
    r.q.y = std::max(r.p.y, std::min(r.q.y, c.q.y));
    return r;
}

bool rect_is_empty(const qm_int_rect &r) { return r.p.x >= r.q.x || r.p.y >= r.q.y; }

// Whether a user-space box covers no device pixel before clipping.
bool box_is_empty(const qm_rect *pbbox, const qm_imager_state *pis)
{
    // Uses the rounding of device_rect but no clipping, which lets the mask code tell a box
    // without area from one that lies outside the context. A width of zero at x 5 is empty; at 5.5
    // it still rounds to one pixel.
    qm_rect dbox;
    qm_bbox_transform(pbbox, &pis->ctm, &dbox);
    return std::floor(dbox.p.x) >= std::ceil(dbox.q.x) ||
           std::floor(dbox.p.y) >= std::ceil(dbox.q.y);
}

// The colour set-up a group switches to, by group colour type.
struct group_model {
    int ncomp;
    bool additive;
    qx_proc_get_color_mapping_procs *mapping;
    qx_proc_get_color_comp_index *comp_index;
    const pdf14_procs_t *procs;
    const pdf14_blending_procs_t *blend;
};

// Gives the set-up for a group colour type, reducing ICC and custom groups to gray, RGB or CMYK by
// their channel count. Two channels, say, become type -1 and return false with *pm untouched.
bool model_for(int type, int numcomps, group_model *pm)
{
    if (type == PDF14_GROUP_ICC || type == PDF14_GROUP_CUSTOM)
        type = numcomps == 1   ? PDF14_GROUP_GRAY
               : numcomps == 3 ? PDF14_GROUP_RGB
               : numcomps == 4 ? PDF14_GROUP_CMYK
                               : -1;
    switch (type) {
    case PDF14_GROUP_GRAY:
        *pm = {1,
               true,
               qx_default_DevGray_get_color_mapping_procs,
               qx_default_DevGray_get_color_comp_index,
               &gray_pdf14_procs,
               &gray_blending_procs};
        return true;
    case PDF14_GROUP_RGB:
    case 3:
        *pm = {3,
               true,
               qx_default_DevRGB_get_color_mapping_procs,
               qx_default_DevRGB_get_color_comp_index,
               &rgb_pdf14_procs,
               &rgb_blending_procs};
        return true;
    case PDF14_GROUP_CMYK:
        *pm = {4,
               false,
               qx_default_DevCMYK_get_color_mapping_procs,
               qx_default_DevCMYK_get_color_comp_index,
               &cmyk_pdf14_procs,
               &cmyk_blending_procs};
        return true;
    default:
        return false;
    }
}

}  // namespace

// Tells pdf14_begin_transparency_group whether a switch of colours is open to a group. The spot
// and custom models keep their own, since the three models to switch to have no place for further
// colorants.
bool pdf14_group_switches_colors(const pdf14_device *pdev, int type, int numcomps)
{
    if (type == PDF14_GROUP_UNKNOWN || pdev->pdf14_procs == &cmykspot_pdf14_procs ||
        pdev->pdf14_procs == &custom_pdf14_procs)
        return false;
    group_model m;
    return model_for(type, numcomps, &m);
}

// type and numcomps are changed in place: an unknown type takes the device's own count, so a
// four-component device gives CMYK. With six components it becomes custom, for which there is no
// model, and the result is false.
bool pdf14_mask_switches_colors(const pdf14_device *pdev, int *type, int *numcomps)
{
    if (*type == PDF14_GROUP_UNKNOWN) {
        *numcomps = pdev->color_info.num_components;
        *type = *numcomps == 1   ? PDF14_GROUP_GRAY
                : *numcomps == 3 ? PDF14_GROUP_RGB
                : *numcomps == 4 ? PDF14_GROUP_CMYK
                                 : PDF14_GROUP_CUSTOM;
    }
    // Unlike a group, a mask group switches on every model: its luminosity
    // is the gray it is drawn in.
    group_model m;
    return model_for(*type, *numcomps, &m);
}

// Profiles are compared by hash, not by address, so one read again for a band matches an equal
// profile already in the device. Two nulls match; a null and a profile do not.
bool pdf14_device_has_profile(const pdf14_device *pdev, qmicc_profile *prof)
{
    if (pdev->device_icc_profile == nullptr || prof == nullptr)
        return pdev->device_icc_profile == prof;
    std::uint64_t mine = 0, theirs = 0;
    qmicc_get_cspace_hash(nullptr, qmicc_prof(pdev->device_icc_profile), &mine);
    qmicc_get_cspace_hash(nullptr, prof, &theirs);
    return mine == theirs;
}

// Replaces a Lab device profile with prof, so that blending does not take place in Lab; devices
// with another profile are left alone. The caller keeps its own reference to prof.
bool pdf14_blend_rgb_over_lab(qx_device *dev, qmicc_profile *prof)
{
    qmicc_profile_t *cur = dev->device_icc_profile;
    if (prof == nullptr || cur == nullptr || qmicc_prof(cur)->s.data_cs != qmicc_lab)
        return false;
    qmicc_profile_reference(prof, 1);
    dev->device_icc_profile = prof;
    qmicc_profile_reference(qmicc_prof(cur), -1);
    return true;
}

void pdf14_release_parent_profile(pdf14_parent_color_t *clr)
{
    if (clr->icc_profile != nullptr)
        qmicc_profile_reference(clr->icc_profile, -1);
    clr->icc_profile = nullptr;
    clr->profile_saved = false;
}

// Switches the device to a group's colours and saves the former set-up in clr. Returns 1 when it
// switched, 0 when the colours already agree, and a negative code on error; the checks come first,
// so the device is unchanged in the last two cases.
int pdf14_switch_group_colors(pdf14_device *pdev, pdf14_parent_color_t *clr, bool *additive,
                              int type, int numcomps, qmicc_profile *prof)
{
    group_model m;
    if (!model_for(type, numcomps, &m))
        qm_return_error(qm_error_rangecheck);
    qx_device_color_info &ci = pdev->color_info;
    const bool other_profile = prof != nullptr && !pdf14_device_has_profile(pdev, prof);
    // When count, polarity and profile agree nothing is saved, and an unfilled record makes the
    // later restore do nothing.
    if (m.ncomp == ci.num_components && m.additive == *additive && !other_profile)
        return 0;
    // A non-null mapping pointer marks a record in use. Overwriting it would lose the set-up the
    // device must return to.
    if (clr == nullptr || clr->parent_color_mapping_procs != nullptr)
        qm_return_error(qm_error_rangecheck);
    if (other_profile) {
        // The group's colours are mapped through its profile; the device's
        // comes back at the group's end.
        pdf14_release_parent_profile(clr);
        // The device's reference to its profile moves into the record, without a change of count,
        // and the device takes a new reference to the group's. profile_saved is kept apart because
        // the saved profile may itself be null.
        clr->icc_profile =
            pdev->device_icc_profile != nullptr ? qmicc_prof(pdev->device_icc_profile) : nullptr;
        clr->profile_saved = true;
        qmicc_profile_reference(prof, 1);
        pdev->device_icc_profile = prof;
    }
    clr->num_components = ci.num_components;
    clr->isadditive = *additive;
    clr->polarity = ci.polarity;
    std::memcpy(clr->comp_shift, ci.comp_shift, sizeof clr->comp_shift);
    std::memcpy(clr->comp_bits, ci.comp_bits, sizeof clr->comp_bits);
    clr->depth = ci.depth;
    clr->max_gray = ci.max_gray;
    clr->max_color = ci.max_color;
    clr->parent_color_mapping_procs = pdev->procs.get_color_mapping_procs;
    clr->parent_color_comp_index = pdev->procs.get_color_comp_index;
    clr->encode = pdev->procs.encode_color;
    clr->decode = pdev->procs.decode_color;
    clr->unpack_procs = pdev->pdf14_procs;
    clr->parent_blending_procs = pdev->blend_procs;

    pdev->procs.get_color_mapping_procs = m.mapping;
    pdev->procs.get_color_comp_index = m.comp_index;
    pdev->procs.encode_color = pdev->procs.map_rgb_color = pdf14_encode_color;
    pdev->procs.decode_color = pdev->procs.map_color_rgb = pdf14_decode_color;
    pdev->pdf14_procs = m.procs;
    pdev->blend_procs = m.blend;
    ci.num_components = m.ncomp;
    ci.polarity = m.additive ? QX_CINFO_POLARITY_ADDITIVE : QX_CINFO_POLARITY_SUBTRACTIVE;
    // A byte per component, first component highest, to agree with pdf14_encode_color: RGB has a
    // depth of 24 and shifts of 16, 8 and 0.
    ci.depth = (std::uint8_t)(8 * m.ncomp);
    ci.max_gray = ci.max_color = 255;
    for (int i = 0; i < m.ncomp; ++i) {
        ci.comp_bits[i] = 8;
        ci.comp_shift[i] = (std::uint8_t)(8 * (m.ncomp - 1 - i));
    }
    *additive = m.additive;
    return 1;
}

// Undoes pdf14_switch_group_colors. A record that was not filled is passed over, so callers need
// not know whether the group switched.
void pdf14_restore_group_colors(pdf14_device *pdev, pdf14_parent_color_t *clr, bool *additive)
{
    if (clr == nullptr || clr->parent_color_mapping_procs == nullptr)
        return;
    qx_device_color_info &ci = pdev->color_info;
    ci.num_components = clr->num_components;
    ci.polarity = clr->polarity;
    std::memcpy(ci.comp_shift, clr->comp_shift, sizeof clr->comp_shift);
    std::memcpy(ci.comp_bits, clr->comp_bits, sizeof clr->comp_bits);
    ci.depth = clr->depth;
    ci.max_gray = clr->max_gray;
    ci.max_color = clr->max_color;
    pdev->procs.get_color_mapping_procs = clr->parent_color_mapping_procs;
    pdev->procs.get_color_comp_index = clr->parent_color_comp_index;
    pdev->procs.encode_color = pdev->procs.map_rgb_color = clr->encode;
    pdev->procs.decode_color = pdev->procs.map_color_rgb = clr->decode;
    pdev->pdf14_procs = clr->unpack_procs;
    pdev->blend_procs = clr->parent_blending_procs;
    *additive = clr->isadditive;
    clr->parent_color_mapping_procs = nullptr;
    if (clr->profile_saved) {
        // The saved reference moves back to the device, and the one taken for the group is
        // released.
        qmicc_profile_t *group = pdev->device_icc_profile;
        pdev->device_icc_profile = clr->icc_profile;
        clr->icc_profile = nullptr;
        clr->profile_saved = false;
        if (group != nullptr)
            qmicc_profile_reference(qmicc_prof(group), -1);
    }
}

namespace {

// Switches the device to the group's colours for the group about to be
// pushed, saving its own set-up in the current top buffer's record.
int pdf14_update_device_color_procs(pdf14_device *pdev, int type, int numcomps, qmicc_profile *prof)
{
    // The record belongs to the buffer that will lie under the new group. It is on top now and
    // will be again after the pop, which is where pdf14_restore_device_color_procs looks. Hence
    // the switch must come before the push.
    pdf14_buf *top = pdev->ctx->stack;
    if (top == nullptr)
        qm_return_error(qm_error_undefined);
    return pdf14_switch_group_colors(pdev, top->parent_color_info_procs, &pdev->ctx->additive, type,
                                     numcomps, prof);
}

// The profile of an ICC group: the record's own, or on a band one read from
// the page's ICC table under the record's hash (*owned: the caller lets it
// go). 0, or -1 when the table lacks it or its channel count is not 1, 3 or 4.
int group_icc_profile(pdf14_device *pdev, qmicc_profile *given, std::int64_t hash,
                      qmicc_profile **pprof, bool *owned)
{
    qmicc_profile *prof = given;
    *owned = false;
    if (prof == nullptr && pdev->pclist_device != nullptr) {
        prof = qmicc_read_serial_icc(pdev->pclist_device, (std::uint64_t)hash);
        *owned = prof != nullptr;
    }
    if (prof == nullptr)
        return icc_throw(qm_error_unknownerror, "ICC data not found in clist");
    const int n = prof->s.num_comps;
    if (n != 1 && n != 3 && n != 4) {
        if (*owned)
            qmicc_profile_reference(prof, -1);
        *owned = false;
        return icc_throw(qm_error_undefinedresult, "ICC Number of colorants illegal");
    }
    *pprof = prof;
    return 0;
}

// Puts back the set-up saved in the (new) top buffer's record, if any.
void pdf14_restore_device_color_procs(pdf14_device *pdev)
{
    pdf14_buf *top = pdev->ctx->stack;
    pdf14_restore_group_colors(pdev, top != nullptr ? top->parent_color_info_procs : nullptr,
                               &pdev->ctx->additive);
}

// Works out the area, switches colours if the group asks for it, then pushes a buffer with the
// alpha, shape and blend mode the state has at this moment. pdf14_end_transparency_group pops it.
int pdf14_begin_transparency_group(qx_device *dev, const qm_transparency_group_params_t *ptgp,
                                   const qm_rect *pbbox, qm_imager_state *pis, qm_memory_t *)
{
    pdf14_device *pdev = p14(dev);
    if (pdev->ctx == nullptr)
        qm_return_error(qm_error_undefined);
    const qm_int_rect r = device_rect(pdev, pbbox, pis);
    // A group in colours other than the device's is isolated and blends in
    // its own colours, converted to its parent's when it ends. The
    // CMYK-and-spot and custom models keep their own colours.
    bool isolated = ptgp->Isolated;
    const bool own_model = pdev->pdf14_procs == &cmykspot_pdf14_procs ||
                           pdev->pdf14_procs == &custom_pdf14_procs;
    if (ptgp->group_color_type != PDF14_GROUP_UNKNOWN && !own_model) {
        // An ICC group blends in its profile's colours, mapped through it.
        qmicc_profile *prof = nullptr;
        bool owned = false;
        int numcomps = ptgp->group_color_numcomps;
        if (ptgp->group_color_type == PDF14_GROUP_ICC) {
            const int code =
                group_icc_profile(pdev, ptgp->iccprofile, ptgp->icc_hashcode, &prof, &owned);
            if (code < 0)
                return code;
            numcomps = prof->s.num_comps;
        }
        if (!pdf14_group_switches_colors(pdev, ptgp->group_color_type, numcomps)) {
            // Colours of another count blend in the device's, isolated.
            isolated = true;
        } else {
            // The device takes its own count of the profile it switches to.
            const int code =
                pdf14_update_device_color_procs(pdev, ptgp->group_color_type, numcomps, prof);
            if (code < 0) {
                if (owned)
                    qmicc_profile_reference(prof, -1);
                return code;
            }
            // A result above 0 means the colours changed. Pixels in other colours cannot start
            // from the parent's backdrop, so the group becomes isolated.
            isolated = isolated || code > 0;
        }
        if (owned)
            qmicc_profile_reference(prof, -1);
    }
    // Read after the switch: the buffer must have the group's number of components, not the
    // parent's.
    const int ncomp = dev->color_info.num_components;
    const float os = pis->opacity_alpha * pis->shape_alpha;
    const float s255 = 255 * pis->shape_alpha;
    // With opacity 0.5 and shape 0.8, alpha is 0.4 * 255 = 102 and shape is 204.
    const byte alpha = (byte)(int)std::floor(os * 255.0 + 0.5);
    const byte shape = (byte)(int)std::floor(s255 + 0.5);
    const pdf14_group_options group = {.isolated = isolated,
                                       .knockout = ptgp->Knockout,
                                       .alpha = alpha,
                                       .shape = shape,
                                       .blend_mode = (qm_blend_mode_t)pis->blend_mode,
                                       .idle = ptgp->idle,
                                       .mask_id = ptgp->mask_id};
    const int code = pdf14_push_transparency_group(pdev->ctx, &r, group, ncomp);
    // The restore relies on a failed push leaving the parent's buffer on top, since its record
    // holds the colours to return to.
    if (code < 0)
        pdf14_restore_device_color_procs(pdev);
    return code;
}

int pdf14_end_transparency_group(qx_device *dev, qm_imager_state *pis)
{
    pdf14_device *pdev = p14(dev);
    if (pdev->ctx == nullptr)
        qm_return_error(qm_error_undefined);
    // The device still has the group's profile and component count at this point, and the pop is
    // given both. Restoring the parent's colours first would describe the group's pixels wrongly,
    // so that waits until the pop has succeeded.
    qmicc_profile *curr = dev->device_icc_profile != nullptr ? qmicc_prof(dev->device_icc_profile)
                                                             : nullptr;
    const int code = pdf14_pop_transparency_group(pis, pdev->ctx, pdev->blend_procs,
                                                  dev->color_info.num_components, curr, dev);
    if (code >= 0)
        pdf14_restore_device_color_procs(pdev);
    return code;
}

// Runs like a group, but asks pdf14_mask_switches_colors, so a device of the spot or custom model
// switches as well when the mask's type and count have a model.
int pdf14_begin_transparency_mask(qx_device *dev, const qm_transparency_mask_params_t *ptmp,
                                  const qm_rect *pbbox, qm_imager_state *pis, qm_memory_t *)
{
    pdf14_device *pdev = p14(dev);
    if (pdev->ctx == nullptr)
        qm_return_error(qm_error_undefined);
    const qm_int_rect r = device_rect(pdev, pbbox, pis);
    // The mask group blends in its own colours: gray through the soft-mask
    // gray profile as the mask calls send it, its colours mapped through it.
    int type = ptmp->group_color_type, numcomps = ptmp->group_color_numcomps;
    qmicc_profile *prof = nullptr;
    bool owned = false;
    if (type == PDF14_GROUP_ICC) {
        const int code =
            group_icc_profile(pdev, ptmp->iccprofile, ptmp->icc_hashcode, &prof, &owned);
        if (code < 0)
            return code;
        numcomps = prof->s.num_comps;
    }
    if (pdf14_mask_switches_colors(pdev, &type, &numcomps)) {
        const int code = pdf14_update_device_color_procs(pdev, type, numcomps, prof);
        if (code < 0) {
            if (owned)
                qmicc_profile_reference(prof, -1);
            return code;
        }
    }
    // The switch took a reference of its own if it used the profile, so the one from the ICC table
    // can go.
    if (owned)
        qmicc_profile_reference(prof, -1);
    const int code = pdf14_push_transparency_mask(
        pdev->ctx, &r, ptmp->transfer_fn, ptmp->idle, ptmp->mask_id, ptmp->subtype,
        dev->color_info.num_components, ptmp->Background_components, ptmp->GrayBackground);
    if (code < 0) {
        pdf14_restore_device_color_procs(pdev);
        return code;
    }
    // The clipped area is empty although the box covers pixels: the mask lies outside this
    // context, for example at 700 to 800 when the context ends at 600. The new buffer, now on top,
    // is marked so that this can be told from a mask box without area.
    if (rect_is_empty(r) && !box_is_empty(pbbox, pis))
        pdev->ctx->stack->mask_outside = true;
    return code;
}

int pdf14_end_transparency_mask(qx_device *dev, qm_imager_state *pis)
{
    pdf14_device *pdev = p14(dev);
    if (pdev->ctx == nullptr)
        qm_return_error(qm_error_undefined);
    qmicc_profile *curr = dev->device_icc_profile != nullptr ? qmicc_prof(dev->device_icc_profile)
                                                             : nullptr;
    const int code = pdf14_pop_transparency_mask(pdev->ctx, pis, dev, curr);
    if (code >= 0)
        pdf14_restore_device_color_procs(pdev);
    return code;
}

// Carries out one compositor record. *pcdev tells the caller which device to go on with: this one
// for the pdf14 records other than the pop, and the target after the pop.
int pdf14_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pct,
                            qm_imager_state *pis, qm_memory_t *mem, qx_device *cdev)
{
    pdf14_device *pdev = p14(dev);
    if (!qm_is_pdf14trans_compositor(pct)) {
        // Other compositors stand in front of this device.
        return qx_default_create_compositor(dev, pcdev, pct, pis, mem, cdev);
    }
    // The band reader's idle mark goes with the parameters.
    qm_pdf14trans_params_t pp = static_cast<const qm_pdf14trans_t *>(pct)->params;
    // pp is a copy, so the mark can be merged in without touching the record, and the group and
    // mask calls get it through &pp.
    pp.idle = pp.idle || pct->idle;
    *pcdev = dev;
    // Kept for group_icc_profile, which reads profiles by hash through it. A null cdev leaves an
    // earlier one in place.
    if (cdev != nullptr)
        pdev->pclist_device = cdev;
    switch (pp.pdf14_op) {
    case PDF14_PUSH_DEVICE:
        return 0;  // already compositing
    case PDF14_SET_BLEND_PARAMS:
        // Band data: the values the writer sent into the state, then the
        // marking parameters.
        if (pp.changed & PDF14_SET_BLEND_MODE)
            pis->blend_mode = pp.blend_mode;
        if (pp.changed & PDF14_SET_TEXT_KNOCKOUT)
            pis->text_knockout = pp.text_knockout;
        if (pp.changed & PDF14_SET_SHAPE_ALPHA)
            pis->shape_alpha = pp.shape;
        if (pp.changed & PDF14_SET_OPACITY_ALPHA)
            pis->opacity_alpha = pp.opacity;
        if (pp.changed & PDF14_SET_OVERPRINT)
            pis->overprint = pp.overprint;
        if (pp.changed & PDF14_SET_OVERPRINT_MODE)
            pis->overprint_mode = pp.overprint_mode;
        // Fields without their changed bit keep the state's value, and the device then takes over
        // the full set, not just what changed.
        set_marking_params(pdev, pis);
        return 0;
    case PDF14_POP_DEVICE: {
        qx_device *target = pdev->target;
        if (target != nullptr && qx_device_is_pattern_accum(target) &&
            static_cast<qx_device_pattern_accum *>(target)->transbuff != nullptr) {
            // A transparent tile: the buffer goes to the accumulator, not
            // onto it.
            pdev->marking_pis = nullptr;
            *pcdev = target;
            return pdf14_pattern_tile_capture(dev, target);
        }
        // The composited page goes onto the target as plain drawing: a
        // banded target records it like any other image.
        pis->has_transparency = 0;
        // The device leaves the chain whatever put_image returns; the code is passed on after
        // that. marking_pis is cleared so that the state is no longer read through a device that
        // has stepped out.
        int code = pdev->pdf14_procs->put_image(dev, pis, target);
        // The pushing state's device now is the target; this device leaves the chain.
        pdev->marking_pis = nullptr;
        *pcdev = target;
        return code;
    }
    case PDF14_BEGIN_TRANS_GROUP:
        return qx_begin_transparency_group(pis, dev, &pp);
    case PDF14_END_TRANS_GROUP:
        return qx_end_transparency_group(pis, dev);
    case PDF14_BEGIN_TRANS_MASK:
        return qx_begin_transparency_mask(pis, dev, &pp);
    case PDF14_END_TRANS_MASK:
        return qx_end_transparency_mask(pis, dev, &pp);
    case PDF14_PUSH_TRANS_STATE:
        return qx_push_transparency_state(pis, dev);
    case PDF14_POP_TRANS_STATE:
        return qx_pop_transparency_state(pis, dev);
    case PDF14_PUSH_SMASK_COLOR:
        return pdf14_increment_smask_color(pis, dev) < 0 ? qm_error_here(qm_error_VMerror) : 0;
    case PDF14_POP_SMASK_COLOR:
        return pdf14_decrement_smask_color(pis, dev);
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

}  // namespace

// The CMYK-and-spot model's component of a colorant: the target answers for
// process colorants and says whether it takes a spot; a spot this device
// does not know yet becomes one of its separations while it has room.
int pdf14_cmykspot_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                        int component_type)
{
    pdf14_device *pdev = p14(dev);
    qx_device *tdev = pdev->target;
    if (tdev == nullptr)
        return -1;
    qx_proc_get_color_comp_index *tproc = tdev->procs.get_color_comp_index;
    // When the target's slot holds this very function, calling it would lead straight back here,
    // so the saved procedure is asked instead.
    if (tproc == pdf14_cmykspot_get_color_comp_index)
        tproc = pdev->saved_target_get_color_comp_index;
    if (tproc == nullptr)
        return -1;
    if (component_type == 0)
        return tproc(tdev, pname, name_size, component_type);
    devn_params_t *pp = &pdev->devn_params;
    const int ncomp = dev->color_info.num_components;
    int comp = check_pcm_and_separation_names(dev, pp, pname, name_size, component_type);
    // A colorant already known but beyond the component count gives
    // QX_DEVICE_COLOR_MAX_COMPONENTS, which differs from -1: the name is recognised but has no
    // component here.
    if (comp >= 0)
        return comp < ncomp ? comp : QX_DEVICE_COLOR_MAX_COMPONENTS;
    comp = tproc(tdev, pname, name_size, component_type);
    // The target's answer serves as permission only. Its component number is not used for a new
    // spot, because numbering here follows the order in which spots arrive.
    if (comp < 0 || comp == QX_DEVICE_COLOR_MAX_COMPONENTS)
        return comp;
    qx_devn_separations &seps = pp->separations;
    if (seps.num_separations >= QX_DEVN_MAX_SEPARATIONS - 1 || name_size <= 0)
        return QX_DEVICE_COLOR_MAX_COMPONENTS;
    byte *name =
        qm_alloc_bytes(devn_memory(dev), (uint)name_size, "pdf14_cmykspot_get_color_comp_index");
    if (name == nullptr)
        return QX_DEVICE_COLOR_MAX_COMPONENTS;
    std::memcpy(name, pname, (size_t)name_size);
    // Numbers follow the standard colorants: with four of them and two spots known, a new spot is
    // separation 2 and component 6. On a device of six components it is remembered but gets no
    // component.
    const int sep = seps.num_separations++;
    seps.names[sep] = {name_size, name};
    comp = pp->num_std_colorant_names + sep;
    if (comp < QX_DEVN_ORDER_MAP_SIZE)
        pp->separation_order_map[comp] = comp;
    return comp < ncomp ? comp : QX_DEVICE_COLOR_MAX_COMPONENTS;
}

devn_params_t *pdf14_ret_devn_params(qx_device *dev) { return &p14(dev)->devn_params; }

namespace {

// The separations and the colour list the CMYK-and-spot model made go with
// the device.
void pdf14_finalize(qx_device *dev)
{
    pdf14_device *pdev = p14(dev);
    // free_devicen is false when the names and the list are borrowed from a command-list device,
    // as c_pdf14trans_clist_read_update arranges; freeing them here would take them from their
    // owner.
    if (dev->memory != nullptr && pdev->free_devicen) {
        free_separation_names(devn_memory(dev), &pdev->devn_params.separations);
        if (pdev->devn_params.compressed_color_list != nullptr)
            free_compressed_color_list(devn_memory(dev), pdev->devn_params.compressed_color_list);
        pdev->devn_params.compressed_color_list = nullptr;
    }
    qx_device_forward_finalize(dev);
}

constexpr void set_pdf14_procs(qx_device_procs &p)
{
    qx_device_procs_set_defaults(p);
    p.open_device = pdf14_open;
    p.close_device = pdf14_close;
    p.output_page = pdf14_output_page;
    p.get_initial_matrix = qx_forward_get_initial_matrix;
    p.get_page_device = qx_forward_get_page_device;
    p.get_params = qx_forward_get_params;
    p.encode_color = pdf14_encode_color;
    p.decode_color = pdf14_decode_color;
    p.map_rgb_color = pdf14_encode_color;
    p.map_color_rgb = pdf14_decode_color;
    p.fill_rectangle = pdf14_fill_rectangle;
    p.fill_path = pdf14_fill_path;
    p.fill_mask = pdf14_fill_mask;
    p.stroke_path = pdf14_stroke_path;
    p.begin_typed_image = pdf14_begin_typed_image;
    p.text_begin = pdf14_text_begin;
    p.create_compositor = pdf14_create_compositor;
    p.begin_transparency_group = pdf14_begin_transparency_group;
    p.end_transparency_group = pdf14_end_transparency_group;
    p.begin_transparency_mask = pdf14_begin_transparency_mask;
    p.end_transparency_mask = pdf14_end_transparency_mask;
    p.push_transparency_state = pdf14_push_transparency_state;
    p.pop_transparency_state = pdf14_pop_transparency_state;
}

constexpr qx_device_procs make_base_procs()
{
    qx_device_procs p{};
    set_pdf14_procs(p);
    return p;
}

constexpr pdf14_model_procs_t pdf14_procs_by_model = pdf14_model_procs(
    make_base_procs(),
    {pdf14_compressed_encode_color, pdf14_compressed_decode_color, pdf14_ret_devn_params});

const qm_memory_struct_type_t st_pdf14_device = {
    sizeof(pdf14_device),         "pdf14_device",     nullptr, nullptr, qx_device_forward_enum_ptrs,
    qx_device_forward_reloc_ptrs, qx_device_finalize, nullptr};

constinit const pdf14_model_protos_t pdf14_protos = pdf14_model_protos(
    pdf14_procs_by_model, {"pdf14gray", "pdf14RGB", "pdf14cmyk", "pdf14cmykspot", "pdf14custom"},
    &st_pdf14_device);

}  // namespace

// 0 gray, 1 RGB, 2 CMYK, 3 CMYK and spots, 4 custom.
int pdf14_determine_default_blend_cs(qx_device *target)
{
    const qx_device_color_info &ci = target->color_info;
    // An additive or unknown polarity gives gray or RGB by the count alone, so two components also
    // give 1.
    if (ci.polarity == QX_CINFO_POLARITY_ADDITIVE || ci.polarity == QX_CINFO_POLARITY_UNKNOWN)
        return ci.num_components == 1 ? 0 : 1;
    if (ci.num_components == 1)
        return 0;
    static const char *const names[4] = {"Cyan", "Magenta", "Yellow", "Black"};
    bool all = true, all_process = true;
    for (const char *name : names) {
        // A negative answer means the target lacks the colorant, which leads to the custom model.
        // QX_DEVICE_COLOR_MAX_COMPONENTS means known but without a component, which rules out
        // plain CMYK but still allows the spot model.
        const int i = target->procs.get_color_comp_index(target, name, (int)std::strlen(name), 0);
        if (i < 0)
            all = false;
        else if (i == QX_DEVICE_COLOR_MAX_COMPONENTS)
            all_process = false;
    }
    // Plain CMYK needs a device that cannot have more: with four components now but room for
    // eight, the answer is 3, so that spots have a place.
    if (all && all_process && ci.num_components == 4 && ci.max_components == 4)
        return 2;
    return all ? 3 : 4;
}

void pdf14_set_blend_colors(pdf14_device *dev, const qx_device *proto, const qx_device *target,
                            int blend_cs, int num_spot_colors)
{
    dev->color_info = proto->color_info;
    dev->free_devicen = false;
    if (blend_cs == 3) {
        // CMYK and the spots the page has; without a count every component
        // a device can have.
        devn_params_t &dp = dev->devn_params;
        // dp is emptied before free_devicen is set, since that flag makes pdf14_finalize free what
        // dp points to.
        dp = devn_params_t{};
        dp.bitspercomponent = 8;
        dp.std_colorant_names = DeviceCMYKComponents;
        dp.num_std_colorant_names = 4;
        dp.page_spot_colors = num_spot_colors;
        for (int i = 0; i < QX_DEVN_ORDER_MAP_SIZE; ++i)
            dp.separation_order_map[i] = i;
        // Two spots give 4 + 2 = 6 components, held to the maximum. A negative count means unknown
        // and leaves the prototype's number.
        if (num_spot_colors >= 0)
            dev->color_info.num_components =
                std::min(4 + num_spot_colors, dev->color_info.max_components);
        dev->free_devicen = true;
    } else if (blend_cs == 4) {
        // The target's colours, a byte each.
        dev->color_info = target->color_info;
        const int n = std::clamp(dev->color_info.num_components, 1, QX_DEVICE_COLOR_MAX_COMPONENTS);
        // The depth stops at 64 bits, so ten components give 64, not 80.
        dev->color_info.depth = (std::uint8_t)std::min(8 * n, 64);
        dev->color_info.max_gray = dev->color_info.max_color = 255;
        dev->color_info.dither_grays = dev->color_info.dither_colors = 256;
    }
}

// Makes a device for one blending model, neither opened nor given a target; target serves here for
// copied parameters and colours. Returns null when memory runs out.
pdf14_device *pdf14_model_device_new(qm_memory_t *mem, qm_imager_state *pis,
                                     const pdf14_model_protos_t &protos, int blend_cs,
                                     int num_spot_colors, qx_device *target, client_name_t cname)
{
    const int model_index = pdf14_model_index(blend_cs);
    const pdf14_device *proto = &protos[model_index];
    auto *dev = static_cast<pdf14_device *>(qm_alloc_struct_immovable(mem, proto->stype, cname));
    if (dev == nullptr)
        return nullptr;
    qx_device_init(dev, proto, mem, true);
    dev->ctx = nullptr;
    dev->target = nullptr;
    dev->pdf14_procs = pdf14_model_pdf14_procs[model_index];
    dev->blend_procs = pdf14_model_blending_procs[model_index];
    dev->pclist_device = nullptr;
    dev->marking_pis = pis;
    dev->marking_depth = 0;
    qx_device_copy_params(dev, target);
    pdf14_set_blend_colors(dev, proto, target, blend_cs, num_spot_colors);
    return dev;
}

int qm_pdf14_device_push(qm_memory_t *mem, qm_imager_state *pis, qx_device **pdev,
                         qx_device *target, int num_spot_colors)
{
    return pdf14_device_push_for(mem, pis, pdev, target, num_spot_colors, target);
}

// Puts a compositing device in front of target, with the blending colours chosen from model. The
// two differ for a band, whose page was recorded on the command-list device. *pdev is set on
// success only.
int pdf14_device_push_for(qm_memory_t *mem, qm_imager_state *pis, qx_device **pdev,
                          qx_device *target, int num_spot_colors, qx_device *model)
{
    pdf14_device *dev = pdf14_model_device_new(mem, pis, pdf14_protos,
                                               pdf14_determine_default_blend_cs(model),
                                               num_spot_colors, target, "qm_pdf14_device_push");
    if (dev == nullptr)
        qm_return_error(qm_error_VMerror);
    dev->finalize = pdf14_finalize;
    qx_device_set_target(dev, target);
    if (pis != nullptr && pis->icc_manager != nullptr && pis->icc_manager->default_rgb != nullptr)
        pdf14_blend_rgb_over_lab(dev, qmicc_prof(pis->icc_manager->default_rgb));
    qx_device_fill_in_procs(dev);
    int code = dev->procs.open_device(dev);
    if (code < 0) {
        qx_device_retain(dev, true);
        qx_device_retain(dev, false);
        return code;
    }
    // The device has its parameters before the first drawing call, and the flag marks the state as
    // compositing. pdf14_output_page lifts the flag while it draws on the target, and a page's pop
    // clears it.
    set_marking_params(dev, pis);
    pis->has_transparency = 1;
    *pdev = dev;
    return 0;
}

// ---- the compositor record ----------------------------------------------------------------

namespace {

const qm_pdf14trans_params_t &params_of(const qm_composite_t *pct)
{
    return static_cast<const qm_pdf14trans_t *>(pct)->params;
}

bool c_pdf14trans_equal(const qm_composite_t *, const qm_composite_t *) { return false; }

// A record reaching a device that is not compositing: a push puts a
// compositing device in front of it, everything else is dropped. A band
// of a command list (cdev) blends in the colours the page was recorded in,
// chosen from the command-list device.
int c_pdf14trans_create_default_compositor(const qm_composite_t *pct, qx_device **pcdev,
                                           qx_device *tdev, qm_imager_state *pis, qm_memory_t *mem,
                                           qx_device *cdev)
{
    // Group and blending records mean something only to a compositing device; here they leave the
    // device as it is and count as success.
    if (params_of(pct).pdf14_op != PDF14_PUSH_DEVICE) {
        *pcdev = tdev;
        return 0;
    }
    const int code = pdf14_device_push_for(mem, pis, pcdev, tdev, params_of(pct).num_spot_colors,
                                           cdev != nullptr ? cdev : tdev);
    // A band's device finds the page's ICC profiles through the command list.
    if (code >= 0 && cdev != nullptr)
        p14(*pcdev)->pclist_device = cdev;
    return code;
}

const qm_memory_struct_type_t st_pdf14trans = {sizeof(qm_pdf14trans_t),
                                               "qm_pdf14trans_t",
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr};

}  // namespace

int c_pdf14trans_clist_read_update(qm_composite_t *pct, qx_device *cdev, qx_device *tdev,
                                   qm_imager_state *, qm_memory_t *)
{
    // Comparing create_compositor shows that tdev is a compositing device of this kind before p14
    // casts it. Records other than a push have nothing to update.
    if (params_of(pct).pdf14_op != PDF14_PUSH_DEVICE || cdev == nullptr || tdev == nullptr ||
        tdev->procs.create_compositor != pdf14_create_compositor)
        return 0;
    pdf14_device *pdev = p14(tdev);
    // Over a Lab output profile the page was blended in the profile the
    // writer put into the page's ICC table.
    if (cdev->device_icc_profile != nullptr &&
        qmicc_prof(cdev->device_icc_profile)->s.data_cs == qmicc_lab) {
        // With a hash of 0 no profile is looked up. One that is read is released after use, since
        // pdf14_blend_rgb_over_lab took its own reference if it used it.
        const std::int64_t hash = static_cast<qx_device_clist *>(cdev)->trans_dev_icc_hash;
        qmicc_profile *prof = hash != 0 ? qmicc_read_serial_icc(cdev, (std::uint64_t)hash)
                                        : nullptr;
        if (prof != nullptr) {
            pdf14_blend_rgb_over_lab(tdev, prof);
            qmicc_profile_reference(prof, -1);
        }
    }
    if (pdev->pdf14_procs != &cmykspot_pdf14_procs || cdev->procs.ret_devn_params == nullptr)
        return 0;
    devn_params_t *page = cdev->procs.ret_devn_params(cdev);
    if (page == nullptr || page->pdf14_compressed_color_list == nullptr)
        return 0;
    // The page's colours decode with the writer's list, and its spots go
    // to the output device by the writer's names; both stay the command-list
    // device's.
    devn_params_t &dp = pdev->devn_params;
    // What the device owns goes before the pointers are replaced, or it would be lost. A device
    // that already borrows them from an earlier call has nothing to free.
    if (pdev->free_devicen) {
        free_separation_names(devn_memory(tdev), &dp.separations);
        if (dp.compressed_color_list != nullptr)
            free_compressed_color_list(devn_memory(tdev), dp.compressed_color_list);
    }
    dp.compressed_color_list = page->pdf14_compressed_color_list;
    dp.separations = page->pdf14_separations;
    pdev->free_devicen = false;
    // A band blends only the spots the page has: the device (made for every
    // separation the output device images) gives up the others and is
    // opened again at its new size. An unknown count (negative) keeps them.
    dp.page_spot_colors = page->page_spot_colors;
    if (page->page_spot_colors < 0)
        return 0;
    const int n = tdev->color_info.num_components;
    // A device made with eight components for a page of two spots shrinks to min(8, 4 + 2) = 6;
    // the count cannot grow here.
    const int want = std::min(n, dp.num_std_colorant_names + page->page_spot_colors);
    if (want == n || want < 1)
        return 0;
    tdev->color_info.num_components = want;
    // Closing first frees the buffers made for the former count, whose pointer pdf14_open would
    // otherwise overwrite.
    pdf14_close(tdev);
    return pdf14_open(tdev);
}

namespace {

// The slots both pdf14 types name; the type without a band writer leaves
// clist_write_update to the default.
constexpr void set_pdf14trans_procs(qm_compositor_procs &p)
{
    p.create_default_compositor = c_pdf14trans_create_default_compositor;
    p.equal = c_pdf14trans_equal;
    p.write = c_pdf14trans_write;
    p.read = c_pdf14trans_read;
    p.adjust_ctm = c_pdf14trans_adjust_ctm;
    p.is_closing = c_pdf14trans_is_closing;
    p.is_friendly = c_pdf14trans_is_friendly;
    p.clist_read_update = c_pdf14trans_clist_read_update;
    p.get_cropping = c_pdf14trans_get_cropping;
}

}  // namespace

constinit const qm_compositor_type qm_composite_pdf14trans_type = {
    QX_COMPOSITOR_PDF14, qm_compositor_procs_with_defaults([](qm_compositor_procs &p) {
        set_pdf14trans_procs(p);
        p.clist_write_update = c_pdf14trans_clist_write_update;
    })};

constinit const qm_compositor_type qm_composite_pdf14trans_no_clist_writer_type = {
    QX_COMPOSITOR_PDF14, qm_compositor_procs_with_defaults(set_pdf14trans_procs)};

// Both types count as pdf14 records, and a null pointer does not. pdf14_create_compositor relies
// on this before it casts.
bool qm_is_pdf14trans_compositor(const qm_composite_t *pct)
{
    return pct != nullptr && (pct->type == &qm_composite_pdf14trans_type ||
                              pct->type == &qm_composite_pdf14trans_no_clist_writer_type);
}

// Makes a record with one reference, which belongs to the caller. The parameters are copied as a
// struct, so params itself may go afterwards, but what its pointers refer to is shared.
int qm_create_pdf14trans(qm_composite_t **ppct, const qm_pdf14trans_params_t *params,
                         qm_memory_t *mem)
{
    auto *pct = static_cast<qm_pdf14trans_t *>(
        qm_alloc_struct(mem, &st_pdf14trans, "qm_create_pdf14trans"));
    if (pct == nullptr)
        qm_return_error(qm_error_VMerror);
    pct->type = &qm_composite_pdf14trans_type;
    pct->id = qm_next_ids(mem, 1);
    rc_init_free(pct, mem, 1, rc_free_struct_only);
    pct->params = *params;
    pct->prev = pct->next = nullptr;
    pct->idle = false;
    *ppct = pct;
    return 0;
}
