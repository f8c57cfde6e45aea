// Tiling patterns of the PDF writer. A PostScript pattern's PaintProc is
// captured as the content of a Pattern stream (pattern management); equal
// captured patterns share one object. A fill with a pattern colour writes
// the Pattern colour space and the pattern's name.
#include <cmath>
#include <cstdint>

#include "base/errors.h"
#include "color/hl_color.h"
#include "gfx/gstate.h"
#include "halftone/pattern.h"
#include "halftone/pattern_cache.h"
#include "pdfout/pdf_pattern.h"
#include "stream/stream_print.h"

int cos_dict_put_matrix(cos_dict_t *pcd, const char *key, const qm_matrix *pmat) {
    const float f[6] = {pmat->xx, pmat->xy, pmat->yx, pmat->yy, pmat->tx, pmat->ty};
    return cos_dict_put_c_key_floats(pcd, key, f, 6);
}

namespace {

// Patterns substituted before the replaced ones are dropped.
constexpr int max_substituted_patterns = 300;

// The Pattern of a pattern identifier, its substitute followed.
pdf_resource_t *find_pattern(qx_device_pdf *pdev, unsigned long id) {
    pdf_resource_t *pres = pdf_find_resource_by_qm_id(pdev, resourcePattern, id);
    if (pres != nullptr && pres->substitute != nullptr)
        pres = pres->substitute;
    return pres;
}

// Neither of two equal patterns may be a substitute's stand-in.
int no_substitutes(qx_device_pdf *, pdf_resource_t *pres0, pdf_resource_t *pres1) {
    return pres0->substitute == nullptr && pres1->substitute == nullptr ? 1 : 0;
}

// Drops the Pattern resources that equal ones replaced.
void drop_substituted(qx_device_pdf *pdev) {
    for (int i = 0; i < NUM_RESOURCE_CHAINS; ++i) {
        pdf_resource_t *next;
        for (pdf_resource_t *pres = pdev->resources[resourcePattern][i]; pres != nullptr;
             pres = next) {
            next = pres->next;
            if (pres->substitute != nullptr)
                pdf_forget_resource(pdev, pres, resourcePattern);
        }
    }
}

int start_accum(qx_device_pdf *pdev, qx_bitmap_id id, qm_pattern_instance_t *pinst) {
    if (pinst == nullptr || pinst->type != &qm_pattern1_type)
        qm_return_error(qm_error_unregistered);
    pdf_resource_t *pres;
    int code = pdf_enter_substream(pdev, resourcePattern, id, &pres, false, pdev->CompressFonts);
    if (code < 0)
        return code;
    pres->rid = id;
    if ((code = pdf_store_pattern1_params(pdev, pres,
                                          static_cast<const qm_pattern1_instance_t *>(pinst))) < 0)
        return code;
    pprintg2(pdev->strm, "%g 0 0 %g 0 0 cm\n", 72.0 / pdev->HWResolution[0],
             72.0 / pdev->HWResolution[1]);
    return 1;
}

int finish_accum(qx_device_pdf *pdev) {
    pdf_resource_t *pres = pdev->accumulating_substream_resource;
    if (pres == nullptr)
        qm_return_error(qm_error_unregistered);
    // A Pattern carries a Resources dictionary even when it uses nothing.
    int code = pdf_add_procsets(pdev->substream_Resources, pdev->procsets);
    if (code < 0 || (code = pdf_exit_substream(pdev)) < 0)
        return code;
    if (pdev->patterns_substituted > max_substituted_patterns &&
        pdev->last_pattern_drop_page != pdev->next_page) {
        drop_substituted(pdev);
        pdev->patterns_substituted = 0;
        pdev->last_pattern_drop_page = pdev->next_page;
    }
    pdf_resource_t *same = pres;
    code = pdf_find_same_resource(pdev, resourcePattern, &same, no_substitutes);
    if (code < 0)
        return code;
    if (code > 0) {
        pdf_cancel_resource(pdev, pres, resourcePattern);
        pres->substitute = same;
        same->where_used |= pdev->used_mask;
        pdev->patterns_substituted++;
    } else if (pres->object->id < 0) {
        pdf_reserve_object_id(pdev, pres, 0);
    }
    return 1;
}

int load_pattern(qx_device_pdf *pdev, qx_bitmap_id id) {
    pdf_resource_t *pres = find_pattern(pdev, id);
    if (pres == nullptr)
        qm_return_error(qm_error_undefined);
    pres->where_used |= pdev->used_mask;
    const int code = pdf_add_resource(pdev, pdev->substream_Resources, "/Pattern", pres);
    return code < 0 ? code : 1;
}

// The Pattern of a pattern colour captured as a stream, marked used.
int captured_pattern(qx_device_pdf *pdev, const qx_device_color *pdc, pdf_resource_t **ppres) {
    pdf_resource_t *pres = find_pattern(pdev, pdc->mask.id);
    if (pres == nullptr)
        qm_return_error(qm_error_rangecheck);
    pres->where_used |= pdev->used_mask;
    int code = pdf_add_resource(pdev, pdev->substream_Resources, "/Pattern", pres);
    if (code < 0)
        return code;
    *ppres = pres;
    return 0;
}

int write_space(qx_device_pdf *pdev, const cos_value_t *pv,
                const psdf_set_color_commands_full_t *ppscc) {
    cos_value_write(pv, pdev);
    pprints1(pdev->strm, " %s ", ppscc->setcolorspace);
    return 0;
}

bool captured(const qm_imager_state *pis, const qx_device_color *pdc) {
    return pis != nullptr && pis->have_pattern_streams && pdc->mask.id != 0;
}

}  // namespace

