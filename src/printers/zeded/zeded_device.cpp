// The zeded device: colour models and parameters, the output profile, the
// setup file and its curves, the colour cache and the page printing.
#include "printers/zeded/zeded_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
#include "printers/zeded/zeded_escp.h"
#include "printers/zeded/zeded_screen.h"

namespace {

zeded_printer_device *zdev(qx_device *dev) { return static_cast<zeded_printer_device *>(dev); }

// Model 0 has no mapping procedures and gives null; model 1 takes the RGB set and every other
// value the CMYK set.
const qx_cm_map_procs *zeded_color_mapping_procs(const qx_device *dev)
{
    const int model = static_cast<const zeded_printer_device *>(dev)->color_model;
    return model == 0 ? nullptr : model == 1 ? &qx_spot_rgb_procs : &qx_spot_cmyk_procs;
}

qx_color_index zeded_encode_color(qx_device *dev, const qx_color_value colors[])
{
    return qx_pack_color(dev, colors, zdev(dev)->bitspercomponent);
}

int zeded_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    qx_unpack_color(dev, color, zdev(dev)->bitspercomponent, out);
    return 0;
}

// Only model 1 can be turned back into RGB, its first three components being the answer; the other
// models report 0, 0, 0.
int zeded_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    if (zdev(dev)->color_model != 1) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return 0;
    }
    // Decoding goes through a full-size array because it writes the device's components, which
    // need not fit the three values of rgb.
    qx_color_value v[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    zeded_decode_color(dev, color, v);
    std::copy(v, v + 3, rgb);
    return 0;
}

int zeded_get_color_comp_index(qx_device *dev, const char *pname, int name_size, int)
{
    const zeded_printer_device *z = zdev(dev);
    return qx_spot_comp_index(z->std_colorant_names, z->num_std_colorant_names, z->separation_names,
                              pname, name_size);
}

int zeded_get_params(qx_device *dev, qm_param_list *plist)
{
    zeded_printer_device *z = zdev(dev);
    int code = qdev_prn_get_params(dev, plist);
    if (code < 0)
        return code;
    if ((code = sample_device_crd_get_params(dev, plist, "CRDDefault")) < 0)
        return code;
    // The separation names are reported as an empty list, and Separations as false, whatever names
    // are stored in the device.
    qm_param_string_array none{nullptr, 0, false};
    if ((code = param_write_name_array(plist, "SeparationColorNames", &none)) < 0)
        return code;
    bool seps = false;
    if ((code = param_write_bool(plist, "Separations", &seps)) < 0)
        return code;
    // The string refers straight to the device's own name buffer; no copy is made here.
    qm_param_string s{(const byte *)z->profile_out_fname,
                      (unsigned)std::strlen(z->profile_out_fname), false};
    if ((code = param_write_string(plist, "ProfileOut", &s)) < 0)
        return code;
    s = {(const byte *)z->setup_fname, (unsigned)std::strlen(z->setup_fname), false};
    return param_write_string(plist, "SetupFile", &s);
}

// Profile and link go together, as the link is made from the profile. zeded_put_params counts on
// output_profile being null afterwards to open the new one.
void release_profile(zeded_printer_device *z, const char *client)
{
    qx_spot_release_profile(z->output_profile, z->output_link, client);
}

int open_profile(qx_device *dev)
{
    zeded_printer_device *z = zdev(dev);
    const qmicc_rendering_param params = {0, 0, 0};
    return qx_spot_open_profile(dev, z->profile_out_fname, params, z->output_profile,
                                z->output_link, "zeded_open_profile",
                                "Could not create output profile for zeded device",
                                "Could not create link handle for zeded device");
}

// The parameter string carries a length and no promise of a closing zero, so the sizes are
// compared first and then exactly that many bytes.
bool same(const qm_param_string &s, const char *text)
{
    return s.size == std::strlen(text) && std::memcmp(s.data, text, s.size) == 0;
}

