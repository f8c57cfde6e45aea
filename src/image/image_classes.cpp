// The rendering-class table of the default image enumerator.
#include "image/image_enum_default.h"

qx_image_class_proc *const qx_image_class_table[qx_image_class_table_count] = {
    qm_image_class_0_interpolate, qm_image_class_1_simple, qm_image_class_2_fracs,
    qm_image_class_3_mono, qm_image_class_4_color};
