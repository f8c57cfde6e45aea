// The vector device base: every device that writes a page description
// instead of pixels is a qx_device_vector. The base turns the device
// procedures the library calls (fill a rectangle, fill or stroke a path,
// trapezoids, parallelograms, triangles, images) into calls of a table of 19
// vector procedures that a concrete device supplies (set a line parameter, a
// colour, begin a path, move, line, curve, close, end it). It remembers the
// output's graphics state so that only changes are written, writes the clip
// when it changes, opens and closes the output file through the output-file
// layer and can follow all drawing with a bounding-box device. A vector
// procedure that refuses (a negative result) makes fill_path and stroke_path
// fall back on the library's default rendering.
//
// Nothing here assumes a page-description language: the PostScript and PDF
// writers and the vector printer drivers all stand on it.
#pragma once

#include <cstdio>

#include "color/hl_color.h"
#include "device/bbox_device.h"
#include "device/device.h"
#include "device/fill_params.h"
#include "device/image_enum.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "stream/stream.h"

struct qx_device_vector;

// Path type bits, passed to dopath, dorect, beginpath ... endpath. 0 writes
// the segments alone, with no beginpath or endpath.
typedef unsigned qx_path_type_t;
enum : unsigned {
    qx_path_type_none = 0,
    qx_path_type_fill = 1,
    qx_path_type_stroke = 2,
    qx_path_type_clip = 4,
    qx_path_type_even_odd = 8,
    qx_path_type_optimize = 16,  // merge collinear horizontal and vertical lines
    qx_path_type_always_close = 32,
    qx_path_type_rule = qx_path_type_even_odd,
};

// Options of qdev_vector_open_file_options.
enum : int {
    VECTOR_OPEN_FILE_ASCII = 1,
    VECTOR_OPEN_FILE_SEQUENTIAL = 2,
    VECTOR_OPEN_FILE_SEQUENTIAL_OK = 4,
    VECTOR_OPEN_FILE_BBOX = 8,
};

// The defaults of the vector procedures that have one: a setflat and a
// setlogop that write nothing (languages without flatness or logical
// operations), no colour written in the device's own colour space, and the
// base's path and rectangle writers built on the path-segment procedures.
int qdev_vector_setflat(qx_device_vector *vdev, double flatness);
int qdev_vector_setlogop(qx_device_vector *vdev, qm_logical_op_t lop, qm_logical_op_t diff);
bool qdev_vector_can_handle_hl_color(qx_device_vector *vdev, const qm_imager_state *pis,
                                     const qx_device_color *pdc);
int qdev_vector_dopath(qx_device_vector *vdev, const qx_path *ppath, qx_path_type_t type,
                       const qm_matrix *pmat);
int qdev_vector_dorect(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1,
                       qx_path_type_t type);

// The 19 vector procedures. Coordinates are doubles in output units (device
// units divided by scale), except dorect's fixed device coordinates. A table
// is built by name with designated initialisers; a slot it leaves out gets
// the default given here, and the slots without a default (the page start,
// line parameters, colours and path segments) are the device's to name.
struct qx_vector_procs {
    int (*beginpage)(qx_device_vector *vdev);
    int (*setlinewidth)(qx_device_vector *vdev, double width);
    int (*setlinecap)(qx_device_vector *vdev, int cap);
    int (*setlinejoin)(qx_device_vector *vdev, int join);
    int (*setmiterlimit)(qx_device_vector *vdev, double limit);
    int (*setdash)(qx_device_vector *vdev, const float *pattern, uint count, double offset);
    int (*setflat)(qx_device_vector *vdev, double flatness) = qdev_vector_setflat;
    int (*setlogop)(qx_device_vector *vdev, qm_logical_op_t lop,
                    qm_logical_op_t diff) = qdev_vector_setlogop;
    // True when the device writes this colour in its own colour space; the
    // set-colour procedures then receive the imager state, else none.
    bool (*can_handle_hl_color)(qx_device_vector *vdev, const qm_imager_state *pis,
                                const qx_device_color *pdc) = qdev_vector_can_handle_hl_color;
    int (*setfillcolor)(qx_device_vector *vdev, const qm_imager_state *pis,
                        const qx_device_color *pdc);
    int (*setstrokecolor)(qx_device_vector *vdev, const qm_imager_state *pis,
                          const qx_device_color *pdc);
    int (*dopath)(qx_device_vector *vdev, const qx_path *ppath, qx_path_type_t type,
                  const qm_matrix *pmat) = qdev_vector_dopath;
    int (*dorect)(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1,
                  qx_path_type_t type) = qdev_vector_dorect;
    int (*beginpath)(qx_device_vector *vdev, qx_path_type_t type);
    int (*moveto)(qx_device_vector *vdev, double x0, double y0, double x, double y,
                  qx_path_type_t type);
    int (*lineto)(qx_device_vector *vdev, double x0, double y0, double x, double y,
                  qx_path_type_t type);
    int (*curveto)(qx_device_vector *vdev, double x0, double y0, double x1, double y1, double x2,
                   double y2, double x3, double y3, qx_path_type_t type);
    int (*closepath)(qx_device_vector *vdev, double x0, double y0, double x_start, double y_start,
                     qx_path_type_t type);
    int (*endpath)(qx_device_vector *vdev, qx_path_type_t type);
};

