// The drawing side of the PDF writer: paths as PDF path operators, the clip
// path mirrored in "q" ... "Q" pairs, fills, strokes, rectangles and the page
// fill. What the output cannot express (a graphics state or colour that
// answers rangecheck) goes to the library's default procedures, whose
// rectangles come back here.
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "device/dcolor.h"
#include "device/imager_head.h"
#include "gfx/clip_path.h"
#include "gfx/path.h"
#include "pdfout/pdf_device.h"
#include "pdfout/pdf_pattern.h"
#include "shading/shade_pattern.h"
#include "stream/stream_print.h"

namespace {

int pdf_beginpage(qx_device_vector *) { return 0; }

// A PDF line width may not be negative, so the sign is dropped before the shared code writes it:
// -2 is written as 2.
int pdf_setlinewidth(qx_device_vector *vdev, double width)
{
    return psdf_setlinewidth(vdev, std::fabs(width));
}

// The colour itself is not examined. The setters below pass the imager state on exactly when one
// was given, so the high-level colour path depends on that alone.
bool pdf_can_handle_hl_color(qx_device_vector *, const qm_imager_state *pis,
                             const qx_device_color *)
{
    return pis != nullptr;
}

// Nothing is written here because the operator that ends a path differs by use: the fill, stroke
// and clip code each write their own (f, S or W n) after the path.
int pdf_endpath(qx_device_vector *, qx_path_type_t) { return 0; }

// Clamps a rectangle to the 32766 coordinate range before the shared code writes it. On the page
// the lower bound is 0, so x from -100 to 40000 becomes 0 to 32766. Above the page level negative
// coordinates are valid, and the bound is -32766.
int pdf_dorect(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1, qx_path_type_t type)
{
    qx_device_pdf *pdev = pdfdev(vdev);
    const bool in_form = pdev->sbstack_depth > pdf_page_level(pdev);
    fixed xmax = int2fixed(32766), ymax = int2fixed(32766);
    fixed xmin = in_form ? -int2fixed(32766) : 0, ymin = xmin;
    // A stroke paints on both sides of its edge, so the range grows by the half width plus one
    // unit. With a half width of 5 an edge at x = -4 keeps its place, since its ink still reaches
    // the page; clamping it to 0 would shift the line.
    if (type & qx_path_type_stroke) {
        const fixed bound = float2fixed(pdev->state.half_width) + fixed_1;
        xmin -= bound, ymin -= bound, xmax += bound, ymax += bound;
    }
    // Fills and strokes wholly outside the range are dropped. A clip rectangle is never dropped,
    // because "W" needs a path to act on: it is clamped instead, down to an empty rectangle at the
    // border if need be.
    if (!(type & qx_path_type_clip)) {
        if (x0 > xmax || x1 < xmin || y0 > ymax || y1 < ymin || x0 > x1 || y0 > y1)
            return 0;
    }
    x0 = std::max(xmin, std::min(xmax, x0));
    x1 = std::max(xmin, std::min(xmax, x1));
    y0 = std::max(ymin, std::min(ymax, y0));
    y1 = std::max(ymin, std::min(ymax, y1));
    return psdf_dorect(vdev, x0, y0, x1, y1, type);
}

// Turns a failed output stream into an ioerror. The painting procedures call it last, so write
// errors that the print calls did not report still reach the caller.
int stream_status(qx_device_pdf *pdev)
{
    return pdev->strm != nullptr && pdev->strm->end_status == ERRC ? qm_error_here(qm_error_ioerror)
                                                                   : 0;
}

// Writes a clip path's outline with the clip type, then "W n" or "W* n".
int write_clip_outline(qx_device_pdf *pdev, const qx_path *ppath, int rule)
{
    const bool eo = rule == qx_rule_even_odd;
    int code = qdev_vector_dopath(pdev, ppath, qx_path_type_clip | (eo ? qx_path_type_even_odd : 0),
                                  nullptr);
    if (code < 0)
        return code;
    pprints1(pdev->strm, "%s n\n", eo ? "W*" : "W");
    return 0;
}

// Each "W" intersects with the clip already in force, so writing the elements one after another
// yields their common area. Every element keeps its own rule. The recursion goes as deep as the
// list is long, and an empty list writes nothing.
int write_clip_path_list(qx_device_pdf *pdev, const qm_cpath_list *list)
{
    if (list == nullptr)
        return 0;
    // The element an element links to is written first.
    int code = write_clip_path_list(pdev, list->next);
    if (code < 0)
        return code;
    return write_clip_outline(pdev, &list->path, list->rule);
}

// Used for a clip that is neither a rectangle nor kept as a path list: its segments are enumerated
// and sent through the vector path writer. The enumerator ends with 0 and reports failure with a
// negative value, which is why the loop is followed by a second test.
int write_clip_segments(qx_device_pdf *pdev, const qx_clip_path *pcpath)
{
    qm_cpath_enum cenum;
    int code = qx_cpath_enum_init(&cenum, pcpath);
    if (code < 0)
        return code;
    qdev_vector_dopath_state_t state;
    qdev_vector_dopath_init(&state, pdev, qx_path_type_clip, nullptr);
    qm_fixed_point pts[3];
    int op;
    while ((op = qx_cpath_enum_next(&cenum, pts)) > 0)
        if ((code = qdev_vector_dopath_segment(&state, op, pts)) < 0)
            return code;
    if (op < 0)
        return op;
    pprints1(pdev->strm, "%s n\n", pcpath->rule == qx_rule_even_odd ? "W*" : "W");
    return 0;
}

// The answer 1 when nothing is left to paint.
int prepare_fill_with_clip(qx_device_pdf *pdev, const qm_imager_state *pis, qm_fixed_rect *box,
                           bool have_path, const qx_clip_path *pcpath)
{
    if (pcpath != nullptr) {
        qm_fixed_rect cbox;
        // An empty clip is answered before anything is written. Otherwise the clip's box replaces
        // the caller's box, so a caller that still needs its own bounds must keep a copy.
        qx_cpath_outer_box(pcpath, &cbox);
        if (cbox.p.x >= cbox.q.x || cbox.p.y >= cbox.q.y)
            return 1;
        *box = cbox;
    }
    const bool new_clip = pdf_must_put_clip_path(pdev, pcpath);
    int code;
    // With no path, an open context and an unchanged clip, the current context can stay as it is.
    // A changed clip needs the old one ended first.
    if (have_path || pdev->context == PDF_IN_NONE || new_clip) {
        code = new_clip ? pdf_unclip(pdev) : pdf_open_page(pdev, PDF_IN_STREAM);
        if (code < 0)
            return code;
    }
    // The graphics state is set before the clip is put, because putting a new clip may write a
    // "Q", and that would undo settings made since the matching "q".
    if ((code = pdf_prepare_fill(pdev, pis)) < 0)
        return code;
    return pdf_put_clip_path(pdev, pcpath);
}

// A scale that keeps every written coordinate within 16300 units.
bool make_rect_scaling(const qx_device_pdf *pdev, const qm_fixed_rect *bbox, double prescale,
                       double *pscale)
{
    const double x0 = bbox->p.x / pdev->scale.x, x1 = bbox->q.x / pdev->scale.x;
    const double y0 = bbox->p.y / pdev->scale.y, y1 = bbox->q.y / pdev->scale.y;
    // The prescale lets a stroke allow for a matrix that will enlarge the written coordinates;
    // fills pass 1.
    const double bmin = std::min(x0, y0) * prescale, bmax = std::max(x1, y1) * prescale;
    const double limit = 4172800;  // 16300 units in fixed point
    // The scale is the larger of the two overshoots. With bmax = 8345600 it is 2, and the
    // coordinates are halved to fit. A positive bmin gives a negative ratio, which then loses to
    // the other one.
    if (bmin <= -limit || bmax > limit) {
        *pscale = std::max(bmin / -limit, bmax / limit);
        return true;
    }
    *pscale = 1;
    return false;
}

// A null clip leaves the box unchanged. If the two do not overlap, the result has p beyond q,
// which box_empty recognises.
void intersect_box(qm_fixed_rect *box, const qx_clip_path *pcpath)
{
    if (pcpath == nullptr)
        return;
    qm_fixed_rect cbox;
    qx_cpath_outer_box(pcpath, &cbox);
    box->p.x = std::max(box->p.x, cbox.p.x);
    box->p.y = std::max(box->p.y, cbox.p.y);
    box->q.x = std::min(box->q.x, cbox.q.x);
    box->q.y = std::min(box->q.y, cbox.q.y);
}

bool box_empty(const qm_fixed_rect &b) { return b.p.x >= b.q.x || b.p.y >= b.q.y; }

}  // namespace

