// pxlmono and pxlcolor: PCL XL vector printers. Pages are written as PCL XL
// without rasterising: paths, rectangles and clips through the vector device
// base, gray or RGB colours, ROP3 and transparency modes, line attributes,
// path points batched into one path operator, raster data as compressed PCL
// XL images, and glyph bitmaps as characters of a bitmap font downloaded once
// per job. The page unit is one device pixel, origin top left.
#include "printers/pclxl/dev_pclxl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_space.h"
#include "color/icc_profile.h"
#include "device/dcolor.h"
#include "device/device_output_file.h"
#include "device/imager_head.h"
#include "gfx/clip_path.h"
#include "gfx/gstate_parts.h"
#include "printers/pclxl/pcl_compress.h"
#include "printers/pclxl/pclxl_write.h"
#include "stream/filter_rl.h"

namespace {

// The largest magnitude sent as a sint16 coordinate. It is the same for both signs, so an
// out-of-range negative coordinate is mapped to -32767 and -32768 is not used.
constexpr int max_coord = 32767;
constexpr uint max_image_strip = 500000;

// The casts are unchecked, so the procedures below may only be installed in a device whose record
// really is a qx_device_pclxl, as make_pclxl_device builds it.
qx_device_pclxl *xdev_of(qx_device *dev) { return static_cast<qx_device_pclxl *>(dev); }
qx_device_pclxl *xdev_of(qx_device_vector *vdev) { return static_cast<qx_device_pclxl *>(vdev); }

int round_coord(double v) { return (int)(v + 0.5); }

}  // namespace

// ---------------------------------------------------------------- page state

void pclxl_page_init(qx_device_pclxl *xdev)
{
    // Runs when the device opens and after each page is output. The page number, the media
    // parameters and the character cache are left alone, because they last longer than one page.
    qdev_vector_reset(xdev);
    xdev->in_page = false;
    xdev->written_fill_rule = xdev->written_clip_rule = 0;
    xdev->written_color_space = 0;
    xdev->palette_size = 0;
    xdev->font_selected = false;
    xdev->image_rotation = 0;
    xdev->page_scaled = false;
    xdev->page_scale_x = xdev->page_scale_y = 1.0;
    // False means no null brush or pen has been sent yet, so the first unpainted fill or stroke of
    // a page writes it even if the page before ended with one in force.
    xdev->pen_is_null = xdev->brush_is_null = false;
    xdev->points.kind = pclxl_points_none;
    xdev->points.count = 0;
}

// The printer moves its origin by x, y from where it now is, not to an absolute place. That is why
// pclxl_flush_points can take a move back by sending the negated offsets.
void pclxl_set_page_origin(stream *s, int x, int y)
{
    px_put_sint16_xy(s, x, y);
    px_put_ac(s, pxaPageOrigin, pxtSetPageOrigin);
}

// Does nothing unless page_scaled is already set: the code that finds a coordinate out of range
// sets the flag first, so ordinary points cost no scale operator. Neither factor may be zero,
// since pclxl_unset_page_scale divides by both.
void pclxl_set_page_scale(qx_device_pclxl *xdev, double x, double y)
{
    if (!xdev->page_scaled)
        return;
    xdev->page_scale_x = x;
    xdev->page_scale_y = y;
    stream *s = qdev_vector_stream(xdev);
    px_put_real32_xy(s, x, y);
    px_put_ac(s, pxaPageScale, pxtSetPageScale);
}

// Scales multiply in the printer, so sending the reciprocal brings the unit back to one device
// pixel: a scale of 2.0 is followed by one of 0.5. Without a scale in force nothing is written.
void pclxl_unset_page_scale(qx_device_pclxl *xdev)
{
    if (!xdev->page_scaled)
        return;
    stream *s = qdev_vector_stream(xdev);
    px_put_real32_xy(s, 1.0 / xdev->page_scale_x, 1.0 / xdev->page_scale_y);
    px_put_ac(s, pxaPageScale, pxtSetPageScale);
    xdev->page_scaled = false;
    xdev->page_scale_x = xdev->page_scale_y = 1.0;
}

int pclxl_set_cursor(qx_device_pclxl *xdev, int x, int y)
{
    double sx = 1.0, sy = 1.0;
    // The coordinate is clamped and the excess goes into the scale. For x = 65534, sx becomes 2.0
    // and x becomes 32767, which the scaled page reads as 65534 again. Each axis is scaled on its
    // own, so y keeps its exact value if it fits.
    if (std::abs(x) > max_coord) {
        sx = std::abs(x) / (double)max_coord;
        x = x < 0 ? -max_coord : max_coord;
        xdev->page_scaled = true;
    }
    if (std::abs(y) > max_coord) {
        sy = std::abs(y) / (double)max_coord;
        y = y < 0 ? -max_coord : max_coord;
        xdev->page_scaled = true;
    }
    pclxl_set_page_scale(xdev, sx, sy);
    stream *s = qdev_vector_stream(xdev);
    px_put_sint16_xy(s, x, y);
    px_put_ac(s, pxaPoint, pxtSetCursor);
    // The scale must go at once, because whatever is written next gives its coordinates in plain
    // device pixels.
    pclxl_unset_page_scale(xdev);
    return 0;
}

