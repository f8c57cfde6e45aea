// Type 42 font building: .buildfont42 and build_qm_TrueType_font, which the
// CIDFontType 2 builder shares, the byte access over the sfnts strings and
// the data and font procedures that reach the font dictionary.
#include <cstring>

#include "base/errors.h"
#include "psfont/font_operators.h"
#include "psfont/type42_fonts.h"
#include "psi/idict.h"
#include "psi/ifont.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/iutil.h"

namespace {

// Turns a font dictionary holding sfnts strings into a qm_font_type42 and supplies the procedures
// through which that font is read back. Building checks the parameters, has build_qm_outline_font
// make the font, then stores the refs in its font_data and installs the callbacks. Later, glyph
// procedures resolve glyphs through CharStrings to values offset by qm_min_glyph_index, while sfnt
// bytes are fetched by offset through string_array_access_proc, whose last position is cached in
// font->data. A GlyphDirectory, when present, takes over outline lookup and index enumeration.
int z42_string_proc(qm_font_type42 *font, std::uint32_t offset, uint length, const byte **pdata)
{
    return string_array_access_proc(font->memory, &pfont_data(font)->u[fd_sfnts], 2, offset, length,
                                    &font->data.sfnts_index, &font->data.sfnts_start, pdata);
}

uint z42_get_glyph_index(qm_font_type42 *font, qm_glyph glyph)
{
    // The lookup never returns less than qm_min_glyph_index, so this cannot wrap; an unresolved
    // glyph gives 0.
    return z42_glyph_to_index(font, glyph) - qm_min_glyph_index;
}

qm_glyph z42_encode_char(qm_font *font, qm_char chr, int glyph_space)
{
    const qm_glyph glyph = zfont_encode_char(font, chr, glyph_space);
    return glyph_space == GLYPH_SPACE_INDEX && glyph != qm_no_glyph
               ? z42_glyph_to_index(font, glyph)
               : glyph;
}

int z42_font_info(qm_font *font, const qm_point *pscale, int members, qm_font_info_t *info)
{
    int code = zfont_info(font, pscale, members, info);
    if (code < 0)
        return code;
    return qm_truetype_font_info(font, pscale, members, info);
}

int z42_enumerate_glyph(qm_font *font, int *pindex, int glyph_space, qm_glyph *pglyph)
{
    // Index space walks the font's own glyphs; other spaces walk the CharStrings keys.
    if (glyph_space == GLYPH_SPACE_INDEX)
        return qm_type42_enumerate_glyph(font, pindex, glyph_space, pglyph);
    return zchar_enumerate_glyph(font->memory, &pfont_data(font)->CharStrings, pindex, pglyph);
}

int z42_gdir_get_outline(qm_font_type42 *font, uint gi, qm_glyph_data_t *pgd)
{
    const ref *pgdir = &pfont_data(font)->u[fd_TTGlyphDirectory];
    // Declared outside the branches because pv may still point to it after the array branch ends.
    ref elt;
    const ref *pv = nullptr;
    if (r_has_type(pgdir, t_dictionary)) {
        ref key;
        make_int(&key, (int32_t)gi);
        ref *pfound;
        // A glyph absent from the directory is an empty glyph and a success, not an error; the
        // array branch treats an index past its end the same way.
        if (dict_find(pgdir, &key, &pfound) <= 0) {
            qm_glyph_data_from_null(pgd);
            return 0;
        }
        pv = pfound;
    } else {
        if (gi >= r_size(pgdir)) {
            qm_glyph_data_from_null(pgd);
            return 0;
        }
        int code = array_get(font->memory, pgdir, (long)gi, &elt);
        if (code < 0)
            return code;
        pv = &elt;
    }
    if (!r_has_type(pv, t_string))
        qm_return_error(qm_error_typecheck);
    qm_glyph_data_from_string(pgd, pv->value.const_bytes, r_size(pv), nullptr);
    return 0;
}

int z42_gdir_enumerate_glyph(qm_font *font, int *pindex, int glyph_space, qm_glyph *pglyph)
{
    const ref *pgdir = &pfont_data(font)->u[fd_TTGlyphDirectory];
    if (glyph_space == GLYPH_SPACE_INDEX && r_is_array(pgdir)) {
        // *pindex is the next element to try, and 0 on return means the end. With elements null,
        // string, null, the first call yields index 1 and sets *pindex to 2; the second finds
        // nothing and resets it to 0.
        for (uint i = (uint)*pindex; i < r_size(pgdir); i++) {
            ref elt;
            if (array_get(font->memory, pgdir, (long)i, &elt) >= 0 && !r_has_type(&elt, t_null)) {
                *pglyph = qm_min_glyph_index + i;
                *pindex = (int)i + 1;
                return 0;
            }
        }
        *pindex = 0;
        return 0;
    }
    const ref *pdict = glyph_space == GLYPH_SPACE_INDEX ? pgdir : &pfont_data(font)->CharStrings;
    int code = zchar_enumerate_glyph(font->memory, pdict, pindex, pglyph);
    // Integer keys arrive as CID glyphs and are moved to the index range: qm_min_cid_glyph + 7
    // becomes qm_min_glyph_index + 7. At the end of the enumeration *pglyph is left alone.
    if (code >= 0 && *pindex != 0 && *pglyph >= qm_min_cid_glyph && *pglyph < qm_min_glyph_index)
        *pglyph = *pglyph - qm_min_cid_glyph + qm_min_glyph_index;
    return code;
}

int z42_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                   qm_glyph_info_t *info)
{
    return z1_glyph_info_generic(font, glyph, pmat, members, info, qm_type42_glyph_info,
                                 font->WMode);
}