constexpr qx_vector_procs pdf_vector_procs = {
    .beginpage = pdf_beginpage,
    .setlinewidth = pdf_setlinewidth,
    .setlinecap = psdf_setlinecap,
    .setlinejoin = psdf_setlinejoin,
    .setmiterlimit = psdf_setmiterlimit,
    .setdash = psdf_setdash,
    .setflat = psdf_setflat,
    .can_handle_hl_color = pdf_can_handle_hl_color,
    .setfillcolor = pdf_setfillcolor,
    .setstrokecolor = pdf_setstrokecolor,
    .dorect = pdf_dorect,
    .beginpath = psdf_beginpath,
    .moveto = psdf_moveto,
    .lineto = psdf_lineto,
    .curveto = psdf_curveto,
    .closepath = psdf_closepath,
    .endpath = pdf_endpath,
};

// ---------------------------------------------------------------- colours

int pdf_setfillcolor(qx_device_vector *vdev, const qm_imager_state *pis, const qx_device_color *pdc)
{
    // Where the output has no separate stroke colour, the stroke record is brought to the same
    // colour first. The two records then agree, and a later stroke does not rely on an outdated
    // one.
    qx_device_pdf *pdev = pdfdev(vdev);
    const bool hl = vdev->vec_procs->can_handle_hl_color(vdev, pis, pdc);
    const qm_imager_state *p = hl ? pis : nullptr;
    if (!pdev->HaveStrokeColor) {
        const int code = pdf_set_drawing_color(pdev, p, pdc, &pdev->saved_stroke_color,
                                               &pdev->stroke_used_process_color,
                                               &psdf_set_stroke_color_commands);
        if (code < 0)
            return code;
    }
    return pdf_set_drawing_color(pdev, p, pdc, &pdev->saved_fill_color,
                                 &pdev->fill_used_process_color, &psdf_set_fill_color_commands);
}

