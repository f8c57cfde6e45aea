// Save-level hooks used by the object layer: change recording before a ref
// in VM is overwritten, and the since-save test of name restore.
#pragma once

#include "base/memory.h"
#include "base/memory_chunked.h"
#include "psi/ref.h"

struct qm_dual_memory_s;
typedef struct qm_dual_memory_s qm_dual_memory_t;
struct alloc_save_s;
typedef struct alloc_save_s alloc_save_t;

// Records a slot (a full ref or a packed element) before it is overwritten,
// in the allocator of the container's space (local with no container).
// Callers test first: a full ref only when (attributes AND test mask) is 0.
int alloc_save_change(qm_dual_memory_t *dmem, const ref *pcont, ref_packed *where, client_name_t cname);
int alloc_save_change_in(qm_memory_t *mem, const ref *pcont, ref_packed *where, client_name_t cname);
// Outside a save: 0. Inside one: a new allocation record (not yet linked) in
// *pcp and 1; VMerror.
int alloc_save_change_alloc(qm_ref_memory *mem, client_name_t cname, alloc_change_s **pcp);
// Links a record made by alloc_save_change_alloc for the ref block at where.
void alloc_save_link_alloc(qm_ref_memory *mem, alloc_change_s *cp, void *where);
// Unlinks and frees the allocation records of a block.
void alloc_save_remove(qm_ref_memory *mem, void *obj, client_name_t cname);
// Whether the address lies in storage allocated since the save.
bool alloc_is_since_save(const void *vptr, const alloc_save_t *save);
