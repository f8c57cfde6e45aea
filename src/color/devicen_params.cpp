// The colorant list of separation devices: lookups by name, the maps onto
// the components, the device parameters that change the list, and freeing
// and copying the list with the device.
#include "color/devicen_params.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/prn_device.h"

// Numbers a device's colorants and decides which component each one prints on. Process colorants
// come first, then the spots of the separation list, and separation_order_map turns such a number
// into a component; name lookups, the colour mapping procedures and the parameter code all work on
// these fields of devn_params_t. Parameters are read into a copy of the block, which then replaces
// the old one. The name strings and compressed colour trees belong to the block and come from
// devn_memory, so they must be freed through that same allocator.
const char *const DeviceCMYKComponents[] = {"Cyan", "Magenta", "Yellow", "Black", nullptr};

// A device without memory uses the library's, and a non-collected allocator is preferred where the
// memory has one. The answer must be the same when allocating and when freeing, so dev->memory
// must not change in between.
qm_memory_t *devn_memory(const qx_device *dev)
{
    qm_memory_t *mem = dev->memory != nullptr ? dev->memory : qm_lib_ctx_get_non_gc_memory_t();
    return mem->non_gc_memory != nullptr ? mem->non_gc_memory : mem;
}

// ---- Maps onto the components ---------------------------------------------------------

namespace {

// The bound for writes into a component array; a negative count gives 0, so nothing is written.
int ncomps(const qx_device *dev)
{
    return std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
}

// An entry that is negative or not below the component count drops its ink. The caller must clear
// out first, since components without an entry are left as they are.
void put_mapped(const qx_device *dev, const int *map, const frac v[4], frac out[])
{
    const int n = ncomps(dev);
    for (int i = 0; i < 4; ++i)
        if (map[i] >= 0 && map[i] < n)
            out[map[i]] = v[i];
}

}  // namespace

// Gray measures light and the component ink, so the value is inverted: frac_1 (white) gives 0, and
// 0 gives full black. Only the black entry of the map, map[3], is used.
void gray_cs_to_devn_cm(qx_device *dev, const int *map, frac gray, frac out[])
{
    std::fill(out, out + ncomps(dev), (frac)0);
    const int k = map[3];
    if (k >= 0 && k < ncomps(dev))
        out[k] = (frac)(frac_1 - gray);
}

// Goes by way of CMYK, so that the same four-entry map can place the result; components outside
// the map stay 0.
void rgb_cs_to_devn_cm(qx_device *dev, const int *map, const qm_imager_state *pis, frac r, frac g,
                       frac b, frac out[])
{
    std::fill(out, out + ncomps(dev), (frac)0);
    frac cmyk[4];
    color_rgb_to_cmyk(r, g, b, pis, cmyk, dev->memory);
    put_mapped(dev, map, cmyk, out);
}

void cmyk_cs_to_devn_cm(qx_device *dev, const int *map, frac c, frac m, frac y, frac k, frac out[])
{
    std::fill(out, out + ncomps(dev), (frac)0);
    const frac cmyk[4] = {c, m, y, k};
    put_mapped(dev, map, cmyk, out);
}

namespace {

// The positions of cyan, magenta, yellow and black: the first four entries
// of the order map of the device (or of the one a forwarding device serves).
const int *cmyk_map(qx_device *dev)
{
    static const int none[4] = {QX_DEVN_NOT_IMAGED, QX_DEVN_NOT_IMAGED, QX_DEVN_NOT_IMAGED,
                                QX_DEVN_NOT_IMAGED};
    // Fetched at each call, so that a changed separation order counts at once. A device without a
    // parameter block gets a map that places nothing.
    const devn_params_t *p = dev->procs.ret_devn_params ? dev->procs.ret_devn_params(dev) : nullptr;
    return p != nullptr ? p->separation_order_map : none;
}
void gray_by_order(qx_device *dev, frac gray, frac out[])
{
    gray_cs_to_devn_cm(dev, cmyk_map(dev), gray, out);
}
void rgb_by_order(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b, frac out[])
{
    rgb_cs_to_devn_cm(dev, cmyk_map(dev), pis, r, g, b, out);
}
void cmyk_by_order(qx_device *dev, frac c, frac m, frac y, frac k, frac out[])
{
    cmyk_cs_to_devn_cm(dev, cmyk_map(dev), c, m, y, k, out);
}

}  // namespace

