// Lookups in the known-encoding tables: direct by code, binary searches by
// glyph and by name. Nothing is allocated.
#include "font/known_encodings.h"

#include <cstring>

// Converts between character codes, known glyphs and names using constant tables. Encoding and
// naming are direct, since a glyph carries its name's length and place; the two reverse lookups
// are binary searches that rely on the order of the tables. Codes, names and encoding indexes
// without an entry give qm_no_glyph or qm_no_char.
qm_glyph qm_c_known_encode(qm_char code, int index)
{
    if (index < 0 || index >= qm_c_known_encoding_count ||
        code >= qm_c_known_encoding_lengths[index])
        return qm_no_glyph;
    return qm_c_min_known_glyph + qm_c_known_encodings[index][code];
}

qm_char qm_c_decode(qm_glyph glyph, int index)
{
    if (index < 0 || index >= qm_c_known_encoding_count)
        return qm_no_char;
    const std::uint16_t *rev = qm_c_known_encodings_reverse[index];
    const std::uint16_t *enc = qm_c_known_encodings[index];
    int lo = 0, hi = qm_c_known_encoding_reverse_lengths[index];
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        // rev lists codes in the order of their packed values, so the glyph is compared through
        // enc. Where codes share a name, the one the search meets first is returned.
        const qm_glyph v = qm_c_min_known_glyph + enc[rev[mid]];
        if (glyph < v)
            hi = mid;
        else if (glyph == v)
            return rev[mid];
        else
            lo = mid + 1;
    }
    return qm_no_char;
}

int qm_c_glyph_name(qm_glyph glyph, qm_const_string *pstr)
{
    // Undoes the packing: 388 gives length 4 (388 & 31) and offset 12 (388 >> 5). The glyph isn't
    // checked, so it must be a known one.
    const uint packed = glyph - qm_c_min_known_glyph;
    const uint length = packed & 31;
    const uint offset = packed >> 5;
    pstr->data = reinterpret_cast<const byte *>(qm_c_known_encoding_chars) +
                 qm_c_known_encoding_offsets[length] + offset;
    pstr->size = length;
    return 0;
}

bool qm_is_c_glyph_name(const void *ptr)
{
    const char *p = static_cast<const char *>(ptr);
    return p >= qm_c_known_encoding_chars &&
           p < qm_c_known_encoding_chars + qm_c_known_encoding_total_chars;
}

qm_glyph qm_c_name_glyph(const byte *str, uint length)
{
    if (length == 0 || length > uint(qm_c_known_encoding_max_length))
        return qm_no_glyph;
    const char *group = qm_c_known_encoding_chars + qm_c_known_encoding_offsets[length];
    // Names in a group have equal length, so 30 bytes of 5-character names make 6 entries. The
    // offsets table's extra last entry serves the longest length.
    int lo = 0,
        hi = (qm_c_known_encoding_offsets[length + 1] - qm_c_known_encoding_offsets[length]) /
             int(length);
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const int c = std::memcmp(str, group + mid * length, length);
        // The offset counts characters, not names: entry 2 of length 5 packs as (10 << 5) + 5 =
        // 325.
        if (c == 0)
            return qm_c_min_known_glyph + ((uint(mid) * length) << 5) + length;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return qm_no_glyph;
}
