// Text operators: the show family, stringwidth and charpath, the metrics
// operators of glyph procedures, and the frame that keeps a text operation
// on the execution stack while PostScript runs for it (glyph procedures,
// kshow procedures).
#include "psfont/text_operators.h"
#include "psfont/type42_fonts.h"

#include <cstring>

#include "font/show.h"
#include "psfont/font_building.h"
#include "psi/core_operators.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

int op_show_cleanup(i_ctx_t *i_ctx_p);
int op_show_continue(i_ctx_t *i_ctx_p);
// Stands in the frame when an operator gives no end procedure, so that the dispatch can call
// mark[1] without a test.
int finish_show(i_ctx_t *) { return 0; }

// The enumerator's heap and the copy of the text it reads (the operand's
// string may move in a collection while a glyph procedure runs).
qm_memory_t *enum_memory(i_ctx_t *i_ctx_p) { return imemory->non_gc_memory; }

// A frame's mark: the position of the innermost one, counted from the top.
ref *find_frame(i_ctx_t *i_ctx_p)
{
    // The search goes from the top down, so a show run by a glyph procedure finds its own frame
    // and not that of the show around it.
    for (ref *ep = esp; ep >= esbot; --ep)
        if (r_is_estack_mark(ep) && estack_mark_index(ep) == es_show &&
            estack_mark_cleanup(ep) == op_show_cleanup)
            return ep;
    return nullptr;
}

qm_text_enum_t *frame_enum(const ref *mark)
{
    return static_cast<qm_text_enum_t *>(mark[8].value.pstruct);
}

// Sets the graphics state back as the operator found it and frees the
// enumerator; mark is the frame's mark (entries may already be popped).
int op_show_restore(i_ctx_t *i_ctx_p, ref *mark, bool for_error)
{
    qm_text_enum_t *penum = frame_enum(mark);
    int saved_level = mark[4].value.intval;
    int code = 0;
    // When the slot above the frame still holds op_show_continue, the recorded text operator takes
    // its place, so the error is reported under that name. The slot may lie above esp by now; the
    // test against estop keeps the access within the stack.
    if (for_error && mark + snumpush <= estop) {
        ref *above = mark + snumpush;
        if (r_has_type(above, t_operator) && above->value.opproc == op_show_continue &&
            penum->enum_client_data != nullptr)
            make_oper(above, 0, reinterpret_cast<op_proc_t>(penum->enum_client_data));
    }
    // The level in the frame was read after the begin call. For a stringwidth operation outside
    // rendering mode 3 one level more is undone: a frame that holds 5 goes back to 4.
    if (SHOW_IS_STRINGWIDTH(penum) && qm_currenttextrenderingmode(igs) != 3)
        --saved_level;
    qm_memory_t *heap = enum_memory(i_ctx_p);
    if (SHOW_IS(penum, TEXT_REPLACE_WIDTHS)) {
        // xyshow hands one array to both x_widths and y_widths. It is freed through y_widths, and
        // the comparison below keeps it from being freed twice.
        if (penum->text.y_widths)
            qm_free_object(heap, const_cast<float *>(penum->text.y_widths), "y_widths");
        if (penum->text.x_widths && penum->text.x_widths != penum->text.y_widths)
            qm_free_object(heap, const_cast<float *>(penum->text.x_widths), "x_widths");
    }
    // Only text read from a string or bytes has a heap copy to free. For a string that
    // op_show_finish_setup turned into one glyph, the copy was freed there and the changed
    // operation bits skip this.
    if ((penum->text.operation & (TEXT_SRC_STRING | TEXT_SRC_BYTES)) && penum->text.data.bytes)
        qm_free_object(heap, const_cast<byte *>(penum->text.data.bytes), "op_show_text");
    qm_set_currentfont(igs, penum->orig_font);
    while (igs->level > saved_level) {
        qm_state *saved = qm_state_saved(igs);
        // With fewer than two saved states below the current one the recorded level cannot be
        // reached; the loop stops with Fatal instead of popping them.
        if (saved == nullptr || qm_state_saved(saved) == nullptr) {
            code = qm_error_Fatal;
            break;
        }
        qm_grestore(igs);
    }
    qm_text_release(penum, "op_show_restore");
    return code;
}

int op_show_cleanup(i_ctx_t *i_ctx_p)
{
    // pop_estack leaves the top just below the mark.
    ref *mark = esp + 1;
    // An error unwinding a glyph procedure (or a procedure of the show's
    // own, as a glyph's PostScript rendering is) leaves what it had pushed:
    // the operand stack goes back to its depth before the procedure's
    // operands, as the text operator left it.
    if (r_has_type(&mark[6], t_integer) && mark[6].value.intval >= 0) {
        const unsigned depth = unsigned(mark[6].value.intval);
        const unsigned count = ref_stack_count(&o_stack);
        // Only what lies above the recorded depth goes. With depth 3 and seven operands, four are
        // popped; operands that the procedure consumed from below the depth are not brought back.
        if (count > depth)
            ref_stack_pop(&o_stack, count - depth);
    }
    return op_show_restore(i_ctx_p, mark, true);
}

