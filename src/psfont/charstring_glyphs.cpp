// Glyph execution of charstring fonts (FontType 1, 2 and 4): .type1execchar
// and .type2execchar run a glyph's charstring, set the cache device from the
// side bearing, width and box, and fill or stroke the outline. A Type 1 glyph
// that calls a PostScript OtherSubr stops; the procedure runs from the
// execution stack and a continuation resumes the same glyph.
//
// The operands of the operators and of every continuation, from the bottom:
// the font dictionary, the code or name the show asked for, the glyph name
// and the charstring; a side bearing (two numbers) may lie on top of them.
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "font/char_cache.h"
#include "font/show.h"
#include "font/type1_interp.h"
#include "gfx/gstate.h"
#include "gfx/gstate_paint.h"
#include "gfx/path.h"
#include "gfx/path_rewrite.h"
#include "gfx/path_stroke.h"
#include "psfont/font_building.h"
#include "psfont/font_operators.h"
#include "psfont/glyph_metrics.h"
#include "psfont/text_operators.h"
#include "psfont/type1_fonts.h"
#include "psi/iestack.h"
#include "psi/ifont.h"
#include "psi/igc.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/ioper.h"
#include "psi/iutil.h"

namespace {

// The execution record of one glyph, a structure in local VM. It is
// allocated immovable, because the hinter inside the interpreter state points
// into itself; while an OtherSubr runs, a structure ref on the execution
// stack holds it, and a collection then traces the refs and pointers below
// (the saved operands, the charstrings the interpreter's frames read, the
// font and the context) and relocates what moved.
struct qm_type1exec_state {
    qm_type1_state cis;
    i_ctx_t *i_ctx_p;
    double sbw[4];  // side bearing x, y, width x, y
    int present;    // 0 none, 1 width, 2 side bearing and width
    double char_bbox[4];
    bool use_FontBBox_as_Metrics2;
    ref save_args[6];
    int num_args;
    bool on_estack;  // the execution stack owns the record
};

// The pointers of the record the collector follows, after the six saved
// operands: the charstring of each call frame, the font and the context. The
// other pointers of the interpreter state lead into the record itself (the
// hinter's arrays) or into the heap (the graphics state, its path, grown
// hinter arrays), which never moves.
constexpr int record_num_refs = 6;
constexpr int record_num_frames = T1_MAX_CALLS;

void record_clear_marks(const qm_memory_t *, void *obj, uint, qm_memory_type_ptr_t)
{
    auto *pcxs = static_cast<qm_type1exec_state *>(obj);
    for (ref &r : pcxs->save_args)
        r_clear_attrs(&r, l_mark);
}

qm_ptr_type_t record_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                               enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const auto *pcxs = static_cast<const qm_type1exec_state *>(obj);
    if (index < 0)
        return nullptr;
    if (index < record_num_refs) {
        pep->ptr = &pcxs->save_args[index];
        return &ptr_ref_procs;
    }
    index -= record_num_refs;
    if (index < record_num_frames) {
        const qm_glyph_data_t &gd = pcxs->cis.ipstack[index].cs_data;
        if (index >= pcxs->cis.ips_count || gd.bits.data == nullptr) {
            pep->ptr = nullptr;
            return &ptr_struct_procs;
        }
        if (gd.bits.bytes != nullptr) {
            pep->ptr = gd.bits.bytes;
            return &ptr_struct_procs;
        }
        pep->ptr = gd.bits.data;
        pep->size = gd.bits.size;
        return &ptr_const_string_procs;
    }
    index -= record_num_frames;
    switch (index) {
    case 0:
        pep->ptr = pcxs->cis.pfont;
        return &ptr_struct_procs;
    case 1:
        pep->ptr = pcxs->i_ctx_p;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}

void record_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *pcxs = static_cast<qm_type1exec_state *>(obj);
    igc_reloc_refs(reinterpret_cast<ref_packed *>(pcxs->save_args),
                   reinterpret_cast<ref_packed *>(pcxs->save_args + record_num_refs), gcst);
    for (ref &r : pcxs->save_args)
        r_clear_attrs(&r, l_mark);
    qm_type1_state *pcis = &pcxs->cis;
    for (int i = 0; i < pcis->ips_count && i < record_num_frames; ++i) {
        qm_glyph_data_t &gd = pcis->ipstack[i].cs_data;
        if (gd.bits.data == nullptr)
            continue;
        if (gd.bits.bytes != nullptr) {
            const byte *old = gd.bits.bytes;
            const byte *moved = static_cast<const byte *>(igc_reloc_struct_ptr_of(old, gcst));
            gd.bits.data = moved + (gd.bits.data - old);
            gd.bits.bytes = moved;
        } else if (gd.bits.size != 0) {
            qm_const_string str = {gd.bits.data, gd.bits.size};
            gcst->procs->reloc_const_string(&str, gcst);
            gd.bits.data = str.data;
        }
    }
    pcis->pfont = static_cast<qm_font_type1 *>(igc_reloc_struct_ptr_of(pcis->pfont, gcst));
    const bool callback_is_ctx = pcis->callback_data == pcxs->i_ctx_p;
    pcxs->i_ctx_p = static_cast<i_ctx_t *>(igc_reloc_struct_ptr_of(pcxs->i_ctx_p, gcst));
    if (callback_is_ctx)
        pcis->callback_data = pcxs->i_ctx_p;
}

