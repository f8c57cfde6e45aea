// The device record's own procedures, the fill-in of empty procedure slots,
// the separable-and-linear test and the simple default procedures.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "device/device.h"
#include "device/device_holder.h"

// ------------------------------------------------------------ the record

const qm_memory_struct_type_t st_device = {
    sizeof(qx_device),       "qx_device",        nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs, qx_device_finalize, nullptr};

// Moves the table behind static_procs into the record, once. Clearing the pointer turns a second
// call into a no-op; otherwise a later call would overwrite the defaults and overrides that have
// been put into procs since.
void qx_device_set_procs(qx_device *dev)
{
    if (dev->static_procs != nullptr) {
        dev->procs = *dev->static_procs;
        dev->static_procs = nullptr;
    }
}

// Bytes per scan line, with a negative width counted as 0. The bit count is rounded up to whole
// bytes or to whole 32-bit words: 33 pixels of depth 1 take 5 bytes unpadded and (33 + 31) / 32 *
// 4 = 8 bytes padded.
unsigned qx_device_raster(const qx_device *dev, bool pad_to_word)
{
    const unsigned long bits = (unsigned long)dev->color_info.depth *
                               (unsigned long)std::max(dev->width, 0);
    if (pad_to_word)
        return (unsigned)((bits + 31) / 32 * 4);
    return (unsigned)((bits + 7) / 8);
}

// Takes an untyped pointer because st_device installs it as the finalizer. It cuts the links to
// other objects first, then runs the device's own hook, then closes the device, and drops the type
// descriptor last. It does not release the record's own storage.
void qx_device_finalize(void *vdev)
{
    qx_device *dev = (qx_device *)vdev;
    // Objects that still refer to the device now refer to none.
    if (qx_device_holder *h = qx_device_current_holder(dev))
        h->dev = nullptr;
    dev->holder = nullptr;
    // A retained device keeps its reference to the profile. For others the field is null from here
    // on, so the finalize hook and the close procedure must not count on a profile.
    if (dev->device_icc_profile != nullptr && !dev->retained) {
        rc_decrement(dev->device_icc_profile, "qx_device_finalize(icc_profile)");
        dev->device_icc_profile = nullptr;
    }
    // The hook runs before the close, while the device has not yet been closed by this function.
    if (dev->finalize)
        dev->finalize(dev);
    qm_closedevice(dev);
    // Only a descriptor made for this one device is freed, and it must come from the same
    // non_gc_memory it is returned to here. Resetting both fields keeps a repeated finalization
    // from freeing it twice.
    if (dev->stype_is_dynamic && dev->memory != nullptr) {
        qm_free_const_object(dev->memory->non_gc_memory, dev->stype, "qx_device_finalize");
        dev->stype = nullptr;
        dev->stype_is_dynamic = false;
    }
}

void qx_device_free_local(qx_device *dev) { qx_device_finalize(dev); }

// A record without an allocator was not allocated from collected memory, so it is reported as null
// and the collector does not trace it.
qx_device *qx_device_enum_ptr(qx_device *dev)
{
    if (dev == nullptr || dev->memory == nullptr)
        return nullptr;
    return dev;
}

// Must use the same test as qx_device_enum_ptr: a record that was not traced has no new address,
// so its pointer is returned unchanged.
qx_device *qx_device_reloc_ptr(qx_device *dev, gc_state_t *gcst)
{
    if (dev == nullptr || dev->memory == nullptr)
        return dev;
    return (qx_device *)gcst->procs->reloc_struct_ptr(dev, gcst);
}

// ------------------------------------------------- separable-and-linear test

static bool is_power_of_2_or_0(std::uint32_t v) { return (v & (v - 1)) == 0; }