// Ends the operation with an error. The interpreter puts the execution
// stack back as it was when the failing operator was called: in the text
// operator's own first step the frame is above that and is freed here; in
// the continuation it is below, and the unwinding runs its clean-up. The
// error then names the text operator rather than the continuation.
int op_show_fail(i_ctx_t *i_ctx_p, int code, bool first)
{
    ref *mark = find_frame(i_ctx_p);
    qm_text_enum_t *penum = frame_enum(mark);
    if (first) {
        // The frame is taken off here, so the interpreter's unwinding does not find the mark and
        // free the enumerator a second time.
        esp = mark - 1;
        const int rcode = op_show_restore(i_ctx_p, mark, true);
        return code < 0 ? code : rcode;
    }
    // A null record, as .glyphwidth leaves, keeps error_object as it was.
    if (penum->enum_client_data != nullptr)
        make_oper(&i_ctx_p->error_object, 0, reinterpret_cast<op_proc_t>(penum->enum_client_data));
    return code;
}

// The glyph as an operand: a name, or the CID as an integer.
void glyph_ref(i_ctx_t *i_ctx_p, qm_glyph glyph, ref *gref)
{
    if (glyph < qm_min_cid_glyph)
        names_index_ref(the_name_table(imemory), glyph, gref);
    else
        make_int(gref, int32_t(glyph - qm_min_cid_glyph));
}

// The first Encoding index holding the glyph, else /.notdef's; -1 none.
int map_glyph_to_char(i_ctx_t *i_ctx_p, const ref *pencoding, qm_glyph glyph)
{
    if (!r_is_array(pencoding))
        return -1;
    name_table *nt = the_name_table(imemory);
    int notdef = -1;
    for (uint i = 0; i < r_size(pencoding); ++i) {
        ref e;
        if (array_get(imemory, pencoding, long(i), &e) < 0 || !r_has_type(&e, t_name))
            continue;
        // The first match wins: a glyph named at 65 and again at 97 gives 65. The walk goes on
        // past /.notdef, which counts only when no element matches.
        if (names_index(nt, &e) == glyph)
            return int(i);
        if (notdef < 0) {
            const byte *chars = nullptr;
            unsigned len = 0;
            obj_string_data(imemory, &e, &chars, &len);
            if (len == 7 && std::memcmp(chars, ".notdef", 7) == 0)
                notdef = int(i);
        }
    }
    return notdef;
}

}  // namespace

