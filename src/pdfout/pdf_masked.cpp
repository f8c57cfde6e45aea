// The masked-image converter: a memory raster of the writer's depth that the
// library paints an image or a shading into, with a one-bit mask of the
// pixels painted; dumped as images clipped to the mask or to the shading's
// coverage paths, for output levels below 1.3.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "halftone/pattern.h"
#include "halftone/pattern_cache.h"
#include "image/image_type1.h"
#include "pdfout/pdf_image.h"
#include "pdfout/pdf_masked.h"
#include "stream/stream_print.h"

struct pdf_masked_converter : qx_device_memory {
    qx_device_memory *mask;  // or none
    bool own_mask;           // the converter frees its mask
    qx_device_pdf *pdev;
    qx_proc_fill_rectangle *std_fill_rectangle;
    qx_proc_copy_color *std_copy_color;
    qx_proc_copy_mono *std_copy_mono;
    qx_proc_get_clipping_box *std_get_clipping_box;
    qx_proc_fill_path *std_fill_path;
    bool mask_is_empty;       // no mask pixel set since the last dump
    bool write_on_close;      // the mask is painted by its own image
    bool write_matrix;        // the matrix goes before the image
    bool record_mask;         // painting sets the pixels it paints in the mask
    bool path_is_empty;       // no coverage path written since the last dump
    bool mask_is_clean;       // the mask is known to be all clear
    bool has_background;      // a shading that paints its whole area
    double path_offset[2];    // the raster's origin, taken off coverage paths
    qm_state *pattern_state;  // a state to make the dump's Pattern with, or none
    qm_matrix m;              // raster pixels to the content stream's space
    int mapped_x, mapped_y;
};

namespace {

// A mask device that knows the converter it belongs to.
struct pdf_converter_mask : qx_device_memory {
    pdf_masked_converter *cvd;
};

// The memory devices' descriptor at the sizes of the two records.
qm_memory_struct_type_t sized_type(uint size, const char *name)
{
    qm_memory_struct_type_t t = st_device_memory;
    t.ssize = size;
    t.sname = name;
    return t;
}
// A mask freed while its converter is still linked (the image failed before
// its data began) takes the converter with it.
void converter_mask_finalize(void *p)
{
    pdf_converter_mask *mdev = static_cast<pdf_converter_mask *>(p);
    if (pdf_masked_converter *cvd = mdev->cvd) {
        mdev->cvd = nullptr;
        cvd->mask = nullptr;
        pdf_remove_masked_image_converter(cvd->pdev, cvd);
    }
    qx_device_finalize(mdev);
}
qm_memory_struct_type_t mask_type()
{
    qm_memory_struct_type_t t = sized_type(sizeof(pdf_converter_mask), "pdf_converter_mask");
    t.finalize = converter_mask_finalize;
    return t;
}
const qm_memory_struct_type_t st_pdf_masked_converter =
    sized_type(sizeof(pdf_masked_converter), "pdf_masked_converter");
const qm_memory_struct_type_t st_pdf_converter_mask = mask_type();

const char *const converter_mask_name = "pdf_converter_mask";

void close_raster(qx_device_memory *mdev)
{
    qm_closedevice(mdev);
    qx_device_finalize(mdev);
}

pdf_masked_converter *cvd_of(qx_device *dev) { return static_cast<pdf_masked_converter *>(dev); }

// Painting goes to the raster at its mapped origin and, unless the mask is
// painted by an image of its own, marks the pixels in the mask.
int converter_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    pdf_masked_converter *cvd = cvd_of(dev);
    x -= cvd->mapped_x, y -= cvd->mapped_y;
    int code = cvd->std_fill_rectangle(dev, x, y, w, h, color);
    if (code >= 0 && cvd->mask != nullptr && cvd->record_mask) {
        code = cvd->mask->procs.fill_rectangle(cvd->mask, x, y, w, h, 1);
        cvd->mask_is_empty = cvd->mask_is_clean = false;
    }
    return code;
}

