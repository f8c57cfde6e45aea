// Image clues, the thresholded road's device contone cache, colour-key
// scaling, the transfer test and masked fills with pattern colours.
#include "image/image_clues.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "color/color_space.h"
#include "color/icc_cms.h"
#include "color/icc_link.h"
#include "color/transfer.h"
#include "device/clip_device.h"
#include "gfx/clip_accum.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "halftone/pattern_cache.h"

const qm_memory_struct_type_t st_image_color_cache =
    qm_st_simple(sizeof(qx_image_color_cache), "qx_image_color_cache");

// Resets the entries that samples of this depth can select, since samples are widened to 8 bits
// before they index the table. With one 2-bit component, sample 1 becomes 85 and sample 2 becomes
// 170; with 4 bits, sample k becomes 17 * k. The end values 0 and 255 are left alone in both
// cases, and 1-bit images have no other values, so nothing is reset for them.
void image_init_clues(qx_image_enum *penum, int bps, int spp)
{
    qx_image_clue *clues = penum->clues;
    if (clues == nullptr)
        return;
    if (spp == 1 && bps == 2) {
        color_unset(&clues[85].dev_color);
        color_unset(&clues[170].dev_color);
    } else if (spp == 1 && bps == 4) {
        for (int k = 1; k <= 14; ++k)
            color_unset(&clues[17 * k].dev_color);
    } else if (spp == 1 && bps == 1) {
    } else {
        for (int i = 0; i < 256; ++i) {
            color_unset(&clues[i].dev_color);
            clues[i].key = 0;
        }
        // Entry 0 gets a key that differs from 0, so a lookup comparing an all-zero sample with it
        // can't match before a colour has been stored there.
        clues[0].key = 1;
    }
}

// Truncates rather than rounds. With a base of 0 and a decode_factor of 1/510, the value 255 gives
// 0.5 * 255 = 127.5 and returns 127. An unknown decoding gives 0.
byte image_cache_decode(const qx_image_enum *penum, byte bval)
{
    const qx_sample_map &map = penum->map[0];
    float v;
    switch (map.decoding) {
    case sd_none:
        return bval;
    case sd_lookup:
        // The lookup table is indexed by the upper four bits, so 0xA7 reads entry 10.
        v = map.decode_lookup[bval >> 4] * 255;
        break;
    case sd_compute:
        v = ((float)bval * map.decode_factor + qx_decode_base(map)) * 255;
        break;
    default:
        return 0;
    }
    // The clamp has to come before the cast, because converting an out-of-range float to a byte is
    // undefined in C++.
    return v > 255 ? 255 : v < 0 ? 0 : (byte)v;
}

namespace {

// Applies the transfer functions in place to one entry of c bytes; c must not exceed
// QX_DEVICE_COLOR_MAX_COMPONENTS, the size of the local array.
void transfer_bytes(byte *contone, int c, const qm_imager_state *pis, qx_device *dev)
{
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    for (int j = 0; j < c; ++j)
        cv[j] = (qx_color_value)(contone[j] * 257);
    cmap_transfer(cv, pis, dev);
    for (int j = 0; j < c; ++j)
        contone[j] = (byte)(cv[j] >> 8);
}

// Also serves half-built caches, so either array may still be null here. A borrowed palette is
// left alone because it belongs to the colour space.
void free_cache(qx_image_enum *penum, qx_image_color_cache *cache)
{
    qm_memory_t *mem = penum->memory;
    if (cache->free_contone)
        qm_free_object(mem, cache->device_contone, "image_init_color_cache(device_contone)");
    qm_free_object(mem, cache->is_transparent, "image_init_color_cache");
    qm_free_object(mem, cache, "image_init_color_cache");
}

}  // namespace

