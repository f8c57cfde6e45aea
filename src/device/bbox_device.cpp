// The bounding-box device: box procedures, the prototype, making, opening
// and closing, parameters, and every drawing procedure that widens the box.
#include "device/bbox_device.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/utils.h"
#include "device/clip_device.h"
#include "device/clip_list.h"
#include "device/dcolor.h"
#include "device/default_draw.h"
#include "device/default_gfx.h"
#include "device/default_text.h"
#include "device/fill_params.h"
#include "device/imager_head.h"

// ------------------------------------------------------------ descriptor

static qm_ptr_type_t device_bbox_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                           enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qx_device_bbox *bdev = static_cast<const qx_device_bbox *>(obj);
    switch (index) {
    // The target is traced as a device pointer. The enumeration has two entries, this one and
    // box_proc_data, so any index past 1 ends with null.
    case 0:
        pep->ptr = qx_device_enum_ptr(bdev->target);
        break;
    case 1:
        // The data is this device itself or another bounding-box device.
        pep->ptr = bdev->box_proc_data == obj
                       ? nullptr
                       : qx_device_enum_ptr(static_cast<qx_device *>(bdev->box_proc_data));
        break;
    default:
        return nullptr;
    }
    pep->size = 0;
    return &ptr_struct_procs;
}

static void device_bbox_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_device_bbox *bdev = static_cast<qx_device_bbox *>(obj);
    bdev->target = qx_device_reloc_ptr(bdev->target, gcst);
    if (bdev->box_proc_data != nullptr && bdev->box_proc_data != obj)
        bdev->box_proc_data =
            qx_device_reloc_ptr(static_cast<qx_device *>(bdev->box_proc_data), gcst);
}

const qm_memory_struct_type_t st_device_bbox = {
    sizeof(qx_device_bbox), "qx_device_bbox",   nullptr, nullptr, device_bbox_enum_ptrs,
    device_bbox_reloc_ptrs, qx_device_finalize, nullptr};

// ------------------------------------------------------------ box procedures

namespace {

// The box procedures receive their data as void pointers. The casts hold because box_proc_data is
// set to a qx_device_bbox in qx_device_bbox_init, bbox_open_device and bbox_create_compositor.
qx_device_bbox *bbox_of(void *data) { return static_cast<qx_device_bbox *>(data); }
const qx_device_bbox *bbox_of(const void *data)
{
    return static_cast<const qx_device_bbox *>(data);
}

// The empty box is turned inside out, its low corner at max_fixed and its high corner at
// min_fixed. The first rectangle added then replaces all four values without a special case:
// adding 10,20 to 30,40 leaves exactly that rectangle.
void bbox_default_init_box(void *data)
{
    qx_device_bbox *b = bbox_of(data);
    b->bbox.p.x = b->bbox.p.y = max_fixed;
    b->bbox.q.x = b->bbox.q.y = min_fixed;
}
// The box is copied as it stands, so an empty one comes out inverted. A caller that wants
// coordinates has to test p against q first, as qx_device_bbox_bbox does.
void bbox_default_get_box(const void *data, qm_fixed_rect *pbox) { *pbox = bbox_of(data)->bbox; }
// Takes the union with the present box, so the box can grow here but not shrink. The low corner is
// compared with x0, y0 and the high one with x1, y1, so callers must pass ordered corners: the
// drawing procedures sort theirs with min and max.
void bbox_default_add_rect(void *data, fixed x0, fixed y0, fixed x1, fixed y1)
{
    qm_fixed_rect &r = bbox_of(data)->bbox;
    r.p.x = std::min(r.p.x, x0);
    r.p.y = std::min(r.p.y, y0);
    r.q.x = std::max(r.q.x, x1);
    r.q.y = std::max(r.q.y, y1);
}
// Edges that touch count as inside. An empty box contains no ordinary rectangle, because its low
// corner lies at max_fixed. bbox_fill_path uses the answer to skip measuring a path that cannot
// widen the box.
bool bbox_default_in_rect(const void *data, const qm_fixed_rect *pbox)
{
    const qm_fixed_rect &r = bbox_of(data)->bbox;
    return pbox->p.x >= r.p.x && pbox->p.y >= r.p.y && pbox->q.x <= r.q.x && pbox->q.y <= r.q.y;
}

// In the forwarding set, data is another bounding-box device, and the call goes on through that
// device's own procedures and data. Front devices can therefore be stacked: the call passes from
// one to the next until it reaches a device with the default set, whose bbox field holds the
// shared box.
void bbox_forward_init_box(void *data)
{
    qx_device_bbox *b = bbox_of(data);
    b->box_procs.init_box(b->box_proc_data);
}
void bbox_forward_get_box(const void *data, qm_fixed_rect *pbox)
{
    const qx_device_bbox *b = bbox_of(data);
    b->box_procs.get_box(b->box_proc_data, pbox);
}
void bbox_forward_add_rect(void *data, fixed x0, fixed y0, fixed x1, fixed y1)
{
    qx_device_bbox *b = bbox_of(data);
    b->box_procs.add_rect(b->box_proc_data, x0, y0, x1, y1);
}
bool bbox_forward_in_rect(const void *data, const qm_fixed_rect *pbox)
{
    const qx_device_bbox *b = bbox_of(data);
    return b->box_procs.in_rect(b->box_proc_data, pbox);
}

}  // namespace

