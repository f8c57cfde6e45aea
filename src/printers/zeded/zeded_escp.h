// The zeded ESC/P2 stage: the last stage of a zeded chain. It keeps the
// packed dot rows (1 or 2 bits a pixel, one row a plane in the order C, M,
// Y, K, c, m, k) in a ring of 2,048 rows and prints them as weaved passes of
// the print head of one of four Stylus models, each row run-length
// compressed, between the model's job header and a form feed and reset.
#pragma once

#include "printers/zeded/zeded_stage.h"

inline constexpr int zeded_escp_ring_rows = 2048;
inline constexpr int zeded_escp_max_chan = 7;

struct zeded_escp {
    zeded_device super;
    zeded_byte_stream *output;
    int width, height;
    int next_row;        // weave row the next incoming row gets
    char *manufacturer;  // malloc'd, or null
    char *model;         // malloc'd, or null
    int num_chan;
    int bps;         // bits per pixel of the incoming rows
    int xres, yres;  // page resolution
    int head_bps;    // bits per dot sent
    int head_xres;   // resolution of one pass along the row
    int head_yres;   // nozzle pitch as resolution
    int x_passes, y_passes;
    int nozzles;
    int offset[6];   // rows by which channels 0 .. 5 trail
    int max_offset;  // the largest of those, also channel 6's
    unsigned char *ring;
    unsigned char *flags;  // one byte a ring row and channel: bit v = x-pass v still to print
    int ring_rows;
    int stride;       // num_chan * plane_bytes
    int plane_bytes;  // (width * bps + 7) >> 3
    int pass;
    int last_pos;  // vertical position of the previous pass, -1 for none
    int autocut, blankskip, microdot, unidir, printer_weave;  // -1 = not sent
};

// A stage writing to output (which the end of the page closes). Null when
// out of memory.
zeded_device *zeded_epson870_new(zeded_byte_stream *output);
// Releases a stage whose init was never done or failed, closing nothing.
void zeded_escp_release(zeded_device *self);

// The first weave row of pass p and its x-pass.
int zeded_escp_ytop(const zeded_escp *e, int pass, int *x_pass);
// Run-length compresses size bytes of in into out (room for size + (size +
// 127) / 128 bytes); the length written.
int zeded_escp_compress(const unsigned char *in, int size, unsigned char *out);
