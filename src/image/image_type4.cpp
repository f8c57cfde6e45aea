// ImageType 4: colour-key masking through the ImageType 1 enumerator, and
// the description's band-data form.
#include "image/image_type4.h"

#include "base/errors.h"
#include "color/color_space.h"
#include "image/image_enum_default.h"
#include "image/image_type1.h"

const qm_memory_struct_type_t st_qm_image4 = qm_st_simple(sizeof(qm_image4_t), "qm_image4_t");

const qm_image_type qm_image_type_4 = {&st_qm_image4,
                                       qx_begin_image4,
                                       qx_data_image_source_size,
                                       qx_image4_sput,
                                       qx_image4_sget,
                                       qx_image4_release,
                                       4};

namespace {

// Number of MaskColor entries that travel in the band data: one per component for exact values,
// two for ranges, so three components give 3 or 6. A null colour space counts as 0, and a
// component count outside 0 to QM_IMAGE_MAX_COMPONENTS gives -1, which both callers turn into a
// rangecheck.
int mask_value_count(const qm_image4_t *pim)
{
    const int n = pim->ColorSpace != nullptr ? qm_color_space_num_components(pim->ColorSpace) : 0;
    if (n < 0 || n > QM_IMAGE_MAX_COMPONENTS)
        return -1;
    return pim->MaskColor_is_range ? n * 2 : n;
}

}  // namespace

// Starts in exact-value mode; MaskColor is not filled here, so the caller sets it before beginning
// the image.
void qm_image4_t_init(qm_image4_t *pim, qm_color_space *color_space)
{
    qm_pixel_image_t_init(pim, color_space);
    pim->type = &qm_image_type_4;
    pim->MaskColor_is_range = 0;
    pim->image_parent_type = 4;
}

// Turns MaskColor into one lo/hi pair per component on a new enumerator, then starts it. *pinfo is
// written only on success.
int qx_begin_image4(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                    const qm_image_common_t *pic, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                    qx_image_enum_common_t **pinfo)
{
    const qm_image4_t *pim = static_cast<const qm_image4_t *>(pic);
    if (pim->ColorSpace == nullptr)
        qm_return_error(qm_error_rangecheck);
    qx_image_enum *penum = nullptr;
    int code = qx_image_enum_alloc(pim, prect, mem, &penum);
    if (code < 0)
        return code;
    penum->alpha = 0;
    penum->masked = false;
    penum->adjust = 0;
    penum->image_parent_type = 4;
    const int n = qm_color_space_num_components(pim->ColorSpace);
    const int bpc = pim->BitsPerComponent;
    // A 32-bit shift of a 32-bit value is undefined, hence the separate case; 8 bits give 255.
    const std::uint32_t max_value = bpc >= 32 ? 0xffffffffu : (1u << bpc) - 1;
    bool use = true;
    for (int i = 0; i < n && i < QM_IMAGE_MAX_COMPONENTS; ++i) {
        // An exact value becomes a range with equal ends: 7 is stored as 7..7.
        const uint lo = pim->MaskColor_is_range ? pim->MaskColor[2 * i] : pim->MaskColor[i];
        const uint hi = pim->MaskColor_is_range ? pim->MaskColor[2 * i + 1] : pim->MaskColor[i];
        // max_value is all one bits, so the OR exceeds it exactly when lo or hi does: with 4 bits,
        // 3 | 16 = 19 > 15.
        if ((lo | hi) > max_value) {
            qm_free_object(mem, penum, "qx_begin_image4");
            qm_return_error(qm_error_rangecheck);
        }
        if (hi < lo) {
            // An empty range: no pixel matches, every pixel is painted.
            use = false;
            break;
        }
        penum->mask_color.values[2 * i] = lo;
        penum->mask_color.values[2 * i + 1] = hi;
    }
    penum->use_mask_color = use;
    code = qx_image_enum_begin(dev, pis, pmat, pic, pdcolor, pcpath, mem, penum);
    if (code >= 0)
        *pinfo = penum;
    return code;
}

int qx_image4_sput(const qm_image_common_t *pic, stream *s, const qm_color_space **ppcs)
{
    const qm_image4_t *pim = static_cast<const qm_image4_t *>(pic);
    const int count = mask_value_count(pim);
    if (count < 0)
        qm_return_error(qm_error_rangecheck);
    // The last argument carries the range flag within the pixel image's own data; qx_image4_sget
    // gets it back as a positive return code.
    int code = qx_pixel_image_sput(pim, s, ppcs, pim->MaskColor_is_range ? 1 : 0);
    if (code < 0)
        return code;
    // No count is written, since the reader derives it from the colour space and the flag.
    for (int i = 0; i < count; ++i)
        if ((code = sput_variable_uint(s, pim->MaskColor[i])) < 0)
            return code;
    *ppcs = pim->ColorSpace;
    return 0;
}

int qx_image4_sget(qm_image_common_t *pic, stream *s, qm_color_space *pcs)
{
    qm_image4_t *pim = static_cast<qm_image4_t *>(pic);
    int code = qx_pixel_image_sget(pim, s, pcs);
    if (code < 0)
        return code;
    pim->type = &qm_image_type_4;
    // Must precede mask_value_count, which uses the flag to decide how many values to read; a
    // wrong count would leave the stream out of step.
    pim->MaskColor_is_range = code != 0;
    const int count = mask_value_count(pim);
    if (count < 0)
        qm_return_error(qm_error_rangecheck);
    for (int i = 0; i < count; ++i)
        if ((code = sget_variable_uint(s, &pim->MaskColor[i])) < 0)
            return code;
    pim->image_parent_type = 4;
    return 0;
}

void qx_image4_release(qm_image_common_t *pic, qm_memory_t *mem)
{
    qx_pixel_image_release(pic, mem);
}
