// Circular arcs as cubic Bezier pieces: arc and arcn, tangent arcs (arcto),
// and the quarter circle that smooth shadings build on. Angles are in
// degrees; results follow the library's rule (0 done, negative error).
#pragma once

#include "base/fixed.h"
#include "base/matrix.h"

struct qm_state;
struct qm_imager_state;
struct qx_path;

// The quarter-circle control fraction 4/3 (sqrt 2 - 1).
inline constexpr double qm_quarter_arc_fraction = 0.5522847498307933;

// Counter-clockwise (arc) and clockwise (arcn) arcs from the current path,
// joined by a line to the current point when there is one; the current point
// becomes the arc's end.
int qm_arc(qm_state *pgs, double x, double y, double r, double a1, double a2);
int qm_arcn(qm_state *pgs, double x, double y, double r, double a1, double a2);
int qm_arc_add(qm_state *pgs, bool clockwise, double x, double y, double r, double a1, double a2,
               bool add_line);
// The arc appended to ppath under pis's matrix; *pend gets the end point in
// user space (may be null). A line joins the current point when add_line is
// set and the path has one, else the arc starts with a moveto.
int qm_imager_arc_add(qx_path *ppath, qm_imager_state *pis, bool clockwise, double x, double y,
                      double r, double a1, double a2, bool add_line, qm_point *pend);
// The tangent arc from the current point to the lines through (x1, y1) and
// (x2, y2); retxy (may be null) gets the two tangent points T0 and T2.
// nocurrentpoint without a current point, undefinedresult when an end
// coincides with the corner.
int qm_arcto(qm_state *pgs, double x1, double y1, double x2, double y2, double r, float retxy[4]);
// The four Bezier points of a quarter circle from direction d0 to d1 (unit
// vectors at right angles) around centre.
void make_quadrant_arc(qm_point pts[4], const qm_point *centre, const qm_point *d0,
                       const qm_point *d1, double r);
// The current point becomes the path's position (fixed / 256), made valid.
void qx_setcurrentpoint_from_path(qm_state *pgs, const qx_path *ppath);
