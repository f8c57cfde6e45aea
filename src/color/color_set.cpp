// Setting the current colour space and colour of a graphics state, and the
// Indexed colour space: palettes of bytes or floats over a base space.
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "color/cie_space.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "stream/stream.h"

namespace {

// Manages the current colour space and colour of a graphics state, and implements a palette space
// whose single component selects an entry in a base space. Setting a space swaps references,
// installs the new space and resets the colour; setting a colour clears the device colour so that
// it has to be worked out again. A palette is either a byte table or a counted map of floats read
// through a procedure, and use_proc says which one the lookup field holds. Lookups clamp the
// index, fetch the base-space components, and leave conversion to the base space.
void free_indexed_map(qm_memory_t *mem, void *vmap, client_name_t cname)
{
    qm_indexed_map *pmap = static_cast<qm_indexed_map *>(vmap);
    if (pmap->values != nullptr)
        qm_free_object(mem, pmap->values, cname);
    qm_free_object(mem, pmap, cname);
}

void qx_restrict_Indexed(qm_client_color *pcc, const qm_color_space *pcs)
{
    // Only the upper and lower limits are applied here; a fraction such as 2.7 stays in the colour
    // and is cut to an entry later, by clamp_index.
    float &v = pcc->paint_values[0];
    const float hival = (float)pcs->params.indexed.hival;
    // A value that is not a number is taken as index 0.
    if (!(v >= 0))
        v = 0;
    else if (v >= hival)
        v = hival;
}

const qm_color_space *qx_concrete_space_Indexed(const qm_color_space *pcs,
                                                const qm_imager_state *pis)
{
    qm_color_space *base = pcs->base_space;
    if (qm_color_space_is_PSCIE(base)) {
        // A CIE-based base is concretised through its ICC equivalent.
        bool islab = false;
        // The equivalent is kept on the base space and built only when absent. It is allocated
        // from stable memory, because it stays attached to the base after this call.
        if (base->icc_equivalent == nullptr &&
            qm_colorspace_set_icc_equivalent(base, &islab, qm_memory_stable(pis->memory)) < 0)
            return nullptr;
        return base->icc_equivalent;
    }
    return base->type->concrete_space(base, pis);
}

// The palette entry is looked up as a base-space colour and then concretized by the base, so pconc
// receives base components and never the index.
int qx_concretize_Indexed(const qm_client_color *pc, const qm_color_space *pcs, frac *pconc,
                          const qm_imager_state *pis, qx_device *dev)
{
    qm_client_color cc{};
    int code = qm_indexed_limit_and_lookup(pc, pcs, &cc);
    if (code < 0)
        return code;
    const qm_color_space *base = pcs->base_space;
    return base->type->concretize_color(&cc, base, pconc, pis, dev);
}

int qx_install_Indexed(qm_color_space *pcs, qm_state *pgs)
{
    // The palette needs no set-up of its own. Installing the base prepares the state for the
    // colours the lookups will produce.
    return pcs->base_space->type->install_cspace(pcs->base_space, pgs);
}

int qx_set_overprint_Indexed(const qm_color_space *pcs, qm_state *pgs)
{
    return pcs->base_space->type->set_overprint(pcs->base_space, pgs);
}

void qx_final_Indexed(qm_color_space *pcs)
{
    qm_indexed_params &ip = pcs->params.indexed;
    // use_proc has to be tested first, because it tells whether lookup holds a map or a table. The
    // map is shared by count, while the byte table belongs to this space and is freed outright.
    if (ip.use_proc) {
        qm_indexed_map *map = ip.lookup.map;
        ip.lookup.map = nullptr;
        rc_decrement(map, "qx_adjust_Indexed");
    } else if (ip.lookup.table.data != nullptr) {
        qm_free_const_string(pcs->rc.memory, ip.lookup.table.data, ip.lookup.table.size,
                             "qx_final_Indexed");
        ip.lookup.table.data = nullptr;
    }
}

// Writes the value in the host's byte order, as the type index is written.
int put_int(stream *s, std::int32_t v)
{
    uint n;
    return sputs(s, reinterpret_cast<const byte *>(&v), sizeof v, &n);
}

int qx_serialize_Indexed(const qm_color_space *pcs, stream *s)
{
    const qm_indexed_params &ip = pcs->params.indexed;
    uint n;
    int code;
    // The base space is written before the palette header. The use_proc value that follows hival
    // tells a reader whether a count of floats or a count of bytes comes next.
    if ((code = qx_serialize_cspace_type(pcs, s)) < 0 ||
        (code = pcs->base_space->type->serialize(pcs->base_space, s)) < 0 ||
        (code = put_int(s, ip.hival)) < 0 || (code = put_int(s, ip.use_proc ? 1 : 0)) < 0)
        return code;
    if (ip.use_proc) {
        const qm_indexed_map *map = ip.lookup.map;
        if ((code = put_int(s, map->num_values)) < 0)
            return code;
        // The count just written is in floats, but sputs takes bytes: 256 RGB entries are 768
        // values and 3072 bytes with a 4-byte float.
        return sputs(s, reinterpret_cast<const byte *>(map->values),
                     (uint)(sizeof(float) * map->num_values), &n);
    }
    if ((code = put_int(s, (std::int32_t)ip.lookup.table.size)) < 0)
        return code;
    return sputs(s, ip.lookup.table.data, ip.lookup.table.size, &n);
}

// The palette index a colour value selects, clamped to 0..hival.
int clamp_index(double v, int hival)
{
    // Written as a negated test so that NaN also lands on 0 and never reaches the integer
    // conversion. With hival 255, -3 gives 0, 7.9 gives 7 and 300 gives 255.
    if (!(v >= 0))
        return 0;
    if (v < hival)
        return (int)v;
    return hival;
}

}  // namespace

