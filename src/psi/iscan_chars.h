// Character classes of the token scanner: digit values 0-35 for the bytes
// that can be digits, and the classes of every other byte. Indexed from -4
// (the stream's exception codes -4..-1) to 255.
#pragma once

#include <array>
#include <cstddef>

#include "base/memory.h"

inline constexpr byte ctype_name = 100;       // regular name character
inline constexpr byte ctype_btoken = 101;     // 128-159: binary token lead
inline constexpr byte ctype_space = 102;      // white space
inline constexpr byte ctype_other = 103;      // delimiter: ( ) < > [ ] { } / % and ^D
inline constexpr byte ctype_exception = 104;  // end of data, error, interrupt, callout

constexpr std::array<byte, 4 + 256> scan_make_char_array()
{
    std::array<byte, 4 + 256> t{};
    for (size_t i = 0; i < 4; ++i)
        t[i] = ctype_exception;
    for (int c = 0; c < 256; ++c) {
        byte v = ctype_name;
        if (c >= '0' && c <= '9')
            v = byte(c - '0');
        else if (c >= 'A' && c <= 'Z')
            v = byte(c - 'A' + 10);
        else if (c >= 'a' && c <= 'z')
            v = byte(c - 'a' + 10);
        else if (c >= 128 && c <= 159)
            v = ctype_btoken;
        else if (c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ')
            v = ctype_space;
        else if (c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
                 c == '}' || c == '/' || c == '%' || c == 4)
            v = ctype_other;
        t[size_t(4 + c)] = v;
    }
    return t;
}

// 4 entries for the exception codes, then one per byte.
inline constexpr std::array<byte, 4 + 256> scan_char_array = scan_make_char_array();
// The table indexed by a byte or by a negative stream code.
inline constexpr const byte *scan_char_decoder = scan_char_array.data() + 4;

inline bool scan_is_white(int c) { return scan_char_decoder[c] == ctype_space; }
