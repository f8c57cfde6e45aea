// The per-instance library context and the diagnostics writers.
//
// Every allocator's header points to the instance's qm_lib_ctx: it holds what
// would otherwise be process globals (standard files, their redirection, the
// client's callbacks, the id counter, the object tag). All diagnostic output
// goes through the writers below, which route it to the client's callbacks when
// set and to the stdio files otherwise, cutting every formatted message at
// 1023 characters.
#pragma once

#include "base/memory.h"

#include <cstdio>

// Client callbacks: (handle, buffer, length) -> bytes read or taken.
typedef int (*qm_std_read_fn)(void *caller_handle, char *buf, int len);
typedef int (*qm_std_write_fn)(void *caller_handle, const char *str, int len);
typedef int (*qm_poll_fn)(void *caller_handle);

// Procedure records that higher folders register at library initialisation.
struct qx_gstate_color_procs;
struct qx_gstate_halftone_procs;
struct qx_band_storage_procs;
struct qx_iodev_file_layer_procs;
struct qx_device_text_procs;
struct qx_dc_type_table;
struct qx_device_gfx_procs;
struct qx_dc_halftone_procs;
struct qx_pdf14_devn_procs;
struct clist_io_procs;
struct qx_shading_dc_procs;
struct qm_compositor_type;
struct qx_pattern_trans_procs;

struct qm_lib_ctx_s {
    qm_memory_t *memory;  // the allocator the context was made for
    FILE *fstdin;
    FILE *fstdout;
    FILE *fstderr;
    FILE *fstdout2;  // where standard output goes when redirected
    bool stdout_is_redirected;
    bool stdout_to_stderr;  // with stdout_is_redirected: to the error output
    bool stdin_is_interactive;
    void *caller_handle;  // passed to every client callback
    qm_std_read_fn std_read_fn;
    qm_std_write_fn std_write_fn;
    qm_std_write_fn std_err_fn;
    qm_poll_fn poll_fn;
    unsigned long qm_next_id;  // next unique object id, 5 at start
    void *top_of_system;       // the interpreter instance
    void *qm_name_table;       // the name table
    // Per-instance state of other layers.
    void **io_device_table;  // the I/O devices of this instance
    int io_device_table_count;
    int io_device_table_size;
    void *font_dir;                        // the font directory
    void *ifont;                           // the interpreter's record of its fonts
    bool dict_auto_expand;                 // dictionaries grow when full (language level 2 and up)
    int object_tag;                        // the current object tag; 0: tagging is off
    long real_time_0[2];                   // real time at creation: seconds, nanoseconds
    void *icc_manager;                     // the colour-management state (the lcms2 context)
    void (*icc_release)(qm_lib_ctx *ctx);  // frees it; run when the context goes
    // Refuses a profile file name (0 permits); the interpreter sets it.
    int (*icc_file_check)(const qm_memory_t *mem, const char *fname, unsigned int len);
    // Whether the interpreter's restricted mode is locked: while it is, no
    // job may change a device parameter that names a file, pipe, directory,
    // library or window. The interpreter sets it; null: never locked.
    bool (*safety_locked)(const qm_memory_t *mem);
    // Start-up has ended: the command line's definitions are made and the
    // first file or string of the job may run. Device parameters that only
    // the command line may give (a driver library) are fixed from then on.
    bool startup_ended;
    // Refuses writing a file name (0 permits): the interpreter's
    // PermitFileWriting check, set by the interpreter.
    int (*write_file_check)(const qm_memory_t *mem, const char *fname, unsigned int len);
    // Element i of the interpreter's library search path: 1 with its bytes
    // (not terminated) in *pdir and *plen, *plen 0 for an element that is not
    // a string; 0 past the end. The interpreter sets it; null: no path.
    int (*lib_path_dir)(const qm_memory_t *mem, unsigned i, const char **pdir, unsigned *plen);
    void *profiledir;  // the ICC profile directory
    bool cpsi_mode;    // compatibility with the conformance suite's reference interpreter
    // The halftone screen settings AccurateScreens, UseWTS and MinScreenLevels,
    // set at start-up by the halftone folder's initialisation.
    bool screen_accurate_screens;
    bool screen_use_wts;
    unsigned int screen_min_screen_levels;
    // Services of higher folders, registered at library initialisation (null until then).
    const qx_gstate_color_procs *gstate_color;        // colour parts of the graphics state
    const qx_gstate_halftone_procs *gstate_halftone;  // halftone parts of the graphics state
    const qx_band_storage_procs *band_storage;        // the printer base's command list
    const qx_iodev_file_layer_procs
        *iodev_file_layer;                    // %stdin%, %null%, ... of the file operators
    const qx_device_text_procs *device_text;  // the devices' default text_begin
    const qx_dc_type_table *dc_types;         // the device-colour types by serial number
    const qx_device_gfx_procs *device_gfx;    // the filler, stroker and path geometry
    const qx_dc_halftone_procs *dc_halftone;  // reducing halftoned device colours
    const qx_pdf14_devn_procs *pdf14_devn;    // the compositor's DeviceN parameters
    const clist_io_procs *clist_io_file;      // band files on disk
    const clist_io_procs *clist_io_memory;    // band files in memory
    const qx_shading_dc_procs *shading_dc;    // shading-pattern device colours
    const qm_compositor_type *transparency_compositor;  // compositor 3, for the band reader
    const qx_pattern_trans_procs *pattern_trans;        // the compositor around transparent tiles
    void *memfile_registry;  // the in-memory band files by name, while any exists
};

