// The binary CGM devices "cgmmono", "cgm8" and "cgm24": each page is a
// picture of one metafile. They are plain devices: the library renders
// everything into rectangles and bitmaps, written as RECTANGLE and CELL
// ARRAY elements in device pixels.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "device/device_output_file.h"
#include "devices/cgm_encoder.h"
#include "devices/raster_file.h"

namespace {

// Device state beyond the base. st is null while no metafile is open, which cgm_close and
// cgm_begin_picture test; in_picture tells whether a picture has been started and still needs its
// end.
struct qx_device_cgm : qx_device {
    char fname[QX_OUTPUT_FILE_NAME_SIZE];
    FILE *file;
    cgm_state *st;
    bool in_picture;
};

qx_device_cgm *cgmdev(qx_device *dev) { return static_cast<qx_device_cgm *>(dev); }

int cgm_error_code(cgm_result result)
{
    switch (result) {
    case cgm_result_ok:
        return 0;
    case cgm_result_io_error:
        return qm_error_here(qm_error_ioerror);
    case cgm_result_out_of_range:
        return qm_error_here(qm_error_rangecheck);
    default:
        return qm_error_here(qm_error_unknownerror);
    }
}

// The allocator's private pointer is the qm_memory_t that cgm_open stored there; cgm_qm_free casts
// it back the same way, so the two belong together.
void *cgm_qm_alloc(void *private_data, unsigned size)
{
    qm_memory_t *mem = static_cast<qm_memory_t *>(private_data);
    return qm_alloc_bytes_immovable(mem, size, "cgm_qm_alloc");
}

void cgm_qm_free(void *private_data, void *obj)
{
    qm_free_object(static_cast<qm_memory_t *>(private_data), obj, "cgm_qm_free");
}

qm_memory_t *cgm_memory(qx_device *dev)
{
    return dev->memory->non_gc_memory != nullptr ? dev->memory->non_gc_memory : dev->memory;
}

// Splits a colour index into a CGM colour: direct above 8 bits of depth.
cgm_color cgm_color_from_color_index(qx_device *dev, qx_color_index color)
{
    cgm_color c;
    // The limit of 8 must agree with the colour selection mode chosen in cgm_begin_picture, or
    // colours would be written in the wrong form. At depth 24, 0x112233 splits into 0x11, 0x22 and
    // 0x33.
    if (dev->color_info.depth > 8) {
        c.rgb.r = (int)((color >> 16) & 0xff);
        c.rgb.g = (int)((color >> 8) & 0xff);
        c.rgb.b = (int)(color & 0xff);
    } else {
        c.index = (long)color;
    }
    return c;
}

// Fills the integer members, matching the integer VDC type declared in cgm_open.
cgm_point point(long x, long y)
{
    cgm_point p;
    p.x.integer = x;
    p.y.integer = y;
    return p;
}

// Starts the picture on the first real drawing of a page and returns at once afterwards. The
// drawing procedures call it before they emit elements, so a page without marks leaves nothing in
// the metafile.
int cgm_begin_picture(qx_device_cgm *cdev)
{
    if (cdev->in_picture)
        return 0;
    if (cdev->st == nullptr)
        qm_return_error(qm_error_ioerror);  // a new OutputFile could not be opened
    // The extent is read with the 16-bit VDC integers in force before the
    // picture body: a larger page cannot be described.
    if (cdev->width - 1 > 32767 || cdev->height - 1 > 32767)
        qm_return_error(qm_error_limitcheck);
    cgm_state *st = cdev->st;
    // CGM fixes the order from here: picture descriptor elements come between BEGIN PICTURE and
    // BEGIN PICTURE BODY, while the VDC precision and colour table are sent inside the body.
    cgm_result result = cgm_BEGIN_PICTURE(st, "", 0);
    if (result != cgm_result_ok)
        return cgm_error_code(result);
    cgm_picture_elements pic{};
    pic.scaling_mode = 0;
    pic.scale_factor = 0.0;
    pic.color_selection_mode = cdev->color_info.depth > 8 ? cgm_color_selection_direct
                                                          : cgm_color_selection_indexed;
    pic.line_width_specification_mode = cgm_absolute;
    pic.edge_width_specification_mode = cgm_absolute;
    pic.vdc_extent[0] = point(0, 0);
    // Corners are inclusive pixel positions, so a width of 612 ends at 611.
    pic.vdc_extent[1] = point(cdev->width - 1, cdev->height - 1);
    // The mask names the fields filled in above. The VDC precision rises to 32 bits when a side is
    // exactly 32768: its extent of 32767 passes the check above, but a cell array corner at x + w
    // can reach 32768, beyond 16 signed bits.
    if ((result = cgm_set_picture_elements(st, &pic,
                                           cgm_set_SCALING_MODE | cgm_set_COLOR_SELECTION_MODE |
                                               cgm_set_LINE_WIDTH_SPECIFICATION_MODE |
                                               cgm_set_EDGE_WIDTH_SPECIFICATION_MODE |
                                               cgm_set_VDC_EXTENT)) != cgm_result_ok ||
        (result = cgm_BEGIN_PICTURE_BODY(st)) != cgm_result_ok ||
        (result = cgm_VDC_INTEGER_PRECISION(
             st, cdev->width > 32767 || cdev->height > 32767 ? 32 : 16)) != cgm_result_ok)
        return cgm_error_code(result);
    cgm_vdc edge_width;
    edge_width.integer = 0;
    if ((result = cgm_EDGE_WIDTH(st, &edge_width)) != cgm_result_ok)
        return cgm_error_code(result);
    // Indexed devices send their palette with each picture, taken from the device's own mapping.
    // Depth is at most 8 here, so 256 entries are enough.
    if (cdev->color_info.depth <= 8) {
        const int count = 1 << cdev->color_info.depth;
        cgm_color table[256];
        for (int i = 0; i < count; ++i) {
            qx_color_value rgb[3];
            cdev->procs.map_color_rgb(cdev, (qx_color_index)i, rgb);
            table[i].rgb.r = rgb[0] >> 8;
            table[i].rgb.g = rgb[1] >> 8;
            table[i].rgb.b = rgb[2] >> 8;
        }
        if ((result = cgm_COLOR_TABLE(st, 0, table, count)) != cgm_result_ok)
            return cgm_error_code(result);
    }
    // Set last, so it is true only once the whole preamble has been written.
    cdev->in_picture = true;
    return 0;
}

// Clips x, y, w, h to the page, moving *pdx and *pdy (the first pixel and
// row of the source) with it; false when nothing is left.
bool clip_to_page(const qx_device *dev, int &x, int &y, int &w, int &h, int *pdx = nullptr,
                  int *pdy = nullptr)
{
    // A negative start moves to 0 and the lost pixels come off the width: x = -3, w = 10 becomes x
    // = 0, w = 7, and the source start advances by 3.
    if (x < 0) {
        if (pdx != nullptr)
            *pdx -= x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        if (pdy != nullptr)
            *pdy -= y;
        h += y;
        y = 0;
    }
    // Must follow the left and top clipping, as it uses the corrected x and y. On a page 612 wide,
    // x = 600 and w = 50 leave 12; an x at or past the edge leaves nothing and yields false.
    w = std::min(w, dev->width - x);
    h = std::min(h, dev->height - y);
    return w > 0 && h > 0;
}

// Opens the file, creates the encoder state on it and writes the metafile descriptor. Pictures are
// left to the drawing calls.
int cgm_open(qx_device *dev)
{
    qx_device_cgm *cdev = cgmdev(dev);
    int code = qx_device_open_output_file(dev, cdev->fname, true, false, &cdev->file);
    if (code < 0)
        return code;
    const cgm_allocator cal = {cgm_memory(dev), cgm_qm_alloc, cgm_qm_free};
    cdev->st = cgm_initialize(cdev->file, &cal);
    // Without an encoder the file is closed again and its pointer cleared, so no half-open state
    // remains.
    if (cdev->st == nullptr) {
        qx_device_close_output_file(dev, cdev->fname, cdev->file);
        cdev->file = nullptr;
        qm_return_error(qm_error_VMerror);
    }
    cgm_result result = cgm_BEGIN_METAFILE(cdev->st, "", 0);
    if (result == cgm_result_ok) {
        static const int elements[] = {-1, 1};  // the drawing set
        cgm_metafile_elements meta{};
        meta.metafile_version = 1;
        meta.vdc_type = cgm_vdc_integer;
        meta.integer_precision = 32;
        meta.index_precision = 32;
        meta.color_precision = 8;
        meta.color_index_precision = 8;
        // Highest index for the depth: 1 at depth 1, 255 at depth 8.
        meta.maximum_color_index = (1L << dev->color_info.depth) - 1;
        meta.metafile_element_list = elements;
        // Counts pairs, not integers: the two values in elements form one entry.
        meta.metafile_element_list_count = 1;
        result = cgm_set_metafile_elements(
            cdev->st, &meta,
            cgm_set_METAFILE_VERSION | cgm_set_VDC_TYPE | cgm_set_INTEGER_PRECISION |
                cgm_set_INDEX_PRECISION | cgm_set_COLOR_PRECISION | cgm_set_COLOR_INDEX_PRECISION |
                cgm_set_MAXIMUM_COLOR_INDEX | cgm_set_METAFILE_ELEMENT_LIST);
    }
    cdev->in_picture = false;
    if (result != cgm_result_ok)
        qx_output_file_write_failed(cdev->file);
    return cgm_error_code(result);
}

// Ends the current picture, if there is one, and finishes the page. cgm_close also calls it to
// complete a picture left open.
int cgm_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_cgm *cdev = cgmdev(dev);
    if (!cdev->in_picture)
        return 0;  // nothing drawn: no picture, the page is not counted
    const cgm_result result = cgm_END_PICTURE(cdev->st);
    // Cleared before the result is looked at, so a failed end is not attempted a second time by
    // cgm_close.
    cdev->in_picture = false;
    if (result != cgm_result_ok) {
        qx_output_file_write_failed(cdev->file);
        return cgm_error_code(result);
    }
    // Flushing here brings buffered write errors to light before the page is reported as done.
    if (std::fflush(cdev->file) != 0 || std::ferror(cdev->file)) {
        qx_output_file_write_failed(cdev->file);
        qm_return_error(qm_error_ioerror);
    }
    qx_output_file_page_done(cdev->file);
    return qx_finish_output_page(dev, num_copies, flush);
}

