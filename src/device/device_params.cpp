// Device parameters: the parameters every device has, read and written
// through parameter lists. put_params checks every key first and applies the
// changes only when all of them passed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "device/device.h"

// ------------------------------------------------------------- the palette

// The device's palette (high bytes of map_color_rgb for every index), or 0
// when it has none.
static uint device_palette(qx_device *dev, byte *palette) {
    const qx_device_color_info &ci = dev->color_info;
    if (ci.depth > 8 || ci.num_components < 1 || ci.num_components > 3)
        return 0;
    fill_dev_proc(dev, map_color_rgb, qx_default_w_b_map_color_rgb);
    const int colors = 1 << ci.depth;
    byte *p = palette;
    for (int i = 0; i < colors; ++i) {
        qx_color_value rgb[3];
        if (dev->procs.map_color_rgb(dev, (qx_color_index)i, rgb) < 0)
            return 0;
        for (int j = 0; j < ci.num_components; ++j)
            *p++ = (byte)(rgb[j] >> 8);
    }
    return (uint)(p - palette);
}

static constexpr uint max_palette_size = 3 * 256;

// ------------------------------------------------------------ get_params

static qx_device *page_device_of(qx_device *dev) {
    return dev->procs.get_page_device ? dev->procs.get_page_device(dev) : nullptr;
}

int qx_default_get_params(qx_device *dev, qm_param_list *plist) {
    const qx_device_color_info &ci = dev->color_info;
    const int colors = ci.num_components;
    const int depth = ci.depth;
    const int gray_values = (int)ci.max_gray + 1;
    const int color_values = (int)ci.max_color + 1;
    const long color_values_all = depth >= 32 ? -1 : 1L << depth;
    int code;
#define WRITE(call) \
    do { \
        if ((code = (call)) < 0) \
            return code; \
    } while (0)

    qm_param_string dns, pcms, profile;
    param_string_from_string(&dns, dev->dname);
    WRITE(param_write_name(plist, "OutputDevice", &dns));
    // The profile name lives in the device, which may be a temporary copy of
    // a prototype: the list copies it.
    param_string_from_transient_string(&profile, ci.icc_profile);
    WRITE(param_write_name(plist, "OutputICCProfile", &profile));
    // Arrays are copied by the list too: the device may not outlive it.
    WRITE(param_write_float_values(plist, "PageSize", dev->MediaSize, 2, false));
    if (ci.cm_name != nullptr && ci.cm_name[0] != 0) {
        param_string_from_string(&pcms, ci.cm_name);
        WRITE(param_write_name(plist, "ProcessColorModel", &pcms));
    }
    WRITE(param_write_float_values(plist, "HWResolution", dev->HWResolution, 2, false));
    if (dev->ImagingBBox_set)
        WRITE(param_write_float_values(plist, "ImagingBBox", dev->ImagingBBox, 4, false));
    else
        WRITE(param_write_null(plist, "ImagingBBox"));
    WRITE(param_write_float_values(plist, "Margins", dev->Margins, 2, false));
    WRITE(param_write_int(plist, "MaxSeparations", &colors));
    if (dev->NumCopies_set >= 0 && page_device_of(dev) != nullptr) {
        if (dev->NumCopies_set > 0)
            WRITE(param_write_int(plist, "NumCopies", &dev->NumCopies));
        else
            WRITE(param_write_null(plist, "NumCopies"));
    }
    const qm_param_string_array scna{nullptr, 0, false};
    WRITE(param_write_name_array(plist, "SeparationColorNames", &scna));
    const bool separations = false;
    WRITE(param_write_bool(plist, "Separations", &separations));
    WRITE(param_write_bool(plist, "UseCIEColor", &dev->UseCIEColor));
    const int hwsize[2] = {dev->width, dev->height};
    WRITE(param_write_int_values(plist, "HWSize", hwsize, 2, false));
    WRITE(param_write_float_values(plist, ".HWMargins", dev->HWMargins, 4, false));
    WRITE(param_write_float_values(plist, ".MarginsHWResolution", dev->MarginsHWResolution, 2, false));
    WRITE(param_write_float_values(plist, ".MediaSize", dev->MediaSize, 2, false));
    WRITE(param_write_string(plist, "Name", &dns));
    WRITE(param_write_int(plist, "Colors", &colors));
    WRITE(param_write_int(plist, "BitsPerPixel", &depth));
    WRITE(param_write_int(plist, "GrayValues", &gray_values));
    WRITE(param_write_int(plist, "PageCount", &dev->PageCount));
    WRITE(param_write_bool(plist, ".IgnoreNumCopies", &dev->IgnoreNumCopies));
    WRITE(param_write_int(plist, "TextAlphaBits", &ci.anti_alias.text_bits));
    WRITE(param_write_int(plist, "GraphicsAlphaBits", &ci.anti_alias.graphics_bits));
    WRITE(param_write_bool(plist, ".LockSafetyParams", &dev->LockSafetyParams));
    WRITE(param_write_int(plist, "MaxPatternBitmap", &dev->MaxPatternBitmap));
    if (dev->LeadingEdge & QX_LEADINGEDGE_SET_MASK) {
        const int edge = dev->LeadingEdge & QX_LEADINGEDGE_MASK;
        WRITE(param_write_int(plist, "LeadingEdge", &edge));
    }
    if (colors > 1) {
        WRITE(param_write_int(plist, "RedValues", &color_values));
        WRITE(param_write_int(plist, "GreenValues", &color_values));
        WRITE(param_write_int(plist, "BlueValues", &color_values));
        WRITE(param_write_long(plist, "ColorValues", &color_values_all));
    }
    if (param_requested(plist, "HWColorMap") != 0) {
        byte palette[max_palette_size];
        const uint size = device_palette(dev, palette);
        if (size != 0) {
            const qm_param_string hwcms{palette, size, false};
            WRITE(param_write_string(plist, "HWColorMap", &hwcms));
        }
    }
#undef WRITE
    return 0;
}

