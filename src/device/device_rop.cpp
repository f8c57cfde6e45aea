// The default copy_rop and the RasterOp alignment adapters.
#include <cstdint>

#include "base/errors.h"
#include "device/device_rop.h"

int qx_default_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                        qx_bitmap_id id, const qx_color_index *scolors,
                        const qm_tile_bitmap *texture, const qx_color_index *tcolors, int x,
                        int y, int width, int height, int phase_x, int phase_y,
                        qm_logical_op_t lop) {
    qx_strip_bitmap strip;
    const qx_strip_bitmap *textures = nullptr;
    if (texture != nullptr) {
        strip = qx_strip_of_tile(*texture);
        textures = &strip;
    }
    return dev->procs.strip_copy_rop(dev, sdata, sourcex, sraster, id, scolors, textures, tcolors,
                                     x, y, width, height, phase_x, phase_y, lop);
}

namespace {

// Bytes to move a source pointer back to a 4-byte boundary by whole pixels
// of step bits: at 24 bits the move is k + 8 (k mod 3) bytes.
inline int realign_bytes(const byte *p, int step) {
    const int k = (int)((std::uintptr_t)p & 3);
    return step == 24 ? k + 8 * (k % 3) : k;
}

}  // namespace

int qx_strip_copy_rop_unaligned(QX_STRIP_COPY_ROP_ARGS) {
    const int step = scolors != nullptr ? 1 : dev->color_info.depth;
    if (step < 1)
        qm_return_error(qm_error_rangecheck);
    const bool constant = scolors != nullptr && scolors[0] == scolors[1];
    if (sdata == nullptr || (sraster & 3) == 0 || constant) {
        if (sdata != nullptr) {
            const int back = realign_bytes(sdata, step);
            sdata -= back;
            sourcex += back * 8 / step;
        }
        return dev->procs.strip_copy_rop(dev, sdata, sourcex, sraster, id, scolors, textures,
                                         tcolors, x, y, width, height, phase_x, phase_y, lop);
    }
    int code = 0;
    for (int r = 0; r < height; ++r) {
        const byte *row = sdata + (std::ptrdiff_t)r * sraster;
        const int back = realign_bytes(row, step);
        code = dev->procs.strip_copy_rop(dev, row - back, sourcex + back * 8 / step, sraster,
                                         qx_no_bitmap_id, scolors, textures, tcolors, x, y + r,
                                         width, 1, phase_x, phase_y, lop);
        if (code < 0)
            return code;
    }
    return code;
}

int qx_copy_rop_unaligned(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                          qx_bitmap_id id, const qx_color_index *scolors,
                          const qm_tile_bitmap *texture, const qx_color_index *tcolors, int x,
                          int y, int width, int height, int phase_x, int phase_y,
                          qm_logical_op_t lop) {
    qx_strip_bitmap strip;
    const qx_strip_bitmap *textures = nullptr;
    if (texture != nullptr) {
        strip = qx_strip_of_tile(*texture);
        textures = &strip;
    }
    return qx_strip_copy_rop_unaligned(dev, sdata, sourcex, sraster, id, scolors, textures,
                                       tcolors, x, y, width, height, phase_x, phase_y, lop);
}