const qm_memory_struct_type_t st_qm_type1exec_state = {
    sizeof(qm_type1exec_state), "qm_type1exec_state", nullptr, record_clear_marks,
    record_enum_ptrs,           record_reloc_ptrs,    nullptr, nullptr};

inline constexpr int font_mask(int font_type)
{
    return font_type >= 0 && font_type < 31 ? 1 << font_type : 0;
}
constexpr int type1_mask = font_mask(ft_encrypted) | font_mask(ft_disk_based);
constexpr int type2_mask = font_mask(ft_encrypted2);
constexpr int charstring_mask = type1_mask | type2_mask;

bool font_uses_charstrings(const qm_font *font)
{
    return (charstring_mask & font_mask(font->FontType)) != 0;
}

qm_memory_t *record_memory(i_ctx_t *i_ctx_p) { return iimemory_local; }

qm_type1exec_state *record_alloc(i_ctx_t *i_ctx_p, client_name_t cname)
{
    auto *pcxs = static_cast<qm_type1exec_state *>(
        qm_alloc_struct_immovable(record_memory(i_ctx_p), &st_qm_type1exec_state, cname));
    if (pcxs != nullptr) {
        std::memset(static_cast<void *>(pcxs), 0, sizeof(*pcxs));
        for (ref &r : pcxs->save_args)
            make_null(&r);
        pcxs->i_ctx_p = i_ctx_p;
    }
    return pcxs;
}

void record_release_state(qm_type1exec_state *pcxs)
{
    qm_type1_release(&pcxs->cis);
    t1_hinter__release(&pcxs->cis.h);
}

void record_free(i_ctx_t *i_ctx_p, qm_type1exec_state *pcxs, client_name_t cname)
{
    record_release_state(pcxs);
    qm_free_object(record_memory(i_ctx_p), pcxs, cname);
}

int ilog2_bits(int bits) { return bits >= 4 ? 2 : bits >= 2 ? 1 : 0; }

// Starts the interpreter state on the graphics state's current path: the
// show's oversampling, the device's alpha bits as sub-pixels for pure
// colours, no grid fitting for the charpath kinds.
int type1_exec_init(qm_type1_state *pcis, const qm_text_enum_t *penum, qm_state *pgs,
                    qm_font_type1 *pfont)
{
    const qm_log2_scale_point log2_scale = penum->log2_scale;
    qm_log2_scale_point log2_subpixels = log2_scale;
    qx_device *dev = penum->dev;
    if (dev != nullptr && penum->is_pure_color) {
        const int bits = dev_proc(dev, get_alpha_bits)(dev, QX_GO_TEXT);
        if (bits > 1)
            log2_subpixels.x = log2_subpixels.y = ilog2_bits(bits);
    }
    const bool charpath_flag = (penum->text.operation & 0xf800) != 0 ||
                               penum->device_disabled_grid_fitting;
    return qm_type1_interp_init(pcis, pgs, qx_current_path(pgs), &log2_scale, &log2_subpixels,
                                charpath_flag, pfont->PaintType, pfont);
}

