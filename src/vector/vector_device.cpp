// The vector device base.
#include "vector/vector_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/utils.h"
#include "color/color_space.h"
#include "color/icc_profile.h"
#include "device/clip_list.h"
#include "device/dcolor.h"
#include "device/default_gfx.h"
#include "device/device_output_file.h"
#include "device/imager_head.h"
#include "gfx/clip_path.h"
#include "stream/stream_file.h"

// Turns fills, strokes, clips and images into calls on the output format's table vec_procs, so
// that a writer supplies small operations such as moveto and setlinewidth. The drawing procedures
// bring clip, colour, line parameters and logical operation up to date, comparing each with a copy
// of what was last written, then feed the optional bounding-box device, then send the shape
// through dopath, dorect or the polygon writer. Path fills and strokes that fail on the way go to
// the library's default routines. The page is begun by the first request for the output stream.
const qm_memory_struct_type_t st_device_vector = {
    sizeof(qx_device_vector), "qx_device_vector", nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs,  qx_device_finalize, nullptr};

namespace {

const qm_matrix identity_matrix = {1, 0, 0, 1, 0, 0};

// The comparison is exact, without a tolerance: a device scale of 1 gives a matrix that passes,
// and a scale that is merely close to 1 does not.
bool matrix_is_identity(const qm_matrix &m)
{
    return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.tx == 0 && m.ty == 0;
}

}  // namespace

// ---------------------------------------------------------------- set-up

void qdev_vector_reset(qx_device_vector *vdev)
{
    // These fields mirror the graphics state in the output, and the update routines write nothing
    // when a value matches, so the output must really be in this state after a reset. A first
    // stroke of zero width, for example, sends no setlinewidth because half_width is already 0.
    vdev->state.half_width = 0;
    vdev->state.start_cap = 0;
    vdev->state.join = 0;
    vdev->state.miter_limit = 10;
    vdev->state.dash_count = 0;
    vdev->state.dash_offset = 0;
    vdev->state.log_op = qm_lop_default;
    vdev->state.flatness = 1.0f;
    qx_hld_saved_color_init(&vdev->saved_fill_color);
    qx_hld_saved_color_init(&vdev->saved_stroke_color);
    // Both ids get the same fresh value, which stands for no clip in effect. A null clip path then
    // writes nothing, while a clip path with its own id counts as a change.
    vdev->no_clip_path_id = vdev->clip_path_id = qm_next_ids(vdev->memory, 1);
}

// Puts the device into its state before any output. The memory field must be set beforehand,
// because the reset draws a new id from it.
void qdev_vector_init(qx_device_vector *vdev)
{
    qdev_vector_reset(vdev);
    // At scale 1 the output coordinates equal device pixels, which is also what lets
    // qdev_vector_dopath take its rectangle shortcut. Coordinates are divided by the scale on
    // their way out.
    vdev->scale.x = vdev->scale.y = 1.0;
    vdev->in_page = false;
    // Cached so that a fill colour can be compared directly: qdev_vector_fill_rectangle drops a
    // fill in this white while no page has begun.
    vdev->black = qx_device_black(vdev);
    vdev->white = qx_device_white(vdev);
}

namespace {

// Releases what qdev_vector_open_file_options set up, except the file itself. Each pointer is
// tested and then cleared, so the routine also serves an open that stopped halfway, and a part
// whose pointer the caller has taken out survives, as qdev_vector_put_params arranges for the
// bounding-box device.
void free_file_parts(qx_device_vector *vdev)
{
    qm_memory_t *mem = vdev->v_memory;
    if (vdev->bbox_device != nullptr) {
        qx_device *bbox = vdev->bbox_device;
        // Closed explicitly, because dropping the reference below does not end the device while an
        // image enumerator still holds it.
        if (bbox->is_open)
            qm_closedevice(bbox);
        // Image enumerators hold references too: the last one frees it.
        rc_decrement(bbox, "vector_close(bbox_device)");
        vdev->bbox_device = nullptr;
    }
    if (vdev->strm != nullptr) {
        // The stream goes before its buffer, and both before the file is closed, because closing
        // the stream flushes what the buffer still holds into that file.
        sclose(vdev->strm);
        qm_free_object(mem, vdev->strm, "vector_close(strm)");
        vdev->strm = nullptr;
    }
    if (vdev->strmbuf != nullptr) {
        qm_free_object(mem, vdev->strmbuf, "vector_close(strmbuf)");
        vdev->strmbuf = nullptr;
    }
}

}  // namespace

// Opens the output file, then builds the buffered stream and, on request, the bounding-box device
// on top of it. On failure everything acquired here is given back and file is null again, so the
// caller has nothing to undo.
int qdev_vector_open_file_options(qx_device_vector *vdev, uint strmbuf_size, int open_options)
{
    const bool binary = !(open_options & VECTOR_OPEN_FILE_ASCII);
    // Starting from a failure code makes the purely sequential case fall into the second attempt
    // below without a first one.
    int code = -1;
    if (!(open_options & VECTOR_OPEN_FILE_SEQUENTIAL))
        code = qx_device_open_output_file(vdev, vdev->fname, binary, true, &vdev->file);
    if (code < 0) {
        // With neither sequential flag the failure of the positionable open is final.
        // SEQUENTIAL_OK allows a second try without positioning, and SEQUENTIAL comes here without
        // having tried.
        if (!(open_options & (VECTOR_OPEN_FILE_SEQUENTIAL | VECTOR_OPEN_FILE_SEQUENTIAL_OK)))
            return code;
        code = qx_device_open_output_file(vdev, vdev->fname, binary, false, &vdev->file);
        if (code < 0)
            return code;
    }
    qm_memory_t *mem = vdev->v_memory;
    vdev->strmbuf = static_cast<byte *>(qm_alloc_bytes(mem, strmbuf_size, "vector_open(strmbuf)"));
    vdev->strm = s_alloc(mem, "vector_open(strm)");
    // The allocations are checked together, so that one clean-up path handles a failure of either
    // of them or of the bounding-box device.
    bool ok = vdev->strmbuf != nullptr && vdev->strm != nullptr;
    if (ok && (open_options & VECTOR_OPEN_FILE_BBOX)) {
        vdev->bbox_device = static_cast<qx_device_bbox *>(
            qm_alloc_struct(mem, &st_device_bbox, "vector_open(bbox_device)"));
        ok = vdev->bbox_device != nullptr;
    }
    if (!ok) {
        free_file_parts(vdev);
        qx_device_close_output_file(vdev, vdev->fname, vdev->file);
        vdev->file = nullptr;
        qm_return_error(qm_error_VMerror);
    }
    // The buffer size and options are remembered because qdev_vector_put_params needs them to
    // reopen the output under a new name.
    vdev->strmbuf_size = strmbuf_size;
    vdev->open_options = open_options;
    swrite_file(vdev->strm, vdev->file, vdev->strmbuf, strmbuf_size);
    // Closing the stream only flushes it: the file is closed here.
    vdev->strm->procs.close = vdev->strm->procs.flush;
    if (vdev->bbox_device != nullptr) {
        qx_device_bbox *bbox = vdev->bbox_device;
        qx_device_bbox_init(bbox, nullptr, mem);
        // The count starts at 1 for the reference held by vdev->bbox_device, which free_file_parts
        // gives up.
        rc_init_free(static_cast<qx_device *>(bbox), mem, 1, rc_free_struct_only);
        // The box is kept in this device's pixels, and its colours are this
        // device's, so that white marks do not count.
        qx_device_set_resolution(bbox, vdev->HWResolution[0], vdev->HWResolution[1]);
        qx_device_set_width_height(bbox, vdev->width, vdev->height);
        bbox->color_info = vdev->color_info;
        qx_device_copy_color_procs(bbox, vdev);
        set_dev_proc(bbox, get_initial_matrix, dev_proc(vdev, get_initial_matrix));
        bbox_copy_params(bbox, true);
        code = qm_opendevice(bbox);
        if (code < 0) {
            free_file_parts(vdev);
            qx_device_close_output_file(vdev, vdev->fname, vdev->file);
            vdev->file = nullptr;
            return code;
        }
    }
    return 0;
}

