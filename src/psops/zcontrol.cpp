// Control operators. None of them loops inside the operator: each pushes a
// mark, its loop state and a continuation on the execution stack and returns
// to the interpreter, which runs the continuation when it reaches it. So the
// interpreter may switch contexts, collect or report an error between any
// two iterations.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/imain.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/istack.h"
#include "psops/zfile.h"
#include "psops/zoperators.h"

// Operator results (see the interpreter loop).
namespace {
constexpr int o_push_estack = 5;
constexpr int o_pop_estack = 14;
}  // namespace

namespace {

// "exit", "stop" or ".stop" with nothing to end: the failing procedure and
// invalidexit go to the operand stack, and the interpreter quits with them.
int unmatched_exit(os_ptr op, op_proc_t failed)
{
    make_oper(op - 1, 0, failed);
    make_int(op, qm_error_invalidexit);
    return qm_error_Quit;
}

// Entries from the top down to and including the innermost stopped mark
// whose mask shares a bit with mask; 0 when there is none.
unsigned count_to_stopped(i_ctx_t *i_ctx_p, int32_t mask)
{
    ref_stack_enum_t rsenum;
    unsigned scanned = 0;
    ref_stack_enum_begin(&rsenum, &e_stack);
    do {
        for (unsigned i = rsenum.size; i-- > 0;) {
            const ref *ep = rsenum.ptr + i;
            ++scanned;
            if (r_is_estack_mark(ep) && estack_mark_index(ep) == es_stopped) {
                // The mask lies two entries above the mark.
                const ref *pmask = ref_stack_index(&e_stack, long(scanned) - 3);
                if (pmask != nullptr && r_has_type(pmask, t_integer) &&
                    (pmask->value.intval & mask) != 0)
                    return scanned;
            }
        }
    } while (ref_stack_enum_next(&rsenum));
    return 0;
}

// Counts the execution stack, with or without the marks.
unsigned count_exec_stack(i_ctx_t *i_ctx_p, bool include_marks)
{
    const unsigned count = ref_stack_count(&e_stack);
    if (include_marks)
        return count;
    unsigned marks = 0;
    for (unsigned i = 0; i < count; ++i)
        if (r_is_estack_mark(ref_stack_index(&e_stack, long(i))))
            ++marks;
    return count - marks;
}

}  // namespace

// ---- exec and its relatives --------------------------------------------------

// obj1 ... objn n .execn -: runs obj1, then obj2, ... objn
static int zexecn(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    const uint32_t n = uint32_t(op->value.intval);
    if (n == UINT32_MAX)
        qm_return_error(qm_error_rangecheck);
    if (n > uint32_t(op - osbot))
        qm_return_error(qm_error_stackunderflow);
    check_estack(int(n));
    es_ptr const esp_orig = esp;
    for (uint32_t i = 1; i <= n; ++i) {
        const ref *rp = op - i;
        if (r_type_uses_access(r_type(rp)) && r_is_executable(rp) && !r_has_attr(rp, a_execute)) {
            esp = esp_orig;
            qm_return_error(qm_error_invalidaccess);
        }
        // An executable null on the execution stack would be a mark.
        if (r_has_type(rp, t_null) && r_is_executable(rp))
            continue;
        ++esp;
        ref_assign(esp, rp);
    }
    esfile_check_cache(i_ctx_p);
    pop(int(n) + 1);
    return o_push_estack;
}

// ---- for -------------------------------------------------------------------------
//
// Integer loop state, from the mark up: control, increment, limit, procedure.
// When the next control value would overflow 32 bits the control entry
// becomes a null, and the continuation ends the loop at its next test.

namespace {

int for_real_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    es_ptr ep = esp;
    const float var = ep[-3].value.realval;
    const float incr = ep[-2].value.realval;
    const float limit = ep[-1].value.realval;
    if (incr >= 0 ? var > limit : var < limit) {
        esp -= 5;
        return o_pop_estack;
    }
    push(1);
    make_real(op, var);
    ep[-3].value.realval = var + incr;
    ref_assign(ep + 2, ep);
    esp = ep + 2;
    return o_push_estack;
}

// A real limit of the integer loop, truncated towards zero and kept in range.
int32_t int_limit(float limit, bool positive)
{
    if (std::isnan(limit))
        return positive ? INT32_MAX : INT32_MIN;
    if (limit >= 2147483647.0f)
        return INT32_MAX;
    if (limit <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(limit);
}

}  // namespace

