// Writes an embedded Type 1 font as a minimal Type 1 program, or a CFF font
// as a minimal CFF font, without glyph programs (the font server fetches
// those one by one), every value taken through the font record's callbacks.
// Each runs twice: counting without a buffer, then storing into one of the
// counted size.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "font/fapi.h"
#include "font/font_type1.h"

namespace {

// Output cursor shared by the Type 1 and CFF writers. While bytes are being stored, p sits count
// bytes past the start of the buffer, so code that writes through p directly has to move both
// itself.
struct WRF_buffer {
    std::uint8_t *p;  // null while counting
    // Storage limit: 0 in a counting run, and set to 0 during a storing run to stop further writes
    // while count goes on growing.
    long size;
    // Bytes produced so far, stored or not. The CFF writer also uses it as the current file
    // offset.
    long count;
    bool eexec;
    // Running key of the eexec cipher. It depends on each byte encrypted before, so bytes must
    // pass through WRF_wbyte once and in order.
    unsigned short r;
};

// Without a buffer the size is forced to 0, whatever the caller passed, so the bound test in
// WRF_wbyte fails before the null p is touched. 55665 is the starting key that the Type 1 format
// defines for eexec.
void WRF_init(WRF_buffer *b, std::uint8_t *buf, long size)
{
    *b = WRF_buffer{buf, buf ? size : 0, 0, false, 55665};
}

void WRF_wbyte(WRF_buffer *b, std::uint8_t c)
{
    // Key and pointer move only for bytes that are stored, whereas count below rises for every
    // byte. A buffer that is too small therefore still yields the full length needed.
    if (b->count < b->size) {
        if (b->eexec) {
            c = (std::uint8_t)(c ^ (b->r >> 8));
            // The key is fed with the encrypted byte, not the plain one, because the decrypting
            // side only has the encrypted byte to advance its own key.
            b->r = (unsigned short)((c + b->r) * 52845u + 22719u);
        }
        *b->p++ = c;
    }
    b->count++;
}

// Takes an explicit length because the CFF pieces contain zero bytes, at which WRF_wstring would
// stop.
void WRF_wtext(WRF_buffer *b, const void *s, long n)
{
    const auto *t = static_cast<const std::uint8_t *>(s);
    for (long i = 0; i < n; i++)
        WRF_wbyte(b, t[i]);
}
void WRF_wstring(WRF_buffer *b, const char *s) { WRF_wtext(b, s, (long)std::strlen(s)); }
void WRF_wfloat(WRF_buffer *b, double v)
{
    char t[64];
    std::snprintf(t, sizeof t, "%f", v);
    WRF_wstring(b, t);
}
void WRF_wint(WRF_buffer *b, long v)
{
    char t[32];
    std::snprintf(t, sizeof t, "%ld", v);
    WRF_wstring(b, t);
}

// Narrows the callback's result to a signed 16-bit value, so 65535 comes back as -1. Callers that
// need the unsigned value must cast it back.
short word(FAPI_font *ff, fapi_item_code c, int i = 0) { return (short)ff->get_word(ff, c, i); }

// Writes one Private array, dividing each value by 16. Two values 320 and 336 under BlueValues
// become "/BlueValues [20 21] def". An empty array is left out altogether, key included.
void write_array(WRF_buffer *b, FAPI_font *ff, const char *key, fapi_item_code count_code,
                 fapi_item_code code)
{
    const int n = word(ff, count_code);
    if (n == 0)
        return;
    WRF_wstring(b, "/");
    WRF_wstring(b, key);
    WRF_wstring(b, " [");
    for (int i = 0; i < n; i++) {
        WRF_wint(b, word(ff, code, i) / 16);
        WRF_wstring(b, i + 1 == n ? "]" : " ");
    }
    WRF_wstring(b, " def\n");
}

// Fetches a glyph program or subroutine of len bytes straight into the
// buffer and passes it through the writer in place so that it is encrypted;
// counted only when it does not fit.
template <class Fetch>
void write_program(WRF_buffer *b, long len, Fetch fetch)
{
    // The whole piece must fit, since fetch writes all of it at p before any per-byte bound test
    // runs.
    if (b->p != nullptr && b->size - b->count >= len) {
        fetch(b->p, (unsigned short)len);
        // WRF_wbyte advances b->p, so the start is kept for reading. Read and write positions stay
        // equal, and each plain byte is read before its encrypted form replaces it.
        std::uint8_t *start = b->p;
        for (long k = 0; k < len; k++)
            WRF_wbyte(b, start[k]);
    } else {
        b->count += len;
        if (b->count > b->size)
            b->size = 0;  // nothing more is stored once one piece did not fit
    }
}

// The subroutines: decrypted ones for the font server, or the font's own
// bytes (raw) for the complete program.
void write_subrs(WRF_buffer *b, FAPI_font *ff, bool raw)
{
    const int n = word(ff, FAPI_FONT_FEATURE_Subrs_count);
    if (n <= 0)
        return;
    // Must agree with the lenIV that serialize_type1 writes: raw bytes go with the font's own
    // lenIV, decrypted ones with -1.
    auto get = raw ? ff->get_raw_subr : ff->get_subr;
    WRF_wstring(b, "/Subrs ");
    WRF_wint(b, n);
    WRF_wstring(b, " array\n");
    for (int i = 0; i < n; i++) {
        // A null buffer asks only for the length, which has to appear in the text before the
        // bytes: subroutine 3 of 15 bytes starts "dup 3 15 RD ".
        const long len = get(ff, i, nullptr, 0);
        WRF_wstring(b, "dup ");
        WRF_wint(b, i);
        WRF_wstring(b, " ");
        WRF_wint(b, len);
        WRF_wstring(b, " RD ");
        write_program(b, len, [&](std::uint8_t *to, unsigned short l) { get(ff, i, to, l); });
        WRF_wstring(b, " NP\n");
    }
    WRF_wstring(b, "ND\n");
}

// The glyph programs, by name, as the font holds them (encrypted with its lenIV).
void write_charstrings(WRF_buffer *b, FAPI_font *ff)
{
    const int n = word(ff, FAPI_FONT_FEATURE_CharStrings_count);
    if (n <= 0)
        return;
    WRF_wstring(b, "2 index /CharStrings ");
    WRF_wint(b, n);
    WRF_wstring(b, " dict dup begin\n");
    for (int i = 0; i < n; i++) {
        std::uint8_t name[256];
        const unsigned short nlen = ff->get_charstring_name(ff, i, name, sizeof name - 1);
        // A glyph without a name is skipped. The dictionary size written above may then exceed the
        // number of entries, which is harmless because it is a capacity.
        if (nlen == 0)
            continue;
        const long len = ff->get_charstring(ff, i, nullptr, 0);
        WRF_wstring(b, "/");
        // The length returned may exceed the room offered, so it is capped at the 255 bytes the
        // callback was allowed to fill.
        WRF_wtext(b, name, std::min<long>(nlen, sizeof name - 1));
        WRF_wstring(b, " ");
        WRF_wint(b, len);
        WRF_wstring(b, " RD ");
        write_program(
            b, len, [&](std::uint8_t *to, unsigned short l) { ff->get_charstring(ff, i, to, l); });
        WRF_wstring(b, " ND\n");
    }
    WRF_wstring(b, " end");
}

// The Type 1 program: without glyphs for the font server, or complete (the
// font's lenIV, its own subroutines and the glyph programs).
long serialize_type1(FAPI_font *ff, std::uint8_t *buf, int buf_size, bool complete)
{
    WRF_buffer b;
    WRF_init(&b, buf, buf_size);
    WRF_wstring(&b, "%!PS-AdobeFont-1\n5 dict begin\n/FontType 1 def\n");
    WRF_wstring(&b, "/FontMatrix [");
    for (int i = 0; i < 6; i++) {
        WRF_wfloat(&b, ff->get_float(ff, FAPI_FONT_FEATURE_FontMatrix, i));
        WRF_wstring(&b, i == 5 ? "]" : " ");
    }
    WRF_wstring(&b, "\n/Encoding StandardEncoding def\n/FontBBox {");
    for (int i = 0; i < 4; i++) {
        WRF_wint(&b, word(ff, FAPI_FONT_FEATURE_FontBBox, i));
        WRF_wstring(&b, i == 3 ? "}" : " ");
    }
    WRF_wstring(&b, "\n");
    const bool mm = word(ff, FAPI_FONT_FEATURE_DollarBlend) == 1;
    if (mm) {
        const int axes = word(ff, FAPI_FONT_FEATURE_BlendAxisTypes_count);
        const int positions = word(ff, FAPI_FONT_FEATURE_BlendDesignPositionsArrays_count);
        const int maps = word(ff, FAPI_FONT_FEATURE_BlendDesignMapArrays_count);
        WRF_wstring(&b, "/FontInfo ");
        // The dictionary is sized by how many of the three arrays will follow: 2 axes, 4 positions
        // and no maps give 1 + 1 + 0 = 2.
        WRF_wint(&b, (axes != 0) + (positions != 0) + (maps != 0));
        WRF_wstring(&b, " dict dup begin\n");
        if (axes) {
            WRF_wstring(&b, "/BlendAxisTypes [");
            for (int i = 0; i < axes; i++) {
                char name[256];
                WRF_wstring(&b, " /");
                if (ff->get_name(ff, FAPI_FONT_FEATURE_BlendAxisTypes, i, name, (int)sizeof name))
                    WRF_wstring(&b, name);
            }
            WRF_wstring(&b, "] def\n");
        }
        if (positions) {
            WRF_wstring(&b, "/BlendDesignPositions [");
            for (int i = 0; i < positions; i++) {
                WRF_wstring(&b, "[");
                for (int j = 0; j < axes; j++) {
                    // The callback takes one flat index with 8 slots per design position, however
                    // many axes are in use: position 1, axis 2 is index 10.
                    WRF_wfloat(&b,
                               ff->get_float(ff, FAPI_FONT_FEATURE_BlendDesignPositionsArrayValue,
                                             i * 8 + j));
                    WRF_wstring(&b, " ");
                }
                WRF_wstring(&b, "]");
            }
            WRF_wstring(&b, "] def\n");
        }
        if (maps) {
            WRF_wstring(&b, "/BlendDesignMap [");
            for (int j = 0; j < maps; j++) {
                WRF_wstring(&b, "[");
                const int points = word(ff, FAPI_FONT_FEATURE_BlendDesignMapSubArrays_count, j);
                for (int k = 0; k < points; k++) {
                    WRF_wstring(&b, "[");
                    for (int e = 0; e < 2; e++) {
                        // Flat index again: 64 slots per axis and 8 per point, of which two are
                        // used. Axis 1, point 2, second number is 64 + 16 + 1 = 81.
                        WRF_wfloat(&b, ff->get_float(ff, FAPI_FONT_FEATURE_BlendDesignMapArrayValue,
                                                     j * 64 + k * 8 + e));
                        WRF_wstring(&b, " ");
                    }
                    WRF_wstring(&b, "]");
                }
                WRF_wstring(&b, "]");
            }
            WRF_wstring(&b, "] def\n");
        }
        WRF_wstring(&b, "end readonly def\n/$Blend {");
        const long len = word(ff, FAPI_FONT_FEATURE_DollarBlend_length);
        if (b.p != nullptr && b.size - b.count >= len) {
            const int n = ff->get_proc(ff, FAPI_FONT_FEATURE_DollarBlend, (int)(b.size - b.count),
                                       reinterpret_cast<char *>(b.p));
            b.p += n;
            b.count += n;
            b.count += len - n;
        } else {
            b.count += len;
        }
        WRF_wstring(&b, "} def\n/$Blend {0.1 mul exch 0.45 mul add exch 0.17 mul add add} "
                        "def\n/WeightVector [");
        const int wv = word(ff, FAPI_FONT_FEATURE_WeightVector_count);
        for (int i = 0; i < wv; i++) {
            WRF_wfloat(&b, ff->get_float(ff, FAPI_FONT_FEATURE_WeightVector, i));
            WRF_wstring(&b, " ");
        }
        WRF_wstring(&b, "] def\n");
    }
    WRF_wstring(&b, "currentdict end\ncurrentfile eexec\n");
    // Everything from here on is encrypted, so this must come right after the eexec line and
    // before the four filler bytes.
    b.eexec = true;
    // An eexec reader discards the first four decrypted bytes. The first X (0x58) is stored as
    // 0x58 ^ 0xD9 = 0x81, which is no hex digit, so the section is recognised as binary.
    WRF_wstring(&b, "XXXX");
    WRF_wstring(&b, "dup /Private 8 dict dup begin\n/MinFeature {16 16} def\n/password 5839 def\n");
    if (complete) {
        WRF_wstring(&b, "/lenIV ");
        WRF_wint(&b, word(ff, FAPI_FONT_FEATURE_lenIV));
        WRF_wstring(&b, " def\n");
    } else {
        // -1 says that charstrings carry no encryption of their own, which matches the decrypted
        // subroutines written below.
        WRF_wstring(&b, "/lenIV -1 def\n");
    }
    WRF_wstring(&b, "/BlueFuzz ");
    WRF_wint(&b, word(ff, FAPI_FONT_FEATURE_BlueFuzz) / 16);
    WRF_wstring(&b, " def\n/BlueScale ");
    // BlueScale arrives as a fixed-point number with 16 fraction bits: 2597 / 65536.0 is written
    // as 0.039627.
    WRF_wfloat(&b, ff->get_long(ff, FAPI_FONT_FEATURE_BlueScale, 0) / 65536.0);
    WRF_wstring(&b, " def\n/BlueShift ");
    WRF_wint(&b, word(ff, FAPI_FONT_FEATURE_BlueShift) / 16);
    WRF_wstring(&b, " def\n");
    write_array(&b, ff, "BlueValues", FAPI_FONT_FEATURE_BlueValues_count,
                FAPI_FONT_FEATURE_BlueValues);
    write_array(&b, ff, "OtherBlues", FAPI_FONT_FEATURE_OtherBlues_count,
                FAPI_FONT_FEATURE_OtherBlues);
    write_array(&b, ff, "FamilyBlues", FAPI_FONT_FEATURE_FamilyBlues_count,
                FAPI_FONT_FEATURE_FamilyBlues);
    write_array(&b, ff, "FamilyOtherBlues", FAPI_FONT_FEATURE_FamilyOtherBlues_count,
                FAPI_FONT_FEATURE_FamilyOtherBlues);
    WRF_wstring(&b, "/ForceBold ");
    WRF_wint(&b, word(ff, FAPI_FONT_FEATURE_ForceBold));
    WRF_wstring(&b, " def\n/StdHW [");
    WRF_wint(&b, word(ff, FAPI_FONT_FEATURE_StdHW) / 16);
    WRF_wstring(&b, "] def\n/StdVW [");
    WRF_wint(&b, word(ff, FAPI_FONT_FEATURE_StdVW) / 16);
    WRF_wstring(&b, "] def\n");
    write_array(&b, ff, "StemSnapH", FAPI_FONT_FEATURE_StemSnapH_count,
                FAPI_FONT_FEATURE_StemSnapH);
    write_array(&b, ff, "StemSnapV", FAPI_FONT_FEATURE_StemSnapV_count,
                FAPI_FONT_FEATURE_StemSnapV);
    if (mm)
        WRF_wstring(&b, "3 index /Blend get /Private get begin\n|-\n");
    write_subrs(&b, ff, complete);
    if (complete)
        write_charstrings(&b, ff);
    // The full length, even if the buffer was too small. A result above buf_size means that the
    // output is incomplete.
    return b.count;
}

}  // namespace

