// The stroking entries of the graphics state: stroke, strokepath and
// strokepath2, and the helpers that stroke a path on the current device or
// into another path.
#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "device/alpha_buffer.h"
#include "device/dcolor.h"
#include "device/device_forward.h"
#include "gfx/gstate_alpha.h"
#include "gfx/gstate_paint.h"
#include "gfx/path_stroke.h"

namespace {

// Outlines stroked for the font cache use 0, so the flatness set by the user does not shape them.
float stroke_flatness(const qm_state *pgs)
{
    return caching_an_outline_font(pgs) ? 0.0f : pgs->flatness;
}

// Builds the outline in a local path and replaces the current path only once that has succeeded,
// so an error in the stroking leaves the path as it was.
int strokepath_with(qm_state *pgs, bool traditional)
{
    qx_path spath;
    qx_path_init_local(&spath, pgs->path->memory);
    int code = qx_stroke_add(pgs->path, &spath, pgs, traditional);
    if (code < 0) {
        qx_path_free(&spath, "qm_strokepath");
        return code;
    }
    if (pgs->device)
        pgs->device->sgr.stored = 0;
    if ((code = qx_path_assign_free(pgs->path, &spath)) < 0)
        return code;
    // The current point follows the end of the outline; whether it is valid
    // stays as it was.
    pgs->current_point.x = fixed2float(pgs->path->position.x);
    pgs->current_point.y = fixed2float(pgs->path->position.y);
    return 0;
}

}  // namespace

// Paints through the device's own stroke procedure within the effective clip. The device must not
// be null, and the device colour should be loaded already, as qm_stroke sees to.
int qx_stroke_fill(qx_path *ppath, qm_state *pgs)
{
    qx_clip_path *pcpath;
    int code = qx_effective_clip_path(pgs, &pcpath);
    if (code < 0)
        return code;
    qx_stroke_params params;
    params.flatness = stroke_flatness(pgs);
    params.traditional = 0;
    qx_device *dev = pgs->device;
    return dev->procs.stroke_path(dev, pgs, ppath, &params, pgs->color[0].device_color, pcpath);
}

// Appends the outline to to_path instead of painting. Unlike qx_stroke_fill, it does not work out
// an effective clip.
int qx_stroke_add(qx_path *ppath, qx_path *to_path, qm_state *pgs, bool traditional)
{
    qx_stroke_params params;
    params.flatness = stroke_flatness(pgs);
    params.traditional = traditional ? 1 : 0;
    return qx_stroke_path_only(ppath, to_path, pgs->device, pgs, &params, nullptr, nullptr);
}

// For callers with only an imager state: the device is passed separately, and flatness is used as
// it stands, without the font cache test.
int qx_imager_stroke_add(qx_path *ppath, qx_path *to_path, qx_device *dev,
                         const qm_imager_state *pis)
{
    qx_stroke_params params;
    params.flatness = pis->flatness;
    params.traditional = 0;
    return qx_stroke_path_only(ppath, to_path, dev, pis, &params, nullptr, nullptr);
}

int qm_strokepath(qm_state *pgs) { return strokepath_with(pgs, true); }

int qm_strokepath2(qm_state *pgs) { return strokepath_with(pgs, false); }

