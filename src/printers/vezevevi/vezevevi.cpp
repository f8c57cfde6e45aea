// The vezevevi device: its record and prototype, the parameter tables and
// the two parameter procedures, and the release of the state record.
#include "printers/vezevevi/vezevevi.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device_output_file.h"

// ---------------------------------------------------------------- tables

namespace {
const char *const upd_mapper[] = {"upColorModel",   "DeviceGray",      "DeviceRGBW",
                                  "DeviceRGB",      "DeviceCMYK",      "DeviceCMYKgenerate",
                                  "DeviceRGB2CMYK", "DeviceRGB2CMY_K", nullptr};
const char *const upd_render[] = {"upRendering", "ErrorDiffusion", "FSCMYK32", "FSCMY_K", nullptr};
const char *const upd_format[] = {"upOutputFormat", "SunRaster",    "Epson",
                                  "EscP2",          "EscP2XY",      "Pcl",
                                  "Canon",          "EscNozzleMap", nullptr};
}  // namespace

const char *const *const upd_choice[UPD_NCHOICES] = {upd_mapper, upd_render, upd_format};

const char *const upd_flags[UPD_NFLAGS] = {"upFSReverseDirection",
                                           "upFSFixedDirection",
                                           "upFSProcessWhiteSpace",
                                           "upFSZeroInit",
                                           "upAdjustPageWidthCommand",
                                           "upAdjustPageLengthCommand",
                                           "upAdjustTopMarginCommand",
                                           "upAdjustBottomMarginCommand",
                                           "upAdjustResolutionCommand",
                                           "upAdjustMediaSize",
                                           "upFormatXabsolute",
                                           "upFormatYabsolute",
                                           "upColorModelInitialized",
                                           "upRasterBufferInitialized",
                                           "upRenderingInitialized",
                                           "upOutputFormatInitialized",
                                           "upOutputAborted",
                                           "upErrorDetected",
                                           "upWroteData",
                                           "upYFlip",
                                           "upFSReduceK"};

const char *const upd_ints[UPD_NINTS] = {
    "upOutputWidth",          "upOutputHeight",          "upOutputComponents",
    "upOutputBuffers",        "upOutputXStep",           "upOutputXOffset",
    "upOutputYStep",          "upOutputYOffset",         "upOutputPins",
    "upWeaveXPasses",         "upWeaveYPasses",          "upWeavePasses",
    "upWeaveInitialScan",     "upWeaveFinalScan",        "upWeaveYOffset",
    "upNozzleMapRowsPerPass", "upNozzleMapPatternRepeat"};

const char *const upd_int_a[UPD_NINT_A] = {"upColorInfo",          "upComponentBits",
                                           "upComponentShift",     "upOutputComponentOrder",
                                           "upWeaveYFeeds",        "upWeaveXStarts",
                                           "upWeaveInitialYFeeds", "upWeaveInitialXStarts",
                                           "upWeaveInitialPins",   "upWeaveFinalYFeeds",
                                           "upWeaveFinalXStarts",  "upWeaveFinalPins",
                                           "upNozzleMapRowMask",   "upNozzleMapMaskScanOffset"};

const char *const upd_strings[UPD_NSTRINGS] = {"upModel",
                                               "upBeginJobCommand",
                                               "upEndJobCommand",
                                               "upBeginPageCommand",
                                               "upEndPageCommand",
                                               "upAbortCommand",
                                               "upXMoveCommand",
                                               "upXStepCommand",
                                               "upSetLineFeedCommand",
                                               "upYMoveCommand",
                                               "upYStepCommand"};

const char *const upd_string_a[UPD_NSTRING_A] = {"upSelectComponentCommands",
                                                 "upWriteComponentCommands"};

const char *const upd_float_a[UPD_NFLOAT_A] = {
    "upWhiteTransfer", "upRedTransfer",     "upGreenTransfer",  "upBlueTransfer", "upBlackTransfer",
    "upCyanTransfer",  "upMagentaTransfer", "upYellowTransfer", "upMargins",      "upColorMap"};

