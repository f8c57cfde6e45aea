// Colour spaces and client colours: allocation and counting, the Device and
// Indexed families, the procedures the families share, colour setting in a
// graphics state, overprint set-up and the linearity test of shadings.
#pragma once

#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"

struct stream;

extern const qm_memory_struct_type_t st_color_space;
extern const qm_memory_struct_type_t st_base_color_space;
extern const qm_memory_struct_type_t st_indexed_map;

extern const qm_color_space_type qm_color_space_type_DeviceGray;
extern const qm_color_space_type qm_color_space_type_DeviceRGB;
extern const qm_color_space_type qm_color_space_type_DeviceCMYK;
extern const qm_color_space_type qm_color_space_type_Indexed;
extern const qm_color_space_type qm_color_space_type_DevicePixel;

// ---- Allocation and identity ---------------------------------------------

// A space of the type with a fresh id and count 1, or none.
qm_color_space *qm_cspace_alloc(qm_memory_t *mem, const qm_color_space_type *pcstype);
qm_color_space *qm_cspace_alloc_with_id(qm_memory_t *mem, unsigned long id,
                                        const qm_color_space_type *pcstype);
// The Device spaces, with the fixed ids 1, 3 and 4, or none.
qm_color_space *qm_cspace_new_DeviceGray(qm_memory_t *mem);
qm_color_space *qm_cspace_new_DeviceRGB(qm_memory_t *mem);
qm_color_space *qm_cspace_new_DeviceCMYK(qm_memory_t *mem);
void qm_cspace_final(qm_color_space *pcs);
// A DevicePixel space of depth bits (1, 2, 4, 8, 16, 24 or 32, else
// rangecheck); VMerror.
int qm_cspace_new_DevicePixel(qm_memory_t *mem, qm_color_space **ppcs, int depth);

int qm_color_space_get_index(const qm_color_space *pcs);
bool qm_color_space_is_CIE(const qm_color_space *pcs);
bool qm_color_space_is_PSCIE(const qm_color_space *pcs);
bool qm_color_space_is_ICC(const qm_color_space *pcs);
int qm_color_space_num_components(const qm_color_space *pcs);
void qm_color_space_restrict_color(qm_client_color *pcc, const qm_color_space *pcs);
const qm_color_space *qm_cspace_base_space(const qm_color_space *pcs);

// ---- Reference counting ----------------------------------------------------

// One more reference to the space and to its profile.
void rc_increment_cs(qm_color_space *pcs);
// One reference less to the profile and then to the space, each freed at 0.
void rc_decrement_cs(qm_color_space *pcs, client_name_t cname);
void rc_decrement_only_cs(qm_color_space *pcs, client_name_t cname);

// ---- Shared family procedures ----------------------------------------------

int qx_num_components_1(const qm_color_space *pcs);
int qx_num_components_3(const qm_color_space *pcs);
int qx_num_components_4(const qm_color_space *pcs);
void qx_init_paint_1(qm_client_color *pcc, const qm_color_space *pcs);
void qx_init_paint_3(qm_client_color *pcc, const qm_color_space *pcs);
void qx_init_paint_4(qm_client_color *pcc, const qm_color_space *pcs);
void qx_restrict01_paint_1(qm_client_color *pcc, const qm_color_space *pcs);
void qx_restrict01_paint_3(qm_client_color *pcc, const qm_color_space *pcs);
void qx_restrict01_paint_4(qm_client_color *pcc, const qm_color_space *pcs);
const qm_color_space *qx_same_concrete_space(const qm_color_space *pcs, const qm_imager_state *pis);
const qm_color_space *qx_no_concrete_space(const qm_color_space *pcs, const qm_imager_state *pis);
int qx_no_concretize_color(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                           const qm_imager_state *pis, qx_device *dev);
int qx_no_install_cspace(qm_color_space *pcs, qm_state *pgs);
void qx_no_adjust_color_count(const qm_client_color *pcc, const qm_color_space *pcs, int delta);
int qx_serialize_cspace_type(const qm_color_space *pcs, stream *s);

int qx_install_DeviceGray(qm_color_space *pcs, qm_state *pgs);
int qx_install_DeviceRGB(qm_color_space *pcs, qm_state *pgs);
int qx_install_DeviceCMYK(qm_color_space *pcs, qm_state *pgs);

// ---- Overprint ---------------------------------------------------------------

