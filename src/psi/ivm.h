// The interpreter's VM: one chunked allocator per VM space, held together in
// the dual memory, and the ref-level allocation everything else uses.
#pragma once

#include "base/memory.h"
#include "psi/ref.h"

// VM space code of an allocator: its own space for an allocator of the
// interpreter's VM, foreign for any other.
unsigned imemory_space_of(const qm_memory_t *mem);
// New-object mask of an allocator: the new bit while a save is active, else 0.
unsigned imemory_new_mask_of(const qm_memory_t *mem);
// Test mask of an allocator: all ones outside a save, the new bit inside one.
unsigned imemory_test_mask_of(const qm_memory_t *mem);
