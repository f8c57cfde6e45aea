// The compositing device in front of a command list: on a banded page the
// transparency records go into the bands, and each band renders through its
// own compositing device. The device here keeps the colours in step with
// the bands' compositing devices (the command list records colours in the
// blending colours, which a group may change), sends the blend values
// before each mark, and passes every record on to the command list, which
// crops it to the bands it concerns (get_cropping).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/param_list_c.h"
#include "base/refcount.h"
#include "color/icc_profile.h"
#include "device/band_storage.h"
#include "device/device_forward.h"
#include "gfx/clip_path.h"
#include "halftone/pattern_cache.h"
#include "transparency/pdf14.h"
#include "transparency/pdf14trans.h"

namespace {

pdf14_device *p14(qx_device *dev) { return static_cast<pdf14_device *>(dev); }

const qm_pdf14trans_params_t &params_of(const qm_composite_t *pct)
{
    return static_cast<const qm_pdf14trans_t *>(pct)->params;
}

// Sends a record of params, of the type the command list records without
// its writer update, to the device's target.
int send_to_target(pdf14_device *pdev, qm_pdf14trans_params_t &params, qm_imager_state *pis,
                   const qm_matrix *ctm)
{
    if (ctm != nullptr)
        params.ctm = *ctm;
    qm_composite_t *pct = nullptr;
    int code = qm_create_pdf14trans(&pct, &params, pdev->memory);
    if (code < 0)
        return code;
    pct->type = &qm_composite_pdf14trans_no_clist_writer_type;
    qx_device *target = pdev->target;
    qx_device *result = target;
    code = target->procs.create_compositor(target, &result, pct, pis, pdev->memory, nullptr);
    rc_decrement(pct, "send_pdf14trans");
    return code;
}

// The blend values of pis that differ from those last sent go to the bands
// as one set-blend-parameters record.
int update_params(pdf14_device *pdev, const qm_imager_state *pis)
{
    if (pis == nullptr)
        return 0;
    qm_pdf14trans_params_t params{};
    params.pdf14_op = PDF14_SET_BLEND_PARAMS;
    const bool all = !pdev->blend_params_sent;
    if (all || pis->blend_mode != (int)pdev->blend_mode) {
        params.changed |= PDF14_SET_BLEND_MODE;
        pdev->blend_mode = (qm_blend_mode_t)pis->blend_mode;
        params.blend_mode = pis->blend_mode;
    }
    if (all || (pis->text_knockout != 0) != pdev->text_knockout) {
        params.changed |= PDF14_SET_TEXT_KNOCKOUT;
        pdev->text_knockout = params.text_knockout = pis->text_knockout != 0;
    }
    if (all || !(pis->shape_alpha == pdev->shape)) {
        params.changed |= PDF14_SET_SHAPE_ALPHA;
        pdev->shape = params.shape = pis->shape_alpha;
    }
    if (all || !(pis->opacity_alpha == pdev->opacity)) {
        params.changed |= PDF14_SET_OPACITY_ALPHA;
        pdev->opacity = params.opacity = pis->opacity_alpha;
    }
    if (all || (pis->overprint != 0) != pdev->overprint) {
        params.changed |= PDF14_SET_OVERPRINT;
        pdev->overprint = params.overprint = pis->overprint != 0;
    }
    if (all || pis->overprint_mode != pdev->overprint_mode) {
        params.changed |= PDF14_SET_OVERPRINT_MODE;
        pdev->overprint_mode = params.overprint_mode = pis->overprint_mode;
    }
    if (params.changed == 0)
        return 0;
    pdev->blend_params_sent = true;
    const qm_matrix ctm = pis->ctm;
    return send_to_target(pdev, params, const_cast<qm_imager_state *>(pis), &ctm);
}

// ---- The colours of the command list ------------------------------------------------------

qx_device_clist *clist_of(pdf14_device *pdev) { return (qx_device_clist *)pdev->target; }

// The command list records colours at its new depth.
void clist_colors_changed(pdf14_device *pdev)
{
    if (const qx_band_storage_procs *bs = qx_band_storage(pdev->target->memory);
        bs != nullptr && bs->writer_color_changed != nullptr)
        bs->writer_color_changed(clist_of(pdev));
}

// CMYK and spots: the page's colours are compressed indices of the list
// the output device keeps for the compositor (pdf14_compressed_color_list),
// whether this device or the command list maps them; the bands decode them
// with that list.
devn_params_t *page_devn_params(qx_device *dev)
{
    return dev->procs.ret_devn_params != nullptr ? dev->procs.ret_devn_params(dev) : nullptr;
}

qx_color_index pdf14_clist_compressed_encode(qx_device *dev, const qx_color_value colors[])
{
    devn_params_t *p = page_devn_params(dev);
    if (p == nullptr)
        return QX_NON_ENCODEABLE_COLOR;
    std::swap(p->compressed_color_list, p->pdf14_compressed_color_list);
    const qx_color_index color = devn_encode_compressed_color(dev, colors, p);
    std::swap(p->compressed_color_list, p->pdf14_compressed_color_list);
    return color;
}

int pdf14_clist_compressed_decode(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    devn_params_t *p = page_devn_params(dev);
    if (p == nullptr)
        qm_return_error(qm_error_rangecheck);
    std::swap(p->compressed_color_list, p->pdf14_compressed_color_list);
    const int code = devn_decode_compressed_color(dev, color, out, p);
    std::swap(p->compressed_color_list, p->pdf14_compressed_color_list);
    return code;
}

bool is_cmykspot(const pdf14_device *pdev) { return pdev->pdf14_procs == &cmykspot_pdf14_procs; }
bool is_custom(const pdf14_device *pdev) { return pdev->pdf14_procs == &custom_pdf14_procs; }

// The command list takes this device's colour information and colour
// procedures, so that it records the blending colours. In CMYK and spots
// it keeps its own colorant lookup (this device's adds its spots to itself).
void give_colors_to_clist(pdf14_device *pdev)
{
    qx_device *cdev = pdev->target;
    cdev->color_info = pdev->color_info;
    // Custom colours are the target's own, encoded by its own procedures.
    if (is_custom(pdev))
        return clist_colors_changed(pdev);
    cdev->procs.encode_color = pdev->procs.encode_color;
    cdev->procs.decode_color = pdev->procs.decode_color;
    cdev->procs.get_color_mapping_procs = pdev->procs.get_color_mapping_procs;
    if (!is_cmykspot(pdev))
        cdev->procs.get_color_comp_index = pdev->procs.get_color_comp_index;
    clist_colors_changed(pdev);
}

// The command list's own colours back.
void restore_clist_colors(pdf14_device *pdev)
{
    qx_device *cdev = pdev->target;
    cdev->color_info = pdev->saved_target_color_info;
    cdev->procs.encode_color = pdev->saved_target_encode_color;
    cdev->procs.decode_color = pdev->saved_target_decode_color;
    cdev->procs.get_color_mapping_procs = pdev->saved_target_get_color_mapping_procs;
    cdev->procs.get_color_comp_index = pdev->saved_target_get_color_comp_index;
    if (const qx_band_storage_procs *bs = qx_band_storage(cdev->memory);
        bs != nullptr && bs->writer_color_changed != nullptr)
        bs->writer_color_changed(clist_of(pdev));
}

bool is_additive(const pdf14_device *pdev)
{
    return pdev->color_info.polarity != QX_CINFO_POLARITY_SUBTRACTIVE;
}

// The colour set-up of each open group, newest first: what the group
// changed, put back when it ends.
int push_parent_color(pdf14_device *pdev)
{
    auto *clr = reinterpret_cast<pdf14_parent_color_t *>(
        qm_alloc_bytes(pdev->memory->non_gc_memory, sizeof(pdf14_parent_color_t), "pdf14_clr_new"));
    if (clr == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset((void *)clr, 0, sizeof *clr);
    clr->previous = pdev->trans_group_parent_cmap_procs;
    pdev->trans_group_parent_cmap_procs = clr;
    return 0;
}

// Drops the newest set-up, first putting back what it saved.
void pop_parent_color(pdf14_device *pdev)
{
    pdf14_parent_color_t *clr = pdev->trans_group_parent_cmap_procs;
    if (clr == nullptr)
        return;
    if (clr->parent_color_mapping_procs != nullptr) {
        bool additive = is_additive(pdev);
        pdf14_restore_group_colors(pdev, clr, &additive);
        give_colors_to_clist(pdev);
    }
    pdev->trans_group_parent_cmap_procs = clr->previous;
    pdf14_release_parent_profile(clr);
    qm_free_object(pdev->memory->non_gc_memory, clr, "pdf14_clr_free");
}

void free_parent_colors(pdf14_device *pdev)
{
    while (pdev->trans_group_parent_cmap_procs != nullptr)
        pop_parent_color(pdev);
}

// CMYK and spots at the pop: the compressed colour list and this device's
// spot names go to the output device's DeviceN parameters, from which the
// bands' compositing devices decode the page's colours and place its spots.
int send_devn_params(pdf14_device *pdev)
{
    if (!is_cmykspot(pdev))
        return 0;
    qx_device *cdev = pdev->target;
    devn_params_t *target_params = page_devn_params(cdev);
    if (target_params == nullptr)
        return 0;
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    qm_c_param_list *plist = qm_c_param_list_alloc(mem, "pdf14_clist_devn_params");
    if (plist == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_c_param_list_write(plist, mem);
    keyname_link_list_t *keynames = nullptr;
    int code = get_param_compressed_color_list_elem(pdev, plist,
                                                    target_params->pdf14_compressed_color_list,
                                                    "PDF14CompressedColorList", &keynames);
    const qx_devn_separations &seps = pdev->devn_params.separations;
    const int nsep = std::clamp(seps.num_separations, 0, QX_DEVN_MAX_SEPARATIONS);
    char spot_keys[QX_DEVN_MAX_SEPARATIONS][24];
    qm_param_string names[QX_DEVN_MAX_SEPARATIONS];
    if (code >= 0 && nsep > 0) {
        code = param_write_int(plist, "PDF14NumSpotColors", &nsep);
        for (int i = 0; i < nsep && code >= 0; ++i) {
            std::snprintf(spot_keys[i], sizeof spot_keys[i], "PDF14SpotName_%d", i);
            names[i] = {seps.names[i].data, (unsigned)std::max(0, seps.names[i].size), false};
            code = param_write_string(plist, spot_keys[i], &names[i]);
        }
    }
    if (code >= 0) {
        qm_c_param_list_read(plist);
        code = pdf14_put_devn_params(cdev, target_params, plist);
    }
    qm_c_param_list_release(plist);
    qm_free_object(mem, plist, "pdf14_clist_devn_params");
    free_temp_keyname_list(devn_memory(pdev), keynames);
    return code;
}

// ---- Drawing -------------------------------------------------------------------------------

int pdf14_clist_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    pdf14_device *pdev = p14(dev);
    if (pdev->marking_depth == 0) {
        const int code = update_params(pdev, pdev->marking_pis);
        if (code < 0)
            return code;
    }
    return qx_forward_fill_rectangle(dev, x, y, w, h, color);
}

struct marking_scope {
    pdf14_device *pdev;
    explicit marking_scope(qx_device *dev) : pdev(p14(dev)) { ++pdev->marking_depth; }
    ~marking_scope() { --pdev->marking_depth; }
};

int pdf14_clist_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pct,
                                  qm_imager_state *pis, qm_memory_t *mem, qx_device *cdev_arg);

// Sends a group record of params through this device, as the state's calls would.
int send_group_record(qx_device *dev, qm_pdf14trans_params_t &params, qm_imager_state *pis)
{
    qm_composite_t *pct = nullptr;
    int code = qm_create_pdf14trans(&pct, &params, dev->memory);
    if (code < 0)
        return code;
    qx_device *result = dev;
    code = pdf14_clist_create_compositor(dev, &result, pct, pis, dev->memory, nullptr);
    rc_decrement(pct, "pdf14_clist_tile_pattern_fill");
    return code;
}

// Rows of the tile copies rendered at once for the bands.
constexpr int tile_strip_rows = 16;

// A fill with a transparent tile in front of the command list: the bands
// receive what the full page composites. The tile copies are rendered
// strip by strip into a scratch buffer as into the full page's group, and
// the bands get one isolated group of alpha 1 in the state's blend mode
// holding runs of equal pixels, each painted at its own alpha over nothing,
// which leaves exactly the scratch pixels in the group.
// each walks the rectangles of the area r to fill, each with the alpha
// (255 in full) that scales the tile's there.
using rect_walk = std::function<int(const std::function<int(int, int, int, int, int)> &)>;

// A walk over the clip's rectangles in r in full.
int walk_clip_rects(const qx_clip_path *clip, const qm_int_rect &r,
                    const std::function<int(int, int, int, int, int)> &fn)
{
    return pdf14_for_each_clip_rect(
        clip, r, [&](int x0, int y0, int x1, int y1) { return fn(x0, y0, x1, y1, 255); });
}

int clist_tile_fill_group(qx_device *dev, const qm_imager_state *pis,
                          const qx_device_color *pdcolor, const qm_int_rect &r,
                          const rect_walk &each)
{
    pdf14_device *pdev = p14(dev);
    const qx_color_tile *ptile = qx_dc_tile(pdcolor);
    const int n_chan = dev->color_info.num_components + 1;
    int code = 0;
    qm_imager_state *mis = const_cast<qm_imager_state *>(pis);
    qm_memory_t *mem = dev->memory->non_gc_memory;
    const int width = r.q.x - r.p.x;
    const std::size_t planestride = (std::size_t)width * tile_strip_rows;
    byte *scratch = nullptr;
    if ((double)planestride * n_chan <= 4294967295.0)
        scratch =
            qm_alloc_bytes(mem, (uint)(planestride * n_chan), "pdf14_clist_tile_pattern_fill");
    if (scratch == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_pdf14trans_params_t gp{};
    gp.pdf14_op = PDF14_BEGIN_TRANS_GROUP;
    gp.Isolated = true;
    gp.bbox = {{(double)r.p.x, (double)r.p.y}, {(double)r.q.x, (double)r.q.y}};
    gp.ctm = {1, 0, 0, 1, 0, 0};
    gp.blend_mode = pis->blend_mode;
    gp.opacity = gp.shape = 1;
    gp.group_color_type = PDF14_GROUP_UNKNOWN;
    code = send_group_record(dev, gp, mis);
    // The runs are painted Normal at their alpha; the state's values come
    // back afterwards and are sent again before the next mark.
    const float opacity = pis->opacity_alpha, shape = pis->shape_alpha;
    const int blend_mode = pis->blend_mode;
    qx_device *target = pdev->target;
    pdf14_pattern_tile_prepare(ptile, (qm_blend_mode_t)pis->blend_mode);
    qx_pattern_trans dst{};
    dst.pdev14 = dev;
    dst.transbytes = scratch;
    dst.rowstride = width;
    dst.planestride = (int)planestride;
    dst.n_chan = n_chan;
    const int n = n_chan - 1;
    auto paint_rect = [&](int x0, int y0, int x1, int y1, int alpha) -> int {
        for (int sy = y0; sy < y1; sy += tile_strip_rows) {
            const int sh = std::min(tile_strip_rows, y1 - sy);
            dst.rect = {r.p.x, sy, r.q.x, sy + sh};
            std::memset(scratch, 0, planestride * n_chan);
            int c = qx_trans_pattern_fill_rect(x0, sy, x1, sy + sh, ptile, &dst, pdcolor->phase.x,
                                               pdcolor->phase.y);
            if (c >= 0)
                pdf14_scale_alpha(scratch, width, planestride, n_chan, false,
                                  {{r.p.x, sy}, {r.q.x, sy + sh}}, x0, sy, x1, sy + sh, alpha);
            for (int y = 0; c >= 0 && y < sh; ++y) {
                const byte *row = scratch + (std::size_t)y * width - r.p.x;
                auto same = [&](int a, int b) {
                    for (int k = 0; k <= n; ++k)
                        if (row[k * planestride + a] != row[k * planestride + b])
                            return false;
                    return true;
                };
                for (int x = x0; c >= 0 && x < x1;) {
                    int e = x + 1;
                    while (e < x1 && same(x, e))
                        ++e;
                    const byte a = row[n * planestride + x];
                    if (a != 0) {
                        mis->opacity_alpha = (float)a / 255.0f;
                        mis->shape_alpha = 1;
                        mis->blend_mode = BLEND_MODE_Normal;
                        c = update_params(pdev, mis);
                        qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
                        for (int k = 0; k < n; ++k)
                            cv[k] = (qx_color_value)(row[k * planestride + x] * 257);
                        if (c >= 0)
                            c = target->procs.fill_rectangle(target, x, sy + y, e - x, 1,
                                                             dev->procs.encode_color(dev, cv));
                    }
                    x = e;
                }
            }
            if (c < 0)
                return c;
        }
        return 0;
    };
    if (code >= 0)
        code = each(paint_rect);
    mis->opacity_alpha = opacity;
    mis->shape_alpha = shape;
    mis->blend_mode = blend_mode;
    if (code >= 0) {
        qm_pdf14trans_params_t ep{};
        ep.pdf14_op = PDF14_END_TRANS_GROUP;
        ep.ctm = gp.ctm;
        code = send_group_record(dev, ep, mis);
    }
    pdev->blend_params_sent = false;
    qm_free_object(mem, scratch, "pdf14_clist_tile_pattern_fill");
    return code;
}

int pdf14_clist_tile_pattern_fill(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                                  const qx_fill_params *params, const qx_device_color *pdcolor,
                                  const qx_clip_path *pcpath)
{
    if (!pdf14_pattern_tile_fits(qx_dc_tile(pdcolor), dev->color_info.num_components + 1))
        return 0;
    qx_clip_path clip;
    qm_int_rect r;
    int code = pdf14_pattern_fill_area(dev, pis, ppath, params, pcpath, &clip, &r);
    if (code <= 0)
        return code;
    code = clist_tile_fill_group(dev, pis, pdcolor, r,
                                 [&](const std::function<int(int, int, int, int, int)> &fn) {
                                     return walk_clip_rects(&clip, r, fn);
                                 });
    qx_cpath_free(&clip, "pdf14_tile_pattern_fill");
    return code;
}

int pdf14_clist_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                          int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                          qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    pdf14_device *pdev = p14(dev);
    const qm_imager_state *pis = pdev->marking_pis;
    // Masks of 1 bit a pixel and alpha masks with a transparent tile are
    // rendered here, as the full page fills them.
    const bool tile_depth = depth == 1 || depth == 2 || depth == 4 || depth == 8;
    const pdf14_uncoloured_tile u(dev, tile_depth ? pdcolor : nullptr, true);
    if (u.code < 0)
        return u.code;
    if (!tile_depth || pis == nullptr || !pdf14_is_transparent_tile_color(u.color))
        return qx_forward_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                    pcpath);
    pdcolor = u.color;
    if (!pdf14_pattern_tile_fits(qx_dc_tile(pdcolor), dev->color_info.num_components + 1))
        return 0;
    const qm_int_rect r{{std::max(x, 0), std::max(y, 0)},
                        {(int)std::min<long long>((long long)x + w, dev->width),
                         (int)std::min<long long>((long long)y + h, dev->height)}};
    if (w < 1 || h < 1 || r.p.x >= r.q.x || r.p.y >= r.q.y)
        return 0;
    int code = update_params(pdev, pis);
    if (code < 0)
        return code;
    marking_scope m(dev);
    return clist_tile_fill_group(
        dev, pis, pdcolor, r, [&](const std::function<int(int, int, int, int, int)> &fn) {
            if (depth != 1)
                return pdf14_for_each_alpha_run(data, data_x, raster, depth, x, y, w, h, pcpath, r,
                                                fn);
            return pdf14_for_each_mask_run(
                data, data_x, raster, x, y, w, h, pcpath, r,
                [&](int x0, int y0, int x1, int y1) { return fn(x0, y0, x1, y1, 255); });
        });
}

