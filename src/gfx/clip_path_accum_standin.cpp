// STAND-IN: the clip-path accumulator replaces this file; it intersects a
// clip with any path by filling the path through the clip into a rectangle
// list. Until it exists only the rectangle cases of the intersection work,
// and a clip by any other path is refused with the clip unchanged.
#include "base/errors.h"
#include "gfx/clip_path.h"

int qx_cpath_intersect_path_slow(qx_clip_path *, qx_path *, int, qm_imager_state *,
                                 const qx_fill_params *)
{
    qm_return_error(qm_error_unregistered);
}
