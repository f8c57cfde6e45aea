// Error codes shared by every layer: 0 done, negative error, small positive status.
#pragma once

enum qm_error_code : int {
    qm_error_ok = 0,
    // The PostScript errors, in the order of qm_error_names.
    qm_error_unknownerror = -1,
    qm_error_dictfull = -2,
    qm_error_dictstackoverflow = -3,
    qm_error_dictstackunderflow = -4,
    qm_error_execstackoverflow = -5,
    qm_error_interrupt = -6,
    qm_error_invalidaccess = -7,
    qm_error_invalidexit = -8,
    qm_error_invalidfileaccess = -9,
    qm_error_invalidfont = -10,
    qm_error_invalidrestore = -11,
    qm_error_ioerror = -12,
    qm_error_limitcheck = -13,
    qm_error_nocurrentpoint = -14,
    qm_error_rangecheck = -15,
    qm_error_stackoverflow = -16,
    qm_error_stackunderflow = -17,
    qm_error_syntaxerror = -18,
    qm_error_timeout = -19,
    qm_error_typecheck = -20,
    qm_error_undefined = -21,
    qm_error_undefinedfilename = -22,
    qm_error_undefinedresult = -23,
    qm_error_unmatchedmark = -24,
    qm_error_VMerror = -25,
    qm_error_configurationerror = -26,
    qm_error_undefinedresource = -27,
    qm_error_unregistered = -28,
    qm_error_invalidcontext = -29,
    qm_error_invalidid = -30,
    // Codes without a PostScript name, passed between the interpreter's parts.
    qm_error_Fatal = -100,
    qm_error_Quit = -101,
    qm_error_InterpreterExit = -102,
    qm_error_RemapColor = -103,
    qm_error_ExecStackUnderflow = -104,
    qm_error_VMreclaim = -105,
    qm_error_NeedInput = -106,
    qm_error_Info = -110,
};

// Number of named PostScript errors (-1 .. -30).
inline constexpr int qm_error_name_count = 30;

// The PostScript names of codes -1 .. -30; element i names code -(i + 1).
extern const char *const qm_error_names[qm_error_name_count];

// The name of a named error code, or nullptr for any other code.
const char *qm_error_name(int code);

// Every code that starts a failure passes through here, so that a debugging
// build can report where it arose. Returns code.
int qx_note_error(int code, const char *file, int line);

#define qm_return_error(code) return qx_note_error((code), __FILE__, __LINE__)
#define qm_error_here(code) qx_note_error((code), __FILE__, __LINE__)
