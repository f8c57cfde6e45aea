// Calculator functions: a byte-code stack program over the inputs, its
// validation, the stack machine, and the writer that turns the program back
// into PostScript text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "function/function_internal.h"
#include "stream/stream.h"
#include "stream/stream_print.h"

// Indexed directly by opcode when the program is written out as text, so the names must stay in
// the order of the enumerators before calc_op_byte. A name in the wrong place changes the text of
// every program using that operator, and with one too few the last entry is null.
const char *const calc_op_names[calc_op_byte] = {
    "abs",   "add",   "and",  "atan", "bitshift", "ceiling", "cos", "cvi", "cvr", "div",
    "exp",   "floor", "idiv", "ln",   "log",      "mod",     "mul", "neg", "not", "or",
    "round", "sin",   "sqrt", "sub",  "truncate", "xor",     "eq",  "ge",  "gt",  "le",
    "lt",    "ne",    "copy", "dup",  "exch",     "index",   "pop", "roll"};

namespace {

// The cast works because every kind opens with the same head, and its parameter record opens with
// the common parameters. It checks nothing: pfn must have been built by
// qm_function_calculator_init, which holds for calls that arrive through calculator_procs.
const qm_function_calculator_t *as_calculator(const qm_function_t *pfn)
{
    return reinterpret_cast<const qm_function_calculator_t *>(pfn);
}

// Guard entries below the stack carry t_none. No operator accepts that type, so stack underflow
// shows up as an ordinary typecheck.
enum value_type : int { t_none = 0, t_bool = 1, t_int = 2, t_float = 3 };
// The type tells which union member is valid: f for t_float, i for the others, with a boolean held
// as 0 or 1 in i. Code that changes a value from one kind to another has to set both.
struct calc_value {
    int type;
    union {
        int32_t i;
        float f;
    };
};

// Number of bytes that follow an opcode in the program. The validator, the interpreter and the
// text writer all step by this count, so an opcode with operands must be listed here or all three
// would read its operands as instructions.
int operand_bytes(byte op)
{
    switch (op) {
    case calc_op_byte:
        return 1;
    case calc_op_int:
    case calc_op_float:
        return 4;
    case calc_op_if:
    case calc_op_else:
    case calc_op_repeat:
        return 2;
    default:
        return 0;
    }
}

// Branch lengths are stored high byte first, so the bytes 1, 4 mean 260. They count from the byte
// after the two length bytes. Int and float literals differ: they are copied in the machine's own
// byte order.
inline unsigned branch_length(const byte *p) { return (unsigned(p[0]) << 8) | p[1]; }

// Degrees as the PostScript operators use them.
double deg_to_rad(double d) { return d * (M_PI / 180.0); }
// Multiples of 90 degrees are answered exactly, because M_PI is rounded and std::cos would give a
// tiny non-zero value at 90. fmod keeps the sign of d, hence the negative cases: 450 reduces to 90
// and gives 0, -180 gives -1.
double cos_degrees(double d)
{
    double r = std::fmod(d, 360.0);
    if (r == 0 || r == 360 || r == -360)
        return 1;
    if (r == 90 || r == -270)
        return 0;
    if (r == 180 || r == -180)
        return -1;
    if (r == 270 || r == -90)
        return 0;
    return std::cos(deg_to_rad(r));
}
// Shifting by 90 degrees reuses the exact cases of the cosine: sin 180 becomes cos 90, which is
// exactly 0, and sin 270 becomes cos 180, which is -1.
double sin_degrees(double d) { return cos_degrees(d - 90); }

bool is_number(const calc_value &v) { return v.type == t_int || v.type == t_float; }

// An integer becomes a float; anything else stays.
void make_float(calc_value &v)
{
    if (v.type == t_int) {
        v.type = t_float;
        v.f = float(v.i);
    }
}

// Mixed int and float operands of a binary operator become floats.
void to_floats(calc_value &s, calc_value &t)
{
    make_float(s);
    make_float(t);
}

// One evaluation's machine: the operand stack, whose two guard entries of type
// none below the first value give a short stack's missing operands a type that
// every operator refuses; the open repeat loops; the program counter.
struct calc_machine {
    // Two guards plus max_calc_values values. Two are enough because the interpreter looks at the
    // top entry and the one below it before anything is checked, and on an empty stack those are
    // exactly the two guards.
    calc_value stack[max_calc_values + 2];
    calc_value *bottom;  // the last guard; values start above it
    calc_value *vsp;     // the top value
    // An open repeat loop: the passes still to run, including the current one, and the address its
    // body starts at. The size of 10 must agree with the test in calc_repeat and with the nesting
    // limit in qm_function_calculator_init.
    struct loop {
        int32_t count;
        const byte *body;
    } loops[10];
    int nloops;
    const byte *pc;
    const byte *end;

