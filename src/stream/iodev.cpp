// The instance's I/O-device table, the default procedures, the %os% device
// and library-level enumeration over devices.
#include "stream/iodev.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/param_list.h"
#include "base/platform.h"
#include "base/platform_files.h"
#include "stream/file_name.h"

static const qm_ptr_element_t io_device_ptr_elements[] = {
    {qm_ptr_kind_struct, offsetof(qx_io_device_s, state)},
};
static const qm_struct_ptr_table_t io_device_ptr_table = {1, 0, nullptr, io_device_ptr_elements};
const qm_memory_struct_type_t st_io_device =
    qm_st_basic(sizeof(qx_io_device_s), "qx_io_device", &io_device_ptr_table);

const char iodev_dtype_stdio[] = "Special";

// ---- The instance's table -----------------------------------------------------------

static qx_io_device **instance_table(const qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr)
        return nullptr;
    return reinterpret_cast<qx_io_device **>(ctx->io_device_table);
}

// Puts the file layer's procedures into the instance's copy of its devices.
static void add_file_layer_procs(qx_io_device *iodev, const qx_iodev_file_layer_procs *fl)
{
    if (fl == nullptr)
        return;
    qx_io_device_procs &p = iodev->procs;
    if (std::strcmp(iodev->dname, "%stdin%") == 0) {
        p.init = fl->stdin_init;
        p.open_device = fl->stdin_open;
    } else if (std::strcmp(iodev->dname, "%stdout%") == 0) {
        p.open_device = fl->stdout_open;
    } else if (std::strcmp(iodev->dname, "%stderr%") == 0) {
        p.open_device = fl->stderr_open;
    } else if (std::strcmp(iodev->dname, "%null%") == 0) {
        p.open_device = fl->null_open;
    } else if (std::strcmp(iodev->dname, "%Calendar%") == 0) {
        p.get_params = fl->calendar_get_params;
    }
}

int qm_iodev_init(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    auto **table = reinterpret_cast<qx_io_device **>(qm_alloc_byte_array(
        mem, qx_io_device_table_count, sizeof(qx_io_device *), "qm_iodev_init(table)"));
    if (table == nullptr || ctx == nullptr) {
        if (table != nullptr)
            qm_free_object(mem, table, "qm_iodev_init(table)");
        qm_return_error(qm_error_VMerror);
    }
    for (int i = 0; i < qx_io_device_table_count; ++i)
        table[i] = nullptr;

    int code = 0;
    for (int i = 0; i < qx_io_device_table_count; ++i) {
        auto *iodev = qm_alloc_struct_t<qx_io_device>(mem, &st_io_device, "qm_iodev_init(iodev)");
        if (iodev == nullptr) {
            code = qm_error_here(qm_error_VMerror);
            break;
        }
        *iodev = *qx_io_device_table[i];
        add_file_layer_procs(iodev, ctx->iodev_file_layer);
        table[i] = iodev;
    }
    if (code == 0) {
        ctx->io_device_table = reinterpret_cast<void **>(table);
        ctx->io_device_table_count = qx_io_device_table_count;
        ctx->io_device_table_size = qx_io_device_table_count;
        code = qm_register_struct_root(
            mem, nullptr, reinterpret_cast<void **>(&ctx->io_device_table), "io_device_table");
    }
    for (int i = 0; code == 0 && i < qx_io_device_table_count; ++i)
        code = table[i]->procs.init(table[i], mem);
    if (code < 0) {
        for (int i = 0; i < qx_io_device_table_count; ++i)
            qm_free_object(mem, table[i], "qm_iodev_init(iodev)");
        qm_free_object(mem, table, "qm_iodev_init(table)");
        ctx->io_device_table = nullptr;
        ctx->io_device_table_count = 0;
        ctx->io_device_table_size = 0;
        return code;
    }
    return 0;
}

qx_io_device *qm_getiodevice(const qm_memory_t *mem, int index)
{
    qx_io_device **table = instance_table(mem);
    if (table == nullptr || index < 0 || index >= qx_io_device_table_count)
        return nullptr;
    return table[index];
}

