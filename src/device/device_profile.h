// The head of an ICC profile record: what the device layer and the graphics
// state share and count. The colour folder's profile record (color/icc_profile.h)
// begins with it and holds the rest.
#pragma once

#include "base/refcount.h"

struct qmicc_profile_t {
    rc_header rc;
};
