// Binary object sequences, the output side: the object format, one object
// encoded as the 8 bytes of a sequence entry, and the installation of the
// system name table that binary tokens and sequences refer to by index.
// The rest of the writer (counting, the header, printobject and
// writeobject) is PostScript in qm_btokn.ps.
#include "psops/zbseq.h"

#include <cstring>

#include "base/errors.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/istack.h"
#include "psi/iutil.h"
#include "psi/ivm.h"

namespace {

// Keeps the system name table of global VM reachable by the collector: the
// names-array slot of the global allocator is not in collected memory, so
// a root points at it.
struct names_array_holder {
    qm_gc_root_t root;
    void *pslot;
};

ref *names_slot(qm_ref_memory *imem) { return reinterpret_cast<ref *>(&imem->names_array); }

void put_bytes(byte *p, uint32_t v, unsigned n, bool high_first)
{
    for (unsigned i = 0; i < n; ++i) {
        const unsigned shift = 8 * (high_first ? n - 1 - i : i);
        p[i] = byte((v >> shift) & 0xff);
    }
}

}  // namespace

int encode_binary_token(i_ctx_t *i_ctx_p, const ref *obj, int32_t *ref_offset, int32_t *char_offset,
                        byte *str)
{
    unsigned type;
    uint32_t length = 0;
    uint32_t value = 0;
    switch (r_type(obj)) {
    case t_null:
        type = 0;
        break;
    case t_integer:
        type = 1;
        value = static_cast<uint32_t>(obj->value.intval);
        break;
    case t_real: {
        type = 2;
        static_assert(sizeof(obj->value.realval) == sizeof(uint32_t), "reals are 32 bits");
        std::memcpy(&value, &obj->value.realval, sizeof(value));
        break;
    }
    case t_name: {
        type = 3;
        ref nstr;
        names_string_ref(the_name_table(imemory), obj, &nstr);
        length = r_size(&nstr);
        value = static_cast<uint32_t>(*char_offset);
        *char_offset = int32_t(uint32_t(*char_offset) + length);
        break;
    }
    case t_boolean:
        type = 4;
        value = obj->value.boolval ? 1 : 0;
        break;
    case t_string:
        type = 5;
        length = r_size(obj);
        value = static_cast<uint32_t>(*char_offset);
        *char_offset = int32_t(uint32_t(*char_offset) + length);
        break;
    case t_array:
        type = 9;
        length = r_size(obj);
        value = static_cast<uint32_t>(*ref_offset);
        *ref_offset = int32_t(uint32_t(*ref_offset) + 8 * length);
        break;
    case t_mark:
        type = 10;
        break;
    case t_dictionary:
        type = 15;
        length = 2 * dict_length(obj);
        value = static_cast<uint32_t>(*ref_offset);
        *ref_offset = int32_t(uint32_t(*ref_offset) + 8 * length);
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    if (length > 0xffff)
        qm_return_error(qm_error_rangecheck);
    if (r_has_attr(obj, a_executable))
        type += 128;
    const bool high_first = (i_ctx_p->binary_object_format.value.intval & 1) != 0;
    str[0] = byte(type);
    put_bytes(str + 2, length, 2, high_first);
    put_bytes(str + 4, value, 4, high_first);
    return 0;
}

// <ref_offset> <char_offset> <obj> <string8> .bosobject <ref_offset'> <char_offset'> <substring>
int zbosobject(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(4);
    check_type(op[-3], t_integer);
    check_type(op[-2], t_integer);
    check_type(*op, t_string);
    if (!r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    if (r_size(op) < 8)
        qm_return_error(qm_error_rangecheck);
    int32_t ref_offset = op[-3].value.intval;
    int32_t char_offset = op[-2].value.intval;
    const int code =
        encode_binary_token(i_ctx_p, op - 1, &ref_offset, &char_offset, op->value.bytes);
    if (code < 0)
        return code;
    op[-3].value.intval = ref_offset;
    op[-2].value.intval = char_offset;
    ref_assign(op - 1, op);
    r_set_size(op - 1, 8);
    pop(1);
    return 0;
}

// - currentobjectformat <int>
int zcurrentobjectformat(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_int(op, i_ctx_p->binary_object_format.value.intval);
    return 0;
}

// <int> setobjectformat -
int zsetobjectformat(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_integer);
    if (op->value.intval < 0 || op->value.intval > 4)
        qm_return_error(qm_error_rangecheck);
    // The format lives in the context state, in local VM: a restore brings
    // the old value back.
    ref cont;
    make_struct(&cont, avm_local, i_ctx_p);
    const int code = ref_save_in(static_cast<qm_memory_t *>(iimemory_local), &cont,
                                 &i_ctx_p->binary_object_format, "setobjectformat");
    if (code < 0)
        return code;
    ref v;
    make_int(&v, op->value.intval);
    ref_assign_new_in(static_cast<qm_memory_t *>(iimemory_local), &i_ctx_p->binary_object_format,
                      &v);
    pop(1);
    return 0;
}

// <names> .installsystemnames -
int zinstallsystemnames(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    qm_ref_memory *gmem = iimemory_global;
    if (r_space(op) != avm_global || imemory_save_level(gmem) != 0)
        qm_return_error(qm_error_invalidaccess);
    check_type(*op, t_shortarray);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    ref *slot = names_slot(gmem);
    const int code =
        ref_save_in(static_cast<qm_memory_t *>(iimemory_global), nullptr, slot, "system_names");
    if (code < 0)
        return code;
    ref_assign_new_in(static_cast<qm_memory_t *>(gmem), slot, op);
    pop(1);
    return 0;
}

// Makes the system names holder: an empty read-only array until the
// start-up file installs the table.
int zbseq_init(i_ctx_t *i_ctx_p)
{
    qm_ref_memory *gmem = iimemory_global;
    if (gmem == nullptr)
        return 0;
    qm_memory_t *raw = gmem->non_gc_memory;
    auto *holder = reinterpret_cast<names_array_holder *>(
        qm_alloc_bytes(raw, sizeof(names_array_holder), "zbseq_init(system_names)"));
    if (holder == nullptr)
        qm_return_error(qm_error_VMerror);
    ref *slot = names_slot(gmem);
    make_array(slot, a_readonly | avm_foreign, 0, nullptr);
    holder->pslot = slot;
    return qm_register_ref_root(static_cast<qm_memory_t *>(gmem), &holder->root, &holder->pslot,
                                "zbseq_init(system_names)");
}

extern const op_def zbseq_l2_op_defs[] = {
    {"level2dict", nullptr},
    {"1.installsystemnames", zinstallsystemnames},
    {"0currentobjectformat", zcurrentobjectformat},
    {"1setobjectformat", zsetobjectformat},
    {"4.bosobject", zbosobject},
    {nullptr, zbseq_init},
};
