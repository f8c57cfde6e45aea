// The argument list of the command line: the process's argument vector,
// texts pushed by the program (QM_OPTIONS, an argument handed back by "-c")
// and argument files named by an argument that begins with "@". Texts and
// files are split into arguments: white space separates, double quotes
// group, a backslash before a line end continues the line, and a "#" at the
// start of a line begins a comment. Sources nest up to arg_max_depth.
#pragma once

#include <cstdio>

#include "base/memory.h"

// Opens an argument file by name; null when it cannot be found.
typedef FILE *(*arg_fopen_proc)(const char *fname, void *fopen_data);

inline constexpr int arg_max_depth = 10;
inline constexpr int arg_max_length = 2048;  // buffer size: 2047 bytes and the NUL

struct arg_source {
    bool is_file;
    union {
        FILE *file;   // an open argument file
        bool parsed;  // a text that is one argument as it stands
    } u;
    char *text;            // start of the text (texts only)
    qm_memory_t *memory;   // frees the text when used up; null: not freed
    const char *position;  // next unread byte of the text
};

struct arg_source_list {
    bool expand_ats;  // "@name" opens an argument file
    arg_fopen_proc arg_fopen;
    void *fopen_data;
    char **argp;                // next unread element of argv
    int argn;                   // elements of argv left
    int depth;                  // sources on the stack
    char cstr[arg_max_length];  // the current argument taken from a source
    arg_source sources[arg_max_depth];
};

// Starts at argv[1] with argc - 1 arguments left, expansion on, no sources.
// Returns argc - 1.
int arg_init(arg_source_list *pal, char **argv, int argc, arg_fopen_proc afopen, void *afopen_data);
// Pushes a text, read before anything already there; parsed: the text is one
// argument. At full depth prints "Too much nesting of @-files." and returns 1.
int arg_push_memory_string(arg_source_list *pal, char *str, bool parsed, qm_memory_t *mem);
// The next argument, or null when every source is used up (*code
// unchanged) or on an error (*code -100 after a message on the error
// output). The text is an argv element or the list's buffer, valid until
// the next call.
const char *arg_next(arg_source_list *pal, int *code);
// A heap copy of an argument; null (after "Out of memory!") on failure.
char *arg_copy(const char *str, qm_memory_t *mem);
// Closes every open argument file and frees the texts that have a memory.
void arg_finit(arg_source_list *pal);
