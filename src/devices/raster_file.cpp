// Checked output and the PC palettes shared by the BMP, PCX and PNG devices.
#include "devices/raster_file.h"

#include <cmath>

#include "base/errors.h"

std::uint32_t qx_pixels_per_metre(float dpi, bool round)
{
    // 72 dpi gives 2834.6, so 2834 truncated and 2835 rounded.
    const double v = std::trunc(dpi * 39.37007874015748 + (round ? 0.5 : 0.0));
    // The range is tested before the cast because converting an out-of-range double to a 32-bit
    // integer is undefined.
    return v <= 0 ? 0 : v >= 4294967295.0 ? 0xffffffffu : (std::uint32_t)v;
}

qx_color_index pc_4bit_map_rgb_color(qx_device *, const qx_color_value cv[])
{
    qx_color_index c = (cv[0] >= 0x8000 ? 4 : 0) | (cv[1] >= 0x8000 ? 2 : 0) |
                       (cv[2] >= 0x8000 ? 1 : 0);
    return c != 0 ? c | 8 : 0;
}

int pc_4bit_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    // Bit 3 is ignored here, so 4 and 12 both decode to full red and 8 decodes to black.
    rgb[0] = (color & 4) ? qx_max_color_value : 0;
    rgb[1] = (color & 2) ? qx_max_color_value : 0;
    rgb[2] = (color & 1) ? qx_max_color_value : 0;
    return 0;
}

namespace {
constexpr qx_color_value ramp6[6] = {0, 13107, 26214, 39321, 52428, 65535};
}

qx_color_index pc_8bit_map_rgb_color(qx_device *, const qx_color_value cv[])
{
    // Dividing by 10923 puts 0 to 65535 into bands 0 to 5, so white gives 180 + 30 + 5 = 215, and
    // each ramp6 level maps back to its own band.
    return (qx_color_index)(cv[0] / 10923) * 36 + (cv[1] / 10923) * 6 + cv[2] / 10923;
}

int pc_8bit_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    if (color < 216) {
        rgb[0] = ramp6[color / 36];
        rgb[1] = ramp6[(color / 6) % 6];
        rgb[2] = ramp6[color % 6];
    } else {
        rgb[0] = rgb[1] = rgb[2] = 0;
    }
    return 0;
}

int pc_write_palette(qx_device *dev, unsigned count, FILE *file)
{
    for (unsigned i = 0; i < count; ++i) {
        qx_color_value rgb[3];
        dev->procs.map_color_rgb(dev, i, rgb);
        const byte entry[3] = {(byte)(rgb[0] >> 8), (byte)(rgb[1] >> 8), (byte)(rgb[2] >> 8)};
        // A failed write ends the loop; entries already written are not taken back.
        const int code = qx_file_write(file, entry, 3);
        if (code < 0)
            return code;
    }
    return 0;
}
