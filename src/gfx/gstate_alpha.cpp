// Setting up and releasing the alpha buffer of an anti-aliased painting.
#include "gfx/gstate_alpha.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "base/errors.h"
#include "device/alpha_buffer.h"
#include "device/device_holder.h"
#include "gfx/gstate.h"

namespace {

// A clip path whose path is not valid yields null, so segments it still points to do not count as
// shared in the comparisons below.
const qx_path_segments *valid_segments(const qx_clip_path *pcpath)
{
    return pcpath->path_valid ? pcpath->path.segments : nullptr;
}

}  // namespace

int alpha_buffer_bits(const qm_state *pgs)
{
    qx_device *dev = pgs->device;
    // With an alpha buffer already current the answer is 0, which alpha_buffer_init takes as no
    // buffer, so a nested painting does not stack a second one on the first.
    if (dev == nullptr || qm_device_is_abuf(dev))
        return 0;
    return dev->procs.get_alpha_bits(dev,
                                     pgs->cache_device_state != 0 ? QX_GO_TEXT : QX_GO_GRAPHICS);
}

// These paths can hold the same segments or rectangle list. Each pointer is noted before its path
// is scaled and compared with those of the paths handled earlier; a match tells the scaling
// routine that this content is done. Without that, shared content would be scaled twice, by 16
// instead of 4 for an exponent of 2.
void qx_scale_state_paths(qm_state *pgs, int log2_x, int log2_y, bool do_path)
{
    qx_clip_path *clip = pgs->clip_path;
    const qx_path_segments *seg_clip = clip != nullptr ? valid_segments(clip) : nullptr;
    const qx_clip_rect_list *list_clip = clip != nullptr ? clip->rect_list : nullptr;
    const qx_path_segments *seg_view = nullptr;
    const qx_clip_rect_list *list_view = nullptr;
    if (clip != nullptr)
        qx_cpath_scale_exp2_shared(clip, log2_x, log2_y, false, false);
    qx_clip_path *view = pgs->view_clip;
    if (view != nullptr && view != clip) {
        seg_view = valid_segments(view);
        list_view = view->rect_list;
        qx_cpath_scale_exp2_shared(view, log2_x, log2_y, list_view == list_clip,
                                   seg_view != nullptr && seg_view == seg_clip);
    }
    qx_clip_path *eff = pgs->effective_clip_path;
    const qx_path_segments *seg_eff = nullptr;
    if (eff != nullptr && eff != clip && eff != view) {
        seg_eff = valid_segments(eff);
        const qx_clip_rect_list *list_eff = eff->rect_list;
        qx_cpath_scale_exp2_shared(
            eff, log2_x, log2_y, list_eff == list_clip || list_eff == list_view,
            seg_eff != nullptr && (seg_eff == seg_clip || seg_eff == seg_view));
    }
    if (do_path && pgs->path != nullptr) {
        const qx_path_segments *seg_path = pgs->path->segments;
        const bool shared = seg_path != nullptr &&
                            (seg_path == seg_clip || seg_path == seg_view || seg_path == seg_eff);
        qx_path_scale_exp2_shared(pgs->path, log2_x, log2_y, shared);
    }
}

int alpha_buffer_init(qm_state *pgs, fixed extra_x, fixed, int alpha_bits)
{
    if (alpha_bits < 2 || pgs->device == nullptr || pgs->path == nullptr)
        return 0;
    // This is the base-2 logarithm rounded down: 4 alpha bits give 2, so each pixel becomes 4 by 4
    // samples.
    const int log2_alpha_bits = std::bit_width((unsigned)alpha_bits) - 1;
    qm_fixed_rect bbox;
    if (qx_path_bbox(pgs->path, &bbox) < 0)
        return 0;  // nothing to paint: no buffer
    const long long left = ((long long)bbox.p.x - extra_x) >> fixed_shift;
    const long long right = ((long long)bbox.q.x + extra_x + fixed_fraction_bits) >> fixed_shift;
    const long long x0 = left - 1, x1 = right + 1;
    const long long width = (x1 - x0) << log2_alpha_bits;
    const long long origin = x0 << log2_alpha_bits;
    // A buffer that cannot be addressed is one that cannot be had.
    if (width <= 0 || width > INT_MAX - 31 || origin < INT_MIN || origin > INT_MAX)
        return 0;
    // One bit per sample, padded to whole 32-bit words: 100 pixels at 4 samples each are 400 bits,
    // hence 52 bytes.
    const unsigned raster = (unsigned)((width + 31) / 32 * 4);
    const unsigned block = 1u << log2_alpha_bits;
    // The band holds as many whole pixel rows as fit in 2000 bytes. With a raster of 52 and 4
    // sample rows per pixel, 2000 / 208 is 9, so the height is 36. A raster too wide for this
    // still gets one pixel row.
    unsigned band_height = 2000u / (raster << log2_alpha_bits) << log2_alpha_bits;
    if (band_height == 0)
        band_height = block;

    qm_memory_t *mem = pgs->memory;
    qx_device_memory *mdev = static_cast<qx_device_memory *>(
        qm_alloc_struct(mem, &st_device_memory, "alpha_buffer_init"));
    if (mdev == nullptr)
        return 0;
    const qm_log2_scale_point log2_scale{log2_alpha_bits, log2_alpha_bits};
    qm_make_mem_abuf_device(mdev, mem, pgs->device, &log2_scale, alpha_bits, (int)origin);
    mdev->width = (int)width;
    mdev->height = (int)band_height;
    mdev->bitmap_memory = mem;
    if (qm_opendevice(mdev) < 0) {
        // Dropping the last reference frees it and its hold on the target.
        rc_increment(static_cast<qx_device *>(mdev));
        rc_decrement(static_cast<qx_device *>(mdev), "alpha_buffer_init");
        return 0;
    }
    // From here on the state holds the counted reference to the buffer. The paths are scaled only
    // once no failure return is left, so a result of 0 leaves the state as it was.
    qx_set_device_only(pgs, mdev);
    qx_scale_state_paths(pgs, log2_alpha_bits, log2_alpha_bits, true);
    return 1;
}

int alpha_buffer_release(qm_state *pgs, bool painted)
{
    qx_device_memory *mdev = static_cast<qx_device_memory *>(pgs->device);
    if (!qm_device_is_abuf(mdev))
        qm_return_error(qm_error_unknownerror);
    const int code = qm_closedevice(mdev);
    // The paths and the device are put back even when the close failed, so
    // that the state is never left at the buffer's resolution.
    const int k = mdev->oversample_log2.x, ky = mdev->oversample_log2.y;
    const bool keep_path = !painted ||
                           (pgs->path->segments != nullptr && rc_is_shared(pgs->path->segments));
    // A path that was painted and is not shared stays at the buffer's scale, so it must not be
    // used again as it stands.
    qx_scale_state_paths(pgs, -k, -ky, keep_path);
    qx_device_revoke_holder(mdev);
    // The target is counted before the buffer is dropped, so it outlives the buffer's own hold on
    // it. The buffer may be freed here, so its scale has to be read earlier.
    qx_set_device_only(pgs, mdev->target);
    return code;
}