// Finds out by probing encode_color whether each component owns its own contiguous bit field in
// the colour index. On success it records shifts, widths and masks and sets QX_CINFO_SEP_LIN. An
// early return leaves the state unknown, so a later call probes again; a state that is already
// decided is not touched.
void check_device_separable(qx_device *dev)
{
    qx_device_color_info *ci = &dev->color_info;
    if (ci->separable_and_linear != QX_CINFO_SEP_LIN_UNKNOWN || dev->procs.encode_color == nullptr)
        return;
    const int ncomp = ci->num_components;
    if (ncomp < 1 || ncomp > QX_DEVICE_COLOR_MAX_COMPONENTS)
        return;
    // The gray component must use every level its maximum allows: a max_gray of 255 needs
    // dither_grays of 256. A gray_index at or beyond the component count means there is no gray
    // component to check.
    if (ci->gray_index < ncomp && (ci->dither_grays == 0 || ci->dither_grays != ci->max_gray + 1))
        return;
    // The colour levels are skipped only when the single component is the gray one.
    if ((ncomp > 1 || ci->gray_index != 0) &&
        (ci->dither_colors == 0 || ci->dither_colors != ci->max_color + 1))
        return;
    // Zero passes here because a level count that the two tests above did not require may be
    // unset.
    if (!is_power_of_2_or_0(ci->dither_grays) || !is_power_of_2_or_0(ci->dither_colors))
        return;

    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    // All components at zero must encode to index 0, or the index would hold constant bits that
    // belong to no component.
    if (dev->procs.encode_color(dev, cv) != 0)
        return;
    std::uint8_t shift[QX_DEVICE_COLOR_MAX_COMPONENTS];
    std::uint8_t bits[QX_DEVICE_COLOR_MAX_COMPONENTS];
    qx_color_index mask[QX_DEVICE_COLOR_MAX_COMPONENTS];
    qx_color_index used = 0;
    // Each component is probed twice: alone at full value, which yields its mask, and at zero with
    // the others full, which shows whether the others leak into that mask.
    for (int i = 0; i < ncomp; ++i) {
        std::fill(cv, cv + ncomp, 0);
        cv[i] = qx_max_color_value;
        const qx_color_index color = dev->procs.encode_color(dev, cv);
        if (color == 0 || (color & used) != 0)
            return;
        // The count of trailing zeros is undefined for 0, which the test above has excluded. For
        // 0xff00 the run is 0xff, and 0xff & 0x100 is 0, so it is accepted; for 0x0500 the run is
        // 5, and 5 & 6 is 4, so it is refused.
        const int low = __builtin_ctzll(color);
        const qx_color_index run = color >> low;
        if ((run & (run + 1)) != 0)  // not one contiguous run of ones
            return;
        shift[i] = (std::uint8_t)low;
        bits[i] = (std::uint8_t)__builtin_popcountll(color);
        mask[i] = color;
        used |= color;
        // This catches encoders that combine components, whose bits look separate only while the
        // other components are zero.
        std::fill(cv, cv + ncomp, qx_max_color_value);
        cv[i] = 0;
        if ((dev->procs.encode_color(dev, cv) & color) != 0)
            return;
    }
    // The results were gathered in local arrays, so a probe that fails halfway leaves color_info
    // as it was.
    std::copy(shift, shift + ncomp, ci->comp_shift);
    std::copy(bits, bits + ncomp, ci->comp_bits);
    std::copy(mask, mask + ncomp, ci->comp_mask);
    ci->separable_and_linear = QX_CINFO_SEP_LIN;
    // The first component with as many levels as dither_grays becomes the gray one. With fields of
    // 5, 6 and 5 bits and dither_grays of 64, that is component 1. The width test keeps the shift
    // of a 32-bit one defined.
    if (ci->dither_grays != 1) {
        for (int i = 0; i < ncomp; ++i) {
            if (bits[i] < 32 && (1u << bits[i]) == ci->dither_grays) {
                ci->gray_index = (std::uint8_t)i;
                break;
            }
        }
    }
}

// Floor of the base-2 logarithm, with 0 and 1 both giving 0; 256 gives 63 - 55 = 8.
static int ilog2_u(std::uint64_t n) { return n < 2 ? 0 : 63 - __builtin_clzll(n); }

