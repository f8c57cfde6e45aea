// The coloured halftone colour: every varying colorant halftoned with its own
// order's tile, each pixel encoding the combination of base and next values.
#include <algorithm>
#include <cstring>

#include "base/band_varints.h"
#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/utils.h"
#include "device/rop.h"
#include "gfx/gstate.h"
#include "halftone/dc_halftone.h"

namespace {

constexpr int max_comps = QX_DEVICE_COLOR_MAX_COMPONENTS;
// Bytes of the stack buffer in which a fill prepares its pixels. It decides whether a whole cell
// can be prepared at once and how large the bands are.
constexpr uint fill_buffer_size = 1024;

// The painting data of one fill.
struct ht_paint {
    // One of the setters fills this structure and a painter reads it, and the two must agree on
    // the layout of the colors array. A tile bit of 0 selects the base value of a component and a
    // bit of 1 the next value.
    qx_color_value base[max_comps];
    qx_color_value next[max_comps];
    const qx_ht_tile *tiles[max_comps];
    // Indexed by combination for up to four components, and by 2 * j and 2 * j + 1 for component j
    // above that. The 1-bit CMYK setter uses just the first two entries, as bit masks.
    qx_color_index colors[2 * max_comps];  // 16 combinations, or two per component
    int nplanes;
    bool special;
};

int device_comps(const qx_device *dev)
{
    // The count indexes arrays of max_comps entries, so a device reporting a negative or larger
    // number is held to that range.
    return std::clamp(dev->color_info.num_components, 0, max_comps);
}

uint color_max(const qx_device *dev)
{
    const uint n = dev->color_info.dither_colors;
    // The highest base level: two dither colours give 1. A count of zero gives 0 instead of
    // wrapping round to a huge unsigned number.
    return n > 0 ? n - 1 : 0;
}

qx_ht_cache *component_cache(const qx_device_halftone *pdht, int j)
{
    const qx_ht_order *porder = qx_dev_ht_order(pdht, j);
    return porder ? porder->cache : nullptr;
}

uint component_levels(const qx_device_halftone *pdht, int j)
{
    const qx_ht_order *porder = qx_dev_ht_order(pdht, j);
    return porder ? porder->num_levels : 0;
}

const qx_ht_tile *level_tile(const qx_device_halftone *pdht, int j, int level)
{
    qx_ht_cache *pcache = component_cache(pdht, j);
    // A component with no order or no cache yields null, which the setters report as a fatal error
    // before anything is painted.
    return pcache ? pcache->render_ht(pcache, level) : nullptr;
}

// Base value, next value and tile of component j; false when the tile
// cannot be rendered.
bool component_values(const qx_device_color *pdevc, const qx_device *dev, int j, ht_paint &p)
{
    const qx_dc_colored_ht &c = pdevc->colors.colored;
    const uint max = color_max(dev);
    p.base[j] = qx_ht_level_value(c.c_base[j], max);
    // A component at level 0 does not vary, so both values are the same and the blank tile serves.
    // This also avoids asking for base + 1 when the base is already the highest level.
    if (c.c_level[j] == 0) {
        p.next[j] = p.base[j];
        p.tiles[j] = &ht_no_bitmap;
        return true;
    }
    if (dev->color_info.polarity != QX_CINFO_POLARITY_SUBTRACTIVE) {
        p.next[j] = qx_ht_level_value(c.c_base[j] + 1u, max);
        // Bits set in the level's tile choose the next higher value, so a higher level gives more
        // pixels of base + 1.
        p.tiles[j] = level_tile(c.c_ht, j, (int)c.c_level[j]);
    } else {
        // A tile bit 1 always selects next: the complementary level's tile.
        p.next[j] = p.base[j];
        p.base[j] = qx_ht_level_value(c.c_base[j] + 1u, max);
        // The two values were exchanged above, so the tile must be the complement to keep the
        // proportion. With 16 levels and level 3, the tile of level 13 is used: its set bits
        // choose the lower value and its clear bits the higher.
        p.tiles[j] = level_tile(c.c_ht, j, (int)component_levels(c.c_ht, j) - (int)c.c_level[j]);
    }
    return p.tiles[j] != nullptr;
}

int set_ht_colors_le_4(const qx_device_color *pdevc, qx_device *dev, ht_paint &p)
{
    const qx_dc_colored_ht &c = pdevc->colors.colored;
    // The colour table has one entry for each combination of at most four two-way choices, 16 in
    // all, so planes past the fourth are not considered here.
    const int n = std::min(p.nplanes, 4);
    for (int j = 0; j < n; ++j)
        if (!component_values(pdevc, dev, j, p))
            qm_return_error(qm_error_Fatal);
    // Bit j of k picks the next value for component j, and the base value otherwise. For k = 5,
    // components 0 and 2 take their next value and the rest their base.
    auto combination = [&](uint k) {
        qx_color_value cv[max_comps] = {};
        for (int j = 0; j < n; ++j)
            cv[j] = (k >> j) & 1 ? p.next[j] : p.base[j];
        // Alpha reaches the pixel just in the three-component case; for other counts the
        // components alone are encoded.
        if (n == 3 && c.alpha != 0xffff)
            return dev->procs.map_rgb_alpha_color(dev, cv[0], cv[1], cv[2], c.alpha);
        return dev->procs.encode_color(dev, cv);
    };
    if (n < 4) {
        // One and two components get their table as three do.
        for (uint k = 0; k < (1u << n); ++k)
            p.colors[k] = combination(k);
    } else {
        const qx_color_index mask = c.plane_mask;
        // The painter builds its index from the planes in the mask, so combinations outside it are
        // skipped to save encoding calls. A mask of 5 fills entries 0, 1, 4 and 5.
        for (uint k = 0; k < 16; ++k)
            if (k == 0 || (mask <= 15 && (k & ~mask) == 0))
                p.colors[k] = combination(k);
    }
    return 0;
}

// Fills no table of combinations. Colour 0 holds the pixel bits used where a tile bit is 0, colour
// 1 those where it is 1, and the painter merges the two bit by bit.
int set_cmyk_1bit_colors(const qx_device_color *pdevc, qx_device *dev, ht_paint &p)
{
    const qx_dc_colored_ht &c = pdevc->colors.colored;
    static const qx_color_index masks[4] = {0x88888888, 0x44444444, 0x22222222, 0x11111111};
    qx_color_index c0 = 0, c1 = 0;
    for (int j = 0; j < 4; ++j) {
        const qx_ht_tile *tile = &ht_no_bitmap;
        if (c.c_level[j] != 0) {
            // The complementary tile is used because ink goes where the tile bit is 0: the
            // component's bit is set in c0 alone. With 16 levels and level 3, the tile of level 13
            // is requested.
            tile = level_tile(c.c_ht, j, (int)component_levels(c.c_ht, j) - (int)c.c_level[j]);
            if (!tile)
                qm_return_error(qm_error_Fatal);
            c0 |= masks[j];
        } else if (c.c_base[j] != 0) {
            // A solid component prints whatever the tile bit says, so its bit goes into both
            // colours. One with base and level zero appears in neither.
            c0 |= masks[j];
            c1 |= masks[j];
        }
        // Component 0 occupies the highest bit of the four-bit pixel and component 3 the lowest.
        // Storing the tiles in reverse makes plane number and pixel bit agree in the painter.
        p.tiles[3 - j] = tile;
    }
    (void)dev;
    p.colors[0] = c0;
    p.colors[1] = c1;
    // The result 1 is not an error; the fill turns it into the special flag that makes
    // set_color_ht_le_4 treat the colours as masks.
    return 1;
}

// Encodes each component by itself, with the others zero, because a table of all combinations
// would double with every component. The painter ORs the pieces together, which relies on a device
// encoding where components do not share bits.
int set_ht_colors_gt_4(const qx_device_color *pdevc, qx_device *dev, ht_paint &p)
{
    const qx_dc_colored_ht &c = pdevc->colors.colored;
    for (int j = 0; j < p.nplanes; ++j) {
        // A plane whose mask bit is set but whose level is 0 is treated as constant, so no tile is
        // rendered for it.
        const bool varies = ((c.plane_mask >> j) & 1) && c.c_level[j] != 0;
        if (varies) {
            if (!component_values(pdevc, dev, j, p))
                qm_return_error(qm_error_Fatal);
        } else {
            p.base[j] = p.next[j] = qx_ht_level_value(c.c_base[j], color_max(dev));
            p.tiles[j] = &ht_no_bitmap;
        }
        qx_color_value cv[max_comps] = {};
        cv[j] = p.base[j];
        p.colors[2 * j] = dev->procs.encode_color(dev, cv);
        // The second entry of a pair is read just for planes in the mask, so it is left at zero
        // for the others.
        if ((c.plane_mask >> j) & 1) {
            cv[j] = p.next[j];
            p.colors[2 * j + 1] = dev->procs.encode_color(dev, cv);
        }
    }
    return 0;
}

// A tile's period: the shift moves each band of rows.
struct tile_cursor {
    const qx_ht_tile *tile;
    int width, height, shift;
    static int mod(std::int64_t a, int m)
    {
        // The remainder is brought into 0 .. m - 1 for negative positions too: -1 with m = 8 gives
        // 7. The divisor must be positive, which init_tile_cursor ensures for the tile sizes.
        const std::int64_t r = a % m;
        return (int)(r < 0 ? r + m : r);
    }
};

tile_cursor init_tile_cursor(const qx_ht_tile *tile)
{
    tile_cursor tc{tile, tile->tiles.rep_width, tile->tiles.rep_height, tile->tiles.rep_shift};
    // A period of zero would mean dividing by zero in start_row, so it is raised to one pixel.
    if (tc.width <= 0)
        tc.width = 1;
    if (tc.height <= 0)
        tc.height = 1;
    return tc;
}

// Stores one pixel with the leftmost in the highest bits. Depths 1, 2 and 4 change part of a byte;
// other depths are taken as whole bytes, so they must be multiples of 8.
void put_pixel(byte *row, int x, int depth, qx_color_index v)
{
    switch (depth) {
    case 1:
    case 2:
    case 4: {
        const long bit = (long)x * depth;
        // At depth 4, pixel 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half of the
        // byte. The neighbouring pixels in that byte are kept by the mask.
        const int shift = 8 - depth - (int)(bit & 7);
        const byte m = (byte)(((1u << depth) - 1) << shift);
        row[bit >> 3] = (byte)((row[bit >> 3] & ~m) | (((uint)v << shift) & m));
        break;
    }
    default: {
        const int bytes = depth / 8;
        byte *p = row + (size_t)x * bytes;
        // The most significant byte goes first, whatever the byte order of the machine. At depth
        // 16, v >> 8 is stored before v.
        for (int k = 0; k < bytes; ++k)
            p[k] = (byte)(v >> (8 * (bytes - 1 - k)));
        break;
    }
    }
}

// A tile row being read from left to right: the column wraps at the width.
struct row_cursor {
    const byte *line;
    int col, width;
    int next()
    {
        const int b = (line[col >> 3] >> (7 - (col & 7))) & 1;
        // Testing for equality is enough because start_row begins with a column below the width
        // and each call moves by one.
        if (++col == width)
            col = 0;
        return b;
    }
};

row_cursor start_row(const tile_cursor &tc, std::int64_t px, std::int64_t py)
{
    // The band number is rounded down, not towards zero, so that the pattern continues above the
    // origin. With height 8, py = -1 gives -(8 / 8) = -1, while the row becomes 7.
    const std::int64_t band = py >= 0 ? py / tc.height : -((tc.height - 1 - py) / tc.height);
    const int col =
        tile_cursor::mod(px + (std::int64_t)tc.shift * tile_cursor::mod(band, tc.width), tc.width);
    const int row = tile_cursor::mod(py, tc.height);
    return {tc.tile->tiles.data + (size_t)row * tc.tile->tiles.raster, col, tc.width};
}

// Paints the w x h area whose first pixel is tile position (tx, ty).
void set_color_ht_le_4(byte *buf, uint raster, std::int64_t tx, std::int64_t ty, int w, int h,
                       int depth, const ht_paint &p, qx_color_index plane_mask)
{
    // Turns the mask round to match the reversed tiles of set_cmyk_1bit_colors: mask 1, component
    // 0, becomes 8, plane 3.
    static const byte reverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    uint mask = (uint)(plane_mask & 15);
    if (p.special)
        mask = reverse4[mask];
    // Cursors are set up for the varying planes alone, packed together, while planes[] remembers
    // which index bit each one supplies.
    tile_cursor cur[4];
    int planes[4], np = 0;
    for (int j = 0; j < 4; ++j)
        if ((mask >> j) & 1) {
            cur[np] = init_tile_cursor(p.tiles[j]);
            planes[np++] = j;
        }
    for (int row = h; row-- > 0;) {
        byte *line = buf + (size_t)row * raster;
        row_cursor rc[4];
        for (int k = 0; k < np; ++k)
            rc[k] = start_row(cur[k], tx, ty + row);
        // The columns must be visited from left to right without gaps, because every next() moves
        // its cursor on by one pixel. The rows may go in any order, since each gets new cursors.
        for (int col = 0; col < w; ++col) {
            uint index = 0;
            for (int k = 0; k < np; ++k)
                index |= (uint)rc[k].next() << planes[k];
            // In the special case each index bit chooses between the two masks for its own pixel
            // bit, and the low four bits are the pixel. Otherwise the index selects a finished
            // colour.
            const qx_color_index v =
                p.special ? ((index & p.colors[1]) | (~(qx_color_index)index & p.colors[0])) & 15
                          : p.colors[index];
            put_pixel(line, col, depth, v);
        }
    }
}

void set_color_ht_gt_4(byte *buf, uint raster, std::int64_t tx, std::int64_t ty, int w, int h,
                       int depth, const ht_paint &p, qx_color_index plane_mask)
{
    // Planes that do not vary add the same bits to every pixel, so they are combined once here
    // instead of inside the pixel loop.
    qx_color_index constant = 0;
    tile_cursor cur[max_comps];
    int planes[max_comps], np = 0;
    for (int j = 0; j < p.nplanes; ++j) {
        if ((plane_mask >> j) & 1) {
            cur[np] = init_tile_cursor(p.tiles[j]);
            planes[np++] = j;
        } else {
            constant |= p.colors[2 * j];
        }
    }
    for (int row = h; row-- > 0;) {
        byte *line = buf + (size_t)row * raster;
        row_cursor rc[max_comps];
        for (int k = 0; k < np; ++k)
            rc[k] = start_row(cur[k], tx, ty + row);
        for (int col = 0; col < w; ++col) {
            qx_color_index v = constant;
            // The tile bit chooses the entry of the plane's pair: plane 5 reads entry 10 for a 0
            // and entry 11 for a 1.
            for (int k = 0; k < np; ++k)
                v |= p.colors[2 * planes[k] + rc[k].next()];
            put_pixel(line, col, depth, v);
        }
    }
}

using painter_t = void (*)(byte *, uint, std::int64_t, std::int64_t, int, int, int,
                           const ht_paint &, qx_color_index);

// Paints in four stages: choose a matching setter and painter, clip larger areas, fill the colour
// table, then send either one repeated cell or a series of bands to the device.
int qx_dc_ht_colored_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h,
                                    qx_device *dev, qm_logical_op_t lop,
                                    const qx_rop_source_t *source)
{
    const qx_dc_colored_ht &c = pdevc->colors.colored;
    const int depth = dev->color_info.depth;
    if (depth > 32 || depth <= 0)
        qm_return_error(qm_error_rangecheck);
    if (w <= 0 || h <= 0)
        return 0;
    if (!c.c_ht)
        qm_return_error(qm_error_unregistered);
    ht_paint p{};
    p.nplanes = device_comps(dev);
    int (*setter)(const qx_device_color *, qx_device *, ht_paint &);
    // This device writes one bit per ink into a four-bit pixel, so the pixel can be put together
    // from masks without calling the device for each combination.
    if (dev->procs.map_cmyk_color == qx_default_encode_color && depth == 4 && p.nplanes == 4)
        setter = set_cmyk_1bit_colors;
    else if (p.nplanes > 4)
        setter = set_ht_colors_gt_4;
    else
        setter = set_ht_colors_le_4;
    // The pairs made by set_ht_colors_gt_4 need the matching painter even when the mask fits in
    // four bits, since the other one would read them as combinations.
    const painter_t painter = (c.plane_mask & ~(qx_color_index)15) != 0 ||
                                      setter == set_ht_colors_gt_4
                                  ? set_color_ht_gt_4
                                  : set_color_ht_le_4;
    // True when either side is at least 16 pixels. Smaller areas go on without asking for the
    // clipping box, and the later steps do not depend on this clipping.
    if ((w | h) > 15) {
        qm_fixed_rect box;
        dev->procs.get_clipping_box(dev, &box);
        // The box is in fixed-point coordinates with eight fraction bits, so 2560 becomes pixel
        // 10.
        const int bx0 = box.p.x >> 8, by0 = box.p.y >> 8, bx1 = box.q.x >> 8, by1 = box.q.y >> 8;
        const int x1 = std::min(x + w, bx1), y1 = std::min(y + h, by1);
        x = std::max(x, bx0);
        y = std::max(y, by0);
        w = x1 - x;
        h = y1 - y;
        if (w <= 0 || h <= 0)
            return 0;
    }
    const qm_logical_op_t lop2 = lop & ~lop_T_transparent;
    // Without a source, the rop bits for a zero source alone matter, and 0x30 there is plain
    // texture. Both 0xf0 and 0xfc pass this test, and the pixels can then be copied without a
    // raster operation.
    const bool direct = source == nullptr && (lop & 0x33) == 0x30;
    // Tiles are rendered and colours encoded after the clipping, so an area that lies wholly
    // outside costs neither.
    int code = setter(pdevc, dev, p);
    if (code < 0)
        return code;
    p.special = code == 1;
    qx_rop_source_t no_source;
    if (!direct && source == nullptr)
        qx_set_rop_no_source(&source, &no_source, dev);
    alignas(8) byte buffer[fill_buffer_size];

    // A whole cell repeated by the device when it is small enough.
    const qx_device_halftone *pdht = c.c_ht;
    const int cw = pdht->lcm_width, ch = pdht->lcm_height;
    // Rows are padded to 32 bits: 10 pixels of depth 4 are 40 bits, which take 8 bytes. The 64-bit
    // arithmetic keeps a large cell from overflowing before it is compared with the buffer size.
    const std::uint64_t cell_raster = (((std::uint64_t)depth * (uint)std::max(cw, 0) + 31) >> 5)
                                      << 2;
    if (cw > 0 && ch > 0 && (cw < w || ch < h) && cell_raster * (uint)ch <= fill_buffer_size) {
        const int x1 = std::min(x + w, dev->width), y1 = std::min(y + h, dev->height);
        x = std::max(x, 0);
        y = std::max(y, 0);
        w = x1 - x;
        h = y1 - y;
        if (w <= 0 || h <= 0)
            return 0;
        // Clipping to the device may have left an area no larger than one cell. Repetition gains
        // nothing then, and the bands below paint the reduced area.
        if (cw < w || ch < h) {
            std::memset(buffer, 0, sizeof buffer);
            // The cell is painted from tile position 0, 0 because the phase is passed to the
            // device call. Adding it here as well would shift the pattern twice.
            painter(buffer, (uint)cell_raster, 0, 0, cw, ch, depth, p, c.plane_mask);
            qx_strip_bitmap tile{};
            tile.data = buffer;
            tile.raster = (uint)cell_raster;
            tile.size.x = cw;
            tile.size.y = ch;
            tile.rep_width = (std::uint16_t)cw;
            tile.rep_height = (std::uint16_t)ch;
            // Each prepared cell gets a new id, since the same buffer holds different pixels from
            // one fill to the next. Without an allocator to number it, the cell goes out with no
            // id.
            tile.id = pdht->rc.memory ? (qx_bitmap_id)qm_next_ids(pdht->rc.memory, 1)
                                      : qx_no_bitmap_id;
            // The cell already holds finished device pixels, so no pair of colours is given for
            // its bits.
            if (direct)
                return dev->procs.strip_tile_rectangle(dev, &tile, x, y, w, h, qx_no_color_index,
                                                       qx_no_color_index, pdevc->phase.x,
                                                       pdevc->phase.y);
            return dev->procs.strip_copy_rop(
                dev, source->sdata, source->sourcex, source->sraster, source->id,
                source->use_scolor ? source->scolors : nullptr, &tile, nullptr, x, y, w, h,
                pdevc->phase.x, pdevc->phase.y, lop2);
        }
    }

    // Bands of at most the buffer's size.
    auto row_bytes = [&](int width) {
        return (uint)((((std::uint64_t)(uint)width * (uint)depth + 31) >> 5) << 2);
    };
    uint raster = row_bytes(w);
    int band_w = w, band_h;
    // A row too long for the buffer is first cut to the device's width, which may be enough to let
    // whole rows fit.
    if (raster > fill_buffer_size) {
        const int x1 = std::min(x + w, dev->width);
        x = std::max(x, 0);
        w = x1 - x;
        if (w <= 0)
            return 0;
        raster = row_bytes(w);
    }
    if (raster > fill_buffer_size) {
        // The buffer holds 8192 bits, so this many pixels fit in one row: at depth 24 that is 341
        // pixels, 1023 bytes, padded to 1024.
        band_w = 8192 / depth;
        band_h = 1;
    } else {
        band_w = w;
        // As many whole rows as fit: with 100 bytes to a row, 1024 / 100 gives bands of 10 rows.
        band_h = std::min<int>(h, (int)(fill_buffer_size / std::max(raster, 1u)));
    }
    for (int bx = x; bx < x + w; bx += band_w) {
        const int bw = std::min(band_w, x + w - bx);
        const uint braster = row_bytes(bw);
        for (int by = y; by < y + h; by += band_h) {
            const int bh = std::min(band_h, y + h - by);
            // The tile position comes from the device position plus the phase, so the pattern runs
            // on unbroken from one band to the next.
            painter(buffer, braster, (std::int64_t)bx + pdevc->phase.x,
                    (std::int64_t)by + pdevc->phase.y, bw, bh, depth, p, c.plane_mask);
            if (direct) {
                code = dev->procs.copy_color(dev, buffer, 0, (int)braster, qx_no_bitmap_id, bx, by,
                                             bw, bh);
            } else {
                // The band serves as a texture exactly its own size, and the phase must bring its
                // first pixel to the band's corner. For bx = 100 and bw = 64 the phase is 28, and
                // 100 + 28 is a multiple of 64.
                qx_strip_bitmap tex{};
                tex.data = buffer;
                tex.raster = braster;
                tex.size.x = bw;
                tex.size.y = bh;
                tex.rep_width = (std::uint16_t)bw;
                tex.rep_height = (std::uint16_t)bh;
                // The buffer starts at the band's origin.
                code = dev->procs.strip_copy_rop(
                    dev, source->sdata, source->sourcex, source->sraster, source->id,
                    source->use_scolor ? source->scolors : nullptr, &tex, nullptr, bx, by, bw, bh,
                    imod(-bx, bw), imod(-by, bh), lop2);
            }
            // An error ends the fill at once; bands already sent to the device stay painted.
            if (code < 0)
                return code;
        }
    }
    return 0;
}

