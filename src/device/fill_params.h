// The small records that fill_path and stroke_path receive with a path.
#pragma once

#include "base/fixed.h"

struct qx_fill_params {
    int rule;               // -1 nonzero winding, 1 even-odd
    qm_fixed_point adjust;  // fill adjustment in x and y
    float flatness;         // device pixels; 0 while an outline glyph is cached
};

struct qx_stroke_params {
    float flatness;
    int traditional;  // 1 for the strokepath form with the old rules
};

// Fill rules.
enum : int {
    qx_rule_winding_number = -1,
    qx_rule_even_odd = 1,
};
