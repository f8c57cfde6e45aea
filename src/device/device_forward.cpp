// Forwarding devices and the null devices.
#include <cstring>

#include "base/errors.h"
#include "device/device_forward.h"

// ------------------------------------------------------------ descriptors

qm_ptr_type_t qx_device_forward_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                          enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    // The only pointer reported is index 0, the target. Any other index returns nullptr, which
    // ends the collector's walk over this object.
    if (index != 0)
        return nullptr;
    pep->ptr = qx_device_enum_ptr(((const qx_device_forward *)obj)->target);
    return &ptr_struct_procs;
}
// Counterpart of the enumeration above: after objects have moved, it replaces the target pointer
// with its relocated value. The two must cover the same pointers, because one that is relocated
// but never enumerated, or the reverse, would end up stale.
void qx_device_forward_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_device_forward *fdev = (qx_device_forward *)obj;
    fdev->target = qx_device_reloc_ptr(fdev->target, gcst);
}

const qm_memory_struct_type_t st_device_forward = {sizeof(qx_device_forward),
                                                   "qx_device_forward",
                                                   nullptr,
                                                   nullptr,
                                                   qx_device_forward_enum_ptrs,
                                                   qx_device_forward_reloc_ptrs,
                                                   qx_device_finalize,
                                                   nullptr};
// The null device reuses the forwarding enumerate and relocate procedures because its target sits
// in the qx_device_forward part it is built on. Only the size and the name differ from the
// descriptor above.
const qm_memory_struct_type_t st_device_null = {
    sizeof(qx_device_null),       "qx_device_null",   nullptr, nullptr, qx_device_forward_enum_ptrs,
    qx_device_forward_reloc_ptrs, qx_device_finalize, nullptr};

// The cast is unchecked, so dev must really be a qx_device_forward or a type built on it. The
// result is null when no target has been set, and each caller has to decide what that means before
// going through the target's procs.
static qx_device *target_of(const qx_device *dev)
{
    return ((const qx_device_forward *)dev)->target;
}

// ------------------------------------------------------------- targets

void qx_device_set_target(qx_device_forward *fdev, qx_device *target)
{
    // With a null target this whole block is skipped, so the device keeps the finalizer and colour
    // profile it already has while its old target is released below.
    if (target != nullptr) {
        // A finalizer that is already installed is left alone. A device with its own finalizer
        // therefore has to release the target itself, for instance by calling
        // qx_device_forward_finalize.
        if (fdev->finalize == nullptr)
            fdev->finalize = qx_device_forward_finalize;
        if (target->device_icc_profile != nullptr &&
            target->device_icc_profile != fdev->device_icc_profile) {
            // The new profile is counted before the old one is released, and the pointer is
            // replaced last. The inequality test above keeps the count unchanged when both devices
            // already share one profile.
            rc_increment(target->device_icc_profile);
            if (fdev->device_icc_profile != nullptr)
                rc_decrement(fdev->device_icc_profile, "qx_device_set_target");
            fdev->device_icc_profile = target->device_icc_profile;
        }
    }
    // Setting the same target again changes no counts. Otherwise each successful set adds one
    // reference, which the next set or the finalizer gives back.
    if (target != fdev->target) {
        // The new target is counted before the old one is released because the old one may hold
        // the only other reference to it. Take a chain from this device to A to B, being
        // retargeted to B: B goes from 1 to 2, then A drops to 0 and its finalizer takes B back to
        // 1. In the opposite order B would be freed while still needed.
        rc_increment(target);
        qx_device *old = fdev->target;
        // The field is switched before the old target is released, so anything that runs during
        // the release already sees the new target.
        fdev->target = target;
        rc_decrement(old, "qx_device_set_target");
    }
}

// Gives back the reference taken by qx_device_set_target. The field is cleared before the release,
// so a second call finds no target and cannot drop the same reference twice.
void qx_device_forward_finalize(qx_device *dev)
{
    qx_device_forward *fdev = (qx_device_forward *)dev;
    qx_device *target = fdev->target;
    fdev->target = nullptr;
    rc_decrement(target, "qx_device_forward_finalize");
}

