// The font API client: the operators that attach a font to a font server
// (.FAPIpassfont, .FAPIrebuildfont) and render its glyphs through it
// (.FAPIBuildChar, .FAPIBuildGlyph), the data callbacks the server calls
// back, and the sfnts copy a server opens a Type 42 font from.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "font/char_cache.h"
#include "font/fapi.h"
#include "font/font_cid0.h"
#include "font/font_cid2.h"
#include "font/font_type1.h"
#include "font/font_type42.h"
#include "font/show.h"
#include "gfx/gstate.h"
#include "gfx/gstate_paint.h"
#include "gfx/gstate_parts.h"
#include "gfx/path.h"
#include "gfx/path_stroke.h"
#include "image/image_clues.h"
#include "psfont/cid0_fonts.h"
#include "psfont/cid2_fonts.h"
#include "psfont/font_operators.h"
#include "psfont/glyph_metrics.h"
#include "psfont/text_operators.h"
#include "psfont/type1_fonts.h"
#include "psfont/type42_fonts.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/ifile.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/iplugin.h"
#include "psi/iutil.h"
#include "psi/ivm.h"
#include "stream/filter_eexec.h"
#include "stream/stream.h"

namespace {

// ---- Small dictionary helpers -------------------------------------------------

const ref *font_dict(FAPI_font *ff) { return static_cast<const ref *>(ff->client_font_data2); }
// The record holds the font as a void pointer to qm_font_base, exactly as fill_font_record stored
// it. The cast back must name that same type; a derived font type is reached by a second cast from
// the base.
qm_font_base *font_obj(FAPI_font *ff) { return static_cast<qm_font_base *>(ff->client_font_data); }
i_ctx_t *client_ctx(FAPI_font *ff) { return static_cast<i_ctx_t *>(ff->client_ctx_p); }
const qm_memory_t *ref_mem(FAPI_font *ff) { return ff->memory; }

// Null, a value that is no dictionary and a missing key all give null, so lookups can be nested:
// find(find(d, "FontInfo"), "BlendDesignMap") is null when either level is absent.
ref *find(const ref *d, const char *key)
{
    ref *v = nullptr;
    if (d == nullptr || !r_has_type(d, t_dictionary) || dict_find_string(d, key, &v) <= 0)
        return nullptr;
    return v;
}

ref *private_find(FAPI_font *ff, const char *key)
{
    return find(find(font_dict(ff), "Private"), key);
}

// Leaves *out alone when the value is missing or no number; array_number relies on that to keep
// its 0.
bool ref_number(const ref *v, double *out)
{
    if (v == nullptr)
        return false;
    if (r_has_type(v, t_integer))
        *out = (double)v->value.intval;
    else if (r_has_type(v, t_real))
        *out = v->value.realval;
    else
        return false;
    return true;
}

int array_length(const ref *v) { return v != nullptr && r_is_array(v) ? (int)r_size(v) : 0; }

// Takes a null array, a value of another type and an index outside the array as plain failures, so
// the callbacks can pass the server's index straight in. An index equal to the size is already
// out.
bool array_elem(FAPI_font *ff, const ref *a, int i, ref *out)
{
    return a != nullptr && r_is_array(a) && i >= 0 && i < (int)r_size(a) &&
           array_get(ref_mem(ff), a, i, out) >= 0;
}

double array_number(FAPI_font *ff, const ref *a, int i)
{
    ref e;
    double d = 0;
    if (array_elem(ff, a, i, &e))
        ref_number(&e, &d);
    return d;
}

// Callers test is_type1 first: the cast is meaningless for a TrueType font object.
const qm_type1_data *t1data(FAPI_font *ff)
{
    return &static_cast<qm_font_type1 *>(font_obj(ff))->data;
}

// A negative value means that the data is not encrypted; fonts without charstrings report -1 as
// well.
int lenIV(FAPI_font *ff) { return ff->is_type1 ? t1data(ff)->lenIV : -1; }

// The Type 1 data rule: a string delivered decrypted and without its lenIV
// leading bytes while the decrypt request is on, else as stored.
unsigned type1_data(FAPI_font *ff, const ref *s, std::uint8_t *buf, unsigned buf_len)
{
    // The answer is the full length available even when less is copied. A stored string of 20
    // bytes with lenIV 4 counts 16 while decryption is on; a buffer of 10 receives 10 bytes and
    // the caller still hears 16. A string shorter than its leading bytes yields 0.
    const int iv = lenIV(ff);
    const unsigned skip = ff->need_decrypt && iv > 0 ? (unsigned)iv : 0;
    const unsigned size = r_size(s);
    if (size < skip)
        return 0;
    const unsigned L = size - skip;
    if (buf == nullptr)
        return L;
    const unsigned n = std::min(L, buf_len);
    // lenIV 0 still means encrypted data, just without leading bytes. With a negative lenIV, or
    // with decryption off, the bytes are copied as they are.
    if (ff->need_decrypt && iv >= 0) {
        // The leading bytes are decrypted and dropped rather than stepped over, because the cipher
        // state after them depends on their values. They go through lead in blocks of at most 64,
        // so a large lenIV needs no larger buffer.
        std::uint16_t state = crypt_charstring_seed;
        const byte *src = s->value.const_bytes;
        byte lead[64];
        for (unsigned done = 0; done < skip;) {
            const unsigned k = std::min<unsigned>(skip - done, sizeof lead);
            qm_type1_decrypt(lead, src + done, k, &state);
            done += k;
        }
        qm_type1_decrypt(buf, src + skip, n, &state);
    } else {
        std::memcpy(buf, s->value.const_bytes, n);
    }
    return L;
}

// ---- Data callbacks ------------------------------------------------------------

unsigned short x16(double v) { return (unsigned short)(int)(v * 16); }

// Numbers go to the server as sixteenths: 12.5 becomes 200, and a negative one wraps within 16
// bits, so -15 becomes 65296. An index outside the array gives 0, which looks like a stored zero;
// the count request tells the server how far to go.
template <class A>
unsigned short count_or(const A &a, int index, bool want_count)
{
    if (want_count)
        return (unsigned short)a.count;
    return index >= 0 && index < a.count ? x16(a.values[index]) : 0;
}

// Answers the server's requests for 16-bit values. The hint items come from the Type 1 data and
// are 0 for other fonts; the subroutine, blend and CharStrings counts are read from the font
// dictionary, where a missing array or dictionary counts as 0.
unsigned short FAPI_FF_get_word(FAPI_font *ff, fapi_item_code id, int index)
{
    qm_font_base *font = font_obj(ff);
    const bool t1 = ff->is_type1;
    switch ((int)id) {
    case FAPI_FONT_FEATURE_FontType:
        // Font types other than 2 are reported as 1, TrueType and CID types included.
        return font->FontType == 2 ? 2 : 1;
    case FAPI_FONT_FEATURE_FontBBox:
        return index >= 0 && index < 4 ? (unsigned short)(int)font->FontBBox[index] : 0;
    case FAPI_FONT_FEATURE_BlueValues_count:
    case FAPI_FONT_FEATURE_BlueValues:
        // The count item and the value item share one case; the comparison picks which of the two
        // count_or returns.
        return t1 ? count_or(t1data(ff)->BlueValues, index,
                             id == FAPI_FONT_FEATURE_BlueValues_count)
                  : 0;
    case FAPI_FONT_FEATURE_OtherBlues_count:
    case FAPI_FONT_FEATURE_OtherBlues:
        return t1 ? count_or(t1data(ff)->OtherBlues, index,
                             id == FAPI_FONT_FEATURE_OtherBlues_count)
                  : 0;
    case FAPI_FONT_FEATURE_FamilyBlues_count:
    case FAPI_FONT_FEATURE_FamilyBlues:
        return t1 ? count_or(t1data(ff)->FamilyBlues, index,
                             id == FAPI_FONT_FEATURE_FamilyBlues_count)
                  : 0;
    case FAPI_FONT_FEATURE_FamilyOtherBlues_count:
    case FAPI_FONT_FEATURE_FamilyOtherBlues:
        return t1 ? count_or(t1data(ff)->FamilyOtherBlues, index,
                             id == FAPI_FONT_FEATURE_FamilyOtherBlues_count)
                  : 0;
    case FAPI_FONT_FEATURE_BlueShift:
        return t1 ? x16(t1data(ff)->BlueShift) : 0;
    case FAPI_FONT_FEATURE_BlueFuzz:
        return t1 ? x16(t1data(ff)->BlueFuzz) : 0;
    case FAPI_FONT_FEATURE_StdHW:
        // The count is tested before the first value is read, so a font without the entry answers
        // 0.
        return t1 && t1data(ff)->StdHW.count ? x16(t1data(ff)->StdHW.values[0]) : 0;
    case FAPI_FONT_FEATURE_StdVW:
        return t1 && t1data(ff)->StdVW.count ? x16(t1data(ff)->StdVW.values[0]) : 0;
    case FAPI_FONT_FEATURE_StemSnapH_count:
    case FAPI_FONT_FEATURE_StemSnapH:
        return t1 ? count_or(t1data(ff)->StemSnapH, index, id == FAPI_FONT_FEATURE_StemSnapH_count)
                  : 0;
    case FAPI_FONT_FEATURE_StemSnapV_count:
    case FAPI_FONT_FEATURE_StemSnapV:
        return t1 ? count_or(t1data(ff)->StemSnapV, index, id == FAPI_FONT_FEATURE_StemSnapV_count)
                  : 0;
    case FAPI_FONT_FEATURE_ForceBold:
        return t1 ? t1data(ff)->ForceBold : 0;
    case FAPI_FONT_FEATURE_LanguageGroup:
        return t1 ? (unsigned short)t1data(ff)->LanguageGroup : 0;
    case FAPI_FONT_FEATURE_lenIV:
        // With decryption on, type1_data has already removed the leading bytes, so the server is
        // told 0. Otherwise it receives the data as stored and needs the font's own value; -1
        // arrives as 65535.
        return ff->need_decrypt ? 0 : (unsigned short)lenIV(ff);
    case FAPI_FONT_FEATURE_GlobalSubrs_count:
        // A font that is not Type 2 answers 65535, which differs from the 0 of a Type 2 font
        // without global subroutines.
        if (font->FontType != 2)
            return 65535;
        return (unsigned short)array_length(private_find(ff, "GlobalSubrs"));
    case FAPI_FONT_FEATURE_Subrs_count:
        return (unsigned short)array_length(private_find(ff, "Subrs"));
    case FAPI_FONT_FEATURE_DollarBlend:
        return find(font_dict(ff), "$Blend") != nullptr ? 1 : 0;
    case FAPI_FONT_FEATURE_DollarBlend_length: {
        const ref *b = find(font_dict(ff), "$Blend");
        char tmp[1024];
        // The length is found by writing the text into a scratch buffer, so it is at most 1024,
        // the room passed as the index.
        return b ? (unsigned short)ff->get_proc(ff, FAPI_FONT_FEATURE_DollarBlend, (int)sizeof tmp,
                                                tmp)
                 : 0;
    }
    case FAPI_FONT_FEATURE_BlendAxisTypes_count:
        return (unsigned short)array_length(
            find(find(font_dict(ff), "FontInfo"), "BlendAxisTypes"));
    case FAPI_FONT_FEATURE_BlendPrivate_count: {
        const ref *p = find(find(font_dict(ff), "Blend"), "Private");
        return p && r_has_type(p, t_dictionary) ? (unsigned short)dict_length(p) : 0;
    }
    case FAPI_FONT_FEATURE_BlendFontInfo_count: {
        const ref *p = find(find(font_dict(ff), "Blend"), "FontInfo");
        return p && r_has_type(p, t_dictionary) ? (unsigned short)dict_length(p) : 0;
    }
    case FAPI_FONT_FEATURE_WeightVector_count:
        return (unsigned short)array_length(find(font_dict(ff), "WeightVector"));
    case FAPI_FONT_FEATURE_BlendDesignPositionsArrays_count:
        return (unsigned short)array_length(
            find(find(font_dict(ff), "FontInfo"), "BlendDesignPositions"));
    case FAPI_FONT_FEATURE_BlendDesignMapArrays_count:
        return (unsigned short)array_length(
            find(find(font_dict(ff), "FontInfo"), "BlendDesignMap"));
    case FAPI_FONT_FEATURE_BlendDesignMapSubArrays_count: {
        // Here index chooses the axis, and the result is the number of points in that axis's map.
        ref e;
        return array_elem(ff, find(find(font_dict(ff), "FontInfo"), "BlendDesignMap"), index, &e)
                   ? (unsigned short)array_length(&e)
                   : 0;
    }
    case FAPI_FONT_FEATURE_CharStrings_count: {
        const ref *cs = find(font_dict(ff), "CharStrings");
        return cs && r_has_type(cs, t_dictionary) ? (unsigned short)dict_length(cs) : 0;
    }
    default:
        return 0;
    }
}

std::uint32_t FAPI_FF_get_long(FAPI_font *ff, fapi_item_code id, int)
{
    qm_font_base *font = font_obj(ff);
    switch ((int)id) {
    case FAPI_FONT_FEATURE_UniqueID:
        return (std::uint32_t)font->UID.id;
    // BlueScale goes out as 16.16 fixed point: 0.039625 gives 2596 after truncation. A negative
    // value is answered as 0, since converting it to an unsigned type is not defined.
    case FAPI_FONT_FEATURE_BlueScale: {
        const double v = ff->is_type1 ? t1data(ff)->BlueScale * 65536.0 : 0;
        return v < 0 ? 0 : (std::uint32_t)v;
    }
    case FAPI_FONT_FEATURE_Subrs_total_size: {
        std::uint32_t total = 0;
        const int iv = lenIV(ff);
        for (const char *key : {"Subrs", "GlobalSubrs"}) {
            const ref *a = private_find(ff, key);
            for (int i = 0; i < array_length(a); i++) {
                ref e;
                if (array_elem(ff, a, i, &e) && r_has_type(&e, t_string))
                    total += r_size(&e) - (ff->need_decrypt ? 0 : (unsigned)std::max(iv, 0));
            }
        }
        return total;
    }
    case FAPI_FONT_FEATURE_TT_size:
        // A null buffer makes the serializer measure, so this is the byte count the server needs
        // before it asks for the copy.
        return (std::uint32_t)ff->serialize_tt_font(ff, nullptr, 0);
    default:
        return 0;
    }
}

float FAPI_FF_get_float(FAPI_font *ff, fapi_item_code id, int index)
{
    const ref *d = font_dict(ff);
    switch ((int)id) {
    case FAPI_FONT_FEATURE_FontMatrix: {
        if (index < 0 || index > 5)
            return 0;
        // A server that has its own font matrix is asked first; the font's matrix serves when it
        // gives none.
        if (auto *I = static_cast<FAPI_server *>(font_obj(ff)->FAPI); I && I->get_fontmatrix) {
            double sm[6];
            if (I->get_fontmatrix(I, sm) >= 0)
                return (float)sm[index];
        }
        const qm_font *base = qm_font_root(font_obj(ff));
        const double m[6] = {base->FontMatrix.xx, base->FontMatrix.xy, base->FontMatrix.yx,
                             base->FontMatrix.yy, base->FontMatrix.tx, base->FontMatrix.ty};
        const int ft = font_obj(ff)->FontType;
        // An FDArray member is served as CID-keyed although its own type is 1 or 2. Its matrix is
        // divided by 1000 here, while types 9, 10 and 11 pass unchanged.
        if (ff->is_cid && ft != 9 && ft != 10 && ft != 11)
            return (float)(m[index] / 1000);
        return (float)m[index];
    }
    case FAPI_FONT_FEATURE_WeightVector:
        return (float)array_number(ff, find(d, "WeightVector"), index);
    // One index carries two subscripts, eight values to an array: index 19 is element 3 of array
    // 2.
    case FAPI_FONT_FEATURE_BlendDesignPositionsArrayValue: {
        ref e;
        return array_elem(ff, find(find(d, "FontInfo"), "BlendDesignPositions"), index / 8, &e)
                   ? (float)array_number(ff, &e, index % 8)
                   : 0;
    }
    // Here the index carries three subscripts: 75 is axis 75 / 64 = 1, point (75 / 8) % 8 = 1,
    // element 75 % 8 = 3. The server must pack it the same way, so eight points of an axis can be
    // addressed.
    case FAPI_FONT_FEATURE_BlendDesignMapArrayValue: {
        ref e1, e2;
        if (!array_elem(ff, find(find(d, "FontInfo"), "BlendDesignMap"), index / 64, &e1) ||
            !array_elem(ff, &e1, (index / 8) % 8, &e2))
            return 0;
        return (float)array_number(ff, &e2, index % 8);
    }
    default:
        return 0;
    }
}

// Returns 1 with the name ended by a zero byte, or 0 with the buffer untouched. The name has to be
// shorter than len to leave room for that byte: a name of 6 characters needs a buffer of 7.
int FAPI_FF_get_name(FAPI_font *ff, fapi_item_code id, int index, char *buffer, int len)
{
    ref e, s;
    if (id != FAPI_FONT_FEATURE_BlendAxisTypes ||
        !array_elem(ff, find(find(font_dict(ff), "FontInfo"), "BlendAxisTypes"), index, &e) ||
        !r_has_type(&e, t_name))
        return 0;
    names_string_ref(the_name_table(ff->memory), &e, &s);
    if ((int)r_size(&s) >= len)
        return 0;
    std::memcpy(buffer, s.value.const_bytes, r_size(&s));
    buffer[r_size(&s)] = 0;
    return 1;
}

// The $Blend text into a buffer of room bytes (the index carries the room):
// each element preceded by a space. Text past the room is not written.
int FAPI_FF_get_proc(FAPI_font *ff, fapi_item_code id, int room, char *buffer)
{
    const ref *b = find(font_dict(ff), "$Blend");
    if (id != FAPI_FONT_FEATURE_DollarBlend || b == nullptr || buffer == nullptr || !r_is_array(b))
        return 0;
    int n = 0;
    // Drops what does not fit, so n never passes room. No zero byte is added; the caller goes by
    // the returned count.
    auto put = [&](const char *t, size_t len) {
        for (size_t i = 0; i < len && n < room; i++)
            buffer[n++] = t[i];
    };
    for (int i = 0; i < (int)r_size(b); i++) {
        ref e;
        if (!array_elem(ff, b, i, &e))
            continue;
        put(" ", 1);
        char t[64];
        if (r_has_type(&e, t_integer)) {
            std::snprintf(t, sizeof t, "%ld", (long)e.value.intval);
            put(t, std::strlen(t));
        } else if (r_has_type(&e, t_real)) {
            std::snprintf(t, sizeof t, "%f", e.value.realval);
            put(t, std::strlen(t));
        } else if (r_has_type(&e, t_name) || r_has_type(&e, t_operator)) {
            // The text of a name or operator goes through a fixed area of 128 bytes. When obj_cvs
            // reports an error, just the space before the element remains in the output.
            byte text[128];
            unsigned len = 0;
            if (obj_cvs(ff->memory, &e, text, sizeof text, &len, nullptr) >= 0)
                put(reinterpret_cast<const char *>(text), len);
        }
    }
    return n;
}

// Finds one subroutine and delivers it under the rule of type1_data. An index without a string
// gives 0, the same answer as for an empty one.
unsigned short subr_from(FAPI_font *ff, const char *key, int index, std::uint8_t *buf,
                         unsigned short len)
{
    ref e;
    if (!array_elem(ff, private_find(ff, key), index, &e) || !r_has_type(&e, t_string))
        return 0;
    return (unsigned short)type1_data(ff, &e, buf, len);
}

unsigned short FAPI_FF_get_gsubr(FAPI_font *ff, int index, std::uint8_t *buf, unsigned short len)
{
    return subr_from(ff, "GlobalSubrs", index, buf, len);
}

unsigned short FAPI_FF_get_subr(FAPI_font *ff, int index, std::uint8_t *buf, unsigned short len)
{
    return subr_from(ff, "Subrs", index, buf, len);
}

// Unlike FAPI_FF_get_subr this hands out the stored bytes, still encrypted if the font's are. The
// copy is all or nothing: with too small a buffer nothing is written, and the caller can tell
// because the returned length exceeds its own.
unsigned short FAPI_FF_get_raw_subr(FAPI_font *ff, int index, std::uint8_t *buf, unsigned short len)
{
    ref e;
    if (!array_elem(ff, private_find(ff, "Subrs"), index, &e) || !r_has_type(&e, t_string))
        return 0;
    if (buf != nullptr && len >= r_size(&e))
        std::memcpy(buf, e.value.const_bytes, r_size(&e));
    return (unsigned short)r_size(&e);
}

// ---- The TrueType copy ------------------------------------------------------------

// The font's sfnts strings as the copy reads them.
bool sfnts_pieces(FAPI_font *ff, std::vector<const std::uint8_t *> *data,
                  std::vector<unsigned> *len)
{
    const ref *sfnts = find(font_dict(ff), "sfnts");
    if (sfnts == nullptr || !r_is_array(sfnts))
        return false;
    // The pieces are borrowed pointers into the font's strings, not copies. The list ends at the
    // first element that is no string, and the pieces before it still count.
    for (unsigned i = 0; i < r_size(sfnts); i++) {
        ref e;
        if (!array_elem(ff, sfnts, (int)i, &e) || !r_has_type(&e, t_string))
            break;
        data->push_back(e.value.const_bytes);
        len->push_back(r_size(&e));
    }
    return true;
}

// Answers two questions: with a null buffer the size of the copy, 0 when the font has no sfnts
// array; with a buffer 0 for success and 1 for failure. The meaning of 0 thus depends on the
// buffer passed.
int FAPI_FF_serialize_tt_font(FAPI_font *ff, void *buf, int size)
{
    std::vector<const std::uint8_t *> data;
    std::vector<unsigned> len;
    if (!sfnts_pieces(ff, &data, &len))
        return buf == nullptr ? 0 : 1;
    const fapi_sfnts src{data.data(), len.data(), (int)data.size()};
    if (buf == nullptr)
        return (int)fapi_sfnts_copy(&src, nullptr);
    sfnts_writer w{static_cast<std::uint8_t *>(buf), static_cast<std::uint8_t *>(buf), size};
    return fapi_sfnts_copy(&src, &w) == 0 ? 1 : 0;
}

// ---- Glyph programs -------------------------------------------------------------

bool name_is(const void *data, int len, const char *s)
{
    // Comparing the lengths first keeps memcmp within the data, which need not end in a zero byte.
    return data != nullptr && len == (int)std::strlen(s) && std::memcmp(data, s, (size_t)len) == 0;
}

// Three sources, chosen by two flags: CharStrings by name for Type 1 and Type 2 fonts, the
// charstring kept in char_data for CID glyphs made of charstrings, and GlyphDirectory or loca for
// TrueType. The result is the glyph's whole length even when the buffer is shorter, 0 for an empty
// glyph and -1 for one that cannot be delivered.
int FAPI_FF_get_glyph(FAPI_font *ff, int char_code, std::uint8_t *buf, unsigned short buf_length)
{
    i_ctx_t *i_ctx_p = client_ctx(ff);
    qm_font_base *font = font_obj(ff);
    if (ff->is_type1 && !ff->is_cid) {
        ref name;
        // char_data holds the name of the glyph being drawn, as FAPI_char set it. A request that
        // just measures keeps the name, so the following request with a buffer still finds the
        // same glyph.
        if (ff->char_data != nullptr) {
            if (names_ref(the_name_table(ff->memory), static_cast<const byte *>(ff->char_data),
                          (unsigned)ff->char_data_len, &name, 1) < 0)
                return -1;
            if (buf != nullptr)
                ff->char_data = nullptr;  // a second request for this glyph goes by code
        } else {
            // Without a name the code is a StandardEncoding position, the numbering by which a
            // seac charstring names its base and accent. A code outside the encoding becomes
            // .notdef.
            ref *se = nullptr;
            if (dict_find_string(systemdict, "StandardEncoding", &se) <= 0 ||
                !array_elem(ff, se, char_code, &name))
                names_enter_string(the_name_table(ff->memory), ".notdef", &name);
        }
        const ref *cs = find(font_dict(ff), "CharStrings");
        if (cs == nullptr || !r_has_type(cs, t_dictionary))
            return -1;
        ref *v = nullptr;
        // A name the font lacks draws the font's .notdef; the request fails when that is missing
        // too.
        if (dict_find(cs, &name, &v) <= 0 && dict_find_string(cs, ".notdef", &v) <= 0)
            return -1;
        // A CharStrings value may be a procedure, which has no bytes to deliver.
        if (!r_has_type(v, t_string))
            return -1;
        return (int)type1_data(ff, v, buf, buf_length);
    }
    if (ff->is_type1) {
        // Here char_data points to a ref, not to characters: set_charstring stores the address of
        // the glyph state's charstring. While a font is being prepared no glyph is set, and the
        // answer is -1.
        const ref *cs = static_cast<const ref *>(ff->char_data);
        if (cs == nullptr || !r_has_type(cs, t_string))
            return -1;
        return (int)type1_data(ff, cs, buf, buf_length);
    }
    // TrueType.
    if (!i_ctx_p->RenderTTNotdef && ff->char_data != nullptr &&
        (name_is(ff->char_data, ff->char_data_len, ".notdef") ||
         (ff->char_data_len > 9 &&
          std::memcmp(ff->char_data, ".notdef~QM", std::min(ff->char_data_len, 10)) == 0)))
        return 0;
    auto *f42 = static_cast<qm_font_type42 *>(static_cast<qm_font_base *>(font));
    // A GlyphDirectory takes precedence over the sfnts tables. It may be a dictionary keyed by
    // glyph index or an array; a glyph it lacks is an empty glyph, not an error.
    const ref *gd = find(font_dict(ff), "GlyphDirectory");
    if (gd != nullptr) {
        ref e;
        ref *pe = nullptr;
        if (r_has_type(gd, t_dictionary)) {
            ref key;
            make_int(&key, char_code);
            if (dict_find(gd, &key, &pe) <= 0)
                return 0;
            e = *pe;
        } else if (!array_elem(ff, gd, char_code, &e)) {
            return 0;
        }
        if (!r_has_type(&e, t_string))
            return 0;
        // In a CIDFontType 2 font with MetricsCount set, that many 16-bit metrics stand before the
        // glyph data and are left out of what the server gets: a count of 4 skips 8 bytes.
        const unsigned skip = (ff->is_cid && font->FontType == 11)
                                  ? 2u * (unsigned)static_cast<qm_font_cid2 *>(f42)->MetricsCount
                                  : 0;
        if (r_size(&e) <= skip)
            return 0;
        const unsigned len = r_size(&e) - skip;
        if (buf != nullptr)
            std::memcpy(buf, e.value.const_bytes + skip, std::min<unsigned>(len, buf_length));
        return (int)len;
    }
    // Through loca: a code at or past the table's end, or a length a 16-bit
    // answer cannot carry, cannot be delivered.
    if (char_code < 0 || f42->data.len_glyphs == nullptr ||
        (std::uint32_t)char_code >= f42->data.numGlyphs)
        return -1;
    const std::uint32_t length = f42->data.len_glyphs[char_code];
    if (length > 65535)
        return -1;
    const unsigned esize = f42->data.indexToLocFormat ? 4 : 2;
    const byte *p = nullptr;
    // One loca entry is read. The long format holds byte offsets in four bytes, the short one
    // halved offsets in two: 0x0123 is 291, so the glyph starts 582 bytes into glyf.
    if (f42->data.string_proc(f42, f42->data.loca + (std::uint32_t)char_code * esize, esize, &p) <
            0 ||
        p == nullptr)
        return -1;
    std::uint32_t start = esize == 4 ? (std::uint32_t)p[0] << 24 | (std::uint32_t)p[1] << 16 |
                                           (std::uint32_t)p[2] << 8 | p[3]
                                     : ((std::uint32_t)p[0] << 8 | p[1]) * 2;
    start += f42->data.glyf;
    // An empty glyph ends here, before its start is used to fetch data; that start may be the very
    // end of the table.
    if (buf == nullptr || length == 0)
        return (int)length;
    const unsigned n = std::min<unsigned>(length, buf_length);
    unsigned done = 0;
    while (done < n) {
        // string_proc hands out at most what one sfnts string holds.
        const byte *q = nullptr;
        unsigned k = n - done;
        int code = f42->data.string_proc(f42, start + done, k, &q);
        if (code < 0 || q == nullptr)
            return -1;
        // A positive result is the number of bytes that lie together at q. With 300 wanted and 120
        // left in the string, the first round copies 120 and the next asks for 180.
        if (code > 0 && (unsigned)code < k)
            k = (unsigned)code;
        std::memcpy(buf + done, q, k);
        done += k;
    }
    return (int)length;
}

// The index-th key and value of the font's CharStrings, in the dictionary's
// own order: false when there is none.
bool charstrings_entry(FAPI_font *ff, int index, ref kv[2])
{
    const ref *cs = find(font_dict(ff), "CharStrings");
    if (cs == nullptr || !r_has_type(cs, t_dictionary))
        return false;
    // dict_next gives a negative position at the end. The walk starts over at each call, so an
    // index names the same entry for FAPI_FF_get_charstring and FAPI_FF_get_charstring_name as
    // long as the dictionary is unchanged.
    int pos = dict_first(cs);
    for (int i = 0; (pos = dict_next(cs, pos, kv)) >= 0; i++)
        if (i == index)
            return true;
    return false;
}

unsigned short FAPI_FF_get_charstring(FAPI_font *ff, int index, std::uint8_t *buf,
                                      unsigned short len)
{
    ref kv[2];
    if (!charstrings_entry(ff, index, kv) || !r_has_type(&kv[1], t_string))
        return 0;
    // Copied whole or not at all, in its stored form; the length is returned in both cases.
    if (buf != nullptr && len >= r_size(&kv[1]))
        std::memcpy(buf, kv[1].value.const_bytes, r_size(&kv[1]));
    return (unsigned short)r_size(&kv[1]);
}

unsigned short FAPI_FF_get_charstring_name(FAPI_font *ff, int index, std::uint8_t *buf,
                                           unsigned short len)
{
    ref kv[2];
    if (!charstrings_entry(ff, index, kv) || !r_has_type(&kv[0], t_name))
        return 0;
    ref s;
    names_string_ref(the_name_table(ff->memory), &kv[0], &s);
    // The strict comparison leaves room for the closing zero byte, which the returned length does
    // not count.
    if (buf != nullptr && len > r_size(&s)) {
        std::memcpy(buf, s.value.const_bytes, r_size(&s));
        buf[r_size(&s)] = 0;
    }
    return (unsigned short)r_size(&s);
}

// ---- Disk font files ------------------------------------------------------------

// A font's Path opened for a server: through the file layer, so that the
// read permission check applies (pipes refused), in memory the collector
// does not move.
struct fapi_font_file {
    stream *s;
    // Kept so that the close can free the stream and this record with the allocator that was used
    // to open them.
    qm_memory_t *mem;
};

int FAPI_FF_open_font_file(FAPI_font *ff, void **file, long *size)
{
    i_ctx_t *i_ctx_p = client_ctx(ff);
    const ref *path = find(font_dict(ff), "Path");
    if (path == nullptr || !r_has_type(path, t_string))
        qm_return_error(qm_error_invalidfont);
    qm_memory_t *mem = imemory->non_gc_memory ? imemory->non_gc_memory : imemory;
    qm_parsed_file_name pfn;
    int code = parse_file_name(path, &pfn, true, mem);
    if (code < 0)
        return code;
    // A name without a device part is taken on the default device; a device alone, without a file
    // name, is refused.
    if (pfn.iodev == nullptr)
        pfn.iodev = default_device(mem);
    if (pfn.fname == nullptr)
        qm_return_error(qm_error_undefinedfilename);
    stream *s = nullptr;
    if ((code = zopen_file(i_ctx_p, &pfn, "r", &s, mem)) < 0)
        return code;
    if (s == nullptr)
        qm_return_error(qm_error_ioerror);
    int64_t avail = 0;
    auto *f = static_cast<fapi_font_file *>(
        static_cast<void *>(qm_alloc_bytes(mem, sizeof(fapi_font_file), "fapi_font_file")));
    // The size must fit 31 bits because it is passed as a long, which has 32 bits on some
    // platforms. If this or the allocation fails, the stream opened above is closed and freed
    // here, as no handle reaches the caller.
    if (f == nullptr || savailable(s, &avail) < 0 || avail < 0 || avail > 0x7fffffff) {
        sclose(s);
        qm_free_object(mem, s, "fapi_font_file(stream)");
        if (f)
            qm_free_object(mem, f, "fapi_font_file");
        qm_return_error(f == nullptr ? qm_error_VMerror : qm_error_invalidfont);
    }
    f->s = s;
    f->mem = mem;
    *file = f;
    *size = (long)avail;
    return 0;
}

long FAPI_FF_read_font_file(void *file, long offset, std::uint8_t *buf, long count)
{
    auto *f = static_cast<fapi_font_file *>(file);
    // The server gives an absolute offset, so each read seeks first and no position is carried
    // between calls.
    if (spseek(f->s, offset) < 0)
        return -1;
    uint n = 0;
    const int status = sgets(f->s, buf, (uint)count, &n);
    // A short count at the end of the file is a normal answer. -1 is returned when an error came
    // before the first byte; bytes read before an error are still delivered.
    return status < 0 && status != EOFC && n == 0 ? -1 : (long)n;
}

void FAPI_FF_close_font_file(void *file)
{
    auto *f = static_cast<fapi_font_file *>(file);
    sclose(f->s);
    qm_free_object(f->mem, f->s, "fapi_font_file(stream)");
    // The record goes last, since the stream and the allocator are read from it.
    qm_free_object(f->mem, f, "fapi_font_file");
}

// A blank record with the callbacks in place. The values are positional and must follow the order
// of the members of FAPI_font. fill_font_record starts from this copy, which clears what the
// previous font or glyph left, such as char_data.
const FAPI_font ff_stub = {
    nullptr,
    false,
    nullptr,
    nullptr,
    0,
    false,
    false,
    false,
    false,
    false,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    FAPI_FF_get_word,
    FAPI_FF_get_long,
    FAPI_FF_get_float,
    FAPI_FF_get_name,
    FAPI_FF_get_proc,
    FAPI_FF_get_gsubr,
    FAPI_FF_get_subr,
    FAPI_FF_get_raw_subr,
    FAPI_FF_get_glyph,
    FAPI_FF_serialize_tt_font,
    FAPI_FF_get_charstring,
    FAPI_FF_get_charstring_name,
    FAPI_FF_open_font_file,
    FAPI_FF_read_font_file,
    FAPI_FF_close_font_file,
};

}  // namespace

