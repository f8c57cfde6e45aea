// Array operators: array, aload, astore.
#include <cstring>

#include "psi/istack.h"
#include "psi/iutil.h"
#include "psi/ivm.h"
#include "psops/zlang_ops.h"

namespace {

// array aload any0 ... anyn-1 array
int zaload(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    ref aref;
    // Keep a copy, since element 0 will overwrite the slot that holds the array.
    ref_assign(&aref, op);
    check_array_family(aref);
    check_read(aref);
    const unsigned asize = r_size(&aref);
    // The array's own slot is reused, so asize more slots are enough for the elements and the
    // array on top.
    if (long(asize) > ostop - op) {
        // The elements reach into blocks above the current one.
        const int code = ref_stack_push(&o_stack, asize);
        if (code < 0)
            return code;
        if (r_has_type(&aref, t_array)) {
            // Index 0 is the top, so element i goes to index asize - i. With 3 elements they take
            // indexes 3, 2 and 1, and index 0 is left for the array.
            for (unsigned i = 0; i < asize; ++i)
                ref_assign(ref_stack_index(&o_stack, long(asize - i)), aref.value.refs + i);
        } else {
            const ref_packed *packed = aref.value.packed;
            for (unsigned i = asize; i > 0; --i, packed = packed_next(packed))
                packed_get(imemory, packed, ref_stack_index(&o_stack, long(i)));
        }
        ref_assign(osp, &aref);
        return 0;
    }
    if (r_has_type(&aref, t_array)) {
        if (asize != 0)
            std::memcpy(static_cast<void *>(op), aref.value.refs, asize * sizeof(ref));
    } else {
        // Packed elements can't be indexed like full refs, so step through them in order.
        const ref_packed *packed = aref.value.packed;
        os_ptr pdest = op;
        for (unsigned i = 0; i < asize; ++i, ++pdest, packed = packed_next(packed))
            packed_get(imemory, packed, pdest);
    }
    // Moves op to the new top, above the last element.
    push(int(asize));
    ref_assign(op, &aref);
    return 0;
}

// any0 ... anyn-1 array astore array
int zastore(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_array_family(*op);
    const unsigned size = r_size(op);
    // Even a packed or no-access array takes zero elements.
    if (size == 0)
        return 0;
    // Packed arrays pass the family check above but are refused here.
    if (!r_has_type(op, t_array) || !r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    // op - osbot counts the operands below the array in this block.
    if (long(size) > op - osbot) {
        // The elements lie in lower blocks too.
        if (size >= ref_stack_count(&o_stack))
            qm_return_error(qm_error_stackunderflow);
        ref arr;
        ref_assign(&arr, op);
        const int code = ref_stack_store(&o_stack, &arr, size, 1, 0, true, idmemory, "astore");
        if (code < 0)
            return code;
        // Of size + 1 entries one remains, the slot of any0, which takes the array.
        ref_stack_pop(&o_stack, size);
        ref_assign(ref_stack_index(&o_stack, 0), &arr);
        return 0;
    }
    // The operands are still in place if this fails.
    const int code = refcpy_to_old(op, 0, op - size, size, idmemory, "astore");
    if (code < 0)
        return code;
    ref_assign(op - size, op);
    pop(size);
    return 0;
}

}  // namespace

// int array array
int zarray(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (op->value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    // Both range tests come before the conversion to unsigned, which would turn -1 into a huge
    // size.
    if (op->value.intval > 0xffff)
        qm_return_error(qm_error_limitcheck);
    const unsigned size = unsigned(op->value.intval);
    ref arr;
    const int code = qm_alloc_ref_array(imemory, &arr, a_all, size, "array");
    if (code < 0)
        return code;
    // Fill the elements before the array becomes reachable from the operand stack.
    refset_null_new(arr.value.refs, size, imemory_new_mask(iimemory));
    ref_assign(op, &arr);
    return 0;
}

// The digit is the operand count; astore declares just the array and checks for the others itself.
extern const op_def zarray_op_defs[] = {
    {"1aload", zaload},
    {"1array", zarray},
    {"1astore", zastore},
    {nullptr, nullptr},
};
