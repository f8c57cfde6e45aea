// The %pipe% device: the file part of "%pipe%command" is run by the host
// shell; reading gives its output, writing feeds its input.
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "stream/iodev.h"

int pipe_fopen(qx_io_device *, const char *fname, const char *access, FILE **pfile, char *rfname,
               uint rnamelen)
{
    errno = 0;
    if (strchr(access, '+') != nullptr)
        qm_return_error(qm_error_invalidfileaccess);
    // popen takes only "r" or "w"; a binary flag means nothing on this platform.
    const char *mode = strchr(access, 'w') != nullptr || strchr(access, 'a') != nullptr ? "w" : "r";
    *pfile = popen(fname, mode);
    if (*pfile == nullptr)
        return qm_fopen_errno_to_code(errno);
    if (rfname != nullptr && rfname != fname && rnamelen > 0) {
        size_t len = strlen(fname);
        if (len >= rnamelen)
            len = rnamelen - 1;
        memcpy(rfname, fname, len);
        rfname[len] = 0;
    }
    return 0;
}

int pipe_fclose(qx_io_device *, FILE *file)
{
    pclose(file);
    return 0;
}
