// The band storage the printer base uses: the command-list device's fields
// it fills before opening, its page information, and the procedures it
// calls, reached through a record the command list registers at library
// initialisation so that the printer base and its drivers never include the
// command list's own headers.
#pragma once

#include <cstdint>

#include "device/device.h"
#include "device/device_forward.h"
#include "device/prn_device_buf.h"

struct clist_io_procs;
struct qx_clist_render_pool;
struct qx_placed_page;

// Lines of a page summarised per colour-usage entry: up to this many entries.
inline constexpr int QX_PAGE_INFO_NUM_COLORS_USED = 50;
// Bytes of a band-file name, with its NUL.
inline constexpr int QX_BAND_FILE_NAME_SIZE = 260;

// The page information, copied whole into saved pages and band readers: the
// two band files, the band parameters used and the colour usage.
struct qx_page_info {
    char cfname[QX_BAND_FILE_NAME_SIZE];  // command file; empty: a new one is made
    void *cfile;
    char bfname[QX_BAND_FILE_NAME_SIZE];  // block file
    void *bfile;
    const clist_io_procs *io_procs;  // the band-file procedures of both
    uint tile_cache_size;
    std::int64_t bfile_end_pos;          // the block file after the page's last record
    qx_band_params_request band_params;  // as used, never 0
    int scan_lines_per_colors_used;
    qx_colors_used_t band_colors_used[QX_PAGE_INFO_NUM_COLORS_USED];
    bool colors_used_computed;
};

// A page's ICC profile table: each profile used on the page once, by hash,
// its serial form and bytes at a position of the command file.
struct qmicc_profile;
struct clist_icctable_entry {
    std::uint64_t serial_data_hashcode;
    std::int64_t serial_data_pos;   // in the command file; -1 until written
    std::int64_t serial_data_size;  // -1 until written
    clist_icctable_entry *next;
    qmicc_profile *icc_profile;  // the writer's, counted until written
};
struct clist_icctable {
    int tablesize;
    clist_icctable_entry *head;
    clist_icctable_entry *final;
};

// The command-list device; the target is the device whose page is recorded.
// The writer's state (command buffer, band states, what the bands know)
// belongs to the command list and hangs off writer while the device is open.
struct qx_device_clist : qx_device_forward {
    qx_device_buf_procs_t buf_procs;  // of the target
    qm_memory_t *bandlist_memory;
    byte *data;  // the buffer block, owned by the printer or pattern
    uint data_size;
    qx_band_params_request band_params;  // requested (0: the command list chooses)
    bool do_not_open_or_close_bandfiles;
    bool page_uses_transparency;
    bool bandlist_async;
    qx_free_up_bandlist_memory_proc free_up_bandlist_memory;
    int disable_mask;
    bool is_pattern_clist;   // a pattern tile's command list: one band
    void *pattern_instance;  // its pattern instance (not counted)
    int ymin, ymax;          // the current band's lines; -1 for a writer
    int yplane;              // the plane rendered in them; -1 all planes
    qx_page_info page_info;
    int nbands;
    bool multi_thread_render;  // the threaded reader is installed
    bool is_reader;            // bands are being read back
    void *band_complexity_array;
    void *icc_table;                    // the page's ICC profile table
    void *icc_cache_cl;                 // the ICC link cache used while rendering
    std::int64_t trans_dev_icc_hash;    // over a Lab output profile: the hash of the
                                        // profile the transparency compositor blends in
    void *writer;                       // the writer's state, while open
    qx_clist_render_pool *render_pool;  // the render threads of the page being read, or null
    const qx_placed_page *pages;        // saved pages being printed together, or null
    int num_pages;
};

// One render thread of a banded page. The thread renders band into its own
// clone of the printer (a command-list reader over the page's band files)
// and signals sema_this when done; the main thread reads the record only
// after waiting on that semaphore or before starting the thread.
struct qx_semaphore;
struct qx_clist_render_thread {
    int status;                  // 0 idle, 2 busy, 1 done, negative: the band's error
    qm_memory_t *memory;         // the thread's own chunk allocator
    qx_semaphore *sema_this;     // signalled when the band is done
    qx_semaphore *sema_group;    // signalled too; never waited on
    qx_device *cdev;             // the clone, once open_render_device made it
    qx_device *main_dev;         // the printer whose page is read
    const qx_device *proto;      // the prototype the clone is copied from
    void *params;                // the main device's parameters (a reading qm_c_param_list)
    int band;                    // -1 when none
    void *thread;                // the thread handle while started
    void (*body)(void *record);  // what start_render_thread runs, with the record
};

