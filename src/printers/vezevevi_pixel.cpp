// Pixel access of the vezevevi renderers: each getter returns one pixel of
// the source line and installs the getter of the next, so that the inner
// loop is one indirect call per pixel with no test of depth or bit position.
#include <algorithm>

#include "base/lib_ctx.h"
#include "printers/vezevevi.h"

namespace {

// Pixels of D bits (1, 2 or 4), I-th of the byte (1 = most significant).
// Forward getters advance after the last pixel of the byte, backward ones
// go back after the first.
template <int D, int I>
std::uint32_t get_fwd(upd_state *u);
// Both directions are declared ahead of their bodies because each getter names another instance of
// its own family as the next one.
template <int D, int I>
std::uint32_t get_rev(upd_state *u);

template <int D, int I>
std::uint32_t get_fwd(upd_state *u)
{
    constexpr int per_byte = 8 / D;
    const std::uint32_t v = (*u->pixel_ptr >> (D * (per_byte - I))) & ((1u << D) - 1);
    // The test must be made at compile time: the discarded branch is not instantiated, which ends
    // the chain of instances at per_byte instead of asking for I + 1 without end.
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
    // Mirror of the forward case: the chain of instances ends at 1, and the byte before is entered
    // at its last pixel, number per_byte.
    if constexpr (I == 1) {
        --u->pixel_ptr;
        u->pxlget = get_rev<D, per_byte>;
    } else {
        u->pxlget = get_rev<D, I - 1>;
    }
    return v;
}

// From 8 bits up a pixel fills whole bytes, so these getters only move the pointer and stay
// installed themselves.
std::uint32_t get8f(upd_state *u) { return *u->pixel_ptr++; }
std::uint32_t get8r(upd_state *u) { return *u->pixel_ptr--; }
std::uint32_t get16f(upd_state *u)
{
    const byte *p = u->pixel_ptr;
    u->pixel_ptr += 2;
    // The first byte is the most significant: 0x12 0x34 gives 0x1234.
    return (std::uint32_t)p[0] << 8 | p[1];
}
std::uint32_t get16r(upd_state *u)
{
    // Going backward, the pointer rests on the pixel's last byte, not its first, so the high byte
    // is at p[-1]. The wider backward getters keep the same rule, and upd_pxlrev must set the
    // pointer accordingly.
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
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return (std::uint32_t)p[0] << 24 | (std::uint32_t)p[1] << 16 | (std::uint32_t)p[2] << 8 | p[3];
}
std::uint32_t get32r(upd_state *u)
{
    const byte *p = u->pixel_ptr;
    u->pixel_ptr -= 4;
    return (std::uint32_t)p[-3] << 24 | (std::uint32_t)p[-2] << 16 | (std::uint32_t)p[-1] << 8 |
           p[0];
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

// The depth is the second number of the colour info array. A shorter array gives 0, which both
// start functions treat as an unsupported depth.
int depth_of(const upd_state *u)
{
    const qm_param_int_array &ci = u->int_a[IA_COLOR_INFO];
    return ci.size >= 2 ? ci.data[1] : 0;
}

}  // namespace

// Neither touches the pointer nor replaces itself, so a missing line can be read for any number of
// pixels and yields zeros.
std::uint32_t upd_pxlgetnix(upd_state *) { return 0; }

// Searches the table by address; a procedure not in it gives an empty string rather than null.
const char *upd_pxlget_name(upd_pxlget_proc proc)
{
    for (const named_getter &g : getter_names)
        if (g.proc == proc)
            return g.name;
    return "";
}

// Must run before the first pixel of a line is fetched through pxlget. An unsupported depth is
// only reported: the result is still 0 and the line reads as zeros.
int upd_pxlfwd(upd_state *u)
{
    u->pixel_ptr = u->scanline;
    if (u->scanline == nullptr) {
        u->pxlget = upd_pxlgetnix;
        return 0;
    }
    const int depth = depth_of(u);
    switch (depth) {
    case 1:
        u->pxlget = get_fwd<1, 1>;
        break;
    case 2:
        u->pxlget = get_fwd<2, 1>;
        break;
    case 4:
        u->pxlget = get_fwd<4, 1>;
        break;
    case 8:
        u->pxlget = get8f;
        break;
    case 16:
        u->pxlget = get16f;
        break;
    case 24:
        u->pxlget = get24f;
        break;
    case 32:
        u->pxlget = get32f;
        break;
    default:
        errprintf(u->memory, "upd_pxlfwd: unsupported depth (%d)\n", depth);
        u->pxlget = upd_pxlgetnix;
        break;
    }
    return 0;
}

int upd_pxlrev(upd_state *u)
{
    u->pixel_ptr = u->scanline;
    // The backward walk starts at the last pixel that both the source and the output have, so a
    // wider source is cut at the output width.
    const int width = std::min(u->src_width, u->out_width);
    // A line of no pixels has no last pixel to start from.
    if (u->scanline == nullptr || width <= 0) {
        u->pxlget = upd_pxlgetnix;
        return 0;
    }
    const int depth = depth_of(u);
    // e is the bit offset of the last pixel, split into byte and bit. A width of 11 at depth 1
    // gives e = 10, so byte 1 and b = 2, the third pixel, get_rev<1, 3>.
    const unsigned e = (unsigned)(width - 1) * (unsigned)(depth > 0 ? depth : 0);
    const unsigned b = e % 8;
    const byte *last = u->scanline + e / 8;
    switch (depth) {
    case 1: {
        static const upd_pxlget_proc r[8] = {get_rev<1, 1>, get_rev<1, 2>, get_rev<1, 3>,
                                             get_rev<1, 4>, get_rev<1, 5>, get_rev<1, 6>,
                                             get_rev<1, 7>, get_rev<1, 8>};
        u->pxlget = r[b];
        break;
    }
    case 2: {
        static const upd_pxlget_proc r[4] = {get_rev<2, 1>, get_rev<2, 2>, get_rev<2, 3>,
                                             get_rev<2, 4>};
        // At depth 2 the bit offset is even, so halving it gives the pixel's index: width 7 gives
        // e = 12, b = 4 and get_rev<2, 3>.
        u->pxlget = r[b / 2];
        break;
    }
    case 4:
        u->pxlget = b == 0 ? get_rev<4, 1> : get_rev<4, 2>;
        break;
    case 8:
        u->pxlget = get8r;
        break;
    case 16:
        u->pxlget = get16r;
        // last points at the first byte of the pixel, but the backward getters start from its last
        // one. For width 3 at 16 bits, byte 4 becomes byte 5.
        last += 1;
        break;
    case 24:
        u->pxlget = get24r;
        last += 2;
        break;
    case 32:
        u->pxlget = get32r;
        last += 3;
        break;
    default:
        errprintf(u->memory, "upd_pxlrev: unsupported depth (%d)\n", depth);
        u->pxlget = upd_pxlgetnix;
        return 0;
    }
    u->pixel_ptr = last;
    return 0;
}
