// wtscmyk: an 8-bit CMYK page halftoned at output time with well-tempered
// screens read from files, written as four 1-bit PBM files, one per
// colorant. wtsimdi: an RGB page, always banded, converted row by row to
// CMYK through an ICC link with a colour cache, halftoned with the same
// screens and written as a PPM of eight colours.
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/platform_files.h"
#include "base/refcount.h"
#include "color/icc_cms.h"
#include "color/icc_profile.h"
#include "device/device_color.h"
#include "devices/raster_file.h"
#include "devices/special_devices.h"
#include "halftone/wts.h"

// Builds two halftoning printer devices on one core that compares ink bytes with stored screen
// thresholds. A page's first print loads any screens not yet held, and they stay on the device
// until close frees them, so later pages reuse them. Each page row is fetched from the printer
// base, thresholded into four one-bit planes lying back to back, and written out. The RGB device
// also needs its open step, which prepares the profiles, link and colour cache that row conversion
// relies on; its open and close share one release routine.
const qm_memory_struct_type_t st_device_wtsimdi = {
    sizeof(qx_device_wtsimdi), "qx_device_wtsimdi", nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,       qx_device_finalize,  nullptr};
// Pointer enumeration and relocation are those of the printer base. The threshold cells come from
// malloc and are not the collector's to free; closing the device releases them.
const qm_memory_struct_type_t st_device_wts = {
    sizeof(qx_device_wts), "qx_device_wts",    nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,   qx_device_finalize, nullptr};

namespace {

// The largest screen file read.
constexpr long WTS_MAX_FILE = 16L << 20;

// Reads "wts_plane_N" whole from the first directory of the library search
// path that holds it: 0, undefinedfilename, or VMerror.
int wts_read_plane_file(qx_device *dev, const char *name, std::vector<byte> *data)
{
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(dev->memory);
    const char *dir = nullptr;
    unsigned dlen = 0;
    for (unsigned i = 0; ctx != nullptr && ctx->lib_path_dir != nullptr &&
                         ctx->lib_path_dir(dev->memory, i, &dir, &dlen) > 0;
         ++i) {
        // Empty entries and those starting with '%' are passed over, since the joined path goes
        // straight to fopen. The length test below also keeps one byte spare for the terminator.
        if (dlen == 0 || dir[0] == '%')
            continue;
        char path[QX_OUTPUT_FILE_NAME_SIZE * 2];
        unsigned plen = sizeof path;
        if (qp_file_name_combine(dir, dlen, name, (unsigned)std::strlen(name), false, path,
                                 &plen) != qp_combine_success ||
            plen >= sizeof path)
            continue;
        path[plen] = 0;
        FILE *f = std::fopen(path, "rb");
        // A directory without the file is not an error; the search moves on. The first file that
        // opens ends it, even if its contents later turn out to hold no screen.
        if (f == nullptr)
            continue;
        data->clear();
        byte chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            if ((long)(data->size() + got) > WTS_MAX_FILE)
                break;
            data->insert(data->end(), chunk, chunk + got);
        }
        std::fclose(f);
        return 0;
    }
    return qm_throw_imp("wts_init_halftones", __FILE__, __LINE__, 0,
                        qx_note_error(qm_error_undefinedfilename, __FILE__, __LINE__),
                        "could not open file '%s'", name);
}

}  // namespace

// Scales a 16-bit screen sample to the byte an ink value must exceed to mark. Samples 0 to 16 give
// 0, 36848 gives 254, and 36865 upwards give 255, which no ink byte exceeds, so such a position
// stays blank.
byte wts_threshold_byte(std::uint16_t sample)
{
    // Samples above the thresholds' range saturate rather than wrap.
    const std::uint32_t t = ((std::uint32_t)sample * 254 + 32704) / 36848;
    // 65535 works out at 452, which a bare cast would turn into 196, letting dark ink mark where
    // it must not.
    return (byte)(t > 255 ? 255 : t);
}

