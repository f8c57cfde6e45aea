// The x11 wrapper devices: a page is rendered in the wrapper's colour model
// (CMYK of 1 to 8 bits, gray of 1 to 4 bits, two packed RGB layouts) and
// every colour index is turned into an X pixel of the x11 target as it is
// drawn, through a cache of 16 entries.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "device/get_bits.h"
#include "device/mem_device_clip.h"
#include "devices/x11_impl.h"

namespace {

// Lets a page be drawn in CMYK, gray, mono or packed RGB on an x11 device that knows only X
// pixels. Each wrapper holds a target, which get_dev_target creates on first use, and its drawing
// procedures turn colour indices into pixels before calling the target's procedure of the same
// name. The conversion runs through alt_map_color to RGB, then through the target's colour map,
// with small indices remembered in color_cache. That cache is valid for one state of one target,
// so opening, closing and parameter changes clear it. Reading a line back goes the other way, from
// pixel through RGB to index.
qx_device_X_wrapper *wdev_of(qx_device *dev) { return static_cast<qx_device_X_wrapper *>(dev); }

}  // namespace

// The target is the only pointer, as in every forwarding device.
const qm_memory_struct_type_t st_device_X_wrapper = {sizeof(qx_device_X_wrapper),
                                                     "qx_device_X_wrapper",
                                                     nullptr,
                                                     nullptr,
                                                     qx_device_forward_enum_ptrs,
                                                     qx_device_forward_reloc_ptrs,
                                                     qx_device_finalize,
                                                     nullptr};