const qm_memory_struct_type_t st_indexed_map =
    qm_st_simple(sizeof(qm_indexed_map), "qm_indexed_map");
static const qm_memory_struct_type_t st_color_space_Indexed =
    qm_st_simple(sizeof(qm_color_space), "qm_color_space_Indexed");

// The entries are positional. Both flags are false, so an Indexed space is refused as a base or as
// an alternate. The null entry is the concrete remap: concrete colours here belong to the base
// space, whose procedure is used instead.
const qm_color_space_type qm_color_space_type_Indexed = {
    qm_color_space_index_Indexed,
    false,
    false,
    &st_color_space_Indexed,
    qx_num_components_1,
    qx_init_paint_1,
    qx_restrict_Indexed,
    qx_concrete_space_Indexed,
    qx_concretize_Indexed,
    nullptr,
    qx_default_remap_color,
    qx_install_Indexed,
    qx_set_overprint_Indexed,
    qx_final_Indexed,
    qx_no_adjust_color_count,
    qx_serialize_Indexed,
    qx_cspace_is_linear_default,
};

// ---- Setting the space and the colour ---------------------------------------------

int qm_setcolorspace_only(qm_state *pgs, qm_color_space *pcs)
{
    // The old space and colour are remembered because both are needed after the switch: the space
    // to undo a failure, and the pair to release what the old colour held.
    qm_color_space *old = pgs->color[0].color_space;
    const qm_client_color old_cc = *pgs->color[0].client_color;
    // Colour changes are refused while a cached character is being built, before any count or
    // field has changed.
    if (pgs->in_cachedevice)
        qm_return_error(qm_error_undefined);
    // Spaces are compared by id and not by address. Setting a second DeviceGray object over the
    // first changes nothing and takes no reference.
    if (old != nullptr && pcs->id == old->id)
        return 0;
    // The new reference is taken and the space made current before installation, so the procedures
    // called with pgs already find the new space there.
    rc_increment_cs(pcs);
    pgs->color[0].color_space = pcs;
    int code = pcs->type->install_cspace(pcs, pgs);
    if (code >= 0 && pgs->overprint)
        code = qm_do_set_overprint(pgs);
    // Undoes the switch: the old space was never released, so it can simply be put back, and the
    // reference taken above is dropped.
    if (code < 0) {
        pgs->color[0].color_space = old;
        rc_decrement_only_cs(pcs, "qm_setcolorspace");
        return code;
    }
    if (old != nullptr) {
        // The old colour's count is adjusted while its space still exists, since the call goes
        // through that space's type.
        old->type->adjust_color_count(&old_cc, old, -1);
        rc_decrement_only_cs(old, "qm_setcolorspace");
    }
    return code;
}

