// What the interpreter core needs of the graphics and font layers when it
// makes a context and when it restores a save level.
#pragma once

#include "psi/ivm.h"

struct qm_state;
struct alloc_save_s;
typedef struct alloc_save_s alloc_save_t;

// A graphics state in the dual memory's local space with the interpreter's
// extension; null on failure.
qm_state *int_gstate_alloc(qm_dual_memory_t *dmem);
// Unwinds a context's graphics state (every saved level) and frees it.
void int_gstate_free(qm_state *pgs, qm_memory_t *mem);
// Purges the fonts and cached characters made since the save (every font for
// a null save, at exit); 0 or an error.
int font_restore(const alloc_save_t *save);
