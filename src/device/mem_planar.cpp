// Planar memory devices: installing a plane layout, drawing plane by plane
// through the chunky procedures of each plane's depth, splitting chunky
// source pixels into planes through a fixed 400-byte buffer, and merging
// the planes back into chunky pixels for reading.
#include "device/mem_planar.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "device/bitmap.h"
#include "device/device_rop.h"
#include "device/get_bits.h"
#include "device/mem_device_clip.h"
#include "device/tile_bitmap.h"

namespace {

// Room for 3200 bits, such as 100 pixels of 32 bits or 3200 of one bit. It is a multiple of four,
// as are the row lengths from row_size.
inline constexpr uint buffer_size = 400;

// Bytes in a row padded to whole 32-bit words: 10 pixels of 4 bits are 40 bits, hence two words, 8
// bytes. A negative width counts as zero, and the 64-bit product keeps wide rows from overflowing.
inline uint row_size(int width, int depth)
{
    return (uint)((((std::uint64_t)std::max(width, 0) * (std::uint64_t)depth + 31) >> 5) << 2);
}

inline qx_color_index low_mask(int depth)
{
    // Depth 64 is taken apart because shifting a 64-bit value by 64 is undefined.
    return depth >= 64 ? ~(qx_color_index)0 : ((qx_color_index)1 << depth) - 1;
}

inline qx_color_index plane_of(qx_color_index c, const qx_render_plane &pl)
{
    // The plane's field is moved down to bit 0 and cut out: 0x123456 with shift 8 and depth 8
    // gives 0x34. A shift of 64 or more yields 0 instead of an undefined shift.
    return (pl.shift >= 64 ? 0 : c >> pl.shift) & low_mask(pl.depth);
}

// The device re-described, for the life of this record, as a chunky device
// of plane p's depth over that plane's rows.
struct plane_view {
    // Borrowed: the device must outlive the view, whose destructor writes to it.
    qx_device_memory *mdev;
    // This and the three fields below hold the whole device's description until the destructor
    // puts it back.
    std::uint8_t depth;
    byte *base;
    byte **line_ptrs;
    uint raster;
    // The initialisers save the old description before the body overwrites it. The device must
    // have at least one row, since the body reads the plane's first row pointer; callers check
    // this beforehand. Views must not be nested, because a second one would count its plane from
    // the already shifted table.
    plane_view(qx_device_memory *m, int p)
        : mdev(m), depth(m->color_info.depth), base(m->base), line_ptrs(m->line_ptrs),
          raster(m->raster)
    {
        const int pd = m->planes[p].depth;
        m->color_info.depth = (std::uint8_t)pd;
        // The table holds the rows of plane 0, then those of plane 1 and so on: with height 100,
        // plane 2 starts at entry 200.
        m->line_ptrs = line_ptrs + (std::ptrdiff_t)p * std::max(m->height, 0);
        m->base = m->line_ptrs[0];
        // The row distance is taken from the rows themselves; a single row has no neighbour to
        // measure against, so the padded width stands in.
        m->raster = m->height > 1 ? (uint)(m->line_ptrs[1] - m->line_ptrs[0])
                                  : row_size(m->width, pd);
    }
    // Running at scope exit, this restores the device on early error returns as well, and before
    // the next plane's view is made.
    ~plane_view()
    {
        mdev->color_info.depth = depth;
        mdev->base = base;
        mdev->line_ptrs = line_ptrs;
        mdev->raster = raster;
    }
    // A copy would restore the device a second time, possibly while another view is in use.
    plane_view(const plane_view &) = delete;
    plane_view &operator=(const plane_view &) = delete;
};

// Whether the device has rows to draw in at all.
inline bool has_rows(const qx_device_memory *mdev)
{
    // Drawing procedures test this before opening a view, so an empty or unopened device draws
    // nothing and reports success.
    return mdev->height > 0 && mdev->width > 0 && mdev->line_ptrs != nullptr;
}

// May be null for a depth without a prototype. qdev_mem_set_planar refuses planes of such a depth,
// which is why the drawing code uses the result unchecked.
const qx_device_memory *proto_of(int depth) { return qdev_mem_device_for_bits(depth); }

// A chunky prototype's slot, or the default where the prototype leaves it empty.
auto proto_copy_mono(const qx_device_memory *p)
{
    // The default goes through other procedures of the device, so callers run it while a
    // plane_view is open.
    return p->procs.copy_mono != nullptr ? p->procs.copy_mono : qx_default_copy_mono;
}
auto proto_copy_color(const qx_device_memory *p)
{
    return p->procs.copy_color != nullptr ? p->procs.copy_color : qx_default_copy_color;
}
auto proto_tile(const qx_device_memory *p)
{
    return p->procs.strip_tile_rectangle != nullptr ? p->procs.strip_tile_rectangle
                                                    : qx_default_strip_tile_rectangle;
}

// Splits the chunky source into each plane through the fixed buffer and
// draws the pieces; get(row, pixel, plane) gives a source pixel's plane value.
template <class Get>
int copy_color_planes(qx_device *dev, const byte *data, int data_x, int raster, int x, int y, int w,
                      int h, Get get)
{
    qx_device_memory *mdev = qdev_mem(dev);
    if (data == nullptr)
        qm_return_error(qm_error_rangecheck);
    // After this the rectangle has at least one pixel, so the row length used as a divisor below
    // is not zero.
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h) || !has_rows(mdev))
        return 0;
    // The pixel readers turn the source position into an index or an unsigned bit offset, so a
    // start still negative after clipping is refused.
    if (data_x < 0)
        qm_return_error(qm_error_rangecheck);
    alignas(8) byte buf[buffer_size];
    for (int p = 0; p < mdev->num_planes; ++p) {
        const int pd = mdev->planes[p].depth;
        const qx_device_memory *proto = proto_of(pd);
        const uint row = row_size(w, pd);
        // If a full row fits, pieces are as many whole rows as the buffer holds: 100 pixels of 8
        // bits make 100-byte rows, four at a time. Otherwise a piece is part of one row: 1000 such
        // pixels go as 400, 400 and 200.
        const int piece_w = row > buffer_size ? (int)(buffer_size * 8 / (uint)pd) : w;
        const int piece_h = row > buffer_size ? 1 : (int)(buffer_size / row);
        for (int yy = 0; yy < h; yy += piece_h) {
            const int ch = std::min(piece_h, h - yy);
            for (int xx = 0; xx < w; xx += piece_w) {
                const int cw = std::min(piece_w, w - xx);
                // The last piece along a row can be narrower, so its rows are packed with their
                // own length.
                const uint brow = row_size(cw, pd);
                // Clearing removes the previous piece and gives the padding after the last pixel a
                // defined value.
                std::memset(buf, 0, sizeof buf);
                for (int r = 0; r < ch; ++r) {
                    const byte *srow = data + (std::ptrdiff_t)(yy + r) * raster;
                    byte *drow = buf + (size_t)r * brow;
                    for (int i = 0; i < cw; ++i)
                        bits_put_field(drow, (std::uint64_t)i * pd, pd,
                                       get(srow, (std::int64_t)data_x + xx + i, p));
                }
                // Opened after the split and closed at the end of this pass, so the next piece
                // again starts from the whole device's description.
                plane_view view(mdev, p);
                // One-bit planes go through copy_mono with colours 0 and 1, which reproduces the
                // bits; deeper planes go through copy_color. The buffer starts at pixel 0, as
                // data_x was used up in the split.
                const int code =
                    pd == 1 ? proto_copy_mono(proto)(dev, buf, 0, (int)brow, qx_no_bitmap_id,
                                                     x + xx, y + yy, cw, ch, 0, 1)
                            : proto_copy_color(proto)(dev, buf, 0, (int)brow, qx_no_bitmap_id,
                                                      x + xx, y + yy, cw, ch);
                // Pieces drawn before a failure stay on the device.
                if (code < 0)
                    return code;
            }
        }
    }
    return 0;
}

}  // namespace

