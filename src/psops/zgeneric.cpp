// Polymorphic operators: length, get, put, .forceput, getinterval,
// putinterval, forall and copy, over dictionaries, arrays, packed arrays,
// strings, names and byte blocks.
#include <cstring>

#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/isave.h"
#include "psi/istack.h"
#include "psi/iutil.h"
#include "psi/ivm.h"
#include "psops/zlang_ops.h"
#include "psops/zoperators.h"

namespace {

// An integer operand below a bound, compared unsigned (typecheck, rangecheck).
#define check_int_ltu(orf, u)                                                                      \
    do {                                                                                           \
        check_type(orf, t_integer);                                                                \
        if (uint32_t((orf).value.intval) >= uint32_t(u))                                           \
            qm_return_error(qm_error_rangecheck);                                                  \
    } while (0)
// Here the bound itself is allowed: an interval may start at the very end, and a byte value may be
// 0xff. A negative operand turns into a large unsigned number, -1 into 4294967295, and fails.
#define check_int_leu(orf, u)                                                                      \
    do {                                                                                           \
        check_type(orf, t_integer);                                                                \
        if (uint32_t((orf).value.intval) > uint32_t(u))                                            \
            qm_return_error(qm_error_rangecheck);                                                  \
    } while (0)

// Whether a type-9 object is a byte block (".bytestring").
inline bool is_bytestring(i_ctx_t *i_ctx_p, const ref *op)
{
    // The type is read from the object's header, so a null pointer must be ruled out first.
    return op->value.pstruct != nullptr && qm_object_type(imemory, op->value.pstruct) == &st_bytes;
}
// Call after is_bytestring has succeeded. The size comes from the object header, as the ref of a
// structure carries no length of its own.
inline unsigned bytestring_size(i_ctx_t *i_ctx_p, const ref *op)
{
    return qm_object_size(imemory, op->value.pstruct);
}

// ---- length, get, put -----------------------------------------------------------------

// composite length int
int zlength(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    switch (r_type(op)) {
    case t_array:
    case t_string:
    case t_mixedarray:
    case t_shortarray:
        check_read(*op);
        make_int(op, int32_t(r_size(op)));
        return 0;
    case t_dictionary:
        check_dict_read(*op);
        make_int(op, int32_t(dict_length(op)));
        return 0;
    // Names have no access test; the length is that of the text held in the name table.
    case t_name: {
        ref str;
        names_string_ref(the_name_table(imemory), op, &str);
        make_int(op, int32_t(r_size(&str)));
        return 0;
    }
    case t_astruct:
        if (!is_bytestring(i_ctx_p, op))
            qm_return_error(qm_error_typecheck);
        check_read(*op);
        make_int(op, int32_t(bytestring_size(i_ctx_p, op)));
        return 0;
    default:
        return check_type_failed(op);
    }
}

// composite index get any: every case but the common one.
[[gnu::noinline]] int get_general(i_ctx_t *i_ctx_p)
{
    // Leaves the result in the container's slot and pops the index. Operands stay as they were
    // until every check has passed, so an error finds them intact.
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    switch (r_type(op1)) {
    case t_dictionary: {
        check_dict_read(*op1);
        ref *pvalue = nullptr;
        // The key may be of any type. Not found and a failed lookup both end as undefined.
        if (dict_find(op1, op, &pvalue) <= 0)
            qm_return_error(qm_error_undefined);
        ref_assign(op1, pvalue);
        break;
    }
    case t_string:
        check_read(*op1);
        check_int_ltu(*op, r_size(op1));
        make_int(op1, op1->value.const_bytes[uint32_t(op->value.intval)]);
        break;
    case t_array:
    case t_mixedarray:
    case t_shortarray: {
        check_type(*op, t_integer);
        check_read(*op1);
        // The element goes through a local because op1 still holds the array being read. array_get
        // expands packed elements and tests the index against the bounds.
        ref elt;
        const int code = array_get(imemory, op1, op->value.intval, &elt);
        if (code < 0)
            return code;
        ref_assign(op1, &elt);
        break;
    }
    // A slot below the bottom of the stack has this type, so a missing operand is reported as an
    // underflow and not as a wrong type.
    case t_invalid:
        qm_return_error(qm_error_stackunderflow);
    default:
        qm_return_error(qm_error_typecheck);
    }
    pop(1);
    return 0;
}

}  // namespace

