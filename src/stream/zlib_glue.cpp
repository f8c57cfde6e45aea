// The one place the program calls zlib.
#include "stream/zlib_glue.h"

#include <zlib.h>

int qx_zlib_uncompress(byte *dest, uint *destlen, const byte *src, uint srclen)
{
    uLongf len = *destlen;
    int zcode = uncompress(dest, &len, src, srclen);
    if (zcode != Z_OK)
        return -2;
    *destlen = static_cast<uint>(len);
    return 0;
}