// Takes the top num_args operands off the stack, runs the interpreter (from
// the charstring operand when from_start, else resuming) and puts them back
// unless an OtherSubr is to run: 2 with its procedure in *pother, or the
// interpreter's result.
int type1_continue_dispatch(i_ctx_t *i_ctx_p, qm_type1exec_state *pcxs, bool from_start,
                            ref *pother, int num_args)
{
    os_ptr op = osp;
    check_op(num_args);
    for (int i = 0; i < num_args; ++i)
        pcxs->save_args[i] = op[i - num_args + 1];
    pcxs->num_args = num_args;
    pop(num_args);
    qm_glyph_data_t cs_data;
    const qm_glyph_data_t *pgd = nullptr;
    if (from_start) {
        const ref *pcs = &pcxs->save_args[3];
        qm_glyph_data_from_string(&cs_data, pcs->value.const_bytes, r_size(pcs), nullptr);
        pgd = &cs_data;
    }
    qm_type1_set_callback_data(&pcxs->cis, i_ctx_p);
    if (!from_start) {
        // The font object as the font dictionary gives it now.
        qm_font *font;
        if (font_param(i_ctx_p, &pcxs->save_args[0], &font) >= 0 && font_uses_charstrings(font))
            pcxs->cis.pfont = static_cast<qm_font_type1 *>(font);
    }
    qm_font_type1 *pfont = pcxs->cis.pfont;
    int index = 0;
    int code = pfont->data.interpret(&pcxs->cis, pgd, &index);
    if (code == 2) {
        // The OtherSubr procedure is an element of the current font's array,
        // reached through the font's client data (a root the collector
        // relocates).
        const font_data *pfdata = pfont_data(pfont);
        code = array_get(imemory, &pfdata->u[fd_OtherSubrs], long(index), pother);
        if (code >= 0)
            return 2;
    }
    op = osp;
    if (ostop - op < num_args) {
        o_stack.requested = num_args;
        return code < 0 ? code : qm_error_here(qm_error_stackoverflow);
    }
    for (int i = 0; i < num_args; ++i)
        op[i + 1] = pcxs->save_args[i];
    osp = op + num_args;
    return code;
}

// Pushes the continuation, the saved operands (as literals, so that they come
// back in their order after the procedure) and the OtherSubr procedure.
int type1_push_OtherSubr(i_ctx_t *i_ctx_p, qm_type1exec_state *pcxs, op_proc_t cont,
                         const ref *pother)
{
    check_estack(2 + pcxs->num_args);
    push_op_estack(cont);
    for (int i = pcxs->num_args - 1; i >= 0; --i) {
        ++esp;
        *esp = pcxs->save_args[i];
        r_clear_attrs(esp, a_executable);
    }
    ++esp;
    *esp = *pother;
    return o_push_estack;
}

int op_type1_cleanup(i_ctx_t *i_ctx_p)
{
    // The mark has been popped; the record's slot lies just above it.
    auto *pcxs = static_cast<qm_type1exec_state *>(esp[2].value.pstruct);
    if (pcxs != nullptr) {
        esp[2].value.pstruct = nullptr;
        record_free(i_ctx_p, pcxs, "op_type1_cleanup");
    }
    return 0;
}

// Hands the record to the execution stack: a mark whose cleanup frees it and
// a structure ref holding it, then the callout.
int type1_call_OtherSubr(i_ctx_t *i_ctx_p, qm_type1exec_state *pcxs, op_proc_t cont,
                         const ref *pother)
{
    check_estack(4 + pcxs->num_args);
    push_mark_estack(es_other, op_type1_cleanup);
    ++esp;
    make_struct(esp, avm_local | imemory_new_mask(iimemory_local), pcxs);
    pcxs->on_estack = true;
    return type1_push_OtherSubr(i_ctx_p, pcxs, cont, pother);
}

qm_type1exec_state *estack_record(i_ctx_t *i_ctx_p)
{
    return static_cast<qm_type1exec_state *>(esp->value.pstruct);
}

// Frees the record on the execution stack and makes its slot and mark empty
// procedures that pop without effect.
void op_type1_free(i_ctx_t *i_ctx_p)
{
    qm_type1exec_state *pcxs = estack_record(i_ctx_p);
    if (pcxs != nullptr)
        record_free(i_ctx_p, pcxs, "op_type1_free");
    make_array(esp, a_executable | a_readonly, 0, nullptr);
    make_array(esp - 1, a_executable | a_readonly, 0, nullptr);
}

// Takes the record off the execution stack (mark and slot popped) for the
// caller to use and free.
qm_type1exec_state *op_type1_take(i_ctx_t *i_ctx_p)
{
    qm_type1exec_state *pcxs = estack_record(i_ctx_p);
    esp -= 2;
    pcxs->on_estack = false;
    return pcxs;
}

// Resumes the record on the execution stack until it is not 1: 2 pushes the
// next callout, 0 is returned for the caller to finish; errors free it.
int type1_callout_dispatch(i_ctx_t *i_ctx_p, op_proc_t cont, int num_args)
{
    qm_type1exec_state *pcxs = estack_record(i_ctx_p);
    ref other;
    int code;
    do {
        code = type1_continue_dispatch(i_ctx_p, pcxs, false, &other, num_args);
    } while (code == 1);
    if (code == 0)
        return 0;
    if (code == 2)
        return type1_push_OtherSubr(i_ctx_p, pcxs, cont, &other);
    op_type1_free(i_ctx_p);
    return code < 0 ? code : qm_error_here(qm_error_invalidfont);
}

