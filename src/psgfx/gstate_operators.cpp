// Graphics-state operators: gsave and grestore, initgraphics, and the line
// and rendering parameters with their readers.
#include <vector>

#include "device/device_forward.h"
#include "psgfx/psgfx.h"

namespace {

// One number operand, passed to a setter; popped on success.
int set_number(i_ctx_t *i_ctx_p, int (*set)(qm_state *, double))
{
    os_ptr op = osp;
    double v = 0;
    int code = real_param(op, &v);
    if (code < 0)
        return code;
    // The operand is popped only after the setter accepts it, so on any error the stack is as the
    // caller left it.
    if ((code = set(igs, v)) < 0)
        return code;
    pop(1);
    return 0;
}

}  // namespace

// - gsave -
static int zgsave(i_ctx_t *i_ctx_p) { return qm_gsave(igs); }
// - grestore -
static int zgrestore(i_ctx_t *i_ctx_p) { return qm_grestore(igs); }
// - grestoreall -
static int zgrestoreall(i_ctx_t *i_ctx_p) { return qm_grestoreall(igs); }

// - initgraphics -
static int zinitgraphics(i_ctx_t *i_ctx_p)
{
    // currentdash returns this recorded array, not the library's pattern, so it has to be emptied
    // here as well; otherwise the old array would still be reported after the reset.
    make_array(&istate->dash_pattern_array, a_all, 0, nullptr);
    return qm_initgraphics(igs);
}

// width setlinewidth -: a negative width acts as its magnitude.
static int zsetlinewidth(i_ctx_t *i_ctx_p)
{
    // The lambda captures nothing, which is what lets it convert to the plain function pointer
    // set_number expects. For -3 the library receives 3, so the sign is lost and currentlinewidth
    // cannot give it back.
    return set_number(i_ctx_p,
                      [](qm_state *pgs, double w) { return qm_setlinewidth(pgs, w < 0 ? -w : w); });
}
static int zcurrentlinewidth(i_ctx_t *i_ctx_p)
{
    return push_real(i_ctx_p, qm_currentlinewidth(igs));
}

static int zsetlinecap(i_ctx_t *i_ctx_p) { return set_int_from(i_ctx_p, 0, qm_setlinecap); }
static int zcurrentlinecap(i_ctx_t *i_ctx_p) { return push_int(i_ctx_p, qm_currentlinecap(igs)); }
static int zsetlinejoin(i_ctx_t *i_ctx_p) { return set_int_from(i_ctx_p, 0, qm_setlinejoin); }
static int zcurrentlinejoin(i_ctx_t *i_ctx_p) { return push_int(i_ctx_p, qm_currentlinejoin(igs)); }

// The limit is passed on unchecked; if the library refuses it, set_number returns that error and
// leaves the operand in place.
static int zsetmiterlimit(i_ctx_t *i_ctx_p) { return set_number(i_ctx_p, qm_setmiterlimit); }
static int zcurrentmiterlimit(i_ctx_t *i_ctx_p)
{
    return push_real(i_ctx_p, qm_currentmiterlimit(igs));
}

// array offset setdash -: the library keeps the values; the record keeps
// the array object itself for currentdash.
static int zsetdash(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    double offset = 0;
    // The offset is on top of the stack with the array below it, so a bad offset is reported
    // before a bad array.
    int code = real_param(op, &offset);
    if (code < 0)
        return code;
    if (!r_is_array(op1))
        return check_type_failed(op1);
    const unsigned n = r_size(op1);
    std::vector<float> pattern;
    // The size comes from the program's own array, so running out of memory must become a VMerror
    // here instead of an exception leaving the operator.
    try {
        pattern.resize(n);
    } catch (const std::bad_alloc &) {
        qm_return_error(qm_error_VMerror);
    }
    // Integers and reals may be mixed: [3 2.5] gives {3.0, 2.5}. Any other element type ends the
    // operator before the library or the record has changed. An empty array skips the loop and
    // passes a count of 0.
    for (unsigned i = 0; i < n; ++i) {
        ref elt;
        if ((code = array_get(imemory, op1, long(i), &elt)) < 0)
            return code;
        if (r_has_type(&elt, t_integer))
            pattern[i] = float(elt.value.intval);
        else if (r_has_type(&elt, t_real))
            pattern[i] = elt.value.realval;
        else
            qm_return_error(qm_error_typecheck);
    }
    // The vector is destroyed on return, so the library cannot hold on to this pointer and needs
    // its own copy of the values.
    if ((code = qm_setdash(igs, pattern.data(), n, offset)) < 0)
        return code;
    // The record changes only once the library has accepted the pattern, which keeps the two in
    // step. It refers to the program's array and does not copy the elements, so a later store into
    // that array shows up in currentdash but does not alter the pattern in use.
    ref_assign(&istate->dash_pattern_array, op1);
    pop(2);
    return 0;
}