// ---------------------------------------------------------------- parameter storage

namespace {

constexpr const char *PARAMS = "vezevevi/params";

qx_device_upd *updev(qx_device *dev) { return static_cast<qx_device_upd *>(dev); }
qm_memory_t *upd_memory(const qx_device *dev) { return dev->memory->non_gc_memory; }

// n zeroed elements of size bytes, or null.
void *alloc_zeroed(qm_memory_t *mem, unsigned n, unsigned size, const char *cname)
{
    byte *p = qm_alloc_byte_array(mem, n, size, cname);
    if (p != nullptr)
        std::memset(p, 0, (std::size_t)n * size);
    return p;
}

// The six groups of parameter values, as the state record holds them.
struct upd_values {
    int *choice = nullptr;
    int *ints = nullptr;
    qm_param_int_array *int_a = nullptr;
    qm_param_string *strings = nullptr;
    qm_param_string_array *string_a = nullptr;
    qm_param_float_array *float_a = nullptr;
};

upd_values values_of(const upd_state *upd)
{
    return {upd->choice, upd->ints, upd->int_a, upd->strings, upd->string_a, upd->float_a};
}
void set_values(upd_state *upd, const upd_values &v)
{
    upd->choice = v.choice;
    upd->ints = v.ints;
    upd->int_a = v.int_a;
    upd->strings = v.strings;
    upd->string_a = v.string_a;
    upd->float_a = v.float_a;
}

template <typename A>
void free_array(qm_memory_t *mem, A &a)
{
    if (a.size != 0 && a.data != nullptr)
        qm_free_object(mem, upd_cast(a.data), PARAMS);
    a = A{nullptr, 0, false};
}

void free_string_array(qm_memory_t *mem, qm_param_string_array &a)
{
    if (a.size != 0 && a.data != nullptr) {
        qm_param_string *elems = static_cast<qm_param_string *>(upd_cast(a.data));
        for (unsigned i = 0; i < a.size; ++i)
            free_array(mem, elems[i]);
    }
    free_array(mem, a);
}

// A copy of n elements of size bytes into a, which must be empty: 0 or VMerror.
template <typename A, typename E>
int copy_array(qm_memory_t *mem, A &a, const E *data, unsigned n)
{
    a = A{nullptr, 0, false};
    if (n == 0)
        return 0;
    byte *p = qm_alloc_byte_array(mem, n, sizeof(E), PARAMS);
    if (p == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memcpy(p, data, (std::size_t)n * sizeof(E));
    a = A{reinterpret_cast<const E *>(p), n, false};
    return 0;
}

int copy_string_array(qm_memory_t *mem, qm_param_string_array &a, const qm_param_string *data,
                      unsigned n)
{
    a = qm_param_string_array{nullptr, 0, false};
    if (n == 0)
        return 0;
    qm_param_string *elems =
        static_cast<qm_param_string *>(alloc_zeroed(mem, n, sizeof(qm_param_string), PARAMS));
    if (elems == nullptr)
        qm_return_error(qm_error_VMerror);
    a = qm_param_string_array{elems, n, false};
    for (unsigned i = 0; i < n; ++i)
        if (copy_array(mem, elems[i], data[i].data, data[i].size) < 0)
            qm_return_error(qm_error_VMerror);  // the caller frees what was copied
    return 0;
}

void free_values(qm_memory_t *mem, upd_values &v)
{
    if (v.int_a != nullptr)
        for (int i = 0; i < UPD_NINT_A; ++i)
            free_array(mem, v.int_a[i]);
    if (v.strings != nullptr)
        for (int i = 0; i < UPD_NSTRINGS; ++i)
            free_array(mem, v.strings[i]);
    if (v.string_a != nullptr)
        for (int i = 0; i < UPD_NSTRING_A; ++i)
            free_string_array(mem, v.string_a[i]);
    if (v.float_a != nullptr)
        for (int i = 0; i < UPD_NFLOAT_A; ++i)
            free_array(mem, v.float_a[i]);
    void *groups[] = {v.choice, v.ints, v.int_a, v.strings, v.string_a, v.float_a};
    for (void *g : groups)
        if (g != nullptr)
            qm_free_object(mem, g, PARAMS);
    v = upd_values{};
}

// Zeroed groups, filled with deep copies of from when given: 0 or VMerror
// (with whatever was allocated freed).
int alloc_values(qm_memory_t *mem, upd_values &v, const upd_values *from)
{
    v.choice = static_cast<int *>(alloc_zeroed(mem, UPD_NCHOICES, sizeof(int), PARAMS));
    v.ints = static_cast<int *>(alloc_zeroed(mem, UPD_NINTS, sizeof(int), PARAMS));
    v.int_a = static_cast<qm_param_int_array *>(
        alloc_zeroed(mem, UPD_NINT_A, sizeof(qm_param_int_array), PARAMS));
    v.strings = static_cast<qm_param_string *>(
        alloc_zeroed(mem, UPD_NSTRINGS, sizeof(qm_param_string), PARAMS));
    v.string_a = static_cast<qm_param_string_array *>(
        alloc_zeroed(mem, UPD_NSTRING_A, sizeof(qm_param_string_array), PARAMS));
    v.float_a = static_cast<qm_param_float_array *>(
        alloc_zeroed(mem, UPD_NFLOAT_A, sizeof(qm_param_float_array), PARAMS));
    bool ok = v.choice && v.ints && v.int_a && v.strings && v.string_a && v.float_a;
    if (ok && from != nullptr) {
        std::memcpy(v.choice, from->choice, UPD_NCHOICES * sizeof(int));
        std::memcpy(v.ints, from->ints, UPD_NINTS * sizeof(int));
        for (int i = 0; ok && i < UPD_NINT_A; ++i)
            ok = copy_array(mem, v.int_a[i], from->int_a[i].data, from->int_a[i].size) == 0;
        for (int i = 0; ok && i < UPD_NSTRINGS; ++i)
            ok = copy_array(mem, v.strings[i], from->strings[i].data, from->strings[i].size) == 0;
        for (int i = 0; ok && i < UPD_NSTRING_A; ++i)
            ok = copy_string_array(mem, v.string_a[i], from->string_a[i].data,
                                   from->string_a[i].size) == 0;
        for (int i = 0; ok && i < UPD_NFLOAT_A; ++i)
            ok = copy_array(mem, v.float_a[i], from->float_a[i].data, from->float_a[i].size) == 0;
    }
    if (!ok) {
        free_values(mem, v);
        qm_return_error(qm_error_VMerror);
    }
    return 0;
}

// ---------------------------------------------------------------- reading

struct reader {
    qm_param_list *plist;
    qm_memory_t *mem;
    int result = 0;
    bool found = false;      // a key of the current group was found
    bool vm_failed = false;  // a copy of a value could not be allocated

    // After a failed read: a null clears the value (found); any other
    // value is an error against the key.
    bool read_null_instead(const char *key, int code)
    {
        const int ncode = param_read_null(plist, key);
        if (ncode == 0)
            return true;
        const int e = ncode < 0 ? ncode : code;
        param_signal_error(plist, key, e);
        result = std::min(result, e);
        return false;
    }
    // Marks the group's bit in the result while it is not negative.
    void end_group(int bit)
    {
        if (found && result >= 0)
            result |= bit;
        found = false;
    }
    int vmerror(const char *key)
    {
        param_signal_error(plist, key, qm_error_VMerror);
        vm_failed = true;
        qm_return_error(qm_error_VMerror);
    }
};

// The position of name in the choice list (1 = first value), 0 for none.
int choice_index(const char *const *list, const qm_param_string &name)
{
    for (int i = 1; list[i] != nullptr; ++i)
        if (std::strlen(list[i]) == name.size && std::memcmp(list[i], name.data, name.size) == 0)
            return i;
    return 0;
}

template <typename A, typename ReadFn>
int read_array(reader &r, const char *key, A &value, ReadFn read)
{
    A got{};
    const int code = read(r.plist, key, &got);
    if (code == 0) {
        free_array(r.mem, value);
        if (copy_array(r.mem, value, got.data, got.size) < 0)
            return r.vmerror(key);
        r.found = true;
    } else if (code < 0 && r.read_null_instead(key, code)) {
        free_array(r.mem, value);
        r.found = true;
    }
    return 0;
}

// Reads every up... key into v and the flag word: the reader's result, or
// VMerror at once.
int read_values(reader &r, upd_values &v, std::uint32_t &flags)
{
    for (int i = 0; i < UPD_NCHOICES; ++i) {
        const char *key = upd_choice[i][0];
        qm_param_string name{};
        const int code = param_read_name(r.plist, key, &name);
        if (code == 0) {
            v.choice[i] = choice_index(upd_choice[i], name);
            r.found = true;
        } else if (code < 0 && r.read_null_instead(key, code)) {
            v.choice[i] = 0;
            r.found = true;
        }
    }
    r.end_group(0x04);
    for (int i = 0; i < UPD_NFLAGS; ++i) {
        bool b = false;
        const int code = param_read_bool(r.plist, upd_flags[i], &b);
        if (code == 0 || (code < 0 && r.read_null_instead(upd_flags[i], code))) {
            flags = code == 0 && b ? flags | UPD_FLAG(i) : flags & ~UPD_FLAG(i);
            r.found = true;
        }
    }
    r.end_group(0x02);
    for (int i = 0; i < UPD_NINTS; ++i) {
        int n = 0;
        const int code = param_read_int(r.plist, upd_ints[i], &n);
        // The output size is at most a page's: a larger one would only
        // write blank lines or ask for buffers no page could fill.
        if (code == 0 && (i == I_PWIDTH || i == I_PHEIGHT) && n > QX_MAX_PAGE_PIXELS) {
            param_signal_error(r.plist, upd_ints[i], qm_error_rangecheck);
            r.result = std::min(r.result, (int)qm_error_rangecheck);
            continue;
        }
        if (code == 0 || (code < 0 && r.read_null_instead(upd_ints[i], code))) {
            v.ints[i] = code == 0 ? n : 0;
            r.found = true;
        }
    }
    r.end_group(0x08);
    for (int i = 0; i < UPD_NINT_A; ++i)
        if (int code = read_array(r, upd_int_a[i], v.int_a[i], param_read_int_array); code < 0)
            return code;
    r.end_group(0x10);
    for (int i = 0; i < UPD_NSTRINGS; ++i)
        if (int code = read_array(r, upd_strings[i], v.strings[i], param_read_string); code < 0)
            return code;
    r.end_group(0x20);
    for (int i = 0; i < UPD_NSTRING_A; ++i) {
        const char *key = upd_string_a[i];
        qm_param_string_array got{};
        const int code = param_read_string_array(r.plist, key, &got);
        if (code == 0) {
            free_string_array(r.mem, v.string_a[i]);
            if (copy_string_array(r.mem, v.string_a[i], got.data, got.size) < 0)
                return r.vmerror(key);
            r.found = true;
        } else if (code < 0 && r.read_null_instead(key, code)) {
            free_string_array(r.mem, v.string_a[i]);
            r.found = true;
        }
    }
    r.end_group(0x40);
    for (int i = 0; i < UPD_NFLOAT_A; ++i)
        if (int code = read_array(r, upd_float_a[i], v.float_a[i], param_read_float_array);
            code < 0)
            return code;
    r.end_group(0x80);
    return r.result;
}

// ---------------------------------------------------------------- colour information

// Colour-map entries and the default component count of each model.
struct model_counts {
    int entries, components;
};
constexpr model_counts model_table[] = {{0, 0}, {1, 1}, {4, 3}, {3, 3},
                                        {4, 4}, {4, 4}, {4, 3}, {4, 3}};

// Replaces an int array by n given values: 0 or VMerror.
int set_int_array(qm_memory_t *mem, qm_param_int_array &a, const int *data, unsigned n)
{
    free_array(mem, a);
    return copy_array(mem, a, data, n);
}

// Fills the zero elements of upColorInfo and the missing component bits
// and shifts from the colour model. 0, rangecheck (signalled on the key) or
// VMerror.
int derive_color_info(qm_param_list *plist, qm_memory_t *mem, upd_values &v, int saved_components)
{
    int ci[6] = {0, 0, 0, 0, 0, 0};
    if (v.int_a[IA_COLOR_INFO].size >= 6)
        std::copy(v.int_a[IA_COLOR_INFO].data, v.int_a[IA_COLOR_INFO].data + 6, ci);
    const int model = v.choice[C_MAPPER];
    int n;
    if (model >= MAP_GRAY && model <= MAP_RGBNOV) {
        if (ci[0] == 0)
            ci[0] = model_table[model].components;
        n = model_table[model].entries;
    } else {
        if (ci[0] == 0)
            ci[0] = saved_components;
        n = std::min(ci[0], 4);
    }
    // The device cannot take a negative component count or more components
    // than it has room for, nor fields beyond the 32-bit index.
    if (ci[0] < 0 || ci[0] > QX_DEVICE_COLOR_MAX_COMPONENTS || ci[1] < 0 || ci[1] > 32)
        return param_signal_error(plist, upd_int_a[IA_COLOR_INFO], qm_error_rangecheck);

    qm_param_int_array &bits_a = v.int_a[IA_COMPBITS];
    if (bits_a.size < (unsigned)n) {
        int bits[4];
        for (int k = 0; k < n; ++k)
            bits[k] = std::min(32 / n, 8);
        if (set_int_array(mem, bits_a, bits, (unsigned)n) < 0)
            qm_return_error(qm_error_VMerror);
    }
    qm_param_int_array &shift_a = v.int_a[IA_COMPSHIFT];
    if (shift_a.size < (unsigned)n) {
        int shift[4];
        long long s = 0;
        for (int k = n - 1; k >= 0; --k) {
            shift[k] = (int)std::clamp(s, (long long)INT32_MIN, (long long)INT32_MAX);
            s += bits_a.data[k];
        }
        if (set_int_array(mem, shift_a, shift, (unsigned)n) < 0)
            qm_return_error(qm_error_VMerror);
    }
    int m = 0;
    long long top = 0;
    for (int k = 0; k < n; ++k) {
        m = std::max(m, bits_a.data[k]);
        top = std::max(top, (long long)bits_a.data[k] + shift_a.data[k]);
    }
    if (ci[1] == 0) {
        static const int depths[] = {1, 2, 4, 8, 16, 24};
        ci[1] = 32;
        for (int d : depths)
            if (d >= top) {
                ci[1] = d;
                break;
            }
    }
    if (ci[2] == 0)
        ci[2] = m <= 8 ? (1 << m) - 1 : 255;
    if (ci[3] == 0 && ci[0] > 1) {
        long long s = 0;
        for (int k = 0; k < ci[0] && k < n; ++k)
            s += bits_a.data[k];
        ci[3] = s >= 0 && s <= 8 ? (1 << s) - 1 : 255;
    }
    if (ci[4] == 0)
        ci[4] = m <= 2 ? 2 : 256;
    if (ci[5] == 0 && ci[0] > 1)
        ci[5] = m <= 2 ? 2 : 256;
    if (set_int_array(mem, v.int_a[IA_COLOR_INFO], ci, 6) < 0)
        qm_return_error(qm_error_VMerror);
    return 0;
}

// upColorInfo into the device's colour information.
void install_color_info(qx_device *dev, const upd_values &v)
{
    const int *ci = v.int_a[IA_COLOR_INFO].data;
    qx_device_color_info &info = dev->color_info;
    info.num_components = ci[0];
    info.depth = (std::uint8_t)(ci[1] & 0xff);
    info.max_gray = (std::uint32_t)(ci[2] & 0xffff);
    info.max_color = (std::uint32_t)(ci[3] & 0xffff);
    info.dither_grays = (std::uint32_t)(ci[4] & 0xffff);
    info.dither_colors = (std::uint32_t)(ci[5] & 0xffff);
    // ProcessColorModel follows the component count the colour model gives.
    info.cm_name = ci[0] == 1   ? "DeviceGray"
                   : ci[0] == 3 ? "DeviceRGB"
                   : ci[0] == 4 ? "DeviceCMYK"
                                : "DeviceN";
}

// The current output file: end the job when the new OutputFile names
// another file. An empty (or null) name is no change.
void end_job_on_new_file(qx_device_upd *udev, qm_param_list *plist)
{
    upd_state *upd = udev->upd;
    if (upd == nullptr || !(upd->flags & UPD_FLAG(B_OPEN)) || udev->file == nullptr)
        return;
    qm_param_string name{};
    int code = param_read_string(plist, "OutputFile", &name);
    if (code < 0) {
        if (param_read_null(plist, "OutputFile") != 0)
            return;
        name = qm_param_string{nullptr, 0, false};
    } else if (code > 0) {
        return;
    }
    if (name.size == 0)
        return;
    if (std::strlen(udev->fname) == name.size &&
        std::memcmp(udev->fname, name.data, name.size) == 0)
        return;
    const qm_param_string &close = upd->strings[S_CLOSE];
    if (close.size != 0)
        qx_file_write(udev->file, close.data, close.size);
    upd->flags &= ~UPD_FLAG(B_OPEN);
}

}  // namespace

// ---------------------------------------------------------------- put and get

int upd_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_upd *udev = updev(dev);
    qm_memory_t *mem = upd_memory(dev);

