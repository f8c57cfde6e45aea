// The command list's entry at library initialisation.
#pragma once

#include "base/memory.h"

// Registers the command list as the printer base's band storage in mem's
// library context.
int qm_clist_band_storage_init(qm_memory_t *mem);