// The plane mask and component count are not kept: the writer compares the bases, levels and
// alpha, and takes mask and count from the current colour.
void qx_dc_ht_colored_save_dc(const qx_device_color *pdevc, qx_saved_dc *psdc)
{
    psdc->type = pdevc->type;
    std::memcpy(psdc->colors.colored.c_base, pdevc->colors.colored.c_base,
                sizeof psdc->colors.colored.c_base);
    std::memcpy(psdc->colors.colored.c_level, pdevc->colors.colored.c_level,
                sizeof psdc->colors.colored.c_level);
    psdc->colors.colored.alpha = pdevc->colors.colored.alpha;
    psdc->phase = pdevc->phase;
}

const qx_device_halftone *qx_dc_ht_colored_get_dev_halftone(const qx_device_color *pdevc)
{
    return pdevc->colors.colored.c_ht;
}

int qx_dc_ht_colored_load(qx_device_color *, const qm_imager_state *, qx_device *, int)
{
    // There is nothing to prepare, because the setters fetch the tiles they need during each fill.
    return 0;
}

bool qx_dc_ht_colored_equal(const qx_device_color *a, const qx_device_color *b)
{
    const qx_dc_colored_ht &ca = a->colors.colored, &cb = b->colors.colored;
    // Halftones are compared by address, so two separate copies with equal contents count as
    // different.
    if (a->type != b->type || ca.c_ht != cb.c_ht || ca.alpha != cb.alpha ||
        a->phase.x != b->phase.x || a->phase.y != b->phase.y ||
        ca.num_components != cb.num_components)
        return false;
    const int n = std::min<int>(ca.num_components, max_comps);
    return std::memcmp(ca.c_base, cb.c_base, (size_t)n) == 0 &&
           std::memcmp(ca.c_level, cb.c_level, (size_t)n * sizeof(ca.c_level[0])) == 0;
}

