// The device colour: the record with its type table, the device's own unset
// and pure types, the common masked fill and the test for a high-level
// colour. The colour and halftone folders add their types (halftoned,
// pattern, DeviceN) on this record.
#pragma once

#include "device/device.h"

struct qx_device_color;
struct qx_rop_source_t;

// The procedures of a device colour's type.
struct qx_device_color_type {
    const char *name;
    // Makes the colour ready for painting (for a halftone, its tile).
    int (*load)(qx_device_color *pdevc, const qm_imager_state *pis, qx_device *dev, int select);
    // Paints [x, x + w) x [y, y + h) with the colour as texture and source as
    // the RasterOp source (null: none) under lop; empty rectangles paint nothing.
    int (*fill_rectangle)(const qx_device_color *pdevc, int x, int y, int w, int h,
                          qx_device *dev, qm_logical_op_t lop, const qx_rop_source_t *source);
    // Paints the 1-bits (0-bits with invert) of a one-bit bitmap in the colour.
    int (*fill_masked)(const qx_device_color *pdevc, const byte *data, int data_x, int raster,
                       qx_bitmap_id id, int x, int y, int w, int h, qx_device *dev,
                       qm_logical_op_t lop, bool invert);
};

struct qx_device_color {
    const qx_device_color_type *type;
    struct {
        qx_color_index pure;
    } colors;
    // The colour still knows the client colour it was made from.
    bool hl_color_valid;
};

extern const qx_device_color_type qx_dc_type_data_none;
extern const qx_device_color_type qx_dc_type_data_pure;

// A pure colour of index color with no client colour attached.
void set_nonclient_dev_color(qx_device_color *pdc, qx_color_index color);
inline bool qx_dc_is_pure(const qx_device_color *pdc) {
    return pdc->type == &qx_dc_type_data_pure;
}

// The masked fill of most colour types: each run of set bits (clear bits when
// inverted) of a mask row becomes a one-row rectangle of the colour.
int qx_dc_default_fill_masked(const qx_device_color *pdevc, const byte *data, int data_x,
                              int raster, qx_bitmap_id id, int x, int y, int w, int h,
                              qx_device *dev, qm_logical_op_t lop, bool invert);

// True when a graphics state is at hand and the colour carries its client colour.
bool qx_hld_is_hl_color_available(const qm_imager_state *pis, const qx_device_color *pdevc);
