// Glyph and character codes (32 bits, unsigned).
//   0 .. 0x7ffeffff          a name index of the interpreter's name table
//   0x7fff0000 ..            a glyph name of the known-encoding tables
//   0x7fffffff               no glyph
//   0x80000000 + n           CID n of a CID-keyed font
//   0xc0000000 + n           glyph index n (TrueType or CFF)
#pragma once

#include <cstdint>
#include <cstring>

typedef std::uint32_t qm_glyph;
typedef std::uint32_t qm_char;

inline constexpr qm_glyph qm_no_glyph = 0x7fffffff;
inline constexpr qm_glyph qm_min_cid_glyph = 0x80000000u;
inline constexpr qm_glyph qm_min_glyph_index = 0xc0000000u;
inline constexpr qm_glyph qm_max_glyph = 0xffffffffu;
inline constexpr qm_char qm_no_char = 0xffffffffu;
// Glyph spaces of encode_char and enumerate_glyph: name glyphs.
inline constexpr int GLYPH_SPACE_NAME = 0;
inline constexpr int GLYPH_SPACE_INDEX = 1;

// The length of a glyph name's own part: the text before the extended-name
// separator "~QM~" (which the glyph names of disk fonts carry), or all of it.
inline unsigned qx_glyph_name_length(const unsigned char *text, unsigned len)
{
    for (unsigned i = 0; i + 4 <= len; i++)
        if (std::memcmp(text + i, "~QM~", 4) == 0)
            return i;
    return len;
}
