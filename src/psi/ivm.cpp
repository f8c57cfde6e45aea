// The interpreter's VM.
#include "psi/ivm.h"

// STAND-IN: the chunked allocator (memory issue) carries its VM space and
// masks; until the VM stands on it every allocator reads as foreign, outside
// any save.
unsigned imemory_space_of(const qm_memory_t *) { return avm_foreign; }
unsigned imemory_new_mask_of(const qm_memory_t *) { return 0; }
unsigned imemory_test_mask_of(const qm_memory_t *) { return ~0u; }
