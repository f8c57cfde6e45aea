/*
 * Records what the hinter draws: a table of procedures casts the path pointer back to the record
 * around it and appends each call to a list, with coordinates in 1/256 pixel. The fixture methods
 * work on the input side: start sets up one glyph (init, mapping, font data, then side bearing and
 * width), and polygon feeds it a contour as relative moves. Neither ends the glyph or clears the
 * list, so a test that runs several glyphs does both itself.
 */
#include "t1_hinter_fixture.h"

#include <cstdio>

namespace {

recording_path *self(qx_path *p) { return reinterpret_cast<recording_path *>(p); }

int rec_point(qx_path *p, fixed x, fixed y)
{
    return self(p)->record(recorded_op{'m', {x, y, 0, 0, 0, 0}});
}
int rec_line(qx_path *p, fixed x, fixed y, segment_notes)
{
    return self(p)->record(recorded_op{'l', {x, y, 0, 0, 0, 0}});
}
int rec_curve(qx_path *p, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3, fixed y3, segment_notes)
{
    return self(p)->record(recorded_op{'c', {x1, y1, x2, y2, x3, y3}});
}
int rec_close(qx_path *p, segment_notes)
{
    return self(p)->record(recorded_op{'z', {0, 0, 0, 0, 0, 0}});
}
std::uint8_t rec_flags(qx_path *p, std::uint8_t flags)
{
    (void)p;
    return flags;
}

const qx_path_procs recording_procs = {rec_point, rec_line, rec_curve, rec_close, rec_flags};

}  // namespace

recording_path::recording_path(qm_memory_t *mem) : path{}
{
    path.memory = mem;
    path.procs = &recording_procs;
}

int recording_path::record(recorded_op op)
{
    // A refused call is not stored, so the size stays at fail_at and later calls are refused too.
    // With fail_at 1 the first call is kept and the second returns -12; the default -1 equals no
    // size.
    if ((int)ops.size() == fail_at)
        return -12;
    ops.push_back(op);
    return 0;
}

std::string recording_path::text() const
{
    std::string s;
    char buf[160];
    for (const recorded_op &o : ops) {
        int n = o.op == 'c' ? 6 : o.op == 'z' ? 0 : 2;
        s += o.op;
        for (int i = 0; i < n; i++) {
            std::snprintf(buf, sizeof buf, " %d", o.v[i]);
            s += buf;
        }
        s += '\n';
    }
    return s;
}

HinterTest::HinterTest()
{
    data.BlueScale = 0.039625f;
    data.BlueFuzz = 1;
}

void HinterTest::start(double xx, double xy, double yx, double yy, double ox, double oy,
                       bool fix_signs, double advance, bool no_grid)
{
    t1_hinter__init(&h, &out.path);
    qm_matrix m{(float)xx, (float)xy, (float)yx, (float)yy, 0, 0};
    qm_matrix id{1, 0, 0, 1, 0, 0};
    // The origin is passed in 1/256 pixel, so 100.3 becomes 25677.
    ASSERT_EQ(t1_hinter__set_mapping(&h, &m, &id, &id, 0, 0, 0, 0, (fixed)std::lround(ox * 256),
                                     (fixed)std::lround(oy * 256), true),
              0);
    ASSERT_EQ(t1_hinter__set_font_data(&h, 1, &data, no_grid, !fix_signs), 0);
    ASSERT_EQ(t1_hinter__sbw(&h, 0, 0, U(advance), 0), 0);
}

void HinterTest::polygon(const std::vector<std::pair<double, double>> &pts)
{
    // Starting from the hinter's current point makes pts absolute, wherever the previous contour
    // ended.
    double x = h.cx / 256.0, y = h.cy / 256.0;
    for (std::size_t i = 0; i < pts.size(); i++) {
        double dx = pts[i].first - x, dy = pts[i].second - y;
        if (i == 0)
            ASSERT_EQ(t1_hinter__rmoveto(&h, U(dx), U(dy)), 0);
        else
            ASSERT_EQ(t1_hinter__rlineto(&h, U(dx), U(dy)), 0);
        x = pts[i].first;
        y = pts[i].second;
    }
    ASSERT_EQ(t1_hinter__closepath(&h), 0);
}