int pdf_setstrokecolor(qx_device_vector *vdev, const qm_imager_state *pis,
                       const qx_device_color *pdc)
{
    qx_device_pdf *pdev = pdfdev(vdev);
    const bool hl = vdev->vec_procs->can_handle_hl_color(vdev, pis, pdc);
    const qm_imager_state *p = hl ? pis : nullptr;
    // The mirror image of pdf_setfillcolor: the fill record follows the stroke colour when both
    // share one.
    if (!pdev->HaveStrokeColor) {
        const int code = pdf_set_drawing_color(pdev, p, pdc, &pdev->saved_fill_color,
                                               &pdev->fill_used_process_color,
                                               &psdf_set_fill_color_commands);
        if (code < 0)
            return code;
    }
    return pdf_set_drawing_color(pdev, p, pdc, &pdev->saved_stroke_color,
                                 &pdev->stroke_used_process_color, &psdf_set_stroke_color_commands);
}

// ---------------------------------------------------------------- clip paths

int pdf_remember_clip_path(qx_device_pdf *pdev, const qx_clip_path *pcpath)
{
    // The device owns its copy and frees the old one first, so pcpath must not be pdev->clip_path
    // itself. If the copy then fails, the device remembers no path, and the next comparison with a
    // real clip answers false.
    if (pdev->clip_path != nullptr) {
        qx_cpath_free(pdev->clip_path, "pdf clip path");
        pdev->clip_path = nullptr;
    }
    if (pcpath == nullptr)
        return 0;
    qx_clip_path *copy = qx_cpath_alloc(pdev->pdf_memory, "pdf clip path");
    if (copy == nullptr)
        qm_return_error(qm_error_VMerror);
    const int code = qx_cpath_copy(pcpath, copy);
    if (code < 0) {
        qx_cpath_free(copy, "pdf clip path");
        return code;
    }
    // The copy is stored only once it is complete, so the device never holds a half-copied path.
    pdev->clip_path = copy;
    return 0;
}

