// The interpreter instance: the settings of one interpreter, how far its
// start-up has gone, its library search path and its current context; the
// start-up levels; and what a host does with a whole instance (run files
// and strings, push and pop plain values, end it).
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/memory.h"
#include "psi/ifile_path.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;
struct qm_dual_memory_s;
typedef struct qm_dual_memory_s qm_dual_memory_t;
struct qmapi_display_callback_s;

struct qm_main_instance {
    qm_memory_t *heap;           // the heap allocator the instance lives in
    uint32_t memory_chunk_size;  // VM chunk size ("-M")
    uint32_t name_table_size;    // 0: the name table's own default ("-N")
    uint32_t run_buffer_size;    // 0: files run by .runfile ("-B")
    int32_t init_done;           // highest start-up level completed, -1 none
    int32_t user_errors;         // what command-line runs pass to the loop
    int32_t search_here_first;   // "-P"
    int32_t run_start;           // run "start" after the command line
    qm_file_path lib_path;
    long base_time[2];  // real time when level 0 ran
    void *readline_data;
    ref error_object;  // the error object of client-API runs
    qmapi_display_callback_s *display;
    i_ctx_t *i_ctx_p;      // the current interpreter context
    void *tempfiles;       // the job's temporary files (psi/itempfile.h)
    bool string_run_open;  // the string-run protocol waits for text (.needinput allowed)
};

extern const qm_main_instance qm_main_instance_init_values;

// Maximum number of search-path elements.
inline constexpr unsigned qm_lib_path_max = 25;

// Allocates and fills an instance in mem and records it in mem's library
// context; null without a memory or when the allocation fails.
qm_main_instance *qm_main_alloc_instance(qm_memory_t *mem);
// The instance recorded in the library context of any memory manager.
qm_main_instance *get_minst_from_memory(const qm_memory_t *mem);

// ---- Start-up levels ----------------------------------------------------------

// Level 0: platform, debug flags, base time, the search-path container.
int qm_main_init0(qm_main_instance *minst, FILE *in, FILE *out, FILE *err, int max_lib_paths);
// Level 1: VM, save and restore, names, systemdict and the initial
// dictionaries, plug-ins, I/O devices. Nothing when done already.
int qm_main_init1(qm_main_instance *minst);
// Level 2: every operator, INITFILES, EMULATORS, LIBPATH, the start-up file.
int qm_main_init2(qm_main_instance *minst);

// ---- The search path ---------------------------------------------------------

// Rebuilds the path: 0, or limitcheck when the container is full.
int qm_main_set_lib_paths(qm_main_instance *minst);
// Registers the lookup of the path's elements in mem's library context (an
// initialisation procedure): 0, or VMerror when mem has no context.
int qm_main_lib_path_init(qm_memory_t *mem);
// Appends the ':'-separated directories after the existing "-I" ones.
int qm_main_add_lib_path(qm_main_instance *minst, const char *lpath);
// Appends the ':'-separated elements of the text to the list; limitcheck
// (the list keeps its old size) when an element does not fit.
int file_path_add(qm_file_path *pfp, const char *dirs);
// Opens a file for reading through the search path in the instance's VM:
// 0 with a read file in *pfile, or undefinedfilename.
int qm_main_lib_open(qm_main_instance *minst, const char *fname, ref *pfile);
// The same for a stdio file (argument files); null when not found.
FILE *qm_main_lib_fopen(qm_main_instance *minst, const char *fname);

// ---- Running -------------------------------------------------------------------

// Runs an object through the interpreter loop with the instance's search
// path in the context: 0, an error code, or -106 (need input).
int qm_main_interpret(qm_main_instance *minst, const ref *pref, int user_errors, int *pexit_code,
                      ref *perror_object);
// Opens a file through the search path; "Can't find initialization file"
// and -100 when it is not there.
int qm_main_run_file_open(qm_main_instance *minst, const char *file_name, ref *pfref);
int qm_main_run_file(qm_main_instance *minst, const char *file_name, int user_errors,
                     int *pexit_code, ref *perror_object);

// The string-run protocol: begin makes ".runstringbegin" wait for input;
// continue hands it text (-106 while the text so far is incomplete); end
// tells it the input has ended.
int qm_main_run_string_begin(qm_main_instance *minst, int user_errors, int *pexit_code,
                             ref *perror_object);
int qm_main_run_string_continue(qm_main_instance *minst, const char *str, unsigned length,
                                int user_errors, int *pexit_code, ref *perror_object);
int qm_main_run_string_end(qm_main_instance *minst, int user_errors, int *pexit_code,
                           ref *perror_object);
int qm_main_run_string_with_length(qm_main_instance *minst, const char *str, unsigned length,
                                   int user_errors, int *pexit_code, ref *perror_object);
int qm_main_run_string(qm_main_instance *minst, const char *str, int user_errors, int *pexit_code,
                       ref *perror_object);

// ---- The operand stack, for a host ----------------------------------------------

int qm_push_boolean(qm_main_instance *minst, bool value);
int qm_push_integer(qm_main_instance *minst, int32_t value);
int qm_push_real(qm_main_instance *minst, float value);
// A foreign string over the caller's bytes: read-only, or with all access.
int qm_push_string(qm_main_instance *minst, const uint8_t *chars, unsigned length, bool read_only);
// Pops a value of the type: stackunderflow on an empty stack, typecheck
// (the value stays) for another type.
int qm_pop_boolean(qm_main_instance *minst, bool *result);
int qm_pop_integer(qm_main_instance *minst, int32_t *result);
// An integer is converted.
int qm_pop_real(qm_main_instance *minst, float *result);
// A string or a name's text; 1 when the bytes are read-only, else 0.
int qm_pop_string(qm_main_instance *minst, const uint8_t **chars, unsigned *length);

// ---- The end of an instance -------------------------------------------------------

// Ends the instance: temporary files, device, standard files, final
// restore, plug-ins, the redirected output. Returns exit_status.
int qm_main_finit(qm_main_instance *minst, int exit_status, int code);
int qm_to_exit_with_code(const qm_memory_t *mem, int exit_status, int code);
int qm_to_exit(const qm_memory_t *mem, int exit_status);
[[noreturn]] void qm_abort(const qm_memory_t *mem);

// Flushes PostScript's %stdout and the library context's standard output.
void qm_main_flush_stdout(qm_main_instance *minst);
// Prints "Unexpected interpreter error", the error object and the stacks.
void qm_main_dump_stack(qm_main_instance *minst, int code, const ref *perror_object);
// "%% label time = ..., memory allocated = ..., used = ..." on the error output.
void print_resource_usage(const qm_main_instance *minst, qm_dual_memory_t *dmem, const char *msg);

// The exit status of a final code: 0 for success, information and quit, 1
// for fatal, 255 for any other error.
int qm_main_exit_status(int code);