int qx_dc_ht_colored_write(const qx_device_color *pdevc, const qx_saved_dc *psdc,
                           const qx_device *dev, std::int64_t offset, byte *data, uint *psize)
{
    const qx_dc_colored_ht &c = pdevc->colors.colored;
    const int n = device_comps(dev);
    // The reader takes the component count from its device and not from the data, so a colour made
    // for another count cannot be sent.
    if (offset != 0 || c.num_components != n)
        qm_return_error(qm_error_unregistered);
    int flags;
    if (!psdc || psdc->type != pdevc->type) {
        // Flag 1 announces the bases, 2 the mask and levels, 4 an alpha value and 8 full alpha,
        // which needs no further bytes.
        flags = 0x03 | (c.alpha == 0xffff ? 0x08 : 0x04);
    } else {
        flags = 0;
        if (std::memcmp(psdc->colors.colored.c_base, c.c_base, (size_t)n) != 0)
            flags |= 0x01;
        if (std::memcmp(psdc->colors.colored.c_level, c.c_level, (size_t)n * 4) != 0)
            flags |= 0x02;
        if (psdc->colors.colored.alpha != c.alpha)
            flags |= c.alpha == 0xffff ? 0x08 : 0x04;
    }
    if (flags == 0) {
        *psize = 0;
        return 1;
    }
    // As many components as bits per pixel means one bit each, so the bases are packed eight to a
    // byte.
    const bool bit_bases = n == dev->color_info.depth;
    // This sum must follow the writing below step by step. Four components at depth 4 with mask 5,
    // levels 3 and 7 and full alpha need 1 + 1 + 1 + 2 = 5 bytes when everything is sent.
    uint need = 1;
    if (flags & 0x01)
        need += bit_bases ? (uint)(n + 7) / 8 : (uint)n;
    if (flags & 0x02) {
        need += (uint)enc_u_size_uint((uint)c.plane_mask);
        if (n > 32)
            need += (uint)enc_u_size_uint((uint)(c.plane_mask >> 32));
        for (int i = 0; i < n; ++i)
            if ((c.plane_mask >> i) & 1)
                need += (uint)enc_u_size_uint(c.c_level[i]);
    }
    if (flags & 0x04)
        need += (uint)enc_u_size_uint(c.alpha);
    if (need > *psize) {
        *psize = need;
        qm_return_error(qm_error_rangecheck);
    }
    byte *p = data;
    *p++ = (byte)flags;
    if (flags & 0x01) {
        if (bit_bases) {
            // The bits are ORed in, so the bytes must start at zero. Component 0 goes into the
            // lowest bit of the first byte, the order in which the reader takes them out.
            std::memset(p, 0, (size_t)(n + 7) / 8);
            for (int i = 0; i < n; ++i)
                if (c.c_base[i])
                    p[i / 8] |= (byte)(1 << (i % 8));
            p += (n + 7) / 8;
        } else {
            std::memcpy(p, c.c_base, (size_t)n);
            p += n;
        }
    }
    if (flags & 0x02) {
        p = enc_u_put_uint((uint)c.plane_mask, p);
        // Each number carries at most 32 bits, so a wider mask is sent as two, low half first.
        if (n > 32)
            p = enc_u_put_uint((uint)(c.plane_mask >> 32), p);
        for (int i = 0; i < n; ++i)
            if ((c.plane_mask >> i) & 1)
                p = enc_u_put_uint(c.c_level[i], p);
    }
    if (flags & 0x04)
        p = enc_u_put_uint(c.alpha, p);
    *psize = (uint)(p - data);
    return 0;
}