// Works in stages: parameters are read and checked into locals, the new colour model is installed
// so that the base class sees it, and it is rolled back if the base class refuses. Only then are
// the separations, the final depth and the file names stored.
int zeded_put_params(qx_device *dev, qm_param_list *plist)
{
    zeded_printer_device *z = zdev(dev);
    qm_param_name_array scna{nullptr, 0, false};
    bool have_names = false;
    // When the names cannot be read, the file names and the model are not read either, and the
    // call goes on with the current model.
    const bool names_failed = !qx_spot_read_separation_names(plist, scna, have_names);
    static const char *const keys[2] = {"ProfileOut", "SetupFile"};
    char *const stored[2] = {z->profile_out_fname, z->setup_fname};
    // given, have_given, stored and keys share one index: 0 is the output profile, 1 the setup
    // file.
    qm_param_string given[2] = {};
    bool have_given[2] = {false, false};
    int model = z->color_model;
    int code = 0;
    if (!names_failed) {
        bool stop = false;
        if ((code = qx_spot_read_file_names(dev, plist, keys, stored, 2, given, have_given, stop)) <
            0)
            return code;
        // The setup file is read at every page: a name the file-reading
        // permission refuses is refused here already.
        if (have_given[1] && given[1].size > 0) {
            // The copy supplies the closing zero that the permission check needs to measure the
            // name.
            const std::string name((const char *)given[1].data, given[1].size);
            if (!zeded_setup_permitted(dev->memory, name.c_str())) {
                param_signal_error(plist, "SetupFile", qm_error_invalidfileaccess);
                return qm_error_here(qm_error_invalidfileaccess);
            }
        }
        if (!stop)
            qx_spot_read_model(plist, model);
    }
    const char *const *std_names = qx_spot_model_names(model);
    const int n_std = qx_spot_model_count(model);
    // The separations: the given names that are not standard ones; a 64-bit
    // colour index holds 8 components of 8 bits.
    std::vector<qm_param_string> spots;
    // Separation names count for subtractive models only. They are split before any device field
    // changes, so an error here leaves the device as it was.
    if (have_names && qx_spot_model_subtractive(model) &&
        (code = qx_spot_split_names(plist, scna, std_names, n_std, spots)) < 0)
        return code;
    // Saved for the rollback below; the standard names and their count need no saving, since they
    // follow from the model.
    const qx_device_color_info save_info = dev->color_info;
    const int save_model = z->color_model;
    z->color_model = model;
    z->std_colorant_names = std_names;
    z->num_std_colorant_names = n_std;
    dev->color_info.cm_name = qx_spot_model_cm_name(model);
    dev->color_info.polarity = qx_spot_model_subtractive(model) ? QX_CINFO_POLARITY_SUBTRACTIVE
                                                                : QX_CINFO_POLARITY_ADDITIVE;
    // The base class is called with the standard components only; the separations are added to the
    // count and depth after it has accepted the parameters.
    dev->color_info.max_components = dev->color_info.num_components = n_std;
    dev->color_info.depth = (std::uint8_t)(8 * n_std);
    code = qdev_prn_put_params(dev, plist);
    if (code < 0) {
        dev->color_info = save_info;
        z->color_model = save_model;
        z->std_colorant_names = qx_spot_model_names(save_model);
        z->num_std_colorant_names = qx_spot_model_count(save_model);
        return code;
    }
    if (qx_spot_model_subtractive(model) && have_names) {
        if ((code = qx_spot_store_names(dev, z->separation_names, spots, "zeded_put_params")) < 0)
            return code;
        // New names can change the meaning and number of the components, so an open device is
        // closed and has to be opened again.
        if (dev->is_open)
            qm_closedevice(dev);
    }
    // Separations stored by an earlier call still count when this one gives no names; under an
    // additive model they are kept but not counted.
    const int nseps = qx_spot_model_subtractive(model) ? z->separation_names.num_separations : 0;
    // At least one component remains even for a model without standard names. CMYK with two
    // separations gives 6 components and a depth of 48.
    const int ncomp = std::max(1, n_std + nseps);
    dev->color_info.num_components = ncomp;
    dev->color_info.max_components = std::max((int)dev->color_info.max_components, ncomp);
    dev->color_info.depth = (std::uint8_t)(8 * ncomp);
    // A changed depth changes the size of every raster line, so the device cannot stay open with
    // its old buffers; one separation added to CMYK takes it from 32 to 40 bits.
    if (dev->is_open && dev->color_info.depth != save_info.depth)
        qm_closedevice(dev);
    for (int i = 0; i < 2; ++i)
        if (have_given[i]) {
            // The comparison has to come before the copy below, which overwrites the old name. An
            // unchanged name keeps the loaded profile.
            if (i == 0 && !same(given[i], stored[i]))
                release_profile(z, "zeded_put_params");
            std::memcpy(stored[i], given[i].data, given[i].size);
            stored[i][given[i].size] = 0;
        }
    // Reached with a null profile after a new name, and also when closing the device released the
    // old one. An empty name means working without a profile.
    if (z->output_profile == nullptr && z->profile_out_fname[0] != 0)
        return open_profile(dev);
    return 0;
}

