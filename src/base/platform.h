// Platform basics: the qp_ calls through which the system reaches the host
// for environment variables, clocks, printer output files, 64-bit file
// positions and raw standard input. Scratch files, directory enumeration and
// file-name syntax are in base/platform_files.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/memory.h"

// Environment and defaults

// Copies the value of environment variable `name` into buf when it is set and
// shorter than *size (result 0); leaves buf alone when it does not fit
// (result -1). In both cases *size becomes the value's length + 1. When the
// variable is unset: buf is emptied (if *size > 0), *size becomes 1, result 1.
int qp_getenv(const char *name, char *buf, int *size);

// The platform has no default paper size: buf is emptied, *size becomes 1, result 1.
int qp_defaultpapersize(char *buf, int *size);

// The value of "DISPLAY", or nullptr.
const char *qp_getenv_display(void);

// The platform offers no error text of its own: always nullptr.
const char *qp_strerror(int errnum);

// No resource forks on this platform: always 0.
int qp_read_macresource(uint8_t *buf, const char *fname, uint32_t type, uint16_t id);

// Life cycle

void qp_init(void);
void qp_exit(void);
[[noreturn]] void qp_do_exit(int status);

// Clocks: each fills pdt[0] with seconds and pdt[1] with nanoseconds.

// Time of day. On failure prints a message to the error output; pdt is 0, 0.
void qp_get_realtime(long *pdt);
// Processor time (user + system, own and waited-for children) in 1/100 s ticks.
void qp_get_usertime(long *pdt);
// The usertime conversion of a tick count (1/100 s) to seconds and nanoseconds.
void qp_ticks_to_time(long ticks, long *pdt);

// Printer output files

// nullptr for an empty name; else fopen with "wb" (binary) or "w".
FILE *qp_open_printer(const qm_memory_t *mem, const char *fname, int binary_mode);
FILE *qp_open_printer_64(const qm_memory_t *mem, const char *fname, int binary_mode);
// pclose when fname begins with '|', else fclose.
void qp_close_printer(const qm_memory_t *mem, FILE *f, const char *fname);
// Nothing to do here: 0.
int qp_setmode_binary(FILE *f, bool binary);

// Files and 64-bit positions

FILE *qp_fopen(const char *fname, const char *mode);
FILE *qp_fopen_64(const char *fname, const char *mode);
int64_t qp_ftell_64(FILE *f);
int qp_fseek_64(FILE *f, int64_t offset, int whence);

// System fonts: none are enumerated on this platform.

void *qp_enumerate_fonts_init(qm_memory_t *mem);
int qp_enumerate_fonts_next(void *enum_state, char **fontname, char **path);
void qp_enumerate_fonts_free(void *enum_state);

// Standard input: read() on f's descriptor, unbuffered.
int qp_stdin_read(char *buf, int len, int interactive, FILE *f);
