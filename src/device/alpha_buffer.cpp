// The alpha buffer device: oversampled drawing in a ring of row blocks,
// compressed block by block into alpha rows for the target.
#include "device/alpha_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/errors.h"
#include "device/default_draw.h"

namespace {

// Collects 1-bit drawing in a ring of rows and hands it on, block by block, as alpha. A fill or
// mono copy clips its request, records the colour, then loops over y_transfer_next, which opens
// blocks and returns runs of adjacent buffer rows. The shared state is window_y, window_height and
// window_start: the first row held, the number of rows held, and the buffer row where the first
// one sits. Opening a block in a full ring, moving outside the window and closing the device flush
// blocks, so the last rows reach the target only at one of these events.
const char abuf_name[] = "image(alpha buffer)";

// Built from its parts rather than from the 1-bit prototype, which may not
// be initialised yet when this one is.
qx_device_memory make_abuf_prototype()
{
    qx_device_memory d{};
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_memory), nullptr, abuf_name,
                                                     0, 0, 72, 72, qx_dci_black_and_white());
    d.stype = &st_device_memory;
    d.foreign_bits = true;
    d.foreign_line_pointers = true;
    d.initial_matrix = {1, 0, 0, 1, 0, 0};
    d.color24.key = d.color40.key = d.color48.key = d.color56.key = qx_no_color_index;
    d.paint_color = qx_no_color_index;
    d.palette = mem_mono_b_w_palette;
    qx_device_procs &p = d.procs;
    p.open_device = mem_open;
    p.get_initial_matrix = mem_get_initial_matrix;
    p.close_device = mem_close;
    p.map_rgb_color = qx_forward_map_rgb_color;
    p.map_color_rgb = qx_forward_map_color_rgb;
    p.fill_rectangle = mem_abuf_fill_rectangle;
    p.copy_mono = mem_abuf_copy_mono;
    p.get_bits_rectangle = mem_get_bits_rectangle;
    p.draw_thin_line = mem_draw_thin_line;
    // A RasterOp would write past the window logic.
    p.strip_copy_rop = qx_no_strip_copy_rop;
    return d;
}

const qx_device_memory mem_alpha_buffer_device = make_abuf_prototype();

qx_device_memory *mdev_of(qx_device *dev) { return static_cast<qx_device_memory *>(dev); }

int block_height(const qx_device_memory *mdev) { return 1 << mdev->oversample_log2.y; }

// The window logic needs a whole number of blocks in the buffer.
bool abuf_geometry_ok(const qx_device_memory *mdev)
{
    // With a height that is a multiple of the block height, no block straddles the end of the
    // buffer, and a start moved on block by block reaches the height exactly before it wraps to 0.
    const int bh = block_height(mdev);
    return mdev->line_ptrs != nullptr && mdev->height >= bh && mdev->height % bh == 0;
}

// A block must be blank before it is drawn on: drawing only sets bits and would otherwise mix with
// old rows.
void clear_rows(qx_device_memory *mdev, int first, int count)
{
    for (int i = 0; i < count; ++i)
        std::memset(mdev->line_ptrs[first + i], 0, mdev->raster);
}

// Compresses the block starting at oversampled row y into one alpha row and
// passes it to the target.
int abuf_flush_block(qx_device_memory *mdev, int y)
{
    const int bh = block_height(mdev);
    // Buffer row of the block. With height 16, window_y 4 and window_start 4, row 16 gives 16,
    // which wraps to 0.
    int row = y - mdev->window_y + mdev->window_start;
    if (row >= mdev->height)
        row -= mdev->height;
    byte *data = mdev->line_ptrs[row];
    qm_int_rect box;
    bits_bounding_box(data, (uint)bh, mdev->raster, &box);
    // Widened to whole bytes, which also keeps box.p.x divisible by 2^lx for lx up to 3.
    box.p.x &= ~7;
    box.q.x = (box.q.x + 7) & ~7;
    const int width = box.q.x - box.p.x;
    const int lx = mdev->oversample_log2.x;
    // Alpha row length in bytes, padded to 32 bits: 100 samples at lx 2 and alpha_log2 2 are 25
    // pixels, 100 bits, hence 16 bytes.
    const uint draster = (uint)(((((mdev->width >> lx) << mdev->alpha_log2) + 31) >> 5) << 2);
    const int alpha_bits = 1 << mdev->alpha_log2;
    // Source and destination are the same memory, so the samples are spent afterwards. The rows
    // are read from the first line pointer on and must lie raster bytes apart.
    bits_compress_scaled(data, box.p.x, (uint)width, (uint)bh, mdev->raster, data, draster,
                         &mdev->oversample_log2, mdev->alpha_log2);
    qx_device *target = mdev->target;
    if (target == nullptr)
        return 0;
    // Samples become target pixels here: y 12 with 4 rows to a pixel is target row 3.
    return target->procs.copy_alpha(target, data, 0, (int)draster, qx_no_bitmap_id,
                                    (mdev->origin_x + box.p.x) >> lx, y >> mdev->oversample_log2.y,
                                    width >> lx, 1, mdev->paint_color, alpha_bits);
}

