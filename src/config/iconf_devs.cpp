// The configured device list: the QM_DEVICE registrations of every folder's
// sources, collected by the build in name order.
#include "config/iconf.h"
#include "device/device.h"

#include "qm_device_lists.h"

#define QM_DEVICE_DECLARE(name) extern const qx_device_registration qx_device_registration_##name;
QM_DEVICE_LISTS(QM_DEVICE_DECLARE)
#undef QM_DEVICE_DECLARE

namespace {

#define QM_DEVICE_ENTRY(name) &qx_device_registration_##name,
constinit const qx_device_registration *const device_list[] = {QM_DEVICE_LISTS(QM_DEVICE_ENTRY)};
#undef QM_DEVICE_ENTRY

}  // namespace

void qm_config_register_devices()
{
    qm_register_device_list(device_list, int(sizeof device_list / sizeof device_list[0]));
}