int zeded_close_device(qx_device *dev)
{
    release_profile(zdev(dev), "zeded_close_device");
    return qdev_prn_close(dev);
}

// Releases the profile here as well, since zeded_put_params can open one on a device that is
// closed or never opened. The base finalizer comes last because the device is still used before
// it.
void zeded_finalize(void *vdev)
{
    qx_device *dev = static_cast<qx_device *>(vdev);
    release_profile(zdev(dev), "zeded_finalize");
    qx_spot_free_names(dev, zdev(dev)->separation_names, "zeded_put_params");
    qx_device_finalize(vdev);
}

// ---------------------------------------------------------------- curves

struct curve {
    // Both lists have the same length, at least 2, and x rises strictly; parse_setup drops curves
    // that break this, and eval relies on it without checking.
    std::vector<double> x, y;  // inputs rising, outputs
};

// Linear interpolation within the segment that holds v; values outside the curve are carried on
// along its first or last segment. With points (0, 0), (0.5, 0.2), (1, 1), v = 0.75 gives 0.2 +
// 0.25 * 0.8 / 0.5 = 0.6.
double eval(const curve &c, double v)
{
    const int n = (int)c.x.size();
    int i = 0;
    // Stopping at n - 2 keeps i + 1 a valid index. A v equal to an inner point uses the segment to
    // its right.
    while (i < n - 2 && !(v < c.x[i + 1]))
        ++i;
    return c.y[i] + (v - c.x[i]) * (c.y[i + 1] - c.y[i]) / (c.x[i + 1] - c.x[i]);
}

// The text as lines of at most 255 bytes, the newline kept.
struct line_reader {
    // Held by reference, so the text must outlive the reader.
    const std::string &text;
    size_t pos = 0;
    bool next(std::string &line)
    {
        if (pos >= text.size())
            return false;
        size_t end = pos;
        while (end < text.size() && end - pos < 255 && text[end] != '\n')
            ++end;
        // A newline is taken only while there is room for it. A line of exactly 255 bytes leaves
        // its newline as a line of its own; one of 300 bytes comes as 255 bytes, then 45 and the
        // newline.
        if (end < text.size() && text[end] == '\n' && end - pos < 255)
            ++end;
        line.assign(text, pos, end - pos);
        pos = end;
        return true;
    }
};

// A letter's position is the index of its curve list and amounts row: K is 0, k is 1, C is 2 and Y
// is 6.
constexpr const char ink_letters[] = "KkCMcmY";
constexpr int max_curve_points = 4096;

