// The configuration's I/O devices, in the order that gives their numbers.
#include "stream/iodev.h"
#include "stream/rom_fs.h"

namespace {

constexpr qx_io_device_procs iodev_no_procs = {
    iodev_no_init,
    iodev_no_open_device,
    iodev_no_open_file,
    iodev_no_fopen,
    iodev_no_fclose,
    iodev_no_delete_file,
    iodev_no_rename_file,
    iodev_no_file_status,
    iodev_no_enumerate_files,
    nullptr,
    nullptr,
    iodev_no_get_params,
    iodev_no_put_params,
};

constexpr qx_io_device_procs with_stdio_files(qx_io_device_procs p)
{
    p.fopen = iodev_os_fopen;
    p.fclose = iodev_os_fclose;
    return p;
}

constexpr qx_io_device_procs os_procs()
{
    qx_io_device_procs p = with_stdio_files(iodev_no_procs);
    p.open_file = nullptr;  // the generic opener
    p.delete_file = os_delete;
    p.rename_file = os_rename;
    p.file_status = os_status;
    p.enumerate_files = os_enumerate;
    p.enumerate_next = os_enumerate_next;
    p.enumerate_close = os_enumerate_close;
    p.get_params = os_get_params;
    return p;
}

constexpr qx_io_device_procs pipe_procs()
{
    qx_io_device_procs p = iodev_no_procs;
    p.open_file = nullptr;  // the generic opener
    p.fopen = pipe_fopen;
    p.fclose = pipe_fclose;
    return p;
}

constexpr qx_io_device_procs rom_procs()
{
    qx_io_device_procs p = iodev_no_procs;
    p.init = romfs_init;
    p.open_file = romfs_open_file;
    p.file_status = romfs_file_status;
    p.enumerate_files = romfs_enumerate_files_init;
    p.enumerate_next = romfs_enumerate_next;
    p.enumerate_close = romfs_enumerate_close;
    return p;
}

// %null%, %Calendar%, %stdin%, %stdout%, %stderr%: their opening, start and
// parameters come from the file layer (qx_iodev_file_layer_procs).

const qx_io_device iodev_os = {"%os%", "FileSystem", os_procs(), nullptr};
const qx_io_device iodev_null = {"%null%", iodev_dtype_stdio, with_stdio_files(iodev_no_procs),
                                 nullptr};
const qx_io_device iodev_calendar = {"%Calendar%", iodev_dtype_stdio, iodev_no_procs, nullptr};
const qx_io_device iodev_stdin = {"%stdin%", iodev_dtype_stdio, iodev_no_procs, nullptr};
const qx_io_device iodev_stdout = {"%stdout%", iodev_dtype_stdio, iodev_no_procs, nullptr};
const qx_io_device iodev_stderr = {"%stderr%", iodev_dtype_stdio, iodev_no_procs, nullptr};
// Opened by the file operator itself.
const qx_io_device iodev_lineedit = {"%lineedit%", iodev_dtype_stdio, iodev_no_procs, nullptr};
const qx_io_device iodev_statementedit = {"%statementedit%", iodev_dtype_stdio, iodev_no_procs,
                                          nullptr};
const qx_io_device iodev_pipe = {"%pipe%", iodev_dtype_stdio, pipe_procs(), nullptr};
const qx_io_device iodev_rom = {"%rom%", "FileSystem", rom_procs(), nullptr};

}  // namespace

const qx_io_device *const qx_io_device_table[qx_io_device_table_count + 1] = {
    &iodev_os,     &iodev_null,   &iodev_calendar, &iodev_stdin,
    &iodev_stdout, &iodev_stderr, &iodev_lineedit, &iodev_statementedit,
    &iodev_pipe,   &iodev_rom,    nullptr,
};
