// Saved pages: a banded printer keeps a recorded page in its band files
// (closed, not deleted) and records the next page in new ones; later it
// prints several kept pages side by side as one sheet, playing the same
// bands of each page into one band buffer at the page's x offset.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "clist/clist_reader.h"
#include "clist/clist_record.h"
#include "clist/clist_threads.h"
#include "device/device_color.h"
#include "device/prn_device.h"

namespace {

const clist_io_procs *io(const qx_device_clist *cdev) { return cdev->page_info.io_procs; }

bool same_color_info(const qx_device_color_info &a, const qx_device_color_info &b)
{
    return a.num_components == b.num_components && a.max_components == b.max_components &&
           a.polarity == b.polarity && a.gray_index == b.gray_index && a.depth == b.depth &&
           a.max_gray == b.max_gray && a.max_color == b.max_color &&
           a.dither_grays == b.dither_grays && a.dither_colors == b.dither_colors;
}

// Plays band (lines begin..end) of one placed page into bdev: its files are
// opened by name for the reading and closed again, not deleted.
int play_placed_page(qx_device_clist *cdev, const qx_placed_page &placed, int band, int begin,
                     qx_device *bdev)
{
    const qx_page_info own = cdev->page_info;
    qx_page_info &pi = cdev->page_info;
    pi = placed.page->info;
    pi.cfile = pi.bfile = nullptr;
    int code = io(cdev)->fopen(pi.cfname, "r", &pi.cfile, cdev->bandlist_memory,
                               cdev->bandlist_memory, true);
    if (code >= 0)
        code = io(cdev)->fopen(pi.bfname, "r", &pi.bfile, cdev->bandlist_memory,
                               cdev->bandlist_memory, false);
    // The page's own ICC table serves its band.
    void *const own_table = cdev->icc_table, *const own_cache = cdev->icc_cache_cl;
    cdev->icc_table = cdev->icc_cache_cl = nullptr;
    if (code >= 0) {
        // The table's record names the band after the page's last.
        const int own_nbands = cdev->nbands, bh = pi.band_params.BandHeight;
        cdev->nbands = bh > 0 ? (placed.page->height + bh - 1) / bh : 0;
        code = clist_read_icctable(cdev);
        cdev->nbands = own_nbands;
    }
    if (code >= 0) {
        std::vector<byte> bytes;
        code = clist_read_band_data(cdev, band, band, &bytes);
        if (code >= 0)
            code = clist_playback_band_data(cdev, bytes.data(), bytes.size() - clist_band_data_pad,
                                            bdev, -placed.offset.x, begin);
    }
    clist_release_reader_icc(cdev);
    cdev->icc_table = own_table;
    cdev->icc_cache_cl = own_cache;
    if (pi.bfile != nullptr)
        io(cdev)->fclose(pi.bfile, pi.bfname, false);
    if (pi.cfile != nullptr)
        io(cdev)->fclose(pi.cfile, pi.cfname, false);
    cdev->page_info = own;
    return code;
}

// Renders the band holding line y of the placed pages into the device's
// band buffer: the sheet white, then each page in turn.
int hold_placed_band(qx_device_clist *cdev, int y)
{
    const int bh = cdev->page_info.band_params.BandHeight;
    if (y < 0 || y >= cdev->height || bh <= 0)
        qm_return_error(qm_error_rangecheck);
    const int begin = y / bh * bh;
    const int end = std::min(begin + bh, cdev->height);
    const int lines = end - begin;
    cdev->ymin = cdev->ymax = -1;
    cdev->yplane = -1;
    qx_device *target = cdev->target != nullptr ? cdev->target : cdev;
    qx_device *bdev = nullptr;
    int code = clist_make_band_buffer(cdev, begin, lines, &bdev);
    if (code < 0)
        return code;
    code = bdev->procs.fill_rectangle(bdev, 0, 0, bdev->width, lines, qx_device_white(target));
    for (int i = 0; code >= 0 && i < cdev->num_pages; ++i)
        code = play_placed_page(cdev, cdev->pages[i], begin / bh, begin, bdev);
    cdev->buf_procs.destroy_buf_device(bdev);
    if (code < 0)
        return code;
    cdev->ymin = begin;
    cdev->ymax = end;
    return 0;
}

int get_bits_placed_pages(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                          qm_int_rect **unread)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    if (prect->p.x < 0 || prect->q.x > dev->width || prect->p.y < 0 || prect->q.y > dev->height)
        qm_return_error(qm_error_rangecheck);
    if (prect->p.y >= prect->q.y || prect->p.x >= prect->q.x)
        return 0;
    return clist_get_bits_by_band(cdev, prect, params, unread, hold_placed_band);
}

}  // namespace

