// Halftone set-up: a client halftone becomes a device halftone with one
// order per component (well-tempered screens when asked for and possible),
// each with its transfer, and is installed; the current screens.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/utils.h"
#include "color/transfer.h"
#include "gfx/gstate.h"
#include "halftone/halftone_parts.h"
#include "halftone/ht_screen.h"
#include "halftone/wts.h"

namespace {

qx_ht_order_component *alloc_components(qm_memory_t *mem, uint n, client_name_t cname)
{
    auto *p = reinterpret_cast<qx_ht_order_component *>(
        qm_alloc_byte_array(mem, n, sizeof(qx_ht_order_component), cname));
    // Zeroing matters for clean-up: free_components walks the whole array, including entries that
    // set-up never reached.
    if (p)
        std::memset(p, 0, sizeof(qx_ht_order_component) * n);
    return p;
}

// Releases all n orders, filled or not, and then the array, so a failing caller need not know how
// far it got.
void free_components(qx_ht_order_component *comps, uint n, qm_memory_t *mem, client_name_t cname)
{
    for (uint i = 0; i < n; ++i)
        qx_ht_order_release(&comps[i].corder, mem, true);
    qm_free_object(mem, comps, cname);
}

// Whether the device has few enough levels for well-tempered screens.
bool device_has_few_levels(const qx_device *dev)
{
    const qx_device_color_info &ci = dev->color_info;
    const int n = ci.num_components, depth = ci.depth;
    // At most one bit per component, such as depth 4 with 4 components, is enough by itself. Below
    // two bits per component, such as depth 4 with 3 components, the level counts decide, unless
    // the device has no gray component. Depth 8 with 4 components fails both tests.
    if (depth <= n)
        return true;
    return depth < 2 * n && (ci.gray_index == QX_CINFO_NO_GRAY_INDEX ||
                             (ci.max_gray <= 1 && (n == 1 || ci.max_color <= 1)));
}

// The entries of a multiple halftone's components: the Default at 0, the
// others from 1 in order; rangecheck for two Defaults or none.
int component_slots(const qm_multiple_halftone &m, uint *slot)
{
    if (m.num_comp == 0 || !m.components)
        qm_return_error(qm_error_rangecheck);
    bool have_default = false;
    uint next = 1;
    for (uint k = 0; k < m.num_comp; ++k) {
        if (m.components[k].comp_number == QX_HT_DEFAULT_COMPONENT) {
            if (have_default)
                qm_return_error(qm_error_rangecheck);
            have_default = true;
            slot[k] = 0;
        } else {
            if (next >= m.num_comp)
                qm_return_error(qm_error_rangecheck);  // no room left for a Default
            slot[k] = next++;
        }
    }
    if (!have_default)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// Samples a WTS enumerator with a native spot function.
int sample_wts(wts_screen_enum *wse, float (*spot)(double, double))
{
    // The enumerator drives the loop: it gives a point, takes the spot value for it, and answers 1
    // when there are no more points. Each point must be answered by one call of next before the
    // following one is asked for.
    for (;;) {
        qm_point pt;
        int code = qm_wts_screen_enum_currentpoint(wse, &pt);
        if (code == 1)
            return 0;
        if (code < 0)
            qm_return_error(qm_error_rangecheck);
        code = qm_wts_screen_enum_next(wse, spot(pt.x, pt.y));
        if (code < 0)
            return code;
    }
}

// Well-tempered orders for every component; a failure leaves pdht as it was.
int try_wts(qm_state *pgs, qm_halftone *pht, qx_device_halftone *pdht)
{
    qm_memory_t *mem = pgs->memory;
    qx_device *dev = pgs->device;
    const qm_multiple_halftone &m = pht->params.multiple;
    const uint n = m.num_comp;
    if (n == 0 || n > 4096)
        qm_return_error(qm_error_rangecheck);
    std::vector<uint> slot(n);
    int code = component_slots(m, slot.data());
    if (code < 0)
        return code;
    qx_ht_order_component *comps = alloc_components(mem, n, "qm_sethalftone_try_wts");
    if (!comps)
        qm_return_error(qm_error_VMerror);
    qm_matrix imat;
    // Cells are chosen for the device's initial matrix, not for the current transformation in pgs.
    dev->procs.get_initial_matrix(dev, &imat);
    for (uint k = 0; k < n && code >= 0; ++k) {
        qm_halftone_component &src = m.components[k];
        qm_spot_halftone &spot = src.params.spot;
        // Results go to the slot and not to index k, so that the Default lands at entry 0 wherever
        // the client listed it.
        qx_ht_order_component &e = comps[slot[k]];
        e.comp_number = src.comp_number;
        e.cname = src.cname;
        e.corder.procs = &wts_order_procs;
        wts_cell_params *wcp = wts_pick_cell_size(&spot.screen, &imat);
        auto *wse = qm_wts_screen_enum_new(wcp);
        if (!wse) {
            code = qm_error_rangecheck;
            break;
        }
        e.corder.wse = wse;
        // Without a spot function the component still succeeds, and its enumerator stays unsampled
        // in the order.
        if (spot.screen.spot_function)
            code = sample_wts(wse, spot.screen.spot_function);
        if (code >= 0)
            code = process_transfer(&e.corder, pgs, spot.transfer, &spot.transfer_closure, mem);
    }
    // pdht has not been touched yet, which lets qm_sethalftone_prepare ignore the error and build
    // ordinary screens from the same input.
    if (code < 0) {
        free_components(comps, n, mem, "qm_sethalftone_try_wts");
        return code;
    }
    // The main order is the Default entry's alias.
    *pdht->order = comps[0].corder;
    pdht->components = comps;
    // The array is kept even for a single component, whereas prepare_multiple drops it in that
    // case.
    pdht->num_comp = n;
    return 0;
}

// Tests the cheap global conditions first, then the device, then the components. Several
// components need a separable and linear device; a single one does not. One component that is not
// a spot screen, or does not ask for accurate screens, rules the method out for the whole
// halftone.
bool wts_wanted(qm_state *pgs, const qm_halftone *pht)
{
    const qx_device *dev = pgs->device;
    if (!qm_currentusewts(pgs->memory) || pht->type != ht_type_multiple || !dev)
        return false;
    const qm_multiple_halftone &m = pht->params.multiple;
    if (!(dev->color_info.separable_and_linear == QX_CINFO_SEP_LIN || m.num_comp < 2))
        return false;
    if (!device_has_few_levels(dev))
        return false;
    // An empty halftone passes this loop, but try_wts refuses it, and so does prepare_multiple
    // after that.
    for (uint k = 0; k < m.num_comp; ++k)
        if (!m.components || m.components[k].type != ht_type_spot ||
            !m.components[k].params.spot.accurate_screens)
            return false;
    return true;
}

// Dispatches one entry of a multiple halftone to the function for its kind. Kinds that themselves
// hold several screens fall to the default case, so halftones do not nest.
int process_component(qx_ht_order *porder, qm_state *pgs, qm_halftone_component *pc,
                      qm_memory_t *mem)
{
    switch (pc->type) {
    case ht_type_spot:
        return process_spot(porder, pgs, &pc->params.spot, mem);
    case ht_type_threshold:
        return process_threshold(porder, pgs, &pc->params.threshold, mem);
    case ht_type_threshold2:
        return process_threshold2(porder, pgs, &pc->params.threshold2, mem);
    case ht_type_client_order:
        return process_client_order(porder, pgs, &pc->params.client_order, mem);
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

int prepare_colorscreen(qm_state *pgs, qm_halftone *pht, qx_device_halftone *pdht)
{
    qm_memory_t *mem = pgs->memory;
    // There are always four entries, whatever the device's number of components.
    qx_ht_order_component *comps = alloc_components(mem, 4, "qm_sethalftone");
    if (!comps)
        qm_return_error(qm_error_VMerror);
    qm_colorscreen_halftone &cs = pht->params.colorscreen;
    struct {
        qm_screen_halftone *screen;
        const char *name;
    } const entries[4] = {
        {&cs.gray, "Gray"}, {&cs.red, "Red"}, {&cs.green, "Green"}, {&cs.blue, "Blue"}};
    // A colour screen has no accuracy flag that is used here, so the user setting is read once and
    // applied to all four screens. Spot halftones bring their own flag instead.
    const bool accurate = qm_currentaccuratescreens(mem);
    int code = 0;
    for (int i = 0; i < 4 && code >= 0; ++i) {
        qm_screen_enum e{};
        code = qx_ht_process_screen_memory(&e, pgs, entries[i].screen, accurate, mem);
        if (code < 0)
            break;
        // The finished order passes from the enumerator to the array at once, so that a failure in
        // a later screen releases it through free_components.
        comps[i].corder = e.order;
        // The position in the array is fixed, but the component number is whatever the device
        // answers for that colour name.
        comps[i].comp_number = qm_color_name_component_number(
            pgs->device, entries[i].name, (int)std::strlen(entries[i].name), ht_type_colorscreen);
        comps[i].cname = 0;
    }
    // Gray is entry 0, and the main order is made from it with qx_ht_copy_ht_order, not by the
    // plain assignment that prepare_multiple uses.
    if (code >= 0)
        code = qx_ht_copy_ht_order(pdht->order, &comps[0].corder, mem);
    if (code < 0) {
        free_components(comps, 4, mem, "qm_sethalftone");
        return code;
    }
    pdht->components = comps;
    pdht->num_comp = 4;
    return 0;
}

int prepare_multiple(qm_state *pgs, qm_halftone *pht, qx_device_halftone *pdht)
{
    qm_memory_t *mem = pgs->memory;
    const qm_multiple_halftone &m = pht->params.multiple;
    const uint n = m.num_comp;
    if (n == 0 || !m.components)
        qm_return_error(qm_error_rangecheck);
    // The slots are worked out before anything is allocated, so a missing or repeated Default
    // needs no clean-up.
    std::vector<uint> slot(n);
    int code = component_slots(m, slot.data());
    if (code < 0)
        return code;
    qx_ht_order_component *comps = alloc_components(mem, n, "qm_sethalftone");
    if (!comps)
        qm_return_error(qm_error_VMerror);
    // The loop stops at the first error; entries not yet reached are still zero when they are
    // released.
    for (uint k = 0; k < n && code >= 0; ++k) {
        qx_ht_order_component &e = comps[slot[k]];
        e.comp_number = m.components[k].comp_number;
        e.cname = m.components[k].cname;
        code = process_component(&e.corder, pgs, &m.components[k], mem);
    }
    if (code < 0) {
        free_components(comps, n, mem, "qm_sethalftone");
        return code;
    }
    // The main order is the Default entry's alias; alone it is the order.
    *pdht->order = comps[0].corder;
    if (n == 1) {
        // Only the array is freed, not the order in it: the main order has just taken over the
        // same pointers, and releasing them here would leave it dangling.
        qm_free_object(mem, comps, "qm_sethalftone");
        pdht->components = nullptr;
        pdht->num_comp = 0;
    } else {
        pdht->components = comps;
        pdht->num_comp = n;
    }
    return 0;
}

}  // namespace

int process_transfer(qx_ht_order *porder, qm_state *pgs, qm_transfer_proc proc,
                     const qm_mapping_closure *pmc, qm_memory_t *mem)
{
    // With neither a procedure nor a closure procedure there is no map at all, and
    // porder->transfer keeps its value. That is why the order must be initialised before this
    // call.
    if (!proc && !(pmc && pmc->proc))
        return 0;
    auto *pmap = qm_alloc_struct_t<qx_transfer_map>(mem, &st_transfer_map, "process_transfer");
    if (!pmap)
        qm_return_error(qm_error_VMerror);
    rc_init_free(pmap, mem, 1, rc_free_struct_only);
    pmap->proc = proc;
    pmap->closure.proc = pmc ? pmc->proc : nullptr;
    pmap->closure.data = pmc ? pmc->data : nullptr;
    pmap->id = qm_next_ids(mem, 1);
    std::memset(pmap->values, 0, sizeof pmap->values);
    // The map belongs to the order from here, so it goes when the caller releases the order.
    porder->transfer = pmap;
    // qm_mapped_transfer stands for a map whose stored values are themselves the function, as
    // read_order also uses it, so there is nothing to sample and the values stay zero here. Other
    // procedures, or the closure when proc is null, are evaluated into the map.
    if (proc != qm_mapped_transfer)
        load_transfer_map(pgs, pmap, 0.0f);
    return 0;
}

int process_spot(qx_ht_order *porder, qm_state *pgs, qm_spot_halftone *phsp, qm_memory_t *mem)
{
    qm_screen_enum e{};
    int code = qx_ht_process_screen_memory(&e, pgs, &phsp->screen, phsp->accurate_screens, mem);
    if (code < 0)
        return code;
    *porder = e.order;
    return process_transfer(porder, pgs, phsp->transfer, &phsp->transfer_closure, mem);
}

int process_threshold(qx_ht_order *porder, qm_state *pgs, const qm_threshold_halftone *phtp,
                      qm_memory_t *mem)
{
    const int w = phtp->width, h = phtp->height;
    // The data must hold one byte per cell: 16 by 16 needs at least 256. Extra bytes are ignored.
    if (w <= 0 || h <= 0 || w > 0x7fff || h > 0x7fff || !phtp->thresholds.data ||
        (std::uint64_t)phtp->thresholds.size < (std::uint64_t)w * h)
        qm_return_error(qm_error_rangecheck);
    *porder = {};
    qx_ht_set_rect_params(&porder->params, w, h);
    // One byte per threshold gives 256 levels.
    int code = qx_ht_alloc_threshold_order(porder, (uint)w, (uint)h, 256, mem);
    if (code < 0)
        return code;
    code = qx_ht_construct_threshold_order(porder, phtp->thresholds.data);
    if (code >= 0)
        code = process_transfer(porder, pgs, phtp->transfer, &phtp->transfer_closure, mem);
    // Reached only after the allocation succeeded. A failed construction or transfer releases the
    // order here, so the caller gets either a complete order or nothing to free.
    if (code < 0)
        qx_ht_order_release(porder, mem, false);
    return code;
}

int process_threshold2(qx_ht_order *porder, qm_state *pgs, const qm_threshold2_halftone *phtp,
                       qm_memory_t *mem)
{
    // The cell is made of two rectangles, width by height and width2 by height2, whose samples
    // follow one another in the data. The sides are widened to 64 bits so that their products are
    // formed before the range test without wrapping. The second rectangle may be absent, but it
    // may not have a height without a width.
    const std::int64_t w = phtp->width, h = phtp->height, w2 = phtp->width2, h2 = phtp->height2;
    const int bps = phtp->bytes_per_sample;
    if (w <= 0 || h <= 0 || w2 < 0 || h2 < 0 || (h2 > 0 && w2 == 0) || (bps != 1 && bps != 2) ||
        !phtp->thresholds.data)
        qm_return_error(qm_error_rangecheck);
    const std::int64_t size = w * h + w2 * h2;
    if (size > 0xffffff || (std::int64_t)phtp->thresholds.size < size * bps)
        qm_return_error(qm_error_rangecheck);
    // The two rectangles are rearranged into one strip of the same area, as high as the greatest
    // common divisor of their heights. For 4 by 4 and 2 by 2, size is 16 + 4 = 20, d is 2 and sod
    // is 10. Without a second rectangle the strip is just w by h.
    const std::int64_t d = h2 != 0 ? igcd((int)h, (int)h2) : h;
    const std::int64_t sod = size / d;
    if (d <= 0 || d > 0x7fff || sod > 0x7fff)
        qm_return_error(qm_error_rangecheck);
    const byte *data = phtp->thresholds.data;
    // Two-byte samples have the high byte first: bytes 1 and 2 read as 258.
    auto sample = [&](std::int64_t i) -> uint {
        return bps == 1 ? data[i] : (uint)data[2 * i] << 8 | data[2 * i + 1];
    };
    uint or_all = 0, max = 0;
    for (std::int64_t i = 0; i < size; ++i) {
        or_all |= sample(i);
        max = std::max(max, sample(i));
    }
    // If all samples are zero, the loop below would never find a set low bit and would not end; 1
    // stands in for both values.
    if (or_all == 0)
        or_all = max = 1;
    int shift = 0;
    // Drops the low bits that are zero in every sample, then more if needed until the largest is
    // at most 16384, which bounds the number of levels. Samples 64, 128 and 192 give or_all 192,
    // shift 6 and max 3, so 4 levels. An odd or_all with max 65535 loses two bits and ends at
    // 16383.
    while (!(or_all & 1) || max > 16384) {
        or_all >>= 1;
        max >>= 1;
        ++shift;
    }
    *porder = {};
    // The casts to 16 bits cannot lose anything, since d and sod were limited to 0x7fff above.
    porder->params.M = (std::int16_t)sod;
    porder->params.N = (std::int16_t)d;
    porder->params.R = 1;
    porder->params.M1 = (std::int16_t)d;
    porder->params.N1 = (std::int16_t)sod;
    porder->params.R1 = 1;
    // The shift between strips.
    std::int64_t s = 0, y = 0;
    // Follows the rows as the fill loop below does: from the first rectangle h2 rows down and w
    // across, from the second h rows up and w2 across. It stops once y is no more than d, with s
    // the distance covered. For 4 by 4 and 2 by 2 the first step gives s = 4 and y = 2, which is
    // d. The guard bounds the walk.
    for (std::int64_t guard = 0;; ++guard) {
        if (guard > h + h2 + 2)
            qm_return_error(qm_error_rangecheck);
        if (y < h) {
            s += w;
            y += h2;
            if (y <= d)
                break;
        } else {
            s += w2;
            y -= h;
            if (!(y > d))
                break;
        }
    }
    // y is zero when there is no second rectangle; the strips then line up without a shift.
    // Otherwise the distance is reduced to the strip's width, so 4 with sod 10 stays 4.
    const uint strip_shift = y != 0 ? (uint)(s % (sod ? sod : 1)) : 0;
    // There is one bit element per cell, size in all, and a level for each value from 0 to max.
    int code = qx_ht_alloc_ht_order(porder, (uint)sod, (uint)d, max + 1, (uint)size, strip_shift,
                                    ht_order_procs_default, mem);
    if (code < 0)
        return code;
    auto *bits = static_cast<qx_ht_bit *>(porder->bit_data);
    std::int64_t next = 0;
    // Each output row joins whole rows of the two rectangles until it is sod wide. In the 4 by 4
    // and 2 by 2 case, output row 0 is rows 0 and 2 of the first and row 0 of the second: 4 + 4 +
    // 2 = 10 samples.
    for (std::int64_t r0 = 0; r0 < d && code >= 0; ++r0) {
        std::int64_t r = r0, x = 0;
        while (x < sod) {
            std::int64_t from, count;
            if (r < h) {
                from = r * w;
                count = w;
                r += h2;
            } else {
                r -= h;
                if (r < 0 || r >= h2) {
                    code = qm_error_rangecheck;
                    break;
                }
                from = w * h + r * w2;
                count = w2;
            }
            // Checked before the copy, because bits has exactly size elements and a row that does
            // not fit would run past its end.
            if (next + count > size) {
                code = qm_error_rangecheck;
                break;
            }
            for (std::int64_t k = 0; k < count; ++k) {
                const uint key = sample(from + k) >> shift;
                // The mask field carries the scaled threshold for now;
                // qx_ht_complete_threshold_order works from it afterwards. A threshold of zero is
                // raised to 1, so the smallest key is 1.
                bits[next++].mask = key == 0 ? 1 : key;
            }
            x += count;
        }
    }
    // Every element must have been given a threshold before the order is completed; a short fill
    // is an error.
    if (code >= 0 && next != size)
        code = qm_error_rangecheck;
    if (code >= 0)
        code = qx_ht_complete_threshold_order(porder);
    // This halftone kind has no plain transfer procedure, so only the closure can supply one.
    if (code >= 0)
        code = process_transfer(porder, pgs, nullptr, &phtp->transfer_closure, mem);
    if (code < 0)
        qx_ht_order_release(porder, mem, false);
    return code;
}

int process_client_order(qx_ht_order *porder, qm_state *pgs, const qm_client_order_halftone *phcop,
                         qm_memory_t *mem)
{
    if (!phcop->procs || !phcop->procs->create_order)
        qm_return_error(qm_error_rangecheck);
    *porder = {};
    // The client's procedure builds the order itself, starting from a cleared one; only the
    // transfer is added here. If that addition fails, the client's finished order is released.
    int code = phcop->procs->create_order(porder, pgs, phcop, mem);
    if (code < 0)
        return code;
    code = process_transfer(porder, pgs, nullptr, &phcop->transfer_closure, mem);
    if (code < 0)
        qx_ht_order_release(porder, mem, false);
    return code;
}

int qm_sethalftone_prepare(qm_state *pgs, qm_halftone *pht, qx_device_halftone *pdht)
{
    qm_memory_t *mem = pgs->memory;
    // The caller must supply the storage for the main order; this function fills it but does not
    // allocate it.
    if (!pdht->order || !pgs->device)
        qm_return_error(qm_error_undefined);
    pdht->components = nullptr;
    pdht->num_comp = 0;
    // An error from try_wts is dropped on purpose of the fallback: the ordinary path below then
    // handles the same halftone and reports its own errors.
    if (wts_wanted(pgs, pht) && try_wts(pgs, pht, pdht) >= 0)
        return 0;
    *pdht->order = {};
    switch (pht->type) {
    case ht_type_colorscreen:
        // Colour screens and multiple halftones can fill components as well as the main order. The
        // single kinds below fill only the main order and leave components null.
        return prepare_colorscreen(pgs, pht, pdht);
    case ht_type_spot:
        return process_spot(pdht->order, pgs, &pht->params.spot, mem);
    case ht_type_threshold:
        return process_threshold(pdht->order, pgs, &pht->params.threshold, mem);
    case ht_type_threshold2:
        return process_threshold2(pdht->order, pgs, &pht->params.threshold2, mem);
    case ht_type_client_order:
        return process_client_order(pdht->order, pgs, &pht->params.client_order, mem);
    case ht_type_multiple:
    case ht_type_multiple_colorscreen:
        return prepare_multiple(pgs, pht, pdht);
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

int qm_sethalftone_allocated(qm_state *pgs, qm_halftone *pht)
{
    // The main order and the device halftone live on this stack frame, so the installer must not
    // keep pointers to either of them.
    qx_ht_order main{};
    qx_device_halftone dht{};
    dht.order = &main;
    int code = qm_sethalftone_prepare(pgs, pht, &dht);
    if (code < 0)
        return code;
    dht.rc.memory = pht->rc.memory;
    code = qx_ht_install(pgs, pht, &dht);
    // After a failed install the prepared orders still belong to this function. After a good one
    // they are not released here.
    if (code < 0)
        qx_device_halftone_release(&dht, pgs->memory);
    return code;
}

int qm_sethalftone(qm_state *pgs, const qm_halftone *pht)
{
    // Works on a local copy so that the caller's halftone is not changed when its memory is set.
    // The copy is shallow: component arrays and threshold data are still the caller's.
    qm_halftone ht = *pht;
    ht.rc.memory = pgs->memory;
    return qm_sethalftone_allocated(pgs, &ht);
}

int qm_setcolorscreen(qm_state *pgs, const qm_colorscreen_halftone *pht)
{
    // The rest of the halftone starts as zeros; qm_sethalftone then fills in the memory.
    qm_halftone ht{};
    ht.type = ht_type_colorscreen;
    ht.params.colorscreen = *pht;
    return qm_sethalftone(pgs, &ht);
}

int qm_currentscreen(const qm_state *pgs, qm_screen_halftone *phsp)
{
    // For a colour screen the gray screen stands for all four. With no halftone, or one of another
    // type, the result is undefined and *phsp is left alone.
    const qm_halftone *pht = pgs->halftone;
    if (pht && pht->type == ht_type_screen) {
        *phsp = pht->params.screen;
        return 0;
    }
    if (pht && pht->type == ht_type_colorscreen) {
        *phsp = pht->params.colorscreen.gray;
        return 0;
    }
    qm_return_error(qm_error_undefined);
}

int qm_currentcolorscreen(const qm_state *pgs, qm_colorscreen_halftone *pht)
{
    if (pgs->halftone && pgs->halftone->type == ht_type_colorscreen) {
        *pht = pgs->halftone->params.colorscreen;
        return 0;
    }
    // A plain screen is reported as four equal ones. An error from qm_currentscreen is passed on
    // before *pht is written.
    qm_screen_halftone s;
    int code = qm_currentscreen(pgs, &s);
    if (code < 0)
        return code;
    pht->red = pht->green = pht->blue = pht->gray = s;
    return 0;
}