int qx_dc_ht_colored_read(qx_device_color *pdevc, const qm_imager_state *pis,
                          const qx_device_color *prior_devc, const qx_device *dev,
                          std::int64_t offset, const byte *data, uint size, qm_memory_t *)
{
    if (offset != 0)
        qm_return_error(qm_error_unregistered);
    const int n = device_comps(dev);
    // Decoding works on a local copy, and pdevc is replaced only when all the data has been read.
    // Fields without a flag keep the values of a prior coloured halftone, if there is one.
    qx_device_color devc{};
    if (prior_devc && prior_devc->type == &qx_dc_type_data_ht_colored)
        devc = *prior_devc;
    devc.type = &qx_dc_type_data_ht_colored;
    qx_dc_colored_ht &c = devc.colors.colored;
    c.num_components = (std::uint16_t)n;
    c.c_ht = pis->device_halftone;
    if (!c.c_ht)
        qm_return_error(qm_error_unregistered);
    if (size == 0)
        qm_return_error(qm_error_rangecheck);
    const byte *p = data, *end = data + size;
    const int flags = *p++;
    if (flags & 0x01) {
        // The packing is not marked in the data; reader and writer derive it from the same
        // comparison and must stay in step.
        const bool bit_bases = n == dev->color_info.depth;
        const size_t nbytes = bit_bases ? (size_t)(n + 7) / 8 : (size_t)n;
        if ((size_t)(end - p) < nbytes)
            qm_return_error(qm_error_rangecheck);
        for (int i = 0; i < n; ++i)
            c.c_base[i] = bit_bases ? (byte)((p[i / 8] >> (i % 8)) & 1) : p[i];
        p += nbytes;
    }
    if (flags & 0x02) {
        uint lo, hi = 0;
        if (!qx_ht_read_uint(&p, end, &lo) || (n > 32 && !qx_ht_read_uint(&p, end, &hi)))
            qm_return_error(qm_error_rangecheck);
        // The check that follows leaves out a count of 64, where each mask bit is a component and
        // shifting a 64-bit value by 64 would be undefined.
        c.plane_mask = (qx_color_index)lo | ((qx_color_index)hi << 32);
        // Only the device's components vary (the painters look up a level
        // tile for each bit).
        if (n < 64 && (c.plane_mask >> n) != 0)
            qm_return_error(qm_error_rangecheck);
        for (int i = 0; i < max_comps; ++i) {
            // Every level is cleared first, including those beyond the device's components.
            // Otherwise a plane that no longer varies would keep the level copied from the prior
            // colour.
            c.c_level[i] = 0;
            if (i < n && ((c.plane_mask >> i) & 1)) {
                uint v;
                if (!qx_ht_read_uint(&p, end, &v))
                    qm_return_error(qm_error_rangecheck);
                c.c_level[i] = v;
            }
        }
    }
    if (flags & 0x08) {
        c.alpha = 0xffff;
    } else if (flags & 0x04) {
        uint v;
        if (!qx_ht_read_uint(&p, end, &v))
            qm_return_error(qm_error_rangecheck);
        c.alpha = (std::uint16_t)v;
    }
    devc.phase.x = qx_ht_phase(pis->screen_phase[0].x, c.c_ht->lcm_width);
    devc.phase.y = qx_ht_phase(pis->screen_phase[0].y, c.c_ht->lcm_height);
    *pdevc = devc;
    return (int)(p - data);
}