// Completes the procedure table of a forwarding device. There are also forwarders for
// close_device, fill_rectangle, tile_rectangle, copy_mono, copy_color, copy_alpha and
// strip_tile_rectangle, but they are not installed here. A device that wants those operations
// passed on has to put them in its table itself.
void qx_device_forward_fill_in_procs(qx_device_forward *dev)
{
    qx_device_set_procs(dev);
    fill_dev_proc(dev, get_initial_matrix, qx_forward_get_initial_matrix);
    fill_dev_proc(dev, sync_output, qx_forward_sync_output);
    fill_dev_proc(dev, output_page, qx_forward_output_page);
    fill_dev_proc(dev, map_rgb_color, qx_forward_map_rgb_color);
    fill_dev_proc(dev, map_color_rgb, qx_forward_map_color_rgb);
    fill_dev_proc(dev, get_bits, qx_forward_get_bits);
    fill_dev_proc(dev, get_params, qx_forward_get_params);
    fill_dev_proc(dev, put_params, qx_forward_put_params);
    fill_dev_proc(dev, map_cmyk_color, qx_forward_map_cmyk_color);
    fill_dev_proc(dev, get_xfont_procs, qx_forward_get_xfont_procs);
    fill_dev_proc(dev, get_xfont_device, qx_forward_get_xfont_device);
    fill_dev_proc(dev, map_rgb_alpha_color, qx_forward_map_rgb_alpha_color);
    fill_dev_proc(dev, get_page_device, qx_forward_get_page_device);
    fill_dev_proc(dev, get_band, qx_forward_get_band);
    fill_dev_proc(dev, copy_rop, qx_forward_copy_rop);
    fill_dev_proc(dev, fill_path, qx_forward_fill_path);
    fill_dev_proc(dev, stroke_path, qx_forward_stroke_path);
    fill_dev_proc(dev, fill_mask, qx_forward_fill_mask);
    fill_dev_proc(dev, fill_trapezoid, qx_forward_fill_trapezoid);
    fill_dev_proc(dev, fill_parallelogram, qx_forward_fill_parallelogram);
    fill_dev_proc(dev, fill_triangle, qx_forward_fill_triangle);
    fill_dev_proc(dev, draw_thin_line, qx_forward_draw_thin_line);
    fill_dev_proc(dev, begin_image, qx_forward_begin_image);
    fill_dev_proc(dev, strip_copy_rop, qx_forward_strip_copy_rop);
    fill_dev_proc(dev, get_clipping_box, qx_forward_get_clipping_box);
    fill_dev_proc(dev, begin_typed_image, qx_forward_begin_typed_image);
    fill_dev_proc(dev, get_bits_rectangle, qx_forward_get_bits_rectangle);
    fill_dev_proc(dev, map_color_rgb_alpha, qx_forward_map_color_rgb_alpha);
    fill_dev_proc(dev, get_hardware_params, qx_forward_get_hardware_params);
    fill_dev_proc(dev, text_begin, qx_forward_text_begin);
    fill_dev_proc(dev, get_color_mapping_procs, qx_forward_get_color_mapping_procs);
    fill_dev_proc(dev, get_color_comp_index, qx_forward_get_color_comp_index);
    fill_dev_proc(dev, encode_color, qx_forward_encode_color);
    fill_dev_proc(dev, decode_color, qx_forward_decode_color);
    fill_dev_proc(dev, pattern_manage, qx_forward_pattern_manage);
    fill_dev_proc(dev, fill_rectangle_hl_color, qx_forward_fill_rectangle_hl_color);
    fill_dev_proc(dev, include_color_space, qx_forward_include_color_space);
    fill_dev_proc(dev, fill_linear_color_scanline, qx_forward_fill_linear_color_scanline);
    fill_dev_proc(dev, fill_linear_color_trapezoid, qx_forward_fill_linear_color_trapezoid);
    fill_dev_proc(dev, fill_linear_color_triangle, qx_forward_fill_linear_color_triangle);
    fill_dev_proc(dev, update_spot_equivalent_colors, qx_forward_update_spot_equivalent_colors);
    fill_dev_proc(dev, ret_devn_params, qx_forward_ret_devn_params);
    fill_dev_proc(dev, fillpage, qx_forward_fillpage);
    // Compositor creation is the one slot in this list that does not go to the target.
    fill_dev_proc(dev, create_compositor, qx_no_create_compositor);
    // This has to come last. It completes the slots that are still empty with general defaults,
    // and run earlier it would claim slots meant for the forwarders above.
    qx_device_fill_in_procs(dev);
}

// Uses set_dev_proc, so whatever the colour slots held before is replaced. The slots belong
// together: a colour index encoded by the target can only be decoded by the target, so switching
// just some of them would mix two encodings. map_color_rgb_alpha is not among them and keeps its
// current procedure.
void qx_device_forward_color_procs(qx_device_forward *dev)
{
    set_dev_proc(dev, map_rgb_color, qx_forward_map_rgb_color);
    set_dev_proc(dev, map_color_rgb, qx_forward_map_color_rgb);
    set_dev_proc(dev, map_cmyk_color, qx_forward_map_cmyk_color);
    set_dev_proc(dev, map_rgb_alpha_color, qx_forward_map_rgb_alpha_color);
    set_dev_proc(dev, get_color_mapping_procs, qx_forward_get_color_mapping_procs);
    set_dev_proc(dev, get_color_comp_index, qx_forward_get_color_comp_index);
    set_dev_proc(dev, encode_color, qx_forward_encode_color);
    set_dev_proc(dev, decode_color, qx_forward_decode_color);
}

// ------------------------------------------------- forwarding procedures

void qx_forward_get_initial_matrix(qx_device *dev, qm_matrix *pmat)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        qx_default_get_initial_matrix(dev, pmat);
    else
        tdev->procs.get_initial_matrix(tdev, pmat);
}

// Differs from qx_forward_get_initial_matrix only when there is no target, where the upright
// default is used. The "null" prototype installs this variant and "nullpage" the other one.
void qx_forward_upright_get_initial_matrix(qx_device *dev, qm_matrix *pmat)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        qx_upright_get_initial_matrix(dev, pmat);
    else
        tdev->procs.get_initial_matrix(tdev, pmat);
}

// Without a target there is nothing to flush, so the call succeeds.
int qx_forward_sync_output(qx_device *dev)
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? 0 : tdev->procs.sync_output(tdev);
}

int qx_forward_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_output_page(dev, num_copies, flush);
    int code = tdev->procs.output_page(tdev, num_copies, flush);
    // The target does the counting, and its page count is copied back so that both devices agree.
    // After an error the count in dev stays as it was.
    if (code >= 0)
        dev->PageCount = tdev->PageCount;
    return code;
}

