// The default image procedures, the begin_image stub, the collector
// procedures of the common image enumerator and the default page fill.
//
// The two begin defaults call each other, so a device that overrides either
// gets its own procedure used for every ImageType 1 image drawn in the CTM;
// begin_image parks the stub in its slot while it runs, so the pair cannot
// recurse.
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/dcolor.h"
#include "device/default_draw.h"
#include "device/image_enum.h"
#include "device/imager_head.h"

namespace {

// Marks what follows as image drawing for tagging devices, in the library
// context and the imager state.
void set_image_tag(const qm_imager_state *pis)
{
    if (pis == nullptr || qx_imager(pis)->memory == nullptr)
        return;
    // The begin procedures take the state read-only; the tag is the one field
    // they record in it.
    qm_set_object_tag(const_cast<qm_imager_state *>(pis), qm_tag_image);
}

// The matrix equals the imager state's CTM coefficient for coefficient, byte for byte.
bool is_ctm(const qm_imager_state *pis, const qm_matrix *pmat)
{
    if (pis == nullptr)
        return false;
    const qm_matrix &ctm = qx_imager(pis)->ctm;
    return std::memcmp(pmat, &ctm, sizeof(qm_matrix)) == 0;
}

}  // namespace

int qx_default_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                                 const qm_image_common_t *pim, const qm_int_rect *prect,
                                 const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                                 qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    if (pim == nullptr || pim->type == nullptr || pim->type->begin_typed_image == nullptr)
        qm_return_error(qm_error_rangecheck);
    set_image_tag(pis);
    // An ImageType 1 image in the CTM goes to the device's own begin_image;
    // the default one (or the stub it parks) would only come back here.
    if (pim->type->index == qm_image_type_index_1 &&
        dev->procs.begin_image != qx_default_begin_image &&
        dev->procs.begin_image != qx_no_begin_image && (pmat == nullptr || is_ctm(pis, pmat))) {
        const qm_image1_t *pim1 = static_cast<const qm_image1_t *>(pim);
        int code = dev->procs.begin_image(dev, pis, pim, pim1->format, prect, pdcolor, pcpath,
                                          memory, pinfo);
        if (code >= 0)
            return code;
    }
    return pim->type->begin_typed_image(dev, pis, pmat, pim, prect, pdcolor, pcpath, memory, pinfo);
}

int qx_default_begin_image(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pim,
                           qm_image_format_t format, const qm_int_rect *prect,
                           const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                           qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    set_image_tag(pis);
    auto *save = dev->procs.begin_image;
    dev->procs.begin_image = qx_no_begin_image;
    const qm_image1_t *pim1 = static_cast<const qm_image1_t *>(pim);
    qm_image1_t copy;
    if (format != pim1->format) {
        copy = *pim1;
        copy.format = format;
        pim1 = &copy;
    }
    int code = dev->procs.begin_typed_image(dev, pis, nullptr, pim1, prect, pdcolor, pcpath, memory,
                                            pinfo);
    dev->procs.begin_image = save;
    return code;
}

int qx_no_begin_image(qx_device *, const qm_imager_state *, const qm_image_common_t *,
                      qm_image_format_t, const qm_int_rect *, const qx_device_color *,
                      const qx_clip_path *, qm_memory_t *, qx_image_enum_common_t **)
{
    qm_return_error(qm_error_unknownerror);
}

int qx_default_image_data(qx_device *, qx_image_enum_common_t *info, const byte **planes,
                          int data_x, uint raster, int height)
{
    return qx_image_data(info, planes, data_x, raster, height);
}

int qx_default_end_image(qx_device *, qx_image_enum_common_t *info, bool draw_last)
{
    return qx_image_end(info, draw_last);
}

qm_ptr_type_t image_enum_common_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                          enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    if (index != 0)
        return nullptr;
    pep->ptr = qx_device_enum_ptr(static_cast<const qx_image_enum_common_t *>(obj)->dev);
    return &ptr_struct_procs;
}

void image_enum_common_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_image_enum_common_t *info = static_cast<qx_image_enum_common_t *>(obj);
    info->dev = qx_device_reloc_ptr(info->dev, gcst);
}

int qx_default_fillpage(qx_device *dev, qm_imager_state *pis, qx_device_color *pdevc)
{
    if (qx_hld_is_hl_color_available(pis, pdevc)) {
        const qm_fixed_rect rect{{0, 0}, {int2fixed(dev->width), int2fixed(dev->height)}};
        int code = dev->procs.fill_rectangle_hl_color(dev, &rect, pis, pdevc, nullptr);
        if (code != qm_error_rangecheck)
            return code;
    }
    return pdevc->type->fill_rectangle(pdevc, 0, 0, dev->width, dev->height, dev, 0xfc, nullptr);
}
