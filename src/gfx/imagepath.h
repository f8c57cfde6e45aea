// Tracing a 1-bit image into path outlines.
#pragma once

#include "base/utils.h"

struct qm_state;

// Appends to the current path one closed subpath per boundary of the set
// pixels of a width x height image (rows of (width + 7) / 8 bytes, most
// significant bit first, 1 set), pixel (x, y) being the unit square at
// (x, y) of user space. Corners are cut by a quarter-pixel diagonal, so
// filling the path reproduces the image. 0 or the first path error; the
// subpaths appended before an error stay.
int qm_imagepath(qm_state *pgs, int width, int height, const byte *data);
