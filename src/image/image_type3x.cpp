// ImageType 103: each mask is drawn into a memory device of its depth, the
// colour data through a device the caller makes; the enumerator splits the
// caller's planes (and interleaved pixels) into mask rows and colour rows.
#include "image/image_type3x.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/matrix.h"
#include "base/refcount.h"
#include "color/color_space.h"
#include "device/bbox_device.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "image/image_type1.h"

// Drives up to three image enumerators from one stream of rows: an opacity mask, a shape mask and
// the colour data. qx_begin_image3x_generic validates each mask with check_mask, gives it a device
// from make_mid and an image on that device, and then lets begin_masked_data start the colour
// image with the masks at hand. Rows go through qx_image3x_plane_data, which separates interleaved
// samples, feeds the masks, flushes them and then feeds the colour. The y counters of the channels
// record progress, and qx_image3x_channel_next compares them to pace the planes.
// qx_image3x_end_image must finish the job, as it releases all that was begun.
const qm_memory_struct_type_t st_qm_image3x = qm_st_simple(sizeof(qm_image3x_t), "qm_image3x_t");

const qm_image_type qm_image_type_3x = {&st_qm_image3x,
                                        qx_begin_image3x,
                                        qx_data_image_source_size,
                                        qx_image_no_sput,
                                        qx_image_no_sget,
                                        qx_image_default_release,
                                        103};

namespace {

const qm_memory_struct_type_t st_image3x_enum =
    qm_st_simple(sizeof(qx_image3x_enum_t), "qx_image3x_enum_t");

int qx_image3x_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                          int *rows_used);
int qx_image3x_end_image(qx_image_enum_common_t *info, bool draw_last);
int qx_image3x_flush(qx_image_enum_common_t *info);
bool qx_image3x_planes_wanted(const qx_image_enum_common_t *info, byte *wanted);

const qx_image_enum_procs_t image3x_enum_procs = {qx_image3x_plane_data, qx_image3x_end_image,
                                                  qx_image3x_flush, qx_image3x_planes_wanted};

// Both 0, or both non-zero with the same sign.
bool check_extent(float pixel, float mask)
{
    // A zero coefficient in one matrix has to be zero in the other, which keeps a rotated mask
    // from being paired with an upright image.
    if (pixel == 0)
        return mask == 0;
    return mask != 0 && (mask > 0) == (pixel > 0);
}

// Accepts null, so cleanup can pass device pointers without knowing how far the setup got.
void free_device(qx_device *dev, qm_memory_t *mem, client_name_t cname)
{
    if (dev == nullptr)
        return;
    qx_device_finalize(dev);
    qm_free_object(mem, dev, cname);
}

// Bits [pos, pos + n) of data, most significant first (n at most 16).
uint get_bits(const byte *data, std::size_t pos, int n)
{
    uint v = 0;
    for (int i = 0; i < n; ++i, ++pos)
        v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
    return v;
}
// Clears bits as well as setting them, because the row buffers are used again for later rows.
void put_bits(byte *data, std::size_t pos, int n, uint v)
{
    for (int i = n - 1; i >= 0; --i, ++pos) {
        const byte bit = (byte)(0x80 >> (pos & 7));
        if ((v >> i) & 1)
            data[pos >> 3] |= bit;
        else
            data[pos >> 3] &= (byte)~bit;
    }
}

// The mask's rectangle within its own image for the pixel rectangle.
qm_int_rect mask_rect(const qm_image3x_t *pim, const qm_data_image_t &md, const qm_int_rect &r)
{
    const long long W = pim->Width, H = pim->Height, MW = md.Width, MH = md.Height;
    // The start is rounded down and the end up, so mask samples that are partly covered are
    // included. For an image 100 wide with a mask 50 wide, columns 5 to 11 give 250 / 100 = 2 and
    // (550 + 99) / 100 = 6. The products are formed in long long, as they can exceed an int.
    return {{(int)(r.p.x * MW / W), (int)(r.p.y * MH / H)},
            {(int)((r.q.x * MW + W - 1) / W), (int)((r.q.y * MH + H - 1) / H)}};
}

