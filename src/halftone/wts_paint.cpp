// Sampling well-tempered screens at device positions, drawing a level as a
// 1-bit mask, and the WTS device colour (serial 6) that paints one mask per
// colorant plane.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "device/rop.h"
#include "halftone/dc_halftone.h"
#include "halftone/wts.h"

namespace {

// floor(a / b) and the matching non-negative remainder, b > 0.
inline std::int64_t floor_div(__int128 a, std::int64_t b, std::int64_t *prem)
{
    // Division truncates toward zero, so a negative dividend leaves a negative remainder, which is
    // moved up by one b: for a = -7 and b = 3 the raw pair -2, -1 becomes -3, 2.
    __int128 q = a / b, r = a % b;
    if (r < 0) {
        r += b;
        --q;
    }
    *prem = (std::int64_t)r;
    return q > INT64_MAX / 2 ? INT64_MAX / 2 : q < INT64_MIN / 2 ? INT64_MIN / 2 : (std::int64_t)q;
}

// A double count as an int within 1 .. 2^30.
int count_cap(double d)
{
    if (!(d >= 1))
        return 1;
    return d > 1073741824.0 ? 1073741824 : (int)d;
}

// Floor of a double as a 64-bit integer, bounded.
std::int64_t floor_i64(double d)
{
    const double f = std::floor(d);
    if (!(f > -4e18))
        return f != f ? 0 : (std::int64_t)-4e18;
    return f > 4e18 ? (std::int64_t)4e18 : (std::int64_t)f;
}

// Finds the cell position of (x, y) in a type 1 screen by adding a part that depends on x alone to
// one that depends on y alone, each with its own cache. Both coordinates must be non-negative,
// since -1 is the tag of an empty entry. The caches are written here, so threads must not share a
// screen without a lock.
int get_samples_j(wts_screen_j *ws, int x, int y, int *pcellx, int *pcelly, int *pnsamples)
{
    const int w = ws->cell_width, h = ws->cell_height;
    // A slot serves eight neighbouring x values, and only a multiple of 8 is ever taken from it;
    // any other x is computed afresh and replaces the entry.
    wts_j_cache_el &xc = ws->xcache[(x >> 3) & 511];
    if (!(xc.tag == x && (x & 7) == 0)) {
        const double ra = ws->pa / 65536.0, rb = ws->pb / 65536.0;
        const std::int64_t na = floor_i64(ra * x), nb = floor_i64(rb * x);
        double run = 1e30;
        // The run is the number of positions from x that keep the same step count. With ra = 0.25
        // and x = 5 the product is 1.25, so ceil(0.75 / 0.25) = 3: x = 5, 6 and 7 share na = 1. A
        // negative rate yields a count below 1, which count_cap raises to 1.
        if (ra != 0)
            run = std::min(run, std::ceil(((double)na + 1 - ra * x) / ra));
        if (rb != 0)
            run = std::min(run, std::ceil(((double)nb + 1 - rb * x) / rb));
        const __int128 row = (__int128)na * ws->YA + (__int128)nb * ws->YB;
        std::int64_t r;
        // Each whole cell height taken off the row moves the column by cell_shift, because stacked
        // cells are offset sideways.
        const std::int64_t q = floor_div(row, h, &r);
        const __int128 col = (__int128)na * ws->XA + (__int128)nb * ws->XB + x +
                             (__int128)q * ws->cell_shift;
        std::int64_t c;
        floor_div(col, w, &c);
        xc = {x, (std::int32_t)c, (std::int32_t)r, count_cap(run)};
    }
    wts_j_cache_el &yc = ws->ycache[y & 511];
    if (yc.tag != y) {
        const std::int64_t nc = mul_shr_16(y, ws->pc), nd = mul_shr_16(y, ws->pd);
        const __int128 row = (__int128)y + (__int128)nc * ws->YC + (__int128)nd * ws->YD;
        std::int64_t r;
        const std::int64_t q = floor_div(row, h, &r);
        const __int128 col = (__int128)nc * ws->XC + (__int128)nd * ws->XD +
                             (__int128)q * ws->cell_shift;
        std::int64_t c;
        floor_div(col, w, &c);
        yc = {y, (std::int32_t)c, (std::int32_t)r, 0};
    }
    std::int64_t row = (std::int64_t)xc.y + yc.y;
    std::int64_t col = (std::int64_t)xc.x + yc.x;
    // Both parts lie in 0 .. h - 1, so one subtraction is enough. With h = 10, rows 7 and 6 give
    // 13, hence row 3 and one more cell_shift.
    if (row >= h) {
        col += ws->cell_shift;
        row -= h;
    }
    col %= w;
    if (col < 0)
        col += w;
    *pcellx = (int)col;
    *pcelly = (int)row;
    *pnsamples = std::min(w - (int)col, xc.nsamples);
    return 0;
}

// Negative positions (left of or above the phase) come into the cell by a
// non-negative modulo of its size.
int non_negative(int z, int period)
{
    if (z >= 0)
        return z;
    const int r = z % period;
    return r < 0 ? r + period : r;
}

const qx_ht_order *wts_order(const qx_device_halftone *pdht, int i)
{
    const qx_ht_order *porder = qx_dev_ht_order(pdht, i);
    return porder && porder->wts ? porder : nullptr;
}

constexpr size_t band_bytes = 1 << 18;  // mask bytes drawn at a time

}  // namespace

