// The number scanner: decides whether a run of bytes is a PostScript number
// (decimal integer, real, radix number) and makes the integer or real.
#pragma once

#include "base/memory.h"
#include "psi/ref.h"

// Scanner options taken from the user parameters.
inline constexpr int scan_opt_PDFScanRules = 0x10;
inline constexpr int scan_opt_PDFScanInvNum = 0x20;    // "0.5-3" is 0.5
inline constexpr int scan_opt_PDFScanUnsigned = 0x40;  // unsigned 32-bit decimal integers

// Scans [str, end). sign: 0 none, +1 or -1 when the caller consumed a sign.
// 0: a number ending exactly at end; 1: a number stopped by another byte,
// *psp just past that byte; syntaxerror (-18): not a number; limitcheck
// (-13): out of range. The ref gets no attributes.
int scan_number(const byte *str, const byte *end, int sign, ref *pref, const byte **psp,
                int options);
