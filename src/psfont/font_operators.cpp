// Font operators: the current font, scaling, the character-cache controls,
// and the interpreter's make_font and font_info procedures.
#include "psfont/font_operators.h"

#include <cstring>

#include "base/lib_ctx.h"
#include "base/platform.h"

#include "font/char_cache.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/iutil.h"

namespace {

qm_font_dir *the_dir(i_ctx_t *i_ctx_p) { return ifont_dir(imemory); }

// The new font's dictionary replaces the old one at op - 1 and the matrix or scale above it is
// popped, so on an error both operands are still on the stack.
int make_font(i_ctx_t *i_ctx_p, const qm_matrix *pmat)
{
    os_ptr op = osp;
    ref *fp = op - 1;
    qm_font *oldfont = nullptr;
    int code = font_param(i_ctx_p, fp, &oldfont);
    if (code < 0)
        return code;
    ref *pencoding = nullptr;
    if (dict_find_string(fp, "Encoding", &pencoding) > 0 && !r_is_array(pencoding))
        qm_return_error(qm_error_invalidfont);
    const unsigned space = icurrent_space;
    // New objects must live in the same VM space as the font dictionary, whatever the current
    // space is. The caller's space is put back before the result code is looked at, so the error
    // path restores it too.
    ialloc_set_space(idmemory, r_space(fp));
    font_data *pdata = pfont_data(oldfont);
    ref olddict = pdata->dict;
    // zdefault_make_font reads the dictionary to copy from the old font's data, so the operand's
    // ref stands in there during the call. The saved ref returns afterwards, on failure as well.
    pdata->dict = *fp;
    qm_font *newfont = nullptr;
    code = qm_makefont(the_dir(i_ctx_p), oldfont, pmat, &newfont);
    pdata = pfont_data(oldfont);
    pdata->dict = olddict;
    ialloc_set_space(idmemory, space);
    if (code < 0)
        return code;
    font_data *ndata = pfont_data(newfont);
    ref *penc = nullptr;
    // The new font data starts with the Encoding recorded for the old font. If the dictionary now
    // holds another one, the new font takes that and its encoding lookup is redone; a composite
    // font gets rangecheck instead.
    if (dict_find_string(fp, "Encoding", &penc) > 0 && !obj_eq(imemory, penc, &ndata->Encoding)) {
        if (newfont->FontType == ft_composite)
            qm_return_error(qm_error_rangecheck);
        ref_assign_new_in(imemory, &ndata->Encoding, penc);
        lookup_qm_simple_font_encoding(static_cast<qm_font_base *>(newfont));
    }
    *fp = ndata->dict;
    pop(1);
    return 0;
}

int zmakefont(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_matrix mat;
    int code = read_matrix(imemory, op, &mat);
    if (code < 0)
        return code;
    return make_font(i_ctx_p, &mat);
}

int zscalefont(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    double scale;
    int code = real_param(op, &scale);
    if (code < 0)
        return code;
    qm_matrix mat;
    // A scale of 12 acts like makefont with [12 0 0 12 0 0].
    qm_make_scaling(scale, scale, &mat);
    return make_font(i_ctx_p, &mat);
}

int zsetfont(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    qm_font *font = nullptr;
    int code = font_param(i_ctx_p, op, &font);
    if (code < 0 || (code = qm_setfont(igs, font)) < 0)
        return code;
    pop(1);
    return 0;
}

int zcurrentfont(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // After the push, op is the new slot; the error path below pops it again so the stack is left
    // as it was found.
    push(1);
    qm_font *font = qm_currentfont(igs);
    if (font == nullptr || font->client_data == nullptr) {
        // No font yet: the start-up files set NullFont.
        pop(1);
        qm_return_error(qm_error_invalidfont);
    }
    *op = *pfont_dict(font);
    return 0;
}

int zcachestatus(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    uint stat[7];
    qm_cachestatus(the_dir(i_ctx_p), stat);
    push(7);
    // stat[0] lands deepest, at op - 6, and stat[6] on top.
    for (int i = 0; i < 7; ++i)
        make_int(op - 6 + i, int32_t(stat[i]));
    return 0;
}

int zsetcachelimit(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_int(*op);
    const int32_t limit = op->value.intval;
    int code;
    if ((code = qm_setcacheupper(the_dir(i_ctx_p), limit < 0 ? 0 : limit)) < 0)
        return code;
    pop(1);
    return 0;
}

// The values are stored from the top down: for "mark 1000000 10 200", params is {200, 10,
// 1000000}, giving upper 200, lower 10 and size 1000000. With "mark 10 200" the size keeps its
// value. Integers beyond the top three are not read, but are popped with the mark.
int zsetcacheparams(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_font_dir *dir = the_dir(i_ctx_p);
    uint i = 0;
    int params[3];
    // Up to three integers above the mark, read from the top.
    for (; i < 3 && op - int(i) >= osbot && !r_has_type(op - i, t_mark); ++i) {
        if (!r_has_type(op - i, t_integer))
            return check_type_failed(op - i);
        params[i] = op[-int(i)].value.intval;
    }
    int code = 0;
    // The operand count picks the entry point and the cases fall through, so size is set before
    // lower and lower before upper. An error stops there, with the earlier settings in force and
    // the operands still stacked.
    switch (i) {
    case 3: {
        long size = params[2];
        // In CPSI mode the size is held to 100000..100000000, so 5000 becomes 100000; otherwise
        // just negative sizes change, to 0.
        if (qm_currentcpsimode(imemory))
            size = size < 100000 ? 100000 : size > 100000000 ? 100000000 : size;
        if ((code = qm_setcachesize(igs, dir, uint(size < 0 ? 0 : size))) < 0)
            return code;
    }
        [[fallthrough]];
    case 2:
        if ((code = qm_setcachelower(dir, params[1] < 0 ? 0 : params[1])) < 0)
            return code;
        [[fallthrough]];
    case 1:
        if ((code = qm_setcacheupper(dir, params[0] < 0 ? 0 : params[0])) < 0)
            return code;
        [[fallthrough]];
    case 0:
        break;
    }
    // Everything down to and including the mark goes.
    const unsigned count = ref_stack_counttomark(&o_stack);
    // The count includes the mark itself, so 0 can only mean that there is no mark.
    if (count == 0)
        qm_return_error(qm_error_unmatchedmark);
    ref_stack_pop(&o_stack, count);
    return 0;
}

// Leaves the mark, size, lower and upper in the order setcacheparams takes them, so the result can
// be handed straight back to it.
int zcurrentcacheparams(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_font_dir *dir = the_dir(i_ctx_p);
    push(4);
    make_mark(op - 3);
    make_int(op - 2, int32_t(qm_currentcachesize(dir)));
    make_int(op - 1, int32_t(qm_currentcachelower(dir)));
    make_int(op, int32_t(qm_currentcacheupper(dir)));
    return 0;
}

// A font whose dictionary came from a resource file.
constexpr int FONT_IS_RESOURCE = 1;

int zregisterfont(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    qm_font *font = nullptr;
    int code = font_param(i_ctx_p, op, &font);
    if (code < 0)
        return code;
    font->flags |= FONT_IS_RESOURCE;
    pop(1);
    return 0;
}

int zsetupUnicodeDecoder(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_dictionary);
    ref *slot = ifont_unicode_decoder(imemory);
    if (slot == nullptr)
        qm_return_error(qm_error_VMerror);
    *slot = *op;
    pop(1);
    return 0;
}