int qx_forward_close_device(qx_device *dev)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return 0;
    // An empty close_device slot in the target counts as a successful close. The target is then
    // marked closed whatever code came back, while the is_open flag of dev itself is not touched
    // here.
    int code = tdev->procs.close_device ? tdev->procs.close_device(tdev) : 0;
    tdev->is_open = false;
    return code;
}

qx_color_index qx_forward_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    qx_device *tdev = target_of(dev);
    // Without a target no encoding is known, so the caller gets qx_no_color_index and must not
    // draw with it as if it were a real colour.
    return tdev == nullptr ? qx_no_color_index : tdev->procs.map_rgb_color(tdev, cv);
}

int qx_forward_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? qx_default_w_b_map_color_rgb(dev, color, rgb)
                           : tdev->procs.map_color_rgb(tdev, color, rgb);
}

// Painting rectangles has no fallback: without a target the call fails with qm_error_Fatal.
// qx_forward_copy_mono, qx_forward_copy_color and qx_forward_copy_alpha follow the same rule,
// whereas the tiling procedures fall back to a default that runs on dev.
int qx_forward_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        qm_return_error(qm_error_Fatal);
    // Coordinates are handed on unchanged, here and in the other drawing forwarders, so dev and
    // its target must share one coordinate space. A device that shifts, scales or clips needs its
    // own procedure in the slot.
    return tdev->procs.fill_rectangle(tdev, x, y, w, h, color);
}

int qx_forward_tile_rectangle(qx_device *dev, const qm_tile_bitmap *tile, int x, int y, int w,
                              int h, qx_color_index color0, qx_color_index color1, int phase_x,
                              int phase_y)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_tile_rectangle(dev, tile, x, y, w, h, color0, color1, phase_x, phase_y);
    return tdev->procs.tile_rectangle(tdev, tile, x, y, w, h, color0, color1, phase_x, phase_y);
}

int qx_forward_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        qm_return_error(qm_error_Fatal);
    return tdev->procs.copy_mono(tdev, data, data_x, raster, id, x, y, w, h, zero, one);
}

int qx_forward_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                          int x, int y, int w, int h)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        qm_return_error(qm_error_Fatal);
    return tdev->procs.copy_color(tdev, data, data_x, raster, id, x, y, w, h);
}

int qx_forward_get_bits(qx_device *dev, int y, byte *data, byte **actual_data)
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? qx_default_get_bits(dev, y, data, actual_data)
                           : tdev->procs.get_bits(tdev, y, data, actual_data);
}

// The list is filled by the target alone. A forwarding device with parameters of its own has to
// wrap this call and add them.
int qx_forward_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? qx_default_get_params(dev, plist)
                           : tdev->procs.get_params(tdev, plist);
}

// Hands the parameters to the target and turns a target that closed itself into a return of 1. For
// example, an open target that takes a new setting, closes and returns 0 yields 1 here, while one
// that was closed all along yields 0. A positive code from the target is passed on as it is.
int qx_forward_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_put_params(dev, plist);
    // Has to be read before the call, since put_params may close the target and the earlier state
    // could not be recovered afterwards.
    const bool was_open = tdev->is_open;
    int code = tdev->procs.put_params(tdev, plist);
    if (code == 0) {
        if (tdev->is_open) {
            // Colours cached in dev were computed through the target, whose colour setup may just
            // have changed, so they have to be dropped. The same is done on the other successful
            // paths below, but not after an error.
            qx_device_decache_colors(dev);
            return 0;
        }
        code = was_open ? 1 : 0;
    }
    if (code >= 0)
        qx_device_decache_colors(dev);
    return code;
}

qx_color_index qx_forward_map_cmyk_color(qx_device *dev, const qx_color_value cv[])
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? qx_default_map_cmyk_color(dev, cv)
                           : tdev->procs.map_cmyk_color(tdev, cv);
}

const qx_xfont_procs *qx_forward_get_xfont_procs(qx_device *dev)
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? nullptr : tdev->procs.get_xfont_procs(tdev);
}

qx_device *qx_forward_get_xfont_device(qx_device *dev)
{
    qx_device *tdev = target_of(dev);
    // Without a target the device names itself, so the caller gets a usable device and not null.
    return tdev == nullptr ? dev : tdev->procs.get_xfont_device(tdev);
}

qx_color_index qx_forward_map_rgb_alpha_color(qx_device *dev, qx_color_value r, qx_color_value g,
                                              qx_color_value b, qx_color_value alpha)
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? qx_default_map_rgb_alpha_color(dev, r, g, b, alpha)
                           : tdev->procs.map_rgb_alpha_color(tdev, r, g, b, alpha);
}

// The answer is the target's page device, not dev. Null comes back both when there is no target
// and when the target leaves the slot empty.
qx_device *qx_forward_get_page_device(qx_device *dev)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return nullptr;
    return tdev->procs.get_page_device ? tdev->procs.get_page_device(tdev) : nullptr;
}

int qx_forward_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                          int x, int y, int w, int h, qx_color_index color, int depth)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        qm_return_error(qm_error_Fatal);
    return tdev->procs.copy_alpha(tdev, data, data_x, raster, id, x, y, w, h, color, depth);
}

int qx_forward_get_band(qx_device *dev, int y, int *band_start)
{
    qx_device *tdev = target_of(dev);
    // With no target the result is 0 and *band_start is not written, so callers must not read it
    // in that case.
    return tdev == nullptr ? 0 : tdev->procs.get_band(tdev, y, band_start);
}

