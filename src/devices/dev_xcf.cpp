// xcf: each page an image file of the GIMP's native layered format: one RGB
// layer "Background" and one channel per spot separation, the image cut into
// 64 x 64 tiles whose blocks hold the RGB pixels and then each channel's
// plane (the channels' tile pointers point into those blocks).
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/param_list.h"
#include "base/refcount.h"
#include "color/icc_cms.h"
#include "color/icc_profile.h"
#include "color/spot_params.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

// xcf: an RGB layer and a channel per spot separation in 64 x 64 tiles. The
// colour model (0 gray, 1 RGB, 2 CMYK, 3 DeviceN), the process names, the
// spot names, and three named ICC profiles with their links (kept until the
// device closes).
struct qx_xcf_profile {
    // Used as a C string. An empty name means no profile is wanted, and the array has room for 255
    // bytes and the closing zero.
    char name[256];
    qmicc_profile *profile;
    // Null marks a profile that is not open yet. xcf_put_params opens a named profile when its
    // link is null.
    qmcms_link *link;
};
struct qx_device_xcf : qx_device_printer {
    int color_model;
    int bitspercomponent;
    const char *const *std_colorant_names;
    // Moves together with color_model and std_colorant_names. xcf_put_params sets the three as a
    // group and puts them back as a group when the printer parameters are refused.
    int num_std_colorant_names;
    qx_devn_separations separation_names;
    qx_xcf_profile profiles[3];  // ProfileOut, ProfileRgb, ProfileCmyk
};

namespace {

qx_device_xcf *xcfdev(qx_device *dev) { return static_cast<qx_device_xcf *>(dev); }

// Picks the mapping by the current model, so a change of model in xcf_put_params takes effect on
// the next call.
const qx_cm_map_procs *get_spotrgb_color_mapping_procs(const qx_device *dev)
{
    return qx_spot_model_subtractive(static_cast<const qx_device_xcf *>(dev)->color_model)
               ? &qx_spot_cmyk_procs
               : &qx_spot_rgb_procs;
}

qx_color_index xcf_encode_color(qx_device *dev, const qx_color_value colors[])
{
    return qx_pack_color(dev, colors, xcfdev(dev)->bitspercomponent);
}

int xcf_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    qx_unpack_color(dev, color, xcfdev(dev)->bitspercomponent, out);
    return 0;
}

// Gives real values for the RGB model alone. Other models, gray included, report black whatever
// the colour index holds.
int xcf_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    if (xcfdev(dev)->color_model != 1) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return 0;
    }
    qx_color_value v[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    xcf_decode_color(dev, color, v);
    std::copy(v, v + 3, rgb);
    return 0;
}

int xcf_get_color_comp_index(qx_device *dev, const char *pname, int name_size, int)
{
    const qx_device_xcf *x = xcfdev(dev);
    return qx_spot_comp_index(x->std_colorant_names, x->num_std_colorant_names, x->separation_names,
                              pname, name_size);
}

int xcf_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_xcf *x = xcfdev(dev);
    int code = qdev_prn_get_params(dev, plist);
    if (code < 0)
        return code;
    if ((code = sample_device_crd_get_params(dev, plist, "CRDDefault")) < 0)
        return code;
    // The two separation parameters are reported as an empty array and false, whatever names the
    // device holds at the time.
    qm_param_string_array none{nullptr, 0, false};
    if ((code = param_write_name_array(plist, "SeparationColorNames", &none)) < 0)
        return code;
    bool seps = false;
    if ((code = param_write_bool(plist, "Separations", &seps)) < 0)
        return code;
    const char *keys[3] = {"ProfileOut", "ProfileRgb", "ProfileCmyk"};
    for (int i = 0; i < 3; ++i) {
        // The string points into the device's own name buffer, and its size leaves out the closing
        // zero.
        qm_param_string s{(const byte *)x->profiles[i].name,
                          (unsigned)std::strlen(x->profiles[i].name), false};
        if ((code = param_write_string(plist, keys[i], &s)) < 0)
            return code;
    }
    return 0;
}

// Shared by a change of name, the closing of the device and its finalization, so it can meet a
// profile that was not opened.
void xcf_release_profile(qx_xcf_profile &p)
{
    qx_spot_release_profile(p.profile, p.link, "xcf_prn_close");
}

