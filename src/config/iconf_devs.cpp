// The configured device list: every folder's list (FOLDER/device_list.h),
// collected by the build in floor order.
#include "config/iconf.h"

#include "qm_device_lists.h"

namespace {

#define QM_DEVICE_PROTOTYPE(proto, st) &proto,
#define QM_DEVICE_DESCRIPTOR(proto, st) &st,
const qx_device *const device_list[] = {QM_DEVICE_LISTS(QM_DEVICE_PROTOTYPE)};
const qm_memory_struct_type_t *const device_types[] = {QM_DEVICE_LISTS(QM_DEVICE_DESCRIPTOR)};
#undef QM_DEVICE_PROTOTYPE
#undef QM_DEVICE_DESCRIPTOR
static_assert(sizeof device_list / sizeof device_list[0] == sizeof device_types / sizeof device_types[0]);

}  // namespace

void qm_config_register_devices()
{
    qm_register_device_list(device_list, device_types, int(sizeof device_list / sizeof device_list[0]));
}
