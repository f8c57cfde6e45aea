// Installing a device halftone of threshold orders in a benchmark's state.
#pragma once

#include <vector>

#include "gfx/gstate.h"
#include "halftone/halftone_parts.h"
#include "halftone/ht_order.h"

namespace benchhalftone {

// n orders of side x side pixels and 256 levels from the thresholds (one per
// pixel, row by row), installed for n device components; 0 or an error.
inline int install(qm_state *pgs, qm_memory_t *mem, uint n, uint side, const std::vector<byte> &t)
{
    auto *pdht = qm_alloc_struct_t<qx_device_halftone>(mem, &st_device_halftone, "bench");
    if (pdht == nullptr)
        return -1;
    *pdht = {};
    rc_init_free(pdht, mem, 1, rc_free_struct_only);
    pdht->components = reinterpret_cast<qx_ht_order_component *>(
        qm_alloc_byte_array(mem, n, sizeof(qx_ht_order_component), "bench"));
    pdht->num_comp = pdht->num_dev_comp = n;
    for (uint i = 0; i < n; ++i) {
        qx_ht_order_component &c = pdht->components[i];
        c = {};
        c.comp_number = (int)i;
        c.corder.params.M = c.corder.params.M1 = (std::int16_t)side;
        c.corder.params.R = c.corder.params.R1 = 1;
        if (qx_ht_alloc_threshold_order(&c.corder, side, side, 256, mem) < 0 ||
            qx_ht_construct_threshold_order(&c.corder, t.data()) < 0)
            return -1;
    }
    const int code = qx_imager_dev_ht_install(pgs, pdht, 0, nullptr);
    qx_device_halftone_release(pdht, mem);
    qm_free_object(mem, pdht, "bench");
    return code;
}

}  // namespace benchhalftone