int converter_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h)
{
    pdf_masked_converter *cvd = cvd_of(dev);
    x -= cvd->mapped_x, y -= cvd->mapped_y;
    int code = cvd->std_copy_color(dev, data, data_x, raster, id, x, y, w, h);
    if (code >= 0 && cvd->mask != nullptr && cvd->record_mask) {
        code = cvd->mask->procs.fill_rectangle(cvd->mask, x, y, w, h, 1);
        cvd->mask_is_empty = cvd->mask_is_clean = false;
    }
    return code;
}

int converter_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                        int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    pdf_masked_converter *cvd = cvd_of(dev);
    x -= cvd->mapped_x, y -= cvd->mapped_y;
    int code = cvd->std_copy_mono(dev, data, data_x, raster, id, x, y, w, h, zero, one);
    if (code >= 0 && cvd->mask != nullptr && cvd->record_mask) {
        // The bits painted, in either colour, are marked.
        code = cvd->mask->procs.copy_mono(cvd->mask, data, data_x, raster, qx_no_bitmap_id, x, y, w,
                                          h, zero == qx_no_color_index ? qx_no_color_index : 1,
                                          one == qx_no_color_index ? qx_no_color_index : 1);
        cvd->mask_is_empty = cvd->mask_is_clean = false;
    }
    return code;
}

void converter_get_clipping_box(qx_device *dev, qm_fixed_rect *pbox)
{
    pdf_masked_converter *cvd = cvd_of(dev);
    cvd->std_get_clipping_box(dev, pbox);
    pbox->p.x += int2fixed(cvd->mapped_x), pbox->q.x += int2fixed(cvd->mapped_x);
    pbox->p.y += int2fixed(cvd->mapped_y), pbox->q.y += int2fixed(cvd->mapped_y);
}

bool mask_bit(const byte *row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The converter paints shading areas itself: it wants each piece's coverage
// path before the piece is painted.
int converter_pattern_manage(qx_device *, qx_bitmap_id, qm_pattern_instance_t *, int function)
{
    return function == 4 ? 1 : 0;
}

// Coverage paths of a shading come without an imager state. An empty one
// says that the next piece has no outline: what it paints is recorded in
// the mask. A path is written (in raster coordinates) to become, with those
// after it, the clip of the raster's next dump. Switching between the two
// dumps what is pending. A shading with a background paints its whole area,
// which the fill's own clip bounds: its coverage paths are not needed.
int converter_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                        const qx_fill_params *params, const qx_device_color *pdcolor,
                        const qx_clip_path *pcpath)
{
    pdf_masked_converter *cvd = cvd_of(dev);
    if (pis != nullptr)
        return cvd->std_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
    if (cvd->has_background)
        return 0;
    qx_device_pdf *pdev = cvd->pdev;
    int code;
    if (qx_path_is_void(ppath)) {
        const bool pending = !cvd->path_is_empty;
        if (pending) {
            if ((code = pdf_dump_converted_image(pdev, cvd)) < 0)
                return code;
            stream_puts(pdev->strm, "Q q\n");
            cvd->record_mask = true;
        }
        if (cvd->mask != nullptr && (!cvd->mask_is_clean || pending)) {
            code = cvd->mask->procs.fill_rectangle(cvd->mask, 0, 0, cvd->mask->width,
                                                   cvd->mask->height, 0);
            if (code < 0)
                return code;
            cvd->mask_is_clean = true;
        }
        cvd->path_is_empty = true;
        cvd->mask_is_empty = false;
        return 0;
    }
    if (!cvd->mask_is_empty) {
        if ((code = pdf_dump_converted_image(pdev, cvd)) < 0)
            return code;
        stream_puts(pdev->strm, "Q q\n");
        cvd->record_mask = false;
        cvd->mask_is_empty = true;
    }
    qm_matrix m;
    qm_make_translation(cvd->path_offset[0], cvd->path_offset[1], &m);
    code = qdev_vector_dopath(pdev, ppath, qx_path_type_fill | qx_path_type_optimize, &m);
    if (code < 0)
        return code;
    stream_puts(pdev->strm, "h\n");
    cvd->path_is_empty = false;
    return 0;
}

}  // namespace

int pdf_open_raster(qx_device_memory *mdev, const qx_device_memory *proto, qm_memory_t *mem, int w,
                    int h, qx_color_index fill)
{
    qm_make_mem_device(mdev, proto, mem, -1, nullptr);
    mdev->width = w;
    mdev->height = h;
    mdev->bitmap_memory = mem;
    qx_device_fill_in_procs(mdev);
    int code = qm_opendevice(mdev);
    if (code < 0)
        return code;
    mdev->is_open = true;
    return mdev->procs.fill_rectangle(mdev, 0, 0, w, h, fill);
}

