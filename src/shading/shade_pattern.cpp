// Shading patterns and shfill. A shading reaches the page as the device
// colour of a PatternType 2 instance: the general filler asks that colour to
// fill rectangles, and the colour renders the shading into each in the
// instance's saved state (its CTM, smoothness and halftone). shfill makes
// such an instance over the current clip and paints no Background.
#include "shading/shade_pattern.h"

#include <algorithm>

#include "base/errors.h"
#include "base/lib_register.h"
#include "color/color_space.h"
#include "gfx/gstate_paint.h"
#include "gfx/gstate_parts.h"
#include "gfx/path.h"

namespace {

const qm_pattern2_instance_t *instance_of(const qx_device_color *pdevc)
{
    return static_cast<const qm_pattern2_instance_t *>(pdevc->ccolor.pattern);
}

const qm_shading_t *shading_of(const qx_device_color *pdevc)
{
    return instance_of(pdevc)->templat.Shading;
}

// The colours come from the shading's own ColorSpace, so a base space under the Pattern space has
// no part in them.
bool uses_base_space(const qm_pattern_template_t *) { return false; }

int make_pattern(qm_client_color *pcc, const qm_pattern_template_t *ptemp, const qm_matrix *pmat,
                 qm_state *pgs, qm_memory_t *mem)
{
    const int code = qm_make_pattern_common(pcc, ptemp, pmat, pgs, mem, &st_pattern2_instance);
    if (code < 0)
        return code;
    auto *pinst = static_cast<qm_pattern2_instance_t *>(pcc->pattern);
    // The template is copied by value, so the caller's may be a local, as in qm_shfill. The copy
    // still points to the caller's shading, which must outlive the instance.
    pinst->templat = *static_cast<const qm_pattern2_template_t *>(ptemp);
    pinst->shfill = 0;
    return 0;
}

const qm_pattern_template_t *get_pattern(const qm_pattern_instance_t *pinst)
{
    return &static_cast<const qm_pattern2_instance_t *>(pinst)->templat;
}

// Nothing is rendered yet. The device colour just takes on the type and the client colour with its
// instance pointer; the shading is evaluated when dc_fill_rectangle is called.
int remap_color(const qm_client_color *pcc, const qm_color_space *, qx_device_color *pdc,
                const qm_imager_state *, qx_device *, int)
{
    pdc->type = &qx_dc_pattern2;
    pdc->ccolor = *pcc;
    pdc->hl_color_valid = true;
    return 0;
}

// The shading's colour space sets overprint as it would with mode 0.
int set_color(const qm_client_color *pcc, qm_state *pgs)
{
    const auto *pinst = static_cast<const qm_pattern2_instance_t *>(pcc->pattern);
    const qm_color_space *pcs = pinst->templat.Shading->params.ColorSpace;
    // The mode is changed just for the set_overprint call and put back before the code is
    // returned, so a failure does not leave the state at mode 0.
    const int mode = pgs->overprint_mode;
    pgs->overprint_mode = 0;
    const int code = pcs->type->set_overprint(pcs, pgs);
    pgs->overprint_mode = mode;
    return code;
}

// ---- The device colour ------------------------------------------------------------------

void dc_save(const qx_device_color *pdevc, qx_saved_dc *psdc)
{
    // The saved form identifies the pattern by its id and holds no pointer to the instance.
    psdc->type = pdevc->type;
    psdc->colors.pattern.id = (std::uint32_t)instance_of(pdevc)->pattern_id;
}

// The halftone is the one in force when the pattern was made, taken from the saved state and not
// from the state doing the fill.
const qx_device_halftone *dc_get_dev_halftone(const qx_device_color *pdevc)
{
    return instance_of(pdevc)->saved->device_halftone;
}

// There is nothing to prepare: the instance already holds what the fill needs.
int dc_load(qx_device_color *, const qm_imager_state *, qx_device *, int) { return 0; }

int dc_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h, qx_device *dev,
                      qm_logical_op_t, const qx_rop_source_t *)
{
    // A clip-path accumulator only needs the area.
    if (dev->procs.pattern_manage(dev, qx_no_bitmap_id, nullptr, 5) > 0)
        return dev->procs.fill_rectangle(dev, x, y, w, h, 0);
    const qm_pattern2_instance_t *pinst = instance_of(pdevc);
    // The pixel rectangle becomes a fixed-point one with exclusive far edges: x 10 and w 5 give 10
    // to 15. The last argument of the call below asks for the Background, which an shfill instance
    // turns off.
    const qm_fixed_rect rect = {{int2fixed(x), int2fixed(y)}, {int2fixed(x + w), int2fixed(y + h)}};
    return qm_shading_do_fill_rectangle(pinst->templat.Shading, &rect, dev, pinst->saved,
                                        !pinst->shfill);
}

