// The halftone folder's registrations: the halftone a state starts with, the
// device halftone's release for gfx, the coloured-halftone reduction for the
// device floor, and the table of serialisable device-colour types with its
// pattern and halftone types.
#include "halftone/halftone_parts.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/dc_halftone_procs.h"
#include "halftone/dc_halftone.h"
#include "halftone/pattern_cache.h"
#include "halftone/wts.h"

namespace {

// A state starts with no halftone set (type 0); the start-up files set one.
qm_halftone *new_halftone(qm_memory_t *mem, client_name_t cname)
{
    qm_halftone *pht = qm_alloc_struct_t<qm_halftone>(mem, &st_halftone, cname);
    if (!pht)
        return nullptr;
    std::memset(&pht->params, 0, sizeof pht->params);
    rc_init_free(pht, mem, 1, rc_free_struct_only);
    pht->type = ht_type_none;
    return pht;
}

int pattern_set_color(const qm_client_color *pcc, qm_state *pgs)
{
    return static_cast<const qm_pattern_instance_t *>(pcc->pattern)->type->set_color(pcc, pgs);
}

void pattern_cache_free_all(qx_pattern_cache *pcache) { pcache->free_all(pcache); }

// The sampled screens of a device halftone's orders live outside the VM:
// they go with the record, however it goes (its last reference, a
// collection, the end of the VM). A shared screen belongs to the order that
// made it.
void device_halftone_finalize(void *vptr)
{
    auto *pdht = static_cast<qx_device_halftone *>(vptr);
    auto drop = [](qx_ht_order &o) {
        if (o.wts && o.width != 0xFFFF)
            qm_wts_free_screen(static_cast<wts_screen *>(o.wts));
        o.wts = nullptr;
    };
    if (pdht->components)
        for (uint i = 0; i < pdht->num_comp; ++i)
            drop(pdht->components[i].corder);
    if (pdht->order)
        drop(*pdht->order);
}

const qx_gstate_halftone_procs halftone_parts = {new_halftone, qx_device_halftone_release,
                                                 qx_dc_is_pattern1_color_clist_based,
                                                 pattern_cache_free_all, pattern_set_color};

const qx_dc_halftone_procs dc_halftone = {qx_devn_reduce_colored_halftone};

// The serialisable device-colour types, at their serial numbers.
const qx_dc_type_table dc_types = {
    {&qx_dc_type_data_none, &qx_dc_type_data_null, &qx_dc_type_data_pure, &qx_dc_pattern,
     &qx_dc_type_data_ht_binary, &qx_dc_type_data_ht_colored, &qx_dc_type_data_wts}};

}  // namespace

const qm_memory_struct_type_t st_halftone = qm_st_simple(sizeof(qm_halftone), "qm_halftone");
const qm_memory_struct_type_t st_device_halftone =
    qm_st_simple(sizeof(qx_device_halftone), "qx_device_halftone", device_halftone_finalize);

int qm_halftone_parts_init(qm_memory_t *mem)
{
    int code = qm_lib_register(mem, &qm_lib_ctx::dc_types, &dc_types);
    if (code < 0)
        return code;
    code = qm_lib_register(mem, &qm_lib_ctx::dc_halftone, &dc_halftone);
    if (code < 0)
        return code;
    return qm_lib_register(mem, &qm_lib_ctx::gstate_halftone, &halftone_parts);
}

namespace {

const qm_const_bytestring *component_thresholds(const qm_halftone_component &c)
{
    if (c.type == ht_type_threshold)
        return &c.params.threshold.thresholds;
    if (c.type == ht_type_threshold2)
        return &c.params.threshold2.thresholds;
    return nullptr;
}

void free_components(qm_memory_t *mem, qm_halftone_component *comps, uint n)
{
    if (comps == nullptr)
        return;
    for (uint i = 0; i < n; ++i) {
        const qm_const_bytestring *t = component_thresholds(comps[i]);
        if (t != nullptr && t->data != nullptr)
            qm_free_object(mem, const_cast<byte *>(t->data), "qx_ht_keep_components(thresholds)");
    }
    qm_free_object(mem, comps, "qx_ht_keep_components");
}

bool is_multiple(const qm_halftone *pht)
{
    return pht->type == ht_type_multiple || pht->type == ht_type_multiple_colorscreen;
}

}  // namespace

void rc_free_halftone_components(qm_memory_t *mem, void *obj, client_name_t cname)
{
    auto *pht = static_cast<qm_halftone *>(obj);
    if (is_multiple(pht))
        free_components(mem, pht->params.multiple.components, pht->params.multiple.num_comp);
    qm_free_object(mem, obj, cname);
}

int qx_ht_keep_components(qm_halftone *pht, const qm_halftone_component *src, uint num_comp,
                          qm_memory_t *mem)
{
    pht->params.multiple.components = nullptr;
    pht->params.multiple.num_comp = 0;
    if (!is_multiple(pht) || src == nullptr || num_comp == 0)
        return 0;
    auto *comps = reinterpret_cast<qm_halftone_component *>(
        qm_alloc_byte_array(mem, num_comp, sizeof(qm_halftone_component), "qx_ht_keep_components"));
    if (comps == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memcpy(static_cast<void *>(comps), src, num_comp * sizeof(qm_halftone_component));
    // The bytes of a threshold array belong to the caller: each copy owns its own.
    for (uint i = 0; i < num_comp; ++i) {
        auto *t = const_cast<qm_const_bytestring *>(component_thresholds(comps[i]));
        if (t == nullptr || t->data == nullptr)
            continue;
        byte *data = qm_alloc_bytes(mem, t->size, "qx_ht_keep_components(thresholds)");
        if (data == nullptr) {
            for (uint j = i; j < num_comp; ++j)
                if (auto *u = const_cast<qm_const_bytestring *>(component_thresholds(comps[j])))
                    u->data = nullptr;
            free_components(mem, comps, num_comp);
            qm_return_error(qm_error_VMerror);
        }
        std::memcpy(data, t->data, t->size);
        t->data = data;
        t->bytes = nullptr;
    }
    pht->params.multiple.components = comps;
    pht->params.multiple.num_comp = num_comp;
    pht->rc.free = rc_free_halftone_components;
    return 0;
}