int bbox_getsbw_continue(i_ctx_t *i_ctx_p);
int bbox_finish_fill(i_ctx_t *i_ctx_p);
int bbox_finish_stroke(i_ctx_t *i_ctx_p);
int bbox_continue(i_ctx_t *i_ctx_p);
int bbox_fill(i_ctx_t *i_ctx_p);
int bbox_stroke(i_ctx_t *i_ctx_p);
int nobbox_continue(i_ctx_t *i_ctx_p);
int nobbox_fill(i_ctx_t *i_ctx_p);
int nobbox_stroke(i_ctx_t *i_ctx_p);

bool stroked(const qm_font *font, const qm_text_enum_t *penum)
{
    return font->PaintType != 0 ||
           (penum->orig_font != nullptr && penum->orig_font->PaintType != 0);
}

// Side bearing and width from the show's FontBBox-as-Metrics2 vector in
// writing mode 1, else from Metrics.
int exec_metrics(i_ctx_t *i_ctx_p, qm_text_enum_t *penum, qm_font *font, const ref *pgref,
                 qm_type1exec_state *pcxs)
{
    const qm_point v = penum->FontBBox_as_Metrics2;
    const qm_font *root = qm_rootfont(igs);
    if ((v.x != 0 || v.y != 0) && root != nullptr && root->WMode == 1) {
        pcxs->sbw[0] = v.x / 2;
        pcxs->sbw[1] = v.y;
        pcxs->sbw[2] = 0;
        pcxs->sbw[3] = -v.x;
        pcxs->present = 0;
        pcxs->use_FontBBox_as_Metrics2 = true;
        return 0;
    }
    pcxs->use_FontBBox_as_Metrics2 = false;
    const int code = zchar_get_metrics(font, pgref, pcxs->sbw);
    if (code < 0)
        return code;
    pcxs->present = code;
    return 0;
}

// The FontBBox path: side bearing and width (running the charstring to its
// hsbw or sbw when nothing else gives them), then the cache device with the
// glyph box; the finishing operator runs the charstring into it.
int type1exec_bbox(i_ctx_t *i_ctx_p, qm_text_enum_t *penum, qm_type1exec_state *pcxs, qm_font *font,
                   op_proc_t *exec_cont)
{
    os_ptr op = osp;
    const op_proc_t cont = stroked(font, penum) ? bbox_finish_stroke : bbox_finish_fill;
    ref *pcdevproc = nullptr;
    const bool wmode1_cdevproc = penum->orig_font != nullptr && penum->orig_font->WMode == 1 &&
                                 zchar_get_CDevProc(font, &pcdevproc);
    if ((pcxs->present == 0 && !pcxs->use_FontBBox_as_Metrics2) || wmode1_cdevproc) {
        ref other;
        const int code = type1_continue_dispatch(i_ctx_p, pcxs, true, &other, 4);
        if (code == 2)
            return type1_call_OtherSubr(i_ctx_p, pcxs, bbox_getsbw_continue, &other);
        if (code < 0)
            return code;
        if (code != 1)
            return qm_error_here(qm_error_invalidfont);
        type1_cis_get_metrics(&pcxs->cis, pcxs->sbw);
        return zchar_set_cache(i_ctx_p, font, osp - 1, nullptr, pcxs->sbw + 2, pcxs->char_bbox,
                               cont, exec_cont, nullptr);
    }
    const bool with_sb = pcxs->present == 2 && !pcxs->use_FontBBox_as_Metrics2;
    return zchar_set_cache(i_ctx_p, font, op - 1, with_sb ? pcxs->sbw : nullptr, pcxs->sbw + 2,
                           pcxs->char_bbox, cont, exec_cont,
                           pcxs->use_FontBBox_as_Metrics2 ? pcxs->sbw : nullptr);
}

// Calls a continuation that a path returned; its result is the operator's.
int call_exec_cont(i_ctx_t *i_ctx_p, int code, op_proc_t exec_cont)
{
    if (code >= 0 && exec_cont != nullptr) {
        const int ccode = exec_cont(i_ctx_p);
        return ccode != 0 ? ccode : code;
    }
    return code;
}