// For devices whose components follow separation_order_map: these functions fetch the map
// themselves, while the ones above have it passed in.
const qx_cm_map_procs devn_order_map_procs = {gray_by_order, rgb_by_order, cmyk_by_order};

// ---- Colorants by name ----------------------------------------------------------------

namespace {

// An exact match, case included. The lengths are compared first, so memcmp stays inside both
// names, which need no terminating null.
bool same_name(const char *a, int alen, const byte *b, int blen)
{
    return alen == blen && std::memcmp(a, b, (size_t)alen) == 0;
}

// The separation list's names into mem: 0 or VMerror (nothing kept then).
int copy_separations(qm_memory_t *mem, const qx_devn_separations &from, qx_devn_separations *to,
                     client_name_t cname)
{
    // Old names in the target are forgotten, not freed, so the caller must release them first
    // unless they belong to another block.
    to->num_separations = 0;
    const int n = std::clamp(from.num_separations, 0, QX_DEVN_MAX_SEPARATIONS);
    for (int i = 0; i < n; ++i) {
        const int size = from.names[i].size;
        // An empty name still gets one byte, so that null can only mean a failed allocation.
        byte *data = qm_alloc_bytes(mem, (uint)std::max(size, 1), cname);
        if (data == nullptr) {
            free_separation_names(mem, to);
            qm_return_error(qm_error_VMerror);
        }
        if (size > 0)
            std::memcpy(data, from.names[i].data, (size_t)size);
        to->names[i] = {size, data};
        // Counted name by name, so that the clean-up after a failure frees just the names already
        // copied.
        to->num_separations = i + 1;
    }
    return 0;
}

// Marks the equivalent colour of one spot, and the set as a whole, as no longer valid. sep counts
// from the first spot, not from the first process colorant. Devices without equivalents pass null.
void invalidate_equivalent(qx_equivalent_cmyk_color_params *pequiv, int sep)
{
    if (pequiv == nullptr)
        return;
    pequiv->all_color_info_valid = false;
    if (sep >= 0 && sep < QX_DEVN_MAX_SEPARATIONS)
        pequiv->color[sep].color_info_valid = false;
}

}  // namespace

// Returns a colorant number, not yet a component: the position among the process names, or their
// count plus the position in the separation list, or -1. With four process names the third spot is
// number 6. Process names are tried first, so they win over a spot of the same name.
int check_pcm_and_separation_names(const qx_device *, const devn_params_t *pparams,
                                   const char *pname, int name_size, int)
{
    const int npcm = pparams->num_std_colorant_names;
    for (int i = 0; i < npcm; ++i) {
        const char *s = pparams->std_colorant_names[i];
        if (same_name(pname, name_size, (const byte *)s, (int)std::strlen(s)))
            return i;
    }
    const qx_devn_separations &seps = pparams->separations;
    for (int i = 0; i < seps.num_separations; ++i)
        if (same_name(pname, name_size, seps.names[i].data, seps.names[i].size))
            return npcm + i;
    return -1;
}