int z42_glyph_outline(qm_font *font, int wmode, qm_glyph glyph, const qm_matrix *pmat,
                      qx_path *ppath, double sbw[4])
{
    return qm_type42_glyph_outline(font, wmode, z42_glyph_to_index(font, glyph), pmat, ppath, sbw);
}

// The entry is optional: a missing one gives a null ref, which build_qm_TrueType_font later tests
// to choose the outline and enumeration procedures.
int font_GlyphDirectory_param(const ref *op, ref *pgdir)
{
    ref *pv;
    if (dict_find_string(op, "GlyphDirectory", &pv) <= 0) {
        make_null(pgdir);
        return 0;
    }
    if (!r_has_type(pv, t_dictionary) && !r_is_array(pv))
        qm_return_error(qm_error_typecheck);
    *pgdir = *pv;
    return 0;
}

// <key> <dict> .buildfont42 <key> <font>
int zbuildfont42(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_font_type42 *pfont;
    int code = build_qm_TrueType_font(i_ctx_p, op, &pfont, ft_TrueType, &st_qm_font_type42,
                                      "%Type42BuildChar", "%Type42BuildGlyph", 0);
    // pfont is set only when the code is 0, so a positive code must finish here, as success,
    // without defining a font.
    if (code != 0)
        return code < 0 ? code : 0;
    return define_qm_font(i_ctx_p, pfont);
}

}  // namespace

// Fetches a required array, so a missing key is invalidfont. Only element 0 is checked to be a
// string; string_array_access_proc checks the others as it reaches them.
int font_string_array_param(const qm_memory_t *mem, const ref *op, const char *kstr, ref *psa)
{
    ref *pv;
    if (dict_find_string(op, kstr, &pv) <= 0)
        qm_return_error(qm_error_invalidfont);
    *psa = *pv;
    if (!r_is_array(pv))
        qm_return_error(qm_error_typecheck);
    ref first;
    int code = array_get(mem, pv, 0, &first);
    if (code < 0)
        return code;
    if (!r_has_type(&first, t_string))
        qm_return_error(qm_error_typecheck);
    return 0;
}

// Finds the string holding offset and points *pdata into it. Returns 0 if all length bytes lie
// there, else the positive count that do, and the caller must ask again for the rest. With strings
// of 5 and 8 bytes and modulus 2, offset 6 and length 10 skip 4 usable bytes, point at byte 2 of
// the second string and return 6.
int string_array_access_proc(const qm_memory_t *mem, const ref *psa, int modulus,
                             std::uint32_t offset, uint length, uint *plast_index,
                             std::uint32_t *plast_start, const byte **pdata)
{
    if (length == 0)
        return 0;
    // Rounds a string's size down to a multiple of modulus, which must be a power of two: for 2, a
    // size of 5 counts as 4.
    const std::uint32_t mask = ~(std::uint32_t)(modulus - 1);
    uint index = 0;
    std::uint32_t start = 0;
    // Resumes from the cached string unless offset is nearer the beginning. With a cached start of
    // 1000, offset 600 walks backward from there, while 400 starts again at string 0.
    if (plast_index && plast_start && offset >= *plast_start / 2) {
        index = *plast_index;
        start = *plast_start;
    }
    ref s;
    int code;
    if (offset < start) {
        while (offset < start) {
            if (index == 0)
                qm_return_error(qm_error_rangecheck);
            if ((code = array_get(mem, psa, (long)--index, &s)) < 0)
                return code;
            if (!r_has_type(&s, t_string))
                qm_return_error(qm_error_typecheck);
            // start is always the sum of the usable sizes of the strings before index, so it must
            // shrink by the same masked size the forward walk adds.
            start -= r_size(&s) & mask;
        }
        if ((code = array_get(mem, psa, (long)index, &s)) < 0)
            return code;
    } else {
        for (;;) {
            // The loop has no bound of its own: an offset past the last string ends it through
            // array_get's error.
            if ((code = array_get(mem, psa, (long)index, &s)) < 0)
                return code;
            if (!r_has_type(&s, t_string))
                qm_return_error(qm_error_typecheck);
            const std::uint32_t usable = r_size(&s) & mask;
            if (offset - start < usable)
                break;
            start += usable;
            index++;
        }
    }
    const std::uint32_t usable = r_size(&s) & mask;
    if (offset - start >= usable)
        qm_return_error(qm_error_rangecheck);
    *pdata = s.value.const_bytes + (offset - start);
    // Stored only on success, so a failed access leaves the earlier position in place.
    if (plast_index && plast_start)
        *plast_index = index, *plast_start = start;
    const std::uint32_t left = usable - (offset - start);
    return length <= left ? 0 : (int)left;
}

