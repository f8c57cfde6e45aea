// Encoded numbers: byte-order-aware decoding of the binary-token number
// formats, and number arrays given either as arrays or as encoded number
// strings (a homogeneous number array token in a string).
//
// A format byte r: 0-31 32-bit fixed point with r fraction bits, 32-47
// 16-bit fixed point with r - 32 fraction bits, 48 IEEE real, 49 native
// real; + 128 for low-order byte first.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "psi/ref.h"

inline constexpr int num_array = 256;           // the "format" of an ordinary array
inline constexpr int bt_num_array_value = 149;  // first byte of an encoded number string

// Bytes of one number, by format / 16 (entry 16: an ordinary array's element).
extern const byte enc_num_bytes[32];
inline unsigned encoded_number_bytes(int format) { return enc_num_bytes[(format >> 4) & 31]; }
// 2^-k for k = 0..31.
extern const double binary_scale[32];

int32_t sdecodeint32(const byte *p, int format);
unsigned sdecodeushort(const byte *p, int format);
int sdecodeshort(const byte *p, int format);
// 0, or undefinedresult for an infinity or not-a-number (after storing it).
int sdecode_float(const byte *p, int format, float *pfnum);
// t_integer or t_real (the type given to *np), or an error: syntaxerror for
// a format that is not a number format, undefinedresult.
int sdecode_number(const byte *p, int format, ref *np);

// The format of a number-array operand: num_array for an array, the format
// byte of a valid encoded number string; rangecheck, typecheck, invalidaccess.
int num_array_format(const ref *op);
unsigned num_array_size(const ref *op, int format);
// Element index as an integer or real (t_integer, t_real), t_null past the
// end, typecheck for an array element that is not a number.
int num_array_get(const qm_memory_t *mem, const ref *op, int format, unsigned index, ref *np);
