// The printer device base. A printer driver supplies print_page (and usually
// open, close and parameters); the base decides between a full-page memory
// buffer and a command list that records the page band by band, opens,
// names, reopens and closes the output file, produces copies, reads scan
// lines back for the driver and handles the printer parameters.
//
// During a page the printer device is itself either the memory device that
// holds the whole page or the command-list device: the page storage that
// follows the device record holds that device's own fields, and the
// procedure table is the memory device's or the command list's with the
// printer's own slots taken back.
#pragma once

#include <string>

#include <cstdint>
#include <cstdio>

#include "device/band_storage.h"
#include "device/device.h"
#include "device/device_output_file.h"
#include "device/mem_device.h"
#include "device/prn_device_buf.h"

struct qx_device_printer;
struct qx_clist_render_thread;

// Space parameters, compared and copied as one block.
struct qdev_prn_space_params {
    std::int32_t MaxBitmap;    // a page whose buffer needs less is held in full
    std::int32_t BufferSpace;  // command-list buffer when banded
    qx_band_params_request band;
    std::int32_t params_are_read_only;  // put_params accepts only the current values
    std::int32_t banding_type;          // QX_BANDING_*
};
enum : int { QX_BANDING_AUTO = 0, QX_BANDING_ALWAYS = 1, QX_BANDING_NEVER = 2 };

// Defaults of printer prototypes.
inline constexpr std::int32_t QX_PRN_MAX_BITMAP = 10000000;
inline constexpr std::int32_t QX_PRN_BUFFER_SPACE = 4000000;
// The smallest MaxBitmap, BufferSpace and command-list buffer accepted.
inline constexpr std::int32_t QX_PRN_MIN_BUFFER_SPACE = 10000;
// Memory that must remain after a full-page buffer is allocated.
inline constexpr uint QX_PRN_MIN_MEMORY_LEFT = 500000;

struct qx_printer_procs {
    // Renders the page from scan lines into the file.
    int (*print_page)(qx_device_printer *pdev, FILE *file);
    int (*print_page_copies)(qx_device_printer *pdev, FILE *file, int num_copies);
    qx_create_buf_device_proc create_buf_device;
    qx_size_buf_device_proc size_buf_device;
    qx_setup_buf_device_proc setup_buf_device;
    qx_destroy_buf_device_proc destroy_buf_device;
    // Lets a driver adjust the space parameters just before allocation.
    void (*get_space_params)(const qx_device_printer *pdev, qdev_prn_space_params *space);
    int (*start_render_thread)(qx_clist_render_thread *thread);
    int (*open_render_device)(qx_clist_render_thread *thread);
    int (*close_render_device)(qx_device *dev);
    // Keeps the page for later instead of printing it now: 0 when kept.
    int (*buffer_page)(qx_device_printer *pdev, FILE *file, int num_copies);
};

// The page storage: the fields of a memory device or of a command-list
// device beyond the device record.
inline constexpr std::size_t QX_PRN_PAGE_STORAGE_SIZE =
    (sizeof(qx_device_memory) > sizeof(qx_device_clist) ? sizeof(qx_device_memory)
                                                        : sizeof(qx_device_clist)) -
    sizeof(qx_device);
static_assert(sizeof(qx_device) % alignof(qx_device_memory) == 0 &&
                  sizeof(qx_device) % alignof(qx_device_clist) == 0,
              "the page storage starts where the memory device's own fields do");

struct qx_device_printer : qx_device {
    alignas(alignof(qx_device_memory)) byte page_storage[QX_PRN_PAGE_STORAGE_SIZE];
    qx_printer_procs printer_procs;
    qdev_prn_space_params space_params;
    char fname[QX_OUTPUT_FILE_NAME_SIZE];  // OutputFile, empty for none
    bool OpenOutputFile;
    bool ReopenPerPage;
    bool page_uses_transparency;
    bool Duplex;
    int Duplex_set;        // -1 not supported, 0 null, 1 set
    bool file_is_new;      // the last open of the output file opened it
    bool one_page_warned;  // the one-page-format warning was given for this file
    FILE *file;
    std::int32_t buffer_space;     // command-list buffer bytes; 0 when held in full
    byte *buf;                     // the command-list buffer (banded only)
    qm_memory_t *buffer_memory;    // null: the device's non-collected allocator
    qm_memory_t *bandlist_memory;  // null: the same
    qx_free_up_bandlist_memory_proc free_up_bandlist_memory;
    bool bg_print_queued;  // asynchronous rendering: never here
    int clist_disable_mask;
    int num_render_threads_requested;
    qx_device_procs orig_procs;  // saved while the page storage is set up
};

extern const qm_memory_struct_type_t st_device_printer;

// The collector's procedures of st_device_printer, for the descriptors of
// printer types that add no pointers.
qm_ptr_type_t qdev_prn_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size, int index,
                                 enum_ptr_t *pep, qm_memory_type_ptr_t pstype, gc_state_t *gcst);
void qdev_prn_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst);

// ---------------------------------------------------------- opening, closing