    end_job_on_new_file(udev, plist);

    int result = 0;
    {
        qm_param_string v{};
        const int code = param_read_string(plist, "upVersion", &v);
        if (code == 0) {
            // Reported from the built-in string; the list's bytes are not kept.
            param_string_from_string(&udev->version, UPD_VERSION);
        } else if (code < 0) {
            if (param_read_null(plist, "upVersion") == 0) {
                udev->version = qm_param_string{nullptr, 0, true};
            } else {
                param_signal_error(plist, "upVersion", code);
                result = code;
            }
        }
    }

    const qx_device_color_info saved_info = dev->color_info;
    float saved_mhwres[2], saved_margins[2];
    std::copy(dev->MarginsHWResolution, dev->MarginsHWResolution + 2, saved_mhwres);
    std::copy(dev->Margins, dev->Margins + 2, saved_margins);

    upd_values work;
    upd_values existing;
    if (udev->upd != nullptr)
        existing = values_of(udev->upd);
    if (int code = alloc_values(mem, work, udev->upd ? &existing : nullptr); code < 0)
        return code;
    std::uint32_t flags = udev->upd ? udev->upd->flags : 0;

    reader r{plist, mem};
    r.result = result;
    const int rcode = read_values(r, work, flags);
    if (r.vm_failed) {
        free_values(mem, work);
        return rcode;
    }
    result = r.result;

