// The one place the program calls zlib.
#pragma once

#include "base/memory.h"

// Inflates one zlib stream of srclen bytes into dest, which has room for
// *destlen bytes; *destlen becomes the inflated length. 0, or -2 when the data
// is damaged or does not fit.
int qx_zlib_uncompress(byte *dest, uint *destlen, const byte *src, uint srclen);