long FF_serialize_type1_font(FAPI_font *ff, std::uint8_t *buf, int buf_size)
{
    return serialize_type1(ff, buf, buf_size, false);
}

long FF_serialize_type1_font_complete(FAPI_font *ff, std::uint8_t *buf, int buf_size)
{
    return serialize_type1(ff, buf, buf_size, true);
}

// ---- CFF ------------------------------------------------------------------

int fapi_cff_encode_int(long v, std::uint8_t *o)
{
    if (v >= -107 && v <= 107) {
        o[0] = (std::uint8_t)(v + 139);
        return 1;
    }
    if (v >= 108 && v <= 1131) {
        // 63124 is 247 * 256 - 108, which puts the prefix 247 to 250 and the value into one 16-bit
        // number: 1000 gives 64124, bytes FA 7C.
        const long w = v + 63124;
        o[0] = (std::uint8_t)(w >> 8), o[1] = (std::uint8_t)w;
        return 2;
    }
    if (v >= -1131 && v <= -108) {
        // The same trick with prefixes 251 to 254, from 251 * 256 - 108 = 64148: -1000 gives
        // 65148, bytes FE 7C.
        const long w = 64148 - v;
        o[0] = (std::uint8_t)(w >> 8), o[1] = (std::uint8_t)w;
        return 2;
    }
    if (v >= -32768 && v <= 32767) {
        o[0] = 28, o[1] = (std::uint8_t)(v >> 8), o[2] = (std::uint8_t)v;
        return 3;
    }
    o[0] = 29;
    for (int i = 0; i < 4; i++)
        o[1 + i] = (std::uint8_t)(v >> (24 - 8 * i));
    return 5;
}

