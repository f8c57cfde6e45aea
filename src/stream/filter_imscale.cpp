#include "stream/filter_imscale.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "base/errors.h"

// ---- The smoothing table ------------------------------------------------------------
//
// An entry describes a 4 x 2 patch of output pixels around one corner point
// of the input grid: the right half of pixel c1 and the left half of pixel c2
// in the own row, in the two output rows nearest the near neighbour row. The
// neighbourhood is columns c0..c3 of rows A (far, near side), B (near
// neighbour), C (own) and D (far side). Pixels are replicated, except that
// the output pixel touching the corner point takes the other colour where
// the own pixel is a notch in a region of that colour (its three neighbours
// at the corner all differ from it) that continues as a staircase rather than
// ending in a square corner. This cuts the steps of diagonal edges, for both
// colours alike, and keeps square corners and single pixels as they are.

namespace {

constexpr int bit_of(int code, int row, int col)
{
    return (code >> ((3 - row) * 4 + (3 - col))) & 1;
}

constexpr byte imask_entry(int code)
{
    enum { B = 1, C = 2, D = 3 };
    int r = bit_of(code, C, 1), s = bit_of(code, C, 2);
    int p = bit_of(code, B, 1), q = bit_of(code, B, 2);
    // The inner row and the outer row start as plain replication.
    int outer = r << 3 | r << 2 | s << 1 | s;
    int inner = outer;
    // The own pixel left of the corner.
    if (p == q && q == s && s != r && (bit_of(code, B, 0) == r || bit_of(code, D, 2) == r))
        outer ^= 1 << 2;
    // The own pixel right of the corner (the mirror image).
    if (p == q && q == r && r != s && (bit_of(code, B, 3) == s || bit_of(code, D, 1) == s))
        outer ^= 1 << 1;
    return byte(inner << 4 | outer);
}

constexpr std::array<byte, 65536> make_imasktab()
{
    std::array<byte, 65536> t{};
    for (int code = 0; code < 65536; ++code)
        t[size_t(code)] = imask_entry(code);
    return t;
}

inline stream_imscale_state *imscale(stream_state *st)
{
    return s_state_as<stream_imscale_state>(st);
}

const qm_ptr_element_t imscale_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(stream_imscale_state, window)},
    {qm_ptr_kind_struct, offsetof(stream_imscale_state, dst)},
};
const qm_struct_ptr_table_t imscale_ptr_table = {2, 0, nullptr, imscale_ptrs};

inline constexpr int imscale_max_dimension = 16777216;

}  // namespace

constexpr std::array<byte, 65536> imasktab = make_imasktab();
static_assert(imasktab[0xFFFF] == 0xFF && imasktab[0] == 0x00);

const qm_memory_struct_type_t st_imscale_state =
    qm_st_basic(sizeof(stream_imscale_state), "ImscaleDecode state", &imscale_ptr_table);

const stream_template s_imscale_template = {
    &st_imscale_state, s_imscale_init, s_imscale_process, 1, 1, s_imscale_release,
    nullptr,           nullptr};

int s_imscale_set_params(stream_imscale_state *ss, int width, int height)
{
    if (width < 0 || width > imscale_max_dimension || height < 0 || height > imscale_max_dimension)
        qm_return_error(qm_error_rangecheck);
    stream_image_scale_params_t &p = ss->params;
    p.spp_decode = 1;
    p.spp_interp = 1;
    p.BitsPerComponentIn = 1;
    p.WidthIn = width;
    p.HeightIn = height;
    p.BitsPerComponentOut = 1;
    p.MaxValueOut = 1;
    p.WidthOut = 4 * width;
    p.HeightOut = 4 * height;
    return 0;
}

int s_imscale_init(stream_state *st)
{
    stream_imscale_state *ss = imscale(st);
    const stream_image_scale_params_t &p = ss->params;
    if (p.WidthIn < 0 || p.WidthIn > imscale_max_dimension || p.HeightIn < 0 ||
        p.HeightIn > imscale_max_dimension)
        return ERRC;
    ss->src_size = (uint(p.WidthIn) + 7) / 8;
    ss->dst_size = (uint(p.WidthIn) + 1) / 2;
    ss->window = qm_alloc_bytes(st->memory, (ss->src_size + 2) * 4, "imscale window");
    ss->dst = qm_alloc_bytes(st->memory, ss->dst_size + 1, "imscale dst");
    if (ss->window == nullptr || ss->dst == nullptr) {
        s_imscale_release(st);
        return ERRC;
    }
    std::memset(ss->window, 0xff, (ss->src_size + 2) * 4);
    ss->src_y = 0;
    ss->src_offset = 0;
    ss->dst_y = 0;
    ss->dst_offset = ss->dst_size;
    return 0;
}

