// Default procedures whose real bodies belong to the drawing, bitmap, image,
// RasterOp, read-back, path and text code. Each is a marked stand-in that
// refuses the call, so that a device reaching one fails instead of drawing
// nothing in silence.
#include "base/errors.h"
#include "device/device.h"




// STAND-IN: replaced by the text machinery.
int qx_default_text_begin(qx_device *, qm_imager_state *, const qm_text_params_t *, qm_font *, qx_path *, const qx_device_color *, const qx_clip_path *, qm_memory_t *, qm_text_enum_t **) { qm_return_error(qm_error_unregistered); }

