// The build configuration as the interpreter reads it: the product's
// identification, the start-up file and search path defaults, the language
// names, the init files, the compositor types, the operator tables and the
// language operators other folders reach through it. The
// top configuration unit registers its tables at library initialisation;
// until then every string is empty and every list is empty.
#pragma once

#include "psi/iopdef.h"
#include "psi/ref.h"

struct qm_compositor_type;

// Language operators of the operator tables that the interpreter and the
// graphics operators name without reaching up to them: get and put, whose
// usual cases the interpreter loop runs inline when it meets them, and
// copy, save and restore, which the graphics operators' versions run for the
// cases they do not add.
struct qm_language_operators {
    op_proc_t get;
    op_proc_t put;
    op_proc_t copy;
    op_proc_t save;
    op_proc_t restore;
};

struct qm_build_config {
    const char *product;        // "Quillmarker"
    const char *productfamily;  // "Quillmarker"
    const char *copyright;      // the one-line notice entered as "copyright"
    long revision;              // 902, printed as 9.02
    long revisiondate;          // 20110330
    long serialnumber;
    const char *init_file;         // "qm_init.ps"
    const char *lib_default_path;  // directories separated by ':'
    const char *doc_directory;
    const char *dev_defaults;  // the first listed device is the default
    // Read-only foreign string refs, closed by an entry whose value pointer is
    // null: the language names ("EMULATORS") and the init files run by the
    // start-up file ("INITFILES").
    const ref *emulator_name_array;
    const ref *init_file_array;
    // The compositor types, closed by null.
    const qm_compositor_type *const *compositor_list;
    // The operator tables in index order (table t holds indexes 16 t to 16 t + 15).
    const op_def *const *op_defs_all;
    unsigned op_defs_all_count;
    const qm_language_operators *language_operators;
};

// Makes config the build configuration of the process (the same constant
// tables for every instance).
void qm_register_build_config(const qm_build_config *config);
// The registered configuration, or the empty one.
extern const qm_build_config *qm_registered_build_config;
extern const qm_build_config qm_empty_build_config;
inline const qm_build_config &qm_build_conf()
{
    return qm_registered_build_config ? *qm_registered_build_config : qm_empty_build_config;
}
// The compositor type of that id, or null.
const qm_compositor_type *qm_find_compositor(int comp_id);
