// ImageType 3: the mask image is drawn into a 1-bit memory device at device
// resolution, the pixel image through a mask clipping device over it; the
// enumerator splits the caller's planes into mask and pixel rows.
#include "image/image_type3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/matrix.h"
#include "color/color_space.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "image/image_mask_clip.h"
#include "image/image_type1.h"

// Runs two ordinary image enumerators in step, one for the mask and one for the pixels.
// qx_begin_image3_generic checks that the two images fit each other, begins the mask on a device
// from make_mid and the pixels on a device from begin_masked_data, and returns an enumerator that
// owns them. The caller feeds rows to qx_image3_plane_data, which hands on mask rows first and
// flushes them before the pixel rows they cover. The counters mask_y and pixel_y hold the
// progress, and qx_image3_planes_next derives from them which kind of row is due.
// qx_image3_end_image has to close the enumerator, since it releases everything begun.
const qm_memory_struct_type_t st_qm_image3 = qm_st_simple(sizeof(qm_image3_t), "qm_image3_t");

const qm_image_type qm_image_type_3 = {&st_qm_image3,
                                       qx_begin_image3,
                                       qx_data_image_source_size,
                                       qx_image_no_sput,
                                       qx_image_no_sget,
                                       qx_image_default_release,
                                       3};

namespace {

const qm_memory_struct_type_t st_image3_enum =
    qm_st_simple(sizeof(qx_image3_enum_t), "qx_image3_enum_t");

int qx_image3_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                         int *rows_used);
int qx_image3_end_image(qx_image_enum_common_t *info, bool draw_last);
int qx_image3_flush(qx_image_enum_common_t *info);
bool qx_image3_planes_wanted(const qx_image_enum_common_t *info, byte *wanted);

const qx_image_enum_procs_t image3_enum_procs = {qx_image3_plane_data, qx_image3_end_image,
                                                 qx_image3_flush, qx_image3_planes_wanted};

// Both 0, or both non-zero with the same sign.
bool check_image3_extent(float a, float b)
{
    // Zero is tested apart because the sign comparison alone would accept 0 with a negative value:
    // neither 0 nor -2 is greater than 0, so they would count as alike.
    if (a == 0 || b == 0)
        return a == 0 && b == 0;
    return (a > 0) == (b > 0);
}

void free_mask_device(qx_device *mdev, qm_memory_t *mem, client_name_t cname)
{
    if (mdev == nullptr)
        return;
    qx_device_finalize(mdev);
    qm_free_object(mem, mdev, cname);
}

void free_clip_device(qx_device *pcdev, qm_memory_t *mem, client_name_t cname)
{
    if (pcdev == nullptr)
        return;
    // The cast means that a replacement for begin_masked_data_default has to return a
    // qx_device_mask_clip too, or this call would work on the wrong structure.
    qx_mask_clip_finish(static_cast<qx_device_mask_clip *>(pcdev));
    qm_free_object(mem, pcdev, cname);
}

// Bits [pos, pos + n) of data, most significant first (n at most 16).
uint get_bits(const byte *data, std::size_t pos, int n)
{
    uint v = 0;
    for (int i = 0; i < n; ++i, ++pos)
        v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
    return v;
}
// Writes the low n bits of v from bit pos on and leaves the neighbouring bits alone. With pos 6, n
// 4 and v 11 (binary 1011), the last two bits of byte 0 become 10 and the first two of byte 1
// become 11.
void put_bits(byte *data, std::size_t pos, int n, uint v)
{
    for (int i = n - 1; i >= 0; --i, ++pos) {
        const byte bit = (byte)(0x80 >> (pos & 7));
        // The clearing branch matters because the row buffers are reused: a 0 has to wipe out the
        // bit left by the previous row.
        if ((v >> i) & 1)
            data[pos >> 3] |= bit;
        else
            data[pos >> 3] &= (byte)~bit;
    }
}

}  // namespace

