// The client halftone API: multiple halftones built component by component
// and installed with transfer maps sampled from the client's closures.
#include "halftone/ht_client.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/transfer.h"
#include "gfx/gstate.h"
#include "halftone/halftone_parts.h"
#include "halftone/ht_screen.h"

namespace {

float null_closure_transfer(double value, const qx_transfer_map *, const void *)
{
    return (float)value;
}

// Runs when the last reference goes. The component array belongs to the record, but the threshold
// bytes, masks and client data it points to remain the client's.
void free_client_halftone(qm_memory_t *mem, void *obj, client_name_t cname)
{
    auto *pht = static_cast<qm_halftone *>(obj);
    qm_free_object(mem, pht->params.multiple.components, cname);
    qm_free_object(mem, pht, cname);
}

const qm_client_order_ht_procs mask_order_procs = {create_mask_order};

// The component to fill: rangecheck beyond the count, invalidaccess when set.
int component_to_set(qm_halftone *pht, int comp, qm_halftone_component **ppc)
{
    if (!pht || pht->type != ht_type_multiple || comp < 0 ||
        (uint)comp >= pht->params.multiple.num_comp)
        qm_return_error(qm_error_rangecheck);
    qm_halftone_component *pc = &pht->params.multiple.components[comp];
    // Type 0 is what the clearing in qm_ht_build leaves, so a component can be filled once and not
    // replaced.
    if (pc->type != 0)
        qm_return_error(qm_error_invalidaccess);
    *ppc = pc;
    return 0;
}

// Substituting the identity here means closure_frac can call proc without testing for null.
qm_mapping_closure closure_of(qm_ht_transfer_proc transfer, const void *client_data)
{
    return {transfer ? transfer : null_closure_transfer, client_data};
}

// The closure's value at x as a frac.
frac closure_frac(const qm_mapping_closure &mc, const qx_transfer_map *pmap, double x)
{
    const double v = mc.proc(x, pmap, mc.data);
    // Written as a negated test so that a NaN from the client's procedure also becomes 0.
    if (!(v > 0))
        return 0;
    if (v >= 1)
        return frac_1;
    // The cast truncates, so a small amount is added first to keep a value that rounding left just
    // below a step from falling to the step beneath.
    return (frac)((v + 1.0 / 65520) * frac_1);
}

}  // namespace

// The caller receives the one reference and gives it up with qm_ht_release. On failure *ppht is
// null and nothing stays allocated.
int qm_ht_build(qm_halftone **ppht, uint num_comps, qm_memory_t *mem)
{
    *ppht = nullptr;
    if (num_comps == 0 || num_comps > 65536)
        qm_return_error(qm_error_rangecheck);
    auto *pht = qm_alloc_struct_t<qm_halftone>(mem, &st_halftone, "qm_ht_build");
    if (!pht)
        qm_return_error(qm_error_VMerror);
    auto *comps = reinterpret_cast<qm_halftone_component *>(
        qm_alloc_byte_array(mem, num_comps, sizeof(qm_halftone_component), "qm_ht_build"));
    if (!comps) {
        qm_free_object(mem, pht, "qm_ht_build");
        qm_return_error(qm_error_VMerror);
    }
    std::memset(comps, 0, sizeof(qm_halftone_component) * num_comps);
    for (uint i = 0; i < num_comps; ++i)
        comps[i].comp_number = (int)i;
    std::memset(&pht->params, 0, sizeof pht->params);
    rc_init_free(pht, mem, 1, free_client_halftone);
    pht->type = ht_type_multiple;
    pht->params.multiple.components = comps;
    pht->params.multiple.num_comp = num_comps;
    *ppht = pht;
    return 0;
}

// Records the screen without sampling it. The spot function and the transfer procedure are put to
// use by qm_ht_install, so they and client_data must remain usable until then.
int qm_ht_set_spot_comp(qm_halftone *pht, int comp, double freq, double angle,
                        float (*spot_func)(double, double), bool accurate,
                        qm_ht_transfer_proc transfer, const void *client_data)
{
    qm_halftone_component *pc;
    int code = component_to_set(pht, comp, &pc);
    if (code < 0)
        return code;
    pc->type = ht_type_spot;
    qm_spot_halftone &s = pc->params.spot;
    s = {};
    s.screen.frequency = (float)freq;
    s.screen.angle = (float)angle;
    s.screen.spot_function = spot_func;
    s.accurate_screens = accurate;
    s.transfer = qm_mapped_transfer;
    s.transfer_closure = closure_of(transfer, client_data);
    return 0;
}

