// The colour queries and the one-step device-colour operators: the current
// space and colour, their conversion to gray, RGB, HSB or CMYK through the
// families' basecolorprocs, setgray and its sisters, and the small colour
// operators.
#include <cstring>

#include "color/color_space.h"
#include "device/device.h"
#include "halftone/pattern.h"
#include "pscolor/color_operators.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iutil.h"
#include "psi/ivm.h"

// - currentcolorspace space
int zcurrentcolorspace(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const ref *cs = &istate->colorspace[0];
    if (r_has_type(cs, t_name)) {
        const ps_colorspace_family *f = nullptr;
        // The position in colorProcs selects the string below, so that table's first three rows
        // must stay gray, RGB and CMYK in this order. A name that get_space_object rejects gives
        // -1 and, like a family from row 3 on, takes the one-element array path.
        const int dev = get_space_object(i_ctx_p, cs, &f) < 0 ? -1 : int(f - colorProcs);
        if (dev >= 0 && dev <= 2) {
            // The start-up file's global read-only arrays, so that every
            // call answers the same object.
            static const char *const gets[3] = {"systemdict /DeviceGray_array get",
                                                "systemdict /DeviceRGB_array get",
                                                "systemdict /DeviceCMYK_array get"};
            return push_exec_string(i_ctx_p, gets[dev]);
        }
        // Room on the operand stack is checked before allocating, so a stackoverflow leaves no
        // unused array behind. The array holds just the name: a bare /Pattern is answered as
        // [/Pattern].
        ref arr;
        check_ostack(1);
        const int code = qm_alloc_ref_array(imemory, &arr, a_all, 1, "currentcolorspace");
        if (code < 0)
            return code;
        ref_assign(arr.value.refs, cs);
        push(1);
        ref_assign(op, &arr);
        return 0;
    }
    push(1);
    ref_assign(op, cs);
    return 0;
}

// - currentcolor comp1 ... compn
int zcurrentcolor(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const qm_color_space *pcs = qm_currentcolorspace(igs);
    const qm_client_color *pcc = qm_currentcolor(igs);
    // A negative count marks a Pattern space, and its size includes the pattern dictionary: -4
    // stands for three underlying components plus the dictionary. With no pattern instance, or one
    // that does not use the underlying space, n becomes 1 and the dictionary slot alone is pushed.
    int n = qm_color_space_num_components(pcs);
    const bool pattern = n < 0;
    // An uncoloured pattern's components come before its dictionary; a
    // coloured one has only the dictionary.
    if (pattern) {
        const qm_pattern_instance_t *pinst = pcc->pattern;
        n = pinst != nullptr && pinst->type->uses_base_space(pinst->type->get_pattern(pinst)) ? -n
                                                                                              : 1;
    }
    if (n > QM_CLIENT_COLOR_MAX_COMPONENTS + 1)
        qm_return_error(qm_error_limitcheck);
    push(n);
    // An Indexed colour is a table index, so a whole value goes back as an integer: 3.0 is pushed
    // as 3, while 2.5 would stay real. Components of other spaces are pushed as reals, even 0 and
    // 1.
    const bool indexed = qm_color_space_get_index(pcs) == qm_color_space_index_Indexed;
    const int values = pattern ? n - 1 : n;
    for (int i = 0; i < values; ++i) {
        ref *p = op - n + 1 + i;
        const float v = pcc->paint_values[i];
        if (indexed && v == float(int(v)))
            make_int(p, int(v));
        else
            make_real(p, v);
    }
    if (pattern)
        ref_assign(op, &istate->pattern[0]);
    return 0;
}

