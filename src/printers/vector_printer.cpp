// The colour-model switch and bitmap gathering of the vector page printers.
#include "printers/vector_printer.h"

#include "device/dcolor.h"
#include "device/device_color.h"

void qx_vector_printer_set_color_model(qx_device *dev, int bpp) {
    if (bpp == 8) {
        dev->color_info = qx_dci_values(1, 8, 1000, 1000, 5, 2, QX_CINFO_POLARITY_ADDITIVE, 0,
                                        "DeviceGray");
        dev->procs.map_rgb_color = qx_default_gray_map_rgb_color;
        dev->procs.map_color_rgb = qx_default_gray_map_color_rgb;
    } else {
        dev->color_info = qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                                        QX_CINFO_NO_GRAY_INDEX, "DeviceRGB");
        dev->procs.map_rgb_color = qx_default_rgb_map_rgb_color;
        dev->procs.map_color_rgb = qx_default_rgb_map_color_rgb;
    }
    // The colour procedures of the old model are chosen again for the new.
    dev->procs.encode_color = nullptr;
    dev->procs.decode_color = nullptr;
    dev->procs.get_color_mapping_procs = nullptr;
    dev->procs.get_color_comp_index = nullptr;
    qx_device_fill_in_procs(dev);
    qx_device_decache_colors(dev);
}

std::vector<byte> qx_vector_printer_gather_bits(const byte *data, int data_x, int raster, int w,
                                                int h, bool padded) {
    const int b = (w + 7) / 8;
    const int stride = padded ? (b + 3) / 4 * 4 : b;
    std::vector<byte> out((size_t)stride * h, 0);
    const int shift = data_x & 7;
    const int src_bytes = (data_x + w + 7) / 8 - data_x / 8;
    for (int i = 0; i < h; ++i) {
        const byte *row = data + (size_t)i * raster + data_x / 8;
        byte *dst = out.data() + (size_t)i * b;
        for (int k = 0; k < b; ++k) {
            byte v = row[k];
            if (shift != 0)
                v = (byte)((v << shift) | (k + 1 < src_bytes ? row[k + 1] >> (8 - shift) : 0));
            dst[k] = v;
        }
    }
    return out;
}