    if (result > 0) {
        const int code = derive_color_info(plist, mem, work, saved_info.num_components);
        if (code < 0) {
            result = code;
        } else {
            install_color_info(dev, work);
            qm_param_float_array hwres{}, hwm{};
            if (param_read_float_array(plist, "HWResolution", &hwres) == 0 && hwres.size == 2) {
                dev->MarginsHWResolution[0] = hwres.data[0];
                dev->MarginsHWResolution[1] = hwres.data[1];
            } else {
                dev->MarginsHWResolution[0] = dev->HWResolution[0];
                dev->MarginsHWResolution[1] = dev->HWResolution[1];
            }
            if (param_read_float_array(plist, ".HWMargins", &hwm) == 0 && hwm.size == 4) {
                dev->Margins[0] = -hwm.data[0] * dev->MarginsHWResolution[0] / 72.0f;
                dev->Margins[1] = -hwm.data[3] * dev->MarginsHWResolution[1] / 72.0f;
            }
        }
    }

    if (int code = qdev_prn_put_params(dev, plist); code < 0)
        result = code;

    if (udev->upd != nullptr &&
        (dev->width != udev->upd->open_width || dev->height != udev->upd->open_height) &&
        result >= 0)
        result |= 0x100;

    if (result > 0) {
        int code = qm_closedevice(dev);
        if (code < 0) {
            result = code;
        } else {
            if (udev->upd != nullptr) {
                upd_values old = values_of(udev->upd);
                free_values(mem, old);
                set_values(udev->upd, old);
            } else {
                udev->upd =
                    static_cast<upd_state *>(alloc_zeroed(mem, 1, sizeof(upd_state), PARAMS));
                if (udev->upd == nullptr) {
                    free_values(mem, work);
                    upd_procs_map(dev);
                    qm_return_error(qm_error_VMerror);
                }
            }
            set_values(udev->upd, work);
            // The device is closed: whatever the flags said was built is gone.
            udev->upd->flags = flags & ~(UPD_FLAG(B_MAP) | UPD_FLAG(B_BUF) | UPD_FLAG(B_RENDER) |
                                         UPD_FLAG(B_FORMAT));
            udev->upd->memory = dev->memory;
            upd_procs_map(dev);
            return 0;
        }
    }