// Fills one entry per sample value, in the order decode, palette lookup, colour conversion,
// transfer. The cache is attached to penum only once it is complete; on an error
// penum->color_cache keeps its earlier value.
int image_init_color_cache(qx_image_enum *penum, int bps, int)
{
    qmiccmanage_link *link = penum->icc_link;
    if (link == nullptr)
        return qm_throw_imp("image_init_color_cache", __FILE__, __LINE__, 0, -1,
                            "ICC Link not created during image render color");
    const qm_color_space *pcs = penum->pcs;
    const bool indexed = pcs->type->index == qm_color_space_index_Indexed;
    const bool need_decode = penum->icc_setup_need_decode != 0;
    const bool has_transfer = penum->icc_setup_has_transfer != 0;
    // Bytes per source colour: an Indexed image is converted from its base space, so a palette
    // over a four-component space gives s = 4.
    const int s = indexed ? qm_color_space_num_components(pcs->base_space) : 1;
    // Sample bytes already equal device bytes in this case, so success is returned without a cache
    // and color_cache is not set here.
    if (!indexed && link->is_identity && !need_decode && !has_transfer)
        return 0;
    qx_device *dev = penum->dev;
    const int c = dev->color_info.num_components;
    // Depths above 8 share the 256 entries of an 8-bit sample: 4 bits give 16 entries, 12 bits
    // give 256.
    const int n = 1 << std::min(bps, 8);
    qm_memory_t *mem = penum->memory;
    qx_image_color_cache *cache = qm_alloc_struct_t<qx_image_color_cache>(
        mem, &st_image_color_cache, "image_init_color_cache");
    if (cache == nullptr)
        qm_return_error(qm_error_VMerror);
    // Entry k starts at byte k * c, its components side by side.
    cache->device_contone = qm_alloc_bytes(mem, (uint)(c * n), "image_init_color_cache");
    cache->is_transparent = reinterpret_cast<std::uint32_t *>(
        qm_alloc_bytes(mem, (uint)(4 * n), "image_init_color_cache"));
    // Must be set before the failure test below, because free_cache reads it.
    cache->free_contone = true;
    if (cache->device_contone == nullptr || cache->is_transparent == nullptr) {
        free_cache(penum, cache);
        qm_return_error(qm_error_VMerror);
    }
    std::memset(cache->is_transparent, 0, (size_t)4 * n);
    const bool table_palette = indexed && !pcs->params.indexed.use_proc;
    int code = 0;
    // With an identity link the source bytes can be stored as device bytes. A space that is not
    // Indexed gets here only with a decode or a transfer to apply, and its one value is copied to
    // all c components.
    if (link->is_identity) {
        if (need_decode || has_transfer) {
            for (int k = 0; k < n && code >= 0; ++k) {
                const byte src = need_decode ? image_cache_decode(penum, (byte)k) : (byte)k;
                byte *out = cache->device_contone + k * c;
                if (indexed)
                    code = qm_cspace_indexed_lookup_bytes(pcs, (float)src, out);
                else
                    std::memset(out, src, (size_t)c);
                if (has_transfer)
                    transfer_bytes(out, c, penum->pis, dev);
            }
        } else if (table_palette) {
            // The palette itself can serve as the cache, so the buffer just allocated is given
            // back. Clearing free_contone keeps free_cache from freeing the palette, and the
            // colour space must outlive the cache.
            qm_free_object(mem, cache->device_contone, "image_init_color_cache(device_contone)");
            cache->device_contone = const_cast<byte *>(pcs->params.indexed.lookup.table.data);
            cache->free_contone = false;
        } else {
            for (int k = 0; k < n && code >= 0; ++k)
                code = qm_cspace_indexed_lookup_bytes(pcs, (float)k, cache->device_contone + k * c);
        }
    } else {
        byte *src = nullptr;
        bool own_src = true;
        // An undecoded table palette is already a run of s-byte colours and can be converted where
        // it lies; otherwise a temporary list of n colours is built, which own_src marks for
        // freeing.
        if (!need_decode && table_palette) {
            src = const_cast<byte *>(pcs->params.indexed.lookup.table.data);
            own_src = false;
        } else {
            src = qm_alloc_bytes(mem, (uint)(s * n), "image_init_color_cache");
            if (src == nullptr) {
                free_cache(penum, cache);
                qm_return_error(qm_error_VMerror);
            }
            for (int k = 0; k < n && code >= 0; ++k) {
                const byte v = need_decode ? image_cache_decode(penum, (byte)k) : (byte)k;
                if (indexed)
                    code = qm_cspace_indexed_lookup_bytes(pcs, (float)v, src + k * s);
                else
                    src[k] = v;
            }
        }
        if (code >= 0) {
            qmicc_buffer_descriptor in_desc, out_desc;
            // The whole table is converted in one call, as an image of one row and n pixels. For s
            // = 4 and n = 16 the source row is 64 bytes.
            qmicc_init_buffer(&in_desc, s, 1, false, false, false, 0, s * n, 1, n);
            qmicc_init_buffer(&out_desc, c, 1, false, false, false, 0, c * n, 1, n);
            code = qmcms_transform_color_buffer(link->link_handle, &in_desc, &out_desc, src,
                                                cache->device_contone);
        }
        // Transfer functions work on device components, so they have to follow the colour
        // conversion.
        if (code >= 0 && has_transfer)
            for (int k = 0; k < n; ++k)
                transfer_bytes(cache->device_contone + k * c, c, penum->pis, dev);
        if (own_src)
            qm_free_object(mem, src, "image_init_color_cache");
    }
    // Lookup and conversion failures from both branches end here, after the temporary source has
    // been freed.
    if (code < 0) {
        free_cache(penum, cache);
        return code;
    }
    penum->color_cache = cache;
    return 0;
}