// Acts on one step of a text operation. code is what qm_text_process returned: a step asked of the
// interpreter, the end, or an error. npop is the number of the operator's operands still on the
// stack; it can be nonzero only in the first step, since the continuation starts after they are
// gone.
int op_show_continue_dispatch(i_ctx_t *i_ctx_p, int npop, int code, bool first)
{
    os_ptr op = osp;
    ref *mark = find_frame(i_ctx_p);
    qm_text_enum_t *penum = frame_enum(mark);
    switch (code) {
    case TEXT_PROCESS_DONE: {
        // The operands go before the end procedure runs, as finish_stringwidth pushes its results
        // in their place. The frame comes off after it, because the end procedure finds the
        // enumerator through the frame.
        pop(npop);
        op_proc_t endproc = mark[1].value.opproc;
        code = endproc(i_ctx_p);
        if (code < 0)
            return op_show_fail(i_ctx_p, code, first);
        esp = mark - 1;
        (void)op_show_restore(i_ctx_p, mark, false);
        return o_pop_estack;
    }
    case TEXT_STEP_RENDER: {
        qm_font *font = qm_text_current_font(penum);
        const font_data *pdata = pfont_data(font);
        const qm_char chr = qm_text_current_char(penum);
        const qm_glyph glyph = qm_text_current_glyph(penum);
        // The operator's operands make way for the two pushed here.
        if (ostop - osp < 2 - npop) {
            o_stack.requested = 2 - npop;
            return op_show_fail(i_ctx_p, qm_error_stackoverflow, first);
        }
        // Operands already there give up their slots. show has one, so the top goes up by one;
        // ashow has three, so it goes down by one and the room check above passes in any case.
        op = osp += 2 - npop;
        op[-1] = pdata->dict;
        const ref *pproc = nullptr;
        // A Type 3 font: from language level 2 on, BuildGlyph with a known glyph is preferred;
        // otherwise BuildChar gets a character code. A glyph that came without a code has to be
        // found in Encoding first.
        if (font->FontType == ft_user_defined) {
            if (i_ctx_p->language_level >= 2 && r_has_type(&pdata->BuildGlyph, t_null) == false &&
                glyph != qm_no_glyph) {
                glyph_ref(i_ctx_p, glyph, op);
                pproc = &pdata->BuildGlyph;
            } else if (r_has_type(&pdata->BuildChar, t_null)) {
                osp -= 2;
                return op_show_fail(i_ctx_p, qm_error_invalidfont, first);
            } else if (chr == qm_no_char) {
                const int c = map_glyph_to_char(i_ctx_p, &pdata->Encoding, glyph);
                if (c < 0) {
                    pop(2);
                    return op_show_fail(i_ctx_p, qm_error_invalidfont, first);
                }
                make_int(op, c);
                pproc = &pdata->BuildChar;
            } else {
                make_int(op, int32_t(chr & 0xff));
                pproc = &pdata->BuildChar;
            }
        } else {
            ref eltref;
            // Other font types take the glyph through BuildGlyph when there is no character code
            // or no BuildChar; a missing glyph then goes in as 0.
            if (chr == qm_no_char || r_has_type(&pdata->BuildChar, t_null)) {
                if (glyph == qm_no_glyph)
                    make_int(op, 0);
                else
                    glyph_ref(i_ctx_p, glyph, op);
                pproc = &pdata->BuildGlyph;
            } else if (glyph != qm_no_glyph &&
                       (!r_is_array(&pdata->Encoding) ||
                        array_get(imemory, &pdata->Encoding, long(chr & 0xff), &eltref) < 0 ||
                        !r_has_type(&eltref, t_name) ||
                        names_index(the_name_table(imemory), &eltref) != glyph)) {
                // With a known glyph, BuildChar is used only if Encoding at the code still names
                // that glyph. If code 65 maps to /A there but the glyph is /B, the code would
                // select the wrong one, so BuildGlyph gets /B itself.
                glyph_ref(i_ctx_p, glyph, op);
                pproc = &pdata->BuildGlyph;
            } else {
                make_int(op, int32_t(chr & 0xff));
                pproc = &pdata->BuildChar;
            }
        }
        // The depth without the two operands just pushed. op_show_cleanup goes back to it after an
        // error, and op_show_return_width counts from it what the procedure has left on the stack.
        make_int(&mark[6], int32_t(ref_stack_count(&o_stack) - 2));
        make_int(&mark[5], int32_t(ref_stack_count(&d_stack)));
        // Pushed under the procedure, so it runs when the procedure is done. op_show_enum_setup
        // made sure of these two slots beyond the frame.
        push_op_estack(op_show_continue);
        ++esp;
        ref_assign(esp, pproc);
        return o_push_estack;
    }
    case TEXT_STEP_CALL_BETWEEN: {
        // The operator's operands make way for the two pushed here.
        if (ostop - osp < 2 - npop) {
            o_stack.requested = 2 - npop;
            return op_show_fail(i_ctx_p, qm_error_stackoverflow, first);
        }
        op = osp += 2 - npop;
        // For kshow on (AB) the procedure in mark[7] is given 65 and 66, the character just shown
        // and the one to come.
        make_int(op - 1, int32_t(qm_text_current_char(penum) & 0xff));
        make_int(op, qm_text_next_char(penum));
        push_op_estack(op_show_continue);
        ++esp;
        ref_assign(esp, &mark[7]);
        return o_push_estack;
    }
    case TEXT_STEP_SET_CACHE: {
        // The cache device of a glyph that a renderer outside the
        // interpreter draws: the font type's own cache set-up.
        pop(npop);
        qm_font *font = qm_text_current_font(penum);
        const qm_glyph glyph = qm_text_current_glyph(penum);
        ref gref;
        glyph_ref(i_ctx_p, glyph, &gref);
        op_proc_t exec_cont = nullptr;
        if (font->FontType == ft_CID_TrueType) {
            auto *f42 = static_cast<qm_font_type42 *>(font);
            code = zchar42_set_cache(i_ctx_p, f42, &gref, f42->data.get_glyph_index(f42, glyph),
                                     op_show_continue, &exec_cont);
        } else if (font->FontType == ft_CID_encrypted) {
            code = z1_set_cache(i_ctx_p, font, &gref, glyph, op_show_continue, &exec_cont);
        } else {
            code = qm_error_here(qm_error_unregistered);
        }
        if (code < 0)
            return op_show_fail(i_ctx_p, code, first);
        if (exec_cont != nullptr) {
            // The cache device is set: the renderer goes on with the glyph.
            push_op_estack(exec_cont);
            return o_push_estack;
        }
        return code;
    }
    default:
        // A positive code that is none of the steps above is turned into invalidfont; negative
        // codes pass as they are.
        return op_show_fail(i_ctx_p, code < 0 ? code : qm_error_invalidfont, first);
    }
}

