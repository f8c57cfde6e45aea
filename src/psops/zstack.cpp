// Operand stack operators.
//
// Each has a fast path on the top block of the operand stack; where an
// operand count can reach below it, a general path addresses elements by
// depth across blocks.
#include "psops/zoperators.h"

#include "psi/ioper.h"
#include "psi/istack.h"

// .argindex: index for procedures that fetch their own arguments; an index
// beyond the stack is stackunderflow, as it is for index.
int zargindex(i_ctx_t *i_ctx_p)
{
    int code = zindex(i_ctx_p);
    if (code == qm_error_rangecheck && osp->value.intval >= 0)
        code = qm_error_stackunderflow;
    return code;
}

// |- any1 ... anyn clear |-
int zclear_stack(i_ctx_t *i_ctx_p)
{
    ref_stack_pop(&o_stack, ref_stack_count(&o_stack));
    return 0;
}

// |- any1 ... anyn count any1 ... anyn n
int zcount(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_int(op, int32_t(ref_stack_count(&o_stack) - 1));
    return 0;
}

// - mark mark
int zmark(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_mark(op);
    return 0;
}

// mark obj1 ... objn cleartomark -
int zcleartomark(i_ctx_t *i_ctx_p)
{
    const unsigned count = ref_stack_counttomark(&o_stack);
    if (count == 0)
        qm_return_error(qm_error_unmatchedmark);
    ref_stack_pop(&o_stack, count);
    return 0;
}

// mark obj1 ... objn counttomark mark obj1 ... objn n
int zcounttomark(i_ctx_t *i_ctx_p)
{
    const unsigned count = ref_stack_counttomark(&o_stack);
    if (count == 0)
        qm_return_error(qm_error_unmatchedmark);
    os_ptr op = osp;
    push(1);
    make_int(op, int32_t(count - 1));
    return 0;
}

extern const op_def zstack_op_defs[] = {
    {"2.argindex", zargindex},
    {"0clear", zclear_stack},
    {"0cleartomark", zcleartomark},
    {"0count", zcount},
    {"0counttomark", zcounttomark},
    {"1dup", zdup},
    {"2exch", zexch},
    {"2index", zindex},
    {"0mark", zmark},
    {"1pop", zpop},
    {"2roll", zroll},
    {nullptr, nullptr},
};
