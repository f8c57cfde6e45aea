// The compact matrix encoding (base/matrix.h) on streams.
#pragma once

#include "base/matrix.h"

struct stream;

// Writes the compact encoding in one block write: 0 or the stream's status.
int sput_matrix(stream *s, const qm_matrix *m);
// Reads it back: 0; the stream's status when the control byte is missing;
// ioerror (-12) when a stored value cannot be read. m is written only when
// every stored value has been read.
int sget_matrix(stream *s, qm_matrix *m);
