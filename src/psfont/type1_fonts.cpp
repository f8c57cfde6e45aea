// Type 1 and Type 4 fonts: .buildfont1 and .buildfont4, and the data and
// font procedures through which the charstring interpreter and the font
// machinery reach a charstring font built from a dictionary.
#include "psfont/type1_fonts.h"

#include <cstring>

#include "base/errors.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "psfont/font_building.h"
#include "psfont/glyph_metrics.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/iopdef.h"
#include "psi/ioper.h"
#include "psi/iutil.h"

// Passed to build_qm_simple_font, so that the object is allocated with the full size of
// qm_font_type1 and not just that of its base, qm_font_base.
const qm_memory_struct_type_t st_qm_font_type1 =
    qm_st_simple(sizeof(qm_font_type1), "qm_font_type1", qm_font_finalize);

namespace {

// Through the font's client data, which the collector keeps up to date when
// it moves the font_data.
font_data *type1_font_data(const qm_font_type1 *pfont) { return pfont_data(pfont); }

// Turns the glyph number into the key CharStrings uses and looks that up. This procedure,
// z1_subr_data and z1_seac_data are called through data.procs with proc_data null, so whatever
// they need must be reachable from the font itself.
int z1_glyph_data(qm_font_type1 *pfont, qm_glyph glyph, qm_glyph_data_t *pgd)
{
    ref gref;
    zchar_glyph_key(pfont->memory, glyph, &gref);
    return zchar_charstring_data(pfont, &gref, pgd);
}

// One lookup serves both subroutine arrays. The index is handed on as it comes, with no bias added
// here.
int z1_subr_data(qm_font_type1 *pfont, int index, bool global, qm_glyph_data_t *pgd)
{
    const font_data *pfdata = type1_font_data(pfont);
    return charstring_subr_data(pfont->memory, &pfdata->u[global ? fd_GlobalSubrs : fd_Subrs],
                                index, pgd);
}

// Resolves a character code from an accented-character (seac) command to a glyph name, and from
// that to its number, its charstring or both. Either output may be null when the caller wants just
// the other; with both null the call only tells whether the code has a name.
int z1_seac_data(qm_font_type1 *pfont, int ccode, qm_glyph *pglyph, qm_glyph_data_t *pgd)
{
    ref name;
    int code = charstring_seac_name(pfont->memory, ccode, &name);
    if (code < 0)
        return code;
    if (pglyph != nullptr)
        *pglyph = names_index(the_name_table(pfont->memory), &name);
    if (pgd != nullptr)
        return zchar_charstring_data(pfont, &name, pgd);
    return 0;
}

// Two dictionary entries that are equal or absent in both.
bool same_font_dict(const qm_memory_t *mem, const ref *pd1, const ref *pd2, const char *key)
{
    ref *p1 = nullptr, *p2 = nullptr;
    const bool k1 = dict_find_string(pd1, key, &p1) > 0;
    const bool k2 = dict_find_string(pd2, key, &p2) > 0;
    if (k1 != k2)
        return false;
    return !k1 || obj_eq(mem, p1, p2);
}

// Returns the bits of mask for which the two fonts agree. Scaled copies are first reduced to their
// roots, so two sizes of one font agree on the whole mask. Otherwise qm_base_same_font settles
// what it can, and the tests below look at the bits still open.
int z1_same_font(const qm_font *font, const qm_font *ofont, int mask)
{
    if (ofont->FontType != font->FontType)
        return 0;
    font = qm_font_root(font);
    ofont = qm_font_root(ofont);
    if (ofont == font)
        return mask;
    int same = qm_base_same_font(font, ofont, mask);
    const int check = mask & ~same;
    const auto *pfont2 = static_cast<const qm_font_type1 *>(ofont);
    const font_data *pdata = pfont_data(font);
    const font_data *podata = pfont_data(ofont);
    const qm_memory_t *mem = font->memory;
    const bool z1_procs = pfont2->data.procs.glyph_data == z1_glyph_data;
    // Also tried when only 0x2 is asked for, because the next test builds on 0x1. With mask 0x2, a
    // match here sets 0x1, the next test may add 0x2, and the final & mask drops 0x1 again.
    // Comparing glyph_data makes sure that ofont takes its charstrings from a dictionary in the
    // same way.
    if ((check & (0x1 | 0x2)) != 0 && z1_procs &&
        obj_eq(mem, &pdata->CharStrings, &podata->CharStrings) &&
        same_font_dict(mem, &pdata->dict, &podata->dict, "Private"))
        same |= 0x1;
    // Equal charstrings do not prove equal metrics, as Metrics, Metrics2 and CDevProc can each
    // override the values that the charstrings give.
    if ((check & 0x2) != 0 && (same & 0x1) != 0 && z1_procs &&
        same_font_dict(mem, &pdata->dict, &podata->dict, "Metrics") &&
        same_font_dict(mem, &pdata->dict, &podata->dict, "Metrics2") &&
        same_font_dict(mem, &pdata->dict, &podata->dict, "CDevProc"))
        same |= 0x2;
    if ((check & 0x4) != 0 && ofont->procs.same_font == z1_same_font &&
        obj_eq(mem, &pdata->Encoding, &podata->Encoding))
        same |= 0x4;
    return same & mask;
}

int z1_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                  qm_glyph_info_t *info)
{
    return z1_glyph_info_generic(font, glyph, pmat, members, info, qm_type1_glyph_info,
                                 font->WMode);
}