// Flushes and closes the output, and reports a write failure from any stage as ioerror. An error
// does not stop the sequence: the parts are freed and the file is closed in every case, so a
// failed close must not be repeated.
int qdev_vector_close_file(qx_device_vector *vdev)
{
    FILE *f = vdev->file;
    int err = 0;
    // The stream has to be examined here, while it still exists. A write error may have been
    // recorded in end_status by an earlier write, so the result of this flush alone would not be
    // enough.
    if (vdev->strm != nullptr && (sflush(vdev->strm) < 0 || vdev->strm->end_status == ERRC))
        err = -1;
    free_file_parts(vdev);
    vdev->file = nullptr;
    if (f != nullptr) {
        // The stream only hands its bytes to the C library, which buffers them again. A full disk
        // may therefore show up no earlier than this flush.
        if (std::fflush(f) != 0 || std::ferror(f))
            err = -1;
        // The failure is recorded while f is still a valid handle, that is, before the close
        // below.
        if (err < 0)
            qx_output_file_write_failed(f);
        const int code = qx_device_close_output_file(vdev, vdev->fname, f);
        if (err < 0 || code < 0)
            qm_return_error(qm_error_ioerror);
    }
    return 0;
}

// Gives the stream to write page content to and begins the page on first use. Writers that emit
// content should come through here, since this is what sets in_page.
stream *qdev_vector_stream(qx_device_vector *vdev)
{
    if (!vdev->in_page) {
        // in_page is still false during this call, so beginpage must not obtain its stream from
        // this routine: it would call itself without end. The result of beginpage is not looked
        // at.
        vdev->vec_procs->beginpage(vdev);
        vdev->in_page = true;
    }
    // Without an open file the output goes to a stream that merely counts positions, so callers
    // need no null test. It is set up once and then reused.
    if (vdev->strm == nullptr) {
        if (!s_is_valid(&vdev->discard_strm)) {
            s_init(&vdev->discard_strm, nullptr);
            swrite_position_only(&vdev->discard_strm);
        }
        return &vdev->discard_strm;
    }
    return vdev->strm;
}

// ---------------------------------------------------------------- state

int qdev_vector_update_log_op(qx_device_vector *vdev, qm_logical_op_t lop)
{
    // The exclusive or tells setlogop which bits change. Going from 0xfc to 0xf0 passes diff 0x0c,
    // and an equal operation gives 0 and writes nothing.
    const qm_logical_op_t diff = lop ^ vdev->state.log_op;
    if (diff != 0) {
        const int code = vdev->vec_procs->setlogop(vdev, lop, diff);
        if (code < 0)
            return code;
        // Recorded after success only, so that a failed change is tried again next time. The other
        // cached values follow the same rule.
        vdev->state.log_op = lop;
    }
    return 0;
}

namespace {

// Shared by fill and stroke, which differ in the saved colour sc and the setcolor procedure. The
// colour is reduced to a comparable saved form, checked against the one last written, and sent
// only when it differs.
int update_color(qx_device_vector *vdev, const qm_imager_state *pis, const qx_device_color *pdcolor,
                 qx_hld_saved_color *sc,
                 int (*setcolor)(qx_device_vector *, const qm_imager_state *,
                                 const qx_device_color *))
{
    // When the writer cannot take a high-level colour, the imager state is withheld from both the
    // saved form and setcolor, so the comparison and the output rest on the device colour alone.
    // Rectangles and polygons pass a null pis, so can_handle_hl_color must accept one.
    const bool hl = vdev->vec_procs->can_handle_hl_color(vdev, pis, pdcolor);
    const qm_imager_state *pis_for = hl ? pis : nullptr;
    qx_hld_saved_color temp;
    qx_hld_save_color(pis_for, pdcolor, &temp);
    if (qx_hld_saved_color_equal(&temp, sc))
        return 0;
    const int code = setcolor(vdev, pis_for, pdcolor);
    if (code < 0)
        return code;
    *sc = temp;
    return 0;
}

}  // namespace

int qdev_vector_update_fill_color(qx_device_vector *vdev, const qm_imager_state *pis,
                                  const qx_device_color *pdcolor)
{
    return update_color(vdev, pis, pdcolor, &vdev->saved_fill_color, vdev->vec_procs->setfillcolor);
}

namespace {
int update_stroke_color(qx_device_vector *vdev, const qm_imager_state *pis,
                        const qx_device_color *pdcolor)
{
    return update_color(vdev, pis, pdcolor, &vdev->saved_stroke_color,
                        vdev->vec_procs->setstrokecolor);
}
}  // namespace

// Writes a clip path only when its id differs from the last one written. The contents are not
// compared, so two equal paths with different ids are both written. A null pcpath means clipping
// to the page.
int qdev_vector_update_clip_path(qx_device_vector *vdev, const qx_clip_path *pcpath)
{
    if (pcpath != nullptr) {
        if (pcpath->id != vdev->clip_path_id) {
            const int code = qdev_vector_write_clip_path(vdev, pcpath);
            if (code < 0)
                return code;
            vdev->clip_path_id = pcpath->id;
        }
    } else if (vdev->clip_path_id != vdev->no_clip_path_id) {
        const int code = qdev_vector_write_clip_path(vdev, nullptr);
        if (code < 0)
            return code;
        // Returning to the id set by the reset makes repeated null requests free of output.
        vdev->clip_path_id = vdev->no_clip_path_id;
    }
    return 0;
}

// Brings flatness, fill colour and logical operation up to date before a fill. Unlike in the
// stroke version, pis and params must both be given. The clip path is left to the caller.
int qdev_vector_prepare_fill(qx_device_vector *vdev, const qm_imager_state *pis,
                             const qx_fill_params *params, const qx_device_color *pdcolor)
{
    if (params->flatness != vdev->state.flatness) {
        const int code = vdev->vec_procs->setflat(vdev, params->flatness);
        if (code < 0)
            return code;
        vdev->state.flatness = params->flatness;
    }
    int code = qdev_vector_update_fill_color(vdev, pis, pdcolor);
    if (code < 0)
        return code;
    return qdev_vector_update_log_op(vdev, pis->logical_op);
}