// init incr limit proc for -
static int zfor(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    float params[3] = {0.0f, 0.0f, 0.0f};
    // Three integers, the usual case, need no conversion.
    const bool ints = r_has_type(op - 3, t_integer) && r_has_type(op - 2, t_integer) &&
                      r_has_type(op - 1, t_integer);
    if (!ints) {
        const int code = float_params(op - 1, 3, params);
        if (code < 0)
            return code;
    }
    if (ints ? op[-3].value.intval == 0 && op[-2].value.intval == 0
             : params[0] == 0.0f && params[1] == 0.0f) {
        pop(4);
        return 0;
    }
    check_estack(7);
    check_proc(*op);
    es_ptr ep = esp;
    make_mark_estack(ep + 1, es_for, no_cleanup);
    if (r_has_type(op - 3, t_integer) && r_has_type(op - 2, t_integer)) {
        const int32_t incr = op[-2].value.intval;
        make_int(ep + 2, op[-3].value.intval);
        make_int(ep + 3, incr);
        if (r_has_type(op - 1, t_integer))
            make_int(ep + 4, op[-1].value.intval);
        else
            make_int(ep + 4, int_limit(params[2], incr >= 0));
        make_op_estack(ep + 6, incr >= 0 ? for_pos_int_continue : for_neg_int_continue);
    } else {
        make_real(ep + 2, params[0]);
        make_real(ep + 3, params[1]);
        make_real(ep + 4, params[2]);
        make_op_estack(ep + 6, for_real_continue);
    }
    ref_assign(ep + 5, op);
    esp = ep + 6;
    pop(4);
    return o_push_estack;
}

// first n last proc %for_samples -: proc runs n + 1 times with values from
// first to last. State: index, first, n, last, procedure.
static int for_samples_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    es_ptr ep = esp;
    const int32_t i = ep[-4].value.intval;
    const int32_t n = ep[-2].value.intval;
    if (i > n) {
        esp -= 6;
        return o_pop_estack;
    }
    push(1);
    const float first = ep[-3].value.realval, last = ep[-1].value.realval;
    make_real(op, n == 0 ? first : (first * float(n - i) + last * float(i)) / float(n));
    ep[-4].value.intval = i + 1;
    ref_assign(ep + 2, ep);
    esp = ep + 2;
    return o_push_estack;
}

static int zfor_samples(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(op[-3], t_real);
    check_type(op[-2], t_integer);
    check_type(op[-1], t_real);
    check_proc(*op);
    check_estack(8);
    es_ptr ep = esp;
    make_mark_estack(ep + 1, es_for, no_cleanup);
    make_int(ep + 2, 0);
    ref_assign(ep + 3, op - 3);
    ref_assign(ep + 4, op - 2);
    ref_assign(ep + 5, op - 1);
    ref_assign(ep + 6, op);
    make_op_estack(ep + 7, for_samples_continue);
    esp = ep + 7;
    pop(4);
    return o_push_estack;
}

// ---- repeat and loop -----------------------------------------------------------

static int repeat_continue(i_ctx_t *i_ctx_p)
{
    es_ptr ep = esp;  // the procedure; the count lies below it
    if (--ep[-1].value.intval >= 0) {
        ref_assign(ep + 2, ep);
        esp = ep + 2;
        return o_push_estack;
    }
    esp -= 3;
    return o_pop_estack;
}

