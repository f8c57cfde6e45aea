// Render threads of the command-list reader and saved pages. The threaded
// get_bits_rectangle replaces the reader's when threads can be started;
// the threads exist from the first band request of a page until its finish.
#pragma once

#include "device/band_storage.h"
#include "device/get_bits.h"

// Starts and joins a thread that does nothing; if that works, installs
// clist_get_bits_rect_mt and returns 1, else returns the error.
int clist_enable_multi_thread_render(qx_device *dev);
// get_bits_rectangle with NumRenderingThreads threads rendering ahead.
int clist_get_bits_rect_mt(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                           qm_int_rect **unread);
// Starts thread t on band through the printer's start_render_thread.
int clist_start_render_thread(qx_device_clist *cdev, qx_clist_render_thread *t, int band);
// Joins and frees every thread and gives the main device its own buffer and
// band files back; nothing without threads.
void clist_teardown_render_threads(qx_device *dev);

// The requested lines of a reader whose bands hold_band puts into the
// device's buffer (ymin..ymax): served by the single-threaded reader band by
// band, as it serves a request over several bands.
int clist_get_bits_by_band(qx_device_clist *cdev, const qm_int_rect *prect,
                           qx_get_bits_params *params, qm_int_rect **unread,
                           int (*hold_band)(qx_device_clist *cdev, int y));

// Saved pages (the band storage's save_page and render_pages).
int clist_save_page(qx_device_clist *cdev, qx_saved_page *page, int num_copies);
// Deletes the band files a saved page still names and empties the names.
void clist_release_saved_page(qm_memory_t *mem, qx_saved_page *page);
int clist_render_pages(qx_device_clist *cdev, const qx_placed_page *pages, int count);