// Loads the screens of the first n planes and expands each into a byte cell ready for comparison.
// On failure the planes already done stay loaded and the failing one stays empty, so a later call
// resumes there.
int wts_init_halftones(qx_device_wts *wdev, int n)
{
    for (int i = 0; i < n; ++i) {
        qx_wts_plane &plane = wdev->wts_plane[i];
        // A plane loaded for an earlier page is kept, so its file is read once per open device.
        if (plane.wts != nullptr)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "wts_plane_%d", i);
        std::vector<byte> data;
        int code = wts_read_plane_file(wdev, name, &data);
        if (code < 0)
            return code;
        wts_screen *ws = qm_wts_from_buf(data.data(), (int)data.size());
        if (ws == nullptr)
            return qm_throw_imp("wts_init_halftones", __FILE__, __LINE__, 0,
                                qx_note_error(qm_error_rangecheck, __FILE__, __LINE__),
                                "'%s' holds no screen", name);
        // Each cell row repeats its first 7 columns at the end. A run of 8 thresholds can then
        // start at any column below w without wrapping: with w = 20, column 19 reads up to index
        // 26, the last of 27.
        const int w = ws->cell_width, h = ws->cell_height, stride = w + 7;
        byte *cell = (byte *)std::malloc((std::size_t)stride * (std::size_t)h);
        if (cell == nullptr) {
            qm_wts_free_screen(ws);
            qm_return_error(qm_error_VMerror);
        }
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < stride; ++k)
                cell[(std::size_t)r * stride + k] =
                    wts_threshold_byte(ws->samples[(std::size_t)r * w + (k % w)]);
        // The plane takes ownership only now that both pieces exist, because a non-null wts is
        // what marks it as loaded.
        plane.wts = ws;
        plane.cell = cell;
        plane.cell_stride = stride;
    }
    return 0;
}

// Clearing each plane after freeing makes a repeated call harmless and lets wts_init_halftones
// load the screens afresh.
void wts_free_halftones(qx_device_wts *wdev)
{
    for (qx_wts_plane &plane : wdev->wts_plane) {
        if (plane.wts != nullptr)
            qm_wts_free_screen(plane.wts);
        std::free(plane.cell);
        plane = {};
    }
}

// Thresholds one row of 4-byte pixels into n bit planes. The first n planes must have been loaded
// by wts_init_halftones, and out must hold n times the rounded-up row size: for width 10 that is 2
// bytes a plane, with plane 3 at offset 6.
void wts_halftone_line_8(qx_wts_plane *planes, int y, int width, int n, int xphase, int yphase,
                         byte *out, const byte *in)
{
    const std::size_t plane_bytes = ((std::size_t)width + 7) / 8;
    for (int i = 0; i < n; ++i) {
        const qx_wts_plane &p = planes[i];
        byte *o = out + i * plane_bytes;
        // Bits are only ever ORed in below, so marks of the previous row would otherwise remain.
        std::memset(o, 0, plane_bytes);
        for (int x = 0; x < width;) {
            int cx = 0, cy = 0, ns = 0;
            // If the lookup fails or gives a position outside the cell, the run falls back to 8
            // pixels from the cell's corner, which keeps the reads in bounds and the loop moving.
            if (wts_get_samples(p.wts, x + xphase, y + yphase, &cx, &cy, &ns) < 0 || cx < 0 ||
                cy < 0 || cx >= p.wts->cell_width || cy >= p.wts->cell_height)
                cx = cy = 0, ns = 8;
            // Run lengths are rounded up to whole bytes, so 3 becomes 8 and 12 becomes 16; the
            // next test turns 0 into 8, without which x would never advance.
            int count = (ns + 7) & ~7;
            if (count < 8)
                count = 8;
            // Keeps the run inside the widened row. With w = 20 and cx = 10 there are 17 entries
            // left, so at most 16 are used; since cx is below w, at least 8 remain and the result
            // cannot be 0.
            if (count > ((p.cell_stride - cx) & ~7))
                count = (p.cell_stride - cx) & ~7;
            if (count > width - x)
                count = width - x;
            const byte *thr = p.cell + (std::size_t)cy * p.cell_stride + cx;
            // The comparison is strict, so ink 0 never marks, even at threshold 0. The leftmost
            // pixel is the top bit: x = 10 sets 0x20 in byte 1.
            for (int j = 0; j < count; ++j)
                if (in[4 * (std::size_t)(x + j) + i] > thr[j])
                    o[(x + j) >> 3] |= (byte)(0x80 >> ((x + j) & 7));
            x += count;
        }
    }
}