namespace {

// The cached pixels belong to the target's present colour set-up. Whatever replaces the target or
// may change its colours has to call this, or drawing would go on with stale pixels.
void x_clear_color_cache(qx_device *dev)
{
    qx_device_X_wrapper *w = wdev_of(dev);
    for (qx_color_index &c : w->color_cache)
        c = qx_no_color_index;
    qx_device_decache_colors(dev);
}

// Nearly every procedure below starts here, so a wrapper works before it is opened and again after
// it was closed. The new target is only created, not opened. On failure *ptdev is not written and
// target stays null, so the next call tries again.
int get_dev_target(qx_device **ptdev, qx_device *dev)
{
    qx_device_X_wrapper *w = wdev_of(dev);
    if (w->target == nullptr) {
        qx_device *tdev = nullptr;
        const int code = qm_copydevice(&tdev, &qdev_x11_device, dev->memory);
        if (code < 0)
            return code;
        check_device_separable(tdev);
        qx_device_fill_in_procs(tdev);
        // The wrapper takes hold of the copy before its own retention is switched off; in the
        // other order nothing would hold it in between.
        qx_device_set_target(w, tdev);
        qx_device_retain(tdev, false);
        x_clear_color_cache(dev);
    }
    *ptdev = w->target;
    return 0;
}

// Wrappers of up to 4 bits a pixel have at most 16 indices, so the cache covers them completely;
// for deeper ones only indices 0 to 15 are kept and the rest are worked out on each call. A slot
// holding qx_no_color_index counts as empty.
qx_color_index x_alt_map_color(qx_device *dev, qx_color_index color)
{
    // The "no colour" value is not an index and has to reach the target unchanged, for instance as
    // one of the two colours of copy_mono.
    if (color == qx_no_color_index)
        return color;
    qx_device_X_wrapper *w = wdev_of(dev);
    if (color < 16 && w->color_cache[color] != qx_no_color_index)
        return w->color_cache[color];
    qx_device *tdev;
    if (get_dev_target(&tdev, dev) < 0)
        return qx_no_color_index;
    qx_color_value rgb[3] = {0, 0, 0};
    // A map may return a finished pixel, or a negative number after filling rgb, which the target
    // then maps. The maps in this file all take the second way.
    long pixel = w->alt_map_color(dev, color, rgb);
    qx_color_index result = pixel >= 0 ? (qx_color_index)pixel
                                       : tdev->procs.map_rgb_color(tdev, rgb);
    if (color < 16)
        w->color_cache[color] = result;
    return result;
}

// Runs after the target was opened or given new parameters, since either can alter its size,
// margins or resolution. The wrapper must report the same geometry, as coordinates are passed on
// unscaled.
void get_target_info(qx_device *dev)
{
    qx_device *tdev = wdev_of(dev)->target;
    dev->width = tdev->width;
    dev->height = tdev->height;
    dev->MediaSize[0] = tdev->MediaSize[0], dev->MediaSize[1] = tdev->MediaSize[1];
    std::memcpy(dev->ImagingBBox, tdev->ImagingBBox, sizeof dev->ImagingBBox);
    dev->ImagingBBox_set = tdev->ImagingBBox_set;
    dev->HWResolution[0] = tdev->HWResolution[0], dev->HWResolution[1] = tdev->HWResolution[1];
    dev->MarginsHWResolution[0] = tdev->MarginsHWResolution[0];
    dev->MarginsHWResolution[1] = tdev->MarginsHWResolution[1];
    dev->Margins[0] = tdev->Margins[0], dev->Margins[1] = tdev->Margins[1];
    std::memcpy(dev->HWMargins, tdev->HWMargins, sizeof dev->HWMargins);
    // A three-component wrapper takes over the target's depth and limits but keeps its own
    // anti-alias settings. CMYK and gray wrappers keep their whole colour information, because
    // their maps derive bit widths and maxima from it.
    if (dev->color_info.num_components == 3) {
        const qx_device_anti_alias_info aa = dev->color_info.anti_alias;
        dev->color_info = tdev->color_info;
        dev->color_info.anti_alias = aa;
    }
    x_clear_color_cache(dev);
}

// ------------------------------------------------------------ colour maps

long x_cmyk_alt_map_color(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    // The index holds four fields of b bits, cyan highest and black lowest. The scale is exact for
    // each depth used here: mask 1, 3, 15 or 255 gives 65535, 21845, 4369 or 257.
    const int b = dev->color_info.depth / 4;
    const unsigned long mask = (1ul << b) - 1;
    const unsigned long scale = 65535 / mask;
    const unsigned long k = color & mask, y = (color >> b) & mask, m = (color >> 2 * b) & mask,
                        c = (color >> 3 * b) & mask;
    const unsigned long not_k = mask - k;
    // Black is taken off first, then the ink, and the result stops at 0. At depth 16, index 0xF005
    // has c 15, m 0, y 0 and k 5, so not_k is 10 and rgb becomes 0, 43690, 43690.
    auto comp = [&](unsigned long v) {
        return (qx_color_value)((not_k > v ? not_k - v : 0) * scale);
    };
    rgb[0] = comp(c);
    rgb[1] = comp(m);
    rgb[2] = comp(y);
    return -1;
}
long x_gray_alt_map_color(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    // A max_gray of 0 is replaced by 1 to keep the division defined, and larger indices are held
    // to the maximum. With a maximum of 3, index 2 gives 43690.
    const unsigned long max = dev->color_info.max_gray ? dev->color_info.max_gray : 1;
    rgb[0] = rgb[1] = rgb[2] = (qx_color_value)(std::min<unsigned long>(color, max) * 65535 / max);
    return -1;
}
long x_mono_alt_map_color(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    // Counts the other way from the gray map: index 0 gives 65535 here, where gray index 0 gives
    // 0.
    rgb[0] = rgb[1] = rgb[2] = color == 0 ? 65535 : 0;
    return -1;
}
long x_rg16x_alt_map_color(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    // Red sits in the low 6 bits, blue in the next 5 and green in the top 5, so each field is
    // scaled by its own maximum. Index 0x003f is pure red.
    rgb[0] = (qx_color_value)((color & 0x3f) * 65535 / 63);
    rgb[1] = (qx_color_value)(((color >> 11) & 0x1f) * 65535 / 31);
    rgb[2] = (qx_color_value)(((color >> 6) & 0x1f) * 65535 / 31);
    return -1;
}
long x_rg32x_alt_map_color(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    // The same order as the 16-bit layout with wider fields: red in bits 0 to 10, blue in 11 to
    // 20, green in 21 to 31.
    rgb[0] = (qx_color_value)((color & 0x7ff) * 65535 / 2047);
    rgb[1] = (qx_color_value)(((color >> 21) & 0x7ff) * 65535 / 2047);
    rgb[2] = (qx_color_value)(((color >> 11) & 0x3ff) * 65535 / 1023);
    return -1;
}

qx_color_index x_cmyk_map_cmyk_color(qx_device *dev, const qx_color_value cv[])
{
    const int b = dev->color_info.depth / 4;
    qx_color_index index = 0;
    // Each component keeps its top b bits, and cyan, shifted in first, ends up highest, which is
    // the layout x_cmyk_alt_map_color takes apart. At depth 8, the values 65535, 0, 32768, 0
    // become 3, 0, 2, 0 and the index 0xC8.
    for (int i = 0; i < 4; ++i)
        index = index << b | (qx_color_index)(cv[i] >> (16 - b));
    return index;
}
qx_color_index x_rg16x_map_rgb_color(qx_device *, const qx_color_value cv[])
{
    // Must stay the inverse of x_rg16x_alt_map_color. Red 65535, green 32768 and blue 0 reduce to
    // 63, 16 and 0, which pack to 0x803f.
    return ((qx_color_index)(cv[1] >> 11) << 11) | ((qx_color_index)(cv[2] >> 11) << 6) |
           (qx_color_index)(cv[0] >> 10);
}
qx_color_index x_rg32x_map_rgb_color(qx_device *, const qx_color_value cv[])
{
    // Green and red keep 11 bits and blue 10, at the positions x_rg32x_alt_map_color reads.
    return ((qx_color_index)(cv[1] >> 5) << 21) | ((qx_color_index)(cv[2] >> 6) << 11) |
           (qx_color_index)(cv[0] >> 5);
}
qx_color_index x_alpha_map_rgb_alpha_color(qx_device *dev, qx_color_value r, qx_color_value g,
                                           qx_color_value b, qx_color_value alpha)
{
    const qx_color_value cv[3] = {r, g, b};
    const qx_color_index color = qx_forward_map_rgb_color(dev, cv);
    // An alpha whose high byte is 0 drops the colour altogether and leaves only the complement,
    // 255, in the top byte.
    if (alpha < 256)
        return 0xff000000;
    // Alpha is stored complemented: 65535 adds nothing, and 32768 adds 127 in the top byte.
    return color + ((qx_color_index)(255 - (alpha >> 8)) << 24);
}

// ------------------------------------------------------------ procedures

int x_wrap_open(qx_device *dev)
{
    qx_device *tdev;
    int code = get_dev_target(&tdev, dev);
    if (code < 0)
        return code;
    code = tdev->procs.open_device(tdev);
    if (code < 0)
        return code;
    // The target's procedure is called directly, so the flag is set here; x_wrap_get_params looks
    // at it. The geometry is copied only afterwards, when opening has settled it.
    tdev->is_open = true;
    get_target_info(dev);
    return 0;
}

void set_cmyk_map(qx_device *dev)
{
    // The static table gives every CMYK wrapper the general map. Depth 4, one bit for each ink, is
    // switched to the special one here, after a successful open or parameter change.
    dev->procs.map_cmyk_color = dev->color_info.depth == 4 ? cmyk_1bit_map_cmyk_color
                                                           : x_cmyk_map_cmyk_color;
}

int x_cmyk_open(qx_device *dev)
{
    const int code = x_wrap_open(dev);
    if (code >= 0)
        set_cmyk_map(dev);
    return code;
}

int x_wrap_close(qx_device *dev)
{
    // Leaves the wrapper without a target, so the next procedure that needs one gets a fresh,
    // unopened copy. The cached pixels go with the old target.
    qx_device_set_target(wdev_of(dev), nullptr);
    x_clear_color_cache(dev);
    return 0;
}

int x_forward_sync_output(qx_device *dev)
{
    qx_device *tdev;
    const int code = get_dev_target(&tdev, dev);
    return code < 0 ? code : tdev->procs.sync_output(tdev);
}
int x_forward_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device *tdev;
    const int code = get_dev_target(&tdev, dev);
    return code < 0 ? code : tdev->procs.output_page(tdev, num_copies, flush);
}

