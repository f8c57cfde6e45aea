// The command list's entry at library initialisation. The printer base
// reaches the command list only through device/band_storage.h; the writer's
// own interface is clist/clist_writer.h, the band files clist/clist_io.h,
// the band format clist/clist_format.h.
//
// The folder: a banded page is recorded as commands per band and played
// back band by band.
// - The writer: band geometry and the band walk, the command buffer, state
//   commands, the page end, the page's ICC table and the cropping stack
//   (clist_writer.h); the band format's operand forms (clist_format.h);
//   band files on disk and in memory (MEMFILE); parameter lists in band
//   data (clist_params.h).
// - Recording (clist_record.cpp): rectangles; bitmaps, compressed by
//   RunLength or CCITT fax when that halves them (clist_bits.cpp); tiles,
//   cached as copies of their repeat; raster operations; cached glyph masks
//   (1-, 2- and 4-bit, under a cutting clip too) by id through the tile
//   cache.
// - clist_path.cpp: fills, strokes, polygons, trapezoids and clips as paths
//   in pure colours, halftones and coloured pattern colours. A pattern's tile
//   goes with it in portions: raster tiles as their bits, pattern command
//   lists as their band files, transparent tiles as their buffers, which the
//   band's compositing device fills with.
// - clist_compositor.cpp: the overprint compositor and the transparency
//   compositor's records, each to the bands its cropping code names, and the
//   reader's compositor queue.
// - clist_image.cpp: image masks and sampled images (ImageType 1 and 4;
//   Device, ICC-based and Indexed spaces with their colour mapping) per
//   band, turned ones by the band's source box. clist_linear.cpp:
//   linear-colour trapezoids and triangles. Other drawing goes through the
//   default procedures.
// - The reader (clist_reader.h): the band reader gathers a band's commands
//   from the band files (clist_reader.cpp); the playback dispatches each
//   command by its class (clist_playback.cpp, with the state commands in
//   clist_play_state.cpp and the path commands in clist_play_path.cpp);
//   get_bits renders the bands holding the lines asked for, one render
//   plane of a band when asked (clist_get_bits.cpp). The reader reads the
//   page's ICC table entries from the command file, and a profile's bytes
//   when a colour link first needs them, through the colour manager's band
//   reader.
// - Render threads (clist_threads.h): clones of the printer, made through
//   its render-thread slots, read the band files and render ahead. Saved
//   pages (clist_saved_pages.cpp).
// Not recorded yet: transparent tiles in masks and glyphs (painted by the
// banded compositing device before recording) and other compositors.
#pragma once

#include "base/memory.h"

// Registers the command list as the printer base's band storage in mem's
// library context.
int qm_clist_band_storage_init(qm_memory_t *mem);