// int proc repeat -
static int zrepeat(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_proc(*op);
    check_type(op[-1], t_integer);
    if (op[-1].value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    check_estack(5);
    es_ptr ep = esp;
    make_mark_estack(ep + 1, es_for, no_cleanup);
    ref_assign(ep + 2, op - 1);
    ref_assign(ep + 3, op);
    make_op_estack(ep + 4, repeat_continue);
    esp = ep + 3;
    pop(2);
    return repeat_continue(i_ctx_p);
}

static int loop_continue(i_ctx_t *i_ctx_p)
{
    es_ptr ep = esp;
    ref_assign(ep + 2, ep);
    esp = ep + 2;
    return o_push_estack;
}

// proc loop -
static int zloop(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_proc(*op);
    check_estack(4);
    es_ptr ep = esp;
    make_mark_estack(ep + 1, es_for, no_cleanup);
    ref_assign(ep + 2, op);
    make_op_estack(ep + 3, loop_continue);
    esp = ep + 2;
    pop(1);
    return loop_continue(i_ctx_p);
}

// - exit -
static int zexit(i_ctx_t *i_ctx_p)
{
    ref_stack_enum_t rsenum;
    unsigned scanned = 0;
    ref_stack_enum_begin(&rsenum, &e_stack);
    do {
        for (unsigned i = rsenum.size; i-- > 0;) {
            const ref *ep = rsenum.ptr + i;
            ++scanned;
            if (!r_is_estack_mark(ep))
                continue;
            switch (estack_mark_index(ep)) {
            case es_for:
                pop_estack(i_ctx_p, scanned);
                return o_pop_estack;
            case es_stopped:
                qm_return_error(qm_error_invalidexit);
            default:
                break;
            }
        }
    } while (ref_stack_enum_next(&rsenum));
    os_ptr op = osp;
    push(2);
    return unmatched_exit(op, zexit);
}

// ---- stop and stopped -------------------------------------------------------------

// - stop -: ends the innermost stopped context, which then returns true
int zstop(i_ctx_t *i_ctx_p)
{
    const unsigned count = count_to_stopped(i_ctx_p, 1);
    if (count == 0) {
        os_ptr op = osp;
        push(2);
        return unmatched_exit(op, zstop);
    }
    check_ostack(2);
    pop_estack(i_ctx_p, count);
    os_ptr op = osp;
    push(1);
    make_true(op);
    return o_pop_estack;
}

// result mask .stop -
static int zzstop(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    const unsigned count = count_to_stopped(i_ctx_p, op->value.intval);
    check_op(2);
    if (count == 0)
        return unmatched_exit(op, zzstop);
    ref result;
    ref_assign(&result, op - 1);
    pop(2);
    pop_estack(i_ctx_p, count);
    op = osp;
    push(1);
    ref_assign(op, &result);
    return o_pop_estack;
}

// The object ran to its end: push the saved result, drop the context.
static int stopped_push(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    ref_assign(op, esp - 1);
    esp -= 3;
    return o_pop_estack;
}

// any stopped bool
static int zstopped(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_estack(5);
    push_mark_estack(es_stopped, no_cleanup);
    ++esp;
    make_false(esp);
    ++esp;
    make_int(esp, 1);
    push_op_estack(stopped_push);
    push_op_estack(zexec);
    return o_push_estack;
}

// any result mask .stopped result'
static int zzstopped(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    check_op(3);
    check_estack(5);
    push_mark_estack(es_stopped, no_cleanup);
    ++esp;
    ref_assign(esp, op - 1);
    ++esp;
    ref_assign(esp, op);
    push_op_estack(stopped_push);
    push_op_estack(zexec);
    pop(2);
    return o_push_estack;
}

// mask .instopped result true | false
static int zinstopped(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    const unsigned count = count_to_stopped(i_ctx_p, op->value.intval);
    if (count == 0) {
        make_false(op);
        return 0;
    }
    push(1);
    // The saved result lies just above the mark.
    ref_assign(op - 1, ref_stack_index(&e_stack, long(count) - 2));
    make_true(op);
    return 0;
}

// ---- The execution stack as data ----------------------------------------------------

// - countexecstack int
static int zcountexecstack(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_int(op, int32_t(count_exec_stack(i_ctx_p, false)));
    return 0;
}

// bool .countexecstack int
static int zcountexecstack1(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    make_int(op, int32_t(count_exec_stack(i_ctx_p, op->value.boolval != 0)));
    return 0;
}

namespace {

// Makes execute-only every procedure that holds a privileged operator,
// directly, in a nested procedure or in literal data inside it, and every
// literal array that holds one directly or in nested literal data. A
// literal array of procedures (a table) stays readable: the procedures in
// it are sealed themselves. The access bits of a ref are changed in place,
// in every reachable container, without a save record: a later restore
// must not make such a body readable again.
struct privileged_sealer {
    struct holds_t {
        bool direct = false;   // a privileged operator among the elements
        bool literal = false;  // a literal array element that holds one
        bool proc = false;     // a procedure element that holds one
    };
    i_ctx_t *i_ctx_p;
    // What is known of the containers met so far, in open-addressed tables
    // (some 9,000 arrays at start-up, never removed): an array by its body,
    // size and type, a dictionary by its address. The array table starts at
    // the size start-up needs and fills to three quarters: each doubling
    // touches a new, larger block of memory, page by page.
    struct array_slot {
        const void *body = nullptr;
        unsigned shape = 0;
        holds_t h;
    };
    std::vector<array_slot> arrays = std::vector<array_slot>(16384);
    size_t array_count = 0;
    std::vector<const void *> dicts = std::vector<const void *>(1024);
    size_t dict_count = 0;

    static size_t slot_hash(const void *body, unsigned shape)
    {
        const auto v = reinterpret_cast<std::uintptr_t>(body) ^ (std::uintptr_t(shape) << 40);
        return size_t((v >> 3) * 0x9e3779b97f4a7c15ull >> 20);
    }
    // The slot of an array, or the empty slot where it goes.
    array_slot &array_find(const void *body, unsigned shape)
    {
        const size_t mask = arrays.size() - 1;
        for (size_t i = slot_hash(body, shape) & mask;; i = (i + 1) & mask) {
            array_slot &slot = arrays[i];
            if (slot.body == nullptr || (slot.body == body && slot.shape == shape))
                return slot;
        }
    }
    void array_insert(const void *body, unsigned shape, holds_t h)
    {
        if (4 * (array_count + 1) > 3 * arrays.size()) {
            std::vector<array_slot> old(arrays.size() * 2);
            old.swap(arrays);
            for (const array_slot &slot : old)
                if (slot.body != nullptr)
                    array_find(slot.body, slot.shape) = slot;
        }
        array_slot &slot = array_find(body, shape);
        if (slot.body == nullptr)
            ++array_count;
        slot = array_slot{body, shape, h};
    }
    // Whether the dictionary is new (and now known).
    bool dict_insert(const void *pdict)
    {
        if (2 * (dict_count + 1) > dicts.size()) {
            std::vector<const void *> old(dicts.size() * 2, nullptr);
            old.swap(dicts);
            for (const void *d : old)
                if (d != nullptr)
                    dict_insert_fresh(d);
        }
        const size_t mask = dicts.size() - 1;
        for (size_t i = slot_hash(pdict, 0) & mask;; i = (i + 1) & mask) {
            if (dicts[i] == pdict)
                return false;
            if (dicts[i] == nullptr) {
                dicts[i] = pdict;
                ++dict_count;
                return true;
            }
        }
    }
    void dict_insert_fresh(const void *pdict)
    {
        const size_t mask = dicts.size() - 1;
        size_t i = slot_hash(pdict, 0) & mask;
        while (dicts[i] != nullptr)
            i = (i + 1) & mask;
        dicts[i] = pdict;
    }
    unsigned depth = 0;
    static constexpr unsigned max_depth = 1000;

    // Which native operator indexes are privileged, told once for the walk
    // (the walk asks for every operator element it meets).
    std::vector<unsigned char> privileged_index = [] {
        std::vector<unsigned char> v(op_def_count);
        for (unsigned i = 1; i < op_def_count; ++i)
            v[i] = op_def_is_privileged(op_index_def(i));
        return v;
    }();
    bool is_privileged_index(unsigned index) const
    {
        return index < op_def_count && privileged_index[index];
    }
    bool is_privileged_op(const ref *p) const
    {
        return r_btype(p) == t_operator && is_privileged_index(op_index(p));
    }

    static void seal(ref *p)
    {
        r_clear_attrs(p, a_read | a_write);
        r_set_attrs(p, a_execute);
    }

    // Whether the ref holds a privileged operator (an array as its
    // executability says), sealing the arrays on the way.
    bool visit(ref *p)
    {
        switch (r_type(p)) {
        case t_array:
        case t_mixedarray:
        case t_shortarray:
            return visit_array(p);
        case t_dictionary:
            visit_dict(p->value.pdict);
            return false;
        case t_oparray:
            // A public operator: its body is sealed where its table holds it.
            visit_array(const_cast<ref *>(p->value.const_refs));
            return false;
        default:
            return is_privileged_op(p);
        }
    }

    bool visit_array(ref *p)
    {
        // Arrays outside VM (constant tables) hold no PostScript-made
        // procedure and may not be written.
        if (!r_is_array(p) || r_space(p) == avm_foreign)
            return false;
        const void *body = p->value.refs;
        const unsigned shape = unsigned(r_size(p)) | (r_type(p) << 16);
        holds_t h;
        // (An array without a body has no elements: nothing to note.)
        if (array_slot *known = body != nullptr ? &array_find(body, shape) : nullptr;
            known != nullptr && known->body != nullptr) {
            h = known->h;
        } else if (depth >= max_depth) {
            h.direct = true;  // too deep to look into (and not noted): sealed to be safe
        } else {
            // Noted as holding nothing while it is scanned: a cycle back to
            // it adds nothing. Its slot is the empty one just found, unless
            // the table grows first; it is found again only if the table
            // grew while the array was scanned.
            size_t index = 0;
            size_t table_size = 0;
            if (body != nullptr) {
                if (4 * (array_count + 1) > 3 * arrays.size()) {
                    array_insert(body, shape, h);
                    index = size_t(&array_find(body, shape) - arrays.data());
                } else {
                    *known = array_slot{body, shape, h};
                    ++array_count;
                    index = size_t(known - arrays.data());
                }
                table_size = arrays.size();
            }
            ++depth;
            h = scan_array(p);
            --depth;
            if (body != nullptr) {
                if (arrays.size() == table_size)
                    arrays[index].h = h;
                else
                    array_find(body, shape).h = h;
            }
        }
        const bool holds = h.direct || h.literal || (r_is_executable(p) && h.proc);
        if (holds)
            seal(p);
        return holds;
    }

    void note(holds_t &h, ref *elt)
    {
        if (visit(elt)) {
            if (!r_is_array(elt))
                h.direct = true;
            else if (r_is_executable(elt))
                h.proc = true;
            else
                h.literal = true;
        }
    }

    holds_t scan_array(ref *p)
    {
        holds_t h;
        const unsigned size = r_size(p);
        if (r_has_type(p, t_array)) {
            for (unsigned i = 0; i < size; ++i)
                note(h, p->value.refs + i);
            return h;
        }
        const ref_packed *pp = p->value.packed;
        for (unsigned i = 0; i < size; ++i) {
            if (r_is_packed(pp)) {
                if (r_packed_type(pp) == pt_executable_operator &&
                    is_privileged_index(*pp & packed_value_mask))
                    h.direct = true;
                ++pp;
            } else {
                note(h, const_cast<ref *>(packed_as_ref(pp)));
                pp += packed_per_ref;
            }
        }
        return h;
    }

    void visit_dict(dict *pdict)
    {
        if (pdict == nullptr || !dict_insert(pdict) || depth >= max_depth)
            return;
        ++depth;
        const unsigned n = r_size(&pdict->values);
        for (unsigned i = 0; i < n; ++i)
            visit(pdict->values.value.refs + i);
        --depth;
    }
};

// - .sealprivileged -: seals what the job can reach (the dictionary stack,
// systemdict, and the operators defined in PostScript).
int zsealprivileged(i_ctx_t *i_ctx_p)
{
    privileged_sealer sealer{i_ctx_p};
    sealer.visit_dict(systemdict->value.pdict);
    const unsigned count = ref_stack_count(&d_stack);
    for (unsigned i = 0; i < count; ++i) {
        ref *pd = ref_stack_index(&d_stack, long(i));
        if (pd != nullptr && r_has_type(pd, t_dictionary))
            sealer.visit_dict(pd->value.pdict);
    }
    for (op_array_table *table :
         {&i_ctx_p->op_array_table_global, &i_ctx_p->op_array_table_local}) {
        ref *procs = &table->table;
        if (!r_has_type(procs, t_array))
            continue;
        for (unsigned i = 0; i < r_size(procs); ++i)
            sealer.visit(procs->value.refs + i);
    }
    return 0;
}

}  // namespace

namespace {

// Copies the execution stack into the array at the top of the operand stack
// (whose size is already the count), the top entry into its last element.
int do_execstack(i_ctx_t *i_ctx_p, bool include_marks, ref *parray)
{
    const unsigned count = ref_stack_count(&e_stack);
    unsigned dest = r_size(parray);
    for (unsigned depth = 0; depth < count && dest > 0; ++depth) {
        const ref *ep = ref_stack_index(&e_stack, long(depth));
        if (!include_marks && r_is_estack_mark(ep))
            continue;
        ref entry;
        execstack_entry(i_ctx_p, ep, &entry);
        ref *slot = parray->value.refs + --dest;
        const int code = ref_save_in(imemory, parray, slot, "execstack");
        if (code < 0)
            return code;
        ref_assign_new_in(imemory, slot, &entry);
    }
    return 0;
}

int execstack_common(i_ctx_t *i_ctx_p, ref *parray, bool include_marks, op_proc_t cont)
{
    if (!r_is_array(parray))
        return check_type_failed(parray);
    const unsigned count = count_exec_stack(i_ctx_p, include_marks);
    if (count > r_size(parray))
        qm_return_error(qm_error_rangecheck);
    if (!r_has_attr(parray, a_write))
        qm_return_error(qm_error_invalidaccess);
    // Every entry stored must be allowed in the array's VM space.
    if (r_space(parray) != avm_local) {
        const unsigned total = ref_stack_count(&e_stack);
        for (unsigned depth = 0; depth < total; ++depth) {
            const ref *ep = ref_stack_index(&e_stack, long(depth));
            if (!include_marks && r_is_estack_mark(ep))
                continue;
            if (!r_space_ok(ep, r_space(parray)) && !r_has_type(ep, t_struct) &&
                !r_has_type(ep, t_astruct))
                qm_return_error(qm_error_invalidaccess);
        }
    }
    check_estack(1);
    r_set_size(parray, count);
    push_op_estack(cont);
    return o_push_estack;
}

int execstack_continue(i_ctx_t *i_ctx_p) { return do_execstack(i_ctx_p, false, osp); }

int execstack2_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const int code = do_execstack(i_ctx_p, op->value.boolval != 0, op - 1);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

}  // namespace

// array execstack subarray
static int zexecstack(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    return execstack_common(i_ctx_p, op, false, execstack_continue);
}

// array bool .execstack subarray
static int zexecstack2(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    return execstack_common(i_ctx_p, op - 1, op->value.boolval != 0, execstack2_continue);
}

// - currentfile file
static int zcurrentfile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    if (esfile == nullptr) {
        const unsigned count = ref_stack_count(&e_stack);
        for (unsigned depth = 0; depth < count; ++depth) {
            ref *ep = ref_stack_index(&e_stack, long(depth));
            if (r_has_type(ep, t_file) && r_is_executable(ep)) {
                // Only an entry of the top block can be cached.
                if (ep >= esbot)
                    esfile = ep;
                ref_assign(op, ep);
                r_clear_attrs(op, a_executable);
                return 0;
            }
        }
        make_invalid_file(i_ctx_p, op);
        return 0;
    }
    ref_assign(op, esfile);
    r_clear_attrs(op, a_executable);
    return 0;
}

