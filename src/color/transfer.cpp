// Transfer, black generation and undercolour removal: sampling client
// procedures into tables, the graphics-state setters and getters, the
// polarity rules and the transfer of 16-bit colour values.
#include "color/transfer.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_map.h"
#include "color/color_space.h"

namespace {

// The added 1/65520 is half a step of 1/32760, so the truncating cast rounds a nonnegative value
// to the nearest frac: 0.5 becomes 16380.5 and then 16380.
frac float_to_frac(float v) { return (frac)((v + 1.0 / 65520) * frac_1); }

// Returns a zeroed map with a count of 1, or null. The memset has to come before rc_init_free,
// which fills in the count inside the same structure.
qx_transfer_map *new_map(qm_memory_t *mem, client_name_t cname)
{
    qx_transfer_map *pmap = qm_alloc_struct_t<qx_transfer_map>(mem, &st_transfer_map, cname);
    if (pmap) {
        std::memset(static_cast<void *>(pmap), 0, sizeof *pmap);
        rc_init_free(pmap, mem, 1, rc_free_struct_only);
    }
    return pmap;
}

// Makes *ppmap a map this state owns alone, dropping the state's reference
// to a shared one. False on allocation failure, nothing changed.
bool unshare_map(qx_transfer_map **ppmap, qm_memory_t *mem, client_name_t cname,
                 qx_transfer_map **pold = nullptr)
{
    qx_transfer_map *old = *ppmap;
    if (pold)
        *pold = nullptr;
    // A map can be changed in place only if no other holder sees it and it came from this state's
    // allocator; otherwise a new one is made, as it is when there was no map.
    if (old != nullptr && old->rc.ref_count <= 1 && old->rc.memory == mem)
        return true;
    // The new map does not take over the old one's procedure or samples. Its table is all zero
    // until load_transfer_map runs, so a caller passing remap as false has to load it later.
    qx_transfer_map *fresh = new_map(mem, cname);
    if (!fresh)
        return false;
    if (pold)
        *pold = old;  // the caller drops it once the whole change holds
    else
        rc_decrement(old, cname);
    *ppmap = fresh;
    return true;
}

bool cmyk_like(qx_device *dev)
{
    // An opmode of -1 means the question is still open; the check is given the device to settle
    // it, which is why the field is read again below.
    if (dev->color_info.opmode == -1)
        check_cmyk_color_model_comps(dev);
    return dev->color_info.opmode == 1;
}

int set_bg_ucr(qm_state *pgs, qx_transfer_map **ppmap, qm_transfer_proc proc, bool remap,
               float min_value, client_name_t cname)
{
    // On failure the state keeps its former map, since nothing has been changed yet.
    if (!unshare_map(ppmap, pgs->memory, cname))
        qm_return_error(qm_error_VMerror);
    qx_transfer_map *pmap = *ppmap;
    pmap->proc = proc;
    pmap->id = qm_next_ids(pgs->memory, 1);
    if (remap) {
        // The table is sampled from the procedure just stored, so proc must be set first. The
        // device colour is then unset because it was worked out with the earlier samples.
        load_transfer_map(pgs, pmap, min_value);
        qx_unset_dev_color(pgs);
    }
    return 0;
}

}  // namespace

const qm_memory_struct_type_t st_transfer_map =
    qm_st_simple(sizeof(qx_transfer_map), "qx_transfer_map");

float qm_mapped_transfer(double value, const qx_transfer_map *pmap)
{
    // Picks the nearest entry without interpolating: 0.25 gives index 64, while 1.0 gives 256 and
    // is brought back to 255.
    int i = (int)(256 * value + 0.5);
    // 255.5/256 and above would read one past the table.
    i = std::clamp(i, 0, 255);
    return (float)pmap->values[i] / frac_1;
}

float transfer_use_proc(double value, const qx_transfer_map *pmap, const void *)
{
    return pmap->proc(value, pmap);
}

