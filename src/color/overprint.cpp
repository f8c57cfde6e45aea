// The overprint compositor: the compositor object, its serialised form, and
// the overprint device with its generic, separable and no-overprint sets.
#include "color/overprint.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/refcount.h"
#include "color/overprint_fill.h"
#include "device/device_color.h"
#include "gfx/path_fill.h"

namespace {

// Carries overprint settings from the graphics state to the painting device, so that a fill can
// leave some colour components of the page as they were. qm_state_update_overprint wraps the
// settings in a compositor object and hands it to the current device, which either stacks an
// overprint device on itself or, when it already is one, is reconfigured in place.
// update_overprint_params then picks one of three procedure tables and works out the masks that
// the fill procedures read, so those masks mean something only while the matching table is
// installed. Compositors can also be written to bytes and rebuilt from them.
const qm_overprint_t *overprint_of(const qm_composite_t *pct)
{
    return static_cast<const qm_overprint_t *>(pct);
}

// ---- the compositor object ---------------------------------------------------

bool c_overprint_equal(const qm_composite_t *a, const qm_composite_t *b)
{
    if (a->type != b->type)
        return false;
    const qm_overprint_params_t &pa = overprint_of(a)->params, &pb = overprint_of(b)->params;
    if (!pa.retain_any_comps)
        return !pb.retain_any_comps;
    // The drawn masks are not compared once spots are retained, because update_overprint_params
    // then replaces the mask with one probed from the device.
    if (pa.retain_spot_comps)
        return pb.retain_spot_comps;
    return pb.retain_any_comps && !pb.retain_spot_comps && pa.drawn_comps == pb.drawn_comps;
}

// Flags byte: 1 retain-any, 2 retain-spots; with flags 1 the drawn mask
// follows, 7 bits a byte, least significant first, bit 7 on all but the last.
int c_overprint_write(const qm_composite_t *pct, byte *data, uint *psize, qx_device *)
{
    const qm_overprint_params_t &p = overprint_of(pct)->params;
    // One flags byte and up to ten groups of 7 bits, enough for a 64-bit mask.
    byte buf[11];
    uint used = 1;
    if (!p.retain_any_comps) {
        buf[0] = 0;
    } else if (p.retain_spot_comps) {
        buf[0] = 3;
    } else {
        buf[0] = 1;
        qx_color_index mask = p.drawn_comps;
        // The loop runs at least once, so an empty mask still writes one zero byte for the reader
        // to stop on. A mask of 0x85 gives 0x85 (low bits 5, more to come) and then 0x01, three
        // bytes with the flags.
        do {
            byte b = (byte)(mask & 0x7f);
            mask >>= 7;
            if (mask != 0)
                b |= 0x80;
            buf[used++] = b;
        } while (mask != 0);
    }
    // The offered size is saved before *psize is overwritten: when the buffer is too small the
    // caller gets rangecheck, nothing is copied, and *psize holds the size needed.
    const uint avail = *psize;
    *psize = used;
    if (used > avail)
        qm_return_error(qm_error_rangecheck);
    std::memcpy(data, buf, used);
    return 0;
}

// Rebuilds a compositor from the bytes of c_overprint_write and returns how many were consumed, so
// the caller can step to what follows. The idle flag is not part of the encoding; a compositor
// read back is not idle.
int c_overprint_read(qm_composite_t **ppct, const byte *data, uint size, qm_memory_t *mem)
{
    if (size < 1)
        qm_return_error(qm_error_rangecheck);
    qm_overprint_params_t params{};
    params.retain_any_comps = (data[0] & 1) != 0;
    params.retain_spot_comps = (data[0] & 2) != 0;
    uint used = 1;
    if (params.retain_any_comps && !params.retain_spot_comps) {
        qx_color_index mask = 0;
        int shift = 0;
        for (;;) {
            // Stops both at input that ends while a continuation bit is still set and at an
            // eleventh mask byte, where the shift would reach 70 and exceed the mask's width.
            if (used >= size || shift > 63)
                qm_return_error(qm_error_rangecheck);
            const byte b = data[used++];
            mask |= (qx_color_index)(b & 0x7f) << shift;
            shift += 7;
            if (!(b & 0x80))
                break;
        }
        params.drawn_comps = mask;
    }
    const int code = qm_create_overprint(ppct, &params, mem);
    return code < 0 ? code : (int)used;
}

// The command-list reader's closing states: 3 runs the queued compositors
// first, 0 only queues this one.
int c_overprint_is_closing(const qm_composite_t *, qm_composite_t **ppct, qx_device *)
{
    // ppct points at the queued compositor. An empty queue or a queued overprint gives 3, another
    // kind gives 0.
    if (ppct == nullptr || *ppct == nullptr || qm_is_overprint_compositor(*ppct))
        return 3;
    return 0;
}

void init_overprint_device(overprint_device_t *opdev, qx_device *target, qm_memory_t *mem);

int c_overprint_create_default_compositor(const qm_composite_t *pct, qx_device **popdev,
                                          qx_device *tdev, qm_imager_state *, qm_memory_t *mem,
                                          qx_device *)
{
    qm_overprint_params_t params = overprint_of(pct)->params;
    // With nothing to retain no device is allocated; the target itself is handed back, and the
    // caller must expect *popdev to equal tdev.
    if (!params.retain_any_comps || params.idle) {
        *popdev = tdev;
        return 0;
    }
    auto *opdev = static_cast<overprint_device_t *>(
        qm_alloc_struct_immovable(mem, &st_overprint_device_t, "create overprint compositor"));
    if (opdev == nullptr)
        qm_return_error(qm_error_VMerror);
    init_overprint_device(opdev, tdev, mem);
    const int code = update_overprint_params(opdev, &params);
    // The failure that can arrive here is a device without usable colour mapping procedures. The
    // retain taken and dropped again lets go of the new device, and *popdev is left untouched.
    if (code < 0) {
        qx_device_retain(opdev, true);
        qx_device_retain(opdev, false);
        return code;
    }
    *popdev = opdev;
    return 0;
}

// ---- the device ---------------------------------------------------------------

overprint_device_t *opdev_of(qx_device *dev) { return static_cast<overprint_device_t *>(dev); }

int overprint_open_device(qx_device *dev)
{
    qx_device *tdev = opdev_of(dev)->target;
    if (tdev == nullptr)
        qm_return_error(qm_error_unknownerror);
    // The target is opened first and its parameters copied only on success, so this device
    // describes the target as it stands after opening.
    const int code = qm_opendevice(tdev);
    if (code >= 0)
        qx_device_copy_params(dev, tdev);
    return code;
}

int overprint_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device *tdev = opdev_of(dev)->target;
    if (tdev == nullptr)
        return 0;
    // The target takes the parameters first. On success the cached colours are dropped, since they
    // may no longer suit it, and if the target closed itself in the process this device is closed
    // too, with that result replacing the first one.
    int code = tdev->procs.put_params(tdev, plist);
    if (code >= 0) {
        qx_device_decache_colors(dev);
        if (!tdev->is_open)
            code = qm_closedevice(dev);
    }
    return code;
}

