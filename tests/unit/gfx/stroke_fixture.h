// Set-up for the stroking tests: a graphics state on a recording device
// whose parallelogram fills are logged and then reduced to rectangles by the
// default, whose triangles and thin lines are logged, and whose fill_path
// logs the outline it is given as path text.
#pragma once

#include <string>

#include "gfx/gstate_fixture.h"
#include "gfx/path_stroke.h"
#include "support/path_text.h"

namespace stroketest {

inline std::vector<std::string> *log_of(qx_device *dev)
{
    return static_cast<qmtest::RecordingDevice *>(dev)->log;
}

inline int log_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                             fixed by, const qx_device_color *pdc, qm_logical_op_t lop)
{
    log_of(dev)->push_back("fill_parallelogram " + std::to_string(px) + " " + std::to_string(py) +
                           " " + std::to_string(ax) + " " + std::to_string(ay) + " " +
                           std::to_string(bx) + " " + std::to_string(by));
    return qx_default_fill_parallelogram(dev, px, py, ax, ay, bx, by, pdc, lop);
}

inline int log_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx, fixed by,
                        const qx_device_color *, qm_logical_op_t)
{
    log_of(dev)->push_back("fill_triangle " + std::to_string(px) + " " + std::to_string(py) + " " +
                           std::to_string(ax) + " " + std::to_string(ay) + " " +
                           std::to_string(bx) + " " + std::to_string(by));
    return 0;
}

inline int log_thin_line(qx_device *dev, fixed x0, fixed y0, fixed x1, fixed y1,
                         const qx_device_color *, qm_logical_op_t, fixed, fixed)
{
    log_of(dev)->push_back("draw_thin_line " + std::to_string(x0) + " " + std::to_string(y0) + " " +
                           std::to_string(x1) + " " + std::to_string(y1));
    return 0;
}

inline int log_fill_path(qx_device *dev, const qm_imager_state *, qx_path *ppath,
                         const qx_fill_params *params, const qx_device_color *,
                         const qx_clip_path *)
{
    qm_fixed_rect box{};
    qx_path_bbox(ppath, &box);
    log_of(dev)->push_back("fill_path " + std::to_string(params->rule) + " " +
                           std::to_string(params->adjust.x) + " box " + std::to_string(box.p.x) +
                           " " + std::to_string(box.p.y) + " " + std::to_string(box.q.x) + " " +
                           std::to_string(box.q.y) + "\n" + qm_test_path_text(ppath));
    return 0;
}

struct StrokeTest : gfxtest::GstateTest {
    qmtest::RecordingDevice *dev = nullptr;

    void SetUp() override
    {
        GstateTest::SetUp();
        dev = set_recorder(100, 100);
        dev->procs.fill_parallelogram = log_parallelogram;
        dev->procs.fill_triangle = log_triangle;
        dev->procs.draw_thin_line = log_thin_line;
        dev->procs.fill_path = log_fill_path;
        set_matrix(1, 0, 0, 1, 0, 0);
        ASSERT_EQ(qm_setfilladjust(pgs, 0, 0), 0);
    }
    // Builds the current path from user-space points: "m x y", "l x y", "z".
    void path(std::initializer_list<std::pair<char, std::pair<double, double>>> ops)
    {
        ASSERT_EQ(qm_newpath(pgs), 0);
        for (auto &op : ops) {
            switch (op.first) {
            case 'm':
                ASSERT_EQ(qm_moveto(pgs, op.second.first, op.second.second), 0);
                break;
            case 'l':
                ASSERT_EQ(qm_lineto(pgs, op.second.first, op.second.second), 0);
                break;
            case 'z':
                ASSERT_EQ(qm_closepath(pgs), 0);
                break;
            }
        }
    }
    // The log lines that start with the word.
    std::vector<std::string> calls(const std::string &word) const
    {
        std::vector<std::string> out;
        for (auto &l : log)
            if (l.compare(0, word.size() + 1, word + " ") == 0)
                out.push_back(l);
        return out;
    }
};

// Counts the subpaths of a path and those of them that are closed.
inline void count_subpaths(const qx_path *ppath, int *all, int *closed)
{
    *all = *closed = 0;
    for (const qx_segment *seg = qx_path_first_subpath(ppath); seg;) {
        const qx_subpath *psub = static_cast<const qx_subpath *>(seg);
        ++*all;
        if (psub->is_closed)
            ++*closed;
        seg = psub->last->next;
    }
}

}  // namespace stroketest
