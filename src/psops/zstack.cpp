// Operand stack operators.
//
// Each has a fast path on the top block of the operand stack; where an
// operand count can reach below it, a general path addresses elements by
// depth across blocks.
#include "psops/zoperators.h"

#include "psi/ioper.h"
#include "psi/istack.h"

// - pop -
int zpop(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    pop(1);
    return 0;
}

// a b exch b a
int zexch(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    ref t;
    ref_assign(&t, op);
    ref_assign(op, op - 1);
    ref_assign(op - 1, &t);
    return 0;
}

// a dup a a
int zdup(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    push(1);
    ref_assign(op, op - 1);
    return 0;
}

// anyn ... any0 n index anyn ... any0 anyn
int zindex(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    const int32_t n = op->value.intval;
    // Elements of the top block below n.
    if (static_cast<uint32_t>(n) < static_cast<uint32_t>(op - osbot)) {
        ref_assign(op, op - (n + 1));
        return 0;
    }
    if (n < 0)
        qm_return_error(qm_error_rangecheck);
    const ref *elt = ref_stack_index(&o_stack, long(n) + 1);
    if (elt == nullptr)
        qm_return_error(qm_error_stackunderflow);
    ref_assign(op, elt);
    return 0;
}

// .argindex: index for procedures that fetch their own arguments; an index
// beyond the stack is stackunderflow, as it is for index.
int zargindex(i_ctx_t *i_ctx_p)
{
    int code = zindex(i_ctx_p);
    if (code == qm_error_rangecheck && osp->value.intval >= 0)
        code = qm_error_stackunderflow;
    return code;
}

namespace {

// j brought into 0 .. n-1 (n > 0).
int32_t roll_normalise(int32_t j, int32_t n)
{
    if (j < 0) {
        j = j % n;
        if (j < 0)
            j += n;
    } else if (j >= n) {
        j %= n;
    }
    return j;
}

// The general path: the n elements reach below the top block.
int roll_general(i_ctx_t *i_ctx_p, int32_t n, int32_t j)
{
    if (n < 0)
        qm_return_error(qm_error_rangecheck);
    if (ref_stack_count(&o_stack) < static_cast<unsigned>(n) + 2)
        qm_return_error(qm_error_stackunderflow);
    if (n > 1) {
        j = roll_normalise(j, n);
        // Depth d (below the two operands) receives the element at depth
        // (d + j) mod n; follow the cycles of that permutation.
        int32_t placed = 0;
        for (int32_t start = 0; j != 0 && placed < n; ++start) {
            ref *first = ref_stack_index(&o_stack, long(start) + 2);
            ref saved;
            ref_assign(&saved, first);
            int32_t d = start;
            for (;;) {
                int32_t from = d + j;
                if (from >= n)
                    from -= n;
                ref *to = ref_stack_index(&o_stack, long(d) + 2);
                ++placed;
                if (from == start) {
                    ref_assign(to, &saved);
                    break;
                }
                ref_assign(to, ref_stack_index(&o_stack, long(from) + 2));
                d = from;
            }
        }
    }
    ref_stack_pop(&o_stack, 2);
    return 0;
}

}  // namespace

// any(n-1) ... any0 n j roll: a positive j moves elements towards the top.
int zroll(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(op[-1], t_integer);
    check_type(*op, t_integer);
    const int32_t n = op[-1].value.intval;
    int32_t j = op->value.intval;
    if (static_cast<uint32_t>(n) > static_cast<uint32_t>(op - 1 - osbot))
        return roll_general(i_ctx_p, n, j);
    if (n <= 1) {
        pop(2);
        return 0;
    }
    ref *const base = op - 1 - n;   // the deepest of the n elements
    ref *const top = op - 2;
    if (j == -1) {
        ref t;
        ref_assign(&t, base);
        std::memmove(static_cast<void *>(base), base + 1, size_t(n - 1) * sizeof(ref));
        ref_assign(top, &t);
    } else if (j == 1) {
        ref t;
        ref_assign(&t, top);
        std::memmove(static_cast<void *>(base + 1), base, size_t(n - 1) * sizeof(ref));
        ref_assign(base, &t);
    } else {
        j = roll_normalise(j, n);
        if (j != 0) {
            const bool downward = j > n / 2;
            const int32_t k = downward ? n - j : j;
            // Scratch slots begin at the operand n; they must lie in the block.
            if (k >= ostop - op) {
                o_stack.requested = unsigned(k);
                qm_return_error(qm_error_stackoverflow);
            }
            if (downward) {
                std::memcpy(static_cast<void *>(op - 1), base, size_t(k) * sizeof(ref));
                std::memmove(static_cast<void *>(base), base + k, size_t(n) * sizeof(ref));
            } else {
                std::memmove(static_cast<void *>(base + k), base, size_t(n) * sizeof(ref));
                std::memcpy(static_cast<void *>(base), base + n, size_t(k) * sizeof(ref));
            }
        }
    }
    pop(2);
    return 0;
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