// ------------------------------------------------------- read procedures

// Signals code for key on the list and gives back what the list answers.
static int signal(qm_param_list *plist, qm_param_name key, int code) {
    return param_signal_error(plist, key, code);
}

int param_anti_alias_bits(qm_param_list *plist, qm_param_name param_name, int *pa) {
    int code = param_read_int(plist, param_name, pa);
    switch (code) {
    case 0:
        if (*pa == 1 || *pa == 2 || *pa == 4)
            return 0;
        code = qm_error_here(qm_error_rangecheck);
        [[fallthrough]];
    default:
        return signal(plist, param_name, code);
    case 1:
        return 1;
    }
}

int param_MediaSize(qm_param_list *plist, qm_param_name pname, const float *res,
                    qm_param_float_array *pa) {
    int code = param_read_float_array(plist, pname, pa);
    if (code == 1) {
        pa->data = nullptr;
        return 0;
    }
    if (code == 0) {
        if (pa->size != 2) {
            code = qm_error_here(qm_error_rangecheck);
        } else {
            const double w = pa->data[0] * res[0] / 72.0;
            const double h = pa->data[1] * res[1] / 72.0;
            if (!(w >= 0) || !(h >= 0))
                code = qm_error_here(qm_error_rangecheck);
            else if (w > QX_MAX_PAGE_PIXELS || h > QX_MAX_PAGE_PIXELS)
                code = qm_error_here(qm_error_limitcheck);
            else
                return 0;
        }
    }
    pa->data = nullptr;
    return signal(plist, pname, code);
}

int param_check_long(qm_param_list *plist, qm_param_name pname, long current, bool defined) {
    long value;
    int code = param_read_long(plist, pname, &value);
    switch (code) {
    case 0:
        if (defined && value == current)
            return 0;
        code = qm_error_here(qm_error_rangecheck);
        break;
    case 1:
        return 1;
    default:
        if (param_read_null(plist, pname) == 0)
            return 1;
        break;
    }
    return signal(plist, pname, code);
}

