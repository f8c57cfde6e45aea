// The interpreter's graphics-state record: its allocation with a new
// graphics state, and the client procedures through which the graphics
// library saves, copies and frees it with the state.
//
// The library's states and their parts live outside the collected VM, in
// the VM's own heap; the 36 refs live in the stable VM, where the collector
// traces them and restore leaves them alone. Each state's holder keeps the
// record's address in a registered root, which the collector marks and
// relocates.
#include "psi/igstate.h"

#include <cstring>

#include "base/errors.h"
#include "gfx/gstate.h"
#include "psi/build_config.h"
#include "psi/icontext.h"
#include "psi/igc.h"
#include "psi/igc_internal.h"
#include "psi/iopdef.h"

const qm_memory_struct_type_t st_int_gstate = {
    sizeof(int_gstate),   "int_gstate",          nullptr, ref_struct_clear_marks,
    ref_struct_enum_ptrs, ref_struct_reloc_ptrs, nullptr, nullptr};

namespace {

const qm_memory_struct_type_t st_remap_color_info =
    qm_st_simple(sizeof(int_remap_color_info_t), "int_remap_color_info_t");

// What a state's client data points to: the root and the record in VM.
struct int_gstate_holder {
    qm_gc_root_t root;
    int_gstate *refs;  // in vm; none until the first copy
    qm_ref_memory *vm;
    qm_memory_t *heap;
};
const qm_memory_struct_type_t st_int_gstate_holder =
    qm_st_simple(sizeof(int_gstate_holder), "int_gstate_holder");

int_gstate_holder *holder_of(const qm_state *pgs)
{
    return static_cast<int_gstate_holder *>(qm_state_client_data(pgs));
}

// A record in the stable twin of imem, every ref null, registered with the
// holder. Records live where restore does not reach: a state can outlive
// the save level at which its record was made (grestore at the bottom of
// the chain saves again, even while a restore runs), and what restore must
// undo it undoes through the states themselves.
int holder_attach(int_gstate_holder *h, qm_ref_memory *space, client_name_t cname)
{
    qm_ref_memory *imem = imemory_as_ref_memory(space->stable_memory);
    auto *isp = static_cast<int_gstate *>(qm_alloc_struct(imem, &st_int_gstate, cname));
    if (isp == nullptr)
        qm_return_error(qm_error_VMerror);
    for (unsigned i = 0; i < int_gstate_num_refs; ++i)
        make_null(int_gstate_refs(isp) + i);
    h->refs = isp;
    h->vm = imem;
    const int code =
        qm_register_struct_root(imem, &h->root, reinterpret_cast<void **>(&h->refs), cname);
    if (code < 0) {
        qm_free_object(imem, isp, cname);
        h->refs = nullptr;
        h->vm = nullptr;
        return code;
    }
    return 0;
}

// The record is left to the collector (or to restore, when it was made
// after a save) rather than freed here: a state may be freed while a restore
// is under way, and an object freed at a save level that restore then
// discards must not reach the free lists.
void holder_detach(int_gstate_holder *h, client_name_t cname)
{
    if (h->refs == nullptr)
        return;
    qm_unregister_root(h->vm, &h->root, cname);
    h->refs = nullptr;
    h->vm = nullptr;
}

void *qm_istate_alloc(qm_memory_t *mem)
{
    auto *h = qm_alloc_struct_t<int_gstate_holder>(mem, &st_int_gstate_holder, "int_gsave");
    if (h != nullptr) {
        std::memset(static_cast<void *>(h), 0, sizeof(*h));
        h->heap = mem;
    }
    return h;
}

// The whole record: the refs are shared, not duplicated. A fresh holder
// gets its record in the source's VM space.
int qm_istate_copy(void *to, const void *from)
{
    auto *hto = static_cast<int_gstate_holder *>(to);
    const auto *hfrom = static_cast<const int_gstate_holder *>(from);
    if (hfrom->refs == nullptr)
        return 0;
    if (hto->refs == nullptr) {
        const int code = holder_attach(hto, hfrom->vm, "int_gsave");
        if (code < 0)
            return code;
    }
    std::memcpy(static_cast<void *>(hto->refs), hfrom->refs, sizeof(int_gstate));
    return 0;
}

void qm_istate_free(void *data, qm_memory_t *mem)
{
    auto *h = static_cast<int_gstate_holder *>(data);
    holder_detach(h, "int_grestore");
    qm_free_object(mem, h, "int_grestore");
}

const qm_state_client_procs istate_procs = {qm_istate_alloc, qm_istate_copy, qm_istate_free,
                                            nullptr};

// The operator pop, found in the operator tables.
bool find_pop(ref *pref)
{
    const unsigned index = op_find_index_by_name("pop");
    if (index == 0)
        return false;
    make_oper(pref, index, op_index_def(index)->proc);
    return true;
}

}  // namespace