int pdf_store_pattern1_params(qx_device_pdf *pdev, pdf_resource_t *pres,
                              const qm_pattern1_instance_t *pinst) {
    const qm_pattern1_template_t &t = pinst->templat;
    if (pinst->saved == nullptr)
        qm_return_error(qm_error_unregistered);
    qm_matrix m = static_cast<const qm_matrix &>(pinst->saved->ctm);
    const qm_matrix &step = pinst->step_matrix;
    if (m.xy == 0 && m.yx == 0 && step.xy == 0 && step.yx == 0 && t.XStep != 0 && t.YStep != 0) {
        // The library shrank the state's CTM a little so that the PaintProc
        // stays inside its device tile, and steps by the step matrix: the
        // pattern matrix takes its scale from the steps, which the tiling
        // repeats exactly.
        m.xx = std::copysign(std::fabs(step.xx / t.XStep), m.xx);
        m.yy = std::copysign(std::fabs(step.yy / t.YStep), m.yy);
    }
    m.tx += step.tx;
    m.ty += step.ty;
    if (pdev->group_depth <= 1) {
        // The pattern matrix maps to the default user space.
        const double sx = 72.0 / pdev->HWResolution[0], sy = 72.0 / pdev->HWResolution[1];
        m.xx *= sx, m.yx *= sx, m.tx *= sx;
        m.xy *= sy, m.yy *= sy, m.ty *= sy;
    }
    if (std::fabs(m.tx) < 0.0001)
        m.tx = 0;
    if (std::fabs(m.ty) < 0.0001)
        m.ty = 0;
    cos_dict_t *pcd = pres->object;
    const float bbox[4] = {(float)t.BBox.p.x, (float)t.BBox.p.y, (float)t.BBox.q.x,
                           (float)t.BBox.q.y};
    int code;
    if ((code = cos_dict_put_c_strings(pcd, "/Type", "/Pattern")) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, "/PatternType", 1)) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, "/PaintType", t.PaintType)) < 0 ||
        (code = cos_dict_put_c_key_int(pcd, "/TilingType", t.TilingType)) < 0 ||
        (code = cos_dict_put_c_key_floats(pcd, "/BBox", bbox, 4)) < 0 ||
        (code = cos_dict_put_matrix(pcd, "/Matrix", &m)) < 0 ||
        (code = cos_dict_put_c_key_real(pcd, "/XStep", t.XStep)) < 0 ||
        (code = cos_dict_put_c_key_real(pcd, "/YStep", t.YStep)) < 0)
        return code;
    // An uncoloured pattern takes its colour from the fill that uses it.
    pdev->skip_colors = t.PaintType == 2;
    return 0;
}