// Packs the decimal text into half-bytes after the prefix 30, ending with F: 0.5 prints as
// "0.500000" and becomes 1E 0A 50 00 00 FF.
int fapi_cff_encode_real(double x, std::uint8_t *o)
{
    char t[64];
    std::snprintf(t, sizeof t, "%f", x);
    int n = 0;
    o[n++] = 30;
    bool high = true;
    auto nib = [&](int v) {
        if (n >= 15 && high)
            return;  // the text of %f in a CFF real never needs more
        // The high half is assigned, which clears the low half for the OR that follows, so o need
        // not be zeroed beforehand.
        if (high)
            o[n] = (std::uint8_t)(v << 4);
        else
            o[n++] |= (std::uint8_t)v;
        high = !high;
    };
    for (const char *c = t; *c; c++) {
        if (*c >= '0' && *c <= '9')
            nib(*c - '0');
        else if (*c == '.')
            nib(0xA);
        else if (*c == 'E' || *c == 'e') {
            if (c[1] == '-') {
                nib(0xC);
                c++;
            } else {
                nib(0xB);
            }
        } else if (*c == '-')
            nib(0xE);
        else
            nib(0);
    }
    nib(0xF);
    // An odd number of half-bytes, terminator included, leaves the last byte half filled. A second
    // F completes it.
    if (!high)
        o[n++] |= 0xF;
    return n;
}

