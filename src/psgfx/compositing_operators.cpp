// The compositing extensions: the graphics state's alpha, compositerect
// over the alpha compositor, and the device box and sample format that
// readimage and sizeimage rest on.
#include <algorithm>
#include <cmath>

#include "device/alpha_compositor.h"
#include "gfx/gstate_paint.h"
#include "gfx/rect_ops.h"
#include "image/image_client.h"
#include "image/image_type2.h"
#include "psgfx/psgfx.h"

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
    if (v[2] < 0) {
        v[0] += v[2];
        v[2] = -v[2];
    }
    if (v[3] < 0) {
        v[1] += v[3];
        v[3] = -v[3];
    }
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
struct composite_args {
    qm_composite_alpha_params_t params;
    qm_rect src;
    double dest[2];
    qm_state *source;  // the current graphics state for a null operand
};

int composite_operands(i_ctx_t *i_ctx_p, bool dissolve, composite_args *pargs)
{
    os_ptr op = osp;
    if (dissolve) {
        double delta;
        int code = real_param(op, &delta);
        if (code < 0)
            return code;
        if (!(delta >= 0 && delta <= 1))
            qm_return_error(qm_error_rangecheck);
        pargs->params = {composite_Dissolve, float(delta)};
    } else {
        check_int(*op);
        if (op->value.intval < composite_Clear || op->value.intval > composite_PlusL)
            qm_return_error(qm_error_rangecheck);
        pargs->params = {int(op->value.intval), 0.0f};
    }
    int code = num_params(op - 1, 2, pargs->dest);
    if (code < 0)
        return code;
    pargs->source = igs;
    if (!r_has_type(op - 3, t_null)) {
        pargs->source = gstate_object_state(i_ctx_p, op - 3);
        if (pargs->source == nullptr)
            return check_type_failed(op - 3);
        if (!r_has_attr(op - 3, a_read))
            qm_return_error(qm_error_invalidaccess);
    }
    return rect_param(op - 4, &pargs->src);
}

// Composites the source area onto the current device at (destx, desty):
// an ImageType 2 pixel copy drawn through the alpha compositor.
int composite_image(i_ctx_t *i_ctx_p, bool dissolve)
{
    composite_args args;
    int code = composite_operands(i_ctx_p, dissolve, &args);
    if (code < 0)
        return code;
    qm_image2_t image;
    qm_image2_t_init(&image);
    image.DataSource = args.source;
    image.XOrigin = float(args.src.p.x);
    image.YOrigin = float(args.src.p.y);
    image.Width = float(args.src.q.x - args.src.p.x);
    image.Height = float(args.src.q.y - args.src.p.y);
    image.PixelCopy = true;
    qm_matrix saved;
    qm_currentmatrix(igs, &saved);
    code = qm_translate(igs, args.dest[0], args.dest[1]);
    if (code >= 0) {
        if (args.source == igs) {
            image.XOrigin -= float(args.dest[0]);
            image.YOrigin -= float(args.dest[1]);
        }
        composite_scope scope{igs};
        code = scope.begin(args.params);
        if (code >= 0) {
            qx_image_enum_common_t *pie = nullptr;
            code = qm_image_begin_typed(&image, igs, false, &pie);
            if (pie != nullptr)
                qx_image_end(pie, false);
        }
        const int ecode = scope.end();
        if (code >= 0)
            code = ecode;
    }
    const int mcode = qm_setmatrix(igs, &saved);
    if (code < 0)
        return code;
    if (mcode < 0)
        return mcode;
    pop(8);
    return 0;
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
    long v[4] = {op[-4].value.intval, op[-3].value.intval, op[-2].value.intval,
                 op[-1].value.intval};
    if (v[2] < 0) {
        v[0] += v[2];
        v[2] = -v[2];
    }
    if (v[3] < 0) {
        v[1] += v[3];
        v[3] = -v[3];
    }
    double lox = 0, loy = 0, hix = 0, hiy = 0;
    for (int c = 0; c < 4; ++c) {
        qm_point pt;
        int code = qm_transform(igs, double(v[0] + ((c & 1) ? v[2] : 0)),
                                double(v[1] + ((c & 2) ? v[3] : 0)), &pt);
        if (code < 0)
            return code;
        if (c == 0 || pt.x < lox)
            lox = pt.x;
        if (c == 0 || pt.y < loy)
            loy = pt.y;
        if (c == 0 || pt.x > hix)
            hix = pt.x;
        if (c == 0 || pt.y > hiy)
            hiy = pt.y;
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
            const qx_color_index index = ncomp == 3 ? dev->procs.map_rgb_color(dev, cv)
                                                    : dev->procs.map_cmyk_color(dev, cv);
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
    {"1.alphaimage", zalphaimage},
    {"8composite", zcomposite},
    {"5compositerect", zcompositerect},
    {"8dissolve", zdissolve},
    {"5.sizeimagebox", zsizeimagebox},
    {"0.sizeimageparams", zsizeimageparams},
    {nullptr, nullptr},
};
