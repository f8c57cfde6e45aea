// Compressed colours: up to 64 components in one 64-bit colour index. The
// top bytes of the index are a path of slot numbers through a tree of
// colorant bit maps (at most three levels: nodes of level 7, 6 and 5); the
// map says which components are present and which are solid, and the low
// bits hold the values of the others, fewer bits each the more there are.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/devicen_params.h"

// Packs a device colour into an index and back, using a tree of bit maps that grows as colours
// turn up. Encoding sorts the components into absent, solid and valued, searches the tree for a
// map that covers the colour, adds one if none does, then packs the values in the order in which
// decoding takes them out. The tree hangs off the device parameters and is made when the first
// colour is encoded. An index can be read only with the tree that gave its path, or a copy with
// the same slots, so the tree must live as long as the pixels.
const int num_comp_bits[QX_NUM_ENCODED_VALUE_COMPONENTS + 1] = {8, 8, 8, 8, 8, 8, 8, 8,
                                                                7, 6, 5, 5, 4, 4, 4};
// Multiplying repeats a short value until it fills 24 bits, so that full scale stays full scale:
// with 5 bits, 0x1f * 0x84210 = 0xfffff0, whose top 16 bits are 0xffff. Each factor must match the
// width at the same position in num_comp_bits.
const int comp_bit_factor[QX_NUM_ENCODED_VALUE_COMPONENTS + 1] = {
    0x10101, 0x10101, 0x10101, 0x10101, 0x10101,  0x10101,  0x10101, 0x10101,
    0x20408, 0x41041, 0x84210, 0x84210, 0x111111, 0x111111, 0x111111};

// The nodes live in non-collected memory: nothing to trace.
const qm_memory_struct_type_t st_compressed_color_list = {sizeof(compressed_color_list_t),
                                                          "encode color list",
                                                          nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr};

namespace {

// Path and values share 64 bits. Level 7 uses one path byte and leaves 56 bits, enough for 7
// values of 8 bits or 14 of 4; level 6 leaves 48 for 6 values of 8, level 5 leaves 40 for 5.
constexpr int top_level = 7;
constexpr int leaf_level = 5;  // the path has three bytes at most
constexpr int slot_shift = 56;

int value_slots(int n) { return std::clamp(n, 0, QX_NUM_ENCODED_VALUE_COMPONENTS); }
std::uint64_t bit(int i) { return (std::uint64_t)1 << i; }

// A path found one level down, seen from this node's slot.
qx_color_index prefix(int slot, qx_color_index sub_path)
{
    // The sub-path starts in the top byte; moving it down one byte makes room for this slot. Slot
    // 2 before a path byte 0xfd gives the bytes 02 fd.
    return (sub_path >> 8) | ((qx_color_index)slot << slot_shift);
}

int count_bits(std::uint64_t v) { return __builtin_popcountll(v); }

}  // namespace

compressed_color_list_t *alloc_compressed_color_list_elem(qm_memory_t *mem, int num_comps)
{
    auto *p = static_cast<compressed_color_list_t *>(
        qm_alloc_struct(mem, &st_compressed_color_list, "alloc_compressed_color_list"));
    if (p == nullptr)
        return nullptr;
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    p->level_num_comp = num_comps;
    // Child pointers fill the slots from 0 up, maps from the end down; one past the last slot
    // means no maps yet.
    p->first_bit_map = QX_NUM_ENCODE_LIST_ITEMS;
    return p;
}

void free_compressed_color_list(qm_memory_t *mem, compressed_color_list_t *pcomp_list)
{
    if (pcomp_list == nullptr)
        return;
    // Only slots below num_sub_level_ptrs hold child pointers. The children go first, because
    // their addresses are in the node freed next.
    for (int i = 0; i < pcomp_list->num_sub_level_ptrs; ++i)
        free_compressed_color_list(mem, pcomp_list->u[i].sub_level_ptrs);
    qm_free_object(mem, pcomp_list, "free_compressed_color_list");
}