// Returns the component for a name, QX_DEVN_NOT_IMAGED for a known colorant that does not print,
// or -1 for a name neither known nor added. The lookup can change the separation list, because an
// unknown name may be added as a spot.
int devn_get_color_comp_index(qx_device *dev, devn_params_t *pparams,
                              qx_equivalent_cmyk_color_params *pequiv, const char *pname,
                              int name_size, int component_type, int auto_spot)
{
    const int number =
        check_pcm_and_separation_names(dev, pparams, pname, name_size, component_type);
    const int ncomp = dev->color_info.num_components;
    if (number >= 0) {
        // With a separation order the map decides; without one the number is itself the component,
        // as long as the device has that many.
        if (pparams->num_separation_order_names != 0)
            return number < QX_DEVN_ORDER_MAP_SIZE ? pparams->separation_order_map[number]
                                                   : QX_DEVN_NOT_IMAGED;
        return number < ncomp ? number : QX_DEVN_NOT_IMAGED;
    }
    // A spot is added only where no separation order is given, since an order already fixes what
    // prints.
    if (component_type != 1 || auto_spot == 0 || pparams->num_separation_order_names != 0)
        return -1;
    const int npcm = pparams->num_std_colorant_names;
    // With max_components 8 and four process names there is room for 4 spots; auto_spot 2 goes by
    // the page limit instead.
    const int room = auto_spot == 2 ? QX_DEVN_MAX_PAGE_SPOT_COLORS
                                    : dev->color_info.max_components - npcm;
    qx_devn_separations &seps = pparams->separations;
    const int sep = seps.num_separations;
    if (sep >= room || sep >= QX_DEVN_MAX_SEPARATIONS || npcm + sep >= QX_DEVN_ORDER_MAP_SIZE ||
        name_size < 0)
        return -1;
    byte *data =
        qm_alloc_bytes(devn_memory(dev), (uint)std::max(name_size, 1), "devn_get_color_comp_index");
    if (data == nullptr)
        return -1;
    if (name_size > 0)
        std::memcpy(data, pname, (size_t)name_size);
    seps.names[sep] = {name_size, data};
    seps.num_separations = sep + 1;
    invalidate_equivalent(pequiv, sep);
    const int comp = npcm + sep;
    // A spot beyond the component count stays in the list but does not print. Later lookups find
    // it by name and give the same answer without adding it again.
    if (comp >= ncomp)
        return QX_DEVN_NOT_IMAGED;
    pparams->separation_order_map[comp] = comp;
    return comp;
}

// ---- Parameters -----------------------------------------------------------------------

int devn_get_params(qx_device *dev, qm_param_list *plist)
{
    int code = sample_device_crd_get_params(dev, plist, "CRDDefault");
    if (code < 0)
        return code;
    // Both arrays are reported empty and Separations as false, whatever the device holds.
    const qm_param_string_array none{nullptr, 0, false};
    if ((code = param_write_name_array(plist, "SeparationColorNames", &none)) < 0 ||
        (code = param_write_name_array(plist, "SeparationOrder", &none)) < 0)
        return code;
    const bool seprs = false;
    return param_write_bool(plist, "Separations", &seprs);
}