// ---- superexec and .runandhide ------------------------------------------------------

// Runs both at the normal end and when unwinding.
static int end_superexec(i_ctx_t *i_ctx_p)
{
    --i_ctx_p->in_superexec;
    return 0;
}

// proc superexec -
static int zsuperexec(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    if (!r_is_executable(op))
        return 0;
    check_estack(3);
    push_mark_estack(es_other, end_superexec);
    push_op_estack(end_superexec);
    ++esp;
    ref_assign(esp, op);
    esfile_check_cache(i_ctx_p);
    ++i_ctx_p->in_superexec;
    pop(1);
    return o_push_estack;
}

namespace {

// Pushes the hidden object back with its attributes; hidden and attrs are
// the two entries of the frame.
int restore_hidden(i_ctx_t *i_ctx_p, const ref *attrs, const ref *hidden)
{
    os_ptr op = osp;
    push(1);
    ref_assign(op, hidden);
    op->type_attrs = static_cast<uint16_t>(attrs->value.intval);
    return 0;
}

// The normal end: the hidden copy is on top of the execution stack.
int end_runandhide(i_ctx_t *i_ctx_p)
{
    const int code = restore_hidden(i_ctx_p, esp - 1, esp);
    if (code < 0)
        return code;
    esp -= 2;  // the mark is left for the interpreter to pass over
    return o_pop_estack;
}

// Unwinding: the frame lies just above the new top.
int err_end_runandhide(i_ctx_t *i_ctx_p) { return restore_hidden(i_ctx_p, esp + 2, esp + 3); }

}  // namespace