int param_check_bytes(qm_param_list *plist, qm_param_name pname, const byte *str, uint size,
                      bool defined) {
    qm_param_string ps;
    int code = param_read_string(plist, pname, &ps);
    switch (code) {
    case 0:
        if (defined && ps.size == size && (size == 0 || std::memcmp(ps.data, str, size) == 0))
            return 0;
        code = qm_error_here(qm_error_rangecheck);
        break;
    case 1:
        return 1;
    default:
        if (param_read_null(plist, pname) == 0)
            return 1;
        break;
    }
    return signal(plist, pname, code);
}

int param_normalize_anti_alias_bits(uint max_gray, int bits) {
    int max_bits = 0;
    for (unsigned long levels = (unsigned long)max_gray + 1; levels > 1; levels >>= 1)
        ++max_bits;
    return std::min(bits, max_bits);
}

// ------------------------------------------------------------ put_params

int qx_default_put_params(qx_device *dev, qm_param_list *plist) {
    const qx_device_color_info &ci = dev->color_info;
    int ecode = 0;
    int code;
    // Records the first failure.
    auto record = [&ecode](int c) {
        if (c < 0 && ecode == 0)
            ecode = c;
    };

    int nci = dev->NumCopies;
    int ncset = dev->NumCopies_set;
    bool ignc = dev->IgnoreNumCopies;
    bool ucc = dev->UseCIEColor;
    bool locksafe = dev->LockSafetyParams;
    const int colors = ci.num_components;
    const int depth = ci.depth;
    const int gray_values = (int)ci.max_gray + 1;
    const int color_values = (int)ci.max_color + 1;
    const long color_values_all = depth > 31 ? -1 : 1L << depth;
    int tab = ci.anti_alias.text_bits;
    int gab = ci.anti_alias.graphics_bits;
    int mpbm = dev->MaxPatternBitmap;
    int leadingedge = dev->LeadingEdge;
    if (leadingedge & QX_LEADINGEDGE_REQ_BIT)
        leadingedge = (leadingedge & QX_LEADINGEDGE_SET_MASK) |
                      ((leadingedge >> QX_LEADINGEDGE_REQ_VAL_SHIFT) & QX_LEADINGEDGE_MASK);

    // HWResolution.
    qm_param_float_array hwra{};
    const char *key = "HWResolution";
    code = param_read_float_array(plist, key, &hwra);
    bool have_hwr = false;
    if (code == 0) {
        if (hwra.size != 2 || !(hwra.data[0] > 0) || !(hwra.data[1] > 0))
            record(signal(plist, key, qm_error_here(qm_error_rangecheck)));
        else
            have_hwr = true;
    } else if (code < 0) {
        record(signal(plist, key, code));
    }
    const float res[2] = {have_hwr ? hwra.data[0] : dev->HWResolution[0],
                          have_hwr ? hwra.data[1] : dev->HWResolution[1]};

    // HWSize.
    qm_param_int_array hwsa{};
    bool have_hws = false;
    key = "HWSize";
    code = param_read_int_array(plist, key, &hwsa);
    if (code == 0) {
        const int cur[2] = {dev->width, dev->height};
        code = 0;
        if (hwsa.size != 2) {
            code = qm_error_here(qm_error_rangecheck);
        } else {
            for (int i = 0; i < 2 && code == 0; ++i) {
                if (hwsa.data[i] <= 0 && hwsa.data[i] != cur[i])
                    code = qm_error_here(qm_error_rangecheck);
                else if (hwsa.data[i] > QX_MAX_PAGE_PIXELS)
                    code = qm_error_here(qm_error_limitcheck);
            }
        }
        if (code < 0)
            record(signal(plist, key, code));
        else
            have_hws = true;
    } else if (code < 0) {
        record(signal(plist, key, code));
    }

    // LeadingEdge.
    {
        qm_param_typed_value v;
        std::memset(&v, 0, sizeof(v));
        v.type = qm_param_type_any;
        code = param_read_typed(plist, "LeadingEdge", &v);
        if (code == 0) {
            if (v.type == qm_param_type_null) {
                leadingedge &= ~QX_LEADINGEDGE_SET_MASK;
            } else if (param_coerce_typed(&v, qm_param_type_int, nullptr) == 0) {
                if (v.value.i >= 0 && v.value.i <= 3)
                    leadingedge = (leadingedge & ~QX_LEADINGEDGE_MASK) | v.value.i |
                                  QX_LEADINGEDGE_SET_MASK;
                else
                    record(signal(plist, "LeadingEdge", qm_error_here(qm_error_rangecheck)));
            } else {
                record(qm_error_here(qm_error_typecheck));
            }
        } else if (code < 0) {
            record(code);
        }
    }

    // PageSize, then .MediaSize, which wins.
    qm_param_float_array msa{}, psa{};
    code = param_MediaSize(plist, "PageSize", res, &psa);
    record(code);
    code = param_MediaSize(plist, ".MediaSize", res, &msa);
    record(code);
    const qm_param_float_array *media = msa.data ? &msa : psa.data ? &psa : nullptr;

    // Margins, .HWMargins, .MarginsHWResolution.
    auto read_floats = [&](const char *k, unsigned n, qm_param_float_array *pa) -> bool {
        int c = param_read_float_array(plist, k, pa);
        if (c == 0) {
            if (pa->size == n)
                return true;
            c = qm_error_here(qm_error_rangecheck);
        }
        if (c < 0)
            record(signal(plist, k, c));
        return false;
    };
    qm_param_float_array ma{}, hwma{}, mhwra{};
    const bool have_margins = read_floats("Margins", 2, &ma);
    const bool have_hwmargins = read_floats(".HWMargins", 4, &hwma);
    if (read_floats(".MarginsHWResolution", 2, &mhwra) &&
        (mhwra.data[0] != dev->MarginsHWResolution[0] || mhwra.data[1] != dev->MarginsHWResolution[1]))
        record(signal(plist, ".MarginsHWResolution", qm_error_here(qm_error_rangecheck)));

    // .IgnoreNumCopies.
    code = param_read_bool(plist, ".IgnoreNumCopies", &ignc);
    if (code < 0)
        record(signal(plist, ".IgnoreNumCopies", code));

    // NumCopies.
    if (dev->NumCopies_set >= 0 && page_device_of(dev) != nullptr) {
        qm_param_typed_value v;
        std::memset(&v, 0, sizeof(v));
        v.type = qm_param_type_any;
        code = param_read_typed(plist, "NumCopies", &v);
        if (code == 0) {
            if (v.type == qm_param_type_null) {
                ncset = 0;
            } else if ((code = param_coerce_typed(&v, qm_param_type_int, nullptr)) == 0) {
                if (v.value.i < 0) {
                    record(signal(plist, "NumCopies", qm_error_here(qm_error_rangecheck)));
                } else {
                    nci = v.value.i;
                    ncset = 1;
                }
            } else {
                record(signal(plist, "NumCopies", code));
            }
        } else if (code < 0) {
            record(signal(plist, "NumCopies", code));
        }
    }

    // OutputICCProfile: checked here and applied with the rest. A locked
    // device keeps its profile, as it keeps its output file.
    qm_param_string icc{};
    bool have_icc = false;
    key = "OutputICCProfile";
    code = param_read_string(plist, key, &icc);
    if (code == 0) {
        const size_t cur_len = std::strlen(ci.icc_profile);
        if (icc.size >= (uint)QX_OUTPUT_PROFILE_NAME_SIZE)
            record(signal(plist, key, qm_error_here(qm_error_limitcheck)));
        else if (dev->LockSafetyParams &&
                 (icc.size != cur_len ||
                  (cur_len != 0 && std::memcmp(icc.data, ci.icc_profile, cur_len) != 0)))
            record(signal(plist, key, qm_error_here(qm_error_invalidaccess)));
        else
            have_icc = true;
    } else if (code < 0) {
        record(signal(plist, key, code));
    }

    // UseCIEColor.
    code = param_read_bool(plist, "UseCIEColor", &ucc);
    if (code < 0)
        record(signal(plist, "UseCIEColor", code));

    // Anti-aliasing.
    code = param_anti_alias_bits(plist, "TextAlphaBits", &tab);
    record(code);
    code = param_anti_alias_bits(plist, "GraphicsAlphaBits", &gab);
    record(code);

    // MaxPatternBitmap: an error is recorded, not signalled.
    code = param_read_int(plist, "MaxPatternBitmap", &mpbm);
    record(code);

    // .LockSafetyParams cannot be unlocked.
    code = param_read_bool(plist, ".LockSafetyParams", &locksafe);
    if (code == 0) {
        if (dev->LockSafetyParams && !locksafe)
            record(signal(plist, ".LockSafetyParams", qm_error_here(qm_error_invalidaccess)));
    } else if (code < 0) {
        record(signal(plist, ".LockSafetyParams", code));
    }

    // Media source and destination: integers, values ignored.
    for (const char *k : {"%MediaSource", "%MediaDestination"}) {
        int ignored;
        code = param_read_int(plist, k, &ignored);
        if (code < 0)
            record(signal(plist, k, code));
    }

    // ImagingBBox: 4 floats or null.
    qm_param_float_array ibba{};
    bool have_ibb = false, clear_ibb = false;
    key = "ImagingBBox";
    code = param_read_float_array(plist, key, &ibba);
    if (code == 0) {
        if (ibba.size != 4 || !(ibba.data[2] >= ibba.data[0]) || !(ibba.data[3] >= ibba.data[1]))
            record(signal(plist, key, qm_error_here(qm_error_rangecheck)));
        else
            have_ibb = true;
    } else if (code < 0) {
        if (param_read_null(plist, key) == 0)
            clear_ibb = true;
        else
            record(signal(plist, key, code));
    }

    // ProcessColorModel must equal the device's.
    code = param_check_bytes(plist, "ProcessColorModel", (const byte *)(ci.cm_name ? ci.cm_name : ""),
                             ci.cm_name ? (uint)std::strlen(ci.cm_name) : 0, ci.cm_name != nullptr);
    record(code);

    // MaxSeparations and SeparationColorNames are read and ignored.
    {
        qm_param_typed_value v;
        std::memset(&v, 0, sizeof(v));
        v.type = qm_param_type_any;
        param_read_typed(plist, "MaxSeparations", &v);
        std::memset(&v, 0, sizeof(v));
        v.type = qm_param_type_any;
        param_read_typed(plist, "SeparationColorNames", &v);
    }

    // Separations: only false.
    {
        bool seprs = false;
        code = param_read_bool(plist, "Separations", &seprs);
        if (code == 0 && seprs)
            record(signal(plist, "Separations", qm_error_here(qm_error_rangecheck)));
        else if (code < 0 && param_read_null(plist, "Separations") != 0)
            record(signal(plist, "Separations", code));
    }

    // Read-only parameters.
    const uint dlen = (uint)std::strlen(dev->dname);
    record(param_check_bytes(plist, "OutputDevice", (const byte *)dev->dname, dlen, true));
    record(param_check_bytes(plist, "Name", (const byte *)dev->dname, dlen, true));
    record(param_check_long(plist, "Colors", colors, true));
    record(param_check_long(plist, "BitsPerPixel", depth, true));
    record(param_check_long(plist, "GrayValues", gray_values, true));
    record(param_check_long(plist, "PageCount", dev->PageCount, true));
    record(param_check_long(plist, "RedValues", color_values, true));
    record(param_check_long(plist, "GreenValues", color_values, true));
    record(param_check_long(plist, "BlueValues", color_values, true));
    record(param_check_long(plist, "ColorValues", color_values_all, true));
    {
        qm_param_typed_value v;
        std::memset(&v, 0, sizeof(v));
        v.type = qm_param_type_any;
        if (param_read_typed(plist, "HWColorMap", &v) == 0) {
            byte palette[max_palette_size];
            const uint size = device_palette(dev, palette);
            record(param_check_bytes(plist, "HWColorMap", palette, size, size != 0));
        }
    }

    // Commit; nothing is applied when anything failed.
    code = param_commit(plist);
    if (ecode < 0)
        return ecode;
    if (code < 0)
        return code;

    // Apply.
    if (have_hwr && (res[0] != dev->HWResolution[0] || res[1] != dev->HWResolution[1])) {
        qm_closedevice(dev);
        qx_device_set_resolution(dev, res[0], res[1]);
    }
    if ((leadingedge & QX_LEADINGEDGE_MASK) != (dev->LeadingEdge & QX_LEADINGEDGE_MASK)) {
        dev->LeadingEdge = leadingedge;
        qm_closedevice(dev);
        qx_device_set_resolution(dev, dev->HWResolution[0], dev->HWResolution[1]);
    }
    dev->LeadingEdge = (dev->LeadingEdge & QX_LEADINGEDGE_MASK) | (leadingedge & QX_LEADINGEDGE_SET_MASK);
    if (have_hws && (hwsa.data[0] != dev->width || hwsa.data[1] != dev->height)) {
        qm_closedevice(dev);
        qx_device_set_width_height(dev, hwsa.data[0], hwsa.data[1]);
    }
    if (media != nullptr &&
        (media->data[0] != dev->MediaSize[0] || media->data[1] != dev->MediaSize[1])) {
        qm_closedevice(dev);
        qx_device_set_media_size(dev, media->data[0], media->data[1]);
    }
    if (have_margins)
        std::copy(ma.data, ma.data + 2, dev->Margins);
    if (have_hwmargins)
        std::copy(hwma.data, hwma.data + 4, dev->HWMargins);
    dev->NumCopies = nci;
    dev->NumCopies_set = ncset;
    dev->IgnoreNumCopies = ignc;
    if (have_ibb) {
        std::copy(ibba.data, ibba.data + 4, dev->ImagingBBox);
        dev->ImagingBBox_set = true;
    } else if (clear_ibb) {
        dev->ImagingBBox_set = false;
    }
    dev->UseCIEColor = ucc;
    const uint levels = std::max(dev->color_info.max_gray, dev->color_info.max_color);
    dev->color_info.anti_alias.text_bits = param_normalize_anti_alias_bits(levels, tab);
    dev->color_info.anti_alias.graphics_bits = param_normalize_anti_alias_bits(levels, gab);
    dev->LockSafetyParams = locksafe;
    dev->MaxPatternBitmap = mpbm;
    if (have_icc) {
        if (icc.size != 0)
            std::memcpy(dev->color_info.icc_profile, icc.data, icc.size);
        dev->color_info.icc_profile[icc.size] = 0;
    }
    qx_device_decache_colors(dev);
    return 0;
}

