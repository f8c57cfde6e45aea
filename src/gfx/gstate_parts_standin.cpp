// STAND-IN: the colour, halftone, pattern and graphics-operator subsystems
// replace these operations on the parts the graphics state holds.
#include "gfx/gstate_parts_standin.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/dcolor_standin.h"
#include "gfx/gstate.h"

namespace {

int gray_components(const qm_color_space *) { return 1; }
int rgb_components(const qm_color_space *) { return 3; }
int cmyk_components(const qm_color_space *) { return 4; }

// Device spaces have no overprint of their own: the mode in force is the mode set.
int device_set_overprint(const qm_color_space *, qm_state *pgs)
{
    // With overprint off, the stored mode stays in overprint_mode but has no effect. For example,
    // overprint 0 with mode 1 gives an effective mode of 0, and turning overprint on and calling
    // again gives 1.
    pgs->effective_overprint_mode = pgs->overprint ? pgs->overprint_mode : 0;
    return 0;
}

const qm_memory_struct_type_t st_color_space = qm_st_simple(sizeof(qm_color_space), "qm_color_space");
const qm_memory_struct_type_t st_transfer_map =
    qm_st_simple(sizeof(qx_transfer_map), "qx_transfer_map");
const qm_memory_struct_type_t st_icc_manager = qm_st_simple(sizeof(qmicc_manager), "qmicc_manager");
const qm_memory_struct_type_t st_icc_link_cache =
    qm_st_simple(sizeof(qmicc_link_cache), "qmicc_link_cache");
const qm_memory_struct_type_t st_icc_profile_cache =
    qm_st_simple(sizeof(qmicc_profile_cache), "qmicc_profile_cache");

// Each call makes a separate object with its own id, even for a type that already has one. The
// caller owns the single reference, and null means the allocation failed.
qm_color_space *cspace_new(qm_memory_t *mem, const qm_color_space_type *type)
{
    qm_color_space *pcs = qm_alloc_struct_t<qm_color_space>(mem, &st_color_space, "qm_cspace_new");
    if (!pcs)
        return nullptr;
    rc_init_free(pcs, mem, 1, rc_free_struct_only);
    pcs->type = type;
    pcs->id = qm_next_ids(mem, 1);
    return pcs;
}

// Sets up only the reference count header. The caller has to fill the other fields, as
// qm_settransfer does with proc, id and values.
template <class T>
T *counted_new(qm_memory_t *mem, const qm_memory_struct_type_t *st, client_name_t cname)
{
    T *obj = qm_alloc_struct_t<T>(mem, st, cname);
    if (obj)
        rc_init_free(obj, mem, 1, rc_free_struct_only);
    return obj;
}

// Adds delta to a count, freeing the object when it reaches zero.
template <class T>
void rc_adjust(T *obj, int delta, client_name_t cname)
{
    if (!obj)
        return;
    // The object is freed only when the count lands exactly on zero, so a negative delta must not
    // exceed the references held. A count of 1 with delta -1 frees it; a count of 2 leaves it
    // alive.
    obj->rc.ref_count += delta;
    if (obj->rc.ref_count == 0)
        obj->rc.free(obj->rc.memory, obj, cname);
}

bool default_is_halftoned(const qm_imager_state *, qx_device *)
{
    return false;
}

void sample_transfer(qx_transfer_map *pmap)
{
    // Entry i holds the result for i / 255, so entry 51 is sampled at 0.2 and entry 255 at 1.0.
    // The proc may return values outside 0..1, so the result is clamped before it is scaled to
    // frac, and 0.5 is added to round to nearest. pmap->proc must be set before the call.
    for (int i = 0; i < 256; ++i) {
        double v = pmap->proc(i / 255.0, pmap);
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        pmap->values[i] = (frac)(v * frac_1 + 0.5);
    }
}

} // namespace

const qm_memory_struct_type_t st_client_color =
    qm_st_simple(sizeof(qm_client_color), "qm_client_color");