void pclxl_set_color_space(qx_device_pclxl *xdev, int space)
{
    if (xdev->written_color_space == space)
        return;
    stream *s = qdev_vector_stream(xdev);
    px_put_ub(s, (byte)space);
    px_put_ac(s, pxaColorSpace, pxtSetColorSpace);
    xdev->written_color_space = space;
    // Zero makes the next pclxl_set_color_palette send its palette even if the bytes equal the
    // ones still held in xdev->palette.
    xdev->palette_size = 0;
}

void pclxl_set_color_palette(qx_device_pclxl *xdev, int space, const byte *palette, uint size)
{
    // The sizes are compared before the bytes, so memcmp runs only when size equals the stored
    // size and cannot read past the stored copy.
    if (xdev->written_color_space == space && xdev->palette_size == size &&
        std::memcmp(xdev->palette, palette, size) == 0)
        return;
    stream *s = qdev_vector_stream(xdev);
    px_put_ub(s, (byte)space);
    px_put_a(s, pxaColorSpace);
    px_put_ub(s, e8Bit);
    px_put_a(s, pxaPaletteDepth);
    sputc(s, pxt_ubyte_array);
    px_put_u(s, size);
    px_put_bytes(s, palette, size);
    px_put_ac(s, pxaPaletteData, pxtSetColorSpace);
    xdev->written_color_space = space;
    xdev->palette_size = std::min<uint>(size, sizeof xdev->palette);
    std::memcpy(xdev->palette, palette, xdev->palette_size);
}

