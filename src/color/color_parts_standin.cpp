// STAND-IN: the colour spaces, transfer functions and ICC manager of the
// colour subsystem (src/color) replace these: device spaces that only count
// their components, transfer maps sampled from a C procedure and empty
// ICC records.
#include "color/color_parts.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "gfx/gstate.h"

namespace {

int gray_components(const qm_color_space *) { return 1; }
int rgb_components(const qm_color_space *) { return 3; }
int cmyk_components(const qm_color_space *) { return 4; }

// Device spaces have no overprint of their own: the mode in force is the mode set.
int device_set_overprint(const qm_color_space *, qm_state *pgs)
{
    // With overprint off the effective mode is 0, whatever overprint_mode holds.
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

// The new space starts with one reference, which belongs to the caller, and gets a fresh id. type
// points to one of the constant tables below and is not owned by the space.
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

// Shared by the transfer map and the ICC records. It sets up the reference count, starting at 1
// for the caller, and fills in no other member, so whoever needs more must set it afterwards. Null
// means the allocation failed.
template <class T>
T *counted_new(qm_memory_t *mem, const qm_memory_struct_type_t *st, client_name_t cname)
{
    T *obj = qm_alloc_struct_t<T>(mem, st, cname);
    if (obj)
        rc_init_free(obj, mem, 1, rc_free_struct_only);
    return obj;
}

// Tabulates the procedure at 256 evenly spaced inputs, so proc must be set before the call.
// Results are clamped to 0..1 and rounded to the nearest frac: with the identity, entry 51 is
// 51/255 = 0.2, stored as 6552, and entry 255 is 32760.
void sample_transfer(qx_transfer_map *pmap)
{
    for (int i = 0; i < 256; ++i) {
        double v = pmap->proc(i / 255.0, pmap);
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        pmap->values[i] = (frac)(v * frac_1 + 0.5);
    }
}

qm_color_space *new_device_space(qm_memory_t *mem, int index)
{
    // The indexes equal the first member of the three space types defined below.
    switch (index) {
    case 0:
        return qm_cspace_new_DeviceGray(mem);
    case 1:
        return qm_cspace_new_DeviceRGB(mem);
    case 2:
        return qm_cspace_new_DeviceCMYK(mem);
    default:
        return nullptr;
    }
}

int set_identity_transfer(qm_state *pgs)
{
    return qm_settransfer(pgs, qm_identity_transfer);
}

const qx_gstate_color_procs color_parts = {
    new_device_space,        qx_transfer_map_new_identity, set_identity_transfer, qm_setgray,
    qmicc_manager_new,       qmicc_cache_new,              qmicc_profilecache_new,
};

} // namespace

// The three types differ only in index and component count; overprint handling and remapping are
// common to them.
const qm_color_space_type qm_color_space_type_DeviceGray = {0, gray_components, device_set_overprint,
                                                            qx_remap_device_space};
const qm_color_space_type qm_color_space_type_DeviceRGB = {1, rgb_components, device_set_overprint,
                                                           qx_remap_device_space};
const qm_color_space_type qm_color_space_type_DeviceCMYK = {2, cmyk_components, device_set_overprint,
                                                            qx_remap_device_space};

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

// The map argument is unused, but the signature has to match qm_transfer_proc.
float qm_identity_transfer(double value, const qx_transfer_map *)
{
    return (float)value;
}

int qm_settransfer(qm_state *pgs, qm_transfer_proc proc)
{
    qx_transfer_map *gray = pgs->set_transfer.gray;
    // A map that others also refer to must not be altered, so it is replaced by a fresh one; an
    // unshared map is reused in place. The allocation comes before any change, so a memory error
    // leaves the graphics state as it was.
    if (!gray || rc_is_shared(gray)) {
        qx_transfer_map *fresh =
            counted_new<qx_transfer_map>(pgs->memory, &st_transfer_map, "qm_settransfer");
        if (!fresh)
            qm_return_error(qm_error_VMerror);
        rc_decrement(gray, "qm_settransfer");
        gray = pgs->set_transfer.gray = fresh;
    }
    // One procedure now serves all components, so the separate maps give up their references and
    // are cleared. The component number -1 goes with these absent maps, while gray takes component
    // 0.
    rc_decrement(pgs->set_transfer.red, "qm_settransfer");
    rc_decrement(pgs->set_transfer.green, "qm_settransfer");
    rc_decrement(pgs->set_transfer.blue, "qm_settransfer");
    pgs->set_transfer.red = pgs->set_transfer.green = pgs->set_transfer.blue = nullptr;
    pgs->set_transfer.red_component_num = pgs->set_transfer.green_component_num =
        pgs->set_transfer.blue_component_num = -1;
    pgs->set_transfer.gray_component_num = 0;
    gray->proc = proc;
    // A new id is needed even when the map is reused, because its contents change and the old id
    // would still stand for the previous curve.
    gray->id = qm_next_ids(pgs->memory, 1);
    sample_transfer(gray);
    // These entries borrow the gray map without adding references, so they must be reset whenever
    // set_transfer.gray is replaced.
    for (qx_transfer_map *&e : pgs->effective_transfer)
        e = gray;
    // The current device colour was computed with the old curve and has to be worked out again.
    qx_unset_dev_color(pgs);
    return 0;
}

qx_transfer_map *qx_transfer_map_new_identity(qm_memory_t *mem, client_name_t cname)
{
    qx_transfer_map *pmap = counted_new<qx_transfer_map>(mem, &st_transfer_map, cname);
    if (!pmap)
        return nullptr;
    // proc comes before sample_transfer, which calls it to fill the table.
    pmap->proc = qm_identity_transfer;
    pmap->id = qm_next_ids(mem, 1);
    sample_transfer(pmap);
    return pmap;
}

qmicc_manager *qmicc_manager_new(qm_memory_t *mem)
{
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

// color_parts.cpp defines the same function, so a program can link only one of the two.
int qm_color_parts_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::gstate_color, &color_parts);
}
