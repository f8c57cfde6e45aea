/*
 * Converts integers to runs of bytes and back for band data. The signed routines handle the sign
 * and the lowest magnitude bits themselves and pass the rest to the unsigned ones, and writers and
 * readers return the pointer just past the value.
 */
#include "base/band_varints.h"

int enc_u_size_uint(uint value)
{
    int n = 1;
    while (value >= 128) {
        value >>= 7;
        ++n;
    }
    return n;
}

byte *enc_u_put_uint(uint value, byte *ptr)
{
    // 300 becomes 172, 2: its low seven bits (44) with 128 added, then 300 >> 7.
    while (value >= 128) {
        *ptr++ = byte((value & 127) | 128);
        value >>= 7;
    }
    *ptr++ = byte(value);
    return ptr;
}

const byte *enc_u_get_uint_nc(uint *pvalue, const byte *ptr)
{
    uint value = 0;
    int shift = 0;
    byte b;
    do {
        b = *ptr++;
        // Groups beyond bit 31 are consumed but dropped, since shifting by 32 or more is
        // undefined.
        if (shift < 32)
            value |= uint(b & 127) << shift;
        shift += 7;
    } while (b & 128);
    *pvalue = value;
    return ptr;
}

const byte *enc_u_get_uint(uint *pvalue, const byte *ptr) { return enc_u_get_uint_nc(pvalue, ptr); }

namespace {
inline uint magnitude(int value) { return value < 0 ? 0u - uint(value) : uint(value); }
}  // namespace

int enc_s_size_int(int value)
{
    uint mag = magnitude(value);
    return mag < 64 ? 1 : 1 + enc_u_size_uint(mag >> 6);
}

byte *enc_s_put_int(int value, byte *ptr)
{
    // For -100 the first byte is 36 + 64 + 128 = 228, followed by 100 >> 6 = 1.
    uint mag = magnitude(value);
    byte first = byte((mag & 63) | (value < 0 ? 64 : 0));
    if (mag < 64) {
        *ptr++ = first;
        return ptr;
    }
    *ptr++ = byte(first | 128);
    return enc_u_put_uint(mag >> 6, ptr);
}

const byte *enc_s_get_int_nc(int *pvalue, const byte *ptr)
{
    byte first = *ptr++;
    uint mag = first & 63;
    if (first & 128) {
        uint rest = 0;
        ptr = enc_u_get_uint_nc(&rest, ptr);
        mag |= rest << 6;
    }
    // The most negative value travels as its magnitude 2^31.
    *pvalue = (first & 64) ? int(0u - mag) : int(mag);
    return ptr;
}

const byte *enc_s_get_int(int *pvalue, const byte *ptr) { return enc_s_get_int_nc(pvalue, ptr); }
