// The instance's library search path.
#pragma once

#include "psi/ref.h"

// A container of path elements (read-only strings, each a directory or a
// device prefix followed by a directory) and the list in use, its first
// elements.
struct qm_file_path {
    ref container;           // array of all elements
    ref list;                // the path in use (read-only array)
    const char *env;         // the search-path environment variable, or null
    const char *final;       // the built-in default path, or null
    unsigned count;          // elements that came from "-I" switches
    bool search_here_first;  // try a name as it is before the path ("-P")
};
