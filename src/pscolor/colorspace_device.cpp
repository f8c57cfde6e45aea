// The device colour families: DeviceGray, DeviceRGB and DeviceCMYK with
// their Default-space substitution under UseCIEColor, DevicePixel, and the
// conversions between gray, RGB, HSB and CMYK of the colour queries.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "color/color_space.h"
#include "pscolor/color_operators.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/interp.h"
#include "psi/iutil.h"
#include "psi/ivm.h"

namespace {

// A NaN fails both comparisons and comes back unchanged, here and in the double overload, so
// callers that must reject NaN test for it themselves.
float clamp01(float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; }
double clamp01(double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; }

// One row per family, so that setdevicespace and set_initial need no branch on the colour space.
// The setters and initial procs pick rows by fixed index: 0 gray, 1 RGB, 2 CMYK.
struct device_family {
    const char *resource;  // the Default colour-space resource
    int ncomps;
    // Only the first ncomps entries are used. Each row spells black: zero light for gray and RGB,
    // but full k for the subtractive CMYK.
    float initial[4];
    qm_color_space *(*make)(qm_memory_t *);
};
const device_family device_families[3] = {
    {"DefaultGray", 1, {0, 0, 0, 0}, qm_cspace_new_DeviceGray},
    {"DefaultRGB", 3, {0, 0, 0, 0}, qm_cspace_new_DeviceRGB},
    {"DefaultCMYK", 4, {0, 0, 0, 1}, qm_cspace_new_DeviceCMYK},
};

// The boolean on top of the operand stack, popped.
int pop_bool(i_ctx_t *i_ctx_p, bool *pb)
{
    // osp points at the top operand itself, not past it, so an empty stack shows as op below
    // osbot.
    os_ptr op = osp;
    if (op < osbot)
        qm_return_error(qm_error_stackunderflow);
    // The operand is popped only once it has proved to be a boolean; on a typecheck it stays on
    // the stack.
    const int code = bool_param(op, pb);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

// Sets the family's initial colour through the library.
int set_initial(i_ctx_t *i_ctx_p, const device_family &fam)
{
    qm_client_color cc{};
    for (int i = 0; i < fam.ncomps; ++i)
        cc.paint_values[i] = fam.initial[i];
    return qm_setcolor(igs, &cc);
}

// The operand-stack depth stage 2 restores, as a multiple of this.
constexpr int stage_depth_unit = 16;

// Stage by stage: 0 decides on substitution, 1 installs the device space,
// 2 and 3 after the Default resource lookup, 4 and 5 after
// ..nosubstdevicetest.
int setdevicespace(i_ctx_t *i_ctx_p, const device_family &fam, int *stage, int *cont, int CIESubst)
{
    // The longest text built here, the findresource line for DefaultCMYK, takes 47 characters and
    // the terminator.
    char text[64];
    for (;;) {
        // The remainder is the step and the quotient the saved depth. With four operands on the
        // stack osp - osbot is 3, so stage 0 stores 2 + 16 * 3 = 50; later 50 % 16 gives step 2
        // and 50 / 16 gives depth 3.
        switch (*stage % stage_depth_unit) {
        case 0: {
            const ref *use_cie = &istate->use_cie_color;
            // A nonzero CIESubst turns substitution off, so the code goes straight on to stage 1
            // and the plain device space.
            if (r_has_type(use_cie, t_boolean) && use_cie->value.boolval && CIESubst == 0) {
                ref *nosubst = nullptr;
                // Zero (not found) and negative results both end as undefined.
                if (dict_find_string(systemdict, "NOSUBSTDEVICECOLORS", &nosubst) <= 0)
                    qm_return_error(qm_error_undefined);
                if (!r_has_type(nosubst, t_boolean))
                    qm_return_error(qm_error_typecheck);
                *cont = 1;
                if (nosubst->value.boolval) {
                    *stage = 4;
                    std::snprintf(text, sizeof text, "/%s ..nosubstdevicetest", fam.resource);
                } else {
                    // A failed lookup leaves its operands under the true
                    // that stopped pushes; stage 2 trims the stack back to
                    // the depth kept in the stage's upper bits.
                    *stage = 2 + stage_depth_unit * int(osp - osbot);
                    std::snprintf(text, sizeof text, "{/%s /ColorSpace findresource} stopped",
                                  fam.resource);
                }
                // The text runs only after this function has returned to the interpreter. The
                // stage and cont set above are what let the work resume afterwards, so they must
                // be written before this return.
                return push_exec_string(i_ctx_p, text);
            }
            *stage = 1;
            break;
        }
        case 1: {
            qm_color_space *pcs = fam.make(igs->memory);
            if (pcs == nullptr)
                qm_return_error(qm_error_VMerror);
            // The initial colour is set only when the space was accepted, because set_initial
            // fills in components for the space that is then current.
            int code = qm_setcolorspace(igs, pcs);
            if (code >= 0)
                code = set_initial(i_ctx_p, fam);
            // Drops the reference obtained from make, whether or not the space was installed; the
            // graphics state holds its own.
            rc_decrement_only_cs(pcs, "zsetdevcspace");
            *cont = 0;
            *stage = 0;
            return code;
        }
        case 2: {
            bool not_found = false;
            int code = pop_bool(i_ctx_p, &not_found);
            if (code < 0)
                return code;
            // True from stopped means that findresource failed. If it left its two operands above
            // a saved depth of 3, osp - osbot is 5 and two are popped. The loop then installs the
            // device space in this same call.
            if (not_found) {
                const long depth = *stage / stage_depth_unit;
                if (osp - osbot > depth)
                    pop(int(osp - osbot - depth));
                *stage = 1;
                break;
            }
            *cont = 1;
            *stage = 3;
            // The lookup succeeded, so the resource it left on the operand stack becomes the
            // colour space. Stage 3 then only closes the sequence, and the device space is not
            // installed.
            return setcolorspace_nosubst(i_ctx_p);
        }
        case 3:
            *cont = 0;
            *stage = 0;
            return 0;
        case 4: {
            bool found = false;
            int code = pop_bool(i_ctx_p, &found);
            if (code < 0)
                return code;
            *stage = 1;
            *cont = 1;
            // When the test answers true, the space it left is set first and stage 5 follows; when
            // false, the loop goes directly to stage 1. Both ways end with the device space
            // installed.
            if (found) {
                *stage = 5;
                return setcolorspace_nosubst(i_ctx_p);
            }
            break;
        }
        case 5: {
            *stage = 1;
            *cont = 1;
            // Stage 1 is recorded before this call because a nonzero result, be it an error or a
            // request to run something, leaves the function at once. A zero result continues to
            // stage 1 without leaving.
            const int code = zincludecolorspace(i_ctx_p);
            if (code != 0)
                return code;
            break;
        }
        default:
            qm_return_error(qm_error_rangecheck);
        }
    }
}

// The top n operands of a conversion as numbers (typecheck), with in01
// also in 0..1 (rangecheck).
int conversion_operands(i_ctx_t *i_ctx_p, int n, float *v, bool in01)
{
    os_ptr op = osp;
    // Checked before any operand is read, since the loop starts at the deepest of the n.
    if (op - osbot + 1 < n)
        qm_return_error(qm_error_stackunderflow);
    for (int i = 0; i < n; ++i) {
        // v[0] receives the deepest operand and v[n - 1] the top one, the order in which they were
        // pushed. Nothing is popped here, so an error leaves the operands in place.
        const ref *p = op - n + 1 + i;
        if (r_has_type(p, t_integer))
            v[i] = float(p->value.intval);
        else if (r_has_type(p, t_real))
            v[i] = p->value.realval;
        else
            qm_return_error(qm_error_typecheck);
        // Written as a negated range test so that NaN is rejected too; testing v < 0 || v > 1
        // would let it through.
        if (in01 && !(v[i] >= 0 && v[i] <= 1))
            qm_return_error(qm_error_rangecheck);
    }
    return 0;
}
int basecolor_operands(i_ctx_t *i_ctx_p, int n, float *v)
{
    return conversion_operands(i_ctx_p, n, v, true);
}
int number_operands(i_ctx_t *i_ctx_p, int n, float *v)
{
    // Used for what the undercolor removal and black generation procedures leave, which may lie
    // outside 0..1 and is clamped by the caller.
    return conversion_operands(i_ctx_p, n, v, false);
}

// Replaces the top `had` operands by the n reals of v.
int replace_reals(i_ctx_t *i_ctx_p, int had, const float *v, int n)
{
    os_ptr op = osp;
    // Going from 1 operand to 3 pushes two slots, going from 4 to 1 pops three. The old values are
    // overwritten, so callers must have copied what they need into v first.
    if (n > had)
        push(n - had);
    else
        pop(had - n);
    // push and pop move osp, so the top has to be read again before the slots are addressed.
    op = osp;
    for (int i = 0; i < n; ++i)
        make_real(op - n + 1 + i, v[i]);
    return 0;
}

// Replaces the top `had` operands by c m y k k and runs proc on the top k.
int leave_cmykk_and_run(i_ctx_t *i_ctx_p, int had, const float *cmykk, const ref *proc)
{
    // Room on the execution stack is secured before the operands are changed, so an overflow here
    // leaves them as they were.
    check_estack(1);
    const int code = replace_reals(i_ctx_p, had, cmykk, 5);
    if (code < 0)
        return code;
    // The procedure starts once o_push_estack reaches the interpreter. It consumes the top k and
    // leaves its result there, while the other k stays below it for the next stage.
    ++esp;
    ref_assign(esp, proc);
    return o_push_estack;
}

// The top n operands must be numbers; each value clamped to 0..1.
int validate01(i_ctx_t *i_ctx_p, float *values, int n)
{
    // The type check looks at the operand stack, but the clamping changes only the values array;
    // the operands themselves are not rewritten.
    const int code = check_number_operands(i_ctx_p, n);
    if (code < 0)
        return code;
    for (int i = 0; i < n; ++i)
        values[i] = clamp01(values[i]);
    return 0;
}

int range01(float *ptr, int n)
{
    // Writes a minimum and maximum pair per component, so ptr needs room for 2 * n floats, eight
    // for CMYK.
    for (int i = 0; i < n; ++i) {
        ptr[2 * i] = 0;
        ptr[2 * i + 1] = 1;
    }
    return 0;
}

}  // namespace

// Answers black in the family base for any colour that has no conversion. cmyk_k matters only for
// CMYK, where 1 gives 0 0 0 1; in gray, RGB and HSB zeros are already black.
int replace_with_zeros(i_ctx_t *i_ctx_p, int had, int base, float cmyk_k)
{
    os_ptr op = osp;
    if (op - osbot + 1 < had)
        qm_return_error(qm_error_stackunderflow);
    const float v[4] = {0, 0, 0, cmyk_k};
    switch (base) {
    case CURRENT_GRAY:
        return replace_reals(i_ctx_p, had, v, 1);
    case CURRENT_HSB:
    case CURRENT_RGB:
        return replace_reals(i_ctx_p, had, v, 3);
    case CURRENT_CMYK:
        return replace_reals(i_ctx_p, had, v, 4);
    default:
        qm_return_error(qm_error_undefined);
    }
}

int check_number_operands(i_ctx_t *i_ctx_p, int n)
{
    os_ptr op = osp;
    // A count below 1 is reported as stackunderflow as well, so the loop below runs at least once.
    if (n < 1 || op - osbot + 1 < n)
        qm_return_error(qm_error_stackunderflow);
    for (int i = 0; i < n; ++i)
        if (!r_is_number(op - i))
            qm_return_error(qm_error_typecheck);
    return 0;
}

int push_exec_string(i_ctx_t *i_ctx_p, const char *text)
{
    check_estack(1);
    // The terminator is neither counted nor copied, as the string ref carries its own length.
    const unsigned len = unsigned(std::strlen(text));
    ref s;
    // The executable attribute makes the interpreter run the string as PostScript instead of
    // pushing it as data. esp is raised only after the allocation succeeded, so a failure leaves
    // the execution stack unchanged.
    const int code =
        qm_alloc_string_ref(imemory, &s, a_all | a_executable, len, "push_exec_string");
    if (code < 0)
        return code;
    std::memcpy(s.value.bytes, text, len);
    ++esp;
    ref_assign(esp, &s);
    return o_push_estack;
}

int setgrayspace(i_ctx_t *i_ctx_p, ref *, int *stage, int *cont, int CIESubst)
{
    return setdevicespace(i_ctx_p, device_families[0], stage, cont, CIESubst);
}
int setrgbspace(i_ctx_t *i_ctx_p, ref *, int *stage, int *cont, int CIESubst)
{
    return setdevicespace(i_ctx_p, device_families[1], stage, cont, CIESubst);
}
int setcmykspace(i_ctx_t *i_ctx_p, ref *, int *stage, int *cont, int CIESubst)
{
    return setdevicespace(i_ctx_p, device_families[2], stage, cont, CIESubst);
}

int set_dev_space(i_ctx_t *i_ctx_p, int n)
{
    // Starting at stage 1 skips the substitution decision. That stage finishes in a single call,
    // so stage and cont can be locals that are thrown away.
    int stage = 1, cont = 0;
    switch (n) {
    case 1:
        return setgrayspace(i_ctx_p, nullptr, &stage, &cont, 1);
    case 3:
        return setrgbspace(i_ctx_p, nullptr, &stage, &cont, 1);
    case 4:
        return setcmykspace(i_ctx_p, nullptr, &stage, &cont, 1);
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

int onecomponent(i_ctx_t *, ref *, int *n)
{
    *n = 1;
    return 0;
}
int threecomponent(i_ctx_t *, ref *, int *n)
{
    *n = 3;
    return 0;
}
int fourcomponent(i_ctx_t *, ref *, int *n)
{
    *n = 4;
    return 0;
}
int grayrange(i_ctx_t *, ref *, float *ptr) { return range01(ptr, 1); }
int rgbrange(i_ctx_t *, ref *, float *ptr) { return range01(ptr, 3); }
int cmykrange(i_ctx_t *, ref *, float *ptr) { return range01(ptr, 4); }
bool truecompareproc(i_ctx_t *, ref *, ref *) { return true; }
bool falsecompareproc(i_ctx_t *, ref *, ref *) { return false; }

int grayvalidate(i_ctx_t *i_ctx_p, ref *, float *values, int)
{
    os_ptr op = osp;
    // The osbot test guards the read of op. An empty stack passes on to validate01, which reports
    // stackunderflow.
    if (op >= osbot && !r_is_number(op))
        qm_return_error(qm_error_typecheck);
    return validate01(i_ctx_p, values, 1);
}
int rgbvalidate(i_ctx_t *i_ctx_p, ref *, float *values, int)
{
    return validate01(i_ctx_p, values, 3);
}
int cmykvalidate(i_ctx_t *i_ctx_p, ref *, float *values, int)
{
    return validate01(i_ctx_p, values, 4);
}

int grayinitialproc(i_ctx_t *i_ctx_p, ref *) { return set_initial(i_ctx_p, device_families[0]); }
int rgbinitialproc(i_ctx_t *i_ctx_p, ref *) { return set_initial(i_ctx_p, device_families[1]); }
int cmykinitialproc(i_ctx_t *i_ctx_p, ref *) { return set_initial(i_ctx_p, device_families[2]); }

int graybasecolor(i_ctx_t *i_ctx_p, ref *, int base, int *stage, int *cont, int *)
{
    *stage = 0;
    *cont = 0;
    float g = 0;
    int code = basecolor_operands(i_ctx_p, 1, &g);
    if (code < 0)
        return code;
    switch (base) {
    case CURRENT_GRAY:
        return replace_reals(i_ctx_p, 1, &g, 1);
    case CURRENT_HSB: {
        // Gray has neither hue nor saturation, so its level becomes the brightness alone.
        const float v[3] = {0, 0, g};
        return replace_reals(i_ctx_p, 1, v, 3);
    }
    case CURRENT_RGB: {
        const float v[3] = {g, g, g};
        return replace_reals(i_ctx_p, 1, v, 3);
    }
    case CURRENT_CMYK: {
        // Only k is used: gray 0.25 becomes 0 0 0 0.75, without running undercolor removal or
        // black generation.
        const float v[4] = {0, 0, 0, 1 - g};
        return replace_reals(i_ctx_p, 1, v, 4);
    }
    default:
        qm_return_error(qm_error_undefined);
    }
}

int rgbbasecolor(i_ctx_t *i_ctx_p, ref *, int base, int *stage, int *cont, int *)
{
    // Only the conversion to CMYK needs more than stage 0, because two PostScript procedures must
    // run in between: undercolor removal after stage 0 and black generation after stage 1.
    switch (*stage) {
    case 0: {
        *cont = 0;
        float v[3];
        int code = basecolor_operands(i_ctx_p, 3, v);
        if (code < 0)
            return code;
        switch (base) {
        case CURRENT_GRAY: {
            float g = v[0];
            // Equal components are passed on exactly, free of the rounding of the weighted sum.
            // Otherwise the sum applies: 1 0 0 gives 0.3.
            if (!(v[0] == v[1] && v[1] == v[2]))
                g = float(0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2]);
            return replace_reals(i_ctx_p, 3, &g, 1);
        }
        case CURRENT_HSB:
            rgb2hsb(v);
            return replace_reals(i_ctx_p, 3, v, 3);
        case CURRENT_RGB:
            return replace_reals(i_ctx_p, 3, v, 3);
        case CURRENT_CMYK: {
            const float c = 1 - v[0], m = 1 - v[1], y = 1 - v[2];
            // k is the darkness shared by the three inks. RGB 0.2 0.5 0.6 gives c 0.8, m 0.5, y
            // 0.4 and so k 0.4.
            const float k = std::min({c, m, y});
            const float r[5] = {c, m, y, k, k};
            *stage = 1;
            *cont = 1;
            return leave_cmykk_and_run(i_ctx_p, 3, r, &istate->undercolor_removal);
        }
        default:
            qm_return_error(qm_error_undefined);
        }
    }
    case 1: {
        *stage = 2;
        *cont = 1;
        float v[5];
        int code = number_operands(i_ctx_p, 5, v);
        if (code < 0)
            return code;
        // The stack now holds c m y k u, u being the result of undercolor removal. With u = 0.4,
        // the inks 0.8 0.5 0.4 become 0.4 0.1 0. A negative u adds ink, hence the clamp at both
        // ends. k is doubled again so that black generation can consume one copy.
        const float u = v[4];
        const float r[5] = {clamp01(v[0] - u), clamp01(v[1] - u), clamp01(v[2] - u), v[3], v[3]};
        return leave_cmykk_and_run(i_ctx_p, 5, r, &istate->black_generation);
    }
    case 2: {
        *stage = 0;
        *cont = 0;
        os_ptr op = osp;
        if (op - osbot + 1 < 5)
            qm_return_error(qm_error_stackunderflow);
        float b = 0;
        int code = number_operands(i_ctx_p, 1, &b);
        if (code < 0)
            return code;
        // The stack holds c m y k b. The generated black overwrites the k below it and the pop
        // removes b, leaving the four components c m y b.
        make_real(op - 1, clamp01(b));
        pop(1);
        return 0;
    }
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

int cmykbasecolor(i_ctx_t *i_ctx_p, ref *, int base, int *stage, int *cont, int *)
{
    *stage = 0;
    *cont = 0;
    float v[4];
    int code = basecolor_operands(i_ctx_p, 4, v);
    if (code < 0)
        return code;
    switch (base) {
    case CURRENT_GRAY: {
        // k darkens with full weight, the inks by the luminance weights: 0.5 0 0 0.2 gives t =
        // 0.35 and gray 0.65. t can reach 2, so anything above 1 is answered as black.
        const double t = 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2] + v[3];
        const float g = t > 1 ? 0.0f : float(1 - t);
        return replace_reals(i_ctx_p, 4, &g, 1);
    }
    case CURRENT_HSB:
    case CURRENT_RGB: {
        float r[3];
        // Black is added to each ink before the complement: c 0.5 with k 0.7 makes 1.2, which is
        // held at 0. HSB takes the same route and is then converted in place.
        for (int i = 0; i < 3; ++i)
            r[i] = std::max(0.0f, 1 - (v[i] + v[3]));
        if (base == CURRENT_HSB)
            rgb2hsb(r);
        return replace_reals(i_ctx_p, 4, r, 3);
    }
    case CURRENT_CMYK:
        // Values stay the same, but integer operands are turned into reals.
        return replace_reals(i_ctx_p, 4, v, 4);
    default:
        qm_return_error(qm_error_undefined);
    }
}

// ---- DevicePixel ---------------------------------------------------------------

int validatedevicepspace(i_ctx_t *i_ctx_p, ref *space, bool *more)
{
    *more = false;
    if (!r_is_array(space))
        qm_return_error(qm_error_typecheck);
    // The array must be exactly the family name followed by the bit count, which is why element 1
    // is read below.
    if (r_size(space) != 2)
        qm_return_error(qm_error_rangecheck);
    ref bits;
    const int code = array_get(imemory, space, 1, &bits);
    if (code < 0)
        return code;
    if (!r_has_type(&bits, t_integer))
        qm_return_error(qm_error_typecheck);
    // Accepts 0 to 31 bits per pixel.
    if (bits.value.intval < 0 || bits.value.intval >= 32)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

int setdevicepspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int)
{
    *cont = 0;
    if (i_ctx_p->language_level < 2)
        qm_return_error(qm_error_undefined);
    ref bits;
    int code = array_get(imemory, space, 1, &bits);
    if (code < 0)
        return code;
    // The type is tested again before intval is used; the range test is the one in
    // validatedevicepspace.
    if (!r_has_type(&bits, t_integer))
        qm_return_error(qm_error_typecheck);
    qm_color_space *pcs = nullptr;
    if ((code = qm_cspace_new_DevicePixel(igs->memory, &pcs, bits.value.intval)) < 0)
        return code;
    code = qm_setcolorspace(igs, pcs);
    // Releases the local reference after success and failure alike; a failed creation has already
    // returned above.
    rc_decrement_only_cs(pcs, "setseparationspace");
    *stage = 0;
    return code;
}

int deviceprange(i_ctx_t *i_ctx_p, ref *space, float *ptr)
{
    ref bits;
    const int code = array_get(imemory, space, 1, &bits);
    if (code < 0)
        return code;
    if (!r_has_type(&bits, t_integer))
        qm_return_error(qm_error_typecheck);
    ptr[0] = 0;
    // The upper bound is 2 to the power of the bit count, so 8 bits give 256. Computing it in
    // floating point keeps 31 bits, 2147483648, from overflowing an int.
    ptr[1] = float(std::ldexp(1.0, bits.value.intval));
    return 0;
}

// The colour of a pixel cannot be converted: the conversions answer black
// of the family asked for.
int devicepbasecolor(i_ctx_t *i_ctx_p, ref *, int base, int *stage, int *cont, int *)
{
    *stage = 0;
    *cont = 0;
    // One pixel operand is replaced, and the final 1 is the k that makes the CMYK answer black.
    return replace_with_zeros(i_ctx_p, 1, base, 1);
}

int devicepvalidate(i_ctx_t *, ref *, float *, int) { return 0; }

// ---- HSB -------------------------------------------------------------------------

void rgb2hsb(float *rgb)
{
    // Copied because the array serves as input and output. Components are expected in 0..1, in
    // line with the starting values of v and w below.
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    int largest = 0;
    float v = 0, w = 1;
    for (int i = 0; i < 3; ++i) {
        // The strict comparison lets the first of equal maxima win, so 1 1 0 is treated as
        // red-dominant and gets hue 1/6.
        if (rgb[i] > v) {
            v = rgb[i];
            largest = i;
        }
        if (rgb[i] < w)
            w = rgb[i];
    }
    double h = 0;
    float s = 0;
    // For black the hue and saturation stay 0, which also avoids dividing by v.
    if (v != 0) {
        const float d = v - w;
        s = d / v;
        switch (largest) {
        case 0:
            // With d == 0 the three components are equal, so g - b is 0 and the hue is 0 without
            // dividing by zero.
            h = d == 0 ? double(g - b) : double(g - b) / (6.0 * d);
            // Hues on the blue side of red come out negative and are wrapped: 1 0 0.5 gives
            // -0.0833, then 0.9167.
            if (b > g)
                h += 1;
            break;
        case 1:
            // Green sits at 1/3 and blue at 2/3, with the other two components shifting the hue by
            // up to 1/6 either way: 0 1 0.5 gives 0.4167.
            h = 1.0 / 3 + double(b - r) / (6.0 * d);
            break;
        default:
            h = 2.0 / 3 + double(r - g) / (6.0 * d);
            break;
        }
    }
    rgb[0] = float(clamp01(h));
    rgb[1] = clamp01(s);
    rgb[2] = clamp01(v);
}

void hsb2rgb(float *hsb)
{
    double h = clamp01(hsb[0]);
    const double s = clamp01(hsb[1]), v = clamp01(hsb[2]);
    // Hue is a circle, so 1 is the same red as 0; folding it keeps the sector number below within
    // 0 to 5.
    if (h == 1)
        h = 0;
    // l is the smallest component of the result and m the slope per unit of hue. Over one sector
    // of 1/6 a component moves by m / 6 = s * v, the full distance between l and v.
    const double l = float(v * (1 - s)), m = float(6 * s * v);
    double r, g, b;
    switch (int(std::floor(6 * h))) {
    case 0:
        r = v;
        g = l + m * h;
        b = l;
        break;
    case 1:
        // Red falls from v to l as the hue goes from 1/6 to 1/3: with h 0.25 and s and v at 1, m
        // is 6 and red is 6 * 0.0833 = 0.5.
        r = l + m * (1.0 / 3 - h);
        g = v;
        b = l;
        break;
    case 2:
        r = l;
        g = v;
        b = l + m * (h - 1.0 / 3);
        break;
    case 3:
        r = l;
        g = l + m * (2.0 / 3 - h);
        b = v;
        break;
    case 4:
        r = l + m * (h - 2.0 / 3);
        g = l;
        b = v;
        break;
    default:
        r = v;
        g = l;
        // Blue fades out towards red: hue 0.9167 with s and v at 1 gives 1 0 0.5, the reverse of
        // the wrapped case in rgb2hsb.
        b = l + m * (1 - h);
        break;
    }
    // Clamped because rounding in the slopes can carry a component slightly past 0 or 1.
    hsb[0] = float(clamp01(r));
    hsb[1] = float(clamp01(g));
    hsb[2] = float(clamp01(b));
}