// obj proc .runandhide -: runs proc with obj unreachable from the stacks
static int zrunandhide(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    if (!r_is_array(op - 1))
        return check_type_failed(op - 1);
    if (!r_is_executable(op))
        return 0;
    check_estack(5);
    push_mark_estack(es_other, err_end_runandhide);
    ++esp;
    make_int(esp, op[-1].type_attrs);
    ++esp;
    ref_assign(esp, op - 1);
    r_clear_attrs(esp, a_all);
    push_op_estack(end_runandhide);
    ++esp;
    ref_assign(esp, op);
    pop(2);
    return o_push_estack;
}

// ---- .cond ---------------------------------------------------------------------------

namespace {

// Moves an array-family ref past two elements.
void advance_two(ref *parr)
{
    if (r_has_type(parr, t_array)) {
        parr->value.refs += 2;
    } else {
        const ref_packed *p = parr->value.packed;
        parr->value.packed = packed_next(packed_next(p));
    }
    r_dec_size(parr, 2);
}

}  // namespace

// The test has run; its result is on the operand stack, the clause array
// (from the current pair on) on top of the execution stack.
static int cond_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    es_ptr ep = esp;
    check_type(*op, t_boolean);
    const bool result = op->value.boolval != 0;
    if (result) {
        ref action;
        const int code = array_get(imemory, ep, 1, &action);
        if (code < 0)
            return code;
        pop(1);
        ref_assign(ep, &action);
        return o_pop_estack;
    }
    if (r_size(ep) > 2) {
        check_estack(2);
        pop(1);
        advance_two(ep);
        push_op_estack(cond_continue);
        ++esp;
        const int code = array_get(imemory, ep, 0, esp);
        if (code < 0) {
            esp -= 2;
            return code;
        }
        return o_push_estack;
    }
    pop(1);
    --esp;
    return o_pop_estack;
}

