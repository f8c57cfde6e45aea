// Graphics-state and font hooks until those layers exist.
#include "psi/igstate.h"

namespace {

// The placeholder graphics state: one word, nothing to trace.
struct int_gstate_standin {
    int level;
};
const qm_memory_struct_type_t st_int_gstate_standin =
    qm_st_simple(sizeof(int_gstate_standin), "int_gstate_standin");

}  // namespace

// STAND-IN: replaced by the interpreter's graphics-state allocation (the
// graphics state with its interpreter extension) when the graphics operators
// land; until then a context gets a placeholder object in local VM.
qm_state *int_gstate_alloc(qm_dual_memory_t *dmem)
{
    void *p = qm_alloc_struct(dmem->spaces.memories.named.local, &st_int_gstate_standin, "int_gstate_alloc");
    if (p == nullptr)
        return nullptr;
    static_cast<int_gstate_standin *>(p)->level = 0;
    return static_cast<qm_state *>(p);
}

// STAND-IN: replaced by grestoreall and freeing of the real graphics state.
void int_gstate_free(qm_state *pgs, qm_memory_t *mem) { qm_free_object(mem, pgs, "int_gstate_free"); }

// STAND-IN: replaced by the font directory's purge when fonts land; with no
// fonts there is nothing to purge.
int font_restore(const alloc_save_t *) { return 0; }
