// Pieces shared by the Type 1 and Type 2 charstring interpreters: the
// decrypting byte reader, charstring numbers and the call-stack frames.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "font/type1_interp.h"
#include "stream/filter_eexec.h"

namespace qx_charstring {

// Reads a charstring byte by byte, decrypting when lenIV is 0 or more.
struct cs_reader {
    const byte *data;
    uint size, pos;
    std::uint16_t state;
    bool encrypted;

    // The next plain byte, or -1 at the end of the charstring.
    int next()
    {
        if (pos >= size)
            return -1;
        const byte c = data[pos++];
        if (!encrypted)
            return c;
        const byte p = byte(c ^ (state >> 8));
        state = std::uint16_t((unsigned(c) + state) * 52845u + 22719u);
        return p;
    }
};

// Starts a charstring: decryption restarted and the lenIV bytes passed over.
inline int reader_start(cs_reader *r, const qm_glyph_data_t *pgd, int lenIV)
{
    r->data = pgd->bits.data;
    r->size = pgd->bits.size;
    r->pos = 0;
    r->state = crypt_charstring_seed;
    r->encrypted = lenIV >= 0;
    if (r->data == nullptr || r->size == 0)
        qm_return_error(qm_error_invalidfont);
    for (int i = 0; i < lenIV; ++i)
        if (r->next() < 0)
            qm_return_error(qm_error_invalidfont);
    return 0;
}

inline int fixed_to_int(fixed v) { return v / fixed_1; }

// A double, truncated, clamped into the fixed range.
inline fixed double_to_fixed_clamped(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return max_fixed;
    if (v <= -2147483648.0)
        return min_fixed;
    return fixed(v);
}

// A number whose first byte c (32..255) has been read: its integer value.
inline int read_number(cs_reader *r, int c, std::int32_t *pv)
{
    if (c <= 246) {
        *pv = c - 139;
        return 0;
    }
    if (c <= 254) {
        const int w = r->next();
        if (w < 0)
            qm_return_error(qm_error_invalidfont);
        *pv = c <= 250 ? (c - 247) * 256 + w + 108 : -(c - 251) * 256 - w - 108;
        return 0;
    }
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        const int b = r->next();
        if (b < 0)
            qm_return_error(qm_error_invalidfont);
        u = (u << 8) | std::uint32_t(b);
    }
    *pv = std::int32_t(u);
    return 0;
}

// A 255 number too large for fixed must be followed by a number and div:
// the quotient is the one value.
inline int check_float(cs_reader *r, std::int32_t big, fixed *pv)
{
    int c = r->next();
    if (c < 32)
        qm_return_error(qm_error_rangecheck);
    std::int32_t divisor;
    int code = read_number(r, c, &divisor);
    if (code < 0)
        return code;
    if (r->next() != 12 || r->next() != 12)
        qm_return_error(qm_error_rangecheck);
    if (divisor == 0)
        qm_return_error(qm_error_rangecheck);
    const std::int64_t q = std::int64_t(big) / divisor;
    if (q > 8388607 || q < -8388607)
        qm_return_error(qm_error_rangecheck);
    *pv = fixed(double(big) / divisor * 256);
    return 0;
}

// A charstring number into fixed, through check_float when it is too large.
inline int read_fixed(cs_reader *r, int c, fixed *pv)
{
    std::int32_t v;
    int code = read_number(r, c, &v);
    if (code < 0)
        return code;
    const std::int64_t f = std::int64_t(v) * fixed_1;
    if (f > INT32_MAX || f < INT32_MIN)
        return check_float(r, v, pv);
    *pv = fixed(f);
    return 0;
}

// Frees a frame's charstring when the interpreter owns it.
inline void frame_free(qm_type1_frame *f, const char *cname = "qm_type1_interpret")
{
    if (f->owned)
        qm_glyph_data_free(&f->cs_data, cname);
    f->owned = false;
    qm_glyph_data_from_null(&f->cs_data);
}

// Back to the glyph frame alone.
inline void frames_release_to_glyph(qm_type1_state *pcis)
{
    while (pcis->ips_count > 1)
        frame_free(&pcis->ipstack[--pcis->ips_count]);
}

// Enters a subroutine: the caller's position kept in its frame, a new frame
// for gd (owned) and the reader at its start. Too deep a call frees gd.
inline int frame_call(qm_type1_state *pcis, qm_type1_frame **pipsp, cs_reader *r,
                      const qm_glyph_data_t &gd, int lenIV, const char *cname)
{
    if (pcis->ips_count >= T1_MAX_CALLS) {
        qm_glyph_data_t copy = gd;
        qm_glyph_data_free(&copy, cname);
        qm_return_error(qm_error_invalidfont);
    }
    (*pipsp)->pos = r->pos;
    (*pipsp)->dstate = r->state;
    *pipsp = &pcis->ipstack[pcis->ips_count++];
    (*pipsp)->cs_data = gd;
    (*pipsp)->owned = true;
    return reader_start(r, &(*pipsp)->cs_data, lenIV);
}

// Leaves a subroutine: its frame freed, the reader back in the caller.
inline int frame_return(qm_type1_state *pcis, qm_type1_frame **pipsp, cs_reader *r,
                        const char *cname)
{
    if (pcis->ips_count <= 1)
        qm_return_error(qm_error_invalidfont);
    frame_free(*pipsp, cname);
    --pcis->ips_count;
    *pipsp = &pcis->ipstack[pcis->ips_count - 1];
    r->data = (*pipsp)->cs_data.bits.data;
    r->size = (*pipsp)->cs_data.bits.size;
    r->pos = (*pipsp)->pos;
    r->state = (*pipsp)->dstate;
    return 0;
}

// a + b held in the fixed range.
inline fixed fixed_add_sat(fixed a, fixed b)
{
    return double_to_fixed_clamped(double(a) + double(b));
}

// a / b in fixed, computed as doubles; a zero divisor gives 0.
inline fixed fixed_div(fixed a, fixed b)
{
    return b == 0 ? 0 : double_to_fixed_clamped(double(a) / b * 256);
}

// The entry of a run or a resumption: the hinter started or mapped as the
// initialisation state asks (font_type for its font data), the current
// frame's reader (at glyph data's start, or where the frame stopped) and the
// operands kept across the last return.
int enter(qm_type1_state *pcis, int font_type, const qm_glyph_data_t *pgd, cs_reader *r,
          qm_type1_frame **pipsp, fixed *cstack, int *pcount);

// The end of the glyph: the hinter's outline out, the current point moved to
// the width, the subroutine frames freed, then qm_type1_endchar's result.
int end_glyph(qm_type1_state *pcis);

// Inside an interpreter's loop: k operands needed (invalidfont), and an
// error passed up from e.
#define CS_NEED(k)                                                                                 \
    do {                                                                                           \
        if (n < (k))                                                                               \
            qm_return_error(qm_error_invalidfont);                                                 \
    } while (0)
#define CS_CHECK(e)                                                                                \
    do {                                                                                           \
        if ((code = (e)) < 0)                                                                      \
            return code;                                                                           \
    } while (0)

}  // namespace qx_charstring