    // The number of real values, guards not counted; 0 when vsp is at bottom.
    int depth() const { return int(vsp - bottom); }
    bool full() const { return depth() >= max_calc_values; }
};

// The inputs on the stack as floats, the program counter at its start.
void calc_start(calc_machine &mc, const qm_function_calculator_params &p, const float *in)
{
    mc.stack[0].type = mc.stack[1].type = t_none;
    mc.stack[0].i = mc.stack[1].i = 0;
    mc.bottom = mc.stack + 1;
    mc.vsp = mc.bottom;
    mc.nloops = 0;
    mc.pc = p.ops.data;
    mc.end = p.ops.data + p.ops.size;
    // Pushes without testing for a full stack; the constructor's limit of max_calc_values on m is
    // what keeps this loop inside the array. The last input ends up on top.
    for (int i = 0; i < p.m; ++i) {
        ++mc.vsp;
        mc.vsp->type = t_float;
        mc.vsp->f = in[i];
    }
}

// abs and neg; the most negative integer has no integer opposite and becomes
// a float.
int calc_sign(byte op, calc_value &t)
{
    if (!is_number(t))
        qm_return_error(qm_error_typecheck);
    if (t.type == t_int) {
        // Negating this value as an int32_t would overflow, which is undefined, so both abs and
        // neg give 2147483648 as a float.
        if (t.i == INT32_MIN) {
            t.type = t_float;
            t.f = 2147483648.0f;
        } else {
            t.i = op == calc_op_abs ? (t.i < 0 ? -t.i : t.i) : -t.i;
        }
    } else {
        t.f = op == calc_op_abs ? std::fabs(t.f) : -t.f;
    }
    return 0;
}

// add, sub and mul into s: an integer while the result fits, else a float.
int calc_arith(byte op, calc_value &s, calc_value &t)
{
    if (!is_number(s) || !is_number(t))
        qm_return_error(qm_error_typecheck);
    if (s.type == t_int && t.type == t_int) {
        // The product of two 32-bit integers fits in 64 bits, so r is exact and the range test
        // below can be trusted. For example, 50000 times 50000 is 2500000000, above INT32_MAX, so
        // the result becomes a float.
        const int64_t a = s.i, b = t.i;
        const int64_t r = op == calc_op_add ? a + b : op == calc_op_sub ? a - b : a * b;
        if (r >= INT32_MIN && r <= INT32_MAX) {
            s.i = int32_t(r);
        } else {
            s.type = t_float;
            s.f = op == calc_op_mul ? float(double(a) * double(b)) : float(r);
        }
    } else {
        to_floats(s, t);
        s.f = op == calc_op_add ? s.f + t.f : op == calc_op_sub ? s.f - t.f : s.f * t.f;
    }
    return 0;
}

// div, exp and atan into s, in floats; atan in degrees from 0 up to 360.
int calc_real_binary(byte op, calc_value &s, calc_value &t)
{
    if (!is_number(s) || !is_number(t))
        qm_return_error(qm_error_typecheck);
    to_floats(s, t);
    if (op == calc_op_div) {
        if (t.f == 0)
            qm_return_error(qm_error_undefinedresult);
        s.f = s.f / t.f;
    } else if (op == calc_op_exp) {
        s.f = float(std::pow(double(s.f), double(t.f)));
    } else {
        if (s.f == 0 && t.f == 0)
            qm_return_error(qm_error_undefinedresult);
        // s is the numerator and t the denominator. atan2 yields -180 to 180 degrees, and negative
        // angles are moved up by a full turn: 1 0 atan gives 90, while -1 0 atan gives -90 and
        // then 270.
        double a = std::atan2(double(s.f), double(t.f)) * (180.0 / M_PI);
        if (a < 0)
            a += 360;
        if (a >= 360)
            a -= 360;
        s.f = float(a);
    }
    return 0;
}

// and, or and xor into s, of booleans or integers alike.
int calc_logical(byte op, calc_value &s, const calc_value &t)
{
    if ((s.type != t_bool && s.type != t_int) || (t.type != t_bool && t.type != t_int))
        qm_return_error(qm_error_typecheck);
    // Only i is rewritten, so the result keeps the type of s. Two booleans give a boolean, since
    // the bitwise operators map 0 and 1 to 0 and 1.
    s.i = op == calc_op_and ? (s.i & t.i) : op == calc_op_or ? (s.i | t.i) : (s.i ^ t.i);
    return 0;
}

// not: logical of a boolean, bitwise of an integer.
int calc_not(calc_value &t)
{
    if (t.type == t_bool)
        t.i = !t.i;
    else if (t.type == t_int)
        t.i = ~t.i;
    else
        qm_return_error(qm_error_typecheck);
    return 0;
}

// bitshift, idiv and mod of two integers into s.
int calc_integer_binary(byte op, calc_value &s, const calc_value &t)
{
    if (s.type != t_int || t.type != t_int)
        qm_return_error(qm_error_typecheck);
    if (op == calc_op_bitshift) {
        // Shifting as unsigned makes the right shift fill with zeros and keeps the left shift of a
        // negative number well defined. For example, -8 shifted by -1 gives 2147483644, not -4.
        const uint32_t v = uint32_t(s.i);
        const int sh = t.i;
        // Shifting a 32-bit value by 32 or more is undefined in C++, so such counts are answered
        // with 0 directly. A positive count shifts left, a negative one right.
        s.i = sh > 31 || sh < -31 ? 0 : int32_t(sh >= 0 ? v << sh : v >> -sh);
    } else if (op == calc_op_idiv) {
        if (t.i == 0)
            qm_return_error(qm_error_undefinedresult);
        // The quotient would be 2147483648, which no int32_t holds; the division itself would be
        // undefined and traps on some processors.
        if (s.i == INT32_MIN && t.i == -1)
            qm_return_error(qm_error_rangecheck);
        s.i /= t.i;
    } else {
        if (t.i == 0)
            qm_return_error(qm_error_undefinedresult);
        // The remainder by -1 is 0 for any integer. Answering it without dividing avoids the same
        // overflow for INT32_MIN, so mod succeeds where idiv reports an error.
        s.i = t.i == -1 ? 0 : s.i % t.i;
    }
    return 0;
}

// n j roll: both operands popped, the n values below them turned by j.
int calc_roll(calc_machine &mc)
{
    const calc_value &s = mc.vsp[-1], &t = mc.vsp[0];
    if (s.type != t_int || t.type != t_int)
        qm_return_error(qm_error_typecheck);
    const int count = s.i;
    // The depth still includes the two operands, so only depth - 2 values are available to turn.
    if (count < 0 || count > mc.depth() - 2)
        qm_return_error(qm_error_rangecheck);
    const int32_t shift = t.i;
    mc.vsp -= 2;
    if (count > 0) {
        // Reduces the shift to 0 up to count - 1. With three values, a shift of -1 becomes 2 and a
        // shift of 7 becomes 1.
        int j = int(int64_t(shift) % count);
        if (j < 0)
            j += count;
        calc_value *first = mc.vsp - count + 1;
        // A value moves from position k to (k + j) % count, so a positive shift moves values
        // towards the top and wraps the top ones to the bottom: a b c with j = 1 becomes c a b,
        // with j = -1 it becomes b c a. The temporary array keeps a value from being overwritten
        // before it has moved.
        calc_value tmp[max_calc_values];
        for (int k = 0; k < count; ++k)
            tmp[(k + j) % count] = first[k];
        std::memcpy(first, tmp, sizeof(calc_value) * size_t(count));
    }
    return 0;
}

// ceiling, floor, round and truncate keep a float a float; cvi makes an
// integer of it. Integers pass unchanged.
int calc_round(byte op, calc_value &t)
{
    if (!is_number(t))
        qm_return_error(qm_error_typecheck);
    if (t.type != t_float)
        return 0;
    const double x = t.f;
    if (op == calc_op_cvi) {
        const double r = std::trunc(x);
        // Written as a negated test so that a NaN, for which every comparison is false, is refused
        // too. The bounds are compared as doubles, which hold both exactly; converting an
        // out-of-range value to int32_t would be undefined.
        if (!(r >= INT32_MIN && r <= INT32_MAX))
            qm_return_error(qm_error_rangecheck);
        t.type = t_int;
        t.i = int32_t(r);
        return 0;
    }
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2. Truncate goes towards zero, so -2.7
    // gives -2. Working in double keeps the addition of 0.5 from rounding a float just below 0.5
    // up to 1.
    const double r = op == calc_op_ceiling ? std::ceil(x)
                     : op == calc_op_floor ? std::floor(x)
                     : op == calc_op_round ? std::floor(x + 0.5)
                                           : (x >= 0 ? std::floor(x) : std::ceil(x));
    t.f = float(r);
    return 0;
}

// cos, sin (in degrees), sqrt, ln and log: floats of either kind of number.
int calc_real_unary(byte op, calc_value &t)
{
    if (!is_number(t))
        qm_return_error(qm_error_typecheck);
    // An integer is widened straight to double, which is exact; going through float first would
    // lose digits above 2 to the 24th.
    const double x = t.type == t_int ? double(t.i) : double(t.f);
    const double r = op == calc_op_cos    ? cos_degrees(x)
                     : op == calc_op_sin  ? sin_degrees(x)
                     : op == calc_op_sqrt ? std::sqrt(x)
                     : op == calc_op_ln   ? std::log(x)
                                          : std::log10(x);
    t.type = t_float;
    t.f = float(r);
    return 0;
}

// One comparison of a and b.
template <class T>
bool compare(byte op, T a, T b)
{
    return op == calc_op_eq   ? a == b
           : op == calc_op_ne ? a != b
           : op == calc_op_ge ? a >= b
           : op == calc_op_gt ? a > b
           : op == calc_op_le ? a <= b
                              : a < b;
}

// eq and ne of two booleans or two numbers, ge, gt, le and lt of numbers: a
// boolean into s.
int calc_compare(byte op, calc_value &s, calc_value &t)
{
    bool r;
    if ((op == calc_op_eq || op == calc_op_ne) && s.type == t_bool && t.type == t_bool) {
        r = s.i == t.i;
        if (op == calc_op_ne)
            r = !r;
    } else {
        if (!is_number(s) || !is_number(t))
            qm_return_error(qm_error_typecheck);
        if (s.type == t_int && t.type == t_int) {
            // Two integers are compared as integers because large ones may coincide as floats:
            // 16777217 and 16777216 differ here but would be equal after conversion. A mixed pair
            // does take the float path.
            r = compare<int32_t>(op, s.i, t.i);
        } else {
            to_floats(s, t);
            r = compare<float>(op, s.f, t.f);
        }
    }
    s.type = t_bool;
    s.i = r ? 1 : 0;
    return 0;
}

// n copy: the count popped, the n values below it pushed again.
int calc_copy(calc_machine &mc)
{
    const calc_value &t = mc.vsp[0];
    if (t.type != t_int)
        qm_return_error(qm_error_typecheck);
    const int d = mc.depth(), count = t.i;
    // The count itself is on the stack and cannot be copied, hence d - 1.
    if (count < 0 || count > d - 1)
        qm_return_error(qm_error_rangecheck);
    // The count gives up its place, so the final depth is d - 1 + count. This must be tested
    // before the move, which writes past the present top.
    if (d - 1 + count > max_calc_values)
        qm_return_error(qm_error_limitcheck);
    // From here t refers to a free slot that the move may overwrite, which is why the count was
    // taken into a local first. With a b 2 copy, the top steps back to b and the result is a b a
    // b.
    --mc.vsp;
    std::memmove(mc.vsp + 1, mc.vsp - count + 1, sizeof(calc_value) * size_t(count));
    mc.vsp += count;
    return 0;
}

// n index: the count replaced by the value n below it.
int calc_index(calc_machine &mc)
{
    calc_value &t = mc.vsp[0];
    if (t.type != t_int)
        qm_return_error(qm_error_typecheck);
    const int d = mc.depth(), k = t.i;
    // The depth includes the index itself, so the deepest value reachable is d - 2. Index 0 names
    // the value just below: 10 20 0 index yields 20, and 10 20 1 index yields 10.
    if (k < 0 || k > d - 2)
        qm_return_error(qm_error_rangecheck);
    t = mc.vsp[-1 - k];
    return 0;
}

// byte, int, float, true and false: the literal pushed, the program counter
// past its operand bytes.
int calc_push_literal(calc_machine &mc, byte op)
{
    // The interpreter has already checked that the operand bytes are there, so only stack space is
    // tested here.
    if (mc.full())
        qm_return_error(qm_error_limitcheck);
    calc_value v;
    if (op == calc_op_byte) {
        v.type = t_int;
        v.i = *mc.pc++;
    } else if (op == calc_op_int) {
        v.type = t_int;
        // Copied bytewise because operands follow one-byte opcodes and may lie at any address,
        // aligned or not.
        std::memcpy(&v.i, mc.pc, 4);
        mc.pc += 4;
    } else if (op == calc_op_float) {
        v.type = t_float;
        std::memcpy(&v.f, mc.pc, 4);
        mc.pc += 4;
    } else {
        v.type = t_bool;
        v.i = op == calc_op_true;
    }
    *++mc.vsp = v;
    return 0;
}

// if: the condition t (the caller pops it); when false, the branch skipped,
// which leaves the program counter at an else part if there is one.
int calc_if(calc_machine &mc, const calc_value &t)
{
    if (t.type != t_bool)
        qm_return_error(qm_error_typecheck);
    const unsigned len = branch_length(mc.pc);
    mc.pc += 2;
    // For an ifelse the skipped length includes the closing else instruction with its two length
    // bytes, so a false condition lands on the first instruction of the else part. A true
    // condition runs the body, and its closing else then jumps over that part.
    if (t.i == 0)
        mc.pc += len;
    return 0;
}

// repeat: the count t (the caller pops it); a loop opened on the body, or
// the body and its repeat_end skipped for a count of 0 or less.
int calc_repeat(calc_machine &mc, const calc_value &t)
{
    if (t.type != t_int)
        qm_return_error(qm_error_typecheck);
    const int32_t count = t.i;
    const unsigned len = branch_length(mc.pc);
    mc.pc += 2;
    if (count <= 0) {
        // The length covers the body only; the extra 1 steps over repeat_end, which would
        // otherwise run without a loop of its own.
        mc.pc += len + 1;
        return 0;
    }
    if (mc.nloops == 10)
        qm_return_error(qm_error_limitcheck);
    // The program counter already stands on the body's first instruction, so that address is kept
    // for the later passes.
    mc.loops[mc.nloops++] = {count, mc.pc};
    return 0;
}

// The end of a repeat body: back to its start, or out of the last pass.
int calc_repeat_end(calc_machine &mc)
{
    if (mc.nloops == 0)
        qm_return_error(qm_error_rangecheck);
    // The count drops at the end of each pass: a count of 3 goes to 2 and 1, jumping back both
    // times, then to 0, which closes the loop after three passes. Only the innermost loop is
    // touched, so loops must close in the reverse order of opening.
    if (--mc.loops[mc.nloops - 1].count > 0)
        mc.pc = mc.loops[mc.nloops - 1].body;
    else
        --mc.nloops;
    return 0;
}

// The outputs: exactly n numbers on the stack.
int calc_results(const calc_machine &mc, int n, float *out)
{
    // Values left over are as much an error as values missing. The lowest value becomes out[0] and
    // the top out[n - 1]; a boolean is refused, and the outputs before it have been written by
    // then.
    if (mc.depth() != n)
        qm_return_error(qm_error_rangecheck);
    for (int j = 0; j < n; ++j) {
        const calc_value &v = mc.bottom[1 + j];
        if (v.type == t_int)
            out[j] = float(v.i);
        else if (v.type == t_float)
            out[j] = v.f;
        else
            qm_return_error(qm_error_typecheck);
    }
    return 0;
}

}  // namespace

