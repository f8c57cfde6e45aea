// The PCL XL devices' raster data: bitmaps (copy_mono, fill_mask), pixel
// rectangles (copy_color) and images (begin_image) become PCL XL images at
// the cursor, with a palette or direct pixels, in strips of at most 500000
// bytes, each strip's rows in one ReadImage block compressed by run length
// or by delta rows. Glyph bitmaps go to the downloaded font first. What
// PCL XL cannot say here (unaligned data, single rows, skewed or mirrored
// images, other colour spaces) goes to the default procedures.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/matrix.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "device/image_enum.h"
#include "gfx/gstate_parts.h"
#include "printers/pclxl/dev_pclxl.h"
#include "printers/pclxl/pcl_compress.h"
#include "printers/pclxl/pclxl_write.h"
#include "stream/filter_rl.h"
#include "vector/vector_device.h"

namespace {

// Turns device bitmaps, masks and images into PCL XL image operators. The bitmap procedures clip
// to the page, set clip path, logical operation and cursor, and write one whole image, or pass the
// call to the default procedure. For images, the begin procedure prepares a palette or direct
// colours, turns the page if needed and creates an enumerator; the data procedure buffers rows and
// writes a strip when the buffer is full; the end procedure writes the rest and turns the page
// back. Both paths share the row writers, which work in whole bytes and so need byte-aligned data.
constexpr uint max_strip_bytes = 500000;

qx_device_pclxl *xdev_of(qx_device *dev) { return static_cast<qx_device_pclxl *>(dev); }

byte ebit_value(int bits) { return bits == 1 ? e1Bit : bits == 4 ? e4Bit : e8Bit; }

// Clips a bitmap to the page; false when nothing is left.
bool clip_to_page(const qx_device *dev, const byte *&data, int &data_x, int raster,
                  qx_bitmap_id &id, int &x, int &y, int &w, int &h)
{
    // Clipping on the left moves the start within the row: x = -8 with w = 20 becomes x = 0, w =
    // 12 and data_x 8 higher. The id is kept, but the callers take the glyph path only when data_x
    // is 0, so a glyph cut here is drawn as an image.
    if (x < 0) {
        data_x -= x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        data -= (ptrdiff_t)y * raster;
        y = 0;
        id = qx_no_bitmap_id;  // no longer the whole glyph
    }
    w = std::min(w, dev->width - x);
    h = std::min(h, dev->height - y);
    return w > 0 && h > 0;
}

// Compares the red and green bytes with the green and blue ones, which are equal only when all
// three match: 0x7f7f7f gives 0x7f7f twice, while 0x102030 gives 0x1020 and 0x2030.
bool pure_gray(qx_color_index c) { return (c >> 8) == (c & 0xffff); }

// Writes attributes without an operator. They belong to the next operator in the stream, so
// BeginImage has to follow before another operator is written; the cursor and the palette are
// therefore set earlier.
void put_color_mapping(stream *s, byte depth, byte mapping)
{
    px_put_ub(s, depth);
    px_put_a(s, pxaColorDepth);
    px_put_ub(s, mapping);
    px_put_a(s, pxaColorMapping);
}

int set_fill_index(qx_device_pclxl *xdev, qx_color_index color)
{
    qx_device_color dc;
    set_nonclient_dev_color(&dc, color);
    return qdev_vector_update_fill_color(xdev, nullptr, &dc);
}

// ---------------------------------------------------------------- image data

void write_uncompressed(stream *s, const byte *data, int data_bit, uint raster, uint row_bytes,
                        uint padded, int height)
{
    px_put_ub(s, eNoCompression);
    px_put_ac(s, pxaCompressMode, pxtReadImage);
    // The length counts the padded rows, each filled up to a multiple of four bytes. A 20-bit row
    // takes 3 bytes and gets 1 zero byte.
    px_put_data_length(s, padded * (uint)height);
    static const byte zeros[4] = {0, 0, 0, 0};
    for (int y = 0; y < height; ++y) {
        px_put_bytes(s, data + (size_t)y * raster + data_bit / 8, row_bytes);
        px_put_bytes(s, zeros, padded - row_bytes);
    }
}

// Run-length codes of one piece, the coder's runs ending with it; false when
// the output is full.
bool rle_piece(const byte *p, uint n, byte *&out, byte *end)
{
    // A fresh coder state for each piece keeps runs from crossing into the next one, and with
    // EndOfData off no end marker is put between the pieces.
    stream_RLE_state st{};
    s_RLE_set_defaults(&st.common);
    st.EndOfData = false;
    s_RLE_init(&st.common);
    // Stream cursors point at the byte before the next one, and their limit is the last usable
    // byte, hence the -1 on all four pointers.
    stream_cursor_read r{p - 1, p + n - 1};
    stream_cursor_write w{out - 1, end - 1};
    const int status = s_RLE_process(&st.common, &r, &w, true);
    out = w.ptr + 1;
    // Status 0 alone is not enough: the input must also be used up, otherwise part of the row
    // would be missing from the output.
    return status == 0 && r.ptr == r.limit;
}

void write_rle(qx_device_pclxl *xdev, stream *s, const byte *data, int data_bit, uint raster,
               uint width_bits, int height)
{
    const uint row_bytes = (width_bits + 7) / 8;
    const uint padded = (row_bytes + 3) & ~3u;
    const uint block = padded * (uint)height;
    // The buffer is as large as the uncompressed block, so run length is used only when it does
    // not make the data longer. Blocks of up to 7 bytes, a failed allocation and an overfull
    // buffer all end in the uncompressed form. The stream is not touched until the whole block is
    // known to fit, which is what makes that switch possible.
    if (block > 7) {
        qm_memory_t *mem = xdev->v_memory;
        byte *buf = qm_alloc_bytes(mem, block, "pclxl_write_image_data");
        if (buf != nullptr) {
            static const byte zeros[4] = {0, 0, 0, 0};
            byte *out = buf, *end = buf + block;
            bool fits = true;
            for (int y = 0; fits && y < height; ++y) {
                fits = rle_piece(data + (size_t)y * raster + data_bit / 8, row_bytes, out, end);
                // The padding is coded from a separate zero array because the source row need not
                // have readable bytes beyond row_bytes.
                if (fits && padded > row_bytes)
                    fits = rle_piece(zeros, padded - row_bytes, out, end);
            }
            if (fits) {
                px_put_ub(s, eRLECompression);
                px_put_ac(s, pxaCompressMode, pxtReadImage);
                px_put_data_length(s, (uint)(out - buf));
                px_put_bytes(s, buf, (uint)(out - buf));
            }
            qm_free_object(mem, buf, "pclxl_write_image_data");
            if (fits)
                return;
        }
    }
    write_uncompressed(s, data, data_bit, raster, row_bytes, padded, height);
}

// Returns false only when a buffer cannot be allocated, before anything is written, so the caller
// can go on to run-length coding with the same block.
bool write_delta_rows(qx_device_pclxl *xdev, stream *s, const byte *data, int data_bit, uint raster,
                      uint width_bits, int height)
{
    const uint row_bytes = (width_bits + 7) / 8;
    qm_memory_t *mem = xdev->v_memory;
    // Worst case for one row, including its two-byte length: 100 bytes of pixels need at most 113
    // bytes of codes, so 115 are reserved. With that much room for each row the loop needs no
    // check for a full buffer.
    const uint per_row = 2 + qdev_pcl_mode3_bound(row_bytes);
    byte *buf = qm_alloc_bytes(mem, per_row * (uint)height, "pclxl_write_image_data_DeltaRow(buf)");
    byte *seed = qm_alloc_bytes(mem, row_bytes, "pclxl_write_image_data_DeltaRow(prow)");
    if (buf == nullptr || seed == nullptr) {
        if (buf != nullptr)
            qm_free_object(mem, buf, "pclxl_write_image_data_DeltaRow(buf)");
        if (seed != nullptr)
            qm_free_object(mem, seed, "pclxl_write_image_data_DeltaRow(prow)");
        return false;
    }
    // The first row is coded against a row of zeros. After that the compressor itself leaves the
    // current row in seed, so the rows must be coded in order.
    std::memset(seed, 0, row_bytes);
    uint len = 0;
    for (int y = 0; y < height; ++y) {
        const int n = qdev_pcl_mode3compress(
            (int)row_bytes, data + (size_t)y * raster + data_bit / 8, seed, buf + len + 2);
        // Each row is preceded by the byte count of its codes, low byte first; a count of 300 is
        // stored as 2c 01. Unlike the other two forms, these rows are not padded to four bytes.
        buf[len] = (byte)n;
        buf[len + 1] = (byte)(n >> 8);
        len += 2 + (uint)n;
    }
    px_put_ub(s, eDeltaRowCompression);
    px_put_ac(s, pxaCompressMode, pxtReadImage);
    px_put_data_length(s, len);
    px_put_bytes(s, buf, len);
    qm_free_object(mem, buf, "pclxl_write_image_data_DeltaRow(buf)");
    qm_free_object(mem, seed, "pclxl_write_image_data_DeltaRow(prow)");
    return true;
}

}  // namespace

