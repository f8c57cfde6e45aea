// The command-list writer's drawing procedures for rectangles and bitmaps:
// each clips its drawing to the page, walks the bands it touches, sends
// each band the state it lacks and one drawing command. What cannot be
// recorded in command form falls back to the device layer's default
// procedure, whose calls are recorded in turn.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "clist/clist_record.h"
#include "clist/clist_writer.h"
#include "device/default_draw.h"

namespace {

constexpr uint cbuf_size = 4096;  // one command's data never exceeds this

int band_height_of(const qx_clist_writer *cldev) {
    return cldev->dev->page_info.band_params.BandHeight;
}

// Adds a colour the drawing may produce to the band's bookkeeping.
void note_color(qx_clist_band_state *pcls, qx_color_index color) {
    if (color == qx_no_color_index)
        return;
    pcls->colors_used.or_ |= color;
    if (color != 0 && color != 0xffffff)
        pcls->band_complexity.uses_color = 1;
}

qx_color_index depth_mask(int depth) {
    return depth >= 64 ? ~(qx_color_index)0 : ((qx_color_index)1 << depth) - 1;
}

// Runs one band's recording, retrying after a successful low-memory
// recovery and flushing the partial page when that is allowed.
template <class F>
int with_recovery(qx_clist_writer *cldev, F &&record) {
    for (;;) {
        int code = record();
        if (code >= 0)
            return code;
        if (!cldev->error_is_retryable || code != qm_error_VMerror)
            return code;
        if (clist_VMerror_recover(cldev->dev, code) >= 0)
            continue;
        if (cldev->driver_call_nesting != 0 ||
            (code = clist_VMerror_recover_flush(cldev->dev, code)) < 0)
            return code;
    }
}

int disable_lop_and_clip(qx_clist_writer *cldev, qx_clist_band_state *pcls, bool clip) {
    int code = 0;
    if (pcls->lop_enabled == 1)
        code = cmd_put_enable_lop(cldev, pcls, false);
    if (code >= 0 && clip && pcls->clip_enabled == 1)
        code = cmd_put_enable_clip(cldev, pcls, false);
    return code;
}

// The uncompressed size of a bitmap of row_bytes a row: short rows packed
// when they are at most 6 bytes or there is one row, else every row but the
// last at the full raster.
uint bitmap_bytes(uint row_bytes, uint full_raster, int rows) {
    if (row_bytes <= 6 || rows <= 1)
        return row_bytes * (uint)rows;
    return full_raster * (uint)(rows - 1) + row_bytes;
}

// Copies rows of row_bytes from data (raster apart) into dp at the layout
// bitmap_bytes gives.
void put_bitmap_rows(byte *dp, const byte *data, uint raster, uint row_bytes, uint full_raster,
                     int rows) {
    const bool packed = row_bytes <= 6 || rows <= 1;
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dp, data + (size_t)r * raster, row_bytes);
        dp += row_bytes;
        if (!packed && r + 1 < rows) {
            std::memset(dp, 0, full_raster - row_bytes);
            dp += full_raster - row_bytes;
        }
    }
}

// Records one bitmap command (class 9 or 10) for a band part: x, y, the
// width with the data x dx in pixels, the rows; depth the pixel depth of the
// data; alpha_depth the depth byte of an alpha bitmap (0 for none).
// qm_error_limitcheck (-13 in the band format's terms) when it cannot fit.
int put_bitmap_cmd(qx_clist_writer *cldev, qx_clist_band_state *pcls, byte op, const byte *row0,
                   uint raster, int dx, int x, int y, int width, int rows, int depth,
                   int alpha_depth) {
    const int wbits = (width + dx) * depth;
    const uint row_bytes = (uint)(wbits + 7) / 8;
    const uint full_raster = 4 * (uint)((wbits + 31) / 32);
    const uint prefix = 1 + (alpha_depth != 0 ? 1 : 0) + (dx != 0 ? 2 : 0) +
                        (uint)cmd_size_w((uint)x) + (uint)cmd_size_w((uint)y) +
                        (uint)cmd_size_w((uint)(width + dx)) + (uint)cmd_size_w((uint)rows);
    if (prefix + full_raster * (uint)rows > cbuf_size)
        return qm_error_limitcheck;
    const uint size = bitmap_bytes(row_bytes, full_raster, rows);
    byte *dp = cmd_put_op(cldev, pcls, prefix + size);
    if (dp == nullptr)
        return cmd_error(cldev);
    if (dx != 0) {
        *dp++ = cmdop_misc;
        *dp++ = (byte)(cmd_set_misc_data_x + dx);
    }
    *dp++ = op;
    if (alpha_depth != 0)
        *dp++ = (byte)alpha_depth;
    dp = cmd_put_w((uint)x, dp);
    dp = cmd_put_w((uint)y, dp);
    dp = cmd_put_w((uint)(width + dx), dp);
    dp = cmd_put_w((uint)rows, dp);
    put_bitmap_rows(dp, row0, raster, row_bytes, full_raster, rows);
    pcls->rect = {x, y, width + dx, rows};
    return 0;
}