namespace {

// The saved fill or stroke colour of the base becomes the null colour.
void save_null_color(qx_hld_saved_color *sc)
{
    // Keeps the base's record in step with the null brush or pen now in force, so that a later
    // real colour is not taken for one the printer already has.
    qx_device_color null_color;
    color_set_null(&null_color);
    qx_hld_save_color(nullptr, &null_color, sc);
}

// For c = 0xRRGGBB this compares RRGG with GGBB, which are equal only if red equals green and
// green equals blue. 0x808080 gives 0x8080 on both sides; 0x808081 gives 0x8080 and 0x8081.
bool gray_rgb(qx_color_index c) { return (c >> 8) == (c & 0xffff); }

// Serves both paints: op selects brush or pen, and with it the flag that records a null paint. The
// attribute is written first and the operator last, as PCL XL operators take the attributes that
// precede them.
int pclxl_set_color(qx_device_pclxl *xdev, const qx_device_color *pdc, byte null_source, byte op)
{
    const bool fill = op == pxtSetBrushSource;
    bool &is_null = fill ? xdev->brush_is_null : xdev->pen_is_null;
    if (qx_dc_is_pure(pdc)) {
        const qx_color_index c = pdc->colors.pure;
        is_null = false;
        // Grays on the colour device also go out as one GrayLevel byte instead of three RGB bytes.
        // The low byte is the level in either case, as all three components are equal there.
        if (xdev->color_info.num_components == 1 || gray_rgb(c)) {
            pclxl_set_color_space(xdev, eGray);
            stream *s = qdev_vector_stream(xdev);
            px_put_uba(s, (byte)(c & 0xff), pxaGrayLevel);
        } else {
            pclxl_set_color_space(xdev, eRGB);
            stream *s = qdev_vector_stream(xdev);
            // An array operand is its tag, then the length as a tagged number, here 3, then the
            // raw bytes in the order red, green, blue.
            const byte rgb[] = {pxt_ubyte_array, pxt_ubyte,      3,
                                (byte)(c >> 16), (byte)(c >> 8), (byte)c};
            px_put_bytes(s, rgb, sizeof rgb);
            px_put_a(s, pxaRGBColor);
        }
        sputc(qdev_vector_stream(xdev), op);
        return 0;
    }
    if (pdc->type == qx_dc_type_null || !color_is_set(pdc)) {
        // A null paint already in force is not repeated. A pure colour clears the flag above, so
        // the next null paint after it is written again.
        if (is_null)
            return 0;
        is_null = true;
        stream *s = qdev_vector_stream(xdev);
        px_put_ub(s, 0);
        px_put_ac(s, null_source, op);
        return 0;
    }
    // Halftones, patterns and the like are drawn by the default procedures.
    qm_return_error(qm_error_rangecheck);
}

// NullBrush or NullPen for a path that is not filled or not stroked, and the
// fill rule of a filled one.
void pclxl_set_paints(qx_device_pclxl *xdev, qx_path_type_t type)
{
    stream *s = qdev_vector_stream(xdev);
    if (!(type & qx_path_type_fill)) {
        // The painting operators use whatever brush is in force, so a path that is only stroked
        // needs the brush switched off. The flag keeps a run of such paths from sending NullBrush
        // each time.
        if (!xdev->brush_is_null) {
            xdev->brush_is_null = true;
            px_put_ub(s, 0);
            px_put_ac(s, pxaNullBrush, pxtSetBrushSource);
        }
        save_null_color(&xdev->saved_fill_color);
        const int rule = (int)(type & qx_path_type_even_odd);
        if (rule != xdev->written_fill_rule) {
            px_put_ub(s, rule ? eEvenOdd : eNonZeroWinding);
            px_put_ac(s, pxaFillMode, pxtSetFillMode);
            xdev->written_fill_rule = rule;
        }
    }
    if (!(type & qx_path_type_stroke)) {
        if (!xdev->pen_is_null) {
            xdev->pen_is_null = true;
            px_put_ub(s, 0);
            px_put_ac(s, pxaNullPen, pxtSetPenSource);
        }
        save_null_color(&xdev->saved_stroke_color);
    }
}

// ---------------------------------------------------------------- point batch

// Writes the points as byte deltas when they all fit (op_rel) or else as
// absolute sint16 points (op_abs).
void write_points(stream *s, const int (*pts)[2], const int *bases, int count, byte op_rel,
                  byte op_abs, int per_base)
{
    // Deltas: each group of per_base points is relative to its base.
    bool ubyte = true, sbyte = true;
    // Both ranges are tested over all the deltas, as one data type covers the whole list. Deltas
    // 200 and 100 fit ubyte, -5 and 100 fit sbyte, but 200 and -5 together fit neither and force
    // the absolute form.
    for (int i = 0; i < count; ++i) {
        const int b = i / per_base;
        const int dx = pts[i][0] - bases[2 * b], dy = pts[i][1] - bases[2 * b + 1];
        for (int d : {dx, dy}) {
            if (d < 0 || d > 255)
                ubyte = false;
            if (d < -128 || d > 127)
                sbyte = false;
        }
    }
    if (ubyte || sbyte) {
        // Deltas that fit both types go out as ubyte. The data length counts two bytes a point
        // here and four in the sint16 form, and must match exactly, since the printer reads that
        // many bytes as data before the next tag.
        px_put_np(s, count, ubyte ? eUByte : eSByte);
        sputc(s, op_rel);
        px_put_data_length(s, (uint)(2 * count));
        for (int i = 0; i < count; ++i) {
            const int b = i / per_base;
            // The cast keeps the low eight bits, so a negative delta comes out in two's
            // complement: -5 is written as 0xfb.
            sputc(s, (byte)(pts[i][0] - bases[2 * b]));
            sputc(s, (byte)(pts[i][1] - bases[2 * b + 1]));
        }
    } else {
        px_put_np(s, count, eSInt16);
        sputc(s, op_abs);
        px_put_data_length(s, (uint)(4 * count));
        for (int i = 0; i < count; ++i) {
            px_put_s(s, pts[i][0]);
            px_put_s(s, pts[i][1]);
        }
    }
}

}  // namespace

