// Clip lists written by hand for tests, standing in for what the clip-path
// accumulator builds: rectangles in whole pixels, given in list order (by
// band, then by x), put into a clip path as its rectangle list.
#pragma once

#include <initializer_list>
#include <string>

#include "gfx/clip_path.h"

struct qmtest_rect {
    int xmin, ymin, xmax, ymax;
};

// Replaces the clip path's rectangles (in a holder of its own) by the given
// ones; none gives an empty list. The box and id are updated. 0 or VMerror.
int qmtest_clip_set_rects(qx_clip_path *pcpath, std::initializer_list<qmtest_rect> rects);

// The real rectangles as "x0 y0 x1 y1" lines.
std::string qmtest_clip_rects_text(const qx_clip_path *pcpath);

// The clip's outline as path elements ("moveto X Y", ... in whole pixels).
std::string qmtest_clip_outline_text(const qx_clip_path *pcpath);