// Fills des, a fresh node whose level is already set, slot for slot, so that indices made with src
// decode with des too. What des held before is overwritten, not freed.
int copy_color_list(compressed_color_list_t *src, compressed_color_list_t *des, qm_memory_t *mem)
{
    des->first_bit_map = src->first_bit_map;
    des->num_sub_level_ptrs = 0;
    for (int i = 0; i < src->num_sub_level_ptrs; ++i) {
        compressed_color_list_t *sub =
            alloc_compressed_color_list_elem(mem, des->level_num_comp - 1);
        if (sub == nullptr)
            return qm_throw_imp(__func__, __FILE__, __LINE__, 0, -1,
                                "copy_color_list allocation error");
        des->u[i].sub_level_ptrs = sub;
        // Counted before the recursion, so that after a failure further down the owner of des can
        // still free this child.
        des->num_sub_level_ptrs = i + 1;
        const int code = copy_color_list(src->u[i].sub_level_ptrs, sub, mem);
        if (code < 0)
            return code;
    }
    for (int i = src->first_bit_map; i < QX_NUM_ENCODE_LIST_ITEMS; ++i)
        des->u[i].comp_data = src->u[i].comp_data;
    return 0;
}

// Stores the map in the first node on the way down whose level does not exceed the map's value
// count, or in a leaf. A map of 5 values entering at level 7 passes through a level 6 child into a
// level 5 one. On false, for want of room or memory, plist_index is left unset.
bool sub_level_add_compressed_color_list(qm_memory_t *mem, comp_bit_map_list_t *pnew_comp_bit_map,
                                         compressed_color_list_t *pcomp_list,
                                         qx_color_index *plist_index)
{
    if (pnew_comp_bit_map->num_non_solid_comp >= pcomp_list->level_num_comp ||
        pcomp_list->level_num_comp <= leaf_level) {
        const int slot = pcomp_list->first_bit_map - 1;
        // The slot next to the children is never given to a map, so it stays open for one more
        // child.
        if (slot <= pcomp_list->num_sub_level_ptrs)
            return false;
        pcomp_list->u[slot].comp_data = *pnew_comp_bit_map;
        pcomp_list->first_bit_map = slot;
        *plist_index = (qx_color_index)slot << slot_shift;
        return true;
    }
    qx_color_index sub_path = 0;
    for (int i = 0; i < pcomp_list->num_sub_level_ptrs; ++i)
        if (sub_level_add_compressed_color_list(mem, pnew_comp_bit_map,
                                                pcomp_list->u[i].sub_level_ptrs, &sub_path)) {
            *plist_index = prefix(i, sub_path);
            return true;
        }
    const int slot = pcomp_list->num_sub_level_ptrs;
    if (slot >= pcomp_list->first_bit_map)
        return false;
    compressed_color_list_t *sub =
        alloc_compressed_color_list_elem(mem, pcomp_list->level_num_comp - 1);
    if (sub == nullptr)
        return false;
    pcomp_list->u[slot].sub_level_ptrs = sub;
    // If filling the child then fails, it stays as an empty node that later maps can use and that
    // is freed with the tree.
    pcomp_list->num_sub_level_ptrs = slot + 1;
    if (!sub_level_add_compressed_color_list(mem, pnew_comp_bit_map, sub, &sub_path))
        return false;
    *plist_index = prefix(slot, sub_path);
    return true;
}

// Changes the caller's map too, and the caller must pack its values by the widened one. With two
// colorants, one of them solid, the solid one becomes a value (2 values), then three absent
// components join (5 values). Even the deepest node has room for five values of 8 bits, so this
// costs no precision.
bool add_compressed_color_list(qm_memory_t *mem, comp_bit_map_list_t *pnew_comp_bit_map,
                               compressed_color_list_t *pcomp_list, qx_color_index *plist_index)
{
    comp_bit_map_list_t &m = *pnew_comp_bit_map;
    // Narrow maps are widened to five value slots, so that they serve more
    // colours: solid colorants first, then absent components.
    if (m.num_non_solid_comp <= 4) {
        for (int i = 0; i < 64 && m.num_non_solid_comp < 5; ++i)
            if (m.solid_colorants & bit(i)) {
                m.solid_colorants &= ~bit(i);
                ++m.num_non_solid_comp;
            }
        for (int i = 0; i < 64 && m.num_comp < 5; ++i)
            if (!(m.colorants & bit(i))) {
                m.colorants |= bit(i);
                ++m.num_comp;
                ++m.num_non_solid_comp;
            }
    }
    return sub_level_add_compressed_color_list(mem, pnew_comp_bit_map, pcomp_list, plist_index);
}

