// Reading CFF font sets.
#include "font/cff_data.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "base/errors.h"
#include "font/known_encodings.h"

namespace {

// A byte known to lie within the data.
inline byte at(const cff_data_t *d, uint offset)
{
    const uint mask = (1u << d->blk_sz_bits) - 1;
    return d->blocks[offset >> d->blk_sz_bits].data[offset & mask];
}

int card(std::uint32_t *u, const cff_data_t *d, uint offset, uint end, int n)
{
    if (end > d->length || offset > end || end - offset < uint(n))
        qm_return_error(qm_error_rangecheck);
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | at(d, offset + uint(i));
    *u = v;
    return 0;
}

// A real's nibbles from offset: the value and the offset after it.
int parse_real(const cff_data_t *d, uint *poffset, uint end, double *pv)
{
    static const char *const nibble_text[16] = {"0", "1", "2", "3", "4",  "5", "6", "7",
                                                "8", "9", ".", "E", "E-", "",  "-", ""};
    char text[84];
    size_t len = 0;
    bool too_long = false;
    for (;;) {
        std::uint32_t b;
        int code = card8(&b, d, (*poffset)++, end);
        if (code < 0)
            return code;
        for (int half = 0; half < 2; ++half) {
            const uint nib = half == 0 ? b >> 4 : b & 15;
            if (nib == 15) {
                if (too_long)
                    qm_return_error(qm_error_rangecheck);
                // Locale-independent, and the whole text must be the number.
                const auto res = std::from_chars(text, text + len, *pv);
                if (len == 0 || res.ec != std::errc() || res.ptr != text + len)
                    qm_return_error(qm_error_rangecheck);
                return 0;
            }
            const char *t = nibble_text[nib];
            const size_t tl = std::strlen(t);
            if (len + tl > 79)
                too_long = true;  // read on to the end, then fail
            else {
                std::memcpy(text + len, t, tl);
                len += tl;
            }
        }
    }
}

constexpr cff_dict_op_def dict_ops[] = {
    {0, "version", 1, cff_sid, cff_in_fontinfo},
    {1, "Notice", 1, cff_sid, cff_in_fontinfo},
    {2, "FullName", 1, cff_sid, cff_in_fontinfo},
    {3, "FamilyName", 1, cff_sid, cff_in_fontinfo},
    {4, "Weight", 1, cff_sid, cff_in_fontinfo},
    {5, "FontBBox", 4, cff_array, cff_in_font},
    {6, "BlueValues", -1, cff_delta, cff_in_private},
    {7, "OtherBlues", -1, cff_delta, cff_in_private},
    {8, "FamilyBlues", -1, cff_delta, cff_in_private},
    {9, "FamilyOtherBlues", -1, cff_delta, cff_in_private},
    {10, "StdHW", 1, cff_array, cff_in_private},
    {11, "StdVW", 1, cff_array, cff_in_private},
    {13, "UniqueID", 1, cff_integer, cff_in_font},
    {14, "XUID", -1, cff_array, cff_in_font},
    {15, "charset", 1, cff_offset, cff_in_font},
    {16, "Encoding", 1, cff_offset, cff_in_font},
    {17, "CharStrings", 1, cff_offset, cff_in_font},
    {18, "Private", 2, cff_offset, cff_in_font},
    {19, "Subrs", 1, cff_offset, cff_in_private},
    {20, "defaultWidthX", 1, cff_number, cff_in_private},
    {21, "nominalWidthX", 1, cff_number, cff_in_private},
    {CFF_ESC + 0, "Copyright", 1, cff_sid, cff_in_fontinfo},
    {CFF_ESC + 1, "isFixedPitch", 1, cff_boolean, cff_in_fontinfo},
    {CFF_ESC + 2, "ItalicAngle", 1, cff_number, cff_in_fontinfo},
    {CFF_ESC + 3, "UnderlinePosition", 1, cff_number, cff_in_fontinfo},
    {CFF_ESC + 4, "UnderlineThickness", 1, cff_number, cff_in_fontinfo},
    {CFF_ESC + 5, "PaintType", 1, cff_number, cff_in_font},
    {CFF_ESC + 6, "CharstringType", 1, cff_integer, cff_in_font},
    {CFF_ESC + 7, "FontMatrix", 6, cff_array, cff_in_font},
    {CFF_ESC + 8, "StrokeWidth", 1, cff_number, cff_in_font},
    {CFF_ESC + 9, "BlueScale", 1, cff_number, cff_in_private},
    {CFF_ESC + 10, "BlueShift", 1, cff_number, cff_in_private},
    {CFF_ESC + 11, "BlueFuzz", 1, cff_number, cff_in_private},
    {CFF_ESC + 12, "StemSnapH", -1, cff_delta, cff_in_private},
    {CFF_ESC + 13, "StemSnapV", -1, cff_delta, cff_in_private},
    {CFF_ESC + 14, "ForceBold", 1, cff_boolean, cff_in_private},
    {CFF_ESC + 17, "LanguageGroup", 1, cff_integer, cff_in_private},
    {CFF_ESC + 18, "ExpansionFactor", 1, cff_number, cff_in_private},
    {CFF_ESC + 19, "initialRandomSeed", 1, cff_integer, cff_in_private},
    {CFF_ESC + 20, "SyntheticBase", 1, cff_integer, cff_in_font},
    {CFF_ESC + 21, "PostScript", 1, cff_sid, cff_in_font},
    {CFF_ESC + 22, "BaseFontName", 1, cff_sid, cff_in_font},
    {CFF_ESC + 23, "BaseFontBlend", -1, cff_delta, cff_in_font},
    {CFF_ESC + 30, "CIDSystemInfo", 3, cff_ros, cff_in_font},
    {CFF_ESC + 31, "CIDFontVersion", 1, cff_number, cff_in_font},
    {CFF_ESC + 32, "CIDFontRevision", 1, cff_number, cff_in_font},
    {CFF_ESC + 33, "CIDFontType", 1, cff_integer, cff_in_font},
    {CFF_ESC + 34, "CIDCount", 1, cff_integer, cff_in_font},
    {CFF_ESC + 35, "UIDBase", 1, cff_integer, cff_in_font},
    {CFF_ESC + 36, "FDArray", 1, cff_offset, cff_in_font},
    {CFF_ESC + 37, "FDSelect", 1, cff_offset, cff_in_font},
    {CFF_ESC + 38, "FontName", 1, cff_sid, cff_in_font},
};

// The SIDs of glyphs 1 and up of the predefined Expert and ExpertSubset
// charsets.
const std::uint16_t expert_charset[165] = {
    1,   229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 13,  14,  15,  99,  239, 240, 241, 242,
    243, 244, 245, 246, 247, 248, 27,  28,  249, 250, 251, 252, 253, 254, 255, 256, 257, 258, 259,
    260, 261, 262, 263, 264, 265, 266, 109, 110, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276,
    277, 278, 279, 280, 281, 282, 283, 284, 285, 286, 287, 288, 289, 290, 291, 292, 293, 294, 295,
    296, 297, 298, 299, 300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314,
    315, 316, 317, 318, 158, 155, 163, 319, 320, 321, 322, 323, 324, 325, 326, 150, 164, 169, 327,
    328, 329, 330, 331, 332, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 346,
    347, 348, 349, 350, 351, 352, 353, 354, 355, 356, 357, 358, 359, 360, 361, 362, 363, 364, 365,
    366, 367, 368, 369, 370, 371, 372, 373, 374, 375, 376, 377, 378,
};

const std::uint16_t expert_subset_charset[86] = {
    1,   231, 232, 235, 236, 237, 238, 13,  14,  15,  99,  239, 240, 241, 242, 243, 244, 245,
    246, 247, 248, 27,  28,  249, 250, 251, 253, 254, 255, 256, 257, 258, 259, 260, 261, 262,
    263, 264, 265, 266, 109, 110, 267, 268, 269, 270, 272, 300, 301, 302, 305, 314, 315, 158,
    155, 163, 320, 321, 322, 323, 324, 325, 326, 150, 164, 169, 327, 328, 329, 330, 331, 332,
    333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 346,
};

}  // namespace

