// Well-tempered screens from their cells: sampling the spot function over
// the cell, turning the samples into thresholds that spread each new
// threshold's influence over its neighbourhood (kept in the persistent cache,
// item type 3), and the screen's serialised forms.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "base/disk_cache.h"
#include "base/errors.h"
#include "halftone/wts.h"

namespace {

constexpr int cache_type_thresholds = 3;
// Bounds w * h so that the sample and key sizes, at 4 bytes per cell plus 12, still fit in an int:
// 2^24 cells take 67108864 bytes.
constexpr std::int64_t max_cell_size = (std::int64_t)1 << 24;

double wround(double z) { return std::floor(z + 0.5); }

// A spot value in -1 .. 1 as an unsigned 32-bit sample.
std::uint32_t value_to_u32(double v)
{
    // Maps -1 to 0, 0 to 2147483647 and 1 to 4294967294; the checks that follow turn a NaN into 0
    // and keep the cast in range.
    const double s = (v + 1) * 2147483647.0;
    if (!(s > 0))
        return 0;
    if (s >= 4294967295.0)
        return 4294967295u;
    return (std::uint32_t)s;
}

// The cell position of offset (dx, dy) from (x0, y0): the row wraps, each
// wrap downward moving the column by +shift, then the column wraps.
int cell_position(std::int64_t x0, std::int64_t y0, std::int64_t dx, std::int64_t dy, int w, int h,
                  int shift)
{
    std::int64_t y = y0 + dy;
    // With w = 8, h = 4 and shift = 3, offset (0, 2) from (6, 3) gives y = 5, so q = 1 and row 1;
    // then x = 6 + 3 = 9, which is column 1, and the result is 9.
    std::int64_t q = y / h;
    y -= q * h;
    if (y < 0) {
        y += h;
        --q;
    }
    std::int64_t x = (x0 + dx + q * shift) % w;
    if (x < 0)
        x += w;
    return (int)(y * w + x);
}

// Never asks for zero bytes, so a null result means failure. The block is released with std::free
// in wts_screen_from_enum.
void *cache_alloc(void *, int bytes) { return std::malloc(bytes > 0 ? (size_t)bytes : 1); }

// Computes the thresholds of an unsampled-by-cache cell into samples
// (overwriting them); false when storage fails.
bool compute_thresholds(std::uint32_t *samples, int w, int h, int shift, double ux, double vx)
{
    const int n = w * h;
    const double s = ux * ux + vx * vx;
    if (!(s > 0) || !std::isfinite(s))
        return false;
    // The kernel is a Gaussian whose width follows the screen's step: at radius 5 / sqrt(s) the
    // exponent is -25, so almost nothing is left to add further out. With s = 0.01, R is about 50.
    const double amp = std::sqrt(s) * 33554432.0;
    const double rr = 5 / std::sqrt(s);
    const int R = rr > 8192 ? 8192 : (int)rr;
    std::vector<std::uint32_t> kernel;
    std::vector<std::uint32_t> buf;
    std::vector<int> order;
    try {
        kernel.assign((size_t)n, 0);
        buf.assign((size_t)n, 0);
        order.resize((size_t)n);
    } catch (...) {
        return false;
    }
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
            const double v = amp * std::exp(-s * ((double)dx * dx + (double)dy * dy));
            const std::uint32_t add = v >= 4294967295.0 ? 4294967295u
                                      : v > 0           ? (std::uint32_t)v
                                                        : 0;
            // Offsets outside the cell fold back into it, so several may add to one entry when the
            // kernel is larger than the cell.
            kernel[(size_t)cell_position(0, 0, dx, dy, w, h, shift)] += add;
        }
    // Only the kernel's non-zero entries move the working values.
    std::vector<std::pair<int, std::uint32_t>> taps;
    for (int i = 0; i < n; ++i)
        if (kernel[(size_t)i] != 0)
            taps.emplace_back(i, kernel[(size_t)i]);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so equal samples keep their row-major order and the same input yields the same
    // thresholds.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return samples[a] < samples[b]; });
    // Spreads the ranks evenly over 24 bits: for n = 4 the values are 2097152, 6291456, 10485760
    // and 14680064.
    for (int r = 0; r < n; ++r)
        buf[(size_t)order[(size_t)r]] = (std::uint32_t)std::floor((r + 0.5) * 16777216.0 / n);
    // The spot samples may be overwritten only now, after order has taken their ranking.
    std::fill(samples, samples + n, 0u);
    // Hands out thresholds in rising order. Each pick takes the lowest working value among the
    // next 5000 entries of order, then raises the values around the picked cell so that its
    // neighbours tend to be picked later. The swap keeps order a permutation, so every cell gets
    // exactly one threshold.
    for (int j = 0; j < n; ++j) {
        const int end = std::min(n, j + 5000);
        int bi = j;
        for (int t = j + 1; t < end; ++t)
            if (buf[(size_t)order[(size_t)t]] < buf[(size_t)order[(size_t)bi]])
                bi = t;
        std::swap(order[(size_t)j], order[(size_t)bi]);
        const int cell = order[(size_t)j];
        // The factor keeps the value at or below 32759 after the later shift by 9; for n = 4 the
        // shifted thresholds are 4094, 12284, 20474 and 28664.
        samples[cell] = (std::uint32_t)std::floor((j + 0.5) * 16773119.0 / n);
        const int cx = cell % w, cy = cell / w;
        // A kernel index is used as an offset from the picked cell and wraps with the same shift
        // as when the kernel was built.
        for (const auto &[pos, val] : taps)
            buf[(size_t)cell_position(cx, cy, pos % w, pos / w, w, h, shift)] += val;
        // Subtracting one common minimum from all unpicked cells leaves their differences as they
        // were and holds down the growing 32-bit sums. The second test makes sure that order[j +
        // 1] exists.
        if (j % 256 == 255 && j + 1 < n) {
            std::uint32_t lo = buf[(size_t)order[(size_t)j + 1]];
            for (int t = j + 2; t < n; ++t)
                lo = std::min(lo, buf[(size_t)order[(size_t)t]]);
            for (int t = j + 1; t < n; ++t)
                buf[(size_t)order[(size_t)t]] -= lo;
        }
    }
    return true;
}