int pclxl_flush_points(qx_device_pclxl *xdev)
{
    pclxl_point_batch &pb = xdev->points;
    const int count = pb.count;
    if (count == 0)
        return 0;
    stream *s = qdev_vector_stream(xdev);
    int cx = 0, cy = 0, changes = 0;
    // Looks for points beyond the sint16 range and, in the same pass, for a temporary origin. cx,
    // cy end up as the last in-range point, or stay 0, 0 if no in-range point lies off the origin;
    // changes is nonzero only if there is an origin to move to.
    for (int i = 0; i < count; ++i) {
        const int x = pb.pts[i][0], y = pb.pts[i][1];
        if (std::abs(x) > max_coord || std::abs(y) > max_coord) {
            xdev->page_scaled = true;
        } else if (x != cx || y != cy) {
            cx = x;
            cy = y;
            ++changes;
        }
    }
    if (xdev->page_scaled) {
        if (changes != 0)
            pclxl_set_page_origin(s, cx, cy);
        double sx = 1.0, sy = 1.0;
        // The factors start at 1.0, so points are only ever shrunk. With points (100, 100) and
        // (40000, 200) the origin becomes (100, 100), the largest offsets are 39900 and 100, sx is
        // about 1.218 and sy stays 1.0.
        for (int i = 0; i < count; ++i) {
            sx = std::max(sx, std::abs(pb.pts[i][0] - cx) / (double)max_coord);
            sy = std::max(sy, std::abs(pb.pts[i][1] - cy) / (double)max_coord);
        }
        auto scaled = [](int v, int c, double f) { return (int)((v - c) / f + 0.5); };
        // Rewrites the batch in place as offsets from the temporary origin in scaled units. In the
        // example above, x = 40000 becomes 32767 and y = 200 becomes 100.
        for (int i = 0; i < count; ++i) {
            pb.pts[i][0] = scaled(pb.pts[i][0], cx, sx);
            pb.pts[i][1] = scaled(pb.pts[i][1], cy, sy);
        }
        // The start point is the base of the first delta, so it has to be in the same units as the
        // points.
        pb.start_x = scaled(pb.start_x, cx, sx);
        pb.start_y = scaled(pb.start_y, cy, sy);
        pclxl_set_page_scale(xdev, sx, sy);
    } else {
        // No origin was moved on this way through, so the test at the end must not move one back.
        changes = 0;
    }
    if (pb.kind == pclxl_points_lines) {
        // A point list carries a count, a data type and a data length besides its points, which
        // does not pay for one or two lines; these are written as separate end points.
        if (count <= 2) {
            for (int i = 0; i < count; ++i) {
                px_put_sint16_xy(s, pb.pts[i][0], pb.pts[i][1]);
                px_put_ac(s, pxaEndPoint, pxtLinePath);
            }
        } else {
            // Each point relative to the one before it.
            int bases[2 * pclxl_max_points];
            // The bases are taken after any scaling above, so deltas are differences of the very
            // numbers the printer adds up and rounding does not accumulate along the path.
            bases[0] = pb.start_x;
            bases[1] = pb.start_y;
            for (int i = 1; i < count; ++i) {
                bases[2 * i] = pb.pts[i - 1][0];
                bases[2 * i + 1] = pb.pts[i - 1][1];
            }
            write_points(s, pb.pts, bases, count, pxtLineRelPath, pxtLinePath, 1);
        }
    } else {
        // Each curve's three points relative to the curve's start.
        int bases[2 * pclxl_max_points];
        bases[0] = pb.start_x;
        bases[1] = pb.start_y;
        // Curve c starts where the one before it ended, at point 3c - 1: the second curve (c = 1)
        // has pts[2] as its base. The batch holds whole curves only, so count is a multiple of 3.
        for (int c = 1; c < count / 3; ++c) {
            bases[2 * c] = pb.pts[3 * c - 1][0];
            bases[2 * c + 1] = pb.pts[3 * c - 1][1];
        }
        write_points(s, pb.pts, bases, count, pxtBezierRelPath, pxtBezierPath, 3);
    }
    // Undone in the reverse order of setting: the origin was moved in unscaled units, so the scale
    // has to be gone before the move is taken back.
    pclxl_unset_page_scale(xdev);
    if (changes != 0)
        pclxl_set_page_origin(s, -cx, -cy);
    // The points may have been rescaled in place, so the batch must be emptied here and not
    // written a second time.
    pb.count = 0;
    pb.kind = pclxl_points_none;
    return 0;
}