// Two colours are equal when they share one instance. Separate instances made from the same
// shading compare as different.
bool dc_equal(const qx_device_color *a, const qx_device_color *b)
{
    return a->type == b->type && a->ccolor.pattern == b->ccolor.pattern;
}

// The components can differ from point to point of a shading, so every bit is set and none is
// reported as unused.
int dc_get_nonzero_comps(const qx_device_color *, const qx_device *, qx_color_index *pcomp_bits)
{
    *pcomp_bits = ~(qx_color_index)0;
    return 1;
}

// When the device answers yes, the two clip functions and the rectangular cell query below return
// 0 without applying the BBox.
bool device_paints_shading_area(qx_device *dev)
{
    return dev->procs.pattern_manage(dev, qx_no_bitmap_id, nullptr, 4) > 0;
}

}  // namespace

const qm_pattern_type qm_pattern2_type = {2,           uses_base_space, make_pattern,
                                          get_pattern, remap_color,     set_color};

const qm_memory_struct_type_t st_pattern2_instance =
    qm_st_simple(sizeof(qm_pattern2_instance_t), "qm_pattern2_instance_t");
const qm_memory_struct_type_t st_dc_pattern2 = qm_st_simple(sizeof(qx_device_color), "dc_pattern2");

// The entries are positional and must keep the order of the members of qx_device_color_type. The
// address of this table also serves as the type tag that qx_dc_is_pattern2_color compares.
const qx_device_color_type qx_dc_pattern2 = {
    &st_dc_pattern2,
    dc_save,
    dc_get_dev_halftone,
    qx_dc_ht_get_phase,
    dc_load,
    dc_fill_rectangle,
    qx_dc_default_fill_masked,
    dc_equal,
    qx_dc_cannot_write,
    qx_dc_cannot_read,
    dc_get_nonzero_comps,
};

void qm_pattern2_init(qm_pattern2_template_t *ptemp)
{
    qm_pattern_common_init(ptemp, &qm_pattern2_type);
    ptemp->Shading = nullptr;
}

// Must follow the making of the pattern, since make_pattern resets the mark to 0. A colour without
// an instance gets the same error as one of another type.
int qm_pattern2_set_shfill(qm_client_color *pcc)
{
    auto *pinst = static_cast<qm_pattern2_instance_t *>(pcc->pattern);
    if (pinst == nullptr || pinst->type != &qm_pattern2_type)
        return qm_error_here(qm_error_unregistered);
    pinst->shfill = 1;
    return 0;
}

// ---- Queries ------------------------------------------------------------------------------

bool qx_dc_is_pattern2_color(const qx_device_color *pdevc)
{
    return pdevc != nullptr && pdevc->type == &qx_dc_pattern2;
}

// Reads the instance without looking at the type, so a colour of another type must be ruled out
// first, as the callers below do by testing the type earlier in the same condition.
bool qx_dc_pattern2_color_has_bbox(const qx_device_color *pdevc)
{
    return shading_of(pdevc)->params.have_BBox != 0;
}

int qx_dc_pattern2_get_bbox(const qx_device_color *pdevc, qm_fixed_rect *bbox)
{
    const qm_shading_t *psh = shading_of(pdevc);
    if (!psh->params.have_BBox)
        return 0;
    // The box is worked out in floating point through the CTM saved with the instance, then
    // converted. On a return of 0 or an error the caller's bbox is left as it was.
    qm_rect r;
    const int code = qm_bbox_transform(&psh->params.BBox, &instance_of(pdevc)->saved->ctm, &r);
    if (code < 0)
        return code;
    bbox->p = {float2fixed(r.p.x), float2fixed(r.p.y)};
    bbox->q = {float2fixed(r.q.x), float2fixed(r.q.y)};
    return 1;
}

// A missing BBox is an error here, whereas qx_dc_pattern2_get_bbox answers 0, so callers test for
// one first.
int qx_dc_shading_path_add_box(qx_path *ppath, const qx_device_color *pdevc)
{
    const qm_shading_t *psh = shading_of(pdevc);
    if (!psh->params.have_BBox)
        return qm_error_here(qm_error_unregistered);
    return qm_shading_path_add_box(ppath, &psh->params.BBox, &instance_of(pdevc)->saved->ctm);
}