namespace {

int wtscmyk_close(qx_device *dev)
{
    wts_free_halftones(static_cast<qx_device_wts *>(dev));
    return qdev_prn_close(dev);
}

// The names of the magenta, yellow and black files: OutputFile, a plain file
// path ending in "c.pbm", with that c replaced.
int wtscmyk_plane_names(const qx_device *dev, const char *fname,
                        char names[3][QX_OUTPUT_FILE_NAME_SIZE])
{
    char plain[QX_OUTPUT_FILE_NAME_SIZE];
    // Called for its verdict alone: the names below are built from fname, and plain is not used
    // again.
    const int code = qx_device_output_file_plain_name(dev, fname, plain, sizeof plain);
    if (code < 0)
        return code;
    // The tail is 5 characters, so the letter sits at len - 5. "outc.pbm" has length 8, and index
    // 3 is replaced to give "outm.pbm", "outy.pbm" and "outk.pbm".
    const std::size_t len = std::strlen(fname);
    if (len < 5 || len > 255 || std::strcmp(fname + len - 5, "c.pbm") != 0)
        qm_return_error(qm_error_rangecheck);
    static const char letters[3] = {'m', 'y', 'k'};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(names[i], fname, len + 1);
        names[i][len - 5] = letters[i];
    }
    return 0;
}

// Writes cyan to the file passed in and opens the other three itself. From the allocations onwards
// an error does not return at once: each later step tests code, and control falls through to the
// closing and freeing at the end.
int wtscmyk_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_wts *wdev = static_cast<qx_device_wts *>(pdev);
    const int width = pdev->width, height = pdev->height;
    char names[3][QX_OUTPUT_FILE_NAME_SIZE];
    // Names and screens are settled before anything is allocated or opened, so the early return
    // has nothing to undo.
    int code = wtscmyk_plane_names(pdev, pdev->fname, names);
    if (code >= 0)
        code = wts_init_halftones(wdev, 4);
    if (code < 0)
        return code;
    const uint raster = qx_device_raster(pdev, false);
    const std::size_t plane_bytes = ((std::size_t)width + 7) / 8;
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    byte *line = qm_alloc_bytes(mem, raster, "wtscmyk_print_page(in)");
    byte *planes = qm_alloc_bytes(mem, (uint)(4 * plane_bytes), "wtscmyk_print_page");
    FILE *files[4] = {file, nullptr, nullptr, nullptr};
    if (line == nullptr || planes == nullptr)
        code = qm_error_here(qm_error_VMerror);
    for (int i = 1; code >= 0 && i < 4; ++i)
        code = qx_device_open_output_file(pdev, names[i - 1], true, false, &files[i]);
    char head[64];
    std::snprintf(head, sizeof head, "P4\n%d %d\n", width, height);
    for (int i = 0; code >= 0 && i < 4; ++i)
        code = qx_file_write(files[i], head, std::strlen(head));
    for (int y = 0; code >= 0 && y < height; ++y) {
        byte *row = nullptr;
        code = qdev_prn_get_bits(pdev, y, line, &row);
        if (code < 0)
            break;
        // Reads through row, the pointer handed back by qdev_prn_get_bits, and not through line
        // directly.
        wts_halftone_line_8(wdev->wts_plane, y, width, 4, 0, 0, planes, row);
        for (int i = 0; code >= 0 && i < 4; ++i)
            code = qx_file_write(files[i], planes + i * plane_bytes, plane_bytes);
    }
    // Starts at 1 because files[0] belongs to the caller. A close error is reported only if
    // nothing failed earlier, so the first error is the one returned.
    for (int i = 1; i < 4; ++i)
        if (files[i] != nullptr) {
            const int ccode = qx_device_close_output_file(pdev, names[i - 1], files[i]);
            if (code >= 0 && ccode < 0)
                code = ccode;
        }
    if (line != nullptr)
        qm_free_object(mem, line, "wtscmyk_print_page(in)");
    if (planes != nullptr)
        qm_free_object(mem, planes, "wtscmyk_print_page");
    return code < 0 ? code : 0;
}

