// STAND-IN: the configured device table of the build replaces this list,
// which holds the devices built so far.
#include "device/device.h"
#include "device/bbox_device.h"
#include "device/device_forward.h"
#include "device/prn_device.h"

// The raster image-file devices (src/devices), declared here by their list
// so that this floor includes nothing from above.
extern const qx_device *const qdev_pnm_list[16];
extern const qm_memory_struct_type_t st_device_pnm;
extern const qx_device *const qdev_raster_file_list[28];
extern const qm_memory_struct_type_t st_device_bit, st_device_pngalpha;

int qm_lib_device_list(const qx_device *const **plist, const qm_memory_struct_type_t *const **pst) {
    constexpr int fixed = 3, count = fixed + 16 + 28;
    struct tables {
        const qx_device *devices[count];
        const qm_memory_struct_type_t *types[count];
    };
    static const tables t = [] {
        tables x{{&qdev_null_device, &qdev_nullpage_device, &qm_bbox_device},
                 {&st_device_null, &st_device_null, &st_device_bbox}};
        for (int i = 0; i < 16; ++i) {
            x.devices[fixed + i] = qdev_pnm_list[i];
            x.types[fixed + i] = &st_device_pnm;
        }
        // The plain printers, then the four raw bit devices and pngalpha.
        for (int i = 0; i < 28; ++i) {
            x.devices[fixed + 16 + i] = qdev_raster_file_list[i];
            x.types[fixed + 16 + i] = i < 23   ? &st_device_printer
                                      : i < 27 ? &st_device_bit
                                               : &st_device_pngalpha;
        }
        return x;
    }();
    if (plist)
        *plist = t.devices;
    if (pst)
        *pst = t.types;
    return count;
}