namespace {

void cff_int(WRF_buffer *b, long v)
{
    std::uint8_t t[8];
    WRF_wtext(b, t, fapi_cff_encode_int(v, t));
}
void cff_real(WRF_buffer *b, double v)
{
    std::uint8_t t[20];
    WRF_wtext(b, t, fapi_cff_encode_real(v, t));
}
void cff_op(WRF_buffer *b, int op)
{
    // Two-byte operators are passed as 0x100 plus their second byte: 0x107 is written as 12 7,
    // FontMatrix.
    if (op >= 0x100)
        WRF_wbyte(b, 12);
    WRF_wbyte(b, (std::uint8_t)op);
}
// Reserves an integer in the five-byte form whatever its later value, so that patching it cannot
// shift anything after it. The four value bytes start one past the 0x1D, hence the "b.count + 1"
// at the callers.
void cff_long_placeholder(WRF_buffer *b)
{
    WRF_wbyte(b, 0x1D);
    WRF_wtext(b, "\0\0\0\0", 4);
}
// Stores v big-endian at an absolute position in the output. It does nothing in a counting run or
// where the field lies outside the buffer.
void patch4(std::uint8_t *buf, long size, long at, long v)
{
    if (buf == nullptr || at + 4 > size)
        return;
    for (int i = 0; i < 4; i++)
        buf[at + i] = (std::uint8_t)(v >> (24 - 8 * i));
}
void cff_delta(WRF_buffer *b, FAPI_font *ff, fapi_item_code count_code, fapi_item_code code, int op)
{
    const int n = word(ff, count_code);
    if (n == 0)
        return;
    long prev = 0;
    for (int i = 0; i < n; i++) {
        const long v = word(ff, code, i) / 16;
        // CFF stores such arrays as differences. Values 20, 30, 45 are written as 20, 10, 15, and
        // the reader sums them up again.
        cff_int(b, v - prev);
        prev = v;
    }
    cff_op(b, op);
}
void cff_subr_index(WRF_buffer *b, std::uint8_t *base, long buf_size, FAPI_font *ff, int n,
                    bool global)
{
    WRF_wbyte(b, (std::uint8_t)(n >> 8));
    WRF_wbyte(b, (std::uint8_t)n);
    // An empty CFF INDEX consists of its two count bytes alone, with no offset size and no
    // offsets.
    if (n <= 0)
        return;
    WRF_wbyte(b, 4);
    // An INDEX has one offset more than it has entries, counted from the byte before the data, so
    // the first is 1. The others are filled in as the lengths become known: pieces of 10 and 20
    // bytes give 1, 11, 31.
    WRF_wtext(b, "\0\0\0\1", 4);
    const long offsets_at = b->count;
    for (int i = 0; i < n; i++)
        WRF_wtext(b, "\0\0\0\0", 4);
    const long data_at = b->count;
    auto get = global ? ff->get_gsubr : ff->get_subr;
    for (int i = 0; i < n; i++) {
        const long len = get(ff, i, nullptr, 0);
        if (b->p != nullptr && b->count < b->size && b->size - b->count >= len) {
            get(ff, i, b->p, (unsigned short)len);
            b->p += len;
        } else {
            b->size = 0;  // one piece did not fit: nothing more is stored
        }
        b->count += len;
        // count includes this piece by now, so the offset is its end, which is also the start of
        // the next one.
        patch4(base, buf_size, offsets_at + 4 * i, 1 + b->count - data_at);
    }
}

}  // namespace

