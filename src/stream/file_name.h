// File names with I/O-device prefixes: "%dev%rest" names file "rest" of
// device "%dev%"; "%dev" and "%dev%" name the device alone; a name without a
// leading '%' has no device (the host file system).
#pragma once

#include "base/memory.h"
#include "stream/iodev.h"

// One parsed name, on the caller's stack.
struct qm_parsed_file_name {
    qm_memory_t *memory;  // owner of fname after termination, NULL while fname
                          // points into the caller's text
    qx_io_device *iodev;  // the device named by the prefix, or NULL
    const char *fname;    // the file part, NULL for a device alone
    uint len;             // its length; after termination it counts the NUL
};

// 0, or undefinedfilename for an empty name or an unknown device.
int qm_parse_file_name(qm_parsed_file_name *pfn, const char *pname, uint len, qm_memory_t *mem);
// Makes the file part a NUL-terminated copy owned by mem; a NULL device
// becomes %os%. 0 or VMerror.
int qm_terminate_file_name(qm_parsed_file_name *pfn, qm_memory_t *mem, client_name_t cname);
// Parses, refuses a device alone (undefinedfilename), then terminates.
int qm_parse_real_file_name(qm_parsed_file_name *pfn, const char *pname, uint len, qm_memory_t *mem,
                            client_name_t cname);
// Frees the copy that termination made, if any.
void qm_free_file_name(qm_parsed_file_name *pfn, client_name_t cname);