int qx_forward_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                        qx_bitmap_id id, const qx_color_index *scolors,
                        const qm_tile_bitmap *texture, const qx_color_index *tcolors, int x, int y,
                        int width, int height, int phase_x, int phase_y, qm_logical_op_t lop)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_copy_rop(dev, sdata, sourcex, sraster, id, scolors, texture, tcolors, x,
                                   y, width, height, phase_x, phase_y, lop);
    return tdev->procs.copy_rop(tdev, sdata, sourcex, sraster, id, scolors, texture, tcolors, x, y,
                                width, height, phase_x, phase_y, lop);
}

// The whole path goes to the target, which breaks it down with its own procedures. The
// fill_rectangle of dev is therefore never consulted, and a device that has to see or alter every
// painted piece cannot leave this forwarder, or the similar ones for strokes, masks and
// trapezoids, in its table. Without a target the default runs on dev and the work stays there.
int qx_forward_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                         const qx_fill_params *params, const qx_device_color *pdcolor,
                         const qx_clip_path *pcpath)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
    return tdev->procs.fill_path(tdev, pis, ppath, params, pdcolor, pcpath);
}

int qx_forward_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                           const qx_stroke_params *params, const qx_device_color *pdcolor,
                           const qx_clip_path *pcpath)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    return tdev->procs.stroke_path(tdev, pis, ppath, params, pdcolor, pcpath);
}

int qx_forward_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                         qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                    pcpath);
    return tdev->procs.fill_mask(tdev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                 pcpath);
}

int qx_forward_fill_trapezoid(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                              fixed ybot, fixed ytop, bool swap_axes,
                              const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_fill_trapezoid(dev, left, right, ybot, ytop, swap_axes, pdcolor, lop);
    return tdev->procs.fill_trapezoid(tdev, left, right, ybot, ytop, swap_axes, pdcolor, lop);
}

int qx_forward_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                                  fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_fill_parallelogram(dev, px, py, ax, ay, bx, by, pdcolor, lop);
    return tdev->procs.fill_parallelogram(tdev, px, py, ax, ay, bx, by, pdcolor, lop);
}

int qx_forward_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                             fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_fill_triangle(dev, px, py, ax, ay, bx, by, pdcolor, lop);
    return tdev->procs.fill_triangle(tdev, px, py, ax, ay, bx, by, pdcolor, lop);
}

int qx_forward_draw_thin_line(qx_device *dev, fixed fx0, fixed fy0, fixed fx1, fixed fy1,
                              const qx_device_color *pdcolor, qm_logical_op_t lop, fixed adjustx,
                              fixed adjusty)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_draw_thin_line(dev, fx0, fy0, fx1, fy1, pdcolor, lop, adjustx, adjusty);
    return tdev->procs.draw_thin_line(tdev, fx0, fy0, fx1, fy1, pdcolor, lop, adjustx, adjusty);
}

// The image enumerator stored in *pinfo is created by the target for the target, so the image data
// that follows does not pass through dev. qx_forward_begin_typed_image works the same way.
int qx_forward_begin_image(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pim,
                           qm_image_format_t format, const qm_int_rect *prect,
                           const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                           qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_begin_image(dev, pis, pim, format, prect, pdcolor, pcpath, memory, pinfo);
    return tdev->procs.begin_image(tdev, pis, pim, format, prect, pdcolor, pcpath, memory, pinfo);
}

int qx_forward_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y,
                                    int w, int h, qx_color_index color0, qx_color_index color1,
                                    int phase_x, int phase_y)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_strip_tile_rectangle(dev, tiles, x, y, w, h, color0, color1, phase_x,
                                               phase_y);
    return tdev->procs.strip_tile_rectangle(tdev, tiles, x, y, w, h, color0, color1, phase_x,
                                            phase_y);
}

int qx_forward_strip_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                              qx_bitmap_id id, const qx_color_index *scolors,
                              const qx_strip_bitmap *textures, const qx_color_index *tcolors, int x,
                              int y, int width, int height, int phase_x, int phase_y,
                              qm_logical_op_t lop)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_strip_copy_rop(dev, sdata, sourcex, sraster, id, scolors, textures,
                                         tcolors, x, y, width, height, phase_x, phase_y, lop);
    return tdev->procs.strip_copy_rop(tdev, sdata, sourcex, sraster, id, scolors, textures, tcolors,
                                      x, y, width, height, phase_x, phase_y, lop);
}

// The box reported is the target's own. A forwarding device that clips to a smaller area needs its
// own procedure here.
void qx_forward_get_clipping_box(qx_device *dev, qm_fixed_rect *pbox)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        qx_default_get_clipping_box(dev, pbox);
    else
        tdev->procs.get_clipping_box(tdev, pbox);
}

int qx_forward_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                                 const qm_image_common_t *pim, const qm_int_rect *prect,
                                 const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                                 qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_begin_typed_image(dev, pis, pmat, pim, prect, pdcolor, pcpath, memory,
                                            pinfo);
    return tdev->procs.begin_typed_image(tdev, pis, pmat, pim, prect, pdcolor, pcpath, memory,
                                         pinfo);
}

int qx_forward_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect,
                                  qx_get_bits_params *params, qm_int_rect **unread)
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? qx_default_get_bits_rectangle(dev, prect, params, unread)
                           : tdev->procs.get_bits_rectangle(tdev, prect, params, unread);
}

