// Internals of the general path filler: the edge record (active line), the
// per-fill settings, the sweep's line list and the dropout-prevention records,
// shared by the filler's front half (path_fill.cpp), the active-line
// operations (fill_active_line.cpp), the trapezoid sweep (fill_trap.cpp), the
// scan-line sweep (fill_scanline.cpp) and the dropout margins
// (fill_pseudo.cpp).
//
// Coordinates are fixed (256 units a pixel); pixel i covers [256i, 256i + 256)
// and its centre is 256i + 128.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "device/device.h"
#include "device/fill_params.h"
#include "gfx/path.h"

// ---- Roundings ---------------------------------------------------------------

// Index of the first pixel whose centre is at or above v.
inline int fill_centre_round(fixed v) { return (int)(((std::int64_t)v + 127) >> 8); }
// 256 times that, as a fixed.
inline std::int64_t fill_centre_floor(fixed v)
{
    return ((std::int64_t)v + 127) & ~(std::int64_t)255;
}
// Index of the first pixel whose centre is above v.
inline int fill_closing_round(fixed v) { return (int)(((std::int64_t)v + 128) >> 8); }
// A fixed sum or difference saturated to the fixed range.
inline fixed fill_sat(std::int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (fixed)v;
}

// ---- Active lines -------------------------------------------------------------

enum : int { DIR_DOWN = -1, DIR_HORIZONTAL = 0, DIR_UP = 1, DIR_OUT_OF_Y_RANGE = 2 };

// One edge of the path, oriented upward; only its current straight piece is
// held, a curve being flattened piece by piece as the sweep climbs.
struct active_line {
    qm_fixed_point start;      // lower end of the current piece
    qm_fixed_point end;        // upper end
    qm_fixed_point diff;       // end - start
    fixed fast_y_limit;        // largest y whose x fits the 64-bit fast formula's range
    fixed division_bias;       // makes the truncating division round down
    fixed cur_x;               // x at the bottom of the current band
    fixed next_x;              // x at its top
    const qx_segment *seg;     // segment at the upper end (see init_al)
    const qx_segment *geom;    // the segment that draws the line
    qm_fixed_point geom_from;  // where that segment starts in path order
    int direction;             // DIR_UP, DIR_DOWN or DIR_HORIZONTAL
    int x_monotone, y_monotone;
    qx_flattened_iterator flattener;
    int more_pieces;  // the iterator has pieces further in the line's sense
    int contour_index;
    active_line *prev, *next;  // y list, x list or an h list
    active_line *alloc_link;   // records from the allocator
};

extern const qm_memory_struct_type_t st_active_line;

// ---- Dropout prevention records ---------------------------------------------

// One pixel column's record in one band between two pixel-centre rows, in
// 1/256 pixel relative to the band: y0/y1 -1 unset, -2 interior.
struct section {
    std::int16_t y0, y1;
    std::int16_t x0, x1;
};
extern const qm_memory_struct_type_t st_section;

// A run of columns [first_column, end_column) to settle in one band.
struct margin {
    int first_column, end_column;
    margin *prev, *next;
};
extern const qm_memory_struct_type_t st_margin;

struct margin_set {
    fixed y;  // the band's lower pixel centre; the band is [y, y + 256]
    margin *margin_list;
    margin *margin_touched;
    section *sect;  // column_count records
};

// ---- Settings and the line list -------------------------------------------

struct qx_device_color;

struct fill_setup {
    int pseudo_rasterization;
    fixed ymin, ymax;  // path box cut to the clip box
    const qx_device_color *pdevc;
    qm_logical_op_t lop;
    int fill_direct;  // pure colour painted with the device's fill_rectangle
    fixed fixed_flatness;
    int fill_by_trapezoids;
    fixed adjust_left, adjust_right, adjust_below, adjust_above;
    qx_device *dev;             // drawn on (a clipping device when one was made)
    const qm_fixed_rect *pbox;  // path box widened by the adjust
    int spot_analyzer;
    int rule;
    qx_proc_fill_rectangle *fill_rect;
    qx_proc_fill_trapezoid *fill_trap;
};

