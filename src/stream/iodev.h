// I/O devices: named objects with a fixed vector of 13 procedures through
// which every file name is opened, deleted, renamed, examined and enumerated.
// A name "%dev%rest" selects device "%dev%"; a name without a leading '%'
// goes to "%os%", the host file system. Each instance works on its own copies
// of the configuration's device records, kept in its library context.
#pragma once

#include <cstdio>
#include <sys/stat.h>

#include "base/memory.h"

struct stream;
struct qm_param_list;

struct qx_io_device_s;
typedef struct qx_io_device_s qx_io_device;

// Result of enumerate_next when there are no more names.
inline constexpr uint qx_enum_end = ~0u;

struct qx_io_device_procs {
    // Called once when the instance's table is built.
    int (*init)(qx_io_device *iodev, qm_memory_t *mem);
    // Opens the device itself (a name that is the device alone).
    int (*open_device)(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
    // Opens a file of the device (name not NUL-terminated); NULL selects the
    // generic opener: a stdio file stream through this device's fopen.
    int (*open_file)(qx_io_device *iodev, const char *fname, uint namelen, const char *access,
                     stream **ps, qm_memory_t *mem);
    // Opens a stdio file; rfname (when not NULL) receives the name opened.
    int (*fopen)(qx_io_device *iodev, const char *fname, const char *access, FILE **pfile,
                 char *rfname, uint rnamelen);
    int (*fclose)(qx_io_device *iodev, FILE *file);
    int (*delete_file)(qx_io_device *iodev, const char *fname);
    int (*rename_file)(qx_io_device *iodev, const char *from, const char *to);
    // 0, or undefinedfilename when there is no such file.
    int (*file_status)(qx_io_device *iodev, const char *fname, struct stat *pstat);
    // An enumeration handle for the pattern (not NUL-terminated), or NULL.
    void *(*enumerate_files)(qx_io_device *iodev, const char *pat, uint patlen, qm_memory_t *mem);
    // Length of the next matching name (copied only when it fits, see the
    // device), or qx_enum_end, after which the handle is already freed.
    uint (*enumerate_next)(void *pfen, char *ptr, uint maxlen);
    void (*enumerate_close)(void *pfen);
    int (*get_params)(qx_io_device *iodev, qm_param_list *plist);
    int (*put_params)(qx_io_device *iodev, qm_param_list *plist);
};

struct qx_io_device_s {
    const char *dname;  // with both percent signs: "%os%"
    const char *dtype;  // "FileSystem" or "Special"
    qx_io_device_procs procs;
    void *state;  // device-private data allocated by init, or NULL
};

extern const qm_memory_struct_type_t st_io_device;
extern const char iodev_dtype_stdio[];  // "Special"

// The configuration's NULL-terminated list of device records.
inline constexpr int qx_io_device_table_count = 10;
extern const qx_io_device *const qx_io_device_table[qx_io_device_table_count + 1];

// ---- The instance's device table ------------------------------------------------

// Builds the instance's copies of the device records and runs their init
// procedures; on failure nothing is left behind. 0 or a negative error.
int qm_iodev_init(qm_memory_t *mem);
// The instance's device at index 0..9, or NULL.
qx_io_device *qm_getiodevice(const qm_memory_t *mem, int index);
// The device named "%name%" or "%name" (case-sensitive), or NULL.
qx_io_device *qm_findiodevice(const qm_memory_t *mem, const byte *str, uint len);

// Writes "Type" and then the device's own parameters.
int qm_getdevparams(qx_io_device *iodev, qm_param_list *plist);
int qm_putdevparams(qx_io_device *iodev, qm_param_list *plist);

// Maps a host error number to an error code.
int qm_fopen_errno_to_code(int errnum);

// ---- Library-level enumeration over any device -------------------------------------

struct qm_file_enum_s;
typedef struct qm_file_enum_s qm_file_enum;

// NULL when the pattern cannot be parsed or its device does not enumerate.
qm_file_enum *qm_enumerate_files_init(const char *pat, uint patlen, qm_memory_t *mem);
// As the device's enumerate_next, with the device name in front when the
// pattern named its device; qx_enum_end frees the enumeration.
uint qm_enumerate_files_next(qm_file_enum *pfen, char *ptr, uint maxlen);
void qm_enumerate_files_close(qm_file_enum *pfen);

// ---- Default procedures: refuse or ignore an operation ------------------------------

int iodev_no_init(qx_io_device *iodev, qm_memory_t *mem);
int iodev_no_open_device(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
int iodev_no_open_file(qx_io_device *iodev, const char *fname, uint namelen, const char *access,
                       stream **ps, qm_memory_t *mem);
int iodev_no_fopen(qx_io_device *iodev, const char *fname, const char *access, FILE **pfile,
                   char *rfname, uint rnamelen);
int iodev_no_fclose(qx_io_device *iodev, FILE *file);
int iodev_no_delete_file(qx_io_device *iodev, const char *fname);
int iodev_no_rename_file(qx_io_device *iodev, const char *from, const char *to);
int iodev_no_file_status(qx_io_device *iodev, const char *fname, struct stat *pstat);
void *iodev_no_enumerate_files(qx_io_device *iodev, const char *pat, uint patlen, qm_memory_t *mem);
int iodev_no_get_params(qx_io_device *iodev, qm_param_list *plist);
// Commits the list, so that its policy reports the keys nobody took.
int iodev_no_put_params(qx_io_device *iodev, qm_param_list *plist);

// ---- The %os% device's procedures (also used by %null%) ---------------------------------

int iodev_os_fopen(qx_io_device *iodev, const char *fname, const char *access, FILE **pfile,
                   char *rfname, uint rnamelen);
int iodev_os_fclose(qx_io_device *iodev, FILE *file);
int os_delete(qx_io_device *iodev, const char *fname);
int os_rename(qx_io_device *iodev, const char *from, const char *to);
int os_status(qx_io_device *iodev, const char *fname, struct stat *pstat);
void *os_enumerate(qx_io_device *iodev, const char *pat, uint patlen, qm_memory_t *mem);
uint os_enumerate_next(void *pfen, char *ptr, uint maxlen);
void os_enumerate_close(void *pfen);
int os_get_params(qx_io_device *iodev, qm_param_list *plist);

// ---- Devices of the interpreter's file layer (the file operators) ------------------------

// The procedures of %stdin%, %stdout%, %stderr%, %null% and %Calendar%, which
// the file operators register at library initialisation; qm_iodev_init puts
// them into the instance's copies of those devices, which refuse without them.
struct qx_iodev_file_layer_procs {
    // %stdin%, %stdout%, %stderr%: the interpreter context's standard streams;
    // the device's state points to the context during the call. 1 when a new
    // stream was made, 0 for the one still open.
    int (*stdin_init)(qx_io_device *iodev, qm_memory_t *mem);
    int (*stdin_open)(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
    int (*stdout_open)(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
    int (*stderr_open)(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
    // %null%: a write-only sink over the host's null file.
    int (*null_open)(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
    // %Calendar%: the local date and time as parameters.
    int (*calendar_get_params)(qx_io_device *iodev, qm_param_list *plist);
};

// ---- The %pipe% device: "%pipe%command" runs the command through the host shell --------

// popen of the command; a mode with '+' is invalidfileaccess (pipes are one-way).
int pipe_fopen(qx_io_device *iodev, const char *fname, const char *access, FILE **pfile,
               char *rfname, uint rnamelen);
int pipe_fclose(qx_io_device *iodev, FILE *file);
