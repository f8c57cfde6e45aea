// CFF font sets and FontType 2 fonts: .parsecff turns the fonts of a CFF set
// into font dictionaries (ordinary fonts with CharStrings and Encoding,
// CIDFonts with FDArray and GlyphDirectory); .buildfont2 builds a FontType 2
// font from such a dictionary with the Type 2 charstring interpreter.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "font/cff_data.h"
#include "font/type2_interp.h"
#include "psfont/charstring_font.h"
#include "psfont/font_building.h"
#include "psfont/type1_fonts.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/ioper.h"
#include "psi/iutil.h"
#include "psi/ivm.h"

namespace {

// What a Top DICT (or an FDArray element's) gives by offset.
struct cff_offsets {
    // A zero field means the operator was not seen, since offset 0 is the set's own header and
    // cannot hold any of these structures. For charset and encoding, 0 also selects the first
    // predefined table, so an omitted operator and an explicit 0 act alike.
    uint fdarray, fdselect, charset, encoding, private_offset, private_size, charstrings, subrs;
    bool cid;  // ROS seen
};

// State shared by the helpers while one set is parsed. mem, d, end and strings stay the same for
// the whole set, while font and offsets are switched by parse_dict for each DICT and mean
// something only while it runs.
struct cff_parse {
    qm_memory_t *mem;
    const cff_data_t *d;
    // Upper limit passed to every read; zparsecff sets it to the total length of the data.
    uint end;
    // Must be parsed before any DICT or charset, because SIDs past the standard strings are looked
    // up here.
    cff_index_t strings;
    ref font;  // the dictionary the DICT operators fill
    cff_offsets *offsets;
};

name_table *names(const cff_parse *p) { return the_name_table(p->mem); }

// A new string of len bytes at offset, led by the byte lead when it is 0 or
// more.
int data_string(cff_parse *p, uint offset, uint len, int lead, ref *pstr)
{
    // With lead 3 and len 10 the string has 11 bytes: byte 0 is 3 and the data fills bytes 1 to
    // 10. With lead -1 it has exactly the 10 data bytes.
    const uint extra = lead >= 0 ? 1 : 0;
    int code = qm_alloc_string_ref(p->mem, pstr, a_all, len + extra, "parsecff.string");
    if (code < 0)
        return code;
    byte *dst = pstr->value.bytes;
    if (lead >= 0)
        dst[0] = byte(lead);
    return cff_read_bytes(dst + extra, p->d, offset, len, p->end);
}

// Element i of an INDEX as a new string.
int index_string(cff_parse *p, const cff_index_t *x, uint i, int lead, ref *pstr)
{
    uint start, len;
    int code = peek_index(&start, &len, x, p->d, i, p->end);
    if (code < 0)
        return code;
    return data_string(p, start, len, lead, pstr);
}

// The INDEX at offset as an array of strings; an empty INDEX gives none (0).
int index_strings(cff_parse *p, uint offset, ref *parray)
{
    cff_index_t x;
    int code = parse_index(&x, p->d, offset, p->end);
    if (code < 0)
        return code;
    // With 0 the caller's ref is left unset, so it must not be used; only a return of 1 means that
    // parray holds an array.
    if (x.count == 0)
        return 0;
    if ((code = qm_alloc_ref_array(p->mem, parray, a_all, x.count, "parsecff.array")) < 0)
        return code;
    // All slots become null before the first string is allocated, so a failure or an allocation
    // midway never meets an unset element.
    for (uint i = 0; i < x.count; ++i)
        make_null(parray->value.refs + i);
    for (uint i = 0; i < x.count; ++i)
        if ((code = index_string(p, &x, i, -1, parray->value.refs + i)) < 0)
            return code;
    return 1;
}

// Makes a name object from the text of a SID. Unlike glyph_name it has no fallback, so a SID
// without usable text is an error for the caller.
int sid_name(cff_parse *p, uint sid, ref *pname)
{
    char buf[CFF_MAX_NAME];
    uint len = 0;
    int code = cff_sid_name(buf, &len, p->d, &p->strings, sid, p->end);
    if (code < 0)
        return code;
    return names_ref(names(p), reinterpret_cast<const byte *>(buf), len, pname, 1);
}

// A glyph's name from its SID, or "sid-N" when the SID makes no name.
int glyph_name(cff_parse *p, uint sid, ref *pname)
{
    // Any failure of sid_name leads to the made-up name, not only an unknown SID, so one bad name
    // does not lose the whole font. SID 5000 without a string becomes "sid-5000".
    if (sid_name(p, sid, pname) >= 0)
        return 0;
    // The longest result, "sid-4294967295", takes 15 bytes with its terminator, so the text is
    // never cut and n is its true length.
    char buf[32];
    const int n = std::snprintf(buf, sizeof(buf), "sid-%u", sid);
    return names_ref(names(p), reinterpret_cast<const byte *>(buf), uint(n), pname, 1);
}

// The string of a SID: a standard string or a String INDEX element.
int sid_string(cff_parse *p, uint sid, ref *pstr)
{
    // SIDs number the standard strings first and the String INDEX after them: SID
    // CFF_STANDARD_STRINGS + 2 is element 2 of the INDEX.
    if (sid < CFF_STANDARD_STRINGS) {
        qm_const_string s;
        int code = cff_standard_string(&s, sid);
        if (code < 0)
            return code;
        if ((code = qm_alloc_string_ref(p->mem, pstr, a_all, s.size, "parsecff.string")) < 0)
            return code;
        std::memcpy(pstr->value.bytes, s.data, s.size);
        return 0;
    }
    return index_string(p, &p->strings, sid - CFF_STANDARD_STRINGS, -1, pstr);
}

// The dictionary under key in parent, made empty when absent.
int find_font_dict(cff_parse *p, ref *parent, const char *key, ref *pdict)
{
    ref *pv = nullptr;
    // A value of another type under key counts as absent and is replaced by the new dictionary.
    if (dict_find_string(parent, key, &pv) > 0 && r_has_type(pv, t_dictionary)) {
        *pdict = *pv;
        return 0;
    }
    int code = dict_alloc(p->mem, 10, pdict);
    if (code < 0)
        return code;
    return dict_put_string(parent, key, pdict, nullptr);
}

// Stores v under key and replaces any value there; default_int is the variant that keeps an
// existing one.
int put_int(ref *pdict, const char *key, int v)
{
    ref r;
    make_int(&r, v);
    return dict_put_string(pdict, key, &r, nullptr);
}

// Makes an array of n numbers. is_real picks real or integer for each element; a null is_real
// makes them all reals. Integer elements are cut to int32_t, so callers flag as integer only
// values that were integers to begin with.
int new_number_array(cff_parse *p, const double *values, const bool *is_real, int n, ref *parray)
{
    int code = qm_alloc_ref_array(p->mem, parray, a_all, uint(n), "parsecff.array");
    if (code < 0)
        return code;
    for (int i = 0; i < n; ++i) {
        if (is_real == nullptr || is_real[i])
            make_real(parray->value.refs + i, float(values[i]));
        else
            make_int(parray->value.refs + i, int32_t(values[i]));
    }
    return 0;
}

// The DICT operators' values into the font dictionary, FontInfo or Private.
int dict_value(void *client, const cff_dict_op_def *def, const cff_operand *args, int count)
{
    // cff_parse_dict calls this for the operators it meets, with client being the cff_parse given
    // to it. A negative return reports failure.
    auto *p = static_cast<cff_parse *>(client);
    int code = 0;
    // Offsets do not go into the font dictionary. They are only noted here, and the callers follow
    // them once the whole DICT has been read, so the order of operators in the DICT does not
    // matter.
    if (def->kind == cff_offset) {
        cff_offsets *o = p->offsets;
        const uint v = uint(args[0].i);
        if (std::strcmp(def->key, "charset") == 0)
            o->charset = v;
        else if (std::strcmp(def->key, "Encoding") == 0)
            o->encoding = v;
        else if (std::strcmp(def->key, "CharStrings") == 0)
            o->charstrings = v;
        else if (std::strcmp(def->key, "Private") == 0)
            o->private_size = v, o->private_offset = uint(args[1].i);
        else if (std::strcmp(def->key, "Subrs") == 0)
            o->subrs = v;
        else if (std::strcmp(def->key, "FDArray") == 0)
            o->fdarray = v;
        else if (std::strcmp(def->key, "FDSelect") == 0)
            o->fdselect = v;
        return 0;
    }
    ref value;
    switch (def->kind) {
    case cff_sid:
        code = sid_string(p, uint(args[0].i), &value);
        break;
    case cff_number:
        // The number keeps the type it had in the DICT, so an integer operand does not turn into a
        // real in the font dictionary.
        if (args[0].is_real)
            make_real(&value, float(args[0].r));
        else
            make_int(&value, args[0].i);
        break;
    case cff_integer:
        make_int(&value, args[0].i);
        break;
    case cff_boolean:
        make_bool(&value, args[0].i != 0);
        break;
    case cff_array:
    case cff_delta: {
        double v[CFF_DICT_MAX_OPERANDS];
        bool is_real[CFF_DICT_MAX_OPERANDS];
        for (int i = 0; i < count; ++i)
            v[i] = args[i].value(), is_real[i] = args[i].is_real;
        // Delta operands hold the first value and then differences: 10 5 3 becomes 10 15 18. The
        // types are dropped for this kind, so the result is an array of reals even when the
        // operands were integers.
        if (def->kind == cff_delta)
            cff_undelta(v, count);
        code = new_number_array(p, v, def->kind == cff_delta ? nullptr : is_real, count, &value);
        break;
    }
    case cff_ros: {
        ref reg, ord;
        if ((code = sid_string(p, uint(args[0].i), &reg)) < 0 ||
            (code = sid_string(p, uint(args[1].i), &ord)) < 0 ||
            (code = dict_alloc(p->mem, 3, &value)) < 0 ||
            (code = dict_put_string(&value, "Registry", &reg, nullptr)) < 0 ||
            (code = dict_put_string(&value, "Ordering", &ord, nullptr)) < 0)
            return code;
        ref sup;
        if (args[2].is_real)
            make_real(&sup, float(args[2].r));
        else
            make_int(&sup, args[2].i);
        if ((code = dict_put_string(&value, "Supplement", &sup, nullptr)) < 0)
            return code;
        // This flag is what makes parse_font take the cid_font path. It is set only once the whole
        // CIDSystemInfo value has been built.
        p->offsets->cid = true;
        break;
    }
    // Operators of other kinds are skipped without an error and leave no trace in the dictionary.
    default:
        return 0;
    }
    if (code < 0)
        return code;
    // The target is the font itself unless the operator's table entry places the value in FontInfo
    // or Private, which are then made on first use. A Private DICT is therefore parsed with the
    // outer font as p->font, not with the Private dictionary.
    ref target = p->font;
    if (def->place == cff_in_fontinfo)
        code = find_font_dict(p, &p->font, "FontInfo", &target);
    else if (def->place == cff_in_private)
        code = find_font_dict(p, &p->font, "Private", &target);
    if (code < 0)
        return code;
    return dict_put_string(&target, def->key, &value, nullptr);
}

// Parses the DICT at [start, start + len) into the dictionary font.
int parse_dict(cff_parse *p, ref *font, cff_offsets *o, uint start, uint len)
{
    // The previous target is put back after the parse, whether it succeeded or not. The copy in
    // p->font denotes the caller's dictionary, so the entries made by dict_value land there.
    const ref save = p->font;
    cff_offsets *save_o = p->offsets;
    p->font = *font;
    p->offsets = o;
    const int code = cff_parse_dict(p->d, start, start + len, dict_value, p);
    p->font = save;
    p->offsets = save_o;
    return code;
}

// A Top DICT (or FDArray element) and its Private DICT, Private and FontInfo
// made when absent, local Subrs into Private, GlobalSubrs too when given.
int parse_font_dicts(cff_parse *p, ref *font, cff_offsets *o, uint start, uint len,
                     const ref *pgsubrs, bool fontinfo)
{
    int code = parse_dict(p, font, o, start, len);
    if (code < 0)
        return code;
    // The same offsets record is passed again because Subrs is an operator of the Private DICT;
    // its offset is known only after this second parse.
    if (o->private_size != 0 &&
        (code = parse_dict(p, font, o, o->private_offset, o->private_size)) < 0)
        return code;
    ref priv, info;
    // Private is made even without a Private DICT, since the code below and the callers put
    // entries into it. FontInfo is asked for only for a font at the top level, not for FDArray
    // elements.
    if ((code = find_font_dict(p, font, "Private", &priv)) < 0 ||
        (fontinfo && (code = find_font_dict(p, font, "FontInfo", &info)) < 0))
        return code;
    if (o->subrs != 0) {
        ref subrs;
        // The Subrs offset counts from the start of the Private DICT, not from the start of the
        // data: Private at 500 with Subrs 40 puts the INDEX at 540.
        if ((code = index_strings(p, o->private_offset + o->subrs, &subrs)) < 0)
            return code;
        // An empty INDEX returns 0 and leaves subrs unset, so no Subrs entry is made for it.
        if (code > 0 && (code = dict_put_string(&priv, "Subrs", &subrs, nullptr)) < 0)
            return code;
    }
    if (pgsubrs != nullptr && (code = dict_put_string(&priv, "GlobalSubrs", pgsubrs, nullptr)) < 0)
        return code;
    return 0;
}

// Tells only whether the key exists; the type of its value is not looked at.
bool has_key(const ref *pdict, const char *key)
{
    ref *pv = nullptr;
    return dict_find_string(pdict, key, &pv) > 0;
}

// Puts the value only when the key is absent, so a value from the DICTs always wins. The other
// default helpers pass through here, apart from default_matrix, which makes the same test itself.
int default_value(ref *pdict, const char *key, const ref *pv)
{
    return has_key(pdict, key) ? 0 : dict_put_string(pdict, key, pv, nullptr);
}

// Integer form of default_value.
int default_int(ref *pdict, const char *key, int v)
{
    ref r;
    make_int(&r, v);
    return default_value(pdict, key, &r);
}

// Real form of default_value; the double is narrowed to float, the precision that reals have here.
int default_real(ref *pdict, const char *key, double v)
{
    ref r;
    make_real(&r, float(v));
    return default_value(pdict, key, &r);
}

// Boolean form of default_value.
int default_bool(ref *pdict, const char *key, bool v)
{
    ref r;
    make_bool(&r, v);
    return default_value(pdict, key, &r);
}

// Gives the dictionary the matrix [scale 0 0 scale 0 0] in reals when it has none. The key is
// tested first so that no array is allocated for nothing.
int default_matrix(cff_parse *p, ref *pdict, double scale)
{
    if (has_key(pdict, "FontMatrix"))
        return 0;
    const double m[6] = {scale, 0, 0, scale, 0, 0};
    ref r;
    int code = new_number_array(p, m, nullptr, 6, &r);
    return code < 0 ? code : dict_put_string(pdict, "FontMatrix", &r, nullptr);
}

// The values of an ordinary font that its DICTs left out.
int set_defaults(cff_parse *p, ref *font)
{
    ref info, priv;
    int code;
    // Both subdictionaries must be fetched before the defaults, which go through info and priv.
    // This chain stops at the first failure and leaves the defaults put so far in place.
    if ((code = find_font_dict(p, font, "FontInfo", &info)) < 0 ||
        (code = find_font_dict(p, font, "Private", &priv)) < 0 ||
        (code = default_bool(&info, "isFixedPitch", false)) < 0 ||
        (code = default_int(&info, "ItalicAngle", 0)) < 0 ||
        (code = default_int(&info, "UnderlinePosition", -100)) < 0 ||
        (code = default_int(&info, "UnderlineThickness", 50)) < 0 ||
        (code = default_real(&priv, "BlueScale", 0.039625)) < 0 ||
        (code = default_int(&priv, "BlueShift", 7)) < 0 ||
        (code = default_int(&priv, "BlueFuzz", 1)) < 0 ||
        (code = default_bool(&priv, "ForceBold", false)) < 0 ||
        (code = default_int(&priv, "LanguageGroup", 0)) < 0 ||
        (code = default_real(&priv, "ExpansionFactor", 0.06)) < 0 ||
        (code = default_int(&priv, "initialRandomSeed", 0)) < 0 ||
        (code = default_int(&priv, "defaultWidthX", 0)) < 0 ||
        (code = default_int(&priv, "nominalWidthX", 0)) < 0 ||
        (code = default_int(font, "PaintType", 0)) < 0 ||
        (code = default_int(font, "CharstringType", 2)) < 0 ||
        (code = default_matrix(p, font, 0.001)) < 0 ||
        (code = default_int(font, "StrokeWidth", 0)) < 0)
        return code;
    if (!has_key(font, "FontBBox")) {
        const double bb[4] = {0, 0, 0, 0};
        ref r;
        // All flags are false, so the default box is four integer zeros; a null pointer here would
        // make them reals.
        bool ints[4] = {false, false, false, false};
        if ((code = new_number_array(p, bb, ints, 4, &r)) < 0 ||
            (code = dict_put_string(font, "FontBBox", &r, nullptr)) < 0)
            return code;
    }
    return 0;
}

// The FDArray element defaults.
int set_fd_defaults(cff_parse *p, ref *fd)
{
    ref priv;
    int code;
    // default_matrix does nothing when the element already has a matrix. A caller that wants
    // another scale than 0.001 must therefore set it before calling this, as cid_font does.
    if ((code = default_matrix(p, fd, 0.001)) < 0 || (code = default_int(fd, "PaintType", 0)) < 0 ||
        (code = default_int(fd, "FontType", 2)) < 0 ||
        (code = find_font_dict(p, fd, "Private", &priv)) < 0)
        return code;
    return 0;
}

// Fills in the CIDFont entries that the Top DICT left out. It has to run after any real CIDCount
// has been put, or 8720 would take its place.
int set_cid_defaults(ref *font)
{
    int code;
    if ((code = default_int(font, "CIDFontVersion", 0)) < 0 ||
        (code = default_int(font, "CIDFontRevision", 0)) < 0 ||
        (code = default_int(font, "CIDFontType", 0)) < 0 ||
        (code = default_int(font, "CIDCount", 8720)) < 0)
        return code;
    return 0;
}

// The glyphs of an ordinary font: CharStrings and Encoding.
int ordinary_font(cff_parse *p, ref *font, const cff_offsets *o, const cff_index_t *chars)
{
    ref charstrings, encoding, name, cs;
    // CharStrings is entered into the font while still empty; the glyphs added later through this
    // ref appear in the font as well.
    int code = dict_alloc(p->mem, chars->count + 1, &charstrings);
    if (code < 0 || (code = dict_put_string(font, "CharStrings", &charstrings, nullptr)) < 0)
        return code;
    // Glyph 0 is handled apart from the loop below because a charset does not list it: it is
    // always .notdef. Element 0 exists because parse_font refuses an empty CharStrings INDEX.
    if ((code = names_enter_string(names(p), ".notdef", &name)) < 0 ||
        (code = index_string(p, chars, 0, -1, &cs)) < 0 ||
        (code = dict_put(&charstrings, &name, &cs, nullptr)) < 0)
        return code;
    if ((code = qm_alloc_ref_array(p->mem, &encoding, a_all, 256, "parsecff.array")) < 0)
        return code;
    ref notdef = name;
    // Every code starts as .notdef, so the steps below need to set only the codes that have a
    // glyph.
    for (uint c = 0; c < 256; ++c)
        encoding.value.refs[c] = notdef;
    // Encoding values 0 and 1 are numbers of the predefined Standard and Expert encodings;
    // anything larger is the offset of a custom table.
    const bool predefined = o->encoding <= 1;
    cff_encoding_t enc;
    if (predefined) {
        const std::uint16_t *sids = o->encoding == 0 ? standard_encoding : expert_encoding;
        // A zero SID stands for .notdef, which the slot already holds. The predefined tables give
        // SIDs directly, so they may name glyphs that the font does not contain.
        for (uint c = 0; c < 256; ++c)
            if (sids[c] != 0 && (code = sid_name(p, sids[c], &encoding.value.refs[c])) < 0)
                return code;
    } else if ((code = cff_read_encoding(&enc, p->d, o->encoding, chars->count, p->end)) < 0) {
        return code;
    }
    // The glyph names by glyph index, for the custom Encoding.
    std::vector<ref> glyph_names(chars->count);
    // Indexing element 0 relies on the count being at least 1, which parse_font has checked.
    glyph_names[0] = notdef;
    for (uint g = 1; g < chars->count; ++g) {
        std::uint32_t sid;
        if ((code = cff_charset_sid(&sid, p->d, o->charset, g, p->end)) < 0 ||
            (code = glyph_name(p, sid, &glyph_names[g])) < 0 ||
            (code = index_string(p, chars, g, -1, &cs)) < 0 ||
            (code = dict_put(&charstrings, &glyph_names[g], &cs, nullptr)) < 0)
            return code;
    }
    // A custom encoding maps codes to glyph indexes, so it can be turned into names only after the
    // loop above has filled glyph_names.
    if (!predefined) {
        for (uint c = 0; c < 256; ++c)
            if (enc.glyph[c] != 0 && enc.glyph[c] < chars->count)
                encoding.value.refs[c] = glyph_names[enc.glyph[c]];
        // Supplements come last, so they override the main table for their codes. They carry a SID
        // rather than a glyph index, and here a SID without a name fails the font instead of
        // becoming "sid-N".
        for (int i = 0; i < enc.supplement_count; ++i)
            if ((code = sid_name(p, enc.supplements[i].sid,
                                 &encoding.value.refs[enc.supplements[i].code])) < 0)
                return code;
    }
    if ((code = dict_put_string(font, "Encoding", &encoding, nullptr)) < 0)
        return code;
    return set_defaults(p, font);
}

// A CID-keyed font: FDArray, GlyphDirectory (keyed by CID, each charstring
// led by its FD index when there are several) and FDBytes.
int cid_font(cff_parse *p, ref *font, const cff_offsets *o, const cff_index_t *chars,
             const ref *pgsubrs)
{
    // A CID font cannot be built without both tables: FDArray holds the Private data and FDSelect
    // assigns the glyphs to its elements.
    if (o->fdarray == 0 || o->fdselect == 0)
        qm_return_error(qm_error_invalidfont);
    cff_index_t fdx;
    int code = parse_index(&fdx, p->d, o->fdarray, p->end);
    if (code < 0)
        return code;
    ref fdarray, gdir;
    if ((code = qm_alloc_ref_array(p->mem, &fdarray, a_all, fdx.count, "parsecff.array")) < 0)
        return code;
    // The array goes into the font before its elements exist, so its slots hold nulls until each
    // finished element is stored.
    for (uint j = 0; j < fdx.count; ++j)
        make_null(fdarray.value.refs + j);
    if ((code = dict_put_string(font, "FDArray", &fdarray, nullptr)) < 0 ||
        (code = dict_alloc(p->mem, chars->count + 1, &gdir)) < 0 ||
        (code = dict_put_string(font, "GlyphDirectory", &gdir, nullptr)) < 0)
        return code;
    // Decides which default matrix the FDArray elements get. When the font has its own FontMatrix,
    // an element without one gets scale 1; otherwise it gets 0.001 from set_fd_defaults. Using
    // 0.001 at both levels would scale glyphs by 0.000001.
    const bool top_matrix = has_key(font, "FontMatrix");
    for (uint j = 0; j < fdx.count; ++j) {
        ref fd;
        // Each element starts from cleared offsets, so a Private or Subrs offset of one element
        // cannot carry over to the next.
        cff_offsets fo{};
        uint start, len;
        if ((code = dict_alloc(p->mem, 5, &fd)) < 0 ||
            (code = peek_index(&start, &len, &fdx, p->d, j, p->end)) < 0 ||
            (code = parse_font_dicts(p, &fd, &fo, start, len, pgsubrs, false)) < 0)
            return code;
        // Must come before set_fd_defaults, which would otherwise put in 0.001 first and make this
        // call do nothing.
        if (top_matrix && (code = default_matrix(p, &fd, 1)) < 0)
            return code;
        if ((code = set_fd_defaults(p, &fd)) < 0)
            return code;
        fdarray.value.refs[j] = fd;
    }
    for (uint g = 0; g < chars->count; ++g) {
        std::uint32_t fdi = 0, cid = 0;
        if ((code = cff_fdselect(&fdi, p->d, o->fdselect, g, p->end)) < 0)
            return code;
        // Glyph 0 is not listed in the charset and keeps CID 0. For the others the charset gives
        // CIDs instead of SIDs, so no name lookup takes place.
        if (g != 0 && (code = cff_charset_sid(&cid, p->d, o->charset, g, p->end)) < 0)
            return code;
        ref cs, key;
        // With several FDArray elements, a glyph of element 2 gets a string that starts with byte
        // 2, followed by its charstring. With one element no byte is added. The choice must match
        // the FDBytes value put below, which tells how many lead bytes there are.
        if ((code = index_string(p, chars, g, fdx.count > 1 ? int(fdi & 0xff) : -1, &cs)) < 0)
            return code;
        make_int(&key, int32_t(cid));
        if ((code = dict_put(&gdir, &key, &cs, nullptr)) < 0)
            return code;
    }
    if ((code = put_int(font, "FDBytes", fdx.count > 1 ? 1 : 0)) < 0)
        return code;
    return set_cid_defaults(font);
}

// Moves an entry from one dictionary to another.
int move_entry(cff_parse *p, ref *from, ref *to, const char *key)
{
    ref *pv = nullptr;
    if (dict_find_string(from, key, &pv) <= 0)
        return 0;
    // The value is copied out of the dictionary's slot before either dictionary is changed,
    // because pv points into from.
    const ref v = *pv;
    int code = dict_put_string(to, key, &v, nullptr);
    if (code < 0)
        return code;
    ref name;
    if ((code = names_enter_string(names(p), key, &name)) < 0)
        return code;
    // The entry is removed only after it has been stored in the other dictionary, so a failed put
    // does not lose it. A missing key returned 0 earlier and is not an error.
    return dict_undef(from, &name);
}

// An ordinary font made a CIDFont with one FDArray element and the glyph
// index as CID.
int forced_cid_font(cff_parse *p, ref *font, const cff_index_t *chars)
{
    ref name;
    int code;
    // These IDs identify the font in its ordinary form, so they do not stay on the CIDFont made
    // from it. The key is tested first so that an absent one is simply skipped.
    static const char *const removed[] = {"UniqueID", "XUID"};
    for (const char *key : removed)
        if (has_key(font, key) && ((code = names_enter_string(names(p), key, &name)) < 0 ||
                                   (code = dict_undef(font, &name)) < 0))
            return code;
    ref fdarray, fd, sysinfo, gdir, s;
    if ((code = qm_alloc_ref_array(p->mem, &fdarray, a_all, 1, "parsecff.array")) < 0)
        return code;
    make_null(fdarray.value.refs);
    if ((code = dict_put_string(font, "FDArray", &fdarray, nullptr)) < 0 ||
        (code = dict_alloc(p->mem, 5, &fd)) < 0)
        return code;
    // The element is linked in while empty; what is moved into fd afterwards is seen through
    // FDArray too.
    fdarray.value.refs[0] = fd;
    // Per-font values that belong to the FDArray element of a CIDFont. Private takes Subrs and
    // GlobalSubrs along, so parse_font must have added GlobalSubrs before this point.
    static const char *const moved[] = {"FontMatrix", "Private", "FontType", "PaintType"};
    for (const char *key : moved)
        if ((code = move_entry(p, font, &fd, key)) < 0)
            return code;
    // Runs after the moves so that the defaults fill only what the font did not have. Done
    // earlier, its values would merely be overwritten.
    if ((code = set_fd_defaults(p, &fd)) < 0)
        return code;
    if ((code = dict_alloc(p->mem, 3, &sysinfo)) < 0 ||
        (code = dict_put_string(font, "CIDSystemInfo", &sysinfo, nullptr)) < 0)
        return code;
    // Key and value pairs, hence the step of 2 in the loop.
    static const char *const ros[] = {"Registry", "Adobe", "Ordering", "Identity"};
    for (int i = 0; i < 4; i += 2) {
        const uint n = uint(std::strlen(ros[i + 1]));
        if ((code = qm_alloc_string_ref(p->mem, &s, a_all, n, "parsecff.string")) < 0)
            return code;
        std::memcpy(s.value.bytes, ros[i + 1], n);
        if ((code = dict_put_string(&sysinfo, ros[i], &s, nullptr)) < 0)
            return code;
    }
    if ((code = put_int(&sysinfo, "Supplement", 0)) < 0 ||
        (code = put_int(font, "FDBytes", 0)) < 0 ||
        (code = dict_alloc(p->mem, chars->count + 1, &gdir)) < 0 ||
        (code = dict_put_string(font, "GlyphDirectory", &gdir, nullptr)) < 0)
        return code;
    for (uint g = 0; g < chars->count; ++g) {
        ref cs, key;
        // The charset is not consulted: glyph 37 gets CID 37 whatever its name was.
        make_int(&key, int32_t(g));
        if ((code = index_string(p, chars, g, -1, &cs)) < 0 ||
            (code = dict_put(&gdir, &key, &cs, nullptr)) < 0)
            return code;
    }
    // The true glyph count goes in before set_cid_defaults, which then leaves it alone; 300 glyphs
    // give CIDCount 300, not 8720.
    if ((code = put_int(font, "CIDCount", int(chars->count))) < 0)
        return code;
    return set_cid_defaults(font);
}

// One font of the set: its Top DICT element i into font.
int parse_font(cff_parse *p, ref *font, const cff_index_t *tops, uint i, const ref *pgsubrs,
               bool force_cid)
{
    cff_offsets o{};
    uint start, len;
    int code = peek_index(&start, &len, tops, p->d, i, p->end);
    if (code < 0)
        return code;
    // Whether the font is CID-keyed is known only after its Top DICT; its
    // Private gets GlobalSubrs only when it is not.
    if ((code = parse_font_dicts(p, font, &o, start, len, nullptr, true)) < 0)
        return code;
    // For a CID-keyed font the global subroutines go into the Private of each FDArray element
    // instead, through cid_font.
    if (!o.cid && pgsubrs != nullptr) {
        ref priv;
        if ((code = find_font_dict(p, font, "Private", &priv)) < 0 ||
            (code = dict_put_string(&priv, "GlobalSubrs", pgsubrs, nullptr)) < 0)
            return code;
    }
    if (o.charstrings == 0)
        qm_return_error(qm_error_invalidfont);
    cff_index_t chars;
    if ((code = parse_index(&chars, p->d, o.charstrings, p->end)) < 0)
        return code;
    // The builders below read glyph 0 without testing the count, so an empty INDEX has to be
    // refused here.
    if (chars.count == 0)
        qm_return_error(qm_error_invalidfont);
    // A font that is already CID-keyed takes this path whatever force_cid says; the flag matters
    // only for ordinary fonts.
    if (o.cid)
        return cid_font(p, font, &o, &chars, pgsubrs);
    if (force_cid)
        return forced_cid_font(p, font, &chars);
    return ordinary_font(p, font, &o, &chars);
}

// <force_cid> <string|array of strings> .parsecff <dict>
int zparsecff(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    // Holds pointers into the operand strings, not copies of their bytes. It is declared before d
    // and so outlives it.
    std::vector<qm_const_string> blocks;
    if (r_has_type(op, t_string)) {
        if (!r_has_attr(op, a_read))
            qm_return_error(qm_error_invalidaccess);
        blocks.push_back({op->value.const_bytes, r_size(op)});
    } else if (r_is_array(op)) {
        if (!r_has_attr(op, a_read))
            qm_return_error(qm_error_invalidaccess);
        // The array form lets a font set be split over several strings, which are passed on in
        // array order as one run of data.
        for (uint i = 0; i < r_size(op); ++i) {
            ref elt;
            int code = array_get(imemory, op, long(i), &elt);
            if (code < 0)
                return code;
            if (!r_has_type(&elt, t_string))
                return check_type_failed(&elt);
            if (!r_has_attr(&elt, a_read))
                qm_return_error(qm_error_invalidaccess);
            blocks.push_back({elt.value.const_bytes, r_size(&elt)});
        }
        if (blocks.empty())
            qm_return_error(qm_error_rangecheck);
    } else {
        return check_type_failed(op);
    }
    if (!r_has_type(op - 1, t_boolean))
        return check_type_failed(op - 1);
    const bool force_cid = op[-1].value.boolval != 0;
    cff_data_t d;
    int code = cff_data_init(&d, blocks.data(), uint(blocks.size()));
    if (code < 0)
        return code;
    cff_parse p{};
    p.mem = imemory;
    p.d = &d;
    p.end = d.length;
    std::uint32_t major, hdrsize;
    // Byte 0 is the major version and byte 2 the header size. The header size, not a constant,
    // gives the start of the Name INDEX, so a longer header is skipped correctly.
    if ((code = card8(&major, &d, 0, p.end)) < 0 || (code = card8(&hdrsize, &d, 2, p.end)) < 0)
        return code;
    if (major != 1)
        qm_return_error(qm_error_rangecheck);
    cff_index_t names_x, tops, gsubrs_x;
    // The four INDEXes lie one after another, and each one's end is the start of the next, so they
    // must be parsed in this order.
    if ((code = parse_index(&names_x, &d, hdrsize, p.end)) < 0 ||
        (code = parse_index(&tops, &d, names_x.end, p.end)) < 0 ||
        (code = parse_index(&p.strings, &d, tops.end, p.end)) < 0 ||
        (code = parse_index(&gsubrs_x, &d, p.strings.end, p.end)) < 0)
        return code;
    ref gsubrs;
    // Stays null when the set has no global subroutines, which the font parsers take as a sign to
    // add no GlobalSubrs. Otherwise all fonts of the set share the one array.
    const ref *pgsubrs = nullptr;
    if (gsubrs_x.count > 0) {
        if ((code = index_strings(&p, gsubrs_x.start, &gsubrs)) < 0)
            return code;
        pgsubrs = &gsubrs;
    }
    if (names_x.count > 65534)
        qm_return_error(qm_error_limitcheck);
    ref result;
    // A set without names still gets a dictionary, with room for one entry, and the operator
    // returns it empty.
    if ((code = dict_alloc(imemory, names_x.count == 0 ? 1 : names_x.count, &result)) < 0)
        return code;
    for (uint i = 0; i < names_x.count; ++i) {
        uint start, len;
        if ((code = peek_index(&start, &len, &names_x, &d, i, p.end)) < 0)
            return code;
        // An empty name is skipped like a deleted font, and this also makes sure that buf[0] below
        // has been read.
        if (len == 0)
            continue;
        if (len > CFF_MAX_NAME)
            qm_return_error(qm_error_limitcheck);
        byte buf[CFF_MAX_NAME];
        if ((code = cff_read_bytes(buf, &d, start, len, p.end)) < 0)
            return code;
        if (buf[0] == 0)
            continue;  // a deleted font
        ref name, font;
        // The font enters the result while empty and is then filled through the same ref. Name i
        // belongs to Top DICT i, so i must keep counting over skipped fonts. An error in one font
        // ends the operator without a result.
        if ((code = names_ref(the_name_table(imemory), buf, len, &name, 1)) < 0 ||
            (code = dict_alloc(imemory, 20, &font)) < 0 ||
            (code = dict_put(&result, &name, &font, nullptr)) < 0 ||
            (code = parse_font(&p, &font, &tops, i, pgsubrs, force_cid)) < 0)
            return code;
    }
    // The operand stack is changed only here, after everything has succeeded, so a failing call
    // leaves both operands in place. The result takes the slot of force_cid and the data operand
    // is popped.
    op[-1] = result;
    pop(1);
    return 0;
}

// The Type 2 values of a FontType 2 font: the interpreter, lenIV and the
// subroutine biases, GlobalSubrs, the two widths and initialRandomSeed.
// build_charstring_font reads the values common to the charstring fonts.
}  // namespace

