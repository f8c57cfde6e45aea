// The variable-length integers of the band files: unsigned values in 7 bits
// per byte, least significant group first, 0x80 on every byte but the last;
// signed values with a first byte of 0x80 (more), 0x40 (negative) and the low
// 6 bits of the magnitude, the rest of the magnitude following unsigned.
// The _nc readers are the same readers; both trust the data to be complete.
#pragma once

#include "base/memory.h"

int enc_u_size_uint(uint value);
byte *enc_u_put_uint(uint value, byte *ptr);
const byte *enc_u_get_uint(uint *pvalue, const byte *ptr);
const byte *enc_u_get_uint_nc(uint *pvalue, const byte *ptr);

int enc_s_size_int(int value);
byte *enc_s_put_int(int value, byte *ptr);
const byte *enc_s_get_int(int *pvalue, const byte *ptr);
const byte *enc_s_get_int_nc(int *pvalue, const byte *ptr);