namespace {

// A rangecheck of key, reported on the list.
int refuse(qm_param_list *plist, qm_param_name key)
{
    const int code = qm_error_here(qm_error_rangecheck);
    param_signal_error(plist, key, code);
    return code;
}

// A name array, or "not given" (1) when absent or unreadable (the error
// reported on the list); rangecheck beyond 64 names.
int read_names(qm_param_list *plist, qm_param_name key, qm_param_name_array *names)
{
    int code = param_read_name_array(plist, key, names);
    if (code < 0) {
        param_signal_error(plist, key, code);
        code = 1;
    }
    // This limit is what lets the loop over SeparationColorNames store each name without a bounds
    // test of its own.
    if (code == 0 && names->size > (unsigned)QX_DEVN_MAX_SEPARATIONS)
        return refuse(plist, key);
    return code;
}

// The outcome of reading the parameters into a copy of the block.
struct devn_put_result {
    int code;            // 0 read, 1 nothing read, or the error
    bool list_replaced;  // next.separations holds new names; the old are the caller's
    bool changed;        // the block or the component count changed
};

// Reads into *next, but changes dev->color_info and pequiv in place, so a caller that may still
// reject the result must save those first. *next starts as a flat copy: its name pointers belong
// to the old block unless list_replaced is set. A refused value leaves *next equal to old, with
// nothing new to free.
devn_put_result devn_read_params(qx_device *dev, qm_param_list *plist, const devn_params_t &old,
                                 devn_params_t *next, qx_equivalent_cmyk_color_params *pequiv)
{
    *next = old;
    devn_put_result r{0, false, false};
    qm_param_name_array sona{}, scna{};
    const int npcm = old.num_std_colorant_names;
    int num_order = old.num_separation_order_names;

    const int sona_code = read_names(plist, "SeparationOrder", &sona);
    if (sona_code < 0)
        return {sona_code, false, false};
    const int scna_code = read_names(plist, "SeparationColorNames", &scna);
    if (scna_code < 0)
        return {scna_code, false, false};
    // Other devices end here with nothing changed; the two arrays have only been checked.
    if (dev->color_info.polarity != QX_CINFO_POLARITY_SUBTRACTIVE)
        return {scna_code, false, false};

    if (scna_code == 0) {
        qx_devn_separations seps{};
        qm_memory_t *mem = devn_memory(dev);
        for (unsigned i = 0; i < scna.size; ++i) {
            const qm_param_string &s = scna.data[i];
            bool process = false;
            // A process colorant already has a number and must not get a second one as a spot.
            // With the four CMYK names as process colorants, the list Cyan, Orange, Green gives
            // two spots, numbers 4 and 5.
            for (int j = 0; j < npcm && !process; ++j)
                process = same_name(old.std_colorant_names[j],
                                    (int)std::strlen(old.std_colorant_names[j]), s.data,
                                    (int)s.size);
            if (process)
                continue;
            byte *data =
                qm_alloc_bytes(mem, std::max(s.size, 1u), "devicen_put_params_no_sep_order");
            if (data == nullptr) {
                free_separation_names(mem, &seps);
                return {qm_error_here(qm_error_VMerror), false, false};
            }
            if (s.size > 0)
                std::memcpy(data, s.data, s.size);
            const int k = seps.num_separations++;
            seps.names[k] = {(int)s.size, data};
            invalidate_equivalent(pequiv, k);
        }
        next->separations = seps;
        r.list_replaced = true;
        // Each colorant starts on the component of its own number; a SeparationOrder in the same
        // list replaces this below.
        for (int i = 0; i < npcm + seps.num_separations && i < QX_DEVN_ORDER_MAP_SIZE; ++i)
            next->separation_order_map[i] = i;
    }
    // Drops what was read so far. The new names are freed before *next goes back to old, because
    // it holds the only pointers to them.
    auto fail = [&](int code) {
        if (r.list_replaced)
            free_separation_names(devn_memory(dev), &next->separations);
        *next = old;
        return devn_put_result{code, false, false};
    };

    if (sona_code == 0) {
        const int ncolorants =
            std::min(npcm + next->separations.num_separations, QX_DEVN_ORDER_MAP_SIZE);
        for (int i = 0; i < ncolorants; ++i)
            next->separation_order_map[i] = QX_DEVN_NOT_IMAGED;
        for (unsigned k = 0; k < sona.size; ++k) {
            // Looked up in next, so that the order can name spots given in the same parameter
            // list. On four CMYK colorants, the order Black, Cyan sets entry 3 to 0 and entry 0 to
            // 1 and leaves the others not imaged. For a name given twice, the later position
            // stands.
            const int number = check_pcm_and_separation_names(
                dev, next, (const char *)sona.data[k].data, (int)sona.data[k].size, 0);
            if (number < 0 || number >= QX_DEVN_ORDER_MAP_SIZE)
                return fail(refuse(plist, "SeparationOrder"));
            next->separation_order_map[number] = (int)k;
        }
        num_order = (int)sona.size;
    }

    int max_sep = old.max_separations;
    int code = param_read_int(plist, "MaxSeparations", &max_sep);
    // A value out of range refuses the whole set, while an absent or unreadable one keeps the old
    // value and reading goes on.
    if (code == 0 && (max_sep < 1 || max_sep > QX_DEVN_MAX_SEPARATIONS))
        return fail(refuse(plist, "MaxSeparations"));
    if (code < 0) {
        param_signal_error(plist, "MaxSeparations", code);
        max_sep = old.max_separations;
    }
    int page_spot = old.page_spot_colors;
    code = param_read_int(plist, "PageSpotColors", &page_spot);
    if (code == 0) {
        // Below -1 is refused, but a value that is too high is merely cut to the limit.
        if (page_spot < -1)
            return fail(refuse(plist, "PageSpotColors"));
        page_spot = std::min(page_spot, QX_DEVN_MAX_PAGE_SPOT_COLORS);
    } else if (code < 0) {
        param_signal_error(plist, "PageSpotColors", code);
        page_spot = old.page_spot_colors;
    }
    // The outcome of the last key only: 1 can go together with changes made by the others, so
    // list_replaced and changed must be asked as well.
    r.code = code;

    qx_device_color_info &ci = dev->color_info;
    // No value is refused from here on, so this is the first place where color_info may be
    // touched. A count of 0 becomes 1 even when no parameter changed.
    if (ci.num_components == 0)
        ci.num_components = 1;
    if (r.list_replaced || max_sep != old.max_separations ||
        num_order != old.num_separation_order_names || page_spot != old.page_spot_colors) {
        next->num_separation_order_names = num_order;
        next->max_separations = max_sep;
        next->page_spot_colors = page_spot;
        if (max_sep != 0)
            ci.max_components = max_sep;
        int n;
        // The first source that applies sets the count. With no order and no maximum, 4 process
        // names, 2 spots and PageSpotColors 3 make 9, which is then cut to max_components.
        if (num_order != 0)
            n = num_order;
        else if (max_sep != 0)
            n = max_sep;
        else if (page_spot >= 0)
            n = npcm + next->separations.num_separations + page_spot;
        else
            n = ci.max_components;
        // std::clamp needs its bounds in order, so max_components must be at least 1 here.
        ci.num_components =
            std::clamp(n, 1, std::min(ci.max_components, QX_DEVICE_COLOR_MAX_COMPONENTS));
        r.changed = true;
    }
    return r;
}

}  // namespace