int clist_save_page(qx_device_clist *cdev, qx_saved_page *page, int num_copies)
{
    int code = cdev->is_reader ? 0 : clist_end_page(cdev);
    if (code < 0)
        return code;
    clist_teardown_render_threads(cdev);
    qx_page_info &pi = cdev->page_info;
    if (pi.cfile != nullptr && (code = io(cdev)->fclose(pi.cfile, pi.cfname, false)) < 0)
        return code;
    pi.cfile = nullptr;
    if (pi.bfile != nullptr && (code = io(cdev)->fclose(pi.bfile, pi.bfname, false)) < 0)
        return code;
    pi.bfile = nullptr;
    page->color_info = cdev->color_info;
    page->width = cdev->width;
    page->height = cdev->height;
    std::memset(page->dname, 0, sizeof page->dname);
    std::strncpy(page->dname, cdev->dname, sizeof page->dname - 1);
    page->info = pi;
    page->num_copies = num_copies;
    // A new page in new band files.
    return clist_open(cdev);
}

int clist_render_pages(qx_device_clist *cdev, const qx_placed_page *pages, int count)
{
    qx_device_printer *pdev = static_cast<qx_device_printer *>(static_cast<qx_device *>(cdev));
    if (pages == nullptr || count <= 0)
        qm_return_error(qm_error_rangecheck);
    for (int i = 0; i < count; ++i) {
        const qx_saved_page *page = pages[i].page;
        if (page == nullptr || std::strcmp(page->dname, cdev->dname) != 0 ||
            !same_color_info(page->color_info, cdev->color_info) || pages[i].offset.y != 0 ||
            page->info.band_params.BandBufferSpace != pdev->buffer_space ||
            page->info.band_params.BandWidth != cdev->width ||
            page->info.band_params.BandHeight != pages[0].page->info.band_params.BandHeight ||
            page->info.io_procs != cdev->page_info.io_procs)
            qm_return_error(qm_error_rangecheck);
    }
    // The device reads these pages, in the first page's band layout; its
    // own (empty) page stays as it is.
    const qx_page_info own = cdev->page_info;
    const qx_proc_get_bits_rectangle *own_get_bits = cdev->procs.get_bits_rectangle;
    clist_teardown_render_threads(cdev);
    cdev->is_reader = true;
    cdev->ymin = cdev->ymax = -1;
    cdev->yplane = -1;
    cdev->pages = pages;
    cdev->num_pages = count;
    cdev->icc_table = nullptr;
    cdev->icc_cache_cl = nullptr;
    cdev->page_info.band_params = pages[0].page->info.band_params;
    cdev->page_info.tile_cache_size = pages[0].page->info.tile_cache_size;
    cdev->procs.get_bits_rectangle = get_bits_placed_pages;
    const int code = cdev->procs.output_page(cdev, pages[0].page->num_copies, true);
    cdev->procs.get_bits_rectangle = own_get_bits;
    cdev->pages = nullptr;
    cdev->num_pages = 0;
    cdev->page_info.band_params = own.band_params;
    cdev->page_info.tile_cache_size = own.tile_cache_size;
    cdev->ymin = cdev->ymax = -1;
    cdev->yplane = -1;
    // The saved pages' files go whatever the printing returned.
    for (int i = 0; i < count; ++i)
        clist_release_saved_page(cdev->bandlist_memory, pages[i].page);
    return code;
}

void clist_release_saved_page(qm_memory_t *mem, qx_saved_page *page)
{
    qx_page_info &pi = page->info;
    if (pi.io_procs == nullptr)
        return;
    for (char *name : {pi.cfname, pi.bfname}) {
        if (name[0] != 0)
            pi.io_procs->unlink(mem, name);
        name[0] = 0;
    }
}
