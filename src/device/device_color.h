// The colour vocabulary of the device layer: colour indices and values,
// fractions, the colour-model maps a device reports and the cached black and
// white. The standard colour procedures that the fill-in installs are declared
// with the slot types, in device/device.h. They live below the colour folder
// because the fill-in installs them; the conversions read the imager state's
// black generation and undercolour removal.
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
inline constexpr qx_color_value frac2cv(frac f)
{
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
void rgb_cs_to_gray_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b,
                       frac out[]);
void cmyk_cs_to_gray_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);
void gray_cs_to_rgb_cm(qx_device *dev, frac gray, frac out[]);
void rgb_cs_to_rgb_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b,
                      frac out[]);
void cmyk_cs_to_rgb_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);
void gray_cs_to_cmyk_cm(qx_device *dev, frac gray, frac out[]);
void rgb_cs_to_cmyk_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b,
                       frac out[]);
void cmyk_cs_to_cmyk_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);

extern const qx_cm_map_procs DeviceGray_procs;
extern const qx_cm_map_procs DeviceRGB_procs;
extern const qx_cm_map_procs DeviceCMYK_procs;
extern const qx_cm_map_procs DeviceRGBK_procs;
void gray_cs_to_rgbk_cm(qx_device *dev, frac gray, frac out[]);
void rgb_cs_to_rgbk_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b,
                       frac out[]);
void cmyk_cs_to_rgbk_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);

// The device's black and white indices, computed on first use and cached.
qx_color_index qx_device_black(qx_device *dev);
qx_color_index qx_device_white(qx_device *dev);
// Forgets both cached indices.
void qx_device_decache_colors(qx_device *dev);