// With this set, box_proc_data is the device itself and its bbox field is the box.
const qx_device_bbox_procs_t bbox_default_procs = {bbox_default_init_box, bbox_default_get_box,
                                                   bbox_default_add_rect, bbox_default_in_rect};
// With this set, box_proc_data is the device whose box is shared, and the front device's own bbox
// field stays out of use. Drawing code must go through box_procs with box_proc_data and not touch
// bbox directly, or marks made through a front device would be lost.
const qx_device_bbox_procs_t bbox_forward_procs = {bbox_forward_init_box, bbox_forward_get_box,
                                                   bbox_forward_add_rect, bbox_forward_in_rect};

// ------------------------------------------------------------ helpers

namespace {

qx_device_bbox *bdev_of(qx_device *dev) { return static_cast<qx_device_bbox *>(dev); }

// The box in fixed coordinates from whole pixels, saturating at the fixed range.
fixed int_to_fixed_sat(long long v)
{
    // A fixed value carries 8 fraction bits, so pixel 3 becomes 768. The product is formed in 64
    // bits: pixel 9000000 gives 2304000000, which no longer fits a 32-bit fixed and is held at
    // max_fixed instead of wrapping to a negative coordinate.
    const long long f = v * 256;
    if (f > max_fixed)
        return max_fixed;
    if (f < min_fixed)
        return min_fixed;
    return (fixed)f;
}

// Takes pixel corners, the high ones exclusive: pixels 10 to 14 are passed as 10 and 15 and become
// 2560 and 3840.
void add_int_rect(qx_device_bbox *bdev, int x0, int y0, int x1, int y1)
{
    bdev->box_procs.add_rect(bdev->box_proc_data, int_to_fixed_sat(x0), int_to_fixed_sat(y0),
                             int_to_fixed_sat(x1), int_to_fixed_sat(y1));
}
void add_int_rect_wh(qx_device_bbox *bdev, int x, int y, int w, int h)
{
    // The sums are formed in 64 bits and then clamped to int, since x + w may exceed it: x =
    // 2147483600 with w = 100 gives 2147483700, which is cut to INT_MAX. A plain int sum would
    // overflow, which is undefined in C++.
    add_int_rect(bdev, x, y,
                 (int)std::clamp((long long)x + w, (long long)INT_MIN, (long long)INT_MAX),
                 (int)std::clamp((long long)y + h, (long long)INT_MIN, (long long)INT_MAX));
}
void add_fixed_rect(qx_device_bbox *bdev, const qm_fixed_rect &r)
{
    bdev->box_procs.add_rect(bdev->box_proc_data, r.p.x, r.p.y, r.q.x, r.q.y);
}

bool pure_transparent(const qx_device_bbox *bdev, const qx_device_color *pdcolor)
{
    // A null colour, or one that is not pure such as a pattern, counts as marking, so the box errs
    // on the large side. A pure colour is transparent when it equals the device's transparent
    // index, which is white unless white is opaque.
    return pdcolor != nullptr && qx_dc_is_pure(pdcolor) &&
           pdcolor->colors.pure == bdev->transparent;
}

// Adding in 64 bits and clamping keeps a box near the edge of the coordinate range from wrapping
// round to the opposite side, which would turn a huge box into an inverted one.
fixed sat_add(fixed a, fixed b)
{
    const long long s = (long long)a + b;
    return (fixed)std::clamp(s, (long long)min_fixed, (long long)max_fixed);
}
fixed sat_sub(fixed a, fixed b)
{
    const long long s = (long long)a - b;
    return (fixed)std::clamp(s, (long long)min_fixed, (long long)max_fixed);
}

// The x of an edge at y: an end point directly, else by interpolation.
fixed edge_x_at_y(const qm_fixed_edge *e, fixed y)
{
    // The end points are returned as stored, so that no rounding of the division below can shift a
    // corner.
    if (y == e->start.y)
        return e->start.x;
    if (y == e->end.y)
        return e->end.x;
    // A horizontal edge has no slope to interpolate along and would divide by zero, so its start
    // stands for the whole edge.
    const fixed dy = fixed_wrap_sub(e->end.y, e->start.y);
    if (dy == 0)
        return e->start.x;
    // Moves along the edge in proportion to the height. For an edge from 0,0 to 2560,5120 in fixed
    // units, y = 1280 gives 2560 * 1280 / 5120 = 640.
    return fixed_wrap_add(e->start.x, fixed_mult_quo(fixed_wrap_sub(e->end.x, e->start.x),
                                                     fixed_wrap_sub(y, e->start.y), dy));
}

// Runs the call with the target detached, so that only the box is widened.
struct detached_target {
    qx_device_bbox *bdev;
    qx_device *saved;
    // The drawing procedures treat a null target as nothing to draw on and still widen the box.
    // The pointer is set aside directly rather than through qx_device_set_target, because the
    // device gives it up just for this scope.
    explicit detached_target(qx_device_bbox *b) : bdev(b), saved(b->target) { b->target = nullptr; }
    // Restoring in the destructor covers each way out of the scope, so a failed drawing call
    // cannot leave the device without its target.
    ~detached_target() { bdev->target = saved; }
};

}  // namespace