// Walks the setup text: curves into lists, other keys to the stages (when
// given).
void parse_setup(const std::string &text, std::vector<curve> lists[7], zeded_device *screen,
                 zeded_device *escp)
{
    line_reader r{text};
    std::string line;
    while (r.next(line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ')
            ++v;
        // The value still ends with the line's newline if there was one, and it is passed to the
        // stages that way.
        const std::string value = line.substr(v);
        if (key == "AddLut") {
            const char *p = value.empty() ? nullptr : std::strchr(ink_letters, value[0]);
            // strchr also finds the closing zero of the letters, so a value starting with a zero
            // byte would give index 7, past the lists; the second test stops that.
            if (p == nullptr || value[0] == 0)
                continue;
            std::string count;
            int n = 0;
            // The number of points stands on the line after the key. That line is used up even
            // when no number can be read from it.
            if (!r.next(count) || std::sscanf(count.c_str(), "%d", &n) != 1)
                continue;
            // A curve needs two points; past the limit it is dropped, its
            // point lines read as lines of the file.
            if (n < 2 || n > max_curve_points)
                continue;
            curve c;
            bool ok = true;
            for (int i = 0; i < n && ok; ++i) {
                std::string pt;
                double out = 0, in = 0;
                // Each point line has the output first and the input second: "0.2 0.5" maps input
                // 0.5 to 0.2. The first unreadable line ends the loop and the whole curve is
                // dropped.
                ok = r.next(pt) && std::sscanf(pt.c_str(), "%lf %lf", &out, &in) == 2;
                c.x.push_back(in);
                c.y.push_back(out);
            }
            // Inputs must rise: an equal or falling step would divide by zero.
            for (int i = 1; ok && i < n; ++i)
                ok = c.x[i] > c.x[i - 1];
            // Several curves for one ink are kept in file order; amounts_of applies them one after
            // the other.
            if (ok)
                lists[p - ink_letters].push_back(std::move(c));
        } else if (key == "Dither" || key == "Aspect") {
            // A null stage means that the caller wants the curves only, so the key is passed over.
            if (screen != nullptr)
                zeded_device_set_param_string(screen, key.c_str(), value.c_str());
        } else if (escp != nullptr) {
            zeded_device_set_param_string(escp, key.c_str(), value.c_str());
        }
    }
}

// Tabulates each ink for the 256 byte values, feeding the result of one curve into the next. An
// ink without curves gets the straight line j / 255, so 51 gives 0.2.
void amounts_of(const std::vector<curve> lists[7], double amounts[7][256])
{
    for (int p = 0; p < 7; ++p)
        for (int j = 0; j < 256; ++j) {
            double v = j / 255.0;
            for (const curve &c : lists[p])
                v = eval(c, v);
            amounts[p][j] = v;
        }
}

// What a full spot adds to blank C, M, Y and K, in that order.
constexpr unsigned char spot_cmyk[4] = {8, 192, 128, 0};

// Gives the colour link the signature the cache calls for, converting one pixel per call.
int link_transform(void *data, const unsigned char in[4], unsigned char out[4])
{
    return qmcms_transform_color((qmcms_link_t)data, in, out, 1);
}

}  // namespace

// ---------------------------------------------------------------- setup file

bool zeded_setup_permitted(const qm_memory_t *mem, const char *name)
{
    // Without a library context or an installed check every name is permitted; otherwise the check
    // permits by returning 0.
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr || ctx->icc_file_check == nullptr)
        return true;
    return ctx->icc_file_check(mem, name, (unsigned)std::strlen(name)) == 0;
}