int qm_setcolorspace(qm_state *pgs, qm_color_space *pcs)
{
    int code = qm_setcolorspace_only(pgs, pcs);
    if (code < 0)
        return code;
    // When the ids matched, the current space can be a different object from pcs. The client data
    // is therefore copied to the one really in use, and its type initializes the colour.
    qm_color_space *cur = pgs->color[0].color_space;
    cur->pclient_color_space_data = pcs->pclient_color_space_data;
    qm_client_color *pcc = pgs->color[0].client_color;
    pcc->pattern = nullptr;
    cur->type->init_color(pcc, cur);
    // The previous device colour belonged to the old colour, so it is dropped and must be remapped
    // before painting.
    color_unset(pgs->color[0].device_color);
    return code;
}

// This getter and the two below return the state's own pointers without adding a reference; what
// they point to can change with the next set call.
qm_color_space *qm_currentcolorspace(const qm_state *pgs) { return pgs->color[0].color_space; }
const qm_client_color *qm_currentcolor(const qm_state *pgs) { return pgs->color[0].client_color; }
const qx_device_color *qm_currentdevicecolor(const qm_state *pgs)
{
    return pgs->color[0].device_color;
}

int qm_setcolor(qm_state *pgs, const qm_client_color *pcc)
{
    qm_color_space *pcs = pgs->color[0].color_space;
    qm_client_color *cur = pgs->color[0].client_color;
    const qm_client_color old = *cur;
    if (pgs->in_cachedevice)
        qm_return_error(qm_error_undefined);
    color_unset(pgs->color[0].device_color);
    // The new colour is counted before the old one is released at the end. If both share a counted
    // object such as a pattern, its count then cannot fall to zero in between.
    pcs->type->adjust_color_count(pcc, pcs, 1);
    *cur = *pcc;
    // The limits are applied to the state's copy, so the caller's colour stays as it was passed.
    pcs->type->restrict_color(cur, pcs);
    pcs->type->adjust_color_count(&old, pcs, -1);
    return 0;
}

int qm_includecolorspace(qm_state *pgs, const byte *res_name, int name_length)
{
    qx_device *dev = pgs->device;
    return dev->procs.include_color_space(dev, pgs->color[0].color_space, res_name, name_length);
}

// ---- Indexed ----------------------------------------------------------------------

int alloc_indexed_map(qm_indexed_map **ppmap, int num_values, qm_memory_t *mem, client_name_t cname)
{
    qm_indexed_map *pimap = qm_alloc_struct_t<qm_indexed_map>(mem, &st_indexed_map, cname);
    if (!pimap)
        qm_return_error(qm_error_VMerror);
    // Starts with the plain struct release. The release that also frees values is put in place
    // only after that array exists.
    rc_init_free(pimap, mem, 1, rc_free_struct_only);
    pimap->proc = nullptr;
    pimap->proc_data = nullptr;
    pimap->values = nullptr;
    if (num_values > 0) {
        pimap->values = reinterpret_cast<float *>(
            qm_alloc_byte_array(mem, (uint)num_values, sizeof(float), cname));
        // Without its array the map is of no use, so it is freed directly; *ppmap has not been
        // written at this point.
        if (!pimap->values) {
            qm_free_object(mem, pimap, cname);
            qm_return_error(qm_error_VMerror);
        }
        // Entries that the client does not fill in read as 0.
        std::memset(pimap->values, 0, sizeof(float) * (size_t)num_values);
        pimap->rc.free = free_indexed_map;
    }
    pimap->num_values = num_values;
    *ppmap = pimap;
    return 0;
}

