// Named colours of the ICC manager's named-colour text: the text is parsed
// into Lab entries on first use, and a listed colorant is blended with white
// by its tint and converted from Lab to the output profile.
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "color/devicen.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"

// One colour of the text: its name and its L*a*b* value in 16 bits.
struct qmicc_named_entry {
    // Not null-terminated: length gives its extent, and an empty name still owns a one-byte block.
    byte *name;
    uint length;
    std::uint16_t lab[3];
};
struct qmicc_named_list {
    // Finished entries only, so it can be lower than the number allocated when the text ends
    // early.
    int count;
    qmicc_named_entry *entries;
    qm_memory_t *memory;
};

void qmicc_free_named_list(qmicc_named_list *list, qm_memory_t *)
{
    // The list's own allocator frees everything, as that is where the parser got it; the second
    // argument is ignored. Only count names are freed, so a half-filled list can be passed too.
    if (list == nullptr)
        return;
    qm_memory_t *mem = list->memory;
    for (int i = 0; i < list->count; ++i)
        qm_free_object(mem, list->entries[i].name, "qmicc_transform_named_color");
    qm_free_object(mem, list->entries, "qmicc_transform_named_color");
    qm_free_object(mem, list, "qmicc_transform_named_color");
}

namespace {

// A reader over the text that never passes its end.
struct text_reader {
    const byte *p, *end;
    bool at_end() const { return p >= end; }
    // The characters up to the next "," or ";" (which is consumed).
    void token(const byte **pstart, uint *plen)
    {
        const byte *start = p;
        while (p < end && *p != ',' && *p != ';')
            ++p;
        *pstart = start;
        *plen = (uint)(p - start);
        if (p < end)
            ++p;
    }
    double number()
    {
        const byte *start;
        uint len;
        token(&start, &len);
        // strtod needs a terminator, which the text lacks, so at most 63 characters are copied. A
        // field without a number gives 0.
        char buf[64];
        const uint n = len < sizeof buf - 1 ? len : (uint)sizeof buf - 1;
        std::memcpy(buf, start, n);
        buf[n] = 0;
        return std::strtod(buf, nullptr);
    }
};

std::uint16_t lab16(double v)
{
    // The negated test also sends NaN to 0. Both limits come before the cast because converting a
    // double outside the target's range is undefined.
    if (!(v > 0))
        return 0;
    if (v >= 65535)
        return 65535;
    return (std::uint16_t)v;
}

// The list of the text: none for a count of 0, a text without ";" or when
// memory runs out. Parsing stops at the end of the text whatever the count.
qmicc_named_list *parse_named_text(const byte *text, uint size, qm_memory_t *mem)
{
    text_reader r{text, text + size};
    long count = 0;
    while (!r.at_end() && (*r.p == ' ' || *r.p == '\t' || *r.p == '\r' || *r.p == '\n'))
        ++r.p;
    // Digits are no longer taken once count reaches 100000, so it stays below 1000000 and cannot
    // overflow.
    while (!r.at_end() && *r.p >= '0' && *r.p <= '9' && count < 100000)
        count = count * 10 + (*r.p++ - '0');
    if (count <= 0)
        return nullptr;
    const byte *semi = static_cast<const byte *>(std::memchr(r.p, ';', (size_t)(r.end - r.p)));
    if (semi == nullptr)
        return nullptr;
    r.p = semi + 1;
    auto *list = reinterpret_cast<qmicc_named_list *>(
        qm_alloc_bytes(mem, sizeof(qmicc_named_list), "qmicc_transform_named_color"));
    if (list == nullptr)
        return nullptr;
    list->count = 0;
    list->memory = mem;
    list->entries = reinterpret_cast<qmicc_named_entry *>(qm_alloc_byte_array(
        mem, (uint)count, sizeof(qmicc_named_entry), "qmicc_transform_named_color"));
    if (list->entries == nullptr) {
        qm_free_object(mem, list, "qmicc_transform_named_color");
        return nullptr;
    }
    for (long i = 0; i < count && !r.at_end(); ++i) {
        // Only line breaks are skipped: a blank before a name belongs to the name and has to
        // match.
        while (!r.at_end() && (*r.p == '\r' || *r.p == '\n'))
            ++r.p;
        if (r.at_end())
            break;
        const byte *name;
        uint len;
        r.token(&name, &len);
        // The declarators run left to right, so the fields are read in text order; those missing
        // at the end of the text read as 0.
        const double L = r.number(), a = r.number(), b = r.number();
        qmicc_named_entry &e = list->entries[list->count];
        e.name = qm_alloc_bytes(mem, len ? len : 1, "qmicc_transform_named_color");
        if (e.name == nullptr) {
            qmicc_free_named_list(list, mem);
            return nullptr;
        }
        std::memcpy(e.name, name, len);
        e.length = len;
        // L = 50 gives 32767 (fraction dropped); a = 0 gives 128 * 65535 / 255 = 32896.
        e.lab[0] = lab16(L * 65535 / 100);
        e.lab[1] = lab16((a + 128) * 65535 / 255);
        e.lab[2] = lab16((b + 128) * 65535 / 255);
        // Counted only when name and values are in place, so the free on failure above meets no
        // unset name.
        ++list->count;
    }
    return list;
}

}  // namespace

