// Font building from dictionaries: the layers every .buildfont operator
// uses (common entries, simple fonts, outline and primitive fonts), the
// procedures the interpreter gives every such font, and .buildfont3.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "font/known_encodings.h"
#include "psfont/font_building.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iname.h"
#include "psi/iutil.h"

namespace {

// Builds fonts from dictionaries in layers, each adding to the one below. build_qm_sub_font
// allocates the font and its interpreter data, build_qm_font validates the common entries and
// recognises a dictionary that already has a font, and the simple and outline layers fill in the
// base font fields. A result of 1 means an existing font was returned, and the upper layers pass
// it on without touching the font. The font_data attached to each font holds the dictionary,
// Encoding and procedures, and the encoding, glyph name and Unicode callbacks work from it later.
// define_qm_font comes last, when the font is complete.
int get_font_name(const qm_memory_t *mem, ref *pstr, const ref *op)
{
    const byte *chars = nullptr;
    unsigned len = 0;
    if (r_has_type(op, t_name)) {
        obj_string_data(mem, op, &chars, &len);
        make_const_string(pstr, a_readonly | avm_foreign, len, chars);
    } else if (r_has_type(op, t_string)) {
        *pstr = *op;
    } else {
        // Any other type, such as an integer font key, yields an empty name and not an error.
        make_const_string(pstr, a_readonly | avm_foreign, 0, nullptr);
    }
    return 0;
}

// Cuts a long name to what fits with the closing zero byte; size is the shortened length without
// that byte. pstr must be a string ref, as get_font_name produces.
void copy_font_name(qm_font_name *pfstr, const ref *pstr)
{
    uint size = r_size(pstr);
    if (size > sizeof(pfstr->chars) - 1)
        size = sizeof(pfstr->chars) - 1;
    if (size)
        std::memcpy(pfstr->chars, pstr->value.const_bytes, size);
    pfstr->chars[size] = 0;
    pfstr->size = size;
}

// FontMatrix, the original FontMatrix (OrigFont's) and the font name.
int sub_font_params(qm_memory_t *mem, const ref *op, qm_matrix *pmat, qm_matrix *pomat, ref *pfname)
{
    ref *pmatrix = nullptr, *porigfont = nullptr, *pfontname = nullptr, *pfontstyle = nullptr;
    ref *pinfo = nullptr;
    // FontMatrix is required here: a missing one and one that cannot be read both end in
    // invalidfont.
    if (dict_find_string(op, "FontMatrix", &pmatrix) <= 0 || read_matrix(mem, pmatrix, pmat) < 0)
        qm_return_error(qm_error_invalidfont);
    if (dict_find_string(op, "OrigFont", &porigfont) <= 0 || !r_has_type(porigfont, t_dictionary))
        porigfont = nullptr;
    // Callers that just refresh the names pass null for pomat. An all-zero matrix stands for a
    // font without a usable original matrix.
    if (pomat != nullptr) {
        ref *pm = nullptr;
        if (porigfont == nullptr || dict_find_string(porigfont, "FontMatrix", &pm) <= 0 ||
            read_matrix(mem, pm, pomat) < 0)
            *pomat = qm_matrix{0, 0, 0, 0, 0, 0};
    }
    // With an OrigFont the name is taken from that dictionary, otherwise from the font itself.
    // FontInfo's OrigFontName comes first, then .Alias, then FontName.
    const ref *src = porigfont ? porigfont : op;
    ref *pname = nullptr;
    ref tmp;
    if (dict_find_string(src, "FontInfo", &pinfo) > 0 && r_has_type(pinfo, t_dictionary) &&
        dict_find_string(pinfo, "OrigFontName", &pfontname) > 0) {
        if (dict_find_string(pinfo, "OrigFontStyle", &pfontstyle) > 0 &&
            r_has_type(pfontstyle, t_string) && r_size(pfontstyle) > 0 &&
            (r_has_type(pfontname, t_string) || r_has_type(pfontname, t_name))) {
            ref fn;
            get_font_name(mem, &fn, pfontname);
            // Joins name and style with a comma: "Foo" and "Bold" need 3 + 1 + 4 = 8 bytes and
            // give "Foo,Bold".
            const unsigned n = r_size(&fn) + 1 + r_size(pfontstyle);
            int code = qm_alloc_string_ref(mem, &tmp, a_all, n, "sub_font_params");
            if (code < 0)
                return code;
            std::memcpy(tmp.value.bytes, fn.value.const_bytes, r_size(&fn));
            tmp.value.bytes[r_size(&fn)] = ',';
            std::memcpy(tmp.value.bytes + r_size(&fn) + 1, pfontstyle->value.const_bytes,
                        r_size(pfontstyle));
            pname = &tmp;
        } else {
            pname = pfontname;
        }
    } else if (dict_find_string(src, ".Alias", &pfontname) > 0 ||
               dict_find_string(src, "FontName", &pfontname) > 0) {
        pname = pfontname;
    }
    // A font without a name is accepted and gets the empty string.
    if (pname == nullptr) {
        make_const_string(pfname, a_readonly | avm_foreign, 0, nullptr);
        return 0;
    }
    return get_font_name(mem, pfname, pname);
}

}  // namespace