// What an overprint compositor keeps and draws.
struct qm_overprint_params_t {
    bool retain_any_comps;
    bool retain_spot_comps;
    bool idle;  // set from the compositor when a device is made or updated
    qx_color_index drawn_comps;
};
// Builds the overprint compositor in front of the state's device.
int qm_state_update_overprint(qm_state *pgs, const qm_overprint_params_t *params);

int qx_spot_colors_set_overprint(const qm_color_space *pcs, qm_state *pgs);
int qx_set_overprint_DeviceCMYK(const qm_color_space *pcs, qm_state *pgs);
int qx_set_overprint_cmyk(const qm_color_space *pcs, qm_state *pgs);
// The parameters qx_set_overprint_cmyk hands on: 1 when they are the CMYK
// form, 0 when it falls back to the spot-colour form, or an error.
int qx_overprint_cmyk_params(const qm_color_space *pcs, qm_state *pgs,
                             qm_overprint_params_t *params);
// The device's CMYK process components (0 when it has none it can treat apart).
qx_color_index check_cmyk_color_model_comps(qx_device *dev);

// ---- Colour setting ----------------------------------------------------------

int qm_setgray(qm_state *pgs, double gray);
int qm_setrgbcolor(qm_state *pgs, double r, double g, double b);
int qm_setcmykcolor(qm_state *pgs, double c, double m, double y, double k);
int qm_setnullcolor(qm_state *pgs);
void qx_set_device_color_1(qm_state *pgs);

int qm_setcolorspace_only(qm_state *pgs, qm_color_space *pcs);
int qm_setcolorspace(qm_state *pgs, qm_color_space *pcs);
qm_color_space *qm_currentcolorspace(const qm_state *pgs);
const qm_client_color *qm_currentcolor(const qm_state *pgs);
const qx_device_color *qm_currentdevicecolor(const qm_state *pgs);
int qm_setcolor(qm_state *pgs, const qm_client_color *pcc);
int qm_includecolorspace(qm_state *pgs, const byte *res_name, int name_length);

// ---- Indexed ---------------------------------------------------------------

// A palette of floats, reference-counted.
struct qm_indexed_map {
    rc_header rc;
    int (*proc)(const qm_color_space *pcs, int index, float *values);
    void *proc_data;
    int num_values;
    float *values;
};

int qm_cspace_build_Indexed(qm_color_space **ppcs, qm_color_space *base, uint num_entries,
                            const byte *table, uint table_size, qm_memory_t *mem);
int alloc_indexed_map(qm_indexed_map **ppmap, int num_values, qm_memory_t *mem,
                      client_name_t cname);
int qm_cspace_indexed_num_entries(const qm_color_space *pcs);
float *qm_cspace_indexed_value_array(const qm_color_space *pcs);
int qm_cspace_indexed_set_proc(qm_color_space *pcs,
                               int (*proc)(const qm_color_space *, int, float *));
int qm_cspace_indexed_lookup(const qm_color_space *pcs, int index, qm_client_color *pcc);
int qm_indexed_limit_and_lookup(const qm_client_color *pc, const qm_color_space *pcs,
                                qm_client_color *pcc);
int qm_cspace_indexed_lookup_bytes(const qm_color_space *pcs, float index_float, byte *output);
int qm_cspace_indexed_lookup_frac(const qm_color_space *pcs, float index_float, frac *output);
int lookup_indexed_map(const qm_color_space *pcs, int index, float *values);
int map_palette_entry_n(const qm_color_space *pcs, int index, float *values);
int map_palette_entry_1(const qm_color_space *pcs, int index, float *values);
int map_palette_entry_3(const qm_color_space *pcs, int index, float *values);
int map_palette_entry_4(const qm_color_space *pcs, int index, float *values);

// ---- Linearity ---------------------------------------------------------------

int qx_cspace_is_linear_default(const qm_color_space *pcs, const qm_imager_state *pis,
                                qx_device *dev, const qm_client_color *c0,
                                const qm_client_color *c1, const qm_client_color *c2,
                                const qm_client_color *c3, float smoothness);
int qx_cspace_is_linear_in_triangle(const qm_color_space *pcs, const qm_imager_state *pis,
                                    qx_device *dev, const qm_client_color *c0,
                                    const qm_client_color *c1, const qm_client_color *c2,
                                    float smoothness);
int qx_cspace_no_linear(const qm_color_space *pcs, const qm_imager_state *pis, qx_device *dev,
                        const qm_client_color *c0, const qm_client_color *c1,
                        const qm_client_color *c2, const qm_client_color *c3, float smoothness);