qx_proc_open_device qdev_prn_open;
qx_proc_close_device qdev_prn_close;
// Allocate (or reallocate in place) the page storage; null space parameters
// and zero width/height keep the device's own.
int qdev_prn_allocate_memory(qx_device *dev, const qdev_prn_space_params *new_space, int new_width,
                             int new_height);
int qdev_prn_reallocate_memory(qx_device *dev, const qdev_prn_space_params *new_space,
                               int new_width, int new_height);
int qdev_prn_free_memory(qx_device *dev);
// Reallocates when the device is open and space, size or transparency changed.
int qdev_prn_maybe_realloc_memory(qx_device_printer *pdev, const qdev_prn_space_params *old_space,
                                  int old_width, int old_height, bool old_page_uses_transparency);

// ---------------------------------------------------------- output file

int qdev_prn_open_printer_seekable(qx_device *dev, bool binary, bool positionable);
int qdev_prn_open_printer(qx_device *dev, bool binary);
// Closes the file when the name is page-numbered or ReopenPerPage is set.
int qdev_prn_close_printer(qx_device *dev);
// True when qdev_prn_close_printer closes the file after each page.
bool qdev_prn_file_closes_after_page(const qx_device_printer *pdev);
bool qdev_prn_file_is_new(const qx_device_printer *pdev);
// The name of the page's output file: OutputFile with the page number put
// in for a file of the host file system, OutputFile itself otherwise.
std::string qdev_prn_file_name(const qx_device_printer *pdev);
// For a format that holds one page per file (PNG, JPEG, PSD), at the start
// of each page: warns once per file, on the second page written to it, that
// later pages cannot be read.
void qdev_prn_warn_one_page_format(qx_device_printer *pdev, const char *format);

// ---------------------------------------------------------- pages

qx_proc_output_page qdev_prn_output_page;
// The same with the output file opened so that it can be positioned.
qx_proc_output_page qdev_prn_output_page_seekable;
int qx_default_print_page_copies(qx_device_printer *pdev, FILE *file, int num_copies);
int qx_print_page_single_copy(qx_device_printer *pdev, FILE *file, int num_copies);
int qx_default_buffer_page(qx_device_printer *pdev, FILE *file, int num_copies);
void qx_default_get_space_params(const qx_device_printer *pdev, qdev_prn_space_params *space);
// Starts thread->body(thread) on a new joinable thread (thread->thread).
int qx_default_start_render_thread(qx_clist_render_thread *thread);
// Makes thread->cdev: a copy of thread->proto in the thread's allocator with
// the main device's parameters (thread->params), its ICC profile and page
// count, and its own banded page storage of the main device's size.
int qx_default_open_render_device(qx_clist_render_thread *thread);
int qx_default_close_render_device(qx_device *dev);

// ---------------------------------------------------------- saved pages

// Keeps the page recorded so far in its band files and starts a new page:
// rangecheck when the printer is not banded, limitcheck for a device name
// longer than 8 characters (the page then stays recorded).
int qdev_prn_save_page(qx_device_printer *pdev, qx_saved_page *page, int num_copies);
// Prints count saved pages side by side, each at its x offset, as one page
// of pdev (output_page with the first page's copies), then deletes their
// band files. rangecheck, with nothing printed and the files kept, when the
// list is empty or a page does not match the device.
int qdev_prn_render_pages(qx_device_printer *pdev, const qx_placed_page *pages, int count);
// Deletes the band files of a saved page that will not be printed; a page
// already printed or released has none left, and nothing happens.
void qdev_prn_release_page(qx_device_printer *pdev, qx_saved_page *page);

// ---------------------------------------------------------- reading back

// get_bits with the bits past the last pixel of the line cleared.
int qdev_prn_get_bits(qx_device_printer *pdev, int y, byte *buffer, byte **actual_data);
// Copies whole unpadded lines from y: the number copied, or an error.
int qdev_prn_copy_scan_lines(qx_device_printer *pdev, int y, byte *buffer, uint buffer_size);
// height rows from y, chunky or (with a render plane) one plane.
int qdev_prn_get_lines(qx_device_printer *pdev, int y, int height, byte *buffer,
                       uint bytes_per_line, byte **actual_buffer, uint *actual_bytes_per_line,
                       const qx_render_plane_t *render_plane);
// The number of scan lines that print, given the margins.
int qdev_prn_print_scan_lines(qx_device *dev);
void qdev_prn_clear_trailing_bits(byte *data, uint raster, int height, const qx_device *dev);
// Colour usage of the rows from y: the number of rows the answer covers.
int qdev_prn_colors_used(qx_device *dev, int y, int height, qx_colors_used_t *colors_used,
                         int *range_start);
int qx_page_info_colors_used(qx_device *dev, const qx_page_info *page_info, int y, int height,
                             qx_colors_used_t *colors_used, int *range_start);
int qx_render_plane_init(qx_render_plane_t *render_plane, const qx_device *dev, int index);

// ---------------------------------------------------------- buffer devices

// Calls create and retains the buffer device it made.
int qdev_create_buf_device(qx_create_buf_device_proc create, qx_device **pbdev, qx_device *target,
                           int y, const qx_render_plane_t *render_plane, qm_memory_t *mem,
                           qx_colors_used_t *color_usage);
