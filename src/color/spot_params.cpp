// What the devices with spot separations share: the colour mapping and
// packing of psdrgb, psdcmyk, xcf and zeded, and the separation parameters
// of xcf and zeded (colour models, colorant lookup, separation names and the
// output profile with its link).
#include "color/spot_params.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/param_list.h"
#include "base/refcount.h"
#include "color/icc_cms.h"
#include "color/icc_profile.h"

// ------------------------------------------------------------ colour mapping and packing

namespace {

// Sets the components from index from onwards to 0, so a process colour puts no ink on the spot
// plates. The count is capped at the size of a device colour.
void zero_spots(qx_device *dev, frac out[], int from)
{
    const int n = std::min(dev->color_info.num_components, QX_DEVICE_COLOR_MAX_COMPONENTS);
    for (int i = from; i < n; ++i)
        out[i] = 0;
}

void gray_cs_to_spotrgb_cm(qx_device *dev, frac gray, frac out[])
{
    // Equal parts of red, green and blue reproduce the gray level.
    out[0] = out[1] = out[2] = gray;
    zero_spots(dev, out, 3);
}
void rgb_cs_to_spotrgb_cm(qx_device *dev, const qm_imager_state *, frac r, frac g, frac b,
                          frac out[])
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
    zero_spots(dev, out, 3);
}
void cmyk_cs_to_spotrgb_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[])
{
    // Fills only the first three outputs; the spots are cleared separately. No imager state
    // reaches this procedure, so null is passed for it.
    color_cmyk_to_rgb(c, m, y, k, nullptr, out, dev->memory);
    zero_spots(dev, out, 3);
}

void cmyk_cs_to_spotcmyk_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[])
{
    out[0] = c;
    out[1] = m;
    out[2] = y;
    out[3] = k;
    zero_spots(dev, out, 4);
}
// Gray is additive and ink subtractive, so the level is inverted and put on black alone: white
// (frac_1) gives no ink at all.
void gray_cs_to_spotcmyk_cm(qx_device *dev, frac gray, frac out[])
{
    cmyk_cs_to_spotcmyk_cm(dev, 0, 0, 0, (frac)(frac_1 - gray), out);
}
void rgb_cs_to_spotcmyk_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b,
                           frac out[])
{
    frac cmyk[4];
    // Converts into a local array first, then shares the CMYK path so that the spots are cleared
    // in one place.
    color_rgb_to_cmyk(r, g, b, pis, cmyk, dev->memory);
    cmyk_cs_to_spotcmyk_cm(dev, cmyk[0], cmyk[1], cmyk[2], cmyk[3], out);
}

}  // namespace

const qx_cm_map_procs qx_spot_rgb_procs = {gray_cs_to_spotrgb_cm, rgb_cs_to_spotrgb_cm,
                                           cmyk_cs_to_spotrgb_cm};
const qx_cm_map_procs qx_spot_cmyk_procs = {gray_cs_to_spotcmyk_cm, rgb_cs_to_spotcmyk_cm,
                                            cmyk_cs_to_spotcmyk_cm};

// Keeps the top bpc bits of each 16-bit value and places component 0 highest: 0x1200, 0x3400,
// 0x5600 at 8 bits pack to 0x123456.
qx_color_index qx_pack_color(const qx_device *dev, const qx_color_value colors[], int bpc)
{
    qx_color_index color = 0;
    for (int i = 0; i < dev->color_info.num_components; ++i)
        color = (color << bpc) | (qx_color_index)(colors[i] >> (16 - bpc));
    // QX_NO_COMP_COLOR is a reserved value, so a real colour that happens to equal it is moved
    // down by one.
    return color == QX_NO_COMP_COLOR ? color - 1 : color;
}

// Works from the last component, which lies in the lowest bits, back to the first. The bits below
// the top bpc come back as 0, so 0xFF at 8 bits returns as 0xFF00, not 0xFFFF.
void qx_unpack_color(const qx_device *dev, qx_color_index color, int bpc, qx_color_value out[])
{
    const qx_color_index mask = ((qx_color_index)1 << bpc) - 1;
    for (int i = dev->color_info.num_components - 1; i >= 0; --i) {
        out[i] = (qx_color_value)((color & mask) << (16 - bpc));
        color >>= bpc;
    }
}

