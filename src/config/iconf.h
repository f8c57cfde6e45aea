// The build configuration: the product's identification, the start-up file
// and search path defaults, the language names, the init files, the
// compositor types, the operator tables, the device list and the library's
// initialisation table, fixed when the program is built. The layers below
// see them through what qx_init_table registers.
#pragma once

#include "base/lib_init.h"
#include "psi/build_config.h"
#include "psi/ref.h"

struct qm_compositor_type;

// Product identification.
extern const char qm_product[];        // "Quillmarker"
extern const char qm_productfamily[];  // "Quillmarker"
extern const char qm_copyright[];      // the one-line notice entered as "copyright"
extern const long qm_revision;         // 902, printed as 9.02
extern const long qm_revisiondate;     // 20110330
extern const long qm_serialnumber;     // 42

// Files and paths.
extern const char qm_init_file[];         // "qm_init.ps"
extern const char qm_lib_default_path[];  // ten directories separated by ':'
extern const char qm_doc_directory[];
extern const char qm_dev_defaults[];  // "x11 bbox": the first listed device is the default

// Static arrays of read-only foreign string refs, closed by an entry whose
// value pointer is null: the language names ("EMULATORS") and the init files
// run by the start-up file ("INITFILES").
extern const ref qm_emulator_name_array[];
extern const ref qm_init_file_array[];

// The compositor types, closed by null.
extern const qm_compositor_type *const qx_compositor_list[];

// The operator tables in index order (iconf_ops_list.h) and their number.
extern const op_def *const op_defs_all[];
extern const unsigned op_defs_all_count;

// All of the above as the interpreter reads it.
extern const qm_build_config qm_configured_build;

// The library's initialisation procedures, in the order they run, ended by
// null: each registers a folder's services for the folders below it in the
// instance's library context.
extern const qx_init_proc qx_init_table[];
// Registers the build configuration for the process, before any instance
// starts: the identification, the build tables, the device list and
// qx_init_table, which the interpreter runs when it starts (qm_main_init1).
void qm_config_register();
// The same, then runs the table on mem at once (qm_lib_init1): for a host of
// the library layers that starts no interpreter. 0 or the first error.
int qm_config_lib_init(qm_memory_t *mem);
// Registers the configured device list (iconf_devs.cpp).
void qm_config_register_devices();