// composite index get any
// The common case first (get_array_fast: the checks of get_general in
// another order, with the same outcome when all pass), in a function of its
// own that saves no registers.
int zget(i_ctx_t *i_ctx_p)
{
    // On success the element already stands in the array's slot, so just the index is popped. On
    // failure the operands must be unchanged, since get_general starts over with them.
    if (get_array_fast(osp)) {
        pop(1);
        return 0;
    }
    return get_general(i_ctx_p);
}

namespace {

// Stores an integer 0..255 into byte index of a string or byte block.
int put_byte(const ref *pcont, byte *data, unsigned size, const ref *pindex, const ref *pvalue)
{
    // The check macros return from this function, so put_general gets their error as the code, and
    // nothing is stored unless access, index and value all pass.
    check_write(*pcont);
    check_int_ltu(*pindex, size);
    check_int_leu(*pvalue, 0xff);
    // No old value is recorded: in PostScript a restore does not undo changes to the bytes of
    // strings.
    data[uint32_t(pindex->value.intval)] = byte(pvalue->value.intval);
    return 0;
}

// composite index any put -: every case but the common one.
[[gnu::noinline]] int put_general(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    os_ptr op2 = op1 - 1;
    int code = 0;
    switch (r_type(op2)) {
    case t_dictionary:
        // While in_superexec is nonzero the write test is skipped, but dict_put still runs and its
        // errors are still returned.
        if (i_ctx_p->in_superexec == 0)
            check_dict_write(*op2);
        code = dict_put(op2, op1, op, &i_ctx_p->dict_stack);
        break;
    case t_array:
        check_write(*op2);
        check_int_ltu(*op1, r_size(op2));
        // An array must not refer to a value in a space that can be freed or restored before its
        // own, so such a store is refused before anything changes.
        if (!r_space_ok(op, r_space(op2)))
            qm_return_error(qm_error_invalidaccess);
        // The old element is recorded, so that a restore can bring it back.
        code =
            ref_assign_old(idmemory, op2, op2->value.refs + uint32_t(op1->value.intval), op, "put");
        break;
    case t_mixedarray:
    case t_shortarray:
        qm_return_error(qm_error_invalidaccess);
    case t_string:
        code = put_byte(op2, op2->value.bytes, r_size(op2), op1, op);
        break;
    case t_astruct:
        if (!is_bytestring(i_ctx_p, op2))
            qm_return_error(qm_error_typecheck);
        code = put_byte(op2, static_cast<byte *>(op2->value.pstruct), bytestring_size(i_ctx_p, op2),
                        op1, op);
        break;
    default:
        return check_type_failed(op2);
    }
    // The operands are popped after success only; on an error they remain for the error handler.
    if (code < 0)
        return code;
    pop(3);
    return 0;
}

}  // namespace

// composite index any put -
// The common case first (put_array_fast, which the interpreter loop also
// runs inline), in a function of its own that saves no registers; the rest
// (and every error) as before.
int zput(i_ctx_t *i_ctx_p)
{
    // A false result must leave the array unchanged, because put_general then repeats the checks
    // and does the store.
    if (put_array_fast(idmemory, osp)) {
        pop(3);
        return 0;
    }
    return put_general(i_ctx_p);
}