int devn_put_params(qx_device *dev, qm_param_list *plist, devn_params_t *pparams,
                    qx_equivalent_cmyk_color_params *pequiv)
{
    devn_params_t next;
    const devn_put_result r = devn_read_params(dev, plist, *pparams, &next, pequiv);
    // Without a new list both blocks point to the same strings, which must then stay. With one,
    // the old strings go before the assignment below overwrites the last pointers to them.
    if (r.code >= 0 && r.list_replaced)
        free_separation_names(devn_memory(dev), &pparams->separations);
    *pparams = next;
    return r.code;
}

// Bits per pixel of a packed index. Up to four components the table decides: 3 of 4 bits use 16,
// and 0 means that there is no layout for that width. Beyond that the total is rounded up to whole
// bytes: 5 of 3 bits make 15, stored in 16. The mask holds for totals up to 248 bits.
int bpc_to_depth(int ncomp, int bpc)
{
    static const int depths[4][8] = {{1, 2, 0, 4, 8, 0, 0, 8},
                                     {2, 4, 0, 8, 16, 0, 0, 16},
                                     {4, 8, 0, 16, 16, 0, 0, 24},
                                     {4, 8, 0, 16, 32, 0, 0, 32}};
    if (ncomp >= 1 && ncomp <= 4 && bpc >= 1 && bpc <= 8)
        return depths[ncomp - 1][bpc - 1];
    return (ncomp * bpc + 7) & 0xf8;
}

int devn_printer_put_params(qx_device *dev, qm_param_list *plist, devn_params_t *pparams,
                            qx_equivalent_cmyk_color_params *pequiv)
{
    return devn_printer_put_params_packed(dev, plist, pparams, pequiv, false);
}