// Finishes the picture, then the metafile, then the encoder, then the file. The later steps run
// even if an earlier one failed, and the first error is the one returned. With st null there is
// nothing to finish, so a repeated call returns 0.
int cgm_close(qx_device *dev)
{
    qx_device_cgm *cdev = cgmdev(dev);
    if (cdev->st == nullptr)
        return 0;
    int code = cgm_output_page(dev, 1, 0);
    const cgm_result result = cgm_END_METAFILE(cdev->st);
    if (code >= 0)
        code = cgm_error_code(result);
    cgm_terminate(cdev->st);
    cdev->st = nullptr;
    if (code >= 0 && (std::fflush(cdev->file) != 0 || std::ferror(cdev->file)))
        code = qm_error_here(qm_error_ioerror);
    // Has to come before the file is closed, while cdev->file still refers to it.
    if (code < 0)
        qx_output_file_write_failed(cdev->file);
    const int ccode = qx_device_close_output_file(dev, cdev->fname, cdev->file);
    cdev->file = nullptr;
    return code < 0 ? code : ccode;
}

int cgm_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_cgm *cdev = cgmdev(dev);
    if (!clip_to_page(dev, x, y, w, h))
        return 0;
    if (!cdev->in_picture) {
        // The page's initial erase is not written.
        const qx_color_value white[3] = {qx_max_color_value, qx_max_color_value,
                                         qx_max_color_value};
        // Applies to any white fill while no picture is open, not just a full-page one, and again
        // after each output page. Once a picture has begun, white rectangles are written like
        // other colours.
        if (color == dev->procs.map_rgb_color(dev, white))
            return 0;
        const int code = cgm_begin_picture(cdev);
        if (code < 0)
            return code;
    }
    cgm_state *st = cdev->st;
    const cgm_color fill = cgm_color_from_color_index(dev, color);
    // RECTANGLE takes inclusive corners: x = 10 with w = 5 spans 10 to 14.
    const cgm_point p0 = point(x, y), p1 = point(x + w - 1, y + h - 1);
    cgm_result result;
    if ((result = cgm_FILL_COLOR(st, &fill)) != cgm_result_ok ||
        (result = cgm_INTERIOR_STYLE(st, cgm_interior_style_solid)) != cgm_result_ok ||
        (result = cgm_RECTANGLE(st, &p0, &p1)) != cgm_result_ok)
        return cgm_error_code(result);
    return 0;
}