bool pdf_masked_image_converter_fits(const qx_device_pdf *pdev, double w, double h)
{
    // The raster and its mask, within 16 MB.
    return w * h * (pdev->color_info.depth + 1) / 8 <= 16.0 * 1024 * 1024;
}

qx_device *pdf_converter_device(pdf_masked_converter *cvd) { return cvd; }

pdf_masked_converter *pdf_converter_of(qx_device *dev)
{
    return dev != nullptr && dev->procs.fill_rectangle == converter_fill_rectangle ? cvd_of(dev)
                                                                                   : nullptr;
}

void pdf_converter_place(pdf_masked_converter *cvd, int x, int y, const qm_matrix *pmat)
{
    cvd->mapped_x = x, cvd->mapped_y = y;
    cvd->m = *pmat;
}

int pdf_setup_masked_image_converter(qx_device_pdf *pdev, qm_memory_t *mem, const qm_matrix *pmat,
                                     pdf_masked_converter **pcvd, bool need_mask, int x, int y,
                                     int w, int h, bool write_on_close)
{
    const qx_device_memory *proto = qdev_mem_device_for_bits(pdev->color_info.depth);
    if (proto == nullptr || (pdev->color_info.depth & 7) != 0)
        qm_return_error(qm_error_rangecheck);
    // Neither the raster nor its mask moves or goes while the image runs.
    qm_memory_t *nmem = mem->non_gc_memory != nullptr ? mem->non_gc_memory : mem;
    pdf_masked_converter *cvd = qm_alloc_struct_t<pdf_masked_converter>(
        nmem, &st_pdf_masked_converter, "pdf_setup_masked_image_converter");
    if (cvd == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(cvd), 0, sizeof *cvd);
    int code = pdf_open_raster(cvd, proto, nmem, w, h, 0);
    if (code < 0) {
        qx_device_finalize(cvd);
        qm_free_object(nmem, cvd, "pdf_setup_masked_image_converter");
        return code == qm_error_VMerror ? code : qm_error_here(qm_error_VMerror);
    }
    cvd->color_info = pdev->color_info;
    cvd->pdev = pdev;
    cvd->mask_is_empty = true;
    cvd->path_is_empty = true;
    cvd->write_matrix = true;
    cvd->write_on_close = write_on_close;
    pdf_converter_place(cvd, x, y, pmat);
    if (need_mask && !write_on_close) {
        qx_device_memory *mask = qm_alloc_struct_t<qx_device_memory>(
            nmem, &st_device_memory, "pdf_setup_masked_image_converter(mask)");
        if (mask == nullptr ||
            (code = pdf_open_raster(mask, &mem_mono_device, nmem, w, h, 0)) < 0) {
            if (mask != nullptr) {
                qx_device_finalize(mask);
                qm_free_object(nmem, mask, "pdf_setup_masked_image_converter(mask)");
            }
            close_raster(cvd);
            qm_free_object(nmem, cvd, "pdf_setup_masked_image_converter");
            qm_return_error(qm_error_VMerror);
        }
        cvd->mask = mask;
        cvd->own_mask = true;
        cvd->record_mask = true;
    }
    cvd->std_fill_rectangle = cvd->procs.fill_rectangle;
    cvd->std_copy_color = cvd->procs.copy_color;
    cvd->std_copy_mono = cvd->procs.copy_mono;
    cvd->std_get_clipping_box = cvd->procs.get_clipping_box;
    cvd->std_fill_path = cvd->procs.fill_path;
    cvd->procs.fill_path = converter_fill_path;
    cvd->procs.pattern_manage = converter_pattern_manage;
    cvd->procs.fill_rectangle = converter_fill_rectangle;
    cvd->procs.copy_color = converter_copy_color;
    cvd->procs.copy_mono = converter_copy_mono;
    cvd->procs.get_clipping_box = converter_get_clipping_box;
    *pcvd = cvd;
    return 0;
}

