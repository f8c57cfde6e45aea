// Device halftones: installing one order per device component with its tile
// cache, releasing them, the effective transfer maps, colorant names, the
// halftone phase and the queries of the halftone operators.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/utils.h"
#include "color/transfer.h"
#include "gfx/gstate.h"
#include "halftone/dc_halftone.h"
#include "halftone/halftone_parts.h"
#include "halftone/wts.h"

namespace {

// Lays out a cache for the order, sized from the default bits size.
int make_order_cache(qx_ht_order *porder, qm_memory_t *mem)
{
    // Both sizes are divisors below, so an order without a tile, such as a zeroed one, succeeds
    // and simply keeps no cache.
    if (porder->width == 0 || porder->height == 0)
        return 0;
    // num_bits / width is the number of bitmap rows: 64 bits at width 8 give 8 rows, and with a
    // raster of 8 the tile takes 64 bytes. The floor of 1 keeps the next division valid.
    const std::uint64_t tile_bytes = std::max<std::uint64_t>(
        (std::uint64_t)(porder->num_bits / porder->width) * porder->raster, 1);
    // The added 1 guarantees one tile even when a single tile is larger than the default size.
    std::uint64_t num_tiles = 1 + qx_ht_cache_default_bits_size / tile_bytes;
    std::uint64_t bits_size = tile_bytes * num_tiles;
    // This estimates how wide a replicated tile could be if every level had one, rounded down to 4
    // bytes. For an 8 by 8 order and 4096 bytes: 4096 / 8 = 512, 512 / 65 = 7, rounded to 4 bytes,
    // which repeats the tile 4 times.
    const std::uint64_t rep_raster =
        ((bits_size / porder->height) / ((std::uint64_t)porder->width * porder->height + 1)) &
        ~(std::uint64_t)3;
    const std::uint64_t rep_count = rep_raster * 8 / porder->width;
    // Past 32 repeats the cache is larger than useful, so the tile count shrinks in proportion:
    // 257 tiles at 120 repeats become 257 * 32 / 120 + 1 = 69. The test on n keeps this step from
    // ever growing the cache.
    if (rep_count > 32) {
        const std::uint64_t n = num_tiles * 32 / rep_count + 1;
        if (n < num_tiles) {
            num_tiles = n;
            bits_size = tile_bytes * n;
        }
    }
    // The sizes are passed on as uint, so a larger product would be cut short by the casts.
    if (bits_size > UINT_MAX)
        qm_return_error(qm_error_VMerror);
    qx_ht_cache *pcache = qx_ht_alloc_cache(mem, (uint)num_tiles, (uint)bits_size);
    if (!pcache)
        qm_return_error(qm_error_VMerror);
    porder->cache = pcache;
    qx_ht_init_cache(mem, pcache, porder);
    return 0;
}

bool name_is(const char *pname, int size, const char *s)
{
    // The name is counted, not terminated, so the lengths must agree before the bytes are
    // compared. This also stops "Gray" from matching "GrayX".
    return (int)std::strlen(s) == size && std::memcmp(pname, s, (size_t)size) == 0;
}

bool cache_of_source(const qx_device_halftone *pdht, const qx_ht_cache *pcache)
{
    // Pointer identity tells a cache that arrived with pdht from one made during installation. The
    // main order and every component must be searched, since a moved order may come from either.
    if (pdht->order && pdht->order->cache == pcache)
        return true;
    if (pdht->components)
        for (uint k = 0; k < pdht->num_comp; ++k)
            if (pdht->components[k].corder.cache == pcache)
                return true;
    return false;
}

// What installation made for an order it moved and must undo: its cache and
// a screen it owns.
void release_made_here(const qx_device_halftone *pdht, qx_ht_order *o, qm_memory_t *mem)
{
    if (o->cache && !cache_of_source(pdht, o->cache))
        qx_ht_free_cache(mem, o->cache);
    // Width 0xFFFF marks a borrowed screen that another order owns. Freeing it here as well would
    // free the same screen twice.
    if (o->wts && o->width != 0xFFFF)
        qm_wts_free_screen(static_cast<wts_screen *>(o->wts));
    o->wts = nullptr;
}

}  // namespace

int qx_ht_lcm(int a, int b)
{
    // A non-positive argument does not take part: 0 and 6 give 6. This also keeps zero away from
    // the division by the gcd.
    if (a <= 0 || b <= 0)
        return std::max(a, b);
    // Dividing first and multiplying in 64 bits avoids overflow: 12 and 18 give 12 / 6 * 18 = 36.
    // 65536 and 65537 exceed an int and are held at INT_MAX.
    const std::int64_t l = (std::int64_t)(a / igcd(a, b)) * b;
    return l > INT_MAX ? INT_MAX : (int)l;
}

