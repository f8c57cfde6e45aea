// Transparency in the PDF writer: the compositor requests of the
// transparency kind are written as PDF instead of being rendered. A group
// is a Form XObject with a /Group dictionary, painted with "Do"; a group
// begun before the page has any contents is the page's /Group; a soft mask
// is a soft-mask dictionary whose /G is the form that paints the mask, and
// it reaches the marks through the /SMask of the next ExtGState.
#include <cstdio>

#include "base/errors.h"
#include "color/hl_color.h"
#include "gfx/gstate.h"
#include "pdfout/pdf_pattern.h"
#include "stream/stream_print.h"
#include "transparency/pdf14trans.h"

namespace {

// The transparency group dictionary, shared by equal ones.
int make_group_dict(qx_device_pdf *pdev, const qm_imager_state *pis,
                    const qm_pdf14trans_params_t &p, pdf_resource_t **ppres)
{
    // Equal dictionaries are merged at the end, so what comes back in ppres may be an earlier
    // resource and not the one allocated here.
    pdf_resource_t *pres;
    int code = pdf_alloc_resource(pdev, resourceGroup, 0, &pres, -1);
    if (code < 0)
        return code;
    cos_dict_t *pcd = pres->object;
    cos_become(pcd, &cos_dict_procs);
    if ((code = cos_dict_put_c_strings(pcd, "/Type", "/Group")) >= 0)
        code = cos_dict_put_c_strings(pcd, "/S", "/Transparency");
    // The flags are written only when set; a missing /I or /K already means false in PDF.
    if (code >= 0 && p.Isolated)
        code = cos_dict_put_c_strings(pcd, "/I", "true");
    if (code >= 0 && p.Knockout)
        code = cos_dict_put_c_strings(pcd, "/K", "true");
    const qm_state *pgs = qx_hld_get_gstate_ptr(pis);
    // group_color_type only decides whether a /CS is written at all. The space itself is the
    // graphics state's current one, and without a graphics state the key is left out.
    if (code >= 0 && p.group_color_type != PDF14_GROUP_UNKNOWN && pgs != nullptr) {
        cos_value_t v;
        code = pdf_color_space_named(pdev, &v, nullptr, pgs->color[0].color_space,
                                     &pdf_color_space_names, false, nullptr, 0);
        if (code == qm_error_rangecheck)
            code = 0;  // a space PDF cannot hold: the group blends in the page's
        else if (code >= 0)
            code = cos_dict_put_c_key(pcd, "/CS", &v);
    }
    // pres may now point to an earlier equal dictionary, so where_used has to be updated after
    // this call and not before.
    if (code >= 0)
        code = pdf_substitute_resource(pdev, &pres, resourceGroup, nullptr, false);
    if (code < 0) {
        pdf_forget_resource(pdev, pres, resourceGroup);
        return code;
    }
    pres->where_used |= pdev->used_mask;
    *ppres = pres;
    return 0;
}

// Opens the Form XObject of a group (or of a mask's group) as a substream.
int begin_group_form(qx_device_pdf *pdev, const qm_imager_state *pis,
                     const qm_pdf14trans_params_t &p, pdf_resource_t *pgroup)
{
    // Blend mode, alpha and soft mask in force apply to the group as a whole.
    int code = pdf_prepare_fill(pdev, pis);
    if (code < 0)
        return code;
    // Records the depth of the group that takes the mask. The +1 anticipates the increment below:
    // a mask met at depth 1 gives 2, which is group_depth inside the group. A value already set is
    // kept, so groups nested in the masked one do not claim the mask again.
    if (pdev->soft_mask_id != 0 && pdev->smask_consumed_depth == 0)
        pdev->smask_consumed_depth = pdev->group_depth + 1;
    pdf_resource_t *pres;
    if ((code = pdf_enter_substream(pdev, resourceXObject, 0, &pres, false,
                                    pdev->params.CompressPages)) < 0)
        return code;
    pdev->group_depth++;
    cos_dict_t *pcd = pres->object;
    qm_rect box;
    // The box is taken through the group's matrix here because the form's /Matrix is the identity;
    // /BBox must therefore be in the coordinates of the stream that paints the form.
    qm_bbox_transform(&p.bbox, &p.ctm, &box);
    const float bbox[4] = {(float)box.p.x, (float)box.p.y, (float)box.q.x, (float)box.q.y};
    cos_value_t gv;
    if ((code = cos_dict_put_c_strings(pcd, "/Type", "/XObject")) < 0 ||
        (code = cos_dict_put_c_strings(pcd, "/Subtype", "/Form")) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, "/FormType", 1)) < 0 ||
        (code = cos_dict_put_c_strings(pcd, "/Matrix", "[1 0 0 1 0 0]")) < 0 ||
        (code = cos_dict_put_c_key_floats(pcd, "/BBox", bbox, 4)) < 0 ||
        (code = cos_dict_put_c_key(pcd, "/Group", cos_object_value(&gv, pgroup->object))) < 0)
        return code;
    return 0;
}