int x_wrap_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device *tdev;
    const int code = get_dev_target(&tdev, dev);
    if (code < 0)
        return code;
    return tdev->procs.fill_rectangle(tdev, x, y, w, h, x_alt_map_color(dev, color));
}
int x_wrap_copy_mono(qx_device *dev, const byte *base, int sourcex, int raster, qx_bitmap_id id,
                     int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device *tdev;
    const int code = get_dev_target(&tdev, dev);
    if (code < 0)
        return code;
    // Only the two colours are converted; the bitmap has one bit a pixel in either colour model
    // and is passed on as it is.
    return tdev->procs.copy_mono(tdev, base, sourcex, raster, id, x, y, w, h,
                                 x_alt_map_color(dev, zero), x_alt_map_color(dev, one));
}

int x_wrap_copy_color(qx_device *dev, const byte *base, int sourcex, int raster, qx_bitmap_id id,
                      int x, int y, int w, int h)
{
    qx_device *tdev;
    int code = get_dev_target(&tdev, dev);
    if (code < 0)
        return code;
    // Past this test w has to be above 0, because the block height below may divide by it.
    if (!qdev_mem_fit_copy(dev, base, sourcex, raster, x, y, w, h))
        return 0;
    const int tdepth = tdev->color_info.depth;
    // Pixels that do not fill whole bytes are left to the default procedure. It is given dev, not
    // tdev, because the data still hold the wrapper's indices.
    if (tdepth % 8 != 0)
        return qx_default_copy_color(dev, base, sourcex, raster, id, x, y, w, h);
    const int depth = dev->color_info.depth;
    const int p = tdepth / 8;
    const int n = 480 / p;
    // Converts in blocks that fit the 480-byte buffer: part of a row when rows are long, several
    // full rows when they are short. With 4-byte pixels n is 120, so a width of 200 goes in pieces
    // of 120 and 80, one row at a time, while a width of 50 goes two rows at a time in 400 bytes.
    const int bw = n / 2 < w ? std::min(n, w) : w;
    const int bh = n / 2 < w ? 1 : std::max(1, n / w);
    byte buf[480];
    for (int yb = 0; yb < h; yb += bh) {
        const int rows = std::min(bh, h - yb);
        for (int xb = 0; xb < w; xb += bw) {
            const int cols = std::min(bw, w - xb);
            for (int r = 0; r < rows; ++r) {
                const byte *row = base + (long)(yb + r) * raster;
                byte *out = buf + (long)r * cols * p;
                for (int c = 0; c < cols; ++c) {
                    // The wrapper's pixel, most significant bits first, across
                    // bytes when it is wider than one.
                    const long bit = (long)(sourcex + xb + c) * depth;
                    qx_color_index pixel = 0;
                    if (depth >= 8) {
                        const byte *s = row + bit / 8;
                        for (int i = 0; i < depth / 8; ++i)
                            pixel = pixel << 8 | s[i];
                    } else {
                        // Picks a pixel inside one byte, leftmost in the highest bits. At depth 2,
                        // the pixel at bit 2 is shifted down by 4 and masked with 3.
                        pixel = (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
                    }
                    const qx_color_index xp = x_alt_map_color(dev, pixel);
                    // The target's pixel is written most significant byte first, whatever the byte
                    // order of the machine.
                    for (int i = p - 1; i >= 0; --i)
                        *out++ = (byte)(xp >> (8 * i));
                }
            }
            // Rows are packed without padding, so the raster is cols * p. The buffer is reused for
            // every block, hence no bitmap id. A failure stops the copy with earlier blocks
            // already drawn.
            code = tdev->procs.copy_color(tdev, buf, 0, cols * p, qx_no_bitmap_id, x + xb, y + yb,
                                          cols, rows);
            if (code < 0)
                return code;
        }
    }
    return 0;
}

// No index is converted, so the data must already be in the target's pixel layout. This fits the
// RGB wrappers, whose depth get_target_info takes from the target.
int x_forward_copy_color(qx_device *dev, const byte *base, int sourcex, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h)
{
    qx_device *tdev;
    const int code = get_dev_target(&tdev, dev);
    return code < 0 ? code : tdev->procs.copy_color(tdev, base, sourcex, raster, id, x, y, w, h);
}

int x_forward_get_bits(qx_device *dev, int y, byte *data, byte **actual)
{
    qx_device *tdev;
    const int code = get_dev_target(&tdev, dev);
    return code < 0 ? code : tdev->procs.get_bits(tdev, y, data, actual);
}

int x_wrap_get_bits(qx_device *dev, int y, byte *data, byte **actual)
{
    qx_device *tdev;
    int code = get_dev_target(&tdev, dev);
    if (code < 0)
        return code;
    const int tdepth = tdev->color_info.depth;
    // The target's line is as long as the wrapper's width at the target's depth, rounded up to
    // whole bytes; the minimum of 1 keeps the request above zero for an empty width.
    const uint tbytes = (uint)(((long)dev->width * tdepth + 7) / 8);
    qm_memory_t *mem = dev->memory->non_gc_memory;
    byte *row = qm_alloc_bytes(mem, std::max(tbytes, 1u), "x_wrap_get_bits");
    if (row == nullptr)
        qm_return_error(qm_error_VMerror);
    // The target may answer by pointing tdata at storage of its own, so the pixels are read
    // through tdata and not through row.
    byte *tdata = row;
    code = tdev->procs.get_bits(tdev, y, row, &tdata);
    if (code >= 0) {
        const int depth = dev->color_info.depth;
        const int ncomp = dev->color_info.num_components;
        // Neighbouring pixels are often equal, so the last conversion is kept and a run of one
        // colour costs a single pair of mapping calls.
        qx_color_index last_pixel = qx_no_color_index, last_index = 0;
        for (int x = 0; x < dev->width; ++x) {
            qx_color_index pixel = 0;
            const long tbit = (long)x * tdepth;
            if (tdepth >= 8) {
                for (int i = 0; i < tdepth / 8; ++i)
                    pixel = pixel << 8 | tdata[tbit / 8 + i];
            } else {
                pixel = (tdata[tbit >> 3] >> (8 - tdepth - (tbit & 7))) & ((1u << tdepth) - 1);
            }
            if (pixel != last_pixel) {
                qx_color_value rgb[3] = {0, 0, 0};
                tdev->procs.map_color_rgb(tdev, pixel, rgb);
                if (ncomp < 4) {
                    last_index = dev->procs.map_rgb_color(dev, rgb);
                } else {
                    // Undoes the subtraction in x_cmyk_alt_map_color: the part common to all three
                    // complements becomes black. RGB 40000, 30000, 20000 has complements 25535,
                    // 35535, 45535, giving C 0, M 10000, Y 20000 and K 25535.
                    const qx_color_value c = 65535 - rgb[0], m = 65535 - rgb[1],
                                         yy = 65535 - rgb[2];
                    const qx_color_value k = std::min({c, m, yy});
                    const qx_color_value cmyk[4] = {(qx_color_value)(c - k),
                                                    (qx_color_value)(m - k),
                                                    (qx_color_value)(yy - k), k};
                    last_index = dev->procs.map_cmyk_color(dev, cmyk);
                }
                last_pixel = pixel;
            }
            const long bit = (long)x * depth;
            if (depth >= 8) {
                for (int i = 0; i < depth / 8; ++i)
                    data[bit / 8 + i] = (byte)(last_index >> (8 * (depth / 8 - 1 - i)));
            } else {
                // Several pixels share a byte, so only this pixel's bits are replaced. At depth 4
                // the second pixel has shift 0 and mask 0x0f.
                const int shift = 8 - depth - (int)(bit & 7);
                const byte mask = (byte)(((1u << depth) - 1) << shift);
                data[bit >> 3] = (byte)((data[bit >> 3] & ~mask) | ((last_index << shift) & mask));
            }
        }
        // The converted line is always in the caller's buffer; a caller that does not want the
        // pointer may pass null.
        if (actual != nullptr)
            *actual = data;
    }
    qm_free_object(mem, row, "x_wrap_get_bits");
    return code;
}

int x_wrap_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    qx_device *tdev;
    const int code = get_dev_target(&tdev, dev);
    if (code < 0)
        return code;
    // Goes through the X pixel, so the answer is the colour the target reports for that pixel,
    // which can differ from the nominal colour of the index.
    return tdev->procs.map_color_rgb(tdev, x_alt_map_color(dev, color), rgb);
}

