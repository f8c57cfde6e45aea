// Shading objects: the library's description of a smooth colour gradient of
// one of the seven shading types. A shading is its type, one procedure
// (fill_rectangle) and a parameter record that opens with the common
// parameters; the constructors check the parameters and take the record
// over. Shadings are immutable once made.
//
// The folder: shading objects (this header); the mesh reader (shade_mesh.h);
// the fill state with its trapezoid painters (shade_fill.h); the patch
// engine: patch data, wedges, triangles, quadrangles, patch subdivision
// (shade_patch.h); the renderers of the seven types (shade_render.cpp,
// shade_radial.cpp, shade_meshes.cpp); PatternType 2, the shading-pattern
// device colour and qm_shfill (shade_pattern.h), whose colour test and BBox
// clip the filler and the masked-image filler reach through the shading_dc
// procedures registered at initialisation.
#pragma once

#include "base/fixed.h"
#include "base/matrix.h"
#include "base/memory.h"
#include "function/function.h"

struct qx_device;
struct qm_imager_state;
struct qm_color_space;
struct qm_client_color;
struct qx_cie_joint_caches_t;
struct qx_path;

struct qm_shading_s;
typedef struct qm_shading_s qm_shading_t;

enum : int {
    shading_type_Function_based = 1,
    shading_type_Axial = 2,
    shading_type_Radial = 3,
    shading_type_Free_form_Gouraud_triangle = 4,
    shading_type_Lattice_form_Gouraud_triangle = 5,
    shading_type_Coons_patch = 6,
    shading_type_Tensor_product_patch = 7,
};

// Paints the part of the shading inside the clip box (device space). rect is
// the clip box mapped back into shading space, so that a renderer may limit
// its work to it.
typedef int (*qm_shading_fill_rectangle_proc)(const qm_shading_t *psh, const qm_rect *rect,
                                              const qm_fixed_rect *clip_rect, qx_device *dev,
                                              qm_imager_state *pis);

struct qm_shading_procs {
    qm_shading_fill_rectangle_proc fill_rectangle;
};

// The parameters every type has. Background is in ColorSpace's own units.
struct qm_shading_params_t {
    qm_color_space *ColorSpace;               // one reference
    qx_cie_joint_caches_t *cie_joint_caches;  // counted, or none
    qm_client_color *Background;              // owned, or none
    int have_BBox;
    qm_rect BBox;   // shading space
    int AntiAlias;  // carried for devices that re-express shadings
};

struct qm_shading_s {
    int ShadingType;
    qm_shading_procs procs;
    qm_shading_params_t params;
};

// ---- Types 1 to 3 ----------------------------------------------------------

struct qm_shading_function_based_params_t : qm_shading_params_t {
    float Domain[4];          // x0 x1 y0 y1
    qm_matrix Matrix;         // shading space to the target space
    qm_function_t *Function;  // 2 inputs, or none
};
struct qm_shading_function_based_t {
    int ShadingType;
    qm_shading_procs procs;
    qm_shading_function_based_params_t params;
};

struct qm_shading_axial_params_t : qm_shading_params_t {
    float Coords[4];  // x0 y0 x1 y1
    float Domain[2];
    qm_function_t *Function;  // 1 input, or none
    int Extend[2];
};
struct qm_shading_axial_t {
    int ShadingType;
    qm_shading_procs procs;
    qm_shading_axial_params_t params;
};

struct qm_shading_radial_params_t : qm_shading_params_t {
    float Coords[6];  // x0 y0 r0 x1 y1 r1
    float Domain[2];
    qm_function_t *Function;
    int Extend[2];
};
struct qm_shading_radial_t {
    int ShadingType;
    qm_shading_procs procs;
    qm_shading_radial_params_t params;
};

// ---- Types 4 to 7: meshes ----------------------------------------------------

// DataSource is a string (its bytes), a number array (type floats: one 32-bit
// float per element, read through the bytes procedure) or a stream.
// BitsPerCoordinate, BitsPerComponent and Decode are not used for a number
// array. Decode holds pairs for x, y and then one per colour component, or one
// for t when a Function is given.
struct qm_shading_mesh_params_t : qm_shading_params_t {
    qm_data_source_t DataSource;
    int BitsPerCoordinate;
    int BitsPerComponent;
    float *Decode;            // owned, or none
    qm_function_t *Function;  // 1 input, or none
};

struct qm_shading_free_form_params_t : qm_shading_mesh_params_t {
    int BitsPerFlag;
};
struct qm_shading_lattice_form_params_t : qm_shading_mesh_params_t {
    int VerticesPerRow;
};
struct qm_shading_coons_patch_params_t : qm_shading_mesh_params_t {
    int BitsPerFlag;
};
struct qm_shading_tensor_patch_params_t : qm_shading_mesh_params_t {
    int BitsPerFlag;
};

struct qm_shading_mesh_t {
    int ShadingType;
    qm_shading_procs procs;
    qm_shading_mesh_params_t params;
};
struct qm_shading_free_form_t {
    int ShadingType;
    qm_shading_procs procs;
    qm_shading_free_form_params_t params;
};
struct qm_shading_lattice_form_t {
    int ShadingType;
    qm_shading_procs procs;
    qm_shading_lattice_form_params_t params;
};
struct qm_shading_coons_patch_t {
    int ShadingType;
    qm_shading_procs procs;
    qm_shading_coons_patch_params_t params;
};
struct qm_shading_tensor_patch_t {
    int ShadingType;
    qm_shading_procs procs;
    qm_shading_tensor_patch_params_t params;
};