int pdf14_clist_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                          const qx_fill_params *params, const qx_device_color *pdcolor,
                          const qx_clip_path *pcpath)
{
    int code = update_params(p14(dev), pis);
    if (code < 0)
        return code;
    marking_scope m(dev);
    const pdf14_uncoloured_tile u(dev, pdcolor, true);
    if (u.code < 0)
        return u.code;
    // A transparent tile goes to the bands with the fill when the command
    // list records it so (the band's compositing device fills with it as
    // the full page does); otherwise its copies are painted here. An
    // uncoloured tile made coloured for this fill keeps its pattern's id
    // whatever its colour, so it is always painted here: a band holding
    // the id would otherwise play the colour it was first sent with.
    if (pdf14_is_transparent_tile_color(u.color)) {
        if (!pdf14_pattern_tile_fits(qx_dc_tile(u.color), dev->color_info.num_components + 1))
            return 0;  // a tile of other colours paints nothing
        const qx_band_storage_procs *bs = qx_band_storage(dev->memory);
        qx_device *target = p14(dev)->target;
        if (u.color != pdcolor || bs == nullptr || bs->records_fill_path == nullptr ||
            !bs->records_fill_path(target, pis, ppath, pdcolor))
            return pdf14_clist_tile_pattern_fill(dev, pis, ppath, params, u.color, pcpath);
    }
    return qx_forward_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
}

