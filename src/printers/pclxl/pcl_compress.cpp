// PCL compression methods 2 and 3 over one row.
#include "printers/pclxl/pcl_compress.h"

#include <algorithm>
#include <cstring>

namespace {

// Literal bytes [from, to) as runs of at most 127.
byte *put_literal(const byte *from, const byte *to, byte *out)
{
    // The control byte is the run length minus one. 200 bytes become 126 and 127 bytes, then 72
    // and 73 bytes; an empty range writes nothing.
    while (from < to) {
        const int n = (int)std::min<std::ptrdiff_t>(to - from, 127);
        *out++ = (byte)(n - 1);
        std::memcpy(out, from, (size_t)n);
        out += n;
        from += n;
    }
    return out;
}

}  // namespace

// Returns the compressed size. The caller provides the room: 254 bytes without repeats grow to
// 256.
int qdev_pcl_mode2compress_padded(const std::uint32_t *row, const std::uint32_t *end_row,
                                  byte *compressed, bool pad)
{
    const byte *p = reinterpret_cast<const byte *>(row);
    const byte *end = reinterpret_cast<const byte *>(end_row);
    if (!pad)
        for (int i = 0; i < 3 && end > p && end[-1] == 0; ++i)
            --end;
    byte *out = compressed;
    const byte *literal = p;  // the bytes since the last repeat
    while (p < end) {
        const byte *q = p + 1;
        while (q < end && *q == *p && q - p < 128)
            ++q;
        const int n = (int)(q - p);
        // Runs of two stay literal, as a repeat costs two bytes itself. The bytes 5 5 5 5 1 2
        // become fd 05 01 01 02.
        if (n >= 3) {
            out = put_literal(literal, p, out);
            *out++ = (byte)(1 - n);
            *out++ = *p;
            literal = q;
        }
        p = q;
    }
    out = put_literal(literal, end, out);
    return (int)(out - compressed);
}

int qdev_pcl_mode3compress(int bytecount, const byte *current, byte *previous, byte *compressed)
{
    // previous is updated to match current, ready as the seed for the next row. Equal rows give 0
    // bytes.
    byte *out = compressed;
    int done = 0;  // just after the last replacement
    int i = 0;
    while (i < bytecount) {
        if (current[i] == previous[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j < bytecount && j - i < 8 && current[j] != previous[j])
            ++j;
        const int count = j - i;
        const int offset = i - done;
        *out++ = (byte)((count - 1) << 5 | std::min(offset, 31));
        // An offset of 31 or more continues in extra bytes until one is below 255. 300 gives 31,
        // 255, 14; exactly 31 still needs a 0.
        if (offset >= 31) {
            int rest = offset - 31;
            for (; rest >= 255; rest -= 255)
                *out++ = 255;
            *out++ = (byte)rest;
        }
        std::memcpy(out, current + i, (size_t)count);
        std::memcpy(previous + i, current + i, (size_t)count);
        out += count;
        done = i = j;
    }
    return (int)(out - compressed);
}