// Draws a bitmap in two colours. When the bits already equal the device's indices it goes out as
// one cell array; otherwise each visible pixel becomes a rectangle, which also allows for a
// transparent colour.
int cgm_copy_mono(qx_device *dev, const byte *data, int dx, int raster, qx_bitmap_id, int x, int y,
                  int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_cgm *cdev = cgmdev(dev);
    int dy = 0;
    if (!clip_to_page(dev, x, y, w, h, &dx, &dy))
        return 0;
    int code = cgm_begin_picture(cdev);
    if (code < 0)
        return code;
    cgm_state *st = cdev->st;
    // Skips the rows clipped off the top; the columns clipped off the left are already in dx.
    data += (size_t)dy * raster;
    cgm_result result;
    if (dev->color_info.depth == 1 && zero == 0 && one == 1) {
        // Corners P, Q and R of the cell array. Q and R lie at x + w, one past the last pixel,
        // unlike the inclusive corners used for RECTANGLE.
        const cgm_point pqr[3] = {point(x, y), point(x + w, y + h), point(x + w, y)};
        result = cgm_CELL_ARRAY(st, pqr, w, h, 1, data, dx, raster);
        return cgm_error_code(result);
    }
    // One solid style serves all the rectangles below; only the fill colour changes between them.
    if ((result = cgm_INTERIOR_STYLE(st, cgm_interior_style_solid)) != cgm_result_ok)
        return cgm_error_code(result);
    for (int iy = 0; iy < h; ++iy) {
        const byte *row = data + (size_t)iy * raster;
        for (int ix = 0; ix < w; ++ix) {
            const int bit = dx + ix;
            // The leftmost pixel is the top bit of its byte: bit 10 is tested in row[1] with mask
            // 0x20.
            const qx_color_index color = (row[bit >> 3] & (0x80 >> (bit & 7))) ? one : zero;
            // qx_no_color_index marks a transparent value, so the pixel beneath is left as it is.
            if (color == qx_no_color_index)
                continue;
            const cgm_color fill = cgm_color_from_color_index(dev, color);
            const cgm_point p = point(x + ix, y + iy);
            // The same point as both corners gives a rectangle of one pixel.
            if ((result = cgm_FILL_COLOR(st, &fill)) != cgm_result_ok ||
                (result = cgm_RECTANGLE(st, &p, &p)) != cgm_result_ok)
                return cgm_error_code(result);
        }
    }
    return 0;
}