// Fills bbox with four numbers or with zeros, where zeros mean that no usable box is known. A
// missing FontBBox is an error only in CPSI mode, and an array of another length than 4 counts as
// no box. A non-array or a non-numeric element is a typecheck.
int font_bbox_param(const qm_memory_t *mem, const ref *op, double *bbox)
{
    ref *pbbox = nullptr;
    bbox[0] = bbox[1] = bbox[2] = bbox[3] = 0;
    if (dict_find_string(op, "FontBBox", &pbbox) <= 0)
        return qm_currentcpsimode(mem) ? qm_error_invalidfont : 0;
    if (!r_is_array(pbbox))
        return check_type_failed(pbbox);
    if (r_size(pbbox) != 4)
        return 0;
    for (int i = 0; i < 4; ++i) {
        ref e;
        int code = array_get(mem, pbbox, i, &e);
        if (code < 0)
            return code;
        if (r_has_type(&e, t_integer))
            bbox[i] = e.value.intval;
        else if (r_has_type(&e, t_real))
            bbox[i] = e.value.realval;
        else
            return check_type_failed(&e);
    }
    const double dx = bbox[2] - bbox[0], dy = bbox[3] - bbox[1];
    // Drops boxes that are empty, inverted or more than 12 times longer one way than the other. [0
    // 0 1000 50] has a ratio of 0.05, below 1/12, and becomes zeros. Testing dx first also keeps
    // the divisions from dividing by zero.
    if (dx <= 0 || dy <= 0 || dy / dx < 1.0 / 12 || dy / dx > 12)
        bbox[0] = bbox[1] = bbox[2] = bbox[3] = 0;
    return 0;
}

// The table is optional, so its absence is not an error and leaves the field unchanged. The font
// must already have its font_data attached.
int get_GlyphNames2Unicode(qm_font *font, const ref *pdref)
{
    ref *pfontinfo = nullptr, *g2u = nullptr;
    if (dict_find_string(pdref, "FontInfo", &pfontinfo) <= 0 ||
        !r_has_type(pfontinfo, t_dictionary))
        return 0;
    if (dict_find_string(pfontinfo, "GlyphNames2Unicode", &g2u) <= 0 ||
        !r_has_type(g2u, t_dictionary))
        return 0;
    pfont_data(font)->GlyphNames2Unicode = *g2u;
    return 0;
}