// ------------------------------------------------------------ set-up

int qdev_mem_set_planar(qx_device_memory *mdev, int num_planes, const qx_render_plane *planes)
{
    // Validation is complete before the device is written to, so a refused layout leaves it as it
    // was.
    if (num_planes < 1 || num_planes > QX_DEVICE_MEMORY_MAX_PLANES || planes == nullptr)
        qm_return_error(qm_error_rangecheck);
    const int depth = mdev->color_info.depth;
    qx_color_index covered = 0;
    // common ends as the depth the planes share, or 0 if they differ: depths 8, 4, 8 turn it to 0
    // at the second plane, and it cannot recover because a plane depth is at least 1.
    int common = planes[0].depth, total = 0;
    for (int i = 0; i < num_planes; ++i) {
        const int pd = planes[i].depth, shift = planes[i].shift;
        // The bound on shift + pd also keeps the shift in the next statement defined.
        if (shift < 0 || pd < 1 || pd > 16 || proto_of(pd) == nullptr || shift + pd > 64)
            qm_return_error(qm_error_rangecheck);
        const qx_color_index field = low_mask(pd) << shift;
        // Two planes may not claim the same colour bit; planar_to_chunky relies on this when it
        // ORs the fields together.
        if (field & covered)
            qm_return_error(qm_error_rangecheck);
        covered |= field;
        if (pd != common)
            common = 0;
        total += pd;
    }
    if (total > depth)
        qm_return_error(qm_error_rangecheck);

    mdev->num_planes = num_planes;
    // The layout is copied, so the caller's array need not live on.
    std::copy(planes, planes + num_planes, mdev->planes);
    mdev->plane_depth = common;
    qx_device_procs &p = mdev->procs;
    p.open_device = mem_planar_open;
    const qx_device_memory *chunky = proto_of(depth);
    // Both tests on depth matter: a lone plane shallower than the colour still has to go through
    // the planar procedures.
    if (num_planes == 1 && planes[0].depth == depth && chunky != nullptr) {
        // One plane as deep as the colour: the chunky storage and procedures.
        p.fill_rectangle = chunky->procs.fill_rectangle;
        p.copy_mono = proto_copy_mono(chunky);
        p.copy_color = proto_copy_color(chunky);
        p.copy_alpha = chunky->procs.copy_alpha != nullptr ? chunky->procs.copy_alpha
                                                           : qx_default_copy_alpha;
        p.strip_tile_rectangle = proto_tile(chunky);
        p.get_bits_rectangle = chunky->procs.get_bits_rectangle;
        p.strip_copy_rop = mem_strip_copy_rop_for_depth(depth);
        return 0;
    }
    // Planes narrower than the colour, one or more: the planar procedures,
    // whose rows are never taken for chunky rows.
    p.fill_rectangle = mem_planar_fill_rectangle;
    p.copy_mono = mem_planar_copy_mono;
    // In this layout plane p is byte p of a three-byte pixel, which lets
    // mem_planar_copy_color_24to8 index the byte directly.
    const bool rgb_bytes = depth == 24 && num_planes == 3 && planes[0].depth == 8 &&
                           planes[0].shift == 16 && planes[1].depth == 8 && planes[1].shift == 8 &&
                           planes[2].depth == 8 && planes[2].shift == 0;
    bool cmyk_bits = depth == 4 && num_planes == 4;
    // Plane 0 must be the nibble's top bit and plane 3 its lowest, with shifts 3, 2, 1, 0; the
    // 4to1 reader assumes that order.
    for (int i = 0; i < num_planes && cmyk_bits; ++i)
        cmyk_bits = planes[i].depth == 1 && planes[i].shift == 3 - i;
    p.copy_color = rgb_bytes   ? mem_planar_copy_color_24to8
                   : cmyk_bits ? mem_planar_copy_color_4to1
                               : mem_planar_copy_color;
    p.copy_alpha = qx_default_copy_alpha;
    p.strip_tile_rectangle = mem_planar_strip_tile_rectangle;
    p.get_bits_rectangle = mem_planar_get_bits_rectangle;
    // The standard-depth path reads the planes back and packs them again.
    p.strip_copy_rop = mem_default_strip_copy_rop;
    return 0;
}

