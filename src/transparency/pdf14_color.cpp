// Colour indices of the compositing device: encoding and unpacking per
// colour model, the CMYK-and-spot maps, and the DeviceN parameters that
// carry the spot names and the compressed colour list to the target.
#include "transparency/pdf14.h"
#include "transparency/pdf14trans.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"

namespace {

// Packs component values into colour indices, a byte per component with the first highest, and
// unpacks them into values or blending bytes; the compressed forms go through the device's DeviceN
// parameters instead. Gray, RGB and CMYK are also mapped to CMYK with the spots at zero. The rest
// stores a tree of colour lists as little-endian strings, one parameter per node, and rebuilds it
// with bounds checks. pdf14_put_devn_params installs the rebuilt tree together with the spot
// names, and qm_transparency_init registers that procedure and the compositor type.
inline constexpr int TOP_ENCODED_LEVEL = 7;
// The writer's buffer: two counts and at most 256 bit maps of 21 bytes.
inline constexpr int COMPRESSED_LIST_BUF_SIZE = 6150;
inline constexpr int BIT_MAP_SIZE_SHORT = 13, BIT_MAP_SIZE_LONG = 21;

// The device's procedure answers first; when there is none, or it gives null, the device's own
// field is used. That fallback casts, so dev must then be a pdf14_device.
devn_params_t *pdf14_devn_params(qx_device *dev)
{
    if (dev->procs.ret_devn_params != nullptr)
        if (devn_params_t *p = dev->procs.ret_devn_params(dev))
            return p;
    return &static_cast<pdf14_device *>(dev)->devn_params;
}

int num_comps(const qx_device *dev)
{
    return std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
}

// Keeps the high byte of each value and puts the first component highest: 0xffff, 0x8000, 0 gives
// 0xff8000. Callers hold n to what fits the index, since further shifts would push the first
// components out.
qx_color_index encode_bytes(int n, const qx_color_value colors[])
{
    qx_color_index color = 0;
    for (int i = 0; i < n; ++i)
        color = (color << 8) | (colors[i] >> 8);
    return color;
}

}  // namespace

// ---- Encoding -------------------------------------------------------------------------------

qx_color_index pdf14_encode_color(qx_device *dev, const qx_color_value colors[])
{
    const qx_color_index color = encode_bytes(std::min(num_comps(dev), 8), colors);
    // qx_no_color_index is reserved to mean no colour, so a real colour that packs to the same
    // bits is moved down by one.
    return color == qx_no_color_index ? color - 1 : color;
}

// The object tag takes the byte above the components: with four components it is shifted by 32.
// Hence at most seven components are packed here, against eight in pdf14_encode_color.
qx_color_index pdf14_encode_color_tag(qx_device *dev, const qx_color_value colors[])
{
    const int n = std::min(num_comps(dev), 7);
    qx_color_index color = encode_bytes(n, colors);
    color |= (qx_color_index)(qm_current_object_tag(dev->memory) & 0xff) << (8 * n);
    return color == qx_no_color_index ? color - 1 : color;
}

int pdf14_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    for (int i = std::min(num_comps(dev), 8) - 1; i >= 0; --i) {
        // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 0xff
        // becomes 0xffff; encoding the result again gives the same byte.
        out[i] = (qx_color_value)((color & 0xff) * 257);
        color >>= 8;
    }
    return 0;
}

qx_color_index pdf14_compressed_encode_color(qx_device *dev, const qx_color_value colors[])
{
    return devn_encode_compressed_color(dev, colors, pdf14_devn_params(dev));
}

int pdf14_compressed_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    return devn_decode_compressed_color(dev, color, out, pdf14_devn_params(dev));
}

// ---- Unpacking ------------------------------------------------------------------------------

void pdf14_unpack_additive(int num_comp, qx_color_index color, pdf14_device *, byte *out)
{
    for (int i = std::min(num_comp, 8) - 1; i >= 0; --i) {
        out[i] = (byte)(color & 0xff);
        color >>= 8;
    }
}

