/*
 * Maps the PostScript error codes to their names through one table, and gives failing code one
 * function that hands back the code it receives, printing it with its source position when
 * QM_TRACE_ERRORS is defined.
 */
#include "base/errors.h"

#include <cstdio>
#include <cstdlib>

const char *const qm_error_names[qm_error_name_count] = {
    "unknownerror",      "dictfull",           "dictstackoverflow", "dictstackunderflow",
    "execstackoverflow", "interrupt",          "invalidaccess",     "invalidexit",
    "invalidfileaccess", "invalidfont",        "invalidrestore",    "ioerror",
    "limitcheck",        "nocurrentpoint",     "rangecheck",        "stackoverflow",
    "stackunderflow",    "syntaxerror",        "timeout",           "typecheck",
    "undefined",         "undefinedfilename",  "undefinedresult",   "unmatchedmark",
    "VMerror",           "configurationerror", "undefinedresource", "unregistered",
    "invalidcontext",    "invalidid",
};

const char *qm_error_name(int code)
{
    // Code -30 reads element 29, the last; 0, positive statuses and internal codes such as -100
    // fall outside the table.
    if (code <= -1 && code >= -qm_error_name_count)
        return qm_error_names[-code - 1];
    return nullptr;
}

int qx_note_error(int code, const char *file, int line)
{
#ifdef QM_TRACE_ERRORS
    std::fprintf(stderr, "qm: error %d at %s:%d\n", code, file, line);
#else
    (void)file;
    (void)line;
#endif
    return code;
}
