// STAND-IN: installing the overprint compositor of color/overprint.h in front
// of the state's device (qm_create_overprint, the device's create_compositor,
// qm_setdevice_no_init) replaces this once the drawn components that overprint
// mode 1 takes from the current device colour are right on every device.
// Until then every component is drawn, as with overprint off.
#include "color/color_space.h"

int qm_state_update_overprint(qm_state *, const qm_overprint_params_t *)
{
    return 0;
}