void load_transfer_map(const qm_imager_state *, qx_transfer_map *pmap, float min_value)
{
    const frac fmin = float_to_frac(min_value);
    // Entry i is sampled at i/255, so the first and last entries hold the procedure's results at
    // exactly 0 and 1. Entry 51 is taken at 0.2, and a result of 0.2 is stored as 6552. The
    // closure is called only when the map has no plain procedure.
    for (int i = 0; i < 256; ++i) {
        const double x = (float)i / 255;
        const float r = pmap->proc != nullptr ? transfer_use_proc(x, pmap, nullptr)
                                              : pmap->closure.proc(x, pmap, pmap->closure.data);
        pmap->values[i] = r < min_value ? fmin : r >= 1.0f ? frac_1 : float_to_frac(r);
    }
}

void qx_set_identity_transfer(qx_transfer_map *pmap)
{
    // Storing this procedure is what lets qx_transfer_is_identity recognise the map and skip the
    // table.
    pmap->proc = qm_identity_transfer;
    // Integer form of i * 32760 / 255 that meets both ends exactly: 0 gives 0, 255 gives 32640 +
    // 127 - 7 = 32760, and 128 gives 16384 + 64 - 4 = 16444.
    for (int i = 0; i < 256; ++i)
        pmap->values[i] = (frac)(i * 128 + (i >> 1) - (i >> 5));
}

qx_transfer_map *qx_transfer_map_new_identity(qm_memory_t *mem, client_name_t cname)
{
    qx_transfer_map *pmap = new_map(mem, cname);
    if (!pmap)
        return nullptr;
    qx_set_identity_transfer(pmap);
    pmap->id = qm_next_ids(mem, 1);
    return pmap;
}

// ---- Setters and getters -------------------------------------------------------

int qm_setblackgeneration_remap(qm_state *pgs, qm_transfer_proc proc, bool remap)
{
    return set_bg_ucr(pgs, &pgs->black_generation, proc, remap, 0.0f, "qm_setblackgeneration");
}
int qm_setblackgeneration(qm_state *pgs, qm_transfer_proc proc)
{
    return qm_setblackgeneration_remap(pgs, proc, true);
}
qm_transfer_proc qm_currentblackgeneration(const qm_state *pgs)
{
    return pgs->black_generation ? pgs->black_generation->proc : nullptr;
}
int qm_setundercolorremoval_remap(qm_state *pgs, qm_transfer_proc proc, bool remap)
{
    // The lower limit is -1 rather than the 0 of black generation, because an undercolour removal
    // procedure may return negative values, which add colorant instead of removing it.
    return set_bg_ucr(pgs, &pgs->undercolor_removal, proc, remap, -1.0f, "qm_setundercolorremoval");
}
int qm_setundercolorremoval(qm_state *pgs, qm_transfer_proc proc)
{
    return qm_setundercolorremoval_remap(pgs, proc, true);
}
qm_transfer_proc qm_currentundercolorremoval(const qm_state *pgs)
{
    return pgs->undercolor_removal ? pgs->undercolor_removal->proc : nullptr;
}