// Runs proc on the target with the wrapper's colour information and name.
template <class F>
int with_wrapper_identity(qx_device *dev, qx_device *tdev, F proc)
{
    const qx_device_color_info ci = tdev->color_info;
    const char *name = tdev->dname;
    tdev->color_info = dev->color_info;
    tdev->dname = dev->dname;
    const int code = proc();
    // Restored whether proc succeeded or failed. Any change that proc made to the target's
    // color_info or dname is overwritten here.
    tdev->color_info = ci;
    tdev->dname = name;
    return code;
}

int x_wrap_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device *tdev;
    int code = get_dev_target(&tdev, dev);
    if (code < 0)
        return code;
    code = with_wrapper_identity(dev, tdev, [&] { return tdev->procs.put_params(tdev, plist); });
    if (code < 0)
        return code;
    // New parameters may have resized the target or altered its colours, so geometry is copied
    // again and the cache cleared. After a failure the wrapper keeps its old values.
    get_target_info(dev);
    return code;
}

int x_cmyk_put_params(qx_device *dev, qm_param_list *plist)
{
    const int code = x_wrap_put_params(dev, plist);
    if (code >= 0)
        set_cmyk_map(dev);
    return code;
}

int x_wrap_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device *tdev;
    int code = get_dev_target(&tdev, dev);
    if (code < 0)
        return code;
    // A target that is not yet open answers with its own colour information and name.
    if (!tdev->is_open)
        return tdev->procs.get_params(tdev, plist);
    return with_wrapper_identity(dev, tdev, [&] { return tdev->procs.get_params(tdev, plist); });
}