namespace {

int op_show_continue(i_ctx_t *i_ctx_p)
{
    qm_text_enum_t *penum = frame_enum(find_frame(i_ctx_p));
    // A glyph or kshow procedure may have set another colour, so the device colour is brought up
    // to date before the text goes on.
    int code = qm_text_update_dev_color(igs, penum);
    if (code >= 0)
        code = qm_text_process(penum);
    // No operands are left to pop. first is false because the frame was there before this operator
    // was called, so op_show_fail leaves it to the unwinding.
    return op_show_continue_dispatch(i_ctx_p, 0, code, false);
}

int finish_stringwidth(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_text_enum_t *penum = frame_enum(find_frame(i_ctx_p));
    qm_point width;
    qm_text_total_width(penum, &width);
    push(2);
    // + 0: a zero width is never printed as -0.
    make_real(op - 1, float(width.x) + 0.0f);
    make_real(op, float(width.y) + 0.0f);
    return 0;
}

// The string operand: read access, else typecheck; a heap copy of its bytes.
int string_operand(i_ctx_t *i_ctx_p, const ref *op, byte **pcopy)
{
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    // The room for the frame is checked before the copy is made, so that this error leaves nothing
    // to free.
    int code = op_show_enum_setup(i_ctx_p);
    if (code < 0)
        return code;
    const uint size = r_size(op);
    // An empty string still gets one byte, so a null pointer means only that the allocation
    // failed.
    byte *copy = qm_alloc_bytes(enum_memory(i_ctx_p), size ? size : 1, "op_show_text");
    if (copy == nullptr)
        qm_return_error(qm_error_VMerror);
    if (size)
        std::memcpy(copy, op->value.const_bytes, size);
    *pcopy = copy;
    return 0;
}

// The common tail: record the operator, push the frame (with kshow's
// procedure when given), run the first step.
int show_begun(i_ctx_t *i_ctx_p, int code, qm_text_enum_t *penum, byte *copy, int npop,
               op_proc_t self, op_proc_t endproc, const ref *kproc = nullptr)
{
    // Until the frame is up, the copy is freed here on an error; afterwards op_show_restore frees
    // it through the enumerator, also when the first step fails.
    if (code < 0) {
        qm_free_object(enum_memory(i_ctx_p), copy, "op_show_text");
        return code;
    }
    penum->enum_client_data = reinterpret_cast<void *>(self);
    if ((code = op_show_finish_setup(i_ctx_p, penum, npop, endproc)) < 0) {
        qm_free_object(enum_memory(i_ctx_p), copy, "op_show_text");
        return code;
    }
    // The slot below the top is mark[7], which the dispatch runs between characters. It must be
    // filled before the first step, which may already ask for the procedure.
    if (kproc != nullptr)
        ref_assign(esp - 1, kproc);
    return op_show_continue_pop(i_ctx_p, npop);
}

typedef int (*string_begin_proc)(qm_state *, const byte *, uint, qm_memory_t *, qm_text_enum_t **);

// An operator whose only operand is the string.
int string_show(i_ctx_t *i_ctx_p, string_begin_proc begin, op_proc_t self, op_proc_t endproc)
{
    os_ptr op = osp;
    check_op(1);
    byte *copy = nullptr;
    int code = string_operand(i_ctx_p, op, &copy);
    if (code < 0)
        return code;
    qm_text_enum_t *penum = nullptr;
    code = begin(igs, copy, r_size(op), enum_memory(i_ctx_p), &penum);
    return show_begun(i_ctx_p, code, penum, copy, 1, self, endproc);
}

int zshow(i_ctx_t *i_ctx_p) { return string_show(i_ctx_p, qm_show_begin, zshow, nullptr); }

int zashow(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(3);
    double axy[2];
    // The numbers are checked before the string is copied, so a bad one returns with no copy to
    // free.
    int code = num_params(op - 1, 2, axy);
    if (code < 0)
        return code;
    byte *copy = nullptr;
    if ((code = string_operand(i_ctx_p, op, &copy)) < 0)
        return code;
    qm_text_enum_t *penum = nullptr;
    code = qm_ashow_begin(igs, axy[0], axy[1], copy, r_size(op), enum_memory(i_ctx_p), &penum);
    return show_begun(i_ctx_p, code, penum, copy, 3, zashow, nullptr);
}

// The char operand of widthshow: 0..255 unless the font is composite.
int widthshow_char(i_ctx_t *i_ctx_p, const ref *op, qm_char *pchr)
{
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    const qm_font *font = qm_rootfont(igs);
    // A composite font can have codes of more than one byte, so the range test applies only to
    // other fonts or when there is no font.
    if ((font == nullptr || font->FontType != ft_composite) &&
        (op->value.intval < 0 || op->value.intval > 255))
        qm_return_error(qm_error_rangecheck);
    *pchr = qm_char(op->value.intval);
    return 0;
}

int zwidthshow(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(4);
    qm_char chr;
    double cxy[2];
    int code = widthshow_char(i_ctx_p, op - 1, &chr);
    if (code < 0 || (code = num_params(op - 2, 2, cxy)) < 0)
        return code;
    byte *copy = nullptr;
    if ((code = string_operand(i_ctx_p, op, &copy)) < 0)
        return code;
    qm_text_enum_t *penum = nullptr;
    code = qm_widthshow_begin(igs, cxy[0], cxy[1], chr, copy, r_size(op), enum_memory(i_ctx_p),
                              &penum);
    return show_begun(i_ctx_p, code, penum, copy, 4, zwidthshow, nullptr);
}

int zawidthshow(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(6);
    double axy[2], cxy[2];
    qm_char chr;
    // The operands are cx cy char ax ay string: op - 1 ends the ax ay pair, op - 3 is the char and
    // op - 4 ends the cx cy pair.
    int code = num_params(op - 1, 2, axy);
    if (code < 0 || (code = widthshow_char(i_ctx_p, op - 3, &chr)) < 0 ||
        (code = num_params(op - 4, 2, cxy)) < 0)
        return code;
    byte *copy = nullptr;
    if ((code = string_operand(i_ctx_p, op, &copy)) < 0)
        return code;
    qm_text_enum_t *penum = nullptr;
    code = qm_awidthshow_begin(igs, cxy[0], cxy[1], chr, axy[0], axy[1], copy, r_size(op),
                               enum_memory(i_ctx_p), &penum);
    return show_begun(i_ctx_p, code, penum, copy, 6, zawidthshow, nullptr);
}

int zkshow(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    // string_operand makes these checks again; made here first, they put a string error ahead of
    // one for the procedure or the font.
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    check_proc(op[-1]);
    const qm_font *font = qm_rootfont(igs);
    if (font != nullptr && font->FontType == ft_composite)
        qm_return_error(qm_error_invalidfont);
    byte *copy = nullptr;
    int code = string_operand(i_ctx_p, op, &copy);
    if (code < 0)
        return code;
    qm_text_enum_t *penum = nullptr;
    code = qm_kshow_begin(igs, copy, r_size(op), enum_memory(i_ctx_p), &penum);
    // op - 1 is still on the operand stack here; show_begun copies the procedure to the frame
    // before the operands are popped.
    return show_begun(i_ctx_p, code, penum, copy, 2, zkshow, nullptr, op - 1);
}

int zstringwidth(i_ctx_t *i_ctx_p)
{
    return string_show(i_ctx_p, qm_stringwidth_begin, zstringwidth, finish_stringwidth);
}

int charpath_op(i_ctx_t *i_ctx_p, bool box, op_proc_t self)
{
    os_ptr op = osp;
    check_op(2);
    bool fill = false;
    int code = bool_param(op, &fill);
    if (code < 0)
        return code;
    byte *copy = nullptr;
    if ((code = string_operand(i_ctx_p, op - 1, &copy)) < 0)
        return code;
    qm_text_enum_t *penum = nullptr;
    // The boolean selects the fillable variant: true strokes, false fills.
    code = box ? qm_charboxpath_begin(igs, copy, r_size(op - 1), fill, enum_memory(i_ctx_p), &penum)
               : qm_charpath_begin(igs, copy, r_size(op - 1), fill, enum_memory(i_ctx_p), &penum);
    return show_begun(i_ctx_p, code, penum, copy, 2, self, nullptr);
}
int zcharpath(i_ctx_t *i_ctx_p) { return charpath_op(i_ctx_p, false, zcharpath); }
int zcharboxpath(i_ctx_t *i_ctx_p) { return charpath_op(i_ctx_p, true, zcharboxpath); }

}  // namespace

