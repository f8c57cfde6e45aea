// Type 1, Type 2 and Type 4 fonts: a font with outlines of its own followed
// by its Type 1 data.
#pragma once

#include "font/font.h"
#include "font/type1_data.h"

struct qm_font_type1 : qm_font_base {
    qm_type1_data data;
};