int_gstate *istate_of(const qm_state *pgs)
{
    if (pgs == nullptr || pgs->client_procs.alloc != qm_istate_alloc)
        return nullptr;
    const int_gstate_holder *h = holder_of(pgs);
    return h != nullptr ? h->refs : nullptr;
}

int istate_move_to(qm_state *pgs, qm_ref_memory *imem)
{
    int_gstate_holder *h = holder_of(pgs);
    if (h == nullptr || h->refs == nullptr || h->vm == imemory_as_ref_memory(imem->stable_memory))
        return 0;
    int_gstate_holder fresh{};
    int code = holder_attach(&fresh, imem, "istate_move_to");
    if (code < 0)
        return code;
    std::memcpy(static_cast<void *>(fresh.refs), h->refs, sizeof(int_gstate));
    qm_ref_memory *vm = fresh.vm;
    holder_detach(h, "istate_move_to");
    // The root moves with the record: register it again at its final place.
    qm_unregister_root(vm, &fresh.root, "istate_move_to");
    h->refs = fresh.refs;
    h->vm = vm;
    code = qm_register_struct_root(vm, &h->root, reinterpret_cast<void **>(&h->refs),
                                   "istate_move_to");
    if (code < 0) {
        h->refs = nullptr;
        h->vm = nullptr;
    }
    return code;
}

qm_state *int_gstate_alloc(qm_dual_memory_t *dmem)
{
    qm_ref_memory *lmem = dmem->spaces.memories.named.local;
    qm_ref_memory *gmem = dmem->spaces.memories.named.global;
    qm_memory_t *heap = lmem->non_gc_memory;
    qm_state *pgs = qm_state_alloc(heap);
    if (pgs == nullptr)
        return nullptr;
    auto *h = static_cast<int_gstate_holder *>(qm_istate_alloc(heap));
    ref proc0;
    make_null(&proc0);
    int_remap_color_info_t *prci = nullptr;
    auto fail = [&]() -> qm_state * {
        if (prci != nullptr)
            qm_free_object(gmem, prci, "int_gstate_alloc(remap color info)");
        if (r_has_type(&proc0, t_array))
            qm_free_ref_array(lmem, &proc0, "int_gstate_alloc(proc0)");
        if (h != nullptr)
            qm_istate_free(h, heap);
        qm_state_free(pgs);
        return nullptr;
    };
    if (h == nullptr || holder_attach(h, lmem, "int_gstate_alloc(int_gstate)") < 0)
        return fail();
    int_gstate *isp = h->refs;
    make_array(&isp->dash_pattern_array, a_all, 0, nullptr);
    if (qm_alloc_ref_array(lmem, &proc0, a_readonly | a_executable, 2, "int_gstate_alloc(proc0)") <
        0) {
        make_null(&proc0);
        return fail();
    }
    if (!find_pop(proc0.value.refs))
        make_null(proc0.value.refs);
    make_real(proc0.value.refs + 1, 0.0f);
    isp = h->refs;
    isp->black_generation = proc0;
    isp->undercolor_removal = proc0;
    make_false(&isp->use_cie_color);
    prci = static_cast<int_remap_color_info_t *>(
        qm_alloc_struct(gmem, &st_remap_color_info, "int_gstate_alloc(remap color info)"));
    if (prci == nullptr)
        return fail();
    prci->proc = nullptr;
    make_struct(&isp->remap_color_info, imemory_space(gmem), prci);
    make_null(&isp->pagedevice);
    qm_state_set_client(pgs, h, &istate_procs, true);
    qm_setlimitclamp(pgs, true);
    return pgs;
}

void int_gstate_free(qm_state *pgs, qm_memory_t *)
{
    if (pgs != nullptr)
        qm_state_free_chain(pgs);
}

op_proc_t int_gstate_remap_proc(const qm_context_state_t *pcs)
{
    const int_gstate *isp = istate_of(pcs->pgs);
    if (isp == nullptr || !r_has_type(&isp->remap_color_info, t_struct))
        return nullptr;
    return static_cast<const int_remap_color_info_t *>(isp->remap_color_info.value.pstruct)->proc;
}
