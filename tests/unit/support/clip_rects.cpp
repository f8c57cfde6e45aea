#include "support/clip_rects.h"

#include <climits>
#include <cstdio>

#include "base/errors.h"
#include "base/lib_ctx.h"

int qmtest_clip_set_rects(qx_clip_path *pcpath, std::initializer_list<qmtest_rect> rects)
{
    qm_fixed_rect zero = {{0, 0}, {0, 0}};
    int code = cpath_set_rectangle(pcpath, &zero);
    if (code < 0)
        return code;
    clip_list *clp = &pcpath->rect_list->list;
    qm_memory_t *mem = pcpath->rect_list->rc.memory;
    qx_clip_list_init(clp);
    if (rects.size() == 0) {
        pcpath->path.bbox = zero;
        qx_cpath_set_outer_box(pcpath);
        return 0;
    }
    int xmin = INT_MAX, xmax = INT_MIN, ymin = INT_MAX, ymax = INT_MIN;
    for (const qmtest_rect &r : rects) {
        xmin = r.xmin < xmin ? r.xmin : xmin;
        xmax = r.xmax > xmax ? r.xmax : xmax;
        ymin = r.ymin < ymin ? r.ymin : ymin;
        ymax = r.ymax > ymax ? r.ymax : ymax;
    }
    if (rects.size() == 1) {
        const qmtest_rect &r = *rects.begin();
        clp->single.xmin = r.xmin;
        clp->single.xmax = r.xmax;
        clp->single.ymin = r.ymin;
        clp->single.ymax = r.ymax;
    } else {
        auto add = [&](int x0, int y0, int x1, int y1) -> bool {
            clip_rect *nr = qm_alloc_struct_t<clip_rect>(mem, &st_clip_rect, "test clip rect");
            if (!nr)
                return false;
            *nr = {nullptr, clp->tail, y0, y1, x0, x1, 0};
            if (clp->tail)
                clp->tail->next = nr;
            else
                clp->head = nr;
            clp->tail = nr;
            return true;
        };
        bool ok = add(INT_MIN, INT_MIN, INT_MIN, INT_MIN);
        for (const qmtest_rect &r : rects)
            ok = ok && add(r.xmin, r.ymin, r.xmax, r.ymax);
        ok = ok && add(INT_MAX, INT_MAX, INT_MAX, INT_MAX);
        if (!ok) {
            qx_clip_list_free(clp, mem);
            return qm_error_VMerror;
        }
        pcpath->inner_box = zero;
    }
    clp->count = (int)rects.size();
    clp->xmin = xmin;
    clp->xmax = xmax;
    pcpath->path.bbox = {{int2fixed(xmin), int2fixed(ymin)}, {int2fixed(xmax), int2fixed(ymax)}};
    if (rects.size() == 1)
        pcpath->inner_box = pcpath->path.bbox;
    qx_cpath_set_outer_box(pcpath);
    pcpath->id = qm_next_ids(pcpath->path.memory, 1);
    return 0;
}

std::string qmtest_clip_rects_text(const qx_clip_path *pcpath)
{
    const clip_list *clp = qx_cpath_list(pcpath);
    std::string out;
    char line[80];
    auto put = [&](const clip_rect *r) {
        std::snprintf(line, sizeof line, "%d %d %d %d\n", r->xmin, r->ymin, r->xmax, r->ymax);
        out += line;
    };
    if (clp->count == 1)
        put(&clp->single);
    else if (clp->count >= 2)
        for (const clip_rect *r = clp->head->next; r != clp->tail; r = r->next)
            put(r);
    return out;
}

std::string qmtest_clip_outline_text(const qx_clip_path *pcpath)
{
    qm_cpath_enum cenum;
    std::string out;
    if (qx_cpath_enum_init(&cenum, pcpath) < 0)
        return "error";
    qm_fixed_point pts[3];
    char line[80];
    for (int guard = 0; guard < 1000; ++guard) {
        int code = qx_cpath_enum_next(&cenum, pts);
        switch (code) {
        case qs_pe_done:
            return out;
        case qs_pe_moveto:
        case qs_pe_lineto:
            std::snprintf(line, sizeof line, "%s %g %g\n",
                          code == qs_pe_moveto ? "moveto" : "lineto", fixed2float(pts[0].x),
                          fixed2float(pts[0].y));
            out += line;
            break;
        case qs_pe_closepath:
            out += "closepath\n";
            break;
        default:
            std::snprintf(line, sizeof line, "code %d\n", code);
            return out + line;
        }
    }
    return out + "no end\n";
}
