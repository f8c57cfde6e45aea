// The calculator compiler: a PostScript procedure of numbers, booleans, the
// calculator operators and if / ifelse / repeat constructs turned into the
// byte code of a calculator function.
#include <cstring>

#include "base/param_list_c.h"
#include "device/device.h"
#include "pscolor/function_operators.h"
#include "psi/build_config.h"
#include "psi/graphics_operands.h"
#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/iname.h"
#include "psi/iopdef.h"

namespace {

// The outermost procedure has depth 0. A body at depth 10 still compiles, but a procedure inside
// it ends in limitcheck, so the recursion of compile is bounded.
constexpr int max_psc_depth = 10;

struct calc_op {
    op_proc_t proc;
    byte opcode;
};

// The operators that compile, found by name in the operator tables once:
// both procedures of copy, and any operator entered by two tables.
struct calc_op_table {
    calc_op ops[64];
    int count = 0;
    // These stay null when no operator table holds the name, and resolves_to_oper then matches
    // nothing.
    op_proc_t if_proc = nullptr, ifelse_proc = nullptr, repeat_proc = nullptr;
    calc_op_table()
    {
        const qm_build_config &conf = qm_build_conf();
        for (unsigned t = 0; t < conf.op_defs_all_count; ++t) {
            for (const op_def *def = conf.op_defs_all[t]; def->oname != nullptr; ++def) {
                if (def->proc == nullptr || op_def_is_internal(def))
                    continue;
                const char *name = op_def_name(def);
                if (std::strcmp(name, "if") == 0)
                    if_proc = def->proc;
                else if (std::strcmp(name, "ifelse") == 0)
                    ifelse_proc = def->proc;
                else if (std::strcmp(name, "repeat") == 0)
                    repeat_proc = def->proc;
                // The opcode is the position of the name in calc_op_names, so the order of that
                // array has to agree with the opcode numbering. A name found in two tables gets
                // two pairs with the same opcode.
                for (int op = 0; op < calc_op_byte; ++op)
                    if (std::strcmp(name, calc_op_names[op]) == 0 && count < 64)
                        ops[count++] = {def->proc, byte(op)};
            }
        }
    }
    int opcode_of(op_proc_t proc) const
    {
        // Compares procedure addresses, not names, so an operator bound to another name still
        // compiles to its own opcode.
        for (int i = 0; i < count; ++i)
            if (ops[i].proc == proc)
                return ops[i].opcode;
        return -1;
    }
};

const calc_op_table &calc_ops()
{
    // Built on the first call and shared by later ones, so the operator tables are scanned once.
    static const calc_op_table table;
    return table;
}

bool is_operator(const ref *r) { return r_btype(r) == t_operator; }

// The executable operator behind an object: itself, or an executable name's
// value through the dictionary stack.
const ref *resolve(i_ctx_t *i_ctx_p, const ref *r)
{
    if (is_operator(r) && r_is_executable(r))
        return r;
    // Literal names and literal operators fall through to null, as does a name that is undefined
    // or bound to something other than an executable operator.
    if (r_has_type(r, t_name) && r_is_executable(r)) {
        const ref *v = dstack_find_name_by_index(&i_ctx_p->dict_stack,
                                                 names_index(the_name_table(imemory), r));
        if (v != nullptr && is_operator(v) && r_is_executable(v))
            return v;
    }
    return nullptr;
}

bool resolves_to_oper(i_ctx_t *i_ctx_p, const ref *r, op_proc_t proc)
{
    const ref *o = resolve(i_ctx_p, r);
    return o != nullptr && proc != nullptr && o->value.opproc == proc;
}

// The put functions serve both passes. With a null p they just report the byte count; otherwise
// they also write and advance the caller's p. The count must not depend on p, because the buffer
// is sized from the first pass.
int put_op(byte *&p, byte op)
{
    if (p != nullptr)
        *p++ = op;
    return 1;
}
int put_int(byte *&p, int v)
{
    // Values 0 to 255 take 2 bytes and others take 5: 255 is stored as calc_op_byte and one byte,
    // while 256 and -1 need calc_op_int and four bytes.
    if (v >= 0 && v <= 255) {
        if (p != nullptr) {
            *p++ = calc_op_byte;
            *p++ = byte(v);
        }
        return 2;
    }
    if (p != nullptr) {
        *p++ = calc_op_int;
        // Copied bytewise because p can stand at any alignment; the value keeps the machine's byte
        // order.
        std::memcpy(p, &v, 4);
        p += 4;
    }
    return 5;
}
int put_float(byte *&p, float v)
{
    if (p != nullptr) {
        *p++ = calc_op_float;
        std::memcpy(p, &v, 4);
        p += 4;
    }
    return 5;
}

// Stores target - instruction - 3 as the 2-byte length of the instruction.
void psc_fixup(byte *instr, const byte *target)
{
    // The 3 bytes are the instruction itself, an opcode and two length bytes, high byte first.
    // With instr at offset 10 and target at 300 the length is 287, stored as 1 and 31.
    const long len = long(target - instr - 3);
    instr[1] = byte(len >> 8);
    instr[2] = byte(len);
}

bool name_is(i_ctx_t *i_ctx_p, const ref *r, const char *text)
{
    if (!r_has_type(r, t_name))
        return false;
    ref s;
    names_string_ref(the_name_table(imemory), r, &s);
    // Name strings carry a length, so the sizes are compared first and memcmp stays within both
    // texts.
    return r_size(&s) == std::strlen(text) &&
           std::memcmp(s.value.const_bytes, text, r_size(&s)) == 0;
}

const ref *name_value(i_ctx_t *i_ctx_p, const ref *r)
{
    return dstack_find_name_by_index(&i_ctx_p->dict_stack, names_index(the_name_table(imemory), r));
}

// The two-name tint-transform idiom: 1 when compiled, 0 when the procedure
// is no such idiom, or an error.
int compile_tint_idiom(i_ctx_t *i_ctx_p, const ref *pref, byte *&p, int &size)
{
    // The tests and the reading of the coefficients all come before the first put, so a return of
    // 0 leaves p and size untouched and compile can go on with the general path.
    if (r_size(pref) != 2)
        return 0;
    ref e0, e1;
    if (array_get(imemory, pref, 0, &e0) < 0 || array_get(imemory, pref, 1, &e1) < 0)
        return 0;
    if (!name_is(i_ctx_p, &e0, "tint_params") ||
        !name_is(i_ctx_p, &e1, "CorelTintTransformFunction"))
        return 0;
    const ref *params = name_value(i_ctx_p, &e0), *fn = name_value(i_ctx_p, &e1);
    if (params == nullptr || fn == nullptr || !r_is_array(params) || !r_is_array(fn) ||
        r_size(params) % 4 != 0 || r_size(fn) != 31 || r_size(params) == 0)
        return 0;
    // The array holds four coefficients for each of the N inputs; the one for input j and output c
    // is at c + 4 * j.
    const int N = int(r_size(params) / 4);
    float v[256];
    if (4 * N > 256)
        return 0;
    for (int k = 0; k < 4 * N; ++k) {
        ref e;
        if (array_get(imemory, params, k, &e) < 0)
            return 0;
        if (r_has_type(&e, t_integer))
            v[k] = float(e.value.intval);
        else if (r_has_type(&e, t_real))
            v[k] = e.value.realval;
        else
            return 0;
    }
    // Emits code for output c = 1 - product over j of (1 - tint j * coefficient). With tints 0.5
    // and 0.2 and coefficients 1 and 0.5 this gives 1 - 0.5 * 0.9 = 0.55. A zero coefficient makes
    // its factor 1 and is left out.
    for (int c = 0; c < 4; ++c) {
        bool first = true;
        for (int j = 0; j < N; ++j) {
            const float vjc = v[c + 4 * j];
            if (vjc == 0)
                continue;
            if (first) {
                // The first 1 waits for the final subtraction, the second starts this factor.
                // Above tint j then lie both ones, the c finished outputs and the N - 1 - j later
                // tints, hence the index N + c - j + 1. For N = 2, c = 0, j = 0 that is 3.
                size += put_int(p, 1);
                size += put_int(p, 1);
                size += put_int(p, N + c - j + 1);
            } else {
                // Here the running product is on the stack as well, so tint j lies one deeper than
                // in the first case.
                size += put_int(p, 1);
                size += put_int(p, N + c - j + 2);
            }
            size += put_op(p, calc_op_index);
            if (vjc != 1) {
                size += put_float(p, vjc);
                size += put_op(p, calc_op_mul);
            }
            size += put_op(p, calc_op_sub);
            if (!first)
                size += put_op(p, calc_op_mul);
            first = false;
        }
        // With no nonzero coefficient nothing was pushed for this output and a plain 0 stands in;
        // otherwise the waiting 1 minus the product is the result.
        size += first ? put_int(p, 0) : put_op(p, calc_op_sub);
    }
    // The roll moves the four outputs below the N tints, which leaves the tints on top to be
    // popped.
    size += put_int(p, N + 4);
    size += put_int(p, 4);
    size += put_op(p, calc_op_roll);
    for (int j = 0; j < N; ++j)
        size += put_op(p, calc_op_pop);
    return 1;
}

// 0 when the current device allows repeat loops (also when it does not say).
int check_repeat_allowed(i_ctx_t *i_ctx_p)
{
    qx_device *dev = qm_currentdevice(igs);
    if (dev == nullptr)
        return 0;
    qm_c_param_list list;
    qm_c_param_list_write(&list,
                          imemory->non_gc_memory != nullptr ? imemory->non_gc_memory : imemory);
    int code = qm_getdeviceparams(dev, &list);
    bool allow = true;
    if (code >= 0) {
        // The list was filled in write mode and must be switched before it can be read.
        qm_c_param_list_read(&list);
        code = param_read_bool(&list, "AllowPSRepeatFunctions", &allow);
        // A value that can't be read as a boolean counts as permission; an error from
        // qm_getdeviceparams itself is still returned below.
        if (code < 0)
            allow = true, code = 0;
    }
    qm_c_param_list_release(&list);
    if (code < 0)
        return code;
    return allow ? 0 : qm_error_here(qm_error_rangecheck);
}

int compile(i_ctx_t *i_ctx_p, const ref *pref, int depth, byte *&p, int &size);

}  // namespace