// Brings the stroke state up to date, with each argument optional: a null pis skips the line
// parameters and logical operation, a null params the flatness, a null pdcolor the colour. The
// scale, from qdev_vector_stroke_scaling, turns widths and dash lengths from user units into
// device units.
int qdev_vector_prepare_stroke(qx_device_vector *vdev, const qm_imager_state *pis,
                               const qx_stroke_params *params, const qx_device_color *pdcolor,
                               double scale)
{
    int code;
    if (pis != nullptr) {
        const qx_line_params &lp = pis->line_params;
        const uint count = lp.dash.pattern_size;
        const double dash_offset = lp.dash.offset * scale;
        const double half_width = lp.half_width * scale;
        // Must come before the copy below, because both the local pattern and the saved one have
        // room for qx_vector_max_dash elements.
        if (count > (uint)qx_vector_max_dash)
            qm_return_error(qm_error_limitcheck);
        float pattern[qx_vector_max_dash];
        for (uint i = 0; i < count; ++i)
            pattern[i] = (float)(lp.dash.pattern[i] * scale);
        // The saved state is in float, so the new value is narrowed before comparing. A double 0.1
        // never equals its float copy, and without the cast such an offset would be written again
        // for every stroke.
        bool dash_changed = count != vdev->state.dash_count ||
                            (float)dash_offset != vdev->state.dash_offset;
        // Compares scaled lengths, so a change of the matrix alone can cause the dash pattern to
        // be written again. The loop is skipped when the count or offset already differs, which
        // also keeps it from reading beyond the saved count.
        for (uint i = 0; !dash_changed && i < count; ++i)
            dash_changed = pattern[i] != vdev->dash_pattern[i];
        if (dash_changed) {
            code = vdev->vec_procs->setdash(vdev, pattern, count, dash_offset);
            if (code < 0)
                return code;
            std::memcpy(vdev->dash_pattern, pattern, count * sizeof(float));
            vdev->state.dash_count = count;
            vdev->state.dash_offset = (float)dash_offset;
        }
        if ((float)half_width != vdev->state.half_width) {
            // The state keeps half the width, but setlinewidth takes the full one: half_width 0.5
            // at scale 2 is saved as 1 and sent as 2.
            code = vdev->vec_procs->setlinewidth(vdev, half_width * 2);
            if (code < 0)
                return code;
            vdev->state.half_width = (float)half_width;
        }
        if (lp.miter_limit != vdev->state.miter_limit) {
            code = vdev->vec_procs->setmiterlimit(vdev, lp.miter_limit);
            if (code < 0)
                return code;
            vdev->state.miter_limit = lp.miter_limit;
        }
        if (lp.start_cap != vdev->state.start_cap) {
            code = vdev->vec_procs->setlinecap(vdev, lp.start_cap);
            if (code < 0)
                return code;
            vdev->state.start_cap = lp.start_cap;
        }
        if (lp.join != vdev->state.join) {
            code = vdev->vec_procs->setlinejoin(vdev, lp.join);
            if (code < 0)
                return code;
            vdev->state.join = lp.join;
        }
        code = qdev_vector_update_log_op(vdev, pis->logical_op);
        if (code < 0)
            return code;
    }
    if (params != nullptr && params->flatness != vdev->state.flatness) {
        code = vdev->vec_procs->setflat(vdev, params->flatness);
        if (code < 0)
            return code;
        vdev->state.flatness = params->flatness;
    }
    if (pdcolor != nullptr) {
        code = update_stroke_color(vdev, pis, pdcolor);
        if (code < 0)
            return code;
    }
    return 0;
}

// Decides whether a stroke under the current matrix can be drawn with a plain scaled line width. A
// result of 0 means yes, with the factor in pscale; 1 means the pen is distorted and pmat must
// also be applied. pmat is left untouched when the result is 0.
int qdev_vector_stroke_scaling(const qx_device_vector *vdev, const qm_imager_state *pis,
                               double *pscale, qm_matrix *pmat)
{
    const qm_matrix &m = pis->ctm;
    bool set_ctm = true;
    double scale = 1;
    // No rotation: a round pen stays round if both axes scale alike, mirrored or not. Factors 2
    // and -2 give scale 2 and result 0; 2 and 3 need a matrix.
    if (m.xy == 0 && m.yx == 0) {
        scale = std::fabs(m.xx);
        set_ctm = std::fabs(m.yy) != scale;
    } else if (m.xx == 0 && m.yy == 0) {
        // A quarter turn exchanges the axes, so the off-diagonal elements are compared instead.
        scale = std::fabs(m.xy);
        set_ctm = std::fabs(m.yx) != scale;
    } else if ((m.xx == m.yy && m.xy == -m.yx) || (m.xx == -m.yy && m.xy == m.yx)) {
        // Any other rotation, with or without a mirror, still scales uniformly when the two rows
        // are perpendicular and of equal length. With xx = yy = 3, xy = 4 and yx = -4 the scale is
        // hypot(3, 4) = 5.
        scale = std::hypot(m.xx, m.xy);
        set_ctm = false;
    }
    if (set_ctm) {
        const double mxx = m.xx / vdev->scale.x, mxy = m.xy / vdev->scale.y;
        const double myx = m.yx / vdev->scale.x, myy = m.yy / vdev->scale.y;
        // Splits the matrix into an average factor and a remainder near unit size. Factors 2 and 3
        // on a device of scale 1 give (2 + 3) / 2 = 2.5 and a remainder of 0.8 and 1.2. The
        // divisor cannot be 0 here, because an all-zero matrix is caught by the first case with
        // set_ctm false.
        scale = (std::fabs(mxx) + std::fabs(mxy) + std::fabs(myx) + std::fabs(myy)) / 2;
        pmat->xx = (float)(mxx / scale);
        pmat->xy = (float)(mxy / scale);
        pmat->yx = (float)(myx / scale);
        pmat->yy = (float)(myy / scale);
        pmat->tx = pmat->ty = 0;
    }
    *pscale = scale;
    return set_ctm ? 1 : 0;
}

// ---------------------------------------------------------------- paths

void qdev_vector_dopath_init(qdev_vector_dopath_state_t *state, qx_device_vector *vdev,
                             qx_path_type_t type, const qm_matrix *pmat)
{
    // Besides the target and path type, the state carries the current point between segments,
    // because the vec_procs receive the previous point along with the new one.
    state->vdev = vdev;
    state->type = type;
    state->first = true;
    if (pmat != nullptr)
        qm_matrix_scale(pmat, 1.0 / vdev->scale.x, 1.0 / vdev->scale.y, &state->scale_mat);
    else
        qm_make_scaling(vdev->scale.x, vdev->scale.y, &state->scale_mat);
    state->start = state->prev = {0, 0};
}

