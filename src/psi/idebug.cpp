// Debug printing of objects and stacks.
#include "psi/idebug.h"

#include <cstring>

#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/iopdef.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

unsigned long addr(const void *p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// One attribute letter: (type_attrs & mask) == value.
struct attr_letter {
    uint16_t mask;
    uint16_t value;
    char letter;
};
const attr_letter attr_letters[] = {
    {l_mark, l_mark, 'm'},
    {l_mark, 0, '-'},
    {l_new, l_new, 'n'},
    {l_new, 0, '-'},
    {avm_mask, avm_foreign, 'F'},
    {avm_mask, avm_system, 'S'},
    {avm_mask, avm_global, 'G'},
    {avm_mask, avm_local, 'L'},
    {a_write, a_write, 'w'},
    {a_write, 0, '-'},
    {a_read, a_read, 'r'},
    {a_read, 0, '-'},
    {a_execute, a_execute, 'x'},
    {a_execute, 0, '-'},
    {a_executable, a_executable, 'e'},
    {a_executable, 0, '-'},
    {0x4000, 0x4000, '?'},
    {0x4000, 0, '-'},
    {0x8000, 0x8000, '?'},
    {0x8000, 0, '-'},
};

void print_name_chars(const qm_memory_t *mem, const ref *pnref)
{
    const byte *chars = nullptr;
    unsigned len = 0;
    name_string_of(the_name_table(mem), pnref, &chars, &len);
    debug_print_string(chars, len);
}

void print_packed_name(const qm_memory_t *mem, const char *tag, unsigned nidx)
{
    ref nref;
    names_index_ref(the_name_table(mem), nidx, &nref);
    errprintf_nomem("%s(0x%lx#%u)", tag, addr(nref.value.pname), nidx);
    print_name_chars(mem, &nref);
}

void print_full_ref(const qm_memory_t *mem, const ref *pref)
{
    const unsigned size = r_size(pref);
    errprintf_nomem("(%x)", r_type_attrs(pref));
    switch (r_type(pref)) {
    case t_boolean:
        errprintf_nomem("boolean %x", unsigned(pref->value.boolval));
        break;
    case t_dictionary:
        errprintf_nomem("dict(%u/%u)0x%lx", dict_length(pref), dict_maxlength(pref),
                        addr(pref->value.pdict));
        break;
    case t_file:
        errprintf_nomem("file 0x%lx", addr(pref->value.pfile));
        break;
    case t_array:
        errprintf_nomem("array(%u)0x%lx", size, addr(pref->value.refs));
        break;
    case t_mixedarray:
        errprintf_nomem("mixed packedarray(%u)0x%lx", size, addr(pref->value.packed));
        break;
    case t_shortarray:
        errprintf_nomem("short packedarray(%u)0x%lx", size, addr(pref->value.packed));
        break;
    case t_struct:
    case t_astruct:
    case t_fontID: {
        const char *sname = "-foreign-";
        if (r_space(pref) != avm_foreign && pref->value.pstruct != nullptr)
            sname = qm_struct_type_name(qm_object_type(mem, pref->value.pstruct));
        errprintf_nomem("struct %s 0x%lx", sname, addr(pref->value.pstruct));
        break;
    }
    case t_integer:
        errprintf_nomem("int %d", pref->value.intval);
        break;
    case t_mark:
        errprintf_nomem("mark");
        break;
    case t_name:
        errprintf_nomem("name(0x%lx#%u)", addr(pref->value.pname),
                        names_index(the_name_table(mem), pref));
        print_name_chars(mem, pref);
        break;
    case t_null:
        errprintf_nomem("null");
        break;
    case t_operator: {
        const unsigned index = r_size(pref);
        errprintf_nomem("op(%u", index);
        const op_def *def = index > 0 && index < op_def_count ? op_index_def(index) : nullptr;
        if (def != nullptr)
            errprintf_nomem(":%s", op_def_name(def));
        errprintf_nomem(")0x%lx", addr(reinterpret_cast<const void *>(pref->value.opproc)));
        break;
    }
    case t_real:
        errprintf_nomem("real %f", double(pref->value.realval));
        break;
    case t_save:
        errprintf_nomem("save %lu", static_cast<unsigned long>(pref->value.saveid));
        break;
    case t_string:
        errprintf_nomem("string(%u)0x%lx", size, addr(pref->value.const_bytes));
        break;
    case t_device:
        errprintf_nomem("device 0x%lx", addr(pref->value.pdevhold));
        break;
    case t_oparray: {
        const unsigned index = op_index(pref);
        errprintf_nomem("op_array(%u)0x%lx:", index, addr(pref->value.const_refs));
        const op_array_table *opt = get_op_array(mem, index);
        if (opt != nullptr && index >= opt->base_index &&
            index - opt->base_index < r_size(&opt->table))
            debug_print_name_index(mem, opt->nx_table[index - opt->base_index]);
        break;
    }
    default:
        errprintf_nomem("type 0x%x", r_type(pref));
        break;
    }
}

}  // namespace