namespace {

// ---------------------------------------------------------------- vector procedures

int pclxl_beginpage(qx_device_vector *vdev)
{
    qx_device_pclxl *xdev = xdev_of(vdev);
    // The page is begun before anything is written to it.
    vdev->in_page = true;
    stream *s = qdev_vector_stream(vdev);
    ++xdev->page_number;
    px_write_page_header(s);
    byte source = eAutoSelect;
    // The record starts out zeroed and 0 counts as a valid position, so only MediaPosition_set
    // tells a requested tray 0 from no request. A negative value leaves the choice to the printer.
    if (xdev->MediaPosition_set && xdev->MediaPosition >= 0)
        source = (byte)xdev->MediaPosition;
    px_write_select_media(s, xdev, nullptr, &source, xdev->page_number, xdev->Duplex, xdev->Tumble);
    sputc(s, pxtBeginPage);
    return 0;
}

int pclxl_setlinewidth(qx_device_vector *vdev, double width)
{
    stream *s = qdev_vector_stream(vdev);
    // Rounds to whole pixels: 2.6 gives 3 and 0.3 gives 0, the thinnest line. The test below keeps
    // a negative number away from the conversion to unsigned, which is undefined for it.
    const double w = width + 0.5;
    px_put_us(s, w <= 0 ? 0 : (uint)w & 0xffff);
    px_put_ac(s, pxaPenWidth, pxtSetPenWidth);
    return 0;
}

int pclxl_setlinecap(qx_device_vector *vdev, int cap)
{
    stream *s = qdev_vector_stream(vdev);
    // The cap numbers of the imaging model and of PCL XL agree (0 butt, 1 round, 2 square), so no
    // table is needed.
    px_put_ub(s, (byte)cap);
    px_put_ac(s, pxaLineCapStyle, pxtSetLineCap);
    return 0;
}

int pclxl_setlinejoin(qx_device_vector *vdev, int join)
{
    // A bad value is reported but is not an error: the printer keeps its former join and the page
    // goes on.
    if (join < 0 || join > 3) {
        emprintf_program_ident(vdev->memory, qm_program_name(), qm_revision_number());
        errprintf(vdev->memory, "Ignoring invalid linejoin enumerator %d\n", join);
        return 0;
    }
    stream *s = qdev_vector_stream(vdev);
    px_put_ub(s, (byte)join);
    px_put_ac(s, pxaLineJoinStyle, pxtSetLineJoin);
    return 0;
}

int pclxl_setmiterlimit(qx_device_vector *vdev, double limit)
{
    stream *s = qdev_vector_stream(vdev);
    // The limit is sent as a whole number of at least 1: 10.0 gives 10, 1.414 gives 1, and 0.2
    // rounds to 0 and is raised to 1.
    int v = (int)(limit + 0.5);
    if (v <= 0)
        v = 1;
    px_put_u(s, (uint)v);
    px_put_ac(s, pxaMiterLength, pxtSetMiterLimit);
    return 0;
}

// Drops the fraction, so 2.9 becomes 2, and turns negative lengths into 0 before the conversion to
// unsigned.
uint dash_value(double v) { return v <= 0 ? 0 : (uint)v & 0xffff; }

int pclxl_setdash(qx_device_vector *vdev, const float *pattern, uint count, double offset)
{
    // The array length goes out as one byte, so a longer pattern is refused before anything is
    // written.
    if (count > 255)
        qm_return_error(qm_error_limitcheck);
    stream *s = qdev_vector_stream(vdev);
    if (count == 0) {
        px_put_ub(s, 0);
        px_put_ac(s, pxaSolidLine, pxtSetLineDash);
        return 0;
    }
    sputc(s, pxt_uint16_array);
    px_put_ub(s, (byte)count);
    for (uint i = 0; i < count; ++i)
        px_put_s(s, (int)dash_value(pattern[i]));
    px_put_a(s, pxaLineDashStyle);
    if (offset != 0) {
        px_put_us(s, dash_value(offset));
        px_put_a(s, pxaDashOffset);
    }
    sputc(s, pxtSetLineDash);
    return 0;
}

int pclxl_setlogop(qx_device_vector *vdev, qm_logical_op_t lop, qm_logical_op_t diff)
{
    // Only the parts of lop whose bits are set in diff are written. If diff is 0x100, just the
    // source transparency mode is sent; the paint mode and the ROP3 code in the low eight bits
    // stay as the printer has them.
    stream *s = qdev_vector_stream(vdev);
    if (diff & 0x100) {
        px_put_ub(s, (lop & 0x100) ? eTransparent : eOpaque);
        px_put_ac(s, pxaTxMode, pxtSetSourceTxMode);
    }
    if (diff & 0x200) {
        px_put_ub(s, (lop & 0x200) ? eTransparent : eOpaque);
        px_put_ac(s, pxaTxMode, pxtSetPaintTxMode);
    }
    if (diff & 0xff) {
        px_put_ub(s, (byte)(lop & 0xff));
        px_put_ac(s, pxaROP3, pxtSetROP);
    }
    return 0;
}

int pclxl_setfillcolor(qx_device_vector *vdev, const qm_imager_state *, const qx_device_color *pdc)
{
    return pclxl_set_color(xdev_of(vdev), pdc, pxaNullBrush, pxtSetBrushSource);
}

int pclxl_setstrokecolor(qx_device_vector *vdev, const qm_imager_state *,
                         const qx_device_color *pdc)
{
    return pclxl_set_color(xdev_of(vdev), pdc, pxaNullPen, pxtSetPenSource);
}

int pclxl_dorect(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1,
                 qx_path_type_t type)
{
    // Only 0 .. 65535 pixels fit the uint16 box; the base writes others as a path.
    for (fixed v : {x0, y0, x1, y1})
        if ((ufixed)v > 0xffffffu)
            qm_return_error(qm_error_rangecheck);
    // The unsigned comparison above catches negative values too, as they turn into very large
    // ones. It comes before any output, so a refused rectangle leaves the stream untouched for the
    // path that replaces it.
    qx_device_pclxl *xdev = xdev_of(vdev);
    stream *s = qdev_vector_stream(vdev);
    if (type & (qx_path_type_fill | qx_path_type_stroke)) {
        pclxl_set_paints(xdev, type);
        px_put_usq_fixed(s, x0, y0, x1, y1);
        px_put_ac(s, pxaBoundingBox, pxtRectangle);
    }
    // Tested apart from painting, so a rectangle that is both painted and clipped to is written
    // twice, first as a drawing and then as the new clip.
    if (type & qx_path_type_clip) {
        px_put_usq_fixed(s, x0, y0, x1, y1);
        px_put_a(s, pxaBoundingBox);
        px_put_ub(s, eInterior);
        px_put_ac(s, pxaClipRegion, pxtSetClipRectangle);
    }
    return 0;
}

int pclxl_beginpath(qx_device_vector *vdev, qx_path_type_t)
{
    qx_device_pclxl *xdev = xdev_of(vdev);
    sputc(qdev_vector_stream(vdev), pxtNewPath);
    xdev->points.count = 0;
    xdev->points.kind = pclxl_points_none;
    return 0;
}

int pclxl_moveto(qx_device_vector *vdev, double, double, double x, double y, qx_path_type_t)
{
    qx_device_pclxl *xdev = xdev_of(vdev);
    // Pending lines or curves belong to the subpath before this one and must reach the printer
    // before SetCursor moves the current point.
    int code = pclxl_flush_points(xdev);
    if (code < 0)
        return code;
    xdev->points.start_x = round_coord(x);
    xdev->points.start_y = round_coord(y);
    return pclxl_set_cursor(xdev, xdev->points.start_x, xdev->points.start_y);
}

// x0, y0 is the current point, where the printer's cursor already is. It is kept as the base of
// the first deltas and is not itself written.
void start_batch(qx_device_pclxl *xdev, double x0, double y0, int kind)
{
    xdev->points.start_x = round_coord(x0);
    xdev->points.start_y = round_coord(y0);
    xdev->points.kind = kind;
}

// Does not check for room; pclxl_lineto and pclxl_curveto flush beforehand if the batch is full.
void add_point(pclxl_point_batch &pb, double x, double y)
{
    pb.pts[pb.count][0] = round_coord(x);
    pb.pts[pb.count][1] = round_coord(y);
    ++pb.count;
}

int pclxl_lineto(qx_device_vector *vdev, double x0, double y0, double x, double y, qx_path_type_t)
{
    qx_device_pclxl *xdev = xdev_of(vdev);
    pclxl_point_batch &pb = xdev->points;
    // A batch holds one kind of segment, as it becomes a single operator. A line after curves, or
    // the 41st line in a row, first writes out what is waiting and then starts again from x0, y0.
    if (pb.kind != pclxl_points_lines || pb.count >= pclxl_max_points) {
        const int code = pclxl_flush_points(xdev);
        if (code < 0)
            return code;
        start_batch(xdev, x0, y0, pclxl_points_lines);
    }
    add_point(pb, x, y);
    return 0;
}

int pclxl_curveto(qx_device_vector *vdev, double x0, double y0, double x1, double y1, double x2,
                  double y2, double x3, double y3, qx_path_type_t)
{
    qx_device_pclxl *xdev = xdev_of(vdev);
    pclxl_point_batch &pb = xdev->points;
    // Three free places are needed, so that a curve is never split between batches. With 40 places
    // a batch takes 13 curves, 39 points; the 14th finds count at 39, above 37, and flushes.
    if (pb.kind != pclxl_points_curves || pb.count > pclxl_max_points - 3) {
        const int code = pclxl_flush_points(xdev);
        if (code < 0)
            return code;
        start_batch(xdev, x0, y0, pclxl_points_curves);
    }
    add_point(pb, x1, y1);
    add_point(pb, x2, y2);
    add_point(pb, x3, y3);
    return 0;
}

int pclxl_closepath(qx_device_vector *vdev, double, double, double x_start, double y_start,
                    qx_path_type_t)
{
    qx_device_pclxl *xdev = xdev_of(vdev);
    // CloseSubPath joins the current point to the start of the subpath, so the waiting segments
    // have to be in the stream before it.
    const int code = pclxl_flush_points(xdev);
    if (code < 0)
        return code;
    sputc(qdev_vector_stream(vdev), pxtCloseSubPath);
    xdev->points.start_x = round_coord(x_start);
    xdev->points.start_y = round_coord(y_start);
    return 0;
}

int pclxl_endpath(qx_device_vector *vdev, qx_path_type_t type)
{
    qx_device_pclxl *xdev = xdev_of(vdev);
    const int code = pclxl_flush_points(xdev);
    if (code < 0)
        return code;
    stream *s = qdev_vector_stream(vdev);
    const int rule = (int)(type & qx_path_type_even_odd);
    if (type & (qx_path_type_fill | qx_path_type_stroke)) {
        // The fill mode must reach the printer before PaintPath. It is sent only on a change, so
        // successive paths with the same rule cost nothing.
        if (rule != xdev->written_fill_rule) {
            px_put_ub(s, rule ? eEvenOdd : eNonZeroWinding);
            px_put_ac(s, pxaFillMode, pxtSetFillMode);
            xdev->written_fill_rule = rule;
        }
        pclxl_set_paints(xdev, type);
        sputc(s, pxtPaintPath);
    }
    if (type & qx_path_type_clip) {
        // Fill and clip modes are separate settings in the printer and are remembered separately.
        // Clipping with even-odd leaves the rule of the next fill alone.
        if (rule != xdev->written_clip_rule) {
            px_put_ub(s, rule ? eEvenOdd : eNonZeroWinding);
            px_put_ac(s, pxaClipMode, pxtSetClipMode);
            xdev->written_clip_rule = rule;
        }
        px_put_ub(s, eInterior);
        px_put_ac(s, pxaClipRegion, pxtSetClipReplace);
    }
    return 0;
}

}  // namespace