inline constexpr int FILL_LOCAL_LINES = 20;
inline constexpr int FILL_LOCAL_MARGINS = 20;
inline constexpr int FILL_LOCAL_SECTIONS = 100;
inline constexpr int FILL_LOCAL_WINDINGS = 20;

struct fill_line_list {
    qm_memory_t *memory;
    active_line *alloc_chain;
    active_line *next_local, *local_limit;
    int closed_count;
    active_line *y_list;
    active_line *last_inserted;
    active_line x_head;  // sentinel; cur_x = min_fixed during a sweep
    active_line *h_list_now, *h_list_prev;
    margin_set margins_now, margins_prev;
    margin *free_margins;
    int *windings;  // per-contour winding counts, or null
    int local_margins_used;
    int column_left;
    int column_count;
    int main_direction;
    fixed first_y_above;
    const fill_setup *setup;
    int contour_count;
    active_line local_lines[FILL_LOCAL_LINES];
    margin local_margins[FILL_LOCAL_MARGINS];
    section local_sections[2][FILL_LOCAL_SECTIONS];
};

// ---- Active-line operations (fill_active_line.cpp) -------------------------

// Sets a line up from the segment pair s0 -> s1: the geometry runs from
// s0's point to s1's point in the line's upward sense.
int init_al(active_line *alp, const qx_segment *s0, const qx_segment *s1, fill_line_list *ll);
// Takes the next piece (advance) or re-reads the current one.
int step_al(active_line *alp, bool advance);
// x of the current piece at y (start.y <= y <= end.y).
fixed al_x_at_y(const active_line *alp, fixed y);
int x_order(const active_line *a, const active_line *b);
void insert_y_line(fill_line_list *ll, active_line *alp);
void insert_x_new(active_line *alp, fill_line_list *ll);
void remove_al(active_line *alp);
// Advances the x list to y: next_x becomes cur_x, finished pieces step on.
int move_al_by_y(fill_line_list *ll, fixed y);
// 1 when the line left the x list, 0 when it goes on, or an error.
int end_x_line(active_line *alp, fill_line_list *ll);
// Computes next_x of every line at *y1 and lowers *y1 to the first crossing.
int intersect_al(fill_line_list *ll, fixed y, fixed *y1, int draw, bool spot);
// A fresh record from the local pool or the allocator, on the alloc chain.
active_line *make_al(fill_line_list *ll);
// Adds a whole segment (or, with no segments, a horizontal piece) to the y list.
int add_y_line_aux(const qx_segment *prev_lp, const qx_segment *lp, const qm_fixed_point *curr,
                   const qm_fixed_point *prev, int dir, fill_line_list *ll);

// ---- Sweeps --------------------------------------------------------------------

int spot_into_trapezoids(fill_line_list *ll, fixed band_mask);
int spot_into_scan_lines(fill_line_list *ll, fixed band_mask);

// ---- Dropout prevention (fill_pseudo.cpp) ------------------------------------

void init_section(section *sect, int i0, int i1);
int store_margin(fill_line_list *ll, margin_set *set, int i0, int i1);
int continue_margin_common(fill_line_list *ll, margin_set *set, active_line *flp, active_line *alp,
                           fixed y0, fixed y1);
int margin_interior(fill_line_list *ll, active_line *flp, active_line *alp, fixed y0, fixed y1);
int process_h_list_edges(fill_line_list *ll, active_line *plp, active_line *flp, active_line *alp,
                         fixed y0, fixed y1);
// Most bands hold no horizontal edge at all: those return here, uncalled.
inline int process_h_lists(fill_line_list *ll, active_line *plp, active_line *flp, active_line *alp,
                           fixed y0, fixed y1)
{
    if (y0 == y1 || (!ll->h_list_now && !ll->h_list_prev))
        return 0;
    return process_h_list_edges(ll, plp, flp, alp, y0, y1);
}
int start_margin_set(qx_device *dev, fill_line_list *ll, fixed y1);
int close_margins(qx_device *dev, fill_line_list *ll, margin_set *set);
void free_all_margins(fill_line_list *ll);

// ---- Painting helpers -------------------------------------------------------

// A whole-pixel rectangle: with fill_direct the device's fill_rectangle and the
// pure index, else the colour's own fill_rectangle.
int fill_paint_rect(const fill_setup *fs, int x, int y, int w, int h);