// Checks a mask against the pixel image and fills its channel state.
// mi_pixel is the pixel image's inverted ImageMatrix, corner the pixel
// image's (Width, Height) transformed by it.
int check_mask(const qm_image3x_t *pim, const qm_image3x_mask_t &m, const qm_matrix &mi_pixel,
               const qm_point &corner, const qm_int_rect &prect, qx_image3x_channel_state_t *pch,
               qm_memory_t *mem)
{
    const qm_data_image_t &md = m.MaskDict;
    // A depth of 0 means that this mask is absent, which is not an error. The other functions test
    // depth or InterleaveType and pass over such a channel.
    if (md.BitsPerComponent == 0) {
        pch->depth = 0;
        pch->InterleaveType = 0;
        return 0;
    }
    if (md.Height <= 0 || md.Width <= 0)
        qm_return_error(qm_error_rangecheck);
    switch (m.InterleaveType) {
    // An interleaved mask has one sample in each pixel, so size and depth must equal those of the
    // image, and the data must be in format 0 to be cut up sample by sample.
    case 1:
        if (md.Width != pim->Width || md.Height != pim->Height ||
            md.BitsPerComponent != pim->BitsPerComponent || pim->format != 0)
            qm_return_error(qm_error_rangecheck);
        break;
    case 3:
        switch (md.BitsPerComponent) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 12:
        case 16:
            break;
        default:
            qm_return_error(qm_error_rangecheck);
        }
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    const qm_matrix &im = pim->ImageMatrix, &mm = md.ImageMatrix;
    if (!check_extent(im.xx, mm.xx) || !check_extent(im.xy, mm.xy) || !check_extent(im.yx, mm.yx) ||
        !check_extent(im.yy, mm.yy))
        qm_return_error(qm_error_rangecheck);
    qm_matrix mi_mask;
    int code = qm_matrix_invert(&mm, &mi_mask);
    if (code < 0)
        return code;
    qm_point mcorner;
    if ((code = qm_point_transform(md.Width, md.Height, &mi_mask, &mcorner)) < 0)
        return code;
    // Comparing where (0, 0) and the far corner land makes both images cover the same area to
    // within half a unit, whatever their resolutions. The negated form also refuses NaN, which
    // would slip through a plain "greater or equal" test.
    if (!(std::fabs(mi_pixel.tx - mi_mask.tx) < 0.5) ||
        !(std::fabs(mi_pixel.ty - mi_mask.ty) < 0.5) || !(std::fabs(corner.x - mcorner.x) < 0.5) ||
        !(std::fabs(corner.y - mcorner.y) < 0.5))
        qm_return_error(qm_error_rangecheck);
    // width and height describe the part to be drawn, but full_height stays that of the whole
    // mask, since qx_image3x_channel_next needs the true ratio between the row counts.
    const qm_int_rect mr = mask_rect(pim, md, prect);
    pch->InterleaveType = m.InterleaveType;
    pch->width = mr.q.x - mr.p.x;
    pch->height = mr.q.y - mr.p.y;
    pch->full_height = md.Height;
    pch->depth = md.BitsPerComponent;
    pch->y = pch->skip = 0;
    // Only an interleaved mask needs a row buffer to be separated into. The caller later takes a
    // non-null data pointer as the sign of interleaving, and its fail function frees the buffer if
    // a later check fails.
    if (m.InterleaveType == 1) {
        const std::size_t n = ((std::size_t)pch->width * md.BitsPerComponent + 7) / 8;
        pch->data =
            qm_alloc_bytes(mem, (uint)std::max<std::size_t>(n, 1), "qx_begin_image3x(mask data)");
        if (pch->data == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memset(pch->data, 0, std::max<std::size_t>(n, 1));
    }
    return 0;
}

// Takes the alpha of each column of the Matte mask's row y (one row at
// plane p).
void matte_take_alpha(qx_image3x_enum_t *penum, const qx_image_plane_t &p, int y)
{
    const qx_image3x_channel_state_t &ch = penum->mask[penum->matte_mask];
    const int depth = ch.depth;
    // The largest sample maps to the second Decode value and 0 to the first: at depth 8 with
    // Decode 0 1, sample 128 gives 128 / 255, about 0.502. With Decode 1 0 the same sample gives
    // about 0.498.
    const double maxv = (double)((1u << depth) - 1);
    const float d0 = penum->matte_mask_decode[0], d1 = penum->matte_mask_decode[1];
    std::size_t pos = (std::size_t)p.data_x * depth;
    for (int x = 0; x < ch.width; ++x, pos += depth)
        penum->matte_alpha[x] = (float)(d0 + get_bits(p.data, pos, depth) / maxv * (d1 - d0));
    // Records which row the alphas belong to, so that colour data of another row is not divided by
    // them.
    penum->matte_alpha_y = y;
}

// The colour row at p divided by the alpha taken for it, in matte_pixel.
qx_image_plane_t matte_divide(qx_image3x_enum_t *penum, const qx_image_plane_t &p)
{
    // Works on a copy in matte_pixel because the caller's data is const. It handles one row, with
    // the components of a pixel side by side.
    const int bpc = penum->bpc, n = penum->num_components;
    const double maxv = (double)((1u << bpc) - 1);
    std::size_t in = (std::size_t)p.data_x * bpc * n, out = 0;
    for (int x = 0; x < penum->pixel.width; ++x) {
        // Alpha is capped at 1, since dividing by more would pull the colour towards the matte
        // instead of away from it.
        const double a = std::min(1.0, (double)penum->matte_alpha[x]);
        for (int k = 0; k < n; ++k, in += bpc, out += bpc) {
            uint v = get_bits(p.data, in, bpc);
            const double d0 = penum->matte_decode[2 * k], d1 = penum->matte_decode[2 * k + 1];
            // At alpha 0 the original colour cannot be recovered, and an empty Decode range could
            // not be mapped back, so in both cases the sample is kept as it is.
            if (a > 0 && d1 != d0) {
                const double m = penum->matte[k];
                // Undoes the blend with the matte: the decoded colour's distance from m is divided
                // by alpha. At 8 bits with Decode 0 1, matte 0 and alpha 0.5, sample 64 decodes to
                // about 0.251, becomes 0.502 and is stored as 128. Clamping keeps the result
                // within the Decode range, whichever way round its ends are.
                const double c = std::clamp(m + (d0 + v / maxv * (d1 - d0) - m) / a,
                                            std::min(d0, d1), std::max(d0, d1));
                v = (uint)std::lround(std::clamp((c - d0) / (d1 - d0), 0.0, 1.0) * maxv);
            }
            put_bits(penum->matte_pixel, out, bpc, v);
        }
    }
    // The new row starts at its first sample, so data_x is 0 here even if the source plane had an
    // offset.
    return {penum->matte_pixel, 0, (uint)((out + 7) / 8)};
}

}  // namespace