// ------------------------------------------------------------ the prototype

namespace {

constexpr qx_device_bbox make_bbox_prototype()
{
    qx_device_bbox d{};
    // Assigning through the base type replaces the common device part alone. The bounding-box
    // fields keep the zeros of the initialiser above, so box_procs and box_proc_data are null in
    // the prototype until a copy is set up.
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_bbox), nullptr, "bbox",
                                                     8387607, 8387607, 4000.0f, 4000.0f,
                                                     qx_dci_gray(8));
    d.stype = &st_device_bbox;
    // Procedures that are not set here are left to the fill-in calls in qx_device_bbox_init and
    // bbox_open_device.
    qx_device_procs &p = d.procs;
    p.open_device = bbox_open_device;
    p.get_initial_matrix = qx_upright_get_initial_matrix;
    p.output_page = bbox_output_page;
    p.close_device = bbox_close_device;
    p.fill_rectangle = bbox_fill_rectangle;
    p.copy_mono = bbox_copy_mono;
    p.copy_color = bbox_copy_color;
    p.get_params = bbox_get_params;
    p.put_params = bbox_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    p.copy_alpha = bbox_copy_alpha;
    p.fill_path = bbox_fill_path;
    p.stroke_path = bbox_stroke_path;
    p.fill_mask = bbox_fill_mask;
    p.fill_trapezoid = bbox_fill_trapezoid;
    p.fill_parallelogram = bbox_fill_parallelogram;
    p.fill_triangle = bbox_fill_triangle;
    p.draw_thin_line = bbox_draw_thin_line;
    p.strip_tile_rectangle = bbox_strip_tile_rectangle;
    p.strip_copy_rop = bbox_strip_copy_rop;
    p.begin_typed_image = bbox_begin_typed_image;
    p.create_compositor = bbox_create_compositor;
    p.text_begin = bbox_text_begin;
    p.fillpage = bbox_fillpage;
    // A copy opened straight from the prototype counts as free-standing: bbox_open_device sets up
    // its box procedures and bbox_output_page prints its box. qx_device_bbox_init clears the flag
    // for devices that other code places in front of a target.
    d.free_standing = true;
    d.forward_open_close = true;
    d.black = 0;
    d.white = 0xff;
    // These are the indexes of 8-bit gray, with white as the transparent colour, so erasing with
    // white does not widen the box. bbox_copy_params computes them again when the device is
    // opened.
    d.transparent = 0xff;
    // The empty, inverted box, the same state that bbox_default_init_box sets.
    d.bbox = {{max_fixed, max_fixed}, {min_fixed, min_fixed}};
    return d;
}

}  // namespace

// The prototype is constant, so a usable device is a copy of it, made for example by
// qx_device_bbox_init.
constexpr qx_device_bbox qm_bbox_device = make_bbox_prototype();

// ------------------------------------------------------------ making

void qx_device_bbox_init(qx_device_bbox *dev, qx_device *target, qm_memory_t *mem)
{
    // A target's memory takes the place of the caller's mem, which counts only when there is no
    // target.
    if (target != nullptr)
        mem = target->memory;
    // This copies the prototype over the whole device, so every setting below has to come after
    // it.
    qx_device_init(dev, &qm_bbox_device, mem, true);
    qx_device_set_procs(dev);
    if (target != nullptr) {
        qx_device_forward_fill_in_procs(dev);
        // The colour procedures must be the target's, because the colour indexes given to this
        // device are handed to the target unchanged. An index encoded by this device's own 8-bit
        // gray model would mean another colour there.
        set_dev_proc(dev, get_initial_matrix, qx_forward_get_initial_matrix);
        set_dev_proc(dev, map_rgb_color, qx_forward_map_rgb_color);
        set_dev_proc(dev, map_color_rgb, qx_forward_map_color_rgb);
        set_dev_proc(dev, map_cmyk_color, qx_forward_map_cmyk_color);
        set_dev_proc(dev, map_rgb_alpha_color, qx_forward_map_rgb_alpha_color);
        set_dev_proc(dev, get_color_mapping_procs, qx_forward_get_color_mapping_procs);
        set_dev_proc(dev, get_color_comp_index, qx_forward_get_color_comp_index);
        set_dev_proc(dev, encode_color, qx_forward_encode_color);
        set_dev_proc(dev, decode_color, qx_forward_decode_color);
        set_dev_proc(dev, pattern_manage, qx_forward_pattern_manage);
        set_dev_proc(dev, fill_rectangle_hl_color, qx_forward_fill_rectangle_hl_color);
        set_dev_proc(dev, include_color_space, qx_forward_include_color_space);
        set_dev_proc(dev, update_spot_equivalent_colors, qx_forward_update_spot_equivalent_colors);
        set_dev_proc(dev, get_page_device, qx_forward_get_page_device);
        set_dev_proc(dev, ret_devn_params, qx_forward_ret_devn_params);
        qx_device_set_target(dev, target);
    } else {
        qx_device_fill_in_procs(dev);
        qx_device_forward_fill_in_procs(dev);
    }
    dev->box_procs = bbox_default_procs;
    // The device keeps its own box at first. bbox_create_compositor replaces both this pointer and
    // the procedures after calling this function.
    dev->box_proc_data = dev;
    // Black and white are not looked up yet, since the target may still be closed.
    // bbox_open_device does that with remap set.
    bbox_copy_params(dev, false);
    // The copied prototype has this flag set. Cleared, it keeps bbox_open_device from putting back
    // the default box procedures over forwarding ones, and bbox_output_page from printing the box.
    dev->free_standing = false;
}