// Keeps a pointer to the threshold bytes rather than a copy, so the client must hold them
// unchanged at least until qm_ht_install has read them.
int qm_ht_set_threshold_comp(qm_halftone *pht, int comp, int width, int height,
                             const qm_const_bytestring *thresholds, qm_ht_transfer_proc transfer,
                             const void *client_data)
{
    qm_halftone_component *pc;
    int code = component_to_set(pht, comp, &pc);
    if (code < 0)
        return code;
    pc->type = ht_type_threshold;
    qm_threshold_halftone &t = pc->params.threshold;
    t = {};
    t.width = width;
    t.height = height;
    if (thresholds) {
        t.thresholds.data = thresholds->data;
        t.thresholds.size = thresholds->size;
    }
    t.transfer = qm_mapped_transfer;
    t.transfer_closure = closure_of(transfer, client_data);
    return 0;
}

// Sizes and masks are checked by create_mask_order when the order is made, not here. The masks
// must last until then, as only their address is kept.
int qm_ht_set_mask_comp(qm_halftone *pht, int comp, int width, int height, int num_levels,
                        const byte *masks, qm_ht_transfer_proc transfer, const void *client_data)
{
    qm_halftone_component *pc;
    int code = component_to_set(pht, comp, &pc);
    if (code < 0)
        return code;
    pc->type = ht_type_client_order;
    qm_client_order_halftone &c = pc->params.client_order;
    c = {};
    c.width = width;
    c.height = height;
    c.num_levels = num_levels;
    c.procs = &mask_order_procs;
    c.client_data = masks;
    c.transfer_closure = closure_of(transfer, client_data);
    return 0;
}

void qm_ht_reference(qm_halftone *pht) { rc_increment(pht); }

void qm_ht_release(qm_halftone *pht) { rc_decrement(pht, "qm_ht_release"); }

// Called twice by create_mask_order: without bits to learn how many elements to allocate, then
// with them to fill the elements in the same row order.
int create_mask_bits(const byte *mask1, const byte *mask2, int width, int height, qx_ht_bit *bits)
{
    const int raster = (width + 7) / 8;
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are padded to bytes and run from the high bit: with width 10 a row is 2 bytes,
            // and pixel 9 is mask 0x40 in the second.
            const size_t at = (size_t)y * raster + (x >> 3);
            const byte m = (byte)(0x80 >> (x & 7));
            if ((mask1[at] ^ mask2[at]) & m) {
                if (bits)
                    qx_ht_construct_bit(&bits[count], width, width * y + x);
                ++count;
            }
        }
    return count;
}

// Level k needs the bits that turn mask 0 into mask k, so n masks give n - 1 groups of elements.
// With groups of 2 and 3 bits, three masks give levels 0, 2 and 5. A pixel that changes back and
// forth has an element in each group where it changes.
int create_mask_order(qx_ht_order *porder, qm_state *, const qm_client_order_halftone *phcop,
                      qm_memory_t *mem)
{
    const int w = phcop->width, h = phcop->height, n = phcop->num_levels;
    const auto *masks = static_cast<const byte *>(phcop->client_data);
    if (w <= 0 || h <= 0 || n <= 0 || w > 0x7fff || h > 0x7fff || !masks ||
        (std::int64_t)w * h > 0xffffff)
        qm_return_error(qm_error_rangecheck);
    const size_t mask_size = (size_t)((w + 7) / 8) * h;
    std::int64_t num_bits = 0;
    for (int k = 0; k + 1 < n; ++k)
        num_bits +=
            create_mask_bits(masks + mask_size * k, masks + mask_size * (k + 1), w, h, nullptr);
    if (num_bits > 0x7fffffff)
        qm_return_error(qm_error_rangecheck);
    int code = qx_ht_alloc_client_order(porder, (uint)w, (uint)h, (uint)n, (uint)num_bits, mem);
    if (code < 0)
        return code;
    auto *bits = static_cast<qx_ht_bit *>(porder->bit_data);
    uint placed = 0;
    for (int k = 0; k + 1 < n; ++k) {
        porder->levels[k] = placed;
        placed += (uint)create_mask_bits(masks + mask_size * k, masks + mask_size * (k + 1), w, h,
                                         bits ? bits + placed : nullptr);
    }
    porder->levels[n - 1] = (uint)num_bits;
    return 0;
}