comp_bit_map_list_t *search_compressed_color_list(int num_comp, compressed_color_list_t *pcomp_list,
                                                  comp_bit_map_list_t *pnew_comp_bit_map,
                                                  qx_color_index *plist_index)
{
    const comp_bit_map_list_t &m = *pnew_comp_bit_map;
    for (int slot = QX_NUM_ENCODE_LIST_ITEMS - 1; slot >= pcomp_list->first_bit_map; --slot) {
        comp_bit_map_list_t *p = &pcomp_list->u[slot].comp_data;
        // A map serves when it has every colorant of the colour and treats as solid nothing that
        // needs a value. A surplus colorant only costs a slot holding zero. Full solids and
        // shared-value solids do not mix, as they decode differently.
        if (p->solid_not_100 != m.solid_not_100 || (m.colorants & ~p->colorants) != 0 ||
            (p->solid_colorants & ~m.solid_colorants) != 0)
            continue;
        // A map with more slots may have fewer bits for each. A colour of 7 values could have 8
        // bits each, so a covering map of 9 slots with 6 bits is turned down, and that ends the
        // scan of this node's own maps.
        if (num_comp_bits[value_slots(p->num_non_solid_comp)] >=
            num_comp_bits[value_slots(m.num_non_solid_comp)]) {
            *plist_index = (qx_color_index)slot << slot_shift;
            return p;
        }
        break;
    }
    // Maps below this node have fewer value slots than its level, so a colour that needs as many
    // as the level cannot be held there.
    if (pcomp_list->level_num_comp > m.num_non_solid_comp) {
        qx_color_index sub_path = 0;
        for (int i = 0; i < pcomp_list->num_sub_level_ptrs; ++i) {
            comp_bit_map_list_t *p = search_compressed_color_list(
                num_comp, pcomp_list->u[i].sub_level_ptrs, pnew_comp_bit_map, &sub_path);
            if (p != nullptr) {
                *plist_index = prefix(i, sub_path);
                return p;
            }
        }
    }
    return nullptr;
}

// Follows the path bytes from the top. A slot below the child count leads down; any other is taken
// as a map and ends the path. New children take only free slots, so a map's slot never becomes a
// child's.
comp_bit_map_list_t *find_bit_map(qx_color_index index, compressed_color_list_t *pcomp_list)
{
    for (int depth = 0; pcomp_list != nullptr && depth < 3; ++depth) {
        const int slot = (int)((index >> (slot_shift - 8 * depth)) & 0xff);
        if (slot >= pcomp_list->num_sub_level_ptrs)
            return &pcomp_list->u[slot].comp_data;
        pcomp_list = pcomp_list->u[slot].sub_level_ptrs;
    }
    return nullptr;
}