int qx_forward_map_color_rgb_alpha(qx_device *dev, qx_color_index color, qx_color_value rgba[4])
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? qx_default_map_color_rgb_alpha(dev, color, rgba)
                           : tdev->procs.map_color_rgb_alpha(tdev, color, rgba);
}

int qx_forward_get_hardware_params(qx_device *dev, qm_param_list *plist)
{
    qx_device *tdev = target_of(dev);
    // With no target this reports success and leaves plist untouched.
    return tdev == nullptr ? 0 : tdev->procs.get_hardware_params(tdev, plist);
}

// Text is handled by the target from here on, because the enumerator returned in *ppenum comes
// from it. Without a target the default builds one for dev.
int qx_forward_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                          qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                          const qx_clip_path *pcpath, qm_memory_t *memory, qm_text_enum_t **ppenum)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_text_begin(dev, pis, text, font, path, pdcolor, pcpath, memory, ppenum);
    return tdev->procs.text_begin(tdev, pis, text, font, path, pdcolor, pcpath, memory, ppenum);
}

// Returns the forwarding table and not the target's own table. Callers will pass dev to the
// mapping functions, and the target's functions would then receive a device that is not theirs;
// the fwd_map functions swap in the target first. Without a target, or when the target has an
// empty slot, the DevGray table is used.
const qx_cm_map_procs *qx_forward_get_color_mapping_procs(const qx_device *dev)
{
    const qx_device *tdev = target_of(dev);
    if (tdev != nullptr && tdev->procs.get_color_mapping_procs != nullptr)
        return &FwdDevice_cm_map_procs;
    return qx_default_DevGray_get_color_mapping_procs(dev);
}

int qx_forward_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                    int component_type)
{
    qx_device *tdev = target_of(dev);
    // Component names have no meaning without a target, so the lookup goes to the error version.
    if (tdev == nullptr)
        return qx_error_get_color_comp_index(dev, pname, name_size, component_type);
    return tdev->procs.get_color_comp_index(tdev, pname, name_size, component_type);
}

qx_color_index qx_forward_encode_color(qx_device *dev, const qx_color_value colors[])
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? qx_no_color_index : tdev->procs.encode_color(tdev, colors);
}

int qx_forward_decode_color(qx_device *dev, qx_color_index cindex, qx_color_value colors[])
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr) {
        // The full maximum number of components is cleared, since nothing says how many the caller
        // expects. The colors array must therefore have room for QX_DEVICE_COLOR_MAX_COMPONENTS
        // entries, even for a gray device.
        std::memset(colors, 0, sizeof(qx_color_value) * QX_DEVICE_COLOR_MAX_COMPONENTS);
        return 0;
    }
    tdev->procs.decode_color(tdev, cindex, colors);
    return 0;
}

int qx_forward_pattern_manage(qx_device *dev, qx_bitmap_id id, qm_pattern_instance_t *pinst,
                              int function)
{
    qx_device *tdev = target_of(dev);
    // Answers for dev, not for the target. When dev fills paths with the default, paths are broken
    // down on dev and never reach the target's fill_path, so the target's ability to handle a clip
    // path does not matter and the answer is 0. When the slot holds qx_forward_fill_path the test
    // fails and the target is asked.
    if (function == QX_PATTERN_MANAGE_HANDLES_CLIP_PATH && tdev != nullptr &&
        dev->procs.fill_path == qx_default_fill_path)
        return 0;
    if (tdev == nullptr)
        return qx_default_pattern_manage(dev, id, pinst, function);
    return tdev->procs.pattern_manage(tdev, id, pinst, function);
}

int qx_forward_fill_rectangle_hl_color(qx_device *dev, const qm_fixed_rect *rect,
                                       const qm_imager_state *pis, const qx_device_color *pdcolor,
                                       const qx_clip_path *)
{
    qx_device *tdev = target_of(dev);
    // The error here is a rangecheck, unlike the qm_error_Fatal of the plain rectangle and copy
    // procedures, so a caller can tell the two apart.
    if (tdev == nullptr)
        qm_return_error(qm_error_rangecheck);
    // The clip path argument is not passed on: the target gets nullptr and fills the whole
    // rectangle.
    return tdev->procs.fill_rectangle_hl_color(tdev, rect, pis, pdcolor, nullptr);
}

int qx_forward_include_color_space(qx_device *dev, qm_color_space *cspace, const byte *res_name,
                                   int name_length)
{
    qx_device *tdev = target_of(dev);
    // With nothing to include the colour space in, the call simply succeeds.
    return tdev == nullptr ? 0
                           : tdev->procs.include_color_space(tdev, cspace, res_name, name_length);
}

// The three linear colour forwarders pass the colour and position pointers on as they are, with no
// conversion to another colour model. Dev and target must therefore agree on the number and
// meaning of the components.
int qx_forward_fill_linear_color_scanline(qx_device *dev, const qm_fill_attributes *fa, int x,
                                          int y, int w, const frac31 *c, const std::int32_t *f,
                                          const std::int32_t *num, std::int32_t den)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_fill_linear_color_scanline(dev, fa, x, y, w, c, f, num, den);
    return tdev->procs.fill_linear_color_scanline(tdev, fa, x, y, w, c, f, num, den);
}