const qm_memory_struct_type_t st_device_color =
    qm_st_simple(sizeof(qx_device_color), "qx_device_color");
const qm_memory_struct_type_t st_device_halftone =
    qm_st_simple(sizeof(qx_device_halftone), "qx_device_halftone");
const qm_memory_struct_type_t st_halftone = qm_st_simple(sizeof(qm_halftone), "qm_halftone");

// A space's kind is tested by the address of its type record, as qx_set_device_color_1 does, so
// these three must stay the only instances.
const qm_color_space_type qm_color_space_type_DeviceGray = {0, gray_components, device_set_overprint, nullptr};
const qm_color_space_type qm_color_space_type_DeviceRGB = {1, rgb_components, device_set_overprint, nullptr};
const qm_color_space_type qm_color_space_type_DeviceCMYK = {2, cmyk_components, device_set_overprint, nullptr};

qm_color_space *qm_cspace_new_DeviceGray(qm_memory_t *mem)
{
    return cspace_new(mem, &qm_color_space_type_DeviceGray);
}
qm_color_space *qm_cspace_new_DeviceRGB(qm_memory_t *mem)
{
    return cspace_new(mem, &qm_color_space_type_DeviceRGB);
}
qm_color_space *qm_cspace_new_DeviceCMYK(qm_memory_t *mem)
{
    return cspace_new(mem, &qm_color_space_type_DeviceCMYK);
}

void cs_adjust_counts_icc(qm_state *pgs, int delta)
{
    qm_color_space *pcs = pgs->color[0].color_space;
    // Without a colour space nothing is counted, not even a pattern in the client colour.
    if (!pcs)
        return;
    qm_client_color *pcc = pgs->color[0].client_color;
    if (pcc && pcc->pattern) {
        qm_pattern_instance_t *pinst = pcc->pattern;
        // rc_adjust may free the instance, so the state's pointer is cleared first when this call
        // takes the last reference. The local pinst keeps the address for the call.
        if (delta < 0 && pinst->rc.ref_count + delta <= 0)
            pcc->pattern = nullptr;
        rc_adjust(pinst, delta, "cs_adjust_counts_icc");
    }
    // The same order holds for the space: the pointer is cleared before the last reference goes,
    // so the state never points at a freed space.
    if (delta < 0 && pcs->rc.ref_count + delta <= 0)
        pgs->color[0].color_space = nullptr;
    rc_adjust(pcs, delta, "cs_adjust_counts_icc");
}

void qx_set_device_color_1(qm_state *pgs)
{
    pgs->overprint = 0;
    pgs->overprint_mode = 0;
    pgs->effective_overprint_mode = 0;
    qm_color_space *pcs = pgs->color[0].color_space;
    // A space that is already DeviceGray is kept, which avoids an allocation and a new id.
    if (!pcs || pcs->type != &qm_color_space_type_DeviceGray) {
        qm_color_space *gray = qm_cspace_new_DeviceGray(pgs->memory);
        // The new space is made before the old one is given up, so a failed allocation leaves the
        // state with a valid space.
        if (gray) {
            cs_adjust_counts_icc(pgs, -1);
            pgs->color[0].color_space = gray;
        }
    }
    if (qm_client_color *pcc = pgs->color[0].client_color) {
        if (pcc->pattern) {
            rc_decrement(pcc->pattern, "qx_set_device_color_1");
            pcc->pattern = nullptr;
        }
        pcc->paint_values[0] = 1.0f;
    }
    if (pgs->color[0].device_color)
        set_nonclient_dev_color(pgs->color[0].device_color, 1);
    pgs->logical_op = qm_lop_default;
}

void qx_unset_dev_color(qm_state *pgs)
{
    if (pgs->color[0].device_color)
        pgs->color[0].device_color->type = &qx_dc_type_data_none;
}

float qm_identity_transfer(double value, const qx_transfer_map *)
{
    return (float)value;
}