enum class wrap_kind { cmyk, gray, mono, rgx };

// Builds one procedure table at compile time. Entries that a kind does not set stay null, such as
// map_rgb_color for CMYK, and rg16 matters only for the rgx kind.
constexpr qx_device_procs wrap_procs(wrap_kind kind, bool rg16)
{
    qx_device_procs p{};
    p.get_initial_matrix = qx_forward_get_initial_matrix;
    p.sync_output = x_forward_sync_output;
    p.output_page = x_forward_output_page;
    p.close_device = x_wrap_close;
    p.map_color_rgb = x_wrap_map_color_rgb;
    p.fill_rectangle = x_wrap_fill_rectangle;
    p.copy_mono = x_wrap_copy_mono;
    p.get_params = x_wrap_get_params;
    p.get_xfont_procs = qx_forward_get_xfont_procs;
    p.get_xfont_device = qx_forward_get_xfont_device;
    p.get_page_device = qx_forward_get_page_device;
    p.tile_rectangle = qx_default_tile_rectangle;
    p.draw_line = qx_default_draw_line;
    p.get_alpha_bits = qx_default_get_alpha_bits;
    switch (kind) {
    case wrap_kind::cmyk:
        p.open_device = x_cmyk_open;
        p.put_params = x_cmyk_put_params;
        p.copy_color = x_wrap_copy_color;
        p.get_bits = x_wrap_get_bits;
        p.map_cmyk_color = x_cmyk_map_cmyk_color;
        break;
    case wrap_kind::gray:
    case wrap_kind::mono:
        p.open_device = x_wrap_open;
        p.put_params = x_wrap_put_params;
        p.copy_color = kind == wrap_kind::gray ? x_wrap_copy_color : nullptr;
        p.get_bits = x_wrap_get_bits;
        p.map_rgb_color = kind == wrap_kind::gray ? qx_default_gray_map_rgb_color
                                                  : qx_default_b_w_map_rgb_color;
        break;
    case wrap_kind::rgx:
        p.open_device = x_wrap_open;
        p.put_params = x_wrap_put_params;
        // Pixel data pass unconverted in both directions for this kind, so copy_color and get_bits
        // have to stay a matching pair.
        p.copy_color = x_forward_copy_color;
        p.get_bits = x_forward_get_bits;
        p.map_cmyk_color = qx_forward_map_cmyk_color;
        p.map_rgb_alpha_color = x_alpha_map_rgb_alpha_color;
        p.copy_alpha = qx_default_copy_alpha;
        p.map_rgb_color = rg16 ? x_rg16x_map_rgb_color : x_rg32x_map_rgb_color;
        break;
    }
    return p;
}