// Does one step of a walk whose position the caller keeps in *pindex. It goes through CharStrings,
// not Encoding, so glyphs without a character code are reached too.
int z1_enumerate_glyph(qm_font *font, int *pindex, int, qm_glyph *pglyph)
{
    return zchar_enumerate_glyph(font->memory, &pfont_data(font)->CharStrings, pindex, pglyph);
}

int zchar1_glyph_outline(qm_font *font, int wmode, qm_glyph glyph, const qm_matrix *pmat,
                         qx_path *ppath, double sbw[4])
{
    auto *pfont = static_cast<qm_font_type1 *>(font);
    ref gref;
    zchar_glyph_key(font->memory, glyph, &gref);
    qm_glyph_data_t gd;
    // Started as null, filled by the lookup and freed after the outline whether or not that
    // succeeded; the outline's result is what the caller gets.
    qm_glyph_data_from_null(&gd);
    int code = zchar_charstring_data(pfont, &gref, &gd);
    if (code < 0)
        return code;
    code = zcharstring_outline(pfont, wmode, &gref, &gd, pmat, ppath, sbw);
    qm_glyph_data_free(&gd, "zchar1_glyph_outline");
    return code;
}

// <key> <dict> .buildfont1 / .buildfont4 <key> <dict>
int buildfont1or4(i_ctx_t *i_ctx_p, os_ptr op, const build_proc_refs *pbuild, int font_type,
                  int options)
{
    charstring_font_refs_t refs;
    int code = charstring_font_get_refs(op, &refs);
    if (code < 0)
        return code;
    // A working copy on the stack, which charstring_font_init later copies into the font. Fields
    // not set here start as zero. The lenIV of 4 is the usual Type 1 count of leading random bytes
    // and is in place before charstring_font_params runs.
    qm_type1_data data1;
    std::memset(static_cast<void *>(&data1), 0, sizeof(data1));
    data1.interpret = qm_type1_interpret;
    data1.lenIV = 4;
    data1.subroutineNumberBias = 0;
    return build_charstring_font(i_ctx_p, op, pbuild, font_type, &refs, &data1, options);
}

// Uses build procedures with fixed names and insists on a .notdef glyph, whereas zbuildfont4 gets
// its procedures through the font dictionary and makes no such demand.
int zbuildfont1(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    build_proc_refs build;
    int code = build_proc_name_refs(imemory, &build, "%Type1BuildChar", "%Type1BuildGlyph");
    if (code < 0)
        return code;
    return buildfont1or4(i_ctx_p, op, &build, ft_encrypted, bf_notdef_required);
}

int zbuildfont4(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    build_proc_refs build;
    int code = build_qm_font_procs(op, &build);
    if (code < 0)
        return code;
    return buildfont1or4(i_ctx_p, op, &build, ft_disk_based, 0);
}

}  // namespace

int zchar_charstring_data(qm_font_type1 *pfont, const ref *pgref, qm_glyph_data_t *pgd)
{
    return charstring_dict_data(pfont, &pfont_data(pfont)->CharStrings, pgref, pgd);
}

