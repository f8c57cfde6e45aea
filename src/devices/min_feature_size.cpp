// The minimum-feature filter: black runs shorter than N pixels grow
// sideways through 16-bit window tables built once per page, and a black
// feature that starts on a line is carried one line down (up on the last
// line), so that dots and hairlines survive fax coding and printing.
#include <cstring>

#include "base/errors.h"
#include "devices/fax_device.h"

// Thickens thin black marks on a 1-bit page that is fed through one row at a time.
// min_feature_size_init allocates the state and works out the sideways growth for each possible
// pixel window beforehand, so min_feature_size_process needs only table lookups across a row. That
// call then stores the row in a ring of line buffers, merges it with its neighbours vertically and
// gives back the row before it. Rows must therefore come in page order, with one extra call after
// the last, and min_feature_size_dnit releases the state.
struct min_feature_data {
    qm_memory_t *memory;
    int min_size;
    int width, height;
    // Row fed last. It starts at -1 because min_feature_size_process increments it before use, and
    // it is not reset, so one state serves one page.
    int cur_line;
    int line_size;
    byte *lines;    // 2N line buffers, one block
    byte *ptrs[8];  // newest first
    byte window[65536];
    byte first[256];
    byte last[256];
};

namespace {

// The highest bit number below e whose bit is set (one = true) or clear in
// v; -1 when there is none.
int next_bit_below(unsigned v, int e, bool one)
{
    for (int b = e - 1; b >= 0; --b)
        if (((v >> b) & 1u) == (one ? 1u : 0u))
            return b;
    return -1;
}

void set_bit(unsigned &v, int b)
{
    // edge_entries passes l - 2, which is -1 when l is 1; shifting by a negative count would be
    // undefined.
    if (b >= 0)
        v |= 1u << b;
}
void set_bits(unsigned &v, int lo, int hi)
{
    for (int b = lo; b <= hi; ++b)
        set_bit(v, b);
}

byte window_entry(unsigned v, int n)
{
    // Scans runs of set bits from the left: l is a run's leftmost bit and m the clear bit after
    // it, so the run is l - m pixels long. Growth goes into g itself, and the scan resumes below
    // the enlarged run. For n = 4 a lone pixel at bit 8 becomes bits 9 to 6.
    unsigned g = v;
    int e = 16;
    for (;;) {
        const int l = next_bit_below(g, e, true);
        if (l < 0)
            break;
        const int m = next_bit_below(g, l, false);
        if (l - m < n) {
            if (n == 2) {
                if (l > 0)
                    set_bit(g, m);
                else
                    set_bits(g, 0, 1);
            } else if (n == 3) {
                if (l >= 1 && l <= 14) {
                    set_bit(g, m + 2);
                    set_bit(g, l - 1);
                } else if (l == 15) {
                    set_bits(g, 13, 15);
                } else {
                    set_bits(g, 0, 2);
                }
            } else {
                if (l >= 2 && l <= 14) {
                    set_bit(g, m + 2);
                    set_bit(g, l - 1);
                    set_bit(g, l - 2);
                } else if (l == 15) {
                    set_bits(g, 12, 15);
                } else {
                    set_bits(g, 0, 3);
                }
            }
        }
        e = next_bit_below(g, l, false);
        if (e < 0)
            break;
    }
    return (byte)((g >> 4) & 0xff);
}

void edge_entries(unsigned b, int n, byte *pf, byte *pl)
{
    // Runs are found in f alone, and l8 receives growth alongside it. The two differ for runs
    // touching an end: with n = 2 a pixel at bit 0 widens to bits 1 and 0 in the last-byte table
    // only.
    unsigned f = b, l8 = b;
    int e = 8;
    for (;;) {
        const int l = next_bit_below(f, e, true);
        if (l < 0)
            break;
        const int m = next_bit_below(f, l, false);
        if (l - m < n) {
            if (n == 2) {
                if (l > 0) {
                    set_bit(f, m);
                    set_bit(l8, m);
                } else {
                    set_bits(l8, 0, 1);
                }
            } else if (n == 3) {
                if (l >= 1 && l <= 6) {
                    set_bit(f, m + 2);
                    set_bit(f, l - 2);
                    set_bit(l8, m + 2);
                    set_bit(l8, l - 2);
                } else if (l == 7) {
                    set_bits(f, 5, 7);
                } else {
                    set_bits(f, 0, 2);
                    set_bits(l8, 0, 2);
                }
            } else {
                if (l >= 2 && l <= 6) {
                    for (int bit : {m + 2, l - 1, l - 2}) {
                        set_bit(f, bit);
                        set_bit(l8, bit);
                    }
                } else if (l == 7) {
                    f |= 0xfd;
                } else {
                    set_bits(f, 0, 3);
                    set_bits(l8, 0, 3);
                }
            }
        }
        e = next_bit_below(f, l, false);
        if (e < 0)
            break;
    }
    *pf = (byte)f;
    *pl = (byte)l8;
}

}  // namespace