// Writes one path element after taking its points from fixed device coordinates to output
// coordinates. lineto and moveto read one point of vs, curveto three, closepath none. A matrix
// that cannot be inverted makes the transformation fail, and the error is returned before anything
// is written.
int qdev_vector_dopath_segment(qdev_vector_dopath_state_t *state, int pe_op,
                               const qm_fixed_point vs[3])
{
    qx_device_vector *vdev = state->vdev;
    const qm_matrix *pmat = &state->scale_mat;
    qm_point vp[3];
    int code;
    switch (pe_op) {
    case qs_pe_moveto:
        code = qm_point_transform_inverse(fixed2float(vs[0].x), fixed2float(vs[0].y), pmat, &vp[0]);
        if (code < 0)
            return code;
        if (state->first) {
            state->start = vp[0];
            state->first = false;
        }
        code = vdev->vec_procs->moveto(vdev, 0, 0, vp[0].x, vp[0].y, state->type);
        state->prev = vp[0];
        break;
    case qs_pe_lineto:
        code = qm_point_transform_inverse(fixed2float(vs[0].x), fixed2float(vs[0].y), pmat, &vp[0]);
        if (code < 0)
            return code;
        code = vdev->vec_procs->lineto(vdev, state->prev.x, state->prev.y, vp[0].x, vp[0].y,
                                       state->type);
        state->prev = vp[0];
        break;
    case qs_pe_curveto:
        // All three points are transformed before curveto is called, so a failure leaves no
        // partial curve.
        for (int i = 0; i < 3; ++i) {
            code = qm_point_transform_inverse(fixed2float(vs[i].x), fixed2float(vs[i].y), pmat,
                                              &vp[i]);
            if (code < 0)
                return code;
        }
        code = vdev->vec_procs->curveto(vdev, state->prev.x, state->prev.y, vp[0].x, vp[0].y,
                                        vp[1].x, vp[1].y, vp[2].x, vp[2].y, state->type);
        state->prev = vp[2];
        break;
    case qs_pe_closepath:
        code = vdev->vec_procs->closepath(vdev, state->prev.x, state->prev.y, state->start.x,
                                          state->start.y, state->type);
        state->prev = state->start;
        break;
    default:
        qm_return_error(qm_error_unknownerror);
    }
    return code;
}

// Writes a whole path between beginpath and endpath, or as one dorect when it is a rectangle. On
// the way it drops movetos that would add nothing to a fill, and with the optimize flag joins
// successive horizontal or vertical lines into one.
int qdev_vector_dopath(qx_device_vector *vdev, const qx_path *ppath, qx_path_type_t type,
                       const qm_matrix *pmat)
{
    qdev_vector_dopath_state_t state;
    qdev_vector_dopath_init(&state, vdev, type, pmat);
    qm_fixed_rect rbox;
    const int rect_kind = qx_path_is_rectangular(ppath, &rbox);
    // A stroked rectangle qualifies only when closed, since dorect draws all four sides. The
    // matrix must be the identity because rbox is handed over in raw device coordinates; a device
    // with another scale therefore uses the general path.
    if (rect_kind != prt_none && (!(type & qx_path_type_stroke) || rect_kind == prt_closed) &&
        (pmat == nullptr || (pmat->xy == 0 && pmat->yx == 0) || (pmat->xx == 0 && pmat->yy == 0)) &&
        matrix_is_identity(state.scale_mat)) {
        const int code =
            vdev->vec_procs->dorect(vdev, rbox.p.x, rbox.p.y, rbox.q.x, rbox.q.y, type);
        // A negative result is taken as a refusal and not as an error, so a dorect that fails must
        // not have left part of a path behind.
        if (code >= 0)
            return code;
        // Otherwise write the general path.
    }
    int code = vdev->vec_procs->beginpath(vdev, type);
    if (code < 0)
        return code;
    qm_path_enum cenum;
    code = qx_path_enum_init(&cenum, ppath);
    if (code < 0)
        return code;
    const bool optimize = (type & qx_path_type_optimize) != 0;
    // In a path that is filled but not stroked, a moveto without a following line or curve paints
    // nothing, so it is held back until one comes. When the path is also stroked, movetos go out
    // at once.
    const bool defer_moveto = (type & qx_path_type_fill) && !(type & qx_path_type_stroke);
    bool pending_moveto = false, pending_line = false;
    qm_fixed_point move_pt{0, 0}, line_start{0, 0}, line_end{0, 0};
    // Writes the held line, preceded by its held moveto. With no line waiting it leaves a held
    // moveto alone, so the next moveto replaces it, and one at the end of the path is dropped.
    auto flush_pending = [&]() -> int {
        int c = 0;
        if (pending_line) {
            if (pending_moveto) {
                c = qdev_vector_dopath_segment(&state, qs_pe_moveto, &move_pt);
                pending_moveto = false;
                if (c < 0)
                    return c;
            }
            c = qdev_vector_dopath_segment(&state, qs_pe_lineto, &line_end);
            // The end of the written line becomes the start of the next one, against which further
            // joining is judged.
            line_start = line_end;
            pending_line = false;
        }
        return c;
    };
    qm_fixed_point vs[3];
    int pe_op = qx_path_enum_next(&cenum, vs);
    for (;;) {
        // A negative value from the enumerator is an error and ends the path without endpath.
        if (pe_op < 0)
            return pe_op;
        int next_op = -1;  // -1: take the next element from the enumerator
        switch (pe_op) {
        case qs_pe_done: {
            code = flush_pending();
            // The last joined line is still held at this point and would be lost without the
            // flush.
            if (code < 0)
                return code;
            code = vdev->vec_procs->endpath(vdev, type);
            // endpath may return a positive code, but callers of this routine get 0 for success.
            return code > 0 ? 0 : code;
        }
        case qs_pe_moveto:
            code = flush_pending();
            if (code < 0)
                return code;
            line_start = vs[0];
            if (defer_moveto) {
                move_pt = vs[0];
                pending_moveto = true;
            } else {
                pending_moveto = false;
                code = qdev_vector_dopath_segment(&state, qs_pe_moveto, vs);
            }
            break;
        case qs_pe_lineto:
            if (optimize) {
                if (pending_line) {
                    const fixed x = vs[0].x, y = vs[0].y;
                    // A vertical line is extended only while it runs on in the same direction,
                    // that is, while the held end lies between the start and the new point. From y
                    // 0 with a held end of 5, a new y of 9 gives one line to 9; a new y of 3 turns
                    // back, so the line to 5 is written first.
                    if (x == line_end.x && x == line_start.x &&
                        ((line_end.y >= std::min(line_start.y, y) &&
                          line_end.y <= std::max(line_start.y, y)))) {
                        line_end.y = y;
                        break;
                    }
                    // The same rule for horizontal lines. Slanted lines are not joined, so they
                    // are written point by point.
                    if (y == line_end.y && y == line_start.y &&
                        ((line_end.x >= std::min(line_start.x, x) &&
                          line_end.x <= std::max(line_start.x, x)))) {
                        line_end.x = x;
                        break;
                    }
                    code = flush_pending();
                    if (code < 0)
                        return code;
                }
                // The line is held and not written, since the next one may extend it.
                line_end = vs[0];
                pending_line = true;
                break;
            }
            if (pending_moveto) {
                code = qdev_vector_dopath_segment(&state, qs_pe_moveto, &move_pt);
                pending_moveto = false;
                if (code < 0)
                    return code;
            }
            code = qdev_vector_dopath_segment(&state, qs_pe_lineto, vs);
            line_start = vs[0];
            break;
        case qs_pe_curveto:
            code = flush_pending();
            if (code < 0)
                return code;
            // flush_pending writes a held moveto only together with a line, so a curve directly
            // after a moveto has to write it here.
            if (pending_moveto) {
                code = qdev_vector_dopath_segment(&state, qs_pe_moveto, &move_pt);
                pending_moveto = false;
                if (code < 0)
                    return code;
            }
            code = qdev_vector_dopath_segment(&state, qs_pe_curveto, vs);
            line_start = vs[2];
            break;
        case qs_pe_closepath:
            code = flush_pending();
            if (code < 0)
                return code;
            if (pending_moveto) {
                // A lone moveto: drop it and its closepath.
                pending_moveto = false;
                break;
            }
            if (type & (qx_path_type_stroke | qx_path_type_always_close)) {
                code = qdev_vector_dopath_segment(&state, qs_pe_closepath, vs);
                break;
            }
            // Neither stroke nor always-close was asked for, so a close matters only if more of
            // the path follows. Looking ahead is the way to find out, and the element fetched is
            // kept in next_op for the next round.
            next_op = qx_path_enum_next(&cenum, vs);
            if (next_op <= 0)
                break;  // the path ends (or fails) here: the close is implied
            // vs now holds the points of the element fetched ahead. closepath does not read them,
            // and they must stay in place for the next round.
            code = qdev_vector_dopath_segment(&state, qs_pe_closepath, vs);
            break;
        default:
            break;
        }
        if (code < 0)
            return code;
        pe_op = next_op >= 0 ? next_op : qx_path_enum_next(&cenum, vs);
    }
}