// Opens a named profile and builds its link (kept until the device closes).
int xcf_open_profile(qx_device *dev, qx_xcf_profile &p)
{
    const qmicc_rendering_param params = {0, 8, 0};
    return qx_spot_open_profile(dev, p.name, params, p.profile, p.link, "xcf_open_profile",
                                "Could not create profile for xcf device",
                                "Could not create link handle for xdev device");
}

// Reads and checks the new values into locals first, then sets the model, lets the printer base
// accept the rest, and only afterwards stores separation names and profile names. The model has to
// be set before the base call because color_info goes with it.
int xcf_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_xcf *x = xcfdev(dev);
    qm_param_name_array scna{nullptr, 0, false};
    bool have_names = false;
    // A failed read does not return here. The profile names and the model are then left unread, so
    // the present ones stay, and the printer parameters are still processed.
    const bool names_failed = !qx_spot_read_separation_names(plist, scna, have_names);
    static const char *const keys[3] = {"ProfileOut", "ProfileRgb", "ProfileCmyk"};
    const char *const stored[3] = {x->profiles[0].name, x->profiles[1].name, x->profiles[2].name};
    qm_param_string given[3] = {};
    bool have_given[3] = {false, false, false};
    int model = x->color_model;
    int code = 0;
    if (!names_failed) {
        bool stop = false;
        if ((code = qx_spot_read_file_names(dev, plist, keys, stored, 3, given, have_given, stop)) <
            0)
            return code;
        qx_spot_read_model(plist, model);
    }
    // New separation names: the ones that are not standard names; the 64-bit
    // colour index holds 8 components of 8 bits.
    const char *const *std_names = qx_spot_model_names(model);
    const int n_std = qx_spot_model_count(model);
    std::vector<qm_param_string> spots;
    if (have_names && qx_spot_model_subtractive(model) &&
        (code = qx_spot_split_names(plist, scna, std_names, n_std, spots)) < 0)
        return code;
    // Kept for the case where qdev_prn_put_params fails. The separation names and profiles need no
    // copy, since they have not been touched by then.
    const qx_device_color_info save_info = dev->color_info;
    const int save_model = x->color_model;
    x->color_model = model;
    x->std_colorant_names = std_names;
    x->num_std_colorant_names = n_std;
    dev->color_info.cm_name = qx_spot_model_cm_name(model);
    dev->color_info.polarity = qx_spot_model_subtractive(model) ? QX_CINFO_POLARITY_SUBTRACTIVE
                                                                : QX_CINFO_POLARITY_ADDITIVE;
    code = qdev_prn_put_params(dev, plist);
    if (code < 0) {
        dev->color_info = save_info;
        x->color_model = save_model;
        // The name table and its count follow from the model, so they are looked up again instead
        // of being saved.
        x->std_colorant_names = qx_spot_model_names(save_model);
        x->num_std_colorant_names = qx_spot_model_count(save_model);
        return code;
    }
    if (qx_spot_model_subtractive(model)) {
        if (have_names &&
            (code = qx_spot_store_names(dev, x->separation_names, spots, "xcf_put_params")) < 0)
            return code;
        // Spots come on top of the standard names: with 4 standard names and 2 separations ncomp
        // is 6 and the depth 48 bits. The lower bound of 1 keeps the depth at 8 when there are no
        // names at all.
        const int ncomp = std::max(1, x->separation_names.num_separations + n_std);
        const int old_depth = dev->color_info.depth;
        dev->color_info.num_components = ncomp;
        dev->color_info.max_components = std::max(dev->color_info.max_components, ncomp);
        dev->color_info.depth = (std::uint8_t)(8 * ncomp);
        // An open device was set up for the old pixel size, so new names or a new depth close it.
        // That goes through xcf_prn_close and releases the profiles too, which is why the profile
        // loops come after this step.
        if (dev->is_open && (have_names || dev->color_info.depth != old_depth))
            qm_closedevice(dev);
    }
    for (int i = 0; i < 3; ++i)
        if (have_given[i]) {
            // Lengths are compared first, so memcmp runs only on names of equal length. An
            // unchanged name keeps its open profile and link.
            const bool changed = std::strlen(x->profiles[i].name) != given[i].size ||
                                 std::memcmp(x->profiles[i].name, given[i].data, given[i].size) !=
                                     0;
            if (changed)
                xcf_release_profile(x->profiles[i]);
            std::memcpy(x->profiles[i].name, given[i].data, given[i].size);
            x->profiles[i].name[given[i].size] = 0;
        }
    // Runs over the three profiles and not just those given, so one released by the close above is
    // opened again. It relies on a released profile having a null link.
    for (qx_xcf_profile &p : x->profiles)
        if (p.name[0] != 0 && p.link == nullptr && (code = xcf_open_profile(dev, p)) < 0)
            return code;
    return 0;
}

