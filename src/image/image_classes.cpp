// The rendering-class table of the default image enumerator.
#include "image/image_enum_default.h"

// STAND-IN: the interpolating, simple 1-bit, high-precision and colour
// classes come with "Colour, high-precision, interpolated and masked
// images"; until then they decline every image, so a colour image (more
// than one sample per pixel) ends its set-up with rangecheck.
image_render_proc *qm_image_class_0_interpolate(qx_image_enum *) { return nullptr; }
image_render_proc *qm_image_class_1_simple(qx_image_enum *) { return nullptr; }
image_render_proc *qm_image_class_2_fracs(qx_image_enum *) { return nullptr; }
image_render_proc *qm_image_class_4_color(qx_image_enum *) { return nullptr; }

qx_image_class_proc *const qx_image_class_table[qx_image_class_table_count] = {
    qm_image_class_0_interpolate, qm_image_class_1_simple, qm_image_class_2_fracs,
    qm_image_class_3_mono, qm_image_class_4_color};
