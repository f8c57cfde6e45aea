// The OPVP library binding shared by the opvp and oprp devices: finding the
// library the Driver parameter names, binding its entry points, and opening
// the printer through one call that hides the interface version (a 0.2
// library is wrapped in a 1.0 table of small adapters).
#pragma once

#include <string>

#include "printers/opvp/opvp_api.h"

// Process-wide state of the binding (one OPVP device is open at a time).
struct opvp_binding {
    std::string driver;      // the Driver parameter
    void *handle = nullptr;  // the loaded library
    opvp_open_printer_t open_1_0 = nullptr;
    opvp_open_printer_0_2_t open_0_2 = nullptr;
    int *error_no = nullptr;  // the library's error number
    opvp_driver_table_0_2 *api_0_2 = nullptr;
    int api_0_2_count = 0;        // the slots the 0.2 library says it has
    opvp_driver_table t_entry{};  // the 1.0 table over a 0.2 one
    int (*get_last_error)() = nullptr;
    int color_space = OPVP_CSPACE_STANDARDRGB;  // the devices' current code
};
opvp_binding &opvp_bind();

// 0 when a library is loaded (1.0 or 0.2), else -1.
int opvp_load_vector_driver();
int opvp_unload_vector_driver();
// The printer context, or -1; *table is the library's table or the adapted one.
int opvp_open_printer(int fd, const char *model, const int version[2], opvp_driver_table **table);

// The 0.2 colour-space and error-number maps (for tests).
int opvp_cspace_0_2_to_1_0(int code);
int opvp_error_0_2(int error_no);