    std::copy(saved_margins, saved_margins + 2, dev->Margins);
    std::copy(saved_mhwres, saved_mhwres + 2, dev->MarginsHWResolution);
    dev->color_info = saved_info;
    free_values(mem, work);
    upd_procs_map(dev);
    return result;
}

int upd_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_upd *udev = updev(dev);
    int code = qdev_prn_get_params(dev, plist);
    if (code < 0)
        return code;
    param_string_from_string(&udev->version, UPD_VERSION);
    if ((code = param_write_string(plist, "upVersion", &udev->version)) < 0)
        return code;
    const upd_state *upd = udev->upd;
    for (int i = 0; i < UPD_NCHOICES; ++i) {
        const char *key = upd_choice[i][0];
        if (upd != nullptr && upd->choice[i] != 0) {
            qm_param_string name{};
            param_string_from_string(&name, upd_choice[i][upd->choice[i]]);
            code = param_write_name(plist, key, &name);
        } else {
            code = param_write_null(plist, key);
        }
        if (code < 0)
            return code;
    }
    for (int i = 0; i < UPD_NFLAGS; ++i) {
        if (upd != nullptr) {
            const bool b = (upd->flags & UPD_FLAG(i)) != 0;
            code = param_write_bool(plist, upd_flags[i], &b);
        } else {
            code = param_write_null(plist, upd_flags[i]);
        }
        if (code < 0)
            return code;
    }
    for (int i = 0; i < UPD_NINTS; ++i) {
        code = upd != nullptr && upd->ints[i] != 0
                   ? param_write_int(plist, upd_ints[i], &upd->ints[i])
                   : param_write_null(plist, upd_ints[i]);
        if (code < 0)
            return code;
    }
    auto write = [&](const char *key, const auto *a, auto writer) {
        return a != nullptr && a->size != 0 ? writer(plist, key, a) : param_write_null(plist, key);
    };
    for (int i = 0; i < UPD_NINT_A; ++i)
        if ((code = write(upd_int_a[i], upd ? &upd->int_a[i] : nullptr, param_write_int_array)) < 0)
            return code;
    for (int i = 0; i < UPD_NSTRINGS; ++i)
        if ((code = write(upd_strings[i], upd ? &upd->strings[i] : nullptr, param_write_string)) <
            0)
            return code;
    for (int i = 0; i < UPD_NSTRING_A; ++i)
        if ((code = write(upd_string_a[i], upd ? &upd->string_a[i] : nullptr,
                          param_write_string_array)) < 0)
            return code;
    for (int i = 0; i < UPD_NFLOAT_A; ++i)
        if ((code = write(upd_float_a[i], upd ? &upd->float_a[i] : nullptr,
                          param_write_float_array)) < 0)
            return code;
    return code;
}

