// The command-list writer: the state of a page being recorded, one command
// buffer shared by every band's pending runs, the band states with their
// known-state bookkeeping, and the commands that set state in a band. The
// recording procedures append commands through cmd_put_list_op and
// cmd_put_range_op; the buffer is flushed to the band files when it fills,
// before an all-bands command that follows band commands, and at page end.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/param_list.h"
#include "clist/clist_format.h"
#include "clist/clist_io.h"
#include "device/band_storage.h"
#include "font/font.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"

struct qmicc_profile;

// ---- Runs and lists ---------------------------------------------------------------

// A run in the command buffer: this header, then size command bytes.
struct cmd_prefix {
    cmd_prefix *next;
    uint size;
    unsigned long id;  // the run counter's value
};
struct cmd_list {
    cmd_prefix *head;
    cmd_prefix *tail;
};

// ---- Band state -------------------------------------------------------------------

struct qx_clist_band_state {
    qx_color_index colors[2];  // drawing colours last sent
    uint tile_index;
    unsigned long tile_id;
    unsigned long pattern_id;
    qm_int_point tile_phase;
    qx_color_index tile_colors[2];
    cmd_rect rect;  // the kept rectangle, also a path's start
    qm_logical_op_t lop;
    std::int16_t lop_enabled;  // 0 off, 1 on, -1 drawing through other procedures
    std::int16_t clip_enabled;
    bool color_is_alpha;
    qx_color_index dcolor_pure;  // the pure drawing colour sent, or none
    bool dcolor_is_pattern;      // the drawing colour is the tile pattern_id ...
    qm_int_point dcolor_phase;   // ... loaded at this phase
    std::uint16_t known;         // the known set
    cmd_list list;               // the band's pending runs
    qx_band_complexity_t band_complexity;
    qx_colors_used_t colors_used;
};

// The values of a band at the start of a page and after a reset.
extern const qx_clist_band_state cls_initial;

// The imager state both sides start a page from.
extern const qm_imager_state clist_imager_state_initial;

// ---- Colour selectors ---------------------------------------------------------------

struct clist_select_color_t {
    byte set_op;
    byte delta_op;
    bool tile_color;
};
extern const clist_select_color_t clist_select_color0, clist_select_color1,
    clist_select_tile_color0, clist_select_tile_color1;

// ---- ICC table and cropping stack -------------------------------------------------

// The ICC table's records are the band storage's (device/band_storage.h).

struct clist_writer_cropping_buffer {
    int cropping_min, cropping_max;
    unsigned long mask_id, temp_mask_id;
    clist_writer_cropping_buffer *next;
};

// ---- The writer ---------------------------------------------------------------------

// The writer's record of the colour space the bands know.
struct clist_color_space_t {
    byte byte1;  // kind: base space in bits 7..4, Indexed bits 3 and 2
    unsigned long id;
    byte icc_info[16];  // profile hash, components, Lab flag
    const void *space;  // the space itself while an image is recorded
};

struct qx_clist_writer {
    qx_device_clist *dev;
    // The command buffer and the lists.
    byte *cbuf, *cnext, *cend;
    cmd_list *ccl;             // the list that received the last run
    cmd_list band_range_list;  // commands for all bands
    int band_range_min, band_range_max;
    qx_clist_band_state *states;
    unsigned long ins_count;  // the run counter
    // Errors and recovery.
    int error_code;  // of the last failed reservation
    int permanent_error;
    bool error_is_retryable;
    int driver_call_nesting;
    bool ignore_lo_mem_warnings;
    bool cmd_end_clip_retry;  // the end-of-clip command is being retried
    // The tile cache.
    byte *tile_chunk;  // the tile cache's part of the buffer
    uint *tile_table;  // tile_hash_mask + 1 slots
    uint tile_hash_mask;
    uint tile_max_count;
    uint tile_band_mask_size;
    qx_bits_cache bits;
    qx_bits_cache_chunk chunk;
    int tile_depth;
    int tile_known_min, tile_known_max;
    // The tile geometry the bands were sent last: one repeat, its copies.
    int tile_width, tile_height, tile_rep_shift;
    int tile_x_reps, tile_y_reps;
    // What the bands know of the imager state.
    qm_imager_state imager_state;
    float dash_pattern[11];
    const qx_clip_path *clip_path;
    unsigned long clip_path_id;
    clist_color_space_t color_space;
    unsigned long transfer_ids[4];
    unsigned long black_generation_id, undercolor_removal_id, device_halftone_id;
    unsigned long image_enum_id;
    // The transparency compositor's cropping range and stack.
    int cropping_min, cropping_max, save_cropping_min, save_cropping_max;
    clist_writer_cropping_buffer *cropping_stack;
    int cropping_level;
    unsigned long mask_id_count, mask_id, temp_mask_id;
    void *pinst;  // the pattern instance of a pattern command list
    // The writer's colour information.
    int num_components;
    int polarity;
    int depth;
    clist_icctable *icc_table;
};

