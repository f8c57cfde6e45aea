// The default thin-line and line procedures.
//
// A thin line is one pixel wide across its major direction: its body is a
// one-pixel band handed to the device's fill_trapezoid, so a device with its
// own trapezoid fill draws thin lines its own way; the end rows the body
// leaves out get their pixel when the end point lies in the pixel's diamond.
#include <algorithm>
#include <cstdlib>

#include "base/errors.h"
#include "device/dcolor.h"
#include "device/default_draw.h"

namespace {

fixed fsum(std::int64_t v) { return (fixed)std::clamp<std::int64_t>(v, min_fixed, max_fixed); }

}  // namespace

int qx_default_draw_thin_line(qx_device *dev, fixed fx0, fixed fy0, fixed fx1, fixed fy1,
                              const qx_device_color *pdcolor, qm_logical_op_t lop, fixed adjustx,
                              fixed adjusty)
{
    const std::int64_t dx = (std::int64_t)fx1 - fx0, dy = (std::int64_t)fy1 - fy0;
    const bool xmajor = std::llabs(dx) > std::llabs(dy);
    const fixed h = (adjustx == 0 && adjusty == 0) ? 1 : 0;

    // Written for a y-major line: (a, b) is (minor, major); an x-major line
    // is the same with the axes exchanged.
    struct Pt {
        fixed a, b;
    };
    Pt p0 = xmajor ? Pt{fy0, fx0} : Pt{fx0, fy0};
    Pt p1 = xmajor ? Pt{fy1, fx1} : Pt{fx1, fy1};
    const Pt far = p0.b > p1.b ? p0 : p1;
    const Pt near = p0.b > p1.b ? p1 : p0;

    auto rect = [&](int a, int b, int wa, int hb) {
        if (xmajor)
            return pdcolor->type->fill_rectangle(pdcolor, b, a, hb, wa, dev, lop, nullptr);
        return pdcolor->type->fill_rectangle(pdcolor, a, b, wa, hb, dev, lop, nullptr);
    };
    auto frac = [](fixed v) { return (int)(v & 255); };

    // The far end's pixel when the far end lies before its pixel's centre.
    if (frac(far.b) <= 127 && std::abs(frac(far.a) - 128) + (128 - frac(far.b)) <= 128) {
        int code = rect(far.a >> 8, far.b >> 8, 1, 1);
        if (code < 0)
            return code;
    }
    // The near end's pixel when the near end lies past its pixel's centre.
    if (frac(near.b) >= 129 && std::abs(frac(near.a) - 128) + (frac(near.b) - 128) <= 128) {
        int code = rect(near.a >> 8, near.b >> 8, 1, 1);
        if (code < 0)
            return code;
    }
    const fixed na = fsum((std::int64_t)near.a - h), fa = fsum((std::int64_t)far.a - h);
    if ((na >> 8) == (fa >> 8)) {
        // One pixel column: a single run.
        const int r0 = (int)(((std::int64_t)near.b + 127) >> 8);
        const int r1 = (int)(((std::int64_t)far.b + 127) >> 8);
        return r0 < r1 ? rect(na >> 8, r0, 1, r1 - r0) : 0;
    }
    const qm_fixed_edge left{{fsum((std::int64_t)na - 127), near.b},
                             {fsum((std::int64_t)fa - 127), far.b}};
    const qm_fixed_edge right{{fsum((std::int64_t)na + 129), near.b},
                              {fsum((std::int64_t)fa + 129), far.b}};
    return dev->procs.fill_trapezoid(dev, &left, &right, near.b, far.b, xmajor, pdcolor, lop);
}

int qx_default_draw_line(qx_device *, int, int, int, int, qx_color_index)
{
    qm_return_error(qm_error_unknownerror);
}
