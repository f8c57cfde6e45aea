// The spot analyzer: a device that paints nothing. The path filler hands it
// every trapezoid of a glyph's fill with the outline edges that bound it; it
// joins vertically adjacent trapezoids into bands and contacts and finds the
// glyph's stems (vertical chains of trapezoids between nearly vertical
// edges), handing each stem's two tangent points to a client. The TrueType
// grid fitting feeds them to the Type 1 hinter.
#pragma once

#include "device/device.h"
#include "gfx/path.h"

// An outline edge bounding a trapezoid: the segment that draws it, the point
// it starts from in path order and the direction it runs (1 up, -1 down).
struct qx_san_edge {
    const qx_segment *seg;
    qm_fixed_point from;
    int dir;
};

struct qx_san_trap_contact;

struct qx_san_trap {
    qx_san_trap *link, *back;  // the pool
    fixed ybot, ytop, xlbot, xrbot, xltop, xrtop;
    qx_san_trap_contact *upper;  // circular list of contacts with the band above
    qx_san_edge l, r;
    bool leftmost, rightmost;
    qx_san_trap *next, *prev;  // the band, left to right, circular
    bool visited;
    int fork;  // contacts with the band below
};

struct qx_san_trap_contact {
    qx_san_trap_contact *link, *back;  // the pool
    qx_san_trap_contact *next, *prev;  // of the same lower trapezoid, circular
    qx_san_trap *upper, *lower;
};

struct qx_device_spot_analyzer : qx_device {
    int lock;
    qx_san_trap *trap_buffer, *trap_buffer_last, *trap_free;
    qx_san_trap_contact *cont_buffer, *cont_buffer_last, *cont_free;
    int trap_buffer_count, cont_buffer_count;
    qx_san_trap *bot_band, *top_band, *bot_current;
    fixed xmin, xmax;  // xmin > xmax: empty
};

// A stem: the left and right tangent points with their segments; side mask
// 1 left found, 2 right found, 3 both.
struct qx_san_stem_section {
    fixed xl, yl, xr, yr;
    const qx_segment *l, *r;
    int side_mask;
};

extern const qx_device_spot_analyzer qx_spot_analyzer_device;
extern const qm_memory_struct_type_t st_device_spot_analyzer;

// The holder's device with one lock more, or a new open one (VMerror).
int qx_san__obtain(qm_memory_t *mem, qx_device_spot_analyzer **ppadev);
// One lock less; the last frees the device.
void qx_san__release(qx_device_spot_analyzer **ppadev);
bool qx_is_spot_analyzer(const qx_device *dev);

// Starts and ends a glyph.
void qx_san_begin(qx_device_spot_analyzer *padev);
void qx_san_end(qx_device_spot_analyzer *padev);
// One trapezoid of the fill, band by band from the bottom, left to right:
// 0, VMerror when a pool is full, or unregistered for an inconsistent graph.
int qx_san_trap_store(qx_device_spot_analyzer *padev, fixed ybot, fixed ytop, fixed xlbot,
                      fixed xrbot, fixed xltop, fixed xrtop, const qx_san_edge *l,
                      const qx_san_edge *r);
typedef int (*qx_san_stem_handler)(void *client_data, qx_san_stem_section *ss);
int qx_san_generate_stems(qx_device_spot_analyzer *padev, bool overall_hints, void *client_data,
                          qx_san_stem_handler handler);