namespace {

// The charpath operations want the glyph's path itself, so a glyph shown with one of them is drawn
// from its outline and not from a raster.
constexpr std::uint32_t text_charpath_ops = TEXT_CHARPATH_STROKABLE | TEXT_CHARPATH_FILLABLE |
                                            TEXT_CHARBOXPATH_STROKABLE | TEXT_CHARBOXPATH_FILLABLE;

// ---- Servers and results --------------------------------------------------------

FAPI_server *font_server(const qm_font_base *f) { return static_cast<FAPI_server *>(f->FAPI); }

// Every server result passes here: a non-zero one is reported with the
// server's name; a positive one the caller does not handle is invalidfont.
int renderer_retcode(i_ctx_t *i_ctx_p, FAPI_server *I, int rc)
{
    if (rc == 0)
        return 0;
    emprintf_program_ident(imemory, qm_program_name(), qm_revision_number());
    errprintf(imemory, "Error: Font Renderer Plugin ( %s ) return code = %d\n", I->ig.d->subtype,
              rc);
    return rc < 0 ? rc : qm_error_invalidfont;
}

// Looks in systemdict for .FAPIconfig, in that for ServerOptions, and there for the server's
// subtype. A missing level or a value of the wrong type means no options: null and length 0. The
// text is not zero-terminated, so the length must go with it.
const char *server_param(i_ctx_t *i_ctx_p, const char *subtype, int *len)
{
    ref *cfg = nullptr, *opts = nullptr, *v = nullptr;
    *len = 0;
    if (dict_find_string(systemdict, ".FAPIconfig", &cfg) <= 0 || !r_has_type(cfg, t_dictionary) ||
        dict_find_string(cfg, "ServerOptions", &opts) <= 0 || !r_has_type(opts, t_dictionary) ||
        dict_find_string(opts, subtype, &v) <= 0 || !r_has_type(v, t_string))
        return nullptr;
    *len = (int)r_size(v);
    return reinterpret_cast<const char *>(v->value.const_bytes);
}

int ensure_open(i_ctx_t *i_ctx_p, FAPI_server *I)
{
    int len;
    const char *p = server_param(i_ctx_p, I->ig.d->subtype, &len);
    return renderer_retcode(i_ctx_p, I, I->ensure_open(I, p, len));
}

void release_font_data(FAPI_server *I, qm_font_base *font)
{
    if (font->FAPI_font_data == nullptr)
        return;
    // The font and the server's record may hold the same pointer, so both are cleared; otherwise a
    // later call would use data that is gone. A second call finds null and does nothing.
    I->release_typeface(I, font->FAPI_font_data);
    if (I->ff.server_font_data == font->FAPI_font_data)
        I->ff.server_font_data = nullptr;
    font->FAPI_font_data = nullptr;
}

int notify_remove_font(void *proc_data, void *event_data)
{
    auto *font = static_cast<qm_font_base *>(proc_data);
    // Just a notification without event data releases the server's data; other events leave it.
    // The FAPI test skips a font that has been detached since it was registered.
    if (event_data == nullptr && font->FAPI != nullptr)
        release_font_data(font_server(font), font);
    return 0;
}

// FontType 9 is in this list and in the next: its glyphs are charstrings and are reached by CID.
// FAPI_FF_get_glyph tells the cases apart by the pair of flags: types 1 and 2 have the first, 9
// both, 11 the second and 42 neither.
bool is_type1_family(int ft) { return ft == 1 || ft == 2 || ft == 9; }
bool is_cid_type(int ft) { return ft == 9 || ft == 10 || ft == 11; }

// The font's Path as a NUL-terminated text (for the server's messages; the
// file is opened through open_font_file), or null.
const char *font_path(const ref *pdr)
{
    // One buffer serves all calls: the pointer returned holds until the next font with a Path is
    // looked up, and the server's record keeps that pointer. A caller that needs the text longer
    // must copy it.
    static std::string text;
    const ref *v = find(pdr, "Path");
    if (v == nullptr || !r_has_type(v, t_string))
        return nullptr;
    text.assign(reinterpret_cast<const char *>(v->value.const_bytes), r_size(v));
    return text.c_str();
}

// A server has one record for all its fonts, so it is filled anew before the server is asked about
// another font. pdr is stored as a pointer and read by the callbacks, so the ref it points to must
// stay in place until the server call is over.
void fill_font_record(i_ctx_t *i_ctx_p, FAPI_server *I, const ref *pdr, qm_font_base *font,
                      const char *path, bool cid_glyph)
{
    FAPI_font &ff = I->ff;
    ff = ff_stub;
    ref *v = nullptr;
    if (path == nullptr)
        path = font_path(pdr);
    ff.subfont = dict_find_string(pdr, "SubfontId", &v) > 0 && r_has_type(v, t_integer)
                     ? (int)v->value.intval
                     : 0;
    ff.font_file_path = path;
    ff.is_type1 = is_type1_family(font->FontType);
    ff.is_vertical = font->WMode != 0;
    ff.memory = imemory;
    ff.client_ctx_p = i_ctx_p;
    ff.client_font_data = font;
    ff.client_font_data2 = pdr;
    ff.server_font_data = font->FAPI_font_data;
    // cid_glyph marks an FDArray member: its own type is 1 or 2, yet its charstring comes through
    // char_data instead of a name.
    ff.is_cid = is_cid_type(font->FontType) || cid_glyph;
    ff.is_outline_font = font->PaintType != 0;
    // Tells the server that the metrics stored before the glyph data are left out, matching the
    // skip in FAPI_FF_get_glyph.
    ff.is_mtx_skipped =
        font->FontType == 11 &&
        static_cast<qm_font_cid2 *>(static_cast<qm_font_type42 *>(font))->MetricsCount != 0;
}

void preparation_scale(FAPI_server *I, double size, FAPI_scaling *sc)
{
    // At 72 dots per inch one point is one pixel, so the size is also the em in pixels. With a
    // frac_shift of 16, size 1000 becomes 65536000, which still fits the 32-bit entries.
    const double s = (double)(1 << I->frac_shift);
    *sc = FAPI_scaling{};
    sc->matrix[0] = sc->matrix[3] = (int32_t)(size * s + 0.5);
    sc->HWResolution[0] = sc->HWResolution[1] = (int32_t)(72 * s);
    sc->subpixels[0] = sc->subpixels[1] = 1;
    sc->align_to_pixels = true;
}

// Attaches the server to an FDArray member of a CIDFontType 0 font; its
// data goes when the member goes.
int attach_member(FAPI_server *I, qm_font_base *member)
{
    if (member->FAPI == I)
        return 0;
    member->FAPI = I;
    // Dropping an earlier registration first keeps the handler from being listed twice for one
    // font.
    qm_font_notify_unregister(member, notify_remove_font, member);
    return qm_font_notify_register(member, notify_remove_font, member);
}

// Prepares each FDArray member of a CIDFontType 0 font made from its own
// data (phase n for member n), then completes the root. Any failure
// releases what the members and the root hold: invalidfont.
int prepare_fdarray(i_ctx_t *i_ctx_p, FAPI_server *I, const ref *pdr, qm_font_base *font,
                    const FAPI_scaling *sc)
{
    auto *pcid = static_cast<qm_font_cid0 *>(font);
    const ref *fda = find(pdr, "FDArray");
    int code = fda != nullptr && r_is_array(fda) && pcid->FDArray != nullptr ? 0
                                                                             : qm_error_invalidfont;
    // The FDArray of the dictionary and that of the font object must agree entry by entry, since
    // the dictionary supplies the data and the object receives the server's handle.
    for (uint n = 0; code >= 0 && n < pcid->FDArray_size; n++) {
        qm_font_type1 *member = pcid->FDArray[n];
        ref fd;
        if (member == nullptr || n >= r_size(fda) || array_get(imemory, fda, n, &fd) < 0 ||
            !r_has_type(&fd, t_dictionary)) {
            code = qm_error_invalidfont;
            break;
        }
        // Glyphs are later drawn with the member as their font, and FAPI_char widens the cache box
        // by the FontBBox of that font. The member therefore takes the CIDFont's box.
        for (int i = 0; i < 4; i++)
            member->FontBBox[i] = font->FontBBox[i];
        if ((code = attach_member(I, member)) < 0)
            break;
        fill_font_record(i_ctx_p, I, &fd, member, nullptr, true);
        // These two replace what the record took from the member: members are prepared as
        // horizontal fonts and as subfont 0, whatever their dictionaries say.
        I->ff.is_vertical = false;
        I->ff.subfont = 0;
        code = renderer_retcode(i_ctx_p, I, I->get_scaled_font(I, &I->ff, sc, nullptr, (int)n));
        // Stored even after a failure, so that the clean-up below finds and releases it.
        member->FAPI_font_data = I->ff.server_font_data;
        int bbox[4];
        // The box is asked for to see whether the server can answer for the member; the numbers
        // themselves are dropped.
        if (code >= 0 && member->FAPI_font_data != nullptr)
            code = renderer_retcode(i_ctx_p, I, I->get_font_bbox(I, &I->ff, bbox));
    }
    if (code >= 0) {
        // The record now describes the last member and has to be filled for the root before the
        // closing call.
        fill_font_record(i_ctx_p, I, pdr, font, nullptr, false);
        code = renderer_retcode(
            i_ctx_p, I, I->get_scaled_font(I, &I->ff, sc, nullptr, FAPI_PHASE_ROOT_COMPLETE));
        font->FAPI_font_data = I->ff.server_font_data;
    }
    if (code < 0) {
        // The clean-up covers the members attached to this server, those prepared before the
        // failing one included, and detaches them so that a later attempt starts afresh. The
        // specific error gives way to invalidfont.
        for (uint n = 0; pcid->FDArray != nullptr && n < pcid->FDArray_size; n++)
            if (qm_font_type1 *member = pcid->FDArray[n]; member != nullptr && member->FAPI == I) {
                release_font_data(I, member);
                member->FAPI = nullptr;
            }
        release_font_data(I, font);
        qm_return_error(qm_error_invalidfont);
    }
    return 0;
}

// Asks the server to prepare a font: 1 when it supplied a bounding box, 0
// when not, or an error (the server's data released).
int FAPI_prepare_font(i_ctx_t *i_ctx_p, FAPI_server *I, const ref *pdr, qm_font_base *font,
                      const char *path, const FAPI_scaling *sc, const char *xlatmap, int BBox[4],
                      const char **decodingID)
{
    // Preparation runs in phases: a begin call, the box and the decoding name, then either one
    // call for each FDArray member or a single complete call. The handle is copied into the font
    // after each scaling call, also on failure, because release_font_data works from the font.
    fill_font_record(i_ctx_p, I, pdr, font, path, false);
    int code = renderer_retcode(i_ctx_p, I,
                                I->get_scaled_font(I, &I->ff, sc, nullptr, FAPI_PHASE_ROOT_BEGIN));
    font->FAPI_font_data = I->ff.server_font_data;
    int bbox_set = 0;
    if (code >= 0 && I->ff.server_font_data != nullptr) {
        if ((code = renderer_retcode(i_ctx_p, I, I->get_font_bbox(I, &I->ff, BBox))) >= 0)
            bbox_set = 1;
        // The translation map comes from .FAPIrebuildfont, for a font file not yet prepared;
        // .FAPIpassfont passes null and gets no decoding name.
        if (code >= 0 && xlatmap != nullptr)
            code = renderer_retcode(i_ctx_p, I, I->get_decodingID(I, &I->ff, decodingID));
    }
    if (code >= 0 && font->FontType == 9 && I->ff.font_file_path == nullptr) {
        // On failure prepare_fdarray has released the handles itself, so this return does not
        // repeat it.
        if ((code = prepare_fdarray(i_ctx_p, I, pdr, font, sc)) < 0)
            return code;
        return bbox_set;
    }
    if (code >= 0)
        code = renderer_retcode(
            i_ctx_p, I, I->get_scaled_font(I, &I->ff, sc, xlatmap, FAPI_PHASE_ROOT_COMPLETE));
    font->FAPI_font_data = I->ff.server_font_data;
    if (code < 0) {
        release_font_data(I, font);
        return code;
    }
    return bbox_set;
}

// ---- Operators ----------------------------------------------------------------------

int zFAPIavailable(i_ctx_t *i_ctx_p)
{
    bool found = false;
    for (auto *h = static_cast<i_plugin_holder *>(i_plugin_get_list(i_ctx_p)); h; h = h->next)
        if (std::strcmp(h->I->d->type, "FAPI") == 0)
            found = true;
    os_ptr op = osp;
    push(1);
    make_bool(op, found);
    return 0;
}

// Leaves the font dictionary in place and pushes a boolean: true when a server took the font, with
// the server's name then stored under FAPI in the dictionary. A refused font is a false result,
// not an error; errors come from the operand checks, from opening a server or from storing the
// name.
int zFAPIpassfont(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    qm_font *pfont;
    int code = font_param(i_ctx_p, op, &pfont);
    if (code < 0)
        return code;
    auto *font = static_cast<qm_font_base *>(pfont);
    ref *v = nullptr;
    // Fonts of other types skip the search and get false.
    const bool ok_type = font->FontType == 1 || font->FontType == 2 || font->FontType == 42 ||
                         font->FontType == 9 || font->FontType == 11;
    const char *requested = nullptr;
    char req[64];
    if (dict_find_string(op, "FAPIPlugInReq", &v) > 0 && r_has_type(v, t_name)) {
        ref s;
        names_string_ref(the_name_table(imemory), v, &s);
        const unsigned n = std::min<unsigned>(r_size(&s), sizeof req - 1);
        std::memcpy(req, s.value.const_bytes, n);
        req[n] = 0;
        requested = req;
    }
    auto *head = static_cast<i_plugin_holder *>(i_plugin_get_list(i_ctx_p));
    i_plugin_holder *start = head;
    i_plugin_holder *req_holder = nullptr;
    if (requested != nullptr) {
        errprintf(imemory, "Requested FAPI plugin: %s ", requested);
        // The requested name needs to match just the start of a server's subtype, and the first
        // match in list order is taken. The name itself was cut to 63 characters above.
        for (auto *h = head; h; h = h->next)
            if (std::strncmp(h->I->d->type, "FAPI", 4) == 0 &&
                std::strncmp(h->I->d->subtype, requested, std::strlen(requested)) == 0) {
                req_holder = h;
                break;
            }
        if (req_holder) {
            errprintf(imemory, "found.\n");
            start = req_holder;
        } else {
            errprintf(imemory, "not found. Falling back to normal plugin search\n");
        }
    }
    bool success = false;
    // Each server is tried once: after the requested one fails the others
    // are tried in list order.
    if (ok_type) {
        // 1 means that the server took the font, 0 that the next one may be tried, and a negative
        // value ends the whole search.
        auto try_server = [&](i_plugin_holder *h) -> int {
            if (std::strcmp(h->I->d->type, "FAPI") != 0)
                return 0;
            auto *I = reinterpret_cast<FAPI_server *>(h->I);
            int c = ensure_open(i_ctx_p, I);
            if (c < 0)
                return c;
            FAPI_scaling sc;
            preparation_scale(I, 1, &sc);
            // Set before the preparation because the FontMatrix callback asks font->FAPI for the
            // server's matrix; a refusal resets it below.
            font->FAPI = I;
            int bbox[4];
            const char *dec = nullptr;
            if (FAPI_prepare_font(i_ctx_p, I, op, font, nullptr, &sc, nullptr, bbox, &dec) >= 0) {
                ref name;
                if ((c = names_enter_string(the_name_table(imemory), I->ig.d->subtype, &name)) < 0)
                    return c;
                // .FAPIrebuildfont finds the server again by this name when the font object has no
                // server yet.
                if ((c = dict_put_string(op, "FAPI", &name, nullptr)) < 0)
                    return c;
                success = true;
                return 1;
            }
            font->FAPI = nullptr;
            if (h == req_holder)
                errprintf(imemory,
                          "Requested FAPI plugin %s failed, searching for alternative plugin\n",
                          requested);
            return 0;
        };
        // With servers A, B and C and a request for B the order is B, C, then A from the second
        // loop. Without a request, or with one not found, start is the head and the second loop is
        // skipped.
        for (auto *h = start; h && !success; h = h->next)
            if ((code = try_server(h)) < 0)
                return code;
        if (!success && start != head)
            for (auto *h = head; h && h != start && !success; h = h->next)
                if ((code = try_server(h)) < 0)
                    return code;
    }
    push(1);
    make_bool(op, success);
    return 0;
}

// The Decoding the server named for a disk font: the name itself, or for
// a CID-keyed font Ordering.name with SubstNWP the Ordering.
int put_decoding(i_ctx_t *i_ctx_p, const ref *pdr, qm_font_base *font, const char *dec)
{
    auto *d = const_cast<ref *>(pdr);
    ref v;
    int code;
    if (!is_cid_type(font->FontType)) {
        if ((code = names_enter_string(the_name_table(imemory), dec, &v)) < 0)
            return code;
        return dict_put_string(d, "Decoding", &v, nullptr);
    }
    const ref *ord = find(find(pdr, "CIDSystemInfo"), "Ordering");
    if (ord == nullptr || !r_has_type(ord, t_string))
        qm_return_error(qm_error_invalidfont);
    // The two parts share 28 characters, and the decoding name is served first. A name of 7
    // characters leaves 21 for the Ordering; Japan1 with Unicode gives SubstNWP Japan1 and
    // Decoding Japan1.Unicode.
    const size_t dl = std::min<size_t>(std::strlen(dec), 28);
    const size_t ol = std::min<size_t>(r_size(ord), 28 - dl);
    const std::string o(reinterpret_cast<const char *>(ord->value.const_bytes), ol);
    const std::string full = o + "." + std::string(dec, dl);
    if ((code = names_ref(the_name_table(imemory), reinterpret_cast<const byte *>(o.data()),
                          (uint)o.size(), &v, 1)) < 0 ||
        (code = dict_put_string(d, "SubstNWP", &v, nullptr)) < 0)
        return code;
    if ((code = names_ref(the_name_table(imemory), reinterpret_cast<const byte *>(full.data()),
                          (uint)full.size(), &v, 1)) < 0)
        return code;
    return dict_put_string(d, "Decoding", &v, nullptr);
}

// Gives a font the glyph procedures that call the server and lets the server prepare it at a
// useful size. The order counts: the server is attached first, the procedures are set next, and
// the font's box and Decoding come last, from the server's answers. The boolean operand is popped
// and the font stays.
int zFAPIrebuildfont(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_font *pfont;
    int code = font_param(i_ctx_p, op - 1, &pfont);
    if (code < 0)
        return code;
    if (!r_has_type(op, t_boolean))
        return check_type_failed(op);
    auto *font = static_cast<qm_font_base *>(pfont);
    const ref *pdr = op - 1;
    ref *v = nullptr;
    // A font object without a server, whose dictionary has been through .FAPIpassfont, is attached
    // by the name stored there.
    if (font->FAPI == nullptr) {
        if (dict_find_string(pdr, "FAPI", &v) <= 0 || !r_has_type(v, t_name))
            qm_return_error(qm_error_invalidfont);
        ref s;
        names_string_ref(the_name_table(imemory), v, &s);
        char sub[20];
        const unsigned n = std::min<unsigned>(r_size(&s), 19);
        std::memcpy(sub, s.value.const_bytes, n);
        sub[n] = 0;
        i_plugin_instance *inst = i_plugin_find(i_ctx_p, "FAPI", sub);
        if (inst == nullptr)
            qm_return_error(qm_error_invalidfont);
        font->FAPI = inst;
        if ((code = ensure_open(i_ctx_p, reinterpret_cast<FAPI_server *>(inst))) < 0)
            return code;
    }
    FAPI_server *I = font_server(font);
    font_data *pdata = pfont_data(font);
    const bool has_bc = !r_has_type(&pdata->BuildChar, t_null);
    bool has_bg = !r_has_type(&pdata->BuildGlyph, t_null);
    // A font with neither procedure is given BuildGlyph.
    if (!has_bc && !has_bg)
        has_bg = true;
    // A CIDFontType 0 font made from its own data keeps its glyph
    // procedure, which hands each glyph to .FAPIBuildGlyph9 with its
    // charstring and FDArray member.
    if (font->FontType == 9 && font_path(pdr) == nullptr) {
        pop(1);
        return 0;
    }
    ref bcname, bgname;
    names_enter_string(the_name_table(imemory), ".FAPIBuildChar", &bcname);
    names_enter_string(the_name_table(imemory), ".FAPIBuildGlyph", &bgname);
    // Either name in place means that this work was done before. Returning here keeps a second
    // call from preparing the font and setting its box again.
    if ((r_has_type(&pdata->BuildChar, t_name) && obj_eq(imemory, &pdata->BuildChar, &bcname)) ||
        (r_has_type(&pdata->BuildGlyph, t_name) && obj_eq(imemory, &pdata->BuildGlyph, &bgname))) {
        pop(1);
        return 0;
    }
    // Executable names are run when the interpreter meets them; literal ones would just be pushed.
    r_set_attrs(&bcname, a_executable);
    r_set_attrs(&bgname, a_executable);
    // A procedure the font had is replaced and one it lacked stays null, so the font keeps the
    // kind of entry it was built with.
    if (has_bc)
        pdata->BuildChar = bcname;
    else
        make_null(&pdata->BuildChar);
    if (has_bg)
        pdata->BuildGlyph = bgname;
    else
        make_null(&pdata->BuildGlyph);
    const qm_matrix &m = font->FontMatrix;
    const double h = std::hypot(m.xx, m.xy);
    // u is the number of units to an em: a FontMatrix of 0.001 gives 1000, one of 1 gives 1. The
    // size asked of the server is at least 1000, so a font with an em of 1 still gets a box of
    // useful precision.
    const double u = h > 0 ? 1 / h : 1000;
    const double size = std::max(1000.0, u);
    // Rounding removes the noise of the division for a matrix such as 0.001. Values up to 100 are
    // left as they are, since rounding would change a small one noticeably.
    const double vv = u > 100 ? std::floor(u + 0.5) : u;
    FAPI_scaling sc;
    preparation_scale(I, size, &sc);
    int bbox[4];
    const char *dec = nullptr;
    // A disk font new to the server is prepared with the translation map,
    // from which the server names the Decoding of its glyph codes.
    const char *xlatmap = nullptr;
    std::string xlat;
    if (font_path(pdr) != nullptr && font->FAPI_font_data == nullptr) {
        ref *xm = nullptr;
        if (dict_find_string(systemdict, ".xlatmap", &xm) <= 0) {
            code = qm_error_undefined;
        } else if (!r_has_type(xm, t_string)) {
            code = qm_error_typecheck;
        } else {
            xlat.assign(reinterpret_cast<const char *>(xm->value.const_bytes), r_size(xm));
            xlatmap = xlat.c_str();
        }
    }
    if (code >= 0)
        code = FAPI_prepare_font(i_ctx_p, I, pdr, font, nullptr, &sc, xlatmap, bbox, &dec);
    if (code == 1) {
        // The server's box is for an em of size units. With u = 1 and size 1000, a right edge of
        // 950 becomes 0.95; with u = 2048, size is 2048 too and the numbers stay as they are.
        for (int i = 0; i < 4; i++)
            font->FontBBox[i] = bbox[i] * vv / size;
        code = 0;
        if (dict_find_string(pdr, "FontBBox", &v) > 0) {
            if (!r_is_array(v) || r_size(v) < 4) {
                code = qm_error_invalidfont;
            } else if (r_has_type(v, t_array)) {
                for (int i = 0; i < 4; i++) {
                    ref r;
                    make_real(&r, (float)font->FontBBox[i]);
                    // The old element is recorded before it is overwritten, so that a PostScript
                    // restore can bring it back. The array is changed in place, and other holders
                    // of it see the new box.
                    if ((code = ref_save_in(imemory, v, v->value.refs + i,
                                            "FAPI_refine_font_BBox")) < 0)
                        break;
                    v->value.refs[i] = r;
                }
                r_set_attrs(v, a_execute);
            } else {
                ref arr;
                // A FontBBox of another array type, such as a packed one, is replaced by a new
                // array. It is made in the dictionary's own VM space, because a global dictionary
                // may not refer to a local array.
                qm_memory_t *space = r_space(pdr) == avm_global ? (qm_memory_t *)iimemory_global
                                                                : imemory;
                if ((code = qm_alloc_ref_array(space, &arr, a_all | a_execute, 4, "array")) >= 0) {
                    for (int i = 0; i < 4; i++)
                        make_real(arr.value.refs + i, (float)font->FontBBox[i]);
                    code = dict_put_string(const_cast<ref *>(pdr), "FontBBox", &arr, nullptr);
                }
            }
        }
    }
    // A Decoding the dictionary already has wins over the server's.
    if (code >= 0 && dec != nullptr && *dec != 0 && find(pdr, "Decoding") == nullptr)
        code = put_decoding(i_ctx_p, pdr, font, dec);
    // Reached on failure as well, so data still held by the font is released when the font goes.
    qm_font_notify_register(font, notify_remove_font, font);
    pop(1);
    return code < 0 ? code : 0;
}

// ---- Glyph rendering --------------------------------------------------------------

struct outline_target {
    qx_path *path;
    fixed x0, y0;
    bool close_path;
    // True while the current subpath has segments that no closepath has ended yet. The four path
    // callbacks keep it up to date, and outline_char reads it at the end.
    bool need_close;
};

// log2 of the factor by which the current glyph's request was made smaller
// than asked, because its scale does not fit the 16.16 scaling record: the
// server's outline is scaled back up by it on import.
int fapi_reduce = 0;

// Turns a server coordinate into a device one. With the usual shift of -24, v = 3 * 2^24 counts 3:
// added to an origin of 1000 it gives 1003, and 997 for y, which is negated. An error is both
// returned and kept in gs_error, where outline_char looks for it.
int import_coord(FAPI_path *I, fixed origin, int64_t v, bool neg, fixed *out)
{
    int64_t r;
    if (I->shift > -24) {
        // A reduced glyph's points are clamped to the coordinate range, as
        // the native renderer's are.
        const double d = (double)origin + (neg ? -1.0 : 1.0) * std::ldexp((double)v, I->shift);
        // The value is clamped while it is still a double, because converting one that is too
        // large for the integer type is not defined.
        r = (int64_t)std::clamp(d, -2147483647.0, 2147483647.0);
    } else {
        const int64_t s = I->shift > 0 ? v << I->shift : v >> -I->shift;
        r = neg ? (int64_t)origin - s : (int64_t)origin + s;
    }
    // A coordinate outside the range is refused, since it would wrap and draw a line across the
    // page.
    if (r > 0x7fffffff || r < -0x7fffffff)
        return I->gs_error = qm_error_rangecheck;
    *out = (fixed)r;
    return 0;
}

int add_move(FAPI_path *I, int64_t x, int64_t y)
{
    auto *t = static_cast<outline_target *>(I->olh);
    fixed fx, fy;
    if (import_coord(I, t->x0, x, false, &fx) < 0 || import_coord(I, t->y0, y, true, &fy) < 0)
        return I->gs_error;
    // A new subpath first closes the one before it, if that has segments and the outline is to be
    // filled. Two moves in a row close nothing.
    if (t->need_close && t->close_path &&
        (I->gs_error = qx_path_close_subpath_notes(t->path, sn_none)) < 0)
        return I->gs_error;
    t->need_close = false;
    return I->gs_error = qx_path_add_point(t->path, fx, fy);
}

int add_line(FAPI_path *I, int64_t x, int64_t y)
{
    auto *t = static_cast<outline_target *>(I->olh);
    fixed fx, fy;
    if (import_coord(I, t->x0, x, false, &fx) < 0 || import_coord(I, t->y0, y, true, &fy) < 0)
        return I->gs_error;
    t->need_close = true;
    return I->gs_error = qx_path_add_line_notes(t->path, fx, fy, sn_none);
}

int add_curve(FAPI_path *I, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    auto *t = static_cast<outline_target *>(I->olh);
    fixed p[6];
    // The six values are converted before the path is touched, so a point out of range adds no
    // part of the curve.
    if (import_coord(I, t->x0, x0, false, &p[0]) < 0 ||
        import_coord(I, t->y0, y0, true, &p[1]) < 0 ||
        import_coord(I, t->x0, x1, false, &p[2]) < 0 ||
        import_coord(I, t->y0, y1, true, &p[3]) < 0 ||
        import_coord(I, t->x0, x2, false, &p[4]) < 0 || import_coord(I, t->y0, y2, true, &p[5]) < 0)
        return I->gs_error;
    t->need_close = true;
    return I->gs_error =
               qx_path_add_curve_notes(t->path, p[0], p[1], p[2], p[3], p[4], p[5], sn_none);
}

int add_closepath(FAPI_path *I)
{
    auto *t = static_cast<outline_target *>(I->olh);
    // A closepath right after a move has no segment to close and is ignored. Unlike the implicit
    // closing in add_move this one does not ask close_path: a subpath the server closes is closed
    // for stroking too.
    if (!t->need_close)
        return 0;
    t->need_close = false;
    return I->gs_error = qx_path_close_subpath_notes(t->path, sn_none);
}

// The server's outline into a path; y runs down in device space.
int outline_char(FAPI_server *I, qm_state *pgs, qx_path *path, bool close_path)
{
    // The server's points are relative to the glyph origin, so the CTM's translation is added
    // here. fapi_reduce raises the shift: three halvings turn -24 into -21 and bring the outline
    // back to its full size.
    outline_target t{path, float2fixed(pgs->ctm.tx), float2fixed(pgs->ctm.ty), close_path, false};
    FAPI_path p{&t, -24 + fapi_reduce, 0, add_move, add_line, add_curve, add_closepath};
    // The path callbacks negate y (device y runs down when the CTM's yy is
    // negative); a CTM without that flip is handled by the server's matrix.
    int code = I->get_char_outline(I, &p);
    // An error raised in a callback comes first, as it is more exact than what the server made of
    // it.
    if (p.gs_error < 0)
        return p.gs_error;
    if (code < 0)
        return code;
    if (t.need_close && close_path)
        return qx_path_close_subpath_notes(path, sn_none);
    return 0;
}

// What the renderer keeps between the metrics call and the continuation
// that draws the glyph (one glyph is current per interpreter).
struct fapi_glyph_state {
    // The request is kept whole because draw_outline may have to ask the server for the same glyph
    // a second time.
    FAPI_glyph_request cr;
    bool use_outline;
    bool have_request;
    bool invisible;  // scaled to no area: nothing is drawn
    // The charstring from .FAPIBuildGlyph9 (else null), as a ref to a copy
    // the collector does not move: a glyph procedure may run PostScript
    // (CDevProc) before the glyph is drawn.
    ref charstring;
    std::vector<byte> charstring_bytes;
} g_glyph;

int fapi_finish_render(i_ctx_t *i_ctx_p);

// The code of a glyph name of a disk font (not CID-keyed): the server's own
// index for the name when it knows names, else the font's Decoding entry.
int disk_font_code(i_ctx_t *i_ctx_p, FAPI_server *I, const ref *pdr, const ref *name,
                   FAPI_glyph_request *cr)
{
    ref text;
    names_string_ref(the_name_table(imemory), name, &text);
    // The name is cut to the length qx_glyph_name_length gives, and the same shortened name is
    // used for the server and for the Decoding.
    const unsigned len = qx_glyph_name_length(text.value.const_bytes, r_size(&text));
    cr->char_name = text.value.const_bytes;
    cr->char_name_length = len;
    int can = 0;
    int code = I->can_retrieve_char_by_name(I, &I->ff, cr, &can);
    if (code < 0)
        return renderer_retcode(i_ctx_p, I, code);
    if (can)
        return 0;
    // Code 0 is the answer for a font without a Decoding and for a name its Decoding lacks.
    cr->char_code = 0;
    const ref *dec = find(pdr, "Decoding");
    if (dec == nullptr || !r_has_type(dec, t_dictionary))
        return 0;
    ref key;
    if ((code = names_ref(the_name_table(imemory), text.value.const_bytes, len, &key, 1)) < 0)
        return code;
    ref *v = nullptr;
    if (dict_find(dec, &key, &v) <= 0)
        return 0;
    // A code outside 0 to 65535 is taken as 0 instead of being cut to its low bits.
    if (r_has_type(v, t_integer)) {
        cr->char_code =
            v->value.intval < 0 || v->value.intval > 65535 ? 0 : (std::uint32_t)v->value.intval;
        return 0;
    }
    // An array lists several codes for one name: [65 97] gives char_codes_count 2 and char_code
    // 65. More than four, or an element that is no integer, is a wrong entry, reported with the
    // first 15 characters of the name.
    bool ok = r_is_array(v) && r_size(v) <= 4;
    for (unsigned i = 0; ok && i < r_size(v); i++) {
        ref e;
        ok = array_get(imemory, v, i, &e) >= 0 && r_has_type(&e, t_integer);
        if (ok)
            cr->char_codes[i] = (std::uint32_t)e.value.intval;
    }
    if (!ok) {
        char shown[16];
        const unsigned n = std::min(len, 15u);
        std::memcpy(shown, text.value.const_bytes, n);
        shown[n] = 0;
        emprintf_program_ident(imemory, qm_program_name(), qm_revision_number());
        errprintf(imemory, "Wrong decoding entry for the character '%s'.\n", shown);
        qm_return_error(qm_error_rangecheck);
    }
    cr->char_codes_count = (int)r_size(v);
    cr->char_code = r_size(v) > 0 ? cr->char_codes[0] : 0;
    return 0;
}

// The glyph index of a CID of a disk CIDFont without a CIDMap, through its
// Decoding (and the file's cmap when the font has one).
int disk_cid_code(i_ctx_t *i_ctx_p, FAPI_server *I, const ref *pdr, uint cid, std::uint32_t *out)
{
    // The font needs both a Decoding dictionary and a SubstNWP array; without them the whole font
    // is invalid, not just one glyph empty.
    const ref *dec = find(pdr, "Decoding");
    const ref *subst = find(pdr, "SubstNWP");
    if (dec == nullptr || !r_has_type(dec, t_dictionary) || subst == nullptr || !r_is_array(subst))
        qm_return_error(qm_error_invalidfont);
    if (const ref *cmap = find(pdr, "TT_cmap")) {
        const ref *ord = find(find(pdr, "CIDSystemInfo"), "Ordering");
        // With an Ordering that begins with Identity, or without one, the CID is used as the glyph
        // index directly.
        if (ord == nullptr || !r_has_type(ord, t_string) ||
            (r_size(ord) >= 8 && std::memcmp(ord->value.const_bytes, "Identity", 8) == 0)) {
            *out = cid;
            return 0;
        }
        uint c = 0;
        ref st, dt;
        const int code = cid_to_TT_charcode(imemory, dec, cmap, subst, cid, &c, &st, &dt);
        if (code < 0)
            return code;
        *out = c;
        return 0;
    }
    ref key, e;
    // The Decoding stores CIDs in rows of 256: CID 1000 is in row 3 at position 232.
    make_int(&key, cid / 256);
    ref *row = nullptr;
    // A CID the Decoding has no code for (past its CIDCount, or without
    // one in its row) is the .notdef glyph, as in any CIDFont.
    if (dict_find(dec, &key, &row) <= 0) {
        *out = 0;
        return 0;
    }
    if (!r_is_array(row) || array_get(imemory, row, cid % 256, &e) < 0)
        qm_return_error(qm_error_invalidfont);
    if (r_has_type(&e, t_null)) {
        *out = 0;
        return 0;
    }
    if (r_has_type(&e, t_integer)) {
        unsigned idx = (unsigned)e.value.intval;
        // The Decoding gives a character code; the server replaces idx in place with the glyph
        // index.
        const int code = I->check_cmap_for_GID(I, &idx);
        if (code < 0)
            return renderer_retcode(i_ctx_p, I, code);
        *out = idx;
        return 0;
    }
    if (!r_is_array(&e))
        qm_return_error(qm_error_invalidfont);
    // An empty array stands for the CID itself.
    if (r_size(&e) == 0) {
        *out = cid;
        return 0;
    }
    unsigned idx = 0;
    // The codes are alternatives, tried in order until one has a glyph. For [8208 45] in a file
    // without the first, the second supplies the index; when none has one, idx ends as 0, the
    // .notdef glyph.
    for (unsigned i = 0; i < r_size(&e); i++) {
        ref c;
        if (array_get(imemory, &e, i, &c) < 0 || !r_has_type(&c, t_integer))
            qm_return_error(qm_error_invalidfont);
        idx = (unsigned)c.value.intval;
        const int code = I->check_cmap_for_GID(I, &idx);
        if (code < 0)
            return renderer_retcode(i_ctx_p, I, code);
        if (idx != 0)
            break;
    }
    *out = idx;
    return 0;
}

// Points the server's font record at the glyph's charstring, when the
// glyph came from .FAPIBuildGlyph9.
void set_charstring(FAPI_server *I)
{
    // Must follow fill_font_record, which clears char_data. For a glyph without a charstring of
    // its own the ref is null and the record is left as it is.
    if (r_has_type(&g_glyph.charstring, t_string)) {
        I->ff.char_data = &g_glyph.charstring;
        I->ff.char_data_len = 0;
    }
}

// Renders one glyph; charstring (not null) is a CIDFontType 0 glyph's
// program, the font on the stack its FDArray member.
int FAPI_char(i_ctx_t *i_ctx_p, bool bBuildGlyph, const ref *charstring = nullptr)
{
    // The work runs in this order: check the operand, choose raster or outline, scale the font at
    // the server, find the code and the replacement metrics, measure the glyph, then set the cache
    // with fapi_finish_render as continuation. The font and glyph operands stay on the stack until
    // that continuation pops them.
    os_ptr op = osp;
    check_op(2);
    qm_font *pfont;
    int code = font_param(i_ctx_p, op - 1, &pfont);
    if (code < 0)
        return code;
    auto *font = static_cast<qm_font_base *>(pfont);
    FAPI_server *I = font_server(font);
    if (I == nullptr)
        qm_return_error(qm_error_invalidfont);
    qm_text_enum_t *penum = op_show_find(i_ctx_p);
    if (penum == nullptr)
        qm_return_error(qm_error_undefined);
    const ref *pdr = op - 1;
    const bool is_cid = is_cid_type(font->FontType) || charstring != nullptr;
    const bool is_t1 = is_type1_family(font->FontType);
    const bool has_path = font_path(pdr) != nullptr;
    // The size factor: the glyph space units of an em. A face made from the
    // font's own data has the font's units; a Type 1 font file read from
    // Path has its FontMatrix inside, so the request is scaled up by the
    // units the dictionary's FontMatrix gives an em.
    // A CIDFontType 0 font's glyph space is its first FDArray member's.
    double f = 1;
    if (has_path && is_t1 && charstring == nullptr) {
        qm_matrix fm = qm_font_root(font)->FontMatrix;
        const auto *root = static_cast<const qm_font_cid0 *>(
            static_cast<const qm_font_base *>(qm_font_root(font)));
        // A CID-keyed font scales in two steps: 0.001 in the member and 1 in the root multiply to
        // 0.001, so f becomes 1000.
        if (font->FontType == 9 && root->FDArray != nullptr && root->FDArray_size > 0 &&
            root->FDArray[0] != nullptr)
            qm_matrix_multiply(&root->FDArray[0]->FontMatrix, &root->FontMatrix, &fm);
        const double h = std::hypot(fm.xx, fm.xy);
        if (h > 0)
            f = 1 / h;
    }
    // The glyph operand.
    if (bBuildGlyph && !is_cid) {
        // A glyph operand that is no name is replaced by .notdef on the stack itself, so that the
        // later steps see the name that is drawn.
        if (!r_has_type(op, t_name))
            names_enter_string(the_name_table(imemory), ".notdef", op);
    } else if (!r_has_type(op, t_integer) && !(bBuildGlyph && r_has_type(op, t_name))) {
        return check_type_failed(op);
    }
    if (is_cid && r_has_type(op, t_name))
        return check_type_failed(op);
    const bool in_charpath = (penum->text.operation & (text_charpath_ops)) != 0;
    const bool draws_nothing = (penum->text.operation & TEXT_DRAW_NOTHING) != 0;
    const qm_font *root_font = qm_rootfont(igs);
    const bool vertical = root_font != nullptr && root_font->WMode != 0;
    // Clears the previous glyph's request, its invisible mark and its charstring copy before new
    // state is set.
    g_glyph = fapi_glyph_state{};
    if (charstring != nullptr) {
        // The ref is pointed at the vector's storage after the copy. Changing the vector later
        // would leave the ref dangling, so it stays as it is until the next glyph.
        g_glyph.charstring_bytes.assign(charstring->value.const_bytes,
                                        charstring->value.const_bytes + r_size(charstring));
        make_const_string(&g_glyph.charstring, a_readonly | avm_foreign, r_size(charstring),
                          g_glyph.charstring_bytes.data());
    } else {
        make_null(&g_glyph.charstring);
    }
    // Servers make 1-bit rasters only: anti-aliased text is an oversampled
    // raster that the cache turns into alpha.
    qx_device *dev = igs->device;
    int alpha_bits = dev ? dev->procs.get_alpha_bits(dev, QX_GO_TEXT) : 1;
    if (alpha_bits != 2 && alpha_bits != 4)
        alpha_bits = 1;
    qm_log2_scale_point log2{0, 0};
    qm_show_enum *senum = qm_is_show_enum(penum) ? static_cast<qm_show_enum *>(penum) : nullptr;
    if (senum != nullptr)
        qx_compute_text_oversampling(senum, penum->current_font, alpha_bits, &log2);
    // Outside a cache (the cache declined the glyph) an oversampled or
    // non-pure glyph is painted from its outline.
    const bool not_caching = igs->cache_device_state == CACHEDEV_DECLINED;
    const bool group_dev = dev && dev->procs.begin_transparency_group &&
                           dev->procs.end_transparency_group;
    // charpath needs the path itself and a stroked font needs its lines, so neither can use a
    // raster. The third case is a glyph that the cache refused.
    g_glyph.use_outline =
        in_charpath || font->PaintType != 0 ||
        (not_caching && ((!penum->is_pure_color && group_dev) || log2.x > 0 || log2.y > 0));
    if (draws_nothing || g_glyph.use_outline) {
        // Oversampling makes sense for a raster alone; with an outline, or with nothing to draw,
        // the scale stays 1.
        log2.x = log2.y = 0;
    } else {
        qm_currentcharmatrix(igs, nullptr, true);
        penum->FAPI_log2_scale_x = log2.x;
        penum->FAPI_log2_scale_y = log2.y;
    }
    penum->FAPI_shift.x = penum->FAPI_shift.y = 0;
    const uint upper = font->dir ? font->dir->ccache.upper : 32000;
    // The body runs again when the server cannot make what was asked: after VMerror with the
    // outline chosen, after limitcheck without oversampling. Each retry removes the condition that
    // led to it, so the loop ends.
    for (;;) {
        I->use_outline = g_glyph.use_outline;
        // The limit follows the cache's own: an upper of 32000 gives 48000, and 80000 is the cap.
        // The outline route sets 0, as it needs no bitmap.
        I->max_bitmap = g_glyph.use_outline ? 0 : (int)std::min<uint>(upper * 3 / 2, 80000);
        // Scale: the CTM at the device's resolution, in the server's units.
        qm_matrix ctm;
        qm_currentmatrix(igs, &ctm);
        const float *res = igs->device->HWResolution;
        qm_matrix m = ctm;
        // The CTM maps to pixels and the server wants points, with the resolution given
        // separately: an em of 50 pixels at 300 dots per inch becomes 12.
        m.xx *= 72.0 / res[0], m.xy *= 72.0 / res[1], m.yx *= 72.0 / res[0], m.yy *= 72.0 / res[1];
        // The server's font matrix is the identity for FreeType.
        const double s = (double)(1 << I->frac_shift);
        // Rounds to the nearest integer, below zero as well: -2.6 becomes -3, where a plain cast
        // would give -2.
        auto n = [](double v) { return (int32_t)std::floor(v + 0.5); };
        FAPI_scaling sc{};
        const double fs = f * s;
        // A scale too large for the 16.16 record is sent halved until it
        // fits (and at most 2^14 pixels); the glyph is then drawn from the
        // server's outline, scaled back up on import.
        // A scale that is not finite, or so large that every point of the
        // outline but its origin would land outside the coordinate range
        // (an em of 2^40 pixels), draws nothing sensible: the glyph is a
        // rangecheck, found before the halving below (which it would never end).
        fapi_reduce = 0;
        {
            const double big =
                std::max({std::fabs(m.xx), std::fabs(m.xy), std::fabs(m.yx), std::fabs(m.yy)}) * f;
            // The negated comparison also refuses a scale that is NaN, for which a direct test
            // against the limit would be false and let it through.
            if (!(big <= 0x1p40) || !std::isfinite(m.tx) || !std::isfinite(m.ty))
                qm_return_error(qm_error_rangecheck);
            // A scale of 100000 is halved three times to 12500, which leaves fapi_reduce at 3.
            while (std::ldexp(big, -fapi_reduce) > 16384.0)
                ++fapi_reduce;
        }
        if (fapi_reduce > 0) {
            // A raster of the reduced glyph would come out too small, so both the server and the
            // continuation are switched to the outline.
            g_glyph.use_outline = true;
            I->use_outline = true;
            I->max_bitmap = 0;
        }
        const double fr = std::ldexp(fs, -fapi_reduce);
        // The two entries that turn glyph units into y are negated, since device y runs down and
        // the server's runs up; import_coord turns the points back.
        sc.matrix[0] = n(m.xx * fr), sc.matrix[1] = -n(m.xy * fr), sc.matrix[2] = n(m.yx * fr);
        sc.matrix[3] = -n(m.yy * fr), sc.matrix[4] = n(m.tx * fr), sc.matrix[5] = n(m.ty * fr);
        // Oversampling is expressed as resolution: 600 dots per inch with log2.x = 1 is sent as
        // 1200, and subpixels tells the server that 2 of its columns make one pixel.
        sc.HWResolution[0] = (int32_t)((double)(int)(res[0] * (1 << log2.x)) * s);
        sc.HWResolution[1] = (int32_t)((double)(int)(res[1] * (1 << log2.y)) * s);
        sc.subpixels[0] = 1 << log2.x, sc.subpixels[1] = 1 << log2.y;
        sc.align_to_pixels = font->dir ? font->dir->align_to_pixels : true;
        // A transform that maps the glyph onto no area (a scale far below
        // a pixel, or flat) gives the server no size: the glyph draws
        // nothing and advances by nothing.
        if ((int64_t)sc.matrix[0] * sc.matrix[3] - (int64_t)sc.matrix[1] * sc.matrix[2] == 0) {
            // The determinant above is taken from the rounded integers the server would get, in 64
            // bits so that the products fit. The request is marked present so that the
            // continuation accepts the glyph and pops the operands.
            g_glyph.invisible = g_glyph.have_request = true;
            // One array serves twice, as the zero box and, by its last two values, as the zero
            // advance.
            const double none[4] = {0, 0, 0, 0};
            const ref *glyph_ref = op;
            if (!is_cid && !(bBuildGlyph && r_has_type(op, t_name)))
                glyph_ref = nullptr;
            ref gname;
            if (glyph_ref == nullptr) {
                // The glyph name of a code, for the cache.
                const ref *enc = find(pdr, "Encoding");
                const long c = op->value.intval;
                // A code outside the Encoding, or an entry that is no name, counts as .notdef.
                if (enc == nullptr || !r_is_array(enc) || c < 0 || c >= (long)r_size(enc) ||
                    array_get(imemory, enc, c, &gname) < 0 || !r_has_type(&gname, t_name))
                    names_enter_string(the_name_table(imemory), ".notdef", &gname);
                glyph_ref = &gname;
            }
            op_proc_t exec_cont = nullptr;
            code = zchar_set_cache(i_ctx_p, font, glyph_ref, nullptr, none + 2, none,
                                   fapi_finish_render, &exec_cont, nullptr);
            if (code >= 0 && exec_cont != nullptr)
                code = exec_cont(i_ctx_p);
            return code;
        }
        // Filled on each pass, since the record is shared by the fonts of the server and the
        // callbacks must read this font's dictionary.
        fill_font_record(i_ctx_p, I, pdr, font, nullptr, charstring != nullptr);
        set_charstring(I);
        // An FDArray member, of type 1 or 2 but reached by CID, has a phase of its own, apart from
        // a font that stands alone.
        code = renderer_retcode(
            i_ctx_p, I,
            I->get_scaled_font(I, &I->ff, &sc, nullptr,
                               is_cid && (font->FontType == 1 || font->FontType == 2)
                                   ? FAPI_PHASE_MEMBER_READY
                                   : FAPI_PHASE_ROOT_READY));
        // Copied back before the result is tested, so that the font owns the handle and can
        // release it even after an error.
        font->FAPI_font_data = I->ff.server_font_data;
        if (code < 0)
            return code;
        // The glyph name and the code sent.
        FAPI_glyph_request &cr = g_glyph.cr;
        cr = FAPI_glyph_request{};
        cr.char_codes_count = 1;
        ref name;
        make_null(&name);
        if (is_cid) {
            long cid = op->value.intval;
            // A CID out of range is drawn as CID 0 instead of failing.
            if (cid < 0 || cid > 65535)
                cid = 0;
            // client_char_code keeps the CID as it was asked for, while char_code may still be
            // translated into the server's glyph index.
            cr.client_char_code = (std::uint32_t)cid;
            cr.char_code = (std::uint32_t)cid;
            if (has_path) {
                // A disk CIDFont: the CID goes through its Decoding.
                if ((code = disk_cid_code(i_ctx_p, I, pdr, (uint)cid, &cr.char_code)) < 0)
                    return code;
            } else if (font->FontType == 11) {
                // A CIDFontType 2 font made from its own data maps the CID to a glyph index
                // through its CIDMap; a negative result is an error code.
                auto *c2 = static_cast<qm_font_cid2 *>(
                    static_cast<qm_font_type42 *>(static_cast<qm_font_base *>(font)));
                const int gid = c2->CIDMap_proc(c2, qm_min_cid_glyph + (qm_glyph)cid);
                if (gid < 0)
                    return gid;
                cr.char_code = (std::uint32_t)gid;
            }
            cr.is_glyph_index = true;
            if (vertical && font->FontType == 11) {
                // The font's own vertical forms, as natively.
                auto *f42 = static_cast<qm_font_type42 *>(static_cast<qm_font_base *>(font));
                cr.char_code = zchar42_vertical_glyph_index(f42, penum, cr.char_code, i_ctx_p);
            }
        } else {
            if (!bBuildGlyph) {
                long c = op->value.intval;
                // A code outside 0 to 255 becomes 0 before it indexes the Encoding.
                if (c < 0 || c > 255)
                    c = 0;
                cr.client_char_code = (std::uint32_t)c;
                const ref *enc = find(pdr, "Encoding");
                if (enc == nullptr || !r_is_array(enc))
                    qm_return_error(qm_error_invalidfont);
                if (array_get(imemory, enc, c, &name) < 0 || !r_has_type(&name, t_name))
                    names_enter_string(the_name_table(imemory), ".notdef", &name);
            } else {
                name = *op;
            }
            if (has_path) {
                if ((code = disk_font_code(i_ctx_p, I, pdr, &name, &cr)) < 0)
                    return code;
            } else if (font->FontType == 42) {
                const ref *cs = find(pdr, "CharStrings");
                if (cs == nullptr || !r_has_type(cs, t_dictionary))
                    qm_return_error(qm_error_invalidfont);
                ref *v = nullptr;
                // CharStrings of a Type 42 font hold glyph indexes. A missing or null entry
                // becomes glyph 0, and the name changes to .notdef with it, so that Metrics and
                // cache go by the glyph actually drawn.
                if (dict_find(cs, &name, &v) > 0 && r_has_type(v, t_integer)) {
                    cr.char_code = (std::uint32_t)v->value.intval;
                    cr.is_glyph_index = true;
                } else if (v == nullptr || r_has_type(v, t_null)) {
                    cr.char_code = 0;
                    cr.is_glyph_index = true;
                    names_enter_string(the_name_table(imemory), ".notdef", &name);
                } else {
                    // A procedure stands for the glyph.
                    check_estack(1);
                    // Both stacks are checked before either changes, so an overflow leaves the
                    // operands as they were. The glyph operand is then duplicated and the
                    // procedure put on the execution stack for the interpreter to run.
                    if (ostop - osp < 1)
                        qm_return_error(qm_error_stackoverflow);
                    ref proc = *v;
                    push(1);
                    *op = op[-1];
                    esp++;
                    *esp = proc;
                    return o_push_estack;
                }
            } else if (!bBuildGlyph) {
                cr.char_code = cr.client_char_code;
            } else {
                const ref *enc = find(pdr, "Encoding");
                if (enc == nullptr || !r_is_array(enc))
                    qm_return_error(qm_error_invalidfont);
                // The request carries a code although the glyph came by name: the first Encoding
                // position holding the name is sent. A name that is not encoded goes as 0, and
                // FAPI_FF_get_glyph still finds it through char_data.
                cr.char_code = 0;
                for (unsigned i = 0; i < r_size(enc); i++) {
                    ref e;
                    if (array_get(imemory, enc, i, &e) >= 0 && obj_eq(imemory, &e, &name)) {
                        cr.char_code = i;
                        break;
                    }
                }
            }
        }
        ref name_text;
        if (!is_cid && r_has_type(&name, t_name)) {
            names_string_ref(the_name_table(imemory), &name, &name_text);
            // The name is left in two places: FAPI_FF_get_glyph takes it from char_data, while the
            // server finds it in the request.
            I->ff.char_data = name_text.value.const_bytes;
            I->ff.char_data_len = (int)r_size(&name_text);
            if (has_path)
                I->ff.char_data_len =
                    qx_glyph_name_length(name_text.value.const_bytes, r_size(&name_text));
            cr.char_name = name_text.value.const_bytes;
            cr.char_name_length = r_size(&name_text);
        }
        // Replacement metrics from the font's Metrics (keyed by the glyph
        // name, or the CID).
        double sbw[4] = {0, 0, 0, 0};
        // 2 means that the advance comes from the server's metrics; a Metrics entry sets 0 and
        // keeps sbw as it was read.
        int source = 2;
        // (A CID-keyed font in vertical writing takes Metrics2 instead.)
        if ((is_cid && !vertical) || (!is_cid && r_has_type(&name, t_name))) {
            const int present = zchar_get_metrics(font, is_cid ? op : &name, sbw);
            if (present < 0)
                return present;
            if (present > 0) {
                // Metrics values go out in the same fixed point as the scale: with frac_shift 16,
                // an advance of 500 is 32768000. An entry with both parts replaces side bearing
                // and advance, one with just an advance leaves the side bearing to the server.
                cr.sb_x = (int32_t)(sbw[0] * s), cr.sb_y = (int32_t)(sbw[1] * s);
                cr.aw_x = (int32_t)(sbw[2] * s), cr.aw_y = (int32_t)(sbw[3] * s);
                cr.metrics_type = present == 2 ? FAPI_MT_SET_ALL : FAPI_MT_SET_ADVANCE;
                cr.metrics_scale = is_t1 ? 1000 : 1;
                source = 0;
            } else if (font->FontType == 2) {
                // Without Metrics a Type 2 font sends its defaultWidthX to be added to the
                // server's advance. The field is divided by 256 first: 128000 stands for 500.
                cr.aw_x = (int32_t)((double)static_cast<qm_font_type1 *>(
                                        static_cast<qm_font_base *>(font))
                                        ->data.defaultWidthX /
                                    256 * s);
                cr.metrics_scale = 1000;
                cr.metrics_type = FAPI_MT_ADD_ADVANCE;
            }
        }
        FAPI_glyph_metrics gm{};
        if (draws_nothing) {
            // A show that draws nothing needs just the advance. If even that runs out of memory,
            // one more pass is made with the outline chosen.
            code = I->get_char_width(I, &I->ff, &cr, &gm);
            if (code == qm_error_VMerror && !g_glyph.use_outline) {
                g_glyph.use_outline = true;
                continue;
            }
        } else if (g_glyph.use_outline) {
            code = I->get_char_outline_metrics(I, &I->ff, &cr, &gm);
        } else {
            code = I->get_char_raster_metrics(I, &I->ff, &cr, &gm);
            // A raster the server has no memory for is drawn from the outline instead: the next
            // pass asks for outline metrics.
            if (code == qm_error_VMerror) {
                g_glyph.use_outline = true;
                continue;
            }
            if (code == qm_error_limitcheck && (log2.x > 0 || log2.y > 0)) {
                // Retried without oversampling.
                log2.x = log2.y = 0;
                penum->FAPI_log2_scale_x = penum->FAPI_log2_scale_y = 0;
                // The scale pair the show chose was for the oversampling:
                // the cache takes the glyph's from the new one.
                penum->pair = nullptr;
                // The glyph data of the failed attempt is given back before the same glyph is
                // requested anew.
                I->release_char_data(I);
                continue;
            }
            // With no oversampling left to give up, the outline's metrics are used for the cache
            // box and the advance.
            if (code == qm_error_limitcheck)
                code = I->get_char_outline_metrics(I, &I->ff, &cr, &gm);
        }
        if (code > 0 && is_t1 && !is_cid) {
            // The glyph is a procedure: the interpreter runs it.
            I->release_char_data(I);
            const ref *cs = find(pdr, "CharStrings");
            ref *v = nullptr;
            if (cs && r_has_type(cs, t_dictionary) && r_has_type(&name, t_name) &&
                dict_find(cs, &name, &v) > 0 && r_is_proc(v)) {
                check_estack(1);
                // The glyph operand, which may be a character code, is replaced by the glyph's
                // name, so the procedure finds the font and the name on the stack.
                ref proc = *v;
                *op = name;
                esp++;
                *esp = proc;
                return o_push_estack;
            }
            return renderer_retcode(i_ctx_p, I, code);
        }
        // Any other result but 0 ends the glyph, positive ones from TrueType or CID glyphs
        // included; the server's glyph data is dropped first.
        if (code != 0) {
            I->release_char_data(I);
            return renderer_retcode(i_ctx_p, I, code);
        }
        // FreeType passes over some faults of a charstring (an operator
        // without its operands, a program without its end) and draws
        // nothing: such a glyph is invalidfont, as natively.
        if (is_t1 && !has_path && (gm.bbox_x1 <= gm.bbox_x0 || gm.bbox_y1 <= gm.bbox_y0)) {
            // An empty box is normal for a space, so the charstring is run once more to tell a
            // blank glyph from a broken one. gd is filled and passed just for a CID glyph;
            // otherwise the check finds the charstring by name.
            qm_glyph_data_t gd;
            if (charstring != nullptr)
                qm_glyph_data_from_string(&gd, g_glyph.charstring.value.const_bytes,
                                          r_size(&g_glyph.charstring), nullptr);
            code = zcharstring_check_empty(static_cast<qm_font_type1 *>(font), is_cid ? op : &name,
                                           charstring != nullptr ? &gd : nullptr);
            if (code < 0) {
                I->release_char_data(I);
                return code;
            }
        }
        // The cache box and width in font units.
        double sm[6] = {0, 0, 0, 0, 0, 0};
        I->get_fontmatrix(I, sm);
        // A server that leaves the matrix at zero has none to offer, and the font's own takes its
        // place; otherwise the scales below would come out as 0.
        if (sm[0] == 0 && sm[1] == 0 && sm[2] == 0 && sm[3] == 0) {
            const qm_matrix &fm = qm_font_root(font)->FontMatrix;
            sm[0] = fm.xx, sm[1] = fm.xy, sm[2] = fm.yx, sm[3] = fm.yy;
        }
        // Rounds e to a multiple of 1/k. For e = 50, k is 167772 and 50 comes back unchanged; an e
        // above 2^23 gives k = 0 and is returned as it is. The 1 for zero keeps the divisions
        // below defined.
        auto reduce = [](double e) {
            // kept to 23 bits so that the division below is exact enough
            if (e == 0)
                return 1.0;
            const double k = std::floor(8388608 / e);
            return k > 0 ? std::floor(e * k + 0.5) / k : e;
        };
        // emx is the number of server pixels to one glyph unit. With an identity matrix, em_x = 50
        // and f = 1, a right edge of 25 pixels is 0.5; with f = 1000 it is 500.
        const double emx = reduce(std::hypot(sm[0], sm[1]) * gm.em_x / f),
                     emy = reduce(std::hypot(sm[2], sm[3]) * gm.em_y / f);
        double box[4] = {gm.bbox_x0 / emx, gm.bbox_y0 / emy, gm.bbox_x1 / emx, gm.bbox_y1 / emy};
        const double *fbb = font->FontBBox;
        // A FontBBox that is empty or reversed says nothing and is ignored; a proper one can
        // enlarge the box but not shrink it.
        if (fbb[0] < fbb[2] && fbb[1] < fbb[3]) {
            box[0] = std::min(box[0], fbb[0]), box[1] = std::min(box[1], fbb[1]);
            box[2] = std::max(box[2], fbb[2]), box[3] = std::max(box[3], fbb[3]);
        }
        // Half the line lies outside the outline: a StrokeWidth of 20 adds 10 on each side.
        if (font->PaintType != 0) {
            const double h = font->StrokeWidth / 2;
            box[0] -= h, box[1] -= h, box[2] += h, box[3] += h;
        }
        // The server's advance is in pixels and is brought to font units here. In horizontal
        // writing a vertical part is dropped.
        if (source == 2) {
            sbw[2] = gm.escapement / emx;
            sbw[3] = gm.v_escapement / emy;
            if (font->WMode == 0)
                sbw[3] = 0;
        }
        if (cr.metrics_type == FAPI_MT_SET_ALL) {
            // A server that cannot place the glyph at the side bearing
            // given: the cache box starts at 0 and the glyph is shifted by
            // the difference (in the raster's pixels) when it is drawn.
            int can = 1;
            // can starts as 1, so a server that leaves it unset is taken to place the glyph
            // itself.
            if ((code = I->can_replace_metrics(I, &I->ff, &cr, &can)) < 0) {
                I->release_char_data(I);
                return renderer_retcode(i_ctx_p, I, code);
            }
            if (!can) {
                box[2] -= box[0];
                box[0] = 0;
                qm_point d;
                // The shift is the glyph's real left edge minus the side bearing wanted, turned
                // into device space by the CTM and then multiplied by the oversampling, since the
                // raster's pixels are that much smaller. With log2.x = 1 a difference of 3 pixels
                // is kept as 6.
                if ((code = qm_dtransform(igs, gm.bbox_x0 / emx - sbw[0], 0, &d)) < 0) {
                    I->release_char_data(I);
                    return code;
                }
                penum->FAPI_shift.x = d.x * (1 << log2.x);
                penum->FAPI_shift.y = d.y * (1 << log2.y);
            }
        }
        // Vertical writing with a CID-keyed font: the server draws the
        // glyph as in horizontal writing, the cache places it at its
        // vertical origin (a Metrics2 entry wins over these defaults, as
        // natively): a CIDFontType 2 font's vertical metrics, else half its
        // width across and its FontBBox's top up; an advance down of its
        // vertical metrics, else of 1 em (CIDFontType 2) or the FontBBox's
        // width (CIDFontType 0).
        double vsbw[4];
        const double *pv = nullptr;
        if (vertical && is_cid) {
            const double *fbb = font->FontBBox;
            vsbw[0] = sbw[2] / 2, vsbw[1] = fbb[3], vsbw[2] = 0, vsbw[3] = -1;
            if (font->FontType == 11) {
                auto *f42 = static_cast<qm_font_type42 *>(static_cast<qm_font_base *>(font));
                float vm[8];
                // The same arithmetic as in zchar42_set_cache, so both ways of rendering place a
                // vertical glyph alike. When the font has no vertical metrics the defaults set
                // above remain.
                if (cr.is_glyph_index &&
                    f42->data.get_metrics(f42, cr.char_code,
                                          qm_type42_metrics_box | qm_type42_metrics_vertical,
                                          vm) >= 0)
                    vsbw[1] = vm[1] - vm[3], vsbw[3] = vm[3];
            } else if (penum->FontBBox_as_Metrics2.x != 0 || penum->FontBBox_as_Metrics2.y != 0) {
                // With FontBBox_as_Metrics2 at 1000 and 880 the origin is at 500, 880 and the
                // advance is 1000 down.
                vsbw[0] = penum->FontBBox_as_Metrics2.x / 2,
                vsbw[1] = penum->FontBBox_as_Metrics2.y;
                vsbw[3] = -penum->FontBBox_as_Metrics2.x;
            }
            pv = vsbw;
        }
        // Set before the cache call, because the continuation may already run below through
        // exec_cont and refuses to work without it.
        g_glyph.have_request = true;
        op_proc_t exec_cont = nullptr;
        const ref *glyph_ref = is_cid ? op : &name;
        code = zchar_set_cache(i_ctx_p, font, glyph_ref, nullptr, sbw + 2, box, fapi_finish_render,
                               &exec_cont, pv);
        if (code >= 0 && exec_cont != nullptr)
            code = exec_cont(i_ctx_p);
        // On success fapi_finish_render releases the glyph data. After an error that continuation
        // may not have run, so the release is done here.
        if (code < 0)
            I->release_char_data(I);
        return code;
    }
}

// Fills or strokes the glyph's outline at the current point.
int draw_outline(i_ctx_t *i_ctx_p, qm_font_base *font, FAPI_server *I)
{
    int code;
    if (!g_glyph.use_outline) {
        // The raster was made but is not cached: draw the outline instead.
        FAPI_glyph_metrics gm{};
        // Between the measuring and this point a PostScript procedure may have drawn other text
        // through the same server, so the record is rebuilt for this glyph before the request is
        // repeated.
        fill_font_record(i_ctx_p, I, pfont_dict(font), font, nullptr,
                         !r_has_type(&g_glyph.charstring, t_null));
        set_charstring(I);
        I->ff.server_font_data = font->FAPI_font_data;
        if ((code = I->get_char_outline_metrics(I, &I->ff, &g_glyph.cr, &gm)) != 0)
            return renderer_retcode(i_ctx_p, I, code);
    }
    // Subpaths are closed for filling; a stroked font keeps open ones open, so that no extra line
    // appears.
    if ((code = outline_char(I, igs, qx_current_path(igs), font->PaintType == 0)) < 0)
        return code;
    if (font->PaintType != 0) {
        const double lw = qm_currentlinewidth(igs);
        qm_setlinewidth(igs, font->StrokeWidth);
        code = qm_stroke(igs);
        // The previous line width is put back, also after a failed stroke.
        qm_setlinewidth(igs, lw);
        return code;
    }
    qm_point adjust;
    qm_currentfilladjust(igs, &adjust);
    // As in type42_finish, the fill adjustment is changed just for this fill and restored before
    // the result is returned, error or not.
    qm_setfilladjust(igs, -1.0 / 256, -1.0 / 256);
    code = qm_fill(igs);
    qm_setfilladjust(igs, adjust.x, adjust.y);
    return code;
}

// Draws the current glyph by the first route that fits: nothing, outline, raster into the cache,
// outline for an oversampled raster, mask in a pure colour, image mask. A route pops the two
// operands when it succeeds and leaves them after an error.
int fapi_finish_render_inner(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_font *pfont;
    int code = font_param(i_ctx_p, op - 1, &pfont);
    if (code < 0)
        return code;
    auto *font = static_cast<qm_font_base *>(pfont);
    FAPI_server *I = font_server(font);
    qm_text_enum_t *penum = op_show_find(i_ctx_p);
    // have_request refuses a run of the continuation for which FAPI_char has prepared no glyph.
    if (penum == nullptr || I == nullptr || !g_glyph.have_request)
        qm_return_error(qm_error_undefined);
    const bool in_charpath = (penum->text.operation & text_charpath_ops) != 0;
    const bool draws_nothing = (penum->text.operation & TEXT_DRAW_NOTHING) != 0;
    if (draws_nothing || g_glyph.invisible) {
        pop(2);
        return 0;
    }
    if (in_charpath || g_glyph.use_outline) {
        if ((code = draw_outline(i_ctx_p, font, I)) < 0)
            return code;
        pop(2);
        return 0;
    }
    FAPI_bitmap r{};
    // A raster the server cannot deliver is treated as an empty one: a cached glyph then stays
    // blank, and outside the cache the zero line_step leads to the outline.
    if (I->get_char_raster(I, &r) < 0)
        r = FAPI_bitmap{};
    if (igs->cache_device_state == CACHEDEV_ACTIVE) {
        if (r.width > 0 && r.height > 0) {
            qm_matrix ctm;
            qm_currentmatrix(igs, &ctm);
            // Positions are in sixteenths of a pixel, and 8 is added to round. With orig_x = 24
            // (1.5 pixels) and tx = 10, (24 + 160 + 8) / 16 gives column 12.
            const int tx16 = (int)std::floor(ctm.tx * 16), ty16 = (int)std::floor(ctm.ty * 16);
            int x = (int)std::floor((r.orig_x + tx16 + 8) / 16.0);
            int y = (int)std::floor((ty16 - r.orig_y + 8) / 16.0);
            // Limits how far the raster may start outside the cache bitmap: with left_indent 3, an
            // x of -5 becomes -3. The next line does the same at the top.
            x = std::max(x, -r.left_indent);
            y = std::max(y, -r.top_indent);
            qx_device *dev = igs->device;
            // Rows are padded to 32 bits: a width of 40 needs 8 bytes.
            const int raster = ((r.width + 31) / 32) * 4;
            const byte *bits = static_cast<const byte *>(r.p);
            byte *copy = nullptr;
            // copy_mono gets rows in the padded layout. A raster with another step is copied row
            // by row into zeroed memory; with a negative step the rows are read backwards from
            // r.p, which is why the row length uses the absolute value.
            if (r.line_step != raster) {
                copy = qm_alloc_bytes(imemory, (uint)(raster * r.height), "fapi_copy_mono");
                if (copy == nullptr) {
                    qm_return_error(qm_error_VMerror);
                }
                std::memset(copy, 0, (size_t)(raster * r.height));
                const int row = std::min(raster, std::abs(r.line_step));
                for (int j = 0; j < r.height; j++)
                    std::memcpy(copy + j * raster, bits + j * r.line_step, (size_t)row);
                bits = copy;
            }
            // Clear bits are written as 0 and set bits as 1, so the whole rectangle is replaced.
            code = dev->procs.copy_mono(dev, bits, 0, raster, qx_no_bitmap_id, x, y, r.width,
                                        r.height, 0, 1);
            // Freed before the result is tested, so that an error does not leak it.
            if (copy)
                qm_free_object(imemory, copy, "fapi_copy_mono");
            if (code < 0)
                return code;
        }
        // The glyph shift is in the raster's (oversampled) pixels; the
        // cached glyph's offset in device pixels.
        if (qm_is_show_enum(penum)) {
            auto *senum = static_cast<qm_show_enum *>(penum);
            if (senum->cc != nullptr) {
                // A FAPI_shift.x of 6 with log2_scale.x = 1 moves the cached glyph by 3 device
                // pixels.
                senum->cc->offset.x +=
                    float2fixed(std::ldexp(penum->FAPI_shift.x, -senum->log2_scale.x));
                senum->cc->offset.y +=
                    float2fixed(std::ldexp(penum->FAPI_shift.y, -senum->log2_scale.y));
            }
        }
        pop(2);
        return 0;
    }
    // Not cached: with a pure colour the raster is painted as a mask through
    // the clip, where the cache would have put it; any other colour as an
    // image mask. An oversampled raster is too fine for either: the glyph
    // is filled from its outline.
    if (penum->FAPI_log2_scale_x > 0 || penum->FAPI_log2_scale_y > 0 || r.line_step <= 0) {
        if ((code = draw_outline(i_ctx_p, font, I)) < 0)
            return code;
        pop(2);
        return 0;
    }
    qx_device_color *pdevc = igs->color[0].device_color;
    // A glyph drawn outside the cache may be the first use of the colour, so it is resolved here;
    // the pure-colour test below needs it set.
    if (pdevc != nullptr && !color_is_set(pdevc)) {
        if ((code = qx_remap_color(igs)) < 0)
            return code;
        if (code == 0 && (code = pdevc->type->load(pdevc, igs, igs->device, 0)) < 0)
            return code;
    }
    if (r.width == 0 || r.height == 0 || draws_nothing) {
        pop(2);
        return 0;
    }
    qm_matrix ctm;
    qm_currentmatrix(igs, &ctm);
    if (pdevc != nullptr && color_is_set(pdevc) && qx_dc_is_pure(pdevc) &&
        (igs->logical_op & 0x233) == 0x30) {
        // The glyph shift moves the glyph as it moves a cached one.
        const int x = (int)std::floor(ctm.tx + r.orig_x / 16.0 - penum->FAPI_shift.x + 0.5);
        // orig_y is measured upwards and device y runs down, hence the minus sign; adding 0.5
        // before the floor rounds to the nearest pixel. With ty = 700, orig_y = 160 (10 pixels)
        // and no shift the top row is 690.
        const int y = (int)std::floor(ctm.ty - r.orig_y / 16.0 - penum->FAPI_shift.y + 0.5);
        const int raster = ((r.width + 31) / 32) * 4;
        // The mask is painted from a private copy with padded rows. It is zeroed first, so the
        // padding beyond a shorter server row is blank.
        qm_memory_t *mem = imemory->non_gc_memory ? imemory->non_gc_memory : imemory;
        byte *rows = qm_alloc_bytes(mem, (uint)(raster * r.height), "fapi_finish_render_aux");
        if (rows == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memset(rows, 0, (size_t)(raster * r.height));
        const byte *bits = static_cast<const byte *>(r.p);
        const int row = std::min(raster, std::abs(r.line_step));
        for (int j = 0; j < r.height; j++)
            std::memcpy(rows + j * raster, bits + j * r.line_step, (size_t)row);
        qx_clip_path *pcpath = nullptr;
        code = qx_effective_clip_path(igs, &pcpath);
        if (code >= 0)
            code = qx_image_fill_masked(igs->device, rows, 0, raster, qx_no_bitmap_id, x, y,
                                        r.width, r.height, pdevc, 1, igs->logical_op, pcpath);
        // The one place where the copy is freed, reached whether or not the clip path and the
        // painting worked.
        qm_free_object(mem, rows, "fapi_finish_render_aux");
        if (code < 0)
            return code;
        pop(2);
        return 0;
    }
    // The position is found as for the pure colour, but the server's rows are passed with their
    // own step and no copy is made. line_step is above 0 here, as the outline route took the other
    // cases.
    const int x = (int)std::floor(ctm.tx + r.orig_x / 16.0 - penum->FAPI_shift.x + 0.5);
    const int y = (int)std::floor(ctm.ty - r.orig_y / 16.0 - penum->FAPI_shift.y + 0.5);
    code = qx_image_mask_bits(igs, static_cast<const byte *>(r.p), (uint)r.line_step, x, y, r.width,
                              r.height);
    // The image mask reports lack of memory with a positive 1, which has to become an error before
    // the test for negative codes.
    if (code == 1)
        qm_return_error(qm_error_VMerror);
    if (code < 0)
        return code;
    pop(2);
    return 0;
}

// The continuation proper. Whatever the drawing returned, the glyph data of each font server in
// the list is released and the request is marked used, so a second run without a new glyph is
// refused. The drawing's result is passed on unchanged.
int fapi_finish_render(i_ctx_t *i_ctx_p)
{
    int code = fapi_finish_render_inner(i_ctx_p);
    for (auto *h = static_cast<i_plugin_holder *>(i_plugin_get_list(i_ctx_p)); h; h = h->next)
        if (std::strcmp(h->I->d->type, "FAPI") == 0)
            reinterpret_cast<FAPI_server *>(h->I)->release_char_data(
                reinterpret_cast<FAPI_server *>(h->I));
    g_glyph.have_request = false;
    return code;
}

// The two entries differ in the glyph operand: this one takes a character code or CID, the next a
// glyph name or CID.
int zFAPIBuildChar(i_ctx_t *i_ctx_p) { return FAPI_char(i_ctx_p, false); }
int zFAPIBuildGlyph(i_ctx_t *i_ctx_p) { return FAPI_char(i_ctx_p, true); }

// <cidfont> <cid> .FAPIBuildGlyph9 -: a glyph of a CIDFontType 0 font
// through its FDArray member and charstring, in the CIDFont's VM space.
int zFAPIBuildGlyph9(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    if (!r_has_type(op - 1, t_dictionary))
        return check_type_failed(op - 1);
    qm_font *pfont;
    int code = font_param(i_ctx_p, op - 1, &pfont);
    if (code < 0)
        return code;
    auto *cidfont = static_cast<qm_font_base *>(pfont);
    if (cidfont->FontType != 9 || font_server(cidfont) == nullptr)
        qm_return_error(qm_error_invalidfont);
    // Copied off the stack, because ztype9mapcid replaces both operands and an error must be able
    // to put them back.
    const ref cid = *op;
    const ref cidfont_dict = op[-1];
    const unsigned space = icurrent_space;
    // Objects allocated from here on go to the CIDFont's VM space. The previous space is restored
    // at the end on success and on error, and the returns above come before the change.
    ialloc_set_space(idmemory, r_space(&cidfont_dict));
    // .type9mapcid in place: cidfont cid -> charstring fdindex.
    code = ztype9mapcid(i_ctx_p);
    const ref *fda = find(&cidfont_dict, "FDArray");
    ref fd, charstring;
    if (code >= 0) {
        // After the mapping op[-1] is the charstring and op the index into FDArray.
        charstring = op[-1];
        if (fda == nullptr || array_get(imemory, fda, op->value.intval, &fd) < 0 ||
            !r_has_type(&fd, t_dictionary))
            code = qm_error_invalidfont;
    }
    qm_font *member = nullptr;
    // The member must have a server before FAPI_char asks for it. attach_member does nothing when
    // the preparation has attached it already.
    if (code >= 0 && (code = font_param(i_ctx_p, &fd, &member)) >= 0 &&
        (code = attach_member(font_server(cidfont), static_cast<qm_font_base *>(member))) >= 0) {
        // The member and the CID are the glyph procedure's operands, which
        // the rendering pops once the glyph is drawn.
        op[-1] = fd;
        *op = cid;
        // FAPI_char makes its own copy of the charstring, so the local ref may end with this
        // function even when the glyph is drawn later.
        code = FAPI_char(i_ctx_p, true, &charstring);
    }
    if (code < 0) {
        // osp is read again, since the calls above may have moved the top of the stack; the
        // operands .FAPIBuildGlyph9 was given are then put back.
        op = osp;
        op[-1] = cidfont_dict;
        *op = cid;
    }
    ialloc_set_space(idmemory, space);
    return code;
}

}  // namespace

// The digit before each name is the number of operands its procedure expects and checks. The
// continuation fapi_finish_render is listed too, with a percent sign where the operators have a
// dot.
extern const op_def zfapi_op_defs[] = {
    {"0.FAPIavailable", zFAPIavailable},          {"1.FAPIpassfont", zFAPIpassfont},
    {"2.FAPIrebuildfont", zFAPIrebuildfont},      {"2.FAPIBuildChar", zFAPIBuildChar},
    {"2.FAPIBuildGlyph", zFAPIBuildGlyph},        {"2.FAPIBuildGlyph9", zFAPIBuildGlyph9},
    {"2%fapi_finish_render", fapi_finish_render}, {nullptr, nullptr},
};
