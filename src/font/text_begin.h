// The text machinery's entry at library initialisation.
#pragma once

#include "base/memory.h"

// Registers the text machinery's text_begin as the devices' default in mem's
// library context.
int qm_font_text_init(qm_memory_t *mem);
