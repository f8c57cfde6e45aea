// Pixel access of the vezevevi renderers: each getter returns one pixel of
// the source line and installs the getter of the next, so that the inner
// loop is one indirect call per pixel with no test of depth or bit position.
// Beside the chain, a block getter per depth and direction fills a run of
// pixels in one call and leaves the chain where as many getter calls would;
// the renderers read through it.
#include <algorithm>
#include <array>
#include <utility>

#include "base/lib_ctx.h"
#include "printers/vezevevi/vezevevi.h"

namespace {

// Pixels of D bits (1, 2 or 4), I-th of the byte (1 = most significant).
// Forward getters advance after the last pixel of the byte, backward ones
// go back after the first.
template <int D, int I>
std::uint32_t get_fwd(upd_state *u);
template <int D, int I>
std::uint32_t get_rev(upd_state *u);

template <int D, int I>
std::uint32_t get_fwd(upd_state *u)
{
    constexpr int per_byte = 8 / D;
    const std::uint32_t v = (*u->pixel_ptr >> (D * (per_byte - I))) & ((1u << D) - 1);
    if constexpr (I == per_byte) {
        ++u->pixel_ptr;
        u->pxlget = get_fwd<D, 1>;
    } else {
        u->pxlget = get_fwd<D, I + 1>;
    }
    return v;
}

template <int D, int I>
std::uint32_t get_rev(upd_state *u)
{
    constexpr int per_byte = 8 / D;
    const std::uint32_t v = (*u->pixel_ptr >> (D * (per_byte - I))) & ((1u << D) - 1);
    if constexpr (I == 1) {
        --u->pixel_ptr;
        u->pxlget = get_rev<D, per_byte>;
    } else {
        u->pxlget = get_rev<D, I - 1>;
    }
    return v;
}

std::uint32_t get8f(upd_state *u) { return *u->pixel_ptr++; }
std::uint32_t get8r(upd_state *u) { return *u->pixel_ptr--; }
std::uint32_t get16f(upd_state *u)
{
    const byte *p = u->pixel_ptr;
    u->pixel_ptr += 2;
    return (std::uint32_t)p[0] << 8 | p[1];
}
std::uint32_t get16r(upd_state *u)
{
    const byte *p = u->pixel_ptr;
    u->pixel_ptr -= 2;
    return (std::uint32_t)p[-1] << 8 | p[0];
}
std::uint32_t get24f(upd_state *u)
{
    const byte *p = u->pixel_ptr;
    u->pixel_ptr += 3;
    return (std::uint32_t)p[0] << 16 | (std::uint32_t)p[1] << 8 | p[2];
}
std::uint32_t get24r(upd_state *u)
{
    const byte *p = u->pixel_ptr;
    u->pixel_ptr -= 3;
    return (std::uint32_t)p[-2] << 16 | (std::uint32_t)p[-1] << 8 | p[0];
}
std::uint32_t get32f(upd_state *u)
{
    const byte *p = u->pixel_ptr;
    u->pixel_ptr += 4;
    return (std::uint32_t)p[0] << 24 | (std::uint32_t)p[1] << 16 | (std::uint32_t)p[2] << 8 | p[3];
}
std::uint32_t get32r(upd_state *u)
{
    const byte *p = u->pixel_ptr;
    u->pixel_ptr -= 4;
    return (std::uint32_t)p[-3] << 24 | (std::uint32_t)p[-2] << 16 | (std::uint32_t)p[-1] << 8 |
           p[0];
}

// ---------------------------------------------------------------- blocks

// The getters of D-bit pixels in a byte, by position (0 = most significant).
template <int D, std::size_t... I>
constexpr std::array<upd_pxlget_proc, sizeof...(I)> fwd_getters(std::index_sequence<I...>)
{
    return {get_fwd<D, (int)I + 1>...};
}
template <int D, std::size_t... I>
constexpr std::array<upd_pxlget_proc, sizeof...(I)> rev_getters(std::index_sequence<I...>)
{
    return {get_rev<D, (int)I + 1>...};
}
template <int D>
constexpr auto fwd_at = fwd_getters<D>(std::make_index_sequence<8 / D>());
template <int D>
constexpr auto rev_at = rev_getters<D>(std::make_index_sequence<8 / D>());

// The position in its byte of the pixel the getter reads; -1 for another.
template <std::size_t N>
int position_of(const std::array<upd_pxlget_proc, N> &at, upd_pxlget_proc g)
{
    for (std::size_t i = 0; i < N; ++i)
        if (at[i] == g)
            return (int)i;
    return -1;
}

// The pixel at position i of byte b.
template <int D>
inline std::uint32_t field(byte b, int i)
{
    return (std::uint32_t)(b >> (D * (8 / D - 1 - i))) & ((1u << D) - 1);
}

// D-bit pixels (1, 2 or 4) forwards: the rest of the current byte, whole
// bytes, then the head of the last one. Bytes are read only for the
// pixels they give.
template <int D>
void block_fwd(upd_state *u, std::uint32_t *out, int n)
{
    constexpr int per_byte = 8 / D;
    int i = position_of(fwd_at<D>, u->pxlget);
    if (i < 0) {  // not this depth's chain: call it
        for (int j = 0; j < n; ++j)
            out[j] = u->pxlget(u);
        return;
    }
    const byte *p = u->pixel_ptr;
    int j = 0;
    if (i != 0 && n > 0) {
        for (; i < per_byte && j < n; ++i, ++j)
            out[j] = field<D>(*p, i);
        if (i == per_byte) {
            ++p;
            i = 0;
        }
    }
    for (; n - j >= per_byte; j += per_byte, ++p) {
        const byte b = *p;
        for (int k = 0; k < per_byte; ++k)
            out[j + k] = field<D>(b, k);
    }
    for (; j < n; ++j, ++i)
        out[j] = field<D>(*p, i);
    u->pixel_ptr = p;
    u->pxlget = fwd_at<D>[(std::size_t)i];
}

// D-bit pixels backwards: positions fall within a byte, then the byte
// before.
template <int D>
void block_rev(upd_state *u, std::uint32_t *out, int n)
{
    constexpr int per_byte = 8 / D;
    int i = position_of(rev_at<D>, u->pxlget);
    if (i < 0) {
        for (int j = 0; j < n; ++j)
            out[j] = u->pxlget(u);
        return;
    }
    const byte *p = u->pixel_ptr;
    int j = 0;
    if (i != per_byte - 1 && n > 0) {
        for (; i >= 0 && j < n; --i, ++j)
            out[j] = field<D>(*p, i);
        if (i < 0) {
            --p;
            i = per_byte - 1;
        }
    }
    for (; n - j >= per_byte; j += per_byte, --p) {
        const byte b = *p;
        for (int k = 0; k < per_byte; ++k)
            out[j + k] = field<D>(b, per_byte - 1 - k);
    }
    for (; j < n; ++j, --i)
        out[j] = field<D>(*p, i);
    u->pixel_ptr = p;
    u->pxlget = rev_at<D>[(std::size_t)i];
}

// Whole-byte pixels: B bytes each, most significant first. Backwards the
// cursor is on the last byte of the pixel.
template <int B>
inline std::uint32_t bytes_at(const byte *p)
{
    std::uint32_t v = 0;
    for (int k = 0; k < B; ++k)
        v = v << 8 | p[k];
    return v;
}

template <int B>
void block_bytes_fwd(upd_state *u, std::uint32_t *out, int n)
{
    const byte *p = u->pixel_ptr;
    for (int j = 0; j < n; ++j)
        out[j] = bytes_at<B>(p + (std::ptrdiff_t)B * j);
    u->pixel_ptr = p + (std::ptrdiff_t)B * n;
}

template <int B>
void block_bytes_rev(upd_state *u, std::uint32_t *out, int n)
{
    const byte *p = u->pixel_ptr - (B - 1);
    for (int j = 0; j < n; ++j)
        out[j] = bytes_at<B>(p - (std::ptrdiff_t)B * j);
    u->pixel_ptr -= (std::ptrdiff_t)B * n;
}

void block_nix(upd_state *, std::uint32_t *out, int n) { std::fill(out, out + std::max(n, 0), 0u); }

void no_pixels(upd_state *u)
{
    u->pxlget = upd_pxlgetnix;
    u->pxlblock = block_nix;
}

struct named_getter {
    upd_pxlget_proc proc;
    const char *name;
};
const named_getter getter_names[] = {
    {get_fwd<1, 1>, "upd_pxlget1f1"}, {get_fwd<1, 2>, "upd_pxlget1f2"},
    {get_fwd<1, 3>, "upd_pxlget1f3"}, {get_fwd<1, 4>, "upd_pxlget1f4"},
    {get_fwd<1, 5>, "upd_pxlget1f5"}, {get_fwd<1, 6>, "upd_pxlget1f6"},
    {get_fwd<1, 7>, "upd_pxlget1f7"}, {get_fwd<1, 8>, "upd_pxlget1f8"},
    {get_rev<1, 1>, "upd_pxlget1r1"}, {get_rev<1, 2>, "upd_pxlget1r2"},
    {get_rev<1, 3>, "upd_pxlget1r3"}, {get_rev<1, 4>, "upd_pxlget1r4"},
    {get_rev<1, 5>, "upd_pxlget1r5"}, {get_rev<1, 6>, "upd_pxlget1r6"},
    {get_rev<1, 7>, "upd_pxlget1r7"}, {get_rev<1, 8>, "upd_pxlget1r8"},
    {get_fwd<2, 1>, "upd_pxlget2f1"}, {get_fwd<2, 2>, "upd_pxlget2f2"},
    {get_fwd<2, 3>, "upd_pxlget2f3"}, {get_fwd<2, 4>, "upd_pxlget2f4"},
    {get_rev<2, 1>, "upd_pxlget2r1"}, {get_rev<2, 2>, "upd_pxlget2r2"},
    {get_rev<2, 3>, "upd_pxlget2r3"}, {get_rev<2, 4>, "upd_pxlget2r4"},
    {get_fwd<4, 1>, "upd_pxlget4f1"}, {get_fwd<4, 2>, "upd_pxlget4f2"},
    {get_rev<4, 1>, "upd_pxlget4r1"}, {get_rev<4, 2>, "upd_pxlget4r2"},
    {get8f, "upd_pxlget8f"},          {get8r, "upd_pxlget8r"},
    {get16f, "upd_pxlget16f"},        {get16r, "upd_pxlget16r"},
    {get24f, "upd_pxlget24f"},        {get24r, "upd_pxlget24r"},
    {get32f, "upd_pxlget32f"},        {get32r, "upd_pxlget32r"},
    {upd_pxlgetnix, "upd_pxlgetnix"}};

int depth_of(const upd_state *u)
{
    const qm_param_int_array &ci = u->int_a[IA_COLOR_INFO];
    return ci.size >= 2 ? ci.data[1] : 0;
}

}  // namespace