// - currentdash array offset
static int zcurrentdash(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // push moves op to the new top, so the array goes to op - 1 and the offset to op, the order in
    // which setdash takes them.
    push(2);
    ref_assign(op - 1, &istate->dash_pattern_array);
    // The offset is read from the library and narrowed to single precision, so it can differ
    // slightly from the number given to setdash.
    make_real(op, float(qm_currentdash_offset(igs)));
    return 0;
}

static int zsetflat(i_ctx_t *i_ctx_p) { return set_number(i_ctx_p, qm_setflat); }
static int zcurrentflat(i_ctx_t *i_ctx_p) { return push_real(i_ctx_p, qm_currentflat(igs)); }

static int zsetaccuratecurves(i_ctx_t *i_ctx_p) { return set_bool(i_ctx_p, qm_setaccuratecurves); }
static int zcurrentaccuratecurves(i_ctx_t *i_ctx_p)
{
    return push_bool(i_ctx_p, qm_currentaccuratecurves(igs));
}

// join .setcurvejoin -: -1 lets curves use the line join.
static int zsetcurvejoin(i_ctx_t *i_ctx_p) { return set_int_from(i_ctx_p, -1, qm_setcurvejoin); }
static int zcurrentcurvejoin(i_ctx_t *i_ctx_p)
{
    return push_int(i_ctx_p, qm_currentcurvejoin(igs));
}

// x y .setfilladjust2 -
static int zsetfilladjust2(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double adjust[2];
    // op is the last of the two numbers and the results come in operand order, so for 0.3 0.5
    // adjust[0] is 0.3 (x) and adjust[1] is 0.5 (y).
    int code = num_params(op, 2, adjust);
    if (code < 0)
        return code;
    if ((code = qm_setfilladjust(igs, adjust[0], adjust[1])) < 0)
        return code;
    pop(2);
    return 0;
}

// - .currentfilladjust2 x y
static int zcurrentfilladjust2(i_ctx_t *i_ctx_p)
{
    qm_point adjust{};
    // The values are fetched before anything is pushed, so an error leaves the operand stack
    // unchanged.
    const int code = qm_currentfilladjust(igs, &adjust);
    if (code < 0)
        return code;
    const double v[2] = {adjust.x, adjust.y};
    return push_reals(i_ctx_p, v, 2);
}

static int zsetdashadapt(i_ctx_t *i_ctx_p) { return set_bool(i_ctx_p, qm_setdashadapt); }
static int zcurrentdashadapt(i_ctx_t *i_ctx_p)
{
    return push_bool(i_ctx_p, qm_currentdashadapt(igs));
}

// length absolute .setdotlength -
static int zsetdotlength(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double length = 0;
    bool absolute = false;
    // The boolean is on top and is checked first; the length lies below it at op - 1. Both are
    // converted before the library is called, so a bad operand changes no state.
    int code = bool_param(op, &absolute);
    if (code < 0)
        return code;
    if ((code = real_param(op - 1, &length)) < 0)
        return code;
    if ((code = qm_setdotlength(igs, length, absolute)) < 0)
        return code;
    pop(2);
    return 0;
}

// - .currentdotlength length absolute
static int zcurrentdotlength(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(2);
    // Length below, flag on top, matching .setdotlength, so the pair can be handed straight back
    // to it.
    make_real(op - 1, float(qm_currentdotlength(igs)));
    make_bool(op, qm_currentdotlength_absolute(igs));
    return 0;
}

