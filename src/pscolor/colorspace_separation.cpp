// The Separation and DeviceN colour-space families:
// [/Separation name alternate tintTransform] and
// [/DeviceN names alternate tintTransform attributes?]. The alternate is
// installed first as the level below; the tint transform becomes a
// function (compiled, or sampled in PostScript) for the library, and runs
// again in PostScript when setcolor or the current-colour operators need
// its results. The Colorants of a DeviceN attributes dictionary are
// installed one by one through %devicencolorants_cont.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "color/color_space.h"
#include "color/devicen.h"
#include "device/device.h"
#include "pscolor/color_operators.h"
#include "pscolor/function_operators.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iutil.h"

namespace {

constexpr int devicen_names_max = 14;

// The colorant names that always go through the alternate space.
const char *const process_names[8] = {"Gray",  "Cyan", "Magenta", "Yellow",
                                      "Black", "Red",  "Green",   "Blue"};

// The characters of a colorant name (a name or a string).
bool colorant_chars(i_ctx_t *i_ctx_p, const ref *r, const byte **pchars, unsigned *plen)
{
    if (r_has_type(r, t_name)) {
        ref sref;
        names_string_ref(the_name_table(imemory), r, &sref);
        *pchars = sref.value.const_bytes;
        *plen = r_size(&sref);
        return true;
    }
    if (r_has_type(r, t_string)) {
        *pchars = r->value.const_bytes;
        *plen = r_size(r);
        return true;
    }
    return false;
}

bool chars_are(const byte *chars, unsigned len, const char *text)
{
    return len == std::strlen(text) && std::memcmp(chars, text, len) == 0;
}

// A colorant as a name: strings are entered in the name table.
int colorant_name(i_ctx_t *i_ctx_p, const ref *r, ref *pname)
{
    if (r_has_type(r, t_name)) {
        *pname = *r;
        return 0;
    }
    if (r_has_type(r, t_string))
        return names_from_string(the_name_table(imemory), r, pname);
    qm_return_error(qm_error_typecheck);
}

int element(i_ctx_t *i_ctx_p, const ref *space, int index, ref *r)
{
    if (!r_is_array(space))
        qm_return_error(qm_error_typecheck);
    return array_get(imemory, space, index, r);
}

int devicen_count(i_ctx_t *i_ctx_p, const ref *space, int *pn)
{
    ref names;
    const int code = element(i_ctx_p, space, 1, &names);
    if (code < 0)
        return code;
    if (!r_is_array(&names))
        qm_return_error(qm_error_typecheck);
    *pn = int(r_size(&names));
    return 0;
}

// Checks shared by both families: the procedure and the alternate.
int validate_tail(i_ctx_t *i_ctx_p, ref *space, bool *more)
{
    ref proc, alt;
    int code = array_get(imemory, space, 3, &proc);
    if (code < 0)
        return code;
    if (!r_is_xproc(&proc))
        return check_proc_failed(&proc);
    if ((code = array_get(imemory, space, 2, &alt)) < 0)
        return code;
    ref family = alt;
    if (r_is_array(&alt)) {
        if (r_size(&alt) == 0)
            qm_return_error(qm_error_typecheck);
        if ((code = array_get(imemory, &alt, 0, &family)) < 0)
            return code;
    }
    if (!r_has_type(&family, t_name))
        qm_return_error(qm_error_typecheck);
    ref sref;
    names_string_ref(the_name_table(imemory), &family, &sref);
    for (const char *refused : {"Indexed", "Pattern", "DeviceN", "Separation"})
        if (chars_are(sref.value.const_bytes, r_size(&sref), refused))
            qm_return_error(qm_error_typecheck);
    *space = alt;
    *more = true;
    return 0;
}

// The tint transform as a function procedure in a slot pushed
// on the operand stack; 0 when it compiled, o_push_estack when PostScript
// samples it, or an error (the slot removed).
int convert_transform(i_ctx_t *i_ctx_p, ref *space, ref *pproc)
{
    check_ostack(1);
    os_ptr op = osp;
    push(1);
    make_null(op);
    int code = buildfunction(i_ctx_p, space, pproc, 4);
    if (code >= 0)
        return code;
    make_null(osp);
    code = buildfunction(i_ctx_p, space, pproc, 0);
    if (code < 0)
        pop(1);
    return code;
}

// The tint transform's function into *ppfn. 1 when
// PostScript work was pushed (cont and stage then say so), 0, or an error.
int obtain_function(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, qm_function_t **ppfn)
{
    ref proc;
    int code = element(i_ctx_p, space, 3, &proc);
    if (code < 0)
        return code;
    if (*stage == 0) {
        if (qm_function_t *pfn = ref_function(&proc)) {
            *ppfn = pfn;
            return 0;
        }
        code = convert_transform(i_ctx_p, space, &proc);
        if (code < 0)
            return code;
        if (code > 0) {
            *cont = 1;
            ++*stage;
            return 1;
        }
    }
    // The function procedure is on top of the operand stack.
    os_ptr op = osp;
    if (op < osbot)
        qm_return_error(qm_error_stackunderflow);
    qm_function_t *pfn = ref_function(op);
    if (pfn == nullptr)
        qm_return_error(qm_error_typecheck);
    // The space copies it at once, before anything can collect it.
    *ppfn = pfn;
    pop(1);
    return 0;
}

int set_all_tints(i_ctx_t *i_ctx_p, int n)
{
    qm_client_color cc{};
    for (int i = 0; i < n; ++i)
        cc.paint_values[i] = 1.0f;
    return qm_setcolor(igs, &cc);
}

// The name-table index of a colorant (a name, or a string entered as one).
int colorant_index(i_ctx_t *i_ctx_p, const ref *colorant, std::uint32_t *pindex)
{
    ref nref;
    const int code = colorant_name(i_ctx_p, colorant, &nref);
    if (code < 0)
        return code;
    *pindex = names_index(the_name_table(imemory), &nref);
    return 0;
}

// Installs the library's space pcs (one reference, released here) with the
// tint function; refs 15 and 16 take the colorants and the procedure, and
// refs 11 to 16 are restored when it fails. A DeviceN space ignores a
// function that does not fit.
int install_tint_space(i_ctx_t *i_ctx_p, ref *space, qm_color_space *pcs, const ref *colorants,
                       qm_function_t *pfn, client_name_t cname)
{
    int_gstate *isp = istate;
    ref saved[6];
    std::memcpy(saved, &isp->colorspace[0], sizeof saved);
    const bool devicen = pcs->type == &qm_color_space_type_DeviceN;
    ref_assign(&isp->colorspace[4], colorants);
    int code = element(i_ctx_p, space, 3, &isp->colorspace[5]);
    if (code >= 0) {
        if (devicen)
            (void)qm_cspace_set_devn_function(pcs, pfn);
        else
            code = qm_cspace_set_sepr_function(pcs, pfn);
    }
    if (code >= 0)
        code = qm_setcolorspace(igs, pcs);
    const int ncomps = qm_color_space_num_components(pcs);
    rc_decrement_only_cs(pcs, cname);
    if (code >= 0)
        code = set_all_tints(i_ctx_p, ncomps);
    if (code < 0)
        std::memcpy(&isp->colorspace[0], saved, sizeof saved);
    return code;
}

// A Separation space of the colorant over the current space.
int new_separation(i_ctx_t *i_ctx_p, const ref *colorant, int sep_type, qm_color_space **ppcs)
{
    std::uint32_t index = 0;
    int code = colorant_index(i_ctx_p, colorant, &index);
    if (code < 0)
        return code;
    qm_color_space *pcs = nullptr;
    if ((code = qm_cspace_new_Separation(&pcs, qm_currentcolorspace(igs), igs->memory)) < 0)
        return code;
    qm_separation_params &p = pcs->params.separation;
    p.sep_type = sep_type;
    p.sep_name = index;
    p.get_colorname_string = qm_get_colorname_string;
    *ppcs = pcs;
    return 0;
}

int separation_type(i_ctx_t *i_ctx_p, const ref *colorant, int *ptype)
{
    const byte *chars = nullptr;
    unsigned len = 0;
    if (!colorant_chars(i_ctx_p, colorant, &chars, &len))
        qm_return_error(qm_error_typecheck);
    *ptype = chars_are(chars, len, "All")    ? QM_SEP_ALL
             : chars_are(chars, len, "None") ? QM_SEP_NONE
                                             : QM_SEP_OTHER;
    return 0;
}

// Whether a colour of the colorant goes through the alternate space.
bool colorant_uses_alternate(i_ctx_t *i_ctx_p, const ref *colorant)
{
    const byte *chars = nullptr;
    unsigned len = 0;
    if (!colorant_chars(i_ctx_p, colorant, &chars, &len))
        return true;
    if (chars_are(chars, len, "All") || chars_are(chars, len, "None"))
        return false;
    for (const char *p : process_names)
        if (chars_are(chars, len, p))
            return true;
    qx_device *dev = igs->device;
    return dev->procs.get_color_comp_index(dev, reinterpret_cast<const char *>(chars), int(len),
                                           1) < 0;
}

// Whether the colour goes through the alternate (any colorant of element 1
// needing it), and then, the first time, the tint transform pushed to run.
int run_transform(i_ctx_t *i_ctx_p, ref *space, bool devicen, int *usealternate, int *stage)
{
    ref colorants;
    int code = element(i_ctx_p, space, 1, &colorants);
    if (code < 0)
        return code;
    bool use = false;
    if (devicen) {
        if (!r_is_array(&colorants))
            qm_return_error(qm_error_typecheck);
        for (unsigned i = 0; i < r_size(&colorants) && !use; ++i) {
            ref name;
            if ((code = array_get(imemory, &colorants, i, &name)) < 0)
                return code;
            use = colorant_uses_alternate(i_ctx_p, &name);
        }
    } else {
        use = colorant_uses_alternate(i_ctx_p, &colorants);
    }
    *usealternate = use ? 1 : 0;
    if (use && *stage == 0) {
        *stage = 1;
        check_estack(1);
        ++esp;
        if ((code = element(i_ctx_p, space, 3, esp)) < 0) {
            --esp;
            return code;
        }
        return o_push_estack;
    }
    *stage = 0;
    return 0;
}

int base_color(i_ctx_t *i_ctx_p, ref *space, bool devicen, int base, int *stage, int *cont)
{
    int usealternate = 0;
    int code = run_transform(i_ctx_p, space, devicen, &usealternate, stage);
    if (code != 0)
        return code;
    *stage = 0;
    if (usealternate) {
        *cont = 1;
        return 0;
    }
    *cont = 0;
    int n = 1;
    if (devicen && (code = devicen_count(i_ctx_p, space, &n)) < 0)
        return code;
    return replace_with_zeros(i_ctx_p, n, base, 0);
}

// The operands of setcolor: n numbers, each tint clamped to 0 .. 1.
int validate_tints(i_ctx_t *i_ctx_p, float *values, int n)
{
    const int code = check_number_operands(i_ctx_p, n);
    if (code < 0)
        return code;
    for (int i = 0; i < n; ++i)
        values[i] = !(values[i] >= 0) ? 0.0f : values[i] > 1 ? 1.0f : values[i];
    return 0;
}

bool same_element(i_ctx_t *i_ctx_p, const ref *a, const ref *b, int index)
{
    ref ea, eb;
    if (array_get(imemory, a, index, &ea) < 0 || array_get(imemory, b, index, &eb) < 0)
        return false;
    if (r_is_array(&ea) || r_is_array(&eb))
        return comparearrays(i_ctx_p, &ea, &eb);
    if (r_has_type(&ea, t_string) && r_has_type(&eb, t_string))
        return r_size(&ea) == r_size(&eb) &&
               std::memcmp(ea.value.const_bytes, eb.value.const_bytes, r_size(&ea)) == 0;
    return r_type(&ea) == r_type(&eb) && obj_eq(imemory, &ea, &eb);
}

bool compare_tint_spaces(i_ctx_t *i_ctx_p, ref *space, ref *testspace)
{
    if (!r_is_array(space) || !r_is_array(testspace))
        return false;
    ref p1, p2;
    if (array_get(imemory, space, 3, &p1) < 0 || array_get(imemory, testspace, 3, &p2) < 0 ||
        !comparearrays(i_ctx_p, &p1, &p2))
        return false;
    return same_element(i_ctx_p, space, testspace, 1) && same_element(i_ctx_p, space, testspace, 2);
}

int devicencolorants_cont(i_ctx_t *i_ctx_p);

// An error while a colorant's space is being installed unwinds past the
// mark: the graphics state saved for it is restored.
int colorants_cleanup(i_ctx_t *i_ctx_p)
{
    const ref *stage = esp + 3;  // the frame lies just above the new top
    if (r_has_type(stage, t_integer) && stage->value.intval == 1)
        (void)qm_grestore(igs);
    return 0;
}

// Stage 2 of the DeviceN setproc: the Colorants of the attributes
// dictionary, when there are any.
int start_colorants(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont)
{
    if (r_size(space) >= 5) {
        ref attrs;
        int code = array_get(imemory, space, 4, &attrs);
        if (code < 0)
            return code;
        ref *colorants = nullptr;
        if (r_has_type(&attrs, t_dictionary) &&
            dict_find_string(&attrs, "Colorants", &colorants) > 0 &&
            r_has_type(colorants, t_dictionary)) {
            check_estack(5);
            *stage = 3;
            *cont = 1;
            es_ptr ep = esp;
            make_mark_estack(ep + 1, es_other, colorants_cleanup);
            make_int(ep + 2, dict_first(colorants));
            make_int(ep + 3, 0);
            ref_assign(ep + 4, colorants);
            make_op_estack(ep + 5, devicencolorants_cont);
            esp = ep + 5;
            return o_push_estack;
        }
    }
    *stage = 0;
    return 0;
}

// Entries below the operator: the mark, the enumeration index, the stage,
// the Colorants dictionary.
int devicencolorants_cont(i_ctx_t *i_ctx_p)
{
    es_ptr ep = esp;
    const ref colorants = ep[0];
    for (;;) {
        int index = ep[-2].value.intval;
        ref entry[2];
        const int next = dict_next(&colorants, index, entry);
        if (next < 0) {
            esp = ep - 4;
            return o_pop_estack;
        }
        if (ep[-1].value.intval == 0) {
            int code = qm_gsave(igs);
            if (code < 0)
                return code;
            int depth = 0;
            if (validate_spaces(i_ctx_p, &entry[1], &depth) < 0) {
                if ((code = qm_grestore(igs)) < 0)
                    return code;
                ep[-2].value.intval = next;
                continue;
            }
            check_ostack(1);
            check_estack(1);
            os_ptr op = osp;
            push(1);
            ref_assign(op, &entry[1]);
            push_op_estack(devicencolorants_cont);
            ep[-1].value.intval = 1;
            code = zsetcolorspace(i_ctx_p);
            if (code != 0)
                return code;
            // Already current: go on at once.
            --esp;
        }
        // The colorant's space, now current, joins the saved state's
        // DeviceN space under the key's name.
        std::uint32_t name_index = 0;
        if ((r_has_type(&entry[0], t_name) || r_has_type(&entry[0], t_string)) &&
            colorant_index(i_ctx_p, &entry[0], &name_index) >= 0)
            (void)qm_attachattributecolorspace(name_index, igs);
        ep[-2].value.intval = next;
        ep[-1].value.intval = 0;
        const int code = qm_grestore(igs);
        if (code < 0)
            return code;
    }
}

}  // namespace