// Writes one ReadImage block and must be called between the begin and end image writers. The row
// writers use data_bit / 8, which drops a remainder, so data_bit has to be a multiple of 8; the
// callers test this first. The raster is the distance between source rows and may be larger than
// the bytes that width_bits needs.
void pclxl_write_image_data(qx_device_pclxl *xdev, const byte *data, int data_bit, uint raster,
                            uint width_bits, int first_line, int height)
{
    stream *s = qdev_vector_stream(xdev);
    px_put_usa(s, (uint)first_line, pxaStartLine);
    px_put_usa(s, (uint)height, pxaBlockHeight);
    // A single row has no row before it to profit from, so delta rows start at a height of 2. When
    // write_delta_rows returns false, run length takes over; the two attributes above are already
    // written and serve either form.
    if (xdev->CompressMode == 3 && height >= 2 &&
        write_delta_rows(xdev, s, data, data_bit, raster, width_bits, height))
        return;
    write_rle(xdev, s, data, data_bit, raster, width_bits, height);
}

// The source size is in samples and the destination size in the units of the cursor. Bitmaps pass
// the same numbers for both, while image strips pass their scaled size.
void pclxl_write_begin_image(qx_device_pclxl *xdev, uint width, uint height, uint dw, uint dh)
{
    stream *s = qdev_vector_stream(xdev);
    px_put_usa(s, width, pxaSourceWidth);
    px_put_usa(s, height, pxaSourceHeight);
    px_put_usp(s, dw, dh);
    px_put_ac(s, pxaDestinationSize, pxtBeginImage);
}