int qx_forward_fill_linear_color_trapezoid(qx_device *dev, const qm_fill_attributes *fa,
                                           const qm_fixed_point *p0, const qm_fixed_point *p1,
                                           const qm_fixed_point *p2, const qm_fixed_point *p3,
                                           const frac31 *c0, const frac31 *c1, const frac31 *c2,
                                           const frac31 *c3)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_fill_linear_color_trapezoid(dev, fa, p0, p1, p2, p3, c0, c1, c2, c3);
    return tdev->procs.fill_linear_color_trapezoid(tdev, fa, p0, p1, p2, p3, c0, c1, c2, c3);
}

int qx_forward_fill_linear_color_triangle(qx_device *dev, const qm_fill_attributes *fa,
                                          const qm_fixed_point *p0, const qm_fixed_point *p1,
                                          const qm_fixed_point *p2, const frac31 *c0,
                                          const frac31 *c1, const frac31 *c2)
{
    qx_device *tdev = target_of(dev);
    if (tdev == nullptr)
        return qx_default_fill_linear_color_triangle(dev, fa, p0, p1, p2, c0, c1, c2);
    return tdev->procs.fill_linear_color_triangle(tdev, fa, p0, p1, p2, c0, c1, c2);
}

int qx_forward_update_spot_equivalent_colors(qx_device *dev, const qm_state *pgs)
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? 0 : tdev->procs.update_spot_equivalent_colors(tdev, pgs);
}

qx_devn_params *qx_forward_ret_devn_params(qx_device *dev)
{
    qx_device *tdev = target_of(dev);
    // The result belongs to the target. Null means either that there is no target or that the
    // target itself returned null, so callers have to test it.
    return tdev == nullptr ? nullptr : tdev->procs.ret_devn_params(tdev);
}

int qx_forward_fillpage(qx_device *dev, qm_imager_state *pis, qx_device_color *pdevc)
{
    qx_device *tdev = target_of(dev);
    return tdev == nullptr ? qx_default_fillpage(dev, pis, pdevc)
                           : tdev->procs.fillpage(tdev, pis, pdevc);
}

// ------------------------------------------- forwarding colour-model map

void fwd_map_gray_cs(qx_device *dev, frac gray, frac out[])
{
    qx_device *tdev = target_of(dev);
    const qx_cm_map_procs *procs = tdev && tdev->procs.get_color_mapping_procs
                                       ? tdev->procs.get_color_mapping_procs(tdev)
                                       : nullptr;
    if (procs && procs->map_gray)
        procs->map_gray(tdev, gray, out);
    else
        gray_cs_to_gray_cm(tdev, gray, out);
}

// Same lookup as for gray, with the imager state handed through because the RGB mapping takes it.
// The fallback assumes an RGB model.
void fwd_map_rgb_cs(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b, frac out[])
{
    qx_device *tdev = target_of(dev);
    const qx_cm_map_procs *procs = tdev && tdev->procs.get_color_mapping_procs
                                       ? tdev->procs.get_color_mapping_procs(tdev)
                                       : nullptr;
    if (procs && procs->map_rgb)
        procs->map_rgb(tdev, pis, r, g, b, out);
    else
        rgb_cs_to_rgb_cm(tdev, pis, r, g, b, out);
}

void fwd_map_cmyk_cs(qx_device *dev, frac c, frac m, frac y, frac k, frac out[])
{
    qx_device *tdev = target_of(dev);
    const qx_cm_map_procs *procs = tdev && tdev->procs.get_color_mapping_procs
                                       ? tdev->procs.get_color_mapping_procs(tdev)
                                       : nullptr;
    if (procs && procs->map_cmyk)
        procs->map_cmyk(tdev, c, m, y, k, out);
    else
        cmyk_cs_to_cmyk_cm(tdev, c, m, y, k, out);
}

// The entries are positional: gray, RGB, CMYK. The address also matters, since
// fwd_uses_fwd_cmap_procs recognises forwarding devices by comparing against this one object, so a
// copy of the table would not be recognised.
const qx_cm_map_procs FwdDevice_cm_map_procs = {fwd_map_gray_cs, fwd_map_rgb_cs, fwd_map_cmyk_cs};

// Tests what the device answers now, not which procedure is in its slot. A forwarding device
// without a target answers with the DevGray table and so yields false, as does an empty slot.
bool fwd_uses_fwd_cmap_procs(const qx_device *dev)
{
    return dev->procs.get_color_mapping_procs != nullptr &&
           dev->procs.get_color_mapping_procs(dev) == &FwdDevice_cm_map_procs;
}

const qx_cm_map_procs *fwd_get_target_cmap_procs(const qx_device *dev)
{
    const qx_device *tdev = target_of(dev);
    // Walks down a chain of forwarding devices to the first one with a table of its own. With dev
    // forwarding to A and A to printer P, A reports the forwarding table, so the walk moves on to
    // P and returns P's table. The cast inside target_of is valid here because only a device that
    // answers with the forwarding table is followed. The chain must not loop back on itself.
    while (tdev != nullptr && fwd_uses_fwd_cmap_procs(tdev))
        tdev = target_of(tdev);
    if (tdev == nullptr)
        return nullptr;
    return tdev->procs.get_color_mapping_procs(tdev);
}

// --------------------------------------------------------- the null device