int devn_printer_put_params_packed(qx_device *dev, qm_param_list *plist, devn_params_t *pparams,
                                   qx_equivalent_cmyk_color_params *pequiv, bool packed)
{
    // Saved because devn_read_params changes both in place; pparams itself is not touched until
    // the printer parameters are accepted too.
    const qx_device_color_info save_info = dev->color_info;
    qx_equivalent_cmyk_color_params save_equiv{};
    if (pequiv != nullptr)
        save_equiv = *pequiv;
    devn_params_t next;
    const devn_put_result r = devn_read_params(dev, plist, *pparams, &next, pequiv);
    int code = r.code;
    // A packed colour index follows the component count where a layout
    // holds them (at most 64 bits a pixel), so that every component keeps
    // its bits.
    if (code >= 0 && r.changed && packed &&
        dev->color_info.num_components * next.bitspercomponent <= 64) {
        // Six components of 8 bits give a depth of 48. A result of 0 keeps the present depth.
        const int depth = bpc_to_depth(dev->color_info.num_components, next.bitspercomponent);
        if (depth != 0)
            dev->color_info.depth = (std::uint8_t)depth;
    }
    if (code >= 0) {
        // Runs after count and depth are set, so that it works with the new layout.
        const int pcode = qdev_prn_put_params(dev, plist);
        if (pcode < 0)
            code = pcode;
    }
    if (code < 0) {
        // Only names read in this call may go. Otherwise next.separations points to the strings
        // that pparams still uses.
        if (r.list_replaced)
            free_separation_names(devn_memory(dev), &next.separations);
        dev->color_info = save_info;
        if (pequiv != nullptr)
            *pequiv = save_equiv;
        return code;
    }
    // The old names had to last until here, since a failure above goes back to them.
    if (r.list_replaced)
        free_separation_names(devn_memory(dev), &pparams->separations);
    *pparams = next;
    // Compared with the saved values as well, because color_info can differ without r.changed, as
    // when a count of 0 was raised to 1.
    const bool info_changed = save_info.num_components != dev->color_info.num_components ||
                              save_info.max_components != dev->color_info.max_components ||
                              save_info.depth != dev->color_info.depth;
    if (r.changed || info_changed) {
        // An open device was set up for the old count and depth, so it is closed first; the masks
        // and shifts then follow from the new color_info.
        qm_closedevice(dev);
        set_linear_color_bits_mask_shift(dev);
    }
    // The transparency compositor's spot names and compressed colour list,
    // when the transparency folder is part of the build.
    const qx_pdf14_devn_procs *p14 = qm_lib_service(dev->memory, &qm_lib_ctx::pdf14_devn);
    // The new parameters are already in force at this point: an error from the compositor is
    // passed on but does not undo them. Without that service the result is 0.
    return p14 != nullptr ? p14->put_devn_params(dev, pparams, plist) : 0;
}

// ---- Freeing and copying --------------------------------------------------------------

void free_separation_names(qm_memory_t *mem, qx_devn_separations *pseparations)
{
    const int n = std::clamp(pseparations->num_separations, 0, QX_DEVN_MAX_SEPARATIONS);
    for (int i = 0; i < n; ++i) {
        if (pseparations->names[i].data != nullptr)
            qm_free_object(mem, pseparations->names[i].data, "free_separation_names");
        // Pointers and count are cleared, so that a second call finds nothing to free.
        pseparations->names[i] = {0, nullptr};
    }
    pseparations->num_separations = 0;
}

// Frees what the block points to, not the block, and leaves its lists empty, so that it can be
// called again or after a copy that failed part way.
void devn_free_params(qx_device *dev)
{
    devn_params_t *p = dev->procs.ret_devn_params ? dev->procs.ret_devn_params(dev) : nullptr;
    if (p == nullptr)
        return;
    qm_memory_t *mem = devn_memory(dev);
    free_separation_names(mem, &p->separations);
    free_compressed_color_list(mem, p->compressed_color_list);
    p->compressed_color_list = nullptr;
    free_separation_names(mem, &p->pdf14_separations);
    free_compressed_color_list(mem, p->pdf14_compressed_color_list);
    p->pdf14_compressed_color_list = nullptr;
}