const qx_ht_order *qx_dev_ht_order(const qx_device_halftone *pdht, int i)
{
    if (!pdht)
        return nullptr;
    // Components take precedence over the main order. With four of them, -1 gives the first, 3 the
    // last and 4 null, even if a main order exists. Without components the main order answers for
    // any index, so callers must expect null in both cases.
    if (pdht->components && pdht->num_comp > 0) {
        if (i >= 0 && (uint)i < pdht->num_comp)
            return &pdht->components[i].corder;
        if (i < 0)
            return &pdht->components[0].corder;
        return nullptr;
    }
    return pdht->order;
}

void qx_device_halftone_release(qx_device_halftone *pdht, qm_memory_t *mem)
{
    // The main order's pointers are noted first because aliases are recognised by comparing
    // against them while the components are released. The record itself is not freed here.
    const void *main_bits = pdht->order ? pdht->order->bit_data : nullptr;
    const void *main_wse = pdht->order ? pdht->order->wse : nullptr;
    bool wse_aliased = false;
    if (pdht->components) {
        // A component whose arrays or enumerator are the main order's is
        // the main order's alias and goes with it.
        for (uint i = 0; i < pdht->num_comp; ++i) {
            qx_ht_order &o = pdht->components[i].corder;
            // Releasing this alias would free the shared enumerator once per component. It is
            // skipped and the enumerator is freed a single time with the main order below.
            if (o.wse != nullptr && o.wse == main_wse) {
                wse_aliased = true;
                continue;
            }
            // A null array aliases nothing, so such an order is still released even when the main
            // order's array is null too.
            if (o.bit_data == nullptr || o.bit_data != main_bits)
                qx_ht_order_release(&o, mem, true);
        }
        qm_free_object(mem, pdht->components, "qx_dev_ht_release(components)");
        pdht->components = nullptr;
    }
    pdht->num_comp = 0;
    if (pdht->order) {
        // The pointer is cleared before the order is released, so that the enumerator just freed
        // is not reached again.
        if (wse_aliased) {
            qm_wts_free_enum(static_cast<wts_screen_enum *>(pdht->order->wse));
            pdht->order->wse = nullptr;
        }
        qx_ht_order_release(pdht->order, mem, false);
    }
}