int mem_planar_open(qx_device *dev)
{
    qx_device_memory *mdev = qdev_mem(dev);
    // The layout has to be installed before the device is opened, because the rows depend on it.
    if (mdev->num_planes <= 0)
        qm_return_error(qm_error_rangecheck);
    return qdev_mem_open_scan_lines(mdev, dev->height);
}

// ------------------------------------------------------------ drawing

int mem_planar_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_memory *mdev = qdev_mem(dev);
    // Without rows the view's constructor would read a row pointer that does not exist.
    if (!has_rows(mdev))
        return 0;
    for (int p = 0; p < mdev->num_planes; ++p) {
        const qx_device_memory *proto = proto_of(mdev->planes[p].depth);
        plane_view view(mdev, p);
        // The prototype's fill sees a chunky device of the plane's depth and gets just that
        // plane's part of the colour: 0x123456 on planes at shifts 16, 8 and 0 fills with 0x12,
        // 0x34 and 0x56.
        const int code =
            proto->procs.fill_rectangle(dev, x, y, w, h, plane_of(color, mdev->planes[p]));
        if (code < 0)
            return code;
    }
    return 0;
}

int mem_planar_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_memory *mdev = qdev_mem(dev);
    if (!has_rows(mdev))
        return 0;
    for (int p = 0; p < mdev->num_planes; ++p) {
        const qx_render_plane &pl = mdev->planes[p];
        // Transparency holds for the whole pixel, so the marker is passed to the planes uncut;
        // plane_of would make a paintable value of it.
        const qx_color_index z = zero == qx_no_color_index ? zero : plane_of(zero, pl);
        const qx_color_index o = one == qx_no_color_index ? one : plane_of(one, pl);
        if (z == qx_no_color_index && o == qx_no_color_index)
            continue;
        const qx_device_memory *proto = proto_of(pl.depth);
        plane_view view(mdev, p);
        const int code =
            z == o ? proto->procs.fill_rectangle(dev, x, y, w, h, z)
                   : proto_copy_mono(proto)(dev, data, data_x, raster, id, x, y, w, h, z, o);
        if (code < 0)
            return code;
    }
    return 0;
}

