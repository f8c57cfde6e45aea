// Packed arrays and the array-packing flag.
#include "psi/icontext.h"
#include "psi/iscan.h"
#include "psi/iscan_pack.h"
#include "psi/istack.h"
#include "psops/zlang_ops.h"

namespace {

// - currentpacking bool
int zcurrentpacking(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    ref_assign(op, &i_ctx_p->array_packing);
    return 0;
}

// bool setpacking -
int zsetpacking(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    const int code = ref_assign_old(idmemory, nullptr, &i_ctx_p->array_packing, op, "setpacking");
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

}  // namespace

// any0 ... anyn-1 n packedarray packedarray
int zpackedarray(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (op->value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    const unsigned n = unsigned(op->value.intval);
    if (n >= ref_stack_count(&o_stack))
        qm_return_error(qm_error_stackunderflow);
    // The count is set aside while the elements are packed.
    ref count;
    ref_assign(&count, op);
    ref_stack_pop(&o_stack, 1);
    ref parr;
    int code =
        make_packed_array(&parr, &scan_ref_stack_procs, &o_stack, n, idmemory, "packedarray");
    if (code < 0) {
        // Nothing was popped: the count goes back where it was.
        ref_stack_push(&o_stack, 1);
        ref_assign(osp, &count);
        return code;
    }
    code = ref_stack_push(&o_stack, 1);
    if (code < 0)
        return code;
    ref_assign(osp, &parr);
    return 0;
}

extern const op_def zpacked_op_defs[] = {
    {"0currentpacking", zcurrentpacking},
    {"1packedarray", zpackedarray},
    {"1setpacking", zsetpacking},
    {nullptr, nullptr},
};
