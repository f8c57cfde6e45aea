// The mesh data reader of shading types 4 to 7 and the set-up every shading
// renderer does on its fill state. The reader turns a DataSource (packed bit
// fields in a string or stream, or a number array) into edge flags, vertex
// coordinates in fixed device space and colour values; running out of data
// sets its end flag and gives rangecheck.
#pragma once

#include "base/matrix.h"
#include "shading/shade_fill.h"
#include "shading/shading.h"
#include "stream/stream.h"

struct qx_fill_params;

struct shade_data_stream_s;
typedef shade_data_stream_s shade_data_stream_t;

struct shade_data_stream_s {
    stream ds;         // a string or number array read as a stream over memory
    stream *s;         // what is read: ds, or the DataSource's own stream
    uint bits;         // the current, partly read byte
    int left;          // its unread low-order bits, 0 to 7
    bool ds_EOF;       // set by the first read that ran out of data
    int patches_read;  // patches read so far by shade_next_patch
    const qm_shading_mesh_params_t *params;
    const qm_matrix_fixed *pctm;  // shading space to device space
    // An unsigned value of num_bits bits (1 to 32).
    int (*get_value)(shade_data_stream_t *cs, int num_bits, uint *pvalue);
    // A value of num_bits bits through the decode pair (none: to 0..1).
    int (*get_decoded)(shade_data_stream_t *cs, int num_bits, const float decode[2], float *pvalue);
    void (*align)(shade_data_stream_t *cs, int radix);
    bool (*is_eod)(const shade_data_stream_t *cs);
};

// The procedures by DataSource kind.
int cs_next_packed_value(shade_data_stream_t *cs, int num_bits, uint *pvalue);
int cs_next_packed_decoded(shade_data_stream_t *cs, int num_bits, const float decode[2],
                           float *pvalue);
void cs_packed_align(shade_data_stream_t *cs, int radix);
int cs_next_array_value(shade_data_stream_t *cs, int num_bits, uint *pvalue);
int cs_next_array_decoded(shade_data_stream_t *cs, int num_bits, const float decode[2],
                          float *pvalue);
void cs_array_align(shade_data_stream_t *cs, int radix);
bool cs_eod(const shade_data_stream_t *cs);

// Prepares a reader of the parameters' data with the imager state's CTM. A
// stream that reads a file section, or reads nothing below it, is put back at
// its start so that every fill reads the data from the beginning.
void shade_next_init(shade_data_stream_t *cs, const qm_shading_mesh_params_t *params,
                     const qm_imager_state *pis);
// The next edge flag, starting at a byte boundary: the flag or an error.
int shade_next_flag(shade_data_stream_t *cs, int BitsPerFlag);
// count coordinate pairs into fixed device coordinates; limitcheck for a
// point outside the fixed range.
int shade_next_coords(shade_data_stream_t *cs, qm_fixed_point *ppt, int num_points);
// One vertex colour into pc: t with a Function (clamped to its Domain), an
// Indexed space's palette entry, or one value per component.
int shade_next_color(shade_data_stream_t *cs, float *pc);
// A point into the vertex, a colour into the patch colour's components, then
// on to the next byte.
int shade_next_vertex(shade_data_stream_t *cs, color_vertex_t *vertex, patch_color_rec_t *c);

// The first part of a renderer's fill state: device, imager state, direct
// colour space with its components, the colour tolerances (from the
// smoothness and the device's levels), the transparency device and the ICC
// link (released by the renderer).
void shade_init_fill_state(patch_fill_state_t *pfs, const qm_shading_t *psh, qx_device *dev,
                           qm_imager_state *pis);
// shade_init_fill_state, then the shading and the rectangle. 0.
int mesh_init_fill_state(patch_fill_state_t *pfs, const qm_shading_t *psh,
                         const qm_fixed_rect *rect_clip, qx_device *dev, qm_imager_state *pis);
// Fills the path with the device colour through the device's fill_path
// (non-zero winding, flatness 0, no clip).
int shade_fill_path(const patch_fill_state_t *pfs, qx_path *ppath, const qx_device_color *pdevc,
                    const qm_fixed_point *fill_adjust);