void pclxl_write_end_image(qx_device_pclxl *xdev) { sputc(qdev_vector_stream(xdev), pxtEndImage); }

namespace {

// A 1-bit bitmap with a palette of two colours (or a gray one of two bytes).
void write_bitmap(qx_device_pclxl *xdev, const byte *data, int data_x, int raster, int w, int h,
                  const byte *palette, uint palette_size, int space)
{
    pclxl_set_color_palette(xdev, space, palette, palette_size);
    stream *s = qdev_vector_stream(xdev);
    put_color_mapping(s, e1Bit, eIndexedPixel);
    pclxl_write_begin_image(xdev, (uint)w, (uint)h, (uint)w, (uint)h);
    pclxl_write_image_data(xdev, data, data_x, (uint)raster, (uint)w, 0, h);
    pclxl_write_end_image(xdev);
}

}  // namespace

int pclxl_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_pclxl *xdev = xdev_of(dev);
    if (!clip_to_page(dev, data, data_x, raster, id, x, y, w, h))
        return 0;
    int code = qdev_vector_update_clip_path(xdev, nullptr);
    if (code < 0)
        return code;
    // The row writers can start only at a whole byte. The clip path has been updated by now, and
    // the values passed on are the clipped ones.
    if ((data_x & 7) != 0 || h == 1 || w == 1)
        return qx_default_copy_mono(dev, data, data_x, raster, id, x, y, w, h, zero, one);
    pclxl_set_cursor(xdev, x, y);
    const qx_color_index none = qx_no_color_index;
    if (zero == none && one == none)
        return 0;
    // With zero transparent the bitmap is a plain stencil, which a character can draw in the fill
    // colour. A nonzero data_x means that the data does not start at the glyph's left edge.
    if (id != qx_no_bitmap_id && zero == none && data_x == 0) {
        if (qdev_vector_update_log_op(xdev, 0x2f0) < 0 || set_fill_index(xdev, one) < 0)
            return qx_default_copy_mono(dev, data, data_x, raster, id, x, y, w, h, zero, one);
        // A glyph that is too large is refused before output, and control goes on to the image
        // code below, which sets its own logical operation.
        if (pclxl_copy_text_char(xdev, data, raster, id, w, h) == 0)
            return 0;
    }
    const qx_color_index white = xdev->white, black = xdev->black;
    qx_color_index c0, c1;
    qm_logical_op_t lop;
    // The transparent value still needs a palette colour, and it gets one that the operation
    // leaves unseen. For a white foreground it is black with 0xee (source or destination), where
    // black changes nothing; for a black foreground it is white with 0x88 (source and
    // destination), where white changes nothing.
    if (zero == none) {
        c0 = one == white ? black : white;
        c1 = one;
        lop = one == white ? 0xee : one == black ? 0x88 : 0x1cc;
    } else if (one == none) {
        c0 = zero;
        c1 = zero == white ? black : white;
        lop = zero == white ? 0xee : zero == black ? 0x88 : 0x1cc;
    } else {
        c0 = zero;
        c1 = one;
        lop = 0xcc;
    }
    byte palette[6];
    uint size;
    int space;
    // Two gray colours need one palette byte each even on a colour device: black 0x000000 and
    // white 0xffffff give 00 ff. If either colour is not gray, both are stored as three bytes, red
    // first.
    if (dev->color_info.num_components == 1 || (pure_gray(c0) && pure_gray(c1))) {
        palette[0] = (byte)c0;
        palette[1] = (byte)c1;
        size = 2;
        space = eGray;
    } else {
        const byte p[6] = {(byte)(c0 >> 16), (byte)(c0 >> 8), (byte)c0,
                           (byte)(c1 >> 16), (byte)(c1 >> 8), (byte)c1};
        std::memcpy(palette, p, 6);
        size = 6;
        space = eRGB;
    }
    if (qdev_vector_update_log_op(xdev, lop) < 0)
        return qx_default_copy_mono(dev, data, data_x, raster, id, x, y, w, h, zero, one);
    write_bitmap(xdev, data, data_x, raster, w, h, palette, size, space);
    return 0;
}

