// The stubs of bitmap slots a device declares unsupported.
#include "base/errors.h"
#include "device/bitmap_tile.h"

// Each stub ignores its arguments, draws nothing and returns qm_error_unknownerror, so a device
// can fill the matching procedure slot with a callable function, and whoever calls the slot learns
// from the result that the operation is not supported.
int qx_no_copy_alpha(qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int, int,
                     qx_color_index, int) {
    qm_return_error(qm_error_unknownerror);
}

int qx_no_copy_rop(qx_device *, const byte *, int, uint, qx_bitmap_id, const qx_color_index *,
                   const qm_tile_bitmap *, const qx_color_index *, int, int, int, int, int, int,
                   qm_logical_op_t) {
    qm_return_error(qm_error_unknownerror);
}

int qx_no_strip_copy_rop(qx_device *, const byte *, int, uint, qx_bitmap_id,
                         const qx_color_index *, const qx_strip_bitmap *, const qx_color_index *,
                         int, int, int, int, int, int, qm_logical_op_t) {
    qm_return_error(qm_error_unknownerror);
}
