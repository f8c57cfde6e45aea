// The alpha compositor (compositor id 1): Porter-Duff operations on
// premultiplied colour and alpha, plus Highlight and Dissolve. A device asked
// to install it gets, by default, an "alpha compositor" forwarding device in
// front of it whose rectangle fills read, composite and write back the
// target's pixels. composite_values is the arithmetic on rows of samples.
#pragma once

#include "device/device_forward.h"

// The compositing operations.
enum : int {
    composite_Clear = 0,
    composite_Copy,
    composite_Sover,
    composite_Sin,
    composite_Sout,
    composite_Satop,
    composite_Dover,
    composite_Din,
    composite_Dout,
    composite_Datop,
    composite_Xor,
    composite_PlusD,
    composite_PlusL,
    composite_Highlight,
    composite_Dissolve,
    composite_last = composite_Dissolve
};

struct qm_composite_alpha_params_t {
    int op;       // composite_Clear .. composite_Dissolve
    float delta;  // the fraction of Dissolve
};

struct qm_composite_alpha_t : qm_composite_t {
    qm_composite_alpha_params_t params;
};

extern const qm_compositor_type qm_composite_alpha_type;
extern const qm_memory_struct_type_t st_composite_alpha;

// Allocates a compositor with a new unique id and a copy of the parameters;
// 0 or VMerror.
int qm_create_composite_alpha(qm_composite_t **ppcte, const qm_composite_alpha_params_t *params,
                              qm_memory_t *mem);

// ---- rows of samples ------------------------------------------------------

// Where a row's alpha value stands within each pixel.
enum : int { composite_alpha_none = 0, composite_alpha_first = 1, composite_alpha_last = 2 };

// A row of packed samples: 1, 2 and 4 bits from the most significant bit,
// 12 bits as one and a half bytes with the high part first, 16 bits
// big-endian. A source row without data stands for a constant colour.
struct qx_composite_row {
    byte *data;
    int bits_per_value;  // 1, 2, 4, 8, 12 or 16
    int initial_x;       // pixels skipped at the start of data
    int alpha;           // composite_alpha_none, _first or _last
};
struct qx_composite_const_row {
    const byte *data;
    int bits_per_value;
    int initial_x;
    int alpha;
};

struct qx_composite_params {
    int op;
    float delta;
    unsigned source_alpha;      // when the source row has no alpha
    unsigned source_values[4];  // when the source row has no data
};

// Composites num_pixels pixels of values_per_pixel colour values of the
// source onto the destination, in place. 0, or rangecheck for an unknown
// operation, an unsupported width, or an operation that could leave alpha
// below the maximum on a destination that has no alpha (the row is then
// partly written).
int composite_values(const qx_composite_row *pdest, const qx_composite_const_row *psource,
                     int values_per_pixel, unsigned num_pixels, const qx_composite_params *pcp);

// ---- the forwarding device ------------------------------------------------

struct qx_device_composite_alpha : qx_device_forward {
    qm_composite_alpha_params_t params;
};
extern const qm_memory_struct_type_t st_device_composite_alpha;
extern const qx_device_composite_alpha qdev_composite_alpha_device;