int cff_data_init(cff_data_t *d, const qm_const_string *blocks, uint count)
{
    if (count == 0)
        qm_return_error(qm_error_rangecheck);
    std::uint64_t total = 0;
    const uint first = blocks[0].size;
    for (uint i = 0; i < count; ++i) {
        if (i + 1 < count ? blocks[i].size != first : blocks[i].size > first)
            qm_return_error(qm_error_rangecheck);
        total += blocks[i].size;
    }
    if (total == 0 || total > 0xffffffffu)
        qm_return_error(qm_error_rangecheck);
    uint bits = 16;
    if (count > 1) {
        if ((first & (first - 1)) != 0)
            qm_return_error(qm_error_rangecheck);
        bits = 0;
        while ((1u << bits) < first)
            ++bits;
    } else if (first > 65536) {
        while ((1ull << bits) < first)
            ++bits;
    }
    d->blocks = blocks;
    d->block_count = count;
    d->blk_sz_bits = bits;
    d->length = uint(total);
    return 0;
}

int card8(std::uint32_t *u, const cff_data_t *d, uint offset, uint end)
{
    return card(u, d, offset, end, 1);
}
int card16(std::uint32_t *u, const cff_data_t *d, uint offset, uint end)
{
    return card(u, d, offset, end, 2);
}
int card24(std::uint32_t *u, const cff_data_t *d, uint offset, uint end)
{
    return card(u, d, offset, end, 3);
}
int card32(std::uint32_t *u, const cff_data_t *d, uint offset, uint end)
{
    return card(u, d, offset, end, 4);
}