// The writer of a command-list device (null before its open).
inline qx_clist_writer *clist_writer_of(qx_device_clist *cdev)
{
    return static_cast<qx_clist_writer *>(cdev->writer);
}

// ---- Band walks ----------------------------------------------------------------------

// The band height of the page being recorded.
inline int clist_band_height(const qx_clist_writer *writer)
{
    return writer->dev->page_info.band_params.BandHeight;
}

// One band's share of a run of rows: the band, its state and its rows
// [y, y + rows).
struct clist_band_rows {
    int band;
    qx_clist_band_state *pcls;
    int y, rows;
};

// Calls part(const clist_band_rows &) for each band the rows [y0, y1)
// touch, top to bottom: the first negative code it returns, or 0.
template <class Part>
int clist_for_each_band(qx_clist_writer *writer, int y0, int y1, Part &&part)
{
    const int bh = clist_band_height(writer);
    for (int y = y0; y < y1;) {
        const int band = y / bh;
        const int end = std::min(y1, (band + 1) * bh);
        const int code = part(clist_band_rows{band, &writer->states[band], y, end - y});
        if (code < 0)
            return code;
        y = end;
    }
    return 0;
}

// ---- Reserving commands -------------------------------------------------------------

// size bytes at the end of a band's list, or null with the error recorded.
byte *cmd_put_list_op(qx_clist_writer *writer, cmd_list *pcl, uint size);
inline byte *cmd_put_op(qx_clist_writer *writer, qx_clist_band_state *pcls, uint size)
{
    return cmd_put_list_op(writer, &pcls->list, size);
}
// size bytes in the all-bands list, or null.
byte *cmd_put_range_op(qx_clist_writer *writer, int band_min, int band_max, uint size);
// The free command-buffer bytes less 16, flushing first when fewer than
// size + 16 are free; or the flush's error.
// The largest command the command buffer takes once it has been flushed.
uint cmd_largest_op(const qx_clist_writer *writer);
int cmd_get_buffer_space(qx_clist_writer *writer, qx_clist_band_state *pcls, uint size);
// Writes every pending list, the all-bands list first: 0, a positive
// low-memory warning, or the first band-file error.
int cmd_write_buffer(qx_clist_writer *writer, byte cmd_end);
int cmd_write_band(qx_clist_writer *writer, int band_min, int band_max, cmd_list *pcl,
                   const qx_band_complexity_t *complexity, byte cmd_end);
int cmd_write_icctable(qx_clist_writer *writer, const byte *data, uint size);
// The record of the last failed reservation (the error to return).
inline int cmd_error(const qx_clist_writer *writer) { return writer->error_code; }

// ---- State commands ---------------------------------------------------------------------

int cmd_put_color(qx_clist_writer *writer, qx_clist_band_state *pcls,
                  const clist_select_color_t *select, qx_color_index color, qx_color_index *pcolor);
int cmd_set_tile_colors(qx_clist_writer *writer, qx_clist_band_state *pcls, qx_color_index c0,
                        qx_color_index c1);
int cmd_set_tile_phase_generic(qx_clist_writer *writer, qx_clist_band_state *pcls, int px, int py,
                               bool all_bands);