int qdev_pdf_pattern_manage(qx_device *dev, qx_bitmap_id id, qm_pattern_instance_t *pinst,
                            int function) {
    qx_device_pdf *pdev = pdfdev(dev);
    switch (function) {
    case QX_PATTERN_MANAGE_CAN_ACCUM: return 1;
    case QX_PATTERN_MANAGE_START_ACCUM: return start_accum(pdev, id, pinst);
    case QX_PATTERN_MANAGE_FINISH_ACCUM: return finish_accum(pdev);
    case QX_PATTERN_MANAGE_LOAD: return load_pattern(pdev, id);
    case 4:
    case 5:
    case QX_PATTERN_MANAGE_SHFILL_DOESNT_NEED_PATH:
    case QX_PATTERN_MANAGE_HANDLES_CLIP_PATH:
        return 0;
    default:
        qm_return_error(qm_error_unregistered);
    }
}

int pdf_put_colored_pattern(qx_device_pdf *pdev, const qm_imager_state *pis,
                            const qx_device_color *pdc, const psdf_set_color_commands_full_t *ppscc,
                            pdf_resource_t **ppres) {
    if (!captured(pis, pdc)) {
        // STAND-IN(pdf_pattern, pdf_put_pattern_mask): patterns the library
        // rendered into tiles are written as images of the tile with the
        // image copiers; until then the library paints them.
        qm_return_error(qm_error_rangecheck);
    }
    int code = captured_pattern(pdev, pdc, ppres);
    if (code < 0)
        return code;
    cos_value_t v;
    if ((code = pdf_cs_Pattern_colored(pdev, &v)) < 0)
        return code;
    return write_space(pdev, &v, ppscc);
}

int pdf_put_uncolored_pattern(qx_device_pdf *pdev, const qm_imager_state *pis,
                              const qx_device_color *pdc,
                              const psdf_set_color_commands_full_t *ppscc, pdf_resource_t **ppres) {
    if (!captured(pis, pdc)) {
        // STAND-IN(pdf_pattern, pdf_put_pattern_mask): as for coloured tiles.
        qm_return_error(qm_error_rangecheck);
    }
    const qm_state *pgs = qx_hld_get_gstate_ptr(pis);
    const qm_color_space *pcs = pgs != nullptr ? pgs->color[0].color_space : nullptr;
    if (pcs == nullptr || pcs->type->index != qm_color_space_index_Pattern ||
        !pcs->params.pattern_has_base || pcs->base_space == nullptr)
        qm_return_error(qm_error_rangecheck);
    // [/Pattern base] as a colour-space resource.
    cos_value_t v;
    int code = pdf_color_space_named(pdev, &v, nullptr, pcs, &pdf_color_space_names, true,
                                     nullptr, 0);
    if (code < 0)
        return code;
    if ((code = captured_pattern(pdev, pdc, ppres)) < 0)
        return code;
    if (pdev->CompatibilityLevel <= 1.3) {
        // Some readers lose the colour of the first uncoloured pattern of a
        // content stream unless a balanced save and restore comes first.
        const long stream_id = pdev->sbstack_depth > pdf_page_level(pdev) &&
                                       pdev->accumulating_substream_resource != nullptr
                                   ? (long)(std::uintptr_t)pdev->accumulating_substream_resource
                                   : pdev->contents_id;
        if (pdev->qqQQ_written_for != stream_id) {
            stream_puts(pdev->strm, "q q Q Q\n");
            pdev->qqQQ_written_for = stream_id;
        }
    }
    write_space(pdev, &v, ppscc);
    // The components of the base space.
    int n = pcs->base_space->type->num_components(pcs->base_space);
    n = n < 0 ? -n - 1 : n;
    for (int i = 0; i < n; ++i)
        pprintg1(pdev->strm, "%g ", psdf_round(pdc->ccolor.paint_values[i], 255, 8));
    return 0;
}