// Multiplies by a 16.16 rate and rounds down, also below zero: 3 * 32768 gives 1 and 3 * -32768
// gives -2. A double holds products that would overflow an int.
int mul_shr_16(int a, int b) { return (int)std::floor((double)a * b / 65536.0); }

// Maps position z to an offset within a cell split into parts of length p1 and p2. The parts
// follow one another in an order set by frac, the share of p1. The walk restarts at position 0 on
// each call, so that order is the same for every z.
int wts_screen_h_offset(int z, int p1, int p2, double frac)
{
    double acc = 0;
    std::int64_t start = 0;
    if (p1 <= 0 && p2 <= 0)
        return 0;
    for (;;) {
        // An error accumulator picks the parts. With frac = 0.5, p1 = 3 and p2 = 5 the order is
        // p1, p2, p1, covering 0-2, 3-7 and 8-10, so z = 5 gives 3 + 2 = 5 and z = 9 gives 9 - 8 =
        // 1.
        acc += frac;
        int seg;
        if (acc >= 0.5) {
            acc -= 1;
            seg = p1;
        } else {
            seg = p2;
        }
        // A zero-length part never holds a position; the other part does.
        if (seg <= 0)
            continue;
        if (start + seg > z)
            return seg == p1 ? (int)(z - start) : (int)(p1 + z - start);
        start += seg;
    }
}

// Gives the cell position of (x, y) and how many consecutive samples may be read from there before
// asking again. An unknown type returns -1 with the outputs unset.
int wts_get_samples(wts_screen *ws, int x, int y, int *pcellx, int *pcelly, int *pnsamples)
{
    if (ws->type == 1) {
        x = non_negative(x, ws->cell_width);
        y = non_negative(y, ws->cell_height);
        return get_samples_j(static_cast<wts_screen_j *>(ws), x, y, pcellx, pcelly, pnsamples);
    }
    if (ws->type == 2) {
        const auto *wsh = static_cast<const wts_screen_h *>(ws);
        x = non_negative(x, ws->cell_width);
        y = non_negative(y, ws->cell_height);
        const int col = wts_screen_h_offset(x, wsh->px, ws->cell_width - wsh->px, wsh->px_frac);
        const int row = wts_screen_h_offset(y, wsh->py, ws->cell_height - wsh->py, wsh->py_frac);
        *pcellx = col;
        *pcelly = row;
        *pnsamples = col < wsh->px ? wsh->px - col : ws->cell_width - col;
        // The run just stored stops at the end of its part: either part may come next, so the
        // following position need not be the next column.
        return 0;
    }
    return -1;
}