// ------------------------------------------------------------ entry points

int qm_putdeviceparams(qx_device *dev, qm_param_list *plist) {
    const bool was_open = dev->is_open;
    qx_device_set_procs(dev);
    fill_dev_proc(dev, put_params, qx_default_put_params);
    fill_dev_proc(dev, get_alpha_bits, qx_default_get_alpha_bits);
    int code = dev->procs.put_params(dev, plist);
    if (code < 0)
        return code;
    return was_open && !dev->is_open ? 1 : code;
}

int qm_get_device_or_hw_params(const qx_device *orig_dev, qm_param_list *plist, bool is_hardware) {
    qx_device *dev;
    int code;
    if (orig_dev->memory != nullptr) {
        dev = const_cast<qx_device *>(orig_dev);
    } else {
        code = qm_copydevice(&dev, orig_dev, plist->memory);
        if (code < 0)
            return code;
    }
    qx_device_set_procs(dev);
    fill_dev_proc(dev, get_params, qx_default_get_params);
    fill_dev_proc(dev, get_page_device, qx_default_get_page_device);
    fill_dev_proc(dev, get_alpha_bits, qx_default_get_alpha_bits);
    fill_dev_proc(dev, get_hardware_params, qx_default_get_hardware_params);
    code = is_hardware ? dev->procs.get_hardware_params(dev, plist) : dev->procs.get_params(dev, plist);
    if (dev != orig_dev)
        qx_device_retain(dev, false);
    return code;
}

