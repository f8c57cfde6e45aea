// clipsave and cliprestore, structural procedure equality, the use-CIE
// switch and the rendering intent.
#include "gfx/clip_stack.h"
#include "psgfx/psgfx.h"

static int zclipsave(i_ctx_t *i_ctx_p) { return qm_clipsave(igs); }
static int zcliprestore(i_ctx_t *i_ctx_p) { return qm_cliprestore(igs); }

namespace {

// Equal by obj_eq, except that a name never matches another type.
bool elements_match(i_ctx_t *i_ctx_p, const ref *a, const ref *b)
{
    if ((r_has_type(a, t_name) || r_has_type(b, t_name)) && r_type(a) != r_type(b))
        return false;
    return obj_eq(imemory, a, b);
}

}  // namespace

// proc1 proc2 .eqproc bool: the two compared element by element, from the
// last element back, descending into arrays of equal length at most 10
// levels below the operands.
static int zeqproc(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    constexpr int max_depth = 10;
    struct level {
        ref a, b;   // the arrays compared at this level
        long next;  // the next element index to compare, counting down
    };
    level stack[max_depth + 1];
    int depth = 0;
    // The operands as one-element arrays.
    make_array(&stack[0].a, a_readonly, 1, op - 1);
    make_array(&stack[0].b, a_readonly, 1, op);
    stack[0].next = 0;
    bool equal = true;
    while (depth >= 0) {
        level &top = stack[depth];
        if (top.next < 0) {
            --depth;
            continue;
        }
        ref ea, eb;
        int code = array_get(imemory, &top.a, top.next, &ea);
        if (code >= 0)
            code = array_get(imemory, &top.b, top.next, &eb);
        if (code < 0)
            return code;
        --top.next;
        if (elements_match(i_ctx_p, &ea, &eb))
            continue;
        if (r_is_array(&ea) && r_is_array(&eb) && r_size(&ea) == r_size(&eb) && depth < max_depth &&
            r_has_attr(&ea, a_read) && r_has_attr(&eb, a_read)) {
            ++depth;
            stack[depth].a = ea;
            stack[depth].b = eb;
            stack[depth].next = long(r_size(&ea)) - 1;
            continue;
        }
        equal = false;
        break;
    }
    make_bool(op - 1, equal);
    pop(1);
    return 0;
}

// bool .setuseciecolor -
static int zsetuseciecolor(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    if (!r_has_type(op, t_boolean))
        return check_type_failed(op);
    ref_assign(&istate->use_cie_color, op);
    pop(1);
    return 0;
}

// - .currentrenderintent int
static int zcurrentrenderintent(i_ctx_t *i_ctx_p)
{
    return push_int(i_ctx_p, qm_currentrenderingintent(igs));
}
// int .setrenderingintent -: rangecheck below 0 and above 3.
static int zsetrenderingintent(i_ctx_t *i_ctx_p)
{
    return set_int_from(i_ctx_p, 0, qm_setrenderingintent);
}

extern const op_def zmisc3_op_defs[] = {{"ll3dict", nullptr},
                                        {"0cliprestore", zcliprestore},
                                        {"0clipsave", zclipsave},
                                        {"2.eqproc", zeqproc},
                                        {nullptr, nullptr}};

extern const op_def zcolor3_l3_op_defs[] = {{"ll3dict", nullptr},
                                            {"0.currentrenderintent", zcurrentrenderintent},
                                            {"1.setrenderingintent", zsetrenderingintent},
                                            {"1.setuseciecolor", zsetuseciecolor},
                                            {nullptr, nullptr}};