int pdf14_clist_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                            const qx_stroke_params *params, const qx_device_color *pdcolor,
                            const qx_clip_path *pcpath)
{
    int code = update_params(p14(dev), pis);
    if (code < 0)
        return code;
    marking_scope m(dev);
    // A transparent tile is stroked as the full page strokes it: by a fill
    // of the outline, which takes it into the bands.
    if (pdf14_is_transparent_tile_color(pdcolor) || pdf14_is_uncoloured_transparent_tile(pdcolor))
        return pdf14_tile_pattern_stroke(dev, pis, ppath, params, pdcolor, pcpath);
    return qx_forward_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
}

int pdf14_clist_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                                  const qm_image_common_t *pic, const qm_int_rect *prect,
                                  const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                                  qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    int code = update_params(p14(dev), pis);
    if (code < 0)
        return code;
    // What the command list does not record is drawn here, as rectangles
    // and bitmaps it records.
    code = qx_forward_begin_typed_image(dev, pis, pmat, pic, prect, pdcolor, pcpath, memory, pinfo);
    if (code < 0)
        code = qx_default_begin_typed_image(dev, pis, pmat, pic, prect, pdcolor, pcpath, memory,
                                            pinfo);
    return code;
}

// An erase paints through the bands' compositing devices, with the blend
// values the full page's device takes from the state.
int pdf14_clist_fillpage(qx_device *dev, qm_imager_state *pis, qx_device_color *pdevc)
{
    const int code = update_params(p14(dev), pis);
    if (code < 0)
        return code;
    marking_scope m(dev);
    return qx_forward_fillpage(dev, pis, pdevc);
}

