// File-name operators: the host's file-name syntax for the start-up
// procedures, which build search paths and permission templates with them.
#include <cstring>

#include "base/platform_files.h"
#include "psi/ioper.h"
#include "psops/zfile.h"

namespace {

// Pushes a constant text the program owns.
int push_string(i_ctx_t *i_ctx_p, const char *v)
{
    os_ptr op = osp;
    push(1);
    // The ref points at the text itself, so v must stay valid for as long as the program runs;
    // avm_foreign marks it as lying outside the VM. The length leaves out the terminating zero.
    make_const_string(op, a_readonly | avm_foreign, uint(std::strlen(v)),
                      reinterpret_cast<const byte *>(v));
    return 0;
}

// <prefix> <name> <no_sibling> .file_name_combine <combined> true
// <prefix> <name> <no_sibling> .file_name_combine <prefix> <name> false
int zfile_name_combine(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    check_type(op[-1], t_string);
    check_type(op[-2], t_string);
    const uint plen = r_size(op - 2), flen = r_size(op - 1);
    // Two bytes more than both parts together. For (/usr) and (a.ps) that is 10, while the result
    // /usr/a.ps takes 9 and the string is later resized to that.
    const uint blen0 = plen + flen + 2;
    ref buf;
    int code = qm_alloc_string_ref(imemory, &buf, a_all, blen0, "zfile_name_combine");
    if (code < 0)
        return code;
    // Goes in as the room in buf and comes out as the length of the result. blen0 keeps the
    // allocated size, which both the free and the resize need.
    uint blen = blen0;
    const auto result = qp_file_name_combine(
        reinterpret_cast<const char *>(op[-2].value.const_bytes), plen,
        reinterpret_cast<const char *>(op[-1].value.const_bytes), flen, op->value.boolval != 0,
        reinterpret_cast<char *>(buf.value.bytes), &blen);
    if (result != qp_combine_success) {
        qm_free_string(imemory, buf.value.bytes, blen0, "zfile_name_combine");
        // Only the boolean is replaced, so prefix and name are handed back as they came.
        make_false(op);
        return 0;
    }
    byte *data = qm_resize_string(imemory, buf.value.bytes, blen0, blen, "zfile_name_combine");
    if (data == nullptr)
        qm_return_error(qm_error_VMerror);
    // The result takes the prefix's slot and true the name's, and the pop drops the old boolean.
    make_string(op - 2, a_all | icurrent_space, blen, data);
    make_true(op - 1);
    pop(1);
    return 0;
}

// <string> .file_name_is_absolute <bool>
int zfile_name_is_absolute(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_string);
    make_bool(op, qp_file_name_is_absolute(reinterpret_cast<const char *>(op->value.const_bytes),
                                           r_size(op)));
    return 0;
}

// This operator and the three after it take no operands; each pushes one constant of the host's
// syntax.
int zfile_name_separator(i_ctx_t *i_ctx_p)
{
    return push_string(i_ctx_p, qp_file_name_separator());
}
int zfile_name_directory_separator(i_ctx_t *i_ctx_p)
{
    return push_string(i_ctx_p, qp_file_name_directory_separator());
}
int zfile_name_current(i_ctx_t *i_ctx_p) { return push_string(i_ctx_p, qp_file_name_current()); }
int zfile_name_parent(i_ctx_t *i_ctx_p) { return push_string(i_ctx_p, qp_file_name_parent()); }

}  // namespace

const op_def zfile1_op_defs[] = {
    {"3.file_name_combine", zfile_name_combine},
    {"1.file_name_is_absolute", zfile_name_is_absolute},
    {"0.file_name_separator", zfile_name_separator},
    {"0.file_name_directory_separator", zfile_name_directory_separator},
    {"0.file_name_current", zfile_name_current},
    {"0.file_name_parent", zfile_name_parent},
    {nullptr, nullptr},
};