void pdf_converter_set_shading(pdf_masked_converter *cvd, bool has_background, double off_x,
                               double off_y, qm_state *pgs)
{
    cvd->pattern_state = pgs;
    cvd->has_background = has_background;
    cvd->path_offset[0] = off_x, cvd->path_offset[1] = off_y;
    cvd->write_matrix = false;
}

void pdf_remove_masked_image_converter(qx_device_pdf *, pdf_masked_converter *cvd)
{
    qm_memory_t *mem = cvd->memory;
    if (cvd->mask != nullptr && !cvd->own_mask)
        static_cast<pdf_converter_mask *>(cvd->mask)->cvd = nullptr;
    if (cvd->mask != nullptr && cvd->own_mask) {
        close_raster(cvd->mask);
        qm_free_object(mem, cvd->mask, "pdf_remove_masked_image_converter(mask)");
    }
    close_raster(cvd);
    qm_free_object(mem, cvd, "pdf_remove_masked_image_converter");
}

int pdf_converter_make_mask(qm_memory_t *mem, int w, int h, pdf_masked_converter *cvd,
                            qx_device **pmdev)
{
    pdf_converter_mask *mdev = static_cast<pdf_converter_mask *>(
        qm_alloc_struct_immovable(mem, &st_pdf_converter_mask, converter_mask_name));
    if (mdev == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(mdev), 0, sizeof *mdev);
    const int code = pdf_open_raster(mdev, &mem_mono_device, mem, w, h, 0);
    if (code < 0) {
        qx_device_finalize(mdev);
        qm_free_object(mem, mdev, converter_mask_name);
        return code;
    }
    mdev->cvd = cvd;
    mdev->stype = &st_pdf_converter_mask;
    cvd->mask = mdev;
    cvd->own_mask = false;
    cvd->mask_is_empty = false;
    *pmdev = mdev;
    return 0;
}

pdf_masked_converter *pdf_converter_of_mask(qx_device *mdev)
{
    return mdev != nullptr && mdev->stype == &st_pdf_converter_mask
               ? static_cast<pdf_converter_mask *>(mdev)->cvd
               : nullptr;
}

// ---------------------------------------------------------------- dumping

namespace {

struct portion_writer {
    qx_device_pdf *pdev;
    const byte *image;
    uint image_raster;
    const byte *mask;
    uint mask_raster;
    int w, h;
    int budget;