// Installed in the device by pclxl_open_device. The designators must keep the order in which
// qx_vector_procs declares its members, or the table does not compile.
constexpr qx_vector_procs pclxl_vector_procs = {
    .beginpage = pclxl_beginpage,
    .setlinewidth = pclxl_setlinewidth,
    .setlinecap = pclxl_setlinecap,
    .setlinejoin = pclxl_setlinejoin,
    .setmiterlimit = pclxl_setmiterlimit,
    .setdash = pclxl_setdash,
    .setlogop = pclxl_setlogop,
    .setfillcolor = pclxl_setfillcolor,
    .setstrokecolor = pclxl_setstrokecolor,
    .dorect = pclxl_dorect,
    .beginpath = pclxl_beginpath,
    .moveto = pclxl_moveto,
    .lineto = pclxl_lineto,
    .curveto = pclxl_curveto,
    .closepath = pclxl_closepath,
    .endpath = pclxl_endpath,
};

namespace {

// ---------------------------------------------------------------- device procedures

void char_cache_empty(pclxl_char_cache &cc)
{
    std::memset(cc.table, 0, sizeof cc.table);
    std::memset(cc.entries, 0, sizeof cc.entries);
    // Numbering starts at 2 because 0 and 1 in the hash table mean an empty and a deleted slot and
    // so cannot name an entry.
    cc.next_in = cc.next_out = 2;
    cc.count = 0;
    cc.used = 0;
}

int pclxl_open_device(qx_device *dev)
{
    qx_device_pclxl *xdev = xdev_of(dev);
    xdev->v_memory = dev->memory;
    xdev->vec_procs = &pclxl_vector_procs;
    qdev_vector_init(xdev);
    // The procedure table and memory are in place before the base opens its file. If that fails,
    // the return comes before the header, which needs the stream.
    int code = qdev_vector_open_file_options(xdev, 512, VECTOR_OPEN_FILE_SEQUENTIAL);
    if (code < 0)
        return code;
    pclxl_page_init(xdev);
    px_write_file_header(xdev->strm, dev);
    // Emptied here and not in pclxl_page_init, as characters downloaded for one page can be used
    // again on later pages of the job.
    char_cache_empty(xdev->chars);
    return 0;
}

int pclxl_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_pclxl *xdev = xdev_of(dev);
    stream *s = qdev_vector_stream(xdev);  // an empty page is a blank page
    px_put_usa(s, (uint)num_copies & 0xffff, pxaPageCopies);
    sputc(s, pxtEndPage);
    // Pushes the page through the stream buffer, and fflush below through the stdio buffer. Only
    // then can a full disk or a broken pipe show up in the status tests.
    sflush(s);
    const bool failed =
        xdev->strm == nullptr || s->end_status == ERRC ||
        (xdev->file != nullptr && (std::fflush(xdev->file) != 0 || std::ferror(xdev->file)));
    // Reset before the failure is returned, so the device does not stay in the middle of a page
    // whose EndPage has already been written.
    pclxl_page_init(xdev);
    if (failed)
        qm_return_error(qm_error_ioerror);
    qx_output_file_page_done(xdev->file);
    return qx_finish_output_page(dev, num_copies, flush);
}