constexpr qx_device_procs x_cmyk_procs = wrap_procs(wrap_kind::cmyk, false);
constexpr qx_device_procs x_gray_procs = wrap_procs(wrap_kind::gray, false);
constexpr qx_device_procs x_mono_procs = wrap_procs(wrap_kind::mono, false);
constexpr qx_device_procs x_rg16x_procs = wrap_procs(wrap_kind::rgx, true);
constexpr qx_device_procs x_rg32x_procs = wrap_procs(wrap_kind::rgx, false);

constexpr qx_device_X_wrapper make_wrapper(const qx_device_procs *procs, const char *name,
                                           const qx_device_color_info &ci, qx_x11_alt_map_color alt)
{
    qx_device_X_wrapper d{};
    // The page is 8.5 by 11 inches at 1152 dpi, 9792 by 12672 pixels, until get_target_info puts
    // the target's values in. This assigns the whole base part, so stype can only be set after it.
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_X_wrapper), procs, name,
                                                     (int)(8.5 * 1152), 11 * 1152, 1152, 1152, ci);
    d.stype = &st_device_X_wrapper;
    // The initial zeros would pass for cached pixels of value 0, so every slot is marked empty.
    for (qx_color_index &c : d.color_cache)
        c = qx_no_color_index;
    d.alt_map_color = alt;
    return d;
}

