// Ref stacks.
#include "psi/istack.h"

#include <cstring>

#include "base/errors.h"
#include "psi/igc.h"
#include "psi/isave.h"

namespace {

// Positions inside a block.
constexpr unsigned blk_link = 0;
constexpr unsigned blk_used = 1;
constexpr unsigned blk_guards = 2;

inline ref *block_refs(const ref *pblock) { return pblock->value.refs; }
// All blocks of a stack share one set of parameters, so the same offset works for each: with 10
// bottom guards the body starts at ref 12, after the two header refs.
inline ref *block_body(const ref_stack_t *pstack, const ref *pblock)
{
    return block_refs(pblock) + blk_guards + pstack->params->bot_guard;
}
// Pushes and pops move p without touching this record, so for the current block it is stale except
// right after ref_stack_cleanup; use p and bot there instead.
inline unsigned block_used(const ref *pblock) { return r_size(block_refs(pblock) + blk_used); }
inline bool has_lower_block(const ref *pblock)
{
    return r_size(block_refs(pblock) + blk_link) != 0;
}

void set_nulls(ref *to, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        make_null(to + i);
}

// Guards, used-part record (empty), null body and top guards of a fresh block;
// the link says there is no lower block.
void init_block(ref_stack_t *pstack, const ref *pblock, unsigned used)
{
    ref_stack_params_t *params = pstack->params;
    ref *brefs = block_refs(pblock);
    // A size of 0 is what ref_stack_pop_block and the walks test to recognise the bottom block.
    // push_block overwrites this link once the new block is ready.
    make_array(brefs + blk_link, r_space(pblock), 0, nullptr);
    ref *body = brefs + blk_guards + params->bot_guard;
    make_array(brefs + blk_used, r_space(pblock), used, body);
    for (unsigned i = 0; i < params->bot_guard; ++i)
        ref_assign(brefs + blk_guards + i, &params->guard_value);
    // Fills the body and the top guards in one run, since they are adjacent, so no slot is left
    // uninitialised.
    set_nulls(body, params->data_size + params->top_guard);
}

// Moves to a new block holding the top keep elements of the current one;
// add is how many elements the caller is about to push on top of them.
int push_block(ref_stack_t *pstack, unsigned keep, unsigned add)
{
    const ref_stack_params_t *params = pstack->params;
    const unsigned count = unsigned(pstack->p - pstack->bot + 1);
    // keep beyond the count would make the copy below read from under bot, so callers clamp it
    // first.
    if (keep > count)
        qm_return_error(qm_error_Fatal);
    // extension_used leaves out the current block, so its count is added here. With 6 elements
    // below, 9 in the block and 4 to come, a maximum of 18 refuses the push because 19 exceeds it.
    if (!params->allow_expansion || (unsigned long)pstack->extension_used + count + add >
                                        (unsigned long)pstack->max_stack.value.intval)
        return params->overflow_error;
    ref next;
    // The stack has not been changed yet, so a failed allocation returns with it intact.
    int code =
        qm_alloc_ref_array(pstack->memory, &next, 0, params->block_size, "ref_stack_push_block");
    if (code < 0)
        return code;
    init_block(pstack, &next, 0);
    ref *body = block_body(pstack, &next);
    std::memcpy(static_cast<void *>(body), pstack->p + 1 - keep, keep * sizeof(ref));
    // The moved elements now live in the new block; nulling the old slots keeps stale copies out
    // of the lower block.
    set_nulls(pstack->p + 1 - keep, keep);
    ref *brefs = block_refs(&next);
    // The link must be taken before current is replaced below, or the old block could no longer be
    // reached.
    ref_assign(brefs + blk_link, &pstack->current);
    // The old block records what it keeps.
    ref *old_used = block_refs(&pstack->current) + blk_used;
    // From here on p and bot describe the new block, so this record is the only place that tells
    // how many elements the old one holds.
    make_array(old_used, r_space(&pstack->current), count - keep, pstack->bot);
    pstack->current = next;
    pstack->bot = body;
    pstack->top = body + pstack->body_size - 1;
    pstack->p = body + keep - 1;
    pstack->extension_size += pstack->body_size;
    // Only the elements left behind count as extension; the keep elements are counted through p
    // again, so the total is unchanged.
    pstack->extension_used += count - keep;
    return 0;
}

}  // namespace

// ---- Descriptors ----------------------------------------------------------------