// Three outcomes: the page's own /Group, an image that carries its mask (nothing opened), or a
// Form XObject substream. Each success raises group_depth by one, and end_group must recognise
// which case it is closing. With for_mask set only the form is possible, which end_mask relies on.
int begin_group(qx_device_pdf *pdev, const qm_imager_state *pis, const qm_pdf14trans_params_t &p,
                bool for_mask)
{
    if (qx_hld_get_gstate_ptr(pis) == nullptr)
        qm_return_error(qm_error_unregistered);
    // Whether the page had contents before this group.
    const bool fresh = pdev->contents_id == 0 && !for_mask;
    pdf_resource_t *pgroup;
    int code = make_group_dict(pdev, pis, p, &pgroup);
    if (code < 0)
        return code;
    // Opening the page gives it contents, so the test for an untouched page has to be taken before
    // this call.
    if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0)
        return code;
    const qm_state *pgs = qx_hld_get_gstate_ptr(pis);
    // The clip goes to the enclosing stream before any substream is entered, so that it bounds the
    // group when it is painted.
    if (pdf_must_put_clip_path(pdev, pgs->clip_path) &&
        (code = pdf_put_clip_path(pdev, pgs->clip_path)) < 0)
        return code;
    // Cleared first so that it is true only if the branch below sets it; end_group reads it to
    // know that no form was opened.
    pdev->image_with_SMask = false;
    // A group that starts an empty page becomes the page's group and its marks go straight into
    // the page contents. A second group on that page finds contents_id set and gets a form.
    if (fresh && pdev->sbstack_depth == pdf_page_level(pdev)) {
        pdf_current_page(pdev)->group_id = pdf_resource_id(pgroup);
        pdev->group_depth++;
        return 0;
    }
    if (p.image_with_SMask && !for_mask) {
        pdev->image_with_SMask = true;
        pdev->group_depth++;
        return 0;
    }
    return begin_group_form(pdev, pis, p, pgroup);
}

// Leaves a group's substream and gives the form (an equal earlier one when
// there is one): 0 or an error.
int end_group_form(qx_device_pdf *pdev, pdf_resource_t **ppres)
{
    // Fetched before leaving the substream, since afterwards the device no longer accumulates into
    // this form.
    pdf_resource_t *pres = pdev->accumulating_substream_resource;
    int code = pdf_exit_substream(pdev);
    if (code < 0)
        return code;
    if ((code = pdf_substitute_resource(pdev, &pres, resourceXObject, nullptr, false)) < 0)
        return code;
    pres->where_used |= pdev->used_mask;
    *ppres = pres;
    return 0;
}