int qx_imager_dev_ht_install(qm_imager_state *pis, qx_device_halftone *pdht, int type,
                             const qx_device *)
{
    qm_memory_t *mem = pis->memory;
    // The cap matches the local arrays below, which are indexed by component number.
    const uint n = std::min<uint>(pdht->num_dev_comp, QX_DEVICE_COLOR_MAX_COMPONENTS);
    // Orders may change owner only within one memory. If pdht lives elsewhere its orders are
    // copied and it keeps its own; otherwise they are moved and pdht is emptied at the end. The
    // new record is built in dht, so the state is untouched until everything that can fail has
    // succeeded.
    const bool copy = pdht->rc.memory != mem;
    qx_device_halftone dht{};
    dht.id = (std::uint32_t)qm_next_ids(mem, 1);
    dht.type = type;
    dht.num_comp = dht.num_dev_comp = n;
    dht.lcm_width = dht.lcm_height = 1;
    if (n == 0)
        qm_return_error(qm_error_rangecheck);
    dht.components = reinterpret_cast<qx_ht_order_component *>(qm_alloc_byte_array(
        mem, n, sizeof(qx_ht_order_component), "qx_imager_dev_ht_install(components)"));
    if (!dht.components)
        qm_return_error(qm_error_VMerror);
    std::memset(dht.components, 0, sizeof(qx_ht_order_component) * n);
    // The zero fill would make entry 0 look filled already. With -1 the second loop can tell a
    // missing component by comparing the number with its index.
    for (uint i = 0; i < n; ++i)
        dht.components[i].comp_number = -1;
    qx_ht_order *main_order = pdht->order;
    // The main order's arrays can be given away once. After that, further components that need
    // them must take copies.
    bool used_main = false;
    bool taken[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    bool copied[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    wts_screen *main_screen = nullptr;
    // This is indexed by position in pdht, while taken and copied are indexed by device component.
    // The two differ when the source lists its components in another order.
    std::vector<bool> moved_src(pdht->components ? pdht->num_comp : 0);
    int code = 0;
    auto take = [&](qx_ht_order *dst, qx_ht_order *src, bool move) {
        if (move) {
            qx_ht_move_ht_order(dst, src);
            return 0;
        }
        return qx_ht_copy_ht_order(dst, src, mem);
    };
    // Orders of the numbered components go to their places.
    if (pdht->components) {
        for (uint k = 0; k < pdht->num_comp && code >= 0; ++k) {
            qx_ht_order_component &src = pdht->components[k];
            const int cn = src.comp_number;
            // The default entry, numbers the device lacks and repeats are passed over, so the
            // first of two entries wins. With n = 4 and numbers 0, 0, 5, the last two are ignored.
            if (cn < 0 || cn >= QX_HT_DEFAULT_COMPONENT || (uint)cn >= n || taken[cn])
                continue;
            code = take(&dht.components[cn].corder, &src.corder, !copy);
            if (code < 0)
                break;
            // The marks are set after the order has arrived, so cleanup leaves an order whose copy
            // failed alone.
            taken[cn] = true;
            copied[cn] = copy;
            moved_src[k] = !copy;
            dht.components[cn].comp_number = cn;
            dht.components[cn].cname = src.cname;
            // This component already carries the main order's arrays. Counting that as the main
            // order's move makes the fill below copy instead of handing them out twice.
            if (!copy && main_order && src.corder.bit_data == main_order->bit_data &&
                src.corder.bit_data != nullptr)
                used_main = true;
        }
    }
    // The main order fills the rest; every order gets its cache.
    for (uint i = 0; i < n && code >= 0; ++i) {
        qx_ht_order_component &e = dht.components[i];
        if (e.comp_number != (int)i) {
            if (!main_order) {
                code = qm_error_rangecheck;
                break;
            }
            // If a same-memory pdht numbers components 0 and 2 of 4 with arrays of their own,
            // component 1 receives the main order itself and component 3 a copy.
            const bool move = !copy && !used_main;
            code = take(&e.corder, main_order, move);
            if (code < 0)
                break;
            if (move)
                used_main = true;
            e.comp_number = (int)i;
            taken[i] = true;
            copied[i] = !move;
        }
        qx_ht_order &o = e.corder;
        if (o.wse) {
            // A sampled screen becomes the order's; orders of the main
            // order's enumerator share the first one made.
            auto *wse = static_cast<wts_screen_enum *>(o.wse);
            // The new order lets go of the enumerator here. The source's pointer remains and is
            // dealt with when pdht is emptied or released.
            o.wse = nullptr;
            if (main_order && main_order->wse == wse) {
                if (!main_screen) {
                    main_screen = wts_screen_from_enum(wse);
                    o.wts = main_screen;
                    // For sampled screens the width serves as an ownership mark: 0 for the order
                    // that frees the screen, 0xFFFF for one that borrows it.
                    o.width = 0;
                } else {
                    o.wts = main_screen;
                    o.width = 0xFFFF;
                }
            } else {
                o.wts = wts_screen_from_enum(wse);
                o.width = 0;
            }
            if (!o.wts) {
                code = qm_error_VMerror;
                break;
            }
        }
        // Such an order needs no tile cache, and its width is a mark rather than a tile size, so
        // it must stay out of the common multiples.
        if (o.wts)
            continue;
        // The common tile covers whole repeats of each order: widths 4 and 6 give 12.
        dht.lcm_width = qx_ht_lcm(dht.lcm_width, o.width);
        dht.lcm_height =
            qx_ht_lcm(dht.lcm_height, (int)std::min<std::uint32_t>(o.full_height, INT_MAX));
        if (!o.cache)
            code = make_order_cache(&o, mem);
    }
    if (code < 0) {
        // Copies made so far are released; moved orders still belong to
        // pdht, and only the caches made for them here are freed.
        for (uint i = 0; i < n; ++i) {
            qx_ht_order &o = dht.components[i].corder;
            // A copy owns its arrays and is released in full. A moved order loses just its new
            // cache and screen, because its arrays must remain valid for pdht.
            if (copied[i])
                qx_ht_order_release(&o, mem, true);
            else if (taken[i])
                release_made_here(pdht, &o, mem);
        }
        qm_free_object(mem, dht.components, "qx_imager_dev_ht_install(components)");
        return code;
    }
    // The record: reused when nobody else holds it.
    qx_device_halftone *pgsdht = pis->device_halftone;
    qx_device_halftone *target = nullptr;
    if (pgsdht &&
        (pgsdht->rc.ref_count == 1 || (pgsdht->rc.ref_count <= 0 && pgsdht->rc.memory == mem))) {
        // When the installed record is itself being reinstalled, releasing it would free the
        // arrays that were just moved out of it.
        if (pgsdht != pdht)
            qx_device_halftone_release(pgsdht, mem);
        target = pgsdht;
    } else {
        target = qm_alloc_struct_t<qx_device_halftone>(mem, &st_device_halftone,
                                                       "qx_imager_dev_ht_install");
        if (!target) {
            // Both loops have finished by now, so each entry is either a copy or a move and no
            // test of taken is needed.
            for (uint i = 0; i < n; ++i) {
                qx_ht_order &o = dht.components[i].corder;
                if (copied[i])
                    qx_ht_order_release(&o, mem, true);
                else
                    release_made_here(pdht, &o, mem);
            }
            qm_free_object(mem, dht.components, "qx_imager_dev_ht_install(components)");
            qm_return_error(qm_error_VMerror);
        }
        rc_init_free(target, mem, 1, rc_free_struct_only);
        if (pgsdht)
            // The other holders keep it.
            std::atomic_ref<std::int32_t>(pgsdht->rc.ref_count)
                .fetch_sub(1, std::memory_order_acq_rel);
        pis->device_halftone = target;
    }
    // What was moved no longer belongs to pdht.
    if (!copy) {
        if (pdht->components && pdht != target)
            for (uint k = 0; k < pdht->num_comp; ++k) {
                qx_ht_order_component &src = pdht->components[k];
                const int cn = src.comp_number;
                // The screen has replaced the enumerator, which is freed here. Zeroing the order
                // keeps a later release of pdht from freeing arrays the new record now holds.
                if (moved_src[k]) {
                    qm_wts_free_enum(static_cast<wts_screen_enum *>(src.corder.wse));
                    std::memset(&src.corder, 0, sizeof src.corder);
                } else if (cn == QX_HT_DEFAULT_COMPONENT && used_main) {
                    // Its enumerator, if any, is the main order's.
                    std::memset(&src.corder, 0, sizeof src.corder);
                }
            }
        if (used_main && main_order) {
            qm_wts_free_enum(static_cast<wts_screen_enum *>(main_order->wse));
            std::memset(main_order, 0, sizeof *main_order);
        }
    }
    // The assignment would overwrite the target's reference count, memory and free procedure with
    // the zeros of dht, so its header is saved around it.
    const rc_header rc = target->rc;
    *target = dht;
    target->rc = rc;
    // The maps depend on the orders' transfers, so this has to follow the assignment of the new
    // record.
    qx_imager_set_effective_xfer(pis);
    return 0;
}

int qx_ht_install(qm_state *pgs, qm_halftone *pht, qx_device_halftone *pdht)
{
    qm_memory_t *mem = pht->rc.memory ? pht->rc.memory : pgs->memory;
    // The installation takes its component count from this field, so it must be set before the
    // call.
    pdht->num_dev_comp = (std::uint32_t)std::clamp(pgs->device->color_info.num_components, 0,
                                                   QX_DEVICE_COLOR_MAX_COMPONENTS);
    qm_halftone *old = pgs->halftone;
    qm_halftone *target = old;
    bool fresh = false;
    // A halftone that owns records of its own is replaced, not overwritten,
    // so that its free procedure releases them.
    if (!(old && old->rc.memory == mem && old->rc.ref_count == 1 &&
          old->rc.free == rc_free_struct_only)) {
        // The new halftone is allocated before the device halftone is installed, so running out of
        // memory here leaves the state as it was.
        target = qm_alloc_struct_t<qm_halftone>(mem, &st_halftone, "qx_ht_install(new halftone)");
        if (!target)
            qm_return_error(qm_error_VMerror);
        rc_init_free(target, mem, 1, rc_free_struct_only);
        fresh = true;
    }
    int code = qx_imager_dev_ht_install(pgs, pdht, pht->type, pgs->device);
    if (code < 0) {
        if (fresh)
            qm_free_object(mem, target, "qx_ht_install(new halftone)");
        return code;
    }
    // This frees what installation did not take: the unused orders after a move, or all of them
    // after a copy.
    qx_device_halftone_release(pdht, pdht->rc.memory ? pdht->rc.memory : pgs->memory);
    if (fresh) {
        if (old)
            rc_decrement(old, "qx_ht_install(old halftone)");
        pgs->halftone = target;
    }
    if (target != pht) {
        // The contents come from pht, but the count and memory must describe target's own
        // allocation.
        const rc_header rc = target->rc;
        *target = *pht;
        target->rc = rc;
    }
    // Colours already worked out refer to the previous halftone, so they are unset.
    for (qm_state_color &cs : pgs->color)
        if (cs.device_color)
            color_unset(cs.device_color);
    return 0;
}

void qx_imager_set_effective_xfer(qm_imager_state *pis)
{
    const qm_transfer_set &t = pis->set_transfer;
    // Later steps override earlier ones: gray for every component, then the colour maps at their
    // numbers, then an order's own transfer. A component with both a red map and an order transfer
    // ends with the latter.
    for (qx_transfer_map *&e : pis->effective_transfer)
        e = t.gray;
    auto place = [&](int comp, qx_transfer_map *pmap) {
        // A missing map or a component number outside the array leaves the gray map in place.
        if (pmap != nullptr && comp >= 0 && comp < QX_DEVICE_COLOR_MAX_COMPONENTS)
            pis->effective_transfer[comp] = pmap;
    };
    place(t.red_component_num, t.red);
    place(t.green_component_num, t.green);
    place(t.blue_component_num, t.blue);
    const qx_device_halftone *pdht = pis->device_halftone;
    if (pdht && pdht->components)
        for (uint i = 0; i < pdht->num_comp && i < QX_DEVICE_COLOR_MAX_COMPONENTS; ++i)
            if (pdht->components[i].corder.transfer)
                pis->effective_transfer[i] = pdht->components[i].corder.transfer;
}

void qx_set_effective_transfer(qm_state *pgs) { qx_imager_set_effective_xfer(pgs); }

int qm_color_name_component_number(qx_device *dev, const char *pname, int name_size,
                                   int halftone_type)
{
    // The device is asked first, so a colorant it really calls "Default" or "Red" wins over the
    // special meanings below.
    int num = dev->procs.get_color_comp_index(dev, pname, name_size, 0);
    if (num < 0) {
        if (name_is(pname, name_size, "Default"))
            return QX_HT_DEFAULT_COMPONENT;
        if (halftone_type == 2 || halftone_type == 7) {
            static const struct {
                const char *from, *to;
            } aliases[] = {
                {"Red", "Cyan"}, {"Green", "Magenta"}, {"Blue", "Yellow"}, {"Gray", "Black"}};
            for (const auto &a : aliases)
                if (name_is(pname, name_size, a.from)) {
                    // A subtractive device without "Red" gets its cyan component instead. If that
                    // is missing too, num stays negative.
                    num = dev->procs.get_color_comp_index(dev, a.to, (int)std::strlen(a.to), 0);
                    break;
                }
        }
    }
    // The name "Default" has already returned, so this value can come only from the device and
    // must not be mistaken for the default entry.
    if (num == QX_HT_DEFAULT_COMPONENT)
        num = -1;
    return num;
}

int qm_cname_to_colorant_number(qm_state *pgs, const char *pname, int name_size, int halftone_type)
{
    return qm_color_name_component_number(pgs->device, pname, name_size, halftone_type);
}

int qx_imager_setscreenphase(qm_imager_state *pis, int x, int y, int select)
{
    if (select < -1 || select > 1)
        qm_return_error(qm_error_rangecheck);
    // A select of -1 sets both phases, while 0 or 1 sets that one alone.
    for (int s = 0; s < 2; ++s)
        if (select == -1 || select == s)
            pis->screen_phase[s] = {x, y};
    return 0;
}

int qm_setscreenphase(qm_state *pgs, int x, int y, int select)
{
    int code = qx_imager_setscreenphase(pgs, x, y, select);
    // The first colour depends on phase 0, which a select of 1 does not change. Both 0 and -1 do,
    // so they unset it.
    if (code >= 0 && select != 1 && pgs->color[0].device_color)
        color_unset(pgs->color[0].device_color);
    return code;
}

int qm_currentscreenphase_pis(const qm_imager_state *pis, qm_int_point *pphase, int select)
{
    // One point is returned, so -1 for both phases is refused here although the setter accepts it.
    if (select != 0 && select != 1)
        qm_return_error(qm_error_rangecheck);
    *pphase = pis->screen_phase[select];
    return 0;
}

int qm_currentscreenphase(const qm_state *pgs, qm_int_point *pphase, int select)
{
    return qm_currentscreenphase_pis(pgs, pphase, select);
}

int qm_currentscreenlevels(const qm_state *pgs)
{
    int gi = 0;
    // Without a gray component the order of component 0 is asked, and without any order the result
    // is 0.
    if (pgs->device && pgs->device->color_info.gray_index != QX_CINFO_NO_GRAY_INDEX)
        gi = pgs->device->color_info.gray_index;
    const qx_ht_order *porder = qx_dev_ht_order(pgs->device_halftone, gi);
    return porder ? (int)porder->num_levels : 0;
}

void qm_currenthalftone(const qm_state *pgs, qm_halftone *pht)
{
    // With no halftone set, the caller's structure is left unchanged.
    if (pgs->halftone)
        *pht = *pgs->halftone;
}
