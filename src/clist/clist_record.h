// The command-list writer's drawing procedures (the device slots of a
// banded page being recorded) and what the writer and the playback share:
// the path range, the bitmap compressions and the tile-cache slot. The
// reader's side is clist/clist_reader.h.
#pragma once

#include "clist/clist_writer.h"
#include "device/mem_device.h"

qx_proc_fill_rectangle clist_fill_rectangle;
qx_proc_copy_mono clist_copy_mono;
qx_proc_copy_color clist_copy_color;
qx_proc_copy_alpha clist_copy_alpha;
qx_proc_strip_tile_rectangle clist_strip_tile_rectangle;
qx_proc_strip_copy_rop clist_strip_copy_rop;
qx_proc_fill_mask clist_fill_mask;
qx_proc_fill_path clist_fill_path;
// Whether dev is a command list whose clist_fill_path records this fill
// (a path in range, the default operation, a colour the bands can take)
// rather than handing it to the default procedure.
bool clist_records_fill_path(const qx_device *dev, const qm_imager_state *pis, const qx_path *ppath,
                             const qx_device_color *pdcolor);
qx_proc_stroke_path clist_stroke_path;
qx_proc_fill_triangle clist_fill_triangle;
qx_proc_fill_parallelogram clist_fill_parallelogram;
qx_proc_fill_trapezoid clist_fill_trapezoid;
qx_proc_fill_linear_color_trapezoid clist_fill_linear_color_trapezoid;
qx_proc_fill_linear_color_triangle clist_fill_linear_color_triangle;
qx_proc_create_compositor clist_create_compositor;
qx_proc_begin_typed_image clist_begin_typed_image;

// The longest compositor record in band data.
inline constexpr uint clist_max_compositor_size = 417;

// The error a drawing call returns before recording anything: the writer's
// permanent error, or limitcheck once the page has been read back.
int clist_writer_error(const qx_device_clist *cdev, const qx_clist_writer *writer);
// Adds a colour the drawing may produce to the band's bookkeeping.
void clist_note_color(qx_clist_band_state *pcls, qx_color_index color);

// Paths are recorded only within this range of page coordinates (fixed
// point), and band playback refuses points beyond twice it.
inline constexpr fixed clist_max_path_coordinate = (fixed)1 << 28;
inline constexpr fixed clist_max_coordinate = 2 * clist_max_path_coordinate;

// Writes the path's segments for the band, leaving out what lies wholly
// outside the rows [ymin, ymax) (fixed point), then the drawing command op;
// implicit_close closes every subpath; only the segment notes in
// notes_mask are kept.
int cmd_put_path(qx_clist_writer *writer, qx_clist_band_state *pcls, const qx_path *ppath,
                 fixed ymin, fixed ymax, byte op, bool implicit_close, int notes_mask);
// Writes the start of a trapezoid command: cmdop_fill_trapezoid, the two
// edges' points v (left start and end, right start and end) and options;
// the position after them.
byte *cmd_put_trapezoid_head(const fixed v[8], uint options, byte *dp);
// Whether the colour can be sent in band data.
bool cmd_drawing_color_recordable(const qx_device_color *pdcolor);
// Sends the drawing colour the band lacks (cmdext_put_fill_dcolor), in
// portions that fit the command buffer. range_bands is the number of bands
// the caller sends it to one by one: when that many copies would pass 1 MiB
// it goes once to every band instead.
int cmd_put_drawing_color(qx_clist_writer *writer, qx_clist_band_state *pcls,
                          const qx_device_color *pdcolor, int range_bands = 1);
// Sends the device halftone to every band: its size, then the bytes in
// segments of at most 4064.
int cmd_put_halftone(qx_clist_writer *writer, const qx_device_halftone *pdht);
// Sends to every band what of the imager state's colour mapping (device
// halftone, black generation, undercolour removal, transfers) changed.
int cmd_put_color_mapping(qx_clist_writer *writer, const qm_imager_state *pis);
// The bytes of the Indexed lookup table the colour-space command carries.
uint clist_color_space_table_size(const clist_color_space_t &cs);
// Records a polygon from (px, py) through points as one polyfill per band:
// 0, -1 when it cannot be recorded, or an error.
int clist_put_polyfill(qx_device *dev, fixed px, fixed py, const qm_fixed_point *points,
                       int num_points, const qx_device_color *pdcolor, qm_logical_op_t lop);

// Bitmap compression in the low bits of classes 9 and 10 and of
// cmdop_bits: none, RunLength, CCITT fax.
inline constexpr int cmd_compress_none = 0, cmd_compress_rle = 1, cmd_compress_cfe = 2;
// Encodes rows bitmap rows of row_bytes (raster apart), each padded with
// zeros to full_raster bytes, into out, at most room bytes: 1 with
// *plength when all of it fits (the code's end marker included), else 0.
int clist_encode_bits(qm_memory_t *mem, int compression, const byte *data, uint raster,
                      uint row_bytes, uint full_raster, int rows, byte *out, uint room,
                      uint *plength);
// Decodes rows rows of full_raster bytes from in (end: the end of valid
// data) into out: the byte after the coded data, or nullptr when it is not
// a whole bitmap.
const byte *clist_decode_bits(qm_memory_t *mem, int compression, const byte *in, const byte *end,
                              uint full_raster, int rows, byte *out);

// A tile-cache slot in the command-list buffer, on both sides: this head,
// then (the writer's only) the band mask, then one repeat of the bits at the
// full raster. Offsets count from the start of the tile cache.
struct clist_tile_slot {
    qx_cached_bits_head head;                // head.depth: the tile's depth
    std::uint16_t width, height, rep_shift;  // width, height: the cached (replicated) size
    std::uint16_t x_reps, y_reps;            // copies of one repeat in it
    std::uint32_t raster;
    qx_bitmap_id id;
    uint index;      // its table entry
    uint num_bands;  // bands that hold it
};
inline constexpr uint clist_tile_slot_head = (sizeof(clist_tile_slot) + 7) & ~7u;

// Writes a rectangle command of class op (cmdop_fill_rect or
// cmdop_tile_rect) in the shortest form against the band's rectangle.
int cmd_write_rect_cmd(qx_clist_writer *writer, qx_clist_band_state *pcls, byte op, int x, int y,
                       int width, int height);
