// A path written as text, one element per line, for comparing paths in
// tests: "moveto X Y", "lineto X Y", "curveto X1 Y1 X2 Y2 X3 Y3", "closepath",
// "dash X Y DX DY", coordinates in fixed units; a segment's notes, when not
// zero, follow as " /N".
#pragma once

#include <string>

#include "gfx/path.h"

// Walks the segment chain (dash segments included) and a trailing moveto.
std::string qm_test_path_text(const qx_path *ppath);

// Builds onto a path from a script of the same words ("moveto 0 0 lineto 256 0
// closepath"; "m", "l", "c", "z" for short), coordinates in fixed units.
// Returns the first error, or -15 for a script it cannot read.
int qm_test_path_build(qx_path *ppath, const char *script);