int qx_dc_pattern2_clip_with_bbox(const qx_device_color *pdevc, qx_device *dev, qx_clip_path *local,
                                  const qx_clip_path **ppcpath, bool *made)
{
    *made = false;
    // These cases need no extra clip: the caller's clip pointer stays as it is and made stays
    // false, which tells the caller that local was not set up and must not be freed.
    if (!qx_dc_is_pattern2_color(pdevc) || !qx_dc_pattern2_color_has_bbox(pdevc) ||
        device_paints_shading_area(dev))
        return 0;
    qm_state *saved = instance_of(pdevc)->saved;
    // The memory for the path and clip comes from the incoming clip, else from the device, else
    // from the saved state.
    qm_memory_t *mem = *ppcpath != nullptr ? (*ppcpath)->path.memory : dev->memory;
    if (mem == nullptr)
        mem = saved->memory;
    qx_path box;
    int code = qx_path_init_local(&box, mem);
    if (code < 0)
        return code;
    code = qx_dc_shading_path_add_box(&box, pdevc);
    // This return sits before local is initialised, so the box is the one thing to release.
    if (code == qm_error_limitcheck) {
        // A box beyond the fixed range clips nothing the device can show.
        qx_path_free(&box, "qx_default_fill_path(path_bbox)");
        return 0;
    }
    if (code >= 0)
        code = qx_cpath_init_local_shared(local, *ppcpath, mem);
    if (code >= 0) {
        // Without an incoming clip there is nothing to intersect, so local starts as the device's
        // whole clipping box.
        if (*ppcpath == nullptr) {
            qm_fixed_rect dbox;
            dev->procs.get_clipping_box(dev, &dbox);
            code = qx_cpath_from_rectangle(local, &dbox);
        }
        if (code >= 0)
            code = qx_cpath_intersect(local, &box, qx_rule_winding_number, saved);
        // On failure local is freed here because made stays false. On success the caller's pointer
        // is moved to local, which must then live as long as the clip is used and be freed by the
        // caller.
        if (code < 0)
            qx_cpath_free(local, "qx_default_fill_path(path_bbox)");
        else {
            *ppcpath = local;
            *made = true;
        }
    }
    qx_path_free(&box, "qx_default_fill_path(path_bbox)");
    // Positive codes from the calls above are folded to 0, so a caller sees either 0 or an error.
    return code < 0 ? code : 0;
}

// Changes the caller's clip in place, so there is no made flag and nothing extra to free. The clip
// must exist, since its memory is used for the box.
int qx_dc_pattern2_clip_with_bbox_simple(const qx_device_color *pdevc, qx_device *dev,
                                         qx_clip_path *pcpath)
{
    if (!qx_dc_is_pattern2_color(pdevc) || !qx_dc_pattern2_color_has_bbox(pdevc) ||
        device_paints_shading_area(dev))
        return 0;
    qm_state *saved = instance_of(pdevc)->saved;
    qx_path box;
    int code = qx_path_init_local(&box, pcpath->path.memory != nullptr ? pcpath->path.memory
                                                                       : saved->memory);
    if (code < 0)
        return code;
    code = qx_dc_shading_path_add_box(&box, pdevc);
    if (code == qm_error_limitcheck)
        code = 0;  // a box beyond the fixed range leaves the clip as it is
    else if (code >= 0)
        code = qx_cpath_intersect(pcpath, &box, qx_rule_winding_number, saved);
    qx_path_free(&box, "qx_default_fill_path(path_bbox)");
    return code;
}

int qx_dc_pattern2_is_rectangular_cell(const qx_device_color *pdevc, qx_device *dev,
                                       qm_fixed_rect *rect)
{
    if (!qx_dc_is_pattern2_color(pdevc) || !qx_dc_pattern2_color_has_bbox(pdevc) ||
        device_paints_shading_area(dev))
        return 0;
    const qm_matrix &ctm = instance_of(pdevc)->saved->ctm;
    // With either cross term set the BBox may not map to an upright rectangle. The test also turns
    // away quarter turns, for which the caller gets 0.
    if (ctm.xy != 0 || ctm.yx != 0)
        return 0;
    const qm_rect &b = shading_of(pdevc)->params.BBox;
    qm_point p, q;
    int code = qm_point_transform(b.p.x, b.p.y, &ctm, &p);
    if (code >= 0)
        code = qm_point_transform(b.q.x, b.q.y, &ctm, &q);
    if (code < 0)
        return code;
    // A negative scale swaps the ends. With y scaled by -1 and shifted by 100, a box from 10 to 30
    // maps to 90 and 70, which are exchanged to 70 and 90.
    if (p.x > q.x)
        std::swap(p.x, q.x);
    if (p.y > q.y)
        std::swap(p.y, q.y);
    rect->p = {float2fixed(p.x), float2fixed(p.y)};
    rect->q = {float2fixed(q.x), float2fixed(q.y)};
    return 1;
}

const qm_color_space *qx_dc_pattern2_get_color_space(const qx_device_color *pdevc)
{
    return shading_of(pdevc)->params.ColorSpace;
}

bool qx_dc_pattern2_can_overlap(const qx_device_color *pdevc)
{
    if (!qx_dc_is_pattern2_color(pdevc))
        return false;
    const int t = shading_of(pdevc)->ShadingType;
    return t == shading_type_Radial || t == shading_type_Coons_patch ||
           t == shading_type_Tensor_product_patch;
}