const cff_card_proc offset_procs[5] = {nullptr, card8, card16, card24, card32};

int cff_read_bytes(byte *dst, const cff_data_t *d, uint offset, uint len, uint end)
{
    if (end > d->length || offset > end || end - offset < len)
        qm_return_error(qm_error_rangecheck);
    for (uint i = 0; i < len; ++i)
        dst[i] = at(d, offset + i);
    return 0;
}

int parse_index(cff_index_t *x, const cff_data_t *d, uint offset, uint end)
{
    *x = {};
    if (offset == 0)
        return 0;
    std::uint32_t count, offsize = 0, last;
    int code = card16(&count, d, offset, end);
    if (code < 0)
        return code;
    x->start = offset;
    x->count = count;
    if (count == 0) {
        x->end = offset + 2;
        return 0;
    }
    if ((code = card8(&offsize, d, offset + 2, end)) < 0)
        return code;
    if (offsize == 0) {
        x->count = 0;
        x->end = offset + 3;
        return 0;
    }
    if (offsize > 4)
        qm_return_error(qm_error_rangecheck);
    x->offsize = offsize;
    const std::uint64_t data_start = std::uint64_t(offset) + 3 + std::uint64_t(count + 1) * offsize;
    if (data_start > end)
        qm_return_error(qm_error_rangecheck);
    x->data_start = uint(data_start);
    if ((code = offset_procs[offsize](&last, d, offset + 3 + count * offsize, end)) < 0)
        return code;
    const std::uint64_t iend = data_start - 1 + last;
    if (last == 0 || iend > end)
        qm_return_error(qm_error_rangecheck);
    x->end = uint(iend);
    return 0;
}

int peek_index(uint *pstart, uint *plen, const cff_index_t *x, const cff_data_t *d, uint i,
               uint end)
{
    if (i >= x->count)
        qm_return_error(qm_error_rangecheck);
    std::uint32_t o0, o1;
    const uint at_off = x->start + 3 + i * x->offsize;
    int code = offset_procs[x->offsize](&o0, d, at_off, end);
    if (code < 0)
        return code;
    if ((code = offset_procs[x->offsize](&o1, d, at_off + x->offsize, end)) < 0)
        return code;
    if (o0 == 0 || o1 < o0 || std::uint64_t(x->data_start) - 1 + o1 > x->end)
        qm_return_error(qm_error_rangecheck);
    *pstart = x->data_start - 1 + o0;
    *plen = o1 - o0;
    return 0;
}

