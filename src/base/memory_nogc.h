// Running chunked allocators without a garbage collector: string allocation
// becomes ordinary object allocation, so that freed strings are really freed.
#pragma once

#include "base/memory.h"

struct qm_ref_memory;

// Replaces the string slots of mem's own table by the object procedures.
void set_procs(qm_memory_t *mem);

// The reclaim procedure of a configuration without a collector, over the four
// allocators of the VM spaces (foreign, system, global, local; NULL entries
// skipped): installs the non-GC string procedures in each and in its stable
// memory and consolidates their free space.
void qm_nogc_reclaim(qm_ref_memory *const memories[4], bool global);
