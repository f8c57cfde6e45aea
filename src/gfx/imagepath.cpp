// Image outline tracing: boundaries of set pixels followed with the set
// pixels on the left, emitted as runs of quarter-pixel steps.
#include "gfx/imagepath.h"

#include "base/errors.h"
#include "gfx/gstate.h"

namespace {

struct tracer {
    qm_state *pgs;
    const byte *data;
    int width, height;
    int raster;
    // The pending run: a direction and a count of quarter steps not yet emitted.
    int dx, dy;
    int count;
};

int get_pixel(const tracer *pt, int x, int y)
{
    if (x < 0 || x >= pt->width || y < 0 || y >= pt->height)
        return 0;
    const byte b = pt->data[(size_t)y * (size_t)pt->raster + (size_t)(x >> 3)];
    return (b >> (7 - (x & 7))) & 1;
}

int add_dxdy(tracer *pt, int dx, int dy, int n)
{
    if (n == 0)
        return 0;
    if (dx == pt->dx && dy == pt->dy) {
        pt->count += n;
        return 0;
    }
    if (pt->count != 0) {
        const float q = (float)pt->count * 0.25f;
        int code = qm_rlineto(pt->pgs, (float)pt->dx * q, (float)pt->dy * q);
        if (code < 0)
            return code;
    }
    pt->dx = dx;
    pt->dy = dy;
    pt->count = n;
    return 0;
}

// Follows the boundary through (x0, y0), starting west along the pixel's
// lower edge. Drawing: 0 or an error. Detecting: 1 when another starting
// point of the same boundary comes later in the scan, else 0.
int trace_from(tracer *pt, int x0, int y0, bool detect)
{
    int part = 0;
    if (!detect) {
        part = get_pixel(pt, x0 + 1, y0 - 1) ? 3 : 1;
        int code = qm_moveto(pt->pgs, (float)(x0 + 1) - (float)part / 4.0f, (float)y0);
        if (code < 0)
            return code;
    }
    int x = x0, y = y0;
    int dx = -1, dy = 0;
    // A boundary visits each pixel edge once; this bounds a trace even for
    // inconsistent input.
    const long long limit = 4LL * (pt->width + 2) * (pt->height + 2) + 8;
    for (long long step = 0; step < limit; ++step) {
        const int tx = dx - dy, ty = dx + dy;  // the diagonal to the left
        const bool was_west = dx == -1 && dy == 0;
        int code = 0;
        if (get_pixel(pt, x + tx, y + ty)) {
            if (!detect) {
                if (pt->dx == ty && pt->dy == -tx) {
                    pt->count -= 1;
                    code = add_dxdy(pt, tx, ty, 2);
                } else {
                    code = add_dxdy(pt, dx, dy, 1 - part);
                    if (code >= 0)
                        code = add_dxdy(pt, tx, ty, 3);
                }
                part = 3;
            }
            x += tx;
            y += ty;
            const int ndx = -dy;
            dy = dx;
            dx = ndx;
        } else if (get_pixel(pt, x + dx, y + dy)) {
            if (!detect)
                code = add_dxdy(pt, dx, dy, 4);
            x += dx;
            y += dy;
        } else {
            if (!detect) {
                code = add_dxdy(pt, dx, dy, 3 - part);
                if (code >= 0)
                    code = add_dxdy(pt, ty, -tx, 1);
                part = 1;
            }
            const int ndx = dy;
            dy = -dx;
            dx = ndx;
        }
        if (code < 0)
            return code;
        if (dx == -1 && dy == 0 && !was_west) {
            if (x == x0 && y == y0)
                return 0;
            if (detect && (y > y0 || (y == y0 && x > x0)))
                return 1;
        }
    }
    qm_return_error(qm_error_Fatal);
}

}  // namespace

int qm_imagepath(qm_state *pgs, int width, int height, const byte *data)
{
    if (width < 0 || height < 0 || width > (1 << 24) || height > (1 << 24))
        qm_return_error(qm_error_rangecheck);
    if (width == 0 || height == 0)
        return 0;
    if (data == nullptr)
        qm_return_error(qm_error_rangecheck);
    tracer t{pgs, data, width, height, (width + 7) / 8, 0, 0, 0};
    for (int y = height - 1; y >= 0; --y) {
        for (int x = width - 1; x >= 0; --x) {
            if (!get_pixel(&t, x, y) || get_pixel(&t, x, y - 1))
                continue;
            if (get_pixel(&t, x + 1, y) && !get_pixel(&t, x + 1, y - 1))
                continue;
            int code = trace_from(&t, x, y, true);
            if (code < 0)
                return code;
            if (code != 0)
                continue;
            t.dx = t.dy = 0;
            t.count = 0;
            code = trace_from(&t, x, y, false);
            if (code >= 0)
                code = add_dxdy(&t, 0, 0, 1);
            if (code >= 0)
                code = qm_closepath(pgs);
            if (code < 0)
                return code;
        }
    }
    return 0;
}