int pdf14_clist_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                           qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                           const qx_clip_path *pcpath, qm_memory_t *memory, qm_text_enum_t **ppenum)
{
    const int code = update_params(p14(dev), pis);
    if (code < 0)
        return code;
    return qx_default_text_begin(dev, pis, text, font, path, pdcolor, pcpath, memory, ppenum);
}

// ---- Records ---------------------------------------------------------------------------------

int pdf14_clist_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pct,
                                  qm_imager_state *pis, qm_memory_t *mem, qx_device *cdev_arg);

// A page shown while the device is pushed: the page is composited in the
// bands and put onto them (a pop), shown, and the next page composites
// afresh (a push).
int pdf14_clist_output_page(qx_device *dev, int num_copies, int flush)
{
    pdf14_device *pdev = p14(dev);
    qx_device *target = pdev->target;
    qm_imager_state *pis = pdev->marking_pis;
    if (pis == nullptr)
        return target->procs.output_page(target, num_copies, flush);
    qm_pdf14trans_params_t params{};
    params.pdf14_op = PDF14_POP_DEVICE;
    const qm_matrix ctm = pis->ctm;
    free_parent_colors(pdev);
    pdev->clist_open_masks = pdev->clist_open_groups = 0;
    int code = send_to_target(pdev, params, pis, &ctm);
    restore_clist_colors(pdev);
    if (code >= 0)
        code = send_devn_params(pdev);
    if (code >= 0)
        code = target->procs.output_page(target, num_copies, flush);
    if (code < 0)
        return code;
    params = {};
    params.pdf14_op = PDF14_PUSH_DEVICE;
    // The next page blends in as many spots as this one.
    params.num_spot_colors = is_cmykspot(pdev) ? pdev->devn_params.page_spot_colors : -1;
    pdev->blend_params_sent = false;
    give_colors_to_clist(pdev);
    return send_to_target(pdev, params, pis, &ctm);
}