// ------------------------------------------------------------ separation parameters

const char *const qx_spot_gray_names[] = {"Gray", nullptr};
const char *const qx_spot_rgb_names[] = {"Red", "Green", "Blue", nullptr};

namespace {

bool same(const qm_param_string &s, const char *text)
{
    // Comparing lengths first means the parameter string needs no terminating zero and a mere
    // prefix does not match.
    return s.size == std::strlen(text) && std::memcmp(s.data, text, s.size) == 0;
}

}  // namespace

// Models 2 and 3 both start from the CMYK names. The number of names has to agree with
// qx_spot_model_count.
const char *const *qx_spot_model_names(int model)
{
    return model == 0 ? qx_spot_gray_names : model == 1 ? qx_spot_rgb_names : DeviceCMYKComponents;
}

int qx_spot_model_count(int model) { return model == 0 ? 1 : model == 1 ? 3 : 4; }

const char *qx_spot_model_cm_name(int model)
{
    return model == 0   ? "DeviceGray"
           : model == 1 ? "DeviceRGB"
           : model == 2 ? "DeviceCMYK"
                        : "DeviceN";
}

// The position in the table is the model number the other model functions take, so the order of
// the entries matters. Matching is exact, including case; -1 means no match.
int qx_spot_model_from_name(const qm_param_string &name)
{
    static const char *const models[4] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "DeviceN"};
    for (int m = 0; m < 4; ++m)
        if (same(name, models[m]))
            return m;
    return -1;
}

// Standard names are searched first and therefore win over a separation of the same name.
// Separations are numbered after them: with 4 standard names, the second separation is component
// 5. An unknown name gives -1.
int qx_spot_comp_index(const char *const *std_names, int n_std, const qx_devn_separations &seps,
                       const char *pname, int name_size)
{
    for (int i = 0; i < n_std; ++i)
        if ((int)std::strlen(std_names[i]) == name_size &&
            std::memcmp(std_names[i], pname, (std::size_t)name_size) == 0)
            return i;
    for (int i = 0; i < seps.num_separations; ++i) {
        const devn_separation_name &n = seps.names[i];
        if (n.size == name_size && std::memcmp(n.data, pname, (std::size_t)name_size) == 0)
            return n_std + i;
    }
    return -1;
}

// Appends the names that are not standard ones to spots, in their given order and without removing
// duplicates. The vector is not cleared first.
int qx_spot_split_names(qm_param_list *plist, const qm_param_name_array &names,
                        const char *const *std_names, int n_std,
                        std::vector<qm_param_string> &spots)
{
    for (unsigned i = 0; i < names.size; ++i) {
        bool standard = false;
        for (int k = 0; k < n_std; ++k)
            standard |= same(names.data[i], std_names[k]);
        if (!standard)
            spots.push_back(names.data[i]);
    }
    // Standard and spot components together may number at most 8, so a CMYK model leaves room for
    // 4 spots. On this error spots already holds the collected names.
    if (n_std + (int)spots.size() > 8) {
        param_signal_error(plist, "SeparationColorNames", qm_error_rangecheck);
        return qm_error_here(qm_error_rangecheck);
    }
    return 0;
}

// A false result means a read error, already signalled on the list. A missing parameter is no
// error: the result is true and have stays false.
bool qx_spot_read_separation_names(qm_param_list *plist, qm_param_name_array &names, bool &have)
{
    have = false;
    const int code = param_read_name_array(plist, "SeparationColorNames", &names);
    if (code < 0) {
        param_signal_error(plist, "SeparationColorNames", code);
        return false;
    }
    have = code == 0;
    return true;
}