constexpr qx_device_color_info cmyk_info(int depth, std::uint32_t max)
{
    // max is the largest value of one ink, so it has to agree with a quarter of the depth: 1, 3,
    // 15 and 255 for depths 4, 8, 16 and 32. The 3 is the position of black among the four
    // components.
    return qx_dci_values(4, depth, max, max, max + 1, max + 1, QX_CINFO_POLARITY_SUBTRACTIVE, 3,
                         "DeviceCMYK");
}
constexpr qx_device_color_info gray_info(int depth, std::uint32_t max)
{
    return qx_dci_values(1, depth, max, 0, max + 1, 0, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray");
}
constexpr qx_device_color_info rgb_info(int depth, std::uint32_t max)
{
    // One limit serves all three components, so the callers pass that of the narrowest field: 31
    // for the 16-bit layout, though red has 6 bits, and 1023 for the 32-bit one.
    return qx_dci_values(3, depth, max, max, max + 1, max + 1, QX_CINFO_POLARITY_ADDITIVE,
                         QX_CINFO_NO_GRAY_INDEX, "DeviceRGB");
}

}  // namespace

// These constants are the initial state of each wrapper: no target, an empty cache and the map
// that matches its index layout. A new depth needs its info, table and map chosen together.
constexpr qx_device_X_wrapper qdev_x11cmyk_device =
    make_wrapper(&x_cmyk_procs, "x11cmyk", cmyk_info(4, 1), x_cmyk_alt_map_color);
constexpr qx_device_X_wrapper qdev_x11cmyk2_device =
    make_wrapper(&x_cmyk_procs, "x11cmyk2", cmyk_info(8, 3), x_cmyk_alt_map_color);
constexpr qx_device_X_wrapper qdev_x11cmyk4_device =
    make_wrapper(&x_cmyk_procs, "x11cmyk4", cmyk_info(16, 15), x_cmyk_alt_map_color);
constexpr qx_device_X_wrapper qdev_x11cmyk8_device =
    make_wrapper(&x_cmyk_procs, "x11cmyk8", cmyk_info(32, 255), x_cmyk_alt_map_color);
constexpr qx_device_X_wrapper qdev_x11gray2_device =
    make_wrapper(&x_gray_procs, "x11gray2", gray_info(2, 3), x_gray_alt_map_color);
constexpr qx_device_X_wrapper qdev_x11gray4_device =
    make_wrapper(&x_gray_procs, "x11gray4", gray_info(4, 15), x_gray_alt_map_color);
constexpr qx_device_X_wrapper qdev_x11mono_device =
    make_wrapper(&x_mono_procs, "x11mono", gray_info(1, 1), x_mono_alt_map_color);
constexpr qx_device_X_wrapper qdev_x11rg16x_device =
    make_wrapper(&x_rg16x_procs, "x11rg16x", rgb_info(16, 31), x_rg16x_alt_map_color);
constexpr qx_device_X_wrapper qdev_x11rg32x_device =
    make_wrapper(&x_rg32x_procs, "x11rg32x", rgb_info(32, 1023), x_rg32x_alt_map_color);

// All wrappers are one struct type, so each entry names the same memory descriptor that
// make_wrapper stores in stype.
QM_DEVICE(x11cmyk, qdev_x11cmyk_device, st_device_X_wrapper);
QM_DEVICE(x11cmyk2, qdev_x11cmyk2_device, st_device_X_wrapper);
QM_DEVICE(x11cmyk4, qdev_x11cmyk4_device, st_device_X_wrapper);
QM_DEVICE(x11cmyk8, qdev_x11cmyk8_device, st_device_X_wrapper);
QM_DEVICE(x11gray2, qdev_x11gray2_device, st_device_X_wrapper);
QM_DEVICE(x11gray4, qdev_x11gray4_device, st_device_X_wrapper);
QM_DEVICE(x11mono, qdev_x11mono_device, st_device_X_wrapper);
QM_DEVICE(x11rg16x, qdev_x11rg16x_device, st_device_X_wrapper);
QM_DEVICE(x11rg32x, qdev_x11rg32x_device, st_device_X_wrapper);
