// Separation, DeviceN and DevicePixel colour spaces: colorants painted
// straight onto the device's components when it has them, otherwise through
// named-colour data, a DeviceN profile or the tint transform into the
// alternate space; and raw device pixel values of a fixed depth.
#pragma once

#include <cstdint>

#include "color/color_space.h"

struct qm_function_s;
typedef struct qm_function_s qm_function_t;
struct qmicc_profile;
struct qmicc_rendering_param;

extern const qm_color_space_type qm_color_space_type_Separation;
extern const qm_color_space_type qm_color_space_type_DeviceN;

// The kind get_color_comp_index is asked with for a colorant of a space: it
// may add a separation.
inline constexpr int QX_SEPARATION_NAME = 1;

// ---- The tint transform ---------------------------------------------------------

// Space values to alternate-space values; 0 or an error.
typedef int (*qm_tint_transform_proc)(const float *in, float *out, const qm_imager_state *pis,
                                      const void *data);

// The tint transform of a Separation or DeviceN space, reference-counted.
// The cache is filled by the interpreter when it runs a PostScript tint
// transform itself; the concretize procedures only read it.
struct qm_device_n_map {
    rc_header rc;
    qm_tint_transform_proc tint_transform;  // none until set
    const void *tint_transform_data;        // the Function for map_devn_using_function
    qm_function_t *function;                // the map's own copy of it, freed with the map
    bool cache_valid;
    float tint[QM_CLIENT_COLOR_MAX_COMPONENTS];
    frac conc[QM_CLIENT_COLOR_MAX_COMPONENTS];
};

// One Colorants attachment of a DeviceN space: a colorant's own space.
struct qm_device_n_attributes {
    rc_header rc;
    std::uint32_t colorant_name;
    qm_color_space *cspace;  // one reference
    qm_device_n_attributes *next;
};

extern const qm_memory_struct_type_t st_device_n_map;
extern const qm_memory_struct_type_t st_device_n_attributes;

// A map with count 1 and no tint transform; 0 or VMerror.
int alloc_device_n_map(qm_device_n_map **ppmap, qm_memory_t *mem, client_name_t cname);
// Evaluates the Function given as data on the inputs.
int map_devn_using_function(const float *in, float *out, const qm_imager_state *pis,
                            const void *data);
// The map's Function written for band data; -28 when its tint transform is
// not a Function.
int qx_serialize_device_n_map(const qm_color_space *pcs, const qm_device_n_map *pmap, stream *s);

// The colour-component map's use-alternate flag.
bool using_alt_color_space(const qm_imager_state *pis);

// ---- Separation ------------------------------------------------------------------

// A Separation space over the alternate (one reference to it) with a new map;
// the caller fills the colorant name, kind and name procedure. rangecheck
// when the alternate is missing or may not serve as one, VMerror.
int qm_cspace_new_Separation(qm_color_space **ppcs, qm_color_space *palt_cspace, qm_memory_t *pmem);
// Makes a copy of the Function (1 input, as many outputs as the alternate
// has components) the space's tint transform: the space owns the copy, in
// its own memory, whatever happens to the original; rangecheck otherwise.
int qm_cspace_set_sepr_function(const qm_color_space *pcs, qm_function_t *pfn);
// The Function of a Separation space whose tint transform is one, or none.
qm_function_t *qm_cspace_get_sepr_function(const qm_color_space *pcs);

// ---- DeviceN ---------------------------------------------------------------------

// A DeviceN space of num_components colorants over the alternate; the names
// array is left for the caller to fill. rangecheck when the alternate is
// missing or may not serve as one, VMerror.
int qm_cspace_new_DeviceN(qm_color_space **ppcs, uint num_components, qm_color_space *palt_cspace,
                          qm_memory_t *pmem);
// As for Separation (a copy the space owns): as many inputs as the space has
// components, as many outputs as the alternate has.
int qm_cspace_set_devn_function(const qm_color_space *pcs, qm_function_t *pfn);
qm_function_t *qm_cspace_get_devn_function(const qm_color_space *pcs);
// Attaches the current colour space of pgs under the colorant name to the
// DeviceN space current in the saved graphics state. rangecheck when there
// is no saved state or its space is not DeviceN, VMerror.
int qm_attachattributecolorspace(std::uint32_t sep_name, qm_state *pgs);

// ---- Named colours -----------------------------------------------------------------

// Converts a colorant listed in the manager's named-colour text, blended with
// white by (1 - tint) in Lab, to the output profile's 16-bit values (the
// device's when none): 0, or -1 when it is not listed or cannot be converted.
int qmicc_transform_named_color(float tint_value, const byte *color_name, uint name_size,
                                std::uint16_t *device_values, const qm_imager_state *pis,
                                qx_device *dev, qmicc_profile *output_profile,
                                const qmicc_rendering_param *rendering_params);

// ---- Shared by the Separation and DeviceN families ---------------------------------

// The concrete space of an alternate: a PostScript CIE-based one's ICC
// equivalent (made when missing), or none when it cannot be made.
const qm_color_space *qx_alt_concrete_space(const qm_color_space *alt, const qm_imager_state *pis);
// Alternate-space values through the alternate's concretize (its ICC
// equivalent's for a PostScript CIE-based one); Lab values are normalised
// to 0..1 first.
int qx_concretize_alternate(const float *values, const qm_color_space *alt, frac *pconc,
                            const qm_imager_state *pis, qx_device *dev);
// The n space values through the map: its cache when it holds them, else
// the tint transform and the alternate's concretize.
int qx_concretize_by_map(const qm_device_n_map *map, const float *values, int n,
                         const qm_color_space *alt, frac *pconc, const qm_imager_state *pis,
                         qx_device *dev);
int qx_remap_concrete_alternate(const frac *pconc, const qm_color_space *alt, qx_device_color *pdc,
                                const qm_imager_state *pis, qx_device *dev, int select);
// The device component of a colorant of a space (-1 for one the device knows
// but does not image): 0, or negative when the device lacks it.
int qx_colorant_component(qm_cspace_colorname_proc get_name, std::uint32_t cname, qx_device *dev,
                          qm_memory_t *mem, int *pcomp);
// Makes a copy of the Function, owned by the map, its tint transform when it
// takes inputs values and gives as many as the alternate has components;
// rangecheck otherwise, VMerror.
int qx_map_set_function(qm_device_n_map *map, const qm_color_space *alt, qm_function_t *pfn,
                        int inputs);
// The map's Function, or none when its tint transform is not one.
qm_function_t *qx_map_function(const qm_device_n_map *map);
// The end of a Separation or DeviceN install: the alternate is installed
// when it is used, then the device records its spot colorants' equivalents.
int qx_finish_tint_install(qm_color_space *alt, bool install_alt, qm_state *pgs);
// Four bytes in native order.
int qx_write_u32(stream *s, std::uint32_t v);