// Sets a bit where the threshold is strictly below level, so level 0 sets none. Each row starts on
// a new byte, raster bytes after the one before.
void wts_draw(wts_screen *ws, std::uint16_t level, byte *buf, int raster, int x, int y, int w,
              int h)
{
    for (int r = 0; r < h; ++r) {
        byte *line = buf + (size_t)r * raster;
        int c = 0;
        byte mask = 0x80, b = 0;
        while (c < w) {
            int cx, cy, n;
            if (wts_get_samples(ws, x + c, y + r, &cx, &cy, &n) < 0)
                return;
            // A run may reach past the rectangle, so it is cut to the columns left; the lower
            // bound of 1 keeps the loop advancing.
            n = std::max(1, std::min(n, w - c));
            const std::uint16_t *t = ws->samples + (size_t)cy * ws->cell_width + cx;
            for (int i = 0; i < n; ++i) {
                if (t[i] < level)
                    b |= mask;
                mask >>= 1;
                if (mask == 0) {
                    *line++ = b;
                    b = 0;
                    mask = 0x80;
                }
            }
            c += n;
        }
        if (mask != 0x80)
            *line = b;
    }
}

// ---- The WTS device colour ------------------------------------------------

namespace {

// Saves type, levels and phase only; the halftone pointer and the plane values are not recorded.
void qx_dc_wts_save_dc(const qx_device_color *pdevc, qx_saved_dc *psdc)
{
    psdc->type = pdevc->type;
    std::memcpy(psdc->colors.wts.levels, pdevc->colors.wts.levels, sizeof psdc->colors.wts.levels);
    psdc->phase = pdevc->phase;
}

const qx_device_halftone *qx_dc_wts_get_dev_halftone(const qx_device_color *pdevc)
{
    return pdevc->colors.wts.w_ht;
}

int qx_dc_wts_load(qx_device_color *, const qm_imager_state *, qx_device *, int) { return 0; }

// A band buffer as a RasterOp texture that starts at the band's origin.
qx_strip_bitmap band_texture(byte *data, int raster, int w, int h)
{
    qx_strip_bitmap tex{};
    tex.data = data;
    tex.raster = (uint)raster;
    tex.size.x = w;
    tex.size.y = h;
    tex.rep_width = (std::uint16_t)std::min(w, 0xffff);
    tex.rep_height = (std::uint16_t)std::min(h, 0xffff);
    tex.id = qx_no_bitmap_id;
    return tex;
}

// Paints one band of rows [y, y + h) of the rectangle.
int fill_band(const qx_dc_wts &c, int x, int y, int w, int h, qx_device *dev, qm_logical_op_t lop,
              bool direct, const qx_rop_source_t *source, const qm_int_point &phase)
{
    const int n = c.num_planes;
    // Rows are padded to 32 bits: w = 33 gives 64 bits, or 8 bytes. Plane i starts at mraster * h
    // * i in masks.
    const int mraster = (int)(((uint)w + 31) & ~31u) / 8;
    std::vector<byte> masks((size_t)mraster * h * n);
    for (int i = 0; i < n; ++i) {
        const qx_ht_order *porder = wts_order(c.w_ht, i);
        if (!porder)
            qm_return_error(qm_error_unregistered);
        // Subtracting the phase ties the pattern to device positions rather than to the rectangle,
        // so successive bands join without a seam.
        wts_draw(static_cast<wts_screen *>(porder->wts), c.levels[i],
                 masks.data() + (size_t)mraster * h * i, mraster, x - phase.x, y - phase.y, w, h);
    }
    if (n == 1) {
        const qx_color_index one = c.plane_vector[0];
        // Where the device is not separable and linear, unset bits take the colour that
        // qx_set_wts_color left in plane_vector[1] for all components at zero.
        const qx_color_index zero =
            dev->color_info.separable_and_linear == QX_CINFO_SEP_LIN ? 0 : c.plane_vector[1];
        if (direct)
            return dev->procs.copy_mono(dev, masks.data(), 0, mraster, qx_no_bitmap_id, x, y, w, h,
                                        zero, one);
        // The mask as a texture with its two colours.
        const qx_strip_bitmap tex = band_texture(masks.data(), mraster, w, h);
        const qx_color_index tcolors[2] = {zero, one};
        // The phases place the texture's origin at the rectangle's corner: with x = 10 and w = 8
        // the x phase is 6, and 10 + 6 is a multiple of 8.
        return dev->procs.strip_copy_rop(dev, source->sdata, source->sourcex, source->sraster,
                                         source->id, source->use_scolor ? source->scolors : nullptr,
                                         &tex, tcolors, x, y, w, h, imod(-x, w), imod(-y, h), lop);
    }
    // Two to four planes: 4-bit pixels, two to a byte, the first high.
    const int craster = (int)(((uint)w + 7) & ~7u) / 2;
    std::vector<byte> comb((size_t)craster * h, 0);
    for (int r = 0; r < h; ++r)
        for (int px = 0; px < w; ++px) {
            // Each plane with its mask bit set adds its plane value by OR, which combines the
            // colours as long as every colorant has pixel bits of its own.
            byte v = 0;
            for (int i = 0; i < n; ++i)
                if (masks[(size_t)mraster * h * i + (size_t)r * mraster + (px >> 3)] &
                    (0x80 >> (px & 7)))
                    v |= (byte)(c.plane_vector[i] & 0xff);
            comb[(size_t)r * craster + (px >> 1)] |= (px & 1) ? (byte)(v & 0xf) : (byte)(v << 4);
        }
    if (direct)
        return dev->procs.copy_color(dev, comb.data(), 0, craster, qx_no_bitmap_id, x, y, w, h);
    // The buffer as a texture of pixel values.
    const qx_strip_bitmap tex = band_texture(comb.data(), craster, w, h);
    return dev->procs.strip_copy_rop(dev, source->sdata, source->sourcex, source->sraster,
                                     source->id, source->use_scolor ? source->scolors : nullptr,
                                     &tex, nullptr, x, y, w, h, imod(-x, w), imod(-y, h), lop);
}

int qx_dc_wts_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h,
                             qx_device *dev, qm_logical_op_t lop, const qx_rop_source_t *source)
{
    const qx_dc_wts &c = pdevc->colors.wts;
    if (c.num_planes > 4)
        return -1;
    if (c.num_planes == 0 || w <= 0 || h <= 0)
        return 0;
    const qm_logical_op_t lop2 = dev->color_info.depth < 2 ? lop : lop & ~lop_T_transparent;
    const bool direct = source == nullptr && (lop2 & 0x233) == 0x30;
    qx_rop_source_t no_source;
    // From here on source is non-null whenever the direct path is not taken; fill_band relies on
    // that when it reads the source fields.
    if (!direct && source == nullptr)
        qx_set_rop_no_source(&source, &no_source, dev);
    // Bands of rows bound the mask storage; a source bitmap moves with them.
    const size_t row_bytes = ((size_t)(((uint)w + 31) & ~31u) / 8) * c.num_planes +
                             ((size_t)((uint)w + 7) & ~7u) / 2;
    // A row costs one mask row per plane plus one 4-bit row. For w = 1000 and 4 planes that is 4 *
    // 128 + 500 = 1012 bytes, giving bands of 262144 / 1012 = 259 rows. A very wide row still gets
    // a band of one.
    const int band = (int)std::min<size_t>(
        (size_t)h, std::max<size_t>(1, band_bytes / std::max<size_t>(row_bytes, 1)));
    for (int by = y; by < y + h; by += band) {
        const int bh = std::min(band, y + h - by);
        qx_rop_source_t src_band;
        const qx_rop_source_t *ps = source;
        if (!direct && source->sdata != nullptr) {
            // The copy leaves the caller's source untouched; only the data pointer moves, past the
            // rows already painted.
            src_band = *source;
            src_band.sdata += (size_t)(by - y) * source->sraster;
            ps = &src_band;
        }
        const int code = fill_band(c, x, by, w, bh, dev, lop2, direct, ps, pdevc->phase);
        if (code < 0)
            return code;
    }
    return 0;
}