int qm_settransfer(qm_state *pgs, qm_transfer_proc proc)
{
    qx_transfer_map *gray = pgs->set_transfer.gray;
    // The map is rewritten in place below, so one that another holder also refers to must be
    // replaced instead, or that holder's transfer would change too.
    if (!gray || rc_is_shared(gray)) {
        qx_transfer_map *fresh =
            counted_new<qx_transfer_map>(pgs->memory, &st_transfer_map, "qm_settransfer");
        // Nothing in the state has been touched yet, so on VMerror the old transfer stays fully in
        // force.
        if (!fresh)
            qm_return_error(qm_error_VMerror);
        rc_decrement(gray, "qm_settransfer");
        gray = pgs->set_transfer.gray = fresh;
    }
    rc_decrement(pgs->set_transfer.red, "qm_settransfer");
    rc_decrement(pgs->set_transfer.green, "qm_settransfer");
    rc_decrement(pgs->set_transfer.blue, "qm_settransfer");
    pgs->set_transfer.red = pgs->set_transfer.green = pgs->set_transfer.blue = nullptr;
    pgs->set_transfer.red_component_num = pgs->set_transfer.green_component_num =
        pgs->set_transfer.blue_component_num = -1;
    pgs->set_transfer.gray_component_num = 0;
    gray->proc = proc;
    // A reused map also gets a new id, because its old id stood for the old values.
    gray->id = qm_next_ids(pgs->memory, 1);
    // Must follow the assignment of proc, which the sampling calls.
    sample_transfer(gray);
    // These pointers are borrowed: the count of gray isn't raised for them. All of them must be
    // reset here, since the maps they pointed to may just have been freed.
    for (qx_transfer_map *&e : pgs->effective_transfer)
        e = gray;
    // The device colour was worked out under the previous transfer, so it has to be mapped again.
    qx_unset_dev_color(pgs);
    return 0;
}

qx_transfer_map *qx_transfer_map_new_identity(qm_memory_t *mem, client_name_t cname)
{
    qx_transfer_map *pmap = counted_new<qx_transfer_map>(mem, &st_transfer_map, cname);
    if (!pmap)
        return nullptr;
    pmap->proc = qm_identity_transfer;
    pmap->id = qm_next_ids(mem, 1);
    // With the identity proc the table climbs from 0 at entry 0 to frac_1 at entry 255.
    sample_transfer(pmap);
    return pmap;
}

void qx_device_halftone_release(qx_device_halftone *pdht, qm_memory_t *)
{
    // Only the order count is reset, so a second call changes nothing. The record and its
    // reference count stay with the caller.
    pdht->num_orders = 0;
}

qmicc_manager *qmicc_manager_new(qm_memory_t *mem)
{
    // The ICC records consist of a reference count alone, so counted_new leaves nothing more to
    // fill in. The caller gets count 1, or null on failure.
    return counted_new<qmicc_manager>(mem, &st_icc_manager, "qmicc_manager_new");
}
qmicc_link_cache *qmicc_cache_new(qm_memory_t *mem)
{
    return counted_new<qmicc_link_cache>(mem, &st_icc_link_cache, "qmicc_cache_new");
}
qmicc_profile_cache *qmicc_profilecache_new(qm_memory_t *mem)
{
    return counted_new<qmicc_profile_cache>(mem, &st_icc_profile_cache, "qmicc_profilecache_new");
}

const qx_cmap_procs cmap_procs_default = {default_is_halftoned};

const qx_cmap_procs *qx_default_get_cmap_procs(const qm_imager_state *, const qx_device *)
{
    return &cmap_procs_default;
}

void qx_set_cmap_procs(qm_imager_state *pis, const qx_device *dev)
{
    // A state without a chooser gets the default table. The choice is stored, not looked up at
    // each use, so this has to be called again when the device changes.
    pis->cmap_procs = pis->get_cmap_procs ? pis->get_cmap_procs(pis, dev) : &cmap_procs_default;
}