int cff_parse_dict(const cff_data_t *d, uint start, uint end, cff_dict_op_proc op_proc,
                   void *client)
{
    cff_operand stack[CFF_DICT_MAX_OPERANDS];
    int n = 0;
    uint p = start;
    int code;
    auto push = [&](cff_operand v) {
        if (n >= CFF_DICT_MAX_OPERANDS)
            return qm_error_here(qm_error_limitcheck);
        stack[n++] = v;
        return 0;
    };
    while (p < end) {
        std::uint32_t b0, u;
        if ((code = card8(&b0, d, p++, end)) < 0)
            return code;
        if (b0 >= 32 && b0 <= 246) {
            code = push({false, std::int32_t(b0) - 139, 0});
        } else if (b0 >= 247 && b0 <= 254) {
            if ((code = card8(&u, d, p++, end)) < 0)
                return code;
            const std::int32_t v = b0 <= 250
                                       ? std::int32_t(b0 - 247) * 256 + std::int32_t(u) + 108
                                       : -std::int32_t(b0 - 251) * 256 - std::int32_t(u) - 108;
            code = push({false, v, 0});
        } else if (b0 == 28) {
            if ((code = card16(&u, d, p, end)) < 0)
                return code;
            p += 2;
            code = push({false, std::int16_t(u), 0});
        } else if (b0 == 29) {
            if ((code = card32(&u, d, p, end)) < 0)
                return code;
            p += 4;
            code = push({false, std::int32_t(u), 0});
        } else if (b0 == 30) {
            double r;
            if ((code = parse_real(d, &p, end, &r)) < 0)
                return code;
            code = push({true, 0, r});
        } else if ((b0 >= 22 && b0 <= 27) || b0 == 31 || b0 == 255) {
            continue;
        } else {
            int op = int(b0);
            if (b0 == 12) {
                if ((code = card8(&u, d, p++, end)) < 0)
                    return code;
                op = CFF_ESC + int(u);
            }
            const cff_dict_op_def *def = cff_dict_op_find(op);
            if (def == nullptr)
                continue;
            const int take = def->operands < 0 ? n : def->operands;
            if (take > n)
                qm_return_error(qm_error_stackunderflow);
            const cff_operand *args = stack + (n - take);
            const bool integers = def->kind == cff_sid || def->kind == cff_integer ||
                                  def->kind == cff_boolean || def->kind == cff_offset;
            for (int i = 0; i < take; ++i)
                if (args[i].is_real && (integers || (def->kind == cff_ros && i < 2)))
                    qm_return_error(qm_error_typecheck);
            if ((code = op_proc(client, def, args, take)) < 0)
                return code;
            n -= take;
        }
        if (code < 0)
            return code;
    }
    return 0;
}

void cff_undelta(double *values, int count)
{
    for (int i = 1; i < count; ++i)
        values[i] += values[i - 1];
}

const cff_dict_op_def *cff_dict_op_find(int op)
{
    for (const cff_dict_op_def &def : dict_ops)
        if (def.op == op)
            return &def;
    return nullptr;
}