// [{test} {action} ...] .cond -
static int zcond(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (!r_is_array(op))
        return check_type_failed(op);
    if (!r_has_attr(op, a_execute))
        qm_return_error(qm_error_invalidaccess);
    if ((r_size(op) & 1) != 0)
        qm_return_error(qm_error_rangecheck);
    if (r_size(op) == 0) {
        pop(1);
        return 0;
    }
    check_estack(3);
    es_ptr ep = esp;
    ref_assign(ep + 1, op);
    make_op_estack(ep + 2, cond_continue);
    const int code = array_get(imemory, op, 0, ep + 3);
    if (code < 0)
        return code;
    esp = ep + 3;
    pop(1);
    return o_push_estack;
}

// ---- Leaving the interpreter ------------------------------------------------------------

// any int .quit -: the interpreter takes both operands
static int zquit(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    check_type(*op, t_integer);
    return qm_error_Quit;
}

// - .needinput -: asks the client for more text; only the procedure that
// feeds the string-run protocol's file may, and elsewhere it is an error.
static int zneedinput(i_ctx_t *i_ctx_p)
{
    const qm_main_instance *minst = get_minst_from_memory(imemory);
    if (minst == nullptr || !minst->string_run_open)
        qm_return_error(qm_error_invalidaccess);
    return qm_error_NeedInput;
}