int pdf14_clist_close(qx_device *dev)
{
    free_parent_colors(p14(dev));
    return 0;
}

// A device dropped while still in front (a job that ended without the
// pop) gives the command list its colours back.
void pdf14_clist_finalize(qx_device *dev)
{
    pdf14_device *pdev = p14(dev);
    while (pdf14_parent_color_t *clr = pdev->trans_group_parent_cmap_procs) {
        pdev->trans_group_parent_cmap_procs = clr->previous;
        pdf14_release_parent_profile(clr);
        qm_free_object(pdev->memory->non_gc_memory, clr, "pdf14_clr_free");
    }
    if (pdev->pclist_device != nullptr && pdev->target != nullptr)
        restore_clist_colors(pdev);
    if (pdev->free_devicen && dev->memory != nullptr)
        free_separation_names(devn_memory(dev), &pdev->devn_params.separations);
    qx_device_forward_finalize(dev);
}

int pdf14_clist_open(qx_device *dev)
{
    dev->is_open = true;
    return 0;
}

constexpr qx_device_procs make_clist_procs()
{
    return qx_device_procs_forward([](qx_device_procs &p) {
        p.open_device = pdf14_clist_open;
        p.close_device = pdf14_clist_close;
        p.output_page = pdf14_clist_output_page;
        p.fill_rectangle = pdf14_clist_fill_rectangle;
        p.copy_mono = qx_forward_copy_mono;
        p.copy_color = qx_forward_copy_color;
        p.copy_alpha = qx_forward_copy_alpha;
        p.tile_rectangle = qx_forward_tile_rectangle;
        p.strip_tile_rectangle = qx_forward_strip_tile_rectangle;
        p.fill_path = pdf14_clist_fill_path;
        p.fill_mask = pdf14_clist_fill_mask;
        p.stroke_path = pdf14_clist_stroke_path;
        p.begin_typed_image = pdf14_clist_begin_typed_image;
        p.text_begin = pdf14_clist_text_begin;
        p.create_compositor = pdf14_clist_create_compositor;
        p.fillpage = pdf14_clist_fillpage;
        p.encode_color = p.map_rgb_color = pdf14_encode_color;
        p.decode_color = p.map_color_rgb = pdf14_decode_color;
    });
}

