// STAND-IN: the overprint compositor ("Spot colours, separation devices and
// overprint") replaces this: it builds a compositor from the parameters and
// installs it in front of the state's device. Until then every component is
// drawn, as with overprint off.
#include "color/color_space.h"

int qm_state_update_overprint(qm_state *, const qm_overprint_params_t *)
{
    return 0;
}