// The answer is false whether or not an enumeration could be opened; a null handle is not an
// error.
int zgetnativefonts(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_ostack(2);
    void *en = qp_enumerate_fonts_init(imemory);
    if (en != nullptr) {
        // This platform never enumerates fonts; one that does would collect
        // the pairs here.
        qp_enumerate_fonts_free(en);
    }
    push(1);
    make_false(op);
    return 0;
}

// The interpreter's font directory, made before any font exists.
int zfont_init(i_ctx_t *i_ctx_p)
{
    // Global memory is preferred, with local memory as the fallback when there is no global one.
    qm_ref_memory *gmem = iimemory_global ? iimemory_global : iimemory_local;
    return ifont_dir_init(static_cast<qm_memory_t *>(gmem), idmemory);
}

}  // namespace

// Turns a font dictionary into its font, writing *ppfont only on success.
int font_param(i_ctx_t *i_ctx_p, const ref *pfdict, qm_font **ppfont)
{
    if (!r_has_type(pfdict, t_dictionary))
        return check_type_failed(pfdict);
    ref *pid = nullptr;
    if (dict_find_string(pfdict, "FID", &pid) <= 0 || !r_has_type(pid, t_fontID))
        qm_return_error(qm_error_invalidfont);
    qm_font *font = pid->value.pfont;
    if (font == nullptr || font->client_data == nullptr)
        qm_return_error(qm_error_invalidfont);
    // A matching FID is not enough: a plain copy of a font dictionary carries the same FID, so the
    // operand must also be the very dictionary the font points back to.
    if (!obj_eq(imemory, pfont_dict(font), pfdict))
        qm_return_error(qm_error_invalidfont);
    *ppfont = font;
    return 0;
}

