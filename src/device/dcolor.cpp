// The unset and pure device colours and the common masked fill.
#include "device/dcolor.h"

#include "base/errors.h"
#include "gfx/gstate.h"
#include "device/rop.h"

namespace {

int none_load(qx_device_color *, const qm_imager_state *, qx_device *, int) { return 0; }

// An unset colour is remapped before painting; painting it is a caller's fault.
int none_fill_rectangle(const qx_device_color *, int, int, int, int, qx_device *,
                        qm_logical_op_t, const qx_rop_source_t *) {
    qm_return_error(qm_error_unknownerror);
}
int none_fill_masked(const qx_device_color *, const byte *, int, int, qx_bitmap_id, int, int, int,
                     int, qx_device *, qm_logical_op_t, bool) {
    qm_return_error(qm_error_unknownerror);
}

int pure_load(qx_device_color *, const qm_imager_state *, qx_device *, int) { return 0; }

// With no source and a code that, for source 0, gives the texture whatever the
// destination, a plain rectangle fill; otherwise a RasterOp with the colour as
// a constant texture, over the given source or a constant white one.
int pure_fill_rectangle(const qx_device_color *pdevc, int x, int y, int w, int h, qx_device *dev,
                        qm_logical_op_t lop, const qx_rop_source_t *source) {
    const qx_color_index color = pdevc->colors.pure;
    if (source == nullptr && (lop & 0x233) == 0x30)
        return dev->procs.fill_rectangle(dev, x, y, w, h, color);
    if (w <= 0 || h <= 0)
        return 0;
    qx_rop_source_t no_source;
    if (source == nullptr) {
        const qx_color_index white = qx_device_white(dev);
        no_source = {nullptr, 0, 0, qx_no_bitmap_id, {white, white}, true};
        source = &no_source;
    }
    const qx_color_index tcolors[2] = {color, color};
    return dev->procs.strip_copy_rop(dev, source->sdata, source->sourcex, source->sraster,
                                     source->id, source->use_scolor ? source->scolors : nullptr,
                                     nullptr, tcolors, x, y, w, h, 0, 0, lop);
}

}  // namespace

const qx_device_color_type qx_dc_type_data_none = {"none", none_load, none_fill_rectangle,
                                                   none_fill_masked};
const qx_device_color_type qx_dc_type_data_pure = {"pure", pure_load, pure_fill_rectangle,
                                                   qx_dc_default_fill_masked};

void set_nonclient_dev_color(qx_device_color *pdc, qx_color_index color) {
    pdc->type = &qx_dc_type_data_pure;
    pdc->colors.pure = color;
    pdc->hl_color_valid = false;
}

int qx_dc_default_fill_masked(const qx_device_color *pdevc, const byte *data, int data_x,
                              int raster, qx_bitmap_id, int x, int y, int w, int h,
                              qx_device *dev, qm_logical_op_t lop, bool invert) {
    if (w <= 0 || h <= 0)
        return 0;
    const byte flip = invert ? 0xff : 0;
    for (int row = 0; row < h; ++row) {
        const byte *line = data + (std::ptrdiff_t)row * raster;
        int i = 0;
        while (i < w) {
            // Skip to the next painted bit, then measure its run.
            auto bit = [&](int k) {
                const long pos = (long)data_x + k;
                return (((line[pos >> 3] ^ flip) >> (7 - (pos & 7))) & 1) != 0;
            };
            while (i < w && !bit(i))
                ++i;
            const int start = i;
            while (i < w && bit(i))
                ++i;
            if (i > start) {
                int code = pdevc->type->fill_rectangle(pdevc, x + start, y + row, i - start, 1,
                                                       dev, lop, nullptr);
                if (code < 0)
                    return code;
            }
        }
    }
    return 0;
}

bool qx_hld_is_hl_color_available(const qm_imager_state *pis, const qx_device_color *pdevc) {
    return pis != nullptr && pis->is_graphics_state && pdevc != nullptr && pdevc->hl_color_valid;
}