int pclxl_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int w, int h)
{
    qx_device_pclxl *xdev = xdev_of(dev);
    if (!clip_to_page(dev, data, data_x, raster, id, x, y, w, h))
        return 0;
    int code = qdev_vector_update_clip_path(xdev, nullptr);
    if (code < 0)
        return code;
    const int depth = dev->color_info.depth;
    // Alignment depends on the depth as well as on data_x: a data_x of 3 is bit 24 at 8 bits per
    // pixel, which is a byte boundary, but bit 3 at 1 bit per pixel, which goes to the default
    // procedure.
    const int source_bit = data_x * depth;
    if (dev->color_info.num_components == 3)
        pclxl_set_color_space(xdev, eRGB);
    if ((source_bit & 7) != 0 || w == 1 || h == 1)
        return qx_default_copy_color(dev, data, data_x, raster, id, x, y, w, h);
    if (qdev_vector_update_log_op(xdev, 0xcc) < 0)
        return qx_default_copy_color(dev, data, data_x, raster, id, x, y, w, h);
    pclxl_set_cursor(xdev, x, y);
    stream *s = qdev_vector_stream(xdev);
    // The depth sent is that of one component, so 24 bits in 3 components are announced as 8-bit
    // samples.
    put_color_mapping(s, ebit_value(depth / dev->color_info.num_components), eDirectPixel);
    pclxl_write_begin_image(xdev, (uint)w, (uint)h, (uint)w, (uint)h);
    pclxl_write_image_data(xdev, data, source_bit, (uint)raster, (uint)(w * depth), 0, h);
    pclxl_write_end_image(xdev);
    return 0;
}

int pclxl_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                    qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    qx_device_pclxl *xdev = xdev_of(dev);
    if (!clip_to_page(dev, data, data_x, raster, id, x, y, w, h))
        return 0;
    if ((data_x & 7) != 0 || !qx_dc_is_pure(pdcolor) || depth > 1 || w == 1 || h == 1)
        return qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                    pcpath);
    int code = qdev_vector_update_clip_path(xdev, pcpath);
    if (code < 0)
        return code;
    // What cannot be set up here is drawn by the default procedure.
    auto fallback = [&] {
        return qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                    pcpath);
    };
    // Characters are painted in the current fill colour, so it must be set before the glyph
    // attempt.
    if (qdev_vector_update_fill_color(xdev, nullptr, pdcolor) < 0)
        return fallback();
    pclxl_set_cursor(xdev, x, y);
    if (id != qx_no_bitmap_id && data_x == 0) {
        if (qdev_vector_update_log_op(xdev, lop) < 0)
            return fallback();
        if (pclxl_copy_text_char(xdev, data, raster, id, w, h) == 0)
            return 0;
    }
    const qx_color_index c = pdcolor->colors.pure;
    // The mask is sent with its ones black and its zeros white. For white paint, 0xbb (inverted
    // source or destination) turns black samples into white and leaves the page under white ones;
    // for black paint, 0x88 keeps the page under white samples and blackens the rest.
    const qm_logical_op_t op = c == xdev->white ? 0xbb : c == xdev->black ? 0x88 : (lop | 0x1cc);
    if (qdev_vector_update_log_op(xdev, op) < 0)
        return fallback();
    static const byte palette[2] = {0xff, 0x00};
    write_bitmap(xdev, data, data_x, raster, w, h, palette, 2, eGray);
    return 0;
}

// ---------------------------------------------------------------- images

