// Ref stacks: a stack of refs kept in chained blocks of refs in VM.
//
// The top block is addressed through three element pointers (top element,
// bottom slot, last usable slot), so that callers push and pop inside it by
// moving a pointer; the functions here run only at block boundaries, where
// they chain further blocks below the current one. A block is a ref array:
//   [0] link to the next lower block (an empty array ref in the bottom block)
//   [1] used-part record: size = elements held while the block is not current
//   bottom guard slots (copies of the guard value), the body, top guard nulls.
// Elements are addressed by depth: depth 0 is the top element.
#pragma once

#include "base/memory.h"
#include "psi/ivm.h"
#include "psi/ref.h"

struct ref_stack_params_t {
    unsigned bot_guard;    // guard slots below the body of every block
    unsigned top_guard;    // guard slots above it
    unsigned block_size;   // refs in one block: 2 + guards + data
    unsigned data_size;    // element slots of one block
    ref guard_value;       // written into every bottom guard slot
    int underflow_error;   // -1 until set
    int overflow_error;    // -1 until set
    bool allow_expansion;  // whether blocks may be added
};

struct ref_stack_t {
    ref *p;                   // the top element; bot - 1 when the block is empty
    ref *bot;                 // first element slot of the current block
    ref *top;                 // last usable element slot of the current block
    ref current;              // array ref of the current block
    uint32_t extension_size;  // body slots of all blocks below the current one
    uint32_t extension_used;  // elements held in them
    ref max_stack;            // integer: the largest element count allowed
    uint32_t requested;       // elements the last failed push asked for
    uint32_t margin;          // slots held back at the top of the body
    uint32_t body_size;       // usable slots of the current block: data - margin
    ref_stack_params_t *params;
    qm_memory_t *memory;  // allocates the blocks and the parameters
};

// A walk over the blocks from the top.
struct ref_stack_enum_t {
    ref *block;     // the block's refs
    ref *ptr;       // its first element
    unsigned size;  // its element count
};

extern const qm_memory_struct_type_t st_ref_stack;
extern const qm_memory_struct_type_t st_ref_stack_params;

// The largest maximum count.
inline constexpr long ref_stack_max_count_limit = 0x1fffffff;

// Sets up a stack on a caller-supplied block (an array ref of block-size
// refs). The parameters are allocated when params is null (-1 on failure).
int ref_stack_init(ref_stack_t *pstack, const ref *pblock_array, unsigned bot_guard,
                   unsigned top_guard, const ref *pguard_value, qm_memory_t *mem,
                   ref_stack_params_t *params);
void ref_stack_set_error_codes(ref_stack_t *pstack, int underflow_error, int overflow_error);
void ref_stack_allow_expansion(ref_stack_t *pstack, bool expand);
// The new maximum: count, raised to the current count, at most 0x1fffffff,
// and at most the body size when the stack may not grow. 0.
int ref_stack_set_max_count(ref_stack_t *pstack, long nmax);
inline long ref_stack_max_count(const ref_stack_t *pstack)
{
    return pstack->max_stack.value.intval;
}

// Element count, all blocks included.
inline unsigned ref_stack_count(const ref_stack_t *pstack)
{
    return unsigned(pstack->p + 1 - pstack->bot) + pstack->extension_used;
}
inline unsigned ref_stack_count_inline(const ref_stack_t *pstack)
{
    return ref_stack_count(pstack);
}
inline unsigned ref_stack_max_count_unsigned(const ref_stack_t *pstack)
{
    return unsigned(pstack->max_stack.value.intval);
}
// The slow path of ref_stack_index: an element below the current block.
ref *ref_stack_index_below(const ref_stack_t *pstack, long idx);
// The element at depth idx, or null for a negative depth or one at or
// beyond the count.
inline ref *ref_stack_index(const ref_stack_t *pstack, long idx)
{
    // Most lookups stay in the current block (a negative idx does not).
    if (idx >= 0 && idx <= pstack->p - pstack->bot)
        return pstack->p - idx;
    return ref_stack_index_below(pstack, idx);
}

void ref_stack_enum_begin(ref_stack_enum_t *prse, const ref_stack_t *pstack);
// 1 and the next lower block; 0 when there is none.
int ref_stack_enum_next(ref_stack_enum_t *prse);

// 1 + the elements above the topmost mark; 0 when there is no mark.
unsigned ref_stack_counttomark(const ref_stack_t *pstack);

// invalidaccess when an element that would be stored is in a newer VM space
// than the array; 0 otherwise.
int ref_stack_store_check(const ref_stack_t *pstack, const ref *parray, unsigned count,
                          unsigned skip);
// Copies the count elements below the top skip into the array (the deepest
// into element 0) and sets its size to count. age 0: the array may predate
// the current save (old slots recorded); 1: it is new; -1: it is not in VM.
// rangecheck, invalidaccess (with check), VMerror (a slot could not be
// recorded: that slot and the ones after it are left as they were).
int ref_stack_store(const ref_stack_t *pstack, ref *parray, unsigned count, unsigned skip, int age,
                    bool check, qm_dual_memory_t *dmem, client_name_t cname);

// Pushes count elements that the caller fills, adding blocks as needed. The
// overflow code (with requested = count and the stack unchanged) or the
// error of a failed block allocation.
int ref_stack_push(ref_stack_t *pstack, unsigned count);
// Pops count elements (at most the count), crossing blocks.
void ref_stack_pop(ref_stack_t *pstack, unsigned count);
// Moves to the next lower block: 0, the underflow code, or Fatal.
int ref_stack_pop_block(ref_stack_t *pstack);
// Adds a block so that request more elements fit above the top.
int ref_stack_extend(ref_stack_t *pstack, unsigned request);
// rangecheck when the margin exceeds half the data size.
int ref_stack_set_margin(ref_stack_t *pstack, unsigned margin);
// Nulls the free slots of the current block and records its used part.
void ref_stack_cleanup(ref_stack_t *pstack);
// Pops everything and frees the parameters and the current block.
void ref_stack_release(ref_stack_t *pstack);
// ref_stack_release, then frees the record itself.
void ref_stack_free(ref_stack_t *pstack);

// Collector procedures of a stack record embedded in another structure.
void ref_stack_clear_marks(ref_stack_t *pstack);
qm_ptr_type_t ref_stack_enum_ptr(const ref_stack_t *pstack, int index, enum_ptr_t *pep);
void ref_stack_reloc(ref_stack_t *pstack, gc_state_t *gcst);