// Works in place, so it must run once per component; a second call would scale the pair again. At
// 4 bits the scale is 255 / 15 = 17, so the range 3 to 5 becomes 51 to 85.
void qx_image_scale_mask_colors(qx_image_enum *penum, int component_index)
{
    const uint scale = 255 / ((1u << std::min<int>(penum->bps, 8)) - 1);
    std::uint32_t *values = &penum->mask_color.values[component_index * 2];
    const std::uint32_t lo = scale * values[0], hi = scale * values[1];
    const qx_sample_map &map = penum->map[component_index];
    // Inverted samples need the range mirrored, and mirroring swaps its ends so that the lower
    // bound stays first: 51 to 85 becomes 170 to 204.
    if (map.decoding == sd_none && map.inverted) {
        values[0] = 255 - hi;
        values[1] = 255 - lo;
    } else {
        values[0] = lo;
        values[1] = hi;
    }
}

// Null maps count as identity. The test compares the procedure pointer, so a map with another
// procedure counts as a transfer even if it happens to return its input.
bool qx_has_transfer(const qm_imager_state *pis, int num_comps)
{
    if (pis == nullptr)
        return false;
    for (int k = 0; k < num_comps && k < QX_DEVICE_COLOR_MAX_COMPONENTS; ++k) {
        const qx_transfer_map *m = pis->effective_transfer[k];
        if (m != nullptr && m->proc != qm_identity_transfer)
            return true;
    }
    return false;
}

// Answers false when mem is null or no shading procedures are registered, so such a colour is then
// treated as an ordinary one.
bool qx_dc_is_pattern2_color(const qm_memory_t *mem, const qx_device_color *pdevc)
{
    const qx_shading_dc_procs *procs = mem != nullptr ? qm_lib_service(mem, &qm_lib_ctx::shading_dc)
                                                      : nullptr;
    return procs != nullptr && procs->is_pattern2_color(pdevc);
}

bool qx_dc_is_pattern1_color_clist_based(const qm_memory_t *mem, const qx_device_color *pdevc)
{
    const qx_gstate_halftone_procs *procs =
        mem != nullptr ? qm_lib_service(mem, &qm_lib_ctx::gstate_halftone) : nullptr;
    return procs != nullptr && procs->dc_is_pattern1_color_clist_based != nullptr &&
           procs->dc_is_pattern1_color_clist_based(pdevc);
}

namespace {

// A coloured tile that is a transparency buffer, or an uncoloured one (a
// masked colour, its tile in the mask) painted in its colour.
bool is_transparent_tile_color(const qx_device_color *pdevc)
{
    const qx_color_tile *ptile = qx_dc_is_pattern1_color(pdevc)      ? qx_dc_tile(pdevc)
                                 : pdevc->type == &qx_dc_pure_masked ? qx_dc_mask_tile(pdevc)
                                                                     : nullptr;
    return ptile != nullptr && ptile->ttrans != nullptr;
}

}  // namespace