namespace {

// Entries below the operator: mark, stack depth, base, depth, stage, space.
int currentbasecolor_cont(i_ctx_t *i_ctx_p)
{
    es_ptr ep = esp;
    int stack_depth = ep[-4].value.intval;
    const int base = ep[-3].value.intval;
    int depth = ep[-2].value.intval;
    int stage = ep[-1].value.intval;
    check_estack(1);
    push_op_estack(currentbasecolor_cont);
    int cont = 1;
    while (cont) {
        ref space = ep[0];
        const ps_colorspace_family *f = nullptr;
        int code = 0;
        // Walks down from the current space again on each round, since the depth is saved but not
        // the space reached. Depth 1 is the space itself; depth 2, for [/Indexed /DeviceRGB ...],
        // calls alternateproc once and stops at DeviceRGB.
        for (int level = 0;; ++level) {
            if ((code = get_space_object(i_ctx_p, &space, &f)) < 0)
                return code;
            if (level == depth - 1)
                break;
            if (f->alternateproc == nullptr)
                qm_return_error(qm_error_typecheck);
            ref next;
            int subst = 0;
            if ((code = f->alternateproc(i_ctx_p, &space, &next, &subst)) < 0)
                return code;
            space = next;
        }
        if (f->basecolorproc == nullptr)
            qm_return_error(qm_error_undefined);
        code = f->basecolorproc(i_ctx_p, &space, base, &stage, &cont, &stack_depth);
        // Both values go back to the execution stack before code is tested, because a nonzero code
        // leaves the procedure. On re-entry the same level is called again with the stage it had
        // reached; depth grows only after a call that returns 0.
        ep[-4].value.intval = stack_depth;
        ep[-1].value.intval = stage;
        if (code != 0)
            return code;
        ep[-2].value.intval = ++depth;
    }
    // Six entries below the operator are dropped along with it: the space, the four integers and
    // the mark.
    esp = ep - 6;
    return o_pop_estack;
}

// Shared body of the four current-colour operators: it pushes the current colour, then schedules
// currentbasecolor_cont to convert it in place. Gray and HSB validate the space first, RGB and
// CMYK do not; the level count that validate_spaces gives is not used.
int current_base_color(i_ctx_t *i_ctx_p, int base)
{
    int code = 0;
    if (base == CURRENT_GRAY || base == CURRENT_HSB) {
        int depth = 0;
        if ((code = validate_spaces(i_ctx_p, &istate->colorspace[0], &depth)) < 0)
            return code;
    }
    // The seven slots are secured before zcurrentcolor pushes anything, so a full execution stack
    // is reported with the operand stack unchanged.
    check_estack(7);
    if ((code = zcurrentcolor(i_ctx_p)) < 0)
        return code;
    es_ptr ep = esp;
    make_mark_estack(ep + 1, es_other, no_cleanup);
    make_int(ep + 2, 0);
    make_int(ep + 3, base);
    make_int(ep + 4, 1);
    make_int(ep + 5, 0);
    ref_assign(ep + 6, &istate->colorspace[0]);
    make_op_estack(ep + 7, currentbasecolor_cont);
    esp = ep + 7;
    return o_push_estack;
}

int zcurrentgray(i_ctx_t *i_ctx_p) { return current_base_color(i_ctx_p, CURRENT_GRAY); }
int zcurrenthsbcolor(i_ctx_t *i_ctx_p) { return current_base_color(i_ctx_p, CURRENT_HSB); }
int zcurrentrgbcolor(i_ctx_t *i_ctx_p) { return current_base_color(i_ctx_p, CURRENT_RGB); }
int zcurrentcmykcolor(i_ctx_t *i_ctx_p) { return current_base_color(i_ctx_p, CURRENT_CMYK); }

// Entries below the operator: mark, base (0 gray, 1 RGB, 2 CMYK), stage.
int setdevicecolor_cont(i_ctx_t *i_ctx_p)
{
    static const char *const names[3] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
    es_ptr ep = esp;
    const int base = ep[-1].value.intval;
    check_estack(1);
    check_ostack(1);
    push_op_estack(setdevicecolor_cont);
    int code = 0;
    switch (ep[0].value.intval) {
    case 0: {
        // The stage advances before the call, because zsetcolorspace may return nonzero with
        // procedures scheduled, and the re-entry must then go on to zsetcolor instead of pushing
        // the name again. For 0.5 setgray the stack becomes 0.5 /DeviceGray; setcolorspace takes
        // the name and leaves 0.5 for setcolor.
        ep[0].value.intval = 1;
        ref name;
        if ((code = names_enter_string(the_name_table(imemory), names[base], &name)) < 0)
            return code;
        os_ptr op = osp;
        push(1);
        ref_assign(op, &name);
        if ((code = zsetcolorspace(i_ctx_p)) != 0)
            return code;
    }
        [[fallthrough]];
    case 1:
        ep[0].value.intval = 2;
        if ((code = zsetcolor(i_ctx_p)) != 0)
            return code;
        [[fallthrough]];
    default:
        esp = ep - 2;  // leaves the mark
        return o_pop_estack;
    }
}

// n numbers, clamped, replaced by reals; then the continuation sets the
// device space and the colour.
int set_device_color(i_ctx_t *i_ctx_p, int n, int base, bool hsb)
{
    os_ptr op = osp;
    if (op - osbot + 1 < n)
        qm_return_error(qm_error_stackunderflow);
    float v[4];
    int code = float_params(op, n, v);
    if (code < 0)
        return code;
    // Clamping comes before the HSB conversion, so hsb2rgb receives values from 0 to 1: 1.2 0.5 -1
    // sethsbcolor is converted as 1 0.5 0.
    for (int i = 0; i < n; ++i)
        v[i] = v[i] < 0 ? 0.0f : v[i] > 1 ? 1.0f : v[i];
    if (hsb)
        hsb2rgb(v);
    // Checked before the operands are overwritten, so that a failure here leaves them as they were
    // given.
    check_estack(4);
    make_floats(op - n + 1, v, unsigned(n));
    es_ptr ep = esp;
    make_mark_estack(ep + 1, es_other, no_cleanup);
    make_int(ep + 2, base);
    make_int(ep + 3, 0);
    make_op_estack(ep + 4, setdevicecolor_cont);
    esp = ep + 4;
    return o_push_estack;
}

int zsetgray(i_ctx_t *i_ctx_p) { return set_device_color(i_ctx_p, 1, 0, false); }
int zsetrgbcolor(i_ctx_t *i_ctx_p) { return set_device_color(i_ctx_p, 3, 1, false); }
int zsethsbcolor(i_ctx_t *i_ctx_p) { return set_device_color(i_ctx_p, 3, 1, true); }
int zsetcmykcolor(i_ctx_t *i_ctx_p) { return set_device_color(i_ctx_p, 4, 2, false); }

// - .swapcolors -
int zswapcolors(i_ctx_t *i_ctx_p)
{
    int_gstate *isp = istate;
    // The interpreter's copies of the spaces and patterns must change places together with the
    // library's two colours, or currentcolorspace would describe a different colour from the one
    // that paints.
    for (int i = 0; i < 6; ++i)
        std::swap(isp->colorspace[i], isp->alt_colorspace[i]);
    std::swap(isp->pattern[0], isp->pattern[1]);
    return qm_swapcolors(igs);
}

// - .getuseciecolor bool
int zgetuseciecolor(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    ref_assign(op, &istate->use_cie_color);
    return 0;
}

// - processcolors int
int zprocesscolors(i_ctx_t *i_ctx_p)
{
    return push_int(i_ctx_p, igs->device->color_info.num_components);
}

}  // namespace