// Compares by geometry, because equal clips can arrive under different ids. The test is strict
// about order: the same rectangle begun at another corner counts as different, which costs only a
// repeated clip in the output.
bool pdf_is_same_clip_path(qx_device_pdf *pdev, const qx_clip_path *pcpath)
{
    const qx_clip_path *old = pdev->clip_path;
    if (old == nullptr || pcpath == nullptr)
        return old == pcpath;
    qm_cpath_enum e0, e1;
    // An enumeration that fails here or in the loop counts as a difference, so the clip is written
    // again instead of being wrongly taken as current.
    if (qx_cpath_enum_init(&e0, old) < 0 || qx_cpath_enum_init(&e1, pcpath) < 0)
        return false;
    if (old->rule != pcpath->rule)
        return false;
    for (;;) {
        qm_fixed_point p0[3], p1[3];
        const int op0 = qx_cpath_enum_next(&e0, p0), op1 = qx_cpath_enum_next(&e1, p1);
        // Both enumerations must end in the same step; if one path is a prefix of the other, 0
        // meets a segment operator and the answer is false.
        if (op0 != op1 || op0 < 0)
            return false;
        if (op0 == 0)
            return true;
        // The number of points that the enumerator filled in: three for a curve, none for a
        // closepath, one for a moveto or lineto. The remaining entries of p0 and p1 are not set
        // and must not be compared.
        const int n = op0 == qs_pe_curveto ? 3 : op0 == qs_pe_closepath ? 0 : 1;
        for (int i = 0; i < n; ++i)
            if (p0[i].x != p1[i].x || p0[i].y != p1[i].y)
                return false;
    }
}

namespace {
// A clip that contains the whole page area restricts nothing there, so it shares the id of "no
// clip". On a 612 by 792 device, a clip from (0,0) to (612,792) needs no operators.
unsigned long clip_id_of(qx_device_pdf *pdev, const qx_clip_path *pcpath)
{
    if (pcpath == nullptr)
        return pdev->no_clip_path_id;
    if (qx_cpath_includes_rectangle(pcpath, 0, 0, int2fixed(pdev->width), int2fixed(pdev->height)))
        return pdev->no_clip_path_id;
    return pcpath->id;
}
}  // namespace

// Tells callers whether pdf_put_clip_path would have to write anything, so that they can leave the
// old clip before setting the graphics state. The cheap id tests come first and the segment
// comparison last.
bool pdf_must_put_clip_path(qx_device_pdf *pdev, const qx_clip_path *pcpath)
{
    if (pcpath == nullptr)
        return pdev->clip_path_id != pdev->no_clip_path_id;
    if (pcpath->id == pdev->clip_path_id)
        return false;
    const unsigned long id = clip_id_of(pdev, pcpath);
    if (id == pdev->clip_path_id)
        return false;
    if (id != pdev->no_clip_path_id && pdf_is_same_clip_path(pdev, pcpath)) {
        // Same outline under a new id: taking over the id lets the next call with this clip stop
        // at the first id test.
        pdev->clip_path_id = id;
        return false;
    }
    return true;
}

// Makes pcpath the clip in force in the output. It repeats the tests of pdf_must_put_clip_path,
// since some callers come here without asking first.
int pdf_put_clip_path(qx_device_pdf *pdev, const qx_clip_path *pcpath)
{
    unsigned long new_id = pcpath != nullptr ? pcpath->id : pdev->no_clip_path_id;
    if (new_id == pdev->clip_path_id)
        return 0;
    new_id = clip_id_of(pdev, pcpath);
    if (new_id == pdev->clip_path_id)
        return 0;
    if (new_id != pdev->no_clip_path_id && pdf_is_same_clip_path(pdev, pcpath)) {
        pdev->clip_path_id = new_id;
        return 0;
    }
    int code = pdf_open_contents(pdev, PDF_IN_STREAM);
    if (code < 0)
        return code;
    // PDF operators can only narrow a clip; the way to widen it is a "Q" back to the state before
    // it. So the earlier clip is popped first, but never below the bottom level of the current
    // stream.
    if (pdev->vgstack_depth > pdev->vgstack_bottom &&
        (code = pdf_restore_viewer_state(pdev, pdev->strm)) < 0)
        return code;
    if (new_id != pdev->no_clip_path_id) {
        // The "q" that a later change of clip will undo. With no clip wanted, the restore above is
        // enough and no new level is opened.
        if ((code = pdf_save_viewer_state(pdev, pdev->strm)) < 0)
            return code;
        const qm_fixed_rect *rect = cpath_is_rectangle(pcpath);
        if (rect != nullptr) {
            // The "re" operator takes a corner and a size, not two corners: a box from (10,20) to
            // (110,70) gives "10 20 100 50 re W n".
            pprintg4(pdev->strm, "%g %g %g %g re", fixed2float(rect->p.x), fixed2float(rect->p.y),
                     fixed2float(rect->q.x - rect->p.x), fixed2float(rect->q.y - rect->p.y));
            pprints1(pdev->strm, " %s n\n", pcpath->rule == qx_rule_even_odd ? "W*" : "W");
        } else if (pcpath->path_list != nullptr) {
            code = write_clip_path_list(pdev, pcpath->path_list);
        } else {
            code = write_clip_segments(pdev, pcpath);
        }
        if (code < 0)
            return code;
    }
    pdev->clip_path_id = new_id;
    // A clip that covers the page is remembered as null, in step with its "no clip" id, although
    // pcpath is not null.
    return pdf_remember_clip_path(pdev, new_id == pdev->no_clip_path_id ? nullptr : pcpath);
}

