// The font hook until the font layer exists.
#include "psi/igstate.h"

// STAND-IN: replaced by the font directory's purge when fonts land; with no
// fonts there is nothing to purge.
int font_restore(const alloc_save_t *) { return 0; }