// name .includecolorspace -
int zincludecolorspace(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (op < osbot)
        qm_return_error(qm_error_stackunderflow);
    if (!r_has_type(op, t_name))
        qm_return_error(qm_error_typecheck);
    ref sref;
    names_string_ref(the_name_table(imemory), op, &sref);
    const int code = qm_includecolorspace(igs, sref.value.const_bytes, int(r_size(&sref)));
    // The name is removed on a return of exactly 0; with any other code it stays on the stack.
    if (code == 0)
        pop(1);
    return code;
}

// The digit before each name is the number of operands the operator takes. The % entries are the
// continuations scheduled above, and the null pair ends the table.
extern const op_def zcolor_ext_op_defs[] = {{"1setgray", zsetgray},
                                            {"3setrgbcolor", zsetrgbcolor},
                                            {"3sethsbcolor", zsethsbcolor},
                                            {"4setcmykcolor", zsetcmykcolor},
                                            {"0currentgray", zcurrentgray},
                                            {"0currentrgbcolor", zcurrentrgbcolor},
                                            {"0currenthsbcolor", zcurrenthsbcolor},
                                            {"0currentcmykcolor", zcurrentcmykcolor},
                                            {"0.swapcolors", zswapcolors},
                                            {"1.includecolorspace", zincludecolorspace},
                                            {"0.getuseciecolor", zgetuseciecolor},
                                            {"0processcolors", zprocesscolors},
                                            {"0%currentbasecolor_cont", currentbasecolor_cont},
                                            {"0%setdevicecolor_cont", setdevicecolor_cont},
                                            {nullptr, nullptr}};
