// The clipsave stack of a graphics state: saved clip paths, newest first.
// gsave shares the stack by counting every element; an element whose count
// reaches 0 is freed with its clip path.
#pragma once

#include "base/memory.h"
#include "base/refcount.h"

struct qm_state;
struct qx_clip_path;

struct qx_clip_stack_t {
    rc_header rc;
    qx_clip_path *clip_path;
    qx_clip_stack_t *next;  // the link takes no reference
};
extern const qm_memory_struct_type_t st_clip_stack;
// Frees an element and its clip path when its count is 1 or less.
void rc_free_clip_stack(qm_memory_t *mem, void *vstack, client_name_t cname);

// Pushes a shared copy of the current clip path; VMerror, nothing pushed.
int qm_clipsave(qm_state *pgs);
// Pops the newest saved clip path into the state; with an empty stack the
// clip path of the state saved below is taken.
int qm_cliprestore(qm_state *pgs);