// Writes points as one subpath directly through moveto and lineto. With qx_path_type_none the
// caller issues beginpath and endpath, which lets several polygons share one path. A count of 0
// writes no points but still brackets an empty path for other types.
int qdev_vector_write_polygon(qx_device_vector *vdev, const qm_fixed_point *points, uint count,
                              bool close, qx_path_type_t type)
{
    int code = 0;
    if (type != qx_path_type_none && (code = vdev->vec_procs->beginpath(vdev, type)) < 0)
        return code;
    if (count > 0) {
        const double sx = vdev->scale.x, sy = vdev->scale.y;
        const double x_start = fixed2float(points[0].x) / sx;
        const double y_start = fixed2float(points[0].y) / sy;
        double x_prev = x_start, y_prev = y_start;
        code = vdev->vec_procs->moveto(vdev, 0, 0, x_start, y_start, type);
        // An error from moveto or lineto ends the loop, and the closepath and endpath below are
        // then skipped too.
        for (uint i = 1; i < count && code >= 0; ++i) {
            const double x = fixed2float(points[i].x) / sx, y = fixed2float(points[i].y) / sy;
            code = vdev->vec_procs->lineto(vdev, x_prev, y_prev, x, y, type);
            x_prev = x, y_prev = y;
        }
        if (code >= 0 && close)
            code = vdev->vec_procs->closepath(vdev, x_prev, y_prev, x_start, y_start, type);
    }
    if (code >= 0 && type != qx_path_type_none)
        code = vdev->vec_procs->endpath(vdev, type);
    return code;
}

// Writes one rectangle as a subpath of a path the caller has begun. Direction 0 goes along x
// first, (x0,y0), (x1,y0), (x1,y1), (x0,y1); any other value goes along y first, which reverses
// the winding.
int qdev_vector_write_rectangle(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1,
                                bool close, int direction)
{
    qm_fixed_point points[4];
    points[0] = {x0, y0};
    points[1] = direction == 0 ? qm_fixed_point{x1, y0} : qm_fixed_point{x0, y1};
    points[2] = {x1, y1};
    points[3] = direction == 0 ? qm_fixed_point{x0, y1} : qm_fixed_point{x1, y0};
    return qdev_vector_write_polygon(vdev, points, 4, close, qx_path_type_none);
}

// The plain implementation of dorect, built from the path procedures. The outline is closed
// explicitly for a stroke, where the last side and its corner show, while a fill closes it
// implicitly.
int qdev_vector_dorect(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1,
                       qx_path_type_t type)
{
    int code = vdev->vec_procs->beginpath(vdev, type);
    if (code < 0)
        return code;
    code = qdev_vector_write_rectangle(vdev, x0, y0, x1, y1, (type & qx_path_type_stroke) != 0, 0);
    if (code < 0)
        return code;
    return vdev->vec_procs->endpath(vdev, type);
}

// Writes a clip in one of three forms: the whole page for null, the path itself where it is valid,
// or otherwise the rectangles of its list. It leaves clip_path_id alone;
// qdev_vector_update_clip_path records the id after success.
int qdev_vector_write_clip_path(qx_device_vector *vdev, const qx_clip_path *pcpath)
{
    const clip_rect *prect;
    clip_rect page_rect;
    if (pcpath == nullptr) {
        page_rect.xmin = page_rect.ymin = 0;
        page_rect.xmax = vdev->width;
        page_rect.ymax = vdev->height;
        page_rect.next = nullptr;
        prect = &page_rect;
    } else if (pcpath->path_valid) {
        return vdev->vec_procs->dopath(
            vdev, &pcpath->path,
            qx_path_type_clip | (pcpath->rule == qx_rule_even_odd ? qx_path_type_even_odd : 0),
            nullptr);
    } else {
        const clip_list *list = qx_cpath_list(pcpath);
        // A list without linked rectangles keeps its one rectangle in single.
        prect = list->head != nullptr ? list->head : &list->single;
    }
    int code = vdev->vec_procs->beginpath(vdev, qx_path_type_clip);
    // The rectangles become subpaths of one clip path, so their union is what remains visible.
    // Empty ones are skipped, and if none is left the path has no subpaths.
    for (; code >= 0 && prect != nullptr; prect = prect->next)
        if (prect->xmax > prect->xmin && prect->ymax > prect->ymin)
            code = qdev_vector_write_rectangle(vdev, int2fixed(prect->xmin), int2fixed(prect->ymin),
                                               int2fixed(prect->xmax), int2fixed(prect->ymax),
                                               false, 0);
    if (code >= 0)
        code = vdev->vec_procs->endpath(vdev, qx_path_type_clip);
    return code;
}

// For formats without a flatness setting. Returning 0 lets the caller record the value as if
// written, so it is not offered again until it changes.
int qdev_vector_setflat(qx_device_vector *, double) { return 0; }

int qdev_vector_setlogop(qx_device_vector *, qm_logical_op_t, qm_logical_op_t) { return 0; }

bool qdev_vector_can_handle_hl_color(qx_device_vector *, const qm_imager_state *,
                                     const qx_device_color *)
{
    // With this answer update_color keeps the imager state from setfillcolor and setstrokecolor,
    // and they see the device colour alone.
    return false;
}