// Whether a glyph procedure needs only the width: setcharwidth and its kin
// then end the procedure at once.
bool zchar_show_width_only(const qm_text_enum_t *penum)
{
    if (!qm_text_is_width_only(penum))
        return false;
    // Judged by the font the operation began with. A Type 3 or composite font is not in the list,
    // so its glyph procedure runs to the end even for a stringwidth.
    switch (penum->orig_font->FontType) {
    case ft_encrypted:
    case ft_encrypted2:
    case ft_CID_encrypted:
    case ft_CID_TrueType:
    case ft_CID_bitmap:
    case ft_TrueType:
        return true;
    default:
        return false;
    }
}

namespace {

// Gives the width and abandons the rest of the glyph procedure.
int op_show_return_width(i_ctx_t *i_ctx_p, int npop, const double *pwidth)
{
    ref *mark = find_frame(i_ctx_p);
    qm_text_enum_t *penum = frame_enum(mark);
    int code = qm_text_setcharwidth(penum, pwidth);
    if (code < 0)
        return code;
    // What the glyph procedure has on the stack, this operator's own operands included. With a
    // recorded depth of 5 and 9 operands now, ocount is 4, and all four are dropped below.
    const int ocount = int(ref_stack_count(&o_stack)) - mark[6].value.intval;
    const int dsaved = mark[5].value.intval;
    // Fewer than npop means that the operands reach below the procedure's start, into what belongs
    // to the program around it.
    if (ocount < npop)
        qm_return_error(qm_error_stackunderflow);
    // The procedure ended a dictionary it did not begin; that cannot be put back here, so it is an
    // error.
    if (int(ref_stack_count(&d_stack)) < dsaved)
        qm_return_error(qm_error_dictstackunderflow);
    while (int(ref_stack_count(&d_stack)) > dsaved) {
        if ((code = zend(i_ctx_p)) < 0)
            return code;
    }
    ref_stack_pop(&o_stack, unsigned(ocount));
    esp = mark + snumpush;  // the continuation above the frame
    return o_pop_estack;
}

// setcharwidth (2), setcachedevice (6), setcachedevice2 (10).
int metrics_op(i_ctx_t *i_ctx_p, int n, int kind)
{
    os_ptr op = osp;
    // Outside a text operation there is no frame, and undefined comes ahead of any check on the
    // operands.
    qm_text_enum_t *penum = op_show_find(i_ctx_p);
    if (penum == nullptr)
        qm_return_error(qm_error_undefined);
    check_op(n);
    double v[10];
    int code = num_params(op, n, v);
    if (code < 0)
        return code;
    if (zchar_show_width_only(penum)) {
        int i = 0;
        // In setcachedevice2 order the mode 1 width is at v[6] and v[7]; for vertical writing
        // those two are returned instead of v[0] and v[1].
        if (kind == TEXT_SET_CACHE_DEVICE2 && qm_rootfont(igs)->WMode)
            i = 6;
        return op_show_return_width(i_ctx_p, n, v + i);
    }
    switch (kind) {
    case TEXT_SET_CHAR_WIDTH:
        code = qm_text_setcharwidth(penum, v);
        break;
    case TEXT_SET_CACHE_DEVICE:
        code = qm_text_setcachedevice(penum, v);
        break;
    default:
        code = qm_text_setcachedevice2(penum, v);
        break;
    }
    if (code < 0)
        return code;
    pop(n);
    if (code == 1 && kind != TEXT_SET_CHAR_WIDTH)
        make_null(&istate->pagedevice);
    return 0;
}
}  // namespace