// Gives complements, so full ink, 255, comes out as 0 and blends like an additive colour.
// pdf14_fill_rectangle complements the stored pixels to match.
void pdf14_unpack_subtractive(int num_comp, qx_color_index color, pdf14_device *, byte *out)
{
    for (int i = std::min(num_comp, 8) - 1; i >= 0; --i) {
        out[i] = (byte)(255 - (color & 0xff));
        color >>= 8;
    }
}

void pdf14_unpack_custom(int num_comp, qx_color_index color, pdf14_device *p14dev, byte *out)
{
    // Starting from zeros means that without a target decoder the components come out as 255, the
    // complement of no ink.
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    qx_device *target = p14dev->target;
    num_comp = std::clamp(num_comp, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    if (target != nullptr && target->procs.decode_color != nullptr)
        target->procs.decode_color(target, color, cv);
    for (int i = 0; i < num_comp; ++i)
        out[i] = (byte)(255 - (cv[i] >> 8));
}

void pdf14_unpack_compressed(int num_comp, qx_color_index color, pdf14_device *p14dev, byte *out)
{
    devn_params_t *params = pdf14_devn_params(p14dev);
    if (params->compressed_color_list == nullptr) {
        pdf14_unpack_subtractive(num_comp, color, p14dev, out);
        return;
    }
    // The list's own unpacker takes the index as 8 bytes, top byte first.
    byte in[8];
    for (int k = 7; k >= 0; --k) {
        in[k] = (byte)(color & 0xff);
        color >>= 8;
    }
    num_comp = std::clamp(num_comp, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    devn_unpack_row(p14dev, num_comp, params, 1, in, out);
    for (int i = 0; i < num_comp; ++i)
        out[i] = (byte)(255 - out[i]);
}

// ---- The CMYK-and-spot maps -----------------------------------------------------------------

namespace {

// The maps below fill the first four components; without this the others would keep whatever the
// caller's array held.
void zero_spots(const qx_device *dev, frac out[])
{
    for (int i = 4; i < num_comps(dev); ++i)
        out[i] = 0;
}

}  // namespace

void pdf14_gray_cs_to_cmyk_cm(qx_device *dev, frac gray, frac out[])
{
    out[0] = out[1] = out[2] = 0;
    out[3] = (frac)(frac_1 - gray);
    zero_spots(dev, out);
}

void pdf14_rgb_cs_to_cmyk_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b,
                             frac out[])
{
    if (pis != nullptr) {
        color_rgb_to_cmyk(r, g, b, pis, out, dev->memory);
    } else {
        // Without a state the gray part moves wholly into black. RGB of 0.75, 0.5, 0.25 gives c,
        // m, y of 0.25, 0.5, 0.75, so k is 0.25 and the inks left are 0, 0.25 and 0.5.
        const frac c = (frac)(frac_1 - r), m = (frac)(frac_1 - g), y = (frac)(frac_1 - b);
        const frac k = std::min({c, m, y});
        out[0] = (frac)(c - k);
        out[1] = (frac)(m - k);
        out[2] = (frac)(y - k);
        out[3] = k;
    }
    zero_spots(dev, out);
}

void pdf14_cmyk_cs_to_cmyk_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[])
{
    out[0] = c;
    out[1] = m;
    out[2] = y;
    out[3] = k;
    zero_spots(dev, out);
}

const qx_cm_map_procs pdf14_DeviceCMYKspot_procs = {
    pdf14_gray_cs_to_cmyk_cm, pdf14_rgb_cs_to_cmyk_cm, pdf14_cmyk_cs_to_cmyk_cm};

const qx_cm_map_procs *pdf14_cmykspot_get_color_mapping_procs(const qx_device *)
{
    return &pdf14_DeviceCMYKspot_procs;
}

// ---- The compressed colour list as parameters -----------------------------------------------