inline constexpr int qx_vector_max_dash = 11;

// The output's graphics state as last written.
struct qx_vector_state {
    float half_width;
    int start_cap;
    int join;
    float miter_limit;
    uint dash_count;
    float dash_offset;
    qm_logical_op_t log_op;
    float flatness;
};

struct qx_device_vector : qx_device {
    qm_memory_t *v_memory;
    const qx_vector_procs *vec_procs;
    char fname[260];
    FILE *file;
    stream *strm;
    byte *strmbuf;
    uint strmbuf_size;
    int open_options;
    qx_vector_state state;
    float dash_pattern[qx_vector_max_dash];
    bool fill_used_process_color;
    bool stroke_used_process_color;
    qx_hld_saved_color saved_fill_color;
    qx_hld_saved_color saved_stroke_color;
    unsigned long no_clip_path_id;
    unsigned long clip_path_id;
    qx_path_type_t fill_options;
    qx_path_type_t stroke_options;
    struct {
        double x, y;
    } scale;
    bool in_page;
    qx_device_bbox *bbox_device;
    qx_color_index black, white;
    // What qdev_vector_stream gives while no file could be opened: a stream
    // that discards its bytes, so that the drawing is dropped safely and the
    // device reports the failure at the end of the page.
    stream discard_strm;
};

// The common image enumerator of devices that write images themselves.
struct qdev_vector_image_enum_t : qx_image_enum_common_t {
    qx_image_enum_common_t *default_info;  // the library renders it, else none
    qx_image_enum_common_t *bbox_info;     // the bounding-box device's, else none
    int width, height;
    int bits_per_pixel;  // per plane
    uint bits_per_row;   // per plane
    int y;               // rows received so far
};

// Path-writing state of dopath and of clip writers.
struct qdev_vector_dopath_state_t {
    qx_device_vector *vdev;
    qx_path_type_t type;
    bool first;
    qm_matrix scale_mat;
    qm_point start;
    qm_point prev;
};

extern const qm_memory_struct_type_t st_device_vector;

// ---- Set-up and state --------------------------------------------------------
// Resets the state, scale 1 x 1, no page, black and white cached.
void qdev_vector_init(qx_device_vector *vdev);
// The initial state; both saved colours unset; a new id for "no clip".
void qdev_vector_reset(qx_device_vector *vdev);
int qdev_vector_open_file_options(qx_device_vector *vdev, uint strmbuf_size, int open_options);
inline int qdev_vector_open_file(qx_device_vector *vdev, uint strmbuf_size)
{
    return qdev_vector_open_file_options(vdev, strmbuf_size, 0);
}
// Frees the stream and the bounding-box device and closes the file; ioerror
// when the file had an error or its close failed.
int qdev_vector_close_file(qx_device_vector *vdev);
// The output stream; the first call of a page starts it (beginpage). Never
// none: without an open file, a stream that discards what it is given.
stream *qdev_vector_stream(qx_device_vector *vdev);