std::int32_t rate_16_16(double rate)
{
    // Rounds to the nearest 16.16 value: 0.25 becomes 16384, which get_samples_j divides by 65536
    // again.
    const double v = std::floor(rate * 65536 + 0.5);
    return wts_double_to_int_cap(v);
}

// The header and thresholds of a new screen of the type, or none.
wts_screen *alloc_screen(int type, int w, int h)
{
    if (w <= 0 || h <= 0 || (std::int64_t)w * h > max_cell_size)
        return nullptr;
    const size_t rec = type == 1 ? sizeof(wts_screen_j) : sizeof(wts_screen_h);
    // Zeroed, so fields that a caller does not set, such as cell_shift for type 2, read as 0. The
    // samples allocated next are not initialised and must all be filled by the caller.
    auto *ws = static_cast<wts_screen *>(std::calloc(1, rec));
    if (!ws)
        return nullptr;
    ws->samples = static_cast<std::uint16_t *>(std::malloc((size_t)w * h * 2));
    if (!ws->samples) {
        std::free(ws);
        return nullptr;
    }
    ws->type = type;
    ws->cell_width = w;
    ws->cell_height = h;
    if (type == 1) {
        auto *wsj = static_cast<wts_screen_j *>(ws);
        // Zeroed tags would match position 0 and return an entry that was never computed; -1
        // cannot match a non-negative position.
        for (int i = 0; i < 512; ++i)
            wsj->xcache[i].tag = wsj->ycache[i].tag = -1;
    }
    return ws;
}

std::int32_t get_le32(const byte *p)
{
    return (std::int32_t)((std::uint32_t)p[0] | (std::uint32_t)p[1] << 8 |
                          (std::uint32_t)p[2] << 16 | (std::uint32_t)p[3] << 24);
}

