// The RasterOp texture device: a forwarding device in front of the real
// target that turns each fill_rectangle, copy_mono and copy_color into a
// RasterOp on the target, the painted colour or bitmap as the source and
// the held device colour as the texture.
#include "base/errors.h"
#include "device/default_draw.h"
#include "device/device_rop.h"
#include "device/rop.h"

namespace {

// The held colour holds no collectable pointer here, so its three slots are
// reported empty; the forwarding device's target follows.
qm_ptr_type_t rop_texture_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                    enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    if (index < 3) {
        pep->ptr = nullptr;
        return &ptr_struct_procs;
    }
    if (index == 3) {
        pep->ptr = qx_device_enum_ptr(((const qx_device_rop_texture *)obj)->target);
        return &ptr_struct_procs;
    }
    return nullptr;
}

void rop_texture_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_device_rop_texture *rdev = (qx_device_rop_texture *)obj;
    rdev->target = qx_device_reloc_ptr(rdev->target, gcst);
}

// Colours, parameters and page geometry forward to the target; drawing goes
// through the texture's own rectangle fill or the defaults built on it.
constexpr qx_device_procs rop_texture_procs = qx_device_procs_forward([](qx_device_procs &p) {
    qx_device_procs_draw_by_defaults(p);
    p.sync_output = qx_default_sync_output;
    p.output_page = qx_default_output_page;
    p.fill_rectangle = rop_texture_fill_rectangle;
    p.copy_mono = rop_texture_copy_mono;
    p.copy_color = rop_texture_copy_color;
    p.get_bits = qx_default_get_bits;
    p.copy_alpha = qx_no_copy_alpha;
    p.copy_rop = qx_no_copy_rop;
    p.strip_copy_rop = qx_default_strip_copy_rop;
    p.get_bits_rectangle = qx_default_get_bits_rectangle;
    p.create_compositor = qx_default_create_compositor;
});

constexpr qx_device_rop_texture make_prototype()
{
    qx_device_rop_texture d{};
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_rop_texture), nullptr,
                                                     "rop source", 0, 0, 72, 72,
                                                     qx_dci_black_and_white());
    d.stype = &st_device_rop_texture;
    d.procs = rop_texture_procs;
    return d;
}

inline qx_device_rop_texture *rtdev(qx_device *dev) { return (qx_device_rop_texture *)dev; }

int texture_fill(qx_device *dev, int x, int y, int w, int h, qm_logical_op_t lop,
                 const qx_rop_source_t &source)
{
    qx_device_rop_texture *rdev = rtdev(dev);
    if (rdev->target == nullptr)
        qm_return_error(qm_error_unknownerror);
    return rdev->texture.type->fill_rectangle(&rdev->texture, x, y, w, h, rdev->target, lop,
                                              &source);
}

}  // namespace

const qm_memory_struct_type_t st_device_rop_texture = {
    sizeof(qx_device_rop_texture), "qx_device_rop_texture", nullptr, nullptr, rop_texture_enum_ptrs,
    rop_texture_reloc_ptrs,        qx_device_finalize,      nullptr};

constinit const qx_device_rop_texture qdev_rop_texture_device = make_prototype();

int qx_alloc_rop_texture_device(qx_device_rop_texture **ppdev, qm_memory_t *mem,
                                client_name_t cname)
{
    *ppdev = (qx_device_rop_texture *)qm_alloc_struct(mem, &st_device_rop_texture, cname);
    if (*ppdev == nullptr)
        qm_return_error(qm_error_VMerror);
    return 0;
}

void qx_make_rop_texture_device(qx_device_rop_texture *dev, qx_device *target,
                                qm_logical_op_t log_op, const qx_device_color *texture)
{
    qx_device_init(dev, &qdev_rop_texture_device, target ? target->memory : nullptr, true);
    dev->target = nullptr;
    qx_device_set_target(dev, target);
    check_device_separable(dev);
    qx_device_fill_in_procs(dev);
    if (target != nullptr)
        qx_device_copy_params(dev, target);
    dev->log_op = log_op;
    dev->texture = *texture;
}

int rop_texture_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    const qx_rop_source_t source{nullptr, 0, 0, qx_no_bitmap_id, {color, color}, true};
    return texture_fill(dev, x, y, w, h, rtdev(dev)->log_op, source);
}

int rop_texture_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                          int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    const qx_rop_source_t source{data, data_x, (uint)raster, id, {zero, one}, true};
    qm_logical_op_t lop = rtdev(dev)->log_op;
    // A transparent colour leaves the destination where its bits are.
    if (zero == qx_no_color_index)
        lop = (lop & ~(qm_logical_op_t)0xff) | rop3_use_D_when_S_0(lop & 0xff);
    else if (one == qx_no_color_index)
        lop = (lop & ~(qm_logical_op_t)0xff) | rop3_use_D_when_S_1(lop & 0xff);
    return texture_fill(dev, x, y, w, h, lop, source);
}

int rop_texture_copy_color(qx_device *dev, const byte *data, int data_x, int raster,
                           qx_bitmap_id id, int x, int y, int w, int h)
{
    const qx_rop_source_t source{
        data, data_x, (uint)raster, id, {qx_no_color_index, qx_no_color_index}, false};
    return texture_fill(dev, x, y, w, h, rtdev(dev)->log_op, source);
}
