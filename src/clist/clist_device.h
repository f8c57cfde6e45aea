// The command list's entry at library initialisation. The printer base
// reaches the command list only through device/band_storage.h; the writer's
// own interface is clist/clist_writer.h, the band files clist/clist_io.h,
// the band format clist/clist_format.h.
#pragma once

#include "base/memory.h"

// Registers the command list as the printer base's band storage in mem's
// library context.
int qm_clist_band_storage_init(qm_memory_t *mem);