namespace {

// State of one image between the begin, data and end calls. It is allocated as raw bytes and
// cleared with memset, so no constructor runs and members must not depend on one. The buffer holds
// the rows from first_row up to, but not including, the base's y.
struct pclxl_image_enum : qdev_vector_image_enum_t {
    // These are the values after a half or quarter turn has been taken out, so they refer to the
    // turned page and both scales are positive.
    float xx, yy, tx, ty;  // image to device: a positive scaling
    // Owned by the enumerator once the begin procedure succeeds, and freed by the end procedure.
    byte *rows;
    int capacity;   // rows the buffer holds
    int first_row;  // image row of the buffer's first row
    uint row_size;  // bytes
};

int pclxl_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                           int *rows_used);
int pclxl_image_end_image(qx_image_enum_common_t *info, bool draw_last);
const qx_image_enum_procs_t pclxl_image_enum_procs = {pclxl_image_plane_data, pclxl_image_end_image,
                                                      nullptr, nullptr};

// True when the colour space's samples can be sent through a palette.
bool palette_space_ok(const qm_color_space *pcs)
{
    const int index = qm_color_space_get_index(pcs);
    // An indexed space is only as usable as its base, so the test recurses into the base; one
    // whose lookup is a procedure is refused.
    if (index == qm_color_space_index_Indexed)
        return !pcs->params.indexed.use_proc && pcs->base_space != nullptr &&
               palette_space_ok(pcs->base_space);
    if (index == qm_color_space_index_Separation || index == qm_color_space_index_Pattern ||
        index == qm_color_space_index_DeviceN || index == qm_color_space_index_DevicePixel)
        return false;
    // An ICC space passes only when it can be treated as one of the device spaces.
    if (index == qm_color_space_index_ICC)
        return qdev_vector_device_space_index(pcs) >= 0;
    return true;
}

// The palette of every pixel value of a 1, 4 or 8 bit image; false when a
// value does not map to a pure colour.
bool build_palette(qx_device_pclxl *xdev, const qm_imager_state *pis, const qm_image1_t *pim,
                   int bits, byte *palette, uint *psize)
{
    const qm_color_space *pcs = pim->ColorSpace;
    const int ncomp = qm_color_space_num_components(pcs);
    const int bpc = pim->BitsPerComponent;
    const int maxv = (1 << bpc) - 1;
    const bool mono = xdev->color_info.num_components == 1;
    uint n = 0;
    for (int v = 0; v < (1 << bits); ++v) {
        qm_client_color cc{};
        // The last component sits in the lowest bits, so the loop runs backwards while the shift
        // grows. With four 2-bit components, v = 0x1b splits into 0, 1, 2, 3.
        for (int i = ncomp - 1, shift = 0; i >= 0; --i, shift += bpc) {
            const int sample = (v >> shift) & maxv;
            // Maps sample 0 to the lower Decode value and the largest sample to the upper one: a
            // 4-bit sample of 5 with Decode 0 to 1 gives 5/15, about 0.333.
            cc.paint_values[i] = pim->Decode[2 * i] +
                                 sample * (pim->Decode[2 * i + 1] - pim->Decode[2 * i]) /
                                     (float)maxv;
        }
        qx_device_color dc;
        // A palette entry is one fixed colour, so a value that needs a halftone or fails to
        // convert rules out the palette for the whole image.
        if (pcs->type->remap_color(&cc, pcs, &dc, pis, xdev, 1) < 0 || !qx_dc_is_pure(&dc))
            return false;
        const qx_color_index c = dc.colors.pure;
        if (mono) {
            palette[n++] = (byte)c;
        } else {
            palette[n++] = (byte)(c >> 16);
            palette[n++] = (byte)(c >> 8);
            palette[n++] = (byte)c;
        }
    }
    *psize = n;
    return true;
}

// PCL XL adds the angle to the rotation already in force, so a turn is undone by writing its
// opposite.
void write_rotation(qx_device_pclxl *xdev, int angle)
{
    stream *s = qdev_vector_stream(xdev);
    px_put_sint16(s, angle);
    px_put_ac(s, pxaPageAngle, pxtSetPageRotation);
}

// Converts an image column to cursor units. Rounding is applied to the absolute edge and not to a
// width, so that edges computed from the same coordinate agree.
int image_x(const pclxl_image_enum *pie, const qx_device_pclxl *xdev, double sx)
{
    return (int)((sx * pie->xx + pie->tx + 0.5) / xdev->scale.x);
}
int image_y(const pclxl_image_enum *pie, const qx_device_pclxl *xdev, double sy)
{
    return (int)((sy * pie->yy + pie->ty + 0.5) / xdev->scale.y);
}