// Fills or strokes the path and pops the four operands. A stroke uses the
// fill adjustment (0, 0).
int nobbox_draw(i_ctx_t *i_ctx_p, bool stroke)
{
    os_ptr op = osp;
    check_op(4);
    int code;
    if (stroke) {
        qm_point adjust;
        qm_currentfilladjust(igs, &adjust);
        qm_setfilladjust(igs, 0, 0);
        code = qm_stroke(igs);
        qm_setfilladjust(igs, adjust.x, adjust.y);
    } else {
        code = qm_fill(igs);
    }
    if (code < 0)
        return code;
    pop(4);
    return 0;
}

// The font and show of a continuation's operands: undefined without a show
// or for a font that does not use charstrings.
int exec_font(i_ctx_t *i_ctx_p, const ref *pfdict, qm_font **ppfont, qm_text_enum_t **ppenum)
{
    int code = font_param(i_ctx_p, pfdict, ppfont);
    if (code < 0)
        return code;
    *ppenum = op_show_find(i_ctx_p);
    if (*ppenum == nullptr || !font_uses_charstrings(*ppfont))
        qm_return_error(qm_error_undefined);
    return 0;
}

// The drawing operator behind bbox_fill and bbox_stroke: a glyph whose
// outline lies outside FontBBox while it is being put in the cache grows
// FontBBox and is rendered again with the larger cache device. Any other
// glyph (charpath, a declined or clipped cache device) is drawn as it is:
// only the cache device has a graphics state of its own to give up.
int bbox_draw(i_ctx_t *i_ctx_p, bool stroke)
{
    if (qm_incachedevice(igs) != CACHEDEV_ACTIVE)
        return nobbox_draw(i_ctx_p, stroke);
    os_ptr op = osp;
    check_op(4);
    qm_font *font;
    qm_text_enum_t *penum;
    int code = exec_font(i_ctx_p, op - 3, &font, &penum);
    if (code < 0)
        return code;
    qm_rect box;
    code = qm_upathbbox(igs, &box, false);
    if (code == qm_error_undefinedresult) {
        // The path cannot be brought back to user space: nothing is drawn.
        pop(4);
        qm_newpath(igs);
        return 0;
    }
    if (code < 0)
        return code;
    if (stroke) {
        const float grow = float(qm_currentlinewidth(igs)) * 1.41422f;
        box.p.x -= grow, box.p.y -= grow, box.q.x += grow, box.q.y += grow;
    }
    auto *pbfont = static_cast<qm_font_base *>(font);
    double *fbb = pbfont->FontBBox;
    if (box.p.x >= fbb[0] && box.p.y >= fbb[1] && box.q.x <= fbb[2] && box.q.y <= fbb[3])
        return nobbox_draw(i_ctx_p, stroke);
    // Grow FontBBox, drop the cache device and build the glyph anew.
    fbb[0] = std::min(fbb[0], box.p.x);
    fbb[1] = std::min(fbb[1], box.p.y);
    fbb[2] = std::max(fbb[2], box.q.x);
    fbb[3] = std::max(fbb[3], box.q.y);
    if ((code = qm_text_retry(penum)) < 0)
        return code;
    qm_type1exec_state *pcxs = record_alloc(i_ctx_p, "bbox_draw");
    if (pcxs == nullptr)
        qm_return_error(qm_error_VMerror);
    op_proc_t exec_cont = nullptr;
    if ((code = exec_metrics(i_ctx_p, penum, font, op - 1, pcxs)) >= 0 &&
        (code = qm_newpath(igs)) >= 0 && (code = qm_moveto(igs, 0, 0)) >= 0 &&
        (code = type1_exec_init(&pcxs->cis, penum, igs, static_cast<qm_font_type1 *>(font))) >= 0) {
        std::memcpy(pcxs->char_bbox, fbb, sizeof(pcxs->char_bbox));
        code = type1exec_bbox(i_ctx_p, penum, pcxs, font, &exec_cont);
    }
    if (!pcxs->on_estack)
        record_free(i_ctx_p, pcxs, "bbox_draw");
    return call_exec_cont(i_ctx_p, code, exec_cont);
}

int bbox_fill(i_ctx_t *i_ctx_p) { return bbox_draw(i_ctx_p, false); }
int bbox_stroke(i_ctx_t *i_ctx_p) { return bbox_draw(i_ctx_p, true); }