int mem_planar_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id,
                          int x, int y, int w, int h)
{
    qx_device_memory *mdev = qdev_mem(dev);
    const int depth = mdev->color_info.depth;
    // The reader below fetches the source pixel as one field of this depth, so depths that are not
    // chunky are refused.
    if (!bits_is_chunky_depth(depth))
        qm_return_error(qm_error_rangecheck);
    return copy_color_planes(dev, data, data_x, raster, x, y, w, h,
                             [mdev, depth](const byte *row, std::int64_t px, int p) {
                                 // The whole pixel is fetched at its bit offset, pixel 3 of 32
                                 // bits at bit 96, and the plane's field is then taken from it.
                                 const qx_color_index v =
                                     bits_get_field(row, (std::uint64_t)px * depth, depth);
                                 return plane_of(v, mdev->planes[p]);
                             });
}

int mem_planar_copy_color_24to8(qx_device *dev, const byte *data, int data_x, int raster,
                                qx_bitmap_id, int x, int y, int w, int h)
{
    return copy_color_planes(
        dev, data, data_x, raster, x, y, w, h,
        [](const byte *row, std::int64_t px, int p) { return (qx_color_index)row[px * 3 + p]; });
}

int mem_planar_copy_color_4to1(qx_device *dev, const byte *data, int data_x, int raster,
                               qx_bitmap_id, int x, int y, int w, int h)
{
    return copy_color_planes(dev, data, data_x, raster, x, y, w, h,
                             [](const byte *row, std::int64_t px, int p) {
                                 // Even pixels sit in the high nibble: pixel 3 is the low nibble
                                 // of byte 1. Plane 0 then takes bit 3 and plane 3 takes bit 0.
                                 const unsigned nibble = (row[px >> 1] >> ((px & 1) ? 0 : 4)) & 15;
                                 return (qx_color_index)((nibble >> (3 - p)) & 1);
                             });
}

