// The colour vocabulary of the device layer: colour indices and values,
// fractions, the colour-model maps a device reports, and the standard colour
// encoders, decoders and mapping procedures that the fill-in installs.
//
// The maps, conversions and encoders live here, below the colour folder,
// because the device fill-in installs them; the conversions read the imager
// state's black generation and undercolour removal.
#pragma once

#include <cstdint>

#include "base/memory.h"

struct qx_device;
struct qm_imager_state;

// A device colour index; all bits set means no colour (transparent).
typedef std::uint64_t qx_color_index;
inline constexpr qx_color_index qx_no_color_index = ~(qx_color_index)0;
inline constexpr int qx_color_index_bits = 64;

// A 16-bit colour component value (0 .. 65535).
typedef std::uint16_t qx_color_value;
inline constexpr qx_color_value qx_max_color_value = 0xffff;

// A colour fraction: 0 .. 32760 stands for 0 .. 1.
typedef std::int16_t frac;
inline constexpr frac frac_0 = 0;
inline constexpr frac frac_1 = 32760;
// frac <-> colour value, as the colour subsystem converts them.
inline constexpr qx_color_value frac2cv(frac f) {
    return (qx_color_value)(((unsigned)f << 1) + ((unsigned)f >> 11));
}
inline constexpr frac cv2frac(qx_color_value v) { return (frac)((v >> 1) - (v >> 13)); }

// At most this many colour components anywhere.
inline constexpr int QX_DEVICE_COLOR_MAX_COMPONENTS = 64;

// A device's colour-model map: spreads gray, RGB or CMYK fractions over the
// device's components (one frac per component into out).
struct qx_cm_map_procs {
    void (*map_gray)(qx_device *dev, frac gray, frac out[]);
    void (*map_rgb)(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b, frac out[]);
    void (*map_cmyk)(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);
};

// Process-colour conversions on fractions.
frac color_rgb_to_gray(frac r, frac g, frac b);
frac color_cmyk_to_gray(frac c, frac m, frac y, frac k);
// In the compatibility mode of mem's instance the CMYK-to-RGB product form.
void color_cmyk_to_rgb(frac c, frac m, frac y, frac k, const qm_imager_state *pis, frac rgb[3],
                       qm_memory_t *mem);
// With pis its black generation and undercolour removal decide the black.
void color_rgb_to_cmyk(frac r, frac g, frac b, const qm_imager_state *pis, frac cmyk[4],
                       qm_memory_t *mem);
// A frac through a 256-entry table, interpolated; 32760 gives the last entry.
frac qx_color_frac_map(frac v, const frac *values);

// The standard colour-model maps.
void gray_cs_to_gray_cm(qx_device *dev, frac gray, frac out[]);
void rgb_cs_to_gray_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b, frac out[]);
void cmyk_cs_to_gray_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);
void gray_cs_to_rgb_cm(qx_device *dev, frac gray, frac out[]);
void rgb_cs_to_rgb_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b, frac out[]);
void cmyk_cs_to_rgb_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);
void gray_cs_to_cmyk_cm(qx_device *dev, frac gray, frac out[]);
void rgb_cs_to_cmyk_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b, frac out[]);
void cmyk_cs_to_cmyk_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);

extern const qx_cm_map_procs DeviceGray_procs;
extern const qx_cm_map_procs DeviceRGB_procs;
extern const qx_cm_map_procs DeviceCMYK_procs;
extern const qx_cm_map_procs DeviceRGBK_procs;
void gray_cs_to_rgbk_cm(qx_device *dev, frac gray, frac out[]);
void rgb_cs_to_rgbk_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b, frac out[]);
void cmyk_cs_to_rgbk_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);

// get_color_mapping_procs defaults.
const qx_cm_map_procs *qx_default_DevGray_get_color_mapping_procs(const qx_device *dev);
const qx_cm_map_procs *qx_default_DevRGB_get_color_mapping_procs(const qx_device *dev);
const qx_cm_map_procs *qx_default_DevCMYK_get_color_mapping_procs(const qx_device *dev);
const qx_cm_map_procs *qx_default_DevRGBK_get_color_mapping_procs(const qx_device *dev);
// For devices that supply none: prints a message, then the map for the count.
const qx_cm_map_procs *qx_error_get_color_mapping_procs(const qx_device *dev);

// get_color_comp_index defaults: the component of a colorant name, or -1.
int qx_default_DevGray_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                            int component_type);
int qx_default_DevRGB_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                           int component_type);
int qx_default_DevCMYK_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                            int component_type);
int qx_default_DevRGBK_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                            int component_type);
int qx_error_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                  int component_type);

// Encoders and decoders.
qx_color_index qx_default_encode_color(qx_device *dev, const qx_color_value colors[]);
int qx_default_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[]);
qx_color_index qx_default_gray_fast_encode(qx_device *dev, const qx_color_value colors[]);
qx_color_index qx_default_gray_encode(qx_device *dev, const qx_color_value colors[]);
qx_color_index qx_backwards_compatible_gray_encode(qx_device *dev, const qx_color_value colors[]);
qx_color_index qx_error_encode_color(qx_device *dev, const qx_color_value colors[]);
int qx_error_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[]);

// The older single-purpose procedures.
qx_color_index qx_default_w_b_map_rgb_color(qx_device *dev, const qx_color_value cv[]);
int qx_default_w_b_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3]);
qx_color_index qx_default_rgb_map_rgb_color(qx_device *dev, const qx_color_value cv[]);
int qx_default_rgb_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3]);
qx_color_index qx_default_map_cmyk_color(qx_device *dev, const qx_color_value cv[]);
qx_color_index qx_default_map_rgb_alpha_color(qx_device *dev, qx_color_value r, qx_color_value g,
                                              qx_color_value b, qx_color_value alpha);
int qx_default_map_color_rgb_alpha(qx_device *dev, qx_color_index color, qx_color_value rgba[4]);
qx_color_index cmyk_1bit_map_cmyk_color(qx_device *dev, const qx_color_value cv[]);
int cmyk_1bit_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3]);
qx_color_index cmyk_8bit_map_cmyk_color(qx_device *dev, const qx_color_value cv[]);
int cmyk_8bit_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3]);
qx_color_index cmyk_16bit_map_cmyk_color(qx_device *dev, const qx_color_value cv[]);
int cmyk_1bit_map_color_cmyk(qx_device *dev, qx_color_index color, qx_color_value out[4]);
int cmyk_8bit_map_color_cmyk(qx_device *dev, qx_color_index color, qx_color_value out[4]);
int cmyk_16bit_map_color_cmyk(qx_device *dev, qx_color_index color, qx_color_value out[4]);
qx_color_index qx_default_b_w_map_rgb_color(qx_device *dev, const qx_color_value cv[]);
int qx_default_b_w_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3]);
qx_color_index qx_default_gray_map_rgb_color(qx_device *dev, const qx_color_value cv[]);
int qx_default_gray_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3]);
qx_color_index qx_default_8bit_map_gray_color(qx_device *dev, const qx_color_value cv[]);
int qx_default_8bit_map_color_gray(qx_device *dev, qx_color_index color, qx_color_value out[]);

// The device's black and white indices, computed on first use and cached.
qx_color_index qx_device_black(qx_device *dev);
qx_color_index qx_device_white(qx_device *dev);
// Forgets both cached indices.
void qx_device_decache_colors(qx_device *dev);