extern const op_def zcontrol1_op_defs[] = {
    {"1.cond", zcond},
    {"0countexecstack", zcountexecstack},
    {"1.countexecstack", zcountexecstack1},
    {"0currentfile", zcurrentfile},
    {"1exec", zexec},
    {"1.execn", zexecn},
    {"1execstack", zexecstack},
    {"2.execstack", zexecstack2},
    {"0exit", zexit},
    {"2if", zif},
    {"3ifelse", zifelse},
    {"0.instopped", zinstopped},
    {"0.needinput", zneedinput},
    {"0.sealprivileged", zsealprivileged},
    {nullptr, nullptr},
};

extern const op_def zcontrol2_op_defs[] = {
    {"4for", zfor},         {"1loop", zloop},         {"2.quit", zquit},
    {"2repeat", zrepeat},   {"0stop", zstop},         {"1.stop", zzstop},
    {"1stopped", zstopped}, {"2.stopped", zzstopped}, {nullptr, nullptr},
};

extern const op_def zcontrol3_op_defs[] = {
    {"1%cond_continue", cond_continue},
    {"1%execstack_continue", execstack_continue},
    {"2%execstack2_continue", execstack2_continue},
    {"0%for_pos_int_continue", for_pos_int_continue},
    {"0%for_neg_int_continue", for_neg_int_continue},
    {"0%for_real_continue", for_real_continue},
    {"4%for_samples", zfor_samples},
    {"0%for_samples_continue", for_samples_continue},
    {"0%loop_continue", loop_continue},
    {"0%repeat_continue", repeat_continue},
    {"0%stopped_push", stopped_push},
    {"1superexec", zsuperexec},
    {"0%end_superexec", end_superexec},
    {"2.runandhide", zrunandhide},
    {"0%end_runandhide", end_runandhide},
    {nullptr, nullptr},
};