// Undoes begin_group case by case. Only a group that opened a form reaches the code that paints
// it.
int end_group(qx_device_pdf *pdev)
{
    pdev->group_depth--;
    if (pdev->contents_id == 0)
        return 0;
    if (pdev->image_with_SMask) {
        pdev->image_with_SMask = false;
        return 0;
    }
    // Still at page level means no form is open: right for the page's own group, an unmatched end
    // otherwise.
    if (pdev->sbstack_depth == pdf_page_level(pdev)) {
        if (pdf_current_page(pdev)->group_id > 0)
            return 0;
        qm_return_error(qm_error_unregistered);
    }
    pdf_resource_t *pres;
    int code = end_group_form(pdev, &pres);
    if (code < 0)
        return code;
    // The form must be listed in the resources of the stream that paints it, or the name used by
    // Do would not resolve there.
    if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0 ||
        (code = pdf_add_resource(pdev, pdev->substream_Resources, "/XObject", pres)) < 0)
        return code;
    pprintld1(pdev->strm, "/R%ld Do\n", pdf_resource_id(pres));
    // With a mask taken at depth 2, closing a nested group brings group_depth from 3 to 2 and the
    // mask stays; closing the masked group brings it to 1, below 2, and the mask is dropped.
    if (pdev->smask_consumed_depth != 0 && pdev->group_depth < pdev->smask_consumed_depth) {
        // The mask was the group's: later marks are not masked.
        pdev->soft_mask_id = 0;
        pdev->smask_consumed_depth = 0;
    }
    return 0;
}

// The mask's transfer as a sampled function of 256 entries, written now.
int write_transfer(qx_device_pdf *pdev, const qm_pdf14trans_params_t &p, long *pid)
{
    pdf_resource_t *pres;
    int code = pdf_alloc_resource(pdev, resourceOther, 0, &pres, -1);
    if (code < 0)
        return code;
    cos_stream_t *pcs = pres->object;
    cos_become(pcs, &cos_stream_procs);
    // One input and one output of 8 bits: input 0.2 selects entry 51 (0.2 * 255), and an entry of
    // 128 gives 128/255, about 0.5.
    if ((code = cos_dict_put_c_key_int(pcs, "/FunctionType", 0)) < 0 ||
        (code = cos_dict_put_c_strings(pcs, "/Domain", "[0 1]")) < 0 ||
        (code = cos_dict_put_c_strings(pcs, "/Range", "[0 1]")) < 0 ||
        (code = cos_dict_put_c_strings(pcs, "/Size", "[256]")) < 0 ||
        (code = cos_dict_put_c_key_int(pcs, "/BitsPerSample", 8)) < 0 ||
        (code = cos_stream_add_bytes(pcs, p.transfer_fn, 256)) < 0) {
        pdf_forget_resource(pdev, pres, resourceOther);
        return code;
    }
    // The id must be fixed before writing, because the caller refers to the function as "id 0 R".
    pdf_reserve_object_id(pdev, pres, 0);
    if ((code = cos_write_object(pcs, pdev, resourceFunction)) < 0)
        return code;
    *pid = pdf_resource_id(pres);
    return 0;
}

// Builds the mask dictionary except for /G, then opens the mask's group as a form. The dictionary
// waits in pres_soft_mask_dict until end_mask has the finished form.
int begin_mask(qx_device_pdf *pdev, const qm_imager_state *pis, const qm_pdf14trans_params_t &p)
{
    // An image mask needs neither dictionary nor form here; the flag tells the matching end_mask
    // to do nothing.
    if (p.mask_is_image) {
        pdev->image_mask_skip = true;
        return 0;
    }
    pdf_resource_t *pres;
    int code = pdf_alloc_resource(pdev, resourceSoftMaskDict, 0, &pres, -1);
    if (code < 0)
        return code;
    cos_dict_t *pcd = pres->object;
    cos_become(pcd, &cos_dict_procs);
    code = cos_dict_put_c_strings(pcd, "/S", p.subtype == 0 ? "/Alpha" : "/Luminosity");
    if (code >= 0 && p.Background_components > 0)
        code = cos_dict_put_c_key_floats(pcd, "/BC", p.Background, (uint)p.Background_components);
    // /TR is left out for an identity transfer, which is what PDF assumes without it.
    if (code >= 0 && !p.function_is_identity) {
        long id = 0;
        if ((code = write_transfer(pdev, p, &id)) >= 0) {
            char ref[32];
            std::snprintf(ref, sizeof ref, "%ld 0 R", id);
            code = cos_dict_put_string_copy(pcd, "/TR", ref);
        }
    }
    if (code < 0) {
        pdf_forget_resource(pdev, pres, resourceSoftMaskDict);
        return code;
    }
    pdev->pres_soft_mask_dict = pres;
    if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0)
        return code;
    // The mask's group paints with no mask of its own.
    const unsigned long outer_mask = pdev->soft_mask_id;
    const int outer_consumed = pdev->smask_consumed_depth;
    // With a zero id begin_group_form does not record the outer mask as consumed by the mask's
    // group.
    pdev->soft_mask_id = 0;
    code = begin_group(pdev, pis, p, true);
    // Both values are put back even if begin_group failed. On success end_mask later replaces them
    // with the new mask's.
    pdev->soft_mask_id = outer_mask;
    pdev->smask_consumed_depth = outer_consumed;
    return code;
}