namespace {

// Writes the lowest byte first, whatever the machine's own order, and leaves p after the field;
// the caller provides the room. 0x0102 in two bytes is written as 02 01.
void put_le(byte *&p, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        *p++ = (byte)(v >> (8 * i));
}

// Reads little-endian fields from a string, refusing to pass its end.
struct le_reader {
    const byte *p;
    const byte *end;
    bool ok = true;
    std::uint64_t get(int bytes)
    {
        // A short read fails for good: p moves to the end, so later fields fail too and the caller
        // may test ok once after a run of reads.
        if (end - p < bytes) {
            ok = false;
            p = end;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= (std::uint64_t)p[i] << (8 * i);
        p += bytes;
        return v;
    }
};

// "%s_%d" of the parent's name and the index, on the caller's list.
char *sub_level_name(qm_memory_t *mem, const char *keyname, int i, keyname_link_list_t **plist)
{
    // Twelve bytes cover the underscore, up to ten digits of a non-negative int and the
    // terminator. Index 3 under "Name" gives "Name_3", and sub-level 5 of that gives "Name_3_5".
    const size_t len = std::strlen(keyname) + 12;
    char *name = (char *)qm_alloc_bytes(mem, (uint)len, "keyname_link_list");
    if (name == nullptr)
        return nullptr;
    std::snprintf(name, len, "%s_%d", keyname, i);
    // With a list given, the list owns the name and free_temp_keyname_list frees it; without one
    // the caller must free it.
    if (plist != nullptr) {
        auto *link = (keyname_link_list_t *)qm_alloc_bytes(mem, sizeof(keyname_link_list_t),
                                                           "keyname_link_list");
        if (link == nullptr) {
            qm_free_object(mem, name, "keyname_link_list");
            return nullptr;
        }
        link->key_name = name;
        link->next = *plist;
        *plist = link;
    }
    return name;
}

}  // namespace

void free_temp_keyname_list(qm_memory_t *mem, keyname_link_list_t *list)
{
    while (list != nullptr) {
        keyname_link_list_t *next = list->next;
        qm_free_object(mem, list->key_name, "free_temp_keyname_list");
        qm_free_object(mem, list, "free_temp_keyname_list");
        list = next;
    }
}

// Writes one node as a string under keyname, then calls itself for the sub-levels under derived
// names. A null node writes nothing. On an error the strings written so far are not taken back.
int get_param_compressed_color_list_elem(qx_device *pdev, qm_param_list *plist,
                                         compressed_color_list_t *pcomp_list, const char *keyname,
                                         keyname_link_list_t **pkeyname_list)
{
    if (pcomp_list == nullptr)
        return 0;
    // Sub-level pointers occupy the slots from 0 and bit maps those from first_bit_map. Clamping
    // the second count against the first keeps the two uses of u from overlapping.
    const int num_sub = std::clamp(pcomp_list->num_sub_level_ptrs, 0, QX_NUM_ENCODE_LIST_ITEMS);
    const int first = std::clamp(pcomp_list->first_bit_map, num_sub, QX_NUM_ENCODE_LIST_ITEMS);
    byte buf[COMPRESSED_LIST_BUF_SIZE];
    byte *p = buf;
    put_le(p, (std::uint64_t)num_sub, 2);
    put_le(p, (std::uint64_t)first, 2);
    for (int i = first; i < QX_NUM_ENCODE_LIST_ITEMS; ++i) {
        const comp_bit_map_list_t &m = pcomp_list->u[i].comp_data;
        put_le(p, (std::uint16_t)m.num_comp, 2);
        put_le(p, (std::uint16_t)m.num_non_solid_comp, 2);
        put_le(p, m.solid_not_100 ? 1 : 0, 1);
        put_le(p, m.colorants, 8);
        // Solid colorants are written only when the two counts differ, making a map 13 or 21 bytes
        // long; the reader applies the same test to the counts it has just read.
        if (m.num_comp != m.num_non_solid_comp)
            put_le(p, m.solid_colorants, 8);
    }
    qm_param_string str{buf, (unsigned)(p - buf), false};
    int code = param_write_string(plist, keyname, &str);
    if (code < 0)
        return code;
    qm_memory_t *mem = devn_memory(pdev);
    for (int i = 0; i < num_sub; ++i) {
        const char *name = sub_level_name(mem, keyname, i, pkeyname_list);
        if (name == nullptr)
            return qm_error_here(qm_error_VMerror);
        code = get_param_compressed_color_list_elem(pdev, plist, pcomp_list->u[i].sub_level_ptrs,
                                                    name, pkeyname_list);
        if (pkeyname_list == nullptr)
            qm_free_object(mem, (void *)name, "keyname_link_list");
        if (code < 0)
            return code;
    }
    return 0;
}

// Builds a node and its sub-levels from the strings that get_param_compressed_color_list_elem
// writes. *ppcomp_list is set on full success only: an absent parameter returns 0 with it null,
// and a failure frees what was built.
int put_param_compressed_color_list_elem(qx_device *pdev, qm_param_list *plist,
                                         compressed_color_list_t **ppcomp_list, const char *keyname,
                                         int num_comps)
{
    *ppcomp_list = nullptr;
    qm_param_string str{};
    int code = param_read_string(plist, keyname, &str);
    if (code == 1)
        return 0;
    if (code < 0) {
        param_signal_error(plist, keyname, code);
        return code;
    }
    // The string comes from the job: every count is checked against it.
    le_reader in{str.data, str.data + str.size};
    const int num_sub = (int)in.get(2);
    const int first = (int)in.get(2);
    // num_comps falls by one per sub-level, and a node with sub-levels needs more than one.
    // Starting from TOP_ENCODED_LEVEL, 7, the tree is therefore at most seven nodes deep, whatever
    // the strings say.
    if (!in.ok || first > QX_NUM_ENCODE_LIST_ITEMS || num_sub > first ||
        (num_sub > 0 && num_comps <= 1) || num_comps < 1) {
        param_signal_error(plist, keyname, qm_error_rangecheck);
        return qm_error_here(qm_error_rangecheck);
    }
    qm_memory_t *mem = devn_memory(pdev);
    compressed_color_list_t *node = alloc_compressed_color_list_elem(mem, num_comps);
    if (node == nullptr)
        return qm_error_here(qm_error_VMerror);
    node->first_bit_map = first;
    for (int i = first; i < QX_NUM_ENCODE_LIST_ITEMS && in.ok; ++i) {
        comp_bit_map_list_t &m = node->u[i].comp_data;
        const int nc = (int)in.get(2);
        const int nn = (int)in.get(2);
        const int flag = (int)in.get(1);
        m.colorants = in.get(8);
        m.solid_colorants = nc != nn ? in.get(8) : 0;
        if (nc > QX_DEVICE_COLOR_MAX_COMPONENTS || nn > nc || flag > 1)
            in.ok = false;
        m.num_comp = (std::int16_t)nc;
        m.num_non_solid_comp = (std::int16_t)nn;
        m.solid_not_100 = flag != 0;
    }
    // Leftover bytes are refused as well as short strings: the string must end exactly where the
    // last bit map does.
    if (!in.ok || in.p != in.end) {
        free_compressed_color_list(mem, node);
        param_signal_error(plist, keyname, qm_error_rangecheck);
        return qm_error_here(qm_error_rangecheck);
    }
    for (int i = 0; i < num_sub; ++i) {
        char *name = sub_level_name(mem, keyname, i, nullptr);
        compressed_color_list_t *sub = nullptr;
        code = name == nullptr
                   ? qm_error_here(qm_error_VMerror)
                   : put_param_compressed_color_list_elem(pdev, plist, &sub, name, num_comps - 1);
        if (name != nullptr)
            qm_free_object(mem, name, "keyname_link_list");
        if (code >= 0 && sub == nullptr)  // a sub-level the list names must be there
            code = qm_error_here(qm_error_rangecheck);
        if (code < 0) {
            free_compressed_color_list(mem, node);
            return code;
        }
        node->u[i].sub_level_ptrs = sub;
        // The count rises after the slot is filled, so a failure at a later sub-level frees a node
        // that claims just the pointers it has.
        node->num_sub_level_ptrs = i + 1;
    }
    *ppcomp_list = node;
    return 0;
}

// Replaces the spot names by those in the parameters. Without PDF14NumSpotColors nothing changes;
// a name that is absent or unreadable leaves its slot as it was.
int put_param_pdf14_spot_names(qx_device *pdev, qx_devn_separations *pseparations,
                               qm_param_list *plist)
{
    int num_spot = 0;
    int code = param_read_int(plist, "PDF14NumSpotColors", &num_spot);
    if (code == 1)
        return 0;
    if (code < 0) {
        param_signal_error(plist, "PDF14NumSpotColors", code);
        return code;
    }
    if (num_spot < 1 || num_spot > QX_DEVN_MAX_SEPARATIONS) {
        param_signal_error(plist, "PDF14NumSpotColors", qm_error_rangecheck);
        return qm_error_here(qm_error_rangecheck);
    }
    qm_memory_t *mem = devn_memory(pdev);
    for (int i = 0; i < num_spot; ++i) {
        char key[40];
        std::snprintf(key, sizeof key, "PDF14SpotName_%d", i);
        qm_param_string str{};
        code = param_read_string(plist, key, &str);
        if (code == 1)
            continue;
        if (code < 0) {
            param_signal_error(plist, key, code);
            continue;
        }
        byte *name = nullptr;
        if (str.size > 0) {
            // The new name is allocated before the old one is freed, so running out of memory
            // leaves this slot valid. An empty name is stored as null with size 0.
            name = qm_alloc_bytes(mem, str.size, "put_param_pdf14_spot_names");
            if (name == nullptr)
                return qm_error_here(qm_error_VMerror);
            std::memcpy(name, str.data, str.size);
        }
        devn_separation_name &slot = pseparations->names[i];
        if (slot.data != nullptr)
            qm_free_object(mem, slot.data, "put_param_pdf14_spot_names");
        slot.data = name;
        slot.size = (int)str.size;
    }
    // Names beyond the new count go, so that none is left unowned.
    for (int i = num_spot; i < QX_DEVN_MAX_SEPARATIONS; ++i) {
        devn_separation_name &slot = pseparations->names[i];
        if (slot.data != nullptr)
            qm_free_object(mem, slot.data, "put_param_pdf14_spot_names");
        slot = {0, nullptr};
    }
    pseparations->num_separations = num_spot;
    return 0;
}

// The colour list is built first but installed last: if the names fail, it is freed and the device
// keeps its former list. An absent list parameter also keeps the former one.
int pdf14_put_devn_params(qx_device *pdev, devn_params_t *pdevn_params, qm_param_list *plist)
{
    compressed_color_list_t *list = nullptr;
    int code = put_param_compressed_color_list_elem(pdev, plist, &list, "PDF14CompressedColorList",
                                                    TOP_ENCODED_LEVEL);
    if (code < 0)
        return code;
    code = put_param_pdf14_spot_names(pdev, &pdevn_params->pdf14_separations, plist);
    if (code < 0) {
        if (list != nullptr)
            free_compressed_color_list(devn_memory(pdev), list);
        return code;
    }
    if (list != nullptr) {
        if (pdevn_params->pdf14_compressed_color_list != nullptr)
            free_compressed_color_list(devn_memory(pdev),
                                       pdevn_params->pdf14_compressed_color_list);
        pdevn_params->pdf14_compressed_color_list = list;
    }
    return 0;
}

// ---- Registration ---------------------------------------------------------------------------

namespace {

const qx_pdf14_devn_procs pdf14_devn = {pdf14_put_devn_params};

}  // namespace

// The compositor type is registered last, after the parameter procedure and the pattern set-up
// have succeeded; the first failure is returned at once.
int qm_transparency_init(qm_memory_t *mem)
{
    int code = qm_lib_register(mem, &qm_lib_ctx::pdf14_devn, &pdf14_devn);
    if (code >= 0)
        code = pdf14_pattern_init(mem);
    if (code < 0)
        return code;
    return qm_lib_register(mem, &qm_lib_ctx::transparency_compositor,
                           &qm_composite_pdf14trans_type);
}