namespace {

// array index any .forceput -   and   dict key value .forceput -
// Stores without the access test; used by the start-up procedures to
// change read-only system dictionaries.
int zforceput(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    os_ptr op2 = op - 2;
    int code = 0;
    switch (r_type(op2)) {
    case t_array:
        // The access attribute is ignored, but the index is still tested, as a store outside the
        // array would damage other objects.
        check_int_ltu(*op1, r_size(op2));
        // A value newer than the array would dangle after a restore.
        if (r_space(op) > r_space(op2) && imemory_save_level(iimemory) != 0)
            qm_return_error(qm_error_invalidaccess);
        code =
            ref_assign_old(idmemory, op2, op2->value.refs + uint32_t(op1->value.intval), op, "put");
        break;
    case t_dictionary:
        if (op2->value.pdict == systemdict->value.pdict || imemory_save_level(iimemory) == 0) {
            const unsigned space = r_space(op2);
            // Marking the ref as local lets a value from any space pass the space test in
            // dict_put. Just this ref on the operand stack is changed, not the dictionary.
            r_set_space(op2, avm_local);
            code = dict_put(op2, op1, op, &i_ctx_p->dict_stack);
            // Put back even when dict_put failed, since the operand then stays on the stack and
            // must show its true space.
            r_set_space(op2, space);
        } else {
            code = dict_put(op2, op1, op, &i_ctx_p->dict_stack);
        }
        break;
    default:
        qm_return_error(qm_error_typecheck);
    }
    if (code < 0)
        return code;
    pop(3);
    return 0;
}

// ---- Intervals --------------------------------------------------------------------------

// composite index count getinterval subinterval
int zgetinterval(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    os_ptr op2 = op1 - 1;
    switch (r_type(op2)) {
    case t_array:
    case t_string:
    case t_mixedarray:
    case t_shortarray:
        break;
    default:
        return check_type_failed(op2);
    }
    check_read(*op2);
    // An index equal to the size is valid and gives an empty interval. This test also keeps the
    // subtraction in the next one from wrapping: with size 10 and index 7, a count up to 3 passes.
    check_int_leu(*op1, r_size(op2));
    unsigned index = uint32_t(op1->value.intval);
    check_int_leu(*op, r_size(op2) - index);
    const unsigned count = uint32_t(op->value.intval);
    // The result is the same ref moved forward and shortened, so it shares its elements with the
    // original, and a store through one is seen through the other.
    switch (r_type(op2)) {
    case t_array:
        op2->value.refs += index;
        break;
    case t_string:
        op2->value.bytes += index;
        break;
    case t_mixedarray: {
        const ref_packed *packed = op2->value.packed;
        // Elements of a mixed array differ in length, so the start is found by stepping over them
        // one at a time.
        for (; index > 0; --index)
            packed = packed_next(packed);
        op2->value.packed = packed;
        break;
    }
    case t_shortarray:
        // Here each element takes exactly one ref_packed, so plain pointer arithmetic is enough.
        op2->value.packed += index;
        break;
    }
    r_set_size(op2, count);
    pop(2);
    return 0;
}

// composite1 index composite2 putinterval -
int zputinterval(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr opindex = op - 1;
    os_ptr opto = opindex - 1;
    int code = 0;
    switch (r_type(opto)) {
    case t_invalid:
        // With too few operands, a wrong type on top is reported ahead of the underflow.
        if (!r_has_type(op, t_array) && !r_has_type(op, t_string) && !r_has_type(op, t_invalid))
            qm_return_error(qm_error_typecheck);
        qm_return_error(qm_error_stackunderflow);
    case t_mixedarray:
    case t_shortarray:
        qm_return_error(qm_error_invalidaccess);
    case t_array:
    case t_string:
        check_write(*opto);
        // copy_interval subtracts the index from the size without testing it, so the index must be
        // shown to be in range here.
        check_int_leu(*opindex, r_size(opto));
        code = copy_interval(i_ctx_p, opto, uint32_t(opindex->value.intval), op, "putinterval");
        break;
    case t_astruct: {
        check_write(*opto);
        if (!is_bytestring(i_ctx_p, opto))
            qm_return_error(qm_error_typecheck);
        // copy_interval cannot serve here, as it wants matching types and takes sizes from the
        // refs. The bounds are therefore tested by hand, and just a string is accepted as the
        // source.
        const unsigned dsize = bytestring_size(i_ctx_p, opto);
        check_int_leu(*opindex, dsize);
        const unsigned index = uint32_t(opindex->value.intval);
        check_read_type(*op, t_string);
        const unsigned ssize = r_size(op);
        if (ssize > dsize - index)
            qm_return_error(qm_error_rangecheck);
        if (ssize != 0)
            std::memmove(static_cast<byte *>(opto->value.pstruct) + index, op->value.const_bytes,
                         ssize);
        break;
    }
    default:
        qm_return_error(qm_error_typecheck);
    }
    if (code < 0)
        return code;
    pop(3);
    return 0;
}

// ---- copy ---------------------------------------------------------------------------------

// any1 ... anyn n copy any1 ... anyn any1 ... anyn
int zcopy_integer(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    unsigned count = 0;
    // op - osbot is the number of elements below the count in the top block. The unsigned
    // comparison also sends negative counts into this branch.
    if (uint32_t(op->value.intval) > uint32_t(op - osbot)) {
        // The elements may lie in lower blocks.
        if (op->value.intval >= int32_t(ref_stack_count(&o_stack)))
            qm_return_error(qm_error_stackunderflow);
        // The stack size includes the count operand, so with 3 elements below it the size is 4: a
        // count of 3 passes and 4 underflows. The signed comparison lets a negative count reach
        // this test.
        if (op->value.intval < 0)
            qm_return_error(qm_error_rangecheck);
        count = uint32_t(op->value.intval);
    } else if (op1 + (count = uint32_t(op->value.intval)) <= ostop) {
        // The elements and their copies fit in the top block.
        if (count != 0)
            std::memcpy(static_cast<void *>(op), op - count, count * sizeof(ref));
        // The first copy overwrites the count operand, so the stack grows by one less than count.
        // For a b 2 copy, two refs are copied to op and one slot is added; a count of 0 just drops
        // the operand.
        push(int(count) - 1);
        return 0;
    }
    // Reached when the elements span blocks or the copies do not fit in the top one. count is at
    // least 1 here, as 0 was handled above, so count - 1 does not wrap.
    const int code = ref_stack_push(&o_stack, count - 1);
    if (code < 0)
        return code;
    // Index 0 is the top of the stack. After a b 2 copy grows by one slot, index 0 takes b from
    // index 2, and index 1, the old count, takes a from index 3.
    for (unsigned i = 0; i < count; ++i)
        ref_assign(ref_stack_index(&o_stack, long(i)), ref_stack_index(&o_stack, long(i + count)));
    return 0;
}

}  // namespace