int pclxl_close_device(qx_device *dev)
{
    qx_device_pclxl *xdev = xdev_of(dev);
    // The trailer below goes straight to the file, past the stream buffer. Buffered page data must
    // be written out first, or it would land behind the trailer.
    if (xdev->strm != nullptr)
        sflush(xdev->strm);
    if (xdev->file != nullptr) {
        // A page still open at close gets its EndPage here, so that the trailer does not fall
        // inside a page.
        if (xdev->in_page)
            std::fputc(pxtEndPage, xdev->file);
        px_write_file_trailer(xdev->file);
    }
    xdev->in_page = false;
    return qdev_vector_close_file(xdev);
}

int pclxl_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_pclxl *xdev = xdev_of(dev);
    int code = qdev_vector_get_params(dev, plist);
    if (code < 0)
        return code;
    bool duplex = xdev->Duplex, tumble = xdev->Tumble;
    if ((code = param_write_bool(plist, "Duplex", &duplex)) < 0 ||
        (code = param_write_int(plist, "MediaPosition", &xdev->MediaPosition)) < 0 ||
        (code = param_write_bool(plist, "Tumble", &tumble)) < 0 ||
        (code = param_write_int(plist, "CompressMode", &xdev->CompressMode)) < 0)
        return code;
    return 0;
}

// A bool, or null for false.
int read_bool_or_null(qm_param_list *plist, const char *key, bool *pv)
{
    int code = param_read_bool(plist, key, pv);
    // A value that cannot be read as a bool gets a second chance as null. Only if that fails too
    // is the error recorded against the key and returned; a nonnegative code is passed on
    // unchanged.
    if (code < 0 && param_read_null(plist, key) == 0) {
        *pv = false;
        code = 0;
    }
    if (code < 0)
        param_signal_error(plist, key, code);
    return code;
}