// The interpreter loop: one opcode at a time, each checked to have its
// operand bytes, until return; at most max_calc_steps of them.
int fn_calculator_evaluate(const qm_function_t *pfn_, const float *in, float *out)
{
    const qm_function_calculator_params &p = as_calculator(pfn_)->params;
    calc_machine mc;
    calc_start(mc, p, in);
    long steps = 0;
    while (mc.pc < mc.end) {
        // Branches only go forward, so it is nested repeat loops that can make a short program run
        // very long; this count bounds them.
        if (++steps > max_calc_steps)
            qm_return_error(qm_error_limitcheck);
        const byte op = *mc.pc++;
        // Makes sure the operators below can read their operand bytes without testing for the end
        // themselves. Unknown opcodes pass through to the default case.
        if (op < calc_op_count && mc.pc + operand_bytes(op) > mc.end)
            qm_return_error(qm_error_rangecheck);
        // Both references are taken before it is known whether the values exist; on a short stack
        // they refer to guards. A binary operator leaves its result in s, and popping one value
        // afterwards makes that the new top.
        calc_value &t = mc.vsp[0];
        calc_value &s = mc.vsp[-1];
        int code = 0;
        int pops = 0;  // values to take off the stack once the operator has run
        switch (op) {
        case calc_op_abs:
        case calc_op_neg:
            code = calc_sign(op, t);
            break;
        case calc_op_add:
        case calc_op_sub:
        case calc_op_mul:
            code = calc_arith(op, s, t);
            pops = 1;
            break;
        case calc_op_div:
        case calc_op_exp:
        case calc_op_atan:
            code = calc_real_binary(op, s, t);
            pops = 1;
            break;
        case calc_op_and:
        case calc_op_or:
        case calc_op_xor:
            code = calc_logical(op, s, t);
            pops = 1;
            break;
        case calc_op_not:
            code = calc_not(t);
            break;
        case calc_op_bitshift:
        case calc_op_idiv:
        case calc_op_mod:
            code = calc_integer_binary(op, s, t);
            pops = 1;
            break;
        case calc_op_roll:
            code = calc_roll(mc);
            break;
        case calc_op_ceiling:
        case calc_op_floor:
        case calc_op_round:
        case calc_op_truncate:
        case calc_op_cvi:
            code = calc_round(op, t);
            break;
        case calc_op_cos:
        case calc_op_sin:
        case calc_op_sqrt:
        case calc_op_ln:
        case calc_op_log:
            code = calc_real_unary(op, t);
            break;
        case calc_op_cvr:
            if (!is_number(t))
                qm_return_error(qm_error_typecheck);
            make_float(t);
            break;
        case calc_op_eq:
        case calc_op_ne:
        case calc_op_ge:
        case calc_op_gt:
        case calc_op_le:
        case calc_op_lt:
            code = calc_compare(op, s, t);
            pops = 1;
            break;
        case calc_op_copy:
            code = calc_copy(mc);
            break;
        case calc_op_index:
            code = calc_index(mc);
            break;
        case calc_op_dup:
            // Operators that compute refuse a guard through their type tests. dup, pop and exch
            // take a value of any type, so they have to look for t_none themselves.
            if (t.type == t_none)
                qm_return_error(qm_error_typecheck);
            if (mc.full())
                qm_return_error(qm_error_limitcheck);
            mc.vsp[1] = t;
            ++mc.vsp;
            break;
        case calc_op_pop:
            if (t.type == t_none)
                qm_return_error(qm_error_typecheck);
            pops = 1;
            break;
        case calc_op_exch:
            if (t.type == t_none || s.type == t_none)
                qm_return_error(qm_error_typecheck);
            std::swap(s, t);
            break;
        case calc_op_byte:
        case calc_op_int:
        case calc_op_float:
        case calc_op_true:
        case calc_op_false:
            code = calc_push_literal(mc, op);
            break;
        case calc_op_if:
            code = calc_if(mc, t);
            pops = 1;
            break;
        case calc_op_else:
            // Reached by running off the end of a taken if body; jumps over the else part that
            // follows. A false condition never executes this opcode, since calc_if skips past it.
            mc.pc += 2 + branch_length(mc.pc);
            break;
        case calc_op_repeat:
            code = calc_repeat(mc, t);
            pops = 1;
            break;
        case calc_op_repeat_end:
            code = calc_repeat_end(mc);
            break;
        case calc_op_return:
            return calc_results(mc, p.n, out);
        default:
            qm_return_error(qm_error_rangecheck);
        }
        // The pops are skipped on error, so the operators need not restore the stack: the whole
        // evaluation is given up.
        if (code < 0)
            return code;
        mc.vsp -= pops;
        if (mc.vsp < mc.bottom)
            qm_return_error(qm_error_typecheck);
    }
    // The program ran out without meeting its return opcode.
    qm_return_error(qm_error_rangecheck);
}