extern const qm_memory_struct_type_t st_shading;
extern const qm_memory_struct_type_t st_shading_function_based;
extern const qm_memory_struct_type_t st_shading_axial;
extern const qm_memory_struct_type_t st_shading_radial;
extern const qm_memory_struct_type_t st_shading_free_form;
extern const qm_memory_struct_type_t st_shading_lattice_form;
extern const qm_memory_struct_type_t st_shading_coons_patch;
extern const qm_memory_struct_type_t st_shading_tensor_patch;

// A number-array data source over count 32-bit floats.
void data_source_init_floats(qm_data_source_t *psrc, const float *data, uint count);

// ---- Parameter initialisers ------------------------------------------------------

// Common part: no ColorSpace, joint caches or Background, no BBox, AntiAlias
// false. Function-based: Domain [0 1 0 1], identity Matrix; axial and radial:
// Domain [0 1], Extend false (Coords left unset); meshes: an empty number-array
// DataSource, no Decode (the bit counts left unset). No Function in any.
void qm_shading_function_based_params_init(qm_shading_function_based_params_t *params);
void qm_shading_axial_params_init(qm_shading_axial_params_t *params);
void qm_shading_radial_params_init(qm_shading_radial_params_t *params);
void qm_shading_free_form_params_init(qm_shading_free_form_params_t *params);
void qm_shading_lattice_form_params_init(qm_shading_lattice_form_params_t *params);
void qm_shading_coons_patch_params_init(qm_shading_coons_patch_params_t *params);
void qm_shading_tensor_patch_params_init(qm_shading_tensor_patch_params_t *params);

// ---- Constructors -------------------------------------------------------------------

// Check the parameters, allocate the kind's object in mem and take the record
// over (ColorSpace reference, Background, Function, Decode, data). rangecheck
// for bad parameters, undefinedresult for a singular type 1 Matrix, VMerror;
// on failure nothing is taken over and *ppsh is none.
int qm_shading_function_based_init(qm_shading_t **ppsh,
                                   const qm_shading_function_based_params_t *params,
                                   qm_memory_t *mem);
int qm_shading_axial_init(qm_shading_t **ppsh, const qm_shading_axial_params_t *params,
                          qm_memory_t *mem);
int qm_shading_radial_init(qm_shading_t **ppsh, const qm_shading_radial_params_t *params,
                           qm_memory_t *mem);
int qm_shading_free_form_init(qm_shading_t **ppsh, const qm_shading_free_form_params_t *params,
                              qm_memory_t *mem);
int qm_shading_lattice_form_init(qm_shading_t **ppsh,
                                 const qm_shading_lattice_form_params_t *params, qm_memory_t *mem);
int qm_shading_coons_patch_init(qm_shading_t **ppsh, const qm_shading_coons_patch_params_t *params,
                                qm_memory_t *mem);
int qm_shading_tensor_patch_init(qm_shading_t **ppsh,
                                 const qm_shading_tensor_patch_params_t *params, qm_memory_t *mem);

// The renderers of the seven types, stored by the constructors.
int qm_shading_function_based_fill_rectangle(const qm_shading_t *psh, const qm_rect *rect,
                                             const qm_fixed_rect *clip_rect, qx_device *dev,
                                             qm_imager_state *pis);
int qm_shading_axial_fill_rectangle(const qm_shading_t *psh, const qm_rect *rect,
                                    const qm_fixed_rect *clip_rect, qx_device *dev,
                                    qm_imager_state *pis);
int qm_shading_radial_fill_rectangle(const qm_shading_t *psh, const qm_rect *rect,
                                     const qm_fixed_rect *clip_rect, qx_device *dev,
                                     qm_imager_state *pis);
int qm_shading_free_form_fill_rectangle(const qm_shading_t *psh, const qm_rect *rect,
                                        const qm_fixed_rect *clip_rect, qx_device *dev,
                                        qm_imager_state *pis);
int qm_shading_lattice_form_fill_rectangle(const qm_shading_t *psh, const qm_rect *rect,
                                           const qm_fixed_rect *clip_rect, qx_device *dev,
                                           qm_imager_state *pis);
int qm_shading_coons_patch_fill_rectangle(const qm_shading_t *psh, const qm_rect *rect,
                                          const qm_fixed_rect *clip_rect, qx_device *dev,
                                          qm_imager_state *pis);
int qm_shading_tensor_patch_fill_rectangle(const qm_shading_t *psh, const qm_rect *rect,
                                           const qm_fixed_rect *clip_rect, qx_device *dev,
                                           qm_imager_state *pis);

// ---- Painting -------------------------------------------------------------------------

// Paints the shading over the device's clipping box, limited to prect when
// given: the Background first when there is one and fill_background is set,
// then the type's fill_rectangle over the box mapped back into shading space.
int qm_shading_do_fill_rectangle(const qm_shading_t *psh, const qm_fixed_rect *prect,
                                 qx_device *dev, qm_imager_state *pis, bool fill_background);

// Appends rect, transformed by pmat into fixed device coordinates, to ppath
// as one open subpath of four points. limitcheck when a corner does not fit.
int qm_shading_path_add_box(qx_path *ppath, const qm_rect *prect, const qm_matrix_fixed *pmat);