int zcharstring_outline(qm_font_type1 *pfont, int wmode, const ref *pgref,
                        const qm_glyph_data_t *pgd, const qm_matrix *pmat, qx_path *ppath,
                        double sbw[4])
{
    // A negative lenIV stands for unencrypted charstrings, which have no leading bytes to skip. At
    // least one byte must follow those bytes: with lenIV 4, a charstring of 4 bytes is refused and
    // one of 5 goes on, and an empty one is refused in either case.
    const int lenIV = pfont->data.lenIV < 0 ? 0 : pfont->data.lenIV;
    if (pgd->bits.size <= uint(lenIV))
        qm_return_error(qm_error_invalidfont);
    int code = 0;
    sbw[0] = sbw[1] = sbw[2] = sbw[3] = 0;
    // Vertical writing tries Metrics2 first. It gives the width in wv[0] and wv[1] and the origin
    // offset in wv[2] and wv[3], while sbw has the offset first, hence the swap. A result of 0
    // falls through to the ordinary metrics below; a positive one skips them.
    if (wmode == 1) {
        double wv[4];
        if ((code = zchar_get_metrics2(pfont, pgref, wv)) < 0)
            return code;
        if (code > 0) {
            sbw[0] = wv[2];
            sbw[1] = wv[3];
            sbw[2] = wv[0];
            sbw[3] = wv[1];
        }
    }
    if (code == 0 && (code = zchar_get_metrics(pfont, pgref, sbw)) < 0)
        return code;
    // Saved because code is reused below: 0 leaves the charstring's own metrics in force, a
    // positive value replaces the width, and 2 replaces the side bearing as well.
    const int metrics = code;
    qm_type1_state *pcis = reinterpret_cast<qm_type1_state *>(
        qm_alloc_bytes(pfont->memory, sizeof(qm_type1_state), "zcharstring_outline"));
    if (pcis == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(pcis), 0, sizeof(*pcis));
    // A scratch imager state with just memory, flatness and a matrix, so no current graphics state
    // is needed. Without pmat the matrix is the identity and the outline stays in the charstring's
    // own units.
    qm_imager_state is;
    std::memset(static_cast<void *>(&is), 0, sizeof(is));
    is.memory = pfont->memory;
    is.flatness = 1;
    if (pmat != nullptr)
        static_cast<qm_matrix &>(is.ctm) = *pmat;
    else
        is.ctm.xx = is.ctm.yy = 1;
    qm_type1_interp_init(pcis, &is, ppath, nullptr, nullptr, true, 0, pfont);
    // No PostScript runs here: an OtherSubr that needs it cannot be served,
    // and push and pop see no interpreter context.
    qm_type1_set_callback_data(pcis, nullptr);
    // The overrides go in after qm_type1_interp_init has set up the state and before the first
    // interpret call, so that they are in place when the charstring states its own width and side
    // bearing.
    if (metrics > 0) {
        const qm_point w = {sbw[2], sbw[3]};
        qm_type1_set_width(pcis, &w);
        if (metrics == 2) {
            const qm_point sb = {sbw[0], sbw[1]};
            qm_type1_set_lsb(pcis, &sb);
        }
    }
    int index = 0;
    // The first call starts the charstring. A result of 1 is a pause at which the metrics are
    // known: they are copied to sbw, and a call with null data resumes where the interpreter
    // stopped. A result of 2 asks for an OtherSubr that needs PostScript and becomes rangecheck; 0
    // or an error is returned unchanged.
    code = pfont->data.interpret(pcis, pgd, &index);
    while (code == 1) {
        type1_cis_get_metrics(pcis, sbw);
        code = pfont->data.interpret(pcis, nullptr, &index);
    }
    if (code == 2)
        code = qm_error_here(qm_error_rangecheck);
    // Errors from the interpreter stay in code instead of returning early, so the state is
    // released and freed on each way out after its allocation.
    qm_type1_release(pcis);
    qm_free_object(pfont->memory, pcis, "zcharstring_outline");
    return code;
}

// Interprets the charstring into a throwaway path and reports nothing but invalidfont. A glyph
// that is not found, a lack of memory or the rangecheck for an OtherSubr all give 0, so 0 does not
// prove that an outline can be made.
int zcharstring_check_empty(qm_font_type1 *pfont, const ref *pgref, const qm_glyph_data_t *pgd)
{
    qm_glyph_data_t own;
    qm_glyph_data_from_null(&own);
    if (pgd == nullptr) {
        if (zchar_charstring_data(pfont, pgref, &own) < 0)
            return 0;
        pgd = &own;
    }
    // The path just gathers a bounding box, so the segments are not stored. It is given the origin
    // as its starting point, and the outline runs only if that worked; both frees below follow in
    // either case.
    qx_path path;
    qx_path_init_local(&path, pfont->memory);
    qx_path_init_bbox_accumulator(&path);
    double sbw[4];
    int code = qx_path_add_point(&path, 0, 0);
    if (code >= 0)
        code = zcharstring_outline(pfont, 0, pgref, pgd, nullptr, &path, sbw);
    qx_path_free(&path, "zcharstring_check_empty");
    qm_glyph_data_free(&own, "zcharstring_check_empty");
    return code == qm_error_invalidfont ? code : 0;
}