int cgm_copy_color(qx_device *dev, const byte *data, int dx, int raster, qx_bitmap_id id, int x,
                   int y, int w, int h)
{
    qx_device_cgm *cdev = cgmdev(dev);
    const int depth = dev->color_info.depth;
    // Handed on before clipping, since cgm_copy_mono clips for itself; clipping twice would be
    // wasted work. The colours 0 and 1 lead to its cell array branch.
    if (depth == 1)
        return cgm_copy_mono(dev, data, dx, raster, id, x, y, w, h, 0, 1);
    int dy = 0;
    if (!clip_to_page(dev, x, y, w, h, &dx, &dy))
        return 0;
    const int code = cgm_begin_picture(cdev);
    if (code < 0)
        return code;
    const cgm_point pqr[3] = {point(x, y), point(x + w, y + h), point(x + w, y)};
    // The source offset is in bits, so dx is scaled by the depth: 3 pixels at depth 24 are 72
    // bits. cgm_copy_mono passes dx unscaled because its pixels are one bit.
    return cgm_error_code(
        cgm_CELL_ARRAY(cdev->st, pqr, w, h, 0, data + (size_t)dy * raster, dx * depth, raster));
}

int cgm_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_cgm *cdev = cgmdev(dev);
    int code = qx_default_get_params(dev, plist);
    if (code < 0)
        return code;
    // Points straight at the name inside the device, with the length excluding the terminator.
    qm_param_string ofns = {reinterpret_cast<const uint8_t *>(cdev->fname),
                            (unsigned)std::strlen(cdev->fname), false};
    return param_write_string(plist, "OutputFile", &ofns);
}