qx_color_index devn_encode_compressed_color(qx_device *dev, const qx_color_value colors[],
                                            devn_params_t *pparams)
{
    const int n = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    comp_bit_map_list_t m{};
    int num_solid = 0;
    // Values up to 0xff count as absent and those above 0xff00 as solid, so they decode to exactly
    // 0 and 0xffff without needing value bits.
    for (int i = 0; i < n; ++i)
        if (colors[i] > 0xff) {
            m.colorants |= bit(i);
            ++m.num_comp;
            if (colors[i] > 0xff00) {
                m.solid_colorants |= bit(i);
                ++num_solid;
            }
        }
    int non_solid = m.num_comp - num_solid;
    int common = 0;
    // Beyond 7 values the width drops below 8 bits, so it pays to let equal components share one.
    // Of 20 colorants, none solid, 10 have the high byte 0x80: the other 10 and the shared value
    // make 11 values of 5 bits, where 20 would not fit at all.
    if (non_solid > 7 && num_solid < m.num_comp / 2) {
        // The most frequent high byte among the colorants (absent components
        // are not counted: they are no value of the map).
        int count[256] = {};
        int best = 0, best_count = 0;
        for (int i = 0; i < n; ++i) {
            if (!(m.colorants & bit(i)))
                continue;
            const int hb = colors[i] >> 8;
            if (++count[hb] > best_count) {
                best_count = count[hb];
                best = hb;
            }
        }
        // The shared value takes a slot itself, so the group must outnumber the solids it replaces
        // by more than one; with 13 others the limit of 14 is reached.
        if (best_count > num_solid + 1 && m.num_comp - best_count <= 13) {
            m.solid_colorants = 0;
            for (int i = 0; i < n; ++i)
                if ((m.colorants & bit(i)) && (colors[i] >> 8) == best)
                    m.solid_colorants |= bit(i);
            m.solid_not_100 = true;
            common = best;
            non_solid = m.num_comp - best_count + 1;
        }
    }
    if (non_solid > QX_NUM_ENCODED_VALUE_COMPONENTS)
        return QX_NON_ENCODEABLE_COLOR;
    m.num_non_solid_comp = (std::int16_t)non_solid;

    qm_memory_t *mem = devn_memory(dev);
    if (pparams->compressed_color_list == nullptr) {
        compressed_color_list_t *top = alloc_compressed_color_list_elem(mem, top_level);
        if (top == nullptr)
            return QX_NON_ENCODEABLE_COLOR;
        // Two maps that serve most colours of few colorants.
        for (int k = 0; k < 2; ++k) {
            // The first covers components 0 to 6, the second 4 to 10, each with 7 values of 8
            // bits.
            comp_bit_map_list_t &p = top->u[QX_NUM_ENCODE_LIST_ITEMS - 1 - k].comp_data;
            p = comp_bit_map_list_t{};
            p.num_comp = p.num_non_solid_comp = 7;
            for (int i = 4 * k; i < 4 * k + 7; ++i)
                p.colorants |= bit(i);
        }
        top->first_bit_map = QX_NUM_ENCODE_LIST_ITEMS - 2;
        pparams->compressed_color_list = top;
    }
    qx_color_index index = 0;
    const comp_bit_map_list_t *p =
        search_compressed_color_list(n, pparams->compressed_color_list, &m, &index);
    if (p == nullptr) {
        if (!add_compressed_color_list(mem, &m, pparams->compressed_color_list, &index))
            return QX_NON_ENCODEABLE_COLOR;
        p = &m;
    }
    // The width comes from the map in use, not from the colour, because decoding sees only the
    // map.
    const int e = num_comp_bits[value_slots(p->num_non_solid_comp)];
    int shift = 0;
    qx_color_index values = 0;
    if (p->solid_not_100) {
        // The shared value goes lowest, as decode takes it out first. With 5 bits, 0x80 is stored
        // as 0x10 and comes back as 0x8421.
        values |= (qx_color_index)(common >> (8 - e));
        shift = e;
    }
    for (int i = 0; i < n && shift < 64; ++i)
        if ((p->colorants & bit(i)) && !(p->solid_colorants & bit(i))) {
            values |= (qx_color_index)(colors[i] >> (16 - e)) << shift;
            shift += e;
        }
    index |= values;
    // These two indices have a meaning of their own, so a colour whose bits happen to match one is
    // given another index.
    if (index == QX_NO_COMP_COLOR || index == QX_NON_ENCODEABLE_COLOR)
        index = QX_NON_ENCODEABLE_COLOR - 1;
    return index;
}

namespace {

// Walks the map of an index and hands each component's value at out_bits
// (16 or 8) precision to put; false when the index names no map.
template <class Put>
bool decode(qx_color_index color, compressed_color_list_t *list, int n, int out_shift, int full,
            Put put)
{
    const comp_bit_map_list_t *p = find_bit_map(color, list);
    if (p == nullptr)
        return false;
    const int slots = value_slots(p->num_non_solid_comp);
    const int e = num_comp_bits[slots];
    const std::uint64_t factor = (std::uint64_t)comp_bit_factor[slots];
    const qx_color_index mask = ((qx_color_index)1 << e) - 1;
    int solid = full;
    if (p->solid_not_100) {
        solid = (int)(((color & mask) * factor) >> out_shift);
        color >>= e;
    }
    for (int i = 0; i < n; ++i) {
        if (!(p->colorants & bit(i)))
            put(i, 0);
        else if (p->solid_colorants & bit(i))
            put(i, solid);
        else {
            // The product has 24 bits, so a shift of 8 leaves 16 and a shift of 16 leaves 8. A
            // 4-bit 0xa becomes 0xaaaaaa, hence 0xaaaa or 0xaa.
            put(i, (int)(((color & mask) * factor) >> out_shift));
            color >>= e;
        }
    }
    return true;
}

}  // namespace

