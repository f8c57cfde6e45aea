// Start and end of the graphics library.
#pragma once

#include "base/memory.h"

// A library initialisation procedure: 0 or a negative error. The build
// configuration's table of them registers, in mem's library context or for
// the process, what folders provide to the folders below them.
typedef int (*qx_init_proc)(qm_memory_t *mem);
// Makes table (ended by NULL) the process's qx_init_table: the build
// configuration's, set by the program or host before the library starts.
void qm_lib_set_init_table(const qx_init_proc *table);

// Creates the heap allocator with its library context and clears the debug
// flags; the allocator, or NULL.
qm_memory_t *qm_lib_init0(void);
// Runs every procedure of qx_init_table in order; the first negative result,
// else 0 (also when no table is set).
int qm_lib_init1(qm_memory_t *mem);
// qm_lib_init0, then qm_lib_init1 on its allocator.
int qm_lib_init(void);
// Ends the platform layer.
void qm_lib_finit(void);
