// The generated kernels by number K: the kernel template's declaration (its
// body is in imdi_kernel_impl.h, instantiated once per kernel number by the
// class files), the descriptor copiers and the lists of kernel numbers.
#pragma once

#include <cstring>

#include "interpolation/imdi_desc.h"

namespace qx_interp {

// Converts pixels through tables built for kernel K's descriptors.
template <int K>
void imdi_kn(imdi *s, void *const *outp, const void *const *inp, unsigned int npix);

// Copy kernel K's constant descriptors into the caller's record.
template <int K>
inline constexpr imdi_gen_desc imdi_gen_desc_v = imdi_gen_desc_of(K);
template <int K>
inline constexpr imdi_tab_desc imdi_tab_desc_v = imdi_tab_desc_of(K);
template <int K>
void imdi_kn_gen(imdi_gen_desc *d)
{
    std::memcpy(d, &imdi_gen_desc_v<K>, sizeof *d);
}
template <int K>
void imdi_kn_tab(imdi_tab_desc *d)
{
    std::memcpy(d, &imdi_tab_desc_v<K>, sizeof *d);
}

// Applies M to every kernel number of a class: 1..49, 50..98, 99..147.
// Entry lists laid out by hand: the formatter settles on no one layout of them.
// clang-format off
#define QX_IMDI_TENS(M, p) M(p##0) M(p##1) M(p##2) M(p##3) M(p##4) M(p##5) M(p##6) M(p##7) M(p##8) M(p##9)
#define QX_IMDI_CLASS0(M) \
    M(1) M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9) \
    QX_IMDI_TENS(M, 1) QX_IMDI_TENS(M, 2) QX_IMDI_TENS(M, 3) QX_IMDI_TENS(M, 4)
#define QX_IMDI_CLASS1(M) \
    QX_IMDI_TENS(M, 5) QX_IMDI_TENS(M, 6) QX_IMDI_TENS(M, 7) QX_IMDI_TENS(M, 8) \
    M(90) M(91) M(92) M(93) M(94) M(95) M(96) M(97) M(98)
#define QX_IMDI_CLASS2(M) \
    M(99) QX_IMDI_TENS(M, 10) QX_IMDI_TENS(M, 11) QX_IMDI_TENS(M, 12) QX_IMDI_TENS(M, 13) \
    M(140) M(141) M(142) M(143) M(144) M(145) M(146) M(147)
// clang-format on
#define QX_IMDI_ALL(M) QX_IMDI_CLASS0(M) QX_IMDI_CLASS1(M) QX_IMDI_CLASS2(M)

}  // namespace qx_interp
