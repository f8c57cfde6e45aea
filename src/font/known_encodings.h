// The built-in encodings and the packed table of every glyph name they use,
// so that glyph names can be handled without the interpreter's name table. A
// known glyph is 0x7fff0000 + (offset << 5) + length: length 1 .. 19, offset
// the place of the name's first character in the group of names of that
// length. The tables are generated from tools/known_encodings.txt.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "font/glyph.h"

// Encoding indexes.
enum : int {
    qm_known_encoding_Standard = 0,
    qm_known_encoding_ISOLatin1 = 1,
    qm_known_encoding_Symbol = 2,
    qm_known_encoding_Dingbats = 3,
    qm_known_encoding_WinAnsi = 4,
    qm_known_encoding_MacRoman = 5,
    qm_known_encoding_MacExpert = 6,
    qm_known_encoding_MacGlyph = 7,
    qm_known_encoding_CFFCharset0 = 8,
    qm_known_encoding_ExtendedLatin = 9,
    qm_known_encoding_CFFStandardStrings = 10,
};

inline constexpr int qm_c_known_encoding_count = 11;
inline constexpr int qm_c_known_encoding_max_length = 19;
inline constexpr qm_glyph qm_c_min_known_glyph = 0x7fff0000;

// The names without separators, grouped by length, each group in byte order.
extern const char qm_c_known_encoding_chars[];
// The start of each length's group, indexed by length 0 .. 20 (the last is the total).
extern const std::uint16_t qm_c_known_encoding_offsets[qm_c_known_encoding_max_length + 2];
extern const unsigned qm_c_known_encoding_total_chars;
// Packed values (offset << 5 | length) by character code.
extern const std::uint16_t *const qm_c_known_encodings[qm_c_known_encoding_count];
extern const std::uint16_t qm_c_known_encoding_lengths[qm_c_known_encoding_count];
// The codes of every entry but .notdef, by packed value; the higher code
// first among the codes of one name.
extern const std::uint16_t *const qm_c_known_encodings_reverse[qm_c_known_encoding_count];
extern const std::uint16_t qm_c_known_encoding_reverse_lengths[qm_c_known_encoding_count];

// The glyph at code in encoding index; qm_no_glyph outside the tables.
qm_glyph qm_c_known_encode(qm_char code, int index);
// The code of a known glyph in encoding index, or -1 (also for .notdef).
qm_char qm_c_decode(qm_glyph glyph, int index);
// The name of a known glyph; 0.
int qm_c_glyph_name(qm_glyph glyph, qm_const_string *pstr);
// Whether ptr lies within the packed characters.
bool qm_is_c_glyph_name(const void *ptr);
// The known glyph of a name, or qm_no_glyph.
qm_glyph qm_c_name_glyph(const byte *str, uint length);