// Checks the new name first, then lets the default handler take the other parameters, and changes
// the name only if both succeed. A rejected request therefore leaves the current metafile open
// under its old name.
int cgm_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_cgm *cdev = cgmdev(dev);
    qm_param_string ofs;
    int code = param_read_string(plist, "OutputFile", &ofs);
    bool change = false;
    if (code == 0) {
        // Setting the name already in use is no change, so it does not close and reopen the
        // metafile.
        change = !(ofs.size == std::strlen(cdev->fname) &&
                   std::memcmp(ofs.data, cdev->fname, ofs.size) == 0);
        if (change && qx_device_names_locked(dev))
            return qx_device_refuse_locked(plist, "OutputFile");
        // One byte is needed for the terminator, so a name as long as the array is refused too.
        if (ofs.size >= sizeof cdev->fname)
            code = qm_error_here(qm_error_limitcheck);
    }
    if (code < 0) {
        param_signal_error(plist, "OutputFile", code);
        return code;
    }
    if ((code = qx_default_put_params(dev, plist)) < 0)
        return code;
    if (change) {
        // An open device is closed under the old name, then the name is replaced, then it is
        // reopened. cgm_close passes fname to the file layer, so copying earlier would give it the
        // wrong name.
        if (dev->is_open && cdev->file != nullptr) {
            // A new metafile: the old one is finished first.
            code = cgm_close(dev);
            std::memcpy(cdev->fname, ofs.data, ofs.size);
            cdev->fname[ofs.size] = 0;
            const int ocode = cgm_open(dev);
            // The reopening is tried even if closing failed, but the closing error is reported
            // first.
            return code < 0 ? code : ocode;
        }
        // With no file open the name is just stored; cgm_open reads it later.
        std::memcpy(cdev->fname, ofs.data, ofs.size);
        cdev->fname[ofs.size] = 0;
    }
    return 0;
}

// The devices differ only in their colour mapping, so the two mapping procedures are template
// arguments and the rest of the table is common.
template <qx_proc_map_rgb_color *MapRGB, qx_proc_map_color_rgb *MapColor>
constexpr qx_device_procs cgm_procs()
{
    qx_device_procs p{};
    p.open_device = cgm_open;
    p.get_initial_matrix = qx_upright_get_initial_matrix;
    p.output_page = cgm_output_page;
    p.close_device = cgm_close;
    p.map_rgb_color = MapRGB;
    p.map_color_rgb = MapColor;
    p.fill_rectangle = cgm_fill_rectangle;
    p.copy_mono = cgm_copy_mono;
    p.copy_color = cgm_copy_color;
    p.get_params = cgm_get_params;
    p.put_params = cgm_put_params;
    return p;
}
constexpr qx_device_procs cgmmono_procs =
    cgm_procs<qx_default_w_b_map_rgb_color, qx_default_w_b_map_color_rgb>();
constexpr qx_device_procs cgm8_procs = cgm_procs<pc_8bit_map_rgb_color, pc_8bit_map_color_rgb>();
constexpr qx_device_procs cgm24_procs =
    cgm_procs<qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb>();

// Carries the size of the extended structure, which has to cover the fields added to qx_device.
const qm_memory_struct_type_t st_device_cgm = {
    sizeof(qx_device_cgm),   "qx_device_cgm",    nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs, qx_device_finalize, nullptr};

constexpr qx_device_cgm make_cgm_device(const qx_device_procs *procs, const char *name,
                                        const qx_device_color_info &ci)
{
    qx_device_cgm d{};
    // Assigns only the base part; the added fields keep the zeros from d{}, giving an empty name,
    // null pointers and in_picture false.
    static_cast<qx_device &>(d) =
        qx_device_std_body(sizeof(qx_device_cgm), procs, name, 612, 792, 72, 72, ci);
    // Set after the base assignment, which would otherwise overwrite it.
    d.stype = &st_device_cgm;
    return d;
}

}  // namespace

constexpr qx_device_cgm qdev_cgmmono_device =
    make_cgm_device(&cgmmono_procs, "cgmmono", qx_dci_black_and_white());
constexpr qx_device_cgm qdev_cgm8_device =
    make_cgm_device(&cgm8_procs, "cgm8", qx_dci_rgb(8, 5, 6));
// Depth 24 selects direct colour throughout, so this device writes no colour table; the two above
// are indexed.
constexpr qx_device_cgm qdev_cgm24_device =
    make_cgm_device(&cgm24_procs, "cgm24", qx_dci_rgb(24, 255, 256));

QM_DEVICE(cgmmono, qdev_cgmmono_device, st_device_cgm);
QM_DEVICE(cgm8, qdev_cgm8_device, st_device_cgm);
QM_DEVICE(cgm24, qdev_cgm24_device, st_device_cgm);