qx_io_device *qm_findiodevice(const qm_memory_t *mem, const byte *str, uint len)
{
    qx_io_device **table = instance_table(mem);
    if (table == nullptr || len == 0)
        return nullptr;
    if (len > 1 && str[len - 1] == '%')
        --len;
    for (int i = 0; i < qx_io_device_table_count; ++i) {
        const char *dname = table[i]->dname;
        if (strlen(dname) == len + 1 && memcmp(str, dname, len) == 0)
            return table[i];
    }
    return nullptr;
}

int qm_getdevparams(qx_io_device *iodev, qm_param_list *plist)
{
    qm_param_string ts;
    param_string_from_string(&ts, iodev->dtype);
    int code = param_write_name(plist, "Type", &ts);
    if (code < 0)
        return code;
    return iodev->procs.get_params(iodev, plist);
}

int qm_putdevparams(qx_io_device *iodev, qm_param_list *plist)
{
    return iodev->procs.put_params(iodev, plist);
}

int qm_fopen_errno_to_code(int errnum)
{
    switch (errnum) {
    case ENOENT:
    case ENAMETOOLONG:
        qm_return_error(qm_error_undefinedfilename);
    case EACCES:
        qm_return_error(qm_error_invalidfileaccess);
    case ENFILE:
    case EMFILE:
        qm_return_error(qm_error_limitcheck);
    default:
        qm_return_error(qm_error_ioerror);
    }
}

// ---- Default procedures ---------------------------------------------------------------

int iodev_no_init(qx_io_device *, qm_memory_t *) { return 0; }

int iodev_no_open_device(qx_io_device *, const char *, stream **, qm_memory_t *)
{
    qm_return_error(qm_error_invalidfileaccess);
}

int iodev_no_open_file(qx_io_device *, const char *, uint, const char *, stream **, qm_memory_t *)
{
    qm_return_error(qm_error_invalidfileaccess);
}

int iodev_no_fopen(qx_io_device *, const char *, const char *, FILE **, char *, uint)
{
    qm_return_error(qm_error_invalidfileaccess);
}

int iodev_no_fclose(qx_io_device *, FILE *) { qm_return_error(qm_error_ioerror); }

int iodev_no_delete_file(qx_io_device *, const char *)
{
    qm_return_error(qm_error_invalidfileaccess);
}

int iodev_no_rename_file(qx_io_device *, const char *, const char *)
{
    qm_return_error(qm_error_invalidfileaccess);
}

int iodev_no_file_status(qx_io_device *, const char *, struct stat *)
{
    qm_return_error(qm_error_undefinedfilename);
}

void *iodev_no_enumerate_files(qx_io_device *, const char *, uint, qm_memory_t *)
{
    return nullptr;
}

int iodev_no_get_params(qx_io_device *, qm_param_list *) { return 0; }

int iodev_no_put_params(qx_io_device *, qm_param_list *plist) { return param_commit(plist); }

// ---- %os% -----------------------------------------------------------------------------

int iodev_os_fopen(qx_io_device *, const char *fname, const char *access, FILE **pfile,
                   char *rfname, uint rnamelen)
{
    errno = 0;
    *pfile = qp_fopen(fname, access);
    if (*pfile == nullptr)
        return qm_fopen_errno_to_code(errno);
    if (rfname != nullptr && rfname != fname) {
        size_t len = strlen(fname);
        if (len < rnamelen)
            memcpy(rfname, fname, len + 1);
        else if (rnamelen > 0) {
            memcpy(rfname, fname, rnamelen - 1);
            rfname[rnamelen - 1] = 0;
        }
    }
    return 0;
}

int iodev_os_fclose(qx_io_device *, FILE *file)
{
    fclose(file);
    return 0;
}

