// STAND-IN(qm_shading_Fb_fill_rectangle, qm_shading_A_fill_rectangle,
//          qm_shading_R_fill_rectangle, qm_shading_FfGt_fill_rectangle,
//          qm_shading_LfGt_fill_rectangle, qm_shading_Cp_fill_rectangle,
//          qm_shading_Tpp_fill_rectangle): the renderers of the seven
// shading types; until they exist a shading paints nothing and says so with
// unregistered.
#include "base/errors.h"
#include "shading/shading.h"

namespace {

// Seven painting entry points, one for each shading type, all end in this one helper, which hands
// back the unregistered error through qm_return_error. No argument is read on the way, so the
// shading, both rectangles, the device and the imager state are left as they were. A caller learns
// of the outcome from the return code alone.
int not_rendered() { qm_return_error(qm_error_unregistered); }

}  // namespace

// The parameter list matches qm_shading_fill_rectangle_proc, so the function can sit in a
// shading's procs record. The parameters stay unnamed because the body uses none of them.
int qm_shading_Fb_fill_rectangle(const qm_shading_t *, const qm_rect *, const qm_fixed_rect *,
                                 qx_device *, qm_imager_state *)
{
    return not_rendered();
}
int qm_shading_A_fill_rectangle(const qm_shading_t *, const qm_rect *, const qm_fixed_rect *,
                                qx_device *, qm_imager_state *)
{
    return not_rendered();
}
int qm_shading_R_fill_rectangle(const qm_shading_t *, const qm_rect *, const qm_fixed_rect *,
                                qx_device *, qm_imager_state *)
{
    return not_rendered();
}
int qm_shading_FfGt_fill_rectangle(const qm_shading_t *, const qm_rect *, const qm_fixed_rect *,
                                   qx_device *, qm_imager_state *)
{
    return not_rendered();
}
int qm_shading_LfGt_fill_rectangle(const qm_shading_t *, const qm_rect *, const qm_fixed_rect *,
                                   qx_device *, qm_imager_state *)
{
    return not_rendered();
}
int qm_shading_Cp_fill_rectangle(const qm_shading_t *, const qm_rect *, const qm_fixed_rect *,
                                 qx_device *, qm_imager_state *)
{
    return not_rendered();
}
int qm_shading_Tpp_fill_rectangle(const qm_shading_t *, const qm_rect *, const qm_fixed_rect *,
                                  qx_device *, qm_imager_state *)
{
    return not_rendered();
}