int qm_getdeviceparams(qx_device *dev, qm_param_list *plist) {
    return qm_get_device_or_hw_params(dev, plist, false);
}

// ------------------------------------------------------ media dictionaries

int qdev_begin_input_media(qm_param_list *plist, qm_param_dict *pdict, int count) {
    pdict->size = (unsigned)count;
    return param_begin_write_collection(plist, "InputAttributes", pdict,
                                        qm_param_collection_dict_int_keys);
}

int qdev_write_input_media(int index, qm_param_dict *pdict, const qdev_media_info *pmi) {
    char key[25];
    std::snprintf(key, sizeof(key), "%d", index);
    // The key lives on this stack frame: the list must copy it.
    qm_param_list_set_persist_keys(pdict->list, false);
    qm_param_dict mdict{};
    mdict.size = 4;
    int code = param_begin_write_collection(pdict->list, key, &mdict, qm_param_collection_dict_any);
    if (code < 0)
        return code;
    const float *ps = pmi->PageSize;
    if ((ps[0] != 0 && ps[1] != 0) || (ps[2] != 0 && ps[3] != 0)) {
        const bool same = ps[0] == ps[2] && ps[1] == ps[3];
        code = param_write_float_values(mdict.list, "PageSize", ps, same ? 2 : 4, false);
        if (code < 0)
            return code;
    }
    qm_param_string as;
    if (pmi->MediaColor != nullptr) {
        param_string_from_transient_string(&as, pmi->MediaColor);
        if ((code = param_write_string(mdict.list, "MediaColor", &as)) < 0)
            return code;
    }
    if (pmi->MediaWeight != 0) {
        if ((code = param_write_float(mdict.list, "MediaWeight", &pmi->MediaWeight)) < 0)
            return code;
    }
    if (pmi->MediaType != nullptr) {
        param_string_from_transient_string(&as, pmi->MediaType);
        if ((code = param_write_string(mdict.list, "MediaType", &as)) < 0)
            return code;
    }
    return param_end_write_collection(pdict->list, key, &mdict);
}