int zcopy(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const unsigned type = r_type(op);
    // Tested before check_op(2), because 0 copy is valid with nothing else on the stack.
    if (type == t_integer)
        return zcopy_integer(i_ctx_p);
    check_op(2);
    switch (type) {
    case t_array:
    case t_string: {
        os_ptr prfrom = op - 1;
        const int code = copy_interval(i_ctx_p, op, 0, prfrom, "copy");
        if (code < 0)
            return code;
        // The result is the filled front part of the destination, sharing its storage: (abc)
        // (xxxxx) copy returns abc, and the five-byte string now holds abcxx.
        r_set_size(op, r_size(prfrom));
        ref_assign(prfrom, op);
        pop(1);
        return 0;
    }
    case t_dictionary:
        return zcopy_dict(i_ctx_p);
    default:
        return check_type_failed(op);
    }
}

namespace {

// ---- forall -----------------------------------------------------------------------------------
//
// The execution stack holds, above a loop mark: the object (advanced in
// place), the procedure, for a dictionary the enumeration position, and the
// continuation. The interpreter pops the continuation before calling it, so
// each step finds the procedure (or the position) on top, moves the top past
// the continuation and pushes the procedure there again.

int array_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    es_ptr obj = esp - 1;
    if (r_size(obj) == 0) {
        esp -= 3;  // mark, object, procedure
        return o_pop_estack;
    }
    // Done before the object is advanced, so a full operand stack returns its error with this
    // element not yet consumed.
    push(1);
    ref_assign(op, obj->value.refs);
    // The object is advanced before the procedure runs, so the next call finds the following
    // element whatever the procedure does. The program's own ref keeps its size, as this is a
    // copy.
    r_dec_size(obj, 1);
    obj->value.refs++;
    // The continuation is still in the slot just above the top, because popping it moved only esp.
    // Adding 2 takes it back in and makes room for the copy of the procedure to run now.
    esp += 2;
    ref_assign(esp, obj + 1);
    return o_push_estack;
}

int packedarray_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    es_ptr obj = esp - 1;
    if (r_size(obj) == 0) {
        esp -= 3;
        return o_pop_estack;
    }
    push(1);
    const ref_packed *packed = obj->value.packed;
    // Expands the packed element into a full ref on the operand stack. packed_next then steps by
    // the element's own length, so both packed types can share this function.
    packed_get(imemory, packed, op);
    r_dec_size(obj, 1);
    obj->value.packed = packed_next(packed);
    esp += 2;
    ref_assign(esp, obj + 1);
    return o_push_estack;
}

int string_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    es_ptr obj = esp - 1;
    if (r_size(obj) == 0) {
        esp -= 3;
        return o_pop_estack;
    }
    push(1);
    // The byte is pushed as an integer from 0 to 255, not as a one-character string.
    make_int(op, *obj->value.const_bytes);
    r_dec_size(obj, 1);
    obj->value.bytes++;
    esp += 2;
    ref_assign(esp, obj + 1);
    return o_push_estack;
}

int dict_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // One slot lower than in the other continuations, because the enumeration position lies above
    // the procedure.
    es_ptr obj = esp - 2;
    push(2);  // room for the key and the value
    const int index = dict_next(obj, esp->value.intval, op - 1);
    if (index < 0) {
        // The room was taken before it was known whether an entry was left, so it is given back at
        // the end.
        pop(2);
        esp -= 4;  // mark, object, procedure, position
        return o_pop_estack;
    }
    // The dictionary ref itself does not move; this position alone carries the enumeration to the
    // next call.
    esp->value.intval = index;
    esp += 2;
    ref_assign(esp, obj + 1);
    return o_push_estack;
}

// The loop holds nothing outside the execution stack, so there is nothing to release when its mark
// is unwound.
int forall_cleanup(i_ctx_t *) { return 0; }

