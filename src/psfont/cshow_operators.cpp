// cshow and rootfont: cshow measures each character and calls a procedure
// with its code and width, the character's base font (scaled to the
// composite's matrix) current and the root font kept.
#include <cstring>

#include "base/errors.h"
#include "font/show.h"
#include "psfont/text_operators.h"
#include "psi/iestack.h"
#include "psi/interp.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

int cshow_continue(i_ctx_t *i_ctx_p);
int cshow_restore_font(i_ctx_t *i_ctx_p);

qm_text_enum_t *frame_enum(const ref *mark)
{
    return static_cast<qm_text_enum_t *>(mark[8].value.pstruct);
}

// At a character: the procedure with code, wx and wy, the base font current.
int cshow_callout(i_ctx_t *i_ctx_p, ref *mark, qm_text_enum_t *penum)
{
    qm_font *base = qm_text_current_font(penum);
    qm_font *root = penum->orig_font;
    qm_font *font = base;
    int code;
    if (base != root) {
        const int depth = penum->fstack.depth;
        const qm_font *parent = depth > 0 ? penum->fstack.items[depth - 1].font : root;
        qm_font *scaled = nullptr;
        if ((code = qm_makefont(ifont_dir(imemory), base, &parent->FontMatrix, &scaled)) < 0)
            return code;
        font = scaled;
    }
    qm_point wxy;
    if ((code = qm_text_current_width(penum, &wxy)) < 0)
        return code;
    check_ostack(3);
    os_ptr op = osp += 3;
    make_int(op - 2, int32_t(qm_text_current_char(penum) & 0xff));
    make_real(op - 1, float(wxy.x) + 0.0f);
    make_real(op, float(wxy.y) + 0.0f);
    // The frame keeps the fonts to put back after the procedure.
    mark[2] = *pfont_dict(base);
    mark[3] = *pfont_dict(root);
    push_op_estack(cshow_restore_font);
    qm_set_currentfont(igs, font);
    ++esp;
    ref_assign(esp, &mark[7]);
    return o_push_estack;
}

// Processes the text; npop operands of cshow itself are still on the stack
// in its first step.
int cshow_step(i_ctx_t *i_ctx_p, int npop, bool first)
{
    check_estack(4);
    ref *mark = op_show_frame(i_ctx_p);
    if (mark == nullptr)
        qm_return_error(qm_error_Fatal);
    qm_text_enum_t *penum = frame_enum(mark);
    int code = qm_text_update_dev_color(igs, penum);
    if (code >= 0)
        code = qm_text_process(penum);
    if (code == TEXT_STEP_CALL_BETWEEN) {
        pop(npop);
        code = cshow_callout(i_ctx_p, mark, penum);
        if (code >= 0)
            return code;
        npop = 0;
    }
    code = op_show_continue_dispatch(i_ctx_p, npop, code, first);
    // Glyph procedures run for the width; cshow goes on after them.
    if (code == o_push_estack && esp > mark + snumpush)
        make_op_estack(mark + snumpush, cshow_continue);
    return code;
}

int cshow_continue(i_ctx_t *i_ctx_p) { return cshow_step(i_ctx_p, 0, false); }

int cshow_restore_font(i_ctx_t *i_ctx_p)
{
    ref *mark = op_show_frame(i_ctx_p);
    if (mark == nullptr)
        qm_return_error(qm_error_Fatal);
    qm_font *root = nullptr, *base = nullptr;
    int code;
    if ((code = font_param(i_ctx_p, &mark[3], &root)) < 0 ||
        (code = font_param(i_ctx_p, &mark[2], &base)) < 0 || (code = qm_setfont(igs, root)) < 0)
        return code;
    qm_set_currentfont(igs, base);
    return cshow_continue(i_ctx_p);
}

// <proc> <string> cshow -
int zcshow(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    os_ptr proc_op = op - 1, str_op = op;
    if (!r_is_proc(proc_op)) {
        if (!r_is_proc(op))
            return check_type_failed(op - 1);
        proc_op = op;
        str_op = op - 1;
    }
    if (!r_has_type(str_op, t_string))
        return check_type_failed(str_op);
    if (!r_has_attr(str_op, a_read))
        qm_return_error(qm_error_invalidaccess);
    int code = op_show_enum_setup(i_ctx_p);
    if (code < 0)
        return code;
    qm_memory_t *heap = imemory->non_gc_memory;
    const uint size = r_size(str_op);
    byte *copy = qm_alloc_bytes(heap, size ? size : 1, "op_show_text");
    if (copy == nullptr)
        qm_return_error(qm_error_VMerror);
    if (size)
        std::memcpy(copy, str_op->value.const_bytes, size);
    qm_text_enum_t *penum = nullptr;
    if ((code = qm_cshow_begin(igs, copy, size, heap, &penum)) < 0) {
        qm_free_object(heap, copy, "op_show_text");
        return code;
    }
    penum->enum_client_data = reinterpret_cast<void *>(zcshow);
    if ((code = op_show_finish_setup(i_ctx_p, penum, 2, nullptr)) < 0) {
        qm_free_object(heap, copy, "op_show_text");
        return code;
    }
    ref_assign(esp - 1, proc_op);
    return cshow_step(i_ctx_p, 2, true);
}

// - rootfont <font>
int zrootfont(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_font *font = qm_rootfont(igs);
    if (font == nullptr || font->client_data == nullptr)
        qm_return_error(qm_error_invalidfont);
    push(1);
    *op = *pfont_dict(font);
    return 0;
}

}  // namespace

extern const op_def zcfont_op_defs[] = {
    {"2cshow", zcshow},
    {"0rootfont", zrootfont},
    {"0%cshow_continue", cshow_continue},
    {"0%cshow_restore_font", cshow_restore_font},
    {nullptr, nullptr},
};