int end_mask(qx_device_pdf *pdev, qm_imager_state *)
{
    if (pdev->image_mask_skip) {
        pdev->image_mask_skip = false;
        return 0;
    }
    pdf_resource_t *psmask = pdev->pres_soft_mask_dict;
    // Without a dictionary from begin_mask there is no mask to finish.
    if (psmask == nullptr)
        qm_return_error(qm_error_unregistered);
    pdf_resource_t *pform;
    int code = end_group_form(pdev, &pform);
    if (code < 0)
        return code;
    char ref[32];
    std::snprintf(ref, sizeof ref, "%ld 0 R", pdf_resource_id(pform));
    // /G goes in before the search for an equal dictionary, so that masks differing only in their
    // group are not merged.
    if ((code = cos_dict_put_string_copy(psmask->object, "/G", ref)) < 0 ||
        (code = pdf_substitute_resource(pdev, &psmask, resourceSoftMaskDict, nullptr, false)) < 0)
        return code;
    psmask->where_used |= pdev->used_mask;
    pdev->soft_mask_id = (unsigned long)pdf_resource_id(psmask);
    // Zero means that no group has taken the new mask yet.
    pdev->smask_consumed_depth = 0;
    pdev->pres_soft_mask_dict = nullptr;
    // Balances the increment made when the mask's form was opened; end_group is not called for
    // masks.
    pdev->group_depth--;
    return 0;
}

}  // namespace

// Handles the request on this device, which is handed back as the compositor. Without transparency
// support, below PDF 1.4, for PDF/A or for another kind of compositor, the general psdf routine
// takes over.
int qdev_pdf_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pct,
                               qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev)
{
    qx_device_pdf *pdev = pdfdev(dev);
    if (!pdev->HaveTransparency || pdev->CompatibilityLevel < 1.4 ||
        !qm_is_pdf14trans_compositor(pct) || pdev->PDFA)
        return psdf_create_compositor(dev, pcdev, pct, pis, memory, cdev);
    // The cast is valid only because the test above has established the compositor's type.
    const qm_pdf14trans_params_t &p = static_cast<const qm_pdf14trans_t *>(pct)->params;
    *pcdev = dev;
    switch (p.pdf14_op) {
    case PDF14_BEGIN_TRANS_GROUP:
        return begin_group(pdev, pis, p, false);
    case PDF14_END_TRANS_GROUP:
        return end_group(pdev);
    case PDF14_BEGIN_TRANS_MASK:
        return begin_mask(pdev, pis, p);
    case PDF14_END_TRANS_MASK:
        return end_mask(pdev, pis);
    // Other known operations are accepted and produce no output; only codes outside the range are
    // errors.
    default:
        if (p.pdf14_op < 0 || p.pdf14_op > PDF14_POP_SMASK_COLOR)
            qm_return_error(qm_error_unregistered);
        return 0;
    }
}
