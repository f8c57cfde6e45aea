// The band reader: ending a page's recording to make the device a reader,
// and the walk over the block file that gathers the command bytes of the
// bands asked for from the command file, handed to the playback.
#include "clist/clist_reader.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"
#include "device/prn_device.h"

namespace {

const clist_io_procs *io(const qx_device_clist *cdev) { return cdev->page_info.io_procs; }

}  // namespace

// A block record holds only where its run starts, so a run's length comes from the next record's
// position. With records for band 0 at 0, band 1 at 120 and an end record at 300, asking for band
// 1 reads 180 bytes from 120. Runs are appended in block file order.
int clist_read_band_data(qx_device_clist *cdev, int first, int last, std::vector<byte> *out)
{
    const qx_page_info &pi = cdev->page_info;
    out->clear();
    if (pi.cfile == nullptr || pi.bfile == nullptr || io(cdev) == nullptr)
        qm_return_error(qm_error_ioerror);
    if (io(cdev)->fseek(pi.cfile, 0, 2, pi.cfname) < 0)
        qm_return_error(qm_error_ioerror);
    const std::int64_t cfile_size = io(cdev)->ftell(pi.cfile);
    if (io(cdev)->fseek(pi.bfile, 0, 0, pi.bfname) < 0)
        qm_return_error(qm_error_ioerror);
    cmd_block cur{};  // a record of no run starts the walk
    for (;;) {
        // Both conditions are needed: a record with band_min -1 before bfile_end_pos does not stop
        // the walk. If the block file runs out first, the short read below returns an I/O error.
        if (cur.band_min == -1 && io(cdev)->ftell(pi.bfile) >= pi.bfile_end_pos)
            break;
        cmd_block next;
        if (io(cdev)->fread_chars(&next, sizeof next, pi.bfile) != (int)sizeof next)
            qm_return_error(qm_error_ioerror);
        // This is an overlap test: a run for bands 2 to 5 is taken when 4 to 7 are asked for,
        // since 2 <= 7 and 5 >= 4.
        if (cur.band_min <= last && cur.band_max >= first && cur.band_min >= 0) {
            const std::int64_t len = next.pos - cur.pos;
            // These checks come before the resize, so a bad position cannot ask for more bytes
            // than the command file holds.
            if (len < 0 || cur.pos < 0 || next.pos > cfile_size)
                qm_return_error(qm_error_ioerror);
            if (len > 0) {
                const std::size_t at = out->size();
                out->resize(at + (std::size_t)len);
                if (io(cdev)->fseek(pi.cfile, cur.pos, 0, pi.cfname) < 0 ||
                    io(cdev)->fread_chars(out->data() + at, (uint)len, pi.cfile) != (int)len)
                    qm_return_error(qm_error_ioerror);
            }
        }
        cur = next;
    }
    // Writing goes on at the end of both files.
    io(cdev)->fseek(pi.cfile, 0, 2, pi.cfname);
    io(cdev)->fseek(pi.bfile, 0, 2, pi.bfname);
    // The zeroed pad is added even when no run matched, so on success the vector is never shorter
    // than the pad.
    out->resize(out->size() + clist_band_data_pad, 0);
    return 0;
}

int clist_close_writer_and_init_reader(qx_device_clist *cdev)
{
    if (cdev->is_reader)
        return 0;
    int code = clist_end_page(cdev);
    if (code >= 0)
        code = clist_read_icctable(cdev);
    if (code < 0)
        return code;
    // One complexity entry a band, filled when a line's is asked for.
    if (cdev->band_complexity_array == nullptr) {
        cdev->band_complexity_array = qm_alloc_byte_array(
            cdev->bandlist_memory, (uint)std::max(cdev->nbands, 1), sizeof(qx_band_complexity_t),
            "qx_clist_reader_read_band_complexity");
        if (cdev->band_complexity_array == nullptr)
            qm_return_error(qm_error_VMerror);
    }
    // Set only after the steps above succeed; from then on a repeated call returns at once.
    cdev->is_reader = true;
    cdev->ymin = cdev->ymax = -1;
    cdev->yplane = -1;
    return 0;
}

// Unlike the function above, this neither ends a page nor allocates the complexity array; the
// caller supplies the block file's end, which the walk needs to stop.
int clist_init_copied_reader(qx_device_clist *cdev, std::int64_t bfile_end_pos)
{
    if (bfile_end_pos < 0)
        qm_return_error(qm_error_ioerror);
    cdev->page_info.bfile_end_pos = bfile_end_pos;
    const int code = clist_read_icctable(cdev);
    if (code < 0)
        return code;
    cdev->is_reader = true;
    cdev->ymin = cdev->ymax = -1;
    return 0;
}

int clist_playback_file_bands(qx_device_clist *cdev, int first, int last, qx_device *target, int x0,
                              int y0)
{
    std::vector<byte> bytes;
    int code = clist_read_band_data(cdev, first, last, &bytes);
    // On failure the vector may be empty and the subtraction would wrap, hence the test first.
    if (code >= 0)
        code = clist_playback_band_data(cdev, bytes.data(), bytes.size() - clist_band_data_pad,
                                        target, x0, y0);
    return code;
}

// The result points into the device's own array, and a later call for the same band overwrites it.
const qx_band_complexity_t *clist_get_band_complexity(qx_device *dev, int y)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    if (cdev == nullptr || cdev->band_complexity_array == nullptr)
        return nullptr;
    const int bh = cdev->page_info.band_params.BandHeight;
    if (bh <= 0 || y < 0 || y >= dev->height)
        return nullptr;
    qx_colors_used_t used{};
    int start;
    qdev_prn_colors_used(dev, y, 1, &used, &start);
    qx_band_complexity_t *entry = (qx_band_complexity_t *)cdev->band_complexity_array + y / bh;
    entry->uses_color = (std::int32_t)(used.or_ & 0xffffffff);
    entry->nontrivial_rops = used.slow_rop ? 1 : 0;
    return entry;
}