int qm_settransfer_remap(qm_state *pgs, qm_transfer_proc proc, bool remap)
{
    qm_transfer_set &t = pgs->set_transfer;
    // The colour maps stay referenced until the gray map is sure.
    qx_transfer_map *red = t.red, *green = t.green, *blue = t.blue;
    qx_transfer_map *old_gray = nullptr;
    // old_gray receives the replaced map, or null when the gray map was kept in place, so the
    // state's reference is given up only for a map it no longer holds.
    if (!unshare_map(&t.gray, pgs->memory, "qm_settransfer", &old_gray))
        qm_return_error(qm_error_VMerror);
    rc_decrement(old_gray, "qm_settransfer");
    rc_decrement(red, "qm_settransfer");
    rc_decrement(green, "qm_settransfer");
    rc_decrement(blue, "qm_settransfer");
    // With no colour maps left, qm_currentcolortransfer reports the gray procedure for red, green
    // and blue too.
    t.red = t.green = t.blue = nullptr;
    t.red_component_num = t.green_component_num = t.blue_component_num = -1;
    qx_transfer_map *gray = t.gray;
    gray->proc = proc;
    gray->id = qm_next_ids(pgs->memory, 1);
    if (remap)
        load_transfer_map(pgs, gray, 0.0f);
    // Has to follow the changes to the maps and component numbers, since the effective transfer is
    // derived from them.
    qx_set_effective_transfer(pgs);
    if (remap)
        qx_unset_dev_color(pgs);
    return 0;
}
int qm_settransfer(qm_state *pgs, qm_transfer_proc proc)
{
    return qm_settransfer_remap(pgs, proc, true);
}
qm_transfer_proc qm_currenttransfer(const qm_state *pgs)
{
    return pgs->set_transfer.gray ? pgs->set_transfer.gray->proc : nullptr;
}

int qm_setcolortransfer_remap(qm_state *pgs, qm_transfer_proc red, qm_transfer_proc green,
                              qm_transfer_proc blue, qm_transfer_proc gray, bool remap)
{
    qm_transfer_set &t = pgs->set_transfer;
    // Four consecutive ids, handed out in the order of maps: gray gets the first, then red, green
    // and blue.
    const unsigned long ids = qm_next_ids(pgs->memory, 4);
    qx_transfer_map **maps[4] = {&t.gray, &t.red, &t.green, &t.blue};
    // The original pointers are kept because old[i] is null both for a map left in place and for a
    // slot that was empty; only a comparison with saved tells these apart.
    qx_transfer_map *saved[4] = {t.gray, t.red, t.green, t.blue};
    qx_transfer_map *old[4] = {};
    // No reference to an old map is dropped in this loop. Two slots sharing one map therefore both
    // still see a count above 1, and each gets a map of its own.
    for (int i = 0; i < 4; ++i) {
        if (!unshare_map(maps[i], pgs->memory, "qm_setcolortransfer", &old[i])) {
            // Undo the ones already unshared.
            for (int j = 0; j < i; ++j)
                if (old[j] != nullptr || *maps[j] != saved[j]) {
                    // This drops the new map's only reference. The old map never lost the state's
                    // reference, so putting the pointer back is enough: if green fails, gray and
                    // red are restored this way.
                    rc_decrement(*maps[j], "setcolortransfer");
                    *maps[j] = saved[j];
                }
            qm_return_error(qm_error_VMerror);
        }
    }
    // Reached only when all four slots are secured, so the old maps are no longer needed for an
    // undo.
    for (int i = 0; i < 4; ++i)
        rc_decrement(old[i], "qm_setcolortransfer");
    // Gray comes first to match maps, unlike the parameter order and the order
    // qm_currentcolortransfer reports.
    const qm_transfer_proc procs[4] = {gray, red, green, blue};
    for (int i = 0; i < 4; ++i) {
        (*maps[i])->proc = procs[i];
        (*maps[i])->id = ids + i;
    }
    qx_device *dev = pgs->device;
    // Without a device the component numbers keep their earlier values. The name lengths leave out
    // the terminator.
    if (dev != nullptr) {
        t.red_component_num = qm_color_name_component_number(dev, "Red", 3, 2);
        t.green_component_num = qm_color_name_component_number(dev, "Green", 5, 2);
        t.blue_component_num = qm_color_name_component_number(dev, "Blue", 4, 2);
        t.gray_component_num = qm_color_name_component_number(dev, "Gray", 4, 2);
    }
    if (remap) {
        for (int i = 0; i < 4; ++i)
            load_transfer_map(pgs, *maps[i], 0.0f);
    }
    qx_set_effective_transfer(pgs);
    if (remap)
        qx_unset_dev_color(pgs);
    return 0;
}
int qm_setcolortransfer(qm_state *pgs, qm_transfer_proc red, qm_transfer_proc green,
                        qm_transfer_proc blue, qm_transfer_proc gray)
{
    return qm_setcolortransfer_remap(pgs, red, green, blue, gray, true);
}

