// Device parameters: the parameters every device has, read and written
// through parameter lists. put_params checks every key first and applies the
// changes only when all of them passed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device.h"

// ------------------------------------------------------------- the palette

// The device's palette (high bytes of map_color_rgb for every index), or 0
// when it has none.
static uint device_palette(qx_device *dev, byte *palette)
{
    const qx_device_color_info &ci = dev->color_info;
    // With at most 256 indices and three components the palette fits in max_palette_size bytes, so
    // the loop needs no bounds check. Deeper devices, and those with four or more components, have
    // no palette here.
    if (ci.depth > 8 || ci.num_components < 1 || ci.num_components > 3)
        return 0;
    fill_dev_proc(dev, map_color_rgb, qx_default_w_b_map_color_rgb);
    // A depth of 8 gives 256 colors, which makes 768 palette bytes with three components; a depth
    // of 1 with one component gives 2 bytes.
    const int colors = 1 << ci.depth;
    byte *p = palette;
    for (int i = 0; i < colors; ++i) {
        qx_color_value rgb[3];
        // One index that cannot be mapped discards the whole palette. The buffer may then be
        // partly written, so callers must go by the returned size alone.
        if (dev->procs.map_color_rgb(dev, (qx_color_index)i, rgb) < 0)
            return 0;
        // The mapping fills three values whatever the device has, and just the first
        // num_components are kept. The shift takes the high byte: 0xABCD becomes 0xAB.
        for (int j = 0; j < ci.num_components; ++j)
            *p++ = (byte)(rgb[j] >> 8);
    }
    return (uint)(p - palette);
}

// The most device_palette can write: 256 indices of three components. Both callers put a buffer of
// this size on the stack.
static constexpr uint max_palette_size = 3 * 256;

// ------------------------------------------------------------ get_params

static qx_device *page_device_of(qx_device *dev)
{
    // Null also covers a device that lacks the procedure. Writing and reading NumCopies both
    // depend on this answer and must agree.
    return dev->procs.get_page_device ? dev->procs.get_page_device(dev) : nullptr;
}