namespace {

// Whether a drawing inside box (limited to the page, where all marks fall)
// would leave the bounding-box device's box as it is: then it need not be
// measured, which for a stroke that may leave the page means stroking it.
bool box_already_holds(const qx_device_vector *vdev, qm_fixed_rect box)
{
    // Must not be null: both callers return earlier when there is no bounding-box device.
    const qx_device_bbox *bbox = vdev->bbox_device;
    box.p.x = std::max<fixed>(box.p.x, 0);
    box.p.y = std::max<fixed>(box.p.y, 0);
    box.q.x = std::min(box.q.x, int2fixed(vdev->width));
    box.q.y = std::min(box.q.y, int2fixed(vdev->height));
    // Limiting a box that lies off the page turns it inside out, and it then counts as held
    // because it marks nothing. On a page 612 wide, a box from 700 to 800 ends at 612, left of its
    // start.
    return box.p.x > box.q.x || box.p.y > box.q.y ||
           bbox->box_procs.in_rect(bbox->box_proc_data, &box);
}

}  // namespace

// Lets the bounding-box device see a fill. Measuring is skipped when a cheap outer box already
// lies within the one collected; if that box cannot be found, the fill is measured in full.
int qdev_vector_bbox_fill(qx_device_vector *vdev, const qm_imager_state *pis, qx_path *ppath,
                          const qx_fill_params *params, const qx_device_color *pdcolor,
                          const qx_clip_path *pcpath)
{
    qx_device_bbox *bbox = vdev->bbox_device;
    if (bbox == nullptr)
        return 0;
    const qx_device_gfx_procs *gfx = qx_device_gfx(bbox, pis);
    qm_fixed_rect box;
    if (gfx != nullptr && ppath != nullptr && gfx->path_bbox(ppath, &box) >= 0) {
        // Fill adjustment widens the marked area on each side, so the test box has to grow by the
        // same amount or marks at its edge would be missed.
        box.p.x -= params->adjust.x, box.p.y -= params->adjust.y;
        box.q.x += params->adjust.x, box.q.y += params->adjust.y;
        if (box_already_holds(vdev, box))
            return 0;
    }
    return bbox->procs.fill_path(bbox, pis, ppath, params, pdcolor, pcpath);
}

int qdev_vector_bbox_stroke(qx_device_vector *vdev, const qm_imager_state *pis, qx_path *ppath,
                            const qx_stroke_params *params, const qx_device_color *pdcolor,
                            const qx_clip_path *pcpath)
{
    qx_device_bbox *bbox = vdev->bbox_device;
    if (bbox == nullptr)
        return 0;
    const qx_device_gfx_procs *gfx = qx_device_gfx(bbox, pis);
    qm_fixed_rect box;
    qm_fixed_point expansion;
    // The expansion is how far the stroke may reach beyond the path on either side. If it cannot
    // be determined, the path's own box would be too small to trust, and the stroke is passed on
    // for measuring.
    if (gfx != nullptr && gfx->stroke_path_expansion(pis, ppath, &expansion) >= 0 &&
        gfx->path_bbox(ppath, &box) >= 0) {
        box.p.x -= expansion.x, box.p.y -= expansion.y;
        box.q.x += expansion.x, box.q.y += expansion.y;
        if (box_already_holds(vdev, box))
            return 0;
    }
    return bbox->procs.stroke_path(bbox, pis, ppath, params, pdcolor, pcpath);
}

// ---------------------------------------------------------------- images

int qdev_vector_begin_image(qx_device_vector *vdev, const qm_imager_state *pis,
                            const qm_image_common_t *pic, qm_image_format_t format,
                            const qm_int_rect *prect, const qx_device_color *pdcolor,
                            const qx_clip_path *pcpath, qm_memory_t *mem,
                            const qx_image_enum_procs_t *pprocs, qdev_vector_image_enum_t *pie)
{
    // The cast requires that the caller has already limited pic to this image type.
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    const int num_components = pim->ImageMask ? 1 : qm_color_space_num_components(pim->ColorSpace);
    // A mask has one bit per pixel whatever BitsPerComponent says, and it has no colour space to
    // ask.
    const int bits_per_pixel = pim->ImageMask ? 1 : num_components * pim->BitsPerComponent;
    int code = qx_image_enum_common_init(pie, pim, pprocs, vdev, num_components, format);
    if (code < 0)
        return code;
    // The count is per plane: three 8-bit components give 24 bits in one plane, or 8 in each of
    // three planes.
    pie->bits_per_pixel = bits_per_pixel / pie->num_planes;
    pie->memory = mem;
    // Cleared before the first failure exit, because qdev_vector_end_image tells from these two
    // pointers which nested enumerators it has to end.
    pie->default_info = nullptr;
    pie->bbox_info = nullptr;
    // The colour is needed for a mask, which is painted with it, and for a combining image when
    // the two halves of the low byte of the operation differ. 0xcc has equal halves and skips the
    // colour; 0xf0 does not.
    if ((code = qdev_vector_update_log_op(vdev, pis->logical_op)) < 0 ||
        (code = qdev_vector_update_clip_path(vdev, pcpath)) < 0 ||
        ((pim->ImageMask ||
          (pim->CombineWithColor && (pis->logical_op & 0x0f) != ((pis->logical_op >> 4) & 0x0f))) &&
         (code = qdev_vector_update_fill_color(vdev, pis, pdcolor)) < 0))
        return code;
    if (vdev->bbox_device != nullptr) {
        qx_device *bbox = vdev->bbox_device;
        code = bbox->procs.begin_image(bbox, pis, pic, format, prect, pdcolor, pcpath, mem,
                                       &pie->bbox_info);
        if (code < 0)
            return code;
    }
    // A sub-rectangle replaces the image's size, so rows and padding are later counted against the
    // part that is sent.
    if (prect != nullptr) {
        pie->width = prect->q.x - prect->p.x;
        pie->height = prect->q.y - prect->p.y;
    } else {
        pie->width = pim->Width;
        pie->height = pim->Height;
    }
    pie->bits_per_row = (uint)pie->width * pie->bits_per_pixel;
    pie->y = 0;
    return 0;
}