namespace {

// Never claims monotonicity: the result is 0 whatever function and box are passed.
int fn_calculator_is_monotonic(const qm_function_t *, const float *, const float *, uint32_t *mask)
{
    *mask = 0x49249249;
    return 0;
}

// The text of ops[0, size): "{", the instructions, "}".
int calc_put_ops(std::string &out, const byte *ops, unsigned size)
{
    out += '{';
    for (unsigned i = 0; i < size;) {
        const byte op = ops[i++];
        char buf[40];
        switch (op) {
        case calc_op_byte:
            std::snprintf(buf, sizeof buf, "%d ", ops[i]);
            out += buf;
            i += 1;
            break;
        case calc_op_int: {
            int32_t v;
            std::memcpy(&v, ops + i, 4);
            std::snprintf(buf, sizeof buf, "%d ", v);
            out += buf;
            i += 4;
            break;
        }
        case calc_op_float: {
            float v;
            std::memcpy(&v, ops + i, 4);
            // Through the stream printer: "." and no exponent, whatever the locale.
            byte text[64];
            stream str;
            s_init(&str, nullptr);
            swrite_string(&str, text, sizeof text - 1);
            pprintg1(&str, "%g ", v);
            out.append(reinterpret_cast<const char *>(text), size_t(stell(&str)));
            i += 4;
            break;
        }
        case calc_op_true:
            out += "true ";
            break;
        case calc_op_false:
            out += "false ";
            break;
        case calc_op_if: {
            const unsigned len = branch_length(ops + i);
            i += 2;
            if (i + len > size)
                qm_return_error(qm_error_rangecheck);
            const byte *body = ops + i;
            // An else as exactly the body's last instruction: an ifelse.
            if (len >= 3 && body[len - 3] == calc_op_else) {
                // The byte at that place may be part of a literal. In a body that is just a
                // five-byte float literal, byte 2 belongs to the number even if it equals the else
                // opcode; the walk goes from 0 to 5, misses 2, and the body is written as a plain
                // if.
                unsigned k = 0;  // walk to be sure the else is an instruction
                while (k < len - 3)
                    k += 1 + unsigned(operand_bytes(body[k]));
                if (k == len - 3) {
                    // The last two bytes of the if body are the length of the else part, which
                    // starts right behind that body. Both are written before the operator:
                    // condition {then} {else} ifelse.
                    const unsigned elen = branch_length(body + len - 2);
                    if (i + len + elen > size)
                        qm_return_error(qm_error_rangecheck);
                    int code = calc_put_ops(out, body, len - 3);
                    if (code >= 0)
                        code = calc_put_ops(out, body + len, elen);
                    if (code < 0)
                        return code;
                    out += " ifelse ";
                    i += len + elen;
                    break;
                }
            }
            int code = calc_put_ops(out, body, len);
            if (code < 0)
                return code;
            out += " if ";
            i += len;
            break;
        }
        case calc_op_else:
        case calc_op_repeat:
        case calc_op_repeat_end:
        case calc_op_return:
            qm_return_error(qm_error_rangecheck);
        default:
            if (op >= calc_op_byte)
                qm_return_error(qm_error_rangecheck);
            out += calc_op_names[op];
            out += ' ';
        }
    }
    out += '}';
    return 0;
}

int calc_text(const qm_function_calculator_t *pfn, std::string &out)
{
    const qm_const_string &ops = pfn->params.ops;
    // Leaves out the final return opcode, which has no PostScript form and which calc_put_ops
    // would refuse.
    return calc_put_ops(out, ops.data, ops.size - 1);
}

void fn_calculator_get_info(const qm_function_t *pfn_, qm_function_info *pfi)
{
    const qm_function_calculator_t *pfn = as_calculator(pfn_);
    qm_function_get_info_default(pfn_, pfi);
    pfi->DataSource = &pfn->data_source;
    std::string text;
    // The length is found by producing the whole text, so each call costs a full conversion. A
    // program that cannot be written as text, such as one with a loop, reports size 0.
    pfi->data_size = calc_text(pfn, text) < 0 ? 0 : text.size();
}

int fn_calculator_make_scaled(const qm_function_t *pfn_, qm_function_t **ppsfn,
                              const qm_range *pranges, qm_memory_t *mem)
{
    const qm_function_calculator_params &p = as_calculator(pfn_)->params;
    // Everything but the return opcode. Branches that led to the old return now lead to the first
    // appended instruction, so the scaling runs on every path.
    const uint old_size = p.ops.size - 1;
    // A count of outputs above 255 needs the int form.
    const uint count_size = p.n <= 255 ? 2 : 5;
    uint size = old_size + 1;
    for (int j = 0; j < p.n; ++j) {
        const float rmin = pranges[j].rmin, rmax = pranges[j].rmax;
        // Must match byte for byte what the loop below emits. A float literal and its operator
        // take 6 bytes. The roll takes the output count (2 or 5), the literal 1 (2) and the opcode
        // (1). Scaling one output to the range 2 to 5 appends 3 mul 2 add, 12 bytes, and maps 0.5
        // to 3.5.
        size += (rmax - rmin != 1 ? 6 : 0) + (rmin != 0 ? 6 : 0) + (p.n != 1 ? count_size + 3 : 0);
    }
    byte *ops = qm_alloc_string(mem, size, "fn_calculator_make_scaled(ops)");
    if (ops == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memcpy(ops, p.ops.data, old_size);
    byte *q = ops + old_size;
    auto put_float = [&](float v) {
        *q++ = calc_op_float;
        std::memcpy(q, &v, 4);
        q += 4;
    };
    auto put_int = [&](int v) {
        if (v >= 0 && v <= 255) {
            *q++ = calc_op_byte;
            *q++ = byte(v);
        } else {
            *q++ = calc_op_int;
            std::memcpy(q, &v, 4);
            q += 4;
        }
    };
    // Starts with the last output because that one is on top. After each step n 1 roll sends the
    // scaled value to the bottom and brings up the next: a b becomes a b', then b' a, then b' a',
    // then a' b'. After n rounds the original order is back.
    for (int j = p.n - 1; j >= 0; --j) {
        const float rmin = pranges[j].rmin, rmax = pranges[j].rmax;
        if (rmax - rmin != 1) {
            put_float(rmax - rmin);
            *q++ = calc_op_mul;
        }
        if (rmin != 0) {
            put_float(rmin);
            *q++ = calc_op_add;
        }
        if (p.n != 1) {
            put_int(p.n);
            put_int(1);
            *q++ = calc_op_roll;
        }
    }
    *q++ = calc_op_return;
    qm_function_calculator_params sp = p;
    sp.Domain = sp.Range = nullptr;
    sp.ops = {ops, size};
    // Only receives the scaled Domain and Range; the real object is allocated by the constructor,
    // which takes a parameter record.
    qm_function_t scratch;
    int code = fn_common_scale(&scratch, pfn_, pranges, mem);
    sp.Domain = scratch.params.Domain;
    sp.Range = scratch.params.Range;
    if (code >= 0)
        code = qm_function_calculator_init(ppsfn, &sp, mem);
    // The constructor takes the record over only on success, so after a failure the new program
    // and arrays still belong to this method and are released here.
    if (code < 0)
        qm_function_calculator_free_params(&sp, mem);
    return code;
}

int qm_function_calculator_serialize(const qm_function_t *pfn, stream *s)
{
    const qm_function_calculator_params &p = as_calculator(pfn)->params;
    int code = fn_common_serialize(pfn, s);
    // The stored size counts the return opcode, unlike the text form, and goes out as four bytes
    // in the machine's own order ahead of the program.
    const uint32_t size = p.ops.size;
    if (code >= 0)
        code = fn_put_bytes(s, &size, 4);
    if (code >= 0)
        code = fn_put_bytes(s, p.ops.data, size);
    return code;
}

// Pointers 0 and 1 are the common ones; the program string is the third. The embedded data source
// needs no entry because its own string is null, the text being produced on demand.
qm_ptr_type_t calculator_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                   enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const auto *pfn = static_cast<const qm_function_calculator_t *>(obj);
    switch (index) {
    case 0:
    case 1:
        return fn_common_enum_ptrs(static_cast<const qm_function_t *>(obj), index, pep);
    case 2:
        pep->ptr = pfn->params.ops.data;
        pep->size = pfn->params.ops.size;
        return &ptr_const_string_procs;
    default:
        return nullptr;
    }
}
void calculator_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *pfn = static_cast<qm_function_calculator_t *>(obj);
    fn_common_reloc_ptrs(static_cast<qm_function_t *>(obj), gcst);
    gcst->procs->reloc_const_string(&pfn->params.ops, gcst);
}

