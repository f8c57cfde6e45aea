// The build configuration: the product's identification, the start-up file
// and search path defaults, the language names, the init files, the
// compositor types and the operator tables, fixed when the program is built.
#pragma once

#include "psi/ref.h"

struct qm_compositor_type;

// Product identification.
extern const char qm_product[];          // "Quillmarker"
extern const char qm_productfamily[];    // "Quillmarker"
extern const char qm_copyright[];        // the one-line notice entered as "copyright"
extern const long qm_revision;           // 902, printed as 9.02
extern const long qm_revisiondate;       // 20110330
extern const long qm_serialnumber;       // 42

// Files and paths.
extern const char qm_init_file[];            // "qm_init.ps"
extern const char qm_lib_default_path[];     // ten directories separated by ':'
extern const char qm_doc_directory[];
extern const char qm_dev_defaults[];         // "x11 bbox": the first listed device is the default

// Static arrays of read-only foreign string refs, closed by an entry whose
// value pointer is null: the language names ("EMULATORS") and the init files
// run by the start-up file ("INITFILES").
extern const ref qm_emulator_name_array[];
extern const ref qm_init_file_array[];

// The compositor types, closed by null.
extern const qm_compositor_type *const qx_compositor_list[];
// The compositor type of that id, or null.
const qm_compositor_type *qm_find_compositor(int comp_id);
