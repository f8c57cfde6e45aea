// The rectangle lists of clip paths and the part of a clip path that devices
// read. The graphics library's clip path (gfx/clip_path.h) begins with the
// head below as its base, so the clipping device and the defaults reach a
// clip's rectangles and inner box without knowing the clip path.
#pragma once

#include <cstdint>

#include "base/fixed.h"
#include "base/refcount.h"

struct qx_clip_path;

// ---- Rectangle lists -------------------------------------------------------

// One rectangle: rows ymin <= y < ymax, columns xmin <= x < xmax.
struct clip_rect {
    clip_rect *next;
    clip_rect *prev;
    int ymin, ymax;
    int xmin, xmax;
    std::uint8_t to_visit;  // while traced as an outline: 1 left edge, 2 right edge pending
};

// A list of at most one rectangle lives in single, with head and tail null.
// From two on, head and tail are sentinels (all coordinates the smallest and
// the largest int) with the real rectangles between them: ordered by band
// (runs with equal ymin and ymax, bands disjoint in y) and by x within a
// band, never overlapping, never empty.
struct clip_list {
    clip_rect single;
    clip_rect *head;
    clip_rect *tail;
    int xmin, xmax;  // extent of the real rectangles in x
    int count;       // real rectangles
};

// The shareable holder of a list.
struct qx_clip_rect_list {
    rc_header rc;
    clip_list list;
};

// ---- The head ----------------------------------------------------------------

struct qx_clip_head {
    qm_fixed_rect inner_box;       // lies inside the clip (zero box for multi-rectangle lists)
    qx_clip_rect_list *rect_list;  // the clip's list
};

// The head of a clip path. Every clip path derives from the head as its first
// and only base, so the head lies at the clip path's address (the graphics
// library's tests check this).
inline const qx_clip_head *qx_clip(const qx_clip_path *pcpath)
{
    return reinterpret_cast<const qx_clip_head *>(pcpath);
}

inline const clip_list *qx_cpath_list(const qx_clip_path *pcpath)
{
    return &qx_clip(pcpath)->rect_list->list;
}
// Copy the inner box out; 1 when the clip is one rectangle or empty, else 0.
inline int qx_cpath_inner_box(const qx_clip_path *pcpath, qm_fixed_rect *pbox)
{
    *pbox = qx_clip(pcpath)->inner_box;
    return qx_cpath_list(pcpath)->count < 2 ? 1 : 0;
}
// 1 when the rectangle (corners in any order) lies inside the inner box.
inline int qx_cpath_includes_rectangle(const qx_clip_path *pcpath, fixed x0, fixed y0, fixed x1,
                                       fixed y1)
{
    const qm_fixed_rect &in = qx_clip(pcpath)->inner_box;
    fixed xl = x0 < x1 ? x0 : x1, xh = x0 < x1 ? x1 : x0;
    fixed yl = y0 < y1 ? y0 : y1, yh = y0 < y1 ? y1 : y0;
    return xl >= in.p.x && xh <= in.q.x && yl >= in.p.y && yh <= in.q.y ? 1 : 0;
}
