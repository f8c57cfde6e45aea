// Well-tempered screens: a small periodic cell of thresholds sampled through
// a lattice whose fractional jumps keep any frequency and angle over the
// page. Choosing the cell, sampling the spot function over it, turning the
// samples into thresholds, the screen record and its sampling at device
// positions. Every record here comes from the general-purpose allocator
// (malloc), is never traced and carries no reference count.
#pragma once

#include <cstdint>

#include "base/matrix.h"
#include "base/memory.h"

struct qm_screen_halftone;

// A displacement (x, y) in device pixels with its matching cell offset (k, l).
struct wts_vec {
    std::int32_t x, y, k, l;
};

// The cell chosen for a screen. Kept byte for byte in the persistent cache,
// so the layout is fixed: 4-byte packing, host byte order.
#pragma pack(push, 4)
struct wts_cell_params {
    std::int32_t type;  // 1 lattice, 2 rectangle
    std::int32_t width, height;
    double x_step_u, x_step_v;  // screen periods per device pixel along x
    double y_step_u, y_step_v;  // and along y
};
struct wts_cell_params_j : wts_cell_params {
    std::int32_t shift;  // column offset added when a row wraps to row 0
    double real_x_u, real_x_v;
    double real_y_u, real_y_v;
    double pa, pb, pc, pd;  // jump rates: A and B per pixel, C and D per row
    std::int32_t xa, ya, xb, yb, xc, yc, xd, yd;
};
struct wts_cell_params_h : wts_cell_params {
    double px_frac, py_frac;  // shares of the first-part segments
    std::int32_t px, py;      // first-part width and height
};
#pragma pack(pop)
static_assert(sizeof(wts_cell_params) == 44);
static_assert(sizeof(wts_cell_params_j) == 144);
static_assert(sizeof(wts_cell_params_h) == 68);

// The screen record: header, then the type's words. Thresholds lie in
// 0 .. 32759 and are compared with frac levels.
struct wts_screen {
    std::int32_t type;  // 1 lattice, 2 rectangle
    std::int32_t cell_width, cell_height, cell_shift;
    std::uint16_t *samples;  // cell_width x cell_height, row by row, owned
};
struct wts_j_cache_el {
    std::int32_t tag;  // the position, -1 when empty
    std::int32_t x, y, nsamples;
};
struct wts_screen_j : wts_screen {
    std::int32_t pa, pb, pc, pd;  // 16.16
    std::int32_t XA, YA, XB, YB, XC, YC, XD, YD;
    wts_j_cache_el xcache[512];
    wts_j_cache_el ycache[512];
};
struct wts_screen_h : wts_screen {
    double px_frac, py_frac;
    std::int32_t px, py;
};

// Sampling the spot function over a cell.
struct wts_screen_enum {
    std::int32_t type;
    std::uint32_t *samples;  // become the thresholds
    int width, height, size;
    int idx;
    wts_cell_params *wcp;  // owned
    // Rectangle cells: the realised steps of the first and second parts.
    double ufast1, vfast1, ufast2, vfast2;
    double uslow1, vslow1, uslow2, vslow2;
};

// The serialised sizes of a screen record by type: 20, 16452, 44, else 0.
int wts_size(const wts_screen *ws);

// The small lattice operations.
void wts_vec_set(wts_vec *v, int x, int y, int k, int l);
double wts_vec_smag(const wts_vec *v);
void wts_vec_add(wts_vec *r, const wts_vec *a, const wts_vec *b);
void wts_vec_sub(wts_vec *r, const wts_vec *a, const wts_vec *b);
double wts_vec_cross(const wts_vec *a, const wts_vec *b);
void wts_vec_neg(wts_vec *v);
void wts_vec_modk(wts_vec *v, int m);
void wts_vec_modkls(wts_vec *v, int m, int i, int s);
void wts_vec_gcd3(wts_vec *a, wts_vec *b, wts_vec *c);
void wts_set_mat(wts_cell_params *wcp, double sx, double sy, double angle);
double wts_qart(double r, double alpha, double x, double beta);
int wts_double_to_int_cap(double d);
void store_be32(byte *p, std::uint32_t v);

// The split of one axis of a rectangle cell: first part, size and the
// first part's share; a size of 0 when no whole number of periods fits.
void wts_cell_calc_h(double inc, int *p1, int *pwidth, double *p1_frac);

// The persistent-cache key of a cell (12 or 32 bytes) for periods sx, sy
// in pixels and the angle in degrees; the key length.
int wts_cell_cache_key(double sx, double sy, double angle, byte key[32]);

// The cell for the screen's frequency and angle on a device of initial
// matrix pmat; none when it cannot be made. A computed cell sets the
// screen's actual frequency and angle to the requested ones.
wts_cell_params *wts_pick_cell_size(qm_screen_halftone *ph, const qm_matrix *pmat);

// The enumerator of a cell, which it takes over; none for no cell or an
// unknown type (the cell is then freed).
wts_screen_enum *qm_wts_screen_enum_new(wts_cell_params *wcp);
// 0 and the next point in -1 .. 1, 1 when every cell is sampled, -1 for an
// unknown type.
int qm_wts_screen_enum_currentpoint(wts_screen_enum *wse, qm_point *ppt);
// Stores a value in -1 .. 1; rangecheck otherwise (nothing changes).
int qm_wts_screen_enum_next(wts_screen_enum *wse, double value);
// The screen of the sampled enumerator, or none.
wts_screen *wts_screen_from_enum(const wts_screen_enum *wse);
void qm_wts_free_enum(wts_screen_enum *wse);
void qm_wts_free_screen(wts_screen *ws);

// Rebuilds a screen from its little-endian serialised form, or none.
wts_screen *qm_wts_from_buf(const byte *buf, int len);

// The band-data form of a screen: the header with a 0 cell-data word, the
// type's further words (rates and jumps, or split fractions, px and py) and
// the thresholds, in host order. Its size, writing it (size bytes), and
// reading one of exactly that form from at most len bytes (none when it
// does not fit or is not a usable screen; *pused gets its size).
std::uint64_t wts_band_size(const wts_screen *ws);
void wts_band_write(const wts_screen *ws, byte *data);
wts_screen *wts_band_read(const byte *data, std::uint64_t len, std::uint64_t *pused);

// ---- Sampling at device positions ---------------------------------------

// 0 with the cell position of (x, y) and how many following pixels of the
// row continue along the cell row; -1 for an unknown type.
int wts_get_samples(wts_screen *ws, int x, int y, int *pcellx, int *pcelly, int *pnsamples);
// The cell offset of position z along one axis of a rectangle screen.
int wts_screen_h_offset(int z, int p1, int p2, double frac);
// floor(a * b / 65536).
int mul_shr_16(int a, int b);
// A 1-bit mask of the pixels whose threshold is below level, rows raster
// bytes apart, most significant bit first.
void wts_draw(wts_screen *ws, std::uint16_t level, byte *buf, int raster, int x, int y, int w,
              int h);