    const byte *row(int y) const { return mask + (size_t)mask_raster * y; }
    bool rows_equal(int a, int b) const
    {
        for (int x = 0; x < w; ++x)
            if (mask_bit(row(a), x) != mask_bit(row(b), x))
                return false;
        return true;
    }
    // Scans row y from x0 within the budget: where the stretch ends and its
    // cost (changes between clear and set, a clear pixel assumed before it,
    // and one more when its last pixel is clear).
    int scan(int y, int x0, int limit, int *pcost) const
    {
        const byte *r = row(y);
        bool prev = false;
        int count = 0, x = x0;
        for (; x < w; ++x) {
            const bool b = mask_bit(r, x);
            if (b && !prev && count >= limit - 1 && x > x0)
                break;
            if (b != prev)
                ++count;
            prev = b;
        }
        if (!prev)
            ++count;
        *pcost = count;
        return x;
    }
    // Writes the clip and the image of rows [y0, y1) × columns [x0, x1),
    // which hold a set pixel.
    int put(int x0, int x1, int y0, int y1)
    {
        stream *s = pdev->strm;
        bool first = true;
        for (int y = y0; y < y1;) {
            int ye = y + 1;
            while (ye < y1 && rows_equal(ye, y))
                ++ye;
            const byte *r = row(y);
            for (int x = x0; x < x1;) {
                if (!mask_bit(r, x)) {
                    ++x;
                    continue;
                }
                int xe = x;
                while (xe < x1 && mask_bit(r, xe))
                    ++xe;
                if (first)
                    stream_puts(s, "n\n");
                first = false;
                pprintld2(s, "%ld %ld m ", x, y);
                pprintld2(s, "%ld %ld l ", xe, y);
                pprintld2(s, "%ld %ld l ", xe, ye);
                pprintld2(s, "%ld %ld l h\n", x, ye);
                x = xe;
            }
            y = ye;
        }
        stream_puts(s, "W n\n");
        // A pixel more each side, for readers that interpolate at the edge.
        const int ix0 = std::max(x0 - 1, 0), ix1 = std::min(x1 + 1, w);
        const int iy0 = std::max(y0 - 1, 0), iy1 = std::min(y1 + 1, h);
        qm_image1_t im;
        pdf_image_writer iw;
        pdf_image_writer_init(&iw);
        int code = pdf_copy_color_data(pdev, image + (size_t)image_raster * iy0, ix0,
                                       (int)image_raster, qx_no_bitmap_id, ix0, iy0, ix1 - ix0,
                                       iy1 - iy0, &im, &iw, 2);
        if (code == 0)
            code = pdf_do_image(pdev, iw.pres, nullptr, true);
        return code < 0 ? code : 0;
    }
    bool has_set(int x0, int x1, int y0, int y1) const
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (mask_bit(row(y), x))
                    return true;
        return false;
    }
    int run()
    {
        stream *s = pdev->strm;
        bool any = false;
        for (int y = 0, x = 0; y < h;) {
            const int x0 = x;
            int x1, y1 = y + 1, cost;
            if (x > 0) {
                // The rest of a row that did not fit whole.
                x1 = scan(y, x, budget, &cost);
            } else if ((x1 = scan(y, 0, budget, &cost)) >= w) {
                // Whole rows while they fit; a row equal to the one before
                // costs nothing.
                int left = budget - cost;
                while (y1 < h && left > 0) {
                    if (!rows_equal(y1, y1 - 1)) {
                        int c;
                        if (scan(y1, 0, left, &c) < w || c > left)
                            break;
                        left -= c;
                    }
                    ++y1;
                }
            }
            if (has_set(x0, x1, y, y1)) {
                if (any)
                    stream_puts(s, "Q q\n");
                const int code = put(x0, x1, y, y1);
                if (code < 0)
                    return code;
                any = true;
            }
            if (x1 < w) {
                x = x1;
            } else {
                x = 0;
                y = y1;
            }
        }
        return 0;
    }
};

}  // namespace

int pdf_write_image_in_mask_portions(qx_device_pdf *pdev, const byte *image, uint image_raster,
                                     const byte *mask, uint mask_raster, int w, int h, bool opened)
{
    portion_writer pw{pdev,
                      image,
                      image_raster,
                      mask,
                      mask_raster,
                      w,
                      h,
                      std::max(pdev->MaxClipPathSize, 100) / 4};
    if (!opened)
        stream_puts(pdev->strm, "q\n");
    const int code = pw.run();
    stream_puts(pdev->strm, "Q\n");
    return code;
}