// Maps a character code through Encoding to the name table index of its glyph name. A code past
// the end of Encoding, or an element that is not a name, gives qm_no_glyph.
qm_glyph zfont_encode_char(qm_font *font, qm_char chr, int glyph_space)
{
    font_data *pdata = pfont_data(font);
    const ref *pencoding = &pdata->Encoding;
    if (!r_is_array(pencoding) || chr >= r_size(pencoding))
        return qm_no_glyph;
    ref cname;
    qm_memory_t *mem = font->memory;
    if (array_get(mem, pencoding, long(chr), &cname) < 0 || !r_has_type(&cname, t_name))
        return qm_no_glyph;
    name_table *nt = the_name_table(mem);
    // A user-defined font with just BuildChar draws by character code, so two codes that are both
    // .notdef in Encoding may look different. Each gets a name of its own, code 65 becoming "j65",
    // so that they do not share one glyph. For glyph_space 2 no substitute is made. If the name
    // cannot be created, .notdef is kept.
    if (font->FontType == ft_user_defined && r_has_type(&pdata->BuildGlyph, t_null)) {
        const byte *chars = nullptr;
        unsigned len = 0;
        obj_string_data(mem, &cname, &chars, &len);
        if (len == 7 && std::memcmp(chars, ".notdef", 7) == 0) {
            if (glyph_space == 2)
                return qm_no_glyph;
            char buf[20];
            const int n = std::snprintf(buf, sizeof buf, "j%ld", long(chr));
            ref nref;
            if (names_ref(nt, reinterpret_cast<const byte *>(buf), unsigned(n), &nref, 1) >= 0)
                cname = nref;
        }
    }
    return qm_glyph(names_index(nt, &cname));
}

int zfont_glyph_name(qm_font *font, qm_glyph index, qm_const_string *pstr)
{
    qm_memory_t *mem = font->memory;
    name_table *nt = the_name_table(mem);
    ref nref;
    // CID glyphs have no name of their own. The decimal digits of the whole glyph value, base
    // included, are entered in the name table, so the returned characters outlive the local
    // buffer.
    if (index >= qm_min_cid_glyph) {
        char buf[20];
        const int n = std::snprintf(buf, sizeof buf, "%lu", (unsigned long)index);
        int code = names_ref(nt, reinterpret_cast<const byte *>(buf), unsigned(n), &nref, 1);
        if (code < 0)
            return code;
    } else {
        names_index_ref(nt, index, &nref);
    }
    const byte *chars = nullptr;
    unsigned len = 0;
    obj_string_data(mem, &nref, &chars, &len);
    pstr->data = chars;
    pstr->size = len;
    return 0;
}

namespace {

// Looks a glyph up in a Unicode table and returns -1 when there is no usable entry. Named glyphs
// are looked up by name and CIDs by number, and the value may be an integer or a string.
long map_glyph_by_dict(qm_memory_t *mem, const ref *pdict, qm_glyph glyph)
{
    ref key, *v = nullptr, *pcount = nullptr;
    if (glyph >= qm_min_cid_glyph) {
        const uint cid = glyph - qm_min_cid_glyph;
        if (dict_find_string(pdict, "CIDCount", &pcount) > 0) {
            // A table with CIDCount is split into arrays of 256 entries, keyed by the high part of
            // the CID. CID 0x1234 is element 0x34 (52) of the array under key 0x12 (18).
            make_int(&key, int32_t(cid >> 8));
            if (dict_find(pdict, &key, &v) <= 0 || !r_is_array(v))
                return -1;
            ref e;
            if (array_get(mem, v, long(cid & 0xff), &e) < 0 || !r_has_type(&e, t_integer))
                return -1;
            return e.value.intval;
        }
        make_int(&key, int32_t(cid));
    } else {
        names_index_ref(the_name_table(mem), glyph, &key);
    }
    if (dict_find(pdict, &key, &v) <= 0)
        return -1;
    if (r_has_type(v, t_integer))
        return v->value.intval;
    if (r_has_type(v, t_string)) {
        // The bytes are read as one big-endian number: <20 AC> gives 0x20AC.
        long value = 0;
        for (uint i = 0; i < r_size(v); ++i)
            value = (value << 8) | v->value.const_bytes[i];
        return value;
    }
    return -1;
}

qm_char qm_font_map_glyph_to_unicode(qm_font *font, qm_glyph glyph)
{
    font_data *pdata = pfont_data(font);
    // The font's own table takes precedence. A glyph missing from it is not final: the lookup goes
    // on to the interpreter's shared decoder.
    if (pdata && r_has_type(&pdata->GlyphNames2Unicode, t_dictionary)) {
        const long c = map_glyph_by_dict(font->memory, &pdata->GlyphNames2Unicode, glyph);
        if (c != -1)
            return qm_char(c);
    }
    if (glyph <= qm_min_cid_glyph) {
        const ref *pdecoder = ifont_unicode_decoder(font->memory);
        if (pdecoder && r_has_type(pdecoder, t_dictionary)) {
            const long c = map_glyph_by_dict(font->memory, pdecoder, glyph);
            return c == -1 ? qm_no_char : qm_char(c);
        }
    }
    return qm_no_char;
}

}  // namespace