// The Subrs offset for a Private DICT of the given length before its Subrs
// entry (exposed for the tests through the serialiser's own encoding).
long fapi_cff_subrs_offset(long private_len)
{
    std::uint8_t t[8];
    for (int k = 1; k <= 5; k++) {
        const long total = private_len + k + 1;
        if (fapi_cff_encode_int(total, t) == k)
            return total;
    }
    // The same value as for k = 5, the longest form.
    return private_len + 6;
}

// Writes header, Name, Top DICT, String and Global Subr INDEXes, charset, CharStrings, Private
// DICT and local subroutines, in that order. Top DICT offsets point forward, so they are reserved
// first and patched when each part begins. Returns the full length, stored or not.
long FF_serialize_type2_font(FAPI_font *ff, std::uint8_t *buf, int buf_size)
{
    WRF_buffer b;
    WRF_init(&b, buf, buf_size);
    auto *base = buf;
    WRF_wtext(&b, "\x01\x00\x04\x01", 4);
    // Name INDEX with a single one-byte name, "x": count 1, offset size 1, offsets 1 and 2.
    WRF_wtext(&b, "\x00\x01\x01\x01\x02x", 6);
    // Top DICT INDEX with one entry and two-byte offsets. The first offset is 1, and the end
    // offset is reserved next because the length of the DICT is not known yet.
    WRF_wtext(&b, "\x00\x01\x02\x00\x01", 5);
    const long topend_at = b.count;
    WRF_wtext(&b, "\0\0", 2);
    const long top_start = b.count;
    for (int i = 0; i < 4; i++)
        cff_int(&b, word(ff, FAPI_FONT_FEATURE_FontBBox, i));
    cff_op(&b, 5);
    for (int i = 0; i < 6; i++)
        cff_real(&b, ff->get_float(ff, FAPI_FONT_FEATURE_FontMatrix, i));
    cff_op(&b, 0x107);
    cff_int(&b, 0);
    cff_op(&b, 16);
    const long charset_at = b.count + 1;
    cff_long_placeholder(&b);
    cff_op(&b, 15);
    const long charstrings_at = b.count + 1;
    cff_long_placeholder(&b);
    cff_op(&b, 17);
    const long private_size_at = b.count + 1;
    cff_long_placeholder(&b);
    const long private_at = b.count + 1;
    cff_long_placeholder(&b);
    cff_op(&b, 18);
    // Must be taken right after the last Top DICT operator, since the end offset patched below is
    // 1 plus this length.
    const long top_len = b.count - top_start;
    if (base != nullptr && topend_at + 2 <= buf_size) {
        base[topend_at] = (std::uint8_t)((1 + top_len) >> 8);
        base[topend_at + 1] = (std::uint8_t)(1 + top_len);
    }
    // An empty String INDEX, which CFF requires even though no custom strings are used.
    WRF_wtext(&b, "\0\0", 2);
    cff_subr_index(&b, base, buf_size, ff,
                   (unsigned short)word(ff, FAPI_FONT_FEATURE_GlobalSubrs_count) == 65535
                       ? 0
                       : word(ff, FAPI_FONT_FEATURE_GlobalSubrs_count),
                   true);
    patch4(base, buf_size, charset_at, b.count);
    // Charset format 0 lists every glyph but .notdef. With only that glyph present, the format
    // byte is all there is.
    WRF_wbyte(&b, 0);
    patch4(base, buf_size, charstrings_at, b.count);
    // CharStrings INDEX with a single empty entry: count 1, offset size 1, and start and end
    // offset both 1.
    WRF_wtext(&b, "\x00\x01\x01\x01\x01", 5);
    patch4(base, buf_size, private_at, b.count);
    const long priv_start = b.count;
    cff_int(&b, word(ff, FAPI_FONT_FEATURE_BlueFuzz) / 16);
    cff_op(&b, 0x10B);
    cff_real(&b, ff->get_long(ff, FAPI_FONT_FEATURE_BlueScale, 0) / 65536.0);
    cff_op(&b, 0x109);
    cff_int(&b, word(ff, FAPI_FONT_FEATURE_BlueShift) / 16);
    cff_op(&b, 0x10A);
    cff_delta(&b, ff, FAPI_FONT_FEATURE_BlueValues_count, FAPI_FONT_FEATURE_BlueValues, 6);
    cff_delta(&b, ff, FAPI_FONT_FEATURE_OtherBlues_count, FAPI_FONT_FEATURE_OtherBlues, 7);
    cff_delta(&b, ff, FAPI_FONT_FEATURE_FamilyBlues_count, FAPI_FONT_FEATURE_FamilyBlues, 8);
    cff_delta(&b, ff, FAPI_FONT_FEATURE_FamilyOtherBlues_count, FAPI_FONT_FEATURE_FamilyOtherBlues,
              9);
    cff_int(&b, word(ff, FAPI_FONT_FEATURE_ForceBold));
    cff_op(&b, 0x10E);
    cff_int(&b, word(ff, FAPI_FONT_FEATURE_StdHW) / 16);
    cff_op(&b, 10);
    cff_int(&b, word(ff, FAPI_FONT_FEATURE_StdVW) / 16);
    cff_op(&b, 11);
    cff_delta(&b, ff, FAPI_FONT_FEATURE_StemSnapH_count, FAPI_FONT_FEATURE_StemSnapH, 0x10C);
    cff_delta(&b, ff, FAPI_FONT_FEATURE_StemSnapV_count, FAPI_FONT_FEATURE_StemSnapV, 0x10D);
    const auto *t1 = ff->is_type1 ? static_cast<const qm_font_type1 *>(ff->client_font_data)
                                  : nullptr;
    // The widths are held with 8 fraction bits, so 128 is written as 0.5. A font that is not Type
    // 1 gets 0 for both.
    cff_real(&b, t1 ? t1->data.defaultWidthX / 256.0 : 0);
    cff_op(&b, 20);
    cff_real(&b, t1 ? t1->data.nominalWidthX / 256.0 : 0);
    cff_op(&b, 21);
    const int nsubrs = word(ff, FAPI_FONT_FEATURE_Subrs_count);
    if (nsubrs > 0) {
        // Has to be the last Private entry: the offset is worked out from the bytes before it plus
        // its own, and so lands just past the DICT, where the local Subrs INDEX is written.
        cff_int(&b, fapi_cff_subrs_offset(b.count - priv_start));
        cff_op(&b, 19);
    }
    // The size covers the Subrs entry but not the subroutines, so it is patched before they are
    // written.
    patch4(base, buf_size, private_size_at, b.count - priv_start);
    cff_subr_index(&b, base, buf_size, ff, nsubrs, false);
    return b.count;
}