int overprint_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                   int component_type)
{
    qx_device *tdev = opdev_of(dev)->target;
    if (tdev == nullptr)
        return qx_error_get_color_comp_index(dev, pname, name_size, component_type);
    // The colour information is refreshed whatever the result, so the component count used for
    // later masks keeps up with the target.
    const int code = tdev->procs.get_color_comp_index(tdev, pname, name_size, component_type);
    // The target may have added a separation.
    dev->color_info = tdev->color_info;
    return code;
}

qx_device *overprint_get_page_device(qx_device *dev)
{
    qx_device *tdev = opdev_of(dev)->target;
    return tdev == nullptr ? nullptr : tdev->procs.get_page_device(tdev);
}

// An overprint compositor sent to an overprint device changes its settings in place and returns
// the same device, so repeated changes do not pile up layers. Other compositor types take the
// default route. On failure *pcdev is not set.
int overprint_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pct,
                                qm_imager_state *pis, qm_memory_t *mem, qx_device *cdev)
{
    if (pct->type != &qm_composite_overprint_type)
        return qx_default_create_compositor(dev, pcdev, pct, pis, mem, cdev);
    qm_overprint_params_t params = overprint_of(pct)->params;
    const int code = update_overprint_params(opdev_of(dev), &params);
    if (code >= 0)
        *pcdev = dev;
    return code;
}

int overprint_generic_fill_rectangle(qx_device *dev, int x, int y, int w, int h,
                                     qx_color_index color)
{
    overprint_device_t *opdev = opdev_of(dev);
    if (opdev->target == nullptr)
        return 0;
    return qx_overprint_generic_fill_rectangle(opdev->target, opdev->drawn_comps, x, y, w, h, color,
                                               dev->memory);
}