// Ends an image and frees pie, which must not be used afterwards. Rows that never arrived can be
// filled with pad_color, so that the data written has its announced height. The result is 1 when
// such filling took place without error and 0 for other successful ends.
int qdev_vector_end_image(qx_device_vector *vdev, qdev_vector_image_enum_t *pie, bool draw_last,
                          qx_color_index pad_color)
{
    int code;
    if (pie->default_info != nullptr) {
        code = qx_default_end_image(vdev, pie->default_info, draw_last);
        if (code >= 0)
            code = 0;
    } else {
        code = 0;
        if (pie->y < pie->height && pad_color != qx_no_color_index) {
            // Rounds up to whole bytes: 10 bits need (10 + 7) >> 3 = 2 bytes.
            const uint bytes_per_row = (pie->bits_per_row + 7) >> 3;
            byte *row = static_cast<byte *>(
                qm_alloc_bytes(pie->memory, bytes_per_row, "qdev_vector_end_image(fill)"));
            if (row == nullptr)
                qm_return_error(qm_error_VMerror);
            std::memset(row, (byte)pad_color, bytes_per_row);
            qx_image_plane_t planes[QX_IMAGE_MAX_PLANES];
            // The planes share the one row, which is possible because every byte in it has the
            // same value, the low byte of pad_color.
            for (int i = 0; i < pie->num_planes; ++i)
                planes[i] = {row, 0, bytes_per_row};
            while (pie->y < pie->height && code >= 0) {
                int used = 0;
                // Feeds padding through the same procedure as real data, one row at a time; it has
                // to advance pie->y for the loop to end normally.
                code = pie->procs->plane_data(pie, planes, 1, &used);
                // A call that takes no row and reports no error would otherwise repeat for ever.
                if (used == 0 && code == 0)
                    break;
            }
            qm_free_object(pie->memory, row, "qdev_vector_end_image(fill)");
            if (code >= 0)
                code = 1;
        }
    }
    if (pie->bbox_info != nullptr) {
        const int bcode = qx_image_end(pie->bbox_info, draw_last);
        // An error from the bounding-box image replaces the result of the main one, even a
        // successful 1.
        if (bcode < 0)
            code = bcode;
    }
    qm_free_object(pie->memory, pie, "qdev_vector_end_image");
    return code;
}

// ---------------------------------------------------------------- device procedures

int qdev_vector_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    // The page's initial erase is not written.
    if (!vdev->in_page && color == vdev->white)
        return 0;
    // The rest of the routine works with a device colour, so the plain index is wrapped in one. No
    // imager state exists here, hence the null passed for it.
    qx_device_color dcolor;
    set_nonclient_dev_color(&dcolor, color);
    // A rectangle arrives without a clip path, so a clip left by an earlier path has to be lifted
    // or it would cut this fill.
    int code = qdev_vector_update_clip_path(vdev, nullptr);
    if (code < 0)
        return code;
    code = qdev_vector_update_fill_color(vdev, nullptr, &dcolor);
    if (code < 0)
        return code;
    // The operation is set explicitly because one left by an earlier drawing would otherwise apply
    // to this fill.
    code = qdev_vector_update_log_op(vdev, 0xf0);
    if (code < 0)
        return code;
    if (vdev->bbox_device != nullptr) {
        code = vdev->bbox_device->procs.fill_rectangle(vdev->bbox_device, x, y, w, h, color);
        if (code < 0)
            return code;
    }
    return vdev->vec_procs->dorect(vdev, int2fixed(x), int2fixed(y), int2fixed(x + w),
                                   int2fixed(y + h), qx_path_type_fill);
}

// The order in the condition matters: state first, then the bounding box, then the path. A failure
// at any step passes the whole fill to the default routine. State already written stays correctly
// recorded, so what that routine draws through this device starts from true values.
int qdev_vector_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                          const qx_fill_params *params, const qx_device_color *pdcolor,
                          const qx_clip_path *pcpath)
{
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    int code;
    if ((code = qdev_vector_update_clip_path(vdev, pcpath)) < 0 ||
        (code = qdev_vector_prepare_fill(vdev, pis, params, pdcolor)) < 0 ||
        (code = qdev_vector_bbox_fill(vdev, pis, ppath, params, pdcolor, pcpath)) < 0 ||
        (code = vdev->vec_procs->dopath(vdev, ppath,
                                        qx_path_type_fill |
                                            (params->rule > 0 ? qx_path_type_even_odd : 0) |
                                            vdev->fill_options,
                                        nullptr)) < 0)
        return qx_default_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
    return code;
}

// A distorted pen counts as a reason to fall back, since the path is written without a matrix. The
// scaling must be known before qdev_vector_prepare_stroke, which uses it for width and dashes.
int qdev_vector_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                            const qx_stroke_params *params, const qx_device_color *pdcolor,
                            const qx_clip_path *pcpath)
{
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    double scale;
    qm_matrix mat;
    int code;
    if ((code = qdev_vector_update_clip_path(vdev, pcpath)) < 0 ||
        qdev_vector_stroke_scaling(vdev, pis, &scale, &mat) != 0 ||
        (code = qdev_vector_prepare_stroke(vdev, pis, params, pdcolor, scale)) < 0 ||
        (code = qdev_vector_bbox_stroke(vdev, pis, ppath, params, pdcolor, pcpath)) < 0 ||
        (code = vdev->vec_procs->dopath(vdev, ppath, qx_path_type_stroke | vdev->stroke_options,
                                        nullptr)) < 0)
        return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    return code;
}

namespace {

// The colour and logical operation of a trapezoid, parallelogram or triangle.
int prepare_polygon_fill(qx_device_vector *vdev, const qx_device_color *pdcolor,
                         qm_logical_op_t lop)
{
    // The null imager state limits these shapes to their device colour.
    int code = qdev_vector_update_fill_color(vdev, nullptr, pdcolor);
    if (code < 0)
        return code;
    return qdev_vector_update_log_op(vdev, lop);
}

}  // namespace

// Computes where both edges meet the bottom and top lines and writes the resulting four-sided
// polygon. A colour or operation that cannot be set leads to the default routine; later errors are
// returned as they are.
int qdev_vector_fill_trapezoid(qx_device *dev, const qm_fixed_edge *left,
                               const qm_fixed_edge *right, fixed ybot, fixed ytop, bool swap_axes,
                               const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    auto x_at = [](const qm_fixed_edge *e, fixed y) {
        const fixed dy = e->end.y - e->start.y;
        // The ends of an edge are returned exactly, without a rounded division, so shapes that
        // share a corner meet there. The test of dy also prevents a division by zero for a flat
        // edge.
        if (y == e->start.y || dy == 0)
            return e->start.x;
        if (y == e->end.y)
            return e->end.x;
        // For an edge from (0,0) to (10,20), y = 5 gives 0 + 10 * 5 / 20 = 2.5.
        return e->start.x + fixed_mult_quo(e->end.x - e->start.x, y - e->start.y, dy);
    };
    const fixed xlbot = x_at(left, ybot), xrbot = x_at(right, ybot);
    const fixed xltop = x_at(left, ytop), xrtop = x_at(right, ytop);
    int code = prepare_polygon_fill(vdev, pdcolor, lop);
    if (code < 0)
        return qx_default_fill_trapezoid(dev, left, right, ybot, ytop, swap_axes, pdcolor, lop);
    if ((code = qdev_vector_update_clip_path(vdev, nullptr)) < 0)
        return code;
    if (vdev->bbox_device != nullptr &&
        (code = vdev->bbox_device->procs.fill_trapezoid(vdev->bbox_device, left, right, ybot, ytop,
                                                        swap_axes, pdcolor, lop)) < 0)
        return code;
    qm_fixed_point points[4];
    // With swap_axes the edges are given with x and y exchanged, so the coordinates are put back
    // in each point. The points run round the outline, bottom then top, because another order
    // would make the sides cross.
    if (swap_axes) {
        points[0] = {ybot, xlbot};
        points[1] = {ybot, xrbot};
        points[2] = {ytop, xrtop};
        points[3] = {ytop, xltop};
    } else {
        points[0] = {xlbot, ybot};
        points[1] = {xrbot, ybot};
        points[2] = {xrtop, ytop};
        points[3] = {xltop, ytop};
    }
    return qdev_vector_write_polygon(vdev, points, 4, true, qx_path_type_fill);
}