// ---------------------------------------------------------------- closing

int upd_close(qx_device *dev)
{
    qx_device_upd *udev = updev(dev);
    if (upd_state *upd = udev->upd) {
        qm_memory_t *mem = upd_memory(dev);
        const std::uint32_t ready = UPD_FLAG(B_MAP) | UPD_FLAG(B_BUF) | UPD_FLAG(B_RENDER) |
                                    UPD_FLAG(B_FORMAT) | UPD_FLAG(B_OPEN);
        if ((upd->flags & ready) == ready && !(upd->flags & UPD_FLAG(B_ERROR))) {
            const qm_param_string &close = upd->strings[S_CLOSE];
            if (udev->file != nullptr && close.size != 0)
                qx_file_write(udev->file, close.data, close.size);
            upd->flags &= ~UPD_FLAG(B_OPEN);
        }
        upd_close_writer(dev);
        if (upd->line_buf != nullptr)
            qm_free_object(mem, upd->line_buf, "upd/qmbuf");
        upd->line_buf = nullptr;
        upd->line_buf_size = 0;
        upd->flags &= ~UPD_FLAG(B_BUF);
        upd_close_render(dev);
        upd_close_map(dev);
        upd_values v = values_of(upd);
        free_values(mem, v);
        set_values(upd, v);
        qm_free_object(mem, upd, "vezevevi");
        udev->upd = nullptr;
        upd_procs_map(dev);
    }
    const int code = qdev_prn_close(dev);
    return code > 0 ? 0 : code;
}

