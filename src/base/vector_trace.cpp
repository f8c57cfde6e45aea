/*
 * Forwards diagnostic drawing calls to a table of host procedures and maps the coordinates on the
 * way. Each drawing entry point reads the active tracer and does nothing when it is null;
 * otherwise it maps its points with mx and my and passes them on through call. The stroked shapes
 * put their segments between begin_figure and end_figure, while the plain moveto, lineto and
 * curveto entry points emit just the segment, with no color, path or stroke call. A tracer
 * receives drawing only after it has been registered and then activated, which are two separate
 * steps.
 */
#include "base/vector_trace.h"

char vd_flags[128];
vd_trace_interface *vd_trace0 = nullptr;
vd_trace_interface *vd_trace1 = nullptr;

namespace {

// The last mapped point drawn to.
vd_point vd_current = {0, 0};

// With orig_x 100, scale_x 2 and shift_x 10, x = 105 becomes (105 - 100) * 2 + 10 = 20. The shift
// is added after scaling, so it counts in mapped units.
double mx(const vd_trace_interface *I, double x)
{
    return (x - I->orig_x) * I->scale_x + I->shift_x;
}
double my(const vd_trace_interface *I, double y)
{
    return (y - I->orig_y) * I->scale_y + I->shift_y;
}

// Calls a tracer procedure when the host supplied it.
template <class Proc, class... Args>
void call(vd_trace_interface *I, Proc proc, Args... args)
{
    if (proc != nullptr)
        proc(I, args...);
}

// Move and line to an already mapped point.
void move_mapped(vd_trace_interface *I, double X, double Y)
{
    call(I, I->moveto, X, Y);
    vd_current = {X, Y};
}
void line_mapped(vd_trace_interface *I, double X, double Y)
{
    call(I, I->lineto, X, Y);
    vd_current = {X, Y};
}
void curve_mapped(vd_trace_interface *I, double X1, double Y1, double X2, double Y2, double X3,
                  double Y3)
{
    call(I, I->curveto, X1, Y1, X2, Y2, X3, Y3);
    vd_current = {X3, Y3};
}

// Color and width go out before the path opens, so they are in force when end_figure strokes it.
// The width is passed on unscaled.
void begin_figure(vd_trace_interface *I, double w, unsigned long c)
{
    call(I, I->setcolor, c);
    call(I, I->setlinewidth, w);
    call(I, I->beg_path);
}
void end_figure(vd_trace_interface *I)
{
    call(I, I->end_path);
    call(I, I->stroke);
}

// A closed outline of n points, mapped first.
void polygon(vd_trace_interface *I, const vd_point *pts, int n, double w, unsigned long c)
{
    // pts[0] is read whatever n is, so n must be at least 1.
    begin_figure(I, w, c);
    move_mapped(I, mx(I, pts[0].x), my(I, pts[0].y));
    for (int i = 1; i < n; ++i)
        line_mapped(I, mx(I, pts[i].x), my(I, pts[i].y));
    // The closing edge is an explicit line back to the first point, as the tracer has no procedure
    // for closing a path. Four points give one move and four lines.
    line_mapped(I, mx(I, pts[0].x), my(I, pts[0].y));
    end_figure(I);
}

}  // namespace

void vd_register_tracer(vd_trace_interface *I)
{
    // Compared before vd_trace0 is overwritten: a tracer registered while tracing is on takes over
    // at once, and one registered while it is off stays inactive.
    if (vd_trace1 != nullptr && vd_trace1 == vd_trace0)
        vd_trace1 = I;
    vd_trace0 = I;
}

// Turning tracing on with nothing registered leaves the active tracer null.
void vd_activate(bool on) { vd_trace1 = on ? vd_trace0 : nullptr; }

int vd_setflag(char c, char value)
{
    // The mask keeps the index within the 128 flags. 'a' (97) and a char holding byte 225 both
    // select flag 97.
    int i = static_cast<unsigned char>(c) & 127;
    vd_flags[i] = value;
    return i;
}

void vd_impl_moveto(double x, double y)
{
    if (vd_trace_interface *I = vd_trace1)
        move_mapped(I, mx(I, x), my(I, y));
}