void qm_image3x_t_init(qm_image3x_t *pim, qm_color_space *color_space)
{
    qm_pixel_image_t_init(pim, color_space);
    pim->type = &qm_image_type_3x;
    for (qm_image3x_mask_t *m : {&pim->Opacity, &pim->Shape}) {
        m->InterleaveType = 0;
        m->has_Matte = false;
        std::fill(std::begin(m->Matte), std::end(m->Matte), 0.0f);
        qm_data_image_t_init(&m->MaskDict, 1);
        // Set after the initialiser so that it stands: 0 marks the mask as absent until the client
        // fills it in.
        m->MaskDict.BitsPerComponent = 0;
    }
}

// Makes a cleared memory device of the mask's depth; the target device is ignored. *pmidev is
// written only on success, and on failure the device is freed here.
int make_midx_default(qx_device **pmidev, qx_device *, int width, int height, int depth,
                      qm_memory_t *mem)
{
    const qx_device_memory *proto = qdev_mem_device_for_bits(depth);
    // Refuses sizes whose pixel count does not fit in 32 bits. The product is formed in 64 bits,
    // since it could wrap around otherwise.
    if ((unsigned long long)(unsigned)width * (unsigned)height > 0xffffffffULL)
        qm_return_error(qm_error_VMerror);
    // There may be no memory device for the depth, and the prototype is needed by the call below.
    if (proto == nullptr)
        qm_return_error(qm_error_rangecheck);
    qx_device_memory *midev =
        qm_alloc_struct_t<qx_device_memory>(mem, &st_device_memory, "make_mid_default");
    if (midev == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_make_mem_device(midev, proto, mem, -1, nullptr);
    midev->width = width;
    midev->height = height;
    midev->bitmap_memory = mem;
    qx_device_fill_in_procs(midev);
    int code = qm_opendevice(midev);
    if (code < 0) {
        qm_free_object(mem, midev, "make_midx_default");
        return code;
    }
    midev->is_open = true;
    // Parts of the device that the mask image does not reach have to read as 0.
    code = midev->procs.fill_rectangle(midev, 0, 0, width, height, 0);
    if (code < 0) {
        free_device(midev, mem, "make_midx_default");
        return code;
    }
    *pmidev = midev;
    return 0;
}

// Draws the colour data on dev through a bounding box device. The mask devices, their images and
// their origins are ignored, so nothing is clipped here; a caller that wants the masks applied has
// to supply its own function to qx_begin_image3x_generic.
int begin_masked_data_x_default(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                                const qm_image_common_t *pic, const qm_int_rect *prect,
                                const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                                qm_memory_t *mem, qx_image_enum_common_t **pinfo,
                                qx_device **pmcdev, qx_device *[2], qx_image_enum_common_t *[2],
                                const qm_int_point[2], const qm_image3x_t *)
{
    qx_device_bbox *bbdev =
        qm_alloc_struct_t<qx_device_bbox>(mem, &st_device_bbox, "begin_masked_data_x_default");
    if (bbdev == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(bbdev), 0, sizeof *bbdev);
    qx_device_bbox_init(bbdev, dev, mem);
    // Opening reaches the target, which is open already; closing must not:
    // the image ends long before the page does.
    qx_device_bbox_fwd_open_close(bbdev, false);
    int code = qm_opendevice(bbdev);
    if (code >= 0)
        code = bbdev->procs.begin_typed_image(bbdev, pis, pmat, pic, prect, pdcolor, pcpath, mem,
                                              pinfo);
    // Reached when opening or beginning fails; *pmcdev stays untouched, so the caller does not
    // free the device a second time.
    if (code < 0) {
        free_device(bbdev, mem, "begin_masked_data_x_default");
        return code;
    }
    *pmcdev = bbdev;
    return 0;
}

int qx_begin_image3x(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                     const qm_image_common_t *pic, const qm_int_rect *prect,
                     const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                     qx_image_enum_common_t **pinfo)
{
    return qx_begin_image3x_generic(dev, pis, pmat, pic, prect, pdcolor, pcpath, mem,
                                    make_midx_default, begin_masked_data_x_default, pinfo);
}

int qx_begin_image3x_generic(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                             const qm_image_common_t *pic, const qm_int_rect *prect,
                             const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                             qm_memory_t *mem, qx_image3x_make_mid_proc *make_mid,
                             qx_image3x_begin_masked_data_proc *begin_masked_data,
                             qx_image_enum_common_t **pinfo)
{
    const qm_image3x_t *pim = static_cast<const qm_image3x_t *>(pic);
    if (pim->Height <= 0 || pim->Width <= 0 || pim->ColorSpace == nullptr)
        qm_return_error(qm_error_rangecheck);
    const int ncomp = qm_color_space_num_components(pim->ColorSpace);
    // One place is kept for a mask sample, as ncomp + 1 components are passed to the common
    // initialiser.
    if (ncomp <= 0 || ncomp + 1 > QM_IMAGE_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    qx_image3x_enum_t *penum =
        qm_alloc_struct_t<qx_image3x_enum_t>(mem, &st_image3x_enum, "qx_begin_image3x");
    if (penum == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(penum), 0, sizeof *penum);
    penum->memory = mem;
    // Tells fail whether it still has to end the mask images. It turns true just before
    // begin_masked_data is called; from then on the error paths end them themselves, and ending
    // them here too would use them after they were released.
    bool clip_made = false;
    auto fail = [&](int c) {
        if (!clip_made)
            for (auto &m : penum->mask)
                if (m.info != nullptr)
                    qx_image_end(m.info, false);
        // The devices, buffers and colour spaces are released after the mask images that draw with
        // them, and penum itself last. The null tests rely on the enumerator having been zeroed.
        for (int i = 0; i < 2; ++i) {
            free_device(penum->mask[i].mdev, mem, "qx_begin_image3x(mdev)");
            if (penum->mask[i].data != nullptr)
                qm_free_object(mem, penum->mask[i].data, "qx_begin_image3x(mask data)");
            if (penum->mask[i].pcs != nullptr)
                rc_decrement_only_cs(penum->mask[i].pcs, "qx_begin_image3x");
        }
        if (penum->pixel.data != nullptr)
            qm_free_object(mem, penum->pixel.data, "qx_begin_image3x(pixel.data)");
        if (penum->matte_alpha != nullptr)
            qm_free_object(mem, penum->matte_alpha, "qx_begin_image3x(matte_alpha)");
        if (penum->matte_pixel != nullptr)
            qm_free_object(mem, penum->matte_pixel, "qx_begin_image3x(matte_pixel)");
        qm_free_object(mem, penum, "qx_begin_image3x");
        return c;
    };
    const qm_int_rect full{{0, 0}, {pim->Width, pim->Height}};
    const qm_int_rect &pr = prect != nullptr ? *prect : full;
    qm_matrix mi_pixel;
    int code = qm_matrix_invert(&pim->ImageMatrix, &mi_pixel);
    if (code < 0)
        return fail(code);
    qm_point corner;
    if ((code = qm_point_transform(pim->Width, pim->Height, &mi_pixel, &corner)) < 0)
        return fail(code);
    // Both checks write straight into penum, so a buffer made for the first mask is released by
    // fail if the second is refused.
    if ((code = check_mask(pim, pim->Opacity, mi_pixel, corner, pr, &penum->mask[0], mem)) < 0 ||
        (code = check_mask(pim, pim->Shape, mi_pixel, corner, pr, &penum->mask[1], mem)) < 0)
        return fail(code);

    code = qx_image_enum_common_init(penum, pim, &image3x_enum_procs, dev, ncomp + 1, pim->format);
    if (code < 0)
        return fail(code);
    penum->memory = mem;
    penum->num_components = ncomp;
    penum->bpc = pim->BitsPerComponent;
    penum->pixel.width = pr.q.x - pr.p.x;
    penum->pixel.height = pr.q.y - pr.p.y;
    penum->pixel.full_height = pim->Height;
    penum->pixel.InterleaveType = 0;
    // Once mask samples are mixed into the pixels, the colour samples have to be moved together
    // into a row of their own. The size leaves out the mask samples: 10 pixels of three 8-bit
    // components need 30 bytes.
    if (penum->mask[0].data != nullptr || penum->mask[1].data != nullptr) {
        const std::size_t n =
            ((std::size_t)penum->pixel.width * pim->BitsPerComponent * ncomp + 7) / 8;
        penum->pixel.data =
            qm_alloc_bytes(mem, (uint)std::max<std::size_t>(n, 1), "qx_begin_image3x(pixel.data)");
        if (penum->pixel.data == nullptr)
            return fail(qm_error_here(qm_error_VMerror));
        std::memset(penum->pixel.data, 0, std::max<std::size_t>(n, 1));
    }
    // A Matte is applied here only when the colour data go to the target
    // unmasked; a device with makers of its own gets the data as they are.
    penum->matte_mask = -1;
    // 0 would be a real row, and after the zeroing above it would look as if alphas had been taken
    // for it, so -1 is stored.
    penum->matte_alpha_y = -1;
    // The division needs the components of a pixel side by side and real colour values; the
    // samples of an Indexed space are table positions and cannot be scaled.
    if (begin_masked_data == begin_masked_data_x_default && pim->format == 0 &&
        qm_color_space_get_index(pim->ColorSpace) != qm_color_space_index_Indexed)
        for (int i = 0; i < 2 && penum->matte_mask < 0; ++i) {
            const qm_image3x_mask_t &m = i == 0 ? pim->Opacity : pim->Shape;
            // The mask must have the image's size because alpha is looked up by column and row
            // without scaling. Opacity is tried first, and the loop ends at the first mask that
            // qualifies.
            if (penum->mask[i].depth > 0 && m.has_Matte && m.MaskDict.Width == pim->Width &&
                m.MaskDict.Height == pim->Height)
                penum->matte_mask = i;
        }
    if (penum->matte_mask >= 0) {
        const qm_image3x_mask_t &m = penum->matte_mask == 0 ? pim->Opacity : pim->Shape;
        std::copy(std::begin(m.Matte), std::end(m.Matte), penum->matte);
        // The Decode ranges are copied because the rows arrive after this call has returned, when
        // the image description may be gone.
        std::copy(pim->Decode, pim->Decode + 2 * ncomp, penum->matte_decode);
        penum->matte_mask_decode[0] = m.MaskDict.Decode[0];
        penum->matte_mask_decode[1] = m.MaskDict.Decode[1];
        const std::size_t na = (std::size_t)std::max(penum->pixel.width, 1) * sizeof(float);
        const std::size_t np =
            ((std::size_t)std::max(penum->pixel.width, 1) * pim->BitsPerComponent * ncomp + 7) / 8;
        // The allocator is given a uint, so a larger size would be cut short by the cast and the
        // buffer would be too small.
        if (na > 0xffffffffULL || np > 0xffffffffULL)
            return fail(qm_error_here(qm_error_VMerror));
        penum->matte_alpha = reinterpret_cast<float *>(
            qm_alloc_bytes(mem, (uint)na, "qx_begin_image3x(matte_alpha)"));
        penum->matte_pixel = qm_alloc_bytes(mem, (uint)np, "qx_begin_image3x(matte_pixel)");
        if (penum->matte_alpha == nullptr || penum->matte_pixel == nullptr)
            return fail(qm_error_here(qm_error_VMerror));
        std::memset(penum->matte_pixel, 0, np);
    }

    qm_matrix mat;
    if (pmat == nullptr) {
        // With neither a matrix nor a graphics state there is nothing to place the image by.
        if (pis == nullptr)
            return fail(qm_error_here(qm_error_undefinedresult));
        mat = pis->ctm;
    } else {
        mat = *pmat;
    }
    qm_int_point origin[2] = {{0, 0}, {0, 0}};
    const qm_image3x_mask_t *masks[2] = {&pim->Opacity, &pim->Shape};
    for (int i = 0; i < 2; ++i) {
        qx_image3x_channel_state_t &ch = penum->mask[i];
        if (ch.depth == 0)
            continue;
        const qm_data_image_t &md = masks[i]->MaskDict;
        // The mask's samples are drawn in a DevicePixel space of the same depth as its device. The
        // reference is kept in the channel, so fail or qx_image3x_end_image can drop it.
        if ((code = qm_cspace_new_DevicePixel(mem, &ch.pcs, ch.depth)) < 0)
            return fail(code);
        qm_color_space *pmcs = ch.pcs;
        qm_matrix mi_mask, mask_to_dev;
        qm_rect dbox;
        const qm_rect mbox{{0, 0}, {(double)md.Width, (double)md.Height}};
        if ((code = qm_matrix_invert(&md.ImageMatrix, &mi_mask)) < 0 ||
            (code = qm_matrix_multiply(&mi_mask, &mat, &mask_to_dev)) < 0 ||
            (code = qm_bbox_transform(&mbox, &mask_to_dev, &dbox)) < 0)
            return fail(code);
        const double limit = 1 << 24;
        // Bounds the box before it is converted to int; NaN fails the comparisons and is refused
        // as well.
        if (!(std::fabs(dbox.p.x) < limit && std::fabs(dbox.p.y) < limit &&
              std::fabs(dbox.q.x) < limit && std::fabs(dbox.q.y) < limit))
            return fail(qm_error_here(qm_error_limitcheck));
        // floor and ceil make the device cover the box on the negative side too: from -3.5 to 4.2
        // the origin is -4 and the width 5 + 4 = 9. The maximum with 1 below gives a flat box a
        // device of one pixel.
        origin[i] = {(int)std::floor(dbox.p.x), (int)std::floor(dbox.p.y)};
        const int w = std::max((int)std::ceil(dbox.q.x) - origin[i].x, 1);
        const int h = std::max((int)std::ceil(dbox.q.y) - origin[i].y, 1);
        if ((code = make_mid(&ch.mdev, dev, w, h, ch.depth, mem)) < 0)
            return fail(code);
        if (dev->device_icc_profile != nullptr && ch.mdev->device_icc_profile == nullptr) {
            // The profile becomes shared between two devices, so it is counted before the mask
            // device gets its pointer; a profile the mask device already has is left in place.
            rc_increment(dev->device_icc_profile);
            ch.mdev->device_icc_profile = dev->device_icc_profile;
        }
        qm_image1_t mi;
        std::memset(static_cast<void *>(&mi), 0, sizeof mi);
        qm_image_t_init_adjust(&mi, pmcs, false);
        // Overwrites the base part with the mask's description, its type included, so the type has
        // to be set after this line.
        static_cast<qm_data_image_t &>(mi) = md;
        mi.type = &qm_image_type_1;
        mi.ColorSpace = pmcs;
        mi.format = 0;
        mi.image_parent_type = 103;
        // Shifts the image so that the device's (0, 0) corresponds to origin[i] on the target.
        // begin_masked_data receives the same origins and can line the masks up with the colour.
        qm_matrix mmat = mat;
        mmat.tx -= (float)origin[i].x;
        mmat.ty -= (float)origin[i].y;
        // Yields the same rectangle check_mask used, so the image expects as many rows and columns
        // as the channel state counts.
        const qm_int_rect mr = mask_rect(pim, md, pr);
        code = ch.mdev->procs.begin_typed_image(ch.mdev, pis, &mmat, &mi, &mr, nullptr, nullptr,
                                                mem, &ch.info);
        if (code < 0)
            return fail(code);
    }

    qm_image1_t p1;
    std::memset(static_cast<void *>(&p1), 0, sizeof p1);
    qm_image_t_init_adjust(&p1, pim->ColorSpace, true);
    // The copy also carries over the type of the combined image; it is replaced below so that the
    // colour data is drawn as a plain image.
    static_cast<qm_pixel_image_t &>(p1) = *pim;
    p1.type = &qm_image_type_1;
    p1.ImageMask = false;
    p1.image_parent_type = 103;
    // An absent mask leaves null in both arrays and (0, 0) as its origin, which a
    // begin_masked_data function has to allow for.
    qx_device *mdevs[2] = {penum->mask[0].mdev, penum->mask[1].mdev};
    qx_image_enum_common_t *minfos[2] = {penum->mask[0].info, penum->mask[1].info};
    clip_made = true;
    code = begin_masked_data(dev, pis, pmat, &p1, prect, pdcolor, pcpath, mem, &penum->pixel.info,
                             &penum->pcdev, mdevs, minfos, origin, pim);
    if (code < 0) {
        // The mask images are ended here because clip_made keeps fail from doing it; they must go
        // before fail frees their devices.
        for (auto &m : penum->mask)
            if (m.info != nullptr)
                qx_image_end(m.info, false);
        return fail(code);
    }

    int np = 0;
    // The caller's planes are numbered with the separate masks first, opacity before shape, and
    // the colour planes after them. qx_image3x_plane_data and qx_image3x_planes_wanted rely on
    // this order.
    for (int i = 0; i < 2; ++i)
        if (penum->mask[i].InterleaveType == 3) {
            penum->plane_widths[np] = penum->mask[i].width;
            penum->plane_depths[np] = penum->mask[i].depth;
            ++np;
        }
    const qx_image_enum_common_t *pinfo_c = penum->pixel.info;
    for (int i = 0; i < pinfo_c->num_planes; ++i) {
        // The masks can push the total past the fixed arrays. By now everything has been started,
        // so the colour image, the mask images and the colour device are taken down before fail
        // does the rest.
        if (np >= QX_IMAGE_MAX_PLANES) {
            qx_image_end(penum->pixel.info, false);
            for (auto &m : penum->mask)
                if (m.info != nullptr)
                    qx_image_end(m.info, false);
            free_device(penum->pcdev, mem, "qx_begin_image3x(pcdev)");
            return fail(qm_error_here(qm_error_limitcheck));
        }
        penum->plane_widths[np] = pinfo_c->plane_widths[i];
        penum->plane_depths[np] = pinfo_c->plane_depths[i];
        // Interleaved mask samples travel in the first colour plane and make it deeper by bpc for
        // each mask: 24 bits of colour with two 8-bit masks become 40.
        if (i == 0)
            for (const auto &m : penum->mask)
                if (m.InterleaveType == 1)
                    penum->plane_depths[np] += penum->bpc;
        ++np;
    }
    penum->num_planes = np;
    *pinfo = penum;
    return 0;
}

// Says which of two channels is due so that c1 stays at least level with c2 in relative height: -1
// for c2 only, 1 for c1 only, 0 for both. Cross-multiplying avoids fractions. With 4 rows in c1
// and 2 in c2, d starts at -4 and d + h2 is -2, so c1 is due; after one row of c1 d is -2 and both
// may come; after two d is 0 and c2 must follow.
int qx_image3x_channel_next(const qx_image3x_channel_state_t &c1,
                            const qx_image3x_channel_state_t &c2)
{
    const long long h1 = c1.full_height, h2 = c2.full_height;
    const long long d = (long long)c1.y * h2 - (long long)c2.y * h1 - h1;
    if (d >= 0)
        return -1;
    if (d + h2 >= 0)
        return 0;
    return 1;
}

namespace {

bool qx_image3x_planes_wanted(const qx_image_enum_common_t *info, byte *wanted)
{
    const qx_image3x_enum_t *penum = static_cast<const qx_image3x_enum_t *>(info);
    const bool op_sep = penum->mask[0].InterleaveType == 3;
    const bool sh_sep = penum->mask[1].InterleaveType == 3;
    if (op_sep && sh_sep) {
        const int n = qx_image3x_channel_next(penum->mask[1], penum->pixel);
        const byte shape = n >= 0 ? 0xff : 0;
        wanted[1] = shape;
        wanted[0] =
            shape != 0 && qx_image3x_channel_next(penum->mask[0], penum->mask[1]) >= 0 ? 0xff : 0;
        std::memset(wanted + 2, n <= 0 ? 0xff : 0, (size_t)(penum->num_planes - 2));
        return false;
    }
    if (op_sep || sh_sep) {
        // With one separate mask, plane 0 is that mask whichever of the two it is, and it is paced
        // against the colour data; at 0 mask and colour are requested together.
        const int n = qx_image3x_channel_next(penum->mask[op_sep ? 0 : 1], penum->pixel);
        wanted[0] = n >= 0 ? 0xff : 0;
        std::memset(wanted + 1, n <= 0 ? 0xff : 0, (size_t)(penum->num_planes - 1));
        return false;
    }
    // Without separate mask planes a mask sample can only arrive inside the pixels, so every plane
    // is needed each time.
    std::memset(wanted, 0xff, (size_t)penum->num_planes);
    return true;
}

int qx_image3x_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                          int *rows_used)
{
    qx_image3x_enum_t *penum = static_cast<qx_image3x_enum_t *>(info);
    // A mask that has all its rows no longer limits the rows taken: with a
    // mask of fewer rows the colour data still have rows to come.
    const auto complete = [&] {
        if (penum->pixel.y < penum->pixel.height)
            return false;
        for (const auto &m : penum->mask)
            if (m.depth > 0 && m.y < m.height)
                return false;
        return true;
    };
    *rows_used = 0;
    if (height <= 0 || complete())
        return 1;
    // Takes no more rows than each unfinished channel can still accept, so that the rows handed on
    // have the same number for all of them.
    int h = height;
    if (penum->pixel.y < penum->pixel.height)
        h = std::min(h, penum->pixel.height - penum->pixel.y);
    for (const auto &m : penum->mask)
        if (m.depth > 0 && m.y < m.height)
            h = std::min(h, m.height - m.y);
    const qx_image_plane_t *pixel_planes = planes;
    qx_image_plane_t mask_planes[2] = {};
    bool have_mask[2] = {false, false};
    int p = 0;
    // Separate masks may have other heights than the image, so progress is made one row at a time.
    // p counts the planes they occupy, and a null data pointer means that the plane was not
    // supplied in this call.
    for (int i = 0; i < 2; ++i)
        if (penum->mask[i].InterleaveType == 3) {
            h = 1;
            mask_planes[i] = planes[p++];
            have_mask[i] = mask_planes[i].data != nullptr;
        }
    pixel_planes = planes + p;
    qx_image_plane_t split_pixel;
    const bool interleaved = penum->mask[0].InterleaveType == 1 ||
                             penum->mask[1].InterleaveType == 1;
    if (interleaved) {
        // The split buffers hold a single row, so further rows are left for the next call.
        h = 1;
        if (pixel_planes[0].data != nullptr) {
            const int bpc = penum->bpc, n = penum->num_components;
            if (bpc > 12)
                return qm_error_here(qm_error_rangecheck);
            const int ni = (penum->mask[0].InterleaveType == 1) +
                           (penum->mask[1].InterleaveType == 1);
            // A pixel holds ni mask samples followed by n colour samples. With one mask, three
            // components, 8 bits and data_x 2, reading starts at bit 8 * 4 * 2 = 64.
            std::size_t pos = (std::size_t)bpc * (n + ni) * pixel_planes[0].data_x;
            std::size_t out = 0;
            for (int x = 0; x < penum->pixel.width; ++x) {
                for (int i = 0; i < 2; ++i)
                    if (penum->mask[i].InterleaveType == 1) {
                        // The mask is written at the colour depth without conversion; check_mask
                        // made sure that both depths agree.
                        put_bits(penum->mask[i].data, (std::size_t)x * bpc, bpc,
                                 get_bits(pixel_planes[0].data, pos, bpc));
                        pos += bpc;
                    }
                for (int k = 0; k < n; ++k, pos += bpc, out += bpc)
                    put_bits(penum->pixel.data, out, bpc, get_bits(pixel_planes[0].data, pos, bpc));
            }
            for (int i = 0; i < 2; ++i)
                if (penum->mask[i].InterleaveType == 1) {
                    mask_planes[i] = {penum->mask[i].data, 0,
                                      (uint)(((std::size_t)penum->mask[i].width * bpc + 7) / 8)};
                    have_mask[i] = true;
                }
            // From here the colour is read from the compacted row, whose data_x is 0 because the
            // offset was used up while splitting.
            split_pixel = {penum->pixel.data, 0,
                           (uint)(((std::size_t)penum->pixel.width * bpc * n + 7) / 8)};
            pixel_planes = &split_pixel;
        }
    }
    // Masks first, so that they are ready to clip the colour data.
    int code = 0;
    int mask_used[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        qx_image3x_channel_state_t &ch = penum->mask[i];
        // Passes over a mask that was not supplied, is absent or already has its rows; the colour
        // data can still go on without it.
        if (!have_mask[i] || ch.depth == 0 || ch.y >= ch.height)
            continue;
        const int mrows = std::min(h, ch.height - ch.y);
        // Comes before the skip test, so that a row offered again after an error provides its
        // alphas even though it is not drawn again. ch.y must not have moved yet, as it names the
        // row.
        if (i == penum->matte_mask)
            matte_take_alpha(penum, mask_planes[i], ch.y);
        // skip counts rows this mask drew before the colour image failed on them. They are
        // reported as used but not drawn twice; when part of the rows is new, the plane pointer
        // moves past the old ones.
        if (ch.skip >= mrows) {
            ch.skip -= mrows;
            mask_used[i] = mrows;
        } else {
            qx_image_plane_t mp = mask_planes[i];
            mp.data += (std::size_t)ch.skip * mp.raster;
            int used = 0;
            code = qx_image_plane_data_rows(ch.info, &mp, mrows - ch.skip, &used);
            mask_used[i] = ch.skip + used;
            ch.skip = 0;
        }
        *rows_used = std::max(*rows_used, mask_used[i]);
        ch.y += mask_used[i];
        if (code < 0)
            return code;
    }
    if (pixel_planes[0].data != nullptr && penum->pixel.y < penum->pixel.height) {
        // Mask rows still held back would be missing when the colour data is clipped, so both
        // masks are flushed before colour is drawn.
        for (auto &m : penum->mask)
            if (m.info != nullptr && (code = qx_image_flush(m.info)) < 0)
                return code;
        qx_image_plane_t divided;
        // Only divides when the stored alphas are those of this very row. Both counters can be
        // compared directly because the matte mask has the image's size. The result lives in
        // matte_pixel, which stays valid for the call below.
        if (penum->matte_mask >= 0 && penum->matte_alpha_y == penum->pixel.y) {
            divided = matte_divide(penum, pixel_planes[0]);
            pixel_planes = &divided;
        }
        int used = 0;
        code = qx_image_plane_data_rows(penum->pixel.info, pixel_planes, h, &used);
        *rows_used = used;
        penum->pixel.y += used;
        // The caller is told how many colour rows were taken and will offer the rest again, so a
        // mask that is ahead is set back. If a mask used 1 row and the colour 0, its y drops by 1
        // and skip grows by 1, and the row is not drawn a second time.
        if (code < 0) {
            for (int i = 0; i < 2; ++i)
                if (mask_used[i] > used) {
                    penum->mask[i].y -= mask_used[i] - used;
                    penum->mask[i].skip += mask_used[i] - used;
                }
            return code;
        }
    }
    return complete() ? 1 : 0;
}

int qx_image3x_flush(qx_image_enum_common_t *info)
{
    qx_image3x_enum_t *penum = static_cast<qx_image3x_enum_t *>(info);
    // The masks precede the colour image for the same reason as in the row function: colour drawn
    // by the flush may depend on them.
    for (qx_image_enum_common_t *e : {penum->mask[0].info, penum->mask[1].info, penum->pixel.info})
        if (e != nullptr) {
            const int code = qx_image_flush(e);
            if (code < 0)
                return code;
        }
    return 0;
}

int qx_image3x_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    qx_image3x_enum_t *penum = static_cast<qx_image3x_enum_t *>(info);
    qm_memory_t *mem = penum->memory;
    // Each image is ended even if an earlier one fails, so that none is left behind, and this
    // happens while the devices they draw on still exist.
    const int ocode = penum->mask[0].info ? qx_image_end(penum->mask[0].info, draw_last) : 0;
    const int scode = penum->mask[1].info ? qx_image_end(penum->mask[1].info, draw_last) : 0;
    const int pcode = penum->pixel.info ? qx_image_end(penum->pixel.info, draw_last) : 0;
    // The colour device may refer to the mask devices it was given, so it goes first.
    free_device(penum->pcdev, mem, "qx_image3x_end_image(pcdev)");
    free_device(penum->mask[0].mdev, mem, "qx_image3x_end_image(mask[0].mdev)");
    free_device(penum->mask[1].mdev, mem, "qx_image3x_end_image(mask[1].mdev)");
    if (penum->mask[0].data != nullptr)
        qm_free_object(mem, penum->mask[0].data, "qx_image3x_end_image(mask[0].data)");
    if (penum->mask[1].data != nullptr)
        qm_free_object(mem, penum->mask[1].data, "qx_image3x_end_image(mask[1].data)");
    if (penum->pixel.data != nullptr)
        qm_free_object(mem, penum->pixel.data, "qx_image3x_end_image(pixel.data)");
    if (penum->matte_alpha != nullptr)
        qm_free_object(mem, penum->matte_alpha, "qx_image3x_end_image(matte_alpha)");
    if (penum->matte_pixel != nullptr)
        qm_free_object(mem, penum->matte_pixel, "qx_image3x_end_image(matte_pixel)");
    // Drops the references taken when the masks' colour spaces were made; the images that drew
    // with them have been ended by now.
    for (auto &m : penum->mask)
        if (m.pcs != nullptr)
            rc_decrement_only_cs(m.pcs, "qx_image3x_end_image");
    qm_free_object(mem, penum, "qx_image3x_end_image");
    // An error of the colour image is preferred, then one of the shape mask, and the opacity
    // mask's result is returned when neither failed.
    return pcode < 0 ? pcode : scode < 0 ? scode : ocode;
}

}  // namespace
