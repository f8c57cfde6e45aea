// The command line: "--help" and "--version", QM_OPTIONS, the switches and
// the files to run, and the "start" procedure after them.
#pragma once

#include "psi/imain.h"

struct arg_source_list;

// Options of the runs made for the command line.
inline constexpr int runInit = 1;   // raise the instance to level 2 first
inline constexpr int runFlush = 2;  // flush standard output and the page even after success
inline constexpr int runArgFile =
    4;  // the argument names a file to run: its first open is the command line's

// Start-up from an argument vector: 0 (go on and run "start"), -101
// (standard input was run as a job, or "--" ran its file), -110
// (information printed), or an error code.
int qm_main_init_with_args(qm_main_instance *minst, int argc, char *argv[]);
// Runs "systemdict /start get exec".
int qm_main_run_start(qm_main_instance *minst);

// One switch (an argument that starts with "-"): 0 handled, 1 unknown, or
// a code that ends the command line (-110, -101, -100, a run's error).
int swproc(qm_main_instance *minst, const char *arg, arg_source_list *pal);
// One file argument.
int argproc(qm_main_instance *minst, const char *arg);
// Runs prefix, the argument as a hexadecimal string, and suffix.
int runarg(qm_main_instance *minst, const char *pre, const char *arg, const char *post,
           int options);
// Runs a text through the string-run protocol with the instance's user-errors value.
int run_string(qm_main_instance *minst, const char *str, int options);
// 0 and quit as they are; fatal reported with the run's exit code; any
// other code with the stacks.
int run_finish(qm_main_instance *minst, int code, int exit_code, const ref *perror_object);

// Opens an argument file through the search path.
FILE *qm_main_arg_fopen(const char *fname, void *vminst);

void print_help(qm_main_instance *minst);
void print_revision(const qm_main_instance *minst);
// Sets the flag of each byte of the text in a 128-flag table, or clears the
// flags of the bytes after a leading "-".
void set_debug_flags(const char *arg, char *flags);