// Sits outside the unnamed namespaces, so code in other source files can call it. pfr must already
// be filled by charstring_font_get_refs, since the sizes of Subrs and GlobalSubrs and the Private
// dictionary are read from it.
int type2_font_params(charstring_font_refs_t *pfr, qm_type1_data *pdata1)
{
    pdata1->interpret = qm_type2_interpret;
    // In a Type 1 Private dictionary, lenIV -1 stands for charstrings without encryption; Type 2
    // charstrings are stored that way.
    pdata1->lenIV = -1;
    // Type 2 subroutine numbers are stored less a bias that depends on the array size. With 100
    // subroutines the bias is 107, so the operand -107 calls subroutine 0.
    pdata1->subroutineNumberBias = unsigned(subr_bias(int(r_size(pfr->Subrs))));
    ref *pgsubrs = nullptr;
    if (dict_find_string(pfr->Private, "GlobalSubrs", &pgsubrs) > 0) {
        if (!r_is_array(pgsubrs))
            return check_type_failed(pgsubrs);
        // Replaces the ref set earlier with a pointer into Private, so it holds only while that
        // entry stays in place. Without the key, the earlier ref is kept. This must come before
        // the bias is computed from the array's size.
        pfr->GlobalSubrs = pgsubrs;
    }
    unsigned gbias = unsigned(subr_bias(int(r_size(pfr->GlobalSubrs))));
    float dwx = 0, nwx = 0;
    int seed = 0;
    int code;
    // The bias computed from the size is only the default; a gsubrNumberBias entry in Private
    // takes precedence.
    if ((code = dict_uint_param(pfr->Private, "gsubrNumberBias", 0, 0xffffffffu, gbias, &gbias)) <
            0 ||
        (code = dict_float_param(pfr->Private, "defaultWidthX", 0, &dwx)) < 0 ||
        (code = dict_float_param(pfr->Private, "nominalWidthX", 0, &nwx)) < 0)
        return code;
    ref *pseed = nullptr;
    // The seed may be missing and is then 0, but a value that is not an integer is a type error
    // rather than being converted.
    if (dict_find_string(pfr->Private, "initialRandomSeed", &pseed) > 0) {
        if (!r_has_type(pseed, t_integer))
            return check_type_failed(pseed);
        seed = int(pseed->value.intval);
    }
    // The remaining fields are written only once all parameters have been read without error.
    pdata1->gsubrNumberBias = gbias;
    pdata1->defaultWidthX = float2fixed(dwx);
    pdata1->nominalWidthX = float2fixed(nwx);
    pdata1->initialRandomSeed = seed;
    return 0;
}

namespace {

// <key> <dict> .buildfont2 <key> <dict>
int zbuildfont2(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    build_proc_refs build;
    int code = build_proc_name_refs(imemory, &build, "%Type2BuildChar", "%Type2BuildGlyph");
    if (code < 0)
        return code;
    charstring_font_refs_t refs;
    if ((code = charstring_font_get_refs(op, &refs)) < 0)
        return code;
    // Clearing the structure gives the fields that type2_font_params does not set a value of zero
    // instead of stack contents.
    qm_type1_data data1;
    std::memset(static_cast<void *>(&data1), 0, sizeof(data1));
    if ((code = type2_font_params(&refs, &data1)) < 0)
        return code;
    return build_charstring_font(i_ctx_p, op, &build, ft_encrypted2, &refs, &data1,
                                 bf_notdef_required);
}

}  // namespace

// A const object at namespace scope is local to its source file by default, so extern is needed
// for the table to be visible elsewhere. The digit before each name is the operand count, matching
// check_op(2) in both operators, and the null pair ends the table.
extern const op_def zfont2_op_defs[] = {
    {"2.buildfont2", zbuildfont2},
    {"2.parsecff", zparsecff},
    {nullptr, nullptr},
};