// Flushes every block of the window, oldest first.
int abuf_flush(qx_device_memory *mdev)
{
    const int bh = block_height(mdev);
    const int end = mdev->window_y + mdev->window_height;
    for (int y = mdev->window_y; y < end; y += bh) {
        int code = abuf_flush_block(mdev, y);
        if (code < 0)
            return code;
    }
    mdev->window_height = mdev->window_start = 0;
    return 0;
}

// The cursor of one drawing call through the window.
struct y_transfer {
    int next_y;      // next oversampled row of the request
    int rows_left;   // rows still to transfer
    int piece_row;   // buffer row of the current piece
    int piece_rows;  // rows in the current piece
};

// Places the window for a request. A start inside the window or just past its end keeps it. Any
// other start flushes and opens the block that holds ty: row 13 with blocks of 4 gives window_y
// 12.
int y_transfer_init(y_transfer *pyt, qx_device_memory *mdev, int ty, int th)
{
    const int bh = block_height(mdev);
    if (ty < mdev->window_y || ty > mdev->window_y + mdev->window_height) {
        int code = abuf_flush(mdev);
        if (code < 0)
            return code;
        mdev->window_y = ty & -bh;
        mdev->window_height = bh;
        clear_rows(mdev, 0, bh);
    }
    pyt->next_y = ty;
    pyt->rows_left = th;
    pyt->piece_rows = 0;
    return 0;
}

// Steps to the next piece. next_y moves on by the size of the piece before, which is why
// piece_rows starts at 0, and on return it is the first row of the current piece. A piece stops at
// the end of the window, the buffer or the request.
int y_transfer_next(y_transfer *pyt, qx_device_memory *mdev)
{
    const int bh = block_height(mdev);
    const int H = mdev->height;
    const int ty = pyt->next_y + pyt->piece_rows;
    pyt->next_y = ty;
    if (ty == mdev->window_y + mdev->window_height) {
        // The next row lies just past the window: open a block.
        if (mdev->window_height == H) {
            int code = abuf_flush_block(mdev, mdev->window_y);
            if (code < 0)
                return code;
            mdev->window_y += bh;
            mdev->window_start += bh;
            if (mdev->window_start == H)
                mdev->window_start = 0;
        } else {
            mdev->window_height += bh;
        }
        // The new block lies just before the window's start or, with start 0, at the window's end.
        // A growing window has start 0, since the start moves only when the ring is full.
        if (mdev->window_start != 0)
            clear_rows(mdev, mdev->window_start - bh, bh);
        else
            clear_rows(mdev, mdev->window_height - bh, bh);
    }
    int tby = mdev->window_start + ty - mdev->window_y;
    int tbh;
    // With height 16, window_y 4 and start 4, row 16 wraps to buffer row 0 with 4 rows left in the
    // window, while row 14 stays at 14 with 2 rows before the buffer ends.
    if (tby >= H) {
        tby -= H;
        tbh = mdev->window_y + mdev->window_height - ty;
    } else {
        tbh = mdev->window_y + std::min(mdev->window_height, H - mdev->window_start) - ty;
    }
    tbh = std::min(tbh, pyt->rows_left);
    pyt->rows_left -= tbh;
    pyt->piece_row = tby;
    pyt->piece_rows = tbh;
    return 0;
}

// x - origin_x, kept inside int.
int relative_x(const qx_device_memory *mdev, int x)
{
    // The difference of two ints can overflow int, so it is taken in long long and clamped.
    return (int)std::clamp((long long)x - mdev->origin_x, (long long)INT_MIN, (long long)INT_MAX);
}

}  // namespace

void qm_make_mem_abuf_device(qx_device_memory *dev, qm_memory_t *mem, qx_device *target,
                             const qm_log2_scale_point *log2_scale, int alpha_bits, int origin_x)
{
    qm_make_mem_device(dev, &mem_alpha_buffer_device, mem, 0, target);
    dev->max_fill_band = 1 << log2_scale->y;
    dev->oversample_log2 = *log2_scale;
    // 1, 2 and 4 bits become 0, 1 and 2. The shift gives the logarithm for these values only.
    dev->alpha_log2 = alpha_bits >> 1;
    dev->origin_x = origin_x;
    dev->window_y = dev->window_height = dev->window_start = 0;
    dev->paint_color = qx_no_color_index;
    // Set after qm_make_mem_device, because they replace the entries of the prototype it is given.
    set_dev_proc(dev, close_device, mem_abuf_close);
    set_dev_proc(dev, get_clipping_box, mem_abuf_get_clipping_box);
    dev->color_info.anti_alias.text_bits = alpha_bits;
    dev->color_info.anti_alias.graphics_bits = alpha_bits;
}