int qx_dc_ht_colored_get_nonzero_comps(const qx_device_color *pdevc, const qx_device *,
                                       qx_color_index *pcomp_bits)
{
    const qx_dc_colored_ht &c = pdevc->colors.colored;
    // A varying plane counts even when its base is 0, because some of its pixels take the next
    // value. The loop then adds the constant components with a non-zero base.
    qx_color_index bits = c.plane_mask;
    for (int i = 0; i < c.num_components && i < max_comps; ++i)
        if (c.c_base[i] != 0)
            bits |= (qx_color_index)1 << i;
    *pcomp_bits = bits;
    return 0;
}

// 32 x 8 clear pixels, repeating every pixel.
const byte no_bitmap_data[32] = {};

}  // namespace

// The repeat size of one pixel makes every position read a clear bit, so a component with this
// tile stays at its base value. The data is shared and constant despite the cast, and must not be
// written through this tile.
const qx_ht_tile ht_no_bitmap = {
    {{const_cast<byte *>(no_bitmap_data), 4, {32, 8}, qx_no_bitmap_id, 1, 1}, 0, 0}, 0, 0};

const qx_device_color_type qx_dc_type_data_ht_colored = {
    &st_bytes,
    qx_dc_ht_colored_save_dc,
    qx_dc_ht_colored_get_dev_halftone,
    qx_dc_ht_get_phase,
    qx_dc_ht_colored_load,
    qx_dc_ht_colored_fill_rectangle,
    qx_dc_default_fill_masked,
    qx_dc_ht_colored_equal,
    qx_dc_ht_colored_write,
    qx_dc_ht_colored_read,
    qx_dc_ht_colored_get_nonzero_comps,
    5,
};

// The bases and the phase are left as they are, so the caller has to provide them as well as the
// levels.
void qx_complete_halftone(qx_device_color *pdevc, int num_comps, qx_device_halftone *pdht)
{
    qx_dc_colored_ht &c = pdevc->colors.colored;
    c.c_ht = pdht;
    c.num_components = (std::uint16_t)num_comps;
    c.alpha = 0xffff;
    qx_color_index mask = 0;
    // Levels {0, 5, 3} give the mask 6. The painters run a tile cursor for each set bit, so the
    // mask has to be made again whenever the levels change.
    for (int i = 0; i < num_comps && i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
        if (c.c_level[i] != 0)
            mask |= (qx_color_index)1 << i;
    c.plane_mask = mask;
    pdevc->type = &qx_dc_type_data_ht_colored;
}
