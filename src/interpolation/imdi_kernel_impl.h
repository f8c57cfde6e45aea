// The kernel template. Everything about a member's layout is read from its
// constant table descriptor at compile time, and every per-channel and
// per-vertex step is unrolled, so each instantiation is straight-line integer
// code around one loop over the pixels. Included only by the files that
// instantiate the kernels of one class.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "interpolation/imdi_kernel_list.h"
#include "interpolation/imdi_tab.h"

namespace qx_interp::imdi_detail {

// Forces the unrolled lambda bodies inline, also in unoptimised builds.
#define QX_INLINE __attribute__((always_inline))

template <int N>
using uint_of = std::conditional_t<
    N == 1, uint8_t,
    std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>>;

// An unsigned field of N bytes, machine byte order, any alignment.
template <int N>
[[gnu::always_inline]] inline uint32_t ld(const unsigned char *p)
{
    static_assert(N == 1 || N == 2 || N == 4, "kernel fields are 1, 2 or 4 bytes");
    uint_of<N> v;
    std::memcpy(&v, p, N);
    return v;
}
template <int N>
[[gnu::always_inline]] inline void st(unsigned char *p, uint32_t v)
{
    const uint_of<N> x = static_cast<uint_of<N>>(v);
    std::memcpy(p, &x, N);
}
constexpr uint32_t low_mask(int bits) { return uint32_t((uint64_t(1) << bits) - 1); }

template <class F, int... I>
[[gnu::always_inline]] inline void unroll_seq(F &f, std::integer_sequence<int, I...>)
{
    (f(std::integral_constant<int, I>{}), ...);
}
// Calls f(integral_constant<0>) .. f(integral_constant<N - 1>) in order.
template <int N, class F>
[[gnu::always_inline]] inline void unroll(F &&f)
{
    unroll_seq(f, std::make_integer_sequence<int, N>{});
}

template <int K>
[[gnu::always_inline]] inline void kernel_body(imdi *s, void *const *outp, const void *const *inp,
                                               unsigned int npix)
{
    static constexpr imdi_gen_desc gd = imdi_gen_desc_of(K);
    static constexpr imdi_tab_desc td = imdi_tab_desc_of(K);
    constexpr int NI = gd.n_in, NO = gd.n_out, NV = NI + 1, P = gd.precision;
    constexpr int IB = gd.in_rep == imdi_rep_16 ? 2 : 1;  // bytes per input value
    constexpr int OB = td.out_entry_size;                 // bytes per output value
    constexpr int GE = td.grid_entry_size, GU = td.grid_unit, IE = td.in_entry_size;

    const imdi_tables *t = s->tables;
    const unsigned char *grid = t->grid;
    const unsigned char *simplex = t->simplex_table;
    const unsigned char *in_tab[NI];
    const unsigned char *out_tab[NO];
    unroll<NI>([&](auto e) QX_INLINE { in_tab[e] = t->in_tables[e]; });
    unroll<NO>([&](auto i) QX_INLINE { out_tab[i] = t->out_tables[i]; });

    const unsigned char *ip = static_cast<const unsigned char *>(inp[0]);
    unsigned char *op = static_cast<unsigned char *>(outp[0]);
    for (unsigned int q = 0; q < npix; ++q, ip += NI * IB, op += NO * OB) {
        // Input lookup: the entry of each channel's table for its raw value.
        const unsigned char *ent[NI];
        unroll<NI>([&](auto e) QX_INLINE { ent[e] = in_tab[e] + ld<IB>(ip + e * IB) * IE; });

        // The vertex list: weights and offsets in grid units from the base point.
        uint32_t w[NV], o[NV];
        uint32_t gidx = 0;
        if constexpr (td.sort == 0) {
            uint32_t sidx = 0;
            if constexpr (td.index_split) {
                unroll<NI>([&](auto e) QX_INLINE {
                    gidx += ld<td.index_size>(ent[e] + td.index_pos);
                    sidx += ld<td.sindex_size>(ent[e] + td.sindex_pos);
                });
            } else {
                uint32_t sum = 0;
                unroll<NI>([&](auto e) QX_INLINE { sum += ld<IE>(ent[e]); });
                gidx = sum >> td.sindex_bits;
                sidx = sum & low_mask(td.sindex_bits);
            }
            const unsigned char *cell = simplex + size_t(sidx) * td.simplex_entry_size;
            unroll<NV>([&](auto k) QX_INLINE {
                const unsigned char *rec = cell + k * td.pair_size;
                if constexpr (td.weight_split) {
                    w[k] = ld<td.weight_size>(rec + td.weight_pos);
                    o[k] = ld<td.voffset_size>(rec + td.voffset_pos);
                } else {
                    const uint32_t pw = ld<td.pair_size>(rec + td.pair_pos);
                    w[k] = pw >> td.voffset_bits;
                    o[k] = pw & low_mask(td.voffset_bits);
                }
            });
        } else {
            // Per channel weight W, offset O and sort key (the whole pair word
            // where weight and offset share one, else the weight).
            uint32_t key[NI], wt[NI], of[NI];
            unroll<NI>([&](auto e) QX_INLINE {
                if constexpr (!td.index_split) {
                    const uint32_t word = ld<IE>(ent[e]);
                    gidx += word >> (td.weight_bits + td.voffset_bits);
                    key[e] = word & low_mask(td.weight_bits + td.voffset_bits);
                } else if constexpr (!td.weight_split) {
                    gidx += ld<td.index_size>(ent[e] + td.index_pos);
                    key[e] = ld<td.pair_size>(ent[e] + td.pair_pos);
                } else {
                    gidx += ld<td.index_size>(ent[e] + td.index_pos);
                    key[e] = ld<td.weight_size>(ent[e] + td.weight_pos);
                    of[e] = ld<td.voffset_size>(ent[e] + td.voffset_pos);
                }
            });
            // Decreasing weights by a fixed compare-exchange network.
            unroll<NI>([&](auto a) QX_INLINE {
                unroll<NI>([&](auto b) QX_INLINE {
                    if constexpr (b > a) {
                        if (key[a] < key[b]) {
                            std::swap(key[a], key[b]);
                            if constexpr (td.weight_split)
                                std::swap(of[a], of[b]);
                        }
                    }
                });
            });
            unroll<NI>([&](auto e) QX_INLINE {
                if constexpr (td.weight_split) {
                    wt[e] = key[e];
                } else {
                    wt[e] = key[e] >> td.voffset_bits;
                    of[e] = key[e] & low_mask(td.voffset_bits);
                }
            });
            // Base point first, then one axis step per vertex.
            w[0] = (uint32_t(1) << P) - wt[0];
            o[0] = 0;
            unroll<NI>([&](auto k) QX_INLINE {
                o[k + 1] = o[k] + of[k];
                if constexpr (k + 1 < NI)
                    w[k + 1] = wt[k] - wt[k + 1];
                else
                    w[k + 1] = wt[k];
            });
        }

        const unsigned char *base = grid + size_t(gidx) * GE;
        const unsigned char *va[NV];
        unroll<NV>([&](auto k) QX_INLINE { va[k] = base + size_t(o[k]) * GU; });

        // Accumulate and look the indices up in the output tables.
        if constexpr (P == 8) {
            // Two outputs per 32-bit word, in its 16-bit lanes.
            unroll<GE / 4>([&](auto j) QX_INLINE {
                uint32_t acc = 0;
                unroll<NV>([&](auto k) QX_INLINE { acc += w[k] * ld<4>(va[k] + 4 * j); });
                st<OB>(op + (2 * j) * OB, ld<OB>(out_tab[2 * j] + ((acc >> 8) & 255) * OB));
                if constexpr (2 * j + 1 < NO)
                    st<OB>(op + (2 * j + 1) * OB, ld<OB>(out_tab[2 * j + 1] + (acc >> 24) * OB));
            });
        } else {
            unroll<NO>([&](auto i) QX_INLINE {
                uint32_t acc = 0;
                unroll<NV>([&](auto k) QX_INLINE { acc += w[k] * ld<2>(va[k] + 2 * i); });
                st<OB>(op + i * OB, ld<OB>(out_tab[i] + (acc >> 16) * OB));
            });
        }
    }
}

}  // namespace qx_interp::imdi_detail

#undef QX_INLINE

namespace qx_interp {

template <int K>
void imdi_kn(imdi *s, void *const *outp, const void *const *inp, unsigned int npix)
{
    imdi_detail::kernel_body<K>(s, outp, inp, npix);
}

}  // namespace qx_interp

#define QX_IMDI_INSTANTIATE(n)                                                                     \
    template void qx_interp::imdi_kn<n>(qx_interp::imdi *, void *const *, const void *const *,     \
                                        unsigned int);