constexpr qx_device_procs wtscmyk_table()
{
    qx_device_procs p = qx_cmyk_prn_procs(cmyk_8bit_map_cmyk_color, cmyk_8bit_map_color_rgb);
    p.close_device = wtscmyk_close;
    return p;
}
constexpr qx_device_procs wtscmyk_procs = wtscmyk_table();

constexpr qx_device_wts wtscmyk_device()
{
    // Value initialisation leaves the planes null, which wts_init_halftones reads as not loaded;
    // assigning through the printer base then fills only that part of the object.
    qx_device_wts d{};
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_wts), &wtscmyk_procs, "wtscmyk",
                             qx_dci_cmyk(32, 255, 256), wtscmyk_print_page);
    d.stype = &st_device_wts;
    return d;
}

// ------------------------------------------------------------ wtsimdi

constexpr std::uint64_t WTSIMDI_NO_INDEX = ~(std::uint64_t)0;

qx_device_wtsimdi *as_wtsimdi(qx_device *dev) { return static_cast<qx_device_wtsimdi *>(dev); }

// Drops the link, both profiles and the cache, whichever exist, and nulls each pointer. That makes
// it usable on a half-opened device, at reopening and at closing alike.
void wtsimdi_release(qx_device_wtsimdi *idev)
{
    if (idev->icc_link != nullptr)
        qmcms_release_link(idev->icc_link);
    idev->icc_link = nullptr;
    for (qmicc_profile **p : {&idev->rgb_profile, &idev->cmyk_profile}) {
        if (*p != nullptr)
            rc_decrement(*p, "wtsimdi_close_device");
        *p = nullptr;
    }
    if (idev->color_cache != nullptr)
        qm_free_object(idev->memory->non_gc_memory, idev->color_cache, "wtsimidi_close");
    idev->color_cache = nullptr;
}

int wtsimdi_trace(int code, const char *text)
{
    // The text goes through "%s", so a percent sign in it is not taken as a format.
    return qm_throw_imp("wtsimdi_open_device", __FILE__, __LINE__, 0, code, "%s", text);
}

// Every failure after the first release undoes what was acquired so far, so a failed open leaves
// no link, profile or cache behind.
int wtsimdi_open_device(qx_device *dev)
{
    qx_device_wtsimdi *idev = as_wtsimdi(dev);
    // Opening twice without a close would otherwise lose the pointers to the earlier link,
    // profiles and cache.
    wtsimdi_release(idev);
    idev->rgb_profile = qmicc_get_profile_handle_file("default_rgb.icc", 15, dev->memory);
    if (idev->rgb_profile == nullptr || idev->rgb_profile->profile_handle == nullptr) {
        wtsimdi_release(idev);
        return wtsimdi_trace(-1, "Could not create RGB input profile for WTS device");
    }
    idev->cmyk_profile = qmicc_get_profile_handle_file("default_cmyk.icc", 16, dev->memory);
    if (idev->cmyk_profile == nullptr || idev->cmyk_profile->profile_handle == nullptr) {
        wtsimdi_release(idev);
        return wtsimdi_trace(-1, "Could not create CMYK output profile for WTS device");
    }
    char text[80];
    const int in = qmcms_get_input_channel_count(idev->rgb_profile->profile_handle);
    const int out = qmcms_get_input_channel_count(idev->cmyk_profile->profile_handle);
    // If both counts are wrong, only the input profile is reported.
    if (in != 3 || out != 4) {
        if (in != 3)
            std::snprintf(text, sizeof text,
                          "WTS input profile must have 3 input channels. got %d.", in);
        else
            std::snprintf(text, sizeof text,
                          "WTS output profile must have 4 output channels. got %d.", out);
        wtsimdi_release(idev);
        return wtsimdi_trace(-1, text);
    }
    const qmicc_rendering_param params = {1, 8, 0};
    idev->icc_link = qmcms_get_link(idev->rgb_profile->profile_handle,
                                    idev->cmyk_profile->profile_handle, &params);
    if (idev->icc_link == nullptr) {
        wtsimdi_release(idev);
        return wtsimdi_trace(-1, "Could not create ICC link for WTS device");
    }
    idev->color_cache = (qx_wtsimdi_cache_entry *)qm_alloc_bytes(
        dev->memory->non_gc_memory, (uint)(WTSIMDI_CACHE_SIZE * sizeof(qx_wtsimdi_cache_entry)),
        "wtsimdi_open_device(color_cache)");
    if (idev->color_cache == nullptr) {
        wtsimdi_release(idev);
        qm_return_error(qm_error_VMerror);
    }
    // The marker has all 64 bits set, while pixel colours use 24, so an unused slot can never
    // match. An index of 0 would not do: it is the colour black.
    for (int i = 0; i < WTSIMDI_CACHE_SIZE; ++i)
        idev->color_cache[i].color_index = WTSIMDI_NO_INDEX;
    idev->last_color_index = WTSIMDI_NO_INDEX;
    // The page is always banded: the command list records it and the
    // bands are read back through the printer base.
    idev->space_params.banding_type = QX_BANDING_ALWAYS;
    const int code = qdev_prn_open(dev);
    if (code < 0)
        wtsimdi_release(idev);
    return code;
}