void qx_device_bbox_fwd_open_close(qx_device_bbox *dev, bool forward_open_close)
{
    // When this is off, opening and closing this device leave the target alone, and whoever owns
    // the target has to open and close it.
    dev->forward_open_close = forward_open_close;
}

void qx_device_bbox_set_white_opaque(qx_device_bbox *dev, bool white_is_opaque)
{
    dev->white_is_opaque = white_is_opaque;
    // With white opaque, transparent becomes qx_no_color_index, so a fill in white widens the box
    // like any other colour. Otherwise a white fill is taken as erasing and the box stays as it
    // was.
    dev->transparent = white_is_opaque ? qx_no_color_index : dev->white;
}

// Drops the target but not the box, which can still be read afterwards.
void qx_device_bbox_release(qx_device_bbox *dev) { qx_device_set_target(dev, nullptr); }

// Gives the box in default user space rather than in device pixels, by running it back through the
// device's initial matrix. At 4000 pixels to the inch, a box 4000 pixels wide comes out 72 units
// wide.
void qx_device_bbox_bbox(qx_device_bbox *dev, qm_rect *prect)
{
    qm_fixed_rect box;
    dev->box_procs.get_box(dev->box_proc_data, &box);
    // An inverted box means that nothing was marked. It is reported as all zeros, because
    // transforming the extreme values would give a huge, meaningless rectangle.
    if (box.p.x > box.q.x || box.p.y > box.q.y) {
        *prect = {{0, 0}, {0, 0}};
        return;
    }
    const qm_rect dbox{{fixed2float(box.p.x), fixed2float(box.p.y)},
                       {fixed2float(box.q.x), fixed2float(box.q.y)}};
    qm_matrix mat;
    qm_deviceinitialmatrix(dev, &mat);
    // A matrix that cannot be inverted also gives the zero rectangle, so prect is set on every
    // path.
    if (qm_bbox_transform_inverse(&dbox, &mat, prect) < 0)
        *prect = {{0, 0}, {0, 0}};
}

void bbox_copy_params(qx_device_bbox *dev, bool remap)
{
    // Size, resolution and colour information follow the target, so this has to run again whenever
    // the target may have changed them.
    if (dev->target != nullptr)
        qx_device_copy_params(dev, dev->target);
    if (remap) {
        // Without a target the black and white cached in this device may belong to earlier colour
        // settings, so they are dropped before being asked for again.
        if (dev->target == nullptr)
            qx_device_decache_colors(dev);
        dev->black = qx_device_black(dev);
        dev->white = qx_device_white(dev);
        // This has to follow the new white. A transparent index left from the old colour model
        // would make white fills widen the box.
        dev->transparent = dev->white_is_opaque ? qx_no_color_index : dev->white;
    }
}

// ------------------------------------------------------------ open, close, page

int bbox_open_device(qx_device *dev)
{
    qx_device_bbox *bdev = bdev_of(dev);
    // A copy of the prototype has not been through qx_device_bbox_init, so its procedures and box
    // data are set here, before the box is first used.
    if (bdev->free_standing) {
        qx_device_forward_fill_in_procs(bdev);
        bdev->box_procs = bbox_default_procs;
        bdev->box_proc_data = bdev;
    }
    // Just a device that keeps its own box empties it on opening. A front device with the
    // forwarding set shares the box of the device behind it, and opening it in the middle of a
    // page must not discard the marks gathered so far.
    if (bdev->box_procs.init_box == bbox_default_procs.init_box)
        bdev->box_procs.init_box(bdev->box_proc_data);
    int code = 0;
    if (bdev->target != nullptr && bdev->forward_open_close)
        code = qm_opendevice(bdev->target);
    if (code < 0)
        return code;
    // Comes after the target's opening, which may change its size or colours, and is skipped when
    // that opening failed.
    bbox_copy_params(bdev, true);
    return code;
}

int bbox_close_device(qx_device *dev)
{
    // The box is left as it is, so it can be read after the device has been closed.
    qx_device_bbox *bdev = bdev_of(dev);
    if (bdev->target != nullptr && bdev->forward_open_close)
        return qm_closedevice(bdev->target);
    // A front device made for a compositor is freed by its reference count,
    // not here: the caller still writes to the device after closing it.
    return 0;
}

