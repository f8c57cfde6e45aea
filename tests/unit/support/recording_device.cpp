// The recording test device.
#include "support/recording_device.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace qmtest {
namespace {

// The cast holds because the procedures here are installed only on devices made by
// make_recording_device.
RecordingDevice *rec(qx_device *dev) { return static_cast<RecordingDevice *>(dev); }

// Appends one formatted line; returns the code the call is to give back.
int note(qx_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int note(qx_device *dev, const char *fmt, ...)
{
    RecordingDevice *r = rec(dev);
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // A longer line is cut to 511 characters and its terminator.
    std::vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    // Without a log the call is still counted, so failures can be tested with no text kept.
    if (r->log)
        r->log->push_back(line);
    // The count is compared before it goes up: with fail_at 2 the third call fails, and the ones
    // after it succeed again. All recorded slots share this count, and the failing call has
    // already been logged.
    return r->calls++ == r->fail_at ? r->fail_code : 0;
}

// Arguments of a variadic call are not converted to the type the format names, so colours are
// widened here to match %llx.
unsigned long long ci(qx_color_index c) { return (unsigned long long)c; }

// Nothing is painted: the call leaves only its line, with the colour in hexadecimal without a
// prefix, so 255 reads ff.
int log_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    return note(dev, "fill_rectangle %d %d %d %d %llx", x, y, w, h, ci(color));
}
// The data pointer and bitmap id are not logged. A pointer can differ from run to run, which would
// spoil comparison with a literal; the bits themselves cannot be checked through the log.
int log_copy_mono(qx_device *dev, const byte *, int data_x, int raster, qx_bitmap_id, int x, int y,
                  int w, int h, qx_color_index zero, qx_color_index one)
{
    return note(dev, "copy_mono %d %d %d %d %d %d %llx %llx", data_x, raster, x, y, w, h, ci(zero),
                ci(one));
}
int log_copy_color(qx_device *dev, const byte *, int data_x, int raster, qx_bitmap_id, int x, int y,
                   int w, int h)
{
    return note(dev, "copy_color %d %d %d %d %d %d", data_x, raster, x, y, w, h);
}
int log_copy_alpha(qx_device *dev, const byte *, int data_x, int raster, qx_bitmap_id, int x, int y,
                   int w, int h, qx_color_index color, int depth)
{
    return note(dev, "copy_alpha %d %d %d %d %d %d %llx %d", data_x, raster, x, y, w, h, ci(color),
                depth);
}
int log_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *, int x, int y, int w, int h,
                             qx_color_index c0, qx_color_index c1, int px, int py)
{
    return note(dev, "strip_tile_rectangle %d %d %d %d %llx %llx %d %d", x, y, w, h, ci(c0), ci(c1),
                px, py);
}
// Neither the colour nor the clip path shows in the line, so calls that differ only in these log
// the same text. The logical operation is in hexadecimal.
int log_fill_mask(qx_device *dev, const byte *, int data_x, int raster, qx_bitmap_id, int x, int y,
                  int w, int h, const qx_device_color *, int depth, qm_logical_op_t lop,
                  const qx_clip_path *)
{
    return note(dev, "fill_mask %d %d %d %d %d %d %d %x", data_x, raster, x, y, w, h, depth, lop);
}
// Each edge is written as start-end, left edge first. Coordinates are the raw fixed integers, not
// pixels.
int log_fill_trapezoid(qx_device *dev, const qm_fixed_edge *l, const qm_fixed_edge *r, fixed ybot,
                       fixed ytop, bool swap_axes, const qx_device_color *, qm_logical_op_t lop)
{
    return note(dev, "fill_trapezoid (%d,%d)-(%d,%d) (%d,%d)-(%d,%d) %d %d %d %x", l->start.x,
                l->start.y, l->end.x, l->end.y, r->start.x, r->start.y, r->end.x, r->end.y, ybot,
                ytop, swap_axes ? 1 : 0, lop);
}
int log_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                           fixed by, const qx_device_color *, qm_logical_op_t lop)
{
    return note(dev, "fill_parallelogram %d %d %d %d %d %d %x", px, py, ax, ay, bx, by, lop);
}
int log_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx, fixed by,
                      const qx_device_color *, qm_logical_op_t lop)
{
    return note(dev, "fill_triangle %d %d %d %d %d %d %x", px, py, ax, ay, bx, by, lop);
}
// The numbers keep the order of the parameters, so the operation stands between the end points and
// the two adjustments.
int log_draw_thin_line(qx_device *dev, fixed x0, fixed y0, fixed x1, fixed y1,
                       const qx_device_color *, qm_logical_op_t lop, fixed ax, fixed ay)
{
    return note(dev, "draw_thin_line %d %d %d %d %x %d %d", x0, y0, x1, y1, lop, ax, ay);
}
// The source, the texture and both colour arrays are left out; only the geometry, the phase and
// the operation can be compared.
int log_strip_copy_rop(qx_device *dev, const byte *, int sourcex, uint sraster, qx_bitmap_id,
                       const qx_color_index *, const qx_strip_bitmap *, const qx_color_index *,
                       int x, int y, int w, int h, int px, int py, qm_logical_op_t lop)
{
    return note(dev, "strip_copy_rop %d %u %d %d %d %d %d %d %x", sourcex, sraster, x, y, w, h, px,
                py, lop);
}
// Only the name is logged, so two different paths give the same line. With this slot recorded, the
// default's smaller drawing calls do not appear either.
int log_fill_path(qx_device *dev, const qm_imager_state *, qx_path *, const qx_fill_params *,
                  const qx_device_color *, const qx_clip_path *)
{
    return note(dev, "fill_path");
}
int log_stroke_path(qx_device *dev, const qm_imager_state *, qx_path *, const qx_stroke_params *,
                    const qx_device_color *, const qx_clip_path *)
{
    return note(dev, "stroke_path");
}
int log_output_page(qx_device *dev, int num_copies, int flush)
{
    int code = note(dev, "output_page %d %d", num_copies, flush);
    // A failure asked for by the test returns before the page is finished; otherwise the result is
    // that of qx_finish_output_page, which may be an error of its own.
    return code < 0 ? code : qx_finish_output_page(dev, num_copies, flush);
}