// composite proc forall -
int zforall(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr obj = op - 1;
    es_ptr ep = esp;
    es_ptr cproc = ep + 4;
    // A dictionary needs the most: mark, object, procedure, position, continuation and the copy of
    // the procedure, six in all. The slots above esp are filled on the strength of this test.
    check_estack(6);
    check_proc(*op);
    op_proc_t cont = nullptr;
    switch (r_type(obj)) {
    case t_array:
        check_read(*obj);
        cont = array_continue;
        break;
    case t_dictionary:
        check_dict_read(*obj);
        // The position takes the slot meant for the continuation, which moves up by one.
        make_int(cproc, dict_first(obj));
        ++cproc;
        cont = dict_continue;
        break;
    case t_string:
        check_read(*obj);
        cont = string_continue;
        break;
    case t_mixedarray:
    case t_shortarray:
        check_read(*obj);
        cont = packedarray_continue;
        break;
    default:
        // esp has not moved yet, so an error here leaves nothing to undo on the execution stack.
        return check_type_failed(obj);
    }
    make_op_estack(cproc, cont);
    make_mark_estack(ep + 1, es_for, forall_cleanup);
    ref_assign(ep + 2, obj);
    ref_assign(ep + 3, op);
    // Leaves the continuation just above the top, as if the interpreter had popped it, so the
    // first step can be called directly. For an empty object that call removes the frame again.
    esp = cproc - 1;
    pop(2);
    return cont(i_ctx_p);
}

}  // namespace

// Shared by putinterval and copy. The caller must make sure that index is not above the size of
// the destination, or the size test below would wrap.
int copy_interval(i_ctx_t *i_ctx_p, ref *prto, unsigned index, const ref *prfrom,
                  client_name_t cname)
{
    const unsigned fromtype = r_type(prfrom);
    const unsigned fromsize = r_size(prfrom);
    // The types must match, except that a packed source may be expanded into an ordinary array.
    if (!(fromtype == r_type(prto) ||
          ((fromtype == t_shortarray || fromtype == t_mixedarray) && r_has_type(prto, t_array))))
        return check_type_failed(prfrom);
    check_read(*prfrom);
    check_write(*prto);
    // With a destination of 5 elements and index 3, a source of 2 fits and one of 3 is a
    // rangecheck.
    if (fromsize > r_size(prto) - index)
        qm_return_error(qm_error_rangecheck);
    switch (fromtype) {
    case t_array:
        return refcpy_to_old(prto, index, prfrom->value.refs, fromsize, idmemory, cname);
    case t_string:
        // Source and destination can be overlapping intervals of one string, so memmove is needed.
        if (fromsize != 0)
            std::memmove(prto->value.bytes + index, prfrom->value.const_bytes, fromsize);
        return 0;
    case t_mixedarray:
    case t_shortarray: {
        // Every element is tested against the destination's space before
        // anything is stored.
        const ref_packed *packed = prfrom->value.packed;
        for (unsigned i = 0; i < fromsize; ++i, packed = packed_next(packed)) {
            ref elt;
            packed_get(imemory, packed, &elt);
            if (!r_space_ok(&elt, r_space(prto)))
                qm_return_error(qm_error_invalidaccess);
        }
        packed = prfrom->value.packed;
        ref *pdest = prto->value.refs + index;
        for (unsigned i = 0; i < fromsize; ++i, ++pdest, packed = packed_next(packed)) {
            ref elt;
            packed_get(imemory, packed, &elt);
            // Each replaced element is recorded for restore, as in put.
            const int code = ref_assign_old(idmemory, prto, pdest, &elt, cname);
            if (code < 0)
                return code;
        }
        return 0;
    }
    default:
        qm_return_error(qm_error_typecheck);
    }
}

// The entries are matched to the fields of the structure by position, so their order must not
// change.
extern const qm_language_operators psops_language_operators = {zget, zput, zcopy, zsave, zrestore};

// The names with a percent sign are the continuations zforall places on the execution stack; they
// expect its layout there and take no operands.
extern const op_def zgeneric_op_defs[] = {
    {"1copy", zcopy},
    {"2forall", zforall},
    {"3.forceput", zforceput},
    {"2get", zget},
    {"3getinterval", zgetinterval},
    {"1length", zlength},
    {"3put", zput},
    {"3putinterval", zputinterval},
    {"0%array_continue", array_continue},
    {"0%dict_continue", dict_continue},
    {"0%packedarray_continue", packedarray_continue},
    {"0%string_continue", string_continue},
    {nullptr, nullptr},
};