// Leaves the separation names in place, so a device closed by xcf_put_params still has them when
// it is opened again.
int xcf_prn_close(qx_device *dev)
{
    for (qx_xcf_profile &p : xcfdev(dev)->profiles)
        xcf_release_profile(p);
    return qdev_prn_close(dev);
}

// Frees what closing leaves behind, the separation names. The base finalizer goes last because the
// steps before it still use the device.
void xcf_finalize(void *vdev)
{
    qx_device *dev = static_cast<qx_device *>(vdev);
    qx_device_xcf *x = xcfdev(dev);
    for (qx_xcf_profile &p : x->profiles)
        xcf_release_profile(p);
    qx_spot_free_names(dev, x->separation_names, "xcf_put_params");
    qx_device_finalize(vdev);
}

// ------------------------------------------------------------ the file

struct xcf_out {
    FILE *f;
    std::uint32_t written = 0;  // bytes of this page
    int code = 0;
    // After the first error nothing more is written and that error is kept, so callers can write a
    // run of fields and test code once. The count still grows, which keeps offsets taken from
    // written consistent.
    void bytes(const void *p, std::size_t n)
    {
        if (code >= 0)
            code = qx_file_write(f, p, n);
        written += (std::uint32_t)n;
    }
    // Writes the high byte first, so 46 goes out as 00 00 00 2E.
    void u32(std::uint32_t v)
    {
        byte b[4];
        qx_put_be32(b, v);
        bytes(b, 4);
    }
};

// Counts the halvings, rounding down, until the size fits one tile: 64 gives 1, 65 gives 2 (65,
// 32) and 200 gives 3 (200, 100, 50).
int level_count(int s)
{
    int n = 1;
    while (s > 64) {
        s >>= 1;
        ++n;
    }
    return n;
}

