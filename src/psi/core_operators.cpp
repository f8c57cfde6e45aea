// The language core the interpreter runs itself (core_operators.h): the
// operand stack's pop, exch, dup, index and roll, begin and end, add and
// sub, exec, if and ifelse, and the integer for's continuations. Each has a
// fast path on the top block of its stack; where an operand count can reach
// below it, a general path addresses elements by depth across blocks.
#include "psi/core_operators.h"

#include <cstring>

#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/iestack.h"
#include "psi/interp.h"
#include "psi/istack.h"

// ---- Operand stack ---------------------------------------------------------------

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
    ref *const base = op - 1 - n;  // the deepest of the n elements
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

// ---- The dictionary stack -------------------------------------------------------

// dict begin -
int zbegin(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_dictionary);
    check_dict_read(*op);
    if (dsp == dstop) {
        const int code = ref_stack_extend(&d_stack, 1);
        if (code < 0) {
            // The dictionary does not stay on the operand stack.
            if (code == qm_error_dictstackoverflow)
                pop(1);
            return code;
        }
    }
    ++dsp;
    ref_assign(dsp, op);
    dstack_set_top_pushed(&i_ctx_p->dict_stack);
    pop(1);
    return 0;
}

// - end -
int zend(i_ctx_t *i_ctx_p)
{
    if (ref_stack_count(&d_stack) <= i_ctx_p->dict_stack.min_size)
        qm_return_error(qm_error_dictstackunderflow);
    const ref popped = *dsp;
    while (dsp == dsbot) {
        const int code = ref_stack_pop_block(&d_stack);
        if (code < 0)
            return code;
    }
    --dsp;
    dstack_set_top_popped(&i_ctx_p->dict_stack, &popped);
    return 0;
}

// ---- Arithmetic -----------------------------------------------------------------
//
// Integers are signed 32 bits, reals single precision. An integer result that
// overflows becomes a real; a result that changes type is a plain real, one
// that keeps it keeps its slot's attributes.

namespace {

// Wrapped 32-bit sum and difference, without signed overflow.
inline int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

}  // namespace

int zop_add(ref *op)
{
    if (r_has_type(op, t_integer) && r_has_type(op - 1, t_integer)) {
        const int32_t a = op[-1].value.intval, b = op->value.intval;
        const int32_t s = wrap_add(a, b);
        if (((a ^ s) & (b ^ s)) < 0)  // same signs, sum of the other sign
            make_real(op - 1, float(double(a) + double(b)));
        else
            op[-1].value.intval = s;
        return 0;
    }
    if (r_has_type(op, t_real) && r_has_type(op - 1, t_real)) {
        op[-1].value.realval = op[-1].value.realval + op->value.realval;
        return 0;
    }
    double a = 0, b = 0;
    const int code = two_numbers(op, &a, &b);
    if (code < 0)
        return code;
    store_real(op - 1, a + b);
    return 0;
}

int zop_sub(ref *op)
{
    if (r_has_type(op, t_integer) && r_has_type(op - 1, t_integer)) {
        const int32_t a = op[-1].value.intval, b = op->value.intval;
        const int32_t d = wrap_sub(a, b);
        if (((a ^ b) & (a ^ d)) < 0)  // different signs, difference not of the minuend's
            make_real(op - 1, float(a) - float(b));
        else
            op[-1].value.intval = d;
        return 0;
    }
    if (r_has_type(op, t_real) && r_has_type(op - 1, t_real)) {
        op[-1].value.realval = op[-1].value.realval - op->value.realval;
        return 0;
    }
    double a = 0, b = 0;
    const int code = two_numbers(op, &a, &b);
    if (code < 0)
        return code;
    store_real(op - 1, a - b);
    return 0;
}

// num1 num2 add sum
int zadd(i_ctx_t *i_ctx_p)
{
    const int code = zop_add(osp);
    if (code == 0)
        pop(1);
    return code;
}

// num1 num2 sub difference
int zsub(i_ctx_t *i_ctx_p)
{
    const int code = zop_sub(osp);
    if (code == 0)
        pop(1);
    return code;
}

// ---- Control --------------------------------------------------------------------

// any exec -
int zexec(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    if (exec_refuses(op))
        qm_return_error(qm_error_invalidaccess);
    if (!r_is_executable(op))
        return 0;
    check_estack(1);
    ++esp;
    ref_assign(esp, op);
    esfile_check_cache(i_ctx_p);
    pop(1);
    return o_push_estack;
}

// bool proc if -
int zif(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_proc(*op);
    check_type(op[-1], t_boolean);
    if (op[-1].value.boolval) {
        check_estack(1);
        ++esp;
        ref_assign(esp, op);
    }
    pop(2);
    return o_push_estack;
}

// bool proc1 proc2 ifelse -
int zifelse(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_proc(*op);
    check_proc(op[-1]);
    check_type(op[-2], t_boolean);
    check_estack(1);
    ++esp;
    ref_assign(esp, op[-2].value.boolval ? op - 1 : op);
    pop(3);
    return o_push_estack;
}

// Integer for's loop state, from the mark up: control, increment, limit,
// procedure. When the next control value would overflow 32 bits the control
// entry becomes a null, and the continuation ends the loop at its next test.

namespace {

int for_int_continue(i_ctx_t *i_ctx_p, bool positive)
{
    os_ptr op = osp;
    es_ptr ep = esp;
    ref *const control = ep - 3;
    if (!r_has_type(control, t_integer)) {
        esp -= 5;
        return o_pop_estack;
    }
    const int32_t var = control->value.intval;
    const int32_t limit = ep[-1].value.intval;
    if (positive ? var > limit : var < limit) {
        esp -= 5;
        return o_pop_estack;
    }
    push(1);
    make_int(op, var);
    for_int_advance(control, var, ep[-2].value.intval);
    ref_assign(ep + 2, ep);
    esp = ep + 2;
    return o_push_estack;
}

}  // namespace

int for_pos_int_continue(i_ctx_t *i_ctx_p) { return for_int_continue(i_ctx_p, true); }
int for_neg_int_continue(i_ctx_t *i_ctx_p) { return for_int_continue(i_ctx_p, false); }