int qx_default_create_buf_device(qx_device **pbdev, qx_device *target, int y,
                                 const qx_render_plane_t *render_plane, qm_memory_t *mem,
                                 qx_colors_used_t *color_usage);
int qx_default_size_buf_device(qx_device_buf_space_t *space, qx_device *target,
                               const qx_render_plane_t *render_plane, int height, bool for_band);
int qx_default_setup_buf_device(qx_device *bdev, byte *buffer, int bytes_per_line, byte **line_ptrs,
                                int y, int setup_height, int full_height);
void qx_default_destroy_buf_device(qx_device *bdev);

// ---------------------------------------------------------- parameters

qx_proc_get_params qdev_prn_get_params;
qx_proc_put_params qdev_prn_put_params;

// ---------------------------------------------------------- planar buffers

// Page and band buffers split into one plane per colour component: the
// colour depth divided evenly (rounded up to a power of two), plane 0 the
// most significant field.
int qdev_prn_set_planar(qx_device_memory *mdev, const qx_device *dev);
int qdev_prn_set_procs_planar(qx_device *dev);
// Opens with planar buffers when use_planar is set.
int qdev_prn_open_planar(qx_device *dev, bool use_planar);
// The printer parameters and "UsePlanarBuffer", which only a device of two
// or more components reads.
int qdev_prn_get_params_planar(qx_device *dev, qm_param_list *plist, bool *use_planar);
int qdev_prn_put_params_planar(qx_device *dev, qm_param_list *plist, bool *use_planar);
int qdev_prn_create_buf_planar(qx_device **pbdev, qx_device *target, int y,
                               const qx_render_plane_t *render_plane, qm_memory_t *mem,
                               qx_colors_used_t *color_usage);
int qdev_prn_size_buf_planar(qx_device_buf_space_t *space, qx_device *target,
                             const qx_render_plane_t *render_plane, int height, bool for_band);

// True while the page is recorded into the command list.
inline bool qdev_prn_is_banded(const qx_device_printer *pdev) { return pdev->buffer_space != 0; }

// ---------------------------------------------------------- prototypes

// The table a printer prototype starts from: the printer base's open, close,
// output_page and parameter procedures with the given colour mapping.
constexpr qx_device_procs qdev_prn_procs(qx_proc_map_rgb_color *map_rgb_color,
                                         qx_proc_map_color_rgb *map_color_rgb)
{
    qx_device_procs p{};
    p.open_device = qdev_prn_open;
    p.output_page = qdev_prn_output_page;
    p.close_device = qdev_prn_close;
    p.map_rgb_color = map_rgb_color;
    p.map_color_rgb = map_color_rgb;
    p.get_params = qdev_prn_get_params;
    p.put_params = qdev_prn_put_params;
    return p;
}

// x rounded to the nearest integer, halves away from zero.
constexpr int qdev_prn_round(double x)
{
    const bool neg = x < 0;
    const double a = neg ? -x : x;
    long long r = (long long)a;
    if (a - (double)r >= 0.5)
        ++r;
    return (int)(neg ? -r : r);
}

// A printer prototype: record size, table, name, size in tenths of an inch,
// resolution, margins in inches (left, bottom, right, top), colour
// information and page printing procedure; the printer procedures are the
// defaults, the space parameters the defaults above.
constexpr qx_device_printer qdev_prn_device_body(int params_size, const qx_device_procs *procs,
                                                 const char *dname, int width_10ths,
                                                 int height_10ths, float xdpi, float ydpi, float ml,
                                                 float mb, float mr, float mt,
                                                 const qx_device_color_info &color_info,
                                                 int (*print_page)(qx_device_printer *, FILE *))
{
    qx_device_printer d{};
    const int width = qdev_prn_round(width_10ths * (double)xdpi / 10.0);
    const int height = qdev_prn_round(height_10ths * (double)ydpi / 10.0);
    static_cast<qx_device &>(d) =
        qx_device_std_body(params_size, procs, dname, width, height, xdpi, ydpi, color_info);
    d.stype = &st_device_printer;
    const float margins[4] = {ml, mb, mr, mt};
    for (int i = 0; i < 4; ++i)
        d.HWMargins[i] = margins[i] * 72.0f;
    d.printer_procs = {print_page,
                       qx_default_print_page_copies,
                       qx_default_create_buf_device,
                       qx_default_size_buf_device,
                       qx_default_setup_buf_device,
                       qx_default_destroy_buf_device,
                       qx_default_get_space_params,
                       qx_default_start_render_thread,
                       qx_default_open_render_device,
                       qx_default_close_render_device,
                       qx_default_buffer_page};
    d.space_params = {QX_PRN_MAX_BITMAP, QX_PRN_BUFFER_SPACE, {0, 0, 0, 0}, 0, QX_BANDING_AUTO};
    d.Duplex_set = -1;
    // A printer is a page device that takes a copy count: NumCopies starts
    // as null (unset), so #copies applies until a job sets it.
    d.NumCopies_set = 0;
    return d;
}