int wtsimdi_close_device(qx_device *dev)
{
    qx_device_wtsimdi *idev = as_wtsimdi(dev);
    // Screens are freed here as well, since this device loads them through the same
    // wts_init_halftones.
    wtsimdi_release(idev);
    wts_free_halftones(idev);
    return qdev_prn_close(dev);
}

// The CMYK of a colour index r + g * 256 + b * 65536, through the cache.
int wtsimdi_resolve_one(qx_device_wtsimdi *idev, std::uint64_t color)
{
    // Leaves the answer in last_cmyk, from where the caller copies it. A repeat of the previous
    // colour needs no lookup at all.
    if (color == idev->last_color_index)
        return 0;
    // One slot per hash value, and the mask suits only a power-of-two cache size. Colour 0x563412
    // mixes to 0x530167 before masking. Colours that share a slot replace each other, so the full
    // index is compared before a hit is accepted.
    qx_wtsimdi_cache_entry &slot =
        idev->color_cache[((color >> 4) ^ color ^ (color >> 8)) & (WTSIMDI_CACHE_SIZE - 1)];
    if (slot.color_index == color) {
        idev->last_color_index = color;
        std::memcpy(idev->last_cmyk, slot.cmyk, 4);
        return 0;
    }
    const byte rgb[3] = {(byte)color, (byte)(color >> 8), (byte)(color >> 16)};
    const int code = qmcms_transform_color(idev->icc_link, rgb, idev->last_cmyk, 1);
    if (code < 0)
        return code;
    idev->last_color_index = color;
    // The slot is written only after a successful transform, so a failed conversion cannot later
    // be served as a hit.
    slot.color_index = color;
    std::memcpy(slot.cmyk, idev->last_cmyk, 4);
    return 0;
}

// A row of RGB pixels converted to CMYK (a run of equal pixels looked up
// once) and halftoned into the four planes.
int wtsimdi_halftone_row(qx_device_wtsimdi *idev, const byte *rgb, int y, byte *cmyk, byte *planes)
{
    const int width = idev->width;
    for (int x = 0; x < width;) {
        const byte *p = rgb + 3 * (std::size_t)x;
        const std::uint64_t color = p[0] + (std::uint64_t)p[1] * 256 + (std::uint64_t)p[2] * 65536;
        const int code = wtsimdi_resolve_one(idev, color);
        if (code < 0)
            return code;
        // The body runs before the test, so x always advances by at least one pixel; the width
        // check comes first to keep memcmp inside the row.
        do {
            std::memcpy(cmyk + 4 * (std::size_t)x, idev->last_cmyk, 4);
            ++x;
        } while (x < width && std::memcmp(rgb + 3 * (std::size_t)x, p, 3) == 0);
    }
    wts_halftone_line_8(idev->wts_plane, y, width, 4, 0, 0, planes, cmyk);
    return 0;
}