int devn_decode_compressed_color(qx_device *dev, qx_color_index color, qx_color_value out[],
                                 devn_params_t *pparams)
{
    const int n = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    // A colour that could not be encoded comes out as full ink everywhere, an index without a map
    // as no ink; both return 0.
    if (color == QX_NON_ENCODEABLE_COLOR) {
        std::fill(out, out + n, (qx_color_value)0xffff);
        return 0;
    }
    if (!decode(color, pparams->compressed_color_list, n, 8, 0xffff,
                [&](int i, int v) { out[i] = (qx_color_value)v; }))
        std::fill(out, out + n, (qx_color_value)0);
    return 0;
}

int devn_unpack_row(qx_device *dev, int num_comp, devn_params_t *pparams, int width, const byte *in,
                    byte *out)
{
    num_comp = std::clamp(num_comp, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    // Without a tree the pixels are plain bytes, one a component: at depth 32 with 6 components, 4
    // are copied and 2 set to zero. With a tree, a pixel is an 8-byte index, high byte first, and
    // the result counts those that gave no colour.
    if (pparams->compressed_color_list == nullptr) {
        const int bytes = std::max(dev->color_info.depth / 8, 1);
        const int copied = std::min(num_comp, bytes);
        for (int x = 0; x < width; ++x, in += bytes, out += num_comp) {
            std::copy(in, in + copied, out);
            std::fill(out + copied, out + num_comp, (byte)0);
        }
        return 0;
    }
    int non_encodable = 0;
    for (int x = 0; x < width; ++x, in += 8, out += num_comp) {
        qx_color_index color = 0;
        for (int k = 0; k < 8; ++k)
            color = color << 8 | in[k];
        if (color == QX_NON_ENCODEABLE_COLOR ||
            !decode(color, pparams->compressed_color_list, num_comp, 16, 0xff,
                    [&](int i, int v) { out[i] = (byte)v; })) {
            std::fill(out, out + num_comp, (byte)0);
            ++non_encodable;
        }
    }
    return non_encodable;
}

namespace {

void print_bits(qm_memory_t *mem, std::uint64_t v, int num_comp)
{
    for (int i = num_comp - 1; i >= 0; --i) {
        errprintf(mem, "%d", (int)((v >> i) & 1));
        // Groups are counted from component 0, so 10 components print as two digits, a space and
        // eight digits.
        if (i % 8 == 0 && i != 0)
            errprintf(mem, " ");
    }
}

}  // namespace

void print_compressed_color_list(qm_memory_t *mem, compressed_color_list_t *pcomp_list,
                                 int num_comp)
{
    if (pcomp_list == nullptr)
        return;
    // The shift in print_bits is defined only for positions below 64.
    num_comp = std::clamp(num_comp, 0, 64);
    errprintf(mem, "List level = %d\n", pcomp_list->level_num_comp);
    for (int slot = QX_NUM_ENCODE_LIST_ITEMS - 1; slot >= pcomp_list->first_bit_map; --slot) {
        const comp_bit_map_list_t &p = pcomp_list->u[slot].comp_data;
        errprintf(mem, "%3d%4d%4d %d ", slot, p.num_comp, p.num_non_solid_comp,
                  (int)p.solid_not_100);
        print_bits(mem, p.colorants, num_comp);
        errprintf(mem, "    ");
        print_bits(mem, p.solid_colorants, num_comp);
        errprintf(mem, "\n");
    }
    for (int i = 0; i < pcomp_list->num_sub_level_ptrs; ++i)
        print_compressed_color_list(mem, pcomp_list->u[i].sub_level_ptrs, num_comp);
}
