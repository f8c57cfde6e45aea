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

// The page information: per band the colour usage, and the band height.
struct qx_page_info {
    int band_height;
    int num_bands;
    qx_colors_used_t *band_colors_used;  // num_bands records, inside the data block
    bool colors_used_computed;
};

// The command-list device; the target is the device whose page is recorded.
struct qx_device_clist : qx_device_forward {
    byte *data;  // the buffer block, owned by the printer
    uint data_size;
    qx_device_buf_procs_t buf_procs;
    qx_band_params_request band_params;
    bool bandlist_async;
    qm_memory_t *bandlist_memory;
    qx_free_up_bandlist_memory_proc free_up_bandlist_memory;
    int disable_mask;
    bool page_uses_transparency;
    bool io_in_memory;         // band files kept in memory
    bool multi_thread_render;  // the threaded reader is installed
    bool is_reader;            // bands are being read back
    void *band_complexity_array;
    qx_page_info page_info;
};

// The command list's procedures as the printer base calls them.
struct qx_band_storage_procs {
    // The descriptor of a command-list device: traces a banded page storage.
    const qm_memory_struct_type_t *st_device;
    // open_device lays the bands out in the data block: rangecheck when they
    // do not fit; close_device forgets the layout.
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
};

// The record registered in mem's library context, or null.
const qx_band_storage_procs *qx_band_storage(const qm_memory_t *mem);