// A page kept in its band files to be printed later (qdev_prn_save_page).
struct qx_saved_page {
    qx_device_color_info color_info;  // of the device that recorded it
    int width, height;
    char dname[9];      // the device's name, at most 8 characters
    qx_page_info info;  // the files closed: handles none, names kept
                        // (emptied once the files are deleted)
    int num_copies;
};
// A saved page at its offset on the sheet.
struct qx_placed_page {
    qx_saved_page *page;
    qm_int_point offset;
};

// The command list's procedures as the printer base calls them.
struct qx_band_storage_procs {
    // The descriptor of a command-list device: traces a banded page storage.
    const qm_memory_struct_type_t *st_device;
    // open_device lays the bands out in the data block and opens the band
    // files: rangecheck when the bands do not fit; close_device deletes the files.
    const qx_device_procs *device_procs;
    // Chooses the band-file procedures: in memory or file-based.
    void (*init_io_procs)(qx_device_clist *cdev, bool in_memory);
    // Installs the threaded band reader when threads can be started.
    int (*enable_multi_thread_render)(qx_device *dev);
    // Ends a banded page; flush empties the band files, else they stay for copypage.
    int (*finish_page)(qx_device *dev, bool flush);
    // Fills the page information's per-band colour usage.
    int (*compute_colors_used)(qx_device_clist *cdev);
    // Frees what the band reader kept of the page.
    void (*reader_free_band_complexity_array)(qx_device_clist *cdev);
    // Keeps the page recorded so far and starts a new one (a banded printer).
    int (*save_page)(qx_device_clist *cdev, qx_saved_page *page, int num_copies);
    // Prints saved pages together on one sheet through output_page.
    int (*render_pages)(qx_device_clist *cdev, const qx_placed_page *pages, int count);
    // Deletes the band files of a saved page that is not printed.
    void (*release_page)(qm_memory_t *mem, qx_saved_page *page);
    // The device's colour information changed while its page is recorded
    // (a compositor in front blends in other colours): the writer records
    // colours and coloured tiles at the new depth.
    void (*writer_color_changed)(qx_device_clist *cdev);
    // The page's ICC profile table, for band data that names a profile by
    // its hash: the writer adds one (0 or an error); band readers find it
    // through the colour manager's band reader (qmicc_read_serial_icc).
    int (*icc_add_profile)(qx_device_clist *cdev, qmicc_profile_t *prof);
    // A pattern tile's command list: its page ended and read back; played,
    // band first to band last, into target with the bands' origin at x0, y0
    // (0, an error, -100 for bad band data); its band files' sizes and raw
    // bytes (select 0 the block file, 1 the command file) for copying it
    // through band data; and, for a copy made so, the end of its page in
    // the block file, after which it is read like the original.
    int (*close_writer_and_init_reader)(qx_device_clist *cdev);
    int (*playback_file_bands)(qx_device_clist *cdev, int first, int last, qx_device *target,
                               int x0, int y0);
    std::int64_t (*data_size)(const qx_device_clist *cdev, int select);
    int (*get_data)(const qx_device_clist *cdev, int select, std::int64_t offset, byte *buf,
                    int length);
    int (*put_data)(const qx_device_clist *cdev, int select, std::int64_t offset, const byte *buf,
                    int length);
    int (*init_copied_reader)(qx_device_clist *cdev, std::int64_t bfile_end_pos);
    // Loads the page's ICC table into the reader (icc_table) unless it has
    // one: 0, or ioerror when the band files do not hold a whole table.
    int (*read_icctable)(qx_device_clist *cdev);
    // Reads size bytes at pos of the command file into buf, the file's
    // position kept: 0, or ioerror on a failed seek or short read.
    int (*read_chunk)(qx_device_clist *cdev, std::int64_t pos, int size, byte *buf);
    // Whether dev is a command list that records a fill of ppath in the
    // colour as it is (a compositing device in front sends it transparent
    // tiles to carry to the bands only then).
    bool (*records_fill_path)(const qx_device *dev, const qm_imager_state *pis,
                              const qx_path *ppath, const qx_device_color *pdcolor);
};

// The record registered in mem's library context, or null.
const qx_band_storage_procs *qx_band_storage(const qm_memory_t *mem);