int qm_get_colorname_string(qm_memory_t *mem, std::uint32_t index, byte **pstr, uint *plen)
{
    const name_table *nt = the_name_table(mem);
    // An index the table does not hold (a name since freed) has no characters.
    if (nt == nullptr || index >= max_name_count || (index >> nt_log2_sub_size) >= nt->sub_count ||
        nt->sub[index >> nt_log2_sub_size].strings == nullptr)
        qm_return_error(qm_error_rangecheck);
    const name_string_t *pnstr = names_index_string(nt, index);
    if (pnstr->string_bytes == nullptr && index != name_index_empty)
        qm_return_error(qm_error_rangecheck);
    ref nref, sref;
    names_index_ref(nt, index, &nref);
    names_string_ref(nt, &nref, &sref);
    *pstr = const_cast<byte *>(sref.value.const_bytes);
    *plen = r_size(&sref);
    return 0;
}

int validateseparationspace(i_ctx_t *i_ctx_p, ref *space, bool *more)
{
    *more = false;
    if (!r_is_array(space))
        qm_return_error(qm_error_typecheck);
    if (r_size(space) != 4)
        qm_return_error(qm_error_rangecheck);
    ref name;
    const int code = array_get(imemory, space, 1, &name);
    if (code < 0)
        return code;
    if (!r_has_type(&name, t_name) && !r_has_type(&name, t_string))
        qm_return_error(qm_error_typecheck);
    return validate_tail(i_ctx_p, space, more);
}

