// Internals of the stroker: the stroke piece that describes one segment of a
// stroked path, the geometry of caps, joins and stroke adjustment built on it
// (stroke_piece.cpp, stroke_adjust.cpp) and the three piece procedures that
// paint pieces or turn them into outlines (stroke_procs.cpp).
//
// Coordinates are fixed: 256 units a device pixel.
#pragma once

#include "device/device.h"
#include "device/fill_params.h"
#include "gfx/gstate.h"
#include "gfx/path.h"

// One end of a piece.
struct stroke_end {
    qm_fixed_point p;       // the end point of the segment
    qm_fixed_point co;      // p plus or minus the half-width vector
    qm_fixed_point ce;      // the other side
    qm_fixed_point cdelta;  // half a line width along the segment, pointing out of the piece
};

struct stroke_piece {
    stroke_end o;           // the origin
    stroke_end e;           // the end
    qm_fixed_point width;   // the half-width vector
    qm_fixed_point vector;  // end minus origin, or a dash segment's tangent
    int thin;               // drawn as a thin line; widths set only when drawn
};

// The most points a point list holds.
inline constexpr int stroke_max_points = 8;

// Corner points and o.cdelta from p, width and e.cdelta.
void compute_caps(stroke_piece *plp);
// Half-pixel widths and cap vector for a thin piece.
void set_thin_widths(stroke_piece *plp);
// The points of a butt (2), square (2) or triangle (3) cap of an end;
// unregistered (-28) for any other cap.
int cap_points(int cap, const stroke_end *endp, qm_fixed_point *pts);
// Appends the points, the first as a moveto when asked.
int add_points(qx_path *ppath, const qm_fixed_point *points, int npoints, bool moveto_first);
// The intersection of the line through p1 along d1 with the one through p2
// along d2: 0 when it lies ahead of both points, 1 when stored but behind,
// -1 when the lines are (nearly) parallel and nothing is stored.
int line_intersect(const qm_fixed_point *pp1, const qm_fixed_point *pd1, const qm_fixed_point *pp2,
                   const qm_fixed_point *pd2, qm_fixed_point *pi);
// Whether the join between two pieces gets a miter: 0 with the miter point
// stored, 1 when not, or a negative error. pmat is the CTM when the miter
// is measured in user space, else none.
int check_miter(const qx_line_params *pgs_lp, const stroke_piece *plp, const stroke_piece *nplp,
                const qm_matrix *pmat, const qm_fixed_point *outp, const qm_fixed_point *np,
                qm_fixed_point *mpt, bool ccw0);
// The 4 or 5 points of a join (miter point included), or a negative error.
int line_join_points(const qx_line_params *pgs_lp, const stroke_piece *plp,
                     const stroke_piece *nplp, qm_fixed_point *join_points, const qm_matrix *pmat,
                     int join, bool reflected);
// A full circle around the end, from co, then a line across to ce.
int add_round_cap(qx_path *ppath, const stroke_end *endp);
// A half circle from co round the end to ce, then a line to ce.
int add_pie_cap(qx_path *ppath, const stroke_end *endp);
// An arc around centre from the start corner (direction u) to the end
// corner (direction v), radius |width|.
int do_pie_join(qx_path *ppath, const qm_fixed_point *centre, const qm_fixed_point *current_orig,
                const qm_fixed_point *current_tangent, const qm_fixed_point *final,
                const qm_fixed_point *final_tangent, bool ccw, const qm_fixed_point *width);
// The round join between a piece and the next.
int add_pie_join(qx_path *ppath, const stroke_piece *plp, const stroke_piece *nplp, bool reflected,
                 bool cap);
// Stroke adjustment: moves the piece onto the pixel grid, or beside the
// previous butt-capped piece remembered on the device.
void adjust_stroke(qx_device *dev, stroke_piece *plp, const qm_imager_state *pis, bool thin,
                   bool adjust_longitude, int flags);

// The logical operation paints every pixel the same whether it is painted
// once or twice.
inline bool lop_is_idempotent(qm_logical_op_t lop)
{
    return (~lop & (lop << 1) & 0xaa) == 0 && (lop & 0x400) == 0;
}

// A piece procedure: draws plp, joined to nplp when there is one.
typedef int (*stroke_line_proc_t)(qx_path *ppath, qx_path *rpath, bool ensure_closed, int first,
                                  stroke_piece *plp, stroke_piece *nplp,
                                  const qx_device_color *pdevc, qx_device *dev,
                                  const qm_imager_state *pis, const qx_stroke_params *params,
                                  const qm_fixed_rect *pbbox, int uniform, int join, bool reflected,
                                  int flags);

int stroke_fill(qx_path *ppath, qx_path *rpath, bool ensure_closed, int first, stroke_piece *plp,
                stroke_piece *nplp, const qx_device_color *pdevc, qx_device *dev,
                const qm_imager_state *pis, const qx_stroke_params *params,
                const qm_fixed_rect *pbbox, int uniform, int join, bool reflected, int flags);
int stroke_add_fast(qx_path *ppath, qx_path *rpath, bool ensure_closed, int first,
                    stroke_piece *plp, stroke_piece *nplp, const qx_device_color *pdevc,
                    qx_device *dev, const qm_imager_state *pis, const qx_stroke_params *params,
                    const qm_fixed_rect *pbbox, int uniform, int join, bool reflected, int flags);
int stroke_add_compat(qx_path *ppath, qx_path *rpath, bool ensure_closed, int first,
                      stroke_piece *plp, stroke_piece *nplp, const qx_device_color *pdevc,
                      qx_device *dev, const qm_imager_state *pis, const qx_stroke_params *params,
                      const qm_fixed_rect *pbbox, int uniform, int join, bool reflected, int flags);

// Appends the reverse path, reversed, to the path's current subpath and
// closes it; the reverse path is emptied.
int qx_join_path_and_reverse(qx_path *ppath, qx_path *rpath);