// i_ctx_p may be null, as in the call from zdefault_make_font; the entry is then put without a
// dictionary stack.
int add_FID(i_ctx_t *i_ctx_p, ref *pfdict, qm_font *font, qm_memory_t *mem)
{
    ref fid;
    make_ta(&fid, t_fontID, a_readonly | imemory_space_of(mem) | imemory_new_mask_of(mem));
    fid.value.pfont = font;
    return dict_put_string(pfdict, "FID", &fid, i_ctx_p ? &i_ctx_p->dict_stack : nullptr);
}

// Gives the already made font in *ppfont its PostScript side: a copy of the old dictionary with
// its own matrices and FID, and font data linked to it. The data is attached last, once everything
// else has succeeded.
int zdefault_make_font(qm_font_dir *, const qm_font *oldfont, const qm_matrix *pmat,
                       qm_font **ppfont)
{
    qm_font *newfont = *ppfont;
    const ref *olddict = pfont_dict(oldfont);
    // Memory comes from the old dictionary's space, so the copy may hold whatever refs the
    // original held.
    qm_memory_t *mem = ifont_space_memory(oldfont->memory, r_space(olddict));
    if (mem == nullptr)
        qm_return_error(qm_error_VMerror);
    font_data *pdata = ifont_data_alloc(mem, "make_font(font_data)");
    if (pdata == nullptr)
        qm_return_error(qm_error_VMerror);
    const unsigned len = dict_length(olddict);
    unsigned size = dict_maxlength(olddict);
    // Leaves room for entries the copy may lack; a dictionary of length 10 and capacity 11 is
    // copied into one of 13.
    if (size < len + 3)
        size = len + 3;
    ref newdict;
    int code = dict_alloc(mem, size, &newdict);
    if (code < 0)
        return code;
    if ((code = dict_copy_entries(olddict, &newdict, false, nullptr)) < 0)
        return code;
    ref mats;
    if ((code = qm_alloc_ref_array(mem, &mats, a_all, 12, "make_font(matrices)")) < 0)
        return code;
    ref *elts = mats.value.refs;
    for (int i = 0; i < 12; ++i)
        make_null_new(elts + i, imemory_new_mask_of(mem));
    ref scalemat, fontmat;
    // One block of twelve serves both matrices: elements 0 to 5 are ScaleMatrix, 6 to 11
    // FontMatrix.
    make_array(&scalemat, a_all | r_space(&mats), 6, elts);
    make_array(&fontmat, a_all | r_space(&mats), 6, elts + 6);
    qm_matrix scale = *pmat, prev;
    ref *pprev = nullptr;
    // ScaleMatrix accumulates over repeated scaling: scaling by 10 and then by 2 records [20 0 0
    // 20 0 0]. Without a readable earlier one, it is just *pmat.
    if (dict_find_string(olddict, "ScaleMatrix", &pprev) > 0 && read_matrix(mem, pprev, &prev) >= 0)
        qm_matrix_multiply(pmat, &prev, &scale);
    const float sv[6] = {scale.xx, scale.xy, scale.yx, scale.yy, scale.tx, scale.ty};
    const float fv[6] = {newfont->FontMatrix.xx, newfont->FontMatrix.xy, newfont->FontMatrix.yx,
                         newfont->FontMatrix.yy, newfont->FontMatrix.tx, newfont->FontMatrix.ty};
    for (int i = 0; i < 6; ++i) {
        make_real(elts + i, sv[i]);
        make_real(elts + 6 + i, fv[i]);
        r_set_attrs(elts + i, imemory_new_mask_of(mem));
        r_set_attrs(elts + 6 + i, imemory_new_mask_of(mem));
    }
    // Write access goes only after the elements are filled. Programs cannot then alter the arrays
    // and make them disagree with the matrix held in the font.
    r_clear_attrs(&scalemat, a_write);
    r_clear_attrs(&fontmat, a_write);
    // These puts must follow the copying, as they override copied entries. OrigFont names the base
    // font's dictionary, not that of the font just scaled. The inherited FID has to be replaced,
    // or font_param would reject the new dictionary.
    if ((code = dict_put_string(&newdict, "FontMatrix", &fontmat, nullptr)) < 0 ||
        (code = dict_put_string(&newdict, "OrigFont", pfont_dict(oldfont->base), nullptr)) < 0 ||
        (code = dict_put_string(&newdict, "ScaleMatrix", &scalemat, nullptr)) < 0 ||
        (code = add_FID(nullptr, &newdict, newfont, mem)) < 0)
        return code;
    const font_data *odata = pfont_data(oldfont);
    ref *dst = &pdata->dict;
    const ref *src = &odata->dict;
    // Treats the font data as a run of font_data_num_refs refs starting at dict, so those fields
    // must stay contiguous. This also copies the old dict, which is why the new one is stored
    // afterwards.
    for (unsigned i = 0; i < font_data_num_refs; ++i)
        ref_assign_new_in(mem, dst + i, src + i);
    ref_assign_new_in(mem, &pdata->dict, &newdict);
    // The dictionary becomes read-only here, after the last put into it.
    r_clear_attrs(&newdict.value.pdict->values, a_write);
    pdata->dict = newdict;
    r_set_attrs(&pdata->dict, imemory_new_mask_of(mem));
    return ifont_attach_data(newfont, pdata, mem);
}

