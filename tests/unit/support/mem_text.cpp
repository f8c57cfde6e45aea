#include "support/mem_text.h"

#include <cstdio>

#include "device/bitmap.h"

namespace qmtest {

int open_mem_device(qx_device_memory *dev, const qx_device_memory *proto, qm_memory_t *mem,
                    int width, int height)
{
    qm_make_mem_device(dev, proto, mem, -1, nullptr);
    dev->width = width;
    dev->height = height;
    dev->bitmap_memory = mem;
    return qm_opendevice(dev);
}

void close_mem_device(qx_device_memory *dev) { qx_device_free_local(dev); }

std::string mem_text(const qx_device_memory *dev, int y0, int y1)
{
    const int depth = dev->color_info.depth;
    if (y1 < 0)
        y1 = dev->height;
    std::string s;
    for (int y = y0; y < y1; ++y) {
        const byte *row = dev->line_ptrs[y];
        for (int x = 0; x < dev->width; ++x) {
            const std::uint64_t v = bits_get_field(row, (std::uint64_t)x * depth, depth);
            if (depth == 1) {
                s += v ? '#' : '.';
            } else if (depth <= 4) {
                s += "0123456789abcdef"[v & 15];
            } else {
                char buf[24];
                std::snprintf(buf, sizeof buf, "%0*llx", (depth + 3) / 4, (unsigned long long)v);
                if (x > 0)
                    s += ' ';
                s += buf;
            }
        }
        s += '\n';
    }
    return s;
}

}  // namespace qmtest
