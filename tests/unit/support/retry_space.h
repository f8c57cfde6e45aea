// A colour space whose first remap asks for a procedure to be run (-103) and
// whose later remaps give the pure colour 0x42.
#pragma once

#include "color/color_space.h"
#include "device/dcolor.h"

namespace qmtest {

struct RetrySpace : qm_color_space {
    int calls = 0;
};

inline int retry_remap(const qm_client_color *, const qm_color_space *pcs, qx_device_color *pdc,
                       const qm_imager_state *, qx_device *, int)
{
    RetrySpace *rs = static_cast<RetrySpace *>(const_cast<qm_color_space *>(pcs));
    if (rs->calls++ == 0)
        return -103;
    set_nonclient_dev_color(pdc, 0x42);
    return 0;
}

inline const qm_color_space_type retry_type = [] {
    qm_color_space_type t = qm_color_space_type_DeviceGray;
    t.remap_color = retry_remap;
    t.set_overprint = [](const qm_color_space *, qm_state *) { return 0; };
    return t;
}();

}  // namespace qmtest
