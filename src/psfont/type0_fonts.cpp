// .buildfont0: composite fonts from their dictionaries, and their
// define_font and make_font procedures, which keep the dictionary's
// FDepVector in step with the scaled composite descendants.
#include <cstring>

#include "base/errors.h"
#include "font/font_type0.h"
#include "psfont/font_building.h"
#include "psfont/psfont.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iname.h"
#include "psi/iutil.h"

namespace {

// A byte entry: absent, the default is stored; present, an integer 0..255.
int ensure_char_entry(i_ctx_t *i_ctx_p, ref *op, const char *kstr, byte *pvalue, int default_value)
{
    ref *pref = nullptr;
    // An absent key is written into the dictionary as well as returned, so a later read of the
    // dictionary finds the value the font uses. With EscChar missing and a default of 255, both
    // *pvalue and the new entry become 255.
    if (dict_find_string(op, kstr, &pref) <= 0) {
        ref nref;
        make_int(&nref, default_value);
        *pvalue = byte(default_value);
        return dict_put_string(op, kstr, &nref, &i_ctx_p->dict_stack);
    }
    if (!r_has_type(pref, t_integer))
        return check_type_failed(pref);
    // Tested before the narrowing to byte, which would turn 256 into 0 and -1 into 255 without an
    // error.
    if (pref->value.intval < 0 || pref->value.intval > 255)
        qm_return_error(qm_error_rangecheck);
    *pvalue = byte(pref->value.intval);
    return 0;
}

// A CIDSystemInfo: a dictionary becomes an array of one, an array stays;
// 1 with nothing when there is none.
int acquire_cid_system_info(ref *psia, const ref *op)
{
    ref *prcidsi = nullptr;
    if (dict_find_string(op, "CIDSystemInfo", &prcidsi) <= 0) {
        make_array(psia, a_readonly, 0, nullptr);
        return 1;
    }
    if (r_has_type(prcidsi, t_dictionary)) {
        // The one-element array points straight at the dictionary's own slot, with no copy made,
        // so *psia holds good only while the entries of op stay where they are.
        make_array(psia, a_readonly, 1, const_cast<ref *>(prcidsi));
        return 0;
    }
    if (!r_is_array(prcidsi))
        return check_type_failed(prcidsi);
    *psia = *prcidsi;
    return 0;
}

// The CMap of an FMapType 9 font, with the descendants' CIDSystemInfo checked.
int ztype0_get_cmap(i_ctx_t *i_ctx_p, const qm_cmap_t **ppcmap, const ref *pfdepvector,
                    const ref *op)
{
    ref *prcmap = nullptr, *pcodemap = nullptr;
    if (dict_find_string(op, "CMap", &prcmap) <= 0 || !r_has_type(prcmap, t_dictionary) ||
        dict_find_string(prcmap, "CodeMap", &pcodemap) <= 0)
        qm_return_error(qm_error_invalidfont);
    const qm_cmap_t *pcmap = zfcmap_codemap_cmap(i_ctx_p, pcodemap);
    if (pcmap == nullptr)
        qm_return_error(qm_error_invalidfont);
    // A descendant may lack a CIDSystemInfo (the call returns 1), but one that has it must have
    // exactly one: a dictionary counts as one, while an empty array or one of two entries gives
    // rangecheck. *ppcmap is stored only after all descendants have passed.
    for (uint i = 0; i < r_size(pfdepvector); ++i) {
        ref rfdep, rcidsi;
        int code = array_get(imemory, pfdepvector, long(i), &rfdep);
        if (code < 0)
            return code;
        code = acquire_cid_system_info(&rcidsi, &rfdep);
        if (code < 0)
            return code;
        if (code == 0 && r_size(&rcidsi) != 1)
            qm_return_error(qm_error_rangecheck);
    }
    *ppcmap = pcmap;
    return 0;
}

// The dictionary's FDepVector from the font's descendants.
int ztype0_adjust_FDepVector(qm_font_type0 *pfont)
{
    ref *pdict = &pfont_data(pfont)->dict;
    // The array is allocated in the dictionary's memory space, not simply in the font's, because
    // the dictionary will refer to it, and in PostScript an object in global memory must not refer
    // to one in local memory.
    qm_memory_t *mem = ifont_space_memory(pfont->memory, r_space(pdict));
    if (mem == nullptr)
        qm_return_error(qm_error_VMerror);
    ref newdep;
    int code =
        qm_alloc_ref_array(mem, &newdep, a_readonly, pfont->fdep_size, "ztype0_adjust_matrix");
    if (code < 0)
        return code;
    // The elements are the descendants' dictionaries, not their font structures. They keep the
    // order of pfont->FDepVector, so the indexes in Encoding go on selecting the same descendants.
    for (uint i = 0; i < pfont->fdep_size; ++i)
        ref_assign_new_in(mem, newdep.value.refs + i, pfont_dict(pfont->FDepVector[i]));
    return dict_put_string(pdict, "FDepVector", &newdep, nullptr);
}

// Compares the address of the descendant array before and after qm_type0_define_font. A new
// address means the array was replaced, so the dictionary gets a matching FDepVector; the same
// address skips the allocation. The old pointer has to be saved before the call, as the font no
// longer holds it afterwards.
int ztype0_define_font(qm_font_dir *dir, qm_font *font)
{
    qm_font_type0 *pfont = static_cast<qm_font_type0 *>(font);
    qm_font **before = pfont->FDepVector;
    int code = qm_type0_define_font(dir, font);
    if (code < 0 || pfont->FDepVector == before)
        return code;
    return ztype0_adjust_FDepVector(pfont);
}

// Runs zdefault_make_font, then qm_type0_make_font, and only then compares the descendants one by
// one with the original's. If a single one differs, the whole FDepVector of the copy's dictionary
// is rebuilt; if none does, the entry is left alone.
int ztype0_make_font(qm_font_dir *dir, const qm_font *oldfont, const qm_matrix *pmat,
                     qm_font **ppfont)
{
    qm_font_type0 *pfont = static_cast<qm_font_type0 *>(*ppfont);
    const qm_font_type0 *orig = static_cast<const qm_font_type0 *>(oldfont);
    // The copy starts with the original's arrays. It must not hold them
    // while it can fail: the end of a failed copy frees the arrays it holds
    // (the original's, freed twice). qm_type0_make_font copies them from
    // the original.
    pfont->Encoding = nullptr;
    pfont->FDepVector = nullptr;
    pfont->subs_owned = nullptr;
    pfont->scaled_cache_source = false;
    pfont->scaled_cache_from = nullptr;
    int code = zdefault_make_font(dir, oldfont, pmat, ppfont);
    if (code < 0)
        return code;
    code = qm_type0_make_font(dir, oldfont, pmat, ppfont);
    if (code < 0)
        return code;
    // The copy took its own arrays; a replaced descendant shows in them.
    for (uint i = 0; i < pfont->fdep_size; ++i)
        if (pfont->FDepVector[i] != orig->FDepVector[i])
            return ztype0_adjust_FDepVector(pfont);
    return 0;
}

// <key> <dict> .buildfont0 <key> <dict>
int zbuildfont0(i_ctx_t *i_ctx_p)
{
    // The operands stay on the stack, with the dictionary on top. FMapType, the descendants,
    // SubsVector and CMap are checked before build_qm_font, so an error there has no font to free
    // and no FID to put back; errors after it go through fail.
    os_ptr op = osp;
    check_op(2);
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    int fmaptype = 0;
    ref *pfdepvector = nullptr;
    if (dict_int_param(op, "FMapType", 2, 9, -1, &fmaptype) < 0 ||
        dict_find_string(op, "FDepVector", &pfdepvector) <= 0 || !r_is_array(pfdepvector))
        qm_return_error(qm_error_invalidfont);
    // A copy: the stores below may move the dictionary's values.
    ref fdepvector = *pfdepvector;
    pfdepvector = &fdepvector;
    const uint fdep_size = r_size(pfdepvector);
    int code;
    // Each entry must already yield a font, so descendants are built before the composite that
    // uses them. Nested composites are limited: double escape and shift may not be descendants at
    // all, and escape only below escape or double escape. This pass keeps no pointers; the fonts
    // are fetched again once there is an array for them.
    for (uint i = 0; i < fdep_size; ++i) {
        ref fdep;
        qm_font *psub = nullptr;
        if ((code = array_get(imemory, pfdepvector, long(i), &fdep)) < 0 ||
            (code = font_param(i_ctx_p, &fdep, &psub)) < 0)
            return code;
        if (psub->FontType == ft_composite) {
            const int sub_fmt = static_cast<qm_font_type0 *>(psub)->FMapType;
            if (sub_fmt == fmap_double_escape || sub_fmt == fmap_shift ||
                (sub_fmt == fmap_escape && fmaptype != fmap_escape &&
                 fmaptype != fmap_double_escape))
                qm_return_error(qm_error_invalidfont);
        }
    }
    // All three bytes end up in the font whatever its FMapType, but the dictionary entries are
    // read, or added, only for the mapping that uses them.
    byte esc = 255, shift_in = 15, shift_out = 14;
    if (fmaptype == fmap_escape || fmaptype == fmap_double_escape) {
        if ((code = ensure_char_entry(i_ctx_p, op, "EscChar", &esc, 255)) < 0)
            return code;
    } else if (fmaptype == fmap_shift) {
        if ((code = ensure_char_entry(i_ctx_p, op, "ShiftIn", &shift_in, 15)) < 0 ||
            (code = ensure_char_entry(i_ctx_p, op, "ShiftOut", &shift_out, 14)) < 0)
            return code;
    }
    qm_const_string subs = {nullptr, 0};
    uint subs_width = 0, subs_size = 0;
    if (fmaptype == fmap_SubsVector) {
        ref *psubs = nullptr;
        if (dict_find_string(op, "SubsVector", &psubs) <= 0 || !r_has_type(psubs, t_string) ||
            r_size(psubs) == 0 || psubs->value.const_bytes[0] > 3)
            qm_return_error(qm_error_invalidfont);
        // The first byte is the code length less one, and the rest are range sizes of that length.
        // A 7-byte string starting with 1 gives a width of 2 and 6 / 2 = 3 ranges; with 8 bytes, 7
        // % 2 leaves one over and the font is refused.
        subs_width = psubs->value.const_bytes[0] + 1u;
        if ((r_size(psubs) - 1) % subs_width != 0)
            qm_return_error(qm_error_invalidfont);
        subs_size = (r_size(psubs) - 1) / subs_width;
        subs = {psubs->value.const_bytes + 1, r_size(psubs) - 1};
    }
    const qm_cmap_t *pcmap = nullptr;
    if (fmaptype == fmap_CMap && (code = ztype0_get_cmap(i_ctx_p, &pcmap, pfdepvector, op)) < 0)
        return code;
    // The FID entry as it was, for a failure after the font is made.
    ref *pfid = nullptr;
    ref save_fid;
    const bool had_fid = dict_find_string(op, "FID", &pfid) > 0;
    if (had_fid)
        save_fid = *pfid;
    build_proc_refs build;
    if ((code = build_proc_name_refs(imemory, &build, "%Type0BuildChar", "%Type0BuildGlyph")) < 0)
        return code;
    qm_font *pfont = nullptr;
    code = build_qm_font(i_ctx_p, op, &pfont, ft_composite, &st_qm_font_type0, &build, 0);
    if (code != 0)
        return code < 0 ? code : 0;
    qm_font_type0 *p0 = static_cast<qm_font_type0 *>(pfont);
    p0->procs.init_fstack = qm_type0_init_fstack;
    p0->procs.define_font = ztype0_define_font;
    p0->procs.make_font = ztype0_make_font;
    p0->procs.next_char_glyph = qm_type0_next_char_glyph;
    // Cleared before the first step that can fail, since fail frees the font and its end frees the
    // arrays it holds. Later each array is stored in the font as soon as it is allocated, so a
    // failure halfway through filling it still leaves it an owner.
    p0->Encoding = nullptr;
    p0->FDepVector = nullptr;
    p0->subs_owned = nullptr;
    qm_memory_t *fmem = pfont->memory;
    auto fail = [&](int ecode) {
        // The dictionary is put right before the font is freed, so that its FID does not refer to
        // freed memory: an earlier FID comes back, a new one is removed. The slot is looked up
        // again because stores made since pfid was found may have moved it.
        if (had_fid) {
            ref *slot = nullptr;
            if (dict_find_string(op, "FID", &slot) > 0)
                *slot = save_fid;
        } else {
            ref key;
            if (names_enter_string(the_name_table(imemory), "FID", &key) >= 0)
                dict_undef(op, &key);
        }
        qm_free_object(fmem, pfont, "buildfont0(font)");
        return ecode;
    };
    ref *pprefenc = nullptr;
    if (dict_find_string(op, "PrefEnc", &pprefenc) <= 0) {
        ref nullref;
        make_null(&nullref);
        if ((code = dict_put_string(op, "PrefEnc", &nullref, &i_ctx_p->dict_stack)) < 0)
            return fail(code);
    }
    if ((code = get_GlyphNames2Unicode(pfont, op)) < 0)
        return fail(code);
    const ref *penc = &pfont_data(pfont)->Encoding;
    const uint enc_size = r_size(penc);
    // Codes beyond the last range select one further descendant, so Encoding needs at least one
    // entry more than there are ranges: 3 ranges go with 4 entries, while 3 entries give
    // rangecheck.
    if (fmaptype == fmap_SubsVector && subs_size >= enc_size)
        return fail(qm_error_here(qm_error_rangecheck));
    // An empty Encoding still allocates one element, so the request is never for zero bytes and
    // null can be taken as a lack of memory.
    auto *enc = reinterpret_cast<uint *>(static_cast<void *>(qm_alloc_bytes(
        fmem, uint(sizeof(uint) * (enc_size ? enc_size : 1)), "buildfont0(Encoding)")));
    if (enc == nullptr)
        return fail(qm_error_here(qm_error_VMerror));
    p0->Encoding = enc;
    for (uint i = 0; i < enc_size; ++i) {
        ref e;
        if ((code = array_get(imemory, penc, long(i), &e)) < 0)
            return fail(code);
        if (!r_has_type(&e, t_integer))
            return fail(qm_error_here(qm_error_typecheck));
        // The cast lets one comparison cover both ends: -1 becomes the largest uint and fails like
        // an index past the end. With three descendants, 2 passes and 3 gives rangecheck.
        if (uint(e.value.intval) >= fdep_size)
            return fail(qm_error_here(qm_error_rangecheck));
        enc[i] = uint(e.value.intval);
    }
    auto **fdep = reinterpret_cast<qm_font **>(static_cast<void *>(qm_alloc_bytes(
        fmem, uint(sizeof(qm_font *) * (fdep_size ? fdep_size : 1)), "buildfont0(FDepVector)")));
    if (fdep == nullptr)
        return fail(qm_error_here(qm_error_VMerror));
    p0->FDepVector = fdep;
    for (uint i = 0; i < fdep_size; ++i) {
        ref e;
        array_get(imemory, pfdepvector, long(i), &e);
        if ((code = font_param(i_ctx_p, &e, &fdep[i])) < 0)
            return fail(code);
    }
    if (subs.size) {
        // Until here subs.data points into the dictionary's string. The font takes its own copy,
        // so later changes to that string do not reach it.
        p0->subs_owned = qm_alloc_bytes(fmem, subs.size, "buildfont0(SubsVector)");
        if (p0->subs_owned == nullptr)
            return fail(qm_error_here(qm_error_VMerror));
        std::memcpy(p0->subs_owned, subs.data, subs.size);
        subs.data = p0->subs_owned;
    }
    p0->FMapType = fmaptype;
    p0->EscChar = esc;
    p0->ShiftIn = shift_in;
    p0->ShiftOut = shift_out;
    p0->SubsVector = subs;
    p0->subs_size = subs_size;
    p0->subs_width = subs_width;
    p0->encoding_size = enc_size;
    p0->fdep_size = fdep_size;
    p0->CMap = pcmap;
    // The composite fields are filled in before this call because ztype0_define_font, installed
    // above, works from FDepVector and fdep_size.
    if ((code = define_qm_font(i_ctx_p, pfont)) < 0)
        return fail(code);
    return 0;
}

}  // namespace

// The digit before each name is the number of operands, matching check_op(2); the null entry ends
// the table.
extern const op_def zfont0_op_defs[] = {
    {"2.buildfont0", zbuildfont0},
    {nullptr, nullptr},
};