// Writes the page front to back without seeking, so each offset is worked out before the data it
// points to exists. The constants 46, 117, 105, 41 and 20 are sums of field sizes; adding or
// dropping a field means changing the ones that span it.
int xcf_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_xcf *x = static_cast<qx_device_xcf *>(pdev);
    const int W = pdev->width, H = pdev->height;
    const bool cmyk = qx_spot_model_subtractive(x->color_model);
    const int first = cmyk ? 4 : 3;
    const int E = cmyk ? x->separation_names.num_separations : 0;
    const int ncomp = pdev->color_info.num_components;
    // Spots are read from component first onwards, so a pixel with fewer components would be read
    // past its end.
    if (first + E > ncomp)
        qm_return_error(qm_error_rangecheck);
    const int Tx = (W + 63) / 64, Ty = (H + 63) / 64, T = Tx * Ty;
    const int L = std::max(level_count(W), level_count(H));
    const std::uint32_t WH = (std::uint32_t)W * (std::uint32_t)H;
    // Tiles in the last column and row are cut to the page. At 100 x 70 the four tiles have 4096,
    // 2304, 384 and 216 pixels, which add up to the 7000 of WH.
    auto tile_pixels = [&](int tx, int ty) {
        return (std::uint32_t)(std::min(64, W - 64 * tx) * std::min(64, H - 64 * ty));
    };
    xcf_out o{file};
    // The 14 bytes include the literal's closing zero.
    o.bytes("gimp xcf file", 14);
    o.u32((std::uint32_t)W);
    o.u32((std::uint32_t)H);
    o.u32(0);
    o.u32(0);
    o.u32(0);
    // The layer begins after the 14 byte signature, eight 32-bit words and E channel pointers.
    o.u32(46 + 4 * (std::uint32_t)E);
    o.u32(0);
    // For 100 x 70 with one spot, E is 1, L is 2 and T is 4: the tiles start at 145, and the first
    // channel at 105 + 4 + 32 + 16 + 28000 = 28157.
    const std::uint32_t tiles_start = 117 + 4 * (std::uint32_t)(E + L + T);
    const std::uint32_t channels_start = 105 + 4 * (std::uint32_t)E + 16 * (std::uint32_t)L +
                                         4 * (std::uint32_t)T + WH * (std::uint32_t)(3 + E);
    std::vector<std::uint32_t> channel_at(E);
    std::uint32_t at = channels_start;
    for (int c = 0; c < E; ++c) {
        channel_at[c] = at;
        // The same number is printed again when the channel is written; the two agree as long as
        // the size added to at below matches the channel's real length.
        errprintf_nomem("tile offset: %d\n", (int)at);
        o.u32(at);
        at += 41 + (std::uint32_t)x->separation_names.names[c].size + 16 * (std::uint32_t)L +
              4 * (std::uint32_t)T;
    }
    o.u32(0);
    // The layer.
    o.u32((std::uint32_t)W);
    o.u32((std::uint32_t)H);
    o.u32(0);
    o.u32(11);
    o.bytes("Background", 11);
    o.u32(0);
    o.u32(0);
    // The argument is worked out before the word is written, so 8 skips this pointer and the zero
    // after it.
    o.u32(o.written + 8);
    o.u32(0);
    // Its hierarchy, level 0 right after it, the dummy levels after the tiles.
    const std::uint32_t level0 = o.written + 20 + 4 * (std::uint32_t)(L - 1);
    const std::uint32_t dummies = level0 + 12 + 4 * (std::uint32_t)T + WH * (std::uint32_t)(3 + E);
    o.u32((std::uint32_t)W);
    o.u32((std::uint32_t)H);
    o.u32(3);
    o.u32(level0);
    for (int k = 1; k < L; ++k)
        o.u32(dummies + 12 * (std::uint32_t)(k - 1));
    o.u32(0);
    o.u32((std::uint32_t)W);
    o.u32((std::uint32_t)H);
    std::vector<std::uint32_t> tile_at((std::size_t)T);
    std::uint32_t t_at = tiles_start;
    for (int ty = 0, t = 0; ty < Ty; ++ty)
        for (int tx = 0; tx < Tx; ++tx, ++t) {
            // Kept for the channels, whose tile pointers are these offsets plus the planes that
            // come before theirs.
            tile_at[(std::size_t)t] = t_at;
            o.u32(t_at);
            t_at += (std::uint32_t)(3 + E) * tile_pixels(tx, ty);
        }
    o.u32(0);
    if (o.code < 0)
        return o.code;

    // The tiles, a row of them at a time.
    const uint raster = qx_device_raster(pdev, false);
    std::vector<byte> line(raster);
    std::vector<std::vector<byte>> tiles((std::size_t)Tx);
    // One scan line crosses a whole row of tiles, so that row is gathered in memory before its
    // blocks are written one after another.
    for (int ty = 0; o.code >= 0 && ty < Ty; ++ty) {
        const int th = std::min(64, H - 64 * ty);
        for (int tx = 0; tx < Tx; ++tx)
            tiles[(std::size_t)tx].assign((std::size_t)(3 + E) * tile_pixels(tx, ty), 0);
        for (int r = 0; r < th; ++r) {
            byte *row = nullptr;
            // The pixels are read through row, which need not point at line.
            const int code = qdev_prn_get_bits(pdev, 64 * ty + r, line.data(), &row);
            if (code < 0)
                return code;
            for (int px = 0; px < W; ++px) {
                const int tx = px / 64, tw = std::min(64, W - 64 * tx);
                // n is the tile's pixel count and i the pixel's place in it. At width 100 in a
                // tile row of full height, px 70 on r 2 falls in tile 1 with tw 36, so n is 2304
                // and i is 78; its RGB starts at byte 234 and its first spot is at 6990.
                const std::size_t n = (std::size_t)tw * th, i = (std::size_t)r * tw + px % 64;
                byte *tile = tiles[(std::size_t)tx].data();
                const byte *p = row + (std::size_t)px * ncomp;
                if (cmyk) {
                    // Black is added to each ink, the sum is capped at 255 and then inverted: 50
                    // with black 30 gives 175, and 200 with black 100 gives 0.
                    for (int c = 0; c < 3; ++c)
                        tile[3 * i + c] = (byte)(255 - std::min(255, p[c] + p[3]));
                } else {
                    std::memcpy(tile + 3 * i, p, 3);
                }
                // Spot planes are inverted as well, so no ink is stored as 255.
                for (int e = 0; e < E; ++e)
                    tile[3 * n + (std::size_t)e * n + i] = (byte)(255 - p[first + e]);
            }
        }
        // Left to right within the row, the order in which the offsets in tile_at were handed out.
        for (int tx = 0; tx < Tx; ++tx)
            o.bytes(tiles[(std::size_t)tx].data(), tiles[(std::size_t)tx].size());
    }
    // Twelve bytes for each level, matching the step used in the level pointers. A short side may
    // reach 0, as a height of 10 does beside a width of 1000.
    for (int k = 1; k < L; ++k) {
        o.u32((std::uint32_t)(W >> k));
        o.u32((std::uint32_t)(H >> k));
        o.u32(0);
    }
    // The channels.
    for (int c = 0; o.code >= 0 && c < E; ++c) {
        errprintf_nomem("actual tile offset: %d %d\n", (int)o.written, 8);
        const devn_separation_name &name = x->separation_names.names[c];
        o.u32((std::uint32_t)W);
        o.u32((std::uint32_t)H);
        // The length is one more than name.size; the single byte written after the name makes up
        // the difference.
        o.u32((std::uint32_t)name.size + 1);
        o.bytes(name.data, (std::size_t)name.size);
        o.bytes("", 1);
        o.u32(0);
        o.u32(0);
        o.u32(o.written + 4);
        const std::uint32_t hier = o.written;
        // Here the dummy levels come before level 0, the reverse of the layer. The hierarchy
        // itself takes 16 + 4 * L bytes.
        const std::uint32_t dummy0 = hier + 16 + 4 * (std::uint32_t)L;
        const std::uint32_t lev0 = dummy0 + 12 * (std::uint32_t)(L - 1);
        o.u32((std::uint32_t)W);
        o.u32((std::uint32_t)H);
        o.u32(1);
        o.u32(lev0);
        for (int k = 1; k < L; ++k)
            o.u32(dummy0 + 12 * (std::uint32_t)(k - 1));
        o.u32(0);
        for (int k = 1; k < L; ++k) {
            o.u32((std::uint32_t)(W >> k));
            o.u32((std::uint32_t)(H >> k));
            o.u32(0);
        }
        o.u32((std::uint32_t)W);
        o.u32((std::uint32_t)H);
        // Points past the RGB bytes and the planes of earlier channels in the same block. With the
        // first tile at 145 and 4096 pixels, channel 0 points to 12433.
        for (int ty = 0, t = 0; ty < Ty; ++ty)
            for (int tx = 0; tx < Tx; ++tx, ++t)
                o.u32(tile_at[(std::size_t)t] + (std::uint32_t)(3 + c) * tile_pixels(tx, ty));
        o.u32(0);
    }
    return o.code < 0 ? o.code : 0;
}