int validatedevicenspace(i_ctx_t *i_ctx_p, ref *space, bool *more)
{
    *more = false;
    if (!r_is_array(space))
        qm_return_error(qm_error_typecheck);
    if (r_size(space) < 4)
        qm_return_error(qm_error_rangecheck);
    ref names;
    int code = array_get(imemory, space, 1, &names);
    if (code < 0)
        return code;
    if (!r_is_array(&names) || r_size(&names) == 0)
        qm_return_error(qm_error_typecheck);
    if (r_size(&names) > unsigned(devicen_names_max))
        qm_return_error(qm_error_limitcheck);
    for (unsigned i = 0; i < r_size(&names); ++i) {
        ref name;
        if ((code = array_get(imemory, &names, i, &name)) < 0)
            return code;
        if (!r_has_type(&name, t_name) && !r_has_type(&name, t_string))
            qm_return_error(qm_error_typecheck);
    }
    return validate_tail(i_ctx_p, space, more);
}

int separationalternatespace(i_ctx_t *i_ctx_p, ref *space, ref *r, int *)
{
    return element(i_ctx_p, space, 2, r);
}

int devicencomponents(i_ctx_t *i_ctx_p, ref *space, int *n)
{
    return devicen_count(i_ctx_p, space, n);
}

int seprange(i_ctx_t *, ref *, float *ptr)
{
    ptr[0] = 0;
    ptr[1] = 1;
    return 0;
}

