// clipsave and cliprestore over the state's stack of saved clip paths.
#include "gfx/clip_stack.h"

#include "base/errors.h"
#include "gfx/gstate.h"

// Saved clip paths form a linked stack whose elements are reference counted. A save puts a new
// element with a count of 1 on top; a restore takes the top element's path over if nobody else
// holds it, and otherwise assigns from it and gives up one count.
const qm_memory_struct_type_t st_clip_stack =
    qm_st_simple(sizeof(qx_clip_stack_t), "qx_clip_stack_t");

void rc_free_clip_stack(qm_memory_t *mem, void *vstack, client_name_t cname)
{
    auto *cs = static_cast<qx_clip_stack_t *>(vstack);
    if (cs->rc.ref_count > 1)
        return;
    if (cs->clip_path)
        qx_cpath_free(cs->clip_path, "rc_free_clip_stack");
    qm_free_object(mem, cs, cname);
}

int qm_clipsave(qm_state *pgs)
{
    qm_memory_t *mem = pgs->memory;
    qx_clip_path *copy = qx_cpath_alloc_shared(pgs->clip_path, mem, "qm_clipsave(clip_path)");
    auto *stack = qm_alloc_struct_t<qx_clip_stack_t>(mem, &st_clip_stack, "qm_clipsave(stack)");
    // Both allocations are tried before the check, so whichever one succeeded is released here.
    if (!copy || !stack) {
        if (copy)
            qx_cpath_free(copy, "qm_clipsave(clip_path)");
        qm_free_object(mem, stack, "qm_clipsave(stack)");
        qm_return_error(qm_error_VMerror);
    }
    rc_init_free(stack, mem, 1, rc_free_clip_stack);
    stack->clip_path = copy;
    stack->next = pgs->clip_stack;
    pgs->clip_stack = stack;
    return 0;
}

int qm_cliprestore(qm_state *pgs)
{
    qx_clip_stack_t *stack = pgs->clip_stack;
    if (!stack) {
        // Without a saved state either, the clip stays as it is and the call succeeds.
        if (pgs->saved)
            return qx_cpath_assign_preserve(pgs->clip_path, pgs->saved->clip_path);
        return 0;
    }
    // Both fields are read now because the element may be freed before they are used.
    qx_clip_stack_t *next = stack->next;
    qx_clip_path *pcpath = stack->clip_path;
    int code = 0;
    if (stack->rc.ref_count == 1) {
        qm_free_object(stack->rc.memory, stack, "cliprestore");
        code = qx_cpath_assign_free(pgs->clip_path, pcpath);
    } else {
        code = qx_cpath_assign_preserve(pgs->clip_path, pcpath);
        // Nothing is popped on this failure, and the count is still held.
        if (code < 0)
            return code;
        // The other holders keep the element, so only this state's count is dropped.
        std::atomic_ref<std::int32_t>(stack->rc.ref_count).fetch_sub(1, std::memory_order_acq_rel);
    }
    // This also runs when qx_cpath_assign_free fails, because the element is already gone by then.
    pgs->clip_stack = next;
    return code;
}