namespace {

// The whole raster as an image (placed in raster pixels).
int put_raster(qx_device_pdf *pdev, pdf_masked_converter *cvd)
{
    qm_image1_t im;
    pdf_image_writer iw;
    pdf_image_writer_init(&iw);
    int code = pdf_copy_color_data(pdev, cvd->base, 0, (int)cvd->raster, qx_no_bitmap_id, 0, 0,
                                   cvd->width, cvd->height, &im, &iw, 2);
    if (code == 0)
        code = pdf_do_image(pdev, iw.pres, nullptr, true);
    return code < 0 ? code : 0;
}

// The mask's pixels painted with a coloured Pattern whose one tile is the
// raster: a Pattern of width × height pattern units, its matrix the
// raster's to the page, then the mask as an image mask in that colour.
int put_mask_in_pattern(qx_device_pdf *pdev, pdf_masked_converter *cvd)
{
    qm_state *pgs = cvd->pattern_state;
    const int w = cvd->width, h = cvd->height;
    qm_pattern1_instance_t inst;
    std::memset(static_cast<void *>(&inst), 0, sizeof inst);
    inst.type = &qm_pattern1_type;
    inst.saved = pgs;
    inst.templat.PaintType = 1;
    inst.templat.TilingType = 1;
    inst.templat.BBox = {{0, 0}, {(double)w, (double)h}};
    inst.templat.XStep = (float)w;
    inst.templat.YStep = (float)h;
    // The steps carry the raster's scale (the Pattern's matrix takes it
    // from them), the state's CTM the rest of the raster's matrix.
    inst.step_matrix = {cvd->m.xx * w, 0, 0, cvd->m.yy * h, 0, 0};
    const unsigned long id = qm_next_ids(pdev->memory, 1);
    const qm_matrix_fixed keep = pgs->ctm;
    static_cast<qm_matrix &>(pgs->ctm) = cvd->m;
    int code = pdev->procs.pattern_manage(pdev, id, &inst, QX_PATTERN_MANAGE_START_ACCUM);
    pgs->ctm = keep;
    if (code < 0)
        return code;
    // The tile's content is in device pixels at the page's resolution: the
    // raster's pixels are made pattern units again.
    stream_puts(pdev->strm, "W n\n");
    pprintg2(pdev->strm, "%g 0 0 %g 0 0 cm\n", pdev->HWResolution[0] / 72.0,
             pdev->HWResolution[1] / 72.0);
    code = put_raster(pdev, cvd);
    const int fcode = pdev->procs.pattern_manage(pdev, id, &inst, QX_PATTERN_MANAGE_FINISH_ACCUM);
    if (code >= 0)
        code = fcode;
    if (code >= 0)
        code = pdev->procs.pattern_manage(pdev, id, &inst, QX_PATTERN_MANAGE_LOAD);
    if (code < 0)
        return code;
    pdf_resource_t *pres = pdf_find_resource_by_qm_id(pdev, resourcePattern, id);
    if (pres != nullptr && pres->substitute != nullptr)
        pres = pres->substitute;
    if (pres == nullptr)
        qm_return_error(qm_error_unregistered);
    stream *s = pdev->strm;
    pprintld1(s, "/Pattern cs /R%ld scn ", pdf_resource_id(pres));
    if (cvd->write_matrix)
        pdf_put_matrix(pdev, nullptr, &cvd->m, "cm\n");
    else
        stream_puts(s, "\n");
    // The colour is the Pattern just set, and the clip the one in force.
    const unsigned long keep_clip = pdev->clip_path_id;
    const bool keep_skip = pdev->skip_colors;
    pdev->clip_path_id = pdev->no_clip_path_id;
    pdev->skip_colors = true;
    code = qdev_pdf_copy_mono(pdev, cvd->mask->base, 0, (int)cvd->mask->raster, qx_no_bitmap_id, 0,
                              0, w, h, qx_no_color_index, 0);
    pdev->clip_path_id = keep_clip;
    pdev->skip_colors = keep_skip;
    return code;
}

}  // namespace

int pdf_dump_converted_image(qx_device_pdf *pdev, pdf_masked_converter *cvd)
{
    const bool whole = !cvd->path_is_empty || cvd->has_background;
    if (!whole && (cvd->mask == nullptr || cvd->mask_is_empty))
        return 0;
    int code = pdf_open_page(pdev, PDF_IN_STREAM);
    if (code < 0)
        return code;
    stream *s = pdev->strm;
    if (whole) {
        // The whole raster, clipped by the coverage paths written since the
        // last dump (a background fills the area the fill's clip leaves).
        if (!cvd->has_background)
            stream_puts(s, "W n\n");
        if (cvd->write_matrix)
            pdf_put_matrix(pdev, nullptr, &cvd->m, "cm\n");
        code = put_raster(pdev, cvd);
        cvd->path_is_empty = true;
        return code;
    }
    if (pdev->PatternImagemask && cvd->pattern_state != nullptr) {
        code = put_mask_in_pattern(pdev, cvd);
        cvd->mask_is_empty = true;
        return code;
    }
    stream_puts(s, "q\n");
    if (cvd->write_matrix)
        pdf_put_matrix(pdev, nullptr, &cvd->m, "cm q\n");
    code = pdf_write_image_in_mask_portions(pdev, cvd->base, cvd->raster, cvd->mask->base,
                                            cvd->mask->raster, cvd->width, cvd->height, true);
    if (cvd->write_matrix)
        stream_puts(s, "Q\n");
    cvd->mask_is_empty = true;
    return code;
}

int pdf_finish_converted_image(pdf_masked_converter *cvd)
{
    const int code = pdf_dump_converted_image(cvd->pdev, cvd);
    pdf_remove_masked_image_converter(cvd->pdev, cvd);
    return code;
}