int zsetcharwidth(i_ctx_t *i_ctx_p) { return metrics_op(i_ctx_p, 2, TEXT_SET_CHAR_WIDTH); }
int zsetcachedevice(i_ctx_t *i_ctx_p) { return metrics_op(i_ctx_p, 6, TEXT_SET_CACHE_DEVICE); }
int zsetcachedevice2(i_ctx_t *i_ctx_p) { return metrics_op(i_ctx_p, 10, TEXT_SET_CACHE_DEVICE2); }

namespace {

int zfontbbox(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_dictionary);
    if (!r_has_attr(&op->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    double bbox[4];
    int code = font_bbox_param(imemory, op, bbox);
    if (code < 0)
        return code;
    if (bbox[2] > bbox[0] && bbox[3] > bbox[1]) {
        // Four more slots make five with the dictionary's own: op - 4 is that slot and takes the
        // first number, and op gets the boolean. A box such as [0 0 0 0] gives only false.
        push(4);
        for (int i = 0; i < 4; ++i)
            make_real(op - 4 + i, float(bbox[i]));
        make_true(op);
    } else {
        make_false(op);
    }
    return 0;
}

int zincachedevice(i_ctx_t *i_ctx_p) { return push_bool(i_ctx_p, qm_incachedevice(igs) != 0); }

// glyphshow and .glyphwidth: the glyph of a name, or of a CID for CID fonts.
int glyph_operand(i_ctx_t *i_ctx_p, const ref *op, qm_glyph *pglyph)
{
    const qm_font *font = qm_currentfont(igs);
    // No current font gives -1, which asks for a name, like a font that is not a CIDFont.
    const int ft = font ? font->FontType : -1;
    if (ft == ft_CID_encrypted || ft == ft_CID_user_defined || ft == ft_CID_TrueType ||
        ft == ft_CID_bitmap) {
        if (!r_has_type(op, t_integer))
            return check_type_failed(op);
        if (op->value.intval < 0)
            qm_return_error(qm_error_rangecheck);
        *pglyph = qm_min_cid_glyph + qm_glyph(op->value.intval);
        return 0;
    }
    if (!r_has_type(op, t_name))
        return check_type_failed(op);
    *pglyph = qm_glyph(names_index(the_name_table(imemory), op));
    return 0;
}

// glyphshow records itself for error reports; .glyphwidth does not.
int glyph_op(i_ctx_t *i_ctx_p, int (*begin)(qm_state *, qm_glyph, qm_memory_t *, qm_text_enum_t **),
             op_proc_t self, op_proc_t endproc)
{
    os_ptr op = osp;
    check_op(1);
    qm_glyph glyph;
    int code = glyph_operand(i_ctx_p, op, &glyph);
    if (code < 0 || (code = op_show_enum_setup(i_ctx_p)) < 0)
        return code;
    qm_text_enum_t *penum = nullptr;
    if ((code = begin(igs, glyph, enum_memory(i_ctx_p), &penum)) < 0)
        return code;
    penum->enum_client_data = reinterpret_cast<void *>(self);
    if ((code = op_show_finish_setup(i_ctx_p, penum, 1, endproc)) < 0)
        return code;
    return op_show_continue_pop(i_ctx_p, 1);
}
int zglyphshow(i_ctx_t *i_ctx_p)
{
    return glyph_op(i_ctx_p, qm_glyphshow_begin, zglyphshow, nullptr);
}
int zglyphwidth(i_ctx_t *i_ctx_p)
{
    return glyph_op(i_ctx_p, qm_glyphwidth_begin, nullptr, finish_stringwidth);
}

// xshow, yshow, xyshow: the widths from a number array.
int moveshow(i_ctx_t *i_ctx_p, bool have_x, bool have_y)
{
    os_ptr op = osp;
    check_op(2);
    byte *copy = nullptr;
    int code = string_operand(i_ctx_p, op - 1, &copy);
    if (code < 0)
        return code;
    qm_memory_t *heap = enum_memory(i_ctx_p);
    int format = 0;
    int count = gfx_num_array_count(i_ctx_p, op, &format);
    if (count == qm_error_typecheck && r_is_array(op)) {
        // A null among the values is a rangecheck.
        for (uint i = 0; i < r_size(op); ++i) {
            ref e;
            if (array_get(imemory, op, long(i), &e) >= 0 && r_has_type(&e, t_null)) {
                count = qm_error_rangecheck;
                break;
            }
        }
    }
    if (count < 0) {
        qm_free_object(heap, copy, "op_show_text");
        return count;
    }
    float *values = reinterpret_cast<float *>(static_cast<void *>(
        qm_alloc_bytes(heap, uint((count ? count : 1) * sizeof(float)), "moveshow")));
    if (values == nullptr) {
        qm_free_object(heap, copy, "op_show_text");
        qm_return_error(qm_error_VMerror);
    }
    for (int i = 0; i < count && code >= 0; ++i) {
        double v = 0;
        code = gfx_num_array_get(i_ctx_p, op, format, uint(i), &v);
        ref e;
        if (code == qm_error_typecheck && r_is_array(op) && array_get(imemory, op, i, &e) >= 0 &&
            r_has_type(&e, t_null))
            code = qm_error_rangecheck;
        values[i] = float(v);
    }
    qm_text_enum_t *penum = nullptr;
    // One array serves x, y or both. count is its length in single numbers, so for xyshow it is
    // not a count of pairs.
    if (code >= 0)
        code = qm_xyshow_begin(igs, copy, r_size(op - 1), have_x ? values : nullptr,
                               have_y ? values : nullptr, uint(count), heap, &penum);
    if (code < 0) {
        qm_free_object(heap, values, "moveshow");
        qm_free_object(heap, copy, "op_show_text");
        return code;
    }
    // Up to here the two heap blocks are this function's to free; once the frame is up,
    // op_show_restore frees them.
    if ((code = op_show_finish_setup(i_ctx_p, penum, 2, nullptr)) < 0) {
        qm_free_object(heap, values, "moveshow");
        qm_free_object(heap, copy, "op_show_text");
        return code;
    }
    // The operands go before the first step instead of with it, so 0 is passed on.
    // op_show_finish_setup was still given 2, because it recorded the depth while they were on the
    // stack.
    pop(2);
    return op_show_continue_pop(i_ctx_p, 0);
}
int zxshow(i_ctx_t *i_ctx_p) { return moveshow(i_ctx_p, true, false); }
int zyshow(i_ctx_t *i_ctx_p) { return moveshow(i_ctx_p, false, true); }
int zxyshow(i_ctx_t *i_ctx_p) { return moveshow(i_ctx_p, true, true); }

}  // namespace

int op_show_enum_setup(i_ctx_t *i_ctx_p)
{
    check_estack(snumpush + 2);
    return 0;
}

qm_text_enum_t *op_show_find(i_ctx_t *i_ctx_p)
{
    ref *mark = find_frame(i_ctx_p);
    return mark ? frame_enum(mark) : nullptr;
}

ref *op_show_frame(i_ctx_t *i_ctx_p) { return find_frame(i_ctx_p); }

int op_show_finish_setup(i_ctx_t *i_ctx_p, qm_text_enum_t *penum, int npop, op_proc_t endproc)
{
    // The operation around this one, if any; looked up before the new frame goes up and hides it.
    qm_text_enum_t *osenum = op_show_find(i_ctx_p);
    const qm_font *root = qm_rootfont(igs);
    // The first condition below that holds settles code. In CPSI mode the characters are counted
    // first, and an error there goes straight to the release. Text other than glyphs shown with a
    // bare CIDFont is a typecheck, but only outside any other text operation.
    int code = 0;
    if (qm_currentcpsimode(imemory) &&
        (code = qm_text_count_chars(igs, qm_get_text_params(penum), imemory)) < 0)
        ;
    else if (osenum == nullptr &&
             !(penum->text.operation & (TEXT_SRC_GLYPHS | TEXT_SRC_ONE_GLYPH)) && root != nullptr &&
             (root->FontType == ft_CID_encrypted || root->FontType == ft_CID_user_defined ||
              root->FontType == ft_CID_TrueType || root->FontType == ft_CID_bitmap))
        code = qm_error_typecheck;
    else if (osenum != nullptr && SHOW_IS_CSHOW(osenum) &&
             (osenum->text.operation & TEXT_SRC_STRING) &&
             (penum->text.operation & TEXT_SRC_STRING)) {
        // In a cshow procedure, the character cshow is on shows its CID glyph.
        const qm_glyph glyph = qm_text_current_glyph(osenum);
        const qm_font *f1 = qm_text_current_font(osenum);
        const qm_font *f2 = qm_text_current_font(penum);
        if (glyph >= qm_min_cid_glyph && glyph != qm_no_glyph && f1 && f2 &&
            qm_default_same_font(f1, f2, 1)) {
            // The string has to be one byte, the low byte of the character cshow is on: for 0x1234
            // that is 0x34. Another string is a rangecheck.
            if (penum->text.size != 1 ||
                penum->text.data.bytes[0] != (qm_text_current_char(osenum) & 0xff)) {
                code = qm_error_here(qm_error_rangecheck);
            } else {
                qm_text_params_t text = penum->text;
                // Kept aside, since text.data takes the glyph next and the bytes must still be
                // freed after the restart.
                const byte *copy = text.data.bytes;
                text.operation = (text.operation & ~TEXT_SRC_ANY) | TEXT_SRC_ONE_GLYPH;
                text.data.d_glyph = glyph;
                text.size = 1;
                code = qm_text_restart(penum, &text);
                // The text copy is no longer the enumerator's.
                if (code >= 0)
                    qm_free_object(enum_memory(i_ctx_p), const_cast<byte *>(copy), "op_show_text");
            }
        }
    }
    if (code < 0) {
        // No frame exists yet, so the enumerator is released here; a text copy is left to the
        // caller.
        qm_text_release(penum, "op_show_enum_setup");
        return code;
    }
    if (osenum != nullptr && qm_text_current_font(osenum) &&
        qm_text_current_font(osenum)->FontType == ft_user_defined && osenum->orig_font &&
        osenum->orig_font->FontType == ft_composite)
        penum->outer_CID = qm_text_current_glyph(osenum);
    // ep stays at the old top while the entries are filled, so ep + n here is mark[n - 1]
    // elsewhere: ep + 2 is the end procedure, mark[1], and ep + 9 the enumerator, mark[8].
    ref *ep = esp;
    make_mark_estack(ep + 1, es_show, op_show_cleanup);
    make_op_estack(ep + 2, endproc ? endproc : finish_show);
    make_null(ep + 3);
    make_null(ep + 4);
    // The root font's dictionary stays on the frame (until a cshow callout
    // puts its own fonts there), so that a restore in a BuildChar or cshow
    // procedure to a save older than the font is invalidrestore instead of
    // freeing the font under the text.
    if (root != nullptr && pfont_data(root) != nullptr &&
        r_has_type(pfont_dict(root), t_dictionary))
        ref_assign(ep + 4, pfont_dict(root));
    make_int(ep + 5, igs->level);
    make_int(ep + 6, int32_t(ref_stack_count(&d_stack)));
    // The depth as it will be once the operands are gone: with three operands on the stack, show,
    // whose npop is 1, records 2. The dispatch replaces it before each glyph procedure.
    make_int(ep + 7, int32_t(ref_stack_count(&o_stack)) - npop);
    make_null(ep + 8);
    make_struct(ep + 9, 0, penum);
    esp = ep + snumpush;
    return 0;
}

int op_show_continue_pop(i_ctx_t *i_ctx_p, int npop)
{
    qm_text_enum_t *penum = op_show_find(i_ctx_p);
    // first is true: an error in this step finds the frame above the operator's own starting
    // point, and op_show_fail has to take it off.
    return op_show_continue_dispatch(i_ctx_p, npop, qm_text_process(penum), true);
}

// The leading character gives the number of operands; the colon, which follows 9 in ASCII, stands
// for 10. The names with % are the end procedures and the continuation that the frame uses, not
// operators for programs to call.
extern const op_def zchar_a_op_defs[] = {
    {"3ashow", zashow},
    {"6awidthshow", zawidthshow},
    {"2charpath", zcharpath},
    {"2.charboxpath", zcharboxpath},
    {"2kshow", zkshow},
    {"6setcachedevice", zsetcachedevice},
    {":setcachedevice2", zsetcachedevice2},
    {"2setcharwidth", zsetcharwidth},
    {"1show", zshow},
    {"1stringwidth", zstringwidth},
    {"4widthshow", zwidthshow},
    {"1.fontbbox", zfontbbox},
    {"0.incachedevice", zincachedevice},
    {"0%finish_show", finish_show},
    {"0%finish_stringwidth", finish_stringwidth},
    {"0%op_show_continue", op_show_continue},
    {nullptr, nullptr},
};

// The entry with a name and no procedure is not an operator; it names the dictionary that takes
// the entries after it.
extern const op_def zchar_b_op_defs[] = {
    {"level2dict", nullptr},
    {"1glyphshow", zglyphshow},
    {"1.glyphwidth", zglyphwidth},
    {nullptr, nullptr},
};

extern const op_def zcharx_op_defs[] = {
    {"level2dict", nullptr}, {"2xshow", zxshow}, {"2yshow", zyshow},
    {"2xyshow", zxyshow},    {nullptr, nullptr},
};