namespace {

int copy_list(qm_memory_t *mem, compressed_color_list_t *src, compressed_color_list_t **pdes)
{
    *pdes = nullptr;
    if (src == nullptr)
        return 0;
    // The level must equal top_level in devicen_compress.cpp, because the levels of the children
    // are counted down from it and decide where later maps go.
    compressed_color_list_t *des = alloc_compressed_color_list_elem(mem, 7);
    if (des == nullptr)
        return qm_throw_imp(__func__, __FILE__, __LINE__, 0, -1,
                            "copy_color_list allocation error");
    *pdes = des;
    // The tree is handed over before it is filled, so a copy that stops part way can still be
    // freed through *pdes.
    return copy_color_list(src, des, mem);
}

}  // namespace

int devn_copy_pdf14_params(qx_device *from_dev, qx_device *to_dev)
{
    devn_params_t *src = from_dev->procs.ret_devn_params ? from_dev->procs.ret_devn_params(from_dev)
                                                         : nullptr;
    devn_params_t *des = to_dev->procs.ret_devn_params ? to_dev->procs.ret_devn_params(to_dev)
                                                       : nullptr;
    // Two devices may share one block; freeing the target's lists would then destroy the source's.
    if (src == nullptr || des == nullptr || src == des)
        return 0;
    qm_memory_t *mem = devn_memory(to_dev);
    free_separation_names(mem, &des->pdf14_separations);
    free_compressed_color_list(mem, des->pdf14_compressed_color_list);
    des->pdf14_compressed_color_list = nullptr;
    int code = copy_separations(mem, src->pdf14_separations, &des->pdf14_separations,
                                "devn_copy_pdf14_params");
    // The copy keeps the slots, so colours already encoded with the source's tree decode on the
    // target too.
    if (code >= 0)
        code = copy_list(mem, src->pdf14_compressed_color_list, &des->pdf14_compressed_color_list);
    // The compositor places its spots by name: a device made from the
    // parameters alone (which list no separations) takes the names too.
    if (code >= 0 && des->separations.num_separations == 0 &&
        src->separations.num_separations > 0) {
        code = copy_separations(mem, src->separations, &des->separations, "devn_copy_pdf14_params");
        if (code >= 0)
            std::memcpy(des->separation_order_map, src->separation_order_map,
                        sizeof des->separation_order_map);
    }
    return code;
}

// Takes over the whole block and then replaces its lists by copies. Nothing that des held is
// freed, so it must own no names or trees of its own when this is called.
int devn_copy_params(qx_device *from_dev, qx_device *to_dev)
{
    devn_params_t *src = from_dev->procs.ret_devn_params ? from_dev->procs.ret_devn_params(from_dev)
                                                         : nullptr;
    devn_params_t *des = to_dev->procs.ret_devn_params ? to_dev->procs.ret_devn_params(to_dev)
                                                       : nullptr;
    if (src == nullptr || des == nullptr)
        return 0;
    // des may share src's blocks (a byte copy of the device): it takes its own.
    *des = *src;
    // All four lists are emptied before the first allocation. If a copy then fails, des holds only
    // what it owns, and freeing it leaves src's blocks alone.
    des->separations.num_separations = 0;
    des->pdf14_separations.num_separations = 0;
    des->compressed_color_list = des->pdf14_compressed_color_list = nullptr;
    qm_memory_t *mem = devn_memory(to_dev);
    int code = copy_separations(mem, src->separations, &des->separations, "devn_copy_params");
    if (code >= 0)
        code = copy_separations(mem, src->pdf14_separations, &des->pdf14_separations,
                                "devn_copy_params");
    if (code >= 0)
        code = copy_list(mem, src->compressed_color_list, &des->compressed_color_list);
    if (code >= 0)
        code = copy_list(mem, src->pdf14_compressed_color_list, &des->pdf14_compressed_color_list);
    return code;
}