// ---------------------------------------------------------------- fill and stroke

int qdev_pdf_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                       const qx_fill_params *params, const qx_device_color *pdcolor,
                       const qx_clip_path *pcpath)
{
    qx_device_pdf *pdev = pdfdev(dev);
    const bool have_path = !qx_path_is_void(ppath);
    // A void path paints nothing, but the first such call supplies the imager state from which the
    // initial viewer state is prepared. Later void fills go on to bring clip and colour up to
    // date.
    if (!have_path && !pdev->vg_initial_set) {
        pdf_prepare_initial_viewer_state(pdev, pis);
        pdf_reset_graphics(pdev);
        return 0;
    }
    qm_fixed_rect box = {{0, 0}, {0, 0}};
    if (have_path)
        qx_path_bbox(ppath, &box);
    // Kept because prepare_fill_with_clip overwrites box with the bounds of the clip.
    qm_fixed_rect path_box = box;
    int code = prepare_fill_with_clip(pdev, pis, &box, have_path, pcpath);
    if (code == qm_error_rangecheck)
        return qx_default_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
    if (code < 0)
        return code;
    if (code == 1)
        return 0;
    // The colour follows the clip, since a "Q" written for a clip change would bring back the
    // former colour.
    code = pdf_setfillcolor(pdev, pis, pdcolor);
    if (code == qm_error_rangecheck) {
        // Below 1.3, whose PDF has no shadings, a shading fill becomes an image.
        if (pdev->CompatibilityLevel <= 1.2 && qx_dc_is_pattern2_color(pdcolor) && have_path &&
            (code = pdf_shading_fill_as_image(pdev, pis, ppath, params, pdcolor, pcpath)) !=
                qm_error_rangecheck)
            return code;
        return qx_default_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
    }
    if (code < 0)
        return code;
    if (!have_path)
        return 0;
    box = path_box;
    intersect_box(&box, pcpath);
    if (box_empty(box))
        return 0;
    stream *s = pdev->strm;
    // Flatness and the scaling matrix below must be written before the path starts: PDF allows
    // neither "i" nor "cm" between a path and its painting operator.
    if (params->flatness != pdev->state.flatness) {
        pprintg1(s, "%g i\n", params->flatness);
        pdev->state.flatness = params->flatness;
    }
    double scale;
    qm_matrix smat, *psmat = nullptr;
    // The whole path's box decides the scale, not the clipped one, because points outside the clip
    // are written too. The path writer gets the same matrix to divide it out of the points.
    if (make_rect_scaling(pdev, &path_box, 1.0, &scale)) {
        qm_make_scaling(pdev->scale.x * scale, pdev->scale.y * scale, &smat);
        pdf_put_matrix(pdev, "q ", &smat, "cm\n");
        psmat = &smat;
    }
    const bool eo = params->rule == qx_rule_even_odd;
    code = qdev_vector_dopath(
        pdev, ppath, qx_path_type_fill | qx_path_type_optimize | (eo ? qx_path_type_even_odd : 0),
        psmat);
    if (code < 0)
        return code;
    stream_puts(s, eo ? "f*\n" : "f\n");
    if (psmat != nullptr)
        stream_puts(s, "Q\n");
    return stream_status(pdev);
}