// The spot model compresses colours for the bands; its DeviceN parameters
// are the target's.
constexpr pdf14_model_procs_t pdf14_clist_procs_by_model = pdf14_model_procs(
    make_clist_procs(),
    {pdf14_clist_compressed_encode, pdf14_clist_compressed_decode, qx_forward_ret_devn_params});

const qm_memory_struct_type_t st_pdf14_clist_device = {sizeof(pdf14_device),
                                                       "pdf14_clist_device",
                                                       nullptr,
                                                       nullptr,
                                                       qx_device_forward_enum_ptrs,
                                                       qx_device_forward_reloc_ptrs,
                                                       qx_device_finalize,
                                                       nullptr};

constinit const pdf14_model_protos_t pdf14_clist_protos = pdf14_model_protos(
    pdf14_clist_procs_by_model,
    {"pdf14clistgray", "pdf14clistRGB", "pdf14clistcmyk", "pdf14clistcmykspot", "pdf14clistcustom"},
    &st_pdf14_clist_device);

// Puts the device in front of the command-list device cdev, blending in
// the colours of blend_cs (0 gray, 1 RGB, 2 CMYK, 3 CMYK and num_spot_colors
// spots, every component a device can have when negative).
int pdf14_clist_push(qm_memory_t *mem, qm_imager_state *pis, qx_device **pdev, qx_device *cdev,
                     int blend_cs, int num_spot_colors)
{
    // The spots the page meets become this device's separations, sent to
    // the bands at the pop.
    pdf14_device *dev = pdf14_model_device_new(mem, pis, pdf14_clist_protos, blend_cs,
                                               num_spot_colors, cdev, "pdf14_clist_push");
    if (dev == nullptr)
        qm_return_error(qm_error_VMerror);
    dev->pclist_device = cdev;
    dev->blend_params_sent = false;
    dev->clist_open_masks = dev->clist_open_groups = 0;
    dev->trans_group_parent_cmap_procs = nullptr;
    dev->finalize = pdf14_clist_finalize;
    qx_device_set_target(dev, cdev);
    if (pis->icc_manager != nullptr && pis->icc_manager->default_rgb != nullptr)
        pdf14_blend_rgb_over_lab(dev, qmicc_prof(pis->icc_manager->default_rgb));
    qx_device_fill_in_procs(dev);
    dev->is_open = true;
    dev->saved_target_color_info = cdev->color_info;
    dev->saved_target_encode_color = cdev->procs.encode_color;
    dev->saved_target_decode_color = cdev->procs.decode_color;
    dev->saved_target_get_color_mapping_procs = cdev->procs.get_color_mapping_procs;
    dev->saved_target_get_color_comp_index = cdev->procs.get_color_comp_index;
    give_colors_to_clist(dev);
    pis->has_transparency = 1;
    *pdev = dev;
    return 0;
}

