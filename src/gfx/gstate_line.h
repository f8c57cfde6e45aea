// Line, dash and curve parameters: the record kept in every imager state and
// the setters that check and store its fields. A rejected value leaves the
// previous one in force.
#pragma once

#include "base/matrix.h"
#include "base/memory.h"

enum qm_line_cap : int {
    qm_cap_butt = 0,
    qm_cap_round = 1,
    qm_cap_square = 2,
    qm_cap_triangle = 3,
};

enum qm_line_join : int {
    qm_join_miter = 0,
    qm_join_round = 1,
    qm_join_bevel = 2,
    qm_join_none = 3,
    qm_join_triangle = 4,
};

// A dash pattern and the start state derived from its offset.
struct qx_dash_params {
    float *pattern;     // element lengths in user units, owned
    uint pattern_size;  // 0: a solid line
    float offset;
    int adapt;             // fit the dashes to each subpath
    float pattern_length;  // the sum of the elements
    int init_ink_on;       // the line starts in a dash rather than a gap
    int init_index;        // the element the line starts in
    float init_dist_left;  // what is left of that element at the start
};

struct qx_line_params {
    float half_width;
    int start_cap, end_cap, dash_cap;
    int join;
    int curve_join;  // between the pieces of a flattened curve; -1: join
    float miter_limit;
    float miter_check;  // derived from the miter limit for the stroker
    float dot_length;
    int dot_length_absolute;
    qm_matrix dot_orientation;
    qx_dash_params dash;
};

// rangecheck (-15) below 1; else stores the limit and its check value.
int qx_set_miter_limit(qx_line_params *plp, double limit);
// rangecheck for a negative length.
int qx_set_dot_length(qx_line_params *plp, double length, bool absolute);
// Validates and installs a pattern: rangecheck for a negative element or an
// all-zero pattern, VMerror when the array cannot be had, the dash unchanged
// on either. With a memory the array is the dash's own (allocated, resized or
// freed here); without one the caller supplies an array of count elements.
int qx_set_dash(qx_dash_params *dash, const float *pattern, uint count, double offset,
                qm_memory_t *mem);
// Multiplies the dash (and an absolute dot length) by a factor.
void qx_scale_dash(qx_line_params *plp, double factor);