constexpr qx_device_procs xcf_table()
{
    qx_device_procs p = qdev_prn_procs(nullptr, xcf_map_color_rgb);
    p.get_initial_matrix = qx_default_get_initial_matrix;
    p.close_device = xcf_prn_close;
    p.get_params = xcf_get_params;
    p.put_params = xcf_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    p.get_color_mapping_procs = get_spotrgb_color_mapping_procs;
    p.get_color_comp_index = xcf_get_color_comp_index;
    p.encode_color = xcf_encode_color;
    p.decode_color = xcf_decode_color;
    return p;
}
constexpr qx_device_procs xcf_procs = xcf_table();

}  // namespace

// Names xcf_finalize as the finalizer, which is how the profiles and separation names get released
// with the device.
constinit const qm_memory_struct_type_t st_device_xcf = {
    sizeof(qx_device_xcf), "qx_device_xcf",     nullptr,      nullptr,
    qdev_prn_enum_ptrs,    qdev_prn_reloc_ptrs, xcf_finalize, nullptr};

namespace {

// Builds the prototype in RGB: 3 components, 24 bits, additive, with color_model 1 and the RGB
// names to match. The other fields of its own start zeroed, so there are no profiles and no
// separations.
constexpr qx_device_xcf xcf_device()
{
    qx_device_color_info ci = qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                                            QX_CINFO_NO_GRAY_INDEX, "DeviceN");
    // Leaves room for spots up to the 64 bits of a colour index.
    ci.max_components = 8;
    qx_device_xcf d{};
    // Assigns the printer part alone. The type descriptor belongs to that part, so it has to be
    // set afterwards or it would be overwritten.
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_xcf), &xcf_procs, "xcf", ci, xcf_print_page);
    d.stype = &st_device_xcf;
    d.color_model = 1;
    d.bitspercomponent = 8;
    d.std_colorant_names = qx_spot_rgb_names;
    d.num_std_colorant_names = 3;
    return d;
}

}  // namespace

constexpr qx_device_xcf qdev_xcf_device = xcf_device();

QM_DEVICE(xcf, qdev_xcf_device, st_device_xcf);