// With a discarding name the rows are still fetched, converted and halftoned, so errors there are
// still reported; only the writing is left out.
int wtsimdi_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_wtsimdi *idev = static_cast<qx_device_wtsimdi *>(pdev);
    const int width = pdev->width, height = pdev->height;
    // Only these exact names discard the output.
    const bool write = std::strcmp(pdev->fname, "nul:") != 0 &&
                       std::strcmp(pdev->fname, "/dev/null") != 0;
    int code = wts_init_halftones(idev, 4);
    if (code < 0)
        return code;
    const uint raster = qx_device_raster(pdev, false);
    const std::size_t plane_bytes = ((std::size_t)width + 7) / 8;
    std::vector<byte> line(raster), cmyk(4 * (std::size_t)width), planes(4 * plane_bytes);
    std::vector<byte> out;
    if (write) {
        char head[160];
        const long rev = qm_revision_number();
        std::snprintf(head, sizeof head,
                      "P6\n%d %d\n# Image generated by %s %ld.%02ld (device=wtsimdi)\n%d\n", width,
                      height, qm_program_name(), rev / 100, rev % 100, 255);
        code = qx_file_write(file, head, std::strlen(head));
    }
    for (int y = 0; code >= 0 && y < height; ++y) {
        byte *row = nullptr;
        code = qdev_prn_get_bits(pdev, y, line.data(), &row);
        if (code >= 0)
            code = wtsimdi_halftone_row(idev, row, y, cmyk.data(), planes.data());
        if (code < 0 || !write)
            continue;
        // Pixels go out in batches of up to 80, or 240 bytes; a row of 100 is written as 80 and
        // then 20.
        for (int x0 = 0; code >= 0 && x0 < width; x0 += 80) {
            const int n = width - x0 < 80 ? width - x0 : 80;
            out.clear();
            for (int x = x0; x < x0 + n; ++x) {
                auto bit = [&](int plane) {
                    return (planes[plane * plane_bytes + (x >> 3)] >> (7 - (x & 7))) & 1;
                };
                // Black overrides the other planes. Otherwise each mark removes its complement:
                // cyan with magenta gives 0, 0, 255, and all three give black too, which is why
                // sixteen bit patterns yield eight colours.
                if (bit(3)) {
                    out.insert(out.end(), {0, 0, 0});
                } else {
                    for (int c = 0; c < 3; ++c)
                        out.push_back(bit(c) ? 0 : 255);
                }
            }
            code = qx_file_write(file, out.data(), out.size());
        }
    }
    return code < 0 ? code : 0;
}

constexpr qx_device_procs wtsimdi_table()
{
    // The page buffer holds plain RGB, so the default RGB colour mappings serve; CMYK exists only
    // in the row buffers of wtsimdi_print_page.
    qx_device_procs p = qdev_prn_procs(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb);
    p.open_device = wtsimdi_open_device;
    p.close_device = wtsimdi_close_device;
    return p;
}
constexpr qx_device_procs wtsimdi_procs = wtsimdi_table();

constexpr qx_device_wtsimdi wtsimdi_device()
{
    qx_device_wtsimdi d{};
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_wtsimdi), &wtsimdi_procs, "wtsimdi",
                             qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                                           QX_CINFO_NO_GRAY_INDEX, "DeviceRGB"),
                             wtsimdi_print_page);
    d.stype = &st_device_wtsimdi;
    return d;
}

}  // namespace

// Both prototypes are compile-time constants with null resource pointers, so the release at the
// start of a first open finds nothing to free.
constexpr qx_device_wts qdev_wtscmyk_device = wtscmyk_device();
constexpr qx_device_wtsimdi qdev_wtsimdi_device = wtsimdi_device();

QM_DEVICE(wtscmyk, qdev_wtscmyk_device, st_device_wts);
QM_DEVICE(wtsimdi, qdev_wtsimdi_device, st_device_wtsimdi);