int write_rows(pclxl_image_enum *pie, int h)
{
    qx_device_pclxl *xdev = xdev_of(pie->dev);
    const int y0 = pie->first_row;
    const int x_0 = image_x(pie, xdev, 0), y_0 = image_y(pie, xdev, y0);
    // The size is the difference of two rounded edges. The lower edge of one strip is computed
    // exactly like the upper edge of the next, so strips meet without gaps or overlaps. With yy =
    // 0.3, ty = 0 and a scale of 1, a strip of rows 0 to 4 ends at 2 and the next begins at 2.
    const int dw = image_x(pie, xdev, pie->width) - x_0;
    const int dh = image_y(pie, xdev, y0 + h) - y_0;
    // A strip too thin to cover one unit is left out. Later strips are not shifted by this, since
    // they are placed from their own row numbers.
    if (dw <= 0 || dh <= 0 || h <= 0)
        return 0;
    pclxl_set_cursor(xdev, x_0, y_0);
    stream *s = qdev_vector_stream(xdev);
    uint row_size = pie->row_size;
    if (pie->bits_per_pixel == 24) {
        put_color_mapping(s, e8Bit, eDirectPixel);
        if (xdev->color_info.num_components == 1) {
            // Gray rows in place, one byte a pixel.
            for (int r = 0; r < h; ++r) {
                byte *row = pie->rows + (size_t)r * pie->row_size;
                for (int x = 0; x < pie->width; ++x) {
                    const byte *p = row + 3 * x;
                    // Weighted gray with rounding: 200, 100, 50 gives (6000 + 5900 + 550 + 50) /
                    // 100 = 125. Writing in place works because byte x is never ahead of the pixel
                    // being read at 3x. The colour samples are lost, so the strip can be written
                    // only once.
                    row[x] = (byte)((30 * p[0] + 59 * p[1] + 11 * p[2] + 50) / 100);
                }
            }
            // Only the bytes sent per row shrink to a third; the distance between rows in the
            // buffer stays pie->row_size. A row 100 pixels wide sends 100 bytes and steps 300.
            row_size /= 3;
            pclxl_write_begin_image(xdev, (uint)pie->width, (uint)h, (uint)dw, (uint)dh);
            pclxl_write_image_data(xdev, pie->rows, 0, pie->row_size, row_size * 8, 0, h);
            pclxl_write_end_image(xdev);
            return 0;
        }
    } else {
        put_color_mapping(s, ebit_value(pie->bits_per_pixel), eIndexedPixel);
    }
    pclxl_write_begin_image(xdev, (uint)pie->width, (uint)h, (uint)dw, (uint)dh);
    pclxl_write_image_data(xdev, pie->rows, 0, pie->row_size, row_size * 8, 0, h);
    pclxl_write_end_image(xdev);
    return 0;
}

int to_default(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pic,
               qm_image_format_t format, const qm_int_rect *prect, const qx_device_color *pdcolor,
               const qx_clip_path *pcpath, qm_memory_t *mem, qx_image_enum_common_t **pinfo)
{
    // An earlier image may have left a palette in force, and pclxl_copy_color sets a space itself
    // only on three-component devices, so a direct space is chosen before the default procedure
    // draws.
    pclxl_set_color_space(xdev_of(dev), dev->color_info.num_components == 1 ? eGray : eRGB);
    return qx_default_begin_image(dev, pis, pic, format, prect, pdcolor, pcpath, mem, pinfo);
}

}  // namespace