int cff_charset_sid(std::uint32_t *psid, const cff_data_t *d, uint offset, uint glyph, uint end)
{
    if (glyph > 0xffff)
        qm_return_error(qm_error_rangecheck);
    if (glyph == 0) {
        *psid = 0;
        return 0;
    }
    if (offset == 0) {  // ISOAdobe: glyph i is SID i
        if (glyph > 228)
            qm_return_error(qm_error_rangecheck);
        *psid = glyph;
        return 0;
    }
    if (offset <= 2) {
        const std::uint16_t *table = offset == 1 ? expert_charset : expert_subset_charset;
        const uint count = offset == 1 ? std::size(expert_charset)
                                       : std::size(expert_subset_charset);
        if (glyph > count)
            qm_return_error(qm_error_rangecheck);
        *psid = table[glyph - 1];
        return 0;
    }
    std::uint32_t format;
    int code = card8(&format, d, offset, end);
    if (code < 0)
        return code;
    uint p = offset + 1;
    if (format == 0)
        return card16(psid, d, p + (glyph - 1) * 2, end);
    if (format != 1 && format != 2)
        qm_return_error(qm_error_rangecheck);
    const uint left_size = format == 1 ? 1 : 2;
    uint g = 1;  // the first glyph of the range at p
    for (;;) {
        std::uint32_t first, left;
        if ((code = card16(&first, d, p, end)) < 0)
            return code;
        if ((code = offset_procs[left_size](&left, d, p + 2, end)) < 0)
            return code;
        if (glyph <= g + left) {
            *psid = first + (glyph - g);
            return 0;
        }
        g += left + 1;
        p += 2 + left_size;
    }
}

int cff_fdselect(std::uint32_t *pfd, const cff_data_t *d, uint offset, uint glyph, uint end)
{
    if (glyph > 0xffff)
        qm_return_error(qm_error_rangecheck);
    std::uint32_t format;
    int code = card8(&format, d, offset, end);
    if (code < 0)
        return code;
    if (format == 0)
        return card8(pfd, d, offset + 1 + glyph, end);
    if (format != 3)
        qm_return_error(qm_error_rangecheck);
    std::uint32_t nranges, first, fd, next;
    if ((code = card16(&nranges, d, offset + 1, end)) < 0)
        return code;
    uint p = offset + 3;
    for (std::uint32_t i = 0; i < nranges; ++i, p += 3) {
        if ((code = card16(&first, d, p, end)) < 0 || (code = card8(&fd, d, p + 2, end)) < 0 ||
            (code = card16(&next, d, p + 3, end)) < 0)
            return code;
        if (first <= glyph && glyph < next) {
            *pfd = fd;
            return 0;
        }
    }
    qm_return_error(qm_error_rangecheck);
}

int cff_read_encoding(cff_encoding_t *e, const cff_data_t *d, uint offset, uint glyph_count,
                      uint end)
{
    std::memset(e, 0, sizeof(*e));
    std::uint32_t format, n, code, left;
    int rc = card8(&format, d, offset, end);
    if (rc < 0)
        return rc;
    uint p = offset + 1;
    const uint last_glyph = glyph_count < 256 ? glyph_count : 256;  // glyphs below it get codes
    if ((rc = card8(&n, d, p++, end)) < 0)
        return rc;
    switch (format & 0x7f) {
    case 0:
        for (uint g = 1; g <= n; ++g) {
            if ((rc = card8(&code, d, p++, end)) < 0)
                return rc;
            if (g < last_glyph)
                e->glyph[code] = std::uint16_t(g);
        }
        break;
    case 1: {
        uint g = 1;
        for (uint r = 0; r < n; ++r, p += 2) {
            if ((rc = card8(&code, d, p, end)) < 0 || (rc = card8(&left, d, p + 1, end)) < 0)
                return rc;
            for (uint c = code; c <= code + left && c < 256; ++c, ++g)
                if (g < last_glyph)
                    e->glyph[c] = std::uint16_t(g);
        }
        break;
    }
    default:
        qm_return_error(qm_error_rangecheck);
    }
    if ((format & 0x80) == 0)
        return 0;
    if ((rc = card8(&n, d, p++, end)) < 0)
        return rc;
    for (uint i = 0; i < n; ++i, p += 3) {
        std::uint32_t sid;
        if ((rc = card8(&code, d, p, end)) < 0 || (rc = card16(&sid, d, p + 1, end)) < 0)
            return rc;
        e->supplements[i] = {byte(code), std::uint16_t(sid)};
        e->supplement_count = int(i + 1);
    }
    return 0;
}