int qm_stroke(qm_state *pgs)
{
    int code;
    if (pgs->device == nullptr)
        qm_return_error(qm_error_undefined);
    if (pgs->charpath_mode != 0) {
        // Mode 3 first turns the path into its stroke outline, so that is what the show state's
        // path receives; other nonzero modes pass the path itself.
        if (pgs->charpath_mode == 3 && (code = qm_strokepath(pgs)) < 0)
            return code;
        if (pgs->show_state && pgs->show_state->path)
            qx_path_add_char_path(pgs->show_state->path, pgs->path, pgs->charpath_mode);
    }
    qx_device *dev = pgs->device;
    // Nothing can be painted here, but the path is still cleared as after a painted stroke.
    if (qm_is_null_device(dev))
        return qm_newpath(pgs);
    qm_set_object_tag(pgs, dev->color_info.num_components == 1 &&
                                   dev->color_info.gray_index != QX_CINFO_NO_GRAY_INDEX
                               ? qm_tag_text
                               : qm_tag_path);
    qx_device_color *pdevc = pgs->color[0].device_color;
    if (!pdevc)
        qm_return_error(qm_error_undefined);
    if (pdevc->type == &qx_dc_type_data_none && (code = qx_remap_color(pgs)) != 0) {
        // A negative code keeps the path for a retry.
        if (code > 0)
            qm_newpath(pgs);
        return code;
    }
    if ((code = pdevc->type->load(pdevc, pgs, dev, 0)) < 0)
        return code;

    // Only a pure colour goes through the alpha buffer; others count as 0 bits and take the direct
    // branch.
    const int abits = qx_dc_is_pure(pdevc) ? alpha_buffer_bits(pgs) : 0;
    int paint_code;
    if (abits > 1) {
        // Half the bits go to each axis: 2 bits give a scale of 2, 4 bits a scale of 4.
        const int scale = 1 << (abits / 2);
        const double orig_width = qm_currentlinewidth(pgs);
        const double new_width = orig_width * scale;
        const qm_matrix &m = pgs->ctm;
        // Bounds half the scaled line width in device space. With xx = yy = 2, no skew, width 1
        // and scale 4, this is 4 * 4 / 2 = 8.
        const double reach =
            std::max(std::fabs(m.xx) + std::fabs(m.yy), std::fabs(m.xy) + std::fabs(m.yx)) *
            new_width / 2;
        // Widens the area asked of the buffer, since a stroke reaches beyond its path. A reach too
        // large for fixed is replaced by max_fixed / 4, and the margin is at least fixed_1.
        const fixed margin =
            std::max(fixed_fits(reach) ? float2fixed(reach) : max_fixed / 4, fixed_1);
        const int acode = alpha_buffer_init(pgs, fixed_wrap_add(pgs->fill_adjust.x, margin),
                                            fixed_wrap_add(pgs->fill_adjust.y, margin), abits);
        if (acode < 0)
            return acode;
        const float orig_flatness = pgs->flatness;
        // A positive code means the buffer is in use and the stroke must be built at its scale;
        // with 0 everything stays unscaled.
        if (acode > 0) {
            qm_setlinewidth(pgs, new_width);
            qx_scale_dash(&pgs->line_params, scale);
            qm_setflat(pgs, orig_flatness * scale);
        }
        qx_path spath;
        qx_path_init_local(&spath, pgs->path->memory);
        paint_code = qx_stroke_add(pgs->path, &spath, pgs, false);
        // Width and dashes matter only while the outline is built and are put back at once. The
        // scale is a power of two, so 1.0 / scale is exact. Flatness stays scaled until the fill
        // is done, because that still works on the enlarged outline.
        if (acode > 0) {
            qm_setlinewidth(pgs, orig_width);
            qx_scale_dash(&pgs->line_params, 1.0 / scale);
        }
        if (paint_code >= 0)
            paint_code = qx_fill_path(&spath, pdevc, pgs, qx_rule_winding_number,
                                      pgs->fill_adjust.x, pgs->fill_adjust.y);
        if (acode > 0)
            pgs->flatness = orig_flatness;
        qx_path_free(&spath, "qm_stroke");
        if (acode > 0) {
            // The buffer is released after a failure too, and is told whether painting succeeded.
            // An earlier error takes precedence over one from the release.
            const int rcode = alpha_buffer_release(pgs, paint_code >= 0);
            if (paint_code >= 0 && rcode < 0)
                paint_code = rcode;
        }
    } else {
        paint_code = qx_stroke_fill(pgs->path, pgs);
    }
    // An error keeps the current path; only a completed stroke clears it.
    if (paint_code < 0)
        return paint_code;
    qm_newpath(pgs);
    return paint_code;
}
