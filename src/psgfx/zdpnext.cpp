// The compositing extensions: the graphics state's alpha, compositerect
// over the alpha compositor, and the device box and sample format that
// readimage and sizeimage rest on.
#include <algorithm>
#include <cmath>

#include "device/alpha_compositor.h"
#include "psgfx/zgfx.h"
#include "gfx/gstate_paint.h"
#include "gfx/rect_ops.h"

namespace {

// - currentalpha alpha
int zcurrentalpha(i_ctx_t *i_ctx_p) { return push_real(i_ctx_p, qm_currentalpha(igs)); }

// alpha setalpha -
int zsetalpha(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double alpha;
    int code = real_param(op, &alpha);
    if (code < 0)
        return code;
    code = qm_setalpha(igs, alpha);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

// x y width height at op-3 .. op, any numbers; a negative extent moves the
// origin by it.
int rect_param(const ref *op, qm_rect *pr)
{
    double v[4];
    int code = num_params(op, 4, v);
    if (code < 0)
        return code;
    if (v[2] < 0) { v[0] += v[2]; v[2] = -v[2]; }
    if (v[3] < 0) { v[1] += v[3]; v[3] = -v[3]; }
    *pr = {{v[0], v[1]}, {v[0] + v[2], v[1] + v[3]}};
    return 0;
}

// The compositor between begin and end: the device that was current is
// current again at the end, and the compositor record goes.
struct composite_scope {
    qm_state *pgs;
    qm_composite_t *pcte = nullptr;
    qx_device *saved = nullptr;  // one reference held while the compositor device is current

    int begin(const qm_composite_alpha_params_t &params)
    {
        int code = qm_create_composite_alpha(&pcte, &params, pgs->memory);
        if (code < 0)
            return code;
        qx_device *dev = pgs->device, *cdev = nullptr;
        code = dev->procs.create_compositor(dev, &cdev, pcte, pgs, pgs->memory, nullptr);
        if (code < 0)
            return code;
        if (cdev != dev) {
            saved = dev;
            rc_increment(saved);
            code = qm_setdevice_no_init(pgs, cdev);
        }
        return code;
    }
    int end()
    {
        int code = 0;
        if (saved != nullptr) {
            // The compositor device is closed as the one that was current
            // comes back, and goes with its last reference.
            code = qm_setdevice_no_init(pgs, saved);
            rc_decrement(saved, "end_composite");
            saved = nullptr;
        }
        if (pcte != nullptr)
            rc_decrement(pcte, "end_composite(qm_composite_t)");
        pcte = nullptr;
        return code;
    }
    ~composite_scope() { end(); }
};

// srcx srcy width height srcgstate destx desty op|delta: the checks of
// composite and dissolve.
int composite_operands(i_ctx_t *i_ctx_p, bool dissolve, qm_composite_alpha_params_t *pparams)
{
    os_ptr op = osp;
    if (dissolve) {
        double delta;
        int code = real_param(op, &delta);
        if (code < 0)
            return code;
        if (!(delta >= 0 && delta <= 1))
            qm_return_error(qm_error_rangecheck);
        *pparams = {composite_Dissolve, float(delta)};
    } else {
        check_int(*op);
        if (op->value.intval < composite_Clear || op->value.intval > composite_PlusL)
            qm_return_error(qm_error_rangecheck);
        *pparams = {int(op->value.intval), 0.0f};
    }
    double dest[2];
    int code = num_params(op - 1, 2, dest);
    if (code < 0)
        return code;
    if (!r_has_type(op - 3, t_null)) {
        if (!is_gstate_object(i_ctx_p, op - 3))
            return check_type_failed(op - 3);
        if (!r_has_attr(op - 3, a_read))
            qm_return_error(qm_error_invalidaccess);
    }
    qm_rect src;
    return rect_param(op - 4, &src);
}

// STAND-IN: the ImageType 2 image (with "The image pipeline") reads the
// source area back from its device and replaces this: until it exists
// composite and dissolve check their operands and then report that they
// cannot be run.
int composite_image(i_ctx_t *i_ctx_p, bool dissolve)
{
    qm_composite_alpha_params_t params;
    int code = composite_operands(i_ctx_p, dissolve, &params);
    if (code < 0)
        return code;
    qm_return_error(qm_error_unregistered);
}

// srcx srcy width height srcgstate destx desty op composite -
int zcomposite(i_ctx_t *i_ctx_p) { return composite_image(i_ctx_p, false); }
// srcx srcy width height srcgstate destx desty delta dissolve -
int zdissolve(i_ctx_t *i_ctx_p) { return composite_image(i_ctx_p, true); }

// destx desty width height op compositerect -
int zcompositerect(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_int(*op);
    if (op->value.intval < composite_Clear || op->value.intval > composite_Highlight)
        qm_return_error(qm_error_rangecheck);
    qm_rect rect;
    int code = rect_param(op - 1, &rect);
    if (code < 0)
        return code;
    composite_scope scope{igs};
    code = scope.begin({int(op->value.intval), 0.0f});
    if (code >= 0)
        code = qm_rectfill(igs, &rect, 1);
    const int ecode = scope.end();
    if (code < 0)
        return code;
    if (ecode < 0)
        return ecode;
    pop(5);
    return 0;
}

// Confines one axis of a box to [0, size].
void confine(int &lo, int &hi, int size)
{
    if (hi <= 0) {
        lo = hi = 0;
    } else if (lo < size) {
        lo = std::max(lo, 0);
        hi = std::min(hi, size);
    } else {
        lo = hi = size;
    }
}

// x y width height matrix .sizeimagebox devx devy devwidth devheight matrix
int zsizeimagebox(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    for (int i = 1; i <= 4; ++i)
        check_int(op[-i]);
    long v[4] = {op[-4].value.intval, op[-3].value.intval, op[-2].value.intval, op[-1].value.intval};
    if (v[2] < 0) { v[0] += v[2]; v[2] = -v[2]; }
    if (v[3] < 0) { v[1] += v[3]; v[3] = -v[3]; }
    double lox = 0, loy = 0, hix = 0, hiy = 0;
    for (int c = 0; c < 4; ++c) {
        qm_point pt;
        int code = qm_transform(igs, double(v[0] + ((c & 1) ? v[2] : 0)), double(v[1] + ((c & 2) ? v[3] : 0)), &pt);
        if (code < 0)
            return code;
        if (c == 0 || pt.x < lox) lox = pt.x;
        if (c == 0 || pt.y < loy) loy = pt.y;
        if (c == 0 || pt.x > hix) hix = pt.x;
        if (c == 0 || pt.y > hiy) hiy = pt.y;
    }
    auto to_int = [](double d) { return int(std::clamp(d, -1e9, 1e9)); };
    int x0 = to_int(std::floor(lox)), y0 = to_int(std::floor(loy));
    int x1 = to_int(std::ceil(hix)), y1 = to_int(std::ceil(hiy));
    const qx_device *dev = igs->device;
    confine(x0, x1, dev->width);
    confine(y0, y1, dev->height);
    qm_matrix mat;
    qm_currentmatrix(igs, &mat);
    mat.tx -= float(x0);
    mat.ty -= float(y0);
    int code = write_matrix_in(op, &mat, idmemory, imemory);
    if (code < 0)
        return code;
    make_int(op - 4, x0);
    make_int(op - 3, y0);
    make_int(op - 2, x1 - x0);
    make_int(op - 1, y1 - y0);
    return 0;
}

// Whether every level of each component alone maps to the level in its own
// bits: the device stores colour samples as they are.
bool is_true_color(qx_device *dev)
{
    const qx_device_color_info &ci = dev->color_info;
    const int ncomp = ci.num_components, depth = ci.depth;
    if (ncomp == 1) {
        if (depth > 16 || (1ul << depth) != ci.max_gray + 1ul)
            return false;
        for (unsigned i = 0; i <= ci.max_gray; ++i) {
            const qx_color_value v = qx_color_value(i * 65535ul / ci.max_gray);
            const qx_color_value cv[3] = {v, v, v};
            if (dev->procs.map_rgb_color(dev, cv) != i)
                return false;
        }
        return true;
    }
    if ((ncomp != 3 && ncomp != 4) || depth % ncomp != 0)
        return false;
    const int bits = depth / ncomp;
    if (bits > 16 || (1ul << bits) != ci.max_color + 1ul)
        return false;
    for (int comp = 0; comp < ncomp; ++comp) {
        const int shift = bits * (ncomp - 1 - comp);
        for (unsigned k = 0; k <= ci.max_color; ++k) {
            qx_color_value cv[4] = {0, 0, 0, 0};
            cv[comp] = qx_color_value(k * 65535ul / ci.max_color);
            const qx_color_index index =
                ncomp == 3 ? dev->procs.map_rgb_color(dev, cv) : dev->procs.map_cmyk_color(dev, cv);
            if (index != (qx_color_index(k) << shift))
                return false;
        }
    }
    return true;
}

// - .sizeimageparams bits/sample multiproc ncolors
int zsizeimageparams(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qx_device *dev = igs->device;
    const qx_device_color_info &ci = dev->color_info;
    const int ncomp = ci.num_components;
    int bits = 1;
    if (is_true_color(dev)) {
        bits = ci.depth / ncomp;
    } else {
        const unsigned long top = ncomp == 1 ? ci.max_gray : std::max(ci.max_gray, ci.max_color);
        bits = 16;
        for (int b : {1, 2, 4, 8, 12, 16})
            if ((1ul << b) - 1 >= top) {
                bits = b;
                break;
            }
    }
    push(3);
    make_int(op - 2, bits);
    make_false(op - 1);
    make_int(op, ncomp);
    return 0;
}

}  // namespace

extern const op_def zdpnext_op_defs[] = {
    {"0currentalpha", zcurrentalpha},
    {"1setalpha", zsetalpha},
    {"8composite", zcomposite},
    {"5compositerect", zcompositerect},
    {"8dissolve", zdissolve},
    {"5.sizeimagebox", zsizeimagebox},
    {"0.sizeimageparams", zsizeimageparams},
    {nullptr, nullptr},
};