// The base-font step must succeed before the dictionary is built, since that step's font supplies
// the FontMatrix written there.
int zbase_make_font(qm_font_dir *dir, const qm_font *oldfont, const qm_matrix *pmat,
                    qm_font **ppfont)
{
    int code = qm_base_make_font(dir, oldfont, pmat, ppfont);
    if (code < 0)
        return code;
    return zdefault_make_font(dir, oldfont, pmat, ppfont);
}

// The leading digit of a name is its operand count, as in 2makefont; for setcacheparams the 1
// covers just the mark. The entry with a null name ends the table and supplies the initialization
// procedure.
extern const op_def zfont_op_defs[] = {
    {"0currentfont", zcurrentfont},
    {"2makefont", zmakefont},
    {"2scalefont", zscalefont},
    {"1setfont", zsetfont},
    {"0cachestatus", zcachestatus},
    {"1setcachelimit", zsetcachelimit},
    {"1setcacheparams", zsetcacheparams},
    {"0currentcacheparams", zcurrentcacheparams},
    {"1.registerfont", zregisterfont},
    {"1.setupUnicodeDecoder", zsetupUnicodeDecoder},
    {"0.getnativefonts", zgetnativefonts},
    {"1.pdffontglobalcopy", zpdffontglobalcopy},
    {"4.pdfsettextposition", zpdfsettextposition},
    {"4.pdfsettextmatrix", zpdfsettextmatrix},
    {nullptr, zfont_init},
};