std::uint32_t upd_pxlgetnix(upd_state *) { return 0; }

const char *upd_pxlget_name(upd_pxlget_proc proc)
{
    for (const named_getter &g : getter_names)
        if (g.proc == proc)
            return g.name;
    return "";
}

int upd_pxlfwd(upd_state *u)
{
    u->pixel_ptr = u->scanline;
    if (u->scanline == nullptr) {
        no_pixels(u);
        return 0;
    }
    const int depth = depth_of(u);
    switch (depth) {
    case 1:
        u->pxlget = get_fwd<1, 1>;
        u->pxlblock = block_fwd<1>;
        break;
    case 2:
        u->pxlget = get_fwd<2, 1>;
        u->pxlblock = block_fwd<2>;
        break;
    case 4:
        u->pxlget = get_fwd<4, 1>;
        u->pxlblock = block_fwd<4>;
        break;
    case 8:
        u->pxlget = get8f;
        u->pxlblock = block_bytes_fwd<1>;
        break;
    case 16:
        u->pxlget = get16f;
        u->pxlblock = block_bytes_fwd<2>;
        break;
    case 24:
        u->pxlget = get24f;
        u->pxlblock = block_bytes_fwd<3>;
        break;
    case 32:
        u->pxlget = get32f;
        u->pxlblock = block_bytes_fwd<4>;
        break;
    default:
        errprintf(u->memory, "upd_pxlfwd: unsupported depth (%d)\n", depth);
        no_pixels(u);
        break;
    }
    return 0;
}