int pdf14_clist_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pct,
                                  qm_imager_state *pis, qm_memory_t *mem, qx_device *cdev_arg)
{
    pdf14_device *pdev = p14(dev);
    qx_device *target = pdev->target;
    *pcdev = dev;
    auto pass_on = [&]() {
        qx_device *result = target;
        const int code = target->procs.create_compositor(target, &result, pct, pis, mem, cdev_arg);
        if (code >= 0 && result != target)
            qx_device_set_target(pdev, result);
        return code;
    };
    if (!qm_is_pdf14trans_compositor(pct))
        return pass_on();
    const qm_pdf14trans_params_t &pp = params_of(pct);
    switch (pp.pdf14_op) {
    case PDF14_PUSH_DEVICE:
        return 0;  // already compositing
    case PDF14_POP_DEVICE: {
        free_parent_colors(pdev);
        restore_clist_colors(pdev);
        int code = send_devn_params(pdev);
        if (code >= 0)
            code = pass_on();
        pis->has_transparency = 0;
        pdev->marking_pis = nullptr;
        pdev->pclist_device = nullptr;
        *pcdev = pdev->target;
        return code;
    }
    case PDF14_BEGIN_TRANS_GROUP: {
        if (pdev->clist_open_groups + pdev->clist_open_masks >= PDF14_CLIST_MAX_NESTING)
            qm_return_error(qm_error_VMerror);
        int code = update_params(pdev, pis);
        if (code < 0)
            return code;
        if (pp.Background_components != 0 &&
            pp.Background_components != dev->color_info.num_components)
            qm_return_error(qm_error_rangecheck);
        if ((code = push_parent_color(pdev)) < 0)
            return code;
        // The bands' compositing devices switch as this one does.
        // An ICC group's colours are mapped through its profile here, as
        // the bands' devices blend them.
        qmicc_profile *prof = pp.group_color_type == PDF14_GROUP_ICC ? pp.iccprofile : nullptr;
        if (pdf14_group_switches_colors(pdev, pp.group_color_type, pp.group_color_numcomps)) {
            bool additive = is_additive(pdev);
            code = pdf14_switch_group_colors(pdev, pdev->trans_group_parent_cmap_procs, &additive,
                                             pp.group_color_type, pp.group_color_numcomps, prof);
            if (code > 0)
                give_colors_to_clist(pdev);
        }
        if (code >= 0)
            code = pass_on();
        if (code < 0)
            pop_parent_color(pdev);
        else
            ++pdev->clist_open_groups;
        return code;
    }
    case PDF14_END_TRANS_GROUP: {
        // As the bands' devices would answer: no group is open (a page
        // shown since ended them).
        if (pdev->clist_open_groups <= 0)
            qm_return_error(qm_error_rangecheck);
        const int code = pass_on();
        pop_parent_color(pdev);
        --pdev->clist_open_groups;
        return code;
    }
    case PDF14_BEGIN_TRANS_MASK: {
        if (pdev->clist_open_groups + pdev->clist_open_masks >= PDF14_CLIST_MAX_NESTING)
            qm_return_error(qm_error_VMerror);
        int code = push_parent_color(pdev);
        if (code < 0)
            return code;
        // The mask group's colours, as the bands' devices take them.
        int type = pp.group_color_type, numcomps = pp.group_color_numcomps;
        qmicc_profile *prof = type == PDF14_GROUP_ICC ? pp.iccprofile : nullptr;
        if (pdf14_mask_switches_colors(pdev, &type, &numcomps)) {
            bool additive = is_additive(pdev);
            code = pdf14_switch_group_colors(pdev, pdev->trans_group_parent_cmap_procs, &additive,
                                             type, numcomps, prof);
            if (code > 0)
                give_colors_to_clist(pdev);
        }
        if (code >= 0)
            code = pass_on();
        if (code < 0) {
            pop_parent_color(pdev);
            return code;
        }
        ++pdev->clist_open_masks;
        return code;
    }
    case PDF14_END_TRANS_MASK: {
        if (pdev->clist_open_masks <= 0)
            qm_return_error(qm_error_rangecheck);
        --pdev->clist_open_masks;
        const int code = pass_on();
        pop_parent_color(pdev);
        return code;
    }
    case PDF14_PUSH_SMASK_COLOR:
        return pdf14_increment_smask_color(pis, dev) < 0 ? qm_error_here(qm_error_VMerror) : 0;
    case PDF14_POP_SMASK_COLOR:
        return pdf14_decrement_smask_color(pis, dev);
    default:
        return pass_on();
    }
}

}  // namespace