int cmd_set_tile_phase(qx_clist_writer *writer, qx_clist_band_state *pcls, int px, int py);
int cmd_put_enable_lop(qx_clist_writer *writer, qx_clist_band_state *pcls, bool enable);
int cmd_put_enable_clip(qx_clist_writer *writer, qx_clist_band_state *pcls, bool enable);
int cmd_set_lop(qx_clist_writer *writer, qx_clist_band_state *pcls, qm_logical_op_t lop);
int cmd_update_lop(qx_clist_writer *writer, qx_clist_band_state *pcls, qm_logical_op_t lop);
// Records the list for all bands: 0, or an error (-1 when the list's size
// changed between the two passes; the command then stays with length 0).
int cmd_put_params(qx_clist_writer *writer, qm_param_list *plist);
int cmd_put_color_map(qx_clist_writer *writer, int map_index, int comp_num,
                      const qx_transfer_map *map, unsigned long *pid);

// ---- Known state ----------------------------------------------------------------------

void cmd_clear_known(qx_clist_writer *writer, uint known);
// Remembers the clip path; 1 when its id differs from the last one seen.
int cmd_check_clip_path(qx_clist_writer *writer, const qx_clip_path *pcpath);
// Updates the writer's copy from pis, adding the bits of what changed.
void cmd_check_fill_known(qx_clist_writer *writer, const qm_imager_state *pis, double flatness,
                          const qm_fixed_point *adjust, const qx_clip_path *pcpath, uint *punknown);
// Sends the items of must_know that the band does not know.
int cmd_write_unknown(qx_clist_writer *writer, qx_clist_band_state *pcls, uint must_know);
int cmd_write_ctm_return_length(const qm_matrix *m);
// Writes the compact matrix of len bytes at dp; the position after it.
byte *cmd_write_ctm(const qm_matrix *m, byte *dp, int len);
// Reads a compact matrix from at most qx_matrix_max_encoded bytes at cbp:
// the position after it, or null when the data are not a matrix.
const byte *cmd_read_matrix(qm_matrix *m, const byte *cbp);

// ---- The writer's page (the device's open, reset and page end) ---------------------------

// Resets the writer for a new page over the laid-out buffer.
int clist_reset(qx_device_clist *cdev);
// Resets the writer and also its recovery flags.
int clist_init(qx_device_clist *cdev);
// Ends the page: every band's stream ends with cmdop_end_page.
int clist_end_page(qx_device_clist *cdev);
int clist_VMerror_recover(qx_device_clist *cdev, int old_error_code);
int clist_VMerror_recover_flush(qx_device_clist *cdev, int old_error_code);
void clist_copy_band_complexity(qx_band_complexity_t *dst, const qx_band_complexity_t *src);

// ICC table: 0, or -1 when an entry cannot be allocated.
int clist_icc_addentry(qx_device_clist *cdev, std::int64_t hashcode, qmicc_profile *icc_profile);
int clist_icc_searchtable(qx_device_clist *cdev, std::int64_t hashcode);
int clist_icc_writetable(qx_device_clist *cdev);
void clist_icc_freetable(clist_icctable *icc_table, qm_memory_t *memory);
// The reader's table: read from the band files with every profile in it,
// and the link cache the bands render with (0, or ioerror for a damaged
// table); the profile of a hash, or none; and their release.
int clist_read_icctable(qx_device_clist *cdev);
int clist_read_chunk(qx_device_clist *cdev, std::int64_t pos, int size, byte *buf);
void clist_release_reader_icc(qx_device_clist *cdev);

// Cropping stack of the transparency compositor.
int clist_writer_push_no_cropping(qx_device_clist *cdev);
int clist_writer_push_cropping(qx_device_clist *cdev, int ry, int rheight);
int clist_writer_pop_cropping(qx_device_clist *cdev);
int clist_writer_check_empty_cropping_stack(qx_device_clist *cdev);

// Raw band-file access for copying a pattern's command list: select 1 is
// the command file, 0 the block file.
std::int64_t clist_data_size(const qx_device_clist *cdev, int select);
int clist_get_data(const qx_device_clist *cdev, int select, std::int64_t offset, byte *buf,
                   int length);
int clist_put_data(const qx_device_clist *cdev, int select, std::int64_t offset, const byte *buf,
                   int length);

// The command list's procedures (also for the command-list tests).
qx_proc_open_device clist_open;
qx_proc_close_device clist_close;
qx_proc_get_band clist_get_band;
int clist_finish_page(qx_device *dev, bool flush);
int clist_compute_colors_used(qx_device_clist *cdev);
void clist_init_io_procs(qx_device_clist *cdev, bool in_memory);