// Index glyphs pass through unchanged; others are looked up in CharStrings. A missing, non-integer
// or out-of-range entry falls back to glyph index 0.
qm_glyph z42_glyph_to_index(qm_font *font, qm_glyph glyph)
{
    if (glyph >= qm_min_glyph_index)
        return glyph;
    ref gref;
    zchar_glyph_key(font->memory, glyph, &gref);
    ref *pv;
    const ref *pcs = &pfont_data(font)->CharStrings;
    if (r_has_type(pcs, t_dictionary) && dict_find(pcs, &gref, &pv) > 0 &&
        r_has_type(pv, t_integer) && pv->value.intval >= 0 && pv->value.intval <= 0x3FFFFFFF)
        return qm_min_glyph_index + (qm_glyph)pv->value.intval;
    return qm_min_glyph_index;
}

int build_qm_TrueType_font(i_ctx_t *i_ctx_p, ref *op, qm_font_type42 **ppfont, int font_type,
                           qm_memory_type_ptr_t pstype, const char *bcstr, const char *bgstr,
                           int options)
{
    build_proc_refs build;
    int code = build_proc_name_refs(imemory, &build, bcstr, bgstr);
    if (code < 0)
        return code;
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    ref sfnts, gdir;
    // Both parameters are checked before the font is made, so a bad dictionary fails without
    // leaving one half built.
    if ((code = font_string_array_param(imemory, op, "sfnts", &sfnts)) < 0 ||
        (code = font_GlyphDirectory_param(op, &gdir)) < 0)
        return code;
    qm_font_base *pbfont;
    // bf_has_font_file is withheld from the outline builder and recorded below as is_resource
    // instead.
    code = build_qm_outline_font(i_ctx_p, op, &pbfont, font_type, pstype, &build,
                                 options & ~bf_has_font_file);
    if (code != 0)
        return code;
    auto *pfont = static_cast<qm_font_type42 *>(pbfont);
    font_data *pdata = pfont_data(pfont);
    ref_assign(&pdata->u[fd_sfnts], &sfnts);
    make_null(&pdata->u[fd_CIDMap]);
    ref_assign(&pdata->u[fd_TTGlyphDirectory], &gdir);
    // The reset must precede the assignments to data, and string_proc and the sfnts ref must be in
    // place before qm_type42_font_init, which needs them to reach the font's bytes.
    pfont->data = qm_type42_data{};
    pfont->data.string_proc = z42_string_proc;
    pfont->data.proc_data = pdata;
    pfont->data.is_resource = (options & bf_has_font_file) != 0;
    if ((code = qm_type42_font_init(pfont, 0)) < 0)
        return code;
    // Set after the initialization so that these procedures replace any it installed.
    pfont->data.get_glyph_index = z42_get_glyph_index;
    if (!r_has_type(&gdir, t_null))
        pfont->data.get_outline = z42_gdir_get_outline;
    pfont->data.substitute_glyph_index_vertical = qm_type42_substitute_glyph_index_vertical;
    pfont->procs.font_info = z42_font_info;
    pfont->procs.encode_char = z42_encode_char;
    pfont->procs.enumerate_glyph = r_has_type(&gdir, t_null) ? z42_enumerate_glyph
                                                             : z42_gdir_enumerate_glyph;
    pfont->procs.glyph_info = z42_glyph_info;
    pfont->procs.glyph_outline = z42_glyph_outline;
    *ppfont = pfont;
    return 0;
}

// A const table has internal linkage in C++ unless declared extern. The null pair ends the list.
extern const op_def zfont42_op_defs[] = {
    {"2.buildfont42", zbuildfont42},
    {nullptr, nullptr},
};