namespace {

// The standard strings after the 379 glyph names of the known encodings.
const char *const standard_font_strings[CFF_STANDARD_STRINGS - 379] = {
    "001.000", "001.001", "001.002", "001.003", "Black", "Bold",
    "Book",    "Light",   "Medium",  "Regular", "Roman", "Semibold",
};

}  // namespace

int cff_standard_string(qm_const_string *pstr, uint sid)
{
    if (sid >= CFF_STANDARD_STRINGS)
        qm_return_error(qm_error_rangecheck);
    if (sid >= 379) {
        const char *t = standard_font_strings[sid - 379];
        *pstr = {reinterpret_cast<const byte *>(t), uint(std::strlen(t))};
        return 0;
    }
    const qm_glyph g = qm_c_known_encode(qm_char(sid), qm_known_encoding_CFFStandardStrings);
    if (g == qm_no_glyph)
        qm_return_error(qm_error_rangecheck);
    return qm_c_glyph_name(g, pstr);
}

int cff_sid_name(char *buf, uint *plen, const cff_data_t *d, const cff_index_t *strings, uint sid,
                 uint end)
{
    if (sid < CFF_STANDARD_STRINGS) {
        qm_const_string str;
        const int code = cff_standard_string(&str, sid);
        if (code < 0)
            return code;
        std::memcpy(buf, str.data, str.size);
        *plen = str.size;
        return 0;
    }
    uint start, len;
    int code = peek_index(&start, &len, strings, d, sid - CFF_STANDARD_STRINGS, end);
    if (code < 0)
        return code;
    if (len > CFF_MAX_NAME)
        qm_return_error(qm_error_limitcheck);
    *plen = len;
    return cff_read_bytes(reinterpret_cast<byte *>(buf), d, start, len, end);
}

const std::uint16_t standard_encoding[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   2,   3,   4,   5,   6,
    7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,
    26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,
    45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
    64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,
    83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   96,  97,  98,  99,  100, 101, 102, 103, 104, 105,
    106, 107, 108, 109, 110, 0,   111, 112, 113, 114, 0,   115, 116, 117, 118, 119, 120, 121, 122,
    0,   123, 0,   124, 125, 126, 127, 128, 129, 130, 131, 0,   132, 133, 0,   134, 135, 136, 137,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   138, 0,   139,
    0,   0,   0,   0,   140, 141, 142, 143, 0,   0,   0,   0,   0,   144, 0,   0,   0,   145, 0,
    0,   146, 147, 148, 149, 0,   0,   0,   0,
};

const std::uint16_t expert_encoding[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   229, 230, 0,   231, 232,
    233, 234, 235, 236, 237, 238, 13,  14,  15,  99,  239, 240, 241, 242, 243, 244, 245, 246, 247,
    248, 27,  28,  249, 250, 251, 252, 0,   253, 254, 255, 256, 257, 0,   0,   0,   258, 0,   0,
    259, 260, 261, 262, 0,   0,   263, 264, 265, 0,   266, 109, 110, 267, 268, 269, 0,   270, 271,
    272, 273, 274, 275, 276, 277, 278, 279, 280, 281, 282, 283, 284, 285, 286, 287, 288, 289, 290,
    291, 292, 293, 294, 295, 296, 297, 298, 299, 300, 301, 302, 303, 0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   304, 305, 306, 0,   0,   307, 308, 309, 310, 311,
    0,   312, 0,   0,   313, 0,   0,   314, 315, 0,   0,   316, 317, 318, 0,   0,   0,   158, 155,
    163, 319, 320, 321, 322, 323, 324, 325, 0,   0,   326, 150, 164, 169, 327, 328, 329, 330, 331,
    332, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 346, 347, 348, 349, 350,
    351, 352, 353, 354, 355, 356, 357, 358, 359, 360, 361, 362, 363, 364, 365, 366, 367, 368, 369,
    370, 371, 372, 373, 374, 375, 376, 377, 378,
};