// The corner p and the two side vectors a and b give the outline. The state handling and the
// fallback match those of the trapezoid.
int qdev_vector_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                                   fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    int code = prepare_polygon_fill(vdev, pdcolor, lop);
    if (code < 0)
        return qx_default_fill_parallelogram(dev, px, py, ax, ay, bx, by, pdcolor, lop);
    if ((code = qdev_vector_update_clip_path(vdev, nullptr)) < 0)
        return code;
    if (vdev->bbox_device != nullptr &&
        (code = vdev->bbox_device->procs.fill_parallelogram(vdev->bbox_device, px, py, ax, ay, bx,
                                                            by, pdcolor, lop)) < 0)
        return code;
    // a and b are offsets from p, not points: p (1,1), a (4,0) and b (1,2) give (1,1), (5,1),
    // (6,3), (2,3).
    const qm_fixed_point points[4] = {
        {px, py}, {px + ax, py + ay}, {px + ax + bx, py + ay + by}, {px + bx, py + by}};
    return qdev_vector_write_polygon(vdev, points, 4, true, qx_path_type_fill);
}

int qdev_vector_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                              fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    int code = prepare_polygon_fill(vdev, pdcolor, lop);
    if (code < 0)
        return qx_default_fill_triangle(dev, px, py, ax, ay, bx, by, pdcolor, lop);
    if ((code = qdev_vector_update_clip_path(vdev, nullptr)) < 0)
        return code;
    if (vdev->bbox_device != nullptr &&
        (code = vdev->bbox_device->procs.fill_triangle(vdev->bbox_device, px, py, ax, ay, bx, by,
                                                       pdcolor, lop)) < 0)
        return code;
    // The third corner is p + b, so both offsets start at p.
    const qm_fixed_point points[3] = {{px, py}, {px + ax, py + ay}, {px + bx, py + by}};
    return qdev_vector_write_polygon(vdev, points, 3, true, qx_path_type_fill);
}

// ---------------------------------------------------------------- parameters

int qdev_vector_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    int code = qx_default_get_params(dev, plist);
    if (code < 0)
        return code;
    qm_param_string ofns;
    ofns.data = reinterpret_cast<const uint8_t *>(vdev->fname);
    ofns.size = (unsigned)std::strlen(vdev->fname);
    // fname can be overwritten by a later qdev_vector_put_params, so the string is not offered as
    // a lasting one.
    ofns.persistent = false;
    return param_write_string(plist, "OutputFile", &ofns);
}

// Handles OutputFile around the default parameters. The new name is checked first but stored only
// after the defaults have been accepted, so a rejected list leaves the old name and file in place.
int qdev_vector_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_vector *vdev = static_cast<qx_device_vector *>(dev);
    qm_param_string ofns;
    int ecode = 0;
    int code = param_read_string(plist, "OutputFile", &ofns);
    switch (code) {
    case 0:
        // The size must be smaller than the buffer, since a terminating zero is added when the
        // name is stored.
        if (ofns.size >= sizeof vdev->fname) {
            ecode = qm_error_here(qm_error_limitcheck);
        } else if (ofns.size == std::strlen(vdev->fname) &&
                   std::memcmp(ofns.data, vdev->fname, ofns.size) == 0) {
            // A null data pointer means that no new name is to be stored. This comparison comes
            // before the lock test, so repeating the current name is accepted even while names are
            // locked.
            ofns.data = nullptr;  // unchanged
            break;
        } else if (qx_device_names_locked(dev)) {
            // Once bytes have gone into the stream the name can no longer change, because the
            // output would be split between two files.
            return qx_device_refuse_locked(plist, "OutputFile");
        } else if (dev->is_open && vdev->strm != nullptr && stell(vdev->strm) != 0) {
            ecode = qm_error_here(qm_error_rangecheck);
        } else {
            break;
        }
        goto ofe;
    default:
        ecode = code;
    ofe:
        param_signal_error(plist, "OutputFile", ecode);
        return ecode;
    // The parameter is absent from the list, which is no error; the null pointer skips the
    // renaming below.
    case 1:
        ofns.data = nullptr;
        break;
    }
    // Read the default parameters with the device marked closed, so that
    // they never close it.
    const bool open = dev->is_open;
    dev->is_open = false;
    code = qx_default_put_params(dev, plist);
    // Restored before the result is examined, so that a failure does not leave an open device
    // marked closed.
    dev->is_open = open;
    if (code < 0)
        return code;
    if (ofns.data != nullptr) {
        std::memcpy(vdev->fname, ofns.data, ofns.size);
        vdev->fname[ofns.size] = 0;
        if (vdev->file != nullptr) {
            qx_device_bbox *bbox = vdev->bbox_device;
            // Taken out so that free_file_parts does not release it: the box collected so far
            // belongs to the device, not to the file.
            vdev->bbox_device = nullptr;  // kept across the reopening
            code = qdev_vector_close_file(vdev);
            if (code < 0) {
                vdev->bbox_device = bbox;
                return code;
            }
            // Without this flag removed, the open would create a second bounding-box device, and
            // the one put back below would overwrite the pointer to it.
            const int options = vdev->open_options & ~VECTOR_OPEN_FILE_BBOX;
            code = qdev_vector_open_file_options(vdev, vdev->strmbuf_size, options);
            vdev->bbox_device = bbox;
            if (code < 0)
                return code;
        }
    }
    return 0;
}

// Tells whether the first n components all use the range d0 to d1, compared exactly. For n = 3 it
// reads Decode[0] to Decode[5].
bool qdev_vector_decode_is(const qm_image1_t *pim, int n, float d0, float d1)
{
    for (int i = 0; i < n; ++i)
        if (pim->Decode[2 * i] != d0 || pim->Decode[2 * i + 1] != d1)
            return false;
    return true;
}

// Reduces a colour space to the gray, RGB or CMYK device space it can be written as. An ICC space
// is accepted through its profile's default match; one without a profile, like other spaces, gives
// -1.
int qdev_vector_device_space_index(const qm_color_space *pcs)
{
    const int index = qm_color_space_get_index(pcs);
    switch (index) {
    case qm_color_space_index_DeviceGray:
    case qm_color_space_index_DeviceRGB:
    case qm_color_space_index_DeviceCMYK:
        return index;
    }
    if (index == qm_color_space_index_ICC && pcs->cmm_icc_profile_data != nullptr) {
        switch (qmicc_prof(pcs->cmm_icc_profile_data)->s.default_match) {
        case qmicc_default_gray:
            return qm_color_space_index_DeviceGray;
        case qmicc_default_rgb:
            return qm_color_space_index_DeviceRGB;
        case qmicc_default_cmyk:
            return qm_color_space_index_DeviceCMYK;
        }
    }
    return -1;
}