bool qx_dc_pattern2_has_background(const qx_device_color *pdevc)
{
    // The type test has to come first, because the other two read the pattern as an instance of
    // this type.
    return qx_dc_is_pattern2_color(pdevc) && !instance_of(pdevc)->shfill &&
           shading_of(pdevc)->params.Background != nullptr;
}

// ---- shfill and the smoothness -------------------------------------------------------------

void qx_shading_install_joint_caches(qm_state *pgs, const qm_shading_t *psh)
{
    qx_cie_joint_caches_t *pjc = psh->params.cie_joint_caches;
    if (pjc == nullptr || pjc == pgs->cie_joint_caches)
        return;
    // The state takes its own reference before giving up the old caches, so the shading keeps the
    // one it had. The test above has already dealt with a state that holds these same caches.
    rc_increment(pjc);
    rc_decrement(pgs->cie_joint_caches, "qm_shfill");
    pgs->cie_joint_caches = pjc;
}

// Sets the shading's colour space, wraps the shading in a temporary pattern instance and fills the
// clip area with its device colour. The colour space and joint caches put into the state are not
// put back here.
int qm_shfill(qm_state *pgs, const qm_shading_t *psh)
{
    // A colour space that cannot be installed is the shfill's error.
    int code = qm_setcolorspace(pgs, psh->params.ColorSpace);
    if (code < 0)
        return code;
    // This comes before the pattern is made, because the shading is later rendered in the state
    // saved with the instance.
    qx_shading_install_joint_caches(pgs, psh);
    qm_pattern2_template_t templat;
    qm_pattern2_init(&templat);
    templat.Shading = psh;
    qm_client_color cc{};
    // The identity matrix adds nothing to the current CTM, so the shading is placed in the user
    // space of the shfill call.
    code = qm_make_pattern(&cc, &templat, &qm_identity_matrix, pgs, pgs->memory);
    if (code < 0)
        return code;
    code = qm_pattern2_set_shfill(&cc);
    // Stays null until the allocation succeeds, which is how the release at the end knows whether
    // there is a space to drop.
    qm_color_space *pcs = nullptr;
    if (code >= 0) {
        pcs = qm_cspace_alloc(pgs->memory, &qm_color_space_type_Pattern);
        if (pcs == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    qx_device_color devc{};
    if (code >= 0) {
        pcs->base_space = nullptr;
        pcs->params.pattern_has_base = false;
        code = pcs->type->remap_color(&cc, pcs, &devc, pgs, pgs->device, 0);
    }
    if (code >= 0) {
        qx_device *dev = pgs->device;
        // A device that needs no path gets a null one. Otherwise the current clip is turned into a
        // path and filled, so the shading covers just the area that can be painted.
        if (dev->procs.pattern_manage(dev, qx_no_bitmap_id, nullptr,
                                      QX_PATTERN_MANAGE_SHFILL_DOESNT_NEED_PATH) > 0) {
            code = qx_fill_path(nullptr, &devc, pgs, qx_rule_winding_number, pgs->fill_adjust.x,
                                pgs->fill_adjust.y);
        } else {
            qx_path cpath;
            code = qx_path_init_local(&cpath, pgs->memory);
            if (code >= 0) {
                code = qx_cpath_to_path(pgs->clip_path, &cpath);
                if (code >= 0)
                    code = qx_fill_path(&cpath, &devc, pgs, qx_rule_winding_number,
                                        pgs->fill_adjust.x, pgs->fill_adjust.y);
                // Freed whether or not the fill worked, but not when the path could not be
                // initialised.
                qx_path_free(&cpath, "qm_shfill");
            }
        }
    }
    // Once the pattern is made, success and failure both come through here, so the temporary space
    // and the reference to the instance are dropped either way.
    if (pcs != nullptr)
        rc_decrement_only_cs(pcs, "qm_shfill");
    qm_pattern_reference(&cc, -1);
    return code;
}

int qm_setsmoothness(qm_state *pgs, double smoothness)
{
    pgs->smoothness = (float)std::clamp(smoothness, 0.0, 1.0);
    // A NaN fails both comparisons in clamp and comes out unchanged. It is also the one value not
    // equal to itself, so this test finds it and stores 0.
    if (!(smoothness == smoothness))
        pgs->smoothness = 0;
    return 0;
}

float qm_currentsmoothness(const qm_state *pgs) { return pgs->smoothness; }

// ---- Registration ---------------------------------------------------------------------------

namespace {

// The table has static storage, so the pointer registered below stays valid while the program
// runs.
const qx_shading_dc_procs shading_dc = {qx_dc_is_pattern2_color, qx_dc_pattern2_clip_with_bbox};

}  // namespace

int qm_shading_parts_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::shading_dc, &shading_dc);
}