int upd_pxlrev(upd_state *u)
{
    u->pixel_ptr = u->scanline;
    const int width = std::min(u->src_width, u->out_width);
    // A line of no pixels has no last pixel to start from.
    if (u->scanline == nullptr || width <= 0) {
        no_pixels(u);
        return 0;
    }
    const int depth = depth_of(u);
    const unsigned e = (unsigned)(width - 1) * (unsigned)(depth > 0 ? depth : 0);
    const unsigned b = e % 8;
    const byte *last = u->scanline + e / 8;
    switch (depth) {
    case 1:
        u->pxlget = rev_at<1>[b];
        u->pxlblock = block_rev<1>;
        break;
    case 2:
        u->pxlget = rev_at<2>[b / 2];
        u->pxlblock = block_rev<2>;
        break;
    case 4:
        u->pxlget = rev_at<4>[b / 4];
        u->pxlblock = block_rev<4>;
        break;
    case 8:
        u->pxlget = get8r;
        u->pxlblock = block_bytes_rev<1>;
        break;
    case 16:
        u->pxlget = get16r;
        u->pxlblock = block_bytes_rev<2>;
        last += 1;
        break;
    case 24:
        u->pxlget = get24r;
        u->pxlblock = block_bytes_rev<3>;
        last += 2;
        break;
    case 32:
        u->pxlget = get32r;
        u->pxlblock = block_bytes_rev<4>;
        last += 3;
        break;
    default:
        errprintf(u->memory, "upd_pxlrev: unsupported depth (%d)\n", depth);
        no_pixels(u);
        return 0;
    }
    u->pixel_ptr = last;
    return 0;
}