// Builds a palette of num_entries colours over base. With a table, the space takes the pointer
// itself and later frees it, so the table must come from the space's own memory. Without one, it
// makes a zeroed float map for the caller to fill through qm_cspace_indexed_value_array.
int qm_cspace_build_Indexed(qm_color_space **ppcs, qm_color_space *base, uint num_entries,
                            const byte *table, uint table_size, qm_memory_t *mem)
{
    if (base == nullptr || !base->type->can_be_base_space)
        qm_return_error(qm_error_rangecheck);
    qm_color_space *pcs = qm_cspace_alloc(mem, &qm_color_space_type_Indexed);
    if (!pcs)
        qm_return_error(qm_error_VMerror);
    qm_indexed_params &ip = pcs->params.indexed;
    const int n = base->type->num_components(base);
    if (table != nullptr) {
        ip.lookup.table.data = table;
        ip.lookup.table.size = table_size;
        ip.use_proc = false;
    } else {
        qm_indexed_map *map = nullptr;
        if (alloc_indexed_map(&map, (int)num_entries * n, mem, "alloc_indexed_palette") < 0) {
            // No base reference has been taken yet, so only the space struct itself has to be
            // released.
            qm_free_object(mem, pcs, "qm_cspace_build_Indexed");
            qm_return_error(qm_error_VMerror);
        }
        // The reader is chosen by component count: 1, 3 and 4 have their own procedures, and a
        // two-component base, for instance, uses the general one.
        map->proc = n == 1   ? map_palette_entry_1
                    : n == 3 ? map_palette_entry_3
                    : n == 4 ? map_palette_entry_4
                             : map_palette_entry_n;
        ip.lookup.map = map;
        ip.use_proc = true;
    }
    pcs->base_space = base;
    rc_increment_cs(base);
    // hival is the last valid index and not the count, so 256 entries give 255.
    // qm_cspace_indexed_num_entries adds the 1 back.
    ip.hival = (int)num_entries - 1;
    ip.n_comps = n;
    *ppcs = pcs;
    return 0;
}

int qm_cspace_indexed_num_entries(const qm_color_space *pcs)
{
    return pcs->type == &qm_color_space_type_Indexed ? pcs->params.indexed.hival + 1 : 0;
}

// Gives direct access to the map's floats, laid out entry by entry with n_comps values each. A
// table palette has no such array and yields null, as does any other space.
float *qm_cspace_indexed_value_array(const qm_color_space *pcs)
{
    if (pcs->type == &qm_color_space_type_Indexed && pcs->params.indexed.use_proc)
        return pcs->params.indexed.lookup.map->values;
    return nullptr;
}

int qm_cspace_indexed_set_proc(qm_color_space *pcs,
                               int (*proc)(const qm_color_space *, int, float *))
{
    // The procedure lives in the map, so a table palette has nowhere to keep one and is refused.
    if (pcs->type != &qm_color_space_type_Indexed || !pcs->params.indexed.use_proc)
        qm_return_error(qm_error_rangecheck);
    pcs->params.indexed.lookup.map->proc = proc;
    return 0;
}

// Fetches one entry as base-space values. The index is used as given, so callers must already have
// it within 0..hival, as qm_indexed_limit_and_lookup does.
int qm_cspace_indexed_lookup(const qm_color_space *pcs, int index, qm_client_color *pcc)
{
    const qm_indexed_params &ip = pcs->params.indexed;
    if (ip.use_proc)
        return ip.lookup.map->proc(pcs, index, pcc->paint_values);
    const int n = pcs->base_space->type->num_components(pcs->base_space);
    // Table entries are packed with n bytes each: index 2 over an RGB base starts at byte 6. Bytes
    // are scaled so that 255 becomes 1.0, without regard to any wider range the base may have.
    const byte *p = ip.lookup.table.data + (size_t)index * n;
    for (int k = 0; k < n && k < QM_CLIENT_COLOR_MAX_COMPONENTS; ++k)
        pcc->paint_values[k] = (float)(p[k] * (1.0 / 255));
    return 0;
}

int qm_indexed_limit_and_lookup(const qm_client_color *pc, const qm_color_space *pcs,
                                qm_client_color *pcc)
{
    // The small addition keeps an index that fell just short of a whole number from dropping to
    // the entry below: 2.9995 becomes 3.0005 and selects entry 3.
    const float v = (float)(pc->paint_values[0] + 0.001);
    return qm_cspace_indexed_lookup(pcs, clamp_index(v, pcs->params.indexed.hival), pcc);
}