bool qx_dc_wts_equal(const qx_device_color *a, const qx_device_color *b)
{
    if (a->type != b->type || a->phase.x != b->phase.x || a->phase.y != b->phase.y)
        return false;
    const qx_dc_wts &wa = a->colors.wts, &wb = b->colors.wts;
    if (wa.num_planes != wb.num_planes)
        return false;
    const int n = std::min<int>(wa.num_planes, QX_DEVICE_COLOR_MAX_COMPONENTS);
    return std::memcmp(wa.levels, wb.levels, (size_t)n * sizeof wa.levels[0]) == 0;
}

int qx_dc_wts_write(const qx_device_color *, const qx_saved_dc *, const qx_device *, std::int64_t,
                    byte *, uint *)
{
    return -1;
}

int qx_dc_wts_read(qx_device_color *, const qm_imager_state *, const qx_device_color *,
                   const qx_device *, std::int64_t, const byte *, uint, qm_memory_t *)
{
    return -1;
}

int qx_dc_wts_get_nonzero_comps(const qx_device_color *pdevc, const qx_device *,
                                qx_color_index *pcomp_bits)
{
    const qx_dc_wts &c = pdevc->colors.wts;
    qx_color_index bits = 0;
    // Bit i stands for plane i: levels 0, 5, 0, 9 set bits 1 and 3, the value 10.
    for (int i = 0; i < c.num_planes && i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
        if (c.levels[i] != 0)
            bits |= (qx_color_index)1 << i;
    *pcomp_bits = bits;
    return 0;
}

}  // namespace

