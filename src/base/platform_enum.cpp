// Wildcard enumeration of host files across directory levels.
#include "base/platform_files.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "base/utils.h"

// ---- Enumeration -----------------------------------------------------------------

struct qp_dirstack_s {
    qp_dirstack_s *next;
    DIR *entry;  // the directory of the level above
};
typedef struct qp_dirstack_s dirstack;

struct qp_file_enum_s {
    DIR *dirp;      // the directory being read
    char *pattern;  // NUL-terminated copy
    char *work;     // the path of the current level, qp_enum_path_max + 1 bytes
    int worklen;
    dirstack *dstack;  // the levels above, to resume when this one ends
    int patlen;
    int pathead;  // pattern length matched at the current level
    bool first_time;
    qm_memory_t *memory;
};

static const qm_ptr_element_t file_enum_ptr_elements[] = {
    {qm_ptr_kind_struct, offsetof(qp_file_enum_s, pattern)},
    {qm_ptr_kind_struct, offsetof(qp_file_enum_s, work)},
    {qm_ptr_kind_struct, offsetof(qp_file_enum_s, dstack)},
};
static const qm_struct_ptr_table_t file_enum_ptr_table = {3, 0, nullptr, file_enum_ptr_elements};
static const qm_memory_struct_type_t st_file_enum =
    qm_st_basic(sizeof(qp_file_enum_s), "file_enum", &file_enum_ptr_table);

static const qm_ptr_element_t dirstack_ptr_elements[] = {
    {qm_ptr_kind_struct, offsetof(qp_dirstack_s, next)},
};
static const qm_struct_ptr_table_t dirstack_ptr_table = {1, 0, nullptr, dirstack_ptr_elements};
static const qm_memory_struct_type_t st_dirstack =
    qm_st_basic(sizeof(qp_dirstack_s), "dirstack", &dirstack_ptr_table);

// Cuts the work path back to its last '/' ("/" stays for the root).
static void cut_to_last_slash(char *work, int *worklen)
{
    int i = *worklen;
    while (i > 0 && work[i - 1] != '/')
        --i;
    if (i == 0) {
        *worklen = 0;
    } else {
        // i - 1 is the slash; keep it only when it is the root.
        *worklen = (i - 1 == 0) ? 1 : i - 1;
    }
    work[*worklen] = 0;
}

qp_file_enum *qp_enumerate_files_init(const char *pat, unsigned patlen, qm_memory_t *mem)
{
    if (patlen > qp_enum_path_max || memchr(pat, 0, patlen) != nullptr)
        return nullptr;
    auto *pfen = qm_alloc_struct_t<qp_file_enum_s>(mem, &st_file_enum, "qp_enumerate_files");
    if (pfen == nullptr)
        return nullptr;
    memset(pfen, 0, sizeof(*pfen));
    pfen->memory = mem;
    pfen->pattern =
        reinterpret_cast<char *>(qm_alloc_bytes(mem, patlen + 1, "qp_enumerate_files(pattern)"));
    pfen->work = reinterpret_cast<char *>(
        qm_alloc_bytes(mem, qp_enum_path_max + 1, "qp_enumerate_files(work)"));
    if (pfen->pattern == nullptr || pfen->work == nullptr) {
        qm_free_object(mem, pfen->work, "qp_enumerate_files(work)");
        qm_free_object(mem, pfen->pattern, "qp_enumerate_files(pattern)");
        qm_free_object(mem, pfen, "qp_enumerate_files");
        return nullptr;
    }
    memcpy(pfen->pattern, pat, patlen);
    pfen->pattern[patlen] = 0;
    pfen->patlen = static_cast<int>(patlen);

    // Cut the pattern after the path item that holds the first wildcard.
    memcpy(pfen->work, pat, patlen);
    pfen->work[patlen] = 0;
    char *p = pfen->work;
    while (*p && *p != '*' && *p != '?')
        ++p;
    while (*p && *p != '/')
        ++p;
    *p = 0;
    pfen->pathead = static_cast<int>(p - pfen->work);

    // The work path is the directory part of the cut string.
    char *slash = strrchr(pfen->work, '/');
    if (slash == nullptr)
        pfen->worklen = 0;
    else if (slash == pfen->work)
        pfen->worklen = 1;
    else
        pfen->worklen = static_cast<int>(slash - pfen->work);
    pfen->work[pfen->worklen] = 0;

    pfen->first_time = true;
    pfen->dstack = nullptr;
    pfen->dirp = nullptr;
    return pfen;
}

// Closes and frees every level above the current one.
static void close_stack(qp_file_enum *pfen)
{
    while (pfen->dstack != nullptr) {
        dirstack *d = pfen->dstack;
        if (d->entry != nullptr)
            closedir(d->entry);
        pfen->dstack = d->next;
        qm_free_object(pfen->memory, d, "qp_enumerate_files(popdir)");
    }
}