enum class bitmap_kind { mono, color, alpha };

// The common walk of copy_mono, copy_color and copy_alpha.
int record_bitmap(qx_device *dev, bitmap_kind kind, const byte *data, int data_x, int raster,
                  qx_bitmap_id id, int x, int y, int width, int height, qx_color_index c0,
                  qx_color_index c1, int depth) {
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_clist_writer *cldev = clist_writer_of(cdev);
    if (cldev->permanent_error < 0)
        return cldev->permanent_error;
    // Clip to the device, moving the data origin.
    if (x < 0) {
        data_x -= x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        data -= (std::ptrdiff_t)y * raster;
        height += y;
        y = 0;
    }
    width = std::min(width, dev->width - x);
    height = std::min(height, dev->height - y);
    if (width <= 0 || height <= 0)
        return 0;
    // Whole bytes of data go into the pointer; the rest is the data x.
    const int per_byte = depth >= 8 ? 1 : 8 / depth;
    const int dx = depth >= 8 ? 0 : data_x % per_byte;
    data += (std::ptrdiff_t)(data_x - dx) * depth / 8;

    const int bh = band_height_of(cldev);
    const int y1 = y + height;
    while (y < y1) {
        const int band = y / bh;
        qx_clist_band_state *pcls = &cldev->states[band];
        int rows = std::min(y1, (band + 1) * bh) - y;
        const int code = with_recovery(cldev, [&]() -> int {
            switch (kind) {
                case bitmap_kind::mono:
                    note_color(pcls, c0);
                    note_color(pcls, c1);
                    break;
                case bitmap_kind::color:
                    pcls->colors_used.or_ |= depth_mask(cldev->depth);
                    pcls->band_complexity.uses_color = 1;
                    break;
                case bitmap_kind::alpha:
                    pcls->colors_used.or_ |= depth_mask(cldev->depth);
                    note_color(pcls, c1);
                    pcls->band_complexity.uses_color = 1;
                    break;
            }
            int code = disable_lop_and_clip(cldev, pcls, true);
            if (code >= 0 && kind == bitmap_kind::mono)
                code = cmd_put_color(cldev, pcls, &clist_select_color0, c0, &pcls->colors[0]);
            if (code >= 0 && kind != bitmap_kind::color && c1 != pcls->colors[1])
                code = cmd_put_color(cldev, pcls, &clist_select_color1, c1, &pcls->colors[1]);
            if (code >= 0 && kind == bitmap_kind::color && pcls->color_is_alpha) {
                byte *dp = cmd_put_op(cldev, pcls, 1);
                if (dp == nullptr)
                    return cmd_error(cldev);
                *dp = cmdop_copy_color_mode;
                pcls->color_is_alpha = false;
            }
            if (code >= 0 && kind == bitmap_kind::alpha && !pcls->color_is_alpha) {
                byte *dp = cmd_put_op(cldev, pcls, 1);
                if (dp == nullptr)
                    return cmd_error(cldev);
                *dp = cmdop_copy_alpha_mode;
                pcls->color_is_alpha = true;
            }
            if (code < 0)
                return code;
            const byte op = kind == bitmap_kind::mono ? cmdop_copy_mono : cmdop_copy_color_alpha;
            const byte *row0 = data + (std::ptrdiff_t)(y - (y1 - height)) * raster;
            for (;;) {
                code = put_bitmap_cmd(cldev, pcls, op, row0, (uint)raster, dx, x, y, width,
                                      rows, depth, kind == bitmap_kind::alpha ? depth : 0);
                if (code != qm_error_limitcheck || rows == 1)
                    return code;
                rows = (rows + 1) / 2;  // fewer rows; the rest follows in further parts
            }
        });
        if (code == qm_error_limitcheck) {
            // A single row too long for one command: two halves by width.
            const int h = width / 2;
            const byte *row = data + (std::ptrdiff_t)(y - (y1 - height)) * raster;
            ++cldev->driver_call_nesting;
            int c = record_bitmap(dev, kind, row, dx, raster, 0, x, y, h, 1, c0, c1, depth);
            if (c >= 0)
                c = record_bitmap(dev, kind, row, dx + h, raster, 0, x + h, y, width - h, 1, c0,
                                  c1, depth);
            --cldev->driver_call_nesting;
            if (c < 0)
                return c;
        } else if (code < 0) {
            return code;
        }
        y += rows;
    }
    (void)id;
    return 0;
}

}  // namespace