int overprint_sep_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    overprint_device_t *opdev = opdev_of(dev);
    qx_device *tdev = opdev->target;
    if (tdev == nullptr)
        return 0;
    const int depth = tdev->color_info.depth;
    // retain_mask was stored byte-swapped for depths above 8, so the colour must be swapped in the
    // same way or the two would select different components.
    if (depth > 8)
        color = swap_color_index(depth, color);
    // The depths listed are the powers of two up to 32, whose pixels fit a whole number of times
    // into 32 bits. Others, such as 24 or 64, go to the second routine.
    switch (depth) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
        return qx_overprint_sep_fill_rectangle_1(tdev, opdev->retain_mask, x, y, w, h, color,
                                                 dev->memory);
    default:
        return qx_overprint_sep_fill_rectangle_2(tdev, opdev->retain_mask, x, y, w, h, color,
                                                 dev->memory);
    }
}

// Slots every set shares.
constexpr void set_common_procs(qx_device_procs &p)
{
    p.open_device = overprint_open_device;
    p.put_params = overprint_put_params;
    p.get_page_device = overprint_get_page_device;
    p.create_compositor = overprint_create_compositor;
    p.get_color_comp_index = overprint_get_color_comp_index;
}

// The painting slots of the generic and separable sets that the forwarding
// rule would forward: the defaults, which reduce everything to
// fill_rectangle on this device.
constexpr void set_painting_defaults(qx_device_procs &p)
{
    qx_device_procs_draw_by_defaults(p);
    p.get_xfont_device = qx_default_get_xfont_device;
    p.copy_rop = qx_default_copy_rop;
    p.strip_copy_rop = qx_default_strip_copy_rop;
}

// Nothing retained: the bitmap slots forward to the target too.
constexpr qx_device_procs no_overprint_procs = qx_device_procs_forward([](qx_device_procs &p) {
    set_common_procs(p);
    p.fill_rectangle = qx_forward_fill_rectangle;
    p.tile_rectangle = qx_forward_tile_rectangle;
    p.copy_mono = qx_forward_copy_mono;
    p.copy_color = qx_forward_copy_color;
    p.strip_tile_rectangle = qx_forward_strip_tile_rectangle;
});

// The generic and separable sets differ only in their fill_rectangle.
constexpr qx_device_procs overprint_generic_procs = qx_device_procs_forward([](qx_device_procs &p) {
    set_common_procs(p);
    set_painting_defaults(p);
    // Assigned after the painting defaults, so that this fill is the one they end up calling.
    p.fill_rectangle = overprint_generic_fill_rectangle;
});
constexpr qx_device_procs overprint_sep_procs = qx_device_procs_forward([](qx_device_procs &p) {
    set_common_procs(p);
    set_painting_defaults(p);
    p.fill_rectangle = overprint_sep_fill_rectangle;
});

// Fills a set in as a forwarding device's table is (what is left is the
// colour slots, which follow the colour information), on a scratch copy of
// the prototype whose encoding is marked not separable.
void complete_procs(qx_device_procs &procs)
{
    // The work is done on a copy, so the device that will own the table is not disturbed while its
    // slots are being filled.
    overprint_device_t scratch = qm_overprint_device;
    scratch.color_info.separable_and_linear = QX_CINFO_SEP_LIN_NONE;
    scratch.static_procs = nullptr;
    scratch.procs = procs;
    qx_device_forward_fill_in_procs(&scratch);
    procs = scratch.procs;
}

void init_overprint_device(overprint_device_t *opdev, qx_device *target, qm_memory_t *mem)
{
    qx_device_init(opdev, &qm_overprint_device, mem, true);
    // Cleared first, so that qx_device_set_target below has no earlier target to replace.
    opdev->target = nullptr;
    opdev->drawn_comps = 0;
    opdev->retain_mask = 0;
    opdev->generic_procs = overprint_generic_procs;
    opdev->no_overprint_procs = no_overprint_procs;
    opdev->sep_procs = overprint_sep_procs;
    complete_procs(opdev->generic_procs);
    complete_procs(opdev->no_overprint_procs);
    complete_procs(opdev->sep_procs);
    // A complete table has to be in place before update_overprint_params runs, because
    // process_drawn_comps looks up the colour mapping through opdev->procs.
    opdev->procs = opdev->no_overprint_procs;
    qx_device_copy_params(opdev, target);
    qx_device_set_target(opdev, target);
    opdev->is_open = target->is_open;
}

// Bit i for each of the first ncomps components that the mapping set.
qx_color_index check_drawn_comps(int ncomps, const frac *out)
{
    qx_color_index mask = 0;
    for (int i = 0; i < ncomps; ++i)
        if (out[i] != 0)
            mask |= (qx_color_index)1 << i;
    return mask;
}