namespace {

// A device freed without being closed still owns its state record.
void upd_finalize(qx_device *dev)
{
    qm_closedevice(dev);
    if (updev(dev)->upd != nullptr)
        upd_close(dev);
}

constexpr qx_device_procs upd_procs_table()
{
    qx_device_procs p = qdev_prn_procs(qx_default_w_b_map_rgb_color, qx_default_w_b_map_color_rgb);
    p.open_device = upd_open;
    p.close_device = upd_close;
    p.get_params = upd_get_params;
    p.put_params = upd_put_params;
    p.map_cmyk_color = qx_default_map_cmyk_color;
    return p;
}
constexpr qx_device_procs upd_device_procs = upd_procs_table();

constexpr qx_device_upd upd_prototype()
{
    qx_device_upd d{};
    static_cast<qx_device_printer &>(d) =
        qdev_prn_device_body(sizeof(qx_device_upd), &upd_device_procs, "vezevevi", 85, 110, 72, 72,
                             0, 0, 0, 0, qx_dci_black_and_white(), upd_print_page);
    d.stype = &st_device_upd;
    d.finalize = upd_finalize;
    d.version = qm_param_string{nullptr, 0, true};
    d.upd = nullptr;
    return d;
}

}  // namespace

// The printer's pointers; the state record lives outside the collected VM.
const qm_memory_struct_type_t st_device_upd = {
    sizeof(qx_device_upd), "qx_device_upd",    nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,   qx_device_finalize, nullptr};

constexpr qx_device_upd qm_vezevevi_device = upd_prototype();

QM_DEVICE(vezevevi, qm_vezevevi_device, st_device_upd);