// Pops one directory level; false when there is none left.
static bool pop_directory(qp_file_enum *pfen)
{
    dirstack *d = pfen->dstack;
    if (d == nullptr)
        return false;
    pfen->dirp = d->entry;
    pfen->dstack = d->next;
    qm_free_object(pfen->memory, d, "qp_enumerate_files(popdir)");
    return true;
}

unsigned qp_enumerate_files_next(qp_file_enum *pfen, char *ptr, unsigned maxlen)
{
    static const unsigned done = ~0u;
    if (pfen->first_time) {
        pfen->first_time = false;
        pfen->dirp = opendir(pfen->worklen == 0 ? "." : pfen->work);
        if (pfen->dirp == nullptr) {
            qp_enumerate_files_close(pfen);
            return done;
        }
    }
    for (;;) {
        struct dirent *de = pfen->dirp != nullptr ? readdir(pfen->dirp) : nullptr;
        if (de == nullptr) {
            // End of this level: go back up one.
            if (pfen->dirp != nullptr)
                closedir(pfen->dirp);
            pfen->dirp = nullptr;
            cut_to_last_slash(pfen->work, &pfen->worklen);
            int h = pfen->pathead;
            while (h > 0 && pfen->pattern[h - 1] != '/')
                --h;
            pfen->pathead = h > 0 ? h - 1 : 0;
            if (!pop_directory(pfen)) {
                qp_enumerate_files_close(pfen);
                return done;
            }
            continue;
        }
        const char *name = de->d_name;
        size_t nlen = strlen(name);
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (static_cast<size_t>(pfen->worklen) + 1 + nlen > qp_enum_path_max)
            continue;

        // The candidate path, built after the work path in the work buffer.
        char *work = pfen->work;
        int len = pfen->worklen;
        if (len == 0) {
            memcpy(work, name, nlen);
            len = static_cast<int>(nlen);
        } else if (len == 1 && work[0] == '/') {
            memcpy(work + 1, name, nlen);
            len = 1 + static_cast<int>(nlen);
        } else {
            work[len] = '/';
            memcpy(work + len + 1, name, nlen);
            len += 1 + static_cast<int>(nlen);
        }
        work[len] = 0;

        if (!string_match(reinterpret_cast<const byte *>(work), static_cast<uint>(len),
                          reinterpret_cast<const byte *>(pfen->pattern),
                          static_cast<uint>(pfen->pathead), nullptr)) {
            work[pfen->worklen] = 0;
            continue;
        }

        if (pfen->pathead < pfen->patlen) {
            // The pattern goes on below this level.
            struct stat st;
            bool stat_ok = stat(work, &st) == 0;
            if (stat_ok && !S_ISDIR(st.st_mode)) {
                work[pfen->worklen] = 0;
                continue;
            }
            if (pfen->patlen == pfen->pathead + 1) {
                // The pattern ends with '/': report the directory itself.
                if (!stat_ok) {
                    DIR *probe = opendir(work);
                    if (probe == nullptr) {
                        work[pfen->worklen] = 0;
                        continue;
                    }
                    closedir(probe);
                }
                if (len + 1 > static_cast<int>(qp_enum_path_max)) {
                    work[pfen->worklen] = 0;
                    continue;
                }
                work[len++] = '/';
                work[len] = 0;
            } else {
                DIR *dp = opendir(work);
                if (dp == nullptr) {
                    work[pfen->worklen] = 0;
                    continue;
                }
                int h = pfen->pathead + 1;
                while (h < pfen->patlen && pfen->pattern[h] != '/')
                    ++h;
                pfen->pathead = h;
                auto *d = qm_alloc_struct_t<dirstack>(pfen->memory, &st_dirstack,
                                                      "qp_enumerate_files(pushdir)");
                if (d != nullptr) {
                    d->entry = pfen->dirp;
                    d->next = pfen->dstack;
                    pfen->dstack = d;
                } else {
                    // The levels above cannot be resumed: the enumeration
                    // ends with this directory.
                    if (pfen->dirp != nullptr)
                        closedir(pfen->dirp);
                    close_stack(pfen);
                }
                pfen->dirp = dp;
                pfen->worklen = len;
                continue;
            }
        }

        // A match: hand out a copy; the work path stays as it was.
        unsigned copy = static_cast<unsigned>(len) < maxlen ? static_cast<unsigned>(len) : maxlen;
        memcpy(ptr, work, copy);
        work[pfen->worklen] = 0;
        return static_cast<unsigned>(len);
    }
}

void qp_enumerate_files_close(qp_file_enum *pfen)
{
    qm_memory_t *mem = pfen->memory;
    if (pfen->dirp != nullptr)
        closedir(pfen->dirp);
    close_stack(pfen);
    qm_free_object(mem, pfen->work, "qp_enumerate_close(work)");
    qm_free_object(mem, pfen->pattern, "qp_enumerate_files_close(pattern)");
    qm_free_object(mem, pfen, "qp_enumerate_files_close");
}