void qm_image3_t_init(qm_image3_t *pim, qm_color_space *color_space, int interleave_type)
{
    qm_pixel_image_t_init(pim, color_space);
    pim->type = &qm_image_type_3;
    pim->InterleaveType = interleave_type;
    qm_data_image_t_init(&pim->MaskDict, -1);
}

// Makes the mask device at the given size; the target device is ignored. *pmidev is written only
// on success, so after an error the caller has nothing to free.
int make_mid_default(qx_device **pmidev, qx_device *, int width, int height, qm_memory_t *mem)
{
    qx_device_memory *midev =
        qm_alloc_struct_t<qx_device_memory>(mem, &st_device_memory, "make_mid_default");
    if (midev == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_make_mem_device(midev, &mem_mono_device, mem, -1, nullptr);
    midev->width = width;
    midev->height = height;
    midev->bitmap_memory = mem;
    qx_device_fill_in_procs(midev);
    int code = qm_opendevice(midev);
    if (code < 0) {
        qm_free_object(mem, midev, "make_mid_default");
        return code;
    }
    midev->is_open = true;
    // Places the mask image does not paint must read 0, so the whole bitmap is cleared before any
    // drawing.
    code = midev->procs.fill_rectangle(midev, 0, 0, width, height, 0);
    if (code < 0) {
        free_mask_device(midev, mem, "make_mid_default");
        return code;
    }
    *pmidev = midev;
    return 0;
}

// Wraps dev in a clipping device built on the mask bitmap and begins the pixel image on that
// wrapper. midev must really be a qx_device_memory, since base and raster are read from it. pmat
// stays relative to dev; origin tells the wrapper where the bitmap's corner lies there.
int begin_masked_data_default(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                              const qm_image_common_t *pic, const qm_int_rect *prect,
                              const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                              qm_memory_t *mem, qx_image_enum_common_t **pinfo, qx_device **pmcdev,
                              qx_device *midev, qx_image_enum_common_t *,
                              const qm_int_point *origin)
{
    qx_device_memory *mdev = static_cast<qx_device_memory *>(midev);
    qx_device_mask_clip *mcdev = qm_alloc_struct_t<qx_device_mask_clip>(
        mem, &st_device_mask_clip, "begin_masked_data_default");
    if (mcdev == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(mcdev), 0, sizeof *mcdev);
    int code = qx_mask_clip_initialize(mcdev, &qm_mask_clip_device, mdev->base, mdev->raster,
                                       mdev->width, mdev->height, dev, origin->x, origin->y, mem);
    if (code >= 0) {
        // Owned by the image until it ends: a device that forwards to it
        // meanwhile (the pixels' clipping device) must not free it when it
        // lets go.
        rc_increment(mcdev);
        code = mcdev->procs.begin_typed_image(mcdev, pis, pmat, pic, prect, pdcolor, pcpath, mem,
                                              pinfo);
    }
    if (code < 0) {
        free_clip_device(mcdev, mem, "begin_masked_data_default");
        return code;
    }
    *pmcdev = mcdev;
    return 0;
}

int qx_begin_image3(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                    const qm_image_common_t *pic, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                    qx_image_enum_common_t **pinfo)
{
    return qx_begin_image3_generic(dev, pis, pmat, pic, prect, pdcolor, pcpath, mem,
                                   make_mid_default, begin_masked_data_default, pinfo);
}

int qx_begin_image3_generic(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                            const qm_image_common_t *pic, const qm_int_rect *prect,
                            const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                            qm_memory_t *mem, qx_image3_make_mid_proc *make_mid,
                            qx_image3_begin_masked_data_proc *begin_masked_data,
                            qx_image_enum_common_t **pinfo)
{
    const qm_image3_t *pim = static_cast<const qm_image3_t *>(pic);
    const qm_data_image_t &mask = pim->MaskDict;
    if (pim->Height <= 0 || mask.Height <= 0 || pim->Width <= 0 || mask.Width <= 0 ||
        pim->ColorSpace == nullptr)
        qm_return_error(qm_error_rangecheck);
    switch (pim->InterleaveType) {
    case 1:
        // With one mask sample stored beside each pixel, both images need the same size and sample
        // depth, and the pixels must be in format 0, because split_row cuts the row at fixed steps
        // of one sample.
        if (mask.Width != pim->Width || mask.Height != pim->Height ||
            mask.BitsPerComponent != pim->BitsPerComponent || pim->format != 0)
            qm_return_error(qm_error_rangecheck);
        break;
    case 2:
        // Rows alternate in whole groups, so one height has to divide the other: 50 mask rows with
        // 100 pixel rows pass, 75 with 100 do not (remainders 75 and 25).
        if ((mask.Height % pim->Height != 0 && pim->Height % mask.Height != 0) ||
            mask.BitsPerComponent != 1)
            qm_return_error(qm_error_rangecheck);
        break;
    case 3:
        if (mask.BitsPerComponent != 1)
            qm_return_error(qm_error_rangecheck);
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    const qm_matrix &im = pim->ImageMatrix, &mm = mask.ImageMatrix;
    if (!check_image3_extent(im.xx, mm.xx) || !check_image3_extent(im.xy, mm.xy) ||
        !check_image3_extent(im.yx, mm.yx) || !check_image3_extent(im.yy, mm.yy))
        qm_return_error(qm_error_rangecheck);
    qm_matrix mi_pixel, mi_mask;
    int code = qm_matrix_invert(&im, &mi_pixel);
    if (code < 0)
        return code;
    if ((code = qm_matrix_invert(&mm, &mi_mask)) < 0)
        return code;
    // The translation of an inverted ImageMatrix is where sample (0, 0) lands, so the two images
    // must start within half a unit of each other in x and in y.
    if (std::fabs(mi_pixel.tx - mi_mask.tx) >= 0.5 || std::fabs(mi_pixel.ty - mi_mask.ty) >= 0.5)
        qm_return_error(qm_error_rangecheck);

    qx_image3_enum_t *penum =
        qm_alloc_struct_t<qx_image3_enum_t>(mem, &st_image3_enum, "qx_begin_image3");
    if (penum == nullptr)
        qm_return_error(qm_error_VMerror);
    // fail and qx_image3_end_image tell what has been made by testing pointers for null, so the
    // enumerator must start out zeroed.
    std::memset(static_cast<void *>(penum), 0, sizeof *penum);
    penum->memory = mem;
    const int ncomp = qm_color_space_num_components(pim->ColorSpace);
    // Undoes a partly finished start and passes the error code through. The images are ended
    // before their devices are freed because they may still draw into them, and penum goes last
    // because it holds the pointers. From here on errors have to leave through this function; the
    // earlier checks return directly, as they own nothing yet.
    auto fail = [&](int c) {
        if (penum->pixel_info != nullptr)
            qx_image_end(penum->pixel_info, false);
        if (penum->mask_info != nullptr)
            qx_image_end(penum->mask_info, false);
        free_clip_device(penum->pcdev, mem, "qx_begin_image3(pcdev)");
        free_mask_device(penum->mdev, mem, "qx_begin_image3(mdev)");
        if (penum->mask_data != nullptr)
            qm_free_object(mem, penum->mask_data, "qx_begin_image3(mask_data)");
        if (penum->pixel_data != nullptr)
            qm_free_object(mem, penum->pixel_data, "qx_begin_image3(pixel_data)");
        qm_free_object(mem, penum, "qx_begin_image3");
        return c;
    };
    // The limit itself is refused too, because the mask sample takes one more place: ncomp + 1 is
    // what the common initialiser is given.
    if (ncomp <= 0 || ncomp >= QM_IMAGE_MAX_COMPONENTS)
        return fail(qm_error_here(qm_error_rangecheck));
    code = qx_image_enum_common_init(penum, pim, &image3_enum_procs, dev, ncomp + 1, pim->format);
    if (code < 0)
        return fail(code);
    penum->memory = mem;
    qm_int_rect mrect, prect_full{{0, 0}, {pim->Width, pim->Height}};
    const qm_int_rect *pr = prect != nullptr ? prect : &prect_full;
    if (prect != nullptr) {
        const long long W = pim->Width, H = pim->Height, MW = mask.Width, MH = mask.Height;
        mrect.p.x = (int)(MW * pr->p.x / W);
        mrect.p.y = (int)(MH * pr->p.y / H);
        mrect.q.x = (int)(MW * (pr->q.x + W - 1) / W);
        mrect.q.y = (int)(MH * (pr->q.y + H - 1) / H);
    } else {
        mrect = {{0, 0}, {mask.Width, mask.Height}};
    }
    penum->mask_width = mrect.q.x - mrect.p.x;
    penum->mask_height = mrect.q.y - mrect.p.y;
    penum->mask_full_height = mask.Height;
    penum->pixel_width = pr->q.x - pr->p.x;
    penum->pixel_height = pr->q.y - pr->p.y;
    penum->pixel_full_height = pim->Height;
    penum->num_components = ncomp;
    penum->bpc = pim->BitsPerComponent;
    penum->InterleaveType = pim->InterleaveType;
    if (pim->InterleaveType == 1) {
        const std::size_t pbytes =
            ((std::size_t)penum->pixel_width * pim->BitsPerComponent * ncomp + 7) / 8;
        penum->pixel_data = qm_alloc_bytes(mem, (uint)pbytes, "qx_begin_image3(pixel_data)");
        penum->mask_data =
            qm_alloc_bytes(mem, (uint)((penum->mask_width + 7) / 8), "qx_begin_image3(mask_data)");
        if (penum->pixel_data == nullptr || penum->mask_data == nullptr)
            return fail(qm_error_here(qm_error_VMerror));
        std::memset(penum->pixel_data, 0, pbytes);
        std::memset(penum->mask_data, 0, (size_t)(penum->mask_width + 7) / 8);
    }

    // The mask's extent on the device.
    qm_matrix mat;
    if (pmat == nullptr) {
        if (pis == nullptr)
            return fail(qm_error_here(qm_error_undefinedresult));
        mat = pis->ctm;
    } else {
        mat = *pmat;
    }
    qm_matrix mask_to_dev;
    // Maps mask samples through the inverted ImageMatrix to user space and then to the device, so
    // that the mask device can be sized from the transformed corners.
    if ((code = qm_matrix_multiply(&mi_mask, &mat, &mask_to_dev)) < 0)
        return fail(code);
    const qm_rect mbox{{0, 0}, {(double)mask.Width, (double)mask.Height}};
    qm_rect dbox;
    if ((code = qm_bbox_transform(&mbox, &mask_to_dev, &dbox)) < 0)
        return fail(code);
    const double limit = 1 << 24;
    // The bound keeps the conversions to int below within range. Written as a negated "less than",
    // the test also catches NaN, for which each comparison is false.
    if (!(std::fabs(dbox.p.x) < limit && std::fabs(dbox.p.y) < limit &&
          std::fabs(dbox.q.x) < limit && std::fabs(dbox.q.y) < limit))
        return fail(qm_error_here(qm_error_limitcheck));
    const qm_int_point origin{(int)dbox.p.x, (int)dbox.p.y};
    const int mdev_w = (int)std::ceil(dbox.q.x) - origin.x;
    const int mdev_h = (int)std::ceil(dbox.q.y) - origin.y;
    if ((code = make_mid(&penum->mdev, dev, std::max(mdev_w, 1), std::max(mdev_h, 1), mem)) < 0)
        return fail(code);

    // The mask image, drawn in colour index 1 into the mask device.
    qm_image1_t i1;
    std::memset(static_cast<void *>(&i1), 0, sizeof i1);
    qm_image_t_init_mask_adjust(&i1, false, true);
    // This copies the mask's whole base part over the initialised image, its type and sample depth
    // included, so the assignments that follow must stay after it.
    static_cast<qm_data_image_t &>(i1) = mask;
    i1.type = &qm_image_type_mask1;
    // Holds for InterleaveType 1 as well, where the mask arrives at the pixels' depth: split_row
    // has reduced it to one bit per sample by the time this image sees it.
    i1.BitsPerComponent = 1;
    i1.ImageMask = true;
    i1.image_parent_type = 2;
    // The mask device's own (0, 0) stands for origin on the target, so the matrix is shifted by
    // that amount. The same origin goes to begin_masked_data, which keeps mask and pixels in
    // register.
    qm_matrix mask_mat = mat;
    mask_mat.tx -= (float)origin.x;
    mask_mat.ty -= (float)origin.y;
    qx_device_color one;
    set_nonclient_dev_color(&one, 1);
    code = penum->mdev->procs.begin_typed_image(penum->mdev, nullptr, &mask_mat, &i1, &mrect, &one,
                                                nullptr, mem, &penum->mask_info);
    if (code < 0)
        return fail(code);

    // The pixel image, drawn through the mask clipping device.
    qm_image1_t p1;
    std::memset(static_cast<void *>(&p1), 0, sizeof p1);
    qm_image_t_init_adjust(&p1, pim->ColorSpace, true);
    // As with the mask, the copy brings the ImageType 3 descriptor along, so type has to be set
    // again afterwards for the pixels to be drawn as a plain image.
    static_cast<qm_pixel_image_t &>(p1) = *pim;
    p1.type = &qm_image_type_1;
    p1.ImageMask = false;
    p1.image_parent_type = 2;
    // The pixels keep the caller's matrix and rectangle, unlike the mask, because they are placed
    // on the target and not in the mask device.
    code = begin_masked_data(dev, pis, pmat, &p1, prect, pdcolor, pcpath, mem, &penum->pixel_info,
                             &penum->pcdev, penum->mdev, penum->mask_info, &origin);
    if (code < 0)
        return fail(code);

    switch (pim->InterleaveType) {
    case 1:
        penum->num_planes = 1;
        penum->plane_widths[0] = pim->Width;
        // Widens the pixel depth by one sample for the mask: three 8-bit components give 24 bits,
        // and 4 * 24 / 3 makes 32.
        penum->plane_depths[0] = (ncomp + 1) * penum->pixel_info->plane_depths[0] / ncomp;
        break;
    // The single plane carries mask and pixel rows in turn. It is described as a mask row here
    // because a mask row comes first; qx_image3_plane_data changes width and depth as rows go by.
    case 2:
        penum->num_planes = 1;
        penum->plane_widths[0] = mask.Width;
        penum->plane_depths[0] = 1;
        break;
    default:
        penum->num_planes = 1 + penum->pixel_info->num_planes;
        penum->plane_widths[0] = mask.Width;
        penum->plane_depths[0] = 1;
        for (int i = 0; i < penum->pixel_info->num_planes && i + 1 < QX_IMAGE_MAX_PLANES; ++i) {
            penum->plane_widths[i + 1] = penum->pixel_info->plane_widths[i];
            penum->plane_depths[i + 1] = penum->pixel_info->plane_depths[i];
        }
        break;
    }
    *pinfo = penum;
    return 0;
}

// Keeps the mask at least as far along as the pixels, measured as a fraction of the full heights
// and cross-multiplied to stay in integers. c compares the mask's progress with the end of the
// next pixel row. For 4 mask rows and 2 pixel rows, c starts at 4 and c - P is 2, so mask data is
// due; after one mask row c is 2 and either will do; after two c is 0 and a pixel row must follow.
int qx_image3_planes_next(const qx_image3_enum_t *penum)
{
    const long long M = penum->mask_full_height, P = penum->pixel_full_height;
    const long long c = M * (penum->pixel_y + 1) - P * penum->mask_y;
    if (c <= 0)
        return -1;
    if (c - P > 0)
        return 1;
    return 0;
}

namespace {

bool qx_image3_planes_wanted(const qx_image_enum_common_t *info, byte *wanted)
{
    const qx_image3_enum_t *penum = static_cast<const qx_image3_enum_t *>(info);
    switch (penum->InterleaveType) {
    case 1:
        wanted[0] = 0xff;
        return false;
    case 2:
        wanted[0] = 0xff;
        return true;
    case 3: {
        // With 0 both tests succeed, so mask and pixel planes are requested together; otherwise
        // only the side that lags is.
        const int next = qx_image3_planes_next(penum);
        wanted[0] = next >= 0 ? 0xff : 0;
        for (int i = 1; i < penum->num_planes; ++i)
            wanted[i] = next <= 0 ? 0xff : 0;
        return true;
    }
    default:
        std::memset(wanted, 0, (size_t)penum->num_planes);
        return true;
    }
}

// Splits one InterleaveType 1 row into the mask and pixel row buffers.
int split_row(qx_image3_enum_t *penum, const qx_image_plane_t &plane)
{
    const int bpc = penum->bpc, n = penum->num_components;
    // This depth is refused here, when data arrives, and not when the image begins.
    if (bpc > 12)
        return qm_error_here(qm_error_rangecheck);
    // Each pixel takes n + 1 samples, mask first. With 3 components of 8 bits and data_x 2,
    // reading starts at bit 64. A mask sample of any value but 0 becomes a 1 bit.
    std::size_t pos = (std::size_t)(n + 1) * bpc * plane.data_x;
    std::size_t out = 0;
    for (int p = 0; p < penum->pixel_width; ++p) {
        const uint m = get_bits(plane.data, pos, bpc);
        pos += bpc;
        put_bits(penum->mask_data, (std::size_t)p, 1, m != 0);
        for (int k = 0; k < n; ++k, pos += bpc, out += bpc)
            put_bits(penum->pixel_data, out, bpc, get_bits(plane.data, pos, bpc));
    }
    return 0;
}

int qx_image3_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                         int *rows_used)
{
    qx_image3_enum_t *penum = static_cast<qx_image3_enum_t *>(info);
    // Takes the larger remainder because one image may finish before the other, and the rows of
    // the longer one still have to be accepted.
    int rows = std::min(
        height, std::max(penum->mask_height - penum->mask_y, penum->pixel_height - penum->pixel_y));
    *rows_used = 0;
    if (rows <= 0)
        return penum->mask_y >= penum->mask_height && penum->pixel_y >= penum->pixel_height;
    const qx_image_plane_t *mask_plane = nullptr, *pixel_planes = nullptr;
    qx_image_plane_t split[2];
    switch (penum->InterleaveType) {
    case 2:
        // One row at a time, so the plane's meaning is settled before each.
        rows = 1;
        // When either kind would do, the row is taken as mask data. The caller has to follow the
        // same order, which the plane width and depth set at the end of this function show.
        if (qx_image3_planes_next(penum) == -1)
            pixel_planes = planes;
        else
            mask_plane = planes;
        break;
    case 3:
        rows = 1;
        mask_plane = &planes[0];
        pixel_planes = &planes[1];
        break;
    case 1: {
        // Several rows are handled by calling this function once for each, since the split buffers
        // hold a single row. The loop stops on an error or on 1 for a finished image, and
        // rows_used then counts the rows taken so far.
        if (rows > 1) {
            int code = 0;
            for (int r = 0; r < rows && code == 0; ++r) {
                qx_image_plane_t one = planes[0];
                one.data += (std::size_t)r * one.raster;
                int used = 0;
                code = qx_image3_plane_data(info, &one, 1, &used);
                *rows_used += used;
            }
            return code;
        }
        const int code = split_row(penum, planes[0]);
        if (code < 0)
            return code;
        split[0] = {penum->mask_data, 0, (uint)((penum->mask_width + 7) / 8)};
        split[1] = {
            penum->pixel_data, 0,
            (uint)(((std::size_t)penum->pixel_width * penum->bpc * penum->num_components + 7) / 8)};
        mask_plane = &split[0];
        pixel_planes = &split[1];
        break;
    }
    default:
        return qm_error_here(qm_error_rangecheck);
    }
    int code = 0, mask_used = 0;
    if (mask_plane != nullptr && mask_plane->data != nullptr &&
        penum->mask_y < penum->mask_height) {
        const int mrows = std::min(rows, penum->mask_height - penum->mask_y);
        // mask_skip counts mask rows that were already drawn but are being offered again after a
        // pixel error. They are counted as used without being drawn a second time.
        if (penum->mask_skip >= mrows) {
            penum->mask_skip -= mrows;
            mask_used = mrows;
        } else {
            qx_image_plane_t mp = *mask_plane;
            mp.data += (std::size_t)penum->mask_skip * mp.raster;
            int used = 0;
            code = qx_image_plane_data_rows(penum->mask_info, &mp, mrows - penum->mask_skip, &used);
            mask_used = penum->mask_skip + used;
            penum->mask_skip = 0;
        }
        *rows_used += mask_used;
        penum->mask_y += mask_used;
        if (code < 0)
            return code;
    }
    if (pixel_planes != nullptr && pixel_planes[0].data != nullptr &&
        penum->pixel_y < penum->pixel_height) {
        // The mask image may still hold back rows, and the pixels are clipped by what is in the
        // bitmap, so it has to be complete up to here first.
        code = qx_image_flush(penum->mask_info);
        if (code < 0)
            return code;
        const int prows = std::min(rows, penum->pixel_height - penum->pixel_y);
        int used = 0;
        // From here rows_used reports the pixel rows, replacing the mask count, so that a caller
        // can offer again the rows the pixel image did not take.
        code = qx_image_plane_data_rows(penum->pixel_info, pixel_planes, prows, &used);
        *rows_used = used;
        penum->pixel_y += used;
        // The mask got further than the pixels before the error, so its counter is set back and
        // the surplus remembered. If one mask row was drawn and no pixel row was, mask_y drops by
        // 1 and mask_skip becomes 1; the repeated mask row is then passed over.
        if (code < 0 && mask_used > used) {
            const int back = mask_used - used;
            penum->mask_y -= back;
            penum->mask_skip += back;
        }
        if (code < 0)
            return code;
    }
    if (penum->mask_y >= penum->mask_height && penum->pixel_y >= penum->pixel_height)
        return 1;
    if (penum->InterleaveType == 2) {
        // Describes the next row for the caller; the choice must match the one made at the start
        // of the next call, and both rest on the same counters.
        if (qx_image3_planes_next(penum) == -1) {
            penum->plane_widths[0] = penum->pixel_width;
            penum->plane_depths[0] = penum->pixel_info->plane_depths[0];
        } else {
            penum->plane_widths[0] = penum->mask_width;
            penum->plane_depths[0] = 1;
        }
    }
    // A positive code from one of the two images is turned into 0, because the other still has
    // rows to come.
    return code < 0 ? code : 0;
}

int qx_image3_flush(qx_image_enum_common_t *info)
{
    qx_image3_enum_t *penum = static_cast<qx_image3_enum_t *>(info);
    const int code = qx_image_flush(penum->mask_info);
    return code < 0 ? code : qx_image_flush(penum->pixel_info);
}

int qx_image3_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    qx_image3_enum_t *penum = static_cast<qx_image3_enum_t *>(info);
    qm_memory_t *mem = penum->memory;
    // Both images are ended even if the first fails, and before the devices they draw on go away.
    // The pixel image's error is the one reported when both fail.
    const int mcode = qx_image_end(penum->mask_info, draw_last);
    const int pcode = qx_image_end(penum->pixel_info, draw_last);
    // The clipping device was built on the mask device's bitmap, so it is released before that
    // device.
    free_clip_device(penum->pcdev, mem, "qx_image3_end_image(pcdev)");
    free_mask_device(penum->mdev, mem, "qx_image3_end_image(mdev)");
    if (penum->mask_data != nullptr)
        qm_free_object(mem, penum->mask_data, "qx_image3_end_image(mask_data)");
    if (penum->pixel_data != nullptr)
        qm_free_object(mem, penum->pixel_data, "qx_image3_end_image(pixel_data)");
    qm_free_object(mem, penum, "qx_image3_end_image");
    return pcode < 0 ? pcode : mcode < 0 ? mcode : 0;
}

}  // namespace