int mem_planar_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y,
                                    int w, int h, qx_color_index color0, qx_color_index color1,
                                    int phase_x, int phase_y)
{
    qx_device_memory *mdev = qdev_mem(dev);
    // With two transparent colours the tile holds whole device pixels and not a mask, so it goes
    // to the default undivided, before any plane view is opened.
    if (color0 == qx_no_color_index && color1 == qx_no_color_index)
        return qx_default_strip_tile_rectangle(dev, tiles, x, y, w, h, color0, color1, phase_x,
                                               phase_y);
    if (!has_rows(mdev))
        return 0;
    // Kept because the slot is replaced for each plane below. The planar copy_mono left in place
    // would divide the plane's colours among the planes again, with a view already open.
    auto *const saved_mono = dev->procs.copy_mono;
    int code = 0;
    for (int p = 0; p < mdev->num_planes && code >= 0; ++p) {
        const qx_render_plane &pl = mdev->planes[p];
        const qx_color_index c0 = color0 == qx_no_color_index ? color0 : plane_of(color0, pl);
        const qx_color_index c1 = color1 == qx_no_color_index ? color1 : plane_of(color1, pl);
        const qx_device_memory *proto = proto_of(pl.depth);
        plane_view view(mdev, p);
        // Both being transparent was dealt with above, so equal values here are a real colour and
        // the tile need not be read.
        if (c0 == c1) {
            code = proto->procs.fill_rectangle(dev, x, y, w, h, c0);
            continue;
        }
        // The default tiling draws through the device's copy_mono.
        dev->procs.copy_mono = proto_copy_mono(proto);
        code = proto_tile(proto)(dev, tiles, x, y, w, h, c0, c1, phase_x, phase_y);
        // Put back before the loop tests the code, so a failing plane does not leave a chunky
        // copy_mono in the device.
        dev->procs.copy_mono = saved_mono;
    }
    return code;
}

// ------------------------------------------------------------ reading back