// Works in three stages: a transfer map for each component, then the orders with their sampled
// maps and caches, then one device halftone handed to qx_ht_install.
int qm_ht_install(qm_state *pgs, qm_halftone *pht)
{
    if (!pht || pht->type != ht_type_multiple)
        qm_return_error(qm_error_unregistered);
    const qm_multiple_halftone &m = pht->params.multiple;
    const uint n = m.num_comp;
    // Checked before anything is allocated, so a refusal needs no clean-up.
    for (uint k = 0; k < n; ++k)
        if (m.components[k].type != ht_type_spot && m.components[k].type != ht_type_threshold)
            qm_return_error(qm_error_unregistered);
    qm_memory_t *mem = pht->rc.memory;
    auto *comps = reinterpret_cast<qx_ht_order_component *>(
        qm_alloc_byte_array(mem, n, sizeof(qx_ht_order_component), "alloc_ht_order"));
    if (!comps)
        qm_return_error(qm_error_VMerror);
    // Null pointers and zero sizes let the failure path below release orders that were never
    // built.
    std::memset(comps, 0, sizeof(qx_ht_order_component) * n);
    for (uint k = 0; k < n; ++k) {
        auto *pmap = qm_alloc_struct_t<qx_transfer_map>(mem, &st_transfer_map, "alloc_ht_order");
        if (!pmap) {
            for (uint j = 0; j < k; ++j)
                rc_decrement(comps[j].corder.transfer, "alloc_ht_order");
            qm_free_object(mem, comps, "alloc_ht_order");
            qm_return_error(qm_error_VMerror);
        }
        rc_init_free(pmap, mem, 1, rc_free_struct_only);
        pmap->proc = qm_mapped_transfer;
        // The map carries sampled values and no closure, so using it does not call back into the
        // client.
        pmap->closure = {nullptr, nullptr};
        pmap->id = qm_next_ids(mem, 1);
        std::memset(pmap->values, 0, sizeof pmap->values);
        comps[k].corder.transfer = pmap;
        comps[k].comp_number = m.components[k].comp_number;
        comps[k].cname = m.components[k].cname;
    }
    int code = 0;
    for (uint k = 0; k < n && code >= 0; ++k) {
        qm_halftone_component &src = m.components[k];
        qx_ht_order &o = comps[k].corder;
        // Building the order overwrites o.transfer, so the map is held aside and put back before
        // code is tested. The failure path then releases it with the order.
        qx_transfer_map *pmap = o.transfer;
        const qm_mapping_closure *mc;
        if (src.type == ht_type_spot) {
            qm_screen_enum e{};
            code = qx_ht_process_screen_memory(&e, pgs, &src.params.spot.screen,
                                               src.params.spot.accurate_screens, mem);
            if (code < 0)
                break;
            o = e.order;
            mc = &src.params.spot.transfer_closure;
        } else {
            // The order alone: the map is sampled from the closure below.
            qm_threshold_halftone t = src.params.threshold;
            t.transfer = nullptr;
            t.transfer_closure = {nullptr, nullptr};
            code = process_threshold(&o, pgs, &t, mem);
            mc = &src.params.threshold.transfer_closure;
        }
        o.transfer = pmap;
        if (code < 0)
            break;
        // Entry 0 samples the closure at 0 and entry 255 at exactly 1.
        for (int i = 0; i < 256; ++i)
            pmap->values[i] = closure_frac(*mc, pmap, i / 255.0);
        if (k > 0 && o.width > 0) {
            // num_bits / width is the number of rows the bits cover. An 8 x 8 order has 8 rows of
            // 4 bytes, so 32 bytes a tile and 128 for the four tiles.
            const std::uint64_t tile_bytes = (std::uint64_t)(o.num_bits / o.width) * o.raster;
            if (tile_bytes * 4 > 0x7fffffff) {
                // The error is stored, not returned, so that the release loop below still runs.
                code = qm_error_rangecheck;
                break;
            }
            o.cache = qx_ht_alloc_cache(mem, 4, (uint)(tile_bytes * 4));
            if (!o.cache) {
                code = qm_error_VMerror;
                break;
            }
            qx_ht_init_cache(mem, o.cache, &o);
        }
    }
    if (code < 0) {
        for (uint k = 0; k < n; ++k)
            qx_ht_order_release(&comps[k].corder, mem, true);
        qm_free_object(mem, comps, "qm_ht_install");
        return code;
    }
    // The main order is component 0's alias, outside the array.
    qx_ht_order main = comps[0].corder;
    qx_device_halftone dht{};
    dht.rc.memory = mem;
    dht.order = &main;
    // main shares component 0's arrays and map, so a lone component needs no array. Only the array
    // of records is freed here, not what the order points to.
    if (n == 1) {
        qm_free_object(mem, comps, "qm_ht_install");
    } else {
        dht.components = comps;
        dht.num_comp = n;
    }
    code = qx_ht_install(pgs, pht, &dht);
    if (code < 0)
        qx_device_halftone_release(&dht, mem);
    return code;
}
