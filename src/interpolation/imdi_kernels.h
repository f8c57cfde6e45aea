// The generated kernels by name: imdi_k1 .. imdi_k147, each with its
// descriptor copiers imdi_kN_gen and imdi_kN_tab. Kernel K is the
// instantiation imdi_kn<K> of one template over the class, input count and
// output count that K stands for.
#pragma once

#include "interpolation/imdi_kernel_list.h"

namespace qx_interp {

// The kernels' names.
#define QX_IMDI_NAME(n)                                                                            \
    inline constexpr imdi_kernel_fn imdi_k##n = &imdi_kn<n>;                                       \
    inline constexpr void (*imdi_k##n##_gen)(imdi_gen_desc *) = &imdi_kn_gen<n>;                   \
    inline constexpr void (*imdi_k##n##_tab)(imdi_tab_desc *) = &imdi_kn_tab<n>;
QX_IMDI_ALL(QX_IMDI_NAME)
#undef QX_IMDI_NAME

}  // namespace qx_interp