int devicenrange(i_ctx_t *i_ctx_p, ref *space, float *ptr)
{
    int n = 0;
    const int code = devicen_count(i_ctx_p, space, &n);
    if (code < 0)
        return code;
    for (int i = 0; i < n; ++i) {
        ptr[2 * i] = 0;
        ptr[2 * i + 1] = 1;
    }
    return 0;
}

int setseparationspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int)
{
    if (i_ctx_p->language_level < 2)
        qm_return_error(qm_error_undefined);
    *cont = 0;
    qm_function_t *pfn = nullptr;
    int code = obtain_function(i_ctx_p, space, stage, cont, &pfn);
    if (code != 0)
        return code < 0 ? code : o_push_estack;
    *stage = 0;
    ref colorant;
    int sep_type = 0;
    if ((code = element(i_ctx_p, space, 1, &colorant)) < 0 ||
        (code = separation_type(i_ctx_p, &colorant, &sep_type)) < 0)
        return code;
    qm_color_space *pcs = nullptr;
    if ((code = new_separation(i_ctx_p, &colorant, sep_type, &pcs)) < 0)
        return code;
    return install_tint_space(i_ctx_p, space, pcs, &colorant, pfn, "setseparationspace");
}

int setdevicenspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int)
{
    if (i_ctx_p->language_level < 3)
        qm_return_error(qm_error_undefined);
    *cont = 0;
    if (*stage == 2)
        return start_colorants(i_ctx_p, space, stage, cont);
    if (*stage == 3) {
        *stage = 0;
        return 0;
    }
    qm_function_t *pfn = nullptr;
    int code = obtain_function(i_ctx_p, space, stage, cont, &pfn);
    if (code != 0)
        return code < 0 ? code : o_push_estack;
    *stage = 2;
    ref names;
    if ((code = element(i_ctx_p, space, 1, &names)) < 0)
        return code;
    if (!r_is_array(&names))
        qm_return_error(qm_error_typecheck);
    const int n = int(r_size(&names));
    if (n == 1) {
        ref single;
        if ((code = array_get(imemory, &names, 0, &single)) < 0)
            return code;
        const byte *chars = nullptr;
        unsigned len = 0;
        if (colorant_chars(i_ctx_p, &single, &chars, &len) && chars_are(chars, len, "All")) {
            // A single All is a Separation All space.
            *stage = 0;
            qm_color_space *pcs = nullptr;
            if ((code = new_separation(i_ctx_p, &single, QM_SEP_ALL, &pcs)) < 0)
                return code;
            return install_tint_space(i_ctx_p, space, pcs, &single, pfn, "setseparationspace");
        }
    }
    qm_color_space *pcs = nullptr;
    if ((code = qm_cspace_new_DeviceN(&pcs, uint(n), qm_currentcolorspace(igs), igs->memory)) < 0)
        return code;
    qm_device_n_params &p = pcs->params.device_n;
    p.get_colorname_string = qm_get_colorname_string;
    for (int i = 0; i < n; ++i) {
        ref name;
        if ((code = array_get(imemory, &names, i, &name)) < 0 ||
            (code = colorant_index(i_ctx_p, &name, &p.names[i])) < 0) {
            rc_decrement_only_cs(pcs, "setdevicenspace");
            return code;
        }
    }
    code = install_tint_space(i_ctx_p, space, pcs, &names, pfn, "setdevicenspace");
    if (code >= 0)
        *cont = 1;  // the Colorants step follows
    return code;
}