// Filled by position, so the entries must follow the member order of qm_function_procs.
const qm_function_procs calculator_procs = {
    fn_calculator_evaluate, fn_calculator_is_monotonic,      fn_calculator_get_info,
    fn_common_get_params,   fn_calculator_make_scaled,       qm_function_calculator_free_params,
    fn_common_free,         qm_function_calculator_serialize};

}  // namespace

const qm_memory_struct_type_t st_function_calculator = {sizeof(qm_function_calculator_t),
                                                        "qm_function_calculator_t",
                                                        nullptr,
                                                        nullptr,
                                                        calculator_enum_ptrs,
                                                        calculator_reloc_ptrs,
                                                        nullptr,
                                                        nullptr};

int calc_put(stream *s, const qm_function_calculator_t *pfn)
{
    // Built completely before anything is written, so a program that cannot be expressed leaves
    // the stream untouched.
    std::string text;
    int code = calc_text(pfn, text);
    if (code < 0)
        return code;
    return fn_put_bytes(s, text.data(), uint(text.size()));
}

// Serves any range of the program's text by generating all of it on each call. buf must have room
// for length bytes even when ptr is given, because the text lives only in a local string and *ptr
// is set to buf.
int calc_access(const qm_data_source_t *psrc, unsigned long start, unsigned length, byte *buf,
                const byte **ptr)
{
    // The source is the function's own member.
    qm_function_calculator_t probe;
    // Measures how far the source lies inside the record and steps back by that much to find the
    // function. This works only with the address handed out by fn_calculator_get_info; a copy of
    // the data source would lead to unrelated memory.
    const auto gap = reinterpret_cast<const byte *>(&probe.data_source) -
                     reinterpret_cast<const byte *>(&probe);
    const auto *pfn = reinterpret_cast<const qm_function_calculator_t *>(
        reinterpret_cast<const byte *>(psrc) - gap);
    std::string text;
    int code = calc_text(pfn, text);
    if (code < 0)
        return code;
    // Testing start first keeps the unsigned subtraction from wrapping. With 20 characters of
    // text, a start of 15 and a length of 10, 5 bytes are copied and 5 set to zero; from 20 on all
    // are zero.
    unsigned have =
        start < text.size() ? unsigned(std::min<unsigned long>(text.size() - start, length)) : 0;
    if (have > 0)
        std::memcpy(buf, text.data() + start, have);
    std::memset(buf + have, 0, length - have);
    if (ptr != nullptr)
        *ptr = buf;
    return 0;
}

