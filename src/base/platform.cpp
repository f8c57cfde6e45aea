// Platform basics for a POSIX host.
#include "base/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include "base/lib_ctx.h"

int qp_getenv(const char *name, char *buf, int *size)
{
    const char *value = getenv(name);
    if (value == nullptr) {
        if (*size > 0)
            buf[0] = 0;
        *size = 1;
        return 1;
    }
    size_t len = strlen(value);
    if (len >= static_cast<size_t>(INT32_MAX)) {
        // Too long to report in an int; never fits any caller's buffer.
        *size = INT32_MAX;
        return -1;
    }
    int need = static_cast<int>(len) + 1;
    if (*size < need) {
        *size = need;
        return -1;
    }
    memcpy(buf, value, len + 1);
    *size = need;
    return 0;
}

int qp_defaultpapersize(char *buf, int *size)
{
    if (*size > 0)
        buf[0] = 0;
    *size = 1;
    return 1;
}

const char *qp_getenv_display(void) { return getenv("DISPLAY"); }

const char *qp_strerror(int) { return nullptr; }

int qp_read_macresource(uint8_t *, const char *, uint32_t, uint16_t) { return 0; }

void qp_init(void) {}

void qp_exit(void) {}

void qp_do_exit(int status) { exit(status); }

void qp_get_realtime(long *pdt)
{
    struct timeval tp;
    if (gettimeofday(&tp, nullptr) == -1) {
        eprintf_program_ident(qm_program_name(), qm_revision_number());
        lprintf_file_and_line(__FILE__, __LINE__);
        errprintf_nomem("Quillmarker: gettimeofday failed!\n");
        pdt[0] = 0;
        pdt[1] = 0;
        return;
    }
    pdt[0] = tp.tv_sec;
    pdt[1] = (tp.tv_usec >= 0 && tp.tv_usec <= 999999) ? tp.tv_usec * 1000 : 0;
}

void qp_ticks_to_time(long ticks, long *pdt)
{
    pdt[0] = ticks / 100;
    pdt[1] = (ticks % 100) * 10000000L;
}

void qp_get_usertime(long *pdt)
{
    struct tms t;
    times(&t);
    // Convert from the host's clock ticks to hundredths of a second.
    long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        hz = 100;
    unsigned long long total = static_cast<unsigned long long>(t.tms_utime) + t.tms_stime +
                               t.tms_cutime + t.tms_cstime;
    long ticks = static_cast<long>(total * 100ULL / static_cast<unsigned long long>(hz));
    qp_ticks_to_time(ticks, pdt);
}

FILE *qp_open_printer(const qm_memory_t *, const char *fname, int binary_mode)
{
    if (fname == nullptr || fname[0] == 0)
        return nullptr;
    return qp_fopen(fname, binary_mode ? "wb" : "w");
}

FILE *qp_open_printer_64(const qm_memory_t *, const char *fname, int binary_mode)
{
    if (fname == nullptr || fname[0] == 0)
        return nullptr;
    return qp_fopen_64(fname, binary_mode ? "wb" : "w");
}

void qp_close_printer(const qm_memory_t *, FILE *f, const char *fname)
{
    if (fname != nullptr && fname[0] == '|')
        pclose(f);
    else
        fclose(f);
}

int qp_setmode_binary(FILE *, bool) { return 0; }

FILE *qp_fopen(const char *fname, const char *mode) { return fopen(fname, mode); }

FILE *qp_fopen_64(const char *fname, const char *mode) { return fopen(fname, mode); }

int64_t qp_ftell_64(FILE *f) { return ftello(f); }

int qp_fseek_64(FILE *f, int64_t offset, int whence)
{
    return fseeko(f, static_cast<off_t>(offset), whence);
}

void *qp_enumerate_fonts_init(qm_memory_t *) { return nullptr; }

int qp_enumerate_fonts_next(void *, char **, char **) { return 0; }

void qp_enumerate_fonts_free(void *) {}

int qp_stdin_read(char *buf, int len, int, FILE *f)
{
    return static_cast<int>(read(fileno(f), buf, static_cast<size_t>(len)));
}