int septransform(i_ctx_t *i_ctx_p, ref *space, int *usealternate, int *stage, int *)
{
    return run_transform(i_ctx_p, space, false, usealternate, stage);
}
int devicentransform(i_ctx_t *i_ctx_p, ref *space, int *usealternate, int *stage, int *)
{
    return run_transform(i_ctx_p, space, true, usealternate, stage);
}

int sepbasecolor(i_ctx_t *i_ctx_p, ref *space, int base, int *stage, int *cont, int *)
{
    return base_color(i_ctx_p, space, false, base, stage, cont);
}
int devicenbasecolor(i_ctx_t *i_ctx_p, ref *space, int base, int *stage, int *cont, int *)
{
    return base_color(i_ctx_p, space, true, base, stage, cont);
}

int sepvalidate(i_ctx_t *i_ctx_p, ref *, float *values, int)
{
    return validate_tints(i_ctx_p, values, 1);
}
int devicenvalidate(i_ctx_t *i_ctx_p, ref *space, float *values, int)
{
    int n = 0;
    const int code = devicen_count(i_ctx_p, space, &n);
    return code < 0 ? code : validate_tints(i_ctx_p, values, n);
}

bool sepcompareproc(i_ctx_t *i_ctx_p, ref *space, ref *testspace)
{
    return compare_tint_spaces(i_ctx_p, space, testspace);
}
bool devicencompareproc(i_ctx_t *i_ctx_p, ref *space, ref *testspace)
{
    return compare_tint_spaces(i_ctx_p, space, testspace);
}

int sepinitialproc(i_ctx_t *i_ctx_p, ref *) { return set_all_tints(i_ctx_p, 1); }
int deviceninitialproc(i_ctx_t *i_ctx_p, ref *space)
{
    int n = 0;
    const int code = devicen_count(i_ctx_p, space, &n);
    return code < 0 ? code : set_all_tints(i_ctx_p, n);
}

int zdevicencolorants_cont(i_ctx_t *i_ctx_p) { return devicencolorants_cont(i_ctx_p); }