const qm_memory_struct_type_t st_dc_wts = qm_st_simple(sizeof(qx_device_color), "dc_wts");

const qx_device_color_type qx_dc_type_data_wts = {
    &st_dc_wts,      qx_dc_wts_save_dc,        qx_dc_wts_get_dev_halftone,  qx_dc_ht_get_phase,
    qx_dc_wts_load,  qx_dc_wts_fill_rectangle, qx_dc_default_fill_masked,   qx_dc_wts_equal,
    qx_dc_wts_write, qx_dc_wts_read,           qx_dc_wts_get_nonzero_comps, 6,
};
const qx_device_color_type *const qx_dc_type_wts = &qx_dc_type_data_wts;

// Looks at component 0 only; fill_band tests the order of each plane again.
bool qx_dht_has_wts(const qx_device_halftone *pdht) { return wts_order(pdht, 0) != nullptr; }

// Prepares the colour for qx_dc_wts_fill_rectangle. The halftone is kept by pointer, so it has to
// live as long as the colour is used.
void qx_set_wts_color(qx_device_color *pdevc, const frac *pcolor, qx_device *dev,
                      qx_device_halftone *pdht, const qm_int_point *ht_phase)
{
    qx_dc_wts &c = pdevc->colors.wts;
    const int n = std::clamp<int>(pdht->num_comp ? (int)pdht->num_comp : 1, 0,
                                  QX_DEVICE_COLOR_MAX_COMPONENTS);
    const int ncomp = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    std::memset(&c, 0, sizeof c);
    c.w_ht = pdht;
    c.num_planes = (std::uint16_t)n;
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    // With one plane the loop below writes only plane_vector[0], so this value survives as the
    // colour of unset bits; with more planes entry 1 is overwritten by its own colorant.
    if (dev->color_info.separable_and_linear != QX_CINFO_SEP_LIN)
        c.plane_vector[1] = dev->procs.encode_color(dev, cv);
    for (int i = 0; i < n; ++i) {
        // Planes beyond the device's components get level 0, so their masks stay empty and add
        // nothing.
        c.levels[i] = (std::uint16_t)std::clamp<int>(i < ncomp ? pcolor[i] : 0, 0, frac_1);
        std::memset(cv, 0, sizeof cv);
        if (i < ncomp)
            cv[i] = 0xffff;
        c.plane_vector[i] = dev->procs.encode_color(dev, cv);
    }
    pdevc->type = &qx_dc_type_data_wts;
    pdevc->phase = *ht_phase;
}