void charstring_font_init(qm_font_type1 *pfont, const charstring_font_refs_t *pfr,
                          const qm_type1_data *pdata1)
{
    // The references are stored in the font's client data, so this must run after the font and its
    // font_data have been made. They are assigned in the dictionary's memory space, or the font's
    // own if that space cannot be had.
    font_data *pdata = pfont_data(pfont);
    qm_memory_t *vmem = ifont_space_memory(pfont->memory, r_space(&pdata->dict));
    if (vmem == nullptr)
        vmem = pfont->memory;
    // Copies the whole structure, so the caller's may live on the stack. The parent, procs and
    // proc_data have to be set after it, or the copy would overwrite them.
    pfont->data = *pdata1;
    pfont->data.parent = nullptr;
    ref_assign_new_in(vmem, &pdata->u[fd_OtherSubrs], pfr->OtherSubrs);
    ref_assign_new_in(vmem, &pdata->u[fd_Subrs], pfr->Subrs);
    ref_assign_new_in(vmem, &pdata->u[fd_GlobalSubrs], pfr->GlobalSubrs);
    pfont->data.procs = {z1_glyph_data, z1_subr_data, z1_seac_data, z1_push, z1_pop};
    // The font_data moves with collections: it is reached through the
    // font's client data, a root, never through a copy of the pointer.
    pfont->data.proc_data = nullptr;
    pfont->procs.same_font = z1_same_font;
    pfont->procs.glyph_info = z1_glyph_info;
    pfont->procs.enumerate_glyph = z1_enumerate_glyph;
    pfont->procs.glyph_outline = zchar1_glyph_outline;
}

int build_charstring_font(i_ctx_t *i_ctx_p, ref *op, const build_proc_refs *pbuild, int font_type,
                          const charstring_font_refs_t *pfr, qm_type1_data *pdata1, int options)
{
    // The parameters, CharStrings, .notdef and the stroke entries are checked while no font exists
    // yet, so an error in them can simply return.
    int code = charstring_font_params(imemory, op, pfr, pdata1);
    if (code < 0)
        return code;
    // The glyphs: a dictionary, holding .notdef where the font type needs it.
    ref *pcharstrings = nullptr;
    if (dict_find_string(op, "CharStrings", &pcharstrings) <= 0 ||
        !r_has_type(pcharstrings, t_dictionary))
        qm_return_error(qm_error_invalidfont);
    if (options & bf_notdef_required) {
        ref *pnotdef = nullptr;
        if (dict_find_string(pcharstrings, ".notdef", &pnotdef) <= 0)
            qm_return_error(qm_error_invalidfont);
    }
    // Kept by value: entering FID may grow the font dictionary and move the
    // slot pcharstrings points to.
    const ref charstrings = *pcharstrings;
    // Stroked outlines: PaintType 2 with its StrokeWidth.
    int paint_type = 0;
    float stroke_width = 0;
    if ((code = dict_int_param(op, "PaintType", 0, 0x7fffffff, 0, &paint_type)) < 0 ||
        (code = dict_float_param(op, "StrokeWidth", 0, &stroke_width)) < 0)
        return code;
    qm_font_base *pfont = nullptr;
    code = build_qm_simple_font(i_ctx_p, op, &pfont, font_type, &st_qm_font_type1, pbuild, options);
    if (code < 0)
        return code;
    if (code == 1)  // the dictionary's font exists already
        return define_qm_font(i_ctx_p, pfont);
    font_data *pdata = pfont_data(pfont);
    qm_memory_t *vmem = ifont_space_memory(imemory, r_space(op));
    // Done before charstring_font_init and define_qm_font, since the glyph procedures installed
    // there look up their charstrings in this field.
    ref_assign_new_in(vmem ? vmem : imemory, &pdata->CharStrings, &charstrings);
    pfont->PaintType = paint_type;
    // StrokeWidth counts only for stroked fonts: a dictionary with PaintType 0 and StrokeWidth 50
    // gives a font with a width of 0.
    pfont->StrokeWidth = paint_type == 2 ? stroke_width : 0;
    charstring_font_init(static_cast<qm_font_type1 *>(pfont), pfr, pdata1);
    return define_qm_font(i_ctx_p, pfont);
}

extern const op_def zfont1_op_defs[] = {
    {"2.buildfont1", zbuildfont1},
    {"2.buildfont4", zbuildfont4},
    {nullptr, nullptr},
};