// Takes the drawing procedures from the dictionary itself. One of the two is enough, but each one
// present must be an executable procedure. The absent one is set to null, which zfont_encode_char
// relies on to recognise a font without BuildGlyph.
int build_qm_font_procs(const ref *op, build_proc_refs *pbuild)
{
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    ref *pbuildchar = nullptr, *pbuildglyph = nullptr;
    const bool has_char = dict_find_string(op, "BuildChar", &pbuildchar) > 0;
    const bool has_glyph = dict_find_string(op, "BuildGlyph", &pbuildglyph) > 0;
    if (!has_char && !has_glyph)
        qm_return_error(qm_error_invalidfont);
    for (ref *p : {has_char ? pbuildchar : nullptr, has_glyph ? pbuildglyph : nullptr}) {
        if (p == nullptr)
            continue;
        if (!r_is_proc(p))
            return check_type_failed(p);
        if (!r_has_attr(p, a_execute))
            qm_return_error(qm_error_invalidaccess);
    }
    if (has_char)
        pbuild->BuildChar = *pbuildchar;
    else
        make_null(&pbuild->BuildChar);
    if (has_glyph)
        pbuild->BuildGlyph = *pbuildglyph;
    else
        make_null(&pbuild->BuildGlyph);
    return 0;
}

// Counterpart of build_qm_font_procs for fonts whose drawing is done by named operators. A null
// string leaves the matching entry null.
int build_proc_name_refs(qm_memory_t *mem, build_proc_refs *pbuild, const char *bcstr,
                         const char *bgstr)
{
    name_table *nt = the_name_table(mem);
    make_null(&pbuild->BuildChar);
    make_null(&pbuild->BuildGlyph);
    int code;
    if (bcstr && (code = names_enter_string(nt, bcstr, &pbuild->BuildChar)) < 0)
        return code;
    if (bgstr && (code = names_enter_string(nt, bgstr, &pbuild->BuildGlyph)) < 0)
        return code;
    // The names must be executable, so that running them looks up and executes the operator
    // instead of pushing a literal name.
    r_set_attrs(&pbuild->BuildChar, a_executable);
    r_set_attrs(&pbuild->BuildGlyph, a_executable);
    return 0;
}