// Compiles twice through check_psc_function, first with no buffer to learn the size, then into a
// string of that size. Both passes must take the same path; no PostScript code runs between them
// that could rebind a name. After a failure past the tint parameters, params is freed here.
int make_type4_function(i_ctx_t *i_ctx_p, ref *space, ref *pproc, qm_function_t **ppfn)
{
    *ppfn = nullptr;
    qm_memory_t *mem = imemory;
    qm_function_calculator_params params = {};
    int code = fn_tint_params(i_ctx_p, space, &params, mem, "make_type4_function(Domain)",
                              "make_type4_function(Range)");
    if (code < 0)
        return code;
    int size = 0;
    code = check_psc_function(i_ctx_p, pproc, 0, nullptr, &size);
    byte *ops = nullptr;
    if (code >= 0) {
        // The extra byte holds the closing calc_op_return, which compile doesn't emit or count.
        ops = qm_alloc_string(mem, uint(size) + 1, "make_type4_function(ops)");
        if (ops == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    if (code >= 0) {
        // The string is handed to params before the second pass, so the shared cleanup below
        // releases it if that pass fails.
        params.ops = {ops, uint(size) + 1};
        // check_psc_function takes the incoming size as a write offset, so it has to go back to 0
        // or the second pass would start at the end of the buffer.
        size = 0;
        code = check_psc_function(i_ctx_p, pproc, 0, ops, &size);
        ops[size] = calc_op_return;
    }
    if (code >= 0)
        code = qm_function_calculator_init(ppfn, &params, mem);
    if (code < 0)
        qm_function_calculator_free_params(&params, mem);
    return code;
}

// On entry *psize is the number of bytes already in use, and writing starts there; on success it
// includes the new code, and on error it's left unchanged.
int check_psc_function(i_ctx_t *i_ctx_p, const ref *pref, int depth, byte *ops, int *psize)
{
    byte *p = ops != nullptr ? ops + *psize : nullptr;
    int size = *psize;
    int code = compile(i_ctx_p, pref, depth, p, size);
    if (code >= 0)
        *psize = size;
    return code;
}

namespace {

int compile(i_ctx_t *i_ctx_p, const ref *pref, int depth, byte *&p, int &size)
{
    const calc_op_table &table = calc_ops();
    // The idiom is tried on the outermost procedure alone, since its code consumes the whole input
    // stack.
    if (depth == 0) {
        int code = compile_tint_idiom(i_ctx_p, pref, p, size);
        if (code != 0)
            return code < 0 ? code : 0;
    }
    const long count = long(r_size(pref));
    for (long i = 0; i < count; ++i) {
        ref elt;
        int code = array_get(imemory, pref, i, &elt);
        if (code < 0)
            return code;
        // Simple objects emit their code and continue with the next element; whatever else reaches
        // the end of the switch must be a procedure.
        switch (r_btype(&elt)) {
        case t_boolean:
            size += put_op(p, elt.value.boolval ? calc_op_true : calc_op_false);
            continue;
        case t_integer:
            size += put_int(p, elt.value.intval);
            continue;
        case t_real:
            size += put_float(p, elt.value.realval);
            continue;
        case t_operator: {
            if (!r_is_executable(&elt))
                qm_return_error(qm_error_rangecheck);
            const int opcode = table.opcode_of(elt.value.opproc);
            if (opcode < 0)
                qm_return_error(qm_error_rangecheck);
            size += put_op(p, byte(opcode));
            continue;
        }
        case t_name: {
            if (!r_is_executable(&elt))
                qm_return_error(qm_error_rangecheck);
            // In PostScript true and false are names bound to booleans, not operators, so they
            // would fail the operator test below. They are matched by text before any dictionary
            // lookup.
            if (name_is(i_ctx_p, &elt, "true") || name_is(i_ctx_p, &elt, "false")) {
                size += put_op(p, name_is(i_ctx_p, &elt, "true") ? calc_op_true : calc_op_false);
                continue;
            }
            const ref *v = name_value(i_ctx_p, &elt);
            if (v == nullptr)
                qm_return_error(qm_error_undefined);
            if (!is_operator(v))
                qm_return_error(qm_error_typecheck);
            if (!r_is_executable(v))
                qm_return_error(qm_error_rangecheck);
            const int opcode = table.opcode_of(v->value.opproc);
            if (opcode < 0)
                qm_return_error(qm_error_rangecheck);
            size += put_op(p, byte(opcode));
            continue;
        }
        default:
            break;
        }
        if (!r_is_xproc(&elt))
            qm_return_error(qm_error_typecheck);
        if (depth == max_psc_depth)
            qm_return_error(qm_error_limitcheck);
        ref next;
        // A procedure means nothing alone: the next element has to be if, repeat or the second
        // procedure of an ifelse. One that ends the array gives rangecheck.
        if (i + 1 >= count || array_get(imemory, pref, i + 1, &next) < 0)
            qm_return_error(qm_error_rangecheck);
        // Leaves room for an instruction whose length is known once the body is compiled; head
        // remembers where to fill it in.
        byte *head = p;
        if (p != nullptr)
            p += 3;
        size += 3;
        if ((code = compile(i_ctx_p, &elt, depth + 1, p, size)) < 0)
            return code;
        if (resolves_to_oper(i_ctx_p, &next, table.repeat_proc)) {
            if ((code = check_repeat_allowed(i_ctx_p)) < 0)
                return code;
            // The length is set before the end marker is written and so leaves it out. The body {
            // 2 mul } takes 3 bytes: the length is 3 and the whole loop takes 7.
            if (head != nullptr) {
                head[0] = calc_op_repeat;
                psc_fixup(head, p);
            }
            size += put_op(p, calc_op_repeat_end);
            i += 1;
        } else if (resolves_to_oper(i_ctx_p, &next, table.if_proc)) {
            if (head != nullptr) {
                head[0] = calc_op_if;
                psc_fixup(head, p);
            }
            i += 1;
        } else {
            ref last;
            if (!r_is_xproc(&next) || i + 2 >= count ||
                array_get(imemory, pref, i + 2, &last) < 0 ||
                !resolves_to_oper(i_ctx_p, &last, table.ifelse_proc))
                qm_return_error(qm_error_rangecheck);
            byte *else_head = p;
            if (p != nullptr)
                p += 3;
            size += 3;
            // The jump of the if must land behind the else instruction, so p is moved past that
            // first. For { 1 } { 0 } ifelse the if is at 0, the else at 5 and the second body at
            // 8: the lengths are 5 and 2, and the total is 10 bytes.
            if (head != nullptr) {
                head[0] = calc_op_if;
                psc_fixup(head, p);
            }
            if ((code = compile(i_ctx_p, &next, depth + 1, p, size)) < 0)
                return code;
            if (else_head != nullptr) {
                else_head[0] = calc_op_else;
                psc_fixup(else_head, p);
            }
            // Skips the second procedure and the ifelse; the loop's own increment skips the first.
            i += 2;
        }
    }
    return 0;
}

}  // namespace
