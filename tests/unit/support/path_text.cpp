/*
 * Turns a path into lines of text and a script into a path, so that tests can state paths as short
 * strings. The writer walks the segment chain from the first subpath; the builder takes words and
 * numbers from a stream and adds to the path in script order. The builder knows neither "dash" nor
 * notes, so text holding them does not read back.
 */
#include "support/path_text.h"

#include <cstdio>

static std::string point(qm_fixed_point p)
{
    // Two ints of at most 11 characters, two blanks and the terminator need 25 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, " %d %d", (int)p.x, (int)p.y);
    return buf;
}

std::string qm_test_path_text(const qx_path *ppath)
{
    std::string s;
    for (const qx_segment *seg = qx_path_first_subpath(ppath); seg; seg = seg->next) {
        switch (seg->type) {
        case s_start:
            s += "moveto" + point(seg->pt);
            break;
        case s_line:
            s += "lineto" + point(seg->pt);
            break;
        case s_curve: {
            auto *pc = static_cast<const qx_curve_segment *>(seg);
            s += "curveto" + point(pc->p1) + point(pc->p2) + point(pc->pt);
            break;
        }
        case s_line_close:
            s += "closepath";
            break;
        case s_dash: {
            auto *pd = static_cast<const qx_dash_segment *>(seg);
            s += "dash" + point(pd->pt) + point(pd->tangent);
            break;
        }
        default:
            s += "?";
            break;
        }
        // Notes on a start segment are left out; a line with notes 2 reads "lineto 256 0 /2".
        if (seg->type != s_start && seg->notes)
            s += " /" + std::to_string(seg->notes);
        s += "\n";
    }
    // The walk does not reach a final moveto, so it is taken from the path's position.
    if (qx_path_last_is_moveto(ppath))
        s += "moveto" + point(ppath->position) + "\n";
    return s;
}

#include <sstream>
#include <vector>

int qm_test_path_build(qx_path *ppath, const char *script)
{
    std::istringstream in(script);
    std::string word;
    // Clearing first keeps v[0] the first number of the current word.
    auto read = [&](int n, std::vector<fixed> &v) {
        v.clear();
        for (int i = 0; i < n; i++) {
            long long x;
            if (!(in >> x))
                return false;
            v.push_back((fixed)x);
        }
        return true;
    };
    std::vector<fixed> v;
    while (in >> word) {
        int code;
        if (word == "moveto" || word == "m") {
            if (!read(2, v))
                return -15;
            code = qx_path_add_point(ppath, v[0], v[1]);
        } else if (word == "lineto" || word == "l") {
            if (!read(2, v))
                return -15;
            code = qx_path_add_line_notes(ppath, v[0], v[1], sn_none);
        } else if (word == "curveto" || word == "c") {
            if (!read(6, v))
                return -15;
            code = qx_path_add_curve_notes(ppath, v[0], v[1], v[2], v[3], v[4], v[5], sn_none);
        } else if (word == "closepath" || word == "z") {
            code = qx_path_close_subpath_notes(ppath, sn_none);
        } else {
            return -15;
        }
        // Elements added before the failing one stay on the path.
        if (code < 0)
            return code;
    }
    return 0;
}