// Lays the components out side by side, the last one in the lowest bits. Three components with a
// maximum of 255 get shifts 16, 8 and 0 and masks 0xff0000, 0xff00 and 0xff. It computes widths
// from the maxima without calling the encoder and leaves separable_and_linear to the caller.
void set_linear_color_bits_mask_shift(qx_device *dev)
{
    qx_device_color_info *ci = &dev->color_info;
    const int ncomp = std::clamp(ci->num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    int shift = 0;
    for (int i = ncomp - 1; i >= 0; --i) {
        // Widening to 64 bits before adding one keeps a 32-bit maximum of all ones from wrapping
        // to 0 and losing its width.
        const int b =
            ilog2_u((std::uint64_t)(i == ci->gray_index ? ci->max_gray : ci->max_color) + 1);
        ci->comp_bits[i] = (std::uint8_t)b;
        ci->comp_shift[i] = (std::uint8_t)std::min(shift, 255);
        // Shifting a 64-bit value by 64 or more is undefined, so those cases are handled apart; a
        // component that starts beyond bit 63 gets an empty mask.
        ci->comp_mask[i] = (b >= 64 || shift >= 64)
                               ? (shift >= 64 ? 0 : ~(qx_color_index)0 << shift)
                               : ((((qx_color_index)1 << b) - 1) << shift);
        shift += b;
    }
}

// A polarity the device has declared itself wins; only an unknown one is replaced.
void set_cinfo_polarity(qx_device *dev, int polarity)
{
    if (dev->color_info.polarity == QX_CINFO_POLARITY_UNKNOWN)
        dev->color_info.polarity = polarity;
}

// --------------------------------------------------------------- fill-in

// Within tolerance of a colour-model round trip.
static bool near(int a, int b) { return a - b <= 326 && b - a <= 326; }

// Completes the procedure table before the device is opened. The order matters: the static table
// is copied in first, the encoder step may settle polarity and separability, the colour-model step
// reads the polarity, and the decoder step calls the mapping procedures chosen just before it.
void qx_device_fill_in_procs(qx_device *dev)
{
    qx_device_procs &p = dev->procs;
    qx_device_color_info *ci = &dev->color_info;
    qx_device_set_procs(dev);

    fill_dev_proc(dev, open_device, qx_default_open_device);
    fill_dev_proc(dev, get_initial_matrix, qx_default_get_initial_matrix);
    fill_dev_proc(dev, sync_output, qx_default_sync_output);
    fill_dev_proc(dev, output_page, qx_default_output_page);
    fill_dev_proc(dev, close_device, qx_default_close_device);
    // Must be filled before the decoder is chosen below, because that step copies this slot into
    // decode_color or compares it with a known procedure.
    fill_dev_proc(dev, map_color_rgb, qx_default_w_b_map_color_rgb);
    fill_dev_proc(dev, tile_rectangle, qx_default_tile_rectangle);
    fill_dev_proc(dev, copy_mono, qx_default_copy_mono);
    fill_dev_proc(dev, copy_color, qx_default_copy_color);
    fill_dev_proc(dev, draw_line, qx_default_draw_line);
    fill_dev_proc(dev, get_bits, qx_default_get_bits);
    fill_dev_proc(dev, get_params, qx_default_get_params);
    fill_dev_proc(dev, put_params, qx_default_put_params);
    fill_dev_proc(dev, get_xfont_procs, qx_default_get_xfont_procs);
    fill_dev_proc(dev, get_xfont_device, qx_default_get_xfont_device);
    fill_dev_proc(dev, map_rgb_alpha_color, qx_default_map_rgb_alpha_color);
    fill_dev_proc(dev, get_page_device, qx_default_get_page_device);
    fill_dev_proc(dev, copy_alpha, qx_default_copy_alpha);
    fill_dev_proc(dev, get_band, qx_default_get_band);
    fill_dev_proc(dev, copy_rop, qx_default_copy_rop);
    fill_dev_proc(dev, fill_path, qx_default_fill_path);
    fill_dev_proc(dev, stroke_path, qx_default_stroke_path);
    fill_dev_proc(dev, fill_mask, qx_default_fill_mask);
    fill_dev_proc(dev, fill_trapezoid, qx_default_fill_trapezoid);
    fill_dev_proc(dev, fill_parallelogram, qx_default_fill_parallelogram);
    fill_dev_proc(dev, fill_triangle, qx_default_fill_triangle);
    fill_dev_proc(dev, draw_thin_line, qx_default_draw_thin_line);
    fill_dev_proc(dev, begin_image, qx_default_begin_image);

    set_dev_proc(dev, get_alpha_bits, qx_default_get_alpha_bits);
    set_dev_proc(dev, image_data, qx_default_image_data);
    set_dev_proc(dev, end_image, qx_default_end_image);

    fill_dev_proc(dev, strip_tile_rectangle, qx_default_strip_tile_rectangle);
    fill_dev_proc(dev, strip_copy_rop, qx_default_strip_copy_rop);
    fill_dev_proc(dev, get_clipping_box, qx_default_get_clipping_box);
    fill_dev_proc(dev, begin_typed_image, qx_default_begin_typed_image);
    fill_dev_proc(dev, get_bits_rectangle, qx_default_get_bits_rectangle);
    fill_dev_proc(dev, map_color_rgb_alpha, qx_default_map_color_rgb_alpha);
    fill_dev_proc(dev, create_compositor, qx_default_create_compositor);
    fill_dev_proc(dev, get_hardware_params, qx_default_get_hardware_params);
    fill_dev_proc(dev, text_begin, qx_default_text_begin);
    fill_dev_proc(dev, finish_copydevice, qx_default_finish_copydevice);

    // Colour encoding.
    const int ncomp = ci->num_components;
    // Derives an encoder from whatever the device offers, with its older mapping procedures ahead
    // of the generic bit-field encoder. The chain may leave the slot empty; the fallback below
    // then fills it.
    if (p.encode_color == nullptr) {
        if (ncomp == 1 && p.map_rgb_color != nullptr) {
            set_cinfo_polarity(dev, QX_CINFO_POLARITY_ADDITIVE);
            p.encode_color = qx_backwards_compatible_gray_encode;
        } else if (ncomp == 1 && ci->depth != 0) {
            set_cinfo_polarity(dev, QX_CINFO_POLARITY_ADDITIVE);
            // The fast encoder is chosen only when the gray values fill the whole depth: depth 8
            // with max_gray 255 qualifies, depth 8 with max_gray 15 does not. The depth test comes
            // first so that the shift stays defined.
            const bool fast = ci->depth < 32 && ci->max_gray == (1u << ci->depth) - 1;
            p.encode_color = fast ? qx_default_gray_fast_encode : qx_default_gray_encode;
            // The bit field of the gray component, so that the default decoder
            // chosen below for a separable device reads it back.
            if (fast && ci->comp_bits[0] == 0 && ci->depth <= 16) {
                // Reached only when the device gave no field width of its own. A depth of 8 gives
                // shift 0, width 8 and mask 0xff.
                ci->comp_shift[0] = 0;
                ci->comp_bits[0] = ci->depth;
                ci->comp_mask[0] = ((qx_color_index)1 << ci->depth) - 1;
            }
            // With the state decided here, check_device_separable returns at once when the device
            // is opened.
            ci->separable_and_linear = QX_CINFO_SEP_LIN;
        } else if (ncomp == 3 && p.map_rgb_color != nullptr) {
            set_cinfo_polarity(dev, QX_CINFO_POLARITY_ADDITIVE);
            p.encode_color = p.map_rgb_color;
        } else if (ncomp == 4 && p.map_cmyk_color != nullptr) {
            set_cinfo_polarity(dev, QX_CINFO_POLARITY_SUBTRACTIVE);
            p.encode_color = p.map_cmyk_color;
        } else if (ci->separable_and_linear == QX_CINFO_SEP_LIN) {
            p.encode_color = qx_default_encode_color;
        }
    }
    // The older slot is made to agree with encode_color even if the device supplied both. If
    // encode_color is still null here, map_rgb_color was null as well, so nothing is lost.
    if (ncomp == 3)
        p.map_rgb_color = p.encode_color;
    if (ncomp == 4)
        p.map_cmyk_color = p.encode_color;
    // Read only now because the gray branch above may have just set QX_CINFO_SEP_LIN. A device
    // whose separability is still unknown gets the error encoder.
    const auto fallback_encode = ci->separable_and_linear == QX_CINFO_SEP_LIN
                                     ? qx_default_encode_color
                                     : qx_error_encode_color;
    fill_dev_proc(dev, encode_color, fallback_encode);
    fill_dev_proc(dev, map_cmyk_color, fallback_encode);
    fill_dev_proc(dev, map_rgb_color, fallback_encode);

    // Colour-model procedures.
    switch (ncomp) {
    case 1:
        // The standard gray mapping assumes that larger values are lighter, so any polarity other
        // than additive gets the error procedure.
        fill_dev_proc(dev, get_color_mapping_procs,
                      ci->polarity == QX_CINFO_POLARITY_ADDITIVE
                          ? qx_default_DevGray_get_color_mapping_procs
                          : qx_error_get_color_mapping_procs);
        fill_dev_proc(dev, get_color_comp_index, qx_default_DevGray_get_color_comp_index);
        break;
    case 3:
        // The mapping and the component index are chosen as a pair. A device with its own mapping
        // keeps its get_color_comp_index slot as it set it.
        if (p.get_color_mapping_procs == nullptr) {
            if (ci->polarity == QX_CINFO_POLARITY_ADDITIVE) {
                p.get_color_mapping_procs = qx_default_DevRGB_get_color_mapping_procs;
                fill_dev_proc(dev, get_color_comp_index, qx_default_DevRGB_get_color_comp_index);
            } else {
                p.get_color_mapping_procs = qx_error_get_color_mapping_procs;
                fill_dev_proc(dev, get_color_comp_index, qx_error_get_color_comp_index);
            }
        }
        break;
    case 4:
        fill_dev_proc(dev, get_color_mapping_procs, qx_default_DevCMYK_get_color_mapping_procs);
        fill_dev_proc(dev, get_color_comp_index, qx_default_DevCMYK_get_color_comp_index);
        break;
    default:
        // No standard colour model fits other component counts, so such a device must bring its
        // own mapping or get the error pair.
        if (p.get_color_mapping_procs == nullptr) {
            p.get_color_mapping_procs = qx_error_get_color_mapping_procs;
            fill_dev_proc(dev, get_color_comp_index, qx_error_get_color_comp_index);
        }
        break;
    }

    // Colour decoding.
    if (p.decode_color == nullptr) {
        // Stays null if no mapping is looked up; the lookup itself may also return null, so each
        // use tests it first.
        const qx_cm_map_procs *cmprocs = nullptr;
        if (ncomp == 3 && ci->polarity == QX_CINFO_POLARITY_ADDITIVE &&
            (cmprocs = p.get_color_mapping_procs(dev)) != nullptr && cmprocs->map_rgb != nullptr) {
            frac out[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
            // The probe uses 1/4, 1/3 and 3/4 of frac_1. Because the values differ, a mapping that
            // swaps or mixes components fails the comparison, and the zeroed array makes a
            // component left unwritten fail too. The map is called without an imager state. Only a
            // device that passes RGB through unchanged can use map_color_rgb as its decoder.
            cmprocs->map_rgb(dev, nullptr, 8190, 10920, 24570, out);
            if (near(out[0], 8190) && near(out[1], 10920) && near(out[2], 24570))
                p.decode_color = p.map_color_rgb;
        }
        // Also reached by three-component devices that failed the probe; they can still be decoded
        // by bit fields if they are separable.
        if (p.decode_color == nullptr) {
            if (ci->separable_and_linear == QX_CINFO_SEP_LIN) {
                p.decode_color = qx_default_decode_color;
            } else if (ncomp == 1 && ci->gray_index == 0) {
                // Both decoders go through map_color_rgb; the subtractive one inverts the result.
                p.decode_color = ci->polarity == QX_CINFO_POLARITY_ADDITIVE
                                     ? qx_default_1_add_decode_color
                                     : qx_default_1_sub_decode_color;
            } else if (ncomp == 4 && ci->polarity == QX_CINFO_POLARITY_SUBTRACTIVE &&
                       (cmprocs = p.get_color_mapping_procs(dev)) != nullptr &&
                       cmprocs->map_cmyk != nullptr) {
                frac out[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
                // The same probe for four components, with 4095, an eighth of frac_1, as black. A
                // mapping that moves part of the colour into black fails it.
                cmprocs->map_cmyk(dev, 8190, 10920, 24570, 4095, out);
                if (near(out[0], 8190) && near(out[1], 10920) && near(out[2], 24570) &&
                    near(out[3], 4095))
                    p.decode_color = p.map_color_rgb == cmyk_1bit_map_color_rgb
                                         ? qx_1bit_cmyk_decode_color
                                         : qx_default_cmyk_decode_color;
            }
            if (p.decode_color == nullptr)
                p.decode_color = qx_error_decode_color;
        }
    }

    // An opmode of -1 survives only with more than three components, a polarity other than
    // additive and a gray component; in the remaining cases it drops to 0.
    if (ci->opmode == -1 && (ncomp <= 3 || ci->polarity == QX_CINFO_POLARITY_ADDITIVE ||
                             ci->gray_index == QX_CINFO_NO_GRAY_INDEX))
        ci->opmode = 0;

    fill_dev_proc(dev, pattern_manage, qx_default_pattern_manage);
    fill_dev_proc(dev, fill_rectangle_hl_color, qx_default_fill_rectangle_hl_color);
    fill_dev_proc(dev, include_color_space, qx_default_include_color_space);
    fill_dev_proc(dev, fill_linear_color_scanline, qx_default_fill_linear_color_scanline);
    fill_dev_proc(dev, fill_linear_color_trapezoid, qx_default_fill_linear_color_trapezoid);
    fill_dev_proc(dev, fill_linear_color_triangle, qx_default_fill_linear_color_triangle);
    fill_dev_proc(dev, update_spot_equivalent_colors, qx_default_update_spot_equivalent_colors);
    fill_dev_proc(dev, ret_devn_params, qx_default_ret_devn_params);
    fill_dev_proc(dev, fillpage, qx_default_fillpage);
}

// -------------------------------------------------------- simple defaults

int qx_default_install(qx_device *, qm_state *) { return 0; }
int qx_default_begin_page(qx_device *, qm_state *) { return 0; }
int qx_default_end_page(qx_device *, int reason, qm_state *)
{
    return reason == QX_END_PAGE_DEACTIVATION ? 0 : 1;
}

// The probe needs a filled encode_color, which is why qm_setdevice_no_erase runs the fill-in
// before opening. The decoder has been chosen by then and is not chosen again.
int qx_default_open_device(qx_device *dev)
{
    check_device_separable(dev);
    return 0;
}

// Maps points of 1/72 inch to pixels. By default y is flipped, as device rows run downwards: at
// 144 dpi and a height of 1584 pixels, y = 0 lands on 1584 and y = 792 on 0.
void qx_default_get_initial_matrix(qx_device *dev, qm_matrix *pmat)
{
    const float sx = dev->HWResolution[0] / 72.0f;
    const float sy = dev->HWResolution[1] / 72.0f;
    const float w = (float)dev->width, h = (float)dev->height;
    // The values are quarter turns. For 1 and 3 the axes swap, so user x runs along device y and
    // is scaled with sy. The user origin lands at (w, h) for 1, at (w, 0) for 2 and at (0, 0) for
    // 3.
    switch (dev->LeadingEdge & QX_LEADINGEDGE_MASK) {
    case 1:
        *pmat = {0, -sy, -sx, 0, w, h};
        break;
    case 2:
        *pmat = {-sx, 0, 0, sy, w, 0};
        break;
    case 3:
        *pmat = {0, sy, sx, 0, 0, 0};
        break;
    default:
        *pmat = {sx, 0, 0, -sy, 0, h};
        break;
    }
}

// Leaves y unflipped and ignores LeadingEdge, for devices whose origin is at the first row.
void qx_upright_get_initial_matrix(qx_device *dev, qm_matrix *pmat)
{
    *pmat = {dev->HWResolution[0] / 72.0f, 0, 0, dev->HWResolution[1] / 72.0f, 0, 0};
}

int qx_default_sync_output(qx_device *) { return 0; }

int qx_default_output_page(qx_device *dev, int num_copies, int flush)
{
    // Calls through the slot so that a device's own sync_output is honoured; if it fails, the page
    // is not finished and its error is returned.
    int code = dev->procs.sync_output(dev);
    if (code >= 0)
        code = qx_finish_output_page(dev, num_copies, flush);
    return code;
}

int qx_default_close_device(qx_device *) { return 0; }
const qx_xfont_procs *qx_default_get_xfont_procs(qx_device *) { return nullptr; }
qx_device *qx_default_get_xfont_device(qx_device *dev) { return dev; }
// Null means that the device is not a page device; qx_page_device_get_page_device gives the
// opposite answer.
qx_device *qx_default_get_page_device(qx_device *) { return nullptr; }
qx_device *qx_page_device_get_page_device(qx_device *dev) { return dev; }

int qx_default_get_alpha_bits(qx_device *dev, int kind)
{
    return kind == QX_GO_GRAPHICS ? dev->color_info.anti_alias.graphics_bits
                                  : dev->color_info.anti_alias.text_bits;
}

int qx_default_get_band(qx_device *, int, int *) { return 0; }

static fixed pixels_to_fixed(int n)
{
    // Computed in 64 bits so that a very large size is caught by the comparison and clamped to
    // max_fixed instead of overflowing. Negative sizes become 0.
    const long long v = (long long)std::max(n, 0) * fixed_1;
    return v > max_fixed ? max_fixed : (fixed)v;
}

void qx_default_get_clipping_box(qx_device *dev, qm_fixed_rect *pbox)
{
    pbox->p.x = 0;
    pbox->p.y = 0;
    pbox->q.x = pixels_to_fixed(dev->width);
    pbox->q.y = pixels_to_fixed(dev->height);
}

// Covers the whole fixed range, negative coordinates included, and so does not depend on the
// device's size.
void qx_get_largest_clipping_box(qx_device *, qm_fixed_rect *pbox)
{
    pbox->p.x = min_fixed;
    pbox->p.y = min_fixed;
    pbox->q.x = max_fixed;
    pbox->q.y = max_fixed;
}

int qx_default_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                                 qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev)
{
    // The decision is handed to the compositor's type, whose procedure takes the compositor first
    // and the device third.
    return pcte->type->procs.create_default_compositor(pcte, pcdev, dev, pis, memory, cdev);
}

int qx_no_create_compositor(qx_device *, qx_device **, const qm_composite_t *, qm_imager_state *,
                            qm_memory_t *, qx_device *)
{
    qm_return_error(qm_error_unknownerror);
}

// Hands back the target device itself, so drawing goes on as if no compositor had been asked for.
int qx_null_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *,
                              qm_imager_state *, qm_memory_t *, qx_device *)
{
    *pcdev = dev;
    return 0;
}

int qx_default_get_hardware_params(qx_device *, qm_param_list *) { return 0; }

int qx_default_finish_copydevice(qx_device *, const qx_device *from_dev)
{
    // Only static prototypes can be copied unless a device supplies its own.
    if (from_dev->memory != nullptr)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

int qx_default_pattern_manage(qx_device *dev, qx_bitmap_id, qm_pattern_instance_t *, int function)
{
    // The answer is 1 only while fill_path is still the default; a device that installed its own
    // path filling gets 0.
    if (function == QX_PATTERN_MANAGE_SHFILL_DOESNT_NEED_PATH)
        return dev->procs.fill_path == qx_default_fill_path ? 1 : 0;
    return 0;
}

int qx_default_fill_rectangle_hl_color(qx_device *, const qm_fixed_rect *, const qm_imager_state *,
                                       const qx_device_color *, const qx_clip_path *)
{
    qm_return_error(qm_error_rangecheck);
}

int qx_default_include_color_space(qx_device *, qm_color_space *, const byte *, int) { return 0; }
int qx_default_update_spot_equivalent_colors(qx_device *, const qm_state *) { return 0; }
qx_devn_params *qx_default_ret_devn_params(qx_device *) { return nullptr; }

int qx_default_1_add_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    qx_color_value rgb[3];
    int code = dev->procs.map_color_rgb(dev, color, rgb);
    // One value is enough, as a gray device is expected to give three equal ones.
    out[0] = rgb[0];
    return code;
}

int qx_default_1_sub_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    qx_color_value rgb[3];
    int code = dev->procs.map_color_rgb(dev, color, rgb);
    out[0] = (qx_color_value)(qx_max_color_value - rgb[0]);
    return code;
}

