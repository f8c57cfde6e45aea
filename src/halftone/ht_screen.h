// Spot-function screens and halftone set-up: the library's screen settings,
// choosing the device cell of a frequency and angle, the screen enumerator
// that samples a spot function over it, and turning client halftones into
// installed device halftones.
#pragma once

#include "base/matrix.h"
#include "gfx/gstate_parts.h"
#include "halftone/ht_order.h"

struct qm_state;

// The settings AccurateScreens, UseWTS and MinScreenLevels of mem's library
// instance.
void qm_setaccuratescreens(qm_memory_t *mem, bool accurate);
bool qm_currentaccuratescreens(qm_memory_t *mem);
void qm_setusewts(qm_memory_t *mem, bool use_wts);
bool qm_currentusewts(qm_memory_t *mem);
void qm_setminscreenlevels(qm_memory_t *mem, uint levels);
uint qm_currentminscreenlevels(qm_memory_t *mem);
// Start-up: accurate screens off, minimum levels 1. An initialisation-table entry.
int qm_qmhtscr_init(qm_memory_t *mem);

// Sampling a spot function over a cell: each pixel of the first strip in
// turn, as a point of spot-function space.
struct qm_screen_enum {
    qm_halftone halftone;  // type 1 with the screen; its memory is the enumerator's
    qx_ht_order order;
    qm_matrix mat;  // cell (device) coordinates to spot-function space
    qm_matrix mat_inv;
    int x, y;   // the current pixel of the strip
    int strip;  // rows sampled: num_levels / width
    int shift;
    qm_state *pgs;
};

// Chooses the cell for the screen on pgs's device and allocates the order;
// fills in the actual frequency and angle. rangecheck when no cell fits.
int qm_screen_order_init_memory(qx_ht_order *porder, const qm_state *pgs, qm_screen_halftone *phsp,
                                bool accurate, qm_memory_t *mem);
// Allocates a chosen cell's order: the whole repeat when it fits, else a strip.
int qm_screen_order_alloc(qx_ht_order *porder, qm_memory_t *mem);
qm_screen_enum *qm_screen_enum_alloc(qm_memory_t *mem, client_name_t cname);
int qm_screen_enum_init_memory(qm_screen_enum *penum, const qx_ht_order *porder, qm_state *pgs,
                               const qm_screen_halftone *phsp, qm_memory_t *mem);
int qm_screen_init_memory(qm_screen_enum *penum, qm_state *pgs, qm_screen_halftone *phsp,
                          bool accurate, qm_memory_t *mem);
int qm_screen_init(qm_screen_enum *penum, qm_state *pgs, qm_screen_halftone *phsp);
// 0 and the next point to sample, 1 when sampling is complete (the order is
// then built), or an error.
int qm_screen_currentpoint(qm_screen_enum *penum, qm_point *ppt);
// The spot value of the current point: 0, or rangecheck outside -1 .. 1
// (the enumerator stays where it was).
int qm_screen_next(qm_screen_enum *penum, double value);
// The whole enumeration with the screen's native spot function.
int qx_ht_process_screen_memory(qm_screen_enum *penum, qm_state *pgs, qm_screen_halftone *phsp,
                                bool accurate, qm_memory_t *mem);
// Installs the finished order of the enumerator as pgs's halftone.
int qm_screen_install(qm_screen_enum *penum);
int qm_setscreen(qm_state *pgs, qm_screen_halftone *phsp);

// ---- Set-up ----------------------------------------------------------------

// Installs a copy of pht (given pgs's memory).
int qm_sethalftone(qm_state *pgs, const qm_halftone *pht);
// Prepares a device halftone from pht and installs both.
int qm_sethalftone_allocated(qm_state *pgs, qm_halftone *pht);
// Fills pdht from pht; pdht->order is the storage of its main order.
int qm_sethalftone_prepare(qm_state *pgs, qm_halftone *pht, qx_device_halftone *pdht);
int qm_setcolorscreen(qm_state *pgs, const qm_colorscreen_halftone *pht);
// undefined for a halftone that is not a screen.
int qm_currentscreen(const qm_state *pgs, qm_screen_halftone *phsp);
int qm_currentcolorscreen(const qm_state *pgs, qm_colorscreen_halftone *pht);

// Attaches a transfer map of proc or the closure to the order (nothing
// when there is neither); sampled unless proc is qm_mapped_transfer.
int process_transfer(qx_ht_order *porder, qm_state *pgs, qm_transfer_proc proc,
                     const qm_mapping_closure *pmc, qm_memory_t *mem);
int process_spot(qx_ht_order *porder, qm_state *pgs, qm_spot_halftone *phsp, qm_memory_t *mem);
int process_threshold(qx_ht_order *porder, qm_state *pgs, const qm_threshold_halftone *phtp,
                      qm_memory_t *mem);
int process_threshold2(qx_ht_order *porder, qm_state *pgs, const qm_threshold2_halftone *phtp,
                       qm_memory_t *mem);
int process_client_order(qx_ht_order *porder, qm_state *pgs, const qm_client_order_halftone *phcop,
                         qm_memory_t *mem);