static int zsetdotorientation(i_ctx_t *i_ctx_p) { return qm_setdotorientation(igs); }
static int zdotorientation(i_ctx_t *i_ctx_p) { return qm_dotorientation(igs); }

static int zsetlimitclamp(i_ctx_t *i_ctx_p) { return set_bool(i_ctx_p, qm_setlimitclamp); }
static int zcurrentlimitclamp(i_ctx_t *i_ctx_p)
{
    return push_bool(i_ctx_p, qm_currentlimitclamp(igs));
}

// mode .settextrenderingmode -: any integer.
static int zsettextrenderingmode(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // This type check is the one way the operator fails; the mode is then stored and popped with
    // no range test.
    check_int(*op);
    qm_settextrenderingmode(igs, op->value.intval);
    pop(1);
    return 0;
}
static int zcurrenttextrenderingmode(i_ctx_t *i_ctx_p)
{
    return push_int(i_ctx_p, qm_currenttextrenderingmode(igs));
}

// - .popdevicefilter -
static int zpopdevicefilter(i_ctx_t *i_ctx_p)
{
    // The filter is popped with the stable allocator, whose memory restore does not touch, rather
    // than with the current one.
    return qm_pop_device_filter(qm_memory_stable(imemory), igs);
}

// Each string starts with a digit for the operands the operator needs, followed by its name:
// "2setdash" is setdash with two, "1.setlinecap" is .setlinecap with one. The digit must agree
// with what the function reads and pops. The null pair ends the table and must stay last. Without
// extern, a const array at namespace scope would be private to this file.
extern const op_def zgstate1_op_defs[] = {{"0currentdash", zcurrentdash},
                                          {"0currentflat", zcurrentflat},
                                          {"0currentlinecap", zcurrentlinecap},
                                          {"0currentlinejoin", zcurrentlinejoin},
                                          {"0currentlinewidth", zcurrentlinewidth},
                                          {"0currentmiterlimit", zcurrentmiterlimit},
                                          {"0grestore", zgrestore},
                                          {"0grestoreall", zgrestoreall},
                                          {"0gsave", zgsave},
                                          {"0initgraphics", zinitgraphics},
                                          {"2setdash", zsetdash},
                                          {"1setflat", zsetflat},
                                          {"1.setlinecap", zsetlinecap},
                                          {"1.setlinejoin", zsetlinejoin},
                                          {"1setlinewidth", zsetlinewidth},
                                          {"1setmiterlimit", zsetmiterlimit},
                                          {nullptr, nullptr}};

// .setdotorientation is listed with 0 because its function reads no operand, unlike the other
// setters here.
extern const op_def zgstate2_op_defs[] = {{"0.currentaccuratecurves", zcurrentaccuratecurves},
                                          {"0.currentcurvejoin", zcurrentcurvejoin},
                                          {"0.currentdashadapt", zcurrentdashadapt},
                                          {"0.currentdotlength", zcurrentdotlength},
                                          {"0.currentfilladjust2", zcurrentfilladjust2},
                                          {"0.dotorientation", zdotorientation},
                                          {"1.setaccuratecurves", zsetaccuratecurves},
                                          {"1.setcurvejoin", zsetcurvejoin},
                                          {"1.setdashadapt", zsetdashadapt},
                                          {"2.setdotlength", zsetdotlength},
                                          {"0.setdotorientation", zsetdotorientation},
                                          {"2.setfilladjust2", zsetfilladjust2},
                                          {nullptr, nullptr}};

// Names must keep their leading dot, since it is part of the name a program has to use.
extern const op_def zgstate3_op_defs[] = {{"0.currentlimitclamp", zcurrentlimitclamp},
                                          {"0.currenttextrenderingmode", zcurrenttextrenderingmode},
                                          {"1.setlimitclamp", zsetlimitclamp},
                                          {"1.settextrenderingmode", zsettextrenderingmode},
                                          {nullptr, nullptr}};

extern const op_def zdfilter_op_defs[] = {{"0.popdevicefilter", zpopdevicefilter},
                                          {nullptr, nullptr}};