// The process colorants: what gray, red, green, blue, cyan, magenta, yellow
// and black at a third each draw on the device.
int process_drawn_comps(overprint_device_t *opdev, qx_color_index *pdrawn)
{
    const qx_cm_map_procs *cm = opdev->procs.get_color_mapping_procs == nullptr
                                    ? nullptr
                                    : opdev->procs.get_color_mapping_procs(opdev);
    if (cm == nullptr || cm->map_gray == nullptr || cm->map_rgb == nullptr ||
        cm->map_cmyk == nullptr)
        qm_return_error(qm_error_unknownerror);
    const int n = opdev->color_info.num_components;
    // Limited to the length of out, which check_drawn_comps would otherwise read past.
    const int ncomps = n < QX_DEVICE_COLOR_MAX_COMPONENTS ? n : QX_DEVICE_COLOR_MAX_COMPONENTS;
    const frac third = 10920;
    frac out[QX_DEVICE_COLOR_MAX_COMPONENTS];
    qx_color_index drawn = 0;
    // Must run before each mapping: a value left from the previous colorant would be counted as
    // drawn if the next mapping does not write that component.
    auto clear = [&] { std::memset(out, 0, sizeof(out)); };
    clear();
    cm->map_gray(opdev, third, out);
    drawn |= check_drawn_comps(ncomps, out);
    const frac rgb[3][3] = {{third, 0, 0}, {0, third, 0}, {0, 0, third}};
    for (const auto &c : rgb) {
        clear();
        cm->map_rgb(opdev, nullptr, c[0], c[1], c[2], out);
        drawn |= check_drawn_comps(ncomps, out);
    }
    for (int k = 0; k < 4; ++k) {
        frac c[4] = {0, 0, 0, 0};
        c[k] = third;
        clear();
        cm->map_cmyk(opdev, c[0], c[1], c[2], c[3], out);
        drawn |= check_drawn_comps(ncomps, out);
    }
    *pdrawn = drawn;
    return 0;
}

qm_ptr_type_t opdev_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                              enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    // The target is the one pointer reported here; a null return for a later index ends the
    // enumeration.
    if (index != 0)
        return nullptr;
    pep->ptr = qx_device_enum_ptr(static_cast<const overprint_device_t *>(obj)->target);
    return &ptr_struct_procs;
}

void opdev_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *opdev = static_cast<overprint_device_t *>(obj);
    // The collector may have moved the target, so the pointer is replaced with its new address.
    opdev->target = qx_device_reloc_ptr(opdev->target, gcst);
}

// Being constexpr, it lets the prototype be initialised statically. The size, resolution and
// colour values are placeholders until init_overprint_device copies the target's parameters.
constexpr overprint_device_t make_prototype()
{
    overprint_device_t d{};
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(overprint_device_t), nullptr,
                                                     "overprint_device", 0, 0, 72, 72,
                                                     qx_dci_rgb(24, 255, 256));
    d.stype = &st_overprint_device_t;
    return d;
}

}  // namespace

// Reverses the bytes of a pixel by exchanging outer pairs and moving inwards: at depth 24,
// 0x112233 becomes 0x332211 with the middle byte staying put. Applying it twice restores the
// value. Depths up to 8, or above 64 bits, come back unchanged.
qx_color_index swap_color_index(int depth, qx_color_index color)
{
    const int nbytes = depth / 8;
    auto exchange = [&](int a, int b) {
        const qx_color_index ba = (color >> (8 * a)) & 0xff, bb = (color >> (8 * b)) & 0xff;
        color &= ~((qx_color_index)0xff << (8 * a)) & ~((qx_color_index)0xff << (8 * b));
        color |= (ba << (8 * b)) | (bb << (8 * a));
    };
    if (depth <= 8 || nbytes > 8)
        return color;
    exchange(0, nbytes - 1);
    if (depth > 24)
        exchange(1, nbytes - 2);
    if (depth > 40)
        exchange(2, nbytes - 3);
    if (depth > 56)
        exchange(3, nbytes - 4);
    return color;
}