int min_feature_size_init(qm_memory_t *mem, int min_size, int width, int height,
                          min_feature_data **pdata)
{
    *pdata = nullptr;
    // ptrs holds eight pointers and 2 * min_size of them are used, hence at most 4. Sizes below 2
    // are refused, so callers must leave the filter out for them.
    if (min_size > 4 || min_size < 2 || width <= 0 || height <= 0)
        qm_return_error(qm_error_limitcheck);
    auto *d = reinterpret_cast<min_feature_data *>(
        qm_alloc_bytes(mem, sizeof(min_feature_data), "mem_feature_size(data)"));
    if (d == nullptr)
        qm_return_error(qm_error_VMerror);
    d->memory = mem;
    d->min_size = min_size;
    d->width = width;
    d->height = height;
    d->cur_line = -1;
    d->line_size = (width + 7) / 8;
    const uint total = (uint)(2 * min_size) * (uint)d->line_size;
    d->lines = qm_alloc_bytes(mem, total, "mem_feature_size(lines)");
    if (d->lines == nullptr) {
        qm_free_object(mem, d, "mem_feature_size(data)");
        qm_return_error(qm_error_VMerror);
    }
    // Cleared buffers act as white rows above the page, so whatever is black in row 0 counts as
    // starting there.
    std::memset(d->lines, 0, total);
    for (int i = 0; i < 2 * min_size; ++i)
        d->ptrs[i] = d->lines + (std::size_t)i * (std::size_t)d->line_size;
    for (unsigned v = 0; v < 65536; ++v)
        d->window[v] = window_entry(v, min_size);
    for (unsigned b = 0; b < 256; ++b)
        edge_entries(b, min_size, &d->first[b], &d->last[b]);
    *pdata = d;
    return 0;
}

int min_feature_size_process(byte *line, min_feature_data *d)
{
    const int n = d->line_size;
    const int p = (8 - d->width % 8) % 8;
    ++d->cur_line;
    // Across: each byte is judged with four pixels of context on each side.
    unsigned window = (unsigned)d->first[line[0]] << 4;
    for (int i = 0; i + 1 < n; ++i) {
        const unsigned c = line[i + 1];
        const unsigned index = (window | (c >> 4)) & 0xffff;
        line[i] = d->window[index];
        // The left context joins the last four pixels as read and as grown, so a run crossing the
        // byte boundary is still seen. With N = 2, bytes 01 00 00 at width 24 become 01 80 00.
        window = (((unsigned)line[i] << 12) | (index << 8) | (c << 4)) & 0xffff;
    }
    // The last eight pixels through the last-byte table.
    const int k = n - 1;
    const unsigned before = k > 0 ? line[k - 1] : 0;
    // These pixels may straddle two bytes: width 20 gives p = 4 and takes the low half of byte 1
    // with the high half of byte 2. y is split the same way when merged back.
    const unsigned x = ((before * 256 + line[k]) >> p) & 0xff;
    const unsigned y = d->last[x];
    if (k > 0)
        line[k - 1] |= (byte)(y >> (8 - p));
    line[k] |= (byte)((y << p) & 0xff);
    // Down: the oldest buffer becomes the newest.
    const int count = 2 * d->min_size;
    byte *oldest = d->ptrs[count - 1];
    std::memmove(&d->ptrs[1], &d->ptrs[0], sizeof(byte *) * (std::size_t)(count - 1));
    d->ptrs[0] = oldest;
    std::memcpy(oldest, line, (std::size_t)n);
    byte *cur = d->ptrs[0], *prev = d->ptrs[1], *prev2 = d->ptrs[2];
    if (d->cur_line < d->height - 1) {
        // Black in the previous row but not in the one above it starts there and is repeated here.
        // prev already holds earlier carries, so a dot on row 5 reaches row 6 and stops.
        for (int i = 0; i < n; ++i)
            cur[i] |= (byte)(prev[i] & ~prev2[i]);
    } else if (d->cur_line == d->height - 1) {
        // No row follows the last one, so its pixels are merged up into the row about to be
        // returned.
        for (int i = 0; i < n; ++i)
            prev[i] |= cur[i];
    }
    std::memcpy(line, prev, (std::size_t)n);
    return d->cur_line > 0 ? n : 0;
}

void min_feature_size_dnit(min_feature_data *d)
{
    if (d == nullptr)
        return;
    // The line block goes first because d holds its pointer and the allocator.
    qm_free_object(d->memory, d->lines, "mem_feature_size(lines)");
    qm_free_object(d->memory, d, "mem_feature_size(data)");
}