int qm_cspace_indexed_lookup_bytes(const qm_color_space *pcs, float index_float, byte *output)
{
    const qm_indexed_params &ip = pcs->params.indexed;
    // The index is cut without the 0.001 that qm_indexed_limit_and_lookup adds, so 2.9995 selects
    // entry 2 here.
    const int index = clamp_index(index_float, ip.hival);
    const int n = ip.n_comps;
    if (!ip.use_proc) {
        std::memcpy(output, ip.lookup.table.data + (size_t)index * n, (size_t)n);
        return 0;
    }
    float values[QM_CLIENT_COLOR_MAX_COMPONENTS] = {};
    int code = ip.lookup.map->proc(pcs, index, values);
    for (int k = 0; k < n && k < QM_CLIENT_COLOR_MAX_COMPONENTS; ++k) {
        const float v = values[k];
        // Both ends are clamped before the conversion, and values between them are truncated: 0.5
        // gives 127 and 1.2 gives 255.
        output[k] = v <= 0 ? 0 : v >= 1 ? 255 : (byte)(v * 255.0);
    }
    return code;
}

int qm_cspace_indexed_lookup_frac(const qm_color_space *pcs, float index_float, frac *output)
{
    const qm_indexed_params &ip = pcs->params.indexed;
    const int index = clamp_index(index_float, ip.hival);
    const int n = ip.n_comps;
    if (!ip.use_proc) {
        // Bytes are spread over the frac range with integer arithmetic alone: 0 stays 0, 128 gives
        // 16384 + 64 - 4 = 16444, and 255 gives 32640 + 127 - 7 = 32760.
        const byte *p = ip.lookup.table.data + (size_t)index * n;
        for (int k = 0; k < n; ++k)
            output[k] = (frac)((p[k] << 7) + (p[k] >> 1) - (p[k] >> 5));
        return 0;
    }
    float values[QM_CLIENT_COLOR_MAX_COMPONENTS] = {};
    int code = ip.lookup.map->proc(pcs, index, values);
    for (int k = 0; k < n && k < QM_CLIENT_COLOR_MAX_COMPONENTS; ++k) {
        // Clamped to the frac range: a palette value above 1 must not wrap
        // the 16-bit frac (it indexes the transfer tables later).
        const double f = ((double)values[k] + 0.5 / frac_1) * frac_1;
        output[k] = f <= 0 ? frac_0 : f >= frac_1 ? frac_1 : (frac)f;
    }
    return code;
}

// Copies n_comps floats from the map, starting at index * n_comps. It applies only to spaces with
// use_proc set, and the index must already be in range.
int lookup_indexed_map(const qm_color_space *pcs, int index, float *values)
{
    const qm_indexed_map *map = pcs->params.indexed.lookup.map;
    const int n = pcs->params.indexed.n_comps;
    std::memcpy(values, map->values + (size_t)index * n, sizeof(float) * (size_t)n);
    return 0;
}
int map_palette_entry_n(const qm_color_space *pcs, int index, float *values)
{
    return lookup_indexed_map(pcs, index, values);
}
// Shared body of the fixed-size readers. n also sets the stride, so it must equal the space's
// component count; qm_cspace_build_Indexed picks the procedure to match.
static int map_palette_fixed(const qm_color_space *pcs, int index, float *values, int n)
{
    const float *src = pcs->params.indexed.lookup.map->values + (size_t)index * n;
    for (int k = 0; k < n; ++k)
        values[k] = src[k];
    return 0;
}
int map_palette_entry_1(const qm_color_space *pcs, int index, float *values)
{
    return map_palette_fixed(pcs, index, values, 1);
}
int map_palette_entry_3(const qm_color_space *pcs, int index, float *values)
{
    return map_palette_fixed(pcs, index, values, 3);
}
int map_palette_entry_4(const qm_color_space *pcs, int index, float *values)
{
    return map_palette_fixed(pcs, index, values, 4);
}