int planar_to_chunky(qx_device_memory *mdev, int x, int y, int w, int h, int offset, uint draster,
                     byte *dest)
{
    // Depth and row table are those of the whole device, so this must not be called while a
    // plane_view is open.
    const int depth = mdev->color_info.depth;
    const int n = mdev->num_planes;
    // Coordinates are not clipped here: a rectangle reaching outside the device is an error,
    // unlike in the drawing procedures.
    if (n < 1 || !bits_is_chunky_depth(depth) || x < 0 || y < 0 || w < 0 || h < 0 || offset < 0 ||
        (long)x + w > mdev->width || (long)y + h > mdev->height)
        qm_return_error(qm_error_rangecheck);
    for (int p = 0; p < n; ++p)
        if (mdev->planes[p].depth > 19)
            qm_return_error(qm_error_rangecheck);
    if (w == 0 || h == 0)
        return 0;
    // Whole-byte planes can be interleaved without bit work, provided plane p sits at shift 8 * p.
    // With 24 bits and shifts 0, 8, 16 this applies; shifts 16, 8, 0 take the general loop.
    bool merge_bytes = (n == 3 || n == 4) && depth == 8 * n;
    for (int p = 0; p < n && merge_bytes; ++p)
        merge_bytes = mdev->planes[p].depth == 8 && mdev->planes[p].shift == 8 * p;
    const int rows = mdev->height;
    for (int r = 0; r < h; ++r) {
        byte *drow = dest + (std::ptrdiff_t)r * draster;
        const byte *src[QX_DEVICE_MEMORY_MAX_PLANES];
        // Row y + r of plane p, with the planes' rows following one another in the table: height
        // 100, plane 2, row 5 is entry 205.
        for (int p = 0; p < n; ++p)
            src[p] = mdev->line_ptrs[(std::ptrdiff_t)p * rows + y + r];
        if (merge_bytes) {
            byte *d = drow + (std::ptrdiff_t)offset * n;
            // The last plane has the highest shift, so counting down writes the pixel's most
            // significant byte first.
            for (int i = 0; i < w; ++i)
                for (int p = n - 1; p >= 0; --p)
                    *d++ = src[p][x + i];
            continue;
        }
        for (int i = 0; i < w; ++i) {
            // Colour bits that belong to no plane stay 0 in the result.
            qx_color_index pixel = 0;
            for (int p = 0; p < n; ++p) {
                const qx_render_plane &pl = mdev->planes[p];
                pixel |= (qx_color_index)bits_get_field(src[p], (std::uint64_t)(x + i) * pl.depth,
                                                        pl.depth)
                         << pl.shift;
            }
            bits_put_field(drow, (std::uint64_t)(offset + i) * depth, depth, pixel);
        }
    }
    return 0;
}

namespace {

// Whether the planes lie as a request for plane pointers expects them: one
// plane per component of equal depth, the first component first, each plane
// a full page after the previous one.
bool planes_in_component_order(const qx_device_memory *mdev, int y)
{
    const int n = mdev->num_planes, d = mdev->plane_depth;
    // plane_depth is 0 when the planes differ in depth, and such a layout cannot be described by
    // one raster.
    if (n != mdev->color_info.num_components || d == 0 || d * n != mdev->color_info.depth)
        return false;
    const uint prow = row_size(mdev->width, d);
    const byte *first = mdev->line_ptrs[y];
    for (int p = 0; p < n; ++p) {
        // The first component must be the most significant: three planes of 8 bits need shifts 16,
        // 8, 0.
        if (mdev->planes[p].shift != (n - 1 - p) * d)
            return false;
        // Checked on row y: with 100-byte rows and height 50, plane 2 must start exactly 10000
        // bytes after plane 0.
        if (mdev->line_ptrs[(std::ptrdiff_t)p * mdev->height + y] - first !=
            (std::ptrdiff_t)p * prow * mdev->height)
            return false;
    }
    return true;
}

}  // namespace