int bbox_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_bbox *bdev = bdev_of(dev);
    if (bdev->free_standing) {
        qm_rect box;
        qx_device_bbox_bbox(bdev, &box);
        dprintf_file_and_line(__FILE__, __LINE__);
        // Rounding outward makes the whole-number box enclose the exact one: 10.2 to 99.1 is
        // printed as 10 to 100.
        errprintf_nomem("%%%%BoundingBox: %d %d %d %d\n", (int)std::floor(box.p.x),
                        (int)std::floor(box.p.y), (int)std::ceil(box.q.x), (int)std::ceil(box.q.y));
        dprintf_file_and_line(__FILE__, __LINE__);
        errprintf_nomem("%%%%HiResBoundingBox: %f %f %f %f\n", box.p.x, box.p.y, box.q.x, box.q.y);
    }
    return qx_forward_output_page(dev, num_copies, flush);
}

int bbox_fillpage(qx_device *dev, qm_imager_state *pis, qx_device_color *pdevc)
{
    qx_device_bbox *bdev = bdev_of(dev);
    // Filling the page counts as erasing it, whatever the colour, so the box is emptied instead of
    // widened. On a front device this empties the shared box.
    bdev->box_procs.init_box(bdev->box_proc_data);
    if (bdev->target != nullptr)
        return bdev->target->procs.fillpage(bdev->target, pis, pdevc);
    return 0;
}

// ------------------------------------------------------------ parameters

int bbox_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_bbox *bdev = bdev_of(dev);
    int code = qx_forward_get_params(dev, plist);
    if (code < 0)
        return code;
    qm_fixed_rect box;
    // A copy of the prototype that has not been opened has no box procedures yet, so its bbox
    // field is read directly.
    if (bdev->box_proc_data != nullptr)
        bdev->box_procs.get_box(bdev->box_proc_data, &box);
    else
        box = bdev->bbox;
    // These are device pixels, not the user space units of qx_device_bbox_bbox. An empty box is
    // written with its corners inverted.
    float values[4] = {(float)fixed2float(box.p.x), (float)fixed2float(box.p.y),
                       (float)fixed2float(box.q.x), (float)fixed2float(box.q.y)};
    qm_param_float_array bba{values, 4, false};
    code = param_write_float_array(plist, "PageBoundingBox", &bba);
    const int code2 = param_write_bool(plist, "WhiteIsOpaque", &bdev->white_is_opaque);
    // Both parameters are attempted even if the first fails, and the first failure is the one
    // reported.
    return code < 0 ? code : code2;
}

int bbox_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_bbox *bdev = bdev_of(dev);
    int ecode = 0;
    qm_param_float_array bba{};
    int code = param_read_float_array(plist, "PageBoundingBox", &bba);
    switch (code) {
    case 0:
        // A bounding box needs exactly four numbers. From here on a null data pointer means that
        // there is no box to set.
        if (bba.size != 4) {
            ecode = qm_error_rangecheck;
            param_signal_error(plist, "PageBoundingBox", ecode);
            bba.data = nullptr;
        }
        break;
    // The list does not hold this parameter, which is no error: the box stays as it is.
    case 1:
        bba.data = nullptr;
        break;
    default:
        ecode = code;
        param_signal_error(plist, "PageBoundingBox", ecode);
        bba.data = nullptr;
        break;
    }
    // Read into a local that starts at the present setting. An absent parameter thus changes
    // nothing, and an error leaves the device's own flag untouched.
    bool white_is_opaque = bdev->white_is_opaque;
    code = param_read_bool(plist, "WhiteIsOpaque", &white_is_opaque);
    if (code < 0) {
        ecode = code;
        param_signal_error(plist, "WhiteIsOpaque", ecode);
    }
    code = qx_forward_put_params(dev, plist);
    // The box and the flag are changed only when both were read without error and the target
    // accepted its parameters too.
    if (ecode == 0 && code >= 0) {
        if (bba.data != nullptr) {
            // Emptying the box first makes the given rectangle replace it; adding alone would give
            // the union of the two.
            bdev->box_procs.init_box(bdev->box_proc_data);
            bdev->box_procs.add_rect(bdev->box_proc_data, float2fixed(bba.data[0]),
                                     float2fixed(bba.data[1]), float2fixed(bba.data[2]),
                                     float2fixed(bba.data[3]));
        }
        bdev->white_is_opaque = white_is_opaque;
    }
    // Runs even after an error, to stay in step with whatever the target now holds. Black, white
    // and transparent are looked up only while the device is open; a closed device gets them in
    // bbox_open_device.
    bbox_copy_params(bdev, bdev->is_open);
    return ecode < 0 ? ecode : code;
}

// ------------------------------------------------------------ rectangles and bitmaps

int bbox_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code = tdev == nullptr ? 0 : tdev->procs.fill_rectangle(tdev, x, y, w, h, color);
    // The result of the target's fill is not consulted: a fill that failed may have marked part of
    // the rectangle, so the box is widened all the same.
    if (color != bdev->transparent)
        add_int_rect_wh(bdev, x, y, w, h);
    return code;
}

int bbox_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                   int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code = tdev == nullptr ? 0
                                     : tdev->procs.copy_mono(tdev, data, data_x, raster, id, x, y,
                                                             w, h, zero, one);
    const auto marks = [bdev](qx_color_index c) {
        return c != qx_no_color_index && c != bdev->transparent;
    };
    // One marking colour is enough to count the whole rectangle, since the bits themselves are not
    // examined. With zero as qx_no_color_index and one as black, a single set bit and a full
    // bitmap widen the box alike.
    if (marks(zero) || marks(one))
        add_int_rect_wh(bdev, x, y, w, h);
    return code;
}

