// Scratch and temporary files and wildcard enumeration of host files.
#include "base/platform_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/lib_ctx.h"
#include "base/platform.h"

// ---- Temporary directory and exclusive temporary files ------------------------

int qp_gettmpdir(char *buf, int *size)
{
    // qp_getenv takes size by pointer, so the capacity is saved here to offer the TEMP lookup the
    // whole buffer again.
    int max_size = *size;
    int code = qp_getenv("TMPDIR", buf, size);
    if (code != 1)
        return code;
    *size = max_size;
    return qp_getenv("TEMP", buf, size);
}

FILE *qp_fopentemp_generic(const char *fname, const char *mode)
{
    // Together with O_CREAT, O_EXCL makes open fail when the name exists, even as a symbolic link,
    // so an existing file is not truncated or appended to.
    int flags = O_EXCL;
    for (const char *p = mode; *p; ++p) {
        switch (*p) {
        case 'a':
            // Appending needs write access; without it the stdio stream
            // could never be opened on the descriptor.
            flags |= O_CREAT | O_APPEND | O_WRONLY;
            break;
        case 'w':
            flags |= O_CREAT | O_TRUNC | O_WRONLY;
            break;
        case '+':
            // For "w+", 'w' has already set O_WRONLY. It is cleared before O_RDWR goes in, because
            // the access modes are alternative values and not bits to combine.
            flags = (flags & ~O_WRONLY) | O_RDWR;
            break;
        default:
            break;
        }
    }
    int fd = open(fname, flags, 0600);
    if (fd < 0)
        return nullptr;
    // On success the stream owns fd and fclose closes it; on failure fd is still ours to close.
    FILE *f = fdopen(fd, mode);
    if (f == nullptr)
        close(fd);
    return f;
}

FILE *qp_fopentemp(const char *fname, const char *mode)
{
    return qp_fopentemp_generic(fname, mode);
}

FILE *qp_fopentemp_64(const char *fname, const char *mode)
{
    return qp_fopentemp_generic(fname, mode);
}

// ---- Scratch files -------------------------------------------------------------

FILE *qp_open_scratch_file(const qm_memory_t *mem, const char *prefix, char fname[qp_file_name_max],
                           const char *mode)
{
    size_t plen = strlen(prefix);
    fname[0] = 0;
    if (!qp_file_name_is_absolute(prefix, static_cast<unsigned>(plen))) {
        // The directory may use what the prefix leaves of 252 bytes, so a 10-byte prefix allows
        // 242. From 252 on nothing is left, and the length test below returns nullptr.
        int room = plen < 252 ? static_cast<int>(252 - plen) : 0;
        int len = room;
        // An empty value names no directory; it would put the file into "/".
        if (qp_gettmpdir(fname, &len) != 0 || fname[0] == 0)
            strcpy(fname, "/tmp/");
        else if (fname[strlen(fname) - 1] != '/')
            strcat(fname, "/");
    }
    // The 8 covers the optional '-', six X characters and the NUL, which keeps the strcat calls
    // below inside fname. An absolute prefix of 251 bytes passes (259), one of 252 does not (260).
    if (strlen(fname) + plen + 8 >= static_cast<size_t>(qp_file_name_max))
        return nullptr;
    strcat(fname, prefix);
    size_t len = strlen(fname);
    // Keep the generated part apart from X characters of the prefix itself.
    if (len > 0 && fname[len - 1] == 'X')
        strcat(fname, "-");
    strcat(fname, "XXXXXX");

    // mkstemp overwrites its argument, and may leave it undefined when it fails, so the message
    // prints this copy.
    char ofname[qp_file_name_max];
    memcpy(ofname, fname, qp_file_name_max);
    int fd = mkstemp(fname);
    if (fd < 0) {
        emprintf_program_ident(mem, qm_program_name(), qm_revision_number());
        errprintf(mem, "**** Could not open temporary file %s\n", ofname);
        return nullptr;
    }
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) {
        close(fd);
        emprintf_program_ident(mem, qm_program_name(), qm_revision_number());
        errprintf(mem, "**** Could not open temporary file %s\n", fname);
        return nullptr;
    }
    return f;
}

FILE *qp_open_scratch_file_64(const qm_memory_t *mem, const char *prefix,
                              char fname[qp_file_name_max], const char *mode)
{
    return qp_open_scratch_file(mem, prefix, fname, mode);
}

bool qp_file_is_regular(const char *fname, unsigned len)
{
    const std::string name(fname, len);
    struct stat st;
    // A NUL inside the name would make stat look up a shorter path: "a\0b" with len 3 has strlen 1
    // and is refused before stat runs.
    return name.size() == std::strlen(name.c_str()) && ::stat(name.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}