// The slots other than fill_rectangle stay null in this table, which leaves them to the device's
// defaults.
const qx_device_procs recording_procs = [] {
    qx_device_procs p{};
    p.fill_rectangle = log_fill_rectangle;
    return p;
}();

}  // namespace

RecordingDevice *make_recording_device(qm_memory_t *mem, std::vector<std::string> *log, int width,
                                       int height, const qx_device_color_info &cinfo,
                                       unsigned record)
{
    // The prototype lives only for this call. Its body gives the size of the whole
    // RecordingDevice, so that the copy has room for the fields behind the base.
    RecordingDevice proto{};
    static_cast<qx_device &>(proto) = qx_device_std_body(
        sizeof(RecordingDevice), &recording_procs, "recording", width, height, 72.0f, 72.0f, cinfo);
    qx_device *dev = nullptr;
    if (qm_copydevice(&dev, &proto, mem) < 0)
        return nullptr;
    RecordingDevice *r = rec(dev);
    // The fields are set on the copy. The log is borrowed and must outlive the device's last
    // recorded call; fail_at of -1 never matches a count that starts at 0.
    r->log = log;
    r->calls = 0;
    r->fail_at = -1;
    r->fail_code = 0;
    // The changes go into this device's own table, so recording_procs and other devices keep
    // theirs. A record of rec_copy_mono | rec_fill_path, 1 + 1024, replaces just those two slots.
    qx_device_procs &p = r->procs;
    if (record & rec_copy_mono)
        p.copy_mono = log_copy_mono;
    if (record & rec_copy_color)
        p.copy_color = log_copy_color;
    if (record & rec_copy_alpha)
        p.copy_alpha = log_copy_alpha;
    if (record & rec_strip_tile_rectangle)
        p.strip_tile_rectangle = log_strip_tile_rectangle;
    if (record & rec_fill_mask)
        p.fill_mask = log_fill_mask;
    if (record & rec_fill_trapezoid)
        p.fill_trapezoid = log_fill_trapezoid;
    if (record & rec_fill_parallelogram)
        p.fill_parallelogram = log_fill_parallelogram;
    if (record & rec_fill_triangle)
        p.fill_triangle = log_fill_triangle;
    if (record & rec_draw_thin_line)
        p.draw_thin_line = log_draw_thin_line;
    if (record & rec_strip_copy_rop)
        p.strip_copy_rop = log_strip_copy_rop;
    if (record & rec_fill_path)
        p.fill_path = log_fill_path;
    if (record & rec_stroke_path)
        p.stroke_path = log_stroke_path;
    if (record & rec_output_page)
        p.output_page = log_output_page;
    return r;
}

// The last line ends in a newline too, so an expected literal must end in one; an empty log gives
// an empty string.
std::string joined(const std::vector<std::string> &log)
{
    std::string s;
    for (const auto &line : log) {
        s += line;
        s += '\n';
    }
    return s;
}

}  // namespace qmtest