int pclxl_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_pclxl *xdev = xdev_of(dev);
    int code = read_bool_or_null(plist, "Duplex", &xdev->Duplex);
    if (code < 0)
        return code;
    // Read through a local so that MediaPosition_set is raised only when the list really holds the
    // key (code 0). Other calls leave the earlier choice of tray alone.
    int mp = xdev->MediaPosition;
    code = param_read_int(plist, "MediaPosition", &mp);
    if (code < 0) {
        param_signal_error(plist, "MediaPosition", code);
        return code;
    }
    if (code == 0) {
        xdev->MediaPosition = mp;
        xdev->MediaPosition_set = true;
    }
    if ((code = read_bool_or_null(plist, "Tumble", &xdev->Tumble)) < 0)
        return code;
    code = param_read_int(plist, "CompressMode", &xdev->CompressMode);
    if (code < 0) {
        param_signal_error(plist, "CompressMode", code);
        return code;
    }
    code = qdev_vector_put_params(dev, plist);
    return code < 0 ? code : 0;
}

// A path of movetos alone paints nothing and is not written (the empty fill
// at every page end among them).
int pclxl_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                    const qx_fill_params *params, const qx_device_color *pdcolor,
                    const qx_clip_path *pcpath)
{
    // Stops at the first segment that is not a moveto. A path with no segments at all gives null
    // at once and is dropped the same way, before the base can write anything.
    const qx_segment *seg = qx_path_first_subpath(ppath);
    while (seg != nullptr && seg->type == s_start)
        seg = seg->next;
    if (seg == nullptr)
        return 0;
    return qdev_vector_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
}

int pclxl_strip_copy_rop(qx_device *, const byte *, int, uint, qx_bitmap_id, const qx_color_index *,
                         const qx_strip_bitmap *, const qx_color_index *, int, int, int, int, int,
                         int, qm_logical_op_t)
{
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- prototypes

namespace {

// Both devices share every procedure but the two colour maps. It is constexpr so that the tables
// are constants, and members not assigned here stay null.
constexpr qx_device_procs pclxl_procs(qx_proc_map_rgb_color *map, qx_proc_map_color_rgb *unmap)
{
    qx_device_procs p{};
    p.open_device = pclxl_open_device;
    p.output_page = pclxl_output_page;
    p.close_device = pclxl_close_device;
    p.map_rgb_color = map;
    p.map_color_rgb = unmap;
    p.fill_rectangle = qdev_vector_fill_rectangle;
    p.copy_mono = pclxl_copy_mono;
    p.copy_color = pclxl_copy_color;
    p.get_params = pclxl_get_params;
    p.put_params = pclxl_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    p.fill_path = pclxl_fill_path;
    p.stroke_path = qdev_vector_stroke_path;
    p.fill_mask = pclxl_fill_mask;
    p.fill_trapezoid = qdev_vector_fill_trapezoid;
    p.fill_parallelogram = qdev_vector_fill_parallelogram;
    p.fill_triangle = qdev_vector_fill_triangle;
    p.begin_image = pclxl_begin_image;
    p.strip_copy_rop = pclxl_strip_copy_rop;
    return p;
}
constexpr qx_device_procs pxlmono_procs =
    pclxl_procs(qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb);
constexpr qx_device_procs pxlcolor_procs =
    pclxl_procs(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb);

}  // namespace

const qm_memory_struct_type_t st_device_pclxl = {
    sizeof(qx_device_pclxl), "qx_device_pclxl",  nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs, qx_device_finalize, nullptr};

namespace {

constexpr qx_device_pclxl make_pclxl_device(const qx_device_procs *procs, const char *name,
                                            qx_device_color_info dci)
{
    // Everything past the base record starts as zero or false, which the parameter code relies on:
    // no tray requested, no duplex, CompressMode 0. The default page of 5100 by 6600 pixels at 600
    // dpi is 8.5 by 11 inches.
    qx_device_pclxl d{};
    static_cast<qx_device &>(d) =
        qx_device_std_body(sizeof(qx_device_pclxl), procs, name, 5100, 6600, 600, 600, dci);
    d.stype = &st_device_pclxl;
    return d;
}

}  // namespace

constexpr qx_device_pclxl qdev_pxlmono_device =
    make_pclxl_device(&pxlmono_procs, "pxlmono", qx_dci_gray(8));
constexpr qx_device_pclxl qdev_pxlcolor_device =
    make_pclxl_device(&pxlcolor_procs, "pxlcolor", qx_dci_rgb(24, 255, 256));

QM_DEVICE(pxlmono, qdev_pxlmono_device, st_device_pclxl);
QM_DEVICE(pxlcolor, qdev_pxlcolor_device, st_device_pclxl);