void s_imscale_release(stream_state *st)
{
    stream_imscale_state *ss = imscale(st);
    qm_free_object(st->memory, ss->window, "imscale window");
    qm_free_object(st->memory, ss->dst, "imscale dst");
    ss->window = nullptr;
    ss->dst = nullptr;
}

namespace {

// Computes output row n from the four window rows.
void imscale_row(stream_imscale_state *ss, int n)
{
    const uint stride = ss->src_size + 2;
    const byte *w[4] = {ss->window, ss->window + stride, ss->window + 2 * stride,
                        ss->window + 3 * stride};
    int phase = n & 3;
    const byte *rows[4];
    for (int k = 0; k < 4; ++k)
        rows[k] = phase < 2 ? w[k] : w[3 - k];
    const int nshift = phase == 0 || phase == 3 ? 0 : 4;
    byte *d = ss->dst;
    for (uint k = 0; k <= ss->dst_size; ++k) {
        uint i = k + 3, e = i / 4, sh = 11 - 2 * (i & 3);
        uint first = 0, second = 0;
        for (int r = 0; r < 4; ++r) {
            uint slice = ((uint(rows[r][e]) << 8 | rows[r][e + 1]) >> sh) & 31;
            first = first << 4 | (slice >> 1);
            second = second << 4 | (slice & 15);
        }
        d[k] = byte(((uint(imasktab[first]) >> nshift) << 4) + ((imasktab[second] >> nshift) & 15));
    }
    // The patches are centred on pixel boundaries: move the row back by 2 pixels.
    for (uint k = 0; k < ss->dst_size; ++k)
        d[k] = byte(d[k] << 2 | d[k + 1] >> 6);
}

}  // namespace

int s_imscale_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    stream_imscale_state *ss = imscale(st);
    const int height = ss->params.HeightIn;
    const uint stride = ss->src_size + 2;
    // Rows of no pixels deliver nothing: done, without working through
    // each of up to 4 x 16777216 empty rows.
    if (ss->src_size == 0)
        return EOFC;
    for (;;) {
        // 1. The rest of the current output row.
        if (ss->dst_offset < ss->dst_size) {
            uint room = uint(pw->limit - pw->ptr), left = ss->dst_size - ss->dst_offset;
            uint n = room < left ? room : left;
            std::memcpy(pw->ptr + 1, ss->dst + ss->dst_offset, n);
            pw->ptr += n;
            ss->dst_offset += n;
            if (ss->dst_offset < ss->dst_size)
                return 1;
        }
        // The whole enlarged image has been delivered.
        if (ss->dst_y >= 4 * height)
            return EOFC;
        // 2. The next output row, once the rows it needs are in the window.
        if (ss->dst_y < 4 * ss->src_y - 6) {
            imscale_row(ss, ss->dst_y);
            ss->dst_y++;
            ss->dst_offset = 0;
            continue;
        }
        // 3. More input; after the last row, white rows.
        bool ended = ss->src_y >= height;
        uint avail = uint(pr->limit - pr->ptr);
        if (!ended && avail == 0 && ss->src_size > 0)
            return 0;
        if (ss->src_offset == 0)
            std::memmove(ss->window, ss->window + stride, 3 * stride);
        byte *row = ss->window + 3 * stride;
        if (ended) {
            std::memset(row, 0xff, stride);
            ss->src_offset = ss->src_size;
        } else {
            uint n = ss->src_size - ss->src_offset;
            if (n > avail)
                n = avail;
            std::memcpy(row + 1 + ss->src_offset, pr->ptr + 1, n);
            pr->ptr += n;
            ss->src_offset += n;
        }
        if (ss->src_offset >= ss->src_size) {
            // The bits past the width are padding: white like the border.
            uint extra = uint(ss->params.WidthIn) & 7;
            if (extra != 0 && !ended)
                row[ss->src_size] |= byte(0xff >> extra);
            ss->src_y++;
            ss->src_offset = 0;
        }
    }
}