int qmicc_transform_named_color(float tint_value, const byte *color_name, uint name_size,
                                std::uint16_t *device_values, const qm_imager_state *pis,
                                qx_device *dev, qmicc_profile *output_profile,
                                const qmicc_rendering_param *rendering_params)
{
    const qmicc_manager *m = pis->icc_manager;
    if (m == nullptr || m->device_named == nullptr)
        return -1;
    qmicc_profile *named = qmicc_prof(m->device_named);
    if (named->named_colors == nullptr) {
        if (named->buffer == nullptr || named->s.buffer_size <= 0)
            return -1;
        // The list stays with the profile for later calls. A failed parse stores none, so the next
        // call parses again.
        named->named_colors =
            parse_named_text(named->buffer, (uint)named->s.buffer_size, nongc(pis->memory));
        if (named->named_colors == nullptr)
            return -1;
    }
    const qmicc_named_list *list = named->named_colors;
    const qmicc_named_entry *found = nullptr;
    // Names match byte for byte, case included, and the first of two equal names wins.
    for (int i = 0; i < list->count && found == nullptr; ++i)
        if (list->entries[i].length == name_size &&
            std::memcmp(list->entries[i].name, color_name, name_size) == 0)
            found = &list->entries[i];
    if (found == nullptr || m->lab_profile == nullptr)
        return -1;
    static const double white[3] = {65535, 32767, 32767};
    std::uint16_t lab[3];
    // Tint 1 keeps the colour and 0 gives white. With L stored as 32767, tint 0.5 gives 16383.5 +
    // 32767.5 = 49151. Tints outside 0 to 1 are limited by lab16.
    for (int k = 0; k < 3; ++k)
        lab[k] = lab16(found->lab[k] * (double)tint_value + white[k] * (1.0 - tint_value));
    qmicc_profile *out = output_profile;
    if (out == nullptr && dev != nullptr && dev->device_icc_profile != nullptr)
        out = qmicc_prof(dev->device_icc_profile);
    if (out == nullptr)
        return -1;
    qmiccmanage_link *link = qmicc_get_link_profile(pis, dev, qmicc_prof(m->lab_profile), out,
                                                    rendering_params, pis->memory, false);
    if (link == nullptr)
        return -1;
    // Zeroed because the identity case fills just three values, while the output may have more
    // channels.
    std::uint16_t values[QMICC_MAX_CHAN] = {};
    int code = 0;
    if (link->is_identity)
        std::memcpy(values, lab, sizeof lab);
    else
        code = qmcms_transform_color(link->link_handle, lab, values, 2);
    // Released before the result is tested, so a failed transform does not keep the link.
    qmicc_release_link(link);
    if (code < 0)
        return -1;
    const int n = out->s.num_comps < QMICC_MAX_CHAN ? out->s.num_comps : QMICC_MAX_CHAN;
    for (int i = 0; i < n; ++i)
        device_values[i] = values[i];
    return 0;
}
