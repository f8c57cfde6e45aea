// The command-list reader: what turns a recorded page back into drawing.
// The band reader (clist_reader.cpp) ends the recording and gathers a
// band's command bytes from the band files; the playback
// (clist_playback.cpp) plays them into a target device; get_bits
// (clist_get_bits.cpp) renders the bands holding requested lines into a
// band buffer and hands the lines out.
#pragma once

#include <functional>
#include <vector>

#include "clist/clist_writer.h"
#include "device/mem_device.h"

// ---- The band reader -------------------------------------------------------------

// Ends recording and makes the device a reader (nothing when it is one).
int clist_close_writer_and_init_reader(qx_device_clist *cdev);
// Makes a device whose band files were copied in whole a reader of them:
// the page ends at bfile_end_pos in the block file.
int clist_init_copied_reader(qx_device_clist *cdev, std::int64_t bfile_end_pos);

// Band data handed to the playback has this many zero bytes after its end,
// so that no operand read runs past it.
inline constexpr std::size_t clist_band_data_pad = 64;
// Reads the command bytes of the bands first..last of the current page, in
// file order, followed by clist_band_data_pad zeros: 0 or ioerror.
int clist_read_band_data(qx_device_clist *cdev, int first, int last, std::vector<byte> *out);
// Reads the bands first..last of the current page from the band files and
// plays them into target with the bands' origin at x0, y0.
int clist_playback_file_bands(qx_device_clist *cdev, int first, int last, qx_device *target, int x0,
                              int y0);

// The complexity of the band holding line y, from the page's colour usage:
// none before the device is a reader.
const qx_band_complexity_t *clist_get_band_complexity(qx_device *dev, int y);

// ---- The playback ----------------------------------------------------------------

// Plays the command bytes of bands (data, size) into target with the
// band's origin x0, y0: 0, or an error (-100 for a bad command). data has
// clist_band_data_pad zero bytes after size.
int clist_playback_band_data(qx_device_clist *cdev, const byte *data, std::size_t size,
                             qx_device *target, int x0, int y0);

// Plays the compositor commands that follow each other from *pp (at the
// compositor id after cmdop_extend, cmd_opv_ext_create_compositor), with
// only end-of-run bytes between them: each is read and queued, and the
// queue is run through apply (which makes the compositor's device over the
// playback's and frees nothing) as the compositors' closing tests allow;
// compositors a later one cancels are dropped unrun. *pp is left at the
// first other command. 0, an error, or *bad set for bad data.
int clist_play_compositors(qx_device_clist *cdev, const byte **pp, const byte *end, int x0, int y0,
                           qm_imager_state *pis, qm_memory_t *mem, qx_device *tdev,
                           const std::function<int(qm_composite_t *)> &apply, bool *bad);

// ---- get_bits --------------------------------------------------------------------

qx_proc_get_bits_rectangle clist_get_bits_rectangle;

// A buffer device for lines rows from line y, over the command-list buffer
// after the tile cache, for all planes or the render plane's: 0 with *pbdev
// (the caller destroys it), or an error.
int clist_make_band_buffer(qx_device_clist *cdev, int y, int lines, qx_device **pbdev,
                           const qx_render_plane_t *render_plane = nullptr);
// The render plane for lines y..y+height: plane index (0 or more) alone,
// unless a slow raster operation on those lines needs all planes (or index
// is negative): index -1. 0 or rangecheck for a bad index.
int clist_select_render_plane(qx_device *dev, int y, int height, qx_render_plane_t *render_plane,
                              int index);
