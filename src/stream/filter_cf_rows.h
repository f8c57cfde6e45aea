// Row helpers shared by the CCITT fax decoder and encoder (internal).
#pragma once

#include "stream/filter_cf.h"

void qx_cf_set_defaults(stream_CF_state *ss);
// Bytes per row: Columns rounded up to bytes, then to a multiple of DecodedByteAlign.
uint qx_cf_raster(const stream_CF_state *ss);
// The first pixel at or after start whose colour differs from the pixel before
// it (the pixel before 0 is white), or end when there is none before end.
int cf_find_change(const byte *row, int start, int end);
// Sets the pixels from (inclusive) to to (exclusive) to 1.
void cf_set_bits(byte *row, int from, int to);