// Only sets entries of have_given, never clears them, so the caller must initialize the array. If
// stop is already true on entry, nothing is read and the result is 0.
int qx_spot_read_file_names(qx_device *dev, qm_param_list *plist, const char *const keys[],
                            const char *const stored[], int n, qm_param_string given[],
                            bool have_given[], bool &stop)
{
    for (int i = 0; i < n && !stop; ++i) {
        const int code = param_read_string(plist, keys[i], &given[i]);
        // A refused name fails the whole put: the device keeps its old one.
        if (code == 0 && given[i].size >= 256) {
            param_signal_error(plist, keys[i], qm_error_rangecheck);
            stop = true;
            // The size test keeps 255 as the longest accepted name.
            qm_return_error(qm_error_rangecheck);
        } else if (code == 0 && qx_device_names_locked(dev) && !same(given[i], stored[i])) {
            // A name of a file the device reads: locked like the output file.
            return qx_device_refuse_locked(plist, keys[i]);
        } else if (code < 0) {
            param_signal_error(plist, keys[i], code);
            stop = true;
            return code;
        } else if (code == 0) {
            have_given[i] = true;
        }
    }
    return 0;
}

// Leaves model untouched when the parameter is absent or its name is unknown; the unknown name is
// also signalled on the list.
void qx_spot_read_model(qm_param_list *plist, int &model)
{
    qm_param_string pcm{};
    if (param_read_name(plist, "ProcessColorModel", &pcm) != 0)
        return;
    const int m = qx_spot_model_from_name(pcm);
    if (m >= 0)
        model = m;
    else
        param_signal_error(plist, "ProcessColorModel", qm_error_rangecheck);
}

void qx_spot_free_names(qx_device *dev, qx_devn_separations &seps, const char *client)
{
    for (int i = 0; i < seps.num_separations; ++i)
        if (seps.names[i].data != nullptr)
            qm_free_object(dev->memory->non_gc_memory, seps.names[i].data, client);
    // Resetting the count and pointers makes a second call harmless and lets qx_spot_store_names
    // start from entry 0.
    seps = {};
}

// The old names are freed before the new ones are copied, so spots must not point into seps. The
// limit on the number of names is applied in qx_spot_split_names, not here.
int qx_spot_store_names(qx_device *dev, qx_devn_separations &seps,
                        const std::vector<qm_param_string> &spots, const char *client)
{
    qx_spot_free_names(dev, seps, client);
    for (const qm_param_string &s : spots) {
        devn_separation_name &n = seps.names[seps.num_separations];
        // An empty name still gets one byte, so a null pointer here can only mean that memory ran
        // out.
        n.data = qm_alloc_bytes(dev->memory->non_gc_memory, s.size ? s.size : 1, client);
        if (n.data == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memcpy(n.data, s.data, s.size);
        n.size = (int)s.size;
        // Counted only once the entry is complete, so after a failure seps lists just the names
        // fully copied and qx_spot_free_names can release them.
        ++seps.num_separations;
    }
    return 0;
}

// Both arguments are references and end up null, so calling this again, or with only one of them
// set, does nothing harmful.
void qx_spot_release_profile(qmicc_profile *&profile, qmcms_link *&link, const char *client)
{
    if (link != nullptr)
        qmcms_release_link(link);
    link = nullptr;
    if (profile != nullptr)
        rc_decrement(profile, client);
    profile = nullptr;
}

// Overwrites profile and link without releasing what they held, so earlier ones must be released
// first. On failure both are null again and the given message is raised with -1.
int qx_spot_open_profile(qx_device *dev, const char *fname, const qmicc_rendering_param &params,
                         qmicc_profile *&profile, qmcms_link *&link, const char *client,
                         const char *no_profile, const char *no_link)
{
    profile = qmicc_get_profile_handle_file(fname, (int)std::strlen(fname), dev->memory);
    // A profile object can exist without a usable handle; the release then drops that object too.
    if (profile == nullptr || profile->profile_handle == nullptr) {
        qx_spot_release_profile(profile, link, client);
        return qm_throw_imp(client, __FILE__, __LINE__, 0, -1, "%s", no_profile);
    }
    link = qmcms_get_link(profile->profile_handle, nullptr, &params);
    if (link == nullptr) {
        // The profile opened above is dropped as well, so the caller never holds a profile without
        // its link.
        qx_spot_release_profile(profile, link, client);
        return qm_throw_imp(client, __FILE__, __LINE__, 0, -1, "%s", no_link);
    }
    return 0;
}