// Chooses the table for the given settings: forwarding when nothing is kept, otherwise the
// separable or the generic set. It can be called again whenever the settings change, as all three
// tables stay stored in the device.
int update_overprint_params(overprint_device_t *opdev, const qm_overprint_params_t *params)
{
    if (!params->retain_any_comps || params->idle) {
        // The fill procedure tells whether the forwarding set is already installed, which saves
        // copying the table again. The old masks may stay, since that set does not read them.
        if (opdev->procs.fill_rectangle != qx_forward_fill_rectangle)
            opdev->procs = opdev->no_overprint_procs;
        return 0;
    }
    // The drawn set is worked out before any table changes, so that a failure
    // leaves the device as it was.
    qx_color_index drawn = params->drawn_comps;
    if (params->retain_spot_comps) {
        const int code = process_drawn_comps(opdev, &drawn);
        if (code < 0)
            return code;
    }
    const qx_device_color_info &ci = opdev->color_info;
    const int n = ci.num_components;
    // A shift by 64 would be undefined, hence the separate case. Four components give 0x0f.
    const qx_color_index all = n >= 64 ? ~(qx_color_index)0 : (((qx_color_index)1 << n) - 1);
    // When each component of the device is drawn there is nothing to keep, so plain forwarding
    // gives the same result without reading pixels back. Bits beyond the component count are
    // ignored.
    if ((drawn & all) == all) {
        opdev->procs = opdev->no_overprint_procs;
        return 0;
    }
    const bool sep = ci.separable_and_linear == QX_CINFO_SEP_LIN;
    opdev->procs = sep ? opdev->sep_procs : opdev->generic_procs;
    opdev->drawn_comps = drawn;
    // The generic fill works from drawn_comps alone and needs no pixel mask.
    if (!sep)
        return 0;
    // Gathers the pixel bits of the components that are not drawn. If component 0 occupies
    // 0xff000000 of a 32-bit CMYK pixel and is the only one drawn, the mask is 0x00ffffff, stored
    // as 0xffffff00 after the swap.
    qx_color_index retain = 0;
    for (int i = 0; i < n && i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
        if (!(drawn & ((qx_color_index)1 << i)))
            retain |= ci.comp_mask[i];
    if (ci.depth > 8)
        retain = swap_color_index(ci.depth, retain);
    opdev->retain_mask = retain;
    return 0;
}

const qm_memory_struct_type_t st_overprint = {
    sizeof(qm_overprint_t), "qm_overprint_t", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constinit const qm_compositor_type qm_composite_overprint_type = {
    QX_COMPOSITOR_OVERPRINT, qm_compositor_procs_with_defaults([](qm_compositor_procs &p) {
        p.create_default_compositor = c_overprint_create_default_compositor;
        p.equal = c_overprint_equal;
        p.write = c_overprint_write;
        p.read = c_overprint_read;
        p.is_closing = c_overprint_is_closing;
    })};

// The new object starts with one reference, which belongs to the caller. The parameters are
// copied, so the caller's structure need not outlive the call, and idle is cleared whatever was
// passed.
int qm_create_overprint(qm_composite_t **ppct, const qm_overprint_params_t *params,
                        qm_memory_t *mem)
{
    auto *pct =
        static_cast<qm_overprint_t *>(qm_alloc_struct(mem, &st_overprint, "qm_create_overprint"));
    if (pct == nullptr)
        qm_return_error(qm_error_VMerror);
    pct->type = &qm_composite_overprint_type;
    pct->id = qm_next_ids(mem, 1);
    rc_init_free(pct, mem, 1, rc_free_struct_only);
    pct->params = *params;
    pct->params.idle = false;
    *ppct = pct;
    return 0;
}

bool qm_is_overprint_compositor(const qm_composite_t *pct)
{
    // The type is recognised by the address of its one descriptor, and null is accepted as not
    // being an overprint compositor.
    return pct != nullptr && pct->type == &qm_composite_overprint_type;
}

const qm_memory_struct_type_t st_overprint_device_t = {
    sizeof(overprint_device_t), "overprint_device_t", nullptr, nullptr, opdev_enum_ptrs,
    opdev_reloc_ptrs,           qx_device_finalize,   nullptr};

constinit const overprint_device_t qm_overprint_device = make_prototype();

// Applies the settings to the state's current device. Without a device there is nothing to do and
// the call succeeds.
int qm_state_update_overprint(qm_state *pgs, const qm_overprint_params_t *params)
{
    qx_device *dev = pgs->device;
    if (dev == nullptr)
        return 0;
    qm_composite_t *pct = nullptr;
    int code = qm_create_overprint(&pct, params, pgs->memory);
    if (code < 0)
        return code;
    // Starting from null lets the test below tell a device that supplied no compositor device from
    // one that did.
    qx_device *ovptdev = nullptr;
    code = dev->procs.create_compositor(dev, &ovptdev, pct, pgs, pgs->memory, nullptr);
    // The state's device is replaced only when a different one came back; an overprint device that
    // updated itself returns itself and stays.
    if (code >= 0 && ovptdev != nullptr && ovptdev != dev)
        qx_set_device_only(pgs, ovptdev);
    // Drops the reference taken at creation, on success and failure alike.
    rc_decrement(pct, "qm_state_update_overprint");
    // A device that takes no compositors only matters when something is kept.
    if (code == qm_error_unknownerror && !params->retain_any_comps)
        code = 0;
    return code;
}
