// The kernels of class 0: 8-bit input and output (kernels 1 to 49). One file per class
// so that the three compile side by side.
#include "interpolation/imdi_kernel_impl.h"

QX_IMDI_CLASS0(QX_IMDI_INSTANTIATE)