// Compares the address of the name, not its text, so an equal string elsewhere does not match.
bool qm_device_is_abuf(const qx_device *dev) { return dev != nullptr && dev->dname == abuf_name; }

int mem_abuf_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_memory *mdev = mdev_of(dev);
    x = relative_x(mdev, x);
    if (x < 0) {
        w = (int)std::max<long long>((long long)w + x, 0);
        x = 0;
    }
    if (y < 0) {
        h = (int)std::max<long long>((long long)h + y, 0);
        y = 0;
    }
    w = std::min(w, mdev->width - x);
    if (w <= 0 || h <= 0)
        return 0;
    if (!abuf_geometry_ok(mdev))
        qm_return_error(qm_error_rangecheck);
    // The colour is applied at the flush, so rows still held from an earlier call take it as well.
    mdev->paint_color = color;
    // Rows inside the window and in one run of the buffer (most fills of a
    // scan converter: a row or a few): one piece, as the transfer below
    // would make it.
    if (y >= mdev->window_y &&
        (long long)y + h <= (long long)mdev->window_y + mdev->window_height) {
        int tby = mdev->window_start + y - mdev->window_y;
        int tbh;
        if (tby >= mdev->height) {
            tby -= mdev->height;
            tbh = mdev->window_y + mdev->window_height - y;
        } else {
            tbh = mdev->window_y +
                  std::min(mdev->window_height, mdev->height - mdev->window_start) - y;
        }
        if (h <= tbh) {
            mem_mono_fill_rectangle(dev, x, tby, w, h, 1);
            return 0;
        }
    }
    y_transfer yt;
    int code = y_transfer_init(&yt, mdev, y, h);
    if (code < 0)
        return code;
    while (yt.rows_left > 0) {
        code = y_transfer_next(&yt, mdev);
        if (code < 0)
            return code;
        mem_mono_fill_rectangle(dev, x, yt.piece_row, w, yt.piece_rows, 1);
    }
    return 0;
}

int mem_abuf_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id,
                       int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_memory *mdev = mdev_of(dev);
    // Only a mask can be stored: 0 bits must be transparent and 1 bits must have a colour.
    if (zero != qx_no_color_index || one == qx_no_color_index)
        qm_return_error(qm_error_undefinedresult);
    x = relative_x(mdev, x);
    if (x < 0) {
        // x is negative here, so the source offset grows by the columns cut off: x -3 adds 3.
        data_x = (int)std::min<long long>((long long)data_x - x, INT_MAX);
        w = (int)std::max<long long>((long long)w + x, 0);
        x = 0;
    }
    if (y < 0) {
        h = (int)std::max<long long>((long long)h + y, 0);
        if (h > 0)
            data -= (long long)y * raster;
        y = 0;
    }
    w = std::min(w, mdev->width - x);
    if (w <= 0 || h <= 0)
        return 0;
    if (!abuf_geometry_ok(mdev))
        qm_return_error(qm_error_rangecheck);
    mdev->paint_color = one;
    y_transfer yt;
    int code = y_transfer_init(&yt, mdev, y, h);
    if (code < 0)
        return code;
    while (yt.rows_left > 0) {
        code = y_transfer_next(&yt, mdev);
        if (code < 0)
            return code;
        // next_y is the first row of this piece, so its distance from y picks the source row.
        mem_mono_copy_mono(dev, data + (long long)(yt.next_y - y) * raster, data_x, raster,
                           qx_no_bitmap_id, x, yt.piece_row, w, yt.piece_rows, qx_no_color_index,
                           1);
    }
    return 0;
}

int mem_abuf_close(qx_device *dev)
{
    qx_device_memory *mdev = mdev_of(dev);
    // The flush reads the bitmap and so has to come before mem_close. Without line pointers there
    // are no rows to flush.
    const int code = mdev->line_ptrs != nullptr ? abuf_flush(mdev) : 0;
    // The device counts as closed even when flushing failed, so the bitmap
    // goes in either case.
    const int ccode = mem_close(dev);
    return code < 0 ? code : ccode;
}

void mem_abuf_get_clipping_box(qx_device *dev, qm_fixed_rect *pbox)
{
    qx_device_memory *mdev = mdev_of(dev);
    qx_device *target = mdev->target;
    if (target == nullptr)
        qx_default_get_clipping_box(dev, pbox);
    else
        target->procs.get_clipping_box(target, pbox);
    // Multiplies in long long and clamps, so a very large target box stays within fixed.
    const auto scale = [](fixed v, int s) {
        return (fixed)std::clamp((long long)v * (1LL << s), (long long)min_fixed,
                                 (long long)max_fixed);
    };
    pbox->p.x = scale(pbox->p.x, mdev->oversample_log2.x);
    pbox->q.x = scale(pbox->q.x, mdev->oversample_log2.x);
    pbox->p.y = scale(pbox->p.y, mdev->oversample_log2.y);
    pbox->q.y = scale(pbox->q.y, mdev->oversample_log2.y);
}
