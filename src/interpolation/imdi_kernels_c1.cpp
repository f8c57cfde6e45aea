// The kernels of class 1: 8-bit input, 16-bit output (kernels 50 to 98). One file per class
// so that the three compile side by side.
#include "interpolation/imdi_kernel_impl.h"

QX_IMDI_CLASS1(QX_IMDI_INSTANTIATE)