void vd_impl_lineto(double x, double y)
{
    if (vd_trace_interface *I = vd_trace1)
        line_mapped(I, mx(I, x), my(I, y));
}

void vd_impl_lineto_multi(const vd_point *p, int n)
{
    // No move is made first, so the lines continue from wherever the tracer stands. An n of 0
    // draws nothing.
    if (vd_trace_interface *I = vd_trace1)
        for (int i = 0; i < n; ++i)
            line_mapped(I, mx(I, p[i].x), my(I, p[i].y));
}

void vd_impl_curveto(double x1, double y1, double x2, double y2, double x3, double y3)
{
    if (vd_trace_interface *I = vd_trace1)
        curve_mapped(I, mx(I, x1), my(I, y1), mx(I, x2), my(I, y2), mx(I, x3), my(I, y3));
}

void vd_impl_bar(double x0, double y0, double x1, double y1, double w, unsigned long c)
{
    vd_trace_interface *I = vd_trace1;
    if (I == nullptr)
        return;
    begin_figure(I, w, c);
    move_mapped(I, mx(I, x0), my(I, y0));
    line_mapped(I, mx(I, x1), my(I, y1));
    end_figure(I);
}

void vd_impl_rect(double x0, double y0, double x1, double y1, double w, unsigned long c)
{
    if (vd_trace_interface *I = vd_trace1) {
        // The corners run round the perimeter, neighbors sharing one coordinate; another order
        // would draw diagonals.
        const vd_point pts[4] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
        polygon(I, pts, 4, w, c);
    }
}

void vd_impl_quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                  double y3, double w, unsigned long c)
{
    if (vd_trace_interface *I = vd_trace1) {
        const vd_point pts[4] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
        polygon(I, pts, 4, w, c);
    }
}

void vd_impl_curve(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                   double y3, double w, unsigned long c)
{
    vd_trace_interface *I = vd_trace1;
    if (I == nullptr)
        return;
    begin_figure(I, w, c);
    move_mapped(I, mx(I, x0), my(I, y0));
    curve_mapped(I, mx(I, x1), my(I, y1), mx(I, x2), my(I, y2), mx(I, x3), my(I, y3));
    end_figure(I);
}

void vd_impl_square(double x, double y, double h, unsigned long c)
{
    vd_trace_interface *I = vd_trace1;
    if (I == nullptr)
        return;
    // Only the center is mapped and h is applied afterwards, so the mark keeps its size at any
    // scale. A mapped center of (50, 40) with h = 3 spans (47, 37) to (53, 43).
    double X = mx(I, x), Y = my(I, y);
    begin_figure(I, 1, c);
    move_mapped(I, X - h, Y - h);
    line_mapped(I, X + h, Y - h);
    line_mapped(I, X + h, Y + h);
    line_mapped(I, X - h, Y + h);
    line_mapped(I, X - h, Y - h);
    end_figure(I);
}

void vd_impl_circle(double x, double y, double r, unsigned long c)
{
    // The radius is not mapped, and no path or stroke call is made, so the tracer's circle
    // procedure has to do the whole drawing.
    if (vd_trace_interface *I = vd_trace1) {
        call(I, I->setcolor, c);
        call(I, I->setlinewidth, 1.0);
        call(I, I->circle, mx(I, x), my(I, y), r);
    }
}

void vd_impl_round(double x, double y, double r, unsigned long c)
{
    if (vd_trace_interface *I = vd_trace1) {
        call(I, I->setcolor, c);
        call(I, I->setlinewidth, 1.0);
        call(I, I->round, mx(I, x), my(I, y), r);
    }
}

void vd_impl_pixel(double x, double y, unsigned long c)
{
    if (vd_trace_interface *I = vd_trace1)
        call(I, I->pixel, mx(I, x), my(I, y), c);
}

void vd_impl_text(double x, double y, const char *s, unsigned long c)
{
    if (vd_trace_interface *I = vd_trace1) {
        call(I, I->setcolor, c);
        call(I, I->text, mx(I, x), my(I, y), s);
    }
}