// After the cache device is set: runs the charstring from its start into the
// path (through callouts), then draws.
int bbox_finish(i_ctx_t *i_ctx_p, op_proc_t draw)
{
    os_ptr op = osp;
    int num_args = 4;
    double sb[2];
    const double *psb = nullptr;
    if (!r_has_type(op, t_string)) {
        // The side bearing that zchar_set_cache pushed.
        check_op(2);
        int code = num_params(op, 2, sb);
        if (code < 0)
            return code;
        check_op(6);
        if (!r_has_type(op - 2, t_string))
            return check_type_failed(op - 2);
        psb = sb;
        num_args = 6;
    }
    check_op(num_args);
    const ref *pcs = op - num_args + 4;
    qm_font *font;
    qm_text_enum_t *penum;
    int code = exec_font(i_ctx_p, op - num_args + 1, &font, &penum);
    if (code < 0)
        return code;
    auto *pfont1 = static_cast<qm_font_type1 *>(font);
    if (pfont1->data.lenIV > 0 && uint(pfont1->data.lenIV) >= r_size(pcs))
        qm_return_error(qm_error_invalidfont);
    check_estack(5);
    qm_type1exec_state *pcxs = record_alloc(i_ctx_p, "bbox_finish");
    if (pcxs == nullptr)
        qm_return_error(qm_error_VMerror);
    if ((code = type1_exec_init(&pcxs->cis, penum, igs, pfont1)) < 0) {
        record_free(i_ctx_p, pcxs, "bbox_finish");
        return code;
    }
    if (psb != nullptr) {
        const qm_point lsb = {psb[0], psb[1]};
        qm_type1_set_lsb(&pcxs->cis, &lsb);
    }
    ref other;
    code = type1_continue_dispatch(i_ctx_p, pcxs, true, &other, num_args);
    while (code == 1)
        code = type1_continue_dispatch(i_ctx_p, pcxs, false, &other, num_args);
    if (code == 2) {
        push_op_estack(draw);
        code = type1_call_OtherSubr(i_ctx_p, pcxs, bbox_continue, &other);
        if (code < 0) {
            --esp;
            record_free(i_ctx_p, pcxs, "bbox_finish");
        }
        return code;
    }
    record_free(i_ctx_p, pcxs, "bbox_finish");
    if (code < 0)
        return code;
    if (num_args == 6)
        pop(2);
    return draw(i_ctx_p);
}

int bbox_finish_fill(i_ctx_t *i_ctx_p) { return bbox_finish(i_ctx_p, bbox_fill); }
int bbox_finish_stroke(i_ctx_t *i_ctx_p) { return bbox_finish(i_ctx_p, bbox_stroke); }

// Resumes the charstring after an OtherSubr while it runs into the path; at
// its end the drawing operator below the callout frame runs.
int bbox_continue(i_ctx_t *i_ctx_p)
{
    const int num_args = r_has_type(osp, t_string) ? 4 : 6;
    int code = type1_callout_dispatch(i_ctx_p, bbox_continue, num_args);
    if (code != 0)
        return code;
    if (num_args == 6)
        pop(2);
    record_free(i_ctx_p, op_type1_take(i_ctx_p), "bbox_continue");
    return o_pop_estack;
}

// Resumes the search for side bearing and width after an OtherSubr.
int bbox_getsbw_continue(i_ctx_t *i_ctx_p)
{
    qm_type1exec_state *pcxs = estack_record(i_ctx_p);
    ref other;
    int code = type1_continue_dispatch(i_ctx_p, pcxs, false, &other, 4);
    if (code == 2)
        return type1_push_OtherSubr(i_ctx_p, pcxs, bbox_getsbw_continue, &other);
    if (code != 1) {
        op_type1_free(i_ctx_p);
        return code < 0 ? code : qm_error_here(qm_error_invalidfont);
    }
    double sbw[4], bbox[4];
    type1_cis_get_metrics(&pcxs->cis, sbw);
    std::memcpy(bbox, pcxs->char_bbox, sizeof(bbox));
    record_free(i_ctx_p, op_type1_take(i_ctx_p), "bbox_getsbw_continue");
    os_ptr op = osp;
    qm_font *font;
    qm_text_enum_t *penum;
    if ((code = exec_font(i_ctx_p, op - 3, &font, &penum)) < 0)
        return code;
    op_proc_t exec_cont = nullptr;
    code = zchar_set_cache(i_ctx_p, font, op - 1, sbw, sbw + 2, bbox,
                           stroked(font, penum) ? bbox_finish_stroke : bbox_finish_fill, &exec_cont,
                           nullptr);
    code = call_exec_cont(i_ctx_p, code, exec_cont);
    return code == 0 ? o_pop_estack : code;
}