int qdev_write_input_page_size(int index, qm_param_dict *pdict, float width_points,
                               float height_points) {
    qdev_media_info media{};
    media.PageSize[0] = media.PageSize[2] = width_points;
    media.PageSize[1] = media.PageSize[3] = height_points;
    return qdev_write_input_media(index, pdict, &media);
}

int qdev_end_input_media(qm_param_list *plist, qm_param_dict *pdict) {
    return param_end_write_collection(plist, "InputAttributes", pdict);
}

int qdev_begin_output_media(qm_param_list *plist, qm_param_dict *pdict, int count) {
    pdict->size = (unsigned)count;
    return param_begin_write_collection(plist, "OutputAttributes", pdict,
                                        qm_param_collection_dict_int_keys);
}

int qdev_write_output_media(int index, qm_param_dict *pdict, const char *output_type) {
    char key[25];
    std::snprintf(key, sizeof(key), "%d", index);
    qm_param_list_set_persist_keys(pdict->list, false);
    qm_param_dict mdict{};
    mdict.size = 4;
    int code = param_begin_write_collection(pdict->list, key, &mdict, qm_param_collection_dict_any);
    if (code < 0)
        return code;
    if (output_type != nullptr) {
        qm_param_string as;
        param_string_from_transient_string(&as, output_type);
        if ((code = param_write_string(mdict.list, "OutputType", &as)) < 0)
            return code;
    }
    return param_end_write_collection(pdict->list, key, &mdict);
}

int qdev_end_output_media(qm_param_list *plist, qm_param_dict *pdict) {
    return param_end_write_collection(plist, "OutputAttributes", pdict);
}