int qdev_vector_update_log_op(qx_device_vector *vdev, qm_logical_op_t lop);
int qdev_vector_update_fill_color(qx_device_vector *vdev, const qm_imager_state *pis,
                                  const qx_device_color *pdcolor);
int qdev_vector_update_clip_path(qx_device_vector *vdev, const qx_clip_path *pcpath);
int qdev_vector_prepare_fill(qx_device_vector *vdev, const qm_imager_state *pis,
                             const qx_fill_params *params, const qx_device_color *pdcolor);
int qdev_vector_prepare_stroke(qx_device_vector *vdev, const qm_imager_state *pis,
                               const qx_stroke_params *params, const qx_device_color *pdcolor,
                               double scale);
// 0 when a scaled line width alone expresses the CTM, 1 when a matrix is
// needed (returned in *pmat, *pscale the scale).
int qdev_vector_stroke_scaling(const qx_device_vector *vdev, const qm_imager_state *pis,
                               double *pscale, qm_matrix *pmat);

// ---- Paths -----------------------------------------------------------------------
void qdev_vector_dopath_init(qdev_vector_dopath_state_t *state, qx_device_vector *vdev,
                             qx_path_type_t type, const qm_matrix *pmat);
// One element (qs_pe_moveto ...); unknownerror for another code.
int qdev_vector_dopath_segment(qdev_vector_dopath_state_t *state, int pe_op,
                               const qm_fixed_point vs[3]);
int qdev_vector_write_polygon(qx_device_vector *vdev, const qm_fixed_point *points, uint count,
                              bool close, qx_path_type_t type);
// Direction 0: (x0,y0) (x1,y0) (x1,y1) (x0,y1); 1: (x0,y0) (x0,y1) ...
int qdev_vector_write_rectangle(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1,
                                bool close, int direction);
int qdev_vector_write_clip_path(qx_device_vector *vdev, const qx_clip_path *pcpath);

// ---- Images ------------------------------------------------------------------------
int qdev_vector_begin_image(qx_device_vector *vdev, const qm_imager_state *pis,
                            const qm_image_common_t *pic, qm_image_format_t format,
                            const qm_int_rect *prect, const qx_device_color *pdcolor,
                            const qx_clip_path *pcpath, qm_memory_t *mem,
                            const qx_image_enum_procs_t *pprocs, qdev_vector_image_enum_t *pie);
// Pads missing rows with pad_color's low byte (unless it is the no-colour
// index; the result is then 1) and frees the enumerator.
int qdev_vector_end_image(qx_device_vector *vdev, qdev_vector_image_enum_t *pie, bool draw_last,
                          qx_color_index pad_color);

// The device colour space a space stands for: DeviceGray, DeviceRGB or
// DeviceCMYK itself, or the ICC space on the default profile that installing
// one gives; else -1.
int qdev_vector_device_space_index(const qm_color_space *pcs);

// Whether the image's Decode pairs for its first n components are all
// [d0 d1].
bool qdev_vector_decode_is(const qm_image1_t *pim, int n, float d0, float d1);

// Widen the bounding-box device's box (if there is one) by a fill or a
// stroke; a drawing inside the box as it stands is not measured.
int qdev_vector_bbox_fill(qx_device_vector *vdev, const qm_imager_state *pis, qx_path *ppath,
                          const qx_fill_params *params, const qx_device_color *pdcolor,
                          const qx_clip_path *pcpath);
int qdev_vector_bbox_stroke(qx_device_vector *vdev, const qm_imager_state *pis, qx_path *ppath,
                            const qx_stroke_params *params, const qx_device_color *pdcolor,
                            const qx_clip_path *pcpath);

// ---- Device procedures -------------------------------------------------------------
qx_proc_fill_rectangle qdev_vector_fill_rectangle;
qx_proc_fill_path qdev_vector_fill_path;
qx_proc_stroke_path qdev_vector_stroke_path;
qx_proc_fill_trapezoid qdev_vector_fill_trapezoid;
qx_proc_fill_parallelogram qdev_vector_fill_parallelogram;
qx_proc_fill_triangle qdev_vector_fill_triangle;
qx_proc_get_params qdev_vector_get_params;
qx_proc_put_params qdev_vector_put_params;