int qm_function_calculator_init(qm_function_t **ppfn, const qm_function_calculator_params *params,
                                qm_memory_t *mem)
{
    *ppfn = nullptr;
    int code = fn_check_mnDR(params, params->m, params->n);
    if (code < 0)
        return code;
    // The limit on m protects calc_start, which pushes the inputs without a test, and more than
    // max_calc_values outputs could never be on the stack together.
    if (params->m > max_calc_values || params->n > max_calc_values)
        qm_return_error(qm_error_limitcheck);
    // Every instruction whole, branch lengths inside the program, repeat
    // nesting at most 10, and one return as the last byte.
    const byte *ops = params->ops.data;
    const unsigned size = params->ops.size;
    unsigned ends[10];  // the repeat_end offsets of the open loops
    int nrepeats = 0;
    unsigned i = 0;
    for (;;) {
        // Going past the innermost loop's end means that an instruction straddled its repeat_end.
        if (i >= size || (nrepeats > 0 && i > ends[nrepeats - 1]))
            qm_return_error(qm_error_rangecheck);
        const byte op = ops[i];
        if (op >= calc_op_count)
            qm_return_error(qm_error_rangecheck);
        // The end of a loop is recognised by its offset, noted when the repeat was seen. A
        // repeat_end met anywhere else belongs to no loop and is refused just below.
        if (nrepeats > 0 && i == ends[nrepeats - 1]) {
            if (op != calc_op_repeat_end)
                qm_return_error(qm_error_rangecheck);
            --nrepeats;
            ++i;
            continue;
        }
        if (op == calc_op_repeat_end)
            qm_return_error(qm_error_rangecheck);
        if (op == calc_op_return)
            break;
        const unsigned next = i + 1 + unsigned(operand_bytes(op));
        if (next > size)
            qm_return_error(qm_error_rangecheck);
        if (op == calc_op_if || op == calc_op_else || op == calc_op_repeat) {
            const unsigned target = next + branch_length(ops + i + 1);
            // The target may be the final return at size - 1, as for an if that ends the program,
            // but not beyond it. Inside a loop it may be the repeat_end itself, which finishes the
            // pass, but no branch may leave the loop.
            if (target >= size || (nrepeats > 0 && target > ends[nrepeats - 1]))
                qm_return_error(qm_error_rangecheck);
            if (op == calc_op_repeat) {
                // An inner loop must end strictly before the outer one, since each needs its own
                // repeat_end byte. That the target lies inside the program was checked above, so
                // ops[target] can be read.
                if (nrepeats == 10 || ops[target] != calc_op_repeat_end ||
                    (nrepeats > 0 && target >= ends[nrepeats - 1]))
                    qm_return_error(qm_error_rangecheck);
                ends[nrepeats++] = target;
            }
        }
        i = next;
    }
    // The scan stops at the first return that is reached, which must be the last byte and lie
    // outside all loops.
    if (i != size - 1 || nrepeats != 0)
        qm_return_error(qm_error_rangecheck);
    auto *pfn = qm_alloc_struct_t<qm_function_calculator_t>(mem, &st_function_calculator,
                                                            "qm_function_calculator_init");
    if (pfn == nullptr)
        qm_return_error(qm_error_VMerror);
    pfn->head.type = function_type_PostScript_Calculator;
    pfn->head.procs = calculator_procs;
    // Copies the record, not what it points to: from here the function owns the program, Domain
    // and Range. On the error returns above they stay with the caller.
    pfn->params = *params;
    pfn->data_source.access = calc_access;
    pfn->data_source.type = data_source_type_string;
    pfn->data_source.data.str = {nullptr, 0};
    *ppfn = reinterpret_cast<qm_function_t *>(pfn);
    return 0;
}

void qm_function_calculator_free_params(void *params, qm_memory_t *mem)
{
    auto *p = static_cast<qm_function_calculator_params *>(params);
    if (p->ops.data != nullptr)
        qm_free_const_string(mem, p->ops.data, p->ops.size, "ops");
    // Cleared so that a second call on the same record does not free the program again.
    p->ops = {nullptr, 0};
    fn_common_free_params(p, mem);
}