static int null_fill_rectangle(qx_device *, int, int, int, int, qx_color_index) { return 0; }
// The null drawing procedures ignore their arguments and return 0, so callers carry on as if the
// marks had been made. None of them looks at the target, which is why a null device can take its
// colours from a real device without painting on it.
static int null_copy_mono(qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int, int,
                          qx_color_index, qx_color_index)
{
    return 0;
}
static int null_copy_color(qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int, int)
{
    return 0;
}
static int null_copy_alpha(qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int, int,
                           qx_color_index, int)
{
    return 0;
}
static int null_copy_rop(qx_device *, const byte *, int, uint, qx_bitmap_id, const qx_color_index *,
                         const qm_tile_bitmap *, const qx_color_index *, int, int, int, int, int,
                         int, qm_logical_op_t)
{
    return 0;
}
// Also serves as the mark of a null device: qm_is_null_device compares the fill_path slot with
// this function. A null device whose fill_path is replaced is no longer recognised.
static int null_fill_path(qx_device *, const qm_imager_state *, qx_path *, const qx_fill_params *,
                          const qx_device_color *, const qx_clip_path *)
{
    return 0;
}
static int null_stroke_path(qx_device *, const qm_imager_state *, qx_path *,
                            const qx_stroke_params *, const qx_device_color *, const qx_clip_path *)
{
    return 0;
}
static int null_fill_trapezoid(qx_device *, const qm_fixed_edge *, const qm_fixed_edge *, fixed,
                               fixed, bool, const qx_device_color *, qm_logical_op_t)
{
    return 0;
}
static int null_fill_parallelogram(qx_device *, fixed, fixed, fixed, fixed, fixed, fixed,
                                   const qx_device_color *, qm_logical_op_t)
{
    return 0;
}
static int null_draw_thin_line(qx_device *, fixed, fixed, fixed, fixed, const qx_device_color *,
                               qm_logical_op_t, fixed, fixed)
{
    return 0;
}
static int null_strip_copy_rop(qx_device *, const byte *, int, uint, qx_bitmap_id,
                               const qx_color_index *, const qx_strip_bitmap *,
                               const qx_color_index *, int, int, int, int, int, int,
                               qm_logical_op_t)
{
    return 0;
}

// Only the lowest bit of the index counts and only colors[0] is written. Index 0 gives 0 and index
// 1 gives qx_max_color_value; 3 gives the same as 1. It suits the one-component gray prototype and
// is replaced when the device is given a target.
int null_decode_color(qx_device *, qx_color_index cindex, qx_color_value colors[])
{
    colors[0] = (cindex & 1) ? qx_max_color_value : 0;
    return 0;
}

int null_put_params(qx_device *dev, qm_param_list *plist)
{
    // Copied before the call because qx_forward_put_params may change the values, for instance
    // when there is no target and the default works on dev itself.
    const qx_device_anti_alias_info kept = dev->color_info.anti_alias;
    int code = qx_forward_put_params(dev, plist);
    // The "null" device is not its own page device and keeps no size.
    if (code >= 0 && dev->procs.get_page_device(dev) != dev) {
        dev->width = 0;
        dev->height = 0;
    }
    // The alpha bits asked for are kept as given (a one-bit device would
    // lower them to 1): nothing is drawn, and text widths do not depend on
    // them.
    if (code >= 0) {
        // The old values go back first, and then each setting is replaced only if the list holds
        // it with a value of 1, 2 or 4. For example, TextAlphaBits of 4 is stored, while 3, or no
        // entry at all, leaves the earlier text_bits in place. Neither case changes the returned
        // code.
        dev->color_info.anti_alias = kept;
        int bits = 0;
        if (param_read_int(plist, "TextAlphaBits", &bits) == 0 &&
            (bits == 1 || bits == 2 || bits == 4))
            dev->color_info.anti_alias.text_bits = bits;
        if (param_read_int(plist, "GraphicsAlphaBits", &bits) == 0 &&
            (bits == 1 || bits == 2 || bits == 4))
            dev->color_info.anti_alias.graphics_bits = bits;
    }
    return code;
}