int qdev_pdf_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                         const qx_stroke_params *params, const qx_device_color *pdcolor,
                         const qx_clip_path *pcpath)
{
    qx_device_pdf *pdev = pdfdev(dev);
    if (qx_path_is_void(ppath))
        return 0;
    int code;
    if (pdf_must_put_clip_path(pdev, pcpath))
        code = pdf_unclip(pdev);
    else
        // A stroke of a false charpath is drawn as a path: the bitmap fonts
        // have no text render modes.
        code = pdf_open_page(pdev, PDF_IN_STREAM);
    if (code < 0)
        return code;
    code = pdf_prepare_stroke(pdev, pis);
    if (code == qm_error_rangecheck)
        return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    if (code < 0)
        return code;
    if ((code = pdf_put_clip_path(pdev, pcpath)) < 0)
        return code;
    double scale;
    qm_matrix mat;
    // PDF shapes the pen with the matrix in force at "S". When one width cannot describe the pen,
    // the path has to be written under mat, with its points transformed back.
    bool set_ctm = qdev_vector_stroke_scaling(pdev, pis, &scale, &mat) != 0;
    double prescale = 1;
    const qm_matrix_fixed &ctm = pis->ctm;
    if (set_ctm) {
        // A matrix with a zero row flattens the pen to a line and has no inverse to transform the
        // points with. A constant width stands in for it: with xx = 3 and the other terms 0, the
        // scale is 3 / sqrt(2), about 2.12.
        if ((ctm.xx == 0 && ctm.xy == 0) || (ctm.yx == 0 && ctm.yy == 0)) {
            set_ctm = false;
            scale = std::fabs(ctm.xx + ctm.xy + ctm.yx + ctm.yy) / std::sqrt(2.0);
        } else {
            const double a = mat.xx, b = mat.xy, c = mat.yx, d = mat.yy;
            const double u = std::fabs(a * d - b * c), v = a * a + b * b + c * c + d * d;
            // The smaller singular value of the matrix, which is how far it can shrink a vector.
            // Undoing it enlarges coordinates by up to 1 / m. For xx = 0.5 and yy = 2, u = 1 and v
            // = 4.25, so m = (2.5 - 1.5) / 2 = 0.5 and prescale = 2. The max with 0 keeps rounding
            // from giving a negative root.
            const double m = (std::sqrt(v + 2 * u) - std::sqrt(std::max(0.0, v - 2 * u))) / 2;
            prescale = m == 0 || m > 1 ? 1 : 1 / m;
        }
    }
    qm_fixed_rect box;
    qx_path_bbox(ppath, &box);
    {
        const double hw = pis->line_params.half_width;
        // Widens the path's box by the pen's reach on each axis plus two units. A half width of
        // 1.5 under xx = 2, yy = 4 adds 5 in x and 8 in y. Even a plain horizontal line then has a
        // box with some height.
        const double wx = std::max(std::fabs(hw * ctm.xx), std::fabs(hw * ctm.yx));
        const double wy = std::max(std::fabs(hw * ctm.xy), std::fabs(hw * ctm.yy));
        box.p.x -= float2fixed(wx + 2), box.q.x += float2fixed(wx + 2);
        box.p.y -= float2fixed(wy + 2), box.q.y += float2fixed(wy + 2);
    }
    // The clipped box serves only to skip strokes outside the clip; the scaling below needs the
    // unclipped one, as the whole path is written.
    qm_fixed_rect cbox = box;
    intersect_box(&cbox, pcpath);
    if (box_empty(cbox))
        return 0;
    double rscale;
    if (make_rect_scaling(pdev, &box, prescale, &rscale)) {
        // The matrix grows by rscale, so the line scale shrinks by it and the painted width stays
        // the same: with rscale = 2, a width of 6 is written as 3.
        scale /= rscale;
        if (set_ctm) {
            mat.xx *= (float)rscale, mat.xy *= (float)rscale;
            mat.yx *= (float)rscale, mat.yy *= (float)rscale;
        } else {
            qm_make_scaling(rscale, rscale, &mat);
            set_ctm = true;
        }
    }
    if ((code = qdev_vector_prepare_stroke(pdev, pis, params, pdcolor, scale)) < 0)
        return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    // With one colour for both uses, setting the stroke colour also changed the fill colour, so
    // the fill record must follow.
    if (!pdev->HaveStrokeColor)
        pdev->saved_fill_color = pdev->saved_stroke_color;
    stream *s = pdev->strm;
    if (set_ctm)
        pdf_put_matrix(pdev, "q ", &mat, "cm\n");
    code = qdev_vector_dopath(pdev, ppath, qx_path_type_stroke | qx_path_type_optimize,
                              set_ctm ? &mat : nullptr);
    if (code < 0)
        return code;
    stream_puts(s, "S");
    stream_puts(s, set_ctm ? " Q\n" : "\n");
    return stream_status(pdev);
}