int clist_fill_rectangle(qx_device *dev, int x, int y, int width, int height,
                         qx_color_index color) {
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_clist_writer *cldev = clist_writer_of(cdev);
    if (cldev->permanent_error < 0)
        return cldev->permanent_error;
    int x1 = std::min(x + width, dev->width);
    x = std::max(x, 0);
    int y1 = std::min(y + height, cldev->cropping_max);
    y = std::max(y, cldev->cropping_min);
    if (x >= x1 || y >= y1)
        return 0;
    const int bh = band_height_of(cldev);
    while (y < y1) {
        const int band = y / bh;
        qx_clist_band_state *pcls = &cldev->states[band];
        const int rows = std::min(y1, (band + 1) * bh) - y;
        const int code = with_recovery(cldev, [&]() -> int {
            note_color(pcls, color);
            int code = disable_lop_and_clip(cldev, pcls, false);
            if (code >= 0 && color != pcls->colors[1])
                code = cmd_put_color(cldev, pcls, &clist_select_color1, color, &pcls->colors[1]);
            if (code >= 0)
                code = cmd_write_rect_cmd(cldev, pcls, cmdop_fill_rect, x, y, x1 - x, rows);
            return code;
        });
        if (code < 0)
            return code;
        y += rows;
    }
    return 0;
}

int cmd_write_rect_cmd(qx_clist_writer *cldev, qx_clist_band_state *pcls, byte op, int x, int y,
                       int width, int height) {
    byte form[24];
    cmd_rect kept = pcls->rect;
    const int n = cmd_put_rect_form(op, &kept, cmd_rect{x, y, width, height}, form);
    byte *dp = cmd_put_op(cldev, pcls, (uint)n);
    if (dp == nullptr)
        return cmd_error(cldev);
    std::memcpy(dp, form, (size_t)n);
    pcls->rect = kept;
    return 0;
}

int clist_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int width, int height, qx_color_index c0, qx_color_index c1) {
    return record_bitmap(dev, bitmap_kind::mono, data, data_x, raster, id, x, y, width, height,
                         c0, c1, 1);
}

int clist_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int width, int height) {
    return record_bitmap(dev, bitmap_kind::color, data, data_x, raster, id, x, y, width, height,
                         qx_no_color_index, qx_no_color_index, dev->color_info.depth);
}

int clist_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int width, int height, qx_color_index color, int depth) {
    qx_device_clist *cdev = (qx_device_clist *)dev;
    if (depth > 1 && (cdev->disable_mask & 0x40))
        return -1;
    return record_bitmap(dev, bitmap_kind::alpha, data, data_x, raster, id, x, y, width, height,
                         qx_no_color_index, color, depth);
}

// STAND-IN(clist_change_tile, clist_add_tile): tiles go to the bands
// through the default strip-tile procedure (recorded as bitmaps and
// rectangles) until the writer's tile cache is built.
int clist_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y,
                               int width, int height, qx_color_index c0, qx_color_index c1,
                               int px, int py) {
    qx_clist_writer *cldev = clist_writer_of((qx_device_clist *)dev);
    if (cldev->permanent_error < 0)
        return cldev->permanent_error;
    return qx_default_strip_tile_rectangle(dev, tiles, x, y, width, height, c0, c1, px, py);
}