void debug_print_name(const qm_memory_t *mem, const ref *pnref) { print_name_chars(mem, pnref); }

void debug_print_name_index(const qm_memory_t *mem, unsigned nidx)
{
    ref nref;
    names_index_ref(the_name_table(mem), nidx, &nref);
    print_name_chars(mem, &nref);
}

void debug_print_ref(const qm_memory_t *mem, const ref *pref)
{
    debug_print_ref_packed(mem, reinterpret_cast<const ref_packed *>(pref));
}

void debug_print_ref_packed(const qm_memory_t *mem, const ref_packed *rpp)
{
    if (!r_is_packed(rpp)) {
        print_full_ref(mem, reinterpret_cast<const ref *>(rpp));
        dflush();
        return;
    }
    const unsigned value = *rpp & packed_value_mask;
    switch (r_packed_type(rpp)) {
    case pt_integer:
        errprintf_nomem("<int> %d", int(value) + packed_min_intval);
        break;
    case pt_literal_name:
        print_packed_name(mem, "<lit_name>", value);
        break;
    case pt_executable_name:
        print_packed_name(mem, "<exec_name>", value);
        break;
    case pt_executable_operator: {
        errprintf_nomem("<op_name>");
        ref oper;
        packed_get(mem, rpp, &oper);
        print_full_ref(mem, &oper);
        break;
    }
    default:
        errprintf_nomem("<packed_%d?>0x%x", int(r_packed_type(rpp)), value);
        break;
    }
    dflush();
}

void debug_dump_one_ref(const qm_memory_t *mem, const ref *p)
{
    const unsigned type = r_type(p);
    const unsigned attrs = r_type_attrs(p);
    if (type < t_next_index)
        errprintf_nomem("%s ", type_strings[type]);
    else if (type < tx_next_index)
        errprintf_nomem("opr* ");
    else
        errprintf_nomem("0x%02x?? ", type);
    for (const attr_letter &al : attr_letters)
        if ((attrs & al.mask) == al.value)
            errprintf_nomem("%c", al.letter);
    errprintf_nomem(" 0x%04x 0x%08lx", r_size(p), static_cast<unsigned long>(p->value.bits));
    byte buf[30];
    unsigned plen = 0;
    const byte *pchars = nullptr;
    if (obj_cvs(mem, p, buf, sizeof buf, &plen, &pchars) >= 0 && pchars == buf &&
        !(plen == 15 && std::memcmp(buf, "--nostringval--", 15) == 0)) {
        errprintf_nomem(" = ");
        debug_print_string(buf, plen);
    }
    dflush();
}

void debug_dump_refs(const qm_memory_t *mem, const ref *from, unsigned count, const char *msg)
{
    if (count != 0 && msg != nullptr)
        errprintf_nomem("%s at 0x%lx:\n", msg, addr(from));
    for (unsigned i = 0; i < count; ++i) {
        errprintf_nomem("0x%lx: 0x%04x ", addr(from + i), r_type_attrs(from + i));
        debug_dump_one_ref(mem, from + i);
        errprintf_nomem("\n");
    }
}

int debug_dump_stack(const qm_memory_t *mem, const ref_stack_t *pstack, const char *msg)
{
    const unsigned count = ref_stack_count(pstack);
    for (unsigned i = count; i-- > 0;) {
        const ref *p = ref_stack_index(pstack, long(i));
        if (i == count - 1 && msg != nullptr)
            errprintf_nomem("%s at 0x%lx:\n", msg, addr(pstack));
        errprintf_nomem("0x%lx: 0x%02x ", addr(p), r_type(p));
        debug_dump_one_ref(mem, p);
        errprintf_nomem("\n");
    }
    return int(count);
}

void debug_dump_array(const qm_memory_t *mem, const ref *array)
{
    ref proc;
    if (r_has_type(array, t_oparray)) {
        ref_assign(&proc, array->value.const_refs);
        array = &proc;
    }
    const unsigned type = r_type(array);
    switch (type) {
    case t_array:
        for (unsigned i = 0; i < r_size(array); ++i) {
            const ref *p = array->value.refs + i;
            errprintf_nomem("0x%lx: 0x%02x ", addr(p), r_type(p));
            debug_dump_one_ref(mem, p);
            errprintf_nomem("\n");
        }
        break;
    case t_mixedarray:
    case t_shortarray: {
        const ref_packed *pp = array->value.packed;
        for (unsigned i = 0; i < r_size(array); ++i, pp = packed_next(pp)) {
            if (r_is_packed(pp)) {
                errprintf_nomem("0x%lx* 0x%04x ", addr(pp), unsigned(*pp));
                debug_print_ref_packed(mem, pp);
            } else {
                const ref *p = packed_as_ref(pp);
                errprintf_nomem("0x%lx: 0x%02x ", addr(p), r_type(p));
                debug_dump_one_ref(mem, p);
            }
            errprintf_nomem("\n");
        }
        break;
    }
    default:
        errprintf_nomem("%s at 0x%lx isn't an array.\n",
                        type < t_next_index ? type_strings[type] : "????", addr(array));
        break;
    }
}
