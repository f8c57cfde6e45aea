// Start and end of the graphics library.
#pragma once

#include "base/memory.h"

// A library initialisation procedure: 0 or a negative error.
typedef int (*qx_init_proc)(qm_memory_t *mem);
// The configuration's procedures, in the order they run, ended by NULL.
extern const qx_init_proc qx_init_table[];

// Creates the heap allocator with its library context and clears the debug
// flags; the allocator, or NULL.
qm_memory_t *qm_lib_init0(void);
// Runs every procedure of qx_init_table; the first negative result, else 0.
int qm_lib_init1(qm_memory_t *mem);
// qm_lib_init0, then qm_lib_init1 on its allocator.
int qm_lib_init(void);
// Ends the platform layer.
void qm_lib_finit(void);