// The end of a glyph without a usable FontBBox: the path's box becomes the
// cache box, the current point the width when nothing else gave one. With
// anti-aliased text the glyph is run again through the FontBBox path.
int nobbox_finish(i_ctx_t *i_ctx_p, qm_type1exec_state *pcxs, op_proc_t *exec_cont)
{
    qm_rect box;
    int code = qm_upathbbox(igs, &box, false);
    if (code < 0)
        return code;
    pcxs->char_bbox[0] = box.p.x, pcxs->char_bbox[1] = box.p.y;
    pcxs->char_bbox[2] = box.q.x, pcxs->char_bbox[3] = box.q.y;
    os_ptr op = osp;
    qm_font *font;
    qm_text_enum_t *penum;
    if ((code = exec_font(i_ctx_p, op - 3, &font, &penum)) < 0)
        return code;
    if (pcxs->present == 0) {
        qm_point pt;
        if ((code = qm_currentpoint(igs, &pt)) < 0)
            return code;
        pcxs->sbw[2] = pt.x;
        pcxs->sbw[3] = pt.y;
        pcxs->present = 2;
    }
    qx_device *dev = penum->dev;
    const int alpha_bits = dev != nullptr ? dev_proc(dev, get_alpha_bits)(dev, QX_GO_TEXT) : 1;
    if (alpha_bits < 2)
        return zchar_set_cache(i_ctx_p, font, op - 1, nullptr, pcxs->sbw + 2, pcxs->char_bbox,
                               stroked(font, penum) ? nobbox_stroke : nobbox_fill, exec_cont,
                               pcxs->use_FontBBox_as_Metrics2 ? pcxs->sbw : nullptr);
    if ((code = qm_newpath(igs)) < 0 || (code = qm_moveto(igs, 0, 0)) < 0)
        return code;
    record_release_state(pcxs);
    if ((code = type1_exec_init(&pcxs->cis, penum, igs, static_cast<qm_font_type1 *>(font))) < 0)
        return code;
    return type1exec_bbox(i_ctx_p, penum, pcxs, font, exec_cont);
}

int nobbox_continue(i_ctx_t *i_ctx_p)
{
    int code = type1_callout_dispatch(i_ctx_p, nobbox_continue, 4);
    if (code != 0)
        return code;
    qm_type1exec_state *pcxs = op_type1_take(i_ctx_p);
    op_proc_t exec_cont = nullptr;
    code = nobbox_finish(i_ctx_p, pcxs, &exec_cont);
    if (!pcxs->on_estack)
        record_free(i_ctx_p, pcxs, "nobbox_continue");
    code = call_exec_cont(i_ctx_p, code, exec_cont);
    return code == 0 ? o_pop_estack : code;
}

int nobbox_fill(i_ctx_t *i_ctx_p) { return nobbox_draw(i_ctx_p, false); }
int nobbox_stroke(i_ctx_t *i_ctx_p) { return nobbox_draw(i_ctx_p, true); }

// Frees the cached character the show was building when a glyph fails.
void free_partial_char(i_ctx_t *i_ctx_p, qm_text_enum_t *penum, qm_font *font)
{
    if (!qm_incachedevice(igs) || !qm_is_show_enum(penum))
        return;
    auto *pshow = static_cast<qm_show_enum *>(penum);
    if (pshow->cc != nullptr && font->dir != nullptr) {
        qx_free_cached_char(font->dir, pshow->cc);
        pshow->cc = nullptr;
    }
}