// ---------------------------------------------------------------- rectangles

int qdev_pdf_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_pdf *pdev = pdfdev(dev);
    int code;
    // A plain rectangle arrives without a clip, so any clip in force is removed. This comes before
    // the colour, which a "Q" would otherwise reset.
    if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0 ||
        (code = pdf_put_clip_path(pdev, nullptr)) < 0 ||
        (code = pdf_set_pure_color(pdev, color, &pdev->saved_fill_color,
                                   &pdev->fill_used_process_color, &psdf_set_fill_color_commands)) <
            0)
        return code;
    if (!pdev->HaveStrokeColor)
        pdev->saved_stroke_color = pdev->saved_fill_color;
    pprintd4(pdev->strm, "%d %d %d %d re f\n", x, y, w, h);
    return stream_status(pdev);
}

int qdev_pdf_fill_rectangle_hl_color(qx_device *dev, const qm_fixed_rect *rect,
                                     const qm_imager_state *pis, const qx_device_color *pdcolor,
                                     const qx_clip_path *pcpath)
{
    qx_device_pdf *pdev = pdfdev(dev);
    if (rect->p.x == rect->q.x)
        return 0;
    qm_fixed_rect box = *rect;
    // Passing true for have_path makes sure that a stream context is open, as "re" is written
    // directly below.
    int code = prepare_fill_with_clip(pdev, pis, &box, true, pcpath);
    if (code == 1)
        return 0;
    if (code >= 0)
        code = pdf_setfillcolor(pdev, pis, pdcolor);
    // Either step above may have answered rangecheck: the graphics state or the colour.
    if (code == qm_error_rangecheck) {
        // What cannot be written as a rectangle of this colour is filled as
        // a path, which the library paints when the writer cannot.
        qx_path path;
        qx_path_init_local(&path, pdev->memory);
        code = qx_path_add_rectangle(&path, rect->p.x, rect->p.y, rect->q.x, rect->q.y);
        if (code >= 0) {
            // The winding rule is as good as even-odd here, since a single rectangle fills the
            // same under both.
            const qx_fill_params params = {qx_rule_winding_number, {0, 0}, pis->flatness};
            code = qdev_pdf_fill_path(dev, pis, &path, &params, pdcolor, pcpath);
        }
        qx_path_free(&path, "qdev_pdf_fill_rectangle_hl_color");
        return code;
    }
    if (code < 0)
        return code;
    // The box holds the clip's bounds by now, so it is set again from the rectangle.
    box = *rect;
    intersect_box(&box, pcpath);
    if (box_empty(box))
        return 0;
    double scale;
    qm_matrix smat;
    const bool scaled = make_rect_scaling(pdev, &box, 1.0, &scale);
    if (scaled) {
        qm_make_scaling(pdev->scale.x * scale, pdev->scale.y * scale, &smat);
        pdf_put_matrix(pdev, "q ", &smat, "cm\n");
    }
    pprintg4(pdev->strm, "%g %g %g %g re f\n", fixed2float(rect->p.x) / scale,
             fixed2float(rect->p.y) / scale, fixed2float(rect->q.x - rect->p.x) / scale,
             fixed2float(rect->q.y - rect->p.y) / scale);
    if (scaled)
        stream_puts(pdev->strm, "Q\n");
    return stream_status(pdev);
}

int qdev_pdf_fillpage(qx_device *dev, qm_imager_state *pis, qx_device_color *pdevc)
{
    qx_device_pdf *pdev = pdfdev(dev);
    // Blank paper is already white, so a white page fill is skipped while the page has no
    // contents. After other marks it would have to cover them, and above the page level white is a
    // real mark, so both cases are painted.
    if (qx_dc_is_pure(pdevc) && pdevc->colors.pure == pdev->white && pdev->contents_id == 0 &&
        pdev->sbstack_depth <= pdf_page_level(pdev))
        return 0;
    return qx_default_fillpage(dev, pis, pdevc);
}