int bbox_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code =
        tdev == nullptr ? 0 : tdev->procs.copy_color(tdev, data, data_x, raster, id, x, y, w, h);
    // The pixels are not examined, so the full rectangle counts even where they are white.
    add_int_rect_wh(bdev, x, y, w, h);
    return code;
}

int bbox_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h, qx_color_index color, int depth)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code = tdev == nullptr ? 0
                                     : tdev->procs.copy_alpha(tdev, data, data_x, raster, id, x, y,
                                                              w, h, color, depth);
    add_int_rect_wh(bdev, x, y, w, h);
    return code;
}

int bbox_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y, int w,
                              int h, qx_color_index color0, qx_color_index color1, int phase_x,
                              int phase_y)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code = tdev == nullptr
                         ? 0
                         : tdev->procs.strip_tile_rectangle(tdev, tiles, x, y, w, h, color0, color1,
                                                            phase_x, phase_y);
    add_int_rect_wh(bdev, x, y, w, h);
    return code;
}

int bbox_strip_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                        qx_bitmap_id id, const qx_color_index *scolors,
                        const qx_strip_bitmap *textures, const qx_color_index *tcolors, int x,
                        int y, int width, int height, int phase_x, int phase_y, qm_logical_op_t lop)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code = tdev == nullptr
                         ? 0
                         : tdev->procs.strip_copy_rop(tdev, sdata, sourcex, sraster, id, scolors,
                                                      textures, tcolors, x, y, width, height,
                                                      phase_x, phase_y, lop);
    // A raster operation can combine source, texture and destination, so the colours passed in do
    // not settle what is marked, and the full rectangle is counted.
    add_int_rect_wh(bdev, x, y, width, height);
    return code;
}

// ------------------------------------------------------------ trapezoids and lines

int bbox_fill_trapezoid(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                        fixed ybot, fixed ytop, bool swap_axes, const qx_device_color *pdcolor,
                        qm_logical_op_t lop)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code = tdev == nullptr ? 0
                                     : tdev->procs.fill_trapezoid(tdev, left, right, ybot, ytop,
                                                                  swap_axes, pdcolor, lop);
    if (!pure_transparent(bdev, pdcolor)) {
        // The edges are measured at ybot and ytop because their own end points may lie well
        // outside the part being filled.
        const fixed xs[4] = {edge_x_at_y(left, ybot), edge_x_at_y(left, ytop),
                             edge_x_at_y(right, ybot), edge_x_at_y(right, ytop)};
        // All four values are compared, without assuming that left stays to the left. Edges
        // running from 10 to 5 and from 20 to 30 give a span of 5 to 30.
        const fixed xmin = *std::min_element(xs, xs + 4);
        const fixed xmax = *std::max_element(xs, xs + 4);
        // With the axes swapped, the edges' x values are device y coordinates and ybot to ytop
        // runs along device x, so the two spans change places.
        if (swap_axes)
            bdev->box_procs.add_rect(bdev->box_proc_data, ybot, xmin, ytop, xmax);
        else
            bdev->box_procs.add_rect(bdev->box_proc_data, xmin, ybot, xmax, ytop);
    }
    return code;
}

int bbox_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                            fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code = tdev == nullptr ? 0
                                     : tdev->procs.fill_parallelogram(tdev, px, py, ax, ay, bx, by,
                                                                      pdcolor, lop);
    if (!pure_transparent(bdev, pdcolor)) {
        // The corners are p, p+a, p+b and p+a+b, so the low side collects the negative offsets and
        // the high side the positive ones. With px = 100, ax = -30 and bx = 50, x runs from 70 to
        // 150.
        const fixed x0 = sat_add(sat_add(px, std::min(ax, 0)), std::min(bx, 0));
        const fixed y0 = sat_add(sat_add(py, std::min(ay, 0)), std::min(by, 0));
        const fixed x1 = sat_add(sat_add(px, std::max(ax, 0)), std::max(bx, 0));
        const fixed y1 = sat_add(sat_add(py, std::max(ay, 0)), std::max(by, 0));
        bdev->box_procs.add_rect(bdev->box_proc_data, x0, y0, x1, y1);
    }
    return code;
}

int bbox_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx, fixed by,
                       const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code =
        tdev == nullptr ? 0 : tdev->procs.fill_triangle(tdev, px, py, ax, ay, bx, by, pdcolor, lop);
    if (!pure_transparent(bdev, pdcolor)) {
        // The corners are p, p+a and p+b; the sum p+a+b is not one of them. With px = 100, ax = 30
        // and bx = 50, x ends at 150, where a parallelogram would reach 180.
        const fixed xs[3] = {px, sat_add(px, ax), sat_add(px, bx)};
        const fixed ys[3] = {py, sat_add(py, ay), sat_add(py, by)};
        bdev->box_procs.add_rect(bdev->box_proc_data, *std::min_element(xs, xs + 3),
                                 *std::min_element(ys, ys + 3), *std::max_element(xs, xs + 3),
                                 *std::max_element(ys, ys + 3));
    }
    return code;
}

