// .sort: a heapsort whose comparisons run a PostScript procedure.
#include "psi/icontext.h"
#include "psi/iestack.h"
#include "psi/interp.h"
#include "psops/zlang_ops.h"

namespace {

int zsort_continue(i_ctx_t *i_ctx_p);

int zsort_cleanup(i_ctx_t *) { return 0; }

// array lt .sort array
//
// Heapsort (Knuth, Algorithm H). Above a mark the execution stack holds
// l, r, i, j, the record R, the step to resume at, lt, the array and the
// continuation; the operand slot that held lt receives each comparison's
// result.
int zsort(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (r_has_type(op - 1, t_mixedarray) || r_has_type(op - 1, t_shortarray))
        qm_return_error(qm_error_invalidaccess);
    check_write_type(op[-1], t_array);
    if (!r_is_executable(op))
        return check_type_failed(op);
    switch (r_btype(op)) {
    case t_array:
    case t_mixedarray:
    case t_shortarray:
    case t_string:
        if (!r_has_attr(op, a_execute))
            qm_return_error(qm_error_invalidaccess);
        break;
    case t_name:
    case t_operator:
    case t_oparray:
        break;
    default:
        return check_type_failed(op);
    }
    const unsigned n = r_size(op - 1);
    if (n <= 1) {
        pop(1);
        return 0;
    }
    check_estack(11);
    check_ostack(1);
    push_mark_estack(es_other, zsort_cleanup);
    make_int(&esp[1], int32_t(n / 2 + 1));  // l
    make_int(&esp[2], int32_t(n));          // r
    make_int(&esp[3], 0);                   // i
    make_int(&esp[4], 0);                   // j
    make_null(&esp[5]);                     // R
    make_int(&esp[6], 2);                   // step
    ref_assign(&esp[7], op);                // lt
    ref_assign(&esp[8], op - 1);            // the array
    esp += 8;
    make_null(op);
    return zsort_continue(i_ctx_p);
}

int zsort_continue(i_ctx_t *i_ctx_p)
{
    // Room for the second comparison operand first, so that a retried step
    // finds its state unchanged.
    check_ostack(1);
    os_ptr op = osp;
    int32_t &l = esp[-7].value.intval;
    int32_t &r = esp[-6].value.intval;
    int32_t &i = esp[-5].value.intval;
    int32_t &j = esp[-4].value.intval;
    ref &R = esp[-3];
    int32_t &step = esp[-2].value.intval;
    ref *arr = esp[0].value.refs;
    int code = 0;
    auto store = [&](int32_t to, const ref *from) {
        return ref_assign_old(idmemory, esp, &arr[to - 1], from, ".sort");
    };
    switch (step) {
    case 2:
        goto H2;
    case 5:
        goto H5_cont;
    case 6:
        goto H6_cont;
    default:
        pop(1);
        qm_return_error(qm_error_unregistered);
    }
H2:
    if (l > 1) {
        --l;
        ref_assign(&R, &arr[l - 1]);
    } else {
        ref_assign(&R, &arr[r - 1]);
        if ((code = store(r, &arr[0])) < 0)
            return code;
        --r;
        if (r <= 1) {
            if ((code = store(1, &R)) < 0)
                return code;
            esp -= 9;  // the mark and the state; the mark's cleanup does not run
            pop(1);
            return o_pop_estack;
        }
    }
    j = l;
H4:
    i = j;
    j <<= 1;
    if (j < r) {
        ref_assign(op, &arr[j - 1]);
        push(1);
        ref_assign(op, &arr[j]);
        step = 5;
        goto call_lt;
    }
    if (j == r)
        goto H6;
    goto H8;
H5_cont:
    if (!r_has_type(op, t_boolean))
        qm_return_error(qm_error_typecheck);
    if (op->value.boolval != 0)
        ++j;
H6:
    ref_assign(op, &R);
    push(1);
    ref_assign(op, &arr[j - 1]);
    step = 6;
    goto call_lt;
H6_cont:
    if (!r_has_type(op, t_boolean))
        qm_return_error(qm_error_typecheck);
    if (op->value.boolval != 0) {
        if ((code = store(i, &arr[j - 1])) < 0)
            return code;
        goto H4;
    }
H8:
    if ((code = store(i, &R)) < 0)
        return code;
    goto H2;
call_lt : {
    const ref lt = esp[-1];
    ++esp;
    make_op_estack(esp, zsort_continue);
    ++esp;
    ref_assign(esp, &lt);
    return o_push_estack;
}
}

}  // namespace

extern const op_def zalg_op_defs[] = {
    {"2.sort", zsort},
    {"1%zsort_continue", zsort_continue},
    {nullptr, nullptr},
};