int qx_default_cmyk_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    // Tested at call time because the device may have been found separable on opening, after this
    // decoder was installed. Its bit fields then give the components directly.
    if (dev->color_info.separable_and_linear == QX_CINFO_SEP_LIN)
        return qx_default_decode_color(dev, color, out);
    qx_color_value rgb[3];
    int code = dev->procs.map_color_rgb(dev, color, rgb);
    // Complements the RGB values and moves their common part into black. RGB (49152, 32768, 16384)
    // gives c 16383, m 32767 and y 49151, so k is 16383 and the output is 0, 16384, 32768, 16383.
    const int c = qx_max_color_value - rgb[0], m = qx_max_color_value - rgb[1],
              y = qx_max_color_value - rgb[2];
    const int k = std::min({c, m, y});
    out[0] = (qx_color_value)(c - k);
    out[1] = (qx_color_value)(m - k);
    out[2] = (qx_color_value)(y - k);
    out[3] = (qx_color_value)k;
    return code;
}

// Bits 3 to 0 hold cyan, magenta, yellow and black; index 9 decodes to full cyan and full black.
int qx_1bit_cmyk_decode_color(qx_device *, qx_color_index color, qx_color_value out[])
{
    out[0] = (color & 8) ? qx_max_color_value : 0;
    out[1] = (color & 4) ? qx_max_color_value : 0;
    out[2] = (color & 2) ? qx_max_color_value : 0;
    out[3] = (color & 1) ? qx_max_color_value : 0;
    return 0;
}

// ------------------------------------------------- compositor defaults

int qx_default_composite_adjust_ctm(qm_composite_t *, int, int, qm_imager_state *) { return 0; }
int qx_default_composite_is_closing(const qm_composite_t *, qm_composite_t **, qx_device *)
{
    return 0;
}
int qx_default_composite_is_friendly(const qm_composite_t *, byte, byte) { return 0; }
// Adds no device of its own: the caller goes on with the one it passed in.
int qx_default_composite_clist_write_update(const qm_composite_t *, qx_device *dev,
                                            qx_device **pcdev, qm_imager_state *, qm_memory_t *)
{
    *pcdev = dev;
    return 0;
}
int qx_default_composite_clist_read_update(qm_composite_t *, qx_device *, qx_device *,
                                           qm_imager_state *, qm_memory_t *)
{
    return 0;
}
int qx_default_composite_get_cropping(const qm_composite_t *, int *, int *) { return 0; }