// <font> <code|name> <name> <charstring> .type1execchar / .type2execchar -
int charstring_execchar(i_ctx_t *i_ctx_p, int font_type_mask)
{
    os_ptr op = osp;
    check_op(4);
    qm_text_enum_t *penum = op_show_find(i_ctx_p);
    if (penum == nullptr)
        qm_return_error(qm_error_undefined);
    qm_font *font;
    int code = font_param(i_ctx_p, op - 3, &font);
    if (code < 0)
        return code;
    if ((font_type_mask & font_mask(font->FontType)) == 0)
        qm_return_error(qm_error_undefined);
    auto *pfont1 = static_cast<qm_font_type1 *>(font);
    // An empty FontBBox in a member of a CIDFontType 0 font: the CIDFont's.
    const double *bbox = pfont1->FontBBox;
    const qm_font *shown = qm_text_current_font(penum);
    if (bbox[0] >= bbox[2] && bbox[1] >= bbox[3] && shown != nullptr &&
        shown->FontType == ft_CID_encrypted)
        bbox = static_cast<const qm_font_base *>(shown)->FontBBox;
    if (pfont1->PaintType != 0 && (code = qm_setlinewidth(igs, pfont1->StrokeWidth)) < 0)
        return code;
    check_estack(3);
    if (r_is_proc(op))
        return zchar_exec_char_proc(i_ctx_p);
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    const int lenIV = pfont1->data.lenIV < 0 ? 0 : pfont1->data.lenIV;
    if (r_size(op) <= uint(lenIV))
        qm_return_error(qm_error_invalidfont);
    qm_type1exec_state *pcxs = record_alloc(i_ctx_p, ".type1execchar");
    if (pcxs == nullptr)
        qm_return_error(qm_error_VMerror);
    op_proc_t exec_cont = nullptr;
    if ((code = exec_metrics(i_ctx_p, penum, font, op - 1, pcxs)) < 0 ||
        (code = qm_moveto(igs, 0, 0)) < 0 ||
        (code = type1_exec_init(&pcxs->cis, penum, igs, pfont1)) < 0)
        goto out;
    if (bbox[2] > bbox[0] && bbox[3] > bbox[1]) {
        std::memcpy(pcxs->char_bbox, pfont1->FontBBox, sizeof(pcxs->char_bbox));
        code = type1exec_bbox(i_ctx_p, penum, pcxs, font, &exec_cont);
    } else if (igs->ctm.xx * igs->ctm.yy != igs->ctm.xy * igs->ctm.yx) {
        if (pcxs->present > 0) {
            const qm_point w = {pcxs->sbw[2], pcxs->sbw[3]};
            qm_type1_set_width(&pcxs->cis, &w);
            if (pcxs->present == 2) {
                const qm_point sb = {pcxs->sbw[0], pcxs->sbw[1]};
                qm_type1_set_lsb(&pcxs->cis, &sb);
            }
        }
        ref other;
        code = type1_continue_dispatch(i_ctx_p, pcxs, true, &other, 4);
        while (code == 1) {
            double sbw[4];
            type1_cis_get_metrics(&pcxs->cis, sbw);
            if (pcxs->present == 0)
                std::memcpy(pcxs->sbw, sbw, sizeof(sbw));
            else if (pcxs->present == 1)
                pcxs->sbw[2] = sbw[2], pcxs->sbw[3] = sbw[3];
            code = type1_continue_dispatch(i_ctx_p, pcxs, false, &other, 4);
        }
        if (code == 2)
            code = type1_call_OtherSubr(i_ctx_p, pcxs, nobbox_continue, &other);
        else if (code == 0)
            code = nobbox_finish(i_ctx_p, pcxs, &exec_cont);
    } else {
        // A singular CTM: nothing shows; the box stays empty.
        code = type1exec_bbox(i_ctx_p, penum, pcxs, font, &exec_cont);
    }
out:
    if (!pcxs->on_estack)
        record_free(i_ctx_p, pcxs, ".type1execchar");
    code = call_exec_cont(i_ctx_p, code, exec_cont);
    if (code < 0)
        free_partial_char(i_ctx_p, penum, font);
    return code;
}

int ztype1execchar(i_ctx_t *i_ctx_p) { return charstring_execchar(i_ctx_p, type1_mask); }
int ztype2execchar(i_ctx_t *i_ctx_p) { return charstring_execchar(i_ctx_p, type2_mask); }

// <font> <array> .setweightvector -
int zsetweightvector(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_font *font;
    if (font_param(i_ctx_p, op - 1, &font) < 0) {
        // Not a font: nothing to set.
        pop(2);
        return 0;
    }
    if (font->FontType != ft_encrypted && font->FontType != ft_encrypted2)
        qm_return_error(qm_error_invalidfont);
    auto *pfont1 = static_cast<qm_font_type1 *>(font);
    if (!r_is_array(op))
        return check_type_failed(op);
    if (int(r_size(op)) != pfont1->data.WeightVector.count)
        qm_return_error(qm_error_invalidfont);
    float values[16];
    const int code = process_float_array(imemory, op, int(r_size(op)), values);
    if (code < 0)
        return code;
    std::memcpy(pfont1->data.WeightVector.values, values, sizeof(float) * r_size(op));
    pop(2);
    return 0;
}

}  // namespace

extern const op_def zchar1_op_defs[] = {
    {"4.type1execchar", ztype1execchar},
    {"4%bbox_getsbw_continue", bbox_getsbw_continue},
    {"4%bbox_continue", bbox_continue},
    {"4%bbox_finish_fill", bbox_finish_fill},
    {"4%bbox_finish_stroke", bbox_finish_stroke},
    {"4%nobbox_continue", nobbox_continue},
    {"4%nobbox_fill", nobbox_fill},
    {"4%nobbox_stroke", nobbox_stroke},
    {"2.setweightvector", zsetweightvector},
    {nullptr, nullptr},
};

extern const op_def zchar2_op_defs[] = {
    {"4.type2execchar", ztype2execchar},
    {nullptr, nullptr},
};