int bbox_draw_thin_line(qx_device *dev, fixed fx0, fixed fy0, fixed fx1, fixed fy1,
                        const qx_device_color *pdcolor, qm_logical_op_t lop, fixed adjustx,
                        fixed adjusty)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code = tdev == nullptr ? 0
                                     : tdev->procs.draw_thin_line(tdev, fx0, fy0, fx1, fy1, pdcolor,
                                                                  lop, adjustx, adjusty);
    if (!pure_transparent(bdev, pdcolor))
        bdev->box_procs.add_rect(bdev->box_proc_data, std::min(fx0, fx1), std::min(fy0, fy1),
                                 std::max(fx0, fx1), std::max(fy0, fy1));
    return code;
}

// ------------------------------------------------------------ paths and masks

int bbox_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                   const qx_fill_params *params, const qx_device_color *pdcolor,
                   const qx_clip_path *pcpath)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    // Without a target the null device's procedure is used, called with this device as the one to
    // draw on.
    auto fill_path = tdev == nullptr ? qdev_null_device.procs.fill_path : tdev->procs.fill_path;
    qx_device *draw_dev = tdev == nullptr ? dev : tdev;

    if (ppath == nullptr) {
        // A shading fill of the whole clip: only the clip's box counts.
        if (pcpath != nullptr) {
            qm_fixed_rect ibox;
            qx_cpath_inner_box(pcpath, &ibox);
            bdev->box_procs.add_rect(bdev->box_proc_data, sat_sub(ibox.p.x, params->adjust.x),
                                     sat_sub(ibox.p.y, params->adjust.y),
                                     sat_add(ibox.q.x, params->adjust.x),
                                     sat_add(ibox.q.y, params->adjust.y));
        }
        return 0;
    }
    const qx_device_gfx_procs *gfx = qx_device_gfx(dev, pis);
    if (gfx == nullptr)
        qm_return_error(qm_error_unregistered);
    // A transparent colour or a void path cannot widen the box, so the fill is passed on without
    // measuring it.
    if (pure_transparent(bdev, pdcolor) || gfx->path_is_void(ppath))
        return fill_path(draw_dev, pis, ppath, params, pdcolor, pcpath);

    qm_fixed_rect ibox;
    if (gfx->path_bbox(ppath, &ibox) < 0)
        return 0;
    // The fill adjustment thickens the shape on both sides, so the box grows by it in each
    // direction. A span of 2560 to 5120 with an adjustment of 64 becomes 2496 to 5184.
    ibox.p.x = sat_sub(ibox.p.x, params->adjust.x);
    ibox.p.y = sat_sub(ibox.p.y, params->adjust.y);
    ibox.q.x = sat_add(ibox.q.x, params->adjust.x);
    ibox.q.y = sat_add(ibox.q.y, params->adjust.y);
    // When the adjusted box already lies inside, the exact shape and the clip no longer matter,
    // which saves the second fill below.
    if (bdev->box_procs.in_rect(bdev->box_proc_data, &ibox))
        return fill_path(draw_dev, pis, ppath, params, pdcolor, pcpath);

    if (tdev != nullptr && fill_path == qx_default_fill_path)
        // The pieces reach the target through this device and widen the box.
        return qx_default_fill_path(dev, pis, ppath, params, pdcolor, pcpath);

    int code = fill_path(draw_dev, pis, ppath, params, pdcolor, pcpath);
    if (code < 0)
        return code;
    if (pcpath != nullptr &&
        !qx_cpath_includes_rectangle(pcpath, ibox.p.x, ibox.p.y, ibox.q.x, ibox.q.y)) {
        // The clip cuts the path: find the marked area exactly.
        qx_device_color black;
        // The second pass uses solid black in place of the real colour, so that its pieces reach
        // bbox_fill_rectangle and the like in a plain colour that is not taken for white.
        set_nonclient_dev_color(&black, bdev->black);
        detached_target detach(bdev);
        code = qx_default_fill_path(dev, pis, ppath, params, &black, pcpath);
    } else {
        // The clip holds the whole box, so nothing is cut off and the path's box can be added
        // without a second fill.
        add_fixed_rect(bdev, ibox);
    }
    return code;
}