// The lowest layer: it creates the font and its data but checks neither FontType nor Encoding,
// which are up to the caller. A null fid_op builds a font without storing a FID, and a null
// pencoding leaves the Encoding in the font data unset.
int build_qm_sub_font(i_ctx_t *i_ctx_p, const ref *op, qm_font **ppfont, int font_type,
                      qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild,
                      const ref *pencoding, ref *fid_op)
{
    qm_matrix mat, omat;
    ref fname;
    int code = sub_font_params(imemory, op, &mat, &omat, &fname);
    if (code < 0)
        return code;
    qm_memory_t *vmem = ifont_space_memory(imemory, r_space(op));
    if (vmem == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_font *pfont = qm_font_alloc(ifont_object_memory(vmem), pstype, &qm_font_procs_default,
                                   nullptr, "buildfont(font)");
    // Both allocations are tested together, and a font whose data could not be allocated is
    // released again.
    font_data *pdata = pfont ? ifont_data_alloc(vmem, "buildfont(data)") : nullptr;
    if (pfont == nullptr || pdata == nullptr) {
        if (pfont)
            qm_free_object(pfont->memory, pfont, "buildfont(font)");
        qm_return_error(qm_error_VMerror);
    }
    if ((code = ifont_attach_data(pfont, pdata, vmem)) < 0) {
        qm_free_object(pfont->memory, pfont, "buildfont(font)");
        return code;
    }
    // add_FID changes the dictionary, so pointers into its values obtained earlier may no longer
    // hold. For this reason matrices and name were read into locals first.
    if (fid_op != nullptr && (code = add_FID(i_ctx_p, fid_op, pfont, vmem)) < 0) {
        qm_free_object(pfont->memory, pfont, "buildfont(font)");
        return code;
    }
    // The font data keeps the dictionary itself, which is how pfont_dict finds the way back from a
    // font to its PostScript object.
    ref_assign_new_in(vmem, &pdata->dict, op);
    ref_assign_new_in(vmem, &pdata->BuildChar, &pbuild->BuildChar);
    ref_assign_new_in(vmem, &pdata->BuildGlyph, &pbuild->BuildGlyph);
    if (pencoding)
        ref_assign_new_in(vmem, &pdata->Encoding, pencoding);
    pfont->FontType = font_type;
    pfont->FontMatrix = mat;
    pfont->orig_FontMatrix = omat;
    // Default values for callers that stop at this layer, such as build_qm_FDArray_font.
    // build_qm_font overwrites them with the dictionary's entries.
    pfont->BitmapWidths = false;
    pfont->ExactSize = fbit_use_bitmaps;
    pfont->InBetweenSize = fbit_use_outlines;
    pfont->TransformedChar = fbit_use_outlines;
    pfont->WMode = 0;
    pfont->procs.encode_char = zfont_encode_char;
    pfont->procs.glyph_name = zfont_glyph_name;
    copy_font_name(&pfont->font_name, &fname);
    *ppfont = pfont;
    return 0;
}

// Expects the dictionary at op and the font's key just below it on the stack. Returns 0 for a new
// font, 1 when the dictionary's FID already leads to its font, or an error. Callers must not
// initialise the font again after a 1.
int build_qm_font(i_ctx_t *i_ctx_p, ref *op, qm_font **ppfont, int font_type,
                  qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild, int options)
{
    ref kname;
    get_font_name(imemory, &kname, op - 1);
    int ftype = 0;
    // An absent, malformed or different FontType is reported the same way, as invalidfont.
    if (dict_int_param(op, "FontType", 0, 0x7fffffff, -1, &ftype) < 0 || ftype != font_type)
        qm_return_error(qm_error_invalidfont);
    ref *pencoding = nullptr;
    if (dict_find_string(op, "Encoding", &pencoding) <= 0) {
        if (!(options & bf_Encoding_optional))
            qm_return_error(qm_error_invalidfont);
        pencoding = nullptr;
    } else {
        if (!r_is_array(pencoding))
            qm_return_error(qm_error_invalidfont);
        // Composite fonts encode to integers (indices into their descendant fonts), other fonts to
        // glyph names. Null is accepted in both.
        for (uint i = 0; i < r_size(pencoding); ++i) {
            ref e;
            if (array_get(imemory, pencoding, long(i), &e) < 0)
                qm_return_error(qm_error_typecheck);
            if (!(r_has_type(&e, font_type == ft_composite ? t_integer : t_name) ||
                  r_has_type(&e, t_null)))
                qm_return_error(qm_error_typecheck);
        }
    }
    // A copy: storing FID below may move the dictionary's values.
    ref encoding_copy;
    if (pencoding != nullptr) {
        encoding_copy = *pencoding;
        pencoding = &encoding_copy;
    }
    int wmode = 0, exact = 1, inbetween = 0, transformed = 0;
    bool bitmapwidths = false;
    int code;
    if ((code = dict_int_param(op, "WMode", 0, 1, 0, &wmode)) < 0 ||
        (code = dict_bool_param(op, "BitmapWidths", false, &bitmapwidths)) < 0 ||
        (code = dict_int_param(op, "ExactSize", 0, 2, fbit_use_bitmaps, &exact)) < 0 ||
        (code = dict_int_param(op, "InBetweenSize", 0, 2, fbit_use_outlines, &inbetween)) < 0 ||
        (code = dict_int_param(op, "TransformedChar", 0, 2, fbit_use_outlines, &transformed)) < 0)
        return code;
    ref *pfid = nullptr;
    // A FID counts only if its font is still live and refers back to this very dictionary. Entries
    // copied from another font bring that font's FID along; the obj_eq test rejects it and a new
    // font is built.
    if (dict_find_string(op, "FID", &pfid) > 0 && r_has_type(pfid, t_fontID) &&
        pfid->value.pfont != nullptr && pfid->value.pfont->client_data != nullptr &&
        obj_eq(imemory, pfont_dict(pfid->value.pfont), op)) {
        qm_font *pfont = pfid->value.pfont;
        // A base font may be defined again from language level 2 on; level 1 reports invalidfont.
        // For a scaled font the names are refreshed, since the dictionary or key may differ from
        // those at its creation.
        if (pfont->base == pfont) {
            if (i_ctx_p->language_level < 2)
                qm_return_error(qm_error_invalidfont);
        } else {
            qm_matrix mat;
            ref fname;
            // Only the name is used. The matrix is read as a check, so a damaged FontMatrix still
            // fails, but the font keeps its own.
            if ((code = sub_font_params(imemory, op, &mat, nullptr, &fname)) < 0)
                return code;
            copy_font_name(&pfont->font_name, &fname);
            copy_font_name(&pfont->key_name, &kname);
        }
        *ppfont = pfont;
        return 1;
    }
    // Tested after the FID case: a read-only dictionary whose font exists is fine, while a new
    // font needs to write its FID.
    if (!r_has_attr(&op->value.pdict->values, a_write))
        qm_return_error(qm_error_invalidaccess);
    qm_font *pfont = nullptr;
    if ((code = build_qm_sub_font(i_ctx_p, op, &pfont, font_type, pstype, pbuild, pencoding, op)) <
        0)
        return code;
    pfont->BitmapWidths = bitmapwidths;
    pfont->ExactSize = exact;
    pfont->InBetweenSize = inbetween;
    pfont->TransformedChar = transformed;
    pfont->WMode = wmode;
    pfont->procs.font_info = zfont_info;
    copy_font_name(&pfont->key_name, &kname);
    *ppfont = pfont;
    return 0;
}

// Adds the fields of a base font to build_qm_font. FontBBox and the unique ID are read first, so a
// bad entry stops the work before a font exists or a FID is stored.
int build_qm_simple_font(i_ctx_t *i_ctx_p, ref *op, qm_font_base **ppfont, int font_type,
                         qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild, int options)
{
    double bbox[4];
    int code = font_bbox_param(imemory, op, bbox);
    if (code < 0)
        return code;
    qm_uid uid;
    qm_uid_set_invalid(&uid);
    qm_memory_t *vmem = ifont_space_memory(imemory, r_space(op));
    if ((code = dict_uid_param(op, &uid, 0, vmem ? vmem : imemory, i_ctx_p)) < 0)
        return code;
    // Drops a plain UniqueID when the caller asks for that. An extended ID, recognisable by its
    // xvalues, is kept.
    if ((options & bf_UniqueID_ignored) && uid.xvalues == nullptr && uid.id != no_UniqueID)
        qm_uid_set_invalid(&uid);
    qm_font *pfont = nullptr;
    code = build_qm_font(i_ctx_p, op, &pfont, font_type, pstype, pbuild, options);
    // Covers errors and the existing font alike. The existing font is handed out as it is, and
    // none of the settings below are applied to it again.
    if (code != 0) {
        if (code == 1)
            *ppfont = static_cast<qm_font_base *>(pfont);
        return code;
    }
    auto *pbfont = static_cast<qm_font_base *>(pfont);
    pbfont->procs.init_fstack = qm_default_init_fstack;
    pbfont->procs.define_font = qm_no_define_font;
    pbfont->procs.decode_glyph = qm_font_map_glyph_to_unicode;
    pbfont->procs.make_font = zbase_make_font;
    pbfont->procs.next_char_glyph = qm_default_next_char_glyph;
    pbfont->FAPI = nullptr;
    pbfont->FAPI_font_data = nullptr;
    for (int i = 0; i < 4; ++i)
        pbfont->FontBBox[i] = bbox[i];
    pbfont->UID = uid;
    // Reads the Encoding that build_qm_sub_font stored in the font data, so it has to follow the
    // build. Its result is ignored because having no similar known encoding is no error.
    lookup_qm_simple_font_encoding(pbfont);
    if ((code = get_GlyphNames2Unicode(pbfont, op)) < 0)
        return code;
    *ppfont = pbfont;
    return 0;
}

namespace {

int outline_params(const ref *op, int *ppaint_type, float *pstroke_width)
{
    int code = dict_int_param(op, "PaintType", 0, 3, 0, ppaint_type);
    if (code < 0)
        return code;
    code = dict_float_param(op, "StrokeWidth", 0, pstroke_width);
    return code < 0 ? code : 0;
}

}  // namespace

// The outline entries are checked before the font is built, so a bad PaintType creates nothing.
// They are stored for a new font only: a result of 1 returns before the assignments.
int build_qm_outline_font(i_ctx_t *i_ctx_p, ref *op, qm_font_base **ppfont, int font_type,
                          qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild, int options)
{
    int paint_type = 0;
    float stroke_width = 0;
    int code = outline_params(op, &paint_type, &stroke_width);
    if (code < 0)
        return code;
    code = build_qm_simple_font(i_ctx_p, op, ppfont, font_type, pstype, pbuild, options);
    if (code != 0)
        return code;
    (*ppfont)->PaintType = paint_type;
    (*ppfont)->StrokeWidth = stroke_width;
    return 0;
}

// Builds a descendant of a CIDFont's FDArray directly on build_qm_sub_font. There is no Encoding,
// FontType is not checked, and a FID already in the dictionary is not looked up, so each
// successful call makes a new font.
int build_qm_FDArray_font(i_ctx_t *i_ctx_p, ref *op, qm_font_base **ppfont, int font_type,
                          qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild)
{
    int paint_type = 0;
    float stroke_width = 0;
    int code = outline_params(op, &paint_type, &stroke_width);
    if (code < 0)
        return code;
    qm_font *pfont = nullptr;
    if ((code = build_qm_sub_font(i_ctx_p, op, &pfont, font_type, pstype, pbuild, nullptr, op)) < 0)
        return code;
    auto *pbfont = static_cast<qm_font_base *>(pfont);
    pbfont->PaintType = paint_type;
    pbfont->StrokeWidth = stroke_width;
    make_null(&pfont_data(pbfont)->CharStrings);
    qm_uid_set_invalid(&pbfont->UID);
    for (double &v : pbfont->FontBBox)
        v = 0;
    // Without an Encoding there is nothing to compare, so both indices say "none".
    pbfont->encoding_index = pbfont->nearest_encoding_index = -1;
    pbfont->FAPI = nullptr;
    pbfont->FAPI_font_data = nullptr;
    // An array element has no key on the stack, so the font's own name serves as the key name.
    pbfont->key_name = pbfont->font_name;
    *ppfont = pbfont;
    return 0;
}

// Registers a font just once: scaled fonts and fonts that already have a directory are left alone.
// Builders can therefore call it for an existing font too.
int define_qm_font(i_ctx_t *i_ctx_p, qm_font *pfont)
{
    if (pfont->base == pfont && pfont->dir == nullptr)
        return qm_definefont(ifont_dir(imemory), pfont);
    return 0;
}

// Finds which of seven known encodings agrees with the font's in the most positions.
// nearest_encoding_index gets the best candidate and encoding_index is set only for a complete
// match; both stay -1 if none is close enough.
int lookup_qm_simple_font_encoding(qm_font_base *pfont)
{
    const ref *pfe = &pfont_data(pfont)->Encoding;
    pfont->encoding_index = pfont->nearest_encoding_index = -1;
    // The loop below indexes const_refs directly, which works for a plain array but not for a
    // packed one. The size limit protects the 256-element names array.
    if (!r_has_type(pfe, t_array) || r_size(pfe) > 256)
        return -1;
    const int esize = int(r_size(pfe));
    qm_const_string names[256];
    qm_memory_t *mem = pfont->memory;
    for (int i = 0; i < esize; ++i) {
        const ref *e = pfe->value.const_refs + i;
        names[i] = {nullptr, 0};
        if (r_has_type(e, t_name)) {
            const byte *chars = nullptr;
            unsigned len = 0;
            obj_string_data(mem, e, &chars, &len);
            names[i] = {chars, len};
        }
    }
    // A candidate must match more than a third of the positions. For 256 entries best starts at
    // 85, so at least 86 must agree.
    int best = esize / 3, near_index = -1;
    for (int index = 0; index < 7; ++index) {
        int match = esize;
        for (int i = esize; --i >= 0;) {
            const qm_glyph g = qm_c_known_encode(qm_char(i), index);
            qm_const_string kn{nullptr, 0};
            if (g != qm_no_glyph)
                qm_c_glyph_name(g, &kn);
            // Names are compared as text. An entry that is not a name has size 0 and so agrees
            // with a position for which the known encoding has no glyph. Counting down stops as
            // soon as this candidate can no longer beat the best one.
            if (!(kn.size == names[i].size &&
                  (kn.size == 0 || std::memcmp(kn.data, names[i].data, kn.size) == 0)))
                if (--match <= best)
                    break;
        }
        if (match > best) {
            best = match;
            near_index = index;
            if (best == esize)
                break;
        }
    }
    pfont->nearest_encoding_index = near_index;
    if (best == esize)
        pfont->encoding_index = near_index;
    return near_index;
}

// Supplies the texts and embedding rights from the FontInfo dictionary and leaves the rest to the
// library. The four text bits are masked out of the library call, as they are answered here.
int zfont_info(qm_font *font, const qm_point *pscale, int members, qm_font_info_t *info)
{
    int code = qm_default_font_info(font, pscale,
                                    members & ~(FONT_INFO_COPYRIGHT | FONT_INFO_NOTICE |
                                                FONT_INFO_FAMILY_NAME | FONT_INFO_FULL_NAME),
                                    info);
    if (code < 0)
        return code;
    const ref *pfdict = pfont_dict(font);
    ref *pfontinfo = nullptr;
    if (dict_find_string(pfdict, "FontInfo", &pfontinfo) <= 0 ||
        !r_has_type(pfontinfo, t_dictionary))
        return 0;
    struct {
        int bit;
        const char *key;
        qm_const_string *dst;
    } strings[] = {{FONT_INFO_COPYRIGHT, "Copyright", &info->Copyright},
                   {FONT_INFO_NOTICE, "Notice", &info->Notice},
                   {FONT_INFO_FAMILY_NAME, "FamilyName", &info->FamilyName},
                   {FONT_INFO_FULL_NAME, "FullName", &info->FullName}};
    for (auto &s : strings) {
        ref *p = nullptr;
        if ((members & s.bit) && dict_find_string(pfontinfo, s.key, &p) > 0 &&
            r_has_type(p, t_string)) {
            // The result points into the PostScript string and is not copied, so it is valid no
            // longer than that string. The members bit is set only for an entry that was found,
            // which lets the caller tell a missing text from an empty one.
            s.dst->data = p->value.const_bytes;
            s.dst->size = r_size(p);
            info->members |= s.bit;
        }
    }
    ref *pfstype = nullptr;
    if ((members & FONT_INFO_EMBEDDING_RIGHTS) &&
        dict_find_string(pfontinfo, "FSType", &pfstype) > 0 && r_has_type(pfstype, t_integer)) {
        info->EmbeddingRights = pfstype->value.intval;
        info->members |= FONT_INFO_EMBEDDING_RIGHTS;
    }
    return 0;
}

namespace {

// <key> <dict> .buildfont3 <key> <dict>
int zbuildfont3(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    build_proc_refs build;
    int code = build_qm_font_procs(op, &build);
    if (code < 0)
        return code;
    qm_font_base *pfont = nullptr;
    // The options are 0, so Encoding is required and a UniqueID is kept.
    code = build_qm_simple_font(i_ctx_p, op, &pfont, ft_user_defined, &st_qm_font_base, &build, 0);
    if (code < 0)
        return code;
    // An existing font (result 1) comes this way too. Both operands stay on the stack as the
    // operator's results.
    return define_qm_font(i_ctx_p, pfont);
}

}  // namespace

extern const op_def zbfont_op_defs[] = {
    {"2.buildfont3", zbuildfont3},
    {nullptr, nullptr},
};