void qm_currentcolortransfer(const qm_state *pgs, qm_transfer_proc procs[4])
{
    const qm_transfer_set &t = pgs->set_transfer;
    const qm_transfer_proc gray = t.gray ? t.gray->proc : nullptr;
    // Without colour maps the gray procedure applies to every component.
    procs[0] = t.red ? t.red->proc : gray;
    procs[1] = t.green ? t.green->proc : gray;
    procs[2] = t.blue ? t.blue->proc : gray;
    procs[3] = gray;
}

// qm_color_name_component_number and qx_set_effective_transfer belong to the
// device halftone (halftone/device_halftone.cpp), whose orders take part.

// ---- Application ---------------------------------------------------------------

void qx_apply_transfer(frac *cm, int m, const qm_imager_state *pis, qx_device *dev, bool gray_rule)
{
    // Additive values go through the table directly. Subtractive ones are turned into light and
    // back: an ink value of 8190 is looked up at 24570, and a result of 16380 there gives 16380 of
    // ink.
    if (dev->color_info.polarity == QX_CINFO_POLARITY_ADDITIVE) {
        for (int i = 0; i < m; ++i)
            cm[i] = qx_map_color_frac(pis->effective_transfer[i], cm[i]);
    } else if (gray_rule && cmyk_like(dev)) {
        // Under the black-only rule the other components pass unchanged, and so does black when
        // its index lies outside the m components given.
        const int k = dev->color_info.black_component;
        if (k >= 0 && k < m)
            cm[k] = qx_map_color_frac_inverted(pis->effective_transfer[k], cm[k]);
    } else {
        for (int i = 0; i < m; ++i)
            cm[i] = qx_map_color_frac_inverted(pis->effective_transfer[i], cm[i]);
    }
}

void cmap_transfer_halftone(qx_color_value *pconc, qx_device_color *pdc, const qm_imager_state *pis,
                            qx_device *dev, bool has_transfer, bool has_halftone, int select)
{
    // The clamp keeps the loops within the local arrays; components beyond the maximum are not
    // processed.
    const int m = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS];
    for (int i = 0; i < m; ++i)
        cm[i] = cv2frac(pconc[i]);
    if (has_transfer)
        qx_apply_transfer(cm, m, pis, dev, true);
    if (has_halftone) {
        // The renderer sets up pdc, and a result of 1 asks for the colour to be loaded before use.
        // select chooses which screen phase applies.
        if (qx_render_device_DeviceN(cm, pdc, dev, pis->device_halftone,
                                     &pis->screen_phase[select]) == 1)
            pdc->type->load(pdc, pis, dev, select);
        return;
    }
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    for (int i = 0; i < m; ++i)
        cv[i] = frac2cv(cm[i]);
    const qx_color_index color = dev->procs.encode_color(dev, cv);
    // When the device cannot encode the colour, pdc is left as the caller passed it.
    if (color != qx_no_color_index)
        color_set_pure(pdc, color);
}

void cmap_transfer(qx_color_value *pconc, const qm_imager_state *pis, qx_device *dev)
{
    const int m = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    frac cm[QX_DEVICE_COLOR_MAX_COMPONENTS];
    for (int i = 0; i < m; ++i)
        cm[i] = cv2frac(pconc[i]);
    // Values are changed in place. Because a frac has fewer steps than a 16-bit value, low bits
    // can change even under an identity transfer.
    qx_apply_transfer(cm, m, pis, dev, true);
    for (int i = 0; i < m; ++i)
        pconc[i] = frac2cv(cm[i]);
}