int c_pdf14trans_clist_write_update(const qm_composite_t *pct, qx_device *cdev, qx_device **pcdev,
                                    qm_imager_state *pis, qm_memory_t *mem)
{
    const qm_pdf14trans_params_t &pp = params_of(pct);
    *pcdev = cdev;
    if (pp.pdf14_op != PDF14_PUSH_DEVICE)
        return 0;
    const int blend_cs = pdf14_determine_default_blend_cs(cdev);
    // CMYK and spots keep the page's colour list in the output device's
    // DeviceN parameters: a target without them is composited over the
    // whole page in front of the command list, the page put onto it at the
    // pop.
    if (blend_cs == 3 && page_devn_params(cdev) == nullptr) {
        const int code = qm_pdf14_device_push(mem, pis, pcdev, cdev, pp.num_spot_colors);
        return code < 0 ? code : 1;
    }
    return pdf14_clist_push(mem, pis, pcdev, cdev, blend_cs, pp.num_spot_colors);
}

void pdf14trans_device_lines(const qm_pdf14trans_params_t &pp, int *ry, int *rheight)
{
    qm_rect dbox;
    qm_bbox_transform(&pp.bbox, &pp.ctm, &dbox);
    const double y0 = std::floor(dbox.p.y), y1 = std::ceil(dbox.q.y);
    const int top = (int)std::clamp(y0, (double)INT_MIN / 2, (double)INT_MAX / 2);
    const int bottom = (int)std::clamp(y1, (double)top, (double)INT_MAX / 2);
    *ry = top;
    *rheight = bottom - top;
}

int c_pdf14trans_get_cropping(const qm_composite_t *pct, int *ry, int *rheight)
{
    const qm_pdf14trans_params_t &pp = params_of(pct);
    switch (pp.pdf14_op) {
    case PDF14_BEGIN_TRANS_GROUP:
        pdf14trans_device_lines(pp, ry, rheight);
        return 1;
    case PDF14_BEGIN_TRANS_MASK:
        // A mask replaces the current one on the whole page, its background
        // outside its box: it goes to every band of the current range.
        *ry = 0;
        *rheight = INT_MAX;
        return 1;
    case PDF14_PUSH_TRANS_STATE:
    case PDF14_POP_TRANS_STATE:
        return 3;
    case PDF14_END_TRANS_GROUP:
    case PDF14_END_TRANS_MASK:
        return 2;
    default:
        // Push and pop of the device, and the blend values: every band, so
        // that each band's state holds the values last sent.
        return 0;
    }
}