// text holds the whole file only when 0 is returned; after an error its contents must not be used.
int zeded_read_setup(const qm_memory_t *mem, const char *name, std::string &text)
{
    text.clear();
    if (!zeded_setup_permitted(mem, name))
        qm_return_error(qm_error_invalidfileaccess);
    // The type is looked up before opening, because opening a FIFO or a device can itself block or
    // have effects.
    struct stat st {};
    if (stat(name, &st) != 0)
        qm_return_error(qm_error_undefinedfilename);
    // Only a plain file: a FIFO or a device would block or never end.
    if (!S_ISREG(st.st_mode))
        qm_return_error(qm_error_invalidfileaccess);
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        qm_return_error(errno == ENOENT ? qm_error_undefinedfilename : qm_error_invalidfileaccess);
    // The name may have come to mean another file since stat, so the descriptor actually opened is
    // tested again; O_NONBLOCK keeps the open from waiting in that case.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        qm_return_error(qm_error_invalidfileaccess);
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            close(fd);
            qm_return_error(qm_error_ioerror);
        }
        if (n == 0)
            break;
        // Tested before appending, so text does not grow past the limit; a file of exactly the
        // limit is accepted.
        if ((long)text.size() + n > zeded_setup_max_bytes) {
            close(fd);
            text.clear();
            qm_return_error(qm_error_limitcheck);
        }
        text.append(buf, (size_t)n);
    }
    close(fd);
    return 0;
}

void zeded_setup_curves(const std::string &text, double amounts[7][256])
{
    std::vector<curve> lists[7];
    parse_setup(text, lists, nullptr, nullptr);
    amounts_of(lists, amounts);
}

// ---------------------------------------------------------------- colour cache

bool zeded_cache_init(zeded_color_cache *cache)
{
    // 65536 slots, each holding the input key and then the four output bytes packed into one word.
    cache->entries = (std::uint32_t(*)[2])std::calloc(65536, sizeof(std::uint32_t[2]));
    if (cache->entries == nullptr)
        return false;
    // No entry matches before it is filled: entry 0 is the only one a key 0
    // lands in.
    cache->entries[0][0] = 1;
    cache->transforms = 0;
    return true;
}

// Also works on a zeroed cache that was never set up, which zeded_print_page relies on when there
// is no link.
void zeded_cache_free(zeded_color_cache *cache)
{
    std::free(cache->entries);
    cache->entries = nullptr;
}

// Splits a row of interleaved pixels into four planes, calling the transform only on a cache miss.
// transform and data must be set beforehand and stay the same while the cache is filled, since the
// key holds the input colour alone.
void zeded_cache_convert_row(zeded_color_cache *cache, const unsigned char *row, int width,
                             int ncomp, unsigned char *planes[4])
{
    for (int x = 0; x < width; ++x) {
        const unsigned char *px = row + (size_t)x * ncomp;
        unsigned char in[4] = {px[0], px[1], px[2], ncomp == 3 ? (unsigned char)0 : px[3]};
        // The key is all four input bytes, so equal keys mean equal colours and a hit needs no
        // further check. Three-component pixels have 0 as the fourth byte.
        const std::uint32_t key = (std::uint32_t)in[0] | (std::uint32_t)in[1] << 8 |
                                  (std::uint32_t)in[2] << 16 | (std::uint32_t)in[3] << 24;
        // Folds the upper bits of the key into a 16-bit slot number. Colours that share a slot
        // replace each other, which costs another transform but no wrong result.
        std::uint32_t *e = cache->entries[(key ^ (key >> 10) ^ (key >> 20)) & 0xffff];
        unsigned char out[4];
        if (e[0] == key) {
            std::memcpy(out, &e[1], 4);
        } else {
            std::memset(out, 0, 4);
            cache->transform(cache->data, in, out);
            ++cache->transforms;
            e[0] = key;
            std::memcpy(&e[1], out, 4);
        }
        // The fifth component stays out of the key and is mixed in after the lookup, so pixels
        // differing only in the spot share one entry.
        const int s = ncomp == 5 ? px[4] : 0;
        for (int j = 0; j < 4; ++j) {
            int w = out[j];
            if (s != 0) {
                // Adds the spot's share of the room left above w, then divides by 255 with shifts.
                // For w = 0, s = 255 and a share of 192, t is 48896 and w becomes 191; w = 255
                // stays 255, so the byte cannot overflow.
                const int t = w * 255 + 128 + ((s * spot_cmyk[j] * (255 - w)) >> 8);
                w = (t + (t >> 8)) >> 8;
            }
            planes[j][x] = (unsigned char)w;
        }
    }
}