// Callers must compare *pcdev with dev afterwards: if they differ, the mask went to an accumulator
// and qx_image_fill_masked_end has to follow. On an error *pcdev is still dev, since it is
// switched as the last step.
int qx_image_fill_masked_start(qx_device *dev, const qx_device_color *pdevc,
                               const qx_clip_path *pcpath, qm_memory_t *mem, qx_device **pcdev,
                               bool transparent_tiles)
{
    *pcdev = dev;
    if (!qx_dc_is_pattern2_color(mem, pdevc) && !qx_dc_is_pattern1_color_clist_based(mem, pdevc) &&
        !(transparent_tiles && is_transparent_tile_color(pdevc)))
        return 0;
    // A non-zero answer from the device leaves dev as the drawing target, and the mask is painted
    // on it directly.
    if (dev->procs.pattern_manage(dev, qx_no_bitmap_id, nullptr, 0) != 0)
        return 0;
    qx_device_cpath_accum *adev = qm_alloc_struct_t<qx_device_cpath_accum>(
        mem, &st_device_cpath_accum, "qx_image_fill_masked_start");
    if (adev == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = qx_cpath_accum_begin(adev, mem);
    if (code < 0) {
        qm_free_object(mem, adev, "qx_image_fill_masked_start");
        return code;
    }
    // Accumulation is limited to the clip's outer box or, without a clip, to the device's own
    // clipping box.
    qm_fixed_rect cbox;
    if (pcpath != nullptr)
        qx_cpath_outer_box(pcpath, &cbox);
    else
        dev->procs.get_clipping_box(dev, &cbox);
    qx_cpath_accum_set_cbox(adev, &cbox);
    adev->memory = mem;
    adev->width = dev->width;
    adev->height = dev->height;
    // This retain is balanced by the one with false in qx_image_fill_masked_end, or in
    // qx_image_fill_masked when drawing the mask fails.
    qx_device_retain(adev, true);
    *pcdev = adev;
    return 0;
}

// pcdev must be the accumulator made by the start call, as the cast is unchecked; don't call this
// when start returned dev itself. The accumulator must not be used afterwards.
int qx_image_fill_masked_end(qx_device *pcdev, qx_device *tdev, const qx_device_color *pdevc,
                             const qm_imager_state *pis)
{
    qx_device_cpath_accum *adev = static_cast<qx_device_cpath_accum *>(pcdev);
    qx_clip_path cpath;
    int code = qx_cpath_init_local_shared(&cpath, nullptr, adev->memory);
    if (code >= 0) {
        // Turns the collected rectangles into a clip path, through which the colour is then
        // painted.
        code = qx_cpath_accum_end(adev, &cpath);
        if (code < 0)
            qx_cpath_accum_discard(adev);
        // A shading colour is also cut by its BBox.
        const qx_clip_path *pcpath = &cpath;
        qx_clip_path cpath_bbox;
        bool bbox_made = false;
        const qx_shading_dc_procs *sh = qm_lib_service(adev->memory, &qm_lib_ctx::shading_dc);
        // May point pcpath at cpath_bbox instead of cpath; bbox_made records whether cpath_bbox
        // needs freeing at the end.
        if (code >= 0 && sh != nullptr && sh->is_pattern2_color(pdevc))
            code = sh->clip_with_bbox(pdevc, tdev, &cpath_bbox, &pcpath, &bbox_made);
        // An accumulated box with p.x not below q.x means the mask marked nothing, so both
        // painting branches are skipped and code stays as it was.
        if (code >= 0 && adev->bbox.p.x < adev->bbox.q.x && pis != nullptr &&
            is_transparent_tile_color(pdevc)) {
            // The area's box filled through the accumulated clip: the
            // compositing device puts the tile in one group.
            qx_path box;
            code = qx_path_init_local(&box, adev->memory);
            if (code >= 0) {
                code = qx_path_add_rectangle(&box, int2fixed(adev->bbox.p.x),
                                             int2fixed(adev->bbox.p.y), int2fixed(adev->bbox.q.x),
                                             int2fixed(adev->bbox.q.y));
                const qx_fill_params params{qx_rule_winding_number, {0, 0}, pis->flatness};
                if (code >= 0)
                    code = tdev->procs.fill_path(tdev, pis, &box, &params, pdevc, pcpath);
                qx_path_free(&box, "qx_image_fill_masked_end");
            }
        } else if (code >= 0 && adev->bbox.p.x < adev->bbox.q.x) {
            // The colour fills the whole accumulated box, and the clip device lets through just
            // the parts the mask marked.
            qx_device_clip cdev;
            qx_make_clip_device_on_stack(&cdev, pcpath, tdev);
            code = pdevc->type->fill_rectangle(
                pdevc, adev->bbox.p.x, adev->bbox.p.y, adev->bbox.q.x - adev->bbox.p.x,
                adev->bbox.q.y - adev->bbox.p.y, &cdev, 0xfc, nullptr);
        }
        // Both paths must last until painting is done, because pcpath points at one of them.
        if (bbox_made)
            qx_cpath_free(&cpath_bbox, "qx_default_fill_path(path_bbox)");
        qx_cpath_free(&cpath, "s_image_cleanup");
    } else {
        qx_cpath_accum_discard(adev);
    }
    qx_device_retain(adev, false);
    return code;
}

// Runs start, draw and end for a single mask. It passes neither transparent_tiles nor a state, so
// a colour whose only special trait is a transparency tile is drawn straight on dev.
int qx_image_fill_masked(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int width, int height, const qx_device_color *pdc, int depth,
                         qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    qx_device *cdev = dev;
    int code = qx_image_fill_masked_start(dev, pdc, pcpath, dev->memory, &cdev);
    if (code < 0)
        return code;
    code = cdev->procs.fill_mask(cdev, data, data_x, raster, id, x, y, width, height, pdc, depth,
                                 lop, pcpath);
    // When the device was not switched, fill_mask has already painted the colour and its result is
    // final.
    if (cdev != dev) {
        if (code >= 0) {
            code = qx_image_fill_masked_end(cdev, dev, pdc);
        } else {
            // The accumulation failed: drop it and its rectangles.
            qx_device_cpath_accum *adev = static_cast<qx_device_cpath_accum *>(cdev);
            qx_cpath_accum_discard(adev);
            qx_device_retain(adev, false);
        }
    }
    return code;
}