namespace {

qm_ptr_type_t ref_stack_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                  enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    return ref_stack_enum_ptr(static_cast<const ref_stack_t *>(obj), index, pep);
}

void ref_stack_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    ref_stack_reloc(static_cast<ref_stack_t *>(obj), gcst);
}

void ref_stack_clear_marks_proc(const qm_memory_t *, void *obj, uint, qm_memory_type_ptr_t)
{
    ref_stack_clear_marks(static_cast<ref_stack_t *>(obj));
}

}  // namespace

const qm_memory_struct_type_t st_ref_stack = {
    sizeof(ref_stack_t), "ref_stack_t",        nullptr, ref_stack_clear_marks_proc,
    ref_stack_enum_ptrs, ref_stack_reloc_ptrs, nullptr, nullptr};
const qm_memory_struct_type_t st_ref_stack_params =
    qm_st_simple(sizeof(ref_stack_params_t), "ref_stack_params_t");

void ref_stack_clear_marks(ref_stack_t *pstack) { r_clear_attrs(&pstack->current, l_mark); }

// Reports two pointers and then null to end the enumeration. The lower blocks are reached through
// the link ref inside the current block. p, bot and top point into the block and are not reported;
// ref_stack_reloc recomputes them.
qm_ptr_type_t ref_stack_enum_ptr(const ref_stack_t *pstack, int index, enum_ptr_t *pep)
{
    switch (index) {
    case 0:
        pep->ptr = &pstack->current;
        return &ptr_ref_procs;
    case 1:
        pep->ptr = pstack->params;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}

void ref_stack_reloc(ref_stack_t *pstack, gc_state_t *gcst)
{
    // Must be read before the relocation overwrites it, as the three element pointers can only be
    // converted to offsets from the old address.
    ref *old_block = pstack->current.value.refs;
    igc_reloc_refs(reinterpret_cast<ref_packed *>(&pstack->current),
                   reinterpret_cast<ref_packed *>(&pstack->current + 1), gcst);
    // Clears the mark on the embedded ref, the same one ref_stack_clear_marks clears.
    r_clear_attrs(&pstack->current, l_mark);
    ref *new_block = pstack->current.value.refs;
    if (new_block != old_block) {
        const ptrdiff_t p = pstack->p - old_block, b = pstack->bot - old_block,
                        t = pstack->top - old_block;
        pstack->p = new_block + p;
        pstack->bot = new_block + b;
        pstack->top = new_block + t;
    }
    pstack->params =
        static_cast<ref_stack_params_t *>(gcst->procs->reloc_struct_ptr(pstack->params, gcst));
}

// ---- Set-up ----------------------------------------------------------------------

int ref_stack_init(ref_stack_t *pstack, const ref *pblock_array, unsigned bot_guard,
                   unsigned top_guard, const ref *pguard_value, qm_memory_t *mem,
                   ref_stack_params_t *params)
{
    const unsigned block_size = r_size(pblock_array);
    // Room for the two header refs, both guard areas and at least one element. With guards of 10
    // and 5 the smallest block is 18 refs.
    if (block_size < 2 + bot_guard + top_guard + 1)
        qm_return_error(qm_error_rangecheck);
    if (params == nullptr) {
        params = static_cast<ref_stack_params_t *>(
            qm_alloc_struct(mem, &st_ref_stack_params, "ref_stack_alloc(stack.params)"));
        if (params == nullptr)
            return -1;
    }
    // A caller's own parameter record is overwritten too, error codes included, so
    // ref_stack_set_error_codes has to come after this function.
    params->bot_guard = bot_guard;
    params->top_guard = top_guard;
    params->block_size = block_size;
    params->data_size = block_size - 2 - bot_guard - top_guard;
    if (pguard_value != nullptr)
        ref_assign(&params->guard_value, pguard_value);
    else
        make_t(&params->guard_value, t_invalid);
    params->underflow_error = -1;
    params->overflow_error = -1;
    params->allow_expansion = true;
    pstack->params = params;
    pstack->memory = mem;
    pstack->current = *pblock_array;
    // Reads the guard counts, data size and guard value through pstack->params, so those have to
    // be set first.
    init_block(pstack, &pstack->current, 0);
    pstack->bot = block_body(pstack, &pstack->current);
    // One below the first slot means empty. The address still lies inside the block, because the
    // header refs precede the body even with no bottom guards.
    pstack->p = pstack->bot - 1;
    pstack->body_size = params->data_size;
    pstack->top = pstack->bot + pstack->body_size - 1;
    pstack->margin = 0;
    pstack->extension_size = 0;
    pstack->extension_used = 0;
    pstack->requested = 0;
    // The limit starts at one block's data, so although expansion is allowed, a push past the
    // first block gives the overflow code until ref_stack_set_max_count raises it.
    make_int(&pstack->max_stack, int32_t(params->data_size));
    return 0;
}

void ref_stack_set_error_codes(ref_stack_t *pstack, int underflow_error, int overflow_error)
{
    pstack->params->underflow_error = underflow_error;
    pstack->params->overflow_error = overflow_error;
}

void ref_stack_allow_expansion(ref_stack_t *pstack, bool expand)
{
    pstack->params->allow_expansion = expand;
}

int ref_stack_set_max_count(ref_stack_t *pstack, long nmax)
{
    const long count = long(ref_stack_count(pstack));
    // Lowering the limit does not drop elements: with 40 on the stack, a request for 10 or for -1
    // is first raised to 40.
    if (nmax < count)
        nmax = count;
    if (nmax > ref_stack_max_count_limit)
        nmax = ref_stack_max_count_limit;
    if (!pstack->params->allow_expansion && nmax > long(pstack->body_size))
        nmax = long(pstack->body_size);
    pstack->max_stack.value.intval = int32_t(nmax);
    return 0;
}

// ---- Access ------------------------------------------------------------------------

ref *ref_stack_index_below(const ref_stack_t *pstack, long idx)
{
    if (idx < 0)
        return nullptr;
    unsigned long depth = (unsigned long)idx;
    unsigned long in_current = (unsigned long)(pstack->p - pstack->bot + 1);
    if (depth < in_current)
        return pstack->p - depth;
    // Rejects depths past the end before any block is visited.
    if (depth >= ref_stack_count(pstack))
        return nullptr;
    depth -= in_current;
    const ref *pblock = &pstack->current;
    for (;;) {
        // The link is itself the array ref of the lower block, so stepping to it is enough to go
        // on with the same helpers.
        pblock = block_refs(pblock) + blk_link;
        if (!r_is_array(pblock) || r_size(pblock) == 0)
            return nullptr;
        const unsigned used = block_used(pblock);
        // With 3 elements in the current block and 5 in the next, depth 4 becomes 1 here and gives
        // slot 5 - 1 - 1 = 3 of the lower body.
        if (depth < used)
            return block_body(pstack, pblock) + (used - 1 - depth);
        depth -= used;
    }
}

void ref_stack_enum_begin(ref_stack_enum_t *prse, const ref_stack_t *pstack)
{
    prse->block = pstack->current.value.refs;
    prse->ptr = pstack->bot;
    // Taken from p, since the current block's used record may be stale; ref_stack_enum_next can
    // rely on the records of the lower blocks.
    prse->size = unsigned(pstack->p + 1 - pstack->bot);
}

int ref_stack_enum_next(ref_stack_enum_t *prse)
{
    const ref *link = prse->block + blk_link;
    if (r_size(link) == 0)
        return 0;
    prse->block = link->value.refs;
    const ref *used = prse->block + blk_used;
    // The used record's pointer is the body; the body follows the guards.
    prse->ptr = used->value.refs != nullptr ? used->value.refs : prse->ptr;
    prse->size = r_size(used);
    return 1;
}

unsigned ref_stack_counttomark(const ref_stack_t *pstack)
{
    unsigned scanned = 0;
    ref_stack_enum_t rsenum;
    ref_stack_enum_begin(&rsenum, pstack);
    do {
        // ptr is the lowest element of the block, so the index runs down to go from the top of the
        // stack. The mark itself is counted: a mark with two elements above it gives 3.
        for (unsigned i = rsenum.size; i-- > 0;) {
            ++scanned;
            if (r_has_type(rsenum.ptr + i, t_mark))
                return scanned;
        }
    } while (ref_stack_enum_next(&rsenum));
    return 0;
}

// ---- Storing into an array ------------------------------------------------------------

int ref_stack_store_check(const ref_stack_t *pstack, const ref *parray, unsigned count,
                          unsigned skip)
{
    const unsigned space = r_space(parray);
    // Elements of any space may go into a local array, so there is nothing to compare.
    if (space == avm_local)
        return 0;
    for (unsigned i = skip; i < skip + count; ++i) {
        const ref *elt = ref_stack_index(pstack, long(i));
        if (elt != nullptr && r_space(elt) > space)
            qm_return_error(qm_error_invalidaccess);
    }
    return 0;
}

int ref_stack_store(const ref_stack_t *pstack, ref *parray, unsigned count, unsigned skip, int age,
                    bool check, qm_dual_memory_t *dmem, client_name_t cname)
{
    // Checked before anything is written, so a rangecheck leaves the array untouched. It also
    // ensures that the lookups below find an element at each depth.
    if ((unsigned long)count + skip > ref_stack_count(pstack) || count > r_size(parray))
        qm_return_error(qm_error_rangecheck);
    if (check) {
        int code = ref_stack_store_check(pstack, parray, count, skip);
        if (code < 0)
            return code;
    }
    ref *to = parray->value.refs;
    // Element i of the array is the element at depth skip + count - 1 - i.
    for (unsigned i = 0; i < count; ++i) {
        // With count 3 and skip 1, slots 0, 1 and 2 take depths 3, 2 and 1, which keeps stack
        // order in the array.
        const ref *from = ref_stack_index(pstack, long(skip + count - 1 - i));
        switch (age) {
        case -1:
            ref_assign(to + i, from);
            break;
        case 0:
            // A slot without the test mask has not been marked as new since the save, so it must
            // be recorded while it still holds its old value, before the assignment below.
            if ((r_type_attrs(to + i) & dmem->test_mask) == 0) {
                int code =
                    alloc_save_change(dmem, parray, reinterpret_cast<ref_packed *>(to + i), cname);
                if (code < 0)
                    return code;
            }
            [[fallthrough]];
        default:
            ref_assign(to + i, from);
            // Marks the slot as new, so that a later store under the same save need not record it
            // again.
            r_set_attrs(to + i, dmem->new_mask);
            break;
        }
    }
    // Reached only on success: after a failed recording the array keeps its former size, though
    // the slots before the failure already hold their new values.
    r_set_size(parray, count);
    return 0;
}

// ---- Pushing and popping -------------------------------------------------------------

int ref_stack_push(ref_stack_t *pstack, unsigned count)
{
    unsigned needed = count;
    unsigned pushed = 0;
    // With a body of 9 holding 8 elements, a push of 5 uses the last slot, leaving 4. The new
    // block keeps 3, the old one 6, and p moves up 4, so 7 + 6 = 13.
    while (unsigned(pstack->top - pstack->p) < needed) {
        const unsigned added = unsigned(pstack->top - pstack->p);
        pstack->p = pstack->top;
        pushed += added;
        needed -= added;
        // The new block keeps a third of the body; the rest of the request
        // goes on top of it.
        int code = push_block(pstack, pstack->body_size / 3, needed);
        if (code < 0) {
            // Takes back just the slots claimed so far, which restores the element count;
            // requested then records the full request, not the remainder.
            ref_stack_pop(pstack, pushed);
            pstack->requested = count;
            return code;
        }
    }
    pstack->p += needed;
    return 0;
}

void ref_stack_pop(ref_stack_t *pstack, unsigned count)
{
    unsigned in_current;
    // The comparison is strict, so popping exactly what the current block holds leaves it current
    // and empty, with p at bot - 1.
    while ((in_current = unsigned(pstack->p - pstack->bot + 1)) < count) {
        count -= in_current;
        pstack->p = pstack->bot - 1;
        // The current block is empty at this point, so the Fatal case of ref_stack_pop_block
        // cannot arise and a failure means there is no lower block.
        if (ref_stack_pop_block(pstack) < 0)
            return;  // the caller asked for more than the stack holds
    }
    pstack->p -= count;
}

int ref_stack_pop_block(ref_stack_t *pstack)
{
    ref *bot = pstack->bot;
    const unsigned count = unsigned(pstack->p + 1 - bot);
    ref *brefs = block_refs(&pstack->current);
    const ref next = brefs[blk_link];
    if (r_size(&next) == 0)
        return pstack->params->underflow_error;
    ref *nbrefs = block_refs(&next);
    ref *nbody = block_body(pstack, &next);
    ref *nused = nbrefs + blk_used;
    const unsigned used = r_size(nused);
    // With a body of 9, 4 elements here and 7 below, 5 move up: the current block becomes full,
    // the lower one keeps 2, and the total stays 11. The block is not freed in this case.
    if (used + count > pstack->body_size) {
        // Not everything fits in the lower block: move part of it up.
        const unsigned moved = pstack->body_size - count;
        // A full current block has no room to take elements from below, so no progress is
        // possible; the caller must pop something first.
        if (moved == 0)
            qm_return_error(qm_error_Fatal);
        // Source and destination can overlap, hence memmove; it opens the gap at the bottom that
        // the next copy fills.
        std::memmove(static_cast<void *>(bot + moved), bot, count * sizeof(ref));
        std::memcpy(static_cast<void *>(bot), nbody + used - moved, moved * sizeof(ref));
        set_nulls(nbody + used - moved, moved);
        r_set_size(nused, used - moved);
        pstack->p = pstack->top;
        pstack->extension_used -= moved;
        return 0;
    }
    std::memcpy(static_cast<void *>(nbody + used), bot, count * sizeof(ref));
    // Saves the upper block's ref, since current is replaced before the block is freed. The
    // elements have already been copied out of it above.
    ref old = pstack->current;
    pstack->current = next;
    pstack->bot = nbody;
    pstack->top = nbody + pstack->body_size - 1;
    pstack->p = nbody + used + count - 1;
    pstack->extension_size -= pstack->body_size;
    // The lower block has become current, so its elements are now counted through p.
    pstack->extension_used -= used;
    qm_free_ref_array(pstack->memory, &old, "ref_stack_pop_block");
    return 0;
}

// Unlike ref_stack_push, this adds a block even when the current one has room, and p still points
// at the same top element; the caller does the pushing.
int ref_stack_extend(ref_stack_t *pstack, unsigned request)
{
    if (request > pstack->params->data_size)
        return pstack->params->overflow_error;
    unsigned keep = pstack->body_size / 3;
    if (keep + request > pstack->body_size)
        keep = pstack->body_size - request;
    const unsigned count = unsigned(pstack->p + 1 - pstack->bot);
    if (keep > count)
        keep = count;
    return push_block(pstack, keep, request);
}

int ref_stack_set_margin(ref_stack_t *pstack, unsigned margin)
{
    const ref_stack_params_t *params = pstack->params;
    const unsigned data_size = params->data_size;
    if (margin <= pstack->margin) {
        // A smaller margin makes these slots usable again, so whatever they held before is
        // cleared.
        set_nulls(pstack->top + 1, pstack->margin - margin);
    } else {
        if (margin > data_size >> 1)
            qm_return_error(qm_error_rangecheck);
        // Elements may not lie in the slots about to be held back. With 20 data slots, no margin
        // and 18 elements, a margin of 5 moves the top 15 to a new block and leaves 3 below.
        if (pstack->top - pstack->p < ptrdiff_t(margin)) {
            const unsigned count = unsigned(pstack->p + 1 - pstack->bot);
            unsigned keep = data_size - margin;
            if (keep > count)
                keep = count;
            int code = push_block(pstack, keep, 0);
            if (code < 0)
                return code;
        }
    }
    pstack->margin = margin;
    pstack->body_size = data_size - margin;
    // Recomputed from bot, because push_block may have switched blocks and set top by the old body
    // size.
    pstack->top = pstack->bot + pstack->body_size - 1;
    return 0;
}

void ref_stack_cleanup(ref_stack_t *pstack)
{
    ref *brefs = block_refs(&pstack->current);
    const unsigned count = unsigned(pstack->p + 1 - pstack->bot);
    set_nulls(pstack->p + 1, unsigned(pstack->top - pstack->p));
    // Makes the used record valid for the current block, but only until the next push or pop moves
    // p.
    make_array(brefs + blk_used, r_space(&pstack->current), count, pstack->bot);
}

void ref_stack_release(ref_stack_t *pstack)
{
    qm_memory_t *mem = pstack->memory;
    // Must run while params still exists, since popping across blocks reads the guard count and
    // error code from it.
    ref_stack_pop(pstack, ref_stack_count(pstack));
    qm_free_object(mem, pstack->params, "ref_stack_release(stack.params)");
    pstack->params = nullptr;
    qm_free_ref_array(mem, &pstack->current, "ref_stack_release");
    // Leaves an empty array ref, so the record no longer refers to the freed block.
    make_array(&pstack->current, 0, 0, nullptr);
}

void ref_stack_free(ref_stack_t *pstack)
{
    qm_memory_t *mem = pstack->memory;
    ref_stack_release(pstack);
    // The record goes back to the allocator it names, so this suits only a stack record allocated
    // there; for one embedded in another structure, use ref_stack_release.
    qm_free_object(mem, pstack, "ref_stack_free");
}
