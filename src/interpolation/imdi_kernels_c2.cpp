// The kernels of class 2: 16-bit input and output (kernels 99 to 147). One file per class
// so that the three compile side by side.
#include "interpolation/imdi_kernel_impl.h"

QX_IMDI_CLASS2(QX_IMDI_INSTANTIATE)