int os_delete(qx_io_device *, const char *fname)
{
    if (unlink(fname) != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int os_rename(qx_io_device *, const char *from, const char *to)
{
    if (rename(from, to) != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int os_status(qx_io_device *, const char *fname, struct stat *pstat)
{
    if (stat(fname, pstat) != 0)
        qm_return_error(qm_error_undefinedfilename);
    return 0;
}

void *os_enumerate(qx_io_device *, const char *pat, uint patlen, qm_memory_t *mem)
{
    return qp_enumerate_files_init(pat, patlen, mem);
}

uint os_enumerate_next(void *pfen, char *ptr, uint maxlen)
{
    return qp_enumerate_files_next(static_cast<qp_file_enum *>(pfen), ptr, maxlen);
}

void os_enumerate_close(void *pfen) { qp_enumerate_files_close(static_cast<qp_file_enum *>(pfen)); }

int os_get_params(qx_io_device *, qm_param_list *plist)
{
    // Fixed values: the host's real capacities are not reported.
    static const bool btrue = true, bfalse = false;
    static const int BlockSize = 1024, InitializeAction = 0, SearchOrder = 2;
    static const long Free = 1464843, LogicalSize = 1953125;
    int code;
    if ((code = param_write_bool(plist, "HasNames", &btrue)) < 0 ||
        (code = param_write_int(plist, "BlockSize", &BlockSize)) < 0 ||
        (code = param_write_long(plist, "Free", &Free)) < 0 ||
        (code = param_write_int(plist, "InitializeAction", &InitializeAction)) < 0 ||
        (code = param_write_bool(plist, "Mounted", &btrue)) < 0 ||
        (code = param_write_bool(plist, "Removable", &bfalse)) < 0 ||
        (code = param_write_bool(plist, "Searchable", &btrue)) < 0 ||
        (code = param_write_int(plist, "SearchOrder", &SearchOrder)) < 0 ||
        (code = param_write_bool(plist, "Writeable", &btrue)) < 0 ||
        (code = param_write_long(plist, "LogicalSize", &LogicalSize)) < 0)
        return code;
    return 0;
}

// ---- Library-level enumeration ----------------------------------------------------------

struct qm_file_enum_s {
    qm_memory_t *memory;
    qx_io_device *piodev;
    void *pfile_enum;  // the device's handle
    bool prepend_iodev_name;
};

static const qm_ptr_element_t file_enum_ptr_elements[] = {
    {qm_ptr_kind_struct, offsetof(qm_file_enum_s, piodev)},
    {qm_ptr_kind_struct, offsetof(qm_file_enum_s, pfile_enum)},
};
static const qm_struct_ptr_table_t file_enum_ptr_table = {2, 0, nullptr, file_enum_ptr_elements};
static const qm_memory_struct_type_t st_qm_file_enum =
    qm_st_basic(sizeof(qm_file_enum_s), "qm_file_enum", &file_enum_ptr_table);

qm_file_enum *qm_enumerate_files_init(const char *pat, uint patlen, qm_memory_t *mem)
{
    qm_parsed_file_name pfn;
    if (qm_parse_file_name(&pfn, pat, patlen, mem) < 0)
        return nullptr;
    qx_io_device *iodev = pfn.iodev != nullptr ? pfn.iodev : qm_getiodevice(mem, 0);
    if (iodev == nullptr || pfn.fname == nullptr || pfn.len == 0 ||
        iodev->procs.enumerate_files == iodev_no_enumerate_files)
        return nullptr;
    void *handle = iodev->procs.enumerate_files(iodev, pfn.fname, pfn.len, mem);
    if (handle == nullptr)
        return nullptr;
    auto *pfen = qm_alloc_struct_t<qm_file_enum>(mem, &st_qm_file_enum, "qm_enumerate_files_init");
    if (pfen == nullptr) {
        iodev->procs.enumerate_close(handle);
        return nullptr;
    }
    pfen->memory = mem;
    pfen->piodev = iodev;
    pfen->pfile_enum = handle;
    pfen->prepend_iodev_name = pfn.iodev != nullptr;
    return pfen;
}

uint qm_enumerate_files_next(qm_file_enum *pfen, char *ptr, uint maxlen)
{
    uint head = 0;
    if (pfen->prepend_iodev_name) {
        head = static_cast<uint>(strlen(pfen->piodev->dname));
        if (maxlen < head)
            return maxlen + 1;
        memcpy(ptr, pfen->piodev->dname, head);
    }
    uint len = pfen->piodev->procs.enumerate_next(pfen->pfile_enum, ptr + head, maxlen - head);
    if (len == qx_enum_end) {
        qm_free_object(pfen->memory, pfen, "qm_enumerate_files_close");
        return qx_enum_end;
    }
    return head + len;
}

void qm_enumerate_files_close(qm_file_enum *pfen)
{
    pfen->piodev->procs.enumerate_close(pfen->pfile_enum);
    qm_free_object(pfen->memory, pfen, "qm_enumerate_files_close");
}
