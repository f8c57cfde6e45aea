// .buildcmap: a CMap dictionary's code space and lookup ranges (.CodeMapData,
// written by the CIDInit procedure set) become a library CMap. The CMap lives
// in heap memory; CodeMap holds a VM box whose finaliser frees it, so the CMap
// lasts exactly as long as the dictionary can be reached.
#include "psfont/psfont.h"

#include <cstring>
#include <vector>

#include "base/errors.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/iutil.h"

namespace {

// Turns a CMap dictionary into a CMap that owns its data and is held by the dictionary's CodeMap
// entry. zbuildcmap checks the dictionary, copies the CMap name and CIDSystemInfo strings into one
// heap block, and then has the acquire functions copy the code space, the definitions and the
// notdef mappings. Those functions hang each block on the CMap as soon as it is allocated, so one
// qm_cmap_free in zbuildcmap cleans up after a failure. The box is made once the data is complete,
// and its finaliser then owns the CMap. Glyph values are stored as name table indices, which the
// glyph_name callback turns back into text.
struct cmap_box {
    qm_cmap_t *cmap;
};

// Runs when the memory manager disposes of the box. The CMap is in the heap, where nothing else
// would release it, and clearing the field leaves no stale pointer behind.
void cmap_box_finalize(void *vbox)
{
    auto *box = static_cast<cmap_box *>(vbox);
    qm_cmap_free(box->cmap);
    box->cmap = nullptr;
}

// The address of this descriptor also serves as a type tag: zfcmap_codemap_cmap compares against
// it before it treats a struct as a cmap_box.
const qm_memory_struct_type_t st_cmap_box =
    qm_st_simple(sizeof(cmap_box), "zbuildcmap(box)", cmap_box_finalize);

// A readable string, else invalidaccess or typecheck.
int readable_string(const ref *p)
{
    if (!r_has_type(p, t_string))
        return check_type_failed(p);
    if (!r_has_attr(p, a_read))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

// One CIDSystemInfo element; null (or unreadable) gives the null entry. The
// strings are measured here and copied later.
int cid_system_info_elt(const ref *pe, qm_cid_system_info_t *pcidsi)
{
    // Set before the first test, so that the early return for a null element already leaves a
    // complete entry behind.
    cid_system_info_set_null(pcidsi);
    if (r_has_type(pe, t_null) || !r_has_attr(pe, a_read))
        return 0;
    if (!r_has_type(pe, t_dictionary))
        return check_type_failed(pe);
    ref *preg = nullptr, *pord = nullptr;
    if (dict_find_string(pe, "Registry", &preg) <= 0 ||
        dict_find_string(pe, "Ordering", &pord) <= 0)
        qm_return_error(qm_error_rangecheck);
    int code;
    if ((code = readable_string(preg)) < 0 || (code = readable_string(pord)) < 0)
        return code;
    int supplement = 0;
    if ((code = dict_int_param(pe, "Supplement", 0, 0x7fffffff, -1, &supplement)) < 0)
        return code;
    // Both strings still point into the dictionary's own storage here. They hold until zbuildcmap
    // moves them into its heap block, so nothing may change the dictionary in between.
    pcidsi->Registry = {preg->value.const_bytes, r_size(preg)};
    pcidsi->Ordering = {pord->value.const_bytes, r_size(pord)};
    pcidsi->Supplement = supplement;
    return 0;
}

// The code space: a non-empty array of groups of (first, last) string pairs.
int acquire_code_ranges(qm_cmap_adobe1_t *pcmap, const ref *pref, qm_memory_t *mem)
{
    if (!r_is_array(pref) || r_size(pref) == 0)
        qm_return_error(qm_error_rangecheck);
    // The first pass validates the groups and counts the pairs, so that one block can hold all
    // ranges. Groups of 4 and 2 strings give 2 + 1 = 3 ranges.
    uint num_ranges = 0;
    for (uint i = 0; i < r_size(pref); ++i) {
        ref group;
        int code = array_get(mem, pref, long(i), &group);
        if (code < 0)
            return code;
        if (!r_is_array(&group) || (r_size(&group) & 1) != 0)
            qm_return_error(qm_error_rangecheck);
        num_ranges += r_size(&group) / 2;
    }
    // An outer array that holds nothing but empty groups passes the size test above and is caught
    // here.
    if (num_ranges == 0)
        qm_return_error(qm_error_rangecheck);
    auto *ranges = reinterpret_cast<qx_code_space_range_t *>(static_cast<void *>(qm_alloc_bytes(
        mem, uint(sizeof(qx_code_space_range_t) * num_ranges), "acquire_code_ranges")));
    if (ranges == nullptr)
        qm_return_error(qm_error_VMerror);
    // Attached before it is filled: if a pair below turns out to be bad, the function just returns
    // and zbuildcmap frees the block along with the CMap.
    pcmap->code_space_ranges = ranges;
    pcmap->num_code_ranges = int(num_ranges);
    uint n = 0;
    for (uint i = 0; i < r_size(pref); ++i) {
        ref group;
        // The result needs no test, because the first pass fetched the same element successfully.
        array_get(mem, pref, long(i), &group);
        for (uint j = 0; j < r_size(&group); j += 2) {
            ref first, last;
            int code;
            if ((code = array_get(mem, &group, long(j), &first)) < 0 ||
                (code = array_get(mem, &group, long(j + 1), &last)) < 0)
                return code;
            if (!r_has_type(&first, t_string) || !r_has_type(&last, t_string))
                qm_return_error(qm_error_rangecheck);
            // Both ends must have the same length of 1 to 4 bytes. memcmp orders them as
            // big-endian numbers, so <8140> to <9ffc> is accepted and <9ffc> to <8140> is a
            // rangecheck.
            const uint size = r_size(&first);
            if (size < 1 || size > 4 || r_size(&last) != size ||
                std::memcmp(first.value.const_bytes, last.value.const_bytes, size) > 0)
                qm_return_error(qm_error_rangecheck);
            qx_code_space_range_t *r = &ranges[n++];
            // Clears the bytes after the code as well: a 2-byte range leaves the rest of first and
            // last at zero.
            std::memset(r, 0, sizeof *r);
            std::memcpy(r->first, first.value.const_bytes, size);
            std::memcpy(r->last, last.value.const_bytes, size);
            r->size = int(size);
        }
    }
    return 0;
}

// One code map (definitions or notdef mappings) from its groups of lookup
// ranges of five elements each.
int acquire_code_map(i_ctx_t *i_ctx_p, qx_code_map_t *pcmap_map, const ref *pref,
                     qm_cmap_adobe1_t *pcmap, qm_memory_t *mem)
{
    // Two allocators are in play: vm is used to read PostScript objects and names, while mem
    // supplies the blocks that the CMap keeps.
    const qm_memory_t *vm = imemory;
    if (!r_is_array(pref))
        qm_return_error(qm_error_rangecheck);
    uint num_lookups = 0;
    for (uint i = 0; i < r_size(pref); ++i) {
        ref group;
        int code = array_get(vm, pref, long(i), &group);
        if (code < 0)
            return code;
        if (!r_is_array(&group) || r_size(&group) % 5 != 0)
            qm_return_error(qm_error_rangecheck);
        num_lookups += r_size(&group) / 5;
    }
    // Unlike the code space, a code map may be empty. This is normal for notdef mappings, and
    // pcmap_map then stays as it was.
    if (num_lookups == 0)
        return 0;
    auto *lookups = reinterpret_cast<qx_cmap_lookup_range_t *>(
        static_cast<void *>(qm_alloc_bytes(mem, uint(sizeof(qx_cmap_lookup_range_t) * num_lookups),
                                           "acquire_code_map(lookup ranges)")));
    if (lookups == nullptr)
        qm_return_error(qm_error_VMerror);
    // Zeroing comes before the array is attached. If a later range fails, the entries not yet
    // reached hold null pointers rather than garbage when the CMap is freed.
    std::memset(static_cast<void *>(lookups), 0, sizeof(qx_cmap_lookup_range_t) * num_lookups);
    pcmap_map->lookup = lookups;
    pcmap_map->num_lookup = int(num_lookups);
    name_table *nt = the_name_table(vm);
    uint n = 0;
    for (uint i = 0; i < r_size(pref); ++i) {
        ref group;
        array_get(vm, pref, long(i), &group);
        for (uint j = 0; j < r_size(&group); j += 5) {
            ref elts[5];
            for (uint k = 0; k < 5; ++k) {
                int code = array_get(vm, &group, long(j + k), &elts[k]);
                if (code < 0)
                    return code;
            }
            // One lookup range is five consecutive elements: key prefix, a 4-byte parameter
            // string, the keys, the values and a font index. Values are a string, or an array of
            // names for glyph values.
            const ref &prefix = elts[0], &params = elts[1], &keys = elts[2], &values = elts[3],
                      &fidx = elts[4];
            if (!r_has_type(&prefix, t_string) || !r_has_type(&params, t_string) ||
                !r_has_type(&keys, t_string) ||
                !(r_has_type(&values, t_string) || r_is_array(&values)) ||
                !r_has_type(&fidx, t_integer))
                qm_return_error(qm_error_typecheck);
            qx_cmap_lookup_range_t *r = &lookups[n++];
            r->cmap = pcmap;
            // Tells the CMap that the keys and values blocks belong to this range. It is set
            // before either is allocated, so it also holds when a check below fails.
            r->owns_data = true;
            const byte *pp = params.value.const_bytes;
            // The parameter bytes are key size, range flag, value type and value size. Prefix and
            // key together may not exceed 4 bytes: with a 1-byte prefix the key size can be at
            // most 3. The prefix length is tested first because 4 - r_size(&prefix) is unsigned
            // and would wrap for a longer prefix.
            if (r_size(&prefix) > 4 || r_size(&params) != 4 || pp[0] > 4 - r_size(&prefix) ||
                pp[1] > 1 || pp[2] > 3 || pp[3] == 0)
                qm_return_error(qm_error_rangecheck);
            r->key_prefix_size = int(r_size(&prefix));
            if (r_size(&prefix))
                std::memcpy(r->key_prefix, prefix.value.const_bytes, r_size(&prefix));
            r->key_size = pp[0];
            r->key_is_range = pp[1] != 0;
            r->value_type = pp[2];
            r->value_size = pp[3];
            // With a key size of 0 the prefix is the whole code, so there is exactly one entry and
            // the key string has to be empty.
            if (r->key_size == 0) {
                if (r_size(&keys) != 0)
                    qm_return_error(qm_error_rangecheck);
                r->num_entries = 1;
            } else {
                // A range entry stores a low and a high key, a single entry just one. With 2-byte
                // keys and the range flag set the step is 4, so 12 bytes of keys make 3 entries.
                const uint step = uint(r->key_size) * (r->key_is_range ? 2 : 1);
                if (r_size(&keys) % step != 0)
                    qm_return_error(qm_error_rangecheck);
                r->num_entries = int(r_size(&keys) / step);
            }
            r->keys.size = r_size(&keys);
            // At least one byte is requested, so that a null result means lack of memory and not
            // an empty key string.
            r->keys.data =
                qm_alloc_bytes(mem, r->keys.size ? r->keys.size : 1, "acquire_code_map(keys)");
            if (r->keys.data == nullptr)
                qm_return_error(qm_error_VMerror);
            if (r->keys.size)
                std::memcpy(r->keys.data, keys.value.const_bytes, r->keys.size);
            if (r_has_type(&values, t_string)) {
                // String values are raw bytes, value_size for each entry: 3 entries of 2 bytes
                // need exactly 6. Glyph values have to come as names, because their indices are
                // known just to the name table.
                if (r->value_type == CODE_VALUE_GLYPH ||
                    r_size(&values) != uint(r->num_entries) * uint(r->value_size))
                    qm_return_error(qm_error_rangecheck);
                r->values.size = r_size(&values);
                r->values.data = qm_alloc_bytes(mem, r->values.size ? r->values.size : 1,
                                                "acquire_code_map(values)");
                if (r->values.data == nullptr)
                    qm_return_error(qm_error_VMerror);
                if (r->values.size)
                    std::memcpy(r->values.data, values.value.const_bytes, r->values.size);
            } else {
                // Here the array has one name per entry, and a value is limited to 4 bytes because
                // the index is held in 32 bits.
                if (r->value_type != CODE_VALUE_GLYPH || r_size(&values) != uint(r->num_entries) ||
                    r->value_size > 4)
                    qm_return_error(qm_error_rangecheck);
                r->values.size = uint(r->num_entries) * uint(r->value_size);
                r->values.data = qm_alloc_bytes(mem, r->values.size ? r->values.size : 1,
                                                "acquire_code_map(values)");
                if (r->values.data == nullptr)
                    qm_return_error(qm_error_VMerror);
                for (int e = 0; e < r->num_entries; ++e) {
                    ref nref;
                    int code = array_get(vm, &values, long(e), &nref);
                    if (code < 0)
                        return code;
                    if (!r_has_type(&nref, t_name))
                        qm_return_error(qm_error_rangecheck);
                    std::uint32_t index = names_index(nt, &nref);
                    // Refuses an index that would lose high bits: for a value size of 2, index
                    // 0x12345 leaves 1 after the shift and fails. Size 4 skips the test, since
                    // shifting a 32-bit value by 32 is undefined.
                    if (r->value_size < 4 && (index >> (8 * r->value_size)) != 0)
                        qm_return_error(qm_error_rangecheck);
                    // Writes the index with its most significant byte first, filling from the end:
                    // 0x1234 in 2 bytes becomes 12 34.
                    for (int b = r->value_size - 1; b >= 0; --b, index >>= 8)
                        r->values.data[e * r->value_size + b] = byte(index);
                }
            }
            if (fidx.value.intval < 0 || fidx.value.intval > 255)
                qm_return_error(qm_error_rangecheck);
            r->font_index = fidx.value.intval;
        }
    }
    return 0;
}

// Reverses the index storage of acquire_code_map: glyph is a name index and proc_data is the
// allocator that zbuildcmap put in glyph_name_data. The result points at the characters that
// obj_string_data reports; no copy is made here.
int zfcmap_glyph_name(qm_glyph glyph, qm_const_string *pstr, void *proc_data)
{
    const qm_memory_t *mem = static_cast<const qm_memory_t *>(proc_data);
    ref nref;
    names_index_ref(the_name_table(mem), glyph, &nref);
    const byte *chars = nullptr;
    unsigned len = 0;
    obj_string_data(mem, &nref, &chars, &len);
    pstr->data = chars;
    pstr->size = len;
    return 0;
}

// The names of glyph values stay alive through the CMap dictionary's
// .CodeMapData, which holds them.
bool zfont_mark_cmap_glyph(const qm_memory_t *, qm_glyph, void *) { return false; }

// <CMap> .buildcmap <CMap>
int zbuildcmap(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    if (!r_has_attr(&op->value.pdict->values, a_write))
        qm_return_error(qm_error_invalidaccess);
    // CodeMap must exist and be null, which means that no CMap has been built for this dictionary
    // yet. .CodeMapData must have exactly three elements, read further down as code space,
    // definitions and notdef mappings.
    ref *pcmapname = nullptr, *pcodemapdata = nullptr, *pcodemap = nullptr, *pcidsi = nullptr;
    if (dict_find_string(op, "CMapName", &pcmapname) <= 0)
        qm_return_error(qm_error_rangecheck);
    if (!r_has_type(pcmapname, t_name))
        return check_type_failed(pcmapname);
    if (dict_find_string(op, ".CodeMapData", &pcodemapdata) <= 0 ||
        !r_has_type(pcodemapdata, t_array) || r_size(pcodemapdata) != 3 ||
        dict_find_string(op, "CodeMap", &pcodemap) <= 0 || !r_has_type(pcodemap, t_null))
        qm_return_error(qm_error_rangecheck);
    // CIDSystemInfo: a dictionary counts as an array of one.
    ref csi_array;
    // Stays 0 when CIDSystemInfo is missing, which is allowed. The CMap then has no entries, and
    // the from_Unicode test below is skipped.
    uint num_fonts = 0;
    if (dict_find_string(op, "CIDSystemInfo", &pcidsi) > 0) {
        if (r_has_type(pcidsi, t_dictionary)) {
            num_fonts = 1;
        } else if (r_is_array(pcidsi)) {
            csi_array = *pcidsi;
            num_fonts = r_size(pcidsi);
        } else {
            return check_type_failed(pcidsi);
        }
    }
    // CMapType 2: the conversion CMaps to UCS-2 carry it too.
    int cmaptype = 0, wmode = 0, uidoffset = 0;
    float version = 0;
    int code;
    if ((code = dict_int_param(op, "CMapType", 0, 2, 0, &cmaptype)) < 0 ||
        (code = dict_float_param(op, "CMapVersion", 0.0f, &version)) < 0 ||
        (code = dict_int_param(op, "WMode", 0, 1, 0, &wmode)) < 0)
        return code;
    ref *puidoffset = nullptr;
    if (dict_find_string(op, "UIDOffset", &puidoffset) > 0) {
        if (!r_has_type(puidoffset, t_integer))
            return check_type_failed(puidoffset);
        uidoffset = puidoffset->value.intval;
    }
    // Everything the CMap keeps is copied into the heap.
    std::vector<qm_cid_system_info_t> cidsi(num_fonts);
    for (uint i = 0; i < num_fonts; ++i) {
        ref elt;
        if (r_has_type(pcidsi, t_dictionary))
            elt = *pcidsi;
        else if ((code = array_get(imemory, &csi_array, long(i), &elt)) < 0)
            return code;
        if ((code = cid_system_info_elt(&elt, &cidsi[i])) < 0)
            return code;
    }
    const byte *name_chars = nullptr;
    unsigned name_len = 0;
    obj_string_data(imemory, pcmapname, &name_chars, &name_len);
    // One block holds all strings back to back. A 6-byte name with a 5-byte Registry and a 6-byte
    // Ordering takes 17 bytes, at offsets 0, 6 and 11.
    uint strings_size = name_len;
    for (const auto &c : cidsi)
        strings_size += c.Registry.size + c.Ordering.size;
    qm_memory_t *heap = imemory->non_gc_memory;
    byte *strings = qm_alloc_bytes(heap, strings_size ? strings_size : 1, "qm_cmap_alloc(strings)");
    if (strings == nullptr)
        qm_return_error(qm_error_VMerror);
    byte *q = strings;
    // Copies a string to the cursor and redirects its descriptor to the copy. The strings must be
    // passed in no greater total than was measured above, as there is no bounds check.
    auto copy_str = [&q](qm_const_string *s) {
        if (s->size)
            std::memcpy(q, s->data, s->size);
        s->data = q;
        q += s->size;
    };
    qm_const_string name = {name_chars, name_len};
    copy_str(&name);
    for (auto &c : cidsi) {
        copy_str(&c.Registry);
        copy_str(&c.Ordering);
    }
    qm_cmap_adobe1_t *pcmap = nullptr;
    code = qm_cmap_adobe1_alloc(&pcmap, 0, name.data, name.size, int(num_fonts), 0, 0, 0, 0,
                                cidsi.data(), heap);
    // The CMap does not exist yet, so the string block must be freed by hand. After owned_strings
    // is set below, the error path leaves it to qm_cmap_free.
    if (code < 0) {
        qm_free_object(heap, strings, "qm_cmap_alloc(strings)");
        return code;
    }
    pcmap->owned_strings = strings;
    pcmap->CMapType = cmaptype;
    pcmap->CMapVersion = version;
    pcmap->WMode = wmode;
    pcmap->UIDOffset = uidoffset;
    // The box goes into the VM space of the dictionary, since it is stored in that dictionary and
    // should share its lifetime.
    qm_memory_t *vmem = ifont_space_memory(imemory, r_space(op));
    if (vmem == nullptr)
        vmem = imemory;
    // From here on a failure is carried in code instead of being returned at once. Each step runs
    // only if the previous ones succeeded, and the single exit below frees the partly built CMap.
    ref elts[3];
    for (int i = 0; i < 3 && code >= 0; ++i)
        code = array_get(imemory, pcodemapdata, i, &elts[i]);
    if (code >= 0)
        code = dict_uid_param(op, &pcmap->uid, 0, heap, i_ctx_p);
    if (code >= 0)
        code = acquire_code_ranges(pcmap, &elts[0], heap);
    if (code >= 0)
        code = acquire_code_map(i_ctx_p, &pcmap->def, &elts[1], pcmap, heap);
    if (code >= 0)
        code = acquire_code_map(i_ctx_p, &pcmap->notdef, &elts[2], pcmap, heap);
    // The first-byte index speeds up decoding; without memory for it the
    // CMap decodes the same, only slower.
    if (code >= 0) {
        (void)qx_code_map_index(&pcmap->def, heap);
        (void)qx_code_map_index(&pcmap->notdef, heap);
    }
    cmap_box *box = nullptr;
    if (code >= 0) {
        // This is the last step before the shared cleanup, so no failure can leave behind a box
        // without its CMap.
        box = static_cast<cmap_box *>(qm_alloc_struct(vmem, &st_cmap_box, "zbuildcmap(cmap)"));
        if (box == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    if (code < 0) {
        qm_cmap_free(pcmap);
        return code;
    }
    // The flag depends on entry 0 alone and needs an exact match of both strings. The sizes are
    // compared first, which keeps memcmp within the string.
    if (num_fonts > 0) {
        const qm_const_string &reg = pcmap->CIDSystemInfo[0].Registry;
        const qm_const_string &ord = pcmap->CIDSystemInfo[0].Ordering;
        pcmap->from_Unicode = reg.size == 7 && std::memcmp(reg.data, "Morvane", 7) == 0 &&
                              ord.size == 7 && std::memcmp(ord.data, "Unicode", 7) == 0;
    }
    pcmap->mark_glyph = zfont_mark_cmap_glyph;
    pcmap->mark_glyph_data = nullptr;
    pcmap->glyph_name = zfcmap_glyph_name;
    pcmap->glyph_name_data = heap;
    // Ownership passes to the box here. If storing CodeMap fails below, the CMap must not be freed
    // directly, or the finaliser would free it a second time.
    box->cmap = pcmap;
    ref cref;
    make_struct(&cref, a_readonly | imemory_space_of(vmem) | imemory_new_mask_of(vmem), box);
    if ((code = dict_put_string(op, "CodeMap", &cref, &i_ctx_p->dict_stack)) < 0)
        return code;
    // Makes the dictionary read-only once CodeMap is in place. Running the operator again on it
    // then stops at the write test with invalidaccess.
    r_clear_attrs(&op->value.pdict->values, a_write);
    return 0;
}

}  // namespace

// Checks the type, the pointer and the descriptor before the cast, so any other object gives null.
// The box keeps ownership: callers must not free the result or hold it longer than the CodeMap
// entry.
qm_cmap_t *zfcmap_codemap_cmap(i_ctx_t *i_ctx_p, const ref *pcodemap)
{
    if (!r_has_type(pcodemap, t_struct) || pcodemap->value.pstruct == nullptr ||
        qm_object_type(imemory, pcodemap->value.pstruct) != &st_cmap_box)
        return nullptr;
    return static_cast<cmap_box *>(pcodemap->value.pstruct)->cmap;
}

// The leading digit of each name is the operand count. The explicit extern is needed because a
// const object at namespace scope would otherwise be local to this source file.
extern const op_def zfcmap_op_defs[] = {
    {"1.buildcmap", zbuildcmap},
    {nullptr, nullptr},
};