// Builds the common part of both prototypes at compile time. They differ only in name, size and
// the two procedures passed in; size serves as both width and height.
static constexpr qx_device_null make_null_prototype(const char *name, int size,
                                                    qx_proc_get_initial_matrix *initial_matrix,
                                                    qx_proc_get_page_device *page_device)
{
    // Value initialisation leaves the target and every procedure slot null, so a slot not assigned
    // below stays empty until qx_device_fill_in_procs completes it.
    qx_device_null d{};
    // Only the qx_device part is assigned, which keeps the null target. The size given is that of
    // the complete qx_device_null, so that the whole object is covered when the prototype is
    // copied. This assignment replaces the base part as a whole, so the flags and procedures have
    // to be set after it.
    static_cast<qx_device &>(d) = qx_device_std_body(
        sizeof(qx_device_null), nullptr, name, size, size, 72.0f, 72.0f,
        qx_dci_values(1, 1, 1, 0, 2, 1, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray"));
    d.is_open = true;
    d.NumCopies = 1;
    qx_device_procs &p = d.procs;
    p.open_device = qx_default_open_device;
    p.get_initial_matrix = initial_matrix;
    // Sync, page output and close use the defaults and not the forwarders, so using or closing a
    // null device does not emit a page on the target or close it.
    p.sync_output = qx_default_sync_output;
    p.output_page = qx_default_output_page;
    p.close_device = qx_default_close_device;
    // Forwarders are used only for questions and settings such as colours, parameters, fonts and
    // bands. No slot that paints may be given a forwarder, or the null device would start marking
    // its target.
    p.map_rgb_color = qx_forward_map_rgb_color;
    p.map_color_rgb = qx_forward_map_color_rgb;
    p.fill_rectangle = null_fill_rectangle;
    p.tile_rectangle = qx_default_tile_rectangle;
    p.copy_mono = null_copy_mono;
    p.copy_color = null_copy_color;
    p.draw_line = qx_default_draw_line;
    p.get_bits = qx_default_get_bits;
    p.get_params = qx_forward_get_params;
    p.put_params = null_put_params;
    p.map_cmyk_color = qx_forward_map_cmyk_color;
    p.get_xfont_procs = qx_forward_get_xfont_procs;
    p.get_xfont_device = qx_forward_get_xfont_device;
    p.map_rgb_alpha_color = qx_forward_map_rgb_alpha_color;
    p.get_page_device = page_device;
    p.get_alpha_bits = qx_default_get_alpha_bits;
    p.copy_alpha = null_copy_alpha;
    p.get_band = qx_forward_get_band;
    p.copy_rop = null_copy_rop;
    p.fill_path = null_fill_path;
    p.stroke_path = null_stroke_path;
    // Masks, images and text take the general defaults and not the forwarders, so this work runs
    // on the null device and is not handed to the target.
    p.fill_mask = qx_default_fill_mask;
    p.fill_trapezoid = null_fill_trapezoid;
    p.fill_parallelogram = null_fill_parallelogram;
    // Triangles and parallelograms take the same argument list, so one empty procedure serves both
    // slots.
    p.fill_triangle = null_fill_parallelogram;
    p.draw_thin_line = null_draw_thin_line;
    p.begin_image = qx_default_begin_image;
    p.image_data = qx_default_image_data;
    p.end_image = qx_default_end_image;
    p.strip_tile_rectangle = qx_default_strip_tile_rectangle;
    p.strip_copy_rop = null_strip_copy_rop;
    p.get_clipping_box = qx_default_get_clipping_box;
    p.begin_typed_image = qx_default_begin_typed_image;
    p.get_bits_rectangle = qx_default_get_bits_rectangle;
    p.map_color_rgb_alpha = qx_forward_map_color_rgb_alpha;
    p.create_compositor = qx_null_create_compositor;
    p.get_hardware_params = qx_forward_get_hardware_params;
    p.text_begin = qx_default_text_begin;
    p.finish_copydevice = qx_default_finish_copydevice;
    // This and the next three slots describe a device of its own with one gray component. They are
    // the ones qm_make_null_device replaces when there is a target.
    p.get_color_mapping_procs = qx_default_DevGray_get_color_mapping_procs;
    p.get_color_comp_index = qx_default_DevGray_get_color_comp_index;
    p.encode_color = qx_default_gray_fast_encode;
    p.decode_color = null_decode_color;
    p.pattern_manage = qx_default_pattern_manage;
    p.fill_rectangle_hl_color = qx_default_fill_rectangle_hl_color;
    p.include_color_space = qx_default_include_color_space;
    return d;
}

// "null" has no size and is not its own page device, while "nullpage" below has a size of 72 by 72
// and uses the page device procedure for real pages. The page device choice is also what makes
// null_put_params clear the size of one and keep that of the other.
constexpr qx_device_null qdev_null_device = make_null_prototype(
    "null", 0, qx_forward_upright_get_initial_matrix, qx_default_get_page_device);
constexpr qx_device_null qdev_nullpage_device = make_null_prototype(
    "nullpage", 72, qx_forward_get_initial_matrix, qx_page_device_get_page_device);

// True for devices made from either prototype, since both have null_fill_path in the slot. A null
// pointer gives false, so callers need no test of their own.
bool qm_is_null_device(const qx_device *dev)
{
    return dev != nullptr && dev->procs.fill_path == null_fill_path;
}

// Initialises a caller-supplied device as a null device. With a target it takes on that device's
// colour model, so colours computed for it match the target's although nothing is painted. Without
// one it remains the gray device of the prototype.
void qm_make_null_device(qx_device_null *dev, qx_device *target, qm_memory_t *mem)
{
    qx_device_init(dev, &qdev_null_device, mem, true);
    // qx_device_set_target compares with the old target and releases it, so the field has to be
    // null beforehand. Leftover contents would be treated as a device to release.
    dev->target = nullptr;
    qx_device_set_target(dev, target);
    if (target != nullptr) {
        // set_dev_proc is needed here because the prototype has already filled these slots with
        // gray procedures, which have to be overwritten. The four slots and the colour parameters
        // copied below must change together: an index encoded by the target makes no sense with
        // the depth and component count of a one-bit gray device.
        set_dev_proc(dev, get_color_mapping_procs, qx_forward_get_color_mapping_procs);
        set_dev_proc(dev, get_color_comp_index, qx_forward_get_color_comp_index);
        set_dev_proc(dev, encode_color, qx_forward_encode_color);
        set_dev_proc(dev, decode_color, qx_forward_decode_color);
        qx_device_copy_color_params(dev, target);
    }
    // The device is open from the start and so never filled in at open:
    // complete the slots the prototype leaves empty now.
    qx_device_fill_in_procs(dev);
}

// Both devices use the st_device_null descriptor, since both prototypes are of type qx_device_null
// and so have the same size and the same target pointer to trace.
QM_DEVICE(null, qdev_null_device, st_device_null);
QM_DEVICE(nullpage, qdev_nullpage_device, st_device_null);
