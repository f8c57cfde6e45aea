// The fixed colour conversions of buffer_convert.h.
#include "transparency/buffer_convert.h"

#include <algorithm>
#include <cstring>

// Converts planar group buffers between gray, RGB and CMYK one pixel at a time. The buffer routine
// picks a single-pixel converter from the two channel counts, gathers each pixel's bytes from the
// planes, converts them and scatters the result. Where no converter applies it copies whole planes
// instead. No state is kept between calls.
void rgb_to_cmyk(const byte *src, byte *des)
{
    des[0] = (byte)(255 - src[0]);
    des[1] = (byte)(255 - src[1]);
    des[2] = (byte)(255 - src[2]);
    des[3] = (byte)(255 - std::max({src[0], src[1], src[2]}));
}

void rgb_to_gray(const byte *src, byte *des)
{
    float lum = (float)(0.3 * src[0] + 0.59 * src[1] + 0.11 * src[2]);
    lum = (float)(lum * 0.00392156862745098);
    des[0] = lum_to_byte(lum);
}

void cmyk_to_rgb(const byte *src, byte *des)
{
    for (int i = 0; i < 3; ++i) {
        // The int sum cannot wrap: ink 200 with black 100 gives 300, so light 0; 100 with 50 gives
        // 105.
        const int sum = src[i] + src[3];
        des[i] = (byte)(sum > 255 ? 0 : 255 - sum);
    }
}

void cmyk_to_gray(const byte *src, byte *des)
{
    float lum = (float)(((255 - src[0]) * 0.3 + (255 - src[1]) * 0.59 + (255 - src[2]) * 0.11) *
                        (255 - src[3]));
    // The factor is 1 / (255 * 255), as two byte-scaled terms were multiplied. Full cyan alone
    // gives 0.7, truncated to 178.
    lum = (float)(lum * 1.5378700499807768e-05);
    des[0] = lum_to_byte(lum);
}

void gray_to_cmyk(const byte *src, byte *des)
{
    des[0] = des[1] = des[2] = 0;
    des[3] = (byte)(255 - src[0]);
}

void gray_to_rgb(const byte *src, byte *des) { des[0] = des[1] = des[2] = src[0]; }

void qm_transform_color_buffer_generic(const byte *src, int rowstride, int planestride, int src_n,
                                       int x0, int y0, int x1, int y1, byte *des, int des_n,
                                       int num_extra)
{
    const int width = x1 - x0, height = y1 - y0;
    if (width <= 0 || height <= 0)
        return;
    void (*convert)(const byte *, byte *) = nullptr;
    if (des_n < 5) {
        if (src_n == 3)
            convert = des_n == 1 ? rgb_to_gray : rgb_to_cmyk;
        else if (src_n == 4)
            convert = des_n == 1 ? cmyk_to_gray : cmyk_to_rgb;
        else if (src_n == 1)
            convert = des_n == 3 ? gray_to_rgb : gray_to_cmyk;
    } else if (src_n == 1) {
        convert = gray_to_cmyk;
    } else if (src_n == 3) {
        convert = rgb_to_cmyk;
    }
    const size_t ps = (size_t)planestride;
    if (convert == nullptr) {
        // Copy the process planes whole, then the extra planes.
        const int copy_n = std::min({4, src_n, des_n});
        // Whole planes are copied, row padding included, without looking at alpha.
        std::memcpy(des, src, ps * (size_t)copy_n);
        std::memset(des + ps * (size_t)copy_n, 0, ps * (size_t)(des_n - copy_n));
        std::memcpy(des + ps * (size_t)des_n, src + ps * (size_t)src_n, ps * (size_t)num_extra);
        return;
    }
    const byte *src_alpha = src + ps * (size_t)src_n;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t o = (size_t)y * rowstride + x;
            // A converter is chosen only for 1, 3 or 4 source channels, so four bytes suffice;
            // zeroed out leaves spot planes 0.
            byte in[4] = {0, 0, 0, 0}, out[64] = {0};
            if (src_alpha[o] != 0) {
                for (int k = 0; k < src_n; ++k)
                    in[k] = src[o + ps * k];
                convert(in, out);
            }
            for (int k = 0; k < des_n; ++k)
                des[o + ps * k] = k < 64 ? out[k] : 0;
            // Extra planes move when des_n differs from src_n, so des must not overlap src.
            for (int k = 0; k < num_extra; ++k)
                des[o + ps * (des_n + k)] = src[o + ps * (src_n + k)];
        }
    }
}