// Everything that can lead to the default procedure is settled before the page is turned or the
// enumerator handed out. The tests come first, then the palette and the buffers, then the colour
// and logical operation, and last the rotation.
int pclxl_begin_image(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pic,
                      qm_image_format_t format, const qm_int_rect *prect,
                      const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                      qx_image_enum_common_t **pinfo)
{
    qx_device_pclxl *xdev = xdev_of(dev);
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    auto fallback = [&] {
        return to_default(dev, pis, pic, format, prect, pdcolor, pcpath, mem, pinfo);
    };
    // SourceWidth and SourceHeight are 16-bit values.
    if (pim->Width <= 0 || pim->Height <= 0 || pim->Width > 0xffff || pim->Height > 0xffff ||
        format != 0 || pim->Interpolate ||
        (prect != nullptr && (prect->p.x != 0 || prect->p.y != 0 || prect->q.x != pim->Width ||
                              prect->q.y != pim->Height)))
        return fallback();
    const qm_color_space *pcs = pim->ColorSpace;
    int bits;
    if (pim->ImageMask) {
        if (!qx_dc_is_pure(pdcolor) || pim->CombineWithColor)
            return fallback();
        bits = 1;
    } else {
        if (pcs == nullptr || !palette_space_ok(pcs))
            return fallback();
        // Bits for a whole pixel. 24-bit pixels are sent directly without a palette, so they must
        // already be device RGB; other images need 1, 4 or 8 bits to index one. Four 2-bit
        // components make 8 and pass, four 8-bit components make 32 and do not.
        bits = pim->BitsPerComponent * qm_color_space_num_components(pcs);
        if (bits == 24 ? qdev_vector_device_space_index(pcs) != qm_color_space_index_DeviceRGB
                       : bits != 1 && bits != 4 && bits != 8)
            return fallback();
    }
    // Image space to device space.
    qm_matrix inv, mat;
    // The inverse image matrix leads from samples to user space, and the current matrix from there
    // to the device.
    if (qm_matrix_invert(&pim->ImageMatrix, &inv) < 0 ||
        qm_matrix_multiply(&inv, &pis->ctm, &mat) < 0)
        return fallback();
    // Equal signs mean an upright image or a half turn, and opposite signs a mirrored one. For
    // quarter turns it is the reverse: the two off-diagonal terms must differ in sign.
    const bool scaling = mat.xy == 0 && mat.yx == 0 && mat.xx * mat.yy > 0;
    const bool quarter = mat.xx == 0 && mat.yy == 0 && mat.xy * mat.yx < 0;
    if (!scaling && !quarter)
        return fallback();
    byte palette[768];
    uint palette_size = 0;
    if (pim->ImageMask) {
        // The painted sample value becomes black (0x00) and the other white, as the mask
        // operations chosen further down expect. With Decode starting at 0, zeros are painted.
        palette[0] = pim->Decode[0] == 0 ? 0x00 : 0xff;
        palette[1] = (byte)~palette[0];
        palette_size = 2;
    } else if (bits != 24 && !build_palette(xdev, pis, pim, bits, palette, &palette_size)) {
        return fallback();
    }
    const uint row_size = ((uint)bits * (uint)pim->Width + 7) / 8;
    // As many whole rows as the strip limit allows, but at least one and no more than the image
    // has: rows of 3000 bytes give 166.
    const int capacity = std::clamp<int>((int)(max_strip_bytes / row_size), 1, pim->Height);
    pclxl_image_enum *pie = reinterpret_cast<pclxl_image_enum *>(
        qm_alloc_bytes_immovable(mem, sizeof(pclxl_image_enum), "pclxl_begin_image"));
    byte *rows = qm_alloc_bytes(mem, row_size * (uint)capacity, "pclxl_begin_image(rows)");
    if (pie == nullptr || rows == nullptr) {
        if (pie != nullptr)
            qm_free_object(mem, pie, "pclxl_begin_image");
        if (rows != nullptr)
            qm_free_object(mem, rows, "pclxl_begin_image(rows)");
        return fallback();
    }
    // Must come before qdev_vector_begin_image, which fills in the base part; clearing afterwards
    // would wipe it.
    std::memset(static_cast<void *>(pie), 0, sizeof *pie);
    int code = qdev_vector_begin_image(xdev, pis, pic, format, prect, pdcolor, pcpath, mem,
                                       &pclxl_image_enum_procs, pie);
    if (code < 0) {
        qm_free_object(mem, rows, "pclxl_begin_image(rows)");
        qm_free_object(mem, pie, "pclxl_begin_image");
        return code;
    }
    // The logical operation of the samples.
    qm_logical_op_t lop = pis->logical_op;
    if (pim->ImageMask) {
        const qx_color_index c = pdcolor->colors.pure;
        lop = c == xdev->white ? 0xbb : c == xdev->black ? 0x88 : (lop | 0x1cc);
    } else if (!pim->CombineWithColor) {
        // Copies the low four bits of the operation over the next four, so that the result no
        // longer depends on the pattern: 0xfc (source or pattern) becomes 0xcc (source alone). The
        // higher flag bits are kept.
        lop = (lop & ~0xf0) | ((lop & 0x0f) << 4);
    }
    if ((pim->ImageMask && qdev_vector_update_fill_color(xdev, pis, pdcolor) < 0) ||
        qdev_vector_update_log_op(xdev, lop) < 0) {
        // The rows pointer is not in the enumerator yet, so the buffer is freed through the local
        // variable. The enumerator itself has been begun and is therefore ended, not just freed.
        qm_free_object(mem, rows, "pclxl_begin_image(rows)");
        qdev_vector_end_image(xdev, pie, false, qx_no_color_index);
        return fallback();
    }
    // A half or quarter turn is a page rotation for the image's time.
    float xx = mat.xx, yy = mat.yy, tx = mat.tx, ty = mat.ty;
    // The device coordinates change sign with the page: with xx = -2 and tx = 500, column 10 lies
    // at 480, and after the half turn 2 * 10 - 500 gives -480. Writing the rotation earlier would
    // have left the page turned under a default procedure.
    if (scaling && mat.xx < 0) {
        xx = -xx;
        yy = -yy;
        tx = -tx;
        ty = -ty;
        write_rotation(xdev, 180);
        xdev->image_rotation = 2;
    } else if (quarter && mat.xy > 0) {
        // Here the new x is the old y and the new y is the negated old x, which makes both scales
        // positive because xy > 0 and yx < 0.
        xx = mat.xy;
        yy = -mat.yx;
        tx = mat.ty;
        ty = -mat.tx;
        write_rotation(xdev, -90);
        xdev->image_rotation = -1;
    } else if (quarter) {
        // The opposite quarter turn: the new x is the negated old y and the new y is the old x.
        xx = -mat.xy;
        yy = mat.yx;
        tx = -mat.ty;
        ty = mat.tx;
        write_rotation(xdev, 90);
        xdev->image_rotation = 1;
    }
    pie->xx = xx;
    pie->yy = yy;
    pie->tx = tx;
    pie->ty = ty;
    pie->rows = rows;
    pie->capacity = capacity;
    pie->first_row = 0;
    pie->row_size = row_size;
    // Set once here for all strips; write_rows adds only the colour mapping that matches this
    // choice. A mask uses gray even on a colour device, since its palette has one byte per entry.
    if (bits == 24)
        pclxl_set_color_space(xdev, xdev->color_info.num_components == 1 ? eGray : eRGB);
    else
        pclxl_set_color_palette(
            xdev, xdev->color_info.num_components == 1 || pim->ImageMask ? eGray : eRGB, palette,
            palette_size);
    *pinfo = pie;
    return 0;
}