int mem_planar_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect,
                                  qx_get_bits_params *params, qm_int_rect **unread)
{
    qx_device_memory *mdev = qdev_mem(dev);
    const qx_get_bits_options_t options = params->options;
    // Options of 0 ask what is supported: the answer is stored in params although the call returns
    // an error.
    if (options == 0) {
        params->options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                          QX_GB_RETURN_ALL | QX_GB_ALIGN_ALL | QX_GB_OFFSET_ALL | QX_GB_RASTER_ALL;
        qm_return_error(qm_error_rangecheck);
    }
    // The corners are widened first, so their difference cannot overflow.
    const long long x = prect->p.x, y = prect->p.y;
    const long long w = (long long)prect->q.x - x, h = (long long)prect->q.y - y;
    if (w < 0 || h < 0)
        qm_return_error(qm_error_rangecheck);
    // An empty rectangle succeeds even outside the device, because the bounds are tested
    // afterwards.
    if (w == 0 || h == 0)
        return 0;
    if (x < 0 || y < 0 || prect->q.x > dev->width || prect->q.y > dev->height ||
        mdev->num_planes < 1 || mdev->line_ptrs == nullptr)
        qm_return_error(qm_error_rangecheck);
    const int depth = dev->color_info.depth;

    // Plane pointers into the rows.
    if ((options & QX_GB_RETURN_POINTER) && (options & QX_GB_PACKING_PLANAR) &&
        planes_in_component_order(mdev, (int)y)) {
        qx_get_bits_params stored{};
        stored.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_PLANAR |
                         (mdev->raster == qx_device_raster(dev, true) ? QX_GB_RASTER_STANDARD
                                                                      : QX_GB_RASTER_SPECIFIED);
        // The pointers name the start of row y in each plane; x is handed over separately.
        for (int p = 0; p < mdev->num_planes && p < QX_GB_MAX_PLANES; ++p)
            stored.data[p] = mdev->line_ptrs[(std::ptrdiff_t)p * mdev->height + y];
        // A refusal is not an error here: control goes on to the copying paths below.
        if (qx_get_bits_return_pointer(dev, (int)x, (int)h, params, &stored, mdev->line_ptrs[y]) >=
            0)
            return 0;
    }

    // One selected plane, read as a chunky device of its depth.
    if ((options & QX_GB_PACKING_PLANAR) && (options & QX_GB_SELECT_PLANES)) {
        int plane = -1, count = 0;
        // A non-null data slot marks a selected plane. Only a single selected plane is handled in
        // this branch; several go on to the general path.
        for (int i = 0; i < QX_GB_MAX_PLANES; ++i)
            if (params->data[i] != nullptr) {
                plane = i;
                ++count;
            }
        if (count == 1 && plane < mdev->num_planes) {
            // The attempt works on a copy, so that if it fails the paths below still find the
            // caller's request unchanged.
            qx_get_bits_params p = *params;
            p.options = (options & ~(QX_GB_PACKING_ALL | QX_GB_SELECT_PLANES)) |
                        QX_GB_PACKING_CHUNKY;
            std::fill(p.data, p.data + QX_GB_MAX_PLANES, nullptr);
            p.data[0] = params->data[plane];
            int code;
            {
                // The inner scope closes the view before anything else runs, since the later paths
                // need the full depth and row table.
                plane_view view(mdev, plane);
                code = mem_get_bits_rectangle(dev, prect, &p, unread);
            }
            if (code >= 0) {
                // The plane was read as chunky pixels, but for the caller it is one plane of a
                // planar answer, so the packing is renamed and the data pointer returned to the
                // slot it came from.
                params->options = (p.options & ~QX_GB_PACKING_ALL) | QX_GB_PACKING_PLANAR |
                                  QX_GB_SELECT_PLANES;
                params->data[plane] = p.data[0];
                params->x_offset = p.x_offset;
                params->raster = p.raster;
                return code;
            }
        }
    }

    // A request for offset 0 wins over a specified one, and without either the offset is 0.
    const int req_offset =
        (options & QX_GB_OFFSET_0) || !(options & QX_GB_OFFSET_SPECIFIED) ? 0 : params->x_offset;
    if (req_offset < 0)
        qm_return_error(qm_error_rangecheck);

    // Native chunky pixels copied straight into the caller's rows.
    const qx_get_bits_options_t direct = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE |
                                         QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY;
    if ((options & direct) == direct && params->data[0] != nullptr) {
        // The caller's raster counts only if neither the standard nor an arbitrary one is also
        // accepted; otherwise the standard is used.
        const bool specified = (options & QX_GB_RASTER_SPECIFIED) &&
                               !(options & (QX_GB_RASTER_STANDARD | QX_GB_RASTER_ANY));
        // The offset lengthens the row: 10 pixels at offset 2 and 24 bits are 288 bits, so 36
        // bytes.
        const uint draster = specified ? params->raster : row_size((int)w + req_offset, depth);
        const int code = planar_to_chunky(mdev, (int)x, (int)y, (int)w, (int)h, req_offset, draster,
                                          params->data[0]);
        if (code < 0)
            return code;
        params->options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                          QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD |
                          (req_offset == 0 ? QX_GB_OFFSET_0 : QX_GB_OFFSET_SPECIFIED) |
                          (specified ? QX_GB_RASTER_SPECIFIED : QX_GB_RASTER_STANDARD);
        params->x_offset = req_offset;
        params->raster = draster;
        return 0;
    }

    // Anything else: pieces of chunky pixels in a fixed buffer, converted
    // into the request one after another. Pieces along a row are placed by
    // pixel offset, so no byte count per pixel is needed.
    alignas(8) byte buf[buffer_size];
    // Measured on the full device width, which bounds any rectangle inside it, so a piece of whole
    // rows fits the buffer.
    const uint std_row = row_size(dev->width, depth);
    const bool along = std_row > buffer_size;
    // At 24 bits a device 200 wide has 600-byte rows, so pieces are 3200 / 24 = 133 pixels of one
    // row, exactly 400 bytes when padded. At width 30 a row takes 92 bytes and four rows go at
    // once.
    const int piece_w = along ? std::max(1, (int)(buffer_size * 8 / (uint)depth)) : (int)w;
    const int piece_h = along ? 1 : (int)std::max<uint>(1, buffer_size / std_row);
    qx_get_bits_params stored{};
    stored.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                     QX_GB_RASTER_STANDARD;
    byte *data[QX_GB_MAX_PLANES];
    // The caller's pointers are saved because the loop advances those in params from one band of
    // rows to the next.
    std::copy(params->data, params->data + QX_GB_MAX_PLANES, data);
    const uint req_raster = params->raster;
    qx_get_bits_options_t delivered = 0;
    uint raster = 0;
    int code = 0;
    for (long long yy = 0; yy < h && code >= 0; yy += piece_h) {
        const int ch = (int)std::min<long long>(piece_h, h - yy);
        for (long long xx = 0; xx < w; xx += piece_w) {
            const int cw = (int)std::min<long long>(piece_w, w - xx);
            const uint brow = row_size(cw, depth);
            // Pixels are packed from offset 0 of the buffer; the place within the caller's row is
            // given by x_offset below.
            code = planar_to_chunky(mdev, (int)(x + xx), (int)(y + yy), cw, ch, 0, brow, buf);
            if (code < 0)
                break;
            // Pieces after the first start inside the row, so the offset has to be a specified one
            // whatever the caller asked for. Options, offset and raster are set anew for each
            // piece because the copy reports its result in the same fields.
            params->options = xx == 0 ? options
                                      : (options & ~QX_GB_OFFSET_ALL) | QX_GB_OFFSET_SPECIFIED;
            params->x_offset = req_offset + (int)xx;
            params->raster = req_raster;
            code = qx_get_bits_copy(dev, 0, cw, ch, params, &stored, buf, brow);
            if (code < 0)
                break;
            delivered = params->options;
            raster = params->raster;
        }
        if (code < 0)
            break;
        // The last piece of a row ends where the row does: its raster is the row's.
        for (int i = 0; i < QX_GB_MAX_PLANES; ++i) {
            // Null slots stay null, since they mark planes that were not requested; the others
            // move down by the rows just written.
            if (data[i] != nullptr)
                params->data[i] += (std::ptrdiff_t)raster * ch;
        }
    }
    // The original pointers go back on success and on failure alike.
    std::copy(data, data + QX_GB_MAX_PLANES, params->data);
    if (code < 0) {
        // After a failure the request's own options are restored, not those of the piece that
        // failed.
        params->options = options;
        return code;
    }
    // The last piece may have reported an offset in mid-row, so the offset given back is the one
    // for the whole rectangle.
    params->options = (delivered & ~QX_GB_OFFSET_ALL) |
                      (req_offset == 0 ? QX_GB_OFFSET_0 : QX_GB_OFFSET_SPECIFIED);
    params->x_offset = req_offset;
    params->raster = raster;
    return 0;
}