// ---------------------------------------------------------------- the page

namespace {

// Reads the setup, builds the chain from screen to ESC/P2 stage to byte stream, then sends one row
// at a time through it. The setup is read before the chain is built, so a failure there has
// nothing to release.
int zeded_print_page(qx_device_printer *pdev, FILE *file)
{
    zeded_printer_device *z = static_cast<zeded_printer_device *>(pdev);
    const int ncomp = pdev->color_info.num_components;
    const int width = pdev->width, height = pdev->height;
    // Pixels the page can convert: C, M, Y, K bytes without a link; RGB,
    // CMYK or CMYK and a spot through one.
    if (z->color_model == 0 || (z->output_link == nullptr && ncomp != 4) ||
        (z->output_link != nullptr && (ncomp < 3 || ncomp > 5)))
        qm_return_error(qm_error_rangecheck);
    std::string setup;
    int code = zeded_read_setup(pdev->memory, z->setup_fname, setup);
    if (code < 0)
        return code;
    zeded_byte_stream *bs = zeded_byte_stream_file_new(file);
    zeded_device *escp = bs ? zeded_epson870_new(bs) : nullptr;
    zeded_device *screen = escp ? zeded_screen_eb_new(escp) : nullptr;
    // Each stage is built only if the one below it exists, so a null screen covers all failures
    // and just the parts that were made are released.
    if (screen == nullptr) {
        if (escp != nullptr)
            zeded_escp_release(escp);
        if (bs != nullptr)
            zeded_byte_stream_close(bs);
        qm_return_error(qm_error_VMerror);
    }
    std::vector<curve> lists[7];
    // The settings from the file must reach both stages before zeded_device_init, which then
    // judges the whole combination.
    parse_setup(setup, lists, screen, escp);
    double amounts[7][256];
    amounts_of(lists, amounts);
    // The screen's tables are by input plane (C, M, Y, K, c, m, k).
    const int *order = zeded_screen_eb_order(7);
    // The amounts are in ink letter order, while the screen counts its input planes differently;
    // order[p] translates one into the other.
    for (int p = 0; p < 7; ++p)
        zeded_screen_eb_set_lut(screen, order[p], amounts[p]);
    const zeded_device_params geometry = {width, height, 7, "CMYKcmk"};
    zeded_color_cache cache{};
    const unsigned raster = qx_device_raster(pdev, false);
    unsigned char *line = (unsigned char *)std::malloc(raster ? raster : 1);
    unsigned char *planes = (unsigned char *)std::malloc((size_t)width * 4);
    // Without a link no colours are converted, so no cache is allocated and its entries stay null.
    const bool cache_ok = z->output_link == nullptr || zeded_cache_init(&cache);
    if (line == nullptr || planes == nullptr || !cache_ok) {
        code = qm_error_here(qm_error_VMerror);
    } else {
        // Init failing (a model or resolution the ESC/P2 stage cannot
        // print) writes nothing.
        code = zeded_device_init(screen, &geometry);
        // Only these three codes pass unchanged; any other failure of a stage is reported as a
        // range error.
        if (code < 0 && code != qm_error_rangecheck && code != qm_error_VMerror &&
            code != qm_error_ioerror)
            code = qm_error_here(qm_error_rangecheck);
    }
    if (code < 0) {
        // How a stage is taken down depends on how far its start got: one that was initialised is
        // ended by a null write, one that was not is released directly. If only the ESC/P2 stage
        // had started, its null write also stands in for closing the stream.
        if (screen->init_done == 0) {
            if (escp->init_done == 0) {
                zeded_escp_release(escp);
                zeded_byte_stream_close(bs);
            } else {
                zeded_device_write(escp, nullptr);
            }
            zeded_screen_eb_release(screen);
        } else {
            zeded_device_write(screen, nullptr);
        }
        zeded_cache_free(&cache);
        std::free(line);
        std::free(planes);
        return code;
    }
    cache.transform = link_transform;
    cache.data = z->output_link;
    // One block holds the four planes in turn, width bytes each, in the order C, M, Y, K.
    unsigned char *rows[4] = {planes, planes + width, planes + 2 * (size_t)width,
                              planes + 3 * (size_t)width};
    // The light inks c, m and k read the same bytes as C, M and K; their different amounts come
    // from the curves set in the screen.
    const unsigned char *seven[7] = {rows[0], rows[1], rows[2], rows[3], rows[0], rows[1], rows[3]};
    int result = 0;
    for (int y = 0; y < height; ++y) {
        byte *data = line;
        // The printer may point data at its own buffer instead of filling line, so the pixels must
        // be read through data.
        code = qdev_prn_get_bits(pdev, y, line, &data);
        if (code < 0) {
            result = code;
            break;
        }
        // The check at the top leaves exactly four components in this case, so the pixel bytes are
        // already the plane values.
        if (z->output_link == nullptr) {
            for (int x = 0; x < width; ++x)
                for (int j = 0; j < 4; ++j)
                    rows[j][x] = data[(size_t)x * 4 + j];
        } else {
            zeded_cache_convert_row(&cache, data, width, ncomp, rows);
        }
        result = zeded_device_write(screen, seven);
    }
    // The closing null write is needed after a failed line as well, since nothing else here ends
    // the stages and the stream.
    const int end = zeded_device_write(screen, nullptr);
    zeded_cache_free(&cache);
    std::free(line);
    std::free(planes);
    // An error from the page itself takes precedence over one from closing.
    if (result < 0)
        return result;
    return end < 0 ? qm_error_here(qm_error_ioerror) : 0;
}

// Starts from the common printer procedures and replaces those that depend on the colour model,
// the profile or the separations. Being constexpr, the table exists before any run-time
// initialisation.
constexpr qx_device_procs zeded_table()
{
    qx_device_procs p = qdev_prn_procs(nullptr, zeded_map_color_rgb);
    p.close_device = zeded_close_device;
    p.get_params = zeded_get_params;
    p.put_params = zeded_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    p.get_color_mapping_procs = zeded_color_mapping_procs;
    p.get_color_comp_index = zeded_get_color_comp_index;
    p.encode_color = zeded_encode_color;
    p.decode_color = zeded_decode_color;
    return p;
}
constexpr qx_device_procs zeded_procs = zeded_table();

}  // namespace