namespace {

int pclxl_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                           int *rows_used)
{
    pclxl_image_enum *pie = static_cast<pclxl_image_enum *>(info);
    const int data_bit = planes[0].data_x * pie->plane_depths[0];
    *rows_used = 0;
    // The row must hold exactly width pixels at the plane's depth and start on a byte boundary,
    // because rows are copied with memcpy.
    if ((uint)(pie->plane_depths[0] * pie->width) != pie->bits_per_row || (data_bit & 7) != 0)
        qm_return_error(qm_error_rangecheck);
    // Rows beyond the image's end are ignored, so y cannot pass the height.
    height = std::min(height, pie->height - pie->y);
    for (int i = 0; i < height; ++i) {
        // A full buffer is written only when another row arrives. With a capacity of 166, row 166
        // triggers the strip of rows 0 to 165 and becomes the first row of the next; the last
        // strip is left for the end procedure.
        if (pie->y - pie->first_row >= pie->capacity) {
            const int code = write_rows(pie, pie->y - pie->first_row);
            if (code < 0)
                return code;
            pie->first_row = pie->y;
        }
        std::memcpy(pie->rows + (size_t)(pie->y - pie->first_row) * pie->row_size,
                    planes[0].data + (size_t)i * planes[0].raster + data_bit / 8, pie->row_size);
        ++pie->y;
    }
    *rows_used = height;
    // The value 1 tells the caller that the image has all its rows; the end procedure must still
    // be called to draw those in the buffer.
    return pie->y >= pie->height ? 1 : 0;
}

int pclxl_image_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    pclxl_image_enum *pie = static_cast<pclxl_image_enum *>(info);
    qx_device_pclxl *xdev = xdev_of(pie->dev);
    int code = 0;
    if (draw_last)
        code = write_rows(pie, pie->y - pie->first_row);
    // An abandoned image undoes its rotation too: later drawing is upright.
    if (xdev->image_rotation != 0) {
        write_rotation(xdev, xdev->image_rotation == 1   ? -90
                             : xdev->image_rotation == 2 ? -180
                                                         : 90);
        xdev->image_rotation = 0;
    }
    // The buffer goes first, as its pointer and allocator are read from the enumerator that the
    // call below finishes with.
    qm_free_object(pie->memory, pie->rows, "pclxl_end_image(rows)");
    pie->rows = nullptr;
    const int ecode = qdev_vector_end_image(xdev, pie, draw_last, qx_no_color_index);
    // An error from writing the rows takes precedence over one from ending the image, and cleanup
    // has been done in either case.
    return code < 0 ? code : ecode < 0 ? ecode : 0;
}

}  // namespace