int bbox_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                     const qx_stroke_params *params, const qx_device_color *pdcolor,
                     const qx_clip_path *pcpath)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    const int code =
        tdev == nullptr ? 0 : tdev->procs.stroke_path(tdev, pis, ppath, params, pdcolor, pcpath);
    // The target has already drawn by now; what follows serves the box alone.
    if (pure_transparent(bdev, pdcolor))
        return code;
    const qx_device_gfx_procs *gfx = qx_device_gfx(dev, pis);
    if (gfx == nullptr)
        qm_return_error(qm_error_unregistered);
    qm_fixed_rect ibox;
    qm_fixed_point expansion;
    // The cheap estimate is the path's box grown by the stroke's expansion, half the line width or
    // more on each side. If either part is unavailable, the box of the stroked outline is tried.
    if (gfx->stroke_path_expansion(pis, ppath, &expansion) >= 0 &&
        gfx->path_bbox(ppath, &ibox) >= 0) {
        ibox.p.x = sat_sub(ibox.p.x, expansion.x);
        ibox.p.y = sat_sub(ibox.p.y, expansion.y);
        ibox.q.x = sat_add(ibox.q.x, expansion.x);
        ibox.q.y = sat_add(ibox.q.y, expansion.y);
    } else if (gfx->stroke_outline_bbox(ppath, dev, pis, &ibox) < 0) {
        // The outline's own box could not be had either: the stroke may
        // have marked anywhere.
        ibox = {{min_fixed, min_fixed}, {max_fixed, max_fixed}};
    }
    if (pcpath == nullptr ||
        qx_cpath_includes_rectangle(pcpath, ibox.p.x, ibox.p.y, ibox.q.x, ibox.q.y)) {
        add_fixed_rect(bdev, ibox);
        return code;
    }
    // The clip cuts the stroke: stroke it again, with the target detached,
    // so that only the visible pieces widen the box.
    qx_device_color black;
    set_nonclient_dev_color(&black, bdev->black);
    detached_target detach(bdev);
    // The result of this measuring pass is dropped, and the caller gets the code of the target's
    // own stroke.
    qx_default_stroke_path(dev, pis, ppath, params, &black, pcpath);
    return code;
}

int bbox_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                   int y, int w, int h, const qx_device_color *pdcolor, int depth,
                   qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    int code = tdev == nullptr ? 0
                               : tdev->procs.fill_mask(tdev, data, data_x, raster, id, x, y, w, h,
                                                       pdcolor, depth, lop, pcpath);
    // The far corner is summed in 64 bits before conversion, so a mask reaching past the int range
    // saturates rather than overflows.
    const fixed x0 = int_to_fixed_sat(x), y0 = int_to_fixed_sat(y);
    const fixed x1 = int_to_fixed_sat((long long)x + w), y1 = int_to_fixed_sat((long long)y + h);
    if (pcpath == nullptr || qx_cpath_includes_rectangle(pcpath, x0, y0, x1, y1)) {
        bdev->box_procs.add_rect(bdev->box_proc_data, x0, y0, x1, y1);
    } else {
        // The clip cuts the mask, so it is drawn again with the target detached and just the
        // visible pieces widen the box. This pass keeps the caller's colour, so pieces in a
        // transparent pure colour add nothing.
        detached_target detach(bdev);
        const int code2 = qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor,
                                               depth, lop, pcpath);
        // An error from the target is kept in preference to the result of the measuring pass.
        if (code >= 0)
            code = code2;
    }
    return code;
}

// ------------------------------------------------------------ compositors and text

int bbox_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                           qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev)
{
    qx_device_bbox *bdev = bdev_of(dev);
    qx_device *tdev = bdev->target;
    // With nothing to draw on there is nothing to composite, so the device stands in for its own
    // compositor.
    if (tdev == nullptr) {
        *pcdev = dev;
        return 0;
    }
    qx_device *temp = nullptr;
    int code = tdev->procs.create_compositor(tdev, &temp, pcte, pis, memory, cdev);
    // No new device means that the target handles the compositor by itself or failed. In both
    // cases the caller goes on with this device, which still forwards to the target.
    if (code < 0 || temp == nullptr || temp == tdev) {
        *pcdev = dev;
        return code;
    }
    qx_device_bbox *bbcdev = static_cast<qx_device_bbox *>(
        qm_alloc_struct(memory, &st_device_bbox, "bbox_create_compositor"));
    if (bbcdev == nullptr) {
        // The target's new device would otherwise be left open with nothing in front of it to use
        // it.
        qm_closedevice(temp);
        qm_return_error(qm_error_VMerror);
    }
    qx_device_bbox_init(bbcdev, tdev, memory);
    // Freed, in the memory it came from, once its users let go of it.
    rc_init_free(static_cast<qx_device *>(bbcdev), memory, 0, rc_free_struct_only);
    // The front device was set up over tdev; from here its drawing goes to the compositing device
    // instead.
    qx_device_set_target(bbcdev, temp);
    // Set after qx_device_bbox_init, which installs the default set. A mark made through the front
    // device now goes through the forwarding procedure to bdev and on through bdev's own set, so
    // the caller reads the complete box from the device it already has.
    bbcdev->box_procs = bbox_forward_procs;
    bbcdev->box_proc_data = bdev;
    *pcdev = bbcdev;
    return 0;
}

int bbox_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                    qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                    const qx_clip_path *pcpath, qm_memory_t *memory, qm_text_enum_t **ppenum)
{
    // With a target, glyphs are drawn through this device so that they widen the box.
    int code = qx_default_text_begin(dev, pis, text, font, path, pdcolor, pcpath, memory, ppenum);
    // The enumerator is touched only after a successful start, since a failed one may not have set
    // it.
    if (code >= 0 && static_cast<qx_device_bbox *>(dev)->target != nullptr)
        qx_text_set_imaging_device(*ppenum, dev);
    return code;
}

QM_DEVICE(bbox, qm_bbox_device, st_device_bbox);
