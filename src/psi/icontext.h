// The interpreter context every operator receives: the three stacks, the
// graphics state, the VM, the user parameters and the standard files.
#pragma once

#include "psi/idstack.h"
#include "psi/iopdef.h"
#include "psi/istack.h"
#include "psi/ivm.h"
#include "psi/ref.h"

struct qm_state;
struct stream;

// The file-permission lists (PermitFileReading, PermitFileWriting,
// PermitFileControl) as the permission check reads them. They live outside
// VM: no PostScript store, save or restore reaches them, only
// set_user_params (psi/iuserparam.h), which honours LockFilePermissions.
enum { permit_file_reading, permit_file_writing, permit_file_control, permit_file_lists };
struct file_permit_list {
    bool present;    // set at least once; an absent list permits everything
    unsigned count;  // strings before the list's first non-string element
    unsigned size;   // bytes of text
    byte *text;      // each string as a 4-byte length and its bytes; non-GC memory, not traced
};

struct op_stack_t {
    ref_stack_t stack;
};

struct exec_stack_t {
    ref_stack_t stack;
    ref *current_file;  // execution-stack entry of the file being read, or null when unknown
};

struct qm_context_state_t {
    qm_state *pgs;
    qm_dual_memory_t memory;
    int language_level;
    ref array_packing;         // boolean
    ref binary_object_format;  // integer
    int32_t rand_state;
    int32_t usertime_total;
    bool keep_usertime;
    int in_superexec;
    ref error_object;  // type 0 when there is none
    ref userparams;    // this context's user-parameter dictionary
    int scanner_options;
    bool LockFilePermissions;
    file_permit_list permit[permit_file_lists];
    bool reloading_user_params;  // context_state_load re-applies userparams: the file lock holds
                                 // quietly
    bool SAFER;                  // restricted file access; on unless the command line turns it off
    int32_t default_job_password;  // the system parameter DefaultJobPassword
    bool starting_arg_file;
    bool arg_file_opened;  // the command-line file that starts is open: names tried as is are
                           // checked
    bool RenderTTNotdef;
    void *lib_path;               // the instance's search-path record; not traced
    ref stdio[3];                 // %stdin, %stdout, %stderr
    stream *invalid_file_stream;  // the placeholder the standard files start on; not traced
    op_array_table op_array_table_global;
    op_array_table op_array_table_local;
    int (*time_slice_proc)(qm_context_state_t **);
    int time_slice_ticks;
    int (*reschedule_proc)(qm_context_state_t **);
    dict_stack_t dict_stack;
    exec_stack_t exec_stack;
    op_stack_t op_stack;
    void *plugin_list;  // the plug-in instances; not traced
};

extern const qm_memory_struct_type_t st_context_state;

// Sizes of the three stacks' first blocks.
inline constexpr unsigned qm_ostack_guard_under = 10, qm_ostack_guard_over = 10,
                          qm_max_ostack = 800;
inline constexpr unsigned qm_estack_guard_under = 1, qm_estack_guard_over = 10,
                          qm_max_estack = 5000;
inline constexpr unsigned qm_dstack_guard_under = 0, qm_dstack_guard_over = 0, qm_max_dstack = 20;
inline constexpr unsigned qm_stacks_refs =
    (2 + qm_ostack_guard_under + qm_max_ostack + qm_ostack_guard_over) +
    (2 + qm_estack_guard_under + qm_max_estack + qm_estack_guard_over) +
    (2 + qm_dstack_guard_under + qm_max_dstack + qm_dstack_guard_over);
static_assert(qm_stacks_refs == 5857);

// Makes the first context and loads it; the context pointer is stored in
// every case. On failure prints "Fatal error %d in qm_interp_init!".
int qm_interp_init(qm_context_state_t **pi_ctx_p, const ref *psystem_dict, qm_dual_memory_t *dmem);
// Makes a context (the record too when *pcst is null); 0 or VMerror with
// everything made undone.
int context_state_alloc(qm_context_state_t **pcst, const ref *psystem_dict,
                        const qm_dual_memory_t *dmem);
// Makes the context current: its per-context dictionaries and user
// parameters go into systemdict. 0 or the error of storing them.
int context_state_load(qm_context_state_t *i_ctx_p);
// Prepares the context for a switch or a collection; Fatal when systemdict
// has no /userparams.
int context_state_store(qm_context_state_t *i_ctx_p);
// 0 when the context's structures were freed; a bit mask (bit i for VM
// space i) when it was the last user of a space, and then nothing is freed.
int context_state_free(qm_context_state_t *i_ctx_p);

int qm_interp_alloc_stacks(qm_ref_memory *mem, qm_context_state_t *i_ctx_p);
void qm_interp_free_stacks(qm_memory_t *mem, qm_context_state_t *i_ctx_p);
// Empty operand stack, an execution stack holding only the interp_exit
// entry, the dictionary stack down to its permanent entries.
void qm_interp_reset(qm_context_state_t *i_ctx_p);
int estack_underflow(qm_context_state_t *i_ctx_p);
int interp_exit(qm_context_state_t *i_ctx_p);