// Creates mem's context (zero-filled, then as at start) unless it has one; also
// makes mem the error-print memory. 0, or -1 for a NULL memory or when the
// record cannot be allocated.
int qm_lib_ctx_init(qm_memory_t *mem);
// mem's context is about to be freed: the writers without a memory argument
// stop using mem when it is the error-print memory, and the colour-management
// state of a context made for mem is released.
void qm_lib_ctx_release(qm_memory_t *mem);
// The context of mem's header, or NULL for a NULL memory.
qm_lib_ctx *qm_lib_ctx_get_interp_instance(const qm_memory_t *mem);
// The CPSI compatibility flag of mem's context (false without one).
inline bool qm_currentcpsimode(const qm_memory_t *mem)
{
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    return ctx != nullptr && ctx->cpsi_mode;
}
inline void qm_setcpsimode(qm_memory_t *mem, bool mode)
{
    if (qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem))
        ctx->cpsi_mode = mode;
}
// Whether the restricted mode of mem's interpreter is locked (false without
// an interpreter).
inline bool qm_safety_locked(const qm_memory_t *mem)
{
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    return ctx != nullptr && ctx->safety_locked != nullptr && ctx->safety_locked(mem);
}
// The non-GC memory of the error-print memory, or NULL when none is registered.
qm_memory_t *qm_lib_ctx_get_non_gc_memory_t();
// Returns the context's next id and advances it by count.
unsigned long qm_next_ids(const qm_memory_t *mem, unsigned count);
// Turns object tagging on (tag 1, untouched) when it is off.
void qm_enable_object_tagging(qm_memory_t *mem);
// The context's current object tag.
int qm_current_object_tag(qm_memory_t *mem);

// The program name ("Quillmarker") and revision (902) of the identification,
// registered by the build configuration at library initialisation (null and
// 0 until then).
const char *qm_program_name();
long qm_revision_number();
void qm_register_program_ident(const char *program_name, long revision_number);

// ---- Debug flags -------------------------------------------------------------

// 128 one-byte flags indexed by character, set by the debugging switch.
extern char qm_debug[128];
// Tests one flag; for a lower-case letter the upper-case letter's flag counts too.
bool qm_debug_c(int c);

// ---- Raw writers (bytes taken; a length of 0 writes nothing) ------------------

int errwrite(const qm_memory_t *mem, const char *str, int len);
int outwrite(const qm_memory_t *mem, const char *str, int len);
int errwrite_nomem(const char *str, int len);
void outflush(const qm_memory_t *mem);
void errflush(const qm_memory_t *mem);
void errflush_nomem();
void dflush();

// ---- Formatted writers (return the length the formatting produced) ------------

int outprintf(const qm_memory_t *mem, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int errprintf(const qm_memory_t *mem, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int errprintf_nomem(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The cut of formatted messages and the line that follows a cut one.
inline constexpr int qm_printf_max_chars = 1023;
inline constexpr const char *qm_printf_truncation_msg = "\n*** Previous line has been truncated.\n";

// ---- Program identification, source positions, traces --------------------------

// "name revision" on standard output ("%s " / "%s", then "%d.%02d").
void printf_program_ident(const qm_memory_t *mem, const char *program_name, long revision_number);
// The same on the error output followed by ": "; nothing for a NULL name.
void eprintf_program_ident(const char *program_name, long revision_number);
void emprintf_program_ident(const qm_memory_t *mem, const char *program_name, long revision_number);
// "file(line): " on the error output, only with debug flag '/': a user's
// messages carry no source position.
void lprintf_file_and_line(const char *file, int line);
void emlprintf_file_and_line(const qm_memory_t *mem, const char *file, int line);
// An object's address for an internal message: " 0x..." with debug flag '/',
// else empty, so that no message shows an address unless asked to. The text
// lives as long as the returned value (use it within one statement).
struct qm_msg_address {
    char text[24];
};
qm_msg_address qm_debug_address(const void *p);
// With debug flag '/': the base name of file and the line as "%10s(%4d): ".
void dprintf_file_and_line(const char *file, int line);
// With debug flag '#': "file(line): Returning error code.\n". Returns code.
int qm_log_error(int code, const char *file, int line);
// Trace line of kind 0 raised, 1 passed on, 2 handled, 3 warning: "+ func(): text",
// with the source position after the kind mark under debug flag '/'. Returns code.
int qm_throw_imp(const char *func, const char *file, int line, int op, int code, const char *fmt,
                 ...) __attribute__((format(printf, 6, 7)));
int qm_return_check_interrupt(const qm_memory_t *mem, int code);
// A short name of an error code ("rangecheck"), "unknownerror" for others.
const char *qm_errstr(int code);

// An internal error message on mem's error output: the program identification,
// the source position (debug flag '/' only), then the formatted text.
#define qm_lprintf(mem, ...)                                                                       \
    do {                                                                                           \
        emprintf_program_ident((mem), qm_program_name(), qm_revision_number());                    \
        emlprintf_file_and_line((mem), __FILE__, __LINE__);                                        \
        errprintf((mem), __VA_ARGS__);                                                             \
    } while (0)

// ---- Debugging dumps (to the error output) ------------------------------------

void debug_dump_bytes(const byte *from, const byte *to, const char *msg);
void debug_dump_bitmap(const byte *bits, uint raster, uint height, const char *msg);
void debug_print_string(const byte *chrs, uint len);
void debug_print_string_hex(const byte *chrs, uint len);