std::int32_t get_host32(const byte *p)
{
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

int wts_size(const wts_screen *ws)
{
    switch (ws->type) {
    case 0:
        return 20;
    case 1:
        return 16452;
    case 2:
        return 44;
    default:
        return 0;
    }
}

// Takes ownership of wcp: it is freed on every failure here and otherwise by qm_wts_free_enum, so
// it must come from malloc and the caller must not free it.
wts_screen_enum *qm_wts_screen_enum_new(wts_cell_params *wcp)
{
    if (!wcp)
        return nullptr;
    if ((wcp->type != 1 && wcp->type != 2) || wcp->width <= 0 || wcp->height <= 0 ||
        (std::int64_t)wcp->width * wcp->height > max_cell_size) {
        std::free(wcp);
        return nullptr;
    }
    auto *wse = static_cast<wts_screen_enum *>(std::calloc(1, sizeof(wts_screen_enum)));
    if (!wse) {
        std::free(wcp);
        return nullptr;
    }
    wse->type = wcp->type;
    wse->width = wcp->width;
    wse->height = wcp->height;
    wse->size = wcp->width * wcp->height;
    wse->idx = 0;
    wse->wcp = wcp;
    // Unsampled cells read as 0 rather than as whatever memory held.
    wse->samples = static_cast<std::uint32_t *>(std::calloc((size_t)wse->size, 4));
    if (!wse->samples) {
        std::free(wcp);
        std::free(wse);
        return nullptr;
    }
    if (wcp->type == 2) {
        const auto *h = static_cast<const wts_cell_params_h *>(wcp);
        const int px = h->px, py = h->py;
        // Each step is rounded so that a part spans whole periods of the spot function and its
        // ends meet. With px = 7 and a step of 0.15, 1.05 rounds to 1 and the step becomes 1/7. An
        // empty part is skipped, as it would divide by zero.
        if (px > 0) {
            wse->ufast1 = wround(px * h->x_step_u) / px;
            wse->vfast1 = wround(px * h->x_step_v) / px;
        }
        if (wcp->width - px > 0) {
            const int p2 = wcp->width - px;
            wse->ufast2 = wround(p2 * h->x_step_u) / p2;
            wse->vfast2 = wround(p2 * h->x_step_v) / p2;
        }
        if (py > 0) {
            wse->uslow1 = wround(py * h->y_step_u) / py;
            wse->vslow1 = wround(py * h->y_step_v) / py;
        }
        if (wcp->height - py > 0) {
            const int p2 = wcp->height - py;
            wse->uslow2 = wround(p2 * h->y_step_u) / p2;
            wse->vslow2 = wround(p2 * h->y_step_v) / p2;
        }
    }
    return wse;
}

// Returns 0 with the point to evaluate, 1 when all cells are sampled, or -1 for an unknown type.
// It does not advance: qm_wts_screen_enum_next stores the value and moves on, along each row in
// turn.
int qm_wts_screen_enum_currentpoint(wts_screen_enum *wse, qm_point *ppt)
{
    if (wse->type != 1 && wse->type != 2)
        return -1;
    if (wse->idx >= wse->size)
        return 1;
    const int col = wse->idx % wse->width, row = wse->idx / wse->width;
    double X, Y;
    if (wse->type == 1) {
        const auto *j = static_cast<const wts_cell_params_j *>(wse->wcp);
        X = col * j->real_x_u + row * j->real_y_u;
        Y = col * j->real_x_v + row * j->real_y_v;
    } else {
        const auto *h = static_cast<const wts_cell_params_h *>(wse->wcp);
        double xu, xv, yu, yv;
        if (col < h->px) {
            xu = col * wse->ufast1;
            xv = col * wse->vfast1;
        } else {
            xu = (col - h->px) * wse->ufast2;
            xv = (col - h->px) * wse->vfast2;
        }
        if (row < h->py) {
            yu = row * wse->uslow1;
            yv = row * wse->vslow1;
        } else {
            yu = (row - h->py) * wse->uslow2;
            yv = (row - h->py) * wse->vslow2;
        }
        X = xu + yu;
        Y = xv + yv;
    }
    // Keeps the fraction and stretches it to the range from -1 up to 1: both 2.75 and -0.25 leave
    // 0.75 and give 0.5.
    ppt->x = 2 * (X - std::floor(X)) - 1;
    ppt->y = 2 * (Y - std::floor(Y)) - 1;
    return 0;
}

int qm_wts_screen_enum_next(wts_screen_enum *wse, double value)
{
    // The negated range test also rejects a NaN. On an error idx stays put, so the same cell can
    // be supplied again.
    if (!(value >= -1 && value <= 1) || wse->idx >= wse->size)
        qm_return_error(qm_error_rangecheck);
    wse->samples[wse->idx++] = value_to_u32(value);
    return 0;
}

wts_screen *wts_screen_from_enum(const wts_screen_enum *wse)
{
    if (wse->type != 1 && wse->type != 2)
        return nullptr;
    const int w = wse->width, h = wse->height, n = wse->size;
    const wts_cell_params *wcp = wse->wcp;
    const int shift = wse->type == 1 ? static_cast<const wts_cell_params_j *>(wcp)->shift : 0;
    std::vector<std::uint32_t> th;
    std::vector<byte> key;
    try {
        // A copy, because compute_thresholds overwrites its input while the cache key must hold
        // the original samples.
        th.assign(wse->samples, wse->samples + n);
        key.resize(12 + (size_t)n * 4);
    } catch (...) {
        return nullptr;
    }
    const std::int32_t head[3] = {wse->type, w, h};
    std::memcpy(key.data(), head, 12);
    std::memcpy(key.data() + 12, wse->samples, (size_t)n * 4);
    void *hit = nullptr;
    const int got = qp_cache_query(cache_type_thresholds, key.data(), (int)key.size(), &hit,
                                   cache_alloc, nullptr);
    // Only an item of exactly 4 bytes per cell stands for the thresholds.
    if (got >= 0 && hit && (std::int64_t)got == (std::int64_t)n * 4) {
        std::memcpy(th.data(), hit, (size_t)n * 4);
    } else {
        if (!compute_thresholds(th.data(), w, h, shift, wcp->x_step_u, wcp->x_step_v)) {
            std::free(hit);
            return nullptr;
        }
        qp_cache_insert(cache_type_thresholds, key.data(), (int)key.size(), th.data(), n * 4);
    }
    std::free(hit);
    wts_screen *ws = alloc_screen(wse->type, w, h);
    if (!ws)
        return nullptr;
    for (int i = 0; i < n; ++i)
        ws->samples[i] = (std::uint16_t)(th[(size_t)i] >> 9);
    if (wse->type == 1) {
        const auto *j = static_cast<const wts_cell_params_j *>(wcp);
        auto *wsj = static_cast<wts_screen_j *>(ws);
        ws->cell_shift = j->shift;
        wsj->pa = rate_16_16(j->pa);
        wsj->pb = rate_16_16(j->pb);
        wsj->pc = rate_16_16(j->pc);
        wsj->pd = rate_16_16(j->pd);
        wsj->XA = j->xa;
        wsj->YA = j->ya;
        wsj->XB = j->xb;
        wsj->YB = j->yb;
        wsj->XC = j->xc;
        wsj->YC = j->yc;
        wsj->XD = j->xd;
        wsj->YD = j->yd;
    } else {
        const auto *hc = static_cast<const wts_cell_params_h *>(wcp);
        auto *wsh = static_cast<wts_screen_h *>(ws);
        wsh->px_frac = hc->px_frac;
        wsh->py_frac = hc->py_frac;
        wsh->px = hc->px;
        wsh->py = hc->py;
    }
    return ws;
}

void qm_wts_free_enum(wts_screen_enum *wse)
{
    if (!wse)
        return;
    std::free(wse->samples);
    std::free(wse->wcp);
    std::free(wse);
}

void qm_wts_free_screen(wts_screen *ws)
{
    if (!ws)
        return;
    std::free(ws->samples);
    std::free(ws);
}

// Returns null for a buffer that is too short or has sizes out of range. Type 1 needs 68 bytes
// before the samples, 20 for the header and 48 for twelve words, so a 4 by 4 cell takes 100 bytes
// in all.
wts_screen *qm_wts_from_buf(const byte *buf, int len)
{
    if (!buf || len < 20)
        return nullptr;
    const int type = get_le32(buf);
    if (type != 1 && type != 2)
        return nullptr;
    const std::int64_t w = get_le32(buf + 4), h = get_le32(buf + 8);
    const std::int64_t head = type == 1 ? 68 : 20;
    if (len < head || w <= 0 || h <= 0 || w * h > max_cell_size || len - head < w * h * 2)
        return nullptr;
    wts_screen *ws = alloc_screen(type, (int)w, (int)h);
    if (!ws)
        return nullptr;
    ws->cell_shift = get_le32(buf + 12);
    if (type == 1) {
        auto *wsj = static_cast<wts_screen_j *>(ws);
        std::int32_t *words[12] = {&wsj->pa, &wsj->pb, &wsj->pc, &wsj->pd, &wsj->XA, &wsj->YA,
                                   &wsj->XB, &wsj->YB, &wsj->XC, &wsj->YC, &wsj->XD, &wsj->YD};
        for (int i = 0; i < 12; ++i)
            *words[i] = get_le32(buf + 20 + 4 * i);
    } else {
        // The form carries no split: the cell is one part along each axis.
        auto *wsh = static_cast<wts_screen_h *>(ws);
        ws->cell_shift = 0;
        wsh->px = (int)w;
        wsh->py = (int)h;
        // A share of 1 makes wts_screen_h_offset pick the first part each time, so the cell simply
        // repeats.
        wsh->px_frac = wsh->py_frac = 1.0;
    }
    const byte *t = buf + head;
    for (std::int64_t i = 0; i < w * h; ++i)
        ws->samples[i] = (std::uint16_t)(t[2 * i] | t[2 * i + 1] << 8);
    return ws;
}

// The head is 20 bytes plus 48 for type 1, or plus 24 for type 2, which are two doubles and two
// ints.
std::uint64_t wts_band_size(const wts_screen *ws)
{
    const std::uint64_t head = ws->type == 1 ? 68 : 44;
    return head + (std::uint64_t)ws->cell_width * (std::uint64_t)ws->cell_height * 2;
}

// Fills exactly wts_band_size(ws) bytes, in host byte order, so the reader must run with the same
// order; wts_band_read is the matching one.
void wts_band_write(const wts_screen *ws, byte *data)
{
    const std::int32_t head[5] = {ws->type, ws->cell_width, ws->cell_height, ws->cell_shift, 0};
    std::memcpy(data, head, 20);
    byte *p = data + 20;
    if (ws->type == 1) {
        const auto *j = static_cast<const wts_screen_j *>(ws);
        const std::int32_t words[12] = {j->pa, j->pb, j->pc, j->pd, j->XA, j->YA,
                                        j->XB, j->YB, j->XC, j->YC, j->XD, j->YD};
        std::memcpy(p, words, 48);
        p += 48;
    } else {
        const auto *h = static_cast<const wts_screen_h *>(ws);
        std::memcpy(p, &h->px_frac, 8);
        std::memcpy(p + 8, &h->py_frac, 8);
        std::memcpy(p + 16, &h->px, 4);
        std::memcpy(p + 20, &h->py, 4);
        p += 24;
    }
    std::memcpy(p, ws->samples, (size_t)ws->cell_width * ws->cell_height * 2);
}

// On success *pused tells the caller how far to step to whatever follows the screen; on failure it
// is left unset.
wts_screen *wts_band_read(const byte *data, std::uint64_t len, std::uint64_t *pused)
{
    if (len < 20)
        return nullptr;
    const int type = get_host32(data);
    const std::int64_t w = get_host32(data + 4), h = get_host32(data + 8);
    if ((type != 1 && type != 2) || w <= 0 || h <= 0 || w * h > max_cell_size)
        return nullptr;
    const std::uint64_t head = type == 1 ? 68 : 44;
    const std::uint64_t size = head + (std::uint64_t)(w * h) * 2;
    if (len < size)
        return nullptr;
    wts_screen *ws = alloc_screen(type, (int)w, (int)h);
    if (!ws)
        return nullptr;
    ws->cell_shift = get_host32(data + 12);
    const byte *p = data + 20;
    if (type == 1) {
        auto *j = static_cast<wts_screen_j *>(ws);
        std::int32_t *words[12] = {&j->pa, &j->pb, &j->pc, &j->pd, &j->XA, &j->YA,
                                   &j->XB, &j->YB, &j->XC, &j->YC, &j->XD, &j->YD};
        for (int i = 0; i < 12; ++i)
            *words[i] = get_host32(p + 4 * i);
    } else {
        auto *hs = static_cast<wts_screen_h *>(ws);
        std::memcpy(&hs->px_frac, p, 8);
        std::memcpy(&hs->py_frac, p + 8, 8);
        hs->px = get_host32(p + 16);
        hs->py = get_host32(p + 20);
        // A split must lie within the cell and its shares be numbers.
        if (hs->px <= 0 || hs->px > w || hs->py <= 0 || hs->py > h ||
            !(hs->px_frac >= 0 && hs->px_frac <= 1) || !(hs->py_frac >= 0 && hs->py_frac <= 1)) {
            // wts_get_samples uses px and py as bounds within the cell, so a larger value would
            // index past the samples. The record already owns its sample block, hence the full
            // release.
            qm_wts_free_screen(ws);
            return nullptr;
        }
    }
    std::memcpy(ws->samples, data + head, (size_t)(w * h) * 2);
    *pused = size;
    return ws;
}
