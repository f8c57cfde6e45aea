// Converting a planar transparency buffer between gray, RGB and CMYK by
// fixed formulas, for groups whose colour spaces have no ICC profile. Gray
// and RGB bytes are light (255 white), CMYK bytes ink (255 full ink).
#pragma once

#include "base/memory.h"

// A luminosity in 0..1 to a byte, truncating.
inline byte lum_to_byte(float lum)
{
    if (lum <= 0)
        return 0;
    if (lum >= 1.0f)
        return 255;
    return (byte)(int)(lum * 255.0);
}

void rgb_to_cmyk(const byte *src, byte *des);
void rgb_to_gray(const byte *src, byte *des);
void cmyk_to_rgb(const byte *src, byte *des);
void cmyk_to_gray(const byte *src, byte *des);
void gray_to_cmyk(const byte *src, byte *des);
void gray_to_rgb(const byte *src, byte *des);

// Converts the whole (x1 - x0) x (y1 - y0) buffer at src (src_n colour
// planes, then num_extra planes: alpha first) into des, which has the same
// strides and des_n colour planes followed by the extra planes. A pixel
// with alpha 0 gets colour 0; colour planes a conversion does not produce
// are 0. Without a conversion (CMYK into CMYK and spots) the first four
// planes are copied.
void qm_transform_color_buffer_generic(const byte *src, int rowstride, int planestride, int src_n,
                                       int x0, int y0, int x1, int y1, byte *des, int des_n,
                                       int num_extra);
