// Visual debug trace: library code may draw diagnostic geometry in device
// coordinates through a tracer that the host supplies (a window, say). Every
// drawing entry point does nothing while no tracer is active.
#pragma once

struct vd_point {
    double x, y;
};

// The host's tracer. Points handed to the entry points below are mapped as
// X = (x - orig_x) * scale_x + shift_x, Y = (y - orig_y) * scale_y + shift_y
// before they reach these procedures; a procedure left NULL is skipped.
struct vd_trace_interface {
    void *host;
    double scale_x, scale_y, orig_x, orig_y, shift_x, shift_y;
    void (*beg_path)(vd_trace_interface *I);
    void (*end_path)(vd_trace_interface *I);
    void (*moveto)(vd_trace_interface *I, double x, double y);
    void (*lineto)(vd_trace_interface *I, double x, double y);
    void (*curveto)(vd_trace_interface *I, double x1, double y1, double x2, double y2, double x3,
                    double y3);
    void (*circle)(vd_trace_interface *I, double x, double y, double r);
    void (*round)(vd_trace_interface *I, double x, double y, double r);
    void (*pixel)(vd_trace_interface *I, double x, double y, unsigned long rgbcolor);
    void (*stroke)(vd_trace_interface *I);
    void (*setcolor)(vd_trace_interface *I, unsigned long rgbcolor);
    void (*setlinewidth)(vd_trace_interface *I, double width);
    void (*text)(vd_trace_interface *I, double x, double y, const char *text);
};

// Trace selection flags, one per 7-bit character; all 0 at start.
extern char vd_flags[128];
// The tracer the host registered, and the one drawing goes to (none at start).
extern vd_trace_interface *vd_trace0;
extern vd_trace_interface *vd_trace1;

// Registers the host's tracer (NULL to withdraw it); an active tracer that is
// withdrawn stops being active.
void vd_register_tracer(vd_trace_interface *I);
// Makes the registered tracer the active one (on) or stops tracing (off).
void vd_activate(bool on);
// Sets the flag of c's low 7 bits and returns that index.
int vd_setflag(char c, char value);
inline bool vd_enabled() { return vd_trace1 != nullptr; }

void vd_impl_moveto(double x, double y);
void vd_impl_lineto(double x, double y);
void vd_impl_lineto_multi(const vd_point *p, int n);
void vd_impl_curveto(double x1, double y1, double x2, double y2, double x3, double y3);
// A stroked line from (x0, y0) to (x1, y1).
void vd_impl_bar(double x0, double y0, double x1, double y1, double w, unsigned long c);
// The stroked outline of the rectangle with corners (x0, y0) and (x1, y1).
void vd_impl_rect(double x0, double y0, double x1, double y1, double w, unsigned long c);
// The stroked closed outline of four points.
void vd_impl_quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                  double y3, double w, unsigned long c);
// A stroked curve from point 0 through points 1 to 3.
void vd_impl_curve(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                   double y3, double w, unsigned long c);
// A square of the given half size (in mapped units) around the point.
void vd_impl_square(double x, double y, double h, unsigned long c);
void vd_impl_circle(double x, double y, double r, unsigned long c);
void vd_impl_round(double x, double y, double r, unsigned long c);
void vd_impl_pixel(double x, double y, unsigned long c);
void vd_impl_text(double x, double y, const char *s, unsigned long c);
