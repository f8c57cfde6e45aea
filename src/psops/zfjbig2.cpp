// The JBIG2Decode filter operator and .jbig2makeglobalctx, which parses the
// global segments that several JBIG2 images share into a collectable
// structure object; JBIG2Decode takes it from its ".jbig2globalctx" entry.
#include <cstring>

#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/ioper.h"
#include "psi/ivm.h"
#include "psops/zfilter.h"
#include "stream/filter_jbig2.h"

namespace {

// A structure in VM of the given type. Structures outside VM or without
// read access have no header to ask for their type.
bool is_vm_struct_of(i_ctx_t *i_ctx_p, const ref *op, qm_memory_type_ptr_t type)
{
    return (r_has_type(op, t_struct) || r_has_type(op, t_astruct)) && r_space(op) != avm_foreign &&
           op->value.pstruct != nullptr && qm_object_type(imemory, op->value.pstruct) == type;
}

// <bytestring> .jbig2makeglobalctx <ctx>
int zjbig2makeglobalctx(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (!is_vm_struct_of(i_ctx_p, op, &st_bytes))
        return check_type_failed(op);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    const byte *data = static_cast<const byte *>(op->value.pstruct);
    const uint size = qm_object_size(imemory, op->value.pstruct);
    qx_jbig2_global_ctx *gctx = nullptr;
    int code = s_jbig2decode_make_global_data(imemory, data, size, &gctx);
    if (code < 0) {
        errprintf(imemory, "failed to create parsed JBIG2GLOBALS object.\n");
        qm_return_error(qm_error_unknownerror);
    }
    auto *gd = static_cast<jbig2globaldata *>(
        qm_alloc_struct(imemory, &st_jbig2_global_data_t, "jbig2decode parsed global context"));
    if (gd == nullptr) {
        s_jbig2decode_free_global_data(gctx);
        qm_return_error(qm_error_VMerror);
    }
    gd->gctx = gctx;
    make_struct(op, a_readonly | icurrent_space, gd);
    return 0;
}

// <source> [<dict>] JBIG2Decode/filter <file>
int zJBIG2Decode(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream_jbig2decode_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    s_jbig2decode_set_defaults(&state.common);
    unsigned space = 0;
    if (r_has_type(op, t_dictionary)) {
        int code = filter_check_dict_read(op);
        if (code < 0)
            return code;
        ref *pctx = nullptr;
        if (dict_find_string(op, ".jbig2globalctx", &pctx) > 0) {
            // Only an object made by .jbig2makeglobalctx: the state keeps a
            // pointer of that type.
            if (!is_vm_struct_of(i_ctx_p, pctx, &st_jbig2_global_data_t))
                return check_type_failed(pctx);
            s_jbig2decode_set_global_data(&state,
                                          static_cast<jbig2globaldata *>(pctx->value.pstruct));
            // The stream must not outlive the object it points to.
            space = r_space(pctx);
        }
    }
    return filter_read(i_ctx_p, 0, &s_jbig2decode_template, &state.common, space);
}

}  // namespace

extern const op_def zfjbig2_op_defs[] = {
    {"1.jbig2makeglobalctx", zjbig2makeglobalctx},
    {"filterdict", nullptr},
    {"1JBIG2Decode", zJBIG2Decode},
    {nullptr, nullptr},
};
