// The imager state's counted parts: setting them up, taking and dropping the
// references of a copy, and moving them before an assignment.
#include <type_traits>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "gfx/gstate.h"

const qm_memory_struct_type_t st_imager_state =
    qm_st_simple(sizeof(qm_imager_state), "qm_imager_state");

namespace {

// Calls f on each of the sixteen counted parts, in the order of an assignment.
template <class F>
void for_each_counted(qm_imager_state *pis, F f)
{
    // The order pairs the fields of two states in qm_imager_state_pre_assign, whose array holds
    // exactly sixteen entries. A new counted field has to be added here and the array enlarged.
    f(pis->cie_joint_caches);
    f(pis->cie_joint_caches_alt);
    f(pis->set_transfer.blue);
    f(pis->set_transfer.green);
    f(pis->set_transfer.red);
    f(pis->set_transfer.gray);
    f(pis->undercolor_removal);
    f(pis->black_generation);
    f(pis->cie_render);
    f(pis->device_halftone);
    f(pis->halftone);
    f(pis->devicergb_cs);
    f(pis->devicecmyk_cs);
    f(pis->icc_link_cache);
    f(pis->icc_profile_cache);
    f(pis->icc_manager);
}

}  // namespace

// Clears the pointers before creating anything, so that a failure halfway can be cleaned up by
// qm_imager_state_release, which must find either a real part or null.
int qm_imager_state_initialize(qm_imager_state *pis, qm_memory_t *mem)
{
    pis->memory = mem;
    pis->client_data = nullptr;
    pis->transparency_stack = nullptr;
    pis->transparency_device = nullptr;
    pis->halftone = nullptr;
    pis->screen_phase[0] = pis->screen_phase[1] = {0, 0};
    pis->device_halftone = nullptr;
    pis->cie_render = nullptr;
    pis->cie_to_xyz_only = 0;
    pis->black_generation = nullptr;
    pis->undercolor_removal = nullptr;
    pis->set_transfer = {-1, nullptr, -1, nullptr, -1, nullptr, 0, nullptr};
    pis->cie_joint_caches = pis->cie_joint_caches_alt = nullptr;
    pis->cmap_procs = nullptr;
    pis->pattern_cache = nullptr;
    pis->have_pattern_streams = 0;
    pis->devicergb_cs = pis->devicecmyk_cs = nullptr;
    pis->icc_manager = nullptr;
    pis->icc_link_cache = nullptr;
    pis->icc_profile_cache = nullptr;

    const qx_gstate_color_procs *color = qx_gstate_color(mem);
    if (!color)
        qm_return_error(qm_error_undefined);
    pis->get_cmap_procs = color->get_cmap_procs;
    pis->cmap_procs = color->cmap_default;
    qx_transfer_map *gray = color->new_identity_transfer(mem, "qm_imager_state_init(transfer)");
    // No other part has been created yet, so there is nothing to release.
    if (!gray)
        qm_return_error(qm_error_VMerror);
    pis->set_transfer.gray = gray;
    // These entries are plain aliases of the gray map: no count is taken for them, and
    // for_each_counted does not visit them.
    for (qx_transfer_map *&e : pis->effective_transfer)
        e = gray;
    pis->devicergb_cs = color->new_device_space(mem, 1);
    pis->devicecmyk_cs = color->new_device_space(mem, 2);
    pis->icc_link_cache = color->new_icc_link_cache(mem);
    pis->icc_manager = color->new_icc_manager(mem);
    pis->icc_profile_cache = color->new_icc_profile_cache(mem);
    // All five are created first and checked together; the release then drops those that
    // succeeded, along with the gray map.
    if (!pis->devicergb_cs || !pis->devicecmyk_cs || !pis->icc_link_cache || !pis->icc_manager ||
        !pis->icc_profile_cache) {
        qm_imager_state_release(pis);
        qm_return_error(qm_error_VMerror);
    }
    return 0;
}

// Copies the pointers to the counted parts without raising their counts; qm_imager_state_copied
// does that as a separate step.
qm_imager_state *qm_imager_state_copy(const qm_imager_state *pis, qm_memory_t *mem)
{
    qm_imager_state *pis_copy =
        qm_alloc_struct_t<qm_imager_state>(mem, &st_imager_state, "qm_imager_state_copy");
    if (!pis_copy)
        return nullptr;
    *pis_copy = *pis;
    pis_copy->transparency_stack = nullptr;
    // The copy is a bare imager state even if the source was part of a qm_state. Clearing the flag
    // keeps qx_hld_get_gstate_ptr from casting it to the larger type.
    pis_copy->is_graphics_state = 0;
    return pis_copy;
}

// Belongs right after a plain struct assignment into a fresh state. If the target held parts of
// its own, qm_imager_state_pre_assign is the one to use, before the assignment.
void qm_imager_state_copied(qm_imager_state *pis)
{
    for_each_counted(pis, [](auto *p) { rc_increment(p); });
}

void qm_imager_state_pre_assign(qm_imager_state *pto, const qm_imager_state *pfrom)
{
    // The cast only serves the shared walker; the first pass reads the pointers and changes
    // nothing in the source.
    qm_imager_state *from = const_cast<qm_imager_state *>(pfrom);
    // Walk both states' parts in step, pairing each field with its source.
    void *from_parts[16];
    int i = 0;
    for_each_counted(from, [&](auto *p) { from_parts[i++] = p; });
    i = 0;
    for_each_counted(pto, [&](auto *&p) {
        // Both passes visit the fields in the same order, so entry i has the type of the field it
        // is cast to.
        auto *src = static_cast<std::remove_reference_t<decltype(p)>>(from_parts[i++]);
        if (src != p) {
            // The new part is counted before the old one is dropped, so it survives even if the
            // old one held the last reference to it. Equal pointers are skipped, as their count
            // does not change.
            rc_increment(src);
            rc_decrement(p, "qm_imager_state_pre_assign");
            p = src;
        }
    });
}

// Whether the count is one, read as rc_increment writes it: a band's imager
// state shares its parts with the other render threads' band states.
namespace {

template <class T>
bool rc_is_one(const T *obj)
{
    // The cast is there because atomic_ref needs a non-const object. The acquire load pairs with a
    // releasing decrement in another thread, so its earlier writes are visible before the part is
    // torn down.
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t &>(obj->rc.ref_count))
               .load(std::memory_order_acquire) == 1;
}

}  // namespace

// Drops one reference per part. Pointers to parts that others still hold stay in place, so a
// second call on the same state would drop references it no longer has.
void qm_imager_state_release(qm_imager_state *pis)
{
    // The halftone's contents are released only by its last holder, and before the loop drops the
    // object itself.
    if (pis->device_halftone && rc_is_one(pis->device_halftone))
        if (const qx_gstate_halftone_procs *ht = qx_gstate_halftone(pis->memory))
            ht->release_device_halftone(pis->device_halftone, pis->memory);
    for_each_counted(pis, [](auto *&p) {
        if (p && rc_is_one(p)) {
            auto *obj = p;
            // For a last reference the field is cleared first, so the state never points to an
            // object that is being destroyed.
            p = nullptr;
            rc_decrement(obj, "qm_imager_state_release");
        } else {
            rc_decrement(p, "qm_imager_state_release");
        }
    });
}

qm_state *qx_hld_get_gstate_ptr(const qm_imager_state *pis)
{
    // The flag is what makes the downcast valid. A null pointer or a bare imager state gives null,
    // which callers have to expect.
    if (pis && pis->is_graphics_state)
        return static_cast<qm_state *>(const_cast<qm_imager_state *>(pis));
    return nullptr;
}