// Names zeded_finalize as the finalizer, so the profile and the separation names are released when
// the device object is freed.
constinit const qm_memory_struct_type_t st_device_zeded = {
    sizeof(zeded_printer_device), "zeded_printer_device", nullptr,        nullptr,
    qdev_prn_enum_ptrs,           qdev_prn_reloc_ptrs,    zeded_finalize, nullptr};

namespace {

constexpr zeded_printer_device zeded_device_proto()
{
    qx_device_color_info ci =
        qx_dci_values(4, 32, 255, 255, 1, 1, QX_CINFO_POLARITY_SUBTRACTIVE, 0, "DeviceN");
    ci.max_components = 64;
    zeded_printer_device d{};
    // Only the printer base part is assigned here, so the fields of the derived device are set
    // afterwards.
    static_cast<qx_device_printer &>(d) =
        qdev_prn_device_body(sizeof(zeded_printer_device), &zeded_procs, "zeded", 85, 110, 720, 720,
                             0, 0, 0, 0, ci, zeded_print_page);
    d.stype = &st_device_zeded;
    // Model, standard names, their count and the depth of 32 must agree: model 2 is CMYK, four
    // components of 8 bits. zeded_put_params later keeps them in step.
    d.color_model = 2;
    d.bitspercomponent = 8;
    d.std_colorant_names = DeviceCMYKComponents;
    d.num_std_colorant_names = 4;
    return d;
}

}  // namespace

constexpr zeded_printer_device qdev_zeded_device = zeded_device_proto();

QM_DEVICE(zeded, qdev_zeded_device, st_device_zeded);