// Writes the keys one after another and returns at the first negative code, so the keys before a
// failure stay in the list. What is written here for a read-only key has to match what
// read_read_only expects, or a list read from a device could not be put back.
int qx_default_get_params(qx_device *dev, qm_param_list *plist)
{
    const qx_device_color_info &ci = dev->color_info;
    const int colors = ci.num_components;
    const int depth = ci.depth;
    // max_gray and max_color are the highest levels, not counts: 255 gives 256 values.
    const int gray_values = (int)ci.max_gray + 1;
    const int color_values = (int)ci.max_color + 1;
    // A depth of 24 gives 16777216. From 32 bits on the shift could overflow a long, so -1 stands
    // in; read_read_only repeats this rule.
    const long color_values_all = depth >= 32 ? -1 : 1L << depth;
    int code;
// The do-while makes each use a single statement, which the unbraced if and else below rely on. It
// sets the local code and returns from the enclosing function.
#define WRITE(call)                                                                                \
    do {                                                                                           \
        if ((code = (call)) < 0)                                                                   \
            return code;                                                                           \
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
    // Without a model name the key is left out, not written as an empty string.
    if (ci.cm_name != nullptr && ci.cm_name[0] != 0) {
        param_string_from_string(&pcms, ci.cm_name);
        WRITE(param_write_name(plist, "ProcessColorModel", &pcms));
    }
    WRITE(param_write_float_values(plist, "HWResolution", dev->HWResolution, 2, false));
    // Null stands for a box that is not set, and read_imaging_bbox takes null as the request to
    // clear it.
    if (dev->ImagingBBox_set)
        WRITE(param_write_float_values(plist, "ImagingBBox", dev->ImagingBBox, 4, false));
    else
        WRITE(param_write_null(plist, "ImagingBBox"));
    WRITE(param_write_float_values(plist, "Margins", dev->Margins, 2, false));
    WRITE(param_write_int(plist, "MaxSeparations", &colors));
    // A negative NumCopies_set leaves the key out, zero writes null, and a positive one writes the
    // count. read_num_copies applies the same test before it reads the key.
    if (dev->NumCopies_set >= 0 && page_device_of(dev) != nullptr) {
        if (dev->NumCopies_set > 0)
            WRITE(param_write_int(plist, "NumCopies", &dev->NumCopies));
        else
            WRITE(param_write_null(plist, "NumCopies"));
    }
    // An empty list of names and a false Separations are written for every device;
    // read_separations accepts both when they come back.
    const qm_param_string_array scna{nullptr, 0, false};
    WRITE(param_write_name_array(plist, "SeparationColorNames", &scna));
    const bool separations = false;
    WRITE(param_write_bool(plist, "Separations", &separations));
    WRITE(param_write_bool(plist, "UseCIEColor", &dev->UseCIEColor));
    const int hwsize[2] = {dev->width, dev->height};
    WRITE(param_write_int_values(plist, "HWSize", hwsize, 2, false));
    WRITE(param_write_float_values(plist, ".HWMargins", dev->HWMargins, 4, false));
    WRITE(param_write_float_values(plist, ".MarginsHWResolution", dev->MarginsHWResolution, 2,
                                   false));
    // The same two values as PageSize, under the key that wins when both are put.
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
    // The edge is reported only once it has been set, and without the other bits of the field, so
    // the reader gets a plain number.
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
    // Building the palette takes up to 256 calls of map_color_rgb, so it is done only for a list
    // that asks for the key.
    if (param_requested(plist, "HWColorMap") != 0) {
        byte palette[max_palette_size];
        const uint size = device_palette(dev, palette);
        if (size != 0) {
            // The bytes live in this block, so the list must hold its own copy by the time the
            // write returns.
            const qm_param_string hwcms{palette, size, false};
            WRITE(param_write_string(plist, "HWColorMap", &hwcms));
        }
    }
#undef WRITE
    return 0;
}

// ------------------------------------------------------- read procedures

// Signals code for key on the list and gives back what the list answers.
static int signal(qm_param_list *plist, qm_param_name key, int code)
{
    // The answer can be milder than code when the list's policy ignores the error. Callers
    // therefore use the returned value and not the code they passed in.
    return param_signal_error(plist, key, code);
}

// Returns 0 for an accepted value, 1 when the key is absent, and otherwise what the list answers
// to the error.
int param_anti_alias_bits(qm_param_list *plist, qm_param_name param_name, int *pa)
{
    int code = param_read_int(plist, param_name, pa);
    switch (code) {
    case 0:
        // Any other number, such as 3 or 8, becomes a rangecheck and falls through to be signalled
        // like a failed read.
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

// The data pointer doubles as the result: it is non-null only for a size that passed. An absent
// key returns 0 too, so read_media_size tests the pointer and not the code.
int param_MediaSize(qm_param_list *plist, qm_param_name pname, const float *res,
                    qm_param_float_array *pa)
{
    int code = param_read_float_array(plist, pname, pa);
    if (code == 1) {
        pa->data = nullptr;
        return 0;
    }
    if (code == 0) {
        if (pa->size != 2) {
            code = qm_error_here(qm_error_rangecheck);
        } else {
            // Sizes are in points, 72 to the inch, while the limit is in pixels: 612 points at 300
            // dpi make 2550 pixels. res must be the resolution the device is going to have.
            const double w = pa->data[0] * res[0] / 72.0;
            const double h = pa->data[1] * res[1] / 72.0;
            // Written as negations so that a NaN is refused along with negative sizes. Zero
            // passes.
            if (!(w >= 0) || !(h >= 0))
                code = qm_error_here(qm_error_rangecheck);
            else if (w > QX_MAX_PAGE_PIXELS || h > QX_MAX_PAGE_PIXELS)
                code = qm_error_here(qm_error_limitcheck);
            else
                return 0;
        }
    }
    // Cleared before signalling, so that a refused size is not applied even if the list's policy
    // ignores the error.
    pa->data = nullptr;
    return signal(plist, pname, code);
}

// Accepts a value only if it equals the current one: 0 for a match, 1 for an absent or null key,
// else the list's answer to the error. On a device of depth 8, BitsPerPixel 8 passes and 24 is a
// rangecheck. With defined false no value matches.
int param_check_long(qm_param_list *plist, qm_param_name pname, long current, bool defined)
{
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
        // The read as a number also fails for null, which counts as not given; any other failure
        // is signalled with its own code.
        if (param_read_null(plist, pname) == 0)
            return 1;
        break;
    }
    return signal(plist, pname, code);
}

// The counterpart of param_check_long for strings, with the same results. With defined false any
// string is refused, while an absent or null key still passes.
int param_check_bytes(qm_param_list *plist, qm_param_name pname, const byte *str, uint size,
                      bool defined)
{
    qm_param_string ps;
    int code = param_read_string(plist, pname, &ps);
    switch (code) {
    case 0:
        // Sizes are compared first, so memcmp stays within both strings, and it is skipped for
        // empty ones, whose pointers may be null.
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

// Limits the alpha bits to what the device's levels can show. A max_gray of 255 gives 256 levels
// and 8 bits, so 4 stays 4; a max_gray of 1 gives 2 levels and 1 bit, so 4 becomes 1.
int param_normalize_anti_alias_bits(uint max_gray, int bits)
{
    int max_bits = 0;
    // The sum is taken in unsigned long, so that where long is wider than int the largest uint
    // does not wrap to zero.
    for (unsigned long levels = (unsigned long)max_gray + 1; levels > 1; levels >>= 1)
        ++max_bits;
    return std::min(bits, max_bits);
}

// ------------------------------------------------------------ put_params

namespace {

// What put_params has read and checked: the new values, starting from the
// device's own, and the first failure. Nothing reaches the device until every
// key has been read and the list committed.
struct put_request {
    qx_device *dev;
    qm_param_list *plist;
    // Holds the first negative code; later ones do not replace it.
    int ecode = 0;

    int nci, ncset;
    bool ignc, ucc, locksafe;
    int tab, gab, mpbm, leadingedge;
    // The arrays and strings in this record are views into data the list supplied. apply_put reads
    // them after param_commit, so that data must stay valid until the request has been applied.
    qm_param_float_array hwra{};
    bool have_hwr = false;
    // The resolution after this request: the new one when it was given and valid, else the
    // device's own. Media sizes are checked against it.
    float res[2];
    qm_param_int_array hwsa{};
    bool have_hws = false;
    qm_param_float_array msa{}, psa{};
    // Points at msa or psa inside this same object, so a copied request would still refer to the
    // original.
    const qm_param_float_array *media = nullptr;
    qm_param_float_array ma{}, hwma{};
    bool have_margins = false, have_hwmargins = false;
    qm_param_string icc{};
    bool have_icc = false;
    qm_param_float_array ibba{};
    // At most one of the two becomes true; with both false the device's box is left alone.
    bool have_ibb = false, clear_ibb = false;

    // Starts from the device's present values, so that apply_put can store these fields without
    // asking which keys were in the list.
    put_request(qx_device *d, qm_param_list *pl)
        : dev(d), plist(pl), nci(d->NumCopies), ncset(d->NumCopies_set), ignc(d->IgnoreNumCopies),
          ucc(d->UseCIEColor), locksafe(d->LockSafetyParams),
          tab(d->color_info.anti_alias.text_bits), gab(d->color_info.anti_alias.graphics_bits),
          mpbm(d->MaxPatternBitmap),
          leadingedge(d->LeadingEdge), res{d->HWResolution[0], d->HWResolution[1]}
    {
        // A pending edge request kept in the upper bits is moved down to the edge bits, with the
        // set bit retained. apply_put then finds an edge that differs from the device's and acts
        // on it, even if the list has no LeadingEdge key.
        if (leadingedge & QX_LEADINGEDGE_REQ_BIT)
            leadingedge = (leadingedge & QX_LEADINGEDGE_SET_MASK) |
                          ((leadingedge >> QX_LEADINGEDGE_REQ_VAL_SHIFT) & QX_LEADINGEDGE_MASK);
    }
    // Records the first failure.
    void record(int c)
    {
        // Zero and positive codes, such as the 1 for an absent key, are no failures.
        if (c < 0 && ecode == 0)
            ecode = c;
    }
    // Signals code for key on the list and records what the list answers.
    void fail(const char *key, int code) { record(signal(plist, key, code)); }
    // An array of n floats under k; a wrong size is a rangecheck.
    bool read_floats(const char *k, unsigned n, qm_param_float_array *pa)
    {
        // True means the key was there with exactly n values. A wrong size returns false whatever
        // the list answers, so such an array is neither used nor indexed.
        int c = param_read_float_array(plist, k, pa);
        if (c == 0) {
            if (pa->size == n)
                return true;
            c = qm_error_here(qm_error_rangecheck);
        }
        if (c < 0)
            fail(k, c);
        return false;
    }
};

// A typed value that accepts any type.
qm_param_typed_value any_value()
{
    // A read overwrites the type with the one found, so a fresh value is needed for every read.
    qm_param_typed_value v;
    std::memset(&v, 0, sizeof(v));
    v.type = qm_param_type_any;
    return v;
}

// Has to run before read_media_size, which scales page sizes by the resolution chosen here.
void read_hw_resolution(put_request &r)
{
    const char *key = "HWResolution";
    const int code = param_read_float_array(r.plist, key, &r.hwra);
    if (code == 0) {
        // The size is tested first, since two elements are then indexed. The negated comparisons
        // refuse zero, negative numbers and NaN.
        if (r.hwra.size != 2 || !(r.hwra.data[0] > 0) || !(r.hwra.data[1] > 0))
            r.fail(key, qm_error_here(qm_error_rangecheck));
        else
            r.have_hwr = true;
    } else if (code < 0) {
        r.fail(key, code);
    }
    if (r.have_hwr) {
        r.res[0] = r.hwra.data[0];
        r.res[1] = r.hwra.data[1];
    }
}

void read_hw_size(put_request &r)
{
    const char *key = "HWSize";
    int code = param_read_int_array(r.plist, key, &r.hwsa);
    if (code == 0) {
        const int cur[2] = {r.dev->width, r.dev->height};
        if (r.hwsa.size != 2) {
            code = qm_error_here(qm_error_rangecheck);
        } else {
            for (int i = 0; i < 2 && code == 0; ++i) {
                // A size of zero or less passes only if the device already has it, so its own
                // HWSize can be put back: 0 is accepted while the width is 0, and is a rangecheck
                // while it is 612.
                if (r.hwsa.data[i] <= 0 && r.hwsa.data[i] != cur[i])
                    code = qm_error_here(qm_error_rangecheck);
                else if (r.hwsa.data[i] > QX_MAX_PAGE_PIXELS)
                    code = qm_error_here(qm_error_limitcheck);
            }
        }
        if (code < 0)
            r.fail(key, code);
        else
            r.have_hws = true;
    } else if (code < 0) {
        r.fail(key, code);
    }
}

// An integer 0 to 3 sets the edge; null clears the set bit.
void read_leading_edge(put_request &r)
{
    qm_param_typed_value v = any_value();
    const int code = param_read_typed(r.plist, "LeadingEdge", &v);
    if (code == 0) {
        if (v.type == qm_param_type_null) {
            // Only the set bit goes; the edge bits stay, so null by itself does not change the
            // orientation.
            r.leadingedge &= ~QX_LEADINGEDGE_SET_MASK;
        } else if (param_coerce_typed(&v, qm_param_type_int, nullptr) == 0) {
            // The old edge is masked out before the new one is put in. Without that, 1 followed by
            // 2 would combine to 3.
            if (v.value.i >= 0 && v.value.i <= 3)
                r.leadingedge = (r.leadingedge & ~QX_LEADINGEDGE_MASK) | v.value.i |
                                QX_LEADINGEDGE_SET_MASK;
            else
                r.fail("LeadingEdge", qm_error_here(qm_error_rangecheck));
        } else {
            // Recorded without a signal, so the list's policy has no say in it, unlike the
            // out-of-range case above.
            r.record(qm_error_here(qm_error_typecheck));
        }
    } else if (code < 0) {
        r.record(code);
    }
}

// PageSize, then .MediaSize, which wins.
void read_media_size(put_request &r)
{
    // Both keys are checked even though one wins, so a bad PageSize can fail a request whose
    // .MediaSize is good.
    r.record(param_MediaSize(r.plist, "PageSize", r.res, &r.psa));
    r.record(param_MediaSize(r.plist, ".MediaSize", r.res, &r.msa));
    r.media = r.msa.data ? &r.msa : r.psa.data ? &r.psa : nullptr;
}

// Margins, .HWMargins, and .MarginsHWResolution, which cannot change.
void read_margins(put_request &r)
{
    r.have_margins = r.read_floats("Margins", 2, &r.ma);
    r.have_hwmargins = r.read_floats(".HWMargins", 4, &r.hwma);
    qm_param_float_array mhwra{};
    // read_floats comes first in the condition because it guarantees the two elements compared
    // after it.
    if (r.read_floats(".MarginsHWResolution", 2, &mhwra) &&
        (mhwra.data[0] != r.dev->MarginsHWResolution[0] ||
         mhwra.data[1] != r.dev->MarginsHWResolution[1]))
        r.fail(".MarginsHWResolution", qm_error_here(qm_error_rangecheck));
}

void read_ignore_num_copies(put_request &r)
{
    const int code = param_read_bool(r.plist, ".IgnoreNumCopies", &r.ignc);
    if (code < 0)
        r.fail(".IgnoreNumCopies", code);
}

// Only page devices that support it: a non-negative integer, or null.
void read_num_copies(put_request &r)
{
    // For other devices the key is not read at all, so a value given for it is no error here.
    if (r.dev->NumCopies_set < 0 || page_device_of(r.dev) == nullptr)
        return;
    qm_param_typed_value v = any_value();
    int code = param_read_typed(r.plist, "NumCopies", &v);
    if (code == 0) {
        if (v.type == qm_param_type_null) {
            // The count itself is kept; with the flag at 0, qx_default_get_params reports null
            // instead of it.
            r.ncset = 0;
        } else if ((code = param_coerce_typed(&v, qm_param_type_int, nullptr)) == 0) {
            // Zero copies is accepted; only negative counts are refused.
            if (v.value.i < 0) {
                r.fail("NumCopies", qm_error_here(qm_error_rangecheck));
            } else {
                r.nci = v.value.i;
                r.ncset = 1;
            }
        } else {
            r.fail("NumCopies", code);
        }
    } else if (code < 0) {
        r.fail("NumCopies", code);
    }
}

// A locked device keeps its profile, as it keeps its output file.
void read_icc_profile(put_request &r)
{
    const char *key = "OutputICCProfile";
    const qx_device_color_info &ci = r.dev->color_info;
    const int code = param_read_string(r.plist, key, &r.icc);
    if (code == 0) {
        // A locked device still accepts the name it already has, so that a complete set of its own
        // parameters can be put back.
        const size_t cur_len = std::strlen(ci.icc_profile);
        // A name as long as the buffer is refused too, since apply_put needs one more byte for the
        // terminator.
        if (r.icc.size >= (uint)QX_OUTPUT_PROFILE_NAME_SIZE)
            r.fail(key, qm_error_here(qm_error_limitcheck));
        else if (qx_device_names_locked(r.dev) &&
                 (r.icc.size != cur_len ||
                  (cur_len != 0 && std::memcmp(r.icc.data, ci.icc_profile, cur_len) != 0)))
            r.record(qx_device_refuse_locked(r.plist, key));
        else
            r.have_icc = true;
    } else if (code < 0) {
        r.fail(key, code);
    }
}

void read_use_cie_color(put_request &r)
{
    const int code = param_read_bool(r.plist, "UseCIEColor", &r.ucc);
    if (code < 0)
        r.fail("UseCIEColor", code);
}

void read_alpha_bits(put_request &r)
{
    // Only the values themselves are checked here. apply_put later reduces them to what the
    // device's levels allow.
    r.record(param_anti_alias_bits(r.plist, "TextAlphaBits", &r.tab));
    r.record(param_anti_alias_bits(r.plist, "GraphicsAlphaBits", &r.gab));
}

// An error is recorded, not signalled.
void read_max_pattern_bitmap(put_request &r)
{
    r.record(param_read_int(r.plist, "MaxPatternBitmap", &r.mpbm));
}

// .LockSafetyParams cannot be unlocked.
void read_lock_safety(put_request &r)
{
    const int code = param_read_bool(r.plist, ".LockSafetyParams", &r.locksafe);
    if (code == 0) {
        // Only the step from locked to unlocked is refused; setting the lock, or repeating the
        // present value, passes. The new value reaches the device in apply_put, so the other
        // readers of this request still see the old one.
        if (r.dev->LockSafetyParams && !r.locksafe) {
            // Refused, even when the list's policy ignores the refusal.
            r.locksafe = true;
            r.fail(".LockSafetyParams", qm_error_here(qm_error_invalidaccess));
        }
    } else if (code < 0) {
        r.fail(".LockSafetyParams", code);
    }
}

// Media source and destination: integers, values ignored.
void read_media_slots(put_request &r)
{
    // The numbers are dropped, but a failed read, such as one of a wrong type, still counts
    // against the request.
    for (const char *k : {"%MediaSource", "%MediaDestination"}) {
        int ignored;
        const int code = param_read_int(r.plist, k, &ignored);
        if (code < 0)
            r.fail(k, code);
    }
}

// Four floats (llx <= urx, lly <= ury), or null to clear it.
void read_imaging_bbox(put_request &r)
{
    const char *key = "ImagingBBox";
    const int code = param_read_float_array(r.plist, key, &r.ibba);
    if (code == 0) {
        // Indexed only after the size test in the condition below. A box of no area, such as 0 0 0
        // 0, is accepted; the negated comparisons refuse a NaN corner.
        const float *b = r.ibba.data;
        if (r.ibba.size != 4 || !(b[2] >= b[0]) || !(b[3] >= b[1]))
            r.fail(key, qm_error_here(qm_error_rangecheck));
        else
            r.have_ibb = true;
    } else if (code < 0) {
        // Null is not an array, so the first read fails for it. Only then is the key tried as
        // null, and the original code is signalled if that fails as well.
        if (param_read_null(r.plist, key) == 0)
            r.clear_ibb = true;
        else
            r.fail(key, code);
    }
}

// ProcessColorModel must equal the device's.
void read_process_color_model(put_request &r)
{
    // A device without a model name passes defined as false, so any string given is refused.
    const char *cm = r.dev->color_info.cm_name;
    r.record(param_check_bytes(r.plist, "ProcessColorModel", (const byte *)(cm ? cm : ""),
                               cm ? (uint)std::strlen(cm) : 0, cm != nullptr));
}

// MaxSeparations and SeparationColorNames are read and ignored; Separations
// may only be false.
void read_separations(put_request &r)
{
    qm_param_typed_value v = any_value();
    // The result is dropped on purpose: no value or type of these two keys can fail the request.
    param_read_typed(r.plist, "MaxSeparations", &v);
    v = any_value();
    param_read_typed(r.plist, "SeparationColorNames", &v);
    bool seprs = false;
    const int code = param_read_bool(r.plist, "Separations", &seprs);
    // An absent key leaves seprs false and passes, and so does null through the second test.
    if (code == 0 && seprs)
        r.fail("Separations", qm_error_here(qm_error_rangecheck));
    else if (code < 0 && param_read_null(r.plist, "Separations") != 0)
        r.fail("Separations", code);
}

// Read-only parameters: accepted only with the device's own value.
void read_read_only(put_request &r)
{
    qx_device *dev = r.dev;
    qm_param_list *plist = r.plist;
    const qx_device_color_info &ci = dev->color_info;
    const int gray_values = (int)ci.max_gray + 1;
    const int color_values = (int)ci.max_color + 1;
    // The same value as in qx_default_get_params, where the bound is written as depth >= 32.
    const long color_values_all = ci.depth > 31 ? -1 : 1L << ci.depth;
    const uint dlen = (uint)std::strlen(dev->dname);
    r.record(param_check_bytes(plist, "OutputDevice", (const byte *)dev->dname, dlen, true));
    r.record(param_check_bytes(plist, "Name", (const byte *)dev->dname, dlen, true));
    r.record(param_check_long(plist, "Colors", ci.num_components, true));
    r.record(param_check_long(plist, "BitsPerPixel", ci.depth, true));
    r.record(param_check_long(plist, "GrayValues", gray_values, true));
    r.record(param_check_long(plist, "PageCount", dev->PageCount, true));
    // These keys are checked for devices of one component as well, although qx_default_get_params
    // writes them only for more. With a max_color of 255 the one accepted value is 256.
    r.record(param_check_long(plist, "RedValues", color_values, true));
    r.record(param_check_long(plist, "GreenValues", color_values, true));
    r.record(param_check_long(plist, "BlueValues", color_values, true));
    r.record(param_check_long(plist, "ColorValues", color_values_all, true));
    qm_param_typed_value v = any_value();
    // The first read only finds out whether the key is present, so that the palette is not built
    // for nothing. On a device without a palette the size is 0 and any string is refused.
    if (param_read_typed(plist, "HWColorMap", &v) == 0) {
        byte palette[max_palette_size];
        const uint size = device_palette(dev, palette);
        r.record(param_check_bytes(plist, "HWColorMap", palette, size, size != 0));
    }
}

// The readers in the order the keys are read.
constexpr void (*const put_readers[])(put_request &) = {
    read_hw_resolution, read_hw_size,           read_leading_edge,        read_media_size,
    read_margins,       read_ignore_num_copies, read_num_copies,          read_icc_profile,
    read_use_cie_color, read_alpha_bits,        read_max_pattern_bitmap,  read_lock_safety,
    read_media_slots,   read_imaging_bbox,      read_process_color_model, read_separations,
    read_read_only,
};

// Applies a request whose every key passed; a change of geometry closes the device.
void apply_put(const put_request &r)
{
    // The steps are ordered: resolution, edge, pixel size, media size. Each compares with the
    // device as the steps before it left it, so the later one wins where two set the same fields.
    // Every change closes the device before its new geometry is set.
    qx_device *dev = r.dev;
    if (r.have_hwr && (r.res[0] != dev->HWResolution[0] || r.res[1] != dev->HWResolution[1])) {
        qm_closedevice(dev);
        qx_device_set_resolution(dev, r.res[0], r.res[1]);
    }
    // Only the edge bits are compared, so a change of the set bit alone does not close the device.
    if ((r.leadingedge & QX_LEADINGEDGE_MASK) != (dev->LeadingEdge & QX_LEADINGEDGE_MASK)) {
        dev->LeadingEdge = r.leadingedge;
        qm_closedevice(dev);
        // The resolution is unchanged; it is set again after LeadingEdge is stored, so that the
        // call works with the new edge.
        qx_device_set_resolution(dev, dev->HWResolution[0], dev->HWResolution[1]);
    }
    // Stores the set bit even when the edge is the same, and drops all other bits, including a
    // pending request already taken over by put_request.
    dev->LeadingEdge = (dev->LeadingEdge & QX_LEADINGEDGE_MASK) |
                       (r.leadingedge & QX_LEADINGEDGE_SET_MASK);
    if (r.have_hws && (r.hwsa.data[0] != dev->width || r.hwsa.data[1] != dev->height)) {
        qm_closedevice(dev);
        qx_device_set_width_height(dev, r.hwsa.data[0], r.hwsa.data[1]);
    }
    const qm_param_float_array *media = r.media;
    if (media != nullptr &&
        (media->data[0] != dev->MediaSize[0] || media->data[1] != dev->MediaSize[1])) {
        qm_closedevice(dev);
        qx_device_set_media_size(dev, media->data[0], media->data[1]);
    }
    // From here on values are stored without closing the device.
    if (r.have_margins)
        std::copy(r.ma.data, r.ma.data + 2, dev->Margins);
    if (r.have_hwmargins)
        std::copy(r.hwma.data, r.hwma.data + 4, dev->HWMargins);
    dev->NumCopies = r.nci;
    dev->NumCopies_set = r.ncset;
    dev->IgnoreNumCopies = r.ignc;
    if (r.have_ibb) {
        std::copy(r.ibba.data, r.ibba.data + 4, dev->ImagingBBox);
        dev->ImagingBBox_set = true;
    } else if (r.clear_ibb) {
        // The four old coordinates remain in ImagingBBox, so the flag must be tested before they
        // are used.
        dev->ImagingBBox_set = false;
    }
    dev->UseCIEColor = r.ucc;
    // The larger of the two maxima decides, so a color device with few gray levels keeps the alpha
    // bits its colors allow.
    const uint levels = std::max(dev->color_info.max_gray, dev->color_info.max_color);
    dev->color_info.anti_alias.text_bits = param_normalize_anti_alias_bits(levels, r.tab);
    dev->color_info.anti_alias.graphics_bits = param_normalize_anti_alias_bits(levels, r.gab);
    dev->LockSafetyParams = r.locksafe;
    dev->MaxPatternBitmap = r.mpbm;
    if (r.have_icc) {
        // An empty name clears the profile; the copy is skipped because its data pointer may be
        // null. read_icc_profile has made sure that the terminator fits.
        if (r.icc.size != 0)
            std::memcpy(dev->color_info.icc_profile, r.icc.data, r.icc.size);
        dev->color_info.icc_profile[r.icc.size] = 0;
    }
    qx_device_decache_colors(dev);
}

}  // namespace

bool qx_device_names_locked(const qx_device *dev)
{
    if (dev->LockSafetyParams)
        return true;
    // A device record without an allocator (a prototype) answers for the
    // instance whose messages go out.
    const qm_memory_t *mem = dev->memory != nullptr ? dev->memory
                                                    : qm_lib_ctx_get_non_gc_memory_t();
    // The instance's own lock counts too, so a device whose flag is off can still be locked.
    return qm_safety_locked(mem);
}

int qx_device_refuse_locked(qm_param_list *plist, qm_param_name key)
{
    const int code = qm_error_here(qm_error_invalidaccess);
    // The error is signalled under both keys, the lock and the parameter it protects. The list's
    // answers are dropped.
    param_signal_error(plist, ".LockSafetyParams", code);
    param_signal_error(plist, key, code);
    // No policy lets the job go on as if the change had been made.
    return code;
}

// Reads every key (each reader signals its own errors), commits the list, and
// applies the values only when nothing failed.
int qx_default_put_params(qx_device *dev, qm_param_list *plist)
{
    put_request r(dev, plist);
    // All readers run even after a failure, so that every bad key is signalled on the list and not
    // just the first.
    for (auto read : put_readers)
        read(r);
    // The list is committed even when a reader failed. The reader's error is then returned in
    // preference to one from the commit.
    const int code = param_commit(plist);
    if (r.ecode < 0)
        return r.ecode;
    if (code < 0)
        return code;
    apply_put(r);
    return 0;
}

// ------------------------------------------------------------ entry points

int qm_putdeviceparams(qx_device *dev, qm_param_list *plist)
{
    // Taken before put_params, which may close the device.
    const bool was_open = dev->is_open;
    qx_device_set_procs(dev);
    fill_dev_proc(dev, put_params, qx_default_put_params);
    fill_dev_proc(dev, get_alpha_bits, qx_default_get_alpha_bits);
    int code = dev->procs.put_params(dev, plist);
    if (code < 0)
        return code;
    // 1 tells the caller that an open device was closed by the change and has to be opened again
    // before use.
    return was_open && !dev->is_open ? 1 : code;
}

// A device without an allocator is a prototype. It is copied into the list's memory first, so that
// filling in procedures and calling them does not touch the prototype itself.
int qm_get_device_or_hw_params(const qx_device *orig_dev, qm_param_list *plist, bool is_hardware)
{
    qx_device *dev;
    int code;
    if (orig_dev->memory != nullptr) {
        // An instance is used directly despite the const, and its procedure table is filled in
        // place.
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
    code = is_hardware ? dev->procs.get_hardware_params(dev, plist)
                       : dev->procs.get_params(dev, plist);
    // Gives up the temporary copy on success and failure alike. Whatever the list still refers to
    // after this must have been copied by it.
    if (dev != orig_dev)
        qx_device_retain(dev, false);
    return code;
}

int qm_getdeviceparams(qx_device *dev, qm_param_list *plist)
{
    return qm_get_device_or_hw_params(dev, plist, false);
}

// ------------------------------------------------------ media dictionaries

int qdev_begin_input_media(qm_param_list *plist, qm_param_dict *pdict, int count)
{
    // The size is set before the collection is begun. The calls go in order: begin, one write for
    // each medium, end, all with the same pdict, whose list the writers use.
    pdict->size = (unsigned)count;
    return param_begin_write_collection(plist, "InputAttributes", pdict,
                                        qm_param_collection_dict_int_keys);
}

int qdev_write_input_media(int index, qm_param_dict *pdict, const qdev_media_info *pmi)
{
    char key[25];
    std::snprintf(key, sizeof(key), "%d", index);
    // The key lives on this stack frame: the list must copy it.
    qm_param_list_set_persist_keys(pdict->list, false);
    qm_param_dict mdict{};
    // Room for the four keys written below: PageSize, MediaColor, MediaWeight and MediaType.
    mdict.size = 4;
    int code = param_begin_write_collection(pdict->list, key, &mdict, qm_param_collection_dict_any);
    if (code < 0)
        return code;
    const float *ps = pmi->PageSize;
    // The four floats are two width and height pairs. The key is written when at least one pair
    // has both values nonzero, and left out for an entry without a size.
    if ((ps[0] != 0 && ps[1] != 0) || (ps[2] != 0 && ps[3] != 0)) {
        // Equal pairs are written as one: 612 792 612 792 becomes the two values 612 792.
        // Different pairs are written as all four.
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
    // Zero means no weight was given, as a null pointer does for the color and the type.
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
                               float height_points)
{
    // The rest of the entry stays null or zero, so PageSize is the only key that can be written.
    // Equal pairs give it two values.
    qdev_media_info media{};
    media.PageSize[0] = media.PageSize[2] = width_points;
    media.PageSize[1] = media.PageSize[3] = height_points;
    return qdev_write_input_media(index, pdict, &media);
}

int qdev_end_input_media(qm_param_list *plist, qm_param_dict *pdict)
{
    return param_end_write_collection(plist, "InputAttributes", pdict);
}

int qdev_begin_output_media(qm_param_list *plist, qm_param_dict *pdict, int count)
{
    // Follows the same order of calls as the input media: begin, a write for each index, then end
    // with the same pdict.
    pdict->size = (unsigned)count;
    return param_begin_write_collection(plist, "OutputAttributes", pdict,
                                        qm_param_collection_dict_int_keys);
}

int qdev_write_output_media(int index, qm_param_dict *pdict, const char *output_type)
{
    char key[25];
    std::snprintf(key, sizeof(key), "%d", index);
    // As for the input media, the key is a local buffer that the list must copy.
    qm_param_list_set_persist_keys(pdict->list, false);
    qm_param_dict mdict{};
    mdict.size = 4;
    int code = param_begin_write_collection(pdict->list, key, &mdict, qm_param_collection_dict_any);
    if (code < 0)
        return code;
    // Without a type the entry is still written for its index, as an empty dictionary.
    if (output_type != nullptr) {
        qm_param_string as;
        param_string_from_transient_string(&as, output_type);
        if ((code = param_write_string(mdict.list, "OutputType", &as)) < 0)
            return code;
    }
    return param_end_write_collection(pdict->list, key, &mdict);
}

int qdev_end_output_media(qm_param_list *plist, qm_param_dict *pdict)
{
    return param_end_write_collection(plist, "OutputAttributes", pdict);
}
